/*
 * Keeps a fixed table of breakpoints on bytecode words, swaps break words in and out of the
 * bytecode, and runs the bytecode snippets the debugger sends as conditions or watches. A request
 * list is decoded into table entries that remember the original word; planting and taking out then
 * work from the table alone, move a generation counter on and alert the interpreter. A condition
 * is read, patched to this program's slots and function ids, and run as a temporary code entry,
 * with the global error, stepping and execution state saved and put back around it. Stepping
 * records where the active run stands so that a later test can compare.
 */
#include "Files/Debug/Debug_Breakpoints.h"

#include <atomic>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

VM::SBreakpoint VM::m_breakpoints[VM::kBreakpointSlots];

// While this is set, WriteBreakpointsToMemory does nothing; Debug_RestartedTarget clears it and
// plants.
bool g_DebuggerRestartingGame = false;
bool bDebug_GotBreakpoints = false;
// Borrowed from the snippet that is running: RunDebugSnippet points this at the snippet's strings
// and puts the former table back afterwards, so it must not be freed through this name.
char** g_ppDebugPatchStrings = nullptr;
int32_t g_nDebugPatchStrings = 0;
int64_t g_InstructionCount = 0;

VMAttentionInput<int> g_DebugStepType(-1);
// The line, script text and call depth at the moment a step was requested; -1, null and 0 when no
// run was active.
int g_SingleStepCurrentLine = -1;
const char* g_SingleStepCurrentScript = nullptr;
int g_SingleStepRetCount = 0;
VMAttentionInput<bool> g_DoSingleStep(false);

namespace {

// The break words are in the bytecode (planted) between WriteBreakpointsToMemory
// and ClearBreakpointsFromMemory; an entry cleared meanwhile gets its word back at once.
std::atomic<bool> s_planted{false};
// Moves on with every break word put in or taken out of the bytecode, so that
// an answer of BreakWordsIn kept for one code is known to be current.
std::atomic<uint32_t> s_plantedGeneration{1};
// Made on first use by DummyInstance, so that programs which never run a snippet do not pay for
// it.
CInstance* s_pDummyInstance = nullptr;

constexpr uint32_t kPatchStringPush = 0xC0070000u;  // a push of data type 7
constexpr uint32_t kSlotMask = 0x07FFFFFFu;        // the slot bits of a variable operand
constexpr int32_t kSnippetStack = 16384;
// No snippet part may claim more than the request that carried it; this caps
// what one count can make the reader allocate before the bytes run out.
constexpr int64_t kMaxSnippetItems = 1 << 20;

// Before VM::Init the table is all zeros: a null address is free too.
inline bool IsFree(const VM::SBreakpoint& entry)
{
    return entry.address == VM::kFreeBreakpoint || entry.address == nullptr;
}

// Drops the condition and the saved word, so Unplant must come first: afterwards nothing knows
// which word to put back. It does not touch the bytecode itself.
void FreeEntry(VM::SBreakpoint& entry)
{
    if (entry.condition != nullptr) MemoryManager::Free(entry.condition);
    entry = VM::SBreakpoint{0, VM::kFreeBreakpoint, 0, nullptr};
}

// Break words went in or out: the debugging loop looks again at the code it runs.
void Replanted()
{
    // The generation moves before the attention flag is raised, so a loop that wakes on the flag
    // cannot accept a kept answer from before the change.
    s_plantedGeneration.fetch_add(1);
    g_VMDebugAttention.store(true);
}

// Puts the entry's saved word back when its break word is in the bytecode.
void Unplant(const VM::SBreakpoint& entry)
{
    // With nothing planted the bytecode already holds its own word, so there is nothing to write.
    if (s_planted && !IsFree(entry)) *entry.address = entry.savedWord;
}

// A checked cursor over the debugger's bytes.
struct ByteReader {
    // The cursor borrows the bytes; left counts what remains and never drops below zero, since a
    // read is refused before it moves.
    const uint8_t* at;
    int64_t left;

