// Motion-planning grids and the linear and potential planners: routes of the
// wavefront search, cells from rectangles and instances, the grid table, the
// copy into a data-structure grid, and the planners over a writer-made room.
#include <cmath>
#include <string>
#include <vector>

#include "collision/collision_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Potential.h"
#include "Files/Path/Path_Class.h"
#include "Files/Support/Support_Data_Structures.h"

namespace collision_test::planning {
namespace {

// Checks motion-planning grids and the planners that move an instance toward a goal. Grids live in
// one global table, gridstruct, indexed by the id that Motion_Grid_Create returns; a cell holds 0
// when free and -1 when blocked, and a path search borrows the same cells for its distances. The
// MotionGrid tests build grids directly, while the Planners tests need a room with instances. The
// grid table and the potential settings outlive a single test, so the fixtures free the first in
// TearDown and Planners also resets the second. Points and Text turn a CPath into something to
// compare and print.
struct Pt {
    float x, y;
    bool operator==(const Pt&) const = default;
};

std::vector<Pt> Points(const CPath& path)
{
    std::vector<Pt> out;
    // Only positions are taken over; the third value given to AddPoint plays no part in
    // comparisons.
    for (int i = 0; i < path.GetCount(); ++i) out.push_back({path.GetPoint(i).x, path.GetPoint(i).y});
    return out;
}

std::string Text(const std::vector<Pt>& points)
{
    std::string s;
    // The casts drop fractions, so (500.9, 3) prints as (500,3). Compare Pt values where a
    // fraction matters.
    for (const Pt& p : points) s += "(" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + ")";
    return s;
}

class MotionGrid : public testing::Test {
protected:
    // Frees what a test left behind, also after a failed ASSERT, so that the next test gets ids
    // from 0 again. Some tests expect exactly those ids.
    void TearDown() override { FINALIZE_Motion_Grid(); }

