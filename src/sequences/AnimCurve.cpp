// Animation curves: the curve table, channels with their sample caches, and evaluation.
#include "sequences/AnimCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Prototypes.h"

// Samples control points into straight-line caches, answers queries by bisection in them, and
// keeps curves in a table whose slot index is the id used for lookup. A query first compares a
// global change counter with the channel's stamps and rebuilds the cache only if it is empty or a
// point has changed. Catmull-Rom generation works in one scratch buffer shared by all channels, so
// two generations must not overlap. Whether the garbage collector is on decides who ends a curve's
// life: the collector once the curve is no longer a root, or a direct delete.
CAnimCurveManager g_AnimCurveManager;
int32_t g_CurrAnimCurveID = 0;

CurveCachedPoint* g_ScratchPoints = nullptr;
int32_t g_MaxScratchPoints = 0;
int32_t g_NumScratchPoints = 0;

namespace {

// The smallest positive normal float: where the running maximum of the
// normalisation starts, so an all-negative channel keeps it as its maximum.
constexpr float kMaxStart = 1.1754944e-38f;
// The largest finite float, so the first point's value replaces it as the running minimum.
constexpr float kMinStart = 3.4028235e+38f;
// Squared distances of coincident points, which would give equal knots.
constexpr float kCoincident = 1e-4f;

// Capacity after doubling from 1 until it holds `need`.
int32_t GrownCapacity(int32_t current, int32_t need)
{
    // Growing from the current capacity keeps repeated appends cheap: from 2 with a need of 5 it
    // goes 2, 4, 8.
    int32_t capacity = current > 0 ? current : 1;
    while (capacity < need) capacity *= 2;
    return capacity;
}

// Only an exact zero is replaced. The duplicated end points of a spline hit this case on each
// generation, and the fourth root of 1e-4 gives them a knot gap of 0.1 instead of 0.
float SquaredDistance(const CurveCachedPoint& a, const CurveCachedPoint& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float d = dx * dx + dy * dy;
    return d == 0.0f ? kCoincident : d;
}

// One level of the Barry-Goldman pyramid: the weighted sum, rounded to single precision.
CurveCachedPoint Blend(double wa, const CurveCachedPoint& a, double wb, const CurveCachedPoint& b)
{
    return {static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.y + wb * b.y)};
}

}  // namespace

// Makes room for n points and marks the buffer empty; its old contents are not meant to be kept. A
// failed growth leaves a null buffer with capacity 0, so the caller has to test g_ScratchPoints,
// and the next request tries again.
void _AllocScratchPoints(int n)
{
    g_NumScratchPoints = 0;
    if (g_MaxScratchPoints >= n) return;
    const int32_t capacity = GrownCapacity(g_MaxScratchPoints, n);
    g_ScratchPoints = static_cast<CurveCachedPoint*>(MemoryManager::ReAlloc(
        g_ScratchPoints, static_cast<size_t>(capacity) * sizeof(CurveCachedPoint), __FILE__, __LINE__, true));
    g_MaxScratchPoints = g_ScratchPoints != nullptr ? capacity : 0;
}

// Gives the knot that follows t: the distance between the two points raised to alpha is added. For
// (0, 0) and (3, 4) with alpha 0.5 that is the root of 5, about 2.236. Coincident points still
// move the knot forward.
double CatmullRomTime(double t, float x0, float y0, float x1, float y1, float alpha)
{
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    float d2 = dx * dx + dy * dy;
    if (d2 == 0.0f) d2 = kCoincident;
    return t + std::pow(std::sqrt(static_cast<double>(d2)), static_cast<double>(alpha));
}

// ---------------------------------------------------------------------------
// Points

CCurvePoint::CCurvePoint()
    : m_posX(0.0f), m_value(0.0f), m_bezierInX(0.0f), m_bezierInY(0.0f), m_bezierOutX(0.0f), m_bezierOutY(0.0f)
{
    m_kind = OBJECT_KIND_CURVEPOINT;
    JS_CurvePointObjectConstructor(this);
}

// ---------------------------------------------------------------------------
// Channels

