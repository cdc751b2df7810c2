/*
 * Exercises a memory manager that serves small requests from fixed-size pools and the rest as
 * large blocks with a header in front. The fixture starts the manager and gives the pools a first
 * page, so the tests can compare counters before and after their own calls. Where another thread's
 * allocation could disturb a reading, a test holds the manager's lock, copies the figures out and
 * checks them after letting go. Failure reports reach the tests through a global handler that one
 * test installs and the fixture removes. The later tests cover kept large blocks, locking, threads
 * and, in sanitizer builds, the poisoning of memory that a caller may not touch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "Files/Debug/Debugger.h"
#include "Platform/MemoryManager.h"
#include "support/blocks_in_use.h"
#include "support/manager_locked.h"

namespace {

// Expands to two arguments, the file and line of the place it is used, so one token fills two
// parameters of a call.
#define MM_HERE __FILE__, __LINE__

// Shared set-up for the tests here. The manager is global state that outlives a test, so a test
// has to free what it takes and measure changes instead of absolute values.
class MemoryTest : public ::testing::Test {
protected:
    // Runs before every test, so the manager's Init is called repeatedly in one process and the
    // tests depend on it tolerating that.
    void SetUp() override
    {
        MemoryManager::Init();
        // Every pool gets its first page now, so counters move only for what a test does.
        for (size_t size : {8, 16, 32, 64, 128, 256, 512, 16384})
            MemoryManager::Free(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
    }
    // The handler is a global. Clearing it here keeps it out of later tests even when a failed
    // ASSERT leaves a test early.
    void TearDown() override { g_MMErrorHandler = nullptr; }
};

using test_support::ManagerLocked;

// Captures failure reports while installed.
std::vector<std::string> g_reports;
// Installed as g_MMErrorHandler, so it runs inside the allocation that is failing. It copies the
// text into a string, which keeps the report after the call returns. Every failure provoked here
// is expected to arrive flagged as fatal.
void RecordReport(const char* text, bool fatal)
{
    g_reports.push_back(text);
    EXPECT_TRUE(fatal);
}

using test_support::PoolBlocksInUse;

// The table probes both sides of the class limits. A request is rounded up to the next class, so
// 17 lands in 32 and 257 in 512. From 513 on a request becomes a large block, except for exactly
// 16384 bytes, which has a pool of its own: 16383 and 16385 are both large.
TEST_F(MemoryTest, RequestsGoToTheirSizeClass)
{
    struct Case {
        size_t size;
        int pool;   // class size, 0 for a large block
    } const kCases[] = {
        {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {100, 128}, {256, 256}, {257, 512},
        {512, 512}, {513, 0}, {16383, 0}, {16384, 16384}, {16385, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        void* p = MemoryManager::Alloc(c.size, MM_HERE, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bucketSize(p), c.pool);
        EXPECT_EQ(MemoryManager::IsAllocated(p), c.pool == 0);
        // A pool value of 0 must not reach the modulo below, so the alignment check stays in this
        // branch.
        if (c.pool) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.pool, 0u) << "pool blocks are aligned to their class";
            // The page list knows the pages the pools are carved from, so it finds an owner for a
            // pool block and none for a large one.
            EXPECT_NE(globalPageListFindAddr(p), nullptr);
        } else {
            EXPECT_EQ(MemoryManager::GetSize(p), int(c.size));
            EXPECT_EQ(globalPageListFindAddr(p), nullptr);
        }
        MemoryManager::Free(p);
    }
}

// Checks the layout of a freshly made pool page: two header words, filler, then 16384 blocks of 8
// bytes handed out from the highest address down.
TEST_F(MemoryTest, NewPageHandsOutBlocksFromTheTop)
{
    // Drain the 8-byte pool (however many blocks earlier tests left free) until an
    // allocation has to make a page.
    std::vector<void*> held;
    void* pagesBefore;
    void* p = nullptr;
    void* next;
    {
        // Held over the whole drain, so no other thread can take or return 8-byte blocks while the
        // page change is being watched.
        ManagerLocked locked;
        pagesBefore = __8byte.m_pPages;
        // Two slots beyond the free count leave room for the block that forces a new page and for
        // the one after it. With 3 blocks free the fourth allocation makes the page and the fifth
        // is next. Even with none free the array takes 16 bytes, which is another class.
        held.reserve(size_t(__8byte.m_Free) + 2);   // the vector must not take 8-byte blocks itself
        // The second condition bounds the loop and keeps one slot unused for the block pushed
        // after it, so the vector does not regrow while the pool is being measured.
        while (__8byte.m_pPages == pagesBefore && held.size() + 1 < held.capacity()) {
            p = MemoryManager::Alloc(8, MM_HERE, false);
            held.push_back(p);
        }
        next = MemoryManager::Alloc(8, MM_HERE, false);
        held.push_back(next);
    }
    ASSERT_NE(__8byte.m_pPages, pagesBefore);
    uint8_t* page = static_cast<uint8_t*>(__8byte.m_pPages);
    EXPECT_EQ(reinterpret_cast<void**>(page)[0], pagesBefore) << "pages chain through word 0";
    EXPECT_EQ(reinterpret_cast<CBucketBase**>(page)[1], &__8byte) << "word 1 names the pool";
    // The blocks start after the 16 header bytes, plus 8 and rounded down to a multiple of 8. For
    // a page address that is already a multiple of 8 this gives page + 24, which leaves bytes 16
    // to 23 as filler.
    uint8_t* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(page) + 16 + 8) & ~uintptr_t(7));
    // Index 16383 is the last of 131072 / 8 = 16384 blocks, so the first block handed out lies
    // 131064 bytes above the lowest.
    EXPECT_EQ(p, first + 16383 * 8);
    EXPECT_EQ(next, static_cast<uint8_t*>(p) - 8);
    EXPECT_EQ(MemoryManager::GetSize(page), 131072 + 8 + 16) << "a page is a large block";
    EXPECT_EQ(page[16], 0x78) << "filler before the first block";
    for (void* q : held) MemoryManager::Free(q);
}

// A block handed out for the first time holds what carving its page left in
// it: the link to the block below it (none for a page's lowest), then filler.
TEST_F(MemoryTest, BlocksHandedOutForTheFirstTimeHoldTheirLinkAndFiller)
{
    // One small and one big class, so the link and filler are checked both where the link is a
    // quarter of the block and where it is a tiny part of it.
    struct Case {
        CBucketBase* pool;
        int size;
    } const kCases[] = {{&__32byte, 32}, {&__512byte, 512}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        std::vector<void*> held;
        void* a = nullptr;
        void* b = nullptr;
        {
            // The two blocks compared below must come from consecutive allocations; another thread
            // taking one in between would break the adjacency.
            ManagerLocked locked;
            held.reserve(size_t(c.pool->m_Free) + 4);   // a large block: the vector takes no pool block
            // Blocks freed earlier come first; then the page's never-used ones.
            while (c.pool->m_pFreeList != nullptr) held.push_back(MemoryManager::Alloc(size_t(c.size), MM_HERE, false));
            a = MemoryManager::Alloc(size_t(c.size), MM_HERE, false);
            // A null link means nothing lies below this block in its page, so the following
            // allocation would come from another page and could not be its neighbour. The block is
            // set aside, and the next one, with a full page beneath it, takes its place.
            if (*static_cast<void**>(a) == nullptr) {   // the page's lowest block: the next page's top is used
                held.push_back(a);
                a = MemoryManager::Alloc(size_t(c.size), MM_HERE, false);
            }
            b = MemoryManager::Alloc(size_t(c.size), MM_HERE, false);
        }
        // Blocks are carved downwards, so the next one handed out sits exactly one block size
        // lower.
        EXPECT_EQ(b, static_cast<uint8_t*>(a) - c.size);
        EXPECT_EQ(*static_cast<void**>(a), b) << "a block links to the one below it";
        const auto* bytes = static_cast<const uint8_t*>(a);
        // Starts past the link, which occupies the first pointer-sized bytes; the rest of the
        // block must still be filler because nothing has written to it.
        for (int i = int(sizeof(void*)); i < c.size; ++i) ASSERT_EQ(bytes[i], 0x78) << i;
        held.push_back(a);
        held.push_back(b);
        for (void* q : held) MemoryManager::Free(q);
    }
}

// Covers clearing for both kinds of block, and the last-in, first-out order in which a pool reuses
// what was freed.
TEST_F(MemoryTest, ClearZeroesAndFreedBlocksAreReused)
{
    auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(48, MM_HERE, false));
    // Leaves non-zero bytes behind, so the zeros checked after reuse must come from the clearing
    // request and not from memory that happened to be zero.
    memset(p, 0xAB, 48);
    uint8_t* q;
    {
        // Without the lock another thread could take the freed block before the second request.
        // Both 48 and 40 bytes round up to the 64-byte class, which is why the same block comes
        // back.
        ManagerLocked locked;
        MemoryManager::Free(p);
        q = static_cast<uint8_t*>(MemoryManager::Alloc(40, MM_HERE, true));
    }
    EXPECT_EQ(q, p) << "the last block freed is the first handed out";
    for (int i = 0; i < 40; ++i) ASSERT_EQ(q[i], 0);
    MemoryManager::Free(q);

    auto* big = static_cast<uint8_t*>(MemoryManager::Alloc(5000, MM_HERE, true));
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(big[i], 0);
    MemoryManager::Free(big);
}

// Follows one 1000-byte block through its life: the header written in front of it, the counters
// going up on allocation, and the same counters going down on release.
TEST_F(MemoryTest, LargeBlocksCarryHeaderAndCounters)
{
    // The four large-block counters, read under the manager's lock.
    struct Counters {
        uint64_t total, inUse;
        int32_t count;
        int64_t standard;
        static Counters Now()
        {
            return {MemoryManager::m_Total, MemoryManager::m_InUse, MemoryManager::m_StandardCount,
                    MemoryManager::m_StandardSize};
        }
        void ExpectMovedBy(const Counters& before, int64_t bytes, int32_t blocks) const
        {
            // The counters are unsigned, so a drop wraps around in the subtraction; the cast turns
            // it back into a negative number, such as -1000 after the free.
            EXPECT_EQ(int64_t(total - before.total), bytes);
            EXPECT_EQ(int64_t(inUse - before.inUse), bytes);
            EXPECT_EQ(count - before.count, blocks);
            EXPECT_EQ(standard - before.standard, bytes);
        }
    };
    Counters beforeAlloc, afterAlloc, beforeFree, afterFree;
    uint64_t peak;

    // The value passed to the allocation and the one compared with the header must be the same
    // number, hence the variable.
    const int line = __LINE__ + 3;
    uint8_t* p;
    {
        ManagerLocked locked;
        beforeAlloc = Counters::Now();
        p = static_cast<uint8_t*>(MemoryManager::Alloc(1000, __FILE__, line, false));
        afterAlloc = Counters::Now();
        peak = MemoryManager::m_Peak;
    }
    // The header occupies the 64 bytes directly before the address the caller receives.
    const MMBlockHeader* h = reinterpret_cast<const MMBlockHeader*>(p - 64);
    EXPECT_EQ(h->reserved, 0u);
    EXPECT_STREQ(h->file, __FILE__);
    EXPECT_EQ(h->line, line);
    EXPECT_EQ(h->size, 1000);
    uint32_t m1, m2;
    // The two markers sit 36 and 32 bytes before the caller's address. They are copied out
    // bytewise, so the check needs no assumption about header fields.
    memcpy(&m1, p - 36, 4);
    memcpy(&m2, p - 32, 4);
    EXPECT_EQ(m1, MM_MARKER1);
    EXPECT_EQ(m2, MM_MARKER2);

    afterAlloc.ExpectMovedBy(beforeAlloc, 1000, 1);
    // The peak was read under the same lock as the total, so it must already include the new
    // block.
    EXPECT_GE(peak, afterAlloc.total);

    {
        ManagerLocked locked;
        beforeFree = Counters::Now();
        MemoryManager::Free(p);
        afterFree = Counters::Now();
    }
    // The total falls along with the bytes in use, so it is a current figure and not a running sum
    // of everything ever allocated.
    afterFree.ExpectMovedBy(beforeFree, -1000, -1);
}

// Takes one string through successive resizes, from pool to pool, to large, larger, smaller and
// back to a pool, then ends with size 0. The contents up to the smaller of the two sizes must
// survive each move.
TEST_F(MemoryTest, ReAllocKeepsMovesOrFrees)
{
    auto* p = static_cast<char*>(MemoryManager::Alloc(10, MM_HERE, false));
    strcpy(p, "abcdefghi");
    // The block stays because 16 is exactly the size of its class.
    EXPECT_EQ(MemoryManager::ReAlloc(p, 16, MM_HERE), p) << "same class size keeps the block";

    // A request for 12 also rounds up to the 16-byte class, yet the block moves: keeping it
    // depends on the requested size equalling the class size, not on the class being the same.
    auto* moved = static_cast<char*>(MemoryManager::ReAlloc(p, 12, MM_HERE));
    EXPECT_NE(moved, p);
    EXPECT_EQ(bucketSize(moved), 16);
    EXPECT_STREQ(moved, "abcdefghi");

    auto* large = static_cast<char*>(MemoryManager::ReAlloc(moved, 4000, MM_HERE));
    EXPECT_TRUE(MemoryManager::IsAllocated(large));
    EXPECT_STREQ(large, "abcdefghi");
    EXPECT_EQ(large[3999], 0) << "the grown part is zeroed";
    EXPECT_EQ(MemoryManager::ReAlloc(large, 4000, MM_HERE), large);

    // Large to large: the contents kept, only what the block gains zeroed,
    // the counts moved by the change of size, and the block still known.
    memset(large, 0x5A, 4000);
    // Taken while the block counts 4000 bytes, so the later checks add only the difference:
    // 2996000 after growing to 3000000, and 1000 after shrinking to 5000.
    const uint64_t inUse = MemoryManager::m_InUse;
    large = static_cast<char*>(MemoryManager::ReAlloc(large, 3000000, MM_HERE));
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(large));
    EXPECT_EQ(large[0], 0x5A);
    EXPECT_EQ(large[3999], 0x5A);
    EXPECT_EQ(large[4000], 0);
    EXPECT_EQ(large[2999999], 0);
    EXPECT_EQ(MemoryManager::m_InUse, inUse + 3000000 - 4000);
    large = static_cast<char*>(MemoryManager::ReAlloc(large, 5000, MM_HERE));
    EXPECT_TRUE(MemoryManager::IsAllocated(large));
    // Byte 4999 was in the part zeroed by the growth, so it must still read 0 after the shrink has
    // carried the first 5000 bytes over.
    EXPECT_EQ(large[4999], 0);
    EXPECT_EQ(MemoryManager::m_InUse, inUse + 1000);
    memcpy(large, "abcdefghi", 10);

    // Only four bytes fit the new size, so the copy must stop there; the terminator is lost and
    // the check compares memory instead of strings.
    auto* small = static_cast<char*>(MemoryManager::ReAlloc(large, 4, MM_HERE));
    EXPECT_EQ(memcmp(small, "abcd", 4), 0);

    int32_t pooledBefore, pooledAfter, largeBefore, largeAfter;
    void* shrunk;
    void* none;
    {
        // The count covers all pools, so the lock keeps other threads' blocks out of the
        // difference of one.
        ManagerLocked locked;
        pooledBefore = PoolBlocksInUse();
        shrunk = MemoryManager::ReAlloc(small, 0, MM_HERE);
        pooledAfter = PoolBlocksInUse();
    }
    EXPECT_EQ(shrunk, nullptr);
    EXPECT_EQ(pooledAfter, pooledBefore - 1) << "size 0 frees the block";

    {
        ManagerLocked locked;
        pooledBefore = PoolBlocksInUse();
        largeBefore = MemoryManager::m_StandardCount;
        // A null pointer with size 0 has nothing to free and nothing to allocate. Both the pool
        // and the large count are watched, so a stray block of either kind would show.
        none = MemoryManager::ReAlloc(nullptr, 0, MM_HERE);
        pooledAfter = PoolBlocksInUse();
        largeAfter = MemoryManager::m_StandardCount;
    }
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pooledAfter, pooledBefore) << "nothing allocated";
    EXPECT_EQ(largeAfter, largeBefore);

    void* fresh = nullptr;
    // Takes the address of the caller's pointer and stores the block there. Starting from null it
    // acts as an allocation, and 24 bytes land in the 32-byte class.
    EXPECT_NE(MemoryManager::SetLength(&fresh, 24, MM_HERE), nullptr);
    EXPECT_EQ(bucketSize(fresh), 32);
    MemoryManager::Free(fresh);
}

// An aligned result may lie some way into the block that backs it. The tests check that the
// manager still recognises such a pointer and frees the whole block through it.
TEST_F(MemoryTest, AlignedAllocations)
{
    struct Case {
        size_t size, alignment;
    } const kCases[] = {{100, 16}, {100, 64}, {300, 256}, {5000, 64}, {5000, 4096}, {16, 8192}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.size << " aligned to " << c.alignment);
        int32_t largeBefore, madeLarge, freedLarge;
        uint8_t* p;
        {
            ManagerLocked locked;
            largeBefore = MemoryManager::m_StandardCount;
            p = static_cast<uint8_t*>(MemoryManager::AllocAligned(c.size, c.alignment, MM_HERE, true));
            madeLarge = MemoryManager::m_StandardCount - largeBefore;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0);
        memset(p, 0x5A, c.size);
        EXPECT_TRUE(bucketSize(p) != 0 || MemoryManager::IsAllocated(p));
        // Decided from the pointer itself, because the extra room for alignment can push a small
        // request out of the pools: the size asked for does not tell which kind of block was used.
        const int32_t large = bucketSize(p) != 0 ? 0 : 1;
        // A pool request is left out of this check because it may have to make a page, and a page
        // is itself a large block that would raise the count.
        if (large) {
            EXPECT_EQ(madeLarge, 1);
        }
        {
            ManagerLocked locked;
            largeBefore = MemoryManager::m_StandardCount;
            MemoryManager::Free(p);
            freedLarge = largeBefore - MemoryManager::m_StandardCount;
        }
        EXPECT_EQ(freedLarge, large) << "freeing the aligned result frees the block behind it";
    }
    // Alignment that needs a marker: the result is recognised and frees its block.
    auto* p = static_cast<uint8_t*>(MemoryManager::AllocAligned(5000, 4096, MM_HERE, false));
    // If the underlying block happens to be aligned already there may be no marker, and the result
    // is the start of the block.
    auto* start = p;
    uint32_t marker;
    memcpy(&marker, p - 8, 4);
    // The marker lies 8 bytes before the result and the distance back to the block's start 4 bytes
    // before it. The top bit of the distance word is masked off before use. The same block must
    // then be known by both addresses, and by neither once it is freed.
    if (marker == MM_ALIGN_MARKER) {
        uint32_t distance;
        memcpy(&distance, p - 4, 4);
        start = p - (distance & 0x7FFFFFFF);
    }
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_TRUE(MemoryManager::IsAllocated(start));
    MemoryManager::Free(p);
    EXPECT_FALSE(MemoryManager::IsAllocated(p));
    EXPECT_FALSE(MemoryManager::IsAllocated(start));
}

// Hands the manager addresses it did not give out as large blocks: null, static, stack, malloc
// memory and a pool block. It must answer without mistaking them for its own.
TEST_F(MemoryTest, ForeignPointersAreNeverProbed)
{
    static const char kText[] = "static text";
    int onStack = 0;
    void* fromMalloc = malloc(100);
    void* pooled = MemoryManager::Alloc(64, MM_HERE, false);
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
    EXPECT_FALSE(MemoryManager::IsAllocated(const_cast<char*>(kText)));
    EXPECT_FALSE(MemoryManager::IsAllocated(&onStack));
    EXPECT_FALSE(MemoryManager::IsAllocated(fromMalloc));
    EXPECT_FALSE(MemoryManager::IsAllocated(pooled)) << "pool blocks are not large blocks";
    EXPECT_EQ(MemoryManager::GetSize(&onStack), 0);
    EXPECT_EQ(MemoryManager::GetSize(nullptr), 0);

    // A pointer into the middle of a pool block is not a block: nothing is taken back.
    int32_t before, afterInterior, afterBlock;
    {
        ManagerLocked locked;
        // This counter is in blocks, not bytes, so a proper free lowers it by one while the free
        // of an interior address leaves it alone.
        before = __64byte.m_InUse;
        MemoryManager::Free(static_cast<uint8_t*>(pooled) + 8);
        afterInterior = __64byte.m_InUse;
        MemoryManager::Free(pooled);
        afterBlock = __64byte.m_InUse;
    }
    EXPECT_EQ(afterInterior, before);
    EXPECT_EQ(afterBlock, before - 1);

    // The platform allocator's own blocks go back to it.
    MemoryManager::Free(fromMalloc);
    // Like the standard free, releasing null does nothing.
    MemoryManager::Free(nullptr);
}

// EXPECT_DEATH runs its statement in a child process, so the stop and the redirected output do not
// touch the test program itself.
TEST_F(MemoryTest, ReAllocOfForeignPointerStops)
{
    static char foreign[32];
    // The message goes to the debug console (standard output); the death test reads stderr.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            MemoryManager::ReAlloc(foreign, 64, MM_HERE);
        },
        "Why are we reallocing a block that we didn't alloc");
}

// A failed request must return null and send exactly one report with the byte count. The smallest
// failing size tried is 2 GiB, one byte more than a signed 32-bit size can hold.
TEST_F(MemoryTest, FailuresAreReportedThroughTheHandler)
{
    g_reports.clear();
    // Without a handler a failure is silent.
    EXPECT_EQ(MemoryManager::Alloc(size_t(1) << 31, MM_HERE, false), nullptr);
    EXPECT_TRUE(g_reports.empty());

    g_MMErrorHandler = RecordReport;
    // Each attempt is a lambda without captures, so it converts to a plain function pointer. The
    // expected numbers follow the size really requested: the aligned case adds 63 to 2147483640
    // and reports 2147483703, and a calloc product that does not fit in 64 bits is reported as the
    // largest size_t value.
    struct Case {
        const char* what;
        void* (*attempt)();
        const char* message;
    } const kCases[] = {
        {"2 GiB", [] { return MemoryManager::Alloc(size_t(1) << 31, MM_HERE, false); },
         "Memory allocation failed: Attempting to allocate 2147483648 bytes\n"},
        {"calloc product of 2^32", [] { return zt_calloc(size_t(1) << 20, size_t(1) << 12); },
         "Memory allocation failed: Attempting to allocate 4294967296 bytes\n"},
        {"calloc overflow", [] { return zt_calloc(SIZE_MAX / 2, 3); },
         "Memory allocation failed: Attempting to allocate 18446744073709551615 bytes\n"},
        {"malloc", [] { return zt_malloc(size_t(3) << 30); },
         "Memory allocation failed: Attempting to allocate 3221225472 bytes\n"},
        {"realloc", [] {
             void* p = zt_malloc(16);
             void* q = zt_realloc(p, size_t(1) << 31);
             // As with the standard realloc, failure leaves the old block valid and still the
             // caller's to free.
             EXPECT_EQ(bucketSize(p), 16) << "the old block stays allocated";
             zt_free(p);
             return q;
         },
         "Memory allocation failed: Attempting to allocate 2147483648 bytes\n"},
        {"aligned", [] { return MemoryManager::AllocAligned((size_t(1) << 31) - 8, 64, MM_HERE, false); },
         "Memory allocation failed: Attempting to allocate 2147483703 bytes\n"},
        {"nothrow new", [] { return ::operator new(size_t(1) << 32, std::nothrow); },
         "Memory allocation failed: Attempting to allocate 4294967296 bytes\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Reports add up in a global list, so it is emptied before each attempt for the count of
        // one to mean anything.
        g_reports.clear();
        EXPECT_EQ(c.attempt(), nullptr);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0], c.message);
    }

    g_reports.clear();
    // The throwing form of new must report like the others and then throw instead of returning
    // null.
    EXPECT_THROW((void)::operator new(size_t(1) << 31), std::bad_alloc);
    EXPECT_EQ(g_reports.size(), 1u);

    // Empty requests are not failures.
    g_reports.clear();
    // Zero bytes yields null here without a report, so a caller cannot take null alone as a sign
    // of failure.
    EXPECT_EQ(zt_calloc(0, 16), nullptr);
    EXPECT_EQ(zt_calloc(16, 0), nullptr);
    EXPECT_EQ(zt_malloc(0), nullptr);
    EXPECT_EQ(MemoryManager::Alloc(0, MM_HERE, true), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 16, MM_HERE, true), nullptr);
    EXPECT_TRUE(g_reports.empty());
}

// Goes through the C-style functions and the replaced new and delete, which must reach the same
// pools as the direct calls.
TEST_F(MemoryTest, LibraryEntryPoints)
{
    char* empty = zt_strdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    // An empty string still needs a byte for its terminator, so it gets a block from the smallest
    // class.
    EXPECT_EQ(bucketSize(empty), 8);
    zt_free(empty);

    char* copy = zt_strdup("memory manager");
    EXPECT_STREQ(copy, "memory manager");
    zt_free(copy);

    auto* zeroed = static_cast<uint32_t*>(zt_calloc(100, 4));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0u);
    zeroed = static_cast<uint32_t*>(zt_realloc(zeroed, 800));
    // The array grows from 400 to 800 bytes. Element 199 covers bytes 796 to 799, the end of the
    // grown part, which must read as zero.
    EXPECT_EQ(zeroed[199], 0u);
    zt_free(zeroed);

    // Plain new goes through the pools and hands out zeroed memory; 0 bytes still gets a block.
    auto* n = new uint64_t;
    // The expression has no initialiser, so the zero can only come from the allocation function
    // clearing its memory.
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(bucketSize(n), 8);
    delete n;
    void* none = ::operator new(0);
    EXPECT_NE(none, nullptr);
    ::operator delete(none);
    // The form of new that takes a file and line is released through the delete with the same
    // extra arguments.
    auto* tagged = static_cast<int*>(::operator new(sizeof(int), MM_HERE));
    EXPECT_EQ(*tagged, 0);
    ::operator delete(tagged, MM_HERE);
}

// Checks the dump in both modes: with a callback the figures go there and nothing is printed;
// without one they go to standard output as text.
TEST_F(MemoryTest, DumpReportsEachNonZeroFigure)
{
    struct Seen {
        std::vector<std::string> names;
        std::vector<unsigned long long> values;
    } seen;
    void* held = MemoryManager::Alloc(2000, MM_HERE, false);
    testing::internal::CaptureStdout();
    MemoryManager::DumpMemory(
        [](void* context, const char* name, unsigned long long value) {
            // The callback is a plain function pointer, so its state travels through the context
            // argument that was given to DumpMemory.
            auto* s = static_cast<Seen*>(context);
            s->names.push_back(name);
            s->values.push_back(value);
        },
        &seen, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(seen.names.empty());
    for (size_t i = 0; i < seen.names.size(); ++i) {
        EXPECT_NE(seen.values[i], 0u);
        EXPECT_TRUE(seen.names[i] == "totalUsed" || seen.names[i] == "free" || seen.names[i] == "peakUsage")
            << seen.names[i];
        // Compares with the names before this one, so a figure reported twice is caught.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(seen.names[i], seen.names[j]) << "each figure once";
    }

    // The figures are the heap's, as the debugger's query gives them; where the
    // heap keeps none (a sanitizer's allocator), the manager's own, pool pages
    // being large blocks counted once. (The callback records without
    // allocating, so the figures hold still.)
    struct Figures {
        int count = 0;
        unsigned long long values[3] = {};
    } figures;
    unsigned long long expected[3] = {};
    {
        // The dump and the query must see the same heap, so the lock stays held from one to the
        // other.
        ManagerLocked locked;
        MemoryManager::DumpMemory(
            [](void* context, const char*, unsigned long long value) {
                auto* f = static_cast<Figures*>(context);
                // Stores into a fixed array, with the bound check keeping a further figure from
                // writing past its end. The slots fill in the order of the calls: used, free,
                // peak.
                if (f->count < 3) f->values[f->count++] = value;
            },
            &figures, true);
        Debug_QueryHeapMem(expected[0], expected[1], expected[2]);
        // Both the used and the peak figure being zero is taken to mean that the heap keeps no
        // statistics, since a running program has some memory in use.
        if (expected[0] == 0 && expected[2] == 0) {
            expected[0] = MemoryManager::m_InUse;
            expected[1] = bucketFreeSize();
            expected[2] = MemoryManager::m_Peak;
        }
    }
    ASSERT_EQ(figures.count, 3);
    EXPECT_EQ(figures.values[0], expected[0]);
    EXPECT_EQ(figures.values[1], expected[1]);
    EXPECT_EQ(figures.values[2], expected[2]);
    EXPECT_LE(figures.values[0], figures.values[2]) << "used never above the peak";

    testing::internal::CaptureStdout();
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Total memory used = "), std::string::npos) << printed;
    EXPECT_NE(printed.find("MB\n"), std::string::npos) << printed;
    MemoryManager::Free(held);
}

// Checks the free-byte total against single pool operations, then the pool functions when called
// directly.
TEST_F(MemoryTest, PoolFiguresAndHooks)
{
    uint64_t before, afterAlloc, afterFree;
    {
        ManagerLocked locked;
        void* warm = MemoryManager::Alloc(64, MM_HERE, false);   // makes sure a 64-byte page exists
        // Read while the warm block is out, so it leaves that block's 64 bytes uncounted. Once
        // both blocks are returned the total is therefore 64 above this reading, not equal to it.
        before = bucketFreeSize();
        void* p = MemoryManager::Alloc(64, MM_HERE, false);
        afterAlloc = bucketFreeSize();
        MemoryManager::Free(p);
        MemoryManager::Free(warm);
        afterFree = bucketFreeSize();
    }
    EXPECT_EQ(afterAlloc, before - 64);
    EXPECT_EQ(afterFree, before + 64);

    EXPECT_TRUE(bucketFree(bucketAlloc(200, true)));
    EXPECT_EQ(bucketAlloc(600, false), nullptr) << "not a pool size";
    EXPECT_EQ(bucketAlloc(0, false), nullptr) << "nor is 0";
    int local;
    // An address outside the pools is refused by returning false, which lets a caller pass it on
    // elsewhere.
    EXPECT_FALSE(bucketFree(&local));
    bucketCheck("test");   // walks every free list, poisoned or not

    const int32_t frames = g_FrameCounter;
    MemoryManager::Memory_Tick();
    EXPECT_EQ(g_FrameCounter, frames + 1);
    EXPECT_EQ(MemoryManager::GetStackTrace(), 0);
}

// A released block of 2 MB or more is kept for the next request it fits (a
// fresh array every step faults its pages in only once), counts among the
// free bytes while kept, and goes back to the system in time: only the last
// four, 64 MB at most, are kept, and none once they have lain unused.
TEST_F(MemoryTest, ReleasedLargeBlocksAreKeptForAWhileWithinABudget)
{
    // Empties the store of kept blocks first, so earlier tests cannot supply a block or add to the
    // free bytes.
    MemoryManager::GiveBackKeptBlocks(0);
    std::vector<void*> blocks;
    // Reserved before the baseline is read, so the later push_back calls do not allocate and shift
    // the free-byte figure.
    blocks.reserve(6);
    const uint64_t freeBytes = bucketFreeSize();
    constexpr size_t kBig = size_t(16) << 20;
    auto* first = static_cast<uint64_t*>(MemoryManager::Alloc(kBig, MM_HERE, true));
    ASSERT_NE(first, nullptr);
    // Dirties the whole block, so the zeros read after reuse show that a recycled block is cleared
    // on request.
    memset(first, 0xA5, kBig);
    const uint64_t inUse = MemoryManager::m_InUse;
    MemoryManager::Free(first);
    EXPECT_EQ(MemoryManager::m_InUse, inUse - kBig);
    EXPECT_GE(bucketFreeSize(), freeBytes + kBig) << "a kept block is free memory the manager holds";

    auto* again = static_cast<uint64_t*>(MemoryManager::Alloc(kBig - 4096, MM_HERE, true));
    EXPECT_EQ(again, first) << "the kept block serves a request it fits";
    // The count follows the size requested, not the size of the block that serves it: 4096 bytes
    // fewer are in use although the same block is out.
    EXPECT_EQ(MemoryManager::m_InUse, inUse - 4096);
    EXPECT_TRUE(MemoryManager::IsAllocated(again));
    EXPECT_EQ(MemoryManager::GetSize(again), int(kBig - 4096));
    // Counts the non-zero words and checks once, which avoids two million separate assertions.
    size_t nonZero = 0;
    for (size_t i = 0; i < (kBig - 4096) / 8; ++i) nonZero += again[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "a cleared request reads zeros";
    // Allocated while the 16 MB block is in use, so this one has to be fresh. It is released later
    // to add 4 MB to what is kept.
    auto* small = MemoryManager::Alloc(size_t(4) << 20, MM_HERE, false);
    MemoryManager::Free(again);
    // The 16 MB block is free again and large enough, but it must not be spent on a 5 MB request.
    auto* other = MemoryManager::Alloc(size_t(5) << 20, MM_HERE, false);
    EXPECT_NE(other, again) << "nor is a block four times the request's size taken for it";
    MemoryManager::Free(other);
    MemoryManager::Free(small);

    // Fresh ones stay through a step; those unused long enough go back.
    MemoryManager::Memory_Tick();
    // The argument is how long a block may lie unused. The largest value gives nothing back,
    // leaving 16 + 5 + 4 = 25 MB kept, while 0 below returns everything.
    MemoryManager::GiveBackKeptBlocks(~uint64_t(0));
    EXPECT_GE(bucketFreeSize(), freeBytes + kBig + (size_t(9) << 20));
    MemoryManager::GiveBackKeptBlocks(0);
    EXPECT_EQ(bucketFreeSize(), freeBytes);

    // Six released: the four released last are kept. One over the budget is not kept.
    for (int i = 0; i < 6; ++i) blocks.push_back(MemoryManager::Alloc(size_t(3) << 20, MM_HERE, false));
    for (void* b : blocks) MemoryManager::Free(b);
    // Four blocks of 3 MB make 12 MB. The upper bound of 15 MB on the next line shows that a fifth
    // was not kept.
    EXPECT_GE(bucketFreeSize(), freeBytes + 4 * (size_t(3) << 20));
    EXPECT_LT(bucketFreeSize(), freeBytes + 5 * (size_t(3) << 20));
    void* kept = MemoryManager::Alloc(size_t(3) << 20, MM_HERE, false);
    EXPECT_EQ(kept, blocks[5]) << "the smallest kept block that fits, the last released among equals";
    MemoryManager::Free(kept);
    MemoryManager::GiveBackKeptBlocks(0);
    // A single block of 65 MB exceeds the 64 MB limit by itself, so its release leaves the free
    // bytes at the baseline.
    MemoryManager::Free(MemoryManager::Alloc(size_t(65) << 20, MM_HERE, false));
    EXPECT_EQ(bucketFreeSize(), freeBytes);
}

// Proves both properties of the lock with one unprotected counter. The threads share it by
// reference, and all are joined before it is read or goes out of scope.
TEST_F(MemoryTest, ManagerLockIsRecursiveAndExclusive)
{
    ASSERT_NE(g_MemoryMutex, nullptr);
    EXPECT_STREQ(g_MemoryMutex->m_pName, "MemoryManagerMutex");
    // Each thread takes the lock twice over and bumps a plain counter across the inner
    // unlock: a lock that let two holders in, or let go at the inner unlock, loses counts.
    int64_t counter = 0;
    auto worker = [&counter] {
        for (int i = 0; i < 50000; ++i) {
            g_MemoryMutex->Lock();
            g_MemoryMutex->Lock();
            // The read and the write lie on either side of the inner unlock. If that unlock
            // released the mutex, two threads could both read 5 and both write 6, and the final
            // total would fall short of 200000.
            const int64_t seen = counter;
            g_MemoryMutex->Unlock();
            counter = seen + 1;
            g_MemoryMutex->Unlock();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 50000);
}

// Four threads allocate, fill, check and free at once. Overlapping blocks show up as a wrong fill
// byte, and leaks as a count that differs between two rounds.
TEST_F(MemoryTest, ManyThreadsAllocateAndFree)
{
    auto worker = [](int seed) {
        std::vector<std::pair<uint8_t*, size_t>> held;
        // The sequence depends only on the seed, so a thread makes the same series of requests in
        // both rounds. The arithmetic is unsigned and wraps by definition.
        uint32_t r = uint32_t(seed) * 2654435761u + 1;
        for (int i = 0; i < 20000; ++i) {
            r = r * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so ten values in sixteen ask for an allocation. A
            // thread holds at most 64 blocks; at that limit it frees one instead, and with nothing
            // held a turn to free does nothing.
            if (held.size() < 64 && (r >> 28) < 10) {
                // Sizes run from 1 to 1200, which crosses all the classes up to 512 and goes on
                // into large blocks.
                size_t size = 1 + (r >> 8) % 1200;
                auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(size, MM_HERE, false));
                // The fill is the low byte of the size, so 300 is written as 44. The size is
                // stored with the pointer, which lets the check recompute the expected byte.
                memset(p, uint8_t(size), size);
                held.emplace_back(p, size);
            } else if (!held.empty()) {
                auto [p, size] = held.back();
                held.pop_back();
                for (size_t k = 0; k < size; ++k)
                    if (p[k] != uint8_t(size)) {
                        ADD_FAILURE() << "block overwritten by another thread";
                        break;
                    }
                MemoryManager::Free(p);
            }
        }
        for (auto [p, size] : held) MemoryManager::Free(p);
    };
    auto round = [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
        for (auto& t : threads) t.join();
    };
    // The first round also makes pages and whatever the thread machinery keeps for good.
    round();
    // Taken after a full round, so pages made for the first time are already counted and the
    // second round must end on the same numbers.
    const int32_t pooled = PoolBlocksInUse();
    const int32_t large = MemoryManager::m_StandardCount;
    round();
    EXPECT_EQ(MemoryManager::m_StandardCount, large);
    EXPECT_EQ(PoolBlocksInUse(), pooled);
}

#if defined(__SANITIZE_ADDRESS__)
// Pool memory is poisoned while free and past the requested size, so the sanitizer sees
// misuse inside pooled memory too.
TEST_F(MemoryTest, SanitizerSeesMisuseOfPoolBlocks)
{
    // The death tests run in a child process, so the damage stays there. The volatile pointers
    // keep the compiler from dropping stores whose result nobody reads.
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(MemoryManager::Alloc(32, MM_HERE, false));
            MemoryManager::Free(const_cast<uint8_t*>(p));
            p[0] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(MemoryManager::Alloc(20, MM_HERE, false));
            p[24] = 1;   // inside the 32-byte block, past the 20 bytes asked for
        },
        "use-after-poison");
    // A second free of a pool block must be reported as such, not merely as a touch of poisoned
    // memory.
    EXPECT_DEATH(
        {
            void* p = MemoryManager::Alloc(100, MM_HERE, false);
            MemoryManager::Free(p);
            MemoryManager::Free(p);
        },
        "double-free");
    // Plain new draws from the pools too, so a write after delete is reported as a use of poisoned
    // memory.
    EXPECT_DEATH(
        {
            auto* p = new int(5);
            delete p;
            *static_cast<volatile int*>(p) = 7;
        },
        "use-after-poison");
}

// A kept large block handed out again for a smaller request is poisoned past
// the request, as a fresh one is past its end; a kept block is poisoned whole.
// So is what an aligned block has past its request.
TEST_F(MemoryTest, SanitizerSeesOverrunsOfReusedAndAlignedBlocks)
{
    // Runs a small and a multi-megabyte request through the same checks, because their aligned
    // results are backed by blocks of very different sizes.
    for (const size_t size : {size_t(24), size_t(3) << 20}) {
        auto* aligned = static_cast<uint8_t*>(MemoryManager::AllocAligned(size, 128, MM_HERE, false));
        ASSERT_NE(aligned, nullptr);
        // This call returns the first poisoned address in the range, or null when the whole range
        // may be used.
        EXPECT_EQ(__asan_region_is_poisoned(aligned, size), nullptr) << size;
        EXPECT_TRUE(__asan_address_is_poisoned(aligned + size)) << size;
        // Growing by 8 bytes must open those bytes up as well, so the new range is checked in
        // full.
        aligned = static_cast<uint8_t*>(MemoryManager::ReAlloc(aligned, size + 8, MM_HERE));
        ASSERT_NE(aligned, nullptr);
        EXPECT_EQ(__asan_region_is_poisoned(aligned, size + 8), nullptr) << size;
        MemoryManager::Free(aligned);
    }

    MemoryManager::GiveBackKeptBlocks(0);
    constexpr size_t kHeld = size_t(4) << 20;
    // Seven eighths of the held size: 3670016 of 4194304 bytes. That is close enough for the kept
    // block to serve it and leaves 524288 bytes that must stay poisoned.
    constexpr size_t kAsked = kHeld - kHeld / 8;
    auto* first = static_cast<uint8_t*>(MemoryManager::Alloc(kHeld, MM_HERE, false));
    ASSERT_NE(first, nullptr);
    MemoryManager::Free(first);
    EXPECT_TRUE(__asan_address_is_poisoned(first));
    EXPECT_TRUE(__asan_address_is_poisoned(first + kHeld - 1));
    // Repeats the reuse with and without clearing, since both ways must open exactly the requested
    // bytes.
    for (const bool zero : {false, true}) {
        SCOPED_TRACE(zero ? "cleared" : "as it lies");
        auto* again = static_cast<uint8_t*>(MemoryManager::Alloc(kAsked, MM_HERE, zero));
        ASSERT_EQ(again, first) << "the kept block serves the request";
        EXPECT_EQ(__asan_region_is_poisoned(again, kAsked), nullptr) << "every byte asked for is the caller's";
        // The offsets run from the first byte past the request to the last byte of the original 4
        // MB, so the poison must reach right to the end.
        for (const size_t past : {size_t(0), size_t(1), size_t(100000), kHeld - kAsked - 1})
            EXPECT_TRUE(__asan_address_is_poisoned(again + kAsked + past)) << past << " bytes past the end";
        // Grown where it lies, the block is the caller's up to its new size.
        again = static_cast<uint8_t*>(MemoryManager::ReAlloc(again, kAsked + 4096, MM_HERE));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(__asan_region_is_poisoned(again, kAsked + 4096), nullptr);
        MemoryManager::Free(again);
        // The next pass must get back the block just released, so the expected address follows
        // what ReAlloc returned.
        first = again;
    }
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(MemoryManager::Alloc(kAsked, MM_HERE, false));
            p[kAsked] = 1;
        },
        "use-after-poison");
    // Leaves no kept block behind that could serve a request in a later test.
    MemoryManager::GiveBackKeptBlocks(0);
}
#endif

} // namespace