    // Every cell -1 or 0: no search leaves a distance behind.
    static bool OnlyFreeOrBlocked(int id)
    {
        // Reads the raw cells with no check of the id, so the grid must exist.
        const CGrid* g = gridstruct[id];
        for (int i = 0; i < g->m_cellCount; ++i)
            if (g->m_pCells[i] != 0 && g->m_pCells[i] != -1) return false;
        return true;
    }
};

TEST_F(MotionGrid, WavefrontRoutesRunThroughCellCentres)
{
    std::vector<Pt> straight = {{16, 16}};
    // The centre of cell n is at 32n + 16, so the centres between cells 0 and 9 run from 48 to
    // 272. Start and goal are added apart because a route keeps their exact coordinates rather
    // than their cells' centres.
    for (int x = 48; x <= 272; x += 32) straight.push_back({float(x), 16});
    straight.push_back({304, 16});
    std::vector<Pt> diagonal = {{16, 16}};
    for (int c = 48; c <= 272; c += 32) diagonal.push_back({float(c), float(c)});
    diagonal.push_back({304, 304});
    // A wall down column 5 with its gap at row 4: the route passes the gap's centre (176, 144),
    // and with diagonals it still enters and leaves the gap straight, beside the wall's corners.
    struct Case {
        const char* what;
        bool wall;
        // Pixels, not cells: 144 / 32 puts a point in column 4 and 208 / 32 in column 6, on either
        // side of the wall in column 5. (3, 5) and (30, 29) share cell (0, 0), so that route has
        // no centres in it.
        int sx, sy, gx, gy;
        bool diagonal;
        std::vector<Pt> route;
    } const kCases[] = {
        {"along a row", false, 16, 16, 304, 16, false, straight},
        {"along the diagonal", false, 16, 16, 304, 304, true, diagonal},
        {"within one cell", false, 3, 5, 30, 29, true, {{3, 5}, {30, 29}}},
        {"through a gap", true, 144, 144, 208, 144, false, {{144, 144}, {176, 144}, {208, 144}}},
        {"through a gap, diagonals", true, 144, 16, 208, 16, true,
         {{144, 16}, {144, 48}, {144, 80}, {144, 112}, {144, 144}, {176, 144}, {208, 144}, {208, 112}, {208, 80},
          {208, 48}, {208, 16}}},
    };
    for (const Case& c : kCases) {
        const int id = Motion_Grid_Create(0, 0, 10, 10, 32, 32);
        if (c.wall) {
            for (int v = 0; v < 10; ++v)
                if (v != 4) Motion_Grid_AddCell(id, 5, v);
        }
        CPath path;
        ASSERT_TRUE(Motion_Grid_Path(id, &path, c.sx, c.sy, c.gx, c.gy, c.diagonal)) << c.what;
        EXPECT_EQ(Text(Points(path)), Text(c.route)) << c.what;
        EXPECT_EQ(path.GetKind(), 0) << c.what;
        EXPECT_FALSE(path.GetClosed()) << c.what;
        // The search has written distances into the cells, and they must be gone again or a second
        // search on this grid would take them for obstacles or old results.
        EXPECT_TRUE(OnlyFreeOrBlocked(id)) << c.what;
        Motion_Grid_Destroy(id);
    }
}

TEST_F(MotionGrid, DiagonalsNeverCutAWallCorner)
{
    // A blocked cell beside the diagonal: the route goes round it orthogonally.
    const int id = Motion_Grid_Create(0, 0, 3, 3, 10, 10);
    // From cell (0, 0) to (1, 1) the diagonal would brush the corner of (1, 0), so the route takes
    // (0, 1) instead, whose centre is (5, 15).
    Motion_Grid_AddCell(id, 1, 0);
    CPath path;
    ASSERT_TRUE(Motion_Grid_Path(id, &path, 5, 5, 15, 15, true));
    EXPECT_EQ(Text(Points(path)), Text({{5, 5}, {5, 15}, {15, 15}}));
    const std::vector<Pt> points = Points(path);
    for (size_t i = 1; i < points.size(); ++i) {
        // With the origin at 0 and cells of 10, dividing by 10 gives the cell. A step that changes
        // both column and row needs both cells beside it free: from (0, 0) to (1, 1) these are (1,
        // 0) and (0, 1).
        const int h0 = int(points[i - 1].x) / 10, v0 = int(points[i - 1].y) / 10;
        const int h1 = int(points[i].x) / 10, v1 = int(points[i].y) / 10;
        if (h0 != h1 && v0 != v1) {
            EXPECT_EQ(Motion_Grid_GetCell(id, h1, v0), 0);
            EXPECT_EQ(Motion_Grid_GetCell(id, h0, v1), 0);
        }
    }
}

TEST_F(MotionGrid, UnreachableGoalsLeaveThePathAlone)
{
    const int id = Motion_Grid_Create(0, 0, 10, 10, 32, 32);
    // One blocked cell serves as goal, (304, 16), and the other as start, (16, 304). The full
    // column 5 cuts the grid in two for the last case.
    Motion_Grid_AddCell(id, 9, 0);
    Motion_Grid_AddCell(id, 0, 9);
    for (int v = 0; v < 10; ++v) Motion_Grid_AddCell(id, 5, v);
    struct Case {
        const char* what;
        // A goal at x = -1 needs a test before the division: -1 / 32 is 0 in C++, which would
        // place it in column 0.
        int sx, sy, gx, gy;
    } const kCases[] = {
        {"blocked goal", 16, 16, 304, 16},
        {"goal outside", 16, 16, 320, 16},
        {"goal left of the grid", 16, 16, -1, 16},
        {"blocked start", 16, 304, 16, 16},
        {"start outside", 16, 400, 16, 16},
        {"behind a wall", 16, 16, 208, 16},
    };
    for (const Case& c : kCases) {
        CPath path;
        // A marker point: a search that cleared the path before it failed would lose it.
        path.AddPoint(1, 2, 50);
        EXPECT_FALSE(Motion_Grid_Path(id, &path, c.sx, c.sy, c.gx, c.gy, true)) << c.what;
        EXPECT_EQ(Text(Points(path)), "(1,2)") << c.what;
        EXPECT_TRUE(OnlyFreeOrBlocked(id)) << c.what;
    }
    EXPECT_FALSE(Motion_Grid_Path(id, nullptr, 16, 16, 48, 16, false));
    CPath path;
    EXPECT_FALSE(Motion_Grid_Path(id + 1, &path, 16, 16, 48, 16, false)) << "no such grid";
}

TEST_F(MotionGrid, OddCellsPutCentresAtTheLowerHalf)
{
    // Half of 5 is 2 in whole numbers, so centres lie at 10 + 5h + 2 and 20 + 2: the first one
    // passed is (17, 22), the last (52, 22). The goal at 58 is in column 9, since 48 / 5 = 9.
    const int id = Motion_Grid_Create(10, 20, 10, 1, 5, 5);
    CPath path;
    ASSERT_TRUE(Motion_Grid_Path(id, &path, 11, 21, 58, 24, false));
    std::vector<Pt> route = {{11, 21}};
    for (int h = 1; h <= 8; ++h) route.push_back({float(10 + 5 * h + 2), 22});
    route.push_back({58, 24});
    EXPECT_EQ(Text(Points(path)), Text(route));
}

TEST_F(MotionGrid, SearchQueueGrowsByDoublingAndKeepsItsOrder)
{
    // 100 x 100 free cells: the wavefront holds more than 4096 entries at once
    // only when the queue wraps and grows.
    const int id = Motion_Grid_Create(0, 0, 300, 300, 1, 1);
    CPath path;
    ASSERT_TRUE(Motion_Grid_Path(id, &path, 0, 0, 299, 299, false));
    // Without diagonals the shortest route over 300 x 300 cells makes 299 steps across and 299
    // down, and with the start that is 599 points.
    EXPECT_EQ(path.GetCount(), 599);
    EXPECT_GE(g_path_currsize, 4096);
    // Taking 1 from a power of two flips its single bit and all below it, so the two share no bit:
    // 8192 & 8191 is 0.
    EXPECT_EQ(g_path_currsize & (g_path_currsize - 1), 0) << "a power of two";
    EXPECT_EQ(Points(path).back(), (Pt{299, 299}));
    EXPECT_TRUE(OnlyFreeOrBlocked(id));
}

TEST_F(MotionGrid, RectanglesTruncateTowardZero)
{
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        // Pairs of column and row, listed column by column because the loop below collects them in
        // that order; the vectors are compared in order.
        std::vector<std::pair<int, int>> blocked;
    } const kCases[] = {
        {"above and left, reaching in", -10, -10, 5, 5, {{0, 0}}},
        {"less than a cell left of the grid", -40, 0, -33, 10, {}},
        {"corners in any order", 40, 40, 0, 0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"past the far edge", 300, 300, 9000, 9000, {{9, 9}}},
        {"less than one cell left reaches column 0", -31, 0, -1, 0, {{0, 0}}},
    };
    for (const Case& c : kCases) {
        const int id = Motion_Grid_Create(0, 0, 10, 10, 32, 32);
        // Corners are divided by 32 and then cut to the grid: -10 / 32 and -31 / 32 are 0 and
        // reach column 0, while -40 / 32 and -33 / 32 are -1 and stay outside. 9000 / 32 = 281 is
        // cut to 9.
        Motion_Grid_AddRectangle(id, c.x1, c.y1, c.x2, c.y2);
        std::vector<std::pair<int, int>> blocked;
        for (int h = 0; h < 10; ++h)
            for (int v = 0; v < 10; ++v)
                if (Motion_Grid_GetCell(id, h, v) == -1) blocked.emplace_back(h, v);
        EXPECT_EQ(blocked, c.blocked) << c.what;
        // Clearing must pick the same cells as adding did, so the same corners have to leave the
        // grid empty.
        Motion_Grid_ClearRectangle(id, c.x1, c.y1, c.x2, c.y2);
        EXPECT_TRUE(OnlyFreeOrBlocked(id));
        for (int h = 0; h < 10; ++h)
            for (int v = 0; v < 10; ++v) EXPECT_EQ(Motion_Grid_GetCell(id, h, v), 0) << c.what;
        Motion_Grid_Destroy(id);
    }
}

TEST_F(MotionGrid, CellsOutsideTheGridOrAGridAnswerQuietly)
{
    const int id = Motion_Grid_Create(0, 0, 4, 3, 8, 8);
    // Columns run from 0 to 3 and rows from 0 to 2, so the first three calls fall just outside and
    // must not wrap into a neighbouring row or column.
    Motion_Grid_AddCell(id, 4, 0);
    Motion_Grid_AddCell(id, 0, 3);
    Motion_Grid_AddCell(id, -1, 0);
    Motion_Grid_AddCell(id, 3, 2);
    EXPECT_EQ(Motion_Grid_GetCell(id, 3, 2), -1);
    EXPECT_EQ(Motion_Grid_GetCell(id, 2, 2), 0);
    // Outside reads the same as blocked, so a caller cannot tell the two apart by this value.
    EXPECT_EQ(Motion_Grid_GetCell(id, 4, 0), -1) << "outside";
    EXPECT_EQ(Motion_Grid_GetCell(id + 1, 0, 0), -1) << "no such grid";
    Motion_Grid_ClearCell(id, 3, 2);
    EXPECT_EQ(Motion_Grid_GetCell(id, 3, 2), 0);
    Motion_Grid_AddRectangle(id, 0, 0, 100, 100);
    Motion_Grid_ClearAll(id);
    EXPECT_TRUE(OnlyFreeOrBlocked(id));
    EXPECT_EQ(Motion_Grid_GetCell(id, 0, 0), 0);
    // None of these may touch anything.
    Motion_Grid_ClearAll(-1);
    // Id 7 was never created and -1 is below the table, which covers both ends of the id check.
    Motion_Grid_AddRectangle(7, 0, 0, 1, 1);
    Motion_Grid_Destroy(7);
    Motion_Grid_Draw(7);
}

TEST_F(MotionGrid, TheTableReusesTheLowestFreeSlot)
{
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 0);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 1);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 2);
    Motion_Grid_Destroy(2);
    // Freeing 2 and 0 leaves a hole on either side of 1, so the creations below must fill 0, then
    // 2, and only then extend the table to 3.
    Motion_Grid_Destroy(0);
    int highest = 0, allocated = 0;
    // The count is of live grids, highest is the largest live id, and allocated is the number of
    // slots, freed ones included.
    EXPECT_EQ(CountMpGridEntries(highest, allocated), 1);
    EXPECT_EQ(highest, 1);
    EXPECT_EQ(allocated, 3);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 0);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 2);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 3);
    FINALIZE_Motion_Grid();
    EXPECT_EQ(CountMpGridEntries(highest, allocated), 0);
    // With no grid left there is no highest id, and -1 says so, as 0 would be a valid one.
    EXPECT_EQ(highest, -1);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(gridstruct, nullptr);
}

