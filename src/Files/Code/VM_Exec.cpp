// Starting a run: its stack block and call frames, returns, branches and duplicates.
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Exec_Internal.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/ObjectBase.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Error.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// The arguments are still evaluated, which keeps variables used just for poisoning from being
// reported as unused.
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace vmstack;
using namespace vmexec;

bool g_fVMUse = false;
bool g_fVMDebug = false;
// The innermost active run. Exec links each new run in front of it through pCaller, and RunScope
// puts the caller back.
VMExec* g_pCurrentExec = nullptr;
// Slot count of the locals object that Exec creates when its caller passes none.
int32_t g_nLocalVariables = 0;
bool g_fJSIgnoreBadRefs = false;
// Upper bound in bytes for the stack block of one run, tested both when Exec sizes the first block
// and when VM_EnsureStack grows it.
int32_t g_VMStackLimit = 4 * 1024 * 1024;
// With 200 runs active, Exec reports an error instead of starting another.
int32_t g_VMNestedRunLimit = 200;
unsigned char* g_pVMCallArgs = nullptr;

// The stack pool: 32 KB pages carved from 1 MB pools.
CBucket<32768, 1048576, false> stackPages;

// A handler is picked by its position here, so the order is part of the bytecode format: DoBranch
// must stay at 22 and DoRet at 28. The last entry repeats DoPopNull to fill all 32 places.
PFUNC_VMInstruction g_instructions[32] = {
    DoPush,  DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, DoPop,       DoDup,         DoConv,
    DoMul,   DoDiv,       DoRem,        DoMod,         DoAdd,           DoSub,       DoAnd,         DoOr,
    DoXor,   DoNeg,       DoNot,        DoShl,         DoShr,           DoSet,       DoBranch,      DoBranchTrue,
    DoBranchFalse, DoCall, DoPushEnv,   DoPopEnv,      DoRet,           DoExit,      DoPopNull,     DoPopNull,
};


