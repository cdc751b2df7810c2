/*
 * Reads and changes what playing sounds use (gain, pitch, listener mask, position) and answers
 * whether an id exists, plays or is paused. The id picks the route: a handle resolves to one voice
 * through Audio_GetNoiseFromHandle, a lower id to a sound or queue. A sound's gain or pitch is
 * stored in the sound first, then written to the sources of its live voices in playingsounds,
 * because the per-source values are calculated after the store. Position has two routes: OpenAL's
 * own offset for buffered sounds, and a sum over played buffers for Ogg sounds.
 */
#include "Files/Sound/Audio_VoiceSettings.h"

#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"

namespace {

// Close to 1/256, so with the upper bound the range spans about eight octaves down and eight up
// from the neutral 1.
constexpr float kMinPitch = 0.0039f;
constexpr float kMaxPitch = 256.0f;

bool Off() { return g_fNoAudio || !g_UseNewAudio; }

bool IsHandle(int id) { return id >= BASE_SOUND_INDEX; }

// Needed by code that walks playingsounds, since the list also holds voices that are inactive, in
// a soft stop or without a source. The source check is what makes Audio_SourceOf usable
// afterwards.
bool VoiceSettingsLive(const CNoise* voice) { return voice->mActive && voice->mStopping == 0 && Audio_VoiceHasSource(voice); }

ALint VoiceSettingsSourceState(const CNoise* voice)
{
    // If the query fails, state keeps this value, so the voice counts as neither playing nor
    // paused. Callers check Audio_VoiceHasSource first.
    ALint state = AL_INITIAL;
    alGetSourcei(Audio_SourceOf(voice), AL_SOURCE_STATE, &state);
    return state;
}

// The first voice not in a stop playing the sound (active or not).
CNoise* FirstVoiceOf(int soundId)
{
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        if (voice->mStopping == 0 && voice->mSoundID == soundId) return voice;
    }
    return nullptr;
}

// A buffered sound's position comes straight from its source. An Ogg source holds just a few
// buffers of the stream, so there the position is built from the channel's buffer counts, the
// sample offset and pendingSeconds, then fitted to the duration.
float TrackPosOfVoice(CNoise* voice)
{
    cAudio_Sound* sound = Audio_GetSound(voice->mSoundID);
    if (sound == nullptr) return 0.0f;
    if (!Audio_IsOggSound(sound)) {
        ALfloat seconds = 0.0f;
        alGetSourcef(Audio_SourceOf(voice), AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (voice->mbStopPending) return 0.0f;
    // The rate may not be known until the stream's info has been worked out. The test further down
    // checks it again, because this call can leave it unset.
    if (sound->sampleRate <= 0) COggAudio::CalcSoundInfo(sound);
    ALint sampleOffset = 0;
    alGetSourcei(Audio_SourceOf(voice), AL_SAMPLE_OFFSET, &sampleOffset);
    // Reading the error also clears it, so it does not show up in a later check. On failure the
    // position is built from the buffer counts without the sample offset.
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) {
        dbg_csol->Output("OpenAL error: %d (%s)\n", e, "Audio_GetTrackPos");
        sampleOffset = 0;
    }
    SOggChannel* channel = g_OggAudio.GetOggChannel(voice->mSource, -1);
    // Rate and channel count are both divisors below, so a sound that still lacks either reports
    // 0.
    if (channel == nullptr || sound->sampleRate <= 0 || sound->channels <= 0) return 0.0f;
    ZT_ASSERT(channel->channelId == voice->mSource);
    ALint processed = 0;
    alGetSourcei(static_cast<ALuint>(channel->sourceId), AL_BUFFERS_PROCESSED, &processed);
    // Turns the half buffer size into frames. With a size of 16384, for example, stereo gives
    // 16384 / 4 = 4096 frames and mono 8192.
    const int framesPerHalf = kOggHalfBufferSize / (2 * sound->channels);
    const float buffers = static_cast<float>(channel->buffersPlayed + processed);
    float position = (static_cast<float>(framesPerHalf) * buffers + static_cast<float>(sampleOffset)) /
                         static_cast<float>(sound->sampleRate) +
                     channel->pendingSeconds;
    // The sum can run past the end of the sound. With a duration of 10 and a position of 12.5, a
    // looping voice reports 2.5 and any other voice 10. A duration of 0 or less is unknown, and
    // the position is then left as it is.
    if (sound->duration > 0.0f && position > sound->duration)
        position = voice->mbLoop ? std::fmod(position, sound->duration) : sound->duration;
    return position;
}

// The sound's gain jumps; its voices are given it by the caller.
void setGainForSoundImmediate(cAudio_Sound* sound, float gain) { sound->gain.Set(gain, 0); }

}  // namespace

