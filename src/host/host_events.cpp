/*
 * Turns SDL's event queue into HostEvent records. Host_PollEvent and Host_WaitEvent take SDL
 * events one by one and pass them to Translate, which fills in a record or reports that the event
 * holds nothing for the caller. Key events go through a scancode table and pick up the text queued
 * behind them. Events that uncover the window set a shared flag, which the drawing side collects
 * with Host_TakeWindowUncovered. Without SDL's video subsystem the queue functions report nothing.
 */
#include "host/host_events.h"

#include <SDL.h>

#include "host/host_x11.h"

namespace {

struct ScancodePair {
    SDL_Scancode scancode;
    int keyCode;
};

// Key positions by scancode. Keys that have no position code on the keyboard
// the table was written for (Print Screen, Scroll Lock, Pause, the menu key,
// media keys) are left out, so that they never pass for another key; so is
// Caps Lock, whose position code the runner's key table reads as the 9 key.
constexpr ScancodePair kKeyCodes[] = {
    {SDL_SCANCODE_A, 0},         {SDL_SCANCODE_S, 1},          {SDL_SCANCODE_D, 2},
    {SDL_SCANCODE_F, 3},         {SDL_SCANCODE_H, 4},          {SDL_SCANCODE_G, 5},
    {SDL_SCANCODE_Z, 6},         {SDL_SCANCODE_X, 7},          {SDL_SCANCODE_C, 8},
    {SDL_SCANCODE_V, 9},         {SDL_SCANCODE_NONUSBACKSLASH, 10}, {SDL_SCANCODE_B, 11},
    {SDL_SCANCODE_Q, 12},        {SDL_SCANCODE_W, 13},         {SDL_SCANCODE_E, 14},
    {SDL_SCANCODE_R, 15},        {SDL_SCANCODE_Y, 16},         {SDL_SCANCODE_T, 17},
    {SDL_SCANCODE_1, 18},        {SDL_SCANCODE_2, 19},         {SDL_SCANCODE_3, 20},
    {SDL_SCANCODE_4, 21},        {SDL_SCANCODE_6, 22},         {SDL_SCANCODE_5, 23},
    {SDL_SCANCODE_EQUALS, 24},   {SDL_SCANCODE_9, 25},         {SDL_SCANCODE_7, 26},
    {SDL_SCANCODE_MINUS, 27},    {SDL_SCANCODE_8, 28},         {SDL_SCANCODE_0, 29},
    {SDL_SCANCODE_RIGHTBRACKET, 30}, {SDL_SCANCODE_O, 31},     {SDL_SCANCODE_U, 32},
    {SDL_SCANCODE_LEFTBRACKET, 33}, {SDL_SCANCODE_I, 34},      {SDL_SCANCODE_P, 35},
    {SDL_SCANCODE_RETURN, 36},   {SDL_SCANCODE_L, 37},         {SDL_SCANCODE_J, 38},
    {SDL_SCANCODE_APOSTROPHE, 39}, {SDL_SCANCODE_K, 40},       {SDL_SCANCODE_SEMICOLON, 41},
    {SDL_SCANCODE_BACKSLASH, 42}, {SDL_SCANCODE_NONUSHASH, 42}, {SDL_SCANCODE_COMMA, 43},
    {SDL_SCANCODE_SLASH, 44},    {SDL_SCANCODE_N, 45},         {SDL_SCANCODE_M, 46},
    {SDL_SCANCODE_PERIOD, 47},   {SDL_SCANCODE_TAB, 48},       {SDL_SCANCODE_SPACE, 49},
    {SDL_SCANCODE_GRAVE, 50},    {SDL_SCANCODE_BACKSPACE, 51}, {SDL_SCANCODE_ESCAPE, 53},
    {SDL_SCANCODE_RGUI, 54},     {SDL_SCANCODE_LGUI, 55},      {SDL_SCANCODE_LSHIFT, 56},
    {SDL_SCANCODE_LALT, 58},     {SDL_SCANCODE_LCTRL, 59},
    {SDL_SCANCODE_RSHIFT, 60},   {SDL_SCANCODE_RALT, 61},      {SDL_SCANCODE_RCTRL, 62},
    {SDL_SCANCODE_F17, 64},      {SDL_SCANCODE_KP_PERIOD, 65}, {SDL_SCANCODE_KP_MULTIPLY, 67},
    {SDL_SCANCODE_KP_PLUS, 69},  {SDL_SCANCODE_NUMLOCKCLEAR, 71}, {SDL_SCANCODE_KP_DIVIDE, 75},
    {SDL_SCANCODE_KP_ENTER, 76}, {SDL_SCANCODE_KP_MINUS, 78},  {SDL_SCANCODE_F18, 79},
    {SDL_SCANCODE_F19, 80},      {SDL_SCANCODE_KP_EQUALS, 81}, {SDL_SCANCODE_KP_0, 82},
    {SDL_SCANCODE_KP_1, 83},     {SDL_SCANCODE_KP_2, 84},      {SDL_SCANCODE_KP_3, 85},
    {SDL_SCANCODE_KP_4, 86},     {SDL_SCANCODE_KP_5, 87},      {SDL_SCANCODE_KP_6, 88},
    {SDL_SCANCODE_KP_7, 89},     {SDL_SCANCODE_F20, 90},       {SDL_SCANCODE_KP_8, 91},
    {SDL_SCANCODE_KP_9, 92},     {SDL_SCANCODE_F5, 96},        {SDL_SCANCODE_F6, 97},
    {SDL_SCANCODE_F7, 98},       {SDL_SCANCODE_F3, 99},        {SDL_SCANCODE_F8, 100},
    {SDL_SCANCODE_F9, 101},      {SDL_SCANCODE_F11, 103},      {SDL_SCANCODE_F13, 105},
    {SDL_SCANCODE_F16, 106},     {SDL_SCANCODE_F14, 107},      {SDL_SCANCODE_F10, 109},
    {SDL_SCANCODE_F12, 111},     {SDL_SCANCODE_F15, 113},      {SDL_SCANCODE_INSERT, 114},
    {SDL_SCANCODE_HOME, 115},    {SDL_SCANCODE_PAGEUP, 116},   {SDL_SCANCODE_DELETE, 117},
    {SDL_SCANCODE_F4, 118},      {SDL_SCANCODE_END, 119},      {SDL_SCANCODE_F2, 120},
    {SDL_SCANCODE_PAGEDOWN, 121}, {SDL_SCANCODE_F1, 122},      {SDL_SCANCODE_LEFT, 123},
    {SDL_SCANCODE_RIGHT, 124},   {SDL_SCANCODE_DOWN, 125},     {SDL_SCANCODE_UP, 126},
};

// The pairs spread out into an array indexed by scancode, built at compile time, so that a lookup
// is a single read. Scancodes without a pair hold -1; 0 could not mark them, because it is the A
// key's code.
struct KeyTable {
    int codes[SDL_NUM_SCANCODES];
    constexpr KeyTable() : codes()
    {
        for (int& c : codes) c = -1;
        for (const ScancodePair& p : kKeyCodes) codes[p.scancode] = p.keyCode;
    }
};
constexpr KeyTable kTable;

// The character a key types when the host gives it no text: the control
// characters of editing keys and the private-use characters of function and
// navigation keys, so that every key press carries one.
uint16_t CharacterOfKey(const SDL_Keysym& key)
{
    switch (key.sym) {
    case SDLK_RETURN: return HOST_CHAR_RETURN;
    case SDLK_KP_ENTER: return HOST_CHAR_ENTER;
    case SDLK_TAB: return HOST_CHAR_TAB;
    case SDLK_ESCAPE: return HOST_CHAR_ESCAPE;
    case SDLK_BACKSPACE: return HOST_CHAR_BACKSPACE;
    case SDLK_UP: return HOST_CHAR_UP;
    case SDLK_DOWN: return HOST_CHAR_DOWN;
    case SDLK_LEFT: return HOST_CHAR_LEFT;
    case SDLK_RIGHT: return HOST_CHAR_RIGHT;
    case SDLK_INSERT: return HOST_CHAR_INSERT;
    case SDLK_DELETE: return HOST_CHAR_DELETE;
    case SDLK_HOME: return HOST_CHAR_HOME;
    case SDLK_END: return HOST_CHAR_END;
    case SDLK_PAGEUP: return HOST_CHAR_PAGE_UP;
    case SDLK_PAGEDOWN: return HOST_CHAR_PAGE_DOWN;
    case SDLK_NUMLOCKCLEAR: return HOST_CHAR_NUM_LOCK;
    default: break;
    }
    // Function keys run in step with their characters within each range: F5 gives 0xF704 + 4 =
    // 0xF708. SDL's key codes jump between F12 and F13, so the two ranges are computed apart.
    if (key.sym >= SDLK_F1 && key.sym <= SDLK_F12) return uint16_t(HOST_CHAR_F1 + (key.sym - SDLK_F1));
    if (key.sym >= SDLK_F13 && key.sym <= SDLK_F24) return uint16_t(HOST_CHAR_F13 + (key.sym - SDLK_F13));
    // With Control held a letter types its control character; the host sends no text for it.
    if ((key.mod & KMOD_CTRL) != 0 && key.sym >= SDLK_a && key.sym <= SDLK_z) return uint16_t(key.sym - SDLK_a + 1);
    // Printable ASCII key codes are their own characters. They name the key without Shift, so a
    // letter comes out in lower case.
    if (key.sym >= 32 && key.sym < 127) return uint16_t(key.sym);
    return 0;
}

// Each KMOD mask covers the left and the right key, so either one sets the flag.
uint32_t Modifiers(Uint16 mod)
{
    uint32_t flags = 0;
    if ((mod & KMOD_SHIFT) != 0) flags |= HOST_MOD_SHIFT;
    if ((mod & KMOD_CTRL) != 0) flags |= HOST_MOD_CONTROL;
    if ((mod & KMOD_ALT) != 0) flags |= HOST_MOD_OPTION;
    if ((mod & KMOD_GUI) != 0) flags |= HOST_MOD_COMMAND;
    return flags;
}

// SDL numbers the eight modifier keys in one run, from Left Control to the right GUI key, so a
// range test finds them all.
bool IsModifier(SDL_Scancode s) { return s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI; }

// UTF-8 text as UTF-16 units, as many as fit.
void SetCharacters(HostEvent& event, const char* text)
{
    // The count starts again from zero, so earlier characters are overwritten. The text must end
    // in a zero byte.
    event.characterCount = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow, and the mask then strips its
        // length bits. For C3 A9, extra is 1 and C3 & 1F leaves 3; adding the six low bits of A9
        // gives 3 << 6 | 29 = E9, the letter é.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0) c &= 0x3F >> extra;
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 0x3F);
        // The sequence broke off early, so it becomes the replacement character U+FFFD. The byte
        // that ended it has not been consumed and is read next, which also keeps the loop from
        // running past the closing zero.
        if (extra > 0) c = 0xFFFD;
        if (c >= 0x10000) {
            // A surrogate pair goes in whole or not at all: with 15 units stored, the text ends
            // here although one place is free.
            if (event.characterCount + 2 > HOST_EVENT_MAX_CHARACTERS) return;
            // Example: U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its lower
            // ten bits 0xDE00.
            c -= 0x10000;
            event.characters[event.characterCount++] = uint16_t(0xD800 + (c >> 10));
            event.characters[event.characterCount++] = uint16_t(0xDC00 + (c & 0x3FF));
        } else {
            if (event.characterCount + 1 > HOST_EVENT_MAX_CHARACTERS) return;
            event.characters[event.characterCount++] = uint16_t(c);
        }
    }
}

