// Mixer sources: their properties, states and buffer queues.
#include "Files/Code/RValue.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"

namespace {

// Setters of a source name that does not exist do nothing; getters report it.
ALsource* SourceForGet(ALCcontext* context, ALuint name, const void* value)
{
    // Without a context there is nowhere to record an error, so the caller's value is simply left
    // unwritten.
    if (context == nullptr) return nullptr;
    // Tested before the name, so a call with both wrong reports AL_INVALID_VALUE.
    if (value == nullptr) {
        alSetError(context, AL_INVALID_VALUE);
        return nullptr;
    }
    ALsource* source = alFindSource(context, name);
    if (source == nullptr) alSetError(context, AL_INVALID_NAME);
    return source;
}

// Both bounds are included; a NaN fails both comparisons and is refused.
bool InRange(float value, float low, float high) { return value >= low && value <= high; }

// Seeks within the current buffer; the 14-bit fraction is kept.
void SetFrameOffset(ALsource* source, float frames)
{
    const ALbuffer* buffer = source->m_pBuffer;
    if (buffer == nullptr) return;
    const int32_t count = buffer->m_frameCount > 0 ? buffer->m_frameCount : 0;
    // The negated test also sends a NaN to 0. Comparing as floats before the cast keeps it in
    // range: in a buffer of 1000 frames, 250.7 becomes 250 and 5000 becomes 1000. An offset equal
    // to the count is past the last frame, and the next mix wraps, moves on or ends there.
    if (!(frames > 0.0f)) source->m_offset = 0;
    else if (frames >= static_cast<float>(count)) source->m_offset = count;
    else source->m_offset = static_cast<int32_t>(frames);
}

// Offsets are reported only in these states; a stopped source reads as 0 though its offset may
// still be kept.
bool Advancing(const ALsource* source) { return source->m_state == AL_PLAYING || source->m_state == AL_PAUSED; }

// Lets go of every queued buffer: each may be queued on another source again.
void ReleaseQueue(ALsource* source)
{
    for (ALbuffer* buffer = source->m_pQueueFirst; buffer != nullptr;) {
        // The link must be read before it is cleared, or the walk would end at the first buffer.
        ALbuffer* next = buffer->m_pQueueNext;
        buffer->m_pQueueNext = buffer->m_pQueuePrev = nullptr;
        buffer = next;
    }
    // The queued and processed counts are not touched here; the caller resets them with the rest
    // of the source.
    source->m_pQueueFirst = source->m_pQueueLast = nullptr;
}

}  // namespace

// The caller must hold the context's lock, since creating and deleting sources relink this list. A
// null context is accepted, so callers can pass the lock's context unchecked.
ALsource* alFindSource(ALCcontext* context, ALuint name)
{
    if (context == nullptr || name == 0) return nullptr;
    for (ALsource* source = context->m_pSourceFirst; source != nullptr; source = source->m_pNext)
        if (source->m_name == name) return source;
    return nullptr;
}

void alGenSources(ALsizei count, ALuint* names)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    // The names array stays as the caller left it.
    if (context == nullptr) return;
    for (ALsizei i = 0; i < count; ++i) {
        // A reused source keeps its name; the rest was reset when it was deleted.
        ALsource* source = context->m_pFreeSources;
        // The free list is taken from its head: after deleting 3 and then 5, the next two sources
        // are 5 and 3, and only then is a new name counted up.
        if (source != nullptr) {
            context->m_pFreeSources = source->m_pNext;
        } else {
            source = new ALsource();
            source->m_name = context->m_nextSourceName++;
        }
        // A reused source still points at the next free one; without this reset the live list
        // would run on into the free list.
        source->m_pNext = nullptr;
        source->m_pPrev = context->m_pSourceLast;
        if (context->m_pSourceLast != nullptr) context->m_pSourceLast->m_pNext = source;
        else context->m_pSourceFirst = source;
        context->m_pSourceLast = source;
        names[i] = source->m_name;
    }
}