// ---------------------------------------------------------------------------
// Gain and pitch

void Audio_SoundGain(int id, float gain, int ms)
{
    if (Off()) return;
    // Written as a negated test so that NaN becomes 0 as well as negative values. There is no
    // upper limit.
    if (!(gain >= 0.0f)) gain = 0.0f;
    if (IsHandle(id)) {
        CNoise* voice = Audio_GetNoiseFromHandle(id);
        if (voice == nullptr) return;
        voice->mGain.Set(gain, ms);
        // Follows the Set above, so the gain is calculated from the voice's new value. With a
        // nonzero ms just the ramp is set up, and the source is not written here.
        if (ms == 0 && VoiceSettingsLive(voice)) alSourcef(Audio_SourceOf(voice), AL_GAIN, AudioPropsCalc::CalcGain(voice));
        return;
    }
    cAudio_Sound* sound = Audio_GetSound(id);
    if (sound == nullptr) return;
    // A ramp is stored in the sound alone; no voice's source is touched on this path.
    if (ms != 0) {
        sound->gain.Set(gain, ms);
        return;
    }
    setGainForSoundImmediate(sound, gain);
    // An immediate change goes to each live voice of the sound. Their own mGain stays as it was,
    // so a gain set through a handle survives a change to the whole sound.
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        if (voice->mSoundID == id && VoiceSettingsLive(voice))
            alSourcef(Audio_SourceOf(voice), AL_GAIN, AudioPropsCalc::CalcGain(voice));
    }
}

// Gives the voice's own gain or the sound's own gain, not the combined value sent to the source.
// An id that finds nothing reads 0.
float Audio_GetSoundGain(int id)
{
    if (!g_UseNewAudio) return 0.0f;
    if (IsHandle(id)) {
        const CNoise* voice = Audio_GetNoiseFromHandle(id);
        return voice != nullptr ? voice->mGain.Get() : 0.0f;
    }
    const cAudio_Sound* sound = Audio_GetSound(id);
    return sound != nullptr ? sound->gain.Get() : 0.0f;
}

void Audio_SoundPitch(int id, float pitch)
{
    if (Off()) return;
    // NaN falls to the lower bound like any other value out of range.
    pitch = !(pitch >= kMinPitch) ? kMinPitch : (pitch > kMaxPitch ? kMaxPitch : pitch);
    if (IsHandle(id)) {
        CNoise* voice = Audio_GetNoiseFromHandle(id);
        if (voice == nullptr) return;
        voice->mPitch = pitch;
        // The handle lookup has already ruled out inactive and stopping voices, so the source is
        // all that is left to check. A voice without one still keeps the new mPitch.
        if (Audio_VoiceHasSource(voice)) alSourcef(Audio_SourceOf(voice), AL_PITCH, AudioPropsCalc::CalcPitch(voice));
        return;
    }
    cAudio_Sound* sound = Audio_GetSound(id);
    if (sound == nullptr) return;
    sound->pitch = pitch;
    // Unlike the handle path, this walk meets voices in any state, hence the fuller
    // VoiceSettingsLive test.
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        if (voice->mSoundID == id && VoiceSettingsLive(voice))
            alSourcef(Audio_SourceOf(voice), AL_PITCH, AudioPropsCalc::CalcPitch(voice));
    }
}

// Falls back to 1, the neutral pitch, where the gain getter falls back to 0.
float Audio_GetSoundPitch(int id)
{
    if (!g_UseNewAudio) return 1.0f;
    if (IsHandle(id)) {
        const CNoise* voice = Audio_GetNoiseFromHandle(id);
        return voice != nullptr ? voice->mPitch : 1.0f;
    }
    const cAudio_Sound* sound = Audio_GetSound(id);
    return sound != nullptr ? sound->pitch : 1.0f;
}

// ---------------------------------------------------------------------------
// Listener mask of a voice

uint32_t Audio_SoundGetListenerMask(int id)
{
    // Sound ids carry no mask of their own. They and stale handles read 1, which is bit 0 alone.
    if (Off() || !IsHandle(id)) return 1u;
    const CNoise* voice = Audio_GetNoiseFromHandle(id);
    return voice != nullptr ? voice->mListenerMask : 1u;
}

