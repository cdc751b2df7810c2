// Precise collision tests: whether a sprite's frame, placed, scaled and
// turned as an instance shows it, has a solid pixel where another sprite or
// a point, rectangle, ellipse or line is. The callers have found the boxes
// overlapping; only the overlap is visited and the first solid pixel ends
// the search. Frames without a mask are solid.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Files/Code/ZTRValue.h"
#include "Files/Debug/Profiler.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Instance/Instance.h"

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
// The point, rectangle and ellipse tests take an angle below this as none,
// whatever the maths epsilon.
constexpr float kShapeAngleEpsilon = 0.0001f;

// floor and ceil by a bias of 32768, defined for every float.
inline float BiasFloor(float v) { return float(Sprite_TruncateToInt(double(v) + 32768.0) - 32768); }
inline float BiasCeil(float v) { return float(32768 - Sprite_TruncateToInt(32768.0 - double(v))); }

// The sample columns or rows of [from, to): pixel centres from floor(from) + 0.5 while below ceil(to).
inline int64_t SampleCount(float from, float to)
{
    const float n = BiasCeil(to) - BiasFloor(from);
    return n > 0 ? int64_t(n) : 0;
}

// One sprite of a sprite-against-sprite test: where it stands and how a room
// point maps into its frame.
struct Placed {
    const CSprite* sprite;
    const uint8_t* mask;  // null: solid
    float x, y;           // instance position
    float ox, oy;         // origin
    float xscale, yscale;
    float c, s;           // cosine and sine of the angle
    bool rotated;
    // The part of the frame that counts, [left, right) x [top, bottom).
    float left, top, right, bottom;

    // The frame point of a room point.
    void Map(float px, float py, float& fx, float& fy) const
    {
        const float dx = px - x, dy = py - y;
        if (!rotated) {
            fx = ox + dx / xscale;
            fy = oy + dy / yscale;
        } else {
            fx = ox + (c * dx - s * dy) / xscale;
            fy = oy + (c * dy + s * dx) / yscale;
        }
    }
    bool InX(float fx) const { return fx >= left && fx < right; }
    bool InY(float fy) const { return fy >= top && fy < bottom; }
    // The mask bit at a frame point inside the test area.
    bool Solid(float fx, float fy) const { return mask == nullptr || sprite->ColMaskSet(int(fx), int(fy), mask); }
};

Placed Place(const CSprite& s, int frame, float x, float y, float xscale, float yscale, float angle, bool rotated)
{
    Placed p{};
    p.sprite = &s;
    p.mask = s.GetMaskData(frame);
    p.x = x;
    p.y = y;
    p.ox = float(s.GetXOrigin());
    p.oy = float(s.GetYOrigin());
    p.xscale = xscale;
    p.yscale = yscale;
    p.rotated = rotated;
    p.c = float(std::cos(double(angle) * kDegreesToRadians));
    p.s = float(std::sin(double(angle) * kDegreesToRadians));
    // The sprite's box, right and bottom inclusive; a precise sprite's is kept inside its frame.
    p.left = s.m_bbox.left;
    p.top = s.m_bbox.top;
    p.right = s.m_bbox.right + 1.0f;
    p.bottom = s.m_bbox.bottom + 1.0f;
    if (s.m_precise) {
        p.left = std::fmax(p.left, 0.0f);
        p.top = std::fmax(p.top, 0.0f);
        p.right = std::fmin(p.right, float(s.GetWidth()));
        p.bottom = std::fmin(p.bottom, float(s.GetHeight()));
    }
    return p;
}

