// The collision and instance queries over a writer-made room: shape queries
// over the index and the direct walks, first-use filing, placement tests,
// counts with pending changes, distances and the changes at a point.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "collision/collision_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Run/Run_Room.h"
#include "Files/Support/Support_Data_Structures.h"
#include "object-model/Javascript_Property.h"

namespace collision_test::queries {
namespace {

// Each value is the position of that object in the list SetUp hands to StartGame, so the two
// orders must change together. The tests use 99 as an object index past the end of that list.
enum Object { kWall = 0, kParent = 1, kChild = 2, kMover = 3, kPreciseObj = 4, kManagedObj = 5, kEmpty = 6 };
// Boxes are 16 x 16 from their position.
enum Id : int {
    kW1 = 100001,  // wall (solid) at (100, 100)
    kW2 = 100002,  // wall at (200, 100)
    kP = 100003,   // parent at (300, 100)
    kC = 100004,   // child of the parent at (400, 100)
    kM = 100005,   // the caller at (500, 100)
    kX = 100006,   // precise at (600, 100), its left half solid
    kG = 100007,   // managed and solid at (700, 100)
};

// GoogleTest builds a new fixture for each test, so a test may move, destroy or change instances
// without putting them back for the next one.
class Queries : public CollisionTest {
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        gamedata::Object child = Obj("obj_child", kBox);
        child.parent = kParent;
        gamedata::Object managed = Obj("obj_managed", kBox, {}, true);
        managed.managed = true;
        // The instances are listed with the first wall before the second and the parent before the
        // child. The tie cases of the nearest and furthest test depend on that order. No instance
        // of obj_empty is placed, which gives the queries an object that exists but has nothing to
        // find.
        StartGame({Obj("obj_wall", kBox, {}, true), Obj("obj_parent", kBox), child, Obj("obj_mover", kBox),
                   Obj("obj_precise", kPrecise), managed, Obj("obj_empty", kBox)},
                  {At(kWall, kW1, 100, 100), At(kWall, kW2, 200, 100), At(kParent, kP, 300, 100),
                   At(kChild, kC, 400, 100), At(kMover, kM, 500, 100), At(kPreciseObj, kX, 600, 100),
                   At(kManagedObj, kG, 700, 100)});
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // without a room.
        ASSERT_NE(Run_Room, nullptr);
    }

    // Zero stands for no instance in the expected values. The ids of the room start at 100001, so
    // it can't be mistaken for one of them.
    static int IdOf(const CInstance* instance) { return instance != nullptr ? instance->m_ID : 0; }