// The host sends a key's text as the event right after the key press.
bool TakeTextOfKeyPress(HostEvent& event)
{
    // Only the front of the queue is looked at, without removing anything. Text standing behind
    // another event does not belong to this press and stays queued.
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 || next.type != SDL_TEXTINPUT)
        return false;
    // The front event is known to be text, so taking the first text event removes exactly that
    // one. Left in the queue, it would be reported a second time as typed text.
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    SetCharacters(event, next.text.text);
    return true;
}

// Fills in a key event; false when it has nothing for the caller. Modifier keys become
// kModifierChanged for both directions, with keyWentDown telling them apart, and other keys become
// kKeyDown or kKeyUp.
bool TranslateKey(const SDL_KeyboardEvent& key, HostEvent& event)
{
    const bool down = key.type == SDL_KEYDOWN;
    event.modifiers = Modifiers(key.keysym.mod);
    event.keyCode = Host_KeyCodeOfScancode(key.keysym.scancode);
    if (IsModifier(key.keysym.scancode)) {
        // A held modifier changes nothing after its first press, so its repeats are dropped.
        if (key.repeat != 0) return false;
        event.kind = HostEventKind::kModifierChanged;
        event.keyWentDown = down;
        return true;
    }
    event.kind = down ? HostEventKind::kKeyDown : HostEventKind::kKeyUp;
    // The text is taken before the key code is checked, so that a key missing from the table still
    // delivers what it typed, as plain text without a press.
    if (down && TakeTextOfKeyPress(event)) {
        if (event.keyCode < 0) event.kind = HostEventKind::kText;
        return true;
    }
    if (event.keyCode < 0) return false;
    // Releases, and presses without text, carry the character worked out from the key itself.
    event.characters[0] = CharacterOfKey(key.keysym);
    event.characterCount = 1;
    return true;
}