    bool U32(uint32_t& out)
    {
        // A refused read leaves the cursor and out as they were. The copy through memcpy is needed
        // because texts of odd length can leave the next number unaligned.
        if (left < 4) return false;
        std::memcpy(&out, at, 4);
        at += 4;
        left -= 4;
        return true;
    }
    // Gives a pointer into the source bytes, not a copy, so it is good only as long as they are.
    // Comparing count with left, not at + count with an end, keeps a huge count from overflowing
    // the pointer.
    bool Bytes(const uint8_t*& out, int64_t count)
    {
        if (count < 0 || count > left) return false;
        out = at;
        at += count;
        left -= count;
        return true;
    }
    // A counted text (its count includes the terminator); the copy always ends
    // with a terminator, whatever the bytes hold.
    bool Text(char*& out)
    {
        uint32_t n = 0;
        const uint8_t* bytes = nullptr;
        // Both checks come before the allocation, so a false return leaves nothing for the caller
        // to free. After true the caller owns the copy and releases it with MemoryManager::Free.
        if (!U32(n) || !Bytes(bytes, n)) return false;
        out = static_cast<char*>(MemoryManager::Alloc(size_t(n) + 1, __FILE__, __LINE__, false));
        std::memcpy(out, bytes, n);
        out[n] = '\0';
        return true;
    }
    bool Skip(int64_t count)
    {
        const uint8_t* unused = nullptr;
        return Bytes(unused, count);
    }
};

// Whether a four-byte word at offset + extra lies inside size bytes. With size 12 and extra 4,
// offset 4 fits (4 + 4 + 4 = 12) and offset 5 does not. The sum is made in 64 bits so that an
// offset near the 32-bit limit cannot wrap round to a small one.
bool FitsOperand(uint32_t offset, int64_t extra, int32_t size) { return int64_t(offset) + extra + 4 <= size; }

void PutWord(unsigned char* code, int64_t at, uint32_t value) { std::memcpy(code + at, &value, 4); }
uint32_t GetWord(const unsigned char* code, int64_t at)
{
    uint32_t value;
    std::memcpy(&value, code + at, 4);
    return value;
}

// Stands in for self and other when a snippet runs while no code is active.
CInstance* DummyInstance()
{
    if (s_pDummyInstance == nullptr) {
        s_pDummyInstance = CInstance::Alloc(0.0f, 0.0f, 0, 0, false);
        // The collector must not take it: it lives to the end of the program.
        AddGlobalObject(s_pDummyInstance);
    }
    return s_pDummyInstance;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

void VM::Init()
{
    // Writes the table only: no condition is released and no bytecode word put back, which suits a
    // table that holds nothing yet. ResetBreakpoints is the one that empties a table in use.
    for (SBreakpoint& entry : m_breakpoints) entry = SBreakpoint{0, kFreeBreakpoint, 0, nullptr};
    s_planted = false;
    g_InstructionCount = 0;
    Replanted();
}

void VM::Quit() {}

void VM::ResetBreakpoints()
{
    // Unlike ClearBreakpointsFromMemory this forgets the breakpoints as well, so a later
    // WriteBreakpointsToMemory has nothing to plant.
    for (SBreakpoint& entry : m_breakpoints) {
        Unplant(entry);
        FreeEntry(entry);
    }
    Replanted();
}

VM::SBreakpoint* VM::GetBreakpoint(unsigned int* address)
{
    // The IsFree test keeps a search for null or for the free marker from matching an empty entry.
    for (int i = 0; i < kUsableBreakpoints; ++i)
        if (m_breakpoints[i].address == address && !IsFree(m_breakpoints[i])) return &m_breakpoints[i];
    return nullptr;
}

// Records the breakpoint without planting it; the break word goes in with the next
// WriteBreakpointsToMemory. The condition is copied, so the caller keeps its own bytes. When all
// usable entries are taken, the request is dropped without a report.
void VM::SetBreakpoint(unsigned int* address, unsigned int conditionLength, unsigned char* condition)
{
    // Refusing an address already in the table also protects the saved word: a second entry made
    // while the first is planted would save the break word as if it were the original. To change a
    // condition, clear the breakpoint and set it again.
    if (address == nullptr || address == kFreeBreakpoint || GetBreakpoint(address) != nullptr) return;
    for (int i = 0; i < kUsableBreakpoints; ++i) {
        SBreakpoint& entry = m_breakpoints[i];
        if (!IsFree(entry)) continue;
        entry.address = address;
        entry.savedWord = *address;
        entry.conditionLength = 0;
        entry.condition = nullptr;
        if (conditionLength > 0 && condition != nullptr) {
            entry.condition = static_cast<uint8_t*>(MemoryManager::Alloc(conditionLength, __FILE__, __LINE__, false));
            std::memcpy(entry.condition, condition, conditionLength);
            entry.conditionLength = conditionLength;
        }
        return;
    }
}

void VM::ClearBreakpoint(unsigned int* address)
{
    SBreakpoint* entry = GetBreakpoint(address);
    if (entry == nullptr) return;
    // The order matters: Unplant needs the address and saved word that FreeEntry wipes.
    Unplant(*entry);
    FreeEntry(*entry);
    Replanted();
}

void VM::WriteBreakpointsToMemory()
{
    if (g_DebuggerRestartingGame) return;
    for (SBreakpoint& entry : m_breakpoints)
        if (!IsFree(entry)) *entry.address = kBreakpointWord;
    // Set only after the words are in, and before Replanted, so that answers worked out under the
    // new generation see the planted state.
    s_planted = true;
    Replanted();
}

void VM::ClearBreakpointsFromMemory()
{
    // The entries stay in the table, so the same breakpoints can be planted again later.
    for (int i = kBreakpointSlots - 1; i >= 0; --i) {
        const SBreakpoint& entry = m_breakpoints[i];
        if (!IsFree(entry)) *entry.address = entry.savedWord;
    }
    s_planted = false;
    Replanted();
}

bool VM::BreakWordsIn(const unsigned char* code, int32_t size)
{
    // The last answers, per thread, by code: a run calls and returns within
    // a few codes, and a look-up that finds its code's answer stays cheap.
    struct Answer {
        const unsigned char* code;
        int32_t size;
        uint32_t generation;
        bool planted;
    };
    thread_local Answer s_answers[16] = {};
    // Picks one of 16 kept answers from the address bits; codes that share a slot simply replace
    // each other. For address 0x12340: 0x1234 ^ 0x48 = 0x127C, and the low four bits give slot 12.
    Answer& kept = s_answers[(reinterpret_cast<uintptr_t>(code) >> 4 ^ reinterpret_cast<uintptr_t>(code) >> 10) & 15];
    // The generation is read first: a change after it makes the kept answer stale.
    const uint32_t generation = s_plantedGeneration.load();
    // The generation counter starts at 1, so a slot still all zeros does not pass for an answer.
    // Size is compared too, as freed memory may come back as a different code at the same address.
    if (kept.code == code && kept.size == size && kept.generation == generation) return kept.planted;
    bool any = false;
    if (s_planted && code != nullptr)
        for (const SBreakpoint& entry : m_breakpoints) {
            // Only the address is compared here, never read through, so an entry for some other
            // code costs nothing more than the test.
            const auto* at = reinterpret_cast<const unsigned char*>(entry.address);
            if (!IsFree(entry) && at >= code && at < code + size) {
                any = true;
                break;
            }
        }
    kept = Answer{code, size, generation, any};
    return any;
}

// Lets a reader of the bytecode see the real instruction while break words are planted. The answer
// comes from the table, so it is the same whether or not they are in at the moment.
uint32_t VM::WordUnderBreakpoint(const void* address, uint32_t word)
{
    const SBreakpoint* entry = GetBreakpoint(static_cast<unsigned int*>(const_cast<void*>(address)));
    return entry != nullptr ? entry->savedWord : word;
}

bool VM::BreakpointPauses(const uint32_t* address)
{
    SBreakpoint* entry = GetBreakpoint(const_cast<uint32_t*>(address));
    if (entry == nullptr || entry->condition == nullptr) return true;
    // The buffer is laid over the entry's own condition bytes, and reading starts at its beginning
    // on each hit.
    Buffer_Standard condition(entry->condition, int(entry->conditionLength), eBuffer_Format_Fixed, 1, false);
    RValue result = Debug_ExecuteBreakCondition(&condition);
    bool pauses = false;
    if (Code_Error_Occured) {
        // The error belongs to the condition, not to the game's code, so it is cleared here before
        // the program goes on. A result that is neither an error nor numeric, such as a string,
        // does not pause.
        Code_Error_Occured = false;
        pauses = true;
    } else if (KindInSet(result.kind, KIND_MASK_NUMERIC)) {
        pauses = REAL_RValue(&result) > 0.5;
    }
    FREE_RValue(&result);
    return pauses;
}

bool VM::IsInstructionAddress(const void* address)
{
    const auto* at = static_cast<const unsigned char*>(address);
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
        VMBuffer* buffer = code->m_pVM;
        if (buffer == nullptr || buffer->m_pCode == nullptr || buffer->m_size <= 0) continue;
        if (at < buffer->m_pCode || at >= buffer->m_pCode + buffer->m_size) continue;
        const auto offset = int32_t(at - buffer->m_pCode);
        // Instructions start on four-byte words: offset 8 is word 2 and is looked up below, offset
        // 6 is refused.
        if (offset % 4 != 0) return false;
        // Break words are out of the bytecode while the debugger's commands are served.
        if (!buffer->convertBuffer()) return false;
        // The map has one entry per bytecode word, and a negative one marks a word where no
        // instruction starts, such as an operand.
        return buffer->m_pIndexMap[offset / 4] >= 0;
    }
    return false;
}

void VM::ForgetBreakpointsIn(const unsigned char* code, int32_t size)
{
    if (code == nullptr || size <= 0) return;
    for (SBreakpoint& entry : m_breakpoints) {
        if (IsFree(entry)) continue;
        const auto* at = reinterpret_cast<const unsigned char*>(entry.address);
        if (at < code || at >= code + size) continue;
        // This writes into the bytecode, so the call must come before the memory is freed, not
        // after.
        Unplant(entry);
        FreeEntry(entry);
    }
    Replanted();
}

// ---------------------------------------------------------------------------
// Snippets

bool ReadDebugSnippet(const uint8_t* bytes, int64_t length, bool watch, SDebugSnippet& out, int64_t* consumed)
{
    // Starts from an empty snippet so that fail can free it at any point. Earlier contents of out
    // are overwritten, not freed; the caller must have released them.
    out = SDebugSnippet{};
    ByteReader in{bytes, bytes != nullptr && length > 0 ? length : 0};
    auto fail = [&out] {
        FreeDebugSnippet(out);
        return false;
    };

    uint32_t textLength = 0;
    uint32_t codeLength = 0;
    const uint8_t* codeBytes = nullptr;
    // The snippet opens with its source text, which is not needed to run it and is stepped over.
    if (!in.U32(textLength) || !in.Skip(textLength)) return fail();
    if (!in.U32(codeLength) || !in.Bytes(codeBytes, codeLength)) return fail();
    auto* code = new VMBuffer();
    // Handed to out at once, so that every later failure releases the bytecode through
    // FreeDebugSnippet.
    out.code = code;
    code->m_size = int32_t(codeLength);
    code->m_pCode = static_cast<unsigned char*>(
        MemoryManager::Alloc(codeLength > 0 ? size_t(codeLength) : 4, __FILE__, __LINE__, true));
    if (codeLength > 0) std::memcpy(code->m_pCode, codeBytes, codeLength);
    const int32_t size = code->m_size;

    uint32_t groups = 0;
    if (!in.U32(groups) || groups > kMaxSnippetItems) return fail();
    for (uint32_t g = 0; g < groups; ++g) {
        char* name = nullptr;
        uint32_t count = 0;
        if (!in.Text(name)) return fail();
        // Each use takes eight bytes, a kind and an offset, so a count the remaining bytes cannot
        // hold is refused before the loop starts.
        bool ok = in.U32(count) && int64_t(count) * 8 <= in.left;
        for (uint32_t k = 0; ok && k < count; ++k) {
            uint32_t kind = 0;
            uint32_t offset = 0;
            ok = in.U32(kind) && in.U32(offset) && FitsOperand(offset, 4, size);
            if (!ok) break;
            const int slot = New_Code_Variable_Find(name, EVariableType(kind));
            const uint32_t word = GetWord(code->m_pCode, int64_t(offset) + 4);
            // The slot goes into the operand word after the instruction word, and only into its
            // low 27 bits; the top five keep what the snippet held. Slot 0x12 put into 0xA0000000
            // gives 0xA0000012.
            PutWord(code->m_pCode, int64_t(offset) + 4, (word & ~kSlotMask) | (uint32_t(slot) & kSlotMask));
        }
        // Freed before ok is tested, so that both ways out release the name.
        MemoryManager::Free(name);
        if (!ok) return fail();
    }

    if (!in.U32(groups) || groups > kMaxSnippetItems) return fail();
    // Watches give the offset of the id word itself, conditions that of the word before it. For
    // offset 8 the id is written at 8 in a watch and at 12 in a condition.
    const int64_t functionShift = watch ? 0 : 4;
    for (uint32_t g = 0; g < groups; ++g) {
        char* name = nullptr;
        uint32_t count = 0;
        if (!in.Text(name)) return fail();
        int id = -1;
        Code_Function_Find(name, &id);
        MemoryManager::Free(name);
        if (!in.U32(count) || int64_t(count) * 4 > in.left) return fail();
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t offset = 0;
            if (!in.U32(offset) || !FitsOperand(offset, functionShift, size)) return fail();
            PutWord(code->m_pCode, int64_t(offset) + functionShift, uint32_t(id));
        }
    }

