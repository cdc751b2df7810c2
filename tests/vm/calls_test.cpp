// Calls: scripts, built-ins, method values and dynamic script ids; deep
// recursion on a growing stack and the stack limit.
#include "Files/Debug/Profiler.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Property.h"
#include "support/console_copy.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Fixture for the call tests. A test that wants the shared scripts calls DefineScripts before it
// assembles code that names them; a test with scripts of its own declares its own list instead,
// and script indices then follow that list.
class Calls : public VMTest {
protected:
    // Scripts 0 "fib", 1 "add2" (argument 0 + argument 1), 2 "deep", 3 "setarg", 4 "forever", 5 "count".
    void DefineScripts()
    {
        // The names are declared before any body is assembled, so fib, deep and forever can name
        // themselves in their own call.i. The order fixes the indices: Script_Data(3) in a later
        // test must be setarg, and the dynamic id 100001 must reach index 1, add2.
        DeclareScripts({"fib", "add2", "deep", "setarg", "forever", "count"});
        const std::string a0 = ArgRef(0), a1 = ArgRef(1);
        // Plain double recursion: an argument below 2 is returned as it is, otherwise the result
        // is fib(n - 1) + fib(n - 2). The first result waits on the stack while the second call
        // runs, so a call that disturbed its caller's entries would spoil the sum. fib(10) gives
        // 55.
        DefineScript("fib", ".args 1\n .flags 4\n push.v " + a0 + "\n push.e 2\n cmp.i.v LT\n bf recurse\n" +
                                " push.v " + a0 + "\n ret.v\nrecurse:\n push.v " + a0 +
                                "\n push.e 1\n sub.i.v\n call.i fib 1\n push.v " + a0 +
                                "\n push.e 2\n sub.i.v\n call.i fib 1\n add.v.v\n ret.v");
        DefineScript("add2", ".args 2\n push.v " + a0 + "\n push.v " + a1 + "\n add.v.v\n ret.v");
        // Returns its argument by counting calls: 0 ends the recursion, and each level above adds
        // 1 to what the level below returned. deep(1000) therefore holds 1001 frames at its
        // deepest point, and the 1000 comes back only if each of them is found intact on the way
        // out.
        DefineScript("deep", ".args 1\n push.v " + a0 + "\n push.e 0\n cmp.i.v GT\n bt more\n push.d 0\n ret.d\n" +
                                 "more:\n push.v " + a0 + "\n push.e 1\n sub.i.v\n call.i deep 1\n push.e 1\n" +
                                 " add.i.v\n ret.v");
        // Overwrites argument 0 with 42 and leaves through exit.i, so it returns no value. The
        // changed argument is the only trace a caller can see.
        DefineScript("setarg", ".args 1\n push.d 42\n conv.d.v\n pop.v.v " + a0 + "\n exit.i");
        // Has no ending case: each level pushes a fresh argument and calls again, so only the
        // stack limit can stop it.
        DefineScript("forever", "push.e 0\n conv.i.v\n call.i forever 1\n ret.v");
        // Runs off its end: a nested call of it gives the real 0.
        DefineScript("count", ".locals 1\n push.d 5\n conv.d.v\n pop.v.v local.c");
    }
};

TEST_F(Calls, ScriptsCallScriptsInOneRun)
{
    DefineScripts();
    const struct {
        const char* call;
        double expected;
    } cases[] = {
        {"push.d 10\n conv.d.v\n call.i fib 1\n ret.v", 55},
        {"push.d 2\n conv.d.v\n push.d 3\n conv.d.v\n call.i add2 2\n ret.v", 5},
        // Fewer arguments than declared: the missing one is undefined, which
        // the operator refuses; one of two given works.
        {"push.d 1000\n conv.d.v\n call.i deep 1\n ret.v", 1000},
        {"call.i count 0\n ret.v", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        RValue result = Run(Code(c.call));
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), c.expected);
    }
}

