// Grids: two-dimensional tables of values, cell (x, y) at x + y * width.
// Regions and disks are clamped to the grid; cells are visited with x as the
// outer loop and y as the inner loop, both ascending.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"

// Sort hands its column, direction and grid to FUNC_GridSort through these three, because qsort
// gives a comparator nothing but two elements. They serve one Sort call at a time, so two sorts
// must not overlap.
int32_t g_sortColumn = -1;
int32_t g_ascending = 1;
CDS_Grid* g_pCurrGrid = nullptr;

namespace {

constexpr int32_t kGridVersion = 603;

// An inclusive range of cells; empty when first > last.
struct Span {
    int first;
    int last;
    bool Empty() const { return first > last; }
};

// Sizes are stored as scripts and texts give them, down to INT32_MIN: the
// last index of a size is taken in 64 bits.
inline int64_t LastIndex(int size) { return int64_t{size} - 1; }

// The cells of one axis between a and b, clamped to the grid.
inline Span RegionSpan(int a, int b, int size)
{
    // The ends may come in either order. With a = 7, b = -2 and size 5 the span is 0 to 4; with 6
    // and 8 it is 6 to 4, which counts as empty.
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    // Has to come before size - 1, which would overflow for INT32_MIN.
    if (size < 1) return Span{0, -1};
    return Span{lo < 0 ? 0 : lo, hi > size - 1 ? size - 1 : hi};
}

// Bounds of a disk on one axis; doubles are clamped before they become ints.
inline Span DiskSpan(double centre, double r, int size)
{
    // fmax and fmin drop a NaN operand, so a NaN centre or radius gives the whole axis here and
    // InDisk then turns down each cell. For centre 2.5, radius 1 and size 10 the bounds are 1 and
    // 4; InDisk drops both, as they lie 1.5 away, and can keep 2 and 3.
    const double lo = std::fmax(0.0, std::floor(centre - r));
    const double hi = std::fmin(static_cast<double>(size) - 1.0, std::ceil(centre + r));
    if (!(lo <= hi)) return Span{0, -1};
    return Span{static_cast<int>(lo), static_cast<int>(hi)};
}

inline bool InDisk(int x, int y, double xm, double ym, double r)
{
    const double dx = x - xm;
    const double dy = y - ym;
    return dx * dx + dy * dy <= r * r;  // false when any of them is not a number
}

}  // namespace

