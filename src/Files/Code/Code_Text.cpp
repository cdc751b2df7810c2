/*
 * Renders script values as text into a growing buffer that callers pass around as cursor, start
 * and capacity. STRING_RValue picks the form by kind and calls itself again for array elements,
 * while structs answer through their own toString method. Shared counters track the nesting depth
 * and whether strings need quotes. A list of containers being rendered, sorted by address, stops
 * arrays and structs that contain themselves. The counters and the list are plain globals without
 * a lock, so one rendering must not overlap another on a second thread.
 */
#include "Files/Code/Code_Text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Core.h"

class CInstance;

// Nesting depth of STRING_RValue; zero means no rendering is under way.
int g_stringCountStackPointer = 0;
// Above zero inside an array or struct, where strings get quotes: a lone string prints bare, but
// inside an array it prints as "a".
int g_incQuotesSTRING_RValue = 0;
// Above zero while a value is rendered for an error message.
static int s_renderingForMessage = 0;
// Kept in ascending address order for the binary searches below. Current counts the entries in use
// and Size the slots allocated.
void** g_stringVisitedList = nullptr;
int g_stringVisitedCurrent = 0;
int g_stringVisitedSize = 0;

namespace {

// Appends n bytes of piece at the cursor, growing the buffer to at least
// twice its capacity so that rendering stays amortised linear.
void Append(char** cursor, char** start, int* capacity, const char* piece, size_t n)
{
    size_t used = static_cast<size_t>(*cursor - *start);
    if (*start == nullptr) used = 0;
    // The extra byte is for the terminator. With capacity 256, 250 used and 10 to add, 261 bytes
    // are needed, so the buffer grows to 512.
    if (static_cast<size_t>(*capacity) < used + n + 1) {
        size_t grown = static_cast<size_t>(*capacity) * 2;
        if (grown < used + n + 2) grown = used + n + 2;
        char* bigger = static_cast<char*>(ZTRealloc(*start, grown));
        // Without memory the piece is dropped, and the text so far stays intact and terminated.
        if (bigger == nullptr) return;
        *start = bigger;
        *cursor = bigger + used;
        *capacity = static_cast<int>(grown);
    }
    std::memcpy(*cursor, piece, n);
    (*cursor)[n] = '\0';
    *cursor += n;
}

void Append(char** cursor, char** start, int* capacity, const char* piece)
{
    Append(cursor, start, capacity, piece, std::strlen(piece));
}

void AppendReal(char** cursor, char** start, int* capacity, double value)
{
    if (std::isnan(value)) {
        Append(cursor, start, capacity, "NaN");
        return;
    }
    if (std::isinf(value)) {
        Append(cursor, start, capacity, value < 0 ? "-inf" : "inf");
        return;
    }
    // Casting a double outside the int64 range is undefined, so the range is checked first. The
    // upper bound is exclusive because 2^63 itself does not fit.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
        auto whole = static_cast<long long>(value);
        // Whole numbers print without decimals and others with two: 3.0 gives "3", 2.5 gives
        // "2.50" and 0.001 gives "0.00".
        if (static_cast<double>(whole) == value) {
            char text[256];
            std::snprintf(text, sizeof text, "%lld", whole);
            Append(cursor, start, capacity, text);
            return;
        }
    }
    // The largest double has 309 digits before the point, so with sign and decimals it still fits.
    char text[512];
    std::snprintf(text, sizeof text, "%.2f", value);
    Append(cursor, start, capacity, text);
}

// Keeps the depth and quoting counters balanced on every way out.
struct CounterScope {
    explicit CounterScope(int& counter) : m_counter(counter) { ++m_counter; }
    ~CounterScope() { --m_counter; }
    int& m_counter;
};

