// Physics steps per second: 1,000 and 5,000 dynamic boxes falling in stacks on
// a ground, stepped through the room's world (copy-back to the instances and
// collision events raised) beside the physics library stepping the same
// bodies on its own. Each iteration starts the bodies afresh and runs 60 steps.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <box2d/box2d.h>

#include "Files/Instance/Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "physics/physics_game.h"

namespace {

// Times the same falling boxes twice: once through the room's world and its instances, once
// through a bare b2World. Places gives both sides one starting layout. The room side goes through
// LoadRoom, which keeps a loaded room in file-level state between calls, and then ResetRoom, which
// needs that room's instances to exist. Both benchmarks pause the timer during setup, so the
// measured time is the 60 steps.
constexpr int kSteps = 60;
constexpr int kColumns = 50;
constexpr float kScale = 0.1f;
constexpr int kGroundY = 4000;

struct Place {
    int x, y;
};

// Fills rows of 50 from the ground upwards, since y grows downwards. Box 0 is at (100, 3960); box
// 50 starts the second row at (100, 3924).
std::vector<Place> Places(int count)
{
    std::vector<Place> places;
    for (int i = 0; i < count; ++i)
        places.push_back({100 + (i % kColumns) * 36, kGroundY - 40 - (i / kColumns) * 36});
    return places;
}

SLLVMVars s_vars{};
std::vector<uint8_t> s_image;
int s_loaded = 0;

// Loads and starts a room of the boxes on a ground once per box count.
void LoadRoom(int count)
{
    // The library calls a benchmark function repeatedly while choosing its iteration count, so a
    // room already loaded for this count is kept.
    if (s_loaded == count) return;
    if (s_loaded != 0) {
        Run_EndGame();
        FINALIZE_Run_Main();
        Room_Free();
    }
    physics_game::Room shape;
    shape.width = 2000;
    shape.height = kGroundY + 100;
    shape.speed = 60;
    shape.scale = kScale;
    shape.groundHalfWidth = 1000;
    std::vector<gamedata::RoomInstance> instances;
    const std::vector<Place> places = Places(count);
    for (int i = 0; i < count; ++i) instances.push_back(physics_game::At(0, 100001 + i, places[i].x, places[i].y));
    // The ground takes the id after the last box, which ResetRoom relies on to find it.
    instances.push_back(physics_game::At(1, 100001 + count, 1000, kGroundY));
    s_image = physics_game::GameImage(shape, std::move(instances));
    if (!physics_game::LoadAndStart(s_image, s_vars)) std::abort();
    s_loaded = count;
}

// Puts every box back and builds a fresh world with their bodies.
void ResetRoom(int count)
{
    Run_Room->SetPhysicsWorld(nullptr);
    auto* world = new CPhysicsWorld(kScale, 60);
    world->SetGravity(0, 10);
    Run_Room->SetPhysicsWorld(world);
    const std::vector<Place> places = Places(count);
    // The bound includes count so that the ground also gets a body in the new world. Its position
    // is left alone.
    for (int i = 0; i <= count; ++i) {
        CInstance* inst = CInstance::ms_ID2Instance.Find(100001 + i);
        if (i < count) {
            inst->m_x = static_cast<float>(places[i].x);
            inst->m_y = static_cast<float>(places[i].y);
        }
        inst->m_imageAngle = 0;
        inst->RebuildPhysicsBody(Run_Room);
    }
}

void BM_RoomWorldUpdate(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    LoadRoom(count);
    for (auto _ : state) {
        state.PauseTiming();
        ResetRoom(count);
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) Run_Room->m_pPhysicsWorld->Update(60, false);
    }
    // An item is one world step, not one box: 10 iterations report 600 items.
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_RoomWorldUpdate)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_LibraryWorldStep(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<Place> places = Places(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0, 10));
        b2BodyDef groundDef;
        groundDef.position.Set(1000 * kScale, kGroundY * kScale);
        b2PolygonShape groundShape;
        // SetAsBox takes half sizes, so the ground is 200 by 3.2 metres at this scale.
        groundShape.SetAsBox(1000 * kScale, 16 * kScale);
        world->CreateBody(&groundDef)->CreateFixture(&groundShape, 0);
        b2PolygonShape boxShape;
        boxShape.SetAsBox(16 * kScale, 16 * kScale);
        for (const Place& p : places) {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position.Set(p.x * kScale, p.y * kScale);
            b2FixtureDef fixture;
            // CreateFixture clones the shape, so all the boxes can share this one.
            fixture.shape = &boxShape;
            fixture.density = 0.5f;
            fixture.friction = 0.2f;
            fixture.restitution = 0.1f;
            world->CreateBody(&def)->CreateFixture(&fixture);
        }
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) world->Step(1.0f / 60.0f, 10, 10);
        state.PauseTiming();
        // Destroying thousands of bodies happens with the timer paused, before the pointer goes
        // out of scope.
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LibraryWorldStep)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
