/*
 * Filters interleaved audio with a two-pole high-pass or low-pass and gives scripts access to
 * cutoff and Q. The base class holds the settings, the per-channel history and the processing
 * loop; the two derived filters differ in how CalculateCoeffs turns the settings into
 * coefficients. Init has to run before Process, since it computes the first set, and a change of
 * cutoff or Q recomputes them at once. Both structs use the same parameter layout, so their script
 * setters share one helper.
 */
#include "Files/Sound/Effects/FilterEffects.h"

#include <cmath>
#include <iterator>

#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/Audio_Sound.h"

ZTObjectBase* HPF2EffectStruct::ms_pPrototype = nullptr;
ZTObjectBase* LPF2EffectStruct::ms_pPrototype = nullptr;

namespace {

// Index 0 is bypass. These two must match the order in which the struct constructors append their
// defaults.
constexpr size_t kCutoff = 1;
constexpr size_t kQ = 2;

PropListEntry kHPF2Properties[] = {
    {"type", AudioEffect_prop_GetType, nullptr},
    {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass},
    {"cutoff", HPF2_prop_GetCutoff, HPF2_prop_SetCutoff},
    {"q", HPF2_prop_GetQ, HPF2_prop_SetQ},
};

PropListEntry kLPF2Properties[] = {
    {"type", AudioEffect_prop_GetType, nullptr},
    {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass},
    {"cutoff", LPF2_prop_GetCutoff, LPF2_prop_SetCutoff},
    {"q", LPF2_prop_GetQ, LPF2_prop_SetQ},
};

// The setters of both structs: the same parameters at the same indices.
void SetFilterParam(CInstance* self, AudioEffect::Type type, size_t index, int argc, ZTRValue** args)
{
    AudioEffectStruct* effect = AudioEffect_StructOf(self, type);
    if (effect == nullptr) return;
    const float value = AudioEffect_ArgAsReal(argc, args);
    // Every index other than kCutoff is treated as Q, so a further parameter would need its own
    // case here.
    effect->SetParam(index, index == kCutoff ? Filter_ClampCutoff(value) : Filter_ClampQ(value));
}

}  // namespace

// The lower of half the engine's rate and 20000 Hz: 48000 gives 20000, while 32000 gives 16000.
// Above half the rate, the angle in Prepare would pass pi.
float Filter_MaxCutoff()
{
    const float half = static_cast<float>(Audio_GetEngineSampleRate()) * 0.5f;
    return half < 20000.0f ? half : 20000.0f;
}

float Filter_ClampCutoff(float value)
{
    // The negated comparison sends NaN to the low end as well.
    if (!(value >= 10.0f)) return 10.0f;
    const float highest = Filter_MaxCutoff();
    return value > highest ? highest : value;
}

// ---------------------------------------------------------------------------
// The filters

void BiquadFilterEffect::Init(std::vector<float>& params)
{
    SetBypassState(params[0]);
    cutoff = Filter_ClampCutoff(params[kCutoff]);
    q = Filter_ClampQ(params[kQ]);
    // Comes last because it reads the clamped cutoff and q. The call must reach the derived class,
    // which it could not do from within the base constructor.
    CalculateCoeffs();
}

// Gives the cosine of the cutoff's angle per sample, and alpha, which sets the resonance width; q
// must not be zero. A cutoff of 12000 at 48000 Hz with q = 1 gives an angle of pi/2, c near 0 and
// alpha 0.5.
void BiquadFilterEffect::Prepare(float& c, float& alpha) const
{
    const float fs = static_cast<float>(Audio_GetEngineSampleRate());
    const float w0 = cutoff * 6.2831855f / fs;
    c = std::cos(w0);
    alpha = std::sin(w0) / (2.0f * q);
}

void HPF2Effect::CalculateCoeffs()
{
    float c, alpha;
    Prepare(c, alpha);
    // Dividing all coefficients by a0 here spares Process that term. With c = 0 and alpha = 0.5,
    // b0, b1 and b2 are about 0.333, -0.667 and 0.333; they sum to 0, so a constant input is
    // removed.
    const float a0 = 1.0f + alpha;
    b0 = ((1.0f + c) * 0.5f) / a0;
    b1 = (-1.0f - c) / a0;
    b2 = b0;
    a1 = (-2.0f * c) / a0;
    a2 = (1.0f - alpha) / a0;
}

