// Reads arbitrary bytes as an in-memory RIFF/WAVE image. A buffer that comes
// out lies wholly inside the image, has a rate, and reads through the mixer's
// resampler wherever in the image its samples start; a refusal leaves no
// buffer behind.
#include <cstdlib>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ALCcontext* const context = [] {
        ALCcontext* made = alcCreateContext(nullptr, nullptr);
        alcMakeContextCurrent(made);
        return made;
    }();
    if (size > (1u << 20)) return 0;
    const ALuint name = alutCreateBufferFromFileImage(data, static_cast<ALsizei>(size));
    ALbuffer* buffer = alFindBuffer(context, name);
    if (name == 0) {
        if (context->m_pBufferFirst != nullptr) std::abort();
        return 0;
    }
    if (buffer == nullptr || buffer->m_frameCount <= 0 || buffer->m_frequency <= 0) std::abort();
    const auto* samples = static_cast<const uint8_t*>(buffer->m_pData);
    if (samples < data || samples + buffer->m_size > data + size) std::abort();
    volatile uint8_t last = samples[buffer->m_size - 1];
    (void)last;

    // Its first and last frames as a source at its own rate reads them.
    static const ALCdevice_struct device;
    ALsource source;
    source.m_pBuffer = buffer;
    source.m_dopplerPitch = 1.0f;
    source.m_pitch = static_cast<float>(device.m_frequency) / static_cast<float>(buffer->m_frequency);
    float out[2 * 4];
    const ResampleFunction resample =
        alFindResampler(channelsFromFormat(buffer->m_format), bytesFromFormat(buffer->m_format));
    if (resample == nullptr) std::abort();
    for (int32_t at : {int32_t{0}, buffer->m_frameCount - 1}) {
        source.m_offset = at;
        if (resample(out, 4, buffer, &source, &device) < 1) std::abort();
    }
    alDeleteBuffers(1, &name);
    return 0;
}
