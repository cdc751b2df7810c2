// Script exceptions: the value in flight, error objects, throwing, the try
// records of the interpreter's call frames and the search for a handler.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CInstance;
class ZTObjectBase;
struct VMExec;

// One open try block, on the try list of the call frame that opened it.
struct VMTryRecord {
    VMTryRecord* pNext;  // the list is a stack, newest first
    ZTObjectBase* pSelf;
    ZTObjectBase* pOther;
    // Positions on the interpreter stack are kept as distances below its top,
    // which the stack's growth preserves.
    int32_t stackDistance;   // from just above the hook's arguments
    int32_t catchOffset;     // bytecode offset, -1 when the block has no catch
    int32_t finallyOffset;   // bytecode offset, -1 when there is none
    int32_t argCount;        // the frame's argument count when the hook ran
    int32_t argsDistance;    // from the frame's arguments
    bool checked;            // the bytecode checks proved the hook's handlers
};

// --- the exception in flight (main thread)
extern RValue g_exceptionVar;               // the thrown value, counted
extern bool g_fThrownExceptionUnwinding;    // thrown and not yet finished by a catch
extern bool g_fDoExceptionUnwind;           // the interpreter must resume at the selected handler
extern unsigned char* g_pExceptionSP;       // stack position to resume at, or null
// The selected handler's frame as the throw left it: its stack pointer once
// the frames above it returned (null when none did: the interpreter's own is
// then current) and the offset whose entries lie under that pointer (the
// offset it would have gone on at, or the instruction the throw left under
// way). What lies between that stack pointer and g_pExceptionSP is released
// when the handler resumes.
extern unsigned char* g_pExceptionFrameSP;
// Where no frame above it returned: the handler's frame's stack pointer as
// the checks give it for the instruction the throw left under way, below the
// operands that instruction takes. The instruction may have failed part way
// or be one no instruction follows, so the entries under it are those it
// started with; the interpreter's own pointer is used only without this one.
extern unsigned char* g_pExceptionThrowSP;
extern int32_t g_exceptionResumeOffs;
extern VMExec* g_caughtExec;                // the run holding the selected handler
extern RValue* g_caughtArg;                 // argument block of the frame that installed it
extern int32_t g_caughtArgCount;
// The selected handler's try hook was proven by the bytecode checks: the
// stack it resumes with is the one its handler was checked with.
extern bool g_fCaughtHandlerChecked;
// The script's unhandled-exception handler: a method value or undefined.
extern RValue g_unhandledException;

// Prototypes of the error kinds; nothing assigns them.
extern ZTObjectBase* JS_Standard_Builtin_ReferenceError_Prototype;
extern ZTObjectBase* JS_Standard_Builtin_SyntaxError_Prototype;
extern ZTObjectBase* JS_Standard_Builtin_RangeError_Prototype;
extern ZTObjectBase* JS_Standard_Builtin_TypeError_Prototype;
extern ZTObjectBase* JS_Standard_Builtin_URIError_Prototype;

// result (released first) becomes an error object of the kind; its message is
// argument 0 as text, empty without arguments.
void NativeErrorCall(const char* kindName, ZTObjectBase* prototype, RValue& result, CInstance* self,
                     CInstance* other, int argc, RValue* args);
void F_JSReferenceErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSSyntaxErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSRangeErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSTypeErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSURIErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

void JSThrowReferenceError(const char* message);
void JSThrowSyntaxError(const char* message);
void JSThrowRangeError(const char* message);
// Reports the message as a run-time error; nothing catchable is thrown.
void JSThrowTypeError(const char* message);
void JS_Global_unimplemented(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Throws value: it becomes the exception in flight and the nearest handler is
// selected. With none anywhere, a struct of class "ZTHVLException" leaves as
// the native exception and anything else is reported as unhandled.
void ZTThrow(const RValue& value);
void UnwindExceptionStack();

// --- the try machinery behind the reserved built-ins
// Opens a try block in the current run's current frame.
void JS_TryHook(ZTObjectBase* self, ZTObjectBase* other, RValue* hookArgs, int catchOffset, int finallyOffset);
// Closes the newest try block of the current frame, restoring its self and other.
void JS_TryUnHook();
// Frees a frame's try records (the interpreter, when it returns from a frame).
void JS_FreeTryRecords(VMTryRecord* head);
