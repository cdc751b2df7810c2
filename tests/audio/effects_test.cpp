/*
 * Checks the effect structs that scripts set, the running instances they feed, and the smoothed
 * parameters inside those instances. A struct keeps its parameters as a list of floats with bypass
 * at index 0; its setters convert and limit a value, store it there and pass it on to the
 * instances. An instance begins at the struct's current values, then moves smoothly towards later
 * writes to parameters such as gain and mix while Process runs over interleaved frames. The struct
 * tests need the audio objects fixture, while the smoother, bitcrusher and gain tests build their
 * objects directly.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Sound/Effects/AudioParams.h"
#include "audio/objects_fixture.h"
#include "support/value_makers.h"

using EffectStructs = AudioObjectsTest;

TEST_F(EffectStructs, FactoriesKnowTheTypeNumbers)
{
    // A number that stands for no effect gives null from both factories, not some default effect.
    for (int type : {-1, 6, 1000}) {
        EXPECT_EQ(Audio_CreateEffectStruct(type), nullptr) << type;
        // Eight values are more than the longest list below needs, so the null comes from the type
        // and not from a list that is too short.
        std::vector<float> params(8, 0.0f);
        EXPECT_EQ(AudioEffect::Create(static_cast<AudioEffect::Type>(type), params), nullptr) << type;
    }
    struct Case {
        AudioEffect::Type type;
        const char* className;
        size_t params;
    };
    // The counts include bypass: a gain effect has 2, bypass and the gain itself.
    const Case kCases[] = {
        {AudioEffect::Bitcrusher, "BitcrusherEffect", 5}, {AudioEffect::Delay, "DelayEffect", 4},
        {AudioEffect::Gain, "GainEffect", 2},             {AudioEffect::HPF2, "HPF2Effect", 3},
        {AudioEffect::LPF2, "LPF2Effect", 3},             {AudioEffect::Reverb1, "Reverb1Effect", 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.className);
        AudioEffectStruct* effect = Audio_CreateEffectStruct(c.type);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->m_kind, OBJECT_KIND_AUDIOEFFECT);
        EXPECT_STREQ(effect->m_class, c.className);
        EXPECT_EQ(effect->params.size(), c.params);
        RValue type = Get(effect, "type");
        EXPECT_EQ(type.kind, VALUE_INT32);
        EXPECT_EQ(type.v32, c.type);
        // Every struct of a class shares one prototype.
        AudioEffectStruct* second = Audio_CreateEffectStruct(c.type);
        EXPECT_EQ(second->m_pPrototype, effect->m_pPrototype);
        // The comparison above would also hold for two null prototypes, which this rules out.
        ASSERT_NE(effect->m_pPrototype, nullptr);
    }
}

TEST_F(EffectStructs, BypassTakesTheTruthOfAnyValue)
{
    BitcrusherEffectStruct* effect = NewBitcrusher();
    RValue bypass = Get(effect, "bypass");
    EXPECT_EQ(bypass.kind, VALUE_BOOL);
    EXPECT_EQ(bypass.val, 0.0);

    RValue text = String("1");
    struct Case {
        const char* label;
        RValue value;
        bool bypassed;
    };
    // Being non-zero is not enough: 0.4 counts as false. Strings are converted to a number first.
    const Case kCases[] = {
        {"2", Real(2.0), true},         {"0", Real(0.0), false},      {"true", Real(1.0, VALUE_BOOL), true},
        {"int32 0", Int32(0), false},   {"the string \"1\"", text, true}, {"0.4", Real(0.4), false},
    };
    // With an instance running, each write can be followed to three places: the property read
    // back, the struct's list and the instance.
    effect->AddEffect();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Set(effect, "bypass", c.value);
        EXPECT_EQ(Get(effect, "bypass").val, c.bypassed ? 1.0 : 0.0);
        EXPECT_EQ(effect->params[0], c.bypassed ? 1.0f : 0.0f);
        EXPECT_EQ(effect->instances[0]->bypass, c.bypassed);
    }
    // Released after the last case that uses the string.
    FREE_RValue(&text);
}

TEST_F(EffectStructs, SettersClampAndConvert)
{
    RValue seven = String("7");
    struct Case {
        const char* property;
        RValue value;
        uint32_t kind;  // kind read back
        double read;
    };
    // Factor is limited to 1..100 and resolution to 2..16, both kept as whole numbers with the
    // fraction cut off, so 4.9 reads 4. Mix is limited to 0..1. Gain has a floor of 0, which NaN
    // also becomes, while 3.5 passes unchanged.
    const Case kCases[] = {
        {"factor", Real(0.0), VALUE_INT32, 1},        {"factor", Real(-5.0), VALUE_INT32, 1},
        {"factor", Real(250.0), VALUE_INT32, 100},    {"factor", Real(4.9), VALUE_INT32, 4},
        {"factor", seven, VALUE_INT32, 7},            {"resolution", Real(1.0), VALUE_INT32, 2},
        {"resolution", Real(40.0), VALUE_INT32, 16},  {"resolution", Int32(8), VALUE_INT32, 8},
        {"gain", Real(-1.0), VALUE_REAL, 0.0},        {"gain", Real(NAN), VALUE_REAL, 0.0},
        {"gain", Real(3.5), VALUE_REAL, 3.5},         {"gain", Int32(2), VALUE_REAL, 2.0},
        {"mix", Real(2.0), VALUE_REAL, 1.0},          {"mix", Real(-0.5), VALUE_REAL, 0.0},
        {"mix", Real(0.25), VALUE_REAL, 0.25},        {"mix", Real(1.0, VALUE_BOOL), VALUE_REAL, 1.0},
    };
    BitcrusherEffectStruct* effect = NewBitcrusher();
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.read);
        Set(effect, c.property, c.value);
        RValue read = Get(effect, c.property);
        EXPECT_EQ(read.kind, c.kind);
        // The number is stored in a different field for each kind, so the kind decides which one
        // to compare.
        EXPECT_EQ(read.kind == VALUE_INT32 ? read.v32 : read.val, c.read);
    }
    FREE_RValue(&seven);

    GainEffectStruct* gain = NewGain();
    EXPECT_EQ(Get(gain, "gain").val, 1.0);
    Set(gain, "gain", Real(-2.0));
    EXPECT_EQ(gain->GetGain(), 0.0f);
}

TEST_F(EffectStructs, TypeIsReadOnlyAndBadNumbersAreScriptErrors)
{
    GainEffectStruct* effect = NewGain();
    ZTErrorCapture errors;
    Set(effect, "type", Real(0.0));
    EXPECT_FALSE(errors.messages().empty());
    // Besides raising the error, the refused write must leave the type as it was.
    EXPECT_EQ(Get(effect, "type").v32, AudioEffect::Gain);

    // Cleared so that the count below sees only the error of the next write.
    errors.clear();
    RValue text = String("loud");
    Set(effect, "gain", text);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], "unable to convert string \"loud\" to number");
    FREE_RValue(&text);
}

TEST_F(EffectStructs, AccessorsIgnoreObjectsOfAnotherKind)
{
    ZTObjectBase* plain = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GainEffectStruct* gain = NewGain();
    // The accessors receive their object as a plain instance pointer, so they have to check its
    // kind before using it as an effect.
    auto* self = reinterpret_cast<CInstance*>(plain);
    // The result starts as a real 5 so that undefined must have been written by the getter.
    RValue result = Real(5.0);
    RValue value = Real(0.5);
    ZTRValue* args[2] = {reinterpret_cast<ZTRValue*>(&value), nullptr};
    Bitcrusher_prop_GetMix(self, self, reinterpret_cast<ZTRValue&>(result), 1, args);
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    // A gain struct is an effect struct, but not a bitcrusher.
    auto* gainSelf = reinterpret_cast<CInstance*>(gain);
    // Mix is at index 4 of a bitcrusher's list, and a gain struct's list has 2 entries. A check
    // for effect structs in general would let this write land past its end.
    Bitcrusher_prop_SetMix(gainSelf, gainSelf, reinterpret_cast<ZTRValue&>(result), 1, args);
    AudioEffect_prop_SetBypass(self, self, reinterpret_cast<ZTRValue&>(result), 1, args);
    // Neither the length of the list nor the gain may have changed after the calls.
    EXPECT_EQ(gain->params.size(), 2u);
    EXPECT_EQ(gain->GetGain(), 1.0f);
}

TEST_F(EffectStructs, InstancesStartFromTheCurrentParametersAndFollowWrites)
{
    BitcrusherEffectStruct* effect = NewBitcrusher();
    Set(effect, "gain", Real(0.5));
    Set(effect, "mix", Real(0.25));
    Set(effect, "factor", Real(3));
    auto* first = dynamic_cast<BitcrusherEffect*>(effect->AddEffect());
    // No ramp from the defaults: the instance starts where the struct stands.
    EXPECT_EQ(first->gain.current, 0.5f);
    EXPECT_EQ(first->mix.current, 0.25f);
    EXPECT_EQ(first->mix.remaining, 0u);
    EXPECT_EQ(first->factor, 3);

    // Added while the first is still attached, to show that one struct feeds several instances.
    auto* second = dynamic_cast<BitcrusherEffect*>(effect->AddEffect());
    Set(effect, "resolution", Real(4));
    Set(effect, "mix", Real(1.0));
    for (BitcrusherEffect* instance : std::vector<BitcrusherEffect*>{first, second}) {
        EXPECT_EQ(instance->resolution, 4);
        EXPECT_EQ(instance->mix.target, 1.0f);
        // No frame has been processed since the write, so the whole ramp of 720 frames is still
        // ahead.
        EXPECT_EQ(instance->mix.remaining, 720u);
    }
    AudioEffect* removed = effect->instances[0];
    effect->RemoveEffect(removed);
    effect->RemoveEffect(removed);  // not in the list any more: nothing happens
    ASSERT_EQ(effect->instances.size(), 1u);
    // The remaining instance has moved up to index 0.
    EXPECT_EQ(effect->instances[0], second);
}

TEST(SmoothedParameters, A720FrameRampRestartedHalfway)
{
    SampleRampedParamLinear mix(0.0f);
    mix.Set(1.0f);
    // Each frame adds 1/720, so 360 of them reach 0.5 give or take the rounding.
    for (int frame = 1; frame <= 360; ++frame) mix.Advance();
    EXPECT_NEAR(mix.current, 0.5f, 1e-5f);
    const float halfway = mix.current;
    mix.Set(0.0f);
    // A restart takes the full 720 frames again from wherever the value stands, and not just the
    // 360 that the first ramp had left.
    EXPECT_FLOAT_EQ(mix.step, -halfway / 720.0f);
    for (int frame = 1; frame <= 719; ++frame) mix.Advance();
    // One frame before the end a step is still missing, which pins the ramp's length to 720
    // exactly.
    EXPECT_GT(mix.current, 0.0f);
    mix.Advance();  // the 720th frame ends the ramp
    EXPECT_NEAR(mix.current, 0.0f, 1e-5f);
    mix.Advance();
    // The frame after the ramp sets the target itself and so removes the rounding error that the
    // steps built up.
    EXPECT_EQ(mix.current, 0.0f);
    EXPECT_EQ(mix.remaining, 0u);
}

namespace {

// The time in microseconds that FakeClock reports; it moves only when a test changes it.
int64_t g_fakeNow = 0;
int64_t FakeClock() { return g_fakeNow; }

// Swaps in the fake clock and puts the old one back on destruction, so the clock is restored even
// when a failed assertion ends the test early. The pointer is static and shared by the time ramps,
// so a test that left it changed would affect later ones.
class FakeClockScope {
public:
    FakeClockScope() : m_saved(TimeRampedParamLinear::ms_pClock) { TimeRampedParamLinear::ms_pClock = FakeClock; }
    ~FakeClockScope() { TimeRampedParamLinear::ms_pClock = m_saved; }

private:
    int64_t (*m_saved)();
};

}  // namespace

TEST(SmoothedParameters, TimeRampFollowsTheClock)
{
    FakeClockScope clock;
    // Starting far from 0 shows that progress is measured from the moment of Set and not from the
    // clock's own zero.
    g_fakeNow = 5000000;
    TimeRampedParamLinear ramp(0.0f);
    // The duration is in milliseconds while the clock counts microseconds: 1000 here ends at
    // 1000000 in the table.
    ramp.Set(1.0f, 1000);
    struct Step {
        int64_t at;  // microseconds after Set
        float value;
    };
    const Step kSteps[] = {{0, 0.0f}, {250000, 0.25f}, {500000, 0.5f}, {999999, 0.999999f}, {1000000, 1.0f},
                           {7000000, 1.0f}};
    for (const Step& s : kSteps) {
        g_fakeNow = 5000000 + s.at;
        ramp.Update();
        EXPECT_FLOAT_EQ(ramp.Get(), s.value) << s.at;
    }
    EXPECT_EQ(ramp.Get(), 1.0f);

    // Durations of 0 or less set the value at once, even without an Update.
    for (long long duration : {0LL, -250LL}) {
        ramp.Set(0.25f, duration);
        EXPECT_EQ(ramp.Get(), 0.25f) << duration;
        // With no duration, the end is the present moment.
        EXPECT_EQ(ramp.endTime, g_fakeNow);
    }
    // A ramp set from the middle of another starts where that one stands.
    ramp.Set(1.0f, 1000);
    // Half of the second has passed: 0.25 + 0.5 x (1 - 0.25) = 0.625, which the next ramp must
    // take as its start.
    g_fakeNow += 500000;
    ramp.Update();
    ramp.Set(0.0f, 2000);
    EXPECT_EQ(ramp.start, 0.625f);
    // A duration no clock reaches.
    ramp.Set(2.0f, 0x7FFFFFFFFFFFFFFFLL);
    // Turned into microseconds this duration would not fit in 64 bits. The ramp must still stand
    // at its start, neither jumping to 2 nor running backwards.
    ramp.Update();
    EXPECT_EQ(ramp.Get(), 0.625f);
}

namespace {

// One frame of each of the block's channels per row.
std::vector<float> ProcessBlock(AudioEffect& effect, std::vector<float> block, size_t channels)
{
    // The block was passed by value, so the caller's input stays as it was and can be compared
    // with the result. The channel count must not be 0 here.
    effect.Process(block.data(), channels, block.size() / channels);
    return block;
}

std::vector<float> Bitcrusher(float gain, float factor, float resolution, float mix)
{
    // The order is the one the effect reads: bypass, gain, factor, resolution, mix. The leading 0
    // leaves bypass off.
    return {0.0f, gain, factor, resolution, mix};
}

}  // namespace

TEST(BitcrusherEffects, SamplesRoundToTheGrid)
{
    struct Case {
        float resolution;
        float in;
        float out;
    };
    // Positive and negative samples use different scales: 32767 and 32768 at 16 bits, 1 and 2 at 2
    // bits. The 2-bit grid is therefore -1, -0.5, 0 and 1: -0.3 x 2 = -0.6 rounds to -1 and gives
    // -0.5, while 0.4 rounds to 0. Inputs beyond the range end at -1 or 1.
    const Case kCases[] = {
        {16, 1.0f, 1.0f},        {16, -1.0f, -1.0f}, {16, 0.3f, 9830.0f / 32767.0f}, {16, 1.5f, 1.0f},
        {16, -3.0f, -1.0f},      {16, -0.3f, std::round(-0.3f * 32768.0f) / 32768.0f},
        {2, 0.6f, 1.0f},         {2, 0.4f, 0.0f},    {2, -0.3f, -0.5f},              {2, -0.8f, -1.0f},
        {2, 0.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " bits, " << c.in);
        std::vector<float> params = Bitcrusher(1, 1, c.resolution, 1);
        BitcrusherEffect crusher(params);
        EXPECT_EQ(ProcessBlock(crusher, {c.in}, 1)[0], c.out);
    }
}

TEST(BitcrusherEffects, HeldSamplesCountAcrossBlocksAndFactorChanges)
{
    std::vector<float> params = Bitcrusher(1, 4, 16, 1);
    BitcrusherEffect crusher(params);
    std::vector<float> ramp;
    for (int i = 0; i < 12; ++i) ramp.push_back(static_cast<float>(i) / 16.0f);
    // The split after six frames falls inside the hold that began at frame 4, so frames 6 and 7
    // come out right only if the counter and the held value outlive the block.
    std::vector<float> out = ProcessBlock(crusher, {ramp.begin(), ramp.begin() + 6}, 1);
    std::vector<float> rest = ProcessBlock(crusher, {ramp.begin() + 6, ramp.end()}, 1);
    out.insert(out.end(), rest.begin(), rest.end());
    for (int i = 0; i < 12; ++i) {
        const int taken = i - i % 4;  // new samples at frames 0, 4 and 8
        EXPECT_EQ(out[i], std::round(ramp[taken] * 32767.0f) / 32767.0f) << i;
    }

    // Lowering the factor keeps the counter: 50 holds, 3 holds, then 0 takes a new sample.
    crusher.sampleCounter = 50;
    crusher.SetFactor(4);
    // This value lies on the 16-bit grid already, so rounding it again while it is held does not
    // change it.
    const float held = 16384.0f / 32767.0f;
    crusher.held[0] = held;
    out = ProcessBlock(crusher, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 1);
    EXPECT_EQ(out[0], held);
    EXPECT_EQ(out[1], held);
    EXPECT_EQ(out[2], std::round(0.3f * 32767.0f) / 32767.0f);
    EXPECT_EQ(out[5], out[2]);
    // Frames 2 to 5 share the sample 0.3; four frames later the counter is back at 0 and takes
    // 0.7.
    EXPECT_NE(out[6], out[2]);
}

TEST(BitcrusherEffects, ResolutionChangesRequantiseTheHeldValue)
{
    // With a factor of 100, only the first of the frames below takes a new sample and the others
    // are holds.
    std::vector<float> params = Bitcrusher(1, 100, 16, 1);
    BitcrusherEffect crusher(params);
    EXPECT_EQ(ProcessBlock(crusher, {0.3f}, 1)[0], 9830.0f / 32767.0f);
    crusher.SetResolution(2);
    // The held 0.3 rounds to 0 at 2 bits. Had the input 0.9 been taken instead, the result would
    // be 1.
    EXPECT_EQ(ProcessBlock(crusher, {0.9f}, 1)[0], 0.0f);
    // Raising it again leaves the coarse value until the next new sample.
    crusher.SetResolution(16);
    EXPECT_EQ(ProcessBlock(crusher, {0.9f}, 1)[0], 0.0f);
}

TEST(BitcrusherEffects, ChannelsPastEightPassThrough)
{
    for (size_t channels : {5u, 10u}) {
        SCOPED_TRACE(channels);
        std::vector<float> params = Bitcrusher(1, 1, 2, 1);
        BitcrusherEffect crusher(params);
        // On the 2-bit grid 0.4 becomes 0, so a processed channel is easy to tell from one that
        // passed through.
        const std::vector<float> out = ProcessBlock(crusher, std::vector<float>(channels, 0.4f), channels);
        for (size_t c = 0; c < channels; ++c) EXPECT_EQ(out[c], c < 8 ? 0.0f : 0.4f) << c;
    }
    // With no channels the smoother, the ramp and the counter still run once per frame.
    std::vector<float> params = Bitcrusher(1, 3, 16, 1);
    BitcrusherEffect crusher(params);
    crusher.SetMix(0.0f);
    // With no channels the null block is not read. Two frames take the counter from 0 to 2, still
    // below the factor of 3, and the mix ramp from 720 to 718.
    crusher.Process(nullptr, 0, 2);
    EXPECT_EQ(crusher.sampleCounter, 2u);
    EXPECT_EQ(crusher.mix.remaining, 718u);
}

TEST(BitcrusherEffects, BypassKeepsRefreshingTheHeldValue)
{
    std::vector<float> params = Bitcrusher(1, 4, 2, 1);
    params[0] = 1.0f;
    BitcrusherEffect crusher(params);
    ASSERT_TRUE(crusher.bypass);
    // At a factor of 4 only the first of these three samples is taken, which leaves the counter in
    // the middle of a hold.
    const std::vector<float> in = {0.9f, -0.2f, 0.3f};
    EXPECT_EQ(ProcessBlock(crusher, in, 1), in);
    // The value is held as it came in; rounding to the 2-bit grid waits until it is written out.
    EXPECT_FLOAT_EQ(crusher.held[0], 0.9f);
    // The next frame is the fourth of the hold, so it gives the held 0.9, rounded to 1. Its own
    // input of -0.7 would have given -0.5.
    crusher.UpdateParam(0, 0.0f);
    // Mid-hold, the held sample is written out at once.
    EXPECT_EQ(ProcessBlock(crusher, {-0.7f}, 1)[0], 1.0f);
}

TEST(BitcrusherEffects, MixBlendsTheDrySignalAndGainFeedsOnlyTheWetPath)
{
    // If the gain also reached the dry path, the result would be 0.3 and not 0.6.
    std::vector<float> params = Bitcrusher(0.5f, 1, 2, 0.25f);
    BitcrusherEffect crusher(params);
    // 0.8 x 0.5 = 0.4 rounds to 0 on the 2-bit grid; the dry share keeps its level.
    EXPECT_FLOAT_EQ(ProcessBlock(crusher, {0.8f}, 1)[0], 0.8f * 0.75f);
}

TEST(GainEffects, GainIsSmoothedNotStepped)
{
    GainEffect gain;
    EXPECT_EQ(gain.GetGain(), 1.0f);
    gain.SetGain(0.5f);
    // GetGain answers with the value that was set, while the smoothed one has not moved because no
    // frame has been processed.
    EXPECT_EQ(gain.GetGain(), 0.5f);
    EXPECT_EQ(gain.gain.current, 1.0f);

    gain.SetGain(0.0f);
    // The 48 samples are 24 stereo frames. The smoother moves before the gain is applied, so the
    // first frame is already scaled once, and index 46, the left sample of the last frame, 24
    // times.
    const std::vector<float> out = ProcessBlock(gain, std::vector<float>(48, 1.0f), 2);
    // One pole at 200 Hz: each frame keeps 0.97415978 of the last; both channels alike.
    EXPECT_FLOAT_EQ(out[0], GainEffect::kGainHold);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_FLOAT_EQ(out[46], std::pow(GainEffect::kGainHold, 24.0f));
    // About 0.8 ms to fall to 1/e: 38 frames at 48 kHz.
    gain.gain.current = 1.0f;
    int frames = 0;
    while (gain.gain.Advance() > std::exp(-1.0f)) ++frames;
    // For one pole the time to 1/e is rate / (2 pi x frequency): 48000 / (2 pi x 200) = 38.2
    // frames, of which 38 are still above the threshold.
    EXPECT_EQ(frames, 38);

    // The bitcrusher's gain needs about 40 ms (4 Hz).
    std::vector<float> params = Bitcrusher(1, 1, 16, 1);
    BitcrusherEffect crusher(params);
    crusher.SetGain(0.0f);
    frames = 0;
    while (crusher.gain.Advance() > std::exp(-1.0f)) ++frames;
    // The same sum at 4 Hz gives 1909.9 frames, so 1909 whole ones.
    EXPECT_EQ(frames, 1909);

    // Negative and NaN gains are silence; bypass leaves the block alone but the smoother runs.
    GainEffect muted;
    // A NaN let through would spread into the smoother and stay there, since each step builds on
    // the last value.
    muted.SetGain(NAN);
    EXPECT_EQ(muted.GetGain(), 0.0f);
    muted.UpdateParam(0, 1.0f);
    EXPECT_EQ(ProcessBlock(muted, {0.5f, 0.5f}, 1), (std::vector<float>{0.5f, 0.5f}));
    // The gain has gone on falling during the two bypassed frames, so switching bypass off would
    // not start from the old level of 1.
    EXPECT_LT(muted.gain.current, 1.0f);
}
