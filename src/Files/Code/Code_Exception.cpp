// Script exceptions, the handler of an exception no script caught, and the
// static objects of scripts.
#include "Files/Code/Code_Exception.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"

// Builds the struct that a native exception carries, ends the program when such an exception
// reaches the top, and maps script indices to the objects that hold their statics. An uncaught
// exception goes first to the installed handler; the error text is shown when there is none or
// when it throws a script exception itself. Both paths end in EndProgram with a status. The
// constructor and the display path agree on the class name and on the fields "longMessage" and
// "stacktrace", so these must change together.
extern ZTObjectBase* g_pGlobal;

int g_ZTExitStatus = 0;
void (*g_pZTEndProgram)(int status) = nullptr;
CHashMap<int, CInstance*, 3>* g_pHashStaticObjs = nullptr;

namespace {

// The class pointer of an error struct refers straight to this array, with no copy made, so it
// needs static storage.
constexpr const char kExceptionClass[] = "ZTHVLException";
constexpr const char kExceptionPrototypeClass[] = "[[ZTHVLException]]";
constexpr int kRuleLength = 92;

inline ZTObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<ZTObjectBase*>(instance); }
inline CInstance* ExceptionAsInstance(ZTObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// The flag is set by hand so that a later ZTHVL_SetObjectConstructorName leaves the class name as
// it is.
ZTObjectBase* NewExceptionPrototype()
{
    ZTObjectBase* prototype = JS_NewPrototypeObject(kExceptionPrototypeClass, F_HVL_Object_prototype_toString);
    prototype->m_flags |= ZTOBJ_FLAG_CLASS_FROM_CONSTRUCTOR;
    return prototype;
}

const RValue* FindVariable(const RValue& value, const char* name)
{
    if (value.kind != VALUE_OBJECT || value.pObj == nullptr) return nullptr;
    return value.pObj->FindValue(name);
}

// Decides the layout in ShowUncaught by comparing class text, so a thrown number, string or struct
// of another class gets the plain form.
bool IsErrorForm(const RValue& value)
{
    if ((value.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || value.pObj == nullptr) return false;
    const ZTObjectBase* object = value.pObj;
    return object->m_kind == OBJECT_KIND_STRUCT && object->m_class != nullptr &&
           std::strcmp(object->m_class, kExceptionClass) == 0;
}

// The text still belongs to the string value, so use it only while that value lives. Null stands
// for a missing field, another kind or an empty reference.
const char* ExceptionStringText(const RValue* value)
{
    if (value == nullptr || (value->kind & MASK_KIND_RVALUE) != VALUE_STRING || value->pRefString == nullptr)
        return nullptr;
    return value->pRefString->get();
}

bool HandlerInstalled()
{
    const RValue& handler = g_unhandledException;
    return (handler.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && handler.pObj != nullptr &&
           handler.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// The handler's result as the exit status; false when the handler itself failed.
bool RunHandler(const ZTRValue& exceptionValue, int& status)
{
    CInstance* global = ExceptionAsInstance(g_pGlobal);
    ZTRValue handler;
    handler.__localCopy(static_cast<const ZTRValue&>(g_unhandledException));
    // The argument array needs pointers to non-const values, so the handler gets a copy of the
    // exception value.
    ZTRValue argument(exceptionValue);
    ZTRValue* arguments[1] = {&argument};
    ZTRValue result;
    try {
        ZTHVL_CallMethod(global, global, result, 1, handler, arguments);
    } catch (const ZTHVLException&) {
        // status keeps the caller's value, and the caller then shows the first exception, not the
        // one the handler threw.
        return false;
    }
    // Set before the conversion, so that a report made while turning the handler's result into an
    // integer is recorded and not shown.
    g_fSuppressErrors = true;
    status = INT32_RValue(&result);
    return true;
}

void ShowUncaught(const ZTRValue& value)
{
    TErrStreamConsole text;
    if (!IsErrorForm(value)) {
        ZTStrBuilder builder;
        builder << value;
        text.Output("%s\n", builder.buffer());
    } else {
        char rule[kRuleLength + 1];
        std::memset(rule, '#', kRuleLength);
        rule[kRuleLength] = '\0';
        text.Output("%s\n", rule);
        const char* longMessage = ExceptionStringText(FindVariable(value, "longMessage"));
        if (longMessage != nullptr && *longMessage != '\0') {
            text.Output("%s", longMessage);
            // The text is known to be non-empty here, so the length minus one cannot wrap. "abc"
            // gets a line end, "abc\n" does not get a second one.
            if (longMessage[std::strlen(longMessage) - 1] != '\n') text.Output("\n");
        }
        text.Output("%s\n", rule);
        const RValue* trace = FindVariable(value, "stacktrace");
        if (trace != nullptr && (trace->kind & MASK_KIND_RVALUE) == VALUE_ARRAY && trace->pRefArray != nullptr) {
            RefDynamicArrayOfRValue* array = trace->pRefArray;
            for (int i = 0; i < array->m_length; ++i) {
                const char* line = ExceptionStringText(&array->m_Array[i]);
                // An entry that is no string prints as an empty line, which keeps the line count
                // equal to the trace length.
                text.Output("%s\n", line != nullptr ? line : "");
            }
        }
    }
    Error_Show(text.Text(), true);
}

[[noreturn]] void EndProgram(int status)
{
    // Stored before the hook runs, because a hook that throws never lets control reach std::exit.
    g_ZTExitStatus = status;
    if (g_pZTEndProgram != nullptr) g_pZTEndProgram(status);
    std::exit(status);
}

}  // namespace

// ---------------------------------------------------------------------------

ZTHVLException::ZTHVLException(CInstance* self, CInstance* other, const char* message, const char* longMessage,
                               const char* scriptName, int line, char** callStack, int count)
{
    RValue made;
    SetUndefined(&made);
    JS_StandardBuiltInObjectConstructor(made, self, other, 0, nullptr);
    ZTObjectBase* error = made.pObj;

    ZTObjectBase* prototype = NewExceptionPrototype();
    error->m_class = kExceptionClass;
    error->m_pPrototype = prototype;
    // The prototype link is written directly, so the collector has to be told: a prototype in a
    // younger generation than the struct becomes a root there.
    DeterminePotentialRoot(error, prototype);

    error->Add("message", message != nullptr ? message : "", 0);
    error->Add("longMessage", longMessage != nullptr ? longMessage : "", 0);
    error->Add("script", scriptName != nullptr ? scriptName : "", 0);
    error->Add("line", static_cast<double>(line), 0);

    RValue trace;
    trace.v64 = 0;
    trace.flags = 0;
    trace.kind = VALUE_ARRAY;
    trace.pRefArray = ARRAY_RefAlloc();
    // Must come before the loop, which reads callStack[i] without a further null test.
    if (count < 0 || callStack == nullptr) count = 0;
    // Runs from the last index down, so the highest element is asked for first: a count of 3 gives
    // 2, 1, 0.
    for (int i = count - 1; i >= 0; --i) {
        RValue* element = ARRAY_LVAL_RValue(&trace, i);
        if (element != nullptr) ZTCreateString(element, callStack[i] != nullptr ? callStack[i] : "");
        // Freed even when no element came back, since the texts are owned here; the callStack
        // array itself stays with the caller.
        ZTFree(callStack[i]);
        callStack[i] = nullptr;
    }
    error->Add("stacktrace", trace, 0);
    FREE_RValue(&trace);

    m_value.pObj = error;
    m_value.flags = 0;
    m_value.kind = VALUE_OBJECT;
}

void ZTCatchHVLException(const ZTHVLException& exception)
{
    const ZTRValue& value = exception.GetExceptionObject();
    // The status when the error is shown. A handler that returns 3 makes the program end with 3
    // instead.
    int status = 1;
    if (!HandlerInstalled() || !RunHandler(value, status)) {
        status = 1;
        ShowUncaught(value);
    }
    EndProgram(status);
}

void ZTCatchUnhandledCPUException()
{
    rel_csol->Output("Unhandled C++ exception\nHVL Callstack is :-\n%s\n", vmGetCallStack());
    // Rethrowing works only while an exception is being handled, so call this from a catch block;
    // otherwise the process terminates.
    if (std::current_exception()) throw;
    std::terminate();
}

// ---------------------------------------------------------------------------
// Static objects

CInstance* ZTHVL_GetStaticObject(int id)
{
    if (id < FUNCTION_ID_SCRIPT_BASE) return nullptr;
    // Id 100005 gives index 5, which serves as map key, script number and code entry index alike.
    const int index = id - FUNCTION_ID_SCRIPT_BASE;
    if (g_pHashStaticObjs == nullptr) g_pHashStaticObjs = new CHashMap<int, CInstance*, 3>();
    const int position = g_pHashStaticObjs->FindPositionCheckKey(index);
    if (position >= 0) return g_pHashStaticObjs->m_elements[position].v;

    ZTObjectBase* found = nullptr;
    if (CScript* script = Script_Data(index)) {
        // Named as the script unit names the statics it creates.
        if (script->m_pStatic == nullptr) {
            script->m_pStatic = Code_CreateStatic();
            // Shares the script's name text without copying it, so that text must outlive the
            // object's use of it.
            script->m_pStatic->m_class = script->m_pName;
        }
        found = script->m_pStatic;
    } else {
        for (CCode* entry = g_pFirstCode; entry != nullptr; entry = entry->m_pNext) {
            if (entry->m_index == index) {
                found = entry->GetStatic();
                break;
            }
        }
    }
    // A null result is stored too. Later lookups of that id then return null at once, even if a
    // script with that index appears afterwards, until the map is dropped.
    g_pHashStaticObjs->Insert(index, ExceptionAsInstance(found));
    return ExceptionAsInstance(found);
}

CInstance* ZTHVL_GetStaticObject(CInstance* object)
{
    return object != nullptr ? ExceptionAsInstance(AsObject(object)->m_pPrototype) : nullptr;
}

void ZTHVL_SetStaticObject(CInstance* object, CInstance* staticObject)
{
    if (object == nullptr) return;
    ZTObjectBase* holder = AsObject(object);
    holder->m_pPrototype = AsObject(staticObject);
    // Follows the store, as the write barrier expects; clearing the link with null needs no
    // barrier.
    if (staticObject != nullptr) DeterminePotentialRoot(holder, AsObject(staticObject));
}

void ZTHVL_SetObjectConstructorName(CInstance* object, const char* name)
{
    if (object == nullptr) return;
    ZTObjectBase* named = AsObject(object);
    if ((named->m_flags & ZTOBJ_FLAG_CLASS_FROM_CONSTRUCTOR) != 0) return;
    // The pointer is kept, not the text, so name must stay valid as long as the object uses it.
    named->m_class = name;
    named->m_flags |= ZTOBJ_FLAG_CLASS_FROM_CONSTRUCTOR;
}

void FINALIZE_Code_Exception()
{
    delete g_pHashStaticObjs;
    g_pHashStaticObjs = nullptr;
}
