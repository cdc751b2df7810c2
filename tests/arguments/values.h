// Small value makers for the argument and text tests.
#pragma once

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

inline RValue Real(double d)
{
    RValue v = MakeValue(VALUE_REAL);
    v.val = d;
    return v;
}

inline RValue Bool(bool b)
{
    RValue v = MakeValue(VALUE_BOOL);
    v.val = b ? 1.0 : 0.0;
    return v;
}

inline RValue Int32(int32_t i)
{
    RValue v = MakeValue(VALUE_INT32);
    v.v32 = i;
    return v;
}

inline RValue Ref(int32_t i)
{
    RValue v = MakeValue(VALUE_REF);
    v.v32 = i;
    return v;
}

inline RValue Int64(int64_t i) { return MakeValue(VALUE_INT64, i); }

inline RValue Ptr(void* p)
{
    RValue v = MakeValue(VALUE_PTR);
    v.ptr = p;
    return v;
}

inline RValue Undefined() { return MakeValue(VALUE_UNDEFINED); }

// A string value holding its own record; release with FREE_RValue.
inline RValue String(const char* text)
{
    RValue v = Undefined();
    ZTCreateString(&v, text);
    return v;
}