TEST_F(MotionGrid, CreationRefusesSizesItCannotHold)
{
    struct Case {
        const char* what;
        // 65536 x 65536 is 2^32, which becomes 0 in 32 bits and would look like an empty grid.
        // 8192 x 8192 = 67108864 fits but is still refused. The far edge counts too: 2147483000 +
        // 10 x 100 passes the largest int, 2147483647.
        int left, top, columns, rows, cw, ch;
        int id;
    } const kCases[] = {
        {"zero cell width", 0, 0, 10, 10, 0, 8, -1},
        {"negative cell height", 0, 0, 10, 10, 8, -8, -1},
        {"negative columns", 0, 0, -1, 10, 8, 8, -1},
        {"negative rows", 0, 0, 10, -1, 8, 8, -1},
        {"cell count past 32 bits", 0, 0, 65536, 65536, 1, 1, -1},
        {"too many cells", 0, 0, 8192, 8192, 1, 1, -1},
        {"extent past 32 bits", 0, 0, 10, 10, 1 << 30, 8, -1},
        {"extent from a far edge", 2147483000, 0, 10, 10, 100, 8, -1},
        {"no cells", 0, 0, 0, 0, 8, 8, 0},
    };
    for (const Case& c : kCases) {
        const int id = Motion_Grid_Create(c.left, c.top, c.columns, c.rows, c.cw, c.ch);
        EXPECT_EQ(id, c.id) << c.what;
        // A refusal takes no slot: there is nothing to destroy, and the grid without cells still
        // gets id 0.
        if (id < 0) continue;
        CPath path;
        EXPECT_FALSE(Motion_Grid_Path(id, &path, 0, 0, 0, 0, true)) << c.what;
        // A grid without cells has no last column or row to cut the rectangle to, so nothing may
        // be written.
        Motion_Grid_AddRectangle(id, 0, 0, 100, 100);
        Motion_Grid_Destroy(id);
    }
}