    uint32_t strings = 0;
    // Even an empty text takes four bytes for its length, so this bounds the pointer table by the
    // size of the request.
    if (!in.U32(strings) || int64_t(strings) * 4 > in.left) return fail();
    if (strings > 0) {
        out.strings = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * strings, __FILE__, __LINE__, true));
        for (uint32_t s = 0; s < strings; ++s) {
            if (!in.Text(out.strings[s])) return fail();
            // Raised after each text, so that a failure halfway frees just the strings already
            // read.
            out.stringCount = int32_t(s + 1);
        }
    }

    uint32_t fixups = 0;
    if (!in.U32(fixups) || int64_t(fixups) * 4 > in.left) return fail();
    for (uint32_t k = 0; k < fixups; ++k) {
        uint32_t offset = 0;
        // The word rewritten is the one before the offset, hence at least 4: offset 12 turns the
        // word at 8 into the push, and the word at 12 stays as its operand.
        if (!in.U32(offset) || offset < 4 || !FitsOperand(offset, 0, size)) return fail();
        PutWord(code->m_pCode, int64_t(offset) - 4, kPatchStringPush);
    }
    // Length less what is left: 100 bytes with 30 unread gives 70, which lets the caller move on
    // to whatever follows the snippet.
    if (consumed != nullptr) *consumed = (bytes != nullptr ? length : 0) - in.left;
    return true;
}

