// The snapshot diff, the dead-reference warning and the read-only rollback
// variables.
#include <gtest/gtest.h>

#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "rollback/rollback_fixture.h"

namespace rollback_test {
namespace {

// Takes snapshots with Save, changes one thing about the game in between, and checks the report
// that DumpDiff prints for the two byte buffers. Other tests run the dead-reference check on
// m_thing and read rollback variables through their getters. SetUp must start the game before it
// looks up m_thing, since that instance comes with the room. Output is caught by a ConsoleCopy
// that lives only around the call under test.
class Diagnostics : public RollbackTest {
protected:
    void SetUp() override
    {
        RollbackTest::SetUp();
        StartGame();
        g_enableManagedObjects = true;
        m_thing = ById(100001);
    }

    // The buffers are taken by value so that Show can be given writable pointers without touching
    // the caller's snapshots.
    static std::string Diff(std::vector<unsigned char> a, std::vector<unsigned char> b)
    {
        ConsoleCopy console;
        Rollback::DumpDiff::Show(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
        return console.Text();
    }

    static RValue Variable(const char* name)
    {
        RValue out;
        // An unknown name thus returns undefined. The checks below are EXPECT plus an if because
        // ASSERT cannot be used in a function that returns a value.
        SetUndefined(&out);
        const int index = Variable_BuiltIn_Find(name);
        EXPECT_GE(index, 0) << name;
        if (index >= 0) builtin_variables[index].f_getroutine(nullptr, 0, &out);
        return out;
    }

    CInstance* m_thing = nullptr;
};

TEST_F(Diagnostics, IdenticalSnapshotsPrintOnlyTheFrame)
{
    const std::vector<unsigned char> state = Save();
    // With no difference the comparison runs to the end, so the reported position equals the
    // length of the snapshot.
    EXPECT_EQ(Diff(state, state), "============= Diff =============\nDiff at byte position " +
                                      std::to_string(state.size()) + "\n=========== End Diff ===========\n");
}

TEST_F(Diagnostics, DifferencesAreNamedByField)
{
    // The variable exists before the first snapshot, so both sides hold it and differ in its value
    // only.
    m_thing->Add("score", 1.0, 0);
    const std::vector<unsigned char> before = Save();
    m_thing->Add("score", 2.0, 0);
    m_thing->m_x += 3;
    std::string text = Diff(before, Save());
    EXPECT_NE(text.find("Instance 0 (obj_thing) diff in varMap.score: 1.000000 2.000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Instance 0 (obj_thing) diff in i_x: 10.000000 13.000000\n"), std::string::npos) << text;

    // The old snapshot is used again, now against a room with two instances. Once the counts
    // differ, instances are not compared one by one.
    Run_Room->AddInstance(0, 0, kThing);
    text = Diff(before, Save());
    EXPECT_NE(text.find("Diff in number of instances: 1 != 2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Instance 0"), std::string::npos) << "no per-instance lines";
    EXPECT_NE(text.find("Diff in state len:"), std::string::npos);
}

TEST_F(Diagnostics, SharedArrayStorageOnOneSideIsAGraphDifference)
{
    // One array twice against two equal arrays, each of one element.
    auto oneElement = [this](RValue& array) {
        SetUndefined(&array);
        Variable_MakeEmptyArray(&array, m_thing);
        array.pRefArray->m_Array = static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue), __FILE__, __LINE__, true));
        array.pRefArray->m_Array[0] = Real(1);
        // The length is raised only after slot 0 holds a value.
        array.pRefArray->m_length = 1;
    };
    RValue shared;
    oneElement(shared);
    m_thing->Add("p", shared, 0);
    m_thing->Add("q", shared, 0);
    // The local reference is dropped before saving; p and q keep the array alive between them.
    FREE_RValue(&shared);
    const std::vector<unsigned char> one = Save();
    RValue other;
    oneElement(other);
    // q now holds an array of its own with the same single 1. All values still match, so only the
    // sharing can tell the snapshots apart.
    m_thing->Add("q", other, 0);
    FREE_RValue(&other);
    const std::string text = Diff(one, Save());
    EXPECT_NE(text.find("diff in graph structure"), std::string::npos) << text;
}

TEST_F(Diagnostics, PersistentInstancesWarnOfReferencesOutsideTheSnapshot)
{
    RValue plain;
    // No instance in this test has the id 100002, so the reference points at nothing the room
    // holds.
    MakeInstanceRef(&plain, 100002);
    m_thing->Add("target", plain, 0);
    {
        ConsoleCopy console;
        Rollback::Check_Dead_Refs();
        EXPECT_EQ(console.Text(), "") << "only persistent instances are checked";
    }
    // The flag is the only change between the two checks; the variable stays as it was.
    m_thing->m_instFlags |= INSTANCE_FLAG_PERSISTENT;
    ConsoleCopy console;
    Rollback::Check_Dead_Refs();
    EXPECT_EQ(console.Text(),
              "Warning! Object referenced in variable 'target' does not exist in the current room. Likely caused by "
              "creating the object in a different room. This reference will be replaced with 'undefined' in Rollback "
              "state.\n");
}

TEST_F(Diagnostics, VariablesWithoutAGame)
{
    INITIALIZE_Variable_BuiltIn();
    RValue confirmed = Variable("rollback_confirmed_frame");
    EXPECT_EQ(confirmed.kind, VALUE_INT64);
    EXPECT_EQ(confirmed.v64, -1);
    RValue running = Variable("rollback_game_running");
    EXPECT_EQ(running.val, 0.0);
    EXPECT_EQ(Variable("rollback_event_param").kind, VALUE_NULL);

    // Only the first two slots are saved, as the third is set to null again afterwards.
    char* saved[2] = {g_pArgV[0], g_pArgV[1]};
    const int savedCount = g_nArgC;
    char program[] = "runner";
    char skipped[] = "api_env";
    char host[] = "api_env=example.test";
    g_pArgV[0] = program;
    g_pArgV[1] = skipped;
    g_pArgV[2] = host;
    g_nArgC = 3;
    RValue server = Variable("rollback_api_server");
    // The arguments are restored before the ASSERT, which could leave the test early while the
    // slots still point at local arrays.
    g_nArgC = savedCount;
    g_pArgV[0] = saved[0];
    g_pArgV[1] = saved[1];
    g_pArgV[2] = nullptr;
    ASSERT_EQ(server.kind, VALUE_STRING);
    EXPECT_STREQ(server.pRefString->get(), "https://example.test");
    FREE_RValue(&server);
    FINALIZE_Variable_BuiltIn();
}

}  // namespace
}  // namespace rollback_test
