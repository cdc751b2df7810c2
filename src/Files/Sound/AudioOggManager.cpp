// The streaming manager: hands Ogg voices to the thread serving their source,
// releases the voices of streams that ended, frees destroyed streams and
// groups that gave up, and keeps the streams scripts open from files.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioOggSync.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

COggAudio g_OggAudio;
// A stream's place in this array is its id less STREAM_SOUND_BASE, so entries must not move while
// ids are in use. A freed entry becomes null and is taken by a later stream.
cOwningArrayDelete<cAudio_Sound*> mStreamSounds;

namespace {

// Room for this many more sync groups whenever the table is full.
constexpr uint64_t kSyncGroupGrowth = 8;
constexpr int kSyncGroupChannels = 32;
// The file names of streams, searched in the save area and the bundle.
constexpr int kStreamNameCapacity = 2048;

// The state starts as AL_INITIAL, so a query that writes nothing reads as neither playing nor
// paused, and pausing or resuming then leaves the source alone.
ALint ManagerSourceState(ALuint source)
{
    ALint state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

bool ValidSource(int s) { return s >= 0 && s < g_NumSources && g_pAudioSources != nullptr; }

}  // namespace

COggAudio::COggAudio() : threads(nullptr), threadCount(0), channelCount(0), debugSyncGroup(0) {}

COggAudio::~COggAudio() { Quit(); }

// Every source has a channel: thread t serves the sources t, t + threadCount,
// ... below the source count, so that a count that is no multiple of the
// thread count gives the first threads one channel more.
int COggAudio::ChannelsOfThread(int t) const
{
    // A thread past the last source gets no channel; otherwise the division rounds up. With 10
    // sources and 4 threads the results are 13 / 4 = 3, 12 / 4 = 3, 11 / 4 = 2 and 10 / 4 = 2,
    // which add up to 10.
    if (threadCount <= 0 || t >= channelCount) return 0;
    return (channelCount - t + threadCount - 1) / threadCount;
}

void COggAudio::Init(int threadsWanted, int channels)
{
    // Workers of an earlier start end before their threads' records go.
    if (threads != nullptr) Quit();
    // Negative counts become zero. Without threads the array stays null and GetThreadForChannel
    // answers null. The records are only allocated here; each one is created when a source it
    // serves is first used.
    threadCount = threadsWanted > 0 ? threadsWanted : 0;
    channelCount = channels > 0 ? channels : 0;
    threads = threadCount > 0 ? new COggThread[static_cast<size_t>(threadCount)] : nullptr;
}

// The records are deleted after every thread has quit. The null pointer and the empty group table
// then leave a second call, such as the destructor's, with nothing to do.
void COggAudio::Quit()
{
    if (threads != nullptr) {
        for (int t = 0; t < threadCount; ++t) threads[t].Quit();
        delete[] threads;
        threads = nullptr;
    }
    // Delete_SyncThread only nulls an entry and leaves the length alone, so the index stays right
    // until the table is emptied below.
    for (uint64_t i = 0; i < syncGroups.Length; ++i) Delete_SyncThread(static_cast<int>(i));
    syncGroups.setLength(0);
}

// Source s belongs to thread s % threadCount at slot s / threadCount: with 4 threads, source 9 is
// slot 2 of thread 1. When the thread cannot be created the slot already holds its number, so
// callers must test the pointer and not the slot.
COggThread* COggAudio::GetThreadForChannel(int s, int& slot)
{
    slot = -1;
    if (threads == nullptr || threadCount <= 0 || s < 0 || s >= channelCount) return nullptr;
    const int t = s % threadCount;
    slot = s / threadCount;
    COggThread& thread = threads[t];
    if (!thread.created && !thread.Create(t, threadCount, ChannelsOfThread(t))) return nullptr;
    return &thread;
}

// With a sync group the voice is not used and the result is the sound's index in the group.
// Without one, the voice must already have its mSource, which chooses thread and slot. The slot
// returned counts within its thread, so different sources can give the same number.
int COggAudio::Play_Sound(cAudio_Sound* sound, CNoise* voice, int syncGroup)
{
    if (sound == nullptr) return -1;
    // A streamed sound's path has to be resolved before it gets here; it is only checked, not
    // looked up.
    if (sound->streamed && sound->path == nullptr) {
        dbg_csol->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                         sound->fileName != nullptr ? sound->fileName : "");
        return -1;
    }
    if (syncGroup != -1) {
        COggSyncThread* group = GetSyncGroup(syncGroup);
        if (group == nullptr) return 0;
        int index = -1;
        return group->Play_Sound(index, sound);
    }
    if (voice == nullptr) return -1;
    int slot = -1;
    COggThread* thread = GetThreadForChannel(voice->mSource, slot);
    if (thread == nullptr) return -1;
    thread->Play_Sound(slot, sound, voice);
    return slot;
}

