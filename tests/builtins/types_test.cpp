/*
 * Checks how the built-ins classify values and how they make methods and weak references. Tables
 * of calls compare the kind and text of each result, while the tests on methods also look inside
 * the objects made. Make runs a handler directly and hands its result both to the test and to
 * m_values, which owns it until tear-down. MethodScripts adds a table of compiled functions and a
 * loaded image of three scripts on top of the base fixture, and takes them down before it. In a
 * method call, script number n is named by 100000 + n.
 */
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "builtins_fixture.h"
#include "object-model/Javascript_Call.h"
#include "support/script_image.h"
#include "support/value_makers.h"

using namespace builtins_test;

namespace {

RValue ObjectValue(ZTObjectBase* object)
{
    RValue value = MakeValue(VALUE_OBJECT);
    value.pObj = object;
    return value;
}

// A null className is allowed and stands for a struct whose maker is not known to instanceof. The
// pointer is stored as it is, so the text must outlive the object; the tests pass literals.
ZTObjectBase* NewStruct(const char* className)
{
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    object->m_class = className;
    return object;
}

// Doubles its first argument, so a call that reaches it can be told by its result: 21 gives 42.
// Without arguments the result is 0.
ZTRValue& hvl_Script_scr_double(CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    result = ZTRValue(argc > 0 ? REAL_RValue(args[0]) * 2 : 0.0);
    return result;
}

ZTRValue& hvl_Script_Point(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**) { return result; }

// A compiled function that no script runs.
ZTRValue& Unscripted(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**) { return result; }

// A name that is not registered is reported as a failure, but the test goes on. The check is
// EXPECT_TRUE because the fatal form cannot be used in a function that returns a value.
int IndexOf(const char* name)
{
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    return id;
}

// Runs over the rows of InitMathFunctions and owns the values that Make returns, so a test may use
// a method or weak reference to its end without freeing it.
class TypeBuiltins : public BuiltinTest {
protected:
    void Register() override { InitMathFunctions(); }

    void TearDown() override
    {
        for (RValue& v : m_values) FREE_RValue(&v);
        m_values.clear();
        BuiltinTest::TearDown();
    }

    // Calls a handler directly and keeps the result (freed at the end of the test).
    RValue Make(const char* name, std::vector<RValue> args)
    {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result = MakeValue(VALUE_UNDEFINED);
        ZTErrorCapture capture;
        the_functions[id].f_routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        // The message list is read only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(capture.messages().empty()) << name << ": " << capture.messages().front();
        // The copy kept here is the one that gets freed, so the caller must not release the
        // returned value as well.
        m_values.push_back(result);
        return result;
    }

