// The built-in variable table: per-instance and global variables that are
// served by native getters and setters instead of variable cells.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"

struct RValue;
class CInstance;

// Getter: writes the variable's value for self (arrayIndex selects an element
// of array-like variables, else 0). Setter: reads the new value from value.
typedef bool (*PFUNC_GetVariable)(CInstance* self, int arrayIndex, RValue* out);
typedef bool (*PFUNC_SetVariable)(CInstance* self, int arrayIndex, RValue* value);

struct RVariableRoutine {
    char* f_name;  // private copy
    PFUNC_GetVariable f_getroutine;
    PFUNC_SetVariable f_setroutine;
    bool f_canset;  // exactly when f_setroutine is set
    // An instance's position numbers (x, y and their previous and start
    // values): the getter reads one number of the instance, always succeeds
    // and does nothing else, and the setter always succeeds, so a read or a
    // write of a plain value may call them without the general road.
    bool f_plainread;
};

constexpr int BUILTIN_VARIABLE_MAX = 500;
// Built-in ids stay below this; ids from here up are never built-ins.
constexpr int BUILTIN_VARIABLE_ID_LIMIT = 10000;

extern RVariableRoutine builtin_variables[BUILTIN_VARIABLE_MAX];
extern int32_t builtin_numb;
// Name -> index. Keys are the table's own name copies.
extern CHashMap<const char*, int, 7>* g_builtinVarLookup;
// Entries registered before the first global built-in: an index below this
// names a per-instance variable, served only on instances.
extern int32_t g_nStartGlobalVariables;

// Appends an entry; the flag is not kept. A full table shows
// "INTERNAL ERROR: Adding too many variables" and adds nothing.
void Variable_BuiltIn_Add(const char* name, PFUNC_GetVariable getter, PFUNC_SetVariable setter, bool flag = false);
// One row of a registration table.
struct SBuiltInVariableRow {
    const char* name;
    PFUNC_GetVariable get;
    PFUNC_SetVariable set;  // null: read-only
};
void Variable_BuiltIn_AddRows(const SBuiltInVariableRow* rows, int count);

// What getters and setters share: a result made a real (what it held is
// released), and a number rounded to the nearest integer, ties to even,
// held inside 32 bits (NaN 0).
bool BuiltIn_Real(RValue* out, double value);
int32_t BuiltIn_RoundedInt(double value);
// A colour: rounded as above but held inside 32 unsigned bits, with the
// values of a signed int taken as their bits (-1 is 0xFFFFFFFF).
uint32_t BuiltIn_RoundedColour(double value);
// Index of the entry with exactly that name, -1 when none.
int Variable_BuiltIn_Find(const char* name);
// The entry's name, "<unknown built-in variable>" outside 0 ... builtin_numb - 1.
const char* Variable_BuiltIn_Find_Name(int index);

// Start-up: a fresh name map, an empty table, then InitLocalVariables and
// InitGlobalVariables (which stores g_nStartGlobalVariables) in that order.
void INITIALIZE_Variable_BuiltIn();
void InitLocalVariables();
void InitGlobalVariables();
// The maker-prefixed platform variables (os_type ...) and the rollback
// session's, registered after the globals in this order.
void InitZantorBuiltInVariables();
namespace Rollback {
void InitMultiplayerVariables();
void InitMultiplayerFunctions();
}
// Frees the names and the map; the table is empty afterwards.
void FINALIZE_Variable_BuiltIn();

// --- the working folder: the game data file's folder with its last separator
extern char* g_pWorkingDirectory;  // null until set (ZTFree)
// Sets g_pWorkingDirectory from the game file's path (g_pGameName) once; an
// already set folder is left alone. A path without a folder sets nothing.
void SetWorkingDirectory();
