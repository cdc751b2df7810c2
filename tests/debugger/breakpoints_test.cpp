// The breakpoint table: planting and removing keeps the bytecode intact, the
// table's limits, the addresses it accepts from a request; conditions as
// debug snippets; stepping over and into a called script.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "debugger_fixture.h"

namespace debugger_test {
namespace {

// "dbg_probe": writes "probe N" and whether the game is held.
void F_DbgProbe(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Run_Paused is read at the moment of the call, so the text shows whether a hold came before
    // this probe. Without an argument the number is -1.
    rel_csol->Output("probe %d%s\n", argc > 0 ? int(REAL_RValue(&args[0])) : -1, Run_Paused ? " held" : "");
    result = Real(0);
}

// The tests plant breakpoints in assembled bytecode, run it and compare the mirrored probe lines:
// a line ending in "held" means the game was paused by then.
class BreakpointTest : public DebuggerTest {
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        // The flag is static because each test gets a new fixture object while the registration is
        // meant to happen once per process.
        static bool registered = false;
        if (!registered) Function_Add("dbg_probe", F_DbgProbe, 1, false);
        registered = true;
        g_bSendDebuggerOutput = true;
        // Empties the mirror, so that a test's first TakeMirror returns just what its own run
        // wrote.
        TakeMirror();
    }
    // One probe takes 28 bytes: push.d with its 8-byte operand at 0, conv.d.v at 12, call.i with
    // its function id at 16, popz.v at 24. Tests use these offsets, so a second probe starts at
    // 28, and 16 is the call that writes the line.
    static std::string Probe(int n) { return " push.d " + std::to_string(n) + "\n conv.d.v\n call.i dbg_probe 1\n popz.v\n"; }
};

// Compares the whole bytecode with a copy taken before planting, after each of the ways to take
// break words out: from memory alone, one entry at a time, and by resetting the table.
TEST_F(BreakpointTest, PlantingThenRemovingLeavesEveryWordIntact)
{
    CCode* code = Code(Probe(1) + Probe(2) + " push.d 7\n ret.d");
    // The copy must be taken before the first planting, or it would contain break words itself.
    const std::vector<uint8_t> before(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size);
    // A request translates the code before it takes a breakpoint (the break words must not be read as instructions).
    ASSERT_TRUE(VM::IsInstructionAddress(At(code, 0)));
    // Offsets 0, 12 (the conversion) and 16 (the call); 16 is set twice.
    for (int offset : {0, 12, 16, 16}) VM::SetBreakpoint(At(code, offset), 0, nullptr);
    VM::WriteBreakpointsToMemory();
    for (int offset : {0, 12, 16}) EXPECT_EQ(*At(code, offset), VM::kBreakpointWord) << offset;
    // This restores the words but keeps the table entries: the next WriteBreakpointsToMemory
    // plants them again without another SetBreakpoint.
    VM::ClearBreakpointsFromMemory();
    EXPECT_EQ(std::vector<uint8_t>(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size), before);

    // Clearing a planted breakpoint puts its word back at once.
    VM::WriteBreakpointsToMemory();
    VM::ClearBreakpoint(At(code, 12));
    EXPECT_EQ(std::memcmp(At(code, 12), before.data() + 12, 4), 0);
    // Offsets 0 and 16 are still planted here, so the reset has to restore their words as well as
    // empty the table.
    VM::ResetBreakpoints();
    EXPECT_EQ(std::vector<uint8_t>(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size), before);

    // Run with every breakpoint planted, the code gives its value as before.
    for (int offset : {0, 12, 16}) VM::SetBreakpoint(At(code, offset), 0, nullptr);
    VM::WriteBreakpointsToMemory();
    Run_Exit = true;  // each hold returns at once
    RValue result = Run(code);
    EXPECT_EQ(REAL_RValue(&result), 7.0);
    // The breakpoint at 0 holds before the first probe. Nothing resumes the game afterwards, so
    // Run_Paused stays set and probe 2 says "held" although no breakpoint stands in it.
    EXPECT_EQ(TakeMirror(), "probe 1 held\nprobe 2 held\n");
    for (int offset : {0, 12, 16}) EXPECT_EQ(*At(code, offset), VM::kBreakpointWord) << "planted again after the hit";
}

// Uses plain numbers in place of bytecode, since SetBreakpoint takes the address as given; the
// check for instruction starts belongs to the request path. Nothing is planted, so the words keep
// their values.
TEST_F(BreakpointTest, TheTableHoldsAtMost255AndKeepsTheFirstOfTwoSets)
{
    std::vector<uint32_t> words(300);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i);
    uint8_t condition[] = {1, 2, 3};
    VM::SetBreakpoint(&words[0], sizeof condition, condition);
    // Changing the word makes a wrongly accepted second set visible: it would save 99 and length
    // 0, where the first set saved 0 and length 3.
    words[0] = 99;
    VM::SetBreakpoint(&words[0], 0, nullptr);
    ASSERT_NE(VM::GetBreakpoint(&words[0]), nullptr);
    EXPECT_EQ(VM::GetBreakpoint(&words[0])->savedWord, 0u);
    EXPECT_EQ(VM::GetBreakpoint(&words[0])->conditionLength, 3u);

