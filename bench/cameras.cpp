// Finding, creating and destroying cameras by id with 10, 1,000 and 100,000
// cameras made before, and after the load of a saved camera block that names
// a camera at slot 1,048,575, while a room runs (each
// destroy builds the room's camera list again); beside the same work on a
// std::unordered_map of plain records, the twin. Each per-call cost should
// stay near the 10-camera case's, however many ids were used before.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Files/Buffer/Buffer_Fields.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"

namespace {

// The calls timed in one batch; their set-up and clearing up are not timed.
constexpr int kBatch = 256;

CRoom& RunningRoom()
{
    static CRoom room;
    room.m_Views[0].cameraId = 0;
    Run_Room = &room;
    return room;
}

// A saved camera block of 2^20 slots with one camera, in the last.
IBuffer* BlockNamingTheLastSlot()
{
    constexpr int slots = 1 << 20;
    auto* buffer = new IBuffer(4 + 4 * slots + 448, eBuffer_Format_Grow, 1);
    BufferFieldWriter out(buffer);
    out.S32(slots);
    for (int i = 0; i < slots - 1; ++i) out.Bool(false);
    out.Bool(true);
    CCamera camera;
    camera.SetID(slots - 1);
    camera.Serialize(buffer);
    return buffer;
}

// The manager with made cameras made (and kept), or, for made < 0, after the
// load of the block above and 10 cameras made; the ids there are.
std::vector<int> Prepare(int made)
{
    RunningRoom();
    g_CM.Clean();
    g_CM.m_firstDynamicSlot = 0;
    if (made < 0) {
        static IBuffer* block = BlockNamingTheLastSlot();
        block->Seek(eBuffer_Start, 0);
        if (!g_CM.DeSerialize(block)) return {};
        made = 10;
    }
    for (int i = 0; i < made; ++i) g_CM.CreateCamera();
    std::vector<int> ids;
    for (int id = 0; int(ids.size()) < g_CM.Count(); ++id)
        if (g_CM.GetCamera(id) != nullptr) ids.push_back(id);
    return ids;
}

// 16 ids spread over those there are, lowest to highest.
std::vector<int> Spread(const std::vector<int>& ids)
{
    std::vector<int> picked;
    for (int k = 0; k < 16; ++k) picked.push_back(ids[ids.size() * size_t(k) / 16]);
    picked.back() = ids.back();
    return picked;
}

void BM_CameraLookup(benchmark::State& state)
{
    const std::vector<int> ids = Prepare(int(state.range(0)));
    if (ids.empty()) return state.SkipWithError("the saved block was refused");
    const std::vector<int> picked = Spread(ids);
    size_t at = 0;
    for (auto _ : state) benchmark::DoNotOptimize(g_CM.GetCamera(picked[at++ & 15]));
    state.SetItemsProcessed(state.iterations());
    g_CM.Clean();
}

void BM_CameraCreate(benchmark::State& state)
{
    if (Prepare(int(state.range(0))).empty()) return state.SkipWithError("the saved block was refused");
    int made[kBatch];
    for (auto _ : state) {
        for (int& id : made) id = g_CM.CreateCamera()->GetID();
        state.PauseTiming();
        for (int id : made) g_CM.DestroyCamera(id);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    g_CM.Clean();
}

void BM_CameraDestroy(benchmark::State& state)
{
    if (Prepare(int(state.range(0))).empty()) return state.SkipWithError("the saved block was refused");
    int made[kBatch];
    for (auto _ : state) {
        state.PauseTiming();
        for (int& id : made) id = g_CM.CreateCamera()->GetID();
        state.ResumeTiming();
        for (int id : made) g_CM.DestroyCamera(id);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    g_CM.Clean();
}

// The twin: records by id in a std::unordered_map, the next id from a counter.
struct Record {
    float view[4] = {0, 0, 640, 480};
    int id = -1;
};

struct Twin {
    std::unordered_map<int, Record*> byId;
    int next = 0;

    explicit Twin(int made)
    {
        for (int i = 0; i < made; ++i) Create();
    }
    ~Twin()
    {
        for (auto& [id, record] : byId) delete record;
    }
    int Create()
    {
        auto* record = new Record();
        record->id = next++;
        byId.emplace(record->id, record);
        return record->id;
    }
    void Destroy(int id)
    {
        const auto found = byId.find(id);
        if (found == byId.end()) return;
        delete found->second;
        byId.erase(found);
    }
};

void BM_TwinLookup(benchmark::State& state)
{
    Twin twin(int(state.range(0)));
    std::vector<int> ids;
    for (int id = 0; id < twin.next; ++id) ids.push_back(id);
    const std::vector<int> picked = Spread(ids);
    size_t at = 0;
    for (auto _ : state) {
        const auto found = twin.byId.find(picked[at++ & 15]);
        benchmark::DoNotOptimize(found != twin.byId.end() ? found->second : nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TwinCreate(benchmark::State& state)
{
    Twin twin(int(state.range(0)));
    int made[kBatch];
    for (auto _ : state) {
        for (int& id : made) id = twin.Create();
        state.PauseTiming();
        for (int id : made) twin.Destroy(id);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TwinDestroy(benchmark::State& state)
{
    Twin twin(int(state.range(0)));
    int made[kBatch];
    for (auto _ : state) {
        state.PauseTiming();
        for (int& id : made) id = twin.Create();
        state.ResumeTiming();
        for (int id : made) twin.Destroy(id);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// -1: after the load of the block naming the last slot.
BENCHMARK(BM_CameraLookup)->Arg(10)->Arg(1000)->Arg(100000)->Arg(-1);
BENCHMARK(BM_TwinLookup)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_CameraCreate)->Arg(10)->Arg(1000)->Arg(100000)->Arg(-1);
BENCHMARK(BM_TwinCreate)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_CameraDestroy)->Arg(10)->Arg(1000)->Arg(100000)->Arg(-1);
BENCHMARK(BM_TwinDestroy)->Arg(10)->Arg(1000)->Arg(100000);
