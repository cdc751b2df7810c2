// Date built-ins over the date value (days since 1899-12-30 00:00 UTC).
#include "Files/Function/Function_Date.h"

#include <cmath>
#include <ctime>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"

// Converts between a date value, a count of seconds since 1970 and calendar fields, and builds the
// script functions on those steps. A date goes to whole seconds, then to fields in local time or
// UTC as this flag says, and a field or a position in the year is picked from them. Creating a
// date runs the other way, through mktime or the file's own UTC count. Increments ignore the flag
// and work in UTC, and spans and plain comparisons use the date values directly. The flag is
// shared by all calls, so changing it alters how existing dates are read, not the dates.
bool g_DateLocalTime = true;

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
// A day has a fixed length here, without leap seconds. Date 25569.5 therefore lies 43200 seconds
// after the epoch.
constexpr double kSecondsPerDay = 86400.0;
const char kInvalidTime[] = "invalid time";

// Indexed by month 1 to 12; entry 0 is padding. February has its common length here, and
// MonthLength adds the leap day.
const int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 2024 and 2000 are leap years, 1900 is not: a century year counts only if 400 divides it.
bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }

// A month outside 1 to 12 has length 0, so the loops that sum months gain nothing from it and
// date_is_valid finds no day that fits.
int MonthLength(int month, int64_t year)
{
    if (month == 2 && IsLeapYear(year)) return 29;
    return month >= 1 && month <= 12 ? kMonthLengths[month] : 0;
}

// The half second lands the truncating reverse conversion inside the same
// second for every instant from 1970 on.
double SecondsToDate(int64_t seconds) { return (static_cast<double>(seconds) + 0.5) / kSecondsPerDay + kUnixEpochDays; }

// Every date converts the same way, the epoch's own day included.
int64_t DateToSeconds(double date) { return RealToInt64((date - kUnixEpochDays) * kSecondsPerDay); }

// Uses the reentrant calls, which fill the caller's struct and not a buffer shared between
// threads. False means the instant has no fields, for instance because its year does not fit.
bool FieldsOf(int64_t seconds, bool local, struct tm& fields)
{
    const auto t = static_cast<time_t>(seconds);
    return (local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) != nullptr;
}

// The calendar fields of a date in the zone of the setting; false when the
// system cannot produce them for that instant.
bool DateFields(double date, struct tm& fields) { return FieldsOf(DateToSeconds(date), g_DateLocalTime, fields); }

// Whole years carried out of a month outside 0-11, then the plain count.
int64_t NormalisedUtcSeconds(struct tm fields)
{
    // Division truncates toward zero, so a negative month needs the correction below. Month -1
    // gives 0 years and remainder -1, which becomes month 11 of the year before; month 14 gives
    // one year and month 2.
    int64_t years = fields.tm_mon / 12;
    int64_t month = fields.tm_mon % 12;
    if (month < 0) {
        month += 12;
        --years;
    }
    const int64_t year = static_cast<int64_t>(fields.tm_year) + years;
    // The year is summed in 64 bits and tested before it is narrowed back to the int field. The -1
    // is the same failure value that mktime uses.
    if (year < INT32_MIN || year > INT32_MAX) return -1;
    fields.tm_year = static_cast<int>(year);
    fields.tm_mon = static_cast<int>(month);
    // Day, hour, minute and second may still be out of range; the count adds them linearly, so
    // they carry by themselves.
    return _zttimegm(&fields);
}

// Days from 1970-01-01 to the first day of a year (negative before 1970).
int64_t DaysBeforeYear(int64_t year)
{
    // The leap days before a year are those of the years up to the previous one. For 1973, y is
    // 1972 and the leap count is 478 against 477 up to 1969, giving 3 * 365 + 1 = 1096 days.
    const int64_t y = year - 1;
    // Rounds down for negative years as well, where plain division would round toward zero: -1
    // over 4 has to give -1, not 0.
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t leapDays = floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400);
    const int64_t leapDaysTo1970 = 1969 / 4 - 1969 / 100 + 1969 / 400;
    return (year - 1970) * 365 + leapDays - leapDaysTo1970;
}

