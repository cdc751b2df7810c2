// The latched keyboard, mouse, typed-text and virtual-key state.
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Display.h"
#include "host/host_events.h"
#include "macos/ZTGLView.h"
#include "input_fixture.h"

using namespace input_test;

namespace {

// What the latch reports for one key or button after a step. The tables below fill it by position,
// so the order down, pressed, released is part of their meaning: {false, true, true} is a tap that
// began and ended between two latches.
struct KeyState {
    bool down, pressed, released;
    bool operator==(const KeyState&) const = default;
};

KeyState Key(int key) { return {IO_Key_Down(key), IO_Key_Pressed(key), IO_Key_Released(key)}; }
// Reads device 0 only; the finger runs below build the same triple for device 1 by hand.
KeyState Button(int button) { return {IO_Button_Down(button, 0), IO_Button_Pressed(button, 0), IO_Button_Released(button, 0)}; }

}  // namespace

TEST_F(InputTest, EdgesAccumulateInTheViewAndLiveOneStep)
{
    // A key tapped between two steps: pressed and released in the next step, never down.
    ViewKeyDown(65);
    // The release clears the view's down state but leaves its press edge set, which is how a tap
    // shorter than a step still reaches the next latch.
    ViewKeyUp(65);
    IO_Start_Step();
    EXPECT_EQ(Key(65), (KeyState{false, true, true}));
    // With nothing new recorded, a second latch must drop both edges, or one tap would act in two
    // steps.
    IO_Start_Step();
    EXPECT_EQ(Key(65), (KeyState{false, false, false}));

    // Held across steps: pressed once, down throughout.
    ViewKeyDown(66);
    IO_Start_Step();
    EXPECT_EQ(Key(66), (KeyState{true, true, false}));
    IO_Start_Step();
    EXPECT_EQ(Key(66), (KeyState{true, false, false}));
    EXPECT_EQ(IO_Key_Last_Get(), 66);
    EXPECT_EQ(IO_Key_Current_Get(), 66);

    // Code 255 stays in the view.
    ViewKeyDown(255);
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Down(255));
}

