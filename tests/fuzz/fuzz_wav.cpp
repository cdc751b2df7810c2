// Reads arbitrary bytes as an in-memory RIFF/WAVE image. A buffer that comes
// out lies wholly inside the image; a refusal leaves no buffer behind.
#include <cstdlib>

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
    if (buffer == nullptr || buffer->m_frameCount <= 0) std::abort();
    const auto* samples = static_cast<const uint8_t*>(buffer->m_pData);
    if (samples < data || samples + buffer->m_size > data + size) std::abort();
    volatile uint8_t last = samples[buffer->m_size - 1];
    (void)last;
    alDeleteBuffers(1, &name);
    return 0;
}
