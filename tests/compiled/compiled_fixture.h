// Shared set-up of the compiled-code tests: error state as at start (headless,
// nothing shown in a window), a collector with nothing collected, and every
// object a test made freed afterwards.
#pragma once

#include <gtest/gtest.h>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"

#include <string>
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"

extern int New_Room;

class CompiledTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetErrors();
        g_fGarbageCollection = true;
        g_NewObjGCgen = 0;
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        PopContextStack(g_ContextStackTop);
        g_HVLMathEpsilon = 0.00001;
        g_CurrentArrayOwner = nullptr;
    }

    void TearDown() override
    {
        PopContextStack(g_ContextStackTop);
        // Nothing collects here: free what the tests left, holders before the
        // arrays they release.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
                ZTObjectBase* object = g_slotObjects.m_slots[i];
                if (object == nullptr || (object->m_kind == OBJECT_KIND_ARRAY) != (pass == 1)) continue;
                if (pass == 1) ForgetHeldObjects(static_cast<RefDynamicArrayOfRValue*>(object));
                ZTObjectBase::Free(object, true);
            }
        ZTObjectBase::FreeAll();
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        ResetErrors();
        g_HVLMathEpsilon = 0.00001;
        g_CurrentArrayOwner = nullptr;
    }

    // Arrays may hold each other in any slot order: their collected elements
    // are dropped without release so that no array touches a freed one.
    static void ForgetHeldObjects(RefDynamicArrayOfRValue* array)
    {
        for (int i = 0; i < array->m_length; ++i) {
            RValue& element = array->m_Array[i];
            const uint32_t kind = element.kind & MASK_KIND_RVALUE;
            if (kind == VALUE_ARRAY || kind == VALUE_OBJECT) SetUndefined(&element);
        }
    }

    static void ResetErrors()
    {
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
        Display_Error_Occurred = false;
        aborterror = false;
        option_aborterrors = false;
        g_fNoErrorWindow = true;
        New_Room = -1;
    }
};

// --- value builders
inline ZTRValue I32(int32_t n)
{
    ZTRValue v;
    v.v64 = 0;
    v.v32 = n;
    v.kind = VALUE_INT32;
    return v;
}
inline ZTRValue I64(int64_t n)
{
    ZTRValue v;
    v.v64 = n;
    v.kind = VALUE_INT64;
    return v;
}
inline ZTRValue Real(double d) { return ZTRValue(d); }
inline ZTRValue Bool(bool b) { return ZTRValue(b); }
inline ZTRValue Undef()
{
    ZTRValue v;
    v.kind = VALUE_UNDEFINED;
    return v;
}
inline ZTRValue Str(const char* text)
{
    ZTRValue v;
    ZTCreateString(&v, text);
    return v;
}
inline ZTRValue Ptr(void* p)
{
    ZTRValue v;
    v.ptr = p;
    v.kind = VALUE_PTR;
    return v;
}
// An array of reals 0, 1, ... n-1.
inline ZTRValue Reals(int n)
{
    ZTRValue v;
    for (int i = n - 1; i >= 0; --i) *v(i) = Real(i);
    PopContextStack(n);
    return v;
}
inline std::string TextOf(const RValue& v)
{
    return (v.kind & MASK_KIND_RVALUE) == VALUE_STRING && v.pRefString && v.pRefString->get() ? v.pRefString->get()
                                                                                                : "";
}
