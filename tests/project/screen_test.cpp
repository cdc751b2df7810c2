// The grid screen through its events: the layout, the start-up, the buttons
// and keys with the requests they raise, the colours of the hour grid, the
// save slots and the schedule, and the time markers.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <tuple>

#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "host/host_events.h"
#include "host/host_url.h"
#include "macos/Mac_Panels.h"
#include "macos/ZTGLView.h"
#include "macos/ZTPanel.h"
#include "Files/Run/Run_Handlers.h"
#include "calculator_fixture.h"
#include "rendering/device_fixture.h"
#include "support/console_copy.h"
#include "support/image_makers.h"
#include "project/Project_Screen.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/RepeatedBatchesM.h"
#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

namespace calculator_test {
namespace {

class Screen : public CalculatorTest {
protected:
    void SetUp() override
    {
        CalculatorTest::SetUp();
        ClearInput();
        // A window of the room's size: the pointer reads in room pixels.
        m_client[0] = g_ClientWidth;
        m_client[1] = g_ClientHeight;
        g_ClientWidth = 1800;
        g_ClientHeight = 1000;
        Create_Object_Lists();
        FirstStart();
        m_grid = project::Var(Find(project::obj_grid), g_VAR_ds);
        m_list = project::Global(g_VAR_list);
    }
    void TearDown() override
    {
        ClearInput();
        g_ClientWidth = m_client[0];
        g_ClientHeight = m_client[1];
        CalculatorTest::TearDown();
    }
    int32_t m_client[2] = {};

    static void ClearInput()
    {
        std::memset(_IO_KeyPressed, 0, sizeof _IO_KeyPressed);
        std::memset(_IO_ButtonPressed, 0, sizeof _IO_ButtonPressed);
        std::memset(_IO_ButtonReleased, 0, sizeof _IO_ButtonReleased);
        g_MousePosX[0] = g_MousePosY[0] = -100;
    }

    // The first instance of an object.
    static CInstance* Find(int object)
    {
        std::vector<CInstance*> found = All(object);
        return found.empty() ? nullptr : found.front();
    }
    static std::vector<CInstance*> All(int object)
    {
        std::vector<CInstance*> found;
        SWithIterator with;
        CInstance* inner = nullptr;
        CInstance* outer = nullptr;
        if (ZTHVL_NewWithIteratorEx(&with, &inner, &outer, object) > 0) {
            do {
                found.push_back(inner);
            } while (ZTHVL_WithIteratorNext(&with, &inner, &outer));
        }
        ZTHVL_DeleteWithIterator(&with, &inner, &outer);
        return found;
    }
    static CInstance* GridObject() { return Find(project::obj_grid); }

    static void Draw()
    {
        CInstance* grid = GridObject();
        Perform_Event(grid, grid, EVENT_DRAW, 0);
    }
    // One press of the left button at (x, y) during a draw of the screen.
    static void Click(double x, double y)
    {
        g_MousePosX[0] = static_cast<int>(x);
        g_MousePosY[0] = static_cast<int>(y);
        _IO_ButtonPressed[0] = 1;
        Draw();
        ClearInput();
    }
    static void Keys(std::initializer_list<int> keys)
    {
        for (int key : keys) _IO_KeyPressed[key] = 1;
        CInstance* grid = GridObject();
        Perform_Event(grid, grid, EVENT_KEYPRESS, 1);
        ClearInput();
    }
    // Entries' steps, as the step stage runs them.
    static void StepEntries() { HandleStep(0); }
    static double G(const ZTVAR& var) { return RealOf(project::Global(var)); }
};

TEST_F(Screen, TheLayoutFollowsTheRoomWithoutRounding)
{
    struct Case {
        int width, height;
        double startx, starty, menu, bar, gridWidth, gridsize, minisY, mini;
    };
    const Case cases[] = {
        {1800, 1000, 60, 940, 300, 1000.0 / 15, 1380, 14.375, 220, 28.75},
        {1366, 768, 1366.0 / 30, 768 - 1366.0 / 30, 1366.0 / 6, 768.0 / 15, 1366 - (1366.0 / 15 + 1366.0 / 6),
         (1366 - (1366.0 / 15 + 1366.0 / 6)) / 96, 0, (1366 - (1366.0 / 15 + 1366.0 / 6)) / 48},
    };
    for (const Case& c : cases) {
        m_room->m_width = c.width;
        m_room->m_height = c.height;
        Call(hvl_Script_scr_grid, GridObject());
        EXPECT_DOUBLE_EQ(G(g_VAR_startx), c.startx) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_starty), c.starty) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_menu_width), c.menu) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_bar_depth), c.bar) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_grid_width), c.gridWidth) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_gridsize), c.gridsize) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_minis_x), c.startx) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_minis_y), c.starty - 48 * c.gridsize - 30) << c.width;
        EXPECT_DOUBLE_EQ(G(g_VAR_minigridsize), c.mini) << c.width;
        if (c.width == 1800) {
            EXPECT_DOUBLE_EQ(G(g_VAR_minis_y), c.minisY);
        }
    }
    EXPECT_NEAR(G(g_VAR_gridsize), 10.909027, 1e-6);
}

TEST_F(Screen, StartUpMakesEmptyGridsOnePreviewEntryAndTheMarkers)
{
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 21; ++y) ASSERT_EQ(ListCell(x, y), -1.0);
    EXPECT_EQ(Cell(95, 47), std::vector<double>(7, 0.0));
    // Every cell holds an array of its own.
    ZTRValue cell;
    ZTHVL_ds_grid_get(cell, m_grid, 0, 0);
    project::SetElement(cell, 3, ZTRValue(5));
    EXPECT_EQ(Cell(0, 0)[3], 5.0);
    EXPECT_EQ(Cell(0, 1)[3], 0.0);

    CInstance* grid = GridObject();
    const std::vector<CInstance*> entries = All(project::obj_drug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(RealOf(Var(entries[0], g_VAR_drug)), 1.0);
    EXPECT_EQ(RealOf(Var(entries[0], g_VAR_written)), 0.0);
    EXPECT_EQ(project::LiveEntry(Var(grid, g_VAR_inst)), entries[0]);
    EXPECT_EQ(grid->m_alarm[2], 2);
    EXPECT_EQ(NextTextHandle(), 1.0);

    // 1800 x 1000: the markers stand 10 pixels inside the grid's edges.
    EXPECT_EQ(Find(project::obj_start)->m_x, 70.0f);
    EXPECT_EQ(Find(project::obj_end)->m_x, 1430.0f);
    EXPECT_EQ(Find(project::obj_end)->m_y, 940.0f);

    // Two steps on, the preview entry follows the editor's profile.
    for (int step = 0; step < 2; ++step) HandleAlarm();
    const std::vector<CInstance*> after = All(project::obj_drug);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(RealOf(Var(after[0], g_VAR_drug)), G(g_VAR_drug));
}

