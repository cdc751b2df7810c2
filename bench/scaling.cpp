// The cost of one operation at 1,000 and at 100,000 entries, for the tables
// that grow with a game: a map's add, find and delete; a free map id with
// that many maps live and one in the middle freed; an answered dialog with
// that many dialogs pending before the asynchronous stage; an asset looked
// up by name among that many paths. A flat cost reads alike at both sizes
// (the "per_op" column).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Resource_Assets.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Async.h"
#include "bench_support.h"
#include "macos/InputQuery.h"
#include "map_builtins.h"

namespace scaling_bench {

void Setup() { bench::InitOnce(InitDataStructuresFunctions); }

void PerOperation(benchmark::State& state, int64_t operationsPerIteration)
{
    state.SetItemsProcessed(state.iterations() * operationsPerIteration);
    state.counters["per_op"] = benchmark::Counter(double(operationsPerIteration),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Add, find and delete of every key of a map that grows to n string keys.
void BM_MapPerKey(benchmark::State& state)
{
    Setup();
    const int n = int(state.range(0));
    std::vector<ZTRValue> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ZTCreateString(&keys[size_t(i)], ("key" + std::to_string(i)).c_str());
    map_builtins::Run(state, keys);
    PerOperation(state, int64_t(n) * 3);
}
BENCHMARK(BM_MapPerKey)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// With n maps live, a map in the middle destroyed and its id taken again.
void BM_FreeMapIdPerCreate(benchmark::State& state)
{
    Setup();
    const int n = int(state.range(0));
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) ids.push_back(CreateDsMap(0));
    constexpr int kRounds = 1000;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const int at = ids[size_t((r * 7919) % n)];
            DestroyDsMap(at);
            benchmark::DoNotOptimize(CreateDsMap(0));
        }
    }
    PerOperation(state, kRounds);
    for (int i = 0; i < n; ++i) DestroyDsMap(i);
}
BENCHMARK(BM_FreeMapIdPerCreate)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// n map events queued and delivered in one stage.
void BM_AsyncStagePerMapEvent(benchmark::State& state)
{
    Setup();
    const int n = int(state.range(0));
    // A sub-kind below the raised range: the stage's own work, no instances.
    constexpr int kQuietKind = 59;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) CreateAsynEventWithDSMap(CreateDsMap(0), kQuietKind);
        HandleAsyncEvents();
    }
    PerOperation(state, n);
}
BENCHMARK(BM_AsyncStagePerMapEvent)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// An asset found by name among n paths added at run time.
void BM_AssetByNamePerLookup(benchmark::State& state)
{
    Setup();
    const int n = int(state.range(0));
    Path_Init();
    for (int i = 0; i < n; ++i) Path_Add();
    std::vector<std::string> names;
    constexpr int kProbes = 1000;
    for (int i = 0; i < kProbes; ++i) names.push_back(Path_Name(int((int64_t(i) * 7919) % n)));
    for (auto _ : state) {
        int sum = 0;
        for (const std::string& name : names) {
            eAssetType kind = eAssetType_None;
            sum += ResourceGetTypeIndex(name.c_str(), kind);
        }
        benchmark::DoNotOptimize(sum);
    }
    PerOperation(state, kProbes);
    Path_Init();
}
BENCHMARK(BM_AssetByNamePerLookup)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// n dialogs pending; 1,000 of them answered, one per asynchronous stage, and
// queued again.
void BM_AsyncStagePerAnsweredDialog(benchmark::State& state)
{
    Setup();
    const int n = int(state.range(0));
    constexpr int kAnswers = 1000;
    for (int i = 0; i < n; ++i) InputQuery::InputAsync("Caption", "Prompt", "");
    for (auto _ : state) {
        for (int i = 0; i < kAnswers; ++i) {
            InputQueryHandleReturn("42");
            HandleAsyncEvents();
        }
        state.PauseTiming();
        for (int i = 0; i < kAnswers; ++i) InputQuery::InputAsync("Caption", "Prompt", "");
        state.ResumeTiming();
    }
    PerOperation(state, kAnswers);
    // The dialogs stay pending: answering them all would take as long again
    // as the run, so this benchmark is the last.
}
BENCHMARK(BM_AsyncStagePerAnsweredDialog)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace scaling_bench
