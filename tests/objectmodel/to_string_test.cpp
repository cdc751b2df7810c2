/*
 * Checks how numbers become text and how F_JS_ToString treats undefined, booleans and 32-bit
 * integers. Number text is tested for its layout, for reading back to the same double and for
 * being cut to a small buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "Files/Code/RefString.h"
#include "object-model/Javascript_Core.h"

namespace {

std::string Text(double d)
{
    char buffer[256];
    JS_NumberToText(d, buffer, sizeof(buffer));
    return buffer;
}

TEST(NumberText, ShortestRoundTripLayout)
{
    struct Case {
        double value;
        const char* text;
    };
    // Small values switch to an exponent between 0.0001 and 0.00001. For large ones size alone
    // does not decide: 1e17 gets an exponent, while 123456789012345680, of the same magnitude, is
    // written out in full.
    const Case kCases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456.0, "123456"},
        {1e21, "1e+21"},
        {1e15, "1000000000000000"},
        {1e16, "1e+16"},
        {123456789012345680.0, "123456789012345680"},
        {1.5e40, "1.5e+40"},
        {1e17, "1e+17"},
        {1.5e-7, "1.5e-07"},
        {1.0 / 3.0, "0.3333333333333333"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : kCases) EXPECT_EQ(Text(c.value), c.text) << c.value;
}

TEST(NumberText, ReadsBackToTheSameDouble)
{
    // The sum 0.1 + 0.2 needs 17 significant digits to read back exactly. The last literal has no
    // double of its own and is already rounded to 9007199254740992 here.
    const double kValues[] = {0.1 + 0.2, 5e-324, 1.7976931348623157e308, 123.456e-10, 9007199254740993.0};
    for (double d : kValues) EXPECT_EQ(std::strtod(Text(d).c_str(), nullptr), d) << Text(d);
}

TEST(NumberText, CutsToTheBuffer)
{
    // Four bytes hold three digits and the terminator. The return value counts the characters
    // written, 3, not the 6 the full text needs.
    char small[4];
    EXPECT_EQ(JS_NumberToText(123456.0, small, sizeof(small)), 3);
    EXPECT_STREQ(small, "123");
}

TEST(ToString, PrimitiveKinds)
{
    RValue out;
    SetUndefined(&out);
    RValue v;
    SetUndefined(&v);
    EXPECT_EQ(F_JS_ToString(out, v), JS_STATUS_OK);
    EXPECT_STREQ(out.pRefString->get(), "undefined");

    v.kind = VALUE_BOOL;
    v.val = 1.0;
    F_JS_ToString(out, v);
    EXPECT_STREQ(out.pRefString->get(), "true");

    v.kind = VALUE_INT32;
    // The wide field is zeroed first, so the narrower write leaves no old bits beside -7.
    v.v64 = 0;
    v.v32 = -7;
    F_JS_ToString(out, v);
    EXPECT_STREQ(out.pRefString->get(), "-7");
    FREE_RValue(&out);
}

}  // namespace
