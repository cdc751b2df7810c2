// The traced and debugging loops, the choice of loop with the catch of script exceptions around it, a run's end.
#include "Files/Code/VM_Exec_Internal.h"

#include "Files/Code/RefString.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Debug/Debug_Breakpoints.h"

using namespace vmstack;
using namespace vmexec;

namespace vmexec {

bool s_switchLoop = false;

}  // namespace vmexec

VMAttentionInput<int64_t> g_VMSnippetInstructionsLeft(-1);
std::atomic<bool> g_VMDebugAttention(false);
// Some tenths of a second of the debugging loop.
int64_t g_VMSnippetInstructionLimit = 10000000;

namespace {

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

// Counts an instruction of a debug snippet's runs; false, the run left with
// its stack given up as the instruction finds it, once the snippet has run
// its share. Errors are suppressed while a snippet runs, so the report ends
// only the run.
bool SnippetGoesOn(VMExec& exec, unsigned char* sp)
{
    if (g_VMSnippetInstructionsLeft > 0) {
        --g_VMSnippetInstructionsLeft;
        return true;
    }
    exec.pLeaveTop = sp;
    exec.leaveOffs = exec.offs;
    VMError(&exec, "A debug snippet ran %lld instructions without ending",
            static_cast<long long>(g_VMSnippetInstructionLimit));
    return false;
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

// Whether an input of the attention flag asks the debugging loop to look.
bool DebugPending() { return g_DoSingleStep || g_DebugStepType >= 0 || g_VMSnippetInstructionsLeft >= 0; }

// Lowers the attention flag unless an input still asks for it; true when one
// does. An input stored meanwhile (on the debugger's thread too) either is
// seen here or raises the flag again after it was lowered.
bool AttentionHolds()
{
    if (!g_VMDebugAttention.load(std::memory_order_relaxed)) return false;
    g_VMDebugAttention.store(false);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!DebugPending()) return false;
    g_VMDebugAttention.store(true);
    return true;
}

// Whether the debugging loop must run the next instruction itself: a pending
// step or pause, a counting snippet, tracing, a planted break word there, or
// a place the records do not start at.
bool OneByOne(VMExec& exec)
{
    if (AttentionHolds() || g_fVMDebug || exec.offs >= exec.bufferSize) return true;
    const int32_t position = exec.pIndexMap[exec.offs / 4];
    if (position < 0 || Load<uint32_t>(exec.pBuffer + exec.offs) == VM::kBreakpointWord) return true;
    exec.index = position;
    return false;
}

// The debugging loop: the fast loop's records (RunFastDebugging) while nothing
// asks for more; otherwise each word through the opcode table, with the step
// test.
unsigned char* RunDebug(VMExec& exec, unsigned char* sp)
{
    for (;;) {
        if (!OneByOne(exec)) {
            s_switchLoop = false;
            sp = RunFastDebugging(exec, sp);
            if (!s_switchLoop) return sp;
            s_switchLoop = false;
            continue;
        }
        if (exec.offs >= exec.bufferSize) {
            if (!ReturnFromCodeEnd(exec, sp)) break;
            continue;
        }
        ZT_ASSERT((exec.offs & 0x3) == 0);
        ZT_ASSERT((exec.offs >= 0) && (exec.offs < exec.bufferSize));
        ZT_ASSERT((sp > exec.pStack) && (sp <= &exec.pStack[exec.stackSize]));
        if (sp - exec.pStack < kStackMargin && !EnsureStackBefore(exec, sp)) break;
        exec.lastOffs = exec.offs;
        if (__builtin_expect(g_VMSnippetInstructionsLeft >= 0, 0) && !SnippetGoesOn(exec, sp)) continue;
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
    const int32_t savedArgCount = g_ArgumentCount;
    g_pCurrentExec = &exec;
    unsigned char* sp = RunCaught(exec, exec.pBP, RunRelease);
    g_ArgumentCount = savedArgCount;
    FinishRun(exec, sp, result, exec.localsBorrowed == 0);
}

void VM::ExecDebug(VMExec& exec, RValue* result, bool freeGivenLocals)
{
    const int32_t savedArgCount = g_ArgumentCount;
    g_pCurrentExec = &exec;
    unsigned char* sp = RunCaught(exec, exec.pBP, RunDebug);
    g_ArgumentCount = savedArgCount;
    FinishRun(exec, sp, result, freeGivenLocals && exec.localsBorrowed != 0);
}

