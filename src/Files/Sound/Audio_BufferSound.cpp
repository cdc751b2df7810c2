#include "Files/Sound/Audio_BufferSound.h"

#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

namespace {

// Room for this many more buffer sounds whenever the table is full.
constexpr uint64_t kBufferSoundGrowth = 16;
constexpr int kQueuePriority = 10;

bool BufferSoundAudioOff() { return g_fNoAudio || !g_UseNewAudio; }

bool ValidChannels(int channels) { return channels >= 0 && channels <= 2; }

bool ValidDataType(int dataType) { return dataType == eBuffer_U8 || dataType == eBuffer_S16; }

// Stereo data plays as stereo; mono and 3-D data as mono.
ALenum FormatOf(int dataType, int channels)
{
    if (dataType == eBuffer_U8) return channels == 1 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return channels == 1 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// The first free entry of the table, growing it by `growth`; -1 once the ids
// would run into the next range.
int64_t FreeEntry(cOwningArrayDelete<cAudio_Sound*>& table, uint64_t growth, int idRange)
{
    for (uint64_t i = 0; i < table.Length; ++i)
        if (table[i] == nullptr) return static_cast<int64_t>(i);
    const uint64_t first = table.Length;
    if (first >= static_cast<uint64_t>(idRange)) return -1;
    table.setLength(first + growth);
    return table.Length > first ? static_cast<int64_t>(first) : -1;
}

cAudio_Sound* PlayQueue(int queueId)
{
    if (!IsPlayQueueId(queueId)) return nullptr;
    const auto index = static_cast<uint64_t>(queueId - PLAY_QUEUE_BASE);
    cAudio_Sound* queue = index < g_PlayQueues.Length ? g_PlayQueues[index] : nullptr;
    return queue != nullptr && queue->isQueue ? queue : nullptr;
}

// The queue's voice while it still serves the queue. The pointer is only
// compared until it is found in the voice list: a rebuilt pool deletes voices.
CNoise* QueueVoice(const cAudio_Sound* queue, int queueId)
{
    if (queue->queueVoice == nullptr) return nullptr;
    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        CNoise* voice = playingsounds[i];
        if (voice == queue->queueVoice) return voice->mSoundID == queueId ? voice : nullptr;
    }
    return nullptr;
}

void BufferSoundReportPending(const char* text)
{
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) dbg_csol->Output("OpenAL error: %d (%s)\n", e, text);
}

}  // namespace

int Audio_CreateBufferSound(int bufferId, int dataType, int rate, int offset, int length, int channels)
{
    if (BufferSoundAudioOff()) return -1;
    if (!ValidDataType(dataType)) {
        ZTError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* buffer = GetIBuffer(bufferId);
    if (buffer == nullptr) {
        dbg_csol->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferId);
        return -1;
    }
    if (buffer->m_Format == eBuffer_Format_Grow) {
        dbg_csol->Output("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (buffer->m_Size == 0) {
        dbg_csol->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferId);
        return -1;
    }
    rate = Clamp(rate, 8000, 48000);
    if (!ValidChannels(channels)) {
        ZTError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    const int64_t start = offset < 0 ? 0 : offset;
    // In 64 bits, so that no sum wraps past the check. Only a range past the
    // end is refused here; a range of no bytes (or fewer) goes on to the mixer,
    // which refuses it, and is reported as data the mixer cannot take.
    if (start + length > buffer->m_Size) {
        dbg_csol->Output("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n",
                         offset, length);
        return -1;
    }
    const int64_t index = FreeEntry(g_BufferSounds, kBufferSoundGrowth, PLAY_QUEUE_BASE - BUFFER_SOUND_BASE);
    if (index < 0) {
        dbg_csol->Output("audio_create_buffer_sound: too many buffer sounds\n");
        return -1;
    }
    auto* sound = new cAudio_Sound();
    g_BufferSounds[static_cast<uint64_t>(index)] = sound;

    ALuint name = 0;
    alGenBuffers(1, &name);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR || name == 0) {
        dbg_csol->Output("OpenAL error: %d (%s)\n", e, "Audio_CreateBufferSound(1)");
        g_BufferSounds.ClearElement(static_cast<uint64_t>(index));
        return -1;
    }
    sound->alBuffer = static_cast<ALint>(name);
    const ALenum format = FormatOf(dataType, channels);
    // Length 0 is the rest of the buffer after the offset.
    const int64_t bytes = length == 0 ? int64_t{buffer->m_Size} - start : int64_t{length};
    // A negative length may come with an offset past the end: no pointer is made there.
    const unsigned char* data = start <= buffer->m_Size ? buffer->m_pData + start : nullptr;
    alBufferData(name, format, data, static_cast<ALsizei>(bytes), rate);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) {
        dbg_csol->Output("OpenAL error: %d (%s)\n", e, "Audio_CreateBufferSound(2)");
        g_BufferSounds.ClearElement(static_cast<uint64_t>(index));
        dbg_csol->Output(
            "audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n");
        return -1;
    }
    sound->channels = channels == 1 ? 2 : 1;
    sound->sourceBufferIndex = bufferId;
    const int frameBytes = channelsFromFormat(format) * bytesFromFormat(format);
    sound->duration = static_cast<float>(static_cast<double>(bytes) / (static_cast<double>(rate) * frameBytes));
    ++buffer->m_AudioUseCount;
    return BUFFER_SOUND_BASE + static_cast<int>(index);
}

