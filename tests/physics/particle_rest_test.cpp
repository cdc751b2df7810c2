// Every particle kind and group kind comes to rest: a small block thrown
// down into a closed box under gravity loses what it was given and then
// stays still, no particle reporting more than 0.05 metres a second (0.1
// metre particles, 60 steps a second, energy counted at unit mass).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "physics/particle_lab.h"

namespace particle_rest_test {
namespace {

using particle_lab::Lab;

// Inside [0, size] x [0, size], or open ground: a floor at y = size without walls.
std::unique_ptr<Lab> Box(bool closed, float size = 2.0f)
{
    auto lab = std::make_unique<Lab>(10.0f);
    const float half = 0.5f * size;
    if (!closed) {
        lab->Box(half, size + 0.25f, 20.0f, 0.25f);
        return lab;
    }
    lab->Box(-0.25f, half, 0.25f, half + 0.5f);
    lab->Box(size + 0.25f, half, 0.25f, half + 0.5f);
    lab->Box(half, -0.25f, half + 0.5f, 0.25f);
    lab->Box(half, size + 0.25f, half + 0.5f, 0.25f);
    return lab;
}

// A block of columns x rows particles at the groups' spacing about (x, y).
CPhysicsParticleGroup* Grid(Lab& lab, float x, float y, int columns, int rows, uint32_t flags, uint32_t groupFlags)
{
    const float spacing = 0.15f;
    b2PolygonShape shape;
    // Grid points lie on whole spacings from the group's position: an even
    // count is centred half a spacing off it.
    shape.SetAsBox(0.5f * spacing * float(columns) - 0.05f, 0.5f * spacing * float(rows) - 0.05f,
                   b2Vec2(columns % 2 == 0 ? 0.5f * spacing : 0.0f, rows % 2 == 0 ? 0.5f * spacing : 0.0f), 0.0f);
    ParticleGroupDef def;
    def.flags = flags;
    def.groupFlags = groupFlags;
    def.position = {x, y};
    def.shape = &shape;
    return lab.system.CreateGroup(def);
}

ParticleVec Centre(const Lab& lab)
{
    double x = 0, y = 0;
    for (int i = 0; i < lab.system.Count(); ++i) x += lab.P(i).x, y += lab.P(i).y;
    return ParticleVec{float(x / lab.system.Count()), float(y / lab.system.Count())};
}

// Half the sum of the squared speeds, and the fastest speed.
double Energy(const Lab& lab, float* fastest = nullptr)
{
    double energy = 0;
    float most = 0;
    for (int i = 0; i < lab.system.Count(); ++i) {
        const ParticleVec v = lab.system.Velocities()[i];
        const float speed = std::hypot(v.x, v.y);
        energy += 0.5 * double(speed) * speed;
        most = std::fmax(most, speed);
    }
    if (fastest != nullptr) *fastest = most;
    return energy;
}

TEST(ParticleRest, EveryKindSettlesInAClosedBox)
{
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t groupFlags;
        int blocks = 1;
        float half = 0.42f;  // 5 x 5 particles; 0.6 makes 9 x 9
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
        auto box = Box(true);
        for (int b = 0; b < c.blocks; ++b)
            box->Block(c.blocks == 1 ? 1.0f : 0.55f + 0.9f * float(b), 1.0f, c.half, c.half, c.flags, c.groupFlags,
                       {0.0f, 2.0f});
        const double start = Energy(*box);
        box->Step(30 * 60);
        float fastest = 0;
        const double energy = Energy(*box, &fastest);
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
        auto ground = Box(false);
        ground->Block(1.0f, 1.0f, 0.42f, 0.42f, flags, 0, {0.0f, 2.0f});
        ground->Step(30 * 60);
        const std::vector<ParticleVec> settled(ground->system.Positions(),
                                               ground->system.Positions() + ground->system.Count());
        ground->Step(5 * 60);
        float moved = 0, fastest = 0;
        for (size_t i = 0; i < settled.size(); ++i) {
            const ParticleVec p = ground->system.Positions()[i];
            moved = std::fmax(moved, std::hypot(p.x - settled[i].x, p.y - settled[i].y));
        }
        Energy(*ground, &fastest);
        EXPECT_LT(moved, 0.01f) << flags;
        EXPECT_LT(fastest, 0.05f) << flags;
    }
}

// A rigid group settled on a level floor, with nothing pushing it sideways,
// stays where it is: its centre moves under a centimetre in 40 s.
TEST(ParticleRest, RigidGroupsStayPutOnALevelFloor)
{
    struct Case {
        const char* what;
        uint32_t flags;
        bool closed;
        int columns = 8, rows = 6;
    } const kCases[] = {
        {"elastic in a 4 m box", kParticleElastic, true},
        {"elastic on open ground", kParticleElastic, false},
        {"elastic, taller than wide", kParticleElastic, false, 6, 8},
        {"spring in a 4 m box", kParticleSpring, true},
        {"water in a 4 m box", kParticleWater, true},
        {"elastic nearly as wide as the box", kParticleElastic, true, 24, 4},
    };
    for (const Case& c : kCases) {
        auto lab = Box(c.closed, 4.0f);
        Grid(*lab, 2.0f, 3.0f, c.columns, c.rows, c.flags, kParticleGroupRigid);
        lab->Step(20 * 60);
        const ParticleVec settled = Centre(*lab);
        lab->Step(40 * 60);
        const ParticleVec now = Centre(*lab);
        EXPECT_LT(std::hypot(now.x - settled.x, now.y - settled.y), 0.01f) << c.what;
        EXPECT_GT(now.y, 3.0f) << c.what;  // on the floor
    }
}

// Larger heaps and blocks, pressed together by their own weight, come to
// rest too: in the last 10 s of 45 no particle is faster than 0.1 metres a
// second at any step, and none has moved 0.05 metres.
TEST(ParticleRest, DeepHeapsAndBlocksComeToRest)
{
    struct Case {
        const char* what;
        uint32_t flags;
        bool closed;
        int columns;
        float x;
    } const kCases[] = {
        {"powder 24 x 16 in a 4 m box", kParticlePowder, true, 24, 1.73f},
        {"powder 12 x 16 in a 4 m box", kParticlePowder, true, 12, 2.13f},
        {"powder 24 x 16 on open ground", kParticlePowder, false, 24, 1.73f},
        {"tensile spring 12 x 16 in a 4 m box", kParticleTensile | kParticleSpring, true, 12, 1.73f},
        {"tensile 24 x 16 in a 4 m box", kParticleTensile, true, 24, 2.0f},
    };
    for (const Case& c : kCases) {
        auto lab = Box(c.closed, 4.0f);
        Grid(*lab, c.x, 1.6f, c.columns, 16, c.flags, 0);
        lab->Step(35 * 60);
        const int n = lab->system.Count();
        const std::vector<ParticleVec> settled(lab->system.Positions(), lab->system.Positions() + n);
        float fastest = 0;
        for (int s = 0; s < 10 * 60; ++s) {
            lab->Step(1);
            float now = 0;
            Energy(*lab, &now);
            fastest = std::fmax(fastest, now);
        }
        float moved = 0;
        for (int i = 0; i < n; ++i)
            moved = std::fmax(moved, std::hypot(lab->P(i).x - settled[size_t(i)].x, lab->P(i).y - settled[size_t(i)].y));
        EXPECT_LT(fastest, 0.1f) << c.what;
        EXPECT_LT(moved, 0.05f) << c.what;
    }
}

}  // namespace
}  // namespace particle_rest_test
