#include "Platform/MemoryManager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include "Files/Base/Common.h"
#include "Files/Debug/Debugger.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Loop.h"
#include "Platform/CHashMap.h"
#include "host/host_system.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define MM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define MM_POISON(p, n) ((void)(p), (void)(n))
#define MM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

MMErrorHandlerFunc g_MMErrorHandler = nullptr;
bool bucketsShouldInit = false;
int32_t g_FrameCounter = 0;
int32_t checkCounter = 0;
MMMutex* g_MemoryMutex = nullptr;

uint64_t MemoryManager::m_Total = 0;
uint64_t MemoryManager::m_Peak = 0;
uint64_t MemoryManager::m_InUse = 0;
int32_t MemoryManager::m_StandardCount = 0;
int64_t MemoryManager::m_StandardSize = 0;

// The pools are constant-initialised: operator new may run before any dynamic initialiser.
constinit CBucket<8, 131072, true> __8byte;
constinit CBucket<16, 262144, true> __16byte;
constinit CBucket<32, 262144, true> __32byte;
constinit CBucket<64, 524288, true> __64byte;
constinit CBucket<128, 524288, true> __128byte;
constinit CBucket<256, 1048576, true> __256byte;
constinit CBucket<512, 2097152, true> __512byte;
constinit CBucket<16384, 262144, true> __16Kbyte;

MMPageRange* g_pages = nullptr;
int32_t g_bucketNumPages = 0;
int32_t pagedata_size = 0;

CLogWriter* g_memWriter = nullptr;
int32_t g_curStringIndex = 0;
CHashMap<const char*, int, 3> g_memStringsMap;

namespace {

constexpr int kNumClasses = 8;
constexpr int kClassSize[kNumClasses] = {8, 16, 32, 64, 128, 256, 512, 16384};
constexpr int kPoolBytes[kNumClasses] = {131072, 262144, 262144, 524288, 524288, 1048576, 2097152, 262144};
// The 16 KiB class loses one block to aligning its first block inside the page.
constexpr int kBlocksPerPage[kNumClasses] = {16384, 16384, 8192, 8192, 4096, 4096, 4096, 15};
constinit CBucketBase* const kBuckets[kNumClasses] = {&__8byte, &__16byte, &__32byte, &__64byte,
                                                      &__128byte, &__256byte, &__512byte, &__16Kbyte};

bool s_bucketsReady = false;
bool s_checkFailed = false;
bool s_freeFailed = false;
int s_logDepth = 0;

// ---- The lock

__attribute__((noinline)) MMMutex* CreateMemoryMutex()
{
    void* mem = malloc(sizeof(MMMutex));
    if (!mem) abort();
    MMMutex* fresh = new (mem) MMMutex("MemoryManagerMutex");
    MMMutex* expected = nullptr;
    // Two threads racing to create it: one wins, the other throws its copy away.
    if (!__atomic_compare_exchange_n(&g_MemoryMutex, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        free(mem);
        return expected;
    }
    return fresh;
}

inline MMMutex* MemoryMutex()
{
    MMMutex* m = __atomic_load_n(&g_MemoryMutex, __ATOMIC_ACQUIRE);
    return __builtin_expect(m != nullptr, 1) ? m : CreateMemoryMutex();
}

class MMLock {
public:
    MMLock() : m_pMutex(MemoryMutex()) { m_pMutex->Lock(); }
    ~MMLock() { m_pMutex->Unlock(); }
    MMLock(const MMLock&) = delete;
    MMLock& operator=(const MMLock&) = delete;

private:
    MMMutex* m_pMutex;
};

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// ---- Registry of large blocks and aligned results
//
// Recognising a block by reading the bytes in front of it would read memory that a foreign
// pointer does not own, so every large block (and every aligned result that sits inside
// one) is recorded here. Keys are stored disguised so that the leak checker does not count
// the registry as a reference that keeps the blocks alive.

constexpr uintptr_t kDisguise = 0xA5C3F00F5A3C0FF1ull;
// Tag of an aligned-result entry; its value is the start of the large block behind it.
constexpr uintptr_t kAliasTag = 1;

struct RegistryEntry {
    uintptr_t key;     // disguised pointer; 0 = empty
    uintptr_t value;   // large block: 0; aligned result: block start | kAliasTag
};

RegistryEntry* s_registry = nullptr;
size_t s_registryMask = 0;   // slots - 1
size_t s_registryUsed = 0;

inline size_t RegistryHome(uintptr_t key)
{
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 29) & s_registryMask;
}

bool RegistryGrow()
{
    size_t slots = s_registry ? (s_registryMask + 1) * 2 : 1024;
    auto* fresh = static_cast<RegistryEntry*>(calloc(slots, sizeof(RegistryEntry)));
    if (!fresh) return false;
    RegistryEntry* old = s_registry;
    size_t oldSlots = old ? s_registryMask + 1 : 0;
    s_registry = fresh;
    s_registryMask = slots - 1;
    for (size_t i = 0; i < oldSlots; ++i) {
        if (!old[i].key) continue;
        size_t j = RegistryHome(old[i].key);
        while (s_registry[j].key) j = (j + 1) & s_registryMask;
        s_registry[j] = old[i];
    }
    free(old);
    return true;
}

bool RegistryInsert(const void* p, uintptr_t value)
{
    if (!s_registry || (s_registryUsed + 1) * 2 > s_registryMask + 1) {
        if (!RegistryGrow()) return false;
    }
    uintptr_t key = reinterpret_cast<uintptr_t>(p) ^ kDisguise;
    size_t j = RegistryHome(key);
    while (s_registry[j].key && s_registry[j].key != key) j = (j + 1) & s_registryMask;
    if (!s_registry[j].key) ++s_registryUsed;
    s_registry[j] = {key, value};
    return true;
}

// Slot of p, or -1.
inline ptrdiff_t RegistryFind(const void* p)
{
    if (!s_registry) return -1;
    uintptr_t key = reinterpret_cast<uintptr_t>(p) ^ kDisguise;
    for (size_t j = RegistryHome(key);; j = (j + 1) & s_registryMask) {
        if (s_registry[j].key == key) return ptrdiff_t(j);
        if (!s_registry[j].key) return -1;
    }
}

// Linear-probing removal without tombstones: later entries of the run move back.
void RegistryRemoveAt(size_t i)
{
    size_t j = i;
    for (;;) {
        j = (j + 1) & s_registryMask;
        if (!s_registry[j].key) break;
        size_t home = RegistryHome(s_registry[j].key);
        // Move j into the hole i unless its home lies cyclically within (i, j].
        bool inRange = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
        if (!inRange) {
            s_registry[i] = s_registry[j];
            i = j;
        }
    }
    s_registry[i] = {0, 0};
    --s_registryUsed;
}

inline MMBlockHeader* HeaderOf(const void* p)
{
    return reinterpret_cast<MMBlockHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - 64);
}