TEST_F(Screen, ShortcutKeysStepTheEditorAndRaiseRequests)
{
    struct Case {
        const char* what;
        std::initializer_list<int> keys;
        double unit, dosage, hour;
        double wantDosage, wantHour, wantSelect;
    };
    const Case cases[] = {
        {"gram profile: Up by 0.1", {38}, 3, 1, 5, 1.1, 5, 1},
        {"other profile: Up by 10", {38}, 1, 995, 5, 1005, 5, 1},
        {"Down at 0 does nothing", {40}, 1, 0, 5, 0, 5, 0},
        {"Right from 22.75", {39}, 1, 0, 22.75, 0, 23, 1},
        {"Right stops at 23", {39}, 1, 0, 23, 0, 23, 0},
        {"Left at 0 does nothing", {37}, 1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetGlobal(g_VAR_unit, c.unit);
        SetGlobal(g_VAR_dosage, c.dosage);
        SetGlobal(g_VAR_hour, c.hour);
        SetGlobal(g_VAR_select, 0);
        Keys(c.keys);
        EXPECT_NEAR(G(g_VAR_dosage), c.wantDosage, 1e-9) << c.what;
        EXPECT_EQ(G(g_VAR_hour), c.wantHour) << c.what;
        EXPECT_EQ(G(g_VAR_select), c.wantSelect) << c.what;
    }

    // The draw event of the same step clamps what a key left.
    SetGlobal(g_VAR_dosage, 1005);
    Draw();
    EXPECT_EQ(G(g_VAR_dosage), 1000.0);

    SetGlobal(g_VAR_enter, 0);
    SetGlobal(g_VAR_clear, 0);
    Keys({13, 27});
    EXPECT_EQ(G(g_VAR_enter), 1.0);
    EXPECT_EQ(G(g_VAR_clear), 1.0);
    EXPECT_EQ(RealOf(Var(All(project::obj_drug)[0], g_VAR_written)), 1.0);
}

TEST_F(Screen, DigitKeysLoadASlotThenWaitThirteenSteps)
{
    WriteSave("3.txt", "1 \r\n2 7.5 100 1 \r\n");
    WriteSave("4.txt", "1 \r\n5 1 10 1 \r\n");
    CInstance* grid = GridObject();
    grid->m_alarm[2] = -1;

    // Main-row and keypad digit of one slot together: neither.
    Keys({50, 98});
    EXPECT_EQ(G(g_VAR_preset), 1.0);
    EXPECT_EQ(grid->m_alarm[3], -1);

    Keys({51});
    EXPECT_EQ(G(g_VAR_preset), 3.0);
    EXPECT_EQ(grid->m_alarm[3], 12);
    ASSERT_EQ(All(project::obj_drug).size(), 1u);
    EXPECT_EQ(RealOf(Var(All(project::obj_drug)[0], g_VAR_drug)), 2.0);

    // The lock counts down only because obj_grid has an Alarm 3 event.
    for (int step = 0; step < 12; ++step) HandleAlarm();
    Keys({52});
    EXPECT_EQ(G(g_VAR_preset), 3.0);
    HandleAlarm();
    EXPECT_EQ(grid->m_alarm[3], -1);
    Keys({100});
    EXPECT_EQ(G(g_VAR_preset), 4.0);
    EXPECT_EQ(RealOf(Var(All(project::obj_drug)[0], g_VAR_drug)), 5.0);
}

TEST_F(Screen, ShiftIsNeverReportedSoArrowsAlwaysUseThePlainSteps)
{
    SetGlobal(g_VAR_drug, 2);
    SetGlobal(g_VAR_unit, 1);
    SetGlobal(g_VAR_dosage, 50);
    Keys({37, 38});
    EXPECT_EQ(G(g_VAR_drug), 2.0);
    EXPECT_EQ(G(g_VAR_dosage), 60.0);
}

// 1800 x 1000: menu_unit 20, button_height 25, text_gap 5, the menu column's
// contents from x 1520; the TIME panel starts at y 400 with rows of 40.
TEST_F(Screen, EditorButtonsSetTheTimeAndKeepItWithinTheDay)
{
    SetGlobal(g_VAR_page, 1);
    CInstance* grid = GridObject();
    struct Case {
        const char* what;
        double x, y, hour;
        double wantHour;
        int wantAlarm5;
    };
    const Case cases[] = {
        {"+15 MIN from 23.5", 1740, 500, 23.5, 23.75, -1},
        {"+15 MIN at 23.75 stays", 1740, 500, 23.75, 23.75, -1},
        {"-15 MIN at 0 stays", 1740, 800, 0, 0, -1},
        {"first column 3:00 with h_zero 7", 1560, 530, 4, 20, 3},
        {"first column 7:00", 1560, 690, 4, 0, 3},
        {"second column 12:00", 1650, 410, 4, 5, 1},
    };
    for (const Case& c : cases) {
        SetGlobal(g_VAR_hour, c.hour);
        SetGlobal(g_VAR_select, 0);
        grid->m_alarm[5] = -1;
        grid->m_alarm[2] = -1;
        Click(c.x, c.y);
        EXPECT_EQ(G(g_VAR_hour), c.wantHour) << c.what;
        EXPECT_EQ(grid->m_alarm[5], c.wantAlarm5) << c.what;
        // A quarter-hour button refreshes in the same frame.
        if (c.wantAlarm5 == -1) {
            EXPECT_EQ(grid->m_alarm[2], 3) << c.what;
        }
    }
}

// The steppers: "+" column x 1520..1650, "-" column 1650..1780, rows of
// 66.67 from y 133.33; the steps follow the unit the frame draws with.
TEST_F(Screen, DosageSteppersFollowTheUnitAndKeepTheDosageInRange)
{
    SetGlobal(g_VAR_page, 1);
    struct Case {
        const char* what;
        double unit, dosage;
        double x, y;
        int clicks;
        double want;
    };
    const Case cases[] = {
        {"gram +0.01 three times", 3, 0, 1580, 160, 3, 0.03},
        {"gram +0.1", 3, 0, 1580, 230, 1, 0.1},
        {"gram -1 stops at 0", 3, 0.5, 1700, 300, 1, 0},
        {"milligram +100 stops at 1000", 1, 950, 1580, 300, 1, 1000},
        {"milligram -10 stops at 0", 1, 5, 1700, 230, 1, 0},
        {"an unknown unit steps by 1", 0, 5, 1580, 160, 1, 6},
    };
    for (const Case& c : cases) {
        SetGlobal(g_VAR_dosage, c.dosage);
        for (int i = 0; i < c.clicks; ++i) {
            // The frame's own refresh reads the unit of the selected profile.
            SetGlobal(g_VAR_unit, c.unit);
            SetGlobal(g_VAR_select, 0);
            Click(c.x, c.y);
        }
        EXPECT_NEAR(G(g_VAR_dosage), c.want, 1e-12) << c.what;
        // The request was served in the same frame: the preview follows.
        EXPECT_NEAR(RealOf(Var(project::LiveEntry(Var(GridObject(), g_VAR_inst)), g_VAR_dosage)), c.want, 1e-12)
            << c.what;
    }
    EXPECT_EQ(TextOf(project::String(GridObject(), ZTRValue(0.01 + 0.01 + 0.01))), "0.03");

    // ENTER with 21 entries in being raises the request and marks nothing.
    SetGlobal(g_VAR_count, 21);
    Click(1600, 940);
    EXPECT_EQ(RealOf(Var(project::LiveEntry(Var(GridObject(), g_VAR_inst)), g_VAR_written)), 0.0);
    EXPECT_EQ(G(g_VAR_written), 0.0);
}

// With a room 1050 high the rows are 70 high: y 210 is the edge shared by
// rows 0 and 1, inside both, and one press acts on both.
TEST_F(Screen, APressOnASharedEdgeActsOnBothButtons)
{
    m_room->m_height = 1050;
    g_ClientHeight = 1050;
    Call(hvl_Script_scr_grid, GridObject());
    SetGlobal(g_VAR_page, 1);
    SetGlobal(g_VAR_unit, 1);
    SetGlobal(g_VAR_dosage, 0);
    Click(1580, 210);
    EXPECT_EQ(G(g_VAR_dosage), 11.0);
}

TEST_F(Screen, EnterWithTheButtonSavesTheEnteredEntry)
{
    SetGlobal(g_VAR_page, 1);
    StepEntries();
    const double dosage = RealOf(Var(All(project::obj_drug)[0], g_VAR_dosage));
    Click(1600, 940);  // ENTER
    EXPECT_EQ(G(g_VAR_drug), G(g_VAR_drugs_max));
    EXPECT_EQ(G(g_VAR_enter), 0.0);
    char line[64];
    std::snprintf(line, sizeof line, "1 \r\n1 0 %g 1 \r\n", dosage);
    EXPECT_EQ(ReadSave("1.txt"), line);
    // The entered entry and a new preview entry.
    EXPECT_EQ(All(project::obj_drug).size(), 2u);
    StepEntries();
    EXPECT_EQ(G(g_VAR_written), 1.0);
}

TEST_F(Screen, ClearLeavesOneEmptyPreviewEntryAndSavesTheSlot)
{
    WriteSave("1.txt", "1 \r\n2 7.5 100 1 \r\n");
    Keys({49});
    ASSERT_EQ(All(project::obj_drug).size(), 1u);
    CInstance* grid = GridObject();
    grid->m_alarm[1] = -1;
    SetGlobal(g_VAR_select, 0);
    Click(40, 30);  // CLEAR
    const std::vector<CInstance*> entries = All(project::obj_drug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(RealOf(Var(entries[0], g_VAR_drug)), 30.0);
    EXPECT_EQ(RealOf(Var(entries[0], g_VAR_dosage)), 0.0);
    EXPECT_EQ(grid->m_alarm[1], 2);
    EXPECT_EQ(ReadSave("1.txt"), "0 \r\n");
}

TEST_F(Screen, TopBarSwitchesAndViewLimits)
{
    struct Case {
        const char* what;
        double x;
        const ZTVAR* var;
        double before, after;
    };
    // <<< at x 120..148, >>> at 230..258, ZOOM 160..220, EFFECT 280..350.
    const Case cases[] = {
        {"<<< wraps h_zero 0 to 23", 130, &g_VAR_h_zero, 0, 23},
        {">>> wraps h_zero 23 to 0", 240, &g_VAR_h_zero, 23, 0},
        {"ZOOM switches to the 12-hour view", 190, &g_VAR_hr24, 1, 0},
        {"EFFECT switches the effect view off", 300, &g_VAR_effect, 1, 0},
        {"LINES switches the curve lines on", 400, &g_VAR_lines, 0, 1},
        {"INDICATOR switches the markers on", 500, &g_VAR_indicator, 0, 1},
    };
    for (const Case& c : cases) {
        SetGlobal(*c.var, c.before);
        Click(c.x, 30);
        EXPECT_EQ(G(*c.var), c.after) << c.what;
    }
    // In the 12-hour view <<< and >>> move the zoom, which stops at 0 and 12.
    SetGlobal(g_VAR_hr24, 0);
    SetGlobal(g_VAR_h_zero, 7);
    for (const auto& [x, before, after] : {std::tuple{130.0, 0.0, 0.0}, std::tuple{240.0, 12.0, 12.0},
                                           std::tuple{240.0, 11.0, 12.0}}) {
        SetGlobal(g_VAR_zoom_hr, before);
        Click(x, 30);
        EXPECT_EQ(G(g_VAR_zoom_hr), after) << x << " from " << before;
    }
    EXPECT_EQ(G(g_VAR_h_zero), 7.0);
}

// The addresses that reach the desktop's opener while it lives; the opener
// is replaced, so nothing is opened.
class OpenedAddresses {
public:
    OpenedAddresses() : m_saved(Host_SetURLOpener(&Record)) { s_opened.clear(); }
    ~OpenedAddresses() { Host_SetURLOpener(m_saved); }
    OpenedAddresses(const OpenedAddresses&) = delete;
    OpenedAddresses& operator=(const OpenedAddresses&) = delete;
    const std::vector<std::string>& opened() const { return s_opened; }

private:
    static int Record(const char* address)
    {
        s_opened.emplace_back(address);
        return 0;
    }
    static inline std::vector<std::string> s_opened;
    HostURLOpener m_saved;
};

TEST_F(Screen, HelpOpensTheAddressTheSettingsNameElseTheDocumentationPage)
{
    OpenedAddresses urls;
    Click(570, 30);  // HELP
    ASSERT_EQ(urls.opened().size(), 1u);
    EXPECT_EQ(urls.opened()[0], "https://pellary2.org/help");
    // Reading the setting writes no settings file.
    EXPECT_FALSE(std::ifstream(SavePath("options.ini")).good());

    WriteSave("options.ini", "[Pellary2]\r\nHelpAddress=https://example.org/calculator\r\n");
    Click(570, 30);
    ASSERT_EQ(urls.opened().size(), 2u);
    EXPECT_EQ(urls.opened()[1], "https://example.org/calculator");
    EXPECT_EQ(ReadSave("options.ini"), "[Pellary2]\r\nHelpAddress=https://example.org/calculator\r\n");

    // An address of another scheme in the settings is not handed on.
    WriteSave("options.ini", "[Pellary2]\r\nHelpAddress=smb://example.org/share\r\n");
    Click(570, 30);
    EXPECT_EQ(urls.opened().size(), 2u);
}

// A HelpAddress that url_open would stop the game for, or would refuse, is
// shown to the user with the reason and the setting to copy; nothing is
// opened and the calculator goes on. Headless, the notice is written to
// standard error; where a panel can show, it is a panel with Copy.
TEST_F(Screen, HelpWithASettingThatCannotBeOpenedShowsItAndGoesOn)
{
    OpenedAddresses urls;
    const std::string noScheme = "it names no scheme (such as https:) and no file of the game (HelpAddress in options.ini)";
    const std::string fileScheme = "file addresses are not opened (HelpAddress in options.ini)";
    const std::string scheme = "only http, https and mailto addresses are opened";
    struct Case {
        const char* setting;
        std::string reason;
    };
    const Case cases[] = {
        {"example.org/help", noScheme},
        {"c:help.html", noScheme},
        {"file:///etc/passwd", fileScheme},
        {"FILE:/etc/passwd", fileScheme},
        {"ftp://example.org/notes", scheme},
        {"javascript:alert(1)", scheme},
    };
    for (const Case& c : cases) {
        WriteSave("options.ini", std::string("[Pellary2]\r\nHelpAddress=") + c.setting + "\r\n");
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(Click(570, 30)) << c.setting;  // HELP
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(Code_Error_Occured) << c.setting;
        EXPECT_EQ(shown, "The address could not be opened: " + c.reason + ". You can copy it and open it yourself:\n" +
                             c.setting + "\n");
        EXPECT_TRUE(urls.opened().empty()) << c.setting;
    }

    // A panel with the setting and Copy, which the user presses before OK.
    ZTPanel_SetScript({{ZTPanelStep::kPress, "Copy", ""}, {ZTPanelStep::kPress, "OK", ""}});
    Click(570, 30);
    Mac_ServePanels();
    EXPECT_EQ(ZTPanel_ScriptRemaining(), 0u) << "the notice's Copy and OK were pressed";
    ZTPanel_SetScript({});

    // The calculator goes on: a setting that can be opened is, at the next press.
    WriteSave("options.ini", "[Pellary2]\r\nHelpAddress=https://example.org/notes\r\n");
    Click(570, 30);
    EXPECT_EQ(urls.opened(), std::vector<std::string>{"https://example.org/notes"});
}

TEST_F(Screen, BackAndNextChangeThePageOneFrameLaterWithinItsRange)
{
    Click(1540, 20);  // BACK on page 0
    Draw();
    EXPECT_EQ(G(g_VAR_page), 0.0);
    Click(1740, 20);  // NEXT
    EXPECT_EQ(G(g_VAR_page), 0.0);
    Draw();
    EXPECT_EQ(G(g_VAR_page), 1.0);
}

TEST_F(Screen, ACompoundRowSelectsItsProfile)
{
    // Rows from y 129.17, 25 high: row 3 is profile 4.
    Click(1600, 129.17 + 3 * 25 + 10);
    EXPECT_EQ(G(g_VAR_drug), 4.0);
    // The refresh ran in the same frame: the preview entry has profile 4.
    EXPECT_EQ(G(g_VAR_select), 0.0);
    EXPECT_EQ(RealOf(Var(project::LiveEntry(Var(GridObject(), g_VAR_inst)), g_VAR_drug)), 4.0);
}

TEST_F(Screen, ATapBetweenTwoStepsSelectsACompoundRow)
{
    // A touchpad tap: press and release reach the view before the step that latches them.
    IO_Init();
    const int32_t device[2] = {g_DeviceWidth, g_DeviceHeight};
    g_DeviceWidth = 1800;
    g_DeviceHeight = 1000;
    ZTGLView view;
    view.setFrame(ZTRect{0, 0, 1800, 1000});
    HostEvent tap;
    tap.x = 1600;
    tap.y = 129.17 + 3 * 25 + 10;  // compound row 4
    for (HostEventKind kind : {HostEventKind::kButtonDown, HostEventKind::kButtonUp}) {
        tap.kind = kind;
        view.handleInputEvent(tap);
    }
    IO_Start_Step();
    Draw();
    g_DeviceWidth = device[0];
    g_DeviceHeight = device[1];
    IO_Quit();
    EXPECT_EQ(G(g_VAR_drug), 4.0);
}

TEST_F(Screen, AnEditedProfileFileStillRunsAndTellsEachFaultOnce)
{
    const std::string slot = "2 \r\n2 7.5 100 1 \r\n5 1 10 1 \r\n";
    WriteSave("2.txt", slot);
    const std::string edited = EditedProfiles(ReadSave("list.txt"));
    WriteSave("list.txt", edited);
    ConsoleCopy console;
    CInstance* grid = GridObject();
    // scr_drug(profile, dosage, hour, tolerance, written)
    const ZTRValue missing =
        Call(hvl_Script_scr_drug, grid, {ZTRValue(30), ZTRValue(10), ZTRValue(0), ZTRValue(1), ZTRValue(0)});
    const ZTRValue unknownColour =
        Call(hvl_Script_scr_drug, grid, {ZTRValue(1), ZTRValue(20), ZTRValue(4), ZTRValue(1), ZTRValue(0)});
    for (int frame = 0; frame < 3; ++frame) {
        StepEntries();
        Draw();
    }
    CInstance* empty = project::LiveEntry(missing);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(TextOf(Var(empty, g_VAR_name)), "");
    EXPECT_EQ(RealOf(Var(empty, g_VAR_b_dosage)), 0.0);
    EXPECT_EQ(RealOf(Var(empty, g_VAR_unit)), 0.0);
    CInstance* uncoloured = project::LiveEntry(unknownColour);
    ASSERT_NE(uncoloured, nullptr);
    for (const ZTVAR* channel : {&g_VAR_red, &g_VAR_green, &g_VAR_blue})
        EXPECT_EQ(RealOf(Var(uncoloured, *channel)), 0.0) << channel->pName;

    const std::string text = console.Text();
    auto count = [&text](const std::string& line) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("list.txt: profile 30 is missing; it reads as an empty profile (base dosage 0)\n"), 1) << text;
    EXPECT_EQ(count("list.txt: profile 1 has colour 12, outside 1 to 11; it adds no colour of its own\n"), 1) << text;
    EXPECT_EQ(ReadSave("list.txt"), edited);
    EXPECT_EQ(ReadSave("2.txt"), slot);
}

TEST_F(Screen, SlotButtonsLoadOnlyWhileTheSumsAreIdle)
{
    WriteSave("4.txt", "2 \r\n2 7.5 100 1 \r\n5 1 10 1 \r\n");
    SetGlobal(g_VAR_page, 2);
    CInstance* grid = GridObject();
    grid->m_alarm[1] = 2;
    Click(1696, 110);  // slot 4
    EXPECT_EQ(G(g_VAR_preset), 1.0);
    grid->m_alarm[1] = -1;
    Click(1696, 110);
    EXPECT_EQ(G(g_VAR_preset), 4.0);
    EXPECT_EQ(grid->m_alarm[3], 12);
    // The two loaded entries and the new preview entry.
    EXPECT_EQ(All(project::obj_drug).size(), 3u);

    // Slot 5 has no file: it becomes the current slot, the entries stay.
    std::remove(SavePath("5.txt").c_str());
    grid->m_alarm[1] = -1;
    grid->m_alarm[3] = -1;
    Click(1754, 110);
    EXPECT_EQ(G(g_VAR_preset), 5.0);
    EXPECT_EQ(grid->m_alarm[3], 12);
    EXPECT_EQ(All(project::obj_drug).size(), 3u);
}

TEST_F(Screen, EnterInTheStepOfASlotClickKeepsTheSlotJustLoaded)
{
    const std::string slot = "2 \r\n2 7.5 100 1 \r\n5 1 10 1 \r\n";
    WriteSave("4.txt", slot);
    SetGlobal(g_VAR_page, 2);
    GridObject()->m_alarm[1] = -1;
    // One step: the Enter key, the entries' steps, then a click on slot 4 in the draw.
    Keys({13});
    StepEntries();
    Click(1696, 110);
    EXPECT_EQ(G(g_VAR_preset), 4.0);
    EXPECT_EQ(ReadSave("4.txt"), slot) << "the entered entry went with the load; nothing is saved over the slot";
    // The loaded entries and a new preview entry; the loaded ones take their rows in the next step.
    EXPECT_EQ(All(project::obj_drug).size(), 3u);
    StepEntries();
    EXPECT_EQ(G(g_VAR_written), 2.0);
}

TEST_F(Screen, PickingAScheduleRowSavesTheOtherEntriesWithoutAHole)
{
    for (double hour : {5.0, 12.0, 9.0}) {
        ZTRValue fields[] = {ZTRValue(2), ZTRValue(100), ZTRValue(hour), ZTRValue(1), ZTRValue(1)};
        Call(hvl_Script_scr_drug, GridObject(), {fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    StepEntries();
    ASSERT_EQ(G(g_VAR_written), 3.0);
    SetGlobal(g_VAR_page, 2);
    // Schedule row 2 (y 154.17..179.17) shows list row 1, the entry at 12.
    Click(1600, 165);
    EXPECT_EQ(G(g_VAR_hour), 12.0);
    EXPECT_EQ(G(g_VAR_drug), 2.0);
    EXPECT_EQ(ReadSave("1.txt"), "2 \r\n2 5 100 1 \r\n2 9 100 1 \r\n");
    StepEntries();
    EXPECT_EQ(G(g_VAR_written), 2.0);
}

// The texts that draw_text and draw_text_transformed are given while it
// lives, with where they go; the texts are still drawn.
class DrawnTexts {
public:
    struct Drawn {
        std::string text;
        double x, y;
    };
    DrawnTexts()
    {
        s_self = this;
        for (int i = 0; i < 2; ++i) {
            m_saved[i] = the_functions[Ids()[i]].f_routine;
            the_functions[Ids()[i]].f_routine = i == 0 ? &Plain : &Transformed;
        }
    }
    ~DrawnTexts()
    {
        for (int i = 0; i < 2; ++i) the_functions[Ids()[i]].f_routine = m_saved[i];
        s_self = nullptr;
    }
    DrawnTexts(const DrawnTexts&) = delete;
    DrawnTexts& operator=(const DrawnTexts&) = delete;

    // The texts drawn at the left edge of the menu column's contents, below y.
    std::vector<std::string> InColumnBelow(double y) const
    {
        std::vector<std::string> texts;
        for (const Drawn& d : m_drawn)
            if (d.x == 1520 && d.y > y) texts.push_back(d.text);
        return texts;
    }
    bool Has(const std::string& text) const
    {
        for (const Drawn& d : m_drawn)
            if (d.text == text) return true;
        return false;
    }

private:
    static std::array<int, 2> Ids() { return {g_FUNC_draw_text.id, g_FUNC_draw_text_transformed.id}; }
    static void Record(int which, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
    {
        const ZTRValue text = project::Builtin(self, other, g_FUNC_string, {*static_cast<ZTRValue*>(&args[2])});
        s_self->m_drawn.push_back({TextOf(text), RealOf(args[0]), RealOf(args[1])});
        s_self->m_saved[which](result, self, other, argc, args);
    }
    static void Plain(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
    {
        Record(0, result, self, other, argc, args);
    }
    static void Transformed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
    {
        Record(1, result, self, other, argc, args);
    }

    static inline DrawnTexts* s_self = nullptr;
    TRoutine m_saved[2] = {};
    std::vector<Drawn> m_drawn;
};

// Default profiles: 1 LSD in ug, 2 2CB in mg, 4 Shrooms in g; h_zero 7.
TEST_F(Screen, ScheduleRowsReadNameDosageUnitAndClockEarliestFirst)
{
    SetGlobal(g_VAR_page, 2);
    {
        DrawnTexts drawn;
        Draw();
        EXPECT_TRUE(drawn.Has("SCHEDULE"));
        // Only the preview entry exists: no row.
        EXPECT_EQ(drawn.InColumnBelow(120), std::vector<std::string>{});
    }

    struct Entry {
        double drug, dosage, hour;
    };
    const Entry entries[] = {{2, 100, 17.25}, {4, 2.5, 2.75}, {2, 100, 3}, {1, 100, 0.75}, {2, 100, 17}};
    for (const Entry& e : entries) {
        Call(hvl_Script_scr_drug, GridObject(),
             {ZTRValue(e.drug), ZTRValue(e.dosage), ZTRValue(e.hour), ZTRValue(1), ZTRValue(1)});
    }
    StepEntries();
    Perform_Event(GridObject(), GridObject(), EVENT_ALARM, 2);
    StepEntries();

    DrawnTexts drawn;
    Draw();
    // On the hour the time is drawn a second time with two zeros over it; past
    // midnight the hours start again from 0.
    const std::vector<std::string> want = {
        "LSD 100ug 7:45",  "Shrooms 2.50g 9:45", "2CB 100mg 10:0", "2CB 100mg 10:00",
        "2CB 100mg 0:0",   "2CB 100mg 0:00",     "2CB 100mg 0:15",
    };
    EXPECT_EQ(drawn.InColumnBelow(120), want);
}

// A slot whose entries name no profile (0 reads the header's block, 99 lies
// past the last) loads with the others, and the screen goes on: its frames
// and schedule draw, only the entry of a profile draws a curve, the next save
// keeps all three, and the next slot loads.
TEST_F(Screen, ASlotOfEntriesThatNameNoProfileLoadsAndTheScreenGoesOn)
{
    WriteSave("2.txt", "3 \r\n0 3 100 1 \r\n99 5 100 1 \r\n2 7.5 100 1 \r\n");
    WriteSave("3.txt", "1 \r\n5 1 10 1 \r\n");
    static std::vector<double> strokesBy;
    strokesBy.clear();
    Function_Replace("draw_line_width", [](RValue&, CInstance* self, CInstance*, int, RValue*) {
        if (self != nullptr && self->m_ObjectIndex == project::obj_drug)
            strokesBy.push_back(RealOf(project::Var(self, g_VAR_drug)));
    });
    SetGlobal(g_VAR_lines, 1);
    SetGlobal(g_VAR_page, 2);
    Keys({50});
    ASSERT_EQ(G(g_VAR_preset), 2.0);
    const auto frame = [] {
        HandleAlarm();
        StepEntries();
        Draw();
        for (CInstance* entry : All(project::obj_drug)) Perform_Event(entry, entry, EVENT_DRAW, EVENT_DRAW_END);
    };
    for (int n = 0; n < 3; ++n) frame();
    {
        DrawnTexts drawn;
        frame();
        EXPECT_TRUE(drawn.Has("2CB 100mg 14:30")) << "the schedule draws";
    }
    EXPECT_FALSE(Code_Error_Occured);
    EXPECT_EQ(G(g_VAR_written), 3.0);
    EXPECT_GT(std::count(strokesBy.begin(), strokesBy.end(), 2.0), 0);
    EXPECT_EQ(std::count(strokesBy.begin(), strokesBy.end(), 0.0), 0) << "an entry of no profile draws no curve";
    EXPECT_EQ(std::count(strokesBy.begin(), strokesBy.end(), 99.0), 0) << "an entry of no profile draws no curve";

    Call(hvl_Script_scr_save, GridObject(), {ZTRValue(2)});
    std::vector<std::string> lines;
    const std::string saved = ReadSave("2.txt");
    for (size_t at = 0, end; (end = saved.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(saved.substr(at, end - at));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "3 ");
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"3 ", "0 3 100 1 ", "2 7.5 100 1 ", "99 5 100 1 "}));

    for (int step = 0; step < 12; ++step) HandleAlarm();
    Keys({51});
    ASSERT_EQ(G(g_VAR_preset), 3.0);
    StepEntries();
    std::vector<double> drugs;
    for (CInstance* entry : All(project::obj_drug)) drugs.push_back(RealOf(Var(entry, g_VAR_drug)));
    EXPECT_NE(std::find(drugs.begin(), drugs.end(), 5.0), drugs.end());
    EXPECT_EQ(std::count(drugs.begin(), drugs.end(), 0.0), 0);
    EXPECT_EQ(NextTextHandle(), 1.0);
}

// The compound list reads the profile file in every frame: an edit between
// two frames shows in the next one, also an edit of a file written long
// before that keeps its size and lands within the same second.
TEST_F(Screen, AnEditOfTheProfileFileShowsInTheNextFrame)
{
    const std::string path = SavePath("list.txt");
    struct timespec old;
    clock_gettime(CLOCK_REALTIME, &old);
    old.tv_sec -= 3600;
    old.tv_nsec = 500000000;
    const struct timespec aged[2] = {old, old};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), aged, 0), 0);
    for (int frame = 0; frame < 2; ++frame) {
        DrawnTexts drawn;
        Draw();
        EXPECT_TRUE(drawn.Has("LSD")) << "frame " << frame;
    }
    std::string text = ReadSave("list.txt");
    const size_t at = text.find("LSD\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 3, "XYZ");
    {
        std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
        rewrite << text;
    }
    const struct timespec sameSecond[2] = {{old.tv_sec, old.tv_nsec + 1}, {old.tv_sec, old.tv_nsec + 1}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), sameSecond, 0), 0);
    DrawnTexts drawn;
    Draw();
    EXPECT_TRUE(drawn.Has("XYZ"));
    EXPECT_FALSE(drawn.Has("LSD"));
}

