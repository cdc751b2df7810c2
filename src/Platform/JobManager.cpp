/*
 * Runs queued functions on worker threads, each worker owning a growable ring of job records.
 * JobManager::AddNewJob picks a worker with a short queue, and that worker's thread takes records
 * in order, runs them and frees them. A worker's m_pMutex guards its ring, while the atomic job
 * count lets other threads see its load without locking. A job is either in a ring or marked as
 * current until its function returns, which is what HasJobFinished relies on. Terminate joins the
 * thread first and then settles whatever is still queued on the calling thread.
 */
#include "Platform/JobManager.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

JobManager* g_pJobMan = nullptr;
std::atomic<int64_t> g_CurrJobID{0};

// Ids need only be unique across all workers, so relaxed order is enough. They start at 0, which
// leaves -1 free to mean no job.
int64_t GetNextJobID() { return g_CurrJobID.fetch_add(1, std::memory_order_relaxed); }

namespace {

// One slot stays unused, so a new ring takes seven records before it doubles.
constexpr int32_t kInitialRing = 8;
constexpr int kMaxProbes = 8;

void FreeRecord(SJobRecord* job) { MemoryManager::Free(job); }

bool StopRequested(CThread* thread)
{
    MutexLock lock(thread->m_pTermMutex);
    return thread->m_bTerminate;
}

}  // namespace

// ---------------------------------------------------------------------------
// Worker

JobWorker::JobWorker(int index)
    : m_pThread(new CThread()),
      m_ppQueue(static_cast<SJobRecord**>(
          MemoryManager::Alloc(kInitialRing * sizeof(SJobRecord*), __FILE__, __LINE__, true))),
      m_readIndex(0),
      m_writeIndex(0),
      m_queuedJobs(0),
      m_capacity(kInitialRing),
      m_peakQueuedJobs(0),
      m_workerIndex(index),
      m_state(JOB_WORKER_WORKING),
      m_currentJobId(-1),
      m_pMutex(new Mutex("JobWorker"))
{
    // StopRequested locks this mutex from the worker's thread, so it must exist before Start. The
    // destructor deletes it.
    m_pThread->m_pTermMutex = new Mutex("TermMutex");
}

JobWorker::~JobWorker()
{
    // The thread must have exited before the mutexes and the ring it uses are destroyed.
    Terminate();
    delete m_pThread->m_pTermMutex;
    delete m_pThread;
    delete m_pMutex;
    MemoryManager::Free(m_ppQueue);
}

int64_t JobWorker::AddNewJob(PFUNC_JOB function, PFUNC_JOB dropFunction, int64_t argument)
{
    if (function == nullptr) return -1;
    auto* job = static_cast<SJobRecord*>(MemoryManager::Alloc(sizeof(SJobRecord), __FILE__, __LINE__, false));
    job->m_id = GetNextJobID();
    job->m_pFunction = function;
    job->m_pDropFunction = dropFunction;
    job->m_argument = argument;
    // Copied while the record is still ours: once the lock is released, the worker may run the job
    // and free it.
    const int64_t id = job->m_id;
    {
        MutexLock lock(m_pMutex);
        // Growing one short of full keeps m_readIndex equal to m_writeIndex only when the ring is
        // empty, which each walk over it depends on.
        if (m_queuedJobs.load(std::memory_order_relaxed) >= m_capacity - 1) {
            const int32_t old = m_capacity;
            m_capacity = old == 0 ? 2 : old * 2;
            m_ppQueue = static_cast<SJobRecord**>(
                MemoryManager::ReAlloc(m_ppQueue, static_cast<size_t>(m_capacity) * sizeof(SJobRecord*), __FILE__, __LINE__));
            // A wrapped queue continues past the old end, keeping its order.
            if (m_writeIndex < m_readIndex) {
                // With 8 slots, read 5 and write 4, the seven records sit in 5 to 7 and 0 to 3.
                // The last four move to 8 to 11 and write becomes 12, so the walk from 5 runs on
                // unbroken.
                std::memmove(m_ppQueue + old, m_ppQueue, static_cast<size_t>(m_writeIndex) * sizeof(SJobRecord*));
                m_writeIndex += old;
            }
        }
        m_ppQueue[m_writeIndex] = job;
        m_writeIndex = (m_writeIndex + 1) % m_capacity;
        const int32_t queued = m_queuedJobs.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (queued > m_peakQueuedJobs) m_peakQueuedJobs = queued;
    }
    {
        // Taken so that a worker between its test and its wait cannot miss the signal.
        std::lock_guard<std::mutex> wake(m_wakeMutex);
    }
    m_wake.notify_one();
    return id;
}