    // words[0] is already in the table, so indices 1 to 254 bring it to 255 entries and index 255
    // is the one too many.
    for (int i = 1; i < 256; ++i) VM::SetBreakpoint(&words[size_t(i)], 0, nullptr);
    EXPECT_NE(VM::GetBreakpoint(&words[254]), nullptr);
    EXPECT_EQ(VM::GetBreakpoint(&words[255]), nullptr) << "a 256th breakpoint is ignored";
    VM::ClearBreakpoint(&words[100]);
    VM::SetBreakpoint(&words[255], 0, nullptr);
    EXPECT_NE(VM::GetBreakpoint(&words[255]), nullptr) << "a cleared entry takes the next";
    VM::ClearBreakpoint(&words[299]);  // not in the table: nothing changes
    EXPECT_NE(VM::GetBreakpoint(&words[255]), nullptr);
    // The table points into the local vector. It has to be emptied before the vector goes, because
    // TearDown calls ClearBreakpointsFromMemory afterwards.
    VM::ResetBreakpoints();
}

// Sends the addresses through Debug_SetBreakpoints as a debugger would. Refused ones are inside
// the operand (4), off a word boundary (13), just past the 20 bytes of code (20), outside bytecode
// altogether, and null.
TEST_F(BreakpointTest, ARequestSetsOnlyInstructionStartsOfLiveBytecode)
{
    CCode* code = Code(" push.d 1.5\n conv.d.v\n ret.v");  // words at 0 (with an 8-byte operand), 12, 16
    uint32_t elsewhere = 0;
    // An address travels as two 32-bit words, the low half first.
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
    // An entry is 12 bytes: the address and a word that is 1 to set or 0 to clear. The count says
    // 8, but seven whole entries are sent.
    for (const Case& c : cases) body += address(c.at) + Word(1);
    // These 4 bytes begin the eighth entry and the request ends there. The seven entries before it
    // must still be handled.
    body += Word(1000);
    Debug_SetBreakpoints(reinterpret_cast<unsigned char*>(body.data()), int(body.size()));
    EXPECT_TRUE(bDebug_GotBreakpoints);
    // The refused addresses are asked for too, so one that slipped into the table would fail here.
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
    // The raw pointer lets the test read the count after a run. Global g keeps the string alive,
    // and its single reference is what must remain.
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    // Pushes one more reference to the held string, which stays on the stack until it is popped,
    // returned or released by the throw.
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
            // Labels come from a separate assembly of the same text, which gives the same offsets
            // as the code entry made below.
            const int at = Assemble(c.code).labels.at(c.at);
            // A new code entry for each loop kind, so that the first run is also the first time
            // the releases are worked out for it, with the break word already in place.
            CCode* code = Code(c.code);
            ASSERT_TRUE(VM::IsInstructionAddress(At(code, at)));
            VM::SetBreakpoint(At(code, at), 0, nullptr);
            VM::WriteBreakpointsToMemory();
            Run_Exit = true;  // each hold returns at once
            // Without a server the fast loop runs, over the translated words, with the breakpoint planted all the same.
            if (!debugging) g_pServer = nullptr;
            // Two planted runs cover the first answer and a repeated one; two more after removal
            // check that what was found while planted still holds for the restored words.
            for (const bool planted : {true, true, false, false}) {
                if (!planted) {
                    VM::ClearBreakpointsFromMemory();
                    VM::ResetBreakpoints();
                }
                RValue result = Run(code);
                // The return cases give back the held string itself, so the result must be freed
                // before the count is compared with 1.
                FREE_RValue(&result);
                EXPECT_EQ(held->m_refCount, 1) << (planted ? "planted" : "taken out");
            }
            // The fast-loop pass cleared the server pointer; the next case starts with the
            // debugging loop and needs it back.
            g_pServer = m_server;
        }
}

