// The one comparison of two values and the grid cell arithmetic.
#include <cmath>

#include "ds_fixture.h"

namespace {

using namespace ds_test;

// Checks ZTCompareVal, which orders two script values of possibly different kinds, and
// DoOperation, which applies a set, add or multiply to a grid cell. The larger tests walk a table
// of cases and print a row's description when it fails. Small builders make a value of a chosen
// kind by writing its kind and payload fields directly. The tests do not use the DsTest fixture,
// so whoever changes the shared precision has to put it back.
ZTRValue Real(double d) { return ZTRValue(d); }
ZTRValue Bool(bool b) { return ZTRValue(b); }

// The address is a bare number that points at no object, so these values suit only code that
// compares pointers without following them.
ZTRValue Ptr(uintptr_t address, uint32_t kind = VALUE_PTR)
{
    ZTRValue v;
    v.kind = kind;
    v.ptr = reinterpret_cast<void*>(address);
    return v;
}

ZTRValue Ref(int32_t id)
{
    ZTRValue v;
    v.kind = VALUE_REF;
    // Going through uint32_t keeps a negative id from spreading its sign into the upper half.
    // Ref(7) becomes 0x7FF8000000000007, and the row comparing it with the real 7 expects the id
    // in the low half to decide.
    v.v64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(id)) | 0x7FF8000000000000ull);
    return v;
}

TEST(ZTCompareVal, PairsOfKinds)
{
    struct Case {
        const char* what;
        ZTRValue left;
        ZTRValue right;
        int expected;
        const char* error;  // raised with report set
    };
    // The results are not a plain ordering: NaN gives 1 on either side, undefined against a real
    // gives -2 both ways, and the lower of two pointers compares as the greater.
    const Case kCases[] = {
        {"reals within the precision", Real(0.1 + 0.2), Real(0.3), 0, nullptr},
        {"reals apart", Real(1), Real(2), -1, nullptr},
        {"NaN against 5", Real(NAN), Real(5), 1, nullptr},
        {"5 against NaN", Real(5), Real(NAN), 1, nullptr},
        {"two infinities", Real(INFINITY), Real(INFINITY), 0, nullptr},
        {"opposite infinities", Real(-INFINITY), Real(INFINITY), -1, nullptr},
        {"bool and real", Bool(true), Real(1), 0, nullptr},
        {"int32 16777217 against real 16777216 (single precision)", I32(16777217), Real(16777216), 0, nullptr},
        {"real against int32", Real(2.5), I32(2), 1, nullptr},
        {"real against int64", Real(3), I64(4), -1, nullptr},
        {"real 2 and string '2'", Real(2), Str("2"), 0, nullptr},
        {"string ignores the precision", Real(2), Str("2.0000001"), -1, nullptr},
        {"real against text that is no number", Real(2), Str("abc"), 1, "unable to convert string \"abc\" to float"},
        {"text that is no number against real", Str("abc"), Real(2), 1, "unable to convert string \"abc\" to float"},
        {"int32 against decimal text", I32(12), Str("12"), 0, nullptr},
        {"int32 against text", I32(1), Str("x"), 1, "unable to convert string \"x\" to int64"},
        {"int64 against text", I64(5000000000), Str("4999999999"), 1, nullptr},
        {"bool against text", Bool(true), Str("TRUE"), 0, nullptr},
        {"strings by bytes", Str("B"), Str("a"), -1, nullptr},
        {"a prefix orders first", Str("ab"), Str("abc"), -1, nullptr},
        {"bytes are unsigned", Str("\xC3\xA9"), Str("z"), 1, nullptr},
        {"int32 pair", I32(3), I32(4), -1, nullptr},
        {"int32 against int64", I32(-1), I64(0), -1, nullptr},
        {"references by their 64 bits", Ref(2), Ref(1), 1, nullptr},
        {"reference against real by id", Ref(7), Real(7), 0, nullptr},
        {"int32 against bool", I32(1), Bool(true), 0, nullptr},
        {"undefined against real 0", Undef(), Real(0), -2, nullptr},
        {"real against undefined", Real(0), Undef(), -2, nullptr},
        {"undefined against the empty string", Undef(), Str(""), 1, nullptr},
        {"undefined against a string", Undef(), Str("x"), 1, nullptr},
        {"undefined pair", Undef(), Undef(), 0, nullptr},
        {"a lower against a higher pointer", Ptr(0x1000), Ptr(0x2000), 1, nullptr},
        {"a higher against a lower pointer", Ptr(0x2000), Ptr(0x1000), -1, nullptr},
        {"the same struct", Ptr(0x3000, VALUE_OBJECT), Ptr(0x3000, VALUE_OBJECT), 0, nullptr},
        {"unset against 1", ZTRValue(), Real(1), 0, "Cannot compare unset variables"},
        {"other pairs: real first", Real(1), Ptr(0x10, VALUE_VEC3), -1, nullptr},
        {"other pairs: anything else first", Ptr(0x10, VALUE_NULL), Real(1), 1, nullptr},
    };
    for (const Case& c : kCases) {
        // A new capture for each row keeps one row's errors out of the next row's count.
        ZTErrorCapture capture;
        EXPECT_EQ(ZTCompareVal(c.left, c.right, 1e-8, true), c.expected) << c.what;
        if (c.error == nullptr) {
            EXPECT_TRUE(capture.messages().empty()) << c.what;
        } else {
            // The assertion ends the test before the next line could index an empty list.
            ASSERT_EQ(capture.messages().size(), 1u) << c.what;
            EXPECT_EQ(capture.messages()[0], c.error) << c.what;
        }
    }
}

