// An entry's colour and effect curve, and the per-column totals with synergy
// and peak detection, against the worked examples.
#include "Files/Run/Run_Main.h"
#include "calculator_fixture.h"

namespace calculator_test {
namespace {

// Fixture for the curve tests. Start values and empty grids come first, then four tuning constants
// by hand: a start reads these from the constants file, which this fixture does not load, so
// without the lines in SetUp they would hold no value.
class Curve : public CalculatorTest {
protected:
    void SetUp() override
    {
        CalculatorTest::SetUp();
        StartValues();
        MakeGrids();
        SetGlobal(g_VAR_synergy, 0.08);
        SetGlobal(g_VAR_peak_height, 0.9);
        SetGlobal(g_VAR_peak_percentage, 0.35);
        SetGlobal(g_VAR_ext_len, 1.3);
    }

    // An entry with a profile as the reader leaves it: hours from the list, the rest 0.
    CInstance* Entry(std::vector<double> hours, double dosage, double baseDosage, double length)
    {
        CInstance* entry = Make(project::obj_drug);
        project::Store(entry, g_VAR_ds, Global(g_VAR_ds_grid));
        // The list may be shorter than a day: {2, 8, 4} becomes 2, 8, 4 and then 21 zeros, so the
        // loop below can read 24 elements. The vector is passed by value, so the caller's list
        // keeps its length.
        hours.resize(24, 0.0);
        for (int h = 0; h < 24; ++h) project::Set(entry, *project::kHourVars[h], hours[h]);
        project::Set(entry, g_VAR_dosage, dosage);
        project::Set(entry, g_VAR_b_dosage, baseDosage);
        project::Set(entry, g_VAR_length, length);
        project::Set(entry, g_VAR_colour, 1);
        // The script multiplies the three shares by 2.5 in place, and a share that holds no number
        // raises an exception there. A plain 0 lets tests that don't look at the shares get as far
        // as the curve.
        for (const ZTVAR* share : {&g_VAR_psych, &g_VAR_stim, &g_VAR_diss}) project::Set(entry, *share, 0);
        return entry;
    }

    // Copies the curve out of the script array. A value of another kind is reported and gives an
    // empty list, so the array pointer is not read from something that holds none, and the
    // callers' size checks then fail as well.
    static std::vector<double> Stats(CInstance* entry)
    {
        std::vector<double> values;
        const ZTRValue& stats = Var(entry, g_VAR_stats);
        EXPECT_EQ(stats.kind, VALUE_ARRAY);
        if (stats.kind != VALUE_ARRAY) return values;
        for (int i = 0; i < Array_GetLength(stats.pRefArray); ++i) values.push_back(RealOf(*Array_GetEntry(stats.pRefArray, i)));
        return values;
    }

