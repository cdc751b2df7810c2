// The calculator's reference tables: the variables, built-ins and compiled
// functions the runner binds by name at load, and the constants of the
// compiled code (object indices, code positions).
#pragma once

#include <cstdint>

#include "Files/Code/Code_LLVM.h"

// Keeps the names in macro lists that take another macro X, so that one list yields declarations
// here, definitions and table rows in the source file, and enum positions. A name added to a list
// thus reaches those places together, while the counts, the rows of g_HVLFuncs and
// nInstanceVariables are kept by hand. List order matters: it sets the order of g_Vars and
// g_Funcs, and through ECompiledPosition the script ids. The static_asserts here and beside the
// tables compare the resulting sizes with the constants.
class CInstance;
struct ZTRValue;

// The project's own variables, in table order. A slot id names the variable
// on any holder: g_VAR_drug serves global.drug and an entry's own drug.
#define PROJECT_VARIABLES(X)                                                                                    \
    X(a1) X(a123) X(a2) X(a3) X(av) X(B) X(B_b) X(b_d) X(b_dosage) X(back) X(bar_depth) X(base) X(blue)         \
    X(c_array) X(c1) X(c2) X(c3) X(cc1) X(cc2) X(cc3) X(cel) X(clear) X(col) X(col_array) X(col_array1)         \
    X(colour) X(count) X(ct1) X(ct2) X(ct3) X(curr) X(current) X(d) X(d_tol_constant) X(dadjust) X(diss)        \
    X(done) X(done_b) X(dosage) X(drug) X(drugs_max) X(ds) X(ds_grid) X(effect) X(enter) X(ext_height)          \
    X(ext_len) X(extend) X(file) X(filled) X(g) X(G) X(G_b) X(g_c) X(green) X(grid_width) X(gridsize)           \
    X(gridsx) X(gridsx_store) X(gridsy) X(gs) X(gsd) X(gsizex) X(h) X(h_zero) X(hour) X(hr24) X(ii)             \
    X(indicator) X(init) X(inst) X(length) X(line_c) X(lines) X(list) X(loaded) X(lock) X(m) X(margin)          \
    X(max_list) X(mem) X(menu_width) X(mgs) X(mgsy) X(mini_base) X(minig_x) X(minig_y) X(minigridsize)         \
    X(minis_x) X(minis_y) X(mull) X(name) X(next) X(null) X(p) X(p_tol_constant) X(padjust) X(page) X(pc)       \
    X(peak_height) X(peak_percentage) X(peaked) X(pl) X(preset) X(psych) X(R) X(R_b) X(red) X(s_tol_constant)   \
    X(sadjust) X(same) X(scr_calc) X(scr_colour) X(scr_delete) X(scr_draw_ds) X(scr_drug) X(scr_globals)       \
    X(scr_grid) X(scr_load) X(scr_read) X(scr_read_const) X(scr_save) X(scr_sum) X(select) X(startx)           \
    X(starty) X(stats) X(stim) X(sum) X(synergy) X(synergymax) X(t) X(T) X(T0) X(T1) X(T10) X(T11) X(T12)       \
    X(T13) X(T14) X(T15) X(T16) X(T17) X(T18) X(T19) X(T2) X(T20) X(T21) X(T22) X(T23) X(T3) X(T4) X(T5)       \
    X(T6) X(T7) X(T8) X(T9) X(test) X(tolerance) X(unit) X(written) X(xx) X(yy) X(zoom_hr)

// The runner's built-in variables the project reads or writes, after its own.
#define PROJECT_BUILTIN_VARIABLES(X) \
    X(working_directory) X(room_width) X(room_height) X(alarm) X(id) X(mouse_x) X(mouse_y) X(undefined) X(x) X(y)

