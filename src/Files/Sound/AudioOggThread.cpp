// The streaming worker: once a pass it takes over the commands the main thread
// left its channels, opens, starts, seeks and stops their streams, and refills
// every buffer the mixer has finished with the next 16 KB of its stream.
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "Platform/Mutex.h"

// The flag is shared by every COggThread and is raised once a worker thread could not be started.
// Each object still decides by its own workerRunning whether Tick() has to run its passes, so one
// failed start does not take over the passes of workers that do run.
bool COggThread::ms_bMainThreadPolling = false;
std::atomic<bool> COggThread::ms_bSuspendRequest{false};

namespace {

// A pass every 16 ms at most.
constexpr int64_t kPassMilliseconds = 16;

// The pass length is subtracted from the sleep, so passes start about 16 ms apart instead of 16 ms
// after each other's end. The clock counts microseconds: a pass of 5000 leaves 11 ms to sleep, and
// one of 16 ms or more is followed by the next at once. The loop ends when Pass() reports a quit.
int64_t OggThreadRoutine(CThread* thread)
{
    auto* self = static_cast<COggThread*>(thread->m_pArgument);
    for (;;) {
        const int64_t t0 = g_pOggClock();
        if (self->Pass()) break;
        const int64_t elapsed = (g_pOggClock() - t0) / 1000;
        if (elapsed < kPassMilliseconds) CThread::Sleep(kPassMilliseconds - elapsed);
    }
    return 0;
}

ALint SourceInt(ALuint source, ALenum parameter)
{
    // The preset 0 is what callers get when the query writes nothing, so their buffer loops then
    // simply do not run.
    ALint value = 0;
    alGetSourcei(source, parameter, &value);
    return value;
}

}  // namespace

void Ogg_DropQueue(ALuint source)
{
    // Stopping comes first because OpenAL only lets processed buffers be unqueued, and a stop
    // marks the whole queue as processed. Afterwards the buffers are free to be filled again.
    alSourceStop(source);
    for (ALint queued = SourceInt(source, AL_BUFFERS_QUEUED); queued > 0; --queued) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
    }
}

// The mixer gives a source the context's mask when it plays; the source's own
// is set within the same lock, so that no block is mixed in between and the
// main thread's mask is left alone.
void Ogg_PlaySource(ALuint source, uint32_t listenerMask)
{
    ALContextLock lock;
    alSourcePlay(source);
    alSourceSetListenerMask(source, listenerMask);
}


// ---------------------------------------------------------------------------
// Life

COggThread::COggThread()
    : lastPollTime(0), quitRequest(false), created(false), channels(nullptr), channelCount(0), threadIndex(0),
      commands(nullptr), workerRunning(false)
{
}

COggThread::~COggThread() { Quit(); }

bool COggThread::Create(int index, int stride, int count)
{
    // The last source used must exist: with index 1, stride 2 and count 4 it is 1 + 2 * 3 = 7, so
    // at least 8 sources are needed. The sum is done in 64 bits so that large arguments cannot
    // wrap around and pass the test.
    if (count <= 0 || stride <= 0 || g_pAudioSources == nullptr ||
        int64_t{index} + int64_t{stride} * (count - 1) >= g_NumSources)
        return false;
    threadIndex = index;
    channelCount = count;
    channels = new SOggChannel[static_cast<size_t>(count)];
    for (int k = 0; k < count; ++k) {
        const int source = index + k * stride;
        channels[k].Init(g_pAudioSources[source]);
        channels[k].channelId = source;
    }
    commands = new uint8_t[static_cast<size_t>(count)]();
    MakeMutexes();
    quitRequest = false;
    // Set before the worker starts: its passes run only while the thread is created.
    created = true;
    // The result is not passed on: without a worker the object still works, because Tick() then
    // runs the passes on the main thread.
    StartThread();
    return true;
}

bool COggThread::StartThread()
{
    workerRunning = g_pOggThreadStart(thread, OggThreadRoutine, this, "OggThread", 2);
    if (!workerRunning) {
        dbg_csol->Output("Error %d creating ogg thread, swapping to main thread polling\n", thread.m_CreateResult);
        ms_bMainThreadPolling = true;
    }
    return workerRunning;
}

