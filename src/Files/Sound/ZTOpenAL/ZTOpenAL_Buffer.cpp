// Mixer buffers, the sample format table and the error state.
#include "Files/Code/RefString.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "Platform/MemoryManager.h"

// Keeps the sample buffers of a context in a doubly linked list and finds them by number, walking
// that list from its head. The public calls take the context from an ALContextLock, resolve names
// through alFindBuffer and report failures through alSetError, which alGetError later collects.
// The format table decides both what the format queries answer and what alBufferData accepts.
// Deleting has a fixed order: the buffer is first detached from the context's sources, then
// unlinked from the list, then freed.
std::atomic<ALenum> g_ALError{AL_NO_ERROR};

namespace {

// A row marked bufferable must have nonzero channels and bytes, because alBufferData divides by
// their product.
struct FormatInfo {
    ALenum format;
    int8_t channels;
    int8_t bytes;
    // alBufferData takes it.
    bool bufferable;
};

// The REAR codes name no channel layout and no sample size.
constexpr FormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1, true},
    {AL_FORMAT_MONO16, 1, 2, true},
    {AL_FORMAT_STEREO8, 2, 1, true},
    {AL_FORMAT_STEREO16, 2, 2, true},
    {AL_FORMAT_QUAD8, 4, 1, false},
    {AL_FORMAT_QUAD16, 4, 2, false},
    {AL_FORMAT_QUAD32, 4, 4, false},
    {AL_FORMAT_REAR8, 0, 0, false},
    {AL_FORMAT_REAR16, 0, 0, false},
    {AL_FORMAT_REAR32, 0, 0, false},
    {AL_FORMAT_51CHN8, 6, 1, false},
    {AL_FORMAT_51CHN16, 6, 2, false},
    {AL_FORMAT_51CHN32, 6, 4, false},
    {AL_FORMAT_61CHN8, 7, 1, false},
    {AL_FORMAT_61CHN16, 7, 2, false},
    {AL_FORMAT_61CHN32, 7, 4, false},
    {AL_FORMAT_71CHN8, 8, 1, false},
    {AL_FORMAT_71CHN16, 8, 2, false},
    {AL_FORMAT_71CHN32, 8, 4, false},
    {AL_FORMAT_QUAD8_LOKI, 4, 1, false},
    {AL_FORMAT_QUAD16_LOKI, 4, 2, false},
    {AL_FORMAT_MONO_FLOAT32, 1, 4, true},
    {AL_FORMAT_STEREO_FLOAT32, 2, 4, true},
    {AL_FORMAT_MONO_DOUBLE_EXT, 1, 8, true},
    {AL_FORMAT_STEREO_DOUBLE_EXT, 2, 8, true},
};

const FormatInfo* FindFormat(ALenum format)
{
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return &info;
    return nullptr;
}

// Removes the buffer from the source's queue and from its current buffer. A
// current buffer taken out of a queue hands play on to the buffer queued after it.
void DetachBuffer(ALsource* source, ALbuffer* buffer)
{
    // Counts the buffers ahead of this one, to be compared with the source's processed count
    // below.
    int32_t position = 0;
    ALbuffer* queued = source->m_pQueueFirst;
    while (queued != nullptr && queued != buffer) {
        queued = queued->m_pQueueNext;
        ++position;
    }
    // Stays null when the buffer is current without being queued; the source is then left with no
    // buffer at all.
    ALbuffer* successor = nullptr;
    if (queued != nullptr) {
        // Read before the links are cleared below, or play could not move on to the next buffer.
        successor = buffer->m_pQueueNext;
        if (buffer->m_pQueuePrev != nullptr) buffer->m_pQueuePrev->m_pQueueNext = buffer->m_pQueueNext;
        else source->m_pQueueFirst = buffer->m_pQueueNext;
        if (buffer->m_pQueueNext != nullptr) buffer->m_pQueueNext->m_pQueuePrev = buffer->m_pQueuePrev;
        else source->m_pQueueLast = buffer->m_pQueuePrev;
        buffer->m_pQueueNext = buffer->m_pQueuePrev = nullptr;
        --source->m_queued;
        // The processed buffers are the first ones in the queue, so the count drops only if the
        // removed one was among them. With A, B, C queued and one processed, removing A (position
        // 0) makes it 0, while removing B (position 1) leaves it at 1.
        if (position < source->m_processed) --source->m_processed;
    }
    if (source->m_pBuffer == buffer) {
        source->m_pBuffer = successor;
        // The old offset and fraction belonged to the removed buffer, so play enters the successor
        // at its loop start.
        source->m_offset = successor != nullptr ? successor->m_loopStart : 0;
        source->m_fraction = 0;
    }
}

