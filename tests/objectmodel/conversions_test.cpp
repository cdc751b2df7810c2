/*
 * Runs the object model's value conversions against tables of inputs and expected results: to
 * number, to text, to a primitive, to 32-bit integers and to boolean, then the equality and
 * ordering comparisons and a few Unicode helpers. Most of the conversions write to an output
 * argument and return a status, so the loops check both. The three small builtins at the top are
 * attached to plain objects as valueOf or toString, which lets a test steer what an object
 * converts to. Where an error report matters, a ZTErrorCapture is opened before the call and its
 * messages are compared afterwards. Texts made with String are released by the test that made
 * them.
 */
#include <cmath>
#include <limits>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Text.h"
#include "objectmodel_fixture.h"

namespace objectmodel_test {
namespace {

using Conversions = ObjectModelTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Has the builtin method signature, so AddMethod can install it as a valueOf. It ignores its
// arguments, and a 7 in a result shows that this method was called.
void ReturnSeven(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Real(7.0); }
void ReturnPointName(RValue& result, CInstance*, CInstance*, int, RValue*) { ZTCreateString(&result, "Point"); }
// Hands back the object it was called on. As a valueOf this yields an object instead of a
// primitive, which forces the conversion to try its next method.
void ReturnStruct(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = Obj(reinterpret_cast<ZTObjectBase*>(self));
}

TEST_F(Conversions, TextToNumber)
{
    struct Case {
        const char* text;
        double number;  // NaN: the result is NaN
        // Expected kind of the output. Hex text too large for 32 bits comes back as VALUE_INT64:
        // 0x1FFFFFFFF is 2^33 - 1, while 0x1F stays VALUE_REAL.
        uint32_t kind;
    };
    // Two literals are split before the 5 because a hex escape takes in every hex digit that
    // follows it; "\x805" would be one escape, not a byte and a digit.
    const Case kCases[] = {
        {"  0x1F  ", 31, VALUE_REAL},
        {"0x", kNaN, VALUE_REAL},
        {"0x1FFFFFFFF", 8589934591.0, VALUE_INT64},
        {"12abc", kNaN, VALUE_REAL},
        {"", 0, VALUE_REAL},
        {"   ", 0, VALUE_REAL},
        {"-Infinity", -kInf, VALUE_REAL},
        {"\xE3\x80\x80" "5\xE3\x80\x80", 5, VALUE_REAL},  // U+3000 on both sides
        {"5\xE2\x80\x8B", 5, VALUE_REAL},                  // U+200B after
        {"\xD0\x96" "5", kNaN, VALUE_REAL},                // a Cyrillic letter is no blank
        {" 1.5e3\n", 1500, VALUE_REAL},
    };
    for (const Case& c : kCases) {
        RValue text = String(c.text);
        // Starts as unset, so a converter that returned OK without writing would fail the kind
        // check below.
        RValue out = MakeValue(VALUE_UNSET);
        EXPECT_EQ(F_JS_ToNumber(out, text, false), JS_STATUS_OK) << c.text;
        EXPECT_EQ(out.kind, c.kind) << c.text;
        // The number sits in v64 or val depending on the kind. The cast loses nothing here, as
        // 8589934591 is far below 2^53.
        const double got = out.kind == VALUE_INT64 ? static_cast<double>(out.v64) : out.val;
        // NaN compares unequal even to itself, so those rows need isnan in place of EXPECT_EQ.
        if (std::isnan(c.number))
            EXPECT_TRUE(std::isnan(got)) << c.text;
        else
            EXPECT_EQ(got, c.number) << c.text;
        FREE_RValue(&text);
    }
}

TEST_F(Conversions, ArgumentGettersShareTheConverter)
{
    // Text and structs reach numeric arguments through the one ToNumber.
    ZTObjectBase* withValue = JS_NewPlainObject();
    AddMethod(withValue, "valueOf", ReturnSeven);
    // Element 0 is text with a trailing U+200B, which must be ignored as a blank; element 1 is an
    // object that becomes 7 through its valueOf.
    RValue args[2] = {String("5\xE2\x80\x8B"), Obj(withValue)};
    // Opened before the getters run, so that any complaint about a non-numeric argument would land
    // here and fail the empty check.
    ZTErrorCapture capture;
    EXPECT_EQ(ZTGetReal(args, 0), 5.0);
    EXPECT_EQ(ZTGetInt32(args, 1), 7);
    EXPECT_EQ(ZTGetReal(args, 1), 7.0);
    EXPECT_TRUE(capture.messages().empty());
    FREE_RValue(&args[0]);
}

TEST_F(Conversions, NonTextKindsToNumber)
{
    struct Case {
        RValue value;
        double number;
        int status;
    };
    // The 64-bit row is 2^40 = 1099511627776 and is read back through val, so it must arrive as a
    // double. A null object differs from VALUE_NULL: it has no number, and the status says so.
    const Case kCases[] = {
        {MakeValue(VALUE_UNDEFINED), 0, JS_STATUS_OK},
        {MakeValue(VALUE_NULL), 0, JS_STATUS_OK},
        {Real(1.0, VALUE_BOOL), 1, JS_STATUS_OK},
        {Int32(-4), -4, JS_STATUS_OK},
        {MakeValue(VALUE_INT64, 1ll << 40), 1099511627776.0, JS_STATUS_OK},
        {Obj(nullptr), 0, JS_STATUS_NO_VALUE},
    };
    for (const Case& c : kCases) {
        // Zero is also the number expected in the null object row, so there it is the status that
        // tells failure from a converted 0.
        RValue out = Real(0.0);
        EXPECT_EQ(F_JS_ToNumber(out, c.value, false), c.status);
        EXPECT_EQ(out.val, c.number);
    }
}

TEST_F(Conversions, ValuesToText)
{
    // Gets no toString of its own and no other method, so converting it to text must end in
    // JS_STATUS_NO_VALUE.
    ZTObjectBase* bare = JS_NewPlainObject();
    ZTObjectBase* point = JS_NewPlainObject();
    AddMethod(point, "toString", ReturnPointName);
    struct Case {
        RValue value;
        int status;
        const char* text;  // null: no text
    };
    // Negative zero loses its sign as text, giving "0". A kind without a text form, such as
    // VALUE_PTR, still succeeds and yields a placeholder.
    const Case kCases[] = {
        {Int32(5), JS_STATUS_OK, "5"},
        {Real(-0.0), JS_STATUS_OK, "0"},
        {Real(0.1), JS_STATUS_OK, "0.1"},
        {Real(kNaN), JS_STATUS_OK, "NaN"},
        {MakeValue(VALUE_UNDEFINED), JS_STATUS_OK, "undefined"},
        {MakeValue(VALUE_NULL), JS_STATUS_OK, "null"},
        {Real(0.0, VALUE_BOOL), JS_STATUS_OK, "false"},
        {Obj(point), JS_STATUS_OK, "Point"},
        {Obj(bare), JS_STATUS_NO_VALUE, nullptr},
        {MakeValue(VALUE_PTR), JS_STATUS_OK, "[[unknown]]"},
    };
    for (const Case& c : kCases) {
        // Starts as undefined because the failing row expects VALUE_UNSET: the converter has to
        // reset the output itself when it has no text.
        RValue out = MakeValue(VALUE_UNDEFINED);
        EXPECT_EQ(F_JS_ToString(out, c.value), c.status);
        if (c.text != nullptr)
            EXPECT_EQ(TextOf(out), c.text);
        else
            EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNSET));
        FREE_RValue(&out);
    }
}

