// Method calls of the object model and arguments objects.
#include "object-model/Javascript_Call.h"

#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"

int length_slot = -1;

namespace {

// Code entry flag bit 0: the function reads an arguments object.
constexpr uint32_t kCodeFlagArgumentsObject = 1;
// The most parameters a function declares (the code record's 13-bit count).
constexpr int kMaxDeclaredArguments = 8191;
// Elements carry the full set of property flags, while "length" and "callee" get the smaller set
// below.
constexpr uint32_t kArgumentFlags = JS_PROP_ALL;
constexpr uint32_t kHiddenFlags = JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE;

// These casts change the type and not the address, so they depend on the object base lying at the
// start of CInstance.
inline CInstance* CallAsInstance(ZTObjectBase* object) { return reinterpret_cast<CInstance*>(object); }
inline ZTObjectBase* CallAsObject(CInstance* self) { return reinterpret_cast<ZTObjectBase*>(self); }

// A declared parameter count read from a "length" value; -1 when it holds none.
int DeclaredCount(const RValue* length)
{
    if (length == nullptr || !JSIsNumberKind(JSKind(*length))) return -1;
    const double count = REAL_RValue(length);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // A count of 2.7 is cut to 2.
    if (!(count >= 0.0 && count <= kMaxDeclaredArguments)) return -1;
    return static_cast<int>(count);
}

// The function's own "length" through the cached slot.
int FunctionLength(ZTObjectBase* function)
{
    // The id is looked up on one function and then used for all others, so it must mean "length"
    // on every object for as long as it is cached.
    if (length_slot < 0) length_slot = Code_Variable_FindAlloc_Slot_From_Name(function, "length");
    return DeclaredCount(JS_FindVariable(function, length_slot));
}

ZTObjectBase* ElementsOf(ZTObjectBase* arguments)
{
    const RValue* holder = JS_FindVariable(arguments, JS_HIDDEN_ELEMENTS);
    return holder != nullptr && JSKind(*holder) == VALUE_OBJECT ? holder->pObj : nullptr;
}

// Argument blocks longer than the caller's: the given values byte for byte,
// then undefined. The run hands its arguments back through the block, so at
// the end the caller's values take back theirs and the padding is released.
class PaddedArguments {
public:
    // With argc 2 and count 5, the block holds the two given values and three undefined ones. The
    // memcpy takes no references, so until the destructor runs both arrays name the same values
    // and only one of them may release them.
    PaddedArguments(RValue* args, int argc, int count) : m_args(args), m_block(nullptr), m_argc(argc), m_count(count)
    {
        // Without padding m_block stays null, values() returns the caller's own array, and the
        // destructor has nothing to do.
        if (count <= argc) return;
        m_block = static_cast<RValue*>(ZTAlloc(sizeof(RValue) * static_cast<size_t>(count)));
        if (argc > 0) std::memcpy(m_block, args, sizeof(RValue) * static_cast<size_t>(argc));
        for (int i = argc; i < count; ++i) SetUndefined(&m_block[i]);
    }
    ~PaddedArguments()
    {
        if (m_block == nullptr) return;
        // The run may have replaced values in the block, so the caller's array has to take them
        // back before the block is freed; otherwise it would keep stale pointers. Only the padding
        // is released, as the first m_argc values belong to the caller.
        if (m_argc > 0) std::memcpy(m_args, m_block, sizeof(RValue) * static_cast<size_t>(m_argc));
        for (int i = m_argc; i < m_count; ++i) FREE_RValue(&m_block[i]);
        ZTFree(m_block);
    }
    // A copy would free the same block a second time.
    PaddedArguments(const PaddedArguments&) = delete;
    PaddedArguments& operator=(const PaddedArguments&) = delete;

    RValue* values() const { return m_block != nullptr ? m_block : m_args; }

private:
    RValue* m_args;
    RValue* m_block;
    int m_argc;
    int m_count;
};

// Pointers to argc values for a compiled function: on the stack for the
// common counts.
class ArgumentPointers {
public:
    // Up to 16 pointers fit in m_inline; 17 need an allocation. They point at the caller's values
    // themselves, so what the compiled function writes through them lands in args.
    ArgumentPointers(RValue* args, int argc)
        : m_pointers(argc <= kInline ? m_inline : static_cast<ZTRValue**>(ZTAlloc(sizeof(ZTRValue*) * argc)))
    {
        for (int i = 0; i < argc; ++i) m_pointers[i] = static_cast<ZTRValue*>(&args[i]);
    }
    ~ArgumentPointers()
    {
        // Comparing with m_inline tells whether the array was allocated, so no separate flag is
        // needed.
        if (m_pointers != m_inline) ZTFree(m_pointers);
    }
    // A copied m_pointers would still point into the first object's inline array, or be freed
    // twice.
    ArgumentPointers(const ArgumentPointers&) = delete;
    ArgumentPointers& operator=(const ArgumentPointers&) = delete;

