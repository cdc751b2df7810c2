// The spatial index kept by the instances and the rooms of a writer-made
// game: which instances are filed, how changes reach the tree, and what room
// changes, room clearing, mass removal and the rollback switches do to it.
#include <cmath>

#include "collision/collision_fixture.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Run/Run_Room.h"
#include "support/gl_window.h"

namespace collision_test::index {
namespace {

// The values are positions in the object list that StartFive hands to StartGame, so the enum and
// that list must keep the same order. Ev(4, kTarget, 1) uses one of them to name the other object
// of the collision event.
enum Object { kEvent = 0, kTarget = 1, kPlain = 2, kSolid = 3, kManaged = 4 };
enum Id { kE = 100001, kT = 100002, kP = 100003, kS = 100004, kM = 100005 };

class SpatialIndex : public CollisionTest {
protected:
    // An object with a collision event with the target, the target, a plain
    // object, a solid one and a managed one; one instance of each, apart.
    void StartFive()
    {
        gamedata::Object managed = Obj("obj_managed", kBox);
        managed.managed = true;
        // With 16 x 16 sprites 100 apart, no two boxes touch: the event instance covers x 0 to 16,
        // the target 100 to 116, and so on. A search around one position can therefore find one
        // instance at most.
        StartGame({Obj("obj_event", kBox, {Ev(4, kTarget, 1)}), Obj("obj_target", kBox), Obj("obj_plain", kBox),
                   Obj("obj_solid", kBox, {}, true), managed},
                  {At(kEvent, kE, 0, 0), At(kTarget, kT, 100, 0), At(kPlain, kP, 200, 0), At(kSolid, kS, 300, 0),
                   At(kManaged, kM, 400, 0)});
    }
};

TEST_F(SpatialIndex, FilesParticipantsAndSolidInstancesOnly)
{
    StartFive();
    // Filed sorts the ids it returns, so the expected lists in these tests are written in
    // ascending id order.
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kE, kT, kS}));
    for (const int id : {kE, kT, kS}) EXPECT_FALSE(CollisionIsRemoved(ById(id))) << id;
    EXPECT_TRUE(CollisionIsRemoved(ById(kP)));
    // Made solid, the plain instance is filed at the next update; made
    // not solid again, it leaves at once.
    CInstance* plain = ById(kP);
    // Writing the flag directly tells the index nothing, so the instance has to be marked dirty by
    // hand for UpdateTree to look at it again.
    plain->m_instFlags |= INSTANCE_FLAG_SOLID;
    CollisionMarkDirty(plain);
    EXPECT_TRUE(s_dirty_list.Holds(plain));
    EXPECT_FALSE(s_test_list.Holds(plain)) << "it takes part in no collision event";
    UpdateTree();
    EXPECT_EQ(Filed(190, -10, 230, 30), std::vector<int>{kP});
    EXPECT_FALSE(s_dirty_list.Holds(plain));
    // No UpdateTree runs between this removal and the search below, so the entry must already be
    // gone from the tree itself and not merely be queued for removal.
    CollisionRemove(plain);
    plain->m_instFlags &= ~INSTANCE_FLAG_SOLID;
    EXPECT_TRUE(Filed(190, -10, 230, 30).empty());
}

TEST_F(SpatialIndex, MovesReachTheTreeAtTheNextUpdate)
{
    StartFive();
    CInstance* e = ById(kE);
    e->SetPosition(500, 500);
    EXPECT_TRUE(s_dirty_list.Holds(e));
    EXPECT_TRUE(s_test_list.Holds(e));
    EXPECT_EQ(Filed(-5, -5, 20, 20), std::vector<int>{kE}) << "the tree is not touched by the setter";
    UpdateTree();
    // The old place must be empty as well as the new one filled: an update that only inserted
    // would leave a second entry at 0, 0. The new box starts at 500, 500, so it covers the small
    // rectangle at 505.
    EXPECT_TRUE(Filed(-5, -5, 20, 20).empty());
    EXPECT_EQ(Filed(505, 505, 506, 506), std::vector<int>{kE});
}

