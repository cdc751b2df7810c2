// Value inspection built-ins: the type tests, typeof and instanceof; method
// values (the engine's one maker of them, their prototype, index and self);
// weak references; and the inert assembler built-in.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Property.h"

// Null until GetMethodPrototype first makes it; after that the same object serves the script
// methods.
ZTObjectBase* g_pZTHVLMethodPrototype = nullptr;

namespace {

// The self argument -16 binds nothing and is no error.
constexpr int kNoSelf = -16;
// Bit of a function index that names neither a built-in nor a script.
constexpr int64_t kFunctionIndexForeign = 0x1000000;
// The low 24 bits carry the index proper; the foreign bit is the one just above them.
constexpr int64_t kFunctionIndexMask = 0xFFFFFF;

// StructMaker removes this prefix from a class name before it looks for the anonymous one, since a
// compiled literal can carry both.
const char kCompiledScriptPrefix[] = "hvl_Script_";
const char kAnonymousStructPrefix[] = "___struct___";

inline uint32_t KindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// Tests the pointer too, so callers may dereference pObj once this is true.
inline bool IsObjectValue(const RValue& value) { return KindOf(value) == VALUE_OBJECT && value.pObj != nullptr; }

inline bool IsCallableValue(const RValue& value) { return KindOf(value) == VALUE_OBJECT && JS_IsCallable(value); }

// The type tests answer with the reals 1 and 0, not with a bool value.
void SetTypeTest(RValue& result, bool yes) { Result_SetReal(result, yes ? 1.0 : 0.0); }

// Argument i as a number with every report held back: the suppression and
// error-occurred flags come back as they were, and an unreadable value is 0.
double ZTGetRealNoErr(RValue* args, int i)
{
    // Both flags are saved before the read and put back after it, so a caller that was already
    // suppressing reports, or had an error pending, keeps that state.
    const bool suppressed = g_fSuppressErrors;
    const bool occurred = Code_Error_Occured;
    g_fSuppressErrors = true;
    const double value = ZTGetReal(args, i);
    g_fSuppressErrors = suppressed;
    Code_Error_Occured = occurred;
    return value;
}

// Accepts a flat array of exactly 16 numbers. Four nested rows fail on the length, and a bool or
// string element fails on its kind.
bool IsMatrixArray(const RValue& value)
{
    if (value.kind != VALUE_ARRAY || value.pRefArray == nullptr || value.pRefArray->m_length != 16) return false;
    for (int i = 0; i < 16; ++i) {
        const uint32_t kind = KindOf(value.pRefArray->m_Array[i]);
        if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) return false;
    }
    return true;
}

// What a struct says it was made by: a compiled constructor's script name,
// "struct" for a literal, "global" for the global object.
const char* StructMaker(const ZTObjectBase* object)
{
    const char* name = object->m_class;
    // Only the global object is recognised without a class name, and it is known by its address.
    if (name == nullptr) return object == g_pGlobal ? "global" : "<unknown>";
    // The prefix has 11 characters, sizeof less the terminator: "hvl_Script_Enemy" becomes
    // "Enemy", and "hvl_Script____struct___12" becomes "___struct___12", which the next test turns
    // into "struct".
    if (std::strncmp(name, kCompiledScriptPrefix, sizeof kCompiledScriptPrefix - 1) == 0)
        name += sizeof kCompiledScriptPrefix - 1;
    if (std::strncmp(name, kAnonymousStructPrefix, sizeof kAnonymousStructPrefix - 1) == 0) return "struct";
    return name;
}

// Binds self to the method. With null, m_boundSelf stays as the method was created.
void SetBound(CScriptRef* method, ZTObjectBase* self)
{
    if (self == nullptr) return;
    method->m_boundSelf.pObj = self;
    method->m_boundSelf.flags = 0;
    method->m_boundSelf.kind = VALUE_OBJECT;
    // Called once the reference is stored, so that the collector learns that the method now holds
    // self.
    DeterminePotentialRoot(method, self);
}

