// Window positions to room and GUI positions through the window's view
// slots, and back; the shown rectangle with letterboxing; window settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"

namespace {

class WindowViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GR_View_Undefine_All();
        g_isVarnel = false;
        g_KeepAspectRatio = false;
        g_bUsingAppSurface = true;
        Size(1280, 960, 1280, 960);
        g_DisplayScaleX = g_DisplayScaleY = 1.0f;
        g_DisplayRatioX = g_DisplayRatioY = SDisplayRatio{};
        m_room.m_width = 640;
        m_room.m_height = 480;
        m_room.m_enableViews = true;
        Run_Room = nullptr;
    }

    void TearDown() override
    {
        GR_View_Undefine_All();
        Run_Room = nullptr;
        g_KeepAspectRatio = false;
    }

    static void Size(int device, int deviceH, int app, int appH)
    {
        g_DeviceWidth = g_ClientWidth = device;
        g_DeviceHeight = g_ClientHeight = deviceH;
        g_ApplicationWidth = app;
        g_ApplicationHeight = appH;
    }

    // A visible room view drawn to the window, and its window slot.
    void View(int index, float ax, float ay, float aw, float ah, float px, float py, float pw, float ph, float angle = 0)
    {
        CViewHV& v = m_room.m_Views[index];
        v.visible = true;
        v.surfaceId = -1;
        GR_Window_View_Define(index, px, py, pw, ph, ax, ay, aw, ah, angle, -1, -1);
    }

    CRoom m_room;
};

TEST_F(WindowViewsTest, LegacyViewConvertsBothWays)
{
    struct Case {
        float angle;
        int wx, wy, rx, ry;
    };
    const Case cases[] = {
        {0, 100, 50, 50, 25},
        {0, 0, 0, 0, 0},
        {90, 640, 480, 320, 240},
        {90, 650, 480, 320, 245},
    };
    for (const Case& c : cases) {
        View(0, 0, 0, 640, 480, 0, 0, 1280, 960, c.angle);
        int rx = -9, ry = -9;
        GR_Window_View_Convert(0, c.wx, c.wy, rx, ry);
        EXPECT_EQ(rx, c.rx) << "angle " << c.angle << " at " << c.wx;
        EXPECT_EQ(ry, c.ry) << "angle " << c.angle << " at " << c.wx;
        int wx = -9, wy = -9;
        GR_Window_View_Convert_World(0, float(c.rx), float(c.ry), wx, wy);
        if (c.angle == 0) {
            EXPECT_EQ(wx, c.wx);
            EXPECT_EQ(wy, c.wy);
        }
    }
}

TEST_F(WindowViewsTest, SlotsThatCannotConvertLeaveTheOutputs)
{
    int rx = 7, ry = 8;
    GR_Window_View_Convert(3, 10, 10, rx, ry);
    GR_Window_View_Convert(40, 10, 10, rx, ry);
    GR_Window_View_Define(4, 0, 0, 0, 100, 0, 0, 10, 10, 0, -1, -1);
    GR_Window_View_Convert(4, 10, 10, rx, ry);
    EXPECT_EQ(rx, 7);
    EXPECT_EQ(ry, 8);
    int wx = 0, wy = 0;
    GR_Window_View_Convert_World(3, 10.5f, 11.5f, wx, wy);
    EXPECT_EQ(wx, 10) << "halves round to even";
    EXPECT_EQ(wy, 12);
    EXPECT_EQ(_views_count, 1);
    GR_Window_View_UnDefine(4);
    GR_Window_View_UnDefine(4);
    EXPECT_EQ(_views_count, 0);
}

TEST_F(WindowViewsTest, AWindowWithoutAreaConvertsNothing)
{
    // Minimised: no client area to scale from, so the raw position stays.
    Run_Room = &m_room;
    g_ClientWidth = g_ClientHeight = 0;
    g_MousePosX[0] = 30;
    g_MousePosY[0] = 40;
    EXPECT_EQ(GR_Window_Views_Mouse_Get_X(0), 30) << "no view: the room-size scaling";
    EXPECT_EQ(GR_Window_Views_Mouse_Get_Y(0), 40);
    View(0, 0, 0, 640, 480, 0, 0, 1280, 960);
    EXPECT_EQ(GR_Window_View_Mouse_Get_X(0), 30) << "through a view";
    EXPECT_EQ(GR_Window_View_Mouse_Get_Y(0), 40);
    // No view lies under any position of it, in either generation of views.
    for (bool varnel : {false, true}) {
        g_isVarnel = varnel;
        EXPECT_EQ(GR_Window_Views_Get_ID(0, 0), -1) << varnel;
        EXPECT_EQ(GR_Window_Views_Get_ID(30, 40), -1) << varnel;
    }
    g_isVarnel = false;
    g_MousePosX[0] = g_MousePosY[0] = 0;
}

