/*
 * Checks the text built-ins: conversion to and from text, splitting, joining, searching, editing
 * and case conversion, and a few C++ helpers. Most tests are tables whose rows give a built-in,
 * its arguments and the expected kind and text of the result, as in string 2.50. Two callbacks
 * serve the tests in which a built-in calls back into C++; they work through the globals
 * g_characters and g_joined, which a test must prepare before each such call. The last test calls
 * the helpers directly and releases the text blocks they return.
 */
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "Files/Function/Function_Math.h"
#include "builtins_fixture.h"
#include "support/script_struct.h"

using namespace builtins_test;

namespace {

std::vector<std::string> g_characters;

ZTRValue& Collect(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    ZTRenderBuffer character(8), position(8);
    character.Render(args[0]);
    position.Render(args[1]);
    g_characters.push_back(std::string(character.Text()) + "@" + position.Text());
    return result;
}

// The array being joined, whose strings a struct element's toString replaces.
RefDynamicArrayOfRValue* g_joined = nullptr;

// Serves as a struct's toString while a join is running. It overwrites the first two elements
// alone, since the third holds the struct being converted, and then answers S.
void ReplaceTheStrings(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    for (int i = 0; i < 2; ++i) ZTCreateString(&g_joined->m_Array[i], "replaced");
    ZTCreateString(&result, "S");
}

class StringBuiltins : public BuiltinTest {
protected:
    void Register() override { InitMathFunctions(); }
};


// A refused call still answers something, so a row gives the result as well as the first error.
struct ErrorCase {
    const char* name;
    std::initializer_list<V> args;
    const char* result;
    const char* error;
};

}  // namespace

TEST_F(StringBuiltins, TextFormOfNumbersAndValues)
{
    // Numbers get two decimals unless they are whole. -0.125 lies exactly between two results and
    // goes to the even digit, -0.12; 2.675 is stored slightly below its written value and gives
    // 2.67. 1e20, beyond 64-bit integers, is whole but still gets decimals. In string_format the
    // second number is the width of the whole part: 3.14159 with 4 and 2 becomes three spaces and
    // 3.14. ansi_char keeps the low byte, 321 - 256 = 65, which is A. A placeholder without a
    // matching argument, or written {00}, stays in the text.
    const Case cases[] = {
        {"string", {5}, "string 5"},
        {"string", {2.5}, "string 2.50"},
        {"string", {-0.125}, "string -0.12"},
        {"string", {2.675}, "string 2.67"},
        {"string", {1.0 / 3}, "string 0.33"},
        {"string", {-0.0}, "string 0"},
        {"string", {1e15}, "string 1000000000000000"},
        {"string", {1e20}, "string 100000000000000000000.00"},
        {"string", {V::Bool(true)}, "string 1"},
        {"string", {V{1, "a"}}, "string [ 1,\"a\" ]"},
        {"string", {V::Undefined()}, "string undefined"},
        {"string", {V::Int64(-7)}, "string -7"},
        {"string", {5, 6}, "string 5"},  // a first argument that is not a string ignores the rest
        {"string", {"x"}, "string x"},
        {"string", {"{1}{0}", "a", "b"}, "string ba"},
        {"string", {"{0}{0}", 7}, "string 77"},
        {"string", {"{2}", 1}, "string {2}"},
        {"string", {"{0}", 2.5}, "string 2.50"},
        {"string", {"{00}{01}é", 1, 2}, "string {00}{01}é"},
        {"string_ext", {"{1}-{0}", V{"a", 3}}, "string 3-a"},
        {"string_format", {3.14159, 4, 2}, "string    3.14"},
        {"string_format", {-5, 3, 0}, "string  -5"},
        {"string_format", {12345, 2, 0}, "string 12345"},
        {"string_format", {1.5, 0, 0}, "string 2"},
        {"string_format", {2.5, 0, 0}, "string 2"},
        {"string_format", {"abc", 5, 2}, "string abc"},
        {"chr", {8364}, "string €"},
        {"chr", {0}, "string "},
        {"chr", {-1}, "string \x7f"},
        {"ansi_char", {321}, "string A"},
        {"ord", {"€"}, "number 8364"},
        {"ord", {""}, "number 0"},
        {"real", {"  12.5abc"}, "number 12.5"},
        {"bool", {"TRUE"}, "bool 1"},
        {"bool", {"0.7"}, "bool 1"},
        {"int64", {"0x10"}, "int64 0"},
        {"int64", {2.9}, "int64 2"},
    };
    ExpectResults(cases);
    // ptr reads its text as hexadecimal without a prefix, while int64 above gives 0 for 0x10.
    const Outcome pointer = Call("ptr", {"ff"});
    EXPECT_EQ(pointer.result, "ptr 0xff");
}

