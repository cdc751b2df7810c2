// Script arrays: the collected array object, its owners and copy-on-write,
// element reads and writes for the interpreter, compiled code and built-ins,
// and native property objects (values whose reads and writes call a getter
// and a setter).
#pragma once

#include <climits>
#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"

class GCContext;

// The index that means "no index: the whole variable".
constexpr int ARRAY_INDEX_NO_INDEX = INT32_MIN;

// Array flag bit 0: writes are refused.
constexpr uint32_t ARRAY_FLAG_IMMUTABLE = 1;

// Longest array a script index may grow an array to. Indices come from
// scripts, so growth is checked against this before any allocation.
constexpr int64_t ARRAY_MAX_LENGTH = int64_t{1} << 26;

class RefDynamicArrayOfRValue : public ZTObjectBase {
public:
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    // Number of values that hold the array; tells only whether it is shared,
    // the collector decides its life.
    int32_t m_refCount;
    uint32_t m_arrayFlags;
    // Memory-manager block of m_length values, null when empty.
    RValue* m_Array;
    // Identity of the code that owns the array for copy-on-write; null = unowned.
    void* m_Owner;
    int32_t m_length;
};

// --- process-wide state
// Owner identity of the running code, stamped on arrays it touches first.
extern void* g_CurrentArrayOwner;
extern bool g_fCopyOnWriteEnabled;
// Holder reported when element access creates an array; null = the global object.
extern ZTObjectBase* g_pGetRValueContainer;
// Array holding the element last handed out for writing; a plain read clears it.
extern RefDynamicArrayOfRValue* g_pArraySetContainer;
// While a built-in runs through the compiled call: the array its result held
// before the call, when that was the last value holding it (count 0 after
// the release). No script can reach it any more, so a built-in may refill it
// in place rather than make a new one. Null otherwise, and once taken.
extern RefDynamicArrayOfRValue* g_pFormerResultArray;
// Out-of-range report, read by the caller that raises the error.
extern int g_fIndexOutOfRange;
extern int g_nIndexOutOfRange1;
extern int g_nIndexOutOfRange2;
extern int g_nMaxIndexRange1;
extern int g_nMaxIndexRange2;

// Depth of the collector's context stack (Code_GC.h).
extern int g_ContextStackTop;

// Saves the current array owner and restores it when the scope ends
// (compiled-function prologue, also on exceptions). An error raised between a
// compiled store's push and its pop skips the pop; the depth saved here is
// restored on the way out, so the context stack never keeps stale holders.
struct SZTArrayOwner {
    SZTArrayOwner() : m_pSaved(g_CurrentArrayOwner), m_contextDepth(g_ContextStackTop) {}
    ~SZTArrayOwner()
    {
        g_CurrentArrayOwner = m_pSaved;
        if (g_ContextStackTop > m_contextDepth) g_ContextStackTop = m_contextDepth;
    }
    SZTArrayOwner(const SZTArrayOwner&) = delete;
    SZTArrayOwner& operator=(const SZTArrayOwner&) = delete;

    void* m_pSaved;
    int m_contextDepth;
};

// --- accessors
inline int32_t Array_GetRef(const RefDynamicArrayOfRValue* array) { return array->m_refCount; }
inline void Array_IncRef(RefDynamicArrayOfRValue* array) { ++array->m_refCount; }
// The count never goes below zero and never frees the array.
inline void Array_DecRef(RefDynamicArrayOfRValue* array)
{
    if (array->m_refCount > 0) --array->m_refCount;
}
inline void Array_SetOwner(RefDynamicArrayOfRValue* array)
{
    if (array->m_Owner == nullptr) array->m_Owner = g_CurrentArrayOwner;
}
inline void* Array_GetOwner(const RefDynamicArrayOfRValue* array) { return array->m_Owner; }
inline int32_t Array_GetLength(const RefDynamicArrayOfRValue* array) { return array->m_length; }
// Unchecked: the caller keeps i inside [0, length).
inline RValue* Array_GetEntry(RefDynamicArrayOfRValue* array, int i) { return array->m_Array + i; }

// The element a read of variable[index] takes a copy of, when that is all
// the read does: the variable holds an array and index lies inside it. The
// array gets its owner as GET_RValue gives it. Null otherwise (GET_RValue
// decides what the read does).
inline RValue* Array_ElementToRead(RValue* variable, int32_t index)
{
    if ((variable->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) return nullptr;
    RefDynamicArrayOfRValue* array = variable->pRefArray;
    if (array == nullptr) return nullptr;
    Array_SetOwner(array);
    // One unsigned test for both ends (the length is never negative).
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->m_length) || array->m_Array == nullptr)
        return nullptr;
    return array->m_Array + index;
}

// The element a write of variable[index] replaces, when that is all the
// write does: the variable holds an array of its own code (nothing to copy
// first), writable, and index lies inside it. The array gets its owner as
// SET_RValue gives it. Null otherwise (SET_RValue decides what the write does).
inline RValue* Array_ElementToWrite(RValue* variable, int32_t index)
{
    if ((variable->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) return nullptr;
    RefDynamicArrayOfRValue* array = variable->pRefArray;
    if (array == nullptr || (array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0) return nullptr;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->m_length) || array->m_Array == nullptr)
        return nullptr;
    // The running code's own array, the common case, needs neither a copy nor an owner.
    void* const owner = array->m_Owner;
    if (owner == g_CurrentArrayOwner && owner != nullptr) return array->m_Array + index;
    if (g_fCopyOnWriteEnabled && g_CurrentArrayOwner != owner && array->m_refCount != 1) return nullptr;
    Array_SetOwner(array);
    return array->m_Array + index;
}

// Makes the array newLength long; new elements read as the real 0. Lengths
// above ARRAY_MAX_LENGTH or a failed allocation raise an error and leave the
// array as it was (false). Never shrinks.
bool Array_Grow(RefDynamicArrayOfRValue* array, int64_t newLength);

// --- creation and copy
RefDynamicArrayOfRValue* ARRAY_RefAlloc();
RefDynamicArrayOfRValue* CopyRefArrayAndUnref(RefDynamicArrayOfRValue* array, void* owner);

// --- element access
bool GET_RValue(RValue* result, RValue* value, ZTObjectBase* self, int index, bool forWrite, bool mayGrow);
void SET_RValue(RValue* target, RValue* value, ZTObjectBase* self, int index);
void SET_RValue_Array(RValue* target, RValue* value, ZTObjectBase* self, int index);
RValue* ARRAY_RVAL_RValue(const RValue* value, int index);
// Takes a compiled-code value (a ZTRValue is an RValue record).
RValue* ARRAY_LVAL_RValue(RValue* value, int index);
void GET_RValue_Property(RValue* result, RValue* value, ZTObjectBase* self, int index);
void SET_RValue_Property(RValue* target, RValue* value, ZTObjectBase* self, int index);

// --- native properties
ZTObjectBase* CreateProperty(ZTObjectBase* self, PFUNC_ZTProperty getter, PFUNC_ZTProperty setter);
void RValue_AssignProperty(RValue* value, ZTObjectBase* self, PFUNC_ZTProperty getter, PFUNC_ZTProperty setter);