// The built-ins called by index, in table order: the record's C++ name and
// the built-in's name.
#define PROJECT_FUNCTIONS(X)                                                                                    \
    X(instance_create_layer, "instance_create_layer") X(file_exists, "file_exists")                             \
    X(file_delete, "file_delete") X(file_text_open_write, "file_text_open_write")                               \
    X(file_text_write_real, "file_text_write_real") X(file_text_writeln, "file_text_writeln")                   \
    X(file_text_close, "file_text_close") X(ds_grid_width, "ds_grid_width") X(ds_grid_height, "ds_grid_height") \
    X(draw_text, "draw_text") X(file_text_open_read, "file_text_open_read") X(file_text_readln, "file_text_readln") \
    X(file_text_read_real, "file_text_read_real") X(file_text_read_string, "file_text_read_string")             \
    X(array_create, "array_create") X(mean, "mean") X(ds_grid_clear, "ds_grid_clear")                            \
    X(NewHVLArray, "@@NewHVLArray@@") X(ds_grid_get_max, "ds_grid_get_max") X(ds_grid_value_y, "ds_grid_value_y") \
    X(ds_grid_set_region, "ds_grid_set_region") X(point_in_rectangle, "point_in_rectangle")                     \
    X(mouse_check_button_pressed, "mouse_check_button_pressed") X(string, "string")                            \
    X(draw_text_transformed, "draw_text_transformed") X(url_open, "url_open") X(frac, "frac") X(floor, "floor") \
    X(lerp, "lerp") X(clamp, "clamp") X(draw_line_width, "draw_line_width")                                     \
    X(keyboard_check_pressed, "keyboard_check_pressed")                                                         \
    X(mouse_check_button_released, "mouse_check_button_released") X(round, "round")                           \
    X(file_text_write_string, "file_text_write_string") X(instance_create_depth, "instance_create_depth")       \
    X(ini_open, "ini_open") X(ini_read_string, "ini_read_string") X(ini_close, "ini_close")                     \
    X(file_text_eof, "file_text_eof")

// The compiled functions in code-entry order: position = script id - 100000.
// Each script has its global-script initialiser just before it.
#define PROJECT_SCRIPTS(X)                                                                                    \
    X(scr_sum) X(scr_drug) X(scr_save) X(scr_draw_ds) X(scr_colour) X(scr_read_const) X(scr_load) X(scr_read) \
    X(scr_globals) X(scr_calc) X(scr_grid) X(scr_delete)

// Events take the positions after the 24 script entries, so obj_grid_Create_0 is 24 and
// obj_start_Draw_64 is 43. Adding a script moves these up by two. The part after the object's name
// gives the event and its number, as in Alarm_3.
#define PROJECT_EVENTS(X)                                                                                      \
    X(obj_grid_Create_0) X(obj_grid_Alarm_0) X(obj_grid_Alarm_1) X(obj_grid_Alarm_2) X(obj_grid_Alarm_3)       \
    X(obj_grid_Alarm_4) X(obj_grid_Alarm_5) X(obj_grid_Draw_0) X(obj_grid_Draw_73) X(obj_grid_KeyPress_1)      \
    X(obj_end_Create_0) X(obj_end_Draw_64) X(obj_drug_Create_0) X(obj_drug_Alarm_0) X(obj_drug_Step_0)         \
    X(obj_drug_Draw_73) X(obj_drug_CleanUp_0) X(obj_file_Create_0) X(obj_start_Create_0) X(obj_start_Draw_64)

// The name is pasted into the identifier, so X(drug) declares g_VAR_drug. Each helper macro is
// undefined straight after use, which leaves just the lists themselves visible to files that
// include this header.
#define PROJECT_DECLARE_VAR(name) extern ZTVAR g_VAR_##name;
// Identifiers are case sensitive, so t and T, or g and G, give separate records. A name may not
// stand in both this list and the built-in one, as the source file would then define the same
// record twice.
PROJECT_VARIABLES(PROJECT_DECLARE_VAR)
PROJECT_BUILTIN_VARIABLES(PROJECT_DECLARE_VAR)
#undef PROJECT_DECLARE_VAR

