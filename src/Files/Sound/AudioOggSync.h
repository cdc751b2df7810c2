// Sync groups: up to 32 Ogg sounds decoded by a worker of their own and summed
// in lockstep into 16 KB blocks of 16-bit samples on one mixer source of the
// group's own, for layered music whose parts must stay sample-aligned.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Sound/AudioOgg.h"

class COggSyncThread : public COggWorker {
public:
    COggSyncThread();
    ~COggSyncThread();

    COggSyncThread(const COggSyncThread&) = delete;
    COggSyncThread& operator=(const COggSyncThread&) = delete;

    // ownSource: the group mixes its channels itself onto a source of its own.
    bool Create(int index, int stride, int count, bool ownSource);
    bool StartThread();
    // The sound's channel index in the group, or -1.
    int Play_Sound(int& index, cAudio_Sound* sound);
    void StartSyncGroup();
    void StopSyncGroup();
    void PauseSyncGroup();
    void ResumeSyncGroup();
    // Main thread: hands the worker the current gain of every sound added.
    void UpdateGains();
    // 0 stopped, 1 playing, 2 paused.
    int GetState();
    void Quit();
    void CleanUp();
    // Main thread: prints a pending error; true when the group gave up.
    bool Tick();
    void UpdateSyncPos();
    void ResetSyncPos();
    // Adds the samples into the current mix block, their gain ramped from gainFrom to gainTo.
    void MixData(const int16_t* source, int bytes, float gainFrom, float gainTo);
    // One pass of the worker; true when it is to end (a quit, or the group failed).
    bool Pass();
    // The worker's last act: the source stops and every open channel closes.
    void Finish();

    bool failed;
    bool quitRequest;
    bool created;
    SOggChannel* channels;
    int32_t channelCount;
    int32_t soundCount;
    int32_t threadIndex;
    uint8_t* commands;
    std::atomic<int64_t> syncPosition;
    // Written by the worker, read by the debug view.
    std::atomic<int32_t> underruns;
    int32_t sampleRate;
    ALenum alFormat;
    bool isSyncGroup;
    int32_t groupCommand;
    bool loop;
    uint8_t* mixMemory;
    uint8_t* mixBlocks[2];
    ALuint alBuffers[2];
    ALuint source;
    int32_t currentBlock;

private:
    // Opens every sound, mixes the first two blocks and plays them; false when a sound would not open.
    bool StartGroup();
    // The next block of every active channel into the current mix block; the bytes decoded in all.
    int MixStep();
    int MixChannel(SOggChannel& channel);
    void CloseChannel(SOggChannel& channel);
    bool AnyChannelActive();
    void Refill();

    // Channels taking part since the last start (the worker's own).
    int32_t mixCount;
    // 1 or 2: mono sounds are widened into a group that holds a stereo one.
    int32_t outChannels;
};

// The script functions' entry points.
int Audio_CreateSyncGroup(bool loop);
void Audio_DestroySyncGroup(int group);
void Audio_StartSyncGroup(int group);
void Audio_StopSyncGroup(int group);
void Audio_PauseSyncGroup(int group);
void Audio_ResumeSyncGroup(int group);
double Audio_SyncGroupGetTrackPos(int group);
bool Audio_SyncGroupIsPlaying(int group);
bool Audio_SyncGroupIsPaused(int group);
// The sound's channel index in the group, or -1.
int Audio_PlayInSyncGroup(int group, int soundId);
void Audio_SyncGroupDebug(int group);
void Audio_Debug(bool on);
