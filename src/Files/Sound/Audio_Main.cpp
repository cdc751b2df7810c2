#include "Files/Sound/Audio_Main.h"

#include "Files/Base/Common.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

bool g_AudioEffectsFeatureEnabled = false;

int checkAL(const char* text)
{
    const int error = alGetError();
    if (error == AL_NO_ERROR) return error;
    if (text != nullptr) dbg_csol->Output("OpenAL error: %d (%s)\n", error, text);
    else dbg_csol->Output("OpenAL error: %d\n", error);
    return error;
}

void Audio_Init()
{
    g_AudioEffectsFeatureEnabled = IsFeatureEnabled("audio-fx");
    if (g_fNoAudio) {
        g_UseNewAudio = false;
        return;
    }
    if (!g_UseNewAudio) return;

    alutInit(nullptr, nullptr);
    checkAL("Initialising AL");
    {
        // The device is already mixing: it finds the bus mixer under its lock.
        MutexLock lock(&AudioMixer::mutex);
        if (g_pAudioMixer == nullptr) g_pAudioMixer = new AudioMixer();
    }
    // Each source carries its own model; the context's is only stored.
    alDistanceModel(AL_INVERSE_DISTANCE);
    checkAL("Audio_Init");
}

void Audio_Quit()
{
    if (!g_UseNewAudio) return;
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = alcGetContextsDevice(context);
    if (context != nullptr && device != nullptr) alcCloseDevice(device);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    MutexLock lock(&AudioMixer::mutex);
    delete g_pAudioMixer;
    g_pAudioMixer = nullptr;
}
