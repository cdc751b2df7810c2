// The world's particle operations in room units: the group slot table, the
// pending definition and its shapes, particle data written into buffers,
// flags by category, group statistics, and the refusals that keep slots and
// indices sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"

namespace physics_test {
namespace {

// At 10 pixels a metre, particles of 1 metre radius (spaced 15 pixels in a group), no gravity.
class ParticleWorld : public ::testing::Test {
protected:
    // One pixel is 0.1 metres and the world runs at 30 steps a second, matching the Update(30,
    // false) calls. Without gravity, groups stay where they are made unless something pushes them.
    void SetUp() override
    {
        m_world = new CPhysicsWorld(0.1f, 30);
        m_world->SetGravity(0.0f, 0.0f);
    }
    // One test also calls this by hand between its cases. SetUp must follow at once, because
    // m_world keeps the old address and the framework's own call at the end would delete the same
    // world twice.
    void TearDown() override { delete m_world; }

    // A circle group of the given pixel radius at (x, y); its slot.
    int Circle(float x, float y, float radius, int category = 0, float angle = 0)
    {
        // The order is fixed: begin fills the pending definition, the shape call gives it a shape,
        // and end makes the group from both.
        m_world->BeginParticleGroup(0, 0, x, y, angle, 0, 0, 0, 0xFFFFFF, 1, 1, category);
        m_world->ParticleGroupCircle(radius);
        return m_world->EndParticleGroup();
    }

    int Count() const { return m_world->GetParticleSystem()->Count(); }

    CPhysicsWorld* m_world = nullptr;
};

TEST_F(ParticleWorld, SlotTableGrowsByHalfAndFreedSlotsComeFirst)
{
    // When no slot is free the table grows to one and a half times the length needed, rounded
    // down: needing 1 gives 1, needing 2 gives 3, needing 4 gives 6 and needing 7 gives 10.
    const int kLengths[] = {1, 3, 3, 6, 6, 6, 10};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Circle(float(100 * i), 0, 20), i);
        EXPECT_EQ(m_world->GetParticleGroupSlots(), kLengths[i]) << i;
    }
    m_world->DeleteParticleGroup(2);
    EXPECT_EQ(m_world->GetParticleGroup(2), nullptr);
    EXPECT_EQ(m_world->GetFreeParticleGroupSlot(), 2);
    EXPECT_EQ(Circle(0, 500, 20), 2);
    // Slots 0 to 6 are taken again, so the next free one is 7, already inside the table of 10;
    // filling slot 2 made nothing grow.
    EXPECT_EQ(m_world->GetFreeParticleGroupSlot(), 7);
    EXPECT_EQ(m_world->GetParticleGroupSlots(), 10);
    // Slot 9 is inside the table but empty, the others are outside it; callers get the same null
    // for both.
    for (int slot : {-1, 9, 10, 1000}) EXPECT_EQ(m_world->GetParticleGroup(slot), nullptr) << slot;
}

TEST_F(ParticleWorld, ShapeOperationsSetThePendingShapeInMetres)
{
    // Sizes are half extents in pixels. 5 pixels become 0.5 metres, while a width of 0 is raised
    // to one pixel, 0.1 metres, so the box never becomes flat. Vertex 2 is the corner at plus both
    // half extents.
    m_world->ParticleGroupBox(0, 5);
    const b2Shape* shape = m_world->GetPendingParticleGroup().shape;
    ASSERT_EQ(shape->GetType(), b2Shape::e_polygon);
    const auto* box = static_cast<const b2PolygonShape*>(shape);
    EXPECT_FLOAT_EQ(box->m_vertices[2].x, 0.1f);
    EXPECT_FLOAT_EQ(box->m_vertices[2].y, 0.5f);

    m_world->ParticleGroupPoly();
    // Nine points are offered and a polygon holds eight, so the last is dropped: vertex 7 is the
    // point at 70 pixels, or 7 metres. The points follow a parabola, which keeps the outline
    // convex.
    for (int i = 0; i < 9; ++i) m_world->ParticleGroupAddPoint(float(10 * i), float(i * i));
    const auto* polygon = static_cast<const b2PolygonShape*>(m_world->GetPendingParticleGroup().shape);
    EXPECT_EQ(polygon->m_count, 8);
    EXPECT_FLOAT_EQ(polygon->m_vertices[7].x, 7.0f);

    // The sign of a radius is dropped, so -20 pixels give 2 metres. The point added next must
    // change nothing, since the pending shape is no longer a polygon.
    m_world->ParticleGroupCircle(-20);
    m_world->ParticleGroupAddPoint(5, 5);
    shape = m_world->GetPendingParticleGroup().shape;
    ASSERT_EQ(shape->GetType(), b2Shape::e_circle);
    EXPECT_FLOAT_EQ(shape->m_radius, 2.0f);
}