void Audio_SoundSetListenerMask(int id, uint32_t mask)
{
    if (Off() || !IsHandle(id)) return;
    CNoise* voice = Audio_GetNoiseFromHandle(id);
    if (voice == nullptr) return;
    // Stored even when the voice has no source, so the getter returns what was set.
    voice->mListenerMask = mask;
    if (Audio_VoiceHasSource(voice)) alSourceSetListenerMask(Audio_SourceOf(voice), mask);
}

// ---------------------------------------------------------------------------
// Position and length

float Audio_SoundLength(int id)
{
    // -1 means the length cannot be told: audio is off, the id finds nothing, or the buffer's
    // format is unusable.
    if (Off()) return -1.0f;
    if (IsHandle(id)) {
        const CNoise* voice = Audio_GetNoiseFromHandle(id);
        if (voice == nullptr) return -1.0f;
        id = voice->mSoundID;
    }
    cAudio_Sound* sound = Audio_GetSound(id);
    if (sound == nullptr) return -1.0f;
    // A positive duration is a cached result, so the work below is normally done once per sound.
    if (sound->duration > 0.0f) return sound->duration;
    // The group's load thread writes its sounds' data until the frame update
    // has seen the load end: nothing of it is read before.
    if (const CAudioGroup* group = g_AudioGroups.GetGroup(sound->groupIndex);
        group != nullptr && group->loadState == CAudioGroup::eLoading)
        return sound->duration;
    if (Audio_IsOggSound(sound)) {
        COggAudio::CalcSoundInfo(sound);
        return sound->duration;
    }
    if (sound->alBuffer > 0) {
        const ALuint buffer = static_cast<ALuint>(sound->alBuffer);
        ALint size = 0, bits = 0, channels = 0, frequency = 0;
        alGetBufferi(buffer, AL_SIZE, &size);
        alGetBufferi(buffer, AL_BITS, &bits);
        alGetBufferi(buffer, AL_CHANNELS, &channels);
        alGetBufferi(buffer, AL_FREQUENCY, &frequency);
        // OpenAL keeps the first error until it is read, so one check covers all four queries.
        if (alGetError() != AL_NO_ERROR) return -1.0f;
        const uint32_t bytesPerSample = static_cast<uint32_t>(bits) / 8;
        if (channels <= 0 || bytesPerSample == 0 || frequency <= 0) return -1.0f;
        // Bytes to frames to seconds: 352800 bytes of 16-bit stereo are 352800 / 2 / 2 = 88200
        // frames, which at 44100 Hz last 2.0 seconds.
        const uint32_t frames = static_cast<uint32_t>(size) / static_cast<uint32_t>(channels) / bytesPerSample;
        sound->duration = static_cast<float>(frames) / static_cast<float>(frequency);
        return sound->duration;
    }
    return sound->duration;
}

void Audio_SetTrackPos(int id, float seconds)
{
    // Negative values and NaN both become 0, the start of the sound.
    if (!(seconds >= 0.0f)) seconds = 0.0f;
    if (IsPlayQueueId(id)) {
        dbg_csol->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id < 0) return;
    if (!IsHandle(id)) {
        cAudio_Sound* sound = Audio_GetSound(id);
        // For a sound id the position is kept in the sound, and Audio_GetTrackPos reads it back.
        // The value must lie below the length: with a length of 2.0, 1.9 is stored and 2.0 is
        // ignored. A length of 0 or -1 lets nothing through, as seconds is at least 0.
        if (sound != nullptr && seconds < Audio_SoundLength(id)) sound->offset = seconds;
        return;
    }
    CNoise* voice = Audio_GetNoiseFromHandle(id);
    if (voice == nullptr) return;
    const cAudio_Sound* sound = Audio_GetSound(voice->mSoundID);
    if (sound == nullptr) return;
    if (Audio_IsOggSound(sound)) {
        // The Ogg channel is found by the voice's source index, so the seek goes to the streaming
        // code and not to the source directly.
        g_OggAudio.Seek_Sound(voice->mSource, seconds);
        return;
    }
    if (!Audio_NoiseIsPlaying(voice)) return;
    alSourcef(Audio_SourceOf(voice), AL_SEC_OFFSET, seconds);
    // There is no length check for a voice, so an offset past the end of the buffer is refused by
    // OpenAL and ends up here as a log line.
    if (const ALenum e = alGetError(); e != AL_NO_ERROR)
        dbg_csol->Output("OpenAL error: %d (%s)\n", e, "Set track position failed");
}

