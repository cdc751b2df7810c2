// The collector's free thread: dead objects cut off on the main thread are
// released here in batches, while the next frame runs. The two threads hand a
// batch over through two frame counters, each written by one side only:
//   main: sweep into g_pObjectsToGC, snapshot, buildframe + 1   (hand over)
//   free: release the snapshot into g_GCContext and its per-kind lists, cleanframe + 1
//   main: wait until cleanframe == buildframe, then take the batch back
// Between hand-over and take-back the main thread touches neither the list,
// the context nor the per-kind lists, and the free thread touches nothing else
// the main thread uses. Reference counts of strings and arrays held in variable
// maps are dropped only by the main thread, when it takes the batch back.
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Base/Common.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ValueCell.h"
#include "Files/Support/Support_Various.h"
#include "Files/Time/Timing.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

GCContext g_GCContext;

ZTObjectBase** g_pObjectsToGC = nullptr;
int g_ObjectsToGCSize = 0;
int g_ObjectsToGCCapacity = 0;
int g_ObjectsToGCSizeSnapshot = 0;
std::atomic<int32_t> g_ObjectGCbuildframe{0};
std::atomic<int32_t> g_ObjectGCcleanframe{0};
ZTObjectBase* g_pObjectGCFreeList[OBJECT_KIND_MAX] = {};
ZTObjectBase* g_pObjectGCFreeListTail[OBJECT_KIND_MAX] = {};
ZTObjectBase** g_pObjectsToDispose = nullptr;
int g_ObjectsToDisposeSize = 0;
int g_ObjectsToDisposeCapacity = 0;
std::atomic<int32_t> g_GCThreadExecutionTime{0};
bool g_UseMultithreadedGC = true;
bool g_TargetMultithreadedGC = true;
double g_GCThreadFuncWaitMargin = 0.7;
double g_GCThreadFuncWaitBlend = 0.02;
CThread* g_pGCThread = nullptr;

namespace {

// The shortest sleep between two looks at the hand-over, in microseconds.
constexpr int64_t kMinimumWait = 1000;

// Doubling from 1; the collector's lists use the C allocator (the free thread
// grows the context's lists too).
template <typename T> void Grow(T*& array, int32_t& capacity)
{
    capacity = capacity == 0 ? 1 : capacity * 2;
    void* grown = std::realloc(array, static_cast<size_t>(capacity) * sizeof(T));
    if (grown == nullptr) std::abort();
    array = static_cast<T*>(grown);
}

template <typename T> void GCThreadAppend(T*& array, int& size, int& capacity, T item)
{
    if (size >= capacity) {
        int32_t grown = capacity;
        Grow(array, grown);
        capacity = grown;
    }
    array[size++] = item;
}

[[noreturn]] void InternalError(const char* message, const char* condition)
{
    dbg_csol->Output("%s", message);
    ZTAssertFailed(condition, __FILE__, __LINE__);
    std::abort();
}

// One batch on the free thread.
void ReleaseBatch()
{
    g_GCContext.DeleteArrays();
    const int count = g_ObjectsToGCSizeSnapshot;
    for (int i = 0; i < count; ++i) ZTObjectBase::ThreadFree(g_pObjectsToGC[i], false, &g_GCContext);
    g_ObjectGCcleanframe.fetch_add(1, std::memory_order_release);
}

bool StopRequested(CThread* thread)
{
    MutexLock lock(thread->m_pTermMutex);
    return thread->m_bTerminate;
}

// Asks the thread to stop, waits for it and forgets it; a batch it was handed
// and had not started stays where it is.
void StopGCThread()
{
    CThread* thread = g_pGCThread;
    if (thread == nullptr) return;
    thread->m_pTermMutex->Lock();
    thread->m_bTerminate = true;
    thread->m_pTermMutex->Unlock();
    thread->WaitForExit();
    delete thread->m_pTermMutex;
    delete thread;
    g_pGCThread = nullptr;
}

// Every way out of the program that runs exit handlers (an error that ends the
// game, a load that cannot go on, a second interrupt) passes here before the
// lists the thread works on are destroyed.
void StopGCThreadAtExit()
{
    if (g_pGCThread != nullptr && pthread_equal(pthread_self(), g_pGCThread->m_hThread) == 0) StopGCThread();
}

}  // namespace

