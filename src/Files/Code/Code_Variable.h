// Variable names and their slot ids: globals, instance and struct members,
// the run-time name table of older game data and the local names of functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Platform/cArray.h"
#include "Platform/CHashMap.h"

class ZTObjectBase;

// Ids below this are built-in variables (or, for globals, the global slot);
// from here on the slot of an instance or struct variable is id - base.
constexpr int32_t VARIABLE_ID_INSTANCE_BASE = 100000;

// The variable-kind number the debugger passes to New_Code_Variable_Find.
enum EVariableType : int32_t {};

extern const char UNKNOWN_VARIABLE_NAME[];  // "<unknown variable>"

// Name tables. Every name is a private copy; the lookup map holds copies of
// its own, so each table frees exactly what it holds.
extern cARRAY_OF_POINTERS<char> g_VarNamesGlobal;    // index = global slot
extern cARRAY_OF_POINTERS<char> g_VarNamesInstance;  // index i has id 100000 + i
extern cARRAY_OF_POINTERS<char> g_VarNamesLocal;
// Instance and struct variable name -> id. Made on first use when no game data set it up.
extern CHashMap<const char*, int, 7>* g_instanceVarLookup;

void Code_Variable_Init(int globalCount, int instanceCount, int localCount);
// Counts the resets of the name tables: a slot looked up by name and kept
// is valid while this stays the same (another game's tables give names other slots).
uint32_t Code_Variable_Generation();
// The id of a variable-chunk name: its global slot, its instance id, its
// built-in index, else a new instance id. kind and id have no effect.
int Code_Variable_Find_Set(const char* name, int kind = 0, int id = 0);
void InsertToInstanceVarLookup(const char* name, int id);
// Lookups of the instance and struct name space: -1 when absent.
int Code_Variable_Find_Slot_From_Name(ZTObjectBase* obj, const char* name);
int Code_Variable_Find_Slot_From_Local_Name(const char* name);
// The id of the name, adding it to the instance name space when absent.
int Code_Variable_FindAlloc_Slot_From_Name(ZTObjectBase* obj, const char* name);
int Code_Variable_Find_Slot_From_Global_Name(const char* name);
int New_Code_Variable_Find(const char* name, EVariableType kind);
const char* Code_Variable_Find_Name(int scope, int id);
const char* Variable_GetName_Scope(int scope, int id);

// --- run-time name table (game data without the sub-functions option)
extern char** VarNames;
extern int32_t VarNumb;
int Variable_FindName(const char* name);
int Variable_FindNameNoAlloc(const char* name);
const char* Variable_GetName(int id);
int Code_Variable_Find(const char* name);

// --- local names of functions, from the function chunk
struct SLocalVariableNames {
    const char* m_pName;     // the function's name, inside the game data image
    int32_t m_count;
    const char** m_ppNames;  // m_count local names, inside the game data image
};
extern SLocalVariableNames* g_localVariableNamesForFunctions;
extern int32_t g_numFunctionsForLocalVars;

// Reads the local-names section that starts at section. Name offsets are
// relative to image, which holds imageSize bytes and must outlive the table.
// Gives the position just past the section, or null (after reporting) when
// the section does not fit the image.
const uint8_t* Code_Variable_Read_Local_Names(const uint8_t* section, const uint8_t* image, size_t imageSize);

void FINALIZE_Code_Variable();
