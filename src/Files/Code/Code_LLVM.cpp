// Compiled-code support: call-stack records, built-in calls by index, the
// string builders and the binding of a compiled project's tables by name.
#include "Files/Code/Code_LLVM.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"

// Links a compiled project to the runtime by writing resolved ids into the project's own records.
// Binding has to come before compiled code runs, because those ids are what it later passes as the
// index of a built-in call. Such a call empties the result cell, lays the arguments out as one
// contiguous array and runs the routine found at that index. The two string builders each keep
// terminated text in one growing block; when a block can't grow, the addition is dropped and the
// earlier text stays. Their blocks come from different allocators, so neither may free the
// other's.
SZTStackTrace* SZTStackTrace::s_pStart = nullptr;
SZTStackTrace** g_ppZTStackTrace = nullptr;
SLLVMVars* g_pLLVMVars = nullptr;
void (*g_pSetCompiledVar)(int index, void* value) = nullptr;

namespace {

// Most built-in calls pass few arguments: their copies stay on the stack.
constexpr int kInlineArguments = 16;

// Block sizes are int32 fields; growth past this gives up rather than wrap.
constexpr int64_t kMaxBuilderCapacity = INT32_MAX;

// A table without its own head leaves the current g_ppZTStackTrace in place.
void InstallStackTraceHead(const SLLVMVars* vars)
{
    if (vars->ppStackTraceHead != nullptr) g_ppZTStackTrace = vars->ppStackTraceHead;
}

// Returns false so that a binder can report and fail in one statement. A null name prints as empty
// text, since passing null to %s is undefined.
bool BindFailed(const char* what, const char* name)
{
    ZTError("Error on load\nUnable to find %s %s\n", what, name != nullptr ? name : "");
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding

bool LLVM_BindGlobalVariables(SLLVMVars* vars)
{
    if (vars == nullptr) return false;
    InstallStackTraceHead(vars);
    if (vars->pVars == nullptr) return true;
    // Stops at the count or at the first null entry, whichever comes first. When a record fails,
    // those before it keep the ids already written.
    for (int i = 0; i < vars->nGlobalVarCount && vars->pVars[i] != nullptr; ++i) {
        ZTVAR* record = vars->pVars[i];
        const int id = Code_Variable_FindAlloc_Slot_From_Name(nullptr, record->pName);
        if (id < 0) return BindFailed("variable", record->pName);
        record->id = id;
    }
    return true;
}

bool LLVM_BindProjectNames(SLLVMVars* vars)
{
    if (vars == nullptr) return false;
    InstallStackTraceHead(vars);

    // This walk relies on a null entry at the end of the table, not on nGlobalVarCount. An id
    // below VARIABLE_ID_INSTANCE_BASE is replaced by the one found by name; an id at or above it
    // is kept, and its name is registered for lookup instead.
    for (ZTVAR** entry = vars->pVars; entry != nullptr && *entry != nullptr; ++entry) {
        ZTVAR* record = *entry;
        if (record->id < VARIABLE_ID_INSTANCE_BASE) {
            const int id = Code_Variable_Find(record->pName);
            if (id < 0) return BindFailed("variable", record->pName);
            record->id = id;
        } else if (record->pName != nullptr) {
            InsertToInstanceVarLookup(record->pName, record->id);
        }
    }

    // Compiled code calls built-ins through these indices without a further
    // check of their own, so only a real built-in may bind.
    for (ZTVAR** entry = vars->pFuncs; entry != nullptr && *entry != nullptr; ++entry) {
        ZTVAR* record = *entry;
        int id = -1;
        if (!Code_Function_Find(record->pName, &id) || !Code_Function_IsBuiltin(id))
            return BindFailed("function", record->pName);
        record->id = id;
    }

    // Unlike the two tables above, an unresolved name doesn't fail the load here: unless the
    // lookup yields an id above 0, the script keeps the id it had.
    for (int i = 0; vars->pCompiledFunctions != nullptr && i < vars->nFunctions; ++i) {
        ZTHVLFuncs& function = vars->pCompiledFunctions[i];
        if (function.pScript == nullptr) continue;
        int id = -1;
        Code_Function_Find(function.pName, &id);
        if (id > 0) function.pScript->id = id;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Built-in calls

namespace {

// The argument copies of one built-in call: on the stack for the usual few,
// else one block freed on every way out.
class ArgumentCopies {
public:
    // 16 arguments still use m_inline; 17 take a block of 17 * sizeof(RValue). That allocation can
    // fail, so values() must be checked for null.
    explicit ArgumentCopies(int count)
        : m_values(count <= kInlineArguments ? m_inline
                                             : static_cast<RValue*>(ZTAlloc(sizeof(RValue) * static_cast<size_t>(count))))
    {
    }
    ~ArgumentCopies()
    {
        if (m_values != m_inline) ZTFree(m_values);
    }
    // m_values may point into this very object, so a copy would refer to the other object's
    // storage or free the same block twice.
    ArgumentCopies(const ArgumentCopies&) = delete;
    ArgumentCopies& operator=(const ArgumentCopies&) = delete;

    RValue* values() { return m_values; }

private:
    RValue m_inline[kInlineArguments];
    RValue* m_values;
};

}  // namespace

// Runs the built-in at index and returns result, which stays undefined if there is no such routine
// or the argument block can't be allocated. The result is emptied before the arguments are read,
// so it must not double as an argument whose value is still needed.
ZTRValue& ZTHVL_CallLegacyFunction(CInstance* self, CInstance* other, ZTRValue& result, int argc, int index,
                                   ZTRValue** args)
{
    // The pointer has to be taken before FREE_RValue, which drops the result's hold on the array.
    RefDynamicArrayOfRValue* former =
        (result.kind & MASK_KIND_RVALUE) == VALUE_ARRAY ? static_cast<RValue&>(result).pRefArray : nullptr;
    FREE_RValue(&result);
    SetUndefined(&result);
    ZTRestoreOnExit<RefDynamicArrayOfRValue*> formerResult(g_pFormerResultArray);
    // Only an array that nobody holds any more (count 0) is offered to the routine. In every other
    // case null is stored, so the routine doesn't see an array left by an outer call.
    g_pFormerResultArray = former != nullptr && Array_GetRef(former) == 0 ? former : nullptr;
    RFunction* record = Code_Function_GetRecord(index);
    if (record == nullptr || record->f_routine == nullptr) {
        ZTError("unable to call built-in function %d: no such built-in", index);
        return result;
    }
    // A negative count or a missing argument list becomes a call without arguments.
    if (argc < 0 || args == nullptr) argc = 0;

    ArgumentCopies copies(argc);
    RValue* values = copies.values();
    if (values == nullptr) return result;
    for (int i = 0; i < argc; ++i) {
        // The copy is bitwise and takes no reference, so the caller's cells must keep strings and
        // arrays alive during the call, and the copies are not released afterwards. A null entry
        // arrives as undefined.
        if (args[i] != nullptr)
            std::memcpy(&values[i], static_cast<RValue*>(args[i]), sizeof(RValue));
        else
            SetUndefined(&values[i]);
    }

    // Built-ins can nest, so the outer call's name has to come back when this one returns.
    ZTRestoreOnExit<const char*> runningName(g_pFunction);
    g_pFunction = record->f_name;
    record->f_routine(result, self, other, argc, values);
    return result;
}

// ---------------------------------------------------------------------------
// ZTStrBuilder

ZTStrBuilder::~ZTStrBuilder() { ZTFree(m_pBuffer); }

// Returns the place where the next text goes, with room for n bytes plus a terminator, or null
// with the builder unchanged. With capacity 9 and 5 bytes used, n = 6 finds only 3 free and grows
// to 13; n = 40 would make 13 too small and gives 45 * 3 / 2 = 67. Growth moves the block, so
// earlier pointers into it become invalid.
char* ZTStrBuilder::ensureSpace(int n)
{
    if (n < 0) n = 0;
    if (m_capacity - m_used - 1 < n) {
        int64_t grown = int64_t{m_capacity != 0 ? m_capacity : n} * 3 / 2;
        if (grown < int64_t{n} + m_used) grown = (int64_t{n} + m_used) * 3 / 2;
        // The text and its terminator must fit whatever the growth rule gives
        // for small sizes (an empty builder asked for 1 byte would get 1).
        if (grown < int64_t{n} + m_used + 1) grown = int64_t{n} + m_used + 1;
        if (grown > kMaxBuilderCapacity) return nullptr;
        char* block = static_cast<char*>(ZTAlloc(static_cast<size_t>(grown)));
        if (block == nullptr) return nullptr;
        if (m_pBuffer != nullptr) std::memcpy(block, m_pBuffer, static_cast<size_t>(m_capacity));
        ZTFree(m_pBuffer);
        m_pBuffer = block;
        m_capacity = static_cast<int32_t>(grown);
    }
    return m_pBuffer + m_used;
}

ZTStrBuilder& ZTStrBuilder::operator<<(const ZTRValue& value)
{
    ZTRenderBuffer rendered(256);
    rendered.Render(&value);
    const int length = rendered.Length();
    // m_used leaves out the terminator, so the next append overwrites it and the texts join up.
    char* end = ensureSpace(length + 1);
    if (end != nullptr) {
        std::memcpy(end, rendered.Text(), static_cast<size_t>(length));
        end[length] = '\0';
        m_used += length;
    }
    return *this;
}

const char* ZTStrBuilder::buffer() const { return m_pBuffer != nullptr ? m_pBuffer : ""; }

// Hands out the text and rewinds the builder, keeping its block for reuse. The pointer still
// belongs to the builder: the next append overwrites or frees that text.
const char* ZTStrBuilder::answer()
{
    const char* text = buffer();
    m_used = 0;
    return text;
}

// ---------------------------------------------------------------------------
// ZTStrBuilderZT

namespace {

// Copies the whole old capacity, so the new one must never be smaller. On failure the builder
// keeps its old block.
bool GrowZT(ZTStrBuilderZT& builder, int64_t capacity)
{
    if (capacity > kMaxBuilderCapacity) return false;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (block == nullptr) return false;
    if (builder.data != nullptr) std::memcpy(block, builder.data, static_cast<size_t>(builder.capacity));
    std::free(builder.data);
    builder.data = block;
    builder.capacity = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace

void ZTStrBuilderZT::AddFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AddVarArgs(format, args);
    va_end(args);
}

void ZTStrBuilderZT::AddVarArgs(const char* format, va_list args)
{
    if (format == nullptr) return;
    const int64_t formatLength = static_cast<int64_t>(std::strlen(format));
    // Reserves at least 16 bytes: an empty builder given "%d" starts with 16 * 3 / 2 = 24.
    const int64_t m = formatLength < 16 ? 16 : formatLength;
    if (capacity - length - 1 < m) {
        int64_t grown = (capacity != 0 ? capacity : m) * 3 / 2;
        if (grown < m + length) grown = (m + length) * 3 / 2;
        if (!GrowZT(*this, grown)) return;
    }
    for (;;) {
        data[length] = '\0';
        const int64_t room = int64_t{capacity} - length - 1;
        va_list attempt;
        // vsnprintf uses up its va_list, so each retry needs a fresh copy.
        va_copy(attempt, args);
        const int written = std::vsnprintf(data + length, static_cast<size_t>(room), format, attempt);
        va_end(attempt);
        // A result equal to room was already cut short, because vsnprintf counts the terminator in
        // its size but not in its result.
        if (written >= 0 && written < room) {
            length += written;
            data[length] = '\0';
            return;
        }
        // Each retry adds at least 48 bytes to the capacity. If 30 characters don't fit a block of
        // 24, 36 is below 48 + 24 = 72, so the next block is 108.
        const int64_t a = (formatLength < 32 ? 32 : formatLength) * 3 / 2;
        int64_t grown = (capacity != 0 ? capacity : a) * 3 / 2;
        if (grown < a + capacity + length) grown = (a + capacity + length) * 3 / 2;
        if (written < 0 && grown > (int64_t{1} << 24)) {
            // A format the formatter refuses at any size: keep the text as it was.
            data[length] = '\0';
            return;
        }
        if (!GrowZT(*this, grown)) {
            data[length] = '\0';
            return;
        }
    }
}