    std::vector<RValue> m_values;
};

// The type tests answer by the value's kind alone; each row gives the answer
// of every test, in kTests order.
TEST_F(TypeBuiltins, EveryTypeTestOverEveryValueKind)
{
    // The order fixes the column of each digit in the answers below, so a name added here needs a
    // digit in every row.
    const char* const kTests[] = {"is_real",   "is_numeric", "is_bool",  "is_string", "is_array", "is_ptr",
                                  "is_undefined", "is_int32", "is_int64", "is_vec3",   "is_vec4",  "is_matrix",
                                  "is_struct", "is_method",  "is_nan",   "is_infinity"};
    ZTObjectBase* plain = NewStruct(nullptr);
    const RValue method = Make("method", {MakeValue(VALUE_UNDEFINED), Real(IndexOf("abs"))});
    const RValue weak = Make("weak_ref_create", {ObjectValue(plain)});
    struct Row {
        const char* what;
        V value;
        const char* answers;
    };
    // Numeric is wider than real: int32, int64, bool and the instance reference are numeric but
    // not is_real, and the text 12 is neither. The int32 row has a 1 in columns 2 and 8, for
    // is_numeric and is_int32. A method also counts as a struct, and a vec44 as a matrix.
    const Row rows[] = {
        //                                                re nu bo st ar pt un i3 i6 v3 v4 mx sc me na in
        {"real", 1.5, "1100000000000000"},
        {"NaN", NAN, "1100000000000010"},
        {"-infinity", -INFINITY, "1100000000000001"},
        {"digits", "12", "0001000000000000"},
        {"letters", "abc", "0001000000000000"},
        {"array", V::Array({1}), "0000100000000000"},
        {"int32", V::Raw(Int32(5)), "0100000100000000"},
        {"int64", V::Int64(1), "0100000010000000"},
        {"bool", V::Bool(true), "0110000000000000"},
        {"undefined", V::Undefined(), "0000001000000000"},
        {"pointer", V::Raw(MakeValue(VALUE_PTR, 64)), "0000010000000000"},
        {"instance reference", V::Raw(MakeValue(VALUE_REF, 0x7FF80000000186A1)), "0100000000000000"},
        {"vec3", V::Raw(MakeValue(VALUE_VEC3)), "0000000001000000"},
        {"vec4", V::Raw(MakeValue(VALUE_VEC4)), "0000000000100000"},
        {"vec44", V::Raw(MakeValue(VALUE_VEC44)), "0000000000010000"},
        {"struct", V::Raw(ObjectValue(plain)), "0000000000001000"},
        {"method", V::Raw(method), "0000000000001100"},
        {"weak reference", V::Raw(weak), "0000000000001010"},  // its text reads as NaN
    };
    for (const Row& row : rows) {
        std::string answers;
        for (const char* test : kTests) {
            // The reader's complaints that is_nan and is_infinity hold back are
            // still seen by the capture; NanAndInfinityTestsRaiseNothing shows they stay quiet.
            const std::string result = Call(test, {row.value}).result;
            // Checked here because any other text would be entered as 0 in the next step and look
            // like a plain no.
            EXPECT_TRUE(result == "number 1" || result == "number 0") << test << " " << row.what << ": " << result;
            answers += result == "number 1" ? '1' : '0';
        }
        EXPECT_EQ(answers, row.answers) << row.what;
    }
}

TEST_F(TypeBuiltins, MatrixIsSixteenNumbersOrAVec44)
{
    // Exactly 16 elements are needed: 15 or 17 give 0. An int64 is accepted among them, but a bool
    // is not, although is_numeric says yes to it.
    const V reals16 = V::Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Case cases[] = {
        {"is_matrix", {reals16}, "number 1"},
        {"is_matrix", {V::Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, V::Int64(16)})}, "number 1"},
        {"is_matrix", {V::Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "x"})}, "number 0"},
        {"is_matrix", {V::Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})}, "number 0"},
        {"is_matrix", {V::Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, V::Bool(true)})}, "number 0"},
        {"is_matrix", {"16"}, "number 0"},
    };
    ExpectResults(cases);
}

// is_nan and is_infinity read any value; what cannot be read is 0 and leaves
// the error flags as they were.
TEST_F(TypeBuiltins, NanAndInfinityTestsRaiseNothing)
{
    struct NoErrorCase {
        PFUNC_ZTBuiltin handler;
        RValue value;
        double expected;
    };
    RValue text = String("abc");
    const NoErrorCase cases[] = {
        {F_IsNaN, text, 0}, {F_IsInf, MakeValue(VALUE_UNDEFINED), 0}, {F_IsNaN, Real(NAN), 1},
        {F_IsInf, Real(-INFINITY), 1}, {F_IsInf, MakeValue(VALUE_ARRAY), 0},
    };
    for (const NoErrorCase& c : cases) {
        // Cleared for each case, so a flag raised by one case is not blamed on the next.
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
        RValue result = MakeValue(VALUE_UNDEFINED);
        RValue argument = c.value;
        c.handler(result, nullptr, nullptr, 1, &argument);
        // The result began as undefined, so a real kind shows that the handler wrote its answer
        // even for a value it could not read.
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, c.expected);
        EXPECT_FALSE(g_fSuppressErrors);
        EXPECT_FALSE(Code_Error_Occured);
    }
    FREE_RValue(&text);
}

TEST_F(TypeBuiltins, TypeofNamesTheKind)
{
    ZTObjectBase* plain = NewStruct(nullptr);
    const RValue method = Make("method", {MakeValue(VALUE_UNDEFINED), Real(IndexOf("abs"))});
    // For objects the value's kind is not enough: the same VALUE_OBJECT gives struct for one
    // object and method for another. A kind outside the known ones, here 99, gives unknown.
    const Case cases[] = {
        {"typeof", {1}, "string number"},
        {"typeof", {"a"}, "string string"},
        {"typeof", {V::Array({})}, "string array"},
        {"typeof", {V::Undefined()}, "string undefined"},
        {"typeof", {V::Bool(false)}, "string bool"},
        {"typeof", {V::Int64(3)}, "string int64"},
        {"typeof", {V::Raw(Int32(3))}, "string int32"},
        {"typeof", {V::Raw(MakeValue(VALUE_REF, 0x7FF80000000186A1))}, "string ref"},
        {"typeof", {V::Raw(MakeValue(VALUE_NULL))}, "string null"},
        {"typeof", {V::Raw(ObjectValue(plain))}, "string struct"},
        {"typeof", {V::Raw(method)}, "string method"},
        {"typeof", {V::Raw(MakeValue(99))}, "string unknown"},
    };
    ExpectResults(cases);
    const Outcome unset = Call("typeof", {V::Raw(MakeValue(VALUE_UNSET))});
    EXPECT_EQ(unset.result, "undefined undefined");
    EXPECT_EQ(unset.errors, std::vector<std::string>{"typeof : argument is unset"});
}

