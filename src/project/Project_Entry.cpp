// Dose entries: scr_drug makes one, and obj_drug's events read its profile,
// add its curve into the effect grid once, list it in the entry list, draw
// its curve, and take off exactly what it added when it goes.
#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Instance/Instance_With.h"
#include "project/Project_Code.h"
#include "Files/Function/Function_Graphics.h"

namespace {

using namespace project;

// Rows of the entry list and the columns an entry writes into its row.
constexpr int kListRows = 21;
const ZTVAR* const kRowFields[] = {&g_VAR_drug, &g_VAR_hour, &g_VAR_dosage, &g_VAR_tolerance, nullptr, &g_VAR_unit};

int Colour(CInstance* self, const ZTVAR& red, const ZTVAR& green, const ZTVAR& blue)
{
    return ZTHVL_make_color_rgb(Var(self, red), Var(self, green), Var(self, blue));
}

// Walks the cells under the curve, column by column from the dose's column:
// the bottom round(stats[t]) cells of each. Adding also gives the curve line
// its colour; taking off leaves it.
void WalkCurve(CInstance* self, bool add)
{
    const bool shares = Var(self, g_VAR_effect) == 1;
    const ZTVAR& first = shares ? g_VAR_psych : g_VAR_red;
    const ZTVAR& second = shares ? g_VAR_stim : g_VAR_green;
    const ZTVAR& third = shares ? g_VAR_diss : g_VAR_blue;
    const ZTRValue one(1);

    ZTRValue column = Var(self, g_VAR_hour) * Var(self, g_VAR_g);
    for (ZTRValue j(0); j < Global(g_VAR_gridsx) - Var(self, g_VAR_hour) * Var(self, g_VAR_g); j += 1) {
        Store(self, g_VAR_mem,
              Builtin(self, self, g_FUNC_round, {Element(Var(self, g_VAR_stats), Var(self, g_VAR_t))}));
        for (ZTRValue k(0); k < Var(self, g_VAR_mem); k += 1) {
            {
                ZTRValue cell;
                ZTHVL_ds_grid_get(cell, Var(self, g_VAR_ds), column, k);
                Store(self, g_VAR_c_array, cell);
            }
            ZTRValue& cell = Var(self, g_VAR_c_array);
            if (add) {
                AddToElement(cell, 3, Var(self, first));
                AddToElement(cell, 4, Var(self, second));
                AddToElement(cell, 5, Var(self, third));
                Set(self, g_VAR_line_c, Colour(self, first, second, third));
                AddToElement(cell, 6, one);
            } else {
                SubtractFromElement(cell, 3, Var(self, first));
                SubtractFromElement(cell, 4, Var(self, second));
                SubtractFromElement(cell, 5, Var(self, third));
                SubtractFromElement(cell, 6, one);
            }
        }
        Var(self, g_VAR_t) += 1;
        column += 1;
    }
}

// Whether an entry's curve, which runs from its start to the end of the
// day, lies inside the effect grid and its own 96 values: a start from the
// day's first column to its last. Only a hand-edited slot holds others.
bool StartsWithinTheDay(CInstance* self)
{
    const ZTRValue& hour = Var(self, g_VAR_hour);
    return hour.kind == VALUE_REAL && hour.val >= 0 && hour.val < 24;
}

// The entry's first step: profile, curve, and its area added into the grid.
void ComputeAndAdd(CInstance* self, CInstance* other)
{
    {
        ZTRValue drug = Var(self, g_VAR_drug);
        ZTRValue what = Undefined();
        ZTRValue* args[] = {&drug, &what};
        ZTRValue ignored;
        hvl_Script_scr_read(self, other, ignored, 2, args);
    }
    const bool profile = LastProfileFound();
    if (HasValue(Var(self, g_VAR_file))) Builtin(self, other, g_FUNC_file_text_close, {Var(self, g_VAR_file)});
    if (profile && StartsWithinTheDay(self)) {
        ZTRValue ignored;
        hvl_Script_scr_calc(self, other, ignored, 0, nullptr);
        const bool empty = Var(self, g_VAR_dosage) == 0 || Var(self, g_VAR_b_dosage) == 0;
        Set(self, g_VAR_null, empty ? 1 : 0);
    } else {
        // Without a profile file, with a substance that names no profile or a
        // start outside the day (a hand-edited slot keeps such entries as they
        // were written), the entry shows nothing and adds nothing.
        Store(self, g_VAR_g, Global(g_VAR_gridsx) / ZTRValue(24));
        Store(self, g_VAR_stats,
              Builtin(self, other, g_FUNC_array_create, {ZTRValue(24) * Var(self, g_VAR_g), ZTRValue(0)}));
        Set(self, g_VAR_null, 1);
    }
    if (Var(self, g_VAR_null) == 0) WalkCurve(self, true);
}

// Takes the lowest free row of the entry list.
void TakeListRow(CInstance* self)
{
    const ZTRValue minusOne(-1);
    for (int row = 0; row < kListRows; ++row) {
        ZTRValue first;
        ZTHVL_ds_grid_get(first, Var(self, g_VAR_list), 0, row);
        if (!(Var(self, g_VAR_cel) == -1 && first == minusOne)) continue;
        const int list = Var(self, g_VAR_list);
        for (int field = 0; field < 6; ++field) {
            const ZTRValue value = kRowFields[field] != nullptr ? Var(self, *kRowFields[field]) : BuiltIn(self, g_VAR_id);
            ZTHVL_ds_grid_set(list, field, row, value);
        }
        Set(self, g_VAR_cel, row);
    }
}

}  // namespace

