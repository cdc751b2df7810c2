#include "support/virtual_screen.h"

#include <X11/Xlib.h>

#include <string>

namespace test_support {

bool CloseTopLevelWindows(const std::string& display)
{
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    ::Window root = DefaultRootWindow(x), rootAgain = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(x, root, &rootAgain, &parent, &children, &count);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    for (unsigned int i = 0; i < count; ++i) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = children[i];
        close.xclient.message_type = protocols;
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(deleteWindow);
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, children[i], False, NoEventMask, &close);
    }
    if (children != nullptr) XFree(children);
    XSync(x, False);
    XCloseDisplay(x);
    return count > 0;
}

}  // namespace test_support
