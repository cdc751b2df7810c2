/*
 * Plays sounds on a pool of voices, the playingsounds array, where a voice's index is also that of
 * its mixer source. Audio_PlaySound takes a voice from Audio_GetSoundSourceToPlay, which reuses,
 * adds or takes over one, fills it with LoadProps and starts it. A soft stop mutes and marks a
 * voice; an immediate stop halts it, and Audio_SetNoiseInactive then frees it for reuse, while Ogg
 * voices are left to g_OggAudio to end. Ids from BASE_SOUND_INDEX up are handles of single voices;
 * lower ones name a sound. Buffer sounds and recorders are also released here.
 */
#include "Files/Sound/Audio_Voice.h"

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Recording.h"
#include "Files/Sound/Audio_Sound.h"

cOwningArrayDelete<CNoise*> playingsounds;
ALuint* g_pAudioSources = nullptr;
int32_t g_NumSources = 128;
int32_t g_MaxNumPlayingSounds = 127;
// Goes up with each LoadProps, so a reused voice gets a fresh handle and an old handle does not
// reach the new sound.
int32_t g_NoiseHandleIndex = BASE_SOUND_INDEX + 1;

namespace {

// The asynchronous event kind of play-queue buffers ("Audio Playback").
constexpr int kAudioPlaybackEvent = 74;

bool VoiceOff() { return g_fNoAudio || !g_UseNewAudio; }

ALint SourceState(const CNoise* voice)
{
    ALint state = AL_INITIAL;
    alGetSourcei(Audio_SourceOf(voice), AL_SOURCE_STATE, &state);
    return state;
}

ALint VoiceSourceInt(ALuint source, ALenum parameter)
{
    // The -1 stays when the query writes nothing; it fails the test for queued buffers and runs
    // the unqueue loop zero times.
    ALint value = -1;
    alGetSourcei(source, parameter, &value);
    return value;
}

void ReportPending(const char* text)
{
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) dbg_csol->Output("OpenAL error: %d (%s)\n", e, text);
}

// Silences the voice but leaves its source running and mActive set. From here
// Audio_GetNoiseFromHandle no longer finds it, so its handle is dead at once. kStoppingPriority
// replaces the requested priority in the comparison that picks a voice to take over.
void SoftStop(CNoise* voice)
{
    if (voice->mStopping != 0) return;
    voice->mStopping = 1;
    voice->mGain.Set(0.0f, 0);
    voice->mPriority = kStoppingPriority;
    if (Audio_VoiceHasSource(voice)) alSourcef(Audio_SourceOf(voice), AL_GAIN, AudioPropsCalc::CalcGain(voice));
}

bool OfGroup(const CNoise* voice, int group)
{
    const cAudio_Sound* sound = Audio_GetSound(voice->mSoundID);
    return sound != nullptr && sound->groupIndex == group;
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups

cAudio_Sound* Audio_GetSound(int id)
{
    // Tries the id ranges in turn: assets from 0, then each base. With 3 buffer sounds, id 100002
    // gives slot 2, while 200001 is past their end and gives play queue 1.
    if (id >= 0 && static_cast<uint64_t>(id) < g_Sounds.Length) return g_Sounds[id];
    if (id >= BASE_SOUND_INDEX) return nullptr;
    // Worked out in 64 bits, so a very negative id minus the base cannot overflow.
    const int64_t buffer = int64_t{id} - BUFFER_SOUND_BASE;
    if (buffer >= 0 && static_cast<uint64_t>(buffer) < g_BufferSounds.Length) return g_BufferSounds[buffer];
    const int64_t queue = int64_t{id} - PLAY_QUEUE_BASE;
    if (queue >= 0 && static_cast<uint64_t>(queue) < g_PlayQueues.Length) return g_PlayQueues[queue];
    const int64_t stream = int64_t{id} - STREAM_SOUND_BASE;
    if (stream >= 0 && static_cast<uint64_t>(stream) < mStreamSounds.Length) {
        cAudio_Sound* sound = mStreamSounds[stream];
        return sound != nullptr && !sound->destroyPending ? sound : nullptr;
    }
    return nullptr;
}

// A kind 103 sound has neither flag: it is decoded into alBuffer by Prepare and plays like a WAV.
bool Audio_IsOggSound(const cAudio_Sound* sound) { return sound != nullptr && (sound->streamed || sound->compressed); }

CNoise* Audio_GetNoiseFromHandle(int handle)
{
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        if (voice->mActive && voice->mStopping == 0 && voice->mHandle == handle) return voice;
    }
    return nullptr;
}

