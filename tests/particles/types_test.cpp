// Particle types and systems: the id tables, type defaults, one particle's
// random draws, colours in every mode, the distributions, and what an
// update does to life, spawning, motion, colour and alpha.
#include <climits>
#include <cmath>
#include <functional>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "particles_fixture.h"
#include "support/console_copy.h"

namespace particles_test {
namespace {

using ParticleTables = ParticleTest;

// Ids are table indexes, and a new record goes into the lowest empty one: with 0, 1 and 2 in use
// and 1 destroyed, the next type is 1 again, and only the one after it extends the table to 3.
TEST_F(ParticleTables, NewRecordsTakeTheLowestFreeId)
{
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 2);
    ParticleType_Destroy(1);
    EXPECT_FALSE(ParticleType_Exists(1));
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 3);
    ParticleType_Destroy(3);
    int maxIndex = 0, allocated = 0;
    // The three figures measure different things. After type 3 goes, 0, 1 and 2 are live, so the
    // count is 3 and the highest live index 2, while the table keeps its 4 slots because
    // destroying a single record does not shrink it.
    EXPECT_EQ(CountParticleTypes(&maxIndex, &allocated), 3);
    EXPECT_EQ(maxIndex, 2);
    EXPECT_EQ(allocated, 4);

    EXPECT_EQ(ParticleSystem_Create(-1, true), 0);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 1);
    ParticleSystem_Destroy(0);
    EXPECT_EQ(CountParticleSystems(&maxIndex, &allocated), 1);
    EXPECT_EQ(maxIndex, 1);
    EXPECT_EQ(allocated, 2);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 0);
    // Destroying the systems together also gives up the table itself: the slots drop to 0 and the
    // highest index reads -1, where destroying system 0 alone left 2 slots behind.
    ParticleSystem_DestroyAll();
    EXPECT_EQ(CountParticleSystems(&maxIndex, &allocated), 0);
    EXPECT_EQ(maxIndex, -1);
    EXPECT_EQ(allocated, 0);
}

// Both tables hold one record, at id 0, so the bad ids cover a negative one, one a little past the
// end, and the two extremes of int, where a sloppy range check or index sum would go wrong.
TEST_F(ParticleTables, BadIdsAreIgnored)
{
    const int type = ParticleType_Create();
    const int system = ParticleSystem_Create(-1, true);
    for (int bad : {-1, 7, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(ParticleType_Exists(bad));
        EXPECT_FALSE(ParticleSystem_Exists(bad));
        ParticleType_Life(bad, 5, 5);
        ParticleType_Destroy(bad);
        ParticleSystem_Position(bad, 1, 1);
        ParticleSystem_Update(bad);
        ParticleSystem_Destroy(bad);
        // Calls that return something still need an answer for an id without a system: a count of
        // 0, and -1 as the emitter id, which cannot be confused with the real id 0.
        EXPECT_EQ(ParticleSystem_Particles_Count(bad), 0);
        EXPECT_EQ(ParticleSystem_Emitter_Create(bad), -1);
    }
    // The live records must come through the whole loop, so a bad id may not be wrapped or clamped
    // onto id 0 and destroy what is there.
    EXPECT_TRUE(ParticleType_Exists(type));
    EXPECT_TRUE(ParticleSystem_Exists(system));
}

// The RGB call stores its six limits 1 to 6 in colour[0] to colour[5]. Clearing whitens only the
// first three, so colour[3] still reads 4 and colour[5] still reads 6, and the additive blend set
// at the start survives too.
TEST_F(ParticleTables, ClearRestoresTheDefaultsButKeepsBlendAndTheRangeTail)
{
    const int type = ParticleType_Create();
    ParticleType_Blend(type, true);
    ParticleType_Color_RGB(type, 1, 2, 3, 4, 5, 6);
    ParticleType_Life(type, 3, 4);
    ParticleType_Gravity(type, 2, 90);
    ParticleType_Sprite(type, 5, false, true, true);
    ParticleType_Clear(type);
    // The pointer is taken once and read again after the later setters, which therefore have to
    // change the record in place.
    const RParticleType* t = ParticleType_Data(type);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->colourMode, PARTICLE_COLOUR_ONE);
    EXPECT_EQ(t->colour[0], 0xFFFFFFu);
    EXPECT_EQ(t->colour[2], 0xFFFFFFu);
    EXPECT_EQ(t->colour[3], 4u);
    EXPECT_EQ(t->colour[5], 6u);
    EXPECT_EQ(t->lifeMin, 100);
    EXPECT_EQ(t->gravDir, 270.0f);
    EXPECT_EQ(t->sprite, -1);
    EXPECT_TRUE(t->animate);
    EXPECT_FALSE(t->randomFrame);
    EXPECT_EQ(t->alphaMiddle, 1.0f);

    // Sprite and shape are not symmetrical: setting a shape drops the sprite to -1, but setting a
    // sprite afterwards leaves the shape number at 9.
    ParticleType_Sprite(type, 3, true, false, false);
    ParticleType_Shape(type, 9);
    EXPECT_EQ(t->sprite, -1);
    ParticleType_Sprite(type, 3, true, false, false);
    EXPECT_EQ(t->shape, 9);
    // Two alphas are stored as three, with the middle one halfway between: (0 + 1) / 2 = 0.5. An
    // update can then treat a two-value fade like a three-value one.
    ParticleType_Alpha2(type, 0, 1);
    EXPECT_EQ(t->alphaStart, 0.0f);
    EXPECT_EQ(t->alphaMiddle, 0.5f);
    EXPECT_EQ(t->alphaEnd, 1.0f);
}