TEST_F(Conversions, DefaultValueFollowsTheHint)
{
    ZTObjectBase* both = JS_NewPlainObject();
    AddMethod(both, "valueOf", ReturnSeven);
    AddMethod(both, "toString", ReturnPointName);
    // valueOf giving an object is passed over for toString.
    ZTObjectBase* selfish = JS_NewPlainObject();
    AddMethod(selfish, "valueOf", ReturnStruct);
    AddMethod(selfish, "toString", ReturnPointName);
    struct Case {
        ZTObjectBase* object;
        const char* className;
        int hint;
        const char* expected;  // the text, or "7" for the number
    };
    // A number hint tries valueOf first and a string hint toString. With an undefined hint the
    // class decides: "Object" prefers the number 7, "Date" prefers the text "Point".
    const Case kCases[] = {
        {both, "Object", VALUE_REAL, "7"},
        {both, "Object", VALUE_STRING, "Point"},
        {both, "Object", VALUE_UNDEFINED, "7"},
        {both, "Date", VALUE_UNDEFINED, "Point"},
        {selfish, "Object", VALUE_REAL, "Point"},
    };
    for (const Case& c : kCases) {
        // The class is set per row because the same object serves both as an "Object" and as a
        // "Date".
        c.object->m_class = c.className;
        RValue out = MakeValue(VALUE_UNDEFINED);
        // Must be an ASSERT: after a failure there would be no meaningful value for the lines
        // below to read.
        ASSERT_EQ(F_JS_Object_DefaultValue(c.object, out, c.hint), JS_STATUS_OK);
        // The cast to int keeps the text at "7"; std::to_string on the double would give
        // "7.000000".
        const std::string got = out.kind == VALUE_REAL ? std::to_string(static_cast<int>(out.val)) : TextOf(out);
        EXPECT_EQ(got, c.expected) << c.className << " hint " << c.hint;
        FREE_RValue(&out);
    }
}

