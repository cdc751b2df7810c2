// The application: it makes the delegate, the main window and its view,
// runs the main loop that delivers the host's events and fires the frame
// timer, and performs the menu actions on their key equivalents.
#pragma once

#include <csignal>
#include <cstdint>

struct HostEvent;
class Mac_RunnerAppDelegate;
class ZTGLView;

// Set by the first interrupt or termination signal; the main loop turns it
// into a quit request.
extern volatile std::sig_atomic_t g_QuitSignalled;

class ZTApplication {
public:
    // Runs the application to its end; the program's exit status.
    static int run(int argc, char** argv);
    static ZTApplication* sharedApplication() { return s_shared; }
    // The first interrupt or termination signal asks for the runner's own end
    // (at the next pass of the main loop); a second one ends the program at
    // once, wherever it is stuck.
    static void handleQuitSignals();

    // Makes what the main window's description holds: the delegate, the view
    // with its context and window. Without a video driver only the delegate.
    void loadMainNib();
    // One pass of the main loop: pending events, then the timer when due.
    void runOnce();
    void sendEvent(const HostEvent& event);
    // Asks the application to end; it ends once the delegate allows it.
    void terminate();
    // The menu action of a key press with Command held, if it has one.
    bool performKeyEquivalent(const HostEvent& event);

    Mac_RunnerAppDelegate* delegate = nullptr;
    ZTGLView* mainView = nullptr;
    uint32_t presentationOptions = 0;
    bool terminated = false;
    bool videoAvailable = false;

    // The first application made is the shared one until it goes.
    ZTApplication();
    ~ZTApplication();
    ZTApplication(const ZTApplication&) = delete;
    ZTApplication& operator=(const ZTApplication&) = delete;

private:
    // Waits at most that long (and never long) for an event, or for a
    // transfer's sockets while transfers run.
    void waitForWork(double seconds);

    static ZTApplication* s_shared;
    double m_nextTimerFire = 0;
};

// Key equivalents of the menu items, with Command held (the key beside
// Control that carries the system's logo): Q quits, Control F toggles full
// screen, I shows the About box, D opens the debug window. Codes of the
// host's key positions.
constexpr int MAC_KEY_Q = 12;
constexpr int MAC_KEY_D = 2;
constexpr int MAC_KEY_F = 3;
constexpr int MAC_KEY_I = 34;
