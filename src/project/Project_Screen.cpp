// The grid screen's shared pieces: drawing with reals, the pointer test, the
// texts of units and clock times, and the refresh of the dose entries.
#include "project/Project_Screen.h"

#include <cmath>
#include <limits>

#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Instance/Instance_With.h"

namespace project {

namespace {

// Truncation toward zero; NaN and channels beyond the int range, which only
// edited profiles can give, become 0 or the range's end.
int Channel(double value)
{
    if (!(value == value)) return 0;
    // Casting a double outside the int range is undefined in C++, so both ends are caught before
    // the cast: 3e9 gives 2147483647, while -0.7 passes both tests and is cut to 0.
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

int Rgb(double red, double green, double blue)
{
    return ZTHVL_make_color_rgb(Channel(red), Channel(green), Channel(blue));
}

void SetColour(int colour) { ZTHVL_draw_set_colour(colour); }
void SetAlpha(double alpha) { ZTHVL_draw_set_alpha(static_cast<float>(alpha)); }

// Fill and Outline differ only in the last argument, the outline switch. Both use the colour and
// alpha set last, which stay in force, so a caller sets them first.
void Fill(const Rect& r)
{
    ZTHVL_draw_rectangle(static_cast<float>(r.x1), static_cast<float>(r.y1), static_cast<float>(r.x2),
                         static_cast<float>(r.y2), false);
}

void Outline(const Rect& r)
{
    ZTHVL_draw_rectangle(static_cast<float>(r.x1), static_cast<float>(r.y1), static_cast<float>(r.x2),
                         static_cast<float>(r.y2), true);
}

void DrawText(CInstance* self, double x, double y, const ZTRValue& text)
{
    Builtin(self, self, g_FUNC_draw_text, {ZTRValue(x), ZTRValue(y), text});
}

void DrawTextAt(CInstance* self, double x, double y, const ZTRValue& text)
{
    Builtin(self, self, g_FUNC_draw_text_transformed,
            {ZTRValue(x), ZTRValue(y), text, ZTRValue(1), ZTRValue(1), ZTRValue(0)});
}

bool Hover(CInstance* self, const Rect& r)
{
    const ZTRValue inside =
        Builtin(self, self, g_FUNC_point_in_rectangle,
                {BuiltIn(self, g_VAR_mouse_x), BuiltIn(self, g_VAR_mouse_y), ZTRValue(r.x1), ZTRValue(r.y1),
                 ZTRValue(r.x2), ZTRValue(r.y2)});
    return static_cast<bool>(inside);
}

// True only in the step the left button goes down, so holding it does not repeat an action. Asking
// does not use the press up: two hovered controls that overlap would both act.
bool Pressed(CInstance* self)
{
    return static_cast<bool>(Builtin(self, self, g_FUNC_mouse_check_button_pressed, {ZTRValue(1)}));
}

ZTRValue String(CInstance* self, const ZTRValue& value) { return Builtin(self, self, g_FUNC_string, {value}); }

ZTRValue UnitText(CInstance* self, const ZTRValue& unit)
{
    if (unit == 1) return Text("mg");
    if (unit == 2) return Text("ug");
    if (unit == 3) return Text("g");
    return String(self, unit);
}

// The hour counts from the grid's first hour, and zero is the clock hour there. With hour 20.5 and
// zero 6 the sum 26.5 passes midnight: 20 + 6 - 24 = 2, and 0.5 / 0.25 * 15 = 30 gives "2:30". One
// day at most is taken off, so the sum must stay below 48.
ZTRValue ClockText(CInstance* self, const ZTRValue& hour, const ZTRValue& zero)
{
    const ZTRValue minutes = Builtin(self, self, g_FUNC_frac, {hour}) / 0.25 * 15;
    const ZTRValue whole = Builtin(self, self, g_FUNC_floor, {hour});
    ZTRValue clock = hour + zero < ZTRValue(24) ? whole + zero : whole + zero - 24;
    if (minutes == 0) return String(self, clock) + Text(":00");
    return String(self, clock) + Text(":") + String(self, minutes);
}

ZTRValue RunScript(PFUNC_ZTScript script, CInstance* self, CInstance* other, std::initializer_list<ZTRValue> args)
{
    // No script of the project takes more than five arguments.
    ZTRValue values[5];
    ZTRValue* pointers[5];
    int count = 0;
    for (const ZTRValue& arg : args) {
        if (count == 5) break;
        // Scripts take pointers to changeable values, so each argument is copied; the pointers
        // hold only until RunScript returns.
        values[count] = arg;
        pointers[count] = &values[count];
        ++count;
    }
    ZTRValue result;
    script(self, other, result, count, pointers);
    return result;
}

// The target is either an object, which removes all its instances, or one instance's id.
void DestroyInstances(CInstance* self, CInstance* other, const ZTRValue& target)
{
    ZTRValue copy(target);
    ZTRValue* args[] = {&copy};
    ZTHVL_instance_destroy(self, other, 1, args);
}

// Pairs with scr_read, which leaves the file open in self's file variable; call it with the same
// self.
void CloseListFile(CInstance* self, CInstance* other)
{
    const ZTRValue& file = Var(self, g_VAR_file);
    if (file.kind == VALUE_UNSET || file.kind == VALUE_UNDEFINED) return;
    Builtin(self, other, g_FUNC_file_text_close, {file});
}

// Asks scr_read for the name (1), base dosage (2) or unit (3). The script also stores what it
// reads in self, so self's profile variables change with each call. The result is undefined when
// the list cannot be opened.
ZTRValue ReadProfile(CInstance* self, CInstance* other, const ZTRValue& profile, int what)
{
    ZTRValue result = RunScript(hvl_Script_scr_read, self, other, {profile, ZTRValue(what)});
    CloseListFile(self, other);
    return result;
}

int AlarmOf(CInstance* self, int n) { return static_cast<int>(BuiltIn(self, g_VAR_alarm, n)); }
// Setting an alarm that is already running restarts its count.
void SetAlarm(CInstance* self, int n, int steps) { SetBuiltIn(self, g_VAR_alarm, n, ZTRValue(steps)); }

void MarkEntriesWritten(CInstance* self)
{
    // The same limit as for the enter request in Upkeep, so an enter refused there marks nothing
    // here.
    if (!(Global(g_VAR_count) < Var(self, g_VAR_max_list) - 1)) return;
    SWithIterator with;
    CInstance* inner = self;
    CInstance* outer = self;
    if (ZTHVL_NewWithIteratorEx(&with, &inner, &outer, obj_drug) > 0) {
        do {
            Set(inner, g_VAR_written, 1);
        } while (ZTHVL_WithIteratorNext(&with, &inner, &outer));
    }
    ZTHVL_DeleteWithIterator(&with, &inner, &outer);
}

namespace {

// Each pass places one entry; keep this within the 21 slots of the curr array.
constexpr int kResortPasses = 20;

}  // namespace

void RefreshEntries(CInstance* self, CInstance* other)
{
    // Kept as a copy, since inst is overwritten before the old preview is destroyed.
    const ZTRValue old = Var(self, g_VAR_inst);
    // Compared before the base dosage is replaced: a dosage still at the old profile's base
    // follows the new one, a changed one stays. With base 100 and a new base of 20, dosage 100
    // becomes 20 but 150 remains.
    Set(self, g_VAR_same, Var(self, g_VAR_b_d) == Global(g_VAR_dosage) ? 1 : 0);
    Store(self, g_VAR_b_d, ReadProfile(self, other, Global(g_VAR_drug), 2));
    if (Var(self, g_VAR_same) == 1) StoreGlobal(g_VAR_dosage, Var(self, g_VAR_b_d));
    Store(self, g_VAR_inst,
          RunScript(hvl_Script_scr_drug, self, other,
                    {Global(g_VAR_drug), Global(g_VAR_dosage), Global(g_VAR_hour), Global(g_VAR_tolerance), ZTRValue(0)}));
    // After an enter, Upkeep has made inst undefined, so the entry just entered is not destroyed
    // as the old preview.
    if (CInstance* preview = LiveEntry(old)) DestroyInstances(self, other, ZTRValue(static_cast<double>(preview->m_ID)));
    SetGlobal(g_VAR_select, 0);
    SetAlarm(self, 1, 2);

    if (!(Global(g_VAR_written) < Var(self, g_VAR_max_list) - 1)) return;
    const int list = Var(self, g_VAR_list);
    Store(self, g_VAR_curr, Builtin(self, other, g_FUNC_array_create, {ZTRValue(21), ZTRValue(0)}));
    Store(self, g_VAR_h, Builtin(self, other, g_FUNC_ds_grid_height, {ZTRValue(list)}));
    const ZTRValue minusOne(-1);
    for (int pass = 0; pass < kResortPasses; ++pass) {
        const ZTRValue& h = Var(self, g_VAR_h);
        // Finds the latest hour left in column 1; hours 8, 20 and 14 are taken as 20, 14, 8.
        Store(self, g_VAR_t,
              Builtin(self, other, g_FUNC_ds_grid_get_max, {ZTRValue(list), ZTRValue(1), ZTRValue(0), ZTRValue(1), h}));
        if (Var(self, g_VAR_t) == minusOne) continue;
        Store(self, g_VAR_T,
              Builtin(self, other, g_FUNC_ds_grid_value_y,
                      {ZTRValue(list), ZTRValue(1), ZTRValue(0), ZTRValue(1), h, Var(self, g_VAR_t)}));
        const int row = Var(self, g_VAR_T);
        ZTRValue id;
        ZTHVL_ds_grid_get(id, list, 4, row);
        SetElement(Var(self, g_VAR_curr), pass, id);
        // Blanks the row so that the next pass finds the next entry, even one of equal hour. The
        // rows are lost by this, so a save that needs them must run before the refresh, as in
        // Upkeep.
        Builtin(self, other, g_FUNC_ds_grid_set_region,
                {ZTRValue(list), ZTRValue(1), ZTRValue(row), ZTRValue(5), ZTRValue(row), minusOne});
    }
    Store(self, g_VAR_g_c, Global(g_VAR_written));
    for (ZTRValue i(0); i < Var(self, g_VAR_g_c); i += 1) {
        CInstance* entry = LiveEntry(Element(Var(self, g_VAR_curr), i));
        if (entry == nullptr) continue;
        // Each entry is made anew from its own values, latest first, and is destroyed only
        // afterwards because the script runs with it as self.
        RunScript(hvl_Script_scr_drug, entry, self,
                  {Var(entry, g_VAR_drug), Var(entry, g_VAR_dosage), Var(entry, g_VAR_hour), Var(entry, g_VAR_tolerance),
                   Var(entry, g_VAR_written)});
        DestroyInstances(entry, self, ZTRValue(static_cast<double>(entry->m_ID)));
    }
}

}  // namespace project
