// Voices: one playing instance of a sound on one mixer source. The voice list
// grows up to the voice limit; a request takes a free voice, a new one, or
// the least important voice playing something else.
#pragma once

#include <cstdint>

#include "Files/Platform/cArray.h"
#include "Files/Sound/Effects/AudioParams.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

class CEmitter;
class cAudio_Sound;
struct AudioPlaybackProperties;

// Ids at or above this are voice handles; below it sound ids.
constexpr int BASE_SOUND_INDEX = 400000;
constexpr int BUFFER_SOUND_BASE = 100000;
constexpr int PLAY_QUEUE_BASE = 200000;
constexpr int STREAM_SOUND_BASE = 300000;

// The priority of a voice in a soft stop: the first one taken.
constexpr float kStoppingPriority = -1.0e9f;

class CNoise {
public:
    CNoise();

    void LoadProps(AudioPlaybackProperties& props);
    void ConfigureSource(AudioPlaybackProperties& props);

    bool mActive;
    // 0, or the frames of a soft stop so far (1 to 3).
    int32_t mStopping;
    bool mbOggSound;
    bool mbStopPending;
    // Also the voice's position in the voice list.
    int32_t mSource;
    int32_t mHandle;
    int32_t mSoundID;
    float mPriority;
    bool mbLoop;
    TimeRampedParamLinear mGain;
    float mOffset;
    float mPitch;
    uint32_t mListenerMask;
    CEmitter* mEmitter;
};

// Never holds nulls; the voice at position i uses source i.
extern cOwningArrayDelete<CNoise*> playingsounds;
extern ALuint* g_pAudioSources;
extern int32_t g_NumSources;
extern int32_t g_MaxNumPlayingSounds;
extern int32_t g_NoiseHandleIndex;

inline bool IsPlayQueueId(int id) { return id >= PLAY_QUEUE_BASE && id < STREAM_SOUND_BASE; }

cAudio_Sound* Audio_GetSound(int id);
// An Ogg sound plays through the streaming channels.
bool Audio_IsOggSound(const cAudio_Sound* sound);
// The first active voice not in a stop with that handle, or null.
CNoise* Audio_GetNoiseFromHandle(int handle);
// Whether the voice has a source of the pool.
bool Audio_VoiceHasSource(const CNoise* voice);
ALuint Audio_SourceOf(const CNoise* voice);

int Audio_PlaySound(AudioPlaybackProperties& props);
CNoise* Audio_GetSoundSourceToPlay(int soundId, float priority);
bool Audio_StartSoundNoise(cAudio_Sound* sound, CNoise* voice);
void Audio_StopSound(int id);
void Audio_StopSoundNoise(CNoise* voice, bool immediate);
void Audio_SetNoiseInactive(CNoise* voice);
void Audio_PauseSound(int id);
void Audio_ResumeSound(int id);
void Audio_PauseAll();
void Audio_ResumeAll();
void Audio_PauseSoundNoise(CNoise* voice);
void Audio_ResumeSoundNoise(CNoise* voice);
bool Audio_NoiseIsPlaying(const CNoise* voice);
void Audio_Unqueue_Processed_Buffers(CNoise* voice, int queueId, bool shutdown);
int Audio_FreeBufferSound(int id);
int Audio_StopRecording(int recorder);
void Audio_StopAllGroup(int group);
bool Audio_AllGroupSoundsStopped(int group);
void Audio_SetGainGroup(int group, float gain, int ms);
float Audio_GetGainGroup(int group);
