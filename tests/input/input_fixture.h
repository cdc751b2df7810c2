// Drives the input latch the way the shell's view and the step do: the test
// writes the view's mailbox, then runs one latch per step.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/Run/Run_Main.h"

namespace input_test {

// Everything the input unit and the view's mailbox hold, back to the start state.
inline void ResetInput()
{
    g_pInputSink->Reset();
    g_fRecordInput = g_fPlaybackInput = false;
    IO_Quit();
    std::memset(g_mac_keysDown, 0, sizeof g_mac_keysDown);
    std::memset(g_mac_keysDownEdge, 0, sizeof g_mac_keysDownEdge);
    std::memset(g_mac_keysUpEdge, 0, sizeof g_mac_keysUpEdge);
    std::memset(g_mac_keysTapsWaiting, 0, sizeof g_mac_keysTapsWaiting);
    std::memset(g_DoMouseButtonTapsWaiting, 0, sizeof g_DoMouseButtonTapsWaiting);
    g_DoMouseButton = g_DoMouseButton_Last = 0;
    g_DoMouseButtonDownEdge = g_DoMouseButtonUpEdge = 0;
    g_MouseWheelUp = g_MouseWheelDown = 0;
    g_MouseX = g_MouseY = 0;
    IO_Init();
}

// The view's side of one key or button (what its event handlers record).
inline void ViewKeyDown(int key)
{
    g_mac_lastkey = g_mac_curkey = key;
    if (!g_mac_keysDown[key]) IO_Mailbox_Press(g_mac_keysDownEdge[key], g_mac_keysTapsWaiting[key]);
    g_mac_keysDown[key] = 1;
}

inline void ViewKeyUp(int key)
{
    g_mac_keysUpEdge[key] = 1;
    g_mac_keysDown[key] = 0;
    if (g_mac_curkey == key) g_mac_curkey = 0;
}

inline void ViewButton(int button, bool down)
{
    const int bit = 1 << (button - 1);
    if (down) {
        IO_Mailbox_PressBits(IO_MOUSE_BUTTONS, bit, g_DoMouseButton, g_DoMouseButtonDownEdge,
                             g_DoMouseButtonTapsWaiting);
        g_DoMouseButton |= bit;
    } else {
        g_DoMouseButtonUpEdge |= bit & g_DoMouseButton;
        g_DoMouseButton &= ~bit;
    }
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { ResetInput(); }
    void TearDown() override
    {
        g_pInputSink->Reset();
        IO_Quit();
    }
};

}  // namespace input_test
