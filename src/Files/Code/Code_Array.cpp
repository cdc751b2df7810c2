/*
 * Implements script arrays as reference-counted objects and carries the reads and writes of
 * variables, array elements and native properties. GET_RValue and SET_RValue first sort out
 * whether a variable holds an array, a property or a plain value, then find the element and hand
 * it to the property functions, which copy it or run its getter or setter. A write may first
 * replace a shared array with a private copy and then grow it, so array pointers and element
 * addresses taken earlier can go stale. Arrays created or copied along the way are passed to
 * DeterminePotentialRoot together with their holder.
 */
#include "Files/Code/Code_Array.h"

#include <cstdint>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Platform/MemoryManager.h"

// Compared with an array's m_Owner before a write: a mismatch is what triggers copy-on-write, so
// this has to name the current owner before the write functions run.
void* g_CurrentArrayOwner = nullptr;
bool g_fCopyOnWriteEnabled = true;
ZTObjectBase* g_pGetRValueContainer = nullptr;
RefDynamicArrayOfRValue* g_pArraySetContainer = nullptr;
RefDynamicArrayOfRValue* g_pFormerResultArray = nullptr;
int g_fIndexOutOfRange = 0;
int g_nIndexOutOfRange1 = 0;
int g_nIndexOutOfRange2 = 0;
int g_nMaxIndexRange1 = 0;
int g_nMaxIndexRange2 = 0;

extern ZTObjectBase* g_pGlobal;

namespace {

// Variables of a native property object.
constexpr int kPropertySelf = 0;
constexpr int kPropertyGetter = 1;
constexpr int kPropertySetter = 2;

inline bool HoldsArray(const RValue* value)
{
    return (value->kind & MASK_KIND_RVALUE) == VALUE_ARRAY;
}

inline bool IsNativeProperty(const RValue* value)
{
    // The whole kind word is compared here, not the masked part as in HoldsArray, so a kind with
    // extra bits set does not count as a property. The null test has to precede the read of
    // m_kind.
    return value->kind == VALUE_OBJECT && value->pObj != nullptr && value->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

inline void ArraySetReal(RValue* value, double d)
{
    value->val = d;
    value->flags = 0;
    value->kind = VALUE_REAL;
}

inline void SetArray(RValue* value, RefDynamicArrayOfRValue* array)
{
    // The old content is overwritten without being released and no count is added: the value takes
    // over the reference the caller got from ARRAY_RefAlloc.
    value->pRefArray = array;
    value->flags = 0;
    value->kind = VALUE_ARRAY;
}

inline void SetPointer(RValue* value, void* p)
{
    value->ptr = p;
    value->flags = 0;
    value->kind = VALUE_PTR;
}

// Holder named when element access creates or replaces an array.
inline ZTObjectBase* GetRValueHolder()
{
    return g_pGetRValueContainer != nullptr ? g_pGetRValueContainer : g_pGlobal;
}

inline ZTObjectBase* ContextHolder()
{
    ZTObjectBase* top = GetContextStackTop();
    return top != nullptr ? top : g_pGlobal;
}

void ReportOutOfRange(int index, const RefDynamicArrayOfRValue* array)
{
    // The failure is only recorded, not raised. Index 5 on an array of 3 leaves 5 in
    // g_nIndexOutOfRange1 and the length 3 in g_nMaxIndexRange1; a null array records length 0.
    g_fIndexOutOfRange = 1;
    g_nIndexOutOfRange1 = index;
    g_nIndexOutOfRange2 = 0;
    g_nMaxIndexRange1 = array != nullptr ? array->m_length : 0;
    g_nMaxIndexRange2 = -1;
}

void ReleaseElements(RefDynamicArrayOfRValue* array)
{
    if (array->m_Array == nullptr) return;
    for (int32_t i = 0; i < array->m_length; ++i) {
        FREE_RValue(&array->m_Array[i]);
        // Marking the element undefined keeps a second pass over the same storage from releasing
        // it again.
        SetUndefined(&array->m_Array[i]);
    }
}

ZTObjectBase* PropertyObject(ZTObjectBase* property, int variable)
{
    const RValue* cell = property->InternalReadZTVar(variable);
    return cell != nullptr ? static_cast<ZTObjectBase*>(cell->ptr) : nullptr;
}

PFUNC_ZTProperty PropertyFunction(ZTObjectBase* property, int variable)
{
    const RValue* cell = property->InternalReadZTVar(variable);
    return cell != nullptr ? reinterpret_cast<PFUNC_ZTProperty>(cell->ptr) : nullptr;
}

// The self a property function runs with: the bound one, else the caller's.
// Instances derive from ZTObjectBase alone, so the object and instance
// addresses coincide.
CInstance* PropertySelf(ZTObjectBase* property, ZTObjectBase* self)
{
    ZTObjectBase* bound = PropertyObject(property, kPropertySelf);
    return reinterpret_cast<CInstance*>(bound != nullptr ? bound : self);
}

}  // namespace

// --- the array object

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue()
    : ZTObjectBase(0, VALUE_UNSET), m_refCount(1), m_arrayFlags(0), m_Array(nullptr), m_Owner(nullptr), m_length(0)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_ARRAY;
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue()
{
    // Elements go before the block they live in. After ThreadFree the length is already 0, so only
    // the block is left to free.
    ReleaseElements(this);
    MemoryManager::Free(m_Array);
    m_Array = nullptr;
    m_length = 0;
}

bool RefDynamicArrayOfRValue::Mark4GC(unsigned* bits, int numSlots)
{
    // When the base class returns false the elements are not visited.
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_Array != nullptr)
        for (int32_t i = 0; i < m_length; ++i) AddGCRefRValue(&m_Array[i], this);
    return true;
}

