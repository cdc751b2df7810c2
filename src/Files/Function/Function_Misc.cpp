/*
 * Binds a mixed set of script functions and implements the ones for alarms, game speed and
 * extension options. InitMiscFunctions registers them in tables grouped by area, and two global
 * flags decide whether some groups are registered at all. The option handlers turn an extension
 * name into a package index and hand it to the extension module, which fills in the result. The
 * extOptGet functions give native code the same options by building script arguments and calling
 * the script handler, so both routes share one lookup. The speed functions read and change the
 * global game timer.
 */
#include "Files/Function/Function_Misc.h"

#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_CallStack.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_GC.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "macos/Mac_Clipboard.h"
#include "macos/Mac_Stubs.h"

namespace {

// Valid alarm indexes are 0 to 11.
constexpr int kAlarmCount = 12;
// This value and the next are the unit codes scripts pass to the game speed functions, so changing
// them changes what existing scripts mean.
constexpr int kSpeedFramesPerSecond = 0;
constexpr int kSpeedMicroseconds = 1;
// Converts in both directions, since rate and frame time are reciprocals: 1000000 / 50 fps is
// 20000 microseconds, and 1000000 / 20000 is 50 fps again.
constexpr double kMicrosecondsPerSecond = 1000000.0;

// Only instances have alarms; a struct running the code has none.
CInstance* AlarmOwner(CInstance* self)
{
    // self is typed as an instance even when a struct runs the code, so the kind field has to be
    // checked before any timer is touched.
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// Gives the package index for the extension named in the first argument. A negative index means
// that no extension has that name, which is the test F_ExtensionExists relies on.
int PackageArgument(RValue* args) { return Extension_FindName(ZTGetString(args, 0)); }

}  // namespace

// ---------------------------------------------------------------------------
// Alarms and game speed

ZT_BUILTIN(F_AlarmSet)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 0);
    const int value = ZTGetInt32(args, 1);
    // Without an owning instance the call does nothing and raises no error.
    if (CInstance* owner = AlarmOwner(self)) owner->SetTimer(index, value);
}

ZT_BUILTIN(F_AlarmGet)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int index = ZTGetInt32(args, 0);
    const CInstance* owner = AlarmOwner(self);
    // The owner test comes first so that a null owner is never dereferenced. A missing owner or an
    // index outside 0 to 11, such as 12, gives -1.
    Result_SetReal(result, owner != nullptr && index >= 0 && index < kAlarmCount ? owner->GetTimer(index) : -1);
}

ZT_BUILTIN(F_GameSetSpeed)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const double speed = ZTGetReal(args, 0);
    const int type = ZTGetInt32(args, 1);
    // A negative speed raises a script error and leaves the current rate as it was.
    if (speed < 0.0) {
        ZTError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the unit is looked at, because the microseconds branch divides by
    // speed. With speed 20000, type 1 sets 50 fps, while type 0 would set 20000 fps. A type other
    // than 0 or 1 leaves the rate unchanged unless speed is 0.
    if (speed == 0.0) g_GameTimer.SetFrameRate(0.0);
    else if (type == kSpeedMicroseconds) g_GameTimer.SetFrameRate(kMicrosecondsPerSecond / speed);
    else if (type == kSpeedFramesPerSecond) g_GameTimer.SetFrameRate(speed);
}

ZT_BUILTIN(F_GameGetSpeed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Set before the early return below, so a timer whose rate is zero reports 0 in either unit.
    Result_SetReal(result, 0.0);
    // Leaves before the division by the frame rate further down. The relaxed load is enough
    // because only this one value is needed, with no ordering against other data.
    if (g_GameTimer.m_frameRate.load(std::memory_order_relaxed) <= 0.0) return;
    const int type = ZTGetInt32(args, 0);
    const double fps = g_GameTimer.GetFPS();
    // Any type other than 0 is answered in microseconds, whereas F_GameSetSpeed ignores units it
    // doesn't know.
    Result_SetReal(result, type == kSpeedFramesPerSecond ? fps : kMicrosecondsPerSecond / fps);
}

// ---------------------------------------------------------------------------
// Extension options

ZT_BUILTIN(F_ExtensionExists)
{
    if (argc != 1) {
        ZTError("extension_get_option_value() - requires one argument to be passed in");
        return;
    }
    // Looks up the name only and reads no options, so an extension without options still counts as
    // existing.
    Result_SetReal(result, PackageArgument(args) >= 0 ? 1.0 : 0.0);
}

ZT_BUILTIN(F_ExtensionGetOptionValue)
{
    if (argc != 2) {
        ZTError("extension_get_option_value() - requires two arguments to be passed in");
        return;
    }
    // The index is passed on without a check here, so a name that matches nothing reaches
    // Extension_Option_GetValue as a negative index.
    const int package = PackageArgument(args);
    Extension_Option_GetValue(package, ZTGetString(args, 1), result);
}

ZT_BUILTIN(F_ExtensionGetOptions)
{
    if (argc != 1) {
        ZTError("extension_get_options() - requires one argument to be passed in");
        return;
    }
    Extension_Option_GetOptions(PackageArgument(args), result);
}