TEST_F(ParticleWorld, EndTwiceMakesTwoGroupsFromOneDefinition)
{
    m_world->BeginParticleGroup(0, 3, 200, 100, 30, 50, 0, 90, 0x00FF00, 0.5f, 1, 4);
    m_world->ParticleGroupBox(40, 20);
    // The first end leaves the definition and shape in place for the second. Both groups lie on
    // top of each other, and no update runs here that could push them apart before the values are
    // read.
    const int a = m_world->EndParticleGroup(), b = m_world->EndParticleGroup();
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    EXPECT_GT(m_world->GetParticleGroupCount(a), 4);
    for (int slot : {a, b}) {
        EXPECT_EQ(m_world->GetParticleGroupCount(slot), m_world->GetParticleGroupCount(a));
        // The angle reads back with its sign reversed: 30 given at the start is -30 here.
        EXPECT_NEAR(m_world->GetParticleGroupAngle(slot), -30.0f, 1e-4f);
        EXPECT_FLOAT_EQ(m_world->GetParticleGroupX(slot), 200.0f);
        EXPECT_FLOAT_EQ(m_world->GetParticleGroupY(slot), 100.0f);
        EXPECT_EQ(m_world->GetParticleGroupFlags(slot), 3u);
        // Spun at 90 degrees a second about its position, moving at 50 pixels a second.
        EXPECT_NEAR(m_world->GetParticleGroupOmega(slot), 90.0f, 0.5f);
        EXPECT_NEAR(m_world->GetParticleGroupVelocityX(slot), 50.0f, 0.5f);
        // Particles sit on a grid 15 pixels apart that need not be symmetric about the group's
        // position, so the centre of mass may be off by about half a spacing.
        EXPECT_NEAR(m_world->GetParticleGroupCentreX(slot), 200.0f, 8.0f);
        EXPECT_GT(m_world->GetParticleGroupMass(slot), 0.0f);
        EXPECT_GT(m_world->GetParticleGroupInertia(slot), 0.0f);
    }
    const CPhysicsParticleSystem* system = m_world->GetParticleSystem();
    // The category is kept as the particle's user data, which is where the category operations
    // find it.
    EXPECT_EQ(system->UserData()[0], 4);
    EXPECT_EQ(system->Colours()[0].g, 0xFF);
    // An alpha of 0.5 becomes 0.5 x 255 = 127.5, cut down to 127.
    EXPECT_EQ(system->Colours()[0].a, 127);
    m_world->SetParticleGroupFlags(b, 9);
    EXPECT_EQ(m_world->GetParticleGroupFlags(b), 9u);
    // Slot 7 holds no group, and the getters answer 0 for it instead of failing.
    EXPECT_EQ(m_world->GetParticleGroupFlags(7), 0u);
    EXPECT_EQ(m_world->GetParticleGroupMass(7), 0.0f);
}

// Mirrors one particle's record when all five parts are asked for with mask 0x1F. The seven fields
// are four bytes each, so there is no padding and the 28 bytes can be copied straight in. A change
// in the order or size of the written parts must be repeated here.
struct Written {
    uint32_t flags;
    float x, y, vx, vy;
    uint32_t colour;
    int32_t category;
};