TEST_F(SpatialIndex, BoxesThatAreNotFiniteNeverReachTheTree)
{
    StartFive();
    CInstance* e = ById(kE);
    CInstance* t = ById(kT);
    // The cases run in order on one instance, so each starts from the state the one before left,
    // and the last shows that an instance kept out comes back once its box is finite. At 3.0e38 a
    // float cannot resolve the sprite's 16 pixels, but the value is still below the largest finite
    // float, so that box must be filed.
    struct Case {
        const char* what;
        float x, y;
        bool filed;
    } const kCases[] = {
        {"x not a number", NAN, 0, false},
        {"y infinite", 0, INFINITY, false},
        {"x minus infinity", -INFINITY, 0, false},
        {"far but finite", 3.0e38f, -3.0e38f, true},
        {"back at the target", 100, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        e->SetPosition(c.x, c.y);
        UpdateTree();
        EXPECT_EQ(!CollisionIsRemoved(e), c.filed);
        const std::vector<int> filed = FiledAnywhere();
        // CollisionIsRemoved reports what the instance believes, while this count asks the tree.
        // One entry, not two, is required after the moves that file the instance.
        EXPECT_EQ(std::count(filed.begin(), filed.end(), kE), c.filed ? 1 : 0);
        EXPECT_EQ(e->Collision_Instance(t, true), c.filed && c.x == 100) << "only the real overlap meets";
        // A search from the instance itself neither crashes nor finds anything.
        HandleCollision();
    }
}

TEST_F(SpatialIndex, RemovalUnderAStaleBoxStillRemoves)
{
    StartFive();
    CInstance* e = ById(kE);
    // The box moves without the tree hearing of it.
    e->m_bboxLeft = 700;
    // The filed entry still lies at x 0 to 16 while the instance now claims 700 to 716. A removal
    // that trusted only the current box would search the wrong branch and leave an entry behind,
    // which the last check would find.
    e->m_bboxRight = 716;
    CollisionRemove(e);
    EXPECT_TRUE(CollisionIsRemoved(e));
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kT, kS}));
}

TEST_F(SpatialIndex, TakingAnotherInstancesStateKeepsItsOwnFiling)
{
    StartFive();
    CInstance* e = ById(kE);
    CInstance* p = ById(kP);
    // The ids go back afterwards: the room frees its instances by id.
    e->Assign(p, false);
    e->m_ID = kE;
    // The source instance is not in the tree and the receiver is, so the copied state must leave
    // the receiver's own filing mark alone.
    EXPECT_FALSE(CollisionIsRemoved(e)) << "still filed, so its entry can still be removed";
    CollisionRemove(e);
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kT, kS}));
    // The same in the other direction: the target is filed and the plain instance is not, and
    // taking the target's state must not make it look filed.
    p->Assign(ById(kT), false);
    p->m_ID = kP;
    EXPECT_TRUE(CollisionIsRemoved(p));
}

TEST_F(SpatialIndex, DestroyedOrDeactivatedInstancesOutOfTheTreeStayOut)
{
    StartFive();
    for (const uint32_t flag : {INSTANCE_FLAG_MARKED, INSTANCE_FLAG_DEACTIVATED, INSTANCE_FLAG_DESTROY_DEFERRED}) {
        CInstance* e = ById(kE);
        // The instance leaves the tree before the flag is set, so the check after the update shows
        // whether the flag stops it from being filed again, by recomputing its box or by the dirty
        // list.
        CollisionRemove(e);
        e->m_instFlags |= flag;
        e->Compute_BoundingBox(true);
        CollisionMarkDirty(e);
        UpdateTree();
        EXPECT_TRUE(CollisionIsRemoved(e)) << flag;
        e->m_instFlags &= ~flag;
        // Recomputing the box files the instance at once, without UpdateTree. This also restores
        // the starting state that the next flag's pass needs.
        e->Compute_BoundingBox(true);
        EXPECT_FALSE(CollisionIsRemoved(e)) << flag;
    }
}

TEST_F(SpatialIndex, ClearingARoomForgetsTheQueryMarks)
{
    StartFive();
    // The object's mark lets its instances be filed although they are neither solid nor part of a
    // collision event. The recomputed box below then puts the plain instance into the tree.
    Object_Data(kPlain)->m_Flags |= OBJECT_FLAG_IN_TREE;
    g_fast_collision_add_all_objects = true;
    ById(kP)->Compute_BoundingBox(true);
    ASSERT_FALSE(CollisionIsRemoved(ById(kP)));
    // Every room is cleared when it is made.
    delete new CRoom();
    EXPECT_FALSE(g_fast_collision_add_all_objects);
    EXPECT_EQ(Object_Data(kPlain)->m_Flags & OBJECT_FLAG_IN_TREE, 0u);
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kE, kT, kS})) << "rebuilt from the running room";
    EXPECT_TRUE(CollisionIsRemoved(ById(kP)));
}

TEST_F(SpatialIndex, RollbackGamesKeepManagedInstancesOut)
{
    StartFive();
    // Without the mark the managed instance would stay out in any case, as in the first test.
    // Setting it before each rebuild leaves the managed bit in g_CollisionTestFlags as the reason
    // for its absence during the rollback game.
    Object_Data(kManaged)->m_Flags |= OBJECT_FLAG_IN_TREE;
    RebuildTree(false);
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kE, kT, kS, kM}));
    Runner_StartRollbackMultiplayerGame();
    EXPECT_NE(g_CollisionTestFlags & INSTANCE_FLAG_MANAGED, 0u);
    Object_Data(kManaged)->m_Flags |= OBJECT_FLAG_IN_TREE;
    RebuildTree(false);
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kE, kT, kS}));
    Runner_EndRollbackMultiplayerGame();
    EXPECT_EQ(g_CollisionTestFlags & INSTANCE_FLAG_MANAGED, 0u);
    Object_Data(kManaged)->m_Flags |= OBJECT_FLAG_IN_TREE;
    RebuildTree(false);
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{kE, kT, kS, kM}));
}