TEST_F(TypeBuiltins, InstanceofNamesWhatMadeTheObject)
{
    ZTObjectBase* global = NewStruct(nullptr);
    ZTObjectBase* const savedGlobal = g_pGlobal;
    // instanceof knows the global object by this pointer, as the struct itself has no class name.
    // The old pointer is put back at the end, since the variable is shared by the whole process.
    g_pGlobal = global;
    ZTObjectBase* accessor = NewStruct(nullptr);
    accessor->m_kind = OBJECT_KIND_ACCESSOR;
    const RValue method = Make("method", {MakeValue(VALUE_UNDEFINED), Real(IndexOf("abs"))});
    const RValue weak = Make("weak_ref_create", {ObjectValue(global)});
    // The prefix hvl_Script_ is taken off, so hvl_Script_Point answers Point. Names beginning with
    // ___struct___, with or without that prefix, answer struct. The weak reference to the global
    // object is a weakref, not global: the reference itself is judged and not its target. A
    // number, and an object value without an object, give undefined.
    const Case cases[] = {
        {"instanceof", {V::Raw(ObjectValue(NewStruct("hvl_Script_Point")))}, "string Point"},
        {"instanceof", {V::Raw(ObjectValue(NewStruct("Vector")))}, "string Vector"},
        {"instanceof", {V::Raw(ObjectValue(NewStruct("___struct___12_gml_Object")))}, "string struct"},
        {"instanceof", {V::Raw(ObjectValue(NewStruct("hvl_Script____struct___5")))}, "string struct"},
        {"instanceof", {V::Raw(ObjectValue(NewStruct(nullptr)))}, "string <unknown>"},
        {"instanceof", {V::Raw(ObjectValue(global))}, "string global"},
        {"instanceof", {V::Raw(ObjectValue(accessor))}, "string accessor"},
        {"instanceof", {V::Raw(method)}, "string function"},
        {"instanceof", {V::Raw(weak)}, "string weakref"},
        {"instanceof", {1}, "undefined undefined"},
        {"instanceof", {V::Raw(MakeValue(VALUE_OBJECT))}, "undefined undefined"},
    };
    ExpectResults(cases);
    const Outcome two = Call("instanceof", {1, 2});
    EXPECT_EQ(two.result, "undefined undefined");
    EXPECT_EQ(two.errors, std::vector<std::string>{"too many arguments to instanceof"});
    // The mark set for the table is taken off again, so the object ends the test as the plain
    // struct it was made as.
    accessor->m_kind = OBJECT_KIND_STRUCT;
    g_pGlobal = savedGlobal;
}

