// The display, window and surface built-ins in a running writer-made game:
// a surface made, drawn into and drawn in the game's draw event, read back
// from the presented window, and the window rows against the real window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"
#include "host/host_window.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "support/builtin_call.h"
#include "support/deadline.h"
#include "support/one_drawer_game.h"
#include "support/own_process.h"
#include "support/temp_folder.h"

using test_support::CallBuiltin;
using test_support::Str;

namespace {

constexpr int kRoomWidth = 64, kRoomHeight = 48;
// Where the draw event draws its 16 x 16 surface, whose top-left quarter is red.
constexpr int kSurfaceX = 8, kSurfaceY = 8;

int s_frames = 0;
int s_surface = -1;
double s_pixelInDrawEvent = -1;

double Number(const char* name, std::vector<ZTRValue> args = {})
{
    const ZTRValue result = CallBuiltin(name, std::move(args));
    return (result.kind & MASK_KIND_RVALUE) == VALUE_REAL ? result.val : -12345;
}

uint32_t WindowPixel(int x, int y)
{
    uint8_t rgba[4] = {};
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, kRoomHeight - 1 - y, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16;
}

}  // namespace

// The compiled form of the draw event of obj_surfaces:
//   if (!surface_exists(s)) s = surface_create(16, 16);
//   surface_set_target(s); draw_clear(c_blue); draw_set_colour(c_red);
//   draw_rectangle(0, 0, 7, 7, false); surface_reset_target();
//   p = surface_getpixel(s, 2, 2); draw_surface(s, 8, 8);
void SurfacesDrawEvent(CInstance*, CInstance*)
{
    ++s_frames;
    if (Number("surface_exists", {s_surface}) != 1) s_surface = int(Number("surface_create", {16, 16}));
    Number("surface_set_target", {s_surface});
    CallBuiltin("draw_clear", {0xFF0000});
    CallBuiltin("draw_set_colour", {0x0000FF});
    CallBuiltin("draw_rectangle", {0, 0, 7, 7, false});
    Number("surface_reset_target");
    s_pixelInDrawEvent = Number("surface_getpixel", {s_surface, 2, 2});
    CallBuiltin("draw_surface", {s_surface, kSurfaceX, kSurfaceY});
}

namespace {

class RunningGame : public ::testing::Test {
protected:
    // Starts the game and runs its first two frames, in the test's own
    // process; false where the test has nothing more to do here.
    bool StartGame()
    {
        if (!test_support::InOwnProcess()) return false;
        // A second window keeps the video driver loaded for the life of the
        // test program, so that the driver's own blocks stay attributable.
        static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
        if (s_keeper == nullptr) {
            [] { GTEST_SKIP() << "no OpenGL window on this host"; }();
            return false;
        }
        const std::string game = m_folder / "surfaces.ios";
        gamedata::GameDataWriter w;
        test_support::MakeOneDrawerGame(w, "obj_surfaces", "rm_main", kRoomWidth, kRoomHeight);
        w.rooms[0]->speed = 60;
        w.objects[0]->events = {gamedata::Event{8, 0, 1}};  // the second compiled function
        const std::vector<uint8_t> image = w.Build();
        m_folder.Write("surfaces.ios", std::string(image.begin(), image.end()));
        ZTFree(g_pGameName);
        g_pGameName = ZTStrDup(game.c_str());
        g_RunTest = true;
        s_frames = 0;
        s_surface = -1;

        m_app.loadMainNib();
        if (m_app.delegate == nullptr) {
            ADD_FAILURE() << "no application delegate";
            return false;
        }
        m_app.delegate->applicationDidFinishLaunching();
        RunFrames(2);
        // The start-up was quick; the game now runs until the test ends it.
        g_RunTest = false;
        EXPECT_GE(s_frames, 2) << "state " << m_app.delegate->engineState;
        return s_frames >= 2;
    }

    void TearDown() override
    {
        if (m_app.delegate == nullptr || s_frames == 0) return;
        m_app.terminate();
        test_support::TurnUntil([&] { return m_app.terminated; }, [&] { m_app.runOnce(); });
        EXPECT_TRUE(m_app.terminated) << "waited for the runner's end";
    }

    // Runs the loop until the draw event has run n more times.
    void RunFrames(int n)
    {
        const int until = s_frames + n;
        test_support::TurnUntil([&] { return m_app.terminated || s_frames >= until; }, [&] { m_app.runOnce(); });
    }

