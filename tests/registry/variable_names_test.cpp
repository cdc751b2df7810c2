/*
 * Tests how variable names become ids and ids become names again, then the reader of the
 * local-variable names in a game data image. Globals and built-in variables have ids counted from
 * 0, instance variables from 100000 in the order they are first seen. A separate run-time table,
 * also counted from 100000, serves when the sub-functions option is off. The tables are global:
 * the fixture resets the built-ins, the instance names and the option around each test, while the
 * run-time table is measured from its current size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "registry_fixture.h"

namespace {

class VariableNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        FINALIZE_Variable_BuiltIn();
        m_savedSubFunctions = g_subFunctionsOption;
        g_subFunctionsOption = true;
        Code_Variable_Init(0, 0, 0);
    }
    void TearDown() override
    {
        FINALIZE_Variable_BuiltIn();
        g_subFunctionsOption = m_savedSubFunctions;
        Code_Variable_Init(0, 0, 0);
    }

    // The loader's way of naming a global slot.
    static void AddGlobal(const char* name) { g_VarNamesGlobal.AddPointer(ZTStrDup(name)); }

    bool m_savedSubFunctions = false;
};

// Two different names whose stored hashes are equal, found by search so that
// the test follows the map's hash function.
std::pair<std::string, std::string> CollidingNames()
{
    // Maps each hash to the first name that gave it. The search ends at the first repeat; if the
    // hash spread evenly over 32 bits, that would take about 80000 names.
    std::unordered_map<int32_t, std::string> seen;
    for (int i = 0;; ++i) {
        std::string name = "member_" + std::to_string(i);
        // emplace keeps the entry already present, so on a repeat it->second is the earlier name
        // and differs from the new one.
        auto [it, fresh] = seen.emplace(CHashMap<const char*, int, 7>::StoredHash(name.c_str()), name);
        if (!fresh) return {it->second, name};
    }
}

TEST_F(VariableNames, FindSetPrefersGlobalsThenInstancesThenBuiltins)
{
    Code_Variable_Init(2, 2, 0);
    AddGlobal("score");
    AddGlobal("lives");
    registry_test::UseBuiltinVariables({"x", "image_index"});
    InsertToInstanceVarLookup("score", 100040);  // an instance variable of the same name

    struct Case { const char* name; int id; };
    // The rows depend on their order, because an unknown name is added and takes the next id. A
    // small id does not tell its kind: "lives" is global slot 1 and "image_index" is built-in 1.
    const Case cases[] = {
        {"score", 0}, {"lives", 1},
        {"image_index", 1},
        {"hp", 100000}, {"speed_y", 100001},
        {"hp", 100000},
        // More names than the loader made room for still get ids of their own.
        {"a", 100002}, {"b", 100003}, {"c", 100004},
        {"speed_y", 100001},
    };
    for (const Case& c : cases) EXPECT_EQ(Code_Variable_Find_Set(c.name, 0, 7), c.id) << c.name;
    EXPECT_EQ(Code_Variable_Find_Set(nullptr), -1);

    // These are hp, speed_y, a, b and c: repeated lookups add nothing, and the name put straight
    // into the map is not counted.
    EXPECT_EQ(g_VarNamesInstance.m_Count, 5);
    EXPECT_STREQ(Variable_GetName_Scope(-1, 100004), "c");
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "c"), 100004);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Global_Name("lives"), 1);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Global_Name("hp"), -1);
}

TEST_F(VariableNames, FindAllocAddsANameOnce)
{
    registry_test::UseBuiltinVariables({"x", "y"});
    // A plain find must not add the name, so the count stays 0.
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "member"), -1);
    EXPECT_EQ(g_VarNamesInstance.m_Count, 0);

    const int id = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "member");
    EXPECT_EQ(id, 100000);
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "member"), id);
    EXPECT_EQ(g_VarNamesInstance.m_Count, 1);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "member"), id);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Local_Name("member"), id);

    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "y"), 1);
    EXPECT_EQ(g_VarNamesInstance.m_Count, 1);
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, nullptr), -1);

    // Many members: the name array and the map both grow and keep every id.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, ("m" + std::to_string(i)).c_str()), 100001 + i);
    // Samples m0, m37 and so on to m296, whose id is 100297 because "member" holds 100000.
    for (int i = 0; i < 300; i += 37)
        EXPECT_STREQ(Code_Variable_Find_Name(-1, 100001 + i), ("m" + std::to_string(i)).c_str());
}

TEST_F(VariableNames, NamesSharingAHashAreDifferentVariables)
{
    const auto [first, second] = CollidingNames();
    ASSERT_NE(first, second);

    const int idFirst = Code_Variable_FindAlloc_Slot_From_Name(nullptr, first.c_str());
    // Only the first name is stored here. A lookup that compared hashes without comparing the text
    // would answer idFirst.
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, second.c_str()), -1);
    EXPECT_EQ(New_Code_Variable_Find(second.c_str(), EVariableType(0)), -1);
    const int idSecond = Code_Variable_FindAlloc_Slot_From_Name(nullptr, second.c_str());
    EXPECT_NE(idFirst, idSecond);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, first.c_str()), idFirst);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, second.c_str()), idSecond);
    EXPECT_EQ(Code_Variable_Find_Set(second.c_str()), idSecond);
    EXPECT_STREQ(Code_Variable_Find_Name(-1, idSecond), second.c_str());

    // A member whose name shares a built-in variable's hash is not that built-in.
    Code_Variable_Init(0, 0, 0);
    registry_test::UseBuiltinVariables({first});
    // After the reset the first name is built-in 0, so the second must pass it by despite the
    // equal hash and take a new id.
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, first.c_str()), 0);
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, second.c_str()), 100000);
}

TEST_F(VariableNames, NewFindConsultsInstancesOnlyForSomeKinds)
{
    registry_test::UseBuiltinVariables({"x", "alarm"});
    const int id = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "hp");

    struct Case { const char* name; int kind; int expected; };
    // Kinds 0, 1, 2 and 4 find the instance variable hp; 3, 5 and -1 do not. The built-in alarm is
    // found under each kind tried, 9 included.
    const Case cases[] = {
        {"hp", 0, id}, {"hp", 1, id}, {"hp", 2, id}, {"hp", 4, id},
        {"hp", 3, -1}, {"hp", 5, -1}, {"hp", -1, -1},
        {"alarm", 3, 1}, {"alarm", 0, 1}, {"alarm", 9, 1},
        {"absent", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(New_Code_Variable_Find(c.name, EVariableType(c.kind)), c.expected) << c.name << " kind " << c.kind;
}

TEST_F(VariableNames, NamesOfIds)
{
    registry_test::UseBuiltinVariables({"x", "y"});
    Code_Variable_Find_Set("speed");                 // 100000
    InsertToInstanceVarLookup("late", 100050);       // known to the map only

    struct Case { int id; const char* byFindName; const char* byScope; };
    // Code_Variable_Find_Name reads ids below 100000 as built-in indices, but
    // Variable_GetName_Scope gives none of them a name. 100050 has a name although 100001 has
    // none, so a known id need not lie within the counted names.
    const Case cases[] = {
        {1, "y", "<unknown variable>"},
        {2, "<unknown built-in variable>", "<unknown variable>"},
        {-5, "<unknown built-in variable>", "<unknown variable>"},
        {100000, "speed", "speed"},
        {100050, "late", "late"},
        {100001, "<unknown variable>", "<unknown variable>"},
        {2000000000, "<unknown variable>", "<unknown variable>"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Code_Variable_Find_Name(-1, c.id), c.byFindName) << c.id;
        EXPECT_STREQ(Variable_GetName_Scope(3, c.id), c.byScope) << c.id;
    }

    // Without the sub-functions option names come from the run-time table.
    g_subFunctionsOption = false;
    const int runtimeId = Variable_FindName("from_runtime_table");
    EXPECT_STREQ(Code_Variable_Find_Name(-1, runtimeId), "from_runtime_table");
    EXPECT_STREQ(Variable_GetName_Scope(-1, VARIABLE_ID_INSTANCE_BASE + VarNumb), "<unknown variable>");
}

TEST_F(VariableNames, RunTimeNameTable)
{
    registry_test::UseBuiltinVariables({"x"});
    // Ids are checked relative to the current size, so names already in the table do not disturb
    // the test.
    const int before = VarNumb;
    const int id = Variable_FindName("rt_first");
    EXPECT_EQ(id, 100000 + before);
    EXPECT_EQ(VarNumb, before + 1);
    EXPECT_EQ(Variable_FindName("rt_first"), id);
    EXPECT_EQ(VarNumb, before + 1);
    EXPECT_EQ(Variable_FindNameNoAlloc("rt_first"), id);
    EXPECT_EQ(Variable_FindNameNoAlloc("rt_absent"), -1);
    EXPECT_EQ(VarNumb, before + 1);

    EXPECT_STREQ(Variable_GetName(id), "rt_first");
    EXPECT_STREQ(Variable_GetName(99999), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(100000 + VarNumb), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(-1), "<unknown variable>");

    EXPECT_EQ(Code_Variable_Find("x"), 0);
    EXPECT_EQ(Code_Variable_Find("rt_second"), 100000 + before + 1);
    EXPECT_EQ(Variable_FindName(nullptr), -1);
}

// --- local names of the function chunk

// A game data image: texts first, then the local-names section.
struct ImageBuilder {
    // Eight header bytes come first, so the first text lies at offset 8, a value the damaged cases
    // below write out by hand.
    std::vector<uint8_t> bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0};

    uint32_t Text(const char* text)
    {
        const auto at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        return at;
    }
    void U32(uint32_t v)
    {
        // Lowest byte first: 0x20000000 becomes 00 00 00 20.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

TEST_F(VariableNames, LocalNamesAreReadPerFunction)
{
    ImageBuilder image;
    const uint32_t scr = image.Text("scr_calc");
    const uint32_t empty = image.Text("scr_empty");
    const uint32_t dose = image.Text("dose");
    const uint32_t hour = image.Text("hour");
    const size_t section = image.bytes.size();
    // The section is a function count, then for each function its local count, its name offset and
    // one pair of index and name offset per local. Here that makes nine words.
    image.U32(2);
    image.U32(2); image.U32(scr); image.U32(0); image.U32(dose); image.U32(1); image.U32(hour);
    image.U32(0); image.U32(empty);
    const size_t sectionEnd = image.bytes.size();
    image.U32(0xDEADBEEF);  // the next section

    const uint8_t* end = Code_Variable_Read_Local_Names(image.bytes.data() + section, image.bytes.data(), image.bytes.size());
    // The reader returns the position just after the last function and must not take in the marker
    // word.
    ASSERT_EQ(end, image.bytes.data() + sectionEnd);
    ASSERT_EQ(g_numFunctionsForLocalVars, 2);
    EXPECT_STREQ(g_localVariableNamesForFunctions[0].m_pName, "scr_calc");
    ASSERT_EQ(g_localVariableNamesForFunctions[0].m_count, 2);
    EXPECT_STREQ(g_localVariableNamesForFunctions[0].m_ppNames[0], "dose");
    EXPECT_STREQ(g_localVariableNamesForFunctions[0].m_ppNames[1], "hour");
    EXPECT_STREQ(g_localVariableNamesForFunctions[1].m_pName, "scr_empty");
    EXPECT_EQ(g_localVariableNamesForFunctions[1].m_count, 0);
}

TEST_F(VariableNames, DamagedLocalNamesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> words;  // the section, after one text "f" at offset 8
        bool unterminatedTail;        // the image ends in a text without terminator
    };
    // The local count 0x20000000 times 8 bytes per pair is 2 to the power 32, which wraps to 0 in
    // 32-bit arithmetic and would slip through a check made that way. In the truncated pair, two
    // locals need four words and only three follow.
    const Case cases[] = {
        {"empty section", {}, false},
        {"function count past the end", {1000000}, false},
        {"truncated function", {1, 0}, false},
        {"name offset outside the image", {1, 0, 0x7FFFFFF0}, false},
        {"local count past the end", {1, 0x20000000, 8, 0, 8}, false},
        {"truncated pair", {1, 2, 8, 0, 8, 1}, false},
        {"local name offset outside", {1, 1, 8, 0, 4000}, false},
        {"name runs off the end", {1, 1, 8, 0, 0xFFFFFFFF}, true},
    };
    for (const Case& c : cases) {
        ImageBuilder image;
        image.Text("f");
        const size_t section = image.bytes.size();
        for (uint32_t w : c.words) image.U32(w);
        if (c.unterminatedTail) {
            // Point the last offset at a trailing text that has no terminator.
            const auto tail = static_cast<uint32_t>(image.bytes.size());
            // The section starts at 10 and has five words, so tail is 30: it replaces the
            // placeholder 0xFFFFFFFF, and z becomes the last byte of the image.
            for (int i = 0; i < 4; ++i) image.bytes[image.bytes.size() - 4 + i] = static_cast<uint8_t>(tail >> (8 * i));
            image.bytes.push_back('z');
        }
        ZTErrorCapture capture;
        EXPECT_EQ(Code_Variable_Read_Local_Names(image.bytes.data() + section, image.bytes.data(), image.bytes.size()), nullptr)
            << c.what;
        ASSERT_EQ(capture.messages().size(), 1u) << c.what;
        EXPECT_EQ(capture.messages()[0].rfind("Error on load\n", 0), 0u) << c.what;
        // A refused section leaves no partial result: the count is 0 and the array null.
        EXPECT_EQ(g_numFunctionsForLocalVars, 0) << c.what;
        EXPECT_EQ(g_localVariableNamesForFunctions, nullptr) << c.what;
    }

    // A section pointer outside the image is refused before anything is read.
    ImageBuilder image;
    image.U32(0);
    // Its zero bytes would read as a function count of 0, so the refusal cannot come from an
    // oversized count.
    std::vector<uint8_t> elsewhere(8, 0);
    ZTErrorCapture capture;
    EXPECT_EQ(Code_Variable_Read_Local_Names(elsewhere.data(), image.bytes.data(), image.bytes.size()), nullptr);
    EXPECT_EQ(capture.messages().size(), 1u);
}

}  // namespace
