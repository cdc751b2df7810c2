#include "macos/ZTApplication.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <chrono>
#include <thread>

#include "Files/Code/Code_Exception.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "host/host_events.h"
#include "host/host_http.h"
#include "host/host_window.h"
#include "macos/Mac_Download.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Runner.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTGLView.h"

ZTApplication* ZTApplication::s_shared = nullptr;

volatile std::sig_atomic_t g_QuitSignalled = 0;

namespace {

const int kQuitSignals[] = {SIGINT, SIGTERM};

// An idle wait ends at least this often, so that a quit signal, or a change
// no event tells of, is seen soon.
constexpr int kIdleWaitMaxMs = 100;
// While transfers run the loop waits on the HTTP client's sockets, which
// wake it as soon as bytes come; the host's events are looked at in between.
constexpr int kIdleHttpSliceMs = 10;

void SetSignalAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int number : kQuitSignals) sigaction(number, &action, nullptr);
}

// Only the flag is set here: the end itself runs on the main loop. Both
// signals fall back to their default action, so that a program held by a
// script that never returns still ends on the next one.
void QuitSignalled(int)
{
    g_QuitSignalled = 1;
    SetSignalAction(SIG_DFL);
}

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void ZTApplication::handleQuitSignals() { SetSignalAction(QuitSignalled); }

bool Mac_QuitRequested()
{
    if (g_QuitSignalled != 0) return true;
    const ZTApplication* app = ZTApplication::sharedApplication();
    if (app != nullptr && app->terminated) return true;
    if (macRunnerDelegate != nullptr && macRunnerDelegate->engineState >= kStateEnding) return true;
    return Host_QuitEventWaiting();
}

int ZTApplication::run(int, char**)
{
    handleQuitSignals();
    ZTApplication app;
    app.loadMainNib();
    app.delegate->applicationDidFinishLaunching();
    while (!app.terminated) app.runOnce();
    app.delegate->applicationWillTerminate();
    // Requests still in flight (a server that never answers) end here, unreported.
    Host_Http_Shutdown();
    // A failure's status wins over the code the game asked to end with.
    return g_ZTExitStatus != 0 ? g_ZTExitStatus : g_ReturnCode;
}

ZTApplication::ZTApplication()
{
    if (s_shared == nullptr) s_shared = this;
}

ZTApplication::~ZTApplication()
{
    delete delegate;
    delegate = nullptr;
    delete mainView;
    mainView = nullptr;
    if (videoAvailable) Host_Video_Quit();
    if (s_shared == this) s_shared = nullptr;
}

void ZTApplication::loadMainNib()
{
    delegate = new Mac_RunnerAppDelegate();
    videoAvailable = Host_Video_Init();
    mainView = new ZTGLView();
    const ZTRect frame{0, 0, double(g_InitialScreenSizeX), double(g_InitialScreenSizeY)};
    if (videoAvailable)
        mainView->initWithFrame(frame);
    else
        mainView->setFrame(frame);
    delegate->window = mainView->getContext();
    delegate->view = delegate->glView = mainView;
}

void ZTApplication::runOnce()
{
    if (g_QuitSignalled != 0) {
        g_QuitSignalled = 0;
        terminate();
    }
    HostEvent event;
    while (!terminated && Host_PollEvent(&event)) sendEvent(event);
    if (terminated || delegate->timer <= 0) return;
    const double idle = delegate->secondsUntilWork();
    if (idle > 0) {
        waitForWork(idle);
        if (terminated) return;
    } else {
        const double now = SteadySeconds();
        // The timer fires as often as the loop allows, but not before it is due.
        if (now < m_nextTimerFire) std::this_thread::sleep_for(std::chrono::duration<double>(m_nextTimerFire - now));
    }
    m_nextTimerFire = SteadySeconds() + delegate->timer;
    delegate->timerFunc();
}

void ZTApplication::waitForWork(double seconds)
{
    // Rounded up, so that a wait never ends just short of the work's time.
    const int ms = seconds >= kIdleWaitMaxMs / 1000.0 ? kIdleWaitMaxMs : std::max(1, int(std::ceil(seconds * 1000)));
    if (Host_Http_Active() > 0) {
        Host_Http_Wait(std::min(ms, kIdleHttpSliceMs));
        return;
    }
    // Without a window no event comes to wait for.
    if (delegate->window == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    HostEvent event;
    if (Host_WaitEvent(&event, ms)) sendEvent(event);
}

void ZTApplication::sendEvent(const HostEvent& event)
{
    switch (event.kind) {
    case HostEventKind::kQuit: return terminate();
    case HostEventKind::kWindowClose:
        if (!delegate->windowShouldClose()) return;
        delegate->windowWillClose();
        // The window stays until the runner's end has released its context.
        Host_Window_Show(delegate->window, false);
        if (delegate->applicationShouldTerminateAfterLastWindowClosed()) terminate();
        return;
    case HostEventKind::kWindowResized: return delegate->mainWindowResized();
    case HostEventKind::kWindowMoved: return delegate->windowChangedScreen();
    case HostEventKind::kWindowFocusGained: return delegate->windowDidBecomeKey();
    case HostEventKind::kWindowFocusLost: return delegate->windowDidResignKey();
    case HostEventKind::kPointerEntered:
        if (mainView != nullptr) mainView->mouseEntered(event);
        return;
    case HostEventKind::kPointerLeft:
        if (mainView != nullptr) mainView->mouseExited(event);
        return;
    case HostEventKind::kKeyDown:
        if ((event.modifiers & HOST_MOD_COMMAND) != 0 && performKeyEquivalent(event)) return;
        break;
    default: break;
    }
    // The download panel, while it shows, takes the keyboard and the pointer.
    if (delegate->downloadPanel != nullptr && delegate->downloadPanel->takeEvent(event)) return;
    if (mainView != nullptr) mainView->handleInputEvent(event);
}

void ZTApplication::terminate()
{
    if (delegate == nullptr || delegate->applicationShouldTerminate()) terminated = true;
}

bool ZTApplication::performKeyEquivalent(const HostEvent& event)
{
    const bool control = (event.modifiers & HOST_MOD_CONTROL) != 0;
    switch (event.keyCode) {
    case MAC_KEY_Q:
        if (control || !delegate->quitMenuItem.enabled) return false;
        terminate();
        return true;
    case MAC_KEY_F:
        if (!control || !delegate->fullScreenMenuItem.enabled || delegate->fullScreenMenuItem.hidden) return false;
        delegate->toggleFullScreen();
        return true;
    case MAC_KEY_I:
        if (control || !delegate->aboutMenuItem.enabled) return false;
        delegate->showAboutWindow();
        return true;
    case MAC_KEY_D:
        if (control) return false;
        debugWindowOpen();
        return true;
    default: return false;
    }
}