void FreeDebugSnippet(SDebugSnippet& snippet)
{
    // Frees the strings before the array that holds them. The closing reset makes a second call
    // harmless.
    for (int32_t s = 0; s < snippet.stringCount; ++s) MemoryManager::Free(snippet.strings[s]);
    if (snippet.strings != nullptr) MemoryManager::Free(snippet.strings);
    delete snippet.code;
    snippet = SDebugSnippet{};
}

void RunDebugSnippet(SDebugSnippet& snippet, RValue* result)
{
    // Saved and put back, not cleared, because a snippet may be run while another one is running.
    char** savedStrings = g_ppDebugPatchStrings;
    const int32_t savedCount = g_nDebugPatchStrings;
    g_ppDebugPatchStrings = snippet.strings;
    g_nDebugPatchStrings = snippet.stringCount;
    ExecuteDebugScript(nullptr, snippet.code, result);
    g_ppDebugPatchStrings = savedStrings;
    g_nDebugPatchStrings = savedCount;
}

RValue Debug_ExecuteBreakCondition(Buffer_Standard* condition)
{
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    // Reads from the buffer's current position, and on success moves it past the snippet; on
    // failure the position stays. The returned value belongs to the caller, who must free it.
    const int position = condition->Tell();
    const int64_t available = int64_t(condition->GetSize()) - position;
    SDebugSnippet snippet;
    int64_t used = 0;
    if (available <= 0 ||
        !ReadDebugSnippet(condition->GetData() + position, available, false, snippet, &used)) {
        // A condition that cannot be read counts as one that failed.
        Code_Error_Occured = true;
        return result;
    }
    condition->Seek(eBuffer_Start, int(position + used));
    VMExec* const current = g_pCurrentExec;
    RunDebugSnippet(snippet, &result);
    g_pCurrentExec = current;
    FreeDebugSnippet(snippet);
    return result;
}

