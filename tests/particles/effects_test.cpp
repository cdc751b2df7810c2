// The ready-made effects: their two systems and 35 types, the particles of
// each kind and size, the frame-rate factor, rain and snow over the room.
#include <cmath>

#include "Files/Room/Room_Class.h"
#include "Files/Time/Timing.h"
#include "particles_fixture.h"

namespace particles_test {
namespace {

// The fixture's room runs at 30 steps a second with Fps also 30, which makes the frame-rate factor
// 1. The plain numbers in these tests, such as speed 4 or life 12 to 17, are therefore unscaled. A
// test that wants another factor changes the room speed and Fps together before it creates an
// effect.
class Effects : public ParticleTest {
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        m_room.m_width = 640;
        m_room.m_height = 480;
        m_room.m_speed = 30;
        Fps = 30;
        Run_Room_Set(&m_room);
    }
    void TearDown() override
    {
        // The running room is a pointer to m_room, a member of this fixture, so it is detached
        // before the fixture goes away. The timer is global and outlives the test too, hence its
        // rate goes back to 0.
        Run_Room_Set(nullptr);
        g_GameTimer.SetFrameRate(0);
        ParticleTest::TearDown();
    }

    CRoom m_room;
};

TEST_F(Effects, TheFirstEffectMakesTwoSystemsAnd35Types)
{
    // Taking index 0 first shows that the effect types start at the next free index: they fill 1
    // to 35, and the type created after them gets 36.
    EXPECT_EQ(ParticleType_Create(), 0);
    // Kinds run from 0 to 11. The systems and types are made before the kind matters, so even kind
    // 12 leaves both systems and all types behind.
    Effect_Create(false, 12, 0, 0, 1, 0);
    EXPECT_TRUE(ParticleSystem_Exists(ps_below));
    EXPECT_TRUE(ParticleSystem_Exists(ps_above));
    EXPECT_NE(ps_below, ps_above);
    EXPECT_EQ(ParticleSystem_Data(ps_below)->depth, 100000.0f);
    EXPECT_EQ(ParticleSystem_Data(ps_above)->depth, -100000.0f);
    EXPECT_TRUE(types_created);
    int maxIndex = 0, allocated = 0;
    EXPECT_EQ(CountParticleTypes(&maxIndex, &allocated), 36);
    EXPECT_EQ(pt_explosion[0], 1);
    EXPECT_EQ(pt_ring[0], 7);
    EXPECT_EQ(pt_cloud[2], 33);
    EXPECT_EQ(pt_rain, 34);
    EXPECT_EQ(pt_snow, 35);
    EXPECT_EQ(ParticleType_Create(), 36);
    // Kind 12 is no effect: nothing was released.
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_below) + ParticleSystem_Particles_Count(ps_above), 0);

    // A destroyed system is made again; the types are not.
    const int above = ps_above;
    // The count of 37 below is the 35 effect types plus the two made by this test. A second set of
    // effect types would have given 72.
    ParticleSystem_Destroy(above);
    Effect_Create(false, 1, 0, 0, 1, 0);
    EXPECT_TRUE(ParticleSystem_Exists(ps_above));
    EXPECT_EQ(CountParticleTypes(&maxIndex, &allocated), 37);
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_above), 1);
}

TEST_F(Effects, AMediumExplosionAt30StepsASecond)
{
    constexpr uint32_t kColour = 0x3366CC;
    Effect_Create(true, 0, 100, 100, 1, kColour);
    const std::vector<RParticle> p = Particles(ps_below);
    // An explosion is 20 particles of the main type followed by one of a second type. Particles
    // are stored in order of creation, so the single one is at index 20.
    ASSERT_EQ(p.size(), 21u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(p[i].type, pt_explosion[2]);
        EXPECT_EQ(p[i].colour, kColour);
        EXPECT_EQ(p[i].speed, 4.0f);
        EXPECT_GE(p[i].life, 12);
        EXPECT_LE(p[i].life, 17);
        EXPECT_EQ(p[i].x, 100.0f);
    }
    EXPECT_EQ(p[20].type, pt_explosion[3]);
    // The second type's particle ignores the colour passed in and stays black.
    EXPECT_EQ(p[20].colour, 0u);
    EXPECT_EQ(p[20].life, 17);
    EXPECT_FLOAT_EQ(ParticleType_Data(pt_explosion[2])->speedIncr, -0.18f);
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_above), 0);
}

