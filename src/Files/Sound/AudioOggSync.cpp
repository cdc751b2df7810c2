/*
 * Plays several Ogg sounds in step by mixing them in software onto one mixer source. The main
 * thread only leaves requests, sounds and gains under the group's mutex; the worker copies them at
 * the start of each pass and decodes without holding it. A start opens every stream, mixes two
 * blocks and queues them, and later passes refill each buffer the source has finished. Each
 * channel keeps its position in frames, and its decoder is moved there when the two differ. A
 * failed start ends the worker and leaves the group for the manager to delete.
 */
#include "Files/Sound/AudioOggSync.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// A block of 16384 bytes holds 8192 mono or 4096 stereo frames, about 186 or 93 ms at 44100, so
// several 16 ms passes fit into one block.
constexpr int kBlockBytes = kOggHalfBufferSize;
// Two blocks aligned to 128 bytes inside one allocation.
constexpr size_t kMixMemoryBytes = 2 * kBlockBytes + 127;
constexpr int64_t kSyncPassMilliseconds = 16;
constexpr int kSampleLimit = 32767;

// There is one request slot for the whole group: a later request replaces one the worker has not
// taken yet.
enum : int32_t { kGroupNone = 0, kGroupStop = 1, kGroupStart = 2, kGroupPause = 3, kGroupResume = 4 };

int64_t SyncThreadRoutine(CThread* thread)
{
    auto* group = static_cast<COggSyncThread*>(thread->m_pArgument);
    for (;;) {
        const int64_t t0 = g_pOggClock();
        if (group->Pass()) break;
        // The clock counts microseconds and the sleep milliseconds. A pass of 5 ms sleeps 11, and
        // one of 16 or more goes straight on.
        const int64_t elapsed = (g_pOggClock() - t0) / 1000;
        if (elapsed < kSyncPassMilliseconds) CThread::Sleep(kSyncPassMilliseconds - elapsed);
    }
    // Runs on the worker itself, so the source's queue is empty before Quit, waiting for the
    // thread, deletes the buffers.
    group->Finish();
    return 0;
}

ALint SyncSourceInt(ALuint source, ALenum parameter)
{
    ALint value = 0;
    alGetSourcei(source, parameter, &value);
    return value;
}

bool SyncAudioOff() { return g_fNoAudio || !g_UseNewAudio; }

}  // namespace

COggSyncThread::COggSyncThread()
    : failed(false), quitRequest(false), created(false), channels(nullptr), channelCount(0), soundCount(0),
      threadIndex(0), commands(nullptr), syncPosition(0), underruns(0), sampleRate(44100), alFormat(AL_FORMAT_MONO16),
      isSyncGroup(true), groupCommand(kGroupNone), loop(false), mixMemory(nullptr), mixBlocks{nullptr, nullptr}, alBuffers{0, 0},
      source(0), currentBlock(0), mixCount(0), outChannels(1)
{
}

COggSyncThread::~COggSyncThread()
{
    // Quit returns at once when no worker was started, so CleanUp is called as well; after a full
    // Quit it finds null pointers.
    Quit();
    CleanUp();
}

