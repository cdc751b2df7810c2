/*
 * Checks how the mixer takes in, describes and gives up sound buffers, from format codes to
 * deletion. Nearly all tests run in the fixture's fresh context, so names count up from 1 and can
 * be written as literals. A test calls the public functions by name, then looks up the object
 * behind the name to see fields that no query returns. Sample data stays with the caller unless
 * the buffer is marked, so arrays handed over here are static or are freed by hand. Errors are
 * taken after the calls that raise them, because a pending one would show up in a later check.
 */
#include <cstdint>
#include <vector>

#include "Files/Code/RefString.h"
#include "audio/mixer_fixture.h"
#include "Platform/MemoryManager.h"

// Codes that cannot be decoded give 0 for both numbers instead of raising an error. Channels times
// bytes is the size of one frame: AL_FORMAT_STEREO16 gives 2 * 2 = 4, AL_FORMAT_71CHN32 gives 8 *
// 4 = 32.
TEST(MixerFormats, ChannelsAndBytesPerSample)
{
    struct Case {
        ALenum format;
        int channels;
        int bytes;
    };
    const Case kCases[] = {
        {AL_FORMAT_MONO8, 1, 1},          {AL_FORMAT_STEREO16, 2, 2},      {AL_FORMAT_QUAD32, 4, 4},
        {AL_FORMAT_REAR16, 0, 0},         {AL_FORMAT_51CHN16, 6, 2},       {AL_FORMAT_61CHN8, 7, 1},
        {AL_FORMAT_71CHN32, 8, 4},        {AL_FORMAT_QUAD16_LOKI, 4, 2},   {AL_FORMAT_MONO_FLOAT32, 1, 4},
        {AL_FORMAT_STEREO_DOUBLE_EXT, 2, 8}, {0x1104, 0, 0},               {0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(channelsFromFormat(c.format), c.channels);
        EXPECT_EQ(bytesFromFormat(c.format), c.bytes);
    }
}

using MixerBuffers = MixerTest;

TEST_F(MixerBuffers, DataIsCheckedInOrderAndKeptOnError)
{
    // Static because the buffers point straight at it and outlive this function's body: they go
    // when TearDown destroys the context.
    static const uint8_t kData[64] = {};
    struct Case {
        const char* label;
        // Uses name + 100, which has not been handed out, since the loop makes one buffer per row.
        bool unknownName;
        ALenum format;
        ALsizei size;
        ALenum error;
        int32_t frames;  // frame count afterwards
        ALsizei frequency = 22050;
    };
    // Only whole frames are taken: 12 bytes of 16-bit stereo are 12 / 4 = 3 frames, while 10 bytes
    // leave 2 over. Stereo doubles take 16 bytes a frame, so 48 bytes are 3 frames. The row with
    // size -4 has a refused format as well, and its AL_INVALID_VALUE shows that the size is judged
    // first.
    const Case kCases[] = {
        {"whole stereo frames", false, AL_FORMAT_STEREO16, 12, AL_NO_ERROR, 3},
        {"part of a frame", false, AL_FORMAT_STEREO16, 10, AL_INVALID_VALUE, 0},
        {"no bytes", false, AL_FORMAT_MONO8, 0, AL_INVALID_VALUE, 0},
        {"an output-only format", false, AL_FORMAT_QUAD16, 8, AL_INVALID_ENUM, 0},
        {"no such code", false, 0x1234, 8, AL_INVALID_ENUM, 0},
        {"size before format", false, AL_FORMAT_QUAD16, -4, AL_INVALID_VALUE, 0},
        {"doubles are accepted", false, AL_FORMAT_STEREO_DOUBLE_EXT, 48, AL_NO_ERROR, 3},
        {"no such buffer", true, AL_FORMAT_MONO8, 8, AL_INVALID_NAME, 0},
        // A buffer without a rate would hold its source for ever.
        {"no sample rate", false, AL_FORMAT_MONO8, 8, AL_INVALID_VALUE, 0, 0},
        {"a negative rate", false, AL_FORMAT_MONO8, 8, AL_INVALID_VALUE, 0, -8000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new buffer for each row, so that 0 frames and a null pointer after an error mean the
        // refused call stored nothing. In the unknown-name row this buffer is a bystander that
        // must stay empty.
        const ALuint name = NewBuffer();
        alBufferData(c.unknownName ? name + 100 : name, c.format, kData, c.size, c.frequency);
        EXPECT_EQ(alGetError(), c.error);
        // The first call took the error, so a second one must find none.
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        const ALbuffer* buffer = Buffer(name);
        EXPECT_EQ(buffer->m_frameCount, c.frames);
        // Referred to in place, never copied.
        EXPECT_EQ(buffer->m_pData, c.error == AL_NO_ERROR ? static_cast<const void*>(kData) : nullptr);
    }
}

TEST_F(MixerBuffers, ErrorsGoToTheContextAndTheLastOneWins)
{
    const ALuint name = NewBuffer();
    // The two calls fail for different reasons, a refused format and then a zero size, so the code
    // read back tells which of them was kept.
    alBufferData(name, AL_FORMAT_QUAD16, nullptr, 8, 100);
    alBufferData(name, AL_FORMAT_MONO8, nullptr, 0, 100);
    EXPECT_EQ(m_pContext->m_error, AL_INVALID_VALUE);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Taking the error leaves the context's own field alone.
    EXPECT_EQ(m_pContext->m_error, AL_INVALID_VALUE);
}

TEST_F(MixerBuffers, Queries)
{
    static const float kSamples[4] = {};
    const ALuint floats = NewBuffer();
    // Four floats are 16 bytes, which is what AL_SIZE must return; AL_BITS is 4 bytes * 8 = 32.
    alBufferData(floats, AL_FORMAT_MONO_FLOAT32, kSamples, sizeof kSamples, 44100);
    // A buffer that never got data still answers queries, with 0 bits and no error.
    const ALuint empty = NewBuffer();
    struct Case {
        ALuint name;
        ALenum parameter;
        bool nullValue;
        ALint value;
        ALenum error;
    };
    // The value -1 in the failing rows is what the variable held before the call, so a failed
    // query must not write to it. The last row is wrong twice, with an unknown name and a null
    // pointer, and the pointer is reported.
    const Case kCases[] = {
        {floats, AL_BITS, false, 32, AL_NO_ERROR},
        {floats, AL_FREQUENCY, false, 44100, AL_NO_ERROR},
        {floats, AL_CHANNELS, false, 1, AL_NO_ERROR},
        {floats, AL_SIZE, false, 16, AL_NO_ERROR},
        {empty, AL_BITS, false, 0, AL_NO_ERROR},
        {floats, AL_GAIN, false, -1, AL_INVALID_ENUM},
        {floats + 50, AL_BITS, false, -1, AL_INVALID_NAME},
        {floats + 50, AL_BITS, true, -1, AL_INVALID_VALUE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.parameter);
        ALint value = -1;
        alGetBufferi(c.name, c.parameter, c.nullValue ? nullptr : &value);
        EXPECT_EQ(alGetError(), c.error);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(MixerBuffers, NamesAreNeverReused)
{
    ALuint names[3] = {};
    alGenBuffers(3, names);
    // Counting starts at 1, which leaves 0 free to mean no buffer.
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[2], 3u);
    alDeleteBuffers(1, &names[1]);
    EXPECT_FALSE(alIsBuffer(names[1]));
    EXPECT_TRUE(alIsBuffer(names[2]));
    EXPECT_FALSE(alIsBuffer(0));
    // Name 2 was deleted and stays retired, so the counter moves on to 4. Sources differ: their
    // names do come back.
    EXPECT_EQ(NewBuffer(), 4u);
    // Unknown names and non-positive counts are ignored without an error.
    const ALuint unknown[2] = {2, 99};
    // Name 2 is already deleted and 99 was never made.
    alDeleteBuffers(2, unknown);
    // With a count of -1 the array must not be touched: the names 1 and 3 in it are still live.
    alDeleteBuffers(-1, names);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Names 1, 3 and 4 are left.
    EXPECT_EQ(BufferCount(), 3);
}

TEST_F(MixerBuffers, OnlyAMarkedBufferFreesItsData)
{
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        // 4096 bytes are 1024 whole frames of 16-bit stereo, so alBufferData accepts the block and
        // the buffer really points at it when it is deleted.
        void* data = MemoryManager::Alloc(4096, __FILE__, __LINE__, true);
        const ALuint name = NewBuffer();
        alBufferData(name, AL_FORMAT_STEREO16, data, 4096, 48000);
        // The mark hands the block over to the buffer, and from then on the caller must not free
        // it.
        if (marked) alBufferMarkNeedsFreed(name);
        alDeleteBuffers(1, &name);
        EXPECT_EQ(MemoryManager::IsAllocated(data), !marked);
        // Without the mark the block is still the caller's, and it would leak if it were not freed
        // here.
        if (!marked) MemoryManager::Free(data);
    }
}

TEST_F(MixerBuffers, DebugNameIsAnOwnedCopy)
{
    const ALuint name = NewBuffer();
    char text[] = "music";
    alBufferDebugName(name, text);
    // Had the buffer kept the pointer, its name would now read "Xusic".
    text[0] = 'X';
    EXPECT_STREQ(Buffer(name)->m_pDebugName, "music");
    alBufferDebugName(name, "voice");
    EXPECT_STREQ(Buffer(name)->m_pDebugName, "voice");
    // Naming an unknown buffer is ignored and raises no error.
    alBufferDebugName(name + 1, "nobody");
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// A source keeps its buffer when it stops or is deleted; deleting the buffer
// must take it from every source so that nothing reads freed memory.
TEST_F(MixerBuffers, DeletingABufferDetachesItFromEverySource)
{
    // 200 mono frames, so the seek to 50 further down lands inside the first buffer.
    static const int16_t kSamples[200] = {};
    ALuint buffers[3] = {};
    alGenBuffers(3, buffers);
    for (ALuint b : buffers) alBufferData(b, AL_FORMAT_MONO16, kSamples, sizeof kSamples, 8000);

    // Stopped, but still attached to buffers[0].
    const ALuint attached = NewSource();
    alSourcei(attached, AL_BUFFER, static_cast<ALint>(buffers[0]));
    alSourcePlay(attached);
    alSourceStop(attached);

    // Playing, with buffers[0] at the head of a queue of three.
    const ALuint queued = NewSource();
    alSourceQueueBuffers(queued, 3, buffers);
    // Set by hand, as if one buffer had been played through, so that the deletion has a count to
    // correct.
    Source(queued)->m_processed = 1;
    alSourcef(queued, AL_SAMPLE_OFFSET, 50);
    alSourcePlay(queued);

    // Deleted while attached, so buffers[0] is still referred to from the free list, where a walk
    // over live sources alone would miss it.
    const ALuint parked = NewSource();
    alSourcei(parked, AL_BUFFER, static_cast<ALint>(buffers[0]));
    alDeleteSources(1, &parked);

    alDeleteBuffers(1, &buffers[0]);

    ALint value = -1;
    alGetSourcei(attached, AL_BUFFER, &value);
    EXPECT_EQ(value, 0);
    // The queued source drops the buffer, counts one processed buffer fewer and
    // plays on from the start of the next one.
    const ALsource* q = Source(queued);
    // Three were queued and the head is gone. The offset of 50 belonged to the deleted buffer, so
    // it goes back to 0.
    EXPECT_EQ(q->m_queued, 2);
    EXPECT_EQ(q->m_processed, 0);
    EXPECT_EQ(q->m_pQueueFirst, Buffer(buffers[1]));
    EXPECT_EQ(q->m_pBuffer, Buffer(buffers[1]));
    EXPECT_EQ(q->m_offset, 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Brought back from the free list, the deleted source has no buffer either.
    EXPECT_EQ(NewSource(), parked);
    alGetSourcei(parked, AL_BUFFER, &value);
    EXPECT_EQ(value, 0);

    // A buffer in the middle of a queue leaves it linked around the gap.
    alDeleteBuffers(1, &buffers[2]);
    // Only buffers[1] is left, so it is both first and last, and its next link must not point at
    // the deleted one.
    EXPECT_EQ(q->m_queued, 1);
    EXPECT_EQ(q->m_pQueueFirst, q->m_pQueueLast);
    EXPECT_EQ(q->m_pQueueFirst->m_pQueueNext, nullptr);
}