bool Audio_VoiceHasSource(const CNoise* voice)
{
    return voice->mSource >= 0 && voice->mSource < g_NumSources && g_pAudioSources != nullptr;
}

ALuint Audio_SourceOf(const CNoise* voice) { return Audio_VoiceHasSource(voice) ? g_pAudioSources[voice->mSource] : 0; }

// ---------------------------------------------------------------------------
// CNoise

CNoise::CNoise()
    : mActive(false), mStopping(0), mbOggSound(false), mbStopPending(false), mSource(-1), mHandle(0), mSoundID(0),
      mPriority(1.0f), mbLoop(false), mGain(1.0f), mOffset(0.0f), mPitch(1.0f), mListenerMask(g_GlobalListenerMask),
      mEmitter(nullptr)
{
}

void CNoise::LoadProps(AudioPlaybackProperties& props)
{
    // A voice taken from another sound may still be in its emitter's list (a
    // streamed voice stays active until its channel has stopped): it leaves
    // it before it plays anything else, or the emitter would move, stop and
    // outlive it.
    if (mEmitter != nullptr) mEmitter->RemoveNoiseFromEmitter(this);
    mEmitter = nullptr;
    mStopping = 0;
    mHandle = g_NoiseHandleIndex++;
    mSoundID = props.assetIndex;
    mPriority = props.priority;
    mbLoop = props.loop;
    // As a gain set later: below 0, or no number, is silence.
    mGain.Set(props.gain > 0.0f ? props.gain : 0.0f, 0);
    mOffset = props.offset;
    mPitch = props.pitch;
    mListenerMask = props.listenerMask;
    mEmitter = props.emitter;
    if (props.type == 2 && mEmitter != nullptr) mEmitter->AddNoiseToEmitter(this);
    // Comes last, because it and the AudioPropsCalc calls work from the voice's fields set above.
    ConfigureSource(props);
}

