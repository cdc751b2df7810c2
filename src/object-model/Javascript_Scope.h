// Small helpers of the object model: temporary values released on every way
// out (a script exception passing included) and value makers.
#pragma once

#include "Files/Code/RValue.h"

class ZTObjectBase;

// A value owned by the current scope: undefined at first, released at the end.
struct JSOwnedValue {
    RValue v;
    JSOwnedValue() { SetUndefined(&v); }
    ~JSOwnedValue() { FREE_RValue(&v); }
    JSOwnedValue(const JSOwnedValue&) = delete;
    JSOwnedValue& operator=(const JSOwnedValue&) = delete;
};

inline uint32_t JSKind(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

inline void JSSetUnset(RValue& value)
{
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNSET;
}

inline void JSSetObject(RValue& value, ZTObjectBase* object)
{
    value.pObj = object;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
}

inline void JSSetReal(RValue& value, double number)
{
    value.val = number;
    value.flags = 0;
    value.kind = VALUE_REAL;
}

inline void JSSetBool(RValue& value, bool b)
{
    value.val = b ? 1.0 : 0.0;
    value.flags = 0;
    value.kind = VALUE_BOOL;
}

// real, int32, int64 and ref: one Number for the object model.
inline bool JSIsNumberKind(uint32_t kind)
{
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_REF;
}
