// Values of real and colour tracks from their cached points, the integral of
// a channel, and the frame of a sprite-frames track.
#include <cmath>

#include "sequence_fixture.h"

namespace sequence_test {
namespace {

// Fixture whose helpers build tracks straight in memory, with no loaded sequence around them.
// Values are read through getValue, which fills a cache of points per channel on first use.
// Several tests then inspect that cache or integrate over it, so they depend on a getValue call
// having come first.
class ParameterTrackTest : public SequenceTest {
protected:
    // One keyframe of a real track: where it starts, its value and how long that value is held.
    // With length 0 and no stretch it contributes a single point.
    struct Plain {
        float key;
        float value;
        float length = 0.0f;
        bool stretch = false;
    };

    // Gives each entry its own keyframe with one key on channel 0. The tests pass interpolation 1
    // for straight lines between points and 0 for steps. No points are built here; that waits for
    // the first getValue.
    static CSequenceRealTrack* RealTrack(std::initializer_list<Plain> keys, int interpolation)
    {
        auto* track = new CSequenceRealTrack();
        track->m_interpolation = interpolation;
        for (const Plain& p : keys) {
            auto* key = KeyOnChannel<CRealTrackKey>(0);
            key->m_value = p.value;
            track->m_pKeyframeStore->AddKeyframe(p.key, p.length, p.stretch, false, ChannelsOf<CRealTrackKey>({key}));
        }
        return track;
    }

    // A registered curve of one linear channel through the points.
    static CAnimCurve* Curve(std::initializer_list<std::pair<float, float>> points)
    {
        CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
        auto* channel = new CAnimCurveChannel();
        // The count must match the slots allocated below, because the loop fills them by index.
        channel->m_numPoints = static_cast<int>(points.size());
        channel->m_points = static_cast<CCurvePoint**>(
            MemoryManager::Alloc(sizeof(CCurvePoint*) * points.size(), __FILE__, __LINE__, true));
        int i = 0;
        for (auto [x, v] : points) {
            auto* point = new CCurvePoint();
            // The x of a curve point is a fraction of the keyframe that uses the curve, not a
            // time: for a keyframe at 5 of length 10, x = 1 lands at 15.
            point->m_posX = x;
            point->m_value = v;
            channel->m_points[i++] = point;
        }
        curve->m_numChannels = 1;
        curve->m_channels =
            static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(CAnimCurveChannel*), __FILE__, __LINE__, true));
        curve->m_channels[0] = channel;
        return curve;
    }

    // Uses EXPECT_TRUE because a gtest ASSERT cannot stand in a function that returns a value.
    // After a failed read the caller still gets out, which is -999 if getValue left it alone and
    // so matches none of the expected values.
    static float Value(CSequenceParameterTrack* track, float time, float length = 20.0f)
    {
        float out = -999.0f;
        EXPECT_TRUE(track->getValue(0, time, length, &out)) << "at " << time;
        return out;
    }
};

TEST_F(ParameterTrackTest, RealValuesComeFromLinearOrSteppedPoints)
{
    struct Case {
        const char* what;
        CSequenceRealTrack* track;
        float time;
        float expected;
    };
    CSequenceRealTrack* linear = RealTrack({{0, 0}, {10, 10}}, 1);
    CSequenceRealTrack* stepped = RealTrack({{0, 0}, {10, 10}}, 0);
    // The hold of 4 gives the points 3 at 0 and 3 at 4, then 7 at 10. At time 7 the line is
    // halfway from 4 to 10, so the value is 5.
    CSequenceRealTrack* held = RealTrack({{0, 3, 4}, {10, 7}}, 1);
    // Stretch overrides the length of 0: each value is held until the next key, even though the
    // interpolation is linear.
    CSequenceRealTrack* stretched = RealTrack({{0, 1, 0, true}, {8, 5, 0, true}}, 1);
    const Case cases[] = {
        {"before the first point", linear, -5, 0},
        {"between", linear, 5, 5},
        {"on the last", linear, 10, 10},
        {"after the last", linear, 15, 10},
        {"stepped between", stepped, 9.9f, 0},
        {"stepped on the next", stepped, 10, 10},
        {"inside the hold", held, 2, 3},
        {"after the hold", held, 7, 5},
        {"stretched: held up to the next key", stretched, 7, 1},
        {"stretched last to the end", stretched, 20, 5},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Value(c.track, c.time), c.expected) << c.what;
    // Points: {0, 1} held to the next key at 8, {8, 5} held to the end + 1.
    ASSERT_EQ(stretched->m_numCachedPoints[0], 4);
    // The loop above built these points with the default length of 20, which is why the last hold
    // ends at 21. Two points share x = 8, the end of one hold and the start of the next, so the
    // value jumps there instead of sloping.
    EXPECT_EQ(stretched->m_cachedPoints[0][1].x, 8.0f);
    EXPECT_EQ(stretched->m_cachedPoints[0][3].x, 21.0f);
}