// Neither the mixer nor a later query may reach a deleted buffer, and a source
// keeps its buffer when it stops or is deleted, so every source is searched.
void DetachFromEverySource(ALCcontext* context, ALbuffer* buffer)
{
    for (ALsource* source = context->m_pSourceFirst; source != nullptr; source = source->m_pNext)
        DetachBuffer(source, buffer);
    // Sources on the free list can still point at the buffer too.
    for (ALsource* source = context->m_pFreeSources; source != nullptr; source = source->m_pNext)
        DetachBuffer(source, buffer);
}

}  // namespace

// Records the code in the context, if there is one, and in the process-wide error. A newer error
// replaces one not yet collected.
void alSetError(ALCcontext* context, ALenum code)
{
    if (context != nullptr) context->m_error = code;
    g_ALError.store(code, std::memory_order_relaxed);
}

// Accepts a null context, so callers can pass on what the lock gave them without a check. Name 0
// never matches a buffer.
ALbuffer* alFindBuffer(ALCcontext* context, ALuint name)
{
    if (context == nullptr || name == 0) return nullptr;
    for (ALbuffer* buffer = context->m_pBufferFirst; buffer != nullptr; buffer = buffer->m_pNext)
        if (buffer->m_name == name) return buffer;
    return nullptr;
}

// Only releases memory: it neither unlinks the buffer nor detaches it from sources, so the caller
// must have seen to both where the context lives on. The sample data is freed only if the buffer
// was marked as its owner.
void alFreeBuffer(ALbuffer* buffer)
{
    if ((buffer->m_flags & ZTAL_BUFFER_OWNS_DATA) != 0) MemoryManager::Free(const_cast<void*>(buffer->m_pData));
    ZTFree(buffer->m_pDebugName);
    delete buffer;
}

// The exchange reads and clears in one step, so an error stored by another thread in between
// cannot be lost. The context's own m_error is left as it is.
ALenum alGetError() { return g_ALError.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

int channelsFromFormat(ALenum format)
{
    const FormatInfo* info = FindFormat(format);
    return info != nullptr ? info->channels : 0;
}

int bytesFromFormat(ALenum format)
{
    const FormatInfo* info = FindFormat(format);
    return info != nullptr ? info->bytes : 0;
}

void alGenBuffers(ALsizei count, ALuint* names)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    for (ALsizei i = 0; i < count; ++i) {
        if (context == nullptr) {
            // The caller's array is filled even without a context, with the name that matches no
            // buffer.
            names[i] = 0;
            continue;
        }
        auto* buffer = new ALbuffer();
        // Skips 0 when the counter wraps, since alFindBuffer treats 0 as no buffer.
        if (context->m_nextBufferName == 0) context->m_nextBufferName = 1;
        buffer->m_name = context->m_nextBufferName++;
        buffer->m_pPrev = context->m_pBufferLast;
        if (context->m_pBufferLast != nullptr) context->m_pBufferLast->m_pNext = buffer;
        else context->m_pBufferFirst = buffer;
        context->m_pBufferLast = buffer;
        names[i] = buffer->m_name;
    }
}