TEST_F(SpatialIndex, RollbackSwitchesForgetThatEveryInstanceWasFiled)
{
    StartFive();
    // Returns the id of an instance whose box meets an 8 x 8 patch inside a 16 x 16 box placed at
    // x, y, or 0 if there is none.
    const auto at = [](float x, float y) {
        const CInstance* found = Command_CollisionRectangle(nullptr, x, y + 4, x + 8, y + 12, TARGET_ALL, false, false,
                                                            nullptr);
        return found != nullptr ? found->m_ID : 0;
    };
    // A query over all instances files the plain one too.
    EXPECT_EQ(at(200, 0), kP);
    ASSERT_TRUE(g_fast_collision_add_all_objects);
    CInstance* plain = ById(kP);
    // x and y hold where the plain instance was last found: 200, 0 at first, then 300, 200 after
    // the first switch, and it ends at 400, 200.
    float x = 200, y = 0;
    for (void (*rollbackSwitch)() : {Runner_StartRollbackMultiplayerGame, Runner_EndRollbackMultiplayerGame}) {
        rollbackSwitch();
        EXPECT_FALSE(g_fast_collision_add_all_objects);
        EXPECT_TRUE(CollisionIsRemoved(plain)) << "no object is marked for the queries any more";
        // Moved afterwards, it is found where it went, not where it was.
        plain->SetPosition(x + 100, 200);
        // This query files all instances again, which also gives the second switch something to
        // forget.
        EXPECT_EQ(at(x + 100, 200), kP);
        EXPECT_EQ(at(x, y), 0);
        const std::vector<int> filed = FiledAnywhere();
        EXPECT_EQ(std::count(filed.begin(), filed.end(), kP), 1);
        x += 100;
        y = 200;
    }
}

TEST_F(SpatialIndex, AShapeTestInsideASearchLeavesTheTreeAlone)
{
    std::vector<gamedata::RoomInstance> instances;
    // A grid of 20 columns and 15 rows with a step of 20, so neighbouring boxes are 4 apart. For n
    // = 21 the instance 100022 stands at 20, 20.
    for (int n = 0; n < 300; ++n) instances.push_back(At(0, 100001 + n, (n % 20) * 20, (n / 20) * 20));
    StartGame({Obj("obj_solid", kBox, {}, true)}, instances);
    UpdateTree();
    ASSERT_EQ(FiledAnywhere().size(), 300u);
    // Boxes out of date without the dirty list knowing: each shape test of
    // the search below brings one up to date.
    for (int n = 0; n < 300; ++n) ById(100001 + n)->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    CDS_List list;
    EXPECT_EQ(Command_CollisionRectangle(nullptr, -10, -10, 1000, 1000, 0, false, false, &list), nullptr);
    std::vector<int> ids;
    for (int n = 0; n < list.Size(); ++n) ids.push_back(static_cast<CInstance*>(list.GetValue(n)->ptr)->m_ID);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.size(), 300u);
    // On a sorted list std::unique returns the end only if no value repeats. Re-filing entries
    // while the search walks the tree could show one twice or skip one, and the size check above
    // covers the skipping.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "each instance found once";
    EXPECT_TRUE(s_dirty_list.Holds(ById(100001))) << "re-filed at the next update";
    UpdateTree();
    EXPECT_EQ(FiledAnywhere().size(), 300u);
    // The rectangle from 15 to 21 reaches the boxes ending at 16 and those starting at 20 on both
    // axes, which are n = 0, 1, 20 and 21.
    EXPECT_EQ(Filed(15, 15, 21, 21), (std::vector<int>{100001, 100002, 100021, 100022}));
}

