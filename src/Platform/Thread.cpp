/*
 * Runs a caller's function on a pthread and tracks it with two flags: running, cleared by the new
 * thread when the function returns, and joinable, cleared by the owner after the join.
 */
#include "Platform/Thread.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

void* ThreadEntry(void* argument)
{
    thread_main(static_cast<CThread*>(argument));
    return nullptr;
}

// Linux thread names hold at most 15 characters and a terminator.
void NameThread(pthread_t handle, const char* name)
{
    if (name == nullptr || *name == '\0') return;
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    // Fails harmlessly when the thread has already finished.
    pthread_setname_np(handle, shortName);
}

} // namespace

int64_t thread_main(CThread* thread)
{
    int64_t result = thread->m_pFunction(thread);
    thread->m_bRunning.store(false, std::memory_order_release);
    return result;
}

CThread::~CThread()
{
    WaitForExit();
}

bool CThread::Start(CThreadFunction function, void* argument, const char* name, int /*priority*/)
{
    // A thread whose function has returned still counts as joinable, so WaitForExit must come
    // before another Start.
    if (function == nullptr || m_bJoinable) {
        m_CreateResult = EINVAL;
        return false;
    }
    m_pArgument = argument;
    m_pFunction = function;
    // Set before the thread exists, because a short function could finish and clear the flag
    // before pthread_create returns; setting it afterwards would leave it stuck at true.
    m_bRunning.store(true, std::memory_order_release);
    m_CreateResult = pthread_create(&m_hThread, nullptr, ThreadEntry, this);
    if (m_CreateResult != 0) {
        m_bRunning.store(false, std::memory_order_release);
        return false;
    }
    m_bJoinable = true;
    NameThread(m_hThread, name);
    return true;
}

void CThread::WaitForExit()
{
    if (!m_bJoinable) return;
    pthread_join(m_hThread, nullptr);
    m_bJoinable = false;
}

void CThread::Sleep(int64_t milliseconds)
{
    if (milliseconds <= 0) return;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    // When a signal interrupts the sleep, nanosleep stores the remaining time in wait, so the loop
    // sleeps only for what is left.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}
