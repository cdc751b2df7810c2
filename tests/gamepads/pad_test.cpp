// The pad table and HVGamePad: thresholds, dead zones, the index encoding,
// options and the connection events.
#include <gtest/gtest.h>

#include "gamepad_fixture.h"
#include "Files/Code/RefString.h"

namespace {

using gamepad_test::ConnectionEvent;
using gamepad_test::GamepadTest;
using gamepad_test::TakeConnectionEvents;

// These tests drive one pad at a time with made-up polls and compare what its query methods then
// report. A poll is a call of Update with raw button, axis and hat values; the button and axis
// queries work on the last poll, and the pressed and released ones also on the one before, so the
// order of the polls matters. A query index carries flag bits above the plain number that choose
// the source and the half of an axis. The pad table and the queue of connection events are shared
// by the whole program, so a test takes the events it caused before it checks the next ones.
constexpr int kAxis = GAMEPAD_SWITCH_SOURCE_AXIS;
constexpr int kNeg = GAMEPAD_SWITCH_SOURCE_NEG_AXIS;
constexpr int kFull = GAMEPAD_SWITCH_SOURCE_FULL_AXIS;

// The steps form one sequence, each judged against the poll before it. A value of 0.5 is already
// down, 0.49 is not. The second 0.5 is held, so it is no longer pressed, and the 0.0 after 0.49 is
// no second release. The raw value is reported whatever the threshold says.
TEST_F(GamepadTest, ButtonsCountFromTheThresholdAndEdgesLastOneUpdate)
{
    MakePads(1, 2, 1);
    HVGamePad& pad = *HVGamePad::ms_ppGamePads[0];
    pad.SetConnected(true);
    struct Step {
        float button;
        bool down, pressed, released;
    } const kSteps[] = {
        {0.4f, false, false, false}, {0.5f, true, true, false}, {0.5f, true, false, false},
        {0.49f, false, false, true}, {0.0f, false, false, false},
    };
    for (const Step& s : kSteps) {
        const float buttons[2] = {s.button, 0.0f};
        const float axes[1] = {0.0f};
        pad.Update(buttons, axes);
        EXPECT_EQ(pad.ButtonDown(0), s.down) << s.button;
        EXPECT_EQ(pad.ButtonPressed(0), s.pressed) << s.button;
        EXPECT_EQ(pad.ButtonReleased(0), s.released) << s.button;
        EXPECT_FLOAT_EQ(pad.ButtonValue(0), s.button);
    }
    // Invalid indices are never down and read 0.
    for (int index : {-1, 2, 99, kAxis | 5})
        EXPECT_FALSE(pad.ButtonDown(index)) << index;
    // The comparison includes the threshold itself: were it strict, a button could never be down
    // at a threshold of 1, since 1.0 is its full value. The same poll passes null for the axes,
    // which Update accepts.
    pad.m_buttonThreshold = 1.0f;
    const float full[2] = {1.0f, 0.0f};
    pad.Update(full, nullptr);
    EXPECT_TRUE(pad.ButtonDown(0));
}

// What lies beyond the dead zone is stretched back over the full range, with the sign kept: at
// 0.2, an axis at 0.6 reads (0.6 - 0.2) / (1 - 0.2) = 0.5. A value equal to the dead zone reads 0.
// With a dead zone of 1 that division would be 0 / 0, yet a fully pushed axis must still read -1.
// Negation applies to the result, and an index with no axis or button behind it reads 0.
TEST_F(GamepadTest, AxesReadThroughTheDeadZoneAndTheIndexBits)
{
    MakePads(1, 2, 2);
    HVGamePad& pad = *HVGamePad::ms_ppGamePads[0];
    pad.SetConnected(true);
    struct Case {
        float deadzone, axis;
        int index;
        float expected;
    } const kCases[] = {
        {0.0f, 0.6f, 0, 0.6f},
        {0.2f, 0.6f, 0, 0.5f},
        {0.2f, -0.6f, 0, -0.5f},
        {0.2f, -0.1f, 0, 0.0f},
        {0.2f, 0.2f, 0, 0.0f},
        {1.0f, 0.3f, 0, 0.0f},
        {1.0f, -1.0f, 0, -1.0f},
        {0.0f, 0.6f, GAMEPAD_AXIS_NEGATE, -0.6f},
        {0.2f, 0.6f, GAMEPAD_AXIS_NEGATE, -0.5f},
        // A button read as an axis (button 1 holds 0.75).
        {0.0f, 0.6f, GAMEPAD_AXIS_FROM_BUTTON | 1, 0.75f},
        {0.0f, 0.6f, GAMEPAD_AXIS_FROM_BUTTON | 7, 0.0f},
        {0.0f, 0.6f, 5, 0.0f},
        {0.0f, 0.6f, -1, 0.0f},
    };
    for (const Case& c : kCases) {
        pad.m_axisDeadzone = c.deadzone;
        // Button 1 is held at 0.75 for the cases that read a button through the axis query; it
        // differs from the axis values in the table, so a read from the wrong source would show.
        const float buttons[2] = {0.0f, 0.75f};
        const float axes[2] = {c.axis, 0.0f};
        pad.Update(buttons, axes);
        EXPECT_NEAR(pad.AxisValue(c.index), c.expected, 1e-6) << c.deadzone << " " << c.axis << " " << c.index;
    }
}

TEST_F(GamepadTest, AxesReadAsButtons)
{
    MakePads(1, 1, 2);
    HVGamePad& pad = *HVGamePad::ms_ppGamePads[0];
    pad.SetConnected(true);
    pad.m_axisDeadzone = 0.1f;
    struct Case {
        float axis;
        int index;
        float value;
        bool down;
    } const kCases[] = {
        {0.7f, kAxis | 1, 0.7f, true},
        {-0.7f, kAxis | 1, 0.0f, false},
        {-0.05f, kAxis | 1, -0.05f, false},
        {-0.7f, kAxis | kNeg | 1, 0.7f, true},
        {-0.05f, kAxis | kNeg | 1, 0.0f, false},
        {0.7f, kAxis | kNeg | 1, 0.0f, false},
        {0.7f, kAxis | kFull | 1, 0.7f, true},
        {-0.7f, kAxis | kFull | 1, 0.0f, false},
        // Both source bits name no half: invalid, never down.
        {-0.7f, kAxis | kNeg | kFull | 1, 0.0f, false},
        {0.7f, kAxis | kNeg | kFull | 1, 0.0f, false},
        {0.7f, kAxis | 3, 0.0f, false},
    };
    for (const Case& c : kCases) {
        // Only axis 1 moves, as the valid indices name axis 1; axis 0 rests at 0.
        const float axes[2] = {0.0f, c.axis};
        pad.Update(nullptr, axes);
        EXPECT_NEAR(pad.ButtonValue(c.index), c.value, 1e-6) << c.axis << " " << c.index;
        EXPECT_EQ(pad.ButtonDown(c.index), c.down) << c.axis << " " << c.index;
    }
    // Pressed compares this poll's axis with the previous one's.
    const float rest[2] = {0.0f, 0.0f};
    // The rest poll comes first so that the push is a change from 0 to 0.9 on the negative half.
    // An index with both source bits is never down and so can have no press either.
    const float pushed[2] = {0.0f, -0.9f};
    pad.Update(nullptr, rest);
    pad.Update(nullptr, pushed);
    EXPECT_TRUE(pad.ButtonPressed(kAxis | kNeg | 1));
    EXPECT_FALSE(pad.ButtonPressed(kAxis | kNeg | kFull | 1));
    pad.Update(nullptr, rest);
    EXPECT_TRUE(pad.ButtonReleased(kAxis | kNeg | 1));
}

TEST_F(GamepadTest, ConnectionChangesQueueEventsAndClearThePad)
{
    MakePads(3, 2, 2);
    HVGamePad& pad = *HVGamePad::ms_ppGamePads[1];
    pad.SetConnected(true);
    // Connecting a pad that is already connected queues nothing, so a single event is expected
    // from the two calls.
    pad.SetConnected(true);
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad discovered", 1}}));
    const float buttons[2] = {1.0f, 1.0f};
    const float axes[2] = {0.5f, -0.5f};
    // The counts are set before the poll so that the two buttons, two axes and one hat have places
    // to be stored in.
    pad.UpdateCounts(2, 2, 1);
    const unsigned hats[1] = {4};
    pad.Update(buttons, axes, hats);
    EXPECT_EQ(pad.ButtonCount(), 2);
    EXPECT_EQ(pad.HatCount(), 1);
    EXPECT_EQ(pad.HatValue(0), 4u);
    // Losing the pad resets its button count and its last values, so a button held at the moment
    // of the loss does not stay down.
    pad.SetConnected(false);
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad lost", 1}}));
    EXPECT_EQ(pad.ButtonCount(), 0);
    EXPECT_FLOAT_EQ(pad.ButtonValue(0), 0.0f);
    EXPECT_FLOAT_EQ(pad.AxisValue(0), 0.0f);
    EXPECT_EQ(pad.HatValue(0), 0u);

    // A pad outside the table reports slot -1.
    HVGamePad loose(1, 1);
    loose.SetConnected(true);
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad discovered", -1}}));

    HVGamePad::ms_ppGamePads[0]->SetConnected(true);
    pad.SetConnected(true);
    // Drops the events of the two connections just made, leaving only those of the restart to be
    // compared.
    TakeConnectionEvents();
    GamePadRestart();
    EXPECT_EQ(TakeConnectionEvents(),
              (std::vector<ConnectionEvent>{{"gamepad discovered", 0}, {"gamepad discovered", 1}}));
    // Only connected pads of the table are reported, in slot order: slot 2 was never connected,
    // and the loose pad is in no slot. The pad objects outlive the call, which is why the flag can
    // still be read afterwards.
    ForgetAllGamePads();
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad lost", 0}, {"gamepad lost", 1}}));
    EXPECT_FALSE(pad.m_connected);
}

TEST_F(GamepadTest, TheTableResizesKeepingItsPads)
{
    MakePads(2, 1, 1);
    HVGamePad* first = HVGamePad::ms_ppGamePads[0];
    testing::internal::CaptureStdout();
    // Growing the table moves the existing pointers over and leaves new slots null. The lookups
    // answer null both for an empty slot (4) and for an index outside the table (5 and -1).
    HVGamePad::SetGamePadCount(5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempting to set gamepadcount to 5\n");
    EXPECT_EQ(HVGamePad::ms_ppGamePads[0], first);
    EXPECT_EQ(HVGamePad::ms_ppGamePads[4], nullptr);
    EXPECT_EQ(GamePadAt(4), nullptr);
    EXPECT_EQ(GamePadAt(5), nullptr);
    EXPECT_EQ(GamePadAt(-1), nullptr);
    EXPECT_EQ(GamePadIndex(first), 0);
}

TEST_F(GamepadTest, OptionsAreNamedOnceAndTakeCopies)
{
    // The third argument is the number of option records, so three options fit and the fourth is
    // dropped without a word. Names are matched without regard to case.
    HVGamePad pad(1, 1, 3);
    pad.InitOptionBool("rumble", true);
    pad.InitOptionString("Label", "left");
    pad.InitOptionDouble("gain", 0.5);
    pad.InitOptionInt32("extra", 1);  // no record left: ignored
    ASSERT_NE(pad.GetOption("RUMBLE"), nullptr);
    EXPECT_EQ(pad.GetOption("rumble")->m_value.kind, VALUE_BOOL);
    EXPECT_EQ(pad.GetOption("extra"), nullptr);
    EXPECT_EQ(pad.GetOption(nullptr), nullptr);
    RValue value;
    value.kind = VALUE_UNDEFINED;
    ZTCreateString(&value, "right");
    EXPECT_TRUE(pad.SetOption("label", value));
    // The caller's string is released before the option is read back: the text can only still be
    // there if the option holds its own hold on it.
    FREE_RValue(&value);
    EXPECT_STREQ(pad.GetOption("label")->m_value.pRefString->get(), "right");
    EXPECT_TRUE(pad.GetOption("label")->m_set);
    MakeReal(&value, 2.0);
    EXPECT_FALSE(pad.SetOption("volume", value));
    pad.Clear();
    EXPECT_EQ(pad.GetOption("label"), nullptr);
    // Motor speeds are clamped to the range 0 to 1, so -1 becomes 0 and 2 becomes 1.
    pad.SetMotorSpeeds(-1.0f, 2.0f);
    EXPECT_FLOAT_EQ(pad.m_motorLeft, 0.0f);
    EXPECT_FLOAT_EQ(pad.m_motorRight, 1.0f);
}

TEST_F(GamepadTest, PadsTakeMappingsFromTheDatabaseOrOfTheirOwn)
{
    // The text form of the GUID has two hex digits a byte in array order, so 0xab, 0xcd and
    // fourteen zero bytes give "abcd" and 28 zeros, which must equal the first field of the entry
    // added below.
    const unsigned char guid[16] = {0xab, 0xcd};
    SGamepadMapping::AddToDatabase(
        SGamepadMapping::CreateFromString("abcd0000000000000000000000000000,Known,a:b0,platform:Mac OS X"));
    HVGamePad pad(1, 1);
    pad.FindMappingFromGUID(guid);
    EXPECT_STREQ(pad.GetGuid(), "abcd0000000000000000000000000000");
    ASSERT_NE(pad.m_pMapping, nullptr);
    EXPECT_TRUE(pad.m_pMapping->m_database);
    // Replacing a database entry leaves it in the database.
    pad.AddMapping("g,Own,b:b1");
    // The text is built anew from the mapping, with the platform put in though the source string
    // named none. The caller owns it and frees it with ZTFree.
    char* text = pad.GetMappingString();
    EXPECT_STREQ(text, "g,Own,platform:Mac OS X,b:b1,");
    ZTFree(text);
    EXPECT_STREQ(SGamepadMapping::s_pGPDatabaseEntries->m_pName, "Known");
    // A string that cannot be parsed still removes the mapping the pad had, rather than leaving
    // the old one in force.
    pad.AddMapping("unparsable");
    EXPECT_EQ(pad.m_pMapping, nullptr);
    EXPECT_EQ(pad.GetMappingString(), nullptr);
    const unsigned char unknown[16] = {1};
    testing::internal::CaptureStdout();
    pad.FindMappingFromGUID(unknown);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No gamepad mapping found for GUID 01000000000000000000000000000000\n"),
              std::string::npos);
}

}  // namespace
