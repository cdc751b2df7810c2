/*
 * Checks debug_event from two sides: the global switches its text commands set, and the struct of
 * counts or memory figures it hands back. Report calls F_DebugEvent directly and folds the
 * returned struct into one string, the member count first and then each asked member, so a test
 * compares a single text. The commands write process-wide switches, so the fixture saves five of
 * them before a test and puts them back afterwards. The test of a missing command goes through the
 * fixture's Call instead, because it needs the error messages.
 */
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Misc.h"
#include "builtins_fixture.h"
#include "support/console_copy.h"
#include "support/value_makers.h"

using namespace builtins_test;

namespace {

class DebugEvent : public BuiltinTest {
protected:
    void Register() override { InitMiscFunctions(); }

    void SetUp() override
    {
        BuiltinTest::SetUp();
        // TearDown reads these back by index, so the order here and there must stay the same; a
        // further switch needs a line in both.
        m_saved = {g_fVMDebug, g_fJSIgnoreBadRefs, g_TargetMultithreadedGC, g_OutputDebugOutput, g_ForceBreakOnError};
    }
    void TearDown() override
    {
        g_fVMDebug = m_saved[0];
        g_fJSIgnoreBadRefs = m_saved[1];
        g_TargetMultithreadedGC = m_saved[2];
        g_OutputDebugOutput = m_saved[3];
        g_ForceBreakOnError = m_saved[4];
        BuiltinTest::TearDown();
    }

