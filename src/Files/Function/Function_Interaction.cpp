/*
 * Connects script calls for dialogs, high scores, file panels, keyboard and mouse to the platform
 * and input layers. A handler converts its script arguments, calls the matching dialog, score or
 * IO function and writes the answer into result. Asynchronous dialogs return at once with the
 * value their InputQuery call gave, while show_message blocks until it is dismissed. Key and
 * button handlers share two templates that give some codes an "any" or "none" meaning.
 * InitInteractionFunctions sets the caption that dialogs use and registers the handler tables,
 * part of them only when g_isVarnel is set.
 */
#include "Files/Debug/Debugger.h"
#include "Files/Function/Function_Interaction.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/IO_Gestures.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Runner_Form.h"
#include "macos/InputQuery.h"
#include "macos/Mac_FilePanels.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Runner.h"

// An owned copy, replaced by InitInteractionFunctions; it is null until that has run.
char* g_pWindowCaption = nullptr;
bool g_fDoubleClickAsMbRight = false;

namespace {

constexpr int kHighscorePlaces = 10;

// The display text of any value.
class DisplayText {
public:
    explicit DisplayText(const RValue* value) : m_text(64) { m_text.Render(value); }
    // The pointer belongs to the buffer in this object, so the object must outlive every use of
    // the text.
    const char* Get() const { return m_text.Text(); }

private:
    ZTRenderBuffer m_text;
};

void ShowDeprecated(const char* name, const char* replacement)
{
    char text[256];
    std::snprintf(text, sizeof text, "'%s' has been deprecated on this platform.\nPlease use '%s' instead.", name,
                  replacement);
    // The value returned for the message is dropped and the script's result is not written, so a
    // deprecated call only shows its notice.
    InputQuery::ShowMessageASync(g_pWindowCaption, text);
    IO_Clear();
}

// Key 0: no key has the state; key 1: some key has it; 2-255: that key.
template <typename Test> bool KeyCheck(int key, Test test)
{
    // The loop ends at the first hit. With only key 65 held, key 1 answers true once code 65 is
    // reached, and key 0 answers false.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int code = 0; code < IO_KEY_COUNT && !any; ++code) any = test(code);
        return key == 0 ? !any : any;
    }
    // The range is checked before the test is called, so negative codes and codes from
    // IO_KEY_COUNT up answer false and never reach the IO functions.
    return key >= 2 && key < IO_KEY_COUNT && test(key);
}

// Button -1: any of 1-5 has the state; 0: none has it; 1-5: that button.
template <typename Test> bool ButtonCheck(int button, Test test)
{
    // The special codes differ from those for keys: here -1 means any and 0 means none. With
    // button 2 down, -1 gives true, 0 gives false and 2 gives true.
    if (button == -1 || button == 0) {
        bool any = false;
        for (int b = 1; b <= IO_MOUSE_BUTTONS && !any; ++b) any = test(b);
        return button == -1 ? any : !any;
    }
    return button >= 1 && button <= IO_MOUSE_BUTTONS && test(button);
}

// The open or save panel with filter and default name (and, for the ext
// forms, start folder and title). A chosen file is admitted to the panel's
// whitelist; a cancelled panel gives the empty string.
void FilePanel(RValue& result, RValue* args, bool ext, bool save)
{
    const char* filter = ZTGetString(args, 0);
    const char* name = ZTGetString(args, 1);
    // Arguments 2 and 3 are touched only in the ext forms, whose handlers have checked for four
    // arguments; the plain forms have checked for two.
    const char* folder = ext ? ZTGetString(args, 2) : nullptr;
    const char* title = ext ? ZTGetString(args, 3) : nullptr;
    char* chosen = save ? ZTGetSaveFileName(filter, name, folder, title) : ZTGetOpenFileName(filter, name, folder, title);
    // A file picked for saving goes on the save list only, and one picked for opening on the load
    // list only.
    if (chosen != nullptr && *chosen != '\0') AddToWhiteList(save ? &g_pSaveWhitelist : &g_pLoadWhitelist, chosen, false);
    Result_SetString(result, chosen);
    // The chosen path is owned here and is freed after the result has been set from it.
    ZTFree(chosen);
    IO_Clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages and questions

ZT_BUILTIN(F_ShowMessage)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DisplayText text(&args[0]);
    // The connection is read once, so the background loop is stopped exactly when it was started,
    // even if the debugger comes or goes while the dialog is up.
    const bool debugger = DebuggerIsConnected();
    if (debugger) {
        if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_User, "%s", "Show modal dialog");
        // ShowMessage blocks this thread, so the debugger's messages are handled in the background
        // until it returns.
        DebuggerRunBackgroundMessageLoop();
    }
    ShowMessage(text.Get());
    if (debugger) DebuggerStopBackgroundMessageLoop();
    IO_Clear();
}