TEST_F(Screen, WrittenEntriesAreReSortedByDecreasingHour)
{
    for (double hour : {5.0, 12.0, 9.0}) {
        ZTRValue fields[] = {ZTRValue(2), ZTRValue(100), ZTRValue(hour), ZTRValue(1), ZTRValue(1)};
        Call(hvl_Script_scr_drug, GridObject(), {fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    StepEntries();
    Perform_Event(GridObject(), GridObject(), EVENT_ALARM, 2);
    StepEntries();
    EXPECT_EQ(ListCell(1, 0), 12.0);
    EXPECT_EQ(ListCell(1, 1), 9.0);
    EXPECT_EQ(ListCell(1, 2), 5.0);
    EXPECT_EQ(G(g_VAR_written), 3.0);
}

TEST_F(Screen, TheRefreshKeepsAChangedDosageAndLeavesAnEnteredEntryAlone)
{
    struct Case {
        const char* what;
        double drug, dosage;
        bool entered;
        double wantDosage, wantBase;
        size_t wantEntries;
    };
    // Profile 30 (the start's) has base dosage 0, profile 1 100, profile 2 20.
    const Case cases[] = {
        {"an untouched dosage follows the new profile", 1, 0, false, 100, 100, 1},
        {"a changed dosage stays", 2, 55, false, 55, 20, 1},
        {"after an entry was entered nothing is destroyed", 2, 20, true, 20, 20, 2},
    };
    CInstance* grid = GridObject();
    for (const Case& c : cases) {
        SetGlobal(g_VAR_drug, c.drug);
        SetGlobal(g_VAR_dosage, c.dosage);
        if (c.entered) project::MakeUndefined(Var(grid, g_VAR_inst));
        Perform_Event(grid, grid, EVENT_ALARM, 2);
        EXPECT_EQ(G(g_VAR_dosage), c.wantDosage) << c.what;
        EXPECT_EQ(RealOf(Var(grid, g_VAR_b_d)), c.wantBase) << c.what;
        EXPECT_EQ(All(project::obj_drug).size(), c.wantEntries) << c.what;
        CInstance* preview = project::LiveEntry(Var(grid, g_VAR_inst));
        ASSERT_NE(preview, nullptr) << c.what;
        EXPECT_EQ(RealOf(Var(preview, g_VAR_drug)), c.drug) << c.what;
        EXPECT_EQ(RealOf(Var(preview, g_VAR_dosage)), c.wantDosage) << c.what;
        EXPECT_EQ(G(g_VAR_select), 0.0) << c.what;
        EXPECT_EQ(grid->m_alarm[1], 2) << c.what;
    }
    EXPECT_EQ(NextTextHandle(), 1.0);
}

TEST_F(Screen, WithoutTheProfileFileTheScreenStillDrawsAndRefreshes)
{
    std::remove(SavePath("list.txt").c_str());
    CInstance* grid = GridObject();
    SetGlobal(g_VAR_dosage, 40);
    Click(1600, 129.17 + 3 * 25 + 10);  // compound row 4
    EXPECT_EQ(G(g_VAR_drug), 4.0);
    EXPECT_EQ(Var(grid, g_VAR_current).kind, VALUE_UNDEFINED);
    Perform_Event(grid, grid, EVENT_ALARM, 2);
    EXPECT_EQ(Var(grid, g_VAR_b_d).kind, VALUE_UNDEFINED);
    EXPECT_EQ(G(g_VAR_dosage), 40.0);
    CInstance* preview = project::LiveEntry(Var(grid, g_VAR_inst));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(RealOf(Var(preview, g_VAR_drug)), 4.0);
    EXPECT_EQ(NextTextHandle(), 1.0);
}

TEST_F(Screen, EqualHoursAreReCreatedInTheirListOrder)
{
    const double entries[][2] = {{5, 10}, {12, 20}, {12, 30}};  // hour, dosage
    std::vector<CInstance*> old;
    for (const auto& e : entries) {
        const ZTRValue id =
            Call(hvl_Script_scr_drug, GridObject(), {ZTRValue(2), ZTRValue(e[1]), ZTRValue(e[0]), ZTRValue(1), ZTRValue(1)});
        old.push_back(project::LiveEntry(id));
    }
    StepEntries();
    Perform_Event(GridObject(), GridObject(), EVENT_ALARM, 2);
    StepEntries();
    const double want[][2] = {{12, 20}, {12, 30}, {5, 10}};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(ListCell(1, row), want[row][0]) << row;
        EXPECT_EQ(ListCell(2, row), want[row][1]) << row;
    }
    EXPECT_EQ(G(g_VAR_written), 3.0);
    for (CInstance* entry : old) {
        for (CInstance* live : All(project::obj_drug)) EXPECT_NE(live, entry);
    }
}

TEST_F(Screen, PeakReleaseEndsTheExtensionOnlyBelowTheShareOfPeakedColumns)
{
    CInstance* grid = GridObject();
    SetGlobal(g_VAR_peak_percentage, 0.25);
    for (const auto& [peaked, want] : {std::pair{10.0, 0.0}, std::pair{24.0, 1.0}, std::pair{30.0, 1.0}}) {
        SetGlobal(g_VAR_extend, 1);
        SetGlobal(g_VAR_peaked, peaked);
        Perform_Event(grid, grid, EVENT_ALARM, 0);
        EXPECT_EQ(G(g_VAR_extend), want) << peaked;
    }
}

TEST_F(Screen, CellColoursFollowTheAmountsAndTheTolerance)
{
    struct Case {
        const char* what;
        double effect, amount;
        double wantRed;
    };
    // One covered cell in column 0; base 400, tolerance constant 0.018.
    const Case cases[] = {
        {"profile colours: the base amount is full red", 0, 400, 255},
        {"profile colours: twice the base is capped", 0, 800, 255},
        {"profile colours: half the base", 0, 200, 127.5},
        {"effect view: the column's own total fades it", 1, 20, 255 * (20 * (1 - 20 * 0.018)) / 400},
        {"effect view: a total of 1 / constant fades it out", 1, 1 / 0.018, 0},
    };
    CInstance* grid = GridObject();
    SetGlobal(g_VAR_p_tol_constant, 0.018);
    for (const Case& c : cases) {
        ZTRValue cell;
        ZTHVL_ds_grid_get(cell, m_grid, 0, 0);
        project::SetElement(cell, 3, ZTRValue(c.amount));
        project::SetElement(cell, 6, ZTRValue(1));
        SetGlobal(g_VAR_effect, c.effect);
        Call(hvl_Script_scr_sum, grid);
        project::DrawHourGrid(grid, grid);
        EXPECT_NEAR(Cell(0, 0)[0], c.wantRed, 1e-9) << c.what;
        EXPECT_EQ(Cell(0, 1)[0], 0.0) << c.what;
    }
}

// The colour pass writes a cell's channels through the copy ds_grid_get
// gives, as the script does: into the grid's own array when it belongs to the
// screen or arrays are shared on write, into a private copy (the grid's array
// untouched) when it belongs to another instance and is copied on write.
TEST_F(Screen, CellChannelsLandInTheGridOnlyWhereTheScriptsWriteWould)
{
    struct Case {
        bool ownArray, copyOnWrite;
        bool written;
    };
    const Case cases[] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, true}};
    CInstance* grid = GridObject();
    CInstance* other = Make(project::obj_drug);
    const bool savedCopyOnWrite = g_fCopyOnWriteEnabled;
    SetGlobal(g_VAR_effect, 0);
    for (const Case& c : cases) {
        g_CurrentArrayOwner = c.ownArray ? grid : other;
        ZTRValue cell = project::Builtin(nullptr, nullptr, g_FUNC_array_create, {ZTRValue(7), ZTRValue(0)});
        project::SetElement(cell, 0, ZTRValue(-1));
        project::SetElement(cell, 3, ZTRValue(400));
        project::SetElement(cell, 6, ZTRValue(1));
        ZTHVL_ds_grid_set(m_grid, 0, 0, cell);
        // As the draw event runs it.
        g_CurrentArrayOwner = grid;
        g_fCopyOnWriteEnabled = c.copyOnWrite;
        project::DrawHourGrid(grid, grid);
        g_fCopyOnWriteEnabled = savedCopyOnWrite;
        EXPECT_EQ(Cell(0, 0)[0], c.written ? 255.0 : -1.0) << "own array " << c.ownArray << ", copy on write "
                                                            << c.copyOnWrite;
    }
}

