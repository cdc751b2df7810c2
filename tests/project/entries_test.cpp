// Dose entries through their events: the curve added into the effect grid
// once and taken off exactly, the entry list and its counters, the curve
// lines, and the save slots written from the list.
#include <cmath>
#include <filesystem>

#include "Files/Function/Function_Instance.h"
#include "calculator_fixture.h"
#include "support/console_copy.h"

namespace calculator_test {
namespace {

int Rgb(int red, int green, int blue) { return red + 256 * green + 65536 * blue; }

class Entries : public CalculatorTest {
protected:
    void SetUp() override
    {
        CalculatorTest::SetUp();
        FirstStart();
        // The entries here start from none: the screen's preview entry goes.
        ZTRValue entries(project::obj_drug);
        ZTRValue* args[] = {&entries};
        ZTHVL_instance_destroy(nullptr, nullptr, 1, args);
        MakeGrids();
    }

    // An entry as scr_drug makes one: its Create event, then its five fields.
    CInstance* Entry(double drug, double dosage, double hour, double tolerance = 1, double written = 0)
    {
        CInstance* entry = Make(project::obj_drug);
        Perform_Event(entry, entry, EVENT_CREATE, 0);
        const double fields[] = {drug, dosage, hour, tolerance, written};
        const ZTVAR* vars[] = {&g_VAR_drug, &g_VAR_dosage, &g_VAR_hour, &g_VAR_tolerance, &g_VAR_written};
        for (int i = 0; i < 5; ++i) project::Set(entry, *vars[i], fields[i]);
        return entry;
    }
    static void Step(CInstance* entry) { Perform_Event(entry, entry, EVENT_STEP, 0); }