TEST_F(Effects, AtSixtyStepsASecondEverythingRunsAtHalfSpeed)
{
    // A factor of 30/60 = 0.5 halves speeds (4 to 2) and doubles lives (12..17 to 24..34), so an
    // effect covers about the same distance in the same time.
    m_room.m_speed = 60;
    Fps = 60;
    Effect_Create(true, 0, 100, 100, 1, 0xFFFFFF);
    const std::vector<RParticle> p = Particles(ps_below);
    ASSERT_EQ(p.size(), 21u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(p[i].speed, 2.0f);
        EXPECT_GE(p[i].life, 24);
        EXPECT_LE(p[i].life, 34);
    }
    EXPECT_EQ(p[20].life, 34);
    // The scaling is also written into the shared type: its life range doubles, and its speed
    // change per step goes from -0.18 to -0.09.
    const RParticleType* main = ParticleType_Data(pt_explosion[2]);
    EXPECT_FLOAT_EQ(main->speedIncr, -0.09f);
    EXPECT_FLOAT_EQ(main->sizeIncr, 0.05f);
    EXPECT_EQ(main->lifeMin, 24);
    EXPECT_EQ(main->lifeMax, 34);
}

TEST_F(Effects, TheFrameRateFactor)
{
    // The expected factor is 30 divided by a rate, and 1 without a room when layers are off. That
    // rate is the room speed without layers and the timer's rate with them, unless Fps is well
    // below it: 60 with Fps 40 gives 30/40 = 0.75, while 60 with Fps 55 still gives 0.5. With
    // layers, 120 and Fps 100 give 0.3.
    struct Case {
        bool layers;
        double timerRate;
        int roomSpeed, fps;
        bool room;
        float f;
    };
    const Case cases[] = {
        {false, 0, 30, 30, true, 1.0f},   {false, 0, 60, 60, true, 0.5f},  {false, 0, 60, 40, true, 0.75f},
        {false, 0, 90, 30, true, 1.0f},   {false, 0, 60, 55, true, 0.5f},  {false, 0, 60, 60, false, 1.0f},
        {true, 60, 30, 60, true, 0.5f},   {true, 120, 30, 100, false, 0.3f}, {true, 30, 60, 60, true, 1.0f},
    };
    for (const Case& c : cases) {
        g_isVarnel = c.layers;
        g_GameTimer.SetFrameRate(c.timerRate);
        m_room.m_speed = c.roomSpeed;
        Fps = c.fps;
        Run_Room_Set(c.room ? &m_room : nullptr);
        EXPECT_FLOAT_EQ(Eff_FrameFactor(), c.f) << c.layers << " " << c.timerRate << " " << c.roomSpeed << " " << c.fps;
    }
}

TEST_F(Effects, EveryKindInEverySize)
{
    struct Case {
        int kind;
        int shape;
        int count[3];  // small, medium, large
    };
    const Case cases[] = {
        {0, 10, {21, 21, 21}}, {1, 6, {1, 1, 1}},   {2, 6, {1, 1, 1}},    {3, 8, {75, 150, 250}},
        {4, 10, {6, 11, 16}},  {5, 10, {6, 11, 16}}, {6, 4, {1, 1, 1}},    {7, 9, {1, 1, 1}},
        {8, 8, {1, 1, 1}},     {9, 10, {1, 1, 1}},   {10, 3, {2, 5, 9}},   {11, 13, {1, 3, 7}},
    };
    for (const Case& c : cases) {
        // Sizes 0 and 2 mean small and large. Any other value, here 1, 7 and -1, counts as medium.
        for (int size : {0, 1, 2, 7, -1}) {
            // Particles pile up in the same system from call to call, so each count needs an empty
            // start.
            Effect_Clear();
            Effect_Create(false, c.kind, 200, 200, size, 0xFF);
            const int expected = c.count[size == 0 ? 0 : size == 2 ? 2 : 1];
            const std::vector<RParticle> p = Particles(ps_above);
            ASSERT_EQ(int(p.size()), expected) << "kind " << c.kind << " size " << size;
            EXPECT_EQ(ParticleType_Data(p[0].type)->shape, c.shape) << "kind " << c.kind;
            EXPECT_EQ(p[0].colour, 0xFFu);
        }
    }
}

