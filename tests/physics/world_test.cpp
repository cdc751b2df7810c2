// The physics world in writer-made rooms: sub-steps, pausing, collision
// categories, bodies that fall, collide and join, fixtures and joints.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "physics/physics_fixture.h"

namespace physics_test {
namespace {

class PhysicsWorld : public PhysicsTest {};

float BodyY(CInstance* i)
{
    float x = 0, y = 0;
    i->m_pPhysicsObject->GetPosition(x, y);
    return y;
}

TEST_F(PhysicsWorld, RoomWithPhysicsMakesAWorldAndBodiesFromTheObjectTable)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 100, 100), At(kGround, 100002, 500, 900)});
    Load(w);
    Start();
    ASSERT_NE(World(), nullptr);
    EXPECT_FLOAT_EQ(World()->m_scale, 0.1f);
    CInstance* box = ById(100001);
    CInstance* ground = ById(100002);
    ASSERT_NE(box->m_pPhysicsObject, nullptr);
    ASSERT_NE(ground->m_pPhysicsObject, nullptr);
    EXPECT_EQ(box->m_pPhysicsObject->GetType(), 2);
    EXPECT_EQ(ground->m_pPhysicsObject->GetType(), 0);
    EXPECT_FLOAT_EQ(BodyY(box), 10.0f);
}

TEST_F(PhysicsWorld, ScaleNotAboveZeroMakesNoWorld)
{
    for (float scale : {0.0f, -0.5f}) {
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 100, 100)}, true, scale);
        Load(w);
        Start();
        EXPECT_EQ(World(), nullptr) << scale;
        EXPECT_EQ(ById(100001)->m_pPhysicsObject, nullptr);
    }
}

TEST_F(PhysicsWorld, CreatingAWorldNeedsAScaleAboveZero)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 100, 100)});
    w.rooms[0]->physics = false;
    Load(w);
    Start();
    ASSERT_EQ(World(), nullptr);
    ZTErrorCapture capture;
    Call("physics_world_create", {0});
    EXPECT_EQ(World(), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Unable to create a physics world: the pixel-to-metre scale 0 is not greater than 0");
    Call("physics_world_create", {0.05});
    ASSERT_NE(World(), nullptr);
    // An existing world keeps its scale unless the new one is above 0.
    Call("physics_world_create", {-1});
    EXPECT_FLOAT_EQ(World()->m_scale, 0.05f);
    Call("physics_world_create", {0.2});
    EXPECT_FLOAT_EQ(World()->m_scale, 0.2f);
    EXPECT_EQ(capture.messages().size(), 1u);
}

// A scale whose conversions overflow (or vanish) would carry infinities into
// instance positions: every way in refuses it, and a usable one keeps the
// bodies' positions finite through a simulated step.
TEST_F(PhysicsWorld, ScalesThatOverflowTheConversionsAreRefused)
{
    const float kInf = INFINITY;
    struct Case {
        float scale;
        const char* fault;  // null: usable
    } const kCases[] = {
        {1e-40f, "is outside 1e-09 to 1e+09"},  // subnormal: its reciprocal is infinite
        {1e-12f, "is outside 1e-09 to 1e+09"},
        {1e12f, "is outside 1e-09 to 1e+09"},
        {kInf, "is outside 1e-09 to 1e+09"},
        {NAN, "is not greater than 0"},
        {-kInf, "is not greater than 0"},
        {2e-9f, nullptr},
        {0.1f, nullptr},
        {1e4f, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scale);
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", double(c.scale));
        // The room's own data. (At the least scales the box is too small for
        // the library's shapes; that is reported and leaves it without a body.)
        {
            ZTErrorCapture shapes;
            gamedata::GameDataWriter w;
            PhysicsGame(w, {At(kBox, 100001, 100, 100)}, true, c.scale);
            Load(w);
            Start();
            EXPECT_EQ(World() != nullptr, c.fault == nullptr);
            if (World() != nullptr) {
                World()->Update(30, false);
                EXPECT_TRUE(std::isfinite(ById(100001)->m_x) && std::isfinite(ById(100001)->m_y));
                EXPECT_FLOAT_EQ(ById(100001)->m_x, 100.0f);
            }
        }
        // physics_world_create in a room without a world, then in one with a world of scale 0.1.
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 100, 100)});
        w.rooms[0]->physics = false;
        Load(w);
        Start();
        ZTErrorCapture capture;
        Call("physics_world_create", {double(c.scale)});
        EXPECT_EQ(World() != nullptr, c.fault == nullptr);
        if (c.fault != nullptr) {
            ASSERT_EQ(capture.messages().size(), 1u);
            EXPECT_EQ(capture.messages()[0],
                      std::string("Unable to create a physics world: the pixel-to-metre scale ") + scale + " " + c.fault);
            Call("physics_world_create", {0.1});
        }
        ASSERT_NE(World(), nullptr);
        World()->SetPixelToMetreScale(0.1f);
        capture.clear();
        Call("physics_world_create", {double(c.scale)});
        EXPECT_FLOAT_EQ(World()->m_scale, c.fault == nullptr ? c.scale : 0.1f);
        // Not above 0 keeps the world quietly, as it always has.
        const bool reported = c.fault != nullptr && c.scale > 0.0f;
        ASSERT_EQ(capture.messages().size(), reported ? 1u : 0u);
        if (reported) {
            EXPECT_EQ(capture.messages()[0],
                      std::string("Unable to change the physics world's pixel-to-metre scale: ") + scale + " " + c.fault);
        }
    }
}

