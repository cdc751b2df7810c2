// The view's input half: keyboard, typed text, pointer, buttons and wheel go
// into the input mailbox; the runner copies it once a frame and never reaches
// back into the view.
#include <cstring>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Room/Room_Draw.h"
#include "host/host_events.h"
#include "macos/ZTGLView.h"

// These arrays are indexed by the runner's key codes, after lookup and keymap, not by the
// platform's. keysDown is 1 while a key is held; the edge arrays keep a change until it is
// collected, so a tap shorter than a frame still shows.
uint8_t g_mac_keysDown[MAC_KEY_COUNT];
uint8_t g_mac_keysDownEdge[MAC_KEY_COUNT];
uint8_t g_mac_keysUpEdge[MAC_KEY_COUNT];
uint8_t g_mac_keysTapsWaiting[MAC_KEY_COUNT];
int32_t g_mac_curkey = 0;
int32_t g_mac_lastkey = 0;
int32_t g_mac_lastchar = 0;
// Zero-terminated text, one character code per element. g_IO_String_Curr is the index where the
// next character goes.
uint32_t g_mac_IO_String[MAC_IO_STRING_LENGTH];

namespace {

constexpr int kLeftBit = 1;
constexpr int kRightBit = 2;
// The two states differ only in bit 0, which is set for a fresh press and clear for a button that
// is merely still held.
constexpr int kPointerPressed = int32_t(0x80000003u);
constexpr int kPointerHeld = int32_t(0x80000002u);
constexpr uint32_t kEraseCharacter = 127;  // what the Delete key types
constexpr uint32_t kBackspaceCharacter = 8;

// Keymap results index the mailbox arrays directly, so each one has to pass this test first.
bool InKeyRange(int k) { return k >= 0 && k < MAC_KEY_COUNT; }

// The bit of an other button by its number: 2, 3 and 4 have one.
int OtherButtonBit(int number) { return number >= 2 && number <= 4 ? 1 << number : 0; }

// Holds buttons; one not held yet leaves its down edge for the next latch.
void HoldButtons(int bits)
{
    // This has to run before the bits are added to g_DoMouseButton: it is given the old mask, and
    // with the new bits already in it a first press would look like a repeat.
    IO_Mailbox_PressBits(IO_MOUSE_BUTTONS, bits, g_DoMouseButton, g_DoMouseButtonDownEdge, g_DoMouseButtonTapsWaiting);
    g_DoMouseButton |= bits;
}

// Lets buttons go; one that was held leaves its up edge for the next latch.
void FreeButtons(int bits)
{
    // The up edge is taken from the mask before it is cleared. With 5 held, freeing 1 leaves edge
    // 1 and mask 4; freeing 2 leaves no edge.
    g_DoMouseButtonUpEdge |= bits & g_DoMouseButton;
    g_DoMouseButton &= ~bits;
}

// Takes a code that is already mapped. Pressing a held key again refreshes the current and last
// key but leaves no second edge.
void Press(int k)
{
    if (!InKeyRange(k)) return;
    g_mac_lastkey = g_mac_curkey = k;
    if (g_mac_keysDown[k] == 0) IO_Mailbox_Press(g_mac_keysDownEdge[k], g_mac_keysTapsWaiting[k]);
    g_mac_keysDown[k] = 1;
}

void Release(int k)
{
    if (!InKeyRange(k)) return;
    // Only a key recorded as held leaves an up edge, so releasing an idle key is harmless to
    // repeat; flagsChanged relies on that.
    if (g_mac_keysDown[k] == 1) g_mac_keysUpEdge[k] = 1;
    g_mac_keysDown[k] = 0;
    // Letting go of an older key must not wipe out a newer one: with A then B pressed, releasing A
    // keeps B current.
    if (g_mac_curkey == k) g_mac_curkey = 0;
}

// leftKey and rightKey are platform key codes compared with the event; generic, leftCode and
// rightCode are mailbox codes that go to Press and Release without passing through the keymap.
struct ModifierKeys {
    uint32_t flag;
    int generic;  // 0: none
    int leftKey, leftCode;
    int rightKey, rightCode;
};

constexpr ModifierKeys kModifiers[] = {
    {HOST_MOD_SHIFT, 16, 56, 160, 60, 161},
    {HOST_MOD_CONTROL, 17, 59, 162, 62, 163},
    {HOST_MOD_OPTION, 18, 58, 164, 61, 165},
    {HOST_MOD_COMMAND, 0, 55, 92, 54, 91},
};

struct KeyPair {
    uint8_t platform;
    uint8_t runner;
};

// Several platform keys may share a runner code: 36 and 76 both give 13, 27 and 78 both give 109.
// The table therefore cannot be inverted.
constexpr KeyPair kKeyPairs[] = {
    // letters
    {0, 65}, {11, 66}, {8, 67}, {2, 68}, {14, 69}, {3, 70}, {5, 71}, {4, 72}, {34, 73}, {38, 74}, {40, 75},
    {37, 76}, {46, 77}, {45, 78}, {31, 79}, {35, 80}, {12, 81}, {15, 82}, {1, 83}, {17, 84}, {32, 85},
    {9, 86}, {13, 87}, {7, 88}, {16, 89}, {6, 90},
    // digits
    {29, 48}, {18, 49}, {19, 50}, {20, 51}, {21, 52}, {23, 53}, {22, 54}, {26, 55}, {28, 56}, {25, 57},
    // punctuation
    {27, 109}, {33, 219}, {30, 221}, {41, 186}, {39, 222}, {42, 220}, {43, 188}, {47, 190}, {44, 191},
    // keypad
    {82, 96}, {83, 97}, {84, 98}, {85, 99}, {86, 100}, {87, 101}, {88, 102}, {89, 103}, {91, 104}, {92, 105},
    {67, 106}, {69, 107}, {78, 109}, {65, 110}, {75, 111}, {76, 13},
    // editing and navigation
    {36, 13}, {48, 9}, {49, 32}, {51, 8}, {117, 46}, {53, 27}, {114, 45}, {115, 36}, {119, 35}, {116, 33},
    {121, 34}, {123, 37}, {124, 39}, {125, 40}, {126, 38},
    // function keys
    {122, 112}, {120, 113}, {99, 114}, {118, 115}, {96, 116}, {97, 117}, {98, 118}, {100, 119}, {101, 120},
    {109, 121}, {103, 128}, {111, 129},
};

int32_t s_keyLookUp[MAC_KEY_COUNT];
bool s_keyLookUpBuilt = false;

// Measures the text itself, not g_IO_String_Curr, and stops at the end of the buffer even if no
// terminator is found.
size_t TypedLength()
{
    size_t n = 0;
    while (n < MAC_IO_STRING_LENGTH && g_mac_IO_String[n] != 0) ++n;
    return n;
}

}  // namespace