TEST_F(Conversions, IntegerConversionsWrapModulo32)
{
    struct Case {
        double in;
        double int32;
        double uint32;
    };
    // The fraction is dropped first, then the value is reduced modulo 2^32. So 2^32 + 1 gives 1,
    // and -1.5 becomes -1, which is 4294967295 unsigned. 2^31 is the first value where the two
    // results differ, as the signed one wraps to -2^31. NaN and infinity give 0. The remainder of
    // 1e20 is below 2^31, so both agree on it.
    const Case kCases[] = {
        {2147483648.0, -2147483648.0, 2147483648.0},
        {4294967297.0, 1, 1},
        {-1.5, -1, 4294967295.0},
        {-1, -1, 4294967295.0},
        {kNaN, 0, 0},
        {kInf, 0, 0},
        {1e20, 1661992960, 1661992960},
    };
    for (const Case& c : kCases) {
        // 99 is no row's expected result, so an output left unwritten is noticed.
        RValue a = Real(99);
        RValue b = Real(99);
        EXPECT_EQ(F_JS_ToInt32(a, Real(c.in)), JS_STATUS_OK);
        EXPECT_EQ(F_JS_ToUint32(b, Real(c.in)), JS_STATUS_OK);
        EXPECT_EQ(a.val, c.int32) << c.in;
        EXPECT_EQ(b.val, c.uint32) << c.in;
    }
    // Returns the number directly, without a status. It truncates toward zero: -2.7 gives -2,
    // where rounding down would give -3.
    EXPECT_EQ(F_JS_ToInteger(Real(-2.7)), -2.0);
    EXPECT_EQ(F_JS_ToInteger(Real(kNaN)), 0.0);
}