void SetDateResult(RValue& result, int64_t seconds) { Result_SetReal(result, SecondsToDate(seconds)); }

// Names the field of struct tm that an increment changes; weeks have no entry because they are
// added as days.
enum class EField { Year, Month, Day, Hour, Minute, Second };

// Adds amount to one UTC field of the date and normalises; -1 when the date
// has no calendar fields or the sum leaves the fields' range.
double IncrementedDate(double date, EField field, int64_t amount)
{
    struct tm fields {};
    // Broken down as UTC whatever the zone setting. The way back is UTC too, so a day added is
    // 86400 seconds even across a daylight-saving change.
    if (!FieldsOf(DateToSeconds(date), false, fields)) return -1.0;
    int* target = nullptr;
    switch (field) {
    case EField::Year: target = &fields.tm_year; break;
    case EField::Month: target = &fields.tm_mon; break;
    case EField::Day: target = &fields.tm_mday; break;
    case EField::Hour: target = &fields.tm_hour; break;
    case EField::Minute: target = &fields.tm_min; break;
    case EField::Second: target = &fields.tm_sec; break;
    }
    // The sum is formed in 64 bits because the amount is; the range test then comes before the
    // narrowing, so a large amount gives -1 and does not wrap.
    const int64_t sum = *target + amount;
    if (sum < INT32_MIN || sum > INT32_MAX) return -1.0;
    *target = static_cast<int>(sum);
    // An overlong day runs into the next month: 31 January 2023 plus one month is 31 February,
    // which counts as 3 March. The half second is cut off on the way in and added once on the way
    // out, so repeated increments do not pile it up.
    return SecondsToDate(NormalisedUtcSeconds(fields));
}

// The amount is read as an integer and widened before scaling, so a large number of weeks times 7
// cannot overflow.
void Increment(RValue& result, RValue* args, EField field, int64_t scale)
{
    const double date = ZTGetReal(args, 0);
    const int64_t amount = static_cast<int64_t>(ZTGetInt32(args, 1)) * scale;
    Result_SetReal(result, IncrementedDate(date, field, amount));
}

// A field of the date in the zone of the setting (year + 1900, month + 1); -1 without fields.
void GetField(RValue& result, RValue* args, double (*pick)(const struct tm&))
{
    struct tm fields {};
    Result_SetReal(result, DateFields(ZTGetReal(args, 0), fields) ? pick(fields) : -1.0);
}

// D: the day of the year counted from 1; S: the seconds since the year began.
struct YearPosition {
    // False when the date has no calendar fields; day and second are then 0.
    bool valid;
    int64_t day;
    int64_t second;
};

