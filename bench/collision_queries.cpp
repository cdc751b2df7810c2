// 10,000 rectangle queries for one object over its 5,000 instances, filed
// in the spatial index, in a 4096 x 4096 room; each query answers the first
// instance whose box meets a 48 x 48 rectangle (an overlap of less than a
// whole pixel does not count). Beside it, Box2D's dynamic tree answers the
// same queries over the same boxes, stopping at the first box that overlaps
// the rectangle.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"

namespace collision_queries_bench {

namespace {

constexpr int kInstances = 5000, kQueries = 10000;
constexpr int kRoom = 4096, kSize = 16;  // sides of the room and of a box
constexpr float kQuerySize = 48.0f;

using bench::Place;

// Instance positions and query corners, the same for both sides.
std::vector<Place> RandomPoints(int count, uint32_t seed)
{
    return bench::RandomPlaces(count, float(kRoom - kSize), seed);
}

struct SRunningGame : bench::RunningGame {
    SRunningGame()
    {
        gamedata::GameDataWriter writer;
        bench::AddSquareSprite(writer, "spr_box", kSize, 0).collisionKind = 0;
        gamedata::Object box;
        box.name = "obj_box";
        box.sprite = 0;
        writer.objects = {box};
        bench::AddRoom(writer, "rm_field", kRoom, kInstances, [](int) { return 0; });
        Start(writer);
        if (Run_Room == nullptr) return;
        const std::vector<Place> at = RandomPoints(kInstances, 4096);
        for (int i = 0; i < kInstances; ++i)
            CInstance::ms_ID2Instance.Find(100001 + i)->SetPosition(at[size_t(i)].x, at[size_t(i)].y);
        // The first query files the object's instances.
        Command_CollisionRectangle(nullptr, 0, 0, 1, 1, 0, false, false, nullptr);
    }
};

void CollisionRectangleQueries(benchmark::State& state)
{
    if (!bench::GameReady(state, bench::Once<SRunningGame>(), kInstances)) return;
    const std::vector<Place> corners = RandomPoints(kQueries, 7);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const Place& c : corners)
            if (Command_CollisionRectangle(nullptr, c.x, c.y, c.x + kQuerySize, c.y + kQuerySize, 0, false, false,
                                           nullptr) != nullptr)
                ++hits;
    }
    bench::CountHits(state, hits, kQueries);
}
BENCHMARK(CollisionRectangleQueries);

struct SFirstHit {
    const std::vector<Place>* boxes;
    b2DynamicTree* tree;
    b2AABB query;
    bool hit;

    bool QueryCallback(int32_t proxy)
    {
        const Place& b = (*boxes)[size_t(reinterpret_cast<intptr_t>(tree->GetUserData(proxy)))];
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
    const std::vector<Place> boxes = RandomPoints(kInstances, 4096);
    const std::vector<Place> corners = RandomPoints(kQueries, 7);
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
        for (const Place& c : corners) {
            first.query.lowerBound.Set(c.x, c.y);
            first.query.upperBound.Set(c.x + kQuerySize, c.y + kQuerySize);
            first.hit = false;
            tree.Query(&first, first.query);
            hits += first.hit ? 1 : 0;
        }
    }
    bench::CountHits(state, hits, kQueries);
}
BENCHMARK(Box2DTreeQueries);

}  // namespace

}  // namespace collision_queries_bench
