// The grid built-ins and the compiled-code grid fast paths. Every handler
// reads all its arguments before it validates the id.
#include <exception>
#include <utility>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Run/Run_Main.h"

using namespace Function_Data_Structures;

namespace {

// Serves the script-facing grid built-ins and the out-of-line half of the compiled-code cell
// access. A handler checks its argument count, turns the arguments into plain numbers, resolves
// the id through the shared grid table and hands the work to a CDS_Grid method. Small shared
// helpers carry the cell, region, disk and grid-to-grid families, so a handler there mostly adds
// an argument count and an operation. The compiled-code calls reach the same table but hold a
// thrown error per thread until the caller raises it. The row table registers the handlers by
// name, after which the setup call picks the checked or unchecked cell set and get.
CDS_Grid* Grid(int id) { return DS_Checked(thegrids, gridnumb, id); }

// Gives the script a copy of a cell. What result held is released first, because both ways of
// copying overwrite it. The reference test masks the kind first, so mark bits on a plain number
// don't disturb it.
inline void CopyOut(RValue& result, RValue* cell)
{
    FREE_RValue(&result);
    // A cell that holds no reference is copied as its bytes, without its marks.
    if (!KindInSet(cell->kind & MASK_KIND_RVALUE, KIND_MASK_REFERENCE)) {
        result = *cell;
        result.kind &= MASK_KIND_RVALUE;
        return;
    }
    DS_CopyOut(&result, cell);
}

// Writes to the console only and raises nothing, so the caller must still return without touching
// the cell.
void ReportWrite(int id, CDS_Grid* grid, int x, int y)
{
    rel_csol->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, grid->m_Width,
                     grid->m_Height);
}

void ReportRead(int id, CDS_Grid* grid, int x, int y)
{
    rel_csol->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", id, x, y, grid->m_Width,
                     grid->m_Height);
}

}  // namespace

// Answers the new grid's id, or -1 when the table can't grow, in which case no grid is built.
int ZTHVL_ds_grid_create(int width, int height)
{
    const int id = DS_TakeId(thegrids, gridnumb);
    // The inline access trusts the cached cells whenever the id matches. DS_TakeId can hand out an
    // id that was in use before, so the cache is dropped before the new grid goes into the slot.
    DS_ForgetCachedGrid();
    if (id >= 0) thegrids.m_slots[id] = new CDS_Grid(width, height);
    return id;
}

namespace {

// The script error a general path raised, until its caller throws it again.
thread_local std::exception_ptr t_heldGridError;

// Takes the writes the inline path declines: a dead id, a cell out of bounds, or a value or cell
// whose kind is not exactly real.
void SetGeneral(int id, int x, int y, const ZTRValue& value)
{
    // Release mode trusts the caller, yet never writes outside the table or the grid.
    CDS_Grid* grid = g_DebugMode ? Grid(id) : DS_Find(thegrids, gridnumb, id);
    // In debug mode Grid has already raised the bad-id error; in release mode the write is dropped
    // silently.
    if (grid == nullptr) return;
    if (!grid->InBounds(x, y)) {
        if (g_DebugMode) ReportWrite(id, grid, x, y);
        return;
    }
    RValue* cell = grid->Cell(x, y);
    // A real over a cell that holds no reference needs no counting.
    if (value.kind == VALUE_REAL && !KindInSet(cell->kind, KIND_MASK_REFERENCE)) {
        cell->val = value.val;
        cell->flags = 0;
        cell->kind = VALUE_REAL;
        return;
    }
    // Set takes a non-const pointer, hence the cast. This route is for values or old contents that
    // may need their references counted.
    grid->Set(x, y, const_cast<ZTRValue*>(&value));
}

// The slow read behind the inline one. It also serves a real cell whose result still holds a
// reference, a case the inline path refuses because that reference must be released first.
void GetGeneral(ZTRValue& result, int id, int x, int y)
{
    // Result becomes undefined before any lookup, so a dead id or a cell out of bounds reads as
    // undefined, and so does a read cut short by the bad-id error.
    FREE_RValue(&result);
    SetUndefined(&result);
    CDS_Grid* grid = g_DebugMode ? Grid(id) : DS_Find(thegrids, gridnumb, id);
    if (grid == nullptr) return;
    if (!grid->InBounds(x, y)) {
        if (g_DebugMode) ReportRead(id, grid, x, y);
        return;
    }
    const RValue* cell = grid->Cell(x, y);
    if (cell->kind == VALUE_REAL) {
        result.val = cell->val;
        result.kind = VALUE_REAL;
        return;
    }
    DS_CopyOut(&result, cell);
}

// Runs a general grid call; an error it throws is held for the caller to
// raise, and the answer says whether one was.
template <typename Call>
bool HoldingError(Call&& call) noexcept
{
    try {
        call();
        return false;
    } catch (...) {
        // The slot holds one error per thread. A caller told true must raise it before its next
        // general call, or a second error would replace the first.
        t_heldGridError = std::current_exception();
        return true;
    }
}

}  // namespace

