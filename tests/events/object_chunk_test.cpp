// The object chunk: fields by version, parents and inherited events, collision
// expansion, per-event lists, parent cycles and damaged chunks.
#include "events_fixture.h"

using namespace events_test;
using gamedata::Event;

namespace {

int CodeOf(const CEvent* event) { return event != nullptr && event->m_pCode != nullptr ? event->m_pCode->m_index : -1; }

}  // namespace

TEST_F(EventsTest, RecordFieldsAndPhysicsFollowTheVersion)
{
    struct Case {
        uint8_t version;
        bool physics;
        float friction;
        bool kinematic;
        int points;
    };
    const Case kCases[] = {
        {17, true, 0.75f, true, 2},
        {8, true, 0.2f, false, 2},  // friction, awake and kinematic arrive with version 9
        {5, false, 0.2f, false, 0},  // no physics block at all
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.version));
        Object_Init();
        gamedata::Object o = Obj("obj_box", -1, {{3, 0, 7}});
        o.sprite = 4;
        o.visible = false;
        o.solid = true;
        o.persistent = true;
        o.managed = true;
        o.depth = -20;
        o.mask = 9;
        o.usesPhysics = true;
        o.friction = 0.75f;
        o.kinematic = true;
        o.density = 2.5f;
        o.points = {{1.0f, 2.0f}, {3.0f, 4.0f}};
        Build({o}, c.version);
        ASSERT_TRUE(Load());

        const CObjectHV* object = Object_Data(0);
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->m_pName, "obj_box");
        EXPECT_EQ(object->m_SpriteIndex, 4);
        EXPECT_EQ(object->m_Depth, -20);
        EXPECT_EQ(object->m_MaskIndex, 9);
        EXPECT_EQ(object->m_Flags & ~OBJECT_FLAG_EXPANDED,
                  OBJECT_FLAG_SOLID | OBJECT_FLAG_PERSISTENT | OBJECT_FLAG_MANAGED | OBJECT_FLAG_COLLISION_ENABLED);
        EXPECT_TRUE(g_AnyManagedObject);
        EXPECT_EQ(object->m_UsesPhysics, c.physics);
        EXPECT_FLOAT_EQ(object->m_Friction, c.friction);
        EXPECT_EQ(object->m_Kinematic, c.kinematic);
        ASSERT_EQ(object->m_PointCount, c.points);
        if (c.points > 0) {
            EXPECT_FLOAT_EQ(object->m_pShapePoints[3], 4.0f);
        }
        // The events follow whichever block came last.
        EXPECT_EQ(CodeOf(object->GetEventDirect(3, 0)), 7);
        // The internal object comes after the loaded ones.
        EXPECT_EQ(g_DummyObjectIndex, 1);
        EXPECT_STREQ(Object_Name(1), "__ZTInternalObject__1");
    }
}

TEST_F(EventsTest, EmptySlotsAndSharedNames)
{
    BuildAndLoad({Obj("twin"), std::nullopt, Obj("twin")});
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_EQ(g_ObjectNumber, 4);  // three slots and the internal object
    EXPECT_EQ(Object_Find("twin"), 0);
    EXPECT_STREQ(Object_Name(1), "<undefined>");
}

// grand: draw 0, step 1, alarm 0 with code 5; parent (of grand): draw 2;
// child (of parent): create 3; orphan names a parent that does not exist.
TEST_F(EventsTest, EventsAreInheritedFromTheNearestAncestor)
{
    BuildAndLoad({
        Obj("grand", -1, {{8, 0, 0}, {3, 0, 1}, {2, 0, 5}}),
        Obj("parent", 0, {{8, 0, 2}}),
        Obj("child", 1, {{0, 0, 3}}),
        Obj("orphan", 77, {{0, 0, 4}}),
    });
    struct Case {
        int object, type, sub;
        int code;   // -1: no event
        int owner;  // Current_Object while it runs
    };
    const Case kCases[] = {
        {2, 8, 0, 2, 1},    // the parent's own draw hides the grandparent's
        {2, 3, 0, 1, 0},    // step two levels up
        {2, 2, 0, 5, 0},
        {2, 0, 0, 3, 2},    // own event
        {1, 8, 0, 2, 1},
        {1, 0, 0, -1, 1},   // a parent does not inherit from its child
        {0, 8, 0, 0, 0},
        {3, 8, 0, -1, 3},   // a missing parent ends the chain
        {3, 0, 0, 4, 3},
        {2, 3, 1, -1, 2},   // another sub-number is another event
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "object " << c.object << " event " << c.type << "," << c.sub);
        int owner = -5;
        const CEvent* found = Find_Event(c.object, c.type, c.sub, owner);
        EXPECT_EQ(CodeOf(found), c.code);
        EXPECT_EQ(owner, c.owner);

        g_runs.clear();
        CInstance* instance = Spawn(c.object);
        Perform_Event(instance, instance, c.type, c.sub);
        if (c.code < 0) {
            EXPECT_TRUE(g_runs.empty());
        } else {
            ASSERT_EQ(g_runs.size(), 1u);
            EXPECT_EQ(g_runs[0], (EventRun{c.code, instance->m_ID, c.owner, c.type, c.sub}));
        }
        EXPECT_EQ(Current_Object, -1);
    }
    EXPECT_EQ(Object_Data(2)->m_pParent, Object_Data(1));
    EXPECT_EQ(Object_Data(3)->m_pParent, nullptr);
    EXPECT_TRUE(Object_Data(2)->IsDecendentOf(0));
    EXPECT_FALSE(Object_Data(0)->IsDecendentOf(0));
}

