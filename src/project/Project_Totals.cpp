// scr_sum: the effect grid reduced to one row of totals per column, the
// overlap total shrunk by synergy, and the peak count that switches the
// timing extension on. The totals land on the calling instance's sum.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "project/Project_Code.h"
#include "Files/Function/Function_Math.h"

ZTRValue& hvl_Script_scr_sum(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    using namespace project;
    Frame frame(self, "hvl_Script_scr_sum");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_sum.id);

    // sum and its columns are made by the writes into it: self holds them.
    CContextStackScope holder(Holder(self));
    frame.Line(1);
    SetGlobal(g_VAR_peaked, 0);
    for (ZTRValue x(0); x < Global(g_VAR_gridsx); x += 1) {
        frame.Line(2);
        ZTRValue totals[7] = {ZTRValue(0), ZTRValue(0), ZTRValue(0), ZTRValue(0), ZTRValue(0), ZTRValue(0), ZTRValue(0)};
        const int column = x;
        SetElement2(Var(self, g_VAR_sum), column, 7, ZTRValue(0));
        Store(self, g_VAR_pc, Global(g_VAR_synergy));

        for (ZTRValue y(0); y < Global(g_VAR_gridsy); y += 1) {
            frame.Line(3);
            {
                ZTRValue cell;
                ZTHVL_ds_grid_get(cell, Var(self, g_VAR_ds), column, y);
                Store(self, g_VAR_col_array, cell);
            }
            const ZTRValue& cell = Var(self, g_VAR_col_array);
            for (int field = 0; field < 7; ++field) totals[field] += Element(cell, field);
            const ZTRValue covering = Element(cell, 6);
            if (covering > Element(Element(Var(self, g_VAR_sum), column), 7))
                SetElement2(Var(self, g_VAR_sum), column, 7, covering);
        }

        frame.Line(4);
        for (int field = 0; field < 6; ++field) SetElement2(Var(self, g_VAR_sum), column, field, totals[field]);
        // Each overlapping entry, up to synergymax of them, takes its share off.
        ZTRValue overlapping = Element(Element(Var(self, g_VAR_sum), column), 7);
        ZTRValue* overlap[] = {&overlapping, &Global(g_VAR_synergymax)};
        ZTRValue counted;
        ZTHVL_min(counted, 2, overlap);
        SetElement2(Var(self, g_VAR_sum), column, 6, totals[6] - ((totals[6] * Var(self, g_VAR_pc)) * counted));

        frame.Line(5);
        if (Element(Element(Var(self, g_VAR_sum), column), 6) > Global(g_VAR_gridsy) * Global(g_VAR_peak_height))
            StoreGlobal(g_VAR_peaked, Global(g_VAR_peaked) + 1);
    }
    frame.Line(6);
    if (Global(g_VAR_peaked) > Global(g_VAR_gridsx) * Global(g_VAR_peak_percentage)) SetGlobal(g_VAR_extend, 1);
    return result;
}
