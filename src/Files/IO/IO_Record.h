// Capturing and replaying the input of a run: the input sink, which scripts
// drive and which saves compressed recordings in the save area, and the raw
// step recording of the "-record" and "-playback" options.
#pragma once

#include <cstdint>
#include <cstdio>

class IBuffer;

// Version word of a recording.
constexpr int32_t INPUT_RECORDING_VERSION = 20817;
// What a recording holds (flags).
constexpr int32_t INPUT_RECORD_MOUSE0 = 0x1;
constexpr int32_t INPUT_RECORD_ALL_MICE = 0x2;
constexpr int32_t INPUT_RECORD_KEYBOARD = 0x4;
// Bytes of one raw step record.
constexpr int IO_RAW_RECORD_SIZE = 5146;

class cInputSink {
public:
    cInputSink() = default;
    ~cInputSink();
    cInputSink(const cInputSink&) = delete;
    cInputSink& operator=(const cInputSink&) = delete;

    void StartRecording(int flags);
    // Once per step after the live latch.
    void RecordFrame();
    void PlaybackFrame();
    // Compresses the recording into a save-area file of that name.
    void SaveRecording(const char* name);
    void StopRecording();
    // Reads a recording (bundle, else save area) and restores the random generator from it.
    void LoadPlaybackBuffer(const char* name);
    void StartPlayback();
    void StopPlayback();
    // Back to the start state (no buffers, not recording or playing).
    void Reset();

    // Mouse devices per frame for the flags: 10, 1 or 0.
    static int MouseDevices(int flags);

    char* m_pName = nullptr;           // name of the last loaded recording, written into the next
    int32_t m_reserved = 0;            // always 0, carried in the header
    IBuffer* m_pRecordBuffer = nullptr;
    IBuffer* m_pPlaybackBuffer = nullptr;
    int32_t m_frameCount = 0;
    int32_t m_frameCountPos = 0;       // byte offset of the header's frame-count field
    int32_t m_playbackLength = 0;      // bytes of the inflated recording
    int32_t m_flags = 0;
    int32_t m_currentFrame = 0;
    bool m_playing = false;
    bool m_recording = false;

private:
    void ClearPlayback();
    void EndPlayback();
};

// The one sink, alive for the whole program.
extern cInputSink* g_pInputSink;

// --- raw step recording
extern bool g_IO_Record;
extern bool g_IO_Playback;
extern char* g_pIO_RecordFileName;
extern FILE* g_hIOFile;

// Opens the raw step file the command line asked for (at input start-up).
void IO_OpenRawRecording();
void IO_CloseRawRecording();
// Appends one raw record of the whole input state when recording.
void IO_Record();
// With raw playback on: reads the next record over the input state (nothing
// at the end of the file) and returns true, so the live latch is skipped.
bool IO_Playback_Update();
