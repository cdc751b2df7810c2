// The bytecode interpreter: the state of one run, call frames on the VM
// stack, the stack pool, the loops that execute a translated buffer, and the
// instruction handlers.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Profiler.h"

class CCode;
class CInstance;
class CScript;
class ZTObjectBase;
struct VMTryRecord;
struct VMFastOp;

// The state of one run; it lives in the frame of VM::Exec while the run lasts.
struct VMExec {
    VMExec* pCallee;          // a run started while this one is current
    VMExec* pCaller;          // the run that was current when this one started
    unsigned char* pStack;    // lowest address of the stack block
    int32_t localsBorrowed;   // 1: the locals object belongs to the caller
    ZTObjectBase* pLocals;
    ZTObjectBase* pSelf;
    ZTObjectBase* pOther;
    CCode* pCode;
    // The current frame's arguments are not kept here: they lie just above
    // the frame at pBP, which counts them (VM_RunArgs, VM_RunArgCount); the
    // innermost run's are Argument and g_ArgumentCount as well.
    unsigned char* pBuffer;   // first byte of the current bytecode
    unsigned char* pBP;       // the current call frame
    VMBuffer* pVMBuffer;
    int32_t stackSize;        // usable bytes of the stack block
    int32_t offs;             // byte offset of the next instruction
    int32_t index;            // handler position of the instruction at offs
    int32_t retCount;         // frames pushed above the base frame
    int32_t bufferSize;
    int32_t lastOffs;         // offset of the instruction being executed
    PFUNC_VMInstruction* pHandlers;
    int32_t* pIndexMap;
    bool abandoned;           // left at once by an error: the stack holds no result
    // Where a stop between instructions or at a catch may leave the run: the
    // current frame's stack top and the offset whose entries lie under it.
    // Null while an instruction is under way (VM_CurrentFrameTop).
    unsigned char* pLeaveTop;
    int32_t leaveOffs;
    // How the run ended: -1 when it reached the end of its code, else by a
    // return or exit with (1) or without (0) a value on top of its stack.
    int8_t endResult;
};

// First word of every call frame; any other value there is a corrupt stack.
constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
constexpr int VM_FRAME_SIZE = 120;
// VMCallFrame::form
constexpr uint32_t VM_FRAME_FAST = 1;     // pushed by the fast loop's call
constexpr uint32_t VM_FRAME_SCOPE = 2;    // callerSelf and callerOther hold the caller's
constexpr uint32_t VM_FRAME_STATICS = 4;  // the callee's statics lend its self a prototype
constexpr uint32_t VM_FRAME_TRIES = 8;    // a try block was opened in the frame (pTryList may hold records)

// A script call frame, written on the VM stack just below the callee's
// arguments. Frames link by distances from one to the next, so the stack can
// move when it grows.
//
// A frame the fast loop's call pushed (VM_FRAME_FAST) holds only what its
// return needs and what cannot be found again: its callee runs for the
// caller's self and other and took its arguments where they lay, so the
// caller's self and other are the callee's own until a with block changes
// them (which writes them into the frame first, VM_FRAME_SCOPE), its
// arguments lie just above the caller's frame and no pad was made. Readers
// take the caller's arguments, pad, self and other through the functions
// below.
struct VMCallFrame {
    uint32_t marker;
    uint32_t form;                // VM_FRAME_* bits: how the frame was made and what it holds
    int32_t returnOffset;
    // The frame's own arguments, which lie just above it (a base frame's
    // too); the caller's count is in the caller's frame.
    int32_t argCount;
    int32_t callerFrameDistance;  // bytes from this frame up to the caller's; -1: the caller had no frame
    int32_t callerLocalsBorrowed;
    union {
        int32_t callerArgsDistance;  // bytes from this frame up to the caller's arguments (not in a fast frame)
        // In a fast frame: g_VMCodeEpoch at the call. While it stands, no
        // translation was freed since, so returnOp is still the caller's.
        uint32_t callEpoch;
    };
    // Bytes the callee's arguments were moved toward the stack top to give
    // them 8-byte alignment; the return puts the stack back above the gap.
    // Not in a fast frame (no pad).
    int32_t argumentPad;
    ZTObjectBase* callerSelf;     // with VM_FRAME_SCOPE only
    ZTObjectBase* callerOther;    // with VM_FRAME_SCOPE only
    CCode* callerCode;
    VMBuffer* callerBuffer;       // null in a base frame
    // In a fast frame only: the caller's fast record it goes on at (the one
    // the return offset maps to), taken while callEpoch stands.
    const VMFastOp* returnOp;
    // The object whose prototype the callee's statics replaced (the callee's
    // self at the call): the return gives savedPrototype back to it, whatever
    // a with block in the callee made self meanwhile. Written, like
    // savedPrototype, only with VM_FRAME_STATICS.
    ZTObjectBase* staticSelf;
    // Open try blocks of this frame, newest first; written only with
    // VM_FRAME_TRIES (a push leaves the slot as the stack held it): read it
    // through VM_TryList.
    VMTryRecord* pTryList;
    ZTObjectBase* callerLocals;
    ZTObjectBase* savedPrototype;
};
static_assert(sizeof(VMCallFrame) <= VM_FRAME_SIZE, "a call frame fits its stack record");