    // Every cell whose fields are not all 0, as "x,y:f3/f4/f5/f6".
    std::vector<std::string> Covered()
    {
        std::vector<std::string> cells;
        for (int x = 0; x < 96; ++x)
            for (int y = 0; y < 48; ++y) {
                const std::vector<double> f = Cell(x, y);
                if (f[3] == 0 && f[4] == 0 && f[5] == 0 && f[6] == 0) continue;
                char text[96];
                std::snprintf(text, sizeof text, "%d,%d:%g/%g/%g/%g", x, y, f[3], f[4], f[5], f[6]);
                cells.push_back(text);
            }
        return cells;
    }
    int RowsIn(int x)
    {
        int rows = 0;
        while (rows < 48 && Cell(x, rows)[6] > 0) ++rows;
        return rows;
    }
};

TEST_F(Entries, AnEntryAddsItsCurveOnceAndTakesOffExactlyWhatItAdded)
{
    struct Case {
        const char* what;
        double effect, hour;
        int firstColumn;
        std::string firstCell;  // its bottom cell
        int lineColour;
    };
    // LSD at its base dosage: shares 175/50/25, colour 3 (yellow) 125/125/0.
    const std::vector<Case> cases = {
        {"shares from hour 0", 1, 0, 0, "0,0:175/50/25/1", Rgb(175, 50, 25)},
        {"colours from hour 7.5", 0, 7.5, 30, "30,0:125/125/0/1", Rgb(125, 125, 0)},
        {"hour 23.75 walks only the last column", 1, 23.75, 95, "95,0:175/50/25/1", Rgb(175, 50, 25)},
    };
    for (const Case& c : cases) {
        SetGlobal(g_VAR_effect, c.effect);
        CInstance* entry = Entry(1, 100, c.hour);
        Step(entry);
        Step(entry);
        const std::vector<std::string> covered = Covered();
        ASSERT_FALSE(covered.empty()) << c.what;
        EXPECT_EQ(covered.front(), c.firstCell) << c.what;
        EXPECT_EQ(RowsIn(c.firstColumn), 1) << c.what;        // round(0.2 x 4.8)
        if (c.firstColumn + 4 < 96) {
            EXPECT_EQ(RowsIn(c.firstColumn + 4), 14) << c.what;  // round(3 x 4.8)
        }
        if (c.hour == 23.75) {
            EXPECT_EQ(covered.size(), 1u) << c.what;
        }
        EXPECT_EQ(RealOf(Var(entry, g_VAR_line_c)), c.lineColour) << c.what;
        EXPECT_EQ(RealOf(Global(g_VAR_count)), 1.0) << c.what;
        EXPECT_EQ(entry->m_alarm[0], 2) << c.what;

        Command_Destroy(entry);
        EXPECT_EQ(Covered(), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(RealOf(Global(g_VAR_count)), 0.0) << c.what;
    }
}

TEST_F(Entries, SharesAreScaledAndTheLineColourTruncatesThem)
{
    WriteSave("list.txt", "1\n2\n3\n4\n5\n6\n\n"
                          "Half\n1\n50 30 20\n10\n0 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1\n\n"
                          "Third\n1\n33 33 34\n10\n0 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1\n\n");
    CInstance* half = Entry(1, 10, 0);
    Step(half);
    EXPECT_EQ(RealOf(Var(half, g_VAR_line_c)), Rgb(125, 75, 50));
    Command_Destroy(half);
    CInstance* third = Entry(2, 10, 0);
    Step(third);
    EXPECT_EQ(Cell(4, 0)[3], 82.5);
    EXPECT_EQ(RealOf(Var(third, g_VAR_line_c)), Rgb(82, 82, 85));
}

TEST_F(Entries, AnEntryWithNoDosageAddsNothingButCountsAndIsListed)
{
    SetGlobal(g_VAR_enter, 1);
    CInstance* entry = Entry(1, 0, 4);
    Step(entry);
    EXPECT_EQ(Covered(), std::vector<std::string>{});
    EXPECT_EQ(RealOf(Var(entry, g_VAR_null)), 1.0);
    EXPECT_EQ(ListCell(0, 0), 1.0);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 1.0);
    EXPECT_EQ(entry->m_alarm[0], 2);
    Command_Destroy(entry);
    EXPECT_EQ(Covered(), std::vector<std::string>{});
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 0.0);
}

TEST_F(Entries, ListedEntriesTakeTheLowestFreeRowAndGiveItBack)
{
    SetGlobal(g_VAR_enter, 1);
    CInstance* first = Entry(2, 20, 5, 3);
    CInstance* second = Entry(6, 150, 2);
    Step(first);
    Step(second);
    EXPECT_EQ((std::vector<double>{ListCell(0, 0), ListCell(1, 0), ListCell(2, 0), ListCell(3, 0), ListCell(4, 0),
                                   ListCell(5, 0)}),
              (std::vector<double>{2, 5, 20, 3, static_cast<double>(first->m_ID), 1}));
    EXPECT_EQ(ListCell(4, 1), second->m_ID);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 2.0);

    Command_Destroy(first);
    for (int column = 0; column < 5; ++column) EXPECT_EQ(ListCell(column, 0), -1.0) << column;
    EXPECT_EQ(ListCell(5, 0), 1.0);  // the unit column is left
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 1.0);
    CInstance* third = Entry(1, 100, 9);
    Step(third);
    EXPECT_EQ(ListCell(4, 0), third->m_ID);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 2.0);
}