// Sources are never given back to the heap here, only moved to the free list. Unknown names are
// skipped, and so is a name given twice, because the first pass already took it out of the live
// list.
void alDeleteSources(ALsizei count, const ALuint* names)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    for (ALsizei i = 0; i < count; ++i) {
        ALsource* source = alFindSource(context, names[i]);
        if (source == nullptr) continue;
        // Has to come before the reset below, which wipes the very links this reads.
        if (source->m_pPrev != nullptr) source->m_pPrev->m_pNext = source->m_pNext;
        else context->m_pSourceFirst = source->m_pNext;
        if (source->m_pNext != nullptr) source->m_pNext->m_pPrev = source->m_pPrev;
        else context->m_pSourceLast = source->m_pPrev;
        // Whoever takes the source again (a pool rebuilt smaller, a sync
        // group, a voice) starts from a new source's state, not from the
        // looping, pitch, position or queue of its last user.
        ReleaseQueue(source);
        // The reset also clears the name, which has to survive it because reuse does not assign a
        // new one.
        const ALuint kept = source->m_name;
        *source = ALsource{};
        source->m_name = kept;
        // The free list is singly linked; m_pPrev stays null from the reset.
        source->m_pNext = context->m_pFreeSources;
        context->m_pFreeSources = source;
    }
}

void alSourcePlay(ALuint name)
{
    ALContextLock lock;
    ALsource* source = alFindSource(lock.context(), name);
    if (source == nullptr) return;
    // The play position stays: a paused or stopped source continues where it was.
    source->m_state = AL_PLAYING;
    // Copied at each start, so a later change of the context's mask leaves sources already playing
    // alone, and a mask set on the source before play is overwritten.
    source->m_listenerMask = lock.context()->m_listenerMask;
    source->m_playTimestamp = g_audioTimestamp.load(std::memory_order_relaxed);
    source->m_justStarted = true;
    // Zero makes the advance use the length of the mixed block instead of a count of the source's
    // own.
    source->m_framesToAdvance = 0;
}

// Buffer and offset stay, and the advance moves only playing sources, so a later play goes on from
// the same frame.
void alSourcePause(ALuint name)
{
    ALContextLock lock;
    if (ALsource* source = alFindSource(lock.context(), name)) source->m_state = AL_PAUSED;
}

void alSourceStop(ALuint name)
{
    ALContextLock lock;
    ALsource* source = alFindSource(lock.context(), name);
    if (source == nullptr) return;
    source->m_state = AL_STOPPED;
    // Marks the whole queue as done so that all of it can be unqueued: with 3 queued and 1
    // processed, the count becomes 3. The offset is not reset.
    source->m_processed = source->m_queued;
}

// Holds until the next play, which replaces it with the context's mask.
void alSourceSetListenerMask(ALuint name, uint32_t mask)
{
    ALContextLock lock;
    if (ALsource* source = alFindSource(lock.context(), name)) source->m_listenerMask = mask;
}

// The source only stores the pointer; deleting the source drops it without freeing the bus.
void alSourceBus(ALuint name, AudioBus* bus)
{
    ALContextLock lock;
    if (ALsource* source = alFindSource(lock.context(), name)) source->m_pBus = bus;
}

