// The collision_rectangle and place_meeting built-ins, called through the
// registry as scripts call them, among 1,000 instances of one object spread
// over a 2048 x 2048 room: each call asks for the first instance whose box
// meets a 48 x 48 rectangle, or the caller's box at a place. Beside them a
// plain C++ loop answers the same questions over the same boxes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "square_game.h"

namespace {

constexpr int kInstances = 1000;
constexpr int kQueries = 10000;
constexpr int kRoom = 2048;
constexpr int kSize = 16;
constexpr float kQuerySize = 48.0f;
constexpr int kMoverId = 100001 + kInstances;

struct SPlace {
    float x, y;
};

std::vector<SPlace> RandomPlaces(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, float(kRoom - kSize));
    std::vector<SPlace> places(static_cast<size_t>(count));
    for (SPlace& p : places) p = {at(rng), at(rng)};
    return places;
}

struct SRunningGame {
    SRunningGame()
    {
        square_game::InitRunner(vars);
        gamedata::GameDataWriter writer;
        square_game::AddSquareSprite(writer, "spr_box", kSize, 0).collisionKind = 0;
        gamedata::Object box, caller;
        box.name = "obj_box";
        box.sprite = 0;
        caller.name = "obj_mover";
        caller.sprite = 0;
        writer.objects = {box, caller};
        gamedata::Room room;
        room.name = "rm_field";
        room.width = room.height = kRoom;
        for (int i = 0; i <= kInstances; ++i) {
            gamedata::RoomInstance instance;
            instance.object = i < kInstances ? 0 : 1;
            instance.id = 100001 + i;
            room.instances.push_back(instance);
        }
        writer.rooms = {room};
        loaded = square_game::LoadAndStart(writer, vars, image);
        if (Run_Room == nullptr) return;
        boxes = RandomPlaces(kInstances, 2048);
        for (int i = 0; i < kInstances; ++i)
            CInstance::ms_ID2Instance.Find(100001 + i)->SetPosition(boxes[size_t(i)].x, boxes[size_t(i)].y);
        mover = CInstance::ms_ID2Instance.Find(kMoverId);
    }

    SLLVMVars vars{};
    std::vector<uint8_t> image;
    std::vector<SPlace> boxes;
    CInstance* mover = nullptr;
    bool loaded = false;
};

SRunningGame& Game()
{
    static SRunningGame game;
    return game;
}

bool Ready(benchmark::State& state)
{
    if (Game().loaded && Run_Room != nullptr && Game().mover != nullptr) return true;
    state.SkipWithError("the game did not load");
    return false;
}

TRoutine Builtin(const char* name)
{
    int id = -1;
    return Code_Function_Find(name, &id) && Code_Function_IsBuiltin(id) ? the_functions[id].f_routine : nullptr;
}

// Reals in place: the calls reuse one argument array.
void SetReals(RValue* args, std::initializer_list<double> values)
{
    int i = 0;
    for (double v : values) MakeReal(&args[i++], v);
}

bool Overlaps(const SPlace& box, float x1, float y1, float x2, float y2)
{
    return box.x < x2 && x1 < box.x + kSize && box.y < y2 && y1 < box.y + kSize;
}

void CollisionRectangleBuiltin(benchmark::State& state)
{
    if (!Ready(state)) return;
    TRoutine routine = Builtin("collision_rectangle");
    const std::vector<SPlace> corners = RandomPlaces(kQueries, 7);
    RValue args[7];
    RValue result;
    int64_t hits = 0;
    for (auto _ : state) {
        for (const SPlace& c : corners) {
            SetReals(args, {c.x, c.y, c.x + kQuerySize, c.y + kQuerySize, 0, 0, 0});
            SetUndefined(&result);
            routine(result, nullptr, nullptr, 7, args);
            hits += (result.kind & MASK_KIND_RVALUE) == VALUE_REF ? 1 : 0;
        }
    }
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(CollisionRectangleBuiltin);

void CollisionRectangleLoop(benchmark::State& state)
{
    const std::vector<SPlace> boxes = RandomPlaces(kInstances, 2048);
    const std::vector<SPlace> corners = RandomPlaces(kQueries, 7);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const SPlace& c : corners) {
            for (const SPlace& b : boxes) {
                if (Overlaps(b, c.x, c.y, c.x + kQuerySize, c.y + kQuerySize)) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(CollisionRectangleLoop);

void PlaceMeetingBuiltin(benchmark::State& state)
{
    if (!Ready(state)) return;
    TRoutine routine = Builtin("place_meeting");
    CInstance* mover = Game().mover;
    const std::vector<SPlace> places = RandomPlaces(kQueries, 11);
    RValue args[3];
    RValue result;
    int64_t hits = 0;
    for (auto _ : state) {
        for (const SPlace& p : places) {
            SetReals(args, {p.x, p.y, 0});
            SetUndefined(&result);
            routine(result, mover, mover, 3, args);
            hits += result.val != 0.0 ? 1 : 0;
        }
    }
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(PlaceMeetingBuiltin);

void PlaceMeetingLoop(benchmark::State& state)
{
    const std::vector<SPlace> boxes = RandomPlaces(kInstances, 2048);
    const std::vector<SPlace> places = RandomPlaces(kQueries, 11);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const SPlace& p : places) {
            for (const SPlace& b : boxes) {
                if (Overlaps(b, p.x, p.y, p.x + kSize, p.y + kSize)) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(PlaceMeetingLoop);

}  // namespace