TEST_F(WindowViewsTest, PositionsPastTheIntRangeSaturate)
{
    // Areas so large or undefined that a room position is no int: NaN gives 0, the rest the
    // range's nearest end.
    struct Case {
        float areaW;
        int wx, rx;
    };
    const Case cases[] = {
        {3e38f, 640, INT32_MAX},
        {-3e38f, 640, INT32_MIN},
        {std::numeric_limits<float>::infinity(), 0, 0},
    };
    for (const Case& c : cases) {
        View(0, 0, 0, c.areaW, 480, 0, 0, 1280, 960);
        int rx = -9, ry = -9;
        GR_Window_View_Convert(0, c.wx, 0, rx, ry);
        EXPECT_EQ(rx, c.rx) << "area width " << c.areaW;
        EXPECT_EQ(ry, 0);
    }
}

TEST_F(WindowViewsTest, TheViewUnderThePointer)
{
    // Without a room: the raw position, and nothing for a device out of range.
    g_MousePosX[0] = 321;
    g_MousePosY[0] = 123;
    EXPECT_EQ(GR_Window_Views_Mouse_Get_X(0), 321);
    EXPECT_EQ(GR_Window_Views_Mouse_Get_X(10), 0);

    Run_Room = &m_room;
    // No eligible view: the room is stretched over the client area.
    int rx = 0, ry = 0;
    GR_Window_Views_Convert(100, 100, rx, ry);
    EXPECT_EQ(rx, 50);
    EXPECT_EQ(ry, 50);
    EXPECT_EQ(GR_Window_Views_Get_ID(100, 100), -1);

    // Two overlapping views: the higher-numbered one wins.
    View(0, 0, 0, 640, 480, 0, 0, 1280, 960);
    View(1, 100, 100, 320, 240, 0, 0, 1280, 960);
    EXPECT_EQ(GR_Window_Views_Get_ID(200, 200), 1);
    GR_Window_Views_Convert(200, 200, rx, ry);
    EXPECT_EQ(rx, 150);
    EXPECT_EQ(ry, 150);

    // A view drawn into a surface is never under the pointer.
    m_room.m_Views[1].surfaceId = 3;
    EXPECT_EQ(GR_Window_Views_Get_ID(200, 200), 0);
    m_room.m_Views[0].surfaceId = 3;
    EXPECT_EQ(GR_Window_Views_Get_ID(200, 200), -1);
    GR_Window_Views_Convert(200, 200, rx, ry);
    EXPECT_EQ(rx, 100) << "falls back to the room-size scaling";
}

TEST_F(WindowViewsTest, LetterboxedViewsSideBySide)
{
    // A 1280 x 960 surface in a 1600 x 960 window: 160-pixel bars left and right.
    Size(1600, 960, 1280, 960);
    g_KeepAspectRatio = true;
    Run_Room = &m_room;
    View(0, 0, 0, 320, 480, 0, 0, 640, 960);
    View(1, 320, 0, 320, 480, 640, 0, 640, 960);
    int left = 0, top = 0, right = 0, bottom = 0;
    Get_FullScreenOffset(left, top, right, bottom);
    EXPECT_EQ(left, 160);
    EXPECT_EQ(right, 1440);
    EXPECT_EQ(bottom, 960);
    EXPECT_EQ(GR_Window_Views_Get_ID(160 + 700, 100), 1);
    EXPECT_EQ(GR_Window_Views_Get_ID(160 + 100, 100), 0);
    int rx = 0, ry = 0;
    GR_Window_Views_Convert(160 + 700, 100, rx, ry);
    EXPECT_EQ(rx, 350);
    EXPECT_EQ(ry, 50);
}

