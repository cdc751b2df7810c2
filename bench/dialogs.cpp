// 1,000 get-string dialogs queued, answered and delivered through the
// asynchronous stage (one stage per answer, as one answer arrives a step),
// beside making and freeing the same 1,000 event maps directly.
#include <benchmark/benchmark.h>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "bench_support.h"
#include "macos/InputQuery.h"

namespace {

constexpr int kDialogs = 1000;

void SetupDialogs() { bench::InitOnce(InitDataStructuresFunctions); }

void BM_DialogsThroughTheStage(benchmark::State& state)
{
    SetupDialogs();
    for (auto _ : state) {
        for (int i = 0; i < kDialogs; ++i) InputQuery::InputAsync("Caption", "Prompt", "");
        for (int i = 0; i < kDialogs; ++i) {
            InputQueryHandleReturn("42");
            HandleAsyncEvents();
        }
    }
    state.SetItemsProcessed(state.iterations() * kDialogs);
}
BENCHMARK(BM_DialogsThroughTheStage)->Unit(benchmark::kMillisecond);

void BM_DialogMapsDirectly(benchmark::State& state)
{
    SetupDialogs();
    for (auto _ : state) {
        for (int i = 0; i < kDialogs; ++i) {
            const int map =
                CreateDsMap(4, "id", double(i), nullptr, "result", 0.0, "42", "value", 42.0, nullptr, "status", 1.0, nullptr);
            DestroyDsMap(map);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDialogs);
}
BENCHMARK(BM_DialogMapsDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