TEST_F(MotionGrid, CopyIntoADataStructureGridNeedsTheSameSize)
{
    const int mp = Motion_Grid_Create(0, 0, 10, 5, 8, 8);
    Motion_Grid_AddCell(mp, 3, 4);
    // It has the same 50 cells but columns and rows exchanged, so comparing the cell counts would
    // not be enough.
    const int wrong = ZTHVL_ds_grid_create(5, 10);
    const int right = ZTHVL_ds_grid_create(10, 5);
    {
        ZTErrorCapture capture;
        Motion_Grid_to_dsGrid(mp, wrong);
        // The first bad call names a missing source, the next two a missing target, past the table
        // and below it; all three give the same message.
        Motion_Grid_to_dsGrid(mp + 1, right);
        Motion_Grid_to_dsGrid(mp, 99);
        Motion_Grid_to_dsGrid(mp, -1);
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Error, grid sizes do not match (mp_grid_to_ds_grid) ",
                                                                "Invalid source or destination grid",
                                                                "Invalid source or destination grid",
                                                                "Invalid source or destination grid"}));
    }
    int count = 0;
    CDS_Grid* target = GetTheGrids(count)[right];
    RValue seven{};
    MakeReal(&seven, 7);
    // Filled with 7 first, so that a cell the copy skipped would show up, free cells included.
    target->Clear(&seven);
    Motion_Grid_to_dsGrid(mp, right);
    for (int h = 0; h < 10; ++h) {
        for (int v = 0; v < 5; ++v) {
            EXPECT_EQ(target->Cell(h, v)->kind, uint32_t(VALUE_REAL));
            EXPECT_EQ(target->Cell(h, v)->val, h == 3 && v == 4 ? -1.0 : 0.0) << h << "," << v;
        }
    }
    // The fixture's TearDown frees motion grids only; the data-structure grids have to go here.
    FreeAllDataStructures();
}