// A method over a built-in index calls the built-in, binds nothing, and
// finds its way back to the built-in's index.
TEST_F(TypeBuiltins, MethodOverABuiltin)
{
    const int abs = IndexOf("abs");
    const RValue method = Make("method", {MakeValue(VALUE_UNDEFINED), Real(abs)});
    ASSERT_EQ(method.kind, VALUE_OBJECT);
    EXPECT_EQ(Result("method_get_self", {V::Raw(method)}), "undefined undefined");
    EXPECT_EQ(Result("method_get_index", {V::Raw(method)}), "number " + std::to_string(abs));

    RValue result = MakeValue(VALUE_UNDEFINED);
    RValue argument = Real(-3);
    // abs needs no self or other, so both are null. -3 comes back as 3, which shows that the call
    // reached the built-in.
    Call_ScriptRef(nullptr, nullptr, result, static_cast<CScriptRef*>(method.pObj), 1, &argument);
    EXPECT_EQ(Show(result), "number 3");

    // Rows that share a handler answer the last registered of them.
    const RValue length = Make("method", {MakeValue(VALUE_UNDEFINED), Real(IndexOf("array_length"))});
    // The way back goes by handler, and array_length and array_length_1d have the same one, so the
    // second index is the answer although the method was made from the first.
    EXPECT_EQ(Result("method_get_index", {V::Raw(length)}),
              "number " + std::to_string(IndexOf("array_length_1d")));

    ZTObjectBase* target = NewStruct(nullptr);
    const RValue bound = Make("method", {ObjectValue(target), Real(abs)});
    EXPECT_EQ(static_cast<CScriptRef*>(bound.pObj)->m_boundSelf.pObj, target);
    EXPECT_EQ(Result("method_get_self", {V::Raw(bound)}), Show(ObjectValue(target)));

    // These lead to no function: a number, a string or a struct where a method is expected, a
    // struct in place of a function, and numbers that match none. All answer undefined.
    const Case notCallable[] = {
        {"method_get_index", {1}, "undefined undefined"},
        {"method_get_index", {V::Raw(ObjectValue(target))}, "undefined undefined"},
        {"method_get_self", {"f"}, "undefined undefined"},
        {"method", {V::Undefined(), V::Raw(ObjectValue(target))}, "undefined undefined"},
        {"method", {V::Undefined(), 0x1000000 + 5000}, "undefined undefined"},
        {"method", {V::Undefined(), 99999}, "undefined undefined"},
    };
    ExpectResults(notCallable);
}

TEST_F(TypeBuiltins, MethodOfAnInstanceThatDoesNotExistIsAnError)
{
    const Outcome outcome = Call("method", {100500, IndexOf("abs")});
    EXPECT_EQ(outcome.result, "undefined undefined");
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Unable to find instance for id 100500"});
    // -16 binds nothing and is no error.
    EXPECT_EQ(Call("method", {-16, IndexOf("abs")}).errors.size(), 0u);
}

TEST_F(TypeBuiltins, WeakReferenceArgumentsAndRanges)
{
    ZTObjectBase* target = NewStruct(nullptr);
    const RValue live = Make("weak_ref_create", {ObjectValue(target)});
    // A null error means that the call must raise none. Several rows answer undefined without an
    // error, so the result alone does not show whether the arguments were refused.
    struct ErrorCase {
        const char* name;
        std::vector<V> args;
        const char* result;
        const char* error;
    };
    // One element that is not a weak reference makes weak_ref_any_alive answer undefined, even
    // beside a live one, unless the window leaves it out. Start -1 with count 2 covers positions
    // -1 and 0, so the live reference at 0 counts; with count 1 only -1 is covered and nothing is
    // left. An empty window answers undefined, not false.
    const ErrorCase cases[] = {
        {"weak_ref_create", {1}, "undefined undefined", "invalid argument passed to weak_ref_create"},
        {"weak_ref_create", {V::Raw(ObjectValue(target)), 1}, "undefined undefined",
         "incorrect number of arguments to weak_ref_create"},
        {"weak_ref_alive", {V::Raw(live)}, "bool 1", nullptr},
        {"weak_ref_alive", {V::Raw(ObjectValue(target))}, "undefined undefined", nullptr},
        {"weak_ref_alive", {}, "undefined undefined", "incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_any_alive", {1}, "undefined undefined", "first argument to weak_ref_any_alive is not an array"},
        {"weak_ref_any_alive", {V::Array({}), 0, 0, 0}, "undefined undefined",
         "incorrect number of arguments to weak_ref_any_alive"},
        {"weak_ref_any_alive", {V::Array({})}, "undefined undefined", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live)})}, "bool 1", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live), 5})}, "undefined undefined", nullptr},
        // The window [start, start + count) clipped to the array.
        {"weak_ref_any_alive", {V::Array({5, V::Raw(live)}), 1}, "bool 1", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live), 5}), 0, 1}, "bool 1", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live), 5}), 2}, "undefined undefined", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live), 5}), -1, 2}, "bool 1", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live), 5}), -1, 1}, "undefined undefined", nullptr},
        {"weak_ref_any_alive", {V::Array({V::Raw(live), 5}), 0, 0}, "undefined undefined", nullptr},
    };
    for (const ErrorCase& c : cases) {
        std::vector<RValue> args;
        for (const V& a : c.args) args.push_back(a.Make());
        const Outcome outcome = CallWith(c.name, args);
        EXPECT_EQ(outcome.result, c.result) << c.name << " " << c.args.size();
        if (c.error == nullptr)
            EXPECT_TRUE(outcome.errors.empty()) << c.name << ": " << outcome.errors.front();
        else
            EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error}) << c.name;
    }
}

