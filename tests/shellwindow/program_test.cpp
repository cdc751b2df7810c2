// The whole program on writer-made games: run as a process with "-runTest",
// and run in this process through the application's own loop, with a game
// whose draw event draws a rectangle that is read back from the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "support/deadline.h"
#include "support/http_server.h"
#include "support/one_drawer_game.h"
#include "support/own_process.h"
#include "support/spawn.h"
#include "support/temp_folder.h"
#include "support/zip_maker.h"

// The draw event of the surface game (display_builtins_test.cpp).
void SurfacesDrawEvent(CInstance*, CInstance*);

namespace program_unit {

namespace {

constexpr int kRoomWidth = 64, kRoomHeight = 48;
// The rectangle the game's draw event draws, in window pixels from the top left.
constexpr int kRectX = 8, kRectY = 6, kRectW = 20, kRectH = 10;

void SaveGame(gamedata::GameDataWriter& writer, const std::string& path)
{
    const std::vector<uint8_t> image = writer.Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// A game of one empty room at 60 steps a second, with the given option flags.
std::string SaveOneRoomGame(const TempFolder& folder, uint64_t flags = gamedata::kDefaultOptionFlags)
{
    gamedata::GameDataWriter w;
    gamedata::Room room;
    room.name = "rm_main";
    room.speed = 60;
    w.rooms = {room};
    w.options.flags = flags;
    const std::string game = folder / "game.ios";
    SaveGame(w, game);
    return game;
}

int g_framesDrawn = 0;

// The compiled form of: draw_set_colour(c_red); draw_rectangle(x1, y1, x2, y2, false).
void DrawRectangle(CInstance*, CInstance*)
{
    ++g_framesDrawn;
    ZTHVL_draw_set_colour(0x0000FF);
    ZTHVL_draw_rectangle(float(kRectX), float(kRectY), float(kRectX + kRectW - 1), float(kRectY + kRectH - 1), false);
}

}  // namespace


namespace {

ZTHVLFuncs g_compiled[] = {
    {"hvl_Object_obj_drawer_Draw_0", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&DrawRectangle)),
     nullptr},
    {"hvl_Object_obj_surfaces_Draw_0",
     reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&SurfacesDrawEvent)), nullptr},
};

uint32_t Pixel(int x, int y)
{
    uint8_t rgba[4] = {};
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, kRoomHeight - 1 - y, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16;
}

struct RunResult {
    int status = -1;
    std::string output;
};