// Sources are reused, so each branch writes position, velocity and relative mode anew; a plain
// sound would otherwise stay where a positioned one was. Type 2 takes its place from an emitter,
// type 1 from a fixed position, and type 2 with a null emitter falls through to the plain branch.
void CNoise::ConfigureSource(AudioPlaybackProperties& props)
{
    if (!Audio_VoiceHasSource(this)) return;
    const ALuint source = Audio_SourceOf(this);
    alSourcef(source, AL_GAIN, AudioPropsCalc::CalcGain(this));
    alSourcef(source, AL_PITCH, AudioPropsCalc::CalcPitch(this));
    alSourceBus(source, AudioPropsCalc::CalcBus(this));
    if (props.type == 2 && mEmitter != nullptr) {
        const CEmitter& e = *mEmitter;
        alSourcef(source, AL_MAX_DISTANCE, e.mFalloffMax);
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSource3f(source, AL_POSITION, e.mPosition[0], e.mPosition[1], e.mPosition[2]);
        alSource3f(source, AL_VELOCITY, e.mVelocity[0], e.mVelocity[1], e.mVelocity[2]);
        alSourcef(source, AL_REFERENCE_DISTANCE, e.mFalloffRef);
        alSourcef(source, AL_ROLLOFF_FACTOR, e.mFalloffFactor);
        alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFallOffModel());
    } else if (props.type == 1) {
        const AudioPosition& p = props.position;
        alSourcef(source, AL_MAX_DISTANCE, p.falloffMax);
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSource3f(source, AL_POSITION, p.x, p.y, p.z);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcef(source, AL_REFERENCE_DISTANCE, p.falloffRef);
        alSourcef(source, AL_ROLLOFF_FACTOR, p.falloffFactor);
        alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFallOffModel());
    } else {
        alSourcef(source, AL_MAX_DISTANCE, g_Audio_Max_Distance);
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Playing

int Audio_PlaySound(AudioPlaybackProperties& props)
{
    if (props.Invalid()) return -1;
    CNoise* voice = Audio_GetSoundSourceToPlay(props.assetIndex, props.priority);
    if (voice == nullptr) return -1;
    // Reading the error also clears it, so the checks made while starting do not report an older
    // one.
    ReportPending("Before playing sound");
    voice->LoadProps(props);
    // A voice that does not start still gives its handle: it names no playing
    // voice, so stopping or asking about it later is harmless.
    Audio_StartSoundNoise(props.asset, voice);
    ReportPending("After playing sound");
    return voice->mHandle;
}

// Looks for a voice in four steps: the idle voice that already holds this play queue, one that is
// free or has finished, a new one while the limits allow, and last the one with the lowest
// priority below the request. Null means that no voice could be had and the sound is not played.
CNoise* Audio_GetSoundSourceToPlay(int soundId, float priority)
{
    if (g_fNoAudio) return nullptr;
    const cAudio_Sound* sound = Audio_GetSound(soundId);
    const bool oggRequest = Audio_IsOggSound(sound);
    if (sound != nullptr && sound->isQueue) {
        for (uint64_t i = 0; i < playingsounds.Length; ++i) {
            CNoise* voice = playingsounds[i];
            if (voice->mStopping != 0 || voice->mSoundID != soundId) continue;
            // An idle voice of the queue may still have the queue's buffers on its source, so
            // playing has to go on there.
            if (!Audio_NoiseIsPlaying(voice)) return voice;
            break;
        }
    }
    const uint64_t n = playingsounds.Length;
    for (uint64_t i = 0; i < n; ++i) {
        CNoise* voice = playingsounds[i];
        // A queue voice with buffers on its source is passed over, even when inactive, or those
        // buffers would be lost.
        if (IsPlayQueueId(voice->mSoundID) && Audio_VoiceHasSource(voice) &&
            VoiceSourceInt(Audio_SourceOf(voice), AL_BUFFERS_QUEUED) > 0)
            continue;
        if (!voice->mActive) {
            ZT_ASSERT(voice->mEmitter == nullptr);
            ZT_ASSERT(voice->mSource == static_cast<int32_t>(i));
            return voice;
        }
        // An active Ogg voice counts as playing whatever its source says, as in
        // Audio_NoiseIsPlaying.
        if (voice->mbOggSound) continue;
        const ALint state = SourceState(voice);
        if (state == AL_STOPPED || state == AL_INITIAL) {
            Audio_SetNoiseInactive(voice);
            return voice;
        }
    }
    // The new voice's place is also its source number, so both limits apply: with 5 voices the
    // next is number 5 on source 5.
    if (n < static_cast<uint64_t>(g_MaxNumPlayingSounds) && n < static_cast<uint64_t>(g_NumSources)) {
        auto* voice = new CNoise();
        voice->mSource = static_cast<int32_t>(n);
        playingsounds.setLength(n + 1);
        playingsounds[n] = voice;
        return voice;
    }
    CNoise* candidate = nullptr;
    float threshold = priority;
    for (uint64_t i = 0; i < n; ++i) {
        CNoise* voice = playingsounds[i];
        ZT_ASSERT(voice->mActive);
        // The bar drops to each candidate's priority, so the lowest wins and a tie with the
        // request takes nothing. For a request of 5 and voices of 3, 1 and 4, it picks 3, then 1,
        // and passes 4. An Ogg voice is open to Ogg requests alone, because an immediate stop
        // leaves it active and in the hands of g_OggAudio.
        if (threshold > voice->mPriority && (oggRequest || !voice->mbOggSound)) {
            candidate = voice;
            threshold = voice->mPriority;
        }
    }
    if (candidate == nullptr) return nullptr;
    Audio_StopSoundNoise(candidate, true);
    return candidate;
}

// Starts the sound in one of three ways: a play queue has its buffers on the source already, Ogg
// goes to g_OggAudio, and the rest attach alBuffer. mActive is set at the end, once the start has
// worked.
bool Audio_StartSoundNoise(cAudio_Sound* sound, CNoise* voice)
{
    if (g_fNoAudio || sound == nullptr || voice == nullptr) return false;
    const ALuint source = Audio_SourceOf(voice);
    bool started = Audio_VoiceHasSource(voice);
    if (started && sound->isQueue) {
        // The mask call names no source, so it comes right before the play it is meant for.
        alcSetListenerMask(AudioPropsCalc::CalcListenerMask(voice));
        alSourcePlay(source);
    } else if (started) {
        if (sound->streamed && sound->path == nullptr) Audio_ResolveSoundPath(sound);
        if (Audio_IsOggSound(sound)) {
            started = g_OggAudio.Play_Sound(sound, voice, -1) != -1;
        } else if (sound->alBuffer < 1) {
            started = false;
        } else {
            alSourcei(source, AL_BUFFER, sound->alBuffer);
            alBufferDebugName(static_cast<ALuint>(sound->alBuffer), sound->fileName);
            if (const ALenum e = alGetError(); e != AL_NO_ERROR)
                dbg_csol->Output("Error setting audio sample buffer %d\n", e);
            alSourcei(source, AL_LOOPING, voice->mbLoop ? 1 : 0);
            alSourcef(source, AL_SEC_OFFSET, AudioPropsCalc::CalcOffset(voice));
            ReportPending("Failed to set track position");
            alcSetListenerMask(AudioPropsCalc::CalcListenerMask(voice));
            alSourcePlay(source);
        }
    }
    if (!started) {
        // LoadProps may already have put the voice in the emitter's list; leaving it there would
        // tie the emitter to a voice that did not start.
        if (voice->mEmitter != nullptr) voice->mEmitter->RemoveNoiseFromEmitter(voice);
        voice->mEmitter = nullptr;
        return false;
    }
    // An immediate stop of an Ogg voice leaves this set, and Audio_StopSound would then skip the
    // reused voice.
    voice->mbStopPending = false;
    voice->mbOggSound = Audio_IsOggSound(sound);
    voice->mActive = true;
    return true;
}

// ---------------------------------------------------------------------------
// Stopping

void Audio_StopSound(int id)
{
    if (VoiceOff()) return;
    if (id >= BASE_SOUND_INDEX) {
        if (CNoise* voice = Audio_GetNoiseFromHandle(id)) SoftStop(voice);
        return;
    }
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        if (voice->mSoundID != id || voice->mbStopPending || voice->mStopping != 0) continue;
        // A queue voice is stopped even when inactive, since it may hold queued buffers.
        if (voice->mActive || IsPlayQueueId(voice->mSoundID)) SoftStop(voice);
    }
}