bool ZTHVL_ds_grid_set_General(int id, int x, int y, const ZTRValue& value) noexcept
{
    return HoldingError([&] { SetGeneral(id, x, y, value); });
}

bool ZTHVL_ds_grid_get_General(ZTRValue& result, int id, int x, int y) noexcept
{
    return HoldingError([&] { GetGeneral(result, id, x, y); });
}

void ZTHVL_ds_grid_RaiseHeld()
{
    // The slot is emptied before the throw, so a later call can't find an old error in it. Call
    // this only after a general call returned true: rethrowing a null exception pointer is
    // undefined behaviour.
    std::exception_ptr held = std::exchange(t_heldGridError, nullptr);
    std::rethrow_exception(held);
}

namespace {

// The script sees the id as a real, -1 included when no slot could be had.
void F_DsGridCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int width = ZTGetInt32(args, 0);
    const int height = ZTGetInt32(args, 1);
    Result_SetReal(result, ZTHVL_ds_grid_create(width, height));
}

void F_DsGridDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    if (CDS_Grid* grid = Grid(id)) {
        // The slot is emptied before the delete, so a destroy started while the cells are being
        // released finds no grid under this id and can't delete it twice.
        thegrids.Vacate(id);
        delete grid;
    }
}

void F_DsGridCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int destId = ZTGetInt32(args, 0);
    const int sourceId = ZTGetInt32(args, 1);
    // The destination is checked first. If it is dead, the source is not looked up and one error
    // is raised, not two.
    CDS_Grid* dest = Grid(destId);
    if (dest == nullptr) return;
    if (CDS_Grid* source = Grid(sourceId)) dest->Assign(source);
}

void F_DsGridResize(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    const int width = ZTGetInt32(args, 1);
    const int height = ZTGetInt32(args, 2);
    if (CDS_Grid* grid = Grid(id)) grid->Resize(width, height);
}

void F_DsGridWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    // Zero is stored before the lookup, so result is already a valid real if the id turns out to
    // be dead.
    Result_SetReal(result, 0.0);
    if (CDS_Grid* grid = Grid(id)) Result_SetReal(result, grid->m_Width);
}

void F_DsGridHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    Result_SetReal(result, 0.0);
    if (CDS_Grid* grid = Grid(id)) Result_SetReal(result, grid->m_Height);
}

void F_DsGridClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    // The argument itself is passed on without conversion, so the fill value keeps its kind.
    if (CDS_Grid* grid = Grid(id)) grid->Clear(&args[1]);
}

// --- single cells

struct CellArgs {
    // Id and coordinates as converted from arguments 0 to 2. Nothing here is checked yet: the id
    // may be dead and the cell may lie outside the grid.
    int id;
    int x;
    int y;
};

// ZTGetInt32 with its real case inline: the low 32 bits of the truncated real.
inline int32_t CellInt(RValue* args, int index)
{
    // For example, -1.5 truncates to -1 and stays -1 in 32 bits, while 4294967297.0 (2^32 + 1)
    // wraps to 1. The test wants the exact kind word, so any other word takes the general
    // conversion.
    if (args[index].kind == VALUE_REAL) return static_cast<int32_t>(static_cast<uint64_t>(RealToInt64(args[index].val)));
    return ZTGetInt32(args, index);
}

