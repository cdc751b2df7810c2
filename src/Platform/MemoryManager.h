// The allocator behind every allocation of the runner: small-block pools for requests of
// up to 512 bytes (and exactly 16 KiB), headed large blocks from the platform for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Requests of this many bytes or more are refused with the failure report.
constexpr uint64_t MM_MAX_ALLOCATION = 0x80000000ull;

// Large-block header markers, at 36 and 32 bytes before the pointer handed out.
constexpr uint32_t MM_MARKER1 = 0xDEADC0DEu;
constexpr uint32_t MM_MARKER2 = 0xBAADB00Bu;
// Aligned block marker, 8 bytes before the pointer handed out.
constexpr uint32_t MM_ALIGN_MARKER = 0x1234ABCDu;

// The 64 bytes in front of every large block.
struct MMBlockHeader {
    uint64_t reserved;
    const char* file;
    const char* objectName;
    int32_t size;
    uint32_t marker1;
    uint32_t marker2;
    int32_t line;
    int32_t frame;
    uint8_t unused[20];
};
static_assert(sizeof(MMBlockHeader) == 64, "large-block header is 64 bytes");

// (message text, fatal flag)
typedef void (*MMErrorHandlerFunc)(const char* text, bool fatal);
// (context, figure name, value)
typedef void (*MMDumpCallback)(void* context, const char* name, unsigned long long value);

// The manager's recursive lock. It is taken on every allocation and release, so taking it
// uncontended is one compare-exchange and releasing it one store; a thread that finds it
// held spins briefly and then yields its time slice until the holder lets go.
class MMMutex {
public:
    explicit constexpr MMMutex(const char* name) : m_pName(name) {}
    MMMutex(const MMMutex&) = delete;
    MMMutex& operator=(const MMMutex&) = delete;

    void Lock()
    {
        const uintptr_t self = ThreadTag();
        uintptr_t holder = 0;
        if (__builtin_expect(__atomic_compare_exchange_n(&m_owner, &holder, self, false, __ATOMIC_ACQUIRE,
                                                         __ATOMIC_RELAXED), 1))
            return;
        // Only this thread ever stores its own tag, so seeing it means we hold the lock.
        if (holder == self) {
            ++m_depth;
            return;
        }
        LockContended(self);
    }

    void Unlock()
    {
        if (m_depth) {
            --m_depth;
            return;
        }
        __atomic_store_n(&m_owner, uintptr_t(0), __ATOMIC_RELEASE);
    }

    const char* m_pName;

private:
    // Unique to a live thread and never 0: its thread pointer.
    static uintptr_t ThreadTag() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    void LockContended(uintptr_t self);

    uintptr_t m_owner = 0;   // tag of the holding thread, 0 when free
    uint32_t m_depth = 0;    // times the holder has taken it again; touched only by the holder
};

extern MMErrorHandlerFunc g_MMErrorHandler;
extern bool bucketsShouldInit;
extern int32_t g_FrameCounter;
extern int32_t checkCounter;
// "MemoryManagerMutex", made on first use by any operation.
extern MMMutex* g_MemoryMutex;

class MemoryManager {
public:
    static void* Alloc(size_t size, const char* file, int line, bool clear);
    // The allocation proper: no zeroing of large blocks, no failure report.
    static void* _Alloc(size_t size, const char* file, int line, bool clear);
    static void Free(void* p);
    static void* ReAlloc(void* p, size_t size, const char* file, int line, bool flag = false);
    static void* SetLength(void** pp, size_t size, const char* file, int line);
    static void* AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear);
    static bool IsAllocated(void* p);
    static int GetSize(void* p);
    static void DumpMemory(MMDumpCallback callback, void* context, bool quiet);

    static void Init();
    static void Quit();
    static void CheckMemory();
    static int GetStackTrace();
    // Once a step: also gives back the large blocks kept after their release
    // that have lain unused for a second.
    static void Memory_Tick();
    // Gives back the large blocks kept after their release (see
    // MemoryManager.cpp) that have lain unused for at least keptFor
    // nanoseconds (0: all of them).
    static void GiveBackKeptBlocks(uint64_t keptFor);

    // Large blocks only. m_Total and m_InUse move together.
    static uint64_t m_Total;
    static uint64_t m_Peak;
    static uint64_t m_InUse;
    static int32_t m_StandardCount;
    static int64_t m_StandardSize;
};

void DisplayMemoryError(size_t size, const char* text);

// ---- Small-block pools

// Common face of every pool. Free blocks are chained through their first word, pages
// through theirs.
class CBucketBase {
public:
    constexpr CBucketBase() = default;

    virtual void Init();
    virtual bool Check() = 0;
    virtual int GetSize() const = 0;
    virtual bool Free(void* block) = 0;

    void* m_pPages = nullptr;
    void* m_pFreeList = nullptr;
    int32_t m_InUse = 0;
    int32_t m_Free = 0;
};