TEST_F(Conversions, AbstractEquality)
{
    ZTObjectBase* seven = JS_NewPlainObject();
    AddMethod(seven, "valueOf", ReturnSeven);
    // Has no valueOf or toString. Comparing it with another object works by identity, but
    // comparing it with a number needs a primitive it cannot supply.
    ZTObjectBase* other = JS_NewPlainObject();
    RValue one = String("1");
    RValue zero = String("0");
    RValue abc = String("abc");
    // A second string with the same characters, so that equality has to come from the contents and
    // not from a shared buffer.
    RValue abc2 = String("abc");
    struct Case {
        RValue x;
        RValue y;
        bool equal;
    };
    // Several pairs appear in both orders because the side that needs converting changes. Null
    // equals undefined but not 0, so null is not simply turned into a number here.
    const Case kCases[] = {
        {one, Real(1), true},
        {Real(1), one, true},
        {MakeValue(VALUE_NULL), MakeValue(VALUE_UNDEFINED), true},
        {MakeValue(VALUE_NULL), Real(0), false},
        {Int32(5), Real(5.0), true},
        {Real(kNaN), Real(kNaN), false},
        {Real(1, VALUE_BOOL), Real(1), true},
        {Real(0, VALUE_BOOL), zero, true},
        {abc, abc2, true},
        {Obj(seven), Obj(seven), true},
        {Obj(seven), Obj(other), false},
        {Obj(seven), Real(7), true},
        {Real(7), Obj(seven), true},
        {MakeValue(VALUE_UNDEFINED), Real(0), false},
    };
    for (const Case& c : kCases) {
        RValue out = Real(-1);
        EXPECT_EQ(JS_Global_abstractEqualityComparison(out, c.x, c.y), JS_STATUS_OK);
        // The pointer difference is the row's index in the table, printed to identify a failing
        // case.
        EXPECT_EQ(out.val, c.equal ? 1.0 : 0.0) << (&c - kCases);
    }
    ZTErrorCapture capture;
    RValue out = Real(-1);
    // The failed conversion is reported twice over: through the status and through a message that
    // names the side it happened on.
    EXPECT_EQ(JS_Global_abstractEqualityComparison(out, Real(1), Obj(other)), JS_STATUS_NO_VALUE);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Failed to convert right-hand-side of == to a primitive."});
    for (RValue* v : {&one, &zero, &abc, &abc2}) FREE_RValue(v);
}

TEST_F(Conversions, StrictEquality)
{
    ZTObjectBase* a = JS_NewPlainObject();
    ZTObjectBase* b = JS_NewPlainObject();
    RValue x = String("same");
    RValue y = String("same");
    RValue one = String("1");
    struct Case {
        RValue x;
        RValue y;
        bool equal;
    };
    // Differing kinds do not always mean unequal: boolean true matches 1, and a 32-bit 3 matches a
    // 64-bit 3. The text "1" does not match the number 1, since no text is converted.
    const Case kCases[] = {
        {Real(1, VALUE_BOOL), Real(1), true},
        {x, y, true},
        {Obj(a), Obj(b), false},
        {Obj(a), Obj(a), true},
        {one, Real(1), false},
        {MakeValue(VALUE_NULL), MakeValue(VALUE_UNDEFINED), false},
        {Int32(3), MakeValue(VALUE_INT64, 3), true},
        {Real(kNaN), Real(kNaN), false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(JS_Global_abstractStrictEqualityComparison(c.x, c.y), c.equal) << (&c - kCases);
    for (RValue* v : {&x, &y, &one}) FREE_RValue(v);
}

TEST_F(Conversions, RelationalComparison)
{
    const char* kTexts[] = {"ab", "abc", "b", "a", "10", "z", "\xD0\xAF"};  // the last is U+042F
    RValue t[7];
    for (int i = 0; i < 7; ++i) t[i] = String(kTexts[i]);
    struct Case {
        RValue x;
        RValue y;
        int less;  // 1, 0, or -1 for undefined
    };
    // Two texts compare character by character, with a prefix sorting first: "ab" is less than
    // "abc". Against a number the text is converted, so "10" < 9 is false. Null counts as 0, hence
    // less than 1. NaN on a side leaves the order undefined.
    const Case kCases[] = {
        {t[0], t[1], 1},
        {t[2], t[3], 0},
        {t[1], t[1], 0},
        {Real(1), Real(kNaN), -1},
        {Real(1), Real(2), 1},
        {t[4], Real(9), 0},
        {Real(-0.0), Real(0.0), 0},
        {Real(-kInf), Real(-1e300), 1},
        {t[5], t[6], 1},  // by code point, not by a misread lead byte
        {MakeValue(VALUE_NULL), Real(1), 1},
    };
    for (const Case& c : kCases) {
        // Starts as unset, since VALUE_UNDEFINED is itself a valid answer and must be told from no
        // answer.
        RValue out = MakeValue(VALUE_UNSET);
        EXPECT_EQ(JS_Global_abstractRelationalComparison(out, c.x, c.y, true), JS_STATUS_OK);
        if (c.less < 0) {
            EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_UNDEFINED)) << (&c - kCases);
        } else {
            EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(out.val, static_cast<double>(c.less)) << (&c - kCases);
        }
    }
    for (RValue& v : t) FREE_RValue(&v);
}

