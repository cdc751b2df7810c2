// The start-up passes around the loader: what they switch on, where they find
// the game and its companions, and how they end.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/RefString.h"
#include "Files/Object/Object_Main.h"
#include "Files/Base/IniFile.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "loader_fixture.h"
#include "macos/Mac_Paths.h"
#include "support/temp_folder.h"

namespace {

using gamedata::GameDataWriter;

TEST_F(LoaderTest, EveryStartUpPassMarksThePoolsForUse)
{
    bucketsShouldInit = false;
    g_bGetResolution = true;
    ZTFree(g_pGameName);
    g_pGameName = nullptr;
    // Without a game the first pass ends the program, after marking the pools.
    EXPECT_THROW(BeginToEnd(), ProgramEnded);
    EXPECT_TRUE(bucketsShouldInit);
}

// A save folder of its own under a temporary data home, and the start-up
// state that one game's start leaves behind cleared.
class StartUpTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_oldDataHome = old;
        setenv("XDG_DATA_HOME", m_home.path().c_str(), 1);
        Forget();
    }
    void TearDown() override
    {
        if (m_oldDataHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", m_oldDataHome.c_str(), 1);
        Forget();
        LoaderTest::TearDown();
    }
    void Forget()
    {
        g_InitFilePathBuffer = false;
        ZTFree(g_pWorkingDirectory);
        g_pWorkingDirectory = nullptr;
        delete g_pGameINI;
        g_pGameINI = nullptr;
        g_ZTExitStatus = 0;
        g_bGetResolution = true;
        FINALIZE_Runner_Form();
    }
    void SetGame(const std::string& name)
    {
        ZTFree(g_pGameName);
        g_pGameName = ZTStrDup(name.c_str());
    }
    std::string SaveFolder() const { return m_home.path() + "/" + Mac_BundleIdentifier(); }
    static std::string Bytes(const std::vector<uint8_t>& image) { return std::string(image.begin(), image.end()); }

    TempFolder m_home;
    std::string m_oldDataHome;
};

TEST_F(StartUpTest, AGameOutsideTheBundleIsFoundInTheSaveAreaWithItsCompanions)
{
    m_home.Write(Mac_BundleIdentifier() + "/basic.ios", Bytes(GameDataWriter().Build()));
    m_home.Write(Mac_BundleIdentifier() + "/options.ini", "[Mac]\n");
    gamedata::DebugDataWriter debug;
    debug.instanceNames = {"inst_a"};
    m_home.Write(Mac_BundleIdentifier() + "/basic.ztdebug", Bytes(debug.Build()));
    const std::string expected = SaveFolder() + "/basic.ios";

    for (const char* name : {"basic.ios", "./basic.ios", "sub/../basic.ios"}) {
        SCOPED_TRACE(name);
        Forget();
        SetGame(name);
        ASSERT_TRUE(RunnerLoadGame());
        EXPECT_STREQ(g_pGameFileName, expected.c_str());
        EXPECT_STREQ(g_pGameName, expected.c_str());
        ASSERT_NE(g_pWorkingDirectory, nullptr);
        EXPECT_EQ(std::string(g_pWorkingDirectory), SaveFolder() + "/");
        EXPECT_EQ(std::string(GetFilePrePend()), SaveFolder() + "/");
        EXPECT_NE(g_pGameINI, nullptr) << "options.ini beside the game";
        EXPECT_EQ(g_DebugInstNameCount, 1) << "the debug file beside the game";
    }
}