TEST_F(Screen, StatusTextsOfUnitsAndClockTimes)
{
    CInstance* grid = GridObject();
    struct Case {
        double hour, zero;
        const char* clock;
    };
    const Case clocks[] = {{17.75, 7, "0:45"}, {3, 7, "10:00"}, {16.75, 7, "23:45"}, {6.25, 7, "13:15"}};
    for (const Case& c : clocks)
        EXPECT_EQ(TextOf(project::ClockText(grid, ZTRValue(c.hour), ZTRValue(c.zero))), c.clock) << c.hour;
    const std::pair<double, const char*> units[] = {{1, "mg"}, {2, "ug"}, {3, "g"}, {0, "0"}};
    for (const auto& [code, text] : units) EXPECT_EQ(TextOf(project::UnitText(grid, ZTRValue(code))), text);
}

TEST_F(Screen, MarkersDragWithinTheGridAndStayApart)
{
    SetGlobal(g_VAR_indicator, 1);
    CInstance* start = Find(project::obj_start);
    CInstance* end = Find(project::obj_end);
    const auto gui = [&](double x, double y, bool press, bool release) {
        g_MousePosX[0] = static_cast<int>(x);
        g_MousePosY[0] = static_cast<int>(y);
        _IO_ButtonPressed[0] = press ? 1 : 0;
        _IO_ButtonReleased[0] = release ? 1 : 0;
        Perform_Event(start, start, EVENT_DRAW, EVENT_DRAW_GUI);
        Perform_Event(end, end, EVENT_DRAW, EVENT_DRAW_GUI);
    };
    gui(72, 600, true, false);  // grab the start marker
    EXPECT_EQ(RealOf(Var(start, g_VAR_lock)), 1.0);
    gui(30, 600, false, false);  // past the left edge
    EXPECT_EQ(start->m_x, 70.0f);
    gui(1420, 600, false, false);  // up to the end marker
    EXPECT_EQ(start->m_x, 1405.0f);
    gui(700, 600, false, true);
    EXPECT_EQ(start->m_x, 700.0f);
    EXPECT_EQ(RealOf(Var(start, g_VAR_lock)), 0.0);
    gui(900, 600, false, false);
    EXPECT_EQ(start->m_x, 700.0f);

    // The end marker, mirrored: while it is dragged a press on the start
    // marker grabs nothing, and it stops 25 right of the start marker and
    // 10 inside the right edge.
    gui(1432, 600, true, false);
    EXPECT_EQ(RealOf(Var(end, g_VAR_lock)), 1.0);
    gui(702, 600, true, false);
    EXPECT_EQ(RealOf(Var(start, g_VAR_lock)), 0.0);
    EXPECT_EQ(start->m_x, 700.0f);
    EXPECT_EQ(end->m_x, 725.0f);
    gui(1500, 600, false, true);
    EXPECT_EQ(end->m_x, 1430.0f);
    EXPECT_EQ(RealOf(Var(end, g_VAR_lock)), 0.0);

    // Hidden markers neither draw nor move.
    SetGlobal(g_VAR_indicator, 0);
    gui(1430, 600, true, false);
    EXPECT_EQ(RealOf(Var(end, g_VAR_lock)), 0.0);
}

