// Launch, the choice of the game, the display link, and the state machine
// that the frame timer ticks: the runner's start-up, the splash frames, the
// running game one frame per tick, and the runner's end.
#include "macos/Mac_RunnerAppDelegate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "host/host_bundle.h"
#include "host/host_display_link.h"
#include "host/host_http.h"
#include "host/host_network.h"
#include "host/host_window.h"
#include "macos/Mac_Download.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_Services.h"
#include "macos/VideoPlayback.h"
#include "macos/ZTApplication.h"
#include "multiplayer/lib/platform.h"

Mac_RunnerAppDelegate* macRunnerDelegate = nullptr;

int32_t g_argc = 0;
char** g_argv = nullptr;
std::string global_bundleVersion;
std::string global_bundleIdentifier;
const char* g_pBundleVersion = nullptr;
bool g_CommandLineProcessed = false;
double g_backingScaleFactor = 1.0;
std::atomic<int32_t> g_CurrVSync{0};
int32_t g_LastVSync = 0;
bool g_PackageBuild = true;
char g_requestedExecutableFile[MAC_REQUESTED_FILE_SIZE];
uint32_t g_SplashTextureID = 0;

namespace {

// The refresh rate the display link measured, handed to the main thread's
// g_DisplayRefresh at each tick.
std::atomic<float> s_linkRefresh{0.0f};

constexpr double kTimerInterval = 1.0 / 6000.0;
constexpr float kSplashWait = 0.2f;
constexpr float kSplashShow = 0.2f;
constexpr float kSplashHold = 3.0f;
// Frames a "-runTest" run shows before it ends the game.
constexpr int kRunTestFrames = 10;
constexpr size_t kCommandLineCapacity = 8192;
constexpr int64_t kVSyncSpinLimit = 100000000;
constexpr int64_t kVSyncWakeEarly = 2000;

double RunnerAppDelegateSteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int DefaultProcess() { return Mac_Process(); }

void DisplayLinkTick(void*, double period)
{
    if (period > 0) s_linkRefresh.store(float(1.0 / period), std::memory_order_relaxed);
    g_CurrVSync.fetch_add(1, std::memory_order_relaxed);
    g_CurrVSync.notify_all();
}

bool DisplayLinkTicks()
{
    return macRunnerDelegate != nullptr && Host_DisplayLink_IsRunning(macRunnerDelegate->displayLink);
}

// Without a display link the syncs are those of a clock at the display's
// rate, counted from the end of the previous wait like the link's.
int WaitByClock(int n)
{
    static int64_t s_lastEnd = 0;
    const double refresh = g_DisplayRefresh > 0 ? g_DisplayRefresh : 60.0;
    const int64_t period = int64_t(1000000.0 / refresh);
    const int64_t due = s_lastEnd + period * n;
    const int64_t now = Timing_Time();
    if (due > now) Timing_Sleep(due - now, true);
    // A late frame starts the count from now instead of catching up.
    s_lastEnd = due > now ? due : now;
    g_LastVSync = g_CurrVSync.load(std::memory_order_relaxed);
    return g_LastVSync;
}

// Appends " text" quoted when the line still has room for it; arguments that
// hold a double quote cannot be kept whole by the runner's tokeniser.
bool AppendQuoted(std::string& line, const char* text, size_t capacity)
{
    if (text == nullptr || std::strchr(text, '"') != nullptr) return false;
    const std::string piece = std::string("\"") + text + "\" ";
    if (line.size() + piece.size() >= capacity) return false;
    line += piece;
    return true;
}

}  // namespace

std::string Mac_QuotedArguments(int first)
{
    std::string line;
    for (int i = first; i < g_argc; ++i) {
        if (g_argv[i] == nullptr) continue;
        if (std::strchr(g_argv[i], '"') != nullptr) {
            dbg_csol->Output("Ignoring an argument that holds a quote: %s\n", g_argv[i]);
            continue;
        }
        if (!line.empty()) line += ' ';
        line += std::string("\"") + g_argv[i] + "\"";
    }
    return line;
}

// ---------------------------------------------------------------------------