// Works from the wall-clock fields in the zone of the setting, so the result follows the calendar
// and not the elapsed time across a clock change.
YearPosition PositionInYear(double date)
{
    struct tm fields {};
    if (!DateFields(date, fields)) return {false, 0, 0};
    const int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
    // A year before 0 counts as valid but gets position 0, matching what GetSecondOfYear returns
    // for it.
    if (year < 0) return {true, 0, 0};
    const int64_t second =
        GetSecondOfYear(year, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    // Midnight on 1 February is second 2678400; divided by 86400 that is 31, and the 1 added makes
    // it day 32.
    return {true, second / 86400 + 1, second};
}

// Scale is the number of units in a day. The absolute difference makes the argument order
// irrelevant, and the fraction is kept: dates 1.5 days apart with scale 24 give 36.
void Span(RValue& result, RValue* args, double scale)
{
    const double a = ZTGetReal(args, 0);
    const double b = ZTGetReal(args, 1);
    Result_SetReal(result, std::fabs(a - b) * scale);
}

// Gives 1 when the first is greater and -1 when it is smaller. A NaN on either side fails both
// tests and also gives -1.
int Compare(double a, double b)
{
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

// Compares the two dates by a key of their calendar fields. A date without
// fields compares the two date values themselves.
void CompareBy(RValue& result, RValue* args, int64_t (*key)(const struct tm&))
{
    const double a = ZTGetReal(args, 0);
    struct tm first {};
    const bool firstValid = DateFields(a, first);
    const double b = ZTGetReal(args, 1);
    struct tm second {};
    const bool secondValid = DateFields(b, second);
    // One date without fields is enough to drop the key for both, because a key and a raw date
    // value cannot be compared with each other.
    if (!firstValid || !secondValid) {
        Result_SetReal(result, Compare(a, b));
        return;
    }
    const int64_t ka = key(first);
    const int64_t kb = key(second);
    Result_SetReal(result, ka == kb ? 0 : (ka > kb ? 1 : -1));
}

// The text of the date by a strftime format in the user's locale (this thread's only).
void DateText(RValue& result, RValue* args, const char* format)
{
    struct tm fields {};
    char text[1024];
    // strftime_l returns 0 when the text does not fit the buffer, whose content is then undefined,
    // so that case shares the fixed text with a date that has no fields.
    if (!DateFields(ZTGetReal(args, 0), fields) || strftime_l(text, sizeof text, format, &fields, UserLocale()) == 0) {
        Result_SetString(result, kInvalidTime);
        return;
    }
    Result_SetString(result, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

bool is_leap_year(int year) { return IsLeapYear(year); }

// Accepts dates from 1970 on. The month is tested before its length is used; 29 February passes
// for 2024 and fails for 2023.
bool date_is_valid(int day, int month, int year)
{
    return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= MonthLength(month, year);
}

// Sums the days of the months before this one. For 1 March 2024 at midnight the days are 1 + 31 +
// 29 = 61, and the 60 full days make 5184000 seconds. Months past 12 add nothing.
int64_t GetSecondOfYear(int64_t year, int month, int day, int hour, int minute, int second)
{
    if (year < 0) return 0;
    int64_t days = day;
    for (int m = 1; m < month && m <= 12; ++m) days += MonthLength(m, year);
    return (days - 1) * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
}

// The UTC inverse of the field split, without using the zone or the daylight flag. The month must
// be 0 to 11, since the loop gives months outside that range no days; NormalisedUtcSeconds sees to
// this. The other fields may overflow: hour 25 counts as 01:00 of the next day.
int64_t _zttimegm(const struct tm* fields)
{
    const int64_t year = static_cast<int64_t>(fields->tm_year) + 1900;
    int64_t days = DaysBeforeYear(year);
    // tm_mon counts from 0 and m from 1, so March (2) adds the lengths of months 1 and 2.
    for (int m = 1; m <= fields->tm_mon; ++m) days += MonthLength(m, year);
    // Every field is widened before the sums: a day of INT32_MIN is a date too.
    days += static_cast<int64_t>(fields->tm_mday) - 1;
    return days * 86400 + static_cast<int64_t>(fields->tm_hour) * 3600 + static_cast<int64_t>(fields->tm_min) * 60 +
           fields->tm_sec;
}

// The fields start at zero and stay so if the system cannot split the time.
struct tm CurrentTimeToTM()
{
    struct tm fields {};
    FieldsOf(static_cast<int64_t>(std::time(nullptr)), g_DateLocalTime, fields);
    return fields;
}

// ---------------------------------------------------------------------------
// Built-ins

void F_DateCurrentDateTime(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Seconds since the epoch do not depend on a zone, so the flag plays no part here; it matters
    // when the date is read.
    SetDateResult(result, static_cast<int64_t>(std::time(nullptr)));
}

void F_DateCreateDateTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    struct tm fields {};
    const int year = ZTGetInt32(args, 0);
    // Years below 1900 are raised to 1900, which keeps tm_year at 0 or above and leaves room for
    // the borrowed year below.
    fields.tm_year = (year < 1900 ? 1900 : year) - 1900;
    // The month counts from 0; the one month whose predecessor leaves the int
    // range borrows a year instead (the normalisations carry years alike).
    const int month = ZTGetInt32(args, 1);
    if (month == INT32_MIN) {
        // Adding 11 months and taking one year off equals subtracting one month, without leaving
        // the int range.
        fields.tm_mon = month + 11;
        fields.tm_year -= 1;
    } else {
        fields.tm_mon = month - 1;
    }
    fields.tm_mday = ZTGetInt32(args, 2);
    fields.tm_hour = ZTGetInt32(args, 3);
    fields.tm_min = ZTGetInt32(args, 4);
    fields.tm_sec = ZTGetInt32(args, 5);
    // Asks mktime to find out whether daylight saving applies at that time. The UTC path does not
    // look at it.
    fields.tm_isdst = -1;
    // Both paths accept fields out of range and carry them, so month 13 becomes January of the
    // next year in local time and in UTC alike.
    const int64_t seconds = g_DateLocalTime ? static_cast<int64_t>(mktime(&fields)) : NormalisedUtcSeconds(fields);
    if (seconds == -1) {
        ZTError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        // The result keeps the caller's payload as a real.
        FREE_RValue(&result);
        result.flags = 0;
        result.kind = VALUE_REAL;
        return;
    }
    SetDateResult(result, seconds);
}

// Checks the numbers as given and carries nothing over, unlike the create function. The zone
// setting has no influence.
void F_DateValidDateTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const int year = ZTGetInt32(args, 0);
    const int month = ZTGetInt32(args, 1);
    const int day = ZTGetInt32(args, 2);
    // As an unsigned number a negative hour becomes very large, so the single test below 24
    // rejects both ends; minute and second work alike.
    const auto hour = static_cast<uint32_t>(ZTGetInt32(args, 3));
    const auto minute = static_cast<uint32_t>(ZTGetInt32(args, 4));
    const auto second = static_cast<uint32_t>(ZTGetInt32(args, 5));
    Result_SetReal(result, date_is_valid(day, month, year) && hour < 24 && minute < 60 && second < 60 ? 1.0 : 0.0);
}

// 29 February 2024 plus one year is 29 February 2025, which the day count turns into 1 March 2025.
void F_DateIncYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Year, 1);
}

