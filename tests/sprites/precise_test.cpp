// Precise collision tests over small hand-drawn masks: sprite against sprite
// under the current and the compatibility rules, and sprite against a point,
// rectangle, ellipse and line.
#include <optional>

#include "Files/Code/ZTRValue.h"
#include "Files/Option/Option_Main.h"
#include "sprites_fixture.h"

using namespace sprites_test;

namespace {

// The values index m_sprites, and kShapeCount sizes that array, so a new shape goes before it.
// SetUp must also make its sprite, since RoomBox and the tests dereference the slot without a null
// check.
enum Shape { kSolid, kDiagonal, kNoMask, kWideBoxed, kTall, kDot, kRightHalf, kColumn2, kCorner, kShapeCount };

// Sprites whose masks are made from their frames, boxes from their pixels.
class PreciseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests overwrite this global with each case's epsilon, so the value found here is
        // kept for TearDown to put back.
        m_epsilon = g_HVLMathEpsilon;
        m_sprites[kSolid] = Masked(Solid(4, 4));
        m_sprites[kDiagonal] = Masked({"#...", ".#..", "..#.", "...#"});
        m_sprites[kNoMask] = Masked(Solid(4, 4));
        // The mask is made like the others and then dropped, which leaves a sprite with a frame
        // and a box but no mask data. The cases on it expect it to count as solid.
        m_sprites[kNoMask]->FreeMask();
        // Five pixels wide, its box four: only the compatibility rules test the fifth column.
        m_sprites[kWideBoxed] = BitmapSprite({Solid(5, 4)});
        m_sprites[kWideBoxed]->ComputeMask(true, BBOX_MODE_MANUAL, {0, 0, 3, 3}, MASK_KIND_PRECISE, 0);
        // Column 0 solid over 200 rows: a small turn moves its far end by a pixel.
        m_sprites[kTall] = Masked(Frame(200, "#."));
        m_sprites[kDot] = Masked(Solid(1, 1));
        m_sprites[kRightHalf] = Masked(Frame(4, "..##"));
        m_sprites[kColumn2] = Masked(Frame(4, "..#."));
        m_sprites[kCorner] = Masked({"#...", "....", "....", "...."});
    }
    void TearDown() override
    {
        // Both globals outlive the fixture. Left as the last case set them, they would change the
        // results of whatever test runs next in the process.
        g_HVLMathEpsilon = m_epsilon;
        g_Collision_Compatibility_Mode = false;
    }

    // Makes a one-frame sprite with a precise mask and an automatic box, so the box hugs the solid
    // pixels, not the frame. In kColumn2 it covers column 2 alone.
    static std::unique_ptr<CSprite> Masked(const Frame& frame)
    {
        std::unique_ptr<CSprite> s = BitmapSprite({frame});
        s->ComputeMask(true, BBOX_MODE_AUTOMATIC, {}, MASK_KIND_PRECISE, 0);
        return s;
    }

    // The instance box in room coordinates under the rule set in force.
    tagZTRECT RoomBox(Shape shape, float x, float y, float xscale, float yscale) const
    {
        tagZTRECT r = m_sprites[shape]->GetScaledBoundingBox(xscale, yscale);
        // Scale is applied but the angle is not. A turned sprite therefore needs a box of its own,
        // or the test would be given the area where the sprite stood before the turn.
        return {r.left + x, r.top + y, r.right + x, r.bottom + y};
    }

    std::unique_ptr<CSprite> m_sprites[kShapeCount];
    double m_epsilon = 0;
};

// One side of a collision: which sprite, where its origin stands, and how it is scaled and turned.
// Angles are in degrees and a positive one turns upwards: after 90 degrees a 4 x 4 sprite at (0,
// 0) covers y from -4 to 0.
struct Placement {
    Shape shape;
    float x, y, xscale, yscale, angle;
    // Given for the turned cases and for those with a scale of 0. In the latter a full 4 x 4 box
    // keeps the two boxes overlapping, so it has to be the scale that makes the result false.
    std::optional<tagZTRECT> box;  // else the sprite's box where it stands
};

