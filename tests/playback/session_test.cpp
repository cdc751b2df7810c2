// A recorded session of mouse clicks and key presses played into the
// calculator: two entries made in slot 2, the grid emptied, slot 2 loaded
// again. It runs once in this process through the application's own loop,
// where the drawn screen is read back at the centres of the hour grid's
// cells, and once as the built program started with "-playback", whose save
// folder must end holding what the session saved.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "host/host_gl.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "project/Project_Code.h"
#include "project/Project_Tables.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

namespace {

constexpr int kWidth = 1800, kHeight = 1000;
// The window the program opens for the 1800 x 1000 room on the offscreen
// video driver's 1024 x 768 display: scaled down to the display's width.
// The session was recorded on that window, in its pixels.
constexpr int kWindowWidth = 1024, kWindowHeight = 568;
constexpr const char* kRecording = "session.rec";

// --- the session

// The input of one step, as the window's latch leaves it.
struct Step {
    int x = 0, y = 0;
    bool press = false, held = false, release = false;
    int key = 0;  // pressed in this step and released in the next
};

// Positions on the 1800 x 1000 screen: the menu column starts at x 1500, its
// buttons are 25 high, the compound rows start at y 129.17, the slot row is
// at y 96.67..121.67 with buttons 52 wide from x 1520.
struct Screen {
    static constexpr int kNextX = 1740, kBackX = 1540, kPageY = 20;
    static int CompoundRowY(int profile) { return int(129.17 + (profile - 1) * 25 + 10); }
    static int SlotX(int slot) { return 1520 + 52 * (slot - 1) + 26; }
    static constexpr int kSlotY = 110;
};

class Session {
public:
    void Idle(int steps)
    {
        for (int i = 0; i < steps; ++i) m_steps.push_back(Step{m_x, m_y});
    }
    // The left button down for a step, then up; the screen ignores slot
    // clicks while its sums are pending, so two quiet steps follow.
    // Positions are in room pixels.
    void Click(int x, int y)
    {
        m_x = x;
        m_y = y;
        m_steps.push_back(Step{x, y, true, true, false, 0});
        m_steps.push_back(Step{x, y, false, false, true, 0});
        Idle(2);
    }
    void Key(int key)
    {
        m_steps.push_back(Step{m_x, m_y, false, false, false, key});
        Idle(2);
    }
    int Mark() const { return static_cast<int>(m_steps.size()); }

