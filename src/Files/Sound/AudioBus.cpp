/*
 * Runs a bus's mixed samples through its effect slots and gain, and exposes bypass, gain and
 * effects to scripts. Script accessors resolve the bus from self and go through setters that take
 * the mixer mutex, because Process reads the same state while the mixer holds it. Each slot pairs
 * a script-visible struct with an effect instance obtained from it, and the two are set and
 * cleared together. The garbage collector must see the structs through the marking methods, and
 * the bus leaves the mixer before it is deleted.
 */
#include "Files/Sound/AudioBus.h"

#include <algorithm>
#include <iterator>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Result.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Effects/AudioEffect.h"

ZTObjectBase* AudioBus::ms_pPrototype = nullptr;

namespace {

PropListEntry kBusProperties[] = {
    {"bypass", AudioBus_prop_GetBypass, AudioBus_prop_SetBypass},
    {"gain", AudioBus_prop_GetGain, AudioBus_prop_SetGain},
    {"effects", AudioBus_prop_GetEffects, AudioBus_prop_SetEffects},
};

inline RValue& AsRValue(ZTRValue& value) { return reinterpret_cast<RValue&>(value); }

// Checks the object kind before the downcast, since the accessors receive a plain instance
// pointer. For null or another kind of object the getters then return undefined and the setters do
// nothing.
AudioBus* BusOf(CInstance* self)
{
    auto* object = reinterpret_cast<ZTObjectBase*>(self);
    if (object == nullptr || object->m_kind != OBJECT_KIND_AUDIOBUS) return nullptr;
    return static_cast<AudioBus*>(object);
}

// The index an accessor was called with; ARRAY_INDEX_NO_INDEX for the whole property.
int64_t AccessorIndex(const RValue* index)
{
    if (index == nullptr) return ARRAY_INDEX_NO_INDEX;
    return INT64_RValue(index);
}

// A getter receives the index; a setter receives the new value, with the index after it.
const RValue* FirstArgument(int argc, ZTRValue** args)
{
    return argc >= 1 && args != nullptr ? reinterpret_cast<const RValue*>(args[0]) : nullptr;
}

const RValue* SetterIndex(int argc, ZTRValue** args)
{
    return argc >= 1 && args != nullptr ? reinterpret_cast<const RValue*>(args[1]) : nullptr;
}

// Releases the old content of the output before overwriting it. An empty slot becomes undefined
// instead of an object value with a null pointer.
void SetStructValue(RValue& out, AudioEffectStruct* effectStruct)
{
    FREE_RValue(&out);
    if (effectStruct == nullptr) {
        SetUndefined(&out);
        return;
    }
    out.pObj = effectStruct;
    out.flags = 0;
    out.kind = VALUE_OBJECT;
}

}  // namespace

AudioBus::EffectSlot::~EffectSlot()
{
    // The pointer is cleared under the mutex so that it cannot change in the middle of a block
    // being processed. The instance is not deleted here, as the struct's list owns it.
    MutexLock lock(&AudioMixer::mutex);
    effect = nullptr;
}

AudioBus::AudioBus() : ZTObjectBase(0, VALUE_UNSET)
{
    m_kind = OBJECT_KIND_AUDIOBUS;
    TakeSlotAndGeneration();
    // The prototype pointer is static, so all buses share one prototype and its three accessor
    // properties.
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "AudioBus", "AudioBusPrototype", kBusProperties,
                                        static_cast<int>(std::size(kBusProperties)));
}

bool AudioBus::Mark4GC(unsigned* bits, int numSlots)
{
    // When the base class returns false the slots are not visited and the result is passed on.
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    for (const EffectSlot& slot : effects) AddGCRefObj(slot.effectStruct, false, this, false);
    return true;
}

// The level-by-level pass marks what each object references through this:
// the structs in the slots must be among them, or that pass would free a
// struct that a slot still points at.
bool AudioBus::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    ZTObjectBase::MarkOnlyChildren4GC(bits, numSlots);
    for (const EffectSlot& slot : effects)
        if (slot.effectStruct != nullptr) slot.effectStruct->MarkThisOnly4GC(bits, numSlots);
    return true;
}

