// Variable access by target and slot id.
#include "Files/Variable/Variable_Main.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Property.h"

// Reads and writes script variables named by a target and a slot id. A target is an object value
// or a number for one instance, an object's instances or a special scope; walks over instance
// lists turn it into objects, and the direct functions then serve a built-in, an own cell or an
// inherited one. Plain functions serve the interpreter and the ZTHVL ones compiled code, with
// different answers to missing instances. Failed reads leave shared flags, cleared beforehand,
// that choose the error text. The rest handles scope variables, globals and their saving.
ZTObjectBase* g_pGlobal = nullptr;
// Start of the scope chain: the Variable_Scope functions go outwards from here through m_pScope,
// so a nearer variable hides a farther one of the same id.
ZTObjectBase* g_pScopeHead = nullptr;
// How many globals a saved block holds. Variable_Global_Read refuses a block with another count,
// so this has to be settled before a load.
int32_t g_nGlobalVariables = 0;
// Set when a target leads to no instance. It stays set until the next read clears it, so it is
// meaningful just after the call that failed.
bool g_fInstanceNotFound = false;
// Declared marks for global ids from VARIABLE_ID_INSTANCE_BASE up; entry 0 belongs to that base
// id.
cARRAY_STRUCTURE<bool> globdecl;

bool g_enableManagedObjects = false;
// Above 0, and with g_enableManagedObjects on, writes through Variable_SetValue_Direct to
// instances of managed objects are refused, with g_managedObjectGuardError ending the message.
int32_t g_nManagedObjectGuard = 0;
const char* g_managedObjectGuardError = "No error";


