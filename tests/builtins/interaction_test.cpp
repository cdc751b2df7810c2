/*
 * Checks the built-ins for keyboard, mouse, messages, highscores and dialogs, and the table they
 * are registered in. A test first changes the raw input, then calls IO_Start_Step, which moves
 * that input into the state the built-ins read; a check made before the step would still see the
 * old state. The last test registers the unit a second time, with g_isVarnel set, and compares the
 * row positions.
 */
#include "Files/Function/Function_Interaction.h"
#include "Files/Runner/Runner_Form.h"
#include "input_builtins_fixture.h"

using namespace builtins_test;

namespace {

class InteractionBuiltins : public InputBuiltinTest {
protected:
    void Register() override { InitInteractionFunctions(); }
};



}  // namespace

TEST_F(InteractionBuiltins, KeyboardChecksWithNoKeyAnyKeyAndOutOfRangeCodes)
{
    // Nothing is held when this step starts, so code 0 (no key) reads 1 and code 1 (any key) reads
    // 0.
    IO_Start_Step();
    const Case idle[] = {
        {"keyboard_check", {0}, "number 1"},
        {"keyboard_check", {1}, "number 0"},
        {"keyboard_check_pressed", {0}, "number 1"},
    };
    ExpectResults(idle);

    input_test::ViewKeyDown(70);
    IO_Start_Step();
    const Case held[] = {
        {"keyboard_check", {0}, "number 0"},   {"keyboard_check", {1}, "number 1"},
        {"keyboard_check", {70}, "number 1"},  {"keyboard_check", {256}, "number 0"},
        {"keyboard_check", {-3}, "number 0"},  {"keyboard_check_pressed", {1}, "number 1"},
        {"keyboard_check_released", {70}, "number 0"},
    };
    ExpectResults(held);

    // A press lasts one step: key 70 counted as pressed after the step above, and now it is merely
    // held.
    IO_Start_Step();  // still held
    EXPECT_EQ(Result("keyboard_check_pressed", {1}), "number 0");
    EXPECT_TRUE(ZTHVL_keyboard_check(70));
    EXPECT_FALSE(ZTHVL_keyboard_check_direct(70));  // no direct keyboard on this platform

    // The clear takes effect at once, with no further step, although the view never let the key
    // go.
    Result("keyboard_clear", {70});
    EXPECT_EQ(Result("keyboard_check", {70}), "number 0");
}

TEST_F(InteractionBuiltins, MouseChecksWithAnyAndNoButton)
{
    IO_Start_Step();
    EXPECT_EQ(Result("mouse_check_button", {0}), "number 1");
    input_test::ViewButton(2, true);
    IO_Start_Step();
    const Case cases[] = {
        {"mouse_check_button_pressed", {-1}, "number 1"}, {"mouse_check_button_pressed", {2}, "number 1"},
        {"mouse_check_button_pressed", {1}, "number 0"},  {"mouse_check_button", {0}, "number 0"},
        {"mouse_check_button", {6}, "number 0"},          {"mouse_check_button_released", {-1}, "number 0"},
    };
    ExpectResults(cases);

    input_test::ViewButton(5, true);
    IO_Start_Step();
    // Button -1 clears the whole set, so buttons 2 and 5, both still down in the view, read as up
    // in the loop below.
    Result("mouse_clear", {-1});
    for (int button = 1; button <= 5; ++button) EXPECT_FALSE(IO_Button_Down(button, 0)) << button;

    g_MouseWheelUp = 1;
    IO_Start_Step();
    EXPECT_EQ(Result("mouse_wheel_up"), "number 1");
    EXPECT_EQ(Result("mouse_wheel_down"), "number 0");
}

TEST_F(InteractionBuiltins, KeyMapAndSimulatedKeys)
{
    Result("keyboard_set_map", {65, 66});
    EXPECT_EQ(Result("keyboard_get_map", {65}), "number 66");
    // A simulated key acts on the remapped code.
    Result("keyboard_key_press", {65});
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Pressed(66));
    Result("keyboard_key_release", {65});
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Released(66));
    Result("keyboard_unset_map");
    EXPECT_EQ(Result("keyboard_get_map", {65}), "number 65");
}

TEST_F(InteractionBuiltins, ErrorsMessagesAndSafeReadings)
{
    // The percent sign must come through unchanged, which shows that the message is not used as a
    // format string.
    const Outcome error = Call("show_error", {"100%", V::Bool(true)});
    ASSERT_EQ(error.errors.size(), 1u);
    EXPECT_EQ(error.errors[0], "100%");

    EXPECT_EQ(Result("highscore_value", {11}), "number 0");
    EXPECT_EQ(Result("highscore_name", {0}), "string ");
    EXPECT_EQ(Result("load_info", {"x"}), "number 0");
    // The table's rows and right edge are placed without leaving the int range.
    Result("draw_highscore", {-2147483648.0, -2147483648.0, 2147483647.0, 2147483647.0});
    g_fDoubleClickAsMbRight = true;
    Result("device_mouse_dbclick_enable");
    EXPECT_FALSE(g_fDoubleClickAsMbRight);

    // Dialog and panel results that nothing answered.
    EXPECT_EQ(Result("get_open_filename", {"*.txt", "a.txt"}), "string ");
}

TEST_F(InteractionBuiltins, RegistersItsRowsInOrderWithTheVirtualKeyboardInTheNewTiming)
{
    EXPECT_EQ(the_numb, 42);
    EXPECT_STREQ(the_functions[0].f_name, "show_message");
    EXPECT_STREQ(the_functions[33].f_name, "mouse_check_button_pressed");
    EXPECT_STREQ(the_functions[37].f_name, "keyboard_clear");
    EXPECT_EQ(the_functions[41].f_argnumb, 1);

    // The table is emptied first so that the indices below count from 0 again and not from the 42
    // rows already there.
    FINALIZE_Code_Function();
    g_isVarnel = true;
    InitInteractionFunctions();
    g_isVarnel = false;
    EXPECT_GE(the_numb, 46);
    // Index 37 belonged to keyboard_clear in the other mode, so an index is valid only for the
    // mode it was looked up in.
    EXPECT_STREQ(the_functions[37].f_name, "keyboard_virtual_show");
    EXPECT_EQ(the_functions[37].f_argnumb, 4);
    EXPECT_STREQ(the_functions[45].f_name, "browser_input_capture");
}
