// Time sources on a clock the test drives: each frame hands a fixed number of
// microseconds to the roots (as the frame loop does) and runs the step's
// time-source stage.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Support.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Step.h"
#include "Files/Time/Time_Source.h"
#include "support/collector.h"
#include "support/console_copy.h"
#include "support/value_makers.h"

namespace {

// One sixtieth of a second rounded up to a whole microsecond, so 60 frames come to 1000020 us. The
// excess builds up, and tests with periods in seconds have to count it: 30 frames are 500010 us,
// not 500000.
constexpr int64_t kSixtieth = 16667;  // one frame at 60 per second, in microseconds

struct Call {
    std::vector<double> arguments;
};
// One entry for each run of the callback, in the order the runs began. SetUp empties it, and some
// tests clear it between phases to count from zero again.
std::vector<Call> g_calls;
// Runs inside the callback once the call is counted; the arguments are read
// after it, so that what it changes cannot reach the running call's.
std::function<void()> g_inside;

// The entry is added before g_inside runs, so a hook that reads g_calls.size() sees 1 during the
// first call. The entry is then reached by index, not by reference, because a callback run from
// within the hook would grow the vector and could move its elements.
ZTRValue& hvl_record(CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    g_calls.emplace_back();
    const size_t at = g_calls.size() - 1;
    if (g_inside) g_inside();
    for (int i = 0; i < argc; ++i) g_calls[at].arguments.push_back(REAL_RValue(args[i]));
    return result;
}

// Each test starts with a fresh callback value, an empty call list and no hook. Sources are made
// through Create or Started, and time passes only through Frame, so a test knows exactly how many
// microseconds or frames each source has seen.
class TimeSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        g_calls.clear();
        g_inside = nullptr;
        m_callback = new ZTRValue(hvl_record, nullptr);
    }

    void TearDown() override
    {
        // The hooks capture locals of the test body by reference, and those are gone by now. The
        // hook is therefore dropped before the clean-up below. The time sources are then finalized
        // while the callback they were configured with still exists, and leftover objects are
        // freed last.
        g_inside = nullptr;
        FINALIZE_Time_Source();
        delete m_callback;
        test_support::FreeLeftoverObjectsAndValues();
    }

    // One frame of us microseconds of real and game time.
    static void Frame(int64_t us = kSixtieth)
    {
        // Both roots get their time before the stage runs, so the sources below them are checked
        // against this frame's time and not the last one's.
        g_GlobalTimeSource.Tick(us);
        g_SDTimeSourceParent.Tick(us);
        g_HVL_DeltaTime = us;
        HandleTimeSources();
    }
    static void Frames(int n, int64_t us = kSixtieth)
    {
        for (int i = 0; i < n; ++i) Frame(us);
    }

    // The source is left in its initial state and does not count until TimeSource_Start. The
    // default of 1 repetition expires once, while -1 repeats without end.
    int Create(int parent, double period, int units, int64_t repetitions = 1, const RValue* arguments = nullptr)
    {
        return TimeSource_Create(parent, period, units, *m_callback, arguments, repetitions,
                                 eTimeSourceExpiryType_After);
    }
    int Started(int parent, double period, int units, int64_t repetitions = 1)
    {
        const int id = Create(parent, period, units, repetitions);
        TimeSource_Start(id);
        return id;
    }

    ZTRValue* m_callback = nullptr;
};

