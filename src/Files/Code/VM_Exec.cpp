// The interpreter loop: starting a run, its stack block and call frames, the
// fast and the debugging loops, returns, branches, duplicates, and the catch
// of script exceptions around the loop.
#include "Files/Code/VM_Exec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Code/VM_Operand.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Run/Run_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Error.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace vmstack;

bool g_fVMUse = false;
bool g_fVMDebug = false;
VMExec* g_pCurrentExec = nullptr;
int32_t g_execCount = 0;
int32_t g_retCount = 0;
int32_t g_nLocalVariables = 0;
bool g_fJSIgnoreBadRefs = false;
int32_t g_VMStackLimit = 4 * 1024 * 1024;
int32_t g_VMNestedRunLimit = 200;
unsigned char* g_pVMCallArgs = nullptr;

// The stack pool: 32 KB pages carved from 1 MB pools.
CBucket<32768, 1048576, false> stackPages;

PFUNC_VMInstruction g_instructions[32] = {
    DoPush,  DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, DoPop,       DoDup,         DoConv,
    DoMul,   DoDiv,       DoRem,        DoMod,         DoAdd,           DoSub,       DoAnd,         DoOr,
    DoXor,   DoNeg,       DoNot,        DoShl,         DoShr,           DoSet,       DoBranch,      DoBranchTrue,
    DoBranchFalse, DoCall, DoPushEnv,   DoPopEnv,      DoRet,           DoExit,      DoPopNull,     DoPopNull,
};


namespace {

constexpr int32_t kStackStart = 16384;   // usable bytes of a fresh stack block
constexpr int32_t kStackGrowth = 16384;
constexpr int32_t kStackMargin = 1024;   // the stack grows when fewer bytes remain
constexpr int32_t kPageSize = 32768;
constexpr int32_t kPoolBytes = 1048576;
constexpr int32_t kPoolAllocation = kPoolBytes + kPageSize + 16;
constexpr int32_t kPagesPerPool = 31;

bool s_stackPoolReady = false;
// Set by a loop that stops only because tracing changed: the run goes on in the other loop.
bool s_switchLoop = false;
int32_t s_nestedRuns = 0;  // runs active now

bool DebugServerExists() { return g_pServer != nullptr; }

inline unsigned char* StackTop(const VMExec& exec) { return exec.pStack + exec.stackSize; }
inline int32_t DistanceBelowTop(const VMExec& exec, const void* p)
{
    return static_cast<int32_t>(StackTop(exec) - static_cast<const unsigned char*>(p));
}
inline unsigned char* FromTop(const VMExec& exec, int32_t distance) { return StackTop(exec) - distance; }

// --- the stack pool

// The newest pool's never-used pages: the next (the highest left) and the
// pool's lowest. They come after the free list, and a pool is only made when
// both are empty.
unsigned char* s_freshPage = nullptr;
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
    auto* first = reinterpret_cast<unsigned char*>((start + kPageSize - 1) & ~static_cast<uintptr_t>(kPageSize - 1));
    unsigned char* end = first + static_cast<size_t>(kPagesPerPool) * kPageSize;
    std::memset(pool + 16, 0x78, static_cast<size_t>(first - pool) - 16);
    std::memset(end, 0x78, static_cast<size_t>(pool + kPoolAllocation - end));
    for (unsigned char* page = first; page != end; page += kPageSize)
        VM_POISON(page + sizeof(void*), kPageSize - sizeof(void*));
    s_freshPage = end - kPageSize;   // the highest page is handed out first
    s_freshLowest = first;
    stackPages.m_Free += kPagesPerPool;
}

