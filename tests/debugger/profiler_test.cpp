// The profiler: frames switch it on and off, the debugger's profile block and
// graph buffer, and the dump file's merged rows sorted by time.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Files/Code/Code_Function.h"
#include "Files/IO/LoadSave.h"
#include "debugger_fixture.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/file_size_ceiling.h"

namespace debugger_test {
namespace {

// Neither body ever runs in these tests; only the ids the two functions are registered under
// matter. The times come from AddNodeDirect instead of from real calls.
void F_ProfiledA(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_ProfiledB(RValue&, CInstance*, CInstance*, int, RValue*) {}

// All the tests drive the one global g_Profiler, so each begins with its own Init and TearDown
// cleans up after it. Without that, an enabled or paused state would leak into the next test.
class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture object for each test, so the flag is static: the two
        // functions are added once per process, while their ids are looked up again for each
        // object.
        static bool registered = false;
        if (!registered) {
            Function_Add("profiled_a", F_ProfiledA, 0, false);
            Function_Add("profiled_b", F_ProfiledB, 0, false);
        }
        registered = true;
        Code_Function_Find("profiled_a", &m_a);
        Code_Function_Find("profiled_b", &m_b);
        // The process id keeps test processes running side by side from writing to and deleting
        // each other's dump.
        m_dump = testing::TempDir() + "profile_dump." + std::to_string(getpid()) + ".txt";
    }
    void TearDown() override
    {
        g_Profiler.Clean();
        std::remove(m_dump.c_str());
        g_isVarnel = false;
    }
    static std::vector<uint32_t> Words(const Buffer_Standard& out)
    {
        // Only the bytes written so far count, up to Tell(), not the buffer's 64 allocated ones.
        // Eight bytes give two words; a remainder of fewer than four bytes is cut off.
        std::vector<uint32_t> words(size_t(out.Tell()) / 4);
        std::memcpy(words.data(), out.GetData(), words.size() * 4);
        return words;
    }
    int m_a = -1;
    int m_b = -1;
    std::string m_dump;
};

TEST_F(ProfilerTest, TheBlockIsASingleZeroBeforeAFrameAndInsideOne)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.Enable(true);
    Buffer_Standard out(64, eBuffer_Format_Grow, 1);
    // Both writes append to the same buffer, which is why the check below expects two zeros: one
    // from before any frame, one from inside a frame with a call still open.
    g_Profiler.WriteProfileData(&out);
    g_Profiler.BeginFrame();
    EXPECT_TRUE(g_bProfile);
    g_Profiler.Push(ePRF_Function, m_a);
    g_Profiler.WriteProfileData(&out);
    g_Profiler.Pop();  // the open call's node outlived the read
    EXPECT_EQ(Words(out), (std::vector<uint32_t>{0, 0}));

    // Paused or disabled, a frame does not run the profiler.
    g_Profiler.EndFrame();
    g_Profiler.Pause(true);
    g_Profiler.BeginFrame();
    EXPECT_FALSE(g_bProfile);
    g_Profiler.Pause(false);
    // The pause is lifted first, so that only the disabling can account for the second false.
    g_Profiler.Enable(false);
    g_Profiler.BeginFrame();
    EXPECT_FALSE(g_bProfile);
}

