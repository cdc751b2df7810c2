/*
 * Checks where console text ends up and how the small text helpers convert numbers and case. The
 * console tests point the global switches and file names at two temporary files, write through the
 * console objects and compare the whole file contents. Those globals are shared by the process, so
 * the fixture sets them before each test and clears them afterwards. The helper tests need no
 * fixture and work on local buffers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Files/Base/Common.h"

namespace {

// A file that does not exist reads as an empty string, so comparing with "" accepts both an empty
// file and one never created.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Routes both console files to temporary paths and keeps standard output quiet.
class ConsoleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's files.
        std::string base = ::testing::TempDir() + "console_" + std::to_string(getpid());
        m_debugPath = base + "_debug.txt";
        m_releasePath = base + "_release.txt";
        // Successive outputs accumulate in the file, so one left from an earlier run would spoil
        // the comparisons.
        std::remove(m_debugPath.c_str());
        std::remove(m_releasePath.c_str());
        g_fInhibitDefaultOutput = true;
        g_DebugConsoleOutput = true;
        // The global keeps a bare pointer into the member string, so the string must stay
        // unchanged until TearDown clears the pointer.
        g_DebugConsoleOutputFileName = m_debugPath.c_str();
        g_ConsoleOutput = true;
        g_ConsoleOutputFileName = m_releasePath.c_str();
    }
    void TearDown() override
    {
        g_fInhibitDefaultOutput = false;
        g_DebugConsoleOutput = false;
        g_DebugConsoleOutputFileName = nullptr;
        g_ConsoleOutput = false;
        g_ConsoleOutputFileName = nullptr;
        std::remove(m_debugPath.c_str());
        std::remove(m_releasePath.c_str());
    }
    std::string m_debugPath;
    std::string m_releasePath;
};

TEST_F(ConsoleFiles, DebugAndReleaseReachTheOneDebugConsole)
{
    EXPECT_EQ(dbg_csol, rel_csol);
    EXPECT_TRUE(dbg_csol->Create(L"title", false));
    dbg_csol->Output("debug %d\n", 1);
    rel_csol->Output("release %s\n", "two");
    EXPECT_EQ("debug 1\nrelease two\n", ReadFile(m_debugPath));
    EXPECT_EQ("", ReadFile(m_releasePath));
}

TEST_F(ConsoleFiles, ReleaseConsoleWritesTheConsoleFile)
{
    TConsole release(false);
    release.Output("%s", "line\n");
    EXPECT_EQ("line\n", ReadFile(m_releasePath));
    EXPECT_EQ("", ReadFile(m_debugPath));
}

TEST_F(ConsoleFiles, FileCopyIsCutAt4095Characters)
{
    std::string big(5000, 'x');
    dbg_csol->Output("%s", big.c_str());
    // Of 5000 characters the last 905 are dropped, with no mark or line break added at the cut.
    EXPECT_EQ(std::string(4095, 'x'), ReadFile(m_debugPath));
}

TEST_F(ConsoleFiles, NullFormatAndUnopenableFileAreIgnored)
{
    dbg_csol->Output(nullptr);
    EXPECT_EQ("", ReadFile(m_debugPath));
    g_DebugConsoleOutputFileName = "/nonexistent-folder/console.txt";
    // Nothing is left to compare: the test passes if the call returns normally.
    dbg_csol->Output("dropped\n");
}

// Needs a startup console that has not been switched yet, so no earlier test in the process may
// call SwitchInitConsoleToDebug.
TEST_F(ConsoleFiles, DummyDropsAndStartupConsoleWaitsForTheSwitch)
{
    EXPECT_TRUE(g_dummyConsole.Create(nullptr, false));
    g_dummyConsole.Output("never\n");
    init_csol->Output("before\n");
    EXPECT_EQ("", ReadFile(m_debugPath));

    SwitchInitConsoleToDebug();
    init_csol->Output("after %d\n", 3);
    EXPECT_EQ("after 3\n", ReadFile(m_debugPath));
    g_dummyConsole.Output("still never\n");
    EXPECT_EQ("after 3\n", ReadFile(m_debugPath));
}

TEST_F(ConsoleFiles, SpineErrorsAreLoggedCountedAndCut)
{
    // The counter runs for the whole process, so only its increase can be checked.
    int before = g_totalSpineErrors;
    ReportSpineError("bad bone");
    EXPECT_EQ("Spine Error:bad bone\n", ReadFile(m_debugPath));
    EXPECT_STREQ("bad bone", g_pLastSpineError);

    std::string longText(2000, 'e');
    ReportSpineError(longText.c_str());
    EXPECT_EQ(std::string(1023, 'e'), std::string(g_lastSpineError));
    EXPECT_EQ(before + 2, g_totalSpineErrors);
}

TEST(TextHelpers, IntegerToText)
{
    struct Case {
        int value;
        int base;
        const char* text;
    };
    const Case kCases[] = {
        {-255, 16, "-ff"},
        {0, 10, "0"},
        {5, 1, ""},
        {5, 37, ""},
        {5, -2, ""},
        {INT_MIN, 10, "-2147483648"},
        {INT_MAX, 36, "zik0zj"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {35, 36, "z"},
        {-35, 36, "-z"},
        {1234567, 10, "1234567"},
    };
    for (const Case& c : kCases) {
        // 34 characters fit the longest result: a sign, 32 binary digits for INT_MIN and the
        // terminator. The initial text proves that an unsupported base, outside 2 to 36, really
        // writes an empty string.
        char buffer[34] = "garbage";
        EXPECT_EQ(buffer, _itoa(c.value, buffer, c.base));
        EXPECT_STREQ(c.text, buffer) << c.value << " base " << c.base;
    }
}

TEST(TextHelpers, CaseConversionInPlace)
{
    // The byte \xC4 lies outside ASCII and must survive both conversions unchanged. The '!' after
    // it also ends the hex escape, since it is not a hex digit.
    char mixed[] = "Hello, World 42 \xC4!";
    EXPECT_EQ(mixed, strlwr(mixed));
    EXPECT_STREQ("hello, world 42 \xC4!", mixed);
    EXPECT_EQ(mixed, strupr(mixed));
    EXPECT_STREQ("HELLO, WORLD 42 \xC4!", mixed);
    char empty[] = "";
    EXPECT_STREQ("", strlwr(empty));
}

} // namespace