void alDeleteBuffers(ALsizei count, const ALuint* names)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    for (ALsizei i = 0; i < count; ++i) {
        ALbuffer* buffer = alFindBuffer(context, names[i]);
        // Unknown names, 0 and a name repeated in the same call are passed over without setting an
        // error.
        if (buffer == nullptr) continue;
        DetachFromEverySource(context, buffer);
        if (buffer->m_pPrev != nullptr) buffer->m_pPrev->m_pNext = buffer->m_pNext;
        else context->m_pBufferFirst = buffer->m_pNext;
        if (buffer->m_pNext != nullptr) buffer->m_pNext->m_pPrev = buffer->m_pPrev;
        else context->m_pBufferLast = buffer->m_pPrev;
        alFreeBuffer(buffer);
    }
}

bool alIsBuffer(ALuint name)
{
    ALContextLock lock;
    return alFindBuffer(lock.context(), name) != nullptr;
}

// All checks come before the first write, so a rejected call leaves the buffer's earlier data and
// format in force.
void alBufferData(ALuint name, ALenum format, const void* data, ALsizei size, ALsizei frequency)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    ALbuffer* buffer = alFindBuffer(context, name);
    if (buffer == nullptr) {
        alSetError(context, AL_INVALID_NAME);
        return;
    }
    if (size <= 0) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    const FormatInfo* info = FindFormat(format);
    if (info == nullptr || !info->bufferable) {
        alSetError(context, AL_INVALID_ENUM);
        return;
    }
    // Bytes of one sample across all channels. 16-bit stereo gives 2 * 2 = 4, so 4000 bytes make
    // 1000 frames, while 4002 bytes are refused for ending inside a frame.
    const int32_t frameSize = info->channels * info->bytes;
    // Without a rate a source would never move through the buffer nor end.
    if (size % frameSize != 0 || frequency <= 0) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    buffer->m_pData = data;
    buffer->m_size = size;
    buffer->m_format = format;
    buffer->m_frequency = frequency;
    buffer->m_frameSize = frameSize;
    buffer->m_loopStart = 0;
    buffer->m_frameCount = size / frameSize;
}

// On any error, and without a context, *value is left unwritten.
void alGetBufferi(ALuint name, ALenum parameter, ALint* value)
{
    ALContextLock lock;
    ALCcontext* context = lock.context();
    if (context == nullptr) return;
    if (value == nullptr) {
        alSetError(context, AL_INVALID_VALUE);
        return;
    }
    const ALbuffer* buffer = alFindBuffer(context, name);
    if (buffer == nullptr) {
        alSetError(context, AL_INVALID_NAME);
        return;
    }
    switch (parameter) {
    case AL_FREQUENCY: *value = buffer->m_frequency; break;
    // Bits of a single channel's sample, not of a frame: 16-bit stereo answers 2 * 8 = 16.
    case AL_BITS: *value = bytesFromFormat(buffer->m_format) * 8; break;
    case AL_CHANNELS: *value = channelsFromFormat(buffer->m_format); break;
    case AL_SIZE: *value = buffer->m_size; break;
    default: alSetError(context, AL_INVALID_ENUM); break;
    }
}

// Only sets a flag that alFreeBuffer reads, so the data must come from MemoryManager. An unknown
// name is ignored without an error.
void alBufferMarkNeedsFreed(ALuint name)
{
    ALContextLock lock;
    if (ALbuffer* buffer = alFindBuffer(lock.context(), name)) buffer->m_flags |= ZTAL_BUFFER_OWNS_DATA;
}

void alBufferDebugName(ALuint name, const char* text)
{
    ALContextLock lock;
    ALbuffer* buffer = alFindBuffer(lock.context(), name);
    if (buffer == nullptr) return;
    // The buffer owns its debug name, so the previous one is released before being replaced;
    // alFreeBuffer releases the last.
    ZTFree(buffer->m_pDebugName);
    buffer->m_pDebugName = ZTStrDup(text);
}