TEST_F(ProfilerTest, TheBlockCarriesNodesAndTheFramesGraph)
{
    g_Profiler.Init(nullptr, 0);
    ASSERT_TRUE(g_Profiler.m_UseGraphBuffer);
    g_Profiler.Enable(true);
    g_Profiler.BeginFrame();
    g_Profiler.Push(ePRF_Engine, ePRF_EndFrame);  // 26 is the last phase
    // The 300 is given, not measured, so it can be compared exactly. The phase around it is timed
    // for real, and its total, w[12], is left unchecked.
    g_Profiler.AddNodeDirect(ePRF_Function, m_a, 300);
    g_Profiler.Pop();
    g_Profiler.EndFrame();

    Buffer_Standard out(64, eBuffer_Format_Grow, 1);
    g_Profiler.WriteProfileData(&out);
    // Five header words come first, then three nodes of five words each, which puts the graph at
    // word 20. In the node records a link is a node's index, and 0xFFFFFFFF means there is none.
    const std::vector<uint32_t> w = Words(out);
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[0], 1u) << "frames";
    EXPECT_EQ(w[4], 3u) << "root, phase, function";
    // Per node: key (type x 100,000 + id), calls, total, first child, next sibling.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 5, w.begin() + 10), (std::vector<uint32_t>{0, 0, 0, 1, 0xFFFFFFFFu}));
    // Type 6 and phase 26 give 6 x 100,000 + 26 = 600026. The function's key further down is its
    // bare id, as its type is 0.
    EXPECT_EQ(w[10], 600026u);
    EXPECT_EQ(w[11], 1u);
    // The phase is node 1 and its first child is node 2, the function.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 13, w.begin() + 15), (std::vector<uint32_t>{2, 0xFFFFFFFFu}));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 15, w.begin() + 20),
              (std::vector<uint32_t>{uint32_t(m_a), 1, 300, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    // The graph: a flag, then frame time, step time, node count and three words per node.
    ASSERT_EQ(w.size(), 20u + 1 + 3 + 9);
    EXPECT_EQ(w[20], 1u);
    EXPECT_EQ(w[23], 3u);
    // The graph's node words start at 24, after the flag and the frame's three words. Node 2 is
    // therefore at 24 + 2 x 3 = 30: its key, its total, then its links.
    EXPECT_EQ(w[24 + 6], uint32_t(m_a));
    EXPECT_EQ(w[24 + 7], 300u);
    // In the graph both links share one word: the next sibling in the high half, the first child
    // in the low half. This is the root's, so the low half is 1.
    EXPECT_EQ(w[24 + 2], 0xFFFF0001u) << "no sibling, first child 1";

    // The read reset the data: only the root is left.
    Buffer_Standard again(64, eBuffer_Format_Grow, 1);
    g_Profiler.BeginFrame();
    g_Profiler.EndFrame();
    g_Profiler.WriteProfileData(&again);
    const std::vector<uint32_t> root = Words(again);
    ASSERT_EQ(root.size(), 9u) << "no node records, the flag and one frame of the graph";
    // Nine words are five of header, one flag and three for the frame. The root is counted both
    // here and in the graph's own node count at word 8, but has no record in either place.
    EXPECT_EQ(root[4], 1u);
    EXPECT_EQ(root[5], 1u);
    EXPECT_EQ(root[8], 1u);
}

TEST_F(ProfilerTest, TheDumpMergesAFunctionCalledFromTwoPlacesAndSortsByTime)
{
    // With a file name, Init alone enables the profiler and leaves the graph buffer off; with
    // nullptr, as above, it is the other way round.
    g_Profiler.Init(m_dump.c_str(), 10);
    EXPECT_TRUE(g_Profiler.m_Enabled);
    EXPECT_FALSE(g_Profiler.m_UseGraphBuffer);
    g_Profiler.BeginFrame();
    g_Profiler.Push(ePRF_Engine, 4);
    g_Profiler.AddNodeDirect(ePRF_Function, m_a, 300);
    g_Profiler.AddNodeDirect(ePRF_Function, m_b, 400);
    g_Profiler.Pop();
    g_Profiler.Push(ePRF_Engine, 8);
    g_Profiler.AddNodeDirect(ePRF_Function, m_a, 250);
    g_Profiler.Pop();
    g_Profiler.EndFrame();
    // Root, two phases and three function nodes: profiled_a is counted twice, since a node belongs
    // to its place in the call tree.
    EXPECT_EQ(g_Profiler.m_NodeCount, 6) << "the function has a node under each phase";
    g_Profiler.ProfileDump();

    std::ifstream file(m_dump);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " (MacOSX)");
    EXPECT_EQ(lines[1].substr(0, 30), std::string("Frame Count:") + std::string(18, ' '));
    EXPECT_EQ(lines[1].substr(31), "1");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6].substr(0, 4), "CALL");
    char row[256];
    // Merged, profiled_a has 300 + 250 = 550 over two calls, printed as 0.550 in total and 0.275
    // on average. Neither part alone beats profiled_b's 400, so this row comes first only if
    // merging precedes sorting.
    std::snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f", "profiled_a", 0.550, 0.275, 2.0);
    EXPECT_EQ(lines[7], row) << "one merged row, first by time";
    std::snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f", "profiled_b", 0.400, 0.400, 1.0);
    EXPECT_EQ(lines[8], row);
    // The two phases took next to no time, in whichever order.
    const std::string rest = lines[9].substr(0, 13) + lines[10].substr(0, 13);
    // Thirteen characters hold "[HandleAlarm]" exactly and "[HandleStep]" with one space of
    // padding, hence the uneven spaces in the two strings.
    EXPECT_TRUE(rest == "[HandleStep] [HandleAlarm]" || rest == "[HandleAlarm][HandleStep] ") << rest;
    // Seven lines up to the column titles plus four rows: the six nodes become two functions and
    // two phases, and the root gets no row.
    EXPECT_EQ(lines.size(), 11u);
}