void COggThread::Quit()
{
    // This makes a second call harmless, such as the destructor's after an explicit Quit().
    if (!created) return;
    Lock();
    quitRequest = true;
    Unlock();
    // The quit pass stops every source; a thread the main thread serves gets it here.
    if (workerRunning) WaitForThreadExit();
    else Pass();
    workerRunning = false;
    CleanUp();
}

void COggThread::CleanUp()
{
    // Call this only once no pass can be running. With channelCount at 0 every later slot number
    // is refused, and with created false Tick(), Pass() and Quit() return at once.
    delete[] channels;
    channels = nullptr;
    channelCount = 0;
    delete[] commands;
    commands = nullptr;
    DeleteMutexes();
    created = false;
}

// ---------------------------------------------------------------------------
// Requests of the main thread

void COggThread::Play_Sound(int slot, cAudio_Sound* sound, CNoise* voice)
{
    if (slot < 0 || slot >= channelCount) {
        ZTAssertFailed("iOggChannel < m_numChannels", __FILE__, __LINE__);
        return;
    }
    SOggChannel& channel = channels[slot];
    // The whole request is written under one lock, so a pass takes over either all of it or none.
    // Nothing is opened here; the next pass does that.
    MutexLock lock(mutex);
    uint8_t command = kOggPlay;
    channel.listenerMask = AudioPropsCalc::CalcListenerMask(voice);
    channel.pendingSeconds = AudioPropsCalc::CalcOffset(voice);
    if (channel.pendingSeconds > 0.0f) command |= kOggSeek;
    if (voice->mbLoop) command |= kOggLoop;
    // Assigning replaces a command still waiting, even a stop. The old sound does not survive
    // this, since Pass() closes a busy channel before it opens the new one.
    channel.pendingCommand = command;
    channel.pendingSound = sound;
    channel.pendingVoice = voice;
    // Set here and not by the worker, so that the frame update does not find the channel inactive
    // and release the voice before the stream was opened.
    channel.active = true;
    channel.buffersPlayed = 0;
    alBufferDebugName(channel.alBuffers[0], sound->fileName);
    alBufferDebugName(channel.alBuffers[1], sound->fileName);
}

void COggThread::Stop_Sound(int slot)
{
    if (slot < 0 || slot >= channelCount) {
        ZTAssertFailed("iOggChannel < m_numChannels", __FILE__, __LINE__);
        return;
    }
    MutexLock lock(mutex);
    // Assigning, not adding, cancels a play the worker has not yet taken over. Pass() handles a
    // stop on an idle channel too, so active is cleared even if the sound was never opened.
    channels[slot].pendingCommand = kOggStop;
}

void COggThread::Seek_Sound(int slot, float seconds)
{
    if (slot < 0 || slot >= channelCount) {
        ZTAssertFailed("iOggChannel < m_numChannels", __FILE__, __LINE__);
        return;
    }
    MutexLock lock(mutex);
    // The bit is added so that a waiting play survives: a play followed by a seek to 2.5 s within
    // one pass opens the stream directly at 2500 ms.
    channels[slot].pendingCommand |= kOggSeek;
    channels[slot].pendingSeconds = seconds;
}

// ---------------------------------------------------------------------------
// COggWorker

void COggWorker::Lock()
{
    // Without a mutex, before MakeMutexes() or after DeleteMutexes(), the call does nothing.
    if (mutex != nullptr) mutex->Lock();
}

void COggWorker::Unlock()
{
    if (mutex != nullptr) mutex->Unlock();
}

void COggWorker::WaitForThreadExit() { thread.WaitForExit(); }

void COggWorker::LogError(const char* format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    MutexLock lock(mutex);
    // Messages are appended, so several errors between two prints all appear in order. Once
    // errorText is full the rest is cut off, and a single message is limited to 255 characters.
    const size_t used = std::strlen(errorText);
    if (used + 1 < sizeof errorText) std::snprintf(errorText + used, sizeof errorText - used, "%s", line);
    errorPending = true;
}

void COggWorker::ShowError()
{
    MutexLock lock(mutex);
    if (!errorPending) return;
    dbg_csol->Output("%s", errorText);
    errorText[0] = '\0';
    errorPending = false;
}

