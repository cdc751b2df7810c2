// The calculator's reference tables and their hand-over to the runner. Ids
// hold the values written into the project until the loader binds them.
#include "project/Project_Tables.h"

#include "Files/Code/ZTRValue.h"

#define PROJECT_DEFINE_VAR(name) ZTVAR g_VAR_##name{#name, -1};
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
    return reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(event));
}

}  // namespace

ZTHVLFuncs g_HVLFuncs[] = {
#define PROJECT_SCRIPT_ROWS(name)                                                                      \
    {"hvl_GlobalScript_" #name, hvl_GlobalScript_##name, &g_Script_hvl_GlobalScript_##name},            \
        {"hvl_Script_" #name, hvl_Script_##name, &g_Script_hvl_Script_##name},
    PROJECT_SCRIPTS(PROJECT_SCRIPT_ROWS)
#undef PROJECT_SCRIPT_ROWS
#define PROJECT_EVENT_ROW(name) {"hvl_Object_" #name, AsTableEntry(hvl_Object_##name), nullptr},
    PROJECT_EVENTS(PROJECT_EVENT_ROW)
#undef PROJECT_EVENT_ROW
};

static_assert(sizeof(g_Vars) / sizeof(g_Vars[0]) ==
                  project::kVariableCount + project::kBuiltinVariableCount + 1,
              "164 project variables and 10 built-in ones");
static_assert(sizeof(g_Funcs) / sizeof(g_Funcs[0]) == project::kFunctionCount + 1, "36 built-ins");
static_assert(sizeof(g_HVLFuncs) / sizeof(g_HVLFuncs[0]) == project::kCompiledCount, "44 compiled functions");

uint32_t g_nWADFileLength = 15484;
int32_t nInstanceVariables = 164;
int32_t nGlobalVariables = 0;

void InitLLVM(SLLVMVars* vars)
{
    vars->pGameData = nullptr;
    vars->nGameDataLength = g_nWADFileLength;
    vars->nGlobalVarCount = nGlobalVariables + nInstanceVariables;
    vars->nInstanceVarCount = nGlobalVariables + nInstanceVariables;
    vars->nFunctions = project::kCompiledCount;
    vars->pVars = g_Vars;
    vars->pFuncs = g_Funcs;
    vars->pCompiledFunctions = g_HVLFuncs;
    vars->ppStackTraceHead = &SZTStackTrace::s_pStart;
}
