// The calculator's reference tables and their hand-over to the runner. Ids
// hold the values written into the project until the loader binds them.
#include "project/Project_Tables.h"

#include "Files/Code/ZTRValue.h"

// Expands the name lists of the header into one record per variable, built-in and script, then
// gathers pointers to them in g_Vars and g_Funcs. The records are writable and the tables point at
// them, so an id bound through a table is the one that code using g_VAR_drug or g_FUNC_file_exists
// sees. g_HVLFuncs pairs the name of a compiled function with its address and, for scripts, the
// record. InitLLVM passes the three tables and their counts to the runner, and static_asserts stop
// the build when a table and its declared size differ.
#define PROJECT_DEFINE_VAR(name) ZTVAR g_VAR_##name{#name, -1};
// A variable starts at id -1 and a built-in at 0, so neither is usable as an index before binding.
// Script records differ: their ids are computed here from the position enum.
PROJECT_VARIABLES(PROJECT_DEFINE_VAR)
PROJECT_BUILTIN_VARIABLES(PROJECT_DEFINE_VAR)
#undef PROJECT_DEFINE_VAR

#define PROJECT_DEFINE_FUNC(name, text) ZTVAR g_FUNC_##name{text, 0};
PROJECT_FUNCTIONS(PROJECT_DEFINE_FUNC)
#undef PROJECT_DEFINE_FUNC

// A script record starts with 100000 + its position in g_HVLFuncs.
#define PROJECT_DEFINE_SCRIPT(name)                                                                       \
    ZTVAR g_Script_hvl_GlobalScript_##name{"hvl_GlobalScript_" #name,                                    \
                                           100000 + project::kGlobalScript_##name};                      \
    ZTVAR g_Script_hvl_Script_##name{"hvl_Script_" #name, 100000 + project::kScript_##name};
PROJECT_SCRIPTS(PROJECT_DEFINE_SCRIPT)
#undef PROJECT_DEFINE_SCRIPT

ZTVAR* g_Vars[] = {
#define PROJECT_VAR_ROW(name) &g_VAR_##name,
    PROJECT_VARIABLES(PROJECT_VAR_ROW) PROJECT_BUILTIN_VARIABLES(PROJECT_VAR_ROW)
#undef PROJECT_VAR_ROW
    nullptr,
};

// InitLLVM passes no length for this list, so the closing nullptr marks its end. The rows come
// from the same macro as the records, which keeps both in step when a built-in is added.
ZTVAR* g_Funcs[] = {
#define PROJECT_FUNC_ROW(name, text) &g_FUNC_##name,
    PROJECT_FUNCTIONS(PROJECT_FUNC_ROW)
#undef PROJECT_FUNC_ROW
    nullptr,
};

namespace {

// Events are kept in the table under the script signature.
PFUNC_ZTScript AsTableEntry(PFUNC_ZTEvent event)
{
    // An event takes self and other and returns nothing, while a script takes five parameters and
    // returns a reference. The pointer must therefore be cast back to PFUNC_ZTEvent before it is
    // called. The step through void (*)() is the usual way to convert between unrelated function
    // types without a compiler warning.
    return reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(event));
}

}  // namespace