CDS_Grid::CDS_Grid(int width, int height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid()
{
    // Goes first: CellCount takes the number of values to clear from the sizes that are zeroed
    // next.
    ReleaseCells();
    m_Width = 0;
    m_Height = 0;
    DS_DetachProxy(m_pProxy);
}

int64_t CDS_Grid::CellCount() const
{
    // Multiplied in 64 bits, as 70000 x 70000 is already past the range of int. Sizes below 1 stay
    // in the members as given but count as no cells.
    return m_Width >= 1 && m_Height >= 1 ? int64_t{m_Width} * m_Height : 0;
}

DS_GridCache g_dsGridCache;

void CDS_Grid::ReleaseCells()
{
    DS_ForgetCachedGrid();
    const int64_t n = CellCount();
    // Each value is cleared before its block is freed. The sizes must still describe the block
    // here; callers change them afterwards.
    for (int64_t i = 0; i < n && m_pCells != nullptr; ++i) DS_ClearValue(&m_pCells[i]);
    ZTFree(m_pCells);
    m_pCells = nullptr;
}

namespace {

// A fresh block of n cells of the real 0, or null (after a console line) when
// n is over the limit or memory runs out.
RValue* NewCells(int width, int height)
{
    // Null here means an empty grid, not a failure; Resize tells the two apart by testing the
    // sizes again.
    if (width < 1 || height < 1) return nullptr;
    const int64_t n = int64_t{width} * height;
    if (n > DS_GRID_MAX_CELLS) {
        rel_csol->Output("Grid size %d x %d is too large\n", width, height);
        return nullptr;
    }
    auto* cells = static_cast<RValue*>(ZTAlloc(static_cast<size_t>(n) * sizeof(RValue)));
    if (cells == nullptr) return nullptr;
    for (int64_t i = 0; i < n; ++i) MakeReal(&cells[i], 0.0);
    return cells;
}

}  // namespace

// Drops all old values, unlike Resize. Sizes below 1 succeed without a block. If the block cannot
// be had, the grid ends as 0 x 0 and the old values are already gone.
bool CDS_Grid::SetSize(int width, int height)
{
    ReleaseCells();
    m_Width = width;
    m_Height = height;
    if (width < 1 || height < 1) return true;
    m_pCells = NewCells(width, height);
    if (m_pCells == nullptr) {
        m_Width = 0;
        m_Height = 0;
        return false;
    }
    return true;
}

bool CDS_Grid::Resize(int width, int height)
{
    // The new block comes first, so a failed resize leaves the grid with its old cells and sizes.
    RValue* fresh = NewCells(width, height);
    if (fresh == nullptr && width >= 1 && height >= 1) return false;
    RValue* old = m_pCells;
    const int oldWidth = m_Width;
    const int64_t oldCount = CellCount();
    const int keepX = width < m_Width ? width : m_Width;
    const int keepY = height < m_Height ? height : m_Height;
    DS_ForgetCachedGrid();
    m_pCells = fresh;
    m_Width = width;
    m_Height = height;
    {
        DS_StoreScope scope(m_pProxy);
        // Cell already uses the new width, while old is indexed with the former one: going from
        // width 3 to 5, cell (1, 2) moves from index 7 to index 11. Cells outside the old area
        // keep the real 0 from NewCells.
        for (int x = 0; x < keepX; ++x)
            for (int y = 0; y < keepY; ++y) DS_CopyValue(Cell(x, y), &old[x + static_cast<int64_t>(y) * oldWidth]);
    }
    for (int64_t i = 0; i < oldCount; ++i) DS_ClearValue(&old[i]);
    ZTFree(old);
    return true;
}

void CDS_Grid::Assign(CDS_Grid* source)
{
    // A grid copied onto itself stays as it is.
    if (source == nullptr || source == this) return;
    // SetSize frees the cells of this grid, which is why a grid assigned to itself has to leave
    // before this line. On failure this grid is left 0 x 0.
    if (!SetSize(source->m_Width, source->m_Height)) return;
    // A proxy on the source stands for the whole grid, which saves testing each value with
    // DS_NeedsProxy. It has to be ensured before the scope below, which is built from m_pProxy.
    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) DS_CopyValue(&m_pCells[i], &source->m_pCells[i]);
}

void CDS_Grid::Set(int x, int y, RValue* value)
{
    // A value that holds no reference, stored over a cell that holds none, is
    // its bytes: there is nothing to count and nothing for the collector to see.
    RValue* cell = Cell(x, y);
    // The old cell is tested as well as the new value, because a plain byte copy would overwrite a
    // reference without giving it up. The coordinates are not tested in this method, so the caller
    // must pass ones inside the grid.
    const uint32_t kind = value->kind & MASK_KIND_RVALUE;
    if (!KindInSet(kind, KIND_MASK_REFERENCE) && kind != VALUE_ACCESSOR &&
        !KindInSet(cell->kind & MASK_KIND_RVALUE, KIND_MASK_REFERENCE)) {
        *cell = *value;
        return;
    }
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(Cell(x, y), value);
}

void CDS_Grid::Clear(RValue* value)
{
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    for (int x = 0; x < m_Width; ++x)
        for (int y = 0; y < m_Height; ++y) DS_SetValue(Cell(x, y), value);
}

bool CDS_Grid::Cell_Operation(int id, int op, int x, int y, RValue* value)
{
    if (!InBounds(x, y)) {
        rel_csol->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, m_Width,
                         m_Height);
        return false;
    }
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    DoOperation(op, Cell(x, y), value);
    return true;
}

void CDS_Grid::Region_Operation(int op, int x1, int y1, int x2, int y2, RValue* value)
{
    const Span xs = RegionSpan(x1, x2, m_Width);
    const Span ys = RegionSpan(y1, y2, m_Height);
    // Leaving before DS_EnsureProxy means that an operation which touches no cell asks for no
    // proxy.
    if (xs.Empty() || ys.Empty()) return;
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    for (int x = xs.first; x <= xs.last; ++x)
        for (int y = ys.first; y <= ys.last; ++y) DoOperation(op, Cell(x, y), value);
}

