// Every particle kind and group kind comes to rest: a small block thrown
// down into a closed box under gravity loses what it was given and then
// stays still, no particle reporting more than 0.05 metres a second (0.1
// metre particles, 60 steps a second, energy counted at unit mass).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Box2D.h"

namespace particle_rest_test {
namespace {

constexpr float kDt = 1.0f / 60.0f;

struct Box {
    // Inside [0, 2] x [0, 2], or open ground: a floor at y = 2 without walls.
    explicit Box(bool closed = true) : world(b2Vec2(0.0f, 10.0f)), system(&world)
    {
        system.SetParticleRadius(0.1f);
        if (!closed) {
            Wall(1.0f, 2.25f, 20.0f, 0.25f);
            return;
        }
        Wall(-0.25f, 1.0f, 0.25f, 1.5f);
        Wall(2.25f, 1.0f, 0.25f, 1.5f);
        Wall(1.0f, -0.25f, 1.5f, 0.25f);
        Wall(1.0f, 2.25f, 1.5f, 0.25f);
    }

    void Wall(float x, float y, float hw, float hh)
    {
        b2BodyDef def;
        def.position.Set(x, y);
        b2PolygonShape shape;
        shape.SetAsBox(hw, hh);
        world.CreateBody(&def)->CreateFixture(&shape, 0.0f);
    }

    // A block centred at (x, y): of 5 x 5 particles, or of 9 x 9 at half extent 0.6.
    CPhysicsParticleGroup* Block(float x, float y, uint32_t flags, uint32_t groupFlags, ParticleVec velocity,
                                 float half = 0.42f)
    {
        b2PolygonShape shape;
        shape.SetAsBox(half, half);
        ParticleGroupDef def;
        def.flags = flags;
        def.groupFlags = groupFlags;
        def.position = {x, y};
        def.linearVelocity = velocity;
        def.shape = &shape;
        return system.CreateGroup(def);
    }

    void Step(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            world.Step(kDt, 8, 3);
            system.Step(kDt);
        }
    }

    // Half the sum of the squared speeds, and the fastest speed.
    double Energy(float* fastest = nullptr) const
    {
        double energy = 0;
        float most = 0;
        for (int i = 0; i < system.Count(); ++i) {
            const ParticleVec v = system.Velocities()[i];
            const float speed = std::hypot(v.x, v.y);
            energy += 0.5 * double(speed) * speed;
            most = std::fmax(most, speed);
        }
        if (fastest != nullptr) *fastest = most;
        return energy;
    }

    b2World world;
    CPhysicsParticleSystem system;
};

TEST(ParticleRest, EveryKindSettlesInAClosedBox)
{
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t groupFlags;
        int blocks = 1;
        float half = 0.42f;
    } const kCases[] = {
        {"water", kParticleWater, 0},
        {"wall", kParticleWall, 0},
        {"spring", kParticleSpring, 0},
        {"elastic", kParticleElastic, 0},
        {"spring and elastic", kParticleSpring | kParticleElastic, 0},
        {"viscous", kParticleViscous, 0},
        {"powder piled several deep", kParticlePowder, 0, 1, 0.6f},
        {"tensile", kParticleTensile, 0},
        {"tensile and viscous", kParticleTensile | kParticleViscous, 0},
        {"colour mixing", kParticleColourMixing, 0},
        {"barrier", kParticleBarrier, 0},
        {"static pressure", kParticleStaticPressure, 0},
        {"reactive spring", kParticleReactive | kParticleSpring, 0},
        {"repulsive", kParticleRepulsive, 0},
        {"solid group", 0, kParticleGroupSolid},
        {"rigid group", 0, kParticleGroupRigid},
        {"rigid solid group", 0, kParticleGroupRigid | kParticleGroupSolid},
        {"group that may be empty", 0, kParticleGroupCanBeEmpty},
        {"repulsive blocks side by side", kParticleRepulsive, 0, 2},
        {"solid groups side by side", 0, kParticleGroupSolid, 2},
        {"barrier blocks side by side", kParticleBarrier, 0, 2},
        {"reactive elastic blocks side by side", kParticleReactive | kParticleElastic, 0, 2},
        {"rigid groups side by side", 0, kParticleGroupRigid, 2},
    };
    for (const Case& c : kCases) {
        auto box = std::make_unique<Box>();
        for (int b = 0; b < c.blocks; ++b)
            box->Block(c.blocks == 1 ? 1.0f : 0.55f + 0.9f * float(b), 1.0f, c.flags, c.groupFlags, {0.0f, 2.0f}, c.half);
        const double start = box->Energy();
        box->Step(30 * 60);
        float fastest = 0;
        const double energy = box->Energy(&fastest);
        EXPECT_LT(energy, 1e-3 * start) << c.what;
        EXPECT_LT(fastest, 0.05f) << c.what;
        ASSERT_TRUE(std::isfinite(energy)) << c.what;
    }
}

// Powder heaps and keeps its slopes, tension holds a puddle together: on
// open ground both stop spreading and stay still.
TEST(ParticleRest, HeapsAndPuddlesOnOpenGroundStopSpreading)
{
    for (uint32_t flags : {kParticlePowder, kParticleTensile}) {
        auto ground = std::make_unique<Box>(false);
        ground->Block(1.0f, 1.0f, flags, 0, {0.0f, 2.0f});
        ground->Step(30 * 60);
        const std::vector<ParticleVec> settled(ground->system.Positions(),
                                               ground->system.Positions() + ground->system.Count());
        ground->Step(5 * 60);
        float moved = 0, fastest = 0;
        for (size_t i = 0; i < settled.size(); ++i) {
            const ParticleVec p = ground->system.Positions()[i];
            moved = std::fmax(moved, std::hypot(p.x - settled[i].x, p.y - settled[i].y));
        }
        ground->Energy(&fastest);
        EXPECT_LT(moved, 0.01f) << flags;
        EXPECT_LT(fastest, 0.05f) << flags;
    }
}

}  // namespace
}  // namespace particle_rest_test
