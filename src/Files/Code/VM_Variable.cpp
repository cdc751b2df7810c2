// Push, pop and break instructions: constants and variables onto the stack,
// stores into every scope a variable can live in, discards, and the break
// codes for array access, array owners, statics and the debugger breakpoint.
#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Exec_Internal.h"
#include "Files/Code/VM_Operand.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Function_Javascript.h"
#include "object-model/Javascript_Array.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Core.h"

using namespace vmstack;

// While this is set, DoPush and DoPop pass over the direct roads, so a traced access runs through
// the general road, which does the printing.
extern bool g_fVMDebug;

// One parking place for g_pArraySetContainer: break -8 copies it here, and break -9 puts it back
// and clears this. There is no stack behind it, so a second -8 before the -9 replaces what the
// first one parked.
RefDynamicArrayOfRValue* g_pSavedArraySetContainer = nullptr;

namespace {

// Scopes from zero up are numbers of objects or instances and go to the calls that take a number.
// The negative ones below name a place instead, and ReadVariable, WriteVariable and DeleteVariable
// switch on them.
constexpr int32_t kScopeSelf = -1;
constexpr int32_t kScopeOther = -2;
constexpr int32_t kScopeAll = -3;
constexpr int32_t kScopeNoone = -4;
constexpr int32_t kScopeGlobal = -5;
constexpr int32_t kScopeBuiltin = -6;
constexpr int32_t kScopeLocal = -7;
constexpr int32_t kScopeLocalOrSelf = -8;
constexpr int32_t kScopeStackTop = -9;
constexpr int32_t kScopeMember = -10;
constexpr int32_t kScopeChain = -11;
constexpr int32_t kScopeEnclosingLocal = -12;
constexpr int32_t kScopeEnclosingArgument = -13;
constexpr int32_t kScopeNotSet = -14;
constexpr int32_t kScopeArgument = -15;
constexpr int32_t kScopeStatic = -16;

inline CInstance* VariableAsInstance(ZTObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// A variable reference: its slot, array index, scope and the two flags the
// variable read takes, with the values that scopes -9 and -10 name.
struct VarRef {
    // Stays -1 when the word has no operand, since the slot comes from the operand's low bits.
    int32_t slot = -1;
    int32_t index = ARRAY_INDEX_NO_INDEX;
    int32_t scope = 0;
    // Asks a read to turn the variable into an array first if it is not one yet; ReadLocal shows
    // the effect. mayGrow is set only together with it.
    bool prepare = false;
    bool mayGrow = false;
    RValue container = MakeUndefined();  // -9 the instance value, -10 the container
    RValue key = MakeUndefined();        // -10 the key
    // A scope from the stack named -9 or -10 where the checks did not prove
    // the values those scopes take: nothing below it is read.
    bool malformed = false;
};

// Pops the reference operands that start at p: the array index, then the
// scope, then the values of stack-top and member scopes. Returns the address
// after them.
unsigned char* DecodeReference(uint32_t word, const unsigned char* operand, unsigned char* p, bool push, VarRef& r,
                               const VMExec* exec)
{
    // Remembers where the scope came from, because a scope carried in the word and one popped at
    // run time are held to different rules for stack-top and member references.
    bool scopeFromStack = false;
    if ((word & VM_OPERAND_BIT) == 0) {
        r.scope = VM_Low16(word);
    } else {
        // The low 27 bits are the slot and the top four are flags: 0x80000000 no index, 0x40000000
        // an instance number, 0x20000000 scope in the word, 0x10000000 prepare. So 0xA0000005 is
        // slot 5 with nothing popped, while 0x20000005 is slot 5 with a 4-byte index on the stack.
        const uint32_t ref = Load<uint32_t>(operand);
        r.slot = static_cast<int32_t>(ref & 0x7FFFFFF);
        r.prepare = (ref & 0x10000000u) != 0;
        const bool noIndex = (ref & 0x80000000u) != 0;
        r.mayGrow = noIndex && r.prepare;
        // A push with both the no-index and the prepare bit still has an index on the stack. A pop
        // passes push as false and leaves those 4 bytes alone, so the flag must match the
        // instruction or everything read after it is off by 4.
        if (!noIndex || (push && r.mayGrow)) {
            r.index = Load<int32_t>(p);
            p += 4;
        }
        if ((ref & 0x20000000u) != 0) {
            r.scope = VM_Low16(word);
        } else {
            // The scope lies under the index, so it can be read only after the index has been
            // stepped over.
            r.scope = Load<int32_t>(p);
            p += 4;
            scopeFromStack = true;
        }
        if ((ref & 0x40000000u) != 0) {
            // An instance id taken from the stack may be any number: one past
            // the largest scope is no reference the code can have been made with.
            if (r.scope > INT32_MAX - TARGET_FIRST_INSTANCE_ID) {
                r.malformed = true;
                return p;
            }
            // The test above keeps this sum inside int32_t. The stack-top and member tests come
            // after it, so they see the final scope.
            r.scope += TARGET_FIRST_INSTANCE_ID;
        }
    }
    // Taking 16 or 32 more bytes on the word of a number found at run time needs the
    // kStackOperands mark for the instruction at lastOffs. On failure the index and scope are
    // already stepped over, but container and key are still undefined, so there is nothing to
    // release.
    if (scopeFromStack && (r.scope == kScopeStackTop || r.scope == kScopeMember) &&
        (VM_CheckFlags(exec, exec->lastOffs) & VMCheck::kStackOperands) == 0) {
        r.malformed = true;
        return p;
    }
    // From here the values belong to the reference: the stack grows downwards, moving p up gives
    // their entries away, and the caller must end with ReleaseReference. A member scope has the
    // container nearest the top and the key 16 bytes below it.
    if (r.scope == kScopeStackTop) {
        r.container = LoadValue(p);
        p += 16;
    } else if (r.scope == kScopeMember) {
        r.container = LoadValue(p);
        r.key = LoadValue(p + 16);
        p += 32;
    }
    return p;
}

// Must run once for each decoded reference, on the exception paths too. For scopes other than -9
// and -10 both values are still undefined, so callers need not look at the scope first.
void ReleaseReference(VarRef& r)
{
    FREE_RValue(&r.container);
    FREE_RValue(&r.key);
}

const char* VariableName(int32_t scope, int32_t slot) { return Code_Variable_Find_Name(scope, slot); }

const char* ObjectName(const VMExec* exec, int32_t scope, int32_t slot)
{
    return Variable_GetObjectName(VariableAsInstance(exec->pSelf), VariableAsInstance(exec->pOther), scope, slot);
}

// The last argument picks the kind of script error: callers pass true for a container that was
// unset, which gives a ReferenceError, and false for one that held an unusable value, which gives
// a TypeError.
void ReportUnresolved(const VMExec* exec, const VarRef& r, bool reference)
{
    char message[ZT_ERROR_MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "Variable %s.%s(%d, %d) cannot be resolved.", ObjectName(exec, r.scope, r.slot),
                  VariableName(r.scope, r.slot), r.slot, r.index);
    if (reference)
        JSThrowReferenceError(message);
    else
        JSThrowTypeError(message);
}

// Strings and references count here, so a stack-top read turns them into an instance number as
// well. WriteVariable takes strings out again with a test of its own.
inline bool IsNumericKind(uint32_t kind)
{
    kind &= MASK_KIND_RVALUE;
    return kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_INT32 || kind == VALUE_INT64 ||
           kind == VALUE_BOOL || kind == VALUE_REF;
}

inline bool IsObjectKind(uint32_t kind)
{
    // A pointer value is no object to look into: ptr() makes one of any number.
    return (kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
}

// The first live instance a stack-top value names, through a with-iterator.
ZTObjectBase* InstanceOfValue(const VMExec* exec, const RValue& value)
{
    const int target = INT32_RValue(&value);
    WithObjIterator it(target, VariableAsInstance(exec->pSelf), VariableAsInstance(exec->pOther), false);
    for (ZTObjectBase* object = *it; object != nullptr; it.Next(), object = *it) {
        // Something that is not an instance is taken as it is. An instance must also pass
        // IsFoundById, otherwise the iterator moves on to the next candidate.
        if (object->m_kind != OBJECT_KIND_INSTANCE) return object;
        if (static_cast<CInstance*>(object)->IsFoundById()) return object;
    }
    // Reached when the iterator runs out without a match. The null tells ReadVariable to answer
    // that the read failed.
    ZTError("Unable to find instance for object index %d", target);
    return nullptr;
}

inline RValue* FindCell(ZTObjectBase* object, int32_t slot) { return Variable_FindCell(object, slot); }
inline RValue* MakeCell(ZTObjectBase* object, int32_t slot) { return Variable_MakeCell(object, slot); }

// Reads a cell of a holder with GET_RValue, the holder recorded as the read container.
bool ReadCell(RValue* out, RValue* cell, ZTObjectBase* holder, const VMExec* exec, const VarRef& r)
{
    // The holder is recorded for the length of the call and cleared once it returns, so a later
    // GET_RValue made elsewhere, such as the one in break -2, does not see this holder.
    g_pGetRValueContainer = holder;
    const bool ok = GET_RValue(out, cell, exec->pSelf, r.index, r.prepare, r.mayGrow);
    g_pGetRValueContainer = nullptr;
    return ok;
}

// Stores into a cell of a holder with the holder as the collector's context.
void WriteCell(ZTObjectBase* holder, RValue* cell, RValue* value, const VMExec* exec, int32_t index)
{
    // The push and the pop must stay paired around the store. The holder may be null: arguments
    // and arrays taken from the stack are written without an owning object.
    PushContextStack(holder);
    SET_RValue(cell, value, exec->pSelf, index);
    PopContextStack(1);
}

bool ReadLocal(ZTObjectBase* locals, RValue* out, const VMExec* exec, const VarRef& r)
{
    // The output is still unset here, as it is when the cell is missing two lines down. DoPush
    // looks for unset before it looks at the answer, so both end in the same "not set before
    // reading it" report.
    if (locals == nullptr || locals->m_numVars == 0) return false;
    RValue* cell = r.prepare ? MakeCell(locals, r.slot) : FindCell(locals, r.slot);
    if (cell == nullptr) return true;  // read as unset
    // With prepare, whatever else the cell held gives way to an empty array, so that the read
    // below finds an array to work on.
    if (r.prepare && (cell->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) Variable_MakeEmptyArray(cell, locals);
    return ReadCell(out, cell, locals, exec, r);
}

// The locals object of the enclosing function d levels up, or null.
ZTObjectBase* EnclosingLocals(const VMExec* exec, int depth)
{
    ZTObjectBase* scope = exec->pLocals;
    // Depth 0 gives the running function's own locals. A chain shorter than the depth ends in
    // null, which callers have to test.
    for (int i = 0; i < depth && scope != nullptr; ++i) scope = scope->m_pScope;
    return scope;
}

// The cell of an enclosing argument: low byte of the slot the argument, next byte the depth.
RValue* EnclosingArgument(const VMExec* exec, int32_t slot)
{
    // Slot 0x0203 is argument 3 of the function two levels up.
    const int n = slot & 0xFF;
    const int depth = (slot >> 8) & 0xFF;
    // Depth 0 means the running call, whose arguments lie in the Argument array and not in an
    // object; the number is held against g_ArgumentCount before it is used.
    if (depth == 0) return n < g_ArgumentCount && Argument != nullptr ? &Argument[n] : nullptr;
    ZTObjectBase* scope = EnclosingLocals(exec, depth);
    if (scope == nullptr) return nullptr;
    // For an outer function the arguments are reached in two steps: slot 0 of its locals must hold
    // an object, and slot 1 of that object must hold another, whose cells are the arguments by
    // number. A link of another kind or a null one gives null rather than being followed.
    const RValue* first = FindCell(scope, 0);
    if (first == nullptr || (first->kind & MASK_KIND_RVALUE) != VALUE_OBJECT || first->pObj == nullptr) return nullptr;
    const RValue* second = FindCell(first->pObj, 1);
    if (second == nullptr || (second->kind & MASK_KIND_RVALUE) != VALUE_OBJECT || second->pObj == nullptr)
        return nullptr;
    return MakeCell(second->pObj, n);
}

// The first locals object of the chain whose slot holds a set value.
ZTObjectBase* LocalsHolding(const VMExec* exec, int32_t slot)
{
    // The walk starts at the innermost function, so an inner local hides an outer one with the
    // same slot. An unset cell does not stop it, but one holding undefined does.
    for (ZTObjectBase* scope = exec->pLocals; scope != nullptr; scope = scope->m_pScope) {
        const RValue* cell = FindCell(scope, slot);
        if (cell != nullptr && cell->kind != VALUE_UNSET) return scope;
    }
    return nullptr;
}

// The argument a slot of scope -15 names: s + 1 the argument array with the
// index, s + 2 + k argument k. Null outside the run's arguments.
RValue* ArgumentCell(int32_t slot, int32_t& index)
{
    // With s at 100, slot 101 and index 3 give argument 3, while slot 104 gives argument 2 and
    // keeps its index for an element inside that argument.
    const int32_t s = g_nStartGlobalVariables;
    int32_t k;
    if (slot == s + 1) {
        k = index;
        // The index has done its work by choosing the argument. Left in place, it would be applied
        // a second time to the argument's own value.
        index = ARRAY_INDEX_NO_INDEX;
    } else {
        k = slot - (s + 2);
    }
    // The lower bound matters as much as the upper one: slot s itself comes out as k = -2.
    if (k < 0 || k >= g_ArgumentCount || Argument == nullptr) return nullptr;
    return &Argument[k];
}

// On false for a bad slot or a missing getter, out is left as the caller set it. DoPushBuiltin
// relies on this to push its 0.0. self may be null.
bool ReadBuiltin(int32_t slot, int32_t index, ZTObjectBase* self, RValue* out)
{
    if (slot < 0 || slot >= builtin_numb) return false;
    PFUNC_GetVariable getter = builtin_variables[slot].f_getroutine;
    return getter != nullptr && getter(VariableAsInstance(self), index, out);
}

// The read of a member scope (-10).
bool ReadMember(VMExec* exec, VarRef& r, RValue* out)
{
    RValue& container = r.container;
    const uint32_t kind = container.kind & MASK_KIND_RVALUE;
    if (kind == VALUE_ARRAY) {
        // GET_RValue works on a plain copy of the container. No reference is taken for the copy
        // and none is released; r still owns the array until ReleaseReference.
        RValue copy = container;
        VarRef element = r;
        // The key becomes a whole index by truncation, so 2.7 reads element 2. It goes into a copy
        // of the reference so that r.index keeps the value the messages print.
        element.index = static_cast<int32_t>(REAL_RValue(&r.key));
        return ReadCell(out, &copy, nullptr, exec, element);
    }
    ZTObjectBase* object = nullptr;
    if (IsObjectKind(kind)) {
        object = static_cast<ZTObjectBase*>(container.ptr);
    } else if (kind == VALUE_UNDEFINED) {
        if (g_fJSIgnoreBadRefs) return true;
        ReportUnresolved(exec, r, false);
        return true;
    } else if (container.kind == VALUE_UNSET) {
        ReportUnresolved(exec, r, true);
        *out = MakeUndefined();
        return true;
    } else {
        // Values of the remaining kinds are read as a number and looked up as the id of an object.
        const int id = INT32_RValue(&container);
        object = reinterpret_cast<ZTObjectBase*>(ZTHVL_GetObject(VariableAsInstance(exec->pSelf), VariableAsInstance(exec->pOther), id));
        if (object == nullptr) {
            ZTError("Unable to get object for index %d\n", id);
            return false;
        }
    }
    if (object == nullptr) return false;
    // Objects of class "Array" answer to the key itself through JSArrayGet; other objects need the
    // key as a property name and take the road below.
    if (object->m_class != nullptr && std::strcmp(object->m_class, "Array") == 0) {
        // Rebuilt as an object value because the container may have been just a number that led to
        // the object.
        RValue objectValue = container;
        objectValue.kind = VALUE_OBJECT;
        objectValue.pObj = object;
        JSArrayGet(objectValue, r.key, *out);
        return true;
    }
    // The name is a value of its own with a string reference, so it is released on the failing
    // path as well as after the lookup.
    RValue name = MakeUndefined();
    if (F_JS_ToString(name, r.key) != JS_STATUS_OK) {
        FREE_RValue(&name);
        return false;
    }
    // Starts as unset to tell a missing property from one that holds undefined. A missing one is
    // handed on as undefined, so reading it raises no "not set" report in DoPush.
    RValue found;
    found.kind = VALUE_UNSET;
    found.v64 = 0;
    found.flags = 0;
    // The read hands over its own reference: the pushed value takes it.
    F_JS_Object_Get(object, found, name.pRefString != nullptr ? name.pRefString->get() : "");
    FREE_RValue(&name);
    *out = found.kind == VALUE_UNSET ? MakeUndefined() : found;
    return true;
}

// Reads the variable a push names into out (unset when it holds nothing).
bool ReadVariable(VMExec* exec, VarRef& r, RValue* out)
{
    ZTObjectBase* self = exec->pSelf;
    const int32_t scope = r.scope;
    // Object numbers, instance ids and scope -3 share one call. A missing instance is reported
    // here, while an index out of range is left for DoPush to report.
    if (scope >= 0 || scope == kScopeAll) {
        const bool ok = Variable_GetValue(scope, r.slot, r.index, out, r.prepare, r.mayGrow);
        if (!ok && g_fIndexOutOfRange == 0 && g_fInstanceNotFound)
            VMError(exec, "Unable to find any instance for object index '%d' name '%s'", scope, Object_Name(scope));
        return ok;
    }
    switch (scope) {
    case kScopeSelf:
        return Variable_GetValue_Direct(self, r.slot, r.index, out, r.prepare, r.mayGrow);
    case kScopeOther:
        return Variable_GetValue_Direct(exec->pOther, r.slot, r.index, out, r.prepare, r.mayGrow);
    case kScopeNoone:
        g_fInstanceNotFound = true;
        return false;
    case kScopeGlobal:
        return Variable_Global_GetVar(r.slot, r.index, out, r.prepare, r.mayGrow);
    case kScopeBuiltin:
        // The order decides which variable wins: a declared global hides a built-in of the same
        // slot, slots above 9999 or below g_nStartGlobalVariables belong to self, and what remains
        // goes to the getter table. WriteVariable tests in the same order.
        if (Variable_Global_Declared(r.slot)) return Variable_Global_GetVar(r.slot, r.index, out, r.prepare, r.mayGrow);
        if (r.slot > 9999 || r.slot < g_nStartGlobalVariables)
            return Variable_GetValue_Direct(self, r.slot, r.index, out, r.prepare, r.mayGrow);
        return ReadBuiltin(r.slot, r.index, self, out);
    case kScopeLocal:
        return ReadLocal(exec->pLocals, out, exec, r);
    case kScopeLocalOrSelf:
        // The local wins as soon as its cell exists, even if that cell is unset. Self is read only
        // when the slot is below VARIABLE_ID_INSTANCE_BASE, there are no locals, or the cell is
        // missing.
        if (r.slot >= VARIABLE_ID_INSTANCE_BASE && exec->pLocals != nullptr) {
            if (RValue* cell = FindCell(exec->pLocals, r.slot)) return ReadCell(out, cell, exec->pLocals, exec, r);
        }
        return Variable_GetValue_Direct(self, r.slot, r.index, out, r.prepare, r.mayGrow);
    case kScopeStackTop: {
        const uint32_t kind = r.container.kind & MASK_KIND_RVALUE;
        // An unset container and an undefined one are both unusable, but they raise different
        // script errors. When bad references are ignored, either reads as undefined and counts as
        // success.
        if (r.container.kind == VALUE_UNSET || kind == VALUE_UNDEFINED) {
            if (g_fJSIgnoreBadRefs) {
                *out = MakeUndefined();
                return true;
            }
            ReportUnresolved(exec, r, r.container.kind == VALUE_UNSET);
            return false;
        }
        ZTObjectBase* object = nullptr;
        // Three ways to the object: a number or string names an instance to search for, an object
        // value is followed directly, and other kinds go through the id lookup. Each may end in
        // null, which is tested once below.
        if (IsNumericKind(kind)) {
            object = InstanceOfValue(exec, r.container);
        } else if (IsObjectKind(kind)) {
            object = static_cast<ZTObjectBase*>(r.container.ptr);
        } else {
            const int id = INT32_RValue(&r.container);
            object = reinterpret_cast<ZTObjectBase*>(
                ZTHVL_GetObject(VariableAsInstance(self), VariableAsInstance(exec->pOther), id));
            if (object == nullptr) ZTError("Unable to get object for index %d\n", id);
        }
        if (object == nullptr) return false;
        return Variable_GetValue_Direct(object, r.slot, r.index, out, r.prepare, r.mayGrow);
    }
    case kScopeMember:
        return ReadMember(exec, r, out);
    case kScopeChain:
        return Variable_Scope_GetVar(r.slot, r.index, out);
    case kScopeEnclosingLocal: {
        ZTObjectBase* holder = LocalsHolding(exec, r.slot);
        if (holder == nullptr) return true;  // read as unset
        // FindCell cannot miss here, because LocalsHolding has just found a cell for the same slot
        // in this holder.
        return ReadCell(out, FindCell(holder, r.slot), holder, exec, r);
    }
    case kScopeEnclosingArgument: {
        RValue* cell = EnclosingArgument(exec, r.slot);
        if (cell == nullptr) return false;
        return ReadCell(out, cell, nullptr, exec, r);
    }
    case kScopeNotSet:
        // The output stays unset, and DoPush turns that into its "not set" report.
        return true;
    case kScopeArgument: {
        // ArgumentCell may rewrite the index, so it works on a copy and the messages still print
        // the index as it was decoded.
        VarRef argument = r;
        RValue* cell = ArgumentCell(r.slot, argument.index);
        // An argument that was not passed reads as undefined and is no error; a store to one fails
        // instead.
        if (cell == nullptr) {
            *out = MakeUndefined();
            return true;
        }
        return ReadCell(out, cell, nullptr, exec, argument);
    }
    case kScopeStatic: {
        if (exec->pCode == nullptr) return false;
        ZTObjectBase* statics = exec->pCode->GetStatic();
        // The statics of the running code come first. If they lack the slot, the prototype of self
        // is asked.
        if (RValue* cell = FindCell(statics, r.slot)) return ReadCell(out, cell, statics, exec, r);
        return self != nullptr &&
               Variable_GetValue_Direct(self->m_pPrototype, r.slot, r.index, out, r.prepare, r.mayGrow);
    }
    default:
        return false;
    }
}

void TraceValue(const char* name, const RValue& value)
{
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "%s == ", name != nullptr ? name : "");
    VM_TraceValue(prefix, value);
}

// Pushes a copy of a variable's value (references taken).
unsigned char* PushCopy(unsigned char* sp, const RValue* cell)
{
    // The cell and the stack entry each need a reference of their own, since the instruction that
    // later pops the entry releases it.
    RValue value;
    COPY_RValue(&value, cell);
    return PushValue(sp, value);
}

unsigned char* PushString(const char* text, unsigned char* sp)
{
    // A string entry is one 8-byte pointer that the stack owns until something such as DoPopNull
    // gives it up. Null text still pushes an entry, a null pointer, so the depth stays the same.
    sp -= 8;
    Store(sp, text != nullptr ? RefString::Create(text) : static_cast<RefString*>(nullptr));
    return sp;
}

// An element read or write whose reference the element fast road takes: an
// index popped, the scope in the word (the locals, self, other or the global
// object) and no flag. The holder of the array variable, or -1.
inline int ElementHolder(uint32_t word, const unsigned char* operand)
{
    // Comparing all four flag bits at once shuts out the other forms: 0x20000007 passes as slot 7
    // with an index, while 0xA0000007, which has no index, does not.
    if ((word & VM_OPERAND_BIT) == 0 || (Load<uint32_t>(operand) & 0xF0000000u) != 0x20000000u) return -1;
    return VM_HolderOfScope(VM_Low16(word));
}

// The fast road of a variable read of an element (the reference decoded by
// ElementHolder): a plain element inside the array of a variable that lives
// where the reference names is copied over the index, and the reports are
// left as the read leaves them. Null when the read takes the general road.
unsigned char* PushElement(int holder, unsigned char* sp, const unsigned char* operand, const VMExec* exec)
{
    RValue* cell = vmexec::HolderCell(*exec, holder, static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF));
    if (cell == nullptr) return nullptr;
    const RValue* element = Array_ElementToRead(cell, Load<int32_t>(sp));
    // A plain kind is copied bit for bit with no reference taken. All the tests come before the
    // first change to the stack or the reports, so null leaves everything ready for the general
    // road.
    if (element == nullptr || !vmexec::IsPlainKind(element->kind)) return nullptr;
    g_fInstanceNotFound = false;
    g_fIndexOutOfRange = 0;
    g_pArraySetContainer = nullptr;
    // The 4-byte index goes and a 16-byte value comes, so the top moves down by 12 bytes.
    sp += 4 - 16;
    StoreValue(sp, *element);
    return sp;
}

// A read or write of a whole variable of self or other named in the word (no
// index, no flag): the holder it lives in, or -1.
inline int WholeVariableHolder(uint32_t word, const unsigned char* operand)
{
    // 0xA0000000 is the no-index bit with the scope in the word. Nothing is popped for the
    // reference, so the stack top is left for the value alone.
    if ((word & VM_OPERAND_BIT) == 0 || (Load<uint32_t>(operand) & 0xF0000000u) != 0xA0000000u) return -1;
    const int holder = VM_HolderOfScope(VM_Low16(word));
    // Locals and globals are turned away, because the two roads that use this holder choose
    // between pSelf and pOther only.
    return holder == VMH_Self || holder == VMH_Other ? holder : -1;
}

// The fast road of a read of a whole variable (the reference decoded by
// WholeVariableHolder): a plain value in the object's own cell is copied, a
// built-in position number is read through its getter, and the reports are
// left as the read leaves them. Null when the read takes the general road
// (an accessor, an array or another managed value, a missing variable, one
// of the prototype or the statics, any other built-in).
unsigned char* PushWholeVariable(int holder, unsigned char* sp, const unsigned char* operand, const VMExec* exec)
{
    ZTObjectBase* object = holder == VMH_Self ? exec->pSelf : exec->pOther;
    if (object == nullptr) return nullptr;
    const auto slot = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
    RValue value;
    if (Variable_IsBuiltInId(object, slot)) {
        // Only built-ins marked f_plainread may skip the general road; the marked ones have their
        // getter called directly.
        if (slot >= builtin_numb || !builtin_variables[slot].f_plainread) return nullptr;
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNSET;
        builtin_variables[slot].f_getroutine(static_cast<CInstance*>(object), ARRAY_INDEX_NO_INDEX, &value);
    } else {
        const RValue* cell = Variable_FindCell(object, slot);
        if (cell == nullptr || !vmexec::IsPlainKind(cell->kind)) return nullptr;
        value = *cell;
    }
    // Reached once the value is in hand, so a refused read leaves the reports untouched.
    g_fInstanceNotFound = false;
    g_fIndexOutOfRange = 0;
    return PushValue(sp, value);
}

// The fast road of a store of a whole value into an element: a plain value
// over a plain element inside an array the running code may write in place.
// The value's entry is left undefined, as the store leaves it. Null when the
// store takes the general road.
unsigned char* PopElement(int holder, unsigned char* sp, const unsigned char* operand, const VMExec* exec)
{
    // The index is the top 4 bytes and the value the 16 below it, which is why the entry is at sp
    // + 4 and the road ends at sp + 20.
    const RValue value = LoadValue(sp + 4);
    // Both sides must be plain, the value here and the element below: overwriting a managed value
    // bit for bit would lose the reference it holds.
    if (!vmexec::IsPlainKind(value.kind) || !vmexec::HolderTakesPlainWrites(holder)) return nullptr;
    RValue* cell = vmexec::HolderCell(*exec, holder, static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF));
    if (cell == nullptr) return nullptr;
    RValue* element = Array_ElementToWrite(cell, Load<int32_t>(sp));
    if (element == nullptr || !vmexec::IsPlainKind(element->kind)) return nullptr;
    *element = value;
    g_fIndexOutOfRange = 0;
    // The entry is popped, but it is still overwritten, just as DoPop does at its end for 16-byte
    // values.
    StoreValue(sp + 4, MakeUndefined());
    return sp + 20;
}

// The fast road of a store of a whole value into a variable of self or
// other (the reference decoded by WholeVariableHolder): a plain value over a
// plain value in the object's own cell, or into a built-in position number
// through its setter, which does all a move of the instance does. The
// value's entry is left undefined, as the store leaves it. Null when the
// store takes the general road (managed instances, accessors, arrays and
// other managed values, a missing variable, any other built-in).
unsigned char* PopWholeVariable(int holder, unsigned char* sp, const unsigned char* operand, const VMExec* exec)
{
    RValue value = LoadValue(sp);
    if (!vmexec::IsPlainKind(value.kind) || !vmexec::HolderTakesPlainWrites(holder)) return nullptr;
    ZTObjectBase* object = holder == VMH_Self ? exec->pSelf : exec->pOther;
    if (object == nullptr) return nullptr;
    const auto slot = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
    if (Variable_IsBuiltInId(object, slot)) {
        // A store needs the f_canset mark on top of the one the read asks for. Without either, the
        // general road takes the store and reports what has to be reported.
        if (slot >= builtin_numb || !builtin_variables[slot].f_plainread || !builtin_variables[slot].f_canset)
            return nullptr;
        // Cleared before the setter runs, so anything the setter records about an index is kept.
        g_fIndexOutOfRange = 0;
        builtin_variables[slot].f_setroutine(static_cast<CInstance*>(object), ARRAY_INDEX_NO_INDEX, &value);
    } else {
        RValue* cell = Variable_FindCell(object, slot);
        if (cell == nullptr || !vmexec::IsPlainKind(cell->kind)) return nullptr;
        g_fIndexOutOfRange = 0;
        *cell = value;
    }
    StoreValue(sp, MakeUndefined());
    return sp + 16;
}

// The direct roads of a read or a store: an element's, then a whole
// variable's. Null when the general road takes it.
using RoadOfHolder = unsigned char* (*)(int, unsigned char*, const unsigned char*, const VMExec*);
inline unsigned char* DirectRoad(uint32_t word, unsigned char* sp, const unsigned char* operand, const VMExec* exec,
                                 RoadOfHolder element, RoadOfHolder whole)
{
    const int holder = ElementHolder(word, operand);
    if (holder >= 0) {
        // A null from the element road falls through, but a reference with an index cannot also
        // match the whole-variable form, so the result is then null and the general road runs.
        if (unsigned char* done = element(holder, sp, operand, exec)) return done;
    }
    const int wholeHolder = WholeVariableHolder(word, operand);
    return wholeHolder >= 0 ? whole(wholeHolder, sp, operand, exec) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pushes

unsigned char* DoPush(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    // Constants are copied from the operand or the word and return at once. Variable reads leave
    // the switch and go on below it.
    switch (VM_Type1(word)) {
    case VMT_Real64:
    case VMT_Int64:
        // The bytes are copied as they are, since a double and a 64-bit integer take the same
        // 8-byte entry.
        sp -= 8;
        std::memcpy(sp, operand, 8);
        return sp;
    case VMT_Real32:
    case VMT_Int32:
    case VMT_Bool:
        sp -= 4;
        std::memcpy(sp, operand, 4);
        return sp;
    case VMT_Short:
        // The number sits in the low half of the word and is pushed as a full 32-bit integer, so
        // -1 stays -1.
        return PushInt32(sp, VM_Low16(word));
    case VMT_String: {
        const uint32_t index = Load<uint32_t>(operand);
        // A negative string count is taken as 0 before the cast; cast directly, it would become a
        // huge unsigned limit and let every index through.
        if (index >= static_cast<uint32_t>(g_nStrings > 0 ? g_nStrings : 0) || g_pStringOffsets == nullptr) {
            VMError(exec, "Push :: string %u lies outside the string table", index);
            return sp;
        }
        // The text starts after the entry's length word.
        const uint8_t* entry = g_pWADBaseAddress + g_pStringOffsets[index] + 4;
        return PushString(reinterpret_cast<const char*>(entry), sp);
    }
    case VMT_PatchString: {
        const uint32_t index = Load<uint32_t>(operand);
        // The count is held at 0 or more for the same reason as above. An index outside the table
        // pushes a null string in place of an error, so the stack still gets its 8 bytes.
        const bool present =
            g_ppDebugPatchStrings != nullptr && index < static_cast<uint32_t>(std::max(g_nDebugPatchStrings, 0));
        return PushString(present ? g_ppDebugPatchStrings[index] : nullptr, sp);
    }
    case VMT_Value:
        break;
    default:
        return sp;
    }

    // A variable read. The result slot replaces the reference operands. A
    // traced read takes the general road, which shows it, and so do the reads
    // of a debugger's watches and breakpoint conditions.
    if (!g_fVMDebug && g_VMSnippetInstructionsLeft < 0) {
        if (unsigned char* done = DirectRoad(word, sp, operand, exec, PushElement, PushWholeVariable)) return done;
    }
    VarRef r;
    sp = DecodeReference(word, operand, sp, true, r, exec);
    // Nothing is pushed for a malformed reference; sp is simply past the operands that were read.
    if (r.malformed) {
        VMError(exec, "Push :: Execution Error - Instruction malformed");
        return sp;
    }
    // The null context must come off again on both ways out, after the read and in the handler
    // below, or later stores would run under the wrong one.
    PushContextStack(nullptr);
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    // Unset is the mark for "nothing was read", and the check after the read depends on it.
    result.kind = VALUE_UNSET;
    // Both reports are cleared just before the read, so what is found in them afterwards belongs
    // to this instruction.
    g_fInstanceNotFound = false;
    g_fIndexOutOfRange = 0;
    if (g_fVMDebug)
        dbg_csol->Output("getting variable oind=%d, varind=%d, arrind=%d - global=(%d)(%d) - prepareArray=%d\n",
                         r.scope, r.slot, r.index, r.scope == kScopeGlobal ? 1 : 0, r.scope == kScopeBuiltin ? 1 : 0,
                         r.prepare ? 1 : 0);
    bool ok;
    try {
        ok = ReadVariable(exec, r, &result);
    } catch (...) {
        PopContextStack(1);
        // The container and key are no longer on the stack, so no one else would release them once
        // the exception leaves.
        ReleaseReference(r);
        throw;
    }
    PopContextStack(1);
    ReleaseReference(r);
    // Pushed before any check, so a failed read leaves a full 16-byte entry too and the stack owns
    // whatever the result holds.
    sp = PushValue(sp, result);
    // Once the run is abandoned or a script exception is unwinding, a second report would only
    // cover the first.
    if (exec->abandoned || g_fDoExceptionUnwind) return sp;
    // This comes before the look at ok. The messages for a bad index or a missing instance
    // therefore appear only when the failed read still put something in the result.
    if (result.kind == VALUE_UNSET) {
        VMError(exec, "Variable %s.%s(%d, %d) not set before reading it.", ObjectName(exec, r.scope, r.slot),
                VariableName(r.scope, r.slot), r.slot, r.index);
        return sp;
    }
    if (!ok) {
        if (g_fIndexOutOfRange != 0)
            VMError(exec, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_nIndexOutOfRange1, g_nMaxIndexRange1, r.scope, VariableName(r.scope, r.slot), r.slot, r.index);
        else if (g_fInstanceNotFound)
            VMError(exec, "Unable to find any instance for object index '%d' name '%s'", r.scope, Object_Name(r.scope));
        else
            VMError(exec, "Push :: Execution Error - Variable Get %d.%s(%d, %d)",
                    r.scope == kScopeSelf && exec->pSelf != nullptr && exec->pSelf->m_kind == OBJECT_KIND_INSTANCE
                        ? static_cast<CInstance*>(exec->pSelf)->m_ID
                        : r.scope,
                    VariableName(r.scope, r.slot), r.slot, r.index);
        return sp;
    }
    if (g_fVMDebug) {
        char name[256];
        std::snprintf(name, sizeof name, "%s(%d)(%08x)", VariableName(r.scope, r.slot), r.slot,
                      static_cast<unsigned>(r.index));
        dbg_csol->Output("%s == ", name);
        VM_TraceValue("", result);
    }
    return sp;
}

unsigned char* DoPushLocal(uint32_t, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const int32_t slot = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
    ZTObjectBase* locals = exec->pLocals;
    const RValue* cell = locals != nullptr ? FindCell(locals, slot) : nullptr;
    // A missing cell and an unset one are the same error. Undefined is pushed after the report, so
    // the instruction leaves one value entry behind in both cases.
    if (cell == nullptr || cell->kind == VALUE_UNSET) {
        VMError(exec, "local variable %s(%d) not set before reading it.", VariableName(kScopeLocal, slot), slot);
        return PushValue(sp, MakeUndefined());
    }
    return PushCopy(sp, cell);
}

unsigned char* DoPushGlobal(uint32_t, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const int32_t slot = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
    const RValue* cell = FindCell(g_pGlobal, slot);
    if (cell == nullptr || cell->kind == VALUE_UNSET) {
        // The name table is used only when the slot lies inside it and has an entry; otherwise the
        // general name lookup fills in the message.
        const char* name = slot >= 0 && slot < g_VarNamesGlobal.m_Count ? g_VarNamesGlobal.m_pItems[slot] : nullptr;
        VMError(exec, "global variable name '%s' index (%d) not set before reading it.",
                name != nullptr ? name : VariableName(kScopeGlobal, slot), slot);
        return PushValue(sp, MakeUndefined());
    }
    return PushCopy(sp, cell);
}

unsigned char* DoPushBuiltin(uint32_t, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const int32_t id = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
    // This 0.0 is what gets pushed when the id is too large or the built-in has no getter. The
    // mask has already ruled out negative ids.
    RValue value = MakeReal(0.0);
    if (id < builtin_numb) {
        ReadBuiltin(id, ARRAY_INDEX_NO_INDEX, nullptr, &value);
    } else {
        VMError(exec, "DoPushBuiltin :: variable index is out of range %d max is %d", id, builtin_numb);
    }
    return PushValue(sp, value);
}

unsigned char* DoPushImmediate(uint32_t word, unsigned char* sp, unsigned char*, VMExec*)
{
    return PushInt32(sp, VM_Low16(word));
}

// ---------------------------------------------------------------------------
// Pops

namespace {

// The value of a pop's second type at p: its size and the whole value it stores.
bool PopValue(int type, bool int64AsInteger, const unsigned char* p, RValue& value, int& size)
{
    // Shows how typed stack entries become whole values: an Int32 of 7 is stored as the real 7.0,
    // and a bool is true for anything but 0. Types not listed, Real32 among them, answer false
    // with value and size untouched.
    switch (type) {
    case VMT_Real64: value = MakeReal(Load<double>(p)); size = 8; return true;
    case VMT_Int32: value = MakeReal(Load<int32_t>(p)); size = 4; return true;
    case VMT_Int64:
        size = 8;
        // DoPop passes true when the value lies under the reference and false when it lies on top.
        // In the second case the number becomes a real, which is exact only up to 2^53 in size.
        if (int64AsInteger) {
            value = MakeUndefined();
            value.v64 = Load<int64_t>(p);
            value.kind = VALUE_INT64;
        } else {
            value = MakeReal(static_cast<double>(Load<int64_t>(p)));
        }
        return true;
    case VMT_Bool: value = MakeBool(Load<int32_t>(p) != 0); size = 4; return true;
    case VMT_Value: value = LoadValue(p); size = 16; return true;
    case VMT_String:
        value = MakeUndefined();
        // The pointer moves from the stack into the value without a new reference, so releasing
        // the value later releases the string's stack reference.
        value.pRefString = Load<RefString*>(p);
        value.kind = VALUE_STRING;
        size = 8;
        return true;
    default:
        return false;
    }
}

// The store of a member scope (-10).
bool WriteMember(VMExec* exec, VarRef& r, RValue* value)
{
    RValue& container = r.container;
    const uint32_t kind = container.kind & MASK_KIND_RVALUE;
    // An object value with a null pointer does not enter here. It falls through to the "cannot be
    // resolved" error at the end, as other unusable containers do.
    if (IsObjectKind(kind) && container.ptr != nullptr) {
        ZTObjectBase* object = static_cast<ZTObjectBase*>(container.ptr);
        RValue name = MakeUndefined();
        const int status = F_JS_ToString(name, r.key);
        // A key that does not convert ends the store quietly, except for JS_STATUS_NO_VALUE, which
        // is reported here.
        if (status != JS_STATUS_OK) {
            FREE_RValue(&name);
            if (status == JS_STATUS_NO_VALUE) ZTError("could not convert array-style access key to a string");
            return true;
        }
        const char* text = name.pRefString != nullptr ? name.pRefString->get() : "";
        // The property is looked up first because an accessor must have its setter called; a plain
        // put would go to the property itself and not through the setter.
        RValue* existing = object->FindValue(text);
        if (existing != nullptr && (existing->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && existing->pObj != nullptr &&
            existing->pObj->m_kind == OBJECT_KIND_ACCESSOR)
            Call_Accessor_Set(object, value, existing);
        else
            JS_Object_Put(object, *value, text, false);
        FREE_RValue(&name);
        return true;
    }
    if (kind == VALUE_ARRAY) {
        WriteCell(nullptr, &container, value, exec, static_cast<int32_t>(REAL_RValue(&r.key)));
        return true;
    }
    if (!g_fJSIgnoreBadRefs) {
        // The key is converted just for the message. If that fails, the brackets are left empty.
        RValue keyText = MakeUndefined();
        F_JS_ToString(keyText, r.key);
        char message[ZT_ERROR_MESSAGE_SIZE];
        std::snprintf(message, sizeof message, "Variable %s[%s](%d, %d) cannot be resolved.",
                      ObjectName(exec, r.scope, r.slot),
                      keyText.kind == VALUE_STRING && keyText.pRefString != nullptr ? keyText.pRefString->get() : "",
                      r.slot, r.index);
        FREE_RValue(&keyText);
        JSThrowTypeError(message);
    }
    return true;
}

// InvalidScope is kept apart from Failed so that DoPop can say the object was wrong and not the
// variable. Done also covers stores that were dropped or already reported, to keep DoPop from
// adding a second message.
enum class EStore { Done, Failed, InvalidScope };

// Stores value into the variable a pop names.
EStore WriteVariable(VMExec* exec, VarRef& r, RValue* value)
{
    ZTObjectBase* self = exec->pSelf;
    const int32_t scope = r.scope;
    if (scope >= 0) return Variable_SetValue(scope, r.slot, r.index, value) ? EStore::Done : EStore::Failed;
    switch (scope) {
    case kScopeSelf:
        return Variable_SetValue_Direct(self, r.slot, r.index, value) ? EStore::Done : EStore::Failed;
    case kScopeOther:
        return Variable_SetValue_Direct(exec->pOther, r.slot, r.index, value) ? EStore::Done : EStore::Failed;
    case kScopeGlobal:
        Variable_Global_SetVar(r.slot, r.index, value);
        return EStore::Done;
    case kScopeBuiltin:
        if (Variable_Global_Declared(r.slot)) {
            Variable_Global_SetVar(r.slot, r.index, value);
            return EStore::Done;
        }
        // As in the read, these slots belong to self and not to the built-in table.
        if (r.slot > 9999 || r.slot < g_nStartGlobalVariables)
            return Variable_SetValue_Direct(self, r.slot, r.index, value) ? EStore::Done : EStore::Failed;
        // A built-in without a setter cannot be stored to: this reports it by name, and the Failed
        // answer lets DoPop add its own message.
        if (r.slot >= builtin_numb || builtin_variables[r.slot].f_setroutine == nullptr) {
            ZTError("unable to set built in variable %s\n", Variable_BuiltIn_Find_Name(r.slot));
            return EStore::Failed;
        }
        return builtin_variables[r.slot].f_setroutine(VariableAsInstance(self), r.index, value) ? EStore::Done
                                                                                         : EStore::Failed;
    case kScopeLocal: {
        ZTObjectBase* locals = exec->pLocals;
        // With no locals object, or one without variables, the store is dropped and counts as
        // done.
        if (locals == nullptr || locals->m_numVars == 0) return EStore::Done;
        WriteCell(locals, MakeCell(locals, r.slot), value, exec, r.index);
        return EStore::Done;
    }
    case kScopeLocalOrSelf:
        if (Variable_Global_Declared(r.slot)) {
            Variable_Global_SetVar(r.slot, r.index, value);
            return EStore::Done;
        }
        return Variable_SetValue_Direct(self, r.slot, r.index, value) ? EStore::Done : EStore::Failed;
    case kScopeStackTop: {
        const uint32_t kind = r.container.kind & MASK_KIND_RVALUE;
        // Numbers other than strings go to the store that takes an object or instance number. A
        // string container, which a read would accept, ends in the unresolved report below.
        if (IsNumericKind(kind) && kind != VALUE_STRING)
            return Variable_SetValue(INT32_RValue(&r.container), r.slot, r.index, value) ? EStore::Done
                                                                                          : EStore::Failed;
        if (IsObjectKind(kind)) {
            if (r.container.ptr == nullptr) return EStore::Done;
            return Variable_SetValue_Direct(static_cast<ZTObjectBase*>(r.container.ptr), r.slot, r.index, value)
                       ? EStore::Done
                       : EStore::Failed;
        }
        // Whether reported or ignored, the answer is Done, so DoPop stays quiet about it.
        if (!g_fJSIgnoreBadRefs) ReportUnresolved(exec, r, r.container.kind == VALUE_UNSET);
        return EStore::Done;
    }
    case kScopeMember:
        return WriteMember(exec, r, value) ? EStore::Done : EStore::Failed;
    case kScopeChain:
        Variable_Scope_SetVar(r.slot, r.index, value);
        return EStore::Done;
    case kScopeEnclosingLocal: {
        ZTObjectBase* holder = LocalsHolding(exec, r.slot);
        // A store through this scope needs a local that already holds a set value somewhere in the
        // chain; it creates none.
        if (holder == nullptr) return EStore::Failed;
        WriteCell(holder, FindCell(holder, r.slot), value, exec, r.index);
        return EStore::Done;
    }
    case kScopeEnclosingArgument: {
        RValue* cell = EnclosingArgument(exec, r.slot);
        if (cell == nullptr) {
            ZTError("Unable to find any instance for argument scope '%d / %d'", r.slot & 0xFF, (r.slot >> 8) & 0xFF);
            // The error has been raised with the argument number and depth taken from the slot, so
            // the answer is Done.
            return EStore::Done;
        }
        WriteCell(nullptr, cell, value, exec, r.index);
        return EStore::Done;
    }
    case kScopeArgument: {
        // ArgumentCell may change the index, and working on a copy keeps r.index as it was for
        // DoPop's messages.
        int32_t index = r.index;
        RValue* cell = ArgumentCell(r.slot, index);
        if (cell == nullptr) return EStore::Failed;
        WriteCell(nullptr, cell, value, exec, index);
        return EStore::Done;
    }
    case kScopeStatic: {
        if (exec->pCode == nullptr) return EStore::Done;
        ZTObjectBase* statics = exec->pCode->GetStatic();
        if (RValue* cell = FindCell(statics, r.slot)) {
            WriteCell(statics, cell, value, exec, r.index);
            return EStore::Done;
        }
        // When the statics have no cell for the slot, the store goes to the statics object itself,
        // whereas a read would turn to the prototype of self.
        return Variable_SetValue_Direct(statics, r.slot, r.index, value) ? EStore::Done : EStore::Failed;
    }
    // Scopes -3, -4 and -14, which a read accepts, end up here, as do numbers with no meaning.
    default:
        return EStore::InvalidScope;
    }
}

// The delete form of a pop: answers whether the variable went.
bool DeleteVariable(VMExec* exec, VarRef& r, bool& failed)
{
    // Two answers are kept apart: the return value is what the script sees, pushed as 1 or 0,
    // while failed asks DoPop for an error report.
    failed = false;
    switch (r.scope) {
    case kScopeStackTop:
    case kScopeMember:
        if (r.container.kind == VALUE_UNSET) {
            JSThrowReferenceError("Cannot find variable to delete");
            return false;
        }
        // Only a member reference to an object deletes through the object's own m_deleteProperty.
        // A stack-top reference shares these cases for the unset check and otherwise answers
        // false.
        if (r.scope == kScopeMember && IsObjectKind(r.container.kind) && r.container.ptr != nullptr) {
            auto* object = static_cast<ZTObjectBase*>(r.container.ptr);
            if (object->m_deleteProperty == nullptr) return false;
            RValue name = MakeUndefined();
            if (F_JS_ToString(name, r.key) != JS_STATUS_OK) {
                FREE_RValue(&name);
                return false;
            }
            RValue out = MakeUndefined();
            const double answer =
                object->m_deleteProperty(object, out, name.pRefString != nullptr ? name.pRefString->get() : "", false);
            FREE_RValue(&out);
            FREE_RValue(&name);
            return answer != 0.0;
        }
        return false;
    case kScopeChain:
        return Variable_Scope_DeleteVar(r.slot, r.index);
    case kScopeEnclosingLocal: {
        ZTObjectBase* holder = LocalsHolding(exec, r.slot);
        if (holder == nullptr) {
            failed = true;
            return false;
        }
        RValue* cell = FindCell(holder, r.slot);
        // A local goes only if its cell carries the configurable flag. The cell itself stays in
        // the holder and is set to undefined.
        if ((cell->flags & VARIABLE_FLAG_CONFIGURABLE) == 0) return false;
        FREE_RValue(cell);
        SetUndefined(cell);
        return true;
    }
    case kScopeLocal: {
        if (exec->pLocals == nullptr) return false;
        const RValue* cell = FindCell(exec->pLocals, r.slot);
        // Nothing is removed for a plain local: the answer just says whether it was already
        // missing or undefined.
        return cell == nullptr || (cell->kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED;
    }
    default:
        return false;
    }
}

}  // namespace

unsigned char* DoPop(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const int type1 = VM_Type1(word);
    const int type2 = VM_Type2(word);
    if (type1 == VMT_Short) {
        // Moves n bytes above the top down over the top entry. Everything it
        // reads, writes and leaves must lie in this function's own stack,
        // below its call frame.
        const int32_t len = ParamSizeOnStack(type2);
        const int32_t n = 4 * static_cast<int8_t>(word & 0xFF);
        const int32_t raise = VM_Low16(word) >> 6;
        // The farthest byte touched above sp: the move reads up to 2n, the saved bytes end at n +
        // len, and the new top is at most raise. For n and len of 16 and no raise that is 32.
        const int64_t span = std::max<int64_t>({int64_t{2} * n, int64_t{n} + len, raise});
        if (n < 0 || raise < 0 || exec->pBP == nullptr || span > exec->pBP - sp) {
            VMError(exec, "Pop :: Execution Error - Instruction malformed");
            return sp;
        }
        unsigned char saved[16];
        std::memcpy(saved, sp, static_cast<size_t>(len));
        // The source and target overlap when n is larger than len, so memmove is needed here. The
        // saved copy must have been made first, since this writes over the top entry.
        std::memmove(sp + n - len, sp + n, static_cast<size_t>(n));
        std::memcpy(sp + n, saved, static_cast<size_t>(len));
        // Rounded down to whole 4-byte steps, so a raise of 18 moves the top by 16.
        return sp + (raise & ~3);
    }
    // From here on the first type tells the order on the stack: Int32 has the value on top and the
    // reference below it, Value has the reference on top and the value below.
    if (type1 != VMT_Int32 && type1 != VMT_Value) {
        VMError(exec, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    if (type1 == VMT_Value && type2 == VMT_Value && !g_fVMDebug && g_VMSnippetInstructionsLeft < 0) {
        if (unsigned char* done = DirectRoad(word, sp, operand, exec, PopElement, PopWholeVariable)) return done;
    }

    VarRef r;
    RValue value = MakeUndefined();
    int size = 0;
    bool haveValue = true;
    unsigned char* valueAt;
    if (type1 == VMT_Int32) {
        if (type2 == VMT_Real32 || !PopValue(type2, false, sp, value, size)) {
            VMError(exec, "Pop :: Execution Engine");
            return sp;
        }
        // The place of the value is kept because sp moves on past it, and a 16-byte entry is
        // overwritten at the end.
        valueAt = sp;
        sp = DecodeReference(word, operand, sp + size, false, r, exec);
        if (r.malformed) {
            FREE_RValue(&value);  // taken above the reference, it goes with the instruction
            VMError(exec, "Pop :: Execution Error - Instruction malformed");
            return sp;
        }
        if (r.prepare) value.flags &= ~VARIABLE_FLAG_CONFIGURABLE;
    } else {
        sp = DecodeReference(word, operand, sp, false, r, exec);
        if (r.malformed) {
            // In this order the value has not been taken yet, so there is nothing to free, and its
            // entry stays on the stack.
            VMError(exec, "Pop :: Execution Error - Instruction malformed");
            return sp;
        }
        valueAt = sp;
        // The delete form takes no value. The reference is released before either report, and the
        // answer is pushed in place of what was popped.
        if (type2 == 8) {
            bool failed = false;
            const bool answer = DeleteVariable(exec, r, failed);
            ReleaseReference(r);
            if (g_fDoExceptionUnwind || exec->abandoned) return sp;
            if (failed) VMError(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                                VariableName(r.scope, r.slot));
            return PushInt32(sp, answer ? 1 : 0);
        }
        // Here too the stack holds no value: size stays 0 and undefined is what gets stored.
        if (type2 == VMT_Undefined) {
            haveValue = false;
        } else if (type2 == VMT_Real32 || !PopValue(type2, true, sp, value, size)) {
            ReleaseReference(r);
            VMError(exec, "Pop :: Execution Engine");
            return sp;
        }
        sp += size;
    }

    EStore stored;
    if (!haveValue && r.scope == kScopeEnclosingLocal) {
        // Undefined goes to the first local of the chain that holds the slot.
        stored = EStore::Done;
        // Unlike LocalsHolding, this walk stops at the first cell for the slot even if that cell
        // is unset. For VARIABLE_ID_INSTANCE_BASE nothing is changed.
        if (r.slot != VARIABLE_ID_INSTANCE_BASE) {
            for (ZTObjectBase* scope = exec->pLocals; scope != nullptr; scope = scope->m_pScope) {
                if (RValue* cell = FindCell(scope, r.slot)) {
                    FREE_RValue(cell);
                    SetUndefined(cell);
                    break;
                }
            }
        }
    } else {
        // Cleared just before the store so that the report below speaks of this store.
        g_fIndexOutOfRange = 0;
        try {
            stored = WriteVariable(exec, r, &value);
        } catch (...) {
            // Both the reference and the value have left the stack by now, so they must be
            // released here before the exception goes on.
            ReleaseReference(r);
            FREE_RValue(&value);
            throw;
        }
    }
    ReleaseReference(r);
    // The value is this instruction's until it ends: a report raised as an
    // exception must not take it along unreleased.
    if (!g_fDoExceptionUnwind && !exec->abandoned) {
        try {
            // The order picks the most exact message: a wrong scope first, then an index out of
            // range, which may come with a Failed answer, and only then the general failure.
            if (stored == EStore::InvalidScope) {
                VMError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.scope,
                        VariableName(r.scope, r.slot));
            } else if (g_fIndexOutOfRange != 0) {
                VMError(exec, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                        g_nIndexOutOfRange1, g_nMaxIndexRange1, r.scope, VariableName(r.scope, r.slot), r.slot,
                        r.index);
            } else if (stored == EStore::Failed) {
                // While the managed object guard is up, the message carries the guard's own text
                // in place of the read-only hint.
                if (g_nManagedObjectGuard > 0)
                    VMError(exec, "Pop :: Execution Error - Variable set failed %s. %s", VariableName(r.scope, r.slot),
                            g_managedObjectGuardError);
                else
                    VMError(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                            VariableName(r.scope, r.slot));
            } else if (g_fVMDebug && r.slot > 0) {
                TraceValue(VariableName(r.scope, r.slot), value);
            }
        } catch (...) {
            FREE_RValue(&value);
            throw;
        }
    }
    FREE_RValue(&value);
    // The popped entry still has the bits of a value that was just released. Overwriting it leaves
    // no stale pointer behind in the stack memory.
    if (size == 16) StoreValue(valueAt, MakeUndefined());
    return sp;
}

unsigned char* DoPopLocalVariable(uint32_t, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    const uint32_t ref = Load<uint32_t>(operand);
    int32_t index = ARRAY_INDEX_NO_INDEX;
    if ((ref & 0x80000000u) == 0) {
        index = Load<int32_t>(sp);
        sp += 4;
    }
    // A scope on the stack is stepped over without being read, because this handler stores into
    // the locals whatever it says. With ref 0x00000003 the pop takes 4 + 4 + 16 = 24 bytes; with
    // 0xA0000003 it takes 16.
    if ((ref & 0x20000000u) == 0) sp += 4;
    RValue value = LoadValue(sp);
    ZTObjectBase* locals = exec->pLocals;
    const auto slot = static_cast<int32_t>(ref & 0x7FFFFFF);
    // Without locals the store is left out, but the value is still released and popped below.
    if (locals != nullptr && locals->m_numVars > 0) {
        g_fIndexOutOfRange = 0;
        try {
            WriteCell(locals, MakeCell(locals, slot), &value, exec, index);
        } catch (...) {
            FREE_RValue(&value);
            throw;
        }
        // An element outside the array is reported as the general pop reports it.
        if (g_fIndexOutOfRange != 0 && !g_fDoExceptionUnwind && !exec->abandoned) {
            // Released before the report, which may leave as an exception. Setting it to undefined
            // makes the release at the end harmless if the report returns.
            FREE_RValue(&value);
            value = MakeUndefined();
            VMError(exec, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_nIndexOutOfRange1, g_nMaxIndexRange1, kScopeLocal, VariableName(kScopeLocal, slot), slot, index);
        }
    }
    FREE_RValue(&value);
    return sp + 16;
}

unsigned char* DoPopNull(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    // Break words share this handler and are told apart by their size alone, so this test must
    // come before the type is looked at. The true tells DoBreak that it was called from a handler.
    if (word >= VM_BREAK_WORD_MIN) return DoBreak(word, 0, sp, operand, exec, true);
    switch (VM_Type1(word)) {
    case VMT_Real64:
    case VMT_Int64:
        return sp + 8;
    case VMT_Real32:
    case VMT_Int32:
    case VMT_Bool:
        return sp + 4;
    case VMT_Value: {
        RValue value = LoadValue(sp);
        // An expression statement that produced nothing at all is an error; one that produced
        // undefined is simply dropped.
        if (value.kind == VALUE_UNSET) {
            JSThrowReferenceError("DoPopNull : Could not find variable");
            return sp + 16;
        }
        FREE_RValue(&value);
        return sp + 16;
    }
    case VMT_String: {
        // The entry holds the string pointer itself, and discarding it gives up the stack's
        // reference.
        RefString* text = Load<RefString*>(sp);
        RefString::remove(text);
        return sp + 8;
    }
    default:
        return sp;
    }
}

// ---------------------------------------------------------------------------
// Break codes

namespace {

// The array a stack value holds directly or through a pointer; null for a
// pointer that is not to an element of the array being set up (break -4
// makes those). Any other pointer, ptr() of a number for one, names memory
// no script owns.
RValue* ArrayHolder(RValue& value)
{
    // Returns the address of the caller's own variable, so the result may be used only as long as
    // that variable lives.
    if ((value.kind & MASK_KIND_RVALUE) != VALUE_PTR) return &value;
    const RefDynamicArrayOfRValue* array = g_pArraySetContainer;
    if (array == nullptr || array->m_Array == nullptr || value.ptr == nullptr) return nullptr;
    // The addresses are compared as integers and must fall on an element. With 16-byte values, a
    // first element at 1000 and length 3, 1016 is element 1, 1020 lies between two elements, and
    // 1048 would be element 3 and is refused.
    const auto at = reinterpret_cast<uintptr_t>(value.ptr);
    const auto first = reinterpret_cast<uintptr_t>(array->m_Array);
    if (at < first || (at - first) % sizeof(RValue) != 0 || (at - first) / sizeof(RValue) >= static_cast<size_t>(array->m_length))
        return nullptr;
    return static_cast<RValue*>(value.ptr);
}

unsigned char* Breakpoint(uint32_t, unsigned char* sp, VMExec* exec, bool fromHandler)
{
    bool pauses = true;
    // The handler was entered with offs already moved on, so it is put back to the instruction
    // that holds the break word.
    if (fromHandler) exec->offs = exec->lastOffs;
    const auto* address = reinterpret_cast<const uint32_t*>(exec->pBuffer + exec->offs);
    if (g_isVarnel) pauses = VM::BreakpointPauses(address);
    if (pauses) Profiler_PauseForBreakpoint();
    // The break words come out of the code before the debugger runs, and the instruction is read
    // again below. Reading it earlier would give the break word and not the instruction it covers.
    VM::ClearBreakpointsFromMemory();
    // Off the game's thread (a watch served while a dialog is up) nothing is held.
    if (pauses && g_pServer != nullptr && DebuggerOnGameThread()) DebuggerMessageLoop();

    const uint32_t word = Load<uint32_t>(exec->pBuffer + exec->offs);
    unsigned char* operand = exec->pBuffer + exec->offs + 4;
    // Moved past the instruction before it runs, in the order a handler expects: one that sets
    // offs itself must have the last say.
    exec->offs += VM_InstructionSize(word);
    // Set again because the message loop above may have run other code in the meantime.
    g_pCurrentExec = exec;
    // A break word with nothing saved under it would call itself.
    if (word < VM_BREAK_WORD_MIN || VM_Low16(word) != 0) sp = g_instructions[VM_Opcode(word)](word, sp, operand, exec);
    // The counterpart of the clearing above. It waits until the instruction has run, and it is
    // left out while the debugger restarts the game.
    if (!g_DebuggerRestartingGame) VM::WriteBreakpointsToMemory();
    return sp;
}

}  // namespace

unsigned char* DoBreak(uint32_t word, unsigned char, unsigned char* sp, unsigned char*, VMExec* exec, bool fromHandler)
{
    const int32_t code = VM_Low16(word);
    switch (code) {
    case 0:
        return Breakpoint(word, sp, exec, fromHandler);
    // A check and nothing more: the index stays on the stack for the instruction that follows. 0
    // to 31999 pass.
    case -1: {
        const int32_t index = Load<int32_t>(sp);
        if (index < 0)
            VMError(exec, "Array index must be positive");
        else if (index >= 32000)
            VMError(exec, "Array index must be < %d", 32000);
        return sp;
    }
    case -2: {
        // Takes an index and the array under it and leaves the element in the array's place, so
        // the stack ends 4 bytes shorter.
        const int32_t index = Load<int32_t>(sp);
        sp += 4;
        RValue value = LoadValue(sp);
        // The value is given up however the read ends, a report that leaves
        // the handler as an exception included.
        vmops::Consumed consumed;
        consumed.Take(VMT_Value, sp);
        RValue element = MakeUndefined();
        g_fIndexOutOfRange = 0;
        RValue* holder = ArrayHolder(value);
        if (holder == nullptr) {
            VMError(exec, "variable is not an array");
            return sp;
        }
        const bool ok = GET_RValue(&element, holder, exec->pSelf, index, false, false);
        // The element is stored before the range report, so the entry is filled even when the read
        // failed.
        StoreValue(sp, element);
        if (!ok && g_fIndexOutOfRange != 0)
            VMError(exec, "Variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return sp;
    }
    case -3: {
        // Reads three entries from the top down: a 4-byte index, a 16-byte pointer to the array's
        // element and the 16-byte value, 36 bytes in all.
        const int32_t index = Load<int32_t>(sp);
        RValue pointer = LoadValue(sp + 4);
        RValue value = LoadValue(sp + 20);
        sp += 36;
        // The kind is tested separately because ArrayHolder accepts a value that is no pointer,
        // and this store needs a pointer made by break -4.
        if ((pointer.kind & MASK_KIND_RVALUE) != VALUE_PTR || ArrayHolder(pointer) == nullptr) {
            // The operands go before the report, which may leave the handler as an exception.
            FREE_RValue(&pointer);
            FREE_RValue(&value);
            ZTError("Array setup incorrect");
            return sp;
        }
        g_fIndexOutOfRange = 0;
        try {
            WriteCell(g_pArraySetContainer, static_cast<RValue*>(pointer.ptr), &value, exec, index);
        } catch (...) {
            // The store ends the array setup, so the container is cleared whether it succeeds or
            // throws. After that, ArrayHolder refuses the old pointers.
            g_pArraySetContainer = nullptr;
            FREE_RValue(&value);
            throw;
        }
        g_pArraySetContainer = nullptr;
        FREE_RValue(&value);
        if (g_fIndexOutOfRange != 0)
            VMError(exec, "Variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return sp;
    }
    // Steps one level into a nested array for writing: the index and the array go, and a pointer
    // to the element takes the array's entry. For a[1][2] = v, this runs with index 1 and break -3
    // then stores with index 2.
    case -4: {
        const int32_t index = Load<int32_t>(sp);
        sp += 4;
        RValue value = LoadValue(sp);
        RValue* holder = ArrayHolder(value);
        if (holder == nullptr || (holder->kind & MASK_KIND_RVALUE) != VALUE_ARRAY || holder->pRefArray == nullptr) {
            vmops::Consumed consumed;
            consumed.Take(VMT_Value, sp);
            VMError(exec, "variable is not an array");
            return sp;
        }
        RefDynamicArrayOfRValue* array = holder->pRefArray;
        // An array without an owner gets the one that break -5 set last; an owner already there is
        // kept.
        if (array->m_Owner == nullptr) array->m_Owner = g_CurrentArrayOwner;
        if (index < 0) {
            const int32_t length = array->m_length;
            vmops::Consumed consumed;
            consumed.Take(VMT_Value, sp);
            VMError(exec, "Variable Index [%d] out of range [%d]", index, length);
            return sp;
        }
        // The new length is worked out in 64 bits, since the largest 32-bit index plus one would
        // overflow.
        if (index >= array->m_length && !Array_Grow(array, int64_t{index} + 1)) return sp;
        // Taken after the growing, which may move the elements and would leave an earlier pointer
        // stale.
        RValue* element = &array->m_Array[index];
        if ((element->kind & MASK_KIND_RVALUE) != VALUE_ARRAY || element->pRefArray == nullptr)
            Variable_MakeEmptyArray(element, array);
        FREE_RValue(&value);
        RValue pointer = MakeUndefined();
        pointer.ptr = element;
        pointer.kind = VALUE_PTR;
        StoreValue(sp, pointer);
        // Recording the array is what makes the pointer usable: ArrayHolder checks it against this
        // container in the next break -2, -3 or -4.
        g_pArraySetContainer = array;
        return sp;
    }
    case -5:
        // The number is kept as a pointer-sized token for the owner and is not followed as an
        // address here.
        g_CurrentArrayOwner = reinterpret_cast<void*>(static_cast<intptr_t>(Load<int32_t>(sp)));
        return sp + 4;
    case -6: {
        // Breaks -6 and -7 work as a pair on one static slot: -7 writes 1.0 there, and -6 pushes 1
        // once the slot holds something and 0 before that.
        const RValue* marker = exec->pCode != nullptr ? FindCell(exec->pCode->GetStatic(), g_staticSlotIndex) : nullptr;
        return PushInt32(sp, marker != nullptr && marker->kind != VALUE_UNSET ? 1 : 0);
    }
    case -7:
        if (exec->pCode != nullptr) {
            ZTObjectBase* statics = exec->pCode->GetStatic();
            RValue one = MakeReal(1.0);
            WriteCell(statics, MakeCell(statics, g_staticSlotIndex), &one, exec, ARRAY_INDEX_NO_INDEX);
        }
        return sp;
    case -8:
        g_pSavedArraySetContainer = g_pArraySetContainer;
        return sp;
    case -9:
        g_pArraySetContainer = g_pSavedArraySetContainer;
        g_pSavedArraySetContainer = nullptr;
        return sp;
    case -10: {
        // Looks at the top value without popping it and pushes the answer above it, so the value
        // is still there for what follows. A null pointer counts the same as undefined.
        const RValue value = LoadValue(sp);
        const uint32_t kind = value.kind & MASK_KIND_RVALUE;
        const bool nullish = kind == VALUE_UNDEFINED || (kind == VALUE_PTR && value.ptr == nullptr);
        return PushInt32(sp, nullish ? 1 : 0);
    }
    default:
        VMError(exec, "Unhandled break instruction %08x", static_cast<unsigned>(code));
        return sp;
    }
}
