// The shape tests of instances, each case in both edge modes, on a
// writer-made room of box, rotated-box and precise sprites.
#include <cmath>

#include "collision/collision_fixture.h"

namespace collision_test::shapes {
namespace {

// These ids are also stored in the float x1 of the instance cases. Floats hold whole numbers
// exactly up to 16777216, so they come back unchanged.
enum Id : int {
    kA = 100001,          // box at (100, 100): 100-116, or 100-115 in compatibility mode
    kFractional = 100002, // box at (100.4, 100.4)
    kRot = 100003,        // rotated box about (200, 200) at 45 degrees
    kPre = 100004,        // precise at (300, 300), its left half solid
    kOverlapping = 100005,// box at (115, 100)
    kTouching = 100006,   // box at (116, 100)
    kOnClearHalf = 100007,// box at (310, 300)
    kOnSolidHalf = 100008,// box at (306, 300)
    kMarked = 100009,     // box at (100, 100), destroyed
    kNearCorner = 100010, // box at (208, 208)
};

enum Shape { kPoint, kRect, kEllipse, kLine, kInstance };

// The first argument of At is the object's position in the Obj list: 0 for the box, 1 for the
// rotated box and 2 for the precise sprite.
class InstanceShapes : public CollisionTest {
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        StartGame({Obj("obj_box", kBox), Obj("obj_rot", kRotated), Obj("obj_pre", kPrecise)},
                  {At(0, kA, 100, 100), At(0, kFractional, 100, 100), At(1, kRot, 200, 200), At(2, kPre, 300, 300),
                   At(0, kOverlapping, 115, 100), At(0, kTouching, 116, 100), At(0, kOnClearHalf, 310, 300),
                   At(0, kOnSolidHalf, 306, 300), At(0, kMarked, 100, 100), At(0, kNearCorner, 208, 208)});
        // The position, the angle and the mark are applied to instances of the started game, so
        // these three differ from how the room placed them.
        ById(kFractional)->SetPosition(100.4f, 100.4f);
        ById(kRot)->SetImageAngle(45.0f);
        ById(kMarked)->m_instFlags |= INSTANCE_FLAG_MARKED;
    }
};

// The two modes differ near the edges. A rectangle from x 115.6 covers 0.4 of the box's last pixel
// and meets only in compatibility mode; one from 115 covers it all and meets in both. For corners,
// the ellipse from 114 to 134 has its centre 8 from (116, 116) both ways, about 11.3 against a
// radius of 10, and misses. The one from 112 to 132 is 6 away, about 8.5, and meets.
TEST_F(InstanceShapes, CasesInBothEdgeModes)
{
    struct Case {
        const char* what;
        int id;
        Shape shape;
        float x1, y1, x2, y2;  // for an instance, x1 is the other's id
        bool precise;
        // The two results are stored separately because the same geometry can go either way: the
        // point at x 116.2 meets only in normal mode, the one at 100.2 only in compatibility mode.
        bool meets, meetsCompatible;
    } const kCases[] = {
        {"point inside", kA, kPoint, 108, 108, 0, 0, true, true, true},
        {"point on the right edge", kA, kPoint, 116, 108, 0, 0, true, false, false},
        {"point on the bottom edge", kA, kPoint, 108, 116, 0, 0, true, false, false},
        {"point left of the unrounded left edge", kFractional, kPoint, 100.2f, 108, 0, 0, true, false, true},
        {"point between the rounded and the real right", kFractional, kPoint, 116.2f, 108, 0, 0, true, true, false},
        {"point not a number", kA, kPoint, NAN, 108, 0, 0, true, false, false},
        {"point on a destroyed instance", kMarked, kPoint, 108, 108, 0, 0, true, false, false},
        {"point in the rotated box's box but not in its shape", kRot, kPoint, 209, 209, 0, 0, false, false, false},
        {"point in the rotated box", kRot, kPoint, 205, 200, 0, 0, false, true, true},
        {"precise point on the solid half", kPre, kPoint, 303, 305, 0, 0, true, true, true},
        {"precise point on the clear half", kPre, kPoint, 312, 305, 0, 0, true, false, false},
        {"point on the clear half, not precise", kPre, kPoint, 312, 305, 0, 0, false, true, true},

        {"rectangle inside", kA, kRect, 104, 104, 108, 108, true, true, true},
        {"rectangle over the right edge by less than half a pixel", kA, kRect, 115.6f, 100, 130, 116, true, false, true},
        {"the same with its corners reversed", kA, kRect, 130, 116, 115.6f, 100, true, false, true},
        {"rectangle over the bottom edge by less than half a pixel", kA, kRect, 104, 115.7f, 108, 130, true, false, true},
        {"rectangle touching the right edge", kA, kRect, 116, 100, 130, 116, true, false, false},
        {"rectangle over a whole pixel", kA, kRect, 115, 100, 130, 116, true, true, true},
        {"rectangle not a number", kA, kRect, 104, NAN, 108, 108, true, false, false},
        {"precise rectangle on the clear half", kPre, kRect, 310, 300, 316, 316, true, false, false},

        {"ellipse less than a pixel wide is that rectangle", kA, kEllipse, 108.2f, 104, 108.4f, 110, true, false, true},
        {"ellipse whose box meets only the box's corner", kA, kEllipse, 114, 114, 134, 134, true, false, false},
        {"ellipse reaching the box's corner", kA, kEllipse, 112, 112, 132, 132, true, true, true},
        {"ellipse across the box's middle", kA, kEllipse, 110, 90, 130, 130, true, true, true},
        {"precise ellipse on the clear half", kPre, kEllipse, 309, 301, 315, 315, true, false, false},

        {"line above the box within its x range", kA, kLine, 102, 90, 114, 95, true, false, false},
        {"diagonal passing above the corner", kA, kLine, 90, 105, 106, 89, true, false, false},
        {"line from above the top to below the bottom", kA, kLine, 108, 90, 108, 130, true, true, true},
        {"line beside the box", kA, kLine, 120, 90, 120, 130, true, false, false},
        {"diagonal through the box", kA, kLine, 130, 130, 90, 90, true, true, true},
        {"line not a number", kA, kLine, 90, 90, NAN, 130, true, false, false},
        {"precise line through the clear half", kPre, kLine, 312, 290, 312, 330, true, false, false},
        {"precise line through the solid half", kPre, kLine, 304, 290, 304, 330, true, true, true},

        {"an instance against itself", kA, kInstance, kA, 0, 0, 0, true, false, false},
        {"boxes over one pixel", kA, kInstance, kOverlapping, 0, 0, 0, true, true, true},
        {"boxes touching along an edge", kA, kInstance, kTouching, 0, 0, 0, true, false, false},
        {"a destroyed instance", kA, kInstance, kMarked, 0, 0, 0, true, false, false},
        {"a box over the clear half of a precise sprite", kOnClearHalf, kInstance, kPre, 0, 0, 0, true, false, false},
        {"a box over the solid half of a precise sprite", kPre, kInstance, kOnSolidHalf, 0, 0, 0, true, true, true},
        {"a box at the rotated box's corner", kNearCorner, kInstance, kRot, 0, 0, 0, true, false, false},
    };
    // The whole table runs in one mode and then in the other on the same instances, so nothing a
    // case does may alter them.
    for (const bool compatible : {false, true}) {
        g_Collision_Compatibility_Mode = compatible;
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (compatible ? " (compatibility mode)" : ""));
            // A bounding box worked out under the other mode would give that mode's edges. All
            // active instances are marked, not just the tested one, because instance cases also
            // use the box of the other.
            for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
                i->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
            CInstance* self = ById(c.id);
            ASSERT_NE(self, nullptr);
            bool meets = false;
            switch (c.shape) {
            case kPoint: meets = self->Collision_Point(c.x1, c.y1, c.precise); break;
            case kRect: meets = self->Collision_Rectangle(c.x1, c.y1, c.x2, c.y2, c.precise); break;
            case kEllipse: meets = self->Collision_Ellipse(c.x1, c.y1, c.x2, c.y2, c.precise); break;
            case kLine: meets = self->Collision_Line(c.x1, c.y1, c.x2, c.y2, c.precise); break;
            case kInstance: {
                // For this shape x1 is an id and no coordinate, and the precise field of the case
                // is not used: both calls pass true.
                CInstance* other = ById(static_cast<int>(c.x1));
                meets = self->Collision_Instance(other, true);
                // Asking from the other side must give the same answer, so a case need not be
                // listed twice with its instances exchanged.
                EXPECT_EQ(other->Collision_Instance(self, true), meets) << "both ways";
                break;
            }
            }
            EXPECT_EQ(meets, compatible ? c.meetsCompatible : c.meets);
        }
    }
}

