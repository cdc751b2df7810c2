// Shared script strings, the per-frame text nursery and the small allocation helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/RValue.h"

template <typename T> struct _RefThing;

// A shared, immutable script text. Values hold one counted reference each; the
// record dies when the last holder drops it.
template <>
struct _RefThing<const char*> {
    const char* m_thing;   // zero-terminated text; null reads as the empty text
    int32_t m_refCount;    // number of values that hold the record
    int32_t m_size;        // text length without terminator; bit 31 = constant text

    // Bit 31 of m_size: the text belongs to someone else and is never freed.
    static constexpr uint32_t CONST_TEXT_BIT = 0x80000000u;

    // A record with count 1 over a private copy of text (null text: size 0).
    static _RefThing* Create(const char* text);
    // A record with count 1 that takes over text, a ZTAlloc block of length bytes and a terminator.
    static _RefThing* CreateOwned(char* text, size_t length);
    // A record with count 1 over text itself, which the caller keeps alive for good.
    static _RefThing* CreateConst(const char* text);
    // A record with count 1 that shows other's text: shares constant text, copies owned text.
    static _RefThing* CreateFrom(const _RefThing* other);

    void inc() { ++m_refCount; }
    // Drops one reference under the value mutex; the last drop frees text and record.
    void dec();
    const char* get() const { return m_thing; }
    int32_t size() const { return static_cast<int32_t>(static_cast<uint32_t>(m_size) & ~CONST_TEXT_BIT); }
    bool isConst() const { return (static_cast<uint32_t>(m_size) & CONST_TEXT_BIT) != 0; }

    // inc on other when not null; returns other.
    static _RefThing* assign(_RefThing* other)
    {
        if (other != nullptr) other->inc();
        return other;
    }
    // dec on thing when not null; returns null for the caller's payload.
    static _RefThing* remove(_RefThing* thing)
    {
        if (thing != nullptr) thing->dec();
        return nullptr;
    }
};

// --- making string values (kind VALUE_STRING, count 1)
// Releases the old content, clears the flags, stores a private copy of text.
void ZTCreateString(RValue* value, const char* text);
// For a value known to hold nothing: keeps the flags, stores a private copy of text.
void ZTSetString(RValue* value, const char* text);
// Keeps the flags and shares the caller's text without copying (constant text).
void ZTConstString(RValue* value, const char* text);
// Releases the old content, clears the flags; the value shows record's text
// through a record of its own.
void ZTCreateString(RValue* value, _RefThing<const char*>* record);
// As the previous, for a value known to hold nothing; keeps the flags.
void ZTSetString(RValue* value, _RefThing<const char*>* record);

// --- text and allocation helpers (blocks come from the memory manager)
char* ZTStrDup(const char* text);
// a followed by b in a new block; a copy of the other when one is null; null for two nulls.
char* ZTHVL_AddString(const char* a, const char* b);
size_t ZTstrnlen(const char* text, size_t n);
void* ZTAlloc(size_t n);
void* ZTRealloc(void* p, size_t n);
void ZTFree(void* p);
void ZTStrFree(const char* p);

// --- the string nursery: temporary bytes valid until the next NurseryReset
void* NurseryAlloc(size_t n);
// Once per frame: drops the overflow blocks and grows the base block to the
// largest amount one frame needed.
void NurseryReset();
void NurseryCheck();

// Read-only view of the nursery, for diagnostics.
struct NurseryState {
    size_t baseSize;        // bytes in the base block
    size_t targetSize;      // size the base block takes at the next reset
    size_t freeBytes;       // bytes left in the block being handed out
    int overflowBlocks;     // blocks made since the last reset
};
NurseryState NurseryGetState();