// The next never-used page of the newest pool, filled and linked to the page
// below it (the pool's lowest to nothing) as if the whole pool had been carved
// into a chain when it was made.
unsigned char* TakeFreshStackPage()
{
    unsigned char* page = s_freshPage;
    unsigned char* below = page == s_freshLowest ? nullptr : page - kPageSize;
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

void GiveBackStackBlock(unsigned char* block)
{
    if (block == nullptr) return;
    if (stackPages.OwnsBlock(block)) {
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
    unsigned char* newOldBase = block + (newSize - exec.stackSize);
    std::memcpy(newOldBase, oldBase, static_cast<size_t>(exec.stackSize));
    const ptrdiff_t shift = newOldBase - oldBase;
    auto inside = [&](const void* p) {
        const auto* q = static_cast<const unsigned char*>(p);
        return q >= oldBase && q <= oldTop;
    };
    sp += shift;
    if (exec.pBP != nullptr) exec.pBP += shift;
    if (inside(Argument)) Argument = reinterpret_cast<RValue*>(reinterpret_cast<unsigned char*>(Argument) + shift);
    if (inside(exec.pArgs))
        exec.pArgs = reinterpret_cast<RValue*>(reinterpret_cast<unsigned char*>(exec.pArgs) + shift);
    GiveBackStackBlock(oldBase);
    exec.pStack = block;
    exec.stackSize = newSize;
}

// --- frames and locals

inline void ReleaseTryList(VMTryRecord* record) { JS_FreeTryRecords(record); }

// The run's own end: offs at the end of the code and no frame left.
void EndRun(VMExec& exec)
{
    exec.offs = exec.bufferSize;
    exec.index = exec.pIndexMap != nullptr ? exec.pIndexMap[exec.bufferSize / 4] : 0;
}

// Releases what a function leaves on its stack where it ends (at offs):
// the entries from sp up to its frame, when the checks found references
// among them (mask: kOwnedTop, kOwnedUnder or both).
void ReleaseLeftOver(VMExec& exec, unsigned char* sp, int32_t offs, uint8_t mask)
{
    if ((VM_CheckFlags(&exec, offs) & mask) == 0 || exec.pBP == nullptr || sp >= exec.pBP) return;
    VM_ReleaseStackEntries(&exec, sp, exec.pBP, offs, false);
}

constexpr uint8_t kOwnedAny = VMCheck::kOwnedTop | VMCheck::kOwnedUnder;

// The margin before the instruction at offs, whose entries all lie on the
// stack: a run left for want of room releases every one of them.
bool EnsureStackBefore(VMExec& exec, unsigned char*& sp)
{
    exec.pLeaveTop = sp;
    exec.leaveOffs = exec.offs;
    const bool ok = VM_EnsureStack(&exec, sp, 0);
    exec.pLeaveTop = nullptr;
    return ok;
}

// Returns from every frame the run has pushed, releasing their arguments,
// locals and try records, and what each frame and the base frame hold on the
// stack. While an exception unwinds, the frames are the unwinding's.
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

// The step test of the debugging loop: true when a pending step completes here.
bool StepCompletes(const VMExec& exec)
{
    if (g_DebugStepType < 0 || VM_RunDebugText(&exec) == nullptr) return false;
    char* file = nullptr;
    const int line =
        VM::DebugLineNumber(VM::DebugInfo(VM_RunDebugInfo(&exec), exec.offs), VM_RunDebugText(&exec), &file);
    ZTFree(file);
    int depth = 0;
    for (const VMExec* run = &exec; run != nullptr; run = run->pCaller) depth += run->retCount + 1;
    const bool otherScript = VM_RunDebugText(&exec) != g_SingleStepCurrentScript;
    if (!otherScript && line == g_SingleStepCurrentLine) return false;
    if (g_DebugStepType == 0) return true;
    if (g_DebugStepType == 2) return g_SingleStepRetCount >= depth && otherScript;
    return g_SingleStepRetCount >= depth;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames, locals and the stack

const char* VM_RunName(const VMExec* run) { return run->pCode != nullptr ? run->pCode->m_pName : nullptr; }
VMBuffer* VM_RunDebugInfo(const VMExec* run) { return run->pCode != nullptr ? run->pCode->m_pVMDebugInfo : nullptr; }
const char* VM_RunDebugText(const VMExec* run) { return run->pCode != nullptr ? run->pCode->m_pDebugText : nullptr; }

VMCallFrame* VM_Frame(const VMExec* exec, const unsigned char* bp)
{
    auto* frame = reinterpret_cast<VMCallFrame*>(const_cast<unsigned char*>(bp));
    if (frame == nullptr || frame->marker != VM_FRAME_MARKER)
        ZTAssertFailed("pFrame->marker == 0xaabbccdd", __FILE__, __LINE__);
    (void)exec;
    return frame;
}

uint8_t VM_CheckFlags(const VMExec* exec, int32_t offs)
{
    const VMBuffer* buffer = exec != nullptr ? exec->pVMBuffer : nullptr;
    if (buffer == nullptr || buffer->m_pChecks == nullptr || buffer->m_pIndexMap == nullptr) return 0;
    if (offs == buffer->m_size) return buffer->m_pChecks[buffer->m_size > 0 ? buffer->m_pIndexMap[buffer->m_size / 4] : 0].flags;
    if (offs < 0 || offs >= buffer->m_size || (offs & 3) != 0) return 0;
    const int32_t position = buffer->m_pIndexMap[offs / 4];
    return position >= 0 ? buffer->m_pChecks[position].flags : 0;
}

bool VM_EnsureStack(VMExec* exec, unsigned char*& sp, int need)
{
    const int64_t room = sp - exec->pStack;
    if (room >= static_cast<int64_t>(need) + kStackMargin) return true;
    const int64_t missing = static_cast<int64_t>(need) + kStackMargin - room;
    const int64_t steps = (missing + kStackGrowth - 1) / kStackGrowth;
    const int64_t newSize = exec->stackSize + std::max<int64_t>(steps, 1) * kStackGrowth;
    if (newSize > g_VMStackLimit) {
        // Nothing on the stack is touched: the report may unwind the run.
        ZTError("Stack overflow in %s: script calls nest deeper than the interpreter's %d-byte stack allows",
                VM_RunName(exec) != nullptr ? VM_RunName(exec) : "<unknown>", g_VMStackLimit);
        VM_LeaveRun(exec);
        return false;
    }
    MoveStack(*exec, sp, static_cast<int32_t>(newSize));
    return true;
}

ZTObjectBase* ZTAllocLocalStackNew(int n)
{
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
    if (g_fGarbageCollection && locals->m_gcGen >= 0) RemoveGCRoot(locals);
    ZTObjectBase::Free(locals, false);
}

void VM_LeaveRun(VMExec* exec)
{
    if (exec == nullptr) return;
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

namespace {

inline int32_t EntryPosition(const CCode* code, const VMBuffer* buffer)
{
    const int32_t entry = code->m_entry;
    const int32_t size = buffer->m_size;
    if (entry < 0 || entry > size || (entry & 3) != 0) return -1;
    const int32_t position = buffer->m_pIndexMap[entry / 4];
    if (position < 0 || (buffer->m_pChecks[position].flags & VMCheck::kRoot) == 0) return -1;
    return position;
}

}  // namespace

int32_t VM_EntryPosition(const CCode* code, const VMBuffer* buffer) { return EntryPosition(code, buffer); }

namespace {

// The bodies of VM_PushFrame and PerformReturn, also built into the fast loop.
// buffer is the code's own; index the handler position of its start when
// known (0 for a start at the end of the code), else -1. The caller goes on
// at returnOffset, and at fast record returnRecord - 1 when that is known
// (see VMCallFrame::returnRecord).
__attribute__((always_inline)) inline unsigned char* PushFrameIn(VMExec* exec, CCode* code, VMBuffer* buffer,
                                                                 int32_t index, unsigned char* args, int count,
                                                                 int32_t pad, ZTObjectBase* self, ZTObjectBase* locals,
                                                                 int32_t returnOffset, int32_t returnRecord)
{
    RValue* callerArgs = Argument;
    const int32_t callerCount = g_ArgumentCount;
    Argument = reinterpret_cast<RValue*>(args);
    // The callee's arguments and frame lie below the caller's frame.
    if (exec->pBP != nullptr && args + count * 16 > exec->pBP) ZTAssertFailed("pSP <= pVMExec->pBP", __FILE__, __LINE__);

    unsigned char* top = exec->pStack + exec->stackSize;
    unsigned char* bp = args - VM_FRAME_SIZE;
    auto* frame = reinterpret_cast<VMCallFrame*>(bp);
    frame->marker = VM_FRAME_MARKER;
    frame->returnOffset = returnOffset;
    // No instruction sets the frame word: it is 0 in every frame.
    frame->savedFrameWord = 0;
    frame->callerArgCount = callerCount;
    frame->callerFrameDistance = exec->pBP != nullptr ? static_cast<int32_t>(top - exec->pBP) : -1;
    frame->callerLocalsBorrowed = exec->localsBorrowed;
    frame->callerArgsDistance = static_cast<int32_t>(top - reinterpret_cast<unsigned char*>(callerArgs));
    frame->argumentPad = pad;
    frame->callerSelf = exec->pSelf;
    frame->callerOther = exec->pOther;
    frame->callerCode = exec->pCode;
    frame->callerBuffer = exec->pVMBuffer;
    frame->pTryList = nullptr;
    frame->callerLocals = exec->pLocals;
    frame->returnRecord = returnRecord;

    const uint32_t flags = code->m_flags;
    const int32_t entry = code->m_entry;
    exec->offs = entry;
    exec->pCode = code;
    exec->pBP = bp;
    exec->pArgs = reinterpret_cast<RValue*>(args);
    exec->argCount = count;
    exec->pSelf = self;

    // The callee's self keeps its prototype in the frame while statics replace
    // it; only the return of code with statics reads it back.
    if ((flags & CODE_FLAG_HAS_STATICS) != 0) {
        frame->savedPrototype = self != nullptr ? self->m_pPrototype : nullptr;
        if (self != nullptr) self->m_pPrototype = code->GetStatic();
    }

    // A call within the buffer the run is in (recursion, a function of the
    // same script) keeps the buffer's state: every switch sets all of it.
    if (exec->pVMBuffer != buffer) {
        exec->pVMBuffer = buffer;
        exec->pBuffer = buffer->m_pCode;
        exec->bufferSize = buffer->m_size;
        exec->pHandlers = buffer->m_pHandlers;
        exec->pIndexMap = buffer->m_pIndexMap;
    }
    exec->index = index >= 0 ? index : entry < buffer->m_size ? buffer->m_pIndexMap[entry / 4] : 0;

    g_ArgumentCount = count;
    g_CurrentArrayOwner = exec->pSelf;

    if ((code->m_flags & CODE_FLAG_NO_LOCALS) != 0) {
        exec->pLocals = nullptr;
        exec->localsBorrowed = 1;
    } else if (locals != nullptr) {
        exec->pLocals = locals;
        exec->localsBorrowed = 1;
    } else {
        exec->pLocals = ZTAllocLocalStackNew(code->m_localsCount);
        exec->localsBorrowed = 0;
    }

    ++exec->retCount;
    if (VM_ProfilesCode(code->m_index)) g_Profiler.Push(ePRF_Script, code->m_index);
    return bp;
}

__attribute__((always_inline)) inline unsigned char* PushFrame(VMExec* exec, CCode* code, unsigned char* args,
                                                               int count, int32_t pad, ZTObjectBase* self,
                                                               ZTObjectBase* locals)
{
    return PushFrameIn(exec, code, code->m_pVM, -1, args, count, pad, self, locals, exec->offs, 0);
}

// What a return does once its frame is known to have a caller in the run:
// the caller's state back from frame, the callee's locals, try records and
// arguments released. record: the caller's fast record when the frame holds
// it (its translation is then in place), else -1.
__attribute__((always_inline)) inline unsigned char* PopCallerFrame(VMExec* exec, VMCallFrame* frame, int32_t record)
{
    if (exec->pCode != nullptr && (exec->pCode->m_flags & CODE_FLAG_HAS_STATICS) != 0 && exec->pSelf != nullptr)
        exec->pSelf->m_pPrototype = frame->savedPrototype;

    auto* args = reinterpret_cast<RValue*>(exec->pBP + VM_FRAME_SIZE);
    const int32_t count = exec->argCount;
    unsigned char* newSp = reinterpret_cast<unsigned char*>(args + count) + frame->argumentPad;

    exec->pSelf = frame->callerSelf;
    exec->pOther = frame->callerOther;
    exec->pCode = frame->callerCode;
    exec->offs = frame->returnOffset;
    exec->pBP = frame->callerFrameDistance == -1 ? nullptr : FromTop(*exec, frame->callerFrameDistance);

    if (exec->localsBorrowed == 0) VM_FreeLocals(exec->pLocals);
    exec->pLocals = frame->callerLocals;
    exec->localsBorrowed = frame->callerLocalsBorrowed;

    // A return within the buffer the translation is in keeps its state; the
    // other paths take the caller's buffer afresh (it may need translating).
    VMBuffer* const callerBuffer = frame->callerBuffer;
    if (record < 0 || callerBuffer != exec->pVMBuffer) {
        exec->pVMBuffer = callerBuffer;
        exec->pBuffer = callerBuffer->m_pCode;
        exec->bufferSize = callerBuffer->m_size;
        if (record < 0 && !callerBuffer->IsConverted()) callerBuffer->convertBuffer();
        exec->pHandlers = callerBuffer->m_pHandlers;
        exec->pIndexMap = callerBuffer->m_pIndexMap;
    }
    if (record >= 0)
        exec->index = record;
    else
        exec->index = exec->pIndexMap != nullptr ? exec->pIndexMap[exec->offs / 4] : 0;

    // Every record still linked belongs to this frame alone.
    if (frame->pTryList != nullptr) {
        ReleaseTryList(frame->pTryList);
        frame->pTryList = nullptr;
    }

    // Only what holds a reference is released and cleared: the rest lies
    // below the stack pointer from now on, where nothing reads it.
    for (int32_t i = 0; i < count; ++i) {
        if (!KindInSet(args[i].kind, KIND_MASK_REFERENCE)) continue;
        FREE_RValue__Pre(&args[i]);
        SetUndefined(&args[i]);
    }
    Argument = reinterpret_cast<RValue*>(FromTop(*exec, frame->callerArgsDistance));
    g_ArgumentCount = frame->callerArgCount;
    g_CurrentArrayOwner = exec->pSelf;
    exec->pArgs = Argument;
    exec->argCount = g_ArgumentCount;
    return newSp;
}

__attribute__((always_inline)) inline unsigned char* PopFrame(VMExec* exec)
{
    ++g_retCount;
    if (g_bProfile && exec->pCode != nullptr && VM_ProfilesCode(exec->pCode->m_index)) g_Profiler.Pop();
    VMCallFrame* frame = VM_Frame(exec, exec->pBP);
    --exec->retCount;
    if (frame->callerBuffer == nullptr) return exec->pBP + VM_FRAME_SIZE;
    return PopCallerFrame(exec, frame, -1);
}

}  // namespace

unsigned char* VM_PushFrame(VMExec* exec, CCode* code, unsigned char* args, int count, int32_t pad,
                            ZTObjectBase* self, ZTObjectBase* locals)
{
    return PushFrame(exec, code, args, count, pad, self, locals);
}

unsigned char* PerformReturn(unsigned char* /*sp*/, VMExec* exec) { return PopFrame(exec); }


// ---------------------------------------------------------------------------
// Control flow and duplicates

unsigned char* DoBranch(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    exec->offs = exec->lastOffs + VM_BranchWords(word) * 4;
    exec->index = exec->pIndexMap[exec->offs / 4];
    return sp;
}

unsigned char* DoBranchTrue(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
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
    ZT_ASSERT((exec->retCount >= 0) && "unbalanced return count");
    const int type = static_cast<int>((word >> 16) & 0xFF);
    // The returned entry becomes a whole value, so callers always find one.
    RValue value = MakeUndefined();
    if (type == VMT_Short) {
    } else if (type <= VMT_String) {
        sp = boxType(value, static_cast<eVM_Type>(type), sp);
    }
    ReleaseLeftOver(*exec, sp, exec->lastOffs, kOwnedAny);
    if (exec->retCount == 0) {
        EndRun(*exec);
        exec->endResult = 2;  // the value on top, nothing under it
        return PushValue(sp, value);
    }
    sp = PerformReturn(sp, exec);
    return PushValue(sp, value);
}

unsigned char* DoExit(uint32_t, unsigned char* sp, unsigned char*, VMExec* exec)
{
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
    const int32_t size = type == VMT_Real64 || type == VMT_Int64 || type == VMT_String ? 8
                         : type == VMT_Value                                        ? 16
                                                                                    : 4;
    if ((word & 0x8000u) == 0) {
        const int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
        const int32_t bytes = count * size;
        if (!VM_EnsureStack(exec, sp, bytes)) return sp;
        unsigned char* copy = sp - bytes;
        std::memmove(copy, sp, static_cast<size_t>(bytes));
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
    const int32_t n = static_cast<int32_t>(word & 0x7FF) * size;
    const int32_t m = static_cast<int32_t>((word >> 11) & 0xF) * size;
    if (n == 0 || m == 0) return sp;
    unsigned char saved[0x7FF * 16];
    std::memcpy(saved, sp, static_cast<size_t>(n));
    std::memmove(sp, sp + n, static_cast<size_t>(m));
    std::memcpy(sp + m, saved, static_cast<size_t>(n));
    return sp;
}

// ---------------------------------------------------------------------------
// Exceptions

unsigned char* VM_CurrentFrameTop(VMExec* run, int32_t* offs)
{
    unsigned char* top = run->pLeaveTop;
    run->pLeaveTop = nullptr;
    if (run->pBP == nullptr || run->pVMBuffer == nullptr) return nullptr;
    if (top != nullptr) {
        *offs = run->leaveOffs;
        return top;
    }
    const int32_t kept = run->pVMBuffer->stackBytesKeptAt(run->lastOffs);
    if (kept < 0 || kept > run->pBP - run->pStack) return nullptr;
    *offs = run->lastOffs;
    return run->pBP - kept;
}

void VM_ReleaseStackEntries(VMExec* run, unsigned char* sp, unsigned char* base, int32_t offs, bool aboveNewestTry)
{
    if (run == nullptr || run->pVMBuffer == nullptr || sp == nullptr || base == nullptr || sp >= base) return;
    std::vector<VMStackEntry> entries;
    if (!run->pVMBuffer->stackEntriesAt(offs, aboveNewestTry, entries)) return;
    unsigned char* p = base;
    for (const VMStackEntry entry : entries) {
        // A with-environment record's size depends on what it visits and is
        // read from its top: nothing above it can be placed from below.
        if (entry == VMStackEntry::kEnv) break;
        const int32_t size = entry == VMStackEntry::kRaw4 ? 4 : entry == VMStackEntry::kValue ? 16 : 8;
        // The entries below sp were taken by the instruction under way.
        if (p - sp < size) break;
        p -= size;
        if (entry == VMStackEntry::kValue) ReleaseAt(p);
        if (entry == VMStackEntry::kString) {
            RefString::remove(Load<RefString*>(p));
            Store<RefString*>(p, nullptr);
        }
    }
}

namespace {

// The first frame of run, from its current one outward, that has try records.
VMTryRecord* NearestTryRecord(const VMExec* run)
{
    if (run->pBP == nullptr) return nullptr;
    const VMCallFrame* frame = VM_Frame(run, run->pBP);
    for (int32_t step = 0; frame->pTryList == nullptr && step < run->retCount; ++step) {
        if (frame->callerFrameDistance == -1) return nullptr;
        frame = VM_Frame(run, FromTop(*run, frame->callerFrameDistance));
    }
    return frame->pTryList;
}

bool RunTakesException(const VMExec* run)
{
    const VMTryRecord* record = NearestTryRecord(run);
    return record != nullptr && (record->catchOffset != -1 || record->finallyOffset != -1);
}

// Resumes the run at the catch point the throw machinery selected. The
// entries the try block pushed and the throw left are released first: sp is
// the loop's own stack pointer, which is the frame's when no frame above it
// returned and spKnown says the loop's handler finished. A handler that
// reported an error finished without completing its instruction, so the
// checks' pointer under the failing instruction's operands comes first.
unsigned char* ResumeAtCatch(VMExec& exec, unsigned char* loopSp, bool spKnown)
{
    unsigned char* const frameSp = g_pExceptionFrameSP != nullptr ? g_pExceptionFrameSP
                                   : g_pExceptionThrowSP != nullptr ? g_pExceptionThrowSP
                                   : spKnown                        ? loopSp
                                                                    : nullptr;
    g_pExceptionFrameSP = nullptr;
    g_pExceptionThrowSP = nullptr;
    exec.pLeaveTop = nullptr;
    if (frameSp != nullptr && g_pExceptionSP != nullptr && frameSp < g_pExceptionSP && frameSp >= exec.pStack)
        VM_ReleaseStackEntries(&exec, frameSp, g_pExceptionSP, g_exceptionResumeOffs, true);
    unsigned char* sp = g_pExceptionSP;
    g_fDoExceptionUnwind = false;
    Argument = g_caughtArg;
    g_ArgumentCount = g_caughtArgCount;
    // A target outside the code, or a handler the checks did not prove for
    // the stack it resumes with (a try hook reached other than by its own
    // call instruction), ends the run.
    if (exec.index < 0 || !g_fCaughtHandlerChecked) {
        // The record goes first, so that the report, should it be thrown in
        // turn, finds the next handler and not this one again.
        if (exec.pBP != nullptr) {
            VMCallFrame* frame = VM_Frame(&exec, exec.pBP);
            if (VMTryRecord* record = frame->pTryList) {
                frame->pTryList = record->pNext;
                record->pNext = nullptr;
                ReleaseTryList(record);
            }
        }
        const char* name = VM_RunName(&exec) != nullptr ? VM_RunName(&exec) : "<unknown>";
        const bool outside = exec.index < 0;
        const int32_t target = exec.offs;
        EndRun(exec);
        // The frame holds what lay under the try block, as the throw found it.
        exec.pLeaveTop = sp;
        exec.leaveOffs = g_exceptionResumeOffs;
        if (outside)
            VMError(&exec, "Exception handler target %d lies outside the code of %s", target, name);
        else
            VMError(&exec, "Exception handler of %s was not checked for the stack it resumes with", name);
        return sp;
    }
    RValue value;
    COPY_RValue(&value, &g_exceptionVar);
    return PushValue(sp, value);
}

// What the loop does after a handler returns with an exception unwinding.
enum class EUnwind { None, Resume, Leave };

inline EUnwind UnwindState(const VMExec& exec)
{
    if (!g_fDoExceptionUnwind) return EUnwind::None;
    return g_caughtExec == &exec ? EUnwind::Resume : EUnwind::Leave;
}

// A script exception raised inside the loop: hands it to a try block of this
// or an outer run, or passes it on. True: go on running (sp set).
bool CatchInLoop(VMExec& exec, unsigned char*& sp, const ZTHVLException& exception)
{
    bool handled = false;
    for (VMExec* run = g_pCurrentExec; run != nullptr && !handled; run = run->pCaller) handled = RunTakesException(run);
    if (!handled) {
        ZTHVLException copy(exception);
        LeaveAllFrames(exec);
        throw copy;
    }
    ZTThrow(exception.GetExceptionObject());
    switch (UnwindState(exec)) {
    case EUnwind::Resume: sp = ResumeAtCatch(exec, sp, false); return true;
    case EUnwind::Leave: return false;
    case EUnwind::None: return true;
    }
    return true;
}

}  // namespace

bool HasHVLExceptionHandler()
{
    for (const VMExec* run = g_pCurrentExec; run != nullptr; run = run->pCaller)
        if (RunTakesException(run)) return true;
    return false;
}

void CheckAllVMCallStackFrames()
{
    for (const VMExec* run = g_pCurrentExec; run != nullptr; run = run->pCaller) {
        if (run->retCount <= 0 || run->pBP == nullptr) continue;
        const VMCallFrame* frame = VM_Frame(run, run->pBP);
        for (int32_t step = 0; step < run->retCount && frame->callerBuffer != nullptr; ++step) {
            if (frame->callerFrameDistance == -1) break;
            frame = VM_Frame(run, FromTop(*run, frame->callerFrameDistance));
        }
    }
}

// ---------------------------------------------------------------------------
// The loops

namespace {

// Fast-path reads of a locals object's variable: the slot array, else the map.
inline RValue* LocalCell(ZTObjectBase* locals, int32_t slot)
{
    if (locals->m_slots != nullptr && static_cast<uint32_t>(slot) < locals->m_numVars) return &locals->m_slots[slot];
    const CVarMap* map = locals->m_pVarMap;
    if (map == nullptr) return nullptr;
    const int at = map->FindPositionCheckKey(slot);
    return at >= 0 ? map->m_elements[at].v : nullptr;
}

// A value that copies without references or hooks (numbers, bools, undefined).
inline bool IsPlainKind(uint32_t kind)
{
    return kind == VALUE_REAL || (kind != VALUE_UNSET && !KindInSet(kind, KIND_MASK_REFERENCE));
}
// The kinds the arithmetic fast paths compute with (bools as 0.0 or 1.0).
inline bool IsRealKind(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_BOOL; }

// A value as the fast loop moves it: two 8-byte halves, the payload and the
// word pair of flags and kind. Writing and reading the same halves lets the
// processor hand each read the write that made it; a 16-byte read over two
// 8-byte writes would wait for the writes to reach the cache. (The loop is
// built without merging neighbouring moves into vector ones.)
struct Halves {
    uint64_t payload;
    uint64_t tag;
};
static_assert(VALUE_REAL == 0, "a real's flags and kind are the zero tag");

inline Halves ReadHalves(const void* p)
{
    Halves h;
    std::memcpy(&h.payload, p, 8);
    std::memcpy(&h.tag, static_cast<const unsigned char*>(p) + 8, 8);
    return h;
}
inline void WriteHalves(void* p, Halves h)
{
    std::memcpy(p, &h.payload, 8);
    std::memcpy(static_cast<unsigned char*>(p) + 8, &h.tag, 8);
}
inline void WriteReal(void* p, double value)
{
    Halves h;
    std::memcpy(&h.payload, &value, 8);
    h.tag = 0;
    WriteHalves(p, h);
}
inline uint32_t ExecKindOf(const Halves& h) { return static_cast<uint32_t>(h.tag >> 32); }
inline double RealOf(const Halves& h)
{
    double value;
    std::memcpy(&value, &h.payload, 8);
    return value;
}

// The real behind a stack operand for the arithmetic fast paths: a raw real,
// or a variable holding a real or a bool.
inline bool RealOperand(int type, const unsigned char* p, double& out, int& size)
{
    if (type == VMT_Value) {
        if (!IsRealKind(LoadKind(p))) return false;
        out = Load<double>(p);
        size = 16;
        return true;
    }
    if (type == VMT_Real64) {
        out = Load<double>(p);
        size = 8;
        return true;
    }
    return false;
}

// As RealOperand, also taking a raw 32-bit integer (comparisons).
inline bool NumberOperand(int type, const unsigned char* p, double& out, int& size)
{
    if (type == VMT_Int32) {
        out = Load<int32_t>(p);
        size = 4;
        return true;
    }
    return RealOperand(type, p, out, size);
}

// The four operators of the real fast paths, by their fast case.
template <int Op> inline double Arithmetic(double left, double right)
{
    static_assert(Op >= VMF_Add && Op <= VMF_Div, "a real operator");
    if constexpr (Op == VMF_Add) return left + right;
    if constexpr (Op == VMF_Sub) return left - right;
    if constexpr (Op == VMF_Mul) return left * right;
    return left / right;
}

// The two stack operands of an operator record as reals (a real against a
// real or a raw 32-bit integer; the translation sends two raw integers to the
// handler): the right operand on top, the left below it. bytes: what they take.
inline bool RealPair(const VMFastOp& f, const unsigned char* sp, double& left, double& right, int& bytes)
{
    int rightSize, leftSize;
    if (!NumberOperand(f.rightType, sp, right, rightSize) || !NumberOperand(f.leftType, sp + rightSize, left, leftSize))
        return false;
    bytes = rightSize + leftSize;
    return true;
}

// The operator record's fast case: the result ends where the left operand
// ended, a whole value when either operand was one.
template <int Op> inline bool FastArithmetic(const VMFastOp& f, unsigned char*& sp)
{
    double left, right;
    int bytes;
    if (!RealPair(f, sp, left, right, bytes)) return false;
    unsigned char* end = sp + bytes;
    const double result = Arithmetic<Op>(left, right);
    if (f.rightType == VMT_Value || f.leftType == VMT_Value) {
        sp = end - 16;
        WriteReal(sp, result);
    } else {
        sp = end - 8;
        Store(sp, result);
    }
    return true;
}

// The standard rules of an int32 pair record (op: its record) on left and
// right, at 32 bits with wrap-around; false for a zero divisor, which the
// handler reports.
inline bool Int32Operator(const VMFastOp& op, int32_t left, int32_t right, uint32_t& out)
{
    const auto l = static_cast<uint32_t>(left), r = static_cast<uint32_t>(right);
    switch (op.inner) {
    case VMO_Add: out = l + r; return true;
    case VMO_Sub: out = l - r; return true;
    case VMO_Mul: out = l * r; return true;
    case VMO_And: out = l & r; return true;
    case VMO_Or: out = l | r; return true;
    case VMO_Xor: out = l ^ r; return true;
    case VMO_Shl: out = l << (r & 31u); return true;
    case VMO_Shr:
        out = (op.word & 0x8000u) != 0 ? l >> (r & 31u) : static_cast<uint32_t>(left >> (r & 31u));
        return true;
    default:  // VMO_Div, VMO_Rem (both the quotient of two int32 values), VMO_Mod
        if (right == 0) return false;
        out = static_cast<uint32_t>(op.inner == VMO_Mod ? vmops::Remainder32(left, right)
                                                       : vmops::Quotient32(left, right));
        return true;
    }
}

// The int32 pair record's fast case on the two entries on top.
inline bool FastInt32Pair(const VMFastOp& f, unsigned char*& sp)
{
    uint32_t out;
    if (!Int32Operator(f, Load<int32_t>(sp + 4), Load<int32_t>(sp), out)) return false;
    sp += 4;
    Store<uint32_t>(sp, out);
    return true;
}

// The standard comparisons of two numbers, as a tolerance test of their
// difference; false (no result) when the difference is NaN.
inline bool FastCompare(const VMFastOp& f, unsigned char*& sp)
{
    double right, left;
    int rightSize, leftSize;
    if (!NumberOperand(f.rightType, sp, right, rightSize) || !NumberOperand(f.leftType, sp + rightSize, left, leftSize))
        return false;
    const double d = left - right;
    if (d != d) return false;
    sp += rightSize + leftSize - 4;
    Store<int32_t>(sp, vmops::CompareDifference(f.kind, d) ? 1 : 0);
    return true;
}

// Where a difference lies against the comparison tolerance: 0 below it, 1
// within it, 2 above it. The standard comparisons are sets of these regions
// (the tolerance is positive, so they do not overlap).
inline int ToleranceRegion(double d)
{
    const double e = g_HVLMathEpsilon;
    return 1 - static_cast<int>(d < -e) + static_cast<int>(d > e);
}

// The constant of a push record as the real an operator fused with it takes.
inline double ConstantReal(const VMFastOp& push)
{
    if (push.rightType == VMT_Int32) return push.a;
    double value;
    std::memcpy(&value, &push.bits, sizeof value);
    return value;
}

// The cells of the locals the code names, by the place the translation gave
// each (VMFastOp::cell), for the stretch of fast records between two handler
// calls: only handlers change the locals object or free one, and a variable's
// cell stays where it is while its object lives. The cache is emptied
// whenever a handler has run, so a filled place needs no look at the object.
struct CellCache {
    // One more place than records use: kVMNoCell reads the last one, which
    // stays empty, so every place can be read unchecked.
    RValue* cells[kVMCellCacheSize + 1];
    bool filled;  // a place was filled since the last clear
    void Clear()
    {
        for (RValue*& cell : cells) cell = nullptr;
        filled = false;
    }
    // Code that names no locals (calls and returns in a row) clears nothing.
    void Forget()
    {
        if (filled) Clear();
    }
    // The cell of the local a record names; null when there is none.
    inline RValue* Find(ZTObjectBase* locals, const VMFastOp& f)
    {
        if (RValue* cell = cells[f.cell]) return cell;
        return Fill(locals, f);
    }
    RValue* Fill(ZTObjectBase* locals, const VMFastOp& f)
    {
        if (locals == nullptr || locals->m_numVars == 0) return nullptr;
        RValue* cell = LocalCell(locals, f.a);
        if (cell != nullptr && f.cell < kVMCellCacheSize) {
            cells[f.cell] = cell;
            filled = true;
        }
        return cell;
    }
};

// The cell a variable read record names (a local or an argument, its own
// case in `own`) when the fast loop may read it; null sends the record to
// its own case.
inline const RValue* ExecReadCell(const VMFastOp& read, int own, CellCache& cache, ZTObjectBase* locals)
{
    if (own == VMF_PushLocal) return cache.Find(locals, read);
    return read.a < g_ArgumentCount ? &Argument[read.a] : nullptr;
}

// The reals of the two variables a two-read sequence at f names (the first
// read's own case in `kind`, the second's in `fusedFlag`); false when either
// is missing or holds no real or bool.
__attribute__((always_inline)) inline bool TwoVariableReals(const VMFastOp* f, CellCache& cache, ZTObjectBase* locals,
                                                            double& left, double& right)
{
    const RValue* leftCell = ExecReadCell(f[0], f->kind, cache, locals);
    if (leftCell == nullptr) return false;
    const RValue* rightCell = ExecReadCell(f[1], f->fusedFlag, cache, locals);
    if (rightCell == nullptr) return false;
    const Halves l = ReadHalves(leftCell), r = ReadHalves(rightCell);
    if (!IsRealKind(ExecKindOf(l)) || !IsRealKind(ExecKindOf(r))) return false;
    left = RealOf(l);
    right = RealOf(r);
    return true;
}

// The local array and the int32 index of an element sequence at f (the
// index variable read by f, converted to int32; the array local named by
// f[2]); null when either is missing or the index holds no real or bool.
__attribute__((always_inline)) inline RValue* ArrayAtLocalIndex(const VMFastOp* f, CellCache& cache,
                                                                ZTObjectBase* locals, int32_t& index)
{
    const RValue* indexCell = ExecReadCell(f[0], f->kind, cache, locals);
    if (indexCell == nullptr) return nullptr;
    const Halves value = ReadHalves(indexCell);
    if (!IsRealKind(ExecKindOf(value))) return nullptr;
    index = RealToInt32(RealOf(value));
    return cache.Find(locals, f[2]);
}

// The right operand of a local update (VMF_UpdateLocal at f): the variable
// read by e[0] with the inner operator and the constant or the variable of
// e[1], as the records would compute it on the stack; false when a variable
// is missing or holds no real or bool.
inline bool UpdateOperand(const VMFastOp& f, const VMFastOp* e, CellCache& cache, ZTObjectBase* locals, double& out)
{
    const RValue* cell = ExecReadCell(e[0], f.fusedFlag, cache, locals);
    if (cell == nullptr) return false;
    const Halves left = ReadHalves(cell);
    if (!IsRealKind(ExecKindOf(left))) return false;
    double right;
    if (f.fusedOp == 0) {
        right = ConstantReal(e[1]);
    } else {
        const RValue* second = ExecReadCell(e[1], f.fusedOp, cache, locals);
        if (second == nullptr) return false;
        const Halves value = ReadHalves(second);
        if (!IsRealKind(ExecKindOf(value))) return false;
        right = RealOf(value);
    }
    switch (f.inner) {
    case VMF_Add: out = Arithmetic<VMF_Add>(RealOf(left), right); break;
    case VMF_Sub: out = Arithmetic<VMF_Sub>(RealOf(left), right); break;
    case VMF_Mul: out = Arithmetic<VMF_Mul>(RealOf(left), right); break;
    default: out = Arithmetic<VMF_Div>(RealOf(left), right); break;
    }
    return true;
}

// The passes of a counting loop whose body is one update x = x op (y inner c)
// of a local (the record at update) followed by the increment of another
// local and its test (the record at increment, which has just taken its
// test to update). Both locals stay in registers from pass to pass and are
// written back when the loop leaves: no handler runs in between, so nothing
// can read them there, and each pass computes what the two records compute,
// in their order. y is the counter or a local the loop leaves alone. Returns
// the record the run goes on at, or null (nothing done) for other shapes.
template <int Op>
const VMFastOp* CountingPasses(const VMFastOp* ops, const VMFastOp* update, const VMFastOp* increment, RValue* x,
                               RValue* counter, bool yIsCounter, double y)
{
    const VMFastOp* test = ops + increment->fused;
    const VMFastOp* taken = ops + test[3].a;
    const VMFastOp* untaken = ops + test->fused;
    const bool goesOnWhenTaken = taken == update;
    const uint8_t regions = test->fusedOp;
    const double limit = ConstantReal(test[1]);
    const double step = increment[1].a;
    const bool subtracts = increment->inner == VMF_Sub;
    const double c = ConstantReal(update[2]);
    const uint8_t inner = update->inner;
    double value = RealOf(ReadHalves(x));
    double count = RealOf(ReadHalves(counter));
    const VMFastOp* out;
    for (;;) {
        const double operand = yIsCounter ? count : y;
        double right;
        switch (inner) {
        case VMF_Add: right = Arithmetic<VMF_Add>(operand, c); break;
        case VMF_Sub: right = Arithmetic<VMF_Sub>(operand, c); break;
        case VMF_Mul: right = Arithmetic<VMF_Mul>(operand, c); break;
        default: right = Arithmetic<VMF_Div>(operand, c); break;
        }
        value = Arithmetic<Op>(value, right);
        // As the increment computes it: the constant added or subtracted.
        count = subtracts ? count - step : count + step;
        const double d = count - limit;
        if (d != d) {
            out = test;  // the test's own record decides
            break;
        }
        const bool isTaken = ((regions >> ToleranceRegion(d)) & 1) != 0;
        if (isTaken != goesOnWhenTaken) {
            out = isTaken ? taken : untaken;
            break;
        }
    }
    WriteReal(x, value);
    WriteReal(counter, count);
    return out;
}

const VMFastOp* CountingLoop(const VMFastOp* ops, const VMFastOp* update, const VMFastOp* increment, CellCache& cache,
                             ZTObjectBase* locals, RValue* counter)
{
    if (update->fusedOp != 0 || update->fusedFlag != VMF_PushLocal) return nullptr;
    RValue* x = cache.Find(locals, *update);
    const RValue* y = cache.Find(locals, update[1]);
    if (x == nullptr || y == nullptr || x == counter || y == x) return nullptr;
    if (!IsRealKind(ExecKindOf(ReadHalves(x))) || !IsRealKind(ExecKindOf(ReadHalves(y)))) return nullptr;
    const bool yIsCounter = y == counter;
    const double yValue = RealOf(ReadHalves(y));
    switch (update->op - VMF_UpdateLocal) {
    case 0: return CountingPasses<VMF_Add>(ops, update, increment, x, counter, yIsCounter, yValue);
    case 1: return CountingPasses<VMF_Sub>(ops, update, increment, x, counter, yIsCounter, yValue);
    case 2: return CountingPasses<VMF_Mul>(ops, update, increment, x, counter, yIsCounter, yValue);
    default: return CountingPasses<VMF_Div>(ops, update, increment, x, counter, yIsCounter, yValue);
    }
}

// The text of a string local followed by a constant text, in a new block
// (null when none could be had), as the join of the two would make it, and
// its length.
char* JoinTexts(const RefString* record, const void* constant, size_t& length)
{
    const char* text = vmops::TextOf(record);
    const char* add = static_cast<const char*>(constant);
    const size_t la = std::strlen(text), lb = std::strlen(add);
    auto* joined = static_cast<char*>(ZTAlloc(la + lb + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, text, la);
    std::memcpy(joined + la, add, lb + 1);
    length = la + lb;
    return joined;
}

// Stores joined text into a string local as the pop of the joined value
// would: a record the local alone holds takes the text in place of its old
// one (the collector's thread only drops counts of records other holders
// share, so a count of 1 stays 1); another gets a record of its own.
void StoreJoined(RValue* cell, char* joined, size_t length)
{
    RefString* record = cell->pRefString;
    if (record != nullptr && record->m_refCount == 1) {
        if (!record->isConst() && record->m_thing != nullptr) ZTStrFree(record->m_thing);
        record->m_thing = joined;
        record->m_size = static_cast<int32_t>(std::min<size_t>(length, 0x7FFFFFFF));
    } else {
        cell->pRefString = RefString::CreateOwned(joined, length);
        RefString::remove(record);
    }
    cell->flags = 0;
}

// Checks the script a call record names as the fast loop's call takes it (a
// converted buffer with code and a checked start) and keeps what it found in
// the record's call site; false leaves the call to its handler.
__attribute__((noinline)) bool CheckCallee(const VMFastOp& call, VMCallSite& site)
{
    // The script table as Script_Data reads it.
    if (static_cast<uint32_t>(call.a) >= static_cast<uint32_t>(Script_Main_number)) return false;
    CScript* script = Script_Main_items[call.a];
    CCode* callee = script != nullptr ? script->GetCode() : nullptr;
    VMBuffer* buffer = callee != nullptr ? callee->m_pVM : nullptr;
    if (buffer == nullptr || !buffer->IsConverted() || buffer->m_size <= 0 ||
        static_cast<int>(call.word & 0xFFFF) < callee->m_argsCount)
        return false;
    const int32_t position = EntryPosition(callee, buffer);
    if (position < 0) return false;
    site.callee = callee;
    site.buffer = buffer;
    site.entry = buffer->m_pFastOps + position;
    site.index = callee->m_entry < buffer->m_size ? position : 0;
    site.epoch = g_VMCodeEpoch;
    return true;
}

// The fast loop's return out of a called function (the run has frames above
// its base one): PopFrame, and the caller's records and the one it goes on
// at. A frame the fast loop's call pushed names that record, so the caller's
// place needs no look-up; any other goes through PopFrame whole.
__attribute__((always_inline)) inline unsigned char* ReturnFast(VMExec& exec, const VMFastOp*& ops,
                                                                const VMFastOp*& ip)
{
    auto* frame = reinterpret_cast<VMCallFrame*>(exec.pBP);
    const VMBuffer* to = frame != nullptr && frame->marker == VM_FRAME_MARKER ? frame->callerBuffer : nullptr;
    if (__builtin_expect(to != nullptr && frame->returnRecord > 0 && to->m_pFastOps != nullptr, 1)) {
        ++g_retCount;
        if (g_bProfile && exec.pCode != nullptr && VM_ProfilesCode(exec.pCode->m_index)) g_Profiler.Pop();
        --exec.retCount;
        const int32_t record = frame->returnRecord - 1;
        unsigned char* sp = PopCallerFrame(&exec, frame, record);
        ops = to->m_pFastOps;
        ip = ops + record;
        return sp;
    }
    unsigned char* sp = PopFrame(&exec);
    ops = exec.pVMBuffer->m_pFastOps;
    ip = ops + exec.index;
    return sp;
}

// A handler that reported a fault and went on with a stack other than its
// instruction's (the report was suppressed) would leave entries the checks
// never saw: the run ends instead.
inline void CheckBalance(VMExec& exec, unsigned char* sp, int32_t before, int32_t delta)
{
    if (delta == VMCheck::kNoDelta || exec.abandoned || before - DistanceBelowTop(exec, sp) == delta) return;
    VMError(&exec, "The instruction at offset %d of %s left the interpreter stack unbalanced", exec.lastOffs,
            VM_RunName(&exec) != nullptr ? VM_RunName(&exec) : "<unknown>");
}

// Runs the instruction stream of the run until it ends, a handler leaves it
// (a VM error or an exception unwinding into an outer run) or a return out of
// the outermost frame. Returns the stack pointer at the end.
// Values move in halves here: merged into 16-byte moves, their reads would
// wait for the 8-byte writes before them (see Halves).
#if defined(__GNUC__) && !defined(__clang__)
#define VM_MOVES_IN_HALVES __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define VM_MOVES_IN_HALVES
#endif
__attribute__((hot)) VM_MOVES_IN_HALVES unsigned char* RunFast(VMExec& exec, unsigned char* sp)
{
#define VM_BY_OPERATOR(name) &&name##_add, &&name##_sub, &&name##_mul, &&name##_div
    static void* const kOps[VMF_Count] = {
        &&op_generic,   &&op_end,       &&op_push8,     &&op_push4,      &&op_pushlocal, &&op_pushargument,
        &&op_poplocal,  &&op_convintvalue, &&op_convvaluebool, &&op_convvalueint, &&op_add, &&op_sub,
        &&op_mul,       &&op_div,       &&op_compare,   &&op_branch,     &&op_branchtrue, &&op_branchfalse,
        &&op_popvalue,  &&op_pop4,      &&op_pop8,      &&op_pushlocalelement, &&op_poplocalelement,
        &&op_callscript, &&op_returnvalue,
        &&op_compareconstbranch, &&op_incrementlocal, &&op_int32pair, &&op_varcompareconstbranch,
        VM_BY_OPERATOR(op_arithconst), VM_BY_OPERATOR(op_vararithconst), VM_BY_OPERATOR(op_vararithvar),
        VM_BY_OPERATOR(op_arithpoplocal), VM_BY_OPERATOR(op_arithreturn), &&op_returnvariable,
        VM_BY_OPERATOR(op_updatelocal), &&op_pushlocalint, &&op_int32const, &&op_int32poplocal,
        &&op_int32compareconstbranch, &&op_varvarcomparebranch, &&op_elementbylocal, &&op_popelementbylocal,
        &&op_appendlocal, VM_BY_OPERATOR(op_vararithvarpop),
    };
#undef VM_BY_OPERATOR

    const VMFastOp* ops = exec.pVMBuffer->m_pFastOps;
    unsigned char* low = exec.pStack + kStackMargin;  // the stack grows below this
    ZTObjectBase* locals = exec.pLocals;
    const VMFastOp* ip = ops + (exec.offs < exec.bufferSize ? exec.index : exec.pIndexMap[exec.bufferSize / 4]);
    if (exec.bufferSize <= 0) ip = ops;
    CellCache cache;
    cache.Clear();

#define VM_DISPATCH() goto* kOps[ip->op]
#define VM_NEXT()     \
    do {              \
        ++ip;         \
        VM_DISPATCH(); \
    } while (0)
// Pushing records first make sure of the room the stack keeps free.
#define VM_ROOM()                     \
    do {                              \
        if (__builtin_expect(sp < low, 0)) goto grow; \
    } while (0)
// A sequence whose values do not fit runs its first record's own case.
#define VM_OWN_CASE() goto* kOps[ip->kind]
// Back in the caller after ReturnFast, which set ops and ip: it goes on after
// its call, on the same stack block, in code that holds a record there (the
// end record when the call was its last instruction).
#define VM_RETURNED()                  \
    do {                               \
        locals = exec.pLocals;         \
        cache.Forget();                \
        VM_DISPATCH();                 \
    } while (0)

    VM_DISPATCH();

grow: {
    exec.offs = ip->offs;
    exec.lastOffs = ip->offs;
    exec.index = static_cast<int32_t>(ip - ops);
    // The stack pointer stays in a register: only this copy is handed out.
    unsigned char* moved = sp;
    if (!EnsureStackBefore(exec, moved)) {
        sp = moved;
        goto finish;
    }
    sp = moved;
    low = exec.pStack + kStackMargin;
    VM_DISPATCH();
}

op_push8:
    VM_ROOM();
    sp -= 8;
    Store(sp, ip->bits);
    VM_NEXT();

op_push4:
    VM_ROOM();
    sp = PushInt32(sp, ip->a);
    VM_NEXT();

op_pushlocal: {
    VM_ROOM();
    const RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr) goto op_generic;
    const Halves value = ReadHalves(cell);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    sp -= 16;
    WriteHalves(sp, value);
    VM_NEXT();
}

op_pushargument: {
    VM_ROOM();
    if (ip->a >= g_ArgumentCount) {
        sp -= 16;
        WriteHalves(sp, Halves{0, static_cast<uint64_t>(VALUE_UNDEFINED) << 32});
        VM_NEXT();
    }
    const Halves value = ReadHalves(&Argument[ip->a]);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    sp -= 16;
    WriteHalves(sp, value);
    VM_NEXT();
}

op_poplocal: {
    const Halves value = ReadHalves(sp);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr || !IsPlainKind(cell->kind)) goto op_generic;
    WriteHalves(cell, value);
    sp += 16;
    VM_NEXT();
}

op_pushlocalelement: {
    // A read of a plain element (tracing reads goes to the handler).
    VM_ROOM();
    if (g_fVMDebug) goto op_generic;
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr) goto op_generic;
    const RValue* element = Array_ElementToRead(cell, Load<int32_t>(sp));
    if (element == nullptr) goto op_generic;
    const Halves value = ReadHalves(element);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    g_fInstanceNotFound = false;
    g_fIndexOutOfRange = 0;
    g_pArraySetContainer = nullptr;
    sp -= 12;  // the value takes the index's place
    WriteHalves(sp, value);
    VM_NEXT();
}

op_poplocalelement: {
    // A plain value over a plain element.
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr) goto op_generic;
    const Halves value = ReadHalves(sp + 4);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    RValue* element = Array_ElementToWrite(cell, Load<int32_t>(sp));
    if (element == nullptr || !IsPlainKind(element->kind)) goto op_generic;
    WriteHalves(element, value);
    sp += 20;
    VM_NEXT();
}

op_convintvalue: {
    VM_ROOM();
    const int32_t value = Load<int32_t>(sp);
    sp -= 12;
    WriteReal(sp, value);
    VM_NEXT();
}

op_convvaluebool:
op_convvalueint: {
    const uint32_t kind = LoadKind(sp);
    if (!IsRealKind(kind)) goto op_generic;
    const double value = Load<double>(sp);
    sp += 12;
    Store<int32_t>(sp, ip->op == VMF_ConvValueToBool ? (value > 0.5 ? 1 : 0) : RealToInt32(value));
    VM_NEXT();
}

op_add:
    if (!FastArithmetic<VMF_Add>(*ip, sp)) goto op_generic;
    VM_NEXT();
op_sub:
    if (!FastArithmetic<VMF_Sub>(*ip, sp)) goto op_generic;
    VM_NEXT();
op_mul:
    if (!FastArithmetic<VMF_Mul>(*ip, sp)) goto op_generic;
    VM_NEXT();
op_div:
    if (!FastArithmetic<VMF_Div>(*ip, sp)) goto op_generic;
    VM_NEXT();

op_compare:
    if (!FastCompare(*ip, sp)) goto op_generic;
    VM_NEXT();

op_int32pair:
    if (!FastInt32Pair(*ip, sp)) goto op_generic;
    VM_NEXT();

op_branch:
    ip = ops + ip->a;
    VM_DISPATCH();
op_branchtrue: {
    const int32_t value = Load<int32_t>(sp);
    sp += 4;
    if (value != 0) goto op_branch;
    VM_NEXT();
}
op_branchfalse: {
    const int32_t value = Load<int32_t>(sp);
    sp += 4;
    if (value == 0) goto op_branch;
    VM_NEXT();
}

op_popvalue: {
    RValue value = LoadValue(sp);
    if (value.kind == VALUE_UNSET) goto op_generic;
    FREE_RValue(&value);
    sp += 16;
    VM_NEXT();
}
op_pop4:
    sp += 4;
    VM_NEXT();
op_pop8:
    sp += 8;
    VM_NEXT();

op_compareconstbranch: {
    const Halves left = ReadHalves(sp);
    if (!IsRealKind(ExecKindOf(left))) VM_OWN_CASE();
    const double d = RealOf(left) - ConstantReal(*ip);
    if (d != d) VM_OWN_CASE();
    sp += 16;
    const bool taken = ((ip->fusedOp >> ToleranceRegion(d)) & 1) != 0;
    ip = ops + (taken ? ip[2].a : ip->fused);
    VM_DISPATCH();
}

op_incrementlocal: {
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr) VM_OWN_CASE();
    const Halves value = ReadHalves(cell);
    if (!IsRealKind(ExecKindOf(value))) VM_OWN_CASE();
    const double updated = ip->inner == VMF_Sub ? RealOf(value) - ip[1].a : RealOf(value) + ip[1].a;
    WriteReal(cell, updated);
    if (ip->fusedFlag != 0) {
        // The loop's test of the same local follows: it is taken here, on the
        // value just written, as its own record would take it.
        const VMFastOp* test = ops + ip->fused;
        const double d = updated - ConstantReal(test[1]);
        if (d == d) {
            const VMFastOp* next = ops + (((test->fusedOp >> ToleranceRegion(d)) & 1) != 0 ? test[3].a : test->fused);
            // A body of one local update that comes back here: the passes run
            // with both locals in registers (nothing else runs between them).
            if (next->op >= VMF_UpdateLocal && next->op < VMF_UpdateLocal + 4 && ops + next->fused == ip &&
                sp >= low) {
                if (const VMFastOp* after = CountingLoop(ops, next, ip, cache, locals, cell)) next = after;
            }
            ip = next;
            VM_DISPATCH();
        }
    }
    ip = ops + ip->fused;
    VM_DISPATCH();
}

op_varcompareconstbranch: {
    const RValue* cell = ExecReadCell(*ip, ip->kind, cache, locals);
    if (cell == nullptr) VM_OWN_CASE();
    const Halves left = ReadHalves(cell);
    if (!IsRealKind(ExecKindOf(left))) VM_OWN_CASE();
    const double d = RealOf(left) - ConstantReal(ip[1]);
    if (d != d) VM_OWN_CASE();
    const bool taken = ((ip->fusedOp >> ToleranceRegion(d)) & 1) != 0;
    ip = ops + (taken ? ip[3].a : ip->fused);
    VM_DISPATCH();
}

// The sequences that end in a real operator, once per operator.
#define VM_FUSED_ARITHMETIC(name, Op)                                                        \
    op_arithconst_##name : {                                                                  \
        /* The value below the constant is the left operand and takes the result in place. */ \
        const Halves left = ReadHalves(sp);                                                   \
        if (!IsRealKind(ExecKindOf(left))) VM_OWN_CASE();                                         \
        WriteReal(sp, Arithmetic<Op>(RealOf(left), ConstantReal(*ip)));                       \
        ip = ops + ip->fused;                                                                 \
        VM_DISPATCH();                                                                        \
    }                                                                                         \
    op_vararithconst_##name : {                                                               \
        VM_ROOM();                                                                            \
        const RValue* cell = ExecReadCell(*ip, ip->kind, cache, locals);                          \
        if (cell == nullptr) VM_OWN_CASE();                                                   \
        const Halves left = ReadHalves(cell);                                                 \
        if (!IsRealKind(ExecKindOf(left))) VM_OWN_CASE();                                         \
        sp -= 16;                                                                             \
        WriteReal(sp, Arithmetic<Op>(RealOf(left), ConstantReal(ip[1])));                     \
        ip = ops + ip->fused;                                                                 \
        VM_DISPATCH();                                                                        \
    }                                                                                         \
    op_vararithvar_##name : {                                                                 \
        VM_ROOM();                                                                            \
        double left, right;                                                                   \
        if (!TwoVariableReals(ip, cache, locals, left, right)) VM_OWN_CASE();                \
        sp -= 16;                                                                             \
        WriteReal(sp, Arithmetic<Op>(left, right));                                           \
        ip = ops + ip->fused;                                                                 \
        VM_DISPATCH();                                                                        \
    }                                                                                         \
    op_arithpoplocal_##name : {                                                               \
        double left, right;                                                                   \
        int bytes;                                                                            \
        if (!RealPair(*ip, sp, left, right, bytes)) VM_OWN_CASE();                            \
        RValue* cell = cache.Find(locals, ip[1]);                                             \
        if (cell == nullptr || !IsPlainKind(cell->kind)) VM_OWN_CASE();                       \
        WriteReal(cell, Arithmetic<Op>(left, right));                                         \
        sp += bytes;                                                                          \
        ip = ops + ip->fused;                                                                 \
        VM_DISPATCH();                                                                        \
    }                                                                                         \
    op_arithreturn_##name : {                                                                 \
        /* The operands are plain numbers: nothing to release before the return. */          \
        double left, right;                                                                   \
        int bytes;                                                                            \
        if (exec.retCount <= 0 || !RealPair(*ip, sp, left, right, bytes)) VM_OWN_CASE();      \
        exec.lastOffs = ip[1].offs;                                                           \
        const double result = Arithmetic<Op>(left, right);                                    \
        sp = ReturnFast(exec, ops, ip) - 16;                                                  \
        WriteReal(sp, result);                                                                \
        VM_RETURNED();                                                                   \
    }                                                                                         \
    op_updatelocal_##name : {                                                                 \
        /* x = x op (y inner c): the stack is left as it was; its room is kept as the      \
           pushes of the records would keep it. */                                            \
        VM_ROOM();                                                                            \
        RValue* cell = cache.Find(locals, *ip);                                               \
        if (cell == nullptr) VM_OWN_CASE();                                                   \
        const Halves left = ReadHalves(cell);                                                 \
        double right;                                                                         \
        if (!IsRealKind(ExecKindOf(left)) || !UpdateOperand(*ip, ip + 1, cache, locals, right)) \
            VM_OWN_CASE();                                                                    \
        WriteReal(cell, Arithmetic<Op>(RealOf(left), right));                                 \
        ip = ops + ip->fused;                                                                 \
        VM_DISPATCH();                                                                        \
    }
    VM_FUSED_ARITHMETIC(add, VMF_Add)
    VM_FUSED_ARITHMETIC(sub, VMF_Sub)
    VM_FUSED_ARITHMETIC(mul, VMF_Mul)
    VM_FUSED_ARITHMETIC(div, VMF_Div)
