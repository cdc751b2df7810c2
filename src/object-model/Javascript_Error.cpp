// Script exceptions: error objects, throwing and the search for a handler
// across the interpreter's runs and call frames.
#include "object-model/Javascript_Error.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ObjectBase.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"


// Builds script error objects, throws values and finds the try block that takes them. ZTThrow
// stores the value here and calls UnwindExceptionStack, which goes from the current run outward
// through its callers and returns from frames that have no try record. On a match it points the
// run at the handler and leaves the stack details in the globals below; otherwise LeaveUnhandled
// reports the exception or rethrows it as a C++ one. JS_TryHook pushes the records this search
// reads, and JS_TryUnHook pops them.
RValue g_exceptionVar = {{0.0}, 0, VALUE_UNDEFINED};
// Set by ZTThrow and cleared by LeaveUnhandled; it stays set when a handler was found.
bool g_fThrownExceptionUnwinding = false;
// True after a search that found a handler, false after one that found none.
bool g_fDoExceptionUnwind = false;
// On a match, the stack position the handler resumes with.
unsigned char* g_pExceptionSP = nullptr;
// Set on a match if frames of the handling run were returned from; otherwise it is null and
// g_pExceptionThrowSP takes the known stack top.
unsigned char* g_pExceptionFrameSP = nullptr;
unsigned char* g_pExceptionThrowSP = nullptr;
int32_t g_exceptionResumeOffs = -1;
VMExec* g_caughtExec = nullptr;
RValue* g_caughtArg = nullptr;
int32_t g_caughtArgCount = 0;
bool g_fCaughtHandlerChecked = false;
RValue g_unhandledException = {{0.0}, 0, VALUE_UNDEFINED};

ZTObjectBase* JS_Standard_Builtin_ReferenceError_Prototype = nullptr;
ZTObjectBase* JS_Standard_Builtin_SyntaxError_Prototype = nullptr;
ZTObjectBase* JS_Standard_Builtin_RangeError_Prototype = nullptr;
ZTObjectBase* JS_Standard_Builtin_TypeError_Prototype = nullptr;
ZTObjectBase* JS_Standard_Builtin_URIError_Prototype = nullptr;

namespace {

constexpr int32_t kTryHookArgumentBytes = 32;  // the hook's two argument values

// The frame at pBP after its marker was checked; null (after the fault was
// reported) when the marker is wrong.
VMCallFrame* CheckedFrame(unsigned char* base)
{
    auto* frame = reinterpret_cast<VMCallFrame*>(base);
    if (frame->marker != VM_FRAME_MARKER) {
        ZTAssertFailed("pFrame->marker == 0xaabbccdd", __FILE__, __LINE__);
        return nullptr;
    }
    return frame;
}

// The current run's current frame, or null.
VMCallFrame* CurrentFrame()
{
    VMExec* run = g_pCurrentExec;
    if (run == nullptr || run->pBP == nullptr) return nullptr;
    return CheckedFrame(run->pBP);
}

// Anything other than text reads as empty and never as null, so the result can go to a %s or a
// property.
const char* ErrorTextOf(const RValue& value)
{
    if (JSKind(value) != VALUE_STRING || value.pRefString == nullptr || value.pRefString->get() == nullptr) return "";
    return value.pRefString->get();
}

void ThrowError(const char* kindName, ZTObjectBase* prototype, const char* message)
{
    JSOwnedValue text;
    ZTCreateString(&text.v, message != nullptr ? message : "");
    JSOwnedValue error;
    // The error is held by its owner until ZTThrow has taken a counted copy.
    NativeErrorCall(kindName, prototype, error.v, nullptr, nullptr, 1, &text.v);
    ZTThrow(error.v);
}

// No script handler took the exception: it leaves the script world. It is
// over once reported, so no later finally block finds it still unwinding.
void LeaveUnhandled()
{
    g_fThrownExceptionUnwinding = false;
    const RValue& value = g_exceptionVar;
    // Such an object goes on as a C++ exception for native callers to catch, and the report below
    // is not reached.
    if (JSKind(value) == VALUE_OBJECT && JS_HasClass(value.pObj, "ZTHVLException"))
        throw ZTHVLException(static_cast<const ZTRValue&>(value));
    JSOwnedValue text;
    // If the value cannot be turned into text, this code prints no report of its own.
    if (F_JS_ToString(text.v, value) != JS_STATUS_OK) return;
    // Error objects carry the call stack from their creation; other thrown values usually have
    // none and get the shorter message.
    if (JSKind(value) == VALUE_OBJECT && value.pObj != nullptr && value.pObj->HasValue("callstack")) {
        JSOwnedValue stack;
        F_JS_ToString(stack.v, *value.pObj->FindValue("callstack"));
        ZTError("Unable to find a handler for exception %s\n%s\n", ErrorTextOf(text.v), ErrorTextOf(stack.v));
    } else {
        ZTError("Unable to find a handler for exception %s\n", ErrorTextOf(text.v));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Error objects

void NativeErrorCall(const char* kindName, ZTObjectBase* prototype, RValue& result, CInstance* self,
                     CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    JSOwnedValue message;
    // A message that cannot be converted is released and ends up as empty text. Converting comes
    // before result is released, so result may be the same value as args[0].
    if (argc > 0 && args != nullptr && F_JS_ToString(message.v, args[0]) != JS_STATUS_OK) FREE_RValue(&message.v);

    ZTObjectBase* error = JS_NewPlainObject();
    FREE_RValue(&result);
    JSSetObject(result, error);
    error->m_pPrototype = prototype;
    // A link from error to another object goes together with this call, as for constructorRecord
    // below.
    if (prototype != nullptr) DeterminePotentialRoot(error, prototype);
    error->m_class = "Error";
    error->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
    error->Add("message", ErrorTextOf(message.v), 0);
    error->Add("name", kindName, 0);
    // The stack is taken when the error is built, so an object thrown later still shows where it
    // was created.
    error->Add("callstack", vmGetCallStack(), 0);

    ZTObjectBase* constructorRecord = JS_NewPlainObject();
    // The record points back at the error, and the error's hidden prototype points at the record,
    // so the two refer to each other.
    constructorRecord->Add("constructor", error, JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
    RValue* hidden = JS_MakeVariable(error, JS_HIDDEN_PROTOTYPE);
    FREE_RValue(hidden);
    JSSetObject(*hidden, constructorRecord);
    hidden->flags = JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE;
    DeterminePotentialRoot(error, constructorRecord);
}

// The five constructors of this form differ only in the name and prototype they pass on. They
// return the object in result and throw nothing.
void F_JSReferenceErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    NativeErrorCall("ReferenceError", JS_Standard_Builtin_ReferenceError_Prototype, result, self, other, argc, args);
}

void F_JSSyntaxErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    NativeErrorCall("SyntaxError", JS_Standard_Builtin_SyntaxError_Prototype, result, self, other, argc, args);
}

void F_JSRangeErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    NativeErrorCall("RangeError", JS_Standard_Builtin_RangeError_Prototype, result, self, other, argc, args);
}

void F_JSTypeErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    NativeErrorCall("TypeError", JS_Standard_Builtin_TypeError_Prototype, result, self, other, argc, args);
}

