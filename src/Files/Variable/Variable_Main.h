// Variable access by target and slot id: built-in, instance, struct, global
// and local variables, the errors of failed accesses, the globalvar
// declarations and the saved-game form of the globals.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Platform/cARRAY_STRUCTURE.h"

class CInstance;
class IBuffer;
class ZTObjectBase;


// Variable flags given to a local or global that a write brings into being.
constexpr uint32_t VARIABLE_FLAGS_NEW = 7;
constexpr uint32_t VARIABLE_FLAG_CONFIGURABLE = 2;

// Entries of a fresh globalvar table, and its growth step.
constexpr int GLOBDECL_INITIAL = 10000;
constexpr int GLOBDECL_STEP = 1000;

extern ZTObjectBase* g_pGlobal;     // holder of the global variables
extern ZTObjectBase* g_pScopeHead;  // innermost scope; m_pScope links outward
extern int32_t g_nGlobalVariables;
extern bool g_fInstanceNotFound;    // a target had no instance
// Entry n: global id 100000 + n was declared with globalvar.
extern cARRAY_STRUCTURE<bool> globdecl;

// Managed-object guard of the rollback multiplayer.
extern bool g_enableManagedObjects;
extern int32_t g_nManagedObjectGuard;
extern const char* g_managedObjectGuardError;

// --- variable cells of one object
// Whether id names a built-in variable of object: an instance serves its own
// built-ins through their getters and setters, never through a cell.
bool Variable_IsBuiltInId(const ZTObjectBase* object, int id);
// The cell of a variable (the slot array's, else the map's), or null.
RValue* Variable_FindCell(ZTObjectBase* object, int id);
// The same, made with the object's initial kind when missing.
RValue* Variable_MakeCell(ZTObjectBase* object, int id);
// Releases what the cell holds and makes it a new empty array held by holder.
void Variable_MakeEmptyArray(RValue* cell, ZTObjectBase* holder);

// --- direct access to one object
bool Variable_GetBuiltIn_Direct(ZTObjectBase* object, int index, int arrayIndex, RValue* out);
bool Variable_SetBuiltIn_Direct(ZTObjectBase* object, int index, int arrayIndex, RValue* value);
bool Variable_GetValue_Direct(ZTObjectBase* object, int id, int arrayIndex, RValue* out, bool forWrite = false,
                              bool mayGrow = false);
bool Variable_SetValue_Direct(ZTObjectBase* object, int id, int arrayIndex, RValue* value);

// --- by target, for the interpreter
bool Variable_GetValue(int target, int id, int arrayIndex, RValue* out, bool forWrite = false, bool mayGrow = false);
bool Variable_GetValue_OBJTYPE(int objectIndex, int id, int arrayIndex, RValue* out, bool forWrite = false,
                               bool mayGrow = false);
bool Variable_SetValue(int target, int id, int arrayIndex, RValue* value);
bool Variable_SetValue(const RValue& target, int id, int arrayIndex, RValue* value);

// --- by target, for compiled code; failed reads are reported
bool ZTHVL_Variable_GetValue(int target, int id, int arrayIndex, RValue* out, bool forWrite = false,
                             bool mayGrow = false);
bool ZTHVL_Variable_GetValue(const RValue& target, int id, int arrayIndex, RValue* out, bool forWrite = false,
                             bool mayGrow = false);
bool ZTHVL_Variable_GetValue_OBJTYPE(int objectIndex, int id, int arrayIndex, RValue* out, bool forWrite = false,
                                     bool mayGrow = false);
bool ZTHVL_Variable_GetValue_INSTANCE_ID(int instanceId, int id, int arrayIndex, RValue* out, bool forWrite = false,
                                         bool mayGrow = false);
bool ZTHVL_Variable_SetValue(int target, int id, int arrayIndex, RValue* value);
bool ZTHVL_Variable_SetValue(const RValue& target, int id, int arrayIndex, RValue* value);
// Reads with both flags clear and reports why a read failed.
void ZTHVL_ErrCheck_Variable_GetValue(int target, int id, int arrayIndex, RValue* out);
void ZTHVL_ErrCheck_Variable_GetValue(const RValue& target, int id, int arrayIndex, RValue* out);
// An instance of an object index, or the instance of an id; null after a report.
CInstance* ZTHVL_FindInstance(int target);

// --- locals through the scope chain
bool Variable_Scope_GetVar(int id, int arrayIndex, RValue* out);
void Variable_Scope_SetVar(int id, int arrayIndex, RValue* value);
bool Variable_Scope_DeleteVar(int id, int arrayIndex);

// --- globals
bool Variable_Global_GetVar(int id, int arrayIndex, RValue* out, bool forWrite = false, bool mayGrow = false);
void Variable_Global_SetVar(int id, int arrayIndex, RValue* value);
void Variable_Global_Init();
void Variable_Global_Declare(int id);
bool Variable_Global_Declared(int id);
// The variable ids of a bytecode game's globals, in the order its variable
// chunk names them (repeats dropped), which become its g_nGlobalVariables
// globals: the saved-game block holds them in that order. Null, for a
// compiled game, names ids 0 to g_nGlobalVariables - 1 and keeps the count.
void Variable_Global_SetIds(const int32_t* ids, int count);
// Saved-game block of the globals; the reader refuses a block that does not
// fit its buffer or this game's global count.
bool Variable_Global_Serialise(IBuffer* buffer);
// The globals' block read whole, not yet given to the globals.
struct SavedGlobals {
    SavedGlobals() = default;
    ~SavedGlobals();
    SavedGlobals(const SavedGlobals&) = delete;
    SavedGlobals& operator=(const SavedGlobals&) = delete;
    RValue* m_pValues = nullptr;
    int m_count = 0;
    bool* m_pDeclared = nullptr;
    int m_declared = 0;
};
bool Variable_Global_Read(IBuffer* buffer, SavedGlobals& out);
void Variable_Global_Commit(SavedGlobals& saved);
// Both of the above: a damaged block changes nothing.
bool Variable_Global_DeSerialise(IBuffer* buffer);

// Owner name for messages: the first object that target stands for.
const char* Variable_GetObjectName(CInstance* self, CInstance* other, int target, int id);

void FINALIZE_Variable_Main();