void CDS_Grid::Disk_Operation(int op, double xm, double ym, double r, RValue* value)
{
    const Span xs = DiskSpan(xm, r, m_Width);
    const Span ys = DiskSpan(ym, r, m_Height);
    if (xs.Empty() || ys.Empty()) return;
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    for (int x = xs.first; x <= xs.last; ++x)
        for (int y = ys.first; y <= ys.last; ++y)
            if (InDisk(x, y, xm, ym, r)) DoOperation(op, Cell(x, y), value);
}

void CDS_Grid::Grid_Operation(int op, CDS_Grid* source, int x1, int y1, int x2, int y2, int xpos, int ypos)
{
    if (source == nullptr) return;
    // The bounds are 64-bit because steps below, such as sx0 - xpos, can leave the range of int.
    int64_t sx0 = x1 < x2 ? x1 : x2;
    int64_t sx1 = x1 < x2 ? x2 : x1;
    int64_t sy0 = y1 < y2 ? y1 : y2;
    int64_t sy1 = y1 < y2 ? y2 : y1;
    // Clamping to the source does not move the target: for x1 = -2 and xpos = 0, source column 0
    // lands on column 0.
    if (sx0 < 0) sx0 = 0;
    if (sy0 < 0) sy0 = 0;
    if (sx1 > LastIndex(source->m_Width)) sx1 = LastIndex(source->m_Width);
    if (sy1 > LastIndex(source->m_Height)) sy1 = LastIndex(source->m_Height);

    int64_t dstX = xpos;
    int64_t dstY = ypos;
    // A negative target position skips that many source columns. Take columns 2 to 6, xpos = -1
    // and a target 3 wide: sx0 becomes 3, dstX 0 and dx -3, then sx1 is cut to 5, so columns 3 to
    // 5 land on 0 to 2.
    if (xpos < 0) {
        sx0 -= xpos;
        dstX = 0;
    }
    if (ypos < 0) {
        sy0 -= ypos;
        dstY = 0;
    }
    // dx and dy turn a source index into a target index, so they are taken only once both starts
    // are final.
    const int64_t dx = dstX - sx0;
    const int64_t dy = dstY - sy0;
    if (sx1 + dx >= m_Width) sx1 = LastIndex(m_Width) - dx;
    if (sy1 + dy >= m_Height) sy1 = LastIndex(m_Height) - dy;
    if (sx0 > sx1 || sy0 > sy1) return;

    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_GRID, this);
    DS_StoreScope scope(m_pProxy);
    // Walking away from the destination makes a copy within one grid read
    // every source cell before it is overwritten.
    const int64_t xStep = dstX > sx0 ? -1 : 1;
    // Within one grid, shifting columns 0 to 3 right by one visits 3, 2, 1, 0, so column 1 is read
    // before column 0 is written over it. When the columns do not shift, source and target share a
    // column and the y direction alone keeps changed cells from being read.
    const int64_t yStep = dstY > sy0 ? -1 : 1;
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        const int64_t sx = xStep > 0 ? sx0 + i : sx1 - i;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            const int64_t sy = yStep > 0 ? sy0 + j : sy1 - j;
            const int64_t tx = sx + dx;
            const int64_t ty = sy + dy;
            if (tx < 0 || ty < 0 || tx >= m_Width || ty >= m_Height) continue;
            if (sx < 0 || sy < 0 || sx >= source->m_Width || sy >= source->m_Height) continue;
            DoOperation(op, Cell(static_cast<int>(tx), static_cast<int>(ty)),
                        source->Cell(static_cast<int>(sx), static_cast<int>(sy)));
        }
    }
}

// ---------------------------------------------------------------------------
// Statistics and searches over a region or a disk