void RefDynamicArrayOfRValue::Free(bool final)
{
    // The elements are released by the destructor; the object must not be touched after this call.
    ZTObjectBase::FreeVars(this, final, nullptr);
    delete this;
}

void RefDynamicArrayOfRValue::ThreadFree(bool final, GCContext* context)
{
    ZTObjectBase::FreeVars(this, final, context);
    if (context == nullptr) {
        ReleaseElements(this);
        m_length = 0;
        delete this;
        return;
    }
    // Counts of strings and arrays are main-thread state: their drops wait for
    // the main thread, and the storage they live in stays until the next batch.
    if (m_Array != nullptr) {
        for (int32_t i = 0; i < m_length; ++i) {
            RValue* element = &m_Array[i];
            const uint32_t kind = element->kind & MASK_KIND_RVALUE;
            if (kind == VALUE_STRING || kind == VALUE_ARRAY) {
                context->AddRValToDecRef(element, false);
            } else {
                FREE_RValue(element);
                SetUndefined(element);
            }
        }
    }
    // The destructor releases elements up to m_length, so a zero length keeps it from dropping the
    // queued strings and arrays a second time. m_Array stays set so that the block itself is still
    // freed.
    m_length = 0;
    context->AddArrayToFree(this);
}

bool Array_Grow(RefDynamicArrayOfRValue* array, int64_t newLength)
{
    // Arrays never shrink here; a smaller or equal length succeeds without any change.
    if (newLength <= array->m_length) return true;
    if (newLength > ARRAY_MAX_LENGTH) {
        ZTError("Array index %lld is beyond the largest array size of %lld elements",
                static_cast<long long>(newLength - 1), static_cast<long long>(ARRAY_MAX_LENGTH));
        return false;
    }
    const size_t bytes = static_cast<size_t>(newLength) * sizeof(RValue);
    // A first block comes cleared, and zero bytes are the real 0: its
    // elements need no store of their own (a large block fresh from the
    // kernel is then not touched before the script writes it).
    static_assert(VALUE_REAL == 0, "a cleared element reads as the real 0");
    if (array->m_Array == nullptr) {
        auto* fresh = static_cast<RValue*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
        if (fresh == nullptr) return false;  // the memory manager has reported it
        array->m_Array = fresh;
        array->m_length = static_cast<int32_t>(newLength);
        return true;
    }
    // The request covers exactly newLength elements, with no spare room. The fields are stored
    // only after success, so a failure leaves m_Array and m_length as they were.
    auto* storage = static_cast<RValue*>(MemoryManager::ReAlloc(array->m_Array, bytes, __FILE__, __LINE__));
    if (storage == nullptr) return false;  // the memory manager has reported it
    // Pool blocks may come back larger than asked and not cleared past the
    // old size, so the new elements are set here.
    for (int64_t i = array->m_length; i < newLength; ++i) {
        storage[i].v64 = 0;
        storage[i].flags = 0;
        storage[i].kind = VALUE_REAL;
    }
    array->m_Array = storage;
    array->m_length = static_cast<int32_t>(newLength);
    return true;
}

RefDynamicArrayOfRValue* ARRAY_RefAlloc()
{
    // The new array has a count of one, which belongs to the caller, no owner and no storage.
    return new RefDynamicArrayOfRValue();
}