TEST_F(Entries, TheEnterRuleAndTheWrittenCountOnlyCountWhatWasListed)
{
    // With 21 live entries the newest is not listed.
    SetGlobal(g_VAR_enter, 1);
    SetGlobal(g_VAR_count, 20);
    CInstance* crowded = Entry(1, 100, 0);
    Step(crowded);
    EXPECT_EQ(RealOf(Var(crowded, g_VAR_written)), 0.0);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 0.0);
    Command_Destroy(crowded);

    // An entry marked for listing that goes before its first step was never counted.
    SetGlobal(g_VAR_enter, 0);
    CInstance* early = Entry(1, 100, 0, 1, 1);
    Command_Destroy(early);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 0.0);
    EXPECT_EQ(ListCell(0, 0), -1.0);
    EXPECT_EQ(Covered(), std::vector<std::string>{});

    // With every row taken, a listed entry keeps no row but still counts.
    std::vector<CInstance*> entries;
    for (int i = 0; i < 22; ++i) {
        entries.push_back(Entry(1, 0, 0, 1, 1));
        Step(entries.back());
    }
    EXPECT_EQ(RealOf(Var(entries.back(), g_VAR_cel)), -1.0);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 22.0);
    Command_Destroy(entries.back());
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 21.0);
    EXPECT_EQ(ListCell(4, 20), entries[20]->m_ID);
}

TEST_F(Entries, CurveLinesAreDrawnOnlyWhereTheCurveRises)
{
    struct Stroke {
        double x1, y1, x2, y2, width;
    };
    static std::vector<Stroke> strokes;
    strokes.clear();
    Function_Replace("draw_line_width", [](RValue&, CInstance*, CInstance*, int, RValue* args) {
        strokes.push_back({args[0].val, args[1].val, args[2].val, args[3].val, args[4].val});
    });
    SetGlobal(g_VAR_startx, 60);
    SetGlobal(g_VAR_starty, 940);
    SetGlobal(g_VAR_gridsize, 14.375);
    CInstance* entry = Entry(1, 100, 0);
    Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
    EXPECT_TRUE(strokes.empty());  // not computed yet, and lines are off

    Step(entry);
    Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
    EXPECT_TRUE(strokes.empty());
    SetGlobal(g_VAR_lines, 1);
    Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
    // LSD rises over curve values 0 to 63 (hour 15 is its last non-zero hour).
    ASSERT_EQ(strokes.size(), 64u);
    EXPECT_DOUBLE_EQ(strokes[0].x1, 60);
    EXPECT_DOUBLE_EQ(strokes[0].x2, 60 + 14.375);
    EXPECT_DOUBLE_EQ(strokes[0].y1, 940 - 0.96 * 14.375);
    EXPECT_DOUBLE_EQ(strokes[4].y1, 940 - 14.4 * 14.375);
    EXPECT_EQ(strokes[0].width, 3.0);

    // The 12-hour window from hour 3 holds curve values 12 to 59.
    strokes.clear();
    SetGlobal(g_VAR_hr24, 0);
    SetGlobal(g_VAR_zoom_hr, 3);
    Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
    ASSERT_EQ(strokes.size(), 48u);
    EXPECT_DOUBLE_EQ(strokes[0].x1, 60);
    EXPECT_DOUBLE_EQ(strokes[0].x2, 60 + 28.75);
    EXPECT_DOUBLE_EQ(strokes[47].x1, 60 + 47 * 28.75);
}

// An entry that no profile describes, or that starts outside the day (only a
// hand-edited slot makes one), adds nothing, draws nothing and reads nothing
// outside its curve or the grid, however large its numbers; it is counted and
// listed like any other, and goes without a trace.
TEST_F(Entries, AnEntryOfNoProfileOrFromOutsideTheDayAddsAndDrawsNothing)
{
    static int strokes = 0;
    Function_Replace("draw_line_width", [](RValue&, CInstance*, CInstance*, int, RValue*) { ++strokes; });
    SetGlobal(g_VAR_lines, 1);
    SetGlobal(g_VAR_enter, 1);
    const double inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        double drug, hour;
    };
    const Case kCases[] = {
        {0, 3},   {31, 3},      {99, 3},   {2.5, 3}, {-3, 3},   {1e9, 3},   {inf, 3},   {nan, 3},
        {1, -0.25}, {1, -1e9}, {1, -inf}, {1, 24},  {1, 1e9},  {1, nan},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "substance " << c.drug << " at hour " << c.hour);
        strokes = 0;
        CInstance* entry = Entry(c.drug, 100, c.hour, 1, 1);
        Step(entry);
        EXPECT_EQ(Covered(), std::vector<std::string>{});
        EXPECT_EQ(RealOf(Var(entry, g_VAR_null)), 1.0);
        EXPECT_EQ(ListCell(4, 0), entry->m_ID);
        for (double wholeDay : {1, 0}) {
            SetGlobal(g_VAR_hr24, wholeDay);
            Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
        }
        EXPECT_EQ(strokes, 0);
        Command_Destroy(entry);
        EXPECT_EQ(Covered(), std::vector<std::string>{});
        EXPECT_EQ(RealOf(Global(g_VAR_count)), 0.0);
        EXPECT_EQ(ListCell(4, 0), -1.0);
    }
    // A profile from the start of the day still draws its curve.
    strokes = 0;
    SetGlobal(g_VAR_hr24, 1);
    CInstance* entry = Entry(1, 100, 0);
    Step(entry);
    Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
    EXPECT_EQ(strokes, 64);
    EXPECT_FALSE(Covered().empty());
}