ZT_BUILTIN(F_ExtensionGetOptionCount)
{
    // Gives the result a value before the argument check, so a call with the wrong number of
    // arguments leaves 0 behind.
    Result_SetInt64(result, 0);
    if (argc != 1) {
        ZTError("extension_get_option_count() - requires one argument to be passed in");
        return;
    }
    const int count = Extension_Option_GetCount(PackageArgument(args));
    // A negative count becomes undefined, so a script can tell a failed lookup from an extension
    // that has 0 options.
    if (count < 0) Result_SetUndefined(result);
    else Result_SetInt64(result, count);
}

ZT_BUILTIN(F_ExtensionGetOptionNames)
{
    if (argc != 1) {
        ZTError("extension_get_option_names() - requires one argument to be passed in");
        return;
    }
    Extension_Option_GetNames(PackageArgument(args), result);
}

// Native entry to the option lookup. It wraps the two names as script strings and calls the
// handler of extension_get_option_value directly, with null names treated as empty text. The
// caller owns what lands in value and must free it, as the two getters below do.
void extOptGetRValue(RValue* value, const char* extension, const char* option)
{
    if (value == nullptr) return;
    RValue names[2];
    SetUndefined(&names[0]);
    SetUndefined(&names[1]);
    ZTCreateString(&names[0], extension != nullptr ? extension : "");
    ZTCreateString(&names[1], option != nullptr ? option : "");
    // Makes undefined the answer if the handler returns without writing a result.
    Result_SetUndefined(*value);
    // The handler uses neither self nor other, so both can be null. The count of 2 satisfies its
    // exact argument check.
    F_ExtensionGetOptionValue(*value, nullptr, nullptr, 2, names);
    // The name strings must outlive the call above because the handler reads them through args, so
    // they are released only now.
    FREE_RValue(&names[0]);
    FREE_RValue(&names[1]);
}

const char* extOptGetString(const char* extension, const char* option)
{
    RValue value;
    SetUndefined(&value);
    extOptGetRValue(&value, extension, option);
    // The library keeps the text without freeing it: it lives in the string
    // nursery until the next frame. Rendering here, rather than through the
    // argument getters, reports nothing for an absent option's undefined.
    ZTRenderBuffer rendered(16);
    rendered.Render(&value);
    // The extra byte takes the terminator along: a text of 3 characters copies 4 bytes.
    const size_t length = static_cast<size_t>(rendered.Length()) + 1;
    char* kept = static_cast<char*>(NurseryAlloc(length));
    if (kept != nullptr) std::memcpy(kept, rendered.Text(), length);
    FREE_RValue(&value);
    // A failed allocation gives an empty text, so callers never receive null.
    return kept != nullptr ? kept : "";
}

double extOptGetReal(const char* extension, const char* option)
{
    RValue value;
    SetUndefined(&value);
    extOptGetRValue(&value, extension, option);
    // Booleans and numbers carry a double; a string's payload is no number
    // and an absent option none at all.
    const uint32_t kind = value.kind & MASK_KIND_RVALUE;
    // The kind was masked first so that flag bits can't upset the comparison. Kinds other than
    // real and bool give 0.0, so an option stored as the text "5" yields 0.0 and not 5.0.
    const double payload = kind == VALUE_REAL || kind == VALUE_BOOL ? value.val : 0.0;
    FREE_RValue(&value);
    return payload;
}

// ---------------------------------------------------------------------------
// Registration