namespace {

constexpr int32_t kPageSize = 32768;
constexpr int32_t kPoolBytes = 1048576;
// The extra page and 16 bytes leave room to align the first page wherever the allocation starts.
// In the worst case it lies 32784 bytes in, and 31 pages then end at 1048592 of 1081360 bytes.
constexpr int32_t kPoolAllocation = kPoolBytes + kPageSize + 16;
constexpr int32_t kPagesPerPool = 31;

bool s_stackPoolReady = false;
int32_t s_nestedRuns = 0;  // runs active now

// --- the stack pool

// The newest pool's never-used pages: the next (the highest left) and the
// pool's lowest. They come after the free list, and a pool is only made when
// both are empty.
unsigned char* s_freshPage = nullptr;
// Tells TakeFreshStackPage when it hands out the pool's last fresh page.
unsigned char* s_freshLowest = nullptr;

// The bytes around the pages are filled now, each page's own when it is first
// handed out, so that a pool takes memory only as far as its pages are used.
void AddStackPool()
{
    auto* pool = static_cast<unsigned char*>(
        MemoryManager::Alloc(static_cast<size_t>(kPoolAllocation), __FILE__, __LINE__, false));
    *reinterpret_cast<void**>(pool) = stackPages.m_pPages;
    stackPages.m_pPages = pool;
    const auto start = reinterpret_cast<uintptr_t>(pool) + 17;
    // Rounds up to a multiple of the page size. Starting from pool + 17 leaves at least one byte
    // between the header and the first page.
    auto* first = reinterpret_cast<unsigned char*>((start + kPageSize - 1) & ~static_cast<uintptr_t>(kPageSize - 1));
    unsigned char* end = first + static_cast<size_t>(kPagesPerPool) * kPageSize;
    std::memset(pool + 16, 0x78, static_cast<size_t>(first - pool) - 16);
    std::memset(end, 0x78, static_cast<size_t>(pool + kPoolAllocation - end));
    // The first word of each page stays accessible because it holds the free-list link.
    for (unsigned char* page = first; page != end; page += kPageSize)
        VM_POISON(page + sizeof(void*), kPageSize - sizeof(void*));
    s_freshPage = end - kPageSize;   // the highest page is handed out first
    s_freshLowest = first;
    // Fresh pages count as free although they are not on the free list; TakeStackPage subtracts
    // them one by one as it hands them out.
    stackPages.m_Free += kPagesPerPool;
}

// The next never-used page of the newest pool, filled and linked to the page
// below it (the pool's lowest to nothing) as if the whole pool had been carved
// into a chain when it was made.
unsigned char* TakeFreshStackPage()
{
    unsigned char* page = s_freshPage;
    // After the lowest page this is null, and the next request that finds the free list empty
    // makes a new pool.
    unsigned char* below = page == s_freshLowest ? nullptr : page - kPageSize;
    // The whole page must be opened for the fill; all but the link is closed again afterwards, as
    // for a page on the free list.
    VM_UNPOISON(page, kPageSize);
    std::memset(page, 0x78, kPageSize);
    *reinterpret_cast<void**>(page) = below;
    VM_POISON(page + sizeof(void*), kPageSize - sizeof(void*));
    s_freshPage = below;
    return page;
}

unsigned char* TakeStackPage()
{
    auto* page = static_cast<unsigned char*>(stackPages.m_pFreeList);
    if (page != nullptr) {
        // The link has to be read before the page is handed out, since the run's stack will
        // overwrite it.
        stackPages.m_pFreeList = *reinterpret_cast<void**>(page);
    } else {
        if (s_freshPage == nullptr) AddStackPool();
        page = TakeFreshStackPage();
    }
    --stackPages.m_Free;
    ++stackPages.m_InUse;
    // Only the part a run uses is readable; an overrun of the stack top hits poison.
    VM_UNPOISON(page, kStackStart);
    return page;
}

// Accepts both kinds of block a run can own: a pool page goes back to the free list, a larger
// block to the memory manager. Null is ignored.
void GiveBackStackBlock(unsigned char* block)
{
    if (block == nullptr) return;
    if (stackPages.OwnsBlock(block)) {
        // The free list writes its link into the first word, so that word has to be accessible
        // before Free runs.
        VM_UNPOISON(block, sizeof(void*));
        stackPages.Free(block);
        VM_POISON(block + sizeof(void*), kPageSize - sizeof(void*));
    } else {
        MemoryManager::Free(block);
    }
}

// Moves the run's stack into a block of newSize bytes; pointers into the
// stack keep their distance from the top.
void MoveStack(VMExec& exec, unsigned char*& sp, int32_t newSize)
{
    auto* block = static_cast<unsigned char*>(
        MemoryManager::Alloc(static_cast<size_t>(newSize), __FILE__, __LINE__, false));
    unsigned char* oldBase = exec.pStack;
    unsigned char* oldTop = StackTop(exec);
    // The stack grows downwards, so the old contents go to the high end and the new room opens
    // below them. Growing 1000 bytes to 1500 puts the old base at 500.
    unsigned char* newOldBase = block + (newSize - exec.stackSize);
    std::memcpy(newOldBase, oldBase, static_cast<size_t>(exec.stackSize));
    const ptrdiff_t shift = newOldBase - oldBase;
    // Argument is a global that need not point into this run's block; shifting it when it lies
    // elsewhere would break it. The top itself counts as inside, for an empty argument area.
    auto inside = [&](const void* p) {
        const auto* q = static_cast<const unsigned char*>(p);
        return q >= oldBase && q <= oldTop;
    };
    sp += shift;
    if (exec.pBP != nullptr) exec.pBP += shift;
    if (inside(Argument)) Argument = reinterpret_cast<RValue*>(reinterpret_cast<unsigned char*>(Argument) + shift);
    // The old block may go only after the copy and after the pointers have been shifted. Any other
    // raw pointer into it is stale from here on.
    GiveBackStackBlock(oldBase);
    exec.pStack = block;
    exec.stackSize = newSize;
}

}  // namespace

