// Sequence playback's per-step questions: a curve channel's value at a
// position, and the keyframes met between two head positions; each beside
// std::upper_bound with one interpolation over the same samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Keyframe.h"
#include "sequences/Sequence_TrackKey.h"

namespace {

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
    channel->Evaluate(0.0f);  // builds the cache
    return channel;
}

// Positions spread over [0, 1] in an order the branch predictor cannot learn.
std::vector<float> Positions()
{
    std::vector<float> xs(1024);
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
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_ChannelEvaluate)->Arg(8)->Arg(64);

void BM_UpperBoundEvaluate(benchmark::State& state)
{
    CAnimCurveChannel* channel = LinearChannel(static_cast<int>(state.range(0)));
    std::vector<CurveCachedPoint> samples;
    for (int k = 0; k < channel->m_numCachedPoints; ++k) samples.push_back(*channel->m_cachedPoints[k]);
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        const float x = xs[i];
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

void BM_StoreRange(benchmark::State& state)
{
    auto* store = new CKeyFrameStore<CGraphicTrackKey*>();
    for (int k = 0; k < kKeyframes; ++k)
        store->AddKeyframe(static_cast<float>(k * 3), 1.0f, false, false, new CHashMap<int, CGraphicTrackKey*, 0>());
    const std::vector<float> xs = Positions();
    size_t i = 0;
    for (auto _ : state) {
        const float from = xs[i] * kKeyframes * 3;
        int first = -1, last = -1;
        benchmark::DoNotOptimize(store->GetKeyframeIndexRange(from, from + 4.0f, first, last, 1.0f, false, -1.0f));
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
        const auto first = std::upper_bound(keys.begin(), keys.end(), from) - keys.begin();
        const auto last = std::lower_bound(keys.begin(), keys.end(), from + 4.0f) - keys.begin();
        benchmark::DoNotOptimize(first + last);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_UpperBoundRange);

}  // namespace