// The braces matter: a braced list is evaluated left to right, so the arguments are converted in
// script order, which a plain function call would not guarantee.
CellArgs ReadCell(RValue* args) { return CellArgs{CellInt(args, 0), CellInt(args, 1), CellInt(args, 2)}; }

// The checked form of ds_grid_set: a dead id raises the bad-id error, and a cell outside the grid
// is reported on the console and left unwritten.
void F_DsGridSet_debug(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const CellArgs c = ReadCell(args);
    CDS_Grid* grid = Grid(c.id);
    if (grid == nullptr) return;
    if (!grid->InBounds(c.x, c.y)) {
        ReportWrite(c.id, grid, c.x, c.y);
        return;
    }
    grid->Set(c.x, c.y, &args[3]);
}

// The unchecked form of ds_grid_set. DS_Find looks the id up without raising an error, and a dead
// id or a cell outside the grid makes the call do nothing. The bounds test stays because Set is
// given the coordinates as they are.
void F_DsGridSet_release(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const CellArgs c = ReadCell(args);
    CDS_Grid* grid = DS_Find(thegrids, gridnumb, c.id);
    if (grid != nullptr && grid->InBounds(c.x, c.y)) grid->Set(c.x, c.y, &args[3]);
}

void F_DsGridGet_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const CellArgs c = ReadCell(args);
    CDS_Grid* grid = Grid(c.id);
    if (grid == nullptr) return;
    if (!grid->InBounds(c.x, c.y)) {
        ReportRead(c.id, grid, c.x, c.y);
        // A read outside the grid replaces whatever result held with undefined; a dead id returns
        // earlier and leaves result alone.
        FREE_RValue(&result);
        SetUndefined(&result);
        return;
    }
    CopyOut(result, grid->Cell(c.x, c.y));
}

// The unchecked form of ds_grid_get. On a dead id or a cell outside the grid it leaves result as
// the caller prepared it and prints nothing.
void F_DsGridGet_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const CellArgs c = ReadCell(args);
    CDS_Grid* grid = DS_Find(thegrids, gridnumb, c.id);
    if (grid != nullptr && grid->InBounds(c.x, c.y)) CopyOut(result, grid->Cell(c.x, c.y));
}

// Stores first and then reads the cell back, like a prefix increment: with 5 in the cell and 6
// passed, the answer is 6. It uses the checked lookup in both modes, since the setup call swaps
// only the plain set and get.
void F_DsGridSetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const CellArgs c = ReadCell(args);
    CDS_Grid* grid = Grid(c.id);
    if (grid == nullptr) return;
    if (!grid->InBounds(c.x, c.y)) {
        ReportWrite(c.id, grid, c.x, c.y);
        return;
    }
    grid->Set(c.x, c.y, &args[3]);
    CopyOut(result, grid->Cell(c.x, c.y));
}

void F_DsGridSetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const CellArgs c = ReadCell(args);
    CDS_Grid* grid = Grid(c.id);
    if (grid == nullptr) return;
    if (!grid->InBounds(c.x, c.y)) {
        ReportWrite(c.id, grid, c.x, c.y);
        return;
    }
    // The copy must come before the store, which replaces the cell. With 5 in the cell and 6
    // passed, the answer is 5 and the cell ends up as 6.
    CopyOut(result, grid->Cell(c.x, c.y));
    grid->Set(c.x, c.y, &args[3]);
}

// Shared by add and multiply, which must have made sure of four arguments, since args[3] is the
// operand. No bounds test is made here; the coordinates go to Cell_Operation together with the id.
void CellOperation(RValue* args, int op)
{
    const CellArgs c = ReadCell(args);
    if (CDS_Grid* grid = Grid(c.id)) grid->Cell_Operation(c.id, op, c.x, c.y, &args[3]);
}

void F_DsGridAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    CellOperation(args, DS_OP_ADD);
}

void F_DsGridMultiply(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    CellOperation(args, DS_OP_MULTIPLY);
}

// --- regions, disks and grid regions

struct RegionArgs {
    int id;
    // Two corners in the order the script gave them. They are neither sorted nor clipped to the
    // grid at this point.
    int x1, y1, x2, y2;
};

