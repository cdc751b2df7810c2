// A unit of its own outside the unity batches: the window system's header
// defines macros (None, Bool, Status, ...) that no other host source may see.
#include "host/host_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct Watched {
    SDL_Window* window = nullptr;  // null once forgotten
    uint32_t id = 0;
    // Kept after the window is forgotten, so that the errors its own
    // destruction may still bring stay quiet.
    unsigned long xid = 0;
    Display* display = nullptr;
    std::atomic<bool> lost{false};
    bool reported = false;
};
constexpr int kSlots = 8;
Watched s_watched[kSlots];
int s_next = 0;

// Starts of the video driver not yet stopped.
int s_starts = 0;
// The driver speaks to the window system: its events are read for destructions.
bool s_watching = false;
XErrorHandler s_previousErrorHandler = nullptr;
XIOErrorHandler s_previousIOErrorHandler = nullptr;
std::atomic<bool> s_connectionLost{false};
std::atomic<bool> s_anyLost{false};
// Errors that have nothing to do with a lost window are written out, the
// first few: a program fault, not a reason to end the game.
std::atomic<int> s_errorsWritten{0};
constexpr int kErrorsWrittenAtMost = 8;

void MarkLost(Watched& w)
{
    w.lost = true;
    s_anyLost = true;
}

Watched* FindWindow(const SDL_Window* window)
{
    if (window == nullptr) return nullptr;
    for (Watched& w : s_watched)
        if (w.window == window) return &w;
    return nullptr;
}

Watched* FindResource(unsigned long xid)
{
    if (xid == 0) return nullptr;
    for (Watched& w : s_watched)
        if (w.xid == xid) return &w;
    return nullptr;
}

// Xlib calls this from inside its own calls: it may not make requests, so it
// only marks what it learnt.
int OnError(Display*, XErrorEvent* error)
{
    if (Watched* w = FindResource(error->resourceid)) {
        // A request naming a window the server no longer knows: it was destroyed.
        if (error->error_code == BadWindow || error->error_code == BadDrawable) MarkLost(*w);
        return 0;
    }
    // Once a window is lost, the video driver's requests about what it held
    // (its parent, its drawable) fail too.
    if (s_anyLost) return 0;
    if (s_errorsWritten.fetch_add(1) < kErrorsWrittenAtMost) {
        std::fprintf(stderr, "X error %d on request %d.%d (resource 0x%lx): ignored\n", int(error->error_code),
                     int(error->request_code), int(error->minor_code), error->resourceid);
        std::fflush(stderr);
    }
    return 0;
}

int OnIOError(Display*)
{
    s_connectionLost = true;
    s_anyLost = true;
    for (Watched& w : s_watched)
        if (w.window != nullptr) w.lost = true;
    return 0;
}

// Returning, in place of Xlib's exit: the connection stays marked as broken,
// every later call on it does nothing, and the game ends as a closed window's does.
void OnIOErrorExit(Display*, void*) {}

// Every event of the window system passes here as it is read; only the
// destruction of a watched window is kept, as its loss.
int KeepDestructions(void*, SDL_Event* event)
{
    if (event->type != SDL_SYSWMEVENT) return 1;
    const SDL_SysWMmsg* message = event->syswm.msg;
    if (message != nullptr && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == DestroyNotify)
        if (Watched* w = FindResource(message->msg.x11.event.xdestroywindow.window); w != nullptr && w->window != nullptr)
            MarkLost(*w);
    return 0;
}

}  // namespace

void HostX11_Start()
{
    if (s_starts++ == 0) {
        // In place before the driver starts, so that the driver takes them
        // for the handlers it found and hands every error on to them, up to
        // those its connections bring as they close.
        s_previousErrorHandler = XSetErrorHandler(OnError);
        s_previousIOErrorHandler = XSetIOErrorHandler(OnIOError);
    }
}

void HostX11_Started()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0 || s_watching) return;
    s_watching = true;
    SDL_SetEventFilter(KeepDestructions, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void HostX11_Stop()
{
    if (s_starts == 0 || --s_starts > 0) return;
    if (s_watching) {
        s_watching = false;
        SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
        SDL_SetEventFilter(nullptr, nullptr);
    }
    XSetIOErrorHandler(s_previousIOErrorHandler);
    XSetErrorHandler(s_previousErrorHandler);
    for (Watched& w : s_watched) {
        w.window = nullptr;
        w.xid = 0;
        w.display = nullptr;
        w.lost = false;
    }
    s_connectionLost = false;
    s_anyLost = false;
}

void HostX11_Watch(SDL_Window* window)
{
    if (!s_watching || window == nullptr || FindWindow(window) != nullptr) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSetIOErrorExitHandler(info.info.x11.display, OnIOErrorExit, nullptr);
    // A free slot, the oldest forgotten one first.
    for (int i = 0; i < kSlots; ++i) {
        Watched& w = s_watched[(s_next + i) % kSlots];
        if (w.window != nullptr) continue;
        w.window = window;
        w.id = SDL_GetWindowID(window);
        w.xid = info.info.x11.window;
        w.display = info.info.x11.display;
        w.lost = s_connectionLost.load();
        w.reported = false;
        s_next = (s_next + i + 1) % kSlots;
        return;
    }
}

void HostX11_Forget(SDL_Window* window)
{
    if (Watched* w = FindWindow(window)) w->window = nullptr;
}

bool HostX11_Lost(const SDL_Window* window)
{
    const Watched* w = FindWindow(window);
    return w != nullptr && w->lost;
}

bool HostX11_ConnectionLost() { return s_connectionLost; }

void HostX11_LookForDestruction(SDL_Window* window)
{
    Watched* w = FindWindow(window);
    if (w == nullptr || w->lost || w->display == nullptr || s_connectionLost) return;
    // Only what the server has already sent is read: no request, no wait.
    XEvent event;
    if (XCheckTypedWindowEvent(w->display, Window(w->xid), DestroyNotify, &event)) MarkLost(*w);
}

bool HostX11_QueueLostWindowCloses()
{
    bool queued = false;
    for (Watched& w : s_watched) {
        if (w.window == nullptr || !w.lost || w.reported) continue;
        w.reported = true;
        std::fprintf(stderr, "The window system lost the window (another program destroyed it, or the display "
                             "went): the game ends\n");
        std::fflush(stderr);
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = w.id;
        queued = SDL_PushEvent(&close) == 1 || queued;
    }
    return queued;
}