// For every pair of common widths, the application surface's and a smaller
// span of the ports: a port spanning the span scales to the whole surface
// on both axes, and the pointer on each window pixel of the surface is in
// the port column that pixel starts in.
TEST_F(WindowViewsTest, APortSpanningTheSpanScalesToTheWholeSurfaceAtCommonWidths)
{
    const int widths[] = {240,  320,  360,  400,  480,  540,  600,  640,  720,  768,  800,  854,  960,
                          1024, 1080, 1136, 1280, 1334, 1366, 1440, 1600, 1800, 1920, 2048, 2560};
    Run_Room = &m_room;
    CViewHV& view = m_room.m_Views[0];
    view.visible = true;
    for (const int app : widths)
        for (const int span : widths) {
            if (span >= app) continue;
            Size(app, app, app, app);
            view.portW = view.portH = span;
            view.viewW = view.viewH = float(span);
            UpdateViews();
            EXPECT_EQ(DisplayScaled(span, g_DisplayScaleX, g_DisplayRatioX), app) << span << " across " << app;
            EXPECT_EQ(DisplayScaled(span, g_DisplayScaleY, g_DisplayRatioY), app) << span << " down " << app;
            for (int x = 0; x < app; ++x) {
                int rx = -9, ry = -9;
                GR_Window_View_Convert(0, x, x, rx, ry);
                const int column = int(int64_t(x) * span / app);
                if (rx != column || ry != column) {
                    ADD_FAILURE() << "window pixel " << x << " at " << rx << ", " << ry << " in port units for "
                                  << column << ": " << span << " across " << app;
                    break;
                }
            }
        }
}

// The picture kept in shape lies where it is drawn for sizes whose float
// quotients fall short (the calculator's own 1800 x 1000 on a 1440 x 900
// display, 4:3 on 1920 x 1080), and the pointer on its first pixel is on
// the application surface's first.
TEST_F(WindowViewsTest, TheShownPictureAndThePointerLieWhereThePictureIsDrawn)
{
    struct Case {
        int app, appH, device, deviceH;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {1800, 1000, 1440, 900, 0, 50, 1440, 850},
        {1024, 768, 1920, 1080, 240, 0, 1680, 1080},
        {1280, 720, 1280, 800, 0, 40, 1280, 760},
        {1280, 960, 1600, 960, 160, 0, 1440, 960},
        {640, 480, 640, 480, 0, 0, 640, 480},
    };
    g_KeepAspectRatio = true;
    Run_Room = &m_room;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.app) + " x " + std::to_string(c.appH) + " in " + std::to_string(c.device) +
                     " x " + std::to_string(c.deviceH));
        Size(c.device, c.deviceH, c.app, c.appH);
        int left = 0, top = 0, right = 0, bottom = 0;
        Get_FullScreenOffset(left, top, right, bottom);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(bottom, c.bottom);
        View(0, 0, 0, float(c.app), float(c.appH), 0, 0, float(c.app), float(c.appH));
        int rx = -9, ry = -9;
        GR_Window_Views_Convert(c.left, c.top, rx, ry);
        EXPECT_EQ(rx, 0);
        EXPECT_EQ(ry, 0);
    }
}

// Under kept-aspect bars the pointer reads the surface pixel that the picture
// shows under it, the picture being drawn at its fractional place: for every
// window row (column) of the picture, the surface row (column) at the
// pixel's corner or at its centre, for a surface in windows of many sizes.
TEST_F(WindowViewsTest, ThePointerReadsTheSurfacePixelThePictureShowsUnderIt)
{
    struct Case {
        int app, appH;
        bool tall;  // bars above and below, else beside
    };
    const Case kCases[] = {{320, 180, true}, {180, 320, false}, {1800, 1000, true}};
    g_KeepAspectRatio = true;
    Run_Room = &m_room;
    for (const Case& c : kCases) {
        int sizes = 0;
        // The first row or column off in one window size: an empty text when none is.
        auto firstOff = [&](int w, int h) -> std::string {
            Size(w, h, c.app, c.appH);
            View(0, 0, 0, float(c.app), float(c.appH), 0, 0, float(c.app), float(c.appH));
            const SurfacePlace place = PlaceSurfaceOfSize(float(c.app), float(c.appH), float(w), float(h), true);
            const long double start = c.tall ? place.top : place.left;
            const long double extent = c.tall ? place.height : place.width;
            const int size = c.tall ? c.appH : c.app;
            auto shown = [&](long double at) { return int(std::floor((at - start) / extent * size)); };
            for (int p = int(std::ceil(start)); p + 1 <= start + extent; ++p) {
                int rx = -9, ry = -9;
                GR_Window_Views_Convert(c.tall ? 0 : p, c.tall ? p : 0, rx, ry);
                const int read = c.tall ? ry : rx;
                if (read == shown(p) || read == shown(p + 0.5L)) continue;
                return std::to_string(c.app) + " x " + std::to_string(c.appH) + " in " + std::to_string(w) + " x " +
                       std::to_string(h) + ": window " + (c.tall ? "row " : "column ") + std::to_string(p) +
                       " shows " + std::to_string(shown(p)) + " to " + std::to_string(shown(p + 0.5L)) +
                       ", the pointer reads " + std::to_string(read);
            }
            return "";
        };
        std::string off;
        for (int w = 600; w <= 1600 && off.empty(); w += 7)
            for (int h = 400; h <= 1000 && off.empty(); h += 13) {
                if (c.tall ? int64_t(h) * c.app <= int64_t(w) * c.appH : int64_t(w) * c.appH <= int64_t(h) * c.app)
                    continue;
                ++sizes;
                off = firstOff(w, h);
            }
        EXPECT_EQ(off, "");
        EXPECT_GT(sizes, 100) << c.app << " x " << c.appH;
    }
}