// The loop runs the same steps under each root. 29 frames are 483343 us, short of the 500000 us
// period, and the 30th brings 500010 us.
TEST_F(TimeSources, HalfASecondExpiresOnTheThirtiethSixtiethKeepingTheExcess)
{
    for (int parent : {int(eTimeSource_Global), int(eTimeSource_Game)}) {
        g_calls.clear();
        const int id = Started(parent, 0.5, eTimeSourceUnits_Seconds, -1);
        Frames(29);
        EXPECT_TRUE(g_calls.empty()) << parent;
        Frame();
        EXPECT_EQ(g_calls.size(), 1u) << parent;
        // 30 x 16667 us is 10 us past the period, and that is kept.
        EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(id), (500000 - 10) / 1e6) << parent;
        EXPECT_EQ(TimeSource_GetRepsRemaining(id), -1);
        // A long frame expires once: the whole periods past it are dropped.
        Frame(1600000);
        // The 10 us kept from before and the 1600000 us frame make 1600010 us. That holds three
        // whole periods, yet one call is made, and the rest, 100010 us, counts towards the next
        // period, leaving 399990 us.
        EXPECT_EQ(g_calls.size(), 2u);
        EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(id), (500000 - 100010) / 1e6);
        // Without this the first root's source would go on expiring during the second pass and add
        // to its call counts.
        TimeSource_Destroy(id);
    }
}

// With a period of one frame and 3 repetitions, the first three of the five frames expire and the
// last two find the source stopped.
TEST_F(TimeSources, RepetitionsRunOutIntoTheStoppedStateAndStartAgain)
{
    const int id = Started(eTimeSource_Global, 1, eTimeSourceUnits_Frames, 3);
    Frames(5);
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(TimeSource_GetState(id), eTimeSourceState_Stopped);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 0);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 3);
    EXPECT_EQ(TimeSource_GetTimeRemaining(id), 0.0);

    // Starting a stopped source refills the remaining repetitions to 3 but leaves the completed
    // count alone, so that count goes on from 3 to 6. Only the reset further down takes it back to
    // 0.
    TimeSource_Start(id);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 3);
    Frames(5);
    EXPECT_EQ(g_calls.size(), 6u);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 6);

    // A reset goes back to the initial state, which does not count.
    TimeSource_Reset(id);
    EXPECT_EQ(TimeSource_GetState(id), eTimeSourceState_Initial);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 0);
    Frames(3);
    EXPECT_EQ(g_calls.size(), 6u);
}

// Frame periods lose their fraction and are at least 1. Periods in seconds are at least one
// microsecond, which the getter gives as 0.000001. NaN ends at the minimum too, and 1e300 seconds
// ends at the largest int64 count of microseconds without a warning.
TEST_F(TimeSources, PeriodsAreClippedWithTheirWarnings)
{
    struct Case {
        double period;
        int units;
        double stored;  // as the getter gives it
        // A part of the expected warning, looked for anywhere in the console text. Null means the
        // text must not contain the word Warning at all.
        const char* warning;
    };
    const Case kCases[] = {
        {2.7, eTimeSourceUnits_Frames, 2, "Non-integral period for a frame-based time source"},
        {0, eTimeSourceUnits_Frames, 1, "Frame-based time source period was too low and will be clipped (min: 1)"},
        {NAN, eTimeSourceUnits_Frames, 1, "Frame-based time source period was too low"},
        {3, eTimeSourceUnits_Frames, 3, nullptr},
        {0, eTimeSourceUnits_Seconds, 0.000001, "Second-based time source period was too low and will be clipped"},
        {-5, eTimeSourceUnits_Seconds, 0.000001, "Second-based time source period was too low"},
        {1e300, eTimeSourceUnits_Seconds, 9.223372036854775e18 / 1e6, nullptr},
        {0.25, eTimeSourceUnits_Seconds, 0.25, nullptr},
    };
    for (const Case& c : kCases) {
        ConsoleCopy console;
        const int id = Started(eTimeSource_Global, c.period, c.units, -1);
        EXPECT_DOUBLE_EQ(TimeSource_GetPeriod(id), c.stored) << c.period;
        const std::string text = console.Text();
        if (c.warning != nullptr) {
            EXPECT_NE(text.find(c.warning), std::string::npos) << c.period << text;
        }
        else EXPECT_EQ(text.find("Warning"), std::string::npos) << c.period << text;
        // Each source has been started, so one left over here would expire in the frames run below
        // and spoil their counts.
        TimeSource_Destroy(id);
    }
    // A period of 2.7 frames counts 2; one of 0 counts 1.
    const int three = Started(eTimeSource_Global, 2.7, eTimeSourceUnits_Frames, -1);
    // Six frames at the stored period of 2 give 3 calls. Rounding 2.7 up to 3 would give 2.
    Frames(6);
    EXPECT_EQ(g_calls.size(), 3u);
    TimeSource_Destroy(three);
    g_calls.clear();
    Started(eTimeSource_Global, 0, eTimeSourceUnits_Frames, -1);
    Frames(4);
    EXPECT_EQ(g_calls.size(), 4u);
}

