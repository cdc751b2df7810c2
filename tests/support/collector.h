// Collector state around a test: a fresh start, and freeing what a test left
// alive so the leak check sees a clean heap (nothing collects in these tests).
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Object.h"

namespace test_support {

inline void ForgetGenerations()
{
    for (auto& gen : g_GCGens) gen.Reset();
    ResetGCRefs();
}

// Collection on, new objects in the youngest generation, no pass under way.
inline void ResetCollector()
{
    g_fGarbageCollection = true;
    g_NewObjGCgen = 0;
    g_GCstate = 0;
    g_GCrangestart = g_GCrangeend = 0;
    ForgetGenerations();
}

// Lets go of the arrays and objects that arrays hold, without releasing
// them, so that the slot-order freeing below never releases an array twice.
inline void DetachArrayElements()
{
    for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
        ZTObjectBase* object = g_slotObjects.m_slots[i];
        if (object == nullptr || object->m_kind != OBJECT_KIND_ARRAY) continue;
        auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
        for (int e = 0; e < array->m_length; ++e) {
            RValue* element = Array_GetEntry(array, e);
            if (element->kind == VALUE_ARRAY || element->kind == VALUE_OBJECT) SetUndefined(element);
        }
    }
}

// Frees every object still in the slot table (running no code: the order is
// the table's), then what waits for release.
inline void FreeLeftoverObjects()
{
    for (int i = 0; i < g_slotObjects.m_capacity; ++i)
        if (ZTObjectBase* object = g_slotObjects.m_slots[i]) ZTObjectBase::FreeWithoutDispose(object, true);
    ZTObjectBase::FreeAll();
    ForgetGenerations();
    // The global object and its container went too: the next load must make
    // its own, not take the freed one for a live global object.
    g_pGlobal = nullptr;
    g_pScopeHead = nullptr;
    g_pGCObjectContainer = nullptr;
    // The shared prototypes made on first use went with everything else.
    g_pHVLPrototype = nullptr;
    g_pZTHVLMethodPrototype = nullptr;
}

// As FreeLeftoverObjects, for objects that hold arrays: every held value
// drops its reference while all arrays are still there, then the objects go
// in any order.
inline void FreeLeftoverObjectsAndValues()
{
    for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
        ZTObjectBase* object = g_slotObjects.m_slots[i];
        if (!object) continue;
        if (object->m_kind == OBJECT_KIND_ARRAY) {
            auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
            for (int k = 0; array->m_Array && k < array->m_length; ++k) {
                FREE_RValue(&array->m_Array[k]);
                SetUndefined(&array->m_Array[k]);
            }
        } else {
            ZTObjectBase::FreeVars(object, true, nullptr);
        }
    }
    FreeLeftoverObjects();
}

}  // namespace test_support
