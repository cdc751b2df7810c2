// The liquid particle solver on a bare physics library world: particles fall,
// stay inside closed walls, push bodies, spread as a liquid and never become
// NaN; groups stay contiguous through joins and removals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Box2D.h"

namespace physics_test {
namespace {

// The physics world and the particle system each advance by this same step, so the step counts in
// the tests read as time: 60 steps are one second, 120 are two.
constexpr float kDt = 1.0f / 60.0f;

// The fixture is its own system's listener, so groups removed during a test end up in m_removed.
// Gravity is +10 on y, which makes larger y lower: floors lie at the high end of y and falling
// increases it.
class ParticleSolver : public ::testing::Test, public CParticleGroupListener {
protected:
    ParticleSolver() : m_world(b2Vec2(0.0f, 10.0f)), m_system(&m_world)
    {
        m_system.SetParticleRadius(0.1f);
        m_system.SetListener(this);
    }

    // Stores the pointer only to compare it later; the tests never look inside a group that has
    // been reported here.
    void ParticleGroupRemoved(CPhysicsParticleGroup* group) override { m_removed.push_back(group); }

    // Takes the centre and half extents. The default density of 0 serves the static walls; the
    // dynamic bodies pass their own.
    b2Body* Box(b2BodyType type, float x, float y, float hw, float hh, float density = 0.0f)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        b2Body* body = m_world.CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(hw, hh);
        body->CreateFixture(&shape, density);
        return body;
    }

    // A 4 x 4 metre room, walls half a metre thick, its inside [0, 4] on both axes.
    void ClosedRoom()
    {
        // Each wall reaches half a metre past the room at both ends, for example 2 - 2.5 = -0.5 to
        // 2 + 2.5 = 4.5 on y, so the walls overlap at the corners and leave no gap to leak
        // through.
        Box(b2_staticBody, -0.25f, 2.0f, 0.25f, 2.5f);
        Box(b2_staticBody, 4.25f, 2.0f, 0.25f, 2.5f);
        Box(b2_staticBody, 2.0f, -0.25f, 2.5f, 0.25f);
        Box(b2_staticBody, 2.0f, 4.25f, 2.5f, 0.25f);
    }

    // The definition points at a shape local to this function, so the group has to be created
    // before returning.
    CPhysicsParticleGroup* Block(float x, float y, float hw, float hh, uint32_t flags = 0, ParticleVec velocity = {0, 0})
    {
        b2PolygonShape shape;
        shape.SetAsBox(hw, hh);
        ParticleGroupDef def;
        def.flags = flags;
        def.position = {x, y};
        def.linearVelocity = velocity;
        def.shape = &shape;
        return m_system.CreateGroup(def);
    }

    void Step(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            // Bodies move first, so the particle step meets them where the world step has just
            // left them.
            m_world.Step(kDt, 8, 3);
            m_system.Step(kDt);
        }
    }

    b2Vec2 B2Of(int i) const { return b2Vec2(m_system.Positions()[i].x, m_system.Positions()[i].y); }

    // Spread of the particle centres on x. With no particles it is minus infinity, and a NaN
    // position would go unnoticed because fmin and fmax pass over it.
    float Width() const
    {
        float lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < m_system.Count(); ++i) {
            lo = std::fmin(lo, m_system.Positions()[i].x);
            hi = std::fmax(hi, m_system.Positions()[i].x);
        }
        return hi - lo;
    }

    // Must stay declared before m_system, which is constructed with its address; members are
    // destroyed in reverse order, so the world also outlives the system.
    b2World m_world;
    CPhysicsParticleSystem m_system;
    std::vector<CPhysicsParticleGroup*> m_removed;
};

