// The mixing engine: one device block at a time, the playing sources of the
// current context are resampled to the device rate, given their channel gains,
// added into their buses' buffers and summed by the bus mixer into the block.
#pragma once

#include <cstdint>

#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

struct ALbuffer;
struct ALsource;

// Fixed-point play positions: 14 bits of a frame's fraction.
constexpr int ZTAL_FRACTION_BITS = 14;
constexpr uint32_t ZTAL_FRACTION_ONE = 1u << ZTAL_FRACTION_BITS;
constexpr uint32_t ZTAL_FRACTION_MASK = ZTAL_FRACTION_ONE - 1;

// Mixes `frames` frames into output, interleaved in the device's format. Takes
// "Audio Mixer Mutex" and then the context's "ALC", in that order.
void aluMixData(ALCdevice* device, void* output, int frames);
// Moves every playing source on by the block just mixed.
void aluAdvanceSource(ALCdevice* device, int frames);
// What a device does for each block: mixes it and moves the sources on by it
// under one hold of both locks, so that no start or seek made on another
// thread can fall between the two and be moved on by frames it never played.
void aluMixAndAdvance(ALCdevice* device, void* output, int frames);
// The advance itself; the caller holds the context's lock.
void alAdvanceSources(ALCcontext* context, const ALCdevice* device, int frames);

// Adds one source's resampled samples into a bus buffer of deviceChannels
// channels, its gains moving from previousGains to newGains over rampFrames frames.
void Mix(int sourceChannels, const float* samples, int deviceChannels, float* out, const float* previousGains,
         const float* newGains, int rampFrames, int frames);

// Writes up to `frames` frames of float samples, interleaved in the buffer's
// channel count, from the source's play position on; the source does not move.
// Returns the frames written: fewer when the sound ends inside the block.
using ResampleFunction = int (*)(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                                 const ALCdevice* device);
int ResampleMono8BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                            const ALCdevice* device);
int ResampleMono16BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                             const ALCdevice* device);
int ResampleMonoFloatToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                             const ALCdevice* device);
int ResampleStereo8BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                              const ALCdevice* device);
int ResampleStereo16BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                               const ALCdevice* device);
int ResampleStereoFloatToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                               const ALCdevice* device);

// Indexed by channel count (1 or 2) and bytes per sample (1, 2 or 4); null elsewhere.
extern const ResampleFunction g_convertResampleFunct[3][5];
// The resampler for a buffer's format, or null.
ResampleFunction alFindResampler(int channels, int bytesPerSample);

// The source's position step per output frame, in fractions of a frame. Limited
// so that no pitch, however high, can wrap a position.
uint32_t alSourceStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice* device);

// The microsecond clock the mixer and the silent device read; the runner's
// clock unless a test stands in its own.
extern int64_t (*g_pMixerClock)();
