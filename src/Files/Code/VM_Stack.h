// Reading and writing the VM stack. Entries of 4 bytes sit between larger
// ones, so an entry is only 4-byte aligned: every access copies through
// memcpy, which compiles to plain moves.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/RValue.h"

namespace vmstack {

template <typename T> inline T Load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> inline void Store(unsigned char* p, const T& value) { std::memcpy(p, &value, sizeof value); }

inline RValue LoadValue(const unsigned char* p) { return Load<RValue>(p); }
inline void StoreValue(unsigned char* p, const RValue& value) { Store(p, value); }
// The kind word of the value stored at p.
inline uint32_t LoadKind(const unsigned char* p) { return Load<uint32_t>(p + 12); }

inline unsigned char* PushValue(unsigned char* sp, const RValue& value)
{
    sp -= 16;
    StoreValue(sp, value);
    return sp;
}

inline unsigned char* PushInt32(unsigned char* sp, int32_t value)
{
    sp -= 4;
    Store(sp, value);
    return sp;
}

inline unsigned char* PushReal(unsigned char* sp, double value)
{
    sp -= 8;
    Store(sp, value);
    return sp;
}

inline RValue MakeReal(double value)
{
    RValue v;
    v.val = value;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

inline RValue MakeUndefined()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

inline RValue MakeBool(bool value)
{
    RValue v;
    v.val = value ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    return v;
}

// Releases the value stored at p and leaves undefined there.
inline void ReleaseAt(unsigned char* p)
{
    RValue v = LoadValue(p);
    FREE_RValue(&v);
    StoreValue(p, MakeUndefined());
}

inline bool IsAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

}  // namespace vmstack
