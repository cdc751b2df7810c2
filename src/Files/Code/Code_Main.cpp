// Script values: release, copy, conversion, kind names and the saved-game form.
#include "Files/Code/RValue.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Support/Support_Hash.h"
#include "object-model/Javascript_Core.h"

// --- release and copy

void FREE_RValue__Pre(RValue* value)
{
    // Only the payload is released. The kind stays as it was, and so does an array's pointer, so
    // the value needs a new kind or payload before anyone reads it again. Mark bits outside the
    // mask play no part in choosing the case.
    switch (value->kind & MASK_KIND_RVALUE) {
    case VALUE_STRING:
        value->pRefString = RefString::remove(value->pRefString);
        break;
    case VALUE_ARRAY:
        if (value->pRefArray != nullptr) {
            Array_DecRef(value->pRefArray);
            Array_SetOwner(value->pRefArray);
        }
        break;
    case VALUE_PTR:
        // A pointer without the owned flag belongs to someone else and is left alone.
        if ((value->flags & RVALUE_FLAG_OWNED) != 0 && value->ptr != nullptr) {
            delete static_cast<RValueOwnedTarget*>(value->ptr);
            value->ptr = nullptr;  // a second release must not destroy it again
        }
        break;
    default:
        break;
    }
}

// Fills in the payload only. The kind and flags of dst are not written here, and its old payload
// is overwritten without a release, so the caller must handle both. An array ends up shared
// between the two values with its count raised, not duplicated.
void COPY_RValue_do__Post(RValue* dst, const RValue* src)
{
    switch (src->kind & MASK_KIND_RVALUE) {
    case VALUE_STRING:
        dst->pRefString = RefString::assign(src->pRefString);
        break;
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* array = src->pRefArray;
        dst->pRefArray = array;
        if (array != nullptr) {
            Array_IncRef(array);
            Array_SetOwner(array);
            // Nothing here says which container dst sits in, so the top of the context stack is
            // named to the collector as the holder.
            DeterminePotentialRoot(GetContextStackTop(), array);
        }
        break;
    }
    case VALUE_OBJECT:
        dst->pObj = src->pObj;
        if (src->pObj != nullptr) DeterminePotentialRoot(GetContextStackTop(), src->pObj);
        break;
    default:
        dst->v64 = src->v64;
        break;
    }
}

// Unlike the plain copy, this one writes kind and flags itself and gives dst an array of its own.
// Objects are not duplicated: they take the default case, so both values point at the same object.
// The old content of dst is overwritten without a release.
void DEEP_COPY_RValue(RValue* dst, const RValue* src)
{
    dst->kind = src->kind;
    dst->flags = src->flags;
    switch (src->kind & MASK_KIND_RVALUE) {
    case VALUE_STRING:
        dst->pRefString = RefString::assign(src->pRefString);
        break;
    case VALUE_ARRAY:
        dst->pRefArray = CopyRefArrayAndUnref(src->pRefArray, g_CurrentArrayOwner);
        break;
    case VALUE_INT32:
        // Clearing all 64 bits first keeps stale upper bits out of code that reads v64 whatever
        // the kind.
        dst->v64 = 0;
        dst->v32 = src->v32;
        break;
    default:
        dst->v64 = src->v64;
        break;
    }
}

// --- kind names

namespace {

// Indexed directly by the masked kind number, so the order is the mapping: a name inserted in the
// middle would rename every kind after it.
const char* const kKindNames[] = {
    "number", "string", "array", "ptr", "vec3", "undefined", "struct", "int32",
    "vec4", "vec44", "int64", "accessor", "null", "bool", "iterator", "ref",
};

}  // namespace

const char* KindName(const RValue* value)
{
    uint32_t kind = value->kind & MASK_KIND_RVALUE;
    // The table has 16 names, so a kind of 16 or more must be caught before the lookup.
    if (kind >= sizeof(kKindNames) / sizeof(kKindNames[0])) return "unknown";
    if (kind == VALUE_OBJECT && value->pObj != nullptr && JS_IsCallable_Object(value->pObj)) return "method";
    return kKindNames[kind];
}

// --- conversions