TEST_F(StringBuiltins, ConversionErrors)
{
    // Several messages name another routine than the one called. The fallback differs by built-in:
    // real and bool answer 0, string_split_ext an empty array, string_set_byte_at the unchanged
    // text, and the others undefined.
    const ErrorCase cases[] = {
        {"real", {"abc"}, "number 0", "unable to convert string \"abc\" to number"},
        {"real", {V{1}}, "number 0", "REAL argument incorrect type array"},
        {"bool", {"maybe"}, "bool 0", "unable to convert string \"maybe\" to bool"},
        {"string_ext", {5, V{}}, "undefined undefined", "string_build_ext :: argument 0 is not a string"},
        {"string_ext", {"{0}", 5}, "undefined undefined", "string_build_ext :: argument 1 is not an array"},
        {"string_concat", {}, "undefined undefined", "string_contact :: needs at least 1 argument to operate on"},
        {"string_join_ext", {",", 4}, "undefined undefined", "string_build_ext :: argument 1 is not an array"},
        {"string_concat_ext", {4}, "undefined undefined", "string_build_ext :: argument 0 is not an array"},
        {"string_split_ext", {"a", ","}, "array [  ]", "string_split_ext :: argument 1 is not an array"},
        {"string_foreach", {"ab", "f"}, "undefined undefined",
         "array_foreach :: argument 1 is neither a method or a function"},
        {"string_set_byte_at", {"abc", 4, 65}, "string abc", "string_set_byte_at : index beyond end of string"},
    };
    for (const ErrorCase& c : cases) {
        const Outcome outcome = Call(c.name, c.args);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        ASSERT_FALSE(outcome.errors.empty()) << c.name;
        EXPECT_EQ(outcome.errors[0], c.error);
    }
}

TEST_F(StringBuiltins, SplittingAndJoining)
{
    // The third argument of string_split drops empty pieces and the fourth limits the cuts: one
    // cut of a,b,c gives a and b,c. With a limit of 0 the number 12 comes back as a number, not as
    // text. The array forms take a zero-based start and a count; a negative start counts from the
    // end and a negative count walks backwards, so -1 and -2 over 1, 2, 3 take 3 and then 2.
    const Case cases[] = {
        {"string_split", {"a,,b", ","}, "array [ \"a\",\"\",\"b\" ]"},
        {"string_split", {"a,,b", ",", V::Bool(true)}, "array [ \"a\",\"b\" ]"},
        {"string_split", {"a,b,c", ",", V::Bool(false), 1}, "array [ \"a\",\"b,c\" ]"},
        {"string_split", {"abc", ""}, "array [ \"abc\" ]"},
        {"string_split", {"é,a", ","}, "array [ \"é\",\"a\" ]"},
        {"string_split", {12, ",", V::Bool(false), 0}, "array [ 12 ]"},
        {"string_split", {",", ",", V::Bool(true)}, "array [  ]"},
        {"string_split_ext", {"a-b_c", V{"-", "_"}}, "array [ \"a\",\"b\",\"c\" ]"},
        {"string_split_ext", {"abc", V{}}, "array [ \"abc\" ]"},
        {"string_split_ext", {"a--b", V{"-", "--"}}, "array [ \"a\",\"\",\"b\" ]"},  // the first that matches wins
        {"string_join", {", ", 1, 2.5, "x"}, "string 1, 2.50, x"},
        {"string_join", {", "}, "string "},
        {"string_join_ext", {"-", V{1, 2, 3}, -1, -2}, "string 3-2"},
        {"string_concat_ext", {V{1, 2, 3}, 1}, "string 23"},
        {"string_concat_ext", {V{}, 0, 5}, "string "},
        {"string_concat", {"a", 1, V::Bool(false)}, "string a10"},
    };
    ExpectResults(cases);
}