// ---------------------------------------------------------------------------

class Slots : public Entries {
protected:
    void SetUp() override
    {
        Entries::SetUp();
        m_screen = Make(project::obj_grid);
        project::Store(m_screen, g_VAR_list, Global(g_VAR_list));
        SetGlobal(g_VAR_enter, 1);
    }
    void Save(ZTRValue slot) { Call(hvl_Script_scr_save, m_screen, {slot}); }
    void Load(ZTRValue slot) { Call(hvl_Script_scr_load, m_screen, {slot}); }

    // The entries alive, oldest first.
    std::vector<CInstance*> LiveEntries()
    {
        std::vector<CInstance*> entries;
        for (CInstance* i = m_room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->m_ObjectIndex == project::obj_drug && i->IsVisitable()) entries.push_back(i);
        return entries;
    }
    static std::vector<double> Fields(CInstance* entry)
    {
        std::vector<double> fields;
        for (const ZTVAR* var : {&g_VAR_drug, &g_VAR_hour, &g_VAR_dosage, &g_VAR_tolerance, &g_VAR_written})
            fields.push_back(RealOf(Var(entry, *var)));
        return fields;
    }

    CInstance* m_screen = nullptr;
};

TEST_F(Slots, SavingWritesTheListedEntriesWholeAndReplacesTheOldFile)
{
    Save(ZTRValue(1));
    EXPECT_EQ(ReadSave("1.txt"), "0 \r\n");

    CInstance* first = Entry(2, 100, 7.5, 1);
    CInstance* second = Entry(5, 0.25, 0, 2);
    Step(first);
    Step(second);
    Save(ZTRValue(1));
    Save(ZTRValue(1));
    EXPECT_EQ(ReadSave("1.txt"), "2 \r\n2 7.5 100 1 \r\n5 0 0.25 2 \r\n");
    EXPECT_FALSE(std::filesystem::exists(SavePath("1.txt.tmp")));

    // A freed row in between is passed over; the count says what follows.
    Command_Destroy(first);
    Save(ZTRValue(4));
    EXPECT_EQ(ReadSave("4.txt"), "1 \r\n5 0 0.25 2 \r\n");

    // Six significant digits, exponent form for large values.
    project::Set(second, g_VAR_dosage, 1234567.0);
    Save(ZTRValue(5));
    EXPECT_EQ(ReadSave("5.txt"), "1 \r\n5 0 1.23457e+06 2 \r\n");
    EXPECT_EQ(NextTextHandle(), 1.0);
}

