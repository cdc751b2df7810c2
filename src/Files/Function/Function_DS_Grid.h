// The compiled-code grid cell paths. The common case, a real stored over or
// read from a real cell of a live grid, is inline; everything else takes the
// general path, which counts references and reports bad ids and cells.
#pragma once

#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

// The general paths do not throw: a script error raised in them (a bad id in
// debug mode) is held, they return true, and the caller throws it again with
// ZTHVL_ds_grid_RaiseHeld. A call that may throw would keep the caller's
// floating-point values in memory across every inline cell access (the
// compiler gives a value live across a throwing call no call-clobbered
// register, and every vector register is call-clobbered); a call that cannot
// throw, and a throw that never returns, leave them in registers.
[[gnu::cold]] bool ZTHVL_ds_grid_set_General(int id, int x, int y, const ZTRValue& value) noexcept;
[[gnu::cold]] bool ZTHVL_ds_grid_get_General(ZTRValue& result, int id, int x, int y) noexcept;
[[noreturn, gnu::cold]] void ZTHVL_ds_grid_RaiseHeld();

// The real held in a value, as a double of its own.
inline double* DS_RealSlot(RValue* value) { return &value->val; }

// Makes the grid of a live id the cached one; false for a dead id. A grid
// without cells is cached with no cells in bounds.
inline bool DS_CacheGrid(int id)
{
    // The count of ids is never negative: one unsigned test covers both ends.
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(Function_Data_Structures::gridnumb)) return false;
    const CDS_Grid* grid = Function_Data_Structures::thegrids.m_slots[id];
    if (grid == nullptr) return false;
    const bool hasCells = grid->m_pCells != nullptr;
    g_dsGridCache.id = id;
    g_dsGridCache.cells = grid->m_pCells;
    g_dsGridCache.width = hasCells ? grid->m_Width : 0;
    g_dsGridCache.height = hasCells ? grid->m_Height : 0;
    return true;
}

// Whether (x, y) lies inside the grid of a live id, which it makes the cached
// grid; the cell is then g_dsGridCache.cells[index].
inline bool DS_GridCellIndex(int id, int x, int y, int64_t& index)
{
    if (id != g_dsGridCache.id && !DS_CacheGrid(id)) [[unlikely]]
        return false;
    // A negative coordinate turns into a huge unsigned one: one test covers both ends.
    if (static_cast<uint64_t>(x) >= static_cast<uint64_t>(g_dsGridCache.width) ||
        static_cast<uint64_t>(y) >= static_cast<uint64_t>(g_dsGridCache.height))
        return false;
    index = x + y * g_dsGridCache.width;
    return true;
}

inline void ZTHVL_ds_grid_set(int id, int x, int y, const ZTRValue& value)
{
    if (int64_t index; DS_GridCellIndex(id, x, y, index)) {
        RValue* cell = &g_dsGridCache.cells[index];
        // A real over a real needs no counting (the real kind is 0: one test for both).
        static_assert(VALUE_REAL == 0);
        if ((value.kind | cell->kind) == VALUE_REAL) {
            // Stored as a double, not through the union, so that the compiler
            // knows the store leaves the table and grid pointers as they were.
            *DS_RealSlot(cell) = value.val;
            cell->flags = 0;
            return;
        }
    }
    if (ZTHVL_ds_grid_set_General(id, x, y, value)) ZTHVL_ds_grid_RaiseHeld();
}

inline ZTRValue& ZTHVL_ds_grid_get(ZTRValue& result, int id, int x, int y)
{
    if (int64_t index; DS_GridCellIndex(id, x, y, index)) {
        const RValue* cell = &g_dsGridCache.cells[index];
        // A real read over a result that holds no reference needs no counting.
        // Words that are no kind of the reference set may still test as one
        // here (the test reads the low five bits only); they take the general
        // path, which frees nothing for them either.
        if (cell->kind == VALUE_REAL && ((KIND_MASK_REFERENCE >> (result.kind & 31u)) & 1u) == 0) {
            *DS_RealSlot(&result) = cell->val;
            result.flags = 0;
            result.kind = VALUE_REAL;
            return result;
        }
    }
    if (ZTHVL_ds_grid_get_General(result, id, x, y)) ZTHVL_ds_grid_RaiseHeld();
    return result;
}
