// Shared set-up for the object tests: a clean collector state per test.
#pragma once

#include <gtest/gtest.h>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "support/collector.h"

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        g_GCcollectinggen = 0;
        g_MaxGen = GC_NUM_GENERATIONS;
        PopContextStack(g_ContextStackTop);
        g_ZTObjectHooks = ZTObjectHooks{};
        g_ZTScriptRefHooks = ZTScriptRefHooks{};
        g_pGCObjectContainer = nullptr;
    }

    void TearDown() override
    {
        // Nothing collects objects here: free what the test left alive
        // (property objects, leftovers) so the leak check sees a clean heap.
        test_support::FreeLeftoverObjects();
        g_GCstate = 0;
        g_GCrangestart = g_GCrangeend = 0;
        g_NewObjGCgen = 0;
        g_ZTObjectHooks = ZTObjectHooks{};
        g_ZTScriptRefHooks = ZTScriptRefHooks{};
    }

    static ZTObjectBase* NewStruct(int gen = 0)
    {
        const int saved = g_NewObjGCgen;
        g_NewObjGCgen = gen;
        ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_NewObjGCgen = saved;
        return object;
    }

    static int SlotOf(const char* name) { return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name); }
};