bool JobWorker::RemoveJob(int64_t id)
{
    MutexLock lock(m_pMutex);
    for (int32_t i = m_readIndex; i != m_writeIndex; i = (i + 1) % m_capacity) {
        SJobRecord* job = m_ppQueue[i];
        if (job->m_id != id) continue;
        // The drop function runs with m_pMutex held, so other threads using this worker's queue
        // wait until it returns.
        if (job->m_pDropFunction != nullptr) job->m_pDropFunction(job->m_argument);
        FreeRecord(job);
        // Closes the gap and keeps the order. With 8 slots, records in 6, 7 and 0 and write at 1,
        // removing slot 6 copies 7 to 6 and 0 to 7, and write steps back to 0.
        for (int32_t j = i; (j + 1) % m_capacity != m_writeIndex; j = (j + 1) % m_capacity)
            m_ppQueue[j] = m_ppQueue[(j + 1) % m_capacity];
        m_writeIndex = (m_writeIndex + m_capacity - 1) % m_capacity;
        m_queuedJobs.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    }
    return false;
}

// Answers true for any id neither queued nor current here, so a removed job, or one given to
// another worker, also counts as finished.
bool JobWorker::HasJobFinished(int64_t id)
{
    MutexLock lock(m_pMutex);
    if (m_currentJobId.load(std::memory_order_relaxed) == id) return false;
    for (int32_t i = m_readIndex; i != m_writeIndex; i = (i + 1) % m_capacity)
        if (m_ppQueue[i]->m_id == id) return false;
    return true;
}

bool JobWorker::Start()
{
    if (m_pThread == nullptr) return false;
    // The worker itself is the thread's argument; JobWorkerThreadFunc reads it back from
    // m_pArgument.
    return m_pThread->Start(JobWorkerThreadFunc, this, "Job Worker Thread", 1);
}

SJobRecord* JobWorker::TakeJob()
{
    MutexLock lock(m_pMutex);
    // Tested again under the lock: a removal may have emptied the queue.
    if (m_queuedJobs.load(std::memory_order_relaxed) == 0) return nullptr;
    SJobRecord* job = m_ppQueue[m_readIndex];
    m_readIndex = (m_readIndex + 1) % m_capacity;
    m_queuedJobs.fetch_sub(1, std::memory_order_acq_rel);
    // Leaving the queue and becoming current is one step, so a job is never
    // reported finished before it has run.
    m_currentJobId.store(job->m_id, std::memory_order_relaxed);
    return job;
}

void JobWorker::RunJob(SJobRecord* job)
{
    // Runs without m_pMutex, so jobs can be added or removed while this one works.
    job->m_pFunction(job->m_argument);
    {
        MutexLock lock(m_pMutex);
        // Cleared only after the function has returned, so a finished answer means the work is
        // done. The mutex gives the ordering that the relaxed store does not.
        m_currentJobId.store(-1, std::memory_order_relaxed);
    }
    FreeRecord(job);
}

void JobWorker::ExecuteJob()
{
    if (SJobRecord* job = TakeJob()) RunJob(job);
}

// Makes one pass on the calling thread and runs at most one job. A job that arrives during the
// sleep is still picked up by ExecuteJob.
void JobWorker::Process()
{
    if (m_queuedJobs.load(std::memory_order_acquire) == 0) {
        m_state.store(JOB_WORKER_IDLE, std::memory_order_relaxed);
        Timing_Sleep(250, false);
    } else {
        m_state.store(JOB_WORKER_WORKING, std::memory_order_relaxed);
    }
    ExecuteJob();
}

void JobWorker::WaitForWork()
{
    std::unique_lock<std::mutex> wake(m_wakeMutex);
    // The condition is tested before sleeping and after each wake-up, so an earlier signal is not
    // missed and a spurious one does no harm.
    m_wake.wait(wake, [this] { return m_wakeStop || m_queuedJobs.load(std::memory_order_acquire) > 0; });
}

// Must bear being called twice: JobManager_End reaches it through JobManager::Terminate and again
// through each worker's destructor. The indices reset at the end leave the second call no records
// to settle.
void JobWorker::Terminate()
{
    m_state.store(JOB_WORKER_TERMINATED, std::memory_order_relaxed);
    if (m_pThread != nullptr) {
        {
            MutexLock lock(m_pThread->m_pTermMutex);
            // Set before m_wakeStop, so a thread woken by that flag finds the stop request at the
            // top of its loop. One flag ends the loop, the other ends the wait.
            m_pThread->m_bTerminate = true;
        }
        {
            std::lock_guard<std::mutex> wake(m_wakeMutex);
            m_wakeStop = true;
        }
        m_wake.notify_all();
        // A job already running is finished, not cut short; only after that is the rest of the
        // queue settled.
        m_pThread->WaitForExit();
    }
    MutexLock lock(m_pMutex);
    for (int32_t i = m_readIndex; i != m_writeIndex; i = (i + 1) % m_capacity) {
        SJobRecord* job = m_ppQueue[i];
        if (job->m_pDropFunction != nullptr)
            job->m_pDropFunction(job->m_argument);
        else
            job->m_pFunction(job->m_argument);
        FreeRecord(job);
    }
    m_queuedJobs.store(0, std::memory_order_release);
    m_readIndex = 0;
    m_writeIndex = 0;
}

