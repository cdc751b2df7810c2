// 10,000 rectangle queries for one object over its 5,000 instances, filed
// in the spatial index, in a 4096 x 4096 room; each query answers the first
// instance whose box meets a 48 x 48 rectangle (an overlap of less than a
// whole pixel does not count). Beside it, Box2D's dynamic tree answers the
// same queries over the same boxes, stopping at the first box that overlaps
// the rectangle.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "square_game.h"

namespace collision_queries_bench {

namespace {

constexpr int kInstances = 5000;
constexpr int kQueries = 10000;
constexpr int kRoom = 4096;
constexpr int kSize = 16;
constexpr float kQuerySize = 48.0f;

struct SPoint {
    float x, y;
};

// Instance positions and query corners, the same for both sides.
std::vector<SPoint> RandomPoints(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, float(kRoom - kSize));
    std::vector<SPoint> points(static_cast<size_t>(count));
    for (SPoint& p : points) p = {at(rng), at(rng)};
    return points;
}

struct SRunningGame {
    SRunningGame()
    {
        square_game::InitRunner(vars);
        gamedata::GameDataWriter writer;
        square_game::AddSquareSprite(writer, "spr_box", kSize, 0).collisionKind = 0;
        gamedata::Object box;
        box.name = "obj_box";
        box.sprite = 0;
        writer.objects = {box};
        gamedata::Room room;
        room.name = "rm_field";
        room.width = room.height = kRoom;
        for (int i = 0; i < kInstances; ++i) {
            gamedata::RoomInstance instance;
            instance.object = 0;
            instance.id = 100001 + i;
            room.instances.push_back(instance);
        }
        writer.rooms = {room};
        loaded = square_game::LoadAndStart(writer, vars, image);
        if (Run_Room == nullptr) return;
        const std::vector<SPoint> at = RandomPoints(kInstances, 4096);
        for (int i = 0; i < kInstances; ++i)
            CInstance::ms_ID2Instance.Find(100001 + i)->SetPosition(at[size_t(i)].x, at[size_t(i)].y);
        // The first query files the object's instances.
        Command_CollisionRectangle(nullptr, 0, 0, 1, 1, 0, false, false, nullptr);
    }

    SLLVMVars vars{};
    std::vector<uint8_t> image;
    bool loaded = false;
};

SRunningGame& Game()
{
    static SRunningGame game;
    return game;
}

void CollisionRectangleQueries(benchmark::State& state)
{
    if (!Game().loaded || Run_Room == nullptr || Run_Room->m_Active.m_Count != kInstances) {
        state.SkipWithError("the game did not load");
        return;
    }
    const std::vector<SPoint> corners = RandomPoints(kQueries, 7);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const SPoint& c : corners)
            if (Command_CollisionRectangle(nullptr, c.x, c.y, c.x + kQuerySize, c.y + kQuerySize, 0, false, false,
                                           nullptr) != nullptr)
                ++hits;
    }
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(CollisionRectangleQueries);

struct SFirstHit {
    const std::vector<SPoint>* boxes;
    b2DynamicTree* tree;
    b2AABB query;
    bool hit;

    bool QueryCallback(int32_t proxy)
    {
        const SPoint& b = (*boxes)[size_t(reinterpret_cast<intptr_t>(tree->GetUserData(proxy)))];
        if (b.x < query.upperBound.x && query.lowerBound.x < b.x + kSize && b.y < query.upperBound.y &&
            query.lowerBound.y < b.y + kSize) {
            hit = true;
            return false;
        }
        return true;
    }
};

void Box2DTreeQueries(benchmark::State& state)
{
    const std::vector<SPoint> boxes = RandomPoints(kInstances, 4096);
    const std::vector<SPoint> corners = RandomPoints(kQueries, 7);
    b2DynamicTree tree;
    for (size_t i = 0; i < boxes.size(); ++i) {
        b2AABB box;
        box.lowerBound.Set(boxes[i].x, boxes[i].y);
        box.upperBound.Set(boxes[i].x + kSize, boxes[i].y + kSize);
        tree.CreateProxy(box, reinterpret_cast<void*>(intptr_t(i)));
    }
    SFirstHit first{&boxes, &tree, {}, false};
    int64_t hits = 0;
    for (auto _ : state) {
        for (const SPoint& c : corners) {
            first.query.lowerBound.Set(c.x, c.y);
            first.query.upperBound.Set(c.x + kQuerySize, c.y + kQuerySize);
            first.hit = false;
            tree.Query(&first, first.query);
            hits += first.hit ? 1 : 0;
        }
    }
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(Box2DTreeQueries);

}  // namespace

}  // namespace collision_queries_bench
