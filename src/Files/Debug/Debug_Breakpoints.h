// The virtual machine's breakpoint table and how breakpoints are planted in
// and taken out of the bytecode; debug snippets (conditions and watches the
// debugger sends as compiled bytecode) and how they run; the stepping state
// that the step command sets and the interpreter's step test reads.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Code/VM_Debug.h"

class Buffer_Standard;
class VMBuffer;

namespace VM {

struct SBreakpoint {
    uint32_t savedWord;       // the instruction word under the breakpoint; 0 when free
    uint32_t* address;        // kFreeBreakpoint when free
    uint32_t conditionLength; // 0: none
    uint8_t* condition;       // a debug snippet, owned by the entry
};

constexpr int kBreakpointSlots = 256;
// Entry 255 is never filled, so at most 255 breakpoints exist at a time.
constexpr int kUsableBreakpoints = 255;
uint32_t* const kFreeBreakpoint = reinterpret_cast<uint32_t*>(uintptr_t{0xFFFFFFFFu});
// The break instruction with code 0 and both type fields 0xF.
constexpr uint32_t kBreakpointWord = 0xFFFF0000u;

extern SBreakpoint m_breakpoints[kBreakpointSlots];

void Init();
void Quit();
void ResetBreakpoints();
void SetBreakpoint(unsigned int* address, unsigned int conditionLength, unsigned char* condition);
void ClearBreakpoint(unsigned int* address);
SBreakpoint* GetBreakpoint(unsigned int* address);
void WriteBreakpointsToMemory();
void ClearBreakpointsFromMemory();
// The instruction word a breakpoint at address stands over, or word (read at
// address) when none does.
uint32_t WordUnderBreakpoint(const void* address, uint32_t word);
// Whether a break word is planted in [code, code + size). Cheap when asked
// again for the same code with nothing planted or taken out meanwhile; each
// planting and taking out raises g_VMDebugAttention.
bool BreakWordsIn(const unsigned char* code, int32_t size);
// Whether the breakpoint planted at address pauses: no entry or no condition
// pauses; a condition pauses when it fails to evaluate or gives more than 0.5.
bool BreakpointPauses(const uint32_t* address);
// Whether address is the first word of an instruction of a live code
// entry's bytecode (translated on the way, so the answer is exact).
bool IsInstructionAddress(const void* address);
// Takes out and forgets every breakpoint inside [code, code + size): the
// bytecode is about to be freed.
void ForgetBreakpointsIn(const unsigned char* code, int32_t size);

}  // namespace VM

// A debug snippet read from the debugger's bytes and patched: its bytecode and
// the string constants that become the patch-string table while it runs.
struct SDebugSnippet {
    VMBuffer* code = nullptr;
    char** strings = nullptr;
    int32_t stringCount = 0;
};

// Reads one snippet from bytes (at most length of them) into out and patches
// it; watches take function ids at the fix-up offset itself, conditions four
// bytes after it. The bytes used go to *consumed. False, with out empty, when
// a count, length or offset does not fit the bytes or the bytecode.
bool ReadDebugSnippet(const uint8_t* bytes, int64_t length, bool watch, SDebugSnippet& out, int64_t* consumed);
void FreeDebugSnippet(SDebugSnippet& snippet);
// Runs a read snippet; its value goes to result ("Unable to evaluate" after an error).
void RunDebugSnippet(SDebugSnippet& snippet, RValue* result);

extern bool g_DebuggerRestartingGame;
extern bool bDebug_GotBreakpoints;
extern char** g_ppDebugPatchStrings;
extern int32_t g_nDebugPatchStrings;
extern int64_t g_InstructionCount;

// Stepping state.
extern VMAttentionInput<int> g_DebugStepType;  // -1 none, 0 into, 1 over, 2 out
extern int g_SingleStepCurrentLine;
extern const char* g_SingleStepCurrentScript;
extern int g_SingleStepRetCount;
extern VMAttentionInput<bool> g_DoSingleStep;  // a pause at the next instruction

void Debug_DeleteALLBreakPoints();
void Debug_SetBreakPoint(unsigned int* address, bool set, unsigned int conditionLength, unsigned char* condition);
// Applies a breakpoint list (the data after the request header).
void Debug_SetBreakpoints(unsigned char* packet, int length);
void Debug_RestartedTarget();
RValue Debug_ExecuteBreakCondition(Buffer_Standard* condition);
void ExecuteDebugScript(char* text, VMBuffer* code, RValue* result);
void Debug_DoSingleStep(int stepType);
// The call depth of the active runs: the sum of each run's nested calls plus one.
int Debug_CallDepth();