// The open try blocks of a frame, newest first; null when none was opened in it.
inline VMTryRecord* VM_TryList(const VMCallFrame* frame)
{
    return (frame->form & VM_FRAME_TRIES) != 0 ? frame->pTryList : nullptr;
}

// The caller's frame, null when it had none.
inline unsigned char* VM_CallerFrame(const VMCallFrame* frame)
{
    if (frame->callerFrameDistance == -1) return nullptr;
    return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(frame)) + frame->callerFrameDistance;
}
// The caller's arguments (VM_CallerArgCount of them).
inline RValue* VM_CallerArgs(const VMCallFrame* frame)
{
    auto* at = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(frame));
    if ((frame->form & VM_FRAME_FAST) != 0) return reinterpret_cast<RValue*>(VM_CallerFrame(frame) + VM_FRAME_SIZE);
    return reinterpret_cast<RValue*>(at + frame->callerArgsDistance);
}
inline int32_t VM_CallerArgCount(const VMCallFrame* frame)
{
    const unsigned char* caller = VM_CallerFrame(frame);
    return caller != nullptr ? reinterpret_cast<const VMCallFrame*>(caller)->argCount : 0;
}
// The arguments of a run's current frame, and their count.
inline RValue* VM_RunArgs(const VMExec* run)
{
    return run->pBP != nullptr ? reinterpret_cast<RValue*>(run->pBP + VM_FRAME_SIZE) : nullptr;
}
inline int32_t VM_RunArgCount(const VMExec* run)
{
    return run->pBP != nullptr ? reinterpret_cast<const VMCallFrame*>(run->pBP)->argCount : 0;
}
inline int32_t VM_ArgumentPad(const VMCallFrame* frame)
{
    return (frame->form & VM_FRAME_FAST) != 0 ? 0 : frame->argumentPad;
}
// The caller's self and other, given the callee's as they stand (self and
// other: the run's own for its current frame, else what this walk gave for
// the frame above); they become the caller's.
inline void VM_CallerScope(const VMCallFrame* frame, ZTObjectBase*& self, ZTObjectBase*& other)
{
    if ((frame->form & VM_FRAME_SCOPE) == 0) return;
    self = frame->callerSelf;
    other = frame->callerOther;
}

// The name, debug pairs and source text of the code a run is in: those of
// its code entry, which are set when the entry is made (null without code).
const char* VM_RunName(const VMExec* run);
VMBuffer* VM_RunDebugInfo(const VMExec* run);
const char* VM_RunDebugText(const VMExec* run);

