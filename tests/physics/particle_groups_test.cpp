// Group joins, splits by region deletes and removals with empty and full
// groups, in every order of their indices: each particle stays in its group,
// each group's run of indices stays whole, and the bonds keep holding the
// particles they were made between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Box2D.h"

namespace particle_groups_test {
namespace {

constexpr float kDt = 1.0f / 60.0f;
// A 5 x 5 block: 2 * 5 * 4 spring pairs, two elastic triangles in each of its 4 * 4 squares.
constexpr int kBlock = 25, kBlockPairs = 40, kBlockTriads = 32;

// Bonded blocks at rest in a world without gravity. Each particle's user
// data names the group it was made in (0 for a lone particle); the scene
// keeps which of those each live group should hold, and forgets the groups
// the system removes.
struct Scene : CParticleGroupListener {
    Scene() : world(b2Vec2(0.0f, 0.0f)), system(&world)
    {
        system.SetParticleRadius(0.1f);
        system.SetListener(this);
    }

    void ParticleGroupRemoved(CPhysicsParticleGroup* group) override { holds.erase(group); }

    // A block of 5 x 5 particles centred at (x, 0), or an empty group.
    CPhysicsParticleGroup* Make(int tag, float x, bool empty)
    {
        b2PolygonShape shape;
        shape.SetAsBox(0.36f, 0.36f);
        ParticleGroupDef def;
        def.flags = kParticleSpring | kParticleElastic;
        def.position = {x, 0.0f};
        def.userData = tag;
        def.shape = empty ? nullptr : &shape;
        CPhysicsParticleGroup* group = system.CreateGroup(def);
        holds[group] = {tag};
        if (!empty) counts[tag] = kBlock;
        return group;
    }

    void Lone(float x)
    {
        system.CreateParticle(0, {x, 5.0f}, {0, 0}, {}, 0);
        ++counts[0];
    }

    void Join(CPhysicsParticleGroup* kept, CPhysicsParticleGroup* merged)
    {
        system.JoinGroups(kept, merged);
        holds[kept].insert(holds[kept].end(), holds[merged].begin(), holds[merged].end());
        holds.erase(merged);
    }

    // Every live group's run lies inside the store, no particle is in two
    // runs, each run holds only particles made in its groups, and every
    // particle is still there.
    void ExpectWhole(const char* when) const
    {
        const int n = system.Count();
        std::vector<int> owners(static_cast<size_t>(n), 0);
        for (const auto& [group, tags] : holds) {
            ASSERT_TRUE(0 <= group->First() && group->First() <= group->Last() && group->Last() <= n)
                << when << ": run " << group->First() << " to " << group->Last() << " of " << n;
            for (int i = group->First(); i < group->Last(); ++i) {
                EXPECT_EQ(owners[size_t(i)]++, 0) << when << ": particle " << i << " in two groups";
                EXPECT_NE(std::find(tags.begin(), tags.end(), system.UserData()[i]), tags.end())
                    << when << ": particle " << i << " made in group " << system.UserData()[i] << " in group "
                    << tags[0];
            }
        }
        std::map<int, int> found;
        for (int i = 0; i < n; ++i) ++found[system.UserData()[i]];
        EXPECT_EQ(found, counts) << when;
    }

    // Bonds between the particles they were made for leave the blocks at
    // rest; a bond that names other particles pulls them.
    void ExpectStillOverSteps(const char* when)
    {
        const std::vector<ParticleVec> before(system.Positions(), system.Positions() + system.Count());
        for (int s = 0; s < 10; ++s) system.Step(kDt);
        ASSERT_EQ(size_t(system.Count()), before.size()) << when;
        float most = 0;
        for (size_t i = 0; i < before.size(); ++i)
            most = std::fmax(most, std::hypot(system.Positions()[i].x - before[i].x, system.Positions()[i].y - before[i].y));
        EXPECT_LT(most, 1e-4f) << when;
    }