// With a source of its own the group's channels only decode, and their output is summed into the
// mix blocks. Otherwise channel k is bound to source index + k * stride, or to an invalid one past
// the end of the pool.
bool COggSyncThread::Create(int index, int stride, int count, bool ownSource)
{
    threadIndex = index;
    channelCount = count > 0 ? count : 0;
    channels = new SOggChannel[static_cast<size_t>(channelCount)];
    if (ownSource) {
        mixMemory = static_cast<uint8_t*>(MemoryManager::Alloc(kMixMemoryBytes, __FILE__, __LINE__, true));
        if (mixMemory != nullptr) {
            const auto address = reinterpret_cast<uintptr_t>(mixMemory);
            // Moves up to the next multiple of 128: an address with remainder 100 moves by 28, and
            // one with remainder 0 by (128 - 0) % 128 = 0. The shift is at most 127, which is the
            // spare room in the allocation.
            mixBlocks[0] = mixMemory + ((128 - address % 128) % 128);
            mixBlocks[1] = mixBlocks[0] + kBlockBytes;
        }
        alGenSources(1, &source);
        // The source stays silent until StartGroup has queued the first blocks and raises the gain
        // to 1.
        alSourcef(source, AL_GAIN, 0.0f);
        alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
        alSourcei(source, AL_NON_POSITIONAL, 1);
        alGenBuffers(2, alBuffers);
        currentBlock = 0;
        for (int k = 0; k < channelCount; ++k) {
            channels[k].Init(static_cast<ALuint>(-1));
            channels[k].channelId = -1;
        }
    } else {
        for (int k = 0; k < channelCount; ++k) {
            const int s = index + k * stride;
            const bool valid = g_pAudioSources != nullptr && s < g_NumSources;
            channels[k].Init(valid ? g_pAudioSources[s] : static_cast<ALuint>(-1));
            channels[k].channelId = s;
        }
    }
    commands = new uint8_t[static_cast<size_t>(channelCount) + 1]();
    // The worker locks the mutex in its first pass, so it must exist before the thread starts.
    MakeMutexes();
    return StartThread();
}

bool COggSyncThread::StartThread()
{
    created = mixMemory != nullptr && g_pOggThreadStart(thread, SyncThreadRoutine, this, "Ogg Sync Thread", 0);
    if (!created) {
        dbg_csol->Output("Error %d creating ogg thread\n", thread.m_CreateResult);
        CleanUp();
    }
    return created;
}

// The order matters: the worker sees the flag at its next pass and ends, its last errors are
// printed, and only then is the memory it used freed.
void COggSyncThread::Quit()
{
    if (!created) return;
    Lock();
    quitRequest = true;
    Unlock();
    WaitForThreadExit();
    ShowError();
    CleanUp();
}

void COggSyncThread::CleanUp()
{
    if (mixMemory != nullptr) {
        // OpenAL refuses to delete a buffer that is still queued, so this relies on Finish having
        // emptied the queue.
        alDeleteBuffers(2, alBuffers);
        alDeleteSources(1, &source);
        source = 0;
    }
    delete[] channels;
    channels = nullptr;
    channelCount = 0;
    delete[] commands;
    commands = nullptr;
    DeleteMutexes();
    MemoryManager::Free(mixMemory);
    mixMemory = nullptr;
    mixBlocks[0] = mixBlocks[1] = nullptr;
    created = false;
}

// Called on the main thread; true tells the manager to delete the group.
bool COggSyncThread::Tick()
{
    MutexLock lock(mutex);
    PrintError(threadIndex);
    return failed;
}

// ---------------------------------------------------------------------------
// Requests of the main thread

int COggSyncThread::Play_Sound(int& index, cAudio_Sound* sound)
{
    index = -1;
    if (channels == nullptr) return -1;
    // The worker reads the count as it mixes: it changes only under the mutex.
    MutexLock lock(mutex);
    if (soundCount >= channelCount) {
        dbg_csol->Output("Too many sounds added to sync group, not adding this one.\n");
        return -1;
    }
    index = soundCount++;
    SOggChannel& channel = channels[index];
    channel.listenerMask = 1;
    channel.buffersPlayed = 0;
    channel.pendingSeconds = 0.0f;
    channel.pendingSound = sound;
    channel.pendingGain = sound != nullptr ? sound->gain.Get() : 1.0f;
    channel.active = true;
    channel.pendingCommand = kOggPlay;
    return index;
}

void COggSyncThread::StartSyncGroup()
{
    // Comes before the lock, as it takes the mutex itself, and makes the group start at the
    // current gains. A group without sounds ignores the start.
    UpdateGains();
    MutexLock lock(mutex);
    if (soundCount > 0) groupCommand = kGroupStart;
}