// Both unrotated: the x part is decided once per column and a sprite without
// a mask is not tested along y.
bool UnrotatedOverlap(const Placed& a, const Placed& b, float x0, int64_t columns, float y0, int64_t rows)
{
    if (rows <= 0) return false;
    const float stepA = 1.0f / a.yscale, stepB = 1.0f / b.yscale;
    const float startA = a.oy + (y0 - a.y) / a.yscale, startB = b.oy + (y0 - b.y) / b.yscale;
    for (int64_t i = 0; i < columns; ++i) {
        const float x = x0 + float(i);
        const float fxa = a.ox + (x - a.x) / a.xscale, fxb = b.ox + (x - b.x) / b.xscale;
        if (!a.InX(fxa) || !b.InX(fxb)) continue;
        if (a.mask == nullptr && b.mask == nullptr) return true;
        const int ia = int(fxa), ib = int(fxb);
        float fya = startA, fyb = startB;
        for (int64_t j = 0; j < rows; ++j, fya += stepA, fyb += stepB) {
            if (a.mask != nullptr && (!a.InY(fya) || !a.sprite->ColMaskSet(ia, int(fya), a.mask))) continue;
            if (b.mask != nullptr && (!b.InY(fyb) || !b.sprite->ColMaskSet(ib, int(fyb), b.mask))) continue;
            return true;
        }
    }
    return false;
}

bool Hits(const Placed& p, float x, float y)
{
    float fx, fy;
    p.Map(x, y, fx, fy);
    return p.InX(fx) && p.InY(fy) && p.Solid(fx, fy);
}

// A room pixel's frame pixel under the instance's rotation and scales: the
// pixel's centre relative to (x - 0.5, y - 0.5), mapped, floored. False
// when it lies outside the frame (also for infinities and NaN).
bool FramePixel(const CSprite& s, double px, double py, int x, int y, double xscale, double yscale, double c,
                double sn, int& fx, int& fy)
{
    const double dx = px - (double(x) - 0.5), dy = py - (double(y) - 0.5);
    const double mx = std::floor(double(s.GetXOrigin()) + (c * dx - sn * dy) / xscale);
    const double my = std::floor(double(s.GetYOrigin()) + (c * dy + sn * dx) / yscale);
    if (!(mx >= 0.0 && mx < double(s.GetWidth()) && my >= 0.0 && my < double(s.GetHeight()))) return false;
    fx = int(mx);
    fy = int(my);
    return true;
}

// The room pixels (int)from .. (int)to of an overlap, clamped to the int range.
inline int PixelOf(float v) { return Sprite_TruncateToInt(double(v)); }

// Whole pixels of the overlap of an instance box and a shape's rectangle,
// each tested with keep(px, py) first; true at the first solid one.
template <typename Keep>
bool AnySolidPixel(const CSprite& s, const uint8_t* mask, const tagZTRECT& box, const tagZTRECT& shape, int x, int y,
                   float xscale, float yscale, float angle, bool plainAddsHalf, Keep keep)
{
    const int l = PixelOf(std::fmax(box.left, shape.left)), r = PixelOf(std::fmin(box.right, shape.right));
    const int t = PixelOf(std::fmax(box.top, shape.top)), b = PixelOf(std::fmin(box.bottom, shape.bottom));
    const bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < kShapeAngleEpsilon;
    const double c = std::cos(double(angle) * kDegreesToRadians), sn = std::sin(double(angle) * kDegreesToRadians);
    const int w = s.GetWidth(), h = s.GetHeight();
    // The plain mapping moves by whole pixels; the rectangle's adds the
    // pixel centre, which truncation takes back.
    const int64_t shiftX = int64_t(s.GetXOrigin()) - x, shiftY = int64_t(s.GetYOrigin()) - y;
    for (int64_t py = t; py <= b; ++py) {
        for (int64_t px = l; px <= r; ++px) {
            if (!keep(double(px), double(py))) continue;
            int fx, fy;
            if (plain) {
                const int64_t mx = px + shiftX, my = py + shiftY;
                // The rectangle's truncation of mx + 0.5 rounds -1 up to 0.
                const int64_t low = plainAddsHalf ? -1 : 0;
                if (mx < low || mx >= w || my < low || my >= h) continue;
                fx = mx < 0 ? 0 : int(mx);
                fy = my < 0 ? 0 : int(my);
            } else if (!FramePixel(s, double(px), double(py), x, y, xscale, yscale, c, sn, fx, fy)) {
                continue;
            }
            if (s.ColMaskSet(fx, fy, mask)) return true;
        }
    }
    return false;
}

}  // namespace

