// Background threads with an owner-driven stop request.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

class Mutex;
class CThread;

using CThreadFunction = int64_t (*)(CThread* thread);

// Stop protocol: the owner locks m_pTermMutex, sets m_bTerminate, unlocks, then calls
// WaitForExit. The thread function polls m_bTerminate under the same mutex between units
// of work and returns once it is set.
// Owners create the object zeroed and store the termination mutex ("TermMutex") before Start.
class CThread {
public:
    CThread() = default;
    // Joins a thread that is still joinable, so the thread never outlives its record.
    ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts function(this) on a new thread with default attributes. The name is given to
    // the platform thread (cut to the platform's 15-character limit); the priority is not
    // applied. False when the thread could not be created (running stays false).
    bool Start(CThreadFunction function, void* argument, const char* name, int priority);
    // Joins the thread; returns at once when it was never started or was already joined.
    void WaitForExit();
    // Sleeps for the given milliseconds; 0 or less returns at once.
    static void Sleep(int64_t milliseconds);

    pthread_t m_hThread{};
    int32_t m_CreateResult = 0;
    bool m_bTerminate = false;               // guarded by m_pTermMutex
    std::atomic<bool> m_bRunning{false};     // read by owners without the mutex
    void* m_pArgument = nullptr;
    CThreadFunction m_pFunction = nullptr;
    Mutex* m_pTermMutex = nullptr;

private:
    bool m_bJoinable = false;
};

// Entry of every CThread: runs the thread function, then clears running.
int64_t thread_main(CThread* thread);