TEST_F(ParticleSolver, AParticleFallsWithGravityAndItsScale)
{
    for (float scale : {1.0f, 0.5f, 0.0f}) {
        // Each scale gets a new system starting from rest. The world is never stepped here and
        // only supplies the gravity.
        CPhysicsParticleSystem system(&m_world);
        system.SetParticleRadius(0.1f);
        system.SetParticleGravityScale(scale);
        ASSERT_EQ(system.CreateParticle(0, {0, 0}, {0, 0}, {}, 0), 0);
        for (int i = 0; i < 30; ++i) system.Step(kDt);
        // 30 steps are half a second: 10 x 0.5 = 5 metres a second and 0.5 x 10 x 0.25 = 1.25
        // metres, both times the scale. The distance has the wider tolerance because summing whole
        // steps differs from the exact integral by about 0.04.
        EXPECT_NEAR(system.Velocities()[0].y, 5.0f * scale, 0.01f) << scale;
        EXPECT_NEAR(system.Positions()[0].y, 1.25f * scale, 0.1f) << scale;
    }
}

TEST_F(ParticleSolver, LiquidStaysInsideAClosedRoomWithABodyAndNothingBecomesNaN)
{
    ClosedRoom();
    // The body spans 0.7 to 1.3 on x and 2.7 to 3.3 on y, clear of both blocks, so nothing starts
    // out overlapping.
    b2Body* ball = Box(b2_dynamicBody, 1.0f, 3.0f, 0.3f, 0.3f, 0.2f);
    Block(2.0f, 1.5f, 1.2f, 1.0f);
    Block(3.0f, 3.0f, 0.4f, 0.4f, kParticleViscous);
    const int count = m_system.Count();
    // Keeps the test from passing on a nearly empty room.
    ASSERT_GT(count, 200);
    Step(1000);
    EXPECT_EQ(m_system.Count(), count);
    for (int i = 0; i < count; ++i) {
        const ParticleVec p = m_system.Positions()[i], v = m_system.Velocities()[i];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(v.x) && std::isfinite(v.y)) << i;
        EXPECT_TRUE(p.x > -0.05f && p.x < 4.05f && p.y > -0.05f && p.y < 4.05f) << i << ": " << p.x << ", " << p.y;
    }
    EXPECT_TRUE(std::isfinite(ball->GetPosition().x) && std::isfinite(ball->GetPosition().y));
    EXPECT_TRUE(ball->GetPosition().y < 4.0f);
}

TEST_F(ParticleSolver, MovingParticlesPushALightBody)
{
    m_world.SetGravity(b2Vec2(0, 0));
    b2Body* body = Box(b2_dynamicBody, 3.0f, 0.0f, 0.3f, 0.3f, 0.1f);
    // The block's front is at x = 0.5 and the body's near side at 2.7. At 4 metres a second the
    // 2.2 metre gap takes about 0.55 s, which leaves the rest of the 60 steps for pushing.
    Block(0.0f, 0.0f, 0.5f, 0.5f, 0, {4.0f, 0.0f});
    Step(60);
    EXPECT_GT(body->GetLinearVelocity().x, 0.5f);
    EXPECT_GT(body->GetPosition().x, 3.2f);
    // No particle ends inside the body.
    for (int i = 0; i < m_system.Count(); ++i) EXPECT_FALSE(body->GetFixtureList()->TestPoint(B2Of(i))) << i;
}

TEST_F(ParticleSolver, ABlockOfLiquidSpreadsOverTheGround)
{
    // The ground's top is at 2.25 - 0.25 = 2, exactly where the block's lower edge begins, so the
    // liquid collapses without falling first.
    Box(b2_staticBody, 0.0f, 2.25f, 50.0f, 0.25f);
    Block(0.0f, 1.0f, 0.5f, 1.0f);
    const float before = Width();
    Step(120);
    EXPECT_GT(Width(), before * 2.0f);
    // Resting on the ground, not sunk into it.
    for (int i = 0; i < m_system.Count(); ++i) EXPECT_LT(m_system.Positions()[i].y, 2.0f + 0.02f) << i;
}