// A body placed from a pixel position whose metres are not finite (or past
// what the world takes) stays where it was, with an error, and the step after
// it copies back finite positions.
TEST_F(PhysicsWorld, BodyPositionsThatAreNotFiniteInMetresMoveNothing)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 100, 100)});
    Load(w);
    Start();
    CInstance* box = ById(100001);
    ASSERT_NE(box->m_pPhysicsObject, nullptr);
    for (const char* variable : {"phy_position_x", "phy_position_y"}) {
        for (double pixels : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, 1e20}) {
            SCOPED_TRACE(std::string(variable) + " " + std::to_string(pixels));
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            box->m_pPhysicsObject->GetPosition(x0, y0);
            RValue value;
            MakeReal(&value, pixels);
            ZTErrorCapture capture;
            Variable_SetValue_Direct(box, Variable_BuiltIn_Find(variable), ARRAY_INDEX_NO_INDEX, &value);
            EXPECT_EQ(capture.messages().size(), 1u);
            box->m_pPhysicsObject->GetPosition(x1, y1);
            EXPECT_EQ(x1, x0);
            EXPECT_EQ(y1, y0);
            World()->Update(30, false);
            EXPECT_TRUE(std::isfinite(box->m_x) && std::isfinite(box->m_y));
        }
    }
}

TEST_F(PhysicsWorld, SubStepsFollowUpdateSpeedOverRoomSpeed)
{
    // A body falling from rest under 10 m/s^2 moves g * sum(h_k * t_k) in one
    // game step, where the library integrates velocity before position.
    struct Case {
        int updateSpeed, roomSpeed;
        double metres;
    } const kCases[] = {
        {60, 30, 10.0 * (1.0 / 3600 + 2.0 / 3600)},                          // two steps of 1/60
        {45, 30, 10.0 * (1.0 / 2025 + 0.5 / 45 * 1.5 / 45)},                  // one and a half
        {30, 60, 10.0 * (0.5 / 30) * (0.5 / 30)},                            // half a step of 1/30
        {30, 30, 10.0 / 900},                                                 // one step
        {60, 0, 0.0},                                                         // room speed 0: nothing
    };
    for (const Case& c : kCases) {
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 100, 100)});
        Load(w);
        Start();
        CPhysicsWorld* world = World();
        ASSERT_NE(world, nullptr);
        world->m_updateSpeed = c.updateSpeed;
        CInstance* box = ById(100001);
        const float before = BodyY(box);
        world->Update(c.roomSpeed, false);
        EXPECT_NEAR(BodyY(box) - before, c.metres, 1e-6) << c.updateSpeed << "/" << c.roomSpeed;
        if (c.roomSpeed > 0) {
            EXPECT_NEAR(box->m_y, BodyY(box) / 0.1f, 1e-3);
        }
    }
}

