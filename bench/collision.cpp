// One movement and collision stage per step over 5,000 instances moving at
// random in a 4096 x 4096 room: 4,800 solid ones (filed in the spatial index,
// never searching) and 200 whose object has a collision event with itself
// (searching every step, as they move). Beside it, Box2D's dynamic tree does
// the same box moves and the 200 overlap queries, with the same
// box-overlap test on each candidate.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kInstances = 5000;
constexpr int kSearching = 200;
constexpr int kRoom = 4096;
constexpr int kSize = 16;

int64_t g_events = 0;
void CollisionEvent(CInstance*, CInstance*) { ++g_events; }

// The same random start for both sides: position, and a velocity of 0.5 to
// 3 pixels a step in any direction.
struct SStart {
    float x, y, hspeed, vspeed;
};
std::vector<SStart> Starts()
{
    std::mt19937 rng(4096);
    std::uniform_real_distribution<float> at(0.0f, float(kRoom - kSize)), speed(-3.0f, 3.0f);
    std::vector<SStart> starts(kInstances);
    for (SStart& s : starts) {
        s = {at(rng), at(rng), speed(rng), speed(rng)};
        if (s.hspeed > -0.5f && s.hspeed < 0.5f) s.hspeed = 0.5f;
    }
    return starts;
}

// Turns back what left the room.
inline bool Bounce(float position, float speed) { return (position < 0.0f && speed < 0.0f) || (position > kRoom - kSize && speed > 0.0f); }

struct SRunningGame : bench::RunningGame {
    SRunningGame() : RunningGame({&CollisionEvent})
    {
        gamedata::GameDataWriter writer;
        bench::AddSquareSprite(writer, "spr_box", kSize, 0).collisionKind = 0;
        gamedata::Object block, hunter;
        block.name = "obj_block";
        block.sprite = 0;
        block.solid = true;
        hunter.name = "obj_hunter";
        hunter.sprite = 0;
        hunter.events = {gamedata::Event{4, 1, 0}};
        writer.objects = {block, hunter};
        bench::AddRoom(writer, "rm_field", kRoom, kInstances, [](int i) { return i < kSearching ? 1 : 0; });
        Start(writer);
        if (Run_Room == nullptr) return;
        const std::vector<SStart> starts = Starts();
        for (int i = 0; i < kInstances; ++i) {
            CInstance* instance = CInstance::ms_ID2Instance.Find(100001 + i);
            instance->SetPosition(starts[size_t(i)].x, starts[size_t(i)].y);
            instance->SetHspeed(starts[size_t(i)].hspeed);
            instance->SetVspeed(starts[size_t(i)].vspeed);
        }
    }
};

void CollisionStage(benchmark::State& state)
{
    if (!bench::GameReady(state, bench::Once<SRunningGame>(), kInstances)) return;
    g_events = 0;
    for (auto _ : state) {
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if (Bounce(i->m_x, i->m_hspeed)) i->SetHspeed(-i->m_hspeed);
            if (Bounce(i->m_y, i->m_vspeed)) i->SetVspeed(-i->m_vspeed);
        }
        HandleInstanceMovement(false);
        HandleCollision();
    }
    state.counters["events/step"] = double(g_events) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(CollisionStage);

// Box2D's tree over the same boxes: every box moved (the tree re-files only
// those that leave their enlarged box), then a query with each of the 200
// searching boxes, the candidates tested box against box as the stage tests
// two boxes of plain sprites.
struct SBody {
    float x, y, hspeed, vspeed;
    int32_t proxy;
};

struct SQuery {
    b2DynamicTree* tree;
    const std::vector<SBody>* bodies;
    int self;
    b2AABB box;
    int64_t found;

    bool QueryCallback(int32_t proxy)
    {
        const int other = int(reinterpret_cast<intptr_t>(tree->GetUserData(proxy)));
        if (other == self || other >= kSearching) return true;
        const SBody& b = (*bodies)[size_t(other)];
        if (b.x < box.upperBound.x && box.lowerBound.x < b.x + kSize && b.y < box.upperBound.y &&
            box.lowerBound.y < b.y + kSize)
            ++found;
        return true;
    }
};

b2AABB BoxOf(const SBody& b)
{
    b2AABB box;
    box.lowerBound.Set(b.x, b.y);
    box.upperBound.Set(b.x + kSize, b.y + kSize);
    return box;
}

void Box2DTree(benchmark::State& state)
{
    const std::vector<SStart> starts = Starts();
    std::vector<SBody> bodies(kInstances);
    b2DynamicTree tree;
    for (int i = 0; i < kInstances; ++i) {
        SBody& b = bodies[size_t(i)];
        b = {starts[size_t(i)].x, starts[size_t(i)].y, starts[size_t(i)].hspeed, starts[size_t(i)].vspeed, 0};
        b.proxy = tree.CreateProxy(BoxOf(b), reinterpret_cast<void*>(intptr_t(i)));
    }
    SQuery query{&tree, &bodies, 0, {}, 0};
    for (auto _ : state) {
        for (SBody& b : bodies) {
            if (Bounce(b.x, b.hspeed)) b.hspeed = -b.hspeed;
            if (Bounce(b.y, b.vspeed)) b.vspeed = -b.vspeed;
            b.x += b.hspeed;
            b.y += b.vspeed;
            tree.MoveProxy(b.proxy, BoxOf(b), b2Vec2(b.hspeed, b.vspeed));
        }
        for (int i = 0; i < kSearching; ++i) {
            query.self = i;
            query.box = BoxOf(bodies[size_t(i)]);
            tree.Query(&query, query.box);
        }
    }
    benchmark::DoNotOptimize(query.found);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(Box2DTree);

}  // namespace
