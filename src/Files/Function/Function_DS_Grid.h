// The compiled-code grid cell paths. The common case, a real stored over or
// read from a real cell of a live grid, is inline; everything else takes the
// general path, which counts references and reports bad ids and cells.
#pragma once

#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

[[gnu::cold]] void ZTHVL_ds_grid_set_General(int id, int x, int y, const ZTRValue& value);
[[gnu::cold]] ZTRValue& ZTHVL_ds_grid_get_General(ZTRValue& result, int id, int x, int y);

// The grid of a live id when (x, y) lies inside it, else null.
inline CDS_Grid* DS_GridWithCell(int id, int x, int y)
{
    // The count of ids is never negative: one unsigned test covers both ends.
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(Function_Data_Structures::gridnumb)) return nullptr;
    CDS_Grid* grid = Function_Data_Structures::thegrids.m_slots[id];
    return grid != nullptr && grid->InBounds(x, y) ? grid : nullptr;
}

inline void ZTHVL_ds_grid_set(int id, int x, int y, const ZTRValue& value)
{
    if (CDS_Grid* grid = DS_GridWithCell(id, x, y)) {
        RValue* cell = grid->Cell(x, y);
        // A real over a real needs no counting (the real kind is 0: one test for both).
        static_assert(VALUE_REAL == 0);
        if ((value.kind | cell->kind) == VALUE_REAL) {
            cell->val = value.val;
            cell->flags = 0;
            return;
        }
    }
    ZTHVL_ds_grid_set_General(id, x, y, value);
}

inline ZTRValue& ZTHVL_ds_grid_get(ZTRValue& result, int id, int x, int y)
{
    if (CDS_Grid* grid = DS_GridWithCell(id, x, y)) {
        const RValue* cell = grid->Cell(x, y);
        // A real read over a result that holds no reference needs no counting.
        // Words that are no kind of the reference set may still test as one
        // here (the test reads the low five bits only); they take the general
        // path, which frees nothing for them either.
        if (cell->kind == VALUE_REAL && ((KIND_MASK_REFERENCE >> (result.kind & 31u)) & 1u) == 0) {
            result.val = cell->val;
            result.flags = 0;
            result.kind = VALUE_REAL;
            return result;
        }
    }
    return ZTHVL_ds_grid_get_General(result, id, x, y);
}