    // The report struct of one call: its member names with their integer values.
    std::string Report(std::vector<RValue> args, const std::vector<const char*>& members)
    {
        int id = -1;
        // The lookup shows only that the name is registered. The routine is called directly below
        // because the test needs the struct itself, not a printed result.
        EXPECT_TRUE(Code_Function_Find("debug_event", &id));
        RValue result;
        SetUndefined(&result);
        {
            // The capture covers just this one call, and a message raised by a command fails the
            // test.
            ZTErrorCapture capture;
            F_DebugEvent(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
            EXPECT_TRUE(capture.messages().empty());
        }
        // Report frees the arguments itself, so callers pass freshly made values and do not free
        // them.
        for (RValue& a : args) FREE_RValue(&a);
        if (result.kind != VALUE_OBJECT) return "no struct";
        // A struct without members may have no variable map at all, which counts as 0.
        std::string shown = std::to_string(result.pObj->m_pVarMap != nullptr ? result.pObj->m_pVarMap->m_numUsed : 0);
        for (const char* member : members) {
            const RValue* value = result.pObj->HasValue(member) ? result.pObj->FindValue(member) : nullptr;
            shown += std::string(" ") + member + "=";
            // Only 64-bit integers are printed as numbers. Another kind shows as "kind", so an
            // expected number also pins the member's type.
            shown += value == nullptr ? "none" : value->kind == VALUE_INT64 ? std::to_string(value->v64) : "kind";
        }
        return shown;
    }

    static RValue Text(const char* text)
    {
        RValue value;
        SetUndefined(&value);
        ZTCreateString(&value, text);
        return value;
    }

    std::vector<bool> m_saved;
};

// A command acts when it begins with the keyword's first N characters; the
// switches each keyword sets, and a text that matches nothing changes nothing.
TEST_F(DebugEvent, CommandsMatchByTheirFirstCharacters)
{
    struct Case {
        const char* command;
        bool* flag;
        bool expected;
    };
    // The rows run in order on shared switches. "vmtraceoff" expects true because its case does
    // not match and the row before it left tracing on; "BreakOnErrorOff" begins with
    // "BreakOnError", so it turns the switch on.
    const Case cases[] = {
        {"VMTraceOn", &g_fVMDebug, true},       {"VMTraceOff", &g_fVMDebug, false},
        {"VMTraceOnNow", &g_fVMDebug, true},    {"vmtraceoff", &g_fVMDebug, true},
        {"VMBadRefsIgnore", &g_fJSIgnoreBadRefs, true}, {"VMBadRefsCrash", &g_fJSIgnoreBadRefs, false},
        {"MultithreadGCOn", &g_TargetMultithreadedGC, true}, {"MultithreadGCOff", &g_TargetMultithreadedGC, false},
        {"MultithreadGCOffline", &g_TargetMultithreadedGC, false},
        {"OutputDebugOn", &g_OutputDebugOutput, true},   {"OutputDebugOff", &g_OutputDebugOutput, false},
        {"BreakOnError", &g_ForceBreakOnError, true},    {"BreakOnErrorOff", &g_ForceBreakOnError, true},
    };
    for (const Case& c : cases) {
        // A switch command still returns a struct, one with no members.
        EXPECT_EQ(Report({Text(c.command)}, {}), "0") << c.command;
        EXPECT_EQ(*c.flag, c.expected) << c.command;
    }
}

TEST_F(DebugEvent, ReportsFillTheReturnedStruct)
{
    EXPECT_EQ(Report({Text("GetUsedMem")}, {"usedMem"}), "1 usedMem=-1");
    // The lower-case text matches no command, so the struct stays empty and the asked member is
    // absent.
    EXPECT_EQ(Report({Text("resourcecounts")}, {"listCount"}), "0 listCount=none");
    EXPECT_EQ(Report({Text("gg_callback")}, {}), "0");
    // Six characters decide: any text from "DumpMe" on dumps memory.
    ConsoleCopy console;
    // With no members asked for, both texts hold just the member count, so memory figures that
    // differ between the two calls do not matter.
    EXPECT_EQ(Report({Text("DumpMe")}, {}), Report({Text("DumpMemory")}, {}));
    EXPECT_EQ(Report({Text("DumpM")}, {}), "0");
    const std::string dump = Report({Text("DumpMeXYZ")}, {"totalUsed", "peakUsage"});
    EXPECT_NE(dump.find("totalUsed="), std::string::npos);
    // Report writes an asked name even when the member is absent, so it is the missing "=none"
    // that proves the member is there.
    EXPECT_EQ(dump.find("totalUsed=none"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("peakUsage=none"), std::string::npos) << dump;
    EXPECT_NE(console.Text().find("Total memory used = "), std::string::npos);
}

TEST_F(DebugEvent, ResourceCountsComeFromEachOwner)
{
    const int list = dsListCreate();
    ASSERT_GE(list, 0);
    const int map = CreateDsMap(0);
    const std::string report = Report({Text("ResourceCountsPlease"), Real(1)},
                                      {"listCount", "listMaxIndex", "mapCount", "queueCount", "queueMaxIndex",
                                       "mpGridCount", "bufferCount", "surfaceCount", "audioEmitterMaxIndex",
                                       "partEmitterCount", "timeSourceCount", "pathCount", "timelineCount",
                                       "instanceCount"});
    // The leading 41 is the number of members in the whole struct, of which 14 are spelled out
    // here. An owner with nothing created reports a highest index of -1, and instanceCount is
    // expected to be absent.
    EXPECT_EQ(report,
              "41 listCount=1 listMaxIndex=" + std::to_string(list) + " mapCount=1 queueCount=0 queueMaxIndex=-1 "
              "mpGridCount=0 bufferCount=0 surfaceCount=0 audioEmitterMaxIndex=-1 partEmitterCount=0 "
              "timeSourceCount=0 pathCount=0 timelineCount=0 instanceCount=none");
    DestroyDsMap(map);
    // The next test looks for "DS Lists: 0", so the list must not outlive this one.
    FreeAllDataStructures();
}

// The quiet switch is read only when exactly two arguments are given.
TEST_F(DebugEvent, QuietSwitchHoldsBackTheConsoleLines)
{
    struct Case {
        std::vector<RValue> args;
        bool printed;
    };
    std::vector<Case> cases;
    cases.push_back({{Text("ResourceCounts"), Real(1)}, false});
    cases.push_back({{Text("ResourceCounts"), Real(0)}, true});
    cases.push_back({{Text("ResourceCounts")}, true});
    cases.push_back({{Text("ResourceCounts"), Real(1), Real(1)}, true});
    for (Case& c : cases) {
        ConsoleCopy console;
        // Taken before the move below, which hands the arguments over to Report.
        const size_t count = c.args.size();
        Report(std::move(c.args), {});
        const std::string text = console.Text();
        EXPECT_EQ(text.find("Resource Counts\n") != std::string::npos, c.printed) << count << " arguments";
        EXPECT_EQ(text.find("DS Lists: 0\n") != std::string::npos, c.printed) << count << " arguments";
        EXPECT_EQ(text.find("Timelines: 0\n") != std::string::npos, c.printed) << count << " arguments";
    }
}

// Without a command nothing happens but the report of the missing argument.
TEST_F(DebugEvent, MissingCommandIsReported)
{
    // No struct is made without a command, so the result keeps its undefined value.
    const Outcome outcome = Call("debug_event");
    EXPECT_EQ(outcome.result, "undefined undefined");
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"debug_event() - requires a command argument"});
}

}  // namespace