void COggSyncThread::UpdateGains()
{
    if (channels == nullptr) return;
    MutexLock lock(mutex);
    // The worker gets a plain copy of each gain, so it does not read the sound's ramp while the
    // main thread moves it.
    for (int k = 0; k < soundCount && k < channelCount; ++k)
        if (const cAudio_Sound* sound = channels[k].pendingSound) channels[k].pendingGain = sound->gain.Get();
}

void COggSyncThread::StopSyncGroup()
{
    MutexLock lock(mutex);
    groupCommand = kGroupStop;
}

void COggSyncThread::PauseSyncGroup()
{
    MutexLock lock(mutex);
    groupCommand = kGroupPause;
}

void COggSyncThread::ResumeSyncGroup()
{
    MutexLock lock(mutex);
    groupCommand = kGroupResume;
}

// 0 is stopped, 1 playing, 2 paused. A waiting request is answered as if already carried out, so a
// caller that starts a group and asks at once gets 1; only without one is the source itself asked.
int COggSyncThread::GetState()
{
    Lock();
    const int32_t command = groupCommand;
    Unlock();
    switch (command) {
    case kGroupStop: return 0;
    case kGroupStart: return 1;
    case kGroupPause: return 2;
    case kGroupResume: return 1;
    default: break;
    }
    if (mixMemory == nullptr) return 0;
    switch (SyncSourceInt(source, AL_SOURCE_STATE)) {
    case AL_PLAYING: return 1;
    case AL_PAUSED: return 2;
    default: return 0;
    }
}

// The group's position is that of the channel furthest on, held to the longest length. With
// positions 60000 and 10000 and lengths 100000 and 50000 it is 60000.
void COggSyncThread::UpdateSyncPos()
{
    MutexLock lock(mutex);
    int64_t largestPosition = 0;
    int64_t largestLength = 0;
    for (int k = 0; k < soundCount && k < channelCount; ++k) {
        if (channels[k].position > largestPosition) largestPosition = channels[k].position;
        if (channels[k].syncLength > largestLength) largestLength = channels[k].syncLength;
    }
    syncPosition = largestPosition < largestLength ? largestPosition : largestLength;
}

void COggSyncThread::ResetSyncPos()
{
    MutexLock lock(mutex);
    for (int k = 0; k < soundCount && k < channelCount; ++k) channels[k].position = 0;
    syncPosition = 0;
}

// ---------------------------------------------------------------------------
// The worker

bool COggSyncThread::Pass()
{
    Lock();
    const bool leave = failed || quitRequest;
    // A failed start also leaves through here, one pass after it happened.
    Unlock();
    // The quit request comes first: a suspended worker must still be able to end.
    if (leave) return true;
    const bool suspend = COggThread::ms_bSuspendRequest.load();
    suspended.store(suspend);
    if (suspend) return false;

    // The snapshot lets the rest of the pass decode and mix without holding the mutex, so the main
    // thread does not wait for a decoder.
    Lock();
    const int32_t command = groupCommand;
    for (int k = 0; k < channelCount; ++k) {
        SOggChannel& channel = channels[k];
        commands[k] = channel.pendingCommand;
        channel.sound = channel.pendingSound;
        channel.gain = channel.pendingGain;
        channel.pendingMs = static_cast<int32_t>(channel.pendingSeconds * 1000.0f);
        channel.pendingCommand = 0;
    }
    Unlock();

    const ALint state = SyncSourceInt(source, AL_SOURCE_STATE);
    switch (command) {
    case kGroupStop:
        Ogg_DropQueue(source);
        // With nothing to mix, Refill does not take the stopped source for one that ran dry and
        // start it again.
        mixCount = 0;
        break;
    case kGroupPause:
        if (state == AL_PLAYING) alSourcePause(source);
        break;
    case kGroupResume:
        if (state == AL_PAUSED) alSourcePlay(source);
        break;
    case kGroupStart:
        // A paused group is not playing, so a start plays it again from the beginning.
        if (state == AL_PLAYING) {
            LogError("OggSyncThread already playing, ignoring new play request\n");
        } else if (!StartGroup()) {
            MutexLock lock(mutex);
            failed = true;
            return false;
        }
        break;
    default: break;
    }

    Refill();

    // A start ignored while playing is consumed all the same, so that it is told once.
    MutexLock lock(mutex);
    // A different request that arrived during the pass stays for the next one: a stop written
    // while a start was being carried out is not lost.
    if (groupCommand == command) groupCommand = kGroupNone;
    return false;
}

