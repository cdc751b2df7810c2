// Sequence playback's per-step questions: a curve channel's value at a
// position, the keyframes met between two head positions, and a colour
// track's value (four channels) at a time; each beside std::upper_bound with
// interpolation over the same samples. Then the script's way to the same
// things: a channel evaluated through the built-in call path, and a sequence
// instance's "headPosition" read through the property path beside the field.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "sequences/Function_Sequence.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Keyframe.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

namespace {

// Spaces the points evenly from 0 to 1, which needs at least two of them, as the step divides by
// points - 1. The values jump about without randomness: 7919 leaves 2 when divided by 13, so eight
// points get 0, 2, 4, 6, 8, 10, 12, 1.
CAnimCurveChannel* LinearChannel(int points)
{
    auto* channel = new CAnimCurveChannel();
    channel->m_numPoints = points;
    channel->m_points =
        static_cast<CCurvePoint**>(MemoryManager::Alloc(sizeof(CCurvePoint*) * points, __FILE__, __LINE__, true));
    for (int i = 0; i < points; ++i) {
        auto* point = new CCurvePoint();
        point->m_posX = static_cast<float>(i) / (points - 1);
        point->m_value = static_cast<float>((i * 7919) % 13);
        channel->m_points[i] = point;
    }
    // Has to follow the loop that fills the points. BM_UpperBoundEvaluate reads m_cachedPoints
    // straight after this function returns, and the timed loops should not pay for the first
    // build.
    channel->Evaluate(0.0f);  // builds the cache
    return channel;
}

// Positions spread over [0, 1] in an order the branch predictor cannot learn.
std::vector<float> Positions()
{
    std::vector<float> xs(1024);
    // 613 is odd and so shares no factor with 1024, which makes i * 613 visit each of 0 to 1023
    // exactly once: 0, 613, 202 and so on. Dividing by 1023 includes both ends, 0 and 1, so the
    // edge cases get exercised too.
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>((i * 613) % 1024) / 1023.0f;
    return xs;
}

void BM_ChannelEvaluate(benchmark::State& state)
{
    CAnimCurveChannel* channel = LinearChannel(static_cast<int>(state.range(0)));
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel->Evaluate(xs[i]));
        // Wraps 1024 back to 0 with a mask, which works only while Positions returns exactly 1024
        // entries, a power of two.
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_ChannelEvaluate)->Arg(8)->Arg(64);

void BM_UpperBoundEvaluate(benchmark::State& state)
{
    CAnimCurveChannel* channel = LinearChannel(static_cast<int>(state.range(0)));
    std::vector<CurveCachedPoint> samples;
    // Copies the channel's own cached samples into one contiguous array, so both versions
    // interpolate over the same data and differ only in how they find and read it.
    for (int k = 0; k < channel->m_numCachedPoints; ++k) samples.push_back(*channel->m_cachedPoints[k]);
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        const float x = xs[i];
        // Leaving the first and last samples out of the search keeps both it - 1 and it inside the
        // array, so no edge test is needed. With samples at 0, 0.5 and 1, x = 1 finds nothing
        // greater and lands on the last one, giving the pair 0.5 and 1 with a factor of 1. At
        // least two samples are required.
        auto it = std::upper_bound(samples.begin() + 1, samples.end() - 1, x,
                                   [](float v, const CurveCachedPoint& p) { return v < p.x; });
        const CurveCachedPoint& a = *(it - 1);
        const CurveCachedPoint& b = *it;
        benchmark::DoNotOptimize(a.y + (b.y - a.y) * ((x - a.x) / (b.x - a.x)));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_UpperBoundEvaluate)->Arg(8)->Arg(64);

constexpr int kKeyframes = 1000;