// Takes a source index, not the slot that Play_Sound returns. The lookup creates the serving
// thread if it does not exist yet, as it does for a seek.
void COggAudio::Stop_Sound(int s)
{
    int slot = -1;
    if (COggThread* thread = GetThreadForChannel(s, slot)) thread->Stop_Sound(slot);
}

void COggAudio::Seek_Sound(int s, float seconds)
{
    int slot = -1;
    if (COggThread* thread = GetThreadForChannel(s, slot)) thread->Seek_Sound(slot, seconds);
}

// A stream that has not started yet is neither paused nor resumed.
void COggAudio::Pause_Sound(int s)
{
    if (!ValidSource(s)) return;
    const ALuint source = g_pAudioSources[s];
    // Pausing acts on the mixer source directly; no command goes to the worker.
    if (ManagerSourceState(source) == AL_PLAYING) alSourcePause(source);
}

void COggAudio::Resume_Sound(int s, CNoise* voice)
{
    if (!ValidSource(s) || voice == nullptr) return;
    const ALuint source = g_pAudioSources[s];
    if (ManagerSourceState(source) != AL_PAUSED) return;
    // The listener mask is worked out again from the voice at each resume and set before the play
    // call.
    alcSetListenerMask(AudioPropsCalc::CalcListenerMask(voice));
    alSourcePlay(source);
}

// Blocks the caller until each running worker has acknowledged the request, so no worker is in the
// middle of a pass when this returns.
void COggAudio::Suspend()
{
    // The request has to be raised before the waiting starts, since workers acknowledge only once
    // they see it.
    COggThread::ms_bSuspendRequest.store(true);
    for (int t = 0; threads != nullptr && t < threadCount; ++t) {
        COggThread& thread = threads[t];
        // A thread without a worker has its passes run by the main thread, so there is no
        // acknowledgement to wait for.
        if (!thread.created || !thread.HasWorker()) continue;
        // A worker that has ended acknowledges nothing.
        while (!thread.suspended.load() && thread.thread.m_bRunning.load()) CThread::Sleep(1);
        dbg_csol->Output("Ogg thread %d suspended\n", thread.threadIndex);
    }
    for (uint64_t i = 0; i < syncGroups.Length; ++i) {
        COggSyncThread* group = syncGroups[i];
        if (group == nullptr || !group->created) continue;
        while (!group->suspended.load() && group->thread.m_bRunning.load()) CThread::Sleep(1);
    }
}

void COggAudio::Unsuspend()
{
    // The request is withdrawn before the acknowledgements are cleared. In the other order a
    // worker could still see the request and set its flag again, and the next suspension would
    // take that for a fresh answer.
    COggThread::ms_bSuspendRequest.store(false);
    // A later suspension waits for a fresh acknowledgement.
    for (int t = 0; threads != nullptr && t < threadCount; ++t) threads[t].suspended.store(false);
    for (uint64_t i = 0; i < syncGroups.Length; ++i)
        if (syncGroups[i] != nullptr) syncGroups[i]->suspended.store(false);
}

// Unlike GetThreadForChannel this creates nothing: a source whose thread has not been used yet
// gives null.
SOggChannel* COggAudio::GetOggChannel(int s, int syncGroup)
{
    if (syncGroup != -1) {
        COggSyncThread* group = GetSyncGroup(syncGroup);
        if (group == nullptr || group->channels == nullptr) return nullptr;
        for (int k = 0; k < group->channelCount; ++k)
            if (group->channels[k].channelId == s) return &group->channels[k];
        return nullptr;
    }
    if (threads == nullptr || threadCount <= 0 || s < 0) return nullptr;
    COggThread& thread = threads[s % threadCount];
    const int slot = s / threadCount;
    if (!thread.created || slot >= thread.channelCount) return nullptr;
    return &thread.channels[slot];
}

// Whether a streaming channel or a sync group may still read the sound.
bool COggAudio::StreamInUse(const cAudio_Sound* sound)
{
    for (int t = 0; threads != nullptr && t < threadCount; ++t) {
        COggThread& thread = threads[t];
        if (!thread.created) continue;
        MutexLock lock(thread.mutex);
        for (int k = 0; k < thread.channelCount; ++k) {
            const SOggChannel& channel = thread.channels[k];
            // The pending sound counts as well, because a play request may not have been taken up
            // by the worker yet.
            if (channel.active && (channel.sound == sound || channel.pendingSound == sound)) return true;
        }
    }
    // A group plays its sounds again at every start, for as long as it exists.
    for (uint64_t i = 0; i < syncGroups.Length; ++i) {
        COggSyncThread* group = syncGroups[i];
        if (group == nullptr || group->channels == nullptr) continue;
        MutexLock lock(group->mutex);
        // Groups are searched by what was added to them, whether or not the channel is active, so
        // a stopped group still holds its sounds.
        for (int k = 0; k < group->soundCount; ++k)
            if (group->channels[k].pendingSound == sound) return true;
    }
    return false;
}

