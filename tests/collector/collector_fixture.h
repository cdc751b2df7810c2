// Collections over graphs built by code: a root object held as the loader
// holds the global object (generation 4, a root of generation 4), and helpers
// to build structs, arrays and strings and to ask whether an object lives.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Instance/Instance.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Object.h"
#include "support/collector.h"

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        ResetPolicy();
        g_ZTObjectHooks = ZTObjectHooks{};
        g_ZTScriptRefHooks = ZTScriptRefHooks{};
        g_pGCObjectContainer = nullptr;
        PopContextStack(g_ContextStackTop);
        m_root = NewStruct(GC_NUM_GENERATIONS - 1);
        g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(m_root);
    }

    void TearDown() override
    {
        EndGCThread();
        ResetPolicy();
        // With no roots left, a collection of every generation frees what the test made.
        PopContextStack(g_ContextStackTop);
        g_pRunRoomInstances = nullptr;
        g_ZTObjectHooks = ZTObjectHooks{};
        for (auto& gen : g_GCGens) {
            MemoryManager::Free(gen.m_pRoots->m_elements);
            gen.m_pRoots->Init();
        }
        g_GCstate = 0;
        DoGenerationalGC(GC_NUM_GENERATIONS - 1);
        EXPECT_EQ(g_slotObjects.m_count, 0) << "objects outlived the final collection";
        // Shared prototypes made on first use died with everything else.
        g_pHVLPrototype = nullptr;
        test_support::FreeLeftoverObjects();
        ResetPolicy();
        g_ZTObjectHooks = ZTObjectHooks{};
    }

    static void ResetPolicy()
    {
        g_fDoGC = true;
        g_fForceSingleGC = false;
        g_fDidGC = false;
        g_GenToCollect = 0;
        g_GCframe = 0;
        g_LastGenCollected = 0;
        g_GCstate = 0;
        g_GCrangestart = g_GCrangeend = 0;
        g_MaxGen = GC_NUM_GENERATIONS;
        g_GC_opt_targetframeexectime = 100;
        g_GClastnumslotobjects = -1;
        g_GCminrefstotest = 0;
        g_UseMultithreadedGC = g_TargetMultithreadedGC = false;
        g_GCRootHooks = ZTGCRootHooks{};
    }

    static ZTObjectBase* NewStruct(int gen = 0)
    {
        const int saved = g_NewObjGCgen;
        g_NewObjGCgen = gen;
        ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_NewObjGCgen = saved;
        return object;
    }

    // A new array value (count 1) holding the given values, copied in.
    static RValue NewArray(std::initializer_list<RValue> items)
    {
        RValue value;
        value.pRefArray = ARRAY_RefAlloc();
        value.flags = 0;
        value.kind = VALUE_ARRAY;
        RefDynamicArrayOfRValue* array = value.pRefArray;
        Array_Grow(array, static_cast<int64_t>(items.size()));
        PushContextStack(array);
        int i = 0;
        for (const RValue& item : items) COPY_RValue(&array->m_Array[i++], &item);
        PopContextStack(1);
        return value;
    }

    static RValue ObjectValue(ZTObjectBase* object)
    {
        RValue value;
        value.pObj = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        return value;
    }

    static RValue Text(const char* text)
    {
        RValue value;
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNDEFINED;
        ZTCreateString(&value, text);
        return value;
    }

    // Stores a copy of value (the holder named to the write barrier) and releases value.
    static void Store(ZTObjectBase* holder, const char* name, RValue value)
    {
        holder->Add(name, value, 0);
        FREE_RValue(&value);
    }

    // Whether the object still holds the slot it had when the test recorded it.
    struct Tracked {
        ZTObjectBase* object;
        int slot;
    };
    static Tracked Track(ZTObjectBase* object) { return {object, object->m_slot}; }
    static bool Alive(const Tracked& t) { return g_slotObjects.m_slots[t.slot] == t.object; }
    static bool Dead(const Tracked& t) { return g_slotObjects.m_slots[t.slot] == nullptr; }

    ZTObjectBase* m_root = nullptr;
};