TEST_F(Conversions, BooleansAndCallables)
{
    ZTObjectBase* method = JS_SetupFunction(ReturnSeven, 0, false);
    RValue empty = String("");
    RValue text = String("x");
    struct Case {
        RValue value;
        bool truth;
        bool callable;
    };
    // The kind matters as well as the number: NaN is false as a real but true as a boolean. A null
    // object is still true, yet cannot be called.
    const Case kCases[] = {
        {Real(0), false, false},          {Real(kNaN), false, false}, {Real(-2), true, false},
        {empty, false, false},            {text, true, false},        {MakeValue(VALUE_NULL), false, false},
        {Real(kNaN, VALUE_BOOL), true, false}, {Obj(method), true, true}, {Obj(nullptr), true, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(JS_ToBoolean(c.value), c.truth) << (&c - kCases);
        EXPECT_EQ(JS_IsCallable(c.value), c.callable) << (&c - kCases);
    }
    ZTErrorCapture capture;
    // Kinds that neither function handles give false and a report; the two messages carry the
    // kind's number, 3 and 2.
    EXPECT_FALSE(JS_ToBoolean(MakeValue(VALUE_PTR)));
    EXPECT_FALSE(JS_IsCallable(MakeValue(VALUE_ARRAY)));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"unhandled type (3) for JS_ToBoolean", "unhandled type for JS_IsCallable 2"}));
    FREE_RValue(&empty);
    FREE_RValue(&text);
}

TEST_F(Conversions, TextHelpers)
{
    uint16_t units[2];
    // Above 0xFFFF a surrogate pair is needed: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
    // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00. The return value is the number of
    // units written.
    EXPECT_EQ(CodepointToUTF16(0x1F600, units), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(CodepointToUTF16(0x42F, units), 1);
    EXPECT_EQ(getRadixChar('f', 16), 15);
    EXPECT_EQ(getRadixChar('F', 16), 15);
    // 'g' would be digit 16, one past the largest in base 16, so the answer is -1. In base 36 the
    // last digit is 'z', 35.
    EXPECT_EQ(getRadixChar('g', 16), -1);
    EXPECT_TRUE(isValidRadixChar('z', 36));
    // The length is in bytes, not characters: 1 + 2 + 4 = 7 for three code points.
    CCodepointIterator_UTF8 it("a\xD0\xAF\xF0\x9F\x98\x80", 7);
    EXPECT_EQ(it.GetNext(), 'a');
    EXPECT_EQ(it.GetNext(), 0x42Fu);
    EXPECT_EQ(it.GetNext(), 0x1F600u);
    EXPECT_TRUE(it.AtEnd());
    it.Reset();
    EXPECT_EQ(it.GetNext(), 'a');
    // Answers true for NaN as well as for infinities, so it acts as a test for non-finite values.
    EXPECT_TRUE(ztisinf(kNaN));
    EXPECT_FALSE(ztisinf(1e308));
}

}  // namespace
}  // namespace objectmodel_test
