// Small builders for value tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/Code_Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"

inline RValue Real(double d, uint32_t kind = VALUE_REAL)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = kind;
    return v;
}

inline RValue Int(int64_t n, uint32_t kind)
{
    RValue v;
    v.v64 = n;
    v.flags = 0;
    v.kind = kind;
    return v;
}

inline RValue Int32(int32_t n)
{
    RValue v = Int(0, VALUE_INT32);
    v.v32 = n;
    return v;
}

inline RValue Str(const char* text)
{
    RValue v = Int(0, VALUE_UNDEFINED);
    ZTCreateString(&v, text);
    return v;
}

// An array value (count 1, no owner) that takes over the given values.
inline RValue Array(std::initializer_list<RValue> elements)
{
    RValue v = Int(0, VALUE_ARRAY);
    v.pRefArray = ARRAY_RefAlloc();
    if (elements.size() > 0) Array_Grow(v.pRefArray, static_cast<int64_t>(elements.size()));
    int i = 0;
    for (const RValue& e : elements) *Array_GetEntry(v.pRefArray, i++) = e;
    return v;
}

// Releases a value and frees every array it holds outright; tests own their
// arrays, no collector runs here. An array that holds itself is cut first.
inline void Dispose(RValue* v)
{
    if (v->kind == VALUE_ARRAY && v->pRefArray != nullptr) {
        RefDynamicArrayOfRValue* array = v->pRefArray;
        for (int i = 0; i < array->m_length; ++i) {
            RValue* e = Array_GetEntry(array, i);
            if (e->kind == VALUE_ARRAY && e->pRefArray == array) SetUndefined(e);
            else Dispose(e);
        }
        ZTObjectBase::Free(array, false);
    } else {
        FREE_RValue(v);
    }
    SetUndefined(v);
}