TEST_F(SpatialIndex, RoomsFileTheirOwnInstancesAndResumeThem)
{
    gamedata::GameDataWriter w;
    AddSprites(w);
    // The object has a collision event with itself, so its instances belong in both the tree and
    // the test list.
    w.objects = {Obj("obj_event", kBox, {Ev(4, 0, 1)})};
    gamedata::Room first, second;
    first.name = "rm_first";
    first.flags = 1;  // persistent
    first.instances = {At(0, 100001, 10, 10), At(0, 100002, 50, 10)};
    second.name = "rm_second";
    second.instances = {At(0, 100003, 10, 10)};
    w.rooms = {first, second};
    Load(w);
    Start();
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{100001, 100002}));
    CInstance* kept = ById(100001);
    New_Room = 1;
    Frames(1);
    EXPECT_EQ(FiledAnywhere(), std::vector<int>{100003});
    // First and last being the same instance shows that the test list holds nothing else, so the
    // instances of the room left behind were unlinked.
    EXPECT_EQ(s_test_list.m_pFirst, ById(100003));
    EXPECT_EQ(s_test_list.m_pLast, ById(100003));
    // The kept room's instances wait outside the index while the other room runs.
    Frames(2);
    EXPECT_EQ(FiledAnywhere(), std::vector<int>{100003});
    EXPECT_FALSE(s_dirty_list.Holds(kept));
    EXPECT_FALSE(s_test_list.Holds(kept));
    New_Room = 0;
    Frames(1);
    EXPECT_EQ(FiledAnywhere(), (std::vector<int>{100001, 100002}));
}

TEST_F(SpatialIndex, RemovingManyInstancesRebuildsTheTreeOnce)
{
    // The two counts sit on either side of the limit: 250 marked instances are removed one by one,
    // 251 cause a rebuild.
    for (const int marked : {250, 251}) {
        SCOPED_TRACE(marked);
        std::vector<gamedata::RoomInstance> instances;
        for (int n = 0; n < 300; ++n) instances.push_back(At(0, 100001 + n, (n % 20) * 20, (n / 20) * 20));
        StartGame({Obj("obj_solid", kBox, {}, true)}, instances);
        for (int n = 0; n < marked; ++n) Command_Destroy(ById(100001 + n));
        // Empties the dirty list first, so that a survivor found on it afterwards was put there by
        // Run_RemoveMarked.
        UpdateTree();
        Run_RemoveMarked();
        // Id 100300 is n = 299, the last instance, which neither count reaches.
        const CInstance* survivor = ById(100300);
        ASSERT_NE(survivor, nullptr);
        // A rebuild marks every remaining instance dirty; single removals do not.
        EXPECT_EQ(s_dirty_list.Holds(survivor), marked >= 251);
        UpdateTree();
        EXPECT_EQ(FiledAnywhere().size(), size_t(300 - marked));
    }
}

TEST(CollisionTreeDrawing, OutlinesInTheLevelColours)
{
    test_support::GLWindow window;
    if (!window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
    InitTextureResources();
    window.Reset(0xFF000000);
    // Seven 16 x 16 boxes: two leaves under a root of level 1. The drawing
    // never looks at the entries' data.
    CInstanceTree* const saved = g_tree;
    g_tree = new CInstanceTree();
    for (int n = 0; n < 7; ++n) {
        CInstanceTree::Branch branch{};
        const float x = 4.0f + float(n % 4) * 14.0f, y = 4.0f + float(n / 4) * 24.0f;
        branch.m_rect = {{x, y}, {x + 16.0f, y + 16.0f}};
        // Distinct non-null values that point at no instance, so nothing may follow them while
        // this tree is in use.
        branch.m_data = reinterpret_cast<CInstance*>(static_cast<uintptr_t>(n + 1) * 64);
        g_tree->InsertRect(branch, &g_tree->m_root, 0);
    }
    // The green outlines counted below need a second level, so the test stops here if the seven
    // entries fit into one node.
    ASSERT_EQ(g_tree->m_root->m_level, 1);
    const int savedWidth = g_DeviceWidth, savedHeight = g_DeviceHeight;
    g_DeviceWidth = g_DeviceHeight = test_support::GLWindow::kWidth;
    DrawCollisionTree();
    Graphics::Flush();
    g_DeviceWidth = savedWidth;
    g_DeviceHeight = savedHeight;
    delete g_tree;
    g_tree = saved;

    int white = 0, green = 0, other = 0;
    for (int y = 0; y < test_support::GLWindow::kHeight; ++y) {
        for (int x = 0; x < test_support::GLWindow::kWidth; ++x) {
            const uint32_t rgb = test_support::GLWindow::Rgb(x, y);
            if (rgb == 0xFFFFFF) ++white;
            else if (rgb == 0x00FF00) ++green;
            else if (rgb != 0) ++other;
        }
    }
    // The bounds are deliberately loose, 112 white and 32 green pixels, because neighbouring boxes
    // overlap by 2 pixels and outlines can cover one another.
    EXPECT_GT(white, 7 * 16) << "each instance's outline";
    EXPECT_GT(green, 2 * 16) << "the two leaves' covers, grown by their parent's level";
    EXPECT_EQ(other, 0);
    // The point 12, 12 is inside the first box, which spans 4 to 20, and left of the second, which
    // starts at 18, so a filled box would colour it.
    EXPECT_EQ(test_support::GLWindow::Rgb(12, 12), 0u) << "outlines only";
    FreeTextureResources();
    window.Close();
}

}  // namespace
}  // namespace collision_test::index
