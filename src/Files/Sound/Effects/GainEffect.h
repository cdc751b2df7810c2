// The gain effect (type 2): a smoothed gain over the whole block. It is also
// the output gain of every bus.
#pragma once

#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Sound/Effects/AudioParams.h"

class GainEffect : public virtual AudioEffect {
public:
    // e^(-2*pi*200/48000) in single precision: a 200 Hz one-pole at 48 kHz.
    static constexpr float kGainHold = 0.974159777f;

    // The bus gain: not bypassed, gain 1.
    GainEffect();
    explicit GainEffect(std::vector<float>& params);
    ~GainEffect() override = default;

    void Process(float* buffer, size_t channels, size_t frames) override;
    void UpdateParam(size_t index, float value) override;

    // The target, not the smoothed value in use.
    float GetGain() const { return gain.target; }
    // Values not above 0 (NaN included) become 0; the smoother carries the change over.
    void SetGain(float value) { gain.Set(AudioEffect_ClampNonNegative(value)); }

    SmoothedParamOnePole gain;
};

class GainEffectStruct : public AudioEffectStruct {
public:
    enum Param : size_t { kGain = 1 };

    GainEffectStruct();
    ~GainEffectStruct() override = default;

    float GetGain() const { return GetParam(kGain); }
    void SetGain(float value) { SetParam(kGain, AudioEffect_ClampNonNegative(value)); }

    static ZTObjectBase* ms_pPrototype;
};

ZTRValue& Gain_prop_GetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Gain_prop_SetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
