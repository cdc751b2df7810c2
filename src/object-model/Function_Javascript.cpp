// The reserved built-ins of the object model: operators, the try machinery
// and construction, registered under their reserved names.
#include "object-model/Function_Javascript.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"

// Makes a method value (the built-in library's "method").
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

namespace {

// Reinterprets the pointer without adjusting it, so it relies on both types sharing the same
// address.
inline ZTObjectBase* JavascriptAsObject(CInstance* self) { return reinterpret_cast<ZTObjectBase*>(self); }

void SetObjectResult(RValue& result, ZTObjectBase* object)
{
    // Whatever the result held is released before it is overwritten, so it has to be an
    // initialised value on entry.
    FREE_RValue(&result);
    JSSetObject(result, object);
}

// Argument i, or an unset value when the call has fewer.
const RValue& ArgumentOrUnset(int argc, RValue* args, int i)
{
    // One shared static value, so the returned reference outlives the call; callers read kind
    // VALUE_UNSET as a missing argument and must not write to it.
    static const RValue kUnset = {{0.0}, 0, VALUE_UNSET};
    return (args != nullptr && i < argc) ? args[i] : kUnset;
}

// A null value gives "object" as in JavaScript, and an unset one gives "undefined" instead of an
// error, so typeof can be asked of something that does not exist.
const char* TypeName(const RValue& value)
{
    const uint32_t kind = JSKind(value);
    if (JSIsNumberKind(kind)) return "number";
    switch (kind) {
    case VALUE_STRING: return "string";
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return "undefined";
    case VALUE_OBJECT: return JS_IsCallable_Object(value.pObj) ? "function" : "object";
    case VALUE_NULL: return "object";
    case VALUE_BOOL: return "boolean";
    default: return "[[unknown]]";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Operators

void F_JSThis(RValue& result, CInstance* self, CInstance*, int, RValue*) { SetObjectResult(result, JavascriptAsObject(self)); }

void F_JSOther(RValue& result, CInstance*, CInstance* other, int, RValue*)
{
    SetObjectResult(result, JavascriptAsObject(other));
}

void F_JSGlobal(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObjectResult(result, g_pGlobal); }

void F_JSGlobalScope(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObjectResult(result, g_pScopeHead); }

void F_JSNull(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    FREE_RValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

// F_JSNull writes a value of kind VALUE_NULL; this one hands a null pointer to JSSetObject
// instead.
void F_JSNullObject(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObjectResult(result, nullptr); }

CInstance* ZTHVL_GetObject(CInstance* self, CInstance* other, int id)
{
    // Only the first object the iterator yields is used, even when the id matches several.
    WithObjIterator iterator(id, self, other, false);
    return reinterpret_cast<CInstance*>(*iterator);
}

void F_JSGetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int id = argc > 0 && args != nullptr ? ZTGetInt32(args, 0) : 0;
    SetObjectResult(result, JavascriptAsObject(ZTHVL_GetObject(self, other, id)));
}

void F_JSTypeof(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZTCreateString(&result, TypeName(ArgumentOrUnset(argc, args, 0)));
}

void F_JSNew(RValue& result, CInstance*, CInstance* other, int argc, RValue* args)
{
    const RValue& constructor = ArgumentOrUnset(argc, args, 0);
    const uint32_t kind = JSKind(constructor);
    if (kind == VALUE_OBJECT) {
        // The callable test has to come before the cast below, which takes the object for a
        // CScriptRef unchecked.
        if (!JS_IsCallable_Object(constructor.pObj)) {
            ZTError("Trying to construct something that isn't a function");
            return;
        }
        auto* function = static_cast<CScriptRef*>(constructor.pObj);
        if (function->m_construct == nullptr) {
            ZTError("Trying to construct something that does not have a constructor");
            return;
        }
        CContextStackScope holder(function);
        // The constructor itself travels in args[0] and is cut off here: for a constructor and two
        // values, m_construct sees argc 2 and starts at args[1]. The function object takes the
        // place of self.
        function->m_construct(result, reinterpret_cast<CInstance*>(function), other, argc - 1, args + 1);
    } else if (kind == VALUE_UNSET) {
        // An unset value means that there is nothing to construct from, hence a reference error
        // and not the plain error given for a value of the wrong kind.
        JSThrowReferenceError("Trying to find a constructor which does not exist");
    } else {
        ZTError("Trying to construct something which isn't an object");
    }
}

void F_JSDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0 && args != nullptr) {
        // Clears the argument slot itself. Setting it to undefined after the release keeps a later
        // release of the arguments from freeing the same value twice.
        FREE_RValue(&args[0]);
        SetUndefined(&args[0]);
    }
    FREE_RValue(&result);
    SetUndefined(&result);
}

void F_JSInstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The operands arrive reversed: args[0] is the right-hand side, args[1] the left. The left one
    // is checked first.
    const RValue& constructor = ArgumentOrUnset(argc, args, 0);
    const RValue& value = ArgumentOrUnset(argc, args, 1);
    if (JSKind(value) == VALUE_UNSET) {
        JSThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (JSKind(constructor) == VALUE_UNSET) {
        JSThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    FREE_RValue(&result);
    // Set before the remaining checks, so that each early return below leaves false and not a
    // stale value.
    JSSetBool(result, false);
    if (JSKind(constructor) != VALUE_OBJECT) {
        ZTError("Trying to look for instances of something which isn't an object");
        return;
    }
    // A null object has no instances: the answer is false without an error.
    if (constructor.pObj == nullptr) return;
    if (constructor.pObj->m_kind != OBJECT_KIND_SCRIPTREF) {
        ZTError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    auto* function = static_cast<CScriptRef*>(constructor.pObj);
    if (function->m_hasInstance == nullptr) {
        ZTError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // m_hasInstance answers 1 for a match and 2 when the left side is no object; only 1 changes
    // the result to true.
    const int found = function->m_hasInstance(function, value);
    if (found == 2) ZTError("Left-hand side of instanceof is not an object");
    if (found == 1) JSSetBool(result, true);
}

// ---------------------------------------------------------------------------
// Exceptions

void F_JSTryHook(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Without a running frame of the interpreter, or with fewer than both integers, no hook is
    // set.
    if (g_pCurrentExec == nullptr || g_pCurrentExec->pBP == nullptr || argc < 2 || args == nullptr) return;
    // The arguments' place on the interpreter stack (the handler may see an aligned copy).
    auto* place = g_pVMCallArgs != nullptr ? reinterpret_cast<RValue*>(g_pVMCallArgs) : args;
    JS_TryHook(JavascriptAsObject(self), JavascriptAsObject(other), place, ZTGetInt32(args, 0), ZTGetInt32(args, 1));
}

void F_JSTryUnHook(RValue&, CInstance*, CInstance*, int, RValue*) { JS_TryUnHook(); }

void F_JSThrow(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ZTThrow(ArgumentOrUnset(argc, args, 0)); }

void F_JSFinishCatch(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // The exception counts as handled from here on; with the flag down, a following
    // F_JSFinishFinally returns at once.
    g_fThrownExceptionUnwinding = false;
    g_caughtExec = nullptr;
}

void F_JSFinishFinally(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // A flag still set means that no catch finished the exception, so the unwinding goes on from
    // here and the result receives a copy of the exception.
    if (!g_fThrownExceptionUnwinding) return;
    UnwindExceptionStack();
    FREE_RValue(&result);
    COPY_RValue(&result, &g_exceptionVar);
}

// Installs a handler for unhandled exceptions and returns the one it replaces. The argument is
// first turned into a local value, and a refused argument returns before anything global is
// touched, so the old handler stays in force.
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const RValue& argument = ArgumentOrUnset(argc, args, 0);
    JSOwnedValue handler;
    const uint32_t kind = JSKind(argument);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        const int64_t id = INT64_RValue(&argument);
        // Two ranges are valid: ids from 0 up to but not including the_numb, and existing scripts
        // from FUNCTION_ID_SCRIPT_BASE on. The INT32_MAX bound comes before the narrowing cast;
        // without it 4294967296 plus a script's id would pass as that script.
        const bool valid = (id >= 0 && id < the_numb) ||
                           (id >= FUNCTION_ID_SCRIPT_BASE && id <= INT32_MAX && Script_Exists(static_cast<int>(id)));
        if (!valid) {
            ZTError("attempting to call invalid function with script index %d", static_cast<int>(id));
            return;
        }
        RValue methodArgs[2];
        SetUndefined(&methodArgs[0]);
        JSSetReal(methodArgs[1], static_cast<double>(id));
        // A bare id is wrapped by F_Method, so that the stored handler is a method value and not a
        // number.
        F_Method(handler.v, self, other, 2, methodArgs);
        break;
    }
    // The local value keeps its initial content, which then takes the place of the handler in
    // force.
    case VALUE_UNDEFINED: break;
    case VALUE_OBJECT:
        if (!JS_IsCallable_Object(argument.pObj)) {
            ZTError("argument needs to be callable");
            return;
        }
        COPY_RValue(&handler.v, &argument);
        break;
    case VALUE_STRING:
    case VALUE_NULL:
    case VALUE_REF:
    case VALUE_UNSET: ZTError("argument needs to be callable"); return;
    default:
        ZTError("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
        ZTError("argument needs to be callable");
        return;
    }

    // The old handler leaves the global objects before the new one enters; in the other order,
    // installing the same object again could leave it unlisted.
    if (JSKind(g_unhandledException) == VALUE_OBJECT) RemoveGlobalObject(g_unhandledException.pObj);
    if (JSKind(handler.v) == VALUE_OBJECT) AddGlobalObject(handler.v.pObj);
    FREE_RValue(&result);
    // The old handler is copied out before its global is released, as it is the value returned.
    COPY_RValue(&result, &g_unhandledException);
    FREE_RValue(&g_unhandledException);
    COPY_RValue(&g_unhandledException, &handler.v);
}

void F_JSError(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The text goes through "%s", so a percent sign in it is printed and not read as a format.
    ZTError("%s", argc > 0 && args != nullptr ? ZTGetString(args, 0) : "");
}

void F_JSPrint(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    dbg_csol->Output("%s", argc > 0 && args != nullptr ? ZTGetString(args, 0) : "");
}

// ---------------------------------------------------------------------------
// Registration

void InitJavaScriptFunctions()
{
    // argc is the count handed to Function_Add, not the limit of what a routine reads: F_JSNew is
    // listed with 1 yet passes further arguments on. Several names share F_JSError.
    static const struct {
        const char* name;
        TRoutine routine;
        int argc;
    } kRows[] = {
        {"@@NewHVLObject@@", F_JSNewHVLObject, 0},
        {"@@NewHVLArray@@", F_NewHVLArray, 0},
        {"@@This@@", F_JSThis, 0},
        {"@@Global@@", F_JSGlobal, 0},
        {"@@try_hook@@", F_JSTryHook, 2},
        {"@@try_unhook@@", F_JSTryUnHook, 0},
        {"@@throw@@", F_JSThrow, 1},
        {"@@finish_catch@@", F_JSFinishCatch, 0},
        {"@@finish_finally@@", F_JSFinishFinally, 0},
        {"$PRINT", F_JSPrint, 1},
        {"$FAIL", F_JSError, 1},
        {"$ERROR", F_JSError, 1},
        {"ERROR", F_JSError, 1},
        {"testFailed", F_JSError, 1},
        {"@@typeof@@", F_JSTypeof, 1},
        {"@@new@@", F_JSNew, 1},
        {"@@delete@@", F_JSDelete, 1},
        {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
        {"@@instanceof@@", F_JSInstanceOf, 2},
        {"@@Null@@", F_JSNull, 0},
        {"@@NullObject@@", F_JSNullObject, 0},
        {"@@Other@@", F_JSOther, 0},
        {"@@GetInstance@@", F_JSGetInstance, 1},
        {"@@GlobalScope@@", F_JSGlobalScope, 0},
        {"@@NewObject@@", F_JSNewObject, 0},
        {"@@NewProperty@@", F_JSNewProperty, 0},
        {"@@CopyStatic@@", F_CopyStatic, 1},
    };
    for (const auto& row : kRows) Function_Add(row.name, row.routine, row.argc, false);
}