// Row order is part of the contract: a script's id is 100000 plus its row. hvl_Script_scr_load
// sits in row 13, counted from 0, and its record holds 100013. These rows are written by hand, so
// a new script needs its pair of rows at the place PROJECT_SCRIPTS gives it, and events follow in
// PROJECT_EVENTS order. Event rows carry nullptr because events have no script record.
ZTHVLFuncs g_HVLFuncs[] = {
    {"hvl_GlobalScript_scr_sum", hvl_GlobalScript_scr_sum, &g_Script_hvl_GlobalScript_scr_sum},
    {"hvl_Script_scr_sum", hvl_Script_scr_sum, &g_Script_hvl_Script_scr_sum},
    {"hvl_GlobalScript_scr_drug", hvl_GlobalScript_scr_drug, &g_Script_hvl_GlobalScript_scr_drug},
    {"hvl_Script_scr_drug", hvl_Script_scr_drug, &g_Script_hvl_Script_scr_drug},
    {"hvl_GlobalScript_scr_save", hvl_GlobalScript_scr_save, &g_Script_hvl_GlobalScript_scr_save},
    {"hvl_Script_scr_save", hvl_Script_scr_save, &g_Script_hvl_Script_scr_save},
    {"hvl_GlobalScript_scr_draw_ds", hvl_GlobalScript_scr_draw_ds, &g_Script_hvl_GlobalScript_scr_draw_ds},
    {"hvl_Script_scr_draw_ds", hvl_Script_scr_draw_ds, &g_Script_hvl_Script_scr_draw_ds},
    {"hvl_GlobalScript_scr_colour", hvl_GlobalScript_scr_colour, &g_Script_hvl_GlobalScript_scr_colour},
    {"hvl_Script_scr_colour", hvl_Script_scr_colour, &g_Script_hvl_Script_scr_colour},
    {"hvl_GlobalScript_scr_read_const", hvl_GlobalScript_scr_read_const, &g_Script_hvl_GlobalScript_scr_read_const},
    {"hvl_Script_scr_read_const", hvl_Script_scr_read_const, &g_Script_hvl_Script_scr_read_const},
    {"hvl_GlobalScript_scr_load", hvl_GlobalScript_scr_load, &g_Script_hvl_GlobalScript_scr_load},
    {"hvl_Script_scr_load", hvl_Script_scr_load, &g_Script_hvl_Script_scr_load},
    {"hvl_GlobalScript_scr_read", hvl_GlobalScript_scr_read, &g_Script_hvl_GlobalScript_scr_read},
    {"hvl_Script_scr_read", hvl_Script_scr_read, &g_Script_hvl_Script_scr_read},
    {"hvl_GlobalScript_scr_globals", hvl_GlobalScript_scr_globals, &g_Script_hvl_GlobalScript_scr_globals},
    {"hvl_Script_scr_globals", hvl_Script_scr_globals, &g_Script_hvl_Script_scr_globals},
    {"hvl_GlobalScript_scr_calc", hvl_GlobalScript_scr_calc, &g_Script_hvl_GlobalScript_scr_calc},
    {"hvl_Script_scr_calc", hvl_Script_scr_calc, &g_Script_hvl_Script_scr_calc},
    {"hvl_GlobalScript_scr_grid", hvl_GlobalScript_scr_grid, &g_Script_hvl_GlobalScript_scr_grid},
    {"hvl_Script_scr_grid", hvl_Script_scr_grid, &g_Script_hvl_Script_scr_grid},
    {"hvl_GlobalScript_scr_delete", hvl_GlobalScript_scr_delete, &g_Script_hvl_GlobalScript_scr_delete},
    {"hvl_Script_scr_delete", hvl_Script_scr_delete, &g_Script_hvl_Script_scr_delete},
    {"hvl_Object_obj_grid_Create_0", AsTableEntry(hvl_Object_obj_grid_Create_0), nullptr},
    {"hvl_Object_obj_grid_Alarm_0", AsTableEntry(hvl_Object_obj_grid_Alarm_0), nullptr},
    {"hvl_Object_obj_grid_Alarm_1", AsTableEntry(hvl_Object_obj_grid_Alarm_1), nullptr},
    {"hvl_Object_obj_grid_Alarm_2", AsTableEntry(hvl_Object_obj_grid_Alarm_2), nullptr},
    {"hvl_Object_obj_grid_Alarm_3", AsTableEntry(hvl_Object_obj_grid_Alarm_3), nullptr},
    {"hvl_Object_obj_grid_Alarm_4", AsTableEntry(hvl_Object_obj_grid_Alarm_4), nullptr},
    {"hvl_Object_obj_grid_Alarm_5", AsTableEntry(hvl_Object_obj_grid_Alarm_5), nullptr},
    {"hvl_Object_obj_grid_Draw_0", AsTableEntry(hvl_Object_obj_grid_Draw_0), nullptr},
    {"hvl_Object_obj_grid_Draw_73", AsTableEntry(hvl_Object_obj_grid_Draw_73), nullptr},
    {"hvl_Object_obj_grid_KeyPress_1", AsTableEntry(hvl_Object_obj_grid_KeyPress_1), nullptr},
    {"hvl_Object_obj_end_Create_0", AsTableEntry(hvl_Object_obj_end_Create_0), nullptr},
    {"hvl_Object_obj_end_Draw_64", AsTableEntry(hvl_Object_obj_end_Draw_64), nullptr},
    {"hvl_Object_obj_drug_Create_0", AsTableEntry(hvl_Object_obj_drug_Create_0), nullptr},
    {"hvl_Object_obj_drug_Alarm_0", AsTableEntry(hvl_Object_obj_drug_Alarm_0), nullptr},
    {"hvl_Object_obj_drug_Step_0", AsTableEntry(hvl_Object_obj_drug_Step_0), nullptr},
    {"hvl_Object_obj_drug_Draw_73", AsTableEntry(hvl_Object_obj_drug_Draw_73), nullptr},
    {"hvl_Object_obj_drug_CleanUp_0", AsTableEntry(hvl_Object_obj_drug_CleanUp_0), nullptr},
    {"hvl_Object_obj_file_Create_0", AsTableEntry(hvl_Object_obj_file_Create_0), nullptr},
    {"hvl_Object_obj_start_Create_0", AsTableEntry(hvl_Object_obj_start_Create_0), nullptr},
    {"hvl_Object_obj_start_Draw_64", AsTableEntry(hvl_Object_obj_start_Draw_64), nullptr},
};

