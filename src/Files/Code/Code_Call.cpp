// Calls from compiled project code into built-ins, scripts, method values
// and extension functions.
#include "Files/Code/Code_Call.h"

#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Javascript_Call.h"

// The built-in library's method maker.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

namespace {

// Selves are instances or structs; compiled code passes both as CInstance*,
// so the pointer is only re-typed, never checked as a downcast.
CInstance* CallAsInstance(ZTObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

bool IsMethodObject(const RValue& value)
{
    return (value.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && value.pObj != nullptr &&
           value.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool CallIsNumberKind(uint32_t kind)
{
    kind &= MASK_KIND_RVALUE;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

// A script id names a script only inside its own range: 500000 up is the
// extension functions' range, whatever the script count.
bool ScriptIdExists(int64_t id)
{
    return FunctionIdKind(id) == EFunctionIdKind::Script && Script_Exists(static_cast<int>(id));
}

bool FunctionIdCallable(int64_t id) { return (id >= 0 && id < the_numb) || ScriptIdExists(id); }

// Counted copies of the arguments in one contiguous block, for callees that
// take RValue*: on the stack for the common counts. Every reference the block
// took is dropped again on every way out, a script exception included.
class ArgumentBlock {
public:
    ArgumentBlock(int argc, ZTRValue** args) : m_count(argc)
    {
        m_values = argc <= kInline ? m_inline : static_cast<RValue*>(ZTAlloc(sizeof(RValue) * argc));
        for (int i = 0; i < argc; ++i) {
            m_values[i].v64 = 0;
            if (args[i] != nullptr)
                COPY_RValue(&m_values[i], args[i]);
            else
                SetUndefined(&m_values[i]);
        }
    }
    ~ArgumentBlock()
    {
        for (int i = 0; i < m_count; ++i) FREE_RValue(&m_values[i]);
        if (m_values != m_inline) ZTFree(m_values);
    }
    ArgumentBlock(const ArgumentBlock&) = delete;
    ArgumentBlock& operator=(const ArgumentBlock&) = delete;

    RValue* values() { return m_count > 0 ? m_values : nullptr; }

private:
    static constexpr int kInline = 16;
    RValue m_inline[kInline];
    RValue* m_values;
    int m_count;
};

// Negative counts and missing arrays call with no arguments.
int CheckedCount(int argc, ZTRValue** args) { return (argc > 0 && args != nullptr) ? argc : 0; }

void MakeUndefined(ZTRValue& result)
{
    FREE_RValue(&result);
    SetUndefined(&result);
}

// Compiled functions of the scripts by script index, built on the first call.
PFUNC_ZTScript* g_ppScriptArray = nullptr;
int32_t g_nScriptArray = 0;

void BuildScriptArray()
{
    g_nScriptArray = Script_Number();
    g_ppScriptArray =
        static_cast<PFUNC_ZTScript*>(ZTAlloc(sizeof(PFUNC_ZTScript) * static_cast<size_t>(g_nScriptArray + 1)));
    for (int32_t i = 0; i < g_nScriptArray; ++i) {
        CScript* script = Script_Data(i);
        g_ppScriptArray[i] = (script != nullptr && script->m_pFunc != nullptr) ? script->m_pFunc->pFunc : nullptr;
    }
}

}  // namespace

EFunctionIdKind FunctionIdKind(int64_t id)
{
    if (id < 0) return EFunctionIdKind::Invalid;
    if (id < FUNCTION_ID_SCRIPT_BASE) return EFunctionIdKind::Builtin;
    if (id < FUNCTION_ID_EXTENSION_BASE) return EFunctionIdKind::Script;
    return EFunctionIdKind::Extension;
}

void Code_Call_ResetScriptArray()
{
    ZTFree(g_ppScriptArray);
    g_ppScriptArray = nullptr;
    g_nScriptArray = 0;
}

// ---------------------------------------------------------------------------
// Scripts

ZTRValue& ZTHVL_CallScriptFunction(CInstance* self, CInstance* other, ZTRValue& result, int argc, int id,
                                   ZTRValue** args)
{
    if (FunctionIdKind(id) == EFunctionIdKind::Extension)
        return ZTHVL_CallExtensionFunction(self, other, result, argc, id, args);
    if (g_ppScriptArray == nullptr) BuildScriptArray();
    if (id >= FUNCTION_ID_SCRIPT_BASE) id -= FUNCTION_ID_SCRIPT_BASE;
    if (id < 0 || id >= g_nScriptArray || g_ppScriptArray[id] == nullptr) return result;
    result = 0;
    g_ppScriptArray[id](self, other, result, CheckedCount(argc, args), args);
    return result;
}

// ---------------------------------------------------------------------------
// Method values

ZTRValue& ZTHVL_CallMethod(CInstance* self, CInstance* other, ZTRValue& result, int argc, const ZTRValue& method,
                           ZTRValue** args)
{
    // A number naming a function becomes a temporary method value, dropped on every way out.
    ZTRValue made;
    const RValue* value = &method;
    if (CallIsNumberKind(method.kind)) {
        const int64_t id = INT64_RValue(&method);
        if (!FunctionIdCallable(id)) {
            ZTError("attempting to call invalid function with script index %d", static_cast<int>(id));
            return result;
        }
        RValue methodArgs[2];
        SetUndefined(&methodArgs[0]);
        methodArgs[1].v64 = 0;
        methodArgs[1].flags = 0;
        methodArgs[1].kind = VALUE_REAL;
        methodArgs[1].val = static_cast<double>(id);
        SetUndefined(&made);
        F_Method(made, self, other, 2, methodArgs);
        value = &made;
    }
    if (!IsMethodObject(*value)) {
        ZTError("argument is not a method, unable to call");
        return result;
    }
    MakeUndefined(result);
    auto* function = static_cast<CScriptRef*>(value->pObj);
    argc = CheckedCount(argc, args);
    if (function->m_compiled != nullptr) {
        if ((function->m_boundSelf.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && function->m_boundSelf.pObj != nullptr)
            self = CallAsInstance(function->m_boundSelf.pObj);
        function->m_compiled(self, other, result, argc, args);
        return result;
    }
    ArgumentBlock block(argc, args);
    Call_ScriptRef(self, other, result, function, argc, block.values());
    return result;
}

// ---------------------------------------------------------------------------
// Extension functions

ZTRValue& ZTHVL_CallExtensionFunction(CInstance* self, CInstance* other, ZTRValue& result, int argc, int id,
                                      ZTRValue** args)
{
    if (FunctionIdKind(id) != EFunctionIdKind::Extension) {
        ZTError("unable to call extension function: %d is no extension function id", id);
        return result;
    }
    argc = CheckedCount(argc, args);
    ArgumentBlock block(argc, args);
    Extension_Call_DLL_Function(self, other, id - FUNCTION_ID_EXTENSION_BASE, argc, block.values(), result);
    return result;
}

bool RValue_IsCallable(const RValue* value)
{
    if (value == nullptr) return false;
    if (IsMethodObject(*value)) return true;
    if (!CallIsNumberKind(value->kind)) return false;
    return FunctionIdCallable(INT64_RValue(value));
}