#undef VM_FUSED_ARITHMETIC

op_pushlocalint: {
    // A variable as int32, and with the fused flag a constant's int32 operator on it.
    VM_ROOM();
    const RValue* cell = ExecReadCell(*ip, ip->kind, cache, locals);
    if (cell == nullptr) VM_OWN_CASE();
    const Halves value = ReadHalves(cell);
    if (!IsRealKind(ExecKindOf(value))) VM_OWN_CASE();
    uint32_t out = static_cast<uint32_t>(RealToInt32(RealOf(value)));
    if (ip->fusedFlag != 0 && !Int32Operator(ip[3], static_cast<int32_t>(out), ip[2].a, out)) VM_OWN_CASE();
    sp -= 4;
    Store<uint32_t>(sp, out);
    ip = ops + ip->fused;
    VM_DISPATCH();
}

op_int32const: {
    uint32_t out;
    if (!Int32Operator(ip[1], Load<int32_t>(sp), ip->a, out)) VM_OWN_CASE();
    Store<uint32_t>(sp, out);
    ip = ops + ip->fused;
    VM_DISPATCH();
}

op_int32poplocal: {
    // An int32 entry, or the int32 operator's result on the two on top, as a real into a local.
    uint32_t out = Load<uint32_t>(sp);
    int bytes = 4;
    if (ip->fusedFlag != 0) {
        if (!Int32Operator(*ip, Load<int32_t>(sp + 4), static_cast<int32_t>(out), out)) VM_OWN_CASE();
        bytes = 8;
    }
    RValue* cell = cache.Find(locals, ip[bytes / 4]);
    if (cell == nullptr || !IsPlainKind(cell->kind)) VM_OWN_CASE();
    WriteReal(cell, static_cast<int32_t>(out));
    sp += bytes;
    ip = ops + ip->fused;
    VM_DISPATCH();
}