namespace {

// ---------------------------------------------------------------------------
// Instances, objects and the room, as the scans below see them.

inline CInstance* VarInst_FromObject(ZTObjectBase* object) { return static_cast<CInstance*>(object); }
inline ZTObjectBase* VarInst_Object(CInstance* instance) { return instance; }
inline uint32_t VarInst_Flags(CInstance* instance) { return instance->m_instFlags; }
inline int VarInst_Id(CInstance* instance) { return instance->m_ID; }
inline int VarInst_ObjectIndex(CInstance* instance) { return instance->m_ObjectIndex; }
// Tests the instance's own state, while VarInst_ObjectIsManaged tests a flag of its object. The
// write check uses the object's flag for the receiver and this one for the instance referred to.
inline bool VarInst_IsManaged(CInstance* instance) { return (instance->m_stateFlags & INSTANCE_STATE_ROLLBACK) != 0; }
inline bool VarInst_ObjectIsManaged(CInstance* instance)
{
    return instance->m_pObject != nullptr && (instance->m_pObject->m_Flags & OBJECT_FLAG_MANAGED) != 0;
}

// The instance of an id, whatever its flags; null when none.
inline CInstance* VarInst_FindById(int id) { return CInstance::ms_ID2Instance.Find(id); }

// The object's name; null when no object has that index.
const char* VarInst_ObjectName(int objectIndex)
{
    CObjectHV* object = Object_Data(objectIndex);
    return object != nullptr ? object->m_pName : nullptr;
}

// The walks below stop when visit returns false.
template <typename Visit> void VarInst_ForEachOfObject(int objectIndex, Visit&& visit)
{
    CObjectHV* object = Object_Data(objectIndex);
    if (object == nullptr) return;
    for (SInstanceListNode* node = object->m_Instances.m_pFirst; node != nullptr;) {
        // Read before the visit, because a getter or setter run by it may take the current node
        // out of the list.
        SInstanceListNode* next = node->m_pNext;
        if (node->m_pInstance != nullptr && !visit(node->m_pInstance)) return;
        node = next;
    }
}

template <typename Visit> void VarInst_ForEachPending(const CInstanceArray& pending, int objectIndex, Visit&& visit)
{
    // The count and the array are read anew on each round, so an entry appended during a visit is
    // reached as well.
    for (int32_t i = 0; i < pending.m_Count; ++i) {
        CInstance* instance = pending.m_pArray[i];
        if (instance != nullptr && instance->IsObjectOrDescendant(objectIndex) && !visit(instance)) return;
    }
}

template <typename Visit> void VarInst_ForEachChanging(int objectIndex, Visit&& visit)
{
    VarInst_ForEachPending(g_InstanceChangeArray, objectIndex, visit);
}

template <typename Visit> void VarInst_ForEachActivating(int objectIndex, Visit&& visit)
{
    VarInst_ForEachPending(g_InstanceActivateDeactive, objectIndex, visit);
}

// False when no room runs.
template <typename Visit> bool VarInst_ForEachInRoom(Visit&& visit)
{
    // The return value tells whether there was a room at all, not whether visit accepted an
    // instance; callers keep their own flag for that.
    if (g_pRunRoomInstances == nullptr) return false;
    for (CInstance* instance = g_pRunRoomInstances->m_Active.m_pFirst; instance != nullptr;) {
        CInstance* next = instance->m_pNext;
        if (!visit(instance)) break;
        instance = next;
    }
    return true;
}


constexpr int kBuiltInIdLast = BUILTIN_VARIABLE_ID_LIMIT - 1;

// The caller's out value is a live value: what it held is released first.
inline void ResetOut(RValue* out, uint32_t kind)
{
    FREE_RValue(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = kind;
}

inline bool IsBuiltInId(const ZTObjectBase* object, int id) { return Variable_IsBuiltInId(object, id); }

inline bool HoldsObjectOfKind(const RValue* cell, int objectKind)
{
    return cell->kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == objectKind;
}

// A cell can exist and still be unset, so both tests are needed to know that a variable has a
// value.
inline bool IsSet(const RValue* cell) { return cell != nullptr && cell->kind != VALUE_UNSET; }

// GET_RValue with the holder of the cell named for the array ownership rules.
inline bool ReadCell(RValue* out, RValue* cell, ZTObjectBase* container, ZTObjectBase* self, int arrayIndex,
                     bool forWrite, bool mayGrow)
{
    // Names the holder for the length of this one call. Clearing it afterwards keeps a later
    // GET_RValue from seeing a holder that does not belong to its cell.
    g_pGetRValueContainer = container;
    const bool result = GET_RValue(out, cell, self, arrayIndex, forWrite, mayGrow);
    g_pGetRValueContainer = nullptr;
    return result;
}

// The compiled-code read of one instance: a built-in through its getter,
// else its own variable, else its prototype's; with forWrite a missing
// variable becomes an empty array. False when there is nothing to read.
bool ReadInstance(CInstance* instance, int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    ZTObjectBase* object = VarInst_Object(instance);
    // Built-ins come first: a per-instance built-in's id goes to its getter and is not looked for
    // among the cells.
    if (IsBuiltInId(object, id)) return Variable_GetBuiltIn_Direct(object, id, arrayIndex, out);
    ZTObjectBase* container = object;
    RValue* cell = Variable_FindCell(object, id);
    if (cell == nullptr && object->m_pPrototype != nullptr) {
        // The holder changes together with the cell, while self remains the instance. ReadCell can
        // then name the prototype as the array's owner when the value was inherited.
        container = object->m_pPrototype;
        cell = Variable_FindCell(container, id);
    }
    if (cell == nullptr) {
        if (!forWrite) return false;
        container = object;
        // A missing variable is made on the instance itself, so a write through it does not reach
        // the prototype and the other objects that share it.
        cell = Variable_MakeCell(object, id);
        Variable_MakeEmptyArray(cell, object);
    }
    return ReadCell(out, cell, container, object, arrayIndex, forWrite, mayGrow);
}

// The compiled-code write of one instance: a built-in through its setter,
// else its own variable (made when missing).
bool WriteInstance(CInstance* instance, int id, int arrayIndex, RValue* value)
{
    ZTObjectBase* object = VarInst_Object(instance);
    if (IsBuiltInId(object, id)) return Variable_SetValue_Direct(object, id, arrayIndex, value);
    // Keeps the instance on the context stack while SET_RValue stores into its cell.
    CContextStackScope holder(object);
    SET_RValue(Variable_MakeCell(object, id), value, object, arrayIndex);
    return true;
}

inline bool SkippedByScan(CInstance* instance) { return (VarInst_Flags(instance) & INSTANCE_SKIP_MASK) != 0; }

// An instance id's live instance, or null (also when the lookup passes it over).
CInstance* FindLiveInstance(int id)
{
    CInstance* instance = VarInst_FindById(id);
    // Lookups by id use a mask of their own, apart from INSTANCE_SKIP_MASK of the scans, so an
    // instance can be passed over by one and not by the other.
    if (instance == nullptr || (VarInst_Flags(instance) & INSTANCE_LOOKUP_SKIP_MASK) != 0) return nullptr;
    return instance;
}

// The first instance of an object that the scans do not pass over: its own
// list, then the instances changing object, then those being activated or
// deactivated (the last two matched through the object's parents too).
CInstance* FirstInstanceOf(int objectIndex)
{
    CInstance* found = nullptr;
    // The visitor's true means go on and false means stop, so a skipped instance returns true and
    // the first usable one ends the walk.
    auto take = [&found](CInstance* instance) {
        if (SkippedByScan(instance)) return true;
        found = instance;
        return false;
    };
    VarInst_ForEachOfObject(objectIndex, take);
    if (found == nullptr) VarInst_ForEachChanging(objectIndex, take);
    if (found == nullptr) VarInst_ForEachActivating(objectIndex, take);
    return found;
}

const char* ObjectNameOrNull(int objectIndex)
{
    // The name goes into a %s of an error message, which must not be given a null pointer.
    const char* name = VarInst_ObjectName(objectIndex);
    return name != nullptr ? name : "(null)";
}

const char* VariableName(int id) { return Code_Variable_Find_Name(0, id); }

// The failed-read report of compiled code; last is the message when neither
// an index nor an instance was missing.
template <typename Last>
void ReportFailedRead(int target, int id, int arrayIndex, Last last)
{
    // The order decides the message: an index out of range is reported before a missing instance,
    // and the caller's own text comes when neither flag is set.
    if (g_fIndexOutOfRange != 0) {
        ZTError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_nIndexOutOfRange1, g_nMaxIndexRange1,
                target, id, id, arrayIndex);
    } else if (g_fInstanceNotFound) {
        ZTError("Unable to find any instance for object index '%d' name '%s'", target,
                Object_Name(target));
    } else {
        last();
    }
}

// Has to run before the read: a flag left from an earlier failure would otherwise choose the wrong
// message for this one.
inline void ClearReadReports()
{
    g_fIndexOutOfRange = 0;
    g_fInstanceNotFound = false;
}

int ReportedTarget(int target)
{
    // For TARGET_SELF the message shows the id of the running instance instead of the special
    // number, as long as there is one.
    if (target != TARGET_SELF) return target;
    CInstance* self = VM_CurrentSelf();
    return self != nullptr ? VarInst_Id(self) : target;
}

// The int32 target of a value, or false when the value's kind is no number.
inline bool NumericTarget(const RValue& value, int& target)
{
    // The kind is checked before the conversion, so that a string or an object is turned down by
    // the caller instead of being forced into a number.
    if (!KindInSet(value.kind, KIND_MASK_NUMERIC)) return false;
    target = INT32_RValue(&value);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cells

bool Variable_IsBuiltInId(const ZTObjectBase* object, int id)
{
    // Per-instance built-ins have the indices below g_nStartGlobalVariables. With 80 of them, id
    // 79 on an instance is a built-in, while 80, or 79 on a plain struct, is an ordinary slot.
    return object->m_kind == OBJECT_KIND_INSTANCE && id >= 0 && id <= kBuiltInIdLast && id < g_nStartGlobalVariables;
}

// An id inside m_numVars is answered straight from the slot array, whatever its cell holds, so a
// non-null result does not prove the variable is set. Other ids go through InternalReadZTVar. A
// null object gives null, which lets callers pass m_pPrototype unchecked.
RValue* Variable_FindCell(ZTObjectBase* object, int id)
{
    if (object == nullptr) return nullptr;
    if (object->m_slots != nullptr && id >= 0 && static_cast<uint32_t>(id) < object->m_numVars)
        return &object->m_slots[id];
    return object->InternalReadZTVar(id);
}

// The counterpart of Variable_FindCell for writing: where that one may answer null, this one asks
// the object for a cell through InternalGetZTVar. The object must not be null.
RValue* Variable_MakeCell(ZTObjectBase* object, int id)
{
    if (object->m_slots != nullptr && id >= 0 && static_cast<uint32_t>(id) < object->m_numVars)
        return &object->m_slots[id];
    return object->InternalGetZTVar(id);
}

// The old value is released before the fields are overwritten, since afterwards nothing would
// refer to it. The kind is set after the pointer, and the new array is then reported to
// DeterminePotentialRoot together with the object that holds it.
void Variable_MakeEmptyArray(RValue* cell, ZTObjectBase* holder)
{
    FREE_RValue(cell);
    RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
    cell->pRefArray = array;
    cell->flags = 0;
    cell->kind = VALUE_ARRAY;
    DeterminePotentialRoot(holder, array);
}

// ---------------------------------------------------------------------------
// Direct access

bool Variable_GetBuiltIn_Direct(ZTObjectBase* object, int index, int arrayIndex, RValue* out)
{
    // The reset comes before the checks, so on false for a bad index or a missing getter the
    // caller finds an unset value instead of an old one.
    ResetOut(out, VALUE_UNSET);
    // The bound is builtin_numb, not g_nStartGlobalVariables, so the global built-ins can be read
    // here too, though still through an instance.
    if (index < 0 || index > kBuiltInIdLast || index >= builtin_numb) return false;
    PFUNC_GetVariable getter = builtin_variables[index].f_getroutine;
    if (getter == nullptr || object == nullptr || object->m_kind != OBJECT_KIND_INSTANCE) return false;
    return getter(VarInst_FromObject(object), arrayIndex, out);
}

bool Variable_SetBuiltIn_Direct(ZTObjectBase* object, int index, int arrayIndex, RValue* value)
{
    // Unlike Variable_SetValue_Direct, this reports nothing: a bad index, a missing setter or a
    // target that is no instance just gives false.
    if (index < 0 || index > kBuiltInIdLast || index >= builtin_numb) return false;
    PFUNC_SetVariable setter = builtin_variables[index].f_setroutine;
    if (setter == nullptr || object == nullptr || object->m_kind != OBJECT_KIND_INSTANCE) return false;
    return setter(VarInst_FromObject(object), arrayIndex, value);
}

// Looks in a fixed order: built-in getter, own cell, prototype's cell, then the current static
// object. With forWrite a variable found in none of them is made on the object as an empty array.
// False without a message leaves the report to the caller.
bool Variable_GetValue_Direct(ZTObjectBase* object, int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    ResetOut(out, VALUE_UNSET);
    if (object == nullptr) return false;
    if (IsBuiltInId(object, id)) return Variable_GetBuiltIn_Direct(object, id, arrayIndex, out);

    ZTObjectBase* container = object;
    RValue* cell = Variable_FindCell(object, id);
    if (cell == nullptr && object->m_pPrototype != nullptr) {
        container = object->m_pPrototype;
        cell = Variable_FindCell(container, id);
    }
    if (cell == nullptr) {
        // The static object is asked last, so an own or inherited variable hides a static one with
        // the same id. ReadInstance has no such step.
        if (ZTObjectBase* statics = VM_CurrentStatic()) {
            container = statics;
            cell = Variable_FindCell(container, id);
        }
    }
    if (cell == nullptr) {
        if (!forWrite) return false;
        container = object;
        cell = Variable_MakeCell(object, id);
        Variable_MakeEmptyArray(cell, object);
    }
    return ReadCell(out, cell, container, object, arrayIndex, forWrite, mayGrow);
}

// Checks run before anything changes: first the rules for managed objects, then built-ins, then
// the cell. A refused write reports an error and returns false with the old value still in place.
bool Variable_SetValue_Direct(ZTObjectBase* object, int id, int arrayIndex, RValue* value)
{
    if (object == nullptr || value == nullptr) return false;

    if (g_enableManagedObjects && object->m_kind == OBJECT_KIND_INSTANCE) {
        CInstance* instance = VarInst_FromObject(object);
        if (VarInst_ObjectIsManaged(instance)) {
            const char* objectName = ObjectNameOrNull(VarInst_ObjectIndex(instance));
            // While the guard is up the write fails whatever the value is, so the reference check
            // below matters just when it is down.
            if (g_nManagedObjectGuard > 0) {
                ZTError("Writing to variable '%s' in managed object '%s' which is read-only. %s", VariableName(id),
                        objectName, g_managedObjectGuardError);
                return false;
            }
            // A managed instance may not point to an unmanaged one. A negative reference, or an id
            // that finds no instance, passes this check.
            if (value->kind == VALUE_REF && value->v32 >= 0) {
                CInstance* referenced = VarInst_FindById(value->v32);
                if (referenced != nullptr && !VarInst_IsManaged(referenced)) {
                    ZTError("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                            ObjectNameOrNull(VarInst_ObjectIndex(referenced)), VariableName(id), objectName);
                    return false;
                }
            }
        }
    }

    if (IsBuiltInId(object, id)) {
        // The index is checked before the table is read, and f_canset is true exactly when there
        // is a setter to call. A read-only built-in falls through to the error.
        if (id < builtin_numb && builtin_variables[id].f_canset)
            return builtin_variables[id].f_setroutine(VarInst_FromObject(object), arrayIndex, value);
        ZTError("unable to set built in variable %s\n", Variable_BuiltIn_Find_Name(id));
        return false;
    }

    CContextStackScope holder(object);
    RValue* cell = Variable_FindCell(object, id);
    if (cell == nullptr) {
        RValue* inherited = Variable_FindCell(object->m_pPrototype, id);
        // An inherited cell is written in place when it holds a property object, so that the
        // assignment reaches the property. With any other inherited value the object gets its own
        // cell, which then hides the prototype's.
        cell = (inherited != nullptr && HoldsObjectOfKind(inherited, OBJECT_KIND_PROPERTY)) ? inherited
                                                                                            : Variable_MakeCell(object, id);
    }
    SET_RValue(cell, value, object, arrayIndex);
    return true;
}

// ---------------------------------------------------------------------------
// By target, for the interpreter

bool Variable_GetValue(int target, int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    // Cleared here and not by the caller, because ReportFailedRead looks at it after a false
    // return.
    g_fInstanceNotFound = false;
    if (target == TARGET_ALL) {
        CInstance* found = nullptr;
        // The first instance of the room that the scans accept answers for TARGET_ALL; compiled
        // code reads them all and keeps the last value instead.
        const bool room = VarInst_ForEachInRoom([&found](CInstance* instance) {
            if (SkippedByScan(instance)) return true;
            found = instance;
            return false;
        });
        if (!room || found == nullptr) {
            g_fInstanceNotFound = true;
            return false;
        }
        return Variable_GetValue_Direct(VarInst_Object(found), id, arrayIndex, out, forWrite, mayGrow);
    }
    if (target < 0) return false;
    // Targets from 0 up to TARGET_FIRST_INSTANCE_ID are object indices, and from there on they are
    // instance ids.
    if (target < TARGET_FIRST_INSTANCE_ID)
        return Variable_GetValue_OBJTYPE(target, id, arrayIndex, out, forWrite, mayGrow);

    CInstance* instance = VarInst_FindById(target);
    if (instance == nullptr) {
        g_fInstanceNotFound = true;
        return false;
    }
    // The instance exists but is passed over, so the read fails without g_fInstanceNotFound and
    // the report takes its general text.
    if ((VarInst_Flags(instance) & INSTANCE_LOOKUP_SKIP_MASK) != 0) return false;
    return Variable_GetValue_Direct(VarInst_Object(instance), id, arrayIndex, out, forWrite, mayGrow);
}

bool Variable_GetValue_OBJTYPE(int objectIndex, int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    CInstance* instance = FirstInstanceOf(objectIndex);
    if (instance == nullptr) {
        g_fInstanceNotFound = true;
        return false;
    }
    return Variable_GetValue_Direct(VarInst_Object(instance), id, arrayIndex, out, forWrite, mayGrow);
}

// Writes to each matching instance that is not passed over. The result tells whether one was
// found, not whether the writes succeeded; Variable_SetValue_Direct reports those failures itself.
bool Variable_SetValue(int target, int id, int arrayIndex, RValue* value)
{
    if (target == TARGET_ALL) {
        bool any = false;
        const bool room = VarInst_ForEachInRoom([&](CInstance* instance) {
            if (SkippedByScan(instance)) return true;
            any = true;
            Variable_SetValue_Direct(VarInst_Object(instance), id, arrayIndex, value);
            // True keeps the walk going, where the read above stops at its first hit.
            return true;
        });
        // Without a running room the write fails silently; a room without a usable instance is
        // reported.
        if (!room) return false;
        if (!any) ZTError("Unable to find any instance for object index '%d'", target);
        return any;
    }
    if (target < 0) return false;

    if (target >= TARGET_FIRST_INSTANCE_ID) {
        CInstance* instance = VarInst_FindById(target);
        if (instance == nullptr) {
            ZTError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        if ((VarInst_Flags(instance) & INSTANCE_LOOKUP_SKIP_MASK) != 0) return false;
        return Variable_SetValue_Direct(VarInst_Object(instance), id, arrayIndex, value);
    }

    bool any = false;
    auto write = [&](CInstance* instance) {
        if (SkippedByScan(instance)) return true;
        any = true;
        Variable_SetValue_Direct(VarInst_Object(instance), id, arrayIndex, value);
        return true;
    };
    // The same three sources that FirstInstanceOf reads from, but here the later ones are walked
    // even when the first had instances.
    VarInst_ForEachOfObject(target, write);
    VarInst_ForEachChanging(target, write);
    VarInst_ForEachActivating(target, write);
    if (!any)
        ZTError("Unable to find any instance for object index '%d' name '%s'", target, ObjectNameOrNull(target));
    return any;
}

// A number takes the road by target and an object value is written directly. Other kinds, such as
// a string, give false without a message.
bool Variable_SetValue(const RValue& target, int id, int arrayIndex, RValue* value)
{
    int numeric = 0;
    if (NumericTarget(target, numeric)) return Variable_SetValue(numeric, id, arrayIndex, value);
    if (target.kind == VALUE_OBJECT) return Variable_SetValue_Direct(target.pObj, id, arrayIndex, value);
    return false;
}

// ---------------------------------------------------------------------------
// By target, for compiled code

bool ZTHVL_Variable_GetValue_OBJTYPE(int objectIndex, int id, int arrayIndex, RValue* out, bool forWrite,
                                     bool mayGrow)
{
    CInstance* instance = FirstInstanceOf(objectIndex);
    // An object without instances reads as nothing at all: the out value stays.
    if (instance == nullptr) return true;
    return ReadInstance(instance, id, arrayIndex, out, forWrite, mayGrow);
}

bool ZTHVL_Variable_GetValue_INSTANCE_ID(int instanceId, int id, int arrayIndex, RValue* out, bool forWrite,
                                         bool mayGrow)
{
    CInstance* instance = VarInst_FindById(instanceId);
    // A missing or skipped instance counts as success with the out value untouched, so compiled
    // code goes on where the interpreter's read would fail.
    if (instance == nullptr || SkippedByScan(instance)) return true;
    return ReadInstance(instance, id, arrayIndex, out, forWrite, mayGrow);
}

bool ZTHVL_Variable_GetValue(int target, int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    // Clears both flags even for targets that cannot set them, because the shared report at the
    // end reads them whichever case ran.
    ClearReadReports();
    bool result = false;
    switch (target) {
    case TARGET_GLOBAL:
        result = Variable_GetValue_Direct(g_pGlobal, id, arrayIndex, out, forWrite, mayGrow);
        break;
    case TARGET_ALL: {
        // One successful read is enough for a true result, even if the last instance lacks the
        // variable. With instances A and B where B lacks it, the result is true.
        const bool room = VarInst_ForEachInRoom([&](CInstance* instance) {
            // Every instance is read; the last one's value is the result.
            if (!SkippedByScan(instance) && ReadInstance(instance, id, arrayIndex, out, forWrite, mayGrow))
                result = true;
            return true;
        });
        if (!room) return false;
        break;
    }
    case TARGET_NOONE:
        // A read from no one succeeds with undefined; it is the one case here that sets out
        // itself.
        ResetOut(out, VALUE_UNDEFINED);
        return true;
    default:
        if (target >= TARGET_FIRST_INSTANCE_ID)
            result = ZTHVL_Variable_GetValue_INSTANCE_ID(target, id, arrayIndex, out, forWrite, mayGrow);
        else if (target >= 0)
            result = ZTHVL_Variable_GetValue_OBJTYPE(target, id, arrayIndex, out, forWrite, mayGrow);
        break;
    }
    if (!result)
        ReportFailedRead(target, id, arrayIndex,
                         [&] { ZTError("Variable Get %d (%d, %d)", ReportedTarget(target), id, arrayIndex); });
    return result;
}

bool ZTHVL_Variable_GetValue(const RValue& target, int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    if (target.kind != VALUE_OBJECT) {
        // An object value is handled below, so what arrives here is converted without a check of
        // its kind.
        int numeric = INT32_RValue(&target);
        return ZTHVL_Variable_GetValue(numeric, id, arrayIndex, out, forWrite, mayGrow);
    }
    ClearReadReports();
    ZTObjectBase* owner = target.pObj;
    if (Variable_GetValue_Direct(owner, id, arrayIndex, out, forWrite, mayGrow)) return true;
    // Serves the message alone: an instance gives its object index, and a struct or a null owner
    // gives -1.
    const int ownerIndex = (owner != nullptr && owner->m_kind == OBJECT_KIND_INSTANCE)
                               ? VarInst_ObjectIndex(VarInst_FromObject(owner))
                               : -1;
    ReportFailedRead(ownerIndex, id, arrayIndex, [&] {
        ZTError("Unable to get variable %s from object %p\n", VariableName(id), static_cast<void*>(owner));
    });
    return false;
}

// Finding no instance is no error here: true means that the target had a usable form, not that
// something was written. Unlike the interpreter's write, this one leaves out the instances being
// activated or deactivated.
bool ZTHVL_Variable_SetValue(int target, int id, int arrayIndex, RValue* value)
{
    if (value == nullptr) return false;
    if (target == TARGET_ALL) {
        VarInst_ForEachInRoom([&](CInstance* instance) {
            if (!SkippedByScan(instance)) WriteInstance(instance, id, arrayIndex, value);
            return true;
        });
        return true;
    }
    if (target < 0) return false;
    if (target >= TARGET_FIRST_INSTANCE_ID) {
        CInstance* instance = VarInst_FindById(target);
        if (instance != nullptr && !SkippedByScan(instance)) WriteInstance(instance, id, arrayIndex, value);
        return true;
    }
    auto write = [&](CInstance* instance) {
        if (!SkippedByScan(instance)) WriteInstance(instance, id, arrayIndex, value);
        return true;
    };
    VarInst_ForEachOfObject(target, write);
    VarInst_ForEachChanging(target, write);
    return true;
}

bool ZTHVL_Variable_SetValue(const RValue& target, int id, int arrayIndex, RValue* value)
{
    // An object value goes through Variable_SetValue_Direct, which also looks for an inherited
    // property; a number goes to the instance walks.
    if (target.kind == VALUE_OBJECT) return Variable_SetValue_Direct(target.pObj, id, arrayIndex, value);
    return ZTHVL_Variable_SetValue(INT32_RValue(&target), id, arrayIndex, value);
}

void ZTHVL_ErrCheck_Variable_GetValue(int target, int id, int arrayIndex, RValue* out)
{
    // Variable_GetValue clears g_fInstanceNotFound by itself, so the index flag is the one left to
    // clear here.
    g_fIndexOutOfRange = 0;
    if (Variable_GetValue(target, id, arrayIndex, out, false, false)) return;
    ReportFailedRead(target, id, arrayIndex,
                     [&] { ZTError("Variable Get %d (%d, %d)", ReportedTarget(target), id, arrayIndex); });
}

void ZTHVL_ErrCheck_Variable_GetValue(const RValue& target, int id, int arrayIndex, RValue* out)
{
    if (target.kind == VALUE_OBJECT) {
        // The result is not looked at: a variable that is missing from an object leaves out unset
        // and raises no error at this point.
        Variable_GetValue_Direct(target.pObj, id, arrayIndex, out, false, false);
        return;
    }
    int numeric = 0;
    if (NumericTarget(target, numeric)) ZTHVL_ErrCheck_Variable_GetValue(numeric, id, arrayIndex, out);
}

// Searches the lists in the reverse order of FirstInstanceOf and takes the first entry without
// looking at its flags, so an instance about to be activated is found before those in the object's
// own list. Reports an error before it returns null.
CInstance* ZTHVL_FindInstance(int target)
{
    if (target >= 0 && target < TARGET_FIRST_INSTANCE_ID) {
        CInstance* found = nullptr;
        auto take = [&found](CInstance* instance) {
            found = instance;
            return false;
        };
        VarInst_ForEachActivating(target, take);
        if (found == nullptr) VarInst_ForEachChanging(target, take);
        if (found == nullptr) VarInst_ForEachOfObject(target, take);
        if (found != nullptr) return found;
    }
    if (target >= 0) {
        // Also reached by an object index without instances, which is then tried as an instance id
        // before the error.
        if (CInstance* instance = VarInst_FindById(target)) return instance;
    }
    ZTError("Unable to find any instance for object index '%d' name '%s'", target, ObjectNameOrNull(target));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Locals

bool Variable_Scope_GetVar(int id, int arrayIndex, RValue* out)
{
    ResetOut(out, VALUE_UNSET);
    for (ZTObjectBase* scope = g_pScopeHead; scope != nullptr; scope = scope->m_pScope) {
        if (scope->m_numVars == 0) continue;
        // A scope that lacks the variable holds it as unset: reading it makes nothing.
        RValue* cell = Variable_FindCell(scope, id);
        if (cell == nullptr) continue;
        GET_RValue(out, cell, scope, arrayIndex, false, false);
        // An unset value does not end the search, so a variable of that id in an outer scope can
        // still answer.
        if (out->kind == VALUE_UNSET) continue;
        // An accessor is not handed out as a value: its getter runs with the scope that holds it.
        // The copy is needed because out is both where the accessor was read and where the
        // getter's result goes.
        if (HoldsObjectOfKind(out, OBJECT_KIND_ACCESSOR)) {
            RValue accessor = *out;  // borrowed: the scope keeps the accessor alive
            SetUndefined(out);
            Call_Accessor_Get(scope, out, &accessor);
        }
        return true;
    }
    return false;
}

// Writes to the nearest scope in which the variable has a value, and to the innermost scope when
// it has one in none. With an inner scope lacking x and an outer one holding it, the outer x
// changes and no inner one appears.
void Variable_Scope_SetVar(int id, int arrayIndex, RValue* value)
{
    ZTObjectBase* target = nullptr;
    for (ZTObjectBase* scope = g_pScopeHead; scope != nullptr && target == nullptr; scope = scope->m_pScope)
        if (scope->m_numVars != 0 && IsSet(Variable_FindCell(scope, id))) target = scope;
    if (target == nullptr) {
        target = g_pScopeHead;
        if (target == nullptr || target->m_numVars == 0) {
            ZTAssertFailed("0", "Variable_Main", 220);
            return;
        }
    }

    RValue* cell = Variable_MakeCell(target, id);
    // The setter does the storing, so the accessor stays in the cell and the flag handling below
    // is passed by.
    if (HoldsObjectOfKind(cell, OBJECT_KIND_ACCESSOR)) {
        Call_Accessor_Set(target, value, cell);
        return;
    }
    const bool wasUnset = cell->kind == VALUE_UNSET;
    // Saved before SET_RValue, which may overwrite them: an existing variable keeps its
    // attributes, and a new one starts with VARIABLE_FLAGS_NEW.
    const uint32_t oldFlags = cell->flags;
    {
        CContextStackScope holder(target);
        SET_RValue(cell, value, target, arrayIndex);
    }
    cell->flags = wasUnset ? VARIABLE_FLAGS_NEW : oldFlags;
}

// The first scope in which the variable is set decides. A variable without
// VARIABLE_FLAG_CONFIGURABLE is kept and gives false, and one that is found nowhere counts as
// deleted.
bool Variable_Scope_DeleteVar(int id, int arrayIndex)
{
    for (ZTObjectBase* scope = g_pScopeHead; scope != nullptr; scope = scope->m_pScope) {
        if (scope->m_numVars == 0) continue;
        RValue* cell = Variable_FindCell(scope, id);
        if (!IsSet(cell)) continue;
        if ((cell->flags & VARIABLE_FLAG_CONFIGURABLE) == 0) return false;
        RValue unset{};
        unset.kind = VALUE_UNSET;
        CContextStackScope holder(scope);
        // Deleting stores an unset value and leaves the slot, and the searches pass an unset cell
        // over as if it were absent.
        SET_RValue(cell, &unset, scope, arrayIndex);
        return true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Globals

void Variable_Global_SetVar(int id, int arrayIndex, RValue* value)
{
    if (g_pGlobal == nullptr || value == nullptr) return;
    CContextStackScope holder(g_pGlobal);
    // A global object without variables gets nothing. Otherwise the attribute rule is that of
    // Variable_Scope_SetVar: old flags are kept, and a formerly unset cell gets the new ones.
    if (g_pGlobal->m_numVars != 0) {
        RValue* cell = Variable_MakeCell(g_pGlobal, id);
        const bool wasUnset = cell->kind == VALUE_UNSET;
        const uint32_t oldFlags = cell->flags;
        SET_RValue(cell, value, g_pGlobal, arrayIndex);
        cell->flags = wasUnset ? VARIABLE_FLAGS_NEW : oldFlags;
    }
}

bool Variable_Global_GetVar(int id, int arrayIndex, RValue* out, bool forWrite, bool mayGrow)
{
    if (g_pGlobal == nullptr || g_pGlobal->m_numVars == 0) return false;
    RValue* cell = Variable_MakeCell(g_pGlobal, id);
    // A read made for an element write needs an array, so another kind of value in the cell is
    // released and replaced by an empty one. Variable_GetValue_Direct does this just for a missing
    // cell.
    if (forWrite && (cell->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) Variable_MakeEmptyArray(cell, g_pGlobal);
    bool result = ReadCell(out, cell, g_pGlobal, g_pGlobal, arrayIndex, forWrite, mayGrow);
    if (out->kind != VALUE_UNSET) return result;

    // An unset global that shares its name with a built-in function reads as
    // that function. Scripts and extension functions have no handler to
    // bind, so they do not turn into a method that could not be called.
    const char* name = nullptr;
    // Ids below VARIABLE_ID_INSTANCE_BASE are looked up in the table of global names by position,
    // and one past its end has no name. The other ids are resolved by Code_Variable_Find_Name.
    if (id >= 0 && id < VARIABLE_ID_INSTANCE_BASE) {
        if (id < g_VarNamesGlobal.m_Count) name = g_VarNamesGlobal.m_pItems[id];
    } else {
        name = Code_Variable_Find_Name(0, id);
    }
    int function = -1;
    if (name == nullptr || !Code_Function_Find(name, &function)) return result;
    const char* functionName = nullptr;
    TRoutine handler = nullptr;
    int argc = 0;
    if (!Code_Function_GET_the_function(function, &functionName, &handler, &argc) || handler == nullptr)
        return result;
    // The method exists in the out value alone. The global stays unset, so a later assignment
    // still finds it unset and gives it the flags of a new variable.
    ZTSetScriptRef(out);
    auto* method = static_cast<CScriptRef*>(out->pObj);
    method->m_builtin = handler;
    method->m_name = functionName;
    return true;
}

void Variable_Global_Init()
{
    globdecl.setLength(0);
    globdecl.setLength(GLOBDECL_INITIAL);
}

void Variable_Global_Declare(int id)
{
    if (id < VARIABLE_ID_INSTANCE_BASE) return;
    // Taken in 64 bits, as is the new length, so that a large id cannot overflow before the
    // INT32_MAX test.
    const int64_t entry = int64_t{id} - VARIABLE_ID_INSTANCE_BASE;
    if (entry >= globdecl.Length) {
        // Rounds the growth up to whole steps: an entry equal to Length needs one step, and an
        // entry exactly one step beyond Length needs two.
        const int64_t steps = (entry - globdecl.Length) / GLOBDECL_STEP + 1;
        const int64_t length = globdecl.Length + steps * GLOBDECL_STEP;
        if (length > INT32_MAX) return;
        globdecl.setLength(static_cast<int>(length));
        if (entry >= globdecl.Length) return;  // the table could not grow
    }
    globdecl.Elements[entry] = true;
}

bool Variable_Global_Declared(int id)
{
    if (id < VARIABLE_ID_INSTANCE_BASE) return false;
    const int64_t entry = int64_t{id} - VARIABLE_ID_INSTANCE_BASE;
    // The length is tested first, so an id beyond the table reads as undeclared instead of
    // reaching past the elements.
    return entry < globdecl.Length && globdecl.Elements[entry];
}

namespace {

bool WriteS32(IBuffer* buffer, int32_t n)
{
    // Goes through the buffer's own scratch value as a real, which holds a 32-bit integer exactly.
    // What the scratch held is released first, and a result of 0 from Write means success.
    RValue& scratch = buffer->m_Temp;
    FREE_RValue(&scratch);
    scratch.v64 = 0;
    scratch.val = n;
    scratch.flags = 0;
    scratch.kind = VALUE_REAL;
    return buffer->Write(eBuffer_S32, &scratch) == 0;
}

bool ReadS32(IBuffer* buffer, int32_t& n)
{
    RValue& scratch = buffer->m_Temp;
    if (buffer->Read(eBuffer_S32, &scratch) != 0) return false;
    // Taken from the integer field after a successful read; on failure n keeps its old value.
    n = scratch.v32;
    return true;
}

// Bytes that later items may still take: a wrap buffer continues from its start.
int ReadRoom(const IBuffer* buffer)
{
    return buffer->GetFormat() == eBuffer_Format_Wrap ? buffer->GetSize() : buffer->BytesLeft();
}

}  // namespace

namespace {

// A bytecode game's global ids (Variable_Global_SetIds); empty for a compiled game.
std::vector<int32_t> s_globalIds;

// The variable id of the saved block's global i.
int32_t GlobalId(int i) { return size_t(i) < s_globalIds.size() ? s_globalIds[size_t(i)] : i; }

}  // namespace

// The position in this list is the global's place in a saved block, so the first appearance fixes
// the order and repeats are dropped: 5, 9, 5, 12 becomes 5, 9, 12 with a count of 3. A null list
// makes position and id the same again and leaves the count alone.
void Variable_Global_SetIds(const int32_t* ids, int count)
{
    s_globalIds.clear();
    if (ids == nullptr) return;
    std::unordered_set<int32_t> seen;
    for (int i = 0; i < count; ++i)
        if (seen.insert(ids[i]).second) s_globalIds.push_back(ids[i]);
    g_nGlobalVariables = int32_t(s_globalIds.size());
}

// Writes the number of globals, their values, the number of declared marks, then a word of 0 or 1
// for each mark. Variable_Global_Read takes them in the same order, so a change here has to be
// made there too.
bool Variable_Global_Serialise(IBuffer* buffer)
{
    if (buffer == nullptr) return false;
    bool ok = WriteS32(buffer, g_nGlobalVariables);
    for (int i = 0; ok && i < g_nGlobalVariables; ++i) {
        // Stands in for a global that has no cell, so that the values after it keep their places
        // in the block.
        RValue unset{};
        unset.kind = VALUE_UNSET;
        const RValue* cell = Variable_FindCell(g_pGlobal, GlobalId(i));
        (cell != nullptr ? cell : &unset)->Serialise(buffer);
    }
    ok = ok && WriteS32(buffer, globdecl.Length);
    for (int i = 0; ok && i < globdecl.Length; ++i) ok = WriteS32(buffer, globdecl.Elements[i] ? 1 : 0);
    return ok;
}

// Releases what Variable_Global_Read got hold of, after a failure as well as after a commit.
// m_count covers just the values that were read in full.
SavedGlobals::~SavedGlobals()
{
    for (int i = 0; i < m_count; ++i) FREE_RValue(&m_pValues[i]);
    MemoryManager::Free(m_pValues);
    MemoryManager::Free(m_pDeclared);
}

// Fills out and leaves the globals alone. The counts come from the saved data, so each is compared
// with the bytes left before memory is taken: with 400 bytes left, a count of 101 is refused
// because 101 items need at least 404.
bool Variable_Global_Read(IBuffer* buffer, SavedGlobals& out)
{
    if (buffer == nullptr) return false;
    int32_t count = 0;
    // Every value takes at least its kind word.
    if (!ReadS32(buffer, count) || count != g_nGlobalVariables || count < 0 || count > ReadRoom(buffer) / 4 ||
        (count > 0 && g_pGlobal == nullptr)) {
        ZTError("Save game format has changed");
        return false;
    }
    if (count > 0) {
        out.m_pValues = static_cast<RValue*>(
            MemoryManager::Alloc(sizeof(RValue) * static_cast<size_t>(count), __FILE__, __LINE__, true));
        if (out.m_pValues == nullptr) return false;
    }
    // The count in out goes up after its value was read, so at a failure halfway the destructor
    // frees exactly the values that are complete.
    for (; out.m_count < count; ++out.m_count) {
        if (!out.m_pValues[out.m_count].DeSerialise(buffer)) {
            ZTError("Save game format has changed");
            return false;
        }
    }
    int32_t declared = 0;
    if (!ReadS32(buffer, declared) || declared < 0 || declared > ReadRoom(buffer) / 4) {
        ZTError("Save game format has changed");
        return false;
    }
    if (declared > 0) {
        out.m_pDeclared = static_cast<bool*>(MemoryManager::Alloc(static_cast<size_t>(declared), __FILE__, __LINE__, true));
        if (out.m_pDeclared == nullptr) return false;
    }
    for (int32_t i = 0; i < declared; ++i) {
        int32_t flag = 0;
        if (!ReadS32(buffer, flag)) {
            ZTError("Save game format has changed");
            return false;
        }
        out.m_pDeclared[i] = flag > 0;
    }
    // Stored after the last mark was read, so it describes an array that is filled from end to
    // end.
    out.m_declared = declared;
    return true;
}

// Expects a block that Variable_Global_Read accepted, since nothing is checked again here. The
// values are copied, and the saved ones remain for the destructor of saved to release.
void Variable_Global_Commit(SavedGlobals& saved)
{
    // The global object stays on the context stack while its cells are replaced; the pop below has
    // to match this push.
    PushContextStack(g_pGlobal);
    for (int i = 0; i < saved.m_count; ++i) {
        RValue* cell = Variable_MakeCell(g_pGlobal, GlobalId(i));
        // COPY_RValue overwrites the cell, so the old value is released first.
        FREE_RValue(cell);
        COPY_RValue(cell, &saved.m_pValues[i]);
    }
    PopContextStack(1);
    globdecl.setLength(0);
    if (saved.m_declared > 0) {
        globdecl.setLength(saved.m_declared);
        // If the table did not reach the wanted length, the copy is skipped instead of writing
        // past its end.
        if (globdecl.Length == saved.m_declared)
            std::memcpy(globdecl.Elements, saved.m_pDeclared, static_cast<size_t>(saved.m_declared));
    }
}

bool Variable_Global_DeSerialise(IBuffer* buffer)
{
    // Everything is read and checked before any global changes, so a damaged
    // block leaves the running game as it was.
    SavedGlobals saved;
    if (!Variable_Global_Read(buffer, saved)) return false;
    Variable_Global_Commit(saved);
    return true;
}

// ---------------------------------------------------------------------------
// Names for messages

const char* Variable_GetObjectName(CInstance* self, CInstance* other, int target, int /*id*/)
{
    ZTObjectBase* object = nullptr;
    switch (target) {
    case TARGET_SELF: object = self != nullptr ? VarInst_Object(self) : nullptr; break;
    case TARGET_OTHER: object = other != nullptr ? VarInst_Object(other) : nullptr; break;
    case TARGET_GLOBAL: object = g_pGlobal; break;
    case TARGET_ALL:
        VarInst_ForEachInRoom([&object](CInstance* instance) {
            if (SkippedByScan(instance)) return true;
            object = VarInst_Object(instance);
            return false;
        });
        break;
    default:
        // An id has to lead to a live instance, and an object index is answered by the object's
        // first usable one. A target that resolves to nothing ends at the unknown name below.
        if (target >= TARGET_FIRST_INSTANCE_ID) {
            CInstance* instance = FindLiveInstance(target);
            object = instance != nullptr ? VarInst_Object(instance) : nullptr;
        } else if (target >= 0) {
            CInstance* instance = FirstInstanceOf(target);
            object = instance != nullptr ? VarInst_Object(instance) : nullptr;
        }
        break;
    }

    const char* name = nullptr;
    if (object != nullptr) {
        switch (object->m_kind) {
        case OBJECT_KIND_SCRIPTREF: return "function";
        case OBJECT_KIND_ACCESSOR: return "accessor";
        // An instance is called by its object's name; if that object has none, the name stays null
        // and the unknown name is used.
        case OBJECT_KIND_INSTANCE: name = VarInst_ObjectName(VarInst_ObjectIndex(VarInst_FromObject(object))); break;
        default: {
            // Class names made for scripts lose this prefix, so "hvl_Script_Enemy" is shown as
            // "Enemy". A name that starts with the struct prefix is shown as plain "struct"
            // whatever follows, and other names pass unchanged.
            static const char kScriptPrefix[] = "hvl_Script_";
            static const char kStructPrefix[] = "___struct___";
            name = object->m_class;
            if (name != nullptr && std::strncmp(name, kStructPrefix, sizeof kStructPrefix - 1) == 0) return "struct";
            // The whole prefix is compared, so a class name that is the bare
            // prefix never yields a pointer past its end.
            if (name != nullptr && std::strncmp(name, kScriptPrefix, sizeof kScriptPrefix - 1) == 0)
                name += sizeof kScriptPrefix - 1;
            break;
        }
        }
    }
    if (name == nullptr) {
        // Raises the flag that the failed reads use, so code that checks it sees a missing
        // instance here as well.
        g_fInstanceNotFound = true;
        return "<unknown_object>";
    }
    return name;
}

// Releases the built-in names and their map, then the declared marks. The cells of the global
// object are not touched here.
void FINALIZE_Variable_Main()
{
    FINALIZE_Variable_BuiltIn();
    globdecl.setLength(0);
}
