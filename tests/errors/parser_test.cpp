/*
 * Checks the text parsers, the converters built around the same conversions, and the integer
 * formatter at their edges. The try functions return whether the text was accepted and leave the
 * output alone when it was not. The converters return the value itself, raise a failure flag, and
 * report an error only when their second argument is true.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"

namespace {

TEST(TextParsers, NumbersNeedOneConsumedCharacter)
{
    struct Case {
        const char* text;
        bool okDouble;
        double d;
        bool okInt;
        int32_t i32;
        int64_t i64;
    };
    // Parsing stops where each grammar ends and ignores the rest: "  -7.5e1xyz" gives the double
    // -75 but the integers -7, and "0x10" gives 16 but 0, because the integer parsers take only
    // the digit before the x.
    const Case kCases[] = {
        {"42", true, 42.0, true, 42, 42},
        {"  -7.5e1xyz", true, -75.0, true, -7, -7},
        {"12abc", true, 12.0, true, 12, 12},
        {"abc", false, 0, false, 0, 0},
        {"", false, 0, false, 0, 0},
        {"0x10", true, 16.0, true, 0, 0},
        // Past 32 bits the 32-bit parser saturates, as strtol does at its own range.
        {"2147483647", true, 2147483647.0, true, INT32_MAX, 2147483647LL},
        {"-2147483648", true, -2147483648.0, true, INT32_MIN, -2147483648LL},
        {"3000000000", true, 3000000000.0, true, INT32_MAX, 3000000000LL},
        {"-3000000000", true, -3000000000.0, true, INT32_MIN, -3000000000LL},
        {"4294967297", true, 4294967297.0, true, INT32_MAX, 4294967297LL},
        {"-9223372036854775808", true, -9223372036854775808.0, true, INT32_MIN, INT64_MIN},
        {"99999999999999999999", true, 1e20, true, INT32_MAX, INT64_MAX},
    };
    for (const Case& c : kCases) {
        // No row expects -1, so finding it afterwards shows that a rejected text left the output
        // alone.
        double d = -1;
        int32_t i32 = -1;
        int64_t i64 = -1;
        EXPECT_EQ(tryParseDouble(c.text, d), c.okDouble) << c.text;
        EXPECT_EQ(tryParseInt32(c.text, i32), c.okInt) << c.text;
        EXPECT_EQ(tryParseInt64(c.text, i64), c.okInt) << c.text;
        if (c.okDouble) {
            EXPECT_DOUBLE_EQ(d, c.d) << c.text;
        }
        else EXPECT_EQ(d, -1) << "untouched " << c.text;
        if (c.okInt) {
            EXPECT_EQ(i32, c.i32) << c.text;
            EXPECT_EQ(i64, c.i64) << c.text;
        } else {
            EXPECT_EQ(i32, -1) << c.text;
            EXPECT_EQ(i64, -1) << c.text;
        }
    }
    double d = 0;
    EXPECT_FALSE(tryParseDouble(nullptr, d));
}

TEST(TextParsers, BoolsFromNumbersAndWords)
{
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // A number is true only above 0.5, so 0.5 itself gives false. Words match regardless of case
    // but must be whole: one trailing space rejects "true ".
    const Case kCases[] = {
        {"0.6", true, true}, {"0.5", true, false}, {"TRUE", true, true}, {"False", true, false},
        {"yes", false, false}, {"true ", false, false}, {"", false, false},
    };
    for (const Case& c : kCases) {
        bool out = true;
        EXPECT_EQ(tryParseBool(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : true) << c.text;
    }
}

TEST(TextParsers, ConvertReportsOnlyWhenAsked)
{
    ZTErrorCapture capture;
    bool failed = false;
    EXPECT_DOUBLE_EQ(ConvertStringToDouble("2.5", true, failed), 2.5);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ConvertStringToInt64("77x", true, failed), 77);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(ConvertStringToBool("TRUE", true, failed));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(capture.messages().empty());

    // With reporting off, a failure still returns 0 and sets the flag, yet adds nothing to the
    // messages indexed below.
    EXPECT_EQ(ConvertStringToDouble("pear", false, failed), 0.0);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(capture.messages().empty());

    ConvertStringToDouble("pear", true, failed);
    ConvertStringToInt64("pear", true, failed);
    EXPECT_FALSE(ConvertStringToBool("maybe", true, failed));
    EXPECT_TRUE(failed);
    ASSERT_EQ(capture.messages().size(), 3u);
    EXPECT_EQ(capture.messages()[0], "unable to convert string \"pear\" to float");
    EXPECT_EQ(capture.messages()[1], "unable to convert string \"pear\" to int64");
    EXPECT_EQ(capture.messages()[2], "unable to convert string \"maybe\" to bool");
}

TEST(TextParsers, IntegerToTextInARadix)
{
    char buffer[40];
    // The sign precedes the magnitude in radix 16 too, so this is no two's complement pattern.
    EXPECT_STREQ(ztitoa(-255, buffer, 16), "-ff");
    // INT32_MIN has no positive int32_t counterpart, so plain negation would overflow here.
    EXPECT_STREQ(ztitoa(INT32_MIN, buffer, 10), "-2147483648");
}

}  // namespace