CAnimCurveChannel::CAnimCurveChannel()
    : m_pName(nullptr),
      m_curveType(eAnimCurveType_Linear),
      m_iterations(16),
      m_numPoints(0),
      m_points(nullptr),
      m_numCachedPoints(0),
      m_maxCachedPoints(0),
      m_cachedPoints(nullptr)
{
    m_kind = OBJECT_KIND_ANIMCURVECHANNEL;
    JS_AnimCurveChannelObjectConstructor(this);
}

// The loop runs to the capacity rather than the count, because a shorter regeneration leaves its
// surplus entries allocated. Only the array of point pointers is released, not the points
// themselves.
CAnimCurveChannel::~CAnimCurveChannel()
{
    MemoryManager::Free(m_pName);
    MemoryManager::Free(m_points);
    for (int i = 0; i < m_maxCachedPoints; ++i) MemoryManager::Free(m_cachedPoints[i]);
    MemoryManager::Free(m_cachedPoints);
    m_pName = nullptr;
    m_points = nullptr;
    m_cachedPoints = nullptr;
    m_numPoints = m_numCachedPoints = m_maxCachedPoints = 0;
}

bool CAnimCurveChannel::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    for (int i = 0; i < m_numPoints; ++i)
        if (m_points[i] != nullptr) AddGCRefObj(m_points[i], false, this, false);
    return true;
}

bool CAnimCurveChannel::AnyPointDirtySince(int since)
{
    for (int i = 0; i < m_numPoints; ++i)
        if (m_points[i] != nullptr && m_points[i]->IsDirty(since)) return true;
    return false;
}

// The assignment at the end overrides the stamp UpdateCachedPoints took from the newest point.
void CAnimCurveChannel::Regenerate()
{
    UpdateCachedPoints(false, true, true);
    // The cache is as new as every change made so far. The stamp is the last
    // counter value handed out, not the next one: a point changed right after
    // this takes the next value and so reads as newer than the cache.
    m_changeIndex = GetCurrSeqObjChangeIndex() - 1;
}

// A cache that stays empty, as with no points or a spline with fewer than two, is generated again
// on each use.
void CAnimCurveChannel::RefreshCache()
{
    if (m_numCachedPoints == 0) {
        Regenerate();
        return;
    }
    // The counter also moves for changes elsewhere, so a walk may find nothing. Stamping
    // m_dirtyCheckIndex even then lets the following queries return here at once.
    if (m_dirtyCheckIndex >= GetCurrSeqObjChangeIndex()) return;
    const bool dirty = AnyPointDirtySince(m_changeIndex);
    m_dirtyCheckIndex = GetCurrSeqObjChangeIndex();
    if (dirty) Regenerate();
}

// With a filled cache, true is reported once per change: after the stamp, this method and
// RefreshCache both return early until the counter moves. A caller that gets true therefore has to
// rebuild the cache itself.
bool CAnimCurveChannel::NeedsRegen()
{
    if (m_numCachedPoints == 0) return true;
    if (m_dirtyCheckIndex >= GetCurrSeqObjChangeIndex()) return false;
    const bool dirty = AnyPointDirtySince(m_changeIndex);
    m_dirtyCheckIndex = GetCurrSeqObjChangeIndex();
    return dirty;
}

// The rebuild also lifts m_changeIndex to that of the newest point, the value
// CAnimCurve::UpdateDirtiness reads from its channels.
void CAnimCurveChannel::UpdateDirtiness()
{
    if (AnyPointDirtySince(m_changeIndex)) UpdateCachedPoints(false, true, true);
}

// The array stays the channel's own. A later regeneration overwrites its entries and may move the
// array, so the pointer should not be kept across changes.
CurveCachedPoint** CAnimCurveChannel::GetCachedPoints(int& count)
{
    RefreshCache();
    count = m_numCachedPoints;
    return m_cachedPoints;
}