// The settings are first moved away from their defaults, and emitters and particles added, so that
// a value the clear forgets shows up in the checks below.
TEST_F(ParticleTables, SystemClearResetsEverySetting)
{
    const int type = ParticleType_Create();
    const int system = ParticleSystem_Create(-1, true);
    ParticleSystem_Position(system, 5, 6);
    ParticleSystem_Depth(system, 40);
    ParticleSystem_DrawOrder(system, false);
    ParticleSystem_AutomaticUpdate(system, false);
    ParticleSystem_AutomaticDraw(system, false);
    ParticleSystem_Emitter_Create(system);
    ParticleSystem_Emitter_Create(system);
    ParticleSystem_Particles_Create(system, 0, 0, type, 3);
    // This counter is global and not part of the system. The fixture zeroes it before the test, so
    // 2 means exactly the emitters made here, and the clear has to take them off again as it drops
    // them.
    EXPECT_EQ(activeParticleEmitters, 2);
    ParticleSystem_Clear(system, true);
    const RParticleSystem* s = ParticleSystem_Data(system);
    EXPECT_EQ(s->particleCount, 0);
    EXPECT_EQ(s->particleCapacity, 0);
    EXPECT_EQ(s->emitterLength, 0);
    EXPECT_EQ(activeParticleEmitters, 0);
    EXPECT_EQ(s->xdraw, 0.0f);
    EXPECT_EQ(s->ydraw, 0.0f);
    EXPECT_EQ(s->depth, 0.0f);
    EXPECT_TRUE(s->oldToNew);
    EXPECT_TRUE(s->automaticUpdate);
    EXPECT_TRUE(s->automaticDraw);
}

// Age counts the updates a particle has been through, so it tells directly which system was
// stepped: 2 after two rounds, or 0 with the automatic update off. Both particles keep the long
// default life, so element 0 exists.
TEST_F(ParticleTables, UpdateAllSkipsSystemsWithoutAutomaticUpdate)
{
    const int type = ParticleType_Create();
    const int on = OneParticle(type), off = OneParticle(type);
    ParticleSystem_AutomaticUpdate(off, false);
    ParticleSystem_UpdateAll();
    ParticleSystem_UpdateAll();
    EXPECT_EQ(Particles(on)[0].age, 2);
    EXPECT_EQ(Particles(off)[0].age, 0);
}

