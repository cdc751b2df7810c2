// The bitcrusher (type 0): holds one sample every `factor` frames, rounds it to
// 2^(resolution - 1) steps per polarity and blends it with the dry signal.
#pragma once

#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Sound/Effects/AudioParams.h"

class BitcrusherEffect : public virtual AudioEffect {
public:
    // e^(-2*pi*4/48000) in single precision: a 4 Hz one-pole at 48 kHz.
    static constexpr float kGainHold = 0.999476552f;
    // Channels past this pass through unchanged.
    static constexpr size_t kMaxChannels = 8;

    explicit BitcrusherEffect(std::vector<float>& params);
    ~BitcrusherEffect() override = default;

    void Process(float* buffer, size_t channels, size_t frames) override;
    void UpdateParam(size_t index, float value) override;

    void SetGain(float value) { gain.Set(AudioEffect_ClampNonNegative(value)); }
    // Factor and resolution apply from the next frame, unsmoothed; the sample counter runs on.
    void SetFactor(float value) { factor = AudioEffect_ClampInt(value, 1, 100); }
    void SetResolution(float value) { resolution = AudioEffect_ClampInt(value, 2, 16); }
    void SetMix(float value) { mix.Set(AudioEffect_ClampUnit(value)); }

    // Input gain of the crushed path only.
    SmoothedParamOnePole gain;
    int32_t factor;
    int32_t resolution;
    // Wet share: 0 dry only, 1 crushed only.
    SampleRampedParamLinear mix;
    float held[kMaxChannels] = {};
    // Frames since the last new sample, modulo factor.
    size_t sampleCounter = 0;
};

class BitcrusherEffectStruct : public AudioEffectStruct {
public:
    enum Param : size_t { kGain = 1, kFactor = 2, kResolution = 3, kMix = 4 };

    BitcrusherEffectStruct();
    ~BitcrusherEffectStruct() override = default;

    float GetGain() const { return GetParam(kGain); }
    void SetGain(float value) { SetParam(kGain, AudioEffect_ClampNonNegative(value)); }
    int GetFactor() const { return static_cast<int>(GetParam(kFactor)); }
    void SetFactor(int value) { SetParam(kFactor, static_cast<float>(AudioEffect_ClampInt(static_cast<float>(value), 1, 100))); }
    int GetResolution() const { return static_cast<int>(GetParam(kResolution)); }
    void SetResolution(int value) { SetParam(kResolution, static_cast<float>(AudioEffect_ClampInt(static_cast<float>(value), 2, 16))); }
    float GetMix() const { return GetParam(kMix); }
    void SetMix(float value) { SetParam(kMix, AudioEffect_ClampUnit(value)); }

    static ZTObjectBase* ms_pPrototype;
};

ZTRValue& Bitcrusher_prop_GetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Bitcrusher_prop_SetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Bitcrusher_prop_GetFactor(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Bitcrusher_prop_SetFactor(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Bitcrusher_prop_GetResolution(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                        ZTRValue** args);
ZTRValue& Bitcrusher_prop_SetResolution(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                        ZTRValue** args);
ZTRValue& Bitcrusher_prop_GetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& Bitcrusher_prop_SetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
