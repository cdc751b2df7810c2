#include "Files/Instance/ValueCell.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CELL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define CELL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define CELL_POISON(p, n) ((void)(p), (void)(n))
#define CELL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

RValue* g_pRValueFreeList = nullptr;
int32_t numRValueFreeList = 0;
CRValueBucket __rvalue{};
Mutex* g_rvalueMutex = nullptr;

namespace {

// A free cell's first 8 bytes link to the next free cell.
inline void* NextOf(void* cell)
{
    void* next;
    std::memcpy(&next, cell, sizeof next);
    return next;
}

inline void SetNext(void* cell, void* next)
{
    std::memcpy(cell, &next, sizeof next);
}

inline uint8_t* FirstCell(void* page)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(page) + 32;
    at = (at + 15) & ~uintptr_t{15};
    return reinterpret_cast<uint8_t*>(at);
}

// The free thread counts cells returned into its context while the main thread takes
// cells, so the count is changed atomically.
inline void AddToFreeCount(int32_t delta)
{
    std::atomic_ref<int32_t>(numRValueFreeList).fetch_add(delta, std::memory_order_relaxed);
}

void* AllocPage()
{
    return MemoryManager::Alloc(CRValueBucket::kPageBytes, __FILE__, __LINE__, false);
}

} // namespace

void CRValueBucket::Init()
{
    m_pPages = nullptr;
    m_pFreeList = nullptr;
    m_pFresh = nullptr;
    m_pFreshLowest = nullptr;
    m_nInUse = 0;
    m_nFree = 0;
}

bool CRValueBucket::Contains(const void* block) const
{
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    for (void* page = m_pPages; page != nullptr; page = NextOf(page)) {
        uintptr_t first = reinterpret_cast<uintptr_t>(FirstCell(page));
        uintptr_t end = first + uintptr_t{kCellsPerPage} * kBlockSize;
        if (at >= first && at < end) return (at - first) % kBlockSize == 0;
    }
    return false;
}

void* CRValueBucket::Alloc()
{
    void* cell = m_pFreeList;
    if (cell != nullptr) {
        CELL_UNPOISON(cell, kBlockSize);
        m_pFreeList = NextOf(cell);
    } else {
        if (m_pFresh == nullptr && !AddPage()) return nullptr;
        cell = TakeFresh();
    }
    --m_nFree;
    ++m_nInUse;
    return cell;
}

// A page is made only when no cell is left. The bytes around its cells are
// filled now, each cell's own when it is first handed out, so that a page
// takes memory only as far as its cells are used.
bool CRValueBucket::AddPage()
{
    uint8_t* page = static_cast<uint8_t*>(AllocPage());
    if (page == nullptr) return false;
    SetNext(page, m_pPages);
    m_pPages = page;
    uint8_t* first = FirstCell(page);
    uint8_t* end = first + size_t{kCellsPerPage} * kBlockSize;
    std::memset(page + 8, 0x78, size_t(first - page) - 8);
    std::memset(end, 0x78, size_t(page + kPageBytes - end));
    m_pFresh = end - kBlockSize;   // the cell at the highest address is handed out first
    m_pFreshLowest = first;
    m_nFree += kCellsPerPage;
    // Nothing but the page link may be touched until a cell is handed out.
    CELL_POISON(page + 8, kPageBytes - 8);
    return true;
}

// The next never-used cell of the newest page, filled and linked to the cell
// below it (the page's lowest to nothing) as if the whole page had been carved
// into a chain when it was made.
void* CRValueBucket::TakeFresh()
{
    uint8_t* cell = static_cast<uint8_t*>(m_pFresh);
    uint8_t* below = cell == m_pFreshLowest ? nullptr : cell - kBlockSize;
    CELL_UNPOISON(cell, kBlockSize);
    std::memset(cell, 0x78, kBlockSize);
    SetNext(cell, below);
    m_pFresh = below;
    return cell;
}

bool CRValueBucket::Free(void* block)
{
    if (block == nullptr || !Contains(block)) return false;
    SetNext(block, m_pFreeList);
    CELL_POISON(block, kBlockSize);
    m_pFreeList = block;
    ++m_nFree;
    --m_nInUse;
    return true;
}

void CRValueBucket::Check()
{
    for (void* cell = m_pFreeList; cell != nullptr;) {
        if (!Contains(cell)) {
            dbg_csol->Output("Value cell pool: free cell %p lies outside every page\n", cell);
            std::abort();
        }
        CELL_UNPOISON(cell, kBlockSize);
        void* next = NextOf(cell);
        CELL_POISON(cell, kBlockSize);
        cell = next;
    }
}

RValue* GetRValue()
{
    RValue* cell = g_pRValueFreeList;
    if (cell != nullptr) {
        CELL_UNPOISON(cell, sizeof(RValue));
        g_pRValueFreeList = static_cast<RValue*>(NextOf(cell));
        AddToFreeCount(-1);
        return cell;
    }
    return static_cast<RValue*>(__rvalue.Alloc());
}

void FreeRValue(RValue* cell, GCContext* context)
{
    if (cell == nullptr) return;
    if (context == nullptr) {
        SetNext(cell, g_pRValueFreeList);
        CELL_POISON(cell, sizeof(RValue));
        g_pRValueFreeList = cell;
    } else {
        // Left unpoisoned: the main thread writes the tail's link when it splices the list.
        // The first cell pushed stays the tail, so the main thread can splice
        // the whole list in one step.
        SetNext(cell, context->m_pFreeHead);
        if (context->m_pFreeTail == nullptr) context->m_pFreeTail = cell;
        context->m_pFreeHead = cell;
    }
    AddToFreeCount(1);
}

int64_t GetRValueFreeSize()
{
    int32_t returned = std::atomic_ref<int32_t>(numRValueFreeList).load(std::memory_order_relaxed);
    return int64_t{CRValueBucket::kBlockSize} * (int64_t{__rvalue.m_nFree} + returned);
}

namespace {

Mutex* EnsureRValueMutex()
{
    std::atomic_ref<Mutex*> slot(g_rvalueMutex);
    Mutex* mutex = slot.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    Mutex* created = new Mutex("MemoryManagerMutex");
    if (slot.compare_exchange_strong(mutex, created, std::memory_order_acq_rel)) return created;
    delete created;   // another thread made it first
    return mutex;
}

} // namespace

void CREATE_RVALUE_MUTEX()
{
    EnsureRValueMutex();
}

void LOCK_RVALUE_MUTEX()
{
    EnsureRValueMutex()->Lock();
}

void UNLOCK_RVALUE_MUTEX()
{
    Mutex* mutex = std::atomic_ref<Mutex*>(g_rvalueMutex).load(std::memory_order_acquire);
    if (mutex != nullptr) mutex->Unlock();
}