void alSourcei(ALuint name, ALenum parameter, ALint value)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    ALsource* source = alFindSource(context, name);
    // Returns before the parameter is looked at, so an unknown name records no error even with a
    // bad parameter.
    if (source == nullptr) return;
    switch (parameter) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        // Only 0 and 1 are accepted; a refused value leaves the flag as it was.
        if (value != 0 && value != 1) {
            alSetError(context, AL_INVALID_VALUE);
            return;
        }
        (parameter == AL_LOOPING ? source->m_looping : source->m_headRelative) = value == 1;
        return;
    case AL_BUFFER: {
        // A playing or paused source keeps its buffer: it has to be stopped before another can be
        // attached.
        if (source->m_state != AL_INITIAL && source->m_state != AL_STOPPED) {
            alSetError(context, AL_INVALID_VALUE);
            return;
        }
        // The queue is left alone: a name attaches one buffer beside it.
        ALbuffer* buffer = alFindBuffer(context, static_cast<ALuint>(value));
        // Name 0 and an unknown name both find no buffer and so detach the current one, which also
        // clears the processed count and the offset.
        source->m_pBuffer = buffer;
        if (buffer != nullptr) {
            source->m_offset = buffer->m_loopStart;
        } else {
            source->m_processed = 0;
            source->m_offset = 0;
        }
        return;
    }
    // Stored unchecked; a value that is no known model makes the attenuation 1.
    case AL_DISTANCE_MODEL: source->m_distanceModel = value; return;
    // Unlike the two flags above, any nonzero value counts as set.
    case AL_NON_POSITIONAL: source->m_nonPositional = value != 0; return;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
}

void alSourcef(ALuint name, ALenum parameter, ALfloat value)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    ALsource* source = alFindSource(context, name);
    if (source == nullptr) return;

    // The first switch picks the field and checks the range, the second stores, so a refused value
    // changes nothing. The offset parameters leave the target null and must each be handled in the
    // second switch before its default writes through it.
    float* target = nullptr;
    bool inRange = false;
    switch (parameter) {
    case AL_CONE_INNER_ANGLE: target = &source->m_coneInnerAngle; inRange = InRange(value, 0.0f, 360.0f); break;
    case AL_CONE_OUTER_ANGLE: target = &source->m_coneOuterAngle; inRange = InRange(value, 0.0f, 360.0f); break;
    case AL_PITCH: target = &source->m_pitch; inRange = value >= 0.0f; break;
    // Only the target is written; the getter goes on reporting the applied gain until the mixer
    // has caught up.
    case AL_GAIN: target = &source->m_targetGain; inRange = value >= 0.0f; break;
    case AL_MIN_GAIN: target = &source->m_minGain; inRange = InRange(value, 0.0f, 1.0f); break;
    case AL_MAX_GAIN: target = &source->m_maxGain; inRange = InRange(value, 0.0f, 1.0f); break;
    case AL_CONE_OUTER_GAIN: target = &source->m_coneOuterGain; inRange = InRange(value, 0.0f, 1.0f); break;
    case AL_REFERENCE_DISTANCE: target = &source->m_referenceDistance; inRange = value >= 0.0f; break;
    case AL_ROLLOFF_FACTOR: target = &source->m_rolloffFactor; inRange = value >= 0.0f; break;
    case AL_MAX_DISTANCE: target = &source->m_maxDistance; inRange = value >= 0.0f; break;
    case AL_DOPPLER_FACTOR: target = &source->m_dopplerFactor; inRange = InRange(value, 0.0f, 1.0f); break;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: inRange = value >= 0.0f; break;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
    // A NaN fails each of the range tests above and ends here too.
    if (!inRange) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    switch (parameter) {
    // Zero is accepted but raised to 0.001, so the position keeps moving: at equal rates and no
    // Doppler shift the step is 16 of 16384 fractions a frame, where a pitch of 0 would give a
    // step of 0 and a sound that never ends.
    case AL_PITCH: *target = value < 0.001f ? 0.001f : value; return;
    case AL_SEC_OFFSET:
        // Seconds become frames at the buffer's own rate, not the device's: 0.5 at 44100 is frame
        // 22050. Without a buffer there is no rate, and the seek is dropped.
        if (source->m_pBuffer != nullptr) SetFrameOffset(source, static_cast<float>(source->m_pBuffer->m_frequency) * value);
        return;
    case AL_SAMPLE_OFFSET: SetFrameOffset(source, value); return;
    // Accepted and ignored, though a negative value has already been reported as an error.
    case AL_BYTE_OFFSET: return;
    default: *target = value; return;
    }
}

