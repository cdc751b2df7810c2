// scr_colour and scr_calc: one dose entry's channel values and its effect
// curve, the height in grid rows of its intensity in every quarter-hour
// column from the column of the dose on.
#include "Files/Code/Code_Exception.h"
#include "project/Project_Code.h"
#include "Files/Function/Function_Math.h"

namespace {

using namespace project;

// Channel percentages of the eleven profile colours.
constexpr double kColours[11][3] = {
    {100, 0, 0}, {67, 33, 0}, {50, 50, 0}, {33, 67, 0}, {0, 100, 0}, {0, 67, 33},
    {0, 0, 100}, {50, 33, 67}, {33, 0, 67}, {50, 0, 50}, {67, 0, 33},
};

// min(a, b): a unless b is strictly smaller, so NaN and ties keep a.
ZTRValue Min(const ZTRValue& a, const ZTRValue& b)
{
    ZTRValue* values[] = {const_cast<ZTRValue*>(&a), const_cast<ZTRValue*>(&b)};
    ZTRValue result;
    ZTHVL_min(result, 2, values);
    return result;
}

ZTRValue Mean(CInstance* self, CInstance* other, const ZTRValue& a, const ZTRValue& b)
{
    return Builtin(self, other, g_FUNC_mean, {a, b});
}

}  // namespace

ZTRValue& hvl_Script_scr_colour(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    Frame frame(self, "hvl_Script_scr_colour");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_colour.id);

    frame.Line(1);
    for (int index = 1; index <= 11; ++index) {
        if (!(Var(self, g_VAR_colour) == index)) continue;
        const double* channels = kColours[index - 1];
        Set(self, g_VAR_red, channels[0]);
        Set(self, g_VAR_green, channels[1]);
        Set(self, g_VAR_blue, channels[2]);
    }
    // Any other colour leaves the channels as they were. A fresh entry's
    // never held a number: they count as 0 rather than stop the calculator
    // on a colour the user wrote outside the table.
    for (const ZTVAR* channel : {&g_VAR_red, &g_VAR_green, &g_VAR_blue})
        if (!HasValue(Var(self, *channel))) Set(self, *channel, 0);
    frame.Line(2);
    Var(self, g_VAR_red) *= Global(g_VAR_m);
    Var(self, g_VAR_green) *= Global(g_VAR_m);
    Var(self, g_VAR_blue) *= Global(g_VAR_m);
    return result;
}

ZTRValue& hvl_Script_scr_calc(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    Frame frame(self, "hvl_Script_scr_calc");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_calc.id);

    frame.Line(1);
    {
        ZTRValue ignored;
        hvl_Script_scr_colour(self, other, ignored, 0, nullptr);
    }
    frame.Line(2);
    Var(self, g_VAR_psych) *= Global(g_VAR_m);
    Var(self, g_VAR_stim) *= Global(g_VAR_m);
    Var(self, g_VAR_diss) *= Global(g_VAR_m);
    frame.Line(3);
    Store(self, g_VAR_g, Global(g_VAR_gridsx) / ZTRValue(24));
    frame.Line(4);
    Store(self, g_VAR_m, (Global(g_VAR_gridsy) / ZTRValue(10)) * (Var(self, g_VAR_dosage) / Var(self, g_VAR_b_dosage)));
    frame.Line(5);
    Store(self, g_VAR_stats, Builtin(self, other, g_FUNC_array_create, {ZTRValue(24) * Var(self, g_VAR_g), ZTRValue(0)}));

    frame.Line(6);
    for (int hour = 0; hour < 24; ++hour) {
        const int anchor = ZTRValue(hour) * Var(self, g_VAR_g);
        SetElement(Var(self, g_VAR_stats), anchor,
                   Min(Global(g_VAR_gridsy), Var(self, *kHourVars[hour]) * Var(self, g_VAR_m)));
    }

    frame.Line(7);
    {
        ZTRValue ignored;
        hvl_Script_scr_sum(self, other, ignored, 0, nullptr);
    }

    // Timing extension: with high peaks on the grid, the low anchors inside
    // the extended time are raised and empty ones get one intensity unit.
    frame.Line(8);
    for (int offset = 0; offset < 23; ++offset) {
        if (!(Global(g_VAR_extend) && ZTRValue(offset) < Var(self, g_VAR_length) * Global(g_VAR_ext_len))) continue;
        const int anchor = ZTRValue(offset) * Var(self, g_VAR_g);
        ZTRValue& stats = Var(self, g_VAR_stats);
        if (Element(stats, anchor) < ZTRValue(5) * Var(self, g_VAR_m))
            SetElement(stats, anchor, Min(Global(g_VAR_gridsy), Element(stats, anchor) * Global(g_VAR_ext_height)));
        if (Element(stats, anchor) == 0)
            SetElement(stats, anchor, Min(Global(g_VAR_gridsy), ZTRValue(1) * Var(self, g_VAR_m)));
    }

    // The quarter hours between two anchors: the midpoint first, then the
    // quarters from it.
    frame.Line(9);
    for (int offset = 0; offset < 23; ++offset) {
        ZTRValue& stats = Var(self, g_VAR_stats);
        const ZTRValue g = Var(self, g_VAR_g);
        const ZTRValue start = ZTRValue(offset) * g;
        if (g >= 2) {
            SetElement(stats, start + g / ZTRValue(2),
                       Mean(self, other, Element(stats, start), Element(stats, start + g)));
        }
        if (g >= 4) {
            SetElement(stats, start + g / ZTRValue(4),
                       Mean(self, other, Element(stats, start), Element(stats, start + g / ZTRValue(2))));
            SetElement(stats, (start + g / ZTRValue(4)) + g / ZTRValue(2),
                       Mean(self, other, Element(stats, start + g / ZTRValue(2)), Element(stats, start + g)));
        }
    }
    return result;
}
