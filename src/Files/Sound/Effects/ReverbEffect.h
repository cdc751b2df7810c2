// The reverb (type 5): per channel, eight parallel damped comb filters summed
// and passed through four all-passes in series. Only channels 0 and 1 are
// reverberated, each through its own bank.
#pragma once

#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Sound/Effects/AudioParams.h"

// A comb whose feedback path runs through a one-pole low-pass (the damping).
class LowPassFeedbackCombFilter {
public:
    explicit LowPassFeedbackCombFilter(size_t length);
    ~LowPassFeedbackCombFilter();

    LowPassFeedbackCombFilter(const LowPassFeedbackCombFilter&) = delete;
    LowPassFeedbackCombFilter& operator=(const LowPassFeedbackCombFilter&) = delete;

    float Process(float x)
    {
        const float out = buffer[index];
        filterStore = out * damp2 + filterStore * damp1;
        buffer[index] = filterStore * feedback + x;
        if (++index == size) index = 0;
        return out;
    }

    void SetFeedback(float value) { feedback = AudioEffect_ClampUnit(value); }
    void SetDamp(float value)
    {
        damp1 = AudioEffect_ClampUnit(value);
        damp2 = 1.0f - damp1;
    }

    float damp1 = 0.0f;
    float damp2 = 0.0f;
    float feedback = 0.0f;
    float filterStore = 0.0f;
    float* buffer;
    size_t index = 0;
    size_t size;
};

class AllPassFilter {
public:
    explicit AllPassFilter(size_t length);
    ~AllPassFilter();

    AllPassFilter(const AllPassFilter&) = delete;
    AllPassFilter& operator=(const AllPassFilter&) = delete;

    float Process(float x)
    {
        const float b = buffer[index];
        buffer[index] = b * feedback + x;
        if (++index == size) index = 0;
        return b - x;
    }

    void SetFeedback(float value) { feedback = AudioEffect_ClampUnit(value); }

    float feedback = 0.0f;
    float* buffer;
    size_t index = 0;
    size_t size;
};

class Reverb1Effect : public virtual AudioEffect {
public:
    static constexpr size_t kChannels = 2;
    static constexpr size_t kCombsPerChannel = 8;
    static constexpr size_t kAllPassesPerChannel = 4;

    explicit Reverb1Effect(std::vector<float>& params);
    ~Reverb1Effect() override;

    void Process(float* buffer, size_t channels, size_t frames) override;
    void UpdateParam(size_t index, float value) override;

    // 0 to 1 mapped onto a comb feedback of 0.7 to 0.98.
    void SetSize(float value);
    // 0 to 1 mapped onto a comb damping of 0 to 0.4.
    void SetDamp(float value);
    void SetMix(float value) { mix.Set(AudioEffect_ClampUnit(value)); }

    float roomSize = 0.0f;
    float damp = 0.0f;
    SampleRampedParamLinear mix;
    // Entries 0 to 7 serve channel 0, 8 to 15 channel 1; owned.
    std::vector<LowPassFeedbackCombFilter*> combs;
    // Entries 0 to 3 serve channel 0, 4 to 7 channel 1, in series order; owned.
    std::vector<AllPassFilter*> allPasses;
};

class Reverb1EffectStruct : public AudioEffectStruct {
public:
    enum Param : size_t { kSize = 1, kDamp = 2, kMix = 3 };

    Reverb1EffectStruct();
    ~Reverb1EffectStruct() override = default;

    // The struct keeps the values as set (0 to 1); the instances map them.
    float GetSize() const { return GetParam(kSize); }
    void SetSize(float value) { SetParam(kSize, AudioEffect_ClampUnit(value)); }
    float GetDamp() const { return GetParam(kDamp); }
    void SetDamp(float value) { SetParam(kDamp, AudioEffect_ClampUnit(value)); }
    float GetMix() const { return GetParam(kMix); }
    void SetMix(float value) { SetParam(kMix, AudioEffect_ClampUnit(value)); }

    static ZTObjectBase* ms_pPrototype;
};

ZTRValue& Reverb1_prop_GetSize(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Reverb1_prop_SetSize(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Reverb1_prop_GetDamp(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Reverb1_prop_SetDamp(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Reverb1_prop_GetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Reverb1_prop_SetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