TEST_F(PhysicsWorld, PausedWorldAdvancesPathsOnly)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 500, 860), At(kGround, 100002, 500, 900), At(kGround, 100003, 100, 200)});
    w.paths = {StraightPath()};
    Load(w);
    Start();
    World()->m_paused = true;
    // The static ground on a path moves along it, and its body with it.
    CInstance* walker = ById(100003);
    walker->Assign_Path(0, 2, 1, 0, true, 0);
    Frames(20);
    EXPECT_NEAR(walker->m_x, 140.0f, 1e-3);
    float bodyX = 0, bodyY = 0;
    walker->m_pPhysicsObject->GetPosition(bodyX, bodyY);
    EXPECT_NEAR(bodyX, 14.0f, 1e-4);
    EXPECT_FLOAT_EQ(ById(100001)->m_y, 860.0f);
    EXPECT_TRUE(rooms_test::g_log.empty());
    World()->m_paused = false;
    Frames(20);
    EXPECT_FALSE(rooms_test::g_log.empty()) << "the box lands and raises its collision event";
}

TEST_F(PhysicsWorld, OnlyObjectsWithACollisionEventCollide)
{
    for (bool event : {false, true}) {
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 500, 800), At(kGround, 100002, 500, 900)}, event);
        Load(w);
        Start();
        Frames(60);
        const float y = ById(100001)->m_y;
        if (event) {
            // Resting on the ground's top (884) with its half height (16), within the library's slop.
            EXPECT_NEAR(y, 868.0f, 0.5f);
            EXPECT_EQ(ById(100002)->m_y, 900.0f);
        } else {
            EXPECT_GT(y, 950.0f) << "falls through";
        }
    }
}

TEST_F(PhysicsWorld, SolidContactsRaiseAnEventEveryStepSensorsOnceAtTheBegin)
{
    for (bool sensor : {false, true}) {
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 500, 800), At(kGround, 100002, 500, 900)});
        w.objects[kBox]->sensor = sensor;
        Load(w);
        Start();
        rooms_test::g_log.clear();
        Frames(90);
        if (sensor) {
            EXPECT_EQ(rooms_test::g_log.size(), 1u) << "the sensor passes through the ground";
            EXPECT_GT(ById(100001)->m_y, 950.0f);
            continue;
        }
        // One event a step from the landing until the resting box falls asleep.
        ASSERT_GE(rooms_test::g_log.size(), 10u);
        long long previous = -1;
        for (const std::string& line : rooms_test::g_log) {
            const long long frame = std::stoll(line.substr(1));
            if (previous >= 0) {
                EXPECT_EQ(frame, previous + 1) << line;
            }
            previous = frame;
        }
    }
}

TEST_F(PhysicsWorld, ContactQueriesAnswerInsideTheCollisionEventOnly)
{
    // Each sub-step registers one more manifold of two points for the pair.
    struct Case {
        int updateSpeed, points;
    } const kCases[] = {{30, 2}, {60, 4}};
    for (const Case& c : kCases) {
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 500, 860), At(kGround, 100002, 500, 900)});
        Load(w);
        Start();
        World()->m_updateSpeed = c.updateSpeed;
        struct Seen {
            int points = 0;
            float x[5] = {-1, -1, -1, -1, -1}, y[5] = {-1, -1, -1, -1, -1}, nx = 0, ny = 0;
            bool past = true, groundPart = false;
        } seen;
        rooms_test::g_action = [&](int, CInstance* self) {
            CPhysicsWorld* world = World();
            seen.points = world->GetCurrentContactPointCount(self);
            for (int i = 0; i < seen.points; ++i) world->GetCurrentContactPosition(self, i, seen.x[i], seen.y[i]);
            seen.past = world->GetCurrentContactPosition(self, seen.points, seen.x[4], seen.y[4]);
            world->GetCurrentContactNormal(self, seen.points - 1, seen.nx, seen.ny);
            seen.groundPart = world->GetValidCollisionData(ById(100002));
        };
        Frames(20);
        // The box's bottom edge on the ground's top, at 884: each manifold's
        // two points at its corners.
        EXPECT_EQ(seen.points, c.points) << c.updateSpeed;
        EXPECT_FALSE(seen.past);
        EXPECT_EQ(seen.x[4], -1.0f) << "left untouched";
        for (int i = 0; i < c.points; i += 2) {
            EXPECT_NEAR(std::min(seen.x[i], seen.x[i + 1]), 484.0f, 0.5f) << i;
            EXPECT_NEAR(std::max(seen.x[i], seen.x[i + 1]), 516.0f, 0.5f) << i;
            EXPECT_NEAR(seen.y[i], 884.0f, 0.5f) << i;
        }
        EXPECT_NEAR(std::fabs(seen.ny), 1.0f, 1e-4);
        EXPECT_NEAR(seen.nx, 0.0f, 1e-4);
        EXPECT_TRUE(seen.groundPart) << "the other instance of the contact";
        // Between steps no contact is current.
        EXPECT_EQ(World()->GetCurrentContactPointCount(ById(100001)), 0);
        EXPECT_FALSE(World()->GetValidCollisionData(ById(100001)));
        rooms_test::g_action = nullptr;
    }
}

