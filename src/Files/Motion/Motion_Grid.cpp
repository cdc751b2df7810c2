/*
 * Keeps a table of motion-planning grids and finds routes across them with a breadth-first flood.
 * A cell is 0 when free and -1 when blocked; during a search the same cells also hold positive
 * distances from the start. FindPath spreads those distances through a ring queue, BuildPath
 * follows them back from the goal, and ClearDistances then sets them to 0 again. The Motion_Grid_
 * functions turn an id into a grid and pass the call on. All grids share the queue and the route
 * buffer, so only one search may run at a time.
 */
#include "Files/Motion/Motion_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Instance/Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"

// The ring queue of cells still to visit. Its size is a power of two, so masking with size - 1
// wraps an index; head is the next slot to write and tail the next to read.
int32_t* g_pPathBuff = nullptr;
int32_t g_path_currsize = -1;
int32_t g_path_head = 0;
int32_t g_path_tail = 0;
int32_t g_path_queue_count = 0;

// Indexed by grid id. A null entry is a destroyed grid's slot, so gridcount is the table's length
// and not the number of live grids.
CGrid** gridstruct = nullptr;
int32_t gridcount = 0;

namespace {

constexpr float kGridRouteSpeed = 100.0f;
constexpr uint32_t kBlockedColour = 255;     // red
constexpr uint32_t kFreeColour = 0x8000;     // green

// Grows the ring while one slot is still unused, because a head that caught up with the tail would
// look like an empty queue. With 4096 slots, tail 0 and head 4095, the masked next head is 0, so
// the ring doubles before the write.
inline void Enqueue(int32_t cell)
{
    if (g_pPathBuff == nullptr || ((g_path_head + 1) & (g_path_currsize - 1)) == g_path_tail) CGrid::ReallocQueue();
    g_pPathBuff[g_path_head] = cell;
    g_path_head = (g_path_head + 1) & (g_path_currsize - 1);
    ++g_path_queue_count;
}

// The queue must not be empty; FindPath checks the count before each call.
inline int32_t Dequeue()
{
    const int32_t cell = g_pPathBuff[g_path_tail];
    g_path_tail = (g_path_tail + 1) & (g_path_currsize - 1);
    --g_path_queue_count;
    return cell;
}

CGrid* Find(int id) { return id >= 0 && id < gridcount ? gridstruct[id] : nullptr; }

// A cell coordinate from a room coordinate in single precision, truncated
// toward zero; kept within lo - 1 .. hi + 1 so that the conversion is defined
// and an out-of-range bound still empties the range.
int TruncatedCell(float value, int lo, int hi)
{
    const float t = std::trunc(value);
    // NaN takes this way too. As an upper bound, lo - 1 lies below the first cell and empties the
    // range.
    if (std::isnan(t) || t < float(lo)) return lo - 1;
    if (t > float(hi)) return hi + 1;
    return int(t);
}

}  // namespace

// The trailing parentheses zero the array, so a new grid starts with every cell free. The products
// rely on the limits checked in Motion_Grid_Create.
CGrid::CGrid(int left, int top, int columns, int rows, int cellWidth, int cellHeight)
    : m_left(left),
      m_top(top),
      m_cellWidth(cellWidth),
      m_cellHeight(cellHeight),
      m_columns(columns),
      m_rows(rows),
      m_pCells(new int32_t[size_t(columns) * size_t(rows)]()),
      m_cellCount(columns * rows)
{
}

CGrid::~CGrid() { delete[] m_pCells; }

void CGrid::ClearAll() { std::memset(m_pCells, 0, sizeof(int32_t) * size_t(m_cellCount)); }

// Corners may come in either order and both ends are included. With left 0 and cells 32 wide, x
// from 70 to 10 covers columns 0 to 2, and x from -20 to -5 gives -20 / 32 = 0, so column 0 is
// still set.
void CGrid::SetRectangle(int x1, int y1, int x2, int y2, int32_t value)
{
    // 64 bits: corners and the grid's edge may lie far apart. The division
    // truncates toward zero, so a rectangle ending less than one cell before
    // the grid still reaches its first column or row.
    int64_t hmin = (int64_t{std::min(x1, x2)} - m_left) / m_cellWidth;
    int64_t hmax = (int64_t{std::max(x1, x2)} - m_left) / m_cellWidth;
    int64_t vmin = (int64_t{std::min(y1, y2)} - m_top) / m_cellHeight;
    int64_t vmax = (int64_t{std::max(y1, y2)} - m_top) / m_cellHeight;
    hmax = std::min<int64_t>(hmax, m_columns - 1);
    hmin = std::max<int64_t>(hmin, 0);
    if (hmax < hmin) return;
    vmax = std::min<int64_t>(vmax, m_rows - 1);
    vmin = std::max<int64_t>(vmin, 0);
    if (vmax < vmin) return;
    for (int64_t h = hmin; h <= hmax; ++h)
        for (int64_t v = vmin; v <= vmax; ++v) Cell(int(h), int(v)) = value;
}