// These checks need no fixture or room: they call the geometry functions on plain corner lists,
// all given in the same order around the shape.
TEST(SeparatingAxes, TouchingAndEdgesAreApart)
{
    // The square covers 0 to 10 both ways. The shapes below are placed by small offsets from its
    // right edge at x 10.
    const s_points square = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
    const s_points touching = {{{10, 0}, {20, 0}, {20, 10}, {10, 10}}};
    const s_points overlapping = {{{9, 0}, {20, 0}, {20, 10}, {9, 10}}};
    // A diamond about (15, 5) whose left corner is at (9.5, 5): it meets the
    // square only across its edge, not near the square's corners.
    const s_points diamond = {{{9.5f, 5}, {15, -0.5f}, {20.5f, 5}, {15, 10.5f}}};
    const s_points farDiamond = {{{10.5f, 5}, {16, -0.5f}, {21.5f, 5}, {16, 10.5f}}};
    // Sharing the edge at x 10 is not a collision; the shapes must overlap, as the next one does
    // from 9 to 10.
    EXPECT_FALSE(sa_checkCollision(&square, &touching));
    EXPECT_TRUE(sa_checkCollision(&square, &overlapping));
    EXPECT_TRUE(sa_checkCollision(&square, &diamond));
    // The left corner of this diamond is at 10.5, half a unit beyond the edge, where the other one
    // reaches 9.5.
    EXPECT_FALSE(sa_checkCollision(&square, &farDiamond));

    EXPECT_TRUE(sa_checkCollisionPoint(&square, {5, 5}));
    EXPECT_FALSE(sa_checkCollisionPoint(&square, {10, 5})) << "a point on an edge is outside";
    // The diamond holds points whose distances from (15, 5) across and down add up to at most 5.5.
    // For (10, 1) they are 5 and 4, in all 9.
    EXPECT_FALSE(sa_checkCollisionPoint(&diamond, {10, 1})) << "inside the box around the diamond only";

    // A wide ellipse: radius 20 across, 2 down, centred left of the square.
    EXPECT_TRUE(sa_checkCollisionEllipse(&square, {-15, 5}, 20, 2));
    // From its centre at -15, a radius of 14 reaches x -1 and stops short of the square, while 20
    // above reached x 5.
    EXPECT_FALSE(sa_checkCollisionEllipse(&square, {-15, 5}, 14, 2));
    EXPECT_FALSE(sa_checkCollisionEllipse(&square, {5, 15}, 20, 5)) << "touching from below";

    const s_pointsLine across = {-5, 5, 15, 5};
    const s_pointsLine past = {11, -5, 30, 5};
    const s_pointsLine corner = {5, -6, 16, 5};  // passes outside the corner (10, 0)
    EXPECT_TRUE(sa_checkCollisionLine(&square, &across));
    EXPECT_FALSE(sa_checkCollisionLine(&square, &past));
    // The line keeps x minus y at 11, and the square's largest value is 10 at the corner (10, 0).
    // The bounding boxes do overlap, so a test of the x and y axes alone would report a hit.
    EXPECT_FALSE(sa_checkCollisionLine(&square, &corner)) << "the line's own axis separates it";

    // The ellipse in this rectangle has its centre at (5, 2) and radii 5 and 2. Points exactly on
    // the outline, such as (5, 0) and (10, 2), count as inside, unlike points on a polygon's edge.
    EXPECT_TRUE(InEll({0, 0, 10, 4}, 5, 0));
    EXPECT_TRUE(InEll({0, 0, 10, 4}, 10, 2));
    // Inside the rectangle but outside the ellipse: 4/5 squared plus 1.5/2 squared is 0.64 +
    // 0.5625, about 1.2, which is more than 1.
    EXPECT_FALSE(InEll({0, 0, 10, 4}, 9, 0.5));
}

}  // namespace
}  // namespace collision_test::shapes
