// A game folder and a save folder, fresh temporary folders, with the file
// built-ins registered; everything is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "macos/Mac_Paths.h"
#include "support/builtin_call.h"
#include "support/file_size_ceiling.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace files_test {

using test_support::FileSizeCeiling;
using test_support::Str;
using test_support::TextOf;

// Gives each test its own game and save folders and a way to call built-ins by name with ZTRValue
// arguments, which N makes from numbers and Str from text. SetUp registers the file functions and
// TearDown finalizes them, so no open file or whitelist entry passes to the next test. Put, Get
// and Exists go to the disk without the built-ins, as an independent check.
inline ZTRValue N(double d) { return ZTRValue(d); }

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        option_disablesandbox = false;
        FINALIZE_Code_Function();
        InitFileFunctions();
    }

    void TearDown() override
    {
        FINALIZE_Function_File();
        FINALIZE_Code_Function();
        // Walks the addresses of the two list heads, so that each global ends up null and not
        // pointing at freed entries.
        for (ZTWhitelistFilename** list : {&g_pLoadWhitelist, &g_pSaveWhitelist}) {
            while (*list != nullptr) {
                ZTWhitelistFilename* next = (*list)->m_pNext;
                ZTFree((*list)->m_pPath);
                delete *list;
                *list = next;
            }
        }
        option_disablesandbox = false;
    }

    ZTRValue Call(const char* name, std::vector<ZTRValue> args = {})
    {
        return test_support::CallBuiltin(name, std::move(args));
    }
    double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }
    std::string Text(const char* name, std::vector<ZTRValue> args = {}) { return TextOf(Call(name, std::move(args))); }

    static void Put(const std::string& path, const std::string& bytes)
    {
        // The stream is a temporary, closed at the end of this statement, so the bytes can be read
        // as soon as Put returns. The folder must exist already.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Get(const std::string& path)
    {
        // A missing file also gives an empty string; use Exists to tell the two apart.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool Exists(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0;
    }

    TempFolder m_rootFolder;
    TempFolder m_gameFolder;
    TempFolder m_saveFolder;
    // Must stay below the folders: members are built in this order, and their paths are needed
    // here.
    FileRoots m_roots{m_gameFolder.path(), m_saveFolder.path()};
    std::string m_root = m_rootFolder.path();  // outside both roots
    std::string m_game = m_gameFolder.path() + "/";
    std::string m_save = m_saveFolder.path() + "/";
};

}  // namespace files_test