void project::ListEntry(CInstance* self)
{
    if (Var(self, g_VAR_written) == 1 && Var(self, g_VAR_done_b) == 0) {
        Store(self, g_VAR_list, Global(g_VAR_list));
        TakeListRow(self);
        Global(g_VAR_written) += 1;
        Set(self, g_VAR_done_b, 1);
        SetBuiltIn(self, g_VAR_alarm, 0, ZTRValue(2));
    }
}

ZTRValue& hvl_Script_scr_drug(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    Frame frame(self, "hvl_Script_scr_drug");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_drug.id);

    frame.Line(1);
    const ZTRValue entry =
        Builtin(self, other, g_FUNC_instance_create_layer, {ZTRValue(0), ZTRValue(0), ZTRValue(0), ZTRValue(obj_drug)});
    frame.Line(2);
    {
        SWithIterator with;
        CInstance* inner = self;
        CInstance* outer = other;
        if (ZTHVL_NewWithIterator(&with, &inner, &outer, entry) > 0) {
            do {
                const ZTVAR* const fields[] = {&g_VAR_drug, &g_VAR_dosage, &g_VAR_hour, &g_VAR_tolerance, &g_VAR_written};
                for (int n = 0; n < 5; ++n) Store(inner, *fields[n], Argument(argc, args, n));
            } while (ZTHVL_WithIteratorNext(&with, &inner, &outer));
        }
        ZTHVL_DeleteWithIterator(&with, &inner, &outer);
    }
    frame.Line(3);
    result = entry;
    return result;
}

void hvl_Object_obj_drug_Create_0(CInstance* self, CInstance*)
{
    Frame frame(self, "hvl_Object_obj_drug_Create_0");
    frame.Line(1);
    Set(self, g_VAR_done, 0);
    Set(self, g_VAR_g, 0);
    Store(self, g_VAR_ds, Global(g_VAR_ds_grid));
    Set(self, g_VAR_t, 0);
    Set(self, g_VAR_cel, -1);
    Set(self, g_VAR_written, 0);
    Set(self, g_VAR_done_b, 0);
    Store(self, g_VAR_max_list, Global(g_VAR_max_list));
    Global(g_VAR_count) += 1;
    Store(self, g_VAR_effect, Global(g_VAR_effect));
    Set(self, g_VAR_line_c, ZTHVL_make_color_rgb(0, 0, 0));
}

void hvl_Object_obj_drug_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_drug_Alarm_0");
    frame.Line(1);
    ZTRValue ignored;
    hvl_Script_scr_sum(self, other, ignored, 0, nullptr);
}

