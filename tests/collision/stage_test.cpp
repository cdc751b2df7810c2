// The collision stage on writer-made rooms run frame by frame: the compiled
// collision events log who collided, and the whole log is compared.
#include "collision/collision_fixture.h"

#include "Files/Object/Object_Main.h"

namespace collision_test::stage {
namespace {

enum Object { kObjA, kObjB, kObjBystander, kObjWall, kObjMover, kObjPrecise2, kObjPrecise1 };
enum Id {
    kA = 100001,          // (200, 200), its object has a collision event with b's
    kB = 100002,          // (208, 200), overlapping a
    kBystander = 100003,  // (204, 200), solid, overlapping both, no events
    kWall = 100004,       // (64, 0), solid
    kMover = 100005,      // (40, 0), moving right by 4 into the wall
    kPrecise2 = 100006,   // precise sprite of two frames, alone
    kPrecise1 = 100007,   // precise sprite of one frame, alone
};

using rooms_test::g_log;

TEST_F(CollisionTest, EventsOfOneStepRoomOverFiveSteps)
{
    StartGame({Obj("obj_a", kBox, {Ev(4, kObjB, 1)}), Obj("obj_b", kBox), Obj("obj_bystander", kBox, {}, true),
               Obj("obj_wall", kBox, {}, true), Obj("obj_mover", kBox, {Ev(4, kObjWall, 2)}),
               Obj("obj_precise2", kPreciseTwoFrames, {Ev(4, kObjB, 3)}),
               Obj("obj_precise1", kPrecise, {Ev(4, kObjB, 4)})},
              {At(kObjA, kA, 200, 200), At(kObjB, kB, 208, 200), At(kObjBystander, kBystander, 204, 200),
               At(kObjWall, kWall, 64, 0), At(kObjMover, kMover, 40, 0), At(kObjPrecise2, kPrecise2, 400, 400),
               At(kObjPrecise1, kPrecise1, 500, 500)});
    CInstance* mover = ById(kMover);
    mover->SetHspeed(4);
    g_log.clear();

    const float moverX[5] = {44, 48, 48, 48, 48};
    int32_t firstStage = 0;
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        Frames(1);
        // Touching the wall at 48, it is put back there whenever it moves in.
        EXPECT_EQ(mover->m_x, moverX[frame]);
        EXPECT_EQ(ById(kWall)->m_x, 64.0f);
        // Precise with two frames: searched this stage and listed for the next.
        EXPECT_TRUE(s_test_list.Holds(ById(kPrecise2)));
        // Precise with one frame: searched once, then left alone.
        EXPECT_FALSE(s_test_list.Holds(ById(kPrecise1)));
        if (frame == 0) firstStage = ById(kPrecise1)->m_collisionStamp;
        EXPECT_EQ(ById(kPrecise2)->m_collisionStamp, firstStage + frame);
        EXPECT_EQ(ById(kPrecise1)->m_collisionStamp, firstStage);
        // In the tree as a solid instance, but it takes part in no event: it never searches.
        EXPECT_EQ(ById(kBystander)->m_collisionStamp, -1);
        EXPECT_FALSE(s_test_list.Holds(ById(kBystander)));
    }
    EXPECT_FALSE(CollisionIsRemoved(ById(kBystander)));
    // A lasting overlap raises a's event once every step; b has no event of
    // its own. The mover's event runs from the step it first overlaps.
    const std::vector<std::string> expected = {
        "f0 c1 o0:100001 e4,1",
        "f1 c1 o0:100001 e4,1",
        "f2 c2 o4:100005 e4,3", "f2 c1 o0:100001 e4,1",
        "f3 c2 o4:100005 e4,3", "f3 c1 o0:100001 e4,1",
        "f4 c2 o4:100005 e4,3", "f4 c1 o0:100001 e4,1",
    };
    EXPECT_EQ(g_log, expected);
}

TEST_F(CollisionTest, SolidRuleTestsTheNewPositionsAfterTheEvents)
{
    // The mover's event turns it round: after the events it moves out by its
    // new speed and no longer meets the wall, so it stays there.
    StartGame({Obj("obj_wall", kBox, {}, true), Obj("obj_mover", kBox, {Ev(4, 0, 1)})},
              {At(0, kWall, 64, 0), At(1, kMover, 45, 0)});
    CInstance* mover = ById(kMover);
    mover->SetHspeed(4);
    rooms_test::g_action = [](int code, CInstance* self) {
        if (code == 1) self->SetHspeed(-8);
    };
    Frames(1);
    // The step moved it to 49 and into the wall; the stage put it back to
    // 45, the event turned it, and it moved to 37, clear of the wall.
    EXPECT_EQ(mover->m_x, 37.0f);
    EXPECT_EQ(mover->m_hspeed, -8.0f);
    Frames(1);
    EXPECT_EQ(mover->m_x, 29.0f);
    EXPECT_EQ(g_log, std::vector<std::string>{"f0 c1 o1:100005 e4,0"});
}

TEST_F(CollisionTest, ManagedInstancesOfOneObjectMeetOncePerStep)
{
    g_enableManagedObjects = true;
    gamedata::Object managed = Obj("obj_managed", kBox, {Ev(4, 0, 5)});
    managed.managed = true;
    StartGame({managed}, {At(0, 100001, 10, 10), At(0, 100002, 20, 10), At(0, 100003, 300, 300)});
    ASSERT_NE(g_col_pairs, nullptr);
    EXPECT_TRUE(FiledAnywhere().empty()) << "managed instances stay out of the tree";
    g_log.clear();
    Frames(2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"f0 c5 o0:100001 e4,0", "f0 c5 o0:100002 e4,0",
                                               "f1 c5 o0:100001 e4,0", "f1 c5 o0:100002 e4,0"}));
}

}  // namespace
}  // namespace collision_test::stage
