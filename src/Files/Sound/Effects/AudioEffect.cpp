/*
 * Builds audio effects and keeps script-side settings in step with the instances that process
 * sound. An AudioEffectStruct holds the parameters; each AddEffect call makes an instance from
 * them, and SetParam stores a value and then forwards it to every instance under the mixer mutex.
 * The struct owns its instances and deletes them in RemoveEffect or its destructor. The property
 * accessors at the end check that self really is an effect struct, then read its parameters or
 * write through SetParam.
 */
#include "Files/Sound/Effects/AudioEffect.h"

#include <algorithm>

#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Result.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Effects/BitcrusherEffect.h"
#include "Files/Sound/Effects/DelayEffect.h"
#include "Files/Sound/Effects/FilterEffects.h"
#include "Files/Sound/Effects/GainEffect.h"
#include "Files/Sound/Effects/ReverbEffect.h"
#include "Platform/Mutex.h"

namespace {

// Relies on ZTRValue and RValue having the same memory layout; a change to one must be matched in
// the other.
inline RValue& AsRValue(ZTRValue& value) { return reinterpret_cast<RValue&>(value); }

void SetInt32Result(RValue& out, int32_t n)
{
    // The result may already hold a value that owns memory, so it is released before being
    // overwritten.
    FREE_RValue(&out);
    // Clears all 64 bits first, so the half that the 32-bit write does not cover holds no
    // leftovers.
    out.v64 = 0;
    out.v32 = n;
    out.flags = 0;
    out.kind = VALUE_INT32;
}

}  // namespace

// ---------------------------------------------------------------------------
// Factories

AudioEffect* AudioEffect::Create(Type type, std::vector<float>& params)
{
    // No default case: a number outside the enum drops through to null. A new type needs a case
    // here and in AudioEffectStruct::Create.
    switch (type) {
    case Bitcrusher: return new BitcrusherEffect(params);
    case Delay: return new DelayEffect(params);
    case Gain: return new GainEffect(params);
    case HPF2: return new HPF2Effect(params);
    case LPF2: return new LPF2Effect(params);
    case Reverb1: return new Reverb1Effect(params);
    }
    return nullptr;
}

