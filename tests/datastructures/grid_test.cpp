// Grids: cells, regions, disks, grid regions, statistics, searches, sort,
// resize, copy, the id table and the debug and release handlers.
#include <algorithm>
#include <cmath>
#include <functional>

#include "Files/Run/Run_Main.h"
#include "ds_fixture.h"

namespace {

using namespace ds_test;


// Exercises the grid built-ins by name through Call and the ZTHVL_ds_grid functions directly,
// comparing results, printed warnings and raised errors. Grid builds a grid from a row-by-row list
// and Cells reads one back in the same order, so whole grids compare as vectors. Two switches
// matter throughout: g_DebugMode, and the set of handlers that Setup_SetupDataStructureFunctions
// installs. SetUp turns debug mode on after the base fixture has registered the built-ins, and
// TearDown restores the earlier flag. Tests that install the release handlers put the checking
// ones back at their end.
class GridTest : public DsTest {
protected:
    void SetUp() override
    {
        DsTest::SetUp();
        // Several tests clear this global halfway through. Restoring it in TearDown also covers a
        // test that stops early on a failed assertion.
        m_savedDebug = g_DebugMode;
        g_DebugMode = 1;
    }
    void TearDown() override
    {
        g_DebugMode = m_savedDebug;
        DsTest::TearDown();
    }

    // A grid of width x height whose cells hold the given reals, row by row.
    ZTRValue Grid(int width, int height, std::vector<double> cells = {})
    {
        ZTRValue id = Call("ds_grid_create", {N(width), N(height)});
        // Index i maps to column i % width and row i / width: in a grid 3 wide, cell 5 lands at
        // (2,1). A width of 0 is allowed only with an empty list, where the loop never divides.
        for (size_t i = 0; i < cells.size(); ++i)
            Call("ds_grid_set", {id, N(static_cast<double>(i % width)), N(static_cast<double>(i / width)), N(cells[i])});
        return id;
    }

    // Reads the numeric payload of each cell, so it suits grids of reals. A size of zero or less
    // gives an empty list.
    std::vector<double> Cells(const ZTRValue& id)
    {
        std::vector<double> cells;
        const int width = static_cast<int>(Real("ds_grid_width", {id}));
        const int height = static_cast<int>(Real("ds_grid_height", {id}));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) cells.push_back(Real("ds_grid_get", {id, N(x), N(y)}));
        return cells;
    }

    int32_t m_savedDebug = 0;
};

TEST_F(GridTest, IdsReuseTheFirstEmptySlot)
{
    EXPECT_EQ(Grid(1, 1).val, 0);
    EXPECT_EQ(Grid(1, 1).val, 1);
    // Slot 0 is now free while slot 1 is taken, so the next two grids get ids 0 and 2.
    Call("ds_grid_destroy", {N(0)});
    EXPECT_EQ(Grid(1, 1).val, 0);
    EXPECT_EQ(Grid(1, 1).val, 2);
    ZTErrorCapture capture;
    // No grid 7 exists, so both this call and the width query raise an error, which makes the two
    // messages counted below.
    Call("ds_grid_destroy", {N(7)});
    EXPECT_EQ(Real("ds_grid_width", {N(7)}), 0) << "width presets 0 before it validates";
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0], "Data structure with index does not exist.");
}

