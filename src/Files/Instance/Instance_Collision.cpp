// Collision shapes of instances: the box rejection, the separating-axis test
// of rotated boxes and, only when asked and the shape is precise, the mask or
// skeleton test. Every box rejection is written so that a NaN coordinate
// rejects: a comparison with NaN is false, so each test states the
// condition under which the shapes may still meet.
#include "Files/Instance/Instance_Collision.h"

#include <cmath>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Deactivated instances are not in this mask, so a deactivated instance can still collide here. A
// caller that wants it left out has to filter it before the test.
constexpr uint32_t kNeverCollides = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED;

// Added to right and bottom in the box rejections: the point, line, ellipse
// and skeleton tests, and the rectangle and instance tests.
inline float PointMargin() { return g_Collision_Compatibility_Mode ? 1.0f : -0.00001f; }
// With 0, boxes that only touch do not meet under the strict comparisons. With 1, the right and
// bottom edges count as whole pixels: a box ending at 31 still meets one that starts at 31.5,
// because 31.5 < 32.
inline float BoxMargin() { return g_Collision_Compatibility_Mode ? 1.0f : 0.0f; }

// A mask index of 0 or more replaces the sprite for collisions. The result may be null, so callers
// go through HasFrames or test for null before they use it.
inline CSprite* CollisionSprite(const CInstance* instance)
{
    return Sprite_Data(instance->m_MaskIndex >= 0 ? instance->m_MaskIndex : instance->m_SpriteIndex);
}
// The shape tests treat a missing sprite and a sprite without frames alike: no collision, even
// where the boxes overlap.
inline bool HasFrames(const CSprite* sprite) { return sprite != nullptr && sprite->GetCount() > 0; }

// Nearest integer, ties to even; clamped to the int range, NaN 0.
inline int Rounded(double v) { return Sprite_TruncateToInt(std::nearbyint(v)); }
// Turns an image index into a frame number: 2.9 is still frame 2, where Rounded would give 3.
inline int Truncated(float v) { return Sprite_TruncateToInt(v); }

// A copy of the stored box, so it is only meaningful once the dirty flag has been dealt with.
inline tagZTRECT BoxOf(const CInstance* i) { return {i->m_bboxLeft, i->m_bboxTop, i->m_bboxRight, i->m_bboxBottom}; }

// NaN is the one value that differs from itself. Compiler options that assume there are no NaNs
// would fold this to false.
inline bool CollisionIsNaN(float v) { return v != v; }

// The overlap of [lo1, hi1] and [lo2, hi2] holds a whole pixel after rounding.
inline bool OverlapsAPixel(float lo1, float hi1, float lo2, float hi2)
{
    // Held as double so that adding 0.5 is exact enough: in float, 0.49999997 + 0.5 rounds up to 1
    // and would land on the next pixel.
    const double lo = lo1 > lo2 ? lo1 : lo2;
    const double hi = hi1 < hi2 ? hi1 : hi2;
    // The overlap 10.2 to 10.4 gives 10 and 10, so false; 10.4 to 10.6 gives 10 and 11, so true.
    // The ranges must already be known to overlap, since lo > hi can also give two different
    // numbers.
    return std::floor(lo + 0.5) != std::floor(hi + 0.5);
}

// The box from the posed skeleton makes the shape precise.
void SkeletonBox(CInstance* instance, CSkeletonInstance* skeleton)
{
    // The flag is only ever set here. When the pose fails, the flag and the box keep their former
    // state.
    if (PoseSkeletonBox(instance, skeleton)) instance->m_instFlags |= INSTANCE_FLAG_PRECISE;
}

// Brings the box up to date before a test; the instance's skeleton state, if any.
CSkeletonInstance* Prelude(CInstance* instance)
{
    // The skeleton comes first because a successful pose fills the box and clears the dirty flag.
    // The check below then leaves that box alone and computes one only if the instance has no
    // skeleton or the pose failed while the box was dirty.
    CSkeletonInstance* skeleton = instance->SkeletonAnimation();
    if (skeleton != nullptr) SkeletonBox(instance, skeleton);
    if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
    return skeleton;
}

