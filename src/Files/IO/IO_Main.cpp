/*
 * Turns the raw input that the view records between steps into arrays that scripts and events can
 * read as one fixed picture during a step. IO_Start_Step drives it: old edges are cleared, then,
 * unless IO_Playback_Update reports true, the mailbox, gamepads, virtual keys and input sink are
 * worked through in that order. Mouse, finger and key edges share one rule, LatchEdges, which
 * spreads quick taps over several steps. The virtual keys live in a table that IO_Init allocates
 * and IO_Quit frees; they add to the latched keys and buttons, and can be saved and loaded.
 */
#include "Files/IO/IO_Main.h"

#include <cstring>

#include "Files/Base/IniFile.h"
#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Record.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Platform/MemoryManager.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Window.h"

// --- keyboard
uint8_t _IO_KeyDown[IO_KEY_COUNT];
uint8_t _IO_KeyPressed[IO_KEY_COUNT];
uint8_t _IO_KeyReleased[IO_KEY_COUNT];
uint8_t _IO_AnySpecialKeysPressed = 0;
uint8_t _IO_AnySpecialKeysReleased = 0;
uint8_t _IO_AnySpecialKeysDown = 0;
int32_t _IO_LastKey = 0;
int32_t _IO_CurrentKey = 0;
uint32_t _IO_LastChar = 0;
uint32_t _IO_InputString[IO_STRING_MAX + 1];
int32_t _IO_KeyMap[IO_KEY_COUNT];

