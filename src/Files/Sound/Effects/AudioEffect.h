// The effect framework: effect instances that process sample blocks, and the
// script-visible effect structs that build them for bus slots and forward
// every parameter write to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Instance/ObjectBase.h"

class AudioEffect {
public:
    // The number a script passes to create an effect, and what "type" reads back.
    enum Type : int32_t {
        Bitcrusher = 0,
        Delay = 1,
        Gain = 2,
        HPF2 = 3,
        LPF2 = 4,
        Reverb1 = 5,
    };

    AudioEffect() = default;
    virtual ~AudioEffect() = default;

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Processes frames of the interleaved block in place (channel c of frame f at f * channels + c).
    // Runs on the output device's thread: no allocation, no lock.
    virtual void Process(float* buffer, size_t channels, size_t frames) = 0;
    // Index 0 is bypass; an index the type does not know is ignored.
    virtual void UpdateParam(size_t index, float value) = 0;

    // Any non-zero value, NaN included, bypasses.
    void SetBypassState(float value) { bypass = value != 0.0f; }

    // A new instance of the type built from a struct's parameters (the caller owns it); null for an unknown type.
    static AudioEffect* Create(Type type, std::vector<float>& params);

    // A bypassed instance leaves the samples alone but keeps its ramps and state running.
    bool bypass = false;
};

// The script object of one effect (object kind 25). It processes nothing: each
// bus slot it is put in gets an instance of its own, built from the current
// parameters.
class AudioEffectStruct : public ZTObjectBase {
public:
    // A struct of the type's class; null for an unknown type.
    static AudioEffectStruct* Create(AudioEffect::Type type);

    explicit AudioEffectStruct(AudioEffect::Type type);
    ~AudioEffectStruct() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    AudioEffect::Type GetType() const { return type; }
    bool GetBypassState() const { return params[0] != 0.0f; }
    void SetBypassState(bool bypassed);

    // Called by a bus with the mixer mutex held.
    AudioEffect* AddEffect();
    void RemoveEffect(AudioEffect* instance);
    // Applies one parameter to every instance, under the mixer mutex.
    void UpdateEffects(size_t index, float value);

    // params[index] is a parameter of this struct's type.
    float GetParam(size_t index) const { return params[index]; }
    // Stores an already clamped value and passes it on to every instance.
    void SetParam(size_t index, float value);

    const AudioEffect::Type type;
    // [0] is bypass (0 or 1); then the type's parameters in property order, each already clamped.
    std::vector<float> params;
    // One instance per bus slot that holds the struct, in creation order; owned.
    std::vector<AudioEffect*> instances;
};

// Property accessors every effect struct class shares ("type", "bypass"). They
// take the struct as self; a self that is no effect struct reads undefined and ignores writes.
ZTRValue& AudioEffect_prop_GetType(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioEffect_prop_GetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioEffect_prop_SetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);

// --- the one pattern of every parameter accessor
// The struct behind self when it is an effect struct of the given type, else null.
AudioEffectStruct* AudioEffect_StructOf(CInstance* self, AudioEffect::Type type);
// The getters: params[index] as a real, or truncated as an int32 for the integer parameters.
ZTRValue& AudioEffect_GetRealParam(CInstance* self, ZTRValue& result, AudioEffect::Type type, size_t index);
ZTRValue& AudioEffect_GetIntParam(CInstance* self, ZTRValue& result, AudioEffect::Type type, size_t index);
// The new value of a setter (its first argument) read as a number; conversion errors are the converters'.
float AudioEffect_ArgAsReal(int argc, ZTRValue** args);
int32_t AudioEffect_ArgAsInt(int argc, ZTRValue** args);

// Clamps shared by struct setters and instances; NaN takes the low end.
inline float AudioEffect_ClampNonNegative(float value) { return value > 0.0f ? value : 0.0f; }
inline float AudioEffect_ClampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }
inline int32_t AudioEffect_ClampInt(float value, int32_t low, int32_t high)
{
    if (!(value >= static_cast<float>(low))) return low;
    if (value >= static_cast<float>(high)) return high;
    return static_cast<int32_t>(value);
}
