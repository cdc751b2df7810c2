// The property model over the variables of script objects.
#include "object-model/Javascript_Property.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Javascript_Array.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Scope.h"

// Implements reads, writes, definitions and deletions of named properties on script objects, with
// attributes carried in the flags word beside each value. Reads go through a get-own-property hook
// found on the object or its prototypes, and an unset result means not found. A put first asks
// JS_CanPut, then either runs a setter or hands a descriptor to the define hook, which falls back
// to JS_DefineOwnProperty_Internal. Accessor functions, whether script, native or compiled, all
// pass through RunAccessorFunction. Values from the plain reads are borrowed, so code that stores
// one must go through a counting copy such as JS_AssignVariable.
ZTObjectBase* g_ZTJSStandardBuiltInObjectPrototype = nullptr;

namespace {

// Code entry flag bit 0: the function reads an arguments object.
constexpr uint32_t kPropertyCodeFlagArgumentsObject = 1;

// Counts a stored undefined as absent too, unlike JS_HasProperty, which looks for unset alone.
// JS_CanPut and the define step therefore do not consult the attributes of a property that holds
// undefined.
inline bool IsAbsent(const RValue& value)
{
    const uint32_t kind = JSKind(value);
    return kind == VALUE_UNSET || kind == VALUE_UNDEFINED;
}

// A null cell and an unset one both mean no property here; a cell holding undefined still counts
// as set.
inline bool IsSetCell(const RValue* cell) { return cell != nullptr && JSKind(*cell) != VALUE_UNSET; }

// The function object an accessor's hidden variable holds, or null.
ZTObjectBase* AccessorFunction(ZTObjectBase* accessor, int slot)
{
    // The lookup creates nothing, and ptr is read as a function only under kind VALUE_ACCESSOR.
    // The slots of a fresh accessor object are unset, so they give null.
    const RValue* cell = JS_FindVariable(accessor, slot);
    if (cell == nullptr || JSKind(*cell) != VALUE_ACCESSOR) return nullptr;
    return static_cast<ZTObjectBase*>(cell->ptr);
}

// Same kind and same value, as the define step compares a property with a
// descriptor: numbers by value (NaN never equal), texts by bytes, undefined
// and null always, objects by pointer; any other kind never.
bool SameKindAndValue(const RValue& x, const RValue& y)
{
    const uint32_t kind = JSKind(x);
    // No conversion takes place between number kinds: real 1 and int32 1 differ here, although
    // both would reach the same numeric comparison below.
    if (kind != JSKind(y)) return false;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
        RValue out;
        out.val = 0.0;
        // The comparison leaves its answer in out.val, where nonzero means equal.
        JS_Global_abstractEqualityComparison(out, x, y);
        return out.val != 0.0;
    }
    case VALUE_STRING: {
        // A missing text buffer compares as the empty text, which keeps null away from strcmp.
        const char* a = x.pRefString != nullptr && x.pRefString->get() != nullptr ? x.pRefString->get() : "";
        const char* b = y.pRefString != nullptr && y.pRefString->get() != nullptr ? y.pRefString->get() : "";
        return std::strcmp(a, b) == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return x.pObj == y.pObj;
    default: return false;
    }
}

int DefineThroughHook(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag)
{
    return JS_DefineOwnProperty(object, name, descriptor, throwFlag);
}

