/*
 * Exercises the global table of built-in variables through its add and find calls, with stub
 * routines that only return true. Each registration takes the next free index, and lookups go from
 * name to index or from index back to name. Since the table is shared state, the fixture empties
 * it around each test, so the indices in the checks start at 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

bool GetNothing(CInstance*, int, RValue*) { return true; }
bool SetNothing(CInstance*, int, RValue*) { return true; }

class BuiltInTable : public ::testing::Test {
protected:
    // Emptying first as well keeps entries left by other code in the process from shifting the
    // expected indices.
    void SetUp() override { FINALIZE_Variable_BuiltIn(); }
    void TearDown() override { FINALIZE_Variable_BuiltIn(); }
};

TEST_F(BuiltInTable, NamesAndIndicesFollowRegistrationOrder)
{
    // The flag is true here and false for the next entry; the third leaves it out and can still be
    // set, because it has a setter.
    Variable_BuiltIn_Add("x", GetNothing, SetNothing, true);
    Variable_BuiltIn_Add("id", GetNothing, nullptr, false);
    std::string transient = "room";  // the table keeps a copy, not the caller's text
    Variable_BuiltIn_Add(transient.c_str(), GetNothing, SetNothing);
    transient = "gone";

    ASSERT_EQ(builtin_numb, 3);
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("id"), 1);
    EXPECT_EQ(Variable_BuiltIn_Find("room"), 2);
    EXPECT_EQ(Variable_BuiltIn_Find("gone"), -1);
    EXPECT_EQ(Variable_BuiltIn_Find("X"), -1);
    EXPECT_EQ(Variable_BuiltIn_Find(nullptr), -1);
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(2), "room");
    // Can-set follows the setter alone, whatever the registration flag says.
    EXPECT_TRUE(builtin_variables[0].f_canset);
    EXPECT_FALSE(builtin_variables[1].f_canset);
    EXPECT_TRUE(builtin_variables[2].f_canset);

    // With three entries 3 is the first free slot, 499 the last slot of the full table and 500 the
    // first index past it.
    for (int index : {-1, 3, 499, 500, 100000})
        EXPECT_STREQ(Variable_BuiltIn_Find_Name(index), "<unknown built-in variable>") << index;
    // The variable-name unit answers built-in ids from this table.
    EXPECT_STREQ(Code_Variable_Find_Name(0, 1), "id");
}

TEST_F(BuiltInTable, ManyNamesSurviveMapGrowthAndAreMatchedByText)
{
    for (int i = 0; i < 300; ++i) Variable_BuiltIn_Add(("v" + std::to_string(i)).c_str(), GetNothing, nullptr);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "v" + std::to_string(i);
        EXPECT_EQ(Variable_BuiltIn_Find(name.c_str()), i);
        // A longer name that starts the same is a different name.
        EXPECT_EQ(Variable_BuiltIn_Find((name + "_").c_str()), -1);
    }
}

TEST_F(BuiltInTable, ReRegisteredNameAnswersWithItsLatestIndex)
{
    Variable_BuiltIn_Add("alarm", GetNothing, nullptr);
    Variable_BuiltIn_Add("depth", GetNothing, nullptr);
    // The repeat takes a new slot, 2, and leaves slot 0 in place, so both indices still give the
    // name while the name gives only 2.
    Variable_BuiltIn_Add("alarm", GetNothing, SetNothing);
    EXPECT_EQ(builtin_numb, 3);
    EXPECT_EQ(Variable_BuiltIn_Find("alarm"), 2);
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(0), "alarm");
}

TEST_F(BuiltInTable, FullTableShowsMessageAndAddsNothing)
{
    // Fills slots 0 to 499, so the next add is the first without room.
    for (int i = 0; i < BUILTIN_VARIABLE_MAX; ++i)
        Variable_BuiltIn_Add(("b" + std::to_string(i)).c_str(), GetNothing, nullptr);
    ASSERT_EQ(builtin_numb, 500);

    testing::internal::CaptureStderr();
    Variable_BuiltIn_Add("one_too_many", GetNothing, SetNothing);
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("INTERNAL ERROR: Adding too many variables"), std::string::npos) << shown;
    EXPECT_EQ(builtin_numb, 500);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(500), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(499), "b499");
}

TEST_F(BuiltInTable, InitialiseStartsEmptyAndMarksTheGlobalRange)
{
    Variable_BuiltIn_Add("stale", GetNothing, nullptr);
    // The stale entry must be gone although the table is filled again with the real names.
    INITIALIZE_Variable_BuiltIn();
    EXPECT_EQ(Variable_BuiltIn_Find("stale"), -1);
    EXPECT_LE(g_nStartGlobalVariables, builtin_numb);
}

}  // namespace
