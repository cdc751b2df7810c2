// What each particle kind and group kind does to a small group over some
// steps, beside the same group as plain liquid: bonded kinds keep their
// shape, powder heaps, tension pulls together, barriers hold, rigid groups
// move as one body, solid and repulsive groups keep apart, colours mix,
// zombies leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "physics/particle_lab.h"

namespace particle_kinds_test {
namespace {

using particle_lab::kRadius;
using particle_lab::Lab;

// Each case builds one scene for a kind and for plain liquid, runs both and
// measures both; the kind's figure must stand to the liquid's as the case says.
struct KindCase {
    const char* what;
    uint32_t flags;
    uint32_t groupFlags;
    float gravity;
    int steps;
    // Builds the scene with the given bits on the group under test.
    std::function<void(Lab&, uint32_t flags, uint32_t groupFlags)> build;
    std::function<float(const Lab&)> measure;
    // True when the kind's figure stands right against the liquid's.
    std::function<bool(float kind, float liquid)> holds;
};

float Measured(const KindCase& c, uint32_t flags, uint32_t groupFlags)
{
    auto lab = std::make_unique<Lab>(c.gravity);
    c.build(*lab, flags, groupFlags);
    lab->Step(c.steps);
    for (int i = 0; i < lab->system.Count(); ++i) {
        const ParticleVec p = lab->P(i), v = lab->system.Velocities()[i];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(v.x) && std::isfinite(v.y))
            << c.what << ": particle " << i;
    }
    return c.measure(*lab);
}

TEST(ParticleKinds, EachKindDoesWhatLiquidDoesNot)
{
    // A block thrown at a wall at x = 3; how far its shape is from square afterwards.
    auto thrown = [](Lab& lab, uint32_t flags, uint32_t groupFlags) {
        lab.Box(3.5f, 0.0f, 0.25f, 3.0f);
        lab.Block(1.5f, 0.0f, 0.5f, 0.5f, flags, groupFlags, {6.0f, 0.0f});
    };
    auto squareness = [](const Lab& lab) {
        const int n = lab.system.Count();
        const float w = lab.Span(0, n, false), h = lab.Span(0, n, true);
        return std::fmax(w, h) / std::fmin(w, h);
    };
    // A block of 7 x 12 particles dropped on flat ground; how wide it is afterwards.
    auto dropped = [](Lab& lab, uint32_t flags, uint32_t groupFlags) {
        lab.Box(0.0f, 2.25f, 50.0f, 0.25f);
        lab.Block(0.0f, 1.0f, 0.5f, 0.9f, flags, groupFlags);
    };
    auto width = [](const Lab& lab) { return lab.Span(0, lab.system.Count(), false); };
    // A block spun in empty space; how far its particles get from its centre.
    auto spun = [](Lab& lab, uint32_t flags, uint32_t groupFlags) {
        lab.Block(0.0f, 0.0f, 0.6f, 0.6f, flags, groupFlags, {0, 0}, 6.0f);
    };
    auto reach = [](const Lab& lab) { return lab.Reach(0, lab.system.Count()); };
    // Two blocks pressed together in empty space; how many particles end up
    // among the other block's (touching at least two of them and more of
    // them than of their own).
    auto meeting = [](Lab& lab, uint32_t flags, uint32_t groupFlags) {
        lab.Block(-0.8f, 0.0f, 0.6f, 0.6f, flags, groupFlags, {1.0f, 0.0f});
        lab.Block(0.8f, 0.0f, 0.6f, 0.6f, flags, groupFlags, {-1.0f, 0.0f});
    };
    auto embedded = [](const Lab& lab) {
        const int n = lab.system.Count(), half = n / 2;
        int among = 0;
        for (int i = 0; i < n; ++i) {
            int own = 0, other = 0;
            for (int j = 0; j < n; ++j) {
                if (j == i || std::hypot(lab.P(i).x - lab.P(j).x, lab.P(i).y - lab.P(j).y) >= 2 * kRadius) continue;
                ++((i < half) == (j < half) ? own : other);
            }
            among += other >= 2 && other > own;
        }
        return float(among);
    };

    const KindCase kCases[] = {
        {"zombie particles are gone after a step", kParticleZombie, 0, 10.0f, 1,
         [](Lab& lab, uint32_t flags, uint32_t g) {
             lab.Block(0, 0, 0.5f, 0.5f, 0);
             lab.Block(2, 0, 0.5f, 0.5f, flags, g);
         },
         [](const Lab& lab) { return float(lab.system.Count() + 1000 * lab.system.GroupCount()); },
         [](float kind, float liquid) { return kind * 2 == liquid; }},
        {"colour-mixing particles blend where they touch", kParticleColourMixing, 0, 0.0f, 10,
         [](Lab& lab, uint32_t flags, uint32_t g) {
             lab.Block(-0.5f, 0, 0.5f, 0.5f, flags, g, {0, 0}, 0, {255, 0, 0, 255});
             lab.Block(0.5f, 0, 0.5f, 0.5f, flags, g, {0, 0}, 0, {0, 0, 255, 255});
         },
         [](const Lab& lab) {
             int blended = 0;
             for (int i = 0; i < lab.system.Count(); ++i)
                 blended += lab.system.Colours()[i].r > 0 && lab.system.Colours()[i].b > 0;
             return float(blended);
         },
         [](float kind, float liquid) { return kind >= 10 && liquid == 0; }},
        {"a barrier line stops liquid that a wall line lets through", kParticleBarrier, 0, 0.0f, 60,
         [](Lab& lab, uint32_t flags, uint32_t g) {
             lab.Block(0.0f, 0.0f, 0.05f, 2.0f, kParticleWall | flags, g);
             lab.Block(-1.0f, 0.0f, 0.4f, 0.4f, 0, 0, {30.0f, 0.0f});
         },
         [](const Lab& lab) {
             int through = 0;
             for (int i = 0; i < lab.system.Count(); ++i)
                 through += (lab.system.Flags()[i] & kParticleWall) == 0 && lab.P(i).x > 0.0f;
             return float(through);
         },
         [](float kind, float liquid) { return kind == 0 && liquid > 0; }},
        {"a static-pressure column stands taller", kParticleStaticPressure, 0, 10.0f, 240,
         [](Lab& lab, uint32_t flags, uint32_t g) {
             lab.Box(0.0f, 4.25f, 2.0f, 0.25f);
             lab.Box(-0.85f, 2.0f, 0.25f, 2.5f);
             lab.Box(0.85f, 2.0f, 0.25f, 2.5f);
             lab.Block(0.0f, 2.0f, 0.55f, 2.0f, flags, g);
         },
         [](const Lab& lab) { return lab.Span(0, lab.system.Count(), true); },
         [](float kind, float liquid) { return kind > liquid * 1.05f; }},
        {"a reactive spring block takes along the spring block it touches", kParticleSpring | kParticleReactive, 0,
         0.0f, 30,
         [](Lab& lab, uint32_t flags, uint32_t g) {
             lab.Block(1.0f, 0.0f, 0.3f, 0.3f, kParticleSpring, 0);
             lab.Block(0.325f, 0.0f, 0.3f, 0.3f, flags, g, {-2.0f, 0.0f});
         },
         [](const Lab& lab) {
             float x = 0;
             const int n = lab.system.Count() / 2;
             for (int i = 0; i < n; ++i) x += lab.P(i).x;
             return x / float(n);
         },
         [](float kind, float liquid) { return kind < liquid - 0.3f; }},
        {"a spinning spring block holds together", kParticleSpring, 0, 0.0f, 60, spun, reach,
         [](float kind, float liquid) { return kind < 1.25f && liquid > 2.0f; }},
        {"a spinning elastic block holds together", kParticleElastic, 0, 0.0f, 60, spun, reach,
         [](float kind, float liquid) { return kind < 1.0f && liquid > 1.5f; }},
        {"an elastic block thrown at a wall returns towards its shape", kParticleElastic, 0, 0.0f, 150, thrown,
         squareness, [](float kind, float liquid) { return kind < 1.3f && liquid > 2.0f; }},
        {"wall particles stay where they are made", kParticleWall, 0, 10.0f, 60, dropped,
         [](const Lab& lab) { return lab.Span(0, lab.system.Count(), true); },
         [](float kind, float liquid) { return std::fabs(kind - 1.65f) < 1e-3f && liquid < 1.0f; }},
        {"viscous liquid spreads slower", kParticleViscous, 0, 10.0f, 60, dropped, width,
         [](float kind, float liquid) { return kind < liquid * 0.8f; }},
        {"powder heaps where liquid levels out", kParticlePowder, 0, 10.0f, 180, dropped, width,
         [](float kind, float liquid) { return kind < liquid * 0.25f; }},
        {"surface tension holds a spinning block together", kParticleTensile, 0, 0.0f, 60,
         [](Lab& lab, uint32_t flags, uint32_t g) { lab.Block(0.0f, 0.0f, 0.6f, 0.6f, flags, g, {0, 0}, 2.0f); },
         reach, [](float kind, float liquid) { return kind < 1.0f && liquid > 1.5f; }},
        {"a rigid block thrown at a wall keeps its shape", 0, kParticleGroupRigid, 0.0f, 150, thrown, squareness,
         [](float kind, float liquid) { return kind < 1.05f && liquid > 2.0f; }},
        {"solid groups pressed together do not mix", 0, kParticleGroupSolid, 0.0f, 90, meeting, embedded,
         [](float kind, float liquid) { return kind == 0 && liquid >= 3; }},
        {"repulsive groups pressed together do not mix", kParticleRepulsive, 0, 0.0f, 90, meeting, embedded,
         [](float kind, float liquid) { return kind == 0 && liquid >= 3; }},
    };
    for (const KindCase& c : kCases) {
        const float kind = Measured(c, c.flags, c.groupFlags);
        const float liquid = Measured(c, 0, 0);
        EXPECT_TRUE(c.holds(kind, liquid)) << c.what << ": " << kind << " against liquid " << liquid;
    }
}

// Bonds are made within a group, across a join and by reactive particles,
// and follow their particles through removals and the moves of a join.
TEST(ParticleKinds, BondsFollowTheirParticles)
{
    Lab lab(0.0f);
    // 7 x 7 particles: 2 * 7 * 6 neighbour pairs along the rows and columns.
    CPhysicsParticleGroup* a = lab.Block(0.0f, 0.0f, 0.46f, 0.46f, kParticleSpring);
    ASSERT_EQ(a->Count(), 49);
    EXPECT_EQ(lab.system.PairCount(), 84);
    EXPECT_EQ(lab.system.TriadCount(), 0);
    lab.Block(5.0f, 0.0f, 0.46f, 0.46f, 0);
    EXPECT_EQ(lab.system.PairCount(), 84);
    // Two triangles of each square of four neighbours.
    CPhysicsParticleGroup* c = lab.Block(0.0f, 5.0f, 0.46f, 0.46f, kParticleElastic);
    EXPECT_EQ(lab.system.TriadCount(), 2 * 6 * 6);
    // A second spring block right of the first, a gap of one spacing: the join bonds the 7 facing neighbours.
    CPhysicsParticleGroup* b = lab.Block(1.05f, 0.0f, 0.46f, 0.46f, kParticleSpring);
    EXPECT_EQ(lab.system.PairCount(), 2 * 84);
    lab.system.JoinGroups(a, b);
    EXPECT_EQ(lab.system.PairCount(), 2 * 84 + 7);

    // Removing an inside particle of the spring group drops its 4 bonds, the
    // first corner of the elastic group the one triangle that holds it.
    lab.system.DestroyParticle(a->First() + 24);
    lab.system.DestroyParticle(c->First());
    lab.Step(1);
    EXPECT_EQ(lab.system.PairCount(), 2 * 84 + 7 - 4);
    EXPECT_EQ(lab.system.TriadCount(), 2 * 6 * 6 - 1);
    EXPECT_EQ(a->Count(), 97);

    // A reactive particle bonds once with the spring particles it touches, and its bit clears.
    const int lone = lab.system.CreateParticle(kParticleSpring | kParticleReactive, {-0.6f, 0.0f}, {0, 0}, {}, 0);
    const int before = lab.system.PairCount();
    lab.Step(1);
    EXPECT_EQ(lab.system.Flags()[lone], kParticleSpring);
    EXPECT_GT(lab.system.PairCount(), before);
    // Made reactive again, it makes no bond it has already.
    const int after = lab.system.PairCount();
    lab.system.SetParticleFlags(lone, kParticleSpring | kParticleReactive);
    lab.Step(1);
    EXPECT_EQ(lab.system.PairCount(), after);
}

}  // namespace
}  // namespace particle_kinds_test