// The breakpoint stands on the probe's own call at 16, so the probe line tells directly whether
// the condition held the game. In the cases that hold without a value, the condition fails to run
// or cannot be read.
TEST_F(BreakpointTest, AConditionHoldsTheGameAboveOneHalfOrWhenItFails)
{
    g_isVarnel = true;
    struct Case {
        const char* name;
        std::string condition;
        bool holds;
    };
    // Wraps assembled bytecode in the snippet form, without function or string fix-ups.
    const auto value = [this](const char* program) {
        test_support::VMAssembled assembled = Assemble(program);
        return SnippetBytes({std::string(reinterpret_cast<const char*>(assembled.buffer->m_pCode),
                                         size_t(assembled.buffer->Written()))});
    };
    // The limit is strict: 0.5 passes and 0.51 holds. The unreadable case announces a 40-byte text
    // and brings 5 bytes; the last one returns a value from an empty stack.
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
        // A hold in the case before leaves this set, and a stale value would make a passing
        // condition look like a hold.
        Run_Paused = false;
        RValue result = Run(code);
        EXPECT_EQ(REAL_RValue(&result), 2.0) << c.name;
        EXPECT_EQ(TakeMirror(), c.holds ? "probe 1 held\n" : "probe 1\n") << c.name;
        // An error inside the condition must not be left behind as an error of the game's own
        // code.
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
    // The call stands at 12, after two one-word pushes and a conversion, so the id belongs at 16.
    // String fix-up 4 changes the word at 0.
    SnippetParts parts{code, {{"vm_sum", {12}}}, {"hello"}, {4}};
    std::string bytes = SnippetBytes(parts);
    SDebugSnippet snippet;
    int64_t used = 0;
    ASSERT_TRUE(ReadDebugSnippet(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), false, snippet, &used));
    // The reader must report the snippet's full length, since a caller that reads on continues
    // from there.
    EXPECT_EQ(used, int64_t(bytes.size()));
    // The id depends on the order of registration, so it is looked up instead of written as a
    // number.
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
    // The code is 40 bytes. A function fix-up at 40 would write at 44, string fix-up 0 would
    // change the word at -4, and 44 the one at 40. 0xFFFFFFF0 read as a signed number is -16,
    // which an upper limit alone would let through.
    for (const SnippetParts& b : bad) {
        const std::string badBytes = SnippetBytes(b);
        EXPECT_FALSE(ReadDebugSnippet(reinterpret_cast<const uint8_t*>(badBytes.data()), int64_t(badBytes.size()),
                                      false, snippet, nullptr));
        // A refused snippet leaves no code behind, so there is nothing to free.
        EXPECT_EQ(snippet.code, nullptr);
    }
    // Four bytes of code, then 0xFFFFFFFF where SnippetBytes writes its zero word, and the bytes
    // end there.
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
        // Index 0 is "b", the one script declared. The line table has to be added after
        // DefineScript, to the code entry the script ended up with.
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

// Sets the step state by hand and runs the caller from its start. The first probe that says "held"
// shows where the step stopped: type 0 goes into b, 1 passes over it, 2 waits for a return to a
// caller.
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
        // The same pointer that AddLines stored as the code's m_pDebugText.
        g_SingleStepCurrentScript = kCallerText;
        g_SingleStepRetCount = 1;
        g_DebugStepType = c.type;
        Run_Paused = false;
        Run_Exit = true;
        RValue result = Run(code);
        EXPECT_EQ(REAL_RValue(&result), 0.0) << c.type << ": the caller ran to its end";
        EXPECT_EQ(TakeMirror(), c.seen) << c.type;
        EXPECT_EQ(g_DebugStepType, c.type == 2 ? 2 : -1) << "a completed step is no longer pending";
        // The step out is still pending after its case and would otherwise carry over into
        // whatever runs next.
        g_DebugStepType = -1;
    }
}