TEST_F(Slots, ASlotThatCannotBeReplacedIsReportedAndLeavesNoTemporaryFile)
{
    Step(Entry(2, 100, 7.5, 1));
    // A folder in the slot's place: the written file cannot be renamed over it.
    std::filesystem::remove(SavePath("3.txt"));
    std::filesystem::create_directories(SavePath("3.txt") + "/kept");
    ConsoleCopy console;
    Save(ZTRValue(3));
    EXPECT_NE(console.Text().find("3.txt: the saved entries could not replace the slot; it keeps its earlier entries\n"),
              std::string::npos)
        << console.Text();
    EXPECT_FALSE(std::filesystem::exists(SavePath("3.txt.tmp")));
    EXPECT_TRUE(std::filesystem::is_directory(SavePath("3.txt") + "/kept"));
    EXPECT_EQ(NextTextHandle(), 1.0) << "no file is left open";
}

TEST_F(Slots, OnlyTheFiveSlotsAreWritten)
{
    Step(Entry(2, 100, 7.5, 1));
    for (ZTRValue slot : {ZTRValue(0), ZTRValue(6), ZTRValue(2.5), project::Undefined()}) Save(slot);
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}) EXPECT_EQ(ReadSave(name), "") << name;
    Save(ZTRValue(3.000001));  // equal within the epsilon
    EXPECT_EQ(ReadSave("3.txt"), "1 \r\n2 7.5 100 1 \r\n");
}

TEST_F(Slots, LoadingReplacesTheTimelineWithTheSlotsEntries)
{
    Step(Entry(1, 100, 3));
    WriteSave("3.txt", "2 \r\n2 7.5 100 1 \r\n5 0 0.25 2 \r\n");
    Load(ZTRValue(3));
    // The old entry went at once, with its curve; the new ones are listed in order.
    const std::vector<CInstance*> loaded = LiveEntries();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(RealOf(Global(g_VAR_select)), 1.0);
    for (CInstance* entry : loaded) Step(entry);
    EXPECT_EQ(Fields(loaded[0]), (std::vector<double>{2, 7.5, 100, 1, 1}));
    EXPECT_EQ(Fields(loaded[1]), (std::vector<double>{5, 0, 0.25, 2, 1}));
    EXPECT_EQ(ListCell(4, 0), loaded[0]->m_ID);
    EXPECT_EQ(ListCell(4, 1), loaded[1]->m_ID);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 2.0);
    EXPECT_EQ(NextTextHandle(), 1.0);

    // What a save writes, a load gives back, in the same step.
    project::Set(loaded[0], g_VAR_dosage, 123.4567);
    Save(ZTRValue(4));
    Load(ZTRValue(4));
    const std::vector<CInstance*> again = LiveEntries();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(Fields(again[0]), (std::vector<double>{2, 7.5, 123.457, 1, 1}));
}

TEST_F(Slots, TheLoaderReadsNumbersHoweverTheyAreSpread)
{
    struct Case {
        const char* what;
        std::string file;
        size_t entries;
    };
    const std::vector<Case> cases = {
        {"tabs and other lines", "2\t2\n7.5 100\n1 5 0\t0.25\n2\n", 2},
        {"a fractional count reads one more", "1.5\n1 0 10 1\n2 1 10 1\n", 2},
        {"an empty file clears the timeline", "", 0},
        {"a count of no number clears it too", "none\n1 0 10 1\n", 0},
    };
    for (const Case& c : cases) {
        Step(Entry(1, 100, 3));
        SetGlobal(g_VAR_select, 0);
        WriteSave("2.txt", c.file);
        Load(ZTRValue(2));
        EXPECT_EQ(LiveEntries().size(), c.entries) << c.what;
        EXPECT_EQ(RealOf(Global(g_VAR_select)), 1.0) << c.what;
    }

    // A missing slot changes nothing.
    Step(Entry(1, 100, 3));
    Step(Entry(2, 20, 5));
    std::filesystem::remove(SavePath("2.txt"));
    SetGlobal(g_VAR_select, 0);
    Load(ZTRValue(2));
    EXPECT_EQ(LiveEntries().size(), 2u);
    EXPECT_EQ(RealOf(Global(g_VAR_select)), 0.0);
}

