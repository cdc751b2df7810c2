// One movement stage over 10,000 instances that have speed, friction and
// gravity, each box then recomputed as its readers would, beside a plain loop
// over the same fields of an array of records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kSize = 32;       // the sprite is kSize x kSize with its origin in the middle
constexpr float kFriction = 0.001f;
constexpr float kGravity = 0.01f;

// Speed 1 in a direction of its own, so that no two instances move alike.
float DirectionOf(int i) { return static_cast<float>(i % 360); }

struct SRunningGame : bench::RunningGame {
    SRunningGame()
    {
        gamedata::GameDataWriter writer;
        bench::AddSquareSprite(writer, "spr_ball", kSize, kSize / 2);
        gamedata::Object o;
        o.name = "obj_ball";
        o.sprite = 0;
        writer.objects = {o};
        bench::AddRoom(writer, "rm_balls", 0, kInstances, [](int) { return 0; }, 640);
        Start(writer);
        if (Run_Room == nullptr) return;
        int n = 0;
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext, ++n) {
            i->SetDirection(DirectionOf(n));
            i->SetSpeed(1.0f);
            i->SetFriction(kFriction);
            i->SetGravity(kGravity);
        }
    }
};

void MovementStageWithBoxes(benchmark::State& state)
{
    if (!bench::GameReady(state, bench::Once<SRunningGame>(), kInstances)) return;
    for (auto _ : state) {
        HandleInstanceMovement(false);
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if ((i->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) i->Compute_BoundingBox(true);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(MovementStageWithBoxes);

// The same work on plain records: friction, gravity as a vector added to the
// motion, the direction and speed derived again, the move, the box.
struct SBall {
    float x, y;
    float direction, speed, hspeed, vspeed;
    float friction, gravity, gravityDirection;
    float left, top, right, bottom;
};

void MovementPlainLoop(benchmark::State& state)
{
    constexpr double kToRadians = 3.1415927 / 180.0;
    std::vector<SBall> balls(kInstances);
    for (int n = 0; n < kInstances; ++n) {
        SBall& b = balls[size_t(n)];
        b.x = float(n % 640);
        b.y = float(n / 640);
        b.direction = DirectionOf(n);
        b.speed = 1.0f;
        b.hspeed = float(std::cos(b.direction * kToRadians));
        b.vspeed = float(-std::sin(b.direction * kToRadians));
        b.friction = kFriction;
        b.gravity = kGravity;
        b.gravityDirection = 270.0f;
    }
    for (auto _ : state) {
        for (SBall& b : balls) {
            if (b.speed != 0.0f) {
                b.speed = b.speed > 0.0f ? b.speed - b.friction : b.speed + b.friction;
                const double r = b.direction * kToRadians;
                b.hspeed = float(b.speed * std::cos(r));
                b.vspeed = float(-b.speed * std::sin(r));
            }
            const double g = b.gravityDirection * kToRadians;
            b.hspeed = float(b.hspeed + std::cos(g) * b.gravity);
            b.vspeed = float(b.vspeed - std::sin(g) * b.gravity);
            const double a = std::atan2(double(b.vspeed), double(b.hspeed)) * (180.0 / 3.1415927);
            b.direction = float(a <= 0.0 ? -a : 360.0 - a);
            b.speed = float(std::sqrt(double(b.hspeed) * b.hspeed + double(b.vspeed) * b.vspeed));
            b.x += b.hspeed;
            b.y += b.vspeed;
            b.left = b.x - kSize / 2;
            b.top = b.y - kSize / 2;
            b.right = b.left + kSize;
            b.bottom = b.top + kSize;
        }
        benchmark::DoNotOptimize(balls.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(MovementPlainLoop);

}  // namespace
