// A "-debug" run of the program through the application's own loop: the
// command line reaches the overlay's display flags, and the timing bar's
// ticks and the frame-rate line are read back from the presented window.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "support/temp_folder.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

uint32_t Pixel(int x, int y)
{
    uint8_t rgba[4] = {};
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, kHeight - 1 - y, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16;
}

TEST(DebugRun, TheTimingBarAndTheFrameRateLineAppearOverTheGame)
{
    // A second window keeps the video driver loaded for the life of the test
    // program, so that the driver's own blocks stay attributable at exit.
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";

    TempFolder folder;
    const std::string game = folder / "debug.ios";
    {
        gamedata::GameDataWriter w;
        w.header.windowWidth = kWidth;
        w.header.windowHeight = kHeight;
        gamedata::Room room;
        room.name = "rm_main";
        room.width = kWidth;
        room.height = kHeight;
        room.speed = 60;
        room.colour = 0x000000;
        w.rooms = {room};
        const std::vector<uint8_t> image = w.Build();
        std::ofstream(game, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    // The process's arguments, read once at launch and again when the shell
    // has named the game.
    std::vector<std::string> args = {"Pellary2", "-debug", "-game", game, "-runTest"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_argc = int32_t(args.size());
    g_argv = argv.data();
    ZTFree(g_pGameName);
    g_pGameName = nullptr;
    g_CommandLineProcessed = false;

    ZTApplication app;
    app.loadMainNib();
    ASSERT_NE(app.mainView->getContext(), nullptr);
    app.delegate->applicationDidFinishLaunching();
    int ticks = 0;
    int32_t firstFrame = -1;
    while (!app.terminated && ++ticks < 1000) {
        app.runOnce();
        if (app.delegate->engineState != kStateRunning) continue;
        if (firstFrame < 0) firstFrame = GraphicsPerf::ms_frameCount;
        if (GraphicsPerf::ms_frameCount >= firstFrame + 3) break;
    }
    ASSERT_EQ(app.delegate->engineState, kStateRunning);
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, uint32_t(ePerf_TimingBar));

    // A white tick at each quarter of the region, from y 8 to 20, and
    // nothing of it below the bar.
    for (int quarter : {16, 32, 48}) {
        SCOPED_TRACE(quarter);
        const bool tick = Pixel(quarter - 1, 14) == 0xFFFFFFu || Pixel(quarter, 14) == 0xFFFFFFu;
        EXPECT_TRUE(tick);
        EXPECT_NE(Pixel(quarter - 1, 30), 0xFFFFFFu);
        EXPECT_NE(Pixel(quarter, 30), 0xFFFFFFu);
    }
    // The frame-rate line's text, white over its black outline, along the top. The figure it
    // shows depends on how fast the first frames ran, so its glyphs and their width vary: count
    // light pixels over the whole line.
    int light = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = Pixel(x, y);
            light += (p & 0xFF) >= 0xC0 && (p >> 8 & 0xFF) >= 0xC0 && (p >> 16 & 0xFF) >= 0xC0;
        }
    EXPECT_GT(light, 8);

    app.terminate();
    while (!app.terminated && ++ticks < 2000) app.runOnce();
    EXPECT_TRUE(app.terminated);
    g_argc = 0;
    g_argv = nullptr;
    g_RunTest = false;
    GraphicsPerf::ms_DisplayFlags = 0;
}

}  // namespace