// Result is overwritten without being freed, so it must hold nothing that needs release. The text
// argument is not used.
void ExecuteDebugScript(char*, VMBuffer* code, RValue* result)
{
    CInstance* dummy = DummyInstance();
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNSET;

    // Errors in a snippet must not reach the player or stop the game, so reports are turned off
    // for the run and the flag below tells the outcome.
    const bool savedSuppress = g_fSuppressErrors;
    const bool savedDisplay = option_displayerrors;
    g_fSuppressErrors = true;
    option_displayerrors = false;
    Code_Error_Occured = false;

    VMExec* const current = g_pCurrentExec;
    // With a run active the snippet sees that run's self, other and locals, so it can read and
    // change the variables of the paused code.
    ZTObjectBase* self = current != nullptr ? current->pSelf : dummy;
    ZTObjectBase* other = current != nullptr ? current->pOther : dummy;
    ZTObjectBase* locals = current != nullptr ? current->pLocals : nullptr;
    const int savedStep = g_DebugStepType;
    // The snippet itself is never stepped.
    g_DebugStepType = -1;

    // The snippet runs as a code entry of its own, named "watch", off the
    // entry list so that no breakpoint can be set in it.
    CCode watch(-1, false);
    // Unlinks the entry wherever it stands in the list. It lives on this function's stack, so a
    // link left behind would point at dead memory after the return.
    for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_pNext) {
        if (*link == &watch) {
            *link = watch.m_pNext;
            --g_TotalCodeBlocks;
            break;
        }
    }
    watch.m_offList = true;
    watch.m_flags = 0;
    watch.m_pName = "watch";
    watch.m_pVM = code;
    {
        // A snippet run from a snippet shares the outer one's budget.
        struct Budget {
            // A negative budget means no snippet is running. The first one sets the limit and its
            // destructor puts back -1, also when an exception leaves the block; an inner one
            // changes neither.
            const bool outermost = g_VMSnippetInstructionsLeft < 0;
            Budget()
            {
                if (outermost) g_VMSnippetInstructionsLeft = g_VMSnippetInstructionLimit;
            }
            ~Budget()
            {
                if (outermost) g_VMSnippetInstructionsLeft = -1;
            }
        } budget;
        try {
            VM::Exec(&watch, self, other, result, locals, 0, nullptr);
        } catch (const ZTHVLException&) {
            Code_Error_Occured = true;
        }
    }
    watch.m_pVM = nullptr;  // the caller owns the bytecode
    code->freeBuffer();
    // Statics the snippet made are no root: the collector takes them once
    // nothing holds them, as nothing can name this entry again.
    if (watch.m_pStatic != nullptr) RemoveGlobalObject(watch.m_pStatic);
    watch.m_pStatic = nullptr;
    // An exception can leave the interpreter's current run pointing at the snippet's own, which
    // has ended by now.
    g_pCurrentExec = current;
    g_DebugStepType = savedStep;

    // The error flag stays set after the text is stored: BreakpointPauses reads it to tell a
    // failed condition from one that gave a value.
    if (Code_Error_Occured) {
        FREE_RValue(result);
        ZTCreateString(result, "Unable to evaluate");
    }
    g_fSuppressErrors = savedSuppress;
    option_displayerrors = savedDisplay;
}