// The start of the large block behind p (p itself or an aligned result inside it), or null.
inline uint8_t* LargeBlockOf(const void* p, ptrdiff_t* slot)
{
    ptrdiff_t i = RegistryFind(p);
    if (slot) *slot = i;
    if (i < 0) return nullptr;
    uintptr_t v = s_registry[i].value;
    return v ? reinterpret_cast<uint8_t*>(v & ~kAliasTag) : static_cast<uint8_t*>(const_cast<void*>(p));
}

// ---- Pools

// Class of every request of 1 to 512 bytes, by (size + 7) / 8.
constexpr auto kClassBySize = [] {
    std::array<uint8_t, 65> table{};
    for (int i = 1; i <= 64; ++i) {
        int c = 0;
        while (kClassSize[c] < i * 8) ++c;
        table[size_t(i)] = uint8_t(c);
    }
    return table;
}();

// Class of a pool-sized request (1 to 512 bytes, or exactly 16 KiB), else -1.
inline int ClassIndex(size_t size)
{
    if (__builtin_expect(size - 1 < 512, 1)) return kClassBySize[(size + 7) >> 3];
    return size == 16384 ? 7 : -1;
}

// Blocks carved from a page, by the log2 of the class size.
constexpr auto kBlocksByShift = [] {
    std::array<int, 15> table{};
    for (int c = 0; c < kNumClasses; ++c) table[size_t(std::countr_zero(unsigned(kClassSize[c])))] = kBlocksPerPage[c];
    return table;
}();

void SetUpBuckets()
{
    if (!g_pages) {
        g_pages = static_cast<MMPageRange*>(malloc(16 * sizeof(MMPageRange)));
        if (!g_pages) return;
        pagedata_size = 16;
        g_bucketNumPages = 0;
    }
    for (CBucketBase* b : kBuckets) b->Init();
    s_bucketsReady = true;
}

// Owner of the registered page holding p, and that page and its class size, or null.
inline CBucketBase* FindPage(const void* p, uint8_t** pageOut, int* sizeOut = nullptr)
{
    const size_t n = size_t(g_bucketNumPages) * 2;
    if (n == 0) return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // Binary search over the run first0, last0, first1, last1, ... for the count of
    // addresses below p; an odd count means p lies inside page count / 2. The halving
    // step has no branch, so the search costs the same wherever p lies.
    const uintptr_t* run = reinterpret_cast<const uintptr_t*>(g_pages);
    const uintptr_t* base = run;
    for (size_t len = n; len > 1;) {
        const size_t half = len >> 1;
        base = base[half - 1] < a ? base + half : base;
        len -= half;
    }
    const size_t below = size_t(base - run) + (*base < a);
    if (!(below & 1)) return nullptr;
    const MMPageRange& range = g_pages[below >> 1];
    uint8_t* page = range.first;
    if (pageOut) *pageOut = page;
    if (sizeOut) {
        // A page is pool bytes + class size + 16 bytes long, and the pool bytes are a larger
        // power of two than the class size, so the class size is the lowest set bit of
        // the length less 16. This spares a call through the pool on every release.
        const uintptr_t n = uintptr_t(range.last - range.first) + 1 - 16;
        *sizeOut = int(n & (0 - n));
    }
    return reinterpret_cast<CBucketBase**>(page)[1];
}