// Uses up the caller's reference to the old array and returns a copy with a count of one. With two
// holders, the old array keeps one count and the copy has the other. The caller must store the
// result in place of the old pointer, which may be gone. If storage cannot be allocated the copy
// is empty, and the old reference is dropped all the same.
RefDynamicArrayOfRValue* CopyRefArrayAndUnref(RefDynamicArrayOfRValue* array, void* owner)
{
    if (array == nullptr) return nullptr;

    auto* copy = new RefDynamicArrayOfRValue();
    copy->m_Owner = owner;
    const int32_t length = array->m_Array != nullptr ? array->m_length : 0;
    if (length > 0) {
        copy->m_Array = static_cast<RValue*>(
            MemoryManager::Alloc(static_cast<size_t>(length) * sizeof(RValue), __FILE__, __LINE__, true));
        if (copy->m_Array != nullptr) {
            copy->m_length = length;
            // The copy is on top of the context stack while its elements are filled, so it counts
            // as the current holder.
            PushContextStack(copy);
            for (int32_t i = 0; i < length; ++i) COPY_RValue(&copy->m_Array[i], &array->m_Array[i]);
            PopContextStack(1);
        }
    }
    // Dropped only after copying, since this may be the last reference to the source elements.
    Array_DecRef(array);
    return copy;
}

// --- native properties

void GET_RValue_Property(RValue* result, RValue* value, ZTObjectBase* self, int index)
{
    if (!IsNativeProperty(value)) {
        // Releasing result first would destroy the value about to be copied.
        if (result == value) return;
        FREE_RValue(result);
        COPY_RValue(result, value);
        return;
    }
    ZTObjectBase* property = value->pObj;
    PFUNC_ZTProperty getter = PropertyFunction(property, kPropertyGetter);
    if (getter == nullptr) {
        ZTError("Unable to get property");
        return;
    }
    CInstance* runSelf = PropertySelf(property, self);
    if (runSelf == nullptr) {
        ZTError("Dynamically bound property called with NULL self");
        return;
    }
    RValue argument;
    argument.v64 = index;
    argument.flags = 0;
    argument.kind = VALUE_INT64;
    RValue* arguments[1] = {&argument};
    getter(runSelf, runSelf, *reinterpret_cast<ZTRValue*>(result), 1, reinterpret_cast<ZTRValue**>(arguments));
    // A collectable result from the getter is tied to the holder on top of the context stack.
    if (KindInSet(result->kind, KIND_MASK_GC_RESULT)) DeterminePotentialRoot(GetContextStackTop(), result->pObj);
}

void SET_RValue_Property(RValue* target, RValue* value, ZTObjectBase* self, int index)
{
    if (!IsNativeProperty(target)) {
        if (target == value) return;
        FREE_RValue(target);
        COPY_RValue(target, value);
        return;
    }
    ZTObjectBase* property = target->pObj;
    PFUNC_ZTProperty setter = PropertyFunction(property, kPropertySetter);
    if (setter == nullptr) {
        ZTError("Unable to set property");
        return;
    }
    CInstance* runSelf = PropertySelf(property, self);
    if (runSelf == nullptr) {
        ZTError("Dynamically bound property called with NULL self");
        return;
    }
    // Receives whatever the setter returns, which is then discarded. It starts unset so that it
    // can be released even if the setter writes nothing.
    RValue scratch;
    scratch.v64 = 0;
    scratch.flags = 0;
    scratch.kind = VALUE_UNSET;
    RValue indexValue;
    indexValue.v64 = index;
    indexValue.flags = 0;
    indexValue.kind = VALUE_INT64;
    RValue* arguments[2] = {value, &indexValue};
    setter(runSelf, runSelf, *reinterpret_cast<ZTRValue*>(&scratch), 1, reinterpret_cast<ZTRValue**>(arguments));
    FREE_RValue(&scratch);
}

// The three variables hold plain pointers. A null self makes the property dynamic: it runs with
// the self of whoever accesses it. A null getter or setter makes that access report an error.
ZTObjectBase* CreateProperty(ZTObjectBase* self, PFUNC_ZTProperty getter, PFUNC_ZTProperty setter)
{
    ZTObjectBase* property = ZTObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    property->m_pPrototype = nullptr;
    property->m_class = "Property";
    property->m_flags = ZTOBJ_FLAG_EXTENSIBLE;
    SetPointer(property->InternalGetZTVar(kPropertySelf), self);
    SetPointer(property->InternalGetZTVar(kPropertyGetter), reinterpret_cast<void*>(getter));
    SetPointer(property->InternalGetZTVar(kPropertySetter), reinterpret_cast<void*>(setter));
    return property;
}

