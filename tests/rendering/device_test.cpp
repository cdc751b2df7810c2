// The graphics device on a real context: clearing, reading pixels, the
// viewport, the region and view area, frames and what the context reports.
#include <cmath>
#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Support/Support_DS_Map.h"
#include "device_fixture.h"

namespace {

// Runs the device through the fixture's shared 64 x 64 window and checks two things: the pixels
// read back from the context, and the globals the device leaves behind, such as g_roomExtents, the
// region and the frame flags. The fixture opens the window once for the suite and sets render
// states, view, depth and draw colour afresh before each test, so a test may leave those changed.
// What SetUp does not touch, such as the region, the GUI scale and g_RenderTargetActive, the test
// puts back itself. The last test is in a suite of its own, without the fixture, and needs the
// window closed.
TEST_F(DeviceTest, TheContextReportsItsLimitsAndLanguage)
{
    EXPECT_GE(MAX_TEXTURE_SIZE, 2048);
    EXPECT_EQ(std::string(g_GLSLVersionString).substr(0, 4), "1.20");
    EXPECT_NE(g_SolidWhiteTexture, -1);
    ASSERT_NE(g_SolidWhiteTexturePtr, nullptr);
    EXPECT_EQ(g_SolidWhiteTexturePtr->width, 1);
    EXPECT_TRUE(Graphics::ShadersSupported());
    EXPECT_TRUE(HasExtension("GL_A GL_OES_depth24 GL_B", "GL_OES_depth24"));
    EXPECT_FALSE(HasExtension(nullptr, "GL_OES_depth24"));
    EXPECT_TRUE(CheckGLVersion(1, 0));
    // One minor version above the context's own, whatever that is, so the check holds on any
    // driver.
    EXPECT_FALSE(CheckGLVersion(g_GLVersionMajor, g_GLVersionMinor + 1));
}

TEST_F(DeviceTest, GraphicsInformationGoesIntoAMap)
{
    CDS_Map map;
    AddGraphicsInfo(&map);
    // A null map has to be accepted; the six entries counted next belong to the first call.
    AddGraphicsInfo(nullptr);
    EXPECT_EQ(map.Size(), 6);
    RValue key;
    SetUndefined(&key);
    ZTCreateString(&key, "GL_MAX_TEXTURE_SIZE");
    const MapStore* size = map.Find(&key);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->m_value.kind, VALUE_REAL);
    EXPECT_EQ(size->m_value.val, double(MAX_TEXTURE_SIZE));
    FREE_RValue(&key);
}

TEST_F(DeviceTest, AClearToRedReadsBackWithRedInTheLowByte)
{
    GR_Draw_Clear(0xFF0000FF);
    EXPECT_EQ(GR_D3D_GetPixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    // The remembered colour keeps its alpha byte, which the pixel comparisons mask off.
    EXPECT_EQ(g_LastColour, 0xFF0000FFu);
    GR_Draw_Clear_Alpha(0x00FF00, 1.0f);
    EXPECT_EQ(Rgb(63, 63), 0x00FF00u);
}

TEST_F(DeviceTest, PixelsOutsideTheWindowReadAsZero)
{
    // The window is red, so a 0 below can't be a black pixel that was really read.
    GR_Draw_Clear(0xFF0000FF);
    struct Case {
        int x, y;
    } const kCases[] = {{-1, 0}, {kSize, 5}, {5, kSize}, {3, -2}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN},
                        {0, INT32_MIN}};
    // The extreme values guard the bounds check against overflow: counting from the top with 63 -
    // y does not fit an int when y is INT32_MIN.
    for (const Case& c : kCases) EXPECT_EQ(GR_D3D_GetPixel(c.x, c.y), 0u) << c.x << ", " << c.y;
    EXPECT_EQ(GR_D3D_GetPixel(kSize - 1, kSize - 1) & 0xFFFFFF, 0x0000FFu);

    // The built-ins take any real: far or undefined positions read nothing.
    for (const double position : {1e30, -1e30, double(NAN), double(INFINITY)}) {
        RValue args[2], result;
        MakeReal(&args[0], position);
        MakeReal(&args[1], position);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        MakeReal(&result, -1.0);
        F_DrawGetPixelExt(result, nullptr, nullptr, 2, args);
        EXPECT_EQ(result.val, 0.0) << position;
    }
}

TEST_F(DeviceTest, PixelsAreCountedFromTheTopOfTheWindow)
{
    Draw_Color = 0xFF00FF00;
    ZTHVL_draw_point(3, 1);
    EXPECT_EQ(Rgb(3, 1), 0x00FF00u);
    // Row 62 is where row 1 would land if rows were counted from the bottom: 64 - 1 - 1.
    EXPECT_EQ(Rgb(3, kSize - 2), 0u);
}