using OneParticleTest = ParticleTest;

// The test replays the random source by hand and then lets CreateParticle use the same seed. An
// added, dropped or swapped draw would shift the later ones, so the order speed, direction, angle,
// life, size, frame, seed is part of the behaviour.
TEST_F(OneParticleTest, RandomDrawsComeInTheirOrder)
{
    const int type = ParticleType_Create();
    ParticleType_Speed(type, 1, 3, 0, 0);
    ParticleType_Direction(type, 10, 20, 0, 0);
    ParticleType_Orientation(type, 0, 90, 0, 0, false);
    ParticleType_Life(type, 10, 20);
    ParticleType_Size(type, 0.5f, 1.5f, 0, 0);
    ParticleType_Alpha1(type, 0.25f);
    ParticleType_Sprite(type, -1, true, false, true);
    InitRandom(kSeed);
    double r[5];
    for (double& d : r) d = fZTRandom(1.0);
    // Declarators in one declaration are initialised from left to right, so the frame is drawn
    // before the seed. Swapping the two names would change both expected values.
    const int32_t frame = int32_t(ZTRandom(10000)), seed = int32_t(ZTRandom(100000));

    InitRandom(kSeed);
    RParticle p{};
    CreateParticle(3, 4, type, &p);
    EXPECT_TRUE(p.alive);
    EXPECT_EQ(p.x, 3.0f);
    EXPECT_EQ(p.yprevious, 4.0f);
    // A linear draw is min + (max - min) * r, computed in double and then narrowed to float. The
    // expectation rounds at the same point, which is why exact comparison works here.
    EXPECT_EQ(p.speed, float(1.0 + 2.0 * r[0]));
    EXPECT_EQ(p.direction, float(10.0 + 10.0 * r[1]));
    EXPECT_EQ(p.angle, float(90.0 * r[2]));
    // Life goes through float and is then cut to a whole number, not rounded: a draw of 17.9 gives
    // a life of 17.
    EXPECT_EQ(p.life, int(float(10.0 + 10.0 * r[3])));
    EXPECT_EQ(p.size, float(0.5 + r[4]));
    EXPECT_EQ(p.frameOffset, frame);
    EXPECT_EQ(p.seed, seed);
    EXPECT_EQ(p.age, 0);
    EXPECT_EQ(p.alpha, 0.25f);
    EXPECT_EQ(p.colour, 0xFFFFFFu);

    // Without random frames no frame is drawn: the seed is the next draw.
    ParticleType_Sprite(type, -1, true, false, false);
    // Equal limits make these ranges empty, and an empty range uses up no random number. With the
    // frame draw off as well, the first number after seeding goes to the particle's seed.
    ParticleType_Speed(type, 1, 1, 0, 0);
    ParticleType_Direction(type, 0, 0, 0, 0);
    ParticleType_Orientation(type, 0, 0, 0, 0, false);
    ParticleType_Life(type, 5, 5);
    ParticleType_Size(type, 1, 1, 0, 0);
    InitRandom(kSeed);
    const int32_t first = int32_t(ZTRandom(100000));
    InitRandom(kSeed);
    CreateParticle(0, 0, type, &p);
    // The record is the one filled by the first pass, so the offset has to be written as 0 and not
    // left as it was.
    EXPECT_EQ(p.frameOffset, 0);
    EXPECT_EQ(p.seed, first);
}

