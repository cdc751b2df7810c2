/*
 * Turns a play request into checked data, and works out what a playing voice's source should be
 * given. The constructors set the type and position and leave the rest to Init, which looks up the
 * sound and the emitter; Invalid then judges the request from those two pointers. The Calc
 * functions look the sound up again from the voice's id on each call, so a changed sound, emitter
 * or group value counts the next time they are asked. The Get functions give out the same layers
 * singly, with neutral values where a layer is missing.
 */
#include "Files/Sound/AudioPlaybackProperties.h"

#include "Files/Base/Common.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Audio_VoiceSettings.h"

AudioPlaybackProperties::AudioPlaybackProperties(int soundId) : type(0), position() { Init(soundId, -1, 0.0, false); }

AudioPlaybackProperties::AudioPlaybackProperties(int soundId, double priority, bool loop) : type(0), position()
{
    Init(soundId, -1, priority, loop);
}

// The emitter index comes first here but second in Init; both are ints, so swapped arguments still
// compile.
AudioPlaybackProperties::AudioPlaybackProperties(int emitterIndex, int soundId, bool loop, double priority)
    : type(2), position()
{
    Init(soundId, emitterIndex, priority, loop);
}

AudioPlaybackProperties::AudioPlaybackProperties(int soundId, bool loop, double priority, const AudioPosition& where)
    : type(1), position(where)
{
    Init(soundId, -1, priority, loop);
}

void AudioPlaybackProperties::Init(int soundId, int emitterIndexIn, double priorityIn, bool loopIn)
{
    asset = Audio_GetSound(soundId);
    assetIndex = soundId;
    // Only indices inside the table name an emitter: a negative one names none.
    emitter = Audio_GetEmitter(emitterIndexIn);
    emitterIndex = emitterIndexIn;
    priority = static_cast<float>(priorityIn);
    loop = loopIn;
    gain = 1.0f;
    offset = -1.0f;
    pitch = 1.0f;
    listenerMask = emitter != nullptr ? emitter->mListenerMask : 1u;
}

// The order matters: the sound must be known before its group index is read. With audio off the
// answer is true without a console line.
bool AudioPlaybackProperties::Invalid() const
{
    if (g_fNoAudio || !g_UseNewAudio) return true;
    if (asset == nullptr) {
        dbg_csol->Output("Error: No sound found for asset index %d\n", assetIndex);
        return true;
    }
    if (!g_AudioGroups.IsGroupLoaded(asset->groupIndex)) {
        dbg_csol->Output("Error: Audio group for %s (%d) is not loaded\n", Audio_GetName(assetIndex), asset->groupIndex);
        return true;
    }
    if (type != 2) return false;
    if (emitter == nullptr) {
        dbg_csol->Output("Error: No emitter found for index %d\n", emitterIndex);
        return true;
    }
    // A released emitter stays in the table, so a pointer that is not null does not yet mean a
    // usable emitter.
    if (!emitter->mActive) {
        dbg_csol->Output("Error: Emitter %d is inactive\n", emitterIndex);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// AudioPropsCalc

AudioPropsCalc::AssetProps AudioPropsCalc::GetAssetProps(int soundId)
{
    cAudio_Sound* asset = Audio_GetSound(soundId);
    if (asset == nullptr) return {nullptr, 1.0f, 0.0f, 1.0f};
    return {asset, asset->gain.Get(), asset->offset, asset->pitch};
}

// Without an emitter the gain and pitch are 1, which changes nothing when multiplied in, and the
// bus is the main one, or null without a mixer.
AudioPropsCalc::EmitterProps AudioPropsCalc::GetEmitterProps(const CEmitter* emitter)
{
    if (emitter == nullptr) {
        AudioBus* main = g_pAudioMixer != nullptr ? g_pAudioMixer->GetMainBus() : nullptr;
        return {nullptr, 1.0f, 1.0f, 1u, main};
    }
    return {const_cast<CEmitter*>(emitter), emitter->mGain, emitter->mPitch, emitter->mListenerMask, emitter->GetBus()};
}

float AudioPropsCalc::GetGroupProps(int soundId)
{
    const cAudio_Sound* asset = Audio_GetSound(soundId);
    if (asset == nullptr) return 1.0f;
    const CAudioGroup* group = g_AudioGroups.GetGroup(asset->groupIndex);
    return group != nullptr ? group->GetGain() : 1.0f;
}

// A missing layer counts as 1. Voice 0.5, sound 0.8, emitter 0.5 and group 1 give 0.2. The
// listener's gain is not included.
float AudioPropsCalc::CalcGain(const CNoise* voice)
{
    const cAudio_Sound* asset = Audio_GetSound(voice->mSoundID);
    const float assetGain = asset != nullptr ? asset->gain.Get() : 1.0f;
    const float emitterGain = voice->mEmitter != nullptr ? voice->mEmitter->mGain : 1.0f;
    const CAudioGroup* group = asset != nullptr ? g_AudioGroups.GetGroup(asset->groupIndex) : nullptr;
    const float groupGain = group != nullptr ? group->GetGain() : 1.0f;
    return voice->mGain.Get() * assetGain * emitterGain * groupGain;
}

float AudioPropsCalc::CalcPitch(const CNoise* voice)
{
    const cAudio_Sound* asset = Audio_GetSound(voice->mSoundID);
    const float assetPitch = asset != nullptr ? asset->pitch : 1.0f;
    const float emitterPitch = voice->mEmitter != nullptr ? voice->mEmitter->mPitch : 1.0f;
    return assetPitch * voice->mPitch * emitterPitch;
}

// Only exactly -1 falls back to the sound's offset; 0 is an offset of its own.
float AudioPropsCalc::CalcOffset(const CNoise* voice)
{
    if (voice->mOffset != -1.0f) return voice->mOffset;
    const cAudio_Sound* asset = Audio_GetSound(voice->mSoundID);
    return asset != nullptr ? asset->offset : 0.0f;
}

uint32_t AudioPropsCalc::CalcListenerMask(const CNoise* voice) { return voice->mListenerMask; }

AudioBus* AudioPropsCalc::CalcBus(const CNoise* voice)
{
    if (voice->mEmitter != nullptr) return voice->mEmitter->GetBus();
    return g_pAudioMixer != nullptr ? g_pAudioMixer->GetMainBus() : nullptr;
}