    // Reads the ids out of a result list and sorts them. The order in which a query fills its list
    // is therefore not tested, and expected lists must be written in ascending order.
    static std::vector<int> Ids(CDS_List& list)
    {
        std::vector<int> ids;
        for (int n = 0; n < list.Size(); ++n) {
            const RValue* value = list.GetValue(n);
            EXPECT_EQ(value->kind, uint32_t(VALUE_PTR));
            ids.push_back(static_cast<CInstance*>(value->ptr)->m_ID);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

enum Query { kPointQ, kRectQ, kEllipseQ, kLineQ };

// Gives the four shape queries one signature so that a table can drive them. A point query ignores
// x2 and y2, and the return after the switch is reached only by a value outside the enum.
CInstance* Ask(Query query, CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
               bool notMe, CDS_List* list)
{
    switch (query) {
    case kPointQ: return Command_CollisionPoint(self, x1, y1, target, precise, notMe, list);
    case kRectQ: return Command_CollisionRectangle(self, x1, y1, x2, y2, target, precise, notMe, list);
    case kEllipseQ: return Command_CollisionEllipse(self, x1, y1, x2, y2, target, precise, notMe, list);
    case kLineQ: return Command_CollisionLine(self, x1, y1, x2, y2, target, precise, notMe, list);
    }
    return nullptr;
}

// Boxes are 16 wide, so (408, 108) lies in the child at 400 to 416 and is found through kParent,
// while (308, 108) on the parent is not found through kChild. The ellipse from 414 to 434 has its
// centre at (424, 124) and radius 10. The child's corner (416, 116) is 8 away both ways, about
// 11.3 in all, so only the bounding boxes meet.
TEST_F(Queries, ShapeQueriesFindTheTargetsInstances)
{
    struct Case {
        const char* what;
        Query query;
        float x1, y1, x2, y2;
        int target;
        bool precise, notMe;
        std::vector<int> found;  // the list form, sorted; the single form finds one of them
    } const kCases[] = {
        {"point, all", kPointQ, 108, 108, 0, 0, TARGET_ALL, false, false, {kW1}},
        {"point, the wall object", kPointQ, 108, 108, 0, 0, kWall, false, false, {kW1}},
        {"point, a child through its parent", kPointQ, 408, 108, 0, 0, kParent, false, false, {kC}},
        {"point, a parent is not its child", kPointQ, 308, 108, 0, 0, kChild, false, false, {}},
        {"point on the caller, not me", kPointQ, 508, 108, 0, 0, TARGET_ALL, false, true, {}},
        {"point on the caller", kPointQ, 508, 108, 0, 0, TARGET_ALL, false, false, {kM}},
        {"point on the clear half, precise", kPointQ, 612, 105, 0, 0, kPreciseObj, true, false, {}},
        {"point on the clear half, not precise", kPointQ, 612, 105, 0, 0, kPreciseObj, false, false, {kX}},
        {"point not a number", kPointQ, NAN, 108, 0, 0, TARGET_ALL, false, false, {}},
        {"rectangle over both walls", kRectQ, 90, 90, 210, 110, kWall, false, false, {kW1, kW2}},
        {"rectangle, corners swapped", kRectQ, 210, 110, 90, 90, TARGET_ALL, false, false, {kW1, kW2}},
        {"rectangle, the caller's own id, not me", kRectQ, 490, 90, 520, 120, kM, false, true, {}},
        {"rectangle, the caller's own id", kRectQ, 490, 90, 520, 120, kM, false, false, {kM}},
        {"rectangle, all, not me", kRectQ, 490, 90, 520, 120, TARGET_ALL, false, true, {}},
        {"rectangle, noone", kRectQ, 0, 0, 1000, 1000, TARGET_NOONE, false, false, {}},
        {"rectangle, no such object", kRectQ, 0, 0, 1000, 1000, 99, false, false, {}},
        {"rectangle, an object without instances", kRectQ, 0, 0, 1000, 1000, kEmpty, false, false, {}},
        {"rectangle not a number", kRectQ, 90, NAN, 210, 110, TARGET_ALL, false, false, {}},
        {"ellipse over the child", kEllipseQ, 395, 95, 425, 125, kParent, false, false, {kC}},
        {"ellipse beside its corner", kEllipseQ, 414, 114, 434, 134, kParent, false, false, {}},
        {"ellipse not a number", kEllipseQ, 395, 95, NAN, 125, kParent, false, false, {}},
        {"line through the parent's family", kLineQ, 0, 108, 1000, 108, kParent, false, false, {kP, kC}},
        {"line from the right", kLineQ, 1000, 108, 0, 108, kWall, false, false, {kW1, kW2}},
        {"line above everything", kLineQ, 0, 50, 1000, 50, TARGET_ALL, false, false, {}},
        {"line not a number", kLineQ, 0, 108, NAN, 108, TARGET_ALL, false, false, {}},
    };
    // The mover is the caller throughout. This matters for the cases with notMe set, where a shape
    // over 500 to 516 must not return it, even when the target is its own id.
    CInstance* self = ById(kM);
    for (const Case& c : kCases) {
        // A new list for each case keeps the finds of one case out of the next comparison.
        CDS_List list;
        // Given a list, the query reports through it alone and returns null, even when it finds
        // something.
        EXPECT_EQ(Ask(c.query, self, c.x1, c.y1, c.x2, c.y2, c.target, c.precise, c.notMe, &list), nullptr) << c.what;
        EXPECT_EQ(Ids(list), c.found) << c.what;
        // The same query without a list returns a single instance. Where several match, as with
        // the rectangle over both walls, either one is accepted, because the case doesn't fix
        // which comes first.
        const int one = IdOf(Ask(c.query, self, c.x1, c.y1, c.x2, c.y2, c.target, c.precise, c.notMe, nullptr));
        // An empty expectation needs its own check: searching an empty vector gives end(), so the
        // membership test below would fail for the correct answer 0.
        if (c.found.empty()) {
            EXPECT_EQ(one, 0) << c.what;
        }
        else EXPECT_NE(std::find(c.found.begin(), c.found.end(), one), c.found.end()) << c.what;
    }
}

// The steps build on each other: the first assertions need a room no query has touched, and each
// later query files more instances than the one before.
TEST_F(Queries, AnObjectsInstancesAreFiledOnFirstUseAndFoundInTheSameCall)
{
    ASSERT_TRUE(CollisionIsRemoved(ById(kP)));
    ASSERT_TRUE(CollisionIsRemoved(ById(kC)));
    // The rectangle from 290 to 310 overlaps the parent at 300 to 316. The parent was not in the
    // index before this call, so finding it shows that filing happens before the search.
    EXPECT_EQ(IdOf(Command_CollisionRectangle(ById(kM), 290, 90, 310, 110, kParent, false, false, nullptr)), kP);
    EXPECT_FALSE(CollisionIsRemoved(ById(kP)));
    EXPECT_FALSE(CollisionIsRemoved(ById(kC))) << "descendants are filed with their ancestor";
    // The query named the parent, yet the child's own object carries the flag as well, so filing
    // marks the descendants' objects and not just their instances.
    EXPECT_NE(Object_Data(kChild)->m_Flags & OBJECT_FLAG_IN_TREE, 0u);
    EXPECT_TRUE(CollisionIsRemoved(ById(kM))) << "other objects stay out";
    // Marked, the object's instances follow their moves.
    ById(kC)->SetPosition(800, 800);
    // The child now covers 800 to 816 both ways, and the line at y 808 crosses it there. An index
    // still holding the old place at (400, 100) would miss it.
    EXPECT_EQ(IdOf(Command_CollisionLine(nullptr, 790, 808, 830, 808, kChild, false, false, nullptr)), kC);

    // The first query over all instances files every object's instances.
    EXPECT_FALSE(g_fast_collision_add_all_objects);
    // The mover is still out of the index here, as checked above. A query for TARGET_ALL has to
    // file it first and then find it at 500 to 516.
    EXPECT_EQ(IdOf(Command_CollisionRectangle(nullptr, 490, 90, 510, 110, TARGET_ALL, false, false, nullptr)), kM);
    EXPECT_TRUE(g_fast_collision_add_all_objects);
    EXPECT_FALSE(CollisionIsRemoved(ById(kM)));
}

TEST_F(Queries, FilingForQueriesLeavesOutWhatTheIndexWouldNotKeepUpToDate)
{
    // The switch is set before the rebuild and the query, so that both already treat the instance
    // of obj_managed as managed.
    g_enableManagedObjects = true;
    RebuildTree(true);
    ASSERT_TRUE(CollisionIsRemoved(ById(kG)));
    // This query is made for its side effect and its result is dropped. The rectangle from 0 to 1
    // touches no instance, but the target TARGET_ALL still causes the filing.
    Command_CollisionRectangle(nullptr, 0, 0, 1, 1, TARGET_ALL, false, false, nullptr);
    EXPECT_TRUE(CollisionIsRemoved(ById(kG))) << "managed instances are tested directly";
    EXPECT_FALSE(CollisionIsRemoved(ById(kP)));
    // Moved, the filed instances are found where they now are.
    ById(kP)->SetPosition(900, 900);
    // The parent now covers 900 to 916, which contains this small rectangle. Its old box at 300 to
    // 316 does not, so the hit depends on the index having followed the move.
    EXPECT_EQ(IdOf(Command_CollisionRectangle(nullptr, 905, 905, 906, 906, TARGET_ALL, false, false, nullptr)), kP);
}

// The expected way is 1 for a search through the index, 2 for testing the instances directly, and
// -1 when there is nothing to search. An object without instances gives -1 but still hands back
// its object.
TEST_F(Queries, TheWayOfEachTarget)
{
    // The pointer is shared by all cases and not reset between them. The last case, TARGET_ALL
    // after a managed object, therefore also shows that the function clears what an earlier call
    // left there.
    CObjectHV* object = nullptr;
    struct Case {
        int target;
        bool managed;
        int way;
        CObjectHV* object;
    } const kCases[] = {
        {kM, false, 2, nullptr},         {99, false, -1, nullptr},
        {TARGET_NOONE, false, -1, nullptr}, {kEmpty, false, -1, Object_Data(kEmpty)},
        {kWall, false, 1, Object_Data(kWall)}, {kManagedObj, true, 2, Object_Data(kManagedObj)},
        {kManagedObj, false, 1, Object_Data(kManagedObj)}, {TARGET_ALL, false, 1, nullptr},
    };
    for (const Case& c : kCases) {
        // The same target kManagedObj is expected to go way 2 with the switch on and way 1 with it
        // off, so the switch must be set before each call.
        g_enableManagedObjects = c.managed;
        EXPECT_EQ(ShouldUseFastCollision(c.target, &object), c.way) << c.target;
        EXPECT_EQ(object, c.object) << c.target;
    }
}

// At x 108 the caller covers 108 to 124 and overlaps the wall at 100 to 116. At 395 it covers 395
// to 411 and overlaps the child, which isn't solid: the place is free, though not empty for
// kParent. The free check takes no target, so it is false beside the wall even in the cases whose
// target finds nothing.
TEST_F(Queries, PlacementQueriesPutTheCallerBack)
{
    struct Case {
        const char* what;
        float x, y;
        int target;
        int place;    // instance_place, 0 for none
        bool empty;   // place_empty
        bool free;    // place_free
    } const kCases[] = {
        {"on a wall", 108, 100, kWall, kW1, false, false},
        {"on a wall, all", 108, 100, TARGET_ALL, kW1, false, false},
        {"on a wall, by id", 108, 100, kW1, kW1, false, false},
        {"on a wall, the other's id", 108, 100, kW2, 0, true, false},
        {"on the child, its parent", 395, 100, kParent, kC, false, true},
        {"on the child, the wall object", 395, 100, kWall, 0, true, true},
        {"no such object", 108, 100, 99, 0, true, false},
        {"noone", 108, 100, TARGET_NOONE, 0, true, false},
        {"in the open", 150, 300, TARGET_ALL, 0, true, true},
        {"where it stands, itself", 500, 100, kM, 0, true, true},
        {"not a number", NAN, 100, TARGET_ALL, 0, true, true},
    };
    CInstance* self = ById(kM);
    for (const Case& c : kCases) {
        // The four commands run one after another on the same caller, so one that left it
        // displaced would also be caught by the position checks that follow.
        EXPECT_EQ(IdOf(Command_InstancePlace(self, c.x, c.y, c.target, nullptr)), c.place) << c.what;
        EXPECT_EQ(Command_IsMeeting(self, c.target, c.x, c.y), c.place != 0) << c.what;
        EXPECT_EQ(Command_IsEmpty(self, c.x, c.y, c.target), c.empty) << c.what;
        EXPECT_EQ(Command_IsFree(self, c.x, c.y), c.free) << c.what;
        // Exact comparison is intended: the caller has to get back its very position, also after
        // the case that asks for a place that is not a number.
        EXPECT_EQ(self->m_x, 500.0f) << c.what;
        EXPECT_EQ(self->m_y, 100.0f) << c.what;
        // The index answers for the place it is back at.
        EXPECT_EQ(IdOf(Command_CollisionRectangle(nullptr, 505, 105, 506, 106, kMover, false, false, nullptr)), kM)
            << c.what;
    }
    // Eight times as wide, at (100, 100) the caller spans both walls.
    self->SetImageScaleX(8.0f);
    CDS_List list;
    // Sixteen pixels times eight is 128, so the caller reaches from 100 to 228 and covers the
    // second wall at 200 to 216. At its normal width it would end at 116 and meet the first wall
    // only.
    EXPECT_EQ(Command_InstancePlace(self, 100, 100, TARGET_ALL, &list), nullptr);
    EXPECT_EQ(Ids(list), (std::vector<int>{kW1, kW2}));
}

TEST_F(Queries, ACallerThatIsNotAnInstanceIsRefused)
{
    // The cast gives the commands a pointer of the right type to an object of the wrong kind, so
    // they have to tell from the object itself that it can't be moved.
    auto* plain = reinterpret_cast<CInstance*>(JS_NewPlainObject());
    ZTErrorCapture capture;
    // A refused call answers as if nothing was in the way: no instance, not meeting, empty and
    // free. The captured messages are what tells a refusal from a real empty place.
    EXPECT_EQ(Command_InstancePlace(plain, 108, 100, TARGET_ALL, nullptr), nullptr);
    EXPECT_FALSE(Command_IsMeeting(plain, TARGET_ALL, 108, 100));
    EXPECT_TRUE(Command_IsEmpty(plain, 108, 100, TARGET_ALL));
    EXPECT_TRUE(Command_IsFree(plain, 108, 100));
    g_enableManagedObjects = true;
    EXPECT_TRUE(Command_IsFree(plain, 108, 100)) << "the managed walk has no caller to move either";
    // One message is expected for each of the five calls above, two of them to Command_IsFree. A
    // call added to this test changes the count.
    EXPECT_EQ(capture.messages(), std::vector<std::string>(5, "current self is not an instance"));
}

TEST_F(Queries, PlaceFreeSeesSolidManagedInstancesDuringARollbackGame)
{
    Runner_StartRollbackMultiplayerGame();
    g_enableManagedObjects = true;
    // The checks below start with the managed instance out of the index, so an index lookup alone
    // would not see it.
    ASSERT_TRUE(CollisionIsRemoved(ById(kG)));
    CInstance* self = ById(kM);
    // At 705 the caller covers 705 to 721 and overlaps the managed instance at 700 to 716, which
    // is solid.
    EXPECT_FALSE(Command_IsFree(self, 705, 100));
    EXPECT_FALSE(Command_IsFree(self, 108, 100)) << "and the other solid instances";
    EXPECT_TRUE(Command_IsFree(self, 395, 100)) << "the child is not solid";
    EXPECT_FALSE(Command_IsEmpty(self, 705, 100, kManagedObj)) << "a managed target is walked directly";
    EXPECT_EQ(self->m_x, 500.0f);
    Runner_EndRollbackMultiplayerGame();
}

// The steps share one room and the counts carry over, so a step inserted in the middle changes the
// numbers expected after it.
TEST_F(Queries, InstanceCountsTakePendingChangesAndActivations)
{
    struct Count {
        int target, count;
    };
    auto expect = [](const char* when, std::initializer_list<Count> counts) {
        for (const Count& c : counts) EXPECT_EQ(Command_InstanceNumber(c.target), c.count) << when << " " << c.target;
    };
    // Counting an object includes its descendants: kParent gives 2 for one parent and one child.
    // An instance id counts as 1, and unknown targets as 0.
    expect("at the start", {{TARGET_ALL, 7}, {kWall, 2}, {kParent, 2}, {kChild, 1}, {kW2, 1}, {99, 0}, {TARGET_NOONE, 0}});

    // A wall changes into the child: counted for the child and its parent, no longer for the wall.
    ById(kW2)->ChangeObjectIndex(kChild);
    // The second wall is now a child, so walls drop from 2 to 1, children rise from 1 to 2 and the
    // parent's family from 2 to 3, while the total stays at 7.
    expect("after a change", {{TARGET_ALL, 7}, {kWall, 1}, {kParent, 3}, {kChild, 2}, {kW2, 1}});

    // Deactivated and moved to the deactivated list, then activated this step.
    CInstance* child = ById(kC);
    child->Deactivate();
    // Without kC the total drops from 7 to 6 and the parent's family from 3 to 2, although the
    // room's lists have not been updated yet.
    expect("deactivated", {{TARGET_ALL, 6}, {kParent, 2}, {kC, 0}});
    Run_Room->UpdateActive();
    // The pending list is emptied after the update, so the activation below is the only pending
    // entry when the counts are taken again.
    g_InstanceActivateDeactive.Clear();
    ASSERT_NE(child->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST, 0u);
    child->Activate();
    expect("activation pending", {{kParent, 3}, {kChild, 2}, {kWall, 1}, {kC, 1}});

    // Setting the flag directly tests that counting itself skips marked instances. The other wall
    // became a child above, so no wall is left to count.
    ById(kW1)->m_instFlags |= INSTANCE_FLAG_MARKED;
    expect("destroyed", {{kWall, 0}, {kW1, 0}});
}

TEST_F(Queries, AnObjectChangeIsOverWhenTheListsAreRelinked)
{
    // Compares addresses and never reads through the instance pointer. That allows the search for
    // w2 at the end, after Run_RemoveMarked has removed it and the pointer serves as a bare
    // address.
    auto listed = [](int object, const CInstance* instance) {
        for (const SInstanceListNode* n = Object_Data(object)->m_InstancesRecursive.m_pFirst; n != nullptr; n = n->m_pNext)
            if (n->m_pInstance == instance) return true;
        return false;
    };
    CInstance* w2 = ById(kW2);
    w2->ChangeObjectIndex(kChild);
    UpdateActiveLists();
    EXPECT_EQ(w2->m_instFlags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
    // The second round repeats the counts after one more update, which would expose an instance
    // that is linked again each time the lists are relinked.
    for (int step = 0; step < 2; ++step) {
        EXPECT_EQ(Command_InstanceNumber(kChild), 2) << step;
        EXPECT_EQ(Command_InstanceNumber(kParent), 3) << step;
        EXPECT_EQ(Command_InstanceNumber(kWall), 1) << step;
        UpdateActiveLists();
    }
    // Changed back and destroyed in the same step: no object keeps it listed.
    w2->ChangeObjectIndex(kWall);
    // No UpdateActiveLists runs between the change and the removal, so the instance goes while its
    // object change is still pending. The removal has to unlink it from the lists of its former
    // object and that object's parent too.
    Command_Destroy(w2);
    Run_RemoveMarked();
    EXPECT_EQ(ById(kW2), nullptr);
    for (int object : {kWall, kParent, kChild}) EXPECT_FALSE(listed(object, w2)) << object;
    EXPECT_EQ(Command_InstanceNumber(kChild), 1);
    EXPECT_EQ(Command_InstanceNumber(kWall), 1);
}

// Distances run to an instance's position, not its box. From x 150 the walls at 100 and 200 are
// both 50 away, so the first one is nearest and furthest alike. Measured to the boxes it would be
// 34 against 50, and the second wall would be furthest.
TEST_F(Queries, NearestAndFurthestKeepTheEarlierInstanceOnTies)
{
    struct Case {
        float x, y;
        int target;
        int nearest, furthest;
    } const kCases[] = {
        {150, 100, kWall, kW1, kW1},       // both walls 50 away
        {201, 100, kWall, kW2, kW1},
        {350, 100, kParent, kP, kP},       // parent and child 50 away
        {1000, 100, TARGET_ALL, kG, kW1},
        {150, 100, kW1, 0, 0},             // an id is no target here
        {150, 100, 99, 0, 0},
        {150, 100, kEmpty, 0, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(IdOf(Command_InstanceNearest(c.x, c.y, c.target)), c.nearest) << c.x << " " << c.target;
        EXPECT_EQ(IdOf(Command_InstanceFurthest(c.x, c.y, c.target)), c.furthest) << c.x << " " << c.target;
    }
}

// The point queries here respect precise shapes without being asked: (603, 105) is on the solid
// left half of kX and finds it, (612, 105) is on the clear half and does not.
TEST_F(Queries, PositionsFindDestroyAndChange)
{
    struct Case {
        float x, y;
        int target;
        int found;
    } const kCases[] = {
        {108, 108, TARGET_ALL, kW1}, {108, 108, kParent, 0}, {408, 108, kParent, kC},
        {603, 105, kX, kX},          {612, 105, kX, 0},      {NAN, 108, TARGET_ALL, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(IdOf(Command_InstancePosition(c.x, c.y, c.target, nullptr)), c.found) << c.x << " " << c.target;
        EXPECT_EQ(Command_ObjectAt(c.x, c.y, c.target), c.found != 0) << c.x << " " << c.target;
    }

    Command_DestroyAt(108, 108);
    // Destroying only marks the instance at this stage. ById still returns it, while the query at
    // the same point already passes over it.
    EXPECT_NE(ById(kW1)->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_EQ(ById(kW2)->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_FALSE(Command_ObjectAt(108, 108, TARGET_ALL));

    {
        // The capture lives in its own block, so it ends before the valid change that follows.
        ZTErrorCapture capture;
        Command_ChangeAt(308, 108, 99, false);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"Asking to change into non-existing object: 99"});
    }
    Command_ChangeAt(308, 108, kWall, false);
    // The point (308, 108) lies in the parent's box alone, so the child keeps its object although
    // it belongs to the parent's family.
    EXPECT_EQ(ById(kP)->m_ObjectIndex, kWall);
    EXPECT_EQ(ById(kC)->m_ObjectIndex, kChild);
}

TEST_F(Queries, WithoutARoomNothingIsFound)
{
    // The caller and the room are fetched while Run_Room is still set, so the commands get a real
    // instance and the lack of a room is the one thing that differs.
    CInstance* self = ById(kM);
    CRoom* room = Run_Room;
    Run_Room = nullptr;
    EXPECT_EQ(Command_CollisionPoint(self, 108, 108, TARGET_ALL, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_CollisionRectangle(self, 0, 0, 999, 999, TARGET_ALL, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_CollisionLine(self, 0, 108, 999, 108, TARGET_ALL, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_InstancePlace(self, 108, 100, TARGET_ALL, nullptr), nullptr);
    EXPECT_FALSE(Command_IsMeeting(self, TARGET_ALL, 108, 100));
    EXPECT_TRUE(Command_IsEmpty(self, 108, 100, TARGET_ALL));
    EXPECT_TRUE(Command_IsFree(self, 108, 100));
    EXPECT_EQ(Command_InstanceNumber(TARGET_ALL), 0);
    EXPECT_EQ(Command_InstanceNearest(0, 0, TARGET_ALL), nullptr);
    // With a room, the point (108, 108) would hit the first wall. These two calls return nothing
    // to compare, so the wall is checked once the room is back.
    Command_ChangeAt(108, 108, kParent, false);
    Command_DestroyAt(108, 108);
    Run_Room = room;
    EXPECT_EQ(ById(kW1)->m_ObjectIndex, kWall);
    EXPECT_EQ(ById(kW1)->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
}

}  // namespace
}  // namespace collision_test::queries
