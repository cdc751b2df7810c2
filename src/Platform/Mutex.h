// Named recursive lock over the platform's threads.
#pragma once

#include <pthread.h>

// Every Mutex is recursive: the owning thread may lock it again and must unlock it as often.
// The name only documents the lock at its creation site; it is not stored.
class Mutex {
public:
    explicit Mutex(const char* name);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // (Re)initialises the platform lock as recursive; the lock must not be held.
    void Init(const char* name);
    // True when the lock was taken.
    bool Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
};

// Holds a Mutex for the life of a scope.
class MutexLock {
public:
    explicit MutexLock(Mutex* mutex) : m_pMutex(mutex) { if (m_pMutex) m_pMutex->Lock(); }
    ~MutexLock() { if (m_pMutex) m_pMutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* m_pMutex;
};
