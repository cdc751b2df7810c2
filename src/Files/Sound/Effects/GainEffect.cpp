/*
 * Multiplies each frame of a block by a smoothed gain and exposes that gain to scripts. The struct
 * holds the values that scripts read and write; a GainEffect, built from such values or from
 * nothing, does the sound work. Setting a gain only moves a target, which Process approaches frame
 * by frame.
 */
#include "Files/Sound/Effects/GainEffect.h"

#include <iterator>

#include "Files/Instance/ScriptRef.h"

ZTObjectBase* GainEffectStruct::ms_pPrototype = nullptr;

namespace {

PropListEntry kGainProperties[] = {
    {"type", AudioEffect_prop_GetType, nullptr},
    {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass},
    {"gain", Gain_prop_GetGain, Gain_prop_SetGain},
};

}  // namespace

GainEffect::GainEffect() : gain(1.0f, kGainHold) {}

// params needs at least two entries: bypass at 0, gain at 1.
GainEffect::GainEffect(std::vector<float>& params) : gain(AudioEffect_ClampNonNegative(params[1]), kGainHold)
{
    SetBypassState(params[0]);
}

void GainEffect::Process(float* buffer, size_t channels, size_t frames)
{
    if (bypass) {
        // The smoother takes its step per frame even here, so a gain change made during bypass
        // does not wait for bypass to end.
        for (size_t f = 0; f < frames; ++f) gain.Advance();
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        const float g = gain.Advance();
        float* frame = buffer + f * channels;
        for (size_t c = 0; c < channels; ++c) frame[c] *= g;
    }
}

void GainEffect::UpdateParam(size_t index, float value)
{
    switch (index) {
    case 0: SetBypassState(value); break;
    case GainEffectStruct::kGain: SetGain(value); break;
    default: break;
    }
}

GainEffectStruct::GainEffectStruct() : AudioEffectStruct(AudioEffect::Gain)
{
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "GainEffect", "GainEffectPrototype", kGainProperties,
                                        static_cast<int>(std::size(kGainProperties)));
    // Has to land at index 1, the slot kGain names.
    params.push_back(1.0f);
}

ZTRValue& Gain_prop_GetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Gain, GainEffectStruct::kGain);
}

ZTRValue& Gain_prop_SetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    auto* effect = static_cast<GainEffectStruct*>(AudioEffect_StructOf(self, AudioEffect::Gain));
    if (effect != nullptr) effect->SetGain(AudioEffect_ArgAsReal(argc, args));
    return result;
}