int64_t JobWorkerThreadFunc(CThread* thread)
{
    auto* worker = static_cast<JobWorker*>(thread->m_pArgument);
    for (;;) {
        // Checked before every job, so a stop leaves the remaining records to Terminate.
        if (StopRequested(thread)) return 0;
        if (worker->m_queuedJobs.load(std::memory_order_acquire) == 0) {
            worker->m_state.store(JOB_WORKER_IDLE, std::memory_order_relaxed);
            worker->WaitForWork();
            continue;
        }
        worker->m_state.store(JOB_WORKER_WORKING, std::memory_order_relaxed);
        // Null when RemoveJob emptied the queue after the count was read.
        if (SJobRecord* job = worker->TakeJob()) worker->RunJob(job);
    }
}

// ---------------------------------------------------------------------------
// Manager

int JobManager_WorkerCount(int hardwareThreads) { return hardwareThreads - 2 > 1 ? hardwareThreads - 2 : 1; }

JobManager::~JobManager()
{
    for (int i = 0; i < m_numWorkers; ++i) delete m_ppWorkers[i];
    MemoryManager::Free(m_ppWorkers);
}

// hardware_concurrency may return 0 when the number is unknown, which still gives one worker; 8
// gives six.
void JobManager::Init() { Init(JobManager_WorkerCount(static_cast<int>(std::thread::hardware_concurrency()))); }

void JobManager::Init(int workerCount)
{
    m_numWorkers = workerCount;
    m_ppWorkers = static_cast<JobWorker**>(
        MemoryManager::Alloc(static_cast<size_t>(workerCount) * sizeof(JobWorker*), __FILE__, __LINE__, true));
    // The workers can queue jobs from here on, but their threads run none until Start.
    for (int i = 0; i < workerCount; ++i) m_ppWorkers[i] = new JobWorker(i);
}

int JobManager::Start()
{
    for (int i = 0; i < m_numWorkers; ++i) m_ppWorkers[i]->Start();
    return m_numWorkers;
}

int64_t JobManager::AddNewJob(PFUNC_JOB function, PFUNC_JOB dropFunction, int64_t argument)
{
    if (m_numWorkers <= 0 || function == nullptr) return -1;
    const int probes = m_numWorkers < kMaxProbes ? m_numWorkers : kMaxProbes;
    JobWorker* best = nullptr;
    int fewest = 0;
    for (int probe = 0; probe < probes; ++probe) {
        // Up to eight workers are all looked at in turn; with more, eight random picks, which may
        // repeat, keep the cost fixed.
        JobWorker* worker = m_numWorkers <= kMaxProbes ? m_ppWorkers[probe] : m_ppWorkers[std::rand() % m_numWorkers];
        // A slightly stale count only changes which worker gets the job.
        const int queued = worker->GetNumTasks();
        // The count leaves out the running job, so a busy worker with nothing waiting is also
        // taken at once.
        if (queued == 0) return worker->AddNewJob(function, dropFunction, argument);
        if (best == nullptr || queued < fewest) {
            best = worker;
            fewest = queued;
        }
    }
    return best->AddNewJob(function, dropFunction, argument);
}

bool JobManager::RemoveJob(int64_t id)
{
    // Ids are unique across workers, so the search can end at the first one that held the job.
    for (int i = 0; i < m_numWorkers; ++i)
        if (m_ppWorkers[i]->RemoveJob(id)) return true;
    return false;
}

bool JobManager::HasJobFinished(int64_t id)
{
    for (int i = 0; i < m_numWorkers; ++i)
        if (!m_ppWorkers[i]->HasJobFinished(id)) return false;
    return true;
}

int JobManager::GetNumTasks()
{
    int total = 0;
    // Each count is read without a lock at a slightly different moment, so the total is
    // approximate while jobs move.
    for (int i = 0; i < m_numWorkers; ++i) total += m_ppWorkers[i]->GetNumTasks();
    return total;
}

int64_t JobManager::Process(int64_t budget)
{
    const int64_t start = Timing_Time();
    const int64_t left = budget - (Timing_Time() - start);
    return left > 0 ? left : 0;
}

void JobManager::Terminate()
{
    for (int i = 0; i < m_numWorkers; ++i) m_ppWorkers[i]->Terminate();
}

void JobManager_End()
{
    if (g_pJobMan == nullptr) return;
    g_pJobMan->Terminate();
    delete g_pJobMan;
    // Cleared last, so g_pJobMan is still set while drop functions run, and a second call returns
    // at once.
    g_pJobMan = nullptr;
}
