// The interpreter's run state and call frames, as the interpreter writes them
// and as the exception machinery walks them when it looks for a handler.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CCode;
class VMBuffer;
class ZTObjectBase;
struct VMExec;
struct VMTryRecord;

// One instruction handler: (instruction word, stack pointer, inline operand, run) -> new stack pointer.
using PFUNC_VMInstruction = unsigned char* (*)(uint32_t word, unsigned char* sp, unsigned char* operand,
                                               VMExec* run);

// First word of every call frame; any other value there is a corrupt stack.
constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;

// The state of one run of VM::Exec; lives in that call's frame while it runs.
struct VMExec {
    VMExec* pCallee;   // run started while this one is current
    VMExec* pCaller;   // run that was current when this one started
    unsigned char* pStack;  // base (lowest address) of the stack block
    int32_t localsBorrowed;  // 1: the caller supplied pLocals and keeps it
    ZTObjectBase* pLocals;
    ZTObjectBase* pSelf;
    ZTObjectBase* pOther;
    CCode* pCode;
    RValue* pArgs;
    int32_t argCount;
    unsigned char* pBuffer;  // first byte of the current bytecode
    unsigned char* pBP;      // current call frame (its marker word)
    VMBuffer* pVMBuffer;
    int32_t frameWord;
    const char* pName;
    void* pDebugInfo;
    const char* pDebugText;
    int32_t stackSize;  // usable bytes of the stack block; the stack grows down from pStack + stackSize
    int32_t offs;       // byte offset of the next instruction
    int32_t index;      // position of the next handler
    int32_t retCount;   // call frames above the base frame
    int32_t bufferSize;
    int32_t lastOffs;
    PFUNC_VMInstruction* pHandlers;
    int32_t* pIndexMap;  // byte offset / 4 -> handler position
};

// A call frame on a run's stack, at pBP. Frames link by distances below the
// stack top so that the stack block may move when it grows.
struct VMCallFrame {
    uint32_t marker;
    int32_t returnOffset;
    int32_t savedFrameWord;
    int32_t callerArgCount;
    int32_t callerFrameDistance;  // -1: the caller had no frame
    int32_t callerLocalsBorrowed;
    int32_t callerArgsDistance;
    ZTObjectBase* callerSelf;
    ZTObjectBase* callerOther;
    CCode* callerCode;
    VMBuffer* callerBuffer;  // null in a base frame
    void* callerDebugInfo;
    const char* callerDebugText;
    const char* callerName;
    VMTryRecord* pTryList;  // open try blocks of this frame, newest first
    ZTObjectBase* callerLocals;
    ZTObjectBase* savedPrototype;
};

// The innermost active run, or null.
extern VMExec* g_pCurrentExec;
// Variables of a new locals object.
extern int32_t g_nLocalVariables;

class VM {
public:
    // Runs code for self and other; result (when not null) receives the value
    // left on top. locals null: the run makes and frees its own. The arguments,
    // possibly changed by the script, are copied back into args. The last two
    // parameters are not read.
    static void Exec(CCode* code, ZTObjectBase* self, ZTObjectBase* other, RValue* result, ZTObjectBase* locals,
                     int argc, RValue* args, int spare, ZTObjectBase* argumentsObject);
};

// Pops the current call frame of run and gives the new stack pointer.
unsigned char* PerformReturn(unsigned char* sp, VMExec* run);

// A new locals object of n variables, linked to no scope.
ZTObjectBase* ZTAllocLocalStackNew(int n);