TEST_F(EventsTest, InheritedHandlerCallsItsParentsVersion)
{
    // Each level's draw passes on to the parent of the object whose event runs.
    BuildAndLoad({
        Obj("base", -1, {{8, 0, 0}}),
        Obj("middle", 0, {{8, 0, 1}}),
        Obj("leaf", 1),
    });
    g_action = [](int, CInstance* self, CInstance* other) {
        const CObjectHV* running = Object_Data(Current_Object);
        Perform_Event_Object(self, other, running->m_ParentIndex, Current_Event_Type, Current_Event_Number);
    };
    CInstance* leaf = Spawn(2);
    Perform_Event(leaf, leaf, 8, 0);
    const std::vector<EventRun> expected{{1, leaf->m_ID, 1, 8, 0}, {0, leaf->m_ID, 0, 8, 0}};
    EXPECT_EQ(g_runs, expected);
    EXPECT_EQ(Current_Object, -1);
    EXPECT_EQ(g_EventDepth, 0);
}

// a collides with b (code 0) and b2 (code 1); b has children b1 and b2, b1 has
// b11; a2 (child of a) collides with b1 itself (code 2).
TEST_F(EventsTest, CollisionEventsCoverTheOtherObjectsDescendants)
{
    BuildAndLoad({
        Obj("a", -1, {{4, 1, 0}, {4, 3, 1}}),
        Obj("b"),
        Obj("b1", 1),
        Obj("b2", 1),
        Obj("b11", 2),
        Obj("a2", 0, {{4, 2, 2}}),
        Obj("loner"),
    });
    struct Case {
        int object, other, code;
    };
    const Case kCases[] = {
        {0, 1, 0}, {0, 2, 0}, {0, 4, 0}, {0, 3, 1},  // b2 has its own event
        {5, 1, 0}, {5, 2, 2}, {5, 4, 2}, {5, 3, 1},  // a2's own b1 event covers b11
        {6, 1, -1}, {1, 0, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.object << " with " << c.other);
        EXPECT_EQ(CodeOf(Object_Data(c.object)->GetEventRecursive(4, c.other)), c.code);
    }
    EXPECT_EQ(Object_Data(5)->GetEventDirect(4, 1), nullptr);
    EXPECT_NE(Object_Data(5)->GetEventDirect(4, 4), nullptr);

    g_FunctionClassifications = 0;
    Object_Data(6)->m_UsesPhysics = true;  // physics keeps the pair set
    Create_Object_Lists();
    for (int index : {0, 1, 2, 3, 4, 5}) EXPECT_NE(Object_Data(index)->m_Flags & OBJECT_FLAG_COLLISION, 0u) << index;
    EXPECT_EQ(Object_Data(6)->m_Flags & OBJECT_FLAG_COLLISION, 0u);
    EXPECT_GE(g_col_pairs->FindPositionCheckKey(CollisionPairKey(0, 4)), 0);
    EXPECT_GE(g_col_pairs->FindPositionCheckKey(CollisionPairKey(5, 2)), 0);
    EXPECT_LT(g_col_pairs->FindPositionCheckKey(CollisionPairKey(6, 1)), 0);
    EXPECT_EQ(CollisionPairKey(2, 5), (5ull << 32) | 2u);

    // Without physics, managed objects or the classification bit no pair is kept.
    Object_Data(6)->m_UsesPhysics = false;
    Create_Object_Lists();
    EXPECT_EQ(g_col_pairs->m_numUsed, 0);
}

