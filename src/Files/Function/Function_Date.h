// Calendar dates as reals (days since 1899-12-30 00:00 UTC, the fraction the
// time of day) and the time-zone setting that decides whether calendar
// fields are read and built in local time or in UTC.
#pragma once

#include <cstdint>
#include <ctime>

#include "Files/Function/Function_Support.h"

// True (the start) while calendar fields are local time; false for UTC.
extern bool g_DateLocalTime;

// The calendar fields of the current instant in the zone of the setting.
struct tm CurrentTimeToTM();
bool is_leap_year(int year);
// Year 1970 or later, month 1-12 and day 1 to the month's length.
bool date_is_valid(int day, int month, int year);
// Seconds from the start of the year (month 1-12); 0 for a negative year.
int64_t GetSecondOfYear(int64_t year, int month, int day, int hour, int minute, int second);
// UTC fields whose month lies in 0-11 as seconds since 1970; the month is not
// normalised, every other field carries through the count.
int64_t _zttimegm(const struct tm* fields);

ZT_BUILTIN(F_DateCurrentDateTime);
ZT_BUILTIN(F_DateCreateDateTime);
ZT_BUILTIN(F_DateValidDateTime);
ZT_BUILTIN(F_DateIncYear);
ZT_BUILTIN(F_DateIncMonth);
ZT_BUILTIN(F_DateIncWeek);
ZT_BUILTIN(F_DateIncDay);
ZT_BUILTIN(F_DateIncHour);
ZT_BUILTIN(F_DateIncMinute);
ZT_BUILTIN(F_DateIncSecond);
ZT_BUILTIN(F_DateGetYear);
ZT_BUILTIN(F_DateGetMonth);
ZT_BUILTIN(F_DateGetWeek);
ZT_BUILTIN(F_DateGetDay);
ZT_BUILTIN(F_DateGetHour);
ZT_BUILTIN(F_DateGetMinute);
ZT_BUILTIN(F_DateGetSecond);
ZT_BUILTIN(F_DateGetWeekday);
ZT_BUILTIN(F_DateGetDayOfYear);
ZT_BUILTIN(F_DateGetHourOfYear);
ZT_BUILTIN(F_DateGetMinuteOfYear);
ZT_BUILTIN(F_DateGetSecondOfYear);
ZT_BUILTIN(F_DateYearSpan);
ZT_BUILTIN(F_DateMonthSpan);
ZT_BUILTIN(F_DateWeekSpan);
ZT_BUILTIN(F_DateDaySpan);
ZT_BUILTIN(F_DateHourSpan);
ZT_BUILTIN(F_DateMinuteSpan);
ZT_BUILTIN(F_DateSecondSpan);
ZT_BUILTIN(F_DateCompareDateTime);
ZT_BUILTIN(F_DateCompareDate);
ZT_BUILTIN(F_DateCompareTime);
ZT_BUILTIN(F_DateDateOf);
ZT_BUILTIN(F_DateTimeOf);
ZT_BUILTIN(F_DateDateTimeString);
ZT_BUILTIN(F_DateDateString);
ZT_BUILTIN(F_DateTimeString);
ZT_BUILTIN(F_DateDaysInMonth);
ZT_BUILTIN(F_DateDaysInYear);
ZT_BUILTIN(F_DateLeapYear);
ZT_BUILTIN(F_DateIsToday);
ZT_BUILTIN(F_DateSetTimezone);
ZT_BUILTIN(F_DateGetTimezone);
