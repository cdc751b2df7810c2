// The resonant second-order filters: high-pass (type 3) and low-pass (type 4).
// One direct-form-I biquad per channel; a new cutoff or q recomputes the
// coefficients at once and the filter state carries on unsmoothed.
#pragma once

#include "Files/Sound/Effects/AudioEffect.h"

// The cutoff range: 10 Hz up to the smaller of half the engine rate and 20 kHz, taken now.
float Filter_ClampCutoff(float value);
// 1 to 100; NaN takes the low end.
inline float Filter_ClampQ(float value) { return value > 1.0f ? (value < 100.0f ? value : 100.0f) : 1.0f; }
// The highest cutoff at the engine's current rate.
float Filter_MaxCutoff();

// What the two filters share: state, processing and parameter handling. The
// subclass supplies the coefficient formulas.
class BiquadFilterEffect : public virtual AudioEffect {
public:
    // Channels past this pass through unchanged.
    static constexpr size_t kMaxChannels = 8;

    void Process(float* buffer, size_t channels, size_t frames) override;
    void UpdateParam(size_t index, float value) override;

    void SetCutoff(float value);
    void SetQ(float value);
    virtual void CalculateCoeffs() = 0;

    float cutoff = 10.0f;
    float q = 1.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1[kMaxChannels] = {};
    float x2[kMaxChannels] = {};
    float y1[kMaxChannels] = {};
    float y2[kMaxChannels] = {};

protected:
    void Init(std::vector<float>& params);
    // sin w0, cos w0 and alpha of the current cutoff and q at the engine rate.
    void Prepare(float& c, float& alpha) const;
};

class HPF2Effect : public BiquadFilterEffect {
public:
    explicit HPF2Effect(std::vector<float>& params) { Init(params); }
    ~HPF2Effect() override = default;
    void CalculateCoeffs() override;
};

class LPF2Effect : public BiquadFilterEffect {
public:
    explicit LPF2Effect(std::vector<float>& params) { Init(params); }
    ~LPF2Effect() override = default;
    void CalculateCoeffs() override;
};

class HPF2EffectStruct : public AudioEffectStruct {
public:
    enum Param : size_t { kCutoff = 1, kQ = 2 };

    HPF2EffectStruct();
    ~HPF2EffectStruct() override = default;

    float GetCutoff() const { return GetParam(kCutoff); }
    void SetCutoff(float value) { SetParam(kCutoff, Filter_ClampCutoff(value)); }
    float GetQ() const { return GetParam(kQ); }
    void SetQ(float value) { SetParam(kQ, Filter_ClampQ(value)); }

    static ZTObjectBase* ms_pPrototype;
};

class LPF2EffectStruct : public AudioEffectStruct {
public:
    enum Param : size_t { kCutoff = 1, kQ = 2 };

    LPF2EffectStruct();
    ~LPF2EffectStruct() override = default;

    float GetCutoff() const { return GetParam(kCutoff); }
    void SetCutoff(float value) { SetParam(kCutoff, Filter_ClampCutoff(value)); }
    float GetQ() const { return GetParam(kQ); }
    void SetQ(float value) { SetParam(kQ, Filter_ClampQ(value)); }

    static ZTObjectBase* ms_pPrototype;
};

ZTRValue& HPF2_prop_GetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& HPF2_prop_SetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& HPF2_prop_GetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& HPF2_prop_SetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& LPF2_prop_GetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& LPF2_prop_SetCutoff(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& LPF2_prop_GetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& LPF2_prop_SetQ(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
