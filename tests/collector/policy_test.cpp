#include <string>

#include "Files/Code/Code_Error.h"
#include "collector_fixture.h"

namespace {

// root.chain -> s0 -> s1 -> ... -> s(n-1); returns the last.
ZTObjectBase* BuildChain(ZTObjectBase* root, int n)
{
    ZTObjectBase* previous = root;
    const char* name = "chain";
    for (int i = 0; i < n; ++i) {
        ZTObjectBase* next = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        previous->Add(name, next, 0);
        previous = next;
        name = "next";
    }
    return previous;
}

}  // namespace

using TimeSlicing = CollectorTest;

// A budget whose deadline has passed by the first clock read, so each slice
// ends at the first check it is allowed to make.
constexpr int64_t kPassedDeadline = -1000000;

TEST_F(TimeSlicing, AnExhaustedBudgetStillProcessesTheMinimumAndAtLeastOneChunk)
{
    BuildChain(m_root, 3000);
    struct Case {
        float average;   // moving average of the minimum entries
        int atLeast;
    };
    const Case kCases[] = {{0.0f, 32}, {1000.0f, 980}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.average);
        g_GC_opt_targetframeexectime = kPassedDeadline;
        g_GClastnumslotobjects = g_slotObjects.m_count;  // no growth: the minimum is 0.98 of the average
        g_GCminrefstotest = c.average;
        DoGenerationalGC(-1);
        ASSERT_EQ(g_GCstate, 1);
        EXPECT_GE(g_consideringGCRef, c.atLeast);
        EXPECT_EQ(g_consideringGCRef % g_GCrefchunksize, 0);
        EXPECT_FALSE(g_fDidGC);
        g_GC_opt_targetframeexectime = 1000000;
        DoGenerationalGC(-1);
        EXPECT_EQ(g_GCstate, 0);
        EXPECT_TRUE(g_fDidGC);
        EXPECT_EQ(g_slotObjects.m_count, 3001);
    }
}

TEST_F(TimeSlicing, NothingRunsWhileCollectionIsOffEvenMidCollection)
{
    BuildChain(m_root, 2000);
    g_GC_opt_targetframeexectime = kPassedDeadline;
    DoGenerationalGC(-1);
    ASSERT_EQ(g_GCstate, 1);
    const int position = g_consideringGCRef;

    g_fDoGC = false;
    DoGenerationalGC(-1);
    EXPECT_EQ(g_consideringGCRef, position);
    EXPECT_EQ(g_GCstate, 1);
    EXPECT_FALSE(g_fDidGC);

    // A forced request runs anyway, completely.
    g_fForceSingleGC = true;
    g_GenToCollect = 3;
    DoGenerationalGC(-1);
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(g_GCstate, 0);
    EXPECT_FALSE(g_fForceSingleGC);
    EXPECT_EQ(g_LastGenCollected, 3);
}

TEST_F(TimeSlicing, StoresIntoMarkedOrUntracedHoldersMeanwhileAreNotLost)
{
    // The moved object sits at the end of a long chain the first slice does not reach.
    ZTObjectBase* last = BuildChain(m_root, 3000);
    ZTObjectBase* moved = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    last->Add("next", moved, 0);
    const Tracked tracked = Track(moved);

    g_GC_opt_targetframeexectime = kPassedDeadline;
    DoGenerationalGC(-1);
    ASSERT_EQ(g_GCstate, 1);
    ASSERT_LT(g_consideringGCRef, 1000);

    // The script moves it to the (untraced, older) root and cuts the chain after link 1000.
    m_root->Add("moved", moved, 0);
    ZTObjectBase* link = m_root->FindValue("chain")->pObj;
    for (int i = 0; i < 1000; ++i) link = link->FindValue("next")->pObj;
    link->Add("next", 0.0, 0);
    // Objects made during the collection take slots outside the range being swept.
    ZTObjectBase* fresh = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_TRUE(fresh->m_slot < g_GCrangestart || fresh->m_slot >= g_GCrangeend);
    m_root->Add("fresh", fresh, 0);

    g_GC_opt_targetframeexectime = 1000000;
    while (g_GCstate == 1) DoGenerationalGC(-1);
    EXPECT_TRUE(Alive(tracked));
    EXPECT_EQ(g_slotObjects.m_count, 1 + 1001 + 2);  // root, links 0 to 1000, moved and fresh
}

