#include "support/virtual_screen.h"

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace test_support {

namespace {

// Runs act on every top-level window of the display; false when there was
// none or no display.
bool ForEachTopLevel(const std::string& display, const std::function<void(::Display*, ::Window)>& act)
{
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    ::Window root = DefaultRootWindow(x), rootAgain = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(x, root, &rootAgain, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) act(x, children[i]);
    if (children != nullptr) XFree(children);
    XSync(x, False);
    XCloseDisplay(x);
    return count > 0;
}

}  // namespace

bool CloseTopLevelWindows(const std::string& display)
{
    return ForEachTopLevel(display, [](::Display* x, ::Window window) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &close);
    });
}

bool DestroyTopLevelWindows(const std::string& display)
{
    return ForEachTopLevel(display, [](::Display* x, ::Window window) { XDestroyWindow(x, window); });
}

}  // namespace test_support
