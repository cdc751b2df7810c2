// What the built-in areas share: result setters, the handler declaration,
// registration tables and the array results many areas return.
#pragma once

#include <cstdint>
#include <locale.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Result.h"

// Declares a built-in handler with the one calling convention of the registry.
#define ZT_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Registers the rows in order; a row's position fixes its built-in index.
template <int N> inline void RegisterBuiltins(const FunctionRow (&rows)[N]) { Function_AddRows(rows, N); }

class RefDynamicArrayOfRValue;
class ZTObjectBase;

// The result becomes a new empty array owned by the current array owner.
RefDynamicArrayOfRValue* Result_NewArray(RValue& result);
// The result becomes a new empty struct.
ZTObjectBase* Result_NewStruct(RValue& result);
// The flags of the members built-ins give their structs: those of a struct
// literal's members (enumerable, configurable, writable), so scripts may change them.
constexpr int STRUCT_MEMBER_FLAGS = 7;
// The result becomes a new plain object of class "Object", made with self and other.
ZTObjectBase* Result_NewGenericObject(RValue& result, CInstance* self, CInstance* other);
// The result becomes a string holding a copy of text (null: the empty string).
void Result_SetString(RValue& result, const char* text);
// As Result_SetString, then frees the block (memory manager).
void Result_SetStringTaking(RValue& result, char* block);
// The user's environment locale, for this thread only (never the process's).
locale_t UserLocale();
// A method value, or a number naming a script or built-in function.
bool IsFunctionValue(const RValue* value);

// --- array results shared by many areas
// The result becomes an array of n reals, given as n doubles.
void CreateArray(RValue* result, int n, ...);
// The result becomes an array of the count values, as reals.
void Result_SetRealArray(RValue& result, const double* values, int count);
void Result_SetRealArray(RValue& result, const float* values, int count);
// As Result_SetRealArray, refilling in place the array the result held before
// the call when the call offers it (g_pFormerResultArray) and it is of that
// length and holds only reals. For built-ins that run no script code first.
void Result_SetRealArrayReusing(RValue& result, const float* values, int count);
inline bool IsArrayValue(const RValue& value) { return (value.kind & MASK_KIND_RVALUE) == VALUE_ARRAY; }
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