// Joining an array takes every element before any text: an element's
// toString that releases the array's strings changes nothing joined.
TEST_F(StringBuiltins, JoinsOfAnArrayTakeItsElementsBeforeAnyText)
{
    for (const char* name : {"string_join_ext", "string_concat_ext"}) {
        SCOPED_TRACE(name);
        // The 0 only makes room for the struct that replaces it below. The struct is last, so a
        // join that takes elements in order has passed abc and def when toString runs.
        RValue array = V{"abc", "def", 0}.Make();
        g_joined = array.pRefArray;
        RValue* last = &g_joined->m_Array[2];
        last->kind = VALUE_OBJECT;
        last->pObj = test_support::StructWithMethod("toString", ReplaceTheStrings);
        std::vector<RValue> args;
        if (std::string(name) == "string_join_ext") args.push_back(V("-").Make());
        args.push_back(array);
        const Outcome outcome = CallWith(name, args);
        // A join that went back to the array after calling toString would show the word replaced
        // instead of abc and def.
        EXPECT_EQ(outcome.result, std::string(name) == "string_join_ext" ? "string abc-def-S" : "string abcdefS");
        g_joined = nullptr;
    }
}

TEST_F(StringBuiltins, ForEachVisitsCharactersInTheWindow)
{
    // The window is a start and a count. The start is one-based, 0 means the beginning and -1 the
    // last character; a negative count walks backwards, so 3 and -3 visit l, é and h. The position
    // handed over is that in the whole text, not in the window.
    const struct {
        std::initializer_list<V> window;
        std::vector<std::string> calls;
    } cases[] = {
        {{}, {"h@1", "é@2", "l@3", "l@4", "o@5"}},
        {{-1, -2}, {"o@5", "l@4"}},
        {{0}, {"h@1", "é@2", "l@3", "l@4", "o@5"}},
        {{2, 2}, {"é@2", "l@3"}},
        {{3, -3}, {"l@3", "é@2", "h@1"}},
    };
    for (const auto& c : cases) {
        g_characters.clear();
        RValue method = MethodOf(Collect);
        std::vector<RValue> args = {V("héllo").Make(), method};
        for (const V& w : c.window) args.push_back(w.Make());
        CallWith("string_foreach", args);
        EXPECT_EQ(g_characters, c.calls);
    }
    g_characters.clear();
    Result("string_foreach", {"", V::Raw(MethodOf(Collect))});
    EXPECT_TRUE(g_characters.empty());
}

TEST_F(StringBuiltins, SearchingByCharacterPosition)
{
    // Answers are one-based character positions and 0 means not found: lo starts at byte 5 of
    // héllo but at character 4. string_pos_ext looks after the start it is given, so l in hello
    // from 3 gives 4, while string_last_pos_ext includes its start, so l from 3 gives 3.
    // string_count lets matches overlap: aa is found 3 times in aaaa.
    const Case cases[] = {
        {"string_length", {"héllo"}, "number 5"},
        {"string_byte_length", {"héllo"}, "number 6"},
        {"string_pos", {"l", "hello"}, "number 3"},
        {"string_pos", {"", "hello"}, "number 0"},
        {"string_pos", {"x", ""}, "number 0"},
        {"string_pos", {"lo", "héllo"}, "number 4"},
        {"string_pos_ext", {"l", "hello", 3}, "number 4"},
        {"string_pos_ext", {"l", "hello", -1}, "number 0"},
        {"string_pos_ext", {"", "abc", 1}, "number 2"},
        {"string_pos_ext", {"", "abc", 3}, "number 0"},
        {"string_last_pos", {"l", "hello"}, "number 4"},
        {"string_last_pos", {"", "abc"}, "number 3"},
        {"string_last_pos", {"a", ""}, "number 0"},
        {"string_last_pos_ext", {"l", "hello", 3}, "number 3"},
        {"string_last_pos_ext", {"l", "hello", 0}, "number 0"},
        {"string_last_pos_ext", {"lo", "hello", 5}, "number 4"},
        {"string_last_pos_ext", {"hello!", "hello", 9}, "number 0"},
        {"string_count", {"aa", "aaaa"}, "number 3"},
        {"string_count", {"é", "éé"}, "number 2"},
        {"string_count", {"", "abc"}, "number 3"},
        {"string_count", {"a", ""}, "number 0"},
        {"string_starts_with", {"abc", ""}, "bool 1"},
        {"string_starts_with", {"éa", "é"}, "bool 1"},
        {"string_ends_with", {"abc", "bc"}, "bool 1"},
        {"string_ends_with", {"c", "abc"}, "bool 0"},
        {"string_ends_with", {"abd", "bc"}, "bool 0"},
    };
    ExpectResults(cases);
}