TEST_F(Screen, TheTableViewOfAGridReturnsZero)
{
    const int grid = ZTHVL_ds_grid_create(2, 3);
    Builtin(g_FUNC_ds_grid_clear, {ZTRValue(grid), ZTRValue(1)});
    EXPECT_EQ(RealOf(Call(hvl_Script_scr_draw_ds, GridObject(), {ZTRValue(grid), ZTRValue(10), ZTRValue(20)})), 0.0);
    const int empty = ZTHVL_ds_grid_create(0, 0);
    EXPECT_EQ(RealOf(Call(hvl_Script_scr_draw_ds, GridObject(), {ZTRValue(empty), ZTRValue(0), ZTRValue(0)})), 0.0);
}


// The hour grid drawn by the graphics device on a real context, read back at
// cell centres through a 64-pixel view of the room around the grid's
// bottom-left corner.
struct Device : DeviceTest {
    using DeviceTest::kSize;
    using DeviceTest::Rgb;
    using DeviceTest::s_open;
    using DeviceTest::SetUpTestSuite;
    using DeviceTest::TearDownTestSuite;
};

class HourGridPixels : public Screen {
protected:
    static void SetUpTestSuite() { Device::SetUpTestSuite(); }
    static void TearDownTestSuite() { Device::TearDownTestSuite(); }
    void SetUp() override
    {
        if (!Device::s_open) GTEST_SKIP() << "no OpenGL 2.1 context on this host";
        Screen::SetUp();
        // Each test's game ends its textures, the blank one among them.
        _CreateBlankTexture();
        Graphics::ResetVBuffers();
        g_States.Reset();
        GR_D3D_Settings_Init();
        GR_3D_Transform_Set_Identity();
        GR_D3D_Set_View_Port(0, 0, Device::kSize, Device::kSize);
        GR_D3D_Set_View_Area(kLeft, kTop, Device::kSize, Device::kSize, 0);
        GR_3D_Set_Depth(0);
        GR_Draw_Clear(0xFF000000);
    }
    void TearDown() override
    {
        if (!Device::s_open) return;
        Graphics::Flush();
        // The game's texture pages point into its image: they go while it
        // is still the loaded image.
        _DestroyBlankTexture();
        GR_Texture_End();
        Screen::TearDown();
    }