// extraEnv entries ("NAME=value") replace the variables of the same name.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& outputFile,
                     const std::vector<std::string>& extraEnv = {})
{
    // The video driver unloads its own libraries before the process ends, so
    // their blocks cannot be told from ours by name: the program's leaks are
    // checked by the in-process run below instead.
    std::vector<std::string> set = extraEnv;
    set.push_back("LSAN_OPTIONS=detect_leaks=0");
    RunResult result;
    const pid_t child =
        test_support::SpawnWithOutput(PELLARY2_EXECUTABLE, args, test_support::EnvironmentWith(set), outputFile);
    int status = 0;
    if (child != 0 && test_support::WaitForChild(child, &status, std::chrono::seconds(60), "the program"))
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

TEST(Program, RunTestStartsAGameRunsItsFramesAndEndsCleanly)
{
    TempFolder folder;
    const std::string game = SaveOneRoomGame(folder);

    const RunResult run = RunProgram({"-game", game, "-runTest"}, folder / "out.txt");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Entering main loop."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("runTest: first frame presented"), std::string::npos) << run.output;

    // Without any OpenGL context the game still starts, runs and ends.
    const RunResult headless =
        RunProgram({"-game", game, "-runTest"}, folder / "headless.txt", {"SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(headless.status, 0) << headless.output;
    EXPECT_NE(headless.output.find("Entering main loop."), std::string::npos) << headless.output;
}

// The bundle identifier names the program's folders for settings and saves.
constexpr const char* kBundleIdentifier = "com.zantorgames.pellary2";

TEST(Program, APackageNamedOnTheCommandLineIsExpandedAndItsGameRun)
{
    TempFolder folder;
    const std::string game = SaveOneRoomGame(folder);
    std::ifstream in(game, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(folder / "package.zip", std::ios::binary)
        << test_support::ZipOf(folder.path(), {{"assets/game.ios", bytes}});
    const RunResult run = RunProgram({"-game", folder / "package.zip", "-runTest"}, folder / "out.txt",
                                     {"XDG_DATA_HOME=" + folder / "data"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Entering main loop."), std::string::npos) << run.output;
    std::ifstream expanded(folder / "data" + "/" + kBundleIdentifier + "/game/assets/game.ios", std::ios::binary);
    EXPECT_TRUE(expanded.good()) << "expanded into the save folder";
}

// A save folder that cannot be written is shown to the user at start-up,
// named with the reason (on a headless display: on standard error), and the
// game still runs.
TEST(Program, ASaveFolderThatCannotBeWrittenIsNamedWithWhy)
{
    TempFolder folder;
    const std::string game = SaveOneRoomGame(folder);
    folder.Write("data", "a file where the save folders' parent should be");
    const RunResult run =
        RunProgram({"-game", game, "-runTest"}, folder / "out.txt", {"XDG_DATA_HOME=" + folder / "data"});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string named = "The save folder cannot be written (Not a directory)";
    EXPECT_NE(run.output.find(named), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(folder / "data/" + kBundleIdentifier + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("runTest: first frame presented"), std::string::npos) << run.output;
}

// Without a game the program downloads one from the settings' host, and keeps
// trying while the package is not one (here: "-game" names a missing file, so
// each expansion fails), until it is asked to end.
TEST(Program, WithoutAGameTheDownloadModeFetchesUntilAskedToEnd)
{
    TempFolder folder;
    test_support::TestHttpServer server;
    ASSERT_TRUE(server.Running());
    test_support::TestHttpServer::Response response;
    response.body = test_support::ZipOf(folder.path(), {{"assets/game.ios", "x"}});
    server.Route("/GameAssetsMac.zip", response);
    const std::string url = server.Url("");
    folder.Write(std::string("config/") + kBundleIdentifier + "/defaults.ini",
                 "host_ip_address_preference=127.0.0.1\nhost_port_preference=" + url.substr(url.rfind(':') + 1) + "\n");
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + folder / "data", "XDG_CONFIG_HOME=" + folder / "config",
                                          "LSAN_OPTIONS=detect_leaks=0"};
    const pid_t child = test_support::SpawnWithOutput(PELLARY2_EXECUTABLE, {"-game", folder / "missing.ios"},
                                                      test_support::EnvironmentWith(env), folder / "out.txt");
    ASSERT_NE(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.Requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(server.Requests().size(), 2u) << "downloaded, failed to find the game, downloaded again";
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_TRUE(test_support::WaitForChild(child, &status, std::chrono::seconds(10), "the program asked to end"));
    EXPECT_TRUE(WIFEXITED(status)) << "the quit request ends the program through the runner's end";
    std::ifstream in(folder / "out.txt");
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(output.find("missing.ios for decompression"), std::string::npos) << output;
}

// A game on the runner's mixer opens the audio output at start-up and closes
// it at the end: the host's disk driver leaves the mixed stream in a file.
// "-noaudio" opens nothing, and a machine without an output still runs the game.
TEST(Program, AGameOnTheMixerOpensTheOutputUnlessAudioIsOff)
{
    TempFolder folder;
    const std::string game = SaveOneRoomGame(folder, gamedata::kDefaultOptionFlags | gamedata::kOptNewAudio);

    struct Case {
        const char* name;
        std::vector<std::string> extraArgs;
        std::string driver;
        bool opens;
    };
    const Case kCases[] = {
        {"audio on", {}, "disk", true},
        {"-noaudio", {"-noaudio"}, "disk", false},
        {"no output on the machine", {}, "no-such-driver", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string raw = folder / (std::string(c.name) + ".raw");
        std::vector<std::string> args = {"-game", game, "-runTest"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const RunResult run = RunProgram(args, folder / "out.txt",
                                         {"SDL_AUDIODRIVER=" + c.driver, "SDL_DISKAUDIOFILE=" + raw});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Entering main loop."), std::string::npos) << run.output;
        EXPECT_EQ(std::ifstream(raw).good(), c.opens) << run.output;
        const bool fellBack = run.output.find("Falling back to use dummy output.") != std::string::npos;
        EXPECT_EQ(fellBack, c.driver == "no-such-driver" && c.extraArgs.empty()) << run.output;
    }
}

TEST(Program, ADrawEventDrawsIntoThePresentedWindow)
{
    if (!test_support::InOwnProcess()) return;
    // A second window keeps the video driver loaded for the life of the test
    // program, so that the driver's own blocks stay attributable at exit.
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";

    TempFolder folder;
    const std::string game = folder / "draw.ios";
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_drawer", "rm_main", kRoomWidth, kRoomHeight);
    w.rooms[0]->speed = 60;
    SaveGame(w, game);
    ZTFree(g_pGameName);
    g_pGameName = ZTStrDup(game.c_str());
    g_RunTest = true;

    ZTApplication app;
    app.loadMainNib();
    ASSERT_NE(app.mainView->getContext(), nullptr);
    app.delegate->applicationDidFinishLaunching();
    test_support::TurnUntil([&] { return app.terminated || g_framesDrawn >= 2; }, [&] { app.runOnce(); });
    ASSERT_GE(g_framesDrawn, 2) << "waited for two frames drawn; state " << app.delegate->engineState;
    EXPECT_EQ(app.delegate->engineState, kStateRunning);
    EXPECT_EQ(g_ClientWidth, kRoomWidth) << "the window took the game's size";

    EXPECT_EQ(Pixel(kRectX + 1, kRectY + 1), 0x0000FFu);
    EXPECT_EQ(Pixel(kRectX + kRectW - 1, kRectY + kRectH - 1), 0x0000FFu);
    EXPECT_NE(Pixel(kRectX + kRectW + 2, kRectY), 0x0000FFu);
    EXPECT_NE(Pixel(kRectX, kRectY + kRectH + 2), 0x0000FFu);

    app.terminate();
    EXPECT_FALSE(app.terminated) << "not before the runner's end";
    test_support::TurnUntil([&] { return app.terminated; }, [&] { app.runOnce(); });
    EXPECT_TRUE(app.terminated) << "waited for the runner's end";
    EXPECT_EQ(app.delegate->engineState, kStateEnded);
    EXPECT_FALSE(Run_Running);
    g_RunTest = false;
}

}  // namespace

}  // namespace program_unit

// The compiled code of the drawing game; the program itself links none.
void InitLLVM(SLLVMVars* vars)
{
    using program_unit::g_compiled;
    vars->nFunctions = int(sizeof g_compiled / sizeof g_compiled[0]);
    vars->pCompiledFunctions = g_compiled;
}
