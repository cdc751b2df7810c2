#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Files/Code/Code_Error.h"
#include "Files/Instance/ValueCell.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/Thread.h"
#include "collector_fixture.h"

class FreeThread : public CollectorTest {
protected:
    void SetUp() override
    {
        CollectorTest::SetUp();
        g_UseMultithreadedGC = g_TargetMultithreadedGC = true;
        StartGCThread();
        ASSERT_NE(g_pGCThread, nullptr);
    }
};

using HandOver = CollectorTest;

TEST_F(HandOver, NothingDeadLeavesTheThreadAlone)
{
    g_GCThreadExecutionTime = 123;
    const int32_t handed = g_ObjectGCbuildframe.load();
    KickOffGCThread();
    EXPECT_EQ(g_ObjectGCbuildframe.load(), handed);
    EXPECT_EQ(g_GCThreadExecutionTime.load(), 0);
    EXPECT_TRUE(IsGCThreadDone());
}

TEST_F(FreeThread, ReleasedObjectsComeBackOnlyWhenTheMainThreadTakesTheBatch)
{
    RValue shared = Text("shared");
    ZTObjectBase* dead = NewStruct();
    dead->Add("name", shared, 0);  // a map cell of a dead object holds a counted string
    ZTObjectBase* live = NewStruct();
    live->Add("name", shared, 0);
    Store(m_root, "live", ObjectValue(live));
    RefString* text = shared.pRefString;
    ASSERT_EQ(text->m_refCount, 3);

    DoGenerationalGC(0);
    EXPECT_EQ(dead->m_slot, -1);  // cut off on the main thread
    WaitForGCThread();
    EXPECT_EQ(g_pObjectGCFreeList[OBJECT_KIND_STRUCT], dead);
    EXPECT_NE(ZTObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], dead);
    EXPECT_EQ(text->m_refCount, 3);  // only the main thread drops it

    ResetObjectGCList();
    EXPECT_EQ(ZTObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], dead);
    EXPECT_EQ(g_pObjectGCFreeList[OBJECT_KIND_STRUCT], nullptr);
    EXPECT_EQ(text->m_refCount, 2);
    FREE_RValue(&shared);
}

TEST_F(FreeThread, ValuesSharedWithLiveHoldersAreReleasedOnceWhileBothThreadsRun)
{
    // Each round hands a batch of dead structs and arrays whose strings and
    // nested arrays live holders share, then drops those holders' references
    // on the main thread while the free thread may still be releasing.
    constexpr int kRounds = 8;
    constexpr int kPerRound = 200;
    for (int round = 0; round < kRounds; ++round) {
        RValue keep = NewArray({});
        for (int i = 0; i < kPerRound; ++i) {
            RValue text = Text("shared text");
            RValue nested = NewArray({text});
            ZTObjectBase* dead = NewStruct();
            dead->Add("text", text, 0);
            dead->Add("nested", nested, 0);
            RValue deadArray = NewArray({text, nested});  // garbage too
            SET_RValue(&keep, &nested, nullptr, i);       // a live holder shares the nested array
            FREE_RValue(&deadArray);
            FREE_RValue(&nested);
            FREE_RValue(&text);
        }
        Store(m_root, "keep", keep);
        DoGenerationalGC(1);  // waits for the previous batch, sweeps, hands this one over
        // While the thread releases the batch, the main thread counts references
        // to the strings the batch's objects hold.
        RefDynamicArrayOfRValue* held = m_root->FindValue("keep")->pRefArray;
        do {
            for (int i = 0; i < held->m_length; ++i) {
                RValue copy;
                COPY_RValue(&copy, &held->m_Array[i].pRefArray->m_Array[0]);
                FREE_RValue(&copy);
            }
        } while (!IsGCThreadDone());
        m_root->Add("keep", 0.0, 0);
    }
    DoFullGC();
    EXPECT_EQ(g_slotObjects.m_count, 1);  // the root
    EXPECT_EQ(g_GCContext.m_decRefCount, 0);
}