// A name given from the shell is looked for in the save area, then in the
// current folder; a name found nowhere names every place it was looked for.
TEST_F(StartUpTest, AGameNamedFromTheShellIsLookedForInTheSaveAreaThenTheCurrentFolder)
{
    const std::string here = m_home / "here";
    m_home.Write("here/mygame.dat", Bytes(GameDataWriter().Build()));
    // Back to the folder the tests started in, however the test ends.
    struct InFolder {
        explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~InFolder() { std::filesystem::current_path(started); }
        const std::filesystem::path started = std::filesystem::current_path();
    } inHere(here);
    struct Case {
        const char* what;
        const char* name;
        bool inSaveArea;  // the save area holds a game of that name too
        std::string found;
    };
    const Case kCases[] = {
        {"in the current folder", "mygame.dat", false, here + "/mygame.dat"},
        {"in both: the save area's", "mygame.dat", true, SaveFolder() + "/mygame.dat"},
        {"below the current folder", "../here/mygame.dat", false, here + "/mygame.dat"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Forget();
        std::filesystem::remove(SaveFolder() + "/mygame.dat");
        if (c.inSaveArea) m_home.Write(Mac_BundleIdentifier() + "/mygame.dat", Bytes(GameDataWriter().Build()));
        SetGame(c.name);
        ASSERT_TRUE(RunnerLoadGame());
        EXPECT_STREQ(g_pGameFileName, c.found.c_str());
    }

    Forget();
    SetGame("nowhere.dat");
    testing::internal::CaptureStderr();
    EXPECT_THROW(RunnerLoadGame(), ProgramEnded);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string bundle = std::filesystem::path(Runner_BundleFolder() + "/nowhere.dat").lexically_normal();
    EXPECT_NE(said.find("Unable to find game!!: nowhere.dat\nLooked for it at:\n  " + bundle + "\n  " + SaveFolder() +
                        "/nowhere.dat\n  " + here + "/nowhere.dat\n"),
              std::string::npos)
        << said;
}

// Code entries that are names only are compiled code, which a program
// without a compiled project cannot run: such a game is refused, saying why.
// A game of bytecode, or of no code at all, loads.
TEST_F(StartUpTest, WithoutCompiledCodeOnlyGamesOfBytecodeOrNoCodeLoad)
{
    GameDataWriter names, bytecode, none;
    names.code = {gamedata::CodeEntry{"hvl_Object_obj_a_Draw_0"}};
    bytecode.code = {gamedata::CodeEntry{"hvl_Object_obj_a_Draw_0", Words({0})}};
    struct Case {
        const char* what;
        GameDataWriter& game;
        bool loads;
    };
    const Case kCases[] = {
        {"code entries of names only", names, false},
        {"code entries of bytecode", bytecode, true},
        {"no code", none, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Forget();
        m_home.Write("game.ios", Bytes(c.game.Build()));
        SetGame(m_home / "game.ios");
        testing::internal::CaptureStderr();
        bool loaded = false;
        try {
            loaded = RunnerLoadGame();
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads);
        EXPECT_FALSE(g_fZTC);
        if (!c.loads) {
            EXPECT_NE(said.find("Unable to run game!!: " + m_home / "game.ios" +
                                "\nIt holds no bytecode, and this program carries no compiled code."),
                      std::string::npos)
                << said;
        }
    }
}

TEST_F(StartUpTest, OnlyARegularFileIsAGame)
{
    const std::string pipe = m_home / "pipe.ios";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = m_home / "folder.ios";
    std::filesystem::create_directory(folder);
    for (const std::string& path : {pipe, folder}) {
        SCOPED_TRACE(path);
        Forget();
        SetGame(path);
        try {
            RunnerLoadGame();
            ADD_FAILURE() << "not a game file";
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
    }
}

// A load that fails at either pass stops the start-up: no later step runs,
// and the program's exit status says that the game did not start.
TEST_F(StartUpTest, AFailedLoadStopsTheStartUpAndTheExitStatusSaysSo)
{
    GameDataWriter unknownChunk;
    unknownChunk.AddRawChunk("ABCD", Words({0}));
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool fullLoadRuns;
        int status;
    };
    const Case kCases[] = {
        {"pre-read fails (header version 5)", Frame({{"GEN8", Words({0x0500})}}), false, 1},
        {"full load fails (unknown chunk)", unknownChunk.Build(), true, 1},
        {"good game", GameDataWriter().Build(), true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Forget();
        FINALIZE_Object_Main();
        m_home.Write("game.ios", Bytes(c.image));
        SetGame(m_home / "game.ios");
        ZTErrorCapture capture;
        BeginToEnd();
        BeginToEnd();
        EXPECT_EQ(g_ObjectHash != nullptr, c.fullLoadRuns);
        EXPECT_EQ(g_ZTExitStatus, c.status);
    }
}

}  // namespace