bool COggAudio::SyncGroupsHoldGroup(int audioGroup)
{
    for (uint64_t i = 0; i < syncGroups.Length; ++i) {
        COggSyncThread* group = syncGroups[i];
        if (group == nullptr || group->channels == nullptr) continue;
        MutexLock lock(group->mutex);
        for (int k = 0; k < group->soundCount; ++k) {
            const cAudio_Sound* sound = group->channels[k].pendingSound;
            if (sound != nullptr && sound->groupIndex == audioGroup) return true;
        }
    }
    return false;
}

// The threads tick first, so a channel that ended in a pass run here releases its voice in the
// same call. Destroyed streams and failed groups are cleared after that.
void COggAudio::Tick(cArray<CNoise*>& voices)
{
    for (int t = 0; threads != nullptr && t < threadCount; ++t) {
        COggThread& thread = threads[t];
        if (!thread.created) continue;
        thread.Tick();
        for (int k = 0; k < thread.channelCount; ++k) {
            SOggChannel& channel = thread.channels[k];
            const int s = channel.channelId;
            // Channel ids rise by the thread count within a thread, so once one lies past the
            // voices the rest do too.
            if (s < 0 || static_cast<uint64_t>(s) >= voices.Length) break;
            CNoise* voice = voices[static_cast<uint64_t>(s)];
            // Voices are indexed by source, so entry s must carry mSource s; otherwise the
            // channel's state would be applied to the wrong voice.
            if (voice->mSource != s) {
                ZTAssertFailed("pNoise->mSource == sourceIndex", __FILE__, __LINE__);
                continue;
            }
            // An idle channel says nothing about a voice that is not playing through Ogg, so such
            // voices are skipped.
            if (!voice->mActive || !voice->mbOggSound) continue;
            thread.Lock();
            // The flag is copied under the mutex and the voice is released outside it, which keeps
            // the worker from waiting on that call.
            const bool active = channel.active;
            thread.Unlock();
            if (!active) Audio_SetNoiseInactive(voice);
        }
    }

    for (uint64_t i = mStreamSounds.Length; i-- > 0;) {
        cAudio_Sound* stream = mStreamSounds[i];
        // While a channel or group still refers to the stream, the record stays and is tried again
        // at the next tick.
        if (stream != nullptr && stream->destroyPending && !StreamInUse(stream)) mStreamSounds.ClearElement(i);
    }

    for (uint64_t i = 0; i < syncGroups.Length; ++i) {
        COggSyncThread* group = syncGroups[i];
        // A true result means the group's start failed. Deleting it waits for its worker to end.
        if (group != nullptr && group->Tick()) Delete_SyncThread(static_cast<int>(i));
    }
}

// ---------------------------------------------------------------------------
// Sync groups

COggSyncThread* COggAudio::GetSyncGroup(int i) const
{
    if (i < 0 || static_cast<uint64_t>(i) >= syncGroups.Length) return nullptr;
    return syncGroups[static_cast<uint64_t>(i)];
}

// The id is the first free index, so the id of a deleted group is given out again.
int COggAudio::Create_SyncThread(bool loop)
{
    uint64_t index = 0;
    while (index < syncGroups.Length && syncGroups[index] != nullptr) ++index;
    // The index is the old length, which is the first of the new entries: a full table of 8 grows
    // to 16 and the group takes index 8.
    if (index == syncGroups.Length) syncGroups.setLength(syncGroups.Length + kSyncGroupGrowth);
    auto* group = new COggSyncThread();
    group->isSyncGroup = true;
    group->loop = loop;
    syncGroups[index] = group;
    // A group mixes onto a source of its own: the size of the pool does not
    // shrink it below the 32 sounds it holds with the pool of start-up.
    group->Create(static_cast<int>(index), threadCount > 0 ? threadCount : 1, kSyncGroupChannels, true);
    return static_cast<int>(index);
}

void COggAudio::Delete_SyncThread(int i)
{
    COggSyncThread* group = GetSyncGroup(i);
    if (group == nullptr) return;
    // Quit waits for the worker, which still uses the group, so it must come before the delete.
    // The entry is nulled rather than removed, so the ids of the other groups stay valid.
    group->Quit();
    delete group;
    syncGroups[static_cast<uint64_t>(i)] = nullptr;
}

void COggAudio::UpdateSyncGroupGains()
{
    for (uint64_t i = 0; i < syncGroups.Length; ++i)
        if (COggSyncThread* group = syncGroups[i]) group->UpdateGains();
}

void COggAudio::StartSyncGroup(int i)
{
    if (COggSyncThread* group = GetSyncGroup(i)) group->StartSyncGroup();
}

