/*
 * Lowers the sample rate and bit depth of interleaved float audio in place and gives scripts
 * access to the settings. The property functions find the struct behind the script object, and its
 * setters clamp a value before storing it. The running effect starts from a vector in that same
 * layout, with bypass at index 0 and the Param indices after it, and takes later changes through
 * UpdateParam. Process carries the held samples and the frame counter from one call to the next,
 * so block boundaries do not disturb the hold pattern.
 */
#include "Files/Sound/Effects/BitcrusherEffect.h"

#include <cmath>
#include <iterator>

#include "Files/Instance/ScriptRef.h"

ZTObjectBase* BitcrusherEffectStruct::ms_pPrototype = nullptr;

namespace {

PropListEntry kBitcrusherProperties[] = {
    {"type", AudioEffect_prop_GetType, nullptr},
    {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass},
    {"gain", Bitcrusher_prop_GetGain, Bitcrusher_prop_SetGain},
    {"factor", Bitcrusher_prop_GetFactor, Bitcrusher_prop_SetFactor},
    {"resolution", Bitcrusher_prop_GetResolution, Bitcrusher_prop_SetResolution},
    {"mix", Bitcrusher_prop_GetMix, Bitcrusher_prop_SetMix},
};

// The setters below test the result for null, so a call without a matching struct changes nothing.
BitcrusherEffectStruct* StructOf(CInstance* self)
{
    return static_cast<BitcrusherEffectStruct*>(AudioEffect_StructOf(self, AudioEffect::Bitcrusher));
}

}  // namespace

// Reads indices 0 to 4, so the vector needs at least five entries. The values are clamped again
// here, and gain and mix start at their targets, so a new effect does not glide in.
BitcrusherEffect::BitcrusherEffect(std::vector<float>& params)
    : gain(AudioEffect_ClampNonNegative(params[BitcrusherEffectStruct::kGain]), kGainHold),
      factor(AudioEffect_ClampInt(params[BitcrusherEffectStruct::kFactor], 1, 100)),
      resolution(AudioEffect_ClampInt(params[BitcrusherEffectStruct::kResolution], 2, 16)),
      mix(AudioEffect_ClampUnit(params[BitcrusherEffectStruct::kMix]))
{
    SetBypassState(params[0]);
}

// Positive samples are scaled by 2^(resolution-1) - 1 and negative ones by
// 2^(resolution-1), so 16 bits map exactly onto the signed 16-bit grid. A held
// value quantises to itself, so it stays constant until the next new sample.
void BitcrusherEffect::Process(float* buffer, size_t channels, size_t frames)
{
    const size_t n = channels < kMaxChannels ? channels : kMaxChannels;
    for (size_t f = 0; f < frames; ++f) {
        // Both parameters advance even while bypassed, so a change made meanwhile has moved on by
        // the time bypass ends.
        const float g = gain.Advance();
        const float m = mix.Advance();
        const float d = 1.0f - m;
        // Resolution 16 gives 32768 and resolution 2 gives 2. The lower limit of 2 keeps levels -
        // 1 at 1 or more, which the division below relies on.
        const int32_t levels = int32_t{1} << (resolution - 1);
        float* frame = buffer + f * channels;
        // With factor 3, frames 0, 3 and 6 supply new samples. This also runs under bypass, so the
        // hold stays current.
        if (sampleCounter == 0) {
            for (size_t c = 0; c < n; ++c) {
                const float x = frame[c] * g;
                held[c] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
            }
        }
        if (!bypass) {
            for (size_t c = 0; c < n; ++c) {
                // At resolution 2, a held 0.6 uses q = 1 and becomes 1.0, while -0.6 uses q = 2
                // and becomes round(-1.2) / 2 = -0.5.
                const float q = static_cast<float>(held[c] > 0.0f ? levels - 1 : levels);
                held[c] = std::round(held[c] * q) / q;
                frame[c] = frame[c] * d + held[c] * m;
            }
        }
        // The factor is at least 1, so the modulo is defined. It also absorbs a factor lowered in
        // mid-hold: counter 7 with a new factor of 4 gives 8 % 4 = 0, a fresh sample on the next
        // frame.
        sampleCounter = (sampleCounter + 1) % static_cast<size_t>(factor);
    }
}

void BitcrusherEffect::UpdateParam(size_t index, float value)
{
    switch (index) {
    case 0: SetBypassState(value); break;
    case BitcrusherEffectStruct::kGain: SetGain(value); break;
    case BitcrusherEffectStruct::kFactor: SetFactor(value); break;
    case BitcrusherEffectStruct::kResolution: SetResolution(value); break;
    case BitcrusherEffectStruct::kMix: SetMix(value); break;
    default: break;
    }
}

BitcrusherEffectStruct::BitcrusherEffectStruct() : AudioEffectStruct(AudioEffect::Bitcrusher)
{
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "BitcrusherEffect", "BitcrusherEffectPrototype",
                                        kBitcrusherProperties, static_cast<int>(std::size(kBitcrusherProperties)));
    // Gain, factor, resolution and mix, in Param order. They land on indices 1 to 4 only if the
    // base has stored exactly one entry before them.
    params.insert(params.end(), {1.0f, 1.0f, 16.0f, 1.0f});
}

ZTRValue& Bitcrusher_prop_GetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Bitcrusher, BitcrusherEffectStruct::kGain);
}

ZTRValue& Bitcrusher_prop_SetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    if (BitcrusherEffectStruct* effect = StructOf(self)) effect->SetGain(AudioEffect_ArgAsReal(argc, args));
    return result;
}

ZTRValue& Bitcrusher_prop_GetFactor(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetIntParam(self, result, AudioEffect::Bitcrusher, BitcrusherEffectStruct::kFactor);
}

ZTRValue& Bitcrusher_prop_SetFactor(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    // The whole number is stored as a float; the range of 1 to 100 converts both ways exactly.
    if (BitcrusherEffectStruct* effect = StructOf(self)) effect->SetFactor(AudioEffect_ArgAsInt(argc, args));
    return result;
}

ZTRValue& Bitcrusher_prop_GetResolution(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                        ZTRValue** args)
{
    return AudioEffect_GetIntParam(self, result, AudioEffect::Bitcrusher, BitcrusherEffectStruct::kResolution);
}

ZTRValue& Bitcrusher_prop_SetResolution(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                        ZTRValue** args)
{
    if (BitcrusherEffectStruct* effect = StructOf(self)) effect->SetResolution(AudioEffect_ArgAsInt(argc, args));
    return result;
}

ZTRValue& Bitcrusher_prop_GetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Bitcrusher, BitcrusherEffectStruct::kMix);
}

ZTRValue& Bitcrusher_prop_SetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    if (BitcrusherEffectStruct* effect = StructOf(self)) effect->SetMix(AudioEffect_ArgAsReal(argc, args));
    return result;
}
