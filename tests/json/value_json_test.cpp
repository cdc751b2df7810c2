/*
 * Checks how script values become JSON text and how text becomes values again, including cycles,
 * prototypes, depth limits and error messages. Short results are compared as text; larger ones are
 * parsed again, so that key order and spacing do not matter. Errors are collected by a capture
 * object that must exist before the call that raises them. Structs built here are not released one
 * by one but left to the fixture's tear-down, whereas array and string values hold references that
 * are dropped with FREE_RValue.
 */
#include <cstring>
#include <limits>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "object-model/Javascript_Property.h"
#include "json_fixture.h"

namespace {

// The value holds the new array's reference; the caller drops it with FREE_RValue.
RValue NewArray()
{
    RValue v = MakeValue(VALUE_ARRAY);
    v.pRefArray = ARRAY_RefAlloc();
    return v;
}

// Writes at the index equal to the current length, so the array grows by one. It then releases the
// element it was given, so a caller that needs its own reference afterwards must take another one
// first.
void Push(RValue& array, RValue element)
{
    SET_RValue(&array, &element, nullptr, Array_GetLength(array.pRefArray));
    FREE_RValue(&element);
}

RValue Int64(int64_t n)
{
    RValue v = MakeValue(VALUE_INT64);
    // Set directly, because going through a double would lose the low bits of large numbers.
    v.v64 = n;
    return v;
}

}  // namespace

using JsonValues = JsonTest;

TEST_F(JsonValues, ScalarsEncodeByKind)
{
    struct Case {
        const char* name;
        RValue value;
        std::string text;
    };
    // The kind decides the form, so 1.0 marked as a bool gives true. A 64-bit integer is written
    // plainly if small, as a double if that is exact, and otherwise as a string holding its 16 hex
    // digits. For example, -(2^62) - 1 is bfffffffffffffff in two's complement. Kinds without a
    // JSON form become null.
    const Case cases[] = {
        {"real", Real(2.5), "2.5"},
        {"int32", Int32(-7), "-7"},
        {"ref", MakeValue(VALUE_REF, 12), "12"},
        {"int64 small", Int64(2147483646), "2147483646"},
        {"int64 exact as a double", Int64(3000000000), "3000000000.0"},
        {"int64 largest", Int64(std::numeric_limits<int64_t>::max()), "\"@i64@7fffffffffffffff$i64$\""},
        {"int64 negative", Int64(-(int64_t{1} << 62) - 1), "\"@i64@bfffffffffffffff$i64$\""},
        {"bool", Real(1.0, VALUE_BOOL), "true"},
        {"bool false", Real(0.0, VALUE_BOOL), "false"},
        {"undefined", MakeValue(VALUE_UNDEFINED), "null"},
        {"null pointer", MakeValue(VALUE_PTR), "null"},
        {"null object", MakeValue(VALUE_OBJECT), "null"},
        {"vec3", MakeValue(VALUE_VEC3), "null"},
        {"iterator", MakeValue(VALUE_ITERATOR), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stringify(c.value), c.text);
    }

    RValue quoted = String("say \"hi\"\n\\ done");
    // Parsing the text back checks the characters themselves, whichever way they were escaped.
    ParsedJson parsed(Stringify(quoted));
    EXPECT_STREQ(json_object_get_string(parsed.json), "say \"hi\"\n\\ done");
    FREE_RValue(&quoted);

    RValue noText = MakeValue(VALUE_STRING);
    noText.pRefString = nullptr;
    // A string without a record gives an empty JSON string, not null.
    EXPECT_EQ(Stringify(noText), "\"\"");
}

TEST_F(JsonValues, StructsSkipMethodsAndUnsetValues)
{
    ZTObjectBase* object = NewStruct();
    object->Add("a", 1.0, 0);
    RValue method;
    SetUndefined(&method);
    ZTSetScriptRef(&method);
    object->Add("m", method, 0);
    // Asking for the slot of a name that was never assigned leaves an unset variable in the
    // struct, which must not show up in the text.
    object->InternalGetZTVar(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "never_set"));

    ParsedJson parsed(Stringify(Object(object)));
    ASSERT_EQ(json_object_get_type(parsed.json), json_type_object);
    // One member means that both the method and the unset variable were left out.
    EXPECT_EQ(json_object_object_length(parsed.json), 1);
    ASSERT_NE(parsed.member("a"), nullptr);
    EXPECT_EQ(json_object_get_type(parsed.member("a")), json_type_double);
    EXPECT_EQ(json_object_get_double(parsed.member("a")), 1.0);
}

TEST_F(JsonValues, PrototypeMembersFollowAndOwnValuesWin)
{
    ZTObjectBase* prototype = NewStruct();
    prototype->Add("shared", "from prototype", 0);
    prototype->Add("both", "from prototype", 0);
    ZTObjectBase* object = NewStruct();
    object->m_pPrototype = prototype;
    // The name exists on both structs, so the result shows which one wins; "shared" exists only on
    // the prototype.
    object->Add("both", "own", 0);

    ParsedJson parsed(Stringify(Object(object)));
    EXPECT_STREQ(json_object_get_string(parsed.member("shared")), "from prototype");
    EXPECT_STREQ(json_object_get_string(parsed.member("both")), "own");
}