void AudioBus::Free(bool final)
{
    // Variables are released before the mixer is locked. Under the lock the bus is first taken out
    // of the mixer and only then deleted, so the mixer cannot reach a dead bus. Nothing after the
    // delete may use a member.
    FreeVars(this, final, nullptr);
    if (!AudioMixer::Lock()) return;
    // After audio shut-down there is no mixer left to leave.
    if (g_pAudioMixer != nullptr) g_pAudioMixer->DestroyBus(this);
    delete this;
    AudioMixer::Unlock();
}

// Follows the same order as Free, but hands the collector's context to the release of the
// variables.
void AudioBus::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    if (!AudioMixer::Lock()) return;
    if (g_pAudioMixer != nullptr) g_pAudioMixer->DestroyBus(this);
    delete this;
    AudioMixer::Unlock();
}

void AudioBus::Process(size_t channels, size_t frames)
{
    if (bypass) return;
    // A user bus that no emitter feeds passes its buffer on as mixed.
    AudioBus* main = g_pAudioMixer != nullptr ? g_pAudioMixer->GetMainBus() : nullptr;
    // The main bus is exempt because it must be processed even with no emitter linked to it.
    // Without a mixer there is no main bus, so an unlinked bus returns here.
    if (this != main && linkedEmitters.empty()) return;
    float* samples = mixBuffer.GetData();
    // Guards against a block larger than the buffer: 2 channels of 512 frames need 1024 samples,
    // and with fewer the buffer is left as it is.
    if (samples == nullptr || mixBuffer.GetNumSamples() < channels * frames) return;
    // Slots work in place and in index order, so each effect receives the output of the one
    // before. The gain comes last and therefore scales the processed sound.
    for (EffectSlot& slot : effects)
        if (slot.effect != nullptr) slot.effect->Process(samples, channels, frames);
    gain.Process(samples, channels, frames);
}

void AudioBus::SetBypassState(bool bypassed)
{
    MutexLock lock(&AudioMixer::mutex);
    bypass = bypassed;
}

void AudioBus::SetGain(float value)
{
    MutexLock lock(&AudioMixer::mutex);
    gain.SetGain(value);
}

AudioEffectStruct* AudioBus::GetEffect(size_t index) const
{
    return index < kNumSlots ? effects[index].effectStruct : nullptr;
}

// The caller must hold the mixer mutex, as SetEffect does. The struct has to be told to drop the
// instance while the slot still knows both pointers.
void AudioBus::ClearSlot(EffectSlot& slot)
{
    if (slot.effectStruct != nullptr && slot.effect != nullptr) slot.effectStruct->RemoveEffect(slot.effect);
    slot.effect = nullptr;
    slot.effectStruct = nullptr;
}

void AudioBus::SetEffect(size_t index, AudioEffectStruct* effectStruct)
{
    if (index >= kNumSlots) return;
    MutexLock lock(&AudioMixer::mutex);
    EffectSlot& slot = effects[index];
    // The old pair goes first, even when the same struct is assigned again; that case ends with a
    // new instance. A null struct simply leaves the slot empty.
    ClearSlot(slot);
    slot.effectStruct = effectStruct;
    if (effectStruct != nullptr) {
        slot.effect = effectStruct->AddEffect();
        // Reports the new link from bus to struct to the garbage collector.
        DeterminePotentialRoot(this, effectStruct);
    }
}

// Only forgets the pointers and does not call RemoveEffect, so the instances themselves remain the
// struct's business. One struct may sit in several slots, so the loop does not stop at the first
// match.
void AudioBus::RemoveEffectsFromStruct(AudioEffectStruct* effectStruct)
{
    for (EffectSlot& slot : effects) {
        if (slot.effectStruct != effectStruct) continue;
        slot.effect = nullptr;
        slot.effectStruct = nullptr;
    }
}

void AudioBus::LinkEmitter(CEmitter* emitter)
{
    // Linking twice keeps a single entry, so one UnlinkEmitter is enough to remove the emitter.
    // Process relies on this list being empty when nothing feeds the bus.
    if (std::find(linkedEmitters.begin(), linkedEmitters.end(), emitter) == linkedEmitters.end())
        linkedEmitters.push_back(emitter);
}

void AudioBus::UnlinkEmitter(CEmitter* emitter)
{
    auto found = std::find(linkedEmitters.begin(), linkedEmitters.end(), emitter);
    if (found != linkedEmitters.end()) linkedEmitters.erase(found);
}

