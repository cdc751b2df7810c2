/*
 * Holds a path as a list of control points and derives from it the polyline that positions and
 * drawing are read from. Edits to the control points or the settings end in ComputeInternal, which
 * rebuilds the polyline as straight legs or a smoothed curve and then stores the running distance
 * at each of its points. GetPosition turns a fraction of the whole length into a place and a speed
 * by searching those distances, and Draw samples it at even steps. Paths can also be loaded from a
 * chunk of the game file.
 */
#include "Files/Path/Path_Class.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// What GetPoint returns for an index out of range. Its speed is 1, unlike the 100 that GetPosition
// reports for an empty path.
const ZTPathPoint g_wayPoint = {0.0f, 0.0f, 1.0f};

namespace {

// Control legs at most this long (squared, in pixels) are not subdivided further.
constexpr float kLegSquaredLimit = 16.0f;
// Bounds of the centre's search, as wide as any room.
constexpr float kCentreBound = 100000000.0f;
// One line strip holds at most this many vertices, however long the path.
constexpr int kMaxDrawVertices = 1 << 20;

// A path record of the PATH chunk (little-endian words); its control points
// (x, y, speed as floats) follow it.
struct ZTPath {
    uint32_t name;  // file offset of the name
    // Fields are located with offsetof, so their order and sizes are the file layout: kind at byte
    // 4, closed at 8, precision at 12, count at 16, and the points from 20 on.
    int32_t kind;
    int32_t closed;
    int32_t precision;
    int32_t count;
};
constexpr size_t kPointBytes = 12;

// The count is in elements, not bytes. A null block makes this a fresh allocation, which is how
// the copying methods use it.
template <typename T> T* Grow(T* block, int count)
{
    return static_cast<T*>(MemoryManager::ReAlloc(block, sizeof(T) * size_t(count), __FILE__, __LINE__));
}

}  // namespace

void CPath::Free()
{
    Clear();
    // The object must have been created with new, and nothing may use it after this call.
    delete this;
}

// Changes the capacity and leaves m_count alone. Asking for 11 with room for 10 gives 16, and
// asking for 101 with room for 100 gives 150. The block may move, so pointers and references into
// it don't survive.
void CPath::ReserveControl(int count)
{
    if (count <= m_pointsCapacity) return;
    // Grown by half again at least: points added one at a time copy the
    // block a bounded number of times per point, not once per few points.
    m_pointsCapacity = std::max(count + 5, m_pointsCapacity + m_pointsCapacity / 2);
    m_pPoints = Grow(m_pPoints, m_pointsCapacity);
}

void CPath::SetControl(const ZTPathPoint* points, int count)
{
    // The copy is complete before the old block is freed, so the source may lie in this path's own
    // block. The count must not be negative, and the caller has to recompute afterwards.
    ZTPathPoint* block = count > 0 ? Grow<ZTPathPoint>(nullptr, count) : nullptr;
    if (count > 0) std::memcpy(block, points, sizeof(ZTPathPoint) * size_t(count));
    MemoryManager::Free(m_pPoints);
    m_pPoints = block;
    m_pointsCapacity = m_count = count;
}

// Each call rebuilds the whole polyline; a list known in advance is cheaper to hand over through
// SetPoints.
void CPath::AddPoint(float x, float y, float speed) { InsertPoint(m_count, x, y, speed); }

void CPath::SetPoints(const ZTPathPoint* points, int count)
{
    // A negative count is treated as 0 and empties the path.
    SetControl(points, count > 0 ? count : 0);
    ComputeInternal();
}

void CPath::InsertPoint(int index, float x, float y, float speed)
{
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > m_count) return;
    ReserveControl(m_count + 1);
    // Source and target overlap, which rules out memcpy. Inserting at 1 among 3 points moves the
    // last 2 up by one place.
    std::memmove(m_pPoints + index + 1, m_pPoints + index, sizeof(ZTPathPoint) * size_t(m_count - index));
    m_pPoints[index] = {x, y, speed};
    ++m_count;
    ComputeInternal();
}