// --- frames and locals

namespace vmexec {

void EndRun(VMExec& exec)
{
    // The offset just past the last instruction marks the end of a run. The index map has an entry
    // for that position as well.
    exec.offs = exec.bufferSize;
    exec.index = exec.pIndexMap != nullptr ? exec.pIndexMap[exec.bufferSize / 4] : 0;
}

void ReleaseLeftOver(VMExec& exec, unsigned char* sp, int32_t offs, uint8_t mask)
{
    // Nothing is released unless the checks recorded entries of the masked kinds at offs, and only
    // when something lies between sp and the frame.
    if ((VM_CheckFlags(&exec, offs) & mask) == 0 || exec.pBP == nullptr || sp >= exec.pBP) return;
    VM_ReleaseStackEntries(&exec, sp, exec.pBP, offs, false);
}

bool EnsureStackBefore(VMExec& exec, unsigned char*& sp)
{
    // Records the stack top and offset for the time of the check, in case a failed check leaves
    // the run. They are cleared afterwards because a move of the stack makes the recorded pointer
    // stale.
    exec.pLeaveTop = sp;
    exec.leaveOffs = exec.offs;
    const bool ok = VM_EnsureStack(&exec, sp, 0);
    exec.pLeaveTop = nullptr;
    return ok;
}

// Pops the called frames down to the base frame. When the run was already abandoned or an
// exception is unwinding, the frames are still popped but their stack entries are not released
// here. PerformReturn ignores its sp, so passing null to it is fine.
void LeaveAllFrames(VMExec& exec)
{
    const bool release = !exec.abandoned && !g_fDoExceptionUnwind;
    int32_t offs = 0;
    unsigned char* sp = release ? VM_CurrentFrameTop(&exec, &offs) : nullptr;
    exec.pLeaveTop = nullptr;
    if (sp != nullptr) VM_ReleaseStackEntries(&exec, sp, exec.pBP, offs, false);
    while (exec.retCount > 0) {
        sp = PerformReturn(sp, &exec);
        // The caller's stack as its call leaves it, less the result not yet placed.
        if (release) VM_ReleaseStackEntries(&exec, sp, exec.pBP, exec.offs, false);
    }
}

bool DebugServerExists() { return g_pServer != nullptr; }

}  // namespace vmexec

// ---------------------------------------------------------------------------
// Frames, locals and the stack

const char* VM_RunName(const VMExec* run) { return run->pCode != nullptr ? run->pCode->m_pName : nullptr; }
VMBuffer* VM_RunDebugInfo(const VMExec* run) { return run->pCode != nullptr ? run->pCode->m_pVMDebugInfo : nullptr; }
const char* VM_RunDebugText(const VMExec* run) { return run->pCode != nullptr ? run->pCode->m_pDebugText : nullptr; }

VMCallFrame* VM_Frame(const VMExec* exec, const unsigned char* bp)
{
    // A wrong marker means that bp does not point at a frame, usually because the stack was
    // overwritten or the pointer is stale.
    auto* frame = reinterpret_cast<VMCallFrame*>(const_cast<unsigned char*>(bp));
    if (frame == nullptr || frame->marker != VM_FRAME_MARKER)
        ZTAssertFailed("pFrame->marker == 0xaabbccdd", __FILE__, __LINE__);
    (void)exec;
    return frame;
}

// What the checks recorded for the instruction at offs. Zero stands for "nothing known": no
// checks, an offset outside the code or not a multiple of four, or a place where no instruction
// starts. The end of the code has a record of its own.
uint8_t VM_CheckFlags(const VMExec* exec, int32_t offs)
{
    const VMBuffer* buffer = exec != nullptr ? exec->pVMBuffer : nullptr;
    if (buffer == nullptr || buffer->m_pChecks == nullptr || buffer->m_pIndexMap == nullptr) return 0;
    if (offs == buffer->m_size) return buffer->m_pChecks[buffer->m_size > 0 ? buffer->m_pIndexMap[buffer->m_size / 4] : 0].flags;
    if (offs < 0 || offs >= buffer->m_size || (offs & 3) != 0) return 0;
    const int32_t position = buffer->m_pIndexMap[offs / 4];
    return position >= 0 ? buffer->m_pChecks[position].flags : 0;
}