op_int32compareconstbranch: {
    const double d = static_cast<double>(Load<int32_t>(sp)) - ConstantReal(*ip);
    sp += 4;
    const bool taken = ((ip->fusedOp >> ToleranceRegion(d)) & 1) != 0;
    ip = ops + (taken ? ip[2].a : ip->fused);
    VM_DISPATCH();
}

op_varvarcomparebranch: {
    VM_ROOM();
    double left, right;
    if (!TwoVariableReals(ip, cache, locals, left, right)) VM_OWN_CASE();
    const double d = left - right;
    if (d != d) VM_OWN_CASE();
    const bool taken = ((ip->fusedOp >> ToleranceRegion(d)) & 1) != 0;
    ip = ops + (taken ? ip[3].a : ip->fused);
    VM_DISPATCH();
}

op_elementbylocal: {
    // A plain element at the index a variable holds, as the element read takes it.
    VM_ROOM();
    if (g_fVMDebug) VM_OWN_CASE();
    int32_t index;
    RValue* cell = ArrayAtLocalIndex(ip, cache, locals, index);
    if (cell == nullptr) VM_OWN_CASE();
    const RValue* element = Array_ElementToRead(cell, index);
    if (element == nullptr) VM_OWN_CASE();
    const Halves value = ReadHalves(element);
    if (!IsPlainKind(ExecKindOf(value))) VM_OWN_CASE();
    g_fInstanceNotFound = false;
    g_fIndexOutOfRange = 0;
    g_pArraySetContainer = nullptr;
    sp -= 16;
    WriteHalves(sp, value);
    ip = ops + ip->fused;
    VM_DISPATCH();
}

