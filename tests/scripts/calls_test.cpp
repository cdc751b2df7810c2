// Performing scripts, code entries and the calls compiled code makes.
#include "scripts/scripts_fixture.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"

using namespace scripts_test;

namespace {

// Calls scripts, code entries, built-ins and methods through the runner's entry points and checks
// what the callee saw and what the caller gets back. Compiled test functions leave their self,
// other, arguments and call count in g_seen, and the recording built-in does the same in
// g_builtin. Tests clear g_seen before they count calls, or the record of an earlier call would
// remain. Several tests also load Argument, g_ArgumentCount or g_pFunction with marker values
// first, because a call has to put them back even when the callee throws.
RValue Real(double d)
{
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_REAL;
    value.val = d;
    return value;
}

// A built-in that reports what it was called with and throws on request.
struct BuiltinSeen {
    int calls = 0;
    std::string function;
    // Starts at -1 so that a call with no arguments can be told from no call at all.
    int argc = -1;
    bool resultWasUndefined = false;
};
// Nothing resets this record between tests, so call counts are compared with a count taken
// beforehand.
BuiltinSeen g_builtin;

void F_TestRecord(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ++g_builtin.calls;
    // A std::string must not be built from a null pointer, so a missing name is recorded as empty
    // text.
    g_builtin.function = g_pFunction != nullptr ? g_pFunction : "";
    g_builtin.argc = argc;
    // Has to be read before the next line overwrites result.
    g_builtin.resultWasUndefined = result.kind == VALUE_UNDEFINED;
    // Doubles the first argument, so 3 gives 6. With no arguments it gives -1 and leaves args
    // unread, as it may be null.
    result = Real(argc > 0 ? args[0].val * 2 : -1);
}

// Throws without touching the result or the arguments, which leaves the cleanup and restoring
// entirely to the calling code.
void F_TestThrow(RValue&, CInstance*, CInstance*, int, RValue*) { throw ZTHVLException(ZTRValue(1)); }

// Looks the name up before adding it, so repeated use in one process registers the routine once.
// The second lookup fetches the index it was given.
int BuiltinIndex(const char* name, TRoutine routine)
{
    int id = -1;
    if (!Code_Function_Find(name, &id)) {
        Function_Add(name, routine, -1, false);
        Code_Function_Find(name, &id);
    }
    return id;
}

}  // namespace