// Each row but the last, which is valid throughout, breaks one setting. Repetitions may be -1 or
// positive, so 0 and -2 are reported, and expiry types 0 and 1 pass while 2 does not.
TEST_F(TimeSources, ValidationReportsEachFaultAndStillAppliesWhenErrorsAreSuppressed)
{
    RValue number = Real(5);
    RValue undefinedCallback = MakeValue(VALUE_UNDEFINED);
    struct Case {
        int units;
        const RValue* callback;
        const RValue* arguments;
        int64_t repetitions;
        int expiry;
        std::vector<std::string> errors;
    };
    // A bad unit type is reported twice for one call, so its rows list the message twice. The
    // comparison takes the whole list, so a missing or additional message fails.
    const Case kCases[] = {
        {2, m_callback, nullptr, 1, 1, {"Illegal time source unit type: 2", "Illegal time source unit type: 2"}},
        {-1, m_callback, nullptr, 1, 1, {"Illegal time source unit type: -1", "Illegal time source unit type: -1"}},
        {0, &undefinedCallback, nullptr, 1, 1, {"Time source callback must be a method or function"}},
        {0, m_callback, &number, 1, 1, {"Time source callback arguments must be an array"}},
        {0, m_callback, nullptr, 0, 1, {"Illegal time source repetition value: 0"}},
        {0, m_callback, nullptr, -2, 1, {"Illegal time source repetition value: -2"}},
        {0, m_callback, nullptr, 1, 2, {"Illegal time source expiry type: 2"}},
        {0, m_callback, nullptr, -1, 0, {}},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        ConsoleCopy console;
        const int id = TimeSource_Create(eTimeSource_Global, 1, c.units, *c.callback, c.arguments, c.repetitions,
                                         c.expiry);
        EXPECT_EQ(capture.messages(), c.errors) << c.units << " " << c.repetitions << " " << c.expiry;
        EXPECT_TRUE(TimeSource_Exists(id)) << "suppressed errors leave the values applied";
        // This check covers the row with units 2. The console line is separate from the captured
        // errors: with an unknown unit there is no minimum to hold the period against.
        if (c.units > 1) {
            EXPECT_NE(console.Text().find("Error: Time source units were invalid and so the period could not be "
                                          "validated.\n"),
                      std::string::npos);
        }
        // Reconfiguring with the same values reports the same.
        capture.clear();
        TimeSource_Reconfigure(id, 1, c.units, *c.callback, c.arguments, c.repetitions, c.expiry);
        EXPECT_EQ(capture.messages(), c.errors);
        TimeSource_Destroy(id);
    }
    // Every row destroyed its source, and the built-in roots are not part of this count.
    EXPECT_EQ(CountTimeSources(), 0);
}

// Two copies are at stake: the one taken from the caller when the source is configured, and the
// values a running call reads while its source gets new ones.
TEST_F(TimeSources, ArgumentsAreCopiedAtConfigurationAndHandedToTheCallback)
{
    RValue arguments = MakeValue(VALUE_UNDEFINED);
    CreateArray(&arguments, 2, 4.0, 9.0);
    const int id = Create(eTimeSource_Global, 1, eTimeSourceUnits_Frames, -1, &arguments);
    // The caller's array changing afterwards is not seen.
    arguments.pRefArray->m_Array[0].val = 100;
    TimeSource_Start(id);
    // Reconfiguring inside the call replaces the arguments the call still reads.
    RValue others = MakeValue(VALUE_UNDEFINED);
    CreateArray(&others, 1, 7.0);
    // The hook runs before hvl_record reads its arguments. The first call must therefore still
    // read 4 and 9 although the source already holds 7, and the second frame's call reads 7.
    g_inside = [&] {
        // The running call is already counted, so this lets the first call through and makes later
        // ones leave the source as it is.
        if (g_calls.size() > 1) return;
        TimeSource_Reconfigure(id, 1, eTimeSourceUnits_Frames, *m_callback, &others, -1, 1);
        TimeSource_Start(id);
    };
    Frame();
    Frame();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].arguments, (std::vector<double>{4, 9}));
    EXPECT_EQ(g_calls[1].arguments, (std::vector<double>{7}));
    // A count of 1 shows that the source did not keep a share in the caller's array, which fits
    // with the change to 100 above going unseen by the call.
    EXPECT_EQ(Array_GetRef(arguments.pRefArray), 1) << "the caller's count is as it was";
    FREE_RValue(&arguments);
    FREE_RValue(&others);
}