namespace {

// Gives null for a string value without a record. The converters below turn that into zero, false
// or null without raising an error, while text that fails to parse as a number or bool is
// reported.
inline const char* StringText(const RValue* value)
{
    return value->pRefString != nullptr ? value->pRefString->get() : nullptr;
}


// The number of an object through the object model (a real or an int64),
// read by convert; 0 when there is none, after reporting through fail.
template <typename Convert, typename Fail>
auto ObjectNumber(const RValue* value, bool preferInt64, Convert convert, Fail fail) -> decltype(convert(value))
{
    // Starting as a real zero makes out valid to release whatever the object model leaves in it.
    RValue out;
    out.v64 = 0;
    out.flags = 0;
    out.kind = VALUE_REAL;
    if (value->pObj == nullptr) {
        fail();
        return 0;
    }
    int status = F_JS_ToNumber(out, *value, preferInt64);
    // A script exception is already on its way, so reporting here would put a second error on top
    // of it.
    if (status == JS_STATUS_UNWINDING) return 0;
    // An object as the answer counts as failure: converting it would lead straight back into this
    // function, possibly without end.
    if (status != JS_STATUS_OK || (out.kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        FREE_RValue(&out);
        fail();
        return 0;
    }
    const auto n = convert(&out);
    FREE_RValue(&out);
    return n;
}

}  // namespace

// Arrays, pointers and undefined have no case of their own and end in the default error, which
// gives 0. If ZTError returns, the caller carries on with that 0.
double REAL_RValue_Ex(const RValue* value)
{
    uint32_t kind = value->kind & MASK_KIND_RVALUE;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return 0.0;
        double d = 0.0;
        if (tryParseDouble(text, d)) return d;
        ZTError("unable to convert string \"%s\" to number", text);
        return 0.0;
    }
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(value->v32);
    case VALUE_INT64:
        // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 comes back as
        // 9007199254740992.
        return static_cast<double>(value->v64);
    case VALUE_OBJECT:
        return ObjectNumber(value, false, REAL_RValue,
                            [&] { ZTError("REAL argument incorrect type %s", KindName(value)); });
    case VALUE_UNSET:
        ZTError("REAL argument is unset");
        return 0.0;
    default:
        ZTError("REAL argument incorrect type %s", KindName(value));
        return 0.0;
    }
}

// Wider whole numbers are cut to their low 32 bits rather than clamped: the int64 4294967301,
// which is 2^32 + 5, gives 5. Pointers are cut in the same way.
int32_t INT32_RValue(const RValue* value)
{
    uint32_t kind = value->kind & MASK_KIND_RVALUE;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return RealToInt32(value->val);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return 0;
        int64_t n = 0;
        // The text is parsed at 64 bits and then cut, so "4294967301" gives 5 just as the int64 of
        // that value does. The step through uint32_t drops the upper half.
        if (tryParseInt64(text, n)) return static_cast<int32_t>(static_cast<uint32_t>(n));
        ZTError("unable to convert string \"%s\" to integer", text);
        return 0;
    }
    case VALUE_ARRAY:
        ZTError("I32 argument is array");
        return 0;
    case VALUE_PTR:
        return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value->ptr)));
    case VALUE_UNDEFINED:
        ZTError("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT:
        return ObjectNumber(value, false, INT32_RValue, [&] { ZTError("I32 argument incorrect type %d", kind); });
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32;
    case VALUE_INT64:
        return static_cast<int32_t>(static_cast<uint32_t>(value->v64));
    case VALUE_UNSET:
        ZTError("I32 argument is unset");
        return 0;
    default:
        ZTError("I32 argument incorrect type %d", kind);
        return 0;
    }
}

// Follows the same cases as INT32_RValue but keeps the full width, so int64 values and parsed
// texts pass through unchanged.
int64_t INT64_RValue(const RValue* value)
{
    uint32_t kind = value->kind & MASK_KIND_RVALUE;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return RealToInt64(value->val);
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return 0;
        int64_t n = 0;
        if (tryParseInt64(text, n)) return n;
        ZTError("unable to convert string \"%s\" to int64", text);
        return 0;
    }
    case VALUE_ARRAY:
        ZTError("INT64 argument is array");
        return 0;
    case VALUE_PTR:
        return static_cast<int64_t>(reinterpret_cast<intptr_t>(value->ptr));
    case VALUE_UNDEFINED:
        ZTError("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT:
        // Asking the object model for an int64 first avoids the detour through a double, which
        // would round numbers beyond 2^53.
        return ObjectNumber(value, true, INT64_RValue, [&] { ZTError("I64 argument incorrect type %d", kind); });
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32;
    case VALUE_INT64:
        return value->v64;
    case VALUE_UNSET:
        ZTError("I64 argument is unset");
        return 0;
    default:
        ZTError("I64 argument incorrect type %d", kind);
        return 0;
    }
}