    // One entry of drug 1 at hour 0, its sums worked out.
    void OneEntry()
    {
        Call(hvl_Script_scr_drug, GridObject(), {ZTRValue(1), ZTRValue(100), ZTRValue(0), ZTRValue(1), ZTRValue(1)});
        StepEntries();
        Call(hvl_Script_scr_sum, GridObject());
    }
    // The grid drawn alone on black, its batches sent again or built anew.
    void DrawGrid(bool repeats)
    {
        Graphics::g_RepeatBatches = repeats;
        GR_Draw_Clear(0xFF000000);
        project::SetAlpha(1);
        project::SetColour(16777215);
        project::DrawHourGrid(GridObject(), GridObject());
        Graphics::Flush();
        Graphics::g_RepeatBatches = true;
    }
    static std::vector<uint32_t> Image()
    {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < Device::kSize; ++y)
            for (int x = 0; x < Device::kSize; ++x) pixels.push_back(Device::Rgb(x, y));
        return pixels;
    }

    // The window pixel at the centre of hour-grid cell (c, r), 1800 x 1000.
    static uint32_t AtCell(int c, int r)
    {
        const double x = 60 + 14.375 * (c + 0.5) - kLeft;
        const double y = 940 - 14.375 * (r + 0.5) - kTop;
        return Device::Rgb(static_cast<int>(x), static_cast<int>(y));
    }
    static constexpr float kLeft = 56, kTop = 880;
};

TEST_F(HourGridPixels, CoveredCellsShowTheMeanOfThemselvesAndTheCellAbove)
{
    Call(hvl_Script_scr_drug, GridObject(), {ZTRValue(1), ZTRValue(100), ZTRValue(0), ZTRValue(1), ZTRValue(1)});
    StepEntries();
    Call(hvl_Script_scr_sum, GridObject());
    project::SetAlpha(1);
    project::DrawHourGrid(GridObject(), GridObject());
    Graphics::Flush();

    int covered = 0;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const std::vector<double> own = Cell(c, r), above = Cell(c, r + 1);
            if (own[6] == 0) continue;
            ++covered;
            const auto channel = [&](int k) { return static_cast<uint32_t>((own[k] + above[k]) / 2); };
            EXPECT_EQ(AtCell(c, r), channel(0) | channel(1) << 8 | channel(2) << 16) << c << "," << r;
        }
    }
    EXPECT_GT(covered, 4);
    // Column 0 holds one covered cell and no bar: above it the background.
    ASSERT_EQ(Cell(0, 2)[6], 0.0);
    EXPECT_EQ(AtCell(0, 2), 0u);
    EXPECT_NE(AtCell(0, 0), 0u);
}

// A column's bar fills its rows below its count less one, in the column's
// mean display colour, where no entry covers the cell.
TEST_F(HourGridPixels, TotalBarsFillTheRowsBelowTheColumnsCountLessOne)
{
    CInstance* grid = GridObject();
    ZTRValue& sum = Var(grid, g_VAR_sum);
    // Column 0: count 2.5, red total 500; column 1: count 1.
    project::SetElement2(sum, 0, 6, ZTRValue(2.5));
    project::SetElement2(sum, 0, 0, ZTRValue(500));
    project::SetElement2(sum, 1, 6, ZTRValue(1));
    project::SetElement2(sum, 1, 0, ZTRValue(255));
    project::SetAlpha(1);
    project::DrawHourGrid(grid, grid);
    Graphics::Flush();
    EXPECT_EQ(AtCell(0, 0), 200u);
    EXPECT_EQ(AtCell(0, 1), 200u);
    EXPECT_EQ(AtCell(0, 2), 0u);
    EXPECT_EQ(AtCell(1, 0), 0u);
}

// The mini grid of 1800 x 1000: blocks 28.75 wide from x 61 and rows 28.75
// high from y 221 upwards; the view shows its first two blocks.
TEST_F(HourGridPixels, MiniBlocksShowTheHalfHoursSummedColourAtItsStrength)
{
    GR_D3D_Set_View_Area(56, 160, Device::kSize, Device::kSize, 0);
    CInstance* grid = GridObject();
    ZTRValue& sum = Var(grid, g_VAR_sum);
    // Red 255 in 12 cells of each of columns 0 and 1, and in all 48 cells of
    // columns 2 and 3.
    for (int c = 0; c < 4; ++c) project::SetElement2(sum, c, 0, ZTRValue((c < 2 ? 12 : 48) * 255.0));
    project::Set(grid, g_VAR_gridsx_store, 96);
    struct Case {
        double miniBase;
        uint32_t first, second;
    };
    // Over black: red 127 at alpha 0.5; red 255 (510 clamped) opaque.
    const Case cases[] = {{255, 63, 255}, {100, 127, 255}};
    for (const Case& c : cases) {
        GR_Draw_Clear(0xFF000000);
        SetGlobal(g_VAR_mini_base, c.miniBase);
        project::DrawMiniGrid(grid);
        Graphics::Flush();
        for (int row : {0, 1}) {
            const int y = static_cast<int>(221 - 28.75 * (row + 0.5)) - 160;
            EXPECT_NEAR(Device::Rgb(75 - 56, y), c.first, 1) << c.miniBase << " row " << row;
            EXPECT_EQ(Device::Rgb(103 - 56, y), c.second) << c.miniBase << " row " << row;
        }
    }
}

