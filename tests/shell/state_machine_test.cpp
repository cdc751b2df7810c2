// The start-up state machine on a fake clock, with the runner's calls
// recorded instead of made, and the choice of the game file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "macos/Mac_Paths.h"
#include "host/host_display_link.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "macos/ZTGLView.h"
#include "shell/view_window.h"
#include "support/temp_folder.h"

namespace {

// The fake runner functions take no arguments, so they talk to the tests through these globals: a
// test sets the clock, whether the game starts and how many frames it lasts, then reads g_calls to
// see what the machine called and in which order.
double g_clock = 0;
std::vector<std::string> g_calls;
bool g_gameStarts = true;
int g_framesToRun = 0;
// This and the next value are not reset by SetUp(). A test reads them after a tick that has
// written them, or sets them itself first.
bool g_pausedDuringFrame = false;
int32_t g_lastVSyncAtBeginToEnd = -1;

double FakeNow() { return g_clock; }
void FakeStartup() { g_calls.push_back("startup"); }
// Run_Running is how the machine learns whether the game started, so g_gameStarts = false plays a
// failed start. The sync count is copied here so that a test can tell what happened before this
// call from what happened later in the same tick.
void FakeBeginToEnd()
{
    g_calls.push_back("beginToEnd");
    g_lastVSyncAtBeginToEnd = g_LastVSync;
    Run_Running = g_gameStarts;
}
// Counts down and stops the game on reaching zero: with g_framesToRun at 1 the very next frame is
// the last. The pause flag is noted while the frame runs because the machine may change it around
// the call.
int FakeProcess()
{
    g_calls.push_back("frame");
    g_pausedDuringFrame = Run_Paused;
    if (--g_framesToRun <= 0) Run_Running = false;
    return 60;
}
void FakeEnd() { g_calls.push_back("end"); }

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock has to be set before a test calls enterState(), since the waits are measured
        // against it. TickAt() counts its seconds from this same 100.
        g_clock = 100.0;
        g_calls.clear();
        g_gameStarts = true;
        // More frames than the tests that tick by hand use up, so the game does not stop by itself
        // unless a test lowers this.
        g_framesToRun = 1000;
        Run_Running = Run_Paused = false;
        g_RunTest = false;
        m_delegate.now = FakeNow;
        m_delegate.runner = SShellRunner{FakeStartup, FakeBeginToEnd, FakeProcess, FakeEnd};
    }
    void TearDown() override
    {
        // These flags are globals of the runner and would otherwise carry over into the next test.
        Run_Running = Run_Paused = false;
        g_RunTest = false;
    }

    // One tick at the given clock.
    int32_t TickAt(double seconds)
    {
        g_clock = 100.0 + seconds;
        m_delegate.timerFunc();
        return m_delegate.engineState;
    }

    Mac_RunnerAppDelegate m_delegate;
};

TEST_F(StateMachineTest, StartUpShowsTheSplashThenRunsFramesUntilTheGameStops)
{
    m_delegate.enterState(kStateStartup);
    struct Step {
        double at;
        int32_t state;
        std::vector<std::string> calls;
    };
    // Waits are 32-bit floats compared in double: 0.2 s passes just after 0.2.
    const Step kSteps[] = {
        {0.0, kStateSplashWait, {"startup"}},
        {0.19, kStateSplashWait, {}},
        {0.21, kStateSplash, {}},
        {0.3, kStateSplash, {}},
        {0.45, kStateSplashHold, {}},
        {3.44, kStateSplashHold, {}},
        {3.46, kStateGameStart, {}},
        {3.47, kStateRunning, {"beginToEnd"}},
        {3.48, kStateRunning, {"frame"}},
        {3.49, kStateRunning, {"frame"}},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(TickAt(step.at), step.state);
        EXPECT_EQ(g_calls, step.calls);
        // Emptied after each step so that a row lists just the calls of its own tick.
        g_calls.clear();
    }

    g_framesToRun = 1;
    EXPECT_EQ(TickAt(3.5), kStateEnded) << "the game's end runs in the tick it stops";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"frame", "end"}));
    g_calls.clear();
    // An ended machine ignores further ticks, so the runner's end is not called twice.
    EXPECT_EQ(TickAt(3.51), kStateEnded);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(Run_Running);
}

