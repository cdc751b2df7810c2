// Emitters: their slots, the regions a burst fills for each shape and
// distribution, chances from negative numbers, streams, and particles
// created by count with and without a colour.
#include <cmath>

#include "Files/Graphics/Graphics_Colour.h"
#include "particles_fixture.h"
#include "support/console_copy.h"

namespace particles_test {
namespace {

using Emitters = ParticleTest;

// Destroying an emitter only marks its slot free, and creating one takes the lowest free slot.
// Here slots 0 and 1 are made, 0 is destroyed and handed out again, and the next new one gets 2
// because 1 is still in use. activeParticleEmitters follows along: 2, 1, 2, 3, and 0 at the end.
TEST_F(Emitters, SlotsAreReusedWithEverySettingZero)
{
    const int type = ParticleType_Create();
    const int system = ParticleSystem_Create(-1, true);
    EXPECT_EQ(ParticleSystem_Emitter_Create(system), 0);
    EXPECT_EQ(ParticleSystem_Emitter_Create(system), 1);
    EXPECT_EQ(activeParticleEmitters, 2);
    // These values are all non-zero, so that leftovers would show when the slot is reused.
    ParticleSystem_Emitter_Region(system, 0, 1, 2, 3, 4, EMITTER_SHAPE_ELLIPSE, DISTRIBUTION_GAUSSIAN);
    ParticleSystem_Emitter_Stream(system, 0, type, 5);
    ParticleSystem_Emitter_Destroy(system, 0);
    EXPECT_FALSE(ParticleSystem_Emitter_Exists(system, 0));
    EXPECT_EQ(activeParticleEmitters, 1);

    // A destroyed emitter: region changes nothing, stream sets its fields but releases nothing.
    ParticleSystem_Emitter_Region(system, 0, 9, 9, 9, 9, EMITTER_SHAPE_LINE, 0);
    // The slot's object can still be read after the destroy and holds the first region, xmin 1,
    // not the 9 just passed.
    EXPECT_EQ(ParticleSystem_Data(system)->emitters[0]->xmin, 1.0f);
    ParticleSystem_Emitter_Stream(system, 0, type, 3);
    EXPECT_EQ(ParticleSystem_Data(system)->emitters[0]->number, 3);
    // The stream number is 3, but an update skips emitters that do not exist.
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 0);

    EXPECT_EQ(ParticleSystem_Emitter_Create(system), 0);
    // Reuse wipes what the slot held before: the number 3, xmin 1 and the ellipse shape all read
    // zero again.
    const RParticleEmitter* e = ParticleSystem_Data(system)->emitters[0];
    EXPECT_TRUE(e->exists);
    EXPECT_EQ(e->number, 0);
    EXPECT_EQ(e->xmin, 0.0f);
    EXPECT_EQ(e->shape, 0);
    EXPECT_EQ(ParticleSystem_Emitter_Create(system), 2);