// The object the self argument of method() binds. False after the
// not-found error; true with null when nothing is to be bound.
bool MethodSelf(RValue& argument, CInstance* self, CInstance* other, ZTObjectBase*& bound)
{
    bound = nullptr;
    const uint32_t kind = KindOf(argument);
    // Undefined asks for no binding and succeeds with bound still null.
    if (kind == VALUE_UNDEFINED) return true;
    if (kind == VALUE_OBJECT) {
        bound = argument.pObj;
        return true;
    }
    const int id = ZTGetInt32(&argument, 0);
    // A number is resolved as a with statement would do it, relative to self and other, and only
    // the first object the iterator yields is bound.
    WithObjIterator it(id, self, other, false);
    bound = *it;
    // The iterator finding nothing is an error for an ordinary id, but for -16 it is the wanted
    // outcome.
    if (bound != nullptr || id == kNoSelf) return true;
    ZTError("Unable to find instance for id %d", id);
    return false;
}

// The test for -1 comes first because masking would turn it into 16777215, an ordinary-looking
// index.
inline bool IsBuiltinMethodIndex(int64_t n) { return n != -1 && (n & kFunctionIndexMask) < the_numb; }

// The script a function index names (a compiled index or a script id), or null.
CScript* ScriptOfMethodIndex(int64_t n)
{
    // Also turns away -1, which has every bit set.
    if ((n & kFunctionIndexForeign) != 0) return nullptr;
    const int index = static_cast<int>(n & kFunctionIndexMask);
    // Script ids lie above FUNCTION_ID_SCRIPT_BASE: base + 7 is script 7. Lower numbers are looked
    // up as compiled indices.
    return index < FUNCTION_ID_SCRIPT_BASE ? Script_FindCompileIndex(index) : Script_Data(index - FUNCTION_ID_SCRIPT_BASE);
}

// The script a function argument names, or null.
CScript* MethodScript(RValue& function)
{
    if (KindOf(function) == VALUE_OBJECT) {
        // Checked before the cast, since only an object of this kind has the fields of a
        // CScriptRef.
        if (function.pObj == nullptr || function.pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
        const auto* method = static_cast<const CScriptRef*>(function.pObj);
        // A method made from a script with code keeps the script itself; one made from a native
        // function keeps only the function's address, so its script has to be searched for.
        if (method->m_callScript != nullptr) return method->m_callScript;
        return Script_FindCallZTC(reinterpret_cast<void*>(method->m_compiled));
    }
    return nullptr;
}

// Wraps one row of the built-in table in a function object. The index must be below the_numb,
// which IsBuiltinMethodIndex has checked for the caller.
void MakeBuiltinMethod(RValue& result, int index, ZTObjectBase* self)
{
    const RFunction& builtin = the_functions[index];
    auto* method = static_cast<CScriptRef*>(JS_SetupFunction(builtin.f_routine, builtin.f_argnumb, false));
    method->m_flags = ZTOBJ_FLAG_EXTENSIBLE;
    method->m_name = builtin.f_name;
    SetBound(method, self);
    // The old content of result is released before its fields are overwritten, as they are set
    // directly and not through a setter.
    FREE_RValue(&result);
    result.pObj = method;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void MakeScriptMethod(RValue& result, CScript* script, ZTObjectBase* self)
{
    FREE_RValue(&result);
    // ZTSetScriptRef puts a new script reference into result; the fields set below belong to that
    // object, which result already holds.
    result.flags = 0;
    ZTSetScriptRef(&result);
    auto* method = static_cast<CScriptRef*>(result.pObj);
    method->m_class = "method";
    ZTObjectBase* statics = Script_SharedStatic(script);
    method->m_pPrototype = GetMethodPrototype();
    // The prototype, the statics and the bound self are each reported after they are stored,
    // because the method refers to all three.
    DeterminePotentialRoot(method, method->m_pPrototype);
    method->m_name = script->m_pName;
    method->m_pStatic = statics;
    DeterminePotentialRoot(method, statics);
    // Carries the script's constructor mark over to the method, so the method can be told from a
    // plain function.
    if ((script->m_codeIndex & SCRIPT_CONSTRUCTOR_BIT) != 0) method->m_flags |= ZTOBJ_FLAG_CONSTRUCTOR;
    SetBound(method, self);
    // Exactly one of the two targets is filled in: the script when it has code, else its native
    // function. MethodScript and MethodGetIndex tell methods apart by the same rule.
    if (script->GetCode() != nullptr)
        method->m_callScript = script;
    else if (script->m_pFunc != nullptr)
        method->m_compiled = script->m_pFunc->pFunc;
}

// False for a method made from a built-in, whose routine is kept in m_builtin.
bool MethodRefersToScript(const CScriptRef* method)
{
    return method->m_callScript != nullptr || method->m_compiled != nullptr;
}

// Set while the prototype is being made: its own toString function object
// asks for a prototype too and must not make a second one.
bool s_makingMethodPrototype = false;

}  // namespace

// ---------------------------------------------------------------------------
// Type tests

void F_IsReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The kind is compared whole, without the mask, here and in the simple tests that follow.
    SetTypeTest(result, args[0].kind == VALUE_REAL);
}