TEST_F(StateMachineTest, RunTestPassesEachSplashStateInOneTickAndEndsAfterItsFrames)
{
    // The clock stands still throughout this test, so the states can pass only because g_RunTest
    // cuts their waits short.
    g_RunTest = true;
    m_delegate.enterState(kStateStartup);
    for (int32_t expected : {kStateSplashWait, kStateSplash, kStateSplashHold, kStateGameStart, kStateRunning})
        EXPECT_EQ(TickAt(0), expected);
    int frames = 0;
    // The limit of 100 keeps a machine that never ends from hanging the test. The game would go on
    // for 1000 frames, so the end after 10 ticks comes from the test run and not from
    // FakeProcess().
    while (m_delegate.engineState != kStateEnded && frames < 100) {
        TickAt(0);
        ++frames;
    }
    EXPECT_EQ(m_delegate.engineState, kStateEnded);
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(g_calls.back(), "end");
}

// The splash frames without an image and the cleared frame before the
// runner's second start-up pass show nothing, so none waits for a sync: the
// game's first presented frame then counts its wait from no earlier one.
TEST_F(StateMachineTest, FramesThatShowNothingDoNotWaitForTheDisplay)
{
    ZTGLView view;
    if (!shell_test::OpenViewWindow(view, 64, 48)) GTEST_SKIP() << "no OpenGL window";
    // Without the bundle's image, when there is one.
    if (view.hasSplash()) gl.DeleteTextures(1, &view.splash.tid);
    // Forgets the name of the deleted texture, so that the view counts as having no image and does
    // not use the name again.
    view.splash = _tTexture{};
    ASSERT_FALSE(view.hasSplash());
    m_delegate.glView = &view;
    const int32_t savedInterval = g_SyncInterval;
    const bool savedSleep = g_UseSleepTiming;
    // With an interval of 1 and sleep timing off, a frame that waits does so on the display's
    // syncs, which is what the counters below make visible.
    g_SyncInterval = 1;
    g_UseSleepTiming = false;
    g_RunTest = true;
    // The current count is ahead of the last one on purpose. A frame that waits moves g_LastVSync
    // from 0 to 7, while one that does not wait leaves the 0, so a single number tells them apart.
    g_CurrVSync = 7;
    g_LastVSync = 0;
    g_lastVSyncAtBeginToEnd = -1;
    m_delegate.enterState(kStateStartup);
    for (int32_t expected : {kStateSplashWait, kStateSplash, kStateSplashHold, kStateGameStart}) {
        EXPECT_EQ(TickAt(0), expected);
        EXPECT_EQ(g_LastVSync, 0) << "a splash frame waited, on the way to state " << expected;
    }
    // This tick holds both the cleared frame and the game's first presented one. The copy made in
    // FakeBeginToEnd() falls between them: still 0 there, 7 once the tick is over.
    EXPECT_EQ(TickAt(0), kStateRunning);
    EXPECT_EQ(g_lastVSyncAtBeginToEnd, 0) << "the cleared frame of the game's start waited";
    EXPECT_EQ(g_LastVSync, 7) << "the game's first presented frame keeps its wait";
    // The delegate belongs to the fixture and outlives the local view, so its pointer is cleared
    // before the view goes.
    m_delegate.glView = nullptr;
    g_SyncInterval = savedInterval;
    g_UseSleepTiming = savedSleep;
    g_CurrVSync = 0;
    g_LastVSync = 0;
}

TEST_F(StateMachineTest, AGameThatFailsToStartEndsInTheSameTick)
{
    // The fake start then leaves Run_Running false, which the machine has to notice right after
    // the call instead of running a frame first.
    g_gameStarts = false;
    m_delegate.enterState(kStateGameStart);
    EXPECT_EQ(TickAt(0), kStateEnded);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"beginToEnd", "end"}));
}

TEST_F(StateMachineTest, AQuitRequestRunsTheRunnersEndBeforeTheApplicationGoes)
{
    // The runner's end is expected from the splash as well, where no game is running yet.
    for (int32_t from : {kStateSplash, kStateRunning}) {
        SCOPED_TRACE(from);
        g_calls.clear();
        Run_Running = from == kStateRunning;
        m_delegate.engineState = kStateDownloadSetup;  // a machine afresh: an ended one stays ended
        m_delegate.enterState(from);
        // The first request is refused and only moves the machine to kStateEnding. The next tick
        // calls the runner's end, and after that the same question is answered with true.
        EXPECT_FALSE(m_delegate.applicationShouldTerminate()) << "not before the runner has ended";
        EXPECT_EQ(m_delegate.engineState, kStateEnding);
        EXPECT_EQ(TickAt(0), kStateEnded);
        EXPECT_EQ(g_calls.back(), "end");
        EXPECT_TRUE(m_delegate.applicationShouldTerminate());
    }
}