TEST_F(PhysicsWorld, AFixtureRemovedByTheFirstEventIsGoneForTheSecond)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 500, 860), At(kBox, 100002, 500, 800), At(kGround, 100003, 500, 900)});
    w.objects[0]->events.push_back(Ev(4, kBox, 1));
    Load(w);
    Start();
    int boxEvents = 0, firstCount = -1, secondCount = -1;
    rooms_test::g_action = [&](int code, CInstance* self) {
        if (code != 1) return;
        if (++boxEvents == 1) {
            firstCount = World()->GetCurrentContactPointCount(self);
            EXPECT_TRUE(self->m_pPhysicsObject->RemoveFixture(0));
        } else if (boxEvents == 2) {
            secondCount = World()->GetCurrentContactPointCount(self);
        }
    };
    Frames(60);
    EXPECT_EQ(boxEvents, 2) << "the pair's two events, then no contact";
    EXPECT_GT(firstCount, 0);
    EXPECT_EQ(secondCount, 0);
}

TEST_F(PhysicsWorld, WriterRoomRunsToTheSamePlaces)
{
    // Two boxes fall on the ground, a third hangs from the first by a
    // revolute joint; positions and angles after 90 steps, compared whole.
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 400, 780), At(kBox, 100002, 410, 700), At(kBox, 100003, 300, 780),
                    At(kGround, 100004, 500, 900)});
    // Boxes collide with each other too.
    w.objects[0]->events.push_back(Ev(4, kBox, 1));
    Load(w);
    Start();
    CPhysicsWorld* world = World();
    const int joint = world->CreateRevoluteJoint(ById(100001)->m_pPhysicsObject, ById(100003)->m_pPhysicsObject, 350,
                                                 780, 0, 0, false, 0, 0, false, false);
    EXPECT_EQ(CPhysicsJointFactory::FindJoint(static_cast<unsigned>(joint))->m_kind, ePhysicsJoint_Revolute);
    Frames(90);
    struct Place {
        int id;
        float x, y, angle;
    } const kPlaces[] = {
        {100001, 400.6605f, 867.8358f, -0.0652f},
        {100002, 413.1338f, 835.6960f, -0.2194f},
        {100003, 300.6605f, 867.8135f, 0.0396f},
        {100004, 500, 900, 0},
    };
    for (const Place& p : kPlaces) {
        CInstance* i = ById(p.id);
        EXPECT_NEAR(i->m_x, p.x, 0.01f) << p.id;
        EXPECT_NEAR(i->m_y, p.y, 0.01f) << p.id;
        EXPECT_NEAR(i->m_imageAngle, p.angle, 0.01f) << p.id;
    }
}

TEST_F(PhysicsWorld, CategoriesFollowCollisionPairsAndRunOutAt32)
{
    // Object k (0..32) collides with itself; object 33 is a child of object 0
    // that inherits its one pair and so shares its category.
    gamedata::GameDataWriter w;
    PhysicsGame(w, {});
    std::vector<gamedata::Object> objects;
    for (int k = 0; k < 33; ++k) {
        gamedata::Object o;
        o.name = "obj" + std::to_string(k);
        o.usesPhysics = true;
        o.events = {Ev(4, k, 0)};
        objects.push_back(o);
    }
    gamedata::Object child;
    child.name = "child";
    child.parent = 0;
    objects.push_back(child);
    w.objects.assign(objects.begin(), objects.end());
    w.rooms[0]->instances = {};
    Load(w);
    Start();
    CPhysicsWorld* world = World();
    ASSERT_NE(world, nullptr);
    ZTErrorCapture capture;
    for (int k = 0; k < 32; ++k) EXPECT_EQ(world->BuildCollisionBits(k), k);
    EXPECT_EQ(world->BuildCollisionBits(33), 0) << "the child shares its parent's category";
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(world->BuildCollisionBits(32), -1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Unable to assign a collision category for object obj32.\nConsider using "
                                      "parenting to reduce collision overheads where possible.");
    EXPECT_EQ(world->CategoryBits(5), 1u << 5);
    EXPECT_EQ(world->MaskBits(5), 1u << 5) << "a self pair masks its own category";
}