TEST_F(ParticleWorld, ParticleDataGoesIntoTheBufferAndThePositionComesBack)
{
    ASSERT_EQ(m_world->CreateParticle(0x20, 100, 200, 10, -20, 0x0000FF, 1, 7), 0);
    ASSERT_EQ(m_world->CreateParticle(0, 1, 2, 0, 0, 0x123456, 0.5f, 0), 1);
    Buffer_Standard buffer(256, eBuffer_Format_Grow, 1);
    // Starting at byte 4 shows that data goes to the buffer's current position and that this
    // position, not 0, is restored afterwards.
    buffer.Seek(eBuffer_Start, 4);

    struct Case {
        const char* what;
        // The end is exclusive: 0 to 1 is one particle. With two particles, a start of 2 or an end
        // of 3 is out of range, and the whole call is then refused, not shortened.
        int start, end;
        bool writes;
    } const kCases[] = {
        {"start at the count", 2, 2, false}, {"end past the count", 0, 3, false}, {"start negative", -1, 1, false},
        {"end before start", 1, 0, false},   {"one particle", 0, 1, true},
    };
    for (const Case& c : kCases) {
        // The filler makes an untouched byte recognisable: the first byte written would be 0x20
        // from the flags. The one writing case must stay last, because its bytes are read after
        // the loop.
        std::memset(buffer.GetData(), 0xAB, 64);
        m_world->GetParticleData(&buffer, 0x1F, c.start, c.end);
        EXPECT_EQ(buffer.Tell(), 4) << c.what;
        EXPECT_EQ(buffer.GetData()[4] != 0xAB, c.writes) << c.what;
    }
    Written w;
    std::memcpy(&w, buffer.GetData() + 4, sizeof w);
    EXPECT_EQ(w.flags, 0x20u);
    EXPECT_FLOAT_EQ(w.x, 100.0f);
    EXPECT_FLOAT_EQ(w.y, 200.0f);
    EXPECT_FLOAT_EQ(w.vx, 10.0f);
    EXPECT_FLOAT_EQ(w.vy, -20.0f);
    // Colours go in with red in the lowest byte and come out with alpha on top and red above blue,
    // so 0x0000FF at full alpha becomes 0xFFFF0000.
    EXPECT_EQ(w.colour, 0xFFFF0000u);
    EXPECT_EQ(w.category, 7);

    // Only the flagged parts, particle after particle.
    m_world->GetParticleData(&buffer, 0x08);
    uint32_t colours[2];
    std::memcpy(colours, buffer.GetData() + 4, sizeof colours);
    EXPECT_EQ(colours[0], 0xFFFF0000u);
    // 0x123456 has its outer bytes swapped to 0x563412, and alpha 0.5 adds 0x7F on top.
    EXPECT_EQ(colours[1], 0x7F563412u);
    m_world->GetParticleDataParticle(1, &buffer, 0x10);
    // Starts at -1 so that the expected 0 can only come from the buffer.
    int32_t category = -1;
    std::memcpy(&category, buffer.GetData() + 4, 4);
    EXPECT_EQ(category, 0);
}

TEST_F(ParticleWorld, FlagsChangeByIndexAndByCategory)
{
    for (int category : {7, 3, 7}) m_world->CreateParticle(1, 0, 0, 0, 0, 0, 1, category);
    const uint32_t* flags = m_world->GetParticleSystem()->Flags();
    m_world->SetParticleCategoryFlags(7, 0x40);
    EXPECT_EQ(flags[0], 0x40u);
    EXPECT_EQ(flags[1], 1u);
    EXPECT_EQ(flags[2], 0x40u);
    // Category 0 stands for every particle here, including those whose own category is 7 or 3.
    m_world->SetParticleCategoryFlags(0, 0x80);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flags[i], 0x80u) << i;
    // With three particles, index 3 is the first one past the end; none of these calls may write
    // anything.
    for (int index : {-1, 3, 1000}) m_world->SetParticleFlags(index, 5);
    m_world->SetParticleFlags(1, 0x100);
    EXPECT_EQ(flags[1], 0x100u);
    // The zombie bit removes the particle at the next step.
    m_world->SetParticleFlags(0, 0x02);
    m_world->Update(30, false);
    EXPECT_EQ(Count(), 2);
    // Particle 1 has moved down to index 0. The array is asked for again here, as the earlier
    // pointer was taken before the step that removed a particle.
    EXPECT_EQ(m_world->GetParticleSystem()->Flags()[0], 0x100u);
}

TEST_F(ParticleWorld, AnEmptiedGroupLeavesItsSlot)
{
    const int slot = Circle(0, 0, 30);
    const int other = Circle(300, 0, 30);
    const int n = m_world->GetParticleGroupCount(slot);
    ASSERT_GT(n, 0);
    EXPECT_EQ(m_world->DeleteParticleCircleRegion(0, 0, 40), n);
    // This region covers the same particles, but those already deleted by the circle are not
    // counted a second time, even before the update.
    EXPECT_EQ(m_world->DeleteParticleBoxRegion(0, 0, 40, 40), 0);
    m_world->Update(30, false);
    EXPECT_EQ(m_world->GetParticleGroup(slot), nullptr);
    EXPECT_EQ(m_world->GetParticleGroupCount(slot), 0);
    // The other group is 300 pixels away, outside both regions. Its count must survive the shift
    // of its particles into the gap.
    EXPECT_EQ(m_world->GetParticleGroupCount(other), n);
    EXPECT_EQ(Count(), n);
    // The freed slot is the next group's.
    EXPECT_EQ(Circle(0, 0, 30), slot);
}