TEST(MotionPlanners, DirectionsAndTheirDifferences)
{
    struct Dir {
        // Angles run counter-clockwise on a screen where y grows downwards: (0, -1) is up and
        // gives 90, and (1, 1) is down to the right and gives 315. Two equal points have no
        // direction and give 0.
        float x2, y2, dir;
    } const kDirs[] = {{1, 0, 0}, {0, -1, 90}, {-1, 0, 180}, {0, 1, 270}, {0, 0, 0}, {1, -1, 45}, {1, 1, 315}};
    for (const Dir& d : kDirs) EXPECT_NEAR(ComputeDir(0, 0, d.x2, d.y2), d.dir, 1e-3) << d.x2 << "," << d.y2;
    struct Diff {
        // The difference is the shorter way round, from 0 to 180, for angles outside 0 to 360 too:
        // 350 and 10 are 20 apart, and 0 and 181 are 179 apart.
        float a, b, diff;
    } const kDiffs[] = {{350, 10, 20}, {-10, 10, 20}, {720, 0, 0}, {90, 270, 180}, {0, 181, 179}};
    for (const Diff& d : kDiffs) EXPECT_NEAR(DiffDir(d.a, d.b), d.diff, 1e-3) << d.a << "," << d.b;
}

TEST(MotionPlanners, PotentialSettingsAreAtLeastOne)
{
    Motion_Potential_Settings(0, 0, 0, false);
    EXPECT_EQ(Motion_Potential::Pot_Maxrot, 1.0f);
    EXPECT_EQ(Motion_Potential::Pot_Step, 1.0f);
    EXPECT_EQ(Motion_Potential::Pot_Ahead, 1.0f);
    EXPECT_FALSE(Motion_Potential::Pot_OnSpot);
    // A comparison with NAN is false, so the lower limit has to be written in a way that still
    // ends at 1.
    Motion_Potential_Settings(NAN, 45, 2, true);
    EXPECT_EQ(Motion_Potential::Pot_Maxrot, 1.0f);
    EXPECT_EQ(Motion_Potential::Pot_Step, 45.0f);
    EXPECT_EQ(Motion_Potential::Pot_Ahead, 2.0f);
    EXPECT_TRUE(Motion_Potential::Pot_OnSpot);
    // The settings are static and this test has no fixture to reset them, so it puts back the
    // values that Planners also restores.
    Motion_Potential_Settings(30, 10, 3, true);
}

// Boxes are 16 x 16 from their position, except the rotated box (centred).
enum PlanObject { kWallObj = 0, kMoverObj = 1, kPreciseObj = 2, kRotatedObj = 3 };
enum PlanId : int {
    kWall = 100001,     // solid, at (100, 100)
    kMover = 100002,    // at (500, 300)
    kPreciseX = 100003, // at (600, 100), its left half solid
    kRotatedR = 100004, // at (800, 100), centred
    // The mover covers 500 to 516, so one unit of space is left: at 503 it already overlaps this
    // block.
    kBlock = 100005,    // solid, at (517, 300)
};