void CPath::ChangePoint(int index, float x, float y, float speed)
{
    if (index < 0 || index >= m_count) return;
    m_pPoints[index] = {x, y, speed};
    ComputeInternal();
}

void CPath::DeletePoint(int index)
{
    if (index < 0 || index >= m_count) return;
    std::memmove(m_pPoints + index, m_pPoints + index + 1, sizeof(ZTPathPoint) * size_t(m_count - index - 1));
    // The capacity stays, so the freed place serves the next insertion.
    --m_count;
    ComputeInternal();
}

// Kind, closed flag and precision survive. Null pointers with zero capacities let both lists be
// built again from nothing.
void CPath::Clear()
{
    MemoryManager::Free(m_pPoints);
    MemoryManager::Free(m_pIntPoints);
    m_pPoints = nullptr;
    m_pIntPoints = nullptr;
    m_pointsCapacity = m_intCapacity = 0;
    m_count = m_intCount = 0;
    m_length = 0.0f;
}

// The reference points into the control block and goes stale when the block is replaced or grows.
const ZTPathPoint& CPath::GetPoint(int index) const
{
    return index >= 0 && index < m_count ? m_pPoints[index] : g_wayPoint;
}

void CPath::SetKind(int kind)
{
    // Values other than 1 count as straight.
    m_kind = kind == 1 ? 1 : 0;
    ComputeInternal();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    ComputeInternal();
}

void CPath::SetPrecision(int precision)
{
    m_precision = std::clamp(precision, 0, MAX_PRECISION);
    ComputeInternal();
}

void CPath::Assign(const CPath* source)
{
    if (source == nullptr) return;
    // Copying a path onto itself would change nothing, so just the derived data is rebuilt.
    if (source != this) {
        m_kind = source->m_kind;
        m_closed = source->m_closed;
        m_precision = source->m_precision;
        SetControl(source->m_pPoints, source->m_count);
    }
    ComputeInternal();
}

void CPath::Append(const CPath* other)
{
    if (other == nullptr || other->m_count == 0) return;
    // Both counts are taken before any member changes. When a path of 3 points is appended to
    // itself, first and added are both 3 and the result has 6. Of the other path just the points
    // are used, not its kind or closed flag.
    const int first = m_count, added = other->m_count;
    ZTPathPoint* block = Grow<ZTPathPoint>(nullptr, first + added);
    if (first > 0) std::memcpy(block, m_pPoints, sizeof(ZTPathPoint) * size_t(first));
    // Copied before the old block goes: other may be this path.
    std::memcpy(block + first, other->m_pPoints, sizeof(ZTPathPoint) * size_t(added));
    MemoryManager::Free(m_pPoints);
    m_pPoints = block;
    m_pointsCapacity = m_count = first + added;
    ComputeInternal();
}

void CPath::Reverse()
{
    if (m_count < 2) return;
    // Speeds travel with their points.
    std::reverse(m_pPoints, m_pPoints + m_count);
    ComputeInternal();
}

void CPath::Shift(float dx, float dy)
{
    for (int i = 0; i < m_count; ++i) {
        m_pPoints[i].x += dx;
        m_pPoints[i].y += dy;
    }
    ComputeInternal();
}

void CPath::Center(float& x, float& y) const
{
    // The centre is the middle of the control points' bounding box, not their average: x values 0,
    // 2 and 10 give 5. Without points the opposite bounds cancel out and the result is 0, 0.
    float minX = kCentreBound, minY = kCentreBound, maxX = -kCentreBound, maxY = -kCentreBound;
    for (int i = 0; i < m_count; ++i) {
        minX = std::min(minX, m_pPoints[i].x);
        maxX = std::max(maxX, m_pPoints[i].x);
        minY = std::min(minY, m_pPoints[i].y);
        maxY = std::max(maxY, m_pPoints[i].y);
    }
    x = (minX + maxX) / 2.0f;
    y = (minY + maxY) / 2.0f;
}

// Runs the change with the centre moved to the origin, so it can work on plain coordinates. The
// change writes to the points without recomputing; the closing Shift does that.
template <typename F> void CPath::AboutCentre(F change)
{
    float cx = 0.0f, cy = 0.0f;
    Center(cx, cy);
    Shift(-cx, -cy);
    for (int i = 0; i < m_count; ++i) change(m_pPoints[i]);
    Shift(cx, cy);
}