// False only when a sound cannot be opened, which ends the whole group. A stream of an unusable
// layout merely loses its channel.
bool COggSyncThread::StartGroup()
{
    // A paused or drained source may still hold the buffers about to be queued.
    Ogg_DropQueue(source);
    // Mixing adds to what a block holds, so both start as silence.
    std::memset(mixBlocks[0], 0, kBlockBytes);
    std::memset(mixBlocks[1], 0, kBlockBytes);
    mixCount = 0;
    // The count ends at the last channel with a sound. Sounds at 0 and 2 give 3, and the empty
    // channel 1 is skipped in the loop below.
    for (int k = 0; k < channelCount; ++k)
        if (channels[k].sound != nullptr) mixCount = k + 1;
    ResetSyncPos();
    currentBlock = 0;

    outChannels = 1;
    int rate = 0;
    for (int k = 0; k < mixCount; ++k) {
        SOggChannel& channel = channels[k];
        cAudio_Sound* sound = channel.sound;
        if (sound == nullptr) continue;
        // The first block starts and ends at the same gain, so an old value causes no ramp.
        channel.lastGain = channel.gain;
        const bool openable = sound->streamed || sound->compressed;
        if (!openable || COggAudio::OpenStream(channel, sound) != 0) {
            LogError("failed to open stream file!");
            return false;
        }
        {
            MutexLock lock(mutex);
            channel.active = true;
        }
        channel.state = loop ? kOggLooping : kOggPlayingOnce;
        channel.info = ov_info(&channel.decoder, -1);
        channel.buffersPlayed = 0;
        const ogg_int64_t total = ov_pcm_total(&channel.decoder, -1);
        {
            MutexLock lock(mutex);
            // A stream of unknown length gets the largest value, so its position neither wraps nor
            // is capped.
            channel.syncLength = total > 0 ? total : INT64_MAX;
        }
        channel.nextHalf = 0;
        const vorbis_info* info = channel.info;
        // Sums of frames of other layouts would be heard as noise.
        if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate <= 0 || info->rate > INT32_MAX) {
            LogError("Ogg stream %s has %d channels: only mono and stereo sounds play in a sync group\n",
                     sound->fileName != nullptr ? sound->fileName : "", info != nullptr ? info->channels : 0);
            CloseChannel(channel);
            continue;
        }
        // One stereo sound makes the whole mix stereo, and mono sounds are widened as they are
        // decoded.
        if (info->channels == 2) outChannels = 2;
        // The first usable stream sets the rate for the group; mixing does not resample the
        // others.
        if (rate == 0) rate = static_cast<int>(info->rate);
    }
    alFormat = outChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    sampleRate = rate > 0 ? rate : 44100;

    // Decoding waits for a second loop because outChannels is only final once every stream has
    // been opened.
    for (int k = 0; k < mixCount; ++k) {
        SOggChannel& channel = channels[k];
        if (channel.state == kOggIdle) continue;
        if (MixChannel(channel) == 0) CloseChannel(channel);
    }
    UpdateSyncPos();

    alBufferData(alBuffers[0], alFormat, mixBlocks[0], kBlockBytes, sampleRate);
    currentBlock = 1;
    MixStep();
    alBufferData(alBuffers[1], alFormat, mixBlocks[1], kBlockBytes, sampleRate);
    alSourceQueueBuffers(source, 2, alBuffers);
    // The group has no listener mask of its own: its sounds are heard by the first listener.
    Ogg_PlaySource(source, 1);
    alSourcef(source, AL_GAIN, 1.0f);
    // The first buffer to finish was filled from block 0, so the refills begin with that block
    // again.
    currentBlock = 0;
    return true;
}