ZT_BUILTIN(F_ShowQuestion) { ShowDeprecated("show_question", "show_question_async"); }

ZT_BUILTIN(F_ShowMessageASync)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DisplayText text(&args[0]);
    Result_SetReal(result, InputQuery::ShowMessageASync(g_pWindowCaption, text.Get()));
    IO_Clear();
}

ZT_BUILTIN(F_ShowQuestionASync)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DisplayText text(&args[0]);
    Result_SetReal(result, InputQuery::QuestionAsync(g_pWindowCaption, text.Get()));
    IO_Clear();
}

ZT_BUILTIN(F_ShowError)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The message is shown as it is, never taken as a format.
    ZTError("%s", ZTGetString(args, 0));
    if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_User, "%s", "Show error");
}

ZT_BUILTIN(F_ShowInfo)
{
    dbg_csol->Output("show_info(str) not supported\n");
    IO_Clear();
}

ZT_BUILTIN(F_LoadInfo)
{
    dbg_csol->Output("load_info(str) not supported\n");
    // The answer is always 0, so a script sees that nothing was loaded.
    Result_SetReal(result, 0.0);
}

// ---------------------------------------------------------------------------
// High scores

ZT_BUILTIN(F_HighscoreClear) { HighScore_Clear(); }

ZT_BUILTIN(F_HighscoreAdd)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* name = ZTGetString(args, 0);
    HighScore_Add(name, ZTGetInt32(args, 1));
}

// Places outside 1-10 read as score 0 and an empty name.
ZT_BUILTIN(F_HighscoreValue)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int place = ZTGetInt32(args, 0);
    Result_SetReal(result, place >= 1 && place <= kHighscorePlaces ? HighScore_Value(place) : 0);
}

ZT_BUILTIN(F_HighscoreName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int place = ZTGetInt32(args, 0);
    const char* name = nullptr;
    // Outside the ten places the lookup is skipped and the name stays null.
    if (place >= 1 && place <= kHighscorePlaces) HighScore_Name(&name, place);
    Result_SetString(result, name);
}

ZT_BUILTIN(F_DrawHighscore)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const int x1 = ZTGetInt32(args, 0);
    const int y1 = ZTGetInt32(args, 1);
    const int x2 = ZTGetInt32(args, 2);
    const int y2 = ZTGetInt32(args, 3);
    // Script integers span the whole int range: positions are worked out in 64 bits.
    const int64_t row = (int64_t(y2) - y1) / kHighscorePlaces;
    // Rows start at y1 and advance by a tenth of the height, rounded toward zero: y1 0 and y2 205
    // give a step of 20 and rows at 0, 20, up to 180. If y2 is above y1 the step is negative and
    // the list runs upwards.
    int64_t y = y1;
    for (int place = 1; place <= kHighscorePlaces; ++place, y += row) {
        const char* name = nullptr;
        HighScore_Name(&name, place);
        GR_Text_Draw(static_cast<float>(x1), static_cast<float>(y), name != nullptr ? name : "", -1, -1);
        // The longest 32-bit value, -2147483648, needs 11 characters and the terminator, so 16
        // bytes are enough.
        char score[16];
        std::snprintf(score, sizeof score, "%d", HighScore_Value(place));
        // The score is aligned right by subtracting its drawn width: with x2 300 and a width of 40
        // it starts at 260.
        GR_Text_Draw(static_cast<float>(int64_t(x2) - GR_Text_Width(score, -1, -1)), static_cast<float>(y), score, -1,
                     -1);
    }
}

// ---------------------------------------------------------------------------
// Input dialogs

ZT_BUILTIN(F_GetInteger) { ShowDeprecated("get_integer", "get_integer_async"); }
ZT_BUILTIN(F_GetString) { ShowDeprecated("get_string", "get_string_async"); }

ZT_BUILTIN(F_GetIntegerAsync)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* prompt = ZTGetString(args, 0);
    // The preset is rendered from a value of any kind, so a number and a string both work as the
    // initial text.
    DisplayText preset(&args[1]);
    Result_SetReal(result, InputQuery::InputAsync(g_pWindowCaption, prompt, preset.Get()));
}