void RValue_AssignProperty(RValue* value, ZTObjectBase* self, PFUNC_ZTProperty getter, PFUNC_ZTProperty setter)
{
    // The previous content is not released, so value must hold nothing that needs it.
    value->pObj = CreateProperty(self, getter, setter);
    value->flags = 0;
    value->kind = VALUE_OBJECT;
}

// --- element access

bool GET_RValue(RValue* result, RValue* value, ZTObjectBase* self, int index, bool forWrite, bool mayGrow)
{
    RefDynamicArrayOfRValue* array;
    if (!HoldsArray(value)) {
        if (index == ARRAY_INDEX_NO_INDEX || !forWrite) {
            // A property accepts an index, which is passed to its getter. For other values the
            // error is followed by a read of the whole value.
            if (index != ARRAY_INDEX_NO_INDEX && !IsNativeProperty(value))
                ZTError("trying to index a variable which is not an array");
            GET_RValue_Property(result, value, self, index);
            return true;
        }
        // An indexed write makes the variable an array.
        FREE_RValue(value);
        array = ARRAY_RefAlloc();
        SetArray(value, array);
        DeterminePotentialRoot(GetRValueHolder(), array);
    } else {
        array = value->pRefArray;
        if (index == ARRAY_INDEX_NO_INDEX) {
            if (array != nullptr) Array_SetOwner(array);
            if (result != value) {
                FREE_RValue(result);
                COPY_RValue(result, value);
            }
            return true;
        }
    }

    if (array != nullptr) Array_SetOwner(array);
    if (index >= 0 && array != nullptr) {
        if (forWrite && mayGrow) {
            // The private copy is taken before growing, so other holders of
            // the shared array never see it change.
            if (g_fCopyOnWriteEnabled && g_CurrentArrayOwner != array->m_Owner) {
                array = CopyRefArrayAndUnref(array, g_CurrentArrayOwner);
                value->pRefArray = array;
                DeterminePotentialRoot(GetRValueHolder(), array);
            }
            if (index >= array->m_length) Array_Grow(array, int64_t{index} + 1);
        }
        // Tested again because Array_Grow may have failed; such a write falls through to the
        // out-of-range result.
        if (index < array->m_length && array->m_Array != nullptr) {
            RValue* element = &array->m_Array[index];
            if (!forWrite) {
                GET_RValue_Property(result, element, self, index);
                g_pArraySetContainer = nullptr;
                return true;
            }
            // Writers always receive an array element: this is how
            // two-dimensional writes create their rows.
            if (!HoldsArray(element) || element->pRefArray == nullptr) {
                FREE_RValue(element);
                RefDynamicArrayOfRValue* row = ARRAY_RefAlloc();
                SetArray(element, row);
                DeterminePotentialRoot(array, row);
            }
            FREE_RValue(result);
            // The address points into the array's storage, so it holds only until that array grows
            // or is released. g_pArraySetContainer names the array it belongs to.
            SetPointer(result, element);
            g_pArraySetContainer = array;
            return true;
        }
    }

    ReportOutOfRange(index, array);
    FREE_RValue(result);
    ArraySetReal(result, 0.0);
    return false;
}