void CPath::Mirror()
{
    // For x values 0, 2 and 10 the centre is 5, so the point at 2 becomes -3, then 3, and ends at
    // 8.
    AboutCentre([](ZTPathPoint& p) { p.x = -p.x; });
}

void CPath::Flip()
{
    AboutCentre([](ZTPathPoint& p) { p.y = -p.y; });
}

void CPath::Rotate(float degrees)
{
    const float a = degrees * 3.1415927f / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    AboutCentre([c, s](ZTPathPoint& p) {
        // Kept in a local because the next line still needs the old p.x. With y growing downwards
        // a positive angle turns counterclockwise on screen: 90 degrees takes (1, 0) to about (0,
        // -1).
        const float x = p.x * c + p.y * s;
        p.y = p.y * c - p.x * s;
        p.x = x;
    });
}

void CPath::Scale(float sx, float sy)
{
    // A negative factor mirrors as well as scales, and 0 flattens the path onto its centre in that
    // direction.
    AboutCentre([sx, sy](ZTPathPoint& p) {
        p.x *= sx;
        p.y *= sy;
    });
}

// ---------------------------------------------------------------------------
// Positions

void CPath::GetPosition(float t, float& x, float& y, float& speed) const
{
    // The answer for a path without points.
    x = 0.0f;
    y = 0.0f;
    speed = 100.0f;
    const int n = m_intCount;
    if (n == 0) return;
    const ZTPathIntPoint* p = m_pIntPoints;
    // The negated test sends a NaN fraction to the start of the path along with values of 0 or
    // less.
    if (n == 1 || m_length == 0.0f || !(t > 0.0f)) {
        x = p[0].x, y = p[0].y, speed = p[0].speed;
        return;
    }
    if (t >= 1.0f) {
        x = p[n - 1].x, y = p[n - 1].y, speed = p[n - 1].speed;
        return;
    }
    const float d = t * m_length;
    // The first stretch k (0 .. n-3) whose end lies beyond d, else the last
    // one; the distances never fall, so a binary search finds it.
    const ZTPathIntPoint* end = std::upper_bound(p + 1, p + n - 1, d,
                                                 [](float v, const ZTPathIntPoint& q) { return v < q.l; });
    // With distances 0, 10 and 30, t = 0.5 gives d = 15. The end at 10 is not beyond it, so k is
    // 1, and f below becomes (15 - 10) / 20 = 0.25.
    const int k = int(end - (p + 1));
    const ZTPathIntPoint& a = p[k];
    const ZTPathIntPoint& b = p[k + 1];
    // Guards the division. A stretch found by the search has an end beyond d, so zero length can
    // occur just in the last one, when the final two points coincide.
    if (b.l == a.l) {
        x = a.x, y = a.y, speed = a.speed;
        return;
    }
    const float f = (d - a.l) / (b.l - a.l);
    x = a.x + (b.x - a.x) * f;
    y = a.y + (b.y - a.y) * f;
    speed = a.speed + (b.speed - a.speed) * f;
}

// Does a full lookup for one value, as do YPosition and Speed; a caller that wants several should
// call GetPosition once.
float CPath::XPosition(float t) const
{
    float x, y, speed;
    GetPosition(t, x, y, speed);
    return x;
}

float CPath::YPosition(float t) const
{
    float x, y, speed;
    GetPosition(t, x, y, speed);
    return y;
}

float CPath::Speed(float t) const
{
    float x, y, speed;
    GetPosition(t, x, y, speed);
    return speed;
}

// ---------------------------------------------------------------------------
// Drawing

