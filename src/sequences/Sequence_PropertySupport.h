// What the native property accessors of sequence objects share: their
// arguments, the "no index" rule, result setters and the list get.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Support.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Base.h"

namespace seqprop {

using Accessor = ZTRValue& (*)(CInstance*, CInstance*, ZTRValue&, int, ZTRValue**);

inline RValue& Out(ZTRValue& result) { return reinterpret_cast<RValue&>(result); }
inline RValue* Arg(ZTRValue** args, int i) { return args != nullptr ? reinterpret_cast<RValue*>(args[i]) : nullptr; }

// The object behind self when it is of class T. A struct may borrow a
// prototype of these classes; its accessors then find nothing and change nothing.
template <class T> T* SelfAs(CInstance* self) { return dynamic_cast<T*>(reinterpret_cast<ZTObjectBase*>(self)); }

// Whether an array index came with the access; the runner passes the index
// -2147483648 for "none".
inline bool IndexGiven(const RValue* index, int& at)
{
    if (index == nullptr) return false;
    int64_t value;
    switch (index->kind & MASK_KIND_RVALUE) {
    case VALUE_INT64: value = index->v64; break;
    case VALUE_INT32: value = index->v32; break;
    case VALUE_REAL: value = RealToInt64(index->val); break;
    default: return false;
    }
    if (value == ARRAY_INDEX_NO_INDEX) return false;
    at = static_cast<int>(value);
    return true;
}

// Scalar properties refuse an index: true when the access may go on.
inline bool NoIndexOrError(const RValue* index)
{
    int at;
    if (!IndexGiven(index, at)) return true;
    ZTError("trying to index a property which is not an array");
    return false;
}

inline void SetReal(RValue& out, double value)
{
    FREE_RValue(&out);
    MakeReal(&out, value);
}

inline void SetInt32(RValue& out, int32_t value)
{
    FREE_RValue(&out);
    out.v64 = 0;
    out.v32 = value;
    out.flags = 0;
    out.kind = VALUE_INT32;
}

inline void SetObject(RValue& out, ZTObjectBase* object)
{
    FREE_RValue(&out);
    out.pObj = object;
    out.flags = 0;
    out.kind = VALUE_OBJECT;
}

// The object, or the real -1 when there is none.
inline void SetObjectOrNone(RValue& out, ZTObjectBase* object)
{
    if (object != nullptr)
        SetObject(out, object);
    else
        SetReal(out, -1.0);
}

// Replaces an owned text with a copy of a value's text form.
inline void ReplaceText(char*& field, RValue* value)
{
    char* copy = ZTStrDup(ZTGetString(value, 0));
    MemoryManager::Free(field);
    field = copy;
}

// A non-null object of that kind in a value, or null.
inline ZTObjectBase* ObjectOfKind(const RValue& value, int kind)
{
    if ((value.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || value.pObj == nullptr) return nullptr;
    return value.pObj->m_kind == kind ? value.pObj : nullptr;
}

// Destroys every object of an owned list that keep does not claim, each
// once however often the list holds it: while the collector is off, a
// list set may have placed one object in several entries.
template <typename T, typename Keep> void DestroyEachOnce(T* const* list, int length, Keep keep)
{
    if (length <= 0) return;
    std::vector<T*> distinct(list, list + length);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (T* object : distinct)
        if (object != nullptr && !keep(object)) delete object;
}

// --- accessors over one field of class C

// Texts read as strings, flags as 1 or 0, numbers as reals.
template <class C, auto Field>
ZTRValue& GetField(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    C* object = SelfAs<C>(self);
    if (object == nullptr || !NoIndexOrError(Arg(args, 0))) return result;
    const auto& value = object->*Field;
    using T = std::remove_cv_t<std::remove_reference_t<decltype(value)>>;
    if constexpr (std::is_same_v<T, char*>)
        Result_SetString(Out(result), value);
    else if constexpr (std::is_same_v<T, bool>)
        SetReal(Out(result), value ? 1.0 : 0.0);
    else
        SetReal(Out(result), static_cast<double>(value));
    return result;
}

// Stores the value in the field's own kind (a text as an owned copy); with
// AtLeastZero a negative number stores 0. The object then counts as changed,
// so caches built from it are rebuilt.
template <class C, auto Field, bool AtLeastZero = false>
ZTRValue& SetField(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    C* object = SelfAs<C>(self);
    if (object == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    RValue* value = Arg(args, 0);
    auto& field = object->*Field;
    using T = std::remove_cv_t<std::remove_reference_t<decltype(field)>>;
    if constexpr (std::is_same_v<T, char*>) {
        ReplaceText(field, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        field = BOOL_RValue(value);
    } else if constexpr (std::is_same_v<T, float>) {
        const float v = static_cast<float>(REAL_RValue(value));
        field = AtLeastZero && !(v >= 0.0f) ? 0.0f : v;
    } else {
        static_assert(std::is_same_v<T, int32_t>);
        field = INT32_RValue(value);
    }
    object->SignalChange();
    return result;
}

// The array a set was given: null (ignored) for a value that is not an
// array or has none behind it. count is its length; data is missing when
// count is positive and no element buffer exists.
inline const RefDynamicArrayOfRValue* ArrayArg(const RValue* value, int& count)
{
    count = 0;
    if (value == nullptr || (value->kind & MASK_KIND_RVALUE) != VALUE_ARRAY || value->pRefArray == nullptr)
        return nullptr;
    count = value->pRefArray->m_length > 0 ? value->pRefArray->m_length : 0;
    return value->pRefArray;
}

// The list get: without an index a new array of count objects (from at(i),
// in order); with one, that object or the range error in the given wording.
// A missing object reads as the real -1.
template <typename At>
void ListGet(RValue& out, const RValue* index, int count, At at,
             const char* rangeError = "trying to access index %d from an array with %d elements")
{
    int i;
    if (IndexGiven(index, i)) {
        if (i < 0 || i >= count) {
            ZTError(rangeError, i, count);
            return;
        }
        SetObjectOrNone(out, at(i));
        return;
    }
    RefDynamicArrayOfRValue* array = Result_NewArray(out);
    if (count <= 0 || !Array_Grow(array, count)) return;
    for (int k = 0; k < count; ++k) {
        ZTObjectBase* object = at(k);
        RValue& element = array->m_Array[k];
        if (object == nullptr) {
            MakeReal(&element, -1.0);
            continue;
        }
        element.pObj = object;
        element.flags = 0;
        element.kind = VALUE_OBJECT;
        DeterminePotentialRoot(array, object);
    }
}

// The list get of a chain of objects linked through Next, from first on.
template <typename T, T* T::*Next> void ChainGet(RValue& out, const RValue* index, T* first)
{
    int count = 0;
    for (T* t = first; t != nullptr; t = t->*Next) ++count;
    T* cursor = first;
    int cursorAt = 0;
    ListGet(out, index, count, [&](int i) {
        // A whole list is read front to back; an indexed read starts at the front.
        if (i < cursorAt) {
            cursor = first;
            cursorAt = 0;
        }
        for (; cursorAt < i; ++cursorAt) cursor = cursor->*Next;
        return cursor;
    });
}

// Attaches a class's shared prototype with its property table.
template <int N>
void AttachPrototype(ZTObjectBase* object, ZTObjectBase** prototype, const char* className, const char* prototypeName,
                     PropListEntry (&table)[N])
{
    JS_SharedPrototypeObjectConstructor(object, prototype, className, prototypeName, table, N);
}

}  // namespace seqprop
