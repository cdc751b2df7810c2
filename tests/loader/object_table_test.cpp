// The object table across loads: each load finalises the objects of the game
// before it, the per-event lists are freed at the end, and preparation reports.
#include "Files/Base/Common.h"
#include "Files/Object/Object_Main.h"
#include "loader_fixture.h"
#include "support/blocks_in_use.h"

namespace {

using gamedata::GameDataWriter;

gamedata::Object Obj(const char* name, int parent, std::vector<gamedata::Event> events)
{
    gamedata::Object o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
}

// Grandparent, parent and child with own, inherited and expanded collision events.
void ParentAndChildren(GameDataWriter& w)
{
    w.code = {{"a", {}}, {"b", {}}};
    w.objects = {
        Obj("other", -1, {{4, 2, 0}}),
        Obj("parent", 3, {{3, 0, 1}, {4, 0, 0}, {8, 0, 1}}),
        Obj("child", 1, {{3, 0, 0}}),
        Obj("grandparent", -1, {{3, 0, 0}, {4, 1, 1}, {0, 0, 0}}),
    };
}

TEST_F(LoaderTest, GamesLoadedOneAfterAnotherFreeTheObjectsBeforeThem)
{
    struct Case {
        const char* what;
        void (*edit)(GameDataWriter&);
    };
    const Case kCases[] = {
        {"parent and children", [](GameDataWriter&) {}},
        // A second object chunk with one empty slot: its internal object takes
        // index 1, the first chunk's parent, whose events its child inherits.
        {"a second, shorter object chunk", [](GameDataWriter& w) { w.AddRawChunk("OBJT", Words({1, 0})); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (int load = 0; load < 3; ++load) {
            GameDataWriter w;
            ParentAndChildren(w);
            c.edit(w);
            ZTErrorCapture capture;
            ASSERT_TRUE(LoadBoth(w.Build()));
            Create_Object_Lists();
        }
        FINALIZE_Object_Lists();
        FINALIZE_Object_Main();
    }
}

TEST_F(LoaderTest, TheLaterOfTwoObjectChunksHoldsTheTable)
{
    GameDataWriter w;
    ParentAndChildren(w);
    w.AddRawChunk("OBJT", Words({1, 0}));
    ZTErrorCapture capture;
    ASSERT_TRUE(LoadBoth(w.Build()));
    EXPECT_EQ(g_ObjectNumber, 2);
    EXPECT_EQ(g_DummyObjectIndex, 1);
    EXPECT_EQ(g_ObjectHash->m_Count, 1) << "only the internal object";
    EXPECT_EQ(Object_Find("parent"), -1);
    FINALIZE_Object_Main();
}

TEST_F(LoaderTest, ObjectListsAreFreedAtTheEndAndPreparationCountsTheObjects)
{
    GameDataWriter w;
    ParentAndChildren(w);
    ZTErrorCapture capture;
    ASSERT_TRUE(LoadBoth(w.Build()));
    FINALIZE_Object_Lists();
    const int64_t before = test_support::BlocksInUse();
    Create_Object_Lists();
    ASSERT_NE(g_col_pairs, nullptr);
    EXPECT_EQ(obj_numb_event[3][0], 3);
    EXPECT_GT(test_support::BlocksInUse(), before);
    FINALIZE_Object_Lists();
    EXPECT_EQ(test_support::BlocksInUse(), before);
    EXPECT_EQ(g_col_pairs, nullptr);
    EXPECT_EQ(obj_numb_event[3][0], 0);
    EXPECT_EQ(obj_has_event[3][0].m_pObjects, nullptr);

    SwitchInitConsoleToDebug();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Object_Prepare());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Preparing 5 objects:\n");
    FINALIZE_Object_Main();
}

}  // namespace