bool CSprite::PreciseCollision(int frame1, const tagZTRECT* box1, float x1, float y1, float xscale1, float yscale1,
                               float angle1, CSprite* other, int frame2, const tagZTRECT* box2, float x2, float y2,
                               float xscale2, float yscale2, float angle2)
{
    ProfileSection profile(ePRF_PreciseCollision);
    if (other == nullptr || box1 == nullptr || box2 == nullptr || xscale1 == 0.0f || yscale1 == 0.0f ||
        xscale2 == 0.0f || yscale2 == 0.0f)
        return false;
    const float e = float(g_HVLMathEpsilon);
    const bool rotated1 = std::fabs(angle1) > e, rotated2 = std::fabs(angle2) > e;
    const Placed a = Place(*this, frame1, x1, y1, xscale1, yscale1, angle1, rotated1);
    const Placed b = Place(*other, frame2, x2, y2, xscale2, yscale2, angle2, rotated2);

    const float l = std::fmax(box1->left, box2->left), r = std::fmin(box1->right, box2->right);
    const float t = std::fmax(box1->top, box2->top), bottom = std::fmin(box1->bottom, box2->bottom);
    const float x0 = BiasFloor(l) + 0.5f, y0 = BiasFloor(t) + 0.5f;
    const int64_t columns = SampleCount(l, r), rows = SampleCount(t, bottom);
    if (!rotated1 && !rotated2) return UnrotatedOverlap(a, b, x0, columns, y0, rows);
    for (int64_t j = 0; j < rows; ++j) {
        const float y = y0 + float(j);
        for (int64_t i = 0; i < columns; ++i) {
            const float x = x0 + float(i);
            if (Hits(a, x, y) && Hits(b, x, y)) return true;
        }
    }
    return false;
}

namespace {

// A sprite under the compatibility rules: whole frames, whole-pixel samples.
struct OrigPlaced {
    const CSprite* sprite;
    const uint8_t* mask;
    float x, y, xscale, yscale, c, s;
    int rx, ry;  // the position rounded, ties to even
    int w, h;
    float ox, oy;
};

OrigPlaced OrigPlace(const CSprite& sp, int frame, float x, float y, float xscale, float yscale, float angle)
{
    OrigPlaced p{};
    p.sprite = &sp;
    p.mask = sp.GetMaskData(frame);
    // A mirrored sprite stands one pixel further left (or up).
    p.x = xscale < 0.0f ? x - 1.0f : x;
    p.y = yscale < 0.0f ? y - 1.0f : y;
    p.xscale = xscale;
    p.yscale = yscale;
    p.c = float(std::cos(double(angle) * kDegreesToRadians));
    p.s = float(std::sin(double(angle) * kDegreesToRadians));
    p.rx = Sprite_TruncateToInt(std::nearbyint(double(p.x)));
    p.ry = Sprite_TruncateToInt(std::nearbyint(double(p.y)));
    p.w = sp.GetWidth();
    p.h = sp.GetHeight();
    p.ox = float(sp.GetXOrigin());
    p.oy = float(sp.GetYOrigin());
    return p;
}

enum class OrigForm { kPlain, kScaled, kRotated };

bool OrigHits(const OrigPlaced& p, OrigForm form, int x, int y)
{
    int fx, fy;
    if (form == OrigForm::kRotated) {
        const float dx = float(x) - p.x, dy = float(y) - p.y;
        const float mx = p.ox + (p.c * dx - p.s * dy) / p.xscale, my = p.oy + (p.c * dy + p.s * dx) / p.yscale;
        if (!(mx >= 0.0f && mx < float(p.w) && my >= 0.0f && my < float(p.h))) return false;
        fx = int(mx);
        fy = int(my);
    } else {
        if (form == OrigForm::kScaled) {
            fx = Sprite_TruncateToInt(double(p.ox + (float(x) - p.x) / p.xscale));
            fy = Sprite_TruncateToInt(double(p.oy + (float(y) - p.y) / p.yscale));
        } else {
            fx = int(int64_t(x) + int64_t(p.ox) - p.rx);
            fy = int(int64_t(y) + int64_t(p.oy) - p.ry);
        }
        if (fx < 0 || fx >= p.w || fy < 0 || fy >= p.h) return false;
    }
    return p.mask == nullptr || p.sprite->ColMaskSet(fx, fy, p.mask);
}

}  // namespace

