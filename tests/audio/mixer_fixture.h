// Shared set-up for the mixer tests: a current mixer context of the test's
// own, and RIFF/WAVE images made in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"

// A fresh context, current for the test; the one current before comes back after.
class MixerTest : public ::testing::Test {
protected:
    // A test may run with no context current, so the saved pointer can be null. The final
    // alGetError drops an error left from before, which would otherwise fail the first check.
    void SetUp() override
    {
        m_pSaved = alcGetCurrentContext();
        m_pContext = alcCreateContext(nullptr, nullptr);
        alcMakeContextCurrent(m_pContext);
        alGetError();
    }

    void TearDown() override
    {
        // The saved context goes back first, so the one destroyed is no longer current.
        alcMakeContextCurrent(m_pSaved);
        alcDestroyContext(m_pContext);
        alGetError();
    }

    // Returns 0, which is no buffer's name, if nothing was generated.
    static ALuint NewBuffer()
    {
        ALuint name = 0;
        alGenBuffers(1, &name);
        return name;
    }

    static ALuint NewSource()
    {
        ALuint name = 0;
        alGenSources(1, &name);
        return name;
    }

    ALbuffer* Buffer(ALuint name) const { return alFindBuffer(m_pContext, name); }
    ALsource* Source(ALuint name) const { return alFindSource(m_pContext, name); }

    // Walks the context's own list, so it counts live buffers rather than names handed out.
    int BufferCount() const
    {
        int n = 0;
        for (ALbuffer* b = m_pContext->m_pBufferFirst; b != nullptr; b = b->m_pNext) ++n;
        return n;
    }

    ALCcontext* m_pContext = nullptr;
    ALCcontext* m_pSaved = nullptr;
};

// A RIFF/WAVE image written chunk by chunk.
class WavImage {
public:
    WavImage()
    {
        Append("RIFF");
        // Placeholder for the length, which Bytes() fills in.
        U32(0);
        Append("WAVE");
    }

    // The header holds the unpadded length: 5 bytes of data are written as length 5 and take up 6.
    // With pad false an odd chunk leaves the next one misaligned. The id must have four
    // characters, as in "fmt " with its space.
    WavImage& Chunk(const char* id, const std::vector<uint8_t>& data, bool pad = true)
    {
        Append(id);
        U32(static_cast<uint32_t>(data.size()));
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        if (pad && (data.size() & 1) != 0) m_bytes.push_back(0);
        return *this;
    }

    // A chunk header whose length claims more than follows.
    WavImage& ChunkHeader(const char* id, uint32_t length)
    {
        Append(id);
        U32(length);
        return *this;
    }

    // Builds the 16-byte body of a "fmt " chunk, plus extra zero bytes. Byte rate and frame size
    // are derived: 8000 Hz, 1 channel and 8 bits give 8000 and 1.
    static std::vector<uint8_t> Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                       size_t extra = 0)
    {
        std::vector<uint8_t> f;
        // Writes the low n bytes, lowest first: 8000 as four bytes becomes 40 1F 00 00 in hex.
        auto put = [&f](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(tag, 2);
        put(channels, 2);
        put(rate, 4);
        put(rate * channels * bits / 8, 4);
        put(channels * bits / 8, 2);
        put(bits, 2);
        f.resize(f.size() + extra, 0);
        return f;
    }

    std::vector<uint8_t>& Bytes()
    {
        // The RIFF length leaves out the id and the length field itself, 8 bytes. It is worked out
        // on each call, so call this again after adding chunks.
        const uint32_t riff = static_cast<uint32_t>(m_bytes.size() - 8);
        std::memcpy(m_bytes.data() + 4, &riff, 4);
        return m_bytes;
    }

private:
    void Append(const char* four) { m_bytes.insert(m_bytes.end(), four, four + 4); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    std::vector<uint8_t> m_bytes;
};
