// Every cell of a 256 x 256 tile map written with tilemap_set and read back
// with tilemap_get through the built-in call path of compiled code, beside
// the same writes and reads on a plain vector of words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Room.h"
#include "Platform/MemoryManager.h"

namespace tilemap_bench {

namespace {

// Sets the cost of a call by registry index against bare memory access, on the same cells in the
// same row order with the same words. Setup() does its work once: it registers the layer
// built-ins, finds their indices by name, and makes the map that the first loop passes by id. Both
// loops add up what they read, so the reads cannot be dropped.
constexpr int kSide = 256;

struct Registered {
    int set = -1, get = -1;
    double map = -1;
};

// The layer built-ins in the registry and one tile map on a running room.
const Registered& Setup()
{
    static const Registered s_registered = [] {
        MemoryManager::Init();
        CLayerManager::InitLayerFunctions();
        // Static, since Run_Room still points to it after this function has returned.
        static CRoom room;
        Run_Room = &room;
        CLayer* layer = CLayerManager::AddLayer(&room, 0, "Tiles");
        Registered r;
        Code_Function_Find("tilemap_set", &r.set);
        Code_Function_Find("tilemap_get", &r.get);
        int create = -1;
        Code_Function_Find("layer_tilemap_create", &create);
        ZTRValue layerId(layer->m_id), zero(0), noTileSet(-1), side(kSide);
        // Layer, x, y, tile set, width and height; one value serves both zeros and another both
        // sides.
        ZTRValue* args[6] = {&layerId, &zero, &zero, &noTileSet, &side, &side};
        ZTRValue result;
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 6, create, args);
        r.map = result.val;
        return r;
    }();
    return s_registered;
}

void BM_TilemapSetGet_ThroughRegistry(benchmark::State& state)
{
    const Registered& r = Setup();
    ZTRValue map(r.map), word(0), column(0), row(0), result;
    // The arrays hold pointers, so changing row, column or word below changes the next calls'
    // arguments without rebuilding them.
    ZTRValue* setArgs[4] = {&map, &word, &column, &row};
    ZTRValue* getArgs[3] = {&map, &column, &row};
    uint32_t sum = 0;
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y) {
            row.val = y;
            for (int x = 0; x < kSide; ++x) {
                column.val = x;
                // Words run from 0 to 7: column 5 of row 6 gets 11 & 7 = 3.
                word.val = (x + y) & 7;
                ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 4, r.set, setArgs);
                ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 3, r.get, getArgs);
                sum += static_cast<uint32_t>(result.val);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_TilemapSetGet_Vector(benchmark::State& state)
{
    std::vector<uint32_t> cells(size_t(kSide) * kSide);
    uint32_t sum = 0;
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                cells[size_t(x) + size_t(y) * kSide] = uint32_t((x + y) & 7);
                // Makes the compiler store the word and load it again; without it the sum could
                // take the value straight from a register.
                benchmark::ClobberMemory();
                sum += cells[size_t(x) + size_t(y) * kSide];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_TilemapSetGet_ThroughRegistry);
BENCHMARK(BM_TilemapSetGet_Vector);

}  // namespace

}  // namespace tilemap_bench