TEST_F(InputTest, ButtonEdgesAccumulateInTheViewLikeKeyEdges)
{
    // The field next is the state at the first latch after the recorded input, and after is the
    // state one latch later with no further input.
    struct Case {
        const char* what;
        std::vector<bool> before;  // what the view records between the two latches, in order
        bool heldBefore;
        KeyState next, after;
    };
    // A second press gets a step of its own only if an earlier press is still unlatched. Press,
    // release, press gives a tap first and the held press a step later. A button already latched
    // as held, then let go and pressed, has one new press, so all three flags are true in a single
    // step.
    const Case kCases[] = {
        {"a click between two steps", {true, false}, false, {false, true, true}, {false, false, false}},
        {"a click and a new press", {true, false, true}, false, {false, true, true}, {true, true, false}},
        {"a held button let go and pressed again", {false, true}, true, {true, true, true}, {true, false, false}},
        {"a held button let go", {false}, true, {false, false, true}, {false, false, false}},
        {"a press", {true}, false, {true, true, false}, {true, false, false}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ResetInput();
        // The extra latch uses up the first press edge, so the case starts from a button that is
        // held but no longer newly pressed.
        if (c.heldBefore) {
            ViewButton(1, true);
            IO_Start_Step();
        }
        for (bool down : c.before) ViewButton(1, down);
        IO_Start_Step();
        EXPECT_EQ(Button(1), c.next);
        // The current button follows the latched down state, not the press: a click that is
        // already over reads 0 even in the step that reports it as pressed.
        EXPECT_EQ(IO_Button_Current_Get(0), c.next.down ? 1 : 0);
        IO_Start_Step();
        EXPECT_EQ(Button(1), c.after);
    }
}

// Presses and releases of one key or button between latches ("D", "U"), and
// the latches ("."): each tap is pressed and released in a step of its own,
// however many come between two steps, also while earlier ones still wait.
TEST_F(InputTest, EveryTapIsPressedAndReleasedInAStepOfItsOwn)
{
    constexpr KeyState kTap{false, true, true}, kNone{false, false, false}, kHeld{true, false, false};
    struct Case {
        const char* what;
        const char* script;
        std::vector<KeyState> steps;  // at each latch
    };
    // Each latch hands out one tap. In "DUDU.DU.DUDU....." the first latch leaves one waiting, the
    // next tap makes two, the second latch leaves one, and two more make three; the next three
    // latches empty the queue and the last two find nothing.
    const Case kCases[] = {
        {"three taps between two steps", "DUDUDU....", {kTap, kTap, kTap, kNone}},
        {"two taps, then held", "DUDUD...", {kTap, kTap, {true, true, false}}},
        {"let go, then two taps", "D.UDUDU...", {{true, true, false}, kTap, kTap, kNone}},
        {"let go and pressed again is one press", "D.UD..", {{true, true, false}, {true, true, true}, kHeld}},
        {"taps that come while others wait", "DUDU.DU.DUDU.....", {kTap, kTap, kTap, kTap, kTap, kNone, kNone}},
        {"a wait ending on a press held, then let go", "DUD.U..", {kTap, kTap, kNone}},
    };
    // A key and a button as the view records them; a second finger (device
    // 1's button) through the view itself, the first one held throughout.
    enum Input { kKey, kButton, kFinger };
    ZTGLView view;
    view.setFrame(ZTRect{0, 0, 100, 100});
    g_DeviceWidth = g_DeviceHeight = 100;
    auto finger = [&](HostEventKind kind, int64_t id) {
        HostEvent e{};
        e.kind = kind;
        e.finger = id;
        e.x = e.y = 10;
        view.handleInputEvent(e);
    };
    for (const Input input : {kKey, kButton, kFinger}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(input == kKey ? "key: " : input == kButton ? "button: " : "finger: ") + c.what);
            ResetInput();
            // ResetInput clears the key and mouse mailboxes by name but none of these touch
            // variables, so they are zeroed here to keep one case's taps out of the next.
            g_TouchDown = g_TouchDownEdge = g_TouchUpEdge = 0;
            std::memset(g_TouchTapsWaiting, 0, sizeof g_TouchTapsWaiting);
            // This finger must go down before the script starts, so that finger 2 is the one that
            // drives device 1.
            if (input == kFinger) finger(HostEventKind::kFingerDown, 1);
            std::vector<KeyState> steps;
            // A dot latches and records a state, D presses, and any other character counts as a
            // release.
            for (const char* p = c.script; *p != 0; ++p) {
                const bool down = *p == 'D';
                if (*p == '.') {
                    IO_Start_Step();
                    steps.push_back(input == kKey      ? Key(38)
                                    : input == kButton ? Button(1)
                                                       : KeyState{IO_Button_Down(1, 1), IO_Button_Pressed(1, 1),
                                                                  IO_Button_Released(1, 1)});
                } else if (input == kKey) {
                    down ? ViewKeyDown(38) : ViewKeyUp(38);
                } else if (input == kButton) {
                    ViewButton(1, down);
                } else {
                    finger(down ? HostEventKind::kFingerDown : HostEventKind::kFingerUp, 2);
                }
            }
            // The vectors are compared with their lengths, so a script needs as many dots as its
            // case lists states.
            EXPECT_EQ(steps, c.steps);
            if (input != kFinger) continue;
            // The view outlives the cases, and a script such as "DUDUD..." ends with finger 2
            // still down. Both fingers are lifted so that the next case starts with none.
            finger(HostEventKind::kFingerUp, 2);
            finger(HostEventKind::kFingerUp, 1);
        }
    }
}

