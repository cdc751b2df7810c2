// Game-state snapshots of a rollback game: one save plus one load of 100 and
// 1,000 managed instances, each holding 8 variables (six reals, a string and
// a struct of one real), beside writing and reading the same values in the
// saved-game value form (RValue::Serialise / DeSerialise); and the frames per
// second of a one-player sync test of that room, which saves every frame and
// loads and runs each frame again.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Room.h"
#include "Files/Variable/Variable_Main.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Runtime.h"
#include "multiplayer/Rollback_Snapshot.h"

namespace {

const char* const kNames[] = {"r0", "r1", "r2", "r3", "r4", "r5", "text", "data"};

// Starts the game once; then makes the room hold exactly count managed instances.
void Populate(int count)
{
    static const bool started = [] {
        static bench::RunningGame game;
        gamedata::GameDataWriter w;
        gamedata::Object o;
        o.name = "obj_managed";
        o.managed = true;
        w.objects = {o};
        gamedata::Room r;
        r.name = "rm";
        w.rooms = {r};
        game.Start(w);
        return game.loaded;
    }();
    (void)started;
    g_bRoomSpeedSync = false;  // frames run back to back, unpaced
    Run_Room->ClearManagedInstances();
    for (int i = 0; i < count; ++i) {
        CInstance* in = Run_Room->AddInstance(float(i % 64), float(i / 64), 0);
        for (int v = 0; v < 6; ++v) in->Add(kNames[v], double(i * 8 + v) + 0.5, 0);
        in->Add(kNames[6], "a text of some length", 0);
        ZTObjectBase* s = Rollback::AllocateGenericObject();
        s->Add("n", double(i), 0);
        in->Add(kNames[7], s, 0);
    }
}

void BM_SnapshotSaveAndLoad(benchmark::State& state)
{
    Populate(int(state.range(0)));
    Buffer_Standard buf(4096, eBuffer_Format_Grow, 1);
    for (auto _ : state) {
        buf.Seek(eBuffer_Start, 0);
        unsigned char* ids = nullptr;
        int idsBytes = 0, count = 0;
        Rollback::SaveManagedInstances(&buf, ids, idsBytes, count);
        buf.Seek(eBuffer_Start, 0);
        if (!Rollback::LoadManagedInstances(&buf, ids, idsBytes)) state.SkipWithError("load failed");
        delete[] ids;
    }
    state.counters["snapshots/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SnapshotSaveAndLoad)->Arg(100)->Arg(1000);

void BM_ValueSerialiseAndDeSerialise(benchmark::State& state)
{
    Populate(int(state.range(0)));
    std::vector<RValue*> cells;
    for (CInstance* in : Rollback::CollectManagedInstances())
        for (const char* name : kNames) cells.push_back(in->FindValue(name));
    Buffer_Standard buf(4096, eBuffer_Format_Grow, 1);
    for (auto _ : state) {
        buf.Seek(eBuffer_Start, 0);
        for (RValue* cell : cells) cell->Serialise(&buf);
        buf.Seek(eBuffer_Start, 0);
        for (size_t i = 0; i < cells.size(); ++i) {
            RValue back;
            SetUndefined(&back);
            back.DeSerialise(&buf);
            FREE_RValue(&back);
        }
    }
    state.counters["snapshots/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValueSerialiseAndDeSerialise)->Arg(100)->Arg(1000);

void BM_SyncTestFrames(benchmark::State& state)
{
    Populate(int(state.range(0)));
    int id = -1;
    Code_Function_Find("rollback_create_game", &id);
    RValue result, n;
    SetUndefined(&result);
    MakeReal(&n, 1);
    the_functions[id].f_routine(result, nullptr, nullptr, 1, &n);
    for (int i = 0; i < 3; ++i) MainLoop_Process();
    for (auto _ : state) MainLoop_Process();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    Rollback::should_leave_game();
    MainLoop_Process();
    g_enableManagedObjects = false;
}
BENCHMARK(BM_SyncTestFrames)->Arg(100)->Arg(1000);

}  // namespace