// The rectangle of two corners may meet the instance's box, the margin m added to right and bottom.
inline bool BoxMayMeet(const CInstance* i, float x1, float y1, float x2, float y2, float m)
{
    // Callers later take fmin and fmax of the same corners, and those drop a NaN and carry on with
    // the other number. A NaN therefore has to be turned away here.
    if (CollisionIsNaN(x1) || CollisionIsNaN(y1) || CollisionIsNaN(x2) || CollisionIsNaN(y2)) return false;
    const float minX = x1 < x2 ? x1 : x2, maxX = x1 < x2 ? x2 : x1;
    const float minY = y1 < y2 ? y1 : y2, maxY = y1 < y2 ? y2 : y1;
    // Left and top edges include equality, right and bottom do not. With a box from 10 to 20 and m
    // = 0, a rectangle from 0 to 10 passes and one from 20 to 30 is rejected.
    return minX < i->m_bboxRight + m && i->m_bboxLeft <= maxX && minY < i->m_bboxBottom + m && i->m_bboxTop <= maxY &&
           (i->m_instFlags & kNeverCollides) == 0;
}

// Rotates the offset (u, v) by the angle whose sine and cosine are s and c, then moves it to the
// pivot (px, py).
inline s_point Corner(float px, float py, float u, float v, float s, float c)
{
    return {px + u * c - v * s, py + u * s + v * c};
}

// The axis is a unit vector or zero, so this is the signed distance of the point along it, or 0.
inline float Dot(const s_point& p, const s_axis& a) { return p.x * a.x + p.y * a.y; }

// The unit normal of the edge from a to b; zero for an edge of no length,
// on which every projection is one value, so nothing meets across it.
inline s_axis EdgeNormal(float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negated comparison so that a NaN length also ends in the zero axis instead of a
    // division.
    if (!(length > 0.0f)) return {0.0f, 0.0f};
    // The edge from (0,0) to (3,4) has length 5 and gives (-0.8, 0.6). The sign of the normal does
    // not matter, because projections are compared as ranges.
    return {-dy / length, dx / length};
}

}  // namespace

// Writes the box and clears the dirty flag only on success; on false, both are untouched and the
// caller must still handle a dirty box.
bool PoseSkeletonBox(CInstance* instance, CSkeletonInstance* skeleton)
{
    // The skeleton code reaches the instance through this shared static. The former value is put
    // back before the result is looked at, so a failed pose restores it too.
    CInstance* const saved = CSkeletonSprite::ms_drawInstance;
    CSkeletonSprite::ms_drawInstance = instance;
    tagZTRECT box{};
    const bool posed = skeleton->ComputeBoundingBox(&box, instance->m_imageIndex, instance->m_x, instance->m_y,
                                                    instance->m_imageScaleX, instance->m_imageScaleY,
                                                    instance->m_imageAngle);
    CSkeletonSprite::ms_drawInstance = saved;
    if (!posed) return false;
    instance->m_bboxLeft = box.left;
    instance->m_bboxTop = box.top;
    instance->m_bboxRight = box.right;
    instance->m_bboxBottom = box.bottom;
    // Without this, the dirty check that follows in Prelude and Collision_Skeleton would replace
    // the posed box with one from Compute_BoundingBox.
    instance->m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    return true;
}

// ---------------------------------------------------------------------------
// Separating axes