TEST_F(DeviceTest, ClearsCoverTheViewportOrTheWholeTarget)
{
    // A part of the window: only that part.
    GR_D3D_Set_View_Port(8, 8, 16, 16);
    // The viewport covers pixels 8 to 23 both ways, so (10, 10) turns blue while (4, 4) and (30,
    // 30) keep the black from SetUp.
    GR_Draw_Clear(0xFFFF0000);
    EXPECT_EQ(Rgb(10, 10), 0xFF0000u);
    EXPECT_EQ(Rgb(4, 4), 0u);
    EXPECT_EQ(Rgb(30, 30), 0u);
    // The whole window: everything, whatever scissor rectangle was left.
    GR_D3D_Set_View_Port(0, 0, kSize, kSize);
    // Set straight through gl, behind the device's back. A clear that still obeyed these 4 x 4
    // pixels would leave (40, 40) black.
    gl.Scissor(0, 0, 4, 4);
    GR_Draw_Clear(0xFF00FF00);
    EXPECT_EQ(Rgb(40, 40), 0x00FF00u);
}

TEST_F(DeviceTest, TheViewAreaMapsTheRoomOntoTheViewport)
{
    GR_D3D_Set_View_Area(100, 50, kSize, kSize, 0);
    Draw_Color = 0xFF0000FF;
    // Room position (100, 50) is the window's corner, so this covers window pixels 0 to 7 both
    // ways.
    ZTHVL_draw_rectangle(100, 50, 107, 57, false);
    EXPECT_EQ(Rgb(3, 3), 0x0000FFu);
    EXPECT_EQ(Rgb(10, 10), 0u);
    EXPECT_FLOAT_EQ(g_roomExtents[0], 100 - 0.999f);
    EXPECT_FLOAT_EQ(g_roomExtents[3], 50 + kSize + 0.999f);

    // A quarter turn of the view shows the room turned the other way.
    GR_D3D_Set_View_Area(0, 0, kSize, kSize, 90);
    GR_Draw_Clear(0xFF000000);
    ZTHVL_draw_rectangle(0, 0, 7, 7, false);
    Graphics::Flush();
    int lit = 0;
    // Reading each fourth pixel is enough to hit an 8 x 8 square. The count proves that it is
    // still in view, not where it went.
    for (int y = 0; y < kSize; y += 4)
        for (int x = 0; x < kSize; x += 4) lit += Rgb(x, y) != 0;
    EXPECT_GT(lit, 0);
    EXPECT_EQ(Rgb(3, 3), 0u) << "the top-left corner of the room no longer shows at the top left";
}

TEST_F(DeviceTest, ViewExtentsKeepTheMarginOnlyWhileUnturned)
{
    // At 90 degrees the 100 x 50 view turns about its centre (50, 25) and its half sizes swap: 50
    // - 25 = 25 to 75 across, 25 - 50 = -25 to 75 down. An angle of 0.0005 still counts as
    // unturned.
    struct Case {
        float angle;
        float left, top, right, bottom;
    } const kCases[] = {
        {0.0f, -0.999f, -0.999f, 100.999f, 50.999f},
        {0.0005f, -0.999f, -0.999f, 100.999f, 50.999f},
        {90.0f, 25.0f, -25.0f, 75.0f, 75.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.angle);
        SetViewExtents(0, 0, 100, 50, c.angle);
        EXPECT_NEAR(g_roomExtents[0], c.left, 1e-3);
        EXPECT_NEAR(g_roomExtents[1], c.top, 1e-3);
        EXPECT_NEAR(g_roomExtents[2], c.right, 1e-3);
        EXPECT_NEAR(g_roomExtents[3], c.bottom, 1e-3);
    }
    // 0.002 degrees already takes the turned box, without the margin.
    SetViewExtents(0, 0, 100, 50, 0.002f);
    // So small a turn moves the left edge by less than 0.001, so anything near -0.999 would mean
    // the margin was kept.
    EXPECT_GT(g_roomExtents[0], -0.5f);
}

TEST_F(DeviceTest, AGuiScaledToNothingHasEmptyExtents)
{
    Room_ResetDisplay();
    g_GUI_Maximise = true;
    SetGuiView();
    EXPECT_EQ(g_roomExtents[0], 0.0f);
    EXPECT_EQ(g_roomExtents[2], float(kSize)) << "a maximised GUI at scale 1 covers the window";
    // A GUI scale of 0 maps every GUI position onto one window point: nothing to draw.
    g_GUI_X_Scale = 0.0f;
    SetGuiView();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_roomExtents[i], 0.0f) << i;
    // SetUp leaves the GUI globals alone, so the zero scale must not stay behind for later tests.
    Room_ResetDisplay();
}