op_popelementbylocal: {
    // A plain value over a plain element at the index a variable holds.
    VM_ROOM();
    int32_t index;
    RValue* cell = ArrayAtLocalIndex(ip, cache, locals, index);
    if (cell == nullptr) VM_OWN_CASE();
    const Halves value = ReadHalves(sp);
    if (!IsPlainKind(ExecKindOf(value))) VM_OWN_CASE();
    RValue* element = Array_ElementToWrite(cell, index);
    if (element == nullptr || !IsPlainKind(element->kind)) VM_OWN_CASE();
    WriteHalves(element, value);
    sp += 16;
    ip = ops + ip->fused;
    VM_DISPATCH();
}

op_appendlocal: {
    // x = x + "text" on a string local: the joined text goes into the local's
    // own record when nothing else holds it, else into a new one.
    VM_ROOM();
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr || cell->kind != VALUE_STRING) VM_OWN_CASE();
    const auto table = static_cast<uint32_t>(ip[1].a);
    if (table >= static_cast<uint32_t>(g_nStrings > 0 ? g_nStrings : 0) || g_pStringOffsets == nullptr) VM_OWN_CASE();
    size_t length;
    char* joined = JoinTexts(cell->pRefString, g_pWADBaseAddress + g_pStringOffsets[table] + 4, length);
    if (joined == nullptr) VM_OWN_CASE();
    StoreJoined(cell, joined, length);
    ip = ops + ip->fused;
    VM_DISPATCH();
}

