// Sound assets: the records of the sound chunk, their audio data in the
// embedded-audio chunk (or an audio-group file), their preparation into mixer
// buffers, and the sound and name tables every audio id resolves through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Platform/cArray.h"
#include "Files/Sound/Effects/AudioParams.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

class CNoise;
class ZTImageReader;

// One sound: an asset, a buffer sound, a play queue or a stream.
class cAudio_Sound {
public:
    cAudio_Sound();
    ~cAudio_Sound();

    cAudio_Sound(const cAudio_Sound&) = delete;
    cAudio_Sound& operator=(const cAudio_Sound&) = delete;

    // Fills the record from its sound-chunk fields (the caller has checked them).
    void LoadFromChunk(const char* file, float volume, int32_t kind, int32_t group, int32_t dataIndex);
    // Turns the bound audio data into something the mixer can play; only
    // sounds of the given group (every sound when there are no groups).
    void Prepare(int group);
    void FreeALBuffer();

    char* fileName;
    TimeRampedParamLinear gain;
    float pitch;
    // The sound's entry: a 32-bit byte count, then the bytes. Checked against
    // its image when bound; valid while the image holding it is loaded.
    const uint8_t* audioData;
    int32_t sourceBufferIndex;
    int32_t audioIndex;
    ALint alBuffer;
    bool streamed;
    bool compressed;
    bool decompressOnLoad;
    bool destroyPending;
    const uint8_t* compressedData;
    uint32_t compressedLength;
    char* path;
    float duration;
    int32_t sampleRate;
    int32_t channels;
    int64_t totalSamples;
    float offset;
    int32_t groupIndex;
    int32_t queueFormat;
    int32_t queueChannels;
    CNoise* queueVoice;
    bool isQueue;
};

// Sound assets by index (null entries allowed) and their names beside them.
extern cOwningArrayDelete<cAudio_Sound*> g_Sounds;
extern cArray<char*> g_SoundNames;
// Buffer sounds (ids 100000 + i) and play queues (200000 + i); null entries free.
extern cOwningArrayDelete<cAudio_Sound*> g_BufferSounds;
extern cOwningArrayDelete<cAudio_Sound*> g_PlayQueues;

// --- the chunk loop's readers: (chunk data, chunk length, image start). A
// chunk whose counts, offsets or texts do not fit the image gives false after
// a console line naming the fault.
bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool AudioGroup_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// The embedded-audio chunk of the data file (group 0).
bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* base);
// Binds the sounds of `group` to the entries of an embedded-audio chunk at
// chunkOffset inside `image` (the data file or an audio-group file).
bool Audio_WAVs(const ZTImageReader& image, size_t chunkOffset, uint32_t length, int group);

// Once, from the game's preparation: builds the groups' sound lists and
// prepares the sounds of group 0.
void Audio_Prepare();
void Audio_PrepareGroup(int group);
// The asset index of the last sound of that name, or -1.
int Audio_Find(const char* name);
// Name of sound asset `index`, or null.
const char* Audio_Name(int index);

void Audio_Suspend();
void Audio_Unsuspend();
extern bool g_bAudioInterupt;

const char* Audio_GetDeviceName();
bool Audio_SystemIsAvailable();
int Audio_GetEngineSampleRate();
int Audio_GetEngineOutputChannels();

// Deletes every sound record, name and group (game end and the data file's reload).
void FINALIZE_Audio_Sound();