void SET_RValue_Array(RValue* target, RValue* value, ZTObjectBase* self, int index)
{
    RefDynamicArrayOfRValue* array = HoldsArray(target) ? target->pRefArray : nullptr;
    if (array == nullptr) {
        ReportOutOfRange(index, nullptr);
        return;
    }
    memLogPushContext("Array Set Value");
    if ((array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0) ZTError("Unable to write to immutable array");

    if (index >= array->m_length) {
        // The value may be an element of this very array; growth can move it.
        const RValue* oldStorage = array->m_Array;
        // The position is worked out as integers before growing, because the old block may be gone
        // afterwards. If value is element 2 of 3 and index 9 is set, value is pointed at element 2
        // of the new block.
        const auto at = reinterpret_cast<uintptr_t>(value);
        const auto begin = reinterpret_cast<uintptr_t>(oldStorage);
        const bool inside = oldStorage != nullptr && at >= begin &&
                            at < begin + static_cast<uintptr_t>(array->m_length) * sizeof(RValue);
        if (!Array_Grow(array, int64_t{index} + 1)) {
            memLogPopContext();
            return;
        }
        if (inside) value = array->m_Array + (at - begin) / sizeof(RValue);
    }
    // A negative index is never at or above the length, so it gets here without growing the array.
    if (index < 0) {
        ReportOutOfRange(index, array);
        memLogPopContext();
        return;
    }
    {
        // The array is the current holder while the element is stored. If the element is a native
        // property, its setter runs instead of being overwritten.
        CContextStackScope holder(array);
        SET_RValue_Property(&array->m_Array[index], value, self, index);
    }
    memLogPopContext();
}

void SET_RValue(RValue* target, RValue* value, ZTObjectBase* self, int index)
{
    const bool isArray = HoldsArray(target);
    if (!isArray && index == ARRAY_INDEX_NO_INDEX) {
        SET_RValue_Property(target, value, self, index);
        return;
    }
    // An indexed write to a property goes to its setter along with the index; without this test
    // the property would be replaced by an array.
    if (target->kind == VALUE_OBJECT && IsNativeProperty(target)) {
        SET_RValue_Property(target, value, self, index);
        return;
    }
    if (isArray && index == ARRAY_INDEX_NO_INDEX) {
        if (target == value) return;
        if (HoldsArray(value) && value->pRefArray != nullptr) Array_SetOwner(value->pRefArray);
        FREE_RValue(target);
        // Clears the released pointer before the copy is made.
        SetUndefined(target);
        COPY_RValue(target, value);
        return;
    }
    if (isArray && target->pRefArray != nullptr) {
        RefDynamicArrayOfRValue* array = target->pRefArray;
        // A private copy is needed only when the array has another owner and another holder. With
        // a count of one this variable is the sole holder and the write happens in place.
        if (g_fCopyOnWriteEnabled && g_CurrentArrayOwner != array->m_Owner && array->m_refCount != 1) {
            array = CopyRefArrayAndUnref(array, g_CurrentArrayOwner);
            target->pRefArray = array;
            DeterminePotentialRoot(ContextHolder(), array);
        }
        Array_SetOwner(array);
        SET_RValue_Array(target, value, self, index);
        return;
    }

    // The variable becomes an array. A value that is the variable itself is
    // kept aside first, or turning the variable into an array would lose it.
    RValue kept;
    // For x = 5 and then x[3] = x, the 5 is kept aside, x becomes an array of four with 0 in
    // elements 0 to 2, and element 3 receives the 5.
    const bool aliased = target == value;
    if (aliased) {
        COPY_RValue(&kept, value);
        value = &kept;
    }
    FREE_RValue(target);
    RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
    SetArray(target, array);
    DeterminePotentialRoot(ContextHolder(), array);
    Array_SetOwner(array);
    SET_RValue_Array(target, value, self, index);
    // SET_RValue_Array has stored its own copy by now, so the one kept aside is released.
    if (aliased) FREE_RValue(&kept);
}

// Gives the address of an element for reading, without copying or growing. Only an unset value is
// reported; a non-array or an index outside the array quietly gives null. The address lasts until
// the array grows or is released.
RValue* ARRAY_RVAL_RValue(const RValue* value, int index)
{
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_UNSET) {
        ZTError("ARRAY argument is unset");
        return nullptr;
    }
    if (!HoldsArray(value)) return nullptr;
    RefDynamicArrayOfRValue* array = value->pRefArray;
    if (array == nullptr || array->m_Array == nullptr || index < 0 || index >= array->m_length) return nullptr;
    return &array->m_Array[index];
}

// Gives the address of an element for writing, after making value an array if needed, unsharing it
// and growing it. Setting index 4 on an empty array yields five elements. A property stored in the
// element is not run, since the caller gets the raw cell.
RValue* ARRAY_LVAL_RValue(RValue* value, int index)
{
    RefDynamicArrayOfRValue* array = HoldsArray(value) ? value->pRefArray : nullptr;
    if (array == nullptr) {
        FREE_RValue(value);
        array = ARRAY_RefAlloc();
        array->m_Owner = g_CurrentArrayOwner;
        SetArray(value, array);
        DeterminePotentialRoot(ContextHolder(), array);
    } else if (g_fCopyOnWriteEnabled && g_CurrentArrayOwner != array->m_Owner && array->m_refCount != 1) {
        array = CopyRefArrayAndUnref(array, g_CurrentArrayOwner);
        value->pRefArray = array;
        DeterminePotentialRoot(ContextHolder(), array);
    }
    if ((array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0) ZTError("Unable to write to immutable array");
    if (index >= array->m_length && !Array_Grow(array, int64_t{index} + 1)) return nullptr;
    // By this point value may already have been turned into an array or given a private copy, even
    // though null is returned.
    if (index < 0) return nullptr;
    return &array->m_Array[index];
}