TEST_F(FreeThread, SwitchingReleaseOffTakesTheOutstandingBatchBackFirst)
{
    ZTObjectBase* first = NewStruct();
    DoGenerationalGC(0);
    ASSERT_EQ(first->m_slot, -1);  // handed to the thread

    g_TargetMultithreadedGC = false;
    ZTObjectBase* second = NewStruct();
    const int32_t handed = g_ObjectGCbuildframe.load();
    DoGenerationalGC(0);
    EXPECT_FALSE(g_UseMultithreadedGC);
    EXPECT_EQ(g_ObjectGCbuildframe.load(), handed);  // nothing more went to the thread
    // Released on the main thread, after the thread's batch came back.
    EXPECT_EQ(ZTObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], second);
    EXPECT_EQ(second->m_pNext, first);
}

TEST_F(FreeThread, TheThreadPacesItselfByTheGameTimerAlone)
{
    // The main thread switches and frees rooms while the thread runs: a room
    // freed before the thread's next pacing shows any read of it.
    const bool savedVarnel = g_isVarnel;
    CRoom* const savedRoom = Run_Room;
    g_isVarnel = false;
    auto* gone = new char[sizeof(CRoom)];
    delete[] gone;
    Run_Room = reinterpret_cast<CRoom*>(gone);
    // Two batches: the thread paces itself from its second round on.
    for (int batch = 0; batch < 2; ++batch) {
        NewStruct();
        DoGenerationalGC(0);
        WaitForGCThread();
    }
    EndGCThread();
    Run_Room = savedRoom;
    g_isVarnel = savedVarnel;
}

namespace {

// The CPU time a thread has used, in microseconds.
int64_t CpuMicroseconds(pthread_t thread)
{
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return int64_t(used.tv_sec) * 1000000 + used.tv_nsec / 1000;
}

}  // namespace

// A thread with nothing to release sleeps between its looks, however short
// the game's frames: at a million frames a second it does not spin on the
// clock.
TEST_F(FreeThread, WithNothingToReleaseTheThreadSleepsAtAnyGameSpeed)
{
    const double savedRate = g_GameTimer.m_frameRate.load();
    for (double rate : {60.0, 1000.0, 1000000.0}) {
        SCOPED_TRACE(rate);
        g_GameTimer.SetFrameRate(rate);
        // Its pace follows the new rate within a few of its rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t cpuBefore = CpuMicroseconds(g_pGCThread->m_hThread);
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t cpu = CpuMicroseconds(g_pGCThread->m_hThread) - cpuBefore;
        const int64_t wall =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wallBefore).count();
        ASSERT_GE(cpuBefore, 0);
        // A thread that spins takes the whole wall time; one that sleeps, a few hundredths.
        EXPECT_LT(cpu, wall / 10) << cpu << " us of CPU in " << wall << " us";
    }
    g_GameTimer.SetFrameRate(savedRate);
}

TEST_F(FreeThread, EndingTheThreadFinishesWhatWasHandedToIt)
{
    RValue text = Text("held");
    RValue list = NewArray({text});
    FREE_RValue(&list);  // a dead array whose storage waits for the thread's next batch
    DoGenerationalGC(0);
    EndGCThread();
    EXPECT_EQ(g_pGCThread, nullptr);
    EXPECT_TRUE(IsGCThreadDone());
    EXPECT_EQ(g_GCContext.m_arraysCount, 0);
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    FREE_RValue(&text);

    // Without a thread the collector releases on the main thread.
    ZTObjectBase* later = NewStruct();
    DoGenerationalGC(0);
    EXPECT_EQ(ZTObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], later);
}

namespace {

// Made before any test runs, so destroyed after every exit handler the runner
// registers later: it sees whether the free thread had stopped before the exit
// went on to the collector's own lists.
struct ExitWitness {
    bool armed = false;
    ~ExitWitness()
    {
        if (armed) std::fputs(g_pGCThread == nullptr ? "free thread stopped\n" : "free thread running\n", stderr);
    }
};
ExitWitness s_exitWitness;

}  // namespace

TEST_F(FreeThread, AnExitOnAScriptErrorStopsTheThreadFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            s_exitWitness.armed = true;
            g_fNoErrorWindow = true;
            VMError(nullptr, "%s", "an error the game cannot go on from");
        },
        testing::ExitedWithCode(255), "free thread stopped");
}