// True means clearly positive, not merely nonzero: for reals 0.5 and -1 are false and 0.6 is true,
// and for whole numbers -3 is false and 1 is true.
bool BOOL_RValue(const RValue* value)
{
    uint32_t kind = value->kind & MASK_KIND_RVALUE;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val > 0.5;
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return false;
        bool b = false;
        if (tryParseBool(text, b)) return b;
        ZTError("unable to convert string \"%s\" to bool", text);
        return false;
    }
    case VALUE_ARRAY:
        ZTError("bool argument is array");
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return value->ptr != nullptr;
    // Undefined is simply false here, whereas the numeric and pointer conversions report it as an
    // error.
    case VALUE_UNDEFINED:
        return false;
    case VALUE_INT32:
    case VALUE_REF:
        return value->v32 > 0;
    case VALUE_INT64:
        return value->v64 > 0;
    case VALUE_UNSET:
        ZTError("bool argument is unset");
        return false;
    default:
        ZTError("bool argument incorrect type %d", kind);
        return false;
    }
}

void* PTR_RValue(const RValue* value)
{
    uint32_t kind = value->kind & MASK_KIND_RVALUE;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return reinterpret_cast<void*>(static_cast<intptr_t>(RealToInt64(value->val)));
    case VALUE_STRING: {
        const char* text = StringText(value);
        if (text == nullptr) return nullptr;
        // The text is read as hexadecimal with or without a 0x prefix, so "1F" and "0x1F" both
        // give address 31. Reading stops at the first character that does not fit, and a text with
        // no digits gives null without an error.
        return reinterpret_cast<void*>(static_cast<intptr_t>(std::strtoll(text, nullptr, 16)));
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
        return value->ptr;
    case VALUE_UNDEFINED:
        ZTError("PTR argument is undefined");
        return nullptr;
    case VALUE_INT32:
    case VALUE_REF:
        return reinterpret_cast<void*>(static_cast<intptr_t>(value->v32));
    case VALUE_INT64:
        return reinterpret_cast<void*>(static_cast<intptr_t>(value->v64));
    case VALUE_UNSET:
        ZTError("PTR argument is unset");
        return nullptr;
    default:
        ZTError("PTR argument incorrect type %d", kind);
        return nullptr;
    }
}

// Different values may share a hash, for instance undefined and the int64 1, so a match still
// needs a real comparison.
uint32_t HASH_RValue(const RValue* value)
{
    switch (value->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
        return static_cast<uint32_t>(RealToInt32(value->val));
    case VALUE_STRING:
        return value->pRefString != nullptr ? CalcCRC_string(value->pRefString->get()) : 0;
    case VALUE_ARRAY:
        // An array is hashed by the address of its element storage, not by its contents: two
        // arrays with equal elements hash differently.
        return value->pRefArray != nullptr
            ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value->pRefArray->m_Array))
            : 0;
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_UNSET:
        ZTError("HASH argument is unset");
        return static_cast<uint32_t>(value->v64);
    default:
        return static_cast<uint32_t>(value->v64);
    }
}

// --- the saved-game form

