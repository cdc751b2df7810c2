// GUI size and scale, pointers in GUI coordinates, Base64, digests, the
// network query, analytics, the switches, input recording and the
// registration order of the whole area.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Text_Encoding.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Record.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "host/host_network.h"
#include "zantor_fixture.h"

namespace zantor_test {
namespace {

using Services = ZantorTest;

// Checks the table at chosen rows instead of listing it whole. A function inserted or removed
// anywhere shifts the index of all rows behind it, so a change of the order shows at the next
// checked row.
TEST_F(Services, RowsKeepTheirOrderCountsAndStubValues)
{
    // An argc of -1 stands for a function that takes a varying number of arguments.
    struct Row {
        int index;
        const char* name;
        int argc;
    } rows[] = {
        {0, "Zantor_AddVirtualKey", 5},
        {7, "virtual_key_hide", 1},
        {8, "push_local_notification", 4},
        {32, "achievement_show_challenge_notifications", 3},
        {33, "cloud_file_save", 2},
        {35, "cloud_synchronise", 0},
        {36, "Zantor_OpenURL", 1},
        {39, "url_open", 1},
        {42, "url_get_domain", 1},
        {43, "clickable_add", 6},
        {50, "achievement_login_status", 0},
        {51, "shop_leave_rating", 4},
        {52, "Zantor_GetTimer", 0},
        {64, "code_is_compiled", 0},
        {65, "display_get_dpi_x", 0},
        {70, "display_set_gui_maximise", 2},
        {73, "device_mouse_y_to_gui", 1},
        {74, "Zantor_MouseCheckButton", 2},
        {85, "device_mouse_check_button", 2},
        {95, "device_is_keypad_open", 0},
        {96, "os_is_paused", 0},
        {97, "window_has_focus", 0},
        {98, "base64_encode", 1},
        {105, "sha1_file", 1},
        {106, "os_is_network_connected", 0},
        {111, "analytics_event_ext", -1},
        {112, "winphone_tile_title", 1},
        {127, "winphone_tile_cycle_images", -1},
        {128, "winphone_tile_small_background_image", 1},
        {129, "hvl_release_mode", 1},
        {133, "application_surface_is_enabled", 0},
        {134, "extension_stubfunc_real", 0},
        {135, "extension_stubfunc_string", 0},
        {136, "ps4_share_screenshot_enable", 1},
        {350, "vrk_resume_movie_recording", 0},
        {351, "vrk_record_input_playback", 1},
        {353, "vrk_input_playback", 1},
        {354, "ps5_share_features_enable", 1},
        {365, "psn_account_id_for_pad", 1},
        {367, "psn_post_uds_event", 3},
        {368, "video_open", 1},
        {381, "video_get_volume", 0},
        {382, "switch_get_operation_mode", 0},
        {519, "switch_mask_profanity", 1},
        {520, "@@NewHVLObject@@", -1},
    };
    // The count is asserted first, so that the indexes used below, up to 520, are known to lie
    // inside the table.
    ASSERT_EQ(the_numb, 547);
    for (const Row& r : rows) {
        EXPECT_STREQ(the_functions[r.index].f_name, r.name) << r.index;
        // The argument count is compared for all rows but the last one: a -1 below index 520, as
        // at 111 and 127, is checked like any other number, while the -1 at 520 skips the
        // comparison.
        if (r.argc != -1 || r.index < 520) {
            EXPECT_EQ(the_functions[r.index].f_argnumb, r.argc) << r.name;
        }
    }

    // The name registered twice is found at its first row; the name with a space is kept.
    int first = -1;
    ASSERT_TRUE(Code_Function_Find("psn_account_id_for_pad", &first));
    // The table above shows one registration at row 365. A result below 350 therefore proves that
    // the search returns the earlier one, so the later row is never reached by its name.
    EXPECT_LT(first, 350);
    EXPECT_EQ(std::count_if(the_functions, the_functions + the_numb,
                            [](const RFunction& f) { return std::strcmp(f.f_name, "psn_account_id_for_pad") == 0; }),
              2);
    int spaced = -1;
    EXPECT_TRUE(Code_Function_Find("switch_controller_get_default joycon_assignment", &spaced));

    // Stubs do not share one answer: some give 0, some -1 and one an empty text. Scripts may test
    // for these values, so they are fixed here by name.
    const builtins_test::Case stubs[] = {
        {"achievement_login", {}, "number 0"},
        {"clickable_add", {1, 2, 3, 4, 5, 6}, "number 0"},
        {"winphone_tile_cycle_images", {"a", "b", "c"}, "number 0"},
        {"xboxone_get_user_count", {}, "number -1"},
        {"switch_accounts_select_account", {1, 2}, "number -1"},
        {"psn_account_id_for_pad", {0}, "number -1"},
        {"extension_stubfunc_real", {}, "number 0"},
        {"extension_stubfunc_string", {}, "string "},
    };
    ExpectResults(stubs);
}

TEST_F(Services, GUISizeAndMaximiseFeedTheGUISettings)
{
    g_ApplicationWidth = 1024;
    g_ApplicationHeight = 768;
    // Each argument is judged by itself. A missing or unusable scale becomes 1 and a missing or
    // infinite offset becomes 2147483648.0, while its neighbours are kept: {NAN, 3, INFINITY, 20}
    // still yields the y scale 3 and the y offset 20. Arguments after the fourth are ignored.
    struct Case {
        std::initializer_list<V> args;
        float xScale, yScale;
        double xOffset, yOffset;
    } cases[] = {
        {{-1, -1}, 1, 1, 2147483648.0, 2147483648.0},
        {{2, 3}, 2, 3, 2147483648.0, 2147483648.0},
        // Only positive finite scales are taken: the window-to-GUI transform divides by them.
        {{-1, 4}, 1, 4, 2147483648.0, 2147483648.0},
        {{0, 0}, 1, 1, 2147483648.0, 2147483648.0},
        {{0.5, -3}, 0.5, 1, 2147483648.0, 2147483648.0},
        {{2, 0, 10}, 2, 1, 10, 2147483648.0},
        {{NAN, 3, INFINITY, 20}, 1, 3, 2147483648.0, 20},
        {{}, 1, 1, 2147483648.0, 2147483648.0},
        {{5}, 5, 1, 2147483648.0, 2147483648.0},
        {{2, 3, 10}, 2, 3, 10, 2147483648.0},
        {{2, 3, 10, 20, 99}, 2, 3, 10, 20},
    };
    for (const Case& c : cases) {
        // The width is given a wrong value first. If maximising did not reset it, the query below
        // would answer 10 instead of the application width 1024.
        g_GUI_Width = 10;
        Result("display_set_gui_maximise", c.args);
        EXPECT_TRUE(g_GUI_Maximise);
        EXPECT_EQ(g_GUI_X_Scale, c.xScale) << c.args.size();
        EXPECT_EQ(g_GUI_Y_Scale, c.yScale) << c.args.size();
        EXPECT_EQ(g_GUI_Xoffset, c.xOffset) << c.args.size();
        EXPECT_EQ(g_GUI_Yoffset, c.yOffset) << c.args.size();
        EXPECT_EQ(Result("display_get_gui_width"), "number 1024");
        EXPECT_EQ(Result("display_get_gui_height"), "number 768");
    }

    // The last row above left scales of 2 and 3 and offsets of 10 and 20. Setting a size must
    // clear them along with the maximised state, or they would go on to affect the fixed-size GUI.
    EXPECT_EQ(Result("display_set_gui_size", {640, 480}), "number 0");
    EXPECT_FALSE(g_GUI_Maximise);
    EXPECT_EQ(g_GUI_X_Scale, 1.0f);
    EXPECT_EQ(g_GUI_Xoffset, 2147483648.0);
    EXPECT_EQ(Result("display_get_gui_width"), "number 640");
    EXPECT_EQ(Result("display_get_gui_height"), "number 480");
    // The other spelling must do the same work; the stored width of -1 is the mark for following
    // the application size.
    Result("display_set_gui_maximize", {-1, -1});
    EXPECT_EQ(g_GUI_Width, -1);

    // A size of 0 or less follows the application size, as -1 does.
    Result("display_set_gui_size", {0, -5});
    EXPECT_EQ(Result("display_get_gui_width"), "number 1024");
    EXPECT_EQ(Result("display_get_gui_height"), "number 768");
    // The two axes are independent: the width is fixed at 640 while the height of 0 still follows
    // the application's 768.
    Result("display_set_gui_size", {640, 0});
    EXPECT_EQ(Result("display_get_gui_width"), "number 640");
    EXPECT_EQ(Result("display_get_gui_height"), "number 768");
}

// Whatever the settings, window positions map to finite GUI positions: a
// maximised GUI asked for scales of 0 keeps its scales of 1, and an axis
// without area maps every position to 0 rather than to NaN.
TEST_F(Services, GUIPositionsStayFinite)
{
    // The transform is computed from these globals, so they are saved here and restored at the
    // end. The test uses no assertion that would leave it early, so the restoring lines are
    // reached even after a failed expectation.
    const int savedWidth = g_DeviceWidth, savedHeight = g_DeviceHeight, savedSurface = g_ApplicationSurface;
    const bool savedAspect = g_KeepAspectRatio;
    const ztMatrix saved = g_ScreenToGUITransform;
    // The GUI follows a 200 x 100 window filled by the game.
    g_DeviceWidth = 200;
    g_DeviceHeight = 100;
    g_ApplicationSurface = NO_APPLICATION_SURFACE;
    g_KeepAspectRatio = false;
    // At scale 2 the position (50, 40) is divided by 2 and gives (25, 20). Scales of 0 count as 1
    // and a size of 0 follows the window, so both leave the position as it is.
    struct Case {
        const char* what;
        const char* builtin;
        std::initializer_list<V> args;
        float x, y;  // GUI position of window position (50, 40)
    } cases[] = {
        {"maximised at scales of 0", "display_set_gui_maximise", {0, 0}, 50, 40},
        {"maximised at scale 2", "display_set_gui_maximise", {2, 2}, 25, 20},
        {"a size of 0", "display_set_gui_size", {0, 0}, 50, 40},
    };
    for (const Case& c : cases) {
        Result(c.builtin, c.args);
        ztMatrix view;
        float xs = 0, ys = 0, xo = 0, yo = 0;
        // The call writes the window-to-GUI transform straight into the global that
        // ConvertRawToGUI reads, so it has to come between the builtin and the conversion. The
        // view matrix, scales and offsets it also returns are not looked at here.
        CalcGUITransformMat(view, g_ScreenToGUITransform, xs, ys, xo, yo);
        float gx = -1, gy = -1;
        ConvertRawToGUI(50, 40, gx, gy);
        EXPECT_FLOAT_EQ(gx, c.x) << c.what;
        EXPECT_FLOAT_EQ(gy, c.y) << c.what;
    }
    // A window without area: no inverse, every position at GUI 0.
    g_DeviceWidth = g_DeviceHeight = 0;
    Result("display_set_gui_size", {-1, -1});
    ztMatrix view;
    float xs = 0, ys = 0, xo = 0, yo = 0;
    CalcGUITransformMat(view, g_ScreenToGUITransform, xs, ys, xo, yo);
    // Starting at -1 matters most here, where 0 is expected: a conversion that wrote nothing would
    // otherwise pass.
    float gx = -1, gy = -1;
    ConvertRawToGUI(50, 40, gx, gy);
    EXPECT_EQ(gx, 0.0f);
    EXPECT_EQ(gy, 0.0f);

    g_ScreenToGUITransform = saved;
    g_DeviceWidth = savedWidth;
    g_DeviceHeight = savedHeight;
    g_ApplicationSurface = savedSurface;
    g_KeepAspectRatio = savedAspect;
}

TEST_F(Services, PointersInGUICoordinatesGoThroughTheTransform)
{
    const ztMatrix saved = g_ScreenToGUITransform;
    // The matrix is filled by hand to keep this test apart from the GUI settings. The x and y
    // terms are mixed on purpose, so that swapped elements, such as 1 for 4, change the result.
    ztMatrix& m = g_ScreenToGUITransform;
    std::memset(&m, 0, sizeof m);
    m.m[0] = 0.5f;   // gui x = 0.5 x - 0.25 y + 3
    m.m[4] = -0.25f;
    m.m[12] = 3.0f;
    m.m[5] = 2.0f;   // gui y = 2 y + 0.1 x - 1
    m.m[1] = 0.1f;
    m.m[13] = -1.0f;
    m.m[15] = 1.0f;
    // Device 4 is used so that a builtin that always read device 0 would be noticed.
    g_MousePosX[4] = 9;
    g_MousePosY[4] = 2;

    float gx = 0, gy = 0;
    ConvertRawToGUI(9, 2, gx, gy);
    // For (9, 2) the x position is 4.5 - 0.5 + 3 = 7 and the y position 4 + 0.9 - 1 = 3.9.
    EXPECT_FLOAT_EQ(gx, 7.0f);
    EXPECT_FLOAT_EQ(gy, 3.9f);
    // The builtins answer whole numbers by cutting off the fraction: 3.9 becomes 3, not 4. For a
    // device outside the table they answer undefined, not a position of 0.
    const builtins_test::Case cases[] = {
        {"device_mouse_x_to_gui", {4}, "number 7"},
        {"device_mouse_y_to_gui", {4}, "number 3"},
        {"device_mouse_x_to_gui", {10}, "undefined undefined"},
        {"device_mouse_y_to_gui", {-1}, "undefined undefined"},
    };
    ExpectResults(cases);
    g_ScreenToGUITransform = saved;
}

TEST_F(Services, DigestsOfBothFormsAndOfFiles)
{
    // The same content is put in the save area and among the game's files, so the digest must be
    // that of the text "abc" from either place.
    m_save.Write("abc.bin", "abc");
    m_game.Write("included.bin", "abc");
    // A file that is missing, or whose name leads out of its directory, gives an empty text. That
    // differs from the digest of empty input, d41d8cd9..., so a script can tell a failed read from
    // an empty file.
    const builtins_test::Case cases[] = {
        {"md5_string_utf8", {"abc"}, "string 900150983cd24fb0d6963f7d28e17f72"},
        {"sha1_string_utf8", {"abc"}, "string a9993e364706816aba3e25717850c26c9cd0d89d"},
        // 61 00 62 00 63 00
        {"md5_string_unicode", {"abc"}, "string ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", {"abc"}, "string 9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        // U+1F600 is the units F600, 0001: the bytes 00 F6 01 00
        {"md5_string_unicode", {"\xF0\x9F\x98\x80"}, "string 3a027bf5e5541e10f98dc576cc42b991"},
        {"sha1_string_unicode", {"\xF0\x9F\x98\x80"}, "string c7caa935d2910f33488d8a17bd12be06d29cee1c"},
        {"md5_string_utf8", {""}, "string d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_file", {"abc.bin"}, "string 900150983cd24fb0d6963f7d28e17f72"},
        {"sha1_file", {"abc.bin"}, "string a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_file", {"included.bin"}, "string a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"md5_file", {"missing.bin"}, "string "},
        {"sha1_file", {"missing.bin"}, "string "},
        {"sha1_file", {"../outside.bin"}, "string "},
    };
    ExpectResults(cases);

    // A save-area file longer than one read is hashed whole.
    std::string big(5000, 'x');
    m_save.Write("big.bin", big);
    // The digest of the same text serves as the expected value, so a loop that stopped after its
    // first block or hashed one twice would fail.
    EXPECT_EQ(Result("sha1_file", {"big.bin"}), Result("sha1_string_utf8", {big.c_str()}));
}

// Characters above U+FFFF are not written as surrogate pairs. The code point is split into its low
// and high 16 bits: U+1F600 gives F600 and 0001, and U+10FFFF gives FFFF and 0010. Digests of such
// texts depend on this layout, so changing it would change them.
TEST_F(Services, SixteenBitFormPutsTheLowUnitFirst)
{
    // The last text is written as two literals because "b" is a hexadecimal digit and would
    // otherwise be read as part of the escape before it.
    struct Case {
        const char* text;
        std::vector<uint16_t> units;
    } cases[] = {
        {"", {}},
        {"abc", {0x61, 0x62, 0x63}},
        {"\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
        {"\xF0\x9F\x98\x80", {0xF600, 0x0001}},
        {"a\xF4\x8F\xBF\xBF" "b", {0x61, 0xFFFF, 0x0010, 0x62}},
    };
    for (const Case& c : cases) {
        const int count = CountNum16BitChars(c.text);
        // The count sizes the buffer and the ranges below, so the test does not go on with a wrong
        // one.
        ASSERT_EQ(count, int(c.units.size())) << c.text;
        // The buffer has one unit more than the count, for the terminator. It is filled with AAAA
        // so that the final 0 can only come from the conversion, even for the empty text, where it
        // is the one unit written.
        std::vector<uint16_t> out(size_t(count) + 1, 0xAAAA);
        ConvertZTWCharToUint16(c.text, count, out.data());
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + count), c.units) << c.text;
        EXPECT_EQ(out[size_t(count)], 0) << c.text;
    }
}

TEST_F(Services, Base64DecodingStopsAtPaddingOrAZeroByte)
{
    // Decoding ends at the first "=", at a character outside the alphabet, or where the result
    // reaches a zero byte, and keeps what came before. "aGVs*bG8=" gives the three bytes of its
    // first group, "hel", and "AGhp" starts with a zero byte and gives nothing.
    const builtins_test::Case cases[] = {
        {"base64_encode", {"hello"}, "string aGVsbG8="},
        {"base64_encode", {"ab"}, "string YWI="},
        {"base64_encode", {"abc"}, "string YWJj"},
        {"base64_encode", {""}, "string "},
        {"base64_decode", {"aGVsbG8="}, "string hello"},
        {"base64_decode", {"aGk=aGVsbG8="}, "string hi"},
        {"base64_decode", {"AGhp"}, "string "},       // 00 68 69
        {"base64_decode", {"aGkAaGk="}, "string hi"},  // 68 69 00 68 69
        {"base64_decode", {"aGVs*bG8="}, "string hel"},
        {"base64_decode", {""}, "string "},
    };
    ExpectResults(cases);
    // 3000 bytes become 1000 groups and so 4000 characters without padding. The text has to
    // survive the round trip whole at that length too.
    const std::string long_text(3000, 'q');
    const std::string encoded = Result("base64_encode", {long_text.c_str()}).substr(7);
    EXPECT_EQ(Result("base64_decode", {encoded.c_str()}), "string " + long_text);
}

TEST_F(Services, NetworkQueryAnswersABoolAndRefusesUnknownAttempts)
{
    // The answer depends on the machine, so the test asks the host first and compares with that
    // instead of expecting a fixed value.
    const bool reachable = Host_Network_Reachable();
    const std::string shown = Result("os_is_network_connected");
    EXPECT_EQ(shown.rfind("bool ", 0), 0u) << shown;
    // The optional argument may be 0 to 3 and does not change the answer.
    for (int attempt : {0, 1, 2, 3}) EXPECT_EQ(Result("os_is_network_connected", {attempt}), shown) << attempt;
    const builtins_test::Outcome bad = Call("os_is_network_connected", {5});
    EXPECT_EQ(bad.errors,
              std::vector<std::string>{"os_is_network_connected called with unsupported attempt_connection parameter (5)\n"});
    // The refused call answers false, which the others answer only without a network.
    EXPECT_EQ(bad.result == shown, !reachable) << bad.result;
}

TEST_F(Services, AnalyticsPairsMustBeTextAndNumber)
{
    // The first argument is the event name and pairs follow it. A last key without its value is
    // accepted, but a number as key, a text such as "1" as value or a bool is not. A good first
    // pair does not save a bad second one.
    struct Case {
        std::initializer_list<V> args;
        bool malformed;
    } cases[] = {
        {{"e", "k", 1}, false},
        {{"e", "k"}, false},
        {{"e", "k", 1, "lone"}, false},
        {{"e", 5, 1}, true},
        {{"e", "k", "1"}, true},
        {{"e", "k", 1, "j", V::Bool(true)}, true},
    };
    for (const Case& c : cases) {
        const builtins_test::Outcome outcome = Call("analytics_event_ext", c.args);
        if (c.malformed)
            EXPECT_EQ(outcome.errors, std::vector<std::string>{"malformed analytics parameter must be string, number pair"})
                << c.args.size();
        else
            EXPECT_TRUE(outcome.errors.empty()) << c.args.size();
    }
    EXPECT_EQ(Result("analytics_event", {"start"}), "undefined undefined");
}

TEST_F(Services, SwitchesOfTheSurfaceReleaseModeAndOrientation)
{
    g_AppSurfaceEnabled = true;
    g_ApplicationWidth = 800;
    g_ApplicationHeight = 600;
    // Switches are not cut to whole numbers: 0.4 counts as off and 0.6 as on, although both would
    // become 0. Turning the surface off also stores the application size, 800 by 600.
    Result("application_surface_enable", {0.4});
    EXPECT_FALSE(g_AppSurfaceEnabled);
    EXPECT_EQ(g_OldApplicationWidth, 800);
    EXPECT_EQ(g_OldApplicationHeight, 600);
    EXPECT_EQ(Result("application_surface_is_enabled"), "number 0");
    // The size changes while the surface is off. Turning it on again must not store the 100, since
    // the old size is the one from the time the surface was last on.
    g_ApplicationWidth = 100;
    Result("application_surface_enable", {0.6});
    EXPECT_TRUE(g_AppSurfaceEnabled);
    EXPECT_EQ(g_OldApplicationWidth, 800) << "kept only while the surface was on";
    EXPECT_EQ(Result("application_surface_is_enabled"), "number 1");

    Result("application_surface_draw_enable", {0.4});
    EXPECT_FALSE(g_Application_Surface_Autodraw);
    Result("application_surface_draw_enable", {1});
    EXPECT_TRUE(g_Application_Surface_Autodraw);

    // The release mode is the reverse of the debug flag: 1 clears g_DebugMode, and 0.2, which
    // counts as off, sets it again.
    Result("hvl_release_mode", {1});
    EXPECT_EQ(g_DebugMode, 0);
    Result("hvl_release_mode", {0.2});
    EXPECT_EQ(g_DebugMode, 1);

    const builtins_test::Case cases[] = {
        {"os_lock_orientation", {1}, "number 0"},
        {"os_lock_orientation", {0}, "number 0"},
        {"os_set_orientation_lock", {1, 0}, "number 0"},
        {"os_powersave_enable", {1}, "undefined undefined"},
    };
    ExpectResults(cases);

    // The position depends on the window, so only the kind of the result is checked.
    const std::string position = Result("application_get_position");
    EXPECT_EQ(position.rfind("array", 0), 0u) << position;
}

TEST_F(Services, InputIsRecordedSavedAndPlayedBackFromScripts)
{
    // The sink is used through its pointer from here on, so the test must stop if there is none.
    ASSERT_NE(g_pInputSink, nullptr);
    Result("vrk_record_input_playback", {INPUT_RECORD_KEYBOARD});
    EXPECT_TRUE(g_pInputSink->m_recording);
    // One frame is recorded by a direct call, because this test runs no game loop that would do
    // it. The saved file is then read from the save area, and playback opens it by the same name.
    g_pInputSink->RecordFrame();
    Result("vrk_save_input_playback", {"session.rec"});
    EXPECT_FALSE(m_save.Read("session.rec").empty());
    Result("vrk_input_playback", {"session.rec"});
    EXPECT_TRUE(g_pInputSink->m_playing);
    // The sink outlives this test, so it is reset here; left playing, it could feed recorded input
    // to the tests that run afterwards.
    g_pInputSink->Reset();
}

}  // namespace
}  // namespace zantor_test
