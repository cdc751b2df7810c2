// Physics steps per second: 1,000 and 5,000 dynamic boxes falling in stacks on
// a ground, stepped through the room's world (copy-back to the instances and
// collision events raised) beside the physics library stepping the same
// bodies on its own. Each iteration starts the bodies afresh and runs 60 steps.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <box2d/box2d.h>

#include "Files/Code/Code_LLVM.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kSteps = 60;
constexpr int kColumns = 50;
constexpr float kScale = 0.1f;
constexpr int kGroundY = 4000;

struct Place {
    int x, y;
};

std::vector<Place> Places(int count)
{
    std::vector<Place> places;
    for (int i = 0; i < count; ++i)
        places.push_back({100 + (i % kColumns) * 36, kGroundY - 40 - (i / kColumns) * 36});
    return places;
}

gamedata::RoomInstance At(int object, int id, int x, int y)
{
    gamedata::RoomInstance i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
}

SLLVMVars s_vars{};
std::vector<uint8_t> s_image;
int s_loaded = 0;

// Loads and starts a room of the boxes on a ground once per box count.
void LoadRoom(int count)
{
    if (s_loaded == count) return;
    gamedata::GameDataWriter w;
    gamedata::Sprite sprite;
    sprite.name = "spr";
    sprite.width = 32;
    sprite.height = 32;
    sprite.bboxRight = 31;
    sprite.bboxBottom = 31;
    sprite.xorigin = 16;
    sprite.yorigin = 16;
    w.sprites = {sprite};
    gamedata::Object box;
    box.name = "obj_box";
    box.sprite = 0;
    box.usesPhysics = true;
    box.shape = 1;
    box.linearDamping = 0;
    box.angularDamping = 0;
    box.points = {{-16, -16}, {16, -16}, {16, 16}, {-16, 16}};
    box.events = {gamedata::Event{4, 1, -1}, gamedata::Event{4, 0, -1}};
    gamedata::Object ground = box;
    ground.name = "obj_ground";
    ground.density = 0;
    ground.points = {{-1000, -16}, {1000, -16}, {1000, 16}, {-1000, 16}};
    ground.events = {};
    w.objects = {box, ground};
    gamedata::Room room;
    room.name = "rm";
    room.width = 2000;
    room.height = kGroundY + 100;
    room.speed = 60;
    room.physics = true;
    room.pixelsToMetres = kScale;
    const std::vector<Place> places = Places(count);
    for (int i = 0; i < count; ++i) room.instances.push_back(At(0, 100001 + i, places[i].x, places[i].y));
    room.instances.push_back(At(1, 100001 + count, 1000, kGroundY));
    w.rooms = {room};
    if (s_loaded != 0) {
        Run_EndGame();
        FINALIZE_Run_Main();
        Room_Free();
    }
    g_pLLVMVars = &s_vars;
    g_fZTC = true;
    g_bRoomSpeedSync = false;
    INITIALIZE_Run_Global();
    s_image = w.Build();
    if (!GetResolution(s_image.data(), static_cast<uint32_t>(s_image.size())) ||
        !LoadGameData(s_image.data(), static_cast<uint32_t>(s_image.size())))
        std::abort();
    Game_Prepare();
    Run_Start();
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
        groundShape.SetAsBox(1000 * kScale, 16 * kScale);
        world->CreateBody(&groundDef)->CreateFixture(&groundShape, 0);
        b2PolygonShape boxShape;
        boxShape.SetAsBox(16 * kScale, 16 * kScale);
        for (const Place& p : places) {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position.Set(p.x * kScale, p.y * kScale);
            b2FixtureDef fixture;
            fixture.shape = &boxShape;
            fixture.density = 0.5f;
            fixture.friction = 0.2f;
            fixture.restitution = 0.1f;
            world->CreateBody(&def)->CreateFixture(&fixture);
        }
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) world->Step(1.0f / 60.0f, 10, 10);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LibraryWorldStep)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