namespace {

// Arrays nest at most this deep in the saved form. The writer cuts deeper
// arrays (and arrays that contain themselves) to undefined, so whatever it
// writes reads back; the reader refuses anything deeper.
constexpr int kMaxArrayDepth = 256;

// A 32-bit unsigned word may exceed the int32 range, so it travels in the buffer's scratch value
// as an int64. These helpers share that one scratch value, and each call overwrites what the last
// one left there.
void WriteU32(IBuffer* buffer, uint32_t word)
{
    RValue& scratch = buffer->m_Temp;
    scratch.kind = VALUE_INT64;
    scratch.v64 = word;
    buffer->Write(eBuffer_U32, &scratch);
}

void WriteS32(IBuffer* buffer, int32_t n)
{
    RValue& scratch = buffer->m_Temp;
    scratch.kind = VALUE_INT32;
    scratch.v64 = 0;
    scratch.v32 = n;
    buffer->Write(eBuffer_S32, &scratch);
}

void WriteF64(IBuffer* buffer, double d)
{
    RValue& scratch = buffer->m_Temp;
    scratch.kind = VALUE_REAL;
    scratch.val = d;
    buffer->Write(eBuffer_F64, &scratch);
}

void WriteU64(IBuffer* buffer, int64_t n)
{
    RValue& scratch = buffer->m_Temp;
    scratch.kind = VALUE_INT64;
    scratch.v64 = n;
    buffer->Write(eBuffer_U64, &scratch);
}

// Writes the kind word, then the payload, recursing into arrays. path[0] to path[depth - 1] hold
// the arrays being written around this value. An array met twice side by side is not on the path
// the second time, so it is written in full again and reads back as two separate arrays.
void WriteValue(const RValue* value, IBuffer* buffer, const RefDynamicArrayOfRValue** path, int depth)
{
    uint32_t kind = value->kind;
    if (kind == VALUE_ARRAY && value->pRefArray != nullptr) {
        const RefDynamicArrayOfRValue* array = value->pRefArray;
        // Reaching the depth limit is treated like a cycle, which also keeps the path[depth] store
        // below inside its 256 slots.
        bool cyclic = depth >= kMaxArrayDepth;
        // Only enclosing arrays are compared. For a = [1, a] the inner a equals path[0], so the
        // result is an array of 1 and undefined.
        for (int i = 0; i < depth && !cyclic; ++i) cyclic = path[i] == array;
        if (cyclic) {
            WriteU32(buffer, VALUE_UNDEFINED);
            return;
        }
    }

    WriteU32(buffer, kind);
    // The switch takes the whole word, marks included. A marked real therefore writes no payload,
    // and ReadValue, switching in the same way, expects none.
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        WriteF64(buffer, value->val);
        break;
    case VALUE_STRING:
        // A string without text reads as the empty text and is written as one.
        buffer->Write(eBuffer_String, const_cast<RValue*>(value));
        break;
    case VALUE_ARRAY: {
        // A null array is written as an empty one: the reader always expects a count.
        RefDynamicArrayOfRValue* array = value->pRefArray;
        int32_t count = array != nullptr ? array->m_length : 0;
        WriteS32(buffer, count);
        if (count <= 0) break;
        // Sibling arrays reuse this slot in turn, which is fine because only slots below the
        // current depth are looked at.
        path[depth] = array;
        for (int32_t i = 0; i < count; ++i) WriteValue(Array_GetEntry(array, i), buffer, path, depth + 1);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        WriteU64(buffer, value->v64);
        break;
    case VALUE_INT32:
        WriteS32(buffer, value->v32);
        break;
    default:
        break;
    }
}

// Releases a value read so far, freeing the arrays it made: they never
// reached a holder, so nothing else can see them.
void DiscardReadValue(RValue* value)
{
    if (value->kind == VALUE_ARRAY && value->pRefArray != nullptr) {
        RefDynamicArrayOfRValue* array = value->pRefArray;
        for (int32_t i = 0; i < array->m_length; ++i) DiscardReadValue(Array_GetEntry(array, i));
        // The array is freed directly instead of through its reference count, after its elements
        // have been discarded.
        ZTObjectBase::Free(array, false);
    } else {
        FREE_RValue(value);
    }
    SetUndefined(value);
}

// budget: values still allowed. Every value takes at least its 4-byte kind
// word, so a buffer of n bytes holds at most n / 4 + 1 of them; the budget
// keeps a wrap buffer, which never runs out of bytes, from reading forever.
bool ReadValue(RValue* value, IBuffer* buffer, int depth, int64_t& budget)
{
    // The old payload is dropped without a release, so value must not hold anything that still
    // needs one. Its kind is set at the very end, except for arrays, which need it early for
    // cleanup.
    value->v64 = 0;
    if (--budget < 0) return false;
    value->flags &= ~RVALUE_FLAG_OWNED;  // a value read from bytes owns nothing
    RValue& scratch = buffer->m_Temp;
    if (buffer->Read(eBuffer_S32, &scratch) != 0) return false;
    uint32_t kind = static_cast<uint32_t>(scratch.v32);
    // Marks belong to reals only; any other marked word is damage.
    if ((kind & ~MASK_KIND_RVALUE) != 0 && (kind & MASK_KIND_RVALUE) != VALUE_REAL) return false;

    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (buffer->Read(eBuffer_F64, &scratch) != 0) return false;
        value->val = scratch.val;
        break;
    case VALUE_STRING: {
        if (buffer->Read(eBuffer_String, &scratch) != 0) return false;
        // A text that runs into the end of the bytes has lost its terminator.
        if (buffer->Tell() > buffer->GetSize()) {
            FREE_RValue(&scratch);
            SetUndefined(&scratch);
            return false;
        }
        // The record moves to value without a count change, so the scratch must forget it at once
        // or two values would release one reference.
        value->pRefString = scratch.pRefString;  // the read made a record of its own
        SetUndefined(&scratch);
        break;
    }
    case VALUE_ARRAY: {
        // Refused before anything is allocated, so there is nothing to clean up on this way out.
        if (depth >= kMaxArrayDepth) return false;
        if (buffer->Read(eBuffer_S32, &scratch) != 0) return false;
        int32_t count = scratch.v32;
        // Every element takes at least its 4-byte kind word; a wrap buffer's
        // bytes may continue from its start.
        int room = buffer->GetFormat() == eBuffer_Format_Wrap ? buffer->GetSize() : buffer->BytesLeft();
        // A damaged count is caught before memory is reserved for it: with 12 bytes left, at most
        // 12 / 4 = 3 elements are accepted.
        if (count < 0 || count > room / 4 || count > budget || count > ARRAY_MAX_LENGTH) return false;
        RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
        // Kind and array are stored before the elements are read, because DiscardReadValue
        // recognises an array by its kind.
        value->kind = VALUE_ARRAY;
        value->pRefArray = array;
        if (count > 0 && !Array_Grow(array, count)) {
            DiscardReadValue(value);
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            RValue* element = Array_GetEntry(array, i);
            // ReadValue only clears one bit of the flags, so a fresh element needs a defined
            // starting value.
            element->flags = 0;
            if (!ReadValue(element, buffer, depth + 1, budget)) {
                // The failed element has already cleaned up after itself. Marking it undefined
                // keeps the discard of the whole array from touching it again.
                SetUndefined(element);
                DiscardReadValue(value);
                return false;
            }
            // Only arrays need announcing to the collector, since the reader never produces an
            // object.
            if (element->kind == VALUE_ARRAY) DeterminePotentialRoot(array, element->pRefArray);
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        if (buffer->Read(eBuffer_U64, &scratch) != 0) return false;
        value->v64 = scratch.v64;
        break;
    case VALUE_INT32:
        if (buffer->Read(eBuffer_S32, &scratch) != 0) return false;
        value->v32 = scratch.v32;
        break;
    // The writer stores just the kind word for these, so there is no payload to skip.
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        // The form keeps no object; an object kind over a null pointer would
        // wait for someone to follow it.
        kind = VALUE_UNDEFINED;
        break;
    default:
        break;
    }
    value->kind = kind;
    return true;
}

}  // namespace

void RValue::Serialise(IBuffer* buffer) const
{
    // One path serves the whole recursion, so the depth limit also fixes the stack space it takes.
    const RefDynamicArrayOfRValue* path[kMaxArrayDepth];
    WriteValue(this, buffer, path, 0);
}

bool RValue::DeSerialise(IBuffer* buffer)
{
    // A buffer of 40 bytes allows 40 / 4 + 1 = 11 values, counting nested ones.
    int64_t budget = int64_t{buffer->GetSize()} / 4 + 1;
    if (ReadValue(this, buffer, 0, budget)) return true;
    // Failure leaves a plain undefined, never a half-read value. The buffer position is not put
    // back.
    SetUndefined(this);
    return false;
}