class Planners : public CollisionTest {
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        // The objects are numbered by their place in this list, which must follow the PlanObject
        // enum.
        StartGame({Obj("obj_wall", kBox, {}, true), Obj("obj_mover", kBox), Obj("obj_precise", kPrecise),
                   Obj("obj_rotated", kRotated)},
                  {At(kWallObj, kWall, 100, 100), At(kMoverObj, kMover, 500, 300),
                   At(kPreciseObj, kPreciseX, 600, 100), At(kRotatedObj, kRotatedR, 800, 100),
                   At(kWallObj, kBlock, 517, 300)});
        // A fatal failure in SetUp skips the test body, which uses this pointer unchecked.
        ASSERT_NE(ById(kMover), nullptr);
    }
    void TearDown() override
    {
        FINALIZE_Motion_Grid();
        // One test lowers the turn limit to 1, and these static values would carry over into the
        // next.
        Motion_Potential_Settings(30, 10, 3, true);
        CollisionTest::TearDown();
    }

    static std::string Blocked(int id)
    {
        const CGrid* g = gridstruct[id];
        std::string rows;
        for (int v = 0; v < g->m_rows; ++v) {
            // One character for each column, rows from the top down and each closed by a slash, so
            // the expected strings read as a small map.
            for (int h = 0; h < g->m_columns; ++h) rows += Motion_Grid_GetCell(id, h, v) < 0 ? '#' : '.';
            rows += '/';
        }
        return rows;
    }
};

TEST_F(Planners, InstancesBlockTheCellsTheyCover)
{
    // Turned by 45 degrees the centred square reaches about 11.3 from (800, 100) along the axes.
    // The nearest point of a corner cell is 8 away on both axes, outside the square's slanted
    // side, so the four corners stay free.
    ById(kRotatedR)->SetImageAngle(45.0f);
    struct Case {
        const char* what;
        int instance;
        int left, top, columns, rows;
        bool precise;
        std::string blocked;
    } const kCases[] = {
        {"a box", kWall, 88, 92, 4, 4, false, "..../.###/.###/..../"},
        {"a box, precise", kWall, 88, 92, 4, 4, true, "..../.###/.###/..../"},
        {"a precise sprite, not precise", kPreciseX, 592, 96, 4, 3, false, ".##./.##./.##./"},
        {"a precise sprite, precise", kPreciseX, 592, 96, 4, 3, true, ".#../.#../.#../"},
        {"a rotated box", kRotatedR, 784, 84, 4, 4, false, ".##./####/####/.##./"},
    };
    for (const Case& c : kCases) {
        const int id = Motion_Grid_Create(c.left, c.top, c.columns, c.rows, 8, 8);
        // The box from 100 to 116 in a grid starting at 88 touches columns 1 to 3 and, from 92,
        // rows 1 and 2. Row 3 starts at 116, where the box ends, and stays free.
        Motion_Grid_AddInstance(id, ById(c.instance), c.precise);
        EXPECT_EQ(Blocked(id), c.blocked) << c.what;
        Motion_Grid_Destroy(id);
    }
    // A mask of its own makes it an ordinary instance again: every cell of its box,
    // also (2, 0), which the turned square does not reach.
    CInstance* rotated = ById(kRotatedR);
    // This mask starts at the position instead of being centred on it. Still turned by 45 degrees,
    // its bounding box runs from 800 to about 822.6 and from 88.7 to 111.3, which covers columns 2
    // and 3 in all four rows.
    rotated->Set_MaskIndex(kBox);
    const int id = Motion_Grid_Create(784, 84, 4, 4, 8, 8);
    Motion_Grid_AddInstance(id, rotated, false);
    EXPECT_EQ(Blocked(id), "..##/..##/..##/..##/");
}