// A condition is itself a run of code, started in the middle of the caller. It must neither
// complete nor cancel the step that was waiting.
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
    // The breakpoint at 16, the first probe's call, causes the hold since its condition gives 1;
    // the later lines say "held" because the game is not resumed.
    EXPECT_EQ(TakeMirror(), "probe 1 held\nprobe 10 held\nprobe 2 held\nprobe 3 held\n");
    EXPECT_EQ(g_DebugStepType, 2);
    g_DebugStepType = -1;
}

// No code is running here, so the recorded position takes its empty values: line -1, no script and
// depth 0. Starting the step also lets the held game go on.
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


// "dbg_ask": runs what the test placed at number argument0, from inside the run.
std::function<void()> s_asks[3];
void F_DbgAsk(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int n = argc > 0 ? int(REAL_RValue(&args[0])) : -1;
    // Numbers out of range and empty slots do nothing; calling an empty std::function would throw.
    if (n >= 0 && n < 3 && s_asks[n]) s_asks[n]();
    result = Real(0);
}

// Requests that arrive while code runs: the caller's line 1 asks (0), then
// calls "c", whose line 1 asks (1); line 2 of each probes.
class WhileRunningTest : public BreakpointTest {
protected:
    void SetUp() override
    {
        BreakpointTest::SetUp();
        static bool registered = false;
        if (!registered) Function_Add("dbg_ask", F_DbgAsk, 1, false);
        registered = true;
        for (auto& ask : s_asks) ask = nullptr;
        DeclareScripts({"c"});
        const std::string c = "line1:\n" + Probe(10) + Ask(1) + "line2:\n" + Probe(11) + " push.d 0\n ret.d";
        test_support::VMAssembled assembled = Assemble(c);
        m_calleeLine2 = assembled.labels.at("line2");
        DefineScript("c", c);
        m_callee = Script_Main_items[0]->m_pCode;
        AddLines(m_callee, assembled, kCalleeText, {{"line1", 0}, {"line2", 17}});
        const std::string caller = "line1:\n" + Probe(1) + Ask(0) + " call.i c 0\n popz.v\nline2:\n" + Probe(2) +
                                   "line3:\n" + Probe(3) + " push.d 0\n ret.d";
        test_support::VMAssembled program = Assemble(caller);
        m_callerLine2 = program.labels.at("line2");
        m_callerLine3 = program.labels.at("line3");
        m_caller = LinedCode(caller, kCallerText, {{"line1", 0}, {"line2", 18}, {"line3", 28}});
        TakeMirror();
    }
    void TearDown() override
    {
        // The asks may capture locals of the test by reference, so they must not outlive it.
        for (auto& ask : s_asks) ask = nullptr;
        // The base fixture does not reset the pause flag, and one left set would hold the next
        // test's run.
        g_DoSingleStep = false;
        BreakpointTest::TearDown();
    }
    static std::string Ask(int n) { return " push.d " + std::to_string(n) + "\n conv.d.v\n call.i dbg_ask 1\n popz.v\n"; }
    static constexpr const char* kCallerText = "probe(1);ask(0);c\nprobe(2);\nprobe(3);\n";
    static constexpr const char* kCalleeText = "probe(10);ask(1)\nprobe(11);\n";

    CCode* m_caller = nullptr;
    CCode* m_callee = nullptr;
    int m_callerLine2 = 0;
    int m_callerLine3 = 0;
    int m_calleeLine2 = 0;
};

