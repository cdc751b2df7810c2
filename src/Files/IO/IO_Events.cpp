/*
 * Two entry points scan the input latches in a fixed order and pass sub-numbers to small raisers,
 * which walk the listening instances through ForEachInstanceWithEvent. HandleKeyboard goes through
 * the key arrays; HandleMouse first stores the pointer's room position, which the later position
 * tests share, then handles buttons, enter and leave, and the wheel. Each raiser takes a fresh
 * creation mark, so an instance made by a handler can still receive events raised later in the
 * same step.
 */
#include "Files/IO/IO_Events.h"

#include <cstdint>
#include <cstring>

#include "Files/IO/IO_Dispatch.h"
#include "Files/IO/IO_Gestures.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Window.h"

namespace {

// The pointer of device 0 in room coordinates for the current step.
int s_mouseRoomX = 0;
int s_mouseRoomY = 0;

// Raises (type, sub) with each instance as its own other.
void EventsRaise(int type, int sub)
{
    const int64_t mark = TakeCreateMark();
    ForEachInstanceWithEvent(type, sub, mark, [type, sub](CInstance* i) { Perform_Event(i, i, type, sub); });
}

bool UnderPointer(CInstance* instance)
{
    return instance->Collision_Point(static_cast<float>(s_mouseRoomX), static_cast<float>(s_mouseRoomY), true);
}

// Counting a press as held lets a button that is already up again raise its held events in that
// step.
bool ButtonHeld(int button) { return IO_Button_Down(button, 0) || IO_Button_Pressed(button, 0); }

// Buttons 1 to 3 become subs 0 to 2 under the pointer and 50 to 52 globally: button 2 raises 1,
// then 51.
void HeldBlock()
{
    bool any = false;
    for (int button = 1; button <= 3; ++button) {
        if (!ButtonHeld(button)) continue;
        any = true;
        HandleButton(button - 1);
        HandleMouseGlobal(49 + button);
    }
    if (!any) HandleButton(EVENT_MOUSE_NO_BUTTON);
}

// Button 1 raises 4, 12 and 53. The any-pressed event comes once per pressed button, so two
// presses in one step raise it twice.
void PressedBlock()
{
    for (int button = 1; button <= 3; ++button) {
        if (!IO_Button_Pressed(button, 0)) continue;
        HandleButton(3 + button);
        HandleMouseGlobal(EVENT_MOUSE_ANY_PRESSED);
        HandleMouseGlobal(52 + button);
    }
}

// Button 1 raises 7, 13 and 56; button 3 raises 9, 13 and 58.
void ReleasedBlock()
{
    for (int button = 1; button <= 3; ++button) {
        if (!IO_Button_Released(button, 0)) continue;
        HandleButton(6 + button);
        HandleMouseGlobal(EVENT_MOUSE_ANY_RELEASED);
        HandleMouseGlobal(55 + button);
    }
}

constexpr int kKeyBlock = 8;
static_assert(IO_KEY_COUNT % kKeyBlock == 0);

// One 64-bit test per array covers eight keys, which holds only while the arrays keep one byte per
// key.
bool KeyBlockIdle(int first)
{
    uint64_t down, pressed, released;
    std::memcpy(&down, _IO_KeyDown + first, kKeyBlock);
    std::memcpy(&pressed, _IO_KeyPressed + first, kKeyBlock);
    std::memcpy(&released, _IO_KeyReleased + first, kKeyBlock);
    return (down | pressed | released) == 0;
}

}  // namespace

void HandleKey(int key) { EventsRaise(EVENT_KEYBOARD, key); }
void HandleKeyPress(int key) { EventsRaise(EVENT_KEYPRESS, key); }
void HandleKeyRelease(int key) { EventsRaise(EVENT_KEYRELEASE, key); }