void F_DateIncMonth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Month, 1);
}

// A week goes in as seven days, so it carries over month and year ends as days do.
void F_DateIncWeek(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Day, 7);
}

void F_DateIncDay(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Day, 1);
}

void F_DateIncHour(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Hour, 1);
}

void F_DateIncMinute(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Minute, 1);
}
void F_DateIncSecond(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Increment(result, args, EField::Second, 1);
}

void F_DateGetYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Adding 1900.0 makes the sum a double, so a tm_year near the top of the int range does not
    // overflow.
    GetField(result, args, [](const struct tm& f) { return f.tm_year + 1900.0; });
}
void F_DateGetMonth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetField(result, args, [](const struct tm& f) { return static_cast<double>(f.tm_mon + 1); });
}
void F_DateGetDay(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetField(result, args, [](const struct tm& f) { return static_cast<double>(f.tm_mday); });
}
void F_DateGetHour(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetField(result, args, [](const struct tm& f) { return static_cast<double>(f.tm_hour); });
}
void F_DateGetMinute(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetField(result, args, [](const struct tm& f) { return static_cast<double>(f.tm_min); });
}
void F_DateGetSecond(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetField(result, args, [](const struct tm& f) { return static_cast<double>(f.tm_sec); });
}
// Counts from 0 for Sunday to 6 for Saturday, as struct tm does.
void F_DateGetWeekday(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetField(result, args, [](const struct tm& f) { return static_cast<double>(f.tm_wday); });
}

void F_DateGetWeek(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const YearPosition p = PositionInYear(ZTGetReal(args, 0));
    // The day counts from 1, so days 1 to 6 give week 0, day 7 gives week 1 and day 365 gives week
    // 52. These are blocks of seven days from the start of the year, not calendar weeks.
    Result_SetReal(result, p.valid ? static_cast<double>(p.day / 7) : -1.0);
}
void F_DateGetDayOfYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const YearPosition p = PositionInYear(ZTGetReal(args, 0));
    // Without fields the answer is 0, where the week function gives -1; real days start at 1.
    Result_SetReal(result, static_cast<double>(p.valid ? p.day : 0));
}
// Full hours since the year began: 1 February 05:30 gives 31 * 24 + 5 = 749. A date without fields
// gives 0, the same as the first hour of a year.
void F_DateGetHourOfYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, static_cast<double>(PositionInYear(ZTGetReal(args, 0)).second / 3600));
}
void F_DateGetMinuteOfYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, static_cast<double>(PositionInYear(ZTGetReal(args, 0)).second / 60));
}
void F_DateGetSecondOfYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, static_cast<double>(PositionInYear(ZTGetReal(args, 0)).second));
}

