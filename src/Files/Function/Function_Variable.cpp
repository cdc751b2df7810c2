// Variables by name: on the global struct, on structs and on instances.
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ValueCell.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"

namespace {

// Masks off the bits that share the kind field, so a comparison with VALUE_OBJECT still holds when
// other bits are set.
inline uint32_t VariableKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// Overwrites the value without releasing it, so it is for values that hold nothing yet. Used on a
// live string or array it would lose the reference.
inline void MakeUnset(RValue& value)
{
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNSET;
}

// Results never hand an unset value to a script.
inline void UnsetToUndefined(RValue& value)
{
    if (value.kind == VALUE_UNSET) SetUndefined(&value);
}

// A name's variable id: a built-in's, else the member name table's (made
// for a new name when create is set); -1 when it has none.
int ResolveName(ZTObjectBase* target, const char* name, bool create)
{
    // Built-ins win over members, so a member that shares a built-in's name is not found by the id
    // returned here. The exists and remove paths therefore try the member table a second time.
    // With create false, asking about an unknown name leaves the table as it was.
    const int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return create ? Code_Variable_FindAlloc_Slot_From_Name(target, name)
                  : Code_Variable_Find_Slot_From_Name(target, name);
}

// A struct value is its own target; anything else is an id whose first
// instance (or the global struct) is the target. Null when none.
ZTObjectBase* FindTarget(RValue* argument, CInstance* self, CInstance* other)
{
    if (VariableKindOf(*argument) == VALUE_OBJECT) return argument->pObj;
    WithObjIterator it(ZTGetInt32(argument, 0), self, other, false);
    return *it;
}

// The global struct, and built-in ids, go through the runtime's direct
// access; other ids through the target's own cells.
inline bool UsesDirectRoute(const ZTObjectBase* target, int id)
{
    return target == g_pGlobal || id <= g_nStartGlobalVariables;
}

// Reads into out (which holds nothing): the own cell, else the prototype's.
bool ReadVariable(ZTObjectBase* target, int id, RValue* out)
{
    // Unset comes first, so a read that finds nothing leaves out in a state the callers can test
    // or turn into undefined.
    MakeUnset(*out);
    if (UsesDirectRoute(target, id)) return Variable_GetValue_Direct(target, id, ARRAY_INDEX_NO_INDEX, out);
    RValue* cell = Variable_FindCell(target, id);
    // The search goes one level up from here: the target, then its prototype, but not the
    // prototype's own prototype.
    if (cell == nullptr && target->m_pPrototype != nullptr) cell = Variable_FindCell(target->m_pPrototype, id);
    if (cell == nullptr) return false;
    return GET_RValue(out, cell, target, ARRAY_INDEX_NO_INDEX, false, false);
}

// A variable cell of the object or of its prototype holds a value.
bool HasOwnOrInheritedCell(ZTObjectBase* object, int id)
{
    // Accepts a null holder, so an object without a prototype needs no separate test. A cell that
    // exists but is still unset counts as no variable.
    auto holds = [id](ZTObjectBase* holder) {
        const RValue* cell = holder != nullptr ? Variable_FindCell(holder, id) : nullptr;
        return cell != nullptr && cell->kind != VALUE_UNSET;
    };
    return holds(object) || holds(object->m_pPrototype);
}

// The map cell of the name, under its resolved id or, failing that, under its
// member-table id; -1 when the map has neither.
int FindMapPosition(ZTObjectBase* target, const char* name, int id)
{
    // The caller has already checked that the target has a map.
    const CVarMap* map = target->m_pVarMap;
    int position = map->FindPositionCheckKey(id);
    if (position < 0) {
        // This second lookup matters for a name that is also a built-in's: id is then the
        // built-in's, while the map may hold the member under its own slot. For other names id
        // already is the slot.
        const int slot = Code_Variable_Find_Slot_From_Name(target, name);
        if (slot >= 0) position = map->FindPositionCheckKey(slot);
    }
    return position;
}

// Chooses whether AssignByName reports the old value. With None the before pointer is not touched
// and may be null.
enum class EBefore { None, OldValue };

// The assignment of the set functions. With EBefore::OldValue the variable's
// value before the assignment is copied into before.
void AssignByName(CInstance* self, CInstance* other, RValue* targetArgument, const char* name, RValue* value,
                  EBefore want, RValue* before)
{
    // Just the first two characters are compared: "@@x" raises the error, "@x" does not.
    if (std::strncmp(name, "@@", 2) == 0) ZTError("illegal to use internal names (names that start with @@)");
    ZTObjectBase* target = FindTarget(targetArgument, self, other);
    if (target == nullptr) return;
    // Create is true here, so assigning to a new name is what gives it an id.
    const int id = ResolveName(target, name, true);
    if (id < 0) {
        ZTAssertFailed("ind >= 0", __FILE__, __LINE__);
        return;
    }
    if (UsesDirectRoute(target, id)) {
        if (want == EBefore::OldValue) {
            // ReadVariable overwrites its output without releasing it, so whatever before held
            // must be freed first.
            FREE_RValue(before);
            ReadVariable(target, id, before);
            UnsetToUndefined(*before);
        }
        Variable_SetValue_Direct(target, id, ARRAY_INDEX_NO_INDEX, value);
        return;
    }
    // The target is on the context stack while its cell is made and written. An early return added
    // between here and PopContextStack would leave the stack one entry too deep.
    PushContextStack(target);
    RValue* cell = Variable_MakeCell(target, id);
    if (want == EBefore::OldValue) {
        // The old value has to be copied before SET_RValue replaces it. An unset cell is reported
        // as undefined.
        FREE_RValue(before);
        COPY_RValue(before, cell);
        UnsetToUndefined(*before);
    }
    SET_RValue(cell, value, target, ARRAY_INDEX_NO_INDEX);
    PopContextStack(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Global variables

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Create is false, so testing for a name does not add it to the name table.
    const int id = ResolveName(g_pGlobal, ZTGetString(args, 0), false);
    bool exists = false;
    if (id >= 0 && g_pGlobal != nullptr) {
        RValue value;
        // Both tests are needed, since a read may succeed and still deliver an unset value.
        exists = ReadVariable(g_pGlobal, id, &value) && value.kind != VALUE_UNSET;
        FREE_RValue(&value);
    }
    Result_SetBool(result, exists);
}

// Sets the result to undefined before looking anything up, so each return after that point leaves
// a valid answer. Built-ins numbered below g_nStartGlobalVariables are not readable this way and
// also give undefined.
void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* name = ZTGetString(args, 0);
    FREE_RValue(&result);
    SetUndefined(&result);
    const int builtin = Variable_BuiltIn_Find(name);
    if ((builtin >= 0 && builtin < g_nStartGlobalVariables) || g_pGlobal == nullptr) return;
    const int id = ResolveName(g_pGlobal, name, false);
    if (id < 0) return;
    // Writing over result is fine here because undefined owns nothing; a value that holds a
    // reference would have to be freed first.
    ReadVariable(g_pGlobal, id, &result);
    UnsetToUndefined(result);
}

// Sorts the name three ways. A built-in below g_nStartGlobalVariables is ignored, a later built-in
// is written through the direct route, and any other name gets a slot, made if needed, and is
// written as a global. If the start were 500, built-in 20 would be skipped and built-in 510
// written.
void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* name = ZTGetString(args, 0);
    const int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0 && builtin < g_nStartGlobalVariables) return;
    if (builtin >= 0) {
        Variable_SetValue_Direct(g_pGlobal, builtin, ARRAY_INDEX_NO_INDEX, &args[1]);
        return;
    }
    const int slot = Code_Variable_FindAlloc_Slot_From_Name(g_pGlobal, name);
    if (slot >= 0) Variable_Global_SetVar(slot, ARRAY_INDEX_NO_INDEX, &args[1]);
}