TEST_F(PhysicsWorld, PolygonPointsAreCheckedAsTheyCome)
{
    ZTErrorCapture capture;
    CPhysicsFixture* f = CPhysicsFixtureFactory::CreateFixture();
    f->SetPolygonShape();
    // Anti-clockwise on screen: the third point errors and stays.
    EXPECT_TRUE(f->AddShapePoint(0, 0));
    EXPECT_TRUE(f->AddShapePoint(10, 10));
    EXPECT_FALSE(f->AddShapePoint(10, 0));
    EXPECT_EQ(f->m_pointCount, 3);
    ASSERT_EQ(capture.messages().size(), 1u);
    char text[128];
    std::snprintf(text, sizeof text, "ERROR: The polygon shape for fixture %u is concave or ordered anti-clockwise",
                  f->m_id);
    EXPECT_EQ(capture.messages()[0], text);
    capture.clear();
    // A clockwise octagon takes 8 points; the 9th is refused silently.
    f->SetPolygonShape();
    for (int k = 0; k < 8; ++k) {
        const float a = -static_cast<float>(k) * 2.0f * 3.1415927f / 8.0f;
        EXPECT_TRUE(f->AddShapePoint(std::cos(-a) * 5, std::sin(-a) * 5)) << k;
    }
    EXPECT_FALSE(f->AddShapePoint(0, 0));
    EXPECT_EQ(f->m_pointCount, 8);
    // A box has no point list: a point after it is refused.
    f->SetBoxShape(1, 1);
    EXPECT_FALSE(f->AddShapePoint(0, 0));
    EXPECT_TRUE(capture.messages().empty());
    // A chain grows 8, 12, 18.
    f->SetChainShape(false);
    for (int k = 0; k < 13; ++k) f->AddShapePoint(static_cast<float>(k), 0);
    EXPECT_EQ(f->m_pointCapacity, 18);
    CPhysicsFixtureFactory::DestroyFixture(f->m_id);
}

TEST_F(PhysicsWorld, JointValuesConvertWithTheWorldScale)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 100, 100), At(kBox, 100002, 200, 100)}, true, 0.03125f);
    Load(w);
    Start();
    CPhysicsWorld* world = World();
    CPhysicsObject* a = ById(100001)->m_pPhysicsObject;
    CPhysicsObject* b = ById(100002)->m_pPhysicsObject;
    const int distance = world->CreateDistanceJoint(a, b, 100, 100, 200, 100, false);
    CPhysicsJoint* joint = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(distance));
    ASSERT_NE(joint, nullptr);
    EXPECT_NEAR(joint->GetValue(15), 100.0f, 1e-3);
    joint->SetValue(15, 64);
    EXPECT_NEAR(static_cast<b2DistanceJoint*>(joint->m_pJoint)->GetLength(), 2.0f, 1e-6);
    EXPECT_NEAR(joint->GetValue(15), 64.0f, 1e-4);
    // A rigid joint made longer holds the new length both ways.
    joint->SetValue(15, 160);
    const auto* rigid = static_cast<b2DistanceJoint*>(joint->m_pJoint);
    EXPECT_NEAR(rigid->GetMinLength(), 5.0f, 1e-6);
    EXPECT_NEAR(rigid->GetMaxLength(), 5.0f, 1e-6);
    // A gear needs revolute or prismatic joints.
    const int revolute = world->CreateRevoluteJoint(a, b, 150, 100, -0.5235988f, 1, true, 0, 0, false, false);
    EXPECT_NEAR(CPhysicsJointFactory::FindJoint(static_cast<unsigned>(revolute))->GetValue(19), -30.0f, 1e-4);
    EXPECT_EQ(world->CreateGearJoint(a, b, CPhysicsJointFactory::FindJoint(static_cast<unsigned>(revolute)), joint, 1),
              -1);
    // A rope keeps kind 10 and reads its maximum length under code 22.
    const int rope = world->CreateRopeJoint(a, b, 100, 100, 200, 100, 160, false);
    CPhysicsJoint* ropeJoint = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(rope));
    EXPECT_EQ(ropeJoint->m_kind, ePhysicsJoint_Rope);
    EXPECT_NEAR(ropeJoint->GetValue(22), 160.0f, 1e-3);
    EXPECT_EQ(ropeJoint->GetValue(15), 0.0f);
    // Deleting a body's instance takes its joints with it.
    Instance_DestroyPhysicsObject(ById(100001), Run_Room);
    EXPECT_EQ(CPhysicsJointFactory::FindJoint(static_cast<unsigned>(distance)), nullptr);
    EXPECT_EQ(CPhysicsJointFactory::FindJoint(static_cast<unsigned>(rope)), nullptr);
}

