#include "Files/Function/Function_Misc.h"

#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_GC.h"
#include "Files/Function/Function_Support.h"
#include "Files/Runner/Runner_Form.h"
#include "macos/Mac_Clipboard.h"

void InitMiscFunctions()
{
    static const FunctionRow kDebugRows[] = {
        {"debug_event", F_DebugEvent, -1},
    };
    RegisterBuiltins(kDebugRows);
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
}