    b2World world;
    CPhysicsParticleSystem system;
    std::map<CPhysicsParticleGroup*, std::vector<int>> holds;
    std::map<int, int> counts;
};

TEST(ParticleGroups, JoinsKeepEveryParticleWhateverTheOrderAndSizeOfTheGroups)
{
    // Groups 1, 2, ... made in the order of the layout (E an empty group, F a
    // full block, L a lone particle), then group keep joined with group merge.
    struct Case {
        const char* what;
        const char* layout;
        int keep, merge;
    } const kCases[] = {
        {"empty made first, merged into the full one", "EF", 2, 1},
        {"empty made first, the full one merged into it", "EF", 1, 2},
        {"empty made second, merged into the full one", "FE", 1, 2},
        {"empty made second, the full one merged into it", "FE", 2, 1},
        {"two empty groups", "EE", 1, 2},
        {"the later full group merged into the earlier, a particle between", "FLF", 1, 2},
        {"the earlier full group merged into the later, a particle between", "FLF", 2, 1},
        {"full groups with an empty one between", "FEF", 1, 3},
        {"full groups with an empty one between, the other way", "FEF", 3, 1},
        {"the first full group merged into the second, a third after", "FFF", 2, 1},
        {"an empty group merged into one between two full ones", "FEFE", 2, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto scene = std::make_unique<Scene>();
        std::map<int, CPhysicsParticleGroup*> groups;
        int full = 0;
        float x = 0.0f;
        for (const char* k = c.layout; *k != '\0'; ++k, x += 3.0f) {
            const int tag = int(groups.size()) + 1;
            if (*k == 'L') scene->Lone(x);
            else groups[tag] = scene->Make(tag, x, *k == 'E');
            full += *k == 'F';
        }
        CPhysicsParticleGroup* kept = groups[c.keep];
        const int expected = kept->Count() + groups[c.merge]->Count();
        const int live = full - (kept->Count() > 0 && groups[c.merge]->Count() > 0);
        scene->Join(kept, groups[c.merge]);
        EXPECT_EQ(kept->Count(), expected);
        EXPECT_EQ(scene->system.GroupCount(), int(groups.size()) - 1);
        // The blocks lie apart: the join bonds nothing new.
        EXPECT_EQ(scene->system.PairCount(), full * kBlockPairs);
        EXPECT_EQ(scene->system.TriadCount(), full * kBlockTriads);
        scene->ExpectWhole("after the join");
        scene->ExpectStillOverSteps("after the join");
        // Empty groups leave at a step; the kept group stays with all its particles.
        EXPECT_EQ(scene->holds.count(kept), expected > 0 ? 1u : 0u);
        if (expected > 0) {
            EXPECT_EQ(kept->Count(), expected);
        }
        EXPECT_EQ(int(scene->holds.size()), live);
        scene->ExpectWhole("after the steps");
    }
}

TEST(ParticleGroups, RegionDeletesSplitAndEmptyGroupsThatStayWhole)
{
    Scene scene;
    CPhysicsParticleGroup* a = scene.Make(1, 0.0f, false);
    CPhysicsParticleGroup* b = scene.Make(2, 3.0f, false);
    CPhysicsParticleGroup* c = scene.Make(3, 6.0f, false);

    // A strip through b's middle column splits it in two: the column's 5
    // particles go with their 4 bonds along it and 10 across it, and the 16
    // triangles that hold one of them.
    b2PolygonShape strip;
    strip.SetAsBox(0.05f, 1.0f);
    EXPECT_EQ(scene.system.DestroyParticlesInShape(strip, {3.0f, 0.0f}, 0.0f), 5);
    scene.counts[2] -= 5;
    scene.system.Step(kDt);
    scene.ExpectStillOverSteps("after the split");
    EXPECT_EQ(b->Count(), kBlock - 5);
    EXPECT_EQ(scene.system.PairCount(), 3 * kBlockPairs - 14);
    EXPECT_EQ(scene.system.TriadCount(), 3 * kBlockTriads - 16);
    scene.ExpectWhole("after the split");

    // The split group joins the first, and a new empty group joins them.
    CPhysicsParticleGroup* e = scene.Make(4, 9.0f, true);
    scene.Join(b, a);
    scene.Join(e, b);
    EXPECT_EQ(e->Count(), 2 * kBlock - 5);
    scene.ExpectWhole("after the joins");
    scene.ExpectStillOverSteps("after the joins");

    // Deleting the whole of the first block leaves the joined group with
    // what is left of the second; deleting that removes the group.
    b2PolygonShape block;
    block.SetAsBox(0.5f, 0.5f);
    EXPECT_EQ(scene.system.DestroyParticlesInShape(block, {0.0f, 0.0f}, 0.0f), kBlock);
    scene.counts.erase(1);
    scene.system.Step(kDt);
    scene.ExpectStillOverSteps("after the first block went");
    EXPECT_EQ(e->Count(), kBlock - 5);
    scene.ExpectWhole("after the first block went");
    scene.system.DestroyGroupParticles(e);
    scene.system.Step(kDt);
    scene.counts.erase(2);
    EXPECT_EQ(scene.holds.count(e), 0u);
    EXPECT_EQ(scene.system.GroupCount(), 1);
    EXPECT_EQ(c->Count(), kBlock);
    EXPECT_EQ(scene.system.PairCount(), kBlockPairs);
    EXPECT_EQ(scene.system.TriadCount(), kBlockTriads);
    scene.ExpectWhole("after the joined group went");
    scene.ExpectStillOverSteps("after the joined group went");
}

}  // namespace
}  // namespace particle_groups_test