// Both dialogs take the same path, so this code makes no difference between asking for an integer
// and asking for a string.
ZT_BUILTIN(F_GetStringAsync) { F_GetIntegerAsync(result, self, other, argc, args); }

ZT_BUILTIN(F_GetLoginAsync)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* user = ZTGetString(args, 0);
    const char* password = ZTGetString(args, 1);
    Result_SetReal(result, InputQuery::LoginASync(user, password));
}

ZT_BUILTIN(F_GetOpenFileName)
{
    if (ZTTooFewArgs(argc, 2)) return;
    FilePanel(result, args, false, false);
}

ZT_BUILTIN(F_GetSaveFileName)
{
    if (ZTTooFewArgs(argc, 2)) return;
    FilePanel(result, args, false, true);
}

ZT_BUILTIN(F_GetOpenFileNameExt)
{
    if (ZTTooFewArgs(argc, 4)) return;
    FilePanel(result, args, true, false);
}

ZT_BUILTIN(F_GetSaveFileNameExt)
{
    if (ZTTooFewArgs(argc, 4)) return;
    FilePanel(result, args, true, true);
}

// ---------------------------------------------------------------------------
// Keyboard and mouse

ZT_BUILTIN(F_KeyboardSetMap)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int key = ZTGetInt32(args, 0);
    IO_Keymap_Set(key, ZTGetInt32(args, 1));
}

ZT_BUILTIN(F_KeyboardGetMap)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, IO_Keymap_Get(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_KeyboardUnsetMap) { IO_Keymap_Clear(); }

bool ZTHVL_keyboard_check(int key) { return KeyCheck(key, IO_Key_Down); }

ZT_BUILTIN(F_CheckKey)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // This call gives result its real kind, which lets the next line store the answer straight
    // into val. The pressed, released and mouse checks do the same.
    Result_SetReal(result, 0.0);
    result.val = ZTHVL_keyboard_check(ZTGetInt32(args, 0)) ? 1.0 : 0.0;
}

ZT_BUILTIN(F_CheckKeyPressed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    result.val = KeyCheck(ZTGetInt32(args, 0), IO_Key_Pressed) ? 1.0 : 0.0;
}

ZT_BUILTIN(F_CheckKeyReleased)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    result.val = KeyCheck(ZTGetInt32(args, 0), IO_Key_Released) ? 1.0 : 0.0;
}

bool ZTHVL_keyboard_check_direct(int key)
{
    // Builds a script argument by hand so that compiled code goes through the same built-in as
    // scripts do.
    RValue argument;
    argument.v32 = key;
    argument.flags = 0;
    argument.kind = VALUE_INT32;
    RValue answer;
    // Starting as undefined lets the test below tell that the handler wrote no answer, which then
    // reads as not held.
    SetUndefined(&answer);
    F_CheckKeyDirect(answer, nullptr, nullptr, 1, &argument);
    const bool held = (answer.kind & MASK_KIND_RVALUE) != VALUE_UNDEFINED && BOOL_RValue(&answer);
    // The answer is released only after it has been turned into a bool.
    FREE_RValue(&answer);
    return held;
}

void F_CheckMouseButton_Common(RValue& result, CInstance*, CInstance*, int button, int device)
{
    Result_SetReal(result, 0.0);
    // The lambda fixes the device, so ButtonCheck deals with button numbers alone and its any and
    // none cases stay within one device.
    result.val = ButtonCheck(button, [device](int b) { return IO_Button_Down(b, device); }) ? 1.0 : 0.0;
}

void F_CheckMouseButtonPressed_Common(RValue& result, CInstance*, CInstance*, int button, int device)
{
    Result_SetReal(result, 0.0);
    result.val = ButtonCheck(button, [device](int b) { return IO_Button_Pressed(b, device); }) ? 1.0 : 0.0;
}

void F_CheckMouseButtonReleased_Common(RValue& result, CInstance*, CInstance*, int button, int device)
{
    Result_SetReal(result, 0.0);
    result.val = ButtonCheck(button, [device](int b) { return IO_Button_Released(b, device); }) ? 1.0 : 0.0;
}

ZT_BUILTIN(F_MouseWheelUp) { Result_SetReal(result, IO_Wheel_Up(0) ? 1.0 : 0.0); }
ZT_BUILTIN(F_MouseWheelDown) { Result_SetReal(result, IO_Wheel_Down(0) ? 1.0 : 0.0); }