TEST_F(ParameterTrackTest, PointsAreRebuiltOnlyAfterTheKeyframesChanged)
{
    CSequenceRealTrack* track = RealTrack({{0, 0}, {10, 10}}, 1);
    EXPECT_FLOAT_EQ(Value(track, 5), 5);
    Keyframe<CRealTrackKey*>* keyframe = track->m_pKeyframeStore->m_keyframes[1];
    // Writing the key directly tells the track nothing, so the next read still uses the points
    // cached by the first one.
    keyframe->FirstKey()->m_value = 20;
    EXPECT_FLOAT_EQ(Value(track, 5), 5) << "an unsignalled edit is not seen";
    // Marks the keyframe as changed, which makes the next getValue rebuild the points. Halfway
    // from 0 to 20 is then 10.
    keyframe->SignalChange();
    EXPECT_FLOAT_EQ(Value(track, 5), 10);
}

TEST_F(ParameterTrackTest, CurveKeysAreSampledIntoPoints)
{
    CAnimCurve* curve = Curve({{0, 0}, {1, 100}});
    auto* track = new CSequenceRealTrack();
    track->m_interpolation = 1;
    auto* driven = KeyOnChannel<CRealTrackKey>(0);
    driven->m_curveIndex = curve->m_index;
    // The keyframe spans 5 to 15, so time 10 is x = 0.5 on the curve and reads 50. The linear
    // channel adds no samples between its two curve points, hence two cached points.
    track->m_pKeyframeStore->AddKeyframe(5, 10, false, false, ChannelsOf<CRealTrackKey>({driven}));
    EXPECT_FLOAT_EQ(Value(track, 10), 50);
    ASSERT_EQ(track->m_numCachedPoints[0], 2);
    EXPECT_EQ(track->m_cachedPoints[0][1].x, 15.0f);

    // A channel the keyframe has no key for reads its first key only when it is curve-driven.
    float other = 0;
    EXPECT_TRUE(track->getValue(1, 10, 20, &other));
    EXPECT_FLOAT_EQ(other, 50);
    // A plain key on channel 0 does not stand in for channel 1, so this read gives no value,
    // unlike the curve-driven one above.
    CSequenceRealTrack* plain = RealTrack({{0, 4}}, 1);
    EXPECT_FALSE(plain->getValue(1, 0, 20, &other));

    auto* missing = new CSequenceRealTrack();
    auto* lost = KeyOnChannel<CRealTrackKey>(0);
    // Relies on no registered curve having the index 77.
    lost->m_curveIndex = 77;
    missing->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CRealTrackKey>({lost}));
    EXPECT_FALSE(missing->getValue(0, 1, 20, &other)) << "an unknown curve id skips the keyframe";
}

TEST_F(ParameterTrackTest, ColourChannelsBecomeBytes)
{
    auto* plain = new CSequenceColorTrack();
    auto* key = KeyOnChannel<CColorTrackKey>(0);
    // Without a curve the colour must come back unchanged, top byte included.
    key->m_colour = 0xFF660033u;
    plain->m_pKeyframeStore->AddKeyframe(0, 0, false, false, ChannelsOf<CColorTrackKey>({key}));
    int colour = 0;
    ASSERT_TRUE(plain->getValue(0, 0, 10, &colour));
    EXPECT_EQ(static_cast<uint32_t>(colour), 0xFF660033u);

    struct Case {
        float curveValue;
        uint32_t expected;
    };
    // A curve value v is the channel value v / 255.
    const Case cases[] = {{-10, 0xFFFFFFFFu}, {255, 0xFFFFFFFFu}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curveValue);
        auto* track = new CSequenceColorTrack();
        auto* driven = KeyOnChannel<CColorTrackKey>(0);
        // The curve is flat, so the sample time does not matter. Its single channel feeds all four
        // bytes, which is why 255 gives 0xFFFFFFFF and 0 gives 0; the row for -10 expects full
        // bytes as well.
        driven->m_curveIndex = Curve({{0, c.curveValue}, {1, c.curveValue}})->m_index;
        track->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CColorTrackKey>({driven}));
        ASSERT_TRUE(track->getValue(0, 5, 10, &colour));
        EXPECT_EQ(static_cast<uint32_t>(colour), c.expected);
    }
}

