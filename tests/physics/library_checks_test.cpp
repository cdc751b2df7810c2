// What scripts hand the physics library is checked first, because the
// library's own checks end the program: polygons in the library's own
// arithmetic on every path that builds one, gear joints, update rates, mass
// properties and pushes on bodies; joint forces and motor values per update;
// particles far from the origin.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Physics/Physics_Box2D.h"
#include "physics/physics_fixture.h"

namespace physics_test {
namespace {

using Points = std::vector<std::pair<float, float>>;

// Polygons in room pixels (scale 0.1) that pass a hull built in double
// precision but not the library's single-precision one.
// A 40-metre sliver of 1.26e-5 square metres.
const Points kSliver = {{-640.0f, 629.0f}, {-304.5f, 411.1f}, {-552.434509f, 572.128113f}};
// A 1-metre box with one corner ten million metres away.
const Points kFarCorner = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}, {1e8f, 1e8f}};

std::vector<b2Vec2> Metres(const Points& points)
{
    std::vector<b2Vec2> out;
    for (const auto& [x, y] : points) out.emplace_back(x * 0.1f, y * 0.1f);
    return out;
}

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

TEST(PhysicsPolygonCheck, AgreesWithTheLibraryBitForBit)
{
    // Point sets of every kind the check meets: spread, slivers, a far
    // corner, points about the weld distance apart, rings far from the origin.
    std::mt19937 random(106);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    int passed = 0, refused = 0;
    for (int t = 0; t < 6000; ++t) {
        const int n = 3 + static_cast<int>(random() % 6);
        const float size = std::pow(10.0f, static_cast<float>(static_cast<int>(random() % 16) - 6));
        const int kind = t % 5;
        b2Vec2 p[b2_maxPolygonVertices];
        for (int i = 0; i < n; ++i) {
            switch (kind) {
            case 0: p[i].Set(uniform(-size, size), uniform(-size, size)); break;
            case 1: p[i].Set(uniform(0, size), uniform(0, 1e-6f) * size); break;
            case 2: p[i] = i == 0 ? b2Vec2(size, size) : b2Vec2(uniform(-0.5f, 0.5f), uniform(-0.5f, 0.5f)); break;
            case 3: p[i].Set(static_cast<float>(random() % 4) * 0.0024f, static_cast<float>(random() % 4) * 0.0024f); break;
            default: {
                const float a = static_cast<float>(i) * 6.2831853f / static_cast<float>(n);
                p[i].Set(1e6f + size * std::cos(a), size * std::sin(a));
            }
            }
        }
        PhysicsPolygonOutline outline;
        if (!PhysicsPolygonOutlineOf(p, n, outline)) {
            ++refused;
            continue;
        }
        ++passed;
        b2PolygonShape shape;
        shape.Set(p, n);
        b2MassData mass;
        shape.ComputeMass(&mass, 1.0f);
        ASSERT_EQ(shape.m_count, outline.count) << t;
        EXPECT_TRUE(SameBits(shape.m_vertices, outline.vertices, sizeof(b2Vec2) * static_cast<size_t>(outline.count)))
            << t;
        EXPECT_TRUE(SameBits(&shape.m_centroid, &outline.centroid, sizeof(b2Vec2))) << t;
        EXPECT_TRUE(SameBits(&mass.mass, &outline.area, sizeof(float))) << t;
    }
    EXPECT_GT(passed, 3000);
    EXPECT_GT(refused, 1000);
}

TEST(PhysicsPolygonCheckDeathTest, RefusesWhatTheLibraryAssertsOn)
{
    for (const Points* points : {&kSliver, &kFarCorner}) {
        const std::vector<b2Vec2> p = Metres(*points);
        const int n = static_cast<int>(p.size());
        EXPECT_FALSE(PhysicsPolygonIsSound(p.data(), n));
        EXPECT_DEATH(
            {
                b2PolygonShape shape;
                shape.Set(p.data(), n);
            },
            "");
    }
}

