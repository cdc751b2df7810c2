// The catch of script exceptions: what frames hold on the stack, try records, and a run's resumption at a catch.
#include "Files/Code/VM_Exec_Internal.h"

#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Code/VM_Stack.h"
#include "object-model/Javascript_Error.h"

using namespace vmstack;
using namespace vmexec;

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
        const int32_t size = entry == VMStackEntry::kRaw4    ? 4
                             : entry == VMStackEntry::kValue ? 16
                             : entry == VMStackEntry::kEnv   ? VM_ENV_RECORD_BYTES
                                                             : 8;
        // The entries below sp were taken by the instruction under way.
        if (p - sp < size) break;
        p -= size;
        if (entry == VMStackEntry::kEnv) VM_DropEnvList(p);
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
    for (int32_t step = 0; VM_TryList(frame) == nullptr && step < run->retCount; ++step) {
        const unsigned char* caller = VM_CallerFrame(frame);
        if (caller == nullptr) return nullptr;
        frame = VM_Frame(run, caller);
    }
    return VM_TryList(frame);
}

bool RunTakesException(const VMExec* run)
{
    const VMTryRecord* record = NearestTryRecord(run);
    return record != nullptr && (record->catchOffset != -1 || record->finallyOffset != -1);
}

}  // namespace

namespace vmexec {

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
            if (VMTryRecord* record = VM_TryList(frame)) {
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

}  // namespace vmexec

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
            const unsigned char* caller = VM_CallerFrame(frame);
            if (caller == nullptr) break;
            frame = VM_Frame(run, caller);
        }
    }
}