namespace {

// Calls visit(cell, x, y) for every cell of a region, in order, until it returns false.
template <typename Visit> void ForRegion(CDS_Grid* grid, int x1, int y1, int x2, int y2, Visit&& visit)
{
    const Span xs = RegionSpan(x1, x2, grid->m_Width);
    const Span ys = RegionSpan(y1, y2, grid->m_Height);
    if (xs.Empty() || ys.Empty()) return;
    for (int x = xs.first; x <= xs.last; ++x)
        for (int y = ys.first; y <= ys.last; ++y)
            if (!visit(grid->Cell(x, y), x, y)) return;
}

template <typename Visit> void ForDisk(CDS_Grid* grid, double xm, double ym, double r, Visit&& visit)
{
    const Span xs = DiskSpan(xm, r, grid->m_Width);
    const Span ys = DiskSpan(ym, r, grid->m_Height);
    if (xs.Empty() || ys.Empty()) return;
    for (int x = xs.first; x <= xs.last; ++x)
        for (int y = ys.first; y <= ys.last; ++y)
            if (InDisk(x, y, xm, ym, r) && !visit(grid->Cell(x, y), x, y)) return;
}

// Mean of the real cells; sum when asked for the sum.
struct RealTotal {
    double sum = 0.0;
    int count = 0;
    bool operator()(RValue* cell, int, int)
    {
        // Other kinds are left out of both sum and count: the cells 2, "a" and 4 have the mean 6 /
        // 2 = 3.
        if (cell->kind == VALUE_REAL) {
            sum += cell->val;
            ++count;
        }
        return true;
    }
};

// Keeps the first cell that no later cell beats; sign 1 for the largest, -1 for the smallest.
struct Extreme {
    int sign;
    RValue* winner = nullptr;
    bool mixed = false;
    bool operator()(RValue* cell, int, int)
    {
        if (winner == nullptr) {
            winner = cell;
            return true;
        }
        // The winner is one of the earlier cells, so the first cell that differs from them in
        // being a string or not sets the flag, wherever it stands in the order.
        if ((DS_Kind(winner) == VALUE_STRING) != (DS_Kind(cell) == VALUE_STRING)) mixed = true;
        const int c = DS_Compare(*winner, *cell);
        // The comparison is strict, so ties go to the earlier cell: in 5, 7, 7 the first 7 wins.
        if (sign > 0 ? c < 0 : c > 0) winner = cell;
        return true;
    }
};

void Finish(Extreme& e, RValue* result, const char* name)
{
    if (e.mixed && g_DebugMode)
        rel_csol->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
    // When no cell was visited, result is left as the caller passed it. Otherwise its old value is
    // released before the copy.
    if (e.winner != nullptr) {
        FREE_RValue(result);
        DS_CopyOut(result, e.winner);
    }
}

// The first cell equal to value.
struct Search {
    RValue* value;
    int x = -1;
    int y = -1;
    bool operator()(RValue* cell, int cx, int cy)
    {
        // True means go on. x and y stay -1 when no cell matches, so callers read x >= 0 as found.
        if (!DS_Equal(*cell, *value)) return true;
        x = cx;
        y = cy;
        return false;
    }
};

}  // namespace

void CDS_Grid::Get_Sum(RValue* result, int x1, int y1, int x2, int y2)
{
    double sum = 0.0;
    ForRegion(this, x1, y1, x2, y2, [&sum](RValue* cell, int, int) {
        sum += ZTGetReal(cell, 0);
        return true;
    });
    MakeReal(result, sum);
}

void CDS_Grid::Get_Mean(RValue* result, int x1, int y1, int x2, int y2)
{
    RealTotal total;
    // total is passed as an lvalue, so ForRegion works on this object and not on a copy. The
    // Extreme and Search visitors rely on the same.
    ForRegion(this, x1, y1, x2, y2, total);
    MakeReal(result, total.count > 0 ? total.sum / total.count : 0.0);
}

void CDS_Grid::Get_Disk_Sum(RValue* result, double xm, double ym, double r)
{
    RealTotal total;
    ForDisk(this, xm, ym, r, total);
    MakeReal(result, total.sum);
}

