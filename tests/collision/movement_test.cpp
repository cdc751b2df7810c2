// The movement commands over a writer-made room of a solid wall, a ghost
// that is not solid and a mover, all 16 x 16 from their position.
#include <cmath>
#include <string>
#include <vector>

#include "collision/collision_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance_Movement.h"
#include "object-model/Javascript_Property.h"

namespace collision_test::movement {
namespace {

// Checks where the movement commands leave an instance, and with which speed and heading. SetUp
// builds one room and keeps the mover in m_mover; Put then places it and sets its speeds before a
// command runs, so a table of cases can share the room. Expected positions follow from the boxes:
// a 16-wide mover at x = 84 just touches a wall that starts at 100, and at 85 it would overlap.
enum Object { kWallObj = 0, kGhostObj = 1, kMoverObj = 2 };
enum Id : int {
    kWall = 100001,   // at (100, 100): 100-116
    kGhost = 100002,  // at (100, 300)
    kMover = 100003,
    // Once scaled it covers 500 to 820 on both axes, so a mover at (600, 600) taking steps of 4
    // stays inside whichever way it heads.
    kBig = 100004,    // a wall at (500, 500), made 320 x 320
};

class Movement : public CollisionTest {
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        // The order of this list gives the objects their numbers and must match the Object enum:
        // kGhostObj = 1 picks obj_ghost.
        StartGame({Obj("obj_wall", kBox, {}, true), Obj("obj_ghost", kBox), Obj("obj_mover", kBox)},
                  {At(kWallObj, kWall, 100, 100), At(kGhostObj, kGhost, 100, 300), At(kMoverObj, kMover, 50, 100),
                   At(kWallObj, kBig, 500, 500)});
        ById(kBig)->SetImageScaleX(20.0f);
        ById(kBig)->SetImageScaleY(20.0f);
        m_mover = ById(kMover);
    }

    // The mover at (x, y), coming from there, moving by (h, v).
    void Put(float x, float y, float h = 0.0f, float v = 0.0f)
    {
        m_mover->SetPosition(x, y);
        // A bounce goes back to the previous position first, so a value left from an earlier case
        // would move the mover.
        m_mover->m_xprevious = x;
        m_mover->m_yprevious = y;
        m_mover->SetHspeed(h);
        m_mover->SetVspeed(v);
    }

