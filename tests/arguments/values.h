// Small value makers for the argument and text tests.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "support/value_makers.h"

// The truth value is stored as a double in val, so a test can overwrite it with NaN.
inline RValue Bool(bool b)
{
    RValue v = MakeValue(VALUE_BOOL);
    v.val = b ? 1.0 : 0.0;
    return v;
}

// The number goes into v32, not val.
inline RValue Ref(int32_t i)
{
    RValue v = MakeValue(VALUE_REF);
    v.v32 = i;
    return v;
}

inline RValue Int64(int64_t i) { return MakeValue(VALUE_INT64, i); }

// Stores the bare address, and null is allowed.
inline RValue Ptr(void* p)
{
    RValue v = MakeValue(VALUE_PTR);
    v.ptr = p;
    return v;
}

inline RValue Undefined() { return MakeValue(VALUE_UNDEFINED); }
