/*
 * Builds and runs the reverb, and gives scripts access to its size, damp and mix. For each frame,
 * Process scales the input, sums the channel's combs, sends the sum through its all-passes and
 * blends the outcome with the untouched input. Size and damp are pushed into the combs when they
 * change, while mix is a ramp read once per frame. The struct at the end holds the script's own 0
 * to 1 values.
 */
#include "Files/Sound/Effects/ReverbEffect.h"

#include <iterator>

#include "Files/Instance/ScriptRef.h"
#include "Platform/MemoryManager.h"

ZTObjectBase* Reverb1EffectStruct::ms_pPrototype = nullptr;

namespace {

// Lengths in samples whatever the engine rate; channel 1's are channel 0's plus 23.
constexpr size_t kCombLengths[Reverb1Effect::kChannels][Reverb1Effect::kCombsPerChannel] = {
    {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
    {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640},
};
constexpr size_t kAllPassLengths[Reverb1Effect::kChannels][Reverb1Effect::kAllPassesPerChannel] = {
    {556, 441, 341, 225},
    {579, 464, 364, 248},
};

constexpr float kInputScale = 0.015f;
// Scale and offset add up to 0.98 at most. They need to stay below 1 in sum, since an undamped
// comb with feedback 1 would ring on without fading.
constexpr float kSizeScale = 0.28f;
constexpr float kSizeOffset = 0.7f;
constexpr float kDampScale = 0.4f;
constexpr float kAllPassFeedback = 0.5f;

PropListEntry kReverbProperties[] = {
    {"type", AudioEffect_prop_GetType, nullptr},
    {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass},
    {"size", Reverb1_prop_GetSize, Reverb1_prop_SetSize},
    {"damp", Reverb1_prop_GetDamp, Reverb1_prop_SetDamp},
    {"mix", Reverb1_prop_GetMix, Reverb1_prop_SetMix},
};

// count is in floats, not bytes. The filter that asks for the memory owns it and frees it through
// MemoryManager in its destructor.
float* NewSamples(size_t count)
{
    return static_cast<float*>(MemoryManager::Alloc(count * sizeof(float), __FILE__, __LINE__, true));
}

// Common body of the three property setters. The value is clamped before it is stored, and nothing
// happens when AudioEffect_StructOf gives null.
void SetReverbParam(CInstance* self, size_t index, int argc, ZTRValue** args)
{
    AudioEffectStruct* effect = AudioEffect_StructOf(self, AudioEffect::Reverb1);
    if (effect != nullptr) effect->SetParam(index, AudioEffect_ClampUnit(AudioEffect_ArgAsReal(argc, args)));
}

}  // namespace

// A length of 0 becomes 1, because Process reads a sample before it tests for the wrap, and an
// index counted up from 0 would not meet a size of 0.
LowPassFeedbackCombFilter::LowPassFeedbackCombFilter(size_t length) : size(length > 0 ? length : 1)
{
    buffer = NewSamples(size);
}

LowPassFeedbackCombFilter::~LowPassFeedbackCombFilter() { MemoryManager::Free(buffer); }

AllPassFilter::AllPassFilter(size_t length) : size(length > 0 ? length : 1) { buffer = NewSamples(size); }

AllPassFilter::~AllPassFilter() { MemoryManager::Free(buffer); }

// ---------------------------------------------------------------------------
// The effect

Reverb1Effect::Reverb1Effect(std::vector<float>& params) : mix(AudioEffect_ClampUnit(params[Reverb1EffectStruct::kMix]))
{
    combs.reserve(kChannels * kCombsPerChannel);
    // Channel 0's eight combs go in first, then channel 1's. Process finds a bank by c *
    // kCombsPerChannel and so relies on this order.
    for (const auto& lengths : kCombLengths)
        for (size_t length : lengths) combs.push_back(new LowPassFeedbackCombFilter(length));
    allPasses.reserve(kChannels * kAllPassesPerChannel);
    for (const auto& lengths : kAllPassLengths)
        for (size_t length : lengths) allPasses.push_back(new AllPassFilter(length));
    SetBypassState(params[0]);
    // SetSize and SetDamp walk the comb list, so they must come after it is filled. Otherwise the
    // combs would keep their initial feedback of 0.
    SetSize(params[Reverb1EffectStruct::kSize]);
    SetDamp(params[Reverb1EffectStruct::kDamp]);
    for (AllPassFilter* allPass : allPasses) allPass->SetFeedback(kAllPassFeedback);
}

Reverb1Effect::~Reverb1Effect()
{
    for (LowPassFeedbackCombFilter* comb : combs) delete comb;
    for (AllPassFilter* allPass : allPasses) delete allPass;
}

void Reverb1Effect::SetSize(float value)
{
    // Size 0.5 gives 0.5 * 0.28 + 0.7 = 0.84. Values under 0 give 0.7 and values over 1 give 0.98.
    roomSize = value < 0.0f ? kSizeOffset : (value < 1.0f ? value : 1.0f) * kSizeScale + kSizeOffset;
    for (LowPassFeedbackCombFilter* comb : combs) comb->SetFeedback(roomSize);
}

void Reverb1Effect::SetDamp(float value)
{
    // Damp 0.5 gives 0.2, which the comb splits into 0.2 of its stored value and 0.8 of the new
    // sample.
    damp = value < 0.0f ? 0.0f : (value < 1.0f ? value : 1.0f) * kDampScale;
    for (LowPassFeedbackCombFilter* comb : combs) comb->SetDamp(damp);
}

// Bypassed, the filters keep running on the input, so the tail is there when
// bypass goes off.
void Reverb1Effect::Process(float* buffer, size_t channels, size_t frames)
{
    const size_t n = channels < kChannels ? channels : kChannels;
    LowPassFeedbackCombFilter* const* combBank = combs.data();
    AllPassFilter* const* allPassBank = allPasses.data();
    for (size_t f = 0; f < frames; ++f) {
        // The ramp moves on before bypass is looked at, once per frame, so both channels share one
        // mix value.
        float m = mix.Advance();
        if (bypass) m = 0.0f;
        float* frame = buffer + f * channels;
        for (size_t c = 0; c < n; ++c) {
            const float x = frame[c];
            const float in = x * kInputScale;
            LowPassFeedbackCombFilter* const* bank = combBank + c * kCombsPerChannel;
            float sum = 0.0f;
            for (size_t i = 0; i < kCombsPerChannel; ++i) sum += bank[i]->Process(in);
            AllPassFilter* const* series = allPassBank + c * kAllPassesPerChannel;
            for (size_t i = 0; i < kAllPassesPerChannel; ++i) sum = series[i]->Process(sum);
            // The dry part uses x, not the scaled input. With m at 0.25 the output is a quarter
            // reverb and three quarters input; with m at 0 it is x.
            frame[c] = sum * m + x * (1.0f - m);
        }
    }
}

void Reverb1Effect::UpdateParam(size_t index, float value)
{
    switch (index) {
    case 0: SetBypassState(value); break;
    case Reverb1EffectStruct::kSize: SetSize(value); break;
    case Reverb1EffectStruct::kDamp: SetDamp(value); break;
    case Reverb1EffectStruct::kMix: SetMix(value); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The struct

Reverb1EffectStruct::Reverb1EffectStruct() : AudioEffectStruct(AudioEffect::Reverb1)
{
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "Reverb1Effect", "Reverb1EffectPrototype",
                                        kReverbProperties, static_cast<int>(std::size(kReverbProperties)));
    // The order must match kSize, kDamp and kMix. A mix of 0 leaves a new reverb inaudible until
    // the script raises it.
    params.insert(params.end(), {0.5f, 0.5f, 0.0f});
}

ZTRValue& Reverb1_prop_GetSize(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Reverb1, Reverb1EffectStruct::kSize);
}

ZTRValue& Reverb1_prop_SetSize(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SetReverbParam(self, Reverb1EffectStruct::kSize, argc, args);
    return result;
}

ZTRValue& Reverb1_prop_GetDamp(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Reverb1, Reverb1EffectStruct::kDamp);
}

ZTRValue& Reverb1_prop_SetDamp(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SetReverbParam(self, Reverb1EffectStruct::kDamp, argc, args);
    return result;
}

ZTRValue& Reverb1_prop_GetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Reverb1, Reverb1EffectStruct::kMix);
}

ZTRValue& Reverb1_prop_SetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SetReverbParam(self, Reverb1EffectStruct::kMix, argc, args);
    return result;
}
