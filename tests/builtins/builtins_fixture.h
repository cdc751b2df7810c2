// Calls registered built-ins by name with arguments written as literals, and
// shows results as text, so that tests read as tables of
// (built-in, arguments, expected result or error).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "object-model/Javascript_Object.h"

class CInstance;

namespace builtins_test {

// A literal argument: a real, a string, an array of literals, or a value of another kind.
class V {
public:
    V(double d) : m_kind(VALUE_REAL), m_real(d) {}
    V(int i) : m_kind(VALUE_REAL), m_real(i) {}
    V(const char* text) : m_kind(VALUE_STRING), m_text(text) {}
    V(std::initializer_list<V> elements) : m_kind(VALUE_ARRAY), m_elements(elements) {}

    // An array of these elements; spelled out where a single element that is itself an array
    // would otherwise read as a copy of that element (compilers differ on V{V{...}}).
    static V Array(std::initializer_list<V> elements) { return V(elements); }
    static V Undefined() { return V(VALUE_UNDEFINED); }
    static V Bool(bool b)
    {
        V v(VALUE_BOOL);
        v.m_real = b ? 1 : 0;
        return v;
    }
    static V Int64(int64_t n)
    {
        V v(VALUE_INT64);
        v.m_int = n;
        return v;
    }
    // A value made by the caller (a method, a struct); the literal takes a counted copy.
    static V Raw(const RValue& value)
    {
        V v(VALUE_UNSET);
        v.m_raw = value;
        v.m_hasRaw = true;
        return v;
    }

    // A fresh value holding its own references.
    RValue Make() const
    {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_UNDEFINED;
        if (m_hasRaw) {
            COPY_RValue(&v, &m_raw);
            return v;
        }
        switch (m_kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
            v.val = m_real;
            v.kind = m_kind;
            break;
        case VALUE_INT64:
            v.v64 = m_int;
            v.kind = VALUE_INT64;
            break;
        case VALUE_STRING: ZTCreateString(&v, m_text.c_str()); break;
        case VALUE_ARRAY: {
            RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
            array->m_Owner = g_CurrentArrayOwner;
            v.pRefArray = array;
            v.kind = VALUE_ARRAY;
            for (size_t i = 0; i < m_elements.size(); ++i) {
                RValue element = m_elements[i].Make();
                SET_RValue_Array(&v, &element, nullptr, static_cast<int>(i));
                FREE_RValue(&element);
            }
            break;
        }
        default: break;
        }
        return v;
    }

private:
    explicit V(uint32_t kind) : m_kind(kind) {}

    uint32_t m_kind;
    double m_real = 0;
    int64_t m_int = 0;
    std::string m_text;
    std::vector<V> m_elements;
    RValue m_raw{};
    bool m_hasRaw = false;
};

// Top-level reals at full precision with their kind; strings, arrays and
// others as the runner writes them, after their kind name.
inline std::string Show(const RValue& value)
{
    const uint32_t kind = value.kind & MASK_KIND_RVALUE;
    char text[64];
    if (kind == VALUE_REAL) {
        if (value.val == 0 && std::signbit(value.val)) return "number -0";
        std::snprintf(text, sizeof text, "number %.17g", value.val);
        return text;
    }
    if (kind == VALUE_UNSET) return "unset";
    ZTRenderBuffer rendered(64);
    rendered.Render(&value);
    return std::string(KindName(&value)) + " " + rendered.Text();
}

// The outcome of one call: the result shown, the first argument shown after
// the call (in-place operations), and the errors it reported.
struct Outcome {
    std::string result;
    std::string first;
    std::vector<std::string> errors;
};

// Calls the registered built-in as the bytecode machine does (result preset
// undefined, the running name set) with errors suppressed and recorded; the
// arguments are released after the call.
inline Outcome CallRegistered(const char* name, std::vector<RValue>& args, CInstance* self = nullptr)
{
    Outcome outcome;
    int id = -1;
    if (!Code_Function_Find(name, &id) || !Code_Function_IsBuiltin(id)) {
        ADD_FAILURE() << name << " is not registered";
        return outcome;
    }
    RValue result;
    SetUndefined(&result);
    {
        ZTErrorCapture capture;
        const char* saved = g_pFunction;
        g_pFunction = the_functions[id].f_name;
        the_functions[id].f_routine(result, self, self, static_cast<int>(args.size()), args.data());
        g_pFunction = saved;
        outcome.errors = capture.messages();
    }
    outcome.result = Show(result);
    if (!args.empty()) outcome.first = Show(args[0]);
    FREE_RValue(&result);
    for (RValue& a : args) FREE_RValue(&a);
    return outcome;
}

// One call and the result it must give without an error.
struct Case {
    const char* name;
    std::initializer_list<V> args;
    const char* expected;
};

// A method value over a compiled function, for the functional built-ins.
inline RValue MethodOf(PFUNC_ZTScript function)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    ZTSetScriptRef(&v, function, nullptr);
    return v;
}

class BuiltinTest : public ::testing::Test {
protected:
    // The area under test registers its rows into an empty registry.
    virtual void Register() = 0;

    void SetUp() override
    {
        FINALIZE_Code_Function();
        Register();
        g_CurrentArrayOwner = &m_owner;
        g_HVLMathEpsilon = 0.00001;
    }

    void TearDown() override
    {
        FINALIZE_Code_Function();
        g_CurrentArrayOwner = nullptr;
        FreeEveryObject();
    }

    // Calls the built-in as the bytecode machine does (result preset undefined)
    // with errors suppressed and recorded.
    Outcome Call(const char* name, std::initializer_list<V> arguments = {})
    {
        std::vector<RValue> args;
        for (const V& a : arguments) args.push_back(a.Make());
        return CallWith(name, args);
    }

    Outcome CallWith(const char* name, std::vector<RValue>& args) { return CallRegistered(name, args); }

    // The result of a call that must report nothing.
    std::string Result(const char* name, std::initializer_list<V> arguments = {})
    {
        Outcome outcome = Call(name, arguments);
        EXPECT_TRUE(outcome.errors.empty()) << name << ": " << (outcome.errors.empty() ? "" : outcome.errors[0]);
        return outcome.result;
    }

    template <size_t N> void ExpectResults(const Case (&cases)[N])
    {
        for (const Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name << " " << c.expected;
    }

    // The collector never runs in these tests: every array and struct is freed here.
    static void FreeEveryObject()
    {
        for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZTObjectBase* object = g_slotObjects.m_slots[i];
            if (object == nullptr || object->m_kind != OBJECT_KIND_ARRAY) continue;
            auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
            for (int k = 0; k < array->m_length; ++k)
                if ((array->m_Array[k].kind & MASK_KIND_RVALUE) == VALUE_ARRAY) SetUndefined(&array->m_Array[k]);
        }
        for (int i = 0; i < g_slotObjects.m_capacity; ++i)
            if (ZTObjectBase* object = g_slotObjects.m_slots[i]) ZTObjectBase::Free(object, false);
        ZTObjectBase::FreeAll();
        // The prototypes made on first use went with everything else.
        g_pZTHVLMethodPrototype = nullptr;
        g_pHVLPrototype = nullptr;
    }

private:
    int m_owner = 0;
};

}  // namespace builtins_test