bool CSprite::OrigPreciseCollision(int frame1, const tagZTRECT* box1, float x1, float y1, float xscale1,
                                   float yscale1, float angle1, CSprite* other, int frame2, const tagZTRECT* box2,
                                   float x2, float y2, float xscale2, float yscale2, float angle2)
{
    ProfileSection profile(ePRF_PreciseCollision);
    if (other == nullptr || box1 == nullptr || box2 == nullptr || m_numFrames <= 0 || other->m_numFrames <= 0 ||
        xscale1 == 0.0f || yscale1 == 0.0f || xscale2 == 0.0f || yscale2 == 0.0f)
        return false;
    const float e = float(g_HVLMathEpsilon);
    auto scaled = [e](float s) { return s < 1.0f - e || s > 1.0f + e; };
    auto turned = [e](float a) { return a < -e || a > e; };
    OrigForm form = OrigForm::kPlain;
    if (turned(angle1) || turned(angle2))
        form = OrigForm::kRotated;
    else if (scaled(xscale1) || scaled(yscale1) || scaled(xscale2) || scaled(yscale2))
        form = OrigForm::kScaled;
    const OrigPlaced a = OrigPlace(*this, frame1, x1, y1, xscale1, yscale1, angle1);
    const OrigPlaced b = OrigPlace(*other, frame2, x2, y2, xscale2, yscale2, angle2);

    const int l = PixelOf(std::fmax(box1->left, box2->left)), r = PixelOf(std::fmin(box1->right, box2->right));
    const int t = PixelOf(std::fmax(box1->top, box2->top)), bottom = PixelOf(std::fmin(box1->bottom, box2->bottom));
    for (int64_t y = t; y <= bottom; ++y)
        for (int64_t x = l; x <= r; ++x)
            if (OrigHits(a, form, int(x), int(y)) && OrigHits(b, form, int(x), int(y))) return true;
    return false;
}

bool CSprite::PreciseCollisionPoint(int frame, const tagZTRECT*, int x, int y, float xscale, float yscale, float angle,
                                    int px, int py)
{
    ProfileSection profile(ePRF_PreciseCollision);
    if (m_numFrames <= 0) return false;
    // The point's pixel centre: a point on a pixel's left edge belongs to that pixel.
    const double dx = double(px) - double(x) + 0.5, dy = double(py) - double(y) + 0.5;
    double fx, fy;
    if (std::fabs(angle) < kShapeAngleEpsilon) {
        fx = std::floor(double(m_xOrigin) + dx / double(xscale));
        fy = std::floor(double(m_yOrigin) + dy / double(yscale));
    } else {
        const double c = std::cos(double(angle) * kDegreesToRadians), s = std::sin(double(angle) * kDegreesToRadians);
        fx = std::floor(double(m_xOrigin) + (c * dx - s * dy) / double(xscale));
        fy = std::floor(double(m_yOrigin) + (c * dy + s * dx) / double(yscale));
    }
    if (!(fx >= 0.0 && fx < double(m_width) && fy >= 0.0 && fy < double(m_height))) return false;
    const uint8_t* mask = GetMaskData(frame);
    return mask == nullptr || ColMaskSet(int(fx), int(fy), mask);
}

