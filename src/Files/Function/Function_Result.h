// Results of built-ins: the result releases what it held, then takes the new value.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Setters through which a built-in hands back a real, bool, 64-bit integer, pointer or undefined
// value in place of the old one.
inline void Result_SetReal(RValue& result, double d)
{
    FREE_RValue(&result);
    MakeReal(&result, d);
}

inline void Result_SetBool(RValue& result, bool b)
{
    Result_SetReal(result, b ? 1.0 : 0.0);
    // The payload stays a real 1.0 or 0.0; only the kind is changed, after the real is stored.
    result.kind = VALUE_BOOL;
}

inline void Result_SetInt64(RValue& result, int64_t n)
{
    FREE_RValue(&result);
    result.v64 = n;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

inline void Result_SetPtr(RValue& result, void* p)
{
    FREE_RValue(&result);
    result.ptr = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

inline void Result_SetUndefined(RValue& result)
{
    FREE_RValue(&result);
    SetUndefined(&result);
}
