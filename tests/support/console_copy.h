// Copies what the runner writes to its console into a file while the object
// lives, for tests that read the console's lines.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Files/Base/Common.h"

class ConsoleCopy {
public:
    // One file per process: test programs run side by side share the temporary folder.
    ConsoleCopy() : m_path(testing::TempDir() + "console_copy." + std::to_string(getpid()) + ".txt")
    {
        std::remove(m_path.c_str());
        g_DebugConsoleOutput = true;
        g_DebugConsoleOutputFileName = m_path.c_str();
    }
    ~ConsoleCopy()
    {
        g_DebugConsoleOutput = false;
        g_DebugConsoleOutputFileName = nullptr;
        std::remove(m_path.c_str());
    }
    ConsoleCopy(const ConsoleCopy&) = delete;
    ConsoleCopy& operator=(const ConsoleCopy&) = delete;

    std::string Text() const
    {
        std::string text;
        if (FILE* f = std::fopen(m_path.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

private:
    std::string m_path;
};