#define VM_VAR_ARITH_VAR_POP(name, Op)                                                      \
    op_vararithvarpop_##name : {                                                            \
        VM_ROOM();                                                                          \
        double left, right;                                                                 \
        if (!TwoVariableReals(ip, cache, locals, left, right)) VM_OWN_CASE();              \
        RValue* cell = cache.Find(locals, ip[3]);                                           \
        if (cell == nullptr || !IsPlainKind(cell->kind)) VM_OWN_CASE();                     \
        WriteReal(cell, Arithmetic<Op>(left, right));                                       \
        ip = ops + ip->fused;                                                               \
        VM_DISPATCH();                                                                      \
    }
    VM_VAR_ARITH_VAR_POP(add, VMF_Add)
    VM_VAR_ARITH_VAR_POP(sub, VMF_Sub)
    VM_VAR_ARITH_VAR_POP(mul, VMF_Mul)
    VM_VAR_ARITH_VAR_POP(div, VMF_Div)
#undef VM_VAR_ARITH_VAR_POP

op_callscript: {
    // What the call handler does for a script that takes the arguments as they
    // lie; anything else (tracing, an unknown or unchecked script, arguments to
    // move or widen, a stack to grow) goes to the handler. What the callee's
    // check found stays with the call site until code changes somewhere.
    VM_ROOM();
    if (g_fVMDebug) goto op_generic;
    VMCallSite* site = VM_CallSiteOf(ip);
    if (__builtin_expect(site->epoch != g_VMCodeEpoch, 0) && !CheckCallee(*ip, *site)) goto op_generic;
    if (!IsAligned(sp) || sp < low + VM_FRAME_SIZE) goto op_generic;
    // The frame takes the place after the call (offset and record) as the
    // run's own; the push gives the run the callee's before anything runs.
    exec.lastOffs = ip->offs;
    const int argc = static_cast<int>(ip->word & 0xFFFF);
    const int32_t returnOffset = ip->next;
    const int32_t returnRecord = static_cast<int32_t>(ip - ops) + 2;
    ip = site->entry;
    ops = site->buffer->m_pFastOps;
    sp = PushFrameIn(&exec, site->callee, site->buffer, site->index, sp, argc, 0, exec.pSelf, nullptr, returnOffset,
                     returnRecord);
    // The callee starts at a checked start inside its code, on the same stack block.
    locals = exec.pLocals;
    cache.Forget();
    VM_DISPATCH();
}

op_returnvalue: {
    // The returned value takes its references along.
    if (exec.retCount <= 0) goto op_generic;
    exec.lastOffs = ip->offs;
    const Halves value = ReadHalves(sp);
    sp = ReturnFast(exec, ops, ip) - 16;
    WriteHalves(sp, value);
    VM_RETURNED();
}

op_returnvariable: {
    // A plain value read and returned from a called function, without the
    // stack entry between.
    if (exec.retCount <= 0 || sp < low) VM_OWN_CASE();
    const RValue* cell = ExecReadCell(*ip, ip->kind, cache, locals);
    if (cell == nullptr) VM_OWN_CASE();
    const Halves value = ReadHalves(cell);
    if (!IsPlainKind(ExecKindOf(value))) VM_OWN_CASE();
    exec.lastOffs = ip[1].offs;
    sp = ReturnFast(exec, ops, ip) - 16;
    WriteHalves(sp, value);
    VM_RETURNED();
}

op_end:
    // The code ran off its end: out of a called function with the real 0.
    exec.offs = exec.bufferSize;
    if (exec.retCount <= 0) goto finish;
    ReleaseLeftOver(exec, sp, exec.bufferSize, kOwnedAny);
    sp = PerformReturn(sp, &exec);
    sp = PushValue(sp, MakeReal(0.0));
    goto reload;

op_generic:
    // Handlers may push without looking: the margin is kept before each.
    VM_ROOM();
    exec.offs = ip->next;
    exec.lastOffs = ip->offs;
    exec.index = static_cast<int32_t>(ip - ops) + 1;
    ZT_ASSERT((sp > exec.pStack) && (sp <= &exec.pStack[exec.stackSize]));
    {
        const uint32_t word = ip->word;
        const int32_t delta = exec.pVMBuffer->m_pChecks[ip - ops].delta;
        const int32_t before = DistanceBelowTop(exec, sp);
        // Break words go to their handler whatever the translation holds.
        PFUNC_VMInstruction handler = word >= VM_BREAK_WORD_MIN ? DoPopNull : exec.pHandlers[ip - ops];
        sp = handler(word, sp, exec.pBuffer + ip->offs + 4, &exec);
        switch (UnwindState(exec)) {
        case EUnwind::None: CheckBalance(exec, sp, before, delta); break;
        case EUnwind::Resume: sp = ResumeAtCatch(exec, sp, true); break;
        case EUnwind::Leave: return sp;
        }
    }
reload:
    ops = exec.pVMBuffer->m_pFastOps;
    low = exec.pStack + kStackMargin;
    locals = exec.pLocals;
    cache.Forget();
    if (exec.offs >= exec.bufferSize) {
        if (exec.retCount <= 0) goto finish;
        ip = ops + exec.pIndexMap[exec.bufferSize / 4];
    } else {
        ip = ops + exec.index;
    }
    // Tracing was turned on by a handler (a built-in call): the rest of the
    // run goes through the handlers, which trace.
    if (__builtin_expect(g_fVMDebug, 0)) {
        s_switchLoop = true;
        goto finish;
    }
    VM_DISPATCH();

finish:
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_ROOM
#undef VM_OWN_CASE
#undef VM_RETURNED
    return sp;
}

// Code that ran off its end returns the real 0 to its caller; false when
// there is no caller, and the run is over.
bool ReturnFromCodeEnd(VMExec& exec, unsigned char*& sp)
{
    if (exec.retCount <= 0) return false;
    ReleaseLeftOver(exec, sp, exec.bufferSize, kOwnedAny);
    sp = PerformReturn(sp, &exec);
    sp = PushValue(sp, MakeReal(0.0));
    return true;
}

// The traced loop: every instruction through its translated handler, so that
// the trace shows each variable read and store as the handler makes it. It
// hands the run back to the fast loop when tracing is turned off.
unsigned char* RunTraced(VMExec& exec, unsigned char* sp)
{
    for (;;) {
        if (!g_fVMDebug) {
            if (exec.offs < exec.bufferSize) exec.index = exec.pIndexMap[exec.offs / 4];
            s_switchLoop = true;
            break;
        }
        if (exec.offs >= exec.bufferSize) {
            if (!ReturnFromCodeEnd(exec, sp)) break;
            continue;
        }
        ZT_ASSERT((exec.offs & 0x3) == 0);
        ZT_ASSERT((sp > exec.pStack) && (sp <= &exec.pStack[exec.stackSize]));
        if (sp - exec.pStack < kStackMargin && !EnsureStackBefore(exec, sp)) break;
        const int32_t position = exec.pIndexMap[exec.offs / 4];
        const uint32_t word = Load<uint32_t>(exec.pBuffer + exec.offs);
        unsigned char* operand = exec.pBuffer + exec.offs + 4;
        const int32_t delta = position >= 0 ? exec.pVMBuffer->m_pChecks[position].delta : VMCheck::kNoDelta;
        const int32_t before = DistanceBelowTop(exec, sp);
        exec.lastOffs = exec.offs;
        exec.offs += VM_InstructionSize(word);
        exec.index = position + 1;
        // Break words go to their handler whatever the translation holds.
        PFUNC_VMInstruction handler = word >= VM_BREAK_WORD_MIN ? DoPopNull
                                      : position >= 0            ? exec.pHandlers[position]
                                                                 : g_instructions[VM_Opcode(word)];
        sp = handler(word, sp, operand, &exec);
        switch (UnwindState(exec)) {
        case EUnwind::None: CheckBalance(exec, sp, before, delta); break;
        case EUnwind::Resume: sp = ResumeAtCatch(exec, sp, true); break;
        case EUnwind::Leave: return sp;
        }
    }
    return sp;
}

// The release loop: the fast loop, or the traced one while the bytecode
// machine's trace is on; a change of the flag during the run changes loops.
unsigned char* RunRelease(VMExec& exec, unsigned char* sp)
{
    for (;;) {
        s_switchLoop = false;
        sp = g_fVMDebug ? RunTraced(exec, sp) : RunFast(exec, sp);
        if (!s_switchLoop) return sp;
        s_switchLoop = false;
    }
}

// The debugging loop: every word through the opcode table, with the step test.
unsigned char* RunDebug(VMExec& exec, unsigned char* sp)
{
    for (;;) {
        if (exec.offs >= exec.bufferSize) {
            if (!ReturnFromCodeEnd(exec, sp)) break;
            continue;
        }
        ZT_ASSERT((exec.offs & 0x3) == 0);
        ZT_ASSERT((exec.offs >= 0) && (exec.offs < exec.bufferSize));
        ZT_ASSERT((sp > exec.pStack) && (sp <= &exec.pStack[exec.stackSize]));
        if (sp - exec.pStack < kStackMargin && !EnsureStackBefore(exec, sp)) break;
        exec.lastOffs = exec.offs;
        unsigned char* operand = exec.pBuffer + exec.offs + 4;
        bool stepStop = false;
        if (DebugServerExists() && VM_RunDebugText(&exec) != nullptr) {
            stepStop = StepCompletes(exec) || g_DoSingleStep;
            if (stepStop) {
                g_DoSingleStep = false;
                g_DebugStepType = -1;
            }
        }
        const int32_t position = exec.pIndexMap[exec.offs / 4];
        const int32_t delta = position >= 0 ? exec.pVMBuffer->m_pChecks[position].delta : VMCheck::kNoDelta;
        const int32_t before = DistanceBelowTop(exec, sp);
        if (stepStop) {
            // The break word stands in for the fetch; the real word runs after the pause.
            sp = DoBreak(0xFF0F0000u, 0, sp, operand, &exec, false);
        } else {
            const uint32_t word = Load<uint32_t>(exec.pBuffer + exec.offs);
            exec.offs += VM_InstructionSize(word);
            ++exec.index;
            sp = g_instructions[VM_Opcode(word)](word, sp, operand, &exec);
        }
        switch (UnwindState(exec)) {
        case EUnwind::None: CheckBalance(exec, sp, before, delta); break;
        case EUnwind::Resume: sp = ResumeAtCatch(exec, sp, true); break;
        case EUnwind::Leave: return sp;
        }
    }
    return sp;
}

