// Mixer contexts, the listener and the mixer's start-up.
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"

std::atomic<ALCcontext*> g_pCurrentContext{nullptr};
std::atomic<int64_t> g_audioTimestamp{0};
std::atomic<int64_t> g_mixerTimestamp{0};

namespace {

// alutInit succeeds once per run.
bool s_alutInitialised = false;
ALCcontext* s_pAlutContext = nullptr;

void SetVector(float* target, const float* values)
{
    target[0] = values[0];
    target[1] = values[1];
    target[2] = values[2];
}

}  // namespace

void alListenerf(ALenum parameter, ALfloat value)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    if (parameter != AL_GAIN) {
        alSetError(context, AL_INVALID_ENUM);
        return;
    }
    if (!(value >= 0.0f)) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    context->m_listenerGain = value;
}

void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    const float values[3] = {x, y, z};
    switch (parameter) {
    case AL_POSITION: SetVector(context->m_listenerPosition, values); return;
    case AL_VELOCITY: SetVector(context->m_listenerVelocity, values); return;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
}

void alListenerfv(ALenum parameter, const ALfloat* values)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    switch (parameter) {
    case AL_POSITION:
    case AL_VELOCITY: alListener3f(parameter, values[0], values[1], values[2]); return;
    case AL_GAIN: alListenerf(AL_GAIN, values[0]); return;
    // Stored as given; the mixer normalises both vectors.
    case AL_ORIENTATION:
        SetVector(context->m_listenerAt, values);
        SetVector(context->m_listenerUp, values + 3);
        return;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
}

ALCcontext* alcCreateContext(ALCdevice* device, const ALint* attributes)
{
    (void)attributes;
    return new ALCcontext(device);
}

// A mixing block holds the bus mixer's lock from the moment it reads the current
// context to its end, so once this returns no block still works on the old one.
bool alcMakeContextCurrent(ALCcontext* context)
{
    MutexLock lock(&AudioMixer::mutex);
    g_pCurrentContext = context;
    return true;
}

ALCcontext* alcGetCurrentContext() { return g_pCurrentContext; }

ALCdevice* alcGetContextsDevice(ALCcontext* context) { return context != nullptr ? context->m_pDevice : nullptr; }

// The context takes its sources and buffers with it: their names mean nothing
// without it. The device stays open for its owner to close.
void alcDestroyContext(ALCcontext* context)
{
    if (context == nullptr) return;
    if (g_pCurrentContext == context) alcMakeContextCurrent(nullptr);
    if (s_pAlutContext == context) s_pAlutContext = nullptr;
    for (ALsource* list : {context->m_pSourceFirst, context->m_pFreeSources}) {
        while (list != nullptr) {
            ALsource* next = list->m_pNext;
            delete list;
            list = next;
        }
    }
    for (ALbuffer* buffer = context->m_pBufferFirst; buffer != nullptr;) {
        ALbuffer* next = buffer->m_pNext;
        alFreeBuffer(buffer);
        buffer = next;
    }
    delete context;
}

void alcSetListenerMask(uint32_t mask)
{
    if (ALCcontext* context = g_pCurrentContext) context->m_listenerMask = mask;
}

bool alutInit(int* argumentCount, char** arguments)
{
    if (s_alutInitialised) return false;
    if ((argumentCount == nullptr) != (arguments == nullptr)) return false;
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    s_pAlutContext = context;
    s_alutInitialised = true;
    return true;
}
