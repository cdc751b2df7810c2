// Writer-made physics rooms: a 32 x 32 sprite centred on its origin, a
// dynamic box object, a static ground object and the physics built-ins
// registered, driven through the main loop like a game.
#pragma once

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Time/Timing.h"
#include "motion/motion_fixture.h"

namespace physics_test {

using rooms_test::At;
using rooms_test::Ev;

constexpr int kBox = 0;     // 32 x 32, density 0.5
constexpr int kGround = 1;  // 640 x 32, static

inline std::vector<std::pair<float, float>> Square(float half)
{
    // Clockwise on screen.
    return {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
}

class PhysicsTest : public motion_test::MotionTest {
protected:
    void SetUp() override
    {
        MotionTest::SetUp();
        FINALIZE_Code_Function();
        InitPhysicsFunctions();
    }

    void TearDown() override
    {
        g_GameTimer.SetFrameRate(0);
        MotionTest::TearDown();
        FINALIZE_Code_Function();
    }

    // A room of the box and ground objects; boxCollidesWithGround gives the
    // box a collision event with the ground.
    static void PhysicsGame(gamedata::GameDataWriter& w, std::vector<gamedata::RoomInstance> instances,
                            bool boxCollidesWithGround = true, float scale = 0.1f)
    {
        BaseGame(w, std::move(instances));
        gamedata::Object box = *w.objects[0];
        box.name = "obj_box";
        box.usesPhysics = true;
        box.shape = 1;
        box.density = 0.5f;
        box.restitution = 0.0f;
        box.linearDamping = 0.0f;
        box.angularDamping = 0.0f;
        box.points = Square(16);
        if (boxCollidesWithGround) box.events = {Ev(4, kGround, 0)};
        gamedata::Object ground = box;
        ground.name = "obj_ground";
        ground.density = 0.0f;
        ground.points = {{-320, -16}, {320, -16}, {320, 16}, {-320, 16}};
        ground.events = {};
        w.objects = {box, ground};
        w.rooms[0]->physics = true;
        w.rooms[0]->pixelsToMetres = scale;
        w.rooms[0]->width = 1000;
        w.rooms[0]->height = 1000;
    }

    // Starts the game with the game timer at the room's 30 steps a second, as
    // a game that keeps its rate runs.
    void Start()
    {
        MotionTest::Start();
        g_GameTimer.SetFrameRate(30);
    }

    static CPhysicsWorld* World() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }
};

}  // namespace physics_test