// Fills a store with keyframes at 0, 3, 6 up to 2997. Their maps are empty because the query is
// about times, not about what the keys hold.
void BM_StoreRange(benchmark::State& state)
{
    auto* store = new CKeyFrameStore<CGraphicTrackKey*>();
    for (int k = 0; k < kKeyframes; ++k)
        store->AddKeyframe(static_cast<float>(k * 3), 1.0f, false, false, new CHashMap<int, CGraphicTrackKey*, 0>());
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        // Queries start anywhere from 0 to 3000 and span 4, a little more than the spacing of 3.
        // Near the top of the range the window runs past the last keyframe.
        const float from = xs[i] * kKeyframes * 3;
        int first = -1, last = -1;
        benchmark::DoNotOptimize(store->GetKeyframeIndexRange(from, from + 4.0f, first, last, 1.0f, false, -1.0f));
        // Consuming the sum makes both output indices count as used.
        benchmark::DoNotOptimize(first + last);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_StoreRange);

void BM_UpperBoundRange(benchmark::State& state)
{
    std::vector<float> keys;
    for (int k = 0; k < kKeyframes; ++k) keys.push_back(static_cast<float>(k * 3));
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        const float from = xs[i] * kKeyframes * 3;
        // Finds the keys strictly between from and from + 4 as a half-open index range. From 2.5
        // the result is 1 to 3, meaning keys 3 and 6; from 3000 both are 1000, an empty range.
        const auto first = std::upper_bound(keys.begin(), keys.end(), from) - keys.begin();
        const auto last = std::lower_bound(keys.begin(), keys.end(), from + 4.0f) - keys.begin();
        benchmark::DoNotOptimize(first + last);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_UpperBoundRange);

constexpr int kColourKeys = 100;
constexpr float kColourSpacing = 3.0f;

// The unsigned product wraps, which scatters neighbouring k over the colour range, and the shift
// clears the top byte for a fixed alpha of 0xFF. k = 1 gives 0xFF9E3779.
uint32_t KeyColour(int k) { return 0xFF000000u | static_cast<uint32_t>(k * 2654435761u) >> 8; }

// Unpacks one byte to the range 0 to 1. For 0xFF9E3779, channel 0 is 1.0 and channel 1 is 0x79 /
// 255, about 0.47.
float ChannelOf(uint32_t colour, int channel)
{
    static const int kShift[] = {24, 0, 8, 16};  // alpha, red, green, blue
    return static_cast<float>((colour >> kShift[channel]) & 0xFF) / 255.0f;
}

// Truncates and does not round, so 0.5 gives 127. A truncated result that is negative or at least
// 255 comes out as 255.
uint32_t Byte(float value)
{
    const int byte = static_cast<int>(value * 255.0f);
    return byte >= 255 || byte < 0 ? 255u : static_cast<uint32_t>(byte);
}

void BM_ColourTrackGetValue(benchmark::State& state)
{
    auto* track = new CSequenceColorTrack();
    track->m_interpolation = 1;
    for (int k = 0; k < kColourKeys; ++k) {
        auto* key = new CColorTrackKey();
        key->m_channel = 0;
        key->m_colour = KeyColour(k);
        auto* map = new CHashMap<int, CColorTrackKey*, 0>();
        map->Insert(0, key);
        track->m_pKeyframeStore->AddKeyframe(static_cast<float>(k) * kColourSpacing, 0.0f, false, false, map);
    }
    // The length is 300 while the last key sits at 297, so about one query in a hundred falls
    // beyond the last key.
    const float length = kColourKeys * kColourSpacing;
    int colour = 0;
    track->getValue(0, 0.0f, length, &colour);  // builds the points
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        track->getValue(0, xs[i] * length, length, &colour);
        benchmark::DoNotOptimize(colour);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_ColourTrackGetValue);