void AppendArray(char** cursor, char** start, int* capacity, const RValue* value)
{
    CounterScope quoting(g_incQuotesSTRING_RValue);
    RefDynamicArrayOfRValue* array = value->pRefArray;
    if (array == nullptr || STRING_HasBeenVisited(array)) {
        Append(cursor, start, capacity, "\"Warning: recursive array found\"");
        return;
    }
    // The array counts as visited only while its own elements are rendered. The same array twice
    // in a row therefore prints twice, and only one inside itself gives the warning.
    VisitedScope visiting(array);
    Append(cursor, start, capacity, "[ ");
    if (array->m_Array != nullptr && array->m_length > 0) {
        // Elements are fetched one at a time: a property getter run by the
        // read may change the array's length.
        RValue holder = *value;
        for (int i = 0; i < array->m_length; ++i) {
            if (i > 0) Append(cursor, start, capacity, ",");
            RValue element;
            // The element is released on every turn, so it must be a valid value before the read
            // fills it.
            SetUndefined(&element);
            GET_RValue(&element, &holder, nullptr, i, false, false);
            STRING_RValue(cursor, start, capacity, &element);
            FREE_RValue(&element);
        }
    }
    Append(cursor, start, capacity, " ]");
}

void AppendObject(char** cursor, char** start, int* capacity, ZTObjectBase* object)
{
    CounterScope quoting(g_incQuotesSTRING_RValue);
    if (STRING_HasBeenVisited(object)) {
        Append(cursor, start, capacity, "\"Warning: recursive struct found\"");
        return;
    }
    VisitedScope visiting(object);
    // toString is read as scripts read variables: own, prototype, static, getter.
    const int toStringSlot = Code_Variable_Find_Slot_From_Name(object, "toString");
    // A struct without a toString adds nothing to the text.
    if (toStringSlot < 0) return;
    // Destructors release both values on every way out, including a script exception thrown by the
    // call.
    struct Owned {
        RValue v;
        Owned() { SetUndefined(&v); }
        ~Owned() { FREE_RValue(&v); }
    } method, result;
    Variable_GetValue_Direct(object, toStringSlot, ARRAY_INDEX_NO_INDEX, &method.v);
    if ((method.v.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || !JS_IsCallable_Object(method.v.pObj)) return;
    // The script's toString reports its own errors as any script does.
    struct Loud {
        // Saved and restored rather than merely cleared, so an enclosing message rendering
        // continues quietly after the script returns or throws.
        int saved = s_renderingForMessage;
        Loud() { s_renderingForMessage = 0; }
        ~Loud() { s_renderingForMessage = saved; }
    } loud;
    Call_RValue(reinterpret_cast<CInstance*>(object), result.v, &method.v, 0, nullptr);
    // Only a string result is used, and it is appended without quotes even inside an array. A
    // toString that returns a number adds nothing.
    if ((result.v.kind & MASK_KIND_RVALUE) == VALUE_STRING && result.v.pRefString != nullptr &&
        result.v.pRefString->m_thing != nullptr)
        Append(cursor, start, capacity, result.v.pRefString->m_thing);
}

}  // namespace

// Appends at the cursor instead of starting over, so several values can be joined in one buffer.
// Growth may move the buffer and updates all three arguments; a pointer into the old text is
// invalid afterwards.
void STRING_RValue(char** cursor, char** start, int* capacity, const RValue* value)
{
    // The outermost call starts with an empty visited list, whatever an earlier rendering left
    // behind.
    if (g_stringCountStackPointer == 0) g_stringVisitedCurrent = 0;
    CounterScope depth(g_stringCountStackPointer);
    char text[256];
    switch (value->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: AppendReal(cursor, start, capacity, value->val); break;
    case VALUE_STRING: {
        const char* s = value->pRefString != nullptr ? value->pRefString->m_thing : nullptr;
        if (s == nullptr) break;
        if (g_incQuotesSTRING_RValue > 0) Append(cursor, start, capacity, "\"");
        Append(cursor, start, capacity, s);
        if (g_incQuotesSTRING_RValue > 0) Append(cursor, start, capacity, "\"");
        break;
    }
    case VALUE_ARRAY: AppendArray(cursor, start, capacity, value); break;
    case VALUE_PTR:
        if (value->ptr == nullptr)
            Append(cursor, start, capacity, "null");
        else {
            std::snprintf(text, sizeof text, "%p", value->ptr);
            Append(cursor, start, capacity, text);
        }
        break;
    case VALUE_UNDEFINED: Append(cursor, start, capacity, "undefined"); break;
    case VALUE_OBJECT:
        if (value->pObj == nullptr)
            Append(cursor, start, capacity, "null");
        else
            AppendObject(cursor, start, capacity, value->pObj);
        break;
    case VALUE_INT32:
        std::snprintf(text, sizeof text, "%d", value->v32);
        Append(cursor, start, capacity, text);
        break;
    case VALUE_INT64:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value->v64));
        Append(cursor, start, capacity, text);
        break;
    case VALUE_BOOL: Append(cursor, start, capacity, value->val == 0.0 ? "0" : "1"); break;
    case VALUE_REF:
        std::snprintf(text, sizeof text, "ref %d", value->v32);
        Append(cursor, start, capacity, text);
        break;
    case VALUE_UNSET:
        // Raising an error here would start a second one while the first message is still being
        // built, so the kind name is printed instead.
        if (s_renderingForMessage > 0)
            Append(cursor, start, capacity, KindName(value));
        else
            ZTError("STRING argument is unset");
        break;
    default: break;
    }
}

