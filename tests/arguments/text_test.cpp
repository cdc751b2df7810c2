/*
 * Checks how values are rendered as text and how text is read as a number. Render drives
 * STRING_RValue with a small growing buffer, as a top-level call does. The array tests also check
 * that the visited list and the quote and nesting counters, which are global, return to zero after
 * a render. The last tests exercise the visited list directly and F_JS_StringToNumber on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "object-model/Javascript_Convert.h"
#include "values.h"

namespace {

// Renders one value as a top-level call would.
std::string Render(const RValue& value)
{
    // The buffer starts small, so longer text has to grow it. Growth may replace the block, which
    // is why start and capacity are passed by address and read again afterwards.
    int capacity = 16;
    char* start = static_cast<char*>(ZTAlloc(capacity));
    start[0] = '\0';
    char* cursor = start;
    STRING_RValue(&cursor, &start, &capacity, &value);
    // The cursor must end on the terminator and inside the final capacity.
    EXPECT_EQ(*cursor, '\0');
    EXPECT_LT(cursor - start, capacity);
    std::string text(start);
    ZTFree(start);
    return text;
}

TEST(ValueText, ScalarsByKind)
{
    // Whole reals print without decimals and others with two, so 3.14159 gives "3.14". 1e20 is
    // whole but too large for an int64, and prints with ".00". Negative zero loses its sign. A
    // null pointer and an object value without an object print "null", while the null kind prints
    // nothing.
    RValue s = String("plain");
    struct Case {
        RValue v;
        const char* text;
    } kCases[] = {
        {Real(3), "3"},
        {Real(3.14159), "3.14"},
        {Real(2.5), "2.50"},
        {Real(-0.0), "0"},
        {Real(-7), "-7"},
        {Real(1e20), "100000000000000000000.00"},
        {Real(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {Real(-std::numeric_limits<double>::infinity()), "-inf"},
        {Real(std::numeric_limits<double>::infinity()), "inf"},
        {Bool(true), "1"},
        {Bool(false), "0"},
        {Int32(-12), "-12"},
        {Int64(5000000000LL), "5000000000"},
        {Ref(7), "ref 7"},
        {Ptr(nullptr), "null"},
        {Undefined(), "undefined"},
        {MakeValue(VALUE_OBJECT), "null"},
        {s, "plain"},
        {MakeValue(VALUE_STRING), ""},
        {MakeValue(VALUE_VEC3), ""},
        {MakeValue(VALUE_NULL), ""},
        {MakeValue(VALUE_REAL | KIND_MARK_DS_LIST, 0), "0"},
    };
    for (auto& c : kCases) EXPECT_EQ(Render(c.v), c.text) << "kind " << c.v.kind;
    FREE_RValue(&s);
}

TEST(ValueText, UnsetRaisesAndAppendsNothing)
{
    ZTErrorCapture capture;
    EXPECT_EQ(Render(MakeValue(VALUE_UNSET)), "");
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "STRING argument is unset");
}

TEST(ValueText, LongTextGrowsTheBuffer)
{
    // 5000 characters go far beyond the 16 bytes Render starts with.
    std::string big(5000, 'q');
    RValue s = String(big.c_str());
    EXPECT_EQ(Render(s), big);
    FREE_RValue(&s);
}

// Array writes run with the address of m_owner as the current owner. TearDown clears the global
// because that address dies with the fixture.
class ArrayText : public ::testing::Test {
protected:
    void SetUp() override { g_CurrentArrayOwner = &m_owner; }
    void TearDown() override { g_CurrentArrayOwner = nullptr; }
    int m_owner = 0;

    static void Set(RValue* array, int i, RValue value) { SET_RValue(array, &value, nullptr, i); }
};

TEST_F(ArrayText, NestedArraysQuoteTheirStrings)
{
    RValue inner = Undefined();
    Set(&inner, 0, Real(2));
    RValue outer = Undefined();
    Set(&outer, 0, Real(1));
    RValue a = String("a");
    Set(&outer, 1, a);
    Set(&outer, 2, inner);
    // Strings are quoted only inside an array; a string rendered alone stays bare, as in
    // ScalarsByKind.
    EXPECT_EQ(Render(outer), "[ 1,\"a\",[ 2 ] ]");
    FREE_RValue(&a);

    RefDynamicArrayOfRValue* emptyArray = ARRAY_RefAlloc();
    RValue empty = MakeValue(VALUE_ARRAY);
    empty.pRefArray = emptyArray;
    EXPECT_EQ(Render(empty), "[  ]");
    // An array value with no array behind it gives the same warning as a recursive one.
    EXPECT_EQ(Render(MakeValue(VALUE_ARRAY)), "\"Warning: recursive array found\"");
    // Leftover counts would carry over into later renders, since these globals are shared between
    // calls.
    EXPECT_EQ(g_stringVisitedCurrent, 0);
    EXPECT_EQ(g_incQuotesSTRING_RValue, 0);
    EXPECT_EQ(g_stringCountStackPointer, 0);
    // Arrays belong to the collector; give them back by hand.
    for (RefDynamicArrayOfRValue* array : {outer.pRefArray, inner.pRefArray, emptyArray})
        ZTObjectBase::Free(array, false);
}

TEST_F(ArrayText, ArrayHoldingItselfRendersTheWarningInItsPlace)
{
    RValue array = Undefined();
    Set(&array, 0, Real(1));
    Set(&array, 1, Real(0));
    Set(&array, 2, Real(3));
    RValue self = array;
    // The slot below is filled by plain assignment, so the reference it adds is counted by hand.
    // Array_DecRef takes it back once the slot no longer holds the array.
    Array_IncRef(array.pRefArray);
    RValue* slot = Array_GetEntry(array.pRefArray, 1);
    *slot = self;
    // Only the inner occurrence becomes the warning; the elements before and after it still
    // render.
    EXPECT_EQ(Render(array), "[ 1,\"Warning: recursive array found\",3 ]");
    EXPECT_EQ(g_stringVisitedCurrent, 0);
    // Break the cycle so the array can go.
    *slot = Real(0);
    Array_DecRef(array.pRefArray);
    ZTObjectBase::Free(array.pRefArray, false);
}

TEST(VisitedSet, KeepsAddressesOrderedAndRefusesWrongRemovals)
{
    g_stringVisitedCurrent = 0;
    char cells[40];
    // Offset 3 appears twice, and both entries are kept: 13 additions give a count of 13. That is
    // why the order check below uses less-or-equal.
    int order[] = {17, 3, 29, 3, 11, 38, 0, 22, 5, 30, 9, 14, 2};
    for (int i : order) STRING_AddVisited(cells + i);
    ASSERT_EQ(g_stringVisitedCurrent, 13);
    for (int i = 1; i < g_stringVisitedCurrent; ++i)
        EXPECT_LE(reinterpret_cast<uintptr_t>(g_stringVisitedList[i - 1]),
                  reinterpret_cast<uintptr_t>(g_stringVisitedList[i]));
    EXPECT_TRUE(STRING_HasBeenVisited(cells + 38));
    EXPECT_FALSE(STRING_HasBeenVisited(cells + 1));

    // Position 0 holds cells + 0, the lowest address, so it does not match cells + 38.
    STRING_RemoveVisited(0, cells + 38);  // not at that position: ignored
    EXPECT_EQ(g_stringVisitedCurrent, 13);
    // 38 is the highest offset added, so its address sits at the last position, index 12.
    STRING_RemoveVisited(g_stringVisitedCurrent - 1, cells + 38);
    EXPECT_EQ(g_stringVisitedCurrent, 12);
    EXPECT_FALSE(STRING_HasBeenVisited(cells + 38));
    // The remaining entries point into the local cells array, so the list is emptied before that
    // array goes.
    g_stringVisitedCurrent = 0;
}

TEST(NumericText, ConvertsAsTheObjectModelReadsNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Hex gives a real when it fits, but 0x1FFFFFFFF becomes an int64 even without preferInt64.
    // Malformed hex with preferInt64 gives INT64_MAX, and blank text gives 0, not NaN. The literal
    // before "5" is split because a hex escape would otherwise take the 5 as another digit.
    struct Case {
        const char* text;
        bool preferInt64;
        uint32_t kind;
        double real;
        int64_t i64;
    } kCases[] = {
        {"  0x1F  ", false, VALUE_REAL, 31, 0},
        {"0x", false, VALUE_REAL, nan, 0},
        {"0xg", false, VALUE_REAL, nan, 0},
        {"0x1FFFFFFFF", false, VALUE_INT64, 0, 8589934591LL},
        {"0x10", true, VALUE_INT64, 0, 16},
        {"0x1Fz", true, VALUE_INT64, 0, INT64_MAX},
        {"12abc", false, VALUE_REAL, nan, 0},
        {"", false, VALUE_REAL, 0, 0},
        {"   ", false, VALUE_REAL, 0, 0},
        {"-Infinity", false, VALUE_REAL, -inf, 0},
        {"+Infinity", false, VALUE_REAL, inf, 0},
        {" Infinity\t", false, VALUE_REAL, inf, 0},
        {"infinity", false, VALUE_REAL, nan, 0},
        {"\xE3\x80\x80" "5\xE3\x80\x80", false, VALUE_REAL, 5, 0},   // ideographic spaces
        {"5\xE0\xA4\x83", false, VALUE_REAL, 5, 0},                  // a spacing mark counts as blank
        {"\xC2\xA0-2.5e1\r\n", false, VALUE_REAL, -25, 0},
        {".5", false, VALUE_REAL, 0.5, 0},
        {".", false, VALUE_REAL, nan, 0},
        {"5\xE3\x80", false, VALUE_REAL, nan, 0},                    // cut-off sequence
        {"x1", false, VALUE_REAL, nan, 0},
    };
    for (auto& c : kCases) {
        RValue out = Undefined();
        // The return value is 0 even for malformed text; the failure shows only in out.
        EXPECT_EQ(F_JS_StringToNumber(out, c.text, c.preferInt64), 0);
        ASSERT_EQ(out.kind, c.kind) << c.text;
        if (c.kind == VALUE_INT64)
            EXPECT_EQ(out.v64, c.i64) << c.text;
        else if (std::isnan(c.real))
            EXPECT_EQ(static_cast<uint64_t>(out.v64), 0x7FFFFFFFFFFFFFFFull) << c.text;
        else
            EXPECT_EQ(out.val, c.real) << c.text;
    }
    RValue out = Undefined();
    // Null text reads as 0, just like empty text.
    F_JS_StringToNumber(out, nullptr, false);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 0.0);
}

}  // namespace