void getPoints(CInstance* instance, s_points* corners)
{
    // Works from sprite, scale and angle, not from the stored box, which is upright and cannot
    // describe a rotated rectangle.
    const CSprite* sprite = CollisionSprite(instance);
    const float sx = instance->m_imageScaleX, sy = instance->m_imageScaleY;
    // Without a sprite these stay 0, all four corners coincide, and the zero edge normals make
    // every separating-axis test report no collision.
    float l = 0.0f, t = 0.0f, r = 0.0f, b = 0.0f;
    if (sprite != nullptr && sprite->NineSliceEnabled()) {
        // This box has the scales applied already, so its edges are used directly as offsets from
        // the position.
        const tagZTRECT box = sprite->GetScaledBoundingBox(sx, sy);
        l = box.left;
        t = box.top;
        r = box.right;
        b = box.bottom;
    } else if (sprite != nullptr) {
        const tagZTRECT& box = sprite->m_bbox;
        const float ox = static_cast<float>(sprite->GetXOrigin()), oy = static_cast<float>(sprite->GetYOrigin());
        // The sprite's right and bottom name the last pixel inside, hence the + 1 there. Left 0,
        // right 31, origin 16 and scale 2 give l = -32 and r = 32, a width of 64. A negative scale
        // swaps l and r, which the projections tolerate.
        l = (std::fmin(box.left, box.right) - ox) * sx;
        r = (std::fmax(box.left, box.right) - ox + 1.0f) * sx;
        t = (std::fmin(box.top, box.bottom) - oy) * sy;
        b = (std::fmax(box.top, box.bottom) - oy + 1.0f) * sy;
    }
    // Degrees to radians, negated because y grows downwards: at an angle of 90 the offset (10, 0)
    // lands 10 above the pivot, so positive angles turn anticlockwise on screen.
    const float a = instance->m_imageAngle * -3.1415927f / 180.0f;
    const float s = std::sin(a), c = std::cos(a);
    // The half pixel keeps whole coordinates off the edges. An unrotated shape with offsets -32 to
    // 32 at x = 100 spans 67.5 to 131.5, so 68 to 131, 64 pixels, lie strictly inside.
    const float px = instance->m_x - 0.5f, py = instance->m_y - 0.5f;
    // The corners must run around the rectangle, since sa_getAxes takes p[0]-p[1] and p[1]-p[2] as
    // neighbouring edges.
    corners->p[0] = Corner(px, py, l, t, s, c);
    corners->p[1] = Corner(px, py, r, t, s, c);
    corners->p[2] = Corner(px, py, r, b, s, c);
    corners->p[3] = Corner(px, py, l, b, s, c);
}

void getPointsLine(float x1, float y1, float x2, float y2, s_pointsLine* line) { *line = {x1, y1, x2, y2}; }

// Opposite edges are parallel, so two neighbouring edges supply every distinct normal. The caller
// provides room for two axes.
void sa_getAxes(const s_points* box, s_axis* axes)
{
    axes[0] = EdgeNormal(box->p[0].x, box->p[0].y, box->p[1].x, box->p[1].y);
    axes[1] = EdgeNormal(box->p[1].x, box->p[1].y, box->p[2].x, box->p[2].y);
}

// A line whose ends coincide gets the zero axis, and sa_checkCollisionLine then answers false for
// it.
s_axis sa_getAxisLine(const s_pointsLine* line) { return EdgeNormal(line->x1, line->y1, line->x2, line->y2); }

void sa_getProjection(const s_points* box, const s_axis& axis, float* min, float* max)
{
    *min = *max = Dot(box->p[0], axis);
    // The range starts at the first corner's value, so no out-of-range starting numbers are needed
    // and the order of the corners is irrelevant.
    for (int k = 1; k < 4; ++k) {
        const float d = Dot(box->p[k], axis);
        if (d < *min) *min = d;
        if (d > *max) *max = d;
    }
}

// A segment is convex, so its two ends bound its projection; on its own normal both ends give the
// same value, apart from rounding.
void sa_getProjectionLine(const s_pointsLine* line, const s_axis& axis, float* min, float* max)
{
    const float a = line->x1 * axis.x + line->y1 * axis.y;
    const float b = line->x2 * axis.x + line->y2 * axis.y;
    *min = a < b ? a : b;
    *max = a < b ? b : a;
}

bool sa_checkCollision(const s_points* a, const s_points* b)
{
    // Slots 0 and 1 hold the normals of a, slots 2 and 3 those of b. Both pairs are needed, as the
    // gap between two rotated boxes may show along the edges of only one of them.
    s_axis axes[4];
    sa_getAxes(a, axes);
    sa_getAxes(b, axes + 2);
    for (const s_axis& axis : axes) {
        float min1, max1, min2, max2;
        sa_getProjection(a, axis, &min1, &max1);
        sa_getProjection(b, axis, &min2, &max2);
        // One axis with a gap proves the shapes apart. Touching counts as apart: ranges 0 to 10
        // and 10 to 20 fail on 10 < 10. The negated form also rejects NaN.
        if (!(min2 < max1) || !(min1 < max2)) return false;
    }
    return true;
}

bool sa_checkCollisionPoint(const s_points* box, const s_point& point)
{
    // A point has no edges of its own, so the box's two normals are enough.
    s_axis axes[2];
    sa_getAxes(box, axes);
    for (const s_axis& axis : axes) {
        float min, max;
        sa_getProjection(box, axis, &min, &max);
        const float p = Dot(point, axis);
        // Strict at both ends: a point exactly on an edge is outside.
        if (!(min < p && p < max)) return false;
    }
    return true;
}