TEST_F(StringBuiltins, CuttingAndEditing)
{
    // string_copy and string_insert move a position that is too low to the start, but
    // string_delete at 0 leaves the text alone. Past the end, string_char_at gives an empty text
    // and string_ord_at -1, while string_byte_at stops at the last byte, 99 for abc.
    // string_set_byte_at keeps the low byte, so 0x158 writes 0x58, an X. string_replace_all goes
    // once from left to right: aaa with aa replaced by b is ba. A # after a backslash stays, and
    // so does the backslash.
    const Case cases[] = {
        {"string_copy", {"hello", 2, 3}, "string ell"},
        {"string_copy", {"hello", 0, 2}, "string he"},
        {"string_copy", {"hello", 4, 10}, "string lo"},
        {"string_copy", {"hello", 9, 2}, "string "},
        {"string_copy", {"héllo", 2, 1}, "string é"},
        {"string_char_at", {"héllo", 2}, "string é"},
        {"string_char_at", {"abc", 0}, "string a"},
        {"string_char_at", {"abc", 4}, "string "},
        {"string_ord_at", {"abc", 4}, "number -1"},
        {"string_ord_at", {"abc", -3}, "number 97"},
        {"string_byte_at", {"abc", 10}, "number 99"},
        {"string_byte_at", {"abc", 0}, "number 97"},
        {"string_byte_at", {"", 1}, "number 0"},
        {"string_set_byte_at", {"abc", 2, 0x158}, "string aXc"},
        {"string_delete", {"hello", 2, 2}, "string hlo"},
        {"string_delete", {"hello", 4, 100}, "string hel"},
        {"string_delete", {"hello", 0, 2}, "string hello"},
        {"string_delete", {"hello", 6, 1}, "string hello"},
        {"string_delete", {"héllo", 1, 2}, "string llo"},
        {"string_insert", {"XY", "abc", 1}, "string XYabc"},
        {"string_insert", {"XY", "abc", 3}, "string abXYc"},
        {"string_insert", {"XY", "abc", 99}, "string abcXY"},
        {"string_insert", {"XY", "abc", -4}, "string XYabc"},
        {"string_replace", {"a.b.c", ".", "-"}, "string a-b.c"},
        {"string_replace_all", {"a.b.c", ".", "-"}, "string a-b-c"},
        {"string_replace_all", {"aaa", "aa", "b"}, "string ba"},
        {"string_replace_all", {"abc", "", "x"}, "string abc"},
        {"string_repeat", {"ab", 3}, "string ababab"},
        {"string_repeat", {"ab", 0}, "string "},
        {"string_letters", {"a1-B2é"}, "string aB"},
        {"string_digits", {"a1-B2"}, "string 12"},
        {"string_lettersdigits", {"a1-B2é_"}, "string a1B2"},
        {"string_hash_to_newline", {"a#b"}, "string a\r\nb"},
        {"string_hash_to_newline", {"a\\#b#"}, "string a\\#b\r\n"},
        {"string_hash_to_newline", {V{1, "#"}}, "string [ 1,\"\r\n\" ]"},
        {"string_trim", {"\xc2\xa0 x y\t"}, "string x y"},
        {"string_trim", {"\xe2\x80\x8bz\xe2\x80\x8b"}, "string z"},
        {"string_trim_start", {"  a "}, "string a "},
        {"string_trim_end", {"  a "}, "string   a"},
        {"string_trim", {" \t "}, "string "},
        {"string_upper", {"abc-xyz"}, "string ABC-XYZ"},
    };
    ExpectResults(cases);
}