TEST_F(WindowViewsTest, TheGuiFollowsTheShownPicture)
{
    // A 1280 x 720 surface kept in shape in a 1280 x 800 window: 40-pixel bars.
    Size(1280, 800, 1280, 720);
    g_KeepAspectRatio = true;
    g_GUI_Width = g_GUI_Height = -1;
    g_GUI_Maximise = false;
    g_ApplicationSurface = NO_APPLICATION_SURFACE;
    int left = 0, top = 0, right = 0, bottom = 0;
    Get_FullScreenOffset(left, top, right, bottom);
    EXPECT_EQ(top, 40);
    EXPECT_EQ(bottom, 760);

    auto guiToWindow = [](float gx, float gy, float& wx, float& wy) {
        ztMatrix view, toGui;
        float xs, ys, xo, yo;
        CalcGUITransformMat(view, toGui, xs, ys, xo, yo);
        // GUI units through the view matrix land in window pixels about the centre.
        wx = gx * view(0, 0) + gy * view(1, 0) + view(3, 0) + float(g_DeviceWidth) / 2;
        wy = gx * view(0, 1) + gy * view(1, 1) + view(3, 1) + float(g_DeviceHeight) / 2;
    };
    float wx = 0, wy = 0;
    g_GUI_Maximise = true;
    guiToWindow(0, 0, wx, wy);
    EXPECT_FLOAT_EQ(wx, 0) << "maximised without offsets: GUI (0, 0) is the window's corner";
    EXPECT_FLOAT_EQ(wy, 0);
    g_GUI_Xoffset = 100;
    g_GUI_Yoffset = 50;
    g_GUI_X_Scale = g_GUI_Y_Scale = 2;
    guiToWindow(0, 0, wx, wy);
    EXPECT_FLOAT_EQ(wx, 100);
    EXPECT_FLOAT_EQ(wy, 50);
    guiToWindow(10, 10, wx, wy);
    EXPECT_FLOAT_EQ(wx, 120) << "GUI units are two window pixels";
    EXPECT_FLOAT_EQ(wy, 70);
    g_DisplayOffsetX = 30;
    g_DisplayOffsetY = 20;
    g_InGUI_Zone = true;
    Room_ResetDisplay();
    EXPECT_FALSE(g_GUI_Maximise);
    EXPECT_EQ(g_GUI_Width, -1);
    EXPECT_EQ(g_DisplayOffsetX, 0);
    EXPECT_EQ(g_DisplayOffsetY, 0);
    EXPECT_FALSE(g_InGUI_Zone);

    int gx = 0, gy = 0;
    g_GUI_Width = 640;
    g_GUI_Height = 400;
    GR_Window_GUI_Convert(640, 400, gx, gy);
    EXPECT_EQ(gx, 320);
    EXPECT_EQ(gy, 200);
    Room_ResetDisplay();
}

TEST_F(WindowViewsTest, WindowSettings)
{
    GR_Window_Set_Color(0x00FF0000);
    EXPECT_EQ(g_OutsideViewColour, 0xFFFF0000u);
    EXPECT_EQ(GR_Window_Get_Color(), 0xFF0000u);
    GR_Window_Set_Caption(nullptr, true);
    ASSERT_NE(GR_Window_Get_Caption(), nullptr);
    EXPECT_STREQ(GR_Window_Get_Caption(), "");
    GR_Window_Set_Caption("Dose", true);
    EXPECT_STREQ(GR_Window_Get_Caption(), "Dose");
    // The current caption set again is copied before the old one is freed.
    GR_Window_Set_Caption(GR_Window_Get_Caption(), true);
    EXPECT_STREQ(GR_Window_Get_Caption(), "Dose");
}

}  // namespace