// ---------------------------------------------------------------------------
// Requests and stepping

void Debug_DeleteALLBreakPoints() { VM::ResetBreakpoints(); }

void Debug_SetBreakPoint(unsigned int* address, bool set, unsigned int conditionLength, unsigned char* condition)
{
    if (set) VM::SetBreakpoint(address, conditionLength, condition);
    else VM::ClearBreakpoint(address);
}

void Debug_SetBreakpoints(unsigned char* packet, int length)
{
    ByteReader in{packet, packet != nullptr && length > 0 ? length : 0};
    uint32_t count = 0;
    if (in.U32(count)) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t low = 0;
            uint32_t high = 0;
            uint32_t set = 0;
            uint32_t conditionLength = 0;
            const uint8_t* condition = nullptr;
            if (!in.U32(low) || !in.U32(high) || !in.U32(set)) break;
            // Condition fields are present only in this mode; reading them otherwise would eat
            // into the next entry. A list that ends early stops here, and the entries before it
            // stay applied.
            if (g_isVarnel && (!in.U32(conditionLength) || !in.Bytes(condition, conditionLength))) break;
            // The address comes as two halves: low 0x10 and high 0x1 make 0x100000010.
            auto* address = reinterpret_cast<unsigned int*>(uintptr_t(uint64_t(high) << 32 | low));
            // Only the start of an instruction of live bytecode may take a break word.
            if (set != 0 && !VM::IsInstructionAddress(address)) continue;
            Debug_SetBreakPoint(address, set != 0, conditionLength, const_cast<unsigned char*>(condition));
        }
    }
    bDebug_GotBreakpoints = true;
}