// --- mouse
uint8_t _IO_ButtonDown[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
uint8_t _IO_ButtonPressed[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
uint8_t _IO_ButtonReleased[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
int32_t _IO_LastButton[IO_MOUSE_DEVICES];
int32_t _IO_CurrentButton[IO_MOUSE_DEVICES];
uint8_t _IO_WheelUp[IO_MOUSE_DEVICES];
uint8_t _IO_WheelDown[IO_MOUSE_DEVICES];
int32_t g_MousePosX[IO_MOUSE_DEVICES];
int32_t g_MousePosY[IO_MOUSE_DEVICES];
int32_t g_IOFrameCount = 0;
SIOMousePos g_IO_MousePos = {0, 0};

// --- virtual keys and pointer events
SVirtualKeyDef* g_pVirtualKeys = nullptr;
int32_t g_NumSoftwareKeys = IO_VIRTUAL_KEYS;
SVirtualKeySet g_LastVirtualKeys;
SInputEvent g_InputEvents[IO_TOUCH_POINTS];

// --- the runner's part of the view's mailbox
int32_t g_MouseX = 0;
int32_t g_MouseY = 0;
int32_t g_DoMouseButton = 0;
// Compared with g_DoMouseButton at each latch, so that a change of the held mask counts as an edge
// even without an edge bit.
int32_t g_DoMouseButton_Last = 0;
int32_t g_DoMouseButtonDownEdge = 0;
int32_t g_DoMouseButtonUpEdge = 0;
uint8_t g_MouseWheelUp = 0;
uint8_t g_MouseWheelDown = 0;
int32_t g_TouchX[IO_MOUSE_DEVICES];
int32_t g_TouchY[IO_MOUSE_DEVICES];
int32_t g_TouchDown = 0;
int32_t g_TouchDownEdge = 0;
int32_t g_TouchUpEdge = 0;
uint8_t g_DoMouseButtonTapsWaiting[IO_MOUSE_BUTTONS];
uint8_t g_TouchTapsWaiting[IO_MOUSE_DEVICES];
int32_t g_IO_String_Curr = 0;

int32_t g_ClickOnTap = 0;
bool g_ProfileFrameRequested = false;

namespace {

// Saved-game block version of the virtual keys.
constexpr int32_t kVirtualKeysVersion = 852;

inline bool KeyInRange(int key) { return key >= 0 && key < IO_KEY_COUNT; }
inline bool DeviceInRange(int device) { return device >= 0 && device < IO_MOUSE_DEVICES; }
inline bool ButtonInRange(int button) { return button >= 1 && button <= IO_MOUSE_BUTTONS; }
// Button 3 of device 2 lies at 2 * 5 + 3 - 1 = 12. Both arguments must be checked first: button 0
// of device 1 would give 4, which is button 5 of device 0.
inline int ButtonSlot(int button, int device) { return device * IO_MOUSE_BUTTONS + button - 1; }

// Resets the latched keyboard and also the view's current key, last key and text, which the next
// IO_UpdateM would otherwise copy back. The view's held keys and edges stay, so a key still held
// reads down again at the next latch.
void ClearKeyboard()
{
    std::memset(_IO_KeyDown, 0, sizeof _IO_KeyDown);
    std::memset(_IO_KeyPressed, 0, sizeof _IO_KeyPressed);
    std::memset(_IO_KeyReleased, 0, sizeof _IO_KeyReleased);
    _IO_AnySpecialKeysPressed = _IO_AnySpecialKeysReleased = _IO_AnySpecialKeysDown = 0;
    _IO_LastKey = 0;
    _IO_CurrentKey = 0;
    _IO_LastChar = 0;
    g_mac_curkey = 0;
    g_mac_lastkey = 0;
    IO_String_Clear();
}

void ClearMouse()
{
    std::memset(_IO_ButtonDown, 0, sizeof _IO_ButtonDown);
    std::memset(_IO_ButtonPressed, 0, sizeof _IO_ButtonPressed);
    std::memset(_IO_ButtonReleased, 0, sizeof _IO_ButtonReleased);
    std::memset(_IO_WheelUp, 0, sizeof _IO_WheelUp);
    std::memset(_IO_WheelDown, 0, sizeof _IO_WheelDown);
    _IO_LastButton[0] = 0;
    _IO_CurrentButton[0] = 0;
}

// The edges and wheel flags live from one latch to the next.
void ClearEdges()
{
    // IO_UpdateM only raises mouse and finger edges and never lowers them, so without this
    // clearing a click would read as pressed in every later step.
    std::memset(_IO_KeyPressed, 0, sizeof _IO_KeyPressed);
    std::memset(_IO_KeyReleased, 0, sizeof _IO_KeyReleased);
    std::memset(_IO_ButtonPressed, 0, sizeof _IO_ButtonPressed);
    std::memset(_IO_ButtonReleased, 0, sizeof _IO_ButtonReleased);
    std::memset(_IO_WheelUp, 0, sizeof _IO_WheelUp);
    std::memset(_IO_WheelDown, 0, sizeof _IO_WheelDown);
}

// Raises now/changed/released of one virtual key on a key code or on a mouse button of device 0.
void RaiseVirtualKey(const SVirtualKeyDef& key, bool now, bool changed)
{
    uint8_t* down;
    uint8_t* pressed;
    uint8_t* released;
    int index;
    // A key code takes precedence; the button counts only when the code is 0. A value out of range
    // raises nothing.
    if (key.m_key != 0) {
        if (!KeyInRange(key.m_key)) return;
        down = _IO_KeyDown;
        pressed = _IO_KeyPressed;
        released = _IO_KeyReleased;
        index = key.m_key;
    } else {
        if (!ButtonInRange(key.m_button)) return;
        down = _IO_ButtonDown;
        pressed = _IO_ButtonPressed;
        released = _IO_ButtonReleased;
        index = ButtonSlot(key.m_button, 0);
    }
    // A key touched at three latches in a row and then let go reads pressed at the first, down at
    // the second and third, and released at the fourth. The values are ORed in so that a real key
    // or button already latched on the same index is kept.
    pressed[index] |= static_cast<uint8_t>(now && changed);
    down[index] |= static_cast<uint8_t>(now && !changed);
    released[index] |= static_cast<uint8_t>(changed && !now);
}

// The whole live latch: the view's mailbox, gamepads, virtual keys, then the input sink.
void LatchLive()
{
    // IO_UpdateM must come before ProcessVirtualKeys: it assigns the down states, and would wipe
    // what the virtual keys had raised. The input sink comes last, once the others have filled the
    // latched state.
    IO_UpdateM();
    GamepadUpdateM();
    ProcessVirtualKeys();
    if (g_pInputSink->m_recording)
        g_pInputSink->RecordFrame();
    else if (g_pInputSink->m_playing)
        g_pInputSink->PlaybackFrame();
}

// A GUI coordinate on one axis of the window.
float GuiToWindow(float gui, int guiSize, int deviceSize, int offset)
{
    // A GUI size of -1 means the GUI is as large as the window. The offset is taken as equal on
    // both sides: 100 on a GUI of 400, in a window of 800 with offset 40, gives 100 / 400 * 720 +
    // 40 = 220.
    const float size = guiSize == -1 ? static_cast<float>(deviceSize) : static_cast<float>(guiSize);
    return gui / size * static_cast<float>(deviceSize - 2 * offset) + static_cast<float>(offset);
}

// Holds IO_STRING_MAX characters at the four bytes UTF-8 needs at most, and a terminator. Every
// IO_String_Get writes here, over the text of the call before.
char s_stringUtf8[IO_STRING_MAX * 4 + 1];

struct SLatchedEdges {
    bool down, pressed, released;
};

// One input at the latch: what this step shows, and the edges left for the
// next latch. While taps wait, this step shows the first tap alone (pressed
// and released, not down) and the next one's press is left in the edge, with
// its release when a further tap follows or the input is no longer held.
SLatchedEdges LatchEdges(bool held, uint8_t& downEdge, uint8_t& upEdge, uint8_t& waiting)
{
    // The plain case: down follows the held state, and both edges are used up by being shown.
    if (waiting == 0) {
        const SLatchedEdges shown{held, downEdge != 0, upEdge != 0};
        downEdge = upEdge = 0;
        return shown;
    }
    --waiting;
    downEdge = 1;
    // Two quick taps, let go again, arrive as both edges set and one waiting. The first latch
    // shows a tap and leaves both edges set with none waiting; the second shows the other tap. If
    // the second press is still held, no release is left, and the next latch shows it pressed and
    // down.
    upEdge = waiting > 0 || !held ? 1 : 0;
    return {false, true, true};
}

// LatchEdges over the inputs of bits (bit n: waiting[n]), edges as masks.
void LatchEdgeBits(int count, int32_t held, int32_t& downEdges, int32_t& upEdges, uint8_t* waiting,
                   SLatchedEdges* shown)
{
    // What is left is gathered apart from the incoming masks, because those are still being read
    // for the later bits.
    int32_t downLeft = 0, upLeft = 0;
    for (int n = 0; n < count; ++n) {
        const int32_t bit = int32_t(1) << n;
        uint8_t down = (downEdges & bit) != 0, up = (upEdges & bit) != 0;
        shown[n] = LatchEdges((held & bit) != 0, down, up, waiting[n]);
        if (down != 0) downLeft |= bit;
        if (up != 0) upLeft |= bit;
    }
    downEdges = downLeft;
    upEdges = upLeft;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

void IO_Init()
{
    std::memset(g_InputEvents, 0, sizeof g_InputEvents);
    ClearKeyboard();
    ClearMouse();
    IO_Keymap_Clear();
    IO_OpenRawRecording();
    // A second IO_Init keeps the block it already has and only wipes it, so nothing leaks and
    // pointers to slots stay valid.
    if (g_pVirtualKeys == nullptr) {
        g_pVirtualKeys = static_cast<SVirtualKeyDef*>(
            MemoryManager::Alloc(sizeof(SVirtualKeyDef) * IO_VIRTUAL_KEYS, __FILE__, __LINE__, true));
    }
    // If the allocation failed the table stays null, and the virtual key functions check for that.
    if (g_pVirtualKeys != nullptr) {
        std::memset(g_pVirtualKeys, 0, sizeof(SVirtualKeyDef) * IO_VIRTUAL_KEYS);
        for (int slot = 0; slot < IO_VIRTUAL_KEYS; ++slot) g_pVirtualKeys[slot].m_slot = static_cast<uint16_t>(slot);
    }
    // VirtualKeys_Commit may have lowered the count to that of a saved game; all slots take part
    // again from here.
    g_NumSoftwareKeys = IO_VIRTUAL_KEYS;
    g_LastVirtualKeys = SVirtualKeySet();
}

void IO_Setup(IniFile* ini) { IO_SetupM(ini); }

void IO_SetupM(IniFile* ini)
{
    // Without an ini the setting keeps its present value; with one that lacks the entry it becomes
    // 0.
    if (ini != nullptr) g_ClickOnTap = ini->ReadInt("IPAD_OPTIONS", "CLICK_ON_TAP", 0);
}

void IO_Init_TForm() {}

void IO_Quit()
{
    GamepadQuitM();
    IO_CloseRawRecording();
    MemoryManager::Free(g_pVirtualKeys);
    // With the pointer null, later virtual key calls do nothing and a new IO_Init allocates again.
    g_pVirtualKeys = nullptr;
}

void IO_Clear()
{
    ClearKeyboard();
    ClearMouse();
}

void IO_String_Clear() { IO_String_Set(nullptr); }

void IO_Key_Clear_All() { ClearKeyboard(); }

// Clears only the latched state of one device. The mailbox is left alone, so a button still held
// reads down again at the next latch.
void IO_Button_Clear_All(int device)
{
    if (!DeviceInRange(device)) return;
    _IO_LastButton[device] = 0;
    _IO_CurrentButton[device] = 0;
    for (int button = 1; button <= IO_MOUSE_BUTTONS; ++button) {
        const int slot = ButtonSlot(button, device);
        _IO_ButtonDown[slot] = _IO_ButtonPressed[slot] = _IO_ButtonReleased[slot] = 0;
    }
    _IO_WheelUp[device] = _IO_WheelDown[device] = 0;
}

void IO_Keymap_Clear()
{
    // Each key starts out mapped to its own code.
    for (int key = 0; key < IO_KEY_COUNT; ++key) _IO_KeyMap[key] = key;
}

// ---------------------------------------------------------------------------
// Per step

void IO_Start_Step()
{
    ++g_IOFrameCount;
    // Must come before the latch, which would otherwise lose the edges it has just set.
    ClearEdges();
    // When playback supplies the step, the live latch is skipped and the mailbox is left unread.
    if (!IO_Playback_Update()) LatchLive();
    // Runs after either source, when the step's state is settled.
    IO_Record();
}

void IO_Update() { LatchLive(); }

void IO_UpdateM()
{
    g_MousePosX[0] = g_MouseX;
    g_MousePosY[0] = g_MouseY;
    // Has to be taken before the new current button is worked out below.
    _IO_LastButton[0] = _IO_CurrentButton[0];

    // Button edges accumulate in the view between latches as key edges do:
    // a button clicked between two steps reads pressed and released, not down.
    int32_t pressed = g_DoMouseButtonDownEdge | (g_DoMouseButton & ~g_DoMouseButton_Last);
    // Changes of the held mask are added to the recorded edges. With 3 at the last latch (buttons
    // 1 and 2) and 2 now, bit 0 is released, which is button 1.
    int32_t released = g_DoMouseButtonUpEdge | (g_DoMouseButton_Last & ~g_DoMouseButton);
    SLatchedEdges buttons[IO_MOUSE_BUTTONS];
    // Shows one tap for each button and leaves in the two masks only what later latches still have
    // to show.
    LatchEdgeBits(IO_MOUSE_BUTTONS, g_DoMouseButton, pressed, released, g_DoMouseButtonTapsWaiting, buttons);
    int current = 0;
    for (int button = 1; button <= IO_MOUSE_BUTTONS; ++button) {
        const SLatchedEdges& b = buttons[button - 1];
        const int slot = ButtonSlot(button, 0);
        // Down is assigned, while the edges are only raised, so a further latch by IO_Update
        // within the same step does not drop a click already shown.
        _IO_ButtonDown[slot] = b.down ? 1 : 0;
        if (b.pressed) _IO_ButtonPressed[slot] = 1;
        if (b.released) _IO_ButtonReleased[slot] = 1;
        // The buttons run upward, so the highest one held is the last to be stored.
        if (b.down) current = button;
    }
    _IO_CurrentButton[0] = current;
    // Set only after the comparison above, which needs the old mask.
    g_DoMouseButton_Last = g_DoMouseButton;
    g_DoMouseButtonDownEdge = pressed;
    g_DoMouseButtonUpEdge = released;

    // Further fingers hold button 1 of their own device, with edges kept as the mouse's are.
    SLatchedEdges fingers[IO_MOUSE_DEVICES];
    // Slot 0 is latched with the rest, which uses up its edges, but the loop below starts at 1
    // because device 0 belongs to the mouse.
    LatchEdgeBits(IO_MOUSE_DEVICES, g_TouchDown, g_TouchDownEdge, g_TouchUpEdge, g_TouchTapsWaiting, fingers);
    for (int device = 1; device < IO_MOUSE_DEVICES; ++device) {
        const SLatchedEdges& f = fingers[device];
        const int slot = ButtonSlot(1, device);
        g_MousePosX[device] = g_TouchX[device];
        g_MousePosY[device] = g_TouchY[device];
        _IO_LastButton[device] = _IO_CurrentButton[device];
        _IO_ButtonDown[slot] = f.down ? 1 : 0;
        if (f.pressed) _IO_ButtonPressed[slot] = 1;
        if (f.released) _IO_ButtonReleased[slot] = 1;
        _IO_CurrentButton[device] = f.down ? 1 : 0;
    }

    // Up wins over down within one period.
    _IO_WheelUp[0] = g_MouseWheelUp;
    _IO_WheelDown[0] = g_MouseWheelUp ? 0 : g_MouseWheelDown;
    // Taken once: a turn of the wheel shows in one latch and not in the next.
    g_MouseWheelUp = 0;
    g_MouseWheelDown = 0;

    // The whole array is copied, including the room for the terminator after the last character.
    std::memcpy(_IO_InputString, g_mac_IO_String, sizeof _IO_InputString);
    _IO_LastChar = static_cast<uint32_t>(g_mac_lastchar);
    _IO_CurrentKey = g_mac_curkey;
    _IO_LastKey = g_mac_lastkey;

    // Codes 0-254: edges accumulate in the view between latches, so a key
    // tapped between two steps reads pressed and released, not down.
    for (int key = 0; key < IO_KEY_COUNT - 1; ++key) {
        // The mailbox entries are passed by reference, so this call also uses up the edge or takes
        // one waiting tap. Unlike the buttons, key edges are assigned, so a second latch replaces
        // those of the first.
        const SLatchedEdges k = LatchEdges(g_mac_keysDown[key] != 0, g_mac_keysDownEdge[key], g_mac_keysUpEdge[key],
                                           g_mac_keysTapsWaiting[key]);
        _IO_KeyDown[key] = k.down ? 1 : 0;
        _IO_KeyPressed[key] = k.pressed ? 1 : 0;
        _IO_KeyReleased[key] = k.released ? 1 : 0;
    }
}

void IO_Mailbox_PressBits(int count, int32_t bits, int32_t held, int32_t& downEdges, uint8_t* waiting)
{
    // An input already held is no new press. With bits 5 and held 1, only bit 2 remains.
    const int32_t pressed = bits & ~held;
    for (int n = 0; n < count; ++n) {
        const int32_t bit = int32_t(1) << n;
        if ((pressed & bit) == 0) continue;
        // The edge is a copy, used only to decide between a first press and a waiting one: if bit
        // 2 had its edge already, waiting[2] goes up by one. The mask itself is updated once,
        // after the loop.
        uint8_t edge = (downEdges & bit) != 0;
        IO_Mailbox_Press(edge, waiting[n]);
    }
    downEdges |= pressed;
}

bool IO_Mailbox_TakeKeyPress(int key)
{
    if (!KeyInRange(key) || g_mac_keysDownEdge[key] == 0) return false;
    // Waiting taps are taken first and the edge last, since the edge stands for one press of its
    // own. An edge with two waiting gives true three times, then false.
    if (g_mac_keysTapsWaiting[key] > 0)
        --g_mac_keysTapsWaiting[key];
    else
        g_mac_keysDownEdge[key] = 0;
    return true;
}

void IO_Render()
{
    if (g_pVirtualKeys == nullptr) return;
    // Counted beforehand so that debug drawing is not begun when there is nothing to draw.
    int shown = 0;
    for (int slot = 0; slot < g_NumSoftwareKeys; ++slot)
        if ((g_pVirtualKeys[slot].m_flags & VIRTUAL_KEY_SHOWN) != 0) ++shown;
    if (shown == 0) return;

    int left = 0, top = 0, right = 0, bottom = 0;
    Get_FullScreenOffset(left, top, right, bottom);
    GraphicsPerf::BeginDebugDraw();
    for (int slot = 0; slot < g_NumSoftwareKeys; ++slot) {
        const SVirtualKeyDef& key = g_pVirtualKeys[slot];
        if ((key.m_flags & VIRTUAL_KEY_SHOWN) == 0) continue;
        const float x1 = GuiToWindow(key.m_x, g_GUI_Width, g_DeviceWidth, left);
        const float y1 = GuiToWindow(key.m_y, g_GUI_Height, g_DeviceHeight, top);
        const float x2 = GuiToWindow(key.m_right, g_GUI_Width, g_DeviceWidth, left);
        const float y2 = GuiToWindow(key.m_bottom, g_GUI_Height, g_DeviceHeight, top);
        auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZCUV, 6));
        // Leaves the loop rather than the function, so that EndDebugDraw still matches the begin
        // above.
        if (v == nullptr) break;
        // Two triangles share the diagonal from top left to bottom right: the first three corners
        // cover the upper right half, the last three the lower left.
        const float xs[6] = {x1, x2, x2, x2, x1, x1};
        const float ys[6] = {y1, y1, y2, y2, y2, y1};
        for (int i = 0; i < 6; ++i) v[i] = {xs[i], ys[i], 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f};
    }
    GraphicsPerf::EndDebugDraw();
}

// ---------------------------------------------------------------------------
// Accessors

bool IO_Key_Down(int key) { return KeyInRange(key) && _IO_KeyDown[key] != 0; }
bool IO_Key_Pressed(int key) { return KeyInRange(key) && _IO_KeyPressed[key] != 0; }
bool IO_Key_Released(int key) { return KeyInRange(key) && _IO_KeyReleased[key] != 0; }

// Hides the key for the rest of the step only; if it is still held, the next latch shows it down
// again, without a new press.
void IO_Key_Clear(int key)
{
    if (!KeyInRange(key)) return;
    _IO_KeyDown[key] = _IO_KeyPressed[key] = _IO_KeyReleased[key] = 0;
}

int IO_Key_Last_Get() { return _IO_LastKey; }
int IO_Key_Current_Get() { return _IO_CurrentKey; }

void IO_Key_Last_Set(int key)
{
    _IO_LastKey = key;
    // Written to the mailbox too, or the next IO_UpdateM would bring the old key back. The current
    // key in the mailbox becomes 0 and reads so from that latch on.
    g_mac_lastkey = key;
    g_mac_curkey = 0;
}

void IO_Key_Current_Set(int key)
{
    // Only the latched value changes, so it lasts until the next latch copies the view's key over
    // it.
    if (KeyInRange(key)) _IO_CurrentKey = key;
}

uint32_t IO_Char_Last_Get() { return _IO_LastChar; }

void IO_Char_Last_Set(uint32_t character)
{
    _IO_LastChar = character;
    // The view's copy is set as well, because each live latch reads the last character from there.
    g_mac_lastchar = static_cast<int32_t>(character);
}

const char* IO_String_Get()
{
    char* out = s_stringUtf8;
    // Stops at the first zero or after IO_STRING_MAX characters, which keeps the output inside its
    // buffer.
    for (int i = 0; i < IO_STRING_MAX && _IO_InputString[i] != 0; ++i) utf8_add_char(&out, _IO_InputString[i]);
    *out = '\0';
    return s_stringUtf8;
}

void IO_String_Set(const char* text)
{
    // Clearing the whole array first leaves a zero after the new text whatever its length. Null
    // and empty text both give an empty string, and text past IO_STRING_MAX characters is cut off.
    std::memset(_IO_InputString, 0, sizeof _IO_InputString);
    int length = 0;
    if (text != nullptr) {
        while (*text != '\0' && length < IO_STRING_MAX) _IO_InputString[length++] = utf8_extract_char(&text);
    }
    // The view writes its next character at this index, so it has to match the text just stored.
    g_IO_String_Curr = length;
    // Typing continues from the script's value.
    std::memcpy(g_mac_IO_String, _IO_InputString, sizeof _IO_InputString);
}

bool IO_Button_Down(int button, int device)
{
    return ButtonInRange(button) && DeviceInRange(device) && _IO_ButtonDown[ButtonSlot(button, device)] != 0;
}

bool IO_Button_Pressed(int button, int device)
{
    return ButtonInRange(button) && DeviceInRange(device) && _IO_ButtonPressed[ButtonSlot(button, device)] != 0;
}

bool IO_Button_Released(int button, int device)
{
    return ButtonInRange(button) && DeviceInRange(device) && _IO_ButtonReleased[ButtonSlot(button, device)] != 0;
}

void IO_Button_Clear(int button, int device)
{
    if (!ButtonInRange(button) || !DeviceInRange(device)) return;
    const int slot = ButtonSlot(button, device);
    _IO_ButtonDown[slot] = _IO_ButtonPressed[slot] = _IO_ButtonReleased[slot] = 0;
}

int IO_Button_Last_Get(int device) { return DeviceInRange(device) ? _IO_LastButton[device] : 0; }
int IO_Button_Current_Get(int device) { return DeviceInRange(device) ? _IO_CurrentButton[device] : 0; }

void IO_Button_Last_Set(int button, int device)
{
    // Button 0 is out of range and ignored, so the setters cannot store "none";
    // IO_Button_Clear_All does that.
    if (ButtonInRange(button) && DeviceInRange(device)) _IO_LastButton[device] = button;
}

void IO_Button_Current_Set(int button, int device)
{
    // Lasts until the next live latch, which moves this value to the last button and works out the
    // current one anew.
    if (ButtonInRange(button) && DeviceInRange(device)) _IO_CurrentButton[device] = button;
}

bool IO_Wheel_Up(int device) { return DeviceInRange(device) && _IO_WheelUp[device] != 0; }
bool IO_Wheel_Down(int device) { return DeviceInRange(device) && _IO_WheelDown[device] != 0; }

// A code outside the table stands for itself.
int IO_Keymap_Get(int key) { return KeyInRange(key) ? _IO_KeyMap[key] : key; }

void IO_Keymap_Set(int key, int code)
{
    if (KeyInRange(key)) _IO_KeyMap[key] = code;
}

extern "C" int cIO_Keymap_Get(int key) { return IO_Keymap_Get(key); }

// ---------------------------------------------------------------------------
// Virtual keys

SVirtualKeyDef* AllocateVirtualKey()
{
    if (g_pVirtualKeys == nullptr) return nullptr;
    // A slot is free while its flags are 0, and the lowest free one is given. It is not reserved
    // here: until the caller sets its flags, another call returns the same slot. Its other fields
    // may still hold an earlier key's values.
    for (int slot = 0; slot < IO_VIRTUAL_KEYS; ++slot)
        if (g_pVirtualKeys[slot].m_flags == 0) return &g_pVirtualKeys[slot];
    return nullptr;
}

void FreeVirtualKey(SVirtualKeyDef* key)
{
    if (key != nullptr) key->m_flags = 0;
}

// Takes the slot, not the script handle, which is one higher. Slots outside the table are ignored.
void FreeVirtualKey(int slot)
{
    if (g_pVirtualKeys != nullptr && slot >= 0 && slot < IO_VIRTUAL_KEYS) g_pVirtualKeys[slot].m_flags = 0;
}

void DeleteAllVirtualKeys()
{
    if (g_pVirtualKeys == nullptr) return;
    // Covers the whole table and not just g_NumSoftwareKeys, so slots beyond a smaller loaded
    // count are freed too.
    for (int slot = 0; slot < IO_VIRTUAL_KEYS; ++slot) g_pVirtualKeys[slot].m_flags = 0;
}

void ProcessVirtualKeys()
{
    if (g_pVirtualKeys == nullptr) return;
    // Held to the size of the table, which also bounds the bits of SVirtualKeySet.
    const int slots = g_NumSoftwareKeys < IO_VIRTUAL_KEYS ? g_NumSoftwareKeys : IO_VIRTUAL_KEYS;
    bool anyDefined = false;
    for (int slot = 0; slot < slots && !anyDefined; ++slot)
        anyDefined = (g_pVirtualKeys[slot].m_flags & VIRTUAL_KEY_IN_USE) != 0;

    SVirtualKeySet touched;
    // The points are consumed even when no key is defined, so an old touch cannot press a key
    // created later. A consumed point counts again only when its state is made negative once more,
    // so a finger that stays down has to be marked anew for each latch.
    for (SInputEvent& point : g_InputEvents) {
        if (point.m_state >= 0) continue;
        if (anyDefined) {
            // The point is taken as (x, y, 0, 1), so only the two axis columns and the translation
            // matter. With a scale of 0.5 and a shift of -10, x = 100 becomes 40.
            const ztMatrix& m = g_ScreenToGUITransform;
            const float x = static_cast<float>(point.m_x);
            const float y = static_cast<float>(point.m_y);
            const int32_t gx = IO_TruncatedInt(m.m[0] * x + m.m[4] * y + m.m[12]);
            const int32_t gy = IO_TruncatedInt(m.m[1] * x + m.m[5] * y + m.m[13]);
            for (int slot = 0; slot < slots; ++slot) {
                const SVirtualKeyDef& key = g_pVirtualKeys[slot];
                if ((key.m_flags & VIRTUAL_KEY_IN_USE) == 0) continue;
                // The far edges are excluded, so keys that share an edge never both take one
                // point: a key from 10 to 20 is hit at 10 through 19. Keys that overlap are all
                // touched, as the search goes on after a hit.
                if (key.m_x <= gx && gx < key.m_right && key.m_y <= gy && gy < key.m_bottom) touched.Add(slot);
            }
        }
        point.m_state = 0;  // consumed
    }
    if (anyDefined) {
        for (int slot = 0; slot < slots; ++slot) {
            const SVirtualKeyDef& key = g_pVirtualKeys[slot];
            if ((key.m_flags & VIRTUAL_KEY_IN_USE) == 0) continue;
            const bool now = touched.Has(slot);
            // Compares with the previous latch, so a key counts as changed only when a touch
            // begins or ends, however many points lie on it.
            const bool changed = now != g_LastVirtualKeys.Has(slot);
            RaiseVirtualKey(key, now, changed);
        }
    }
    // Replaced only after the loop has compared against it. With no key defined the set is empty,
    // and the earlier touches are forgotten.
    g_LastVirtualKeys = touched;
}

void VirtualKeys_Serialise(IBuffer* buffer)
{
    auto writeS32 = [buffer](int32_t n) {
        RValue v;
        v.val = n;
        v.flags = 0;
        v.kind = VALUE_REAL;
        buffer->Write(eBuffer_S32, &v);
    };
    auto writeS16 = [buffer](int32_t n) {
        RValue v;
        v.val = n;
        v.flags = 0;
        v.kind = VALUE_REAL;
        buffer->Write(eBuffer_S16, &v);
    };
    writeS32(kVirtualKeysVersion);
    // Without a table a count of 0 is written, which still makes a complete block for
    // VirtualKeys_Read.
    const int count = g_pVirtualKeys != nullptr ? g_NumSoftwareKeys : 0;
    writeS32(count);
    for (int slot = 0; slot < count; ++slot) {
        const SVirtualKeyDef& key = g_pVirtualKeys[slot];
        // Each record is two 16-bit and ten 32-bit values, 2 * 2 + 10 * 4 = 44 bytes. The order
        // must stay that of VirtualKeys_Read, and a change of layout also changes the size it
        // checks.
        writeS16(key.m_flags);
        writeS16(key.m_slot);
        for (int32_t word : {key.m_x, key.m_y, key.m_right, key.m_bottom, key.m_width, key.m_height, key.m_carried[0],
                             key.m_carried[1], key.m_key, key.m_button})
            writeS32(word);
    }
}

bool VirtualKeys_Read(IBuffer* buffer, SavedVirtualKeys& out)
{
    bool whole = true;
    auto read = [buffer, &whole](eBuffer_Type type) {
        RValue v;
        SetUndefined(&v);
        // One failed read makes whole false for good, so a caller may read several values and test
        // once. The value starts out undefined so that there is something valid to convert and
        // free if the read fails.
        whole = buffer->Read(type, &v) == 0 && whole;
        const int32_t n = INT32_RValue(&v);
        FREE_RValue(&v);
        return n;
    };
    // The read comes first in the condition, because it is what sets whole.
    if (read(eBuffer_S32) != kVirtualKeysVersion || !whole) return false;
    const int32_t count = read(eBuffer_S32);
    // Each record takes at least 44 bytes.
    if (!whole || count < 0 || int64_t(count) * 44 > buffer->BytesLeft()) return false;
    // A count past the table is read through but only 128 records are kept.
    const int kept = count > IO_VIRTUAL_KEYS ? IO_VIRTUAL_KEYS : count;
    // With a count of 200 all 200 records are read, which leaves the buffer at the end of the
    // block, but only slots 0 to 127 are stored.
    for (int slot = 0; slot < count && whole; ++slot) {
        SVirtualKeyDef key;
        key.m_flags = static_cast<uint16_t>(read(eBuffer_S16));
        key.m_slot = static_cast<uint16_t>(read(eBuffer_S16));
        int32_t* words[] = {&key.m_x,         &key.m_y,          &key.m_right,      &key.m_bottom,
                            &key.m_width,     &key.m_height,     &key.m_carried[0], &key.m_carried[1],
                            &key.m_key,       &key.m_button};
        for (int32_t* word : words) *word = read(eBuffer_S32);
        if (slot < kept) out.m_keys[slot] = key;
    }
    // Some of out.m_keys may be filled by now, but the count is set only on success, so out must
    // not be used after false.
    if (!whole) return false;
    out.m_count = kept;
    return true;
}

// Needs a block for which VirtualKeys_Read gave true, whose count fits the table. Slots past that
// count keep what they held.
void VirtualKeys_Commit(const SavedVirtualKeys& saved)
{
    if (g_pVirtualKeys != nullptr)
        for (int slot = 0; slot < saved.m_count; ++slot) g_pVirtualKeys[slot] = saved.m_keys[slot];
    // Decides how many slots IO_Render and ProcessVirtualKeys look at, and is set even when there
    // is no table.
    g_NumSoftwareKeys = saved.m_count;
}

bool VirtualKeys_DeSerialise(IBuffer* buffer)
{
    // The block is read whole before the table changes: one cut short leaves
    // the current keys as they are.
    SavedVirtualKeys saved;
    if (!VirtualKeys_Read(buffer, saved)) return false;
    VirtualKeys_Commit(saved);
    return true;
}

// ---------------------------------------------------------------------------
// Debug key hooks

void ProfileFrameRequest(bool previous, bool current)
{
    // Only the change from up to down asks for a frame; a key held over many calls asks once.
    if (current && !previous) g_ProfileFrameRequested = true;
}

void VMFlipRequest(bool previous, bool current)
{
    // Holding the key must not flip again, or the result would depend on how many calls the press
    // lasted.
    if (!current || previous) return;
    g_fVMUse = !g_fVMUse;
    dbg_csol->Output(g_fVMUse ? "VM ENABLED\n" : "VM DISABLED\n");
}
