#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Instance/ValueCell.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Reads a byte of the pool's filler, which the sanitizer build keeps poisoned.
uint8_t PeekFiller(const uint8_t* at)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(at, 1);
    uint8_t value = *at;
    ASAN_POISON_MEMORY_REGION(at, 1);
    return value;
#else
    return *at;
#endif
}

// Takes every ready cell, so the next request must come from a new page.
std::vector<RValue*> DrainCells()
{
    std::vector<RValue*> taken;
    while (g_pRValueFreeList != nullptr || __rvalue.m_nFree > 0) taken.push_back(GetRValue());
    return taken;
}

void GiveBack(const std::vector<RValue*>& cells)
{
    for (RValue* cell : cells) FreeRValue(cell, nullptr);
}

TEST(ValueCells, NewPageHandsOutItsHighestCellFirst)
{
    std::vector<RValue*> drained = DrainCells();
    void* pagesBefore = __rvalue.m_pPages;

    RValue* first = GetRValue();
    ASSERT_NE(nullptr, first);
    EXPECT_NE(pagesBefore, __rvalue.m_pPages);
    EXPECT_EQ(CRValueBucket::kCellsPerPage - 1, __rvalue.m_nFree);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 16);

    RValue* second = GetRValue();
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first) - 16, reinterpret_cast<uint8_t*>(second));
    // The page's link word comes first, then 0x78 filler up to the first cell.
    const uint8_t* page = static_cast<const uint8_t*>(__rvalue.m_pPages);
    EXPECT_EQ(pagesBefore, *reinterpret_cast<void* const*>(page));
    EXPECT_EQ(0x78, PeekFiller(page + 8));
    EXPECT_EQ(0x78, PeekFiller(page + 31));
    EXPECT_EQ(0x78, PeekFiller(page + CRValueBucket::kPageBytes - 1)) << "filler after the last cell";
    // A cell handed out for the first time holds what carving the page into a
    // chain leaves in it: the link to the cell below it, then filler.
    EXPECT_EQ(static_cast<void*>(second), *reinterpret_cast<void**>(first));
    for (int i = 8; i < 16; ++i) EXPECT_EQ(0x78, reinterpret_cast<const uint8_t*>(first)[i]) << i;

    // Cells are writable whole.
    first->kind = VALUE_REAL;
    first->flags = 0;
    first->val = 1.5;
    EXPECT_EQ(1.5, first->val);

    FreeRValue(second, nullptr);
    FreeRValue(first, nullptr);
    GiveBack(drained);
}

// The page's lowest cell, the last handed out, links to nothing; a returned
// cell goes before the page's never-used ones.
TEST(ValueCells, PageLowestCellLinksToNothingAndReturnedCellsComeFirst)
{
    std::vector<RValue*> drained = DrainCells();
    std::vector<RValue*> page;
    page.push_back(GetRValue());
    RValue* returned = GetRValue();
    FreeRValue(returned, nullptr);
    EXPECT_EQ(returned, GetRValue());
    ASSERT_TRUE(__rvalue.Free(returned));
    EXPECT_EQ(returned, GetRValue()) << "the pool's own free list comes before its never-used cells";
    page.push_back(returned);
    while (__rvalue.m_nFree > 0) page.push_back(GetRValue());
    ASSERT_EQ(size_t{CRValueBucket::kCellsPerPage}, page.size());
    const uint8_t* lowest = reinterpret_cast<const uint8_t*>(page.back());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(page.front()) - (CRValueBucket::kCellsPerPage - 1) * 16, lowest);
    EXPECT_EQ(nullptr, *reinterpret_cast<void* const*>(lowest));
    for (int i = 8; i < 16; ++i) EXPECT_EQ(0x78, lowest[i]) << i;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(page[page.size() - 2]) - 16, lowest);
    GiveBack(page);
    GiveBack(drained);
}

TEST(ValueCells, ReturnedCellIsTheNextOneHandedOut)
{
    RValue* a = GetRValue();
    RValue* b = GetRValue();
    int32_t count = numRValueFreeList;
    int64_t freeBytes = GetRValueFreeSize();

    FreeRValue(a, nullptr);
    EXPECT_EQ(count + 1, numRValueFreeList);
    EXPECT_EQ(freeBytes + 16, GetRValueFreeSize());
    FreeRValue(b, nullptr);
    EXPECT_EQ(b, GetRValue());
    EXPECT_EQ(a, GetRValue());
    EXPECT_EQ(count, numRValueFreeList);
    FreeRValue(a, nullptr);
    FreeRValue(b, nullptr);
}