Mac_RunnerAppDelegate::Mac_RunnerAppDelegate()
    : now(RunnerAppDelegateSteadySeconds), runner{Mac_Startup, BeginToEnd, DefaultProcess, Mac_End},
      windowIsMiniaturised(Host_Window_IsMinimized)
{
}

Mac_RunnerAppDelegate::~Mac_RunnerAppDelegate()
{
    Host_DisplayLink_Destroy(displayLink);
    displayLink = nullptr;
    Host_Http_Cancel(currentRequest);
    currentRequest = nullptr;
    delete downloadPanel;
    delete downloadSettings;
    if (macRunnerDelegate == this) macRunnerDelegate = nullptr;
}

void Mac_RunnerAppDelegate::applicationDidFinishLaunching()
{
    macRunnerDelegate = this;
    if (!g_CommandLineProcessed) {
        const std::string line = Mac_QuotedArguments(0);
        dbg_csol->Output("Command Line = %s\n", line.c_str());
        ProcessCommandLine(line.c_str());
        g_CommandLineProcessed = true;
    }
    g_backingScaleFactor = 1.0;
    if (window != nullptr) {
        const HostRect content = Host_Window_Content(window);
        int w = 0, h = 0;
        Host_Window_DrawableSize(window, &w, &h);
        if (content.width > 0 && w > 0) g_backingScaleFactor = w / content.width;
    }
    const std::string saveFolder = pathForDataFile();
    dbg_csol->Output("Data path = <%s>\n", saveFolder.c_str());
    if (const std::string why = Mac_WhyFolderUnwritable(saveFolder); !why.empty()) {
        dbg_csol->Output("The save folder %s cannot be written: %s\n", saveFolder.c_str(), why.c_str());
        Mac_ShowNotice("The save folder cannot be written (" + why +
                           "): nothing the game saves can be kept, its settings and save files included.",
                       saveFolder);
    }
    // The rollback library's diagnostic log, when switched on, is written there.
    RollbackPlatform::SetLogFolder(saveFolder.c_str());
    propagateGameName(nullptr);
    bWindowResizable = true;
    collectionBehavior ^= kCollectionFullScreenPrimary;
    bHaveInternet = Host_Network_Reachable();
    dbg_csol->Output("Reachable = %s\n", bHaveInternet ? "have internet" : "no internet");
    startGame();
}

void Mac_RunnerAppDelegate::startGame()
{
    g_requestedExecutableFile[0] = '\0';
    std::string candidate;
    if (g_pGameName != nullptr) {
        // Looked for where the runner looks for it, so that a name the runner
        // would find never sends the shell to the download mode.
        candidate = Runner_FindGame(g_pGameName);
        if (candidate.empty()) candidate = g_pGameName;
    } else {
        candidate = Mac_BundleResourcesFolder() + "/game.ios";
    }
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) {
        const std::filesystem::path path(candidate);
        std::snprintf(g_requestedExecutableFile, sizeof g_requestedExecutableFile, "%s",
                      path.filename().string().c_str());
        dbg_csol->Output("requested file - %s\n", candidate.c_str());
        if (path.extension() != ".zip") {
            std::snprintf(g_requestedExecutableFile, sizeof g_requestedExecutableFile, "%s", candidate.c_str());
            ZTFree(g_pGameName);
            g_pGameName = ZTStrDup(candidate.c_str());
            g_InitFilePathBuffer = false;
            enterState(kStateStartup);
        } else {
            enterState(kStateExpanding);
        }
    } else {
        g_PackageBuild = false;
        enterState(kStateDownloadSetup);
        setWindowOptions();
    }
    setupDisplayLink();
    timer = kTimerInterval;
    Host_DisplayLink_Start(displayLink);
}

void Mac_RunnerAppDelegate::setupDisplayLink()
{
    constexpr int kMainDisplay = 0;
    // Display ids count from 1, so that 0 stays "no display".
    mainViewDisplayID = kMainDisplay + 1;
    Host_DisplayLink_Destroy(displayLink);
    displayLink = Host_DisplayLink_Create(kMainDisplay, DisplayLinkTick, this);
    if (displayLink == nullptr) dbg_csol->Output("DisplayLink created with error:%d\n", -1);
}

