// Objects of class "Array" and their element storage.
#include "object-model/Javascript_Array.h"

#include <cmath>
#include <cstdint>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"

namespace {

// Stamped on a cell by SetArrayEntry after each write, whatever flags the stored value came with.
constexpr uint32_t kElementFlags = 6;

// The elements object of an object of class "Array", or null.
ZTObjectBase* ArrayElements(ZTObjectBase* object)
{
    // The class test comes first because arguments objects keep their elements under the same
    // hidden variable; without it they would pass for arrays here.
    if (!JS_HasClass(object, "Array")) return nullptr;
    const RValue* holder = JS_FindVariable(object, JS_HIDDEN_ELEMENTS);
    return holder != nullptr && JSKind(*holder) == VALUE_OBJECT ? holder->pObj : nullptr;
}

// Only overwrites the kind and releases nothing, so the cells must have gone through FREE_RValue
// before, or their references are lost.
void SetCellsUnset(RValue* cells, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) JSSetUnset(cells[i]);
}

// Gives the storage exactly capacity slots; new slots take kind newKind.
bool ResizeStorage(ZTObjectBase* elements, uint32_t capacity, uint32_t newKind)
{
    // Tested before the storage is touched, so a refused size leaves slots and capacity as they
    // were.
    if (capacity > static_cast<uint32_t>(ARRAY_MAX_LENGTH)) {
        ZTError("array size %u is out of range", capacity);
        return false;
    }
    // m_numVars is not changed here and dropped slots are not released; a caller that shrinks the
    // storage must do both first, as F_JS_Array_setLength does.
    const uint32_t old = elements->m_capacity;
    if (capacity == 0) {
        ZTFree(elements->m_slots);
        elements->m_slots = nullptr;
        elements->m_capacity = 0;
        return true;
    }
    auto* slots = static_cast<RValue*>(ZTRealloc(elements->m_slots, static_cast<size_t>(capacity) * sizeof(RValue)));
    // A failed reallocation leaves the old block valid, and m_slots and m_capacity still describe
    // it.
    if (slots == nullptr) return false;
    elements->m_slots = slots;
    // Reallocated memory beyond the old capacity holds arbitrary bytes. Each new slot gets a
    // defined value and kind, because a later FREE_RValue on it reads them. When shrinking, old is
    // not below capacity and the loop does not run.
    for (uint32_t i = old; i < capacity; ++i) {
        slots[i].v64 = 0;
        slots[i].flags = 0;
        slots[i].kind = newKind;
    }
    elements->m_capacity = capacity;
    return true;
}

const char* KeyText(const RValue& key)
{
    return key.pRefString != nullptr && key.pRefString->get() != nullptr ? key.pRefString->get() : "";
}

}  // namespace

void SetArrayEntry(ZTObjectBase* elements, int index, RValue& value)
{
    if (elements == nullptr || index < 0) return;
    CContextStackScope holder(elements);
    const auto at = static_cast<uint32_t>(index);
    if (at >= elements->m_capacity || elements->m_slots == nullptr) {
        // Grows by half so that appending does not reallocate each time, but at least far enough
        // for the index. With capacity 10, index 10 gives 15 slots and index 40 gives 41; with
        // capacity 0, index 0 gives 1. The 64-bit arithmetic keeps the product from wrapping.
        const uint64_t grown = static_cast<uint64_t>(elements->m_capacity) * 3 / 2;
        const uint64_t wanted = grown > static_cast<uint64_t>(at) + 1 ? grown : static_cast<uint64_t>(at) + 1;
        if (wanted > UINT32_MAX || !ResizeStorage(elements, static_cast<uint32_t>(wanted), VALUE_UNSET)) return;
    }
    if (at >= elements->m_numVars) {
        // Slots skipped between the old end and the new index become undefined, so a reader below
        // m_numVars does not meet an unset cell there. Writing index 5 to a three-element array
        // fills 3 and 4, and m_numVars becomes 6.
        for (uint32_t i = elements->m_numVars; i < at; ++i)
            if (JSKind(elements->m_slots[i]) == VALUE_UNSET) SetUndefined(&elements->m_slots[i]);
        elements->m_numVars = at + 1;
    }
    RValue* cell = &elements->m_slots[at];
    // The copy takes its reference before the old cell is released, so storing a value over itself
    // does not free it midway.
    RValue copy;
    COPY_RValue(&copy, &value);
    FREE_RValue(cell);
    *cell = copy;
    cell->flags = kElementFlags;
}

void JSArrayPut(RValue& array, RValue& key, RValue& value)
{
    if (JSKind(array) != VALUE_OBJECT || array.pObj == nullptr) return;
    ZTObjectBase* object = array.pObj;
    ZTObjectBase* elements = ArrayElements(object);
    // The key has to be of kind VALUE_REAL to reach the elements, which is why the property hooks
    // below build theirs with JSSetReal.
    if (elements != nullptr && JSKind(key) == VALUE_REAL) {
        // Negative, fractional, NaN and too large indices are dropped without an error: 2.5 fails
        // the floor test, and NaN fails the first comparison. The range test also makes the cast
        // to int well defined.
        const double index = key.val;
        if (index >= 0.0 && index == std::floor(index) && index < static_cast<double>(ARRAY_MAX_LENGTH))
            SetArrayEntry(elements, static_cast<int>(index), value);
        return;
    }
    if (JSKind(key) != VALUE_STRING) {
        ZTAssertFailed("_pIndex->kind == VALUE_STRING", __FILE__, __LINE__);
        return;
    }
    object->Add(KeyText(key), value, 0);
}