void COggWorker::PrintError(int threadIndex)
{
    MutexLock lock(mutex);
    if (!errorPending) return;
    dbg_csol->Output("Error (thread index %d): %s", threadIndex, errorText);
    errorText[0] = '\0';
    errorPending = false;
}

void COggWorker::MakeMutexes()
{
    mutex = new Mutex("OggMutex");
    thread.m_pTermMutex = new Mutex("TermMutex");
    // LogError() measures the text already there, so it must be a valid empty string before the
    // first error.
    errorText[0] = '\0';
    errorPending = false;
}

void COggWorker::DeleteMutexes()
{
    delete mutex;
    mutex = nullptr;
    delete thread.m_pTermMutex;
    thread.m_pTermMutex = nullptr;
}

void COggThread::Tick()
{
    if (!created) return;
    // The lock is held through PrintError() and a polled Pass(), which both lock again, so the
    // mutex has to be one that its owner can take repeatedly.
    MutexLock lock(mutex);
    PrintError(threadIndex);
    if (workerRunning) return;
    const int64_t now = g_pOggClock();
    // Polled passes keep the worker's spacing however often Tick() is called. The division
    // truncates: 15999 microseconds count as 15 ms and are still too early.
    if ((now - lastPollTime) / 1000 < kPassMilliseconds) return;
    lastPollTime = now;
    Pass();
}

// ---------------------------------------------------------------------------
// The pass

bool COggThread::Pass()
{
    if (!created) return true;
    Lock();
    const bool quit = quitRequest;
    Unlock();
    // The quit request comes first: a suspended worker must still be able to end.
    if (!quit) {
        const bool suspend = ms_bSuspendRequest.load();
        // Stored before any channel is touched, so a true value means this pass leaves all streams
        // alone. Commands posted meanwhile stay pending and are taken over by the first pass after
        // the suspension.
        suspended.store(suspend);
        if (suspend) return false;
    }

    if (quit) {
        MutexLock lock(mutex);
        for (int k = 0; k < channelCount; ++k) {
            if (channels[k].state == kOggIdle) continue;
            CloseChannel(channels[k]);
            channels[k].active = false;
        }
        return true;
    }

    Lock();
    // Copying everything in one short lock lets the worker open and decode below without holding
    // up the main thread. Clearing pendingCommand makes each command run once; one posted from
    // here on waits for the next pass.
    for (int k = 0; k < channelCount; ++k) {
        SOggChannel& channel = channels[k];
        commands[k] = channel.pendingCommand;
        channel.sound = channel.pendingSound;
        channel.voice = channel.pendingVoice;
        channel.pendingMs = static_cast<int32_t>(channel.pendingSeconds * 1000.0f);
        channel.pendingCommand = 0;
    }
    Unlock();

    for (int k = 0; k < channelCount; ++k) {
        SOggChannel& channel = channels[k];
        const uint8_t command = commands[k];
        const int32_t state = channel.state;
        if (state == kOggOpening) continue;
        if (state == kOggOpened) {
            StartChannel(channel);
            Refill(channel);
            continue;
        }
        if (command == 0 && state == kOggIdle) continue;
        // A stop wins over whatever was added to it since.
        const bool stop = (command & kOggStop) != 0;
        // A play on a busy channel first drops the old queue and decoder. The channel stays
        // active, because it now belongs to the new sound.
        if (stop || ((command & kOggPlay) != 0 && state != kOggIdle)) CloseChannel(channel);
        if (stop) {
            SetInactive(channel);
            continue;
        }
        // A play that carries a seek bit gets its offset through OpenChannel(), so it is not
        // sought a second time. A seek alone on an idle channel is ignored, as there is no decoder
        // to move.
        if ((command & kOggPlay) != 0) OpenChannel(channel, command);
        else if ((command & kOggSeek) != 0 && state != kOggIdle) SeekChannel(channel);
        // Opening or seeking can end with the channel closed again, hence the fresh look at the
        // state.
        if (channel.state != kOggIdle) Refill(channel);
    }
    return false;
}