// The braced list converts the arguments from left to right. Callers must have checked for at
// least five.
RegionArgs ReadRegion(RValue* args)
{
    return RegionArgs{ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2), ZTGetInt32(args, 3),
                      ZTGetInt32(args, 4)};
}

struct DiskArgs {
    int id;
    // Centre and radius stay doubles, so a disk may be centred between cells and have a fractional
    // radius.
    double xm, ym, r;
};

DiskArgs ReadDisk(RValue* args)
{
    const int id = ZTGetInt32(args, 0);
    const double xm = ZTGetReal(args, 1);
    const double ym = ZTGetReal(args, 2);
    const double r = ZTGetReal(args, 3);
    return DiskArgs{id, xm, ym, r};
}

// The operand sits after the id and the four corners, at index 5, which is why the callers demand
// six arguments.
void RegionOperation(RValue* args, int op)
{
    const RegionArgs a = ReadRegion(args);
    if (CDS_Grid* grid = Grid(a.id)) grid->Region_Operation(op, a.x1, a.y1, a.x2, a.y2, &args[5]);
}

// A disk takes one number less than a region, so its operand is at index 4 and the callers demand
// five arguments.
void DiskOperation(RValue* args, int op)
{
    const DiskArgs a = ReadDisk(args);
    if (CDS_Grid* grid = Grid(a.id)) grid->Disk_Operation(op, a.xm, a.ym, a.r, &args[4]);
}

// Combines a region of one grid into another. Arguments 2 to 5 are the corners in the source, 6
// and 7 the position in the destination. The destination id comes first and is checked first.
void GridOperation(RValue* args, int op)
{
    const int destId = ZTGetInt32(args, 0);
    const int sourceId = ZTGetInt32(args, 1);
    const int x1 = ZTGetInt32(args, 2);
    const int y1 = ZTGetInt32(args, 3);
    const int x2 = ZTGetInt32(args, 4);
    const int y2 = ZTGetInt32(args, 5);
    const int xpos = ZTGetInt32(args, 6);
    const int ypos = ZTGetInt32(args, 7);
    CDS_Grid* dest = Grid(destId);
    if (dest == nullptr) return;
    if (CDS_Grid* source = Grid(sourceId)) dest->Grid_Operation(op, source, x1, y1, x2, y2, xpos, ypos);
}

void F_DsGridSetRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    RegionOperation(args, DS_OP_SET);
}

void F_DsGridAddRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    RegionOperation(args, DS_OP_ADD);
}

void F_DsGridMultiplyRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    RegionOperation(args, DS_OP_MULTIPLY);
}
void F_DsGridSetDisk(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    DiskOperation(args, DS_OP_SET);
}

void F_DsGridAddDisk(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    DiskOperation(args, DS_OP_ADD);
}

void F_DsGridMultiplyDisk(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    DiskOperation(args, DS_OP_MULTIPLY);
}

void F_DsGridSetGridRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 8)) return;
    GridOperation(args, DS_OP_SET);
}

void F_DsGridAddGridRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 8)) return;
    GridOperation(args, DS_OP_ADD);
}

void F_DsGridMultiplyGridRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 8)) return;
    GridOperation(args, DS_OP_MULTIPLY);
}

// --- statistics and searches

using RegionQuery = void (CDS_Grid::*)(RValue*, int, int, int, int);
using DiskQuery = void (CDS_Grid::*)(RValue*, double, double, double);
using RegionSearch = void (CDS_Grid::*)(RValue*, int, int, int, int, RValue*);
using DiskSearch = void (CDS_Grid::*)(RValue*, double, double, double, RValue*);

// The four overloads differ in the type of the method pointer, and that type decides how many
// arguments are needed and how they are read. This one wants the id and four corners.
void Query(RValue& result, int argc, RValue* args, RegionQuery query)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const RegionArgs a = ReadRegion(args);
    if (CDS_Grid* grid = Grid(a.id)) (grid->*query)(&result, a.x1, a.y1, a.x2, a.y2);
}

void Query(RValue& result, int argc, RValue* args, DiskQuery query)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const DiskArgs a = ReadDisk(args);
    if (CDS_Grid* grid = Grid(a.id)) (grid->*query)(&result, a.xm, a.ym, a.r);
}

