// One frame of a room of 1,000 instances, each with a compiled step event and
// an alarm that rings every frame (nothing drawn), beside a plain loop over
// the same work on an array of records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kInstances = 1000;

void StepEvent(CInstance* self, CInstance*) { self->m_x += 1.0f; }
void AlarmEvent(CInstance* self, CInstance*) { self->m_alarm[0] = 1; }
void CreateEvent(CInstance* self, CInstance*) { self->m_alarm[0] = 1; }

ZTHVLFuncs Row(void (*f)(CInstance*, CInstance*))
{
    return ZTHVLFuncs{"hvl_Object_event", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(f)), nullptr};
}

// The game loaded and started once for the whole program.
struct SRunningGame {
    SRunningGame()
    {
        MemoryManager::Init();
        functions = {Row(StepEvent), Row(AlarmEvent), Row(CreateEvent)};
        vars.nFunctions = static_cast<int>(functions.size());
        vars.pCompiledFunctions = functions.data();
        g_pLLVMVars = &vars;
        g_fZTC = true;
        INITIALIZE_Run_Global();

        gamedata::GameDataWriter writer;
        gamedata::Object o;
        o.name = "obj_busy";
        o.events = {gamedata::Event{3, 0, 0}, gamedata::Event{2, 0, 1}, gamedata::Event{0, 0, 2}};
        writer.objects = {o};
        gamedata::Room room;
        room.name = "rm_busy";
        for (int i = 0; i < kInstances; ++i) {
            gamedata::RoomInstance instance;
            instance.object = 0;
            instance.id = 100001 + i;
            instance.x = i % 640;
            instance.y = i / 640;
            room.instances.push_back(instance);
        }
        writer.rooms = {room};
        image = writer.Build();
        const auto size = static_cast<uint32_t>(image.size());
        loaded = GetResolution(image.data(), size) && LoadGameData(image.data(), size);
        g_pLLVMVars = &vars;
        g_bRoomSpeedSync = false;
        Draw_Automatic = false;
        Game_Prepare();
        Run_Start();
    }
    // The game ends before the program does: left running, its instances
    // would be deleted by the id table's own teardown at exit, after what
    // they unlink from is gone.
    ~SRunningGame()
    {
        if (!loaded) return;
        Run_EndGame();
        FINALIZE_Run_Main();
        Room_Free();
    }
    SRunningGame(const SRunningGame&) = delete;
    SRunningGame& operator=(const SRunningGame&) = delete;

    std::vector<ZTHVLFuncs> functions;
    SLLVMVars vars{};
    std::vector<uint8_t> image;
    bool loaded = false;
};

SRunningGame& Game()
{
    static SRunningGame game;
    return game;
}

void FrameOfCompiledEvents(benchmark::State& state)
{
    if (!Game().loaded || Run_Room == nullptr) {
        state.SkipWithError("the game did not load");
        return;
    }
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

void FrameOfPlainLoop(benchmark::State& state)
{
    std::span<SPlain> records(g_records);
    for (SPlain& r : records) r = SPlain{0.0f, 1};
    for (auto _ : state) {
        for (SPlain& r : records) r.x += 1.0f;
        for (SPlain& r : records)
            if (r.alarm >= 0 && --r.alarm == 0) r.alarm = 1;
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(FrameOfPlainLoop);

}  // namespace