TEST_F(StateMachineTest, ClosingTheWindowEndsTheRunnerOnce)
{
    Run_Running = true;
    m_delegate.enterState(kStateRunning);
    m_delegate.windowWillClose();
    EXPECT_EQ(TickAt(0), kStateEnded);
    // Closing again and the application's own termination both arrive after the end. Neither may
    // call the runner's end a second time, so one "end" is all that is recorded.
    m_delegate.windowWillClose();
    m_delegate.applicationWillTerminate();
    EXPECT_EQ(m_delegate.engineState, kStateEnded);
    TickAt(0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"end"}));
}

TEST_F(StateMachineTest, ASingleStepRunsOnePausedFrame)
{
    Run_Running = Run_Paused = true;
    m_delegate.enterState(kStateRunning);
    // The step lifts the pause for one frame and puts it back afterwards. The flag clears itself,
    // so the second tick runs its frame paused.
    m_delegate.singleStep = true;
    TickAt(0);
    EXPECT_FALSE(g_pausedDuringFrame);
    EXPECT_TRUE(Run_Paused);
    EXPECT_FALSE(m_delegate.singleStep);
    TickAt(0);
    EXPECT_TRUE(g_pausedDuringFrame);
}

TEST_F(StateMachineTest, TheMessageWindowTakesTheFramesPlace)
{
    Run_Running = true;
    m_delegate.enterState(kStateRunning);
    // While a message is up the tick returns without calling the runner, though the game still
    // counts as running.
    m_delegate.windowMessage.bIsInMessageMode = true;
    TickAt(0);
    EXPECT_TRUE(g_calls.empty());
    m_delegate.windowMessage.bIsInMessageMode = false;
}

TEST_F(StateMachineTest, MenuKeysQuitThroughTheRunnersEndAndToggleOnlyWhatTheGameAllows)
{
    ZTApplication app;
    app.delegate = new Mac_RunnerAppDelegate();
    app.delegate->now = FakeNow;
    app.delegate->runner = m_delegate.runner;
    // Builds a key press from just the fields that the shortcuts look at.
    auto key = [](int code, uint32_t modifiers) {
        HostEvent e;
        e.kind = HostEventKind::kKeyDown;
        e.keyCode = code;
        e.modifiers = modifiers;
        e.characterCount = 1;
        return e;
    };
    // With the menu item disabled its shortcut is not taken. Q with Control added is refused as
    // well, because quitting wants Command without it.
    app.delegate->fullScreenMenuItem.enabled = false;
    EXPECT_FALSE(app.performKeyEquivalent(key(MAC_KEY_F, HOST_MOD_COMMAND | HOST_MOD_CONTROL)));
    EXPECT_FALSE(app.performKeyEquivalent(key(MAC_KEY_Q, HOST_MOD_COMMAND | HOST_MOD_CONTROL)));

    Run_Running = true;
    app.delegate->enterState(kStateRunning);
    // The quit key only starts the ending. The application terminates in the timer call after it,
    // once the runner's end has run.
    app.sendEvent(key(MAC_KEY_Q, HOST_MOD_COMMAND));
    EXPECT_FALSE(app.terminated) << "the runner has not ended yet";
    EXPECT_EQ(app.delegate->engineState, kStateEnding);
    app.delegate->timerFunc();
    EXPECT_TRUE(app.terminated);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"end"}));
}

// Replaces the delegate's question to the window system. It ignores its argument, so a test needs
// no real window to be miniaturised.
bool Miniaturised(const HostWindow*) { return true; }

