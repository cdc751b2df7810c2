// The breakpoint table: planting and removing keeps the bytecode intact, the
// table's limits, the addresses it accepts from a request; conditions as
// debug snippets; stepping over and into a called script.
#include "debugger_fixture.h"

namespace debugger_test {
namespace {

// "dbg_probe": writes "probe N" and whether the game is held.
void F_DbgProbe(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    rel_csol->Output("probe %d%s\n", argc > 0 ? int(REAL_RValue(&args[0])) : -1, Run_Paused ? " held" : "");
    result = Real(0);
}

class BreakpointTest : public DebuggerTest {
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        static bool registered = false;
        if (!registered) Function_Add("dbg_probe", F_DbgProbe, 1, false);
        registered = true;
        g_bSendDebuggerOutput = true;
        TakeMirror();
    }
    static std::string Probe(int n) { return " push.d " + std::to_string(n) + "\n conv.d.v\n call.i dbg_probe 1\n popz.v\n"; }
};

TEST_F(BreakpointTest, PlantingThenRemovingLeavesEveryWordIntact)
{
    CCode* code = Code(Probe(1) + Probe(2) + " push.d 7\n ret.d");
    const std::vector<uint8_t> before(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size);
    // A request translates the code before it takes a breakpoint (the break words must not be read as instructions).
    ASSERT_TRUE(VM::IsInstructionAddress(At(code, 0)));
    // Offsets 0, 12 (the conversion) and 16 (the call); 16 is set twice.
    for (int offset : {0, 12, 16, 16}) VM::SetBreakpoint(At(code, offset), 0, nullptr);
    VM::WriteBreakpointsToMemory();
    for (int offset : {0, 12, 16}) EXPECT_EQ(*At(code, offset), VM::kBreakpointWord) << offset;
    VM::ClearBreakpointsFromMemory();
    EXPECT_EQ(std::vector<uint8_t>(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size), before);

    // Clearing a planted breakpoint puts its word back at once.
    VM::WriteBreakpointsToMemory();
    VM::ClearBreakpoint(At(code, 12));
    EXPECT_EQ(std::memcmp(At(code, 12), before.data() + 12, 4), 0);
    VM::ResetBreakpoints();
    EXPECT_EQ(std::vector<uint8_t>(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size), before);

    // Run with every breakpoint planted, the code gives its value as before.
    for (int offset : {0, 12, 16}) VM::SetBreakpoint(At(code, offset), 0, nullptr);
    VM::WriteBreakpointsToMemory();
    Run_Exit = true;  // each hold returns at once
    RValue result = Run(code);
    EXPECT_EQ(REAL_RValue(&result), 7.0);
    EXPECT_EQ(TakeMirror(), "probe 1 held\nprobe 2 held\n");
    for (int offset : {0, 12, 16}) EXPECT_EQ(*At(code, offset), VM::kBreakpointWord) << "planted again after the hit";
}

TEST_F(BreakpointTest, TheTableHoldsAtMost255AndKeepsTheFirstOfTwoSets)
{
    std::vector<uint32_t> words(300);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i);
    uint8_t condition[] = {1, 2, 3};
    VM::SetBreakpoint(&words[0], sizeof condition, condition);
    words[0] = 99;
    VM::SetBreakpoint(&words[0], 0, nullptr);
    ASSERT_NE(VM::GetBreakpoint(&words[0]), nullptr);
    EXPECT_EQ(VM::GetBreakpoint(&words[0])->savedWord, 0u);
    EXPECT_EQ(VM::GetBreakpoint(&words[0])->conditionLength, 3u);

    for (int i = 1; i < 256; ++i) VM::SetBreakpoint(&words[size_t(i)], 0, nullptr);
    EXPECT_NE(VM::GetBreakpoint(&words[254]), nullptr);
    EXPECT_EQ(VM::GetBreakpoint(&words[255]), nullptr) << "a 256th breakpoint is ignored";
    VM::ClearBreakpoint(&words[100]);
    VM::SetBreakpoint(&words[255], 0, nullptr);
    EXPECT_NE(VM::GetBreakpoint(&words[255]), nullptr) << "a cleared entry takes the next";
    VM::ClearBreakpoint(&words[299]);  // not in the table: nothing changes
    EXPECT_NE(VM::GetBreakpoint(&words[255]), nullptr);
    VM::ResetBreakpoints();
}