// A pool of SIZE-byte blocks carved from pages of POOL usable bytes. Registered pools
// enter their pages in the global page list and are found by address; unregistered pools
// (owned by other units) check their own pages.
template <int SIZE, int POOL, bool REGISTERED>
class CBucket : public CBucketBase {
public:
    static constexpr int kBlockSize = SIZE;
    static constexpr int kPoolBytes = POOL;
    // Bytes asked of the allocator for one page.
    static constexpr int kPageRequest = POOL + SIZE + 16;

    constexpr CBucket() = default;

    bool Check() override;
    int GetSize() const override { return SIZE; }
    bool Free(void* block) override;

    // True when the address lies past the header of one of this pool's pages.
    bool OwnsBlock(const void* p) const
    {
        for (const uint8_t* page = static_cast<const uint8_t*>(m_pPages); page;
             page = *reinterpret_cast<uint8_t* const*>(page)) {
            if (p >= page + 16 && p < page + kPageRequest) return true;
        }
        return false;
    }
};

extern int32_t checkCounter;
void printCheckFail(const void* block);

template <int SIZE, int POOL, bool REGISTERED>
bool CBucket<SIZE, POOL, REGISTERED>::Check()
{
    bool ok = true;
    for (void* b = m_pFreeList; b; b = *static_cast<void**>(b)) {
        ++checkCounter;
        if (!OwnsBlock(b)) {
            printCheckFail(b);
            ok = false;
            break;
        }
    }
    return ok;
}

template <int SIZE, int POOL, bool REGISTERED>
bool CBucket<SIZE, POOL, REGISTERED>::Free(void* block)
{
    if (!REGISTERED && !OwnsBlock(block)) return false;
    *static_cast<void**>(block) = m_pFreeList;
    m_pFreeList = block;
    ++m_Free;
    --m_InUse;
    return true;
}

extern CBucket<8, 131072, true> __8byte;
extern CBucket<16, 262144, true> __16byte;
extern CBucket<32, 262144, true> __32byte;
extern CBucket<64, 524288, true> __64byte;
extern CBucket<128, 524288, true> __128byte;
extern CBucket<256, 1048576, true> __256byte;
extern CBucket<512, 2097152, true> __512byte;
extern CBucket<16384, 262144, true> __16Kbyte;
// The virtual machine's stack pages (its own pool); their free pages count among the free bytes.
extern CBucket<32768, 1048576, false> stackPages;

// {first byte, last byte} of a registered page; the list is sorted by address.
struct MMPageRange {
    uint8_t* first;
    uint8_t* last;
};
extern MMPageRange* g_pages;
extern int32_t g_bucketNumPages;
extern int32_t pagedata_size;

void* bucketAlloc(size_t size, bool clear);
bool bucketFree(void* p);
int bucketSize(void* p);
// Free bytes the manager holds: free pool blocks, free stack pages and large
// blocks kept after their release.
uint64_t bucketFreeSize();
void bucketCheck(const char* text);
void addPageToGlobalPageList(void* first, void* last);
CBucketBase* globalPageListFindAddr(const void* p);

// ---- Allocation log (no writer is ever created, so events go nowhere) and debug hooks

class CLogWriter {
public:
    CLogWriter(const char* fileName, size_t bufferSize);
    ~CLogWriter();
    void Write(const void* data, size_t length);
    void Flush();

    char* m_pFileName;
    uint8_t* m_pBuffer;
    size_t m_BufferSize;
    size_t m_Used;
};
extern CLogWriter* g_memWriter;
extern int32_t g_curStringIndex;

void memLogPushContext(const char* text);
void memLogPopContext();
void logLocation(const char* file, int line);
void printPageInfo(const void* page);
void printFreeFail(const void* block);
void memLogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logName(const char* name);
int iffLogGetName(const char* name);
bool iffLogAddName(const char* name, int* index);

// Internal assertion of the containers: reports the condition, unit and line, and stops.
[[noreturn]] void MMAssertFail(const char* condition, const char* file, int line);

// ---- Entry points for library-style code (attributed to the memory manager's own unit)

extern "C" {
void* zt_malloc(size_t size);
void* zt_calloc(size_t count, size_t size);
void* zt_realloc(void* p, size_t size);
void zt_free(void* p);
char* zt_strdup(const char* text);
}

// Allocation attributed to a source unit and line; zeroed, like every operator new here.
void* operator new(size_t size, const char* file, int line);
void operator delete(void* p, const char* file, int line) noexcept;

// ---- How clearing or deleting a container disposes of the objects it holds

enum eDeleteType {
    eDelete_None = 0,
    eDelete_Delete = 1,        // run the destructor and delete
    eDelete_Free = 2,          // free the block, run nothing
    eDelete_DestructFree = 3,  // run the destructor, then free the block
};

template <typename T>
inline void MMDispose(T* object, int deleteType)
{
    if (!object) return;
    switch (deleteType) {
    case eDelete_Delete: delete object; break;
    case eDelete_Free: MemoryManager::Free(object); break;
    case eDelete_DestructFree:
        object->~T();
        MemoryManager::Free(object);
        break;
    default: break;
    }
}

#define MM_ASSERT(cond) ((cond) ? (void)0 : MMAssertFail(#cond, __FILE__, __LINE__))