    TempFolder m_folder;
    ZTApplication m_app;
};

TEST_F(RunningGame, ASurfaceDrawnInTheDrawEventReachesTheWindow)
{
    if (!StartGame()) return;
    EXPECT_EQ(s_pixelInDrawEvent, 255.0) << "red, read from the surface in the draw event";
    EXPECT_EQ(WindowPixel(kSurfaceX + 1, kSurfaceY + 1), 0x0000FFu);
    EXPECT_EQ(WindowPixel(kSurfaceX + 7, kSurfaceY + 7), 0x0000FFu);
    EXPECT_EQ(WindowPixel(kSurfaceX + 8, kSurfaceY + 8), 0xFF0000u);
    EXPECT_EQ(WindowPixel(kSurfaceX + 15, kSurfaceY + 2), 0xFF0000u);
    EXPECT_NE(WindowPixel(kSurfaceX + 16, kSurfaceY + 16), 0xFF0000u);
    EXPECT_NE(WindowPixel(kSurfaceX - 1, kSurfaceY - 1), 0x0000FFu);

    // The same surface is used frame after frame; freed, the next frame makes another.
    const int first = s_surface;
    RunFrames(2);
    EXPECT_EQ(s_surface, first);
    Number("surface_free", {first});
    EXPECT_EQ(Number("surface_exists", {first}), 0);
    RunFrames(1);
    EXPECT_EQ(Number("surface_exists", {s_surface}), 1);
    EXPECT_EQ(WindowPixel(kSurfaceX + 1, kSurfaceY + 1), 0x0000FFu);
}

TEST_F(RunningGame, WindowRowsChangeTheRealWindow)
{
    if (!StartGame()) return;
    HostWindow* window = m_app.delegate->window;
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* call;
        std::vector<double> args;
        const char* getter;
        double expected;
    };
    const Case kCases[] = {
        {"window_set_size", {96, 72}, "window_get_width", 96},
        {"window_set_size", {96, 72}, "window_get_height", 72},
        {"window_set_size", {0, 50}, "window_get_width", 96},  // no size of 0 or less
        {"window_set_position", {40, 30}, "window_get_x", 40},
        {"window_set_position", {40, 30}, "window_get_y", 30},
        {"window_set_rectangle", {20, 24, 80, 60}, "window_get_x", 20},
        {"window_set_rectangle", {20, 24, 80, 60}, "window_get_width", 80},
        {"window_set_rectangle", {20, 24, 80, 60}, "window_get_height", 60},
        {"window_center", {}, "window_get_x", 472},
        {"window_set_fullscreen", {1}, "window_get_fullscreen", 1},
        {"window_set_fullscreen", {0}, "window_get_fullscreen", 0},
        {"window_set_cursor", {-1}, "window_get_cursor", -1},
        {"window_set_cursor", {0}, "window_get_cursor", 0},
        {"window_set_colour", {0x336699}, "window_get_colour", 0x336699},
        {"display_set_sleep_margin", {4}, "display_get_sleep_margin", 4},
        {"display_set_sleep_margin", {10}, "display_get_sleep_margin", 10},
    };
    for (const Case& c : kCases) {
        std::vector<ZTRValue> args;
        for (double a : c.args) args.emplace_back(a);
        CallBuiltin(c.call, std::move(args));
        RunFrames(2);
        EXPECT_EQ(Number(c.getter), c.expected) << c.call << " then " << c.getter;
    }
    // The window itself took the last rectangle.
    EXPECT_EQ(Host_Window_Content(window).width, 80);
    EXPECT_EQ(Host_Window_Content(window).height, 60);

    CallBuiltin("window_set_cursor", {-1});
    EXPECT_TRUE(g_CursorHidden);
    CallBuiltin("window_set_cursor", {0});
    EXPECT_FALSE(g_CursorHidden);

    CallBuiltin("window_set_caption", {Str("Dose timeline")});
    const ZTRValue caption = CallBuiltin("window_get_caption");
    EXPECT_EQ(test_support::TextOf(caption), "Dose timeline");

    const HostRect screen = Host_Display_Frame(0);
    EXPECT_EQ(Number("display_get_width"), screen.width);
    EXPECT_EQ(Number("display_get_height"), screen.height);
    const ZTRValue rects = CallBuiltin("window_get_visible_rects", {0, 0, 10, 10});
    ASSERT_EQ(rects.kind & MASK_KIND_RVALUE, uint32_t(VALUE_ARRAY));
    EXPECT_EQ(rects.pRefArray->m_length, 8 * Host_Display_Count());
    EXPECT_EQ(rects.pRefArray->m_Array[2].val, 10.0);
    EXPECT_EQ(rects.pRefArray->m_Array[6].val, screen.width);
}

}  // namespace