// ---------------------------------------------------------------------------
// Context

GCContext::~GCContext()
{
    std::free(m_ppDecRef);
    std::free(m_pDecRefFreeCell);
    std::free(m_ppArraysToFree);
}

void GCContext::AddRValToDecRef(RValue* value, bool freeCell)
{
    if (m_decRefCount >= m_decRefCapacity) {
        int32_t capacity = m_decRefCapacity;
        Grow(m_ppDecRef, capacity);
        capacity = m_decRefCapacity;
        Grow(m_pDecRefFreeCell, capacity);
        m_decRefCapacity = capacity;
    }
    m_ppDecRef[m_decRefCount] = value;
    m_pDecRefFreeCell[m_decRefCount] = freeCell;
    ++m_decRefCount;
}

void GCContext::AddArrayToFree(RefDynamicArrayOfRValue* array)
{
    GCThreadAppend(m_ppArraysToFree, m_arraysCount, m_arraysCapacity, array);
}

void GCContext::ReleaseDeferred()
{
    for (int32_t i = m_decRefCount - 1; i >= 0; --i) {
        RValue* value = m_ppDecRef[i];
        switch (value->kind & MASK_KIND_RVALUE) {
        case VALUE_STRING:
            FREE_RValue(value);
            break;
        case VALUE_ARRAY:
            // The array object itself is the collector's; only the holder's count goes.
            if (value->pRefArray != nullptr) Array_DecRef(value->pRefArray);
            break;
        default:
            InternalError("Invalid rval found in decref list\n", "false");
        }
        value->v64 = 0;
        value->flags = 0;
        value->kind = VALUE_UNSET;
        if (m_pDecRefFreeCell[i]) FreeRValue(value, this);
    }
    if (m_pFreeHead != nullptr && m_pFreeTail != nullptr) {
        // A free cell's first 8 bytes link to the next one.
        std::memcpy(m_pFreeTail, &g_pRValueFreeList, sizeof g_pRValueFreeList);
        g_pRValueFreeList = m_pFreeHead;
    }
    m_pFreeHead = nullptr;
    m_pFreeTail = nullptr;
    m_decRefCount = 0;
}

void GCContext::DeleteArrays()
{
    for (int32_t i = m_arraysCount - 1; i >= 0; --i) {
        RefDynamicArrayOfRValue* array = m_ppArraysToFree[i];
        if (array == nullptr) InternalError("NULL array found in free list\n", "pArray != NULL");
        delete array;
    }
    m_arraysCount = 0;
}

// ---------------------------------------------------------------------------
// Hand-over

void AddObjectToGCFreeList(ZTObjectBase* object)
{
    if (object != nullptr) GCThreadAppend(g_pObjectsToGC, g_ObjectsToGCSize, g_ObjectsToGCCapacity, object);
}

void KickOffGCThread()
{
    if (g_ObjectsToGCSize <= 0) {
        g_GCThreadExecutionTime.store(0, std::memory_order_relaxed);
        return;
    }
    g_ObjectsToGCSizeSnapshot = g_ObjectsToGCSize;
    g_ObjectGCbuildframe.fetch_add(1, std::memory_order_release);
}

bool IsGCThreadDone()
{
    // Acquire on both: the main thread then sees what the free thread released,
    // and the free thread sees the batch it is handed.
    return g_ObjectGCcleanframe.load(std::memory_order_acquire) >=
           g_ObjectGCbuildframe.load(std::memory_order_acquire);
}

void WaitForGCThread()
{
    while (!IsGCThreadDone()) sched_yield();
}

bool GCReleasesOnThread() { return g_UseMultithreadedGC && g_pGCThread != nullptr; }

