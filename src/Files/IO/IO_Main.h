// The one picture of keyboard, mouse, typed text and on-screen keys that
// every part of the runner reads during a step. The shell's view writes a raw
// mailbox between steps; IO_Start_Step latches it once per step, and the
// latched state then stays constant until the next latch.
#pragma once

#include <cstdint>

class IBuffer;
class IniFile;

constexpr int IO_KEY_COUNT = 256;
constexpr int IO_MOUSE_DEVICES = 10;
constexpr int IO_MOUSE_BUTTONS = 5;
// The typed text holds at most this many characters, then a terminator.
constexpr int IO_STRING_MAX = 1024;
constexpr int IO_TOUCH_POINTS = 128;
constexpr int IO_VIRTUAL_KEYS = 128;

// --- keyboard (key codes 0-255 after the key map)
extern uint8_t _IO_KeyDown[IO_KEY_COUNT];
extern uint8_t _IO_KeyPressed[IO_KEY_COUNT];
extern uint8_t _IO_KeyReleased[IO_KEY_COUNT];
// Feed the "any key" events; nothing on this platform sets them.
extern uint8_t _IO_AnySpecialKeysPressed;
extern uint8_t _IO_AnySpecialKeysReleased;
extern uint8_t _IO_AnySpecialKeysDown;
extern int32_t _IO_LastKey;
extern int32_t _IO_CurrentKey;  // 0 once that key is released
extern uint32_t _IO_LastChar;
extern uint32_t _IO_InputString[IO_STRING_MAX + 1];
extern int32_t _IO_KeyMap[IO_KEY_COUNT];