TEST_F(ScriptsTest, PerformRunsACompiledScriptByIdOrIndexWithItsArguments)
{
    LoadProject();
    // With 1, 2 and 4 each choice of arguments has its own sum, so a sum of 7 or 3 also tells
    // which ones were passed.
    RValue values[3] = {Real(1), Real(2), Real(4)};
    DynamicArrayOfRValue arguments{3, values};
    // A marker address that is compared and not read by the test; it stands for the arguments of
    // an outer call.
    RValue* callerArgs = reinterpret_cast<RValue*>(0x10);
    Argument = callerArgs;
    g_ArgumentCount = 5;

    struct Case {
        int id;
        int argc;
        double sum;
    };
    // The first two cases reach the same script, once by id and once by index 0. The second passes
    // fewer arguments than the block holds, so just 1 and 2 are summed.
    const Case kCases[] = {{SCRIPT_ID_BASE, 3, 7}, {0, 2, 3}, {SCRIPT_ID_BASE, 0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        ZTRValue result;
        ASSERT_TRUE(Script_Perform(c.id, FakeInstance(0x100), FakeInstance(0x200), c.argc, result, &arguments));
        EXPECT_EQ(g_seen.self, FakeInstance(0x100));
        EXPECT_EQ(g_seen.other, FakeInstance(0x200));
        EXPECT_EQ(g_seen.argc, c.argc);
        // While the script runs its own arguments are the current ones.
        EXPECT_EQ(g_seen.argumentCount, c.argc);
        // With no arguments the current argument pointer is left unchecked.
        if (c.argc > 0) {
            EXPECT_EQ(g_seen.argument, values);
        }
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), c.sum);
        // Both globals must be back to the outer call's values after each run, or the calling
        // script would go on with the wrong arguments.
        EXPECT_EQ(Argument, callerArgs);
        EXPECT_EQ(g_ArgumentCount, 5);
    }
    // A compiled script leaves its argument values as they were.
    EXPECT_EQ(values[2].kind, VALUE_REAL);

    // More arguments than the block holds never run past it.
    ZTRValue result;
    // Nine are asked for but the block holds three, so the count is cut to 3.
    ASSERT_TRUE(Script_Perform(SCRIPT_ID_BASE, nullptr, nullptr, 9, result, &arguments));
    EXPECT_EQ(g_seen.argc, 3);

    // Absent scripts run nothing.
    g_seen = {};
    // Slot 1 is empty and 3 is past the last slot; both are tried as an index and as an id, along
    // with -1.
    for (int id : {1, SCRIPT_ID_BASE + 1, 3, -1, SCRIPT_ID_BASE + 3}) {
        EXPECT_FALSE(Script_Perform(id, nullptr, nullptr, 0, result, nullptr)) << id;
    }
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ScriptsTest, ArgumentsAreRestoredWhenAScriptThrows)
{
    LoadProject();
    RValue values[2] = {Real(3), Real(4)};
    DynamicArrayOfRValue arguments{2, values};
    RValue callerValue = Real(0);
    Argument = &callerValue;
    g_ArgumentCount = 1;

    ZTRValue result;
    EXPECT_THROW(Script_Perform(SCRIPT_ID_BASE + 2, nullptr, nullptr, 2, result, &arguments), ZTHVLException);
    // The name and the count of 2 prove that the script was entered with its own arguments before
    // it threw, so the restored globals below were really changed.
    EXPECT_EQ(g_seen.function, "scr_throw");
    EXPECT_EQ(g_seen.argumentCount, 2);
    EXPECT_EQ(Argument, &callerValue);
    EXPECT_EQ(g_ArgumentCount, 1);

    // The running built-in's name comes back too.
    const int thrower = BuiltinIndex("test_scripts_throw", F_TestThrow);
    // The later comparison is of addresses, not text, so the same pointer has to come back.
    const char* running = "outer_builtin";
    g_pFunction = running;
    EXPECT_THROW(ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 0, thrower, nullptr), ZTHVLException);
    EXPECT_EQ(g_pFunction, running);
}

TEST_F(ScriptsTest, MethodCallsDropTheirArgumentCopiesWhenTheCalleeThrows)
{
    ZTRValue text;
    ZTCreateString(&text, "held by the caller");
    // The starting count of 1 is the caller's own reference, which the check after the throw
    // relies on.
    ASSERT_EQ(text.pRefString->m_refCount, 1);
    ZTRValue* args[] = {&text};
    // A native method: the callee gets counted copies of the arguments.
    ZTRValue method;
    ZTSetScriptRef(&method);
    // Fills in the handler by hand, which makes this a native method with no compiled script
    // behind it.
    static_cast<CScriptRef*>(method.pObj)->m_builtin = F_TestThrow;
    ZTRValue result;
    EXPECT_THROW(ZTHVL_CallMethod(nullptr, nullptr, result, 1, method, args), ZTHVLException);
    // A count of 2 would mean that the callee's copy was leaked; a lower one would mean that the
    // caller's reference was dropped too.
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    EXPECT_STREQ(text.pRefString->get(), "held by the caller");
    ZTObjectBase::Free(method.pObj, false);
}