void CPath::Draw(float x, float y, bool absolute) const
{
    if (!g_GraphicsInitialised) return;
    float x0, y0, speed;
    GetPosition(0.0f, x0, y0, speed);
    // When not absolute, the path is moved so that its start falls on x, y; otherwise x and y are
    // added as a plain offset.
    const float dx = absolute ? x : x - x0;
    const float dy = absolute ? y : y - y0;
    // Halves round to even: the default rounding mode.
    const float steps = std::nearbyint(m_length / 4.0f);
    // About one vertex per 4 pixels of length. A length of 2 gives 0.5, which rounds to 0, so
    // nothing is drawn; the negated test also stops a NaN length.
    if (!(steps >= 1.0f)) return;
    // Compared as floats first, because converting a float beyond the int range is undefined.
    const int n = steps < float(kMaxDrawVertices) ? int(steps) : kMaxDrawVertices;
    const int e = m_closed ? n + 1 : n;
    Texture* white = g_SolidWhiteTexturePtr != nullptr ? g_SolidWhiteTexturePtr->texture : nullptr;
    auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_LineStrip, white, eVF_XYZC, e));
    const float step = 1.0f / float(e);
    float t = 0.0f;
    for (int k = 0; k < e; ++k, t += step) {
        float px, py;
        GetPosition(t, px, py, speed);
        v[k] = {px + dx, py + dy, GR_Depth, Draw_Color};
    }
}

// ---------------------------------------------------------------------------
// Loading

bool CPath::LoadFromChunk(const CWadChunk& chunk, uint32_t record)
{
    // Comes before any check, so a failed load leaves a path without points.
    Clear();
    if (record < chunk.Start()) return false;
    // The record is given as a file offset, while the chunk is read relative to its own start.
    const size_t at = record - chunk.Start();
    int32_t kind = 0, closed = 0, precision = 0, count = 0;
    // Everything is read into locals and the room for count points of 12 bytes is checked before a
    // member is set or memory is allocated.
    if (!chunk.I32(at + offsetof(ZTPath, kind), kind) || !chunk.I32(at + offsetof(ZTPath, closed), closed) ||
        !chunk.I32(at + offsetof(ZTPath, precision), precision) || !chunk.I32(at + offsetof(ZTPath, count), count) ||
        count < 0 || !chunk.HasRecords(at + sizeof(ZTPath), uint64_t(count), kPointBytes))
        return false;
    // Stored as read; ComputeInternal treats kinds other than 1 as straight, and ComputeCurved
    // limits the precision when it uses it.
    m_kind = kind;
    m_closed = closed != 0;
    m_precision = precision;
    if (count > 0) {
        m_pPoints = Grow<ZTPathPoint>(nullptr, count);
        m_pointsCapacity = m_count = count;
        for (int j = 0; j < count; ++j) {
            uint32_t words[3];
            // The return values can be ignored because HasRecords has already covered this range.
            for (int w = 0; w < 3; ++w) chunk.U32(at + sizeof(ZTPath) + kPointBytes * size_t(j) + 4 * size_t(w), words[w]);
            // Copies the bits unchanged, so the words become floats without a numeric conversion.
            // ZTPathPoint must stay x, y, speed in that order.
            std::memcpy(&m_pPoints[j], words, sizeof words);
        }
    }
    ComputeInternal();
    return true;
}

// ---------------------------------------------------------------------------
// Computation

void CPath::ComputeInternal()
{
    if (m_kind == 1) ComputeCurved();
    else ComputeLinear();
    ComputeLength();
}

void CPath::AddInternalPoint(float x, float y, float speed)
{
    if (m_intCount >= m_intCapacity) {
        // The block is kept between rebuilds, which just reset the count, so repeated edits soon
        // stop allocating.
        m_intCapacity = std::max(m_intCount + 1 + 10, m_intCapacity + m_intCapacity / 2);
        m_pIntPoints = Grow(m_pIntPoints, m_intCapacity);
    }
    // The distance is a placeholder until ComputeLength fills it in.
    m_pIntPoints[m_intCount++] = {x, y, speed, 0.0f};
}

void CPath::ComputeLinear()
{
    m_intCount = 0;
    for (int i = 0; i < m_count; ++i) AddInternalPoint(m_pPoints[i].x, m_pPoints[i].y, m_pPoints[i].speed);
    // Repeating the first point makes the closing leg part of the length and of the positions.
    if (m_closed && m_count > 0) AddInternalPoint(m_pPoints[0].x, m_pPoints[0].y, m_pPoints[0].speed);
}