// The values are stored as given. A direction need not have unit length, since it is normalised
// when the gains are computed. For a head-relative source they are in the listener's axes: x
// right, y up, z behind.
void alSource3f(ALuint name, ALenum parameter, ALfloat x, ALfloat y, ALfloat z)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    ALsource* source = alFindSource(context, name);
    if (source == nullptr) return;
    float* target = nullptr;
    switch (parameter) {
    case AL_POSITION: target = source->m_position; break;
    case AL_VELOCITY: target = source->m_velocity; break;
    case AL_DIRECTION: target = source->m_direction; break;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

// Pitch and the gains have no integer form and report AL_INVALID_ENUM here; the float getter has
// them.
void alGetSourcei(ALuint name, ALenum parameter, ALint* value)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    const ALsource* source = SourceForGet(context, name, value);
    if (source == nullptr) return;
    switch (parameter) {
    case AL_SOURCE_RELATIVE: *value = source->m_headRelative ? 1 : 0; return;
    case AL_LOOPING: *value = source->m_looping ? 1 : 0; return;
    case AL_CONE_INNER_ANGLE: *value = RealToInt32(source->m_coneInnerAngle); return;
    case AL_CONE_OUTER_ANGLE: *value = RealToInt32(source->m_coneOuterAngle); return;
    case AL_REFERENCE_DISTANCE: *value = RealToInt32(source->m_referenceDistance); return;
    case AL_ROLLOFF_FACTOR: *value = RealToInt32(source->m_rolloffFactor); return;
    case AL_MAX_DISTANCE: *value = RealToInt32(source->m_maxDistance); return;
    case AL_DOPPLER_FACTOR: *value = RealToInt32(source->m_dopplerFactor); return;
    // Tells only whether a buffer is attached, not its name.
    case AL_BUFFER: *value = source->m_pBuffer != nullptr ? 1 : 0; return;
    case AL_SOURCE_STATE: *value = source->m_state; return;
    case AL_BUFFERS_QUEUED: *value = source->m_queued; return;
    case AL_BUFFERS_PROCESSED: *value = source->m_processed; return;
    case AL_SEC_OFFSET: {
        const ALbuffer* buffer = source->m_pBuffer;
        *value = 0;
        // The rate is checked because it is the divisor; the result stays 0 without a usable one.
        if (Advancing(source) && buffer != nullptr && buffer->m_frequency > 0)
            *value = RealToInt32(static_cast<double>(source->m_offset) / static_cast<double>(buffer->m_frequency));
        return;
    }
    // Counted in frames, not single samples: a stereo pair counts once.
    case AL_SAMPLE_OFFSET: *value = Advancing(source) ? source->m_offset : 0; return;
    case AL_BYTE_OFFSET: *value = 0; return;
    case AL_SOURCE_TYPE: *value = source->m_sourceType; return;
    case AL_DISTANCE_MODEL: *value = source->m_distanceModel; return;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
}

// States, queue counts and flags are left to the integer getter and report AL_INVALID_ENUM here.
void alGetSourcef(ALuint name, ALenum parameter, ALfloat* value)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    const ALsource* source = SourceForGet(context, name, value);
    if (source == nullptr) return;
    switch (parameter) {
    case AL_CONE_INNER_ANGLE: *value = source->m_coneInnerAngle; return;
    case AL_CONE_OUTER_ANGLE: *value = source->m_coneOuterAngle; return;
    case AL_PITCH: *value = source->m_pitch; return;
    case AL_MIN_GAIN: *value = source->m_minGain; return;
    case AL_MAX_GAIN: *value = source->m_maxGain; return;
    case AL_REFERENCE_DISTANCE: *value = source->m_referenceDistance; return;
    case AL_ROLLOFF_FACTOR: *value = source->m_rolloffFactor; return;
    case AL_CONE_OUTER_GAIN: *value = source->m_coneOuterGain; return;
    case AL_MAX_DISTANCE: *value = source->m_maxDistance; return;
    case AL_DOPPLER_FACTOR: *value = source->m_dopplerFactor; return;
    // What the mixer last applied: a new target shows once the source has been mixed.
    case AL_GAIN: *value = source->m_gain; return;
    case AL_SEC_OFFSET: {
        const ALbuffer* buffer = source->m_pBuffer;
        *value = 0.0f;
        if (Advancing(source) && buffer != nullptr)
            *value = static_cast<float>(source->m_offset) / static_cast<float>(buffer->m_frequency);
        return;
    }
    case AL_SAMPLE_OFFSET: *value = Advancing(source) ? static_cast<float>(source->m_offset) : 0.0f; return;
    case AL_BYTE_OFFSET: *value = 0.0f; return;
    default: alSetError(context, AL_INVALID_ENUM); return;
    }
}