// Taps waiting are bounded; the in-window message takes them one by one, and
// clearing the view's keys drops them.
TEST_F(InputTest, WaitingTapsAreBoundedAndTakenOrDroppedWhole)
{
    for (int i = 0; i < 1000; ++i) {
        ViewKeyDown(38);
        ViewKeyUp(38);
    }
    int pressedSteps = 0;
    for (int i = 0; i < 1000; ++i) {
        IO_Start_Step();
        pressedSteps += Key(38).pressed ? 1 : 0;
    }
    // One press sits in the edge and IO_TAPS_WAITING_MAX more wait behind it; later taps are
    // dropped. The count proves a bound only while that sum is below the 1000 taps and latches
    // used here.
    EXPECT_EQ(pressedSteps, IO_TAPS_WAITING_MAX + 1);

    for (int i = 0; i < 3; ++i) {
        ViewKeyDown(13);
        ViewKeyUp(13);
    }
    // No latch runs here: presses are taken straight from the mailbox, first edge and waiting taps
    // alike, so three taps give exactly three successes.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IO_Mailbox_TakeKeyPress(13)) << i;
    EXPECT_FALSE(IO_Mailbox_TakeKeyPress(13));
    EXPECT_FALSE(IO_Mailbox_TakeKeyPress(300));

    for (int i = 0; i < 3; ++i) {
        ViewKeyDown(13);
        ViewKeyUp(13);
    }
    ZTGLView view;
    // The taps were recorded in the global mailbox before this view existed, and its clearKeys
    // still drops them.
    view.clearKeys();
    IO_Start_Step();
    EXPECT_EQ(Key(13), (KeyState{false, false, false}));
    // A second latch is checked because a waiting tap that survived the clearing could surface a
    // step after the edge.
    IO_Start_Step();
    EXPECT_EQ(Key(13), (KeyState{false, false, false}));
}

TEST_F(InputTest, MouseButtonsWheelAndCurrentButton)
{
    ViewButton(1, true);
    ViewButton(3, true);
    IO_Start_Step();
    EXPECT_EQ(Button(3), (KeyState{true, true, false}));
    EXPECT_EQ(IO_Button_Current_Get(0), 3);
    ViewButton(3, false);
    IO_Start_Step();
    EXPECT_EQ(Button(3), (KeyState{false, false, true}));
    // Letting go of 3 makes the still held button 1 current again, while the last button stays 3.
    EXPECT_EQ(IO_Button_Current_Get(0), 1);
    EXPECT_EQ(IO_Button_Last_Get(0), 3);

    // With both directions set in one step, up wins and down is not reported. The last latch of
    // this test shows that a wheel move lives for one step.
    g_MouseWheelUp = g_MouseWheelDown = 1;
    g_MouseX = 12;
    // A negative position is latched as it is, without clamping to zero.
    g_MouseY = -3;
    IO_Start_Step();
    EXPECT_TRUE(IO_Wheel_Up(0));
    EXPECT_FALSE(IO_Wheel_Down(0));
    EXPECT_EQ(g_MousePosX[0], 12);
    EXPECT_EQ(g_MousePosY[0], -3);
    IO_Start_Step();
    EXPECT_FALSE(IO_Wheel_Up(0));
}

TEST_F(InputTest, AccessorsOutsideTheirRanges)
{
    // Setting the slot for 255 gives the range checks something to catch: -1 masked to a byte, or
    // 256 clamped to the table's end, would read this slot and answer true.
    _IO_KeyDown[255] = 1;
    EXPECT_FALSE(IO_Key_Down(256));
    EXPECT_FALSE(IO_Key_Down(-1));
    EXPECT_FALSE(IO_Button_Down(6, 0));
    EXPECT_FALSE(IO_Button_Down(1, 10));
    // A code outside the map stands for itself, the same answer an unmapped code gives after
    // IO_Keymap_Clear.
    EXPECT_EQ(IO_Keymap_Get(300), 300);
    IO_Keymap_Set(300, 4);
    IO_Keymap_Set(65, 66);
    EXPECT_EQ(IO_Keymap_Get(65), 66);
    EXPECT_EQ(cIO_Keymap_Get(65), 66);
    IO_Keymap_Clear();
    EXPECT_EQ(IO_Keymap_Get(65), 65);
    // Button 9 is out of range, so the call leaves the current button at 0.
    IO_Button_Current_Set(9, 0);
    EXPECT_EQ(IO_Button_Current_Get(0), 0);
}