void COggThread::OpenChannel(SOggChannel& channel, uint8_t command)
{
    channel.startOffsetMs = (command & kOggSeek) != 0 ? channel.pendingMs : 0;
    channel.state = kOggOpening;
    channel.loop = (command & kOggLoop) != 0;
    cAudio_Sound* sound = channel.sound;
    bool opened = false;
    if (sound != nullptr && !sound->streamed) {
        ZT_ASSERT(sound->compressed);
        // A sound that is neither streamed nor compressed is treated as a failed open, without
        // calling the decoder.
        const int result = sound->compressed ? COggAudio::OpenStream(channel, sound) : -131;
        if (result != 0) LogError("ov_open_callbacks returned %d -> %s\n", result, GetLibVorbisErrorMsg(result));
        opened = result == 0;
    } else if (sound != nullptr) {
        bool missing = false;
        const int result = COggAudio::OpenStream(channel, sound, &missing);
        if (missing) LogError("Could not open Ogg file %s\n", sound->path != nullptr ? sound->path : "");
        else if (result != 0) LogError("ov_open returned %d -> %s\n", result, GetLibVorbisErrorMsg(result));
        opened = result == 0;
    }
    // Only mono and stereo streams play: a stream of more channels would be
    // heard as stereo with its frames cut apart.
    if (opened && (channel.info == nullptr || channel.info->channels < 1 || channel.info->channels > 2 ||
                   channel.info->rate <= 0 || channel.info->rate > INT32_MAX)) {
        LogError("Ogg stream %s has %d channels: only mono and stereo streams play\n",
                 sound->fileName != nullptr ? sound->fileName : "", channel.info != nullptr ? channel.info->channels : 0);
        // The failure path below sets the state to idle without CloseChannel(), so the decoder
        // just opened has to be closed here.
        channel.CloseDecoder();
        opened = false;
    }
    if (!opened) {
        // The voice is released like that of a stream that ended.
        channel.state = kOggIdle;
        SetInactive(channel);
        return;
    }
    channel.state = kOggOpened;
    StartChannel(channel);
}

void COggThread::StartChannel(SOggChannel& channel)
{
    // The state must be set before the first buffers are decoded, since DecodeBuffer() reads it to
    // decide whether the stream rewinds at its end.
    channel.state = channel.loop ? kOggLooping : kOggPlayingOnce;
    channel.info = ov_info(&channel.decoder, -1);
    channel.buffersPlayed = 0;
    const auto source = static_cast<ALuint>(channel.sourceId);
    alSourcei(source, AL_BUFFER, 0);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) LogError("AL Error %x detaching buffer", e);
    // Looping is done by the decoder's rewind. A looping source would not report its buffers as
    // processed, and Refill() would get none back to fill.
    alSourcei(source, AL_LOOPING, 0);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) LogError("AL Error %x set looping to false", e);

    // An offset at or past the end plays nothing. (The decoder's raw seek to
    // the end of the data goes back to its start, so no seek stands for it.)
    bool pastTheEnd = false;
    if (channel.startOffsetMs > 0) {
        const ogg_int64_t total = ov_time_total(&channel.decoder, -1);
        // Both values are milliseconds: in a stream of 10000, an offset of 9999 is sought and one
        // of 10000 plays nothing, even for a looping sound. A negative total, the decoder's error
        // result, also counts as past the end.
        pastTheEnd = !(channel.startOffsetMs < total);
        if (total < channel.startOffsetMs) channel.startOffsetMs = static_cast<int32_t>(total < 0 ? 0 : total);
        if (!pastTheEnd) ov_time_seek(&channel.decoder, channel.startOffsetMs);
    }

    if (pastTheEnd) {
        CloseChannel(channel);
        SetInactive(channel);
        return;
    }
    if (QueueFirstBuffers(channel)) Ogg_PlaySource(source, ListenerMask(channel));
}

bool COggThread::QueueFirstBuffers(SOggChannel& channel)
{
    channel.nextHalf = 0;
    // No data at all means there is nothing to play, so the channel is closed and released, and
    // false tells the caller not to start the source.
    if (DecodeBuffer(channel, channel.alBuffers[0]) == 0) {
        CloseChannel(channel);
        SetInactive(channel);
        return false;
    }
    // A stream that fits into one block queues a single buffer. With 20 KB of samples the first
    // buffer holds 16 KB, the second 4 KB, and both are queued.
    const int queued = DecodeBuffer(channel, channel.alBuffers[1]) > 0 ? 2 : 1;
    alSourceQueueBuffers(static_cast<ALuint>(channel.sourceId), queued, channel.alBuffers);
    return true;
}