// Runs a loop with the catch of script exceptions around it.
template <typename Loop> unsigned char* RunCaught(VMExec& exec, unsigned char* sp, Loop loop)
{
    for (;;) {
        try {
            return loop(exec, sp);
        } catch (const ZTHVLException& exception) {
            g_pCurrentExec = &exec;
            if (!CatchInLoop(exec, sp, exception)) return sp;
        }
    }
}

// The end of a run's loop: the result, what else the code left on the
// stack, and owned locals. endResult: -1 the code ran off its end, 0 an exit
// with no value on top, 1 an exit with one, 2 a return (its value on top,
// what lay under it already released).
void FinishRun(VMExec& exec, unsigned char* sp, RValue* result, bool freeLocals)
{
    const int32_t endOffs = exec.endResult >= 0 ? exec.lastOffs : exec.bufferSize;
    const uint8_t flags = VM_CheckFlags(&exec, endOffs);
    const bool valueOnTop = exec.endResult >= 0 ? exec.endResult >= 1 : (flags & VMCheck::kValueOnTop) != 0;
    if (!exec.abandoned && !g_fDoExceptionUnwind && exec.pBP != nullptr && sp >= exec.pStack && sp <= exec.pBP) {
        unsigned char* left = sp;
        uint8_t owned = kOwnedAny;
        if (valueOnTop && exec.pBP - sp >= 16) {
            if (result != nullptr) {
                FREE_RValue(result);
                *result = LoadValue(sp);
            } else {
                ReleaseAt(sp);
            }
            left = sp + 16;
            owned = exec.endResult == 2 ? 0 : VMCheck::kOwnedUnder;
        }
        if (left < exec.pBP && (flags & owned) != 0) VM_ReleaseStackEntries(&exec, left, exec.pBP, endOffs, false);
    }
    if (freeLocals && exec.pLocals != nullptr) {
        VM_FreeLocals(exec.pLocals);
        exec.pLocals = nullptr;
    }
}

}  // namespace

void VM::ExecRelease(VMExec& exec, RValue* result)
{
    ++g_execCount;
    const int32_t savedArgCount = g_ArgumentCount;
    g_pCurrentExec = &exec;
    unsigned char* sp = RunCaught(exec, exec.pBP, RunRelease);
    g_ArgumentCount = savedArgCount;
    FinishRun(exec, sp, result, exec.localsBorrowed == 0);
}

void VM::ExecDebug(VMExec& exec, RValue* result, bool freeGivenLocals)
{
    ++g_execCount;
    const int32_t savedArgCount = g_ArgumentCount;
    g_pCurrentExec = &exec;
    unsigned char* sp = RunCaught(exec, exec.pBP, RunDebug);
    g_ArgumentCount = savedArgCount;
    FinishRun(exec, sp, result, freeGivenLocals && exec.localsBorrowed != 0);
}

// ---------------------------------------------------------------------------
// The fast records of a translation

namespace {

inline bool FastOperandType(int type) { return type == VMT_Real64 || type == VMT_Int32 || type == VMT_Value; }

// The record for one instruction: an inline case where the word allows one.
VMFastOp FastRecord(const unsigned char* code, int32_t at, int32_t size, const int32_t* indexMap, int32_t count)
{
    VMFastOp f{};
    f.op = VMF_Generic;
    f.word = Load<uint32_t>(code + at);
    f.offs = at;
    f.next = at + VM_InstructionSize(f.word);
    const uint32_t word = f.word;
    if (word >= VM_BREAK_WORD_MIN) return f;
    const unsigned char* operand = code + at + 4;
    const bool hasOperand = (word & VM_OPERAND_BIT) != 0;
    const int type1 = VM_Type1(word);
    const int type2 = VM_Type2(word);
    const int variant = static_cast<int>((word >> 8) & 0xF);
    auto target = [&](int32_t offset) { return offset >= size ? count : indexMap[offset / 4]; };

    switch (VM_Opcode(word)) {
    case VMO_Push:
        if (type1 == VMT_Real64 || type1 == VMT_Int64) {
            f.op = VMF_Push8;
            f.rightType = VMT_Real64;
            std::memcpy(&f.bits, operand, 8);
        } else if (type1 == VMT_Int32 || type1 == VMT_Bool || type1 == VMT_Real32) {
            f.op = VMF_Push4;
            f.rightType = VMT_Int32;
            std::memcpy(&f.a, operand, 4);
        } else if (type1 == VMT_String) {
            // Left to the handler; a sequence that joins it to a local takes its index.
            f.a = static_cast<int32_t>(Load<uint32_t>(operand));
        } else if (type1 == VMT_Short) {
            f.op = VMF_Push4;
            f.rightType = VMT_Int32;
            f.a = VM_Low16(word);
        } else if (type1 == VMT_Value && hasOperand) {
            // A plain variable: no prepare flag, the scope in the word, no
            // index or (for a local) one popped from the stack.
            const uint32_t ref = Load<uint32_t>(operand);
            const int32_t slot = static_cast<int32_t>(ref & 0x7FFFFFF);
            if ((ref & 0xF0000000u) == 0x20000000u && VM_Low16(word) == -7) {
                f.op = VMF_PushLocalElement;
                f.a = slot;
                break;
            }
            if ((ref & 0xF0000000u) != 0xA0000000u) break;
            if (VM_Low16(word) == -7) {
                f.op = VMF_PushLocal;
                f.a = slot;
            } else if (VM_Low16(word) == -15 && slot >= g_nStartGlobalVariables + 2) {
                f.op = VMF_PushArgument;
                f.a = slot - (g_nStartGlobalVariables + 2);
            }
        }
        break;
    case VMO_PushLocal:
        f.op = VMF_PushLocal;
        f.a = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
        break;
    case VMO_PushImmediate:
        f.op = VMF_Push4;
        f.rightType = VMT_Int32;
        f.a = VM_Low16(word);
        break;
    case VMO_Pop:
        if ((word & 0x40FFFFFFu) == 0x4055FFF9u) {
            // A whole value into a local: the plain variable, or an element
            // of it with the index popped (and the scope in the word).
            const uint32_t ref = Load<uint32_t>(operand);
            f.a = static_cast<int32_t>(ref & 0x7FFFFFF);
            if ((ref & 0xA0000000u) == 0xA0000000u) f.op = VMF_PopLocal;
            else if ((ref & 0xF0000000u) == 0x20000000u) f.op = VMF_PopLocalElement;
        }
        break;
    case VMO_Conv:
        switch (word & 0x00FF0F00u) {
        case 0x00520000u: f.op = VMF_ConvIntToValue; break;
        case 0x00450000u: f.op = VMF_ConvValueToBool; break;
        case 0x00250000u: f.op = VMF_ConvValueToInt; break;
        default: break;
        }
        break;
    case VMO_Rem:
    case VMO_Mod:
    case VMO_And:
    case VMO_Or:
    case VMO_Xor:
    case VMO_Shl:
    case VMO_Shr:
    case VMO_Add:
    case VMO_Sub:
    case VMO_Mul:
    case VMO_Div: {
        const int opcode = VM_Opcode(word);
        if (VM_EcmaVariant(opcode, variant)) break;
        if (type1 == VMT_Int32 && type2 == VMT_Int32) {
            f.op = VMF_Int32Pair;
            f.inner = static_cast<uint8_t>(opcode);
            break;
        }
        if (opcode != VMO_Add && opcode != VMO_Sub && opcode != VMO_Mul && opcode != VMO_Div) break;
        if (!FastOperandType(type1) || !FastOperandType(type2)) break;
        f.op = opcode == VMO_Add ? VMF_Add : opcode == VMO_Sub ? VMF_Sub : opcode == VMO_Mul ? VMF_Mul : VMF_Div;
        f.rightType = static_cast<uint8_t>(type1);
        f.leftType = static_cast<uint8_t>(type2);
        break;
    }
    case VMO_Set:
        if (variant < 1 || variant > 6 || !FastOperandType(type1) || !FastOperandType(type2)) break;
        f.op = VMF_Compare;
        f.kind = static_cast<uint8_t>(variant);
        f.rightType = static_cast<uint8_t>(type1);
        f.leftType = static_cast<uint8_t>(type2);
        break;
    case VMO_Call: {
        if (type1 != VMT_Int32 || !hasOperand) break;
        const int32_t id = Load<int32_t>(operand);
        if (id < FUNCTION_ID_SCRIPT_BASE || id > FUNCTION_ID_EXTENSION_BASE || id == 499999) break;
        f.op = VMF_CallScript;
        f.a = id - FUNCTION_ID_SCRIPT_BASE;
        break;
    }
    case VMO_Ret:
        if (((word >> 16) & 0xFF) == VMT_Value) f.op = VMF_ReturnValue;
        break;
    case VMO_Branch:
    case VMO_BranchTrue:
    case VMO_BranchFalse:
        f.op = VM_Opcode(word) == VMO_Branch ? VMF_Branch : VM_Opcode(word) == VMO_BranchTrue ? VMF_BranchTrue
                                                                                         : VMF_BranchFalse;
        f.a = target(at + VM_BranchWords(word) * 4);
        break;
    case VMO_PopNull:
    case VMO_Break:
        if (type1 == VMT_Value) f.op = VMF_PopValue;
        else if (type1 == VMT_Int32 || type1 == VMT_Bool || type1 == VMT_Real32) f.op = VMF_Pop4;
        else if (type1 == VMT_Real64 || type1 == VMT_Int64) f.op = VMF_Pop8;
        break;
    default:
        break;
    }
    return f;
}

}  // namespace

