// The collision_rectangle and place_meeting built-ins, called through the
// registry as scripts call them, among 1,000 instances of one object spread
// over a 2048 x 2048 room: each call asks for the first instance whose box
// meets a 48 x 48 rectangle, or the caller's box at a place. Beside them a
// plain C++ loop answers the same questions over the same boxes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kInstances = 1000;
constexpr int kQueries = 10000;
constexpr int kRoom = 2048;
constexpr int kSize = 16;
constexpr float kQuerySize = 48.0f;
constexpr int kMoverId = 100001 + kInstances;

// Box positions and query corners, the same for both sides.
std::vector<bench::Place> RandomPlaces(int count, uint32_t seed)
{
    return bench::RandomPlaces(count, float(kRoom - kSize), seed);
}

struct SRunningGame : bench::RunningGame {
    SRunningGame()
    {
        gamedata::GameDataWriter writer;
        bench::AddSquareSprite(writer, "spr_box", kSize, 0).collisionKind = 0;
        gamedata::Object box, caller;
        box.name = "obj_box";
        box.sprite = 0;
        caller.name = "obj_mover";
        caller.sprite = 0;
        writer.objects = {box, caller};
        bench::AddRoom(writer, "rm_field", kRoom, kInstances + 1, [](int i) { return i < kInstances ? 0 : 1; });
        Start(writer);
        if (Run_Room == nullptr) return;
        boxes = RandomPlaces(kInstances, 2048);
        for (int i = 0; i < kInstances; ++i)
            CInstance::ms_ID2Instance.Find(100001 + i)->SetPosition(boxes[size_t(i)].x, boxes[size_t(i)].y);
        mover = CInstance::ms_ID2Instance.Find(kMoverId);
    }

    std::vector<bench::Place> boxes;
    CInstance* mover = nullptr;
};

SRunningGame& Game() { return bench::Once<SRunningGame>(); }

bool Ready(benchmark::State& state)
{
    return bench::GameReady(state, Game()) && bench::Ready(state, Game().mover != nullptr, "the game did not load");
}

// Reals in place: the calls reuse one argument array.
void SetReals(RValue* args, std::initializer_list<double> values)
{
    int i = 0;
    for (double v : values) MakeReal(&args[i++], v);
}

bool Overlaps(const bench::Place& box, float x1, float y1, float x2, float y2)
{
    return box.x < x2 && x1 < box.x + kSize && box.y < y2 && y1 < box.y + kSize;
}

// The plain twin of both built-ins: for each of the queries' places (seeded by
// seed), the first box that meets the side x side square with its corner there.
void FirstHitsLoop(benchmark::State& state, uint32_t seed, float side)
{
    const std::vector<bench::Place> boxes = RandomPlaces(kInstances, 2048);
    const std::vector<bench::Place> places = RandomPlaces(kQueries, seed);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const bench::Place& p : places) {
            for (const bench::Place& b : boxes) {
                if (Overlaps(b, p.x, p.y, p.x + side, p.y + side)) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    bench::CountHits(state, hits, kQueries);
}

// The built-in name called as self at each of the queries' places (seeded by
// seed): setArgs fills its arguments for a place, hit tells a hit by the result.
template <typename SetArgs, typename Hit>
void CallAtPlaces(benchmark::State& state, const char* name, uint32_t seed, CInstance* self, int argc,
                  SetArgs setArgs, Hit hit)
{
    if (!Ready(state)) return;
    TRoutine routine = bench::BuiltinRoutine(name);
    const std::vector<bench::Place> places = RandomPlaces(kQueries, seed);
    RValue args[7];
    RValue result;
    int64_t hits = 0;
    for (auto _ : state) {
        for (const bench::Place& p : places) {
            setArgs(args, p);
            SetUndefined(&result);
            routine(result, self, self, argc, args);
            hits += hit(result) ? 1 : 0;
        }
    }
    bench::CountHits(state, hits, kQueries);
}

void CollisionRectangleBuiltin(benchmark::State& state)
{
    CallAtPlaces(
        state, "collision_rectangle", 7, nullptr, 7,
        [](RValue* args, const bench::Place& c) {
            SetReals(args, {c.x, c.y, c.x + kQuerySize, c.y + kQuerySize, 0, 0, 0});
        },
        [](const RValue& result) { return (result.kind & MASK_KIND_RVALUE) == VALUE_REF; });
}
BENCHMARK(CollisionRectangleBuiltin);

void CollisionRectangleLoop(benchmark::State& state) { FirstHitsLoop(state, 7, kQuerySize); }
BENCHMARK(CollisionRectangleLoop);

void PlaceMeetingBuiltin(benchmark::State& state)
{
    CallAtPlaces(
        state, "place_meeting", 11, Game().mover, 3,
        [](RValue* args, const bench::Place& p) { SetReals(args, {p.x, p.y, 0}); },
        [](const RValue& result) { return result.val != 0.0; });
}
BENCHMARK(PlaceMeetingBuiltin);

void PlaceMeetingLoop(benchmark::State& state) { FirstHitsLoop(state, 11, kSize); }
BENCHMARK(PlaceMeetingLoop);

}  // namespace