uint32_t COggThread::ListenerMask(const SOggChannel& channel)
{
    // Play_Sound() writes the mask on the main thread, so it is read under the lock.
    MutexLock lock(mutex);
    return channel.listenerMask;
}

void COggThread::SeekChannel(SOggChannel& channel)
{
    const auto source = static_cast<ALuint>(channel.sourceId);
    // The state is read before the queue is dropped, because dropping stops the source and would
    // hide the pause.
    const bool wasPaused = SourceInt(source, AL_SOURCE_STATE) == AL_PAUSED;
    Ogg_DropQueue(source);
    channel.buffersPlayed = 0;
    ov_time_seek(&channel.decoder, channel.pendingMs);
    if (!QueueFirstBuffers(channel)) return;
    const uint32_t mask = ListenerMask(channel);
    // A paused stream stays paused: no block is mixed between the play and the pause.
    ALContextLock context;
    Ogg_PlaySource(source, mask);
    alSourcef(source, AL_SAMPLE_OFFSET, 0.0f);
    if (wasPaused) alSourcePause(source);
}

void COggThread::Refill(SOggChannel& channel)
{
    const auto source = static_cast<ALuint>(channel.sourceId);
    // Buffers come back in the order they were queued, and each is refilled and put at the end
    // again, which keeps the stream in sequence.
    for (ALint processed = SourceInt(source, AL_BUFFERS_PROCESSED); processed > 0; --processed) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        ++channel.buffersPlayed;
        // At the end of the data the buffer stays out of the queue, while one still queued plays
        // on. The channel is closed only when the source has stopped as well, so the last block is
        // heard in full.
        if (DecodeBuffer(channel, buffer) == 0) channel.state = kOggExhausted;
        else alSourceQueueBuffers(source, 1, &buffer);
    }
    if (SourceInt(source, AL_SOURCE_STATE) != AL_STOPPED) return;
    if (channel.state == kOggExhausted) {
        // The voice itself is released by the frame update, on the main thread
        // that owns it, once it finds the channel inactive.
        CloseChannel(channel);
        SetInactive(channel);
        return;
    }
    // The source ran dry before the decoder caught up.
    Ogg_PlaySource(source, ListenerMask(channel));
}

int COggThread::DecodeBuffer(SOggChannel& channel, ALuint buffer)
{
    const int channels = channel.info != nullptr ? channel.info->channels : 1;
    OggDecodeError error;
    // Only a looping channel rewinds; the others get a shorter last block and then 0 bytes, which
    // callers take as the end of the stream.
    const int bytes = channel.Decode(kOggHalfBufferSize, channels,
                                     channel.state == kOggLooping ? OggRewind::Raw : OggRewind::None, error);
    if (error.call != nullptr) LogError("%s returned %d -> %s\n", error.call, error.code, GetLibVorbisErrorMsg(error.code));
    const uint8_t* half = channel.halves[channel.nextHalf];
    // The two halves alternate on every call, even one that decoded nothing. QueueFirstBuffers()
    // resets the turn to the first half.
    channel.nextHalf ^= 1;
    if (bytes > 0)
        alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, half, bytes,
                     static_cast<ALsizei>(channel.info->rate));
    return bytes;
}

void COggThread::CloseChannel(SOggChannel& channel)
{
    // This leaves active alone: callers that end the sound clear it themselves, while a play
    // replacing an old sound needs it to stay set.
    Ogg_DropQueue(static_cast<ALuint>(channel.sourceId));
    channel.CloseDecoder();
    channel.state = kOggIdle;
    channel.buffersPlayed = 0;
}

void COggThread::SetInactive(SOggChannel& channel)
{
    // The main thread sets and reads this flag, so the worker changes it under the lock. Once it
    // is false the frame update may release the voice.
    MutexLock lock(mutex);
    channel.active = false;
}