void Debug_RestartedTarget()
{
    if (g_pServer == nullptr || !g_DebuggerRestartingGame) return;
    // Must be cleared first, or WriteBreakpointsToMemory would return without planting.
    g_DebuggerRestartingGame = false;
    VM::WriteBreakpointsToMemory();
}

int Debug_CallDepth()
{
    int depth = 0;
    // Two runs with 2 and 0 nested calls give (2 + 1) + (0 + 1) = 4. Counting callers' runs keeps
    // the depth comparable when script code is entered through a nested run.
    for (const VMExec* run = g_pCurrentExec; run != nullptr; run = run->pCaller) depth += run->retCount + 1;
    return depth;
}

void Debug_DoSingleStep(int stepType)
{
    if (VMExec* exec = g_pCurrentExec) {
        // The starting place is taken before the step type is set, so a step test never sees the
        // new type with the old position.
        g_SingleStepCurrentLine =
            VM::DebugLineNumber(VM::DebugInfo(VM_RunDebugInfo(exec), exec->offs), VM_RunDebugText(exec), nullptr);
        g_SingleStepCurrentScript = VM_RunDebugText(exec);
        g_SingleStepRetCount = Debug_CallDepth();
    } else {
        g_SingleStepCurrentLine = -1;
        g_SingleStepCurrentScript = nullptr;
        g_SingleStepRetCount = 0;
    }
    Run_Paused = false;
    g_DebugStepType = stepType;
}