// The "-vmtrace" trace names each script called and shows each built-in's
// result; without it the console shows neither.
TEST_F(Calls, ATracedRunShowsScriptCallsAndBuiltinResults)
{
    // Clears the trace flag when the test is left early too, for example by an exception out of
    // Run; the flag is global and would otherwise stay on for the tests that follow.
    struct TraceOff {
        ~TraceOff() { g_fVMDebug = false; }
    } off;
    DefineScripts();
    CCode* code = Code("push.d 2\n conv.d.v\n push.d 3\n conv.d.v\n call.i add2 2\n push.d 4\n conv.d.v\n"
                       " call.i vm_sum 2\n ret.v");
    // The same code object runs untraced first and traced second, so the flag has to take effect
    // on code that has already run. Both runs must give add2(2, 3) = 5 and then vm_sum(5, 4) = 9.
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        g_fVMDebug = traced;
        ConsoleCopy console;
        RValue result = Run(code);
        g_fVMDebug = false;
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), 9);
        const std::string text = console.Text();
        // Comparing the search result with the flag checks both directions in one line: the text
        // must be there when traced and absent when not.
        EXPECT_EQ(text.find("script call = add2\n") != std::string::npos, traced) << text;
        EXPECT_EQ(text.find("result == ") != std::string::npos, traced) << text;
    }
}

TEST_F(Calls, NestedExitGivesUndefinedAndArgumentsComeBackChanged)
{
    DefineScripts();
    RValue nested = Run(Code("push.d 1\n conv.d.v\n call.i setarg 1\n ret.v"));
    EXPECT_EQ(nested.kind, VALUE_UNDEFINED) << "exit inside a call returns undefined";

    // A script run directly hands its arguments back as it left them.
    CScript* setarg = Script_Data(3);
    // Two arguments go to a script that declares one. The string in the first is replaced by the
    // real 42 and the second keeps its 7, so both end as reals and nothing is left here to free.
    RValue args[2] = {Str("old"), Real(7)};
    RValue result = Undefined();
    VM::Exec(setarg->m_pCode, m_self, m_other, &result, nullptr, 2, args);
    EXPECT_DOUBLE_EQ(args[0].val, 42);
    EXPECT_EQ(args[0].kind, VALUE_REAL);
    EXPECT_DOUBLE_EQ(args[1].val, 7) << "an argument past the declared ones is seen and kept";
}

TEST_F(Calls, MissingArgumentsReadAsUndefined)
{
    DeclareScripts({"second"});
    // Returns its second argument, while the call below passes only the first.
    DefineScript("second", ".args 2\n push.v " + ArgRef(1) + "\n ret.v");
    RValue result = Run(Code("push.d 1\n conv.d.v\n call.i second 1\n ret.v"));
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
}

TEST_F(Calls, BuiltInsTakeArgumentsAndReleaseThem)
{
    RValue sum = Run(Code("push.d 2\n conv.d.v\n push.d 3\n conv.d.v\n push.d 4\n conv.d.v\n call.i vm_sum 3\n ret.v"));
    EXPECT_DOUBLE_EQ(sum.val, 9);

    // The built-in sees its arguments 8-byte aligned even when a 4-byte
    // entry lies under them.
    RValue aligned = Run(Code("push.i 5\n push.d 1\n conv.d.v\n call.i vm_aligned 1\n conv.v.d\n add.d.i\n ret.d"));
    // The call gives 1 and add.d.i adds the int 5 that lay under the argument. The 6 thus also
    // shows that aligning the arguments left the entry below them in place.
    EXPECT_DOUBLE_EQ(aligned.val, 6);

    // A string argument is released after the call: the local's copy is the last one.
    RValue text = Run(Code("push.s \"t\"\n pop.v.s local.s\n push.v local.s\n call.i vm_aligned 1\n popz.v\n"
                           " push.v local.s\n ret.v"));
    ASSERT_EQ(text.kind, VALUE_STRING);
    // By now the run has ended and dropped its local, so the result holds the single reference. An
    // argument the call had failed to release would show here as a count of 2.
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    FREE_RValue(&text);
}