// ---------------------------------------------------------------------------
// Policy

using Policy = CollectorTest;

TEST_F(Policy, TheFirstCollectionOfAGenerationIsItsOwnBaseline)
{
    BuildChain(m_root, 50);
    for (int i = 0; i < 20; ++i) ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    DoGenerationalGC(0);
    const CGCGeneration& gen = g_GCGens[0];
    EXPECT_EQ(gen.m_baselineTouched, 50);
    EXPECT_EQ(gen.m_baselineFreed, 20);
    EXPECT_EQ(gen.m_touched - gen.m_freed, gen.m_baselineTouched - gen.m_baselineFreed);  // growth 1
    EXPECT_EQ(gen.m_lastFrame, 0);
    EXPECT_EQ(g_GCframe, 1);
}

TEST_F(Policy, NextGenerationFollowsGrowthEfficiencyAndSize)
{
    struct Case {
        const char* what;
        int liveFirst;    // reachable objects in the first collection
        int liveSecond;   // and in the second
        float reference;  // generation 0's efficiency reference before the second
        int expected;     // generation chosen after the second
    };
    const Case kCases[] = {
        {"few objects touched: stay young", 20, 40, 4096.0f, 0},
        {"live set more than doubled: go older", 300, 1000, -1.0f, 1},
        {"steady live set, negative reference: stay", 300, 300, -1.0f, 0},
        {"efficiency reference of zero: go older at once", 300, 300, 0.0f, 1},
        {"efficiency well below the reference: go older", 300, 300, 4.0f, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        BuildChain(m_root, c.liveFirst);
        DoGenerationalGC(0);
        m_root->Add("chain", 0.0, 0);
        BuildChain(m_root, c.liveSecond);
        g_GCGens[0].m_efficiency = c.reference;
        // The time test stays out of the way.
        g_GCGens[0].m_time = 0;
        g_GCexecutiontimethresh = INT64_MAX;
        DoGenerationalGC(0);
        EXPECT_EQ(g_GenToCollect, c.expected);
        EXPECT_EQ(g_LastGenCollected, 0);

        // Clear the heap and the young generations' statistics for the next case.
        m_root->Add("chain", 0.0, 0);
        DoGenerationalGC(3);
        for (int g = 0; g < 4; ++g) g_GCGens[g].Reset();
        g_GCexecutiontimethresh = 500;
    }
}

TEST_F(Policy, PromotionBeyondGenerationThreeStaysAtThree)
{
    BuildChain(m_root, 300);
    DoGenerationalGC(3);
    m_root->Add("chain", 0.0, 0);
    BuildChain(m_root, 1000);
    DoGenerationalGC(3);
    EXPECT_EQ(g_GenToCollect, 3);
    EXPECT_EQ(g_GCGens[3].m_baselineTouched, g_GCGens[3].m_touched);
}

TEST_F(Policy, FullCollectionDoesNothingHeadless)
{
    ZTObjectBase* garbage = NewStruct();
    const Tracked tracked = Track(garbage);
    g_fNoErrorWindow = true;
    DoFullGC();
    EXPECT_TRUE(Alive(tracked));
    g_fNoErrorWindow = false;
    g_fDoGC = false;
    DoFullGC();
    EXPECT_TRUE(Dead(tracked));
    EXPECT_FALSE(g_fDoGC);  // restored
}

TEST_F(Policy, GameEndForgetsTheRootsAndResetsTheGenerations)
{
    extern ZTObjectBase* g_pGlobal;
    g_pGlobal = m_root;
    ZTObjectBase* held = NewStruct();
    Store(m_root, "held", ObjectValue(held));
    DoGenerationalGC(0);

    FreeAllObjects();
    EXPECT_EQ(g_pGlobal, nullptr);
    EXPECT_FALSE(g_GCGens[4].IsRoot(m_root));
    DoFullGC();
    EXPECT_EQ(g_slotObjects.m_count, 0);

    ResetGC();
    EXPECT_EQ(g_GCframe, 0);
    EXPECT_EQ(g_GenToCollect, 0);
    EXPECT_EQ(g_GCGens[0].m_lastFrame, -1);
}