float CAnimCurveChannel::Evaluate(float x)
{
    // Unchanged since the last check: one comparison, no walk over the points.
    if (m_numCachedPoints == 0 || m_dirtyCheckIndex < GetCurrSeqObjChangeIndex()) RefreshCache();
    // A NaN fails both comparisons and becomes 0, so the search below never meets one.
    x = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
    const int count = m_numCachedPoints;
    // A segment needs two entries: no points, one linear point, or a spline
    // that could not be generated leave fewer.
    if (count < 2) return count == 1 ? m_cachedPoints[0]->y : 0.0f;

    CurveCachedPoint* const* entries = m_cachedPoints;
    // Finds the last entry at or before x, which needs entries in ascending x. With entries at 0,
    // 0.25, 0.5, 0.75 and 1 and x = 0.6, mid 2 moves lo to 2, mid 3 moves hi to 3, and mid falls
    // back to 2, ending the loop. As mid stays below hi, lo + 1 is a valid index even for x = 1.
    int lo = 0;
    int hi = count - 1;
    int mid = hi / 2;
    while (mid != lo) {
        if (entries[mid]->x <= x)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    const CurveCachedPoint& a = *entries[lo];
    const CurveCachedPoint& b = *entries[lo + 1];
    // Two entries at the same x form a vertical step, which would divide by zero below. An x
    // outside the entries' range extends the line of the nearest end segment.
    if (a.x == b.x) return a.y;
    return a.y + (b.y - a.y) * ((x - a.x) / (b.x - a.x));
}

// Both allocations are checked before the count goes up, so a failure returns null and leaves the
// existing entries usable.
CurveCachedPoint* CAnimCurveChannel::AllocNewCachedPoint()
{
    if (m_numCachedPoints >= m_maxCachedPoints) {
        const int32_t capacity = GrownCapacity(m_maxCachedPoints, m_numCachedPoints + 1);
        auto* grown = static_cast<CurveCachedPoint**>(MemoryManager::ReAlloc(
            m_cachedPoints, static_cast<size_t>(capacity) * sizeof(CurveCachedPoint*), __FILE__, __LINE__, true));
        if (grown == nullptr) return nullptr;
        m_cachedPoints = grown;
        m_maxCachedPoints = capacity;
    }
    CurveCachedPoint*& entry = m_cachedPoints[m_numCachedPoints];
    // A non-null slot is left from an earlier, longer cache and is reused; a null one has not been
    // filled yet.
    if (entry == nullptr) {
        entry = static_cast<CurveCachedPoint*>(MemoryManager::Alloc(sizeof(CurveCachedPoint), __FILE__, __LINE__, true));
        if (entry == nullptr) return nullptr;
    }
    entry->x = 0.0f;
    entry->y = 0.0f;
    ++m_numCachedPoints;
    return entry;
}

namespace {

// When no entry can be allocated the sample is dropped, and the cache is just shorter.
void AppendEntry(CAnimCurveChannel* channel, float x, float y)
{
    if (CurveCachedPoint* entry = channel->AllocNewCachedPoint()) {
        entry->x = x;
        entry->y = y;
    }
}

void AppendPoint(CAnimCurveChannel* channel, const CCurvePoint* point)
{
    AppendEntry(channel, point->m_posX, point->m_value);
}

}  // namespace

// Resetting the count discards the old samples but keeps their memory. The three flags matter to
// Catmull-Rom only. Types other than the two splines, unknown ones included, are treated as
// linear, with one entry per non-null point in list order.
void CAnimCurveChannel::UpdateCachedPoints(bool closed, bool clampX, bool normalise)
{
    m_numCachedPoints = 0;
    switch (m_curveType) {
    case eAnimCurveType_CatmullRom: ComputeCatmullRom(closed, clampX, normalise); break;
    case eAnimCurveType_Bezier: ComputeBezier(); break;
    default:
        for (int i = 0; i < m_numPoints; ++i)
            if (m_points[i] != nullptr) AppendPoint(this, m_points[i]);
        break;
    }
    for (int i = 0; i < m_numPoints; ++i)
        if (m_points[i] != nullptr && m_points[i]->m_changeIndex > m_changeIndex)
            m_changeIndex = m_points[i]->m_changeIndex;
}

// Counts the non-null points; a spline needs two of them.
static int LivePoints(const CAnimCurveChannel* channel)
{
    int live = 0;
    for (int i = 0; i < channel->m_numPoints; ++i)
        if (channel->m_points[i] != nullptr) ++live;
    return live;
}

int CAnimCurveChannel::SampledIterations() const
{
    // With 4 points the ceiling is 1048576 / 8 = 131072, so 16 iterations pass unchanged. With a
    // million points the division gives 0, and the outer maximum raises it to 1.
    if (m_iterations <= 0) return 0;
    const uint64_t most = kMaxCurveSamples / (2 * uint64_t(m_numPoints > 0 ? m_numPoints : 1));
    return int(std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(m_iterations), most)));
}

