// Changing an instance into another object and setting its sprite, on a
// writer-made game whose events log what runs.
#include <regex>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "motion/motion_fixture.h"
#include "object-model/Javascript_Property.h"

namespace motion_test {
namespace {

// Codes of the events: the first object's destroy, clean-up, pre-create and
// create are 1 to 4, the second object's 5 to 8.
constexpr int kObjA = 0;
// The index is the position in the writer's object list: BaseGame puts its object at 0, and
// LoadTwoObjects appends obj_b after it.
constexpr int kObjB = 1;

class InstanceCommands : public MotionTest {
protected:
    // Starts a room with three instances of the first object, 100001 to 100003, and none of the
    // second. The two objects differ in sprite and in event codes, so a sprite index or a log
    // entry tells which object was in force.
    void LoadTwoObjects()
    {
        gamedata::GameDataWriter w;
        BaseGame(w, {At(kObjA, 100001), At(kObjA, 100002), At(kObjA, 100003)}, kSpriteCentred,
                 {Ev(1, 0, 1), Ev(12, 0, 2), Ev(14, 0, 3), Ev(0, 0, 4)});
        gamedata::Object b;
        b.name = "obj_b";
        b.sprite = kSpriteCorner;
        b.events = {Ev(1, 0, 5), Ev(12, 0, 6), Ev(14, 0, 7), Ev(0, 0, 8)};
        // Must come after BaseGame, which assigns the whole object list and would drop an object
        // added earlier.
        w.objects.push_back(b);
        Load(w);
        Start();
        // Drops whatever starting the room logged, so a test sees only the events it raises
        // itself.
        rooms_test::g_log.clear();
    }