void CDS_Grid::Get_Disk_Mean(RValue* result, double xm, double ym, double r)
{
    RealTotal total;
    ForDisk(this, xm, ym, r, total);
    MakeReal(result, total.count > 0 ? total.sum / total.count : 0.0);
}

void CDS_Grid::Get_Max(RValue* result, int x1, int y1, int x2, int y2)
{
    Extreme e{1};
    ForRegion(this, x1, y1, x2, y2, e);
    Finish(e, result, "ds_grid_get_max");
}

void CDS_Grid::Get_Min(RValue* result, int x1, int y1, int x2, int y2)
{
    Extreme e{-1};
    ForRegion(this, x1, y1, x2, y2, e);
    Finish(e, result, "ds_grid_get_min");
}

void CDS_Grid::Get_Disk_Max(RValue* result, double xm, double ym, double r)
{
    Extreme e{1};
    ForDisk(this, xm, ym, r, e);
    Finish(e, result, "ds_grid_get_disk_max");
}

void CDS_Grid::Get_Disk_Min(RValue* result, double xm, double ym, double r)
{
    Extreme e{-1};
    ForDisk(this, xm, ym, r, e);
    Finish(e, result, "ds_grid_get_disk_min");
}

void CDS_Grid::Value_Exists(RValue* result, int x1, int y1, int x2, int y2, RValue* value)
{
    Search s{value};
    ForRegion(this, x1, y1, x2, y2, s);
    MakeReal(result, s.x >= 0 ? 1.0 : 0.0);
}

void CDS_Grid::Value_X(RValue* result, int x1, int y1, int x2, int y2, RValue* value)
{
    Search s{value};
    ForRegion(this, x1, y1, x2, y2, s);
    // Gives the column of the first match in visiting order, or -1. Matches at (0, 3) and (1, 0)
    // give 0 here and 3 from Value_Y, since x is the outer loop and both methods make the same
    // search.
    MakeReal(result, s.x);
}

void CDS_Grid::Value_Y(RValue* result, int x1, int y1, int x2, int y2, RValue* value)
{
    Search s{value};
    ForRegion(this, x1, y1, x2, y2, s);
    MakeReal(result, s.y);
}

void CDS_Grid::Value_Disk_Exists(RValue* result, double xm, double ym, double r, RValue* value)
{
    Search s{value};
    ForDisk(this, xm, ym, r, s);
    MakeReal(result, s.x >= 0 ? 1.0 : 0.0);
}

void CDS_Grid::Value_Disk_X(RValue* result, double xm, double ym, double r, RValue* value)
{
    Search s{value};
    ForDisk(this, xm, ym, r, s);
    MakeReal(result, s.x);
}

void CDS_Grid::Value_Disk_Y(RValue* result, double xm, double ym, double r, RValue* value)
{
    Search s{value};
    ForDisk(this, xm, ym, r, s);
    MakeReal(result, s.y);
}

// ---------------------------------------------------------------------------
// Shuffle and sort

void CDS_Grid::Shuffle()
{
    if (m_pCells == nullptr) return;
    // Eight random pairs are drawn per cell, 48 for a 3 x 2 grid; a pair that names one cell twice
    // uses up its turn.
    for (int64_t n = CellCount() * 8; n > 0; --n) {
        const int x1 = static_cast<int>(ZTRandom(m_Width));
        const int x2 = static_cast<int>(ZTRandom(m_Width));
        const int y1 = static_cast<int>(ZTRandom(m_Height));
        const int y2 = static_cast<int>(ZTRandom(m_Height));
        if (x1 == x2 && y1 == y2) continue;
        RValue* a = Cell(x1, y1);
        RValue* b = Cell(x2, y2);
        // The bytes of both values trade places, so each reference stays in the grid exactly once
        // and no count has to change.
        const RValue t = *a;
        *a = *b;
        *b = t;
    }
}

int FUNC_GridSort(const void* a, const void* b)
{
    const int rowA = *static_cast<const int*>(a);
    const int rowB = *static_cast<const int*>(b);
    // The elements are row numbers, not cells. A negative g_ascending reverses the order, and rows
    // that compare equal may end up either way round, as qsort promises no stability.
    return DS_Compare(*g_pCurrGrid->Cell(g_sortColumn, rowA), *g_pCurrGrid->Cell(g_sortColumn, rowB)) * g_ascending;
}