// ---------------------------------------------------------------------------
// Script accessors

ZTRValue& AudioBus_prop_GetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    const AudioBus* bus = BusOf(self);
    if (bus == nullptr) Result_SetUndefined(AsRValue(result));
    else Result_SetBool(AsRValue(result), bus->GetBypassState());
    return result;
}

ZTRValue& AudioBus_prop_SetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    AudioBus* bus = BusOf(self);
    const RValue* value = FirstArgument(argc, args);
    // A call without a value changes nothing, and the result is left untouched.
    if (bus != nullptr && value != nullptr) bus->SetBypassState(BOOL_RValue(value));
    return result;
}

ZTRValue& AudioBus_prop_GetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    const AudioBus* bus = BusOf(self);
    if (bus == nullptr) Result_SetUndefined(AsRValue(result));
    else Result_SetReal(AsRValue(result), static_cast<double>(bus->GetGain()));
    return result;
}

ZTRValue& AudioBus_prop_SetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    AudioBus* bus = BusOf(self);
    const RValue* value = FirstArgument(argc, args);
    if (bus != nullptr && value != nullptr) bus->SetGain(static_cast<float>(REAL_RValue(value)));
    return result;
}

ZTRValue& AudioBus_prop_GetEffects(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    AudioBus* bus = BusOf(self);
    RValue& out = AsRValue(result);
    if (bus == nullptr) {
        Result_SetUndefined(out);
        return result;
    }
    const int64_t index = AccessorIndex(FirstArgument(argc, args));
    if (index == ARRAY_INDEX_NO_INDEX) {
        // Reading the whole property builds a new array of eight entries, with undefined for empty
        // slots. Changing that array does not change the bus.
        RefDynamicArrayOfRValue* array = Result_NewArray(out);
        if (!Array_Grow(array, AudioBus::kNumSlots)) return result;
        for (size_t i = 0; i < AudioBus::kNumSlots; ++i) {
            AudioEffectStruct* effectStruct = bus->GetEffect(i);
            SetStructValue(*Array_GetEntry(array, static_cast<int>(i)), effectStruct);
            // The array now refers to the struct as well, so this link is reported to the
            // collector too.
            if (effectStruct != nullptr) DeterminePotentialRoot(array, effectStruct);
        }
        return result;
    }
    if (index < 0 || index >= static_cast<int64_t>(AudioBus::kNumSlots)) {
        ZTError("Invalid index %d for array of size %d.", static_cast<int>(index), static_cast<int>(AudioBus::kNumSlots));
        return result;
    }
    SetStructValue(out, bus->GetEffect(static_cast<size_t>(index)));
    return result;
}

ZTRValue& AudioBus_prop_SetEffects(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    AudioBus* bus = BusOf(self);
    const RValue* value = FirstArgument(argc, args);
    if (bus == nullptr || value == nullptr) return result;
    const int64_t index = AccessorIndex(SetterIndex(argc, args));
    // The slots are fixed members of the bus, so the property cannot be replaced as a whole. This
    // test precedes the range check so that the marker gets its own message.
    if (index == ARRAY_INDEX_NO_INDEX) {
        ZTError("Cannot overwrite AudioBus.effects - access elements by index.");
        return result;
    }
    if (index < 0 || index >= static_cast<int64_t>(AudioBus::kNumSlots)) {
        ZTError("Invalid index %d for array of size %d.", static_cast<int>(index), static_cast<int>(AudioBus::kNumSlots));
        return result;
    }
    // Masking leaves only the type part of the kind field for the comparisons below.
    const uint32_t kind = value->kind & MASK_KIND_RVALUE;
    if (kind == VALUE_UNDEFINED) {
        bus->SetEffect(static_cast<size_t>(index), nullptr);
        return result;
    }
    // Verifying the object's kind is what makes the downcast to AudioEffectStruct below valid. A
    // rejected value leaves the slot's current effect in place.
    if (kind != VALUE_OBJECT || value->pObj == nullptr || value->pObj->m_kind != OBJECT_KIND_AUDIOEFFECT) {
        ZTError("Elements in AudioBus.effects must be either an AudioEffect struct or undefined.");
        return result;
    }
    bus->SetEffect(static_cast<size_t>(index), static_cast<AudioEffectStruct*>(value->pObj));
    return result;
}