void F_JSURIErrorCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    NativeErrorCall("URIError", JS_Standard_Builtin_URIError_Prototype, result, self, other, argc, args);
}

// Unlike F_JSReferenceErrorCall, this builds the error and throws it at once through ZTThrow.
void JSThrowReferenceError(const char* message)
{
    ThrowError("ReferenceError", JS_Standard_Builtin_ReferenceError_Prototype, message);
}

void JSThrowSyntaxError(const char* message)
{
    ThrowError("SyntaxError", JS_Standard_Builtin_SyntaxError_Prototype, message);
}

void JSThrowRangeError(const char* message)
{
    ThrowError("RangeError", JS_Standard_Builtin_RangeError_Prototype, message);
}

// Reports through ZTError and builds no TypeError object here. The message goes in as an argument,
// so percent signs in it are not read as formats.
void JSThrowTypeError(const char* message) { ZTError("%s", message != nullptr ? message : ""); }

void JS_Global_unimplemented(RValue&, CInstance*, CInstance*, int, RValue*)
{
    JSThrowReferenceError("unimplemented function");
}

// ---------------------------------------------------------------------------
// Throwing and unwinding

void ZTThrow(const RValue& value)
{
    RValue copy;
    // The copy is taken before the old exception is released, because value may be g_exceptionVar
    // itself when a caught exception is thrown again. Its reference then passes to the global and
    // is not freed here.
    COPY_RValue(&copy, &value);
    FREE_RValue(&g_exceptionVar);
    g_exceptionVar = copy;
    // Must be set before the search, since LeaveUnhandled clears it when there is no handler.
    g_fThrownExceptionUnwinding = true;
    UnwindExceptionStack();
}

