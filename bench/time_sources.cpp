// The step's time-source stage over 1,000 active sources (seconds and
// frames, nested three deep: 100 under the game source, 3 under each, 2
// under each of those), beside a plain loop over the same counters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Files/Code/ZTRValue.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Step.h"
#include "Files/Time/Time_Source.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kTop = 100;
constexpr int kMiddle = 3;
constexpr int kLeaves = 2;
constexpr int kSources = kTop * (1 + kMiddle * (1 + kLeaves));
constexpr int64_t kFrame = 16667;  // microseconds at 60 frames a second

int g_expired = 0;

ZTRValue& hvl_expired(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    ++g_expired;
    return result;
}

// Every fifth source counts frames; periods differ so that a few expire in
// most frames, as timers in a game do.
bool CountsFrames(int n) { return n % 5 == 0; }
double PeriodOf(int n) { return CountsFrames(n) ? 30 + n % 90 : 0.5 + (n % 40) * 0.05; }

void TimeSourceStage(benchmark::State& state)
{
    MemoryManager::Init();
    ZTRValue callback(hvl_expired, nullptr);
    int n = 0;
    auto make = [&](int parent) {
        const int id = TimeSource_Create(parent, PeriodOf(n), CountsFrames(n) ? 1 : 0, callback, nullptr, -1, 1);
        ++n;
        return id;
    };
    for (int t = 0; t < kTop; ++t) {
        const int top = make(eTimeSource_Game);
        for (int m = 0; m < kMiddle; ++m) {
            const int middle = make(top);
            for (int l = 0; l < kLeaves; ++l) make(middle);
        }
        TimeSource_Start(top);
    }
    if (CountTimeSources() != kSources) {
        state.SkipWithError("the sources were not made");
        return;
    }
    for (auto _ : state) {
        g_GlobalTimeSource.Tick(kFrame);
        g_SDTimeSourceParent.Tick(kFrame);
        g_HVL_DeltaTime = kFrame;
        HandleTimeSources();
    }
    benchmark::DoNotOptimize(g_expired);
    state.SetItemsProcessed(state.iterations() * kSources);
    FINALIZE_Time_Source();
}
BENCHMARK(TimeSourceStage);

// The same counting and expiry on an array of records, the callback a call
// through a pointer.
struct STimer {
    int64_t elapsed;
    int64_t period;
    bool frames;
    bool active;
};

__attribute__((noinline)) void Expired() { benchmark::DoNotOptimize(++g_expired); }

void TimeSourcePlainLoop(benchmark::State& state)
{
    std::vector<STimer> timers(kSources);
    for (int n = 0; n < kSources; ++n) {
        STimer& t = timers[size_t(n)];
        t.frames = CountsFrames(n);
        t.period = t.frames ? int64_t(PeriodOf(n)) : int64_t(PeriodOf(n) * 1000000.0);
        t.elapsed = 0;
        t.active = true;
    }
    void (*const callback)() = Expired;
    for (auto _ : state) {
        for (STimer& t : timers)
            if (t.active) t.elapsed += t.frames ? 1 : kFrame;
        for (STimer& t : timers) {
            if (!t.active || t.elapsed < t.period) continue;
            t.elapsed %= t.period;
            callback();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSources);
}
BENCHMARK(TimeSourcePlainLoop);

}  // namespace
