// The delay, filter and reverb effects: impulse and constant inputs through
// their instances, their parameter clamps and mappings, and the channels each
// leaves alone.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "Files/Sound/Audio_Emitter.h"
#include "support/temp_folder.h"

#include "audio/mixing_fixture.h"
#include "support/value_makers.h"

namespace {

// Runs the effect over an interleaved signal in blocks of 512 frames, as a bus does.
void ProcessBlocks(AudioEffect& effect, std::vector<float>& samples, size_t channels)
{
    const size_t frames = samples.size() / channels;
    for (size_t f = 0; f < frames; f += 512) {
        // The last block may be shorter: 1200 frames run as 512, 512 and 176. Effects therefore
        // have to carry their state across blocks of unequal size.
        const size_t count = frames - f < 512 ? frames - f : 512;
        effect.Process(samples.data() + f * channels, channels, count);
    }
}

// One frame's sample of channel c.
float At(const std::vector<float>& samples, size_t channels, size_t frame, size_t c)
{
    return samples[frame * channels + c];
}

}  // namespace

using EffectTypes = MixingTest;

TEST_F(EffectTypes, DelayHearsTheLineOneFrameAfterItsTime)
{
    // At 48 kHz a delay of this length falls between two frames, which forces the line to
    // interpolate.
    constexpr float kHalfFrame = 0.5f / 48000.0f;
    struct Case {
        const char* label;
        float time, feedback, mix;
        size_t frames;
        // The expected output frame given the input x (frame -> value).
        float (*expected)(const std::vector<float>& x, size_t frame);
    };
    // Frames before the start of the signal count as silence, matching a line that begins empty.
    auto before = [](const std::vector<float>& x, size_t n, size_t back) { return n >= back ? x[n - back] : 0.0f; };
    // The table stores plain function pointers, and only lambdas without captures convert to
    // those. A static local can be named inside them without being captured.
    static auto s_before = before;
    // Even at time 0 the wet signal is the previous frame, so a delay of t seconds is heard t x
    // 48000 + 1 frames later. Half a frame is thus read midway between one and two frames back.
    const Case kCases[] = {
        {"time 0: one frame late", 0.0f, 0.0f, 1.0f, 64,
         [](const std::vector<float>& x, size_t n) { return s_before(x, n, 1); }},
        {"half a frame: the average of one and two frames back", kHalfFrame, 0.0f, 1.0f, 64,
         [](const std::vector<float>& x, size_t n) { return (s_before(x, n, 2) - s_before(x, n, 1)) * 0.5f + s_before(x, n, 1); }},
        {"half mix: dry and wet halves", 0.0f, 0.0f, 0.5f, 64,
         [](const std::vector<float>& x, size_t n) { return x[n] * 0.5f + s_before(x, n, 1) * 0.5f; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The order is bypass, time, feedback, mix.
        std::vector<float> params = {0.0f, c.time, c.feedback, c.mix};
        DelayEffect delay(params);
        std::vector<float> x(c.frames);
        // A sine plus a sawtooth makes neighbouring frames differ, so a read that is off by one
        // frame cannot pass.
        for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3f * float(i)) + 0.1f * float(i % 7);
        // Channel 0 the signal, channel 1 its negation.
        std::vector<float> block(2 * c.frames);
        // The negated copy would expose two channels that share one memory, because their sums
        // would cancel.
        for (size_t i = 0; i < c.frames; ++i) block[2 * i] = x[i], block[2 * i + 1] = -x[i];
        ProcessBlocks(delay, block, 2);
        for (size_t n = 0; n < c.frames; ++n) {
            ASSERT_FLOAT_EQ(At(block, 2, n, 0), c.expected(x, n)) << "frame " << n;
            ASSERT_FLOAT_EQ(At(block, 2, n, 1), -c.expected(x, n)) << "frame " << n;
        }
    }
}

TEST_F(EffectTypes, DelayImpulseAndItsFeedbackCopies)
{
    struct Case {
        float feedback;
        std::vector<std::pair<size_t, float>> heard;  // every non-zero output frame
    };
    // Half a second is 24000 frames, heard at 24001. Each trip through the feedback adds another
    // 24001 frames and halves the level: 48002 at 0.5 and 72003 at 0.25. The next copy, at 96004,
    // lies past the 80000 frames processed.
    const Case kCases[] = {
        {0.0f, {{24001, 1.0f}}},
        {0.5f, {{24001, 1.0f}, {48002, 0.5f}, {72003, 0.25f}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.feedback);
        // With a mix of 1 the dry impulse at frame 0 is not heard, so the list holds echoes alone.
        std::vector<float> params = {0.0f, 0.5f, c.feedback, 1.0f};
        DelayEffect delay(params);
        std::vector<float> block(2 * 80000, 0.0f);
        block[0] = 1.0f;
        ProcessBlocks(delay, block, 2);
        std::vector<std::pair<size_t, float>> heard;
        for (size_t n = 0; n < 80000; ++n) {
            if (At(block, 2, n, 0) != 0.0f) heard.emplace_back(n, At(block, 2, n, 0));
            // The impulse went into channel 0 only; a sound here would mean that feedback crosses
            // between channels.
            ASSERT_EQ(At(block, 2, n, 1), 0.0f);
        }
        EXPECT_EQ(heard, c.heard);
    }
}

// A new time glides over 720 frames; the ramp always stays inside the line.
TEST_F(EffectTypes, DelayTimeGlidesAndNeverReadsPastTheOldestFrame)
{
    std::vector<float> params = {0.0f, 0.1f, 0.0f, 1.0f};
    DelayEffect delay(params);
    // The instance already stands at 0.1, so this write starts a glide instead of jumping, and 360
    // of its 720 frames bring it to 0.15.
    delay.UpdateParam(DelayEffectStruct::kTime, 0.2f);
    std::vector<float> block(2 * 360, 0.0f);
    delay.Process(block.data(), 2, 360);
    EXPECT_NEAR(delay.time.current, 0.15f, 1e-5f);
    delay.Process(block.data(), 2, 360);
    EXPECT_NEAR(delay.time.current, 0.2f, 1e-5f);
    delay.Process(block.data(), 2, 360);
    // Adding 720 small steps leaves a rounding error, hence the closeness check above. Once the
    // ramp is over the next frame sets the target itself, and equality holds.
    EXPECT_EQ(delay.time.current, 0.2f);

    // Fill the line once round with 1, 2, ...: the oldest frame holds 1.
    DelayLine& line = delay.line;
    // Five seconds at 48 kHz are 240000 frames, and one more is needed because the newest frame
    // also takes a place. Counting up to 240001 stays exact in a float.
    ASSERT_EQ(line.GetNumFrames(), 240001u);
    // A full round overwrites the silence recorded by the three blocks above, wherever the write
    // position stands now.
    for (uint64_t i = 1; i <= line.GetNumFrames(); ++i) line.Write(0, float(i));
    EXPECT_EQ(line.Read(0, 5.0f), 1.0f);
    // 0.0001 s is 4.8 frames. Without a limit the read would wrap round the ring and return one of
    // the newest frames in place of the oldest.
    EXPECT_EQ(line.Read(0, 5.0001f), 1.0f) << "an overshooting glide reads the oldest frame";
    EXPECT_EQ(line.Read(0, -0.0001f), float(line.GetNumFrames())) << "an undershooting one the newest";
}

// Channels past the line's count have no memory: only their dry share remains.
TEST_F(EffectTypes, DelayChannelsPastTheLineKeepTheirDryShare)
{
    std::vector<float> params = {0.0f, 0.0f, 0.0f, 0.25f};
    DelayEffect delay(params);
    // The block below has three channels, so its channel 2 is the one without a line.
    ASSERT_EQ(delay.line.GetNumChannels(), 2u);
    std::vector<float> block(3 * 4, 1.0f);
    ProcessBlocks(delay, block, 3);
    // The dry share is 1 - 0.25 of an input of 1.
    for (size_t n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(At(block, 3, n, 2), 0.75f) << n;
    // Bypassed, the block is untouched but the line still records.
    delay.UpdateParam(0, 1.0f);
    std::vector<float> quiet(3 * 4, 2.0f);
    ProcessBlocks(delay, quiet, 3);
    for (float v : quiet) EXPECT_EQ(v, 2.0f);
    delay.UpdateParam(0, 0.0f);
    std::vector<float> after(3, 0.0f);
    ProcessBlocks(delay, after, 3);
    // The input here is silence, so what is heard is the wet share of the last recorded frame. Had
    // the line paused during bypass, the answer would be 0.25 x 1, from the first block.
    EXPECT_FLOAT_EQ(after[0], 0.25f * 2.0f) << "the echo of the bypassed block";
}

// A constant is a signal of 0 Hz: a high-pass filter must settle at 0 and a low-pass filter at the
// input's own level, whatever the cutoff and q.
TEST_F(EffectTypes, FiltersPassOrBlockAConstant)
{
    struct Case {
        AudioEffect::Type type;
        float cutoff, q;
        float settles;
        // Single-precision coefficients of a low cutoff miss unity by a little.
        float tolerance;
    };
    const Case kCases[] = {
        {AudioEffect::HPF2, 10.0f, 1.0f, 0.0f, 1e-4f},    {AudioEffect::HPF2, 1000.0f, 100.0f, 0.0f, 1e-4f},
        {AudioEffect::HPF2, 20000.0f, 1.0f, 0.0f, 1e-4f}, {AudioEffect::LPF2, 20000.0f, 1.0f, 1.0f, 1e-4f},
        {AudioEffect::LPF2, 100.0f, 1.0f, 1.0f, 1e-3f},   {AudioEffect::LPF2, 1000.0f, 100.0f, 1.0f, 1e-4f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.cutoff << " " << c.q);
        std::vector<float> params = {0.0f, c.cutoff, c.q};
        AudioEffect* filter = AudioEffect::Create(c.type, params);
        ASSERT_NE(filter, nullptr);
        // Two seconds at 48 kHz give even the filters with a q of 100 time to stop ringing, so the
        // last frame shows the settled value.
        std::vector<float> block(2 * 96000, 1.0f);
        ProcessBlocks(*filter, block, 2);
        EXPECT_NEAR(block[block.size() - 2], c.settles, c.tolerance);
        EXPECT_NEAR(block[block.size() - 1], c.settles, c.tolerance);
        // The caller owns what Create returns.
        delete filter;
    }
}

TEST_F(EffectTypes, FilterParametersClampAtTheRateOfTheMoment)
{
    struct Case {
        const char* property;
        int rate;
        double set, read;
    };
    // The lower limit of the cutoff is 10 and the upper one the smaller of 20000 and half the
    // device rate: at 22050 Hz, 30000 becomes 11025. A q is kept between 1 and 100.
    const Case kCases[] = {
        {"cutoff", 48000, 5.0, 10.0},       {"cutoff", 48000, 30000.0, 20000.0}, {"cutoff", 22050, 30000.0, 11025.0},
        {"cutoff", 48000, 440.0, 440.0},    {"q", 48000, 0.5, 1.0},              {"q", 48000, 500.0, 100.0},
        {"q", 48000, 7.0, 7.0},
    };
    for (AudioEffect::Type type : {AudioEffect::HPF2, AudioEffect::LPF2}) {
        AudioEffectStruct* filter = AudioEffectStruct::Create(type);
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << type << " " << c.property << " " << c.set << " at " << c.rate);
            // The rate is changed before the write, because the setter clamps against the rate it
            // finds at that moment.
            m_device.m_frequency = c.rate;
            Set(filter, c.property, Real(c.set));
            EXPECT_EQ(Get(filter, c.property).val, c.read);
        }
        // Put back so that the next filter type and the checks below start from the usual rate.
        m_device.m_frequency = 48000;
    }
    // New filters start at the end of their range where they let nearly the whole spectrum
    // through.
    EXPECT_EQ(Get(AudioEffectStruct::Create(AudioEffect::LPF2), "cutoff").val, 20000.0);
    EXPECT_EQ(Get(AudioEffectStruct::Create(AudioEffect::HPF2), "cutoff").val, 10.0);
    EXPECT_EQ(Get(AudioEffectStruct::Create(AudioEffect::HPF2), "q").val, 1.0);
}

// Eight channels are filtered; a new cutoff changes the coefficients, not the state.
TEST_F(EffectTypes, FiltersLeaveChannelsPastEightAndKeepTheirState)
{
    std::vector<float> params = {0.0f, 1000.0f, 1.0f};
    LPF2Effect filter(params);
    std::vector<float> block(10 * 16);
    // Each channel holds its own constant, channel number plus one, so a value filtered into the
    // wrong channel would be noticed.
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i % 10) + 1.0f;
    const std::vector<float> input = block;
    ProcessBlocks(filter, block, 10);
    for (size_t n = 0; n < 16; ++n) {
        // Sixteen frames are too few for a 1000 Hz low-pass filter to settle, so each filtered
        // frame still differs from its input.
        EXPECT_NE(At(block, 10, n, 0), At(input, 10, n, 0));
        EXPECT_EQ(At(block, 10, n, 8), At(input, 10, n, 8));
        EXPECT_EQ(At(block, 10, n, 9), At(input, 10, n, 9));
    }
    // The last output is part of the filter's memory. Clearing it when the cutoff moves would make
    // a jump in the sound.
    const float y1 = filter.y1[0];
    const float b0 = filter.b0;
    filter.UpdateParam(LPF2EffectStruct::kCutoff, 2000.0f);
    EXPECT_NE(filter.b0, b0);
    EXPECT_EQ(filter.y1[0], y1);
}

