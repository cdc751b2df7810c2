// obj_grid outside its drawing: the layout from the room's size, the
// start-up that makes the effect grid, the entry list and the first preview
// entry, the alarms that defer work by a few steps, and the shortcut keys.
#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Interaction.h"
#include "project/Project_Screen.h"

using namespace project;

ZTRValue& hvl_Script_scr_grid(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    Frame frame(self, "hvl_Script_scr_grid");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_grid.id);

    const ZTRValue width = BuiltIn(self, g_VAR_room_width);
    const ZTRValue height = BuiltIn(self, g_VAR_room_height);
    frame.Line(1);
    SetGlobal(g_VAR_margin, 30);
    StoreGlobal(g_VAR_startx, width / Global(g_VAR_margin));
    StoreGlobal(g_VAR_starty, height - width / Global(g_VAR_margin));
    StoreGlobal(g_VAR_menu_width, width / ZTRValue(6));
    StoreGlobal(g_VAR_bar_depth, height / ZTRValue(15));
    StoreGlobal(g_VAR_grid_width, width - (Global(g_VAR_startx) * 2 + Global(g_VAR_menu_width)));
    SetGlobal(g_VAR_gridsx, 96);
    SetGlobal(g_VAR_gridsy, 48);
    StoreGlobal(g_VAR_gridsize, Global(g_VAR_grid_width) / Global(g_VAR_gridsx));
    StoreGlobal(g_VAR_minis_x, Global(g_VAR_startx));
    StoreGlobal(g_VAR_minis_y,
                Global(g_VAR_starty) - Global(g_VAR_gridsy) * Global(g_VAR_gridsize) - Global(g_VAR_margin));
    SetGlobal(g_VAR_minig_x, 48);
    SetGlobal(g_VAR_minig_y, 4);
    StoreGlobal(g_VAR_minigridsize, Global(g_VAR_grid_width) / Global(g_VAR_minig_x));
    return result;
}

void hvl_Object_obj_grid_Create_0(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_Create_0");
    frame.Line(1);
    RunScript(hvl_Script_scr_grid, self, other);

    frame.Line(2);
    SetGlobal(g_VAR_ds_grid, ZTHVL_ds_grid_create(static_cast<int>(Global(g_VAR_gridsx)),
                                                  static_cast<int>(Global(g_VAR_gridsy))));
    Store(self, g_VAR_ds, Global(g_VAR_ds_grid));
    frame.Line(3);
    SetGlobal(g_VAR_list, ZTHVL_ds_grid_create(6, 21));
    Builtin(self, other, g_FUNC_ds_grid_clear, {Global(g_VAR_list), ZTRValue(-1)});
    Store(self, g_VAR_list, Global(g_VAR_list));

    // Every cell gets an array of its own: the entries add into them in place.
    frame.Line(4);
    const int grid = Var(self, g_VAR_ds);
    for (ZTRValue i(0); i < Global(g_VAR_gridsx); i += 1)
        for (ZTRValue j(0); j < Global(g_VAR_gridsy); j += 1)
            ZTHVL_ds_grid_set(grid, i, j, Builtin(self, other, g_FUNC_array_create, {ZTRValue(7), ZTRValue(0)}));

    frame.Line(5);
    Set(self, g_VAR_gs, 0);
    Set(self, g_VAR_gridsx_store, 0);
    frame.Line(6);
    ZTHVL_draw_set_font(0);
    frame.Line(7);
    RunScript(hvl_Script_scr_sum, self, other);
    frame.Line(8);
    Store(self, g_VAR_base, Global(g_VAR_base));
    frame.Line(9);
    Store(self, g_VAR_b_d, ReadProfile(self, other, Global(g_VAR_drug), 2));
    frame.Line(10);
    Store(self, g_VAR_inst,
          RunScript(hvl_Script_scr_drug, self, other, {ZTRValue(1), Var(self, g_VAR_b_d), ZTRValue(0), ZTRValue(1), ZTRValue(0)}));
    frame.Line(11);
    Store(self, g_VAR_max_list, Global(g_VAR_max_list));
    Set(self, g_VAR_loaded, 0);
    Set(self, g_VAR_init, 0);
    frame.Line(12);
    SetAlarm(self, 2, 2);
}

// Peak release: the timing extension ends once too few columns peak.
void hvl_Object_obj_grid_Alarm_0(CInstance* self, CInstance*)
{
    Frame frame(self, "hvl_Object_obj_grid_Alarm_0");
    frame.Line(1);
    if (Global(g_VAR_peaked) < Global(g_VAR_gridsx) * Global(g_VAR_peak_percentage)) SetGlobal(g_VAR_extend, 0);
}