TEST_F(ParticleWorld, PolygonsOfFewerThanThreeCornersMakeAndDeleteNothing)
{
    Circle(0, 0, 30);
    const int n = Count();
    struct Case {
        const char* what;
        int points;
        bool reported;
    } const kCases[] = {{"no corners", 0, false}, {"one corner", 1, true}, {"two corners", 2, true},
                        {"three corners on a line", 3, true}};
    for (const Case& c : kCases) {
        m_world->ParticleGroupPoly();
        // Every point has y = 0, so even three of them enclose no area.
        for (int i = 0; i < c.points; ++i) m_world->ParticleGroupAddPoint(float(10 * i), 0);
        // Created after the points are added, so only messages from ending the group are counted.
        // It is cleared again before the region call.
        ZTErrorCapture capture;
        EXPECT_EQ(m_world->EndParticleGroup(), -1) << c.what;
        // Ending with no corners fails silently, while one or more unusable corners give one
        // message. The region call below follows the same rule.
        EXPECT_EQ(capture.messages().size(), c.reported ? 1u : 0u) << c.what;
        float xy[6] = {0, 0, 10, 0, 20, 0};
        capture.clear();
        EXPECT_EQ(m_world->DeleteParticlePolyRegion(xy, c.points), 0) << c.what;
        EXPECT_EQ(capture.messages().size(), c.points > 0 ? 1u : 0u) << c.what;
    }
    // Only the circle made at the start has a slot; the failed attempts did not enlarge the table.
    EXPECT_EQ(m_world->GetParticleGroupSlots(), 1);
    // A triangle deletes what lies inside it.
    float triangle[6] = {-100, -100, 100, -100, 0, 100};
    // The slanted sides pass about 45 pixels from the origin, so the circle of radius 30 lies
    // wholly inside. Asking for more than half leaves room for differences at the edge.
    EXPECT_GT(m_world->DeleteParticlePolyRegion(triangle, 3), n / 2);
}

TEST_F(ParticleWorld, AGroupIsNotJoinedWithItselfAndJoiningFreesTheSecondSlot)
{
    const int a = Circle(0, 0, 30), b = Circle(300, 0, 30);
    const int n = m_world->GetParticleGroupCount(a);
    // Joining a group with itself must change nothing; otherwise its particles could be merged
    // into the very group being removed.
    m_world->JoinParticleGroups(a, a);
    EXPECT_EQ(m_world->GetParticleGroupCount(a), n);
    m_world->JoinParticleGroups(a, 5);
    m_world->JoinParticleGroups(-1, a);
    EXPECT_NE(m_world->GetParticleGroup(a), nullptr);
    m_world->JoinParticleGroups(a, b);
    EXPECT_EQ(m_world->GetParticleGroupCount(a), 2 * n);
    // The second slot is free straight after the join, without waiting for an update.
    EXPECT_EQ(m_world->GetParticleGroup(b), nullptr);
    m_world->Update(30, false);
    EXPECT_EQ(m_world->GetParticleGroupCount(a), 2 * n);
}