// The main screen on a window of the room's size, drawn as the loop draws
// it: the draw event of the grid, its Draw End and the markers' GUI.
class MainScreenWindow : public Screen {
protected:
    void SetUp() override
    {
        {
#if defined(__SANITIZE_ADDRESS__)
            __lsan::ScopedDisabler driverStartUp;
#endif
            m_window = Host_GL_OpenWindow("screen", kWidth, kHeight, false);
            if (m_window == nullptr) GTEST_SKIP() << "no OpenGL 2.1 context on this host";
            INITIALIZE_Graphics_Draw();
            g_DeviceWidth = kWidth;
            g_DeviceHeight = kHeight;
            ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
            // First draws of both vertex layouts, so that the driver's
            // one-time work is behind us.
            GR_Draw_Clear(0xFF000000);
            ZTHVL_draw_point(0, 0);
            ZTHVL_draw_rectangle(0, 0, 1, 1, false);
            Graphics::Flush();
        }
        Screen::SetUp();
    }
    void TearDown() override
    {
        if (m_window == nullptr) return;
        Graphics::Flush();
        GR_Texture_End();
        Screen::TearDown();
        GR_D3D_End();
        FINALIZE_Graphics_Display();
        Host_GL_CloseWindow(m_window);
        gl = {};
        g_GraphicsInitialised = false;
    }

    static void DrawFrame()
    {
        Graphics::ResetVBuffers();
        g_States.Reset();
        GR_D3D_Settings_Init();
        GR_3D_Transform_Set_Identity();
        GR_D3D_Set_View_Port(0, 0, kWidth, kHeight);
        GR_D3D_Set_View_Area(0, 0, kWidth, kHeight, 0);
        GR_3D_Set_Depth(0);
        GR_Draw_Clear(0xFF000000);
        Draw();
        CInstance* grid = GridObject();
        Perform_Event(grid, grid, EVENT_DRAW, EVENT_DRAW_END);
        for (int object : {project::obj_start, project::obj_end}) {
            CInstance* marker = Find(object);
            Perform_Event(marker, marker, EVENT_DRAW, EVENT_DRAW_GUI);
        }
        Graphics::Flush();
    }
    // Entries written (profile, dosage 100, one every spacing hours from 0),
    // stepped and summed as the grid's own steps do.
    static CInstance* GridWithEntries(int count, int profiles, double spacing)
    {
        CInstance* grid = GridObject();
        for (int i = 0; i < count; ++i)
            Call(hvl_Script_scr_drug, grid,
                 {ZTRValue(1 + i % profiles), ZTRValue(100), ZTRValue(i * spacing), ZTRValue(1), ZTRValue(1)});
        StepEntries();
        Call(hvl_Script_scr_sum, grid);
        return grid;
    }
    // One step as the loop runs it, the frame drawn.
    static void Step()
    {
        HandleAlarm();
        HandleStep(0);
        DrawFrame();
    }
    static void ClickAt(double x, double y)
    {
        g_MousePosX[0] = static_cast<int>(x);
        g_MousePosY[0] = static_cast<int>(y);
        _IO_ButtonPressed[0] = 1;
        Step();
        ClearInput();
    }
    // The window's pixels, rows bottom first.
    static std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, kWidth, kHeight, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    static constexpr int kWidth = 1800, kHeight = 1000;
    HostGLWindow* m_window = nullptr;
};

// The frame with ten entries drawn with every fan and strip in a batch of its
// own, and again joined to the open batches as lists: the same pixels, in
// fewer batches.
using MainScreenBatching = MainScreenWindow;

TEST_F(MainScreenBatching, FansAndStripsJoinedAsListsDrawTheSamePixels)
{
    GridWithEntries(10, 5, 2.0);
    for (int i = 0; i < 2; ++i) Step();
    std::vector<uint8_t> images[2];
    int batches[2] = {};
    for (bool joined : {false, true}) {
        g_BatchJoinsFansAndStrips = joined;
        const int before = g_numVertexBatches;
        DrawFrame();
        batches[joined] = g_numVertexBatches - before;
        images[joined] = Pixels();
    }
    g_BatchJoinsFansAndStrips = true;
    size_t differing = 0, lit = 0;
    for (size_t p = 0; p < images[0].size(); p += 4) {
        differing += std::memcmp(&images[0][p], &images[1][p], 4) != 0;
        lit += images[1][p] != 0 || images[1][p + 1] != 0 || images[1][p + 2] != 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(lit, size_t(kWidth) * kHeight / 4);
    EXPECT_LT(batches[1], batches[0]);
}

// The hour grid's batches sent again unbuilt while its requests repeat. Each
// step of a session is drawn with the repeats on, then the same frame is
// drawn again built anew: the two images are the same, a change of what the
// grid shows shows in the very frame it is made, and once the entries have
// settled the frames repeat.
using MainScreenRepeats = MainScreenWindow;

TEST_F(MainScreenRepeats, FramesSentAgainShowWhatBuildingThemShows)
{
    CInstance* grid = GridWithEntries(3, 3, 3.0);
    // Two frames settle the first load and the refresh.
    for (int i = 0; i < 2; ++i) Step();
    struct Change {
        const char* what;
        bool shows;   // in the grid, the frame it is made
        std::function<void()> make;
    };
    const Change changes[] = {
        {"nothing", false, [] {}},
        {"an entry more", false,
         [grid] {
             Call(hvl_Script_scr_drug, grid, {ZTRValue(4), ZTRValue(300), ZTRValue(10), ZTRValue(1), ZTRValue(1)});
             StepEntries();
             Call(hvl_Script_scr_sum, grid);
         }},
        {"a column's bar", true,
         [grid] {
             ZTRValue& sum = Var(grid, g_VAR_sum);
             project::SetElement2(sum, 40, 6, ZTRValue(3.5));
             project::SetElement2(sum, 40, 0, ZTRValue(700));
         }},
        {"the 12-hour view", true, [] { SetGlobal(g_VAR_hr24, 0); }},
        {"the view moved on", true, [] { SetGlobal(g_VAR_zoom_hr, 3); }},
        {"the effect view off", true, [] { SetGlobal(g_VAR_effect, 0); }},
        {"the pointer over a button", false, [] { g_MousePosX[0] = 60, g_MousePosY[0] = 30; }},
    };
    std::vector<uint8_t> last = Pixels();
    for (const Change& change : changes) {
        change.make();
        int64_t repeats = 0;
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(std::string(change.what) + ", frame " + std::to_string(frame));
            const int64_t replayed = Graphics::RepeatedBatches::Replayed();
            Step();
            const std::vector<uint8_t> sent = Pixels();
            repeats += Graphics::RepeatedBatches::Replayed() - replayed;
            if (frame == 0 && change.shows) {
                EXPECT_EQ(Graphics::RepeatedBatches::Replayed(), replayed);
                EXPECT_NE(sent, last);
            }
            Graphics::g_RepeatBatches = false;
            DrawFrame();
            Graphics::g_RepeatBatches = true;
            const std::vector<uint8_t> built = Pixels();
            size_t differing = 0;
            for (size_t p = 0; p < built.size(); p += 4) differing += std::memcmp(&built[p], &sent[p], 4) != 0;
            EXPECT_EQ(differing, 0u);
            last = sent;
        }
        EXPECT_GE(repeats, 2) << change.what;
    }
}