void VM_TranslateFast(const unsigned char* code, int32_t size, const int32_t* indexMap, VMFastOp* ops, int32_t count,
                      int32_t sites, const VMCheck* checks)
{
    int32_t index = 0;
    int32_t sitesUsed = 0;
    for (int32_t at = 0; at < size && index < count; ++index) {
        VMFastOp& f = ops[index];
        f = FastRecord(code, at, size, indexMap, count);
        at = f.next;
        // A return that leaves references under its value releases them in its handler.
        if (f.op == VMF_ReturnValue && (checks[index].flags & kOwnedAny) != 0) f.op = VMF_Generic;
        if (f.op != VMF_CallScript) continue;
        if (sitesUsed == sites) {
            f.op = VMF_Generic;
            continue;
        }
        // A call site that has checked nothing yet.
        f.fused = count + 1 + sitesUsed++ - index;
        *VM_CallSiteOf(&f) = VMCallSite{};
    }
    VMFastOp end{};
    end.op = VMF_End;
    end.offs = size;
    end.next = size;
    ops[count] = end;

    // Sequences that run as one record. Each step looks only at records the
    // steps before it left as they were.
    auto constantFor = [](const VMFastOp& push, int type) {
        return (type == VMT_Real64 && push.op == VMF_Push8) || (type == VMT_Int32 && push.op == VMF_Push4);
    };
    auto arithmetic = [](uint8_t op) { return op == VMF_Add || op == VMF_Sub || op == VMF_Mul || op == VMF_Div; };
    auto read = [](uint8_t op) { return op == VMF_PushLocal || op == VMF_PushArgument; };
    auto conditional = [](uint8_t op) { return op == VMF_BranchTrue || op == VMF_BranchFalse; };
    // Where a sequence of n records from i goes on: a branch there is taken at once.
    auto after = [&](int32_t i, int32_t n) {
        int32_t at = i + n;
        for (int hops = 0; hops < 4 && at < count && ops[at].op == VMF_Branch; ++hops) at = ops[at].a;
        return at;
    };
    // The regions (see ToleranceRegion) of the six comparisons, and those
    // for which a conditional branch after one is taken.
    auto branchRegions = [](uint8_t kind, uint8_t branch) {
        static const uint8_t kRegions[7] = {0, 0b001, 0b011, 0b010, 0b101, 0b110, 0b100};
        const uint8_t regions = kind < 7 ? kRegions[kind] : 0;
        return static_cast<uint8_t>(branch == VMF_BranchTrue ? regions : ~regions & 7);
    };
    auto fuse = [&](VMFastOp& f, uint8_t op, int32_t next, uint8_t fusedOp = 0, uint8_t fusedFlag = 0) {
        f.kind = f.op;
        f.op = op;
        f.fused = next;
        f.fusedOp = fusedOp;
        f.fusedFlag = fusedFlag;
    };
    // Places in the run's cell cache, one per local slot the records name.
    int32_t places[kVMCellCacheSize];
    int used = 0;
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = ops[i];
        f.cell = kVMNoCell;
        if (f.op != VMF_PushLocal && f.op != VMF_PopLocal && f.op != VMF_PushLocalElement &&
            f.op != VMF_PopLocalElement)
            continue;
        for (int k = 0; k < used && f.cell == kVMNoCell; ++k)
            if (places[k] == f.a) f.cell = static_cast<uint8_t>(k);
        if (f.cell == kVMNoCell && used < kVMCellCacheSize) {
            places[used] = f.a;
            f.cell = static_cast<uint8_t>(used++);
        }
    }
    ops[count].cell = kVMNoCell;

    auto byOperator = [](uint8_t first, uint8_t op) { return static_cast<uint8_t>(first + (op - VMF_Add)); };
    // A push of a text of the string table (left to its handler) and the
    // standard join of a string constant on top with a value below it.
    auto stringPush = [](const VMFastOp& r) {
        return r.op == VMF_Generic && r.word < VM_BREAK_WORD_MIN && VM_Opcode(r.word) == VMO_Push &&
               VM_Type1(r.word) == VMT_String;
    };
    auto joinsStrings = [](const VMFastOp& r) {
        return r.op == VMF_Generic && r.word < VM_BREAK_WORD_MIN && VM_Opcode(r.word) == VMO_Add &&
               VM_Type1(r.word) == VMT_String && VM_Type2(r.word) == VMT_Value &&
               !VM_EcmaVariant(VMO_Add, static_cast<int>((r.word >> 8) & 0xF));
    };
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = ops[i];
        const VMFastOp* n = ops + i + 1;
        const int32_t left = count - i - 1;  // records after this one
        if (left >= 5 && f.op == VMF_PushLocal && read(n[0].op) &&
            (read(n[1].op) || constantFor(n[1], n[2].rightType)) && arithmetic(n[2].op) &&
            n[2].leftType == VMT_Value && (n[2].rightType == VMT_Value) == read(n[1].op) && arithmetic(n[3].op) &&
            n[3].leftType == VMT_Value && n[3].rightType == VMT_Value && n[4].op == VMF_PopLocal && n[4].a == f.a) {
            // x = x op (y inner c) and x = x op (y inner z): the records from the
            // second keep their own sequences, for code that enters there.
            fuse(f, byOperator(VMF_UpdateLocal, n[3].op), after(i, 6), read(n[1].op) ? n[1].op : 0, n[0].op);
            f.inner = n[2].op;
        } else if (left >= 3 && f.op == VMF_PushLocal && stringPush(n[0]) && joinsStrings(n[1]) &&
                   n[2].op == VMF_PopLocal && n[2].a == f.a) {
            fuse(f, VMF_AppendLocal, after(i, 4));
        } else if (left >= 1 && read(f.op) && n[0].op == VMF_ConvValueToInt) {
            if (left >= 3 && n[1].op == VMF_Push4 && n[2].op == VMF_Int32Pair)
                fuse(f, VMF_PushLocalInt, after(i, 4), 0, 1);
            else if (left >= 2 && n[1].op == VMF_PushLocalElement)
                fuse(f, VMF_ElementByLocal, after(i, 3));
            else if (left >= 2 && n[1].op == VMF_PopLocalElement)
                fuse(f, VMF_PopElementByLocal, after(i, 3));
            else
                fuse(f, VMF_PushLocalInt, after(i, 2));
        } else if (left >= 1 && f.op == VMF_Push4 && n[0].op == VMF_Int32Pair) {
            fuse(f, VMF_Int32Const, after(i, 2));
        } else if (left >= 2 && f.op == VMF_Push4 && n[0].op == VMF_Compare && n[0].leftType == VMT_Int32 &&
                   n[0].rightType == VMT_Int32 && conditional(n[1].op)) {
            fuse(f, VMF_Int32CompareConstBranch, after(i, 3), branchRegions(n[0].kind, n[1].op));
        } else if (left >= 1 && f.op == VMF_ConvIntToValue && n[0].op == VMF_PopLocal) {
            fuse(f, VMF_Int32PopLocal, after(i, 2));
        } else if (left >= 2 && f.op == VMF_Int32Pair && n[0].op == VMF_ConvIntToValue && n[1].op == VMF_PopLocal) {
            fuse(f, VMF_Int32PopLocal, after(i, 3), 0, 1);
        } else if (left >= 3 && read(f.op) && read(n[0].op) && n[1].op == VMF_Compare && n[1].leftType == VMT_Value &&
                   n[1].rightType == VMT_Value && conditional(n[2].op)) {
            fuse(f, VMF_VarVarCompareBranch, after(i, 4), branchRegions(n[1].kind, n[2].op), n[0].op);
        } else if (left >= 3 && read(f.op) && read(n[0].op) && arithmetic(n[1].op) && n[1].leftType == VMT_Value &&
                   n[1].rightType == VMT_Value && n[2].op == VMF_PopLocal) {
            fuse(f, byOperator(VMF_VarArithVarPop, n[1].op), after(i, 4), 0, n[0].op);
        } else if (left >= 1 && read(f.op) && n[0].op == VMF_ReturnValue) {
            fuse(f, VMF_ReturnVariable, i + 2);
        } else if (left >= 1 && arithmetic(f.op) && (f.rightType == VMT_Value || f.leftType == VMT_Value) &&
                   n[0].op == VMF_ReturnValue) {
            fuse(f, byOperator(VMF_ArithReturn, f.op), i + 2);
        } else if (left >= 3 && f.op == VMF_PushLocal && n[0].op == VMF_Push4 &&
                   (n[1].op == VMF_Add || n[1].op == VMF_Sub) && n[1].rightType == VMT_Int32 &&
                   n[1].leftType == VMT_Value && n[2].op == VMF_PopLocal && n[2].a == f.a) {
            fuse(f, VMF_IncrementLocal, after(i, 4));
            f.inner = n[1].op;
        } else if (left >= 3 && read(f.op) && n[1].op == VMF_Compare && n[1].leftType == VMT_Value &&
                   constantFor(n[0], n[1].rightType) && conditional(n[2].op)) {
            fuse(f, VMF_VarCompareConstBranch, after(i, 4), branchRegions(n[1].kind, n[2].op));
        } else if (left >= 2 && read(f.op) && read(n[0].op) && arithmetic(n[1].op) && n[1].leftType == VMT_Value &&
                   n[1].rightType == VMT_Value) {
            fuse(f, byOperator(VMF_VarArithVar, n[1].op), after(i, 3), 0, n[0].op);
        } else if (left >= 2 && read(f.op) && arithmetic(n[1].op) && n[1].leftType == VMT_Value &&
                   constantFor(n[0], n[1].rightType)) {
            fuse(f, byOperator(VMF_VarArithConst, n[1].op), after(i, 3));
        } else if (left >= 2 && (f.op == VMF_Push8 || f.op == VMF_Push4) && n[0].op == VMF_Compare &&
                   n[0].leftType == VMT_Value && constantFor(f, n[0].rightType) && conditional(n[1].op)) {
            fuse(f, VMF_CompareConstBranch, after(i, 3), branchRegions(n[0].kind, n[1].op));
        } else if (left >= 1 && (f.op == VMF_Push8 || f.op == VMF_Push4) && arithmetic(n[0].op) &&
                   n[0].leftType == VMT_Value && constantFor(f, n[0].rightType)) {
            fuse(f, byOperator(VMF_ArithConst, n[0].op), after(i, 2));
        } else if (left >= 1 && arithmetic(f.op) && (f.rightType == VMT_Value || f.leftType == VMT_Value) &&
                   n[0].op == VMF_PopLocal) {
            fuse(f, byOperator(VMF_ArithPopLocal, f.op), after(i, 2));
        }
    }
    // An increment that goes on at a test of the same local against a
    // constant (a counting loop's step and test) runs the test too.
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = ops[i];
        if (f.op != VMF_IncrementLocal || f.fused >= count) continue;
        const VMFastOp& test = ops[f.fused];
        if (test.op == VMF_VarCompareConstBranch && test.kind == VMF_PushLocal && test.a == f.a) f.fusedFlag = 1;
    }
}

// ---------------------------------------------------------------------------
// Starting a run

namespace {

// Unlinks the run and puts the argument globals back on every way out.
struct RunScope {
    VMExec& exec;
    RValue* savedArgs;
    int32_t savedCount;
    RunScope(VMExec& e) : exec(e), savedArgs(Argument), savedCount(g_ArgumentCount) {}
    ~RunScope()
    {
        g_pCurrentExec = exec.pCaller;
        if (exec.pCaller != nullptr) exec.pCaller->pCallee = nullptr;
        Argument = savedArgs;
        g_ArgumentCount = savedCount;
        GiveBackStackBlock(exec.pStack);
        exec.pStack = nullptr;
    }
};

// The caller's arguments go back to it however the run ended: the script
// may have replaced them, releasing what the caller held. Slots past the
// caller's own are not handed back: what the script left there goes here.
void HandBackArguments(VMExec& exec, int32_t argsDistance, RValue* args, int argc, int32_t frameCount)
{
    auto* argArea = reinterpret_cast<RValue*>(FromTop(exec, argsDistance));
    if (argc > 0) std::memcpy(static_cast<void*>(args), argArea, sizeof(RValue) * static_cast<size_t>(argc));
    for (int32_t i = argc; i < frameCount; ++i) FREE_RValue(&argArea[i]);
}

// Try blocks still open on the base frame end with the run.
void ReleaseBaseTryList(VMExec& exec, int32_t argsDistance)
{
    auto* base = reinterpret_cast<VMCallFrame*>(FromTop(exec, argsDistance + VM_FRAME_SIZE));
    ReleaseTryList(base->pTryList);
    base->pTryList = nullptr;
}

}  // namespace

void VM::Exec(CCode* code, ZTObjectBase* self, ZTObjectBase* other, RValue* result, ZTObjectBase* locals, int argc,
              RValue* args, int, ZTObjectBase*)
{
    if (!s_stackPoolReady) {
        stackPages.Init();
        stackPages.m_Free = 0;
        s_stackPoolReady = true;
    }
    VMBuffer* buffer = code != nullptr ? code->m_pVM : nullptr;
    if (buffer == nullptr) return;
    if (argc < 0 || args == nullptr) argc = 0;
    // Runs started by built-ins use the native stack as well as their own.
    if (s_nestedRuns >= g_VMNestedRunLimit) {
        ZTError("Stack overflow in %s: script runs nest deeper than %d", code->m_pName != nullptr ? code->m_pName : "",
                g_VMNestedRunLimit);
        return;
    }
    struct NestedRun {
        NestedRun() { ++s_nestedRuns; }
        ~NestedRun() { --s_nestedRuns; }
    } nested;

    VMExec exec{};
    const int32_t frameCount = std::max(argc, code->m_argsCount);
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
    auto* argArea = reinterpret_cast<RValue*>(StackTop(exec) - 16 - frameCount * 16);
    if (argc > 0) std::memcpy(static_cast<void*>(argArea), args, sizeof(RValue) * static_cast<size_t>(argc));
    for (int32_t i = argc; i < frameCount; ++i) SetUndefined(&argArea[i]);

    RunScope scope(exec);
    // Distances from the top survive the stack's growth.
    const int32_t argsDistance = DistanceBelowTop(exec, argArea);
    Argument = argArea;
    g_ArgumentCount = frameCount;
    g_CurrentArrayOwner = self;

    unsigned char* bp = reinterpret_cast<unsigned char*>(argArea) - VM_FRAME_SIZE;
    auto* base = reinterpret_cast<VMCallFrame*>(bp);
    std::memset(static_cast<void*>(base), 0, sizeof(VMCallFrame));
    base->marker = VM_FRAME_MARKER;
    base->callerFrameDistance = -1;
    base->callerArgCount = frameCount;

    exec.pBP = bp;
    exec.pCode = code;
    exec.pVMBuffer = buffer;
    exec.pBuffer = buffer->m_pCode;
    exec.bufferSize = buffer->m_size;
    exec.pSelf = self;
    exec.pOther = other;
    exec.pArgs = argArea;
    exec.argCount = frameCount;
    exec.offs = code->m_entry;
    exec.retCount = 0;
    exec.endResult = -1;

    exec.pCaller = g_pCurrentExec;
    if (exec.pCaller != nullptr) exec.pCaller->pCallee = &exec;
    g_pCurrentExec = &exec;

    const char* const name = code->m_pName != nullptr ? code->m_pName : "<unknown>";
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
        exec.localsBorrowed = 0;
    } else {
        exec.pLocals = locals;
        exec.localsBorrowed = 1;
    }

    try {
        if (DebugServerExists())
            ExecDebug(exec, result, false);
        else
            ExecRelease(exec, result);
    } catch (...) {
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
    STRING_RValue(&cursor, &start, &capacity, &value);
    dbg_csol->Output("%s%s\n", prefix != nullptr ? prefix : "", start);
    ZTFree(start);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down of the unit

void VM_Init() { VM::Init(); }
void VM_Quit() { VM::Quit(); }
