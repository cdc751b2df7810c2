// Shared script strings, the text nursery and the small allocation helpers.
#include "Files/Code/RefString.h"

#include <cstdint>
#include <cstring>

#include "Files/Instance/ValueCell.h"
#include "Platform/MemoryManager.h"

// --- allocation

namespace {

// Record lengths are 31 bits wide; bit 31 is the constant-text mark.
int32_t RecordSize(size_t length)
{
    // Longer texts are recorded as 0x7FFFFFFF, because a larger number would spill into the mark
    // bit.
    return length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
}

}  // namespace

// The place handed to the memory manager is this wrapper, not its caller, so allocations made
// through it all carry the same file and line.
void* ZTAlloc(size_t n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, false); }
void* ZTRealloc(void* p, size_t n) { return MemoryManager::ReAlloc(p, n, __FILE__, __LINE__); }
void ZTFree(void* p) { MemoryManager::Free(p); }
void ZTStrFree(const char* p) { MemoryManager::Free(const_cast<char*>(p)); }

// The copy belongs to the caller. Null comes back both for null text and for a failed allocation.
char* ZTStrDup(const char* text)
{
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    memLogPushContext("string copy");
    char* copy = static_cast<char*>(ZTAlloc(length + 1));
    memLogPopContext();
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// A null side counts as absent, so the result is a copy of the other one, or null when both are.
// The caller owns it.
char* ZTHVL_AddString(const char* a, const char* b)
{
    if (a == nullptr) return ZTStrDup(b);
    if (b == nullptr) return ZTStrDup(a);
    size_t lengthA = std::strlen(a);
    size_t lengthB = std::strlen(b);
    char* joined = static_cast<char*>(ZTAlloc(lengthA + lengthB + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, a, lengthA);
    // The extra byte brings b's terminator along: "ab" and "cde" need 2 + 3 + 1 = 6 bytes.
    std::memcpy(joined + lengthA, b, lengthB + 1);
    return joined;
}

// Reads at most n bytes, so text needs no terminator within them; without one the answer is n.
size_t ZTstrnlen(const char* text, size_t n)
{
    if (text == nullptr) return 0;
    const void* zero = std::memchr(text, 0, n);
    return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : n;
}

// --- the shared record

_RefThing<const char*>* _RefThing<const char*>::Create(const char* text)
{
    auto* record = new _RefThing<const char*>;
    record->m_refCount = 1;
    if (text == nullptr) {
        record->m_thing = nullptr;
        record->m_size = 0;
    } else {
        size_t length = std::strlen(text);
        char* copy = static_cast<char*>(ZTAlloc(length + 1));
        if (copy != nullptr) std::memcpy(copy, text, length + 1);
        record->m_thing = copy;
        record->m_size = copy != nullptr ? RecordSize(length) : 0;
    }
    return record;
}

// The record takes text over without copying it. It must be a ZTAlloc block, because dec releases
// it through ZTStrFree, and length does not count the terminator.
_RefThing<const char*>* _RefThing<const char*>::CreateOwned(char* text, size_t length)
{
    auto* record = new _RefThing<const char*>;
    record->m_refCount = 1;
    record->m_thing = text;
    record->m_size = text != nullptr ? RecordSize(length) : 0;
    return record;
}

// The text is neither copied nor freed, so it must outlive this record and every further one
// CreateFrom makes from it.
_RefThing<const char*>* _RefThing<const char*>::CreateConst(const char* text)
{
    auto* record = new _RefThing<const char*>;
    record->m_refCount = 1;
    record->m_thing = text;
    record->m_size = text == nullptr
        ? 0
        : static_cast<int32_t>(static_cast<uint32_t>(RecordSize(std::strlen(text))) | CONST_TEXT_BIT);
    return record;
}

// Always gives a new record with a count of 1. Constant text is shared by pointer along with its
// mark, while other text is duplicated, because its record frees it.
_RefThing<const char*>* _RefThing<const char*>::CreateFrom(const _RefThing* other)
{
    if (other == nullptr || other->m_thing == nullptr) return Create(nullptr);
    if (other->isConst()) {
        auto* record = new _RefThing<const char*>;
        record->m_refCount = 1;
        record->m_thing = other->m_thing;
        record->m_size = other->m_size;
        return record;
    }
    return Create(other->m_thing);
}

void _RefThing<const char*>::dec()
{
    // The collector's free thread drops references too; only the count is
    // guarded, the last holder frees outside the lock.
    LOCK_RVALUE_MUTEX();
    // Read under the same lock as the decrement, so exactly one holder sees the count at 1 and
    // does the freeing.
    bool last = m_refCount == 1;
    --m_refCount;
    UNLOCK_RVALUE_MUTEX();
    if (!last) return;
    // The constant mark lives in m_size, so it has to be tested before m_size is cleared.
    if (!isConst() && m_thing != nullptr) ZTStrFree(m_thing);
    m_thing = nullptr;
    m_size = 0;
    delete this;
}

// --- string values

namespace {

inline void ReleaseOld(RValue* value)
{
    FREE_RValue(value);
}

inline void StoreRecord(RValue* value, RefString* record)
{
    value->pRefString = record;
    value->kind = VALUE_STRING;
}

}  // namespace

void ZTCreateString(RValue* value, const char* text)
{
    // Copy before releasing: text may be the old content's own text.
    RefString* record = RefString::Create(text);
    ReleaseOld(value);
    value->flags = 0;
    StoreRecord(value, record);
}

// Unlike ZTCreateString, this neither releases the old content nor touches the flags: value must
// hold nothing that needs a release.
void ZTSetString(RValue* value, const char* text)
{
    StoreRecord(value, RefString::Create(text));
}

void ZTConstString(RValue* value, const char* text)
{
    StoreRecord(value, RefString::CreateConst(text));
}

void ZTCreateString(RValue* value, RefString* record)
{
    // The new record is made first: record may be the one value holds now.
    RefString* shown = RefString::CreateFrom(record);
    ReleaseOld(value);
    value->flags = 0;
    StoreRecord(value, shown);
}

void ZTSetString(RValue* value, RefString* record)
{
    StoreRecord(value, RefString::CreateFrom(record));
}

// --- the nursery

namespace {

// This header sits at the front of its own allocation, and block + 1 is the first data byte.
struct OverflowBlock {
    OverflowBlock* next;
    // the data area follows
};

// A bump allocator: cursor and freeBytes describe the rest of the block in use, either the base or
// the newest overflow block. target is the size the base should have after the next reset.
struct Nursery {
    char* base = nullptr;
    size_t baseSize = 0;
    size_t target = 0;
    char* cursor = nullptr;
    size_t freeBytes = 0;
    OverflowBlock* overflow = nullptr;
    int overflowCount = 0;
};

Nursery g_nursery;

}  // namespace

// Pieces are packed back to back and never freed singly; they stay valid until NurseryReset. When
// the current block is too small, its remaining bytes go unused and a larger overflow block takes
// over, so earlier pieces do not move.
void* NurseryAlloc(size_t n)
{
    Nursery& s = g_nursery;
    if (n == 0) n = 1;  // every caller gets a distinct, writable byte
    if (s.freeBytes >= n) {
        char* result = s.cursor;
        s.cursor += n;
        s.freeBytes -= n;
        return result;
    }
    // Keeps the sizes below from overflowing when they are multiplied by 3 or the header is added.
    if (n > SIZE_MAX / 4 || s.target > SIZE_MAX / 4) return nullptr;
    // Each overflow grows the target by half, or to one and a half times the request if that is
    // not enough. From 1000, a request of 1200 gives 1500, and one of 2000 gives 3000.
    size_t target = s.target * 3 / 2;
    if (target < n) target = n * 3 / 2;
    auto* block = static_cast<OverflowBlock*>(ZTAlloc(sizeof(OverflowBlock) + target));
    if (block == nullptr) return nullptr;
    s.target = target;
    block->next = s.overflow;
    s.overflow = block;
    ++s.overflowCount;
    char* result = reinterpret_cast<char*>(block + 1);
    s.cursor = result + n;
    s.freeBytes = target - n;
    return result;
}

// Ends the life of every piece handed out so far, including those in the base block, which may
// move here.
void NurseryReset()
{
    Nursery& s = g_nursery;
    while (s.overflow != nullptr) {
        OverflowBlock* next = s.overflow->next;
        ZTFree(s.overflow);
        s.overflow = next;
    }
    s.overflowCount = 0;
    // After an overflow the base grows to the last target, so a similar load next time fits
    // without extra blocks.
    if (s.target != s.baseSize) {
        void* grown = ZTRealloc(s.base, s.target);
        if (grown != nullptr) {
            s.base = static_cast<char*>(grown);
            s.baseSize = s.target;
        } else {
            // The old base is still valid after a failed resize, so the target falls back to its
            // real size.
            s.target = s.baseSize;
        }
    }
    s.cursor = s.base;
    s.freeBytes = s.baseSize;
}

void NurseryCheck() {}

NurseryState NurseryGetState()
{
    const Nursery& s = g_nursery;
    return NurseryState{s.baseSize, s.target, s.freeBytes, s.overflowCount};
}