void F_IsBool(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_BOOL);
}

void F_IsString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_STRING);
}
void F_IsArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_ARRAY);
}

void F_IsPtr(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_PTR);
}

void F_IsUndefined(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_UNDEFINED);
}
void F_IsInt32(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_INT32);
}

void F_IsInt64(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_INT64);
}

void F_IsVec3(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_VEC3);
}

void F_IsVec4(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_VEC4);
}

void F_IsNumeric(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Here the kind is masked first. Besides the number kinds, bools and references count as
    // numeric.
    const uint32_t kind = KindOf(args[0]);
    SetTypeTest(result, kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                            kind == VALUE_REF);
}

void F_IsMatrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A matrix is either the engine's own matrix value or an array that passes as one.
    SetTypeTest(result, KindOf(args[0]) == VALUE_VEC44 || IsMatrixArray(args[0]));
}

void F_IsStruct(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Any object other than an instance counts, so methods and weak references answer 1 too; a
    // null object answers 0.
    SetTypeTest(result, args[0].kind == VALUE_OBJECT && args[0].pObj != nullptr &&
                            args[0].pObj->m_kind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, args[0].kind == VALUE_OBJECT && JS_IsCallable(args[0]));
}

void F_IsNaN(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // An argument that cannot be read as a number counts as 0, so the answer is 0 and no error is
    // raised.
    SetTypeTest(result, std::isnan(ZTGetRealNoErr(args, 0)));
}

void F_IsInf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetTypeTest(result, std::isinf(ZTGetRealNoErr(args, 0)));
}

void F_Typeof(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // An unset value has no type to name and ends in an error, with the result unwritten.
    if (KindOf(args[0]) == VALUE_UNSET) {
        ZTError("typeof : argument is unset");
        return;
    }
    Result_SetString(result, KindName(&args[0]));
}

void F_Instanceof(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        ZTError("too many arguments to instanceof");
        return;
    }
    // A value that is no object is not an error; the result just stays as it was.
    if (!IsObjectValue(args[0])) return;
    const ZTObjectBase* object = args[0].pObj;
    switch (object->m_kind) {
    case OBJECT_KIND_STRUCT: Result_SetString(result, StructMaker(object)); break;
    case OBJECT_KIND_INSTANCE: Result_SetString(result, "instance"); break;
    case OBJECT_KIND_ACCESSOR: Result_SetString(result, "accessor"); break;
    case OBJECT_KIND_SCRIPTREF: Result_SetString(result, "function"); break;
    case OBJECT_KIND_WEAKREF: Result_SetString(result, "weakref"); break;
    default: break;
    }
}

