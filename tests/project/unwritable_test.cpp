// A save folder that takes no file: a file in its place, a link to a folder
// that is gone, read-only, missing under a read-only parent, or on a full
// disk. The calculator starts on its default profiles and constants, shows
// and computes, and every slot file that was there stays as it was; the
// program says which folder and why.
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <filesystem>

#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Handlers.h"
#include "calculator_fixture.h"
#include "support/console_copy.h"
#include "support/own_process.h"
#include "support/spawn.h"
#include "unwritable_folder.h"

namespace calculator_test {
namespace {

// The slot's first line holds 2 and two entries follow; the load below expects their first
// numbers, 2 and 5, back as the drugs. Comparisons are byte for byte, so the trailing blanks and
// the \r\n count too.
const std::string kSlotTwo = "2 \r\n2 7.5 100 1 \r\n5 1 10 1 \r\n";

std::string ReadFileText(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// Every text drawn, plain or transformed, while the object lives; the texts are still drawn.
class TextsDrawn {
public:
    // Puts Record in the function table in place of both drawing routines and keeps the old ones.
    // Only one object may live at a time: a second would save Record as the routine to go on to,
    // and Record, which finds its object through s_self, would then call itself without end.
    TextsDrawn()
    {
        s_self = this;
        for (int i = 0; i < 2; ++i) {
            m_saved[i] = the_functions[Ids()[i]].f_routine;
            the_functions[Ids()[i]].f_routine = i == 0 ? &Record<0> : &Record<1>;
        }
    }
    ~TextsDrawn()
    {
        // The routines go back before s_self is cleared, so no draw can reach Record with a null
        // object.
        for (int i = 0; i < 2; ++i) the_functions[Ids()[i]].f_routine = m_saved[i];
        s_self = nullptr;
    }
    TextsDrawn(const TextsDrawn&) = delete;
    TextsDrawn& operator=(const TextsDrawn&) = delete;

    bool Has(const std::string& text) const { return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end(); }

private:
    static std::array<int, 2> Ids() { return {g_FUNC_draw_text.id, g_FUNC_draw_text_transformed.id}; }
    // A table entry is a plain function pointer and carries no object, so the template argument
    // tells Record which saved routine to go on to.
    template <int which>
    static void Record(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
    {
        // The text is the third argument of both functions, after x and y. It passes through the
        // string function first, so a number drawn is recorded as text as well.
        const ZTRValue text = project::Builtin(self, other, g_FUNC_string, {*static_cast<ZTRValue*>(&args[2])});
        s_self->m_texts.push_back(TextOf(text));
        s_self->m_saved[which](result, self, other, argc, args);
    }

    static inline TextsDrawn* s_self = nullptr;
    TRoutine m_saved[2] = {};
    std::vector<std::string> m_texts;
};

class UnwritableStart : public CalculatorTest, public ::testing::WithParamInterface<Unwritable> {
protected:
    // Matches the exact object index, in the order of the room's active list; the check of the
    // loaded drugs relies on that order.
    std::vector<CInstance*> Alive(int object) const
    {
        std::vector<CInstance*> found;
        for (CInstance* i = m_room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->m_ObjectIndex == object && i->IsVisitable()) found.push_back(i);
        return found;
    }
};

TEST_P(UnwritableStart, TheCalculatorRunsOnItsDefaultsAndKeepsEverySlotAsItWas)
{
    // Comes before Make, whose mounts stay with the process to its end and must not reach other
    // tests.
    if (!test_support::InOwnProcess()) return;
    UnwritableFolder folder;
    const std::string save = m_folder / "save";
    if (const std::string why = folder.Make(GetParam(), save, {{"2.txt", kSlotTwo}}); !why.empty())
        GTEST_SKIP() << "no " << NameOf(GetParam()) << " save folder can be made here: " << why;
    // True for kReadOnly and kFull, where Make writes the files before it locks or fills the
    // folder; false for the other three, which leave no folder to hold a slot.
    const bool slotThere = std::filesystem::is_regular_file(SavePath("2.txt"));

    Create_Object_Lists();
    // Must exist before the start, whose messages are checked next; the failed save near the end
    // is looked for in the same text.
    ConsoleCopy console;
    FirstStart();
    EXPECT_NE(console.Text().find("list.txt could not be written"), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find("Constants.txt could not be written"), std::string::npos) << console.Text();

    struct Constant {
        const ZTVAR& var;
        double value;
    };
    const Constant kDefaults[] = {
        {g_VAR_mini_base, 255},          {g_VAR_synergy, 0.08},         {g_VAR_p_tol_constant, 0.018 / 10000},
        {g_VAR_s_tol_constant, 0.016 / 10000}, {g_VAR_d_tol_constant, 0.004 / 10000}, {g_VAR_ext_len, 1.3},
        {g_VAR_peak_height, 0.9},        {g_VAR_peak_percentage, 0.35},
    };
    for (const Constant& c : kDefaults) EXPECT_DOUBLE_EQ(RealOf(Global(c.var)), c.value) << c.var.pName;

    // The screen lists the default profiles; an entry of one adds its curve.
    const std::vector<CInstance*> screens = Alive(project::obj_grid);
    ASSERT_EQ(screens.size(), 1u);
    CInstance* screen = screens[0];
    {
        // The block ends the recording, and so restores the drawing routines, before the entry is
        // made and a step runs.
        TextsDrawn drawn;
        Perform_Event(screen, screen, EVENT_DRAW, 0);
        EXPECT_TRUE(drawn.Has("LSD") && drawn.Has("3-MEO-PCP") && drawn.Has("-"));
    }
    Call(hvl_Script_scr_drug, screen, {ZTRValue(1), ZTRValue(100), ZTRValue(3), ZTRValue(1), ZTRValue(1)});
    HandleStep(0);
    int covered = 0;
    const int grid = Global(g_VAR_ds_grid);
    // Counts the cells of row 0, over 96 columns, whose element 6 is above zero. One is enough, so
    // the check does not depend on the curve's exact shape.
    for (int x = 0; x < 96; ++x) {
        ZTRValue cell;
        ZTHVL_ds_grid_get(cell, grid, x, 0);
        if (RealOf(*cell[6]) > 0) ++covered;
    }
    EXPECT_GT(covered, 0) << "the entry's curve is in the effect grid";

    // A slot that was there loads; a save into it fails and leaves it whole.
    Call(hvl_Script_scr_load, screen, {ZTRValue(2)});
    HandleStep(0);
    if (slotThere) {
        std::vector<double> drugs;
        // The list must be exactly the slot's two drugs, so nothing of the entry made above may
        // still be alive after the load.
        for (CInstance* entry : Alive(project::obj_drug)) drugs.push_back(RealOf(Var(entry, g_VAR_drug)));
        EXPECT_EQ(drugs, (std::vector<double>{2, 5}));
    }
    Call(hvl_Script_scr_save, screen, {ZTRValue(2)});
    if (slotThere) {
        EXPECT_EQ(ReadSave("2.txt"), kSlotTwo);
    }
    EXPECT_NE(console.Text().find("2.txt: the saved entries could not replace the slot"), std::string::npos)
        << console.Text();
    // On a full file system a file may still be created though its bytes find no room, so a failed
    // save could leave an empty one behind.
    EXPECT_FALSE(std::filesystem::exists(SavePath("2.txt.tmp")));
    // A handle left open by any of the failed writes or the load would push the next one past 1.
    EXPECT_EQ(NextTextHandle(), 1.0) << "every file opened is closed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableStart,
                         ::testing::Values(Unwritable::kFile, Unwritable::kDanglingLink, Unwritable::kReadOnly,
                                           Unwritable::kReadOnlyParent, Unwritable::kFull),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// The save folder the program takes under a data folder: named by the bundle identifier.
std::string ProgramSaveFolder(const std::string& dataHome)
{
    // Two folders up from the program: for A/Contents/MacOS/P this is A/Contents/Info.plist.
    const std::filesystem::path plist =
        std::filesystem::path(PELLARY_PROGRAM).parent_path().parent_path() / "Info.plist";
    const std::string text = ReadFileText(plist);
    const std::string key = "<key>CFBundleIdentifier</key>";
    // Takes the first string element after the key. Without the key the inner find gives npos,
    // both searches then fail, and the result is "".
    const size_t at = text.find("<string>", text.find(key));
    const size_t end = text.find("</string>", at);
    if (at == std::string::npos || end == std::string::npos) return "";
    // The 8 is the length of "<string>": in "<string>a.b</string>" at is 0 and end is 11, which
    // leaves 3 characters, "a.b".
    return dataHome + "/" + text.substr(at + 8, end - at - 8);
}

class UnwritableProgram : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableProgram, SaysWhichFolderAndWhyThenRunsToItsEnd)
{
    if (!test_support::InOwnProcess()) return;
    TempFolder home;
    // Built on the same home / "data" that the program gets as XDG_DATA_HOME below; if the two
    // differed, the program would save to an ordinary folder.
    const std::string save = ProgramSaveFolder(home / "data");
    ASSERT_FALSE(save.empty()) << "no bundle identifier beside " << PELLARY_PROGRAM;
    // Declared after home, so it is destroyed first: the mounts are detached and the permissions
    // restored before home goes.
    UnwritableFolder folder;
    if (const std::string why = folder.Make(GetParam(), save, {{"2.txt", kSlotTwo}}); !why.empty())
        GTEST_SKIP() << "no " << NameOf(GetParam()) << " save folder can be made here: " << why;
    const bool slotThere = std::filesystem::is_regular_file(save + "/2.txt");

    // No leak check: the video driver unloads its libraries before the end.
    const std::vector<std::string> env = test_support::EnvironmentWith(
        {"XDG_DATA_HOME=" + home / "data", "XDG_CONFIG_HOME=" + home / "config", "LSAN_OPTIONS=detect_leaks=0"});
    // The child inherits this process's mount namespace, so it meets the same read-only or full
    // folder.
    const pid_t pid = test_support::SpawnWithOutput(PELLARY_PROGRAM, {"-runTest"}, env, home / "output.txt");
    ASSERT_NE(pid, 0);
    int status = -1;
    ASSERT_TRUE(test_support::WaitForChild(pid, &status, std::chrono::seconds(100), "the -runTest run"));
    const std::string output = home.Read("output.txt");
    // An exit status means something only after a normal exit, so a program ended by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // The expected reason depends on how Make got its result: a read-only folder gives the text of
    // EROFS when mounted, but of EACCES when only its permissions were changed.
    EXPECT_NE(output.find("The save folder cannot be written (" + folder.Reason() + ")"), std::string::npos)
        << output;
    // The line break pins the path's end; without it the path of a file inside the folder would
    // match too.
    EXPECT_NE(output.find(save + "\n"), std::string::npos) << "the notice names the folder:\n" << output;
    EXPECT_NE(output.find("runTest: first frame presented"), std::string::npos) << output;
    if (slotThere) {
        EXPECT_EQ(ReadFileText(save + "/2.txt"), kSlotTwo);
    }
}

// The names become part of the test names, where googletest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableProgram,
                         ::testing::Values(Unwritable::kFile, Unwritable::kDanglingLink, Unwritable::kReadOnly,
                                           Unwritable::kReadOnlyParent, Unwritable::kFull),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace calculator_test
