// Pooled 16-byte value cells for variable maps, and the value mutex.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class Mutex;
class GCContext;

// Fixed-size pool of 16-byte cells carved from 1 MB pages. Pages are chained through their
// first word and live until exit; cells are never given back to the pages once handed out.
// Free cells are chained through their first 8 bytes.
class CRValueBucket {
public:
    static constexpr int kBlockSize = 16;
    static constexpr int kPoolBytes = 1048576;
    // One page: the pool bytes plus room to align the first cell 32 bytes in.
    static constexpr int kPageBytes = kPoolBytes + 32;
    static constexpr int kCellsPerPage = 65535;

    void Init();
    void Check();
    int GetSize() const { return kBlockSize; }
    // Takes a block back only when it lies inside one of this pool's pages.
    bool Free(void* block);
    // The next never-used cell, adding a page first when none is left; null when no page
    // could be allocated.
    void* Alloc();

    bool Contains(const void* block) const;

private:
    bool AddPage();
    void* TakeFresh();

public:

    void* m_pPages;      // most recently added page
    void* m_pFreeList;   // cells given back, handed out before the never-used ones
    // The newest page's never-used cells: the next (the highest left) and the
    // page's lowest. They come after the free list, and a page is only made
    // when both are empty.
    void* m_pFresh;
    void* m_pFreshLowest;
    int32_t m_nInUse;
    int32_t m_nFree;
};

extern RValue* g_pRValueFreeList;   // returned cells, reused before the pool
extern int32_t numRValueFreeList;
extern CRValueBucket __rvalue;
// "MemoryManagerMutex": a lock of its own, distinct from the memory manager's of that name.
extern Mutex* g_rvalueMutex;

// A cell whose contents are not cleared; the caller sets kind and payload.
RValue* GetRValue();
// The value in the cell must already be released. Without a context the cell goes back on
// g_pRValueFreeList (main thread); with one it goes on the context's private list, which the
// main thread splices in front of g_pRValueFreeList later.
void FreeRValue(RValue* cell, GCContext* context);
// Bytes ready for reuse: the pool's free cells and the returned cells.
int64_t GetRValueFreeSize();

void CREATE_RVALUE_MUTEX();
// Creates the mutex first when it does not exist yet.
void LOCK_RVALUE_MUTEX();
void UNLOCK_RVALUE_MUTEX();