// Each case sets a colour mode, puts a bare particle at a given age, and compares Compute_Color
// with a value worked out separately. The expectation is a function because some modes draw random
// numbers, and it must run right after seeding.
TEST_F(OneParticleTest, ColourInEveryMode)
{
    // Colours hold red in the lowest byte and blue in the highest, so these are red, blue and
    // green. The RGB case shows the same layout: 10, 20 and 30 become 0x1E140A, with 10 = 0x0A at
    // the bottom.
    constexpr uint32_t c1 = 0x0000FF, c2 = 0xFF0000, c3 = 0x00FF00;
    struct Case {
        const char* name;
        std::function<void(int type)> set;
        int age, life;
        std::function<uint32_t()> expected;  // evaluated on the seeded source
    };
    // Blending follows age / life. Two colours at 5 of 10 merge by 0.5, and 30 of 10 is held at
    // the second colour. Three colours spend half the life on each pair: 1 of 8 is 0.25 of the way
    // through the first half, and 6 of 8 is 0.5 of the way through the second.
    const Case cases[] = {
        {"one colour at birth", [](int t) { ParticleType_Color1(t, c1); }, 0, 10, [] { return c1; }},
        {"one colour keeps", [](int t) { ParticleType_Color1(t, c1); }, 5, 10, [] { return 0x123456u; }},
        {"two colours at birth", [](int t) { ParticleType_Color2(t, c1, c2); }, 0, 10, [] { return c1; }},
        {"two colours half way", [](int t) { ParticleType_Color2(t, c1, c2); }, 5, 10,
         [] { return Color_Merge(c1, c2, 0.5f); }},
        {"two colours capped", [](int t) { ParticleType_Color2(t, c1, c2); }, 30, 10, [] { return c2; }},
        {"three colours early", [](int t) { ParticleType_Color3(t, c1, c2, c3); }, 1, 8,
         [] { return Color_Merge(c1, c2, 0.25f); }},
        {"three colours late", [](int t) { ParticleType_Color3(t, c1, c2, c3); }, 6, 8,
         [] { return Color_Merge(c2, c3, 0.5f); }},
        {"rgb ranges", [](int t) { ParticleType_Color_RGB(t, 10, 10, 20, 20, 30, 30); }, 0, 10,
         [] { return 0x1E140Au; }},
        {"rgb drawn", [](int t) { ParticleType_Color_RGB(t, 0, 100, 0, 0, 0, 0); }, 0, 10,
         [] { return uint32_t(int(float(100.0 * fZTRandom(1.0)))); }},
        {"hsv ranges", [](int t) { ParticleType_Color_HSV(t, 0, 0, 0, 0, 255, 255); }, 0, 10,
         [] { return 0xFFFFFFu; }},
        {"mix", [](int t) { ParticleType_Color_Mix(t, c1, c2); }, 0, 10,
         [] { return Color_Merge(c1, c2, float(fZTRandom(1.0))); }},
    };
    const int type = ParticleType_Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One type serves the whole table, so the clear has to put back the single-colour mode
        // before the next case chooses its own.
        ParticleType_Clear(type);
        c.set(type);
        RParticle p{};
        p.type = type;
        p.age = c.age;
        p.life = c.life;
        // A marker colour that no mode produces. The single-colour mode writes only at birth, so
        // at age 5 the marker has to survive, while the other cases must overwrite it.
        p.colour = 0x123456;
        InitRandom(kSeed);
        const uint32_t expected = c.expected();
        // Seeding again hands Compute_Color the same numbers the expectation has just used up;
        // without it the drawn RGB and mix cases would compare two different draws.
        InitRandom(kSeed);
        Compute_Color(&p);
        EXPECT_EQ(p.colour, expected);
    }
}

using Distributions = ParticleTest;

// When max is not above min, MyRandom returns min, so the reversed range 5 to 4 also gives 5. It
// takes nothing from the source either: the draw after both calls still equals the first one after
// seeding. The particle draw order relies on this.
TEST_F(Distributions, AnEmptyRangeDrawsNothing)
{
    InitRandom(kSeed);
    const double first = fZTRandom(1.0);
    for (int d : {0, 1, 2, 7}) {
        InitRandom(kSeed);
        EXPECT_EQ(MyRandom(5, 5, d), 5.0f);
        EXPECT_EQ(MyRandom(5, 4, d), 5.0f);
        EXPECT_EQ(fZTRandom(1.0), first);
    }
}