void ResetObjectGCList()
{
    for (int kind = 0; kind < OBJECT_KIND_MAX; ++kind) {
        ZTObjectBase* head = g_pObjectGCFreeList[kind];
        ZTObjectBase* tail = g_pObjectGCFreeListTail[kind];
        if (head == nullptr || tail == nullptr) continue;
        tail->m_pNext = ZTObjectBase::ms_pFreeList[kind];
        if (tail->m_pNext != nullptr) tail->m_pNext->m_pScope = tail;
        ZTObjectBase::ms_pFreeList[kind] = head;
        g_pObjectGCFreeList[kind] = nullptr;
        g_pObjectGCFreeListTail[kind] = nullptr;
    }

    g_GCContext.ReleaseDeferred();
    g_ObjectsToGCSize = 0;
}

// ---------------------------------------------------------------------------
// Dispose list

void AddObjectToDisposeList(ZTObjectBase* object)
{
    if (object != nullptr)
        GCThreadAppend(g_pObjectsToDispose, g_ObjectsToDisposeSize, g_ObjectsToDisposeCapacity, object);
}

void ProcessObjectDisposeList()
{
    for (int i = 0; i < g_ObjectsToDisposeSize; ++i) {
        ZTObjectBase* object = g_pObjectsToDispose[i];
        if (g_ZTObjectHooks.runDispose != nullptr) g_ZTObjectHooks.runDispose(object);
        object->m_flags |= ZTOBJ_FLAG_DISPOSED;
    }
    g_ObjectsToDisposeSize = 0;
}

// ---------------------------------------------------------------------------
// The thread

int64_t GCThreadFunc(CThread* thread)
{
    int64_t previous = -1;
    int64_t deadline = -1;
    int64_t wait = -1;
    if (StopRequested(thread)) return 0;
    for (;;) {
        const int64_t now = Timing_Time();
        const bool idle = IsGCThreadDone();
        if (previous != -1) {
            // Only the game timer is safe to read here: the running room
            // may be switched or freed by the main thread meanwhile.
            const double rate = g_GameTimer.GetFPS();
            const int fps = rate < 2.0 ? 1 : static_cast<int>(rate < kMaxFrameRate ? rate : kMaxFrameRate);
            const int64_t period = 1000000 / fps;
            int64_t step = idle ? period : now - previous;
            if (step > period) step = period;
            if (step > 40000) step = 40000;
            deadline = now + step;
        }
        if (!idle) ReleaseBatch();
        if (deadline != -1) {
            g_GCThreadExecutionTime.store(static_cast<int32_t>(Timing_Time() - now), std::memory_order_relaxed);
            if (wait == -1) {
                wait = 0;
            } else {
                const int64_t remaining = deadline - Timing_Time();
                const double limit = static_cast<double>(remaining) * g_GCThreadFuncWaitMargin;
                if (static_cast<double>(wait) > limit)
                    wait = static_cast<int64_t>(limit);
                else
                    wait += static_cast<int64_t>(static_cast<double>(remaining - wait) * g_GCThreadFuncWaitBlend);
                if (wait < 0) wait = 0;
            }
            // However short the game's frames, a look that finds nothing sleeps
            // long enough not to spin: a sliced collection meanwhile postpones
            // its sweep rather than waiting for this thread.
            Timing_Wait(wait > kMinimumWait ? wait : kMinimumWait, false);
        }
        if (StopRequested(thread)) return 0;
        previous = now;
    }
}

void StartGCThread()
{
    if (g_pGCThread != nullptr) return;
    // Registered after the collector's lists were made, so it runs before they go.
    static bool s_stopsAtExit = false;
    if (!s_stopsAtExit) s_stopsAtExit = std::atexit(StopGCThreadAtExit) == 0;
    auto* thread = new CThread();
    thread->m_pTermMutex = new Mutex("TermMutex");
    g_pGCThread = thread;
    if (!thread->Start(GCThreadFunc, nullptr, "GC Thread", 1)) {
        // No thread: dead objects are then released on the main thread.
        delete thread->m_pTermMutex;
        delete thread;
        g_pGCThread = nullptr;
    }
}

void EndGCThread()
{
    if (g_pGCThread == nullptr) return;
    StopGCThread();
    // A batch handed over after the thread's last loop, and the arrays kept
    // for its next batch, are finished here; nothing else will.
    if (!IsGCThreadDone()) ReleaseBatch();
    ProcessObjectDisposeList();
    ResetObjectGCList();
    g_GCContext.DeleteArrays();
}