TEST_F(EventsTest, PerEventListsHoldEveryObjectWithTheEventInIndexOrder)
{
    BuildAndLoad({
        Obj("p", -1, {{3, 0, 0}, {8, 77, 1}, {8, 78, 1}, {12, 0, 2}, {2, 12, 3}}),
        Obj("none"),
        Obj("c", 0),
        Obj("own", -1, {{3, 0, 4}}),
    });
    Create_Object_Lists();
    const std::vector<int> steppers(obj_has_event[3][0].m_pObjects, obj_has_event[3][0].m_pObjects + obj_numb_event[3][0]);
    EXPECT_EQ(steppers, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(obj_numb_event[8][77], 2);  // post-draw is the last draw list
    EXPECT_EQ(obj_numb_event[8][78], 0);
    EXPECT_EQ(obj_numb_event[2][12], 2);
    EXPECT_EQ(obj_numb_event[12][0], 0);  // clean-up has no list
    EXPECT_EQ(obj_numb_event[3][1], 0);
}

TEST_F(EventsTest, ParentCyclesFailTheLoad)
{
    struct Case {
        const char* name;
        std::vector<int> parents;
    };
    const Case kCases[] = {
        {"own parent", {0}},
        {"two objects", {1, 0}},
        {"three objects after a tail", {-1, 3, 1, 2, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Object_Init();
        std::vector<std::optional<gamedata::Object>> objects;
        for (size_t i = 0; i < c.parents.size(); ++i)
            objects.push_back(Obj(("o" + std::to_string(i)).c_str(), c.parents[i], {{3, 0, 0}}));
        Build(objects);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Load());
        EXPECT_NE(testing::internal::GetCapturedStdout().find("parents form a cycle"), std::string::npos);
        // Nothing was linked, so every walk over parents still ends.
        for (size_t i = 0; i < c.parents.size(); ++i) {
            EXPECT_EQ(Object_Data(int(i))->m_pParent, nullptr);
            EXPECT_FALSE(Object_Data(int(i))->IsDecendentOf(999));
        }
    }
}

TEST_F(EventsTest, DamagedChunksGiveALoadErrorAndNoCrash)
{
    Build({Obj("first", -1, {{3, 0, 0}, {8, 0, 1}}), Obj("second", 0)});
    const std::vector<uint8_t> good = m_image;
    const size_t chunk = m_chunk;
    const size_t record = Word(chunk + 4);
    const size_t eventTable = record + 36 + 36 + 12;  // fields, physics block, friction block; no points
    ASSERT_EQ(Word(eventTable), 15u);
    const size_t stepList = Word(eventTable + 4 + 3 * 4);
    const size_t stepEvent = Word(stepList + 4);
    const size_t stepAction = Word(stepEvent + 8);
    ASSERT_EQ(Word(stepAction + 32), 0u);

    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        const char* message;
    };
    const uint32_t outside = static_cast<uint32_t>(good.size() + 16);
    const Case kCases[] = {
        {"object count past the chunk", chunk, 0x40000000, "object table"},
        {"record offset outside", chunk + 4, outside, "record runs past"},
        {"record before the chunk", chunk + 4, 8, "record runs past"},
        {"name outside the file", record, outside, "name lies outside"},
        {"negative point count", record + 36 + 32, 0xFFFFFFFF, "shape points"},
        {"huge point count", record + 36 + 32, 0x10000000, "shape points"},
        {"sixteen event types", eventTable, 16, "more than 15"},
        {"event list outside", eventTable + 4 + 12, outside, "event list"},
        {"event count past the chunk", stepList, 0x7FFFFFFF, "event record"},
        {"event record outside", stepList + 4, outside, "event record"},
        {"action offset outside", stepEvent + 8, outside, "action list"},
        {"action offset at the file end", stepEvent + 8, 0xFFFFFFF0, "action list"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Object_Init();
        m_image = good;
        Put(c.at, c.value);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Load());
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos);
    }

    // A chunk cut short and a chunk pointer outside the image.
    Object_Init();
    m_image = good;
    g_pWADBaseAddress = m_image.data();
    g_GameFileSize = static_cast<int32_t>(m_image.size());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Object_Load(m_image.data() + chunk, 12, m_image.data()));
    EXPECT_FALSE(Object_Load(m_image.data() + chunk, static_cast<uint32_t>(m_image.size()), m_image.data()));
    testing::internal::GetCapturedStdout();

    // An action list with no actions carries no code.
    Object_Init();
    m_image = good;
    Put(stepEvent + 4, 0);
    ASSERT_TRUE(Load());
    ASSERT_NE(Object_Data(0)->GetEventDirect(3, 0), nullptr);
    EXPECT_EQ(Object_Data(0)->GetEventDirect(3, 0)->m_pCode, nullptr);
}

TEST_F(EventsTest, BytecodeFreeModesLoadEventsWithoutCode)
{
    g_fZTC = false;
    BuildAndLoad({Obj("o", -1, {{3, 0, 1}})});
    const CEvent* event = Object_Data(0)->GetEventDirect(3, 0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->m_pCode, nullptr);
    CInstance* instance = Spawn(0);
    Perform_Event(instance, instance, 3, 0);
    EXPECT_TRUE(g_runs.empty());
}
