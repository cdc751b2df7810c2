// The call instruction and its translated forms: built-ins, scripts,
// extension functions and method values, and the push of a script frame.
#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Run/Run_Main.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Function_Javascript.h"
#include "object-model/Javascript_Error.h"

using namespace vmstack;

// The built-in library's method maker.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
extern bool g_fVMDebug;

namespace {

// DoCallScript for a callee whose self may differ from the caller's (a
// method's bound self): statics change that object's prototype.
unsigned char* CallScriptAs(CScript* script, int argc, unsigned char* args, VMExec* exec, ZTObjectBase* locals,
                            ZTObjectBase* self);

inline CInstance* AsInstance(ZTObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

inline bool IsNumberKind(uint32_t kind)
{
    kind &= MASK_KIND_RVALUE;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

inline bool IsMethod(const RValue& value)
{
    return (value.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && value.pObj != nullptr &&
           value.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

inline bool HoldsObject(const RValue& value)
{
    return (value.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && value.pObj != nullptr;
}

// Pops the collector's context entry on every way out.
struct ContextEntry {
    explicit ContextEntry(ZTObjectBase* holder) { PushContextStack(holder); }
    ~ContextEntry() { PopContextStack(1); }
    ContextEntry(const ContextEntry&) = delete;
    ContextEntry& operator=(const ContextEntry&) = delete;
};

// The profiler node of one built-in call.
struct ProfiledCall {
    bool on;
    explicit ProfiledCall(int id) : on(VM_ProfilesBuiltin(id))
    {
        if (on) g_Profiler.Push(ePRF_Function, id);
    }
    ~ProfiledCall()
    {
        if (on) g_Profiler.Pop();
    }
};

// Releases n argument values: strings and arrays, and owning pointers when asked.
void ReleaseArguments(RValue* args, int n, bool owningPointers)
{
    for (int i = 0; i < n; ++i) {
        RValue* value = &args[i];
        const uint32_t kind = value->kind & MASK_KIND_RVALUE;
        if (kind == VALUE_STRING || kind == VALUE_ARRAY || (owningPointers && kind == VALUE_PTR))
            FREE_RValue__Pre(value);
        SetUndefined(value);
    }
}

// The arguments of a native call as the handler sees them: at an 8-byte
// aligned address. Arguments the bytecode left on a 4-byte boundary are
// copied just below the stack pointer; nothing takes a reference.
struct NativeArguments {
    RValue* values;
    unsigned char* savedCallArgs;
    bool ready = true;  // false: no room for the copy (the run was left)

    NativeArguments(VMExec* exec, unsigned char*& sp, unsigned char* args, int n) : values(nullptr), savedCallArgs(g_pVMCallArgs)
    {
        g_pVMCallArgs = args;
        if (n <= 0 || IsAligned(args)) {
            values = reinterpret_cast<RValue*>(args);
            return;
        }
        // The copy lies below every live entry, so growth that moves the
        // stack keeps the caller's arguments where the copy came from.
        const int32_t distance = static_cast<int32_t>(args - sp);
        if (!VM_EnsureStack(exec, sp, n * 16 + 8)) {
            ready = false;
            return;
        }
        args = sp + distance;
        g_pVMCallArgs = args;
        auto* copy = reinterpret_cast<unsigned char*>(
            reinterpret_cast<uintptr_t>(sp - n * 16 - 8) & ~static_cast<uintptr_t>(7));
        std::memcpy(copy, args, static_cast<size_t>(n) * 16);
        values = reinterpret_cast<RValue*>(copy);
    }
    ~NativeArguments() { g_pVMCallArgs = savedCallArgs; }
    NativeArguments(const NativeArguments&) = delete;
    NativeArguments& operator=(const NativeArguments&) = delete;
};

// Puts result in the deepest argument slot of a block of n values ending at
// end (pushed below when n is 0); the new stack pointer.
unsigned char* PlaceResult(unsigned char* end, const RValue& result)
{
    unsigned char* slot = end - 16;
    StoreValue(slot, result);
    return slot;
}

void TraceResult(const RValue& result)
{
    if (g_fVMDebug) VM_TraceValue("result == ", result);
}

// A call's arguments belong to it: they are released when it returns, and
// also when a script exception leaves it (nothing reads them afterwards).
struct ConsumedArguments {
    RValue*& values;
    int n;
    bool owningPointers;
    bool released = false;
    ~ConsumedArguments()
    {
        if (!released && values != nullptr) ReleaseArguments(values, n, owningPointers);
    }
    void Release()
    {
        if (values != nullptr) ReleaseArguments(values, n, owningPointers);
        released = true;
    }
};

// Whether the call's result is dropped: an exception unwinds past it, or the run left.
inline bool ResultDropped(const VMExec* exec) { return g_fDoExceptionUnwind || exec->abandoned; }

// After a native handler: the run is current again, the arguments go and the
// result takes the deepest argument's slot (unless it is dropped).
unsigned char* FinishNativeCall(VMExec* exec, ConsumedArguments& consumed, RValue& result, unsigned char* sp,
                                unsigned char* end, bool trace)
{
    g_pCurrentExec = exec;
    consumed.Release();
    if (ResultDropped(exec)) {
        FREE_RValue(&result);
        return sp;
    }
    if (trace) TraceResult(result);
    return PlaceResult(end, result);
}

// A built-in called from bytecode. The result replaces the arguments.
unsigned char* CallBuiltin(int id, int n, unsigned char* sp, VMExec* exec, bool withContext, bool owningPointers)
{
    RValue result = MakeUndefined();
    RFunction* function = &the_functions[id];
    unsigned char* end;
    RValue* values = nullptr;
    ConsumedArguments consumed{values, n, owningPointers};
    {
        ProfiledCall profiled(id);
        ZTRunningBuiltin running(function->f_name);
        SZTStackTrace record(function->f_name, -1);
        NativeArguments args(exec, sp, sp, n);
        values = args.values;
        end = sp + n * 16;
        if (!args.ready) {
            consumed.released = true;  // the run is left: nothing reads them, nothing is called
            return sp;
        }
        if (withContext) {
            ContextEntry context(nullptr);
            function->f_routine(result, AsInstance(exec->pSelf), AsInstance(exec->pOther), n, values);
        } else {
            function->f_routine(result, AsInstance(exec->pSelf), AsInstance(exec->pOther), n, values);
        }
    }
    return FinishNativeCall(exec, consumed, result, sp, end, true);
}

// The length of a method, the variable "length" read as a real.
int MethodLength(ZTObjectBase* method)
{
    // Looked up once per set of name tables: a game loaded later numbers its names afresh.
    static int s_lengthSlot = -1;
    static uint32_t s_generation = 0;
    if (s_lengthSlot < 0 || s_generation != Code_Variable_Generation()) {
        s_lengthSlot = Code_Variable_Find_Slot_From_Name(nullptr, "length");
        s_generation = Code_Variable_Generation();
    }
    if (s_lengthSlot < 0) return 0;
    const RValue* length = method->InternalReadZTVar(s_lengthSlot);
    if (length == nullptr || !IsNumberKind(length->kind)) return 0;
    const double value = REAL_RValue(length);
    return value > 0 && value < 8192 ? static_cast<int>(value) : 0;
}

// Moves the n arguments at args toward the stack top so that want of them
// fit, the new ones undefined at the end; the new address of argument 0.
unsigned char* WidenArguments(unsigned char* args, int n, int want)
{
    if (want <= n) return args;
    unsigned char* moved = args - (want - n) * 16;
    std::memmove(moved, args, static_cast<size_t>(n) * 16);
    for (int i = n; i < want; ++i) StoreValue(moved + i * 16, MakeUndefined());
    return moved;
}

// A method value call: the function on top, the target below it, then the
// arguments.
unsigned char* CallMethodValue(uint32_t word, unsigned char* sp, VMExec* exec)
{
    int n = static_cast<int>(word & 0xFFFF);
    ZT_ASSERT(sp + 16 <= exec->pBP);
    RValue function = LoadValue(sp);
    RValue made = MakeUndefined();
    if (IsNumberKind(function.kind)) {
        const int64_t id = INT64_RValue(&function);
        const bool valid = id >= 0 && (id < the_numb || (id >= FUNCTION_ID_SCRIPT_BASE && id < FUNCTION_ID_EXTENSION_BASE &&
                                                         Script_Exists(static_cast<int>(id))));
        if (valid) {
            RValue methodArgs[2] = {MakeUndefined(), MakeReal(static_cast<double>(id))};
            F_Method(made, AsInstance(exec->pSelf), AsInstance(exec->pOther), 2, methodArgs);
            function = made;
        } else {
            ZTError("attempting to call invalid function with script index %d", static_cast<int>(id));
        }
    }
    unsigned char* args = sp + 32;
    unsigned char* end = args + n * 16;
    if (!IsMethod(function)) {
        // Nothing is called: the operands go before the report, which may
        // leave the run, and the call still leaves one value in their place.
        const bool unset = (function.kind & MASK_KIND_RVALUE) == VALUE_UNSET;
        ReleaseAt(sp);
        ReleaseAt(sp + 16);
        for (int i = 0; i < n; ++i) ReleaseAt(args + i * 16);
        FREE_RValue(&made);
        unsigned char* const left = PlaceResult(end, MakeUndefined());
        if (unset)
            JSThrowReferenceError("Invalid callv target");
        else if (!g_fJSIgnoreBadRefs)
            JSThrowTypeError("Invalid callv target #2");
        return left;
    }
    auto* method = static_cast<CScriptRef*>(function.pObj);

    // Self: the bound self, with its bound arguments in front; else the target.
    RValue target = LoadValue(sp + 16);
    // A report that leaves the handler as an exception before the call takes
    // the operands leaves them to it.
    auto giveUpOperands = [&] {
        FREE_RValue(&target);
        for (int i = 0; i < n; ++i) ReleaseAt(args + i * 16);
        FREE_RValue(&made);
    };
    ZTObjectBase* self = nullptr;
    bool foundSelf = true;
    if (HoldsObject(method->m_boundSelf)) {
        self = method->m_boundSelf.pObj;
        RValue* bound = method->FindValue("[[BoundArgs]]");
        RefDynamicArrayOfRValue* array = nullptr;
        if (bound != nullptr && HoldsObject(*bound)) {
            const RValue* list = bound->pObj->InternalReadZTVar(1);
            if (list != nullptr && (list->kind & MASK_KIND_RVALUE) == VALUE_ARRAY) array = list->pRefArray;
        }
        const int k = array != nullptr ? array->m_length : 0;
        if (k > 0) {
            // The function and target slots are reused by the first two.
            FREE_RValue(&target);
            const int32_t fromTop = static_cast<int32_t>(end - sp);
            if (k > 2 && !VM_EnsureStack(exec, sp, (k - 2) * 16)) return sp;
            end = sp + fromTop;
            args = end - (n + k) * 16;
            for (int i = k - 1; i >= 0; --i) {
                RValue copy;
                COPY_RValue(&copy, &array->m_Array[i]);
                StoreValue(args + i * 16, copy);
            }
            n += k;
            SetUndefined(&target);
        }
    } else if ((target.kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {  // a pointer names no object
        self = static_cast<ZTObjectBase*>(target.ptr);
    } else {
        int32_t id = 0;
        try {
            id = INT32_RValue(&target);
        } catch (...) {
            giveUpOperands();
            throw;
        }
        self = reinterpret_cast<ZTObjectBase*>(ZTHVL_GetObject(AsInstance(exec->pSelf), AsInstance(exec->pOther), id));
        foundSelf = self != nullptr;
    }
    if (g_fDoExceptionUnwind) return sp;

    if (method->m_callScript != nullptr) {
        ZT_ASSERT(sp + 32 <= exec->pBP);
        CScript* script = method->m_callScript;
        CCode* code = script->GetCode();
        ZTObjectBase* locals = nullptr;
        if (code == nullptr || (code->m_flags & CODE_FLAG_NO_LOCALS) == 0) {
            locals = ZTAllocLocalStackNew(g_nLocalVariables);
            if (HoldsObject(method->m_boundScope)) locals->m_pScope = method->m_boundScope.pObj;
        }
        if (!foundSelf) self = exec->pSelf;
        FREE_RValue(&target);
        const int want = std::max(n, MethodLength(method));
        if (want > n) {
            const int32_t fromTop = static_cast<int32_t>(args - sp);
            if (!VM_EnsureStack(exec, sp, (want - n) * 16)) {
                VM_FreeLocals(locals);
                return sp;
            }
            args = WidenArguments(sp + fromTop, n, want);
            n = want;
        }
        const int32_t depth = exec->retCount;
        unsigned char* frame = CallScriptAs(script, n, args, exec, locals, self);
        if (exec->retCount > depth) {
            if (locals != nullptr && code != nullptr && (code->m_flags & CODE_FLAG_KEEP_LOCALS) == 0)
                exec->localsBorrowed = 0;
        } else {
            VM_FreeLocals(locals);
        }
        FREE_RValue(&made);
        return frame;
    }

    if (method->m_builtin == nullptr) {
        // As above: the operands go first.
        FREE_RValue(&made);
        FREE_RValue(&target);
        for (int i = 0; i < n; ++i) ReleaseAt(args + i * 16);
        unsigned char* const left = PlaceResult(end, MakeUndefined());
        JSThrowTypeError("Invalid callv target #1");
        return left;
    }
    if (!HoldsObject(method->m_boundSelf) && !foundSelf) {
        try {
            ZTError("Unable to get object for index %d\n", INT32_RValue(&target));
        } catch (...) {
            giveUpOperands();
            throw;
        }
    }
    FREE_RValue(&target);
    StoreValue(sp + 16, MakeUndefined());
    RValue result = MakeUndefined();
    RValue* values = nullptr;
    ConsumedArguments consumed{values, n, false};
    {
        const int32_t fromTop = static_cast<int32_t>(end - sp);
        NativeArguments native(exec, sp, end - n * 16, n);
        end = sp + fromTop;
        values = native.values;
        if (!native.ready) {
            consumed.released = true;
            FREE_RValue(&made);
            return sp;
        }
        ContextEntry context(nullptr);
        ZTRunningBuiltin running(method->m_name);
        method->m_builtin(result, AsInstance(self), AsInstance(exec->pOther), n, values);
    }
    FREE_RValue(&made);
    return FinishNativeCall(exec, consumed, result, sp, end, true);
}

}  // namespace

// ---------------------------------------------------------------------------

unsigned char* DoCallLibrary(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    return CallBuiltin(Load<int32_t>(operand), static_cast<int>(word & 0xFFFF), sp, exec, true, true);
}

unsigned char* DoCallHVL(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const int32_t id = Load<int32_t>(operand);
    return DoCallScript(Script_Data(id - FUNCTION_ID_SCRIPT_BASE), static_cast<int>(word & 0xFFFF), sp, exec, nullptr,
                        nullptr);
}

unsigned char* DoCall(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    int n = static_cast<int>(word & 0xFFFF);
    const int type = VM_Type1(word);
    if (type == VMT_Value) return CallMethodValue(word, sp, exec);
    if (type != VMT_Int32) {
        VMError(exec, "DoCall :: Execution Engine type error");
        return sp;
    }
    const int32_t id = Load<int32_t>(operand);
    if (id < FUNCTION_ID_SCRIPT_BASE) {
        if (!Code_Function_IsBuiltin(id)) {
            VMError(exec, "DoCall :: function %d is not a built-in", id);
            return sp;
        }
        return CallBuiltin(id, n, sp, exec, false, false);
    }
    if (id == 499999) {
        RValue top = LoadValue(sp);
        int32_t scriptId = 0;
        try {
            scriptId = ZTGetInt32(&top, 0);
        } catch (...) {
            // A report of a bad id leaves as an exception: the id is given up all the same.
            FREE_RValue(&top);
            throw;
        }
        FREE_RValue(&top);
        sp += 16;
        --n;
        if (scriptId >= FUNCTION_ID_SCRIPT_BASE) scriptId -= FUNCTION_ID_SCRIPT_BASE;
        return DoCallScript(Script_Data(scriptId), n, sp, exec, nullptr, nullptr);
    }
    if (id < FUNCTION_ID_EXTENSION_BASE)
        return DoCallScript(Script_Data(id - FUNCTION_ID_SCRIPT_BASE), n, sp, exec, nullptr, nullptr);

    RValue result = MakeUndefined();
    RValue* values = nullptr;
    ConsumedArguments consumed{values, n, false};
    unsigned char* end;
    {
        NativeArguments args(exec, sp, sp, n);
        values = args.values;
        end = sp + n * 16;
        if (!args.ready) {
            consumed.released = true;
            return sp;
        }
        Extension_Call_DLL_Function(AsInstance(exec->pSelf), AsInstance(exec->pOther), id - FUNCTION_ID_EXTENSION_BASE,
                                    n, values, result);
    }
    return FinishNativeCall(exec, consumed, result, sp, end, false);
}

unsigned char* DoCallScript(CScript* script, int argc, unsigned char* args, VMExec* exec, ZTObjectBase* locals,
                            void*)
{
    return CallScriptAs(script, argc, args, exec, locals, exec->pSelf);
}

namespace {

unsigned char* CallScriptAs(CScript* script, int argc, unsigned char* args, VMExec* exec, ZTObjectBase* locals,
                            ZTObjectBase* self)
{
    // Until the frame is pushed the arguments lie where the call found them:
    // a run left before that releases them with the rest of the frame.
    exec->pLeaveTop = args;
    exec->leaveOffs = exec->lastOffs;
    if (script == nullptr) {
        VMError(exec, "call to non-existent script\n");
        return args;
    }
    CCode* code = script->GetCode();
    VMBuffer* buffer = code != nullptr ? code->m_pVM : nullptr;
    if (buffer == nullptr) {
        exec->pLeaveTop = nullptr;
        // Nothing runs; the call still leaves one value in place of its arguments.
        for (int i = 0; i < argc; ++i) ReleaseAt(args + i * 16);
        return PlaceResult(args + argc * 16, MakeUndefined());
    }
    if (g_fVMDebug) dbg_csol->Output("script call = %s\n", script->m_pName != nullptr ? script->m_pName : "");
    if (!buffer->IsConverted() && !buffer->convertBuffer()) {
        VMError(exec, "The bytecode of %s cannot run: %s", code->m_pName != nullptr ? code->m_pName : "<unknown>",
                VMBuffer::ConversionError());
        return args;
    }
    // Only a start the checks followed may run.
    if (buffer->m_size > 0 && VM_EntryPosition(code, buffer) < 0) {
        VMError(exec, "The function of %s starts outside its code", code->m_pName != nullptr ? code->m_pName : "");
        return args;
    }

    // Room for the widened, aligned arguments and the frame below them.
    const int declared = code->m_argsCount;
    const int count = std::max(argc, declared);
    const int32_t pad = IsAligned(args) ? 0 : 4;
    unsigned char* low = args;
    if (!VM_EnsureStack(exec, low, (count - argc) * 16 + pad + VM_FRAME_SIZE)) return args;
    args = low;
    exec->pLeaveTop = nullptr;
    if (pad != 0) {
        std::memmove(args - pad, args, static_cast<size_t>(argc) * 16);
        args -= pad;
    }
    args = WidenArguments(args, argc, count);
    if (g_fVMDebug && code->m_pDebugText != nullptr) dbg_csol->Output("%s\n", code->m_pDebugText);
    return VM_PushFrame(exec, code, args, count, pad, self, locals);
}

}  // namespace