// True when p is the start of a block of the page (not its header, a byte inside a block,
// or the slack after the last block).
inline bool IsBlockStart(const uint8_t* page, const void* p, int size)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t mask = uintptr_t(size) - 1;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(page) + 16 + uintptr_t(size)) & ~mask;
    const uintptr_t blocks = uintptr_t(kBlocksByShift[size_t(std::countr_zero(unsigned(size)))]);
    return (a & mask) == 0 && a - first < blocks * uintptr_t(size);
}

void* AllocLarge(size_t size, const char* file, int line, bool zero = false);

// The blocks of each class's newest page that were never handed out: the next
// one (the highest left) and the page's lowest. They follow the free list,
// which a page is only made for when it is empty. A block is filled and linked
// as the page's carving leaves it when it is first handed out, so that a page
// only takes memory as far as its blocks are used.
struct FreshBlocks {
    uint8_t* next = nullptr;
    uint8_t* lowest = nullptr;
};
FreshBlocks s_fresh[kNumClasses];

bool MakePage(int idx)
{
    const int S = kClassSize[idx];
    const size_t request = size_t(kPoolBytes[idx]) + S + 16;
    uint8_t* page = static_cast<uint8_t*>(AllocLarge(request, __FILE__, __LINE__));
    if (!page) return false;
    CBucketBase* b = kBuckets[idx];
    reinterpret_cast<void**>(page)[0] = b->m_pPages;
    reinterpret_cast<CBucketBase**>(page)[1] = b;
    b->m_pPages = page;
    addPageToGlobalPageList(page, page + request - 1);

    uint8_t* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(page) + 16 + S) & ~uintptr_t(S - 1));
    const int count = kBlocksPerPage[idx];
    uint8_t* end = first + size_t(count) * S;
    // The bytes around the blocks are filled now, the blocks' own when they are handed out.
    memset(page + 16, 0x78, size_t(first - page) - 16);
    memset(end, 0x78, size_t(page + request - end));
    s_fresh[idx] = FreshBlocks{end - S, first};   // the highest block is handed out first
    b->m_Free += count;
    MM_POISON(first, size_t(count) * S);
    return true;
}

// Hands out the next never-used block of the class's newest page, filled and
// linked to the block below it (the lowest to nothing) as carved.
uint8_t* TakeFresh(int idx)
{
    const int S = kClassSize[idx];
    FreshBlocks& fresh = s_fresh[idx];
    uint8_t* block = fresh.next;
    uint8_t* below = block == fresh.lowest ? nullptr : block - S;
    MM_UNPOISON(block, size_t(S));
    memset(block, 0x78, size_t(S));
    *reinterpret_cast<void**>(block) = below;
    fresh.next = below;
    return block;
}

// Pool allocation under the lock.
inline void* BucketAllocLocked(size_t size, bool clear)
{
    const int idx = ClassIndex(size);
    if (idx < 0) return nullptr;
    if (__builtin_expect(!s_bucketsReady, 0)) {
        if (!bucketsShouldInit) return nullptr;
        SetUpBuckets();
        if (!s_bucketsReady) return nullptr;
    }
    const int S = kClassSize[idx];
    CBucketBase* b = kBuckets[idx];
    void* block = b->m_pFreeList;
    if (__builtin_expect(block != nullptr, 1)) {
        MM_UNPOISON(block, S);
        b->m_pFreeList = *static_cast<void**>(block);
    } else {
        if (s_fresh[idx].next == nullptr && !MakePage(idx)) return nullptr;
        block = TakeFresh(idx);
    }
    --b->m_Free;
    ++b->m_InUse;
    if (clear) memset(block, 0, S);
    // The bytes past the request stay out of bounds for the sanitizer.
    MM_POISON(static_cast<uint8_t*>(block) + size, S - size);
    return block;
}