TEST_F(PreciseTest, SpritesOverlapOnSolidPixelsUnderBothRuleSets)
{
    constexpr double kEps = 0.00001;
    struct Case {
        const char* what;
        Placement a, b;
        // Copied into g_HVLMathEpsilon before the case runs. The 0.3 degree turn appears twice
        // with nothing else changed: at 0.5 it is ignored and the dot at row 199 hits, at 0.00001
        // it is applied and the dot misses.
        double epsilon;
        // The expected result under each rule set. They differ in a single case, the boxes that
        // share just the edge x = 4: the compatibility rules sample x = 4, where the wide sprite's
        // fifth column is solid, while the current rules find no area to test.
        bool current, compat;
    } const kCases[] = {
        {"overlapping blocks", {kSolid, 0, 0, 1, 1, 0}, {kSolid, 2, 2, 1, 1, 0}, kEps, true, true},
        {"diagonals a pixel apart share no pixel", {kDiagonal, 0, 0, 1, 1, 0}, {kDiagonal, 1, 0, 1, 1, 0}, kEps,
         false, false},
        {"a dot on the diagonal", {kDiagonal, 0, 0, 1, 1, 0}, {kDot, 2, 2, 1, 1, 0}, kEps, true, true},
        {"a dot beside the diagonal", {kDiagonal, 0, 0, 1, 1, 0}, {kDot, 3, 2, 1, 1, 0}, kEps, false, false},
        {"boxes touching along an edge: only whole-pixel samples meet",
         {kWideBoxed, 0, 0, 1, 1, 0, tagZTRECT{0, 0, 4, 4}}, {kSolid, 4, 0, 1, 1, 0, tagZTRECT{4, 0, 8, 4}}, kEps,
         false, true},
        {"scale 0 never collides", {kSolid, 0, 0, 0, 1, 0, tagZTRECT{0, 0, 4, 4}}, {kSolid, 0, 0, 1, 1, 0}, kEps,
         false, false},
        {"a y scale of 0 on the other", {kSolid, 0, 0, 1, 1, 0}, {kSolid, 0, 0, 1, 0, 0, tagZTRECT{0, 0, 4, 4}},
         kEps, false, false},
        {"a turn below the maths epsilon is none", {kTall, 0, 0, 1, 1, 0.3f, tagZTRECT{-2, 0, 2, 200}},
         {kDot, 0, 199, 1, 1, 0}, 0.5, true, true},
        {"the same turn above it moves the far end", {kTall, 0, 0, 1, 1, 0.3f, tagZTRECT{-2, 0, 2, 200}},
         {kDot, 0, 199, 1, 1, 0}, kEps, false, false},
        {"a frame without a mask is solid", {kNoMask, 0, 0, 1, 1, 0}, {kDiagonal, 2, 0, 1, 1, 0}, kEps, true, true},
        {"two frames without masks", {kNoMask, 0, 0, 1, 1, 0}, {kNoMask, 3, 3, 1, 1, 0}, kEps, true, true},
        {"mirrored: the compatibility rules stand it a pixel left", {kRightHalf, 4, 0, -1, 1, 0},
         {kDot, 0, 0, 1, 1, 0}, kEps, true, true},
        {"scaled by two: a diagonal block", {kDiagonal, 0, 0, 2, 2, 0}, {kDot, 3, 2, 1, 1, 0}, kEps, true, true},
        {"scaled by two: off the diagonal", {kDiagonal, 0, 0, 2, 2, 0}, {kDot, 3, 0, 1, 1, 0}, kEps, false, false},
        {"a quarter turn: the solid half", {kRightHalf, 0, 0, 1, 1, 90, tagZTRECT{0, -4, 4, 0}},
         {kDot, 1, -3, 1, 1, 0}, kEps, true, true},
        {"a quarter turn: the clear half", {kRightHalf, 0, 0, 1, 1, 90, tagZTRECT{0, -4, 4, 0}},
         {kDot, 1, -1, 1, 1, 0}, kEps, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        g_HVLMathEpsilon = c.epsilon;
        for (const bool compat : {false, true}) {
            // Set before the boxes are worked out, because RoomBox follows the rule set in force.
            // In the other order a mirrored sprite would be tested with the box of the wrong
            // rules.
            g_Collision_Compatibility_Mode = compat;
            const tagZTRECT boxA = c.a.box ? *c.a.box : RoomBox(c.a.shape, c.a.x, c.a.y, c.a.xscale, c.a.yscale);
            const tagZTRECT boxB = c.b.box ? *c.b.box : RoomBox(c.b.shape, c.b.x, c.b.y, c.b.xscale, c.b.yscale);
            CSprite& a = *m_sprites[c.a.shape];
            CSprite* b = m_sprites[c.b.shape].get();
            // The two rule sets are separate methods, called directly here with identical
            // arguments. Each side passes frame 0, its box, position, scale and angle.
            const bool got = compat ? a.OrigPreciseCollision(0, &boxA, c.a.x, c.a.y, c.a.xscale, c.a.yscale,
                                                             c.a.angle, b, 0, &boxB, c.b.x, c.b.y, c.b.xscale,
                                                             c.b.yscale, c.b.angle)
                                    : a.PreciseCollision(0, &boxA, c.a.x, c.a.y, c.a.xscale, c.a.yscale, c.a.angle, b,
                                                         0, &boxB, c.b.x, c.b.y, c.b.xscale, c.b.yscale, c.b.angle);
            EXPECT_EQ(got, compat ? c.compat : c.current) << (compat ? "compatibility rules" : "current rules");
            // The test is symmetric.
            const bool swapped =
                compat ? b->OrigPreciseCollision(0, &boxB, c.b.x, c.b.y, c.b.xscale, c.b.yscale, c.b.angle, &a, 0,
                                                 &boxA, c.a.x, c.a.y, c.a.xscale, c.a.yscale, c.a.angle)
                       : b->PreciseCollision(0, &boxB, c.b.x, c.b.y, c.b.xscale, c.b.yscale, c.b.angle, &a, 0, &boxA,
                                             c.a.x, c.a.y, c.a.xscale, c.a.yscale, c.a.angle);
            EXPECT_EQ(swapped, got) << "swapped";
        }
    }
    // No other sprite, or no frames under the compatibility rules.
    const tagZTRECT box{0, 0, 4, 4};
    EXPECT_FALSE(m_sprites[kSolid]->PreciseCollision(0, &box, 0, 0, 1, 1, 0, nullptr, 0, &box, 0, 0, 1, 1, 0));
    CSprite empty;
    EXPECT_FALSE(m_sprites[kSolid]->OrigPreciseCollision(0, &box, 0, 0, 1, 1, 0, &empty, 0, &box, 0, 0, 1, 1, 0));
}

TEST_F(PreciseTest, PointsRectanglesEllipsesAndLinesFindSolidPixels)
{
    enum Kind { kPoint, kRectangle, kEllipse, kLine };
    // One shape tested against one sprite. Unlike the sprite pairs, these run under the current
    // rules alone, since TearDown leaves the compatibility mode off.
    struct Case {
        const char* what;
        Kind kind;
        Shape shape;
        int x, y;
        float xscale, yscale, angle;
        // A point fills just the first two members, and the other two are zero from the aggregate
        // initialisation. The line and point coordinates are whole numbers, so the casts to int
        // below lose nothing.
        tagZTRECT r;  // the point or line as (x1, y1, x2, y2), else the rectangle
        // The point test does not follow this value. A 0.3 degree turn still counts with the
        // epsilon at 0.5, and 0.00009 degrees counts as no turn although the epsilon is 0.00001.
        double epsilon;
        bool hit;
    } const kCases[] = {
        {"a point on a pixel's left edge belongs to it", kPoint, kColumn2, 10, 0, 1, 1, 0, {12, 1}, 1e-5, true},
        {"the pixel before it is clear", kPoint, kColumn2, 10, 0, 1, 1, 0, {11, 1}, 1e-5, false},
        {"the pixel after it is clear", kPoint, kColumn2, 10, 0, 1, 1, 0, {13, 1}, 1e-5, false},
        {"a point outside the frame", kPoint, kNoMask, 0, 0, 1, 1, 0, {4, 0}, 1e-5, false},
        {"a point inside a frame without a mask", kPoint, kNoMask, 0, 0, 1, 1, 0, {3, 3}, 1e-5, true},
        {"a point on a scale of 0", kPoint, kSolid, 0, 0, 0, 1, 0, {0, 0}, 1e-5, false},
        {"a point scaled by two", kPoint, kDiagonal, 0, 0, 2, 2, 0, {3, 2}, 1e-5, true},
        {"the point test's own angle threshold", kPoint, kTall, 0, 0, 1, 1, 0.3f, {0, 199}, 0.5, false},
        {"below that threshold no turn", kPoint, kTall, 0, 0, 1, 1, 0.00009f, {0, 199}, 1e-5, true},
        {"a point of a quarter turn", kPoint, kRightHalf, 0, 0, 1, 1, 90, {1, -3}, 1e-5, true},
        {"a rectangle on clear pixels", kRectangle, kDiagonal, 0, 0, 1, 1, 0, {1, 0, 2, 0}, 1e-5, false},
        {"a rectangle reaching the diagonal", kRectangle, kDiagonal, 0, 0, 1, 1, 0, {1, 0, 1, 1}, 1e-5, true},
        {"a rectangle outside the box", kRectangle, kDiagonal, 0, 0, 1, 1, 0, {5, 5, 9, 9}, 1e-5, false},
        {"a rectangle on a frame without a mask", kRectangle, kNoMask, 0, 0, 1, 1, 0, {50, 50, 60, 60}, 1e-5, true},
        {"a rectangle under a turn", kRectangle, kRightHalf, 0, 0, 1, 1, 90, {0, -4, 3, -3}, 1e-5, true},
        {"an ellipse leaves the rectangle's corner out", kEllipse, kCorner, 0, 0, 1, 1, 0, {0, 0, 3, 3}, 1e-5,
         false},
        {"an ellipse about the solid pixel", kEllipse, kCorner, 0, 0, 1, 1, 0, {-1, -1, 1, 1}, 1e-5, true},
        {"an ellipse scaled by two", kEllipse, kCorner, 0, 0, 2, 2, 0, {-1, -1, 1, 1}, 1e-5, true},
        {"a flat ellipse keeps nothing", kEllipse, kCorner, 0, 0, 1, 1, 0, {0, 0, 0, 3}, 1e-5, false},
        {"a horizontal line left to right", kLine, kDiagonal, 0, 0, 1, 1, 0, {0, 2, 3, 2}, 1e-5, true},
        {"the same line right to left", kLine, kDiagonal, 0, 0, 1, 1, 0, {3, 2, 0, 2}, 1e-5, true},
        {"a horizontal line over clear pixels", kLine, kDiagonal, 0, 0, 1, 1, 0, {3, 0, 2, 0}, 1e-5, false},
        {"a vertical line bottom to top", kLine, kDiagonal, 0, 0, 1, 1, 0, {1, 3, 1, 0}, 1e-5, true},
        {"a flat line along the diagonal", kLine, kDiagonal, 0, 0, 1, 1, 0, {3, 3, 0, 0}, 1e-5, true},
        {"a steep line between the diagonal's pixels", kLine, kDiagonal, 0, 0, 1, 1, 0, {0, 1, 1, 3}, 1e-5, false},
        {"a line on a frame without a mask", kLine, kNoMask, 0, 0, 1, 1, 0, {40, 0, 41, 9}, 1e-5, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        g_HVLMathEpsilon = c.epsilon;
        CSprite& s = *m_sprites[c.shape];
        tagZTRECT box = RoomBox(c.shape, float(c.x), float(c.y), c.xscale, c.yscale);
        // RoomBox ignores the angle, and a quarter turn puts the sprite above its origin, at
        // negative y. This wide box covers both places. The turns under one degree keep the
        // unturned box, which still holds the tested point (0, 199).
        if (c.angle >= 1.0f) box = {-8, -8, 8, 8};
        bool got = false;
        switch (c.kind) {
        case kPoint:
            // With the sprite at x = 10, its column 2 covers room x from 12 up to 13. So x = 12
            // hits, while 11 and 13 fall on the clear columns beside it.
            got = s.PreciseCollisionPoint(0, &box, c.x, c.y, c.xscale, c.yscale, c.angle, int(c.r.left), int(c.r.top));
            break;
        case kRectangle:
            // A frame without a mask gives true even for a rectangle at (50, 50), far outside the
            // box, while a masked sprite gives false for one outside its box. The caller has to
            // have compared the boxes first. The line test behaves alike.
            got = s.PreciseCollisionRectangle(0, &box, c.x, c.y, c.xscale, c.yscale, c.angle, &c.r);
            break;
        case kEllipse:
            // The rectangle (0, 0, 3, 3) has its centre at (1.5, 1.5) and a radius of 1.5. Its
            // corner pixel lies about 2.12 away, so the ellipse misses it. An ellipse of no width
            // covers nothing, even along the solid column.
            got = s.PreciseCollisionEllipse(0, &box, c.x, c.y, c.xscale, c.yscale, c.angle, &c.r);
            break;
        case kLine:
            // The ends may come in either order: y = 2 from x = 0 to 3 crosses the pixel (2, 2)
            // both ways. The steep line from (0, 1) to (1, 3) passes x = 0.5 at y = 2, and so
            // slips between the solid pixels.
            got = s.PreciseCollisionLine(0, &box, c.x, c.y, c.xscale, c.yscale, c.angle, int(c.r.left), int(c.r.top),
                                         int(c.r.right), int(c.r.bottom));
            break;
        }
        EXPECT_EQ(got, c.hit);
    }
    CSprite empty;
    // The point (0, 0) is inside this box, so the lack of frames is what must give false.
    const tagZTRECT box{0, 0, 4, 4};
    EXPECT_FALSE(empty.PreciseCollisionPoint(0, &box, 0, 0, 1, 1, 0, 0, 0)) << "no frames";
}

}  // namespace