void BM_PlainColourInterpolation(benchmark::State& state)
{
    struct Key {
        float time;
        float channel[4];
    };
    std::vector<Key> keys;
    for (int k = 0; k < kColourKeys; ++k) {
        Key key{static_cast<float>(k) * kColourSpacing, {}};
        // Unpacking the colours here leaves only the search, the blend and the repacking to be
        // timed.
        for (int c = 0; c < 4; ++c) key.channel[c] = ChannelOf(KeyColour(k), c);
        keys.push_back(key);
    }
    const float length = kColourKeys * kColourSpacing;
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        const float t = xs[i] * length;
        auto it = std::upper_bound(keys.begin(), keys.end(), t, [](float v, const Key& k) { return v < k.time; });
        float value[4];
        // it is the first key later than t. The first key is at 0 and t is not negative, so in
        // practice the edge is the far one: from 297 on, the last key's colour is held.
        if (it == keys.begin() || it == keys.end()) {
            const Key& edge = it == keys.begin() ? keys.front() : keys.back();
            for (int c = 0; c < 4; ++c) value[c] = edge.channel[c];
        } else {
            const Key& a = *(it - 1);
            const Key& b = *it;
            // The two times can't be equal, since a.time <= t < b.time. At t = 4 the keys are
            // those at 3 and 6, and f is 1/3.
            const float f = (t - a.time) / (b.time - a.time);
            for (int c = 0; c < 4; ++c) value[c] = (1.0f - f) * a.channel[c] + f * b.channel[c];
        }
        // Puts the channels back where ChannelOf took them from: alpha on top, then blue, green
        // and red in the lowest byte.
        benchmark::DoNotOptimize(Byte(value[0]) << 24 | Byte(value[3]) << 16 | Byte(value[2]) << 8 | Byte(value[1]));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_PlainColourInterpolation);

// As the machine calls a built-in: the handler found once by name, then
// called with the argument array and a result it owns.
void BM_ChannelEvaluateBuiltin(benchmark::State& state)
{
    // Registration comes before the lookup by name, whose id then indexes the_functions. Both stay
    // outside the loop, so the timing covers the call and not the search.
    RegisterSequenceFunctions();
    int id = -1;
    Code_Function_Find("animcurve_channel_evaluate", &id);
    const TRoutine routine = the_functions[id].f_routine;
    CAnimCurveChannel* channel = LinearChannel(8);
    const std::vector<float> xs = Positions();
    RValue args[2];
    args[0].pObj = channel;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    size_t i = 0;
    for (auto _ : state) {
        // Only the position changes between calls; the channel in args[0] is set once.
        MakeReal(&args[1], xs[i]);
        // A new undefined result for each call means no value carries over from the last one.
        // Setting it up is part of the measured cost.
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        routine(result, nullptr, nullptr, 2, args);
        benchmark::DoNotOptimize(result.val);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_ChannelEvaluateBuiltin);

void BM_HeadPositionField(benchmark::State& state)
{
    auto* instance = new CSequenceInstance();
    instance->m_headPosition = 12.5f;
    for (auto _ : state) {
        // Makes the compiler treat the pointer as possibly changed, so the field is loaded again
        // on each pass and not lifted out of the loop.
        benchmark::DoNotOptimize(instance);
        benchmark::DoNotOptimize(static_cast<double>(instance->m_headPosition));
    }
}
BENCHMARK(BM_HeadPositionField);

// As compiled code reads a variable of an object by its slot: the slot
// holds no variable, so the read finds the prototype's native getter.
void BM_HeadPositionProperty(benchmark::State& state)
{
    auto* instance = new CSequenceInstance();
    instance->m_headPosition = 12.5f;
    // The name is resolved to a slot once, ahead of the loop, leaving just the read by slot to be
    // timed.
    const int slot = Code_Variable_FindAlloc_Slot_From_Name(instance, "headPosition");
    for (auto _ : state) {
        RValue out;
        out.v64 = 0;
        out.flags = 0;
        out.kind = VALUE_UNDEFINED;
        Variable_GetValue_Direct(instance, slot, ARRAY_INDEX_NO_INDEX, &out);
        benchmark::DoNotOptimize(out.val);
    }
}
BENCHMARK(BM_HeadPositionProperty);

}  // namespace
