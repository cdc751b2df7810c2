// One frame of a room of 1,000 instances, each with a compiled step event and
// an alarm that rings every frame (nothing drawn), beside a plain loop over
// the same work on an array of records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kInstances = 1000;

void StepEvent(CInstance* self, CInstance*) { self->m_x += 1.0f; }
void AlarmEvent(CInstance* self, CInstance*) { self->SetTimer(0, 1); }
void CreateEvent(CInstance* self, CInstance*) { self->SetTimer(0, 1); }

// The game loaded and started once for the whole program.
struct SRunningGame : bench::RunningGame {
    SRunningGame() : RunningGame({&StepEvent, &AlarmEvent, &CreateEvent})
    {
        gamedata::GameDataWriter writer;
        gamedata::Object o;
        o.name = "obj_busy";
        o.events = {gamedata::Event{3, 0, 0}, gamedata::Event{2, 0, 1}, gamedata::Event{0, 0, 2}};
        writer.objects = {o};
        bench::AddRoom(writer, "rm_busy", 0, kInstances, [](int) { return 0; }, 640);
        Load(writer);
        g_bRoomSpeedSync = false;
        Draw_Automatic = false;
        Begin();
    }
};

void FrameOfCompiledEvents(benchmark::State& state)
{
    if (!bench::GameReady(state, bench::Once<SRunningGame>())) return;
    for (auto _ : state) MainLoop_Process();
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(FrameOfCompiledEvents);

// The same work without the runner: move by one, count the alarm down and
// ring it, for every record.
struct SPlain {
    float x;
    int32_t alarm;
};

// On a cache line's boundary: the loops are vectorised, and where the heap
// happened to place the records changed their time by half or more.
alignas(64) SPlain g_records[kInstances];

// One frame of the plain loop. Its loops start on a 64-byte boundary: where
// the link happened to place them, a loop that crossed one took up to half as
// long again, and the ratio moved with every change to the runner's code.
[[gnu::noinline, gnu::aligned(64), gnu::optimize("align-loops=64")]] void PlainFrame(std::span<SPlain> records)
{
    for (SPlain& r : records) r.x += 1.0f;
    for (SPlain& r : records)
        if (r.alarm >= 0 && --r.alarm == 0) r.alarm = 1;
}

void FrameOfPlainLoop(benchmark::State& state)
{
    std::span<SPlain> records(g_records);
    for (SPlain& r : records) r = SPlain{0.0f, 1};
    for (auto _ : state) {
        PlainFrame(records);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(FrameOfPlainLoop);

}  // namespace