TEST_F(GridTest, AGridWithoutCellsAnswersEveryQuery)
{
    // A width of 0 leaves no cells, yet the height of 5 is still kept and reported. Each query
    // then needs an answer for nothing found: 0 for the sum, undefined for the maximum, -1 for a
    // position.
    const ZTRValue g = Grid(0, 5);
    EXPECT_EQ(Real("ds_grid_width", {g}), 0);
    EXPECT_EQ(Real("ds_grid_height", {g}), 5);
    EXPECT_EQ(Real("ds_grid_get_sum", {g, N(0), N(0), N(9), N(9)}), 0);
    EXPECT_EQ(Call("ds_grid_get_max", {g, N(0), N(0), N(9), N(9)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_grid_value_x", {g, N(0), N(0), N(9), N(9), N(0)}), -1);
    Call("ds_grid_shuffle", {g});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Call("ds_grid_get", {g, N(0), N(0)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Grid 0, index out of bounds reading [0,0] - size is [0,5]\n");
}

TEST_F(GridTest, SizesBeyondTheLimitLeaveNoCells)
{
    testing::internal::CaptureStdout();
    // Ten billion cells are refused, but the call still hands out an id, and that grid reports a
    // width of 0.
    const ZTRValue g = Grid(100000, 100000);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too large"), std::string::npos);
    EXPECT_EQ(Real("ds_grid_width", {g}), 0);
    const ZTRValue small = Grid(2, 2, {1, 2, 3, 4});
    testing::internal::CaptureStdout();
    Call("ds_grid_resize", {small, N(70000), N(70000)});
    // Takes the output away unchecked; only the cells matter here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Cells(small), (std::vector<double>{1, 2, 3, 4})) << "a refused resize keeps the grid";
}

TEST_F(GridTest, CellWritesOutsideAreReportedInDebugModeOnly)
{
    // Column 2 is the first one past the right edge of a 2 x 2 grid, and -1 the first one before
    // the left edge.
    const ZTRValue g = Grid(2, 2);
    testing::internal::CaptureStdout();
    Call("ds_grid_set", {g, N(2), N(0), N(5)});
    Call("ds_grid_add", {g, N(-1), N(0), N(5)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Grid 0, index out of bounds writing [2,0] - size is [2,2]\n"
              "Grid 0, index out of bounds writing [-1,0] - size is [2,2]\n");

    // The release handlers print nothing, but a write outside the grid is still dropped and a read
    // outside still gives undefined.
    Setup_SetupDataStructureFunctions(false);
    testing::internal::CaptureStdout();
    Call("ds_grid_set", {g, N(2), N(0), N(5)});
    EXPECT_EQ(Call("ds_grid_get", {g, N(5), N(5)}).kind, VALUE_UNDEFINED);
    // An id that names no grid must pass just as quietly as a cell outside one.
    Call("ds_grid_set", {N(99), N(0), N(0), N(5)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Call("ds_grid_set", {g, N(1), N(1), N(5)});
    EXPECT_EQ(Real("ds_grid_get", {g, N(1), N(1)}), 5);
    // Puts the checking handlers back, since the switch reaches beyond this one grid.
    Setup_SetupDataStructureFunctions(true);
}

TEST_F(GridTest, TheStartUpResetLeavesDebugModeSetWithTheCheckingHandlers)
{
    const ZTRValue g = Grid(1, 1);
    // Changes both the flag and the installed handlers, as the silent read below shows.
    SetDebugMode(0);
    EXPECT_EQ(g_DebugMode, 0);
    testing::internal::CaptureStdout();
    Call("ds_grid_get", {g, N(5), N(5)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the release handler checks nothing";

    // Even an empty command line brings back both halves of the state: the flag returns to 1 and
    // the same read reports again.
    ProcessCommandLine("");
    EXPECT_EQ(g_DebugMode, 1);
    testing::internal::CaptureStdout();
    Call("ds_grid_get", {g, N(5), N(5)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Grid 0, index out of bounds reading [5,5] - size is [1,1]\n");
}

TEST_F(GridTest, CompiledFastPathsValidateOnlyInDebugMode)
{
    const int id = ZTHVL_ds_grid_create(3, 2);
    ZTHVL_ds_grid_set(id, 2, 1, ZTRValue(7.0));
    ZTRValue out;
    EXPECT_EQ(ZTHVL_ds_grid_get(out, id, 2, 1).val, 7);
    // One capture spans both modes, so the single line expected at the end proves that just the
    // debug-mode read reported.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZTHVL_ds_grid_get(out, id, 3, 0).kind, VALUE_UNDEFINED);
    // Changing the flag alone is enough here, because these functions consult it on each call and
    // do not go through the installed handlers.
    g_DebugMode = 0;
    EXPECT_EQ(ZTHVL_ds_grid_get(out, id, 3, 0).kind, VALUE_UNDEFINED);
    ZTHVL_ds_grid_set(id, -1, 0, ZTRValue(1.0));
    // Grid 42 does not exist; the write must do nothing and the read below must give undefined.
    ZTHVL_ds_grid_set(42, 0, 0, ZTRValue(1.0));
    EXPECT_EQ(ZTHVL_ds_grid_get(out, 42, 0, 0).kind, VALUE_UNDEFINED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Grid 0, index out of bounds reading [3,0] - size is [3,2]\n");
}

// The compiled-code paths keep the grid they last reached: every change to its
// cells or size, and its destruction, must reach them. Each case reaches the
// grid (3 x 2) through them, changes it, then reads and writes one cell.
TEST_F(GridTest, CompiledFastPathsSeeEveryChangeToTheGridTheyLastReached)
{
    // Debug mode is off for all rows, so the unchecked-mode paths are the ones tested.
    g_DebugMode = 0;
    using test_support::CallBuiltin;
    // Each row names a cell and says whether it lies inside the grid once the change is made. Cell
    // (2,1), the last of a 3 x 2 grid, falls outside after shrinking to 2 x 1, while (4,3) exists
    // only after growing to 5 x 4.
    struct Case {
        const char* change;
        std::function<void(const ZTRValue& id, const ZTRValue& source)> make;
        int x, y;
        bool inside;
    };
    const Case cases[] = {
        {"resized smaller", [](const ZTRValue& id, const ZTRValue&) { CallBuiltin("ds_grid_resize", {id, N(2), N(1)}); }, 2, 1, false},
        {"resized larger", [](const ZTRValue& id, const ZTRValue&) { CallBuiltin("ds_grid_resize", {id, N(5), N(4)}); }, 4, 3, true},
        {"destroyed", [](const ZTRValue& id, const ZTRValue&) { CallBuiltin("ds_grid_destroy", {id}); }, 0, 0, false},
        {"destroyed, its id taken by a larger grid",
         [](const ZTRValue& id, const ZTRValue&) {
             // The destroyed grid's slot is the first empty one, so the new grid gets the same id.
             // A path that recognised its grid by id alone would go on using the old cells.
             CallBuiltin("ds_grid_destroy", {id});
             ASSERT_EQ(CallBuiltin("ds_grid_create", {N(5), N(4)}).val, id.val);
         },
         4, 3, true},
        {"copied over from a larger grid", [](const ZTRValue& id, const ZTRValue& source) { CallBuiltin("ds_grid_copy", {id, source}); }, 4, 3, true},
        {"read from a larger grid's text",
         [](const ZTRValue& id, const ZTRValue& source) {
             CallBuiltin("ds_grid_read", {id, CallBuiltin("ds_grid_write", {source})});
         },
         4, 3, true},
        {"left for another grid",
         [](const ZTRValue&, const ZTRValue& source) { ZTHVL_ds_grid_set(static_cast<int>(source.val), 4, 3, N(5)); }, 2, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const ZTRValue id = Grid(3, 2);
        const ZTRValue source = Grid(5, 4);
        const int gridId = static_cast<int>(id.val);
        ZTRValue out;
        // Makes this the last grid the paths reached, which is the state the change has to
        // invalidate.
        ZTHVL_ds_grid_set(gridId, 2, 1, N(7));
        ASSERT_EQ(ZTHVL_ds_grid_get(out, gridId, 2, 1).val, 7);
        c.make(id, source);
        // The built-in called by name supplies the reference value that the fast path must agree
        // with after the change.
        const double before = c.inside ? Real("ds_grid_get", {id, N(c.x), N(c.y)}) : 0;
        ZTHVL_ds_grid_get(out, gridId, c.x, c.y);
        EXPECT_EQ(out.kind, c.inside ? VALUE_REAL : VALUE_UNDEFINED);
        if (c.inside) {
            EXPECT_EQ(out.val, before);
        }
        // For a cell outside the grid this write has to be dropped; for one inside, both ways of
        // reading must see the 9.
        ZTHVL_ds_grid_set(gridId, c.x, c.y, N(9));
        if (c.inside) {
            EXPECT_EQ(Real("ds_grid_get", {id, N(c.x), N(c.y)}), 9);
            EXPECT_EQ(ZTHVL_ds_grid_get(out, gridId, c.x, c.y).val, 9);
        }
        // Frees the row's grids and restarts the numbering, so each row begins with the same ids.
        FreeAllDataStructures();
        Function_Data_Structures::gridnumb = 0;
    }
}

// Plain values over plain cells are stored as their bytes: every store path,
// in both modes, must still count a text it stores and release one it replaces.
TEST_F(GridTest, CellStoresCountWhatTheyStoreAndReleaseWhatTheyReplace)
{
    const ZTRValue g = Grid(3, 1);
    const int id = static_cast<int>(g.val);
    const ZTRValue text = Str("held");
    // The starting count is measured, not assumed to be 1, so the checks depend only on how it
    // changes.
    const int32_t base = text.pRefString->m_refCount;
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "debug" : "release");
        Setup_SetupDataStructureFunctions(checked);
        // The built-ins follow the installed handlers and the direct functions follow the flag, so
        // both are switched to cover every store path in each mode.
        g_DebugMode = checked ? 1 : 0;
        Call("ds_grid_set", {g, N(0), N(0), text});
        ZTHVL_ds_grid_set(id, 1, 0, text);
        Call("ds_grid_set_pre", {g, N(2), N(0), text});
        // Three cells were filled through three different store paths, and each must hold a
        // reference of its own.
        EXPECT_EQ(text.pRefString->m_refCount, base + 3);
        Call("ds_grid_set", {g, N(0), N(0), N(2)});
        ZTHVL_ds_grid_set(id, 1, 0, I32(5));
        // A real, an int32 and now undefined have replaced the text, so all three references must
        // be gone.
        Call("ds_grid_set", {g, N(2), N(0), Undef()});
        EXPECT_EQ(text.pRefString->m_refCount, base);
        EXPECT_EQ(Real("ds_grid_get", {g, N(0), N(0)}), 2);
        const ZTRValue five = Call("ds_grid_get", {g, N(1), N(0)});
        EXPECT_EQ(five.kind, VALUE_INT32);
        EXPECT_EQ(five.v32, 5);
        EXPECT_EQ(Call("ds_grid_get", {g, N(2), N(0)}).kind, VALUE_UNDEFINED);

        // A text read out over a result that holds one, and a real over that.
        Call("ds_grid_set", {g, N(0), N(0), text});
        ZTRValue out = Str("old");
        ZTHVL_ds_grid_get(out, id, 0, 0);
        EXPECT_EQ(TextOf(out), "held");
        // The two extra references belong to cell 0 and to the result variable, whose earlier text
        // was replaced by the read.
        EXPECT_EQ(text.pRefString->m_refCount, base + 2);
        ZTHVL_ds_grid_set(id, 0, 0, N(4));
        // The write above released the cell's reference, and reading the real into the result
        // releases the other one.
        EXPECT_EQ(ZTHVL_ds_grid_get(out, id, 0, 0).val, 4);
        EXPECT_EQ(text.pRefString->m_refCount, base);
    }
    Setup_SetupDataStructureFunctions(true);
}

TEST_F(GridTest, TheSmallestSizesLeaveEveryRegionNothingToVisit)
{
    // The limits of a 32-bit integer. One less than the smallest does not fit in 32 bits, so a
    // region clamped to width - 1 is at risk of wrapping round to a huge size.
    constexpr double kMin = -2147483648.0;
    constexpr double kMax = 2147483647.0;
    const std::vector<double> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const ZTRValue other = Grid(3, 3, nine);
    // Sizes from ds_grid_create, ds_grid_resize and the text form of ds_grid_read.
    const ZTRValue created = Call("ds_grid_create", {N(kMin), N(3)});
    const ZTRValue resized = Grid(2, 2);
    Call("ds_grid_resize", {resized, N(3), N(kMin)});
    const ZTRValue read = Grid(1, 1);
    // Writes a grid with both sizes at the minimum to text and reads it over a 1 x 1 grid, so the
    // extreme sizes also arrive by that route.
    Call("ds_grid_read", {read, Call("ds_grid_write", {Call("ds_grid_create", {N(kMin), N(kMin)})})});
    struct Case {
        const char* how;
        ZTRValue id;
        double width, height;
    } const kCases[] = {{"create", created, kMin, 3}, {"resize", resized, 3, kMin}, {"read", read, kMin, kMin}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.how);
        const ZTRValue& g = c.id;
        EXPECT_EQ(Real("ds_grid_width", {g}), c.width) << "sizes are kept as given";
        EXPECT_EQ(Real("ds_grid_height", {g}), c.height);
        for (const char* op : {"ds_grid_set_region", "ds_grid_add_region", "ds_grid_multiply_region"})
            Call(op, {g, N(kMin), N(kMin), N(kMax), N(kMax), N(1)});
        Call("ds_grid_set_disk", {g, N(0), N(0), N(1e9), N(1)});
        // The region spans the whole integer range, leaving the grid's own size as the only thing
        // that limits the visit.
        const std::vector<ZTRValue> region = {g, N(kMin), N(kMin), N(kMax), N(kMax)};
        EXPECT_EQ(Real("ds_grid_get_sum", region), 0);
        EXPECT_EQ(Real("ds_grid_get_mean", region), 0);
        EXPECT_EQ(Call("ds_grid_get_max", region).kind, VALUE_UNDEFINED);
        EXPECT_EQ(Call("ds_grid_get_min", region).kind, VALUE_UNDEFINED);
        EXPECT_EQ(Real("ds_grid_value_exists", {g, N(kMin), N(kMin), N(kMax), N(kMax), N(0)}), 0);
        EXPECT_EQ(Real("ds_grid_value_x", {g, N(kMin), N(kMin), N(kMax), N(kMax), N(0)}), -1);
        EXPECT_EQ(Real("ds_grid_value_y", {g, N(kMin), N(kMin), N(kMax), N(kMax), N(0)}), -1);
        EXPECT_EQ(Real("ds_grid_get_disk_sum", {g, N(0), N(0), N(1e9)}), 0);
        EXPECT_EQ(Real("ds_grid_value_disk_exists", {g, N(0), N(0), N(1e9), N(0)}), 0);
        // As the destination and as the source of a grid region.
        for (const char* op : {"ds_grid_set_grid_region", "ds_grid_add_grid_region", "ds_grid_multiply_grid_region"}) {
            // The sizeless grid is the destination here and the source in the next call. Neither
            // may change the other grid, which is checked after the loop.
            Call(op, {g, other, N(kMin), N(kMin), N(kMax), N(kMax), N(0), N(0)});
            Call(op, {other, g, N(kMin), N(kMin), N(kMax), N(kMax), N(kMin), N(kMin)});
        }
        EXPECT_EQ(Cells(other), nine);
        // These three have no result to compare; they only have to return without touching a cell.
        Call("ds_grid_shuffle", {g});
        Call("ds_grid_sort", {g, N(0), N(1)});
        Call("ds_grid_clear", {g, N(1)});
    }
}

TEST_F(GridTest, RegionsAndDisksAreClampedAndNormalised)
{
    const ZTRValue g = Grid(4, 4);
    // The corners are reversed and outside. Ordered and clamped they cover 0 to 3 on both axes, so
    // all 16 cells become 1.
    Call("ds_grid_set_region", {g, N(10), N(10), N(-5), N(-5), N(1)});
    EXPECT_EQ(Real("ds_grid_get_sum", {g, N(0), N(0), N(3), N(3)}), 16);
    Call("ds_grid_add_region", {g, N(1), N(1), N(2), N(2), N(2)});
    // After the inner 2 x 2 block has gone from 1 to 3, this multiplies just the first two cells
    // of row 0, giving 10 and 10.
    Call("ds_grid_multiply_region", {g, N(0), N(0), N(1), N(0), N(10)});
    EXPECT_EQ(Cells(g), (std::vector<double>{10, 10, 1, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 1, 1, 1}));

    const ZTRValue d = Grid(4, 4);
    // The centre lies between four cells, each 0.5 away on both axes, at a distance of about
    // 0.7071. A radius of 0.7 misses them and 0.71 takes in all four.
    Call("ds_grid_set_disk", {d, N(1.5), N(1.5), N(0.7), N(1)});
    EXPECT_EQ(Real("ds_grid_get_sum", {d, N(0), N(0), N(3), N(3)}), 0) << "sqrt(0.5) is just outside 0.7";
    Call("ds_grid_set_disk", {d, N(1.5), N(1.5), N(0.71), N(1)});
    EXPECT_EQ(Real("ds_grid_get_disk_sum", {d, N(1.5), N(1.5), N(0.71)}), 4);
    // An infinite radius reaches the whole grid and adds 1 to each cell, for a total of 4 + 16 =
    // 20.
    Call("ds_grid_add_disk", {d, N(0), N(0), N(INFINITY), N(1)});
    // A centre that is not a number selects no cell. Had it selected any, the factor 0 would have
    // lowered the mean of 20 / 16 = 1.25 checked next.
    Call("ds_grid_multiply_disk", {d, N(NAN), N(0), N(5), N(0)});
    EXPECT_EQ(Real("ds_grid_get_disk_mean", {d, N(0), N(0), N(100)}), 1.25);
}

TEST_F(GridTest, StatisticsAndSearches)
{
    const ZTRValue g = Grid(3, 1);
    Call("ds_grid_set", {g, N(0), N(0), N(2)});
    Call("ds_grid_set", {g, N(1), N(0), Str("4")});
    Call("ds_grid_set", {g, N(2), N(0), N(6)});
    EXPECT_EQ(Real("ds_grid_get_mean", {g, N(0), N(0), N(2), N(0)}), 4) << "strings do not count in the mean";
    // The text "4" is converted here, so the sum is 2 + 4 + 6.
    EXPECT_EQ(Real("ds_grid_get_sum", {g, N(0), N(0), N(2), N(0)}), 12) << "but convert in the sum";

    const ZTRValue t = Grid(1, 3);
    Call("ds_grid_set", {t, N(0), N(0), N(3)});
    Call("ds_grid_set", {t, N(0), N(1), Str("x")});
    Call("ds_grid_set", {t, N(0), N(2), N(3)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Real("ds_grid_get_max", {t, N(0), N(0), N(0), N(2)}), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
    // The result of a mixed region stays available without debug mode; just the warning depends on
    // the flag.
    g_DebugMode = 0;
    testing::internal::CaptureStdout();
    Call("ds_grid_get_max", {t, N(0), N(0), N(0), N(2)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const ZTRValue ties = Grid(2, 1);
    Call("ds_grid_set", {ties, N(0), N(0), N(2)});
    // The second value is larger by 1e-9, which is within the 1e-8 precision set by the fixture,
    // so the two cells count as equal.
    Call("ds_grid_set", {ties, N(1), N(0), N(2 + 1e-9)});
    EXPECT_EQ(Real("ds_grid_get_max", {ties, N(0), N(0), N(1), N(0)}), 2) << "ties keep the first cell";
    EXPECT_EQ(Real("ds_grid_get_min", {ties, N(0), N(0), N(1), N(0)}), 2);

    // The nines sit at (2,1) and (1,2). Searching column by column meets (1,2) first, whereas a
    // search by rows would have found (2,1).
    const ZTRValue s = Grid(3, 3, {0, 0, 0, 0, 0, 9, 0, 9, 0});
    EXPECT_EQ(Real("ds_grid_value_x", {s, N(0), N(0), N(2), N(2), N(9)}), 1) << "columns first, then rows";
    EXPECT_EQ(Real("ds_grid_value_y", {s, N(0), N(0), N(2), N(2), N(9)}), 2);
    EXPECT_EQ(Real("ds_grid_value_exists", {s, N(0), N(0), N(2), N(2), N(8)}), 0);
    // A radius of 0.5 around a cell's own position covers that cell alone.
    EXPECT_EQ(Real("ds_grid_value_disk_x", {s, N(2), N(1), N(0.5), N(9)}), 2);
    EXPECT_EQ(Real("ds_grid_value_disk_exists", {s, N(0), N(0), N(0.5), N(9)}), 0);
}

TEST_F(GridTest, GridRegionsCopyAsFromAnUnchangedSource)
{
    struct Case {
        const char* what;
        std::vector<double> args;  // x1, y1, x2, y2, xpos, ypos
        std::vector<double> expected;
    };
    // Source and destination are the same grid, so the ranges overlap. Copying right by one in
    // plain forward order would spread the first value into 1, 1, 1, 1 instead of 1, 1, 2, 3.
    const Case kCases[] = {
        {"right by one within a row", {0, 0, 2, 0, 1, 0}, {1, 1, 2, 3}},
        {"left by one", {1, 0, 3, 0, 0, 0}, {2, 3, 4, 4}},
        {"a negative start skips source columns", {0, 0, 3, 0, -2, 0}, {3, 4, 3, 4}},
        {"past the end is cut", {0, 0, 3, 0, 3, 0}, {1, 2, 3, 1}},
    };
    for (const Case& c : kCases) {
        const ZTRValue g = Grid(4, 1, {1, 2, 3, 4});
        // The destination and the source id are the same on purpose.
        std::vector<ZTRValue> args = {g, g};
        for (double a : c.args) args.push_back(N(a));
        Call("ds_grid_set_grid_region", args);
        EXPECT_EQ(Cells(g), c.expected) << c.what;
        Call("ds_grid_destroy", {g});
    }
    const ZTRValue a = Grid(2, 1, {1, 2});
    const ZTRValue b = Grid(2, 1, {10, 20});
    Call("ds_grid_add_grid_region", {a, b, N(0), N(0), N(1), N(0), N(0), N(0)});
    // The addition left 11 and 22. This takes only the source's first cell, 10, and applies it at
    // column 1: 22 * 10 = 220.
    Call("ds_grid_multiply_grid_region", {a, b, N(0), N(0), N(0), N(0), N(1), N(0)});
    EXPECT_EQ(Cells(a), (std::vector<double>{11, 220}));
}

TEST_F(GridTest, ResizeCopySortAndShuffle)
{
    const ZTRValue g = Grid(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Call("ds_grid_set", {g, N(2), N(0), Str("released")});
    // Narrowing drops column 2, including the text stored there, while the remaining cells keep
    // their coordinates. The added fourth row starts as zeros.
    Call("ds_grid_resize", {g, N(2), N(4)});
    EXPECT_EQ(Cells(g), (std::vector<double>{1, 2, 4, 5, 7, 8, 0, 0}));

    const ZTRValue copy = Grid(1, 1);
    // The 1 x 1 destination takes on the source's size as well as its cells.
    Call("ds_grid_copy", {copy, g});
    EXPECT_EQ(Cells(copy), Cells(g));
    Call("ds_grid_copy", {g, g});
    EXPECT_EQ(Cells(g), (std::vector<double>{1, 2, 4, 5, 7, 8, 0, 0})) << "a grid copied onto itself stays";

    const ZTRValue rows = Grid(2, 3, {2, 20, 3, 30, 1, 10});
    // False sorts in descending order by the given column, and whole rows move together, so 30
    // stays beside 3.
    Call("ds_grid_sort", {rows, N(0), ZTRValue(false)});
    EXPECT_EQ(Cells(rows), (std::vector<double>{3, 30, 2, 20, 1, 10}));
    Call("ds_grid_sort", {rows, N(1), ZTRValue(true)});
    EXPECT_EQ(Cells(rows), (std::vector<double>{1, 10, 2, 20, 3, 30}));
    // Columns 2 and -1 lie outside a grid two wide, and sorting by them must leave the rows as
    // they are.
    Call("ds_grid_sort", {rows, N(2), ZTRValue(false)});
    Call("ds_grid_sort", {rows, N(-1), ZTRValue(false)});
    EXPECT_EQ(Cells(rows), (std::vector<double>{1, 10, 2, 20, 3, 30}));

    Call("ds_grid_shuffle", {g});
    // The shuffled order is not predictable, so the cells are sorted before comparing. This proves
    // that no value was lost or duplicated.
    std::vector<double> shuffled = Cells(g);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<double>{0, 0, 1, 2, 4, 5, 7, 8}));
}

}  // namespace
