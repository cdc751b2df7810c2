// A small world for the variable tests: two per-instance built-ins and one
// global built-in, a global object that heads the scope chain, two objects
// (one with three instances in the running room, one without instances), and
// every reported error captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Object/Object_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"

// The index argument of an access that names no array element.
constexpr int kNoIndex = ARRAY_INDEX_NO_INDEX;

inline RValue Real(double v)
{
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}

inline RValue Unset()
{
    RValue r{};
    r.kind = VALUE_UNSET;
    return r;
}

class VariablesTest : public ::testing::Test {
protected:
    static constexpr int kGlobals = 4;
    // Built-in indices registered by SetUp.
    static constexpr int kBuiltinX = 0;   // per-instance, read-write: the instance's x
    static constexpr int kBuiltinId = 1;  // per-instance, read-only: the instance's id
    static constexpr int kBuiltinScore = 2;

    static inline double s_score = 0;

    static bool GetX(CInstance* self, int, RValue* out)
    {
        *out = Real(self->m_x);
        return true;
    }
    static bool SetX(CInstance* self, int, RValue* value)
    {
        self->m_x = static_cast<float>(REAL_RValue(value));
        return true;
    }
    static bool GetId(CInstance* self, int, RValue* out)
    {
        *out = Real(self->m_ID);
        return true;
    }
    static bool GetScore(CInstance*, int, RValue* out)
    {
        *out = Real(s_score);
        return true;
    }

    void SetUp() override
    {
        g_fGarbageCollection = true;
        g_NewObjGCgen = 0;
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        PopContextStack(g_ContextStackTop);

        FINALIZE_Variable_BuiltIn();
        Variable_BuiltIn_Add("x", GetX, SetX, true);
        Variable_BuiltIn_Add("id", GetId, nullptr, false);
        g_nStartGlobalVariables = builtin_numb;
        Variable_BuiltIn_Add("score", GetScore, nullptr, false);

        // Every test starts with an empty member name table: names that
        // earlier tests gave members would shift the ids given below.
        Code_Variable_Init(0, 0, 0);
        // Names of the instance variables used below (the run-time name table).
        // The member name table gives them the same ids, so that the members the
        // prototypes hold ("toString") never share an id with them.
        kHp = Variable_FindName("hp");
        kName = Variable_FindName("name");
        ASSERT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "hp"), kHp);
        ASSERT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "name"), kName);

        g_pGlobal = ZTObjectBase::Alloc(kGlobals, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_nGlobalVariables = kGlobals;
        g_pGlobal->m_pScope = nullptr;
        g_pScopeHead = g_pGlobal;
        Variable_Global_Init();

        Object_Init();
        m_objA = Object_Add();
        m_objB = Object_Add();
        Object_Data(m_objA)->SetName("obj_a");
        Object_Data(m_objB)->SetName("obj_b");

        g_pRunRoomInstances = &m_room;
        for (int i = 0; i < 3; ++i) {
            CInstance* instance = NewInstance(100001 + i, m_objA);
            RValue hp = Real(10 * (i + 1));
            Variable_SetValue_Direct(instance, kHp, ARRAY_INDEX_NO_INDEX, &hp);
            m_room.m_Active.Add(instance);
            m_instances.push_back(instance);
        }
        g_fInstanceNotFound = false;
        g_fIndexOutOfRange = 0;
    }

    void TearDown() override
    {
        m_room.m_Active.Clear(eDelete_None);
        g_pRunRoomInstances = nullptr;
        g_InstanceChangeArray.Clear();
        g_InstanceActivateDeactive.Clear();
        CInstance::ms_ID2Instance.Clear(eDelete_None);
        // Nothing collects here: free what is left, holders before the arrays
        // they hold (an array's rows are held by the array).
        for (int i = 0; i < g_slotObjects.m_capacity; ++i)
            if (ZTObjectBase* object = g_slotObjects.m_slots[i]; object != nullptr && object->m_kind != OBJECT_KIND_ARRAY)
                ZTObjectBase::Free(object, true);
        for (bool freed = true; freed;) {
            freed = false;
            for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
                auto* array = static_cast<RefDynamicArrayOfRValue*>(g_slotObjects.m_slots[i]);
                if (array != nullptr && array->m_refCount == 0) {
                    ZTObjectBase::Free(array, true);
                    freed = true;
                }
            }
        }
        ZTObjectBase::FreeAll();
        g_pInstancePrototype = nullptr;
        FINALIZE_Object_Main();
        g_pGlobal = nullptr;
        g_pScopeHead = nullptr;
        g_nGlobalVariables = 0;
        g_enableManagedObjects = false;
        g_nManagedObjectGuard = 0;
        FINALIZE_Variable_Main();
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
    }

    static CInstance* NewInstance(int id, int objectIndex)
    {
        CInstance* instance = CInstance::Alloc(0, 0, id, objectIndex, true);
        CInstance::ms_ID2Instance.Insert(id, instance);
        return instance;
    }

    static ZTObjectBase* NewStruct(const char* className = nullptr)
    {
        ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        object->m_class = className;
        return object;
    }

    static double ReadReal(ZTObjectBase* object, int id)
    {
        RValue out = Unset();
        EXPECT_TRUE(Variable_GetValue_Direct(object, id, ARRAY_INDEX_NO_INDEX, &out));
        const double v = out.kind == VALUE_REAL ? out.val : -999;
        FREE_RValue(&out);
        return v;
    }

    const std::vector<std::string>& Errors() const { return m_errors.messages(); }

    int kHp = -1;
    int kName = -1;
    int m_objA = -1;
    int m_objB = -1;
    SRoomInstanceLists m_room;
    std::vector<CInstance*> m_instances;  // ids 100001-100003, hp 10, 20, 30
    ZTErrorCapture m_errors;
};
