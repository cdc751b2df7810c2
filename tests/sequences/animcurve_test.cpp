// Animation curves: the curve table, the three ways of filling a channel's
// cache, when the cache is rebuilt, and evaluation in the cache.
#include <cmath>
#include <vector>

#include "sequence_fixture.h"

namespace sequence_test {
namespace {

// Checks how a channel's points become the cached points it is evaluated in, and how curves enter
// and leave the table of g_AnimCurveManager. ChannelWith builds a channel from literal shapes,
// CacheOf asks it for its cache, and the tests compare entry counts, positions and Evaluate
// results with values worked out by hand. The rebuild tests write to points directly and then call
// SignalChange, since the write alone leaves the cache as it was. Tests that expect ids 0 and 1
// rely on starting with an empty table.
struct PointShape {
    float x, y;
    // A shape of two numbers leaves all handles at 0. The order is in before out, so {0, 0, 0, 0,
    // 0, 1} sets only outY.
    float inX = 0, inY = 0, outX = 0, outY = 0;
};

CAnimCurveChannel* ChannelWith(int type, int iterations, std::initializer_list<PointShape> points)
{
    auto* channel = new CAnimCurveChannel();
    channel->m_curveType = type;
    channel->m_iterations = iterations;
    channel->m_numPoints = static_cast<int>(points.size());
    // One pointer more than the points need, so an empty list still allocates: no points ask for
    // one slot, two points for three.
    channel->m_points = static_cast<CCurvePoint**>(
        MemoryManager::Alloc(sizeof(CCurvePoint*) * (points.size() + 1), __FILE__, __LINE__, true));
    int i = 0;
    for (const PointShape& p : points) {
        auto* point = new CCurvePoint();
        point->m_posX = p.x;
        point->m_value = p.y;
        point->m_bezierInX = p.inX;
        point->m_bezierInY = p.inY;
        point->m_bezierOutX = p.outX;
        point->m_bezierOutY = p.outY;
        channel->m_points[i++] = point;
    }
    return channel;
}

std::vector<CurveCachedPoint> CacheOf(CAnimCurveChannel* channel)
{
    int count = 0;
    CurveCachedPoint** entries = channel->GetCachedPoints(count);
    std::vector<CurveCachedPoint> cache;
    // Entries are copied by value, so the result stays usable after the channel rebuilds its
    // cache.
    for (int i = 0; i < count; ++i) cache.push_back(*entries[i]);
    return cache;
}

// Adds nothing to SequenceTest; it gives these tests their own suite name.
class AnimCurveTest : public SequenceTest {};

TEST_F(AnimCurveTest, TableGrowsByDoublingAndReusesFreedIds)
{
    CAnimCurve* a = g_AnimCurveManager.GetNewCurve();
    EXPECT_EQ(g_AnimCurveManager.m_maxCurves, 1);
    CAnimCurve* b = g_AnimCurveManager.GetNewCurve();
    EXPECT_EQ(g_AnimCurveManager.m_maxCurves, 2);
    CAnimCurve* c = g_AnimCurveManager.GetNewCurve();
    // The size goes 1, 2, 4, so slot 3 is free while slots 0 to 2 are in use.
    EXPECT_EQ(g_AnimCurveManager.m_maxCurves, 4);
    EXPECT_EQ(a->m_index, 0);
    EXPECT_EQ(b->m_index, 1);
    EXPECT_EQ(c->m_index, 2);
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 3);

    g_AnimCurveManager.FreeCurve(b);
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 2);
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(1), nullptr);
    EXPECT_FALSE(g_AnimCurveManager.IsLiveCurve(b));
    g_AnimCurveManager.FreeCurve(b);  // no longer in the table: nothing
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 2);

    // Slots 1 and 3 are both free. The lower one is taken, and the table has no need to grow.
    CAnimCurve* d = g_AnimCurveManager.GetNewCurve();
    EXPECT_EQ(d->m_index, 1);
    EXPECT_EQ(g_AnimCurveManager.m_maxCurves, 4);

    d->m_pName = ZTStrDup("wobble");
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromName("wobble"), d);
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromName("nothing"), nullptr);
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(-1), nullptr);
    // The size is 4, so ids 0 to 3 are inside the table and 4 is the first one past it.
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(4), nullptr);
}

