/*
 * Checks how values of each kind convert to numbers, booleans and pointers, how they hash and what
 * their kinds are called. Most conversions are rows of one table: Build makes the value, Convert
 * calls the conversion under test, and the result is compared together with the error messages
 * captured meanwhile. Objects need real instances and have tests of their own, which also free
 * what they create.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Instance/ScriptRef.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Property.h"
#include "value_test_support.h"

namespace {

// Picks the conversion function that Convert calls for a row.
enum class Conv { Real, I32, I64, Bool, Ptr };

// Build reads the one field that fits the kind, and the defaults let a row stop after the last
// value it needs. A string kind with null text stands for a string value that has no string
// record.
struct Input {
    uint32_t kind;
    double real = 0.0;
    int64_t integer = 0;
    const char* text = nullptr;
};

RValue Build(const Input& in)
{
    // The mark bits are masked off to choose the case, but the real branch passes on the unmasked
    // kind, so a marked real reaches the conversion with its mark.
    switch (in.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Real(in.real, in.kind);
    case VALUE_STRING:
        return in.text != nullptr ? Str(in.text) : Int(0, VALUE_STRING);  // no record
    case VALUE_INT32:
    case VALUE_REF: {
        // The whole payload is zeroed first and then just its 32-bit part is set, so -1 is stored
        // without sign bits in the upper half. A conversion that widens it has to extend the sign
        // itself.
        RValue v = Int(0, in.kind);
        v.v32 = static_cast<int32_t>(in.integer);
        return v;
    }
    default:
        return Int(in.integer, in.kind);
    }
}

// A double can hold every expected result exactly, including 3000000000 and -2^63, so the test
// compares without a tolerance.
struct Case {
    const char* label;
    Input in;
    Conv conv;
    double expected;          // result, as a double (bool 0/1, pointer as integer)
    const char* error;        // the one ZTError message, or null for none
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Labels repeat between the groups, so a row is known by label and conversion together.
// Out-of-range reals and NaN give the lowest integer, while an int64 or pointer keeps its low
// half: 0x100000005 becomes 5. A real has to be above 0.5 to be true, so 0.5 itself is false, and
// so is int32 -1. The message wording differs by conversion: the one to real names the kind, the
// others mostly give its number.
const Case kCases[] = {
    // to real
    {"real", {VALUE_REAL, 2.5}, Conv::Real, 2.5, nullptr},
    {"marked real", {KIND_MARK_DS_MAP | VALUE_REAL, 3.0}, Conv::Real, 3.0, nullptr},
    {"digits then text", {VALUE_STRING, 0, 0, "12abc"}, Conv::Real, 12.0, nullptr},
    {"leading blank", {VALUE_STRING, 0, 0, " 7"}, Conv::Real, 7.0, nullptr},
    {"hex text", {VALUE_STRING, 0, 0, "0x1A"}, Conv::Real, 26.0, nullptr},
    {"no number", {VALUE_STRING, 0, 0, "abc"}, Conv::Real, 0.0, "unable to convert string \"abc\" to number"},
    {"empty text", {VALUE_STRING, 0, 0, ""}, Conv::Real, 0.0, "unable to convert string \"\" to number"},
    {"string without record", {VALUE_STRING}, Conv::Real, 0.0, nullptr},
    {"int32", {VALUE_INT32, 0, -5}, Conv::Real, -5.0, nullptr},
    {"ref", {VALUE_REF, 0, 9}, Conv::Real, 9.0, nullptr},
    {"int64", {VALUE_INT64, 0, 3000000000}, Conv::Real, 3e9, nullptr},
    {"bool", {VALUE_BOOL, 1.0}, Conv::Real, 1.0, nullptr},
    {"array", {VALUE_ARRAY}, Conv::Real, 0.0, "REAL argument incorrect type array"},
    {"ptr", {VALUE_PTR, 0, 16}, Conv::Real, 0.0, "REAL argument incorrect type ptr"},
    {"undefined", {VALUE_UNDEFINED}, Conv::Real, 0.0, "REAL argument incorrect type undefined"},
    {"null object", {VALUE_OBJECT}, Conv::Real, 0.0, "REAL argument incorrect type struct"},
    {"vec3", {VALUE_VEC3}, Conv::Real, 0.0, "REAL argument incorrect type vec3"},
    {"null", {VALUE_NULL}, Conv::Real, 0.0, "REAL argument incorrect type null"},
    {"unset", {VALUE_UNSET}, Conv::Real, 0.0, "REAL argument is unset"},
    {"unknown kind", {99}, Conv::Real, 0.0, "REAL argument incorrect type unknown"},

    // to int32
    {"2^31 text wraps", {VALUE_STRING, 0, 0, "2147483648"}, Conv::I32, -2147483648.0, nullptr},
    {"3e9 saturates", {VALUE_REAL, 3e9}, Conv::I32, -2147483648.0, nullptr},
    {"toward zero", {VALUE_REAL, -2.7}, Conv::I32, -2.0, nullptr},
    {"NaN", {VALUE_REAL, kNaN}, Conv::I32, -2147483648.0, nullptr},
    {"int64 low half", {VALUE_INT64, 0, 0x100000005}, Conv::I32, 5.0, nullptr},
    {"ptr low half", {VALUE_PTR, 0, 0x100000007}, Conv::I32, 7.0, nullptr},
    {"no integer", {VALUE_STRING, 0, 0, "x1"}, Conv::I32, 0.0, "unable to convert string \"x1\" to integer"},
    {"array", {VALUE_ARRAY}, Conv::I32, 0.0, "I32 argument is array"},
    {"undefined", {VALUE_UNDEFINED}, Conv::I32, 0.0, "I32 argument is undefined"},
    {"vec4", {VALUE_VEC4}, Conv::I32, 0.0, "I32 argument incorrect type 8"},
    {"unset", {VALUE_UNSET}, Conv::I32, 0.0, "I32 argument is unset"},
    {"unknown kind", {40}, Conv::I32, 0.0, "I32 argument incorrect type 40"},

    // to int64
    {"3e9", {VALUE_REAL, 3e9}, Conv::I64, 3000000000.0, nullptr},
    {"1e19 saturates", {VALUE_REAL, 1e19}, Conv::I64, -9223372036854775808.0, nullptr},
    {"negative text", {VALUE_STRING, 0, 0, "-42"}, Conv::I64, -42.0, nullptr},
    {"int32 sign-extended", {VALUE_INT32, 0, -1}, Conv::I64, -1.0, nullptr},
    {"no integer", {VALUE_STRING, 0, 0, "abc"}, Conv::I64, 0.0, "unable to convert string \"abc\" to int64"},
    {"array", {VALUE_ARRAY}, Conv::I64, 0.0, "INT64 argument is array"},
    {"undefined", {VALUE_UNDEFINED}, Conv::I64, 0.0, "I64 argument is undefined"},
    {"vec44", {VALUE_VEC44}, Conv::I64, 0.0, "I64 argument incorrect type 9"},
    {"unset", {VALUE_UNSET}, Conv::I64, 0.0, "I64 argument is unset"},

    // to bool
    {"0.5", {VALUE_REAL, 0.5}, Conv::Bool, 0, nullptr},
    {"0.50001", {VALUE_REAL, 0.50001}, Conv::Bool, 1, nullptr},
    {"NaN", {VALUE_REAL, kNaN}, Conv::Bool, 0, nullptr},
    {"TRUE", {VALUE_STRING, 0, 0, "TRUE"}, Conv::Bool, 1, nullptr},
    {"false", {VALUE_STRING, 0, 0, "False"}, Conv::Bool, 0, nullptr},
    {"0.7 text", {VALUE_STRING, 0, 0, "0.7"}, Conv::Bool, 1, nullptr},
    {"not a bool", {VALUE_STRING, 0, 0, "maybe"}, Conv::Bool, 0, "unable to convert string \"maybe\" to bool"},
    {"undefined", {VALUE_UNDEFINED}, Conv::Bool, 0, nullptr},
    {"int32 -1", {VALUE_INT32, 0, -1}, Conv::Bool, 0, nullptr},
    {"int64 2", {VALUE_INT64, 0, 2}, Conv::Bool, 1, nullptr},
    {"ptr", {VALUE_PTR, 0, 16}, Conv::Bool, 1, nullptr},
    {"null object", {VALUE_OBJECT}, Conv::Bool, 0, nullptr},
    {"array", {VALUE_ARRAY}, Conv::Bool, 0, "bool argument is array"},
    {"accessor", {VALUE_ACCESSOR}, Conv::Bool, 0, "bool argument incorrect type 11"},
    {"unset", {VALUE_UNSET}, Conv::Bool, 0, "bool argument is unset"},

    // to pointer
    {"hex text", {VALUE_STRING, 0, 0, "ff"}, Conv::Ptr, 255, nullptr},
    {"no hex", {VALUE_STRING, 0, 0, "zz"}, Conv::Ptr, 0, nullptr},
    {"real", {VALUE_REAL, 42.9}, Conv::Ptr, 42, nullptr},
    {"int32 sign-extended", {VALUE_INT32, 0, -1}, Conv::Ptr, -1, nullptr},
    {"undefined", {VALUE_UNDEFINED}, Conv::Ptr, 0, "PTR argument is undefined"},
    {"iterator", {VALUE_ITERATOR}, Conv::Ptr, 0, "PTR argument incorrect type 14"},
    {"unset", {VALUE_UNSET}, Conv::Ptr, 0, "PTR argument is unset"},
};

double Convert(Conv conv, const RValue* v)
{
    switch (conv) {
    case Conv::Real: return REAL_RValue(v);
    case Conv::I32: return INT32_RValue(v);
    case Conv::I64: return static_cast<double>(INT64_RValue(v));
    case Conv::Bool: return BOOL_RValue(v) ? 1 : 0;
    // Going through the signed intptr_t keeps a sign-extended -1 as -1 in the double, where an
    // unsigned type would give a huge positive number.
    case Conv::Ptr: return static_cast<double>(reinterpret_cast<intptr_t>(PTR_RValue(v)));
    }
    // NaN is unequal to everything, itself included, so a Conv value without a case above fails
    // its row whatever result is expected.
    return kNaN;
}

}  // namespace

TEST(ValueConversion, FollowsTheTableWithItsMessages)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        RValue v = Build(c.in);
        // The capture begins after the value is built, so the messages checked come from the
        // conversion alone.
        ZTErrorCapture capture;
        double result = Convert(c.conv, &v);
        EXPECT_EQ(result, c.expected);
        if (c.error == nullptr) {
            // The streamed part is evaluated only when the check fails, that is when there is a
            // message, so front() is not called on an empty list.
            EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
        } else {
            // An assertion that stops the test, because the next line reads the first element.
            ASSERT_EQ(capture.messages().size(), 1u);
            EXPECT_EQ(capture.messages()[0], c.error);
        }
        FREE_RValue(&v);
    }
}

// A real hashes to its whole part, and a value with a wide payload to the low 32 bits: 0x500000006
// gives 6. Undefined gives 1 whatever its payload, here 1234. Strings hash by content, but arrays
// by the address of their storage, so two arrays with equal elements hash differently.
TEST(ValueConversion, HashByKind)
{
    // The text and the array are made ahead of the table because the array row's expected hash is
    // taken from the array's own storage address. Both are released once, after the loop.
    RValue text = Str("abc");
    RValue list = Array({Real(1)});
    struct HashCase {
        const char* label;
        RValue value;
        uint32_t expected;
        bool error;
    } cases[] = {
        {"real truncated", Real(7.9), 7, false},
        {"string crc", text, CalcCRC_string("abc"), false},
        {"string without record", Int(0, VALUE_STRING), 0, false},
        {"array storage address", list, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list.pRefArray->m_Array)), false},
        {"null array", Int(0, VALUE_ARRAY), 0, false},
        {"undefined", Int(1234, VALUE_UNDEFINED), 1, false},
        {"int32 payload", Int32(-1), 0xFFFFFFFFu, false},
        {"unset reports, then payload", Int(0x500000006, VALUE_UNSET), 6, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZTErrorCapture capture;
        EXPECT_EQ(HASH_RValue(&c.value), c.expected);
        // The count must match before the message is read. For the unset kind the hash still comes
        // out, so an error does not replace the result.
        ASSERT_EQ(capture.messages().size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(capture.messages()[0], "HASH argument is unset");
        }
    }
    FREE_RValue(&text);
    Dispose(&list);
}

// Mark bits do not affect the name, so a marked real is still a number. Unset and the unused kind
// 16 share the name unknown. Objects are left to the next test, since their name depends on the
// object itself.
TEST(ValueKindName, NamesEveryKind)
{
    struct NameCase {
        uint32_t kind;
        const char* name;
    } cases[] = {
        {VALUE_REAL, "number"}, {VALUE_STRING, "string"}, {VALUE_ARRAY, "array"}, {VALUE_PTR, "ptr"},
        {VALUE_VEC3, "vec3"}, {VALUE_UNDEFINED, "undefined"}, {VALUE_INT32, "int32"}, {VALUE_VEC4, "vec4"},
        {VALUE_VEC44, "vec44"}, {VALUE_INT64, "int64"}, {VALUE_ACCESSOR, "accessor"}, {VALUE_NULL, "null"},
        {VALUE_BOOL, "bool"}, {VALUE_ITERATOR, "iterator"}, {VALUE_REF, "ref"}, {VALUE_UNSET, "unknown"},
        {16, "unknown"}, {KIND_MARK_DS_LIST | VALUE_REAL, "number"},
    };
    for (auto& c : cases) {
        RValue v = Int(0, c.kind);
        EXPECT_STREQ(KindName(&v), c.name) << c.kind;
    }
}

// Both values are of the object kind, and the name depends on whether the object can be called. As
// a boolean the plain struct is true, and as a pointer it gives the object's own address.
TEST(ValueKindName, CallableObjectsAreMethods)
{
    RValue method = Int(0, VALUE_UNDEFINED);
    ZTSetScriptRef(&method);
    RValue plain = Int(0, VALUE_UNDEFINED);
    ZTSetInstance(&plain);
    EXPECT_STREQ(KindName(&method), "method");
    EXPECT_STREQ(KindName(&plain), "struct");
    EXPECT_TRUE(BOOL_RValue(&plain));
    EXPECT_EQ(PTR_RValue(&plain), plain.pObj);
    ZTObjectBase::Free(method.pObj, false);
    ZTObjectBase::Free(plain.pObj, false);
}

// Gives text rather than a number, so a conversion that calls it has a second step to do, from the
// text to the number.
void ValueOfText(RValue& result, CInstance*, CInstance*, int, RValue*) { ZTCreateString(&result, "42.75"); }

TEST(ValueConversion, ObjectsConvertThroughTheirNumber)
{
    // A struct whose valueOf gives the text "42.75"; a bare struct has no primitive.
    ZTObjectBase* function = JS_SetupFunction(ValueOfText, 0, false);
    ZTObjectBase* withValue = JS_NewPlainObject();
    withValue->Add("valueOf", function, 6);
    RValue object = Int(0, VALUE_UNDEFINED);
    object.kind = VALUE_OBJECT;
    object.pObj = withValue;
    {
        ZTErrorCapture capture;
        // The object is asked for its primitive, the text "42.75", which is then read as a number.
        // The integer conversions drop the fraction and give 42.
        EXPECT_EQ(REAL_RValue(&object), 42.75);
        EXPECT_EQ(INT32_RValue(&object), 42);
        EXPECT_EQ(INT64_RValue(&object), 42);
        EXPECT_TRUE(capture.messages().empty());
    }
    // The first object is still held by withValue, so replacing the pointer here does not lose it,
    // and both are freed at the end.
    object.pObj = JS_NewPlainObject();
    {
        ZTErrorCapture capture;
        EXPECT_EQ(REAL_RValue(&object), 0.0);
        EXPECT_EQ(INT32_RValue(&object), 0);
        EXPECT_EQ(INT64_RValue(&object), 0);
        // The real conversion names the kind, the integer ones print its number, 6. The list is in
        // the order of the three calls above, with one message for each.
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{"REAL argument incorrect type struct",
                                                                "I32 argument incorrect type 6",
                                                                "I64 argument incorrect type 6"}));
    }
    // By now this is the bare struct. The object with valueOf and the function it refers to are
    // freed separately, the function last.
    ZTObjectBase::Free(object.pObj, false);
    ZTObjectBase::Free(withValue, false);
    ZTObjectBase::Free(function, false);
}