ZT_BUILTIN(F_KeyboardClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Waiting messages are handled first; otherwise a key event already queued could set the state
    // again right after the clear.
    ProcessMessages();
    IO_Key_Clear(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_MouseClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ProcessMessages();
    const int button = ZTGetInt32(args, 0);
    // Only -1 is special here. Button 0, which means "none" in the checks, is passed on as an
    // ordinary number.
    if (button == -1) {
        for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) IO_Button_Clear(b, 0);
        return;
    }
    IO_Button_Clear(button, 0);
}

ZT_BUILTIN(F_IoClear)
{
    ProcessMessages();
    IO_Clear();
}

// Registered with no argument: a call without one reads false.
ZT_BUILTIN(F_IoEnableDbClickAsMbRight) { g_fDoubleClickAsMbRight = argc > 0 && ZTGetBool(args, 0); }

ZT_BUILTIN(F_BrowserInputCapture) {}

// ---------------------------------------------------------------------------
// Registration

void InitInteractionFunctions()
{
    // Freeing the old caption first allows this function to run again without leaking it.
    ZTFree(g_pWindowCaption);
    g_pWindowCaption = ZTStrDup(g_pGameDisplayName != nullptr ? g_pGameDisplayName : "");

    // The number in each row is the argument count declared for that name; the handlers still
    // check argc themselves where they need to.
    static const FunctionRow kRows[] = {
        {"show_message", F_ShowMessage, 1},
        {"show_question", F_ShowQuestion, 1},
        {"show_message_async", F_ShowMessageASync, 1},
        {"show_question_async", F_ShowQuestionASync, 1},
        {"show_error", F_ShowError, 2},
        {"show_info", F_ShowInfo, 0},
        {"load_info", F_LoadInfo, 1},
        {"highscore_clear", F_HighscoreClear, 0},
        {"highscore_add", F_HighscoreAdd, 2},
        {"highscore_value", F_HighscoreValue, 1},
        {"highscore_name", F_HighscoreName, 1},
        {"draw_highscore", F_DrawHighscore, 4},
        {"get_integer", F_GetInteger, 2},
        {"get_integer_async", F_GetIntegerAsync, 2},
        {"get_string", F_GetString, 2},
        {"get_string_async", F_GetStringAsync, 2},
        {"get_login_async", F_GetLoginAsync, 2},
        {"get_open_filename", F_GetOpenFileName, 2},
        {"get_save_filename", F_GetSaveFileName, 2},
        {"get_open_filename_ext", F_GetOpenFileNameExt, 4},
        {"get_save_filename_ext", F_GetSaveFileNameExt, 4},
        {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
        {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
        {"keyboard_key_press", F_KeyboardKeyPress, 1},
        {"keyboard_key_release", F_KeyboardKeyRelease, 1},
        {"keyboard_set_map", F_KeyboardSetMap, 2},
        {"keyboard_get_map", F_KeyboardGetMap, 1},
        {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
        {"keyboard_check", F_CheckKey, 1},
        {"keyboard_check_pressed", F_CheckKeyPressed, 1},
        {"keyboard_check_released", F_CheckKeyReleased, 1},
        {"keyboard_check_direct", F_CheckKeyDirect, 1},
        {"mouse_check_button", F_CheckMouseButton, 1},
        {"mouse_check_button_pressed", F_CheckMouseButtonPressed, 1},
        {"mouse_check_button_released", F_CheckMouseButtonReleased, 1},
        {"mouse_wheel_up", F_MouseWheelUp, 0},
        {"mouse_wheel_down", F_MouseWheelDown, 0},
    };
    // These rows form a table of their own because they are registered only when g_isVarnel is
    // set.
    static const FunctionRow kVirtualKeyboardRows[] = {
        {"keyboard_virtual_show", F_KeyboardVirtualShow, 4},
        {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0},
        {"keyboard_virtual_status", F_KeyboardVirtualGetStatus, 0},
        {"keyboard_virtual_height", F_KeyboardVirtualGetHeight, 0},
    };
    static const FunctionRow kClearRows[] = {
        {"keyboard_clear", F_KeyboardClear, 1},
        {"mouse_clear", F_MouseClear, 1},
        {"io_clear", F_IoClear, 0},
        {"device_mouse_dbclick_enable", F_IoEnableDbClickAsMbRight, 0},
        {"browser_input_capture", F_BrowserInputCapture, 1},
    };
    RegisterBuiltins(kRows);
    if (g_isVarnel) RegisterBuiltins(kVirtualKeyboardRows);
    RegisterBuiltins(kClearRows);
    if (g_isVarnel) AddGestureFunctions();
}