// A miniaturised window runs no frames, but every way of asking the program to
// end (closing it from the task bar, a termination signal) still ends the
// runner and then the application.
TEST_F(StateMachineTest, AnEndAskedForWhileMiniaturisedEndsTheRunnerAndTheApplication)
{
    struct Case {
        const char* what;
        // The lambdas in the table capture nothing, which lets them convert to this plain function
        // pointer.
        void (*ask)(ZTApplication& app);
    };
    const Case kCases[] = {
        {"window closed", [](ZTApplication& app) { app.delegate->windowWillClose(); }},
        {"termination asked", [](ZTApplication& app) { app.terminate(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        ZTApplication app;
        app.delegate = new Mac_RunnerAppDelegate();
        app.delegate->now = FakeNow;
        app.delegate->runner = m_delegate.runner;
        app.delegate->windowIsMiniaturised = Miniaturised;
        Run_Running = true;
        app.delegate->enterState(kStateRunning);
        app.delegate->timerFunc();
        EXPECT_TRUE(g_calls.empty()) << "no frame while miniaturised";

        c.ask(app);
        // One tick has to be enough for both the runner and the application, even though the
        // window still reports itself miniaturised.
        app.delegate->timerFunc();
        EXPECT_EQ(app.delegate->engineState, kStateEnded);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"end"}));
        EXPECT_FALSE(Run_Running);
        EXPECT_TRUE(app.terminated);
    }
}

// The main loop sleeps while the machine has nothing to do before an event
// or a time of its own (waits of the splash states that draw no image, a
// paused retry of the download, a transfer's wait, a miniaturised window),
// and turns at its timer's pace while the game's frames, which pace
// themselves, run.
TEST_F(StateMachineTest, TheLoopSleepsUntilTheMachineHasWork)
{
    struct Case {
        const char* what;
        int32_t state;
        bool idle;
        bool miniaturised = false;
        double retryDue = 0;
    };
    // The fake clock stays at 100, so no splash wait runs out, and a retry due at 101 stays one
    // second away. An idle state must therefore still be the same one after the loop has run.
    const Case kCases[] = {
        {"waiting to show the splash", kStateSplashWait, true},
        {"a splash state without an image", kStateSplash, true},
        {"holding a splash without an image", kStateSplashHold, true},
        {"a retry's pause", kStateDownloadSetup, true, false, 101},
        {"a transfer's wait", kStateDownloading, true},
        {"a miniaturised game", kStateRunning, true, true},
        {"the game's frames", kStateRunning, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        g_clock = 100;
        Run_Running = true;
        ZTApplication app;
        app.delegate = new Mac_RunnerAppDelegate();
        app.delegate->now = FakeNow;
        app.delegate->runner = m_delegate.runner;
        if (c.miniaturised) app.delegate->windowIsMiniaturised = Miniaturised;
        // At this pace 300 ms would hold about 1800 turns. The limits of 5 and 30 lie far below
        // that, leaving room for a slow machine while still telling a sleeping loop from a turning
        // one.
        app.delegate->timer = 1.0 / 6000;
        app.delegate->enterState(c.state);
        app.delegate->downloadRetryDue = c.retryDue;
        int turns = 0;
        // The loop sleeps in real time, so it is measured with the real clock and not the fake
        // one. It also stops if the application ends, since the game has a limited number of
        // frames.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
             std::chrono::steady_clock::now() < end && !app.terminated; ++turns)
            app.runOnce();
        if (c.idle) {
            EXPECT_EQ(app.delegate->engineState, c.state);
            EXPECT_LE(turns, 5) << "the loop turned with nothing to do";
        } else {
            EXPECT_GE(turns, 30) << "the loop waited with work to do";
        }
    }
}

// The first interrupt or termination signal asks for the runner's own end; the
// next one ends the program wherever it is stuck (a message box, a script that
// never returns).
TEST(QuitSignals, TheFirstAsksForTheEndAndTheSecondEndsTheProgram)
{
    // This style runs the child by starting the test program afresh instead of only forking it,
    // which is sound when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The mixed pair checks that the second signal ends the program even when it differs from the
    // first.
    const int kPairs[][2] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}};
    for (const auto& pair : kPairs) {
        // All of this runs in a child process. The message on stderr proves that the first signal
        // returned and set the flag. The second must kill the child by that very signal; if it
        // came back, _Exit(0) would be a normal exit and fail the match.
        EXPECT_EXIT(
            {
                ZTApplication::handleQuitSignals();
                std::raise(pair[0]);
                if (g_QuitSignalled != 0) std::fputs("the end was asked for\n", stderr);
                std::raise(pair[1]);
                std::_Exit(0);
            },
            testing::KilledBySignal(pair[1]), "the end was asked for");
    }
}