// --- pointer

void ZTGLView::updateMousePos(double x, double y)
{
    const ZTRect b = bounds();
    // A view without area keeps the last position instead of dividing by zero.
    if (b.width <= 0 || b.height <= 0) return;
    // Scales view points to device units: with a device width of 1920 and a view 960 points wide,
    // x = 100 becomes 200. Fractions are cut off and nothing is clamped, so a position outside the
    // view gives a coordinate outside the device size.
    g_MouseX = int32_t(x * g_DeviceWidth / b.width);
    g_MouseY = int32_t(float(g_DeviceHeight) * float(y) / b.height);
    g_WindowClientX = 0;
    g_WindowClientY = 0;
}

void ZTGLView::setMousePos(const HostEvent& event) { updateMousePos(event.x, event.y); }

namespace {

int FingerSlot(const int64_t* fingers, const bool* down, int64_t finger)
{
    // The down flag is tested first because a freed slot still holds the identifier of its last
    // finger.
    for (int slot = 0; slot < 10; ++slot)
        if (down[slot] && fingers[slot] == finger) return slot;
    return -1;
}

}  // namespace

void ZTGLView::touchDown(const HostEvent& event)
{
    // A second down event for a tracked finger counts as a move, so one finger never takes two
    // slots.
    if (FingerSlot(m_fingers, m_fingerDown, event.finger) >= 0) return touchMoved(event);
    int slot = 0;
    while (slot < 10 && m_fingerDown[slot]) ++slot;
    if (slot == 10) return;
    // The slot is claimed before the calls below, since touchMoved finds it by the finger's
    // identifier.
    m_fingers[slot] = event.finger;
    m_fingerDown[slot] = true;
    if (slot == 0) return mouseDown(event);
    touchMoved(event);
    // The position is already stored when the press is recorded. Slot 2, for example, uses bit 4
    // in the touch masks.
    IO_Mailbox_PressBits(IO_MOUSE_DEVICES, 1 << slot, g_TouchDown, g_TouchDownEdge, g_TouchTapsWaiting);
    g_TouchDown |= 1 << slot;
}

