// The gamepad built-ins over the built-in back end's four pads.
#include <gtest/gtest.h>

#include "gamepad_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Function_Gamepad.h"
#include "support/builtin_call.h"

namespace {

using test_support::CallBuiltin;
using test_support::Str;
using test_support::TextOf;

// The kind is set before MakeReal runs, so MakeReal is never handed a value whose kind is
// indeterminate.
ZTRValue Real(double d)
{
    ZTRValue v;
    v.kind = VALUE_UNDEFINED;
    MakeReal(&v, d);
    return v;
}

// REAL_RValue converts as it reads, so a boolean result can be compared here as well: true reads
// as 1.0.
double RealOf(const RValue& v) { return REAL_RValue(&v); }

// Every test starts with the built-in back end's four pads and with pad 0 made to look connected
// by hand, so no device is needed. No test here calls GamepadUpdateM, so the state written in
// SetUp is what the built-ins read.
class GamepadBuiltins : public gamepad_test::GamepadTest {
protected:
    void SetUp() override
    {
        GamepadTest::SetUp();
        // Start-up messages are swallowed. The capture has to end before a test body runs, because
        // googletest allows one stdout capture at a time and some tests start their own.
        testing::internal::CaptureStdout();
        // SetUp runs once for each test, but a static local is initialised once per process, so
        // the built-ins are registered a single time.
        static const bool registered = (InitGamepadFunctions(), true);
        (void)registered;
        GamepadQuitM();
        // The base SetUp has already cleared the database; this drops any rows added since,
        // because the mapping test expects to start from an empty listing.
        SGamepadMapping::ClearDatabase();
        // Start-up without the library, as in a program whose bundle lacks it.
        GamepadInitFromLibrary(nullptr);
        testing::internal::GetCapturedStdout();
        // Pad 0 stands in for a plugged-in controller: the flag is set directly, then one Update
        // supplies its values.
        HVGamePad* pad = GamePadAt(0);
        pad->m_connected = true;
        // The initialiser's twelfth value is button 11; the buttons and axes not listed are zero.
        const float buttons[26] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f};
        const float axes[4] = {0.25f};
        // This single update takes button 11 from up to down, which is why the tests see it as
        // pressed and not merely held.
        pad->Update(buttons, axes);
    }
};

// The table holds pads 0 to 3, so -1 and 4 are the nearest indices outside it. What comes back
// depends on the built-in: zero, an empty string, an error text or undefined.
TEST_F(GamepadBuiltins, PadIndicesOutsideTheTableLeaveTheDefaults)
{
    EXPECT_EQ(CallBuiltin("gamepad_is_supported").kind, VALUE_BOOL);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_get_device_count")), 4.0);
    for (double pad : {-1.0, 4.0}) {
        EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_check", {Real(pad), Real(11)})), 0.0) << pad;
        EXPECT_EQ(RealOf(CallBuiltin("gamepad_axis_value", {Real(pad), Real(0)})), 0.0) << pad;
        EXPECT_EQ(RealOf(CallBuiltin("gamepad_is_connected", {Real(pad)})), 0.0) << pad;
        EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_description", {Real(pad)})), "") << pad;
        EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_mapping", {Real(pad)})), "device index out of range") << pad;
        EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_guid", {Real(pad)})), "device index out of range") << pad;
        EXPECT_EQ(CallBuiltin("gamepad_get_option", {Real(pad), Str("x")}).kind, VALUE_UNDEFINED) << pad;
    }
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_mapping", {Real(99)})), "device index out of range");
}

TEST_F(GamepadBuiltins, PadInputReadsThroughTheTranslation)
{
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_is_connected", {Real(0)})), 1.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_count", {Real(0)})), 26.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_axis_count", {Real(0)})), 4.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_hat_count", {Real(0)})), 0.0);
    // Pad 1 is inside the table but was never connected, and it counts no buttons.
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_count", {Real(1)})), 0.0);
    // Plain button 11 is the first face button's pressed flag.
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_check", {Real(0), Real(11)})), 1.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_check_pressed", {Real(0), Real(11)})), 1.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_check_released", {Real(0), Real(11)})), 0.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_button_value", {Real(0), Real(11)})), 1.0);
    // 0.25 is exact in both float and double, so plain equality holds.
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_axis_value", {Real(0), Real(0)})), 0.25);
    // The pad has no hats, so hat 0 reads as zero.
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_hat_value", {Real(0), Real(0)})), 0.0);
    // Motor strengths are clamped, not refused: 2.0 is stored as 1.0, while 0.5 is kept.
    CallBuiltin("gamepad_set_vibration", {Real(0), Real(2.0), Real(0.5)});
    EXPECT_FLOAT_EQ(GamePadAt(0)->m_motorLeft, 1.0f);
    EXPECT_FLOAT_EQ(GamePadAt(0)->m_motorRight, 0.5f);
}