// ---------------------------------------------------------------------------
// Instance and struct variables

bool DoVariableInstanceExists(ZTObjectBase* object, const char* name)
{
    if (object == nullptr) return false;
    const int id = ResolveName(object, name, false);
    if (id < 0) return false;
    // Instances are asked through the runtime's direct read, and the temporary copy is freed
    // before returning. Other objects are tested by their cells alone, with no value copied.
    if (object->m_kind == OBJECT_KIND_INSTANCE) {
        RValue value;
        MakeUnset(value);
        const bool found = Variable_GetValue_Direct(object, id, ARRAY_INDEX_NO_INDEX, &value) &&
                           value.kind != VALUE_UNSET;
        FREE_RValue(&value);
        return found;
    }
    if (HasOwnOrInheritedCell(object, id)) return true;
    // A built-in's name may also be a member that the name table numbers.
    const int slot = Code_Variable_Find_Slot_From_Name(object, name);
    // When slot equals id, the test above has already failed for it, so the lookup is not
    // repeated.
    return slot >= 0 && slot != id && HasOwnOrInheritedCell(object, slot);
}

// A struct is tested directly. An id is tested instance by instance until one has the variable: if
// the second of three has it, the third is not looked at. An id without instances gives false.
void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* name = ZTGetString(args, 1);
    bool exists = false;
    if (VariableKindOf(args[0]) == VALUE_OBJECT) {
        exists = DoVariableInstanceExists(args[0].pObj, name);
    } else {
        for (WithObjIterator it(ZTGetInt32(args, 0), self, other, false); *it != nullptr && !exists; it.Next()) {
            ZTObjectBase* object = *it;
            // The kind is tested before the cast, because m_instFlags is read as a CInstance
            // member and the iterator may yield other objects.
            if (object->m_kind == OBJECT_KIND_INSTANCE &&
                (static_cast<CInstance*>(object)->m_instFlags & INSTANCE_SKIP_MASK) != 0)
                continue;
            exists = DoVariableInstanceExists(object, name);
        }
    }
    Result_SetBool(result, exists);
}

