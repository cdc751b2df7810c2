/*
 * Keeps scripts that call Windows 8 or UWP functions working on a platform without those features.
 * A single table ties each script name to one of two stub handlers, and InitMetroFunctions passes
 * the whole table to the registration helper. When a script calls such a name, its stub sets the
 * result to 0 and writes one line to the debug console. The stubs keep no state, so calls may come
 * in any order.
 */
#include "Files/Function/Function_Metro.h"

#include "Files/Base/Common.h"

// Never reads args or argc, which is why one handler can serve rows declared with anything from 0
// to 8 arguments.
ZT_BUILTIN(F_Zantor_Win8_NULL)
{
    // The 0 doubles as a "no" for query names: win8_device_touchscreen_available reports that
    // there is no touchscreen.
    Result_SetReal(result, 0.0);
    // Written on each call with no once-only latch, so a script that calls a stub every frame adds
    // a line every frame.
    dbg_csol->Output("Windows8 functionality not supported\n");
}

// Differs from the Windows 8 stub only in its message, so the console tells which family of names
// the script used.
ZT_BUILTIN(F_Zantor_WinUWP_NULL)
{
    Result_SetReal(result, 0.0);
    dbg_csol->Output("Windows UWP functionality not supported\n");
}

namespace {

// Each row holds the script name, the handler and the declared argument count. The prefix picks
// the handler: win8_ names go to the Windows 8 stub and uwp_ names to the UWP one. Counts can
// differ between the families for the same feature, as with appbar_add_element, which takes 6
// under win8_ and 7 under uwp_, so don't copy a count across.
const FunctionRow kMetroRows[] = {
    {"win8_livetile_tile_notification", F_Zantor_Win8_NULL, 4},
    {"win8_livetile_tile_clear", F_Zantor_Win8_NULL, 0},
    {"win8_livetile_badge_notification", F_Zantor_Win8_NULL, 1},
    {"win8_livetile_badge_clear", F_Zantor_Win8_NULL, 0},
    {"win8_livetile_queue_enable", F_Zantor_Win8_NULL, 1},
    {"win8_appbar_enable", F_Zantor_Win8_NULL, 1},
    {"win8_appbar_add_element", F_Zantor_Win8_NULL, 6},
    {"win8_appbar_remove_element", F_Zantor_Win8_NULL, 1},
    {"win8_share_image", F_Zantor_Win8_NULL, 3},
    {"win8_share_screenshot", F_Zantor_Win8_NULL, 2},
    {"win8_share_file", F_Zantor_Win8_NULL, 3},
    {"win8_share_url", F_Zantor_Win8_NULL, 3},
    {"win8_share_text", F_Zantor_Win8_NULL, 3},
    {"win8_settingscharm_add_entry", F_Zantor_Win8_NULL, 2},
    {"win8_settingscharm_add_html_entry", F_Zantor_Win8_NULL, 3},
    {"win8_settingscharm_add_xaml_entry", F_Zantor_Win8_NULL, 4},
    {"win8_settingscharm_set_xaml_property", F_Zantor_Win8_NULL, 4},
    {"win8_settingscharm_get_xaml_property", F_Zantor_Win8_NULL, 3},
    {"win8_settingscharm_remove_entry", F_Zantor_Win8_NULL, 1},
    {"win8_search_enable", F_Zantor_Win8_NULL, 1},
    {"win8_search_disable", F_Zantor_Win8_NULL, 0},
    {"win8_search_add_suggestions", F_Zantor_Win8_NULL, 1},
    {"win8_device_touchscreen_available", F_Zantor_Win8_NULL, 0},
    {"win8_secondarytile_pin", F_Zantor_Win8_NULL, 8},
    {"win8_secondarytile_delete", F_Zantor_Win8_NULL, 1},
    {"win8_secondarytile_badge_notification", F_Zantor_Win8_NULL, 2},
    {"win8_livetile_notification_begin", F_Zantor_Win8_NULL, 1},
    {"win8_livetile_notification_secondary_begin", F_Zantor_Win8_NULL, 2},
    {"win8_livetile_notification_expiry", F_Zantor_Win8_NULL, 1},
    {"win8_livetile_notification_tag", F_Zantor_Win8_NULL, 1},
    {"win8_livetile_notification_text_add", F_Zantor_Win8_NULL, 1},
    {"win8_livetile_notification_image_add", F_Zantor_Win8_NULL, 1},
    {"win8_livetile_notification_end", F_Zantor_Win8_NULL, 0},
    {"uwp_livetile_tile_clear", F_Zantor_WinUWP_NULL, 0},
    {"uwp_livetile_badge_notification", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_badge_clear", F_Zantor_WinUWP_NULL, 0},
    {"uwp_livetile_queue_enable", F_Zantor_WinUWP_NULL, 1},
    {"uwp_secondarytile_pin", F_Zantor_WinUWP_NULL, 8},
    {"uwp_secondarytile_delete", F_Zantor_WinUWP_NULL, 1},
    {"uwp_secondarytile_badge_notification", F_Zantor_WinUWP_NULL, 2},
    {"uwp_secondarytile_tile_clear", F_Zantor_WinUWP_NULL, 1},
    {"uwp_secondarytile_badge_clear", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_notification_begin", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_notification_secondary_begin", F_Zantor_WinUWP_NULL, 2},
    {"uwp_livetile_notification_expiry", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_notification_tag", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_notification_text_add", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_notification_image_add", F_Zantor_WinUWP_NULL, 1},
    {"uwp_livetile_notification_end", F_Zantor_WinUWP_NULL, 0},
    {"uwp_livetile_notification_template_add", F_Zantor_WinUWP_NULL, 1},
    {"uwp_appbar_enable", F_Zantor_WinUWP_NULL, 1},
    {"uwp_appbar_add_element", F_Zantor_WinUWP_NULL, 7},
    {"uwp_appbar_remove_element", F_Zantor_WinUWP_NULL, 1},
    {"uwp_device_touchscreen_available", F_Zantor_WinUWP_NULL, 0},
};
// 33 win8_ rows and 21 uwp_ rows make 54. Adding or dropping a row stops the build until this
// number is changed too.
static_assert(sizeof(kMetroRows) / sizeof(kMetroRows[0]) == 54);

}  // namespace

// The stubs become callable from scripts only once this has run.
void InitMetroFunctions() { RegisterBuiltins(kMetroRows); }

// The body is empty, so calling it at any point of start-up has no effect.
void InitActionFunctions() {}