TEST_F(InputTest, TypedTextKeepsAtMost1024CharactersAndReachesTheView)
{
    std::string long_text;
    for (int i = 0; i < 2000; ++i) long_text += (i % 2) ? "é" : "a";
    IO_String_Set(long_text.c_str());
    // The limit counts characters, not bytes: 512 pairs of a one-byte "a" and a two-byte "é" are
    // 1024 characters but 1536 bytes of UTF-8.
    EXPECT_EQ(g_IO_String_Curr, 1024);
    EXPECT_EQ(std::string(IO_String_Get()), long_text.substr(0, 1536));  // 512 × "aé"
    // The view's copy holds one code point per element. Index 1023 is odd, so it is an "é", stored
    // as 0xE9, and the terminator follows at 1024.
    EXPECT_EQ(g_mac_IO_String[1023], 0xE9u);
    EXPECT_EQ(g_mac_IO_String[1024], 0u);

    IO_String_Set(nullptr);
    EXPECT_EQ(std::string(IO_String_Get()), "");
    EXPECT_EQ(g_IO_String_Curr, 0);
}

// Every slot of the 128 takes part in pressing, not only the first 32.
TEST_F(InputTest, VirtualKeysPressThenHoldThenRelease)
{
    // These are the first and last slots of the table, both sides of the boundary at 32, and one
    // in between.
    for (int slot : {0, 31, 32, 100, 127}) {
        SCOPED_TRACE(slot);
        ResetInput();
        // The initialiser gives flags, a number, left, top, right, bottom, width, height, two
        // carried values, the key and the mouse button. A touch at (15, 15) lies inside this 10 to
        // 20 box.
        SVirtualKeyDef* key = &g_pVirtualKeys[slot];
        *key = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, static_cast<uint16_t>(slot), 10, 10, 20, 20, 10, 10, {0, 0}, 90, 0};
        // The slots before it are taken by keys elsewhere.
        for (int s = 0; s < slot; ++s) g_pVirtualKeys[s] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 0, 500, 500, 501, 501};

        // Unlike a key from the keyboard, a virtual key is not yet down in the step that reports
        // it pressed; down follows one step later if the touch lasts.
        const KeyState expected[] = {{false, true, false}, {true, false, false}, {true, false, false},
                                     {false, false, true}, {false, false, false}};
        for (int step = 0; step < 5; ++step) {
            // The latch consumes the touch, so a held finger has to be written again before each
            // step. Leaving it out from step 3 on is what releases the key.
            if (step < 3) g_InputEvents[0] = {-1, 15, 15, {0, 0}};
            IO_Start_Step();
            EXPECT_EQ(Key(90), expected[step]) << "step " << step;
            EXPECT_EQ(g_InputEvents[0].m_state, 0);  // consumed
        }
    }
}

// The view publishes the pointer once a frame: a click that came and went
// since the last frame still touches the virtual key under it.
TEST_F(InputTest, AVirtualKeyClickedBetweenTwoFramesIsPressedThenReleased)
{
    g_pVirtualKeys[0] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 0, 10, 10, 20, 20, 10, 10, {0, 0}, 90, 0};
    ZTGLView view;
    view.setFrame(ZTRect{0, 0, 100, 100});
    g_DeviceWidth = g_DeviceHeight = 100;
    struct Case {
        const char* what;
        int button;  // host numbering: 0 left, 1 right, 2 middle, 5 a side button without a bit
        std::vector<KeyState> frames;
    };
    const Case kCases[] = {
        {"left", 0, {{false, true, false}, {false, false, true}, {false, false, false}}},
        {"middle", 2, {{false, true, false}, {false, false, true}, {false, false, false}}},
        {"a button without a bit", 5, {{false, false, false}, {false, false, false}, {false, false, false}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Both halves of the click arrive before the first frame, so the pointer is already up
        // when the view publishes it.
        for (HostEventKind kind : {HostEventKind::kButtonDown, HostEventKind::kButtonUp}) {
            HostEvent click{};
            click.kind = kind;
            click.button = c.button;
            click.x = click.y = 15;
            view.handleInputEvent(click);
        }
        std::vector<KeyState> frames;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            // updateEvents has to come before the latch, because it publishes the pointer that the
            // latch then tests against the virtual keys.
            view.updateEvents();
            IO_Start_Step();
            frames.push_back(Key(90));
        }
        // No reset runs between cases; the idle last frame of each leaves the key at rest for the
        // next.
        EXPECT_EQ(frames, c.frames);
    }
}