TEST_F(JsonValues, CyclesCloseAsNull)
{
    ZTObjectBase* object = NewStruct();
    object->Add("self", object, 0);
    object->Add("n", 2.0, 0);
    ParsedJson parsed(Stringify(Object(object)));
    ASSERT_EQ(json_object_get_type(parsed.json), json_type_object);
    // member() returns null for a missing key and for a JSON null alike, so the key's presence is
    // checked first.
    ASSERT_TRUE(json_object_object_get_ex(parsed.json, "self", nullptr));
    EXPECT_EQ(parsed.member("self"), nullptr);

    RValue array = NewArray();
    Push(array, Real(1));
    RValue again = array;
    // Push releases what it is given, so the array needs a second reference here; without it the
    // append would drop the one held by `array`.
    COPY_RValue(&again, &array);
    Push(array, again);
    EXPECT_EQ(Stringify(array), "[ 1.0, null ]");

    // A value met twice but not inside itself is no cycle.
    ZTObjectBase* leaf = NewStruct();
    leaf->Add("x", 1.0, 0);
    RValue pair = NewArray();
    Push(pair, Object(leaf));
    Push(pair, Object(leaf));
    EXPECT_EQ(Stringify(pair), "[ { \"x\": 1.0 }, { \"x\": 1.0 } ]");
    FREE_RValue(&array);
    FREE_RValue(&pair);
}

TEST_F(JsonValues, ParseMapsJsonKindsToValues)
{
    RValue v = Parse("{\"t\": true, \"f\": false, \"d\": 2.5, \"i\": 42, \"big\": 5000000000, "
                     "\"huge\": 9007199254740993, \"s\": \"x\", \"n\": null, "
                     "\"w\": \"@i64@7fffffffffffffff$i64$\", \"short\": \"@i64@$i64$\"}");
    ASSERT_EQ(v.kind, VALUE_OBJECT);
    ZTObjectBase* object = v.pObj;
    EXPECT_STREQ(object->m_class, "___struct___");
    struct Case {
        const char* name;
        uint32_t kind;
        double real;
    };
    // Booleans have no kind of their own after parsing: they arrive as the reals 1 and 0.
    // 5000000000 needs more than 32 bits but is exact as a double, so it is a real too.
    const Case reals[] = {{"t", VALUE_REAL, 1}, {"f", VALUE_REAL, 0}, {"d", VALUE_REAL, 2.5},
                          {"i", VALUE_REAL, 42}, {"big", VALUE_REAL, 5000000000.0}};
    for (const Case& c : reals) {
        SCOPED_TRACE(c.name);
        const RValue* member = object->FindValue(c.name);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->kind, c.kind);
        EXPECT_EQ(member->val, c.real);
    }
    // Integers a double cannot hold keep all 64 bits.
    EXPECT_EQ(object->FindValue("huge")->kind, VALUE_INT64);
    // This is 2^53 + 1, the first positive integer that a double cannot hold; as a real it would
    // be off by one.
    EXPECT_EQ(object->FindValue("huge")->v64, 9007199254740993);
    EXPECT_EQ(object->FindValue("w")->kind, VALUE_INT64);
    EXPECT_EQ(object->FindValue("w")->v64, std::numeric_limits<int64_t>::max());
    // The markers with no digits between them are not a wrapped number, so the text stays a
    // string.
    EXPECT_EQ(object->FindValue("short")->kind, VALUE_STRING);
    EXPECT_STREQ(object->FindValue("s")->pRefString->get(), "x");
    // Null becomes a null pointer value, not undefined. As undefined also encodes to null, it does
    // not survive a round trip.
    EXPECT_EQ(object->FindValue("n")->kind, VALUE_PTR);
    EXPECT_EQ(object->FindValue("n")->ptr, nullptr);

    RValue top = Parse("true");
    EXPECT_EQ(top.kind, VALUE_REAL);
    EXPECT_EQ(top.val, 1.0);
}

TEST_F(JsonValues, NestedStructsAndArraysRoundTrip)
{
    const char* text =
        "{ \"name\": \"grid\", \"rows\": [ [ 1.5, 2.5 ], [ ], [ \"a\", { \"deep\": [ -0.25, null ] } ] ], "
        "\"empty\": { }, \"count\": 3.0 }";
    RValue v = Parse(text);
    ASSERT_EQ(v.kind, VALUE_OBJECT);
    const RValue* rows = v.pObj->FindValue("rows");
    ASSERT_EQ(rows->kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(rows->pRefArray), 3);

    ParsedJson expected(text);
    ParsedJson again(Stringify(v));
    EXPECT_TRUE(json_object_equal(expected.json, again.json)) << json_object_to_json_string(again.json);
}