void CAnimCurveChannel::ComputeCatmullRom(bool closed, bool clampX, bool normalise)
{
    const int n = LivePoints(this);
    if (n < 2) {
        dbg_csol->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    // The two extra slots hold copies of the first and last point, since each segment needs a
    // neighbour on both sides. Three points use slots 0 to 4.
    _AllocScratchPoints(n + 2);
    if (g_ScratchPoints == nullptr) return;
    CurveCachedPoint* scratch = g_ScratchPoints;
    g_NumScratchPoints = n + 2;

    float scale = 1.0f;
    float offset = 0.0f;
    // Values are scaled so that their size does not dominate the distances that set the knots.
    // Values 10 and 30 become 0 and 1. The range is never below 1, so 0.2 and 0.5 become 0 and
    // 0.3, and a flat channel does not divide by zero.
    if (normalise) {
        float lowest = kMinStart;
        float highest = kMaxStart;
        for (int i = 0; i < m_numPoints; ++i) {
            if (m_points[i] == nullptr) continue;
            lowest = std::fmin(lowest, m_points[i]->m_value);
            highest = std::fmax(highest, m_points[i]->m_value);
        }
        const float range = std::fmax(highest - lowest, 1.0f);
        scale = range;
        offset = lowest;
    }
    const float inverseScale = 1.0f / scale;
    const CCurvePoint* last = nullptr;
    // The index k advances for non-null points only, so gaps in the list do not leave holes in the
    // scratch buffer.
    for (int i = 0, k = 1; i < m_numPoints; ++i) {
        const CCurvePoint* point = m_points[i];
        if (point == nullptr) continue;
        scratch[k++] = {point->m_posX, normalise ? (point->m_value - offset) * inverseScale : point->m_value};
        last = point;
    }
    scratch[0] = scratch[1];
    scratch[n + 1] = scratch[n];
    const int iterations = SampledIterations();

    for (int j = 0; j + 1 < n; ++j) {
        const CurveCachedPoint& p0 = scratch[j];
        const CurveCachedPoint& p1 = scratch[j + 1];
        const CurveCachedPoint& p2 = scratch[j + 2];
        const CurveCachedPoint& p3 = scratch[j + 3];
        const double t0 = 0.0;
        // The fourth root of a squared distance is the square root of the distance, the
        // centripetal spacing. Points 0.25 apart give 0.0625 and a knot gap of 0.5.
        const double t1 = std::pow(static_cast<double>(SquaredDistance(p0, p1)), 0.25);
        const double t2 = t1 + std::pow(static_cast<double>(SquaredDistance(p1, p2)), 0.25);
        const double t3 = t2 + std::pow(static_cast<double>(SquaredDistance(p2, p3)), 0.25);
        if (iterations <= 0) continue;

        // Samples start at t1 and stop one step before t2, where the next segment begins. Three
        // points with 16 iterations give 2 * 16 samples plus the final point, 33 entries.
        const double step = (t2 - t1) / iterations;
        float previousX = p1.x;
        for (int k = 0; k < iterations; ++k) {
            const double t = t1 + k * step;
            const CurveCachedPoint a1 = Blend((t1 - t) / (t1 - t0), p0, (t - t0) / (t1 - t0), p1);
            const CurveCachedPoint a2 = Blend((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
            const CurveCachedPoint a3 = Blend((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
            const CurveCachedPoint b1 = Blend((t2 - t) / (t2 - t0), a1, (t - t0) / (t2 - t0), a2);
            const CurveCachedPoint b2 = Blend((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            const CurveCachedPoint r = Blend((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            float x = r.x;
            // Evaluate bisects on x, so a spline that swings backwards between two points would
            // break the search order.
            if (clampX) {
                // Inside a segment x never goes back and never passes the segment's end.
                x = std::fmin(std::fmax(x, previousX), p2.x);
                previousX = x;
            }
            // Undoes the normalisation: with values from 10 to 30, a sample of 0.5 is stored as
            // 0.5 * 20 + 10 = 20.
            AppendEntry(this, x, r.y * scale + offset);
        }
    }
    // The segments leave out their end, so the last point is added from its original values. With
    // no iterations it is the only entry, and Evaluate returns its value for any x.
    if (!closed) AppendPoint(this, last);
}

void CAnimCurveChannel::ComputeBezier()
{
    if (LivePoints(this) < 2) {
        dbg_csol->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    const CCurvePoint* previous = nullptr;
    const CCurvePoint* last = nullptr;
    // Each segment gets twice the iteration count: 16 iterations and three points give 2 * 32 + 1
    // = 65 entries.
    const int steps = 2 * SampledIterations();
    const float dt = steps > 0 ? 1.0f / static_cast<float>(steps) : 0.0f;
    for (int i = 0; i < m_numPoints; ++i) {
        const CCurvePoint* point = m_points[i];
        if (point == nullptr) continue;
        last = point;
        if (previous != nullptr) {
            const float x0 = previous->m_posX, y0 = previous->m_value;
            // Handles are offsets, so they are added to their own point to get the inner control
            // points. The sampled x is stored unclamped, which leaves it to the handles to keep x
            // ascending for the search in Evaluate.
            const float x1 = x0 + previous->m_bezierOutX, y1 = y0 + previous->m_bezierOutY;
            const float x3 = point->m_posX, y3 = point->m_value;
            const float x2 = x3 + point->m_bezierInX, y2 = y3 + point->m_bezierInY;
            for (int k = 0; k < steps; ++k) {
                const float t = static_cast<float>(k) * dt;
                const float u = 1.0f - t;
                const float w0 = u * u * u;
                const float w1 = 3.0f * u * u * t;
                const float w2 = 3.0f * u * t * t;
                const float w3 = t * t * t;
                AppendEntry(this, w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3, w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3);
            }
        }
        previous = point;
    }
    AppendPoint(this, last);
}

// ---------------------------------------------------------------------------
// Curves

CAnimCurve::CAnimCurve() : m_index(-1), m_pName(nullptr), m_numChannels(0), m_channels(nullptr), m_builtIn(0)
{
    m_kind = OBJECT_KIND_ANIMCURVE;
    JS_AnimCurveObjectConstructor(this);
}

CAnimCurve::~CAnimCurve()
{
    // With the collector on, a curve dies only after it left the table (the
    // table keeps it a root), and the free thread must not touch the table.
    if (!g_fGarbageCollection) LeaveCurveTable();
    MemoryManager::Free(m_pName);
    MemoryManager::Free(m_channels);
    m_pName = nullptr;
    m_channels = nullptr;
    m_numChannels = 0;
}

// RemoveCurve succeeds only for a curve still in the table, so the root is dropped once even when
// Free and PreFree both run.
void CAnimCurve::LeaveCurveTable()
{
    if (g_AnimCurveManager.RemoveCurve(this) && g_fGarbageCollection) RemoveGlobalObject(this);
}

bool CAnimCurve::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    for (int i = 0; i < m_numChannels; ++i)
        if (m_channels[i] != nullptr) AddGCRefObj(m_channels[i], false, this, false);
    return true;
}

void CAnimCurve::Free(bool final)
{
    LeaveCurveTable();
    CSequenceBaseClass::Free(final);
}

void CAnimCurve::PreFree()
{
    LeaveCurveTable();
    ZTObjectBase::PreFree();
}

void CAnimCurve::UpdateDirtiness()
{
    // The starting stamp is kept because m_changeIndex rises during the loop. From 5, channels at
    // 9 and 7 are both measured against 5, and the curve ends at 9.
    const int since = m_changeIndex;
    for (int i = 0; i < m_numChannels; ++i) {
        CAnimCurveChannel* channel = m_channels[i];
        if (channel != nullptr && channel->IsDirty(since) && channel->m_changeIndex > m_changeIndex)
            m_changeIndex = channel->m_changeIndex;
    }
}

// ---------------------------------------------------------------------------
// The curve table

CAnimCurve* CAnimCurveManager::GetNewCurve()
{
    auto* curve = new CAnimCurve();
    // If the growth fails the old table stays, the search below finds no free slot, and the new
    // curve is deleted.
    if (m_numCurves >= m_maxCurves) {
        const int32_t size = m_maxCurves > 0 ? m_maxCurves * 2 : 1;
        auto* grown = static_cast<CAnimCurve**>(
            MemoryManager::ReAlloc(m_curves, static_cast<size_t>(size) * sizeof(CAnimCurve*), __FILE__, __LINE__, true));
        if (grown != nullptr) {
            m_curves = grown;
            m_maxCurves = size;
        }
    }
    // Ids of removed curves are reused: with slots 0, 1 and 2 taken and 1 removed, the next curve
    // gets id 1.
    for (int i = 0; i < m_maxCurves; ++i) {
        if (m_curves[i] != nullptr) continue;
        m_curves[i] = curve;
        curve->m_index = i;
        ++m_numCurves;
        if (g_fGarbageCollection) AddGlobalObject(curve);
        return curve;
    }
    delete curve;
    return nullptr;
}

// The slot must be emptied first. With the collector on, nothing here touches the table, which
// would go on pointing at a curve that may be collected.
void CAnimCurveManager::ReleaseCurve(CAnimCurve* curve)
{
    if (g_fGarbageCollection)
        RemoveGlobalObject(curve);
    else
        delete curve;
}

bool CAnimCurveManager::RemoveCurve(CAnimCurve* curve)
{
    if (curve == nullptr) return false;
    for (int i = 0; i < m_maxCurves; ++i) {
        if (m_curves[i] != curve) continue;
        m_curves[i] = nullptr;
        --m_numCurves;
        return true;
    }
    return false;
}

void CAnimCurveManager::FreeCurve(CAnimCurve* curve)
{
    if (RemoveCurve(curve)) ReleaseCurve(curve);
}

CAnimCurve* CAnimCurveManager::GetCurveFromID(int id) const
{
    // The bound is the capacity, not the count, because removals leave holes: with slots 0 and 2
    // in use the count is 2, yet id 2 is valid. An empty slot gives null.
    if (id < 0 || id >= m_maxCurves) return nullptr;
    return m_curves[id];
}

CAnimCurve* CAnimCurveManager::GetCurveFromName(const char* name) const
{
    if (name == nullptr) return nullptr;
    // When names repeat, the lowest slot wins; the comparison is case-sensitive.
    for (int i = 0; i < m_maxCurves; ++i) {
        CAnimCurve* curve = m_curves[i];
        if (curve != nullptr && curve->m_pName != nullptr && std::strcmp(curve->m_pName, name) == 0) return curve;
    }
    return nullptr;
}

// Compares addresses without reading through the pointer, so it can be asked about a curve that
// has already been freed.
bool CAnimCurveManager::IsLiveCurve(const CAnimCurve* curve) const
{
    if (curve == nullptr) return false;
    for (int i = 0; i < m_maxCurves; ++i)
        if (m_curves[i] == curve) return true;
    return false;
}

void CAnimCurveManager::Clean()
{
    for (int i = 0; i < m_maxCurves; ++i) {
        CAnimCurve* curve = m_curves[i];
        if (curve == nullptr) continue;
        // Emptied before the release, so that a curve's destructor searching the table does not
        // find itself and change the count.
        m_curves[i] = nullptr;
        ReleaseCurve(curve);
    }
    MemoryManager::Free(m_curves);
    m_curves = nullptr;
    m_numCurves = 0;
    m_maxCurves = 0;
}

// An object of another kind gives null and is not tried as an id.
CAnimCurve* GetCurveFromRValue(RValue& value)
{
    if ((value.kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        ZTObjectBase* object = value.pObj;
        return object != nullptr && object->m_kind == OBJECT_KIND_ANIMCURVE ? static_cast<CAnimCurve*>(object)
                                                                            : nullptr;
    }
    return g_AnimCurveManager.GetCurveFromID(ZTGetInt32(&value, 0));
}