void HandleKeyboard()
{
    int held = (_IO_AnySpecialKeysDown != 0 || (_IO_AnySpecialKeysPressed & 1) != 0) ? 1 : 0;
    int pressed = _IO_AnySpecialKeysPressed & 1;
    int released = _IO_AnySpecialKeysReleased != 0 ? 1 : 0;
    // Codes 0-7 never raise keyboard events: 0 and 1 are the "no key" and "any key" events.
    for (int key = 8; key < IO_KEY_COUNT; ++key) {
        // A block of keys with no state raises nothing and is passed over
        // whole; it is read when reached, after the events of the keys before.
        if ((key & (kKeyBlock - 1)) == 0 && KeyBlockIdle(key)) {
            // The loop's own increment adds the last one: from 16 to 23, then on to 24.
            key += kKeyBlock - 1;
            continue;
        }
        if (_IO_KeyDown[key] != 0 || _IO_KeyPressed[key] != 0) {
            HandleKey(key);
            held = 1;
        }
        if (_IO_KeyPressed[key] != 0) {
            HandleKeyPress(key);
            pressed = 1;
        }
        if (_IO_KeyReleased[key] != 0) {
            HandleKeyRelease(key);
            released = 1;
        }
    }
    // Each flag is itself the sub-number, 0 for no key and 1 for any key, and is raised after the
    // single keys.
    HandleKey(held);
    HandleKeyPress(pressed);
    HandleKeyRelease(released);
}

void HandleButton(int sub)
{
    const int64_t mark = TakeCreateMark();
    ForEachInstanceWithEvent(EVENT_MOUSE, sub, mark, [sub](CInstance* i) {
        if (UnderPointer(i)) Perform_Event(i, i, EVENT_MOUSE, sub);
    });
}

void HandleMouseGlobal(int sub) { EventsRaise(EVENT_MOUSE, sub); }
void HandleJoy(int sub) { EventsRaise(EVENT_MOUSE, sub); }

// All position tests run before the first event, so a handler that moves an instance does not
// change this step's result. m_createStamp doubles as the "already tested" mark; the new stamp
// stays below the two marks taken later, so the instance is still visited.
void HandleEnter()
{
    // One test per instance, even when it is listed under several objects or both events.
    const int64_t update = TakeCreateMark();
    for (int sub : {EVENT_MOUSE_ENTER, EVENT_MOUSE_LEAVE}) {
        ForEachInstanceWithEvent(EVENT_MOUSE, sub, INT64_MAX, [update](CInstance* i) {
            if (i->m_createStamp >= update) return;
            i->m_createStamp = update;
            const int n = UnderPointer(i) ? 1 : 2;
            // The low two bits hold the present state (1 over, 2 not over), the next two what
            // changed. From 2 to 1 gives 1 + 4 * 3 = 13, which passes the enter test; from 1 to 2
            // gives 14, which passes the leave test; staying over gives 1 and passes neither.
            i->m_mouseOver = static_cast<int16_t>(n + 4 * ((i->m_mouseOver & 3) ^ n));
        });
    }
    const int64_t enter = TakeCreateMark();
    ForEachInstanceWithEvent(EVENT_MOUSE, EVENT_MOUSE_ENTER, enter, [](CInstance* i) {
        if ((i->m_mouseOver & 5) == 5) Perform_Event(i, i, EVENT_MOUSE, EVENT_MOUSE_ENTER);
    });
    const int64_t leave = TakeCreateMark();
    ForEachInstanceWithEvent(EVENT_MOUSE, EVENT_MOUSE_LEAVE, leave, [](CInstance* i) {
        if ((i->m_mouseOver & 10) == 10) Perform_Event(i, i, EVENT_MOUSE, EVENT_MOUSE_LEAVE);
    });
}

void HandleMouse()
{
    if (!g_Visible) return;
    HandleGestures();
    s_mouseRoomX = GR_Window_Views_Mouse_Get_X(0);
    s_mouseRoomY = GR_Window_Views_Mouse_Get_Y(0);
    // Only the order of pressed and held events depends on this flag; released events follow both.
    if (g_isVarnel) {
        PressedBlock();
        HeldBlock();
    } else {
        HeldBlock();
        PressedBlock();
    }
    ReleasedBlock();
    HandleEnter();
    if (IO_Wheel_Up(0)) HandleMouseGlobal(EVENT_MOUSE_WHEEL_UP);
    if (IO_Wheel_Down(0)) HandleMouseGlobal(EVENT_MOUSE_WHEEL_DOWN);
}
