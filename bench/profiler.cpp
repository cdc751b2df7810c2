// The profiler's Push and Pop around a call, beside the same call without them.
#include <benchmark/benchmark.h>

#include "Files/Debug/Profiler.h"

namespace {

// Measures a trivial call bare and then inside a profiler Push and Pop, so the difference is the
// cost of the pair; noinline keeps a real call in both loops.
__attribute__((noinline)) int EmptyCall(int x)
{
    benchmark::DoNotOptimize(x);
    return x;
}

void BM_Profiler_EmptyCall(benchmark::State& state)
{
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(x = EmptyCall(x));
}
BENCHMARK(BM_Profiler_EmptyCall);

void BM_Profiler_PushPopAroundCall(benchmark::State& state)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.Enable(true);
    // One profiler frame spans the whole loop, leaving BeginFrame and EndFrame outside the timing.
    g_Profiler.BeginFrame();
    int x = 0;
    for (auto _ : state) {
        g_Profiler.Push(ePRF_Engine, ePRF_HandleStep);
        benchmark::DoNotOptimize(x = EmptyCall(x));
        g_Profiler.Pop();
    }
    g_Profiler.EndFrame();
    g_Profiler.Clean();
}
BENCHMARK(BM_Profiler_PushPopAroundCall);

}  // namespace