void Audio_StopSoundNoise(CNoise* voice, bool immediate)
{
    if (g_fNoAudio || voice == nullptr) return;
    if (!voice->mActive && !IsPlayQueueId(voice->mSoundID)) return;
    if (!immediate) {
        SoftStop(voice);
        return;
    }
    voice->mbStopPending = true;
    if (Audio_IsOggSound(Audio_GetSound(voice->mSoundID))) {
        // The voice stays active with mbStopPending set until its channel has stopped, so it is
        // not made inactive here.
        g_OggAudio.Stop_Sound(voice->mSource);
        return;
    }
    // Stopping turns the buffers queued on the source into processed ones, which lets
    // Audio_SetNoiseInactive take them off.
    if (Audio_VoiceHasSource(voice)) alSourceStop(Audio_SourceOf(voice));
    if (const ALenum e = alGetError(); e != AL_NO_ERROR)
        dbg_csol->Output("Error stopping sound %d error code %d\n", voice->mSoundID, e);
    Audio_SetNoiseInactive(voice);
}

void Audio_SetNoiseInactive(CNoise* voice)
{
    voice->mActive = false;
    voice->mStopping = 0;
    voice->mbStopPending = false;
    if (voice->mEmitter != nullptr) voice->mEmitter->RemoveNoiseFromEmitter(voice);
    voice->mEmitter = nullptr;
    // Done before the source lets go of its buffers: setting AL_BUFFER to 0 empties the queue, and
    // the buffer sounds would then be neither freed nor reported to scripts.
    Audio_Unqueue_Processed_Buffers(voice, voice->mSoundID, true);
    if (Audio_VoiceHasSource(voice)) alSourcei(Audio_SourceOf(voice), AL_BUFFER, 0);
}

