// Sequence objects for tests: a clean collector, registry and curve table
// around every test, and small makers of stores, keyframes and keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Object.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Keyframe.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"
#include "support/builtin_call.h"
#include "support/collector.h"
#include "support/value_makers.h"

namespace sequence_test {

using test_support::TextOf;

// Every shared prototype of the subsystem, forgotten once the heap is emptied.
inline ZTObjectBase** const kPrototypeGlobals[] = {
    &g_pSequencePrototype, &g_pSequenceTrackPrototype, &g_pSequenceClipMaskTrackPrototype,
    &g_pSequenceRealTrackPrototype, &g_pSequenceColourTrackPrototype, &g_pSequenceKeyframePrototype,
    &g_pSequenceEvalNodePrototype,
    &g_pCurvePointPrototype, &g_pAnimCurveChannelPrototype, &g_pAnimCurvePrototype,
    &g_pSequenceKeyframeDataPrototype, &g_pSequenceGraphicKeyframeDataPrototype,
    &g_pSequenceAudioKeyframeDataPrototype, &g_pSequenceRealKeyframeDataPrototype,
    &g_pSequenceColourKeyframeDataPrototype, &g_pSequenceBoolKeyframeDataPrototype,
    &g_pSequenceStringKeyframeDataPrototype, &g_pSequenceSequenceKeyframeDataPrototype,
    &g_pSequenceSpriteFramesKeyframeDataPrototype, &g_pSequenceInstanceKeyframeDataPrototype,
    &g_pSequenceMessageEventKeyframeDataPrototype, &g_pSequenceTextKeyframeDataPrototype,
    &g_pSequenceInstancePrototype, &AudioBus::ms_pPrototype,
};

inline void ForgetPrototypes()
{
    for (ZTObjectBase** global : kPrototypeGlobals) *global = nullptr;
    g_pHVLPrototype = nullptr;
    g_pZTHVLMethodPrototype = nullptr;
}

// Empties the sequence and instance tables; with the collector on, the
// entries stay for the slot-order freeing.
inline void ForgetSequenceTable()
{
    const bool collector = g_fGarbageCollection;
    g_fGarbageCollection = true;
    g_SequenceManager.Clean();
    g_fGarbageCollection = collector;
}

// After a game: the heap is freed in slot order by the caller; the sequence,
// instance and curve tables only let go of their blocks.
inline void LetGoOfGameTables()
{
    for (auto* table : {reinterpret_cast<void**>(&g_SequenceManager.m_sequences),
                        reinterpret_cast<void**>(&g_SequenceManager.m_instances),
                        reinterpret_cast<void**>(&g_AnimCurveManager.m_curves)}) {
        MemoryManager::Free(*table);
        *table = nullptr;
    }
    g_SequenceManager.m_numSequences = g_SequenceManager.m_maxSequences = 0;
    g_SequenceManager.m_numInstances = g_SequenceManager.m_maxInstances = 0;
    g_AnimCurveManager.m_numCurves = g_AnimCurveManager.m_maxCurves = 0;
}

// Puts sequences into the table at their index order.
inline void SetSequenceTable(std::initializer_list<CSequence*> sequences)
{
    ForgetSequenceTable();
    const int n = static_cast<int>(sequences.size());
    g_SequenceManager.m_sequences =
        static_cast<CSequence**>(MemoryManager::Alloc(sizeof(CSequence*) * n, __FILE__, __LINE__, true));
    g_SequenceManager.m_maxSequences = n;
    int i = 0;
    for (CSequence* sequence : sequences) {
        g_SequenceManager.m_sequences[i] = sequence;
        if (sequence != nullptr) {
            sequence->m_index = i;
            ++g_SequenceManager.m_numSequences;
        }
        ++i;
    }
}

template <typename K> using Channels = typename CKeyFrameStore<K*>::ChannelMap;

// A channel map holding the keys under their own channels.
template <typename K> Channels<K>* ChannelsOf(std::initializer_list<K*> keys)
{
    auto* map = new Channels<K>();
    for (K* key : keys) map->Insert(key->m_channel, key);
    return map;
}

template <typename K> K* KeyOnChannel(int channel)
{
    K* key = new K();
    key->m_channel = channel;
    return key;
}

// A value rendered for comparison: reals as numbers, strings quoted, arrays
// bracketed, objects by class.
inline std::string Rendered(const RValue& value)
{
    switch (value.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value.val);
        return buffer;
    }
    case VALUE_INT32: return "i" + std::to_string(value.v32);
    case VALUE_STRING: return "\"" + TextOf(value) + "\"";
    case VALUE_OBJECT: return value.pObj != nullptr && value.pObj->m_class != nullptr ? value.pObj->m_class : "?";
    case VALUE_ARRAY: {
        std::string text = "[";
        for (int i = 0; value.pRefArray != nullptr && i < value.pRefArray->m_length; ++i)
            text += (i > 0 ? ", " : "") + Rendered(value.pRefArray->m_Array[i]);
        return text + "]";
    }
    default: return "kind " + std::to_string(value.kind);
    }
}

