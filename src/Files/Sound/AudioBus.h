// An effect bus (object kind 24): the mix of the voices routed to it, run
// through up to eight effect slots and its own smoothed gain.
#pragma once

#include <cstddef>
#include <vector>

#include "Files/Instance/ObjectBase.h"
#include "Files/Sound/AudioBuffer.h"
#include "Files/Sound/Effects/GainEffect.h"

class AudioEffect;
class AudioEffectStruct;
class CEmitter;

class AudioBus : public ZTObjectBase {
public:
    static constexpr size_t kNumSlots = 8;

    // `effect` is the slot's own instance, owned by the struct's instance list;
    // it is set exactly when `effectStruct` is.
    struct EffectSlot {
        EffectSlot() = default;
        ~EffectSlot();
        EffectSlot(const EffectSlot&) = delete;
        EffectSlot& operator=(const EffectSlot&) = delete;

        AudioEffect* effect = nullptr;
        AudioEffectStruct* effectStruct = nullptr;
    };

    AudioBus();
    ~AudioBus() override = default;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    // Runs the slots and then the gain over the mix buffer, in place; called
    // with the mixer mutex held for the whole block.
    void Process(size_t channels, size_t frames);

    bool GetBypassState() const { return bypass; }
    void SetBypassState(bool bypassed);
    // The gain effect's target.
    float GetGain() const { return gain.GetGain(); }
    void SetGain(float value);

    // Null for an empty slot or an index above 7.
    AudioEffectStruct* GetEffect(size_t index) const;
    EffectSlot* GetEffects() { return effects; }
    // Ignored for an index above 7. The old instance is deleted; the new struct
    // builds a fresh one from its current parameters.
    void SetEffect(size_t index, AudioEffectStruct* effectStruct);
    // Empties every slot holding the struct; the caller holds the mixer mutex.
    void RemoveEffectsFromStruct(AudioEffectStruct* effectStruct);

    AudioBuffer& GetMixBuffer() { return mixBuffer; }

    void LinkEmitter(CEmitter* emitter);
    void UnlinkEmitter(CEmitter* emitter);
    const std::vector<CEmitter*>& GetLinkedEmitters() const { return linkedEmitters; }

    static ZTObjectBase* ms_pPrototype;

    // Neither the effects nor the gain apply while set.
    bool bypass = false;
    GainEffect gain;
    EffectSlot effects[kNumSlots];
    AudioBuffer mixBuffer;
    // Emitters whose voices feed the bus, no duplicates.
    std::vector<CEmitter*> linkedEmitters;

private:
    void ClearSlot(EffectSlot& slot);
};

ZTRValue& AudioBus_prop_GetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioBus_prop_SetBypass(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioBus_prop_GetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioBus_prop_SetGain(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioBus_prop_GetEffects(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& AudioBus_prop_SetEffects(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