    // Writes the steps through the runner's own step recorder.
    bool Write(const std::string& path) const
    {
        g_hIOFile = std::fopen(path.c_str(), "wb");
        if (g_hIOFile == nullptr) return false;
        g_IO_Record = true;
        int lastKey = 0;
        for (size_t i = 0; i < m_steps.size(); ++i) {
            const Step& s = m_steps[i];
            IO_Clear();
            g_MouseX = g_MousePosX[0] = g_IO_MousePos.x = s.x * kWindowWidth / kWidth;
            g_MouseY = g_MousePosY[0] = g_IO_MousePos.y = s.y * kWindowHeight / kHeight;
            _IO_ButtonPressed[0] = s.press;
            _IO_ButtonDown[0] = s.held;
            _IO_ButtonReleased[0] = s.release;
            _IO_LastButton[0] = 1;
            _IO_CurrentButton[0] = s.held ? 1 : 0;
            if (s.key != 0) {
                _IO_KeyPressed[s.key] = _IO_KeyDown[s.key] = 1;
                _IO_CurrentKey = lastKey = s.key;
            } else if (i > 0 && m_steps[i - 1].key != 0) {
                _IO_KeyReleased[m_steps[i - 1].key] = 1;
            }
            _IO_LastKey = lastKey;
            IO_Record();
        }
        IO_Clear();
        g_IO_Record = false;
        std::fclose(g_hIOFile);
        g_hIOFile = nullptr;
        return true;
    }

private:
    std::vector<Step> m_steps;
    int m_x = 1470, m_y = 970;  // between the grid and the menu, over nothing
};

// The checkpoints of the session: the number of steps played when each is due.
struct Marks {
    int empty, entered, cleared, reloaded;
};

Session MakeSession(Marks& marks)
{
    Session s;
    s.Idle(12);  // start-up: slot 1 loaded, the first preview entry made
    marks.empty = s.Mark();
    s.Click(Screen::kNextX, Screen::kPageY);
    s.Click(Screen::kNextX, Screen::kPageY);  // page 2: the slot row
    s.Click(Screen::SlotX(2), Screen::kSlotY);
    s.Click(Screen::kBackX, Screen::kPageY);
    s.Click(Screen::kBackX, Screen::kPageY);  // page 0: the compounds
    s.Click(1600, Screen::CompoundRowY(2));
    s.Click(Screen::kNextX, Screen::kPageY);  // page 1: the editor
    s.Click(1560, 690);                       // 7:00, the grid's first hour
    s.Click(1600, 940);                       // ENTER
    s.Click(Screen::kBackX, Screen::kPageY);
    s.Click(1600, Screen::CompoundRowY(5));
    s.Click(Screen::kNextX, Screen::kPageY);
    s.Click(1650, 410);  // 12:00, five hours in
    s.Key(13);           // Enter on the keyboard
    s.Idle(6);
    marks.entered = s.Mark();
    s.Click(Screen::kNextX, Screen::kPageY);
    s.Click(Screen::SlotX(1), Screen::kSlotY);  // slot 1 holds no entries
    s.Click(40, 30);                            // CLEAR
    s.Idle(6);
    marks.cleared = s.Mark();
    s.Click(Screen::SlotX(2), Screen::kSlotY);
    s.Idle(6);
    marks.reloaded = s.Mark();
    // Last, an entry in slot 3: the file that tells an outside observer
    // that the whole session has been played.
    s.Click(Screen::SlotX(3), Screen::kSlotY);
    s.Click(Screen::kBackX, Screen::kPageY);
    s.Click(Screen::kBackX, Screen::kPageY);
    s.Click(1600, Screen::CompoundRowY(3));
    s.Click(Screen::kNextX, Screen::kPageY);
    s.Click(1600, 940);
    s.Idle(4);
    return s;
}

// --- the save folder

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> TextFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".txt") files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
}

// A slot file's entries as (profile, hour) pairs; its first line counts them.
std::set<std::pair<int, double>> SlotEntries(const std::string& text, int* count)
{
    std::istringstream in(text);
    *count = -1;
    in >> *count;
    std::set<std::pair<int, double>> entries;
    int profile = 0;
    double hour = 0, dosage = 0, unit = 0;
    while (in >> profile >> hour >> dosage >> unit) entries.insert({profile, hour});
    return entries;
}

// What the whole session leaves: slot 2 with the two entries, slot 1 empty,
// slot 3 with the last entry.
void ExpectSessionFiles(const std::map<std::string, std::string>& files)
{
    int count = 0;
    ASSERT_TRUE(files.count("2.txt"));
    EXPECT_EQ(SlotEntries(files.at("2.txt"), &count), (std::set<std::pair<int, double>>{{2, 0.0}, {5, 5.0}}))
        << files.at("2.txt");
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(files.count("1.txt"));
    EXPECT_EQ(files.at("1.txt"), "0 \r\n");
    ASSERT_TRUE(files.count("3.txt"));
    EXPECT_EQ(SlotEntries(files.at("3.txt"), &count).size(), 1u) << files.at("3.txt");
    EXPECT_EQ(count, 1);
}

// --- the window

using Frame = std::vector<uint8_t>;

// The application surface, into which the room is drawn at its own size
// before the surface is scaled into the window.
Frame ReadApplicationSurface()
{
    Frame rgba;
    if (GR_Surface_Get_Width(g_ApplicationSurface) != kWidth || GR_Surface_Get_Height(g_ApplicationSurface) != kHeight)
        return rgba;
    rgba.resize(size_t(kWidth) * kHeight * 4);
    ZTHVL_surface_set_target_ext(0, g_ApplicationSurface);
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, kWidth, kHeight, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba.data());
    ZTHVL_surface_reset_target();
    return rgba;
}