    CInstance* m_mover = nullptr;
};

TEST_F(Movement, ContactMovesUntilTheNextStepWouldMeet)
{
    struct Case {
        const char* what;
        // A maximum of 0, below 0 or NAN still reaches 84, which is 34 steps away: none of them
        // means "do not move".
        float x, y, direction, maximum;
        bool all;
        float endX;
    } const kCases[] = {
        {"rightwards to the wall", 50, 100, 0, 0, false, 84},
        {"a maximum of 2.5 is 2 steps", 50, 100, 0, 2.5f, false, 52},
        {"a negative maximum is 1000 steps", 50, 100, 0, -1, false, 84},
        {"a maximum that is not a number", 50, 100, 0, NAN, false, 84},
        {"leftwards to the wall", 150, 100, 180, 0, false, 116},
        {"from a colliding start", 90, 100, 0, 0, false, 90},
        {"through a ghost", 50, 300, 0, 10, false, 60},
        {"to a ghost, all", 50, 300, 0, 100, true, 84},
        {"in the open", 50, 100, 180, 30, false, 20},
    };
    for (const Case& c : kCases) {
        Put(c.x, c.y);
        Command_MoveContact(m_mover, c.direction, c.maximum, c.all);
        EXPECT_EQ(m_mover->m_x, c.endX) << c.what;
        // Exact equality also rules out sideways drift: at 180 degrees the rounding of the sine
        // must not show in y.
        EXPECT_EQ(m_mover->m_y, c.y) << c.what;
    }
}

TEST_F(Movement, OutsideMovesWhileItMeets)
{
    struct Case {
        const char* what;
        float x, y, direction, maximum;
        bool all;
        float endX;
    } const kCases[] = {
        {"from a free place", 50, 100, 180, 0, false, 50},
        {"out of the wall", 90, 100, 180, 0, false, 84},
        {"at most 3 steps", 90, 100, 180, 3, false, 87},
        {"a ghost is not solid", 90, 300, 180, 0, false, 90},
        {"out of a ghost, all", 90, 300, 180, 0, true, 84},
    };
    for (const Case& c : kCases) {
        Put(c.x, c.y);
        // From 90 it takes 6 steps back to 84 to clear the wall; a maximum of 3 stops at 87, still
        // overlapping. The ghost counts only when all is true.
        Command_MoveOutside(m_mover, c.direction, c.maximum, c.all);
        EXPECT_EQ(m_mover->m_x, c.endX) << c.what;
    }
}

TEST_F(Movement, WrapMovesWhatLeavesTheRoomToTheOtherSide)
{
    struct Case {
        float x, y, h, v;
        // The shift is the room size of 1024 plus the sprite size: -1 + 1024 + 16 = 1039, and 1024
        // - 1024 - 16 = -16. The sign of the speed matters too, so that a mover already coming
        // back in is not thrown to the far side.
        bool horizontal, vertical;
        float endX, endY;
    } const kCases[] = {
        {-1, 100, -2, 0, true, false, 1039, 100},   // room width + sprite width
        {1024, 100, 2, 0, true, false, -16, 100},
        {-1, 100, 2, 0, true, true, -1, 100},        // moving back in
        {1030, 100, -2, 0, true, true, 1030, 100},
        {-1, 100, -2, 0, false, true, -1, 100},
        {100, -5, 0, -1, false, true, 100, 1035},
        {100, 1024, 0, 3, true, true, 100, -16},
    };
    for (const Case& c : kCases) {
        Put(c.x, c.y, c.h, c.v);
        Command_Wrap(m_mover, c.horizontal, c.vertical);
        EXPECT_EQ(m_mover->m_x, c.endX) << c.x << " " << c.h;
        EXPECT_EQ(m_mover->m_y, c.endY) << c.y << " " << c.v;
    }
    // Twice as wide, it comes back twice as far out.
    m_mover->SetImageScaleX(2.0f);
    Put(-1, 100, -2, 0);
    // The scaled width of 32 enters the shift: -1 + 1024 + 32 = 1055.
    Command_Wrap(m_mover, true, false);
    EXPECT_EQ(m_mover->m_x, 1055.0f);
}

TEST_F(Movement, SnapRoundsToTheGridTiesToEven)
{
    struct Case {
        // Position over cell size is rounded, then multiplied back: 40 / 16 = 2.5 goes to 2 and
        // gives 32, while 56 / 16 = 3.5 goes to 4 and gives 64. A cell size of 0 or below leaves
        // that axis alone.
        float x, y, w, h, endX, endY;
    } const kCases[] = {
        {37, 50, 0, 16, 37, 48},   {40, 40, 16, 16, 32, 32}, {56, 56, 16, 16, 64, 64},
        {37, 50, -5, 16, 37, 48},  {37.3f, 50, 0.5f, 0, 37.5f, 50},
    };
    for (const Case& c : kCases) {
        Put(c.x, c.y);
        Command_Snap(m_mover, c.w, c.h);
        EXPECT_EQ(m_mover->m_x, c.endX) << c.x << " " << c.w;
        EXPECT_EQ(m_mover->m_y, c.endY) << c.y << " " << c.h;
    }
}

TEST_F(Movement, TowardsAPointKeepsTheHeadingAtTheSpeed)
{
    Put(50, 100);
    // The offset (3, 4) has length 5, so a speed of 10 scales it by 2 to (6, 8).
    Command_MoveTowards(m_mover, 53, 104, 10);
    EXPECT_FLOAT_EQ(m_mover->m_hspeed, 6.0f);
    EXPECT_FLOAT_EQ(m_mover->m_vspeed, 8.0f);
    EXPECT_FLOAT_EQ(m_mover->m_speed, 10.0f);
}

TEST_F(Movement, SimpleBounceReversesWhatIsBlocked)
{
    struct Case {
        const char* what;
        float x, y, h, v;
        float previousX, previousY;
        float endH, endV;
    } const kCases[] = {
        {"a vertical wall", 80, 104, 6, 6, 80, 104, -6, 6},
        {"a horizontal wall", 104, 80, 6, 6, 104, 80, 6, -6},
        {"a corner blocking only the diagonal", 80, 80, 6, 6, 80, 80, -6, -6},
        {"in the open", 300, 300, 6, 6, 300, 300, 6, 6},
        {"from inside the wall, back first", 90, 104, 6, 6, 80, 104, -6, 6},
    };
    for (const Case& c : kCases) {
        Put(c.x, c.y, c.h, c.v);
        // Set after Put, which has just made them equal to the current position.
        m_mover->m_xprevious = c.previousX;
        m_mover->m_yprevious = c.previousY;
        // From (80, 104) a step of 6 to the right brings the mover's edge to 102, past the wall's
        // 100, while 6 downwards leaves it at 96, so only the horizontal speed flips. From (80,
        // 80) neither move alone meets the wall but both together do, so both flip.
        Command_Bounce(m_mover, false, false);
        EXPECT_FLOAT_EQ(m_mover->m_hspeed, c.endH) << c.what;
        EXPECT_FLOAT_EQ(m_mover->m_vspeed, c.endV) << c.what;
        EXPECT_EQ(m_mover->m_x, c.previousX) << c.what;
    }
    // A ghost blocks only a bounce against all instances.
    Put(80, 304, 6, 6);
    Command_Bounce(m_mover, false, false);
    EXPECT_FLOAT_EQ(m_mover->m_hspeed, 6.0f);
    Command_Bounce(m_mover, false, true);
    EXPECT_FLOAT_EQ(m_mover->m_hspeed, -6.0f);
}

TEST_F(Movement, AdvancedBounceSearchesTheFreeDirections)
{
    struct Case {
        const char* what;
        // With all directions blocked the result is the opposite of the heading rounded to tens:
        // 45 becomes 40, as 4.5 goes to the even 4, and gives 220; 355 becomes 360 and gives 540,
        // which wraps to 180.
        float x, y, direction, endDirection;
    } const kCases[] = {
        {"in the open", 300, 300, 45, 45},
        {"head on into a wall", 82, 100, 0, 180},
        // Every direction blocked: g and m end 350 degrees from the heading.
        {"35 blocked each side", 600, 600, 30, 210},
        {"35 blocked, heading rounded to even tens", 600, 600, 45, 220},
        {"35 blocked, the result wrapped", 600, 600, 355, 180},
    };
    for (const Case& c : kCases) {
        Put(c.x, c.y);
        m_mover->SetDirection(c.direction);
        m_mover->SetSpeed(4);
        Command_Bounce(m_mover, true, false);
        EXPECT_NEAR(m_mover->m_direction, c.endDirection, 1e-3) << c.what;
        EXPECT_FLOAT_EQ(m_mover->m_speed, 4.0f) << c.what;
    }
}

TEST_F(Movement, ACallerThatIsNotAnInstanceMovesNothing)
{
    // A real object of another kind, not a null pointer, so each command must find out what it was
    // given before it uses CInstance fields.
    auto* plain = reinterpret_cast<CInstance*>(JS_NewPlainObject());
    ZTErrorCapture capture;
    Command_Snap(plain, 16, 16);
    Command_Wrap(plain, true, true);
    Command_MoveContact(plain, 0, 10, false);
    Command_MoveOutside(plain, 0, 10, true);
    Command_Bounce(plain, true, false);
    EXPECT_EQ(capture.messages(), std::vector<std::string>(5, "current self is not an instance"));
    Command_MoveTowards(plain, 10, 10, 4);
    EXPECT_EQ(capture.messages().size(), 5u) << "heading for a point reports nothing";
}

}  // namespace
}  // namespace collision_test::movement
