// Ogg Vorbis through the integer decoder: whole sounds decoded when they are
// prepared, stream information, and the read callbacks over sounds kept in
// memory. The streaming channels and threads play the rest.
#pragma once

#include <cstdint>

#include <tremor/ivorbisfile.h>

#include "Files/Platform/cArray.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

class CNoise;
class cAudio_Sound;

// One decoder bound to one mixer source.
struct SOggChannel {
    SOggChannel();
    ~SOggChannel();

    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    // Takes the source and makes the two buffers and the decode memory.
    void Init(ALuint source);
    // Closes the decoder when one is open.
    void CloseDecoder();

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
    int32_t buffersPlayed;
    int32_t pendingMs;
    float pendingSeconds;
    float lastGain;
    int64_t position;
    int64_t syncLength;
};

// Two 16 KB halves a channel.
constexpr int kOggHalfBufferSize = 16384;

// The read callbacks over a sound's in-memory bytes, with the channel as data source.
extern const ov_callbacks Ogg_ov_callbacks;
size_t ogg_read(void* dest, size_t size, size_t count, void* channel);
int ogg_seek(void* channel, ogg_int64_t offset, int whence);
int ogg_close(void* channel);
long ogg_tell(void* channel);

const char* GetLibVorbisErrorMsg(int code);

class COggThread {
public:
    // Some worker could not start: the main thread serves its passes.
    static bool ms_bMainThreadPolling;
};

class COggAudio {
public:
    void Init(int threads, int channels);
    void Quit();
    // -1 when the voice could not be handed to a channel.
    int Play_Sound(cAudio_Sound* sound, CNoise* voice, int syncGroup);
    void Stop_Sound(int channel);
    void Seek_Sound(int channel, float seconds);
    void Pause_Sound(int channel);
    void Resume_Sound(int channel, CNoise* voice);
    void Suspend();
    void Unsuspend();
    SOggChannel* GetOggChannel(int channel, int syncGroup);
    void Tick(cArray<CNoise*>& voices);

    // Decodes a decompress-on-load sound whole into a new mixer buffer; 0 on failure.
    static ALuint DecompressOgg(cAudio_Sound* sound);
    // Resolves a streamed sound's path, then reads its length and format.
    static void CalcSoundInfo(cAudio_Sound* sound);
    static void GetStreamInfo(cAudio_Sound* sound);
    // Opens the sound's stream on the channel: its file, or its bytes in
    // memory. The decoder's error code, 0 on success.
    static int OpenStream(SOggChannel& channel, cAudio_Sound* sound);
};

extern COggAudio g_OggAudio;
// Streams made at run time (ids 300000 + i); null entries free.
extern cOwningArrayDelete<cAudio_Sound*> mStreamSounds;

// The bundle path of a streamed sound's file becomes its path when the file
// exists; otherwise the path stays as it was.
void Audio_ResolveSoundPath(cAudio_Sound* sound);