void ZTGLView::touchMoved(const HostEvent& event)
{
    const int slot = FingerSlot(m_fingers, m_fingerDown, event.finger);
    if (slot < 0) return;
    // The first finger goes through the mouse path, so its moves also keep the left button held.
    if (slot == 0) return mouseDragged(event);
    const ZTRect b = bounds();
    if (b.width <= 0 || b.height <= 0) return;
    g_TouchX[slot] = int32_t(event.x * g_DeviceWidth / b.width);
    g_TouchY[slot] = int32_t(float(g_DeviceHeight) * float(event.y) / b.height);
}

void ZTGLView::touchUp(const HostEvent& event)
{
    const int slot = FingerSlot(m_fingers, m_fingerDown, event.finger);
    if (slot < 0) return;
    if (slot == 0) {
        // Freeing slot 0 moves no other finger: the rest keep their slots, and the next new finger
        // becomes the left button.
        m_fingerDown[0] = false;
        return mouseUp(event);
    }
    // The last position is stored while the slot is still marked down; touchMoved ignores a freed
    // one.
    touchMoved(event);
    m_fingerDown[slot] = false;
    g_TouchUpEdge |= (1 << slot) & g_TouchDown;
    g_TouchDown &= ~(1 << slot);
}

void ZTGLView::mouseDown(const HostEvent& event)
{
    // Control with the left button acts as the right button, here and in the drag and release
    // methods.
    if ((event.modifiers & HOST_MOD_CONTROL) != 0) return rightMouseDown(event);
    setMousePos(event);
    HoldButtons(kLeftBit);
    bNewMouseDown = true;
    m_pressedSincePublished = true;
}

void ZTGLView::mouseDragged(const HostEvent& event)
{
    if ((event.modifiers & HOST_MOD_CONTROL) != 0) return rightMouseDragged(event);
    setMousePos(event);
    // A drag holds the button as well, so one whose down event never arrived still counts as a
    // press.
    HoldButtons(kLeftBit);
}

void ZTGLView::mouseUp(const HostEvent& event)
{
    if ((event.modifiers & HOST_MOD_CONTROL) != 0) return rightMouseUp(event);
    setMousePos(event);
    FreeButtons(kLeftBit);
    bNewMouseDown = false;
}

void ZTGLView::rightMouseDown(const HostEvent& event)
{
    setMousePos(event);
    HoldButtons(kRightBit);
    bNewMouseDown = true;
    m_pressedSincePublished = true;
}

void ZTGLView::rightMouseDragged(const HostEvent& event)
{
    setMousePos(event);
    HoldButtons(kRightBit);
}

void ZTGLView::rightMouseUp(const HostEvent& event)
{
    setMousePos(event);
    FreeButtons(kRightBit);
    bNewMouseDown = false;
}

void ZTGLView::otherMouseDown(const HostEvent& event)
{
    setMousePos(event);
    // Buttons 2, 3 and 4 use bits 4, 8 and 16, clear of the left and right bits 1 and 2.
    HoldButtons(OtherButtonBit(event.button));
    bNewMouseDown = true;
    // Buttons without a bit are held by no one: their clicks touch nothing either.
    if (OtherButtonBit(event.button) != 0) m_pressedSincePublished = true;
}

void ZTGLView::otherMouseDragged(const HostEvent& event)
{
    setMousePos(event);
    HoldButtons(OtherButtonBit(event.button));
}

void ZTGLView::otherMouseUp(const HostEvent& event)
{
    setMousePos(event);
    FreeButtons(OtherButtonBit(event.button));
    bNewMouseDown = false;
}

// The wheel sets flags, not counts: several steps the same way before the flags are read amount to
// one, and a zero step changes nothing.
void ZTGLView::scrollWheel(const HostEvent& event)
{
    if (event.wheelY > 0)
        g_MouseWheelUp = 1;
    else if (event.wheelY < 0)
        g_MouseWheelDown = 1;
}