float Audio_GetTrackPos(int id)
{
    CNoise* voice = nullptr;
    // Queue ids lie below the handles and must be picked out before the sound branch: 200005 looks
    // for a voice playing that queue, 400012 for a voice by handle, and 7 reads the sound's stored
    // offset.
    if (IsPlayQueueId(id)) {
        voice = FirstVoiceOf(id);
    } else if (IsHandle(id)) {
        voice = Audio_GetNoiseFromHandle(id);
    } else {
        if (id < 0) return 0.0f;
        const cAudio_Sound* sound = Audio_GetSound(id);
        return sound != nullptr ? sound->offset : 0.0f;
    }
    return voice != nullptr ? TrackPosOfVoice(voice) : 0.0f;
}

// ---------------------------------------------------------------------------
// Queries

bool Audio_SoundIsPlaying(int id)
{
    if (Off()) return false;
    if (IsHandle(id)) return Audio_NoiseIsPlaying(Audio_GetNoiseFromHandle(id));
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        const CNoise* voice = playingsounds[i];
        // One playing voice is enough; voices in a soft stop do not count.
        if (voice->mSoundID == id && voice->mStopping == 0 && Audio_NoiseIsPlaying(voice)) return true;
    }
    return false;
}

bool Audio_SoundIsPaused(int id)
{
    if (Off()) return false;
    if (IsHandle(id)) {
        const CNoise* voice = Audio_GetNoiseFromHandle(id);
        return voice != nullptr && Audio_VoiceHasSource(voice) && VoiceSettingsSourceState(voice) == AL_PAUSED;
    }
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        const CNoise* voice = playingsounds[i];
        // mActive is tested here because the list keeps inactive voices too; the handle lookup
        // above does that by itself.
        if (voice->mSoundID == id && voice->mActive && Audio_VoiceHasSource(voice) && VoiceSettingsSourceState(voice) == AL_PAUSED)
            return true;
    }
    return false;
}

bool Audio_Exists(int id)
{
    if (g_fNoAudio || id < 0) return false;
    // Generic because the tables hold different types. The bounds are tested before the entry is
    // read, and a null entry counts as missing.
    auto entry = [](auto& table, int64_t index) {
        return index >= 0 && static_cast<uint64_t>(index) < table.Length && table[index] != nullptr;
    };
    if (IsHandle(id)) return Audio_NoiseIsPlaying(Audio_GetNoiseFromHandle(id));
    // Tested from the highest range down, so each line needs just its lower bound: 300004 is
    // stream 4, 200001 queue 1, 100007 buffer sound 7, and 12 entry 12 of g_Sounds. A handle
    // exists while its voice plays.
    if (id >= STREAM_SOUND_BASE) return entry(mStreamSounds, id - STREAM_SOUND_BASE);
    if (id >= PLAY_QUEUE_BASE) return entry(g_PlayQueues, id - PLAY_QUEUE_BASE);
    if (id >= BUFFER_SOUND_BASE) return entry(g_BufferSounds, id - BUFFER_SOUND_BASE);
    return entry(g_Sounds, id);
}

const char* Audio_GetName(int id)
{
    // Static, so the returned pointer stays valid after the call.
    static const char kUndefined[] = "<undefined>";
    if (!g_UseNewAudio) return kUndefined;
    if (IsHandle(id)) {
        const CNoise* voice = Audio_GetNoiseFromHandle(id);
        if (voice == nullptr) return kUndefined;
        id = voice->mSoundID;
    }
    // Names are looked up for entries of g_Sounds alone. A handle has been replaced by its sound
    // id by now and must pass the same bounds.
    if (id < 0 || static_cast<uint64_t>(id) >= g_Sounds.Length) return kUndefined;
    const char* name = Audio_Name(id);
    return name != nullptr ? name : kUndefined;
}

int Audio_GetSoundType(int id)
{
    if (g_fNoAudio || IsHandle(id)) return -1;
    const cAudio_Sound* sound = Audio_GetSound(id);
    if (sound == nullptr) return -1;
    // 1 for a streamed sound, 0 for one that is not; handles and unknown ids give -1.
    return sound->streamed ? 1 : 0;
}