TEST_F(PhysicsWorld, BadValuesRaiseTheCheckErrorAndLeaveTheLibraryAlone)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 100, 100), At(kBox, 100002, 200, 100)});
    Load(w);
    Start();
    CPhysicsWorld* world = World();
    CPhysicsObject* a = ById(100001)->m_pPhysicsObject;
    CPhysicsObject* b = ById(100002)->m_pPhysicsObject;
    struct Case {
        const char* what;
        std::function<int()> act;  // -1 when refused
    } const kCases[] = {
        {"joint on one body", [&] { return world->CreateDistanceJoint(a, a, 0, 0, 1, 1, false); }},
        {"pulley ratio 0", [&] { return world->CreatePulleyJoint(a, b, 0, 0, 10, 0, 0, 0, 0, 0, 0, false); }},
        {"limits crossed", [&] { return world->CreateRevoluteJoint(a, b, 0, 0, 1, -1, true, 0, 0, false, false); }},
        {"friction force negative", [&] { return world->CreateFrictionJoint(a, b, 0, 0, -1, 0, false); }},
        {"friction torque infinite", [&] { return world->CreateFrictionJoint(a, b, 0, 0, 0, INFINITY, false); }},
        {"inertia below the centre's share", [&] { a->SetMass(2, 1, 0, 1); return -1; }},
        {"density negative", [&] { a->SetDensity(0, -1); return -1; }},
        {"position not a number", [&] { a->SetPosition(NAN, 0); return -1; }},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        EXPECT_EQ(c.act(), -1) << c.what;
        EXPECT_EQ(capture.messages().size(), 1u) << c.what;
    }
    EXPECT_GT(a->GetDensity(0), 0.0f);
    // A degenerate polygon does not reach a body.
    CPhysicsFixture* line = CPhysicsFixtureFactory::CreateFixture();
    line->SetPolygonShape();
    line->AddShapePoint(0, 0);
    line->AddShapePoint(1, 0);
    line->AddShapePoint(2, 0);
    line->SetDensity(1);
    ZTErrorCapture capture;
    EXPECT_EQ(world->CreateBody(line, ById(100001), 0, 0, false), -1);
    EXPECT_FALSE(capture.messages().empty());
    CPhysicsFixtureFactory::DestroyFixture(line->m_id);
    // Chain points closer than the library's weld distance, and a loop of two points.
    for (bool loop : {false, true}) {
        CPhysicsFixture* chain = CPhysicsFixtureFactory::CreateFixture();
        chain->SetChainShape(loop);
        chain->AddShapePoint(0, 0);
        chain->AddShapePoint(loop ? 1.0f : 0.001f, 0);
        capture.clear();
        EXPECT_EQ(world->CreateBody(chain, ById(100002), 0, 0, false), -1) << loop;
        EXPECT_EQ(capture.messages().size(), 1u) << loop;
        CPhysicsFixtureFactory::DestroyFixture(chain->m_id);
    }
}

TEST_F(PhysicsWorld, DebugFlagsSelectWhatTheLibraryDraws)
{
    struct Case {
        unsigned flags;
        uint32_t library;
        bool pairs;
    } const kCases[] = {
        {0, 0, false},
        {1, b2Draw::e_shapeBit, false},
        {2, b2Draw::e_jointBit, false},
        {4, b2Draw::e_centerOfMassBit, false},
        {8, b2Draw::e_aabbBit, false},
        {16, 0, false},
        {32, 0, false},
        {64, 0, true},
        {0xFFFFFF80u, 0, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(CPhysicsWorld::DebugDrawMask(c.flags), c.library) << c.flags;
        EXPECT_EQ((c.flags & 64) != 0, c.pairs);
    }
}

}  // namespace
}  // namespace physics_test