// The result is the distance in days times a fixed factor, with its fraction, and not the number
// of calendar years crossed.
void F_DateYearSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 0.0027378507871321013);
}

void F_DateMonthSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 0.03285420944558522);
}

void F_DateWeekSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 1.0 / 7.0);
}

void F_DateDaySpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 1.0);
}

void F_DateHourSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 24.0);
}

void F_DateMinuteSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 1440.0);
}

void F_DateSecondSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Span(result, args, 86400.0);
}

// Compares the full values, time of day included, and needs neither fields nor zone.
void F_DateCompareDateTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const double a = ZTGetReal(args, 0);
    Result_SetReal(result, Compare(a, ZTGetReal(args, 1)));
}

void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CompareBy(result, args, [](const struct tm& f) {
        return static_cast<int64_t>(f.tm_year) * 366 + static_cast<int64_t>(f.tm_mon) * 31 + f.tm_mday;
    });
}

// The key is the second of the day, so the date is ignored: 23:00 on one day counts as later than
// 01:00 on the next.
void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CompareBy(result, args,
              [](const struct tm& f) { return static_cast<int64_t>(f.tm_hour) * 3600 + f.tm_min * 60 + f.tm_sec; });
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, RealToInt32(ZTGetReal(args, 0)));
}

void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const double date = ZTGetReal(args, 0);
    // The fraction is the time of day in the stored UTC value, whatever the zone setting: 25569.75
    // gives 0.75. A negative date gives a fraction of zero or below, because trunc cuts toward
    // zero.
    Result_SetReal(result, date - std::trunc(date));
}

// The three text functions differ in their format alone: %c is the locale's date and time, %x its
// date and %X its time.
void F_DateDateTimeString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DateText(result, args, "%c");
}

void F_DateDateString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DateText(result, args, "%x");
}

void F_DateTimeString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DateText(result, args, "%X");
}

// The fields count months from 0 and years from 1900, so both are shifted before the lookup. A
// date without fields gives 0.
void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    struct tm fields {};
    const bool valid = DateFields(ZTGetReal(args, 0), fields);
    Result_SetReal(result, valid ? MonthLength(fields.tm_mon + 1, static_cast<int64_t>(fields.tm_year) + 1900) : 0);
}

// A date without fields falls through to 365, since the leap test runs only when the fields were
// filled.
void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    struct tm fields {};
    const bool leap = DateFields(ZTGetReal(args, 0), fields) && IsLeapYear(static_cast<int64_t>(fields.tm_year) + 1900);
    Result_SetReal(result, leap ? 366 : 365);
}

void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    struct tm fields {};
    const bool leap = DateFields(ZTGetReal(args, 0), fields) && IsLeapYear(static_cast<int64_t>(fields.tm_year) + 1900);
    Result_SetReal(result, leap ? 1 : 0);
}

void F_DateIsToday(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    struct tm fields {};
    const bool valid = DateFields(ZTGetReal(args, 0), fields);
    // Today is taken in the same zone as the date's fields, so both sides change day at the same
    // midnight.
    const struct tm now = CurrentTimeToTM();
    Result_SetReal(result, valid && fields.tm_year == now.tm_year && fields.tm_mon == now.tm_mon &&
                                   fields.tm_yday == now.tm_yday
                               ? 1
                               : 0);
}

// Zero selects local time and another number UTC. Later calls read and create dates by the new
// setting, while date values already held by the script keep the same instant.
void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_DateLocalTime = ZTGetInt32(args, 0) == 0;
    Result_SetReal(result, 0);
}

void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, g_DateLocalTime ? 0 : 1);
}
