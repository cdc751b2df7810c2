// Ogg Vorbis through the integer decoder: whole sounds decoded when they are
// prepared, stream information, the read callbacks over sounds kept in
// memory, and streaming: four workers, each feeding the mixer sources of its
// channels two alternating 16 KB halves at a time, and the manager that hands
// voices, streams and sync groups to them.
#pragma once

#include <atomic>
#include <cstdint>

#include <tremor/ivorbisfile.h>

#include "Files/Platform/cArray.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "Platform/Thread.h"

class CNoise;
class COggSyncThread;
class Mutex;
class cAudio_Sound;

// Two 16 KB halves a channel.
constexpr int kOggHalfBufferSize = 16384;

// Command bits a channel's pending command carries from the main thread to its worker.
constexpr uint8_t kOggPlay = 0x01;
constexpr uint8_t kOggLoop = 0x02;
// A stop replaces every other bit.
constexpr uint8_t kOggStop = 0x08;
constexpr uint8_t kOggSeek = 0x10;

// Channel states.
enum : int32_t {
    kOggIdle = 0,
    kOggOpening = 1,
    kOggOpened = 2,
    kOggPlayingOnce = 3,
    kOggLooping = 4,
    // The decoder has nothing more; waiting for the source to finish.
    kOggExhausted = 5,
};

// How a decode goes on at the end of the stream: it ends there, rewinds to the
// start of the data, or seeks to the current frame modulo `syncLength`.
enum class OggRewind { None, Raw, Frames };

// The decoder call that failed during a decode, and its code.
struct OggDecodeError {
    const char* call = nullptr;
    int code = 0;
};

// One decoder bound to one mixer source. The worker owns the decoder, the
// halves, the state and the source's queue; the main thread writes only the
// pending fields, `active` and `listenerMask`, under the worker's mutex.
struct SOggChannel {
    SOggChannel();
    ~SOggChannel();

    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    // Takes the source and makes the two buffers and the decode memory.
    void Init(ALuint source);
    // Closes the decoder when one is open.
    void CloseDecoder();
    // Decodes into the half `nextHalf` as interleaved 16-bit samples of
    // `outChannels` channels (a mono stream widened to stereo when asked), up
    // to `capacity` bytes. At the end of the stream `rewind` decides whether
    // it goes on from the start. The bytes decoded; 0 on a decoder error,
    // which `error` then names. `nextHalf` is left to the caller.
    int Decode(int capacity, int outChannels, OggRewind rewind, OggDecodeError& error);

    OggVorbis_File decoder;
    bool decoderOpen;
    vorbis_info* info;
    uint8_t* decodeMemory;
    uint8_t* halves[2];
    int32_t nextHalf;
    ALuint alBuffers[2];
    ALint sourceId;
    int32_t channelId;
    cAudio_Sound* sound;
    CNoise* voice;
    uint32_t readPosition;
    int32_t state;
    bool loop;
    int32_t startOffsetMs;
    bool buffersAllocated;
    bool active;
    uint8_t pendingCommand;
    cAudio_Sound* pendingSound;
    CNoise* pendingVoice;
    uint32_t listenerMask;
    // Written by the worker, read by the main thread's track position.
    std::atomic<int32_t> buffersPlayed;
    int32_t pendingMs;
    float pendingSeconds;
    float lastGain;
    // A sync group's sound's gain: set by the main thread under the group's
    // mutex as its frame update moves the ramps, taken by the worker in the
    // snapshot of each pass into `gain`, which it mixes with.
    float pendingGain;
    float gain;
    // Written by a sync group's worker under its mutex, read by the main thread.
    std::atomic<int64_t> position;
    // Written by a sync group's worker under its mutex when a stream opens.
    int64_t syncLength;
};

// The read callbacks over a sound's in-memory bytes, with the channel as data source.
extern const ov_callbacks Ogg_ov_callbacks;
size_t ogg_read(void* dest, size_t size, size_t count, void* channel);
int ogg_seek(void* channel, ogg_int64_t offset, int whence);
int ogg_close(void* channel);
long ogg_tell(void* channel);

const char* GetLibVorbisErrorMsg(int code);

// --- shared by the streaming and sync workers
// Stops the source and takes every buffer off its queue.
void Ogg_DropQueue(ALuint source);
// Plays the source for the listeners of the mask.
void Ogg_PlaySource(ALuint source, uint32_t listenerMask);

// The clock of the streaming passes (microseconds): the runner's clock unless
// a test stands in its own.
extern int64_t (*g_pOggClock)();
// Starts a streaming or sync worker; CThread::Start unless a test stands in a
// refusal (false, with the thread's error code set).
extern bool (*g_pOggThreadStart)(CThread& thread, CThreadFunction routine, void* argument, const char* name,
                                 int priority);

// What a streaming thread and a sync group share: the worker, the mutex
// through which the main thread reaches it, and the errors it collects for
// the main thread to print.
class COggWorker {
public:
    COggWorker() = default;
    COggWorker(const COggWorker&) = delete;
    COggWorker& operator=(const COggWorker&) = delete;

    void Lock();
    void Unlock();
    // Appends at most 255 characters to the error text, never past its end.
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints and clears a pending error text.
    void ShowError();
    void WaitForThreadExit();

    char errorText[2048] = {};
    bool errorPending = false;
    Mutex* mutex = nullptr;
    CThread thread;
    // The worker's acknowledgement of a suspension.
    std::atomic<bool> suspended{false};

protected:
    // Prints a pending error after "Error (thread index n): " and clears it.
    void PrintError(int threadIndex);
    void MakeMutexes();
    void DeleteMutexes();
};