// --- mouse: devices 0-9, buttons 1-5 stored at device * 5 + button - 1
extern uint8_t _IO_ButtonDown[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
extern uint8_t _IO_ButtonPressed[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
extern uint8_t _IO_ButtonReleased[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
extern int32_t _IO_LastButton[IO_MOUSE_DEVICES];
extern int32_t _IO_CurrentButton[IO_MOUSE_DEVICES];  // highest-numbered button held, 0 for none
extern uint8_t _IO_WheelUp[IO_MOUSE_DEVICES];
extern uint8_t _IO_WheelDown[IO_MOUSE_DEVICES];
// Latched pointer of each device in window pixels.
extern int32_t g_MousePosX[IO_MOUSE_DEVICES];
extern int32_t g_MousePosY[IO_MOUSE_DEVICES];
extern int32_t g_IOFrameCount;
// Carried only by the raw step recording; nothing else sets it.
struct SIOMousePos {
    int32_t x, y;
};
extern SIOMousePos g_IO_MousePos;

// A coordinate or speed as a whole number, truncated and held at the int
// range (NaN 0): scaled positions and speeds can lie far beyond it.
inline int32_t IO_TruncatedInt(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// --- on-screen virtual keys: a script handle is the slot + 1
constexpr uint16_t VIRTUAL_KEY_IN_USE = 0x1;
constexpr uint16_t VIRTUAL_KEY_SHOWN = 0x2;
struct SVirtualKeyDef {
    uint16_t m_flags;
    uint16_t m_slot;
    int32_t m_x, m_y;            // top-left corner, GUI pixels
    int32_t m_right, m_bottom;   // exclusive edges
    int32_t m_width, m_height;
    int32_t m_carried[2];        // only carried through save and load
    int32_t m_key;               // key code raised, 0 for none
    int32_t m_button;            // mouse button 1-5 of device 0, raised when m_key is 0
};
extern SVirtualKeyDef* g_pVirtualKeys;
extern int32_t g_NumSoftwareKeys;

// Virtual keys touched at the previous latch, one bit per slot: all 128 slots
// take part in pressing.
struct SVirtualKeySet {
    uint64_t m_bits[IO_VIRTUAL_KEYS / 64] = {};
    bool Has(int slot) const { return ((m_bits[slot >> 6] >> (slot & 63)) & 1u) != 0; }
    void Add(int slot) { m_bits[slot >> 6] |= uint64_t{1} << (slot & 63); }
};
extern SVirtualKeySet g_LastVirtualKeys;

// --- pointer events: a negative state marks a point down and not yet consumed
struct SInputEvent {
    int32_t m_state;
    int32_t m_x, m_y;  // window pixels
    int32_t m_spare[2];
};
extern SInputEvent g_InputEvents[IO_TOUCH_POINTS];

// --- the view's raw mailbox. The view records into it between steps; the
// runner's part of it is declared here, the g_mac_ part by the view.
extern int32_t g_MouseX, g_MouseY;        // device pixels, origin top left
extern int32_t g_DoMouseButton;           // bit b: button b + 1 held
extern int32_t g_DoMouseButton_Last;      // the bits seen at the previous latch
// Buttons that went down (up) since the last latch, in the bits of
// g_DoMouseButton: a click between two latches leaves both edges.
extern int32_t g_DoMouseButtonDownEdge, g_DoMouseButtonUpEdge;
extern uint8_t g_MouseWheelUp, g_MouseWheelDown;
// Fingers on the surface beyond the first (which is the mouse of device 0):
// finger slot n is device n; bit n of the masks is slot n.
extern int32_t g_TouchX[IO_MOUSE_DEVICES], g_TouchY[IO_MOUSE_DEVICES];  // device pixels
extern int32_t g_TouchDown, g_TouchDownEdge, g_TouchUpEdge;
extern int32_t g_IO_String_Curr;          // length of the typed text, the view's next write position
extern uint8_t g_mac_keysDown[IO_KEY_COUNT];
extern uint8_t g_mac_keysDownEdge[IO_KEY_COUNT];
extern uint8_t g_mac_keysUpEdge[IO_KEY_COUNT];
// Taps that wait for a latch of their own: a press of a key, button or
// finger that comes while its press since the last latch is still unread (it
// was let go and pressed again) waits here, each with its release, and every
// latch takes one, so that each tap is pressed and released in a step of its
// own whatever the time between two steps. Index: key code, button - 1, finger slot.
constexpr uint8_t IO_TAPS_WAITING_MAX = 64;
extern uint8_t g_mac_keysTapsWaiting[IO_KEY_COUNT];
extern uint8_t g_DoMouseButtonTapsWaiting[IO_MOUSE_BUTTONS];
extern uint8_t g_TouchTapsWaiting[IO_MOUSE_DEVICES];

// The view's record of a press of an input that is not held: the first since
// the last latch sets its edge, a further one waits.
inline void IO_Mailbox_Press(uint8_t& downEdge, uint8_t& waiting)
{
    if (downEdge == 0)
        downEdge = 1;
    else if (waiting < IO_TAPS_WAITING_MAX)
        ++waiting;
}
// The same for the inputs of bits that are not in held, bit n of the first
// count waiting in waiting[n].
void IO_Mailbox_PressBits(int count, int32_t bits, int32_t held, int32_t& downEdges, uint8_t* waiting);
// Takes one press of a key from the mailbox, as the in-window message does
// outside the steps; false when none came.
bool IO_Mailbox_TakeKeyPress(int key);
extern int32_t g_mac_curkey, g_mac_lastkey, g_mac_lastchar;
extern uint32_t g_mac_IO_String[IO_STRING_MAX + 1];

// --- other settings
extern int32_t g_ClickOnTap;
extern bool g_ProfileFrameRequested;

// --- life cycle
void IO_Init();
void IO_Setup(IniFile* ini);
void IO_SetupM(IniFile* ini);
void IO_Init_TForm();
void IO_Quit();
void IO_Clear();
void IO_String_Clear();
void IO_Key_Clear_All();
void IO_Button_Clear_All(int device);
void IO_Keymap_Clear();

// --- per step
void IO_Start_Step();
// The latch without the clearing of edges.
void IO_Update();
// The view's mailbox into the latched state (device 0).
void IO_UpdateM();
void IO_Render();

// --- accessors: outside their ranges they read 0 or false and ignore writes
bool IO_Key_Down(int key);
bool IO_Key_Pressed(int key);
bool IO_Key_Released(int key);
void IO_Key_Clear(int key);
int IO_Key_Last_Get();
int IO_Key_Current_Get();
void IO_Key_Last_Set(int key);
void IO_Key_Current_Set(int key);
uint32_t IO_Char_Last_Get();
void IO_Char_Last_Set(uint32_t character);
// The typed text as UTF-8, valid until the next call.
const char* IO_String_Get();
void IO_String_Set(const char* text);
bool IO_Button_Down(int button, int device);
bool IO_Button_Pressed(int button, int device);
bool IO_Button_Released(int button, int device);
void IO_Button_Clear(int button, int device);
int IO_Button_Last_Get(int device);
int IO_Button_Current_Get(int device);
void IO_Button_Last_Set(int button, int device);
void IO_Button_Current_Set(int button, int device);
bool IO_Wheel_Up(int device);
bool IO_Wheel_Down(int device);
int IO_Keymap_Get(int key);
void IO_Keymap_Set(int key, int code);
extern "C" int cIO_Keymap_Get(int key);

// --- virtual keys
SVirtualKeyDef* AllocateVirtualKey();
void FreeVirtualKey(SVirtualKeyDef* key);
void FreeVirtualKey(int slot);
void DeleteAllVirtualKeys();
void ProcessVirtualKeys();
void VirtualKeys_Serialise(IBuffer* buffer);
// The saved block read whole, nothing changed yet.
struct SavedVirtualKeys {
    SVirtualKeyDef m_keys[IO_VIRTUAL_KEYS];
    int m_count = 0;
};
bool VirtualKeys_Read(IBuffer* buffer, SavedVirtualKeys& out);
void VirtualKeys_Commit(const SavedVirtualKeys& saved);
// Both of the above: false, with the keys unchanged, for a damaged block.
bool VirtualKeys_DeSerialise(IBuffer* buffer);

// --- debug key hooks (previous and current state of a key)
void ProfileFrameRequest(bool previous, bool current);
void VMFlipRequest(bool previous, bool current);