// The case is that of the previous test with a full collection added inside the callback. By then
// the source holds the new arguments, so the old array is needed by the running call alone, and
// the collector must still not take it.
TEST_F(TimeSources, ACollectionInsideACallbackThatReconfiguresKeepsWhatTheCallReads)
{
    // The engine's root of global objects, as the loader makes it.
    g_NewObjGCgen = GC_NUM_GENERATIONS - 1;
    // The container is created while new objects go into the oldest generation, the one it becomes
    // a root of just below. New objects go back to generation 0 before anything else is made.
    g_pGCObjectContainer = new GCObjectContainer();
    g_NewObjGCgen = 0;
    g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(g_pGCObjectContainer);
    RValue arguments = MakeValue(VALUE_UNDEFINED);
    CreateArray(&arguments, 2, 4.0, 9.0);
    const int id = Create(eTimeSource_Global, 1, eTimeSourceUnits_Frames, -1, &arguments);
    // The test gives up its own hold on the array here, so that it cannot be what keeps the values
    // alive during the collection. The hook does the same with the new array before it collects.
    FREE_RValue(&arguments);
    TimeSource_Start(id);
    g_inside = [&] {
        if (g_calls.size() > 1) return;
        RValue others = MakeValue(VALUE_UNDEFINED);
        CreateArray(&others, 1, 7.0);
        TimeSource_Reconfigure(id, 1, eTimeSourceUnits_Frames, *m_callback, &others, -1, 1);
        TimeSource_Start(id);
        FREE_RValue(&others);
        const bool saved = g_fDoGC;
        // Collection is switched on just for this call, and the earlier setting is put back so the
        // frame goes on as it began. Naming the oldest generation makes the collection reach as
        // far as it can.
        g_fDoGC = true;
        DoGenerationalGC(GC_NUM_GENERATIONS - 1);
        g_fDoGC = saved;
    };
    Frame();
    Frame();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].arguments, (std::vector<double>{4, 9})) << "read after the collection";
    EXPECT_EQ(g_calls[1].arguments, (std::vector<double>{7}));
}