TEST_F(DeviceTest, TheRoomExtentsFollowTheWorldTransform)
{
    SetViewExtents(0, 0, 100, 50, 0);
    GR_3D_Transform_Set_Translation(10, 20, 0);
    // Changing the transform does not bring the extents up to date; they stay marked dirty until
    // UpdateTransRoomExtents works them out.
    EXPECT_TRUE(g_transRoomExtentsDirty);
    UpdateTransRoomExtents();
    EXPECT_FALSE(g_transRoomExtentsDirty);
    // The view taken back through the translation: 0 - 10, 0 - 20, 100 - 10 and 50 - 20. The 0.999
    // margin of g_roomExtents is not in these.
    EXPECT_EQ(g_transRoomExtents[0], -10.0f);
    EXPECT_EQ(g_transRoomExtents[1], -20.0f);
    EXPECT_EQ(g_transRoomExtents[2], 90.0f);
    EXPECT_EQ(g_transRoomExtents[3], 30.0f);
}

TEST_F(DeviceTest, ASurfaceTargetFlipsTheProjectionAndTheSameRegionChangesNothing)
{
    GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
    // Element 5 is the projection's vertical scale, so a change of its sign turns the picture
    // upside down.
    const float windowY = Graphics::m_CurrentMatrix[eMatrix_Projection].m[5];
    g_RenderTargetActive = -1;
    GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
    EXPECT_FLOAT_EQ(Graphics::m_CurrentMatrix[eMatrix_Projection].m[5], -windowY);
    g_RenderTargetActive = 1;

    const int32_t matrices = g_MatrixSetID;
    const int32_t batches = g_numVertexBatches;
    GR_D3D_Set_Region(region_width, region_height);
    // Unchanged counters show that asking for the region already in use neither made new matrices
    // nor ended a batch.
    EXPECT_EQ(g_MatrixSetID, matrices);
    EXPECT_EQ(g_numVertexBatches, batches);
    int w = 0, h = 0;
    GR_D3D_Get_Region(w, h);
    EXPECT_EQ(w, kSize);
    // Larger than the display: held to it.
    GR_D3D_Set_Region(5000, 32);
    GR_D3D_Get_Region(w, h);
    EXPECT_EQ(w, g_DisplayWidth);
    EXPECT_EQ(h, 32);
    GR_D3D_Set_Region(kSize, kSize);
}

TEST_F(DeviceTest, FramesOpenOnceAndAreMarkedForPresenting)
{
    // The counters run on across tests, so the checks compare with their values here.
    const int32_t scenes = g_SceneBegin, frames = GraphicsPerf::ms_frameCount, toggle = FrameToggle;
    EXPECT_TRUE(GR_D3D_Start_Frame());
    EXPECT_TRUE(begin_end);
    EXPECT_FALSE(g_fFlip);
    GR_D3D_Start_Frame();
    EXPECT_EQ(g_SceneBegin, scenes + 1) << "a scene already open is not begun again";
    GR_D3D_Finish_Frame(true);
    EXPECT_FALSE(begin_end);
    EXPECT_TRUE(g_fFlip);
    EXPECT_NE(FrameToggle, toggle);
    EXPECT_EQ(GraphicsPerf::ms_frameCount, frames + 1);
    GR_D3D_Start_Frame();
    GR_D3D_Finish_Frame(false);
    // The flag was true after the frame before, so it must have been cleared since.
    EXPECT_FALSE(g_fFlip);
}

// Runs after the suite above has closed its window: no context is current.
TEST(DeviceWithoutContext, StartingReportsFailureAndDrawingDoesNothing)
{
    // Stops here if a context is still current, as starting would then succeed and the rest would
    // prove nothing.
    ASSERT_FALSE(Host_GL_HasContext());
    // Empties the table of GL entry points, so a drawing call below that went through it without
    // checking would crash.
    gl = {};
    EXPECT_FALSE(GR_D3D_Init(nullptr, 64, 64, 0));
    EXPECT_FALSE(g_GraphicsInitialised);
    EXPECT_FALSE(GR_D3D_Start_Frame());
    GR_Draw_Clear(0xFF0000FF);
    ZTHVL_draw_rectangle(0, 0, 10, 10, false);
    GR_D3D_Finish_Frame(true);
    EXPECT_EQ(GR_D3D_GetPixel(0, 0), 0u);
}

}  // namespace