class ChoosingTheGameTest : public StateMachineTest {
protected:
    // Choosing a game changes globals that the base class does not reset: the name, which is owned
    // here and freed, and g_PackageBuild, which the download case turns off.
    void TearDown() override
    {
        ZTFree(g_pGameName);
        g_pGameName = nullptr;
        g_PackageBuild = true;
        StateMachineTest::TearDown();
    }
    // startGame() reads the path from g_pGameName, so the old string is freed and replaced by a
    // copy made with the runner's own allocator.
    void Choose(const std::string& path)
    {
        ZTFree(g_pGameName);
        g_pGameName = ZTStrDup(path.c_str());
        m_delegate.startGame();
    }
    TempFolder m_folder;
};

TEST_F(ChoosingTheGameTest, TheGameFileDecidesTheFirstState)
{
    struct Case {
        const char* file;
        int32_t state;
    };
    // The ending is compared with regard to case: package.zip is unpacked first, while PACKAGE.ZIP
    // is taken as a game file.
    for (const Case& c : {Case{"game.ios", kStateStartup}, Case{"package.zip", kStateExpanding},
                          Case{"PACKAGE.ZIP", kStateStartup}}) {
        SCOPED_TRACE(c.file);
        // The content is not a real game or archive. The file only has to exist, as the choice
        // rests on its name.
        m_folder.Write(c.file, "x");
        const std::string path = m_folder.path() + "/" + c.file;
        // Set to true first so that the false expected below can only come from startGame().
        g_InitFilePathBuffer = true;
        Choose(path);
        EXPECT_EQ(m_delegate.engineState, c.state);
        EXPECT_TRUE(g_PackageBuild);
        if (c.state == kStateStartup) {
            EXPECT_STREQ(g_pGameName, path.c_str());
            EXPECT_STREQ(g_requestedExecutableFile, path.c_str());
            EXPECT_FALSE(g_InitFilePathBuffer) << "the prefixes follow the new game";
        } else {
            // For a package the requested file is the bare name without its folder, unlike the
            // full path kept for a game file.
            EXPECT_STREQ(g_requestedExecutableFile, c.file);
        }
        EXPECT_GT(m_delegate.timer, 0.0);
    }
}

TEST_F(ChoosingTheGameTest, NoGameFileStartsTheDownloadMode)
{
    // The folder is there but the file was not written, so the path points at nothing and the
    // machine goes to the download state.
    Choose(m_folder.path() + "/missing.ios");
    EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup);
    EXPECT_FALSE(g_PackageBuild);
}

TEST(VerticalSync, AWaitWithoutADisplayLinkFollowsTheClock)
{
    const auto start = std::chrono::steady_clock::now();
    // No display link is running, so nothing advances the sync count. A wait that relied on the
    // count alone would hang; the bound of one second is generous for three waits of at most one
    // sync each.
    WaitForVBlank(0);
    WaitForVBlank(1);
    WaitForVBlank(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << "no wait on syncs that never come";
}

TEST(VerticalSync, AWaitOnTheDisplayLinkReturnsOnceTheSyncsHavePassed)
{
    if (!Host_Video_Init()) GTEST_SKIP() << "no video driver";
    Mac_RunnerAppDelegate delegate;
    // The global pointer is aimed at a local delegate for the length of the test. It has to be put
    // back on every way out, or it would point at a destroyed object.
    Mac_RunnerAppDelegate* const saved = macRunnerDelegate;
    macRunnerDelegate = &delegate;
    delegate.setupDisplayLink();
    if (delegate.displayLink == nullptr) {
        macRunnerDelegate = saved;
        Host_Video_Quit();
        GTEST_SKIP() << "no display";
    }
    Host_DisplayLink_Start(delegate.displayLink);
    // Starts from the current count. With an older value the first waits could already be
    // satisfied and would return without waiting.
    g_LastVSync = g_CurrVSync.load();
    // Waits of one sync (the last stretch only) and of several (a sleep first):
    // each returns, woken by the link, no earlier than its sync.
    for (int n : {1, 1, 3}) {
        // The target is computed anew for each wait. With a last sync of 40 and n = 3 the result
        // must be at least 43; it may be higher, because more syncs can pass before the thread
        // wakes.
        const int32_t target = g_LastVSync + n;
        EXPECT_GE(WaitForVBlank(n), target) << "a wait of " << n;
    }
    // The link is stopped before the counters are reset, so that it does not advance them again
    // afterwards.
    Host_DisplayLink_Stop(delegate.displayLink);
    macRunnerDelegate = saved;
    g_CurrVSync = 0;
    g_LastVSync = 0;
    Host_Video_Quit();
}

}  // namespace
