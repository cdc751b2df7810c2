// The global-script initialisers, which bind each script to the global
// variable of its name, and scr_globals, the start values of the project's
// global state.
#include "Files/Code/Code_GC.h"
#include "project/Project_Code.h"

namespace project {
namespace {

// The body every initialiser shares: self is the global object.
ZTRValue& BindScript(CInstance* self, ZTRValue& result, const char* name, PFUNC_ZTScript script, const ZTVAR& var)
{
    Frame frame(self, name);
    MakeUndefined(result);
    frame.Line(1);
    ZTRValue& slot = static_cast<ZTRValue&>(Holder(self)->GetZTVarRefL(var.id));
    ZTRValue method(script, self);
    CContextStackScope holder(Holder(self));
    slot = method;
    return result;
}

}  // namespace
}  // namespace project

#define PROJECT_DEFINE_INITIALISER(name)                                                                    \
    ZTRValue& hvl_GlobalScript_##name(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)       \
    {                                                                                                       \
        return project::BindScript(self, result, "hvl_GlobalScript_" #name, hvl_Script_##name, g_VAR_##name); \
    }
PROJECT_SCRIPTS(PROJECT_DEFINE_INITIALISER)
#undef PROJECT_DEFINE_INITIALISER

ZTRValue& hvl_Script_scr_globals(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    using namespace project;
    Frame frame(self, "hvl_Script_scr_globals");
    MakeUndefined(result);

    struct Start {
        const ZTVAR* var;
        double value;
    };
    // In the script's order; drug takes drugs_max between drugs_max and dosage.
    static const Start kBefore[] = {
        {&g_VAR_m, 2.5}, {&g_VAR_base, 400}, {&g_VAR_synergymax, 6}, {&g_VAR_ext_height, 1.2}, {&g_VAR_drugs_max, 30},
    };
    static const Start kAfter[] = {
        {&g_VAR_dosage, 0},  {&g_VAR_hour, 3},     {&g_VAR_unit, 0},     {&g_VAR_tolerance, 1}, {&g_VAR_preset, 1},
        {&g_VAR_hr24, 1},    {&g_VAR_h_zero, 7},   {&g_VAR_zoom_hr, 0},  {&g_VAR_extend, 0},    {&g_VAR_lines, 0},
        {&g_VAR_indicator, 0}, {&g_VAR_peaked, 0}, {&g_VAR_max_list, 22}, {&g_VAR_count, 0},    {&g_VAR_enter, 0},
        {&g_VAR_written, 0}, {&g_VAR_effect, 1},   {&g_VAR_page, 0},     {&g_VAR_select, 0},    {&g_VAR_next, 0},
        {&g_VAR_clear, 0},   {&g_VAR_back, 0},
    };
    int line = 1;
    for (const Start& start : kBefore) {
        frame.Line(line++);
        SetGlobal(*start.var, start.value);
    }
    frame.Line(line++);
    StoreGlobal(g_VAR_drug, Global(g_VAR_drugs_max));
    for (const Start& start : kAfter) {
        frame.Line(line++);
        SetGlobal(*start.var, start.value);
    }
    return result;
}
