// Turns the latched keyboard and mouse state into events on instances, once
// per step in the update stage: keyboard, key press and key release per key,
// "no key" and "any key", mouse buttons under the pointer, global mouse
// events, enter and leave, and the wheel.
#pragma once

// Mouse sub-numbers raised here (event types are the dispatch unit's).
constexpr int EVENT_MOUSE_NO_BUTTON = 3;
constexpr int EVENT_MOUSE_ENTER = 10;
constexpr int EVENT_MOUSE_LEAVE = 11;
constexpr int EVENT_MOUSE_ANY_PRESSED = 12;
constexpr int EVENT_MOUSE_ANY_RELEASED = 13;
constexpr int EVENT_MOUSE_WHEEL_UP = 60;
constexpr int EVENT_MOUSE_WHEEL_DOWN = 61;

void HandleKeyboard();
void HandleMouse();
// Raise (5, key), (9, key) or (10, key) on every instance of every object that defines it.
void HandleKey(int key);
void HandleKeyPress(int key);
void HandleKeyRelease(int key);
// (6, sub) on the instances whose shape holds the pointer.
void HandleButton(int sub);
// (6, sub) on every instance, without a position test.
void HandleMouseGlobal(int sub);
void HandleEnter();
void HandleJoy(int sub);