TEST_F(AnimCurveTest, RegisteredCurvesAreCollectorRootsUntilFreed)
{
    // The container has to exist before GetNewCurve, which is the call that puts the curve in it.
    g_pGCObjectContainer = new GCObjectContainer();
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    // A position of 0 or more means the curve is in the map; a negative one means it is absent.
    EXPECT_GE(g_pGCObjectContainer->m_pObjectMap->FindPositionCheckKey(curve), 0);
    g_AnimCurveManager.FreeCurve(curve);
    EXPECT_LT(g_pGCObjectContainer->m_pObjectMap->FindPositionCheckKey(curve), 0);
    // The collector frees it once nothing references it; it stays alive until then.
    EXPECT_EQ(curve->m_kind, OBJECT_KIND_ANIMCURVE);
}

TEST_F(AnimCurveTest, CurveFromAValueTakesCurveObjectsAndNumericIds)
{
    // The first curve of an empty table gets id 0, the id that the two numeric cases look up.
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    auto* unregistered = new CAnimCurve();
    auto* channel = new CAnimCurveChannel();
    struct Case {
        const char* name;
        RValue value;
        CAnimCurve* expected;
    };
    const Case cases[] = {
        {"a registered curve object", ObjectValue(curve), curve},
        {"an unregistered curve object", ObjectValue(unregistered), unregistered},
        {"another sequence object", ObjectValue(channel), nullptr},
        {"an id", Real(0), curve},
        {"an id as int32", Int32(0), curve},
        {"an id past the table", Real(5), nullptr},
        {"a negative id", Real(-1), nullptr},
    };
    // The case is copied, so each call works on its own non-const value.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetCurveFromRValue(c.value), c.expected);
    }
}

TEST_F(AnimCurveTest, CatmullRomCachesIterationsPerSegmentAndTheLastPoint)
{
    CAnimCurveChannel* channel = ChannelWith(eAnimCurveType_CatmullRom, 16, {{0, 0}, {1, 1}});
    const std::vector<CurveCachedPoint> cache = CacheOf(channel);
    // One segment of 16 iterations plus the last point gives 17.
    ASSERT_EQ(cache.size(), 17u);
    EXPECT_EQ(cache.front().x, 0.0f);
    EXPECT_EQ(cache.front().y, 0.0f);
    EXPECT_EQ(cache.back().x, 1.0f);
    EXPECT_EQ(cache.back().y, 1.0f);
    for (size_t i = 0; i < cache.size(); ++i) {
        EXPECT_GE(cache[i].x, 0.0f);
        EXPECT_LE(cache[i].x, 1.0f);
        if (i > 0) {
            // Equal neighbours pass; only an x that runs backwards fails.
            EXPECT_GE(cache[i].x, cache[i - 1].x) << "entry " << i;
        }
    }

    // A channel of n points caches 16 (n - 1) + 1 entries; the scratch
    // buffer holds the n + 2 padded points and never shrinks.
    EXPECT_EQ(CacheOf(ChannelWith(eAnimCurveType_CatmullRom, 16, {{0, 0}, {0.3f, 2}, {0.6f, -1}, {0.8f, 4}, {1, 0}})).size(),
              65u);
    // Five points and two padding points make 7. The check is a lower bound because the buffer
    // size is global and another test may have raised it already.
    EXPECT_GE(g_MaxScratchPoints, 7);
    CacheOf(ChannelWith(eAnimCurveType_CatmullRom, 16, {{0, 0}, {1, 1}}));
    // Two points need only 4 entries, so a buffer cut down to fit would fail here.
    EXPECT_GE(g_MaxScratchPoints, 7);
}

TEST_F(AnimCurveTest, BezierSamplesTwiceTheIterationsPerSegment)
{
    CAnimCurveChannel* channel = ChannelWith(eAnimCurveType_Bezier, 16, {{0, 0}, {1, 1}});
    const std::vector<CurveCachedPoint> cache = CacheOf(channel);
    // One segment sampled 2 * 16 times plus the last point gives 33.
    ASSERT_EQ(cache.size(), 33u);
    // Handles of 0 put both inner control points on the ends: the samples lie
    // on the line at parameter t = k / 32, closer together near the ends.
    for (size_t k = 0; k < cache.size(); ++k) {
        const float t = k / 32.0f;
        // The cubic Bezier formula with control values 0, 0, 1, 1, where the first two terms drop
        // out. For k = 8, t is 0.25 and x is 0.140625 + 0.015625 = 0.15625, well behind t; for k =
        // 16 both are 0.5.
        EXPECT_NEAR(cache[k].x, 3 * (1 - t) * t * t + t * t * t, 1e-6f) << "entry " << k;
        // Exact equality is expected because x and y start from the same numbers.
        EXPECT_EQ(cache[k].x, cache[k].y) << "on the straight line";
    }

    // Handles bend the segment: the midpoint moves toward them.
    CAnimCurveChannel* bent = ChannelWith(eAnimCurveType_Bezier, 1, {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0}});
    const std::vector<CurveCachedPoint> bentCache = CacheOf(bent);
    // One iteration gives two samples and the last point, so entry 1 lies at t = 0.5.
    ASSERT_EQ(bentCache.size(), 3u);
    EXPECT_FLOAT_EQ(bentCache[1].x, 0.5f);
    // The control points are (0, 0), (0, 1), (1, 1) and (1, 0), with weights 1/8, 3/8, 3/8 and 1/8
    // at the middle. That gives x = 3/8 + 1/8 = 0.5 and y = 3/8 + 3/8 = 0.75.
    EXPECT_FLOAT_EQ(bentCache[1].y, 0.75f);
}