// ---------------------------------------------------------------------------
// Pausing

void Audio_PauseSoundNoise(CNoise* voice)
{
    if (g_fNoAudio || voice == nullptr || !voice->mActive) return;
    const cAudio_Sound* sound = Audio_GetSound(voice->mSoundID);
    if (sound == nullptr) return;
    if (Audio_IsOggSound(sound)) {
        g_OggAudio.Pause_Sound(voice->mSource);
        return;
    }
    if (SourceState(voice) != AL_PLAYING) return;
    alSourcePause(Audio_SourceOf(voice));
    if (const ALenum e = alGetError(); e != AL_NO_ERROR)
        dbg_csol->Output("Error pausing sound %d error code %d\n", voice->mSoundID, e);
}

void Audio_ResumeSoundNoise(CNoise* voice)
{
    if (g_fNoAudio || voice == nullptr || !voice->mActive) return;
    const cAudio_Sound* sound = Audio_GetSound(voice->mSoundID);
    if (sound == nullptr) return;
    if (Audio_IsOggSound(sound)) {
        g_OggAudio.Resume_Sound(voice->mSource, voice);
        return;
    }
    // In OpenAL a play call on a source that is playing or stopped starts it from the beginning,
    // so a source that is not paused is left alone.
    if (SourceState(voice) != AL_PAUSED) return;
    alcSetListenerMask(AudioPropsCalc::CalcListenerMask(voice));
    alSourcePlay(Audio_SourceOf(voice));
    if (const ALenum e = alGetError(); e != AL_NO_ERROR)
        dbg_csol->Output("Error resuming sound %d error code %d\n", voice->mSoundID, e);
}

void Audio_PauseSound(int id)
{
    if (VoiceOff()) return;
    if (id >= BASE_SOUND_INDEX) {
        Audio_PauseSoundNoise(Audio_GetNoiseFromHandle(id));
        return;
    }
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mSoundID == id) Audio_PauseSoundNoise(playingsounds[i]);
}

void Audio_ResumeSound(int id)
{
    if (VoiceOff()) return;
    if (id >= BASE_SOUND_INDEX) {
        Audio_ResumeSoundNoise(Audio_GetNoiseFromHandle(id));
        return;
    }
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mSoundID == id) Audio_ResumeSoundNoise(playingsounds[i]);
}

void Audio_PauseAll()
{
    if (VoiceOff()) return;
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mActive) Audio_PauseSoundNoise(playingsounds[i]);
}

// Keeps no record of who paused: a voice paused by its handle before Audio_PauseAll resumes here
// as well.
void Audio_ResumeAll()
{
    if (VoiceOff()) return;
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mActive) Audio_ResumeSoundNoise(playingsounds[i]);
}

// Paused counts as playing, and an Ogg voice counts for as long as it is active. A voice in a soft
// stop can still count too, as mStopping is not looked at.
bool Audio_NoiseIsPlaying(const CNoise* voice)
{
    if (voice == nullptr || !voice->mActive) return false;
    const cAudio_Sound* sound = Audio_GetSound(voice->mSoundID);
    if (sound == nullptr) return false;
    if (Audio_IsOggSound(sound)) return true;
    const ALint state = SourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

// ---------------------------------------------------------------------------
// Play queues, buffer sounds and recorders

void Audio_Unqueue_Processed_Buffers(CNoise* voice, int queueId, bool shutdown)
{
    if (voice == nullptr || !Audio_VoiceHasSource(voice)) return;
    const ALuint source = Audio_SourceOf(voice);
    // Read once: a buffer that finishes during the loop waits for the next call.
    const ALint processed = VoiceSourceInt(source, AL_BUFFERS_PROCESSED);
    for (ALint p = 0; p < processed; ++p) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        int bufferId = -1;
        for (uint64_t i = 0; i < g_BufferSounds.Length; ++i) {
            const cAudio_Sound* sound = g_BufferSounds[i];
            if (sound == nullptr || sound->alBuffer != static_cast<ALint>(buffer)) continue;
            // Taken before the record is freed. The id stays -1 when no buffer sound owns the
            // mixer buffer.
            bufferId = sound->sourceBufferIndex;
            Audio_FreeBufferSound(BUFFER_SOUND_BASE + static_cast<int>(i));
            break;
        }
        // Scripts get one event per buffer handed back, with queue_shutdown at 1 when
        // Audio_SetNoiseInactive empties the queue.
        if (IsPlayQueueId(voice->mSoundID)) {
            const int map = CreateDsMap(3, "queue_id", double(queueId), nullptr, "buffer_id", double(bufferId), nullptr,
                                        "queue_shutdown", shutdown ? 1.0 : 0.0, nullptr);
            CreateAsynEventWithDSMap(map, kAudioPlaybackEvent);
        }
    }
}