// Publishes the pointer as input event 0. If a button goes down and up between two calls, the mask
// is already 0, but m_pressedSincePublished still reports a press; the next call reports 0. A
// button that stays down is reported as pressed once and then as held, because both flags are
// cleared at the end.
void ZTGLView::updateMouseEvents()
{
    if (g_DoMouseButton != 0)
        g_InputEvents[0].m_state = bNewMouseDown ? kPointerPressed : kPointerHeld;
    else
        g_InputEvents[0].m_state = m_pressedSincePublished ? kPointerPressed : 0;
    g_InputEvents[0].m_x = g_MouseX;
    g_InputEvents[0].m_y = g_MouseY;
    bNewMouseDown = false;
    m_pressedSincePublished = false;
}

void ZTGLView::updateEvents()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    updateMouseEvents();
    updateKeyEvents();
}

// --- keys

void ZTGLView::createSimpleKeyLookUps(int32_t* table)
{
    for (int i = 0; i < MAC_KEY_COUNT; ++i) table[i] = i >= 97 && i <= 122 ? i - 32 : i;
}

void ZTGLView::createVKeyLookUps(int32_t* table)
{
    // The plain table comes first because the pairs overwrite it; a platform code without a pair
    // keeps its plain value.
    createSimpleKeyLookUps(table);
    for (const KeyPair& pair : kKeyPairs) table[pair.platform] = pair.runner;
}

int32_t ZTGLView::getVirtualKeyEquivalent(int keyCode)
{
    if (!s_keyLookUpBuilt) {
        createVKeyLookUps(s_keyLookUp);
        s_keyLookUpBuilt = true;
    }
    // The mask keeps the index within 0 to 255, so the table needs at least 256 entries.
    return s_keyLookUp[keyCode & 0xFF];
}

void ZTGLView::appendToIOString(uint32_t character)
{
    // Backspace erases as the Delete key's character does, though it is never stored.
    const bool erase = character == kEraseCharacter || character == kBackspaceCharacter;
    // Outside 32 to 255 only Backspace goes on, to erase; the last character becomes 0 for it too.
    if (character < 32 || character > 255) {
        g_mac_lastchar = 0;
        if (character != kBackspaceCharacter) return;
    } else {
        g_mac_lastchar = int32_t(character);
    }
    if (g_IO_String_Curr < 0) g_IO_String_Curr = 0;
    constexpr int kFull = MAC_IO_STRING_LENGTH - 2;  // 1023 characters
    // A full buffer starts over with only its last character. At index 1023 the character at 1022
    // moves to 0 and the new one goes to 1. The clamp on the index covers a g_IO_String_Curr that
    // was set beyond the limit.
    if (g_IO_String_Curr >= kFull) {
        const uint32_t last = g_mac_IO_String[g_IO_String_Curr - 1 < kFull ? g_IO_String_Curr - 1 : kFull];
        std::memset(g_mac_IO_String, 0, sizeof g_mac_IO_String);
        g_mac_IO_String[0] = last;
        g_IO_String_Curr = 1;
    }
    // With no text to erase, Delete falls through and is stored as character 127, while Backspace
    // stops at the next test.
    if (erase && TypedLength() > 0) {
        if (g_IO_String_Curr > 0) --g_IO_String_Curr;
        g_mac_IO_String[g_IO_String_Curr] = 0;
        return;
    }
    if (character == kBackspaceCharacter) return;
    g_mac_IO_String[g_IO_String_Curr] = character;
    ++g_IO_String_Curr;
    g_mac_IO_String[g_IO_String_Curr] = 0;
}

void ZTGLView::keyDown(const HostEvent& event)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    // An event without characters changes nothing. Each pass uses the same key, so the first marks
    // it down, and further characters, like a key repeat, add neither text nor an edge.
    for (int i = 0; i < event.characterCount; ++i) {
        const int k = cIO_Keymap_Get(getVirtualKeyEquivalent(event.keyCode));
        if (!InKeyRange(k)) continue;
        g_mac_lastkey = g_mac_curkey = k;
        if (g_mac_keysDown[k] == 0) {
            appendToIOString(event.characters[i]);
            IO_Mailbox_Press(g_mac_keysDownEdge[k], g_mac_keysTapsWaiting[k]);
        }
        g_mac_keysDown[k] = 1;
    }
}

