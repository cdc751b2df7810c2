/*
 * Pins the random generator to exact outputs, so that a seed keeps giving the same sequence. The
 * generator is one global state of 16 words with an index and the last seed, and every draw
 * advances it; tests therefore seed it first and depend on the order of their draws. Snapshots
 * taken with GetRndState and put back with SetRndState must resume the sequence at the same place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Files/Base/Common.h"

namespace {

struct SeedCase {
    unsigned seed;
    uint32_t first[2];
};

// Outputs worked out step by step from the generator's definition.
constexpr SeedCase kSeedCases[] = {
    {0u, {3473694700u, 3873705934u}},
    {12345u, {2670599112u, 3933051648u}},
    {0xFFFFFFFFu, {19489714u, 3579840736u}},
};

// Taken during static initialisation, before any test draws.
const RndState kStartState = [] {
    RndState s;
    GetRndState(s);
    return s;
}();

TEST(Random, StartStateIsTheSeedZeroState)
{
    const RndState& start = kStartState;
    InitRandom(0);
    RndState seeded;
    GetRndState(seeded);
    EXPECT_EQ(0, std::memcmp(start.state, seeded.state, sizeof start.state));
    EXPECT_EQ(0, start.index);
    EXPECT_EQ(0u, start.seed);
    const uint32_t kSeedZero[16] = {38,    162,   567,   1890,  6210,  20317, 849, 2811,
                                    9218,  30140, 32927, 42028, 6212,  20324, 872, 2886};
    EXPECT_EQ(0, std::memcmp(kSeedZero, seeded.state, sizeof kSeedZero));
}

TEST(Random, KnownOutputsAndIndexWalkBackwards)
{
    InitRandom(0);
    const uint32_t kExpected[3] = {3473694700u, 3873705934u, 1301109006u};
    // The index starts at 0, wraps to 15 on the first draw and then falls by one per draw.
    const int32_t kIndexAfter[3] = {15, 14, 13};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(kExpected[k], ZTRandom()) << "draw " << k;
        EXPECT_EQ(kIndexAfter[k], g_RndIndex) << "draw " << k;
    }
}

TEST(Random, SeedsGiveFixedSequences)
{
    for (const SeedCase& c : kSeedCases) {
        InitRandom(c.seed);
        EXPECT_EQ(c.seed, g_nRandSeed);
        EXPECT_EQ(c.first[0], ZTRandom()) << "seed " << c.seed;
        EXPECT_EQ(c.first[1], ZTRandom()) << "seed " << c.seed;
    }
}

TEST(Random, DerivedFormsUseOneStepEach)
{
    // Seed 12345 draws 2670599112, 3933051648, 907064960, 1467223935.
    InitRandom(12345);
    // 2670599112 - 2147483648 = 523115464. Each line below expects the next output of the seed, so
    // a form that drew twice would break the ones after it.
    EXPECT_EQ(523115464, iZTRandom());                         // bit 31 cleared
    EXPECT_EQ(3933051648.0 / 4294967296.0, fZTRandom(1.0));    // output x 2^-32
    EXPECT_EQ(907064960.0 / 4294967296.0 * 10.0, fZTRandom(10.0));
    EXPECT_EQ(1467223935u % 7u, ZTRandom(7));
}

TEST(Random, RangeUsesMagnitudeOfNegativeBounds)
{
    InitRandom(99);
    uint32_t positive[32];
    for (uint32_t& r : positive) r = ZTRandom(6);
    InitRandom(99);
    for (uint32_t r : positive) EXPECT_EQ(r, ZTRandom(-6));

    InitRandom(12345);
    // The magnitude of INT32_MIN, 2147483648, does not fit an int32_t and has to be taken as
    // unsigned; the result is 523115464.
    EXPECT_EQ(2670599112u % 2147483648u, ZTRandom(INT32_MIN));
}

TEST(Random, ZeroRangeGivesZeroAndStillAdvances)
{
    InitRandom(12345);
    // A range of 0 must not reach a modulo by zero, yet it uses up the first output, so the next
    // draw gives the second.
    EXPECT_EQ(0u, ZTRandom(0));
    EXPECT_EQ(3933051648u, ZTRandom());
}

TEST(Random, RealsStayBelowTheirBound)
{
    InitRandom(7);
    for (int k = 0; k < 10000; ++k) {
        double r = fZTRandom(10.0);
        ASSERT_GE(r, 0.0);
        // The largest output, 4294967295, times 2^-32 is still below 1, so the bound itself is
        // never reached.
        ASSERT_LT(r, 10.0);
    }
}

TEST(Random, RestoredStateRepeatsTheDraws)
{
    InitRandom(4242);
    // Sixteen draws bring the index round to 0 and four more leave it at 12.
    for (int k = 0; k < 20; ++k) ZTRandom();   // leave the index somewhere in the middle
    RndState saved;
    GetRndState(saved);
    uint32_t first[5];
    for (uint32_t& r : first) r = ZTRandom();

    InitRandom(1);   // disturb state, index and seed
    SetRndState(saved);
    EXPECT_EQ(4242u, g_nRandSeed);
    EXPECT_EQ(saved.index, g_RndIndex);
    for (uint32_t r : first) EXPECT_EQ(r, ZTRandom());
}

TEST(Random, RestoredIndexOutsideTheTableIsWrapped)
{
    InitRandom(5);
    RndState record;
    GetRndState(record);
    record.index = 16 + 3;   // a corrupt snapshot
    SetRndState(record);
    // 19 wraps to 19 - 16 = 3.
    EXPECT_EQ(3, g_RndIndex);
    ZTRandom();   // must stay inside the table (the sanitizer build checks)
    EXPECT_GE(g_RndIndex, 0);
    EXPECT_LT(g_RndIndex, 16);
}

} // namespace