void JSArrayGet(RValue& array, RValue& key, RValue& out)
{
    if (JSKind(array) != VALUE_OBJECT || array.pObj == nullptr) return;
    ZTObjectBase* object = array.pObj;
    if (JS_HasClass(object, "Array")) {
        ZTObjectBase* elements = ArrayElements(object);
        // An undefined key becomes -1, which the range test below turns into an undefined result.
        // The index is read before out is released, so key and out may be the same value.
        const int index = JSKind(key) == VALUE_UNDEFINED ? -1 : INT32_RValue(&key);
        FREE_RValue(&out);
        SetUndefined(&out);
        if (elements == nullptr || index < 0 || static_cast<uint32_t>(index) >= elements->m_numVars ||
            elements->m_slots == nullptr)
            return;
        COPY_RValue(&out, &elements->m_slots[index]);
        return;
    }
    if (JSKind(key) != VALUE_STRING) {
        ZTAssertFailed("_pIndex->kind == VALUE_STRING", __FILE__, __LINE__);
        return;
    }
    // For an object of another class, a missing name leaves out untouched, whereas a missing array
    // element sets it to undefined.
    if (!object->HasValue(KeyText(key))) return;
    const RValue* cell = object->FindValue(KeyText(key));
    // The copy holds its own reference before out is released, in case out held the last one to
    // the same value.
    RValue copy;
    COPY_RValue(&copy, cell);
    FREE_RValue(&out);
    out = copy;
}

int JS_Array_DefineOwnProperty(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag)
{
    double index = 0.0;
    // Names that are not an index, such as "length", are defined as ordinary properties; throwFlag
    // matters only on this path.
    if (!JS_IsIndexName(name, &index)) return JS_DefineOwnProperty_Internal(object, name, descriptor, throwFlag);
    RValue array;
    JSSetObject(array, object);
    RValue key;
    JSSetReal(key, index);
    JSArrayPut(array, key, descriptor);
    return JS_DEFINE_DONE;
}

void JS_Array_GetOwnProperty(ZTObjectBase* object, RValue& out, const char* name)
{
    double index = 0.0;
    if (!JS_IsIndexName(name, &index)) {
        JS_DefaultGetOwnProperty(object, out, name);
        return;
    }
    // Borrowed, as every get-own-property hook hands its value back.
    JSSetUnset(out);
    // The index is compared as a double before it is cast, so a huge digit name cannot wrap onto a
    // valid slot. With three elements, "5" yields undefined.
    ZTObjectBase* elements = ArrayElements(object);
    if (elements != nullptr && elements->m_slots != nullptr && index < static_cast<double>(elements->m_numVars))
        out = elements->m_slots[static_cast<uint32_t>(index)];
    else
        SetUndefined(&out);
}

void JS_Array_Put(ZTObjectBase* object, RValue& value, const char* name)
{
    double index = 0.0;
    if (!JS_IsIndexName(name, &index)) {
        JS_DefineOwnProperty(object, name, value, false);
        return;
    }
    RValue array;
    JSSetObject(array, object);
    RValue key;
    JSSetReal(key, index);
    JSArrayPut(array, key, value);
}

void F_JS_Array_isArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Worked out before result is released, so the answer still holds if result shares storage
    // with args[0].
    const bool isArray =
        argc > 0 && args != nullptr && args[0].kind == VALUE_OBJECT && JS_HasClass(args[0].pObj, "Array");
    FREE_RValue(&result);
    JSSetBool(result, isArray);
}

void F_JS_Array_getLength(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZTObjectBase* elements = ArrayElements(reinterpret_cast<ZTObjectBase*>(self));
    FREE_RValue(&result);
    // The length is the number of elements in use, not the capacity, which growth by half can
    // leave larger. A self that is not an array reports 0.
    JSSetReal(result, elements != nullptr ? static_cast<double>(elements->m_numVars) : 0.0);
}

void F_JS_Array_setLength(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    (void)result;
    ZTObjectBase* elements = ArrayElements(reinterpret_cast<ZTObjectBase*>(self));
    if (elements == nullptr || argc < 1 || args == nullptr) return;
    const uint32_t length = ZTGetUint32(args, 0);
    if (length < elements->m_capacity) {
        // The cut-off cells must be released while they are still in the block, because
        // ResizeStorage discards them without looking. Going from 8 elements to 3 releases slots 3
        // to 7 and then shrinks the block to 3.
        for (uint32_t i = length; i < elements->m_capacity; ++i) FREE_RValue(&elements->m_slots[i]);
        SetCellsUnset(elements->m_slots + length, elements->m_capacity - length);
        elements->m_numVars = length;
    }
    if (length != elements->m_capacity) ResizeStorage(elements, length, VALUE_UNDEFINED);
}