// Makes sure that need bytes plus the margin are free below sp. It may move the whole stack: sp is
// updated through the reference, but other pointers into the stack must be fetched again. On false
// the run has been left and the caller must stop working on it.
bool VM_EnsureStack(VMExec* exec, unsigned char*& sp, int need)
{
    const int64_t room = sp - exec->pStack;
    if (room >= static_cast<int64_t>(need) + kStackMargin) return true;
    const int64_t missing = static_cast<int64_t>(need) + kStackMargin - room;
    // Rounds up to whole growth steps: one missing byte costs one step, kStackGrowth + 1 bytes
    // cost two.
    const int64_t steps = (missing + kStackGrowth - 1) / kStackGrowth;
    const int64_t newSize = exec->stackSize + std::max<int64_t>(steps, 1) * kStackGrowth;
    if (newSize > g_VMStackLimit) {
        // Nothing on the stack is touched: the report may unwind the run.
        ZTError("Stack overflow in %s: script calls nest deeper than the interpreter's %d-byte stack allows",
                VM_RunName(exec) != nullptr ? VM_RunName(exec) : "<unknown>", g_VMStackLimit);
        // Reached when the report returns normally; the run is then closed so that its loop finds
        // nothing more to execute.
        VM_LeaveRun(exec);
        return false;
    }
    MoveStack(*exec, sp, static_cast<int32_t>(newSize));
    return true;
}