TEST_F(Effects, SmokeSpreadsAroundThePoint)
{
    // Large smoke is 16 particles scattered up to 30 to each side of the point: 100 gives x from
    // 70 to 130, and 200 gives y from 170 to 230, upper ends excluded.
    Effect_Create(true, 5, 100, 200, 2, 0);
    const std::vector<RParticle> p = Particles(ps_below);
    ASSERT_EQ(p.size(), 16u);
    for (const RParticle& q : p) {
        EXPECT_GE(q.x, 70.0f);
        EXPECT_LT(q.x, 130.0f);
        EXPECT_GE(q.y, 170.0f);
        EXPECT_LT(q.y, 230.0f);
        EXPECT_EQ(q.direction, 90.0f);
        EXPECT_GE(q.speed, 6.0f);
        EXPECT_LE(q.speed, 7.0f);
    }
}

TEST_F(Effects, RainAndSnowFallOverTheRoom)
{
    // Rain ignores the point given, here far outside the room. It starts just above the top edge,
    // across 768, which is 1.2 times the room's width of 640. The life of 96 steps is a fifth of
    // its height of 480.
    Effect_Create(true, 10, -500, -500, 2, 0);
    std::vector<RParticle> p = Particles(ps_below);
    ASSERT_EQ(p.size(), 9u);
    for (const RParticle& q : p) {
        EXPECT_GE(q.x, 0.0f);
        EXPECT_LT(q.x, 768.0f);
        EXPECT_GE(q.y, -30.0f);
        EXPECT_LT(q.y, -10.0f);
        EXPECT_EQ(q.life, 96);
        EXPECT_EQ(q.direction, 260.0f);
        EXPECT_EQ(q.speed, 7.0f);
    }
    Effect_Clear();
    Effect_Create(true, 11, 0, 0, 2, 0);
    p = Particles(ps_below);
    ASSERT_EQ(p.size(), 7u);
    for (const RParticle& q : p) {
        // Snow covers the same span of 768 as rain, shifted 60 to the left, and lives for 240
        // steps, half the room's height.
        EXPECT_GE(q.x, -60.0f);
        EXPECT_LT(q.x, 708.0f);
        EXPECT_EQ(q.life, 240);
    }

    Effect_Clear();
    // Rain and snow take their area from the room, so without one they release nothing. The clear
    // just before makes the zero count meaningful.
    Run_Room_Set(nullptr);
    Effect_Create(true, 10, 0, 0, 2, 0);
    Effect_Create(true, 11, 0, 0, 2, 0);
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_below), 0);
}

TEST_F(Effects, ClearingEmptiesBothSystemsAndKeepsThem)
{
    // Both systems need particles first, or the zero counts would prove nothing: this puts 21
    // below, and the next line puts 75 above.
    Effect_Create(true, 0, 0, 0, 0, 0);
    Effect_Create(false, 3, 0, 0, 0, 0);
    const int below = ps_below, above = ps_above;
    Effect_Clear();
    EXPECT_EQ(ParticleSystem_Particles_Count(below), 0);
    EXPECT_EQ(ParticleSystem_Particles_Count(above), 0);
    EXPECT_EQ(ps_below, below);
    EXPECT_TRUE(ParticleSystem_Exists(above));
    EXPECT_TRUE(ParticleType_Exists(pt_snow));
}

}  // namespace
}  // namespace particles_test