void Mac_RunnerAppDelegate::timerFunc()
{
    // The HTTP client's reports arrive here, on the main thread, once per
    // tick: before the step whose asynchronous stage delivers them.
    Host_Http_Pump();
    // A dialog shown by the last step is answered before the next one, whose
    // asynchronous stage then delivers the answer.
    Mac_ReportFailedOpeners();
    Mac_ServePanels();
    ZTVideoUpdate();
    if (!windowIsMiniaturised(window))
        performGameStep();
    else if (engineState == kStateEnding)
        // No frames while miniaturised, but a request to end (closing from the
        // task bar, a termination signal) must still reach state 13.
        endRunner();
    if (engineState == kStateEnded && ZTApplication::sharedApplication() != nullptr)
        ZTApplication::sharedApplication()->terminate();
}

void Mac_RunnerAppDelegate::enterState(int32_t state)
{
    // Once the machine is ending nothing takes it back: a report that arrives
    // after a quit request (a download's completion or failure) must not lose it.
    if (engineState >= kStateEnding && state < engineState) return;
    engineState = state;
    dateStateEntered = now();
}

double Mac_RunnerAppDelegate::secondsLeftInState(float seconds) const
{
    return g_RunTest ? 0.0 : double(seconds) - (now() - dateStateEntered);
}

bool Mac_RunnerAppDelegate::beenInStateForSecs(float seconds) const { return secondsLeftInState(seconds) <= 0; }

double Mac_RunnerAppDelegate::secondsUntilWork() const
{
    constexpr double kOnlyAnEvent = std::numeric_limits<double>::infinity();
    // The message window's frames wait for the display's syncs.
    if (windowMessage.bIsInMessageMode) return 0;
    // A miniaturised window runs no frames until it is restored; an end asked
    // for meanwhile is work at once.
    if (engineState != kStateEnding && windowIsMiniaturised != nullptr && windowIsMiniaturised(window))
        return kOnlyAnEvent;
    // Counted as the state's own check counts it, so that the two agree on
    // when the wait is over.
    const auto until = [this](float seconds) { return std::max(0.0, secondsLeftInState(seconds)); };
    // Splash frames without an image to show do not wait for the display.
    const bool splashPaced = glView != nullptr && glView->hasSplash();
    switch (engineState) {
    case kStateDownloadSetup: {
        const double pause = downloadRetryDue - now();
        if (pause > 0) return pause;
        return invalidSettingsShown ? kOnlyAnEvent : 0;
    }
    // The transfer's reports come from the HTTP client, whose sockets wake the loop.
    case kStateDownloading: return kOnlyAnEvent;
    case kStateSplashWait: return until(kSplashWait);
    case kStateSplash: return splashPaced ? 0 : until(kSplashShow);
    case kStateSplashHold: return splashPaced ? 0 : until(kSplashHold);
    default: return 0;
    }
}

void Mac_RunnerAppDelegate::performGameStep()
{
    int32_t s = engineState;
    if (s == kStateEnded) return;
    if (DisplayLinkTicks()) {
        const float refresh = s_linkRefresh.load(std::memory_order_relaxed);
        if (refresh > 0) g_DisplayRefresh = refresh;
    }
    m_stepSize = ZTSize{};
    if (s >= kStateRunningBand) {
        g_fFlip = true;
        if (glView != nullptr) glView->beginRender(false);
    }
    if (windowMessage.bIsInMessageMode)
        performMessageStep();
    else
        performStateWork(s);

    s = engineState;
    if (s == kStateEnding) {
        endRunner();
        s = kStateEnded;
    }
    if (s < kStateRunningBand) return;
    if (glView != nullptr && glView->bContextCreated) {
        glView->endRender(m_stepSize, g_fFlip);
        if (g_RunTest && !m_reportedFirstFrame && s == kStateRunning && glView->getContext() != nullptr) {
            m_reportedFirstFrame = true;
            std::printf("runTest: first frame presented\n");
            std::fflush(stdout);
        }
    }
}

void Mac_RunnerAppDelegate::endRunner()
{
    Run_Running = false;
    runner.end();
    enterState(kStateEnded);
}

void Mac_RunnerAppDelegate::splashFrame(bool drawSplash)
{
    if (glView == nullptr) return;
    m_stepSize = ZTSize{glView->bounds().width, glView->bounds().height};
    glView->beginRender(drawSplash);
    // Without a splash image the splash states show an empty window: nothing
    // to keep in step with the display, so they do not wait for its syncs.
    glView->endRender(m_stepSize, false, drawSplash && glView->hasSplash());
}

