/*
 * Checks how the argument getters convert a script value of each kind, and which message they
 * raise when the kind does not fit. Most tests are tables whose rows go through the fixture's
 * Check, which puts the value in args[0], calls one getter, and compares both the result and the
 * captured messages. The fixture sets g_pFunction, because messages begin with that name. The
 * string tests call ZTGetString directly, as they also look at the returned pointer or at the
 * memory a raising call leaves behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Variable.h"
#include "support/blocks_in_use.h"
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Only the address matters: it gives the pointer rows a target that is not null.
int g_target;

// The message a getter raises for argument 1 of "fn" with a kind word.
std::string Msg(const char* kindWord, const char* tail)
{
    // The number is fixed at 1 because Check reads index 0 and messages count from one. Msg("ptr",
    // "Pointer") gives "fn argument 1 incorrect type (ptr) expecting a Pointer".
    return std::string("fn argument 1 incorrect type (") + kindWord + ") expecting a " + tail;
}

// Each test runs with g_pFunction set to "fn", the name Msg expects. TearDown clears it so the
// name does not outlive the test.
class Getters : public ::testing::Test {
protected:
    void SetUp() override { g_pFunction = "fn"; }
    void TearDown() override { g_pFunction = nullptr; }

    // Reads args[0] with getter; checks the result and the one message raised (or none).
    template <typename T, typename Getter>
    void Check(Getter getter, RValue value, T expected, const std::string& error, const char* label)
    {
        // The capture has to exist before the getter runs, or the report would not land in it.
        ZTErrorCapture capture;
        RValue args[1] = {value};
        T got = getter(args, 0);
        if constexpr (std::is_floating_point_v<T>) {
            // NaN compares unequal to itself, so an expected NaN needs isnan instead of EXPECT_EQ.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(got)) << label;
            else
                EXPECT_EQ(got, expected) << label;
        } else {
            EXPECT_EQ(got, expected) << label;
        }
        // An empty error means that no message may be raised. The front() in the failure text is
        // evaluated only when the expectation fails, so there is a message to read.
        if (error.empty())
            EXPECT_TRUE(capture.messages().empty()) << label << ": " << capture.messages().front();
        else {
            // The size is asserted before messages()[0] is read. A failed ASSERT leaves only
            // Check, so the remaining rows of the table still run.
            ASSERT_EQ(capture.messages().size(), 1u) << label;
            EXPECT_EQ(capture.messages()[0], error) << label;
        }
    }
};

// Reals drop their fraction toward zero (-3.9 gives -3), and wide values keep their low 32 bits:
// 4294967297 is 2^32+1 and gives 1, 0x100000005 gives 5. Text may be decimal or hex, but a leading
// minus or blank is refused with 0 and a message. The marked real shows that the extra bit in the
// kind does not turn it into an unknown kind.
TEST_F(Getters, Int32TruncatesAndKeepsLow32Bits)
{
    RValue s42 = String("42"), sNeg = String("-5"), sBlank = String(" 7"), sHex = String("0x1F");
    RValue sNull = MakeValue(VALUE_STRING);
    const std::string num = "Number (ZTGI32)";
    struct Case {
        const char* label;
        RValue v;
        int32_t expected;
        std::string error;
    } kCases[] = {
        {"3.9", Real(3.9), 3, ""},
        {"-3.9", Real(-3.9), -3, ""},
        {"2^32+1", Real(4294967297.0), 1, ""},
        {"NaN", Real(kNaN), 0, ""},
        {"bool", Bool(true), 1, ""},
        {"int32", Int32(-8), -8, ""},
        {"ref", Ref(7), 7, ""},
        {"int64", Int64(0x100000005LL), 5, ""},
        {"string 42", s42, 42, ""},
        {"string 0x1F", sHex, 31, ""},
        {"string -5", sNeg, 0, Msg("string", num.c_str())},
        {"string blank", sBlank, 0, Msg("string", num.c_str())},
        {"null string", sNull, 0, Msg("string", num.c_str())},
        {"ptr", Ptr(&g_target), 0, Msg("ptr", num.c_str())},
        {"undefined", Undefined(), 0, Msg("undefined", num.c_str())},
        {"null", MakeValue(VALUE_NULL), 0, Msg("null", num.c_str())},
        {"vec3", MakeValue(VALUE_VEC3), 0, Msg("vec3", num.c_str())},
        {"unset", MakeValue(VALUE_UNSET), 0, Msg("unknown", num.c_str())},
        {"marked real", MakeValue(VALUE_REAL | KIND_MARK_DS_MAP, 0), 0, ""},
    };
    for (auto& c : kCases) Check<int32_t>(ZTGetInt32, c.v, c.expected, c.error, c.label);
    // The table rows refer to these strings, so they are released only after the last row has run.
    for (RValue* s : {&s42, &sNeg, &sBlank, &sHex}) FREE_RValue(s);
}

// Out-of-range input differs by getter. For uint32, -1e10 gives 2147483648, the bit pattern of
// INT32_MIN, and not its low 32 bits, which would be 2884901888. For int64, NaN and 1e19 both give
// INT64_MIN, since 1e19 lies above the largest int64.
TEST_F(Getters, OtherNumericGettersConvertByKind)
{
    RValue s42 = String("42"), sNeg = String("-5"), sHexBig = String("0x1FFFFFFFF"), sJunk = String("12abc");
    RValue sHexJunk = String("0x1Fz");
    const std::string u32 = "Number (ZTGU32)";
    struct U32Case {
        const char* label;
        RValue v;
        uint32_t expected;
        std::string error;
    } kU32[] = {
        {"-1", Real(-1.0), 4294967295u, ""},
        {"4e9", Real(4000000000.0), 4000000000u, ""},
        {"-1e10", Real(-1e10), 2147483648u, ""},
        {"NaN", Real(kNaN), 0u, ""},
        {"int32", Int32(-2), 4294967294u, ""},
        {"string", s42, 42u, ""},
        {"ptr", Ptr(nullptr), 0u, Msg("ptr", u32.c_str())},
    };
    for (auto& c : kU32) Check<uint32_t>(ZTGetUint32, c.v, c.expected, c.error, c.label);

    // Malformed text raises nothing here: "12abc" gives INT64_MIN and "0x1Fz" gives INT64_MAX, so
    // a caller sees only the value. 0x1FFFFFFFF is 2^33-1, which needs more than 32 bits.
    struct I64Case {
        const char* label;
        RValue v;
        int64_t expected;
        std::string error;
    } kI64[] = {
        {"5e9", Real(5e9), 5000000000LL, ""},
        {"NaN", Real(kNaN), INT64_MIN, ""},
        {"1e19", Real(1e19), INT64_MIN, ""},
        {"int32", Int32(-3), -3, ""},
        {"hex string", sHexBig, 8589934591LL, ""},
        {"junk string", sJunk, INT64_MIN, ""},
        {"hex junk string", sHexJunk, INT64_MAX, ""},
        {"undefined", Undefined(), 0, Msg("undefined", "Number")},
    };
    for (auto& c : kI64) Check<int64_t>(ZTGetInt64, c.v, c.expected, c.error, c.label);

    const std::string real = "Number (ZTGR)";
    // Two kinds of bad text part ways: "12abc" gives NaN silently, while "-5" gives 0 with a
    // message. 1 << 40 is a power of two, so the double holds it exactly.
    struct RealCase {
        const char* label;
        RValue v;
        double expected;
        std::string error;
    } kReal[] = {
        {"real", Real(2.25), 2.25, ""},
        {"bool", Bool(true), 1.0, ""},
        {"int64", Int64(1LL << 40), 1099511627776.0, ""},
        {"ref", Ref(9), 9.0, ""},
        {"junk string", sJunk, kNaN, ""},
        {"string -5", sNeg, 0.0, Msg("string", real.c_str())},
        {"array", MakeValue(VALUE_ARRAY), 0.0, Msg("array", real.c_str())},
    };
    for (auto& c : kReal) Check<double>(ZTGetReal, c.v, c.expected, c.error, c.label);

    // Floats alone also read text that starts with a minus sign.
    Check<float>(ZTGetFloat, sNeg, -5.0f, "", "float of -5");
    // The comparison is exact, so the double 0.1 must have been rounded to the nearest float.
    Check<float>(ZTGetFloat, Real(0.1), 0.1f, "", "float of 0.1");
    Check<float>(ZTGetFloat, MakeValue(VALUE_ITERATOR), 0.0f, Msg("iterator", "Number (ZTGF)"), "float iterator");

    for (RValue* s : {&s42, &sNeg, &sHexBig, &sJunk, &sHexJunk}) FREE_RValue(s);
}

TEST_F(Getters, BoolPtrAndPtrOrInt)
{
    RValue s = String("true");
    // A real must exceed 0.5 to be true, so 0.5 itself is false. A negative integer is false as
    // well. NaN in a bool value still gives true, although NaN > 0.5 would be false. Undefined is
    // a quiet false here, where the numeric getters raise a message.
    struct BoolCase {
        const char* label;
        RValue v;
        bool expected;
        std::string error;
    } kBool[] = {
        {"0.6", Real(0.6), true, ""},
        {"0.5", Real(0.5), false, ""},
        {"bool NaN", [] { RValue v = Bool(false); v.val = kNaN; return v; }(), true, ""},
        {"int32 0", Int32(0), false, ""},
        {"int64 -1", Int64(-1), false, ""},
        {"ptr", Ptr(&g_target), true, ""},
        {"null ptr", Ptr(nullptr), false, ""},
        {"undefined", Undefined(), false, ""},
        {"string", s, false, Msg("string", "Boolean (ZTGB)")},
        {"accessor", MakeValue(VALUE_ACCESSOR), false, Msg("accessor", "Boolean (ZTGB)")},
    };
    for (auto& c : kBool) Check<bool>(ZTGetBool, c.v, c.expected, c.error, c.label);

    Check<void*>(ZTGetPtr, Ptr(&g_target), static_cast<void*>(&g_target), "", "ptr");
    // Numbers are not taken as addresses: the result is null, and the message says "number" for a
    // real but "int32" for an int32.
    Check<void*>(ZTGetPtr, Real(1), static_cast<void*>(nullptr), Msg("number", "Pointer"), "ptr of real");
    Check<void*>(ZTGetPtr, Int32(1), static_cast<void*>(nullptr), Msg("int32", "Pointer"), "ptr of int32");

    const char* both = "Number or Pointer";
    // Refused kinds give -1 here, not 0, and bool is among them even though the numeric getters
    // accept it. Reals truncate toward zero, so -2.7 gives -2, and 1 << 50 shows that the full 64
    // bits come through.
    struct PtrIntCase {
        const char* label;
        RValue v;
        int64_t expected;
        std::string error;
    } kPtrInt[] = {
        {"real", Real(-2.7), -2, ""},
        {"int32", Int32(-4), -4, ""},
        {"int64", Int64(1LL << 50), 1LL << 50, ""},
        {"ptr", Ptr(&g_target), static_cast<int64_t>(reinterpret_cast<intptr_t>(&g_target)), ""},
        {"bool", Bool(true), -1, Msg("bool", both)},
        {"string", s, -1, Msg("string", both)},
        {"undefined", Undefined(), -1, Msg("undefined", both)},
    };
    for (auto& c : kPtrInt) Check<int64_t>(ZTGetPtrOrInt, c.v, c.expected, c.error, c.label);
    FREE_RValue(&s);
}

TEST_F(Getters, MessageNamesBuiltinArgumentAndKind)
{
    g_pFunction = "draw_text";
    ZTErrorCapture capture;
    // The bad value sits at index 2, which the message must name as argument 3. The name is read
    // from g_pFunction, so changing it here replaces the fixture's "fn".
    RValue args[3] = {Real(1), Real(2), Undefined()};
    EXPECT_EQ(ZTGetReal(args, 2), 0.0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "draw_text argument 3 incorrect type (undefined) expecting a Number (ZTGR)");
}

TEST_F(Getters, StringsAreOwnTextOrRenderedIntoTheNursery)
{
    // Whole reals render without decimals and others with two, so 2.5 becomes "2.50". Refused
    // kinds give empty text with a message, and no row may return a null pointer.
    RValue s = String("hello");
    RValue empty = MakeValue(VALUE_STRING);
    struct Case {
        const char* label;
        RValue v;
        const char* expected;
        std::string error;
    } kCases[] = {
        {"string", s, "hello", ""},
        {"null record", empty, "", ""},
        {"2", Real(2), "2", ""},
        {"2.5", Real(2.5), "2.50", ""},
        {"int64", Int64(5000000000LL), "5000000000", ""},
        {"bool", Bool(true), "1", ""},
        {"undefined", Undefined(), "", Msg("undefined", "String (ZTGS)")},
        {"ptr", Ptr(&g_target), "", Msg("ptr", "String (ZTGS)")},
    };
    for (auto& c : kCases) {
        // A new capture for each row keeps the message counts of the rows apart.
        ZTErrorCapture capture;
        RValue args[1] = {c.v};
        const char* text = ZTGetString(args, 0);
        ASSERT_NE(text, nullptr) << c.label;
        EXPECT_STREQ(text, c.expected) << c.label;
        if (c.error.empty())
            EXPECT_TRUE(capture.messages().empty()) << c.label;
        else {
            ASSERT_EQ(capture.messages().size(), 1u) << c.label;
            EXPECT_EQ(capture.messages()[0], c.error) << c.label;
        }
    }
    RValue args[1] = {s};
    // This compares pointers, not text: the result is the string's own storage, so the string must
    // stay alive while it is used.
    EXPECT_EQ(ZTGetString(args, 0), s.pRefString->m_thing) << "a string argument gives its own text";
    FREE_RValue(&s);
}

// A rendering that raises leaves by the script exception once the game is
// loaded; the private buffer, grown by then, goes with it.
TEST_F(Getters, RenderingThatRaisesFreesItsBuffer)
{
    Code_Variable_Init(0, 0, 0);  // loaded: reports become script exceptions
    int owner = 0;
    // The owner is a local of this test, so the global is reset to null before the test ends.
    g_CurrentArrayOwner = &owner;
    RValue array = Undefined();
    // Element 0 holds this long text and is rendered before the unset element 1 raises, so the
    // buffer has already grown by then.
    RValue text = String(std::string(100, 'x').c_str());
    SET_RValue(&array, &text, nullptr, 0);
    SET_RValue(&array, &text, nullptr, 1);
    *Array_GetEntry(array.pRefArray, 1) = MakeValue(VALUE_UNSET);
    FREE_RValue(&text);
    RValue args[1] = {array};
    // Each report leaves its error object to the collector; beyond that the
    // raising rendering must keep nothing.
    auto blocksKept = [](auto raise) {
        // The result is the difference in blocks across one raising call, so blocks that were in
        // use earlier do not count.
        const int64_t before = test_support::BlocksInUse();
        try {
            raise();
            // Reached only when raise returns normally, which means the expected exception did not
            // come.
            ADD_FAILURE() << "no script exception";
        } catch (const ZTHVLException&) {
        }
        return test_support::BlocksInUse() - before;
    };
    auto render = [&] { ZTGetString(args, 0); };
    // Raises the same message as the unset element but without any rendering, which gives the
    // baseline for the comparison.
    auto report = [] { ZTError("STRING argument is unset"); };
    blocksKept(render);  // first reports make their lasting records
    // Equal counts mean that the rendering left nothing beyond the error object, so its buffer was
    // released while the exception passed through.
    EXPECT_EQ(blocksKept(render), blocksKept(report));
    FREE_RValue(Array_GetEntry(array.pRefArray, 0));
    ZTObjectBase::Free(array.pRefArray, false);
    g_CurrentArrayOwner = nullptr;
}

}  // namespace