TEST(ZTCompareVal, ReportOffRaisesOnlyTheUnsetError)
{
    ZTErrorCapture capture;
    // Text that does not convert still decides the result, 1 as in the table above, but silently.
    EXPECT_EQ(ZTCompareVal(Real(1), Str("x"), 1e-8, false), 1);
    EXPECT_EQ(ZTCompareVal(Real(1), I32(1), 1e-8, false), 0);
    EXPECT_TRUE(capture.messages().empty());
    // An unset value raises its error whatever the report flag says, and the pair compares as 0.
    EXPECT_EQ(ZTCompareVal(Real(1), ZTRValue(), 1e-8, false), 0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Cannot compare unset variables");
}

TEST(ZTCompareVal, ThePrecisionIsAbsolute)
{
    DS_SetPrecision(0);
    // 0.1 + 0.2 differs from 0.3 by about 5.6e-17, which a tolerance of 0 no longer absorbs.
    EXPECT_NE(ZTCompareVal(Real(0.1 + 0.2), Real(0.3), theprec, false), 0);
    // The sign is dropped when the precision is stored. With 0.5 in force, 1 and 1.4 are 0.4 apart
    // and count as equal.
    DS_SetPrecision(-0.5);
    EXPECT_EQ(theprec, 0.5);
    EXPECT_EQ(ZTCompareVal(Real(1), Real(1.4), theprec, false), 0);
    // The precision is global and no fixture resets it here, so the usual 1e-8 must return for
    // later tests.
    DS_SetPrecision(1e-8);
}

TEST(DoOperation, SetAddAndMultiply)
{
    struct Case {
        const char* what;
        int op;
        ZTRValue cell;
        ZTRValue operand;
        ZTRValue expected;
    };
    const Case kCases[] = {
        {"add joins strings", DS_OP_ADD, Str("a"), Str("b"), Str("ab")},
        {"add of a number to a string sets it", DS_OP_ADD, Str("a"), Real(1), Real(1)},
        {"add sums numbers", DS_OP_ADD, I32(2), Real(0.5), Real(2.5)},
        {"multiply leaves strings", DS_OP_MULTIPLY, Str("a"), Real(2), Str("a")},
        {"multiply", DS_OP_MULTIPLY, Real(3), Real(2), Real(6)},
        {"set", DS_OP_SET, Real(3), Str("x"), Str("x")},
        {"other ops do nothing", 9, Real(3), Real(2), Real(3)},
    };
    for (const Case& c : kCases) {
        // DoOperation writes through its cell pointer, so it works on copies and the table stays
        // as given.
        ZTRValue cell = c.cell;
        ZTRValue operand = c.operand;
        DoOperation(c.op, &cell, &operand);
        // The kind has to match first, because it selects which payload the comparison below may
        // read.
        ASSERT_EQ(cell.kind, c.expected.kind) << c.what;
        if (cell.kind == VALUE_STRING)
            EXPECT_EQ(TextOf(cell), TextOf(c.expected)) << c.what;
        else
            EXPECT_EQ(cell.val, c.expected.val) << c.what;
    }
}

TEST(DoOperation, JoinedTextsAreCutTo1023Bytes)
{
    // The joined text would be 1100 bytes long, so 77 of them are dropped.
    ZTRValue cell = Str(std::string(1000, 'a').c_str());
    ZTRValue operand = Str(std::string(100, 'b').c_str());
    DoOperation(DS_OP_ADD, &cell, &operand);
    EXPECT_EQ(TextOf(cell).size(), 1023u);
}

}  // namespace