TEST_F(InputTest, VirtualKeyWithoutKeyPressesItsMouseButton)
{
    // With a key of 0 the last field decides, here mouse button 2. The slot after it covers the
    // same rectangle, so the touch hits both.
    g_pVirtualKeys[3] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 3, 0, 0, 50, 50, 50, 50, {0, 0}, 0, 2};
    g_pVirtualKeys[4] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 4, 0, 0, 50, 50, 50, 50, {0, 0}, 0, 7};  // raises nothing
    // At x = 49 the touch is on the last column inside a right edge of 50.
    g_InputEvents[5] = {-3, 49, 0, {0, 0}};
    IO_Start_Step();
    EXPECT_EQ(Button(2), (KeyState{false, true, false}));
    // Outside the rectangle's exclusive edge: nothing.
    g_InputEvents[5] = {-3, 50, 0, {0, 0}};
    IO_Start_Step();
    EXPECT_EQ(Button(2), (KeyState{false, false, true}));
}

TEST_F(InputTest, TouchesScaledPastTheIntRangeStopAtItsEdge)
{
    // The transform is global, so it is put back at the end. The checks in between are EXPECTs,
    // which do not leave the test early and skip that.
    const ztMatrix saved = g_ScreenToGUITransform;
    ztMatrix& m = g_ScreenToGUITransform;
    std::memset(&m, 0, sizeof m);
    m.m[0] = 1e9f;  // a GUI a billion times the window's width
    m.m[5] = m.m[10] = m.m[15] = 1.0f;
    struct Case {
        int x;
        bool pressed;
    } const kCases[] = {{1, true}, {15, false}};  // at 1e9, inside; at 1.5e10, the edge, which is outside
    for (const Case& c : kCases) {
        ResetInput();
        // The right edge is INT32_MAX and exclusive, so a coordinate stopped at the end of the int
        // range falls just outside, while one that wrapped could land inside.
        g_pVirtualKeys[0] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 0, 0, 0, INT32_MAX, 50, INT32_MAX, 50, {0, 0}, 90, 0};
        g_InputEvents[0] = {-1, c.x, 10, {0, 0}};
        IO_Start_Step();
        EXPECT_EQ(Key(90).pressed, c.pressed) << c.x;
    }
    g_ScreenToGUITransform = saved;
}

TEST_F(InputTest, VirtualKeysRoundTripThroughASavedGameBlock)
{
    g_pVirtualKeys[2] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_SHOWN, 2, 1, 2, 4, 6, 3, 4, {7, 8}, 65, 0};
    IBuffer saved(64, eBuffer_Format_Grow, 1);
    VirtualKeys_Serialise(&saved);
    DeleteAllVirtualKeys();
    // The key is zeroed by hand so that the 65 read back can only come from the block, whatever
    // deleting leaves in the slot.
    g_pVirtualKeys[2].m_key = 0;
    saved.Seek(eBuffer_Start, 0);
    ASSERT_TRUE(VirtualKeys_DeSerialise(&saved));
    EXPECT_EQ(g_pVirtualKeys[2].m_flags, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_SHOWN);
    EXPECT_EQ(g_pVirtualKeys[2].m_key, 65);
    EXPECT_EQ(g_pVirtualKeys[2].m_carried[1], 8);

    // Another version changes nothing and reports failure.
    IBuffer other(8, eBuffer_Format_Grow, 1);
    RValue v{};
    // The block starts with a version number; the test after this one loads with 852, so 851
    // stands for another version.
    v.val = 851;
    other.Write(eBuffer_S32, &v);
    other.Seek(eBuffer_Start, 0);
    DeleteAllVirtualKeys();
    // The mark is set after the table is emptied, so a refused load that still cleared or wrote
    // the slots would be noticed.
    g_pVirtualKeys[5].m_flags = VIRTUAL_KEY_IN_USE;
    EXPECT_FALSE(VirtualKeys_DeSerialise(&other));
    EXPECT_EQ(g_pVirtualKeys[5].m_flags, VIRTUAL_KEY_IN_USE);
}

