// Value makers for tests: a value of any kind with its payload set and no
// flags, the way the runner's own constructors leave one.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

inline RValue MakeValue(uint32_t kind, int64_t bits = 0)
{
    RValue v;
    v.v64 = bits;
    v.flags = 0;
    v.kind = kind;
    return v;
}

// A number under any real-carrying kind.
inline RValue Real(double d, uint32_t kind = VALUE_REAL)
{
    RValue v = MakeValue(kind);
    v.val = d;
    return v;
}

inline RValue Int32(int32_t i)
{
    RValue v = MakeValue(VALUE_INT32);
    v.v32 = i;
    return v;
}

// A string value holding its own record; release with FREE_RValue.
inline RValue String(const char* text)
{
    RValue v = MakeValue(VALUE_UNDEFINED);
    ZTCreateString(&v, text);
    return v;
}