void hvl_Object_obj_grid_Alarm_1(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_Alarm_1");
    frame.Line(1);
    RunScript(hvl_Script_scr_sum, self, other);
}

void hvl_Object_obj_grid_Alarm_2(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_Alarm_2");
    frame.Line(1);
    RefreshEntries(self, other);
}

// Nothing to do: while this alarm counts down, the digit keys load no slot.
void hvl_Object_obj_grid_Alarm_3(CInstance*, CInstance*) {}

void hvl_Object_obj_grid_Alarm_4(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_Alarm_4");
    frame.Line(1);
    RunScript(hvl_Script_scr_load, self, other, {Global(g_VAR_preset)});
}

void hvl_Object_obj_grid_Alarm_5(CInstance* self, CInstance*)
{
    Frame frame(self, "hvl_Object_obj_grid_Alarm_5");
    frame.Line(1);
    SetGlobal(g_VAR_select, 1);
}

namespace {

constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kShift = 16;
constexpr int kLeft = 37;
constexpr int kUp = 38;
constexpr int kRight = 39;
constexpr int kDown = 40;
// The arrow keys step through the first profiles only.
constexpr int kKeyProfiles = 18;
// After a slot load by key, this many steps pass before the next.
constexpr int kSlotKeyLock = 12;

bool KeyPressed(CInstance* self, int key)
{
    return static_cast<bool>(Builtin(self, self, g_FUNC_keyboard_check_pressed, {ZTRValue(key)}));
}

void Step(const ZTVAR& var, double by)
{
    Global(var) += by;
    SetGlobal(g_VAR_select, 1);
}

}  // namespace

void hvl_Object_obj_grid_KeyPress_1(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_KeyPress_1");
    frame.Line(1);
    const ZTRValue unit = Global(g_VAR_unit);

    frame.Line(2);
    if (KeyPressed(self, kEnter)) {
        SetGlobal(g_VAR_enter, 1);
        MarkEntriesWritten(self);
    }
    frame.Line(3);
    if (KeyPressed(self, kEscape)) SetGlobal(g_VAR_clear, 1);

    frame.Line(4);
    Set(self, g_VAR_p, unit == 3 ? 0.01 : 1);
    const double p = Num(Var(self, g_VAR_p));

    frame.Line(5);
    if (ZTHVL_keyboard_check_direct(kShift)) {
        if (Global(g_VAR_dosage) > 0 && KeyPressed(self, kDown)) Step(g_VAR_dosage, -p);
        if (Global(g_VAR_dosage) < 1000 && KeyPressed(self, kUp)) Step(g_VAR_dosage, p);
        // Both rows of a key are decided on the profile before the key.
        const ZTRValue drug = Global(g_VAR_drug);
        if (KeyPressed(self, kLeft)) {
            if (drug > 1) Step(g_VAR_drug, -1);
            else if (drug == 1) Step(g_VAR_drug, kKeyProfiles - 1);
        }
        if (KeyPressed(self, kRight)) {
            if (drug < kKeyProfiles) Step(g_VAR_drug, 1);
            else if (drug == kKeyProfiles) Step(g_VAR_drug, 1 - kKeyProfiles);
        }
    } else {
        // Left unclamped here: the draw event of this step clamps the dosage.
        if (Global(g_VAR_dosage) > 0 && KeyPressed(self, kDown)) Step(g_VAR_dosage, -p * 10);
        if (Global(g_VAR_dosage) < 1000 && KeyPressed(self, kUp)) Step(g_VAR_dosage, p * 10);
        if (Global(g_VAR_hour) > 0 && KeyPressed(self, kLeft)) Step(g_VAR_hour, -0.25);
        if (Global(g_VAR_hour) < 23 && KeyPressed(self, kRight)) Step(g_VAR_hour, 0.25);
    }

    // Digits of the main row (49-53) and of the keypad (97-101); pressing
    // both of one slot in the same step counts as neither.
    frame.Line(6);
    if (AlarmOf(self, 3) != -1) return;
    for (int n = 1; n <= 5; ++n) {
        if (KeyPressed(self, 48 + n) == KeyPressed(self, 96 + n)) continue;
        SetGlobal(g_VAR_preset, n);
        RunScript(hvl_Script_scr_load, self, other, {ZTRValue(n)});
        SetAlarm(self, 3, kSlotKeyLock);
        return;
    }
}