// One streaming worker: a pass about every 16 ms over its channels, which serve
// the mixer sources threadIndex, threadIndex + stride, ...
class COggThread : public COggWorker {
public:
    COggThread();
    ~COggThread();

    COggThread(const COggThread&) = delete;
    COggThread& operator=(const COggThread&) = delete;

    bool Create(int threadIndex, int stride, int count);
    bool StartThread();
    void Play_Sound(int slot, cAudio_Sound* sound, CNoise* voice);
    void Stop_Sound(int slot);
    void Seek_Sound(int slot, float seconds);
    void Quit();
    void CleanUp();
    // Main thread: prints a pending error and, for a thread it serves, runs a pass.
    void Tick();
    // One pass over the channels; true only when it saw the quit request.
    bool Pass();
    // Whether a worker runs this thread's passes (else the main thread does).
    bool HasWorker() const { return workerRunning; }

    // Some worker failed to start: the main thread serves its passes.
    static bool ms_bMainThreadPolling;
    // Set while audio is suspended; workers skip their passes.
    static std::atomic<bool> ms_bSuspendRequest;

    int64_t lastPollTime;
    bool quitRequest;
    bool created;
    SOggChannel* channels;
    int32_t channelCount;
    int32_t threadIndex;
    uint8_t* commands;

private:
    void StartChannel(SOggChannel& channel);
    void Refill(SOggChannel& channel);
    void SeekChannel(SOggChannel& channel);
    void OpenChannel(SOggChannel& channel, uint8_t command);
    // Decodes the first two buffers from where the decoder stands and queues
    // them; false, with the channel closed, when nothing was decoded.
    bool QueueFirstBuffers(SOggChannel& channel);
    uint32_t ListenerMask(const SOggChannel& channel);
    // Stops the source, drops its queue and closes the decoder: state idle.
    void CloseChannel(SOggChannel& channel);
    void SetInactive(SOggChannel& channel);
    // Decodes one buffer into the channel's next half and gives it to `buffer`.
    int DecodeBuffer(SOggChannel& channel, ALuint buffer);

    bool workerRunning;
};

// The manager: the streaming threads, the stream records and the sync groups.
class COggAudio {
public:
    COggAudio();
    ~COggAudio();

    COggAudio(const COggAudio&) = delete;
    COggAudio& operator=(const COggAudio&) = delete;

    // channels: the number of mixer sources; every source gets a channel.
    void Init(int threads, int channels);
    void Quit();
    // The slot (or the sync group's channel index), -1 when the sound was not handed over.
    int Play_Sound(cAudio_Sound* sound, CNoise* voice, int syncGroup);
    void Stop_Sound(int channel);
    void Seek_Sound(int channel, float seconds);
    void Pause_Sound(int channel);
    void Resume_Sound(int channel, CNoise* voice);
    void Suspend();
    void Unsuspend();
    SOggChannel* GetOggChannel(int channel, int syncGroup);
    // The thread serving source s (created on first use) and s's slot in it; null when it cannot exist.
    COggThread* GetThreadForChannel(int s, int& slot);
    void Tick(cArray<CNoise*>& voices);

    // --- sync groups
    int Create_SyncThread(bool loop);
    void Delete_SyncThread(int i);
    void StartSyncGroup(int i);
    void StopSyncGroup(int i);
    void PauseSyncGroup(int i);
    void ResumeSyncGroup(int i);
    bool IsSyncGroupPlaying(int i);
    bool IsSyncGroupPaused(int i);
    double GetSyncGroupTrackPos(int i);
    void DebugSyncGroup(int i) { debugSyncGroup = i; }
    // The overlay's view of the group chosen by DebugSyncGroup; nothing for -1.
    void SyncDrawDebug();
    // The group of a valid index, or null.
    COggSyncThread* GetSyncGroup(int i) const;
    // Whether a sync group holds a sound of the audio group.
    bool SyncGroupsHoldGroup(int audioGroup);
    // Hands every sync group its sounds' current gains; the frame update
    // calls it once the ramps have moved.
    void UpdateSyncGroupGains();

    // Decodes a decompress-on-load sound whole into a new mixer buffer; 0 on failure.
    static ALuint DecompressOgg(cAudio_Sound* sound);
    // Resolves a streamed sound's path, then reads its length and format.
    static void CalcSoundInfo(cAudio_Sound* sound);
    static void GetStreamInfo(cAudio_Sound* sound);
    // Opens the sound's stream on the channel: its file, or its bytes in
    // memory. The decoder's error code, 0 on success; `missing` tells a file
    // that could not be opened from a decoder's refusal.
    static int OpenStream(SOggChannel& channel, cAudio_Sound* sound, bool* missing = nullptr);

    COggThread* threads;
    cArray<COggSyncThread*> syncGroups;
    int32_t threadCount;
    int32_t channelCount;
    int32_t debugSyncGroup;

private:
    // Channels of thread t: one for each source t, t + threadCount, ...
    int ChannelsOfThread(int t) const;
    bool StreamInUse(const cAudio_Sound* sound);
};

extern COggAudio g_OggAudio;
// Streams made at run time (ids 300000 + i); null entries free.
extern cOwningArrayDelete<cAudio_Sound*> mStreamSounds;

// The bundle path of a streamed sound's file becomes its path when the file
// exists; otherwise the path stays as it was.
void Audio_ResolveSoundPath(cAudio_Sound* sound);

// A stream over a file of the save area (looked for first) or the bundle; its id or -1.
int Audio_CreateStream(const char* fileName);
// Stops the stream's voices; the record goes once nothing plays it. 1, or -1.
int Audio_DestroyStream(int id);
