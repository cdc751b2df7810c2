/*
 * Checks sources, the listener and the life of a context through the public calls, comparing what
 * the getters return with what the objects hold. Tests on the fixture get a fresh context, where
 * the first source is always named 1; the context tests at the end manage the current context
 * themselves and put the saved one back. Table-driven tests make a new source per row, so a value
 * left after an error is the default. Some fields and the global audio time are set by hand to
 * stand for progress the mixer would make. Setters ignore a missing source while getters report
 * it, so the expected error depends on the kind of call.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Platform/MemoryManager.h"
#include "audio/mixer_fixture.h"

using MixerSources = MixerTest;

// A deleted source comes back under its name, last deleted first, but with
// nothing of its past: a pool rebuilt smaller, or a sync group's source taken
// for a voice, starts from what a new source has.
TEST_F(MixerSources, ADeletedSourceComesBackUnderItsNameAsNew)
{
    static const uint8_t kSamples[16] = {};
    ALuint buffers[2] = {};
    alGenBuffers(2, buffers);
    for (ALuint b : buffers) alBufferData(b, AL_FORMAT_MONO8, kSamples, 16, 8000);
    ALuint names[2] = {};
    alGenSources(2, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[1], 2u);

    // Nearly every property is now moved off its default, so that one surviving the reuse shows up
    // below.
    const ALuint used = names[0];
    alSourcef(used, AL_PITCH, 2.0f);
    alSourcef(used, AL_GAIN, 0.25f);
    alSourcef(used, AL_MIN_GAIN, 0.5f);
    alSourcef(used, AL_REFERENCE_DISTANCE, 7.0f);
    alSourcef(used, AL_ROLLOFF_FACTOR, 3.0f);
    alSourcef(used, AL_MAX_DISTANCE, 9.0f);
    alSourcef(used, AL_CONE_INNER_ANGLE, 10.0f);
    alSourcef(used, AL_DOPPLER_FACTOR, 0.5f);
    alSource3f(used, AL_POSITION, 1.0f, 2.0f, 3.0f);
    alSourcei(used, AL_LOOPING, 1);
    alSourcei(used, AL_SOURCE_RELATIVE, 1);
    alSourcei(used, AL_NON_POSITIONAL, 1);
    alSourcei(used, AL_DISTANCE_MODEL, AL_NONE);
    alSourceQueueBuffers(used, 2, buffers);
    alSourcef(used, AL_SAMPLE_OFFSET, 3.0f);
    alSourceSetListenerMask(used, 4);
    // An address with no bus behind it; the test only compares it.
    alSourceBus(used, reinterpret_cast<AudioBus*>(0x10));
    alSourcePause(used);
    alDeleteSources(1, &used);
    ALint state = 0;
    // The name is invalid for as long as the source is on the free list.
    alGetSourcei(used, AL_SOURCE_STATE, &state);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);

    EXPECT_EQ(NewSource(), 1u);
    // Expected values come from a default-constructed source where possible, so the test follows a
    // change of defaults. The fields compared with constants below do not.
    const ALsource fresh;
    const ALsource* s = Source(1);
    EXPECT_EQ(s->m_state, AL_INITIAL);
    EXPECT_EQ(s->m_pitch, fresh.m_pitch);
    // AL_GAIN sets the target, and the applied gain is a field of its own, so both have to be
    // reset.
    EXPECT_EQ(s->m_targetGain, fresh.m_targetGain);
    EXPECT_EQ(s->m_gain, fresh.m_gain);
    EXPECT_EQ(s->m_minGain, fresh.m_minGain);
    EXPECT_EQ(s->m_referenceDistance, fresh.m_referenceDistance);
    EXPECT_EQ(s->m_rolloffFactor, fresh.m_rolloffFactor);
    EXPECT_EQ(s->m_maxDistance, fresh.m_maxDistance);
    EXPECT_EQ(s->m_coneInnerAngle, fresh.m_coneInnerAngle);
    EXPECT_EQ(s->m_dopplerFactor, fresh.m_dopplerFactor);
    EXPECT_EQ(std::vector<float>(s->m_position, s->m_position + 3), std::vector<float>(3, 0.0f));
    EXPECT_FALSE(s->m_looping);
    EXPECT_FALSE(s->m_headRelative);
    EXPECT_FALSE(s->m_nonPositional);
    EXPECT_EQ(s->m_distanceModel, AL_INVERSE_DISTANCE_CLAMPED);
    EXPECT_EQ(s->m_listenerMask, 1u);
    EXPECT_EQ(s->m_pBus, nullptr);
    EXPECT_EQ(s->m_pBuffer, nullptr);
    EXPECT_EQ(s->m_pQueueFirst, nullptr);
    EXPECT_EQ(s->m_queued, 0);
    EXPECT_EQ(s->m_processed, 0);
    EXPECT_EQ(s->m_offset, 0);
    EXPECT_EQ(s->m_dopplerPitch, 0.0f);
    // The buffers the deleted source held are free to be queued again, alone.
    const ALuint other = names[1];
    // Queue links are kept in the buffers, not in the source. buffers[1] used to follow
    // buffers[0], and a stale link would pull that one into the new queue.
    alSourceQueueBuffers(other, 1, &buffers[1]);
    EXPECT_EQ(Source(other)->m_queued, 1);
    EXPECT_EQ(Buffer(buffers[1])->m_pQueuePrev, nullptr);
    EXPECT_EQ(Buffer(buffers[0])->m_pQueueNext, nullptr);

    // The free list is last deleted first; then new names follow the counter.
    alDeleteSources(2, names);
    // Name 1 was deleted before 2, so 2 comes back first, then 1. With the free list empty, the
    // counter gives 3.
    EXPECT_EQ(NewSource(), 2u);
    EXPECT_EQ(NewSource(), 1u);
    EXPECT_EQ(NewSource(), 3u);
}

TEST_F(MixerSources, FloatPropertiesKeepToTheirRanges)
{
    struct Case {
        ALenum parameter;
        float value;
        ALenum error;
        float stored;  // read back through alGetSourcef
    };
    // A pitch from 0 up to 0.001 is raised to 0.001, while a negative one is refused and leaves 1.
    // NaN is false in every ordered comparison, so a check that only asks whether the value is
    // below 0 would let it in. AL_BYTE_OFFSET is accepted but does nothing without a buffer, yet
    // an offset of -1 is refused even then. The state cannot be set through this call.
    const Case kCases[] = {
        {AL_PITCH, 0.0f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, 0.0005f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, 2.5f, AL_NO_ERROR, 2.5f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_PITCH, NAN, AL_INVALID_VALUE, 1.0f},
        {AL_CONE_INNER_ANGLE, 360.0f, AL_NO_ERROR, 360.0f},
        {AL_CONE_OUTER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_MIN_GAIN, 0.25f, AL_NO_ERROR, 0.25f},
        {AL_MAX_GAIN, 1.5f, AL_INVALID_VALUE, 1.0f},
        {AL_CONE_OUTER_GAIN, -0.1f, AL_INVALID_VALUE, 0.0f},
        {AL_REFERENCE_DISTANCE, 100.0f, AL_NO_ERROR, 100.0f},
        {AL_MAX_DISTANCE, -1.0f, AL_INVALID_VALUE, FLT_MAX},
        {AL_ROLLOFF_FACTOR, 0.0f, AL_NO_ERROR, 0.0f},
        {AL_DOPPLER_FACTOR, 1.1f, AL_INVALID_VALUE, 1.0f},
        {AL_BYTE_OFFSET, 12.0f, AL_NO_ERROR, 0.0f},
        {AL_SAMPLE_OFFSET, -1.0f, AL_INVALID_VALUE, 0.0f},
        {AL_SOURCE_STATE, 1.0f, AL_INVALID_ENUM, static_cast<float>(AL_INITIAL)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.parameter << " " << c.value);
        const ALuint source = NewSource();
        alSourcef(source, c.parameter, c.value);
        EXPECT_EQ(alGetError(), c.error);
        // No row expects -7, so a getter that writes nothing is noticed.
        float stored = -7.0f;
        // The state is an enum, so it is read through the integer getter and converted for the
        // comparison.
        if (c.parameter == AL_SOURCE_STATE) {
            ALint state = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            stored = static_cast<float>(state);
        } else {
            alGetSourcef(source, c.parameter, &stored);
        }
        // Exact comparison is right here, because accepted values must come back unchanged apart
        // from the pitch floor.
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(MixerSources, IntegerPropertiesAndTheirErrors)
{
    struct Case {
        ALenum parameter;
        ALint value;
        ALenum error;
    };
    // The two switches take 0 or 1 and nothing else. A source's distance model is stored
    // unchecked, so 12345 reads back, whereas alDistanceModel refuses unknown codes. Pitch can be
    // set through the float call but not through this one.
    const Case kCases[] = {
        {AL_LOOPING, 1, AL_NO_ERROR},         {AL_LOOPING, 2, AL_INVALID_VALUE},
        {AL_SOURCE_RELATIVE, 1, AL_NO_ERROR}, {AL_SOURCE_RELATIVE, -1, AL_INVALID_VALUE},
        {AL_DISTANCE_MODEL, 12345, AL_NO_ERROR}, {AL_PITCH, 1, AL_INVALID_ENUM},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.parameter);
        const ALuint source = NewSource();
        alSourcei(source, c.parameter, c.value);
        EXPECT_EQ(alGetError(), c.error);
        if (c.error != AL_NO_ERROR) continue;
        ALint read = -1;
        alGetSourcei(source, c.parameter, &read);
        EXPECT_EQ(read, c.value);
    }
    // The own property: non-positional for any non-zero value.
    const ALuint source = NewSource();
    // Any non-zero value counts as true here, unlike AL_LOOPING, which refuses 2.
    alSourcei(source, AL_NON_POSITIONAL, 7);
    EXPECT_TRUE(Source(source)->m_nonPositional);
    // Truncated floats; the largest finite distance has no integer and reads as the lowest one.
    ALint value = 0;
    alSourcef(source, AL_REFERENCE_DISTANCE, 2.9f);
    alGetSourcei(source, AL_REFERENCE_DISTANCE, &value);
    EXPECT_EQ(value, 2);
    alGetSourcei(source, AL_MAX_DISTANCE, &value);
    EXPECT_EQ(value, INT32_MIN);
    // The type is undetermined because no buffer was attached or queued.
    alGetSourcei(source, AL_SOURCE_TYPE, &value);
    EXPECT_EQ(value, AL_UNDETERMINED);
    alGetSourcei(source, AL_DISTANCE_MODEL, &value);
    EXPECT_EQ(value, AL_INVERSE_DISTANCE_CLAMPED);
}

TEST_F(MixerSources, SettersOfAMissingSourceDoNothingWhileGettersReportIt)
{
    alSourcef(42, AL_PITCH, 2.0f);
    // 5 would be refused on a real source. No error here means the source is looked up before the
    // value is judged.
    alSourcei(42, AL_LOOPING, 5);
    alSource3f(42, AL_POSITION, 1, 2, 3);
    alSourcePlay(42);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    float f = 0;
    alGetSourcef(42, AL_PITCH, &f);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    // NewSource() returns 1 in this fresh context, which is the name the next call uses.
    alGetSourcef(NewSource(), AL_PITCH, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The source exists, so the error is about the property: gain does not take three components.
    alSource3f(1, AL_GAIN, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(MixerSources, AttachingABufferNeedsAnIdleSourceAndRewinds)
{
    static const int16_t kSamples[1000] = {};
    const ALuint buffer = NewBuffer();
    // 2000 bytes are 1000 mono frames, and at 1000 Hz a frame lasts one millisecond, so seconds
    // turn into frames easily.
    alBufferData(buffer, AL_FORMAT_MONO16, kSamples, sizeof kSamples, 1000);
    const ALuint source = NewSource();
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    ASSERT_EQ(alGetError(), AL_NO_ERROR);

    struct Seek {
        ALenum parameter;
        float value;
        int32_t offset;
    };
    // Fractions are cut off, so 250.7 becomes 250. Positions past the end stop at the frame count:
    // 30 s would be frame 30000 and becomes 1000.
    const Seek kSeeks[] = {
        {AL_SAMPLE_OFFSET, 1e9f, 1000}, {AL_SAMPLE_OFFSET, 250.7f, 250}, {AL_SEC_OFFSET, 0.5f, 500},
        {AL_SEC_OFFSET, 30.0f, 1000},
    };
    for (const Seek& s : kSeeks) {
        alSourcef(source, s.parameter, s.value);
        EXPECT_EQ(Source(source)->m_offset, s.offset);
    }
    alSourcef(source, AL_SAMPLE_OFFSET, 300.0f);
    // Playing starts from the offset set beforehand instead of rewinding: 300 frames at 1000 Hz
    // read as 0.3 s.
    alSourcePlay(source);
    ALint offset = 0;
    alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 300);
    float seconds = 0;
    alGetSourcef(source, AL_SEC_OFFSET, &seconds);
    EXPECT_FLOAT_EQ(seconds, 0.3f);

    // A playing source refuses a new buffer, even the one it already has.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);

    // A stopped source reads offset 0 while it keeps its place.
    alSourceStop(source);
    alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(Source(source)->m_offset, 300);
    // Attaching the same buffer again is enough to drop the kept place of 300 and start at 0.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Source(source)->m_offset, 0);

    // Name 0 detaches and clears the processed count.
    Source(source)->m_processed = 2;
    alSourcei(source, AL_BUFFER, 0);
    ALint attached = -1;
    alGetSourcei(source, AL_BUFFER, &attached);
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(Source(source)->m_processed, 0);
    // Without a buffer the offsets do nothing.
    alSourcef(source, AL_SAMPLE_OFFSET, 10.0f);
    EXPECT_EQ(Source(source)->m_offset, 0);
}

TEST_F(MixerSources, AppliedGainFollowsTheTargetOnlyThroughTheMixer)
{
    const ALuint source = NewSource();
    // The setter writes the target and the getter reads the applied gain, so the value just set
    // does not read back: the getter still gives 1.
    alSourcef(source, AL_GAIN, 0.5f);
    float gain = 0;
    alGetSourcef(source, AL_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(Source(source)->m_targetGain, 0.5f);
}

TEST_F(MixerSources, StatesAndPlayStamps)
{
    const ALuint source = NewSource();
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_INITIAL);

    // Mask and time must be set before the play call, which copies both into the source.
    alcSetListenerMask(6);
    g_audioTimestamp = 123456;
    // Play must overwrite this: the source ends up with the listener mask 6, not 1.
    alSourceSetListenerMask(source, 1);
    alSourcePlay(source);
    const ALsource* s = Source(source);
    EXPECT_EQ(s->m_state, AL_PLAYING);
    EXPECT_EQ(s->m_listenerMask, 6u);
    EXPECT_EQ(s->m_playTimestamp, 123456);
    EXPECT_TRUE(s->m_justStarted);
    // The audio time is global and not part of the context, so TearDown would not put it back.
    g_audioTimestamp = 0;

    struct Step {
        void (*call)(ALuint);
        ALenum state;
    };
    // The third step pauses a stopped source, which is allowed and ends in AL_PAUSED. Play then
    // works from there.
    const Step kSteps[] = {{alSourcePause, AL_PAUSED}, {alSourceStop, AL_STOPPED}, {alSourcePause, AL_PAUSED},
                           {alSourcePlay, AL_PLAYING}};
    for (const Step& step : kSteps) {
        step.call(source);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, step.state);
    }

    alSourceBus(source, reinterpret_cast<AudioBus*>(0x10));
    EXPECT_EQ(s->m_pBus, reinterpret_cast<AudioBus*>(0x10));
    // Takes the made-up address out again before TearDown destroys the source.
    alSourceBus(source, nullptr);
}

TEST_F(MixerSources, QueuesAndUnqueueing)
{
    static const uint8_t kSamples[16] = {};
    ALuint buffers[2] = {};
    alGenBuffers(2, buffers);
    for (ALuint b : buffers) alBufferData(b, AL_FORMAT_MONO8, kSamples, sizeof kSamples, 8000);
    const ALuint source = NewSource();

    const ALuint first[2] = {0, buffers[0]};  // 0 is skipped
    alSourceQueueBuffers(source, 2, first);
    const ALsource* s = Source(source);
    EXPECT_EQ(s->m_queued, 1);
    EXPECT_EQ(s->m_pBuffer, Buffer(buffers[0]));
    alSourceStop(source);  // processed := queued
    // Queued after the stop, so it does not count as processed: two are queued and one is done.
    alSourceQueueBuffers(source, 1, &buffers[1]);
    ALint count = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &count);
    EXPECT_EQ(count, 2);
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &count);
    EXPECT_EQ(count, 1);

    ALuint out[2] = {};
    // Two are asked for but one is processed. The call is refused as a whole, so nothing leaves
    // the queue and the output array keeps its zeros.
    alSourceUnqueueBuffers(source, 2, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(s->m_queued, 2);
    EXPECT_EQ(out[0], 0u);

    // Takes the oldest buffer off the head and lowers both counts by one.
    alSourceUnqueueBuffers(source, 1, out);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(out[0], buffers[0]);
    EXPECT_EQ(s->m_queued, 1);
    EXPECT_EQ(s->m_processed, 0);
    // The unqueued buffer was current: the source is left with none.
    EXPECT_EQ(s->m_pBuffer, nullptr);
    EXPECT_EQ(s->m_pQueueFirst, Buffer(buffers[1]));
}

TEST_F(MixerSources, ListenerAndDistanceModel)
{
    alListenerf(AL_GAIN, 0.5f);
    // Refused, so the gain of 0.5 set before it must still be there below.
    alListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_PITCH, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(m_pContext->m_listenerGain, 0.5f);

    // Six floats, first the forward vector (0, 0, 2), then the up vector (0, 3, 0). Their lengths
    // are not 1, which shows whether they get normalised.
    const float orientation[6] = {0, 0, 2, 0, 3, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    const float velocity[3] = {4, 5, 6};
    alListenerfv(AL_VELOCITY, velocity);
    alListener3f(AL_POSITION, 7, 8, 9);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(m_pContext->m_listenerAt[2], 2.0f);  // stored as given, not normalised
    EXPECT_EQ(m_pContext->m_listenerUp[1], 3.0f);
    EXPECT_EQ(m_pContext->m_listenerVelocity[2], 6.0f);
    EXPECT_EQ(m_pContext->m_listenerPosition[0], 7.0f);

    struct Case {
        ALenum model;
        ALenum error;
    };
    // The refused codes come last, so the final check shows that they leave the last accepted
    // model in place.
    const Case kCases[] = {{AL_NONE, AL_NO_ERROR}, {AL_INVERSE_DISTANCE, AL_NO_ERROR},
                           {AL_EXPONENT_DISTANCE_FADE, AL_NO_ERROR}, {0xD009, AL_INVALID_VALUE},
                           {AL_DISTANCE_MODEL, AL_INVALID_VALUE}};
    for (const Case& c : kCases) {
        alDistanceModel(c.model);
        EXPECT_EQ(alGetError(), c.error) << c.model;
    }
    EXPECT_EQ(m_pContext->m_distanceModel, AL_EXPONENT_DISTANCE_FADE);
}

TEST(MixerContexts, CallsWithoutAContextDoNothing)
{
    // No fixture here, so the test saves the current context and must put it back at the end.
    ALCcontext* saved = alcGetCurrentContext();
    alcMakeContextCurrent(nullptr);
    // 77 tells writing 0 from writing nothing: without a context alGenBuffers clears the name,
    // while alGenSources leaves it alone.
    ALuint name = 77;
    alGenBuffers(1, &name);
    EXPECT_EQ(name, 0u);
    name = 77;
    alGenSources(1, &name);
    EXPECT_EQ(name, 77u);
    EXPECT_FALSE(alIsBuffer(1));
    alSourceBus(1, nullptr);
    alcSetListenerMask(3);
    WavImage wav;
    // A complete image, 8-bit mono with four samples, so that the missing context is what makes
    // the call return 0.
    wav.Chunk("fmt ", WavImage::Format(1, 1, 8000, 8)).Chunk("data", {1, 2, 3, 4});
    EXPECT_EQ(alutCreateBufferFromFileImage(wav.Bytes().data(), static_cast<ALsizei>(wav.Bytes().size())), 0u);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alcMakeContextCurrent(saved);
}

// Names mean nothing without their context: it takes its sources and buffers,
// and the data its buffers own, with it.
TEST(MixerContexts, DestroyingAContextFreesWhatItHolds)
{
    ALCcontext* saved = alcGetCurrentContext();
    ALCcontext* context = alcCreateContext(nullptr, nullptr);
    alcMakeContextCurrent(context);
    // Never freed by this test: once the buffer is marked, destroying the context has to do it.
    void* data = MemoryManager::Alloc(64, __FILE__, __LINE__, true);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO8, data, 64, 8000);
    alBufferMarkNeedsFreed(buffer);
    alBufferDebugName(buffer, "owned");
    ALuint sources[2] = {};
    alGenSources(2, sources);
    // One source holds the buffer in its queue and the other sits on the free list, so the context
    // is destroyed with sources of both kinds.
    alSourceQueueBuffers(sources[0], 1, &buffer);
    alDeleteSources(1, &sources[1]);
    // Destroyed while still current, after which no context may be current; a pointer left there
    // would dangle.
    alcDestroyContext(context);
    EXPECT_FALSE(MemoryManager::IsAllocated(data));
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    alcMakeContextCurrent(saved);
}

// alutInit succeeds once per run; this is the only test that calls it.
TEST(MixerContexts, AlutInitOpensADeviceOnce)
{
    ALCcontext* saved = alcGetCurrentContext();
    int argc = 0;
    // A count without an argument array is refused. That leaves the current context alone and does
    // not use up the one success.
    EXPECT_FALSE(alutInit(&argc, nullptr));
    EXPECT_EQ(alcGetCurrentContext(), saved);

    // ASSERT rather than EXPECT, because the code below dereferences the context and device made
    // here.
    ASSERT_TRUE(alutInit(nullptr, nullptr));
    ALCcontext* context = alcGetCurrentContext();
    ASSERT_NE(context, saved);
    ALCdevice* device = alcGetContextsDevice(context);
    ASSERT_NE(device, nullptr);
    // The test driver's output takes the mixer's float stereo at 48 kHz.
    EXPECT_NE(dynamic_cast<ALCdevice_coreaudio*>(device), nullptr);
    EXPECT_EQ(device->m_format, AL_FORMAT_STEREO_FLOAT32);
    EXPECT_EQ(device->m_frequency, 48000);
    // The default listener looks down the negative z axis.
    EXPECT_EQ(context->m_listenerAt[2], -1.0f);
    EXPECT_EQ(context->m_speedOfSound, 343.3f);

    char* argv[1] = {nullptr};
    // Both pointers are given this time, so the refusal comes from the earlier success. A refused
    // call must not replace the context either.
    EXPECT_FALSE(alutInit(&argc, argv));
    EXPECT_FALSE(alutInit(nullptr, nullptr));
    EXPECT_EQ(alcGetCurrentContext(), context);

    // Device and context are the test's to dispose of. The context is made non-current before it
    // is destroyed, and the saved one goes back last.
    alcCloseDevice(device);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcMakeContextCurrent(saved);
}