// The draws run on from the fixture's fixed seed through the three histograms, so the counts are
// repeatable and the tolerances cannot fail at random.
TEST_F(Distributions, ShapeOfEachDistribution)
{
    constexpr int kSamples = 20000, kBins = 10;
    auto histogram = [](int distribution) {
        std::vector<int> bins(kBins, 0);
        for (int i = 0; i < kSamples; ++i) {
            const float v = MyRandom(0, 1, distribution);
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            // A draw of exactly 1 is allowed and would land in bin 10, past the end, so it is
            // counted in the last bin.
            ++bins[std::min(kBins - 1, int(v * kBins))];
        }
        return bins;
    };
    const std::vector<int> linear = histogram(DISTRIBUTION_LINEAR);
    // A bin expects 20000 / 10 = 2000 hits with a standard deviation of about 42, so 250 leaves
    // ample room and still catches a lopsided source.
    for (int b : linear) EXPECT_NEAR(b, kSamples / kBins, 250);
    const std::vector<int> gaussian = histogram(DISTRIBUTION_GAUSSIAN);
    // Comparing the two middle bins with the two outer ones is enough to tell a peak from a
    // trough; the inverse distribution below has to pass the same test with the sides exchanged.
    EXPECT_GT(gaussian[4] + gaussian[5], 4 * (gaussian[0] + gaussian[9]));
    const std::vector<int> inverse = histogram(DISTRIBUTION_INVGAUSSIAN);
    EXPECT_GT(inverse[0] + inverse[9], 4 * (inverse[4] + inverse[5]));
}