    ZTRValue** get() { return m_pointers; }

private:
    static constexpr int kInline = 16;
    ZTRValue* m_inline[kInline];
    ZTRValue** m_pointers;
};

// Runs a bytecode function for self and other with its own locals object.
void RunScriptFunction(CScriptRef* function, ZTObjectBase* self, ZTObjectBase* other, RValue& result, int argc,
                       RValue* args)
{
    CCode* code = function->m_callScript->GetCode();
    // Leaves before the locals exist, so there is nothing to release, and result keeps its value.
    if (code == nullptr) return;
    ZTObjectBase* locals = ZTAllocLocalStackNew(g_nLocalVariables);
    const RValue& scope = function->m_boundScope;
    if (JSKind(scope) == VALUE_OBJECT && scope.pObj != nullptr) {
        // Links the locals to the scope the function was bound to. DeterminePotentialRoot follows
        // the store with the holder first and the held object second, as it does for the elements
        // of an arguments object.
        locals->m_pScope = scope.pObj;
        DeterminePotentialRoot(locals, scope.pObj);
    }
    // Functions that read their arguments object, or ask for it, keep their locals.
    struct LocalsRelease {
        // Declared before the padded arguments and the arguments object, so it is destroyed after
        // them and the locals go last, on every way out of the function.
        ZTObjectBase* locals;
        bool keep;
        ~LocalsRelease()
        {
            if (!keep) JS_FreeLocals(locals);
        }
    } release{locals, (code->m_flags & (CODE_FLAG_KEEP_LOCALS | kCodeFlagArgumentsObject)) != 0};

    // The run gets the larger of the declared and the given count. Declared 3 with 1 given passes
    // 3 values, two of them undefined; declared 1 with 4 given passes all 4. An unknown length of
    // -1 simply yields argc.
    int count = FunctionLength(function);
    if (count < argc) count = argc;
    PaddedArguments padded(args, argc, count);
    RValue* values = padded.values();
    JSOwnedValue arguments;
    if ((code->m_flags & kCodeFlagArgumentsObject) != 0)
        CreateArgumentsObject(arguments.v, function, count, values, false);
    VMProfiledCode profiled(code->m_index);
    VM::Exec(code, self, other, &result, locals, count, values, 0,
             JSKind(arguments.v) == VALUE_OBJECT ? arguments.v.pObj : nullptr);
}

}  // namespace

void JS_FreeLocals(ZTObjectBase* locals)
{
    if (locals == nullptr) return;
    // The root has to be removed while the pointer is still valid, so this comes before Free.
    if (g_fGarbageCollection) RemoveGCRoot(locals);
    ZTObjectBase::Free(locals, false);
}

int Call_ScriptRef(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc, RValue* args)
{
    // A null args forces the count to 0, so the copying and pointer loops further on do not read
    // through it.
    if (argc < 0 || args == nullptr) argc = 0;
    if (function != nullptr) {
        const RValue& bound = function->m_boundSelf;
        // Only self is replaced. Through Call_RValue, which passes self twice, a bound function
        // therefore sees its bound object as self and the original caller as other.
        if (JSKind(bound) == VALUE_OBJECT && bound.pObj != nullptr) self = CallAsInstance(bound.pObj);
        // Bytecode is tried first, then a built-in, then a compiled function. With a null function
        // or none of the three, nothing runs and result is left alone.
        if (function->m_callScript != nullptr) {
            RunScriptFunction(function, CallAsObject(self), CallAsObject(other), result, argc, args);
        } else if (function->m_builtin != nullptr) {
            CContextStackScope holder(CallAsObject(self));
            ZTRunningBuiltin running(function->m_name);
            function->m_builtin(result, self, other, argc, args);
        } else if (function->m_compiled != nullptr) {
            CContextStackScope holder(CallAsObject(self));
            ArgumentPointers pointers(args, argc);
            function->m_compiled(self, other, static_cast<ZTRValue&>(result), argc, pointers.get());
        }
    }
    // Read after the call, so it also covers an exception raised inside. Callers have to test for
    // 2 before they use result.
    return g_fDoExceptionUnwind ? 2 : 0;
}