TEST_F(ScriptsTest, CompiledEntriesRunAsScriptsOrAsEventsByName)
{
    struct Case {
        int index;
        const char* function;
        int argc;  // -1: called as an event, without arguments
    };
    // The two script functions are expected to run with an argument count of 0, while the one
    // named as an object's event is called in the event form, recorded as -1.
    const Case kCases[] = {
        {kFnInitMore, "init_more", 0},
        {kFnSum, "scr_sum", 0},
        {kFnEvent, "obj_grid_Create_0", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.function);
        g_seen = {};
        CCode entry(c.index, false);
        EXPECT_EQ(entry.m_kind, 1);
        EXPECT_EQ(entry.m_entry, c.argc == 0 ? 1 : 0);
        // Set beforehand so that the check after the run proves that executing an entry clears it.
        Code_Error_Occured = true;
        ZTRValue result;
        EXPECT_TRUE(Code_Execute(FakeInstance(0x10), FakeInstance(0x20), &entry, &result, 0));
        EXPECT_FALSE(Code_Error_Occured);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.function, c.function);
        EXPECT_EQ(g_seen.argc, c.argc);
        EXPECT_EQ(g_seen.self, FakeInstance(0x10));
        EXPECT_EQ(g_seen.other, FakeInstance(0x20));
    }

    // An index outside the table gives an entry without code: a no-op.
    g_seen = {};
    // kFnCount is the first index past the table. Running the entry still reports success, even
    // with a null result.
    CCode lost(kFnCount, false);
    EXPECT_EQ(lost.m_pFunc, nullptr);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &lost, nullptr, 0));
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ScriptsTest, CodeEntriesAreNumberedAndListed)
{
    // Entries may already be listed before this test, so the counts below are relative to this
    // one.
    const int32_t listed = g_TotalCodeBlocks;
    const int first = Code_CreateEntry(-1, false);
    // The flag travels in the same integer as the index. The checks below show it split off into
    // m_flags, with the bare index left in m_index.
    const int second = Code_CreateEntry(kFnEvent | static_cast<int>(CODE_FLAG_HAS_STATICS), false);
    EXPECT_EQ(second, first + 1);
    // An index of -1 uses up a number but makes no entry, which is why two creations raise the
    // listed count by just one.
    EXPECT_EQ(Code_GetEntry(first), nullptr);
    ASSERT_NE(Code_GetEntry(second), nullptr);
    EXPECT_EQ(Code_GetEntry(second)->m_index, kFnEvent);
    EXPECT_EQ(Code_GetEntry(second)->m_flags, CODE_FLAG_HAS_STATICS);
    EXPECT_EQ(Code_GetEntry(g_nCodeCurrEntry), nullptr);
    EXPECT_EQ(Code_GetEntry(-1), nullptr);
    EXPECT_EQ(g_TotalCodeBlocks, listed + 1);
    // A run of entries grows the array from any capacity.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Code_CreateEntry(-1, false), second + 1 + i);
    Code_FreeEntries();
    // Freeing takes off what was created here and returns to the earlier count. The list head is
    // null exactly when nothing was listed before.
    EXPECT_EQ(g_TotalCodeBlocks, listed);
    EXPECT_EQ(g_pFirstCode == nullptr, listed == 0);
}

TEST(FunctionIds, RangesRouteBuiltinsScriptsAndExtensions)
{
    struct Case {
        int64_t id;
        EFunctionIdKind kind;
    };
    // The ids sit on both sides of each border: built-ins end at 99999, scripts run from 100000 to
    // 499999, and extensions start at 500000.
    const Case kCases[] = {
        {-1, EFunctionIdKind::Invalid},        {0, EFunctionIdKind::Builtin},
        {99999, EFunctionIdKind::Builtin},     {100000, EFunctionIdKind::Script},
        {499999, EFunctionIdKind::Script},     {500000, EFunctionIdKind::Extension},
        {500001, EFunctionIdKind::Extension},
    };
    for (const Case& c : kCases) EXPECT_EQ(FunctionIdKind(c.id), c.kind) << c.id;
}