void InitMiscFunctions()
{
    // In these tables the last field is the declared argument count, and -1 stands where no fixed
    // count is declared. The counts should agree with what the handlers check for themselves.
    static const FunctionRow kEventRows[] = {
        {"event_inherited", F_EventInherited, 0},
        {"event_perform", F_EventPerform, 2},
        {"event_perform_async", F_EventPerformAsync, 2},
        {"event_user", F_EventUser, 1},
        {"event_perform_object", F_EventObject, 3},
    };
    RegisterBuiltins(kEventRows);
    static const FunctionRow kExternalRows[] = {
        {"external_define", F_ExternalDefine, -1},
        {"external_call", F_ExternalCall, -1},
        {"external_free", F_ExternalFree, 1},
    };
    // Workshop builds never reach native libraries from scripts.
    if (!g_SteamWorkshop) RegisterBuiltins(kExternalRows);
    static const FunctionRow kOutputRows[] = {
        {"window_handle", F_WindowHandle, 0},
        {"window_device", F_WindowD3DDevice, 0},
        {"show_debug_message", F_ShowDebugMessage, -1},
        {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
        {"show_debug_overlay", F_ShowDebugOverlay, 1},
        {"debug_event", F_DebugEvent, -1},
        {"debug_get_callstack", F_VMGetCallStack, 0},
    };
    RegisterBuiltins(kOutputRows);
    static const FunctionRow kGifRows[] = {
        {"gif_add_surface", F_GifAddSurface, 3},
        {"gif_save", F_GifSave, 2},
        {"gif_save_buffer", F_GifSaveBuffer, 1},
        {"gif_open", F_GifOpen, -1},
    };
    // Outside this mode the gif names are not registered from here at all, rather than being bound
    // to stubs.
    if (g_isVarnel) RegisterBuiltins(kGifRows);
    static const FunctionRow kAlarmRows[] = {
        {"alarm_set", F_AlarmSet, 2},
        {"alarm_get", F_AlarmGet, 1},
    };
    RegisterBuiltins(kAlarmRows);
    // The variable_struct_ names share their handlers with the variable_instance_ names, so a
    // change to F_VariableInstanceGet, for example, affects both. Only the struct family has the
    // pre, post and remove forms.
    static const FunctionRow kVariableRows[] = {
        {"variable_global_exists", F_VariableGlobalExists, 1},
        {"variable_global_get", F_VariableGlobalGet, 1},
        {"variable_global_set", F_VariableGlobalSet, 2},
        {"variable_instance_exists", F_VariableInstanceExists, 2},
        {"variable_instance_get", F_VariableInstanceGet, 2},
        {"variable_instance_set", F_VariableInstanceSet, 3},
        {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
        {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
        {"variable_struct_exists", F_VariableInstanceExists, 2},
        {"variable_struct_get", F_VariableInstanceGet, 2},
        {"variable_struct_set", F_VariableInstanceSet, 3},
        {"variable_struct_set_pre", F_VariableInstanceSetPre, 3},
        {"variable_struct_set_post", F_VariableInstanceSetPost, 3},
        {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
        {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
        {"variable_struct_remove", F_VariableInstanceRemove, 2},
    };
    RegisterBuiltins(kVariableRows);
    // The collector's controls exist only in the new-timing mode.
    if (g_isVarnel) InitGCFunctions();
    static const FunctionRow kClipboardRows[] = {
        {"clipboard_has_text", F_ClipboardHasText, 0},
        {"clipboard_set_text", F_ClipboardSetText, 1},
        {"clipboard_get_text", F_ClipboardGetText, 0},
    };
    RegisterBuiltins(kClipboardRows);
    static const FunctionRow kDateRows[] = {
        {"date_current_datetime", F_DateCurrentDateTime, 0},
        {"date_create_datetime", F_DateCreateDateTime, 6},
        {"date_valid_datetime", F_DateValidDateTime, 6},
        {"date_inc_year", F_DateIncYear, 2},
        {"date_inc_month", F_DateIncMonth, 2},
        {"date_inc_week", F_DateIncWeek, 2},
        {"date_inc_day", F_DateIncDay, 2},
        {"date_inc_hour", F_DateIncHour, 2},
        {"date_inc_minute", F_DateIncMinute, 2},
        {"date_inc_second", F_DateIncSecond, 2},
        {"date_get_year", F_DateGetYear, 1},
        {"date_get_month", F_DateGetMonth, 1},
        {"date_get_week", F_DateGetWeek, 1},
        {"date_get_day", F_DateGetDay, 1},
        {"date_get_hour", F_DateGetHour, 1},
        {"date_get_minute", F_DateGetMinute, 1},
        {"date_get_second", F_DateGetSecond, 1},
        {"date_get_weekday", F_DateGetWeekday, 1},
        {"date_get_day_of_year", F_DateGetDayOfYear, 1},
        {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
        {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
        {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
        {"date_year_span", F_DateYearSpan, 2},
        {"date_month_span", F_DateMonthSpan, 2},
        {"date_week_span", F_DateWeekSpan, 2},
        {"date_day_span", F_DateDaySpan, 2},
        {"date_hour_span", F_DateHourSpan, 2},
        {"date_minute_span", F_DateMinuteSpan, 2},
        {"date_second_span", F_DateSecondSpan, 2},
        {"date_compare_datetime", F_DateCompareDateTime, 2},
        {"date_compare_date", F_DateCompareDate, 2},
        {"date_compare_time", F_DateCompareTime, 2},
        {"date_date_of", F_DateDateOf, 1},
        {"date_time_of", F_DateTimeOf, 1},
        {"date_datetime_string", F_DateDateTimeString, 1},
        {"date_date_string", F_DateDateString, 1},
        {"date_time_string", F_DateTimeString, 1},
        {"date_days_in_month", F_DateDaysInMonth, 1},
        {"date_days_in_year", F_DateDaysInYear, 1},
        {"date_leap_year", F_DateLeapYear, 1},
        {"date_is_today", F_DateIsToday, 1},
        {"date_set_timezone", F_DateSetTimezone, 1},
        {"date_get_timezone", F_DateGetTimezone, 0},
    };
    RegisterBuiltins(kDateRows);
    // The extension handlers compare argc for an exact match, so a count changed here must be
    // changed in the handler as well.
    static const FunctionRow kSpeedAndExtensionRows[] = {
        {"game_set_speed", F_GameSetSpeed, 2},
        // Registered with two; the handler reads one, the unit of the result.
        {"game_get_speed", F_GameGetSpeed, 2},
        {"extension_exists", F_ExtensionExists, 1},
        {"extension_get_options", F_ExtensionGetOptions, 1},
        {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
        {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
        {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
    };
    RegisterBuiltins(kSpeedAndExtensionRows);
}