TEST_F(JsonValues, FortyDeepNestingRoundTrips)
{
    std::string text;
    // Even levels open an object and odd levels an array, giving {"k":[{"k":[ and so on. The
    // closing loop counts down from 39, so each bracket matches its opener.
    for (int i = 0; i < 40; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += "7.5";
    for (int i = 39; i >= 0; --i) text += i % 2 ? "]" : "}";
    RValue v = Parse(text.c_str());
    ASSERT_EQ(v.kind, VALUE_OBJECT);
    ParsedJson expected(text);
    ASSERT_NE(expected.json, nullptr);
    ParsedJson again(Stringify(v));
    EXPECT_TRUE(json_object_equal(expected.json, again.json));

    // Past the depth limit the text is refused, not recursed into.
    std::string deep(JSON_MAX_DEPTH + 1, '[');
    deep += std::string(JSON_MAX_DEPTH + 1, ']');
    ZTErrorCapture capture;
    RValue refused = Parse(deep.c_str());
    // Exactly one message is expected, however many levels were open when the limit was reached.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"JSON parse error"});
    FREE_RValue(&refused);
}

TEST_F(JsonValues, ParsedStructsTakeNewValuesAsStructLiteralsDo)
{
    RValue v = Parse("{ \"a\": 1, \"b\": { \"c\": 2 } }");
    ASSERT_EQ(v.kind, VALUE_OBJECT);
    // Checking the flags apart from the assignments below shows which of the two went wrong if the
    // test fails.
    for (const char* name : {"a", "b"}) EXPECT_EQ(v.pObj->FindValue(name)->flags, JS_PROP_ALL) << name;
    RValue five = Real(5);
    JS_Object_Put(v.pObj, five, "a", false);
    EXPECT_EQ(v.pObj->FindValue("a")->val, 5.0);
    // Nested structs must accept new values too, not only the outermost one.
    ZTObjectBase* inner = v.pObj->FindValue("b")->pObj;
    JS_Object_Put(inner, five, "c", false);
    EXPECT_EQ(inner->FindValue("c")->val, 5.0);
    FREE_RValue(&v);
}

TEST_F(JsonValues, EncodingRefusesValuesNestedDeeperThanTextsMayBe)
{
    struct Case {
        // The first two depths sit on either side of the limit. The third is far beyond it, so an
        // encoder that descended to the end before refusing would go 20000 levels deep.
        int depth;
        bool refused;
    } const kCases[] = {{JSON_MAX_DEPTH, false}, {JSON_MAX_DEPTH + 1, true}, {20000, true}};
    for (const Case& c : kCases) {
        // A chain of structs, each holding the next under "k".
        ZTObjectBase* top = NewStruct();
        ZTObjectBase* last = top;
        // Starts at 1 because the top struct is the first level: a depth of 3 adds two more, the
        // last one empty.
        for (int i = 1; i < c.depth; ++i) {
            ZTObjectBase* next = NewStruct();
            last->Add("k", next, 7);
            last = next;
        }
        ZTErrorCapture capture;
        const std::string text = Stringify(Object(top));
        if (c.refused) {
            EXPECT_EQ(capture.messages(),
                      std::vector<std::string>{"JSON encode : the value nests deeper than 512 levels"})
                << c.depth;
            EXPECT_EQ(text, "<none>");
        } else {
            EXPECT_TRUE(capture.messages().empty()) << c.depth;
            EXPECT_EQ(text.substr(0, 7), "{ \"k\": ") << c.depth;
        }
    }
}

TEST_F(JsonValues, BuiltinErrors)
{
    ZTErrorCapture capture;
    RValue result;
    SetUndefined(&result);
    F_JsonEncodeExt(result, nullptr, nullptr, 0, nullptr);
    RValue number = Real(3);
    F_JsonDecodeExt(result, nullptr, nullptr, 1, &number);
    // "null" is in the list because json-c returns a null pointer for it, just as it does for a
    // text it cannot parse. The five texts give five equal messages after the two argument errors.
    for (const char* bad : {"{", "nope", "null", "", "[1 2]"}) {
        RValue r = Parse(bad);
        FREE_RValue(&r);
    }
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"json_stringify expects a parameter", "json_parse : expects a string argument",
                                        "JSON parse error", "JSON parse error", "JSON parse error", "JSON parse error",
                                        "JSON parse error"}));

    RValue noText = MakeValue(VALUE_STRING);
    noText.pRefString = nullptr;
    // Here the kind is right and only the record is missing, and the result is undefined.
    RValue undefinedResult = Call(F_JsonDecodeExt, noText);
    EXPECT_EQ(undefinedResult.kind, VALUE_UNDEFINED);
}

TEST_F(JsonValues, JsonParseReportsWhetherTheTextGaveAValue)
{
    RValue v;
    // A null text counts as success and gives undefined, while the text "null" is reported as a
    // failure.
    EXPECT_TRUE(JsonParse(v, nullptr));
    EXPECT_EQ(v.kind, VALUE_UNDEFINED);
    EXPECT_FALSE(JsonParse(v, "null"));
    EXPECT_FALSE(JsonParse(v, "{\"a\":"));
    // The failed parses leave no half-built struct in v.
    EXPECT_EQ(v.kind, VALUE_UNDEFINED);
    ASSERT_TRUE(JsonParse(v, "[1, \"two\"]"));
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(v.pRefArray), 2);
    FREE_RValue(&v);
}