// SDL counts left 1, middle 2, right 3, while HostEvent wants right before middle, so these are
// mapped by name. The first side button, SDL's 4, becomes 3.
int ButtonNumber(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return int(button) - 1;  // the side buttons: 3, 4, ...
    }
}

// The window was shown or uncovered since the last present: what it shows may
// be gone, so the next frame presents whatever it draws.
bool s_windowUncovered = false;

// Expects a freshly reset event: fields that do not concern its kind keep their defaults, and
// buttonsHeld is built up by setting bits. False means the SDL event is used up with nothing to
// hand on.
bool Translate(const SDL_Event& e, HostEvent& event)
{
    switch (e.type) {
    case SDL_QUIT: event.kind = HostEventKind::kQuit; return true;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: event.kind = HostEventKind::kWindowClose; return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // A new size both calls for a fresh present and reaches the caller, unlike the
            // uncovering events below, which only set the flag.
            s_windowUncovered = true;
            event.kind = HostEventKind::kWindowResized;
            return true;
        case SDL_WINDOWEVENT_MOVED: event.kind = HostEventKind::kWindowMoved; return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: event.kind = HostEventKind::kWindowFocusGained; return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: event.kind = HostEventKind::kWindowFocusLost; return true;
        case SDL_WINDOWEVENT_ENTER: event.kind = HostEventKind::kPointerEntered; return true;
        case SDL_WINDOWEVENT_LEAVE: event.kind = HostEventKind::kPointerLeft; return true;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            s_windowUncovered = true;
            return false;
        default: return false;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP: return TranslateKey(e.key, event);
    case SDL_TEXTINPUT:
        event.kind = HostEventKind::kText;
        SetCharacters(event, e.text.text);
        // Empty text is no event.
        return event.characterCount > 0;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        // Finger positions come as fractions of the window's content.
        SDL_Window* window = SDL_GetWindowFromID(e.tfinger.windowID);
        // The finger event may name no existing window; the one with keyboard focus then stands
        // in. With neither there is no size to scale by, and the event is dropped.
        if (window == nullptr) window = SDL_GetKeyboardFocus();
        if (window == nullptr) return false;
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        event.kind = e.type == SDL_FINGERDOWN   ? HostEventKind::kFingerDown
                     : e.type == SDL_FINGERUP   ? HostEventKind::kFingerUp
                                                : HostEventKind::kFingerMoved;
        event.finger = static_cast<int64_t>(e.tfinger.fingerId);
        // A fraction of 0.5 across a window 800 wide gives x = 400, the same measure as the
        // pointer events use.
        event.x = e.tfinger.x * w;
        event.y = e.tfinger.y * h;
        return true;
    }
    case SDL_MOUSEMOTION:
        // Fingers arrive as finger events; the pointer SDL makes of them would be a second device.
        if (e.motion.which == SDL_TOUCH_MOUSEID) return false;
        event.kind = HostEventKind::kPointerMoved;
        event.x = e.motion.x;
        event.y = e.motion.y;
        // The held buttons are renumbered like single ones: the right button, number 1, sets bit 1
        // and so adds 2.
        for (Uint8 b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_X2; ++b)
            if ((e.motion.state & SDL_BUTTON(b)) != 0) event.buttonsHeld |= 1u << ButtonNumber(b);
        // SDL's mouse events carry no modifiers, so the current keyboard state is asked for.
        event.modifiers = Modifiers(SDL_GetModState());
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID) return false;
        event.kind = e.type == SDL_MOUSEBUTTONDOWN ? HostEventKind::kButtonDown : HostEventKind::kButtonUp;
        event.button = ButtonNumber(e.button.button);
        event.x = e.button.x;
        event.y = e.button.y;
        event.modifiers = Modifiers(SDL_GetModState());
        return true;
    case SDL_MOUSEWHEEL:
        event.kind = HostEventKind::kWheel;
        // With flipped ("natural") scrolling SDL reports the opposite sign; negating it keeps
        // values above 0 pointing away from the user.
        event.wheelY = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
        return true;
    default: return false;
    }
}

}  // namespace

