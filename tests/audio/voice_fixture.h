// Shared set-up for the tests of sounds, voices, emitters and groups: the
// audio system on a context of the test's own (support/audio_on.h), a fake
// clock for the ramps, writer-made games holding generated sounds, Ogg Vorbis
// files from the fixture program, and the asynchronous events the audio
// system queued.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "Files/Sound/Effects/AudioParams.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "gamedata/GameDataWriter.h"
#include "mixer_fixture.h"
#include "support/audio_on.h"
#include "support/console_copy.h"
#include "support/game_image.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

namespace voice_test {

inline int64_t g_now = 0;
inline int64_t FakeClock() { return g_now; }

// 16-bit mono sine samples at half scale.
inline std::vector<int16_t> Sine(size_t frames, double hz = 440.0, int rate = 48000)
{
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * hz * double(i) / rate)));
    return out;
}

// A RIFF/WAVE image of 16-bit mono samples.
inline std::vector<uint8_t> WavOf(const std::vector<int16_t>& samples, int rate = 48000)
{
    std::vector<uint8_t> data(samples.size() * 2);
    std::memcpy(data.data(), samples.data(), data.size());
    WavImage image;
    image.Chunk("fmt ", WavImage::Format(1, 1, static_cast<uint32_t>(rate), 16)).Chunk("data", data);
    return image.Bytes();
}

// An Ogg Vorbis file of sine tones, written by the fixture program (half scale
// unless another amplitude is given, 1 being full scale).
inline std::vector<uint8_t> OggOf(int channels, int rate, long frames, double amplitude = 0.5)
{
    TempFolder folder;
    const std::string file = folder / "tone.ogg";
    const pid_t child = test_support::SpawnWithOutput(
        PELLARY_OGG_FIXTURE,
        {file, std::to_string(channels), std::to_string(rate), std::to_string(frames), std::to_string(amplitude)},
        test_support::EnvironmentWith({}), folder / "out.txt");
    int status = -1;
    if (child != 0) test_support::WaitForChild(child, &status, std::chrono::seconds(60), "the Ogg fixture program");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << folder.Read("out.txt");
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A game on this audio system with the given sounds and embedded audio.
inline gamedata::GameDataWriter& AudioGame(gamedata::GameDataWriter& w)
{
    w.options.flags |= gamedata::kOptNewAudio;
    return w;
}

inline gamedata::Sound SoundRecord(const std::string& name, int kind, int audioIndex, int group = 0,
                                   float volume = 1.0f)
{
    gamedata::Sound s;
    s.name = name;
    s.kind = kind;
    s.fileName = name + (kind == 0 || kind == 101 ? ".wav" : ".ogg");
    s.volume = volume;
    s.group = group;
    s.audioIndex = audioIndex;
    return s;
}

// One event the audio system queued: its kind and its map's values as text
// (numbers as integers when whole).
struct QueuedEvent {
    int kind = -1;
    std::map<std::string, std::string> values;
};

inline std::string ValueText(const RValue& v)
{
    if ((v.kind & MASK_KIND_RVALUE) == VALUE_STRING) return v.pRefString != nullptr ? v.pRefString->get() : "";
    const double d = v.val;
    if (d == std::floor(d)) return std::to_string(static_cast<long long>(d));
    return std::to_string(d);
}

// Takes every queued event off the queue, reading the keys asked for.
inline std::vector<QueuedEvent> TakeQueuedEvents(const std::vector<std::string>& keys)
{
    std::vector<QueuedEvent> out;
    MutexLock http(HttpMutex());
    while (HTTP_REQ_CONTEXT* context = g_pHttpHead) {
        g_pHttpHead = context->m_pNext;
        QueuedEvent event;
        int map = -1;
        event.kind = context->m_pProcess != nullptr ? context->m_pProcess(context, context->m_pUser, &map) : -1;
        if (CDS_Map* values = GetDsMap(map)) {
            for (const std::string& key : keys) {
                RValue k;
                ZTCreateString(&k, key.c_str());
                if (MapStore* found = values->Find(&k)) event.values[key] = ValueText(found->m_value);
                FREE_RValue(&k);
            }
        }
        if (map >= 0) DestroyDsMap(map);
        if (context->m_pCleanup != nullptr) context->m_pCleanup(context);
        delete context;
        out.push_back(event);
    }
    return out;
}

// The gain last given to a voice's source (the mixer reaches it when it mixes); -1 without a voice.
inline float TargetGain(const CNoise* voice)
{
    const ALsource* source =
        voice != nullptr ? alFindSource(alcGetCurrentContext(), Audio_SourceOf(voice)) : nullptr;
    return source != nullptr ? source->m_targetGain : -1.0f;
}
inline float TargetGain(int handle) { return TargetGain(Audio_GetNoiseFromHandle(handle)); }

// Plays a sound at the listener; the handle or -1.
inline int Play(int sound, double priority = 1.0, bool loop = false)
{
    AudioPlaybackProperties props(sound, priority, loop);
    return Audio_PlaySound(props);
}

// The audio system on, with a voice limit, the fake clock on the ramps, and
// a writer-made game loaded on demand.
class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedClock = TimeRampedParamLinear::ms_pClock;
        TimeRampedParamLinear::ms_pClock = FakeClock;
        g_now = 1000000;
        m_audio = std::make_unique<test_support::AudioOn>(VoiceLimit());
    }

    void TearDown() override
    {
        m_image.reset();
        m_audio.reset();
        TakeQueuedEvents({});
        TimeRampedParamLinear::ms_pClock = m_savedClock;
    }

    virtual int VoiceLimit() const { return 4; }

    // Loads the game through both start-up readers; Audio_Prepare is left to the test.
    bool Load(gamedata::GameDataWriter& w)
    {
        m_image = std::make_unique<test_support::GameImage>();
        const bool loaded = m_image->Load(AudioGame(w).Build());
        g_UseNewAudio = true;
        return loaded;
    }

    std::unique_ptr<test_support::AudioOn> m_audio;
    std::unique_ptr<test_support::GameImage> m_image;
    int64_t (*m_savedClock)() = nullptr;
};

}  // namespace voice_test