void alSourceQueueBuffers(ALuint name, ALsizei count, const ALuint* buffers)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    ALsource* source = alFindSource(context, name);
    if (source == nullptr) return;
    for (ALsizei i = 0; i < count; ++i) {
        ALbuffer* buffer = alFindBuffer(context, buffers[i]);
        // An unknown name is passed over and the rest of the list is still queued.
        if (buffer == nullptr) continue;
        // A buffer has a single pair of queue links, so it must be out of every queue before it is
        // added here; queueing it twice would overwrite the links that hold the first queue
        // together.
        buffer->m_pQueueNext = nullptr;
        buffer->m_pQueuePrev = source->m_pQueueLast;
        if (source->m_pQueueLast != nullptr) source->m_pQueueLast->m_pQueueNext = buffer;
        else source->m_pQueueFirst = buffer;
        source->m_pQueueLast = buffer;
        ++source->m_queued;
    }
    // A buffer entered from a queue plays from its loop start.
    if (source->m_pBuffer == nullptr && source->m_pQueueFirst != nullptr) {
        // Happens only when nothing is current, so adding to a source in mid-play does not disturb
        // its position.
        source->m_pBuffer = source->m_pQueueFirst;
        source->m_offset = source->m_pBuffer->m_loopStart;
    }
}

void alSourceUnqueueBuffers(ALuint name, ALsizei count, ALuint* names)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    ALsource* source = alFindSource(context, name);
    if (source == nullptr || count <= 0) return;
    // The call is refused as a whole: asking for 3 with 2 processed removes none. Buffers not yet
    // played through can be taken only after a stop, which marks them all as processed.
    if (count > source->m_processed || names == nullptr) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    // Takes from the head, the oldest first, and also stops if the queue runs out before the count
    // does; the names after that stay unwritten.
    for (ALsizei i = 0; i < count && source->m_pQueueFirst != nullptr; ++i) {
        ALbuffer* buffer = source->m_pQueueFirst;
        source->m_pQueueFirst = buffer->m_pQueueNext;
        if (source->m_pQueueFirst != nullptr) source->m_pQueueFirst->m_pQueuePrev = nullptr;
        else source->m_pQueueLast = nullptr;
        // Cleared links leave the buffer ready to be queued on this or another source.
        buffer->m_pQueueNext = buffer->m_pQueuePrev = nullptr;
        // The source must not go on pointing at a buffer it has given back. With none current, the
        // next queue call attaches the head of the queue.
        if (source->m_pBuffer == buffer) source->m_pBuffer = nullptr;
        names[i] = buffer->m_name;
        // Both counts drop together, so processed still counts the done buffers at the head of
        // what remains.
        --source->m_queued;
        --source->m_processed;
    }
}

void alDistanceModel(ALenum model)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    // Relies on the models having consecutive values from AL_INVERSE_DISTANCE to
    // AL_EXPONENT_DISTANCE_FADE; AL_NONE is allowed separately.
    if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_FADE)) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    // The gain calculation reads the model of the source, so this does not alter how existing
    // sources fade with distance.
    context->m_distanceModel = model;
}