int Call_RValue(CInstance* self, RValue& result, RValue* value, int argc, RValue* args)
{
    // Each test makes the next read valid: the pointer, the kind, the object, and then its m_kind,
    // on which the cast to CScriptRef below depends.
    if (value == nullptr || JSKind(*value) != VALUE_OBJECT || value->pObj == nullptr ||
        value->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return 1;
    return Call_ScriptRef(self, self, result, static_cast<CScriptRef*>(value->pObj), argc, args);
}

// ---------------------------------------------------------------------------
// Arguments objects

void CreateArgumentsObject(RValue& out, ZTObjectBase* function, int count, RValue* args, bool noCallee)
{
    if (count < 0 || args == nullptr) count = 0;
    ZTObjectBase* arguments = JS_NewPlainObject();
    JSSetObject(out, arguments);
    {
        CContextStackScope holder(arguments);
        arguments->m_class = "Arguments";
        arguments->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
        // This hook sends reads of digit names to the elements object; without it they would be
        // looked up as ordinary variables.
        arguments->m_getOwnProperty = JS_Argument_Get;
        arguments->Add("length", static_cast<double>(count), static_cast<int>(kHiddenFlags));
    }

    RValue length;
    // Starts unset so that, without a function, DeclaredCount returns -1 and the given count is
    // used instead.
    JSSetUnset(length);
    if (function != nullptr) JS_GetProperty(function, length, "length");
    int declared = DeclaredCount(&length);
    if (declared < 0) declared = count;
    // There is a slot for each declared parameter even when fewer values were given. With count 2
    // and 4 declared, slots 0 and 1 get the values, 2 and 3 stay undefined, and "length" is 2.
    const int slots = declared > count ? declared : count;

    ZTObjectBase* elements =
        ZTObjectBase::Alloc(static_cast<unsigned>(slots), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (int i = 0; i < slots; ++i) SetUndefined(elements->InternalGetZTVar(i));
    RValue* hidden = JS_MakeVariable(arguments, JS_HIDDEN_ELEMENTS);
    // The variable may already hold something, which is released before it is overwritten.
    FREE_RValue(hidden);
    JSSetObject(*hidden, elements);
    DeterminePotentialRoot(arguments, elements);
    {
        CContextStackScope holder(elements);
        for (int i = count - 1; i >= 0; --i) {
            RValue* element = elements->InternalGetZTVar(i);
            JS_AssignVariable(element, args[i]);
            // Set after the assignment, so the element's flags do not depend on those of the
            // argument.
            element->flags = kArgumentFlags;
        }
    }

    if (!noCallee && function != nullptr) {
        RValue callee;
        JSSetObject(callee, function);
        // The flags travel in the value itself, so they must be in place before the define call.
        callee.flags = kHiddenFlags;
        JS_DefineOwnProperty(arguments, "callee", callee, false);
    }
}

void JS_Argument_Get(ZTObjectBase* object, RValue& out, const char* name)
{
    CContextStackScope noHolder(nullptr);
    double index = 0.0;
    ZTObjectBase* elements = ElementsOf(object);
    // The bound is checked on the double before the cast to int. A digit name past the end falls
    // through to the ordinary lookup, where an array would answer undefined.
    if (elements != nullptr && JS_IsIndexName(name, &index) && index < static_cast<double>(elements->m_numVars)) {
        // If the read gives no element, out stays unset instead of keeping its old content.
        JSSetUnset(out);
        if (const RValue* element = elements->InternalReadZTVar(static_cast<int>(index))) out = *element;
        return;
    }
    JS_DefaultGetOwnProperty(object, out, name);
}

void JS_Argument_Put(ZTObjectBase* object, RValue& value, const char* name)
{
    CContextStackScope holder(object);
    double index = 0.0;
    if (!JS_IsIndexName(name, &index)) {
        JS_DefineOwnProperty(object, name, value, false);
        return;
    }
    ZTObjectBase* elements = ElementsOf(object);
    // A larger index would not fit the int taken by InternalGetZTVar, so the write is dropped
    // without an error; 2147483647 is still accepted.
    if (elements == nullptr || index > static_cast<double>(INT32_MAX)) return;
    CContextStackScope elementsHolder(elements);
    RValue* element = elements->InternalGetZTVar(static_cast<int>(index));
    JS_AssignVariable(element, value);
    element->flags = kArgumentFlags;
}