// Nothing lost: a slot loaded and saved again holds every entry it held. A
// slot cut short reads 0 for what is missing, and hand-edited values (hours
// outside the day, substances that name no profile) come back as written.
TEST_F(Slots, ASlotLoadedAndSavedAgainHoldsEveryEntryItHeld)
{
    const std::string edited = "8 \r\n1 -1 100 1 \r\n1 24 100 1 \r\n0 3 100 1 \r\n31 3 100 1 \r\n2.5 3 100 1 \r\n"
                               "99 -1e+09 5 2 \r\n1e+09 1e+09 100 1 \r\n2 7.5 100 1 \r\n";
    struct Case {
        const char* what;
        std::string file, saved;
    };
    const Case kCases[] = {
        {"cut short", "3 \r\n1 2 10 1 \r\n2 4", "3 \r\n1 2 10 1 \r\n2 4 0 0 \r\n0 0 0 0 \r\n"},
        {"hand-edited", edited, edited},
    };
    for (const Case& c : kCases) {
        WriteSave("2.txt", c.file);
        Load(ZTRValue(2));
        for (CInstance* entry : LiveEntries()) Step(entry);
        Save(ZTRValue(2));
        EXPECT_EQ(ReadSave("2.txt"), c.saved) << c.what;
        EXPECT_EQ(NextTextHandle(), 1.0) << c.what;
    }
}

TEST_F(Slots, AHugeCountMakesOnlyTheFirstThousandEntries)
{
    ConsoleCopy console;
    WriteSave("5.txt", "1e9\n2 7.5 100 1\n");
    Load(ZTRValue(5));
    const std::vector<CInstance*> loaded = LiveEntries();
    ASSERT_EQ(loaded.size(), 1000u);
    EXPECT_EQ(Fields(loaded[0]), (std::vector<double>{2, 7.5, 100, 1, 1}));
    EXPECT_EQ(Fields(loaded[999]), (std::vector<double>{0, 0, 0, 0, 1}));
    EXPECT_NE(console.Text().find("5.txt: the slot counts 1e+09 entries; only the first 1000 are loaded\n"),
              std::string::npos)
        << console.Text();
    EXPECT_EQ(NextTextHandle(), 1.0);
}

// A slot of more entries than the list has rows makes them all: the first
// 21 take the rows, the others count as written without one, and each goes
// again with its own share of the counters.
TEST_F(Slots, ASlotOfMoreEntriesThanRowsMakesThemAllAndListsTwentyOne)
{
    std::string many = "25 \r\n";
    for (int i = 0; i < 25; ++i) many += "1 " + std::to_string(i % 24) + " 0 1 \r\n";
    WriteSave("5.txt", many);
    Load(ZTRValue(5));
    const std::vector<CInstance*> loaded = LiveEntries();
    ASSERT_EQ(loaded.size(), 25u);
    EXPECT_EQ(RealOf(Global(g_VAR_count)), 25.0);
    for (CInstance* entry : loaded) Step(entry);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 25.0);
    for (size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RealOf(Var(loaded[i], g_VAR_cel)), i < 21 ? double(i) : -1.0);
        if (i < 21) {
            EXPECT_EQ(ListCell(4, int(i)), loaded[i]->m_ID);
        }
    }

    // A save writes the entries that hold a row; a load of an empty slot
    // takes every entry and its count away again.
    Save(ZTRValue(4));
    EXPECT_EQ(ReadSave("4.txt").substr(0, 5), "21 \r\n");
    WriteSave("1.txt", "");
    Load(ZTRValue(1));
    EXPECT_EQ(LiveEntries().size(), 0u);
    EXPECT_EQ(RealOf(Global(g_VAR_count)), 0.0);
    EXPECT_EQ(RealOf(Global(g_VAR_written)), 0.0);
    for (int row = 0; row < 21; ++row) EXPECT_EQ(ListCell(0, row), -1.0) << row;
}

}  // namespace
}  // namespace calculator_test