AudioEffectStruct* AudioEffectStruct::Create(AudioEffect::Type type)
{
    switch (type) {
    case AudioEffect::Bitcrusher: return new BitcrusherEffectStruct();
    case AudioEffect::Delay: return new DelayEffectStruct();
    case AudioEffect::Gain: return new GainEffectStruct();
    case AudioEffect::HPF2: return new HPF2EffectStruct();
    case AudioEffect::LPF2: return new LPF2EffectStruct();
    case AudioEffect::Reverb1: return new Reverb1EffectStruct();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The struct

AudioEffectStruct::AudioEffectStruct(AudioEffect::Type effectType) : ZTObjectBase(0, VALUE_UNSET), type(effectType)
{
    // The accessors test this kind before casting self to an AudioEffectStruct.
    m_kind = OBJECT_KIND_AUDIOEFFECT;
    TakeSlotAndGeneration();
    // Bypass starts off at index 0. It must exist from the start, since GetBypassState reads
    // params[0] unchecked, and pushing it first leaves index 1 onward for the type's own
    // parameters.
    params.push_back(0.0f);
}

// The slots are emptied before the instances they point to are deleted.
AudioEffectStruct::~AudioEffectStruct()
{
    // Without a mixer this step is skipped, and the instances are still deleted below.
    if (!instances.empty() && g_pAudioMixer != nullptr) g_pAudioMixer->RemoveEffectsFromStruct(this);
    for (AudioEffect* instance : instances) delete instance;
    instances.clear();
}

// Adds nothing to the base's marking: params are plain floats and the instances are native objects
// owned by the struct.
bool AudioEffectStruct::Mark4GC(unsigned* bits, int numSlots) { return ZTObjectBase::Mark4GC(bits, numSlots); }

void AudioEffectStruct::Free(bool final)
{
    // The variables go first, while the object is whole; the destructor then detaches and deletes
    // the instances. Nothing may touch the object after the delete, so it has to live on the heap.
    FreeVars(this, final, nullptr);
    delete this;
}

void AudioEffectStruct::ThreadFree(bool final, GCContext* context)
{
    // Same order as Free, with the collector's context handed on to FreeVars.
    FreeVars(this, final, context);
    delete this;
}

void AudioEffectStruct::SetBypassState(bool bypassed) { SetParam(0, bypassed ? 1.0f : 0.0f); }

AudioEffect* AudioEffectStruct::AddEffect()
{
    AudioEffect* instance = AudioEffect::Create(type, params);
    // Null is not stored, so the loops over instances can call through each pointer unchecked.
    if (instance != nullptr) instances.push_back(instance);
    return instance;
}

void AudioEffectStruct::RemoveEffect(AudioEffect* instance)
{
    auto found = std::find(instances.begin(), instances.end(), instance);
    // An instance that is not in this struct's list is left alone, so a repeated call with the
    // same pointer deletes nothing twice.
    if (found == instances.end()) return;
    delete *found;
    instances.erase(found);
}

// A block being mixed sees either the old or the new setting of an instance, never half of one.
void AudioEffectStruct::UpdateEffects(size_t index, float value)
{
    // AddEffect and RemoveEffect take no lock themselves because their caller already holds this
    // mutex.
    MutexLock lock(&AudioMixer::mutex);
    for (AudioEffect* instance : instances) instance->UpdateParam(index, value);
}

void AudioEffectStruct::SetParam(size_t index, float value)
{
    // The index is not checked and must be below params.size(). Storing the value as well as
    // forwarding it means instances added later start with it too.
    params[index] = value;
    UpdateEffects(index, value);
}

// ---------------------------------------------------------------------------
// Accessors

AudioEffectStruct* AudioEffect_StructOf(CInstance* self, AudioEffect::Type type)
{
    auto* object = reinterpret_cast<ZTObjectBase*>(self);
    if (object == nullptr || object->m_kind != OBJECT_KIND_AUDIOEFFECT) return nullptr;
    auto* effect = static_cast<AudioEffectStruct*>(object);
    // The type must match because an index above 0 means something different in each type.
    return effect->GetType() == type ? effect : nullptr;
}

namespace {

// Skips the type check, which suits the shared properties: type and bypass are found in the same
// place in every effect struct.
AudioEffectStruct* AnyEffectStruct(CInstance* self)
{
    auto* object = reinterpret_cast<ZTObjectBase*>(self);
    if (object == nullptr || object->m_kind != OBJECT_KIND_AUDIOEFFECT) return nullptr;
    return static_cast<AudioEffectStruct*>(object);
}

}  // namespace

ZTRValue& AudioEffect_GetRealParam(CInstance* self, ZTRValue& result, AudioEffect::Type type, size_t index)
{
    const AudioEffectStruct* effect = AudioEffect_StructOf(self, type);
    if (effect == nullptr) Result_SetUndefined(AsRValue(result));
    else Result_SetReal(AsRValue(result), static_cast<double>(effect->GetParam(index)));
    return result;
}

ZTRValue& AudioEffect_GetIntParam(CInstance* self, ZTRValue& result, AudioEffect::Type type, size_t index)
{
    const AudioEffectStruct* effect = AudioEffect_StructOf(self, type);
    if (effect == nullptr) Result_SetUndefined(AsRValue(result));
    else SetInt32Result(AsRValue(result), static_cast<int32_t>(effect->GetParam(index)));
    return result;
}

float AudioEffect_ArgAsReal(int argc, ZTRValue** args)
{
    // A missing argument reads as 0 and raises no error, so a setter that uses this stores what 0
    // gives it.
    if (argc < 1 || args == nullptr || args[0] == nullptr) return 0.0f;
    return static_cast<float>(REAL_RValue(reinterpret_cast<const RValue*>(args[0])));
}

int32_t AudioEffect_ArgAsInt(int argc, ZTRValue** args)
{
    if (argc < 1 || args == nullptr || args[0] == nullptr) return 0;
    return INT32_RValue(reinterpret_cast<const RValue*>(args[0]));
}

ZTRValue& AudioEffect_prop_GetType(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    const AudioEffectStruct* effect = AnyEffectStruct(self);
    if (effect == nullptr) Result_SetUndefined(AsRValue(result));
    else SetInt32Result(AsRValue(result), effect->GetType());
    return result;
}

ZTRValue& AudioEffect_prop_GetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    const AudioEffectStruct* effect = AnyEffectStruct(self);
    if (effect == nullptr) Result_SetUndefined(AsRValue(result));
    else Result_SetBool(AsRValue(result), effect->GetBypassState());
    return result;
}

ZTRValue& AudioEffect_prop_SetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    AudioEffectStruct* effect = AnyEffectStruct(self);
    // Without an argument the bypass state stays as it is; reading the gap as 0 would switch
    // bypass off.
    if (effect == nullptr || argc < 1 || args == nullptr || args[0] == nullptr) return result;
    // Becomes 1 or 0 at index 0 and goes through SetParam, so instances already in bus slots
    // change as well.
    effect->SetBypassState(BOOL_RValue(reinterpret_cast<const RValue*>(args[0])));
    return result;
}
