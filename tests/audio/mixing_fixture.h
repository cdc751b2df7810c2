// Shared set-up for the tests of the mixing engine and the devices: a bus
// mixer, a 48 kHz stereo float test device with its panning table, a current
// context on it, the mixer clock replaced by a clock the test sets, and sample
// buffers made from plain values.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "audio/objects_fixture.h"
#include "support/scoped_env.h"

inline std::atomic<int64_t> g_testClockNow{0};
inline int64_t TestClock() { return g_testClockNow.load(); }

class MixingTest : public AudioObjectsTest {
protected:
    void SetUp() override
    {
        AudioObjectsTest::SetUp();
        m_device.initPanning();
        m_device.m_format = AL_FORMAT_STEREO_FLOAT32;
        m_pSaved = alcGetCurrentContext();
        m_pContext = alcCreateContext(&m_device, nullptr);
        alcMakeContextCurrent(m_pContext);
        alGetError();
        m_pSavedClock = g_pMixerClock;
        g_pMixerClock = TestClock;
        g_testClockNow = 0;
        g_mixerTimestamp = 0;
        g_audioTimestamp = 0;
    }

    void TearDown() override
    {
        alcMakeContextCurrent(m_pSaved);
        alcDestroyContext(m_pContext);
        alGetError();
        g_pMixerClock = m_pSavedClock;
        g_mixerTimestamp = 0;
        g_audioTimestamp = 0;
        AudioObjectsTest::TearDown();
    }

    // A buffer of the given format holding the bytes of the values, kept alive by the test.
    template <typename Sample>
    ALuint MakeBuffer(ALenum format, const std::vector<Sample>& values, int frequency)
    {
        std::vector<uint8_t>& bytes = m_data.emplace_back(values.size() * sizeof(Sample));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        ALuint name = 0;
        alGenBuffers(1, &name);
        alBufferData(name, format, bytes.data(), static_cast<ALsizei>(bytes.size()), frequency);
        return name;
    }

    // A playing source on the buffer; non-positional ones take gain 1 on both channels.
    ALuint PlaySource(ALuint buffer, bool nonPositional = true)
    {
        ALuint source = 0;
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(source, AL_NON_POSITIONAL, nonPositional ? 1 : 0);
        alSourcePlay(source);
        return source;
    }

    ALsource* Source(ALuint name) const { return alFindSource(m_pContext, name); }

    int DeviceChannels() const { return channelsFromFormat(m_device.m_format); }

    // One mixed block in the device's float format, the sources advanced after it.
    std::vector<float> MixBlock(int frames, bool advance = true)
    {
        std::vector<float> out(static_cast<size_t>(frames * DeviceChannels()), -99.0f);
        aluMixData(&m_device, out.data(), frames);
        if (advance) aluAdvanceSource(&m_device, frames);
        return out;
    }

    ALCdevice_struct m_device;
    ALCcontext* m_pContext = nullptr;
    ALCcontext* m_pSaved = nullptr;
    int64_t (*m_pSavedClock)() = nullptr;
    std::vector<std::vector<uint8_t>> m_data;
};
