// Motion-planning grids: rectangles of cells, each free (0) or blocked (-1),
// on which a breadth-first wavefront finds routes between room points. Grids
// live in one table whose ids scripts hold; freed ids are reused lowest first.
#pragma once

#include <cstdint>

class CInstance;
class CPath;

// Largest number of cells of one grid: sizes come from scripts, and the
// cells and the search queue take four bytes a cell each.
constexpr int64_t MOTION_GRID_MAX_CELLS = int64_t{1} << 24;

class CGrid {
public:
    // Every cell free. The caller has checked the sizes (Motion_Grid_Create).
    CGrid(int left, int top, int columns, int rows, int cellWidth, int cellHeight);
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    bool InGrid(int h, int v) const { return h >= 0 && h < m_columns && v >= 0 && v < m_rows; }
    int32_t& Cell(int h, int v) { return m_pCells[h * m_rows + v]; }

    void ClearAll();
    // Every cell overlapping the room rectangle (corners in any order) becomes value.
    void SetRectangle(int x1, int y1, int x2, int y2, int32_t value);
    // Blocks the cells the instance covers.
    void AddInstance(CInstance* inst, bool precise);
    // The route from the start to the goal written into path: the start, the
    // centres of the cells between, the goal. False, leaving path unchanged,
    // when either point lies outside the grid or on a blocked cell, or no route exists.
    bool FindPath(CPath* path, int startX, int startY, int goalX, int goalY, bool diagonal);
    void Draw();

    // Grows the search queue shared by every grid, keeping its entries in order.
    static void ReallocQueue();

    int32_t m_left;
    int32_t m_top;
    int32_t m_cellWidth;
    int32_t m_cellHeight;
    int32_t m_columns;
    int32_t m_rows;
    int32_t* m_pCells;  // column after column: cell (h, v) is element h * rows + v
    int32_t m_cellCount;

private:
    void BuildPath(CPath* path, int start, int goal, int startX, int startY, int goalX, int goalY, bool diagonal);
    // Sets every distance left by a search back to 0.
    void ClearDistances();
};

// The shared search queue: a ring of cell indices whose capacity is a power
// of two once allocated (-1 before the first search).
extern int32_t* g_pPathBuff;
extern int32_t g_path_currsize;
extern int32_t g_path_head;
extern int32_t g_path_tail;
extern int32_t g_path_queue_count;

// The grid table.
extern CGrid** gridstruct;
extern int32_t gridcount;

// The new grid's id, or -1 when a cell size is not positive, a count is
// negative, or the grid would be too large.
int Motion_Grid_Create(int left, int top, int columns, int rows, int cellWidth, int cellHeight);
void Motion_Grid_Destroy(int id);
void Motion_Grid_ClearAll(int id);
void Motion_Grid_ClearCell(int id, int h, int v);
void Motion_Grid_AddCell(int id, int h, int v);
// -1 for an invalid id or a cell outside the grid.
int Motion_Grid_GetCell(int id, int h, int v);
void Motion_Grid_ClearRectangle(int id, int x1, int y1, int x2, int y2);
void Motion_Grid_AddRectangle(int id, int x1, int y1, int x2, int y2);
void Motion_Grid_AddInstance(int id, CInstance* inst, bool precise);
bool Motion_Grid_Path(int id, CPath* path, int startX, int startY, int goalX, int goalY, bool diagonal);
void Motion_Grid_Draw(int id);
// Copies the cells into the data-structure grid of the same size; a script error otherwise.
void Motion_Grid_to_dsGrid(int id, int dsGrid);
// Live grids; maxIndex receives the highest live id (-1 when none), allocated the table's length.
int CountMpGridEntries(int& maxIndex, int& allocated);
// Deletes every grid and releases the table.
void FINALIZE_Motion_Grid();
