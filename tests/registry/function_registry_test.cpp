/*
 * Tests the table of built-in functions and the name lookup above it, then the lookup of script
 * names as constants and two text helpers. Tests register handlers, turn names into ids with Find
 * and read records back by id. The id says where a function lives: a built-in is a table row
 * counted from 0, a script is 100000 plus its index, an extension function is 500000 plus its own
 * id. Table and scripts are global state, so the fixture empties both before and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Run/Run_Main.h"
#include "registry_fixture.h"
#include "support/extension_image.h"

namespace {

// The tests compare these by address and never call them; the different bodies keep the addresses
// apart even where a linker merges identical functions.
void HandlerA(RValue& result, CInstance*, CInstance*, int, RValue*) { result.val = 1; }
void HandlerB(RValue& result, CInstance*, CInstance*, int, RValue*) { result.val = 2; }
void HandlerC(RValue& result, CInstance*, CInstance*, int, RValue*) { result.val = 3; }

class FunctionRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        FINALIZE_Code_Function();
        Script_Free();
    }
    void TearDown() override
    {
        FINALIZE_Code_Function();
        Script_Free();
    }

    static int Find(const char* name)
    {
        // 12345 is no id the tests expect, so a failed lookup that left it in place would give
        // found false with an id other than -1, and the check below would catch it.
        int id = 12345;
        const bool found = Code_Function_Find(name, &id);
        EXPECT_EQ(found, id != -1) << (name ? name : "(null)");
        return id;
    }

    // Members outlive TearDown, so the bytes the scripts were loaded from are still there when
    // Script_Free runs.
    registry_test::ScriptImage m_scripts;
    test_support::ExtensionImage m_extensions;
};

TEST_F(FunctionRegistry, IdsFollowRegistrationOrderAcrossTableGrowth)
{
    // The table grows in steps of 500 records; growth must keep every record.
    const TRoutine handlers[] = {HandlerA, HandlerB, HandlerC};
    const int count = 1203;
    // Each name is a temporary string, so the table has to keep its own copy. Handler and count
    // repeat with periods 3 and 7, which makes a misplaced record show: row 1202 has HandlerC and
    // a count of 4.
    for (int i = 0; i < count; ++i)
        Function_Add(("fn_" + std::to_string(i)).c_str(), handlers[i % 3], i % 7 - 1, i % 2 == 0);
    ASSERT_EQ(the_numb, count);

    // Rows on both sides of the 500 and 1000 boundaries, plus the first and last.
    for (int i : {0, 1, 499, 500, 501, 999, 1000, 1202}) {
        const std::string name = "fn_" + std::to_string(i);
        EXPECT_EQ(Find(name.c_str()), i);
        const char* gotName = nullptr;
        TRoutine gotRoutine = nullptr;
        int gotArgc = 99;
        ASSERT_TRUE(Code_Function_GET_the_function(i, &gotName, &gotRoutine, &gotArgc));
        EXPECT_STREQ(gotName, name.c_str());
        EXPECT_EQ(gotRoutine, handlers[i % 3]);
        EXPECT_EQ(gotArgc, i % 7 - 1);
        EXPECT_EQ(the_functions[i].f_spare, -1);
    }
}

TEST_F(FunctionRegistry, LongNamesAreKeptWhole)
{
    const std::string name64 = "switch_irsensor_moment_config_set_preprocess_intensity_threshold";
    ASSERT_EQ(name64.size(), 64u);
    // Two names that agree in their first 64 characters must stay two built-ins.
    const std::string longA = name64 + "_a";
    const std::string longB = name64 + "_b";
    // Takes id 0, so the three long names get ids 1 to 3.
    Function_Add("first", HandlerA, 0, false);
    Function_Add(name64.c_str(), HandlerB, 5, false);
    Function_Add(longA.c_str(), HandlerA, 1, false);
    Function_Add(longB.c_str(), HandlerC, 2, false);

    EXPECT_EQ(Find(name64.c_str()), 1);
    EXPECT_EQ(Find(longA.c_str()), 2);
    EXPECT_EQ(Find(longB.c_str()), 3);
    EXPECT_EQ(Find(name64.substr(0, 63).c_str()), -1);
    EXPECT_STREQ(the_functions[1].f_name, name64.c_str());
    EXPECT_EQ(the_functions[1].f_routine, HandlerB);
    EXPECT_EQ(Function_GetArguments(1), 5);
}

TEST_F(FunctionRegistry, DuplicatesResolveToTheFirstAndReplaceTouchesOnlyIt)
{
    Function_Add("dup", HandlerA, 1, false);
    Function_Add("other", HandlerB, 1, false);
    // A repeated name is still added, as row 2, but lookup answers with row 0.
    Function_Add("dup", HandlerB, 2, false);
    EXPECT_EQ(Find("dup"), 0);

    Function_Replace("dup", HandlerC);
    EXPECT_EQ(the_functions[0].f_routine, HandlerC);
    EXPECT_EQ(the_functions[2].f_routine, HandlerB);

    Function_Replace("missing", HandlerC);
    Function_Replace(nullptr, HandlerC);
    EXPECT_EQ(the_functions[1].f_routine, HandlerB);
    // A prefix of a registered name is a different name.
    Function_Replace("du", HandlerA);
    EXPECT_EQ(the_functions[0].f_routine, HandlerC);
}

TEST_F(FunctionRegistry, ArgumentCountsByIdRange)
{
    Function_Add("zero", HandlerA, 0, false);
    Function_Add("any", HandlerA, -1, false);
    using test_support::Function;
    ASSERT_TRUE(m_extensions.Load({test_support::Package("pkg", "lib.so", {Function("three", 0, {2, 2, 1}),
                                                                          Function("none", 7)})}));

    struct Case { int id; int expected; };
    // -100 means that the id names nothing: negative ids, rows past the end, extension ids that
    // were not loaded. Ids from 100000 to 499999 give -1 even though no script is loaded here, the
    // same value that "any" was registered with.
    const Case cases[] = {
        {0, 0}, {1, -1},
        {2, -100},           // the_numb
        {-1, -100}, {-500000, -100}, {99999, -100},
        {100000, -1}, {250000, -1}, {499999, -1},
        {500000, 3}, {500007, 0}, {500001, -100},
    };
    for (const Case& c : cases) EXPECT_EQ(Function_GetArguments(c.id), c.expected) << "id " << c.id;

    FINALIZE_Extension_Main();
    EXPECT_EQ(Function_GetArguments(500000), -100);
}

// Rows whose registered count is the one scripts see as a method's length,
// among every row the runner registers: each name once, with its count, and
// hvl_release_mode reaching the handler that leaves its result undefined.
TEST_F(FunctionRegistry, TheRunnersRowsCarryTheirCountsOnce)
{
    InitHVLFunctions();
    struct Case {
        const char* name;
        int count;
    } const kCases[] = {
        {"display_reset", 1},           {"game_get_speed", 2},         {"display_set_gui_maximise", 2},
        {"display_set_gui_maximize", 2}, {"os_is_network_connected", 0}, {"network_send_raw", 3},
        {"network_send_broadcast", 3},  {"hvl_release_mode", 1},
    };
    for (const Case& c : kCases) {
        const int id = Find(c.name);
        // Stops here on a missing name, because -1 would index before the first row.
        ASSERT_GE(id, 0) << c.name;
        EXPECT_EQ(the_functions[id].f_argnumb, c.count) << c.name;
        int rows = 0;
        // Find gives just the first match, so a second row of the same name shows up only in a
        // full scan.
        for (int i = 0; i < the_numb; ++i) rows += std::string(the_functions[i].f_name) == c.name;
        EXPECT_EQ(rows, 1) << c.name;
    }
    // The handler changes this global, so it is put back at the end for later tests.
    const int mode = g_DebugMode;
    RValue result;
    SetUndefined(&result);
    RValue release;
    MakeReal(&release, 1.0);
    the_functions[Find("hvl_release_mode")].f_routine(result, nullptr, nullptr, 1, &release);
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    EXPECT_EQ(g_DebugMode, 0);
    SetDebugMode(mode);
}

TEST_F(FunctionRegistry, ScriptsShadowExtensionsShadowBuiltins)
{
    Function_Add("both", HandlerA, 0, false);
    Function_Add("ext_and_builtin", HandlerA, 0, false);
    Function_Add("builtin_only", HandlerA, 0, false);
    // Index 4 makes "both" 100004 although it is also row 0, and "script_and_ext" becomes 100000
    // rather than 500009.
    m_scripts.Load({{0, "script_and_ext"}, {4, "both"}});
    using test_support::Function;
    ASSERT_TRUE(m_extensions.Load({test_support::Package("pkg", "lib.so", {Function("script_and_ext", 9),
                                                                          Function("ext_and_builtin", 0)})}));

    struct Case { const char* name; int id; };
    const Case cases[] = {
        {"both", 100004},
        {"script_and_ext", 100000},
        {"ext_and_builtin", 500000},
        {"builtin_only", 2},
        {"nothing", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Find(c.name), c.id) << (c.name ? c.name : "(null)");
}

TEST_F(FunctionRegistry, UnresolvedIdsNeverReachARecord)
{
    Function_Add("only", HandlerA, 2, false);
    // 0 is a real row here, so a failed lookup has to overwrite it with -1 or the absent name
    // would pass for "only".
    int id = 0;
    ASSERT_FALSE(Code_Function_Find("absent", &id));
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(Code_Function_IsBuiltin(id));
    EXPECT_EQ(Code_Function_GetRecord(id), nullptr);

    // 1 is just past the single row; 100000 and 500000 open the script and extension ranges, which
    // have no record in this table.
    for (int bad : {-1, 1, 100000, 500000}) {
        const char* name = "untouched";
        TRoutine routine = HandlerC;
        int argc = 42;
        EXPECT_FALSE(Code_Function_GET_the_function(bad, &name, &routine, &argc)) << bad;
        EXPECT_STREQ(name, "untouched");
        EXPECT_EQ(routine, HandlerC);
        EXPECT_EQ(argc, 42);
        EXPECT_EQ(Code_Function_GetRecord(bad), nullptr);
    }
    ASSERT_NE(Code_Function_GetRecord(0), nullptr);
    EXPECT_EQ(Code_Function_GetRecord(0)->f_routine, HandlerA);
}

TEST_F(FunctionRegistry, FinalizeEmptiesTheTable)
{
    Function_Add("a", HandlerA, 0, false);
    FINALIZE_Code_Function();
    EXPECT_EQ(the_numb, 0);
    EXPECT_EQ(the_functions, nullptr);
    EXPECT_EQ(Find("a"), -1);
    // Ids start again at 0, since the count was reset with the table.
    Function_Add("b", HandlerB, 0, false);
    EXPECT_EQ(Find("b"), 0);
}

// --- constants

TEST_F(FunctionRegistry, ConstantFindGivesTheAssetIndexOrMinusOne)
{
    registry_test::ScriptImage scripts;
    scripts.Load({{0, "scr_player"}, {12, "scr_grid"}});
    struct Case { const char* name; bool found; double value; };
    const Case cases[] = {
        {"scr_player", true, 100000.0}, {"scr_grid", true, 100012.0}, {"missing", false, -1.0}, {nullptr, false, -1.0},
    };
    for (const Case& c : cases) {
        RValue value;
        // Preset so that a miss must write too: it gives a real -1.0, not the old content.
        value.kind = VALUE_UNDEFINED;
        value.v64 = 77;
        EXPECT_EQ(Code_Constant_Find(c.name, &value), c.found);
        EXPECT_EQ(value.kind, VALUE_REAL);
        EXPECT_EQ(value.val, c.value);
    }
    EXPECT_TRUE(Code_Constant_Prepare());
}

// A name starts with a letter or underscore and goes on with letters, digits or underscores. Empty
// and null text is refused, and so are the bytes of a non-ASCII letter.
TEST(Constants, CheckConstName)
{
    struct Case { const char* text; bool valid; };
    const Case cases[] = {
        {"_a1", true}, {"x", true}, {"Abc_09", true}, {"_", true},
        {"1abc", false}, {"my-const", false}, {"", false}, {nullptr, false},
        {"a b", false}, {"caf\xC3\xA9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckConstName(c.text), c.valid) << (c.text ? c.text : "(null)");
}

TEST(Constants, TrimDropsBlanksAtBothEnds)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"  two words\t", "two words"},
        {"    ", ""},
        {"", ""},
        {"plain", "plain"},
        {"\x01\x1F" "x" "\x7F", "x\x7F"},           // 127 is not a blank
        {"\xC3\xA9t\xC3\xA9", "t"},                  // bytes 128-255 read as blanks
        {"\n\r a \xA0", "a"},
    };
    for (const Case& c : cases) {
        char* dest = nullptr;
        Trim(&dest, c.text);
        ASSERT_NE(dest, nullptr) << c.text;
        EXPECT_STREQ(dest, c.expected);
        // Null text sets dest to null, while blank-only text gives an empty string that is not
        // null.
        Trim(&dest, nullptr);
        EXPECT_EQ(dest, nullptr);
    }
}

TEST(Constants, TrimMayTrimItsOwnText)
{
    char* dest = nullptr;
    Trim(&dest, "  old  ");
    // Source and destination are the same buffer, so the new text has to be made before the old
    // one is given up.
    Trim(&dest, dest);
    EXPECT_STREQ(dest, "old");
    Trim(&dest, "next ");
    EXPECT_STREQ(dest, "next");
    Trim(&dest, nullptr);
}

}  // namespace
