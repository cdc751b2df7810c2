// Shared fixture of the loader tests: builds images with the game data
// writer, loads them with both readers and turns "end the program" into an
// exception a test can expect.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Language/Language_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/JobManager.h"
#include "gamedata/DebugDataWriter.h"
#include "gamedata/GameDataWriter.h"

struct ProgramEnded : std::runtime_error {
    int status;
    explicit ProgramEnded(int s) : std::runtime_error("program ended"), status(s) {}
};

inline void ThrowOnEnd(int status) { throw ProgramEnded(status); }

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedEnd = g_pZTEndProgram;
        g_pZTEndProgram = ThrowOnEnd;
        g_fInAWindow = false;
        Option_Init();
        CLangMan::Clear();
    }
    void TearDown() override
    {
        FINALIZE_Runner_Form();
        CLangMan::Clear();
        JobManager_End();
        g_pZTEndProgram = m_savedEnd;
    }

    // The image is kept by the fixture: the loader points into it.
    uint8_t* Keep(std::vector<uint8_t> bytes)
    {
        m_image = std::move(bytes);
        return m_image.data();
    }
    uint32_t Size() const { return static_cast<uint32_t>(m_image.size()); }

    bool PreRead(std::vector<uint8_t> bytes)
    {
        uint8_t* image = Keep(std::move(bytes));
        return GetResolution(image, Size());
    }
    // Both passes over one image, as the start-up runs them.
    bool LoadBoth(std::vector<uint8_t> bytes)
    {
        uint8_t* image = Keep(std::move(bytes));
        if (!GetResolution(image, Size())) return false;
        return LoadGameData(image, Size());
    }

    std::vector<uint8_t> m_image;
    void (*m_savedEnd)(int) = nullptr;
};

// "FORM", the length of the rest, then the chunks as given (tag, bytes).
inline std::vector<uint8_t> Frame(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
                                  const char* form = "FORM")
{
    std::vector<uint8_t> out(form, form + 4);
    out.resize(8);
    for (const auto& [tag, data] : chunks) {
        out.insert(out.end(), tag.begin(), tag.end());
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), data.begin(), data.end());
    }
    const uint32_t rest = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(rest >> (8 * i));
    return out;
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

inline uint32_t WordAt(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
