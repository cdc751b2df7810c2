// The hour grid: the entries' effect amounts turned into display colours
// (faded by the day's running tolerance while the effect view is on), the
// visible columns drawn with their total bars and grid lines, the mini grid
// strip above it, the axis lines of the Draw End event, and the hour labels.
// Also the developer's table view of any grid.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/RepeatedBatchesM.h"
#include "project/Project_Screen.h"

namespace project {
namespace {

constexpr int kWhite = 16777215;
constexpr int kBlack = 0;
constexpr int kGrey = 8421504;

// Entry k of sum[column] as a real.
double Total(const ZTRValue& sum, int column, int k)
{
    const ZTRValue* totals = sum[column];
    if (totals == nullptr) return 0;
    const ZTRValue* value = (*totals)[k];
    return value != nullptr ? Num(*value) : 0;
}

double Field(const ZTRValue& cell, int k)
{
    const ZTRValue* value = cell[k];
    return value != nullptr ? Num(*value) : 0;
}

// What the column pass needs of one cell after the colour pass.
struct Shade {
    double red, green, blue, covering;
};

// The array of a grid cell when the pass may read and write it where it
// lies: the writes through the copy that ds_grid_get gives would land in it
// (no private copy first) and its seven fields are there. Null when the
// pass takes the copy and writes through it as the script does.
RefDynamicArrayOfRValue* CellInPlace(int grid, int c, int r)
{
    int64_t index;
    if (!DS_GridCellIndex(grid, c, r, index)) return nullptr;
    const RValue& cell = g_dsGridCache.cells[index];
    if ((cell.kind & MASK_KIND_RVALUE) != VALUE_ARRAY || cell.pRefArray == nullptr) return nullptr;
    RefDynamicArrayOfRValue* array = cell.pRefArray;
    if (array->m_length < 7 || array->m_Array == nullptr || (array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0)
        return nullptr;
    // The first read of the copy gives an array without an owner this one;
    // the copy holds a second reference, so only the owner writes in place.
    Array_SetOwner(array);
    if (g_fCopyOnWriteEnabled && array->m_Owner != g_CurrentArrayOwner) return nullptr;
    return array;
}

// The cells of a column lie a grid row apart, and each cell's array and its
// fields elsewhere again: the loads of the cells a few ahead in the pass's
// order (down each column, then the next column) are started early, in three
// stages (the cell, then its array, then its fields), so that they overlap
// instead of waiting one after the other.
constexpr int kAhead = 8;

// The cell n places after (c, r) in the pass's order; null past the grid.
const RValue* CellAhead(int grid, int c, int r, int n, int columns, int rows)
{
    const int later = r + n;
    const int column = c + later / rows;
    int64_t index;
    if (column >= columns || !DS_GridCellIndex(grid, column, later % rows, index)) return nullptr;
    return &g_dsGridCache.cells[index];
}

void Prefetch(int grid, int c, int r, int columns, int rows)
{
    if (const RValue* cell = CellAhead(grid, c, r, 3 * kAhead, columns, rows)) __builtin_prefetch(cell);
    // The fields the pass reads of an array (its flags to its length) share a line or two.
    const RValue* cell = CellAhead(grid, c, r, 2 * kAhead, columns, rows);
    if (cell != nullptr && (cell->kind & MASK_KIND_RVALUE) == VALUE_ARRAY && cell->pRefArray != nullptr) {
        __builtin_prefetch(&cell->pRefArray->m_arrayFlags);
        __builtin_prefetch(&cell->pRefArray->m_length);
    }
    cell = CellAhead(grid, c, r, kAhead, columns, rows);
    if (cell != nullptr && (cell->kind & MASK_KIND_RVALUE) == VALUE_ARRAY && cell->pRefArray != nullptr) {
        const RValue* fields = cell->pRefArray->m_Array;
        __builtin_prefetch(fields);
        __builtin_prefetch(reinterpret_cast<const char*>(fields) + 64);
    }
}

// Whether value is the real channel, bit for bit, as an assignment of it leaves it.
bool SameReal(const ZTRValue& value, double channel)
{
    return value.kind == VALUE_REAL && value.flags == 0 && std::memcmp(&value.val, &channel, sizeof channel) == 0;
}

// Writes entries 0 to 2 of every cell and keeps them, with entry 6, for the
// column pass, which then needs no second read of the grid.
void ColourPass(CInstance* self, std::vector<Shade>& shades, int columns, int rows)
{
    const int grid = Var(self, g_VAR_ds);
    const ZTRValue& sum = Var(self, g_VAR_sum);
    const double base = Num(Var(self, g_VAR_base));
    const bool effect = static_cast<bool>(Global(g_VAR_effect));
    const double constants[3] = {Num(Global(g_VAR_p_tol_constant)), Num(Global(g_VAR_s_tol_constant)),
                                 Num(Global(g_VAR_d_tol_constant))};
    double running[3] = {0, 0, 0};
    shades.resize(static_cast<size_t>(columns) * rows);
    for (int c = 0; c < columns; ++c) {
        double adjust[3];
        for (int k = 0; k < 3; ++k) {
            running[k] += Total(sum, c, 3 + k);
            // The tolerance built up since the day's start fades each kind.
            adjust[k] = effect ? std::max(1 - running[k] * constants[k], 0.0) : 1;
        }
        for (int r = 0; r < rows; ++r) {
            Prefetch(grid, c, r, columns, rows);
            Shade& shade = shades[static_cast<size_t>(c) * rows + r];
            double* channels[3] = {&shade.red, &shade.green, &shade.blue};
            if (RefDynamicArrayOfRValue* array = CellInPlace(grid, c, r)) {
                auto* fields = static_cast<ZTRValue*>(array->m_Array);
                for (int k = 0; k < 3; ++k) {
                    const double amount = Num(fields[3 + k]) * adjust[k];
                    *channels[k] = std::min(255 * (amount / base), 255.0);
                    // A channel that holds the same real already is left as it is,
                    // so that an unchanged grid's lines are not written again.
                    if (!SameReal(fields[k], *channels[k])) fields[k] = *channels[k];
                }
                shade.covering = Num(fields[6]);
                continue;
            }
            ZTRValue cell;
            ZTHVL_ds_grid_get(cell, grid, c, r);
            for (int k = 0; k < 3; ++k) {
                const double amount = Field(cell, 3 + k) * adjust[k];
                *channels[k] = std::min(255 * (amount / base), 255.0);
                SetElement(cell, k, ZTRValue(*channels[k]));
            }
            shade.covering = Field(cell, 6);
        }
        Set(self, g_VAR_padjust, adjust[0]);
        Set(self, g_VAR_sadjust, adjust[1]);
        Set(self, g_VAR_dadjust, adjust[2]);
    }
}

// What the column pass draws follows from these alone: the view's numbers,
// then for each visible column its bar's totals and cover, then the shades of
// its cells. Equal bits give the same requests in the same order, so the
// batches they made last time may be sent again without laying them out.
struct ColumnInputs {
    std::vector<double> values;

    void Take(const ZTRValue& sum, const std::vector<Shade>& shades, const double view[7], int first, int last, int rows)
    {
        values.assign(view, view + 7);
        for (int c = first; c < last; ++c)
            for (int k : {0, 1, 2, 6}) values.push_back(Total(sum, c, k));
        static_assert(sizeof(Shade) == 4 * sizeof(double), "shades are compared as reals");
        if (last > first) {
            const double* from = &shades[static_cast<size_t>(first) * rows].red;
            values.insert(values.end(), from, from + static_cast<size_t>(last - first) * rows * 4);
        }
        // A heavy frame's inputs do not stay (a narrower view, a smaller room).
        if (values.capacity() > 2 * values.size() + 4096) values.shrink_to_fit();
    }
};

// The columns' cells, bars and grid lines. While their inputs and the
// renderer's state repeat the last frame's, the batches they made are sent
// again unbuilt.
void ColumnPass(CInstance* self, const std::vector<Shade>& shades, int rows)
{
    const ZTRValue& sum = Var(self, g_VAR_sum);
    const double startx = Num(Global(g_VAR_startx));
    const double starty = Num(Global(g_VAR_starty));
    const double gs = Num(Var(self, g_VAR_gs));
    const double gsizex = Num(Var(self, g_VAR_gsizex));
    const int visible = static_cast<int>(Var(self, g_VAR_gridsx_store));
    const int zoom = Global(g_VAR_hr24) ? 0 : static_cast<int>(Num(Global(g_VAR_zoom_hr)) * (Num(Global(g_VAR_gridsx)) / 24));
    const double gsd = gs / 4;
    Set(self, g_VAR_gsd, gsd);
    const int columns = static_cast<int>(shades.size()) / std::max(rows, 1);
    // Columns left of the grid's first have no cells to show.
    const int first = std::max(zoom, 0);
    const int last = std::max(first, std::min(zoom + visible, columns));
    // The script's av is the last visible column's cover, drawn or replayed.
    if (last > first) Set(self, g_VAR_av, Total(sum, last - 1, 6));
    static ColumnInputs s_inputs;
    const double view[7] = {startx, starty, gs, gsizex, static_cast<double>(zoom), static_cast<double>(rows),
                            static_cast<double>(last - first)};
    s_inputs.Take(sum, shades, view, first, last, rows);
    static Graphics::RepeatedBatches s_columns;
    if (s_columns.Begin(s_inputs.values.data(), s_inputs.values.size() * sizeof(double))) {
        s_columns.Replay();
        return;
    }
    for (int c = first; c < last; ++c) {
        const double left = startx + gsizex * (c - zoom);
        const double av = Total(sum, c, 6);
        // With no cover the bar colour is never needed (and would be 0 / 0).
        const int bar = av > 1 ? Rgb(Total(sum, c, 0) / av, Total(sum, c, 1) / av, Total(sum, c, 2) / av) : 0;
        for (int r = 0; r < rows; ++r) {
            const Shade& own = shades[static_cast<size_t>(c) * rows + r];
            double red = own.red, green = own.green, blue = own.blue;
            // A cell shows the mean of itself and the cell above it.
            if (r < rows - 1) {
                const Shade& above = shades[static_cast<size_t>(c) * rows + r + 1];
                red = (red + above.red) / 2;
                green = (green + above.green) / 2;
                blue = (blue + above.blue) / 2;
            }
            const double bottom = starty - gs * r;
            const double top = starty - gs * (r + 1);
            if (r < av - 1) {
                SetColour(bar);
                Fill({left + gsd, bottom - gsd, left + gsizex - gsd, top});
            }
            if (own.covering != 0) {
                SetColour(Rgb(red, green, blue));
                Fill({left, bottom + 2, left + gsizex, top});
            }
            SetColour(kGrey);
            ZTHVL_draw_set_alpha(0.05f);
            Outline({left, bottom, left + gsizex, top});
            ZTHVL_draw_set_alpha(1.0f);
        }
    }
    s_columns.End();
}

void HourLabels(CInstance* self)
{
    SetColour(kWhite);
    const double startx = Num(Global(g_VAR_startx));
    const double width = Num(Global(g_VAR_gridsize)) * Num(Global(g_VAR_gridsx));
    const double top = Num(Global(g_VAR_starty)) + Num(Global(g_VAR_margin)) / 2;
    const double zero = Num(Global(g_VAR_h_zero));
    Set(self, g_VAR_filled, 24 - zero);
    const double filled = 24 - zero;
    const bool wholeDay = static_cast<bool>(Global(g_VAR_hr24));
    const double zoom = Num(Global(g_VAR_zoom_hr));
    for (int s = 0; s < 24; ++s) {
        double position;
        if (wholeDay) {
            position = s * width / 24;
        } else {
            if (s < zoom || s > zoom + 11) continue;
            position = (s - zoom) * width / 12;
        }
        const double hour = s < filled ? zero + s : s - filled;
        DrawText(self, startx - startx / 5 + position, top, String(self, ZTRValue(hour)));
    }
    SetColour(kWhite);
    SetAlpha(1);
}

}  // namespace

void MiniGeometry(CInstance* self)
{
    const ZTRValue n = Var(self, g_VAR_gridsx_store) / ZTRValue(2);
    StoreGlobal(g_VAR_minigridsize, Global(g_VAR_grid_width) / n);
    Store(self, g_VAR_mgs, Global(g_VAR_minigridsize));
    Store(self, g_VAR_mgsy, Global(g_VAR_hr24) == 0 ? Global(g_VAR_minigridsize) / ZTRValue(2)
                                                     : Global(g_VAR_minigridsize));
}

void DrawMiniGrid(CInstance* self)
{
    MiniGeometry(self);
    const ZTRValue& sum = Var(self, g_VAR_sum);
    const int n = static_cast<int>(Num(Var(self, g_VAR_gridsx_store)) / 2);
    const int h = Global(g_VAR_hr24) ? 0 : static_cast<int>(2 * Num(Global(g_VAR_zoom_hr)));
    const int rows = static_cast<int>(Num(Global(g_VAR_minig_y)));
    const double gridsy = Num(Global(g_VAR_gridsy));
    const double miniBase = Num(Global(g_VAR_mini_base));
    const double x0 = Num(Global(g_VAR_minis_x));
    const double y0 = Num(Global(g_VAR_minis_y));
    const double mgs = Num(Var(self, g_VAR_mgs));
    const double mgsy = Num(Var(self, g_VAR_mgsy));
    for (int m = h; m < h + n; ++m) {
        double channel[3];
        for (int k = 0; k < 3; ++k)
            channel[k] = std::clamp((Total(sum, 2 * m, k) + Total(sum, 2 * m + 1, k)) / gridsy, 0.0, 255.0);
        const double strongest = std::max({channel[0], channel[1], channel[2]});
        // A sensitivity of 0 or below (an edited constants file) shows any
        // colour at all fully.
        const double alpha = miniBase > 0 ? strongest / miniBase : (strongest > 0 ? 1 : 0);
        const int colour = Rgb(channel[0], channel[1], channel[2]);
        const int p = m - h;
        for (int r = 0; r < rows; ++r) {
            SetColour(colour);
            SetAlpha(alpha);
            Fill({x0 + mgs * p + 1, y0 - mgsy * r + 1, x0 + mgs + mgs * p, y0 - mgsy * (r + 1)});
            SetAlpha(1);
        }
        if (m == h + n - 1) {
            Set(self, g_VAR_c1, channel[0]);
            Set(self, g_VAR_c2, channel[1]);
            Set(self, g_VAR_c3, channel[2]);
            Set(self, g_VAR_a123, alpha);
            Set(self, g_VAR_col, colour);
        }
    }
}

void DrawHourGrid(CInstance* self, CInstance* other)
{
    StoreGlobal(g_VAR_unit, ReadProfile(self, other, Global(g_VAR_drug), 3));

    const bool wholeDay = static_cast<bool>(Global(g_VAR_hr24));
    Store(self, g_VAR_gs, Global(g_VAR_gridsize));
    Store(self, g_VAR_gsizex, wholeDay ? Global(g_VAR_gridsize) : Global(g_VAR_gridsize) * 2);
    Store(self, g_VAR_gridsx_store, wholeDay ? Global(g_VAR_gridsx) : Global(g_VAR_gridsx) / ZTRValue(2));
    Store(self, g_VAR_mgs, Global(g_VAR_minigridsize));

    const int columns = static_cast<int>(Global(g_VAR_gridsx));
    const int rows = static_cast<int>(Global(g_VAR_gridsy));
    static std::vector<Shade> shades;
    ColourPass(self, shades, columns, rows);
    ColumnPass(self, shades, rows);

    if (Var(self, g_VAR_init) == 0) {
        RunScript(hvl_Script_scr_sum, self, other);
        Set(self, g_VAR_init, 1);
    }
    DrawMiniGrid(self);
    HourLabels(self);
}

}  // namespace project

using namespace project;

void hvl_Object_obj_grid_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_Draw_73");
    frame.Line(1);
    MiniGeometry(self);
    const auto line = [self, other](double x1, double y1, double x2, double y2) {
        Builtin(self, other, g_FUNC_draw_line_width, {ZTRValue(x1), ZTRValue(y1), ZTRValue(x2), ZTRValue(y2), ZTRValue(7)});
    };
    const double startx = Num(Global(g_VAR_startx));
    const double starty = Num(Global(g_VAR_starty));
    const double gs = Num(Var(self, g_VAR_gs));
    const auto hourAxes = [&] {
        line(startx + 3, starty, startx + Num(Global(g_VAR_gridsx)) * gs, starty);
        line(startx, starty + 4, startx, starty - Num(Global(g_VAR_gridsy)) * gs);
    };
    const double mx = Num(Global(g_VAR_minis_x));
    const double my = Num(Global(g_VAR_minis_y));
    const double n = Num(Var(self, g_VAR_gridsx_store)) / 2;
    const double mgs = Num(Var(self, g_VAR_mgs));
    const double mgsy = Num(Var(self, g_VAR_mgsy));
    const auto miniAxes = [&] {
        line(mx + 3, my, mx + n * mgs, my);
        line(mx, my + 3, mx, my - Num(Global(g_VAR_minig_y)) * mgsy);
    };
    // Each axis: black, then grey at 40 % over it.
    frame.Line(2);
    SetColour(kBlack);
    hourAxes();
    SetColour(kGrey);
    SetAlpha(0.4);
    hourAxes();
    SetAlpha(1);
    SetColour(kBlack);
    miniAxes();
    SetAlpha(0.4);
    SetColour(kGrey);
    miniAxes();
    SetAlpha(1);
}

ZTRValue& hvl_Script_scr_draw_ds(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    Frame frame(self, "hvl_Script_scr_draw_ds");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_draw_ds.id);

    frame.Line(1);
    const ZTRValue grid = Argument(argc, args, 0);
    const ZTRValue x = Argument(argc, args, 1);
    const ZTRValue y = Argument(argc, args, 2);
    const ZTRValue w = Builtin(self, other, g_FUNC_ds_grid_width, {grid});
    const ZTRValue h = Builtin(self, other, g_FUNC_ds_grid_height, {grid});
    frame.Line(2);
    for (ZTRValue i(0); i < w; i += 1) {
        for (ZTRValue j(0); j < h; j += 1) {
            ZTRValue value;
            ZTHVL_ds_grid_get(value, static_cast<int>(grid), i, j);
            const double left = Num(x + i * 100);
            const double top = Num(y + j * 25);
            ZTHVL_draw_point_ext(static_cast<float>(left), static_cast<float>(top), 255);
            Outline({left, top, left + 100, top + 25});
            DrawText(self, left, top, value);
        }
    }
    result = ZTRValue(0);
    return result;
}
