// Shared set-up for the tests of Ogg streaming and sync groups: Ogg sounds
// kept in memory or in files of a bundle folder, the streaming passes served
// frame by frame from the main thread on a clock the test moves, a device of
// the test's own that mixes by hand, and the whole decode of an Ogg image to
// compare the streamed samples with.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "support/deadline.h"
#include "support/file_roots.h"
#include "voice_fixture.h"

namespace voice_test {

// Read by the workers as the test moves it.
inline std::atomic<int64_t> g_oggNow{0};
inline int64_t OggClock() { return g_oggNow.load(); }

// A worker that does not start, so that the main thread serves every pass.
inline bool RefuseWorker(CThread& thread, CThreadFunction, void*, const char*, int)
{
    thread.m_CreateResult = 11;
    return false;
}

// Every sample of an Ogg image as the integer decoder gives it, interleaved.
inline std::vector<int16_t> DecodeWhole(const std::vector<uint8_t>& bytes)
{
    cAudio_Sound sound;
    sound.compressed = true;
    sound.compressedData = bytes.data();
    sound.compressedLength = static_cast<uint32_t>(bytes.size());
    SOggChannel channel;
    std::vector<int16_t> out;
    if (COggAudio::OpenStream(channel, &sound) != 0) return out;
    char block[4096];
    int link = 0;
    for (long got; (got = ov_read(&channel.decoder, block, sizeof block, &link)) > 0;) {
        const auto* samples = reinterpret_cast<const int16_t*>(block);
        out.insert(out.end(), samples, samples + got / 2);
    }
    return out;
}

// Waits for a condition that a worker makes true; false when it has not
// within the tests' bound.
template <typename Condition>
bool WaitFor(Condition condition)
{
    return test_support::TurnUntil(condition, [] { CThread::Sleep(1); });
}

class StreamTest : public VoiceTest {
protected:
    void SetUp() override
    {
        VoiceTest::SetUp();
        m_savedStart = g_pOggThreadStart;
        m_savedClock = g_pOggClock;
        if (ServedByMainThread()) g_pOggThreadStart = RefuseWorker;
        g_pOggClock = OggClock;
        g_oggNow = 1000000000;
        m_device.initPanning();
        m_device.m_format = AL_FORMAT_STEREO_FLOAT32;
        m_device.m_frequency = kRate;
    }

    void TearDown() override
    {
        VoiceTest::TearDown();
        g_pOggThreadStart = m_savedStart;
        g_pOggClock = m_savedClock;
        COggThread::ms_bMainThreadPolling = false;
        g_mixerTimestamp = 0;
    }

    virtual bool ServedByMainThread() const { return true; }

    static constexpr int kRate = 22050;
    // Frames of 16-bit mono in one 16 KB half.
    static constexpr int kHalfFrames = kOggHalfBufferSize / 2;

    // A sound asset keeping its Ogg bytes in memory; its index.
    int AddOgg(std::vector<uint8_t> bytes, const std::string& name = "tone")
    {
        const std::vector<uint8_t>& kept = m_oggs.emplace_back(std::move(bytes));
        auto* sound = new cAudio_Sound();
        sound->LoadFromChunk((name + ".ogg").c_str(), 1.0f, 102, 0, 0);
        sound->compressed = true;
        sound->streamed = false;
        sound->compressedData = kept.data();
        sound->compressedLength = static_cast<uint32_t>(kept.size());
        const uint64_t index = g_Sounds.Length;
        g_Sounds.setLength(index + 1);
        g_SoundNames.setLength(index + 1);
        g_Sounds[index] = sound;
        return static_cast<int>(index);
    }

    // Plays a sound at the listener with a start offset in seconds (-1: the sound's own).
    static int PlayAt(int sound, float offset, bool loop = false)
    {
        AudioPlaybackProperties props(sound, 1.0, loop);
        props.offset = offset;
        return Audio_PlaySound(props);
    }

    // One frame of the runner: the clock moves on by a pass and the audio update runs.
    void Frame()
    {
        g_oggNow += 16000;
        Audio_Tick();
    }

    // Mixes by hand: every playing source moves on by `frames` frames of the device.
    void Mix(int frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        // A block end of 0 starts every source at the block's first frame.
        g_mixerTimestamp = 0;
        aluMixData(&m_device, out.data(), frames);
        aluAdvanceSource(&m_device, frames);
    }

    static ALsource* SourceOf(const CNoise* voice)
    {
        return voice != nullptr ? alFindSource(alcGetCurrentContext(), Audio_SourceOf(voice)) : nullptr;
    }

    // The frame counts of the buffers queued on the voice's source, in order.
    // The stream workers queue buffers under the context's lock; so is it read.
    static std::vector<int> QueuedFrames(const CNoise* voice)
    {
        ALContextLock lock;
        std::vector<int> frames;
        if (const ALsource* source = SourceOf(voice))
            for (const ALbuffer* b = source->m_pQueueFirst; b != nullptr; b = b->m_pQueueNext)
                frames.push_back(b->m_frameCount);
        return frames;
    }

    // The samples of the first queued buffer from its play position on.
    static std::vector<int16_t> HeadSamples(const CNoise* voice)
    {
        ALContextLock lock;
        const ALsource* source = SourceOf(voice);
        const ALbuffer* head = source != nullptr ? source->m_pQueueFirst : nullptr;
        if (head == nullptr) return {};
        const auto* samples = static_cast<const int16_t*>(head->m_pData);
        const int channels = channelsFromFormat(head->m_format);
        const int from = head == source->m_pBuffer ? source->m_offset : 0;
        return std::vector<int16_t>(samples + from * channels, samples + head->m_frameCount * channels);
    }

    ALCdevice_struct m_device;
    std::deque<std::vector<uint8_t>> m_oggs;
    bool (*m_savedStart)(CThread&, CThreadFunction, void*, const char*, int) = nullptr;
    int64_t (*m_savedClock)() = nullptr;
};

}  // namespace voice_test