// Angles are in degrees, counter-clockwise on a screen whose y grows downwards: (0, -1) points up
// and is 90, (0, 1) is 270. Results stay within a full turn, so (1, 1) is 315 and not -45. The
// zero vector still gets a direction, 90, with speed 0.
TEST_F(Distributions, VectorsAndDirections)
{
    struct Case {
        float x, y, direction, speed;
    };
    const Case cases[] = {
        {1, 0, 0, 1}, {0, 1, 270, 1}, {0, -1, 90, 1}, {-1, 0, 180, 1},
        {1, -1, 45, std::sqrt(2.0f)}, {1, 1, 315, std::sqrt(2.0f)}, {0, 0, 90, 0},
    };
    for (const Case& c : cases) {
        // Starting both at -1, which no case expects, shows that they are written even for the
        // zero vector.
        float direction = -1, speed = -1;
        Vector_To_Direction(c.x, c.y, &direction, &speed);
        EXPECT_NEAR(direction, c.direction, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(speed, c.speed, 1e-5);
        float x = 0, y = 0;
        // The way back starts from the table's values and not from the results above, so an error
        // in one conversion cannot cancel the same error in the other.
        Direction_To_Vector(c.direction, c.speed, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-5);
        EXPECT_NEAR(y, c.y, 1e-5);
    }
}

using ParticleUpdate = ParticleTest;

TEST_F(ParticleUpdate, LifeMotionColourAndAlpha)
{
    struct Case {
        const char* name;
        std::function<void(int type)> set;
        int updates;
        std::function<void(const std::vector<RParticle>&)> check;
    };
    // Age goes up before it is compared with life, so life 1 and life 0 both end in the first
    // update and life 2 survives it at age 1. Alpha uses the halves of the life: from 0 to 1, age
    // 2 of 8 is halfway to the middle value 0.5, giving 0.25; from 0.5 to 0, age 6 of 8 also gives
    // 0.25.
    const Case cases[] = {
        {"life 1 lives one step", [](int t) { ParticleType_Life(t, 1, 1); }, 1,
         [](const std::vector<RParticle>& p) { EXPECT_TRUE(p.empty()); }},
        {"life 2 is alive after one step", [](int t) { ParticleType_Life(t, 2, 2); }, 1,
         [](const std::vector<RParticle>& p) {
             // ASSERT_EQ leaves only this lambda, which is enough to protect the element access
             // below; the remaining cases still run.
             ASSERT_EQ(p.size(), 1u);
             EXPECT_EQ(p[0].age, 1);
         }},
        {"life 0 dies in the first update", [](int t) { ParticleType_Life(t, 0, 0); }, 1,
         [](const std::vector<RParticle>& p) { EXPECT_TRUE(p.empty()); }},
        {"speed stays at 0", [](int t) { ParticleType_Speed(t, 0.5f, 0.5f, -1, 0); }, 3,
         [](const std::vector<RParticle>& p) {
             // The first step takes speed from 0.5 to -0.5, which is held at 0. That x never moves
             // shows the change of speed comes before the motion.
             EXPECT_EQ(p[0].speed, 0.0f);
             EXPECT_EQ(p[0].x, 0.0f);
         }},
        {"gravity accelerates downwards", [](int t) { ParticleType_Gravity(t, 1, 270); }, 5,
         [](const std::vector<RParticle>& p) {
             // Gravity adds 1 to the speed before each move, so the steps are 1, 2, 3, 4 and 5
             // long and y ends at 15, with the previous y at 10. Moving first would give 10 and 6.
             EXPECT_NEAR(p[0].speed, 5.0f, 1e-4);
             EXPECT_NEAR(p[0].direction, 270.0f, 1e-3);
             EXPECT_NEAR(p[0].y, 1 + 2 + 3 + 4 + 5, 1e-3);
             EXPECT_NEAR(p[0].x, 0.0f, 1e-3);
             EXPECT_NEAR(p[0].yprevious, 1 + 2 + 3 + 4, 1e-3);
         }},
        {"speed along the direction", [](int t) { ParticleType_Speed(t, 2, 2, 0, 0); ParticleType_Direction(t, 90, 90, 0, 0); },
         3,
         [](const std::vector<RParticle>& p) {
             EXPECT_NEAR(p[0].y, -6.0f, 1e-4);
             EXPECT_NEAR(p[0].x, 0.0f, 1e-4);
         }},
        {"increments", [](int t) {
             ParticleType_Direction(t, 10, 10, 5, 0);
             ParticleType_Orientation(t, 0, 0, 3, 0, false);
             ParticleType_Size(t, 1, 1, -0.25f, 0);
         },
         6,
         [](const std::vector<RParticle>& p) {
             // Six updates add 6 * 5 to the direction and 6 * 3 to the angle. Size would reach 1 -
             // 6 * 0.25 = -0.5, but it is not allowed below 0.
             EXPECT_EQ(p[0].direction, 40.0f);
             EXPECT_EQ(p[0].angle, 18.0f);
             EXPECT_EQ(p[0].size, 0.0f);
         }},
        {"two colours blend with age", [](int t) { ParticleType_Color2(t, 0x0000FF, 0xFF0000); ParticleType_Life(t, 10, 10); },
         5, [](const std::vector<RParticle>& p) { EXPECT_EQ(p[0].colour, Color_Merge(0x0000FF, 0xFF0000, 0.5f)); }},
        {"alpha at a quarter of the life", [](int t) { ParticleType_Alpha2(t, 0, 1); ParticleType_Life(t, 8, 8); }, 2,
         [](const std::vector<RParticle>& p) { EXPECT_FLOAT_EQ(p[0].alpha, 0.25f); }},
        {"alpha past half the life", [](int t) { ParticleType_Alpha3(t, 1, 0.5f, 0); ParticleType_Life(t, 8, 8); }, 6,
         [](const std::vector<RParticle>& p) { EXPECT_FLOAT_EQ(p[0].alpha, 0.25f); }},
    };
    // A new type and system for each case keep settings and particles from leaking into the next
    // one, and destroying both at the end lets the following case start from the same ids.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int type = ParticleType_Create();
        c.set(type);
        const int system = OneParticle(type);
        for (int i = 0; i < c.updates; ++i) ParticleSystem_Update(system);
        c.check(Particles(system));
        ParticleSystem_Destroy(system);
        ParticleType_Destroy(type);
    }
}