void CGrid::AddInstance(CInstance* inst, bool precise)
{
    if (inst == nullptr) return;
    // Pulls the box in slightly so that an edge lying exactly on a cell border does not block the
    // next cell. With cells 32 wide, a right edge at 64 gives column 1; in compatibility mode it
    // gives 64 / 32 = 2.
    const float e = g_Collision_Compatibility_Mode ? 0.0f : 0.0001f;
    // The stored box may be out of date, and the cell range below is taken from it.
    if ((inst->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) inst->Compute_BoundingBox(true);
    const float cw = float(m_cellWidth);
    const float ch = float(m_cellHeight);
    // Each bound is clamped on one side only. A box wholly right of the grid gives hmin =
    // m_columns and hmax = m_columns - 1, which ends the call instead of blocking the last column.
    const int hmin = std::max(TruncatedCell((inst->m_bboxLeft + e - float(m_left)) / cw, 0, m_columns - 1), 0);
    const int hmax = std::min(TruncatedCell((inst->m_bboxRight - e - float(m_left)) / cw, 0, m_columns - 1), m_columns - 1);
    if (hmax < hmin) return;
    const int vmin = std::max(TruncatedCell((inst->m_bboxTop + e - float(m_top)) / ch, 0, m_rows - 1), 0);
    const int vmax = std::min(TruncatedCell((inst->m_bboxBottom - e - float(m_top)) / ch, 0, m_rows - 1), m_rows - 1);

    // An instance whose own sprite is a rotated box blocks only the cells the box meets.
    bool test = precise;
    if (!precise && inst->m_MaskIndex < 0) {
        const CSprite* sprite = Sprite_Data(inst->m_SpriteIndex);
        test = sprite != nullptr && sprite->m_rotatedRect;
    }
    for (int h = hmin; h <= hmax; ++h) {
        const float x1 = float(m_left + h * m_cellWidth);
        // The last whole unit inside the cell: with left 0 and width 32, column 1 is tested from
        // 32 to 63, leaving out the next column's edge.
        const float x2 = float(m_left + (h + 1) * m_cellWidth - 1);
        for (int v = vmin; v <= vmax; ++v) {
            int32_t& cell = Cell(h, v);
            if (!test) {
                cell = -1;
                continue;
            }
            // A cell that is already blocked needs no collision test, as the result could not
            // change it.
            if (cell != 0) continue;
            const float y1 = float(m_top + v * m_cellHeight);
            const float y2 = float(m_top + (v + 1) * m_cellHeight - 1);
            if (inst->Collision_Rectangle(x1, y1, x2, y2, true)) cell = -1;
        }
    }
}

// Starts at 4096 slots and then doubles, which keeps the size a power of two as the index masks
// require. The waiting cells move to the front in order, so the tail restarts at 0 and the head at
// their count.
void CGrid::ReallocQueue()
{
    const int32_t capacity = g_pPathBuff == nullptr ? 4096 : g_path_currsize * 2;
    int32_t* storage = new int32_t[size_t(capacity)];
    if (g_pPathBuff != nullptr) {
        // Oldest first: from the tail to the end, then from the start to the head.
        int32_t n = 0;
        for (int32_t i = g_path_tail; i != g_path_head; i = (i + 1) & (g_path_currsize - 1)) storage[n++] = g_pPathBuff[i];
        g_path_queue_count = n;
    }
    delete[] g_pPathBuff;
    g_pPathBuff = storage;
    g_path_currsize = capacity;
    g_path_tail = 0;
    g_path_head = g_path_queue_count;
}

// Finds a route with the fewest steps; a diagonal step counts the same as a straight one. Returns
// false and leaves the path untouched when either end is outside the grid or blocked, or when the
// goal cannot be reached.
bool CGrid::FindPath(CPath* path, int startX, int startY, int goalX, int goalY, bool diagonal)
{
    if (path == nullptr) return false;
    // A search that finds its goal stops with cells still queued, so the leftovers are dropped
    // here.
    g_path_head = g_path_tail = g_path_queue_count = 0;

    // The far edges are exclusive: a point exactly on right or bottom belongs to no cell.
    const int64_t right = int64_t{m_left} + int64_t{m_columns} * m_cellWidth;
    const int64_t bottom = int64_t{m_top} + int64_t{m_rows} * m_cellHeight;
    auto inside = [&](int x, int y) { return x >= m_left && x < right && y >= m_top && y < bottom; };
    if (!inside(startX, startY)) return false;
    const int hs = int((int64_t{startX} - m_left) / m_cellWidth);
    const int vs = int((int64_t{startY} - m_top) / m_cellHeight);
    if (Cell(hs, vs) < 0) return false;
    if (!inside(goalX, goalY)) return false;
    const int hg = int((int64_t{goalX} - m_left) / m_cellWidth);
    const int vg = int((int64_t{goalY} - m_top) / m_cellHeight);
    if (Cell(hg, vg) < 0) return false;

    // Cells are numbered down each column: with 10 rows, column 3 row 4 is 34. A step of one row
    // is therefore 1, and a step of one column is the row count.
    const int start = hs * m_rows + vs;
    const int goal = hg * m_rows + vg;
    int32_t* cells = m_pCells;
    const int rows = m_rows;
    // Distances start at 1 because 0 already means free and unreached.
    cells[start] = 1;
    Enqueue(start);
    bool found = false;
    while (g_path_queue_count > 0) {
        const int c = Dequeue();
        if (c == goal) {
            found = true;
            break;
        }
        const int h = c / rows;
        const int v = c - h * rows;
        const int32_t next = cells[c] + 1;
        // Which neighbours are free and unreached, noted before this cell marks
        // any: a diagonal needs both orthogonal cells beside it free, so no
        // route cuts the corner of a blocked cell.
        const bool hasW = h > 0, hasE = h + 1 < m_columns, hasN = v > 0, hasS = v + 1 < rows;
        const bool w = hasW && cells[c - rows] == 0;
        const bool e = hasE && cells[c + rows] == 0;
        const bool n = hasN && cells[c - 1] == 0;
        const bool s = hasS && cells[c + 1] == 0;
        // A cell is marked when it is queued, not when it is taken out, so no cell enters the
        // queue twice.
        if (w) cells[c - rows] = next, Enqueue(c - rows);
        if (e) cells[c + rows] = next, Enqueue(c + rows);
        if (n) cells[c - 1] = next, Enqueue(c - 1);
        if (s) cells[c + 1] = next, Enqueue(c + 1);
        if (!diagonal) continue;
        const bool sw = hasW && hasS && cells[c - rows + 1] == 0;
        const bool nw = hasW && hasN && cells[c - rows - 1] == 0;
        const bool se = hasE && hasS && cells[c + rows + 1] == 0;
        const bool ne = hasE && hasN && cells[c + rows - 1] == 0;
        // Tests the flags noted earlier and not the cells themselves: the straight neighbours have
        // just been marked, so reading them now would refuse every diagonal.
        if (sw && s && w) cells[c - rows + 1] = next, Enqueue(c - rows + 1);
        if (nw && n && w) cells[c - rows - 1] = next, Enqueue(c - rows - 1);
        if (se && s && e) cells[c + rows + 1] = next, Enqueue(c + rows + 1);
        if (ne && n && e) cells[c + rows - 1] = next, Enqueue(c + rows - 1);
    }
    // Has to run before the distances are cleared, since the route is read from them.
    if (found) BuildPath(path, start, goal, startX, startY, goalX, goalY, diagonal);
    // Needed after a failed search as well: a distance left behind would make the next search take
    // that cell for one already reached.
    ClearDistances();
    return found;
}

// Steps from the goal to a neighbour whose distance is one lower, trying straight neighbours
// before diagonal ones, until it meets the start. The two ends keep the exact coordinates asked
// for, and the cells between give their centres. A goal at distance 4 yields four points: the
// start, two centres and the goal.
void CGrid::BuildPath(CPath* path, int start, int goal, int startX, int startY, int goalX, int goalY, bool diagonal)
{
    // The route is gathered backward from the goal in one buffer kept for the
    // program's life, then handed to the path at once: adding the points one
    // by one would recompute the path after each.
    static std::vector<ZTPathPoint> s_route;
    s_route.clear();
    s_route.push_back({float(goalX), float(goalY), kGridRouteSpeed});
    const int rows = m_rows;
    int c = goal;
    while (c != start) {
        const int h = c / rows;
        const int v = c - h * rows;
        // Any cell but the start holds at least 2 here, so want is at least 1 and can match
        // neither a free cell (0) nor a blocked one (-1).
        const int32_t want = m_pCells[c] - 1;
        const bool hasW = h > 0, hasE = h + 1 < m_columns, hasN = v > 0, hasS = v + 1 < rows;
        int prev = -1;
        if (hasW && m_pCells[c - rows] == want) prev = c - rows;
        else if (hasE && m_pCells[c + rows] == want) prev = c + rows;
        else if (hasN && m_pCells[c - 1] == want) prev = c - 1;
        else if (hasS && m_pCells[c + 1] == want) prev = c + 1;
        else if (diagonal && hasW && hasS && m_pCells[c - rows + 1] == want) prev = c - rows + 1;
        else if (diagonal && hasE && hasS && m_pCells[c + rows + 1] == want) prev = c + rows + 1;
        else if (diagonal && hasW && hasN && m_pCells[c - rows - 1] == want) prev = c - rows - 1;
        else if (diagonal && hasE && hasN && m_pCells[c + rows - 1] == want) prev = c + rows - 1;
        // A reached cell always has the neighbour it was reached from.
        if (prev < 0) break;
        c = prev;
        // Leaves before the start cell's centre is added, because the exact start point stands in
        // for it.
        if (c == start) break;
        const int ph = c / rows;
        const int pv = c - ph * rows;
        // The cell's centre, with the half size rounded down: left 0, width 32 and column 2 give
        // 16 + 64 = 80.
        s_route.push_back({float(m_cellWidth / 2 + ph * m_cellWidth + m_left),
                           float(m_cellHeight / 2 + pv * m_cellHeight + m_top), kGridRouteSpeed});
    }
    s_route.push_back({float(startX), float(startY), kGridRouteSpeed});
    std::reverse(s_route.begin(), s_route.end());
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->SetPoints(s_route.data(), int(s_route.size()));
}

// Resets positive values only, so blocked cells keep their -1.
void CGrid::ClearDistances()
{
    for (int32_t i = 0; i < m_cellCount; ++i)
        if (m_pCells[i] > 0) m_pCells[i] = 0;
}

void CGrid::Draw()
{
    for (int h = 0; h < m_columns; ++h) {
        for (int v = 0; v < m_rows; ++v) {
            const uint32_t colour = Cell(h, v) < 0 ? kBlockedColour : kFreeColour;
            GR_Draw_Rectangle_Ext(float(m_left + h * m_cellWidth), float(m_top + v * m_cellHeight),
                                  float(m_left + (h + 1) * m_cellWidth), float(m_top + (v + 1) * m_cellHeight),
                                  colour, colour, colour, colour, false);
        }
    }
}

// Returns the lowest unused id, or -1 when the sizes are refused. After grids 0, 1 and 2 are made
// and 1 is destroyed, the next one gets id 1. Zero columns or rows are accepted and give a grid
// without cells.
int Motion_Grid_Create(int left, int top, int columns, int rows, int cellWidth, int cellHeight)
{
    if (cellWidth <= 0 || cellHeight <= 0 || columns < 0 || rows < 0) return -1;
    // Every coordinate a grid computes (edges, cell corners and centres) stays within 32 bits.
    const int64_t cells = int64_t{columns} * rows;
    // Computed in 64 bits so that the limits are tested before anything can overflow. Only the
    // upper side needs a test, since sizes are not negative and left and top already fit.
    const int64_t right = int64_t{left} + int64_t{columns} * cellWidth;
    const int64_t bottom = int64_t{top} + int64_t{rows} * cellHeight;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (cells > MOTION_GRID_MAX_CELLS || right > kMax || bottom > kMax) return -1;

    int id = 0;
    while (id < gridcount && gridstruct[id] != nullptr) ++id;
    // No slot is free, so the table grows by one; the grids stay where they are and only their
    // pointers are copied.
    if (id == gridcount) {
        CGrid** table = new CGrid*[size_t(gridcount) + 1];
        if (gridcount > 0) std::memcpy(table, gridstruct, sizeof(CGrid*) * size_t(gridcount));
        delete[] gridstruct;
        gridstruct = table;
        gridstruct[gridcount++] = nullptr;
    }
    gridstruct[id] = new CGrid(left, top, columns, rows, cellWidth, cellHeight);
    return id;
}

// Empties the slot without moving the others, so the remaining ids stay valid and this one can be
// given out again.
void Motion_Grid_Destroy(int id)
{
    CGrid* grid = Find(id);
    if (grid == nullptr) return;
    delete grid;
    gridstruct[id] = nullptr;
}

void Motion_Grid_ClearAll(int id)
{
    if (CGrid* grid = Find(id)) grid->ClearAll();
}

void Motion_Grid_ClearCell(int id, int h, int v)
{
    CGrid* grid = Find(id);
    if (grid != nullptr && grid->InGrid(h, v)) grid->Cell(h, v) = 0;
}

void Motion_Grid_AddCell(int id, int h, int v)
{
    CGrid* grid = Find(id);
    if (grid != nullptr && grid->InGrid(h, v)) grid->Cell(h, v) = -1;
}

// A missing grid or a cell outside it reads as -1, the same as a blocked cell.
int Motion_Grid_GetCell(int id, int h, int v)
{
    CGrid* grid = Find(id);
    return grid != nullptr && grid->InGrid(h, v) ? grid->Cell(h, v) : -1;
}

void Motion_Grid_ClearRectangle(int id, int x1, int y1, int x2, int y2)
{
    if (CGrid* grid = Find(id)) grid->SetRectangle(x1, y1, x2, y2, 0);
}

void Motion_Grid_AddRectangle(int id, int x1, int y1, int x2, int y2)
{
    if (CGrid* grid = Find(id)) grid->SetRectangle(x1, y1, x2, y2, -1);
}

void Motion_Grid_AddInstance(int id, CInstance* inst, bool precise)
{
    if (CGrid* grid = Find(id)) grid->AddInstance(inst, precise);
}

bool Motion_Grid_Path(int id, CPath* path, int startX, int startY, int goalX, int goalY, bool diagonal)
{
    CGrid* grid = Find(id);
    return grid != nullptr && grid->FindPath(path, startX, startY, goalX, goalY, diagonal);
}

void Motion_Grid_Draw(int id)
{
    if (CGrid* grid = Find(id)) grid->Draw();
}

// Both grids must exist and have exactly the same size; otherwise an error is raised and nothing
// is copied. The target receives 0 for free cells and -1 for blocked ones.
void Motion_Grid_to_dsGrid(int id, int dsGrid)
{
    int dsCount = 0;
    CDS_Grid** dsGrids = GetTheGrids(dsCount);
    CGrid* grid = Find(id);
    CDS_Grid* target = dsGrid >= 0 && dsGrid < dsCount && dsGrids != nullptr ? dsGrids[dsGrid] : nullptr;
    if (grid == nullptr || target == nullptr) {
        ZTError("Invalid source or destination grid");
        return;
    }
    if (target->m_Width != grid->m_columns || target->m_Height != grid->m_rows) {
        ZTError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int v = 0; v < grid->m_rows; ++v) {
        for (int h = 0; h < grid->m_columns; ++h) {
            RValue value{};
            MakeReal(&value, double(grid->Cell(h, v)));
            target->Set(h, v, &value);
        }
    }
}

// For slots live, empty, live, empty it returns 2, with maxIndex 2 and allocated 4. Without live
// grids maxIndex is -1.
int CountMpGridEntries(int& maxIndex, int& allocated)
{
    int live = 0;
    maxIndex = -1;
    for (int id = 0; id < gridcount; ++id) {
        if (gridstruct[id] == nullptr) continue;
        ++live;
        maxIndex = id;
    }
    allocated = gridcount;
    return live;
}

// Empty slots hold null, which delete accepts. Resetting the count makes Find refuse every old id.
void FINALIZE_Motion_Grid()
{
    for (int id = 0; id < gridcount; ++id) delete gridstruct[id];
    delete[] gridstruct;
    gridstruct = nullptr;
    gridcount = 0;
}