TEST_F(BreakpointTest, ARequestSetsOnlyInstructionStartsOfLiveBytecode)
{
    CCode* code = Code(" push.d 1.5\n conv.d.v\n ret.v");  // words at 0 (with an 8-byte operand), 12, 16
    uint32_t elsewhere = 0;
    const auto address = [](const void* p) {
        const uint64_t a = reinterpret_cast<uintptr_t>(p);
        return Word(uint32_t(a)) + Word(uint32_t(a >> 32));
    };
    struct Case {
        const void* at;
        bool taken;
    };
    const Case cases[] = {
        {At(code, 0), true},  {At(code, 4), false},  {At(code, 12), true}, {code->m_pVM->m_pCode + 13, false},
        {At(code, 20), false}, {&elsewhere, false}, {nullptr, false},
    };
    // The count claims one more than the request holds: it ends inside that one.
    std::string body = Word(uint32_t(std::size(cases) + 1));
    for (const Case& c : cases) body += address(c.at) + Word(1);
    body += Word(1000);
    Debug_SetBreakpoints(reinterpret_cast<unsigned char*>(body.data()), int(body.size()));
    EXPECT_TRUE(bDebug_GotBreakpoints);
    for (const Case& c : cases)
        EXPECT_EQ(VM::GetBreakpoint(static_cast<unsigned int*>(const_cast<void*>(c.at))) != nullptr, c.taken)
            << static_cast<const uint8_t*>(c.at) - code->m_pVM->m_pCode;

    // A clear in the same form takes one out.
    std::string clear = Word(1) + address(At(code, 12)) + Word(0);
    Debug_SetBreakpoints(reinterpret_cast<unsigned char*>(clear.data()), int(clear.size()));
    EXPECT_EQ(VM::GetBreakpoint(At(code, 12)), nullptr);
}

// What a caught throw and a return that leaves references release is found from
// the code's instructions; a break word planted over one, at the first such
// question or at any later one, changes nothing of it, in either loop.
TEST_F(BreakpointTest, ReleasesOnThrowAndReturnDoNotDependOnBreakpoints)
{
    RValue text = vm_test::Undefined();
    ZTCreateString(&text, "held");
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    const std::string hold = "push.v global.g\n";
    const std::string thrown = " push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n";
    struct Case {
        const char* what;
        std::string code;
        const char* at;  // the label the breakpoint stands on
    } const kCases[] = {
        {"a throw, a breakpoint on a push with an operand that never runs",
         ".locals 1\n" + vm_test::TryAround(hold + thrown + "at:\n push.d 1\n popz.d\n"), "at"},
        {"a throw, a breakpoint on a call that runs before it",
         ".locals 1\n" + vm_test::TryAround(hold + "at:\n call.i vm_count 0\n popz.v\n" + thrown), "at"},
        {"a throw, a breakpoint on a pop without an operand",
         ".locals 1\n" + vm_test::TryAround(hold + hold + "at:\n popz.v\n" + hold + thrown), "at"},
        {"a return over references, a breakpoint past it",
         hold + " push.s \"k\"\n" + hold + " ret.v\nat:\n push.d 2\n ret.d", "at"},
        {"a return over references, a breakpoint on a conversion before it",
         hold + " push.s \"k\"\nat:\n conv.s.v\n" + hold + " ret.v", "at"},
        {"a throw, a breakpoint on a conversion (no operand, another entry)",
         ".locals 1\n" + vm_test::TryAround(hold + " push.s \"k\"\nat:\n conv.s.v\n" + hold + thrown), "at"},
    };
    for (const Case& c : kCases)
        for (const bool debugging : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (debugging ? ", debugging loop" : ", fast loop"));
            const int at = Assemble(c.code).labels.at(c.at);
            CCode* code = Code(c.code);
            ASSERT_TRUE(VM::IsInstructionAddress(At(code, at)));
            VM::SetBreakpoint(At(code, at), 0, nullptr);
            VM::WriteBreakpointsToMemory();
            Run_Exit = true;  // each hold returns at once
            // Without a server the fast loop runs, over the translated words, with the breakpoint planted all the same.
            if (!debugging) g_pServer = nullptr;
            for (const bool planted : {true, true, false, false}) {
                if (!planted) {
                    VM::ClearBreakpointsFromMemory();
                    VM::ResetBreakpoints();
                }
                RValue result = Run(code);
                FREE_RValue(&result);
                EXPECT_EQ(held->m_refCount, 1) << (planted ? "planted" : "taken out");
            }
            g_pServer = m_server;
        }
}