ZTObjectBase* ZTAllocLocalStackNew(int n)
{
    // A negative n is treated as zero slots. Each slot starts as VALUE_UNSET, which is distinct
    // from undefined.
    ZTObjectBase* locals =
        ZTObjectBase::Alloc(static_cast<unsigned>(std::max(n, 0)), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    locals->m_class = "Locals";
    locals->m_pScope = nullptr;
    locals->m_pPrototype = nullptr;
    return locals;
}

void VM_FreeLocals(ZTObjectBase* locals)
{
    if (locals == nullptr) return;
    // The root has to go before the object does, or the collector would keep a reference to freed
    // memory.
    if (g_fGarbageCollection && locals->m_gcGen >= 0) RemoveGCRoot(locals);
    ZTObjectBase::Free(locals, false);
}

void VM_LeaveRun(VMExec* exec)
{
    if (exec == nullptr) return;
    // The order matters. LeaveAllFrames reads abandoned to decide whether to release entries, so
    // the flag is set last, and popping frames changes offs, so EndRun follows it.
    LeaveAllFrames(*exec);
    EndRun(*exec);
    exec->retCount = 0;
    exec->abandoned = true;
}

ZTObjectBase* VM_CurrentStatic()
{
    VMExec* run = g_pCurrentExec;
    return run != nullptr && run->pCode != nullptr ? run->pCode->m_pStatic : nullptr;
}

CInstance* VM_CurrentSelf()
{
    VMExec* run = g_pCurrentExec;
    return run != nullptr ? reinterpret_cast<CInstance*>(run->pSelf) : nullptr;
}

// Reads the string at entry as a number. On success it stores the number in out, sets the optional
// type fields to newType and returns out as a byte pointer. On failure it reports, leaves all
// three untouched and returns null.
unsigned char* ConvertStackEntryStringToDouble(unsigned char* entry, double* out, int* type, int* typeSlot,
                                               int newType, VMExec* exec, const char* message)
{
    RefString* text = Load<RefString*>(entry);
    const char* chars = text != nullptr && text->get() != nullptr ? text->get() : "";
    double value = 0.0;
    if (!tryParseDouble(chars, value)) {
        ZTError("unable to convert string \"%s\" to float", chars);
        VMError(exec, "%s", message != nullptr ? message : "");
        return nullptr;
    }
    *out = value;
    if (type != nullptr) *type = newType;
    if (typeSlot != nullptr) *typeSlot = newType;
    return reinterpret_cast<unsigned char*>(out);
}

// ---------------------------------------------------------------------------
// Calls and returns

int32_t VM_EntryPosition(const CCode* code, const VMBuffer* buffer) { return EntryPosition(code, buffer); }

unsigned char* VM_PushFrame(VMExec* exec, CCode* code, unsigned char* args, int count, int32_t pad,
                            ZTObjectBase* self, ZTObjectBase* locals)
{
    return PushFrame(exec, code, args, count, pad, self, locals);
}

// The sp argument is not needed, because PopFrame works from the state kept in exec.
unsigned char* PerformReturn(unsigned char* /*sp*/, VMExec* exec) { return PopFrame(exec); }

namespace vmexec {

void ReleaseArguments(RValue* first, RValue* end)
{
    // Releases the half-open range from first to end. Each released slot becomes undefined, so a
    // second pass over the same slots releases nothing twice.
    for (RValue* arg = first; arg != end; ++arg) {
        if (!KindInSet(arg->kind, KIND_MASK_REFERENCE)) continue;
        FREE_RValue__Pre(arg);
        SetUndefined(arg);
    }
}

}  // namespace vmexec


// ---------------------------------------------------------------------------
// Control flow and duplicates

unsigned char* DoBranch(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // The distance is counted in words of four bytes from lastOffs. With lastOffs 40 and a
    // distance of -3 the run continues at 28, and the index comes from entry 7 of the map.
    exec->offs = exec->lastOffs + VM_BranchWords(word) * 4;
    exec->index = exec->pIndexMap[exec->offs / 4];
    return sp;
}

unsigned char* DoBranchTrue(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    // The condition is a four-byte integer and is popped whether or not the branch is taken.
    const int32_t value = Load<int32_t>(sp);
    sp += 4;
    return value != 0 ? DoBranch(word, sp, operand, exec) : sp;
}

unsigned char* DoBranchFalse(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const int32_t value = Load<int32_t>(sp);
    sp += 4;
    return value == 0 ? DoBranch(word, sp, operand, exec) : sp;
}

unsigned char* DoRet(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // A count of zero means that the base frame itself returns, which ends the run; above zero a
    // called function goes back to its caller.
    ZT_ASSERT((exec->retCount >= 0) && "unbalanced return count");
    const int type = static_cast<int>((word >> 16) & 0xFF);
    // The returned entry becomes a whole value, so callers always find one.
    RValue value = MakeUndefined();
    // This type carries no value: nothing is popped and undefined is returned.
    if (type == VMT_Short) {
    } else if (type <= VMT_String) {
        sp = boxType(value, static_cast<eVM_Type>(type), sp);
    }
    // Comes after the value has been taken off the stack, so that only what lies beneath it is
    // released.
    ReleaseLeftOver(*exec, sp, exec->lastOffs, kOwnedAny);
    if (exec->retCount == 0) {
        EndRun(*exec);
        exec->endResult = 2;  // the value on top, nothing under it
        return PushValue(sp, value);
    }
    // From here sp is the caller's top. The value survived the removal of the frame because it was
    // held in a local variable.
    sp = PerformReturn(sp, exec);
    return PushValue(sp, value);
}

unsigned char* DoExit(uint32_t, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // Inside a called function, exit acts as a return of undefined; only on the base frame does it
    // end the run.
    if (exec->retCount > 0) {
        ReleaseLeftOver(*exec, sp, exec->lastOffs, kOwnedAny);
        sp = PerformReturn(sp, exec);
        return PushValue(sp, MakeUndefined());
    }
    // What lies on top is a result only when the checks found a whole value there.
    exec->endResult = (VM_CheckFlags(exec, exec->lastOffs) & VMCheck::kValueOnTop) != 0 ? 1 : 0;
    EndRun(*exec);
    return sp;
}

unsigned char* DoDup(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    const int type = static_cast<int>((word >> 16) & 0xFF);
    if (type > VMT_String) return sp;
    // Bytes one entry of the type takes on the stack.
    const int32_t size = type == VMT_Real64 || type == VMT_Int64 || type == VMT_String ? 8
                         : type == VMT_Value                                        ? 16
                                                                                    : 4;
    // Bit 15 chooses the mode. Clear, the low 15 bits plus one give the number of entries to copy:
    // 1 with VMT_Value copies two entries, 32 bytes.
    if ((word & 0x8000u) == 0) {
        const int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
        const int32_t bytes = count * size;
        // Must come before copy is computed, since growing the stack changes sp.
        if (!VM_EnsureStack(exec, sp, bytes)) return sp;
        unsigned char* copy = sp - bytes;
        std::memmove(copy, sp, static_cast<size_t>(bytes));
        // The bytes copied above share their references with the originals. Each value gets its
        // own reference and each string its own RefString; otherwise both copies would release the
        // same one.
        for (int32_t i = 0; i < count; ++i) {
            unsigned char* item = copy + i * size;
            if (type == VMT_Value) {
                RValue v = LoadValue(item);
                RValue taken;
                COPY_RValue(&taken, &v);
                StoreValue(item, taken);
            } else if (type == VMT_String) {
                const RefString* source = Load<RefString*>(item);
                Store(item, RefString::Create(source != nullptr ? source->get() : nullptr));
            }
        }
        return copy;
    }
    if (type != VMT_Int32 && type != VMT_Value) {
        VMError(exec, "Argument type %d currently unhandled by DoDup swap mode", type);
        return sp;
    }
    // Swap mode moves the top n entries below the next m: bits 0 to 10 hold n, bits 11 to 14 hold
    // m. With n = 1 and m = 2, entries A, B, C from the top become B, C, A. Ownership moves with
    // the bytes, so no reference changes.
    const int32_t n = static_cast<int32_t>(word & 0x7FF) * size;
    const int32_t m = static_cast<int32_t>((word >> 11) & 0xF) * size;
    if (n == 0 || m == 0) return sp;
    // Sized for the largest n, 2047 entries of 16 bytes.
    unsigned char saved[0x7FF * 16];
    std::memcpy(saved, sp, static_cast<size_t>(n));
    // The two ranges overlap when m is larger than n, so memcpy would not do.
    std::memmove(sp, sp + n, static_cast<size_t>(m));
    std::memcpy(sp + m, saved, static_cast<size_t>(n));
    return sp;
}

// ---------------------------------------------------------------------------
// Starting a run

namespace {

// Unlinks the run and puts the argument globals back on every way out.
struct RunScope {
    VMExec& exec;
    RValue* savedArgs;
    int32_t savedCount;
    // Has to be constructed before Exec sets Argument and g_ArgumentCount, as it saves the
    // caller's values here.
    RunScope(VMExec& e) : exec(e), savedArgs(Argument), savedCount(g_ArgumentCount) {}
    ~RunScope()
    {
        g_pCurrentExec = exec.pCaller;
        if (exec.pCaller != nullptr) exec.pCaller->pCallee = nullptr;
        Argument = savedArgs;
        g_ArgumentCount = savedCount;
        // Uses pStack as it is now, because the stack may have moved during the run. Whatever
        // reads the arguments or the base frame must be done before this.
        GiveBackStackBlock(exec.pStack);
        exec.pStack = nullptr;
    }
};

// The caller's arguments go back to it however the run ended: the script
// may have replaced them, releasing what the caller held. Slots past the
// caller's own are not handed back: what the script left there goes here.
void HandBackArguments(VMExec& exec, int32_t argsDistance, RValue* args, int argc, int32_t frameCount)
{
    // Computed from the distance, since the area moves when the stack grows.
    auto* argArea = reinterpret_cast<RValue*>(FromTop(exec, argsDistance));
    // A plain byte copy transfers ownership back, just as the copy in Exec lent the arguments out
    // without taking references.
    if (argc > 0) std::memcpy(static_cast<void*>(args), argArea, sizeof(RValue) * static_cast<size_t>(argc));
    for (int32_t i = argc; i < frameCount; ++i) FREE_RValue(&argArea[i]);
}

// Try blocks still open on the base frame end with the run.
void ReleaseBaseTryList(VMExec& exec, int32_t argsDistance)
{
    // The base frame lies directly below the argument area.
    auto* base = reinterpret_cast<VMCallFrame*>(FromTop(exec, argsDistance + VM_FRAME_SIZE));
    ReleaseTryList(VM_TryList(base));
    base->pTryList = nullptr;
}

}  // namespace

void VM::Exec(CCode* code, ZTObjectBase* self, ZTObjectBase* other, RValue* result, ZTObjectBase* locals, int argc,
              RValue* args, int, ZTObjectBase*)
{
    if (!s_stackPoolReady) {
        stackPages.Init();
        // AddStackPool and TakeStackPage keep this count themselves, starting from zero.
        stackPages.m_Free = 0;
        s_stackPoolReady = true;
    }
    VMBuffer* buffer = code != nullptr ? code->m_pVM : nullptr;
    if (buffer == nullptr) return;
    // Between a throw and its catch no script code runs: native code still on
    // the way out (a built-in that calls scripts in a loop) starts nothing.
    if (g_fDoExceptionUnwind) return;
    if (argc < 0 || args == nullptr) argc = 0;
    // Runs started by built-ins use the native stack as well as their own.
    if (s_nestedRuns >= g_VMNestedRunLimit) {
        ZTError("Stack overflow in %s: script runs nest deeper than %d", code->m_pName != nullptr ? code->m_pName : "",
                g_VMNestedRunLimit);
        return;
    }
    // Counted through a destructor so that early returns and exceptions lower the count too.
    struct NestedRun {
        NestedRun() { ++s_nestedRuns; }
        ~NestedRun() { --s_nestedRuns; }
    } nested;

    VMExec exec{};
    // With one argument passed and three declared there are three slots, the last two undefined.
    // Arguments beyond the declared count keep their slots.
    const int32_t frameCount = std::max(argc, code->m_argsCount);
    // Arguments, 16 bytes above them, the base frame and the margin. It is computed in 64 bits so
    // that a huge argument count cannot wrap.
    const int64_t need = static_cast<int64_t>(frameCount) * 16 + 16 + VM_FRAME_SIZE + kStackMargin;
    if (need <= kStackStart) {
        exec.pStack = TakeStackPage();
        exec.stackSize = kStackStart;
    } else {
        // More arguments than a page holds: a block of the memory manager.
        const int64_t bytes = (need + kStackGrowth - 1) / kStackGrowth * kStackGrowth;
        if (bytes > g_VMStackLimit) {
            ZTError("Too many arguments (%d) for %s", frameCount, code->m_pName != nullptr ? code->m_pName : "");
            return;
        }
        exec.stackSize = static_cast<int32_t>(bytes);
        exec.pStack = static_cast<unsigned char*>(
            MemoryManager::Alloc(static_cast<size_t>(bytes), __FILE__, __LINE__, false));
    }
    // Three slots begin 64 bytes below the top: 48 for the values and the 16 that stay above them.
    auto* argArea = reinterpret_cast<RValue*>(StackTop(exec) - 16 - frameCount * 16);
    if (argc > 0) std::memcpy(static_cast<void*>(argArea), args, sizeof(RValue) * static_cast<size_t>(argc));
    for (int32_t i = argc; i < frameCount; ++i) SetUndefined(&argArea[i]);

    // From here on each way out, early returns included, gives the stack back and restores the
    // globals.
    RunScope scope(exec);
    // Distances from the top survive the stack's growth.
    const int32_t argsDistance = DistanceBelowTop(exec, argArea);
    Argument = argArea;
    g_ArgumentCount = frameCount;
    g_CurrentArrayOwner = self;

    unsigned char* bp = reinterpret_cast<unsigned char*>(argArea) - VM_FRAME_SIZE;
    auto* base = reinterpret_cast<VMCallFrame*>(bp);
    // Clearing the frame also leaves its try list empty, which ReleaseBaseTryList relies on if no
    // try block is entered.
    std::memset(static_cast<void*>(base), 0, sizeof(VMCallFrame));
    base->marker = VM_FRAME_MARKER;
    // A base frame has no calling frame in this run.
    base->callerFrameDistance = -1;
    base->argCount = frameCount;

    exec.pBP = bp;
    exec.pCode = code;
    exec.pVMBuffer = buffer;
    exec.pBuffer = buffer->m_pCode;
    exec.bufferSize = buffer->m_size;
    exec.pSelf = self;
    exec.pOther = other;
    exec.offs = code->m_entry;
    exec.retCount = 0;
    // Stays -1 until DoRet sets 2 or DoExit sets 1 or 0.
    exec.endResult = -1;

    exec.pCaller = g_pCurrentExec;
    if (exec.pCaller != nullptr) exec.pCaller->pCallee = &exec;
    g_pCurrentExec = &exec;

    const char* const name = code->m_pName != nullptr ? code->m_pName : "<unknown>";
    // Must succeed before the handlers and the index map are read, and before VM_CheckFlags, which
    // needs the map and the checks.
    if (!buffer->convertBuffer()) {
        VMError(&exec, "The bytecode of %s cannot run: %s", name, VMBuffer::ConversionError());
        return;
    }
    exec.pHandlers = buffer->m_pHandlers;
    exec.pIndexMap = buffer->m_pIndexMap;
    // Only a start the checks followed may run.
    if ((VM_CheckFlags(&exec, exec.offs) & VMCheck::kRoot) == 0) {
        VMError(&exec, "The function of %s starts outside its code", name);
        return;
    }
    exec.index = exec.offs < exec.bufferSize ? exec.pIndexMap[exec.offs / 4] : 0;

    if (locals == nullptr) {
        exec.pLocals = ZTAllocLocalStackNew(g_nLocalVariables);
        // Decides who frees the locals: those created here are freed after the run, borrowed ones
        // stay with the caller.
        exec.localsBorrowed = 0;
    } else {
        exec.pLocals = locals;
        exec.localsBorrowed = 1;
    }

    try {
        // The debugging loop is also used without a debugger while a snippet's instruction budget
        // is set, that is, zero or more.
        if (DebugServerExists() || g_VMSnippetInstructionsLeft >= 0)
            ExecDebug(exec, result, false);
        else
            ExecRelease(exec, result);
    } catch (...) {
        // The same clean-up as after a normal end. It needs the stack, which still exists because
        // RunScope's destructor runs only after the rethrow leaves this function.
        ReleaseBaseTryList(exec, argsDistance);
        HandBackArguments(exec, argsDistance, args, argc, frameCount);
        if (exec.localsBorrowed == 0 && exec.pLocals != nullptr) VM_FreeLocals(exec.pLocals);
        exec.pLocals = nullptr;
        throw;
    }
    ReleaseBaseTryList(exec, argsDistance);
    HandBackArguments(exec, argsDistance, args, argc, frameCount);
    if (exec.localsBorrowed == 0 && exec.pLocals != nullptr) {
        VM_FreeLocals(exec.pLocals);
        exec.pLocals = nullptr;
    }
}

void VM_TraceValue(const char* prefix, const RValue& value)
{
    int capacity = 64;
    char* start = static_cast<char*>(ZTAlloc(static_cast<size_t>(capacity)));
    if (start == nullptr) return;
    start[0] = '\0';
    char* cursor = start;
    // The conversion gets the addresses of start and capacity, so it can replace the buffer; that
    // is why start is read again for the output and the free.
    STRING_RValue(&cursor, &start, &capacity, &value);
    dbg_csol->Output("%s%s\n", prefix != nullptr ? prefix : "", start);
    ZTFree(start);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down of the unit

void VM_Init() { VM::Init(); }
void VM_Quit() { VM::Quit(); }
