// The mixer's objects: buffers, sources and contexts, and the helpers every
// mixer unit shares (the context lock, name lookups, the error state).
#pragma once

#include <cfloat>
#include <cstdint>

#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "Platform/Mutex.h"

// Buffer flag bit 0: the buffer frees its data through the memory manager when deleted.
constexpr uint32_t ZTAL_BUFFER_OWNS_DATA = 1;

struct ALbuffer {
    // The context's buffer list, in creation order.
    ALbuffer* m_pNext = nullptr;
    ALbuffer* m_pPrev = nullptr;
    // The queue of the one source that has the buffer queued.
    ALbuffer* m_pQueueNext = nullptr;
    ALbuffer* m_pQueuePrev = nullptr;
    const void* m_pData = nullptr;
    int32_t m_size = 0;
    ALenum m_format = 0;
    int32_t m_frequency = 0;
    int32_t m_frameSize = 0;
    // First frame after a loop wraps, and where play starts when the buffer becomes current.
    int32_t m_loopStart = 0;
    int32_t m_frameCount = 0;
    uint32_t m_flags = 0;
    ALuint m_name = 0;
    char* m_pDebugName = nullptr;
};

// The gains a source was last mixed with, one per output channel, and its pitch factor.
struct SMixingParams {
    float m_gains[9];
    float m_pitch;
};

struct ALsource {
    ALsource* m_pNext = nullptr;
    ALsource* m_pPrev = nullptr;
    ALbuffer* m_pQueueFirst = nullptr;
    ALbuffer* m_pQueueLast = nullptr;
    int32_t m_queued = 0;
    int32_t m_processed = 0;
    // Mixed only by a device whose mask shares a bit with this.
    uint32_t m_listenerMask = 1;
    ALuint m_name = 0;
    ALenum m_state = AL_INITIAL;
    // Set by play; the mixer clears it once it has the first mixing parameters.
    bool m_justStarted = false;
    bool m_nonPositional = false;
    SMixingParams m_params{};
    int64_t m_playTimestamp = 0;
    int32_t m_framesToAdvance = 0;
    float m_pitch = 1.0f;
    // AL_GAIN sets the target; the mixer copies it into the applied gain when it mixes.
    float m_gain = 1.0f;
    float m_targetGain = 1.0f;
    float m_coneOuterGain = 0.0f;
    float m_minGain = 0.0f;
    float m_maxGain = 1.0f;
    float m_coneInnerAngle = 360.0f;
    float m_coneOuterAngle = 360.0f;
    float m_referenceDistance = 1.0f;
    float m_maxDistance = FLT_MAX;
    float m_rolloffFactor = 1.0f;
    float m_position[3] = {};
    float m_velocity[3] = {};
    float m_direction[3] = {};
    bool m_headRelative = false;
    bool m_looping = false;
    ALenum m_distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    // Whole frames into the current buffer, and a 14-bit fraction of a frame.
    int32_t m_offset = 0;
    uint32_t m_fraction = 0;
    float m_dopplerFactor = 1.0f;
    ALbuffer* m_pBuffer = nullptr;
    ALenum m_sourceType = AL_UNDETERMINED;
    float m_dopplerPitch = 0.0f;
    AudioBus* m_pBus = nullptr;

    // The gains and pitch factor of the source for the listener of the context,
    // from the gain given (the source's target gain).
    void calcSourceParams(const ALCcontext* context, const ALCdevice* device, float gain,
                          SMixingParams* params) const;
};

struct ALCcontext_struct {
    explicit ALCcontext_struct(ALCdevice* device) : m_pDevice(device) {}

    ALCcontext_struct(const ALCcontext_struct&) = delete;
    ALCcontext_struct& operator=(const ALCcontext_struct&) = delete;

    ALenum m_error = AL_NO_ERROR;
    // Stored by alDistanceModel; each source carries its own model.
    ALenum m_distanceModel = 0;
    float m_listenerPosition[3] = {};
    float m_listenerVelocity[3] = {};
    float m_listenerUp[3] = {0.0f, 1.0f, 0.0f};
    float m_listenerAt[3] = {0.0f, 0.0f, -1.0f};
    float m_listenerGain = 1.0f;
    float m_dopplerFactor = 1.0f;
    float m_dopplerVelocity = 1.0f;
    float m_speedOfSound = 343.3f;
    // Given to every source that starts playing.
    uint32_t m_listenerMask = 1;
    Mutex m_mutex{"ALC"};
    ALsource* m_pSourceFirst = nullptr;
    ALsource* m_pSourceLast = nullptr;
    ALuint m_nextSourceName = 1;
    // Deleted sources, last deleted first, linked through m_pNext.
    ALsource* m_pFreeSources = nullptr;
    ALbuffer* m_pBufferFirst = nullptr;
    ALbuffer* m_pBufferLast = nullptr;
    // Only grows: a name is never reused within a context.
    ALuint m_nextBufferName = 1;
    ALCdevice* m_pDevice;
};

// Holds the current context's "ALC" lock for a scope; context() is null when none is current.
class ALContextLock {
public:
    ALContextLock() : m_pContext(g_pCurrentContext.load())
    {
        if (m_pContext != nullptr) m_pContext->m_mutex.Lock();
    }
    ~ALContextLock()
    {
        if (m_pContext != nullptr) m_pContext->m_mutex.Unlock();
    }
    ALContextLock(const ALContextLock&) = delete;
    ALContextLock& operator=(const ALContextLock&) = delete;

    ALCcontext* context() const { return m_pContext; }

private:
    ALCcontext* m_pContext;
};

// Stores the code in the context's error field and in g_ALError.
void alSetError(ALCcontext* context, ALenum code);
// Walk their lists from the head; name 0 never matches. Deleted sources are not found.
ALbuffer* alFindBuffer(ALCcontext* context, ALuint name);
ALsource* alFindSource(ALCcontext* context, ALuint name);
// Frees a buffer that is already out of every list: its data when it owns it, its debug name, itself.
void alFreeBuffer(ALbuffer* buffer);
