// The command line and the relaunch.
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Debug/GraphicsPerf.h"
#include "loader_fixture.h"

namespace {

// Frees the strings the last parse left behind and clears their globals, so that one case cannot
// show a name or count set by another. It leaves DebugMode and the other switches alone;
// ProcessCommandLine resets those itself.
void ResetCommandLine()
{
    // The argument pointers are not nulled; setting g_nArgC to 0 right after is what keeps a
    // second call from freeing them again.
    for (int i = 0; i < g_nArgC; ++i) ZTFree(g_pArgV[i]);
    g_nArgC = 0;
    ZTFree(g_pGameName);
    g_pGameName = nullptr;
    ZTFree(g_pExitGameName);
    g_pExitGameName = nullptr;
    ZTFree(g_pExecuteGameName);
    g_pExecuteGameName = nullptr;
    ZTFree(g_pProfileDumpFile);
    g_pProfileDumpFile = nullptr;
    g_ProfileDumpInterval = -1;
}

TEST(CommandLine, OptionsAndTheirArguments)
{
    struct Case {
        const char* line;
        bool debug;
        const char* game;
        int argc;
    };
    // argc counts every token, acted on or not. In the second row -debug comes after the game
    // name: it is counted (3) but does not set DebugMode. Quotes make "my game.ios" one token, so
    // that row gives 2, and a tab separates tokens as a space does.
    static const Case kCases[] = {
        {"-debug -game a.ios", true, "a.ios", 3},
        {"-game a.ios -debug", false, "a.ios", 3},
        {"-game \"my game.ios\"", false, "my game.ios", 2},
        {"  -game\tb.ios   -whatever  ", false, "b.ios", 3},
        {"", false, nullptr, 0},
        {"   ", false, nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        ResetCommandLine();
        ProcessCommandLine(c.line);
        EXPECT_EQ(DebugMode, c.debug);
        if (c.game == nullptr) {
            EXPECT_EQ(g_pGameName, nullptr);
        }
        else EXPECT_STREQ(g_pGameName, c.game);
        EXPECT_EQ(g_nArgC, c.argc);
    }
    ResetCommandLine();
}

// "-debug" shows the overlay's timing bar (exactly that flag) and
// "-audiodebug" adds the audio display. The shell reads the same arguments
// again once it has named the game: that pass keeps what the first gave.
TEST(CommandLine, DebugSwitchesSetTheOverlayFlagsOnEveryPass)
{
    struct Case {
        const char* line;
        uint32_t flags;
    };
    // Order matters: -debug sets the whole flag word while -audiodebug adds its bit, so "-debug
    // -audiodebug" ends with both and "-audiodebug -debug" with the timing bar alone.
    static const Case kCases[] = {
        {"-debug -game a.ios", ePerf_TimingBar},
        {"-game a.ios -debug", 0},
        {"-audiodebug", ePerf_AudioDebug},
        {"-debug -audiodebug", ePerf_TimingBar | ePerf_AudioDebug},
        {"-audiodebug -debug", ePerf_TimingBar},
        {"", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        ResetCommandLine();
        // A leftover bit that must be gone after the parse, even for the empty line, which expects
        // 0.
        GraphicsPerf::ms_DisplayFlags = 0x80;
        ProcessCommandLine(c.line);
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, c.flags);
        const bool debug = DebugMode;
        ProcessCommandLine(c.line);  // the shell's pass, the game named
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, c.flags);
        EXPECT_EQ(DebugMode, debug);
    }
    ResetCommandLine();
    GraphicsPerf::ms_DisplayFlags = 0;
}

TEST(CommandLine, ProfileDumpTakesTwoTokensAndFlagsReset)
{
    ResetCommandLine();
    ProcessCommandLine("-profiledump out.txt 5 -inawindow -noaudio");
    EXPECT_STREQ(g_pProfileDumpFile, "out.txt");
    EXPECT_EQ(g_ProfileDumpInterval, 5);
    EXPECT_TRUE(g_fInAWindow);
    EXPECT_TRUE(g_fNoAudio);

    ResetCommandLine();
    // ResetCommandLine has put the interval at -1, so the 0 below shows that the option stored a
    // value although its second token is absent.
    ProcessCommandLine("-profiledump out.txt");
    EXPECT_EQ(g_ProfileDumpInterval, 0) << "a missing interval gives 0";
    EXPECT_FALSE(g_fInAWindow) << "flags are reset first";
    ResetCommandLine();
}

TEST(CommandLine, OverlongTokenIsCutNotOverrun)
{
    ResetCommandLine();
    const std::string huge(5000, 'x');
    ProcessCommandLine(("-game " + huge).c_str());
    ASSERT_NE(g_pGameName, nullptr);
    // The name ends at CMD_BUFFER_SIZE - 2 characters however long the token is.
    EXPECT_EQ(std::string(g_pGameName).size(), static_cast<size_t>(CMD_BUFFER_SIZE - 2));
    ResetCommandLine();
}

TEST(CommandLine, RelaunchKeepsGameNamesWhole)
{
    ResetCommandLine();
    // The quotes inside the name would split it and turn on -debug if the arguments were joined
    // and parsed again. Both names are ZTStrDup copies because ResetCommandLine releases such
    // names with ZTFree.
    g_pExecuteGameName = ZTStrDup("evil\" -debug \"x.ios");
    g_pExitGameName = ZTStrDup("back.ios");
    g_ReStart = false;
    RunGame();
    EXPECT_TRUE(g_ReStart);
    const std::vector<std::string> expected = {"-game", "evil\" -debug \"x.ios", "-exit", "back.ios"};
    EXPECT_EQ(RelaunchArguments(), expected);
    EXPECT_EQ(g_pExecuteGameName, nullptr);
    EXPECT_EQ(g_pExitGameName, nullptr);

    // With no game to execute, the exit name becomes the -game argument and no -exit follows it.
    g_pExitGameName = ZTStrDup("then.ios");
    g_ReStart = false;
    RunGame();
    EXPECT_TRUE(g_ReStart);
    EXPECT_EQ(RelaunchArguments(), (std::vector<std::string>{"-game", "then.ios"}));
    EXPECT_STREQ(g_pCommandLine, "-game \"then.ios\"");
    g_ReStart = false;
    ResetCommandLine();
}

}  // namespace