void COggSyncThread::Refill()
{
    const ALint state = SyncSourceInt(source, AL_SOURCE_STATE);
    const bool stopped = state == AL_STOPPED;
    // A paused or never started source is left alone. A stopped one is still served while there
    // are channels to mix, because it stopped for lack of data.
    if (state != AL_PLAYING && !(stopped && mixCount >= 1)) return;
    for (ALint processed = SyncSourceInt(source, AL_BUFFERS_PROCESSED); processed > 0; --processed) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        std::memset(mixBlocks[currentBlock], 0, kBlockBytes);
        const int bytes = MixStep();
        // Every sound of a group that does not loop has ended: the queue drains and the source stops.
        if (bytes == 0 && !AnyChannelActive()) {
            mixCount = 0;
            return;
        }
        alBufferData(buffer, alFormat, mixBlocks[currentBlock], kBlockBytes, sampleRate);
        currentBlock ^= 1;
        alSourceQueueBuffers(source, 1, &buffer);
    }
    // The source ran dry before this pass, so it is started again now that buffers are queued.
    if (stopped && mixCount >= 1) {
        Ogg_PlaySource(source, 1);
        ++underruns;
    }
}

// Adds one block of every active channel to the current block. The result sums the bytes of all
// channels and is of use only as zero or not zero.
int COggSyncThread::MixStep()
{
    int total = 0;
    for (int k = 0; k < mixCount; ++k) {
        SOggChannel& channel = channels[k];
        Lock();
        const bool active = channel.active && channel.decoderOpen;
        Unlock();
        if (!active) continue;
        ++channel.buffersPlayed;
        const int64_t position = channel.position;
        // The channel's position is the authority: a decoder that stands elsewhere is moved back
        // to it, which keeps the sounds in step. A position past the stream's end is not sought.
        if (ov_pcm_tell(&channel.decoder) != position && position <= channel.syncLength)
            ov_pcm_seek(&channel.decoder, position);
        const int bytes = MixChannel(channel);
        // The last bytes of an ending sound are already mixed at this point, so closing the
        // channel cuts nothing off.
        if (bytes == 0 || channel.state == kOggExhausted) CloseChannel(channel);
        total += bytes;
    }
    UpdateSyncPos();
    return total;
}

int COggSyncThread::MixChannel(SOggChannel& channel)
{
    OggDecodeError error;
    const int bytes = channel.Decode(kBlockBytes, outChannels, loop ? OggRewind::Frames : OggRewind::None, error);
    if (error.call != nullptr) {
        if (std::strcmp(error.call, "ov_pcm_seek") == 0)
            LogError("ov_pcm_seek returned %d -> %s\n", error.code, "Unknown return/error code.");
        else
            LogError("%s returned %d -> %s\n", error.call, error.code, GetLibVorbisErrorMsg(error.code));
    }
    // The gain glides over the block from the last value to the new one, since a sudden step would
    // click. A channel without a sound keeps its last gain.
    const float gainTo = channel.sound != nullptr ? channel.gain : channel.lastGain;
    MixData(reinterpret_cast<const int16_t*>(channel.halves[channel.nextHalf]), bytes, channel.lastGain, gainTo);
    channel.lastGain = gainTo;
    // Two bytes a sample: 16384 stereo bytes advance by 4096 frames. In a loop of 100000 frames,
    // 98304 + 4096 = 102400 wraps to 2400.
    int64_t position = channel.position + bytes / (2 * outChannels);
    if (loop && channel.syncLength > 0) position %= channel.syncLength;
    channel.position = position;
    channel.nextHalf ^= 1;
    return bytes;
}