// A particle keeps its own life, so it can still age and die without its type. What needs the
// type's settings stops: despite speed 2, x stays at 7 for four updates, and the fifth removes the
// particle at age 5.
TEST_F(ParticleUpdate, ParticlesOfADestroyedTypeStayUntilTheyDie)
{
    const int type = ParticleType_Create();
    ParticleType_Speed(type, 2, 2, 0, 0);
    ParticleType_Life(type, 5, 5);
    const int system = OneParticle(type, 7, 8);
    ParticleType_Destroy(type);
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(system);
    ASSERT_EQ(Particles(system).size(), 1u);
    EXPECT_EQ(Particles(system)[0].x, 7.0f);
    EXPECT_EQ(Particles(system)[0].age, 4);
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 0);
}

// Both ways of spawning happen in one update of one system, so the checks also fix the resulting
// order: children follow the surviving parent, in the order of the particles they came from.
TEST_F(ParticleUpdate, StepAndDeathSpawnAtTheParticle)
{
    const int child = ParticleType_Create();
    const int stepper = ParticleType_Create(), dier = ParticleType_Create();
    ParticleType_Speed(stepper, 3, 3, 0, 0);
    ParticleType_Step(stepper, 2, child);
    ParticleType_Life(dier, 1, 1);
    ParticleType_Death(dier, 3, child);
    const int system = OneParticle(stepper, 10, 20);
    ParticleSystem_Particles_Create(system, 40, 50, dier, 1);
    ParticleSystem_Update(system);
    const std::vector<RParticle> p = Particles(system);
    // The stepper, its two children, then the three of the one that died.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0].type, stepper);
    EXPECT_EQ(p[0].x, 13.0f);
    // The stepper has already moved from 10 to 13, yet its children started at 10, so a step spawn
    // uses the place where the parent stood before its move.
    for (int i : {1, 2}) EXPECT_EQ(p[i].xprevious, 10.0f);
    for (int i : {3, 4, 5}) {
        EXPECT_EQ(p[i].type, child);
        EXPECT_EQ(p[i].x, 40.0f);
        EXPECT_EQ(p[i].y, 50.0f);
        // Age 0 means the new particles were not themselves stepped in the update that created
        // them.
        EXPECT_EQ(p[i].age, 0);
    }
}

// A spawn number of -4 means one child with a chance of 1 in 4. From 4000 parents about 1000
// children are expected, with a standard deviation near 27, so a tolerance of 120 is over four
// deviations wide.
TEST_F(ParticleUpdate, NegativeSpawnNumbersAreChances)
{
    const int child = ParticleType_Create();
    const int stepper = ParticleType_Create(), dier = ParticleType_Create();
    ParticleType_Step(stepper, -4, child);
    ParticleType_Life(dier, 1, 1);
    ParticleType_Death(dier, -4, child);
    for (int parent : {stepper, dier}) {
        const int system = ParticleSystem_Create(-1, true);
        ParticleSystem_Particles_Create(system, 0, 0, parent, 4000);
        ParticleSystem_Update(system);
        int children = 0;
        // Only children are counted, because the 4000 steppers are still alive after the update
        // while the dying parents are gone.
        for (const RParticle& p : Particles(system)) children += p.type == child;
        EXPECT_NEAR(children, 1000, 120) << (parent == stepper ? "step" : "death");
    }
}