// Returns a pool block; false when p is no block of a registered page.
inline bool BucketFreeLocked(void* p, bool* inPage)
{
    uint8_t* page = nullptr;
    int S = 0;
    CBucketBase* b = FindPage(p, &page, &S);
    *inPage = b != nullptr;
    if (!b) return false;
    if (__builtin_expect(!IsBlockStart(page, p, S), 0)) {
        printFreeFail(p);
        return false;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Every byte of a free block is poisoned, and a live block's first byte never is.
    if (__asan_address_is_poisoned(p)) {
        fprintf(stderr, "MemoryManager: attempting double-free of pool block %p (%d-byte class)\n", p, S);
        abort();
    }
#endif
    MM_UNPOISON(p, S);
    *static_cast<void**>(p) = b->m_pFreeList;
    b->m_pFreeList = p;
    ++b->m_Free;
    --b->m_InUse;
    MM_POISON(p, S);
    return true;
}

// ---- Large blocks

// Blocks from this size on ask the kernel for huge pages: their first
// touches then fault a few times instead of once per 4 KB page.
constexpr size_t kHugePageBlock = size_t(4) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

void AdviseHugePages(uint8_t* raw, size_t bytes)
{
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(raw) + bytes) & ~(kHugePage - 1);
    // Only whole huge pages inside the block: the advice is per page range and
    // must not reach memory the block does not own.
#if defined(MADV_HUGEPAGE)
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// Cleared large blocks up to this size have their pages made at once, when
// the block is obtained: the code that asked for a cleared block of this size
// (an array taking its length) goes on to write all of it, and making the
// pages then, in one call, spares it a fault per page (or a read fault on the
// shared zero page and a copy fault after it) in the middle of its work.
// Larger blocks keep their pages unmade until touched.
constexpr size_t kPopulateFrom = size_t(2) << 20;
constexpr size_t kPopulateUpTo = size_t(64) << 20;

// Makes the pages of the cleared block of size bytes at p (a large block the
// caller has just obtained); without the lock, which the kernel's work would
// hold up for every other thread.
void PopulatePages(void* p, size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    if (size < kPopulateFrom || size > kPopulateUpTo) return;
    constexpr uintptr_t kPage = 4096;
    // Pages wholly inside the block: the ones it shares with the allocator's
    // bookkeeping are made already. Pages made already (a kept block) cost a look.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kPage - 1);
    // A kernel without the advice refuses it; the pages are then made as they are touched.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)size;
#endif
}

// ---- Large blocks kept after their release
//
// The platform allocator maps blocks from kKeepFrom bytes on by themselves
// and unmaps them when they are freed (Host_KeepFreedMemory sets that
// threshold), so a block freed and made again at about its size (an array
// made afresh every step) would have all its pages faulted in and cleared by
// the kernel each time. The last few such blocks released are kept for the
// next request they fit, within a budget of bytes, and go back to the
// system once they have lain unused for a second: at the next large request
// or release, or the next step. Memory a game stops needing is not held.
constexpr size_t kKeepFrom = size_t(2) << 20;
constexpr int kKeepBlocks = 4;
constexpr size_t kKeepBytes = size_t(64) << 20;
constexpr uint64_t kKeepNanoseconds = 1000000000;

struct KeptBlock {
    uint8_t* raw;    // as the platform allocator made it
    size_t bytes;    // what it holds
    uint64_t since;  // when it was released
};
KeptBlock s_kept[kKeepBlocks];  // oldest first
int s_keptCount = 0;            // read without the lock by Memory_Tick
size_t s_keptBytes = 0;

uint64_t NowNanoseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Takes kept block i out of the list; its memory is the caller's again.
uint8_t* Unkeep(int i)
{
    uint8_t* raw = s_kept[i].raw;
    MM_UNPOISON(raw, s_kept[i].bytes);
    s_keptBytes -= s_kept[i].bytes;
    std::copy(s_kept + i + 1, s_kept + s_keptCount, s_kept + i);
    __atomic_store_n(&s_keptCount, s_keptCount - 1, __ATOMIC_RELAXED);
    return raw;
}

void GiveBackKept(int i) { free(Unkeep(i)); }

void GiveBackKeptFor(uint64_t keptFor, uint64_t now)
{
    for (int i = 0; i < s_keptCount;) {
        if (now - s_kept[i].since >= keptFor) GiveBackKept(i);
        else ++i;
    }
}

// A kept block for a request of bytes: the smallest that holds them with at
// most a quarter more (the last released among equals), or null. Its bytes
// past the request are poisoned, as the red zone past a fresh block is.
uint8_t* TakeKept(size_t bytes)
{
    if (s_keptCount == 0) return nullptr;
    GiveBackKeptFor(kKeepNanoseconds, NowNanoseconds());
    int best = -1;
    for (int i = 0; i < s_keptCount; ++i) {
        const size_t held = s_kept[i].bytes;
        if (held >= bytes && held - bytes <= bytes / 4 && (best < 0 || held <= s_kept[best].bytes)) best = i;
    }
    if (best < 0) return nullptr;
    const size_t held = s_kept[best].bytes;
    uint8_t* raw = Unkeep(best);
    MM_POISON(raw + bytes, held - bytes);
    return raw;
}

// Keeps a released block of the platform allocator; false when it is not kept
// (then it is the caller's to free).
bool Keep(uint8_t* raw)
{
    const size_t bytes = malloc_usable_size(raw);
    if (bytes > kKeepBytes) return false;
    const uint64_t now = NowNanoseconds();
    GiveBackKeptFor(kKeepNanoseconds, now);
    while (s_keptCount == kKeepBlocks || s_keptBytes + bytes > kKeepBytes) GiveBackKept(0);
    s_kept[s_keptCount] = {raw, bytes, now};
    s_keptBytes += bytes;
    __atomic_store_n(&s_keptCount, s_keptCount + 1, __ATOMIC_RELAXED);
    MM_POISON(raw, bytes);
    return true;
}

// zero: the block reads as zeros (the platform allocator knows which of its
// memory is fresh from the kernel and clears only the rest).
void* AllocLarge(size_t size, const char* file, int line, bool zero)
{
    const char* objectName = nullptr;
    if (Current_Object >= 0 && Object_Exists(Current_Object)) objectName = Object_Name(Current_Object);
    uint8_t* raw = size >= kKeepFrom ? TakeKept(size + 64) : nullptr;
    if (raw != nullptr) {
        if (zero) memset(raw + 64, 0, size);
    } else {
        raw = static_cast<uint8_t*>(zero ? calloc(1, size + 64) : malloc(size + 64));
        if (!raw && s_keptCount > 0) {
            // What is kept goes back before the request fails.
            GiveBackKeptFor(0, 0);
            raw = static_cast<uint8_t*>(zero ? calloc(1, size + 64) : malloc(size + 64));
        }
        if (!raw) return nullptr;
        if (size >= kHugePageBlock) AdviseHugePages(raw, size + 64);
    }
    uint8_t* p = raw + 64;
    if (!RegistryInsert(p, 0)) {
        free(raw);
        return nullptr;
    }
    MMBlockHeader* h = reinterpret_cast<MMBlockHeader*>(raw);
    h->reserved = 0;
    h->file = file;
    h->objectName = objectName;
    h->size = int32_t(size);
    h->marker1 = MM_MARKER1;
    h->marker2 = MM_MARKER2;
    h->line = line;
    h->frame = int32_t(g_GlobalGameFrame);

    MemoryManager::m_Total += size;
    if (MemoryManager::m_Total > MemoryManager::m_Peak) MemoryManager::m_Peak = MemoryManager::m_Total;
    MemoryManager::m_InUse += size;
    MemoryManager::m_StandardSize += int64_t(size);
    ++MemoryManager::m_StandardCount;
    return p;
}

// Frees the large block starting at start; slot is its registry entry.
void FreeLarge(uint8_t* start, ptrdiff_t slot)
{
    RegistryRemoveAt(size_t(slot));
    const uint64_t size = uint64_t(HeaderOf(start)->size);
    MemoryManager::m_InUse -= size;
    MemoryManager::m_Total -= size;
    MemoryManager::m_StandardSize -= int64_t(size);
    --MemoryManager::m_StandardCount;
    if (size >= kKeepFrom && Keep(start - 64)) return;
    free(start - 64);
}

// Allocation proper under the lock; zeroLarge also zeroes large blocks.
inline void* AllocLocked(size_t size, const char* file, int line, bool clear, bool zeroLarge)
{
    if (size == 0 || size >= MM_MAX_ALLOCATION) return nullptr;
    if (void* p = BucketAllocLocked(size, clear)) return p;
    return AllocLarge(size, file, line, zeroLarge);
}

void ReportFailure(unsigned long long size)
{
    if (!g_MMErrorHandler) return;
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    char text[1024];
    snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n", size);
    g_MMErrorHandler(text, true);
}

// Size of the memory behind p that the manager made, or -1 when it made none there.
// For a pool block this is the class size.
int64_t CurrentSizeLocked(void* p)
{
    uint8_t* page = nullptr;
    if (CBucketBase* b = FindPage(p, &page)) {
        const int S = b->GetSize();
        return IsBlockStart(page, p, S) ? S : -1;
    }
    uint8_t* start = LargeBlockOf(p, nullptr);
    if (!start) return -1;
    return int64_t(HeaderOf(start)->size) - (static_cast<uint8_t*>(p) - start);
}

} // namespace