TEST_F(TypeBuiltins, AssemblerTextDoesNothing)
{
    EXPECT_EQ(Result("ztAsm", {"mov r0, r1"}), "undefined undefined");
    EXPECT_EQ(Result("ztAsm", {""}), "undefined undefined");
    // assemble returns a count: two lines ended by newlines give 2 and an empty text gives 0.
    ZTASM text("mov r0, r1\nret\n");
    EXPECT_EQ(text.assemble(), 2);
    EXPECT_EQ(ZTASM("").assemble(), 0);
}

// Scripts of a compiled project: 0 "hvl_Script_scr_double", 1
// "hvl_Script_Point" (a constructor), 2 a script with a code entry of code index 500.
class MethodScripts : public TypeBuiltins {
protected:
    static constexpr int kCodeIndex = 500;

    void SetUp() override
    {
        TypeBuiltins::SetUp();
        // The table pairs names with functions and covers scripts 0 and 1. Script 2 has no row,
        // and Unscripted is left out of it too.
        m_functions[0] = {"hvl_Script_scr_double", hvl_Script_scr_double, nullptr};
        m_functions[1] = {"hvl_Script_Point", hvl_Script_Point, nullptr};
        m_vars = {};
        m_vars.nFunctions = 2;
        m_vars.pCompiledFunctions = m_functions;
        m_savedVars = g_pLLVMVars;
        g_pLLVMVars = &m_vars;
        g_fZTC = true;

        // Script returns the offset of each entry and Chunk lists the offsets. The order in that
        // list sets the script numbers 0, 1 and 2 that the tests rely on.
        test_support::ScriptImageBuilder image;
        const uint32_t doubler = image.Script("hvl_Script_scr_double", 0);
        // The constructor mark is a bit or-ed into the entry's number. It shows up as
        // ZTOBJ_FLAG_CONSTRUCTOR on a method made over this script.
        const uint32_t point = image.Script("hvl_Script_Point", 1 | SCRIPT_CONSTRUCTOR_BIT);
        const uint32_t entry = image.Script("scr_entry", 0);
        const uint32_t chunk = image.Chunk({doubler, point, entry});
        // Kept in a member because Script_Load is given pointers into it; the bytes stay in place
        // until Script_Free has run.
        m_image = image.bytes();
        ASSERT_TRUE(Script_Load(m_image.data() + chunk, static_cast<uint32_t>(m_image.size() - chunk),
                                m_image.data(), m_image.size()));
        ASSERT_TRUE(Script_Prepare());
        // The third script runs through a code entry, as bytecode scripts do.
        CScript* withEntry = Script_Data(2);
        // With no function and a code entry instead, the script can be reached only through its
        // code, which is the case the code entry test needs.
        withEntry->m_pFunc = nullptr;
        withEntry->m_pCode = new CCode(kCodeIndex, false);
    }

    void TearDown() override
    {
        // The methods refer to scripts and their statics, so they are freed before Script_Free.
        // Clearing the list keeps the base tear-down from freeing them again.
        for (RValue& v : m_values) FREE_RValue(&v);
        m_values.clear();
        Script_Free();
        g_pLLVMVars = m_savedVars;
        g_fZTC = false;
        TypeBuiltins::TearDown();
        // Made by the script preparation; freed with everything else.
        JS_Standard_Builtin_Function_Prototype = nullptr;
    }

    ZTHVLFuncs m_functions[2]{};
    SLLVMVars m_vars{};
    SLLVMVars* m_savedVars = nullptr;
    std::vector<uint8_t> m_image;
};