TEST_F(ParticleWorld, JoiningWithAnEmptyGroupKeepsTheParticlesInEveryOrder)
{
    // An empty group from a circle of radius 0 or from a full system, made
    // before or after a full one; the group kept holds the full one's particles.
    struct Case {
        const char* what;
        bool emptyFirst, keepEmpty, fullSystem;
    } const kCases[] = {
        {"empty first, merged into the full group", true, false, false},
        {"empty first, the full group merged into it", true, true, false},
        {"empty second, merged into the full group", false, false, false},
        {"empty second, the full group merged into it", false, true, false},
        {"made in a full system, merged into the full group", false, false, true},
        {"made in a full system, the full group merged into it", false, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Every case needs a new world, because the particle limit and the groups of the previous
        // case would carry over.
        TearDown();
        SetUp();
        int empty = -1, full = -1;
        if (c.emptyFirst) empty = Circle(0, 0, 0);
        full = Circle(300, 0, 50);
        if (!c.emptyFirst) {
            // Setting the limit to the present count makes the system full, so the next circle,
            // though large enough for many particles, becomes a group with none.
            if (c.fullSystem) m_world->GetParticleSystem()->SetParticleMaxCount(Count());
            empty = c.fullSystem ? Circle(0, 0, 50) : Circle(0, 0, 0);
        }
        const int n = m_world->GetParticleGroupCount(full);
        ASSERT_GT(n, 30);
        ASSERT_EQ(m_world->GetParticleGroupCount(empty), 0);
        // The first argument of the join is the group that stays, whichever of the two holds the
        // particles.
        const int kept = c.keepEmpty ? empty : full, merged = c.keepEmpty ? full : empty;
        m_world->JoinParticleGroups(kept, merged);
        EXPECT_EQ(m_world->GetParticleGroupCount(kept), n);
        EXPECT_EQ(m_world->GetParticleGroup(merged), nullptr);
        m_world->Update(30, false);
        EXPECT_EQ(m_world->GetParticleGroupCount(kept), n);
        EXPECT_EQ(Count(), n);
        // The merged group must be gone from the system as well as from its slot.
        EXPECT_EQ(m_world->GetParticleSystem()->GroupCount(), 1);
    }
}

TEST_F(ParticleWorld, ADeletedGroupThatMayBeEmptyGoesWithItsSlot)
{
    // This flag lets a group outlive its particles, so deleting it must remove the group itself.
    // If it did not, each round would leave one more behind and the group count would rise.
    for (int i = 0; i < 3; ++i) {
        m_world->BeginParticleGroup(0, kParticleGroupCanBeEmpty, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
        m_world->ParticleGroupCircle(30);
        const int slot = m_world->EndParticleGroup();
        EXPECT_GT(m_world->GetParticleGroupCount(slot), 0);
        m_world->DeleteParticleGroup(slot);
        m_world->Update(30, false);
        EXPECT_EQ(Count(), 0);
        EXPECT_EQ(m_world->GetParticleSystem()->GroupCount(), 0) << i;
    }
}

// What scripts read of a block resting on the ground: no speed. Particles of
// 0.1 metres, 60 steps a second, gravity 10.
TEST(ParticleWorldAtRest, ABlockOnTheGroundReadsBackStill)
{
    // The cast gives the single flag the same type as the combined ones, which a braced list in a
    // loop needs.
    for (unsigned flags : {unsigned(kParticleElastic), kParticleSpring | kParticleElastic, kParticleTensile | kParticleViscous}) {
        CPhysicsWorld world(0.1f, 60);
        world.GetParticleSystem()->SetParticleRadius(0.1f);
        world.SetGravity(0.0f, 10.0f);
        b2BodyDef def;
        def.position.Set(0.0f, 2.25f);
        b2PolygonShape floor;
        floor.SetAsBox(20.0f, 0.25f);
        world.GetWorld()->CreateBody(&def)->CreateFixture(&floor, 0.0f);
        world.BeginParticleGroup(flags, 0, 0, 12, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
        // The block reaches down to 12 + 6 = 18 pixels and the floor's top is at 2 metres, or 20
        // pixels, so it drops 2 pixels before coming to rest during the 20 seconds below.
        world.ParticleGroupBox(6, 6);
        world.EndParticleGroup();
        for (int i = 0; i < 20 * 60; ++i) world.Update(60, false);
        const int n = world.GetParticleSystem()->Count();
        // Mask 0x04 writes only the velocity, two floats or 8 bytes a particle.
        Buffer_Standard buffer(8 * n, eBuffer_Format_Grow, 1);
        world.GetParticleData(&buffer, 0x04);
        std::vector<float> v(static_cast<size_t>(2 * n));
        std::memcpy(v.data(), buffer.GetData(), v.size() * sizeof(float));
        float fastest = 0;
        for (int i = 0; i < n; ++i) fastest = std::fmax(fastest, std::hypot(v[2 * i], v[2 * i + 1]));
        // Pixels a second: 0.05 metres a second.
        EXPECT_LT(fastest, 0.5f) << flags;
    }
}

TEST_F(ParticleWorld, BadIndicesAndValuesLeaveTheParticlesAlone)
{
    m_world->CreateParticle(0, 0, 0, 0, 0, 0, 1, 0);
    // Index 1 is the first past the single particle, and 1 << 30 is far beyond any array.
    for (int index : {-1, 1, 1 << 30}) m_world->DeleteParticle(index);
    m_world->Update(30, false);
    EXPECT_EQ(Count(), 1);
    ZTErrorCapture capture;
    // A NaN position and an infinite speed are each refused with a message, and no particle is
    // added.
    EXPECT_EQ(m_world->CreateParticle(0, NAN, 0, 0, 0, 0, 1, 0), -1);
    EXPECT_EQ(m_world->CreateParticle(0, 0, 0, INFINITY, 0, 0, 1, 0), -1);
    EXPECT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(Count(), 1);
    m_world->GetParticleSystem()->SetParticleMaxCount(2);
    EXPECT_EQ(m_world->CreateParticle(0, 1, 0, 0, 0, 0, 1, 0), 1);
    EXPECT_EQ(m_world->CreateParticle(0, 2, 0, 0, 0, 0, 1, 0), -1);
    // A group in a full system is made, without particles.
    const int slot = Circle(0, 0, 30);
    EXPECT_EQ(m_world->GetParticleGroupCount(slot), 0);
    m_world->DeleteParticle(0);
    m_world->Update(30, false);
    EXPECT_EQ(Count(), 1);
    // The group never had particles and was not flagged as allowed to be empty, so the update
    // removes it and frees its slot.
    EXPECT_EQ(m_world->GetParticleGroup(slot), nullptr);
}

TEST_F(ParticleWorld, WhatScriptsReadFollowsRigidGroupsAndMixedColours)
{
    // Moving right at 60 pixels a second and turning at 90 degrees a second, beside a liquid group.
    m_world->BeginParticleGroup(0, kParticleGroupRigid, 100, 100, 0, 60, 0, 90, 0xFFFFFF, 1, 1, 0);
    m_world->ParticleGroupBox(40, 20);
    const int rigid = m_world->EndParticleGroup();
    m_world->BeginParticleGroup(0, 0, 400, 100, 0, 60, 0, 0, 0xFFFFFF, 1, 1, 0);
    m_world->ParticleGroupBox(40, 20);
    const int liquid = m_world->EndParticleGroup();
    // Two colour-mixing particles a metre apart, red and blue.
    const int red = m_world->CreateParticle(kParticleColourMixing, 0, 400, 0, 0, 0x0000FF, 1, 0);
    // Ten pixels are one metre, less than the two metre diameter, so the pair touches and can
    // exchange colour.
    m_world->CreateParticle(kParticleColourMixing, 10, 400, 0, 0, 0xFF0000, 1, 0);
    // 30 updates at 30 a second are one second, so the rigid group travels 60 pixels from x = 100
    // to 160 and turns by 90 degrees.
    for (int i = 0; i < 30; ++i) m_world->Update(30, false);

    EXPECT_NEAR(m_world->GetParticleGroupX(rigid), 160.0f, 1.0f);
    EXPECT_NEAR(m_world->GetParticleGroupY(rigid), 100.0f, 1.0f);
    EXPECT_NEAR(m_world->GetParticleGroupCentreX(rigid), 160.0f, 1.0f);
    EXPECT_NEAR(m_world->GetParticleGroupAngle(rigid), 90.0f, 1.0f);
    EXPECT_NEAR(m_world->GetParticleGroupOmega(rigid), 90.0f, 1.0f);
    EXPECT_NEAR(m_world->GetParticleGroupVelocityX(rigid), 60.0f, 1.0f);
    // A liquid group keeps the place and angle it was made with.
    EXPECT_FLOAT_EQ(m_world->GetParticleGroupX(liquid), 400.0f);
    EXPECT_FLOAT_EQ(m_world->GetParticleGroupAngle(liquid), 0.0f);

    Buffer_Standard buffer(16, eBuffer_Format_Grow, 1);
    m_world->GetParticleDataParticle(red, &buffer, 0x08);
    uint32_t colour = 0;
    std::memcpy(&colour, buffer.GetData(), 4);
    // Red and blue even out towards (255 + 0) / 2 = 127.5 in both channels, while the equal alphas
    // stay full.
    EXPECT_NEAR(int(colour >> 16 & 0xFF), 128, 8) << std::hex << colour;
    EXPECT_NEAR(int(colour & 0xFF), 128, 8) << std::hex << colour;
    EXPECT_EQ(colour >> 24, 0xFFu);
}

}  // namespace
}  // namespace physics_test