void hvl_Object_obj_drug_Step_0(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_drug_Step_0");
    frame.Line(1);
    Store(self, g_VAR_list, Global(g_VAR_list));

    frame.Line(2);
    if (Var(self, g_VAR_done) != 1) {
        ComputeAndAdd(self, other);
        Set(self, g_VAR_done, 1);
        SetBuiltIn(self, g_VAR_alarm, 0, ZTRValue(2));
    }

    frame.Line(3);
    if (Global(g_VAR_enter) && Global(g_VAR_count) < Var(self, g_VAR_max_list) - 1) Set(self, g_VAR_written, 1);

    frame.Line(4);
    ListEntry(self);
}

void hvl_Object_obj_drug_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_drug_Draw_73");
    frame.Line(1);
    if (!(Var(self, g_VAR_done) == 1 && Global(g_VAR_lines))) return;
    // An entry from outside the day has no curve, and its loop would reach
    // past the curve's values.
    if (!StartsWithinTheDay(self)) return;

    frame.Line(2);
    const bool wholeDay = static_cast<bool>(Global(g_VAR_hr24));
    Store(self, g_VAR_gsizex, wholeDay ? Global(g_VAR_gridsize) : ZTRValue(2) * Global(g_VAR_gridsize));
    frame.Line(3);
    ZTHVL_draw_set_colour(Var(self, g_VAR_line_c));

    frame.Line(4);
    const ZTRValue& hour = Var(self, g_VAR_hour);
    const ZTRValue& g = Var(self, g_VAR_g);
    for (ZTRValue i(0); i < Global(g_VAR_gridsx) - hour * g; i += 1) {
        const ZTRValue& stats = Var(self, g_VAR_stats);
        if (!(Element(stats, i) > 0)) continue;
        const ZTRValue y1 = Global(g_VAR_starty) - Element(stats, i) * Global(g_VAR_gridsize);
        const ZTRValue y2 = Global(g_VAR_starty) - Element(stats, i + 1) * Global(g_VAR_gridsize);
        const ZTRValue& size = Var(self, g_VAR_gsizex);
        if (wholeDay) {
            const ZTRValue x1 = Global(g_VAR_startx) + size * (hour * g + i);
            const ZTRValue x2 = Global(g_VAR_startx) + size * (((hour + 1) * g + i) - 3);
            Builtin(self, other, g_FUNC_draw_line_width, {x1, y1, x2, y2, ZTRValue(3)});
        } else {
            const ZTRValue z = Global(g_VAR_zoom_hr) * 4;
            const ZTRValue p = (hour * g + i) - z;
            if (!(ZTRValue(-1) < p && p < Global(g_VAR_gridsx) / ZTRValue(2))) continue;
            const ZTRValue x1 = Global(g_VAR_startx) + size * p;
            const ZTRValue x2 = Global(g_VAR_startx) + size * ((((hour + 1) * g + i) - 3) - z);
            Builtin(self, other, g_FUNC_draw_line_width, {x1, y1, x2, y2, ZTRValue(3)});
        }
    }
}

void hvl_Object_obj_drug_CleanUp_0(CInstance* self, CInstance*)
{
    Frame frame(self, "hvl_Object_obj_drug_CleanUp_0");
    frame.Line(1);
    Store(self, g_VAR_g, Global(g_VAR_gridsx) / ZTRValue(24));
    Set(self, g_VAR_t, 0);

    // An entry destroyed before its first step has added nothing.
    frame.Line(2);
    if (HasValue(Var(self, g_VAR_null)) && Var(self, g_VAR_null) == 0) WalkCurve(self, false);

    frame.Line(3);
    Global(g_VAR_count) -= ZTRValue(1);

    // Only an entry that was counted into the list is taken out of it.
    frame.Line(4);
    if (Var(self, g_VAR_written) && Var(self, g_VAR_done_b) == 1) {
        const ZTRValue& row = Var(self, g_VAR_cel);
        if (row >= 0 && row < kListRows) {
            const int list = Var(self, g_VAR_list);
            for (int field = 0; field < 5; ++field) ZTHVL_ds_grid_set(list, field, row, ZTRValue(-1));
        }
        Global(g_VAR_written) -= ZTRValue(1);
    }
}