TEST_F(AnimCurveTest, SplinesWithoutIterationsCacheOnlyTheLastPoint)
{
    for (int type : {eAnimCurveType_CatmullRom, eAnimCurveType_Bezier}) {
        SCOPED_TRACE(type);
        CAnimCurveChannel* channel = ChannelWith(type, 0, {{0, 2}, {0.5f, 3}, {1, 5}});
        const std::vector<CurveCachedPoint> cache = CacheOf(channel);
        // Two segments of 0 samples plus the last point leave one entry.
        ASSERT_EQ(cache.size(), 1u);
        EXPECT_EQ(cache[0].x, 1.0f);
        EXPECT_EQ(cache[0].y, 5.0f);
        // A single entry leaves no segment to interpolate in, so any x gives the last value, even
        // 0.2, which lies between the points valued 2 and 3.
        EXPECT_EQ(channel->Evaluate(0.2f), 5.0f);
    }
}

TEST_F(AnimCurveTest, NormalisationKeepsTheMaximumAtTheSmallestNormalAndTheRangeAtLeastOne)
{
    // All negative: the maximum stays at the smallest normal float, so the
    // range is 5 and the values are fitted as (v + 5) / 5. A channel that
    // holds those fitted values with range 1 must give the same shape.
    CAnimCurveChannel* negative = ChannelWith(eAnimCurveType_CatmullRom, 8, {{0, -5}, {0.5f, -3}, {1, -4}});
    // The values -5, -3 and -4 become 0 / 5 = 0, 2 / 5 = 0.4 and 1 / 5 = 0.2.
    CAnimCurveChannel* fitted = ChannelWith(eAnimCurveType_CatmullRom, 8, {{0, 0}, {0.5f, 0.4f}, {1, 0.2f}});
    const std::vector<CurveCachedPoint> a = CacheOf(negative);
    const std::vector<CurveCachedPoint> b = CacheOf(fitted);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_FLOAT_EQ(a[i].x, b[i].x) << "entry " << i;
        // Undoes the fitting: 0.4 * 5 - 5 gives -3 again.
        EXPECT_NEAR(a[i].y, b[i].y * 5.0f - 5.0f, 1e-5f) << "entry " << i;
    }

    // Values spanning less than 1 are shifted, not stretched: the shape is
    // that of the same values moved to start at 0.
    CAnimCurveChannel* narrow = ChannelWith(eAnimCurveType_CatmullRom, 8, {{0, 10}, {0.5f, 10.4f}, {1, 10.2f}});
    // The range here is 0.4 and is raised to 1, so 10, 10.4 and 10.2 become 0, 0.4 and 0.2, the
    // same inputs as the fitted channel.
    const std::vector<CurveCachedPoint> c = CacheOf(narrow);
    ASSERT_EQ(c.size(), b.size());
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_NEAR(c[i].x, b[i].x, 1e-5f) << "entry " << i;
        // Only the shift of 10 is undone. The tolerance is needed because 10.4f - 10 is not
        // exactly 0.4f.
        EXPECT_NEAR(c[i].y, b[i].y + 10.0f, 1e-5f) << "entry " << i;
    }
}

TEST_F(AnimCurveTest, EvaluateClampsAndInterpolatesInTheCache)
{
    // The slope is (3 - 1) / (0.75 - 0.25) = 4. At x = 0 the line gives 1 - 0.25 * 4 = 0, and at x
    // = 1 it gives 3 + 0.25 * 4 = 4.
    CAnimCurveChannel* linear = ChannelWith(eAnimCurveType_Linear, 16, {{0.25f, 1}, {0.75f, 3}});
    // The second segment runs from x = 1 to x = 1 and has no width to interpolate over, so x = 1
    // must be answered from the first segment.
    CAnimCurveChannel* repeated = ChannelWith(eAnimCurveType_Linear, 16, {{0, 0}, {1, 1}, {1, 7}});
    CAnimCurveChannel* seven = ChannelWith(7, 16, {{0, 0}, {1, 10}});
    struct Case {
        const char* name;
        CAnimCurveChannel* channel;
        float x;
        float expected;
    };
    const Case cases[] = {
        {"inside", linear, 0.5f, 2},
        {"before the first entry extrapolates the first segment", linear, 0, 0},
        {"below 0 is clamped to 0", linear, -3, 0},
        {"above 1 is clamped and extrapolated from the last segment", linear, 2, 4},
        {"two entries at one x give the first's value", repeated, 1, 1},
        {"an unknown type is linear", seven, 0.3f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.channel->Evaluate(c.x), c.expected);
    }
}