// Gives 0 for an id without a record and 1 once the record is gone. It and
// Audio_Unqueue_Processed_Buffers can call each other, so the slot is looked at again after the
// stops.
int Audio_FreeBufferSound(int id)
{
    const int64_t index = int64_t{id} - BUFFER_SOUND_BASE;
    if (index < 0 || static_cast<uint64_t>(index) >= g_BufferSounds.Length || g_BufferSounds[index] == nullptr)
        return 0;
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mSoundID == id) Audio_StopSoundNoise(playingsounds[i], true);
    // The voice's stop may have freed it already, through its queue's hand-back.
    if (g_BufferSounds[index] == nullptr) return 1;
    const int bufferId = g_BufferSounds[index]->sourceBufferIndex;
    // Deleting the record takes its mixer buffer off every source's queue
    // first: only then may the script buffer it plays in place go.
    g_BufferSounds.ClearElement(static_cast<uint64_t>(index));
    if (IBuffer* buffer = GetIBuffer(bufferId)) {
        if (buffer->m_AudioUseCount < 1) dbg_csol->Output("Decrementing buffer ref count to less than zero\n");
        --buffer->m_AudioUseCount;
        // A free asked for while sounds played the bytes (an asynchronous
        // event's buffer, the game's end) happens with the last of them.
        if (buffer->m_AudioUseCount <= 0 && buffer->m_FreeWhenUnused) FreeIBuffer(bufferId);
    }
    return 1;
}

int Audio_StopRecording(int recorder)
{
    if (recorder >= 0 && static_cast<uint64_t>(recorder) < g_Recorders.Length && g_Recorders[recorder] != nullptr &&
        g_Recorders[recorder]->recording) {
        SRecordingInfo* info = g_Recorders[recorder];
        alcCaptureStop(info->captureDevice);
        alcCaptureCloseDevice(info->captureDevice);
        ZTFree(info->deviceName);
        // Set to null before ClearElement deletes the record, so its destructor has no name left
        // to free.
        info->deviceName = nullptr;
        g_Recorders.ClearElement(static_cast<uint64_t>(recorder));
        return 0;
    }
    dbg_csol->Output("audio_stop_recording : recorder %d is not currently recording\n", recorder);
    return -1;
}

// ---------------------------------------------------------------------------
// Groups

void Audio_StopAllGroup(int group)
{
    if (VoiceOff()) return;
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        // A soft stop leaves mActive set, so Audio_AllGroupSoundsStopped stays false until these
        // voices become inactive.
        if (voice->mActive && voice->mStopping == 0 && OfGroup(voice, group)) SoftStop(voice);
    }
}

bool Audio_AllGroupSoundsStopped(int group)
{
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mActive && OfGroup(playingsounds[i], group)) return false;
    // A sync group decodes its sounds from their data at every start, for as long as it exists.
    return !g_OggAudio.SyncGroupsHoldGroup(group);
}

void Audio_SetGainGroup(int group, float gain, int ms)
{
    if (CAudioGroup* g = g_AudioGroups.GetGroup(group)) g->SetGain(gain, ms);
}

float Audio_GetGainGroup(int group)
{
    const CAudioGroup* g = g_AudioGroups.GetGroup(group);
    // A gain of 1.0 changes nothing when multiplied in, so a missing group reads as neutral.
    return g != nullptr ? g->GetGain() : 1.0f;
}
