/*
 * Drives JobWorker and JobManager, mostly with workers that were not started, so the test thread
 * itself runs, removes or ends jobs and every order and count is exact. A job's argument is the
 * address of an Entry, and the run and drop functions turn it back and append to the Log it points
 * at. Log has no lock, so it serves only tests where one thread runs the jobs; the test with real
 * worker threads counts through atomics instead. Logs and entries are declared before the worker
 * or manager, because ending one may still run queued jobs that write to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/JobManager.h"

namespace {

// Job arguments are pointers to the caller's own records.
struct Log {
    std::vector<int64_t> ran;
    std::vector<int64_t> dropped;
    std::vector<std::thread::id> threads;
};

struct Entry {
    Log* log;
    int64_t value;
};

int64_t Arg(Entry* entry) { return reinterpret_cast<int64_t>(entry); }
Entry* EntryOf(int64_t argument) { return reinterpret_cast<Entry*>(argument); }

void Record(int64_t argument)
{
    Entry* entry = EntryOf(argument);
    entry->log->ran.push_back(entry->value);
    entry->log->threads.push_back(std::this_thread::get_id());
}

void RecordDrop(int64_t argument)
{
    Entry* entry = EntryOf(argument);
    entry->log->dropped.push_back(entry->value);
}

// Waits (bounded) until the condition holds.
template <typename Condition> bool Eventually(Condition condition)
{
    // 5000 sleeps of at least 1 ms give a slow machine five seconds or more before the test fails.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that became true during the final sleep.
    return condition();
}

}  // namespace

TEST(JobPool, OneWorkerPerHardwareThreadBeyondTwoAndNeverNone)
{
    // Two hardware threads are left free, but the result stays at least 1: 8 gives 6 and 3 gives
    // 1, while 1 and 2 also give 1.
    const int kCases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}};
    for (const auto& c : kCases) EXPECT_EQ(JobManager_WorkerCount(c[0]), c[1]) << c[0] << " hardware threads";
}

// Workers that are not started keep their queues, so the tests drive them by hand.
TEST(JobPool, GrowingAWrappedRingKeepsTheQueuedOrder)
{
    JobWorker worker(0);
    Log log;
    std::vector<Entry> entries(13);
    for (int i = 0; i < 13; ++i) entries[i] = {&log, i};

    for (int i = 0; i < 6; ++i) worker.AddNewJob(Record, nullptr, Arg(&entries[i]));
    // Job 5 stays queued in slot 5. Jobs 6 and 7 then fill slots 6 and 7, and jobs 8 to 11 fill
    // slots 0 to 3.
    for (int i = 0; i < 5; ++i) worker.ExecuteJob();
    // Read index 5: the next six wrap round the end of the eight slots.
    for (int i = 6; i < 12; ++i) worker.AddNewJob(Record, nullptr, Arg(&entries[i]));
    EXPECT_EQ(worker.m_capacity, 8);
    EXPECT_EQ(worker.GetNumTasks(), 7);
    worker.AddNewJob(Record, nullptr, Arg(&entries[12]));  // the eighth queued: the ring grows
    EXPECT_EQ(worker.m_capacity, 16);
    // The peak counts jobs queued at one time, 1 + 6 + 1, not the 13 added in all.
    EXPECT_EQ(worker.m_peakQueuedJobs, 8);

    while (worker.GetNumTasks() > 0) worker.ExecuteJob();
    ASSERT_EQ(log.ran.size(), 13u);
    // Growth has to unroll the ring from its read index; a plain copy from slot 0 would run job 8
    // before job 5.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(log.ran[i], i);
}

TEST(JobPool, RemovingAQueuedJobDropsItOnceAndNeverRunsIt)
{
    JobWorker worker(0);
    Log log;
    Entry a{&log, 1};
    Entry b{&log, 2};
    const int64_t first = worker.AddNewJob(Record, RecordDrop, Arg(&a));
    const int64_t second = worker.AddNewJob(Record, RecordDrop, Arg(&b));
    EXPECT_LT(first, second);
    EXPECT_FALSE(worker.HasJobFinished(first));

    EXPECT_TRUE(worker.RemoveJob(first));
    EXPECT_FALSE(worker.RemoveJob(first));
    // Finished means no longer queued or running, so a removed job counts too, though it never
    // ran.
    EXPECT_TRUE(worker.HasJobFinished(first));
    EXPECT_EQ(log.dropped, std::vector<int64_t>{1});
    EXPECT_EQ(worker.GetNumTasks(), 1);

    worker.ExecuteJob();
    EXPECT_EQ(log.ran, std::vector<int64_t>{2});
    EXPECT_TRUE(worker.HasJobFinished(second));
    EXPECT_TRUE(worker.HasJobFinished(second + 1000));  // never issued
    EXPECT_EQ(worker.AddNewJob(nullptr, RecordDrop, 0), -1);
}

TEST(JobPool, TerminatingRunsQueuedJobsWithoutDropFunctionsOnTheCallingThread)
{
    Log log;
    Entry a{&log, 1};
    Entry b{&log, 2};
    {
        JobWorker worker(0);
        worker.AddNewJob(Record, nullptr, Arg(&a));
        worker.AddNewJob(Record, RecordDrop, Arg(&b));
        // With no thread to do the work, Terminate settles the queue itself: b has a drop function
        // and is dropped, a has none and is run here.
        worker.Terminate();
        EXPECT_EQ(worker.GetState(), JOB_WORKER_TERMINATED);
        EXPECT_EQ(worker.GetNumTasks(), 0);
    }
    // Checked once the worker is destroyed, so a second run or drop from its destructor would show
    // up as an extra element.
    EXPECT_EQ(log.ran, std::vector<int64_t>{1});
    EXPECT_EQ(log.dropped, std::vector<int64_t>{2});
    EXPECT_EQ(log.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST(JobPool, TheManagerGivesEachJobToTheFirstIdleOrLeastBusyWorker)
{
    // The log outlives the manager, whose end runs the jobs still queued.
    Log log;
    Entry e{&log, 0};
    JobManager manager;
    // Without Start nothing leaves the queues, so the counts below show purely where each job was
    // put.
    manager.Init(3);
    for (int i = 0; i < 4; ++i) manager.AddNewJob(Record, nullptr, Arg(&e));
    // One each, then the tie goes to the earliest.
    EXPECT_EQ(manager.m_ppWorkers[0]->GetNumTasks(), 2);
    EXPECT_EQ(manager.m_ppWorkers[1]->GetNumTasks(), 1);
    EXPECT_EQ(manager.m_ppWorkers[2]->GetNumTasks(), 1);
    EXPECT_EQ(manager.GetNumTasks(), 4);
    EXPECT_EQ(manager.AddNewJob(nullptr, nullptr, 0), -1);
    // Runs nothing on this thread: the budget comes back less the measuring, never below 0.
    EXPECT_LE(manager.Process(500), 500);
    EXPECT_EQ(manager.Process(-5), 0);

    JobManager empty;
    empty.Init(0);
    EXPECT_EQ(empty.AddNewJob(Record, nullptr, Arg(&e)), -1);
}

namespace {

std::atomic<bool> g_release{false};
std::atomic<int> g_count{0};

void BlockUntilReleased(int64_t) { while (!g_release.load()) std::this_thread::yield(); }
void Count(int64_t) { g_count.fetch_add(1); }

}  // namespace

TEST(JobPool, WorkerThreadsRunEveryJobOnceAndReportRunningJobsUnfinished)
{
    JobManager manager;
    manager.Init(3);
    EXPECT_EQ(manager.Start(), 3);

    // Must be cleared before the job is queued; a value left true would let it end before it is
    // seen running.
    g_release = false;
    const int64_t blocking = manager.AddNewJob(BlockUntilReleased, nullptr, 0);
    // Worker 0 is the first idle one, so it gets the job. Waiting until it reports the id matters:
    // a job still queued could be removed, and the check below would fail.
    ASSERT_TRUE(Eventually([&] { return manager.m_ppWorkers[0]->m_currentJobId.load() == blocking; }));
    EXPECT_FALSE(manager.HasJobFinished(blocking));
    EXPECT_FALSE(manager.RemoveJob(blocking));  // running jobs cannot be removed

    g_count = 0;
    constexpr int kJobs = 500;
    std::vector<int64_t> ids;
    for (int i = 0; i < kJobs; ++i) ids.push_back(manager.AddNewJob(Count, nullptr, 0));
    // Jobs queued behind the blocking one can run only after it ends, so the release has to come
    // before the wait.
    g_release = true;
    EXPECT_TRUE(Eventually([&] { return g_count.load() == kJobs && manager.HasJobFinished(blocking); }));
    for (int64_t id : ids) EXPECT_TRUE(manager.HasJobFinished(id));
    manager.Terminate();
    // Still 500 after the workers have ended, so no job was run twice.
    EXPECT_EQ(g_count.load(), kJobs);
}
