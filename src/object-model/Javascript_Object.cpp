// Objects of the script-object model: literals, construction, static copies,
// accessor objects, the standard setups and the default text of structs.
#include "object-model/Javascript_Object.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"

// Makes a method value (the built-in library's "method").
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// F_CopyStatic reads a set variable under this id in a prototype as the sign that the statics are
// already there. ZTHVL_CopyStatic leaves the id out, so a marked source never marks its
// destination.
int g_staticSlotIndex = 99999;
ZTObjectBase* g_pHVLPrototype = nullptr;

namespace {

// Structs released by the runner call their "dispose" method first.
[[maybe_unused]] const bool s_disposeInstalled = [] {
    // Runs while the globals are initialized, so no setup call has to install the hook; the bool
    // exists only to carry this lambda.
    g_ZTObjectHooks.runDispose = JS_RunDispose;
    return true;
}();

}  // namespace

namespace {

constexpr char kScriptPrefix[] = "hvl_Script_";
// sizeof counts the terminating zero, so 12 - 1 leaves the 11 characters that strncmp compares and
// the name skips.
constexpr size_t kScriptPrefixLength = sizeof(kScriptPrefix) - 1;

// Neither cast adjusts the address, so the pair relies on a CInstance and its ZTObjectBase
// starting at the same place.
inline ZTObjectBase* AsObject(CInstance* self) { return reinterpret_cast<ZTObjectBase*>(self); }
inline CInstance* AsInstance(ZTObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// The kind is tested before pObj is read, since the payload is a pointer only for an object. A
// true result is what makes the later static_cast to CScriptRef valid.
inline bool IsFunctionValue(const RValue& value)
{
    return JSKind(value) == VALUE_OBJECT && value.pObj != nullptr && value.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

ZTObjectBase* HVLPrototype()
{
    // The pointer is created and registered together, once. Every object that goes through
    // JS_GenericObjectSetup shares it, so a variable added to it concerns them all.
    if (g_pHVLPrototype == nullptr) {
        g_pHVLPrototype = JS_NewPrototypeObject("[[Object]]", F_HVL_Object_prototype_toString);
        AddGlobalObject(g_pHVLPrototype);
    }
    return g_pHVLPrototype;
}

// The method value a script id constructs through: the global variable named
// after the script, made from the id on first use. Borrowed from the global object.
const RValue* ScriptConstructor(CInstance* self, CInstance* other, int64_t id)
{
    // The caller has checked that the id lies between FUNCTION_ID_SCRIPT_BASE and INT32_MAX, so
    // the difference fits an int.
    CScript* script = Script_Data(static_cast<int>(id - FUNCTION_ID_SCRIPT_BASE));
    if (script == nullptr || g_pGlobal == nullptr || script->m_pName == nullptr) return nullptr;
    const char* name = script->m_pName;
    // A script named "hvl_Script_Enemy" is looked up as "Enemy"; a name without the prefix is used
    // whole.
    if (std::strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0) name += kScriptPrefixLength;
    int slot = Code_Variable_Find_Slot_From_Name(g_pGlobal, name);
    const RValue* cell = slot >= 0 ? JS_FindVariable(g_pGlobal, slot) : nullptr;
    if (cell == nullptr || JSKind(*cell) == VALUE_UNSET) {
        RValue methodArgs[2];
        JSSetObject(methodArgs[0], nullptr);
        JSSetReal(methodArgs[1], static_cast<double>(id));
        JSOwnedValue method;
        F_Method(method.v, self, other, 2, methodArgs);
        g_pGlobal->Add(name, method.v, 0);
        // The first lookup may have found no slot for the name, so it is repeated after Add. If
        // there is still no cell, the null result leaves the caller with the numeric argument,
        // which it then rejects as no function.
        slot = Code_Variable_Find_Slot_From_Name(g_pGlobal, name);
        cell = slot >= 0 ? JS_FindVariable(g_pGlobal, slot) : nullptr;
    }
    return cell;
}

// While alive, the function's bound self (when it has one) is the object
// being constructed; the binding comes back afterwards, also when the
// constructor throws.
class ConstructedSelf {
public:
    ConstructedSelf(CScriptRef* function, ZTObjectBase* object) : m_function(function), m_saved(function->m_boundSelf)
    {
        // Only the payload is replaced and the kind stays as it was, so a function without a bound
        // object does not gain one here. Nested constructions through the same function restore in
        // reverse order, each putting back what it found.
        m_function->m_boundSelf.pObj = object;
    }
    ~ConstructedSelf() { m_function->m_boundSelf.v64 = m_saved.v64; }
    ConstructedSelf(const ConstructedSelf&) = delete;
    ConstructedSelf& operator=(const ConstructedSelf&) = delete;

private:
    CScriptRef* m_function;
    RValue m_saved;
};

// Rendered text of one value for a struct's text; the buffer goes on every way out.
void AppendValueText(std::string& text, const RValue& value)
{
    struct Buffer {
        char* start = nullptr;
        ~Buffer() { ZTFree(start); }
    } buffer;
    char* cursor = nullptr;
    int capacity = 0;
    // The null start and zero capacity leave the allocation to STRING_RValue, which reports its
    // buffer through the addresses passed.
    STRING_RValue(&cursor, &buffer.start, &capacity, &value);
    if (buffer.start != nullptr) text += buffer.start;
}

// Restores the quoting counter on every way out.
struct QuotedMembers {
    // A counter rather than a flag: when a nested struct finishes its text, the outer one still
    // has quoting on for its remaining members.
    QuotedMembers() { ++g_incQuotesSTRING_RValue; }
    ~QuotedMembers() { --g_incQuotesSTRING_RValue; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Literals

void F_JSNewObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZTObjectBase* object = JS_NewPlainObject();
    FREE_RValue(&result);
    JSSetObject(result, object);
    CContextStackScope holder(object);
    // Arguments come in name, value pairs. With argc 5 the loop takes pairs 0-1 and 2-3 and
    // ignores argument 4, which has no value after it.
    for (int i = 0; args != nullptr && i + 1 < argc; i += 2) {
        const RValue& name = args[i];
        // A name that is not a usable string drops its whole pair; the pairs after it are still
        // stored.
        if (JSKind(name) != VALUE_STRING || name.pRefString == nullptr || name.pRefString->get() == nullptr) continue;
        const int id = Code_Variable_FindAlloc_Slot_From_Name(object, name.pRefString->get());
        if (id < 0) continue;
        RValue* cell = JS_MakeVariable(object, id);
        JS_AssignVariable(cell, args[i + 1]);
        // Written after the assignment, so the member ends with these flags whatever flags came
        // with the assigned value.
        cell->flags = JS_PROP_ALL;
    }
}

void F_NewHVLArray(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    FREE_RValue(&result);
    result.pRefArray = ARRAY_RefAlloc();  // made with its one reference counted
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    SZTArrayOwner owner;
    // Cleared before the first store, so that the elements are not set under an array owner left
    // by earlier code.
    g_CurrentArrayOwner = nullptr;
    CContextStackScope holder(AsObject(self));
    // Last first, so that the storage is sized once.
    for (int i = argc - 1; args != nullptr && i >= 0; --i) SET_RValue_Array(&result, &args[i], AsObject(self), i);
}

void F_JSNewProperty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZTObjectBase* accessor = JS_NewAccessorObject();
    FREE_RValue(&result);
    JSSetObject(result, accessor);
    if (args == nullptr) return;
    // Arguments: the setter, then the getter.
    if (argc > 1 && JSKind(args[1]) == VALUE_OBJECT && args[1].pObj != nullptr)
        JS_SetAccessorFunction(accessor, JS_HIDDEN_GETTER, args[1].pObj);
    // Each half is optional. If argument 0 is undefined and argument 1 a function, the accessor
    // gets a getter and no setter; without arguments it stays empty.
    if (argc > 0 && JSKind(args[0]) == VALUE_OBJECT && args[0].pObj != nullptr)
        JS_SetAccessorFunction(accessor, JS_HIDDEN_SETTER, args[0].pObj);
}

// ---------------------------------------------------------------------------
// Construction

void F_JSNewHVLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ZTObjectBase* object = JS_NewPlainObject();
    FREE_RValue(&result);
    // The object is put in result before any check, so the early returns below leave a plain
    // object there rather than a released value.
    JSSetObject(result, object);
    if (argc < 1 || args == nullptr) {
        ZTError("Trying to construct something that isn't a function");
        return;
    }

    const RValue* function = &args[0];
    const uint32_t kind = JSKind(args[0]);
    if (kind == VALUE_UNSET) {
        JSThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    // A number may be a script id; ScriptConstructor turns it into a method value. A number
    // outside the range, or one without a script, stays as it is and fails the function test
    // below.
    if (kind != VALUE_OBJECT && KindInSet(kind, KIND_MASK_NUMERIC)) {
        const int64_t id = INT64_RValue(&args[0]);
        if (id >= FUNCTION_ID_SCRIPT_BASE && id < INT32_MAX) {
            if (const RValue* made = ScriptConstructor(self, other, id)) function = made;
        }
    }
    if (!IsFunctionValue(*function)) {
        ZTError("Trying to construct something that isn't a function");
        return;
    }

    // The global variable may change while the constructor runs.
    ZTRValue method;
    // The constructor pointer is taken from this copy. Being declared before boundSelf, the copy
    // is destroyed after it, so the function is still held when boundSelf writes the old binding
    // back.
    COPY_RValue(&method, function);
    auto* constructor = static_cast<CScriptRef*>(method.pObj);
    object->m_pPrototype = constructor->m_pStatic;
    // Each place in this file that links an object to a non-null prototype follows the store with
    // this call; keep the two together.
    if (object->m_pPrototype != nullptr) DeterminePotentialRoot(object, object->m_pPrototype);
    CContextStackScope holder(object);
    ConstructedSelf boundSelf(constructor, object);
    if (constructor->m_callScript != nullptr) object->m_class = constructor->m_callScript->m_pName;
    if ((constructor->m_flags & ZTOBJ_FLAG_CONSTRUCTOR) == 0) ZTError("target function for 'new' must be a constructor");

    // argc is at least 1 here, so the count cannot be negative. Argument 0 is the function: with
    // argc 3 the constructor receives args[1] and args[2] as its arguments 0 and 1, by pointer and
    // not as copies.
    const int count = argc - 1;
    std::vector<ZTRValue*> pointers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pointers[static_cast<size_t>(i)] = static_cast<ZTRValue*>(&args[i + 1]);
    ZTRValue scratch;
    // The new object runs the constructor as self and the caller becomes other. What the
    // constructor returns lands in scratch and is dropped; result keeps the object.
    ZTHVL_CallMethod(AsInstance(object), self, scratch, count, method, pointers.data());
}

void F_CopyStatic(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || args == nullptr || self == nullptr) return;
    const int id = ZTGetInt32(args, 0);
    // Accepts a script id as well as a bare script index; both end up as the index Script_Data
    // takes.
    CScript* script = Script_Data(id >= FUNCTION_ID_SCRIPT_BASE ? id - FUNCTION_ID_SCRIPT_BASE : id);
    CCode* code = script != nullptr ? script->GetCode() : nullptr;
    if (code == nullptr || code->m_pStatic == nullptr) return;
    ZTObjectBase* object = AsObject(self);
    ZTObjectBase* prototype = object->m_pPrototype;
    if (prototype == nullptr) return;
    const RValue* marker = JS_FindVariable(prototype, g_staticSlotIndex);
    // Objects made by one constructor share its prototype, so once the marker is set there, later
    // ones return here and keep the values the prototype has by now.
    if (marker != nullptr && JSKind(*marker) != VALUE_UNSET) return;
    ZTHVL_CopyStatic(object, prototype, code->m_pStatic);
}

void ZTHVL_CopyStatic(ZTObjectBase* self, ZTObjectBase* destination, ZTObjectBase* source)
{
    if (destination == nullptr || source == nullptr) return;
    // The loop walks source's map while it adds variables to destination, so the two must differ.
    // When they are the same object only the copy is skipped; self is still linked below.
    if (destination != source && source->m_pVarMap != nullptr) {
        CContextStackScope holder(destination);
        const CVarMap* map = source->m_pVarMap;
        for (int i = 0; i < map->m_curSize; ++i) {
            const auto& entry = map->m_elements[i];
            // A hash of zero or less means the map slot holds no entry.
            if (entry.hash <= 0 || entry.v == nullptr || entry.k == g_staticSlotIndex) continue;
            JS_AssignVariable(JS_MakeVariable(destination, entry.k), *entry.v);
        }
    }
    if (self != nullptr) {
        self->m_pPrototype = destination;
        DeterminePotentialRoot(self, destination);
    }
}

// ---------------------------------------------------------------------------
// Constructors and setups

void JS_StandardBuiltInObjectConstructor(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ZTObjectBase* object = JS_NewPlainObject();
    FREE_RValue(&result);
    JSSetObject(result, object);
}

void JS_StandardScriptRefConstructor(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ZTObjectBase* function = JS_NewFunctionObject();
    FREE_RValue(&result);
    JSSetObject(result, function);
}

void JS_GenericObjectSetup(ZTObjectBase* object)
{
    if (object == nullptr) return;
    object->m_class = "Object";
    object->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
    JS_SetDefaultHooks(object);
    object->m_pPrototype = HVLPrototype();
    DeterminePotentialRoot(object, object->m_pPrototype);
}

void JS_GenericObjectConstructor(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Here result is input too, so unlike in the other constructors it must not be released first.
    // A value that is not an object is left alone.
    if (JSKind(result) == VALUE_OBJECT) JS_GenericObjectSetup(result.pObj);
}

void F_JSObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ZTObjectBase* object = JS_NewPlainObject();
    FREE_RValue(&result);
    JSSetObject(result, object);
    // self is the function being constructed through, not an instance. Anything else leaves result
    // as the plain object.
    ZTObjectBase* function = AsObject(self);
    if (function == nullptr || function->m_kind != OBJECT_KIND_SCRIPTREF) return;
    const RValue* prototype = JS_FindVariable(function, JS_HIDDEN_PROTOTYPE);
    // The prototype comes from the function's hidden variable, not from m_pStatic as in
    // F_JSNewHVLObject. If it is missing or not an object, the new object ends with no prototype
    // at all.
    object->m_pPrototype = prototype != nullptr && JSKind(*prototype) == VALUE_OBJECT ? prototype->pObj : nullptr;
    if (object->m_pPrototype != nullptr) DeterminePotentialRoot(object, object->m_pPrototype);
    auto* constructor = static_cast<CScriptRef*>(function);
    if (constructor->m_callScript == nullptr) return;
    JSOwnedValue scratch;
    // args goes on whole, because the function came in as self and takes no argument slot. The
    // return value is discarded.
    Call_ScriptRef(AsInstance(object), other, scratch.v, constructor, argc, args);
}

bool JS_RunDispose(ZTObjectBase* object)
{
    JSOwnedValue dispose;
    F_JS_Object_Get(object, dispose.v, "dispose");
    if (JSKind(dispose.v) != VALUE_OBJECT || !JS_IsCallable_Object(dispose.v.pObj)) return false;
    JSOwnedValue result;
    auto* self = AsInstance(object);
    // The object is both self and other. The true returned afterwards says only that the method
    // was called; its own return value is released unread.
    Call_ScriptRef(self, self, result.v, static_cast<CScriptRef*>(dispose.v.pObj), 0, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Struct text

int JS_AppendMembersText(std::string& text, ZTObjectBase* holder, ZTObjectBase* self)
{
    if (holder == nullptr || holder->m_pVarMap == nullptr) return 0;
    // Reading a value may run a getter that adds variables: walk the ids
    // taken before the first read.
    std::vector<int> ids;
    const CVarMap* map = holder->m_pVarMap;
    for (int i = 0; i < map->m_curSize; ++i) {
        const auto& entry = map->m_elements[i];
        if (entry.hash > 0 && entry.v != nullptr && JSKind(*entry.v) != VALUE_UNSET) ids.push_back(entry.k);
    }
    QuotedMembers quoted;
    int written = 0;
    for (int id : ids) {
        // Looked up again by id, since a getter run for an earlier member may have removed this
        // variable or changed the map.
        RValue* cell = holder->InternalReadZTVar(id);
        if (cell == nullptr || JSKind(*cell) == VALUE_UNSET) continue;
        // Counts the members written, not the ids walked, so a variable that vanished meanwhile
        // leaves no stray comma.
        if (written++ > 0) text += ", ";
        if (const char* name = Code_Variable_Find_Name(-1, id)) text += name;
        text += " : ";
        if (JSKind(*cell) == VALUE_UNDEFINED) {
            text += "undefined";
        } else if (JSKind(*cell) == VALUE_OBJECT && cell->pObj != nullptr && STRING_HasBeenVisited(cell->pObj)) {
            text += "\"Warning: recursive struct found\"";
        } else {
            JSOwnedValue value;
            // Resolves the cell for self, which may differ from holder, into a value released at
            // the end of each round.
            GET_RValue(&value.v, cell, self, ARRAY_INDEX_NO_INDEX, false, false);
            AppendValueText(text, value.v);
        }
    }
    return written;
}

void F_HVL_Object_prototype_toString(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    std::string text = "{ ";
    // Members a = 1 and b = "x" give { a : 1, b : "x" }. A null self or one without variables adds
    // nothing, leaving the braces with two spaces between them.
    JS_AppendMembersText(text, AsObject(self), AsObject(self));
    text += " }";
    ZTCreateString(&result, text.c_str());
}
