#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Misc.h"
#include "builtins_fixture.h"

using namespace builtins_test;

namespace {

// A zone with daylight saving that needs no zone files: UTC-5, UTC-4 from
// the second Sunday of March to the first Sunday of November.
const char kEasternZone[] = "EST5EDT,M3.2.0,M11.1.0";

class Dates : public BuiltinTest {
protected:
    void Register() override { InitMiscFunctions(); }

    void SetUp() override
    {
        BuiltinTest::SetUp();
        const char* zone = std::getenv("TZ");
        m_hadZone = zone != nullptr;
        if (m_hadZone) m_savedZone = zone;
        UseZone("UTC");
        g_DateLocalTime = false;
    }

    void TearDown() override
    {
        if (m_hadZone)
            setenv("TZ", m_savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        g_DateLocalTime = true;
        BuiltinTest::TearDown();
    }

    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

    // A date made by date_create_datetime under the current setting.
    double D(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
    {
        std::vector<RValue> args;
        for (int field : {year, month, day, hour, minute, second}) args.push_back(V(field).Make());
        RValue result;
        SetUndefined(&result);
        F_DateCreateDateTime(result, nullptr, nullptr, 6, args.data());
        EXPECT_EQ(result.kind, VALUE_REAL);
        return result.val;
    }

    // "y-m-d h:m:s" of a date in the zone of the setting.
    std::string Fields(double date)
    {
        std::string text;
        for (const char* getter : {"date_get_year", "date_get_month", "date_get_day", "date_get_hour",
                                   "date_get_minute", "date_get_second"}) {
            const std::string field = Result(getter, {date});
            text += field.substr(field.find(' ') + 1) + " ";
        }
        text.pop_back();
        return text;
    }

    bool m_hadZone = false;
    std::string m_savedZone;
};

TEST_F(Dates, FieldsAndPositionsInTheYear)
{
    const double leapDay = D(2024, 2, 29, 13, 45, 30);
    const Case cases[] = {
        {"date_get_year", {leapDay}, "number 2024"},
        {"date_get_month", {leapDay}, "number 2"},
        {"date_get_day", {leapDay}, "number 29"},
        {"date_get_hour", {leapDay}, "number 13"},
        {"date_get_minute", {leapDay}, "number 45"},
        {"date_get_second", {leapDay}, "number 30"},
        {"date_get_weekday", {leapDay}, "number 4"},
        {"date_get_day_of_year", {leapDay}, "number 60"},
        {"date_get_week", {leapDay}, "number 8"},
        {"date_get_hour_of_year", {leapDay}, "number 1429"},
        {"date_get_minute_of_year", {leapDay}, "number 85785"},
        {"date_get_second_of_year", {leapDay}, "number 5147130"},
        {"date_days_in_month", {leapDay}, "number 29"},
        {"date_days_in_year", {leapDay}, "number 366"},
        {"date_leap_year", {leapDay}, "number 1"},
        {"date_days_in_month", {D(2100, 2, 1)}, "number 28"},
        {"date_leap_year", {D(2100, 2, 1)}, "number 0"},
        {"date_leap_year", {D(2000, 2, 1)}, "number 1"},
        {"date_get_week", {D(2024, 1, 6)}, "number 0"},
        {"date_get_week", {D(2024, 1, 7)}, "number 1"},
        {"date_get_week", {D(2024, 12, 31)}, "number 52"},
        {"date_get_day_of_year", {D(2023, 1, 1)}, "number 1"},
        {"date_get_hour_of_year", {D(2023, 1, 1, 5, 30)}, "number 5"},
        {"date_date_of", {-1.25}, "number -1"},
        {"date_time_of", {-1.25}, "number -0.25"},
        {"date_date_of", {45000.75}, "number 45000"},
        {"date_time_of", {45000.75}, "number 0.75"},
    };
    ExpectResults(cases);
}

// A date the system has no calendar fields for answers the defaults.
TEST_F(Dates, DatesWithoutFieldsAnswerTheDefaults)
{
    const Case cases[] = {
        {"date_get_year", {NAN}, "number -1"},
        {"date_get_weekday", {1e300}, "number -1"},
        {"date_get_week", {NAN}, "number -1"},
        {"date_get_day_of_year", {NAN}, "number 0"},
        {"date_get_second_of_year", {NAN}, "number 0"},
        {"date_days_in_month", {NAN}, "number 0"},
        {"date_days_in_year", {NAN}, "number 365"},
        {"date_leap_year", {NAN}, "number 0"},
        {"date_inc_day", {NAN, 1}, "number -1"},
        {"date_datetime_string", {NAN}, "string invalid time"},
        {"date_is_today", {NAN}, "number 0"},
    };
    ExpectResults(cases);
}

TEST_F(Dates, CreationAndValidation)
{
    // The half second makes the truncating reverse land inside the same second.
    EXPECT_EQ(D(1970, 1, 1), 25569.0 + 0.5 / 86400.0);
    EXPECT_EQ(Fields(D(1970, 1, 1)), "1970 1 1 0 0 0");
    EXPECT_EQ(Fields(D(1969, 12, 31, 23, 0, 0)), "1969 12 31 23 0 1");
    // Fields out of range carry over; years before 1900 are taken as 1900
    // (before 1970 the half second reads back as the next second).
    EXPECT_EQ(Fields(D(2023, 14, 1)), "2024 2 1 0 0 0");
    EXPECT_EQ(Fields(D(2023, 3, 0, 24)), "2023 3 1 0 0 0");
    EXPECT_EQ(Fields(D(1850, 6, 1)), "1900 6 1 0 0 1");

    const Outcome lastSecond = Call("date_create_datetime", {1969, 12, 31, 23, 59, 59});
    EXPECT_EQ(lastSecond.result, "number 0");
    EXPECT_EQ(lastSecond.errors,
              std::vector<std::string>{"invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"});

    const Case cases[] = {
        {"date_valid_datetime", {1969, 12, 31, 0, 0, 0}, "number 0"},
        {"date_valid_datetime", {2024, 2, 29, 23, 59, 59}, "number 1"},
        {"date_valid_datetime", {2023, 2, 29, 0, 0, 0}, "number 0"},
        {"date_valid_datetime", {2024, 13, 1, 0, 0, 0}, "number 0"},
        {"date_valid_datetime", {2024, 4, 31, 0, 0, 0}, "number 0"},
        {"date_valid_datetime", {2024, 1, 1, -1, 0, 0}, "number 0"},
        {"date_valid_datetime", {2024, 1, 1, 0, 60, 0}, "number 0"},
        {"date_valid_datetime", {2024, 1, 1, 0, 0, 60}, "number 0"},
    };
    ExpectResults(cases);
}

// Fields at the ends of the int range carry as any other: the sums are made
// in 64 bits, so such dates lie where the count puts them (not wrapped).
TEST_F(Dates, FieldsAtTheEndsOfTheIntRangeCarryWithoutWrapping)
{
    const double newYear = D(2000, 1, 1);
    EXPECT_NEAR(D(2000, 1, INT32_MIN), newYear + (double(INT32_MIN) - 1), 1e-3);
    EXPECT_NEAR(D(2000, 1, INT32_MAX), newYear + (double(INT32_MAX) - 1), 1e-3);
    // Month INT32_MIN of 2000 is April of 178956971 years earlier.
    const double farBack = D(2000, INT32_MIN, 1);
    EXPECT_EQ(Result("date_get_month", {farBack}), "number 4");
    EXPECT_EQ(Result("date_get_year", {farBack}), "number -178954971");
    // Seven times -306783379 days from 5 January lands the day field on INT32_MIN.
    const std::string earlier = Result("date_inc_week", {D(2000, 1, 5), -306783379});
    ASSERT_EQ(earlier.rfind("number ", 0), 0u) << earlier;
    EXPECT_NEAR(std::stod(earlier.substr(7)), D(2000, 1, 5) - 7.0 * 306783379, 1e-3);
}

// Increments step the UTC fields and normalise like timegm.
TEST_F(Dates, IncrementsCarryThroughTheCalendar)
{
    struct IncCase {
        const char* name;
        double date;
        int amount;
        const char* fields;
    };
    const IncCase cases[] = {
        {"date_inc_month", D(2000, 1, 31), 1, "2000 3 2 0 0 0"},
        {"date_inc_month", D(2001, 1, 31), 1, "2001 3 3 0 0 0"},
        {"date_inc_month", D(2005, 3, 15), -13, "2004 2 15 0 0 0"},
        {"date_inc_year", D(2024, 2, 29), 1, "2025 3 1 0 0 0"},
        {"date_inc_week", D(2024, 12, 30), 1, "2025 1 6 0 0 0"},
        {"date_inc_day", D(2024, 3, 1), -1, "2024 2 29 0 0 0"},
        {"date_inc_hour", D(2024, 3, 10, 23), 2, "2024 3 11 1 0 0"},
        {"date_inc_minute", D(2024, 1, 1), -1, "2023 12 31 23 59 0"},
        {"date_inc_second", D(2024, 1, 1, 0, 0, 59), 1, "2024 1 1 0 1 0"},
    };
    for (const IncCase& c : cases) {
        const std::string shown = Result(c.name, {c.date, c.amount});
        ASSERT_EQ(shown.rfind("number ", 0), 0u) << c.name;
        EXPECT_EQ(Fields(std::stod(shown.substr(7))), c.fields) << c.name << " " << c.amount;
    }
}

TEST_F(Dates, SpansAndComparisons)
{
    const double morning = D(2024, 5, 1, 8);
    const double evening = D(2024, 5, 1, 20);
    const Case cases[] = {
        {"date_year_span", {0, 365.25}, "number 1"},
        {"date_year_span", {365.25, 0}, "number 1"},
        {"date_month_span", {0, 365.25}, "number 12"},
        {"date_week_span", {10, -4}, "number 2"},
        {"date_day_span", {1.5, 0}, "number 1.5"},
        {"date_hour_span", {0, 1.5}, "number 36"},
        {"date_minute_span", {2, 1}, "number 1440"},
        {"date_second_span", {0.5, 0}, "number 43200"},
        {"date_compare_date", {morning, evening}, "number 0"},
        {"date_compare_datetime", {morning, evening}, "number -1"},
        {"date_compare_datetime", {evening, morning}, "number 1"},
        {"date_compare_datetime", {evening, evening}, "number 0"},
        {"date_compare_date", {D(2024, 5, 2), evening}, "number 1"},
        {"date_compare_time", {D(2020, 1, 1, 10), D(2024, 1, 1, 9, 59, 59)}, "number 1"},
        {"date_compare_time", {D(2020, 1, 1, 10), D(2024, 1, 1, 10)}, "number 0"},
        // A date without fields compares by its value.
        {"date_compare_date", {NAN, evening}, "number -1"},
    };
    ExpectResults(cases);
}

TEST_F(Dates, TimeZoneSetting)
{
    const Case cases[] = {
        {"date_set_timezone", {1}, "number 0"}, {"date_get_timezone", {}, "number 1"},
        {"date_set_timezone", {0}, "number 0"}, {"date_get_timezone", {}, "number 0"},
        {"date_set_timezone", {5}, "number 0"}, {"date_get_timezone", {}, "number 1"},
    };
    ExpectResults(cases);
    const std::string now = Result("date_current_datetime");
    EXPECT_EQ(Result("date_is_today", {std::stod(now.substr(7))}), "number 1");
    EXPECT_EQ(Result("date_is_today", {D(2000, 1, 1)}), "number 0");
}

// Every date converts as (value - 25569) x 86400, the epoch's own day too:
// dates within 0.0001 day of it read as 1970, not 2040.
TEST_F(Dates, DatesNearTheEpochConvertLikeAllOthers)
{
    const Case cases[] = {
        {"date_get_year", {25569.00005}, "number 1970"},
        {"date_get_second", {25569.00005}, "number 4"},
        {"date_get_year", {25569.0}, "number 1970"},
        {"date_get_year", {25568.99995}, "number 1969"},
        {"date_get_second", {25568.99995}, "number 56"},
    };
    ExpectResults(cases);
}

// Texts come from this thread's user locale; the process's locale stays as it was.
TEST_F(Dates, TextFormsLeaveTheProcessLocaleAlone)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const double date = D(2000, 1, 2, 3, 4, 5);
    const std::string full = Result("date_datetime_string", {date});
    const std::string day = Result("date_date_string", {date});
    const std::string time = Result("date_time_string", {date});
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    // The user's locale decides the layout; every form shows its fields.
    EXPECT_NE(full.find("2000"), std::string::npos) << full;
    EXPECT_NE(full.find("03:04:05"), std::string::npos) << full;
    EXPECT_NE(day.find("02"), std::string::npos) << day;
    EXPECT_EQ(time, "string 03:04:05");
}

// Local fields follow the zone, daylight saving included; increments still
// step the UTC fields.
TEST_F(Dates, LocalTimeWithDaylightSaving)
{
    UseZone(kEasternZone);
    g_DateLocalTime = true;
    const double summer = D(2024, 7, 1, 12);
    const double winter = D(2024, 1, 15, 12);
    const double lateEvening = D(2024, 7, 1, 23, 30);
    const double earlyMorning = D(2024, 7, 1, 0, 30);
    // 02:30 on the day the clocks go forward does not exist: it reads as 03:30.
    EXPECT_EQ(Fields(D(2024, 3, 10, 2, 30)), "2024 3 10 3 30 0");
    EXPECT_EQ(Fields(summer), "2024 7 1 12 0 0");
    EXPECT_EQ(Result("date_compare_date", {lateEvening, earlyMorning}), "number 0");
    const std::string dayLater = Result("date_inc_day", {D(2024, 3, 9, 12), 1});
    EXPECT_EQ(Fields(std::stod(dayLater.substr(7))), "2024 3 10 13 0 0");
    EXPECT_EQ(CurrentTimeToTM().tm_gmtoff == -4 * 3600 || CurrentTimeToTM().tm_gmtoff == -5 * 3600, true);

    Call("date_set_timezone", {1});
    EXPECT_EQ(Fields(summer), "2024 7 1 16 0 0");
    EXPECT_EQ(Fields(winter), "2024 1 15 17 0 0");
    EXPECT_EQ(Result("date_compare_date", {lateEvening, earlyMorning}), "number 1");
    EXPECT_EQ(CurrentTimeToTM().tm_gmtoff, 0);
}

}  // namespace