    ParticleSystem_Emitter_Region(system, 1, 1, 2, 3, 4, EMITTER_SHAPE_DIAMOND, 1);
    // Clearing resets the settings but keeps the emitter, so the active count does not move.
    ParticleSystem_Emitter_Clear(system, 1);
    EXPECT_TRUE(ParticleSystem_Emitter_Exists(system, 1));
    EXPECT_EQ(ParticleSystem_Data(system)->emitters[1]->xmax, 0.0f);
    EXPECT_EQ(activeParticleEmitters, 3);
    ParticleSystem_Emitter_DestroyAll(system);
    EXPECT_EQ(activeParticleEmitters, 0);
    // Unlike a single destroy, destroying all drops the slots themselves, and the count of slots
    // returns to 0.
    EXPECT_EQ(ParticleSystem_Data(system)->emitterCount, 0);
    EXPECT_FALSE(ParticleSystem_Emitter_Exists(system, 0));
}

// Where a burst of 4000 puts its particles, in the region's unit square.
std::vector<std::pair<float, float>> Burst(int shape, int distribution)
{
    // Each call makes its own type, system and emitter, so particles from an earlier burst never
    // mix into the result.
    const int type = ParticleType_Create();
    const int system = ParticleSystem_Create(-1, true);
    const int emitter = ParticleSystem_Emitter_Create(system);
    // The region is 200 wide and 400 high, with different origins on the two axes, so mixing up x
    // and y would push points outside the unit square. A particle at (200, 250) comes out as (0.5,
    // 0.5).
    ParticleSystem_Emitter_Region(system, emitter, 100, 300, 50, 450, shape, distribution);
    ParticleSystem_Emitter_Burst(system, emitter, type, 4000);
    std::vector<std::pair<float, float>> out;
    const RParticleSystem* s = ParticleSystem_Data(system);
    for (int i = 0; i < s->particleCount; ++i)
        out.push_back({(s->particles[i]->x - 100) / 200, (s->particles[i]->y - 50) / 400});
    return out;
}

TEST_F(Emitters, BurstsFillTheirRegion)
{
    struct Case {
        const char* name;
        int shape, distribution;
        // The test for a point in unit-square coordinates, where the region's centre is (0.5,
        // 0.5). The ellipse becomes a circle with radius squared 0.25 and the diamond a sum of
        // distances up to 0.5. The small extras, as in 0.2501, absorb float rounding.
        bool (*inside)(float x, float y);
    };
    const Case cases[] = {
        {"rectangle", EMITTER_SHAPE_RECTANGLE, DISTRIBUTION_LINEAR,
         [](float x, float y) { return x >= 0 && x <= 1 && y >= 0 && y <= 1; }},
        {"ellipse", EMITTER_SHAPE_ELLIPSE, DISTRIBUTION_LINEAR,
         [](float x, float y) { return (x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) <= 0.2501f; }},
        {"diamond", EMITTER_SHAPE_DIAMOND, DISTRIBUTION_GAUSSIAN,
         [](float x, float y) { return std::fabs(x - 0.5f) + std::fabs(y - 0.5f) <= 0.5001f; }},
        {"line", EMITTER_SHAPE_LINE, DISTRIBUTION_LINEAR, [](float x, float y) { return std::fabs(x - y) < 1e-5f; }},
        {"line, inverse gaussian", EMITTER_SHAPE_LINE, DISTRIBUTION_INVGAUSSIAN,
         [](float x, float y) { return std::fabs(x - y) < 1e-5f; }},
        {"ellipse, inverse gaussian", EMITTER_SHAPE_ELLIPSE, DISTRIBUTION_INVGAUSSIAN,
         [](float x, float y) { return (x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) <= 0.2501f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = Burst(c.shape, c.distribution);
        ASSERT_EQ(points.size(), 4000u);
        // Counting the misses gives one failure per case instead of up to 4000.
        int outside = 0;
        for (const auto& [x, y] : points) outside += !c.inside(x, y);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(Emitters, ALinearEllipseIsFilledEvenly)
{
    // The inner disk of half the radius holds a quarter of the ellipse's area.
    const auto points = Burst(EMITTER_SHAPE_ELLIPSE, DISTRIBUTION_LINEAR);
    int inner = 0, left = 0, top = 0;
    for (const auto& [x, y] : points) {
        // In the unit square the radius is 0.5, so half of it squared is 0.0625. Picking the
        // radius itself evenly would crowd the centre and put about 2000 points in here instead of
        // 1000.
        inner += (x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) < 0.0625f;
        left += x < 0.5f;
        top += y < 0.5f;
    }
    // The margins are a little over three standard deviations for the inner disk (about 27) and
    // four for the halves (about 32), wide enough for random spread yet far narrower than a wrong
    // distribution would need.
    EXPECT_NEAR(inner, 1000, 90);
    EXPECT_NEAR(left, 2000, 130);
    EXPECT_NEAR(top, 2000, 130);
    // And a line spreads along its whole diagonal.
    const auto line = Burst(EMITTER_SHAPE_LINE, DISTRIBUTION_LINEAR);
    int firstHalf = 0;
    for (const auto& [x, y] : line) firstHalf += x < 0.5f;
    EXPECT_NEAR(firstHalf, 2000, 130);
}

TEST_F(Emitters, NegativeNumbersAreChances)
{
    const int type = ParticleType_Create();
    const int system = ParticleSystem_Create(-1, true);
    const int emitter = ParticleSystem_Emitter_Create(system);
    // A count of -3 means one particle with a chance of one in three, so 3000 bursts give about
    // 1000. The standard deviation is near 26, which makes 90 about three and a half of them.
    for (int i = 0; i < 3000; ++i) ParticleSystem_Emitter_Burst(system, emitter, type, -3);
    EXPECT_NEAR(ParticleSystem_Particles_Count(system), 1000, 90);
    ParticleSystem_Particles_Clear(system);
    ParticleSystem_Emitter_Burst(system, emitter, type, 0);
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 0);

    // A stream of -10 gives one particle every ten steps on average.
    ParticleType_Life(type, 100000, 100000);
    // A life of 100000 steps outlasts the 5000 updates, so no particle dies and the count equals
    // the number released: 5000 / 10 = 500.
    ParticleSystem_Emitter_Stream(system, emitter, type, -10);
    for (int i = 0; i < 5000; ++i) ParticleSystem_Update(system);
    EXPECT_NEAR(ParticleSystem_Particles_Count(system), 500, 70);
    // Setting a stream replaces the earlier one. A positive number is exact, so a single update
    // after the clear gives 2.
    ParticleSystem_Emitter_Stream(system, emitter, type, 2);
    ParticleSystem_Particles_Clear(system);
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 2);
}

TEST_F(Emitters, ConsoleMessagesNameWhatIsMissing)
{
    // The lambdas capture nothing, which lets them be plain function pointers. They get the ids of
    // a real system and type, and each case swaps one of them, or the emitter, for an id that was
    // never created.
    struct Case {
        const char* name;
        void (*call)(int system, int type);
        const char* message;
    };
    const Case cases[] = {
        {"no system", [](int, int t) { ParticleSystem_Particles_Create(7, 0, 0, t, 1); },
         "part_particles_create :: particle system does not exist!\n"},
        {"no type", [](int s, int) { ParticleSystem_Particles_Create(s, 0, 0, 9, 3); },
         "part_particles_create :: particle type does not exist!\n"},
        {"no type, with colour", [](int s, int) { ParticleSystem_Particles_Create_Color(s, 0, 0, 9, 0, 3); },
         "part_particles_create :: particle type does not exist!\n"},
        {"stream without system", [](int, int t) { ParticleSystem_Emitter_Stream(7, 0, t, 1); },
         "part_emitter_stream :: particle system does not exist!\n"},
        {"stream without emitter", [](int s, int t) { ParticleSystem_Emitter_Stream(s, 4, t, 1); },
         "part_emitter_stream :: specified emitter does not exist\n"},
    };
    const int type = ParticleType_Create();
    const int system = ParticleSystem_Create(-1, true);
    for (const Case& c : cases) {
        // A fresh copy for each case, so the whole captured text must equal one message. Asking
        // for three particles of a missing type still prints a single line.
        ConsoleCopy console;
        c.call(system, type);
        EXPECT_EQ(console.Text(), c.message) << c.name;
    }
    // None of the rejected calls may leave a particle behind in the system that does exist.
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 0);
}

TEST_F(Emitters, AGivenColourStaysUnlessTheTypeBlendsColours)
{
    // The first type has one colour and the second blends between two. Both accept the given
    // colour at creation, but each update works out the second type's colour anew from the
    // particle's age. After ten updates that is a tenth of the way from the first colour to the
    // second, and the given colour is gone.
    const int one = ParticleType_Create(), two = ParticleType_Create();
    ParticleType_Color1(one, 0x0000FF);
    ParticleType_Color2(two, 0x0000FF, 0x00FF00);
    const int system = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create_Color(system, 0, 0, one, 0x123456, 1);
    ParticleSystem_Particles_Create_Color(system, 0, 0, two, 0x123456, 1);
    EXPECT_EQ(Particles(system)[1].colour, 0x123456u);
    for (int i = 0; i < 10; ++i) ParticleSystem_Update(system);
    EXPECT_EQ(Particles(system)[0].colour, 0x123456u);
    EXPECT_EQ(Particles(system)[1].colour, Color_Merge(0x0000FF, 0x00FF00, 0.1f));
}

}  // namespace
}  // namespace particles_test
