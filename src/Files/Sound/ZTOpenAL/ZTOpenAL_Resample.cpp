// Play positions: the resamplers that read a source from its position without
// moving it, and the advance that moves every playing source after a block.
// Both walk past a buffer's end the same way: a looping source wraps within
// its buffer, a queued one goes on through its queue.
#include <cstdint>
#include <cstring>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"

namespace {

// 2^31 - 1 fractions: no position sum can pass 32 bits even with a whole fraction added.
constexpr uint32_t kMaxStep = 0x7FFFFFFFu;
constexpr float kMaxStepAsFloat = 2147483648.0f;

// Brings an offset at or past the end of its buffer back inside a buffer:
// within the same buffer for a looping source (however far past the end it
// lies), else through the source's queue, counting the buffers left behind.
// False when the sound ends there: no queue, or the queue ran out (buffer null).
template <typename BufferPointer>
bool WrapPosition(const ALsource* source, BufferPointer& buffer, int64_t& offset, int32_t& passed)
{
    if (source->m_looping) {
        const int64_t start = buffer->m_loopStart;
        const int64_t count = buffer->m_frameCount;
        if (count <= start || start < 0) return false;
        offset = start + (offset - start) % (count - start);
        return true;
    }
    if (source->m_pQueueFirst == nullptr) return false;
    while (offset >= buffer->m_frameCount) {
        offset -= buffer->m_frameCount;
        ++passed;
        buffer = buffer->m_pQueueNext;
        if (buffer == nullptr) return false;
        offset += buffer->m_loopStart;
    }
    return true;
}

bool HasFrames(const ALbuffer* buffer) { return buffer->m_pData != nullptr && buffer->m_frameCount > 0; }

// A resampler reads only buffers of the sample layout it was chosen for.
bool SameLayout(const ALbuffer* a, const ALbuffer* b) { return a->m_frameSize == b->m_frameSize && a->m_format == b->m_format; }

inline float SampleToFloat(uint8_t s) { return static_cast<float>(static_cast<int>(s) - 128) * 0.0078125f; }
inline float SampleToFloat(int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); }
inline float SampleToFloat(float s) { return s; }

// Sample data lies where its owner put it: a buffer sound at an odd offset of
// its script buffer, an embedded WAV image at an odd place in its file. Read
// without assuming alignment (one plain load on the hosts we run on).
template <typename Sample>
inline float ReadSample(const Sample* at)
{
    Sample s;
    std::memcpy(&s, at, sizeof s);
    return SampleToFloat(s);
}

// The frame after the last one of a buffer: the loop start of the same buffer
// when looping, else the loop start of the next queued buffer, else the last
// frame again.
template <int Channels, typename Sample>
const Sample* FrameAfterEnd(const ALsource* source, const ALbuffer* buffer, const Sample* last)
{
    const ALbuffer* next = source->m_looping ? buffer
                           : source->m_pQueueFirst != nullptr ? buffer->m_pQueueNext
                                                              : nullptr;
    if (next == nullptr || !HasFrames(next) || !SameLayout(next, buffer)) return last;
    if (next->m_loopStart < 0 || next->m_loopStart >= next->m_frameCount) return last;
    return static_cast<const Sample*>(next->m_pData) + static_cast<int64_t>(next->m_loopStart) * Channels;
}

template <int Channels, typename Sample>
int Resample(float* out, int frames, const ALbuffer* buffer, const ALsource* source, const ALCdevice* device)
{
    if (!HasFrames(buffer)) return 0;
    const uint32_t step = alSourceStep(source, buffer, device);
    const ALbuffer* current = buffer;
    int64_t offset = source->m_offset;
    uint32_t fraction = source->m_fraction & ZTAL_FRACTION_MASK;
    int32_t passed = 0;
    const Sample* data = static_cast<const Sample*>(current->m_pData);
    int64_t count = current->m_frameCount;
    for (int k = 0; k < frames; ++k) {
        if (offset >= count) {
            if (!WrapPosition(source, current, offset, passed)) return k;
            if (!HasFrames(current) || !SameLayout(current, buffer)) return k;
            data = static_cast<const Sample*>(current->m_pData);
            count = current->m_frameCount;
        }
        const Sample* here = data + offset * Channels;
        const Sample* next = offset + 1 < count ? here + Channels : FrameAfterEnd<Channels>(source, current, here);
        const float t = static_cast<float>(fraction) * (1.0f / static_cast<float>(ZTAL_FRACTION_ONE));
        for (int c = 0; c < Channels; ++c) out[c] = ReadSample(next + c) * t + ReadSample(here + c) * (1.0f - t);
        out += Channels;
        fraction += step;
        offset += fraction >> ZTAL_FRACTION_BITS;
        fraction &= ZTAL_FRACTION_MASK;
    }
    return frames;
}