TEST_F(AnimCurveTest, EvaluateNeverReadsPastAShortCache)
{
    // Has to start before the first Evaluate, since the warnings checked below are printed while
    // the spline channels are evaluated.
    testing::internal::CaptureStdout();
    struct Case {
        const char* name;
        CAnimCurveChannel* channel;
        float expected;
    };
    const Case cases[] = {
        {"no points", ChannelWith(eAnimCurveType_Linear, 16, {}), 0},
        {"one linear point gives its value", ChannelWith(eAnimCurveType_Linear, 16, {{0.5f, 6}}), 6},
        {"one Catmull-Rom point", ChannelWith(eAnimCurveType_CatmullRom, 16, {{0.5f, 6}}), 0},
        {"one Bezier point", ChannelWith(eAnimCurveType_Bezier, 16, {{0.5f, 6}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One point is enough for a linear channel, which returns its value 6. The splines need a
        // segment, so they print a warning and return 0.
        EXPECT_EQ(c.channel->Evaluate(0.5f), c.expected);
    }
    // This also ends the redirection of stdout, so it must be reached; EXPECT in the loop carries
    // on after a failure, where ASSERT would return first.
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"),
              std::string::npos);
    EXPECT_NE(console.find("Cannot evaluate bezier animation curve, a minimum of 2 points is required"),
              std::string::npos);
}

TEST_F(AnimCurveTest, CacheIsRebuiltOnlyWhenAPointChanged)
{
    CAnimCurveChannel* channel = ChannelWith(eAnimCurveType_Linear, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5);

    // A change that was not signalled is not seen: the cache stays.
    channel->m_points[1]->m_value = 20;
    // Still halfway between 0 and 10, from the cache built before the write.
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5);
    EXPECT_FALSE(channel->NeedsRegen());
    // Signalled right after an evaluation, it is.
    channel->m_points[1]->SignalChange();
    // Now halfway between 0 and 20, so the rebuild read the new value.
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10);
    EXPECT_FALSE(channel->NeedsRegen());
    channel->m_points[0]->SignalChange();
    EXPECT_TRUE(channel->NeedsRegen());

    // Emptying the cache (as the type setter does) makes the next use regenerate with the new type.
    channel->m_curveType = eAnimCurveType_CatmullRom;
    // Writing m_curveType directly signals nothing; emptying the cache is what forces the rebuild.
    channel->ScrubCachedPoints();
    EXPECT_TRUE(channel->NeedsRegen());
    // 16 * 1 + 1 entries is the Catmull-Rom count, which shows that the new type was used.
    EXPECT_EQ(CacheOf(channel).size(), 17u);
}

TEST_F(AnimCurveTest, CurveChangesWithItsChannels)
{
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    CAnimCurveChannel* channel = ChannelWith(eAnimCurveType_Linear, 16, {{0, 0}, {1, 1}});
    curve->m_numChannels = 1;
    curve->m_channels = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
    curve->m_channels[0] = channel;
    curve->SignalChange();
    // Read after SignalChange, so it stands for the curve's current state; a user of the curve can
    // keep such a number and ask IsDirty later.
    const int built = curve->m_changeIndex;
    EXPECT_FALSE(curve->IsDirty(built));
    channel->m_points[0]->SignalChange();
    // Only the point was signalled, not the curve or its channel, yet the curve counts as changed
    // since built.
    EXPECT_TRUE(curve->IsDirty(built));
}

TEST_F(AnimCurveTest, FreeingACurveTakesItOutOfTheTable)
{
    CAnimCurve* freed = g_AnimCurveManager.GetNewCurve();
    CAnimCurve* preFreed = g_AnimCurveManager.GetNewCurve();
    // PreFree alone already empties slot 1 and lowers the count, while the other curve stays in
    // slot 0.
    preFreed->PreFree();
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(1), nullptr);
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 1);
    ZTObjectBase::Free(freed, false);
    // The object may be gone after Free, so the checks go by id and never touch the pointer.
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(0), nullptr);
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 0);
}

}  // namespace
}  // namespace sequence_test