// A type that spawned itself at every step would double without end, so the step spawn is refused
// with an error. The update itself carries on: two updates report twice and the single particle
// stays.
TEST_F(ParticleUpdate, ASpawnOfTheParticlesOwnTypeIsAnError)
{
    const int type = ParticleType_Create();
    ParticleType_Step(type, 1, type);
    const int system = OneParticle(type);
    ZTErrorCapture capture;
    ParticleSystem_Update(system);
    ParticleSystem_Update(system);
    EXPECT_EQ(capture.messages(), std::vector<std::string>(2, "Error: a particle cannot spawn another of the same type"));
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 1);
}

// The death spawn does accept the particle's own type, since it replaces one particle by another.
// The new one has a life of 1 too, so treating it in the same update would kill it and spawn the
// next for ever; age 0 shows that it waits.
TEST_F(ParticleUpdate, SpawnChainsEndWithTheUpdate)
{
    // A particle that lives one step and spawns itself at death.
    const int phoenix = ParticleType_Create();
    ParticleType_Life(phoenix, 1, 1);
    ParticleType_Death(phoenix, 1, phoenix);
    const int system = OneParticle(phoenix);
    for (int i = 0; i < 5; ++i) {
        ParticleSystem_Update(system);
        ASSERT_EQ(ParticleSystem_Particles_Count(system), 1);
        EXPECT_EQ(Particles(system)[0].age, 0);
    }

    // Two types that spawn each other every step.
    const int a = ParticleType_Create(), b = ParticleType_Create();
    ParticleType_Step(a, 1, b);
    ParticleType_Step(b, 1, a);
    const int pair = OneParticle(a);
    // An update handles only the particles that were there when it began, so each of them adds one
    // and the count doubles from 1 to 2, 4 and 8. Handling the new ones as well would never
    // finish.
    for (int expected : {2, 4, 8}) {
        ParticleSystem_Update(pair);
        EXPECT_EQ(ParticleSystem_Particles_Count(pair), expected);
    }
}

// Requests near INT_MAX must be cut to the limit before memory is sized for them, which is why the
// capacity is checked as well as the count.
TEST_F(ParticleUpdate, ParticleCountsAreCappedBeforeAllocation)
{
    // The limit is a global that the fixture does not restore, so the test puts it back itself at
    // the end. Only EXPECT checks stand in between, and a failing one does not skip that line.
    const int64_t saved = g_MaxParticlesPerSystem;
    g_MaxParticlesPerSystem = 1000;
    ConsoleCopy console;
    const int type = ParticleType_Create();
    const int created = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(created, 0, 0, type, INT_MAX);
    EXPECT_EQ(ParticleSystem_Particles_Count(created), 1000);
    EXPECT_LE(ParticleSystem_Data(created)->particleCapacity, 1000);

    // A burst adds its count to the live count: near 2^31 the sum must not wrap.
    const int burst = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(burst, 0, 0, type, 10);
    const int emitter = ParticleSystem_Emitter_Create(burst);
    // 10 live plus INT_MAX - 5 is 2147483652, five more than a 32-bit int holds. A wrapped sum
    // would be negative and slip under the limit; done properly, the burst adds only the 990
    // particles that still fit.
    ParticleSystem_Emitter_Burst(burst, emitter, type, INT_MAX - 5);
    EXPECT_EQ(ParticleSystem_Particles_Count(burst), 1000);
    EXPECT_EQ(ParticleSystem_Data(burst)->particleCapacity, 1000);
    // A system already at the limit takes no more: even a burst of one leaves the count as it is.
    ParticleSystem_Emitter_Burst(burst, emitter, type, 1);
    EXPECT_EQ(ParticleSystem_Particles_Count(burst), 1000);
    EXPECT_NE(console.Text().find("a particle system holds at most 1000 particles"), std::string::npos);
    g_MaxParticlesPerSystem = saved;
}

}  // namespace
}  // namespace particles_test