// A block that claims more slots than the table holds never writes past it.
TEST_F(InputTest, VirtualKeyBlockWithTooManySlotsKeepsTheTable)
{
    IBuffer block(64, eBuffer_Format_Grow, 1);
    RValue v{};
    v.val = 852;
    block.Write(eBuffer_S32, &v);
    v.val = 130;
    block.Write(eBuffer_S32, &v);
    // Each record is two 16-bit and ten 32-bit values, 44 bytes, and all 130 announced records are
    // really present, so the load cannot fail for lack of data.
    for (int slot = 0; slot < 130; ++slot) {
        v.val = 1;
        block.Write(eBuffer_S16, &v);
        block.Write(eBuffer_S16, &v);
        for (int word = 0; word < 10; ++word) block.Write(eBuffer_S32, &v);
    }
    block.Seek(eBuffer_Start, 0);
    // Too many slots is not an error: the load succeeds, the count is cut to 128 and the last slot
    // is still filled.
    ASSERT_TRUE(VirtualKeys_DeSerialise(&block));
    EXPECT_EQ(g_NumSoftwareKeys, 128);
    EXPECT_EQ(g_pVirtualKeys[127].m_key, 1);
}

// A block cut short is refused whole: not one key of it replaces the table's.
TEST_F(InputTest, VirtualKeyBlockCutShortIsRefusedAndKeepsTheTable)
{
    DeleteAllVirtualKeys();
    g_pVirtualKeys[0] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 0, 1, 2, 4, 6, 3, 4, {0, 0}, 65, 0};
    g_pVirtualKeys[1] = SVirtualKeyDef{VIRTUAL_KEY_IN_USE, 1, 5, 6, 9, 9, 4, 3, {0, 0}, 66, 0};
    IBuffer whole(64, eBuffer_Format_Grow, 1);
    VirtualKeys_Serialise(&whole);
    // Kept for comparison, since a refused load must leave the key count alone as well as the
    // slots.
    const int counted = g_NumSoftwareKeys;
    // Cut inside the second record, inside the first, and before the count.
    for (int keep : {4 + 4 + 44 + 20, 4 + 4 + 10, 4 + 2}) {
        SCOPED_TRACE(keep);
        // The fixed buffer holds exactly the kept bytes. With 8 bytes of version and count and 44
        // per record, 72 ends 20 bytes into the second record, 18 ends 10 bytes into the first,
        // and 6 ends halfway through the count.
        IBuffer cut(keep, eBuffer_Format_Fixed, 1);
        cut.Write(whole.GetData(), 1, keep);
        cut.Seek(eBuffer_Start, 0);
        // These differ from the saved 65 and 66. At 72 bytes the first record is complete, so a
        // loader that stored records as it read them would put 65 back here before it failed.
        g_pVirtualKeys[0].m_key = 70;
        g_pVirtualKeys[1].m_key = 71;
        EXPECT_FALSE(VirtualKeys_DeSerialise(&cut));
        EXPECT_EQ(g_pVirtualKeys[0].m_key, 70);
        EXPECT_EQ(g_pVirtualKeys[1].m_key, 71);
        EXPECT_EQ(g_NumSoftwareKeys, counted);
    }
}