// --- program-wide run state
extern bool g_fVMUse;     // scripts run on the bytecode machine
extern bool g_fVMDebug;   // "-vmtrace": variable reads and writes, calls and their results traced on the debug console
extern VMExec* g_pCurrentExec;
extern int32_t g_nLocalVariables;  // slots of a run's own locals object
// Member and stack-top accesses through undefined values yield undefined.
extern bool g_fJSIgnoreBadRefs;
// A run's stack never grows past this many bytes; deeper recursion is a
// script error.
extern int32_t g_VMStackLimit;
// Runs started while others are active (by built-ins, accessors, the
// debugger) nest no deeper than this; a deeper one is a stack overflow.
extern int32_t g_VMNestedRunLimit;
// While a debug snippet (a watch or a breakpoint condition) runs, every run
// takes the debugging loop and the instructions of all of them are counted:
// past g_VMSnippetInstructionLimit the run under way, and each one it returns
// to, stops with an error, so that a snippet that never ends holds neither
// the game nor the debugger. What the snippet may still run, or -1 while
// none runs.
extern VMAttentionInput<int64_t> g_VMSnippetInstructionsLeft;
extern int64_t g_VMSnippetInstructionLimit;
// The array-set container saved by break code -8.
class RefDynamicArrayOfRValue;
extern RefDynamicArrayOfRValue* g_pSavedArraySetContainer;
// Where on the VM stack the running built-in's arguments lie. The handler may
// see an aligned copy of them (when the bytecode left them on a 4-byte
// boundary); stack positions are computed from this.
extern unsigned char* g_pVMCallArgs;

namespace VM {
// Runs code for self and other with argc arguments (byte copies: the caller
// keeps them and gets them back, possibly changed). result, when given,
// receives the value left on top of the stack. The last two parameters are
// not used. Exec takes the run's stack block and gives it back; the loops
// leave the block to whoever made the run.
void Exec(CCode* code, ZTObjectBase* self, ZTObjectBase* other, RValue* result, ZTObjectBase* locals, int argc,
          RValue* args, int unused = 0, ZTObjectBase* unusedObject = nullptr);
void ExecRelease(VMExec& exec, RValue* result);
void ExecDebug(VMExec& exec, RValue* result, bool freeGivenLocals);
}  // namespace VM

// Pops the current call frame; the new stack pointer lies just above the
// popped frame's arguments.
unsigned char* PerformReturn(unsigned char* sp, VMExec* exec);
// Where code starts in its translated buffer: the position of its first
// record (the end record for code that ends there), or -1 when the checks did
// not follow a function start there.
int32_t VM_EntryPosition(const CCode* code, const VMBuffer* buffer);
// Pushes the call frame of code below its count arguments at args (8-byte
// aligned, already moved pad bytes toward the stack top and widened to count)
// and switches the run to it, for self with the given locals (null: the code
// decides). Returns the frame, the callee's stack pointer.
unsigned char* VM_PushFrame(VMExec* exec, CCode* code, unsigned char* args, int count, int32_t pad,
                            ZTObjectBase* self, ZTObjectBase* locals);
// The stack top of run's current frame for leaving it at once, and (offs)
// the offset whose entries lie under it: the top recorded in pLeaveTop (used
// once), else the frame base less the entries the instruction under way, at
// lastOffs, finds under its operands (what it took is its own to release).
// Null when the checks cannot say.
unsigned char* VM_CurrentFrameTop(VMExec* run, int32_t* offs);
// Releases the strings and values that lie between sp and base in the
// current frame of run, as the checks say the instruction at offs finds them
// (only those above the newest open try block when aboveNewestTry), the
// oldest, at base, first. For stack an exception leaves behind.
void VM_ReleaseStackEntries(VMExec* run, unsigned char* sp, unsigned char* base, int32_t offs, bool aboveNewestTry);
// Pushes a call frame for script and switches the run to it.
unsigned char* DoCallScript(CScript* script, int argc, unsigned char* args, VMExec* exec, ZTObjectBase* locals,
                            void* unused);
// Makes room below sp when fewer than need bytes remain above the block's
// start; false (after reporting) when the stack limit forbids it.
bool VM_EnsureStack(VMExec* exec, unsigned char*& sp, int need);

// What the checks proved of the instruction at byte offset offs of the
// run's current code (the end of the code included); 0 without a translation.
uint8_t VM_CheckFlags(const VMExec* exec, int32_t offs);

