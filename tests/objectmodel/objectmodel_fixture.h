// Objects for object-model tests: structs with the standard setup, native
// methods that record their calls, and a clean exception state and heap
// around every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"
#include "support/collector.h"
#include "support/value_makers.h"

namespace objectmodel_test {

// What the last recording native method saw.
struct SeenCall {
    // Counts calls since the last reset; RecordCall adds to it, while the other fields are
    // overwritten by each call.
    int calls = 0;
    ZTObjectBase* self = nullptr;
    ZTObjectBase* other = nullptr;
    // Starts at -1 so that a method that never ran differs from one called with no arguments,
    // which leaves 0.
    int argc = -1;
    RValue first{};
};
// Shared by the tests: SetUp clears it, and a test that checks two calls in a row clears it again
// between them.
inline SeenCall g_seen;

// Stores the call in g_seen and answers 7, so a test can tell from the result that this method
// ran.
inline void RecordCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ++g_seen.calls;
    g_seen.self = reinterpret_cast<ZTObjectBase*>(self);
    g_seen.other = reinterpret_cast<ZTObjectBase*>(other);
    g_seen.argc = argc;
    // args is read just when argc is above zero; a call without arguments leaves an unset value
    // here.
    g_seen.first = argc > 0 ? args[0] : MakeValue(VALUE_UNSET);
    // The old result is released before it is overwritten, or whatever it referred to would lose
    // its release.
    FREE_RValue(&result);
    result = Real(7.0);
}

inline RValue Obj(ZTObjectBase* object)
{
    RValue v = MakeValue(VALUE_OBJECT);
    v.pObj = object;
    return v;
}

inline std::string TextOf(const RValue& v)
{
    if ((v.kind & MASK_KIND_RVALUE) != VALUE_STRING || v.pRefString == nullptr) return "<not a string>";
    return v.pRefString->get() != nullptr ? v.pRefString->get() : "";
}

class ObjectModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        m_contextDepth = g_ContextStackTop;
        g_seen = SeenCall{};
    }

    void TearDown() override
    {
        EXPECT_EQ(g_ContextStackTop, m_contextDepth) << "every context push is popped";
        // Each value is freed and then set to undefined, so the next test neither sees it nor
        // frees it again.
        FREE_RValue(&g_exceptionVar);
        SetUndefined(&g_exceptionVar);
        FREE_RValue(&g_unhandledException);
        SetUndefined(&g_unhandledException);
        g_fThrownExceptionUnwinding = false;
        g_fDoExceptionUnwind = false;
        g_caughtExec = nullptr;
        g_pExceptionSP = nullptr;
        test_support::FreeLeftoverObjects();
        // These can point at objects that were just freed, so they are cleared before another test
        // can use them.
        g_pHVLPrototype = nullptr;
        JS_Standard_Builtin_Function_Prototype = nullptr;
        g_ZTJSStandardBuiltInObjectPrototype = nullptr;
        length_slot = -1;
    }

    // A native method object stored in object under name (flags 6).
    static ZTObjectBase* AddMethod(ZTObjectBase* object, const char* name, PFUNC_JSBuiltin handler)
    {
        ZTObjectBase* function = JS_SetupFunction(handler, 0, false);
        object->Add(name, function, JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
        return function;
    }

    int m_contextDepth = 0;
};

}  // namespace objectmodel_test
