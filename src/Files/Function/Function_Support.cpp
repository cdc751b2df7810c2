/*
 * Fills script results with new strings, arrays and structs, and supplies the per-thread locale, a
 * callable check and value-to-text rendering that built-ins use. The builders release what the
 * result held before they store the new reference with its flags and kind. Array fillers start
 * from an empty array and then grow it, so a failed growth still leaves a valid empty array. New
 * arrays are stamped with g_CurrentArrayOwner, and g_pFormerResultArray offers one earlier array
 * whose storage can be used again.
 */
#include "Files/Function/Function_Support.h"

#include <cstdarg>
#include <cstring>
#include <locale.h>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Object.h"

namespace {

// The user's environment locale for this thread alone: changing the
// process-wide locale would race with every other thread that formats text.
class ThreadUserLocale {
public:
    ThreadUserLocale() : m_locale(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr)))
    {
        // Falls back to the "C" locale. If that fails too, Get returns null, and callers such as
        // ChangeCase have to allow for it.
        if (m_locale == static_cast<locale_t>(nullptr))
            m_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~ThreadUserLocale()
    {
        if (m_locale != static_cast<locale_t>(nullptr)) freelocale(m_locale);
    }
    // A copy would hold the same handle, and both destructors would free it.
    ThreadUserLocale(const ThreadUserLocale&) = delete;
    ThreadUserLocale& operator=(const ThreadUserLocale&) = delete;

    locale_t Get() const { return m_locale; }

private:
    locale_t m_locale;
};

}  // namespace

locale_t UserLocale()
{
    // Created on a thread's first call and freed when that thread ends, so callers must neither
    // free the handle nor pass it to a thread that may outlive this one.
    static thread_local ThreadUserLocale s_locale;
    return s_locale.Get();
}

ZTObjectBase* Result_NewGenericObject(RValue& result, CInstance* self, CInstance* other)
{
    // Releases the old content, so result must already hold a valid value; uninitialised memory
    // would be freed as if it were one.
    FREE_RValue(&result);
    ZTSetInstance(&result);
    result.flags = 0;
    JS_GenericObjectConstructor(result, self, other, 0, nullptr);
    return result.pObj;
}

// The returned pointer is for filling the array; result is what holds it.
RefDynamicArrayOfRValue* Result_NewArray(RValue& result)
{
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
    array->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    return array;
}

ZTObjectBase* Result_NewStruct(RValue& result)
{
    FREE_RValue(&result);
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    JS_GenericObjectSetup(object);
    object->m_class = "___struct___";
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    return object;
}

void Result_SetString(RValue& result, const char* text) { ZTCreateString(&result, text != nullptr ? text : ""); }

// Takes over the block: its text is copied into result and the block is freed, so the caller must
// not touch it again. A null block gives an empty string.
void Result_SetStringTaking(RValue& result, char* block)
{
    Result_SetString(result, block);
    ZTFree(block);
}

bool IsFunctionValue(const RValue* value)
{
    const uint32_t kind = value->kind & MASK_KIND_RVALUE;
    if (kind == VALUE_OBJECT) return value->pObj != nullptr && JS_IsCallable_Object(value->pObj);
    // Numbers are accepted by kind alone; whether one refers to an existing function is not
    // checked here.
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

void CreateArray(RValue* result, int n, ...)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(*result);
    if (n <= 0 || !Array_Grow(array, n)) return;
    va_list values;
    va_start(values, n);
    // Each extra argument must be a double, so pass 1.0 and not 1; reading an int as a double is
    // undefined. Only val is written, which relies on grown slots already being reals.
    for (int i = 0; i < n; ++i) array->m_Array[i].val = va_arg(values, double);
    va_end(values);
}

namespace {

template <typename T> void SetRealArray(RValue& result, const T* values, int count)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (count <= 0 || !Array_Grow(array, count)) return;
    for (int i = 0; i < count; ++i) array->m_Array[i].val = static_cast<double>(values[i]);
}

}  // namespace

void Result_SetRealArray(RValue& result, const double* values, int count) { SetRealArray(result, values, count); }

void Result_SetRealArrayReusing(RValue& result, const float* values, int count)
{
    RefDynamicArrayOfRValue* array = g_pFormerResultArray;
    // Reuse needs an array that nobody references, with exactly the same length, and a result that
    // holds nothing to release. The elements must all be reals, because only their values and
    // flags are overwritten below and anything else they owned would be lost.
    const auto reusable = [&] {
        if (array == nullptr || Array_GetRef(array) != 0 || array->m_length != count || array->m_Array == nullptr ||
            (result.kind & MASK_KIND_RVALUE) != VALUE_UNDEFINED)
            return false;
        for (int i = 0; i < count; ++i)
            if ((array->m_Array[i].kind & MASK_KIND_RVALUE) != VALUE_REAL) return false;
        return true;
    };
    if (!reusable()) {
        SetRealArray(result, values, count);
        return;
    }
    // Cleared so that the same array cannot be handed out twice.
    g_pFormerResultArray = nullptr;
    // As a new array would be: unflagged, of the running code, held by the result alone.
    for (int i = 0; i < count; ++i) {
        array->m_Array[i].val = static_cast<double>(values[i]);
        array->m_Array[i].flags = 0;
    }
    array->m_arrayFlags = 0;
    array->m_Owner = g_CurrentArrayOwner;
    // Raises the count from the 0 required above to 1, for the result.
    Array_IncRef(array);
    result.pRefArray = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
void Result_SetRealArray(RValue& result, const float* values, int count) { SetRealArray(result, values, count); }

// n counts pairs of a double and a const char*, so n = 2 reads four arguments. Both halves must be
// passed even though one is ignored: a non-null text wins over the number.
void CreateArrayValOrString(RValue* result, int n, ...)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(*result);
    if (n <= 0 || !Array_Grow(array, n)) return;
    va_list pairs;
    va_start(pairs, n);
    for (int i = 0; i < n; ++i) {
        const double real = va_arg(pairs, double);
        const char* text = va_arg(pairs, const char*);
        if (text != nullptr)
            ZTCreateString(&array->m_Array[i], text);
        else
            array->m_Array[i].val = real;
    }
    va_end(pairs);
}

void AddRValueToArray(RefDynamicArrayOfRValue* array, const RValue* value)
{
    if (array == nullptr) return;
    const int length = array->m_Array != nullptr ? array->m_length : 0;
    // The value may live in this very array; growth can move it.
    RValue copy;
    copy.v64 = 0;
    COPY_RValue(&copy, value);
    // The new length is computed in 64 bits, so adding 1 to the largest int cannot overflow.
    if (Array_Grow(array, int64_t{length} + 1)) {
        CContextStackScope holder(array);
        RValue* slot = &array->m_Array[length];
        COPY_RValue(slot, &copy);
    }
    // Releases the temporary copy whether or not the array could grow.
    FREE_RValue(&copy);
}

// A holder that is null or not an array is ignored without an error.
void AddRValueToArray(RValue* holder, const RValue* value)
{
    if (holder == nullptr || (holder->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) return;
    AddRValueToArray(holder->pRefArray, value);
}

// out receives a new block that the caller must free. The previous pointer is overwritten, not
// released.
void GetTextFromArg(const RValue* value, int capacity, char** out)
{
    ZTRenderBuffer rendered(capacity > 0 ? capacity : 16);
    rendered.Render(value);
    *out = ZTStrDup(rendered.Text());
}
