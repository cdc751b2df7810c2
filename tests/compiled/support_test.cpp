/*
 * Tests the runtime support behind compiled functions: stack traces and array owners across calls,
 * exceptions made from reported errors, built-ins called by index, names bound to ids, failed
 * allocations and the string builders. CompiledSupport sets the head of the trace chain and
 * creates the variable tables, after which ZTError throws a ZTHVLException unless a capture is
 * active or errors are suppressed. Functions shaped like compiled ones supply the call chains, and
 * F_CompiledTestAdd records what reached it in g_log, which SetUp clears for each test.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "support/blocks_in_use.h"
#include "compiled_fixture.h"

namespace {

// --- a built-in the compiled calls reach by index

struct BuiltinLog {
    int calls = 0;
    int argc = -1;
    std::string name;
    double first = 0;
} g_log;

// Sums its arguments as numbers, so real 2 and text "3" give 5. It overwrites val and kind without
// releasing what result held, so the caller must pass in a result that no longer owns a string or
// array.
void F_CompiledTestAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ++g_log.calls;
    g_log.argc = argc;
    // A std::string must not be assigned a null pointer, so a call with no running name is logged
    // as empty text.
    g_log.name = g_pFunction != nullptr ? g_pFunction : "";
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += REAL_RValue(&args[i]);
    g_log.first = argc > 0 ? REAL_RValue(&args[0]) : 0;
    result.val = sum;
    result.kind = VALUE_REAL;
}

void F_CompiledTestFail(RValue&, CInstance*, CInstance*, int, RValue*) { ZTError("built-in failed"); }

// Adds the routine only if the name is not yet known, so several tests can ask for the same
// built-in. The second lookup fetches the id in both cases.
int BuiltinIndex(const char* name, TRoutine routine)
{
    int id = -1;
    if (!Code_Function_Find(name, &id)) Function_Add(name, routine, -1, false);
    Code_Function_Find(name, &id);
    return id;
}

ZTRValue& CompiledScript(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**) { return result; }
void CompiledEvent(CInstance*, CInstance*) {}

class CompiledSupport : public CompiledTest {
protected:
    void SetUp() override
    {
        CompiledTest::SetUp();
        g_log = BuiltinLog{};
        // Error reports reach the chain of SZTStackTrace entries through this pointer;
        // LLVM_BindGlobalVariables installs the same one from a project record.
        g_ppZTStackTrace = &SZTStackTrace::s_pStart;
        // The variable tables exist from here on: reports become script exceptions.
        Code_Variable_Init(0, 0, 0);
    }
    void TearDown() override
    {
        g_ppZTStackTrace = nullptr;
        CompiledTest::TearDown();
    }
};

// --- three nested compiled functions, the innermost raising an error

void* g_ownerSeen[3];

// The two guards come first so that they are destroyed last, after the locals, when the exception
// passes through. The owner guard must also exist before g_CurrentArrayOwner is changed, or it
// would put back the wrong owner. The self pointers used by these functions are only distinct
// addresses to act as owners, and are not read as instances.
ZTRValue& FnC(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_fnC", 0);
    g_CurrentArrayOwner = self;
    ZTRValue local = Str("a local released on the way out");
    // The entry's line is updated while the function runs, and a report takes the value current at
    // that moment: 7 here, not the 0 given at construction.
    trace.line = 7;
    ZTError("boom %d", 3);
    return result;
}

ZTRValue& FnB(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_fnB", 0);
    g_CurrentArrayOwner = self;
    trace.line = 5;
    ZTRValue inner;
    return FnC(reinterpret_cast<CInstance*>(&g_ownerSeen[2]), other, inner, 0, nullptr);
}

ZTRValue& FnA(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_fnA", 0);
    g_CurrentArrayOwner = self;
    trace.line = 3;
    return FnB(reinterpret_cast<CInstance*>(&g_ownerSeen[1]), other, result, 0, nullptr);
}

const RValue* Member(const ZTRValue& value, const char* name) { return value.pObj->FindValue(name); }

TEST_F(CompiledSupport, ErrorsThreeCallsDeepReportEveryFunctionAndUnwind)
{
    SZTStackTrace outer("hvl_Object_obj_Step_0", 1);
    void* callerOwner = &g_log;
    g_CurrentArrayOwner = callerOwner;
    // Without this flag the test would pass when nothing is thrown, as the checks in the catch
    // block would not run.
    bool caught = false;
    try {
        ZTRValue result;
        FnA(reinterpret_cast<CInstance*>(&g_ownerSeen[0]), nullptr, result, 0, nullptr);
    } catch (const ZTHVLException& e) {
        caught = true;
        const ZTRValue& value = e.GetExceptionObject();
        ASSERT_EQ(value.kind, VALUE_OBJECT);
        EXPECT_STREQ(value.pObj->m_class, "ZTHVLException");
        ASSERT_NE(value.pObj->m_pPrototype, nullptr);
        EXPECT_STREQ(value.pObj->m_pPrototype->m_class, "[[ZTHVLException]]");
        EXPECT_EQ(TextOf(*Member(value, "message")), "boom 3");
        EXPECT_NE(TextOf(*Member(value, "longMessage")).find("boom 3"), std::string::npos);
        EXPECT_EQ(TextOf(*Member(value, "script")), "hvl_Script_fnC");
        EXPECT_EQ(Member(value, "line")->kind, VALUE_REAL);

        const RValue* trace = Member(value, "stacktrace");
        ASSERT_EQ(trace->kind, VALUE_ARRAY);
        // Innermost call first, each with the line its entry held when the error was raised; the
        // last one is the outer entry made by the test itself.
        const char* kExpected[] = {"hvl_Script_fnC (line 7)", "hvl_Script_fnB (line 5)", "hvl_Script_fnA (line 3)",
                                   "hvl_Object_obj_Step_0 (line 1)"};
        ASSERT_EQ(trace->pRefArray->m_length, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(TextOf(trace->pRefArray->m_Array[i]), kExpected[i]);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(SZTStackTrace::s_pStart, &outer);
    EXPECT_EQ(g_CurrentArrayOwner, callerOwner);
}

TEST_F(CompiledSupport, NegativeLinesListTheNameAlone)
{
    SZTStackTrace caller("hvl_Script_caller", 12);
    SZTStackTrace builtin("show_debug_message", -1);
    try {
        ZTError("x");
        FAIL() << "no exception";
    } catch (const ZTHVLException& e) {
        const RValue* trace = Member(e.GetExceptionObject(), "stacktrace");
        ASSERT_EQ(trace->pRefArray->m_length, 2);
        EXPECT_EQ(TextOf(trace->pRefArray->m_Array[0]), "show_debug_message");
        EXPECT_EQ(TextOf(trace->pRefArray->m_Array[1]), "hvl_Script_caller (line 12)");
    }
}

TEST_F(CompiledSupport, SuppressedErrorsNeitherThrowNorShow)
{
    // With the flag set, a report only records itself in Code_Error_Occured and returns; nothing
    // is displayed, so Display_Error_Occurred stays false.
    g_fSuppressErrors = true;
    EXPECT_NO_THROW(ZTError("quiet"));
    EXPECT_TRUE(Code_Error_Occured);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(CompiledSupport, BuiltinsAreCalledByIndexWithByteCopies)
{
    const int add = BuiltinIndex("compiled_test_add", F_CompiledTestAdd);
    ASSERT_TRUE(Code_Function_IsBuiltin(add));
    ZTRValue a = Real(2);
    ZTRValue b = Str("3");
    ZTRValue* args[] = {&a, &b};
    ZTRValue result = Str("old result");
    const char* before = g_pFunction;

    // The call takes pointers to separate values, but a built-in indexes one contiguous array, so
    // the arguments are copied into a block first. The copies take no references, and the string
    // that result held before is replaced by the real 5.
    ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 2, add, args);
    EXPECT_EQ(g_log.calls, 1);
    EXPECT_EQ(g_log.argc, 2);
    EXPECT_EQ(g_log.name, "compiled_test_add");
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 5.0);
    EXPECT_EQ(g_pFunction, before);
    EXPECT_EQ(b.pRefString->m_refCount, 1);  // no reference taken for the call

    // Many arguments go through a block of their own.
    ZTRValue many[40];
    ZTRValue* manyArgs[40];
    for (int i = 0; i < 40; ++i) {
        many[i] = 1;
        manyArgs[i] = &many[i];
    }
    ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 40, add, manyArgs);
    EXPECT_EQ(result.val, 40.0);
}

TEST_F(CompiledSupport, UnboundBuiltinIndicesCallNothing)
{
    const int count = the_numb;
    // The values -1 and the_numb are the edge cases, as the_numb itself is already out of range;
    // the other two lie far beyond it.
    const int kBad[] = {-1, count, 100000, 500001};
    for (int bad : kBad) {
        ZTErrorCapture capture;
        ZTRValue result = Str("released");
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 0, bad, nullptr);
        EXPECT_EQ(result.kind, VALUE_UNDEFINED);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], "unable to call built-in function " + std::to_string(bad) + ": no such built-in");
    }
    EXPECT_EQ(g_log.calls, 0);
}

TEST_F(CompiledSupport, AnExceptionThroughABuiltinRestoresTheRunningName)
{
    const int fail = BuiltinIndex("compiled_test_fail", F_CompiledTestFail);
    // The running name changes for the duration of the call. An exception skips the normal return
    // path, so the old name has to be put back during unwinding.
    const char* before = g_pFunction;
    ZTRValue result;
    EXPECT_THROW(ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 0, fail, nullptr), ZTHVLException);
    EXPECT_EQ(g_pFunction, before);
}

TEST_F(CompiledSupport, ProjectTablesBindByName)
{
    const int add = BuiltinIndex("compiled_test_add", F_CompiledTestAdd);
    ZTVAR counter{"compiled_test_counter", -1};
    ZTVAR total{"compiled_test_total", -1};
    ZTVAR* vars[] = {&counter, &total, nullptr};
    ZTVAR addRecord{"compiled_test_add", 0};
    ZTVAR* funcs[] = {&addRecord, nullptr};
    ZTVAR scriptRecord{"hvl_Script_compiled_test_unknown", FUNCTION_ID_SCRIPT_BASE};
    // The table has one function pointer type, so the event, which takes two parameters, is cast
    // on the way in. It must be cast back to its own type before anyone calls it.
    ZTHVLFuncs functions[] = {
        {"hvl_Script_compiled_test_unknown", CompiledScript, &scriptRecord},
        {"hvl_Object_compiled_test_Create_0", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(CompiledEvent)), nullptr},
    };
    SLLVMVars project{nullptr, 0, 1, 1, 2, vars, funcs, functions, &SZTStackTrace::s_pStart};
    // SetUp has already set this pointer, so it is cleared here to show that the binding itself
    // installs it.
    g_ppZTStackTrace = nullptr;

    // Binding takes two steps. This one gives counter its id and installs the trace pointer but
    // leaves total at -1; LLVM_BindProjectNames then binds total and replaces the 0 in addRecord
    // with the index of the built-in.
    ASSERT_TRUE(LLVM_BindGlobalVariables(&project));
    EXPECT_GE(counter.id, VARIABLE_ID_INSTANCE_BASE);
    EXPECT_EQ(total.id, -1);
    EXPECT_EQ(g_ppZTStackTrace, &SZTStackTrace::s_pStart);

    ASSERT_TRUE(LLVM_BindProjectNames(&project));
    EXPECT_GE(total.id, VARIABLE_ID_INSTANCE_BASE);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "compiled_test_counter"), counter.id);
    EXPECT_EQ(addRecord.id, add);
    // No script of that name exists: the record keeps its own id.
    EXPECT_EQ(scriptRecord.id, FUNCTION_ID_SCRIPT_BASE);

    // The bound slot is the one a struct's variable of that name lives in.
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Written through the bound id and read back by name, so both routes must reach the same
    // variable.
    object->GetZTVarRefL(counter.id) = Real(42);
    EXPECT_EQ(object->FindValue("compiled_test_counter")->val, 42.0);

    ZTRValue a = Real(1);
    ZTRValue* args[] = {&a};
    ZTRValue result;
    ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 1, addRecord.id, args);
    EXPECT_EQ(result.val, 1.0);
}

TEST_F(CompiledSupport, UnknownBuiltinFailsTheLoad)
{
    ZTVAR missing{"compiled_test_no_such_function", 0};
    ZTVAR* funcs[] = {&missing, nullptr};
    // An empty list still needs its terminating null entry.
    ZTVAR* vars[] = {nullptr};
    SLLVMVars project{nullptr, 0, 0, 0, 0, vars, funcs, nullptr, nullptr};
    ZTErrorCapture capture;
    EXPECT_FALSE(LLVM_BindProjectNames(&project));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Error on load\nUnable to find function compiled_test_no_such_function\n");
    EXPECT_EQ(missing.id, 0);
}

// Allocation failures are reported from noexcept and C entry points, which a
// script exception must never cross: the report is shown and null returned.
TEST_F(CompiledSupport, FailedAllocationsReportWithoutThrowing)
{
    ZTRestoreOnExit<MMErrorHandlerFunc> handler(g_MMErrorHandler);
    g_MMErrorHandler = MMErrorHandler;
    // Lambdas without captures convert to plain function pointers, so a row can store one in
    // attempt. The requests are 3 GiB and 4 GiB, and the shifts are done in size_t because they
    // would overflow an int.
    struct Case {
        const char* what;
        void* (*attempt)();
    } const kCases[] = {
        {"zt_malloc", [] { return zt_malloc(size_t(3) << 30); }},
        {"nothrow new", [] { return ::operator new(size_t(1) << 32, std::nothrow); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ResetErrors();
        EXPECT_EQ(c.attempt(), nullptr);
        EXPECT_TRUE(Display_Error_Occurred);
        const std::string shown = Display_Error_Message != nullptr ? Display_Error_Message->m_thing : "";
        EXPECT_NE(shown.find("Memory allocation failed: Attempting to allocate"), std::string::npos) << shown;
    }
    // Script errors still leave through the script exception.
    ResetErrors();
    EXPECT_THROW(ZTError("still thrown"), ZTHVLException);
}

// A raised write leaves by the script exception, past the caller's pop: it
// must leave the collector's context stack as it found it.
TEST_F(CompiledSupport, RaisedElementWritesPushNothing)
{
    ZTRValue v = Real(1);
    *v(2) = Real(0);
    PopContextStack(1);
    const int top = g_ContextStackTop;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // No capture is active, so the bad index throws and the caller never reaches its pop. This
        // differs from a report that returns, where one entry is pushed for the caller to remove.
        EXPECT_THROW(v(-1), ZTHVLException);
        EXPECT_EQ(g_ContextStackTop, top);
    }
    EXPECT_EQ(v.pRefArray->m_length, 3);
}

TEST_F(CompiledSupport, StringBuilderAppendsAndStartsAgain)
{
    ZTStrBuilder builder;
    EXPECT_STREQ(builder.buffer(), "");
    EXPECT_STREQ(builder.answer(), "");
    builder << Real(1.5) << Str("ab") << I32(-2);
    EXPECT_STREQ(builder.buffer(), "1.50ab-2");
    // Reading the text with answer() ends it: the next append starts afresh, giving "z" and not
    // "1.50ab-2z". Reading it with buffer() does not, so the long text below is added after that
    // "z", for 1001 characters.
    EXPECT_STREQ(builder.answer(), "1.50ab-2");
    builder << Str("z");
    EXPECT_STREQ(builder.buffer(), "z");

    // A long text grows the builder past its scratch block.
    const std::string big(1000, 'q');
    builder << Str(big.c_str());
    EXPECT_EQ(builder.length(), 1001);
    EXPECT_EQ(std::string(builder.buffer()), "z" + big);

    // The smallest request still leaves room for the terminator.
    ZTStrBuilder tiny;
    // One character was asked for, yet two bytes are written, so the capacity has to cover the
    // terminator as well.
    char* end = tiny.ensureSpace(1);
    ASSERT_NE(end, nullptr);
    end[0] = 'x';
    end[1] = '\0';
    EXPECT_GE(tiny.capacity(), 2);
    ZTStrBuilder grown;
    grown.ensureSpace(10);
    EXPECT_EQ(grown.capacity(), 15);
}

// A value whose rendering raises leaves by the script exception; the
// builder's scratch block must not stay behind.
TEST_F(CompiledSupport, BuilderFreesItsScratchWhenRenderingRaises)
{
    g_CurrentArrayOwner = this;
    ZTRValue array = Real(0);
    *array(0) = Str(std::string(300, 'y').c_str());  // grows the scratch block first
    *array(1) = Real(0);
    // Each of the two writes above pushed one entry.
    PopContextStack(2);
    array.pRefArray->m_Array[1].kind = VALUE_UNSET;
    auto blocksKept = [](auto raise) {
        const int64_t before = test_support::BlocksInUse();
        try {
            raise();
            // FAIL() would return without a value, which a lambda that returns a count cannot do;
            // ADD_FAILURE() records the failure and goes on.
            ADD_FAILURE() << "no script exception";
        } catch (const ZTHVLException&) {
        }
        return test_support::BlocksInUse() - before;
    };
    ZTStrBuilder builder;
    // This first append happens before any counting, so blocks the builder sets up on first use do
    // not show as kept.
    builder << Str("warm");
    auto render = [&] { builder << array; };
    auto report = [] { ZTError("STRING argument is unset"); };
    blocksKept(render);  // first reports make their lasting records
    // Each report leaves its error object to the collector, and nothing more.
    EXPECT_EQ(blocksKept(render), blocksKept(report));
    array.pRefArray->m_Array[1].kind = VALUE_REAL;
}

TEST_F(CompiledSupport, FormatBuilderKeepsEveryCharacter)
{
    ZTStrBuilderZT builder;
    std::string expected;
    // The first block holds 23 characters; try texts around that edge.
    for (int n : {22, 23, 24, 1, 100, 0, 5000}) {
        const std::string part(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
        builder.AddFormat("%s", part.c_str());
        expected += part;
        ASSERT_EQ(builder.length, static_cast<int32_t>(expected.size())) << n;
        ASSERT_EQ(std::string(builder.data), expected) << n;
    }
    builder.AddFormat("%d-%s", 42, "x");
    EXPECT_EQ(std::string(builder.data), expected + "42-x");
    // The test releases the block itself, and with std::free, so data has to come from the malloc
    // family.
    std::free(builder.data);
}

}  // namespace
