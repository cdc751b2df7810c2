// Instance motion, image state, bounding boxes and alarms on an instance of a
// writer-made room; a room whose compiled code sets motion moves its
// instances step by step.
#include "motion/motion_fixture.h"

#include <functional>

#include "Files/Instance/Instance_Collision.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"

namespace motion_test {
namespace {

class InstanceMotion : public MotionTest {
protected:
    // Loads and starts a room holding the single instance 100001. The null check is an EXPECT
    // because the ASSERT macros return without a value and so cannot be used in a function that
    // returns one.
    CInstance* StartWithOne(int sprite = kSpriteCentred, int x = 100, int y = 100)
    {
        gamedata::GameDataWriter w;
        BaseGame(w, {At(0, 100001, x, y)}, sprite);
        Load(w);
        Start();
        CInstance* i = ById(100001);
        EXPECT_NE(i, nullptr);
        return i;
    }

    // The compatibility mode is a global that the bounding box test switches on; resetting it
    // here, which also happens when a test fails, keeps it from reaching later tests.
    void TearDown() override
    {
        g_Collision_Compatibility_Mode = false;
        MotionTest::TearDown();
    }
};

// Direction is in degrees, counter-clockwise from the right, while y grows downward, so up is 90
// with a negative vspeed. For h 3, v -4 the speed is 5 and the direction 53.13. Setting either
// pair must bring the other in line.
TEST_F(InstanceMotion, DirectionSpeedAndComponentsDescribeOneVector)
{
    struct Case {
        const char* what;
        std::function<void(CInstance*)> act;
        float direction, speed, hspeed, vspeed;
        // The exact cases rely on snapping: a cosine of 90 degrees in floating point is not quite
        // 0, yet hspeed must be. Friction moves speed towards 0 and stops there: 0.3 less 0.5
        // gives 0, not -0.2, and the direction of 30 stays.
        bool exact;  // every component compared whole, else within 1e-4
    } const kCases[] = {
        {"h 3, v -4", [](CInstance* i) { i->SetHspeed(3); i->SetVspeed(-4); }, 53.130102f, 5, 3, -4, false},
        {"speed 2 at 90 snaps", [](CInstance* i) { i->SetDirection(90); i->SetSpeed(2); }, 90, 2, 0, -2, true},
        {"direction -90 wraps", [](CInstance* i) { i->SetSpeed(1); i->SetDirection(-90); }, 270, 1, 0, 1, true},
        {"direction 720 wraps", [](CInstance* i) { i->SetSpeed(3); i->SetDirection(720); }, 0, 3, 3, 0, true},
        {"v alone points down", [](CInstance* i) { i->SetVspeed(2); }, 270, 2, 0, 2, true},
        {"friction past zero stops",
         [](CInstance* i) { i->SetDirection(30); i->SetSpeed(0.3f); i->m_friction = 0.5f; i->Adapt_Speed(); }, 30, 0, 0,
         0, true},
        {"friction slows along the direction",
         [](CInstance* i) { i->SetDirection(180); i->SetSpeed(2); i->m_friction = 0.5f; i->Adapt_Speed(); }, 180, 1.5f,
         -1.5f, 0, true},
        {"negative speed slows towards 0",
         [](CInstance* i) { i->SetSpeed(-2); i->m_friction = 0.5f; i->Adapt_Speed(); }, 0, -1.5f, -1.5f, 0, true},
        {"gravity adds downward speed",
         [](CInstance* i) { i->SetHspeed(1); i->m_gravity = 1; i->m_gravityDirection = 270; i->Adapt_Speed(); }, 315,
         1.4142135f, 1, 1, false},
    };
    CInstance* i = StartWithOne();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Written straight to the fields, because a setter would derive some of them from the
        // others and carry values over from the case before. The gravity direction may stay, as it
        // has no effect while gravity is 0.
        i->m_direction = i->m_speed = i->m_hspeed = i->m_vspeed = i->m_friction = i->m_gravity = 0;
        c.act(i);
        if (c.exact) {
            EXPECT_EQ(i->m_direction, c.direction);
            EXPECT_EQ(i->m_speed, c.speed);
            EXPECT_EQ(i->m_hspeed, c.hspeed);
            EXPECT_EQ(i->m_vspeed, c.vspeed);
        } else {
            EXPECT_NEAR(i->m_direction, c.direction, 1e-4);
            EXPECT_NEAR(i->m_speed, c.speed, 1e-4);
            EXPECT_NEAR(i->m_hspeed, c.hspeed, 1e-4);
            EXPECT_NEAR(i->m_vspeed, c.vspeed, 1e-4);
        }
    }
    // 53.13 lies nowhere near an integer: it is not snapped.
    i->SetHspeed(3);
    i->SetVspeed(-4);
    EXPECT_NE(i->m_direction, 53.0f);
}

// A setter given the value already held must leave the box and the tree alone; a real change marks
// both. SetDirection is the exception: it marks even when the direction is the same.
TEST_F(InstanceMotion, OnlyChangesMarkTheBoxAndTheCollisionTree)
{
    CInstance* i = StartWithOne();
    // Its object's instances are filed in the collision tree.
    i->m_pObject->m_Flags |= OBJECT_FLAG_IN_TREE;
    // The cases run on one instance and build on each other, so they are written relative to its
    // current state. By the time of "other sprite" the mask is already set, and the sprite change
    // still marks.
    struct Case {
        const char* what;
        std::function<void(CInstance*)> act;
        bool marks;
    } const kCases[] = {
        {"same position", [](CInstance* i) { i->SetPosition(i->m_x, i->m_y); }, false},
        {"same speed", [](CInstance* i) { i->SetSpeed(i->m_speed); }, false},
        {"same h speed", [](CInstance* i) { i->SetHspeed(i->m_hspeed); }, false},
        {"same x scale", [](CInstance* i) { i->SetImageScaleX(i->m_imageScaleX); }, false},
        {"same angle", [](CInstance* i) { i->SetImageAngle(i->m_imageAngle); }, false},
        {"same mask", [](CInstance* i) { i->Set_MaskIndex(i->m_MaskIndex); }, false},
        {"same sprite", [](CInstance* i) { i->SetSpriteIndex(i->m_SpriteIndex); }, false},
        {"moved", [](CInstance* i) { i->SetPosition(i->m_x + 1, i->m_y); }, true},
        {"scaled", [](CInstance* i) { i->SetImageScaleY(i->m_imageScaleY * 2); }, true},
        {"rotated", [](CInstance* i) { i->SetImageAngle(i->m_imageAngle + 10); }, true},
        {"other mask", [](CInstance* i) { i->Set_MaskIndex(kSpriteCorner); }, true},
        {"other sprite", [](CInstance* i) { i->SetSpriteIndex(i->m_SpriteIndex == 0 ? 1 : 0); }, true},
        {"direction always recomputes", [](CInstance* i) { i->SetDirection(i->m_direction); }, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Clears the dirty flag, and the tree update after it empties the dirty list, so a mark
        // found below can only come from this case's action.
        i->Compute_BoundingBox(false);
        UpdateTree();
        c.act(i);
        EXPECT_EQ((i->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0, c.marks);
        EXPECT_EQ(s_dirty_list.Holds(i), c.marks);
    }
}

TEST_F(InstanceMotion, UnitImageStateDrawsUntransformed)
{
    CInstance* i = StartWithOne();
    i->SetImageScaleX(2);
    EXPECT_EQ(i->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED, 0u);
    // Going back to scale 1 has to set the flag again, so it follows the current state and is not
    // merely cleared at the first transform.
    i->SetImageScaleX(1);
    EXPECT_NE(i->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED, 0u);
    i->SetImageAngle(90);
    EXPECT_EQ(i->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED, 0u);
}

// Normally the right and bottom sides are the far edge of the 32 pixels: centred at 100 gives 84
// to 116. In compatibility mode they are one less, so 10 gives 41, not 42. Turned by 45 degrees,
// the corners lie 16 times the root of 2, or 22.627, from the origin, hence 77.373 to 122.627.
TEST_F(InstanceMotion, BoundingBoxFromSpriteScaleAngleAndMode)
{
    struct Case {
        const char* what;
        int sprite, mask;
        float x, y, xscale, yscale, angle;
        bool compatible;
        float left, top, right, bottom;
        // A tolerance of 0 makes the comparison exact; only the 45 degree case needs room for
        // rounding.
        float tolerance;
    } const kCases[] = {
        {"centred", kSpriteCentred, -1, 100, 100, 1, 1, 0, false, 84, 84, 116, 116, 0},
        {"scaled", kSpriteCorner, -1, 10, 10, 2, 0.5f, 0, false, 10, 10, 74, 26, 0},
        {"mirrored swaps the sides", kSpriteCorner, -1, 10, 10, -1, 1, 0, false, -22, 10, 10, 42, 0},
        {"compatibility at (10, 10)", kSpriteCorner, -1, 10, 10, 1, 1, 0, true, 10, 10, 41, 41, 0},
        {"rotated 45", kSpriteCentred, -1, 100, 100, 1, 1, 45, false, 77.372583f, 77.372583f, 122.627417f,
         122.627417f, 1e-3f},
        {"rotated 90 in compatibility", kSpriteCorner, -1, 10, 10, 1, 1, 90, true, 10, -22, 41, 9, 0},
        {"the mask wins over the sprite", kSpriteCentred, kSpriteCorner, 10, 10, 1, 1, 0, false, 10, 10, 42, 42, 0},
        {"no sprite is the point", -1, -1, 7, 9, 3, 3, 30, false, 7, 9, 7, 9, 0},
    };
    CInstance* i = StartWithOne();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Set before the box is computed, since the mode takes part in the result and each case
        // must override the one before.
        g_Collision_Compatibility_Mode = c.compatible;
        // Each case sets the whole state, as the instance is shared and a mask or scale left over
        // would change the next box. With a scale of -1 the far side falls at 10 - 32 = -22, and
        // the sides must swap so that left stays below right.
        i->SetSpriteIndex(c.sprite);
        i->Set_MaskIndex(c.mask);
        i->SetPosition(c.x, c.y);
        i->SetImageScaleX(c.xscale);
        i->SetImageScaleY(c.yscale);
        i->SetImageAngle(c.angle);
        i->Compute_BoundingBox(true);
        EXPECT_EQ(i->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
        EXPECT_NEAR(i->m_bboxLeft, c.left, c.tolerance);
        EXPECT_NEAR(i->m_bboxTop, c.top, c.tolerance);
        EXPECT_NEAR(i->m_bboxRight, c.right, c.tolerance);
        EXPECT_NEAR(i->m_bboxBottom, c.bottom, c.tolerance);
    }
}

TEST_F(InstanceMotion, SpriteChangeKeepsOrRestartsTheImage)
{
    CInstance* i = StartWithOne();
    EXPECT_EQ(i->GetImageNumber(), 2.0f);
    // Between two frames, so that keeping the index is distinguishable from rounding it as well as
    // from restarting at 0.
    i->m_imageIndex = 1.5f;
    i->SetSpriteIndex(kSpriteCorner);  // two frames too: the image stays
    EXPECT_EQ(i->m_imageIndex, 1.5f);
    i->SetSpriteIndex(-1);  // no frames: frame 0
    EXPECT_EQ(i->m_imageIndex, 0.0f);
    EXPECT_EQ(i->GetImageNumber(), 0.0f);
}

// Valid alarms are 0 to 11, and -1 is what an unset one reads. A write outside the range is
// ignored and a read there gives -1.
TEST_F(InstanceMotion, AlarmsOutsideTheTwelveAreRefused)
{
    CInstance* i = StartWithOne();
    i->SetTimer(3, 7);
    i->SetTimer(-1, 5);
    i->SetTimer(12, 5);
    EXPECT_EQ(i->GetTimer(3), 7);
    EXPECT_EQ(i->GetTimer(12), -1);
    EXPECT_EQ(i->GetTimer(-1), -1);
    // Looks at the other alarms too: the refused writes to -1 and 12 must not have landed in a
    // neighbouring slot.
    for (int n = 0; n < 12; ++n) {
        if (n != 3) {
            EXPECT_EQ(i->GetTimer(n), -1) << n;
        }
    }
}

TEST_F(InstanceMotion, ObjectChangeTakesTheNewObjectsStateAndListsAtTheUpdate)
{
    gamedata::GameDataWriter w;
    BaseGame(w, {At(0, 100001, 10, 10), At(0, 100002, 20, 20)});
    gamedata::Object solid;
    // Differs from the first object in sprite, solid and visible, so each value the instance takes
    // over can be seen.
    solid.name = "obj_solid";
    solid.sprite = kSpriteCorner;
    solid.solid = true;
    solid.visible = false;
    w.objects.push_back(solid);
    Load(w);
    Start();
    CInstance* i = ById(100001);
    ASSERT_NE(i, nullptr);
    CObjectHV* before = i->m_pObject;

    // Index, sprite and flags switch at once. The old object is remembered in m_pPreviousObject
    // until the update has moved the instance between the object lists, and is then cleared.
    i->ChangeObjectIndex(1);
    EXPECT_EQ(i->m_ObjectIndex, 1);
    EXPECT_EQ(i->m_SpriteIndex, kSpriteCorner);
    EXPECT_NE(i->m_instFlags & INSTANCE_FLAG_SOLID, 0u);
    EXPECT_EQ(i->m_instFlags & INSTANCE_FLAG_VISIBLE, 0u);
    EXPECT_EQ(i->m_pPreviousObject, before);
    EXPECT_TRUE(g_InstanceChangeArray.Contains(i));
    // Until the update the lists still hold it under the old object.
    EXPECT_EQ(Object_Data(1)->m_Instances.m_Count, 0);

    // An instance of no running room listed for either change must not cut
    // the room's list when the update re-sorts.
    CInstance* stray = CInstance::Alloc(0, 0, 200000, 0, true);
    Room_RegisterInstanceWithGC(stray);
    stray->ChangeObjectIndex(1);
    // Listed for a depth change as well, so that both kinds of re-sorting meet an instance that
    // has no place in the room's list.
    g_InstanceChangeDepth.AddUnique(stray);
    UpdateActiveLists();

    // The changed instance and the stray are now under the second object, and 100002 alone remains
    // under the first.
    EXPECT_EQ(Object_Data(1)->m_Instances.m_Count, 2);
    EXPECT_EQ(before->m_Instances.m_Count, 1);
    EXPECT_EQ(i->m_pPreviousObject, nullptr);
    ASSERT_EQ(Run_Room->m_Active.m_Count, 2);
    int linked = 0;
    // Counts by following the links: m_Count could still say 2 after the chain had been cut.
    for (CInstance* n = Run_Room->m_Active.m_pFirst; n != nullptr; n = n->m_pNext) ++linked;
    EXPECT_EQ(linked, 2);
    EXPECT_EQ(stray->m_pNext, nullptr);
    EXPECT_EQ(stray->m_pPrev, nullptr);
    // Left to the collector, which frees it on its own.
    stray->DisconnectFromLists();
    Room_ReleaseInstanceFromGC(stray);
}

// The compiled create events set motion through the built-in variables; the
// positions after ten steps are exact sums of the per-step speeds.
TEST_F(InstanceMotion, RoomMovesInstancesStepByStep)
{
    gamedata::GameDataWriter w;
    BaseGame(w,
             {At(0, 100001, 100, 100), At(0, 100002, 100, 100), At(0, 100003, 100, 100), At(0, 100004, 100, 100),
              At(0, 100005, 100, 100)},
             kSpriteCentred, {Ev(0, 0, 0)});
    Load(w);
    // Set before Start, because the create events run while the room starts. The object has one
    // event, so the code is ignored and the id picks the motion.
    rooms_test::g_action = [](int, CInstance* self) {
        switch (self->m_ID) {
        case 100001: Set(self, "hspeed", 3); break;
        case 100002:  // 1.5, 1, 0.5, then still
            Set(self, "speed", 2);
            Set(self, "friction", 0.5);
            break;
        case 100003:  // 1, 2, ... 10 down
            Set(self, "gravity", 1);
            Set(self, "gravity_direction", 270);
            break;
        case 100004:
            // Set while the speed is still 0, so the direction has to be kept on its own for the
            // speed that follows to point up.
            Set(self, "direction", 90);
            Set(self, "speed", 4);
            break;
        case 100005:
            Set(self, "vspeed", -1);
            Set(self, "hspeed", -2);
            break;
        }
    };
    Start();
    Frames(10);
    // Friction and gravity act before the move in each step. So 100002 travels 1.5 + 1 + 0.5 = 3
    // and stops, and 100003 falls 1 + 2 + ... + 10 = 55. The others move evenly: 10 steps of 4
    // upward take 100004 from 100 to 60.
    struct Expect {
        int id;
        float x, y;
    } const kAfter[] = {
        {100001, 130, 100}, {100002, 103, 100}, {100003, 100, 155}, {100004, 100, 60}, {100005, 80, 90},
    };
    for (const Expect& e : kAfter) {
        SCOPED_TRACE(e.id);
        CInstance* i = ById(e.id);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->m_x, e.x);
        EXPECT_EQ(i->m_y, e.y);
        // Moving only marks the box as out of date; it is not recomputed at each step.
        EXPECT_NE(i->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
        // A reader brings the box up to date.
        EXPECT_EQ(GetReal(i, "bbox_left"), e.x - 16);
        // The origin is at the centre of the 32 pixel sprite, so the sides lie 16 either way; for
        // 100003 the bottom is 155 + 16 = 171.
        EXPECT_EQ(GetReal(i, "bbox_bottom"), e.y + 16);
    }
}

}  // namespace
}  // namespace motion_test