// A dump file that cannot be opened is named, then said to be so, and the
// dump stops there; one that cannot be written whole keeps the last dump
// (a new one leaves no file).
TEST_F(ProfilerTest, ADumpThatCannotBeOpenedSaysSoAndOneThatCannotBeWrittenKeepsTheLast)
{
    const std::string folder = testing::TempDir() + "profile_folder." + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    // Each call starts over with Init and records one frame, so that there is something to dump.
    // It returns the console text first and the captured stderr second.
    const auto dump = [](const std::string& path, size_t ceiling) {
        g_Profiler.Init(path.c_str(), 10);
        g_Profiler.BeginFrame();
        g_Profiler.AddNodeDirect(ePRF_Engine, 4, 300);
        g_Profiler.EndFrame();
        ConsoleCopy console;
        testing::internal::CaptureStderr();
        {
            // The ceiling has a block of its own, so it is gone before the captured output is read
            // back.
            test_support::FileSizeCeiling limit(ceiling);
            g_Profiler.DumpProfileData();
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        return std::make_pair(console.Text(), errors);
    };
    const size_t kUnlimited = size_t(RLIM_INFINITY);

    struct Case {
        const char* what;
        std::string path;
    };
    const Case kCases[] = {
        {"a missing folder", "/nonexistent-profile-" + std::to_string(getpid()) + "/x.txt"},
        {"a folder in its place", folder},
        {"a file for a folder", m_dump + "/x.txt"},
    };
    // The third case needs a plain file where its path expects a folder. It is removed after the
    // loop, because the same path then serves as a real dump file.
    std::ofstream(m_dump) << "not a folder";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto [console, errors] = dump(c.path, kUnlimited);
        EXPECT_NE(console.find("Dumping profile data to " + c.path + "\n...FAILED to open file\n"), std::string::npos)
            << console;
        EXPECT_EQ(console.find("FAILED to write"), std::string::npos) << console;
        EXPECT_EQ(errors.find("_WriteFile"), std::string::npos) << errors;
    }
    // The failed dump must not have removed or replaced the folder that stood at its path.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::filesystem::remove(folder);
    std::filesystem::remove(m_dump);

    ASSERT_EQ(dump(m_dump, kUnlimited).first.find("FAILED"), std::string::npos);
    std::ifstream in(m_dump);
    const std::string last((std::istreambuf_iterator<char>(in)), {});
    // Room for the console's few lines, not for the dump's.
    constexpr size_t kCeiling = 200;
    // If the good dump fitted under the ceiling, the next one would be written whole and the
    // failure below would never happen.
    ASSERT_GT(last.size(), kCeiling);
    const auto [console, errors] = dump(m_dump, kCeiling);
    EXPECT_NE(console.find("Dumping profile data to " + m_dump + "\n...FAILED to write file\n"), std::string::npos)
        << console;
    std::ifstream again(m_dump);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), last) << "the last dump is kept";
    const std::string fresh = m_dump + ".new";
    EXPECT_NE(dump(fresh, kCeiling).first.find("...FAILED to write file\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a dump that was never written leaves no file";
}

TEST_F(ProfilerTest, ADumpFileWithoutAFolderLandsInTheSaveArea)
{
    const std::string game = testing::TempDir() + "profile_game." + std::to_string(getpid());
    const std::string save = testing::TempDir() + "profile_save." + std::to_string(getpid());
    FileRoots roots(game, save);
    g_Profiler.Init("profile.txt", 10);
    // Building a std::string from a null pointer is undefined, so the test stops here if no path
    // was set.
    ASSERT_NE(g_Profiler.m_pDumpFile, nullptr);
    EXPECT_EQ(std::string(g_Profiler.m_pDumpFile), save + "/profile.txt");
    g_Profiler.Init("/elsewhere/profile.txt", 10);
    EXPECT_STREQ(g_Profiler.m_pDumpFile, "/elsewhere/profile.txt") << "a path with a folder is the user's own";
}

}  // namespace
}  // namespace debugger_test