// Adds the samples to the block; where a sound gives less than a block, the rest keeps what is
// there. Going from gain 0 to 1 over 8192 samples, sample 4096 gets 0.5, and the next block begins
// at 1.
void COggSyncThread::MixData(const int16_t* samples, int bytes, float gainFrom, float gainTo)
{
    if (samples == nullptr || bytes <= 0 || mixBlocks[currentBlock] == nullptr) return;
    const int n = bytes / 2;
    auto* mix = reinterpret_cast<int16_t*>(mixBlocks[currentBlock]);
    const float step = (gainTo - gainFrom) / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        float value = static_cast<float>(mix[i]) + static_cast<float>(samples[i]) * (gainFrom + step * static_cast<float>(i));
        // Sums saturate rather than wrap.
        if (value > static_cast<float>(kSampleLimit)) value = static_cast<float>(kSampleLimit);
        else if (value < -static_cast<float>(kSampleLimit)) value = -static_cast<float>(kSampleLimit);
        mix[i] = static_cast<int16_t>(value);
    }
}

// The position is kept, so a sound that has ended still counts in UpdateSyncPos.
void COggSyncThread::CloseChannel(SOggChannel& channel)
{
    channel.CloseDecoder();
    channel.state = kOggIdle;
    channel.buffersPlayed = 0;
    MutexLock lock(mutex);
    channel.active = false;
}

bool COggSyncThread::AnyChannelActive()
{
    MutexLock lock(mutex);
    for (int k = 0; k < mixCount; ++k)
        if (channels[k].active && channels[k].state != kOggIdle) return true;
    return false;
}

void COggSyncThread::Finish()
{
    Ogg_DropQueue(source);
    MutexLock lock(mutex);
    for (int k = 0; k < channelCount; ++k)
        if (channels[k].state != kOggIdle) CloseChannel(channels[k]);
}

// ---------------------------------------------------------------------------
// Entry points of the script functions

int Audio_CreateSyncGroup(bool loop)
{
    if (SyncAudioOff()) return -1;
    const int group = g_OggAudio.Create_SyncThread(loop);
    checkAL("Audio_CreateSyncGroup");
    return group;
}

void Audio_DestroySyncGroup(int group) { g_OggAudio.Delete_SyncThread(group); }
void Audio_StartSyncGroup(int group) { g_OggAudio.StartSyncGroup(group); }
void Audio_StopSyncGroup(int group) { g_OggAudio.StopSyncGroup(group); }
void Audio_PauseSyncGroup(int group) { g_OggAudio.PauseSyncGroup(group); }
void Audio_ResumeSyncGroup(int group) { g_OggAudio.ResumeSyncGroup(group); }
double Audio_SyncGroupGetTrackPos(int group) { return g_OggAudio.GetSyncGroupTrackPos(group); }

bool Audio_SyncGroupIsPlaying(int group) { return !SyncAudioOff() && g_OggAudio.IsSyncGroupPlaying(group); }

bool Audio_SyncGroupIsPaused(int group) { return !SyncAudioOff() && g_OggAudio.IsSyncGroupPaused(group); }

// Returns the sound's index in the group. Only streamed or compressed sounds are accepted, because
// the worker reads every sound through the Ogg decoder.
int Audio_PlayInSyncGroup(int group, int soundId)
{
    if (SyncAudioOff()) return -1;
    cAudio_Sound* sound = Audio_GetSound(soundId);
    if (sound == nullptr) {
        dbg_csol->Output("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!sound->streamed && !sound->compressed) {
        dbg_csol->Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!g_AudioGroups.IsGroupLoaded(sound->groupIndex)) {
        const char* name = Audio_GetName(soundId);
        dbg_csol->Output("%s: Audio Group %d is not loaded\n", name != nullptr ? name : "<undefined>", sound->groupIndex);
        return -1;
    }
    // COggAudio::Play_Sound turns away a streamed sound without a path, so the path is looked up
    // first.
    if (sound->streamed && sound->path == nullptr) Audio_ResolveSoundPath(sound);
    return g_OggAudio.Play_Sound(sound, nullptr, group);
}

void Audio_SyncGroupDebug(int group)
{
    // The display flags are replaced as a whole, so this and Audio_Debug switch each other's
    // display off.
    GraphicsPerf::ms_DisplayFlags = group == -1 ? 0 : 32;
    g_OggAudio.DebugSyncGroup(group);
}

void Audio_Debug(bool on) { GraphicsPerf::ms_DisplayFlags = on ? 16 : 0; }