// The end of a sound: stopped at offset 0; a queued source also lets go of its buffer.
void StopAtEnd(ALsource* source, bool dropBuffer)
{
    source->m_state = AL_STOPPED;
    source->m_offset = 0;
    if (dropBuffer) source->m_pBuffer = nullptr;
}

void AdvanceSource(ALsource* source, const ALCdevice* device, int frames)
{
    ALbuffer* buffer = source->m_pBuffer;
    if (!HasFrames(buffer)) {
        StopAtEnd(source, false);
        return;
    }
    const int n = source->m_framesToAdvance >= 1 ? source->m_framesToAdvance : frames;
    const uint64_t position =
        static_cast<uint64_t>(alSourceStep(source, buffer, device)) * static_cast<uint64_t>(n > 0 ? n : 0) +
        (source->m_fraction & ZTAL_FRACTION_MASK);
    int64_t offset = source->m_offset + static_cast<int64_t>(position >> ZTAL_FRACTION_BITS);
    source->m_fraction = static_cast<uint32_t>(position & ZTAL_FRACTION_MASK);
    if (offset < buffer->m_frameCount) {
        source->m_offset = static_cast<int32_t>(offset);
        return;
    }
    int32_t passed = 0;
    const bool inside = WrapPosition(source, buffer, offset, passed);
    source->m_processed += passed;
    if (!inside) {
        StopAtEnd(source, !source->m_looping && source->m_pQueueFirst != nullptr);
        return;
    }
    source->m_pBuffer = buffer;
    source->m_offset = static_cast<int32_t>(offset);
}

}  // namespace

uint32_t alSourceStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice* device)
{
    const float step = static_cast<float>(buffer->m_frequency) * source->m_dopplerPitch * source->m_pitch /
                       static_cast<float>(device->m_frequency) * static_cast<float>(ZTAL_FRACTION_ONE);
    if (!(step > 0.0f)) return 0;
    if (step >= kMaxStepAsFloat) return kMaxStep;
    return static_cast<uint32_t>(step);
}

int ResampleMono8BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                            const ALCdevice* device)
{
    return Resample<1, uint8_t>(out, frames, buffer, source, device);
}

int ResampleMono16BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                             const ALCdevice* device)
{
    return Resample<1, int16_t>(out, frames, buffer, source, device);
}

int ResampleMonoFloatToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                             const ALCdevice* device)
{
    return Resample<1, float>(out, frames, buffer, source, device);
}

int ResampleStereo8BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                              const ALCdevice* device)
{
    return Resample<2, uint8_t>(out, frames, buffer, source, device);
}

int ResampleStereo16BitToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                               const ALCdevice* device)
{
    return Resample<2, int16_t>(out, frames, buffer, source, device);
}

int ResampleStereoFloatToFloat(float* out, int frames, const ALbuffer* buffer, const ALsource* source,
                               const ALCdevice* device)
{
    return Resample<2, float>(out, frames, buffer, source, device);
}

const ResampleFunction g_convertResampleFunct[3][5] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, ResampleMono8BitToFloat, ResampleMono16BitToFloat, nullptr, ResampleMonoFloatToFloat},
    {nullptr, ResampleStereo8BitToFloat, ResampleStereo16BitToFloat, nullptr, ResampleStereoFloatToFloat},
};

ResampleFunction alFindResampler(int channels, int bytesPerSample)
{
    if (channels < 1 || channels > 2 || bytesPerSample < 1 || bytesPerSample > 4) return nullptr;
    return g_convertResampleFunct[channels][bytesPerSample];
}

void alAdvanceSources(ALCcontext* context, const ALCdevice* device, int frames)
{
    if (context == nullptr || device == nullptr) return;
    for (ALsource* source = context->m_pSourceFirst; source != nullptr; source = source->m_pNext)
        if (source->m_state == AL_PLAYING && source->m_pBuffer != nullptr) AdvanceSource(source, device, frames);
}

void aluAdvanceSource(ALCdevice* device, int frames)
{
    ALContextLock lock;
    alAdvanceSources(lock.context(), device, frames);
}
