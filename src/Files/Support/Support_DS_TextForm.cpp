// The data-structure text form: a little-endian byte stream written as hex
// text, and the value record every kind writes its elements with.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"

namespace {

// Arrays nest at most this deep in a record; deeper text is cut there.
constexpr int kMaxArrayDepth = 256;

// Writes over the value without releasing it, so the value must hold nothing; ReadValueAt clears
// it first. The zeroed 64-bit payload makes a kind stored without a payload read as 0.
inline void SetKind(RValue* value, uint32_t kind)
{
    value->v64 = 0;
    value->flags = 0;
    value->kind = kind;
}

// A string record: an absent text reads as the empty string.
void ReadText(CStream* stream, RValue* value)
{
    char* text = stream->ReadString();
    ZTSetString(value, text != nullptr ? text : "");
    ZTFree(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream

size_t DS_Remaining(const CStream& stream)
{
    // A position that is negative or past the end counts as nothing left, so the conversion to
    // size_t never sees a negative number.
    const int64_t left = stream.m_Size - stream.m_Position;
    return stream.m_Position >= 0 && left > 0 ? static_cast<size_t>(left) : 0;
}

int32_t DS_BoundCount(const CStream& stream, int32_t count, size_t minBytes)
{
    if (count <= 0) return 0;
    // With 10 bytes left and records of at least 4 bytes, 2 fit, so a count of 5 becomes 2. The
    // limit is narrowed to int32_t only when it is smaller than count, so it always fits.
    const size_t most = DS_Remaining(stream) / (minBytes > 0 ? minBytes : 1);
    return static_cast<size_t>(count) > most ? static_cast<int32_t>(most) : count;
}

char* DS_StreamText(CStream& stream)
{
    char* text = nullptr;
    stream.ConvertToString(&text);
    return text != nullptr ? text : ZTStrDup("");
}

int DS_ReadModeOf(int32_t version, bool legacy)
{
    if (legacy) return DS_READ_LEGACY;
    // 103 and 203 both end in 03 and take the current mode, 102 gives DS_READ_X02 and 201 gives
    // DS_READ_X01.
    switch (version % 100) {
    case 1: return DS_READ_X01;
    case 2: return DS_READ_X02;
    default: return DS_READ_CURRENT;
    }
}

// ---------------------------------------------------------------------------
// Value records

namespace {

void WriteValueAt(CStream* stream, const RValue* value, int depth)
{
    const uint32_t kind = value->kind & MASK_KIND_RVALUE;
    if (kind == VALUE_ARRAY && depth >= kMaxArrayDepth) {
        // An array nested this deep (or holding itself) ends as undefined.
        stream->WriteInteger(VALUE_UNDEFINED);
        return;
    }
    stream->WriteInteger(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        stream->WriteReal(value->val);
        break;
    case VALUE_STRING:
        stream->WriteString(value->pRefString != nullptr ? value->pRefString->get() : nullptr);
        break;
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* array = value->pRefArray;
        const int32_t length = array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
        stream->WriteInteger(length);
        for (int32_t i = 0; i < length; ++i) WriteValueAt(stream, Array_GetEntry(array, i), depth + 1);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        stream->WriteInteger64(value->v64);
        break;
    case VALUE_UNDEFINED:
        break;
    case VALUE_INT32:
        stream->WriteInteger(value->v32);
        break;
    // The kind has already been written and no payload follows it. ReadValueAt takes no payload
    // for a kind it does not know either, so the records after this one stay aligned.
    default:
        dbg_csol->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int>(value->kind));
        break;
    }
}

void ReadValueAt(RValue* value, CStream* stream, int mode, int depth);

// A new array of length elements, each read in mode; elements land in the array as their holder.
RefDynamicArrayOfRValue* ReadElements(CStream* stream, int32_t length, int mode, int depth)
{
    RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
    array->m_Owner = g_CurrentArrayOwner;
    // The length is cut to what the remaining bytes can hold, and then to ARRAY_MAX_LENGTH, before
    // memory is asked for. If the array cannot grow, it is returned without elements.
    length = DS_BoundCount(*stream, length, 4);
    if (length > ARRAY_MAX_LENGTH) length = static_cast<int32_t>(ARRAY_MAX_LENGTH);
    if (length > 0 && Array_Grow(array, length)) {
        PushContextStack(array);
        for (int32_t i = 0; i < length; ++i) ReadValueAt(Array_GetEntry(array, i), stream, mode, depth + 1);
        PopContextStack(1);
    }
    return array;
}

void SetArray(RValue* value, RefDynamicArrayOfRValue* array)
{
    value->pRefArray = array;
    value->flags = 0;
    value->kind = VALUE_ARRAY;
}

// n rows, each an int32 length and that many elements: an array of row arrays.
void ReadRows(RValue* value, CStream* stream, int32_t rows, int mode, int depth)
{
    RefDynamicArrayOfRValue* outer = ARRAY_RefAlloc();
    outer->m_Owner = g_CurrentArrayOwner;
    rows = DS_BoundCount(*stream, rows, 4);
    if (rows > ARRAY_MAX_LENGTH) rows = static_cast<int32_t>(ARRAY_MAX_LENGTH);
    // Attached before the growth, so zero rows or a failed growth still leaves value holding an
    // empty array.
    SetArray(value, outer);
    if (rows <= 0 || !Array_Grow(outer, rows)) return;
    PushContextStack(outer);
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t length = stream->ReadInteger();
        RValue* row = Array_GetEntry(outer, i);
        SetArray(row, ReadElements(stream, length, mode, depth + 1));
        // SetArray only stores the pointer, so the link from the outer array to its new row is
        // reported separately here.
        DeterminePotentialRoot(outer, row->pRefArray);
    }
    PopContextStack(1);
}

void ReadValueAt(RValue* value, CStream* stream, int mode, int depth)
{
    // Leaves undefined, so a branch below that stores nothing yields undefined, and the branches
    // that do store may write without releasing.
    DS_ClearValue(value);
    const auto kind = static_cast<uint32_t>(stream->ReadInteger());

    if (mode == DS_READ_LEGACY) {
        stream->ReadReal();
        ReadText(stream, value);
        return;
    }
    if (kind == VALUE_ARRAY && depth >= kMaxArrayDepth) {
        // The nested array's records stay unread, so the position no longer marks the start of the
        // next record. At the end of the stream each later read gives 0, and kind 0 is VALUE_REAL,
        // so value records still to come read as the real 0.
        stream->SetPosition(stream->m_Size);
        return;
    }

    if (mode == DS_READ_X01) {
        switch (kind) {
        case VALUE_REAL:
            SetKind(value, VALUE_REAL);
            value->val = stream->ReadReal();
            break;
        case VALUE_STRING:
            ReadText(stream, value);
            break;
        case VALUE_ARRAY:
            ReadRows(value, stream, stream->ReadInteger(), mode, depth);
            break;
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
            // Scalars without a payload in this version.
            SetKind(value, kind);
            break;
        default:
            break;  // undefined
        }
        return;
    }

    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetKind(value, kind);
        value->val = stream->ReadReal();
        break;
    case VALUE_STRING:
        ReadText(stream, value);
        break;
    case VALUE_ARRAY: {
        const int32_t n = stream->ReadInteger();
        // In this mode n counts rows, and a single row is unwrapped: n = 1 with length 3 gives a
        // plain array of three elements, while n = 2 gives an outer array holding two row arrays.
        // In the current mode n is the element count itself.
        if (mode == DS_READ_X02) {
            if (n == 1)
                SetArray(value, ReadElements(stream, stream->ReadInteger(), mode, depth));
            else
                ReadRows(value, stream, n, mode, depth);
        } else {
            SetArray(value, ReadElements(stream, n, mode, depth));
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        SetKind(value, kind);
        value->v64 = stream->ReadInteger64();
        break;
    case VALUE_UNDEFINED:
        break;
    case VALUE_INT32:
        SetKind(value, kind);
        value->v32 = stream->ReadInteger();
        break;
    default:
        dbg_csol->Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
        break;
    }
}

}  // namespace

void WriteValue(CStream* stream, const RValue* value) { WriteValueAt(stream, value, 0); }

void ReadValue(RValue* value, CStream* stream, int mode) { ReadValueAt(value, stream, mode, 0); }

void DS_ReadInto(RValue* slot, CStream& stream, int mode, DS_GCProxy*& proxy, int kind, void* structure)
{
    RValue temp;
    SetUndefined(&temp);
    ReadValue(&temp, &stream, mode);
    // Decided from the value just read, and before the scope below takes the proxy. The parameter
    // refers to the structure's own pointer, so a proxy made here stays with the structure.
    if (DS_NeedsProxy(&temp)) DS_EnsureProxy(proxy, kind, structure);
    {
        DS_StoreScope scope(proxy);
        DS_SetValue(slot, &temp);
    }
    // DS_SetValue took a reference of its own for the slot, so the one temp holds has to be given
    // back.
    DS_ClearValue(&temp);
}