// The colour at the centre of hour-grid cell (c, r): columns from x 60, rows
// up from y 940, 14.375 pixels square.
uint32_t AtCell(const Frame& frame, int c, int r)
{
    const int x = static_cast<int>(60 + 14.375 * (c + 0.5));
    const int y = static_cast<int>(940 - 14.375 * (r + 0.5));
    const uint8_t* p = &frame[(size_t(y) * kWidth + size_t(x)) * 4];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

CInstance* GridObject()
{
    SWithIterator with;
    CInstance* inner = nullptr;
    CInstance* outer = nullptr;
    CInstance* found = nullptr;
    if (ZTHVL_NewWithIteratorEx(&with, &inner, &outer, project::obj_grid) > 0) found = inner;
    ZTHVL_DeleteWithIterator(&with, &inner, &outer);
    return found;
}

// The seven fields of every cell of the grid object's effect grid.
using Cells = std::vector<std::vector<double>>;
Cells EffectCells()
{
    Cells cells;
    CInstance* grid = GridObject();
    if (grid == nullptr) return cells;
    const int ds = project::Var(grid, g_VAR_ds);
    for (int c = 0; c < 96; ++c) {
        for (int r = 0; r < 48; ++r) {
            ZTRValue cell;
            ZTHVL_ds_grid_get(cell, ds, c, r);
            std::vector<double> fields;
            for (int i = 0; i < 7; ++i) {
                const RValue* field = cell[i];
                fields.push_back(field != nullptr && field->kind == VALUE_REAL ? field->val : 0.0);
            }
            cells.push_back(std::move(fields));
        }
    }
    return cells;
}
const std::vector<double>& CellOf(const Cells& cells, int c, int r) { return cells[size_t(c) * 48 + size_t(r)]; }

TEST(Playback, ASessionMakesTwoEntriesSavesThemInSlotTwoAndLoadsThemBack)
{
    // A second window keeps the video driver loaded for the life of the test
    // program, so that the driver's own blocks stay attributable at exit.
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";

    TempFolder folder;
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    g_InitFilePathBuffer = false;
    const std::string saveFolder = pathForDataFile();
    Marks marks{};
    ASSERT_TRUE(MakeSession(marks).Write(saveFolder + "/" + kRecording));

    ZTFree(g_pGameName);
    g_pGameName = ZTStrDup(PELLARY_GAME_DATA);
    std::string program = "test_playback", option = "-playback", name = kRecording;
    char* argv[] = {program.data(), option.data(), name.data(), nullptr};
    g_argc = 3;
    g_argv = argv;

    ZTApplication app;
    app.loadMainNib();
    ASSERT_NE(app.mainView->getContext(), nullptr);
    app.delegate->applicationDidFinishLaunching();

    // Steps played so far: whole records read from the recording.
    const auto played = [] { return g_hIOFile != nullptr ? int(std::ftell(g_hIOFile) / IO_RAW_RECORD_SIZE) : -1; };
    // Runs the loop until the step count reaches the mark, then reads the
    // application surface and the effect grid.
    const auto runTo = [&](int mark, Frame& frame, Cells& cells) {
        for (int ticks = 0; !app.terminated && played() < mark && ticks < 20000; ++ticks) app.runOnce();
        ASSERT_EQ(played(), mark) << "state " << app.delegate->engineState;
        frame = ReadApplicationSurface();
        ASSERT_FALSE(frame.empty()) << "no application surface of the room's size";
        cells = EffectCells();
        ASSERT_FALSE(cells.empty());
    };
    Frame empty, entered, cleared, reloaded;
    Cells emptyCells, enteredCells, clearedCells, reloadedCells;
    runTo(marks.empty, empty, emptyCells);
    ASSERT_EQ(g_ClientWidth, kWindowWidth) << "the session was recorded on another window";
    ASSERT_EQ(g_ClientHeight, kWindowHeight) << "the session was recorded on another window";
    runTo(marks.entered, entered, enteredCells);
    const auto enteredFiles = TextFiles(saveFolder);
    runTo(marks.cleared, cleared, clearedCells);
    const auto clearedFiles = TextFiles(saveFolder);
    runTo(marks.reloaded, reloaded, reloadedCells);
    const auto reloadedFiles = TextFiles(saveFolder);

    // Every covered cell shows the mean of its own colour and the colour of
    // the cell above it; the grid was empty before and after the clear, and
    // the reloaded slot shows the same cells again.
    int covered = 0;
    for (int c = 0; c < 96; ++c) {
        for (int r = 0; r < 47; ++r) {
            const std::vector<double>& own = CellOf(enteredCells, c, r);
            const std::vector<double>& above = CellOf(enteredCells, c, r + 1);
            ASSERT_EQ(CellOf(emptyCells, c, r)[6], 0.0) << c << "," << r;
            ASSERT_EQ(CellOf(clearedCells, c, r)[6], 0.0) << c << "," << r;
            EXPECT_EQ(CellOf(reloadedCells, c, r), own) << c << "," << r;
            if (own[6] == 0) continue;
            ++covered;
            const auto channel = [&](int k) { return static_cast<uint32_t>((own[k] + above[k]) / 2); };
            const uint32_t colour = channel(0) | channel(1) << 8 | channel(2) << 16;
            EXPECT_EQ(AtCell(entered, c, r), colour) << c << "," << r;
            EXPECT_NE(AtCell(entered, c, r), AtCell(empty, c, r)) << c << "," << r;
            EXPECT_EQ(AtCell(cleared, c, r), AtCell(empty, c, r)) << c << "," << r;
            EXPECT_EQ(AtCell(reloaded, c, r), AtCell(entered, c, r)) << c << "," << r;
        }
    }
    // Both entries cover the bottom cell of their first column: 7:00 is the
    // grid's column 0, 12:00 its column 20.
    EXPECT_GT(CellOf(enteredCells, 0, 0)[6], 0.0);
    EXPECT_GT(CellOf(enteredCells, 20, 0)[6], 0.0);
    EXPECT_GT(covered, 20);

    // The slot files: slot 2 saved with the two entries; the clear wrote the
    // empty slot 1; loading slot 2 back wrote nothing.
    int count = 0;
    ASSERT_TRUE(enteredFiles.count("2.txt"));
    EXPECT_EQ(SlotEntries(enteredFiles.at("2.txt"), &count), (std::set<std::pair<int, double>>{{2, 0.0}, {5, 5.0}}));
    EXPECT_EQ(count, 2);
    auto expected = enteredFiles;
    expected["1.txt"] = "0 \r\n";
    EXPECT_EQ(clearedFiles, expected);
    EXPECT_EQ(reloadedFiles, expected);

    // The rest of the session, then the runner's end.
    for (int ticks = 0; !app.terminated && ticks < 20000 && TextFiles(saveFolder)["3.txt"].rfind("1 ", 0) != 0; ++ticks)
        app.runOnce();
    ExpectSessionFiles(TextFiles(saveFolder));
    app.terminate();
    for (int ticks = 0; !app.terminated && ticks < 2000; ++ticks) app.runOnce();
    EXPECT_TRUE(app.terminated);
    EXPECT_EQ(app.delegate->engineState, kStateEnded);
    g_argc = 0;
    g_argv = nullptr;
    unsetenv("XDG_DATA_HOME");
}

// --- the built program

TEST(Playback, TheProgramPlaysTheSessionNamedOnItsCommandLine)
{
    TempFolder folder;
    // The built program's save folder is named after its bundle identifier.
    const std::string saveFolder = folder / "data/com.zantorgames.pellary2";
    std::filesystem::create_directories(saveFolder);
    Marks marks{};
    ASSERT_TRUE(MakeSession(marks).Write(saveFolder + "/" + kRecording));

    // The video driver unloads its libraries before the process ends; the
    // run in this process checks the program's own leaks.
    const std::vector<std::string> env =
        test_support::EnvironmentWith({"XDG_DATA_HOME=" + (folder / "data"), "LSAN_OPTIONS=detect_leaks=0"});
    const std::string output = folder / "out.txt";
    const pid_t child = test_support::SpawnWithOutput(PELLARY_PROGRAM, {"-playback", kRecording}, env, output);
    ASSERT_NE(child, 0);

    // Slot 3 gets its entry in the session's last steps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        if (ReadFile(saveFolder + "/3.txt").rfind("1 ", 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(exited) << "the program ended before the session did:\n" << ReadFile(output);
    // A termination request ends the game through the runner's end.
    kill(child, SIGTERM);
    test_support::WaitForChild(child, &status, std::chrono::seconds(10), "the program asked to end");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(output);
    ExpectSessionFiles(TextFiles(saveFolder));
}

}  // namespace