bool sa_checkCollisionEllipse(const s_points* box, const s_point& centre, float xradius, float yradius)
{
    // Squeezed along x, the ellipse is a circle of the y radius.
    const float k = std::fabs(yradius / xradius);
    // With radii 20 and 10, k is 0.5: a corner at x = 40 moves to 20 and the ellipse becomes a
    // circle of radius 10. The caller must pass an x radius other than 0.
    s_points scaled = *box;
    for (s_point& p : scaled.p) p.x *= k;
    const s_point c = {centre.x * k, centre.y};
    const float r = std::fabs(yradius);
    s_axis axes[2];
    // Taken from the squeezed corners, because squeezing along x changes the direction of slanted
    // edges and the old normals would no longer fit them.
    sa_getAxes(&scaled, axes);
    for (const s_axis& axis : axes) {
        float min, max;
        sa_getProjection(&scaled, axis, &min, &max);
        const float d = Dot(c, axis);
        // A circle projects to its centre plus and minus the radius on a unit axis, whatever the
        // axis direction.
        if (!(d - r < max) || !(min < d + r)) return false;
    }
    return true;
}

bool sa_checkCollisionLine(const s_points* box, const s_pointsLine* line)
{
    s_axis axes[3];
    sa_getAxes(box, axes);
    // The line's own normal catches a segment that passes diagonally by a corner, where both box
    // normals still show overlapping ranges.
    axes[2] = sa_getAxisLine(line);
    for (const s_axis& axis : axes) {
        float boxMin, boxMax, lineMin, lineMax;
        sa_getProjection(box, axis, &boxMin, &boxMax);
        sa_getProjectionLine(line, axis, &lineMin, &lineMax);
        if (!(lineMin < boxMax) || !(boxMin < lineMax)) return false;
    }
    return true;
}

bool SeparatingAxisCollision(CInstance* instance, CInstance* other)
{
    s_points a, b;
    getPoints(instance, &a);
    getPoints(other, &b);
    return sa_checkCollision(&a, &b);
}

bool SeparatingAxisCollisionPoint(CInstance* instance, float x, float y)
{
    s_points a;
    getPoints(instance, &a);
    return sa_checkCollisionPoint(&a, {x, y});
}

bool SeparatingAxisCollisionLine(CInstance* instance, float x1, float y1, float x2, float y2)
{
    s_points a;
    getPoints(instance, &a);
    s_pointsLine line;
    getPointsLine(x1, y1, x2, y2, &line);
    return sa_checkCollisionLine(&a, &line);
}

bool SeparatingAxisCollisionEllipse(CInstance* instance, float x1, float y1, float x2, float y2)
{
    s_points a;
    getPoints(instance, &a);
    // The corners may come in any order: the centre is their average and fabs keeps the radii
    // positive.
    return sa_checkCollisionEllipse(&a, {(x1 + x2) / 2.0f, (y1 + y2) / 2.0f}, std::fabs(x1 - x2) / 2.0f,
                                    std::fabs(y1 - y2) / 2.0f);
}

bool SeparatingAxisCollisionBox(CInstance* instance, float x1, float y1, float x2, float y2)
{
    s_points a;
    getPoints(instance, &a);
    // Listed around the rectangle as getPoints does. Swapped corners only reverse the direction of
    // edges, which leaves the projected ranges the same.
    const s_points b = {{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}};
    return sa_checkCollision(&a, &b);
}

