// The asynchronous queue: 100,000 map events queued and delivered in one
// stage, beside a std::deque carrying the same maps. Paths: positions of
// 10,000 instances along a 100-point path, beside a plain binary search over
// the same lengths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_Async.h"
#include "bench_support.h"

namespace {

constexpr int kEvents = 100000;
constexpr int kInstances = 10000;
constexpr int kPathPoints = 100;
// A sub-kind below the raised range: the stage's own work, no instances.
constexpr int kQuietKind = 59;

void Setup()
{
    static const bool s_done = [] {
        bench::InitOnce(InitDataStructuresFunctions);
        // One untimed pass, so that both sides start on a heap that has held
        // the maps once: the first pass pays the system for the first touch
        // of some hundred megabytes of map tables, which is no cost of either.
        for (int i = 0; i < kEvents; ++i) CreateAsynEventWithDSMap(CreateDsMap(0), kQuietKind);
        HandleAsyncEvents();
        return true;
    }();
    (void)s_done;
}

void BM_AsyncQueueMapEvents(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) CreateAsynEventWithDSMap(CreateDsMap(0), kQuietKind);
        HandleAsyncEvents();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_AsyncQueueMapEvents)->Unit(benchmark::kMillisecond);

void BM_DequeOfMaps(benchmark::State& state)
{
    Setup();
    std::deque<int> queue;
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) queue.push_back(CreateDsMap(0));
        while (!queue.empty()) {
            DestroyDsMap(queue.front());
            queue.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_DequeOfMaps)->Unit(benchmark::kMillisecond);

// A winding open path and the positions of the instances along it.
struct PathFixture {
    CPath path;
    std::vector<float> positions;
    PathFixture()
    {
        path.SetClosed(false);
        for (int i = 0; i < kPathPoints; ++i)
            path.AddPoint(float(i * 16), float(std::sin(i * 0.7) * 40.0), 100.0f);
        for (int i = 0; i < kInstances; ++i) positions.push_back(float((i * 7919) % kInstances) / float(kInstances));
    }
};

void BM_PathGetPosition(benchmark::State& state)
{
    Setup();
    static PathFixture f;
    for (auto _ : state) {
        float sum = 0;
        for (float t : f.positions) {
            float x, y, speed;
            f.path.GetPosition(t, x, y, speed);
            sum += x + y + speed;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PathGetPosition);

void BM_BinarySearchOfLengths(benchmark::State& state)
{
    Setup();
    static PathFixture f;
    std::vector<float> lengths;
    for (int i = 0; i < f.path.GetInternalCount(); ++i) lengths.push_back(f.path.GetInternalPoints()[i].l);
    const float total = f.path.GetPathLength();
    for (auto _ : state) {
        size_t sum = 0;
        for (float t : f.positions)
            sum += size_t(std::upper_bound(lengths.begin(), lengths.end(), t * total) - lengths.begin());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_BinarySearchOfLengths);

}  // namespace