void ZTGLView::keyUp(const HostEvent& event)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (int i = 0; i < event.characterCount; ++i) {
        const int k = cIO_Keymap_Get(getVirtualKeyEquivalent(event.keyCode));
        if (!InKeyRange(k)) continue;
        // Unlike Release, this leaves an up edge even if the key is not recorded as held, for
        // example after clearKeys.
        g_mac_keysUpEdge[k] = 1;
        g_mac_keysDown[k] = 0;
        if (g_mac_curkey == k) g_mac_curkey = 0;
    }
}

void ZTGLView::flagsChanged(const HostEvent& event)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (const ModifierKeys& m : kModifiers) {
        const bool flagSet = (event.modifiers & m.flag) != 0;
        // Each event visits every modifier; Press and Release leave no new edge for one whose
        // state has not changed. With both Shift keys down, releasing the left one frees 160 but
        // keeps 16 and 161.
        if (m.generic != 0) flagSet ? Press(m.generic) : Release(m.generic);
        // Each side key follows its own press and release, so that letting go of
        // one Shift key never leaves it held while the other is down.
        int side = 0;
        if (event.keyCode == m.leftKey) side = m.leftCode;
        if (event.keyCode == m.rightKey) side = m.rightCode;
        if (side != 0) event.keyWentDown ? Press(side) : Release(side);
    }
}

// Drops held keys, edges and waiting taps together, so no leftover change is reported later. The
// current key, last key and typed text stay.
void ZTGLView::clearKeys()
{
    std::memset(g_mac_keysDown, 0, sizeof g_mac_keysDown);
    std::memset(g_mac_keysDownEdge, 0, sizeof g_mac_keysDownEdge);
    std::memset(g_mac_keysUpEdge, 0, sizeof g_mac_keysUpEdge);
    std::memset(g_mac_keysTapsWaiting, 0, sizeof g_mac_keysTapsWaiting);
}

// Takes a runner key code: it goes through the keymap but not through the platform lookup.
void ZTGLView::fakeKeyDown(int key) { Press(cIO_Keymap_Get(key)); }

void ZTGLView::fakeKeyUp(int key)
{
    const int k = cIO_Keymap_Get(key);
    if (!InKeyRange(k)) return;
    g_mac_keysUpEdge[k] = 1;
    g_mac_keysDown[k] = 0;
}

void ZTGLView::handleInputEvent(const HostEvent& event)
{
    switch (event.kind) {
    case HostEventKind::kPointerMoved: {
        // A move names no single button, so the lowest held one decides: left, right, then 2 to 4.
        // The copy exists because otherMouseDragged reads the number from the event. With buttons
        // 2 and 3 held, the move is a drag of button 2.
        HostEvent drag = event;
        if ((event.buttonsHeld & 1) != 0) return mouseDragged(event);
        if ((event.buttonsHeld & 2) != 0) return rightMouseDragged(event);
        for (int number = 2; number <= 4; ++number) {
            if ((event.buttonsHeld & (1u << number)) == 0) continue;
            drag.button = number;
            return otherMouseDragged(drag);
        }
        return mouseMoved(event);
    }
    case HostEventKind::kButtonDown:
        if (event.button == 0) return mouseDown(event);
        if (event.button == 1) return rightMouseDown(event);
        return otherMouseDown(event);
    case HostEventKind::kButtonUp:
        if (event.button == 0) return mouseUp(event);
        if (event.button == 1) return rightMouseUp(event);
        return otherMouseUp(event);
    case HostEventKind::kWheel: return scrollWheel(event);
    case HostEventKind::kFingerDown: return touchDown(event);
    case HostEventKind::kFingerMoved: return touchMoved(event);
    case HostEventKind::kFingerUp: return touchUp(event);
    case HostEventKind::kKeyDown: return keyDown(event);
    case HostEventKind::kKeyUp: return keyUp(event);
    case HostEventKind::kModifierChanged: return flagsChanged(event);
    // Text events only append characters and leave the key arrays alone.
    case HostEventKind::kText: {
        std::lock_guard<std::recursive_mutex> hold(lock);
        for (int i = 0; i < event.characterCount; ++i) appendToIOString(event.characters[i]);
        return;
    }
    default: return;
    }
}

void FakeKeyDown(int key) { ZTGLView::fakeKeyDown(key); }

void FakeKeyUp(int key) { ZTGLView::fakeKeyUp(key); }

// Takes a mailbox code as it is, without the keymap.
void clearkey(int key) { Release(key); }
