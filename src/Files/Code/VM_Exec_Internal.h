// Shared by the interpreter's files: stack sizes, the frame push and pop, and the steps that end or resume a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Error.h"

// Hidden: the program exports its symbols to extensions, and these are the interpreter's own.
namespace [[gnu::visibility("hidden")]] vmexec {

constexpr int32_t kStackStart = 16384;   // usable bytes of a fresh stack block
constexpr int32_t kStackGrowth = 16384;
constexpr int32_t kStackMargin = 1024;   // the stack grows when fewer bytes remain

// Set by a loop that stops only because tracing changed: the run goes on in the other loop.
extern bool s_switchLoop;

// A value that copies without references or hooks (numbers, bools, undefined).
inline bool IsPlainKind(uint32_t kind)
{
    return kind == VALUE_REAL || (kind != VALUE_UNSET && !KindInSet(kind, KIND_MASK_REFERENCE));
}

// The cell of variable slot where holder (EVMHolder) says it lives, when an
// element's read or write there may skip the general road: the variable's
// own cell, of an object that has it, and no built-in variable of an
// instance. Null when the general road decides (no object, a locals or
// global object without variables, a missing variable, one that lives in a
// prototype or the statics).
inline RValue* HolderCell(const VMExec& exec, int holder, int32_t slot)
{
    ZTObjectBase* object;
    switch (holder) {
    case VMH_Local: object = exec.pLocals; break;
    case VMH_Self: object = exec.pSelf; break;
    case VMH_Other: object = exec.pOther; break;
    default: object = g_pGlobal; break;
    }
    if (object == nullptr) return nullptr;
    if (holder == VMH_Local || holder == VMH_Global) {
        if (object->m_numVars == 0) return nullptr;
    } else if (Variable_IsBuiltInId(object, slot)) {
        return nullptr;
    }
    return Variable_FindCell(object, slot);
}

// Whether a write into an element of an array variable of holder may skip
// the general road's checks of the object it writes to: the rollback's
// managed instances refuse some writes.
inline bool HolderTakesPlainWrites(int holder)
{
    return !g_enableManagedObjects || holder == VMH_Local || holder == VMH_Global;
}

inline unsigned char* StackTop(const VMExec& exec) { return exec.pStack + exec.stackSize; }
inline int32_t DistanceBelowTop(const VMExec& exec, const void* p)
{
    return static_cast<int32_t>(StackTop(exec) - static_cast<const unsigned char*>(p));
}
inline unsigned char* FromTop(const VMExec& exec, int32_t distance) { return StackTop(exec) - distance; }

inline void ReleaseTryList(VMTryRecord* record) { JS_FreeTryRecords(record); }

constexpr uint8_t kOwnedAny = VMCheck::kOwnedTop | VMCheck::kOwnedUnder;

// The run's own end: offs at the end of the code and no frame left.
void EndRun(VMExec& exec);

// Releases what a function leaves on its stack where it ends (at offs):
// the entries from sp up to its frame, when the checks found references
// among them (mask: kOwnedTop, kOwnedUnder or both).
void ReleaseLeftOver(VMExec& exec, unsigned char* sp, int32_t offs, uint8_t mask);

// The margin before the instruction at offs, whose entries all lie on the
// stack: a run left for want of room releases every one of them.
bool EnsureStackBefore(VMExec& exec, unsigned char*& sp);

// Returns from every frame the run has pushed, releasing their arguments,
// locals and try records, and what each frame and the base frame hold on the
// stack. While an exception unwinds, the frames are the unwinding's.
void LeaveAllFrames(VMExec& exec);

// A debugger is connected: runs take the debugging loop.
bool DebugServerExists();

inline int32_t EntryPosition(const CCode* code, const VMBuffer* buffer)
{
    const int32_t entry = code->m_entry;
    const int32_t size = buffer->m_size;
    if (entry < 0 || entry > size || (entry & 3) != 0) return -1;
    const int32_t position = buffer->m_pIndexMap[entry / 4];
    if (position < 0 || (buffer->m_pChecks[position].flags & VMCheck::kRoot) == 0) return -1;
    return position;
}

// The bodies of VM_PushFrame and PerformReturn, also built into the fast
// loop. A frame holds what the debugger's call stack, the stack dumps, the
// try search and the return read, and nothing they can find again (see
// VMCallFrame).
//
// InLoop: the fast loop's own call and return. The loop keeps its place in
// its records while it runs and sets offs, lastOffs and index before anything
// else can read them (a handler, a growth of the stack, its end), so its
// calls and returns leave them alone; its callee runs for the caller's self
// and other, and its arguments are the checked entries on top of the stack,
// where the call found them. Its return takes only frames with no more than
// that in them (form VM_FRAME_FAST alone).

// buffer is the code's own; index the handler position of its start when
// known (0 for a start at the end of the code), else -1. The caller goes on
// at returnOffset; in the fast loop, at the record after call, its call
// record, while the code epoch stays the call's (epoch).
template <bool InLoop = false>
__attribute__((always_inline)) inline unsigned char* PushFrameIn(VMExec* exec, CCode* code, VMBuffer* buffer,
                                                                 int32_t index, unsigned char* args, int count,
                                                                 int32_t pad, ZTObjectBase* self, ZTObjectBase* locals,
                                                                 int32_t returnOffset, uint32_t epoch,
                                                                 const VMFastOp* call)
{
    // The callee's arguments and frame lie below the caller's frame.
    if (!InLoop && exec->pBP != nullptr && args + count * 16 > exec->pBP)
        ZTAssertFailed("pSP <= pVMExec->pBP", __FILE__, __LINE__);

    unsigned char* bp = args - VM_FRAME_SIZE;
    auto* frame = reinterpret_cast<VMCallFrame*>(bp);
    const uint32_t flags = code->m_flags;
    // The marker and the form, in one store.
    static_assert(offsetof(VMCallFrame, marker) == 0 && offsetof(VMCallFrame, form) == 4, "the frame's head");
    const uint64_t head = uint64_t(InLoop ? VM_FRAME_FAST : VM_FRAME_SCOPE) << 32 | VM_FRAME_MARKER;
    std::memcpy(frame, &head, sizeof head);
    frame->returnOffset = returnOffset;
    frame->argCount = count;
    frame->callerFrameDistance = InLoop || exec->pBP != nullptr ? static_cast<int32_t>(exec->pBP - bp) : -1;
    frame->callerLocalsBorrowed = exec->localsBorrowed;
    if (!InLoop) {
        frame->callerArgsDistance = static_cast<int32_t>(reinterpret_cast<unsigned char*>(Argument) - bp);
        frame->argumentPad = pad;
        frame->callerSelf = exec->pSelf;
        frame->callerOther = exec->pOther;
    }
    frame->callerCode = exec->pCode;
    frame->callerBuffer = exec->pVMBuffer;
    frame->callerLocals = exec->pLocals;
    if (InLoop) {
        frame->callEpoch = epoch;
        frame->returnOp = call + 1;
    }
    Argument = reinterpret_cast<RValue*>(args);

    const int32_t entry = code->m_entry;
    if (!InLoop) exec->offs = entry;
    exec->pCode = code;
    exec->pBP = bp;
    if (!InLoop) exec->pSelf = self;

    // The callee's self keeps its prototype in the frame while statics replace
    // it; only the return of code with statics reads it back.
    if ((flags & CODE_FLAG_HAS_STATICS) != 0) {
        frame->form |= VM_FRAME_STATICS;
        frame->staticSelf = self;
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
    if (!InLoop) exec->index = index >= 0 ? index : entry < buffer->m_size ? buffer->m_pIndexMap[entry / 4] : 0;

    g_ArgumentCount = count;
    g_CurrentArrayOwner = self;

    if ((flags & CODE_FLAG_NO_LOCALS) != 0) {
        exec->pLocals = nullptr;
        exec->localsBorrowed = 1;
    } else if (!InLoop && locals != nullptr) {
        exec->pLocals = locals;
        exec->localsBorrowed = 1;
    } else {
        // The fast loop's call names its own place only here: nothing else in
        // the push can report.
        if (InLoop) exec->lastOffs = call->offs;
        exec->pLocals = ZTAllocLocalStackNew(code->m_localsCount);
        exec->localsBorrowed = 0;
    }

    ++exec->retCount;
    if (__builtin_expect(g_bProfile, 0) && VM_ProfilesCode(code->m_index)) g_Profiler.Push(ePRF_Script, code->m_index);
    return bp;
}

__attribute__((always_inline)) inline unsigned char* PushFrame(VMExec* exec, CCode* code, unsigned char* args,
                                                               int count, int32_t pad, ZTObjectBase* self,
                                                               ZTObjectBase* locals)
{
    return PushFrameIn(exec, code, code->m_pVM, -1, args, count, pad, self, locals, exec->offs, 0, nullptr);
}

// Releases the arguments from first to end that hold references and leaves
// them undefined.
void ReleaseArguments(RValue* first, RValue* end);

// What a return does once its frame is known to have a caller in the run:
// the caller's state back from frame, the callee's locals, try records and
// arguments released. InLoop: the fast loop's call pushed the frame, its
// form is VM_FRAME_FAST alone (no try block was opened in it) and the
// caller's fast record is in it, with its translation in place.
template <bool InLoop = false>
__attribute__((always_inline)) inline unsigned char* PopCallerFrame(VMExec* exec, VMCallFrame* frame)
{
    const uint32_t form = InLoop ? VM_FRAME_FAST : frame->form;
    if ((form & VM_FRAME_STATICS) != 0 && frame->staticSelf != nullptr)
        frame->staticSelf->m_pPrototype = frame->savedPrototype;

    unsigned char* const bp = exec->pBP;
    auto* args = reinterpret_cast<RValue*>(bp + VM_FRAME_SIZE);
    const int32_t count = frame->argCount;
    unsigned char* newSp = reinterpret_cast<unsigned char*>(args + count) + (InLoop ? 0 : VM_ArgumentPad(frame));

    if ((form & VM_FRAME_SCOPE) != 0) {
        exec->pSelf = frame->callerSelf;
        exec->pOther = frame->callerOther;
    }
    exec->pCode = frame->callerCode;
    unsigned char* const callerBP = InLoop ? bp + frame->callerFrameDistance : VM_CallerFrame(frame);
    if (!InLoop) exec->offs = frame->returnOffset;
    exec->pBP = callerBP;

    if (exec->localsBorrowed == 0) VM_FreeLocals(exec->pLocals);
    exec->pLocals = frame->callerLocals;
    exec->localsBorrowed = frame->callerLocalsBorrowed;

    // A return within the buffer the translation is in keeps its state; the
    // other paths take the caller's buffer afresh (it may need translating).
    VMBuffer* const callerBuffer = frame->callerBuffer;
    if (!InLoop || callerBuffer != exec->pVMBuffer) {
        exec->pVMBuffer = callerBuffer;
        exec->pBuffer = callerBuffer->m_pCode;
        exec->bufferSize = callerBuffer->m_size;
        if (!InLoop && !callerBuffer->IsConverted()) callerBuffer->convertBuffer();
        exec->pHandlers = callerBuffer->m_pHandlers;
        exec->pIndexMap = callerBuffer->m_pIndexMap;
    }
    if (!InLoop) exec->index = exec->pIndexMap != nullptr ? exec->pIndexMap[exec->offs / 4] : 0;

    // Every record still linked belongs to this frame alone.
    if (!InLoop && (form & VM_FRAME_TRIES) != 0 && frame->pTryList != nullptr) {
        ReleaseTryList(frame->pTryList);
        frame->pTryList = nullptr;
    }

    // Only what holds a reference is released and cleared: the rest lies
    // below the stack pointer from now on, where nothing reads it. Reals pass
    // at a glance.
    RValue* arg = args;
    RValue* const end = args + count;
    if (count == 1) {
        // The common call of one argument, at one look.
        if (__builtin_expect(arg->kind != VALUE_REAL, 0)) ReleaseArguments(arg, end);
    } else {
        while (arg != end && arg->kind == VALUE_REAL) ++arg;
        if (__builtin_expect(arg != end, 0)) ReleaseArguments(arg, end);
    }
    RValue* const callerArgs =
        InLoop ? reinterpret_cast<RValue*>(callerBP + VM_FRAME_SIZE) : VM_CallerArgs(frame);
    const int32_t callerCount =
        InLoop ? reinterpret_cast<const VMCallFrame*>(callerBP)->argCount : VM_CallerArgCount(frame);
    Argument = callerArgs;
    g_ArgumentCount = callerCount;
    g_CurrentArrayOwner = exec->pSelf;
    return newSp;
}

__attribute__((always_inline)) inline unsigned char* PopFrame(VMExec* exec)
{
    if (g_bProfile && exec->pCode != nullptr && VM_ProfilesCode(exec->pCode->m_index)) g_Profiler.Pop();
    VMCallFrame* frame = VM_Frame(exec, exec->pBP);
    --exec->retCount;
    if (frame->callerBuffer == nullptr) return exec->pBP + VM_FRAME_SIZE;
    return PopCallerFrame(exec, frame);
}

// What the loop does after a handler returns with an exception unwinding.
enum class EUnwind { None, Resume, Leave };

inline EUnwind UnwindState(const VMExec& exec)
{
    if (!g_fDoExceptionUnwind) return EUnwind::None;
    return g_caughtExec == &exec ? EUnwind::Resume : EUnwind::Leave;
}

// Resumes the run at the catch point the throw machinery selected. The
// entries the try block pushed and the throw left are released first: sp is
// the loop's own stack pointer, which is the frame's when no frame above it
// returned and spKnown says the loop's handler finished. A handler that
// reported an error finished without completing its instruction, so the
// checks' pointer under the failing instruction's operands comes first.
unsigned char* ResumeAtCatch(VMExec& exec, unsigned char* loopSp, bool spKnown);

// A script exception raised inside the loop: hands it to a try block of this
// or an outer run, or passes it on. True: go on running (sp set).
bool CatchInLoop(VMExec& exec, unsigned char*& sp, const ZTHVLException& exception);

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
unsigned char* RunFast(VMExec& exec, unsigned char* sp);
// The same under a debugger, the passes of counting loops in rounds between
// looks at the debugger, and one instruction at a time in code with break
// words planted: it leaves with
// s_switchLoop set, exec at the next instruction, when the debugging loop must
// take that instruction itself (see g_VMDebugAttention), or when tracing is
// turned on.
unsigned char* RunFastDebugging(VMExec& exec, unsigned char* sp);

}  // namespace vmexec