TEST_F(GamepadBuiltins, ThresholdAndDeadZoneRefuseValuesOutsideZeroToOne)
{
    struct Case {
        const char* set;
        const char* get;
        const char* error;
    } const kCases[] = {
        {"gamepad_set_button_threshold", "gamepad_get_button_threshold", "Button threshold is outside the accepted range"},
        {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone", "Axis dead zone is outside the accepted range"},
    };
    for (const Case& c : kCases) {
        // A fresh capture for each case keeps one setter's errors out of the other's list.
        ZTErrorCapture errors;
        // An accepted value goes in first, so that a refused one shows up as 0.25 left unchanged.
        CallBuiltin(c.set, {Real(0), Real(0.25)});
        const double before = RealOf(CallBuiltin(c.get, {Real(0)}));
        EXPECT_EQ(before, 0.25) << c.set;
        // 1.5 and -0.1 lie on either side of the range, and each raises the error once, hence two
        // equal messages.
        CallBuiltin(c.set, {Real(0), Real(1.5)});
        CallBuiltin(c.set, {Real(0), Real(-0.1)});
        EXPECT_EQ(RealOf(CallBuiltin(c.get, {Real(0)})), 0.25) << c.set;
        EXPECT_EQ(errors.messages(), (std::vector<std::string>{c.error, c.error})) << c.set;
        // The upper bound itself is accepted.
        CallBuiltin(c.set, {Real(0), Real(1)});
        EXPECT_EQ(RealOf(CallBuiltin(c.get, {Real(0)})), 1.0) << c.set;
    }
}

TEST_F(GamepadBuiltins, MappingsOfPadsAndOfTheDatabase)
{
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_mapping", {Real(0)})), "no mapping");
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_guid", {Real(0)})), "none");
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_hardware_mappings")), "");
    // The line names no platform, so the text form fills in the runner's own and ends with a
    // comma.
    CallBuiltin("gamepad_test_mapping", {Real(0), Str("g,Test,a:b3")});
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_mapping", {Real(0)})), "g,Test,platform:Mac OS X,a:b3,");
    CallBuiltin("gamepad_remove_mapping", {Real(0)});
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_mapping", {Real(0)})), "no mapping");

    // New rows go to the front, so g2 is listed before g1. The listing also keeps rows of other
    // platforms, such as g2's linux, and the broken line adds none.
    CallBuiltin("gamepad_add_hardware_mapping_from_string", {Str("g1,One,a:b0")});
    CallBuiltin("gamepad_add_hardware_mapping_from_string", {Str("g2,Two,b:b1,platform:linux")});
    testing::internal::CaptureStdout();
    CallBuiltin("gamepad_add_hardware_mapping_from_string", {Str("broken")});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to parse mapping string - broken\n");
    EXPECT_EQ(TextOf(CallBuiltin("gamepad_get_hardware_mappings")),
              "g2,Two,platform:linux,b:b1,\ng1,One,platform:Mac OS X,a:b0,\n");
    // A file that is in neither the save area nor the bundle adds nothing.
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_add_hardware_mapping_from_file", {Str("no-such-mappings.txt")})), 0.0);
}

TEST_F(GamepadBuiltins, OptionsAreSetAndReadByName)
{
    HVGamePad* pad = GamePadAt(0);
    // Room for the option is made before it is initialised in it.
    pad->UpdateOptionCount(1);
    pad->InitOptionDouble("gain", 0.5);
    // Option names match whatever their case.
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_get_option", {Real(0), Str("GAIN")})), 0.5);
    ZTRValue set = CallBuiltin("gamepad_set_option", {Real(0), Str("gain"), Real(0.75)});
    EXPECT_EQ(set.kind, VALUE_BOOL);
    EXPECT_EQ(RealOf(set), 1.0);
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_get_option", {Real(0), Str("gain")})), 0.75);

    // Failed lookups are reported on stdout, one line per call in call order, so all three calls
    // share one capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RealOf(CallBuiltin("gamepad_set_option", {Real(0), Str("volume"), Real(1)})), 0.0);
    EXPECT_EQ(CallBuiltin("gamepad_get_option", {Real(0), Str("volume")}).kind, VALUE_UNDEFINED);
    // A name that is not a string matches no option.
    EXPECT_EQ(CallBuiltin("gamepad_get_option", {Real(0), Real(3)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to set option 'volume' for gamepad 0.\nCould not get option 'volume' for gamepad 0.\n"
              "Could not get option '' for gamepad 0.\n");
    // Both spellings are only called, to show that they are registered and run; no result is
    // checked.
    CallBuiltin("gamepad_set_colour", {Real(0), Real(0xFF0000)});
    CallBuiltin("gamepad_set_color", {Real(0), Real(0xFF0000)});
}

}  // namespace