    // The codes of the logged events in order, with the object each ran on.
    static std::vector<std::string> Logged()
    {
        std::vector<std::string> out;
        // A log line holding " c7 o1:" becomes "7@1"; lines without that pattern are skipped.
        const std::regex line(R"( c(\d+) o(\d+):)");
        for (const std::string& text : rooms_test::g_log) {
            std::smatch m;
            if (std::regex_search(text, m, line)) out.push_back(m[1].str() + "@" + m[2].str());
        }
        return out;
    }
};

// A change with events raises destroy and clean-up on the old object, then pre-create and create
// on the new one; without events it is silent. Either way the index and sprite switch at once, and
// the instance is queued for the next list update.
TEST_F(InstanceCommands, ChangeRaisesTheOldObjectsEndAndTheNewObjectsStart)
{
    LoadTwoObjects();
    struct Case {
        int id;
        bool events;
        bool destroyStarted;
        std::vector<std::string> log;
    };
    const Case kCases[] = {
        {100001, false, false, {}},
        {100002, true, false, {"1@0", "2@0", "7@1", "8@1"}},
        // Its destroy and clean-up have run once already.
        {100003, true, true, {"7@1", "8@1"}},
    };
    for (const Case& c : kCases) {
        rooms_test::g_log.clear();
        CInstance* i = ById(c.id);
        ASSERT_NE(i, nullptr);
        // Sets by hand the flag of an instance whose destroy has begun; the change then leaves out
        // codes 1 and 2.
        if (c.destroyStarted) i->m_instFlags |= INSTANCE_FLAG_DESTROY_STARTED;
        Command_Change(i, kObjB, c.events);
        EXPECT_EQ(Logged(), c.log) << c.id;
        EXPECT_EQ(i->m_ObjectIndex, kObjB);
        EXPECT_EQ(i->m_SpriteIndex, kSpriteCorner);
        EXPECT_TRUE(g_InstanceChangeArray.Contains(i));
    }
    // One update settles the three queued changes together.
    UpdateActiveLists();
    EXPECT_EQ(Object_Data(kObjB)->m_Instances.m_Count, 3);
    EXPECT_EQ(Object_Data(kObjA)->m_Instances.m_Count, 0);
}

TEST_F(InstanceCommands, AChangeInsideTheDestroyEventRaisesOnlyTheNewStart)
{
    LoadTwoObjects();
    // The action runs inside the events. Acting on code 1 alone keeps the events that follow from
    // the change from changing the instance again.
    rooms_test::g_action = [](int code, CInstance* self) {
        if (code == 1) Command_Change(self, kObjB, true);
    };
    // Destroy raises 1 on the first object, whose action changes the instance. Destruction has
    // already started, so the change skips 1 and 2 and runs 7 and 8 nested; then the destroy
    // resumes with 6 in place of 2.
    Command_Destroy(ById(100001));
    // The destroy's own clean-up follows, now the new object's.
    EXPECT_EQ(Logged(), (std::vector<std::string>{"1@0", "7@1", "8@1", "6@1"}));
}

// An object's lists keep creation order through a change, a deactivation
// and destruction newest-first; an activated instance rejoins at the end.
TEST_F(InstanceCommands, ObjectListsFollowChangeDeactivationAndDestroyInAnyOrder)
{
    LoadTwoObjects();
    for (int i = 0; i < 3; ++i) ASSERT_NE(Command_Create(kObjA, 0, 0), nullptr);
    auto ids = [](int object) {
        std::vector<int> out;
        // Follows the links instead of reading m_Count, so the order is checked along with the
        // membership.
        for (const SInstanceListNode* n = Object_Data(object)->m_Instances.m_pFirst; n != nullptr; n = n->m_pNext)
            out.push_back(n->m_pInstance->m_ID);
        return out;
    };
    // Ids in creation order, the room's three and the three just made; later expectations are
    // written as positions in this snapshot.
    const std::vector<int> made = ids(kObjA);
    ASSERT_EQ(made.size(), 6u);

    Command_Change(ById(made[1]), kObjB, false);
    UpdateActiveLists();
    EXPECT_EQ(ids(kObjA), (std::vector<int>{made[0], made[2], made[3], made[4], made[5]}));
    EXPECT_EQ(ids(kObjB), std::vector<int>{made[1]});

    ById(made[2])->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(ids(kObjA), (std::vector<int>{made[0], made[3], made[4], made[5]}));
    ById(made[2])->Activate();
    UpdateActiveLists();
    EXPECT_EQ(ids(kObjA), (std::vector<int>{made[0], made[3], made[4], made[5], made[2]}));

    rooms_test::g_log.clear();
    // The list now reads 0, 3, 4, 5, 2 by position in made, so each destroy takes the last of
    // those left.
    for (int id : {made[2], made[5], made[4]}) Command_Destroy(ById(id));
    // The lists are compared only once marked instances are removed. Of six, one changed object
    // and three were destroyed, which leaves 2.
    Run_Room->RemoveMarked(true);
    EXPECT_EQ(ids(kObjA), (std::vector<int>{made[0], made[3]}));
    EXPECT_EQ(Object_Data(kObjA)->m_Instances.m_Count, 2);
    EXPECT_EQ(Object_Data(kObjB)->m_Instances.m_Count, 1);
}

TEST_F(InstanceCommands, RefusedChangesChangeNothing)
{
    LoadTwoObjects();
    CInstance* i = ById(100001);
    // A script object that is no instance. The last case passes it under an instance pointer, and
    // the command must report it instead of changing it.
    ZTObjectBase* plain = JS_NewPlainObject();
    struct Case {
        CInstance* target;
        int object;
        std::vector<std::string> errors;
    };
    // Only objects 0 and 1 exist, so 9 and -1 miss on either side. Changing into the object it
    // already has is refused without an error.
    const Case kCases[] = {
        {i, 9, {"Asking to change into non-existing object: 9"}},
        {i, -1, {"Asking to change into non-existing object: -1"}},
        {i, kObjA, {}},
        {reinterpret_cast<CInstance*>(plain), kObjB, {"not an instance"}},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        // Events are asked for, so the empty log below shows that a refusal comes before any
        // event.
        Command_Change(c.target, c.object, true);
        EXPECT_EQ(capture.messages(), c.errors) << c.object;
    }
    EXPECT_TRUE(rooms_test::g_log.empty());
    EXPECT_EQ(i->m_ObjectIndex, kObjA);
    EXPECT_EQ(g_InstanceChangeArray.m_Count, 0);
}

TEST_F(InstanceCommands, AnInstanceOfNoRoomChangesWithoutBeingListed)
{
    LoadTwoObjects();
    CInstance* stray = CInstance::Alloc(0, 0, 200000, kObjA, true);
    Room_RegisterInstanceWithGC(stray);
    // Allocation alone lists the stray under its object: the room's three and this one. It is not
    // in the room's active list.
    ASSERT_EQ(Object_Data(kObjA)->m_Instances.m_Count, 4);
    Command_Change(stray, kObjB, false);
    EXPECT_FALSE(g_InstanceChangeArray.Contains(stray));
    EXPECT_EQ(stray->m_pPreviousObject, nullptr);
    // Its object lists followed at once.
    EXPECT_EQ(Object_Data(kObjA)->m_Instances.m_Count, 3);
    EXPECT_EQ(Object_Data(kObjB)->m_Instances.m_Count, 1);
    UpdateActiveLists();
    EXPECT_EQ(Run_Room->m_Active.m_Count, 3);
    EXPECT_EQ(stray->m_pNext, nullptr);

    // One the room let go of is in no list, and joins none.
    stray->DisconnectFromLists();
    Command_Change(stray, kObjA, false);
    EXPECT_EQ(Object_Data(kObjA)->m_Instances.m_Count, 3);
    // Disconnecting took it out of the second object's list, and the change back did not put it
    // into the first's.
    EXPECT_EQ(Object_Data(kObjB)->m_Instances.m_Count, 0);
    stray->DisconnectFromLists();
    Room_ReleaseInstanceFromGC(stray);
}

TEST_F(InstanceCommands, SetSpriteTakesOnlySpritesThatExist)
{
    LoadTwoObjects();
    CInstance* i = ById(100001);
    struct Case {
        int sprite;
        int after;
        std::vector<std::string> errors;
    };
    // The cases share one instance and run in order: the refused 7 and -1 must leave the corner
    // sprite that the first case set.
    const Case kCases[] = {
        {kSpriteCorner, kSpriteCorner, {}},
        {7, kSpriteCorner, {"Setting instance to non-existing sprite: 7"}},
        {-1, kSpriteCorner, {"Setting instance to non-existing sprite: -1"}},
        {kSpriteCentred, kSpriteCentred, {}},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        Command_SetSprite(i, c.sprite);
        EXPECT_EQ(capture.messages(), c.errors) << c.sprite;
        EXPECT_EQ(i->m_SpriteIndex, c.after) << c.sprite;
    }
}

}  // namespace
}  // namespace motion_test