// Text that is not valid UTF-8 (a lone lead byte at the end, an overlong
// zero) comes out of the editing built-ins byte for byte: never longer than
// its block, never cut at a written-back terminator.
TEST_F(StringBuiltins, EditingKeepsMalformedBytesAsTheyStand)
{
    // The overlong pair C0 80 counts as one character, so deleting character 2 removes both bytes
    // and leaves axyz. Decoding it and writing it back would put a zero byte there and end the
    // text early. EF announces three bytes and F0 four, so a reader that went by them at the end
    // of the text would run past the terminator.
    const Case cases[] = {
        {"string_delete", {"abc\xEF", 1, 1}, "string bc\xEF"},
        {"string_delete", {"a\xC0\x80xyz", 1, 1}, "string \xC0\x80xyz"},
        {"string_delete", {"a\xC0\x80xyz", 2, 1}, "string axyz"},
        {"string_replace_all", {"x\xC0\x80yx", "x", "z"}, "string z\xC0\x80yz"},
        {"string_replace_all", {"b\xEF", "a", "x"}, "string b\xEF"},
        {"string_replace", {"\xF0\x9F\x8D", "a", "x"}, "string \xF0\x9F\x8D"},
        {"string", {"{0}\xC0\x80z\xEF", 1}, "string 1\xC0\x80z\xEF"},
    };
    ExpectResults(cases);
}

// Repeating is sized in 64 bits: a product past the largest text is refused, not wrapped.
TEST_F(StringBuiltins, RepeatRefusesSizesThatDoNotFit)
{
    // 8 bytes times 0x20000000 is exactly 2 to the power 32, which wraps to 0 in 32 bits. The
    // refusal answers an empty string, so only the error tells it from a count of 0.
    const Outcome outcome = Call("string_repeat", {"abcdefgh", 0x20000000});
    EXPECT_EQ(outcome.result, "string ");
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0], "string_repeat :: the result would be longer than 2147483646 bytes");
}

// Case conversion reads the user's locale per thread and leaves the
// process-wide locale as it was.
TEST_F(StringBuiltins, CaseConversionLeavesTheProcessLocaleAlone)
{
    std::setlocale(LC_ALL, "C");
    // Copied at once, because a later setlocale call may overwrite the text it returned.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    Result("string_upper", {"é"});
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);

    // With a Unicode-aware user locale, letters beyond ASCII change too.
    if (setenv("LC_ALL", "C.UTF-8", 1) == 0) {
        std::string upper;
        // The locale is read per thread and this thread has already converted text under the
        // earlier environment, so a new one is needed. The join ends it before upper is compared.
        std::thread([&] {
            upper = Result("string_upper", {"éß"});
        }).join();
        EXPECT_EQ(upper, "string Éß");
        unsetenv("LC_ALL");
    }
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST_F(StringBuiltins, HelpersOtherAreasUse)
{
    char* out = nullptr;
    // A null text fills its placeholder with nothing, so {1} vanishes; the count of 2 puts {2} out
    // of range and it stays.
    const char* texts[] = {"x", nullptr};
    StringExpandPlaceholders(&out, "{0}{1}{2}", texts, 2);
    EXPECT_STREQ(out, "x{2}");
    ZTFree(out);

    char* ascii = UTF8ToASCII("aé€b");
    EXPECT_STREQ(ascii, "ab");
    ZTFree(ascii);
    // Empty input gives null and not an empty block, so a caller must be ready for that.
    EXPECT_EQ(UTF8ToASCII(""), nullptr);

    // StringPos counts from zero and uses -1 for not found, unlike the built-in string_pos, which
    // gives 3 for the same search. ZTHVL_StringByteAt counts from one: byte 2 of abc is b, 98.
    EXPECT_EQ(StringPos("l", "hello"), 2);
    EXPECT_EQ(StringPos("", "hello"), -1);
    EXPECT_EQ(ZTHVL_StringByteAt("abc", 2), 98.0);

    RValue array = V{1.5, "q"}.Make();
    char* text = ZTHVL_string(array);
    EXPECT_STREQ(text, "[ 1.50,\"q\" ]");
    ZTFree(text);
    FREE_RValue(&array);
}
