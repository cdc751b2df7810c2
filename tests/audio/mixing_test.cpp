/*
 * Drives playing sources through AL calls, mixes blocks, and compares the samples with values
 * worked out separately in the test. The three groups are names for one fixture: the resampling
 * and block tests play sources and read mixed output, while the parameter tests call
 * calcSourceParams on sources that never play. MixBlock mixes first and then advances the sources,
 * so offsets and states checked after it are those the next block starts from. Cases in a table
 * share one device and context, so a case that plays a source stops it at the end, or its samples
 * could add to the next case's mix. Settings that shape a block, such as clock, timestamps, format
 * and mask, must be in place before that block is mixed.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "audio/mixing_fixture.h"
#include "Platform/MemoryManager.h"
#include "support/blocks_in_use.h"

namespace {

// The square root of one half: equal-power panning gives both sides this gain at the centre, as
// the squares of the two gains then add up to 1.
constexpr float kHalfRoot2 = 0.70710677f;

// Interleaved frames of one channel count from a flat list of values.
std::vector<float> Channel(const std::vector<float>& block, int channels, int channel)
{
    std::vector<float> out;
    // Starts at the channel's own sample and steps one whole frame at a time: from {L0, R0, L1,
    // R1} with two channels, channel 1 gives {R0, R1}.
    for (size_t i = static_cast<size_t>(channel); i < block.size(); i += static_cast<size_t>(channels))
        out.push_back(block[i]);
    return out;
}

// The bytes of sample values as a buffer holds them.
template <typename Sample>
std::vector<uint8_t> BytesOf(std::initializer_list<Sample> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(Sample));
    // A plain byte copy keeps the machine's own byte order, and the size follows from Sample, so
    // the element type decides how many bytes each value takes.
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}
// Fixes the element type: a braced list of plain integers given straight to BytesOf would be
// deduced as int and take four bytes a sample instead of two.
std::vector<uint8_t> int16s(std::initializer_list<int16_t> values) { return BytesOf(values); }
std::vector<uint8_t> floats(std::initializer_list<float> values) { return BytesOf(values); }

}  // namespace

using MixerResampling = MixingTest;
using MixerParameters = MixingTest;
using MixerBlock = MixingTest;

// A source at half the device rate reads a sample, then the midpoint to the
// next, in every sample format; at its end the last frame holds, then silence.
TEST_F(MixerResampling, HalfRateSourcesAlternateSamplesAndMidpoints)
{
    struct Case {
        const char* name;
        ALenum format;
        std::vector<float> left, right;  // the expected float value of each frame
        std::vector<uint8_t> bytes;
    };
    // Each value is a multiple of 1/128, so the 8-bit, 16-bit and float forms hold it exactly and
    // share one expectation. In unsigned 8-bit, where 128 is zero, 0.5 is 128 + 64 = 192 and -1 is
    // 0; 127/128 is 255 there and 32512 in 16 bits.
    const std::vector<float> a = {0.5f, -0.25f, 0.75f, -1.0f};
    const std::vector<float> b = {-0.5f, 0.125f, 0.0f, 127.0f / 128.0f};
    const Case kCases[] = {
        {"mono 8", AL_FORMAT_MONO8, a, a, {192, 96, 224, 0}},
        {"mono 16", AL_FORMAT_MONO16, a, a, int16s({16384, -8192, 24576, -32768})},
        {"mono float", AL_FORMAT_MONO_FLOAT32, a, a, floats({0.5f, -0.25f, 0.75f, -1.0f})},
        {"stereo 8", AL_FORMAT_STEREO8, a, b, {192, 64, 96, 144, 224, 128, 0, 255}},
        {"stereo 16", AL_FORMAT_STEREO16, a, b, int16s({16384, -16384, -8192, 4096, 24576, 0, -32768, 32512})},
        {"stereo float", AL_FORMAT_STEREO_FLOAT32, a, b,
         floats({0.5f, -0.5f, -0.25f, 0.125f, 0.75f, 0.0f, -1.0f, 127.0f / 128.0f})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // 24000 Hz on the 48000 Hz device moves the source half a frame per output frame, so its
        // four frames fill eight of the twelve mixed below.
        const ALuint source = PlaySource(MakeBuffer(c.format, c.bytes, 24000));
        const std::vector<float> block = MixBlock(12);
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& v = side == 0 ? c.left : c.right;
            std::vector<float> expected;
            for (size_t i = 0; i < v.size(); ++i) {
                expected.push_back(v[i]);
                // The last frame has no successor and blends with itself, which holds its value.
                // For the left channel the eight values are 0.5, 0.125, -0.25, 0.25, 0.75, -0.125,
                // -1, -1.
                const float next = i + 1 < v.size() ? v[i + 1] : v[i];
                expected.push_back(next * 0.5f + v[i] * 0.5f);
            }
            // The four frames after the source's end must be zeros, not leftovers of the -99 that
            // MixBlock fills its output with.
            expected.resize(12, 0.0f);
            const std::vector<float> got = Channel(block, 2, side);
            for (size_t k = 0; k < expected.size(); ++k) EXPECT_FLOAT_EQ(got[k], expected[k]) << "side " << side << " frame " << k;
        }
        // MixBlock has already advanced the source past its end, so it must have stopped and gone
        // back to offset 0.
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, AL_STOPPED);
        EXPECT_EQ(Source(source)->m_offset, 0);
        EXPECT_NE(Source(source)->m_pBuffer, nullptr) << "a single buffer stays attached";
        alSourceStop(source);
    }
}

// Samples that lie at any address (a buffer sound at an odd offset of its
// script buffer, an embedded WAV image at an odd place in its file) read as
// the same values as aligned ones.
TEST_F(MixerResampling, SamplesAtOddAddressesReadAsAnyOther)
{
    struct Case {
        const char* name;
        ALenum format;
        std::vector<uint8_t> bytes;
        // An empty right side marks a mono case, where both outputs are expected to carry the left
        // values.
        std::vector<float> left, right;
    };
    const Case kCases[] = {
        {"mono 16", AL_FORMAT_MONO16, int16s({16384, -8192, 24576, -32768}), {0.5f, -0.25f, 0.75f, -1.0f}, {}},
        {"stereo 16", AL_FORMAT_STEREO16, int16s({16384, -16384, -8192, 4096}), {0.5f, -0.25f}, {-0.5f, 0.125f}},
        {"mono float", AL_FORMAT_MONO_FLOAT32, floats({0.5f, -0.25f, 0.75f}), {0.5f, -0.25f, 0.75f}, {}},
        {"stereo float", AL_FORMAT_STEREO_FLOAT32, floats({0.5f, -0.5f, -0.25f, 0.125f}), {0.5f, -0.25f},
         {-0.5f, 0.125f}},
    };
    for (const Case& c : kCases) {
        // Both offsets are odd, so neither a 2-byte nor a 4-byte sample can fall on its natural
        // boundary.
        for (size_t misalignment : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.name << " at +" << misalignment);
            // The 0xAA bytes in front are filler that would show up in the samples if a read began
            // too early. The bytes live in m_data so that they outlast the block; when m_data
            // grows, its inner vectors move but keep their storage, so pointers into earlier ones
            // stay valid.
            std::vector<uint8_t>& kept = m_data.emplace_back(misalignment, uint8_t{0xAA});
            kept.insert(kept.end(), c.bytes.begin(), c.bytes.end());
            ALuint buffer = 0;
            alGenBuffers(1, &buffer);
            // The pointer is taken only after the insert, since growing the vector may move its
            // bytes. The rate equals the device's, so each output frame reads exactly one sample
            // with no blending.
            alBufferData(buffer, c.format, kept.data() + misalignment, static_cast<ALsizei>(c.bytes.size()), 48000);
            ASSERT_EQ(alGetError(), AL_NO_ERROR);
            const ALuint source = PlaySource(buffer);
            const std::vector<float> block = MixBlock(static_cast<int>(c.left.size()));
            const std::vector<float>& right = c.right.empty() ? c.left : c.right;
            for (size_t k = 0; k < c.left.size(); ++k) {
                EXPECT_FLOAT_EQ(block[2 * k], c.left[k]) << "frame " << k;
                EXPECT_FLOAT_EQ(block[2 * k + 1], right[k]) << "frame " << k;
            }
            alSourceStop(source);
        }
    }
}

// Reads past a buffer's end wrap within the buffer (looping) or walk on through
// the queue, however far the step jumps, and the advance lands where the reads went.
TEST_F(MixerResampling, PositionsPastTheEndWrapOrWalkOnAsTheAdvanceDoes)
{
    struct Case {
        const char* name;
        bool looping;
        std::vector<int> buffers;  // frame counts: one attached buffer when looping, else a queue
        float pitch;
        int startOffset;
        int frames;
    };
    // At pitch 9 a looping buffer of 4 frames is read at 0, 9, 18, 27, which wraps to frames 0, 1,
    // 2, 3: a single step can pass the end more than once. In the queue of three 4-frame buffers
    // the same step goes from frame 0 to frame 9, the second frame of the third buffer, jumping
    // over the whole second buffer, and then past the end at 18.
    const Case kCases[] = {
        {"loop inside the block", true, {100}, 1.0f, 90, 64},
        {"loop at a fractional step", true, {10}, 2.5f, 0, 16},
        {"loop overshoot longer than the buffer", true, {4}, 9.0f, 0, 8},
        {"queue walked buffer by buffer", false, {4, 4, 4}, 3.0f, 0, 8},
        {"queue overshoot longer than a buffer", false, {4, 4, 4}, 9.0f, 0, 8},
        {"queue ends inside the block", false, {5, 3}, 1.0f, 2, 16},
        // 300 x 16384 x 1600 passes 32 bits: the advance must not wrap.
        {"high pitch over a long block", true, {1000}, 300.0f, 0, 1600},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> all;
        std::vector<ALuint> names;
        for (int count : c.buffers) {
            std::vector<int16_t> values;
            for (int i = 0; i < count; ++i) values.push_back(static_cast<int16_t>(100 * (all.size() + 1)));
            for (int16_t v : values) all.push_back(v);
            names.push_back(MakeBuffer(AL_FORMAT_MONO16, values, 48000));
        }
        // Built by hand because PlaySource starts playing at once, while here the loop flag or
        // queue, the pitch and the start offset have to be set before play begins.
        ALuint source = 0;
        alGenSources(1, &source);
        alSourcei(source, AL_NON_POSITIONAL, 1);
        if (c.looping) {
            alSourcei(source, AL_BUFFER, static_cast<ALint>(names[0]));
            alSourcei(source, AL_LOOPING, 1);
        } else {
            alSourceQueueBuffers(source, static_cast<ALsizei>(names.size()), names.data());
        }
        alSourcef(source, AL_PITCH, c.pitch);
        alSourcef(source, AL_SAMPLE_OFFSET, static_cast<float>(c.startOffset));
        alSourcePlay(source);

        const std::vector<float> got = Channel(MixBlock(c.frames), 2, 0);
        const int64_t total = static_cast<int64_t>(all.size());
        // Positions are fixed point with 14 fraction bits, so one frame is 16384. Pitch 2.5 gives
        // a step of 40960: the second output frame reads index 40960 >> 14 = 2 with fraction 8192
        // / 16384 = 0.5. 64 bits leave room for the longest case.
        const uint64_t step = static_cast<uint64_t>(c.pitch * 16384.0f);
        uint64_t position = static_cast<uint64_t>(c.startOffset) << 14;
        for (int k = 0; k < c.frames; ++k, position += step) {
            int64_t index = static_cast<int64_t>(position >> 14);
            float expected = 0.0f;
            // A looping source has a sample for every position, while a queue falls silent once
            // the index passes its last frame.
            if (c.looping || index < total) {
                index %= total;
                // The blend partner depends on the kind of source: a loop blends its last frame
                // into its first, and a queue's very last frame holds. Inside the queue the last
                // frame of one buffer blends into the first of the next, since the values lie end
                // to end in one list.
                const int64_t next = c.looping ? (index + 1) % total : (index + 1 < total ? index + 1 : index);
                const float t = static_cast<float>(position & 16383) / 16384.0f;
                expected = (all[next] / 32768.0f) * t + (all[index] / 32768.0f) * (1.0f - t);
            }
            EXPECT_FLOAT_EQ(got[k], expected) << "frame " << k;
        }

        const ALsource* s = Source(source);
        // The loop above leaves position one step past the last frame read, which is where the
        // advance must land. For the loop starting at 90 that is 90 + 64 = 154, so offset 54 in
        // the 100-frame buffer.
        const int64_t end = static_cast<int64_t>(position >> 14);
        if (c.looping) {
            EXPECT_EQ(s->m_state, AL_PLAYING);
            EXPECT_EQ(s->m_offset, end % total);
        } else if (end >= total) {
            EXPECT_EQ(s->m_state, AL_STOPPED);
            EXPECT_EQ(s->m_pBuffer, nullptr);
            EXPECT_EQ(s->m_offset, 0);
            EXPECT_EQ(s->m_processed, static_cast<int>(names.size()));
        } else {
            size_t b = 0;
            int64_t offset = end;
            while (offset >= c.buffers[b]) offset -= c.buffers[b++];
            EXPECT_EQ(s->m_state, AL_PLAYING);
            EXPECT_EQ(s->m_pBuffer, alFindBuffer(m_pContext, names[b]));
            EXPECT_EQ(s->m_offset, offset);
            EXPECT_EQ(s->m_processed, static_cast<int>(b));
        }
        alSourceStop(source);
    }
}

// A pitch no step can hold is limited: the source plays on, inside its buffer.
TEST_F(MixerResampling, AnyPitchKeepsThePositionInsideTheBuffer)
{
    // Two kinds of excess: 1e30 times 16384 is still a finite float but far beyond a 64-bit
    // integer, while FLT_MAX times 16384 overflows to infinity.
    for (float pitch : {1e30f, FLT_MAX}) {
        const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(1000, 1000), 48000));
        alSourcei(source, AL_LOOPING, 1);
        alSourcef(source, AL_PITCH, pitch);
        MixBlock(1600);
        // A second block starts from the position the first advance left, so a bad offset would
        // also be read from here.
        MixBlock(1600);
        EXPECT_EQ(Source(source)->m_state, AL_PLAYING);
        EXPECT_GE(Source(source)->m_offset, 0);
        EXPECT_LT(Source(source)->m_offset, 1000);
        alSourceStop(source);
    }
}

// Direction around the listener picks the panning table's entry; distance
// inside the reference distance blends in the ambient share.
TEST_F(MixerParameters, PanningFollowsTheDirectionFromTheListener)
{
    // Entries 128 apart are a quarter turn apart: 0 is ahead, 128 right, 256 behind and 384 left.
    // Ahead and behind share the same gains, as two front outputs cannot tell them apart. The zero
    // at 128 is compared with a tolerance because rounding can leave a tiny remainder.
    EXPECT_FLOAT_EQ(m_device.m_panningTable[0][0], kHalfRoot2);
    EXPECT_FLOAT_EQ(m_device.m_panningTable[0][1], kHalfRoot2);
    EXPECT_NEAR(m_device.m_panningTable[128][0], 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(m_device.m_panningTable[128][1], 1.0f);
    EXPECT_FLOAT_EQ(m_device.m_panningTable[256][0], kHalfRoot2);
    EXPECT_FLOAT_EQ(m_device.m_panningTable[256][1], kHalfRoot2);
    EXPECT_FLOAT_EQ(m_device.m_panningTable[384][0], 1.0f);

    struct Case {
        const char* name;
        float x, y, z;
        float at[3];
        float left, right;
    };
    // At half the reference distance, 1 by default, half the gain follows the direction and half
    // is ambient, spread at 0.7071 a side. To the right this gives 0.5 x 0 + 0.3536 on the left
    // and 0.5 x 1 + 0.3536 = 0.8536 on the right. At distance 0 only the ambient share remains.
    const float ambient = 0.5f / std::sqrt(2.0f);
    const Case kCases[] = {
        {"ahead beyond the reference distance", 0, 0, -5, {0, 0, -1}, kHalfRoot2, kHalfRoot2},
        {"at the listener", 0, 0, 0, {0, 0, -1}, kHalfRoot2, kHalfRoot2},
        {"right", 3, 0, 0, {0, 0, -1}, 0.0f, 1.0f},
        {"left", -3, 0, 0, {0, 0, -1}, 1.0f, 0.0f},
        {"behind", 0, 0, 4, {0, 0, -1}, kHalfRoot2, kHalfRoot2},
        {"height plays no part", 0, 7, -0.001f, {0, 0, -1}, kHalfRoot2, kHalfRoot2},
        {"half the reference distance to the right", 0.5f, 0, 0, {0, 0, -1}, ambient, 0.5f + ambient},
        {"ahead of a listener facing +x", 5, 0, 0, {1, 0, 0}, kHalfRoot2, kHalfRoot2},
        {"left of a listener facing +x", 0, 0, -5, {1, 0, 0}, 1.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The first three values are the direction faced and the last three the up vector. With +y
        // up, a listener facing +x has +z on the right, so a source at -z is on the left.
        const float orientation[6] = {c.at[0], c.at[1], c.at[2], 0.0f, 1.0f, 0.0f};
        alListenerfv(AL_ORIENTATION, orientation);
        ALuint source = 0;
        alGenSources(1, &source);
        // Without rolloff distance does not attenuate, so the gains below come from panning alone.
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        alSource3f(source, AL_POSITION, c.x, c.y, c.z);
        SMixingParams params{};
        // Asks for the parameters directly: the source needs no buffer and does not have to play.
        Source(source)->calcSourceParams(m_pContext, &m_device, 1.0f, &params);
        EXPECT_NEAR(params.m_gains[0], c.left, 1e-6f);
        EXPECT_NEAR(params.m_gains[1], c.right, 1e-6f);
        for (int i = 2; i < ZTAL_MAX_CHANNELS; ++i) EXPECT_EQ(params.m_gains[i], 0.0f);
        EXPECT_FLOAT_EQ(params.m_pitch, 1.0f);
    }
}

// Checks the gain of each distance model at chosen distances, including those where clamping,
// fading to zero or equal reference and maximum distances decide the result.
TEST_F(MixerParameters, DistanceModelsAttenuate)
{
    // Works in double and rounds to float once at the end, which keeps the expected value within
    // the few units in the last place that EXPECT_FLOAT_EQ accepts.
    auto power = [](float base, float exponent) { return static_cast<float>(std::pow(double(base), double(exponent))); };
    struct Case {
        ALenum model;
        // These go to the source below as reference distance, maximum distance and rolloff factor,
        // in that order.
        float r, m, k, distance;
        float expected;
    };
    // Linear at 6 gives 1 - (6 - 1) / (11 - 1) = 0.5, and past the maximum it stays at 0. Inverse
    // at 3 gives 1 / (1 + 2) = 1/3; exponent with rolloff 2 gives 4 to the power -2 = 1/16, or 1/4
    // when distance is clamped to 2. The fade models multiply in a factor that reaches 0 at the
    // maximum. Equal reference and maximum distances, which would make a zero divisor, give 1.
    const Case kCases[] = {
        {AL_LINEAR_DISTANCE_CLAMPED, 1, 11, 1, 6, 0.5f},
        {AL_LINEAR_DISTANCE_CLAMPED, 1, 11, 1, 20, 0.0f},
        {AL_LINEAR_DISTANCE, 1, 11, 1, 20, 0.0f},
        {AL_LINEAR_DISTANCE, 5, 5, 1, 20, 1.0f},
        {AL_INVERSE_DISTANCE, 1, FLT_MAX, 1, 3, 1.0f / 3.0f},
        {AL_INVERSE_DISTANCE_CLAMPED, 1, FLT_MAX, 1, 0.5f, 1.0f},
        {AL_INVERSE_DISTANCE_CLAMPED, 2, 1, 1, 8, 1.0f},
        {AL_EXPONENT_DISTANCE, 1, FLT_MAX, 2, 4, 1.0f / 16.0f},
        {AL_EXPONENT_DISTANCE_CLAMPED, 1, 2, 2, 4, 0.25f},
        {AL_INVERSE_DISTANCE_FADE, 1, 10, 1, 10, 0.0f},
        {AL_INVERSE_DISTANCE_FADE, 1, 10, 1, 4, power(6.0f / 9.0f, 0.4f) * 1.0f / 4.0f},
        {AL_EXPONENT_DISTANCE_FADE, 1, 10, 1, 5, power(5.0f, -1.0f) * power(5.0f / 9.0f, 0.5f)},
        {AL_EXPONENT_DISTANCE_FADE, 10, 10, 1, 5, 1.0f},
        {AL_NONE, 1, 10, 1, 5, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.model << std::dec << " at " << c.distance);
        ALuint source = 0;
        alGenSources(1, &source);
        // Takes panning out, so both outputs carry the bare distance gain; the position still
        // counts for the distance.
        alSourcei(source, AL_NON_POSITIONAL, 1);
        alSourcei(source, AL_DISTANCE_MODEL, c.model);
        alSourcef(source, AL_REFERENCE_DISTANCE, c.r);
        alSourcef(source, AL_MAX_DISTANCE, c.m);
        alSourcef(source, AL_ROLLOFF_FACTOR, c.k);
        // The listener is at the origin by default, so this coordinate alone sets the distance.
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, -c.distance);
        SMixingParams params{};
        Source(source)->calcSourceParams(m_pContext, &m_device, 1.0f, &params);
        EXPECT_FLOAT_EQ(params.m_gains[0], c.expected);
        EXPECT_FLOAT_EQ(params.m_gains[1], c.expected);
        EXPECT_EQ(params.m_gains[2], 0.0f);
    }
}

// Checks how the cone, the gain limits and the gain argument combine into one output gain.
TEST_F(MixerParameters, ConesAndGainLimitsShapeTheGain)
{
    struct Case {
        const char* name;
        float direction[3];
        float minGain, maxGain, gain;
        float expected;
    };
    // The source sits at z = -5, so +z points at the listener. The expected values compare the
    // angle off the axis directly with the cone angles, without halving them: {1, 0, 0} is 90
    // degrees off and still at full gain, {1, 0, -1} is 135 degrees off, midway between 90 and
    // 180, giving 1 - 0.75 x 0.5 = 0.625. Facing away gives the outer gain 0.25, which a minimum
    // gain of 0.5 lifts to 0.5.
    const Case kCases[] = {
        {"facing away: outer gain", {0, 0, -1}, 0, 1, 1, 0.25f},
        {"facing the listener", {0, 0, 1}, 0, 1, 1, 1.0f},
        {"at the inner angle", {1, 0, 0}, 0, 1, 1, 1.0f},
        {"halfway between the angles", {1, 0, -1}, 0, 1, 1, 1.0f - 0.75f * 0.5f},
        {"held up to the minimum gain", {0, 0, -1}, 0.5f, 1, 1, 0.5f},
        {"held down to the maximum gain", {0, 0, 1}, 0, 0.5f, 1, 0.5f},
        {"gain scales", {0, 0, 1}, 0, 1, 0.5f, 0.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ALuint source = 0;
        alGenSources(1, &source);
        alSourcei(source, AL_NON_POSITIONAL, 1);
        // Keeps the distance of 5 from attenuating, so only cone and limits shape the result.
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        alSourcef(source, AL_CONE_INNER_ANGLE, 90.0f);
        alSourcef(source, AL_CONE_OUTER_ANGLE, 180.0f);
        alSourcef(source, AL_CONE_OUTER_GAIN, 0.25f);
        alSourcef(source, AL_MIN_GAIN, c.minGain);
        alSourcef(source, AL_MAX_GAIN, c.maxGain);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, -5.0f);
        alSource3f(source, AL_DIRECTION, c.direction[0], c.direction[1], c.direction[2]);
        SMixingParams params{};
        // The gain under test is passed as an argument; the source's own AL_GAIN is left alone.
        Source(source)->calcSourceParams(m_pContext, &m_device, c.gain, &params);
        EXPECT_NEAR(params.m_gains[0], c.expected, 1e-5f);
    }
}

// Checks the pitch factor for movement along the line between source and listener.
TEST_F(MixerParameters, DopplerShiftsThePitchFactor)
{
    struct Case {
        const char* name;
        float sourceVelocity, listenerVelocity, sourceDoppler;
        float expected;
    };
    // The source is at z = -10, so a positive source velocity and a negative listener velocity
    // both close the gap. With sound at 343.3, a source at 34.33 gives 1 / 0.9 = 1.111 and a
    // listener at that speed 1.1. A source at 400 is held at 342.3, one below the speed of sound,
    // which keeps the divisor at 1 rather than negative. A source factor of 0.5 halves the
    // velocity used.
    const Case kCases[] = {
        {"still", 0, 0, 1, 1.0f},
        {"source approaching", 34.33f, 0, 1, 343.3f / (343.3f - 34.33f)},
        {"source faster than sound is held below it", 400, 0, 1, 343.3f / (343.3f - (343.3f - 1.0f))},
        {"listener approaching", 0, -34.33f, 1, (343.3f + 34.33f) / 343.3f},
        {"half the source's Doppler factor", 34.33f, 0, 0.5f, 343.3f / (343.3f - 34.33f * 0.5f)},
        {"no Doppler", 100, 0, 0, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        alListener3f(AL_VELOCITY, 0.0f, 0.0f, c.listenerVelocity);
        ALuint source = 0;
        alGenSources(1, &source);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, -10.0f);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, c.sourceVelocity);
        alSourcef(source, AL_DOPPLER_FACTOR, c.sourceDoppler);
        SMixingParams params{};
        Source(source)->calcSourceParams(m_pContext, &m_device, 1.0f, &params);
        EXPECT_FLOAT_EQ(params.m_pitch, c.expected);
    }
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
}

// A source started 10 ms after the last block ended starts 480 frames into a
// 512-frame block and advances only by the 32 frames it played.
TEST_F(MixerBlock, ASourceStartsWhereItsPlayTimeFallsInTheBlock)
{
    struct Case {
        int64_t playedAfterBlockEnd;  // microseconds
        int startFrame;
        int offsetAfter;
    };
    // 10000 microseconds at 48 kHz are 480 frames, which leaves 32 of the 512. 10 microseconds are
    // 0.48 of a frame and round down to 0. A time before the last block's end, or one 960 frames
    // later and so outside this block, starts at frame 0.
    const Case kCases[] = {{10000, 480, 32}, {0, 0, 512}, {10, 0, 512}, {-5000, 0, 512}, {20000, 0, 512}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.playedAfterBlockEnd);
        g_mixerTimestamp = 1000000;
        g_audioTimestamp = 1000000 + c.playedAfterBlockEnd;
        g_testClockNow = 1010700;
        // 1000 frames outlast the 512-frame block, so the source is still playing and its offset
        // shows exactly how far it advanced.
        const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(1000, 16384), 48000));
        const std::vector<float> left = Channel(MixBlock(512), 2, 0);
        // The first frame heard is already at full gain: a source that starts has no ramp up from
        // silence.
        for (int k = 0; k < 512; ++k) ASSERT_EQ(left[k], k < c.startFrame ? 0.0f : 0.5f) << "frame " << k;
        EXPECT_EQ(Source(source)->m_offset, c.offsetAfter);
        EXPECT_EQ(g_mixerTimestamp.load(), 1010700) << "the block's end is the clock's time";
        alSourceStop(source);
    }
}

// A stereo source on an output of more than two channels: its left reaches
// output 0, its right output 1, whatever the layout; the channels past the
// panning layout stay silent.
TEST_F(MixerBlock, AStereoSourceOnManyOutputsReachesOnlyTheFrontPair)
{
    const ALenum kFormats[] = {AL_FORMAT_QUAD32, AL_FORMAT_51CHN32, AL_FORMAT_61CHN32, AL_FORMAT_71CHN32};
    for (ALenum format : kFormats) {
        // Only the format changes, so the outputs grow to as many as eight while the panning table
        // from SetUp stays in use.
        m_device.m_format = format;
        const int outputs = DeviceChannels();
        SCOPED_TRACE(outputs);
        const ALuint source =
            PlaySource(MakeBuffer(AL_FORMAT_STEREO_FLOAT32, std::vector<float>{0.25f, -0.5f, 0.125f, 0.75f}, 48000));
        const std::vector<float> block = MixBlock(2);
        ASSERT_EQ(block.size(), static_cast<size_t>(2 * outputs));
        const float front[2][2] = {{0.25f, -0.5f}, {0.125f, 0.75f}};
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < outputs; ++j) {
                // Frames are as wide as the output count, so channel j of frame k is at k x
                // outputs + j, and a wrong stride would put the second frame's values in the wrong
                // places.
                const float expected = j < 2 ? front[k][j] : 0.0f;
                EXPECT_FLOAT_EQ(block[static_cast<size_t>(k * outputs + j)], expected) << k << "," << j;
            }
        alSourceStop(source);
    }
}

// Checks the conversion to 16 bits: scale by 32768, limit to the range of int16_t, then cut
// towards zero.
TEST_F(MixerBlock, SixteenBitOutputIsScaledClampedAndTruncated)
{
    m_device.m_format = AL_FORMAT_STEREO16;
    const std::vector<float> values = {0.5f, -0.99999f, 1.5f, -1.5f, 0.00002f, -0.00002f, 32767.0f / 32768.0f};
    // -0.99999 scales to -32767.67 and is cut to -32767, where rounding would give -32768. 1.5 and
    // -1.5 stop at the ends of the range, and 0.00002 scales to 0.66 and becomes 0.
    const std::vector<int16_t> expected = {16384, -32767, 32767, -32768, 0, 0, 32767};
    PlaySource(MakeBuffer(AL_FORMAT_MONO_FLOAT32, values, 48000));
    // Filled with 99 so that a sample the mixer does not write is noticed. aluMixData is called
    // directly because MixBlock always hands it a float buffer.
    std::vector<int16_t> out(values.size() * 2, 99);
    aluMixData(&m_device, out.data(), static_cast<int>(values.size()));
    for (size_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(out[2 * k], expected[k]) << "frame " << k;
        EXPECT_EQ(out[2 * k + 1], expected[k]) << "frame " << k;
    }
}

// A new gain ramps across the block by one addition per frame; a gain that
// stays below the audible threshold adds nothing; steady blocks take no memory.
TEST_F(MixerBlock, GainChangesRampAcrossTheBlock)
{
    constexpr int kFrames = 64;
    const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(4000, 16384), 48000));
    // Each call mixes and advances one more block, so the order of the calls below matters.
    auto left = [&] { return Channel(MixBlock(kFrames), 2, 0); };

    for (float v : left()) EXPECT_EQ(v, 0.5f);
    alSourcef(source, AL_GAIN, 0.5f);
    ALfloat applied = 0.0f;
    alGetSourcef(source, AL_GAIN, &applied);
    EXPECT_EQ(applied, 1.0f) << "the mixer has not applied the new gain yet";
    const std::vector<float> ramp = left();
    float g = 1.0f;
    // Dividing by 64, a power of two, makes the step exactly -0.0078125. The ramp's first frame is
    // still at the old gain and its last at 0.5078125; the new gain itself is first heard in the
    // following block.
    const float delta = (0.5f - 1.0f) / kFrames;
    for (int k = 0; k < kFrames; ++k, g += delta) EXPECT_FLOAT_EQ(ramp[k], g * 0.5f) << "frame " << k;
    alGetSourcef(source, AL_GAIN, &applied);
    EXPECT_EQ(applied, 0.5f);

    const int64_t blocks = test_support::BlocksInUse();
    // The vectors that left() makes are freed by the end of this loop, so the count compared next
    // holds only memory still kept after the block.
    for (float v : left()) EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(test_support::BlocksInUse(), blocks) << "a steady block allocates nothing";

    alSourcef(source, AL_GAIN, 0.0005f);
    // Starts above the loudest possible sample here, 0.25, so the first comparison passes; from
    // then on the fade may only fall.
    float previous = 1.0f;
    for (float v : left()) {
        EXPECT_LE(v, previous);
        previous = v;
    }
    // Silence is expected one block after the change, since the block before it was spent ramping
    // down.
    for (float v : left()) EXPECT_EQ(v, 0.0f);
}

// Checks that a block is written as zeros when the source is masked, when no context is current
// and when there is no bus mixer.
TEST_F(MixerBlock, WithoutAContextOrBusMixerTheBlockIsSilent)
{
    const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(4000, 16384), 48000));
    MixBlock(32);
    alSourceSetListenerMask(source, 2);
    for (float v : MixBlock(32)) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(Source(source)->m_offset, 64) << "a source the device does not hear still moves on";

    m_device.m_format = AL_FORMAT_STEREO16;
    // Starts at 7, so the zeros expected below must have been written by the mixer and cannot be
    // left over from the buffer's creation.
    std::vector<int16_t> out(64, 7);
    alcMakeContextCurrent(nullptr);
    aluMixData(&m_device, out.data(), 32);
    alcMakeContextCurrent(m_pContext);
    for (int16_t v : out) EXPECT_EQ(v, 0);

    out.assign(64, 7);
    // The global is put back straight after the call, so code that runs later finds the bus mixer
    // again.
    AudioMixer* mixer = g_pAudioMixer;
    g_pAudioMixer = nullptr;
    aluMixData(&m_device, out.data(), 32);
    g_pAudioMixer = mixer;
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

// A source whose listener mask the device does not share is never heard, yet
// it moves on at its own rate from its first block and ends on time.
TEST_F(MixerBlock, AMaskedSourceMovesOnAndEndsUnheard)
{
    // 1000 frames at 24 kHz last 2000 frames of the 48 kHz device.
    const ALuint buffer = MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(1000, 16384), 24000);
    // The source is created and played under mask 2 before the mask returns to 1. It is expected
    // to keep the first, and the two have no bit in common, so the device never hears it.
    alcSetListenerMask(2);
    const ALuint source = PlaySource(buffer);
    alcSetListenerMask(1);
    // At half the device's rate 512 output frames use up 256 of the buffer's frames. The fourth
    // block would reach 1024, past the end at 1000, so the source stops there.
    const int kOffsets[] = {256, 512, 768};
    for (int expected : kOffsets) {
        for (float v : MixBlock(512)) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(Source(source)->m_state, AL_PLAYING);
        EXPECT_EQ(Source(source)->m_offset, expected);
    }
    MixBlock(512);
    EXPECT_EQ(Source(source)->m_state, AL_STOPPED) << "it ends where it would have been heard to end";
    EXPECT_EQ(Source(source)->m_offset, 0);
}

namespace {

// What another thread does to a source while the device has a block in hand:
// it runs when the mixer reads the clock to stamp the block's end.
std::function<void()> g_whileInHand;
// Stands in for the mixer clock and uses its reading as the moment to run the pending action,
// which places that action between mixing and advance on a single thread.
int64_t ClockWithALanding()
{
    // The exchange empties the slot before the action runs, so it happens once however often the
    // clock is read, even if the action itself reads it.
    if (g_whileInHand) std::exchange(g_whileInHand, nullptr)();
    return 5;
}

}  // namespace

// A restart or a seek that lands while the device mixes a block takes effect
// from the next block: the block's advance does not move the source on by
// frames it never played, on either device.
TEST_F(MixerBlock, AStartOrSeekWhileABlockIsMixedIsNotSkipped)
{
    std::vector<int16_t> ramp(4000);
    // Every sample differs, so a start even one frame off is caught; the largest, 8 x 3999 + 1 =
    // 31993, still fits 16 bits.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(8 * i + 1);
    const ALuint buffer = MakeBuffer(AL_FORMAT_MONO16, ramp, 48000);
    struct Case {
        const char* name;
        bool nullDevice;
        // Only the sign is used: 0 or more stops the source, attaches the buffer again and plays
        // it. In both kinds of case seekTo is the frame the next block must begin at.
        int restartAt;  // -1: a seek to seekTo while playing
        int seekTo;
    };
    const Case kCases[] = {
        {"restart, host output", false, 0, 0},
        {"seek, host output", false, -1, 100},
        {"restart, silent device", true, 0, 0},
        {"seek, silent device", true, -1, 100},
    };
    ALCdevice_null silent;
    silent.initPanning();
    silent.m_format = AL_FORMAT_STEREO_FLOAT32;
    silent.m_updateSize = 256;
    // 256 frames of two 4-byte floats, the size of one block of this device and of the copy into
    // out below.
    silent.m_pScratch = static_cast<uint8_t*>(MemoryManager::Alloc(256 * 8, __FILE__, __LINE__, true));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ALuint source = PlaySource(buffer);
        std::vector<float> out(512);
        // Runs one block on either device and leaves its samples in out, so the checks below are
        // the same for both.
        auto block = [&] {
            if (!c.nullDevice) {
                ca_callback(&m_device, out.data(), 256);
                return;
            }
            silent.m_t0 = 0;
            // 256 frames last 5333.3 microseconds. The integer division gives 5333, just short of
            // a block, and the added 1 makes exactly one due, counted from the m_t0 reset above. A
            // failed ASSERT here leaves only the lambda, not the test.
            ASSERT_EQ(silent.MixDueBlocks(256 * 1000000 / 48000 + 1), 1);
            std::memcpy(out.data(), silent.m_pScratch, out.size() * sizeof(float));
        };
        block();
        ASSERT_EQ(Source(source)->m_offset, 256);
        // Swapped in after the first block, so the action lands during the second, when the source
        // has an offset of 256 for the advance to start from.
        g_pMixerClock = ClockWithALanding;
        g_whileInHand = [&] {
            if (c.restartAt >= 0) {
                alSourceStop(source);
                alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
                alSourcePlay(source);
            } else {
                alSourcef(source, AL_SAMPLE_OFFSET, static_cast<float>(c.seekTo));
            }
        };
        block();
        g_pMixerClock = TestClock;
        // Had the advance still counted the block in hand, the offset would be 256 too high, for
        // instance 356 instead of 100 after the seek.
        EXPECT_EQ(Source(source)->m_offset, c.seekTo) << "the landing takes effect from the next block";
        block();
        // The third block must play from the landing point on: after a seek to 100 its first
        // sample is 801 / 32768.
        for (int k = 0; k < 256; ++k) {
            const float expected = static_cast<float>(ramp[static_cast<size_t>(c.seekTo + k)]) / 32768.0f;
            ASSERT_FLOAT_EQ(out[2 * static_cast<size_t>(k)], expected) << "frame " << k;
            ASSERT_FLOAT_EQ(out[2 * static_cast<size_t>(k) + 1], expected) << "frame " << k;
        }
        alSourceStop(source);
    }
}

// No resampler reads a double buffer: the message comes with every block, the
// block stays silent, and the source still moves on and ends on time.
TEST_F(MixerBlock, ADoubleBufferIsReportedEveryBlockAndStaysSilent)
{
    // 2000 doubles are 1000 stereo frames, so the first block ends at 512 and the second runs past
    // the end and stops the source.
    const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_STEREO_DOUBLE_EXT, std::vector<double>(2000, 0.5), 48000));
    testing::internal::CaptureStdout();
    const std::vector<float> first = MixBlock(512);
    EXPECT_EQ(Source(source)->m_offset, 512);
    const std::vector<float> second = MixBlock(512);
    // Capturing ends only after both blocks, so the text holds the messages of each.
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string message = "no mixing function for 2 source channels 8 source bytes\n";
    size_t count = 0;
    for (size_t at = output.find(message); at != std::string::npos; at = output.find(message, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << output;
    for (float v : first) EXPECT_EQ(v, 0.0f);
    for (float v : second) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(Source(source)->m_state, AL_STOPPED);
}

// A source mixes into its own bus, which feeds the main bus; a source whose
// bus the mixer no longer holds goes to the main bus.
TEST_F(MixerBlock, SourcesMixIntoTheirBus)
{
    AudioBus* bus = g_pAudioMixer->CreateBus();
    // Made directly and not by CreateBus, so it stands for a bus that the mixer does not hold.
    auto* gone = new AudioBus();
    const ALuint routed = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(100, 8192), 48000));
    const ALuint stray = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(100, 4096), 48000));
    alSourceBus(routed, bus);
    alSourceBus(stray, gone);
    // 8192 / 32768 = 0.25 through the routed bus and 4096 / 32768 = 0.125 sent straight to the
    // main bus add up to 0.375.
    for (float v : MixBlock(16)) EXPECT_EQ(v, 0.375f);
    EXPECT_EQ(bus->GetMixBuffer().Read(0, 15), 0.25f) << "the routed source alone is in its bus";
    EXPECT_EQ(bus->GetMixBuffer().Read(1, 15), 0.25f);
    // Mixing does more than fall back for one block: it points the source itself at the main bus,
    // so the pointer to the unknown bus is gone.
    EXPECT_EQ(Source(stray)->m_pBus, g_pAudioMixer->GetMainBus());
    EXPECT_EQ(Source(routed)->m_pBus, bus);
}