TEST_F(ScriptsTest, ScriptCallsTakeAnIndexOrAnIdAndIgnoreOthers)
{
    LoadProject();
    ZTRValue one(1.0);
    ZTRValue two(2.0);
    ZTRValue* args[] = {&one, &two};
    // Index 0 and the first script id name the same script, so both must give 1 + 2 = 3.
    for (int id : {0, SCRIPT_ID_BASE}) {
        g_seen = {};
        ZTRValue result;
        ZTHVL_CallScriptFunction(FakeInstance(1), FakeInstance(2), result, 2, id, args);
        EXPECT_EQ(g_seen.calls, 1) << id;
        EXPECT_EQ(g_seen.function, "scr_sum");
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), 3.0);
    }
    // An empty slot, ids past the scripts and the extension range call no script.
    g_seen = {};
    for (int id : {1, 3, -1, SCRIPT_ID_BASE + 3, FUNCTION_ID_EXTENSION_BASE}) {
        // Loaded with 5 so that a refused call can be seen to leave the caller's result alone.
        ZTRValue result(5.0);
        ZTHVL_CallScriptFunction(nullptr, nullptr, result, 0, id, nullptr);
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), 5.0) << id;
    }
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ScriptsTest, BuiltinCallsRunTheBoundRecordAndRefuseUnboundIndices)
{
    const int index = BuiltinIndex("test_scripts_record", F_TestRecord);
    ASSERT_TRUE(Code_Function_IsBuiltin(index));
    ZTRValue three(3.0);
    ZTRValue* args[] = {&three};
    // The 9 must not reach the handler: the call has to make the result undefined first, which the
    // handler records before writing 6.
    ZTRValue result(9.0);
    g_pFunction = nullptr;
    ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 1, index, args);
    EXPECT_EQ(g_builtin.function, "test_scripts_record");
    EXPECT_TRUE(g_builtin.resultWasUndefined);
    EXPECT_DOUBLE_EQ(REAL_RValue(&result), 6.0);
    EXPECT_EQ(g_pFunction, nullptr);

    // An unbound record holds -1; no index outside the table reaches a handler.
    const int calls = g_builtin.calls;
    for (int bad : {-1, the_numb, FUNCTION_ID_SCRIPT_BASE}) {
        // A fresh capture for each index, so one index's message cannot be counted for the next.
        ZTErrorCapture capture;
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 1, bad, args);
        EXPECT_EQ(capture.messages().size(), 1u) << bad;
    }
    EXPECT_EQ(g_builtin.calls, calls);
}

TEST_F(ScriptsTest, MethodCallsUseTheBoundSelfAndRejectNonMethods)
{
    LoadProject();
    ZTObjectBase* bound = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTRValue method(hvl_Script_scr_sum, reinterpret_cast<CInstance*>(bound));
    ZTRValue four(4.0);
    ZTRValue* args[] = {&four};
    ZTRValue result;
    // The self passed here is ignored in favour of the bound struct, while other goes through
    // unchanged.
    ZTHVL_CallMethod(FakeInstance(0x30), FakeInstance(0x40), result, 1, method, args);
    EXPECT_EQ(g_seen.self, reinterpret_cast<CInstance*>(bound));
    EXPECT_EQ(g_seen.other, FakeInstance(0x40));
    EXPECT_DOUBLE_EQ(REAL_RValue(&result), 4.0);

    struct Case {
        ZTRValue callee;
        const char* message;
    };
    const Case kCases[] = {
        {ZTRValue(-1.0), "attempting to call invalid function with script index -1"},
        {ZTRValue(static_cast<double>(SCRIPT_ID_BASE + 1)), "attempting to call invalid function with script index 100001"},
        {ZTRValue("not a method", false), "argument is not a method, unable to call"},
    };
    g_seen = {};
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        // Keeps its 8 if the refused call writes no result.
        ZTRValue unchanged(8.0);
        ZTHVL_CallMethod(nullptr, nullptr, unchanged, 0, c.callee, nullptr);
        ASSERT_EQ(capture.messages().size(), 1u) << c.message;
        EXPECT_EQ(capture.messages()[0], c.message);
        EXPECT_DOUBLE_EQ(REAL_RValue(&unchanged), 8.0);
    }
    EXPECT_EQ(g_seen.calls, 0);

    EXPECT_TRUE(RValue_IsCallable(&method));
    const ZTRValue script0(static_cast<double>(SCRIPT_ID_BASE));
    const ZTRValue emptySlot(static_cast<double>(SCRIPT_ID_BASE + 1));
    EXPECT_TRUE(RValue_IsCallable(&script0));
    // An id inside the script range is not enough: the slot has to hold a script.
    EXPECT_FALSE(RValue_IsCallable(&emptySlot));
    EXPECT_FALSE(RValue_IsCallable(nullptr));
    // The method over a script shares the script's static object.
    EXPECT_EQ(static_cast<CScriptRef*>(method.pObj)->m_pStatic, Script_Data(0)->m_pStatic);
    ZTObjectBase* statics = Script_Data(0)->m_pStatic;
    // The toString method is reached through the static object, so it is freed first; after the
    // next line there would be no way to it.
    ZTObjectBase::Free(statics->FindValue("toString")->pObj, false);
    ZTObjectBase::Free(statics, false);
    ZTObjectBase::Free(method.pObj, false);
    ZTObjectBase::Free(bound, false);
}