void Mac_RunnerAppDelegate::performStateWork(int32_t state)
{
    switch (state) {
    case kStateDownloadSetup:
    case kStateDownloading:
    case kStateDownloaded:
    case kStateExpanding:
    case kStateDownloadFailed: performDownloadStep(state); return;
    case kStateStartup: {
        runner.startup();
        if ((g_InitialScreenFlags & kWindowFlagSplash) != 0 && glView != nullptr) {
            int32_t size = 0;
            const uint8_t* data = LoadBuiltinSplash(size);
            if (data != nullptr && size > 0) glView->setSplashData(data, size_t(size));
        }
        const uint32_t flags = g_InitialScreenFlags;
        if ((flags & kWindowFlagFullScreen) != 0) {
            collectionBehavior |= kCollectionFullScreenPrimary;
            toggleFullScreen();
            wind_fullscreen = 1;
        } else if ((flags & kWindowFlagAllowFullScreen) != 0) {
            collectionBehavior |= kCollectionFullScreenPrimary;
        }
        enterState(kStateSplashWait);
        return;
    }
    case kStateSplashWait:
        if (beenInStateForSecs(kSplashWait)) {
            splashFrame(true);
            if (glView != nullptr) glView->setHidden(false);
            enterState(kStateSplash);
        }
        return;
    case kStateSplash:
        splashFrame(true);
        if (beenInStateForSecs(kSplashShow)) enterState(kStateSplashHold);
        return;
    case kStateSplashHold:
        if (!beenInStateForSecs(kSplashHold)) {
            splashFrame(true);
        } else {
            splashFrame(false);
            enterState(kStateGameStart);
        }
        return;
    case kStateGameStart:
        // The machine is in the running band first, so that this tick's tail
        // already presents the game's first frame.
        enterState(kStateRunning);
        if (glView != nullptr) {
            m_stepSize = ZTSize{glView->bounds().width, glView->bounds().height};
            glView->beginRender(false);
            if (gl.Clear != nullptr && glView->oglContext != nullptr) {
                gl.ClearColor(0, 0, 0, 1);
                gl.ClearDepth(1.0);
                gl.Clear(zgl::COLOR_BUFFER_BIT | zgl::DEPTH_BUFFER_BIT);
            }
            // An empty frame has nothing to keep in step with the display; not
            // waiting here also lets the game's first frame, whose wait counts
            // from the last one, be presented without waiting for a sync.
            glView->endRender(m_stepSize, false, false);
        }
        runner.beginToEnd();
        honourInitialOptions();
        if (!Run_Running) enterState(kStateEnding);
        return;
    case kStateRunning: {
        g_fFlip = false;
        const bool saved = Run_Paused;
        if (singleStep) Run_Paused = false;
        if (glView != nullptr) glView->updateEvents();
        runner.process();
        if (!Run_Running) enterState(kStateEnding);
        if (singleStep) {
            singleStep = false;
            Run_Paused = saved;
        }
        if (g_RunTest && ++m_runTestFrames >= kRunTestFrames) enterState(kStateEnding);
        return;
    }
    default: return;  // 10 has no work; 12 and 13 are the tail's
    }
}

void Mac_RunnerAppDelegate::beginFrame()
{
    if (glView != nullptr) {
        glView->beginRender(false);
        glView->updateEvents();
    }
    GR_D3D_Start_Frame();
}

void Mac_RunnerAppDelegate::endFrame()
{
    GR_D3D_Finish_Frame(true);
    if (glView != nullptr)
        glView->endRender(ZTSize{float(GR_Window_Get_Region_Width()), float(GR_Window_Get_Region_Height())}, true);
}

void Mac_RunnerAppDelegate::performMessageStep()
{
    beginFrame();
    updateRenderMessageWindow();
    endFrame();
}

bool Mac_RunnerAppDelegate::applicationShouldTerminate()
{
    // The runner's end (saved high scores, finalisers) runs before the
    // application may go: the machine passes through 12 and 13 first.
    if (engineState == kStateEnded) return true;
    if (engineState != kStateEnding) engineState = kStateEnding;
    return false;
}

