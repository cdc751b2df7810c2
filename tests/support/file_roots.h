// Points the file layer at a game folder (the bundle and the working folder)
// and a save folder while the object lives.
#pragma once

#include <cstdio>
#include <string>

#include "Files/Code/RefString.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "macos/Mac_Paths.h"

class FileRoots {
public:
    FileRoots(const std::string& gameFolder, const std::string& saveFolder)
        : m_savedWorkingDirectory(g_pWorkingDirectory)
    {
        std::snprintf(g_FilePathBuffer, sizeof g_FilePathBuffer, "%s/", gameFolder.c_str());
        std::snprintf(g_SaveGamePathBuffer, sizeof g_SaveGamePathBuffer, "%s/", saveFolder.c_str());
        g_InitFilePathBuffer = true;
        g_pWorkingDirectory = ZTStrDup(g_FilePathBuffer);
    }
    ~FileRoots()
    {
        ZTFree(g_pWorkingDirectory);
        g_pWorkingDirectory = m_savedWorkingDirectory;
        g_InitFilePathBuffer = false;
    }
    FileRoots(const FileRoots&) = delete;
    FileRoots& operator=(const FileRoots&) = delete;

private:
    char* m_savedWorkingDirectory;
};