// Scales the point's offset from the centre by the radii and compares with the unit circle, whose
// edge counts as inside. For 0,0 to 20,10, the point (10,0) gives 1 and is in; the corner (0,0)
// gives 2 and is out. Neither side may have zero length.
bool InEll(const tagZTRECT& rect, double x, double y)
{
    const double cx = (static_cast<double>(rect.left) + rect.right) / 2.0;
    const double cy = (static_cast<double>(rect.top) + rect.bottom) / 2.0;
    const double rx = (static_cast<double>(rect.right) - rect.left) / 2.0;
    const double ry = (static_cast<double>(rect.bottom) - rect.top) / 2.0;
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// ---------------------------------------------------------------------------
// Shape tests

bool CInstance::Collision_Point(float px, float py, bool precise)
{
    // Has to run before the box and flags are read, as it may change both.
    CSkeletonInstance* skeleton = Prelude(this);
    const float m = PointMargin();
    if (!(px < m_bboxRight + m && m_bboxLeft <= px && py < m_bboxBottom + m && m_bboxTop <= py) ||
        (m_instFlags & kNeverCollides) != 0)
        return false;
    CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    if (sprite->m_rotatedRect && !SeparatingAxisCollisionPoint(this, px, py)) return false;
    // Goes by the sprite's own m_precise and not by INSTANCE_FLAG_PRECISE, so the flag that a
    // posed skeleton sets has no influence on point tests.
    if (!precise || !sprite->m_precise) return true;
    if (skeleton != nullptr)
        return skeleton->PointCollision(m_imageIndex, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle, px, py);
    const tagZTRECT box = BoxOf(this);
    // The mask test gets position and point as whole pixels, while the skeleton test above takes
    // them unrounded.
    return sprite->PreciseCollisionPoint(Truncated(m_imageIndex), &box, Rounded(m_x), Rounded(m_y), m_imageScaleX,
                                         m_imageScaleY, m_imageAngle, Rounded(px), Rounded(py));
}

bool CInstance::Collision_Rectangle(float x1, float y1, float x2, float y2, bool precise)
{
    CSkeletonInstance* skeleton = Prelude(this);
    if (!BoxMayMeet(this, x1, y1, x2, y2, BoxMargin())) return false;
    CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    if (sprite->m_rotatedRect && !SeparatingAxisCollisionBox(this, x1, y1, x2, y2)) return false;
    const bool compatible = g_Collision_Compatibility_Mode;
    const float minX = std::fmin(x1, x2), maxX = std::fmax(x1, x2);
    const float minY = std::fmin(y1, y2), maxY = std::fmax(y1, y2);
    if (precise && (m_instFlags & INSTANCE_FLAG_PRECISE) != 0) {
        if (skeleton != nullptr)
            return skeleton->RectangleCollision(m_imageIndex, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle, x1,
                                                y1, x2, y2);
        tagZTRECT rect = {minX, minY, maxX, maxY};
        // In compatibility mode the rectangle snaps to whole pixels before the mask test, ties
        // going to the even number: 2.5 becomes 2 and 3.5 becomes 4.
        if (compatible) rect = {std::nearbyint(minX), std::nearbyint(minY), std::nearbyint(maxX), std::nearbyint(maxY)};
        const tagZTRECT box = BoxOf(this);
        return sprite->PreciseCollisionRectangle(Truncated(m_imageIndex), &box, Rounded(m_x), Rounded(m_y),
                                                 m_imageScaleX, m_imageScaleY, m_imageAngle, &rect);
    }
    // Here the box test with its margin of 1 is already the full answer; the whole-pixel rule
    // below belongs to the other mode.
    if (compatible) return true;
    return OverlapsAPixel(minX, maxX, m_bboxLeft, m_bboxRight) && OverlapsAPixel(minY, maxY, m_bboxTop, m_bboxBottom);
}

bool CInstance::Collision_Ellipse(float x1, float y1, float x2, float y2, bool precise)
{
    CSkeletonInstance* skeleton = Prelude(this);
    if (!BoxMayMeet(this, x1, y1, x2, y2, PointMargin())) return false;
    // An ellipse that rounds to no width or height would give InEll and the separating-axis test a
    // radius at or near 0 to divide by, so it is treated as a rectangle.
    if (std::nearbyint(x1) == std::nearbyint(x2) || std::nearbyint(y1) == std::nearbyint(y2))
        return Collision_Rectangle(x1, y1, x2, y2, precise);

    const tagZTRECT ellipse = {std::nearbyint(std::fmin(x1, x2)), std::nearbyint(std::fmin(y1, y2)),
                               std::nearbyint(std::fmax(x1, x2)), std::nearbyint(std::fmax(y1, y2))};
    const float midX = (x1 + x2) / 2.0f, midY = (y1 + y2) / 2.0f;
    // If the centre lies within the box's x range or y range, the box point nearest to it is
    // straight along one axis, and the overlap of the bounding boxes settles the matter. Otherwise
    // the nearest point is a corner, so one of the four corners must be inside the ellipse.
    const bool spansBox =
        (m_bboxLeft <= midX && midX <= m_bboxRight) || (m_bboxTop <= midY && midY <= m_bboxBottom);
    if (!spansBox && !InEll(ellipse, m_bboxLeft, m_bboxTop) && !InEll(ellipse, m_bboxLeft, m_bboxBottom) &&
        !InEll(ellipse, m_bboxRight, m_bboxTop) && !InEll(ellipse, m_bboxRight, m_bboxBottom))
        return false;

    CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    if (sprite->m_rotatedRect && !SeparatingAxisCollisionEllipse(this, x1, y1, x2, y2)) return false;
    if (!precise || (m_instFlags & INSTANCE_FLAG_PRECISE) == 0) return true;
    // Unlike the other shape tests, the skeleton receives a rounded position here, in keeping with
    // the rounded ellipse.
    const float x = static_cast<float>(Rounded(m_x)), y = static_cast<float>(Rounded(m_y));
    if (skeleton != nullptr)
        return skeleton->EllipseCollision(m_imageIndex, x, y, m_imageScaleX, m_imageScaleY, m_imageAngle, &ellipse);
    const tagZTRECT box = BoxOf(this);
    return sprite->PreciseCollisionEllipse(Truncated(m_imageIndex), &box, Rounded(m_x), Rounded(m_y), m_imageScaleX,
                                           m_imageScaleY, m_imageAngle, &ellipse);
}

bool CInstance::Collision_Line(float x1, float y1, float x2, float y2, bool precise)
{
    CSkeletonInstance* skeleton = Prelude(this);
    const float m = PointMargin();
    if (!BoxMayMeet(this, x1, y1, x2, y2, m)) return false;

    // From the end with the smaller x, clipped to the box's x range.
    float sx = x1, sy = y1, ex = x2, ey = y2;
    // Afterwards sx <= ex, so the left clip concerns only the start and the right clip only the
    // end.
    if (x2 < x1) {
        sx = x2, sy = y2, ex = x1, ey = y1;
    }
    if (m_bboxLeft > sx) {
        // For a line from (0,0) to (20,10) and a box starting at 10, sy becomes 0 + 10 * 10 / 20 =
        // 5. The box test ensured that ex reaches the left edge, so ex - sx is above 0 here. sy
        // must be computed before sx is overwritten.
        sy = sy + (ey - sy) * (m_bboxLeft - sx) / (ex - sx);
        sx = m_bboxLeft;
    }
    const float right = m_bboxRight + m;
    if (ex > right) {
        // The clipped start is still on the same line, so the slope holds: from (10,5) to (20,10)
        // with right at 15, ey becomes 10 + 5 * -5 / 10 = 7.5.
        ey = ey + (ey - sy) * (right - ex) / (ex - sx);
        ex = right;
    }
    // Within the box's x range, a segment misses the box only if both ends are above it or both
    // below it. The y values must therefore be the clipped ones.
    if ((m_bboxTop > sy && m_bboxTop > ey) || (!(sy < m_bboxBottom + m) && !(ey < m_bboxBottom + m))) return false;

    CSprite* sprite = CollisionSprite(this);
    if (!HasFrames(sprite)) return false;
    if (sprite->m_rotatedRect && !SeparatingAxisCollisionLine(this, sx, sy, ex, ey)) return false;
    if (!precise || (m_instFlags & INSTANCE_FLAG_PRECISE) == 0) return true;
    if (skeleton != nullptr)
        return skeleton->LineCollision(m_imageIndex, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle, sx, sy, ex,
                                       ey);
    const tagZTRECT box = BoxOf(this);
    return sprite->PreciseCollisionLine(Truncated(m_imageIndex), &box, Rounded(m_x), Rounded(m_y), m_imageScaleX,
                                        m_imageScaleY, m_imageAngle, Rounded(sx), Rounded(sy), Rounded(ex),
                                        Rounded(ey));
}

bool CInstance::Collision_Instance(CInstance* other, bool recompute)
{
    ProfileSection timing(PROFILE_COLLISION_INSTANCE);
    // Combining the two flag words rejects the pair when either instance is marked or pending a
    // rollback destroy.
    if (other == this || other == nullptr || ((m_instFlags | other->m_instFlags) & kNeverCollides) != 0) return false;
    // An explicit mask takes precedence over the skeleton. When only the other instance qualifies,
    // the roles are swapped below, so Collision_Skeleton runs on the one that has the skeleton.
    if (m_MaskIndex < 0 && SkeletonAnimation() != nullptr) return Collision_Skeleton(other, true);
    if (other->m_MaskIndex < 0 && other->SkeletonAnimation() != nullptr) return other->Collision_Skeleton(this, true);
    // Without recompute the stored boxes are used as they are, so the caller must have brought
    // both up to date.
    if (recompute) {
        if ((other->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) other->Compute_BoundingBox(true);
        if ((m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(true);
    }
    const float m = BoxMargin();
    if (!(other->m_bboxLeft < m_bboxRight + m && m_bboxLeft < other->m_bboxRight + m &&
          other->m_bboxTop < m_bboxBottom + m && m_bboxTop < other->m_bboxBottom + m))
        return false;
    CSprite* mine = CollisionSprite(this);
    CSprite* theirs = CollisionSprite(other);
    if (!HasFrames(mine) || !HasFrames(theirs)) return false;
    // One rotated shape is enough to need this test; getPoints describes the unrotated partner
    // just as well.
    if ((mine->m_rotatedRect || theirs->m_rotatedRect) && !SeparatingAxisCollision(this, other)) return false;
    const bool compatible = g_Collision_Compatibility_Mode;
    // One precise sprite makes the whole test precise, and the masks of both are then compared at
    // the current frames.
    if (mine->m_precise || theirs->m_precise) {
        const tagZTRECT box = BoxOf(this), otherBox = BoxOf(other);
        const int frame = Truncated(m_imageIndex), otherFrame = Truncated(other->m_imageIndex);
        if (compatible)
            return mine->OrigPreciseCollision(frame, &box, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle, theirs,
                                              otherFrame, &otherBox, other->m_x, other->m_y, other->m_imageScaleX,
                                              other->m_imageScaleY, other->m_imageAngle);
        return mine->PreciseCollision(frame, &box, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle, theirs,
                                      otherFrame, &otherBox, other->m_x, other->m_y, other->m_imageScaleX,
                                      other->m_imageScaleY, other->m_imageAngle);
    }
    if (compatible) return true;
    return OverlapsAPixel(m_bboxLeft, m_bboxRight, other->m_bboxLeft, other->m_bboxRight) &&
           OverlapsAPixel(m_bboxTop, m_bboxBottom, other->m_bboxTop, other->m_bboxBottom);
}

bool CInstance::Collision_Skeleton(CInstance* other, bool precise)
{
    ZT_ASSERT(this->SkeletonAnimation() != NULL);
    CSkeletonInstance* skeleton = SkeletonAnimation();
    if (skeleton == nullptr) return false;
    // Posed on every call, even with a clean box; the dirty checks below cover skeletons that
    // could not be posed and partners without one.
    SkeletonBox(this, skeleton);
    CSkeletonInstance* otherSkeleton = other->SkeletonAnimation();
    if (otherSkeleton != nullptr) SkeletonBox(other, otherSkeleton);
    if ((m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(true);
    if ((other->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) other->Compute_BoundingBox(true);

    const float m = PointMargin();
    if (!(other->m_bboxLeft < m_bboxRight + m && m_bboxLeft < other->m_bboxRight + 1.0f &&
          other->m_bboxTop < m_bboxBottom + m && m_bboxTop < other->m_bboxBottom + 1.0f))
        return false;
    CSprite* theirs = CollisionSprite(other);
    if (!HasFrames(theirs)) return false;
    if (!precise) return true;
    // Reads the sprite itself and not the mask, because the skeleton being tested belongs to the
    // sprite. A missing sprite counts as not precise.
    const CSprite* mine = Sprite_Data(m_SpriteIndex);
    if ((mine == nullptr || !mine->m_precise) && !theirs->m_precise) return true;
    if (otherSkeleton != nullptr)
        return skeleton->SkeletonCollision(m_imageIndex, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle,
                                           otherSkeleton, other->m_imageIndex, other->m_x, other->m_y,
                                           other->m_imageScaleX, other->m_imageScaleY, other->m_imageAngle);
    // The partner has no skeleton, so its sprite mask is tested against this skeleton, with the
    // frame number cut to a whole one.
    const tagZTRECT otherBox = BoxOf(other);
    return skeleton->SpriteCollision(m_imageIndex, m_x, m_y, m_imageScaleX, m_imageScaleY, m_imageAngle, theirs,
                                     &otherBox, Truncated(other->m_imageIndex), other->m_x, other->m_y,
                                     other->m_imageScaleX, other->m_imageScaleY, other->m_imageAngle);
}