void COggAudio::StopSyncGroup(int i)
{
    if (COggSyncThread* group = GetSyncGroup(i)) group->StopSyncGroup();
}

void COggAudio::PauseSyncGroup(int i)
{
    if (COggSyncThread* group = GetSyncGroup(i)) group->PauseSyncGroup();
}

void COggAudio::ResumeSyncGroup(int i)
{
    if (COggSyncThread* group = GetSyncGroup(i)) group->ResumeSyncGroup();
}

bool COggAudio::IsSyncGroupPlaying(int i)
{
    COggSyncThread* group = GetSyncGroup(i);
    // GetState answers 0 for stopped, 1 for playing and 2 for paused. A start not yet carried out
    // already counts as playing.
    return group != nullptr && group->GetState() == 1;
}

bool COggAudio::IsSyncGroupPaused(int i)
{
    COggSyncThread* group = GetSyncGroup(i);
    return group != nullptr && group->GetState() == 2;
}

// The answer is in seconds, or -1 when there is no such group. The rate is that of the group's
// first sound, read from its stream when not yet known, with 44100 as the fallback.
double COggAudio::GetSyncGroupTrackPos(int i)
{
    COggSyncThread* group = GetSyncGroup(i);
    if (group == nullptr) return -1.0;
    ALint offset = 0;
    if (group->mixMemory != nullptr) alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
    cAudio_Sound* first = nullptr;
    if (group->channels != nullptr && group->channelCount > 0) {
        // Play_Sound writes pendingSound under this mutex, so it is read under it too. The stream
        // information is read after the unlock, so the worker does not wait for the file.
        group->Lock();
        first = group->channels[0].pendingSound;
        group->Unlock();
    }
    int rate = 44100;
    if (first != nullptr) {
        if (first->sampleRate <= 0) {
            if (first->streamed && first->path == nullptr) Audio_ResolveSoundPath(first);
            GetStreamInfo(first);
        }
        // A sound whose stream cannot be read has no rate of its own.
        if (first->sampleRate > 0) rate = first->sampleRate;
    }
    // Both terms count frames: a sync position of 88200 with an offset of 4410 at 44100 gives
    // 92610 / 44100 = 2.1 seconds.
    return static_cast<double>(group->syncPosition.load() + offset) / static_cast<double>(rate);
}

// ---------------------------------------------------------------------------
// Streams

int Audio_CreateStream(const char* fileName)
{
    if (fileName == nullptr) fileName = "";
    char full[kStreamNameCapacity] = "";
    if (LoadSave::SaveFileExists(fileName)) LoadSave::_GetSaveFileName(full, sizeof full, fileName);
    else if (LoadSave::BundleFileExists(fileName)) LoadSave::_GetBundleFileName(full, sizeof full, fileName);
    // The buffer is still empty when neither the save area nor the bundle has the file.
    if (full[0] == '\0') {
        dbg_csol->Output("audio_create_stream : could not file file '%s'\n", fileName);
        return -1;
    }
    uint64_t index = 0;
    while (index < mStreamSounds.Length && mStreamSounds[index] != nullptr) ++index;
    // Stream ids end where voice handles begin.
    if (index >= static_cast<uint64_t>(BASE_SOUND_INDEX - STREAM_SOUND_BASE)) {
        dbg_csol->Output("audio_create_stream : too many streams for '%s'\n", fileName);
        return -1;
    }
    if (index == mStreamSounds.Length) mStreamSounds.setLength(index + 1);
    auto* stream = new cAudio_Sound();
    stream->alBuffer = 0;
    stream->channels = 1;
    stream->duration = 0.0f;
    // Either of these two flags lets the stream into a sync group. Being streamed, it also needs a
    // path, which is set here directly, so no later lookup is required.
    stream->streamed = true;
    stream->compressed = true;
    stream->fileName = ZTStrDup(full);
    stream->path = ZTStrDup(full);
    mStreamSounds[index] = stream;
    // The first entry has id 300000, so index 2 gives 300002.
    return STREAM_SOUND_BASE + static_cast<int>(index);
}

// Only stops the voices and marks the record; COggAudio::Tick frees it later, because a worker may
// still be reading the stream. Until then the id stays taken, and a second call also answers 1.
int Audio_DestroyStream(int id)
{
    if (id < STREAM_SOUND_BASE || id >= BASE_SOUND_INDEX) {
        dbg_csol->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    const auto index = static_cast<uint64_t>(id - STREAM_SOUND_BASE);
    if (index >= mStreamSounds.Length || mStreamSounds[index] == nullptr) return -1;
    for (uint64_t i = 0; i < playingsounds.Length; ++i)
        if (playingsounds[i]->mSoundID == id) Audio_StopSoundNoise(playingsounds[i], true);
    mStreamSounds[index]->destroyPending = true;
    return 1;
}