class LibraryChecks : public PhysicsTest {
protected:
    // Boxes at 100001 and 100002, the ground at 100003.
    void StartRoom(std::vector<gamedata::Object> extra = {})
    {
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kBox, 100001, 300, 300), At(kBox, 100002, 600, 300), At(kGround, 100003, 500, 900)});
        for (gamedata::Object& o : extra) w.objects.push_back(o);
        Load(w);
        Start();
        ASSERT_NE(World(), nullptr);
    }

    // The built-in's result and the number of errors it raised.
    static double Counted(const char* name, std::vector<double> args, int& errors, CInstance* self = nullptr)
    {
        ZTErrorCapture capture;
        const double result = Call(name, std::move(args), self);
        errors = static_cast<int>(capture.messages().size());
        return result;
    }

    static double PolygonFixture(const Points& points, double density)
    {
        const double f = Call("physics_fixture_create", {});
        ZTErrorCapture quiet;  // points out of order are reported and kept
        Call("physics_fixture_set_polygon_shape", {f});
        for (const auto& [x, y] : points) Call("physics_fixture_add_point", {f, x, y});
        Call("physics_fixture_set_density", {f, density});
        return f;
    }

    static void BeginGroup()
    {
        Call("physics_particle_group_begin", {0, 0, 500, 500, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
    }
};

TEST_F(LibraryChecks, PolygonsTheLibraryAssertsOnAreRefusedOnEveryPath)
{
    StartRoom();
    CInstance* box = ById(100001);
    for (const Points* points : {&kSliver, &kFarCorner}) {
        const char* what = points == &kSliver ? "sliver" : "far corner";
        int errors = 0;
        for (double density : {0.0, 1.0}) {
            const double f = PolygonFixture(*points, density);
            EXPECT_EQ(Counted("physics_fixture_bind", {f, 100003}, errors, box), -1) << what;
            EXPECT_EQ(errors, 1) << what;
            EXPECT_EQ(Counted("physics_fixture_bind_ext", {f, 100002, 10, 0}, errors, box), -1) << what;
            EXPECT_EQ(errors, 1) << what;
            Call("physics_fixture_delete", {f});
        }
        BeginGroup();
        Call("physics_particle_group_polygon", {});
        for (const auto& [x, y] : *points) Call("physics_particle_group_add_point", {x, y});
        EXPECT_EQ(Counted("physics_particle_group_end", {}, errors), -1) << what;
        EXPECT_EQ(errors, 1) << what;
        const int list = dsListCreate();
        for (const auto& [x, y] : *points) {
            dsListAddDouble(list, x);
            dsListAddDouble(list, y);
        }
        Counted("physics_particle_delete_region_poly", {static_cast<double>(list)}, errors);
        EXPECT_EQ(errors, 1) << what;
    }
    EXPECT_EQ(World()->GetParticleSystem()->Count(), 0);
    World()->Update(30, false);
}

TEST_F(LibraryChecks, AnObjectsOwnShapeIsCheckedAtInstanceCreation)
{
    gamedata::GameDataWriter probe;
    PhysicsGame(probe, {});
    gamedata::Object sliver = *probe.objects[kBox];
    sliver.name = "obj_sliver";
    sliver.points = kSliver;
    ZTErrorCapture capture;
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(2, 100004, 400, 400), At(kBox, 100001, 300, 300)});
    w.objects.push_back(sliver);
    Load(w);
    Start();
    ASSERT_NE(World(), nullptr);
    EXPECT_EQ(ById(100004)->m_pPhysicsObject, nullptr);
    EXPECT_NE(ById(100001)->m_pPhysicsObject, nullptr);
    EXPECT_FALSE(capture.messages().empty());
}