// ---- The lock's contended path

void MMMutex::LockContended(uintptr_t self)
{
    // The manager holds the lock for a pop or a push, so a short spin usually sees it free;
    // a holder that is making a page or has been preempted gets the processor instead.
    for (unsigned attempt = 0;; ++attempt) {
        uintptr_t expected = 0;
        if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(&m_owner, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        if (attempt < 100) CpuRelax();
        else sched_yield();
    }
}

// ---- MemoryManager

void* MemoryManager::_Alloc(size_t size, const char* file, int line, bool clear)
{
    MMLock lock;
    return AllocLocked(size, file, line, clear, false);
}

namespace {

__attribute__((noinline)) void* AllocSlow(size_t size, const char* file, int line, bool clear)
{
    if (size == 0) return nullptr;
    void* p;
    {
        MMLock lock;
        p = AllocLocked(size, file, line, clear, clear);
    }
    if (!p) ReportFailure(size);
    else if (clear) PopulatePages(p, size);
    return p;
}

// Releases what is not a pool block; the lock is held.
__attribute__((noinline)) void FreeNonPoolLocked(void* p)
{
    ptrdiff_t slot;
    uint8_t* start = LargeBlockOf(p, &slot);
    if (start) {
        if (start != p) {
            // An aligned result: drop its entry, then the block's own.
            RegistryRemoveAt(size_t(slot));
            slot = RegistryFind(start);
            if (slot < 0) return;
        }
        FreeLarge(start, slot);
        return;
    }
    // Made by the platform allocator directly.
    free(p);
}

} // namespace

void* MemoryManager::Alloc(size_t size, const char* file, int line, bool clear)
{
    // The common case, a pool block from a free list that has one, takes the lock once and
    // calls nothing; everything else (a new page, a large block, a failure) goes the long way.
    if (__builtin_expect(size - 1 < 512, 1)) {
        MMMutex* m = MemoryMutex();
        m->Lock();
        const int idx = kClassBySize[(size + 7) >> 3];
        CBucketBase* b = kBuckets[idx];
        void* block = b->m_pFreeList;
        if (__builtin_expect(block != nullptr, 1)) {
            const int S = kClassSize[idx];
            MM_UNPOISON(block, size_t(S));
            b->m_pFreeList = *static_cast<void**>(block);
            --b->m_Free;
            ++b->m_InUse;
            if (clear) memset(block, 0, size_t(S));
            MM_POISON(static_cast<uint8_t*>(block) + size, size_t(S) - size);
            m->Unlock();
            return block;
        }
        m->Unlock();
    }
    return AllocSlow(size, file, line, clear);
}

void MemoryManager::Free(void* p)
{
    if (!p) return;
    MMLock lock;
    bool inPage;
    if (__builtin_expect(BucketFreeLocked(p, &inPage), 1) || inPage) return;
    FreeNonPoolLocked(p);
}

void* MemoryManager::ReAlloc(void* p, size_t size, const char* file, int line, bool /*flag*/)
{
    if (!p) return size == 0 ? nullptr : Alloc(size, file, line, true);
    MMLock lock;
    const int64_t current = CurrentSizeLocked(p);
    if (current < 0) {
        dbg_csol->Output("Why are we reallocing a block that we didn't alloc?!\n");
        abort();
    }
    if (uint64_t(current) == size) {
        MM_UNPOISON(p, size);
        return p;
    }
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    ptrdiff_t slot;
    if (ClassIndex(size) < 0 && size < MM_MAX_ALLOCATION && LargeBlockOf(p, &slot) == p) {
        // A large block that stays large grows or shrinks where the platform
        // allocator can keep it; only the bytes past the old size are zeroed.
        uint8_t* raw = static_cast<uint8_t*>(realloc(static_cast<uint8_t*>(p) - 64, size + 64));
        if (raw == nullptr) {
            ReportFailure(size);
            return nullptr;
        }
        uint8_t* moved = raw + 64;
        if (moved != p) {
            // The slot just freed keeps the table from growing: this cannot fail.
            RegistryRemoveAt(size_t(slot));
            RegistryInsert(moved, 0);
        }
        if (size > uint64_t(current)) memset(moved + current, 0, size - size_t(current));
        HeaderOf(moved)->size = int32_t(size);
        const int64_t change = int64_t(size) - current;
        MemoryManager::m_Total += change;
        if (MemoryManager::m_Total > MemoryManager::m_Peak) MemoryManager::m_Peak = MemoryManager::m_Total;
        MemoryManager::m_InUse += change;
        MemoryManager::m_StandardSize += change;
        return moved;
    }
    void* fresh = Alloc(size, file, line, true);
    if (!fresh) return nullptr;
    MM_UNPOISON(p, size_t(current));
    memcpy(fresh, p, std::min<size_t>(size, size_t(current)));
    Free(p);
    return fresh;
}

void* MemoryManager::SetLength(void** pp, size_t size, const char* file, int line)
{
    *pp = ReAlloc(*pp, size, file, line);
    return *pp;
}

void* MemoryManager::AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear)
{
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    if ((alignment & (alignment - 1)) != 0 || alignment >= MM_MAX_ALLOCATION ||
        size >= MM_MAX_ALLOCATION - alignment) {
        ReportFailure(uint64_t(size) + alignment - 1);
        return nullptr;
    }
    const size_t request = size + alignment - 1;
    MMLock lock;
    uint8_t* start = static_cast<uint8_t*>(AllocLocked(request, file, line, false, false));
    if (!start) {
        ReportFailure(request);
        return nullptr;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + alignment - 1) & ~(alignment - 1));
    if (p != start) {
        // Pool blocks are aligned to their class size, so only large blocks get here.
        const uint32_t distance = uint32_t(p - start) | 0x80000000u;
        memcpy(p - 4, &distance, 4);
        memcpy(p - 8, &MM_ALIGN_MARKER, 4);
        if (!RegistryInsert(p, reinterpret_cast<uintptr_t>(start) | kAliasTag)) {
            ptrdiff_t slot = RegistryFind(start);
            FreeLarge(start, slot);
            ReportFailure(request);
            return nullptr;
        }
    }
    if (clear) memset(p, 0, size);
    // The bytes the alignment left past the request are no more the caller's
    // than those past the end of any block.
    MM_POISON(p + size, size_t(start + request - (p + size)));
    return p;
}

