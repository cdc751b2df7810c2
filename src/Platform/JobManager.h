// The job pool: short pieces of work run off the main thread by a fixed set of
// workers, each with its own thread and its own queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CThread;
class Mutex;

// The work of a job, and the function called instead when a queued job is dropped.
using PFUNC_JOB = void (*)(int64_t argument);

struct SJobRecord {
    int64_t m_id;
    PFUNC_JOB m_pFunction;
    PFUNC_JOB m_pDropFunction;  // may be null
    int64_t m_argument;          // callers pass a pointer to their own request record
};

enum EJobWorkerState : int32_t {
    JOB_WORKER_WORKING = 1,
    JOB_WORKER_IDLE = 2,
    JOB_WORKER_TERMINATED = 3,
};

class JobWorker {
public:
    explicit JobWorker(int index);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // The job's id, or -1 for a null function.
    int64_t AddNewJob(PFUNC_JOB function, PFUNC_JOB dropFunction, int64_t argument);
    // Drops a job still queued (its drop function runs, never its work); false when not queued.
    bool RemoveJob(int64_t id);
    // False while the job runs or waits here.
    bool HasJobFinished(int64_t id);
    int GetNumTasks() const { return m_queuedJobs.load(std::memory_order_relaxed); }
    int GetState() const { return m_state.load(std::memory_order_relaxed); }
    bool Start();
    // Stops the thread, then runs the drop function (else the work) of every queued job here.
    void Terminate();
    // Runs one queued job on the calling thread.
    void ExecuteJob();
    void Process();

    CThread* m_pThread;
    SJobRecord** m_ppQueue;  // ring; holds at most capacity - 1 records
    int32_t m_readIndex;
    int32_t m_writeIndex;
    std::atomic<int32_t> m_queuedJobs;  // also read without the mutex
    int32_t m_capacity;
    int32_t m_peakQueuedJobs;
    int32_t m_workerIndex;
    std::atomic<int32_t> m_state;
    std::atomic<int64_t> m_currentJobId;  // -1 when no job runs
    Mutex* m_pMutex;                      // "JobWorker": the ring and its indices

    // An idle worker sleeps here until a job is queued or it is told to stop.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeStop = false;

    // Takes the next queued record (the caller runs it); null when none.
    SJobRecord* TakeJob();
    void RunJob(SJobRecord* job);
    // Blocks while nothing is queued and no stop is asked.
    void WaitForWork();
};

int64_t JobWorkerThreadFunc(CThread* thread);

class JobManager {
public:
    JobManager() = default;
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // One worker per hardware thread beyond two, at least one.
    void Init();
    void Init(int workerCount);
    int Start();
    // The job's id, or -1 with no workers or a null function.
    int64_t AddNewJob(PFUNC_JOB function, PFUNC_JOB dropFunction, int64_t argument);
    bool RemoveJob(int64_t id);
    bool HasJobFinished(int64_t id);
    // Jobs waiting in the queues (running ones are not counted).
    int GetNumTasks();
    // Runs nothing here: returns the budget less the time spent measuring, not below 0.
    int64_t Process(int64_t budget);
    void Terminate();

    JobWorker** m_ppWorkers = nullptr;
    int32_t m_numWorkers = 0;
};

// Workers for a machine with that many hardware threads.
int JobManager_WorkerCount(int hardwareThreads);

extern JobManager* g_pJobMan;
// Ends g_pJobMan's workers (what they have not started is dropped) and forgets it.
void JobManager_End();
extern std::atomic<int64_t> g_CurrJobID;
int64_t GetNextJobID();