void F_ZTAsm(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    (void)ZTGetString(args, 0);
}

// Keeps its own copy of the text, with null taken as empty. The length is measured on that copy,
// so m_pText must be declared before m_length: members are initialised in order of declaration.
ZTASM::ZTASM(const char* text)
    : m_pText(ZTStrDup(text != nullptr ? text : "")), m_length(static_cast<int>(std::strlen(m_pText))), m_pBlocks(nullptr)
{
}

ZTASM::~ZTASM()
{
    ZTFree(m_pText);
    while (m_pBlocks != nullptr) {
        // The first bytes of each block hold the pointer to the next one, so the link is read
        // before the block is freed.
        void* next = *static_cast<void**>(m_pBlocks);
        ZTFree(m_pBlocks);
        m_pBlocks = next;
    }
}

// Counts lines without translating them. "a\nb" and "a\nb\n" both give 2, as a final newline opens
// no further line, and empty text gives 0.
int ZTASM::assemble()
{
    int lines = 0;
    for (const char* line = m_pText; line < m_pText + m_length; ++lines) {
        const char* end = std::strchr(line, '\n');
        line = end != nullptr ? end + 1 : m_pText + m_length;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Methods

ZTObjectBase* GetMethodPrototype()
{
    // Made on first use. A nested call during the making gets null back, since the global is
    // assigned only when the object is complete.
    if (g_pZTHVLMethodPrototype == nullptr && !s_makingMethodPrototype) {
        s_makingMethodPrototype = true;
        ZTObjectBase* prototype = JS_NewPrototypeObject("[[Method]]", F_HVL_Method_toString);
        AddGlobalObject(prototype);
        g_pZTHVLMethodPrototype = prototype;
        s_makingMethodPrototype = false;
    }
    return g_pZTHVLMethodPrototype;
}

void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 2 || args == nullptr) return;
    ZTObjectBase* bound = nullptr;
    // The self argument is resolved first, so an unknown instance ends the call before any method
    // object is made.
    if (!MethodSelf(args[0], self, other, bound)) return;

    CScript* script = nullptr;
    if (KindOf(args[1]) == VALUE_OBJECT) {
        script = MethodScript(args[1]);
    } else {
        const int64_t n = ZTGetInt32(args, 1);
        // Built-ins are tried before scripts because their indices also lie in the range
        // ScriptOfMethodIndex would read as compiled ones.
        if (IsBuiltinMethodIndex(n)) {
            MakeBuiltinMethod(result, static_cast<int>(n & kFunctionIndexMask), bound);
            return;
        }
        script = ScriptOfMethodIndex(n);
    }
    // A function that names no script leaves the result unwritten and raises no error.
    if (script == nullptr) return;
    MakeScriptMethod(result, script, bound);
}

// Applies the tests of F_Method in the same order, so a number that passes here is one method()
// can bind.
bool MethodIndexResolves(int64_t index)
{
    return IsBuiltinMethodIndex(index) || ScriptOfMethodIndex(index) != nullptr;
}

// Works backwards from a method to the number that names it, or -1 when there is none.
int MethodGetIndex(const RValue* value)
{
    if (value == nullptr || !IsCallableValue(*value)) return -1;
    const auto* method = static_cast<const CScriptRef*>(value->pObj);
    if (MethodRefersToScript(method)) {
        // The search runs downwards, so when several scripts share one function the highest id
        // wins. Script 3 comes back as FUNCTION_ID_SCRIPT_BASE + 3.
        for (int i = Script_Number() - 1; i >= 0; --i) {
            const CScript* script = Script_Data(i);
            if (script == nullptr) continue;
            // Compares the field MakeScriptMethod filled in for this kind of script: the script
            // pointer when it has code, the native address otherwise.
            const bool match = script->GetCode() != nullptr
                                   ? method->m_callScript == script
                                   : script->m_pFunc != nullptr && script->m_pFunc->pFunc == method->m_compiled;
            if (match) return FUNCTION_ID_SCRIPT_BASE + i;
        }
        return -1;
    }
    // Reached only by methods without a script; the built-in is recognised by its routine, and its
    // table position is its index.
    for (int i = the_numb - 1; i >= 0; --i)
        if (method->m_builtin != nullptr && the_functions[i].f_routine == method->m_builtin) return i;
    return -1;
}

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (!IsCallableValue(args[0])) return;
    Result_SetReal(result, MethodGetIndex(&args[0]));
}

