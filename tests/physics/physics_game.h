// A writer-made physics game without a test framework, for the physics fuzz
// target and benchmark: a 32 x 32 sprite centred on its origin, a dynamic box
// (object 0) that collides with boxes and the ground, a static ground
// (object 1) and a ball (object 2), in one room with physics.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "gamedata/GameDataWriter.h"

namespace physics_game {

inline gamedata::RoomInstance At(int object, int id, int x, int y)
{
    gamedata::RoomInstance i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
}

struct Room {
    int width = 1000, height = 1000;
    int speed = 30;
    float scale = 0.1f;
    int groundHalfWidth = 320;
};

inline std::vector<uint8_t> GameImage(const Room& shape, std::vector<gamedata::RoomInstance> instances)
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
    // Bodies need their instance's sprite to exist, not to be drawn.
    sprite.zeroFrameCount = true;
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
    const float half = static_cast<float>(shape.groundHalfWidth);
    ground.points = {{-half, -16}, {half, -16}, {half, 16}, {-half, 16}};
    ground.events = {};
    gamedata::Object ball = box;
    ball.name = "obj_ball";
    ball.shape = 0;
    ball.points = {{0, 0}, {12, 12}};
    w.objects = {box, ground, ball};
    gamedata::Room room;
    room.name = "rm";
    room.width = shape.width;
    room.height = shape.height;
    room.speed = shape.speed;
    room.physics = true;
    room.pixelsToMetres = shape.scale;
    room.instances = std::move(instances);
    w.rooms = {room};
    return w.Build();
}

// Loads the image as start-up does and starts its room; false when the load fails.
inline bool LoadAndStart(std::vector<uint8_t>& image, SLLVMVars& vars)
{
    g_pLLVMVars = &vars;
    g_fZTC = true;
    g_bRoomSpeedSync = false;
    INITIALIZE_Run_Global();
    if (!GetResolution(image.data(), static_cast<uint32_t>(image.size())) ||
        !LoadGameData(image.data(), static_cast<uint32_t>(image.size())))
        return false;
    Game_Prepare();
    Run_Start();
    return true;
}

}  // namespace physics_game