// The extra 1 is the closing nullptr: 164 + 10 + 1 = 175 elements.
static_assert(sizeof(g_Vars) / sizeof(g_Vars[0]) ==
                  project::kVariableCount + project::kBuiltinVariableCount + 1,
              "164 project variables and 10 built-in ones");
// Again one element more than the count, for the nullptr: 41 in all.
static_assert(sizeof(g_Funcs) / sizeof(g_Funcs[0]) == project::kFunctionCount + 1, "40 built-ins");
// No extra element here, since this table has no terminator and its length travels in nFunctions.
// The check compares totals only; two swapped rows would still pass it.
static_assert(sizeof(g_HVLFuncs) / sizeof(g_HVLFuncs[0]) == project::kCompiledCount, "44 compiled functions");

// Passed on as nGameDataLength, a plain number that nothing here derives from the data.
uint32_t g_nWADFileLength = 15484;
// Equal to kVariableCount but written out separately, and no static_assert ties the two, so both
// change together when a project variable is added. The 10 built-in variables are not counted.
int32_t nInstanceVariables = 164;
int32_t nGlobalVariables = 0;

// Fills the runner's structure with pointers to the tables above, not copies. They have static
// storage, so they stay valid for the whole run.
void InitLLVM(SLLVMVars* vars)
{
    // No game data is supplied in memory, only its length.
    vars->pGameData = nullptr;
    vars->nGameDataLength = g_nWADFileLength;
    // Both counts receive the same sum, 0 + 164 = 164, so neither separates globals from instance
    // variables.
    vars->nGlobalVarCount = nGlobalVariables + nInstanceVariables;
    vars->nInstanceVarCount = nGlobalVariables + nInstanceVariables;
    // The count and g_HVLFuncs belong together: the table has no end marker, so a larger number
    // would lead past its last row.
    vars->nFunctions = project::kCompiledCount;
    vars->pVars = g_Vars;
    vars->pFuncs = g_Funcs;
    vars->pCompiledFunctions = g_HVLFuncs;
    // The address of the list head is passed, not its present value, so later changes of the head
    // are visible through it.
    vars->ppStackTraceHead = &SZTStackTrace::s_pStart;
}