TEST_F(EffectTypes, ReverbImpulseReturnsFromTheShortestComb)
{
    // The last value is the mix. At 1 the output is the reverb alone, so it must be exactly zero
    // until the first return.
    std::vector<float> params = {0.0f, 0.5f, 0.5f, 1.0f};
    Reverb1Effect reverb(params);
    std::vector<float> block(2 * 1200, 0.0f);
    block[0] = 1.0f;
    ProcessBlocks(reverb, block, 2);
    for (size_t n = 0; n < 1116; ++n) ASSERT_EQ(At(block, 2, n, 0), 0.0f) << n;
    // The shortest comb is 1116 frames long and returns the impulse at 0.015 of its level. That
    // frame falls in the third block, so the comb's memory has to survive two block boundaries.
    EXPECT_FLOAT_EQ(At(block, 2, 1116, 0), 0.015f);
    // The right input was silent, and with combs of its own the right side stays silent too.
    for (size_t n = 0; n < 1200; ++n) ASSERT_EQ(At(block, 2, n, 1), 0.0f) << n;
}

TEST_F(EffectTypes, ReverbMixZeroAndChannelsPastTwoAreUntouched)
{
    struct Case {
        float mix;
        size_t channels;
        size_t firstUntouched;
    };
    // The third number is the first channel that must come out unchanged. At mix 0 that is channel
    // 0, on six channels it is 2, and a mono block has no such channel.
    const Case kCases[] = {{0.0f, 2, 0}, {1.0f, 6, 2}, {0.5f, 1, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.mix << " on " << c.channels);
        std::vector<float> params = {0.0f, 0.5f, 0.5f, c.mix};
        Reverb1Effect reverb(params);
        std::vector<float> block(c.channels * 3000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(0.01f * float(i));
        const std::vector<float> input = block;
        ProcessBlocks(reverb, block, c.channels);
        // Without this flag a reverb that did nothing at all would pass the comparisons.
        bool changed = false;
        for (size_t n = 0; n < 3000; ++n)
            for (size_t ch = 0; ch < c.channels; ++ch) {
                if (ch >= c.firstUntouched) {
                    ASSERT_EQ(At(block, c.channels, n, ch), At(input, c.channels, n, ch));
                }
                else changed |= At(block, c.channels, n, ch) != At(input, c.channels, n, ch);
            }
        EXPECT_EQ(changed, c.firstUntouched > 0);
    }
}

TEST_F(EffectTypes, ReverbMapsSizeAndDamp)
{
    struct Case {
        float value;
        float roomSize, damp;
    };
    // Values are first limited to 0..1, then mapped: room size is 0.7 + 0.28 x value and damp is
    // 0.4 x value, so 0.5 gives 0.84 and 0.2. Room size is the combs' feedback and stays below 1
    // even at the top, which lets the tail die away.
    const Case kCases[] = {{-1.0f, 0.7f, 0.0f}, {0.0f, 0.7f, 0.0f}, {0.5f, 0.84f, 0.2f}, {1.0f, 0.98f, 0.4f},
                           {3.0f, 0.98f, 0.4f}};
    std::vector<float> params = {0.0f, 0.5f, 0.5f, 0.0f};
    Reverb1Effect reverb(params);
    EXPECT_FLOAT_EQ(reverb.roomSize, 0.84f);
    EXPECT_FLOAT_EQ(reverb.damp, 0.2f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        reverb.UpdateParam(Reverb1EffectStruct::kSize, c.value);
        reverb.UpdateParam(Reverb1EffectStruct::kDamp, c.value);
        EXPECT_FLOAT_EQ(reverb.roomSize, c.roomSize);
        EXPECT_FLOAT_EQ(reverb.damp, c.damp);
        // A change has to reach each comb, and the two damping factors must keep adding up to 1,
        // as 0.2 and 0.8 do.
        for (const LowPassFeedbackCombFilter* comb : reverb.combs) {
            EXPECT_FLOAT_EQ(comb->feedback, c.roomSize);
            EXPECT_FLOAT_EQ(comb->damp1, c.damp);
            EXPECT_FLOAT_EQ(comb->damp2, 1.0f - c.damp);
        }
    }
    // The struct keeps the plain 0..1 values that scripts see: its size reads 0.5, not the mapped
    // 0.84.
    AudioEffectStruct* effect = AudioEffectStruct::Create(AudioEffect::Reverb1);
    EXPECT_EQ(Get(effect, "size").val, 0.5);
    EXPECT_EQ(Get(effect, "mix").val, 0.0);
    Set(effect, "size", Real(-1.0));
    EXPECT_EQ(Get(effect, "size").val, 0.0);
    Set(effect, "damp", Real(2.0));
    EXPECT_EQ(Get(effect, "damp").val, 1.0);
}

// A delay on a user bus fed by an emitter is heard in what the host's disk
// driver writes: each frame is half the sine plus half of it 376 frames back.
TEST_F(EffectTypes, ADelayOnABusIsHeardInTheOutput)
{
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    std::vector<int16_t> sine(4800);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0 + 0.5)));
    AudioBus* bus = Audio_CreateBus();
    CEmitter emitter;
    g_pAudioMixer->LinkEmitterToBus(&emitter, bus);
    auto* delay = static_cast<DelayEffectStruct*>(AudioEffectStruct::Create(AudioEffect::Delay));
    // 375 frames of delay plus the line's one extra frame make the 376 checked below. Time and mix
    // are set before the effect goes on the bus, since a write to a running instance would glide
    // over 720 frames.
    delay->SetTime(375.0f / 48000.0f);
    delay->SetMix(0.5f);
    bus->SetEffect(0, delay);
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", raw);
        ALCdevice* device = alcOpenDevice(nullptr);
        ASSERT_NE(device, nullptr);
        ALuint source = 0;
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(MakeBuffer(AL_FORMAT_MONO16, sine, 48000)));
        // Both output channels are expected to carry the sample at its own level, so the source
        // must not be placed in space.
        alSourcei(source, AL_NON_POSITIONAL, 1);
        {
            // The open device may already be mixing on another thread, so the bus is changed under
            // the mixer's lock. It also has to happen before the source plays, or the first frames
            // could miss the delay.
            MutexLock lock(&AudioMixer::mutex);
            Source(source)->m_pBus = bus;
        }
        alSourcePlay(source);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto state = [source] {
            ALint s = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &s);
            return s;
        };
        while (state() != AL_STOPPED && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(alcCloseDevice(device));
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> out;
    // Stops at the end of the file; a last piece shorter than a float is dropped.
    for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) out.push_back(v);
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0f) ++first;
    ASSERT_EQ(first % 2, 0u);
    // The comparison covers the sine's own 4800 frames and not the echo that trails behind them.
    ASSERT_GE(out.size(), first + 2 * sine.size());
    for (size_t i = 0; i < sine.size(); ++i) {
        const float now = static_cast<float>(sine[i]) / 32768.0f;
        // For the first 376 frames the line has nothing to give, and only the dry half is heard.
        const float back = i >= 376 ? static_cast<float>(sine[i - 376]) / 32768.0f : 0.0f;
        ASSERT_NEAR(out[first + 2 * i], 0.5f * now + 0.5f * back, 1e-5f) << "frame " << i;
        ASSERT_NEAR(out[first + 2 * i + 1], 0.5f * now + 0.5f * back, 1e-5f) << "frame " << i;
    }
}