TEST_F(ParticleSolver, GroupsStayContiguousThroughJoinsAndRemovals)
{
    m_world.SetGravity(b2Vec2(0, 0));
    CPhysicsParticleGroup* a = Block(0, 0, 0.2f, 0.2f);
    // Made between the two blocks, so its index separates their ranges and the join has to move
    // it. The 42 identifies it afterwards.
    const int single = m_system.CreateParticle(0, {5, 5}, {0, 0}, {}, 42);
    CPhysicsParticleGroup* b = Block(2, 0, 0.2f, 0.2f);
    const int countA = a->Count(), countB = b->Count();
    ASSERT_GT(countA, 0);
    ASSERT_EQ(single, countA);
    m_system.JoinGroups(a, b);
    EXPECT_EQ(a->Count(), countA + countB);
    EXPECT_EQ(m_system.GroupCount(), 1);
    // The lone particle moved out of the way, unchanged.
    const int lone = a->First() == 0 ? a->Last() : 0;
    EXPECT_EQ(m_system.UserData()[lone], 42);
    EXPECT_FLOAT_EQ(m_system.Positions()[lone].x, 5.0f);
    // The blocks lie near x = 0 and x = 2 and the lone particle at 5, so this shows it was not
    // taken into the group's range.
    for (int i = a->First(); i < a->Last(); ++i) EXPECT_LT(m_system.Positions()[i].x, 3.0f);

    // Removing the lone particle closes the gap; removing the group's particles removes the group.
    m_system.DestroyParticle(lone);
    // Indices just outside both ends must be ignored; the count after the step would show any
    // extra removal.
    m_system.DestroyParticle(-1);
    m_system.DestroyParticle(m_system.Count());
    m_system.Step(kDt);
    EXPECT_EQ(m_system.Count(), countA + countB);
    EXPECT_EQ(a->First(), 0);
    // The lone particle belonged to no group, so its removal reports nothing.
    EXPECT_TRUE(m_removed.empty());
    m_system.DestroyGroupParticles(a);
    m_system.Step(kDt);
    EXPECT_EQ(m_system.Count(), 0);
    ASSERT_EQ(m_removed.size(), 1u);
    EXPECT_EQ(m_removed[0], a);
}

TEST_F(ParticleSolver, SettingsTheSolverCannotRunWithAreRefused)
{
    struct Case {
        const char* what;
        bool taken;
        bool (CPhysicsParticleSystem::*set)(float);
        float value;
    } const kCases[] = {
        {"radius 0", false, &CPhysicsParticleSystem::SetParticleRadius, 0.0f},
        {"radius negative", false, &CPhysicsParticleSystem::SetParticleRadius, -1.0f},
        {"radius NaN", false, &CPhysicsParticleSystem::SetParticleRadius, NAN},
        {"density 0", false, &CPhysicsParticleSystem::SetParticleDensity, 0.0f},
        {"density infinite", false, &CPhysicsParticleSystem::SetParticleDensity, INFINITY},
        {"damping NaN", false, &CPhysicsParticleSystem::SetParticleDamping, NAN},
        {"gravity scale infinite", false, &CPhysicsParticleSystem::SetParticleGravityScale, -INFINITY},
        {"radius 0.5", true, &CPhysicsParticleSystem::SetParticleRadius, 0.5f},
        {"damping 0", true, &CPhysicsParticleSystem::SetParticleDamping, 0.0f},
        {"gravity scale negative", true, &CPhysicsParticleSystem::SetParticleGravityScale, -2.0f},
    };
    // The rows share one system, so their order matters: radius 0.5 is the last one accepted and
    // must be what remains, while the untouched density shows that refused values were not stored.
    for (const Case& c : kCases) EXPECT_EQ((m_system.*c.set)(c.value), c.taken) << c.what;
    EXPECT_FLOAT_EQ(m_system.GetParticleRadius(), 0.5f);
    EXPECT_FLOAT_EQ(m_system.GetParticleDensity(), 1.0f);
    EXPECT_FALSE(m_system.SetParticleMaxCount(-1));
    // 0 is also the value the other tests run with while creating hundreds of particles, so it
    // sets no limit.
    EXPECT_EQ(m_system.GetParticleMaxCount(), 0);
    // A full system refuses more particles.
    ASSERT_TRUE(m_system.SetParticleMaxCount(2));
    EXPECT_EQ(m_system.CreateParticle(0, {0, 0}, {0, 0}, {}, 0), 0);
    EXPECT_EQ(m_system.CreateParticle(0, {1, 0}, {0, 0}, {}, 0), 1);
    EXPECT_EQ(m_system.CreateParticle(0, {2, 0}, {0, 0}, {}, 0), -1);
}

}  // namespace
}  // namespace physics_test