void CDS_Grid::Sort(int column, int ascending)
{
    if (column < 0 || column >= m_Width || m_pCells == nullptr) return;
    g_sortColumn = column;
    g_ascending = ascending;
    g_pCurrGrid = this;
    const size_t rows = static_cast<size_t>(m_Height);
    auto* order = static_cast<int*>(ZTAlloc(rows * sizeof(int)));
    const size_t bytes = static_cast<size_t>(CellCount()) * sizeof(RValue);
    auto* scratch = static_cast<RValue*>(ZTAlloc(bytes));
    if (order != nullptr && scratch != nullptr) {
        // After the sort, order[i] is the old row that belongs at row i: {2, 0, 1} puts old row 2
        // on top.
        for (size_t i = 0; i < rows; ++i) order[i] = static_cast<int>(i);
        std::qsort(order, rows, sizeof(int), FUNC_GridSort);
        // Rows move as raw cells: every reference moves with its row.
        std::memcpy(scratch, m_pCells, bytes);
        const size_t rowBytes = static_cast<size_t>(m_Width) * sizeof(RValue);
        // Rows are read from scratch, because an earlier turn may already have overwritten them in
        // m_pCells.
        for (size_t i = 0; i < rows; ++i)
            if (order[i] != static_cast<int>(i))
                std::memcpy(m_pCells + i * m_Width, scratch + static_cast<size_t>(order[i]) * m_Width, rowBytes);
    }
    ZTFree(scratch);
    ZTFree(order);
    g_pCurrGrid = nullptr;
}

// ---------------------------------------------------------------------------
// Text form and collector hooks

char* CDS_Grid::WriteToString()
{
    CStream stream;
    // The text starts with version, width and height, then holds the cells column by column;
    // ReadFromString has to read in just this order. A grid without cells writes the three numbers
    // alone.
    stream.WriteInteger(kGridVersion);
    stream.WriteInteger(m_Width);
    stream.WriteInteger(m_Height);
    for (int x = 0; x < m_Width && m_pCells != nullptr; ++x)
        for (int y = 0; y < m_Height; ++y) WriteValue(&stream, Cell(x, y));
    return DS_StreamText(stream);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy)
{
    CStream stream;
    stream.ConvertFromString(text);
    const int32_t version = stream.ReadInteger();
    if (version != kGridVersion && version != kGridVersion - 1 && version != kGridVersion - 2) return false;
    const int mode = DS_ReadModeOf(version, legacy);
    const int32_t width = stream.ReadInteger();
    const int32_t height = stream.ReadInteger();
    // Every cell needs a record of at least four bytes: a size the text cannot hold is refused.
    if (width >= 1 && height >= 1 && int64_t{width} * height > static_cast<int64_t>(DS_Remaining(stream) / 4))
        return false;
    // The old contents are lost from here on, so the version and size checks stand above. If
    // SetSize then fails, the grid is left 0 x 0.
    DS_DetachProxy(m_pProxy);
    if (!SetSize(width, height)) return false;
    for (int x = 0; x < m_Width && m_pCells != nullptr; ++x)
        for (int y = 0; y < m_Height; ++y) DS_ReadInto(Cell(x, y), stream, mode, m_pProxy, DS_KIND_GRID, this);
    return true;
}

bool CDS_Grid::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    // The cast needs a cell count that fits an int, so DS_GRID_MAX_CELLS must not exceed that
    // range; the two methods below depend on it too.
    if (m_pCells != nullptr) DS_MarkChildren(m_pCells, static_cast<int>(CellCount()), bits, numSlots);
    return true;
}

void CDS_Grid::Add4GC(CGCGeneration* generation)
{
    if (m_pCells != nullptr) DS_AddRoots(m_pCells, static_cast<int>(CellCount()), generation);
}

void CDS_Grid::AddGCRefs(ZTObjectBase* holder)
{
    if (m_pCells != nullptr) DS_AddGCRefs(m_pCells, static_cast<int>(CellCount()), holder);
}
