// A block of float samples, interleaved frame by frame (channel c of frame f at
// c + f * channels), in memory-manager storage that only ever grows.
#pragma once

#include <cstdint>

class AudioBuffer {
public:
    AudioBuffer() = default;
    virtual ~AudioBuffer();

    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Sizes the block to at least one channel and one frame and zeroes it;
    // storage is reallocated only when either count outgrows its capacity.
    virtual void ExpandToFit(uint64_t channels, uint64_t frames);
    // Reallocates exactly channels x frames samples.
    void Resize(uint64_t channels, uint64_t frames);
    // Outside the current counts: reads 0, writes nothing.
    float Read(uint64_t channel, uint64_t frame) const;
    void Write(uint64_t channel, uint64_t frame, float value);
    void Clear();
    void Free();

    float* GetData() { return data; }
    uint64_t GetNumChannels() const { return numChannels; }
    uint64_t GetNumFrames() const { return numFrames; }
    uint64_t GetNumSamples() const { return numChannels * numFrames; }

    float* data = nullptr;
    uint64_t capacityChannels = 0;
    uint64_t capacityFrames = 0;
    uint64_t numChannels = 0;
    uint64_t numFrames = 0;

private:
    void Allocate(uint64_t channels, uint64_t frames);
};