// Makes the run leave its code at once (the error path of VMError).
void VM_LeaveRun(VMExec* exec);
// The current frame of a run, checked for its marker.
VMCallFrame* VM_Frame(const VMExec* exec, const unsigned char* bp);
// Called before self or other change within the current frame (a with
// block, the end of a try block): a fast frame that does not hold its
// caller's yet takes them now, while they are still the callee's own.
inline void VM_KeepCallerScope(VMExec* exec)
{
    auto* frame = reinterpret_cast<VMCallFrame*>(exec->pBP);
    if (frame == nullptr || (frame->form & (VM_FRAME_FAST | VM_FRAME_SCOPE)) != VM_FRAME_FAST) return;
    frame->callerSelf = exec->pSelf;
    frame->callerOther = exec->pOther;
    frame->form |= VM_FRAME_SCOPE;
}

// Any active run has a try block that would take an exception.
bool HasHVLExceptionHandler();
// Checks the marker of every active call frame.
void CheckAllVMCallStackFrames();

// A script object with n variable slots, class name "Locals", no scope link.
ZTObjectBase* ZTAllocLocalStackNew(int n);
// Frees a locals object a run created (collector roots first).
void VM_FreeLocals(ZTObjectBase* locals);

// Converts a stack entry holding a string reference into a double in place:
// the entry is repointed at the double and newType is stored in *type and
// *typeSlot. A text that is not a number reports message through VMError;
// null then.
unsigned char* ConvertStackEntryStringToDouble(unsigned char* entry, double* out, int* type, int* typeSlot,
                                               int newType, VMExec* exec, const char* message);

// Boxes the stack entry of type at p into value: numbers become reals (bools
// bools), a value entry is taken as it is and a string entry keeps its
// reference; an undefined entry gives undefined. Other types leave value as
// it was. Returns the position after the entry.
unsigned char* boxType(RValue& value, eVM_Type type, unsigned char* p);

// The profiler's call tree (node type, id). Only ids the profiler counts
// report to it: code made at run time (a debugger's snippet) is not measured.
inline bool VM_ProfilesCode(int codeIndex)
{
    return g_bProfile && codeIndex >= 0 && codeIndex < g_Profiler.m_ScriptCount;
}
inline bool VM_ProfilesBuiltin(int id) { return g_bProfile && id >= 0 && id < g_Profiler.m_FuncCount; }
// Holds the profiler's node of a code entry (type 1) for the life of the
// scope while profiling is on; a throw leaving the scope pops it too.
class VMProfiledCode {
public:
    explicit VMProfiledCode(int codeIndex) : m_on(VM_ProfilesCode(codeIndex))
    {
        if (m_on) g_Profiler.Push(ePRF_Script, codeIndex);
    }
    ~VMProfiledCode()
    {
        // A breakpoint may have paused the profiler meanwhile; the node is left all the same.
        if (m_on) g_Profiler.Pop();
    }
    VMProfiledCode(const VMProfiledCode&) = delete;
    VMProfiledCode& operator=(const VMProfiledCode&) = delete;

private:
    bool m_on;
};

// Start-up and shut-down of the unit.
void VM_Init();
void VM_Quit();

// Writes prefix and the text of value as a line on the debug console.
void VM_TraceValue(const char* prefix, const RValue& value);

// The static object of the code entry the innermost run executes, and that
// run's self; null without a run.
ZTObjectBase* VM_CurrentStatic();
CInstance* VM_CurrentSelf();

// --- instruction handlers
unsigned char* DoPush(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPushLocal(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPushGlobal(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPushBuiltin(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPushImmediate(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPop(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPopLocalVariable(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoDup(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoConv(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoConvIntToVariable(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoMul(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoDiv(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoRem(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoMod(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoAdd(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoSub(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoAnd(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoOr(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoXor(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoNeg(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoNot(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoShl(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoShr(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoSet(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoBranch(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoBranchTrue(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoBranchFalse(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoCall(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoCallLibrary(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoCallHVL(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPushEnv(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPopEnv(uint32_t, unsigned char*, unsigned char*, VMExec*);
// Gives up what a with-environment record at p still had to visit (a left block).
void VM_DropEnvList(unsigned char* p);
unsigned char* DoRet(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoExit(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoPopNull(uint32_t, unsigned char*, unsigned char*, VMExec*);
unsigned char* DoBreak(uint32_t word, unsigned char unused, unsigned char* sp, unsigned char* operand, VMExec* exec,
                       bool fromHandler);