// Each piece is a quadratic curve from the middle of one leg to the middle of the next, with the
// shared control point pulling it, so neighbouring pieces join smoothly. The path passes near the
// inner control points, not through them.
void CPath::ComputeCurved()
{
    m_intCount = 0;
    const int n = m_count;
    if (n == 0) return;
    const ZTPathPoint* p = m_pPoints;
    int pieces;
    if (m_closed) {
        pieces = n;
    } else {
        AddInternalPoint(p[0].x, p[0].y, p[0].speed);
        // An open path of 4 points has 2 pieces, and its real end points are added around them.
        // Two points give a straight line, and a single point is added twice, for a length of 0.
        pieces = n - 2;
    }
    // A precision read from a file is kept as stored, but subdivides no deeper
    // than the largest one scripts can set: each level may double the points.
    const int depth = std::clamp(m_precision, 0, MAX_PRECISION);
    for (int i = 0; i < pieces; ++i) {
        const ZTPathPoint& u = p[i % n];
        // The indices wrap around for a closed path, whose last pieces reach back to the first
        // points.
        const ZTPathPoint& v = p[(i + 1) % n];
        const ZTPathPoint& w = p[(i + 2) % n];
        HandlePiece(depth, (u.x + v.x) / 2.0f, (u.y + v.y) / 2.0f, (u.speed + v.speed) / 2.0f, v.x, v.y, v.speed,
                    (v.x + w.x) / 2.0f, (v.y + w.y) / 2.0f, (v.speed + w.speed) / 2.0f);
    }
    if (m_closed) {
        // With precision 0 no piece added a point: the list stays empty.
        if (m_intCount > 0) {
            // Copied out before the list grows, since growing may move the block.
            const ZTPathIntPoint first = m_pIntPoints[0];
            AddInternalPoint(first.x, first.y, first.speed);
        }
    } else {
        AddInternalPoint(p[n - 1].x, p[n - 1].y, p[n - 1].speed);
    }
}

void CPath::HandlePiece(int depth, float x1, float y1, float s1, float x2, float y2, float s2, float x3, float y3,
                        float s3)
{
    // The depth bounds the recursion: a piece yields at most 2^depth - 1 points, so 7 at depth 3.
    if (depth <= 0) return;
    // The curve's value at its middle, which is also where it splits into two smaller curves of
    // the same kind.
    const float mx = (x1 + 2.0f * x2 + x3) / 4.0f;
    const float my = (y1 + 2.0f * y2 + y3) / 4.0f;
    const float ms = (s1 + 2.0f * s2 + s3) / 4.0f;
    if ((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1) > kLegSquaredLimit)
        HandlePiece(depth - 1, x1, y1, s1, (x1 + x2) / 2.0f, (y1 + y2) / 2.0f, (s1 + s2) / 2.0f, mx, my, ms);
    // Added between the two halves so that points come out in order along the curve. At depth 2
    // with x at 0, 10 and 20 on a level line, the result is 5, 10, 15; the piece's own ends are
    // not added here.
    AddInternalPoint(mx, my, ms);
    if ((x2 - x3) * (x2 - x3) + (y2 - y3) * (y2 - y3) > kLegSquaredLimit)
        HandlePiece(depth - 1, mx, my, ms, (x2 + x3) / 2.0f, (y2 + y3) / 2.0f, (s2 + s3) / 2.0f, x3, y3, s3);
}

void CPath::ComputeLength()
{
    m_length = 0.0f;
    if (m_intCount == 0) return;
    m_pIntPoints[0].l = 0.0f;
    // The distances can't fall from one point to the next, which the search in GetPosition relies
    // on, and the last equals m_length. Points (0, 0), (3, 4) and (3, 10) get 0, 5 and 11.
    for (int k = 1; k < m_intCount; ++k) {
        const float dx = m_pIntPoints[k].x - m_pIntPoints[k - 1].x;
        const float dy = m_pIntPoints[k].y - m_pIntPoints[k - 1].y;
        m_length += std::sqrt(dx * dx + dy * dy);
        m_pIntPoints[k].l = m_length;
    }
}