TEST_F(WhileRunningTest, AStepOrPauseAskedForFromInsideTheRunHoldsOnTheLineItNames)
{
    // Chosen outside the step types 0 to 2, so that one field can name either request.
    constexpr int kPause = -1;
    struct Case {
        int at;    // 0 the caller, 1 the called script
        int type;  // a step type, or kPause
        const char* seen;
    };
    const Case cases[] = {
        {0, 0, "probe 1\nprobe 10 held\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},  // into the call
        {0, 1, "probe 1\nprobe 10\nprobe 11\nprobe 2 held\nprobe 3 held\n"},            // over it
        {0, 2, "probe 1\nprobe 10\nprobe 11\nprobe 2\nprobe 3\n"},                      // nothing to leave
        {0, kPause, "probe 1\nprobe 10 held\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},
        {1, 0, "probe 1\nprobe 10\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},
        {1, 1, "probe 1\nprobe 10\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},
        {1, 2, "probe 1\nprobe 10\nprobe 11\nprobe 2 held\nprobe 3 held\n"},  // out across the return
        {1, kPause, "probe 1\nprobe 10\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("asked in " + std::string(c.at == 0 ? "the caller" : "the called script") + ", type " +
                     std::to_string(c.type));
        // The type is copied into the lambda, so the ask does not depend on the case it was made
        // from.
        s_asks[c.at] = [type = c.type] {
            if (type == kPause)
                g_DoSingleStep = true;
            else
                Debug_DoSingleStep(type);
        };
        Run_Paused = false;
        Run_Exit = true;
        RValue result = Run(m_caller);
        EXPECT_EQ(REAL_RValue(&result), 0.0) << "the caller ran to its end";
        EXPECT_EQ(TakeMirror(), c.seen);
        EXPECT_FALSE(g_DoSingleStep);
        // Only the step out of the caller has nowhere to stop; the other steps are completed by
        // their hold, and a pause leaves no step pending.
        EXPECT_EQ(g_DebugStepType, c.at == 0 && c.type == 2 ? 2 : -1) << "a completed step is no longer pending";
        g_DebugStepType = -1;
        s_asks[c.at] = nullptr;
    }
}

// Changes the break words from inside the run, in code that has partly run already. The run must
// notice a change in its own code, in a script it calls later and in the caller it returns to.
TEST_F(WhileRunningTest, ABreakpointPlantedOrTakenOutWhileTheCodeRunsHoldsOrIsPassed)
{
    uint32_t* const callerLine2 = At(m_caller, m_callerLine2);
    uint32_t* const callerLine3 = At(m_caller, m_callerLine3);
    uint32_t* const calleeLine2 = At(m_callee, m_calleeLine2);
    struct Case {
        const char* what;
        uint32_t* before;  // planted before the run, or null
        int at;            // who asks
        uint32_t* address;
        bool plant;        // else take out
        const char* seen;
    };
    const Case cases[] = {
        {"planted ahead in the running code", nullptr, 0, callerLine3, true,
         "probe 1\nprobe 10\nprobe 11\nprobe 2\nprobe 3 held\n"},
        {"planted ahead in the running script by itself", nullptr, 1, calleeLine2, true,
         "probe 1\nprobe 10\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},
        {"planted in a script the run calls next", nullptr, 0, calleeLine2, true,
         "probe 1\nprobe 10\nprobe 11 held\nprobe 2 held\nprobe 3 held\n"},
        {"planted in the caller by the called script", nullptr, 1, callerLine2, true,
         "probe 1\nprobe 10\nprobe 11\nprobe 2 held\nprobe 3 held\n"},
        {"taken out of the running code ahead", callerLine3, 0, callerLine3, false,
         "probe 1\nprobe 10\nprobe 11\nprobe 2\nprobe 3\n"},
        {"taken out of the called script by itself", calleeLine2, 1, calleeLine2, false,
         "probe 1\nprobe 10\nprobe 11\nprobe 2\nprobe 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before planting, while the three addresses hold their real instructions, for the
        // comparison at the end of the case.
        const uint32_t words[] = {*callerLine2, *callerLine3, *calleeLine2};
        if (c.before != nullptr) VM::SetBreakpoint(c.before, 0, nullptr);
        VM::WriteBreakpointsToMemory();
        s_asks[c.at] = [&c] {
            if (c.plant) {
                VM::SetBreakpoint(c.address, 0, nullptr);
                // SetBreakpoint only enters the address in the table; this puts the break word
                // into the code. In the other branch ClearBreakpoint does both, restoring the word
                // at once.
                VM::WriteBreakpointsToMemory();
            } else {
                VM::ClearBreakpoint(c.address);
            }
        };
        Run_Paused = false;
        Run_Exit = true;
        RValue result = Run(m_caller);
        EXPECT_EQ(REAL_RValue(&result), 0.0) << "the caller ran to its end";
        EXPECT_EQ(TakeMirror(), c.seen);
        s_asks[c.at] = nullptr;
        VM::ClearBreakpointsFromMemory();
        VM::ResetBreakpoints();
        EXPECT_EQ(*callerLine2, words[0]);
        EXPECT_EQ(*callerLine3, words[1]);
        EXPECT_EQ(*calleeLine2, words[2]);
    }
}

// The run stays on the test's thread while a second thread sets the pause flag and watches for the
// hold. The result then shows that no pass was lost or repeated: 200000000 passes adding 0.5 give
// 100000000.
TEST_F(WhileRunningTest, APauseFromAnotherThreadHoldsALoopThatCallsNothing)
{
    // The loops' passes run no handler; the pause arrives while they run. The
    // second loop's body is one update of another local, whose passes run
    // with the counter in a register, in rounds between looks at the pause.
    const std::string count = " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n";
    const struct {
        const char* what;
        int passes;
        std::string body;
        const char* result;
        double expected;
    } loops[] = {
        {"a loop of its counter alone", 2000000, "", "local.i", 2000000.0},
        {"a loop adding to another local", 200000000,
         " push.v local.x\n push.v local.one\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.x\n", "local.x",
         100000000.0},
    };
    for (const auto& l : loops) {
        SCOPED_TRACE(l.what);
        const std::string loop = "line1:\n" + Ask(0) + " push.d 0\n conv.d.v\n pop.v.v local.x\n push.d 1\n conv.d.v\n pop.v.v local.one\n push.e 0\n conv.i.v\n"
                                 " pop.v.v local.i\ntop:\n push.v local.i\n push.i " + std::to_string(l.passes) +
                                 "\n cmp.i.v LT\n bf done\n" + l.body + count + "done:\n" + Ask(1) + "line2:\n" +
                                 Probe(2) + " push.v " + l.result + "\n ret.v";
        CCode* code = LinedCode(loop, "ask(0);loop;ask(1)\nprobe(2);\n", {{"line1", 0}, {"top", 7}, {"done", 12}, {"line2", 19}});
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        // ask(0) runs just before the loop and ask(1) just after it, so the two flags enclose the
        // passes.
        s_asks[0] = [&] { started = true; };
        s_asks[1] = [&] { finished = true; };
        std::atomic<int> heldMidway{-1};  // -1 unknown, 0 after the loop, 1 while it ran
        std::thread debugger([&] {
            // One deadline covers both waits, so a run that never starts or never holds ends in a
            // failed check and not in a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (!started) return;
            g_DoSingleStep = true;
            // Another thread writes this plain variable, so an atomic load is needed to see the
            // change. The hold returns at once but leaves the variable set, so polling does not
            // have to catch a short moment.
            while (!__atomic_load_n(&Run_Paused, __ATOMIC_ACQUIRE) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // finished is read after the hold is seen. The loop must have enough passes left for
            // this thread to look before ask(1) runs.
            if (__atomic_load_n(&Run_Paused, __ATOMIC_ACQUIRE)) heldMidway = finished ? 0 : 1;
        });
        Run_Paused = false;
        Run_Exit = true;
        RValue result = Run(code);
        // The join comes before the checks, so heldMidway is final, and before the atomics the
        // thread refers to go out of scope.
        debugger.join();
        EXPECT_TRUE(started) << "the run never asked";
        EXPECT_EQ(heldMidway, 1) << "the pause held the game while the loop ran (-1: no hold within 30 s)";
        EXPECT_EQ(REAL_RValue(&result), l.expected) << "the loop went on after the hold";
        EXPECT_EQ(TakeMirror(), "probe 2 held\n");
        EXPECT_FALSE(g_DoSingleStep);
        // Both asks refer to atomics that end with this pass of the loop.
        s_asks[0] = s_asks[1] = nullptr;
    }
}

}  // namespace
}  // namespace debugger_test