TEST_F(BreakpointTest, AConditionHoldsTheGameAboveOneHalfOrWhenItFails)
{
    g_isVarnel = true;
    struct Case {
        const char* name;
        std::string condition;
        bool holds;
    };
    const auto value = [this](const char* program) {
        test_support::VMAssembled assembled = Assemble(program);
        return SnippetBytes({std::string(reinterpret_cast<const char*>(assembled.buffer->m_pCode),
                                         size_t(assembled.buffer->Written()))});
    };
    const Case cases[] = {
        {"0.5", value("push.d 0.5\n ret.d"), false},
        {"0.51", value("push.d 0.51\n ret.d"), true},
        {"a failing call", value("push.s \"no\"\n conv.s.v\n call.i vm_fail 1\n ret.v"), true},
        {"unreadable bytes", Word(40) + "short", true},
        {"bytecode that fails its checks", value("ret.v"), true},
    };
    for (const Case& c : cases) {
        CCode* code = Code(Probe(1) + " push.d 2\n ret.d");
        ASSERT_TRUE(VM::IsInstructionAddress(At(code, 16)));
        VM::SetBreakpoint(At(code, 16), uint32_t(c.condition.size()),
                          reinterpret_cast<unsigned char*>(const_cast<char*>(c.condition.data())));
        VM::WriteBreakpointsToMemory();
        Run_Exit = true;
        Run_Paused = false;
        RValue result = Run(code);
        EXPECT_EQ(REAL_RValue(&result), 2.0) << c.name;
        EXPECT_EQ(TakeMirror(), c.holds ? "probe 1 held\n" : "probe 1\n") << c.name;
        EXPECT_FALSE(Code_Error_Occured) << c.name;
        VM::ClearBreakpointsFromMemory();
        VM::ResetBreakpoints();
    }
}

TEST_F(BreakpointTest, SnippetFixupsPatchFunctionsAndStringsWithinTheirBytes)
{
    // vm_sum's id goes four bytes after its fix-up offset (the call's word) in a condition; the
    // string fix-up turns the word before its offset into a patch-string push.
    test_support::VMAssembled program = Assemble("push.e 0\n push.e 0\n conv.i.v\n call.i vm_sum 1\n popz.v\n push.d 0\n ret.d");
    std::string code(reinterpret_cast<const char*>(program.buffer->m_pCode), size_t(program.buffer->Written()));
    SnippetParts parts{code, {{"vm_sum", {12}}}, {"hello"}, {4}};
    std::string bytes = SnippetBytes(parts);
    SDebugSnippet snippet;
    int64_t used = 0;
    ASSERT_TRUE(ReadDebugSnippet(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), false, snippet, &used));
    EXPECT_EQ(used, int64_t(bytes.size()));
    int id = -1;
    Code_Function_Find("vm_sum", &id);
    EXPECT_EQ(WordAt(std::string(reinterpret_cast<char*>(snippet.code->m_pCode), size_t(snippet.code->m_size)), 16),
              uint32_t(id));
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(snippet.code->m_pCode), 0xC0070000u);
    ASSERT_EQ(snippet.stringCount, 1);
    EXPECT_STREQ(snippet.strings[0], "hello");
    FreeDebugSnippet(snippet);

    // Offsets and counts past the bytes refuse the whole snippet.
    const std::vector<SnippetParts> bad = {
        {code, {{"vm_sum", {uint32_t(code.size())}}}, {}, {}},
        {code, {}, {}, {0}},
        {code, {}, {}, {uint32_t(code.size()) + 4}},
        {code, {{"vm_sum", {0xFFFFFFF0u}}}, {}, {}},
    };
    for (const SnippetParts& b : bad) {
        const std::string badBytes = SnippetBytes(b);
        EXPECT_FALSE(ReadDebugSnippet(reinterpret_cast<const uint8_t*>(badBytes.data()), int64_t(badBytes.size()),
                                      false, snippet, nullptr));
        EXPECT_EQ(snippet.code, nullptr);
    }
    std::string huge = Text("x") + Word(4) + Word(0) + Word(0xFFFFFFFFu);
    EXPECT_FALSE(ReadDebugSnippet(reinterpret_cast<const uint8_t*>(huge.data()), int64_t(huge.size()), true, snippet, nullptr));
}