TEST_F(Calls, DynamicScriptIdsAndNumericFunctionValues)
{
    DefineScripts();
    // Id 499999 takes the script id from the top value, one argument fewer.
    RValue dynamic = Run(Code("push.d 2\n conv.d.v\n push.d 5\n conv.d.v\n push.d 100001\n conv.d.v\n"
                              " call.i 499999 3\n ret.v"));
    // The count of 3 includes the id on top, which leaves 2 and 5 as arguments. The id 100001
    // stands for script index 1, add2, hence 2 + 5 = 7.
    EXPECT_DOUBLE_EQ(dynamic.val, 7);

    // A number naming a built-in calls it with the target as self.
    int selfId = -1;
    // The id is looked up by name and then written into the program text, so the test does not
    // depend on the order in which built-ins were registered.
    ASSERT_TRUE(Code_Function_Find("vm_self", &selfId));
    Set(g_pGlobal, "target", ObjectValue(m_other));
    // The stack order for call.v is arguments first, then the target, then the function value on
    // top. Its operand counts the arguments alone, so it is 0 here although two values are pushed.
    RValue viaId = Run(Code("push.v global.target\n push.d " + std::to_string(selfId) + "\n conv.d.v\n call.v 0\n ret.v"));
    ASSERT_EQ(viaId.kind, VALUE_OBJECT);
    EXPECT_EQ(viaId.pObj, m_other);
}

TEST_F(Calls, MethodCallsUseTheirBoundSelf)
{
    DefineScripts();
    int selfId = -1;
    ASSERT_TRUE(Code_Function_Find("vm_self", &selfId));
    // A method over vm_self bound to m_other, called with m_self as target.
    RValue method = Undefined();
    ZTSetScriptRef(&method);
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_builtin = F_VmSelf;
    ref->m_boundSelf.kind = VALUE_OBJECT;
    ref->m_boundSelf.pObj = m_other;
    Set(g_pGlobal, "m", method);
    Set(g_pGlobal, "target", ObjectValue(m_self));

    RValue bound = Run(Code("push.v global.target\n push.v global.m\n call.v 0\n ret.v"));
    ASSERT_EQ(bound.kind, VALUE_OBJECT);
    EXPECT_EQ(bound.pObj, m_other);

    // Unbound, the target is self.
    SetUndefined(&ref->m_boundSelf);
    // The global m is not set again: it refers to the same method object as ref, so clearing the
    // bound self through ref is enough to change this call.
    RValue unbound = Run(Code("push.v global.target\n push.v global.m\n call.v 0\n ret.v"));
    EXPECT_EQ(unbound.pObj, m_self);

    // A script method with "length" 3 called with one argument sees two undefined ones.
    DeclareScripts({"third"});
    // Declaring a new list starts the script table over, so index 0 below is third and no longer
    // fib. The script has no .args line; the padding has to come from the method's "length".
    DefineScript("third", "push.v " + ArgRef(2) + "\n ret.v");
    ZTSetScriptRef(&method);
    ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_callScript = Script_Data(0);
    // With a length of 3 and one argument passed, arguments 1 and 2 are filled with undefined. The
    // script reads argument 2, the last of them.
    ref->Add("length", 3.0, 0);
    Set(g_pGlobal, "m3", method);
    RValue third = Run(Code("push.d 1\n conv.d.v\n push.v global.target\n push.v global.m3\n call.v 1\n ret.v"));
    EXPECT_EQ(third.kind, VALUE_UNDEFINED);
}