bool CSprite::PreciseCollisionRectangle(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale,
                                        float angle, const tagZTRECT* rect)
{
    ProfileSection profile(ePRF_PreciseCollision);
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numFrames <= 0 || box == nullptr || rect == nullptr) return false;
    return AnySolidPixel(*this, mask, *box, *rect, x, y, xscale, yscale, angle, true,
                         [](double, double) { return true; });
}

bool CSprite::PreciseCollisionEllipse(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale,
                                      float angle, const tagZTRECT* ellipse)
{
    ProfileSection profile(ePRF_PreciseCollision);
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numFrames <= 0 || box == nullptr || ellipse == nullptr) return false;
    const double cx = (double(ellipse->left) + double(ellipse->right)) / 2.0;
    const double cy = (double(ellipse->top) + double(ellipse->bottom)) / 2.0;
    const double rx = (double(ellipse->right) - double(ellipse->left)) / 2.0;
    const double ry = (double(ellipse->bottom) - double(ellipse->top)) / 2.0;
    // A flat ellipse keeps no pixel (the quotients are infinite or NaN).
    return AnySolidPixel(*this, mask, *box, *ellipse, x, y, xscale, yscale, angle, false, [&](double px, double py) {
        const double u = (px - cx) / rx, v = (py - cy) / ry;
        return u * u + v * v <= 1.0;
    });
}

bool CSprite::PreciseCollisionLine(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale,
                                   float angle, int x1, int y1, int x2, int y2)
{
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numFrames <= 0 || box == nullptr) return false;
    if (x1 == x2 || y1 == y2) {
        const tagZTRECT spanned{float(std::min(x1, x2)), float(std::min(y1, y2)), float(std::max(x1, x2)),
                                float(std::max(y1, y2))};
        return PreciseCollisionRectangle(frame, box, x, y, xscale, yscale, angle, &spanned);
    }
    ProfileSection profile(ePRF_PreciseCollision);
    const double c = std::cos(double(angle) * kDegreesToRadians), sn = std::sin(double(angle) * kDegreesToRadians);
    const bool steep = std::llabs(int64_t(x1) - x2) < std::llabs(int64_t(y1) - y2);
    // Whole rows of a steep line, whole columns of a flat one; the other
    // coordinate follows the line.
    if (steep && y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    if (!steep && x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    const double slope = steep ? double(x2 - x1) / double(y2 - y1) : double(y2 - y1) / double(x2 - x1);
    const int from = PixelOf(steep ? std::fmax(box->top, float(y1)) : std::fmax(box->left, float(x1)));
    const int to = PixelOf(steep ? std::fmin(box->bottom, float(y2)) : std::fmin(box->right, float(x2)));
    for (int64_t k = from; k <= to; ++k) {
        const double px = steep ? double(x1) + double(k - y1) * slope : double(k);
        const double py = steep ? double(k) : double(y1) + double(k - x1) * slope;
        int fx, fy;
        if (FramePixel(*this, px, py, x, y, xscale, yscale, c, sn, fx, fy) && ColMaskSet(fx, fy, mask)) return true;
    }
    return false;
}

bool CSprite::GetSkeletonSlotsAtPoint(CInstance* instance, float px, float py, CDS_List* list)
{
    if (instance == nullptr || list == nullptr || m_kind != SPRITE_KIND_SKELETON || m_pSkeletonSprite == nullptr)
        return false;
    float frame = instance->m_imageIndex;
    if (CSkeletonInstance* state = instance->SkeletonAnimation()) {
        const float n = state->FrameCount(this, 0);
        if (n > 0.0f) frame = std::fmod(std::fmod(frame, n) + n, n);
    }
    m_pSkeletonSprite->GetSlotsAtWorldPos(instance, nullptr, nullptr, frame, instance->m_x, instance->m_y,
                                          instance->m_imageScaleX, instance->m_imageScaleY, instance->m_imageAngle,
                                          px, py, list);
    return true;
}