TEST_F(ParameterTrackTest, DisabledOrEmptyTracksGiveNoValue)
{
    CSequenceRealTrack* disabled = RealTrack({{0, 1}}, 1);
    disabled->AddTag(new TagDisable());
    auto* empty = new CSequenceRealTrack();
    // A marker value: it must survive both failed reads, so a failing getValue may not write its
    // output.
    float out = 123;
    EXPECT_FALSE(disabled->getValue(0, 0, 10, &out));
    EXPECT_FALSE(empty->getValue(0, 0, 10, &out));
    EXPECT_EQ(out, 123.0f);
    CSequenceRealTrack* track = RealTrack({{0, 1}}, 1);
    EXPECT_FALSE(track->getCachedChannelVal(0, 0, 10, nullptr));
    // The integral does not build the cache itself and reports failure when there is none. The
    // next test therefore reads a value before it integrates.
    EXPECT_FALSE(track->calculateAnimDistance(0, 0, 5, &out)) << "no points before a first value";
}

TEST_F(ParameterTrackTest, AnimDistanceIntegratesTheChannel)
{
    struct Case {
        const char* what;
        int interpolation;
        float start;
        float head;
        float expected;
    };
    // The linear channel equals the time from 0 to 10 and stays at 10 afterwards. From 5 to 10 the
    // area is 5 x 7.5 = 37.5; from 0 to 15 it is 50 + 5 x 10 = 100. Stepped, the value is 0 until
    // 10, so 5 to 15 gives 5 x 10 = 50.
    const Case cases[] = {
        {"linear over the segment", 1, 0, 10, 50},
        {"linear inside the segment", 1, 5, 10, 37.5f},
        {"linear past the last point", 1, 0, 15, 100},
        {"linear before the first point", 1, -4, 0, 0},
        {"stepped over the segment", 0, 0, 10, 0},
        {"stepped past the last point", 0, 5, 15, 50},
        {"head before start", 1, 8, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSequenceRealTrack* track = RealTrack({{0, 0}, {10, 10}}, c.interpolation);
        Value(track, 0);  // builds the points
        float distance = -1;
        ASSERT_TRUE(track->calculateAnimDistance(0, c.start, c.head, &distance));
        EXPECT_FLOAT_EQ(distance, c.expected);
    }
    // The plain area would be -3 x 10 = -30, but the distance does not go below 0.
    CSequenceRealTrack* negative = RealTrack({{0, -3}, {10, -3}}, 1);
    Value(negative, 0);
    float distance = -1;
    ASSERT_TRUE(negative->calculateAnimDistance(0, 0, 10, &distance));
    EXPECT_EQ(distance, 0.0f) << "clamped at 0";
}

// Inside a keyframe the value moves towards the next keyframe's frame, by the share of the
// distance between the two keys and not of the keyframe's own length. At 12 that is 2 of 20 from
// frame 5 to 8, or 5.3. The last keyframe has no next one, so its own length is the divisor: 8 + 1
// / 4 = 8.25.
TEST_F(ParameterTrackTest, SpriteFramesValueMovesBetweenKeyframes)
{
    auto* track = new CSequenceSpriteFramesTrack();
    struct Frame {
        float key;
        float length;
        int frame;
    };
    for (const Frame& f : {Frame{0, 10, 2}, Frame{10, 4, 5}, Frame{30, 4, 8}}) {
        auto* key = KeyOnChannel<CSpriteFramesTrackKey>(0);
        key->m_imageIndex = f.frame;
        track->m_pKeyframeStore->AddKeyframe(f.key, f.length, false, false,
                                             ChannelsOf<CSpriteFramesTrackKey>({key}));
    }
    struct Case {
        float time;
        float expected;
    };
    const Case cases[] = {
        {5, 2 + 3 * 5.0f / 10.0f},     // towards the next keyframe's frame
        {12, 5 + 3 * 2.0f / 20.0f},    // the next keyframe is at 30
        {20, -1},                      // no keyframe spans the time
        {31, 8 + 1.0f / 4.0f},         // the last keyframe alone moves on by its length
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(track->getValue(c.time), c.expected) << c.time;
}

}  // namespace
}  // namespace sequence_test
