// The delay (type 1): each channel mixed with a copy of itself up to five
// seconds earlier, fed back into the line so the echo repeats and decays.
// Time, feedback and mix glide, so moving the time sweeps the read point.
#pragma once

#include "Files/Sound/AudioBuffer.h"
#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Sound/Effects/AudioParams.h"

// One circular buffer per channel, read at a fractional delay. It is read
// before the current frame is written, so a delay of d frames is heard d + 1
// frames later.
class DelayLine : public AudioBuffer {
public:
    DelayLine();
    ~DelayLine() override;

    // Write positions grow with the channels (new ones start at 0, old ones keep theirs);
    // the samples are resized and zeroed.
    void ExpandToFit(uint64_t channels, uint64_t frames) override;
    void Write(size_t channel, float value);
    // Linear interpolation between the two frames around the delay. The delay
    // stays within the line: never past its oldest frame, never negative.
    float Read(size_t channel, float seconds) const;

    // Index of the frame last written, per channel; memory-manager storage.
    size_t* writePos = nullptr;
    size_t numWritePos = 0;
    int64_t sampleRate;
};

class DelayEffect : public virtual AudioEffect {
public:
    static constexpr float kMaxTime = 5.0f;

    explicit DelayEffect(std::vector<float>& params);
    ~DelayEffect() override = default;

    void Process(float* buffer, size_t channels, size_t frames) override;
    void UpdateParam(size_t index, float value) override;

    void SetTime(float value);
    void SetFeedback(float value) { feedback.Set(AudioEffect_ClampUnit(value)); }
    void SetMix(float value) { mix.Set(AudioEffect_ClampUnit(value)); }

    SampleRampedParamLinear time;
    SampleRampedParamLinear feedback;
    SampleRampedParamLinear mix;
    DelayLine line;
};

// 0 to 5 seconds; NaN takes the low end.
inline float DelayEffect_ClampTime(float value)
{
    return value > 0.0f ? (value < DelayEffect::kMaxTime ? value : DelayEffect::kMaxTime) : 0.0f;
}

class DelayEffectStruct : public AudioEffectStruct {
public:
    enum Param : size_t { kTime = 1, kFeedback = 2, kMix = 3 };

    DelayEffectStruct();
    ~DelayEffectStruct() override = default;

    float GetTime() const { return GetParam(kTime); }
    void SetTime(float value) { SetParam(kTime, DelayEffect_ClampTime(value)); }
    float GetFeedback() const { return GetParam(kFeedback); }
    void SetFeedback(float value) { SetParam(kFeedback, AudioEffect_ClampUnit(value)); }
    float GetMix() const { return GetParam(kMix); }
    void SetMix(float value) { SetParam(kMix, AudioEffect_ClampUnit(value)); }

    static ZTObjectBase* ms_pPrototype;
};

ZTRValue& Delay_prop_GetTime(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Delay_prop_SetTime(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Delay_prop_GetFeedback(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Delay_prop_SetFeedback(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Delay_prop_GetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Delay_prop_SetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