#define PROJECT_DECLARE_FUNC(name, text) extern ZTVAR g_FUNC_##name;
PROJECT_FUNCTIONS(PROJECT_DECLARE_FUNC)
#undef PROJECT_DECLARE_FUNC

// Script records: the compiled function's name and its script id.
#define PROJECT_DECLARE_SCRIPT(name)                        \
    extern ZTVAR g_Script_hvl_GlobalScript_##name;          \
    extern ZTVAR g_Script_hvl_Script_##name;                \
    ZTRValue& hvl_GlobalScript_##name(CInstance* self, CInstance* other, ZTRValue& result, int argc, \
                                      ZTRValue** args);     \
    ZTRValue& hvl_Script_##name(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
PROJECT_SCRIPTS(PROJECT_DECLARE_SCRIPT)
#undef PROJECT_DECLARE_SCRIPT

#define PROJECT_DECLARE_EVENT(name) void hvl_Object_##name(CInstance* self, CInstance* other);
PROJECT_EVENTS(PROJECT_DECLARE_EVENT)
#undef PROJECT_DECLARE_EVENT

extern ZTVAR* g_Vars[];
// Declared without a bound, so sizeof cannot be applied to these arrays from this header alone.
// The size checks therefore stand in the source file, after the initialisers.
extern ZTVAR* g_Funcs[];
// Indexed by ECompiledPosition, for scripts and events alike.
extern ZTHVLFuncs g_HVLFuncs[];

// Handed over with the tables; the game data is read from its file.
extern uint32_t g_nWADFileLength;
// InitLLVM adds this to nGlobalVariables and reports the sum as both variable counts.
extern int32_t nInstanceVariables;
// Zero in this project, as globals share the slot ids of the project's variables.
extern int32_t nGlobalVariables;

namespace project {

// Number of names in PROJECT_VARIABLES. It must be raised with the list, or the size check on
// g_Vars fails to compile.
constexpr int kVariableCount = 164;
// Built-in variables follow the project's own in g_Vars, so they fill elements 164 to 173.
constexpr int kBuiltinVariableCount = 10;
// Number of names in PROJECT_FUNCTIONS, without the closing nullptr of g_Funcs.
constexpr int kFunctionCount = 40;
// 12 scripts with two entries each and 20 events: 24 + 20 = 44. InitLLVM reports this number to
// the runner.
constexpr int kCompiledCount = 44;

// Object indices of the game data.
constexpr int obj_grid = 0;
// One of the two time markers, with a Create and a Draw event.
constexpr int obj_end = 1;
// The dose entries. Loading a slot destroys all instances of this index before making new ones,
// and LiveEntry rejects an id whose instance has another index, so a wrong number here would break
// both.
constexpr int obj_drug = 2;
// Has a Create event and no other in PROJECT_EVENTS.
constexpr int obj_file = 3;
// The other time marker. Its index follows the game data, and the values of these constants are
// independent of the order of PROJECT_EVENTS.
constexpr int obj_start = 4;

// Positions in g_HVLFuncs.
enum ECompiledPosition : int {
// Yields two enumerators per script, the initialiser at the even position and the script itself at
// the odd one: scr_sum gives 0 and 1, scr_drug 2 and 3.
#define PROJECT_SCRIPT_POSITION(name) kGlobalScript_##name, kScript_##name,
    // Scripts must be expanded before events, because their ids are derived from these values.
    // Putting the events first would shift each script id by 20, away from its row in g_HVLFuncs.
    PROJECT_SCRIPTS(PROJECT_SCRIPT_POSITION)
#undef PROJECT_SCRIPT_POSITION
#define PROJECT_EVENT_POSITION(name) kEvent_##name,
    PROJECT_EVENTS(PROJECT_EVENT_POSITION)
#undef PROJECT_EVENT_POSITION
    kCompiledEnd
};
// kCompiledEnd comes after the last event, so its value is the number of positions before it. A
// script or event added to its list without raising kCompiledCount stops the build here.
static_assert(kCompiledEnd == kCompiledCount, "44 compiled functions");

}  // namespace project