TEST_F(Planners, ALinearStepOntoAnOccupiedGoalArrivesWithoutMoving)
{
    CInstance* mover = ById(kMover);
    struct Case {
        const char* what;
        int obj;
        bool anyInstance;
    } const kCases[] = {{"the wall object", kWallObj, false}, {"any instance", TARGET_ALL, true},
                        {"solid instances", TARGET_ALL, false}};
    for (const Case& c : kCases) {
        // The goal is 3 away, within one step of 5, but standing there would overlap the block.
        // That counts as arrived, and the mover stays where it is.
        EXPECT_TRUE(Motion_Linear_Step(mover, 503, 300, 5, c.obj, c.anyInstance)) << c.what;
        EXPECT_EQ(mover->m_x, 500.0f) << c.what;
        // This goal is farther than one step. The step to 505 would overlap the block, so the
        // mover neither moves nor arrives.
        EXPECT_FALSE(Motion_Linear_Step(mover, 530, 300, 5, c.obj, c.anyInstance)) << c.what;
        EXPECT_EQ(mover->m_x, 500.0f) << c.what;
    }
    // A free goal is stepped toward and reached.
    EXPECT_FALSE(Motion_Linear_Step(mover, 500, 290, 5, TARGET_ALL, true));
    EXPECT_EQ(mover->m_y, 295.0f);
    // 90 degrees is upwards, toward the smaller y.
    EXPECT_FLOAT_EQ(mover->m_direction, 90.0f);
    EXPECT_TRUE(Motion_Linear_Step(mover, 500, 290, 5, TARGET_ALL, true));
    EXPECT_EQ(mover->m_y, 290.0f);
    EXPECT_TRUE(Motion_Linear_Step(mover, 500, 290, 5, TARGET_ALL, true)) << "at the goal";
}

TEST_F(Planners, LinearPathsRecordTheStepsAndPutTheInstanceBack)
{
    CInstance* mover = ById(kMover);
    mover->SetDirection(33.0f);
    CPath path;
    EXPECT_TRUE(Motion_Linear_Path(mover, &path, 500, 288, 5, TARGET_ALL, true));
    // The last step covers only the 2 units that remain, so the path ends on the goal and not past
    // it.
    EXPECT_EQ(Text(Points(path)), "(500,300)(500,295)(500,290)(500,288)");
    EXPECT_FALSE(path.GetClosed());
    EXPECT_EQ(path.GetKind(), 0);
    EXPECT_EQ(mover->m_x, 500.0f);
    EXPECT_EQ(mover->m_y, 300.0f);
    // Planning moves the instance along the route, so position and heading both have to be
    // restored.
    EXPECT_FLOAT_EQ(mover->m_direction, 33.0f);
    // Toward the block: the first step that cannot be taken ends the path.
    EXPECT_FALSE(Motion_Linear_Path(mover, &path, 540, 300, 5, kWallObj, false));
    // The four points of the earlier path are replaced even though the planning fails; only the
    // start is recorded.
    EXPECT_EQ(Text(Points(path)), "(500,300)");
    EXPECT_EQ(mover->m_x, 500.0f);
    path.AddPoint(7, 7, 100);
    // A bad step length is refused before the path is cleared, so both points survive.
    EXPECT_FALSE(Motion_Linear_Path(mover, &path, 540, 300, 0, kWallObj, false)) << "no step length";
    EXPECT_EQ(Text(Points(path)), "(500,300)(7,7)");
}

TEST_F(Planners, PotentialPathsGoRoundObstacles)
{
    CInstance* mover = ById(kMover);
    CPath path;
    path.AddPoint(7, 7, 100);
    EXPECT_FALSE(Motion_Potential_Path(mover, &path, 600, 300, 4, 0.5f, TARGET_ALL, false)) << "factor below 1";
    EXPECT_EQ(Text(Points(path)), "(7,7)");
    EXPECT_FALSE(Motion_Potential_Path(mover, &path, 600, 300, 0, 4, TARGET_ALL, false)) << "no step length";

    // With valid arguments the marker (7, 7) is cleared: the front point below has to be the
    // start.
    ASSERT_TRUE(Motion_Potential_Path(mover, &path, 600, 300, 4, 4, TARGET_ALL, false));
    const std::vector<Pt> points = Points(path);
    EXPECT_EQ(points.front(), (Pt{500, 300}));
    EXPECT_EQ(points.back(), (Pt{600, 300}));
    // The block covers 517 to 533 and 300 to 316, so while the 16-high mover passes it, y has to
    // be at most 284 or at least 316.
    for (const Pt& p : points) EXPECT_TRUE(TestFree(mover, p.x, p.y, TARGET_ALL, false)) << p.x << "," << p.y;
    EXPECT_EQ(mover->m_x, 500.0f);
    EXPECT_EQ(mover->m_y, 300.0f);
}