void UnwindExceptionStack()
{
    // Frames are returned from (their locals and arguments released) only on
    // the way to a handler: with none anywhere, every run stays as it is.
    if (!HasHVLExceptionHandler()) {
        g_fDoExceptionUnwind = false;
        LeaveUnhandled();
        return;
    }
    for (VMExec* run = g_pCurrentExec; run != nullptr; run = run->pCaller) {
        // Returns from the frames that have no try block open, innermost first,
        // releasing what each holds on its stack: the innermost as the
        // instruction under way leaves it, the others as their calls left them.
        // A run the exception passes is left whole, its base frame's entries too.
        int32_t offs = run->offs;
        // An abandoned run has no known stack top, so none of its entries are released.
        unsigned char* known = run->abandoned ? nullptr : VM_CurrentFrameTop(run, &offs);
        unsigned char* sp = run->pBP;
        VMCallFrame* frame = sp != nullptr ? CheckedFrame(sp) : nullptr;
        bool returned = false;
        auto releaseFrame = [&] {
            if (known != nullptr) VM_ReleaseStackEntries(run, known, run->pBP, offs, false);
        };
        // retCount reaches 0 at the run's base frame, which is not returned from; the search then
        // moves to the calling run.
        while (frame != nullptr && run->retCount > 0 && VM_TryList(frame) == nullptr) {
            // Has to come before PerformReturn, which changes the pBP that bounds the entries to
            // release.
            releaseFrame();
            sp = PerformReturn(sp, run);
            known = run->abandoned ? nullptr : sp;
            // The return changed the run's position, so the offset is read again for the next
            // frame.
            offs = run->offs;
            returned = true;
            frame = run->pBP != nullptr ? CheckedFrame(run->pBP) : nullptr;
        }
        g_fDoExceptionUnwind = true;
        // No base pointer or a wrong marker leaves nothing to resume in this run, so its caller is
        // tried.
        if (frame == nullptr) {
            g_pExceptionSP = nullptr;
            continue;
        }
        g_pExceptionSP = sp;
        const VMTryRecord* record = VM_TryList(frame);
        const int32_t target =
            record == nullptr ? -1 : record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
        if (target == -1) {
            releaseFrame();
            continue;
        }
        // The target comes from the bytecode: it indexes the map only inside the code.
        const bool inside = target >= 0 && target < run->bufferSize && (target & 3) == 0 && run->pIndexMap != nullptr;
        // Exactly one of these two is used, depending on whether frames were returned from.
        g_pExceptionFrameSP = returned ? sp : nullptr;
        g_pExceptionThrowSP = returned ? nullptr : known;
        g_exceptionResumeOffs = offs;
        run->offs = target;
        // The map has one entry per four bytes of bytecode, so offset 120 reads entry 30. An
        // offset outside the code gives -1.
        run->index = inside ? run->pIndexMap[target / 4] : -1;
        g_caughtExec = run;
        unsigned char* top = run->pStack + run->stackSize;
        // Records keep distances from the stack's end, which are turned back into addresses with
        // the run's present pStack and stackSize.
        g_pExceptionSP = top - record->stackDistance;
        g_caughtArgCount = record->argCount;
        g_caughtArg = reinterpret_cast<RValue*>(top - record->argsDistance);
        g_fCaughtHandlerChecked = record->checked;
        return;
    }

    // Reached when a handler was expected but no run offered a usable one; the exception then
    // leaves as unhandled.
    g_fDoExceptionUnwind = false;
    LeaveUnhandled();
}

// ---------------------------------------------------------------------------
// Try records

void JS_TryHook(ZTObjectBase* self, ZTObjectBase* other, RValue* hookArgs, int catchOffset, int finallyOffset)
{
    VMCallFrame* frame = CurrentFrame();
    if (frame == nullptr) return;
    VMExec* run = g_pCurrentExec;
    // In bytecode only the hook instructions the checks followed open a try
    // block: their handlers were checked with the stack they resume with, and
    // the code between keeps that stack.
    const bool checked = (VM_CheckFlags(run, run->lastOffs) & VMCheck::kTryHook) != 0;
    // Bytecode hooks that were not checked are refused, while a run without a bytecode buffer may
    // open an unchecked block.
    if (!checked && run->pVMBuffer != nullptr) {
        VMError(run, "The try block at offset %d of %s was not checked", run->lastOffs,
                VM_RunName(run) != nullptr ? VM_RunName(run) : "<unknown>");
        return;
    }
    auto* record = static_cast<VMTryRecord*>(ZTAlloc(sizeof(VMTryRecord)));
    // New records go to the front, so the search meets the innermost try block first.
    record->pNext = VM_TryList(frame);
    record->pSelf = self;
    record->pOther = other;
    unsigned char* top = run->pStack + run->stackSize;
    // The stack grows downward, and the handler resumes with the two hook arguments gone. If
    // hookArgs lies 128 bytes below the top, 96 is stored, which is the position just above them.
    record->stackDistance =
        static_cast<int32_t>(top - reinterpret_cast<unsigned char*>(hookArgs)) - kTryHookArgumentBytes;
    record->catchOffset = catchOffset;
    record->finallyOffset = finallyOffset;
    record->argCount = VM_RunArgCount(run);
    record->argsDistance = static_cast<int32_t>(top - reinterpret_cast<unsigned char*>(VM_RunArgs(run)));
    record->checked = checked;
    frame->pTryList = record;
    // JS_TryUnHook does not clear this flag, so a set flag does not mean that a record is still
    // open.
    frame->form |= VM_FRAME_TRIES;
}

void JS_TryUnHook()
{
    VMCallFrame* frame = CurrentFrame();
    VMTryRecord* record = frame != nullptr ? VM_TryList(frame) : nullptr;
    // Without an open record the call does nothing.
    if (record == nullptr) return;
    // Called before self and other are overwritten with the values the record saved at the hook.
    VM_KeepCallerScope(g_pCurrentExec);
    g_pCurrentExec->pSelf = record->pSelf;
    g_pCurrentExec->pOther = record->pOther;
    frame->pTryList = record->pNext;
    ZTFree(record);
}

void JS_FreeTryRecords(VMTryRecord* head)
{
    while (head != nullptr) {
        // The next link is read first because the record is gone after ZTFree; a null head is
        // accepted.
        VMTryRecord* next = head->pNext;
        ZTFree(head);
        head = next;
    }
}