int Host_KeyCodeOfScancode(int scancode)
{
    // The range check keeps foreign numbers from indexing outside the table.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return -1;
    return kTable.codes[scancode];
}

bool Host_PollEvent(HostEvent* event)
{
    if (event == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    SDL_Event e;
    // The queue is emptied first, skipping events that translate to nothing. Only then is the X11
    // side asked for lost windows; when it answers true, the queue is read again, and otherwise
    // the poll ends.
    do {
        while (SDL_PollEvent(&e) != 0) {
            *event = HostEvent{};
            if (Translate(e, *event)) return true;
        }
    } while (HostX11_QueueLostWindowCloses());
    return false;
}

bool Host_WaitEvent(HostEvent* event, int timeoutMs)
{
    if (event == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    SDL_Event e;
    // A window lost while nothing came is heard of as its close all the same.
    if (SDL_WaitEventTimeout(&e, timeoutMs) == 0) return Host_PollEvent(event);
    *event = HostEvent{};
    // An event that translates to nothing ends the wait: the rest of the queue is polled without
    // waiting again, so false can come before the timeout has passed.
    return Translate(e, *event) || Host_PollEvent(event);
}

bool Host_QuitEventWaiting()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    // Peeking does not collect new input by itself, so the system's events are first pumped into
    // the queue.
    SDL_PumpEvents();
    HostX11_QueueLostWindowCloses();
    SDL_Event events[32];
    if (SDL_PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    // All window events share one SDL type, so a close has to be picked out by its subtype among
    // the copies. Peeking leaves the originals for Host_PollEvent.
    const int count = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < count; ++i)
        if (events[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return false;
}

void Host_PointerPosition(double* x, double* y)
{
    // The position stays 0, 0 without the video subsystem. Either pointer may be null when only
    // one coordinate is wanted.
    int px = 0, py = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_GetMouseState(&px, &py);
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
}

bool Host_TakeWindowUncovered()
{
    // Reading clears the flag, so one uncovering is reported to one caller only.
    const bool uncovered = s_windowUncovered;
    s_windowUncovered = false;
    return uncovered;
}