int Audio_CreatePlayQueue(int dataType, int rate, int channels)
{
    if (BufferSoundAudioOff()) return -1;
    if (!ValidChannels(channels)) {
        ZTError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    rate = Clamp(rate, 1000, 48000);
    if (!ValidDataType(dataType)) {
        ZTError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    const int64_t index = FreeEntry(g_PlayQueues, 1, STREAM_SOUND_BASE - PLAY_QUEUE_BASE);
    if (index < 0) {
        dbg_csol->Output("audio_create_play_queue: too many play queues\n");
        return -1;
    }
    auto* queue = new cAudio_Sound();
    queue->isQueue = true;
    queue->alBuffer = -1;
    queue->channels = 1;
    queue->duration = 0.0f;
    queue->sampleRate = rate;
    queue->queueFormat = dataType;
    queue->queueChannels = channels;
    queue->queueVoice = nullptr;
    g_PlayQueues[static_cast<uint64_t>(index)] = queue;
    const int id = PLAY_QUEUE_BASE + static_cast<int>(index);
    dbg_csol->Output("create queue %d\n", id);
    return id;
}

int Audio_QueueBufferSound(int queueId, int bufferId, int offset, int length)
{
    if (BufferSoundAudioOff()) return -1;
    cAudio_Sound* queue = PlayQueue(queueId);
    if (queue == nullptr) {
        dbg_csol->Output("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int soundId = Audio_CreateBufferSound(bufferId, queue->queueFormat, queue->sampleRate, offset, length,
                                                queue->queueChannels);
    const cAudio_Sound* sound = Audio_GetSound(soundId);
    if (sound == nullptr || soundId < BUFFER_SOUND_BASE) {
        dbg_csol->Output("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    CNoise* voice = QueueVoice(queue, queueId);
    // A voice in a soft stop hands its buffers back when it stops: later ones go to a new voice.
    if (voice != nullptr && voice->mStopping != 0) voice = nullptr;
    if (voice == nullptr) {
        AudioPlaybackProperties props(soundId, kQueuePriority, false);
        voice = Audio_GetSoundSourceToPlay(queueId, kQueuePriority);
        if (voice == nullptr) {
            dbg_csol->Output("audio_queue_buffer_sound: Failed to find free voice\n");
            Audio_FreeBufferSound(soundId);
            return -1;
        }
        voice->LoadProps(props);
        // The voice carries the queue's id from its first buffer on, so that no
        // other sound takes it while it holds queued buffers.
        voice->mSoundID = queueId;
        // A reused source may still hold the buffer of the sound it played last.
        if (!voice->mActive && Audio_VoiceHasSource(voice)) alSourcei(Audio_SourceOf(voice), AL_BUFFER, 0);
        queue->queueVoice = voice;
    }
    const ALuint source = Audio_SourceOf(voice);
    const auto name = static_cast<ALuint>(sound->alBuffer);
    alSourceQueueBuffers(source, 1, &name);
    BufferSoundReportPending("audio_queue_buffer_sound (queueing buffer)");
    alSourcei(source, AL_LOOPING, 0);
    return voice->mHandle;
}

int Audio_FreePlayQueue(int queueId)
{
    cAudio_Sound* queue = PlayQueue(queueId);
    if (queue == nullptr) return 0;
    if (CNoise* voice = QueueVoice(queue, queueId); voice != nullptr && Audio_VoiceHasSource(voice)) {
        // Played and stopped at once, every queued buffer counts as used up.
        const ALuint source = Audio_SourceOf(voice);
        alSourcePlay(source);
        alSourceStop(source);
        Audio_Unqueue_Processed_Buffers(voice, queueId, true);
        Audio_StopSoundNoise(voice, true);
    }
    g_PlayQueues.ClearElement(static_cast<uint64_t>(queueId - PLAY_QUEUE_BASE));
    return 1;
}