TEST_F(LibraryChecks, ShapesThatAnOffsetWouldMergeAreRefused)
{
    // Ten million metres out a float steps by whole metres: a small box and a
    // chain of points a tenth of a metre apart fall onto single points.
    StartRoom();
    CInstance* box = ById(100001);
    const double far = 1e8;
    struct Case {
        const char* what;
        std::function<double()> make;  // the fixture
    } const kCases[] = {
        {"box with density", [] {
             const double f = Call("physics_fixture_create", {});
             Call("physics_fixture_set_box_shape", {f, 1, 1});
             Call("physics_fixture_set_density", {f, 1});
             return f;
         }},
        {"polygon without density", [] { return PolygonFixture({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, 0); }},
        {"chain", [] {
             const double f = Call("physics_fixture_create", {});
             Call("physics_fixture_set_chain_shape", {f, 0});
             for (int k = 0; k < 4; ++k) Call("physics_fixture_add_point", {f, k * 1.0, 0});
             return f;
         }},
    };
    // The definition's own points, which every binding leaves as they were.
    auto points = [](double f) {
        const b2Shape* shape = CPhysicsFixtureFactory::FindFixture(static_cast<unsigned>(f))->m_pFixtureDef->shape;
        if (shape->GetType() == b2Shape::e_chain) {
            const auto* chain = static_cast<const b2ChainShape*>(shape);
            return std::vector<b2Vec2>(chain->m_vertices, chain->m_vertices + chain->m_count);
        }
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        return std::vector<b2Vec2>(polygon->m_vertices, polygon->m_vertices + polygon->m_count);
    };
    for (const Case& c : kCases) {
        const double f = c.make();
        int errors = 0;
        EXPECT_EQ(Counted("physics_fixture_bind_ext", {f, 100002, far, 0}, errors, box), -1) << c.what;
        EXPECT_EQ(errors, 1) << c.what;
        // Near the body the same shape binds; a binding's offset is not kept in it.
        for (double offset : {10.0, 12345.67, 10.0}) {
            const std::vector<b2Vec2> before = points(f);
            EXPECT_GE(Counted("physics_fixture_bind_ext", {f, 100002, offset, 0}, errors, box), 0) << c.what;
            EXPECT_EQ(errors, 0) << c.what;
            const std::vector<b2Vec2> after = points(f);
            EXPECT_TRUE(after.size() == before.size() &&
                        SameBits(after.data(), before.data(), sizeof(b2Vec2) * before.size()))
                << c.what << " " << offset;
        }
        Call("physics_fixture_delete", {f});
    }
    World()->Update(30, false);
}

TEST_F(LibraryChecks, GearsTurnOnlyDynamicSecondBodies)
{
    StartRoom();
    // The second body of each joint is what a gear turns: the ground is static.
    auto revolute = [](double a, double b) {
        return Call("physics_joint_revolute_create", {a, b, 450, 300, 0, 0, 0, 0, 0, 0, 0});
    };
    auto prismatic = [](double a, double b) {
        return Call("physics_joint_prismatic_create", {a, b, 450, 300, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    };
    const double ontoGround = revolute(100001, 100003);
    const double slideGround = prismatic(100002, 100003);
    const double ontoBox = revolute(100003, 100001);
    const double slideBox = prismatic(100003, 100002);
    for (double id : {ontoGround, slideGround, ontoBox, slideBox}) ASSERT_GE(id, 1);
    struct Case {
        double first, second;
        bool made;
    } const kCases[] = {
        {ontoGround, slideBox, false},
        {ontoBox, slideGround, false},
        {ontoGround, slideGround, false},
        {ontoBox, slideBox, true},
    };
    for (const Case& c : kCases) {
        int errors = 0;
        const double gear = Counted("physics_joint_gear_create", {100001, 100002, c.first, c.second, 1}, errors);
        EXPECT_EQ(gear >= 1, c.made) << c.first << " " << c.second;
        EXPECT_EQ(errors, c.made ? 0 : 1) << c.first << " " << c.second;
        if (!c.made) {
            EXPECT_EQ(gear, -1);
        }
    }
    World()->Update(30, false);
}

TEST_F(LibraryChecks, UpdateSpeedAndIterationsAreBounded)
{
    StartRoom();
    CPhysicsWorld* world = World();
    struct Case {
        const char* builtin;
        double value;
        bool taken;
    } const kCases[] = {
        {"physics_world_update_speed", 60, true},          {"physics_world_update_speed", 0, true},
        {"physics_world_update_speed", 10000, true},       {"physics_world_update_speed", 10001, false},
        {"physics_world_update_speed", 1 << 30, false},    {"physics_world_update_speed", -1, false},
        {"physics_world_update_iterations", 0, true},      {"physics_world_update_iterations", 1000, true},
        {"physics_world_update_iterations", 1001, false},  {"physics_world_update_iterations", INT32_MAX, false},
        {"physics_world_update_iterations", -5, false},    {"physics_world_update_iterations", 10, true},
    };
    for (const Case& c : kCases) {
        const bool speed = std::strcmp(c.builtin, "physics_world_update_speed") == 0;
        const int32_t before = speed ? world->m_updateSpeed : world->m_iterations;
        int errors = 0;
        Counted(c.builtin, {c.value}, errors);
        const int32_t after = speed ? world->m_updateSpeed : world->m_iterations;
        ASSERT_EQ(errors, c.taken ? 0 : 1) << c.builtin << " " << c.value;
        ASSERT_EQ(after, c.taken ? static_cast<int32_t>(c.value) : before) << c.builtin << " " << c.value;
    }
    // Rates set around the setters step as the bounds do, in whole steps
    // (a float count stops going down past 2^24).
    CPhysicsObject* body = ById(100001)->m_pPhysicsObject;
    float x0 = 0, y0 = 0;
    body->GetPosition(x0, y0);
    auto fall = [&](int32_t speed, int32_t iterations) {
        body->SetPosition(x0, y0);
        body->SetLinearVelocity(0, 0);
        world->m_updateSpeed = speed;
        world->m_iterations = iterations;
        world->Update(30, false);
        float x = 0, y = 0;
        body->GetPosition(x, y);
        return y - y0;
    };
    const float bounded = fall(CPhysicsWorld::kMostUpdateSpeed, CPhysicsWorld::kMostIterations);
    EXPECT_EQ(fall(INT32_MAX, INT32_MAX), bounded);
    EXPECT_EQ(fall((1 << 24) + 3, 10), bounded);
    // 333 steps of 1/10000 s and a third of one: about 10 / 2 * (1/30)^2 metres.
    EXPECT_NEAR(bounded, 10.0 / 2 / 900, 1e-4);
}

TEST_F(LibraryChecks, JointForcesAndMotorValuesAreImpulsesOverTheUpdateSpeed)
{
    StartRoom();
    CPhysicsWorld* world = World();
    world->SetUpdateSpeed(60);
    const double mass = 3.2 * 3.2 * 0.5;  // the 32-pixel box at 0.1 metres a pixel
    const double perStep2 = 1.0 / 3600;    // (1 / update speed)^2
    // A box held at its centre against gravity; a second turned by a motor at
    // its most torque, a third pushed along the ground by one at its most force.
    CInstance* held = ById(100001);
    CInstance* turned = ById(100002);
    const double hold =
        Call("physics_joint_revolute_create", {100003, 100001, held->m_x, held->m_y, 0, 0, 0, 0, 0, 0, 0});
    const double turn =
        Call("physics_joint_revolute_create", {100003, 100002, turned->m_x, turned->m_y, 0, 0, 0, 100, 10, 1, 0});
    world->Update(30, false);
    world->Update(30, false);
    auto value = [](double joint, int code) { return Call("physics_joint_get_value", {joint, double(code)}); };
    EXPECT_NEAR(value(hold, 4), 0.0, 1e-5);
    EXPECT_NEAR(value(hold, 5), -mass * 10 * perStep2, 1e-4);
    EXPECT_NEAR(value(hold, 6), 0.0, 1e-5);
    EXPECT_NEAR(std::fabs(value(turn, 9)), 100 * perStep2, 1e-5);
    Call("physics_joint_delete", {turn});
    const double slide = Call("physics_joint_prismatic_create",
                              {100003, 100002, turned->m_x, turned->m_y, 1, 0, 0, 0, 0, 100, 10, 1, 0});
    world->Update(30, false);
    EXPECT_NEAR(std::fabs(value(slide, 13)), 100 * perStep2, 1e-5);
}

TEST_F(LibraryChecks, MassPropertiesAndPushesKeepVelocitiesFinite)
{
    StartRoom();
    CInstance* box = ById(100001);
    CPhysicsObject* body = box->m_pPhysicsObject;
    World()->SetGravity(0, 0);
    struct Case {
        const char* builtin;
        std::vector<double> args;
        bool taken;
    } const kCases[] = {
        {"physics_mass_properties", {1e-30, 0, 0, 1}, false},
        {"physics_mass_properties", {1, 0, 0, 1e-30}, false},
        {"physics_mass_properties", {1, 10, 0, 0.5}, false},  // 0.5 - 1 * 1^2 about the centre
        {"physics_mass_properties", {1, 0, 0, 1}, true},
        // At the centre of mass, in metres a second (squared for forces).
        {"physics_apply_local_impulse", {0, 0, 1e9, 0}, true},
        {"physics_apply_local_impulse", {0, 0, 1e9, 0}, false},
        {"physics_apply_local_impulse", {0, 0, -1e9, 0}, true},
        {"physics_apply_angular_impulse", {1e9}, true},
        {"physics_apply_angular_impulse", {1e9}, false},
        {"physics_apply_local_force", {0, 0, 1e9, 0}, true},
        {"physics_apply_torque", {1e9}, true},
        {"physics_apply_local_force", {20, 0, 0, 1e9}, false},  // two metres out: 2e9 about the centre
    };
    for (const Case& c : kCases) {
        int errors = 0;
        Counted(c.builtin, c.args, errors, box);
        EXPECT_EQ(errors, c.taken ? 0 : 1) << c.builtin << " " << c.args[0];
    }
    EXPECT_FLOAT_EQ(body->GetMass(), 1.0f);
    // A body made light by its density takes no push it cannot hold.
    body->SetAngularVelocity(0);
    body->SetLinearVelocity(0, 0);
    World()->GetWorld()->ClearForces();
    Call("physics_set_density", {0, 1e-30}, box);
    int errors = 0;
    Counted("physics_apply_impulse", {300, 300, 1, 0}, errors, box);
    EXPECT_EQ(errors, 1);
    for (int k = 0; k < 3; ++k) World()->Update(30, false);
    EXPECT_TRUE(std::isfinite(box->m_x) && std::isfinite(box->m_y)) << box->m_x << " " << box->m_y;
    float vx = 0, vy = 0;
    body->GetLinearVelocity(vx, vy);
    EXPECT_TRUE(std::isfinite(vx) && std::isfinite(vy) && std::isfinite(body->GetAngularVelocity()));
}

TEST_F(LibraryChecks, ParticlesFarFromTheOriginStepWithoutOverflow)
{
    StartRoom();
    // A tenth of a metre across: nine billion cells out to where these are.
    Call("physics_particle_set_radius", {0.5});
    for (double x : {-9e9, 9e9})
        for (double y : {-9e9, 9e9, 0.0}) {
            Call("physics_particle_create", {0, x, y, 0, 0, 0xFFFFFF, 1, 0});
            Call("physics_particle_create", {0, x, y + 0.5, 0, 0, 0xFFFFFF, 1, 0});
        }
    ASSERT_EQ(World()->GetParticleSystem()->Count(), 12);
    for (int k = 0; k < 3; ++k) World()->Update(30, false);
    EXPECT_EQ(World()->GetParticleSystem()->Count(), 12);
    for (int i = 0; i < 12; ++i) {
        const ParticleVec p = World()->GetParticleSystem()->Positions()[i];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << i;
    }
}

}  // namespace
}  // namespace physics_test
