// The physics built-ins with arguments from arbitrary bytes on a small running
// world (see tests/physics/fuzz_world.h): the physics library's own checks
// abort the process, so no input may reach one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "gamedata/GameDataWriter.h"
#include "physics/fuzz_world.h"

namespace {

const physics_fuzz::Start kStarts[physics_fuzz::kInstances] = {
    {400, 700, 0}, {440, 640, 0}, {500, 900, 0}, {300, 700, 0}};

gamedata::RoomInstance At(int object, int id, int x, int y)
{
    gamedata::RoomInstance i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
}

// A 32 x 32 box, a wide static ground and a ball, in a room with physics.
std::vector<uint8_t> Game()
{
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
    box.points = {{-16, -16}, {16, -16}, {16, 16}, {-16, 16}};
    box.events = {gamedata::Event{4, 1, -1}, gamedata::Event{4, 0, -1}};
    gamedata::Object ground = box;
    ground.name = "obj_ground";
    ground.density = 0;
    ground.points = {{-320, -16}, {320, -16}, {320, 16}, {-320, 16}};
    ground.events = {};
    gamedata::Object ball = box;
    ball.name = "obj_ball";
    ball.shape = 0;
    ball.points = {{0, 0}, {12, 12}};
    w.objects = {box, ground, ball};
    gamedata::Room room;
    room.name = "rm";
    room.width = 1000;
    room.height = 1000;
    room.physics = true;
    room.instances = {At(0, 100001, 400, 700), At(0, 100002, 440, 640), At(1, 100003, 500, 900),
                      At(2, 100004, 300, 700)};
    w.rooms = {room};
    return w.Build();
}

SLLVMVars s_vars{};
std::vector<uint8_t> s_image;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_pLLVMVars = &s_vars;
    g_fZTC = true;
    g_bRoomSpeedSync = false;
    INITIALIZE_Run_Global();
    s_image = Game();
    if (!GetResolution(s_image.data(), static_cast<uint32_t>(s_image.size())) ||
        !LoadGameData(s_image.data(), static_cast<uint32_t>(s_image.size())))
        __builtin_trap();
    Game_Prepare();
    Run_Start();
    FINALIZE_Code_Function();
    InitPhysicsFunctions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    physics_fuzz::Run(data, size, kStarts);
    return 0;
}