TEST_F(Planners, NothingMovesTowardAPlaceThatIsNotFinite)
{
    CInstance* mover = ById(kMover);
    mover->SetDirection(33.0f);
    const float kHuge = static_cast<float>(1e40);  // a script's 1e40 as a single
    struct Case {
        const char* what;
        // In the fifth case both coordinates fit a float, but the distance of about 4.2e38 is past
        // its largest value, near 3.4e38, and becomes infinite. A step of NAN gets past a plain
        // test for "0 or less", since that comparison is false.
        float goalX, goalY, step;
    } const kCases[] = {
        {"goal x not a number", NAN, 300, 4},
        {"goal y not a number", 500, NAN, 4},
        {"goal infinite", kHuge, 300, 4},
        {"goal minus infinity", 500, -INFINITY, 4},
        {"goal too far to measure", 3.0e38f, -3.0e38f, 4},
        {"step length not a number", 400, 300, NAN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const bool any : {true, false}) {
            EXPECT_FALSE(Motion_Linear_Step(mover, c.goalX, c.goalY, c.step, TARGET_ALL, any));
            EXPECT_FALSE(Motion_Potential_Step(mover, c.goalX, c.goalY, c.step, TARGET_ALL, any));
            EXPECT_EQ(mover->m_x, 500.0f);
            EXPECT_EQ(mover->m_y, 300.0f);
            // The heading must be untouched as well, so the refusal has to come before the turn
            // toward the goal.
            EXPECT_FLOAT_EQ(mover->m_direction, 33.0f);
        }
        CPath path;
        path.AddPoint(7, 7, 100);
        EXPECT_FALSE(Motion_Linear_Path(mover, &path, c.goalX, c.goalY, c.step, TARGET_ALL, true));
        EXPECT_FALSE(Motion_Potential_Path(mover, &path, c.goalX, c.goalY, c.step, 4, TARGET_ALL, false));
        EXPECT_EQ(Text(Points(path)), "(7,7)") << "the path is left as it was";
        EXPECT_EQ(mover->m_x, 500.0f);
        EXPECT_EQ(mover->m_y, 300.0f);
    }
    // An instance that stands nowhere is not moved either.
    mover->SetPosition(NAN, 300);
    EXPECT_FALSE(Motion_Linear_Step(mover, 400, 300, 4, TARGET_ALL, true));
    EXPECT_FALSE(Motion_Potential_Step(mover, 400, 300, 4, TARGET_ALL, true));
    // NAN is not equal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(mover->m_x));
    EXPECT_EQ(mover->m_y, 300.0f);
}

TEST_F(Planners, PotentialStepsTurnOnlyAsFarAsAllowed)
{
    CInstance* mover = ById(kMover);
    mover->SetDirection(180.0f);
    // The goal lies straight ahead at 0 degrees; a turn of 180 is beyond 30.
    EXPECT_FALSE(TryDir(0, mover, 4, TARGET_ALL, true));
    // The goal is to the left, at 180 degrees, where the mover already faces, so no turn is
    // needed. False means that it has not arrived yet, not that it was blocked.
    EXPECT_FALSE(Motion_Potential_Step(mover, 400, 300, 4, TARGET_ALL, false)) << "free: moves along";
    EXPECT_LT(mover->m_x, 500.0f);
    const float x = mover->m_x;
    // Facing away with no turn possible in reach: it turns on the spot.
    mover->SetDirection(0.0f);
    // A turn limit of 1 degree puts the goal, 180 degrees behind, out of reach of a single step.
    Motion_Potential_Settings(1, 10, 3, true);
    EXPECT_FALSE(Motion_Potential_Step(mover, x - 100, 300, 4, TARGET_ALL, false));
    EXPECT_EQ(mover->m_x, x);
    // One step turns by the limit and no more. Both ways round are equally long here, and the turn
    // goes up to 1, not down to 359.
    EXPECT_FLOAT_EQ(mover->m_direction, 1.0f);
    // The goal is 2 away with a step of 4, so it is reached at once, though the mover faces almost
    // the opposite way: the turn limit does not hold for the last step.
    EXPECT_TRUE(Motion_Potential_Step(mover, x - 2, 300, 4, TARGET_ALL, false)) << "within one step";
    EXPECT_EQ(mover->m_x, x - 2);
}

}  // namespace
}  // namespace collision_test::planning
