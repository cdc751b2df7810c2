/*
 * Checks that Mutex is recursive and excludes other threads, then takes CThread through start,
 * stop request and join. A worker gets its CThread and reaches the test's data through
 * m_pArgument. To stop one, the owner sets m_bTerminate under m_pTermMutex, which the worker locks
 * to read the flag, and then calls WaitForExit. The tests that use this protocol create that mutex
 * before Start and delete it after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"

namespace {

struct TryLockArgs {
    Mutex* mutex;
    bool taken;
};

void* TryLockOnOtherThread(void* raw)
{
    // A blocked Lock would hang the test, so the other thread only polls by trying once
    // through a second, plain thread that gives up at once.
    auto* args = static_cast<TryLockArgs*>(raw);
    // The cast relies on Mutex holding the platform lock and nothing else; the static_assert in
    // the first test guards its size.
    pthread_mutex_t* platform = reinterpret_cast<pthread_mutex_t*>(args->mutex);
    args->taken = pthread_mutex_trylock(platform) == 0;
    if (args->taken) pthread_mutex_unlock(platform);
    return nullptr;
}

// The attempt needs another thread, because the owner of a recursive lock could always take it
// again. The join comes before args is read, as args lives on this stack.
bool OtherThreadCanTake(Mutex* mutex)
{
    TryLockArgs args{mutex, false};
    pthread_t other;
    pthread_create(&other, nullptr, TryLockOnOtherThread, &args);
    pthread_join(other, nullptr);
    return args.taken;
}

TEST(Mutex, OwnerMayLockAgainAndMustUnlockAsOften)
{
    static_assert(sizeof(Mutex) == sizeof(pthread_mutex_t), "Mutex is the platform lock alone");
    Mutex mutex("TestMutex");
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Lock());
    mutex.Unlock();
    mutex.Unlock();
    // Three locks and two unlocks leave one hold, so other threads are still kept out.
    EXPECT_FALSE(OtherThreadCanTake(&mutex));
    mutex.Unlock();
    EXPECT_TRUE(OtherThreadCanTake(&mutex));
}

TEST(Mutex, GuardsACounterAcrossThreads)
{
    struct Shared {
        Mutex mutex{"CounterMutex"};
        int64_t counter = 0;
    } shared;
    auto work = [](CThread* thread) -> int64_t {
        auto* s = static_cast<Shared*>(thread->m_pArgument);
        for (int k = 0; k < 20000; ++k) {
            s->mutex.Lock();
            // Locked twice so that the inner Unlock leaves the mutex held. The counter is a plain
            // integer, and lost updates would leave it short of 80000.
            s->mutex.Lock();
            ++s->counter;
            s->mutex.Unlock();
            s->mutex.Unlock();
        }
        return 0;
    };
    CThread threads[4];
    for (CThread& t : threads) ASSERT_TRUE(t.Start(work, &shared, "Counter", 1));
    for (CThread& t : threads) t.WaitForExit();
    EXPECT_EQ(4 * 20000, shared.counter);
}

// The owner's stop protocol against a worker that polls its stop request.
int64_t PollUntilStopped(CThread* thread)
{
    auto* turns = static_cast<std::atomic<int>*>(thread->m_pArgument);
    for (;;) {
        thread->m_pTermMutex->Lock();
        // The flag is copied under the lock and acted on after Unlock, so the return never leaves
        // the mutex held.
        bool stop = thread->m_bTerminate;
        thread->m_pTermMutex->Unlock();
        if (stop) return 42;
        turns->fetch_add(1);
        CThread::Sleep(1);
    }
}

TEST(CThread, StopRequestEndsAPollingThread)
{
    std::atomic<int> turns{0};
    CThread thread;
    // Has to exist before Start, since the worker locks it on its first turn.
    thread.m_pTermMutex = new Mutex("TermMutex");
    ASSERT_TRUE(thread.Start(PollUntilStopped, &turns, "Poller", 1));
    EXPECT_EQ(0, thread.m_CreateResult);
    EXPECT_EQ(&turns, thread.m_pArgument);
    while (turns.load() == 0) CThread::Sleep(1);   // it really runs
    EXPECT_TRUE(thread.m_bRunning.load());

    thread.m_pTermMutex->Lock();
    thread.m_bTerminate = true;
    thread.m_pTermMutex->Unlock();
    thread.WaitForExit();
    EXPECT_FALSE(thread.m_bRunning.load());
    // Only after the join, when the worker can no longer lock it.
    delete thread.m_pTermMutex;
}

// The function may end before Start returns, so Start must not set the running flag after the
// thread's end has cleared it.
TEST(CThread, FunctionThatReturnsAtOnceLeavesRunningFalse)
{
    CThread thread;
    ASSERT_TRUE(thread.Start([](CThread*) -> int64_t { return 7; }, nullptr, "Quick", 1));
    thread.WaitForExit();
    EXPECT_FALSE(thread.m_bRunning.load());
    thread.WaitForExit();   // a second join is harmless
}

TEST(CThread, ThreadMainReturnsTheFunctionResult)
{
    CThread thread;
    // thread_main is called directly on this thread, so its result can be read. The argument was
    // never set, which selects 6.
    thread.m_pFunction = [](CThread* t) -> int64_t { return t->m_pArgument ? 5 : 6; };
    thread.m_bRunning = true;
    EXPECT_EQ(6, thread_main(&thread));
    EXPECT_FALSE(thread.m_bRunning.load());
}

TEST(CThread, LongNamesAreCutToThePlatformLimit)
{
    struct Seen {
        // Larger than the platform's limit, so a cut name cannot be blamed on this buffer.
        char name[32];
        std::atomic<bool> release{false};
    } seen{};
    auto readName = [](CThread* thread) -> int64_t {
        auto* s = static_cast<Seen*>(thread->m_pArgument);
        // The name is applied right after creation; wait until the owner says it is set.
        while (!s->release.load()) CThread::Sleep(1);
        pthread_getname_np(pthread_self(), s->name, sizeof s->name);
        return 0;
    };
    CThread thread;
    ASSERT_TRUE(thread.Start(readName, &seen, "Job Worker Thread", 1));
    seen.release = true;
    thread.WaitForExit();
    // Linux allows 16 bytes for a thread name with its terminator, which leaves 15 characters.
    EXPECT_STREQ("Job Worker Thre", seen.name);
}

TEST(CThread, RefusesANullFunctionAndASecondStart)
{
    CThread empty;
    EXPECT_FALSE(empty.Start(nullptr, nullptr, "None", 1));
    EXPECT_FALSE(empty.m_bRunning.load());
    empty.WaitForExit();   // never started: returns at once

    std::atomic<int> turns{0};
    CThread busy;
    busy.m_pTermMutex = new Mutex("TermMutex");
    ASSERT_TRUE(busy.Start(PollUntilStopped, &turns, "Busy", 1));
    // Refused while the first thread runs; the stop request below must still reach and end that
    // first one.
    EXPECT_FALSE(busy.Start(PollUntilStopped, &turns, "Busy", 1));
    busy.m_pTermMutex->Lock();
    busy.m_bTerminate = true;
    busy.m_pTermMutex->Unlock();
    busy.WaitForExit();
    delete busy.m_pTermMutex;
}

TEST(CThread, SleepOfNothingReturns)
{
    CThread::Sleep(0);
    CThread::Sleep(-16);
}

} // namespace