// A capacity of zero or a failed allocation leaves a null buffer of capacity 0, which Append
// replaces on first use. Cursor and capacity are derived from m_start, so the class must declare
// m_start ahead of them.
ZTRenderBuffer::ZTRenderBuffer(int capacity)
    : m_start(capacity > 0 ? static_cast<char*>(ZTAlloc(static_cast<size_t>(capacity))) : nullptr),
      m_cursor(m_start), m_capacity(m_start != nullptr ? capacity : 0)
{
    if (m_start != nullptr) m_start[0] = '\0';
}

ZTRenderBuffer::~ZTRenderBuffer() { ZTFree(m_start); }

void ZTRenderBuffer::RenderForMessage(const RValue* value)
{
    CounterScope quiet(s_renderingForMessage);
    Render(value);
}

// --- visited set

int STRING_AddVisited(void* object)
{
    if (g_stringVisitedCurrent >= g_stringVisitedSize) {
        // Capacity goes 10, 15, 22 and so on.
        int grown = g_stringVisitedSize < 10 ? 10 : g_stringVisitedSize * 3 / 2;
        auto* bigger = static_cast<void**>(std::realloc(g_stringVisitedList, sizeof(void*) * grown));
        if (bigger == nullptr) return -1;
        g_stringVisitedList = bigger;
        g_stringVisitedSize = grown;
    }
    auto key = reinterpret_cast<uintptr_t>(object);
    int low = 0;
    int high = g_stringVisitedCurrent;
    while (low < high) {
        int mid = (low + high) / 2;
        // Finds the place after any equal entry. Adding address 20 to 10, 20, 30 gives position 2,
        // and the entries from there on move up by one.
        if (reinterpret_cast<uintptr_t>(g_stringVisitedList[mid]) <= key)
            low = mid + 1;
        else
            high = mid;
    }
    std::memmove(g_stringVisitedList + low + 1, g_stringVisitedList + low,
                 sizeof(void*) * static_cast<size_t>(g_stringVisitedCurrent - low));
    g_stringVisitedList[low] = object;
    ++g_stringVisitedCurrent;
    return low;
}

// Removals must run in the reverse order of the additions. An inner entry with a lower address
// shifts the outer one up, and removing the inner one first brings the outer back to its
// remembered position.
void STRING_RemoveVisited(int position, void* object)
{
    if (position < 0 || position >= g_stringVisitedCurrent || g_stringVisitedList[position] != object) {
        dbg_csol->Output("This should not happen\n");
        return;
    }
    // Closing the gap keeps the order that the binary searches depend on.
    std::memmove(g_stringVisitedList + position, g_stringVisitedList + position + 1,
                 sizeof(void*) * static_cast<size_t>(g_stringVisitedCurrent - position - 1));
    --g_stringVisitedCurrent;
}

bool STRING_HasBeenVisited(void* object)
{
    auto key = reinterpret_cast<uintptr_t>(object);
    int low = 0;
    // Here high is the last candidate itself, unlike in STRING_AddVisited; with an empty list it
    // is -1 and the loop is skipped.
    int high = g_stringVisitedCurrent - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        auto entry = reinterpret_cast<uintptr_t>(g_stringVisitedList[mid]);
        if (entry == key) return true;
        if (entry < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return false;
}
