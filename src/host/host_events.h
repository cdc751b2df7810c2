// The host's event queue as the shell reads it: window, keyboard, typed text,
// pointer and wheel events. Keys carry the key-position codes the shell's key
// table is written for (the A key is 0, Return 36, Left Shift 56, ...), and a
// key press carries the characters it typed as UTF-16 units.
#pragma once

#include <cstdint>

enum class HostEventKind {
    kQuit,             // the user asked the application to end
    kWindowClose,      // the window's close button
    kWindowResized,
    kWindowMoved,
    kWindowFocusGained,
    kWindowFocusLost,
    kPointerEntered,
    kPointerLeft,
    kKeyDown,
    kKeyUp,
    kModifierChanged,  // a Shift, Control, Option or Command key went down or up
    kText,             // typed text that came without a key press of its own
    kPointerMoved,
    kButtonDown,
    kButtonUp,
    kWheel,
    kFingerDown,   // a finger touched the window's content
    kFingerMoved,
    kFingerUp,
};

// Modifier flags after the event.
constexpr uint32_t HOST_MOD_SHIFT = 0x20000;
constexpr uint32_t HOST_MOD_CONTROL = 0x40000;
constexpr uint32_t HOST_MOD_OPTION = 0x80000;
constexpr uint32_t HOST_MOD_COMMAND = 0x100000;

constexpr int HOST_EVENT_MAX_CHARACTERS = 16;

// The character a key press carries for a key that types none of its own:
// the control characters of editing keys, and private-use characters for the
// function and navigation keys (HOST_CHAR_FUNCTION_FIRST up to, not
// including, HOST_CHAR_FUNCTION_END).
enum : uint16_t {
    HOST_CHAR_ENTER = 3,
    HOST_CHAR_TAB = 9,
    HOST_CHAR_RETURN = 13,
    HOST_CHAR_ESCAPE = 27,
    HOST_CHAR_BACKSPACE = 127,
    HOST_CHAR_UP = 0xF700,
    HOST_CHAR_DOWN = 0xF701,
    HOST_CHAR_LEFT = 0xF702,
    HOST_CHAR_RIGHT = 0xF703,
    HOST_CHAR_F1 = 0xF704,
    HOST_CHAR_F13 = 0xF710,
    HOST_CHAR_DELETE = 0xF728,
    HOST_CHAR_HOME = 0xF729,
    HOST_CHAR_END = 0xF72B,
    HOST_CHAR_PAGE_UP = 0xF72C,
    HOST_CHAR_PAGE_DOWN = 0xF72D,
    HOST_CHAR_NUM_LOCK = 0xF739,
    HOST_CHAR_INSERT = 0xF746,
    HOST_CHAR_FUNCTION_FIRST = 0xF700,
    HOST_CHAR_FUNCTION_END = 0xF900,
};

struct HostEvent {
    HostEventKind kind = HostEventKind::kQuit;
    int keyCode = -1;
    uint32_t modifiers = 0;
    bool keyWentDown = false;  // kModifierChanged: the event's own key went down
    int characterCount = 0;
    uint16_t characters[HOST_EVENT_MAX_CHARACTERS] = {};
    int button = 0;            // 0 left, 1 right, 2 and up the other buttons by number
    uint32_t buttonsHeld = 0;  // kPointerMoved: bit n for button number n
    double x = 0, y = 0;       // pointer in the window's content, points from its top left
    double wheelY = 0;         // above 0 away from the user
    int64_t finger = 0;        // kFinger*: the finger, the same from its down to its up
};

// The next pending event; false when none is waiting.
bool Host_PollEvent(HostEvent* event);
// True once after the window was shown, restored or uncovered (events that
// reach no handler), when its contents must be presented again.
bool Host_TakeWindowUncovered();
// As Host_PollEvent, waiting up to timeoutMs milliseconds for one to arrive.
bool Host_WaitEvent(HostEvent* event, int timeoutMs);
// Whether a quit or a window's close waits among the pending events; they
// stay pending. Main thread only.
bool Host_QuitEventWaiting();
// The key-position code of an SDL scancode, -1 for keys the shell has no code for.
int Host_KeyCodeOfScancode(int scancode);
// The pointer's position in the content of the window that has it.
void Host_PointerPosition(double* x, double* y);