void LPF2Effect::CalculateCoeffs()
{
    float c, alpha;
    Prepare(c, alpha);
    const float a0 = 1.0f + alpha;
    // For the same c and alpha, b0, b1 and b2 are about 0.333, 0.667 and 0.333. Their sum of 1.333
    // equals 1 + a1 + a2, so a constant input passes at gain 1.
    b0 = ((1.0f - c) * 0.5f) / a0;
    b1 = (1.0f - c) / a0;
    b2 = b0;
    a1 = (-2.0f * c) / a0;
    a2 = (1.0f - alpha) / a0;
}

// Bypassed, the state still follows the input, so switching bypass off
// starts without a transient.
void BiquadFilterEffect::Process(float* buffer, size_t channels, size_t frames)
{
    // Channels past the limit have no history and stay untouched, while the frame stride still
    // counts them.
    const size_t n = channels < kMaxChannels ? channels : kMaxChannels;
    if (n == 0) return;
    const bool wet = !bypass;
    for (size_t f = 0; f < frames; ++f) {
        float* frame = buffer + f * channels;
        for (size_t k = 0; k < n; ++k) {
            const float x = frame[k];
            // Combines the current input with the last two inputs and outputs of the same channel.
            const float y = ((b1 * x1[k] + b0 * x) + b2 * x2[k]) - a1 * y1[k] - a2 * y2[k];
            // The older slot must be filled before the newer one is overwritten, or both would
            // hold the same sample.
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            if (wet) frame[k] = y;
        }
    }
}

void BiquadFilterEffect::UpdateParam(size_t index, float value)
{
    switch (index) {
    case 0: SetBypassState(value); break;
    case kCutoff: SetCutoff(value); break;
    case kQ: SetQ(value); break;
    default: break;
    }
}

// The change is not smoothed. The history is kept, so the new coefficients carry on from the old
// signal.
void BiquadFilterEffect::SetCutoff(float value)
{
    cutoff = Filter_ClampCutoff(value);
    CalculateCoeffs();
}

void BiquadFilterEffect::SetQ(float value)
{
    q = Filter_ClampQ(value);
    CalculateCoeffs();
}

// ---------------------------------------------------------------------------
// The structs

HPF2EffectStruct::HPF2EffectStruct() : AudioEffectStruct(AudioEffect::HPF2)
{
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "HPF2Effect", "HPF2EffectPrototype", kHPF2Properties,
                                        static_cast<int>(std::size(kHPF2Properties)));
    // Cutoff at its lowest value and Q at 1, so a new high-pass removes little beyond the very low
    // end.
    params.insert(params.end(), {10.0f, 1.0f});
}

LPF2EffectStruct::LPF2EffectStruct() : AudioEffectStruct(AudioEffect::LPF2)
{
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "LPF2Effect", "LPF2EffectPrototype", kLPF2Properties,
                                        static_cast<int>(std::size(kLPF2Properties)));
    // The default cutoff is the highest allowed at the engine's rate when the struct is built, so
    // a new low-pass starts as open as it can be.
    params.insert(params.end(), {Filter_MaxCutoff(), 1.0f});
}

ZTRValue& HPF2_prop_GetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::HPF2, kCutoff);
}

ZTRValue& HPF2_prop_SetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SetFilterParam(self, AudioEffect::HPF2, kCutoff, argc, args);
    return result;
}

ZTRValue& HPF2_prop_GetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::HPF2, kQ);
}

ZTRValue& HPF2_prop_SetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SetFilterParam(self, AudioEffect::HPF2, kQ, argc, args);
    return result;
}

ZTRValue& LPF2_prop_GetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::LPF2, kCutoff);
}

ZTRValue& LPF2_prop_SetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    // The type passed here is what separates these accessors from the high-pass ones; the
    // parameter indices are the same.
    SetFilterParam(self, AudioEffect::LPF2, kCutoff, argc, args);
    return result;
}

ZTRValue& LPF2_prop_GetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::LPF2, kQ);
}

ZTRValue& LPF2_prop_SetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SetFilterParam(self, AudioEffect::LPF2, kQ, argc, args);
    return result;
}
