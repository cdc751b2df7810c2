// The audio system switched on over a mixer context of the test's own with
// no device: nothing is mixed, so a source that is played stays playing until
// it is stopped or paused. The pool holds `voices` sources. Everything goes
// with the object, through the audio system's own shut-down.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "Platform/Mutex.h"

namespace test_support {

class AudioOn {
public:
    explicit AudioOn(int voices = 8)
        : m_savedUse(g_UseNewAudio), m_savedNoAudio(g_fNoAudio), m_savedContext(alcGetCurrentContext())
    {
        g_UseNewAudio = true;
        g_fNoAudio = false;
        alcMakeContextCurrent(alcCreateContext(nullptr, nullptr));
        {
            MutexLock lock(&AudioMixer::mutex);
            g_pAudioMixer = new AudioMixer();
        }
        g_pAudioListener = new CListener();
        Audio_SetNumChannels(voices);
        alGetError();
    }

    ~AudioOn()
    {
        // Closes the context made here and deletes every table.
        Audio_Quit();
        alcMakeContextCurrent(m_savedContext);
        g_UseNewAudio = m_savedUse;
        g_fNoAudio = m_savedNoAudio;
        alGetError();
    }

    AudioOn(const AudioOn&) = delete;
    AudioOn& operator=(const AudioOn&) = delete;

    // A new sound asset of 16-bit mono samples in a mixer buffer; its index.
    int AddSound(std::vector<int16_t> samples, int rate = 48000, int group = 0)
    {
        m_samples.push_back(std::move(samples));
        const std::vector<int16_t>& data = m_samples.back();
        auto* sound = new cAudio_Sound();
        sound->LoadFromChunk("test.wav", 1.0f, 0, group, 0);
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, data.data(), static_cast<ALsizei>(data.size() * 2), rate);
        sound->alBuffer = static_cast<ALint>(buffer);
        const uint64_t index = g_Sounds.Length;
        g_Sounds.setLength(index + 1);
        g_SoundNames.setLength(index + 1);
        g_Sounds[index] = sound;
        return static_cast<int>(index);
    }

    static ALint SourceState(int handle)
    {
        const CNoise* voice = Audio_GetNoiseFromHandle(handle);
        if (voice == nullptr) return 0;
        ALint state = 0;
        alGetSourcei(Audio_SourceOf(voice), AL_SOURCE_STATE, &state);
        return state;
    }

private:
    bool m_savedUse;
    bool m_savedNoAudio;
    ALCcontext* m_savedContext;
    // Buffers refer to their samples in place.
    std::deque<std::vector<int16_t>> m_samples;
};

}  // namespace test_support