// Runs one accessor function for receiver; result receives what it returns.
void RunAccessorFunction(ZTObjectBase* receiver, CScriptRef* function, RValue& result, int argc, RValue* args)
{
    // The native and compiled signatures take CInstance pointers, so the receiver is passed under
    // that type as both self and other. The forms of function are tried in order: script, native,
    // compiled, then the hidden routine; the first one present runs and the rest are skipped.
    auto* self = reinterpret_cast<CInstance*>(receiver);
    if (function->m_callScript != nullptr) {
        CCode* code = function->m_callScript->GetCode();
        if (code == nullptr) return;
        ZTObjectBase* locals = ZTAllocLocalStackNew(g_nLocalVariables);
        const RValue& scope = function->m_boundScope;
        // A function with a bound scope needs it linked to its locals before the code runs. The
        // collector is told about the new reference right after the pointer is stored.
        if (JSKind(scope) == VALUE_OBJECT && scope.pObj != nullptr) {
            locals->m_pScope = scope.pObj;
            DeterminePotentialRoot(locals, scope.pObj);
        }
        const uint32_t flags = code->m_flags;
        // A destructor does the release so that the locals are also freed when a script exception
        // passes through. Code flagged CODE_FLAG_KEEP_LOCALS keeps them past the call.
        struct LocalsRelease {
            ZTObjectBase* locals;
            bool keep;
            ~LocalsRelease()
            {
                if (!keep) JS_FreeLocals(locals);
            }
        } release{locals, (flags & CODE_FLAG_KEEP_LOCALS) != 0};
        // Starts as undefined, so without the flag the call below gets a null arguments object.
        // Being declared after the release guard, it is destroyed before the locals are freed.
        JSOwnedValue arguments;
        if ((flags & kPropertyCodeFlagArgumentsObject) != 0)
            CreateArgumentsObject(arguments.v, function, argc, args, false);
        VMProfiledCode profiled(code->m_index);
        CContextStackScope holder(receiver);
        VM::Exec(code, receiver, receiver, &result, locals, argc, args, 0,
                 JSKind(arguments.v) == VALUE_OBJECT ? arguments.v.pObj : nullptr);
        return;
    }
    if (function->m_builtin != nullptr) {
        CContextStackScope holder(receiver);
        ZTRunningBuiltin running(function->m_name);
        function->m_builtin(result, self, self, argc, args);
        return;
    }
    if (function->m_compiled != nullptr) {
        // Accessors made by compiled code hold compiled functions.
        CContextStackScope holder(receiver);
        // Compiled functions take an array of pointers to arguments rather than an array of
        // values. One entry is enough, as a getter passes no argument and a setter passes one.
        ZTRValue* pointers[1] = {argc > 0 ? static_cast<ZTRValue*>(&args[0]) : nullptr};
        function->m_compiled(self, self, static_cast<ZTRValue&>(result), argc, pointers);
        return;
    }
    using PFUNC_CppBuiltin = void (*)(ZTObjectBase* receiver, int index, RValue* value);
    // Last resort: a native routine kept as a raw pointer in a named member of the function
    // object.
    RValue* routine = function->FindValue("[[Call_Cpp_Builtin]]");
    if (routine != nullptr && JSKind(*routine) == VALUE_PTR && routine->ptr != nullptr) {
        CContextStackScope holder(receiver);
        // One signature serves both directions: with an argument the routine receives the value to
        // set, without one it receives result to fill in.
        reinterpret_cast<PFUNC_CppBuiltin>(routine->ptr)(receiver, 0, argc > 0 ? &args[0] : &result);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Small helpers

void JS_AssignVariable(RValue* cell, const RValue& value)
{
    // The copy is taken before the old content goes.
    RValue copy;
    COPY_RValue(&copy, &value);
    // If value is the cell's own content and holds the last reference, releasing first would
    // destroy it before it could be copied.
    FREE_RValue(cell);
    *cell = copy;
}

// Builds the number digit by digit: "12" gives 1, then 1 * 10 + 2 = 12, and "007" gives 7. A sign,
// a point or a space makes the name an ordinary one, and value is then left unwritten. Summing in
// a double avoids integer overflow on long names, at the cost of exactness.
bool JS_IsIndexName(const char* name, double* value)
{
    if (name == nullptr) return false;
    double number = 0.0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10.0 + (*p - '0');
    }
    if (value != nullptr) *value = number;
    return true;
}

bool JS_HasClass(const ZTObjectBase* object, const char* className)
{
    return object != nullptr && object->m_class != nullptr && std::strcmp(object->m_class, className) == 0;
}

RValue* JS_FindVariable(ZTObjectBase* object, int id)
{
    if (object == nullptr) return nullptr;
    // Ids inside the slot array are read directly; a negative id, one past the end, or an object
    // without slots goes to the variable map. The result can be null, so callers must check it.
    if (object->m_slots != nullptr && id >= 0 && static_cast<uint32_t>(id) < object->m_numVars)
        return &object->m_slots[id];
    return object->InternalReadZTVar(id);
}

RValue* JS_MakeVariable(ZTObjectBase* object, int id)
{
    // Unlike JS_FindVariable, this dereferences object unchecked, so the caller must pass a real
    // one.
    if (object->m_slots != nullptr && id >= 0 && static_cast<uint32_t>(id) < object->m_numVars)
        return &object->m_slots[id];
    return object->InternalGetZTVar(id);
}

bool JS_IsAccessorValue(const RValue& value)
{
    // The kind is tested before pObj is read, because the payload is a pointer to an object only
    // for that kind.
    return JSKind(value) == VALUE_OBJECT && value.pObj != nullptr && value.pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

PFUNC_GetOwnProperty JS_FindGetOwnPropertyHook(ZTObjectBase* object)
{
    for (ZTObjectBase* link = object; link != nullptr; link = link->m_pPrototype)
        if (link->m_getOwnProperty != nullptr) return link->m_getOwnProperty;
    return nullptr;
}

PFUNC_DefineOwnProperty JS_FindDefineOwnPropertyHook(ZTObjectBase* object)
{
    for (ZTObjectBase* link = object; link != nullptr; link = link->m_pPrototype)
        if (link->m_defineOwnProperty != nullptr) return link->m_defineOwnProperty;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reads

void JS_DefaultGetOwnProperty(ZTObjectBase* object, RValue& out, const char* name)
{
    JSSetUnset(out);
    // Without a variable map the object has no named variables to search, and out stays unset,
    // which callers read as not found.
    if (object == nullptr || object->m_pVarMap == nullptr || name == nullptr) return;
    const int id = Code_Variable_FindAlloc_Slot_From_Name(object, name);
    if (id < 0) return;
    // A plain copy that takes no reference, flags included, so the caller sees the property's
    // attributes together with its value.
    if (const RValue* cell = object->InternalReadZTVar(id)) out = *cell;
}

void JS_GetOwnProperty(ZTObjectBase* object, RValue& out, const char* name)
{
    JSSetUnset(out);
    // The hook may come from an ancestor, but it is called on object itself, so the answer still
    // concerns own properties only.
    if (PFUNC_GetOwnProperty hook = JS_FindGetOwnPropertyHook(object)) hook(object, out, name);
}

void JS_GetProperty(ZTObjectBase* object, RValue& out, const char* name)
{
    for (ZTObjectBase* link = object; link != nullptr; link = link->m_pPrototype) {
        // Looked up again for each link, since an ancestor may have a different hook from the one
        // that served the object below it. The link, not the starting object, is then passed to
        // the hook.
        PFUNC_GetOwnProperty hook = JS_FindGetOwnPropertyHook(link);
        // Without a hook here, none is further up either.
        if (hook == nullptr) break;
        JSSetUnset(out);
        hook(link, out, name);
        // The nearest link that has the property wins. A stored undefined also ends the walk and
        // hides a value of the same name further up.
        if (JSKind(out) != VALUE_UNSET) return;
    }
    JSSetUnset(out);
}

bool JS_HasProperty(ZTObjectBase* object, const char* name)
{
    RValue found;
    JS_GetProperty(object, found, name);
    // Only unset means missing, so a property whose value is undefined is reported as present.
    return JSKind(found) != VALUE_UNSET;
}

void F_JS_Object_Get(ZTObjectBase* object, RValue& out, const char* name)
{
    RValue found;
    JS_GetProperty(object, found, name);
    if (!JS_IsAccessorValue(found)) {
        // found is merely borrowed, while out must be owned by the caller, hence the counting
        // copy.
        COPY_RValue(&out, &found);
        return;
    }
    // Set before the getter check so that an accessor without a getter reads as undefined.
    SetUndefined(&out);
    const RValue* getter = JS_FindVariable(found.pObj, JS_HIDDEN_GETTER);
    if (getter == nullptr || IsAbsent(*getter)) return;
    Call_Accessor_Get(object, &out, &found);
}

// ---------------------------------------------------------------------------
// Writes

bool JS_CanPut(ZTObjectBase* object, const char* name)
{
    if (object == nullptr) return false;
    RValue own;
    JS_GetOwnProperty(object, own, name);
    // An own property decides alone: an accessor needs a setter, a data property needs the
    // writable bit. Only an absent one goes on to the prototype chain.
    if (!IsAbsent(own)) {
        if (JS_IsAccessorValue(own)) {
            const RValue* setter = JS_FindVariable(own.pObj, JS_HIDDEN_SETTER);
            return setter != nullptr && !IsAbsent(*setter);
        }
        return (own.flags & JS_PROP_WRITABLE) != 0;
    }
    if (object->m_pPrototype == nullptr) return object->IsExtensible();
    RValue inherited;
    // This walk starts at object again. An own property holding undefined is thus found first,
    // counts as absent, and leaves the decision to extensibility.
    JS_GetProperty(object, inherited, name);
    if (IsAbsent(inherited) || JS_IsAccessorValue(inherited)) return object->IsExtensible();
    // An inherited read-only data property also blocks the put, although the write would have
    // created an own property and left the ancestor alone.
    return (inherited.flags & JS_PROP_WRITABLE) != 0;
}

void JS_Object_Put(ZTObjectBase* object, RValue& value, const char* name, bool throwFlag)
{
    if (object == nullptr) return;
    // A refused put is silent unless the caller asked for an error.
    if (!JS_CanPut(object, name)) {
        if (throwFlag) ZTError("NoMessage");
        return;
    }
    RValue own;
    JS_GetOwnProperty(object, own, name);
    if (JSKind(own) != VALUE_UNSET && !JS_IsAccessorValue(own)) {
        // An existing data property keeps its attributes.
        RValue descriptor = value;
        // The incoming value carries flags of its own, which would otherwise replace the
        // attributes. A property with flags 5, enumerable and writable, stays at 5 whatever
        // value.flags holds.
        descriptor.flags = own.flags;
        double index = 0.0;
        if (JS_HasClass(object, "Array")) {
            // A digit name such as "12" addresses an array element, so it becomes the number key
            // 12 for JSArrayPut; other names on an array stay ordinary properties.
            if (JS_IsIndexName(name, &index)) {
                RValue array;
                JSSetObject(array, object);
                RValue key;
                JSSetReal(key, index);
                JSArrayPut(array, key, value);
            } else {
                DefineThroughHook(object, name, descriptor, false);
            }
        } else if (JS_HasClass(object, "Arguments")) {
            JS_Argument_Put(object, descriptor, name);
        } else {
            DefineThroughHook(object, name, descriptor, throwFlag);
        }
        return;
    }
    // Here the own property is either unset or an accessor. The walk includes the object itself,
    // so an own accessor is found before an inherited one.
    RValue inherited;
    JS_GetProperty(object, inherited, name);
    if (JS_IsAccessorValue(inherited)) {
        // The setter runs with the original object as receiver even when the accessor was found on
        // a prototype.
        Call_Accessor_Set(object, &value, &inherited);
        return;
    }
    RValue descriptor = value;
    // A property created by plain assignment is enumerable, configurable and writable.
    descriptor.flags = JS_PROP_ALL;
    DefineThroughHook(object, name, descriptor, throwFlag);
}

int JS_DefineOwnProperty(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag)
{
    PFUNC_DefineOwnProperty hook = JS_FindDefineOwnPropertyHook(object);
    // A null object also finds no hook and ends up in the internal define, which rejects it.
    if (hook == nullptr) hook = JS_DefineOwnProperty_Internal;
    return hook(object, name, descriptor, throwFlag);
}

int JS_DefineOwnPropertyRV(ZTObjectBase* object, const RValue& name, RValue& descriptor, bool throwFlag)
{
    // Names are not converted: anything but a text with a buffer is refused. The throw flag only
    // selects the result code here; no error is raised.
    if (JSKind(name) != VALUE_STRING || name.pRefString == nullptr || name.pRefString->get() == nullptr)
        return throwFlag ? JS_DEFINE_THROWN : JS_DEFINE_REJECTED;
    return JS_DefineOwnProperty(object, name.pRefString->get(), descriptor, throwFlag);
}

// Checks descriptor against the current property and stores it if the attributes permit. Refusals
// come back as a code, with JS_DEFINE_THROWN telling a caller that set throwFlag that the define
// was rejected.
int JS_DefineOwnProperty_Internal(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag)
{
    if (object == nullptr || name == nullptr) return JS_DEFINE_REJECTED;
    CContextStackScope holder(object);
    const int rejected = throwFlag ? JS_DEFINE_THROWN : JS_DEFINE_REJECTED;

    RValue current;
    JSSetUnset(current);
    PFUNC_GetOwnProperty hook = JS_FindGetOwnPropertyHook(object);
    if (hook != nullptr) hook(object, current, name);
    // A missing property, or one holding undefined, is stored with the descriptor's own flags.
    // Only extensibility can refuse it.
    if (hook == nullptr || IsAbsent(current)) {
        if (!object->IsExtensible()) return rejected;
        const int id = Code_Variable_FindAlloc_Slot_From_Name(object, name);
        if (id < 0) return JS_DEFINE_DONE;
        JS_AssignVariable(JS_MakeVariable(object, id), descriptor);
        return JS_DEFINE_DONE;
    }
    // An unset descriptor asks for no change, so the existing property already satisfies it.
    if (JSKind(descriptor) == VALUE_UNSET) return JS_DEFINE_DONE;
    if (SameKindAndValue(current, descriptor) && current.flags == descriptor.flags) return JS_DEFINE_DONE;

    uint32_t flags = descriptor.flags;
    const bool configurable = (current.flags & JS_PROP_CONFIGURABLE) != 0;
    // A property that is not configurable can gain neither the configurable nor the enumerable
    // bit. With current flags 4, a descriptor with flags 5 is rejected for its new enumerable bit.
    if (!configurable && ((descriptor.flags & JS_PROP_CONFIGURABLE) != 0 ||
                          ((descriptor.flags & JS_PROP_ENUMERABLE) != 0 && (current.flags & JS_PROP_ENUMERABLE) == 0)))
        return rejected;
    const bool currentAccessor = JS_IsAccessorValue(current);
    const bool newAccessor = JS_IsAccessorValue(descriptor);
    if (currentAccessor != newAccessor) {
        // Turning a data property into an accessor, or the reverse, is allowed only while it is
        // configurable.
        if (!configurable) return rejected;
        const uint32_t kept = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
        // Enumerable and configurable survive only if both sides have them, while the other bits
        // come from the descriptor. With descriptor 7 and current 2 this gives 4 | 2 = 6, so
        // enumerable is dropped.
        flags = (descriptor.flags & ~kept) | (descriptor.flags & current.flags & kept);
    } else if (currentAccessor) {
        ZTError("these are both accessors i guess??");
    } else if (!configurable && (current.flags & JS_PROP_WRITABLE) == 0) {
        // A locked, read-only property accepts only its present value, and never a return to
        // writable.
        if ((descriptor.flags & JS_PROP_WRITABLE) != 0 || !SameKindAndValue(current, descriptor)) return rejected;
    }

    const int id = Code_Variable_Find_Slot_From_Name(object, name);
    // The hook may have reported a property for which no variable of that name is registered, so
    // the name is added here.
    if (id < 0) {
        object->Add(name, descriptor, static_cast<int>(flags));
        return JS_DEFINE_DONE;
    }
    RValue* cell = JS_MakeVariable(object, id);
    JS_AssignVariable(cell, descriptor);
    // Must follow the assignment, which copies the descriptor's flags and would overwrite the
    // merged ones.
    cell->flags = flags;
    return JS_DEFINE_DONE;
}

// Gives the same answer twice, as a boolean in out and as 1.0 or 0.0. out's old content is
// released near the end, so it must hold a valid value on entry.
double JS_DeleteProperty(ZTObjectBase* object, RValue& out, const char* name, bool strict)
{
    bool deleted = false;
    double index = 0.0;
    if (object == nullptr) {
        // The test for an empty name is needed because JS_IsIndexName accepts the empty text as
        // index 0, which would clear the first element.
        deleted = true;
    } else if (name != nullptr && name[0] != '\0' && JS_IsIndexName(name, &index) &&
               (JS_HasClass(object, "Array") || JS_HasClass(object, "Arguments"))) {
        const RValue* holder = JS_FindVariable(object, JS_HIDDEN_ELEMENTS);
        ZTObjectBase* elements = holder != nullptr && JSKind(*holder) == VALUE_OBJECT ? holder->pObj : nullptr;
        // The bound keeps the cast to int below inside the element slots.
        if (elements != nullptr && index < static_cast<double>(elements->m_numVars)) {
            RValue* element = JS_MakeVariable(elements, static_cast<int>(index));
            FREE_RValue(element);
            // The element is emptied in place: later elements do not move and the slot count stays
            // the same.
            SetUndefined(element);
            deleted = true;
        }
    } else {
        const int id = name != nullptr ? Code_Variable_Find_Slot_From_Name(object, name) : -1;
        RValue* cell = id >= 0 ? JS_FindVariable(object, id) : nullptr;
        // Deleting what does not exist counts as success.
        if (!IsSetCell(cell)) {
            deleted = true;
        } else if ((cell->flags & JS_PROP_CONFIGURABLE) != 0) {
            FREE_RValue(cell);
            SetUndefined(cell);
            // The cell stays allocated; its unset kind is what makes later reads report the
            // property as missing. The payload was released first, as an unset cell no longer
            // shows what it held.
            cell->kind = VALUE_UNSET;
            deleted = true;
        } else if (strict) {
            ZTError("Trying to delete a non-configurable variable in a strict mode script.");
        }
    }
    FREE_RValue(&out);
    JSSetBool(out, deleted);
    return deleted ? 1.0 : 0.0;
}

// ---------------------------------------------------------------------------
// Accessors

void Call_Accessor_Get(ZTObjectBase* receiver, RValue* out, RValue* accessor)
{
    if (out == nullptr || accessor == nullptr || !JS_IsAccessorValue(*accessor)) return;
    // Overwrites out without releasing it, so out must own nothing on entry. It also fixes the
    // result as undefined for a getter that is missing or returns nothing.
    SetUndefined(out);
    ZTObjectBase* function = AccessorFunction(accessor->pObj, JS_HIDDEN_GETTER);
    if (function == nullptr || function->m_kind != OBJECT_KIND_SCRIPTREF) return;
    RunAccessorFunction(receiver, static_cast<CScriptRef*>(function), *out, 0, nullptr);
}

void Call_Accessor_Set(ZTObjectBase* receiver, RValue* value, RValue* accessor)
{
    if (value == nullptr || accessor == nullptr || !JS_IsAccessorValue(*accessor)) return;
    // A write to an accessor without a setter is ignored; the accessor stays.
    ZTObjectBase* function = AccessorFunction(accessor->pObj, JS_HIDDEN_SETTER);
    if (function == nullptr) return;
    if (function->m_kind != OBJECT_KIND_SCRIPTREF) {
        ZTAssertFailed("obj->m_kind == OBJECT_KIND_SCRIPTREF", __FILE__, __LINE__);
        return;
    }
    // Receives whatever the setter returns, which is dropped and released even if the setter
    // throws.
    JSOwnedValue scratch;
    RunAccessorFunction(receiver, static_cast<CScriptRef*>(function), scratch.v, 1, value);
}

ZTObjectBase* JS_NewAccessorObject()
{
    // Two slots, matching hidden ids 0 and 1, both unset so that neither function is present yet.
    return ZTObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
}

void JS_SetAccessorFunction(ZTObjectBase* accessor, int slot, ZTObjectBase* function)
{
    RValue* cell = JS_MakeVariable(accessor, slot);
    FREE_RValue(cell);
    cell->ptr = function;
    cell->flags = 0;
    cell->kind = VALUE_ACCESSOR;
    // The cell holds a bare pointer, so the collector has to be told that the accessor now refers
    // to the function.
    if (function != nullptr) DeterminePotentialRoot(accessor, function);
}

// ---------------------------------------------------------------------------
// Descriptors

int F_JS_ToPropertyDescriptor(RValue& descriptor, const RValue& source)
{
    if (JSKind(source) != VALUE_OBJECT || source.pObj == nullptr) return JS_STATUS_NO_VALUE;
    ZTObjectBase* object = source.pObj;
    SetUndefined(&descriptor);
    bool dataSeen = false;
    RValue field;
    if (JS_HasProperty(object, "value")) {
        JS_GetProperty(object, field, "value");
        descriptor = field;
        // The copied flags describe the field "value" of the source object, not the property being
        // described, so they are cleared before the attributes are gathered.
        descriptor.flags = 0;
        dataSeen = true;
    }
    static const struct {
        const char* name;
        uint32_t bit;
    } kAttributes[] = {{"enumerable", JS_PROP_ENUMERABLE},
                       {"configurable", JS_PROP_CONFIGURABLE},
                       {"writable", JS_PROP_WRITABLE}};
    for (const auto& attribute : kAttributes) {
        if (!JS_HasProperty(object, attribute.name)) continue;
        JS_GetProperty(object, field, attribute.name);
        // Bits add up: enumerable and writable true with configurable missing gives 1 | 4 = 5. A
        // missing field leaves its bit clear.
        if (JS_ToBoolean(field)) descriptor.flags |= attribute.bit;
        // The mere presence of "writable" marks a data descriptor, even when it is false.
        if (attribute.bit == JS_PROP_WRITABLE) dataSeen = true;
    }
    static const struct {
        const char* name;
        int slot;
    } kFunctions[] = {{"get", JS_HIDDEN_GETTER}, {"set", JS_HIDDEN_SETTER}};
    for (const auto& entry : kFunctions) {
        if (!JS_HasProperty(object, entry.name)) continue;
        JS_GetProperty(object, field, entry.name);
        const uint32_t kind = JSKind(field);
        if (kind != VALUE_UNDEFINED && !JS_IsCallable(field)) return JS_STATUS_NO_VALUE;
        // "value" or "writable" cannot be combined with "get" or "set".
        if (dataSeen) return JS_STATUS_NO_VALUE;
        // The table lists "get" first, so it starts the accessor object; "set" joins that object,
        // or makes one if there was no "get".
        if (entry.slot == JS_HIDDEN_GETTER || !JS_IsAccessorValue(descriptor)) {
            // JSSetObject zeroes the flags, so the attributes gathered above are saved and put
            // back.
            const uint32_t flags = descriptor.flags;
            JSSetObject(descriptor, JS_NewAccessorObject());
            descriptor.flags = flags;
        }
        // An explicit undefined leaves the slot unset, the same as no function.
        if (kind == VALUE_OBJECT) JS_SetAccessorFunction(descriptor.pObj, entry.slot, field.pObj);
    }
    return JS_STATUS_OK;
}

void F_JS_FromPropertyDescriptor(RValue& out, const RValue& descriptor)
{
    const uint32_t kind = JSKind(descriptor);
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        SetUndefined(&out);
        return;
    }
    ZTObjectBase* object = JS_NewPlainObject();
    JSSetObject(out, object);
    // value is taken by copy because the define call needs a modifiable descriptor. Its flags
    // become the attributes of the field on the new object.
    auto define = [object](const char* name, RValue value) { JS_DefineOwnProperty(object, name, value, false); };
    auto boolean = [](bool b) {
        RValue value;
        JSSetBool(value, b);
        value.flags = JS_PROP_ALL;
        return value;
    };
    if (JS_IsAccessorValue(descriptor)) {
        static const struct {
            const char* name;
            int slot;
        } kFunctions[] = {{"get", JS_HIDDEN_GETTER}, {"set", JS_HIDDEN_SETTER}};
        // Both fields are defined in either case; a missing function shows up as undefined.
        for (const auto& entry : kFunctions) {
            RValue function;
            ZTObjectBase* held = AccessorFunction(descriptor.pObj, entry.slot);
            if (held != nullptr)
                JSSetObject(function, held);
            else
                SetUndefined(&function);
            function.flags = JS_PROP_ALL;
            define(entry.name, function);
        }
    } else {
        RValue value = descriptor;
        value.flags |= JS_PROP_ALL;
        define("value", value);
        // Reads the bits from descriptor, since value has just had all three forced on.
        define("writable", boolean((descriptor.flags & JS_PROP_WRITABLE) != 0));
    }
    define("enumerable", boolean((descriptor.flags & JS_PROP_ENUMERABLE) != 0));
    define("configurable", boolean((descriptor.flags & JS_PROP_CONFIGURABLE) != 0));
}

bool JS_IsDataDescriptor(const RValue& descriptor)
{
    // Undefined counts as data, because only unset stands for a descriptor without content.
    return JSKind(descriptor) != VALUE_UNSET && !JS_IsAccessorValue(descriptor);
}

bool JS_IsAccessorDescriptor(const RValue& descriptor) { return JS_IsAccessorValue(descriptor); }

bool JS_IsGenericDescriptor(const RValue& descriptor) { return JSKind(descriptor) == VALUE_UNSET; }

bool JS_SameValue(const RValue& x, const RValue& y) { return SameKindAndValue(x, y); }

// ---------------------------------------------------------------------------
// Objects the model makes

void JS_SetDefaultHooks(ZTObjectBase* object)
{
    object->m_getOwnProperty = JS_DefaultGetOwnProperty;
    object->m_deleteProperty = JS_DeleteProperty;
    object->m_defineOwnProperty = JS_DefineOwnProperty_Internal;
}

void JS_StandardObjectSetup(ZTObjectBase* object)
{
    object->m_pPrototype = g_ZTJSStandardBuiltInObjectPrototype;
    // The prototype may be null, and then there is no reference to report to the collector.
    if (object->m_pPrototype != nullptr) DeterminePotentialRoot(object, object->m_pPrototype);
    object->m_class = "Object";
    object->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
    JS_SetDefaultHooks(object);
}

ZTObjectBase* JS_NewPlainObject()
{
    RValue made;
    made.flags = 0;
    ZTSetInstance(&made);
    JS_StandardObjectSetup(made.pObj);
    return made.pObj;
}

ZTObjectBase* JS_NewFunctionObject()
{
    RValue made;
    made.flags = 0;
    ZTSetScriptRef(&made);
    ZTObjectBase* function = made.pObj;
    function->m_pPrototype = JS_Standard_Builtin_Function_Prototype;
    if (function->m_pPrototype != nullptr) DeterminePotentialRoot(function, function->m_pPrototype);
    function->m_class = "Function";
    function->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
    JS_SetDefaultHooks(function);
    return function;
}

ZTObjectBase* JS_SetupFunction(PFUNC_JSBuiltin handler, int argc, bool isConstructor)
{
    auto* function = static_cast<CScriptRef*>(JS_NewFunctionObject());
    function->m_builtin = handler;
    function->m_hasInstance = HasInstance;
    // Functions that are not constructors keep the construct hook they were allocated with.
    if (isConstructor) function->m_construct = JS_StandardBuiltInObjectConstructor;
    // Flags 0 make "length" read-only, hidden from enumeration and not deletable.
    function->Add("length", static_cast<double>(argc), 0);
    return function;
}

ZTObjectBase* JS_NewPrototypeObject(const char* className, PFUNC_JSBuiltin toString)
{
    RValue made;
    made.flags = 0;
    ZTSetInstance(&made);
    ZTObjectBase* prototype = made.pObj;
    // Ends the chain here, so lookups that reach this object stop after it.
    prototype->m_pPrototype = nullptr;
    prototype->m_class = className;
    prototype->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
    // Configurable and writable, 2 | 4 = 6: scripts can replace or delete it, but it is not
    // enumerable.
    prototype->Add("toString", JS_SetupFunction(toString, 0, false), JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
    // No define hook is set, so defines on this object fall back to the internal one in
    // JS_DefineOwnProperty.
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    return prototype;
}

ZTObjectBase* JS_SetupProperty(PFUNC_JSBuiltin getter, PFUNC_JSBuiltin setter)
{
    ZTObjectBase* accessor = JS_NewAccessorObject();
    // Each function object is stored as soon as it is made, which ties it to the accessor for the
    // collector.
    JS_SetAccessorFunction(accessor, JS_HIDDEN_GETTER, JS_SetupFunction(getter, 0, false));
    JS_SetAccessorFunction(accessor, JS_HIDDEN_SETTER, JS_SetupFunction(setter, 0, false));
    return accessor;
}
