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
    // The frame carries the initialiser's own name, not that of the script it binds.
    Frame frame(self, name);
    // The caller gets undefined back; the binding shows only in the global variable.
    MakeUndefined(result);
    frame.Line(1);
    // The slot is a reference, so the assignment below writes straight into the global object.
    // With another instance as self, the script would be bound there instead.
    ZTRValue& slot = static_cast<ZTRValue&>(Holder(self)->GetZTVarRefL(var.id));
    ZTRValue method(script, self);
    // This named local lives until the function returns and so spans the assignment; an unnamed
    // temporary would end before it.
    CContextStackScope holder(Holder(self));
    // The old value is replaced without a check, so running an initialiser again simply binds
    // anew.
    slot = method;
    return result;
}

}  // namespace
}  // namespace project

// As in the initialisers below, the second instance and the arguments go unused; the name, script
// and variable passed on must belong to the same script.
ZTRValue& hvl_GlobalScript_scr_sum(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_sum", hvl_Script_scr_sum, g_VAR_scr_sum);
}

ZTRValue& hvl_GlobalScript_scr_drug(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_drug", hvl_Script_scr_drug, g_VAR_scr_drug);
}

ZTRValue& hvl_GlobalScript_scr_save(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_save", hvl_Script_scr_save, g_VAR_scr_save);
}

ZTRValue& hvl_GlobalScript_scr_draw_ds(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_draw_ds", hvl_Script_scr_draw_ds, g_VAR_scr_draw_ds);
}

ZTRValue& hvl_GlobalScript_scr_colour(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_colour", hvl_Script_scr_colour, g_VAR_scr_colour);
}

ZTRValue& hvl_GlobalScript_scr_read_const(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_read_const", hvl_Script_scr_read_const, g_VAR_scr_read_const);
}

ZTRValue& hvl_GlobalScript_scr_load(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_load", hvl_Script_scr_load, g_VAR_scr_load);
}

ZTRValue& hvl_GlobalScript_scr_read(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_read", hvl_Script_scr_read, g_VAR_scr_read);
}

// This binds the script without running it: the start values are set only once
// hvl_Script_scr_globals itself is called.
ZTRValue& hvl_GlobalScript_scr_globals(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_globals", hvl_Script_scr_globals, g_VAR_scr_globals);
}

ZTRValue& hvl_GlobalScript_scr_calc(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_calc", hvl_Script_scr_calc, g_VAR_scr_calc);
}

ZTRValue& hvl_GlobalScript_scr_grid(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_grid", hvl_Script_scr_grid, g_VAR_scr_grid);
}

ZTRValue& hvl_GlobalScript_scr_delete(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    return project::BindScript(self, result, "hvl_GlobalScript_scr_delete", hvl_Script_scr_delete, g_VAR_scr_delete);
}

// The writes are unconditional, so a second call puts these globals back to their start values. It
// has to run before the grid object's create event, which reads drug, base and max_list.
ZTRValue& hvl_Script_scr_globals(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    using namespace project;
    Frame frame(self, "hvl_Script_scr_globals");
    MakeUndefined(result);

    // The table holds a pointer to each variable, so its id is read when the loop uses it, not
    // when the static table is set up.
    struct Start {
        const ZTVAR* var;
        double value;
    };
    // In the script's order; drug takes drugs_max between drugs_max and dosage.
    static const Start kBefore[] = {
        {&g_VAR_m, 2.5}, {&g_VAR_base, 400}, {&g_VAR_synergymax, 6}, {&g_VAR_ext_height, 1.2}, {&g_VAR_drugs_max, 30},
    };
    // With hr24 at 1 the grid opens on the whole day and zoom_hr is ignored. An h_zero of 7 makes
    // the hour labels run from 7 to 23, then 0 to 6.
    static const Start kAfter[] = {
        {&g_VAR_dosage, 0},  {&g_VAR_hour, 3},     {&g_VAR_unit, 0},     {&g_VAR_tolerance, 1}, {&g_VAR_preset, 1},
        {&g_VAR_hr24, 1},    {&g_VAR_h_zero, 7},   {&g_VAR_zoom_hr, 0},  {&g_VAR_extend, 0},    {&g_VAR_lines, 0},
        {&g_VAR_indicator, 0}, {&g_VAR_peaked, 0}, {&g_VAR_max_list, 22}, {&g_VAR_count, 0},    {&g_VAR_enter, 0},
        {&g_VAR_written, 0}, {&g_VAR_effect, 1},   {&g_VAR_page, 0},     {&g_VAR_select, 0},    {&g_VAR_next, 0},
        {&g_VAR_clear, 0},   {&g_VAR_back, 0},
    };
    int line = 1;
    // The colour pass divides by base: at 400, an unfaded amount of 200 gives 255 * 200 / 400 =
    // 127.5.
    for (const Start& start : kBefore) {
        frame.Line(line++);
        SetGlobal(*start.var, start.value);
    }
    frame.Line(line++);
    // This needs drugs_max already set, and starts drug at 30. That lies beyond the 18 profiles
    // the arrow keys cycle through, so shift with right does nothing there, while shift with left
    // steps to 29.
    StoreGlobal(g_VAR_drug, Global(g_VAR_drugs_max));
    for (const Start& start : kAfter) {
        frame.Line(line++);
        SetGlobal(*start.var, start.value);
    }
    return result;
}