void F_MethodGetObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (!IsCallableValue(args[0])) return;
    const RValue& bound = static_cast<const CScriptRef*>(args[0].pObj)->m_boundSelf;
    // A method with nothing bound leaves the result unwritten.
    if (!IsObjectValue(bound)) return;
    // Instances are handed to scripts by id, other objects as the object itself.
    if (bound.pObj->m_kind == OBJECT_KIND_INSTANCE) {
        Result_SetReal(result, static_cast<const CInstance*>(bound.pObj)->m_ID);
        return;
    }
    FREE_RValue(&result);
    result.pObj = bound.pObj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

ZTRValue& ZTHVL_method(CInstance*, ZTRValue& target, ZTRValue&) { return target; }

// ---------------------------------------------------------------------------
// Weak references

void F_WeakRefCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        ZTError("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (!IsObjectValue(args[0])) {
        ZTError("invalid argument passed to weak_ref_create");
        return;
    }
    auto* reference = new CWeakRef();
    // The link is made from both sides: the reference knows its target, and the target lists the
    // reference.
    reference->SetReference(args[0].pObj);
    args[0].pObj->AddWeakReference(reference);
    FREE_RValue(&result);
    result.pObj = reference;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        ZTError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // Anything but a weak reference leaves the result unwritten, which a script can tell from
    // false.
    if (!IsObjectValue(args[0]) || args[0].pObj->m_kind != OBJECT_KIND_WEAKREF) return;
    Result_SetBool(result, static_cast<const CWeakRef*>(args[0].pObj)->m_pTarget != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || argc > 3) {
        ZTError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (KindOf(args[0]) != VALUE_ARRAY) {
        ZTError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].pRefArray;
    if (array == nullptr) {
        ZTError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // With the optional arguments left out, the window covers the whole array.
    const int length = array->m_length;
    const int start = argc >= 2 ? ZTGetInt32(args, 1) : 0;
    const int count = argc >= 3 ? ZTGetInt32(args, 2) : length;
    const int first = start > 0 ? start : 0;
    // A start at or past the end, or an empty array, returns with the result unwritten.
    if (first >= length) return;
    // The window [start, start + count) clipped to the array: a negative start
    // shortens it by as much.
    const int64_t reach = static_cast<int64_t>(count) + start;
    // With 5 elements, start 1 and count 2 cover elements 1 and 2; start -2 and count 4 leave a
    // span of 2 from element 0; start 3 and count 10 are cut to 2. The sums use 64 bits so that
    // large arguments cannot overflow.
    const int64_t span = reach < length ? static_cast<int64_t>(count) + (start < 0 ? start : 0) : length - first;
    if (span <= 0) return;
    const int64_t end = first + span;

    // False stands until a live target is found; the loop then edits the fields of this value in
    // place.
    Result_SetBool(result, false);
    for (int64_t i = first; i < end; ++i) {
        const RValue& element = array->m_Array[i];
        if (!IsObjectValue(element) || element.pObj->m_kind != OBJECT_KIND_WEAKREF) {
            result.kind = VALUE_UNDEFINED;
        } else if (static_cast<const CWeakRef*>(element.pObj)->m_pTarget != nullptr) {
            result.val = 1.0;
        }
    }
}