// The searches take the sought value as one more argument after the region, here at index 5.
void Query(RValue& result, int argc, RValue* args, RegionSearch search)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const RegionArgs a = ReadRegion(args);
    if (CDS_Grid* grid = Grid(a.id)) (grid->*search)(&result, a.x1, a.y1, a.x2, a.y2, &args[5]);
}

void Query(RValue& result, int argc, RValue* args, DiskSearch search)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const DiskArgs a = ReadDisk(args);
    if (CDS_Grid* grid = Grid(a.id)) (grid->*search)(&result, a.xm, a.ym, a.r, &args[4]);
}

// Naming the method is enough to choose the overload. Get_Disk_Sum takes three doubles and no
// value, so it matches DiskQuery and the handler demands four arguments.
#define DS_GRID_QUERY(handler, method) \
    void handler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)                                      \
    {                                                                                                                  \
        Query(result, argc, args, &CDS_Grid::method);                                                                  \
    }

// Changing the signature of one of these methods to another of the four forms silently changes the
// argument count its handler demands, so its row in the table below must change with it.
DS_GRID_QUERY(F_DsGridGetSum, Get_Sum)
DS_GRID_QUERY(F_DsGridGetMax, Get_Max)
DS_GRID_QUERY(F_DsGridGetMin, Get_Min)
DS_GRID_QUERY(F_DsGridGetMean, Get_Mean)
DS_GRID_QUERY(F_DsGridGetDiskSum, Get_Disk_Sum)
DS_GRID_QUERY(F_DsGridGetDiskMin, Get_Disk_Min)
DS_GRID_QUERY(F_DsGridGetDiskMax, Get_Disk_Max)
DS_GRID_QUERY(F_DsGridGetDiskMean, Get_Disk_Mean)
DS_GRID_QUERY(F_DsGridValueExists, Value_Exists)
DS_GRID_QUERY(F_DsGridValueX, Value_X)
DS_GRID_QUERY(F_DsGridValueY, Value_Y)
DS_GRID_QUERY(F_DsGridValueDiskExists, Value_Disk_Exists)
DS_GRID_QUERY(F_DsGridValueDiskX, Value_Disk_X)
DS_GRID_QUERY(F_DsGridValueDiskY, Value_Disk_Y)

#undef DS_GRID_QUERY

// --- whole grid

void F_DsGridShuffle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Grid* grid = Grid(ZTGetInt32(args, 0))) grid->Shuffle();
}

void F_DsGridWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Grid* grid = Grid(ZTGetInt32(args, 0))) DS_SetText(result, grid->WriteToString());
}

void F_DsGridRead(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* text = ZTGetString(args, 1);
    // The row asks for two arguments; a third, when passed, is the legacy flag.
    const bool legacy = DS_LegacyArgument(argc, args);
    if (CDS_Grid* grid = Grid(id)) grid->ReadFromString(text, legacy);
}

void F_DsGridSort(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    const int column = ZTGetInt32(args, 1);
    const bool ascending = ZTGetBool(args, 2);
    // Sort takes a direction and not a flag: 1 for ascending, -1 for descending. The column is
    // passed on unchecked.
    if (CDS_Grid* grid = Grid(id)) grid->Sort(column, ascending ? 1 : -1);
}

}  // namespace

// The third field of each row equals the minimum count its handler tests, so the two must be kept
// in step. Set and get start out with their checked forms.
const FunctionRow g_DsGridRows[] = {
    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet_debug, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet_debug, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
};
const int g_DsGridRowCount = sizeof g_DsGridRows / sizeof g_DsGridRows[0];

// Works by name on functions that are already registered, so it belongs after the rows are in and
// the names must match theirs. Both forms are installed explicitly, so a later call can switch
// back. The compiled-code paths don't depend on it: they read g_DebugMode.
void Setup_SetupDataStructureFunctions(bool checked)
{
    Function_Replace("ds_grid_set", checked ? F_DsGridSet_debug : F_DsGridSet_release);
    Function_Replace("ds_grid_get", checked ? F_DsGridGet_debug : F_DsGridGet_release);
}