inline RValue ObjectValue(ZTObjectBase* object)
{
    RValue v = MakeValue(VALUE_OBJECT);
    v.pObj = object;
    return v;
}

// A new array value holding copies of the values.
inline RValue ArrayOf(std::initializer_list<RValue> items)
{
    RValue value = MakeValue(VALUE_ARRAY);
    value.pRefArray = ARRAY_RefAlloc();
    Array_Grow(value.pRefArray, static_cast<int64_t>(items.size()));
    int i = 0;
    for (const RValue& item : items) COPY_RValue(&value.pRefArray->m_Array[i++], &item);
    return value;
}

// Reads and writes a property the way script code does.
inline RValue GetProperty(ZTObjectBase* object, const char* name, int index = ARRAY_INDEX_NO_INDEX)
{
    RValue out = MakeValue(VALUE_UNDEFINED);
    Variable_GetValue_Direct(object, Code_Variable_FindAlloc_Slot_From_Name(object, name), index, &out);
    return out;
}

// A property read the way script code reads it, rendered.
inline std::string ReadProperty(ZTObjectBase* object, const char* name, int index = ARRAY_INDEX_NO_INDEX)
{
    RValue value = GetProperty(object, name, index);
    std::string text = Rendered(value);
    FREE_RValue(&value);
    return text;
}

inline void SetProperty(ZTObjectBase* object, const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX)
{
    Variable_SetValue_Direct(object, Code_Variable_FindAlloc_Slot_From_Name(object, name), index, &value);
    FREE_RValue(&value);
}

// Records the instance an instance-track key drives, keyed by the path from
// the sequence down to that key, as the set-up records the instances it makes.
inline void RecordDrivenInstance(CSequenceInstance* instance, CSequence* sequence, CSequenceBaseTrack* track,
                                 const void* keyframe, CInstanceTrackKey* key, int instanceID)
{
    CSeqStackScope sequenceScope(sequence);
    CSeqStackScope trackScope(track);
    CSeqStackScope keyframeScope(keyframe);
    CSeqStackScope keyScope(key);
    instance->m_instanceInfo.Insert(CSeqStackSnapshot::View(g_SeqStack).Copy(),
                                    CSeqTrackInstanceInfo{key, -1, instanceID, false});
}

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        g_fGarbageCollection = true;
        g_pGCObjectContainer = nullptr;
        m_tracksAtStart = g_SequenceManager.m_tracks.m_numUsed;
    }

    void TearDown() override
    {
        // Everything left goes once, through the slot table: owners leave what
        // they own to the collector while it is on.
        g_fGarbageCollection = true;
        g_AnimCurveManager.Clean();
        ForgetSequenceTable();
        test_support::FreeLeftoverObjects();
        ForgetPrototypes();
        EXPECT_EQ(g_SequenceManager.m_tracks.m_numUsed, m_tracksAtStart) << "freed tracks leave the registry";
    }

    // Whether an object still holds the slot it had when the test recorded it.
    struct Tracked {
        ZTObjectBase* object;
        int slot;
    };
    static Tracked Track(ZTObjectBase* object) { return {object, object->m_slot}; }
    static bool Alive(const Tracked& t) { return g_slotObjects.m_slots[t.slot] == t.object; }

    int m_tracksAtStart = 0;
};

}  // namespace sequence_test