TEST_F(Calls, ABuiltInTakesAnyCountDirectlyAndThroughAMethod)
{
    // The registered count is the registry's data: a direct call, a method
    // value and compiled code's method call all hand the handler the count
    // the call passed.
    int countId = -1;
    ASSERT_TRUE(Code_Function_Find("vm_count_one", &countId));
    Set(g_pGlobal, "target", ObjectValue(m_other));
    const std::string id = std::to_string(countId);
    const struct {
        std::string program;
        double count;
    } cases[] = {
        {"call.i vm_count_one 0\n ret.v", 0},
        {"push.d 1\n conv.d.v\n call.i vm_count_one 1\n ret.v", 1},
        {"push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n call.i vm_count_one 2\n ret.v", 2},
        {"push.v global.target\n push.d " + id + "\n conv.d.v\n call.v 0\n ret.v", 0},
        {"push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n push.v global.target\n push.d " + id +
             "\n conv.d.v\n call.v 2\n ret.v",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        RValue result = Undefined();
        std::vector<std::string> errors = RunCaptured(Code(c.program), &result);
        // The streamed message is evaluated only when the check fails, that is when errors has an
        // entry, so front() is not called on an empty vector.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, c.count);
        FREE_RValue(&result);
    }

    ZTRValue one(1.0), two(2.0);
    ZTRValue* args[] = {&one, &two};
    for (int argc : {0, 2}) {
        ZTErrorCapture capture;
        ZTRValue result;
        // The method is passed as a real holding the built-in's id, the same form as the numeric
        // function value in the programs above. With argc 0 the handler must report 0 even though
        // args still points at two values.
        ZTHVL_CallMethod(reinterpret_cast<CInstance*>(m_self), reinterpret_cast<CInstance*>(m_other), result, argc,
                         ZTRValue(double(countId)), args);
        EXPECT_TRUE(capture.messages().empty());
        EXPECT_EQ(result.val, argc);
    }
}

TEST_F(Calls, InvalidCallTargetsAreReported)
{
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"push.v global.target\n push.d -1\n conv.d.v\n call.v 0\n ret.v",
         "attempting to call invalid function with script index -1"},
        {"push.v global.target\n push.s \"no\"\n pop.v.s local.f\n push.v local.f\n call.v 0\n ret.v",
         "Invalid callv target #2"},
        {"push.d 1\n conv.d.v\n call.i 100009 1\n ret.v", "call to non-existent script\n"},
    };
    // The target must exist, because reading a missing variable makes a report of its own, which
    // would take the place of the expected message in errors[0].
    Set(g_pGlobal, "target", Real(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> errors = RunCaptured(Code(c.program));
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], c.message);
    }
}

// Borrowed pointer to the buffer whose translation the built-in below frees. Null turns the
// built-in into a plain function that returns 0.
VMBuffer* g_translationToFree = nullptr;

void F_VmFreeTranslation(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (g_translationToFree != nullptr) g_translationToFree->freeBuffer();
    result = Real(0);
}

// A called function that frees the translation of its caller's code (as a
// breakpoint or new code does) returns to the instruction after the call, in
// a translation made afresh, with the caller's arguments; the calls after it
// return as before.
TEST_F(Calls, AReturnIntoCodeWhoseTranslationWasFreedFindsItsPlace)
{
    // Static, so a repeat of this test in the same process does not add the built-in a second
    // time.
    static bool registered = false;
    if (!registered) {
        Function_Add("vm_free_translation", F_VmFreeTranslation, 0, false);
        registered = true;
    }
    DeclareScripts({"outer", "freeing", "four"});
    const std::string a0 = ArgRef(0);
    // With argument 3 the sum runs 3 + 4 from freeing = 7, then + 3 = 10, then + 4 from four = 14.
    // Reading the argument again after the first call shows that the frame still finds its
    // arguments, and the call to four shows that a later return works in the new translation.
    DefineScript("outer", ".args 1\n push.v " + a0 + "\n call.i freeing 0\n add.v.v\n push.v " + a0 +
                              "\n add.v.v\n call.i four 0\n add.v.v\n ret.v");
    DefineScript("freeing", "call.i vm_free_translation 0\n popz.v\n push.d 4\n conv.d.v\n ret.v");
    DefineScript("four", "push.d 4\n conv.d.v\n ret.v");
    // Taken after outer is defined, since its code must exist. The same buffer serves both rounds,
    // so the second round frees the translation that was made afresh in the first.
    g_translationToFree = Script_Data(0)->GetCode()->m_pVM;
    for (int round = 0; round < 2; ++round) {
        RValue result = Run(Code("push.d 3\n conv.d.v\n call.i outer 1\n ret.v"));
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), 14) << "round " << round;
    }
    g_translationToFree = nullptr;
}

