/*
 * Manages one block of float samples whose capacity is tracked apart from the counts in use, so
 * that repeated sizing rarely allocates.
 */
#include "Files/Sound/AudioBuffer.h"

#include <cstring>

#include "Platform/MemoryManager.h"

AudioBuffer::~AudioBuffer() { Free(); }

void AudioBuffer::Allocate(uint64_t channels, uint64_t frames)
{
    MemoryManager::Free(data);
    data = static_cast<float*>(
        MemoryManager::Alloc(static_cast<size_t>(channels * frames) * sizeof(float), __FILE__, __LINE__, false));
    // A failed allocation leaves zero capacity, and the callers derive their counts from that, so
    // Read and Write reject every position instead of touching null.
    if (data == nullptr) channels = frames = 0;
    capacityChannels = channels;
    capacityFrames = frames;
}

void AudioBuffer::ExpandToFit(uint64_t channels, uint64_t frames)
{
    if (channels < 1) channels = 1;
    if (frames < 1) frames = 1;
    // Each dimension keeps its larger value: a 2 x 512 capacity asked for 1 x 1024 becomes 2 x
    // 1024. Old samples are not carried over.
    if (capacityChannels < channels || capacityFrames < frames)
        Allocate(channels > capacityChannels ? channels : capacityChannels,
                 frames > capacityFrames ? frames : capacityFrames);
    if (data == nullptr) channels = frames = 0;
    numChannels = channels;
    numFrames = frames;
    Clear();
}

void AudioBuffer::Resize(uint64_t channels, uint64_t frames)
{
    Allocate(channels, frames);
    numChannels = capacityChannels;
    numFrames = capacityFrames;
}

float AudioBuffer::Read(uint64_t channel, uint64_t frame) const
{
    if (channel >= numChannels || frame >= numFrames) return 0.0f;
    // The stride is the channel count in use, not the capacity: with 2 channels, channel 1 of
    // frame 3 is sample 7.
    return data[channel + frame * numChannels];
}

void AudioBuffer::Write(uint64_t channel, uint64_t frame, float value)
{
    if (channel >= numChannels || frame >= numFrames) return;
    data[channel + frame * numChannels] = value;
}

void AudioBuffer::Clear()
{
    if (data != nullptr) std::memset(data, 0, static_cast<size_t>(numChannels * numFrames) * sizeof(float));
}

void AudioBuffer::Free()
{
    MemoryManager::Free(data);
    data = nullptr;
    capacityChannels = capacityFrames = numChannels = numFrames = 0;
}