// Reads from one target, the struct or the first instance of the id. A missing target, name or
// value gives undefined, not an error, so a script can't tell a missing variable from one that
// holds undefined.
void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* name = ZTGetString(args, 1);
    FREE_RValue(&result);
    SetUndefined(&result);
    ZTObjectBase* target = FindTarget(&args[0], self, other);
    if (target == nullptr) return;
    const int id = ResolveName(target, name, false);
    if (id < 0) return;
    ReadVariable(target, id, &result);
    UnsetToUndefined(result);
}

void ZTHVL_variable_struct_set(CInstance* self, CInstance* other, RValue* target, const char* name, RValue* value)
{
    AssignByName(self, other, target, name, value, EBefore::None, nullptr);
}

// Writes no result; the Pre and Post variants below exist for callers that need a value back.
void F_VariableInstanceSet(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ZTHVL_variable_struct_set(self, other, &args[0], ZTGetString(args, 1), &args[2]);
}

// Returns the assigned argument itself, not a fresh read of the variable, so the value comes back
// even when there was no target to assign to. With x at 5 and 6 assigned, this gives 6 and
// F_VariableInstanceSetPost gives 5.
void F_VariableInstanceSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    AssignByName(self, other, &args[0], ZTGetString(args, 1), &args[2], EBefore::None, nullptr);
    FREE_RValue(&result);
    COPY_RValue(&result, &args[2]);
}

// The result is written inside AssignByName, before the assignment. Without a target or an id it
// keeps what it held on entry.
void F_VariableInstanceSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    AssignByName(self, other, &args[0], ZTGetString(args, 1), &args[2], EBefore::OldValue, &result);
}

// Removes from the target's own map and leaves the prototype alone, so an inherited variable of
// the same name becomes visible again.
void ZTHVL_variable_struct_remove(CInstance* self, CInstance* other, RValue* targetArgument, const char* name)
{
    ZTObjectBase* target = FindTarget(targetArgument, self, other);
    if (target == nullptr || target->m_pVarMap == nullptr) return;
    const int id = ResolveName(target, name, false);
    if (id < 0) return;
    const int position = FindMapPosition(target, name, id);
    if (position < 0) return;
    CVarMap* map = target->m_pVarMap;
    // The entry may have matched under the member slot and not under id, so deletion uses the key
    // stored in the entry. Key and cell are both read before the entry goes.
    const int key = map->m_elements[position].k;
    RValue* cell = map->m_elements[position].v;
    if (cell != nullptr) {
        // The cell is emptied before FreeRValue takes it, and all this happens while the map entry
        // still leads to it.
        FREE_RValue(cell);
        SetUndefined(cell);
        FreeRValue(cell, nullptr);
    }
    map->DeleteCheckKey(key);
}

void F_VariableInstanceRemove(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ZTHVL_variable_struct_remove(self, other, &args[0], ZTGetString(args, 1));
}

// The array is made before the target is looked up, so a missing target or map gives an empty
// array. Names come in the map's storage order, and inherited ones are not listed.
void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    RefDynamicArrayOfRValue* names = Result_NewArray(result);
    const ZTObjectBase* target = FindTarget(&args[0], self, other);
    if (target == nullptr || target->m_pVarMap == nullptr) return;
    const CVarMap* map = target->m_pVarMap;
    for (int i = 0; i < map->m_curSize; ++i) {
        // Slots with a hash of zero or less hold no entry.
        if (map->m_elements[i].hash <= 0) continue;
        RValue name;
        SetUndefined(&name);
        ZTCreateString(&name, Code_Variable_Find_Name(0, map->m_elements[i].k));
        AddRValueToArray(names, &name);
        FREE_RValue(&name);
    }
}

// Gives -1 when there is no target, and 0 when the target exists but has no variable map yet.
void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const ZTObjectBase* target = FindTarget(&args[0], self, other);
    double count = -1;
    if (target != nullptr) count = target->m_pVarMap != nullptr ? target->m_pVarMap->m_numUsed : 0;
    Result_SetReal(result, count);
}
