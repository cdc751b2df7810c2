/*
 * Acts on an X display as a separate client. Each entry point opens its own connection, queues its
 * requests, syncs and closes, so no connection outlives a call. The three window functions hand a
 * callback to one walk over the root window's children, while input is written as raw extension
 * requests, one per event, after the server has been asked for the extension's opcode.
 */
#include "support/virtual_screen.h"

#include <X11/Xlib.h>
// The request of the test extension, made here: its client library is not
// among the project's packages, the protocol's headers are.
#include <X11/Xlibint.h>
#include <X11/extensions/xtestproto.h>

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
    // Only direct children of the root are listed, so under a window manager that reparents, these
    // are its frames and not the program's own windows.
    XQueryTree(x, root, &rootAgain, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) act(x, children[i]);
    if (children != nullptr) XFree(children);
    // Waits until the server has processed what act queued, so the effect is in place when the
    // caller goes on.
    XSync(x, False);
    XCloseDisplay(x);
    return count > 0;
}

// One input through the test extension; the request is queued, not yet sent.
void FakeInputRequest(::Display* dpy, int opcode, int type, unsigned detail, int x, int y, unsigned long delayMs)
{
    LockDisplay(dpy);
    xXTestFakeInputReq* req = nullptr;
    GetReq(XTestFakeInput, req);
    // GetReq has filled this field with the request's number within the extension; the server
    // expects the extension's own opcode here, and the inner number in xtReqType.
    req->reqType = CARD8(opcode);
    req->xtReqType = X_XTestFakeInput;
    req->type = BYTE(type);
    req->detail = BYTE(detail);
    req->time = CARD32(delayMs);
    req->root = type == MotionNotify ? CARD32(DefaultRootWindow(dpy)) : 0;
    req->rootX = INT16(x);
    req->rootY = INT16(y);
    req->deviceid = 0;
    UnlockDisplay(dpy);
    SyncHandle();
}

}  // namespace

bool SendFakeInput(const std::string& display, const std::vector<FakeInput>& inputs)
{
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    const bool present = XQueryExtension(x, "XTEST", &opcode, &event, &error);
    for (const FakeInput& in : inputs) {
        if (!present) break;
        switch (in.kind) {
        case FakeInput::kKeyPress:
        case FakeInput::kKeyRelease:
            // The server takes key codes, not symbols. No modifier is added: XK_a and XK_A press
            // the same key, so a capital needs its own Shift press first.
            FakeInputRequest(x, opcode, in.kind == FakeInput::kKeyPress ? KeyPress : KeyRelease,
                             XKeysymToKeycode(x, KeySym(in.code)), 0, 0, in.delayMs);
            break;
        case FakeInput::kButtonPress:
        case FakeInput::kButtonRelease:
            FakeInputRequest(x, opcode, in.kind == FakeInput::kButtonPress ? ButtonPress : ButtonRelease,
                             unsigned(in.code), 0, 0, in.delayMs);
            break;
        // A detail of 0 makes the coordinates absolute; 1 would make them relative to the pointer.
        case FakeInput::kPointerTo: FakeInputRequest(x, opcode, MotionNotify, 0, in.x, in.y, in.delayMs); break;
        }
    }
    // The server works through a client's requests in order, delays included, so this returns only
    // after the last input's delay has passed.
    XSync(x, False);
    XCloseDisplay(x);
    return present;
}

bool FocusTopLevelWindow(const std::string& display)
{
    bool focused = false;
    ForEachTopLevel(display, [&](::Display* x, ::Window window) {
        XWindowAttributes attributes{};
        // Focusing a window that is not viewable is a BadMatch error, which Xlib's default handler
        // answers by ending the process.
        if (focused || !XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable) return;
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
        focused = true;
    });
    return focused;
}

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
        // With an empty event mask the event goes to the client that created the window, which
        // decides itself whether to close.
        XSendEvent(x, window, False, NoEventMask, &close);
    });
}

bool DestroyTopLevelWindows(const std::string& display)
{
    return ForEachTopLevel(display, [](::Display* x, ::Window window) { XDestroyWindow(x, window); });
}

}  // namespace test_support
