// Small builders for value tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/Code_Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "support/value_makers.h"

inline RValue Int(int64_t n, uint32_t kind) { return MakeValue(kind, n); }

inline RValue Str(const char* text) { return String(text); }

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
