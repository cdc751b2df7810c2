// The project's start: its global start values, the data files written when
// missing (byte for byte), files that exist kept, and the constants read.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "calculator_fixture.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

namespace calculator_test {
namespace {

// These lines are compared byte for byte with the written file, so their spelling, brackets and
// spacing are part of the expected result and must change only together with the program's own
// text.
const char* const kHeader[] = {
    "DRUG NAME",
    "COLOUR (1=RED 2=ORANGE 3=YELLOW 4=LIME 5=GREEN 6=TEAL 7=BLUE 8=AZURE 9=INDIGO 10=VIOLET 11=PINK",
    "Pyschedelic/Stimulating/Dissociating, percentage must add up to 100%",
    "BASE DOSAGE",
    "INTENSITY BY HOUR T0 T1 T2 T3 T4... T22 T23",
    "UNIT (1=mg, 2=ug, 3=g",
};

// The six written lines of each preset block, as they stand in the file.
const std::vector<std::vector<std::string>> kPresetLines = {
    {"LSD", "3 ", "70 20 10 ", "100", "0 3 5 6 7 7 8 7 7 5 4 3 2 1 1 1 0 0 0 0 0 0 0 0 ", "2 "},
    {"2CB", "4 ", "65 30 5 ", "20", "0 2 6 7 7 6 5 3 2 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"4-HO-MET", "7 ", "70 15 15 ", "15", "0 2 6 7 7 6 5 3 2 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"Shrooms", "1 ", "80 10 10 ", "2", "0 4 8 7 5 3 2 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "3 "},
    {"4-ACO-DMT", "1 ", "80 10 10 ", "10", "0 4 8 7 5 3 2 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"MDMA", "7 ", "25 70 5 ", "150", "0 2 7 8 7 5 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"MDMA (NASAL)", "7 ", "25 70 5 ", "60", "0 5 8 4 2 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"4MMC", "8 ", "20 75 5 ", "200", "0 3 7 5 2 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"4MMC (NASAL)", "8 ", "20 75 5 ", "80", "0 8 6 2 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"4FA", "9 ", "20 75 5 ", "200", "0 2 6 7 6 6 6 4 3 2 1 1 1 1 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"Ket (Nasal)", "2 ", "20 10 70 ", "60", "0 6 3 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
    {"3-MEO-PCP", "8 ", "10 20 70 ", "10", "0 5 7 7 6 5 4 2 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "},
};
// The block written for each profile that has no preset. As in the presets, the number lines end
// in a space while the name and the base dosage do not.
const std::vector<std::string> kPlaceholderLines = {
    "-", "1 ", "0 0 0 ", "0", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ", "1 "};

// Label and value stand on lines of their own, and the reader goes by position, not by label, so
// the order of the pairs matters as much as their text. Each value line ends in a space.
const std::vector<std::pair<std::string, std::string>> kConstantLines = {
    {"Sensitivity of the mini grid (Default 255) higher is less sensitive:", "255 "},
    {"Overall percentage decrease on synergy for each drug entry that overlaps ever hour:", "0.08 "},
    {"Decay on psychedelic effects over time as total values are accumulated:", "0.018 "},
    {"Decay on stimulant effects over time as total values are accumulated:", "0.016 "},
    {"Decay on dissociative effects over time as total values are accumulated:", "0.004 "},
    {"How much length of timings is extended by when high peak effects are detected:", "1.3 "},
    {"What percentage height is considered a high peak effect:", "0.9 "},
    {"What percentage of hours are required to be above this height to trigger detection:", "0.35 "},
};

// Builds the whole expected list: six header lines and a blank one, then 30 blocks of six lines
// and a blank one. That makes 7 + 30 x 7 = 217 lines, each ending in CR LF.
std::string DefaultList()
{
    std::string text;
    for (const char* line : kHeader) text += std::string(line) + "\r\n";
    text += "\r\n";
    // The blank line closes each block, the last one too, so the file ends in an empty line.
    auto block = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) text += line + "\r\n";
        text += "\r\n";
    };
    for (const auto& preset : kPresetLines) block(preset);
    // Twelve presets come first, so the placeholders run from 13 up to 30, the start value of
    // g_VAR_drugs_max.
    for (int profile = 13; profile <= 30; ++profile) block(kPlaceholderLines);
    return text;
}

// Eight pairs of lines with no blank line between or after them, unlike the list.
std::string DefaultConstants()
{
    std::string text;
    for (const auto& [label, value] : kConstantLines) text += label + "\r\n" + value + "\r\n";
    return text;
}

TEST_F(CalculatorTest, StartValuesAreRealsAndTheTuningConstantsHaveNoneYet)
{
    // Sets the start values alone and reads no file, which is what leaves the tuning constants
    // without a value at the end of this test.
    StartValues();
    const std::vector<std::pair<const ZTVAR*, double>> expected = {
        {&g_VAR_m, 2.5},       {&g_VAR_base, 400},    {&g_VAR_synergymax, 6}, {&g_VAR_ext_height, 1.2},
        {&g_VAR_drugs_max, 30}, {&g_VAR_drug, 30},    {&g_VAR_dosage, 0},     {&g_VAR_hour, 3},
        {&g_VAR_unit, 0},      {&g_VAR_tolerance, 1}, {&g_VAR_preset, 1},     {&g_VAR_hr24, 1},
        {&g_VAR_h_zero, 7},    {&g_VAR_zoom_hr, 0},   {&g_VAR_extend, 0},     {&g_VAR_lines, 0},
        {&g_VAR_indicator, 0}, {&g_VAR_peaked, 0},    {&g_VAR_max_list, 22},  {&g_VAR_count, 0},
        {&g_VAR_enter, 0},     {&g_VAR_written, 0},   {&g_VAR_effect, 1},     {&g_VAR_page, 0},
        {&g_VAR_select, 0},    {&g_VAR_next, 0},      {&g_VAR_clear, 0},      {&g_VAR_back, 0},
    };
    for (const auto& [var, value] : expected) {
        // The kind is checked beside the number, so a value of another type that happens to read
        // as the same number does not pass.
        EXPECT_EQ(Global(*var).kind, VALUE_REAL) << var->pName;
        EXPECT_EQ(RealOf(Global(*var)), value) << var->pName;
    }
    for (const ZTVAR* constant : {&g_VAR_mini_base, &g_VAR_synergy, &g_VAR_p_tol_constant, &g_VAR_s_tol_constant,
                                  &g_VAR_d_tol_constant, &g_VAR_ext_len, &g_VAR_peak_height, &g_VAR_peak_percentage})
        EXPECT_EQ(Global(*constant).kind, VALUE_UNSET) << constant->pName;
}

TEST_F(CalculatorTest, AFirstStartWritesEveryDefaultFileAndReadsTheConstantsBack)
{
    FirstStart();

    for (const char* slot : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}) {
        // Existence is checked apart from the content, because an empty slot is the expected
        // result and an empty text alone would not prove that the file is there.
        EXPECT_TRUE(std::filesystem::exists(SavePath(slot))) << slot;
        EXPECT_EQ(ReadSave(slot), "") << slot;
    }
    const std::string list = ReadSave("list.txt");
    EXPECT_EQ(list, DefaultList());
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 217);
    EXPECT_EQ(ReadSave("Constants.txt"), DefaultConstants());