TEST_F(Calls, EndlessRecursionHitsTheStackLimit)
{
    DefineScripts();
    g_VMStackLimit = 64 * 1024;
    CCode* start = Code("push.e 0\n conv.i.v\n call.i forever 1\n ret.v");
    RValue result = Undefined();
    try {
        // Run directly, so that the exception passes through the nested calls of forever and
        // reaches the catch here.
        VM::Exec(start, m_self, m_other, &result, nullptr, 0, nullptr);
        FAIL() << "the recursion should have been stopped";
    } catch (const ZTHVLException& e) {
        EXPECT_NE(MessageOf(e).find("Stack overflow in forever"), std::string::npos) << MessageOf(e);
    }
    // The throw skips the normal returns, so the chain of running frames has to be unwound on the
    // way out; a leftover entry would point at a frame that is gone.
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(Argument, nullptr) << "the argument globals are put back";
}

TEST_F(Calls, MethodAndAccessorCallsRunUnderTheProfilerNodeOfTheirCode)
{
    DeclareScripts({"four"});
    DefineScript("four", "push.d 4\n conv.d.v\n ret.v");
    RValue method = Undefined();
    ZTSetScriptRef(&method);
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_callScript = Script_Data(0);
    // The profiler key of a script is its code index with bit 28 set: code index 5, for example,
    // has the key 0x10000005.
    const uint32_t key = 1u << 28 | uint32_t(Script_Data(0)->GetCode()->m_index);

    ZTObjectBase* accessor = JS_NewAccessorObject();
    // The getter is put together by hand from the same method object, so both forms run the same
    // script and count under the same key.
    RValue* getter = JS_MakeVariable(accessor, JS_HIDDEN_GETTER);
    getter->kind = VALUE_ACCESSOR;
    getter->ptr = ref;
    RValue accessorValue = ObjectValue(accessor);

    // The lambdas capture nothing, which lets them convert to plain function pointers; whatever a
    // form needs comes in as a parameter, even where one form ignores it.
    struct Form {
        const char* name;
        void (*call)(ZTObjectBase* self, CScriptRef* ref, RValue* accessor, RValue& result);
    } const kForms[] = {
        {"method",
         [](ZTObjectBase* self, CScriptRef* ref, RValue*, RValue& result) {
             Call_ScriptRef(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), result, ref, 0,
                            nullptr);
         }},
        {"getter",
         [](ZTObjectBase* self, CScriptRef*, RValue* accessor, RValue& result) {
             Call_Accessor_Get(self, &result, accessor);
         }},
    };
    g_Profiler.m_ScriptCount = g_Profiler.m_FuncCount = 1 << 20;
    for (const Form& form : kForms) {
        // Gives 0 while no node has the key yet, so the first profiled call is a step from 0 to 1.
        // The second form starts from the count the first one left, which is why before is read
        // anew for each form.
        auto calls = [key] {
            for (int i = 0; i < g_Profiler.m_NodeCount; ++i)
                if (g_Profiler.m_pNodes[i].key == key) return g_Profiler.m_pNodes[i].calls;
            return uint64_t(0);
        };
        const uint64_t before = calls();
        RValue result = Undefined();
        g_bProfile = true;
        form.call(m_self, ref, &accessorValue, result);
        g_bProfile = false;
        EXPECT_EQ(result.val, 4.0) << form.name;
        EXPECT_EQ(calls(), before + 1) << form.name;
        // Back at node 0, the next profiled call starts from the root instead of being counted
        // beneath this script.
        EXPECT_EQ(g_Profiler.m_CurrentNode, 0) << form.name << ": the node is left again";
    }
}

}  // namespace
}  // namespace vm_test