// Script "b" sits on line 1 of its own text; the caller's lines are probes.
class StepTest : public BreakpointTest {
protected:
    void SetUp() override
    {
        BreakpointTest::SetUp();
        DeclareScripts({"b"});
        const std::string b = "line1:\n" + Probe(10) + " push.d 0\n ret.d";
        test_support::VMAssembled assembled = Assemble(b);
        DefineScript("b", b);
        AddLines(Script_Main_items[0]->m_pCode, assembled, kCalleeText, {{"line1", 0}});
        TakeMirror();
    }
    // Line 1 calls b, line 2 and 3 probe.
    CCode* Caller()
    {
        const std::string text = "line1:\n" + Probe(1) + " call.i b 0\n popz.v\nline2:\n" + Probe(2) + "line3:\n" + Probe(3) +
                                 " push.d 0\n ret.d";
        return LinedCode(text, kCallerText, {{"line1", 0}, {"line2", 12}, {"line3", 22}});
    }
    static constexpr const char* kCallerText = "probe(1);b\nprobe(2);\nprobe(3);\n";
    static constexpr const char* kCalleeText = "probe(10);\n";
};

TEST_F(StepTest, StepOverPassesTheCalledScriptAndStopsOnTheNextLine)
{
    struct Case {
        int type;
        const char* seen;
    };
    const Case cases[] = {
        // After the hold the game stays held: the later probes say so too.
        {1, "probe 1\nprobe 10\nprobe 2 held\nprobe 3 held\n"},
        {0, "probe 1\nprobe 10 held\nprobe 2 held\nprobe 3 held\n"},
        {2, "probe 1\nprobe 10\nprobe 2\nprobe 3\n"},  // out of the caller: nothing above it to stop in
    };
    for (const Case& c : cases) {
        CCode* code = Caller();
        // The step starts on line 1 of the caller at depth 1, as a hold there would leave it.
        g_SingleStepCurrentLine = 1;
        g_SingleStepCurrentScript = kCallerText;
        g_SingleStepRetCount = 1;
        g_DebugStepType = c.type;
        Run_Paused = false;
        Run_Exit = true;
        RValue result = Run(code);
        EXPECT_EQ(REAL_RValue(&result), 0.0) << c.type << ": the caller ran to its end";
        EXPECT_EQ(TakeMirror(), c.seen) << c.type;
        EXPECT_EQ(g_DebugStepType, c.type == 2 ? 2 : -1) << "a completed step is no longer pending";
        g_DebugStepType = -1;
    }
}

TEST_F(StepTest, AConditionEvaluatedWhileAStepIsPendingLeavesTheStep)
{
    g_isVarnel = true;
    CCode* code = Caller();
    ASSERT_TRUE(VM::IsInstructionAddress(At(code, 16)));
    test_support::VMAssembled yes = Assemble("push.d 1\n ret.d");
    const std::string condition =
        SnippetBytes({std::string(reinterpret_cast<const char*>(yes.buffer->m_pCode), size_t(yes.buffer->Written()))});
    VM::SetBreakpoint(At(code, 16), uint32_t(condition.size()),
                      reinterpret_cast<unsigned char*>(const_cast<char*>(condition.data())));
    VM::WriteBreakpointsToMemory();
    // A step out of the caller, which never completes here, stays pending through the condition.
    g_SingleStepCurrentLine = 1;
    g_SingleStepCurrentScript = kCallerText;
    g_SingleStepRetCount = 1;
    g_DebugStepType = 2;
    Run_Exit = true;
    RValue result = Run(code);
    EXPECT_EQ(REAL_RValue(&result), 0.0) << "the caller ran to its end";
    EXPECT_EQ(TakeMirror(), "probe 1 held\nprobe 10 held\nprobe 2 held\nprobe 3 held\n");
    EXPECT_EQ(g_DebugStepType, 2);
    g_DebugStepType = -1;
}

TEST_F(StepTest, StartingAStepRecordsTheLineScriptAndDepthOfTheHold)
{
    Run_Paused = true;
    Debug_DoSingleStep(1);
    EXPECT_EQ(g_SingleStepCurrentLine, -1);
    EXPECT_EQ(g_SingleStepCurrentScript, nullptr);
    EXPECT_EQ(g_SingleStepRetCount, 0);
    EXPECT_FALSE(Run_Paused);
    EXPECT_EQ(g_DebugStepType, 1);
}

}  // namespace
}  // namespace debugger_test