// Four looping sources are due in the same frame, and three calls are made, because the leaf's
// parent marks it before its turn. A marked source no longer exists to a lookup by id, though its
// removal waits until the check is over.
TEST_F(TimeSources, ASourceDestroyedInItsOwnCallbackGoesAfterTheCheck)
{
    const int self = Started(eTimeSource_Global, 1, eTimeSourceUnits_Frames, -1);
    const int tree = Started(eTimeSource_Game, 1, eTimeSourceUnits_Frames, -1);
    const int leaf = Started(tree, 1, eTimeSourceUnits_Frames, -1);
    const int later = CallLater(1, eTimeSourceUnits_Frames, *m_callback, true);
    std::vector<bool> seenInside;
    g_inside = [&] {
        // The hook cannot tell which source called it and goes by the call count. It depends on
        // the sources expiring in the order self, later, tree, so a change to that order breaks
        // this test.
        switch (g_calls.size()) {
        case 1:
            TimeSource_Destroy(self);
            seenInside.push_back(TimeSource_Exists(self));
            break;
        case 2:
            CallCancel(later);
            break;
        case 3:
            // The tree's callback runs: the whole tree is only marked.
            TimeSource_DestroyTree(tree);
            seenInside.push_back(TimeSource_Exists(tree));
            seenInside.push_back(TimeSource_Exists(leaf));
            break;
        default:
            break;
        }
    };
    Frame();
    EXPECT_EQ(seenInside, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(g_calls.size(), 3u) << "the marked leaf never expires";
    EXPECT_EQ(CountTimeSources(), 0);
    Frame();
    EXPECT_EQ(g_calls.size(), 3u);
}

// The single one expires on frame 2 and is gone. The looping one expires on frames 3, 6 and 9, so
// nine frames give 1 + 3 = 4 calls, and it stays until it is cancelled.
TEST_F(TimeSources, CallLaterRunsOnceOrLoopsAndDeletesItself)
{
    const int once = CallLater(2, eTimeSourceUnits_Frames, *m_callback, false);
    const int loop = CallLater(3, eTimeSourceUnits_Frames, *m_callback, true);
    EXPECT_FALSE(TimeSource_Exists(once)) << "call-later sources are not found by id";
    Frames(2);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(CountTimeSources(), 1);
    Frames(7);
    EXPECT_EQ(g_calls.size(), 4u);
    CallCancel(loop);
    EXPECT_EQ(CountTimeSources(), 0);
}

TEST_F(TimeSources, PausingTheGameSourcePausesItsTreeAndResumingResumesAll)
{
    const int a = Started(eTimeSource_Game, 1, eTimeSourceUnits_Frames, -1);
    const int b = Started(eTimeSource_Game, 1, eTimeSourceUnits_Frames, -1);
    const int child = Started(a, 1, eTimeSourceUnits_Frames, -1);
    // This one is paused by itself before the root is. Resuming the root makes it active as well,
    // so an earlier separate pause is not remembered.
    TimeSource_Pause(b);
    TimeSource_Pause(eTimeSource_Game);
    for (int id : {int(eTimeSource_Game), a, b, child}) EXPECT_EQ(TimeSource_GetState(id), eTimeSourceState_Paused) << id;
    Frames(3);
    EXPECT_TRUE(g_calls.empty());
    TimeSource_Resume(eTimeSource_Game);
    for (int id : {int(eTimeSource_Game), a, b, child}) EXPECT_EQ(TimeSource_GetState(id), eTimeSourceState_Active) << id;
    Frame();
    // One call each from a, b and the child, all with a period of one frame.
    EXPECT_EQ(g_calls.size(), 3u);

    // An active child of a paused parent counts on.
    TimeSource_Pause(a);
    TimeSource_Start(child);
    g_calls.clear();
    Frame();
    // The calls come from b and the child, while a stays paused.
    EXPECT_EQ(g_calls.size(), 2u);

    // A stop reaches only what has run.
    TimeSource_Stop(a);
    EXPECT_EQ(TimeSource_GetState(a), eTimeSourceState_Stopped);
    const int fresh = Create(eTimeSource_Game, 1, eTimeSourceUnits_Frames);
    TimeSource_Stop(fresh);
    EXPECT_EQ(TimeSource_GetState(fresh), eTimeSourceState_Initial);
}

// Each row makes one call and compares the complete console text, so an additional line fails too.
// An empty message means the call has to be silent. The rows share the three sources made here,
// and none of the rows may change them, which the checks after the loop rely on.
TEST_F(TimeSources, MisuseAndUnknownIdsPrintTheirMessages)
{
    const int source = Create(eTimeSource_Global, 1, eTimeSourceUnits_Frames);
    const int child = Create(source, 1, eTimeSourceUnits_Frames);
    // No frame is run in this test, so this source never comes due and is still there for the
    // final count.
    const int later = CallLater(1, eTimeSourceUnits_Seconds, *m_callback, false);
    const std::string unknown = "Error: Index 99999 does not correspond to an existing time source\n";
    auto indexOf = [](int id) {
        return "Error: Index " + std::to_string(id) + " does not correspond to an existing time source\n";
    };
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // Ids of call-later sources and of ordinary ones are kept apart: TimeSource_Destroy reports
    // the first as unknown and CallCancel the second, each with the same text as for an id that
    // was never given out.
    const Case kCases[] = {
        {[] { TimeSource_Destroy(eTimeSource_Global); }, "Error: Cannot destroy a built-in time source\n"},
        {[] { TimeSource_Destroy(eTimeSource_Game); }, "Error: Cannot destroy a built-in time source\n"},
        {[&] { TimeSource_Destroy(source); },
         "Error: Cannot destroy the time source (index " + std::to_string(source) +
             ") until its children have been destroyed\n"},
        {[&] { TimeSource_Destroy(later); }, indexOf(later)},
        {[&] { CallCancel(source); }, indexOf(source)},
        {[] { CallCancel(eTimeSource_CallLater); }, "Error: Cannot destroy a built-in time source\n"},
        {[] { TimeSource_Start(eTimeSource_Global); },
         "Error: Cannot change the state of a stateless built-in time source\n"},
        {[] { TimeSource_Pause(eTimeSource_Global); },
         "Error: Cannot change the state of a stateless built-in time source\n"},
        {[] { TimeSource_Stop(eTimeSource_Game); }, "Error: Cannot stop a built-in time source\n"},
        {[] { TimeSource_Reset(eTimeSource_Game); }, "Error: Cannot reset a built-in time source\n"},
        {[&] { TimeSource_Reconfigure(eTimeSource_Global, 1, 0, *m_callback, nullptr, 1, 1); },
         "Error: Cannot reset a built-in time source\n"},
        {[&] { EXPECT_EQ(TimeSource_Create(99999, 1, 0, *m_callback, nullptr, 1, 1), -1); }, unknown},
        {[] { EXPECT_EQ(TimeSource_GetPeriod(99999), -1); }, unknown},
        {[] { EXPECT_EQ(TimeSource_GetParent(99999), -1); }, unknown},
        {[] { EXPECT_EQ(TimeSource_GetChildren(99999), nullptr); }, unknown},
        {[] { EXPECT_EQ(TimeSource_GetState(eTimeSource_Global), -1); }, ""},
        {[] { EXPECT_EQ(TimeSource_GetUnits(eTimeSource_Game), -1); }, ""},
        {[] { EXPECT_FALSE(TimeSource_Exists(99999)); }, ""},
    };
    for (const Case& c : kCases) {
        ConsoleCopy console;
        c.call();
        EXPECT_EQ(console.Text(), c.message);
    }
    EXPECT_EQ(TimeSource_GetParent(child), source);
    // The game root has a state that can be asked for, while the global root gives -1 in the table
    // above.
    EXPECT_EQ(TimeSource_GetState(eTimeSource_Game), eTimeSourceState_Active);
    const CTimeSourceList* children = TimeSource_GetChildren(source);
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->m_count, 1);
    EXPECT_EQ(children->m_pItems[0]->GetId(), child);

    // The global root's tree goes; the root stays.
    TimeSource_DestroyTree(eTimeSource_Global);
    EXPECT_FALSE(TimeSource_Exists(source));
    EXPECT_TRUE(TimeSource_Exists(eTimeSource_Global));
    // The one left is the call-later source, which does not belong to the global root's tree.
    EXPECT_EQ(CountTimeSources(), 1);
}

// Both directions are 60 / x, so one table serves both: 60 / 0.5 is 120 and 60 / 120 is 0.5. Zero
// and negative input gives HUGE_VAL rather than a division result.
TEST_F(TimeSources, BeatsAndSecondsConvertBothWays)
{
    const struct {
        double x, out;
    } kCases[] = {{0.5, 120}, {120, 0.5}, {60, 1}, {0, HUGE_VAL}, {-3, HUGE_VAL}};
    for (const auto& c : kCases) {
        EXPECT_DOUBLE_EQ(Time_SecondsToBPM(c.x), c.out) << c.x;
        EXPECT_DOUBLE_EQ(Time_BPMToSeconds(c.x), c.out) << c.x;
    }
}

}  // namespace