TEST_F(MethodScripts, OneStaticStructPerFunction)
{
    const RValue first = Make("method", {MakeValue(VALUE_UNDEFINED), Real(100000)});
    const RValue second = Make("method", {MakeValue(VALUE_UNDEFINED), Real(100000)});
    ASSERT_EQ(first.kind, VALUE_OBJECT);
    ASSERT_EQ(second.kind, VALUE_OBJECT);
    auto* a = static_cast<CScriptRef*>(first.pObj);
    auto* b = static_cast<CScriptRef*>(second.pObj);
    EXPECT_NE(a, b);
    // Without this check the comparison below would also pass with both pointers null.
    ASSERT_NE(a->m_pStatic, nullptr);
    EXPECT_EQ(a->m_pStatic, b->m_pStatic);
    EXPECT_EQ(a->m_pStatic, Script_Data(0)->m_pStatic);
    EXPECT_STREQ(a->m_pStatic->m_class, "hvl_Script_scr_double");
    EXPECT_STREQ(a->m_class, "method");
    EXPECT_STREQ(a->m_name, "hvl_Script_scr_double");
    EXPECT_EQ(a->m_compiled, hvl_Script_scr_double);
    EXPECT_EQ(a->m_flags & ZTOBJ_FLAG_CONSTRUCTOR, 0u);
    // Every method value shares the one prototype.
    EXPECT_EQ(a->m_pPrototype, g_pZTHVLMethodPrototype);
    EXPECT_EQ(b->m_pPrototype, GetMethodPrototype());
    EXPECT_STREQ(a->m_pPrototype->m_class, "[[Method]]");
    EXPECT_EQ(Result("typeof", {V::Raw(first)}), "string method");

    RValue result = MakeValue(VALUE_UNDEFINED);
    RValue argument = Real(21);
    Call_ScriptRef(nullptr, nullptr, result, a, 1, &argument);
    EXPECT_EQ(Show(result), "number 42");

    // Rebinding a method to a struct keeps its function and its statics.
    ZTObjectBase* target = NewStruct(nullptr);
    // A method is accepted as the function argument in place of a number. The new method takes
    // over its statics but has a bound self of its own.
    const RValue rebound = Make("method", {ObjectValue(target), first});
    auto* c = static_cast<CScriptRef*>(rebound.pObj);
    EXPECT_EQ(c->m_pStatic, a->m_pStatic);
    EXPECT_EQ(c->m_boundSelf.pObj, target);
    EXPECT_EQ(Result("method_get_self", {V::Raw(rebound)}), Show(ObjectValue(target)));

    const RValue constructor = Make("method", {MakeValue(VALUE_UNDEFINED), Real(100001)});
    EXPECT_NE(constructor.pObj->m_flags & ZTOBJ_FLAG_CONSTRUCTOR, 0u);
    EXPECT_NE(static_cast<CScriptRef*>(constructor.pObj)->m_pStatic, a->m_pStatic);
}

TEST_F(MethodScripts, ScriptWithACodeEntrySharesItsStaticsWithTheEntry)
{
    CScript* script = Script_Data(2);
    const RValue byCodeIndex = Make("method", {MakeValue(VALUE_UNDEFINED), Real(kCodeIndex)});
    const RValue byScriptId = Make("method", {MakeValue(VALUE_UNDEFINED), Real(100002)});
    auto* a = static_cast<CScriptRef*>(byCodeIndex.pObj);
    auto* b = static_cast<CScriptRef*>(byScriptId.pObj);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->m_callScript, script);
    // SetUp took the function away, so there is none to call directly; the method holds the script
    // in m_callScript instead.
    EXPECT_EQ(a->m_compiled, nullptr);
    // The statics hang on the code entry, and the method made by script number must use that same
    // struct, or the script's static variables would exist twice.
    EXPECT_EQ(a->m_pStatic, script->GetCode()->m_pStatic);
    EXPECT_EQ(b->m_pStatic, a->m_pStatic);
    // The answer is the script's number, 100000 + 2, not the code index it was made from.
    EXPECT_EQ(Result("method_get_index", {V::Raw(byCodeIndex)}), "number 100002");
}

TEST_F(MethodScripts, MethodGetIndexOfScripts)
{
    // MethodOf builds a method straight from a function, with no script number given, so the
    // answer 100000 has to be found from the function. 100003 is past the last script and makes no
    // method.
    const Case cases[] = {
        {"method_get_index", {V::Raw(Make("method", {MakeValue(VALUE_UNDEFINED), Real(100000)}))}, "number 100000"},
        {"method_get_index", {V::Raw(Make("method", {MakeValue(VALUE_UNDEFINED), Real(100001)}))}, "number 100001"},
        {"method_get_index", {V::Raw(MethodOf(hvl_Script_scr_double))}, "number 100000"},
        // A compiled function that no script runs matches nothing.
        {"method_get_index", {V::Raw(MethodOf(Unscripted))}, "number -1"},
        {"method", {V::Undefined(), 100003}, "undefined undefined"},
    };
    ExpectResults(cases);
    const RValue method = Make("method", {MakeValue(VALUE_UNDEFINED), Real(100000)});
    EXPECT_EQ(MethodGetIndex(&method), 100000);
    RValue number = Real(100000);
    // A plain number is no method even when it could name a script, so the C++ helper gives -1.
    EXPECT_EQ(MethodGetIndex(&number), -1);
}

}  // namespace