void Mac_RunnerAppDelegate::applicationWillTerminate()
{
    if (engineState != kStateEnding && engineState != kStateEnded) engineState = kStateEnding;
}

void Mac_RunnerAppDelegate::windowWillClose()
{
    if (engineState != kStateEnding && engineState != kStateEnded) engineState = kStateEnding;
}

// ---------------------------------------------------------------------------
// The runner calls of the machine

void Mac_Startup()
{
    static const char kStars[] = "***************************************";
    dbg_csol->Output("\n%s\n*     Zantor Games Mac Runner V0.1      *\n%s\t \n", kStars, kStars);
    if (g_pCommandLine == nullptr) {
        std::string line;
        for (int i = 1; i < g_argc; ++i) AppendQuoted(line, g_argv[i], kCommandLineCapacity);
        if (g_PackageBuild) {
            const char* game = g_pGameName != nullptr ? g_pGameName : g_requestedExecutableFile;
            // The game must not be lost for an overlong line: the pass-through arguments give way.
            const std::string gamePart = std::string("-game \"") + game + "\" ";
            if (line.size() + gamePart.size() >= kCommandLineCapacity) line.clear();
            line += gamePart;
            if (g_DebugConsoleOutputFileName != nullptr) {
                line += "-debugoutput ";
                AppendQuoted(line, g_DebugConsoleOutputFileName, kCommandLineCapacity);
            }
            if (g_ConsoleOutputFileName != nullptr) {
                line += "-output ";
                AppendQuoted(line, g_ConsoleOutputFileName, kCommandLineCapacity);
            }
        }
        g_pCommandLine = ZTStrDup(line.c_str());
        dbg_csol->Output("CommandLine: %s\n", g_pCommandLine);
    }
    MemoryManager::Init();
    dbg_csol->Output("MemoryManager allocated: %d\n", int(MemoryManager::m_Total));
    dbg_csol->Output("Processing command line %s\n", g_pCommandLine);
    ProcessCommandLine(g_pCommandLine);
    if (Init()) BeginToEnd();
}

int Mac_Process() { return MainLoop_Process(); }

void Mac_End()
{
    if (!Run_Running) Run_EndGame();
    EndOfGame();
    Quit();
    RunGame();
    FINALIZE_Run_Global();
    g_InitFilePathBuffer = false;
}

int WaitForVBlank(int n)
{
    if (!DisplayLinkTicks()) return WaitByClock(n);
    const int32_t target = g_LastVSync + n;
    const int64_t t0 = Timing_Time();
    const int64_t period = g_DisplayRefresh > 0 ? int64_t(1.0 / g_DisplayRefresh * 1000000.0) : 0;
    const int32_t d = target - g_CurrVSync.load(std::memory_order_relaxed);
    if (d >= 2) {
        const int64_t budget = period * (d - 1) - kVSyncWakeEarly;
        if (budget > 0) Timing_Sleep(CleanUpStructs(budget), false);
    }
    // The last stretch blocks on the count, which the link's tick wakes: the
    // present follows the sync as closely as a spin would, without a core
    // spent reading the count.
    for (;;) {
        const int32_t seen = g_CurrVSync.load(std::memory_order_relaxed);
        if (seen >= target || Timing_Time() - t0 >= kVSyncSpinLimit) break;
        g_CurrVSync.wait(seen, std::memory_order_relaxed);
    }
    g_LastVSync = g_CurrVSync.load(std::memory_order_relaxed);
    return g_LastVSync;
}

const uint8_t* LoadBuiltinSplash(int32_t& size)
{
    constexpr int kSplashEntry = 17;
    size = RomDisk::Size(kSplashEntry);
    return RomDisk::Load(kSplashEntry);
}

void FreeSplash()
{
    if (g_SplashTextureID != 0 && gl.DeleteTextures != nullptr) gl.DeleteTextures(1, &g_SplashTextureID);
}

void INITIALIZE_PlatformSpecific() {}
void FINALIZE_PlatformSpecific() {}
void ProcessMessages() {}
void Terminate() {}
bool ShouldDisplaySplash() { return false; }
void DrawLogo(int) {}
