// Small result setters shared by the built-in handlers: each releases what
// the result held and stores a plain value.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

inline void SetRealResult(RValue& result, double value)
{
    FREE_RValue(&result);
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

inline void SetBoolResult(RValue& result, bool value)
{
    FREE_RValue(&result);
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

inline void SetInt64Result(RValue& result, int64_t value)
{
    FREE_RValue(&result);
    result.v64 = value;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

inline void SetPtrResult(RValue& result, void* value)
{
    FREE_RValue(&result);
    result.ptr = value;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

inline void SetUndefinedResult(RValue& result)
{
    FREE_RValue(&result);
    SetUndefined(&result);
}

inline bool IsNumberValueKind(uint32_t kind)
{
    kind &= MASK_KIND_RVALUE;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// Declares a built-in handler with the one calling convention of the registry.
#define ZT_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// One row of an area's registration table.
struct SBuiltinRow {
    const char* name;
    TRoutine routine;
    int argc;  // -1: any number
};

// Registers the rows in order; a row's position fixes its built-in index.
template <int N> inline void RegisterBuiltins(const SBuiltinRow (&rows)[N])
{
    for (const SBuiltinRow& row : rows) Function_Add(row.name, row.routine, row.argc, true);
}

class RefDynamicArrayOfRValue;

// --- array results shared by many areas
// The result becomes an array of n reals, given as n doubles.
void CreateArray(RValue* result, int n, ...);
// The result becomes an array of n elements from n pairs (double, const char*):
// element i is a string holding a copy of text i, or the real i when text i is null.
void CreateArrayValOrString(RValue* result, int n, ...);
// Appends a counted copy of value (the array is the collector's holder while it is stored).
void AddRValueToArray(RefDynamicArrayOfRValue* array, const RValue* value);
// Appends to the array held by holder; does nothing when holder holds no array.
void AddRValueToArray(RValue* holder, const RValue* value);
// The text of any value in a new block (memory manager) rendered from an
// initial capacity and shrunk to fit; the caller frees *out.
void GetTextFromArg(const RValue* value, int capacity, char** out);