    // Elements past the end of the expected list must be 0, so a test lists just the part of the
    // curve that rises. The ASSERT leaves this helper only; the calling test runs on.
    static void ExpectStats(const std::vector<double>& actual, const std::vector<double>& expected, const char* what)
    {
        ASSERT_EQ(actual.size(), 96u) << what;
        for (size_t i = 0; i < 96; ++i)
            EXPECT_NEAR(actual[i], i < expected.size() ? expected[i] : 0.0, 1e-9) << what << " element " << i;
    }
};

TEST_F(Curve, ColourIndicesGiveChannelValues)
{
    // Percentages by colour index. Row 0 is a filler that lets the index be used as it stands; the
    // loop starts at 1. Each channel is scaled by 2.5, so colour 3 at 50/50/0 gives 125/125/0.
    const double table[12][3] = {{0, 0, 0},     {100, 0, 0},  {67, 33, 0}, {50, 50, 0},  {33, 67, 0}, {0, 100, 0},
                                 {0, 67, 33},   {0, 0, 100},  {50, 33, 67}, {33, 0, 67}, {50, 0, 50}, {67, 0, 33}};
    // One entry goes through all the colours, so a channel of 0 has to be written too: after
    // colour 1 leaves red at 250, colour 5 must bring it back to 0.
    CInstance* entry = Make(project::obj_drug);
    for (int colour = 1; colour <= 11; ++colour) {
        project::Set(entry, g_VAR_colour, colour);
        Call(hvl_Script_scr_colour, entry);
        EXPECT_EQ(RealOf(Var(entry, g_VAR_red)), table[colour][0] * 2.5) << colour;
        EXPECT_EQ(RealOf(Var(entry, g_VAR_green)), table[colour][1] * 2.5) << colour;
        EXPECT_EQ(RealOf(Var(entry, g_VAR_blue)), table[colour][2] * 2.5) << colour;
    }
    // Outside the table the channels stay as they were, and are scaled; on
    // an entry whose channels never held a number they count as 0.
    for (double colour : {12.0, 0.0, 2.5, -1.0}) {
        SCOPED_TRACE(colour);
        // Each colour needs a new entry, because the scaling is done in place: red 4 becomes 10
        // after one call and would become 25 after a second.
        CInstance* kept = Make(project::obj_drug);
        project::Set(kept, g_VAR_red, 4);
        project::Set(kept, g_VAR_green, 5);
        project::Set(kept, g_VAR_blue, 6);
        project::Set(kept, g_VAR_colour, colour);
        Call(hvl_Script_scr_colour, kept);
        EXPECT_EQ(RealOf(Var(kept, g_VAR_red)), 4 * 2.5);
        EXPECT_EQ(RealOf(Var(kept, g_VAR_green)), 5 * 2.5);
        EXPECT_EQ(RealOf(Var(kept, g_VAR_blue)), 6 * 2.5);
        CInstance* fresh = Make(project::obj_drug);
        project::Set(fresh, g_VAR_colour, colour);
        Call(hvl_Script_scr_colour, fresh);
        for (const ZTVAR* channel : {&g_VAR_red, &g_VAR_green, &g_VAR_blue})
            EXPECT_EQ(RealOf(Var(fresh, *channel)), 0.0) << channel->pName;
    }
}

TEST_F(Curve, AShareThatNeverHeldANumberStopsTheScriptAndItsFramesUnwind)
{
    // Made directly and not through Entry, which would give the shares a 0 and so hide the
    // exception.
    CInstance* entry = Make(project::obj_drug);
    project::Set(entry, g_VAR_colour, 1);
    // Taken before the call, to check that the unwinding puts the same owner back. A script that
    // returns normally restores such state on its way out; one that throws has to do it through
    // its frames' destructors.
    void* const owner = g_CurrentArrayOwner;
    std::string message;
    try {
        Call(hvl_Script_scr_calc, entry);
    } catch (const ZTHVLException& e) {
        ZTRValue form = e.GetExceptionObject();
        // The message stays empty when nothing is thrown or when the exception carries no object,
        // and the comparison below then fails.
        message = form.kind == VALUE_OBJECT ? TextOf(*form.pObj->FindValue("message")) : "";
    }
    EXPECT_EQ(message, "invalid type for *= lhs=unknown (type=16777215), rhs=2.50 (type=0)");
    EXPECT_EQ(SZTStackTrace::s_pStart, nullptr);
    EXPECT_EQ(g_CurrentArrayOwner, owner);
    EXPECT_EQ(g_ContextStackTop, 0);
}

TEST_F(Curve, TheWorkedExampleWithAndWithoutExtension)
{
    // The unit m is 4.8 x 200 / 100 = 9.6 rows per intensity point. The anchors are 2 x 9.6 =
    // 19.2, 8 x 9.6 = 76.8 capped at 48, 4 x 9.6 = 38.4, then 0. Four elements make an hour and
    // run straight between anchors, so the first hour climbs by (48 - 19.2) / 4 = 7.2 an element.
    CInstance* plain = Entry({2, 8, 4}, 200, 100, 3);
    project::Set(plain, g_VAR_psych, 50);
    Call(hvl_Script_scr_calc, plain);
    EXPECT_EQ(RealOf(Var(plain, g_VAR_m)), 9.6);
    EXPECT_EQ(RealOf(Var(plain, g_VAR_g)), 4.0);
    EXPECT_EQ(RealOf(Var(plain, g_VAR_psych)), 125.0);
    EXPECT_EQ(RealOf(Var(plain, g_VAR_red)), 250.0);
    ExpectStats(Stats(plain), {19.2, 26.4, 33.6, 40.8, 48, 45.6, 43.2, 40.8, 38.4, 28.8, 19.2, 9.6}, "plain");

    SetGlobal(g_VAR_extend, 1);
    // A second entry, since the first has already had its colour and shares scaled. With the flag
    // on, anchors 19.2 and 38.4 grow by 1.2 to 23.04 and 46.08. Offset 3 is below 3 x 1.3 = 3.9,
    // so its intensity of 0 counts as one unit, 9.6, and the curve reaches 0 an hour later.
    CInstance* extended = Entry({2, 8, 4}, 200, 100, 3);
    Call(hvl_Script_scr_calc, extended);
    ExpectStats(Stats(extended),
                {23.04, 29.28, 35.52, 41.76, 48, 47.52, 47.04, 46.56, 46.08, 36.96, 27.84, 18.72, 9.6, 7.2, 4.8, 2.4},
                "extended");
    // The empty grid peaks nowhere, and the flag is never lowered here.
    EXPECT_EQ(RealOf(Global(g_VAR_peaked)), 0.0);
    EXPECT_EQ(RealOf(Global(g_VAR_extend)), 1.0);
}

TEST_F(Curve, CapsExtensionRangeAndDosageEdges)
{
    struct Case {
        const char* what;
        std::vector<double> hours;
        double dosage, baseDosage, length, extend;
        std::vector<std::pair<int, double>> elements;  // (index, value)
    };
    // Element indices are four times the hour offset, so 28 is offset 7 and 92 is offset 23. In
    // the first case intensity 12 would give 57.6 but is capped at 48, which keeps the halfway
    // element 2 at 48 too.
    const std::vector<Case> cases = {
        {"intensity 10 at the base dosage is the full height", {10, 12}, 10, 10, 2, 0, {{0, 48}, {4, 48}, {2, 48}}},
        {"dosage 0 is flat, extension or not", {5, 5, 5}, 0, 10, 3, 1, {{0, 0}, {4, 0}, {12, 0}, {2, 0}}},
        {"base dosage 0 caps every anchor", {1, 0, 0}, 10, 0, 1, 0, {{0, 48}, {40, 48}, {92, 48}, {95, 0}}},
        // m = 4.8: ones are raised to 5.76 up to offset 7 (7 < 6 x 1.3), not at 8.
        {"length 6 extends offsets 0 to 7", std::vector<double>(24, 1), 10, 10, 6, 1, {{28, 5.76}, {32, 4.8}}},
        {"length 24 still stops at offset 22", std::vector<double>(24, 1), 10, 10, 24, 1, {{88, 5.76}, {92, 4.8}}},
        {"an anchor of five units is not raised", {5}, 10, 10, 1, 1, {{0, 24}, {4, 4.8}}},
        {"the last three elements stay 0", std::vector<double>(24, 3), 10, 10, 24, 0, {{92, 14.4}, {93, 0}, {95, 0}}},
    };
    for (const Case& c : cases) {
        // Set for each case, as the scripts raise this flag but do not lower it, and a value left
        // by one case would change the next.
        SetGlobal(g_VAR_extend, c.extend);
        CInstance* entry = Entry(c.hours, c.dosage, c.baseDosage, c.length);
        Call(hvl_Script_scr_calc, entry);
        const std::vector<double> stats = Stats(entry);
        // The element indices below go up to 95, so a shorter list must end the test before it is
        // indexed.
        ASSERT_EQ(stats.size(), 96u) << c.what;
        for (const auto& [index, value] : c.elements) EXPECT_NEAR(stats[index], value, 1e-9) << c.what << " " << index;
    }
}

// ---------------------------------------------------------------------------

class Totals : public Curve {
protected:
    // Column x holds `count` entries covering the bottom `rows` cells.
    void Fill(int x, int count, int rows)
    {
        // The cell fetched from the grid refers to the grid's own array: the elements set here are
        // seen by the summing script although nothing is stored back. Rows above the filled ones
        // keep what they held.
        for (int y = 0; y < rows; ++y) {
            ZTRValue cell;
            ZTHVL_ds_grid_get(cell, m_grid, x, y);
            for (int field = 3; field < 6; ++field) project::SetElement(cell, field, ZTRValue(10.0 * count));
            project::SetElement(cell, 6, ZTRValue(count));
        }
    }
    // Reads a total that scr_sum left on the instance and computes nothing itself, so the script
    // must have run on that instance first.
    double Sum(CInstance* self, int x, int field)
    {
        return RealOf(project::Element(project::Element(Var(self, g_VAR_sum), x), field));
    }
    // The instance takes the grid that is current when it is made. After MakeGrids a new one is
    // needed for the sums to read the new grid.
    CInstance* Summer()
    {
        CInstance* grid = Make(project::obj_grid);
        project::Store(grid, g_VAR_ds, Global(g_VAR_ds_grid));
        return grid;
    }
};

TEST_F(Totals, SynergyShrinksEachColumnByItsOverlap)
{
    struct Case {
        const char* what;
        int count, rows;
        double synergy, total6, peaked;
    };
    // A column's raw total shrinks by synergy times its overlap, with the overlap counted up to 6.
    // Two entries of 24 rows give 48 x (1 - 2 x 0.08) = 40.32, below the peak height of 48 x 0.9 =
    // 43.2. Six at 0.2 give 288 x (1 - 1.2) = -57.6.
    const std::vector<Case> cases = {
        {"one entry at full height", 1, 48, 0.08, 44.16, 1},
        {"two entries of 24 rows", 2, 24, 0.08, 40.32, 0},
        {"three entries at full height", 3, 48, 0.08, 109.44, 1},
        {"seven entries count as six", 7, 48, 0.08, 336 * 0.52, 1},
        {"no lower bound", 6, 48, 0.2, -57.6, 0},
    };
    for (const Case& c : cases) {
        // Fill writes the bottom rows only, so without new grids the 24-row case would still count
        // the upper 24 rows of the case before it.
        MakeGrids();
        SetGlobal(g_VAR_synergy, c.synergy);
        Fill(10, c.count, c.rows);
        CInstance* grid = Summer();
        Call(hvl_Script_scr_sum, grid);
        EXPECT_NEAR(Sum(grid, 10, 6), c.total6, 1e-9) << c.what;
        // This field holds the overlap before the limit: 7 for seven entries, although their
        // reduction stops at six.
        EXPECT_EQ(Sum(grid, 10, 7), c.count) << c.what;
        EXPECT_EQ(Sum(grid, 10, 3), 10.0 * c.count * c.rows) << c.what;
        EXPECT_EQ(Sum(grid, 10, 0), 0.0) << c.what;
        EXPECT_EQ(Sum(grid, 11, 6), 0.0) << c.what;
        EXPECT_EQ(RealOf(Global(g_VAR_peaked)), c.peaked) << c.what;
        EXPECT_EQ(RealOf(Var(grid, g_VAR_pc)), c.synergy) << c.what;
    }
}

TEST_F(Totals, PeaksAboveTheThresholdSwitchTheExtensionOnAndNeverOff)
{
    // A reduced total exactly at 48 x 0.9 is not a peak.
    SetGlobal(g_VAR_synergy, 0);
    ZTRValue cell;
    ZTHVL_ds_grid_get(cell, m_grid, 0, 0);
    // With synergy 0 nothing is taken off, so one cell can bring the column to exactly 43.2 and
    // show that the comparison is strict.
    project::SetElement(cell, 6, ZTRValue(43.2));
    CInstance* grid = Summer();
    Call(hvl_Script_scr_sum, grid);
    EXPECT_EQ(RealOf(Global(g_VAR_peaked)), 0.0);

    // 34 peaked columns are more than 96 x 0.35; 33 are not.
    SetGlobal(g_VAR_synergy, 0.08);
    // Each full column totals 48 x 0.92 = 44.16, above 43.2. Column 0 is filled again as well,
    // which overwrites the 43.2 set above. The limit is 96 x 0.35 = 33.6 columns.
    for (int x = 0; x < 33; ++x) Fill(x, 1, 48);
    Call(hvl_Script_scr_sum, grid);
    EXPECT_EQ(RealOf(Global(g_VAR_peaked)), 33.0);
    EXPECT_EQ(RealOf(Global(g_VAR_extend)), 0.0);
    Fill(33, 1, 48);
    Call(hvl_Script_scr_sum, grid);
    // The count starts again with each sum: 34, not 33 + 34.
    EXPECT_EQ(RealOf(Global(g_VAR_peaked)), 34.0);
    EXPECT_EQ(RealOf(Global(g_VAR_extend)), 1.0);

    // An entry summing gets totals of its own; the flag stays on with no peaks.
    MakeGrids();
    CInstance* entry = Summer();
    Call(hvl_Script_scr_sum, entry);
    EXPECT_EQ(RealOf(Global(g_VAR_peaked)), 0.0);
    EXPECT_EQ(RealOf(Global(g_VAR_extend)), 1.0);
    EXPECT_EQ(Sum(entry, 0, 6), 0.0);
    EXPECT_EQ(Sum(grid, 0, 6), 44.16);
    EXPECT_EQ(Var(entry, g_VAR_col_array).kind, VALUE_ARRAY);
}

// In debug mode a bad grid id stops the compiled cell paths with a script
// exception that unwinds the caller's values; the paths run on after it.
TEST_F(Totals, CompiledGridPathsRaiseABadIdAndRunOnAfterIt)
{
    const int32_t savedDebug = g_DebugMode;
    g_DebugMode = 1;
    // Runs the body and returns the message it raised. The local value is alive when the exception
    // passes, so the unwinding has to release it. The two bracketed texts tell a missing message
    // from a call that raised nothing.
    auto messageOf = [](auto body) -> std::string {
        try {
            ZTRValue held = ZTRValue(1.0);
            body();
        } catch (const ZTHVLException& e) {
            ZTRValue form = e.GetExceptionObject();
            return form.kind == VALUE_OBJECT ? TextOf(*form.pObj->FindValue("message")) : "(no message)";
        }
        return "(nothing raised)";
    };
    const int bad = 9999;
    // Starts as a number, so that finding it undefined after the failed read shows that the call
    // cleared it.
    ZTRValue out(3.0);
    EXPECT_EQ(messageOf([&] { ZTHVL_ds_grid_set(bad, 0, 0, ZTRValue(1.0)); }), "Data structure with index does not exist.");
    EXPECT_EQ(messageOf([&] { ZTHVL_ds_grid_get(out, bad, 0, 0); }), "Data structure with index does not exist.");
    EXPECT_EQ(out.kind, VALUE_UNDEFINED) << "the result is cleared before the id is checked";
    // A good write and read between two failures: the exception must leave nothing behind that
    // disturbs the next call, and the next bad id must raise again.
    ZTHVL_ds_grid_set(m_grid, 1, 47, ZTRValue(2.5));
    EXPECT_EQ(ZTHVL_ds_grid_get(out, m_grid, 1, 47).val, 2.5);
    EXPECT_EQ(messageOf([&] { ZTHVL_ds_grid_get(out, bad, 1, 47); }), "Data structure with index does not exist.");
    g_DebugMode = savedDebug;
}

}  // namespace
}  // namespace calculator_test