// The main screen drawn as the room draws it, into a surface of the window's
// size inside the frame reuse layer's stretch: a session with the grid's
// repeats and the reuse on, then the same session in a game started again
// with both off. Every frame leaves the same pixels in the surface, the
// changes show in the frame they are made, and the frames between them are
// reused.
TEST_F(MainScreenRepeats, ReusedFramesShowWhatDrawingEveryFrameShows)
{
    const auto session = [this](bool on, int64_t& reused, int64_t& replayed) {
        FrameReuse::g_Enabled = on;
        Graphics::g_RepeatBatches = on;
        CInstance* grid = GridWithEntries(3, 3, 3.0);
        const std::function<void()> changes[] = {
            [] {},
            [grid] {
                project::SetElement2(Var(grid, g_VAR_sum), 40, 6, ZTRValue(3.5));
                project::SetElement2(Var(grid, g_VAR_sum), 40, 0, ZTRValue(700));
            },
            [] { SetGlobal(g_VAR_hr24, 0); },
            [] { SetGlobal(g_VAR_effect, 0); },
            [] { g_MousePosX[0] = 60, g_MousePosY[0] = 30; },
        };
        const int surface = GR_Surface_Create(kWidth, kHeight, -1);
        std::vector<uint64_t> frames;
        const int64_t before = FrameReuse::FramesReused();
        const int64_t replayedBefore = Graphics::RepeatedBatches::Replayed();
        for (const auto& change : changes) {
            change();
            for (int frame = 0; frame < 8; ++frame) {
                HandleAlarm();
                HandleStep(0);
                {
                    FrameReuse::Segment stretch(true);
                    ZTHVL_surface_set_target_ext(0, surface);
                    DrawFrame();
                    ZTHVL_surface_reset_target();
                }
                uint8_t* block = Graphics::Surface_GrabRect(
                    GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface)), 0, 0, kWidth, kHeight);
                uint64_t hash = 14695981039346656037ull;
                for (size_t i = 0; block != nullptr && i < size_t(kWidth) * kHeight * 4; ++i)
                    hash = (hash ^ block[i]) * 1099511628211ull;
                MemoryManager::Free(block);
                frames.push_back(block != nullptr ? hash : 0);
            }
        }
        reused = FrameReuse::FramesReused() - before;
        replayed = Graphics::RepeatedBatches::Replayed() - replayedBefore;
        GR_Surface_Free(surface, true);
        FrameReuse::g_Enabled = true;
        Graphics::g_RepeatBatches = true;
        return frames;
    };
    int64_t reused[2] = {}, replayed[2] = {};
    const std::vector<uint64_t> sent = session(true, reused[1], replayed[1]);
    // The game starts again, as it did for this test.
    Graphics::Flush();
    GR_Texture_End();
    Screen::TearDown();
    Screen::SetUp();
    const std::vector<uint64_t> drawn = session(false, reused[0], replayed[0]);
    ASSERT_EQ(sent.size(), drawn.size());
    for (size_t f = 0; f < sent.size(); ++f) {
        EXPECT_NE(drawn[f], 0u) << "frame " << f;
        EXPECT_EQ(sent[f], drawn[f]) << "frame " << f;
    }
    // The grid changes at frames 8, 16 and 24.
    for (size_t f : {8, 16, 24}) EXPECT_NE(drawn[f], drawn[f - 1]) << "frame " << f;
    EXPECT_EQ(reused[0], 0);
    EXPECT_EQ(replayed[0], 0);
    EXPECT_GT(reused[1], int64_t(sent.size()) / 2);
    EXPECT_GT(replayed[1], int64_t(sent.size()) / 2);
}

// The drawing state the grid's batches depend on, changed between two
// frames of the same requests: the second is built again, and shows what
// building it shows.
TEST_F(HourGridPixels, StateChangedUnderRepeatedRequestsIsDrawnAnew)
{
    OneEntry();
    const auto image = &HourGridPixels::Image;
    const auto draw = [this](bool repeats) { DrawGrid(repeats); };
    struct Case {
        const char* what;
        std::function<void()> change, undo;
    };
    const Case cases[] = {
        {"the view moved by a pixel", [] { GR_D3D_Set_View_Area(kLeft + 1, kTop, Device::kSize, Device::kSize, 0); },
         [] { GR_D3D_Set_View_Area(kLeft, kTop, Device::kSize, Device::kSize, 0); }},
        {"the view moved by a fraction", [] { GR_D3D_Set_View_Area(kLeft + 0.3f, kTop - 0.6f, Device::kSize, Device::kSize, 0); },
         [] { GR_D3D_Set_View_Area(kLeft, kTop, Device::kSize, Device::kSize, 0); }},
        {"a smaller viewport", [] { GR_D3D_Set_View_Port(0, 0, Device::kSize / 2, Device::kSize / 2); },
         [] { GR_D3D_Set_View_Port(0, 0, Device::kSize, Device::kSize); }},
        {"fans and strips in batches of their own", [] { g_BatchJoinsFansAndStrips = false; },
         [] { g_BatchJoinsFansAndStrips = true; }},
        {"another depth", [] { GR_3D_Set_Depth(0.5f); }, [] { GR_3D_Set_Depth(0); }},
    };
    // The first draw works out the sums.
    draw(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        draw(true);
        const int64_t replayed = Graphics::RepeatedBatches::Replayed();
        draw(true);
        EXPECT_EQ(Graphics::RepeatedBatches::Replayed(), replayed + 1);
        c.change();
        draw(true);
        EXPECT_EQ(Graphics::RepeatedBatches::Replayed(), replayed + 1);
        const std::vector<uint32_t> sent = image();
        draw(false);
        EXPECT_EQ(sent, image());
        c.undo();
    }
}

// Each number the grid's columns are drawn from, changed between two frames
// that otherwise repeat: the frame of the change is built anew and shows what
// building it shows, and the frame after it is sent again.
TEST_F(HourGridPixels, EachInputOfTheColumnsChangedIsDrawnAnew)
{
    CInstance* grid = GridObject();
    OneEntry();
    const auto image = &HourGridPixels::Image;
    const auto draw = [this](bool repeats) { DrawGrid(repeats); };
    const auto cellField = [this](int c, int r, int k, double value) {
        ZTRValue cell;
        ZTHVL_ds_grid_get(cell, m_grid, c, r);
        project::SetElement(cell, k, ZTRValue(value));
    };
    const auto total = [grid](int c, int k, double value) { project::SetElement2(Var(grid, g_VAR_sum), c, k, ZTRValue(value)); };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The fixture's window shows the first columns' lowest rows.
    const Case cases[] = {
        {"a covered cell's amount", [&] { cellField(0, 0, 3, 37); }},
        {"a cell newly covered", [&] { cellField(1, 2, 3, 90), cellField(1, 2, 6, 1); }},
        {"a column's bar colour", [&] { total(0, 6, 4), total(0, 1, 600); }},
        {"a column's cover", [&] { total(0, 6, 6); }},
        {"the grid's left edge", [] { SetGlobal(g_VAR_startx, project::Num(Global(g_VAR_startx)) + 3); }},
        {"the grid's bottom edge", [] { SetGlobal(g_VAR_starty, project::Num(Global(g_VAR_starty)) - 2); }},
        {"the cell size", [] { SetGlobal(g_VAR_gridsize, project::Num(Global(g_VAR_gridsize)) + 1.5); }},
        {"the 12-hour view", [] { SetGlobal(g_VAR_hr24, 0); }},
        {"the view moved on", [] { SetGlobal(g_VAR_zoom_hr, 1); }},
        {"the full-colour amount", [grid] { project::Set(grid, g_VAR_base, project::Num(Var(grid, g_VAR_base)) / 3); }},
        {"the tolerance", [] {
             for (const ZTVAR* constant : {&g_VAR_p_tol_constant, &g_VAR_s_tol_constant, &g_VAR_d_tol_constant})
                 SetGlobal(*constant, 0.004);
         }},
        {"the effect view off", [] { SetGlobal(g_VAR_effect, 0); }},
    };
    draw(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        draw(true);
        const std::vector<uint32_t> before = image();
        int64_t replayed = Graphics::RepeatedBatches::Replayed();
        draw(true);
        EXPECT_EQ(Graphics::RepeatedBatches::Replayed(), replayed + 1);
        c.change();
        replayed = Graphics::RepeatedBatches::Replayed();
        draw(true);
        EXPECT_EQ(Graphics::RepeatedBatches::Replayed(), replayed);
        const std::vector<uint32_t> sent = image();
        EXPECT_NE(sent, before);
        draw(false);
        EXPECT_EQ(sent, image());
        draw(true);
        EXPECT_EQ(Graphics::RepeatedBatches::Replayed(), replayed + 1);
        EXPECT_EQ(sent, image());
    }
}

// With PELLARY_SCREENSHOT naming a file, a scripted session on a window of
// the room's size: two entries entered with the mouse and the keys, the
// markers shown, and the main screen written to the file as a PNG.
class MainScreenPicture : public MainScreenWindow {
protected:
    void SetUp() override
    {
        m_path = std::getenv("PELLARY_SCREENSHOT") != nullptr ? std::getenv("PELLARY_SCREENSHOT") : "";
        if (m_path.empty()) GTEST_SKIP() << "PELLARY_SCREENSHOT names no file";
        MainScreenWindow::SetUp();
    }

    std::string m_path;
};

TEST_F(MainScreenPicture, WritesTheMainScreenAfterAScriptedSession)
{
    for (int i = 0; i < 6; ++i) Step();
    ClickAt(1600, 129.17 + 1 * 25 + 10);  // profile 2
    ClickAt(1740, 20);                    // NEXT: the entry editor
    Step();
    ClickAt(1560, 410);                   // 0:00, the grid's hour 17
    for (int i = 0; i < 4; ++i) Step();
    ClickAt(1560, 690);                   // 7:00, the grid's start
    for (int i = 0; i < 4; ++i) Step();
    ClickAt(1600, 940);                   // ENTER
    for (int i = 0; i < 4; ++i) Step();
    SetGlobal(g_VAR_drug, 5);
    SetGlobal(g_VAR_hour, 6);
    SetGlobal(g_VAR_select, 1);
    for (int i = 0; i < 4; ++i) Step();
    Keys({13});
    for (int i = 0; i < 6; ++i) Step();
    ClickAt(500, 30);                     // INDICATOR
    g_MousePosX[0] = 900;
    g_MousePosY[0] = 600;
    for (int i = 0; i < 4; ++i) Step();
    ASSERT_EQ(G(g_VAR_written), 2.0);

    const std::vector<uint8_t> rgba = Pixels();
    // Rows come bottom first; the file wants them top first, opaque.
    std::vector<uint8_t> rows(rgba.size());
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&rows[size_t(y) * kWidth * 4], &rgba[size_t(kHeight - 1 - y) * kWidth * 4], size_t(kWidth) * 4);
    for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
    const test_support::Bytes png = test_support::EncodeRGBA(kWidth, kHeight, rows);
    ASSERT_FALSE(png.empty());
    std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace
}  // namespace calculator_test