    EXPECT_EQ(RealOf(Global(g_VAR_mini_base)), 255.0);
    EXPECT_EQ(RealOf(Global(g_VAR_synergy)), 0.08);
    // The three decay constants are divided by 10000 after reading: 0.018 in the file becomes
    // 0.0000018. The quotient may differ from the literal in its last bits, hence the comparison
    // with a tolerance here and the exact one for the constants taken as they are.
    EXPECT_DOUBLE_EQ(RealOf(Global(g_VAR_p_tol_constant)), 0.0000018);
    EXPECT_DOUBLE_EQ(RealOf(Global(g_VAR_s_tol_constant)), 0.0000016);
    EXPECT_DOUBLE_EQ(RealOf(Global(g_VAR_d_tol_constant)), 0.0000004);
    EXPECT_EQ(RealOf(Global(g_VAR_ext_len)), 1.3);
    EXPECT_EQ(RealOf(Global(g_VAR_peak_height)), 0.9);
    EXPECT_EQ(RealOf(Global(g_VAR_peak_percentage)), 0.35);
    // Every file the start opened is closed again.
    EXPECT_EQ(NextTextHandle(), 1.0);
}

TEST_F(CalculatorTest, FilesThatExistAreKeptAndAMissingOneComesBack)
{
    WriteSave("3.txt", "1 \r\n2 7.5 100 1 \r\n");
    // An empty list is kept as well: whether the file exists decides, not whether it holds
    // anything.
    WriteSave("list.txt", "");
    // Other labels and bare LF line ends. The values are still taken from every second line, so
    // the first constant reads 1 and the last one 8.
    WriteSave("Constants.txt", "a\n1\nb\n2\nc\n3\nd\n4\ne\n5\nf\n6\ng\n7\nh\n8\n");
    FirstStart();
    EXPECT_EQ(ReadSave("3.txt"), "1 \r\n2 7.5 100 1 \r\n");
    EXPECT_EQ(ReadSave("list.txt"), "");
    EXPECT_EQ(ReadSave("4.txt"), "");
    EXPECT_EQ(RealOf(Global(g_VAR_mini_base)), 1.0);
    EXPECT_EQ(RealOf(Global(g_VAR_peak_percentage)), 8.0);

    // Only the list is taken away before the second start, so the files beside it show that a
    // start fills the gap without touching the rest.
    std::filesystem::remove(SavePath("list.txt"));
    FirstStart();
    EXPECT_EQ(ReadSave("list.txt"), DefaultList());
    EXPECT_EQ(ReadSave("3.txt"), "1 \r\n2 7.5 100 1 \r\n");
    EXPECT_EQ(ReadSave("Constants.txt"), "a\n1\nb\n2\nc\n3\nd\n4\ne\n5\nf\n6\ng\n7\nh\n8\n");
}

// A start whose save folder takes nothing reads, in place of each file it
// could not write, the very bytes it would have written.
TEST_F(CalculatorTest, AStartThatCannotWriteReadsTheDefaultsItWouldHaveWritten)
{
    // A plain file in place of the folder makes each write below it fail, whatever rights the user
    // running the tests has. Taking away write permission would not stop a privileged user.
    std::filesystem::remove_all(m_folder / "save");
    m_folder.Write("save", "a file where the save folder should be");
    FirstStart();
    CInstance* reader = Make(project::obj_drug);
    const std::pair<const char*, std::string> kFiles[] = {{"list.txt", DefaultList()},
                                                          {"Constants.txt", DefaultConstants()}};
    for (const auto& [name, written] : kFiles) {
        const ZTRValue handle = project::OpenDataFile(reader, reader, name);
        // The loop below needs a real handle. Without one the test ends here instead of asking for
        // the end of a file that was not opened.
        ASSERT_EQ(handle.kind, VALUE_REAL) << name;
        std::string text;
        while (!Builtin(g_FUNC_file_text_eof, {handle})) text += TextOf(Builtin(g_FUNC_file_text_readln, {handle}));
        Builtin(g_FUNC_file_text_close, {handle});
        // The lines read keep their line ends, so joining them gives back the full bytes, CR LF
        // included, with nothing added.
        EXPECT_EQ(text, written) << name;
    }
    EXPECT_EQ(m_folder.Read("save"), "a file where the save folder should be");
}

// Starts the built program with its data and settings under home and its
// output in the file named (both streams); the process id, -1 when it could
// not start.
pid_t StartProgram(const std::string& home, const std::vector<std::string>& arguments, const std::string& output)
{
    // The video driver unloads its libraries before the process ends, so their
    // blocks cannot be told from the program's by name: no leak check here.
    const std::vector<std::string> env = test_support::EnvironmentWith(
        {"XDG_DATA_HOME=" + home, "XDG_CONFIG_HOME=" + home, "LSAN_OPTIONS=detect_leaks=0"});
    // The spawn helper's 0 is turned into -1, the one failure value that the callers check for.
    const pid_t pid = test_support::SpawnWithOutput(PELLARY_PROGRAM, arguments, env, output);
    return pid != 0 ? pid : -1;
}

// Reads in binary so that CR LF stays as it is. A file that cannot be opened gives an empty text,
// which is why callers check existence separately where empty is a valid content.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Program, StartsOnItsBundledGameWritesTheDefaultFilesAndEndsCleanly)
{
    TempFolder home;
    // The program's own output is not looked at.
    const pid_t pid = StartProgram(home.path(), {}, "/dev/null");
    // The test must stop here on a failed start: waitpid with -1 would wait for any child, and
    // kill with -1 would signal every process it may reach.
    ASSERT_NE(pid, -1);

    // The constants file is the last one the start writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Tells whether the poll below has already collected the child. A child can be waited for once
    // only, so the signal and the second wait are skipped in that case.
    bool exited = false;
    int status = 0;
    // Waits for the file, the deadline or an early end, whichever comes first. WNOHANG makes
    // waitpid return 0 while the program still runs, so the loop goes on polling the folder.
    while (FindUnder(home.path(), "Constants.txt").empty() && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also reached when the deadline passed without the file, so the program is not left running;
    // the missing file is then reported further down.
    if (!exited) {
        kill(pid, SIGINT);
        ASSERT_TRUE(test_support::WaitForChild(pid, &status, std::chrono::seconds(10), "the program asked to end"));
    }
    ASSERT_FALSE(exited) << "the program ended before it wrote its files";
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // SIGINT would end a process by signal if it were not handled, so a normal exit with 0 shows
    // that the program took it as a request to end.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::filesystem::path constants = FindUnder(home.path(), "Constants.txt");
    ASSERT_FALSE(constants.empty());
    const std::filesystem::path save = constants.parent_path();
    // The files are compared only after the program has ended. The poll sees a file as soon as it
    // exists, perhaps before its content is complete.
    EXPECT_EQ(ReadFile(constants), DefaultConstants());
    EXPECT_EQ(ReadFile(save / "list.txt"), DefaultList());
    for (const char* slot : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(save / slot)) << slot;
        EXPECT_EQ(ReadFile(save / slot), "") << slot;
    }
}

TEST(Program, StartsOnAnEditedProfileFileAndTellsWhatItMadeOfIt)
{
    TempFolder home;
    int status = -1;
    // The first run writes the default files and ends by itself, so no signal is needed. Its
    // output goes to a file, to be shown if the run fails.
    const pid_t first = StartProgram(home.path(), {"-runTest"}, home / "first.txt");
    ASSERT_NE(first, -1);
    ASSERT_TRUE(test_support::WaitForChild(first, &status, std::chrono::seconds(120), "the first -runTest run"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(home / "first.txt");

    const std::filesystem::path list = FindUnder(home.path(), "list.txt");
    ASSERT_FALSE(list.empty());
    const std::filesystem::path save = list.parent_path();
    const std::string edited = EditedProfiles(ReadFile(list));
    // The count comes first, then one line per entry: substance, hour, dosage and tolerance.
    const std::string slot = "2 \r\n2 7.5 100 1 \r\n5 1 10 1 \r\n";
    // The unnamed stream closes at the end of the statement, so the edited text is on disk before
    // the second run starts.
    std::ofstream(list, std::ios::binary) << edited;
    std::ofstream(save / "2.txt", std::ios::binary) << slot;

    const pid_t second = StartProgram(home.path(), {"-runTest"}, home / "second.txt");
    ASSERT_NE(second, -1);
    ASSERT_TRUE(test_support::WaitForChild(second, &status, std::chrono::seconds(120), "the second -runTest run"));
    const std::string output = ReadFile(home / "second.txt");
    ASSERT_TRUE(WIFEXITED(status)) << output;
    // Odd profiles are told in the output but do not count as a failure: the exit code stays 0.
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("list.txt: profile 30 is missing; it reads as an empty profile (base dosage 0)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("list.txt: profile 1 has colour 12, outside 1 to 11; it adds no colour of its own\n"),
              std::string::npos)
        << output;
    // The second run must leave both edited files as they are, byte for byte, since a start writes
    // only the files that are missing.
    EXPECT_EQ(ReadFile(list), edited);
    EXPECT_EQ(ReadFile(save / "2.txt"), slot);
}

}  // namespace
}  // namespace calculator_test