TEST(ValueCells, FreeSizeCountsPoolAndReturnedCells)
{
    EXPECT_EQ(16 * (int64_t{__rvalue.m_nFree} + numRValueFreeList), GetRValueFreeSize());
}

TEST(ValueCells, ContextListRemembersItsFirstCellAsTail)
{
    GCContext context;
    GCContext* gc = &context;
    RValue* a = GetRValue();
    RValue* b = GetRValue();
    RValue* c = GetRValue();
    int32_t count = numRValueFreeList;
    RValue* mainHead = g_pRValueFreeList;

    FreeRValue(a, gc);
    FreeRValue(b, gc);
    FreeRValue(c, gc);
    EXPECT_EQ(c, context.m_pFreeHead);
    EXPECT_EQ(a, context.m_pFreeTail);
    EXPECT_EQ(count + 3, numRValueFreeList);
    EXPECT_EQ(mainHead, g_pRValueFreeList);   // the main list is untouched

    // The main thread's splice: the whole list goes in front in one step.
    *reinterpret_cast<RValue**>(context.m_pFreeTail) = g_pRValueFreeList;
    g_pRValueFreeList = context.m_pFreeHead;
    EXPECT_EQ(c, GetRValue());
    EXPECT_EQ(b, GetRValue());
    EXPECT_EQ(a, GetRValue());
    EXPECT_EQ(mainHead, g_pRValueFreeList);
    FreeRValue(a, nullptr);
    FreeRValue(b, nullptr);
    FreeRValue(c, nullptr);
}

TEST(ValueCells, PoolTakesBackOnlyItsOwnCells)
{
    RValue outside{};
    EXPECT_FALSE(__rvalue.Free(&outside));
    EXPECT_FALSE(__rvalue.Free(nullptr));
    EXPECT_EQ(16, __rvalue.GetSize());

    void* cell = __rvalue.Alloc();
    ASSERT_NE(nullptr, cell);
    int32_t free = __rvalue.m_nFree;
    EXPECT_FALSE(__rvalue.Free(static_cast<uint8_t*>(cell) + 8));   // not a cell boundary
    EXPECT_TRUE(__rvalue.Free(cell));
    EXPECT_EQ(free + 1, __rvalue.m_nFree);
    __rvalue.Check();   // every free cell lies in a page
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ValueCellsDeathTest, UseOfAReturnedCellIsCaught)
{
    RValue* cell = GetRValue();
    FreeRValue(cell, nullptr);
    EXPECT_DEATH({ cell->kind = VALUE_REAL; }, "use-after-poison");
    EXPECT_EQ(cell, GetRValue());
    FreeRValue(cell, nullptr);
}

TEST(ValueCellsDeathTest, NeverUsedCellsArePoisoned)
{
    RValue* cell = GetRValue();
    // With a fresh list, the cell below is still unused in the pool.
    if (g_pRValueFreeList == nullptr && __rvalue.m_nFree > 0) {
        EXPECT_DEATH({ (cell - 1)->kind = VALUE_REAL; }, "use-after-poison");
    }
    FreeRValue(cell, nullptr);
}
#endif

TEST(ValueMutex, LockWorksWithoutCreateAndCreateKeepsTheFirst)
{
    // Back to the state before start-up: nothing holds the lock between tests.
    delete g_rvalueMutex;
    g_rvalueMutex = nullptr;
    LOCK_RVALUE_MUTEX();
    ASSERT_NE(nullptr, g_rvalueMutex);
    LOCK_RVALUE_MUTEX();   // recursive
    UNLOCK_RVALUE_MUTEX();
    UNLOCK_RVALUE_MUTEX();
    Mutex* first = g_rvalueMutex;
    CREATE_RVALUE_MUTEX();
    EXPECT_EQ(first, g_rvalueMutex);
}

TEST(ValueMutex, SerialisesThreads)
{
    struct Shared {
        int64_t counter = 0;
    } shared;
    auto work = [](CThread* thread) -> int64_t {
        auto* s = static_cast<Shared*>(thread->m_pArgument);
        for (int k = 0; k < 10000; ++k) {
            LOCK_RVALUE_MUTEX();
            ++s->counter;
            UNLOCK_RVALUE_MUTEX();
        }
        return 0;
    };
    CThread threads[3];
    for (CThread& t : threads) ASSERT_TRUE(t.Start(work, &shared, "ValueLock", 1));
    for (CThread& t : threads) t.WaitForExit();
    EXPECT_EQ(30000, shared.counter);
}

} // namespace