bool MemoryManager::IsAllocated(void* p)
{
    if (!p) return false;
    MMLock lock;
    return RegistryFind(p) >= 0;
}

int MemoryManager::GetSize(void* p)
{
    if (!p) return 0;
    MMLock lock;
    uint8_t* start = LargeBlockOf(p, nullptr);
    if (!start) return 0;
    return int(HeaderOf(start)->size - (static_cast<uint8_t*>(p) - start));
}

void MemoryManager::DumpMemory(MMDumpCallback callback, void* context, bool quiet)
{
    MMLock lock;
    unsigned long long used = 0, freeBytes = 0, peak = 0;
    Debug_QueryHeapMem(used, freeBytes, peak);
    if (used == 0 && peak == 0) {
        // Where the debugger's heap query gets no figures (an allocator that keeps
        // none, such as a sanitizer's): the manager's own figures. Pool
        // pages are large blocks, so the bytes in use already hold every pool block.
        used = m_InUse;
        freeBytes = bucketFreeSize();
        peak = m_Peak;
    }
    const struct {
        const char* name;
        const char* format;
        unsigned long long value;
    } figures[] = {
        {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used},
        {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", freeBytes},
        {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak},
    };
    for (const auto& f : figures) {
        if (f.value == 0) continue;
        if (callback) callback(context, f.name, f.value);
        if (!quiet) {
            const float mb = float(f.value) / 1024.0f / 1024.0f;
            rel_csol->Output(f.format, (long long)f.value, f.value, double(mb));
        }
    }
}

void MemoryManager::Init()
{
    Host_KeepFreedMemory();
    MemoryMutex();
    bucketsShouldInit = true;
}

void MemoryManager::Quit() {}
void MemoryManager::CheckMemory() {}
int MemoryManager::GetStackTrace() { return 0; }

void MemoryManager::Memory_Tick()
{
    __atomic_fetch_add(&g_FrameCounter, 1, __ATOMIC_RELAXED);
    if (__atomic_load_n(&s_keptCount, __ATOMIC_RELAXED) == 0) return;
    MMLock lock;
    GiveBackKeptFor(kKeepNanoseconds, NowNanoseconds());
}

void MemoryManager::GiveBackKeptBlocks(uint64_t keptFor)
{
    MMLock lock;
    GiveBackKeptFor(keptFor, keptFor == 0 ? 0 : NowNanoseconds());
}

void DisplayMemoryError(size_t, const char*) {}

// ---- Pool functions

void CBucketBase::Init()
{
    m_pPages = nullptr;
    m_pFreeList = nullptr;
    m_InUse = 0;
}

void* bucketAlloc(size_t size, bool clear)
{
    MMLock lock;
    return BucketAllocLocked(size, clear);
}

bool bucketFree(void* p)
{
    if (!p) return false;
    MMLock lock;
    bool inPage;
    return BucketFreeLocked(p, &inPage);
}

int bucketSize(void* p)
{
    MMLock lock;
    uint8_t* page = nullptr;
    CBucketBase* b = FindPage(p, &page);
    return b ? b->GetSize() : 0;
}

uint64_t bucketFreeSize()
{
    MMLock lock;
    uint64_t total = 0;
    for (int i = 0; i < kNumClasses; ++i) total += uint64_t(kBuckets[i]->m_Free) * uint64_t(kClassSize[i]);
    total += uint64_t(stackPages.m_Free) * 32768u;
    total += s_keptBytes;
    return total;
}

void bucketCheck(const char* text)
{
    MMLock lock;
    for (CBucketBase* b : kBuckets) {
        // Free blocks are poisoned; the walk reads their links.
        for (void* f = b->m_pFreeList; f; f = *static_cast<void**>(f)) MM_UNPOISON(f, sizeof(void*));
        if (!b->Check()) {
            dbg_csol->Output("bucketCheck %s: a free %d-byte block lies outside its pool's pages\n",
                             text ? text : "", b->GetSize());
        }
        for (void* f = b->m_pFreeList; f;) {
            void* next = *static_cast<void**>(f);
            MM_POISON(f, size_t(b->GetSize()));
            f = next;
        }
    }
}

void addPageToGlobalPageList(void* first, void* last)
{
    MMLock lock;
    if (!g_pages) return;
    if (g_bucketNumPages + 1 >= pagedata_size) {
        int room = pagedata_size * 3 / 2;
        auto* grown = static_cast<MMPageRange*>(realloc(g_pages, size_t(room) * sizeof(MMPageRange)));
        if (!grown) abort();   // the page is already in use; losing track of it corrupts frees
        g_pages = grown;
        pagedata_size = room;
    }
    int at = 0;
    while (at < g_bucketNumPages && g_pages[at].first <= first) ++at;
    memmove(g_pages + at + 1, g_pages + at, size_t(g_bucketNumPages - at) * sizeof(MMPageRange));
    g_pages[at] = {static_cast<uint8_t*>(first), static_cast<uint8_t*>(last)};
    ++g_bucketNumPages;
}

CBucketBase* globalPageListFindAddr(const void* p)
{
    MMLock lock;
    return FindPage(p, nullptr);
}

// ---- Allocation log

CLogWriter::CLogWriter(const char* fileName, size_t bufferSize)
    : m_pFileName(zt_strdup(fileName)),
      m_pBuffer(bufferSize ? static_cast<uint8_t*>(MemoryManager::Alloc(bufferSize, __FILE__, __LINE__, false)) : nullptr),
      m_BufferSize(m_pBuffer ? bufferSize : 0),
      m_Used(0)
{
}

CLogWriter::~CLogWriter()
{
    Flush();
    MemoryManager::Free(m_pBuffer);
    MemoryManager::Free(m_pFileName);
}

void CLogWriter::Flush()
{
    if (!m_Used || !m_pFileName) return;
    if (FILE* f = fopen(m_pFileName, "ab")) {
        fwrite(m_pBuffer, 1, m_Used, f);
        fclose(f);
    }
    m_Used = 0;
}

void CLogWriter::Write(const void* data, size_t length)
{
    if (m_pBuffer && m_Used + length <= m_BufferSize) {
        memcpy(m_pBuffer + m_Used, data, length);
        m_Used += length;
        return;
    }
    Flush();
    if (m_pBuffer && length <= m_BufferSize) {
        memcpy(m_pBuffer, data, length);
        m_Used = length;
        return;
    }
    if (!m_pFileName) return;
    if (FILE* f = fopen(m_pFileName, "ab")) {
        fwrite(data, 1, length, f);
        fclose(f);
    }
}

namespace {
void WriteRecord(const char tag[4], const char* text, uint32_t length)
{
    g_memWriter->Write(tag, 4);
    g_memWriter->Write(&length, 4);
    g_memWriter->Write(text, length);
}
} // namespace

void memLogPushContext(const char*) { ++s_logDepth; }
void memLogPopContext() { --s_logDepth; }
void logLocation(const char*, int) {}
void printPageInfo(const void*) {}
void printCheckFail(const void*) { s_checkFailed = true; }
void printFreeFail(const void*) { s_freeFailed = true; }

void memLogEvent(const char* format, ...)
{
    if (!g_memWriter) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteRecord("EVNT", text, uint32_t(strlen(text)));
}

int iffLogGetName(const char* name)
{
    int i = g_memStringsMap.FindPosition(name);
    return i < 0 ? -1 : g_memStringsMap.m_elements[i].v;
}

bool iffLogAddName(const char* name, int* index)
{
    int i = g_memStringsMap.FindPosition(name);
    if (i >= 0) {
        *index = g_memStringsMap.m_elements[i].v;
        return false;
    }
    *index = g_curStringIndex++;
    g_memStringsMap.Insert(name, *index);
    return true;
}

void logName(const char* name)
{
    if (!g_memWriter) return;
    int index;
    if (iffLogAddName(name, &index)) WriteRecord("NAME", name, uint32_t(strlen(name)));
}

void MMAssertFail(const char* condition, const char* file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    fflush(stderr);
    abort();
}

// ---- Library entry points

extern "C" {

void* zt_malloc(size_t size)
{
    return MemoryManager::Alloc(size, __FILE__, __LINE__, false);
}

void* zt_calloc(size_t count, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        ReportFailure(~0ull);
        return nullptr;
    }
    return MemoryManager::Alloc(bytes, __FILE__, __LINE__, true);
}

void* zt_realloc(void* p, size_t size)
{
    return MemoryManager::ReAlloc(p, size, __FILE__, __LINE__);
}

void zt_free(void* p)
{
    MemoryManager::Free(p);
}

char* zt_strdup(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, true));
    if (copy) memcpy(copy, text, n);
    return copy;
}

} // extern "C"

// ---- Global operators. The array forms and the aligned forms stay with the platform
// allocator (so do their deletes, which must match them).

namespace {
inline void* NewBlock(size_t size, const char* file, int line)
{
    // A new-expression needs a distinct pointer even for 0 bytes.
    return MemoryManager::Alloc(size ? size : 1, file, line, true);
}
} // namespace

void* operator new(size_t size)
{
    void* p = NewBlock(size, __FILE__, __LINE__);
    // The failure has been reported; a plain new must not hand a null to a constructor.
    if (!p) throw std::bad_alloc();
    return p;
}

// Like every operator new here, attributed to this unit whatever the caller names.
void* operator new(size_t size, const char*, int)
{
    void* p = NewBlock(size, __FILE__, __LINE__);
    if (!p) throw std::bad_alloc();
    return p;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return NewBlock(size, __FILE__, __LINE__);
}

void operator delete(void* p) noexcept
{
    MemoryManager::Free(p);
}

void operator delete(void* p, size_t) noexcept
{
    MemoryManager::Free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p);
}

void operator delete(void* p, const char*, int) noexcept
{
    MemoryManager::Free(p);
}
