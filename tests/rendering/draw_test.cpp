// The draw colour and the untextured shapes, drawn on a real context and
// read back pixel by pixel.
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "device_fixture.h"
#include "macos/ZTGLView.h"
#include "macos/ZTOpenGLUtility.h"

namespace draw_unit {

namespace {

// Draws the untextured shapes and checks them at two levels: the vertices waiting in the open
// batch, through Batch, and the pixels they light, through Rgb and LitRow. Order matters, as Rgb
// flushes the batch, so vertices are looked at before the first pixel is read. Drawings stay in
// the window until cleared, so a test clears to black before a second shape that must be judged
// alone. These expected colours have red in the low byte and no alpha, as Rgb returns them.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// Turns a row of 0s and 1s into the form LitRow returns. For a row read from x = 0, the position
// in the list is the pixel's x.
std::vector<bool> Lit(std::initializer_list<int> bits)
{
    std::vector<bool> out;
    for (int b : bits) out.push_back(b != 0);
    return out;
}

TEST_F(DeviceTest, DrawColourAndAlphaKeepRedInTheLowByte)
{
    // Alpha is held to 0..1 and then cut, not rounded, to a byte: 0.5 x 255 = 127.5 is stored as
    // 127. The last case leaves 255, which the colour check after the loop relies on.
    struct AlphaCase {
        float alpha;
        int32_t stored;
    } const kAlphas[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 127}, {1.0f, 255}};
    for (const AlphaCase& c : kAlphas) {
        ZTHVL_draw_set_alpha(c.alpha);
        EXPECT_EQ(Draw_Alpha, c.stored);
        EXPECT_EQ(Draw_Color >> 24, uint32_t(c.stored));
    }
    ZTHVL_draw_set_colour(0x123456);
    EXPECT_EQ(GR_Draw_Get_Color(), 0xFF123456u);
    GR_Draw_Set_Color4(200, 100, 50, 0.5f);
    // 200, 100 and 50 are 0xC8, 0x64 and 0x32, with red lowest, below an alpha of 127 = 0x7F.
    EXPECT_EQ(GR_Draw_Get_D3DColor(), 0x7F3264C8u);
    EXPECT_EQ(GR_Draw_Get_Color_Red(), 200);
    EXPECT_EQ(GR_Draw_Get_Color_Green(), 100);
    EXPECT_EQ(GR_Draw_Get_Color_Blue(), 50);
    EXPECT_NEAR(GR_Draw_Get_Alpha(), 127.0f / 255.0f, 1e-6);
    GR_Draw_Set_Color3(255, 0, 0);
    // Blending is on, so a point at half alpha would mix with the black and not read back as pure
    // red.
    ZTHVL_draw_set_alpha(1);
    ZTHVL_draw_point(5, 5);
    EXPECT_EQ(Rgb(5, 5), kRed);
}

TEST_F(DeviceTest, AFilledRectangleCoversItsRightAndBottomEdges)
{
    ZTHVL_draw_rectangle(2, 2, 10, 10, false);
    // The fan of five, closed on its first corner, as a list of its two
    // triangles that have an area.
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 6u);
    // The far edge is 10 + 1 + 0.01, beyond the centre of pixel 10 at 10.5 but short of pixel 11's
    // at 11.5, so pixel 10 is the last one lit.
    EXPECT_FLOAT_EQ(v[2].x, 11.01f);
    EXPECT_FLOAT_EQ(v[2].y, 11.01f);
    EXPECT_EQ(LitRow(5, 0, 12), Lit({0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // Corners given the other way round cover the same pixels.
    GR_Draw_Clear(0xFF000000);
    ZTHVL_draw_rectangle(10, 10, 2, 2, false);
    // Row 10 this time, which checks the bottom edge along with the right one.
    EXPECT_EQ(LitRow(10, 0, 12), Lit({0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST_F(DeviceTest, AnOutlineRectangleRunsThroughPixelCentresAndLightsItsCorners)
{
    // The corner points as written: joined to the outline's batch they
    // would be spread over segments.
    g_BatchJoinsFansAndStrips = false;
    GR_Draw_Rectangle_Ext(2, 2, 10, 10, kRed, kRed, kRed, kRed, true);
    const std::vector<SVertexXYZCUV> points = Batch();
    // Switched back on before the assertion below, which would leave the test on failure and keep
    // it off for later tests.
    g_BatchJoinsFansAndStrips = true;
    ASSERT_EQ(points.size(), 4u);
    EXPECT_FLOAT_EQ(points[0].x, 2.01f);
    EXPECT_FLOAT_EQ(points[2].y, 10.01f);
    GR_Draw_Clear(0xFF000000);
    // Drawn again with joining on, so the pixels checked are those of the usual path.
    GR_Draw_Rectangle_Ext(2, 2, 10, 10, kRed, kRed, kRed, kRed, true);
    EXPECT_EQ(LitRow(2, 0, 12), Lit({0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // A row through the middle meets just the two sides, at x = 2 and x = 10.
    EXPECT_EQ(LitRow(6, 0, 12), Lit({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Rgb(10, 10), kRed);
}

TEST_F(DeviceTest, PointsLinesAndThickLinesLightTheirPixels)
{
    ZTHVL_draw_point_ext(40, 40, kGreen);
    EXPECT_EQ(Rgb(40, 40), kGreen);
    EXPECT_EQ(Rgb(41, 40), 0u);
    GR_Draw_Line_Ext(2, 20, 12, 20, kBlue, kBlue);
    // The line lights x = 2 to 11: its end point, 12, is left out.
    EXPECT_EQ(LitRow(20, 0, 13), Lit({0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // A width of 6 about y = 30 spans 27 to 33, which is pixel rows 27 to 32.
    GR_Draw_Line_Width(10, 30, 50, 30, 6);
    for (int y = 27; y <= 32; ++y) EXPECT_EQ(Rgb(30, y), kWhite) << y;
    EXPECT_EQ(Rgb(30, 25), 0u);
    EXPECT_EQ(Rgb(30, 34), 0u);
    // Zero length: nothing at all.
    const int count = g_CurrentVertexCount;
    // With both ends the same there is no direction to lay a width or an arrow head along, so no
    // vertices may be added.
    GR_Draw_Line_Width(5, 5, 5, 5, 4);
    GR_Draw_Arrow(5, 5, 5, 5, 4);
    EXPECT_EQ(g_CurrentVertexCount, count);
}

TEST_F(DeviceTest, CirclesEllipsesAndTheirPrecision)
{
    // The precision is held to 4..64 and rounded down to a multiple of 4: 7 gives 4, 30 gives 28,
    // 100 gives 64.
    struct Case {
        int asked, kept;
    } const kCases[] = {{5, 4}, {7, 4}, {30, 28}, {100, 64}, {2, 4}, {24, 24}};
    for (const Case& c : kCases) {
        GR_Draw_Circle_Precision(c.asked);
        EXPECT_EQ(GR_Draw_Get_Circle_Precision(), c.kept) << c.asked;
    }
    GR_Draw_Circle_Precision(64);
    // Entry 64 is one past the last of 64 steps and closes the circle: a full turn, whose cosine
    // is 1.
    EXPECT_FLOAT_EQ(g_circle_cos[64], 1.0f);
    GR_Draw_Circle_Ext(32, 32, 10, kRed, kBlue, false);
    // Red at the centre, shading to blue at the edge.
    EXPECT_GT(Rgb(32, 32) & 0xFF, 0xE0u);
    // The pixel's centre is about 8.5 of the radius of 10 from the middle, so blue is near 0.85 x
    // 255 = 217, above the 192 asked for.
    EXPECT_GT(Rgb(32, 23) >> 16 & 0xFF, 0xC0u);
    EXPECT_NE(Rgb(32, 24), 0u);
    EXPECT_EQ(Rgb(32, 44), 0u);
    // From pixel centre (24.5, 24.5) the distance is about 10.6, just over the radius.
    EXPECT_EQ(Rgb(24, 24), 0u) << "outside the circle, inside its box";

    GR_Draw_Clear(0xFF000000);
    GR_Draw_Ellipse(10, 20, 50, 40, true);
    EXPECT_EQ(Rgb(30, 30), 0u) << "an outline leaves the middle empty";
    // Any of three neighbouring pixels will do, since the side of an outline made of short lines
    // may fall on either side of x = 50.
    EXPECT_NE(Rgb(49, 30) | Rgb(50, 30) | Rgb(48, 30), 0u);
}

TEST_F(DeviceTest, TrianglesFillOrOutlineWithTheirCornerColours)
{
    GR_Draw_Triangle_Ext(4, 4, 60, 4, 4, 60, kRed, kRed, kRed, false);
    // The long side runs where x + y = 64, so (10, 10) is inside and (50, 50) is beyond it.
    EXPECT_EQ(Rgb(10, 10), kRed);
    EXPECT_EQ(Rgb(50, 50), 0u);
    GR_Draw_Clear(0xFF000000);
    GR_Draw_Triangle(4, 4, 60, 4, 4, 60, true);
    EXPECT_EQ(Rgb(10, 10), 0u);
    EXPECT_EQ(Rgb(30, 4), kWhite);
}

TEST_F(DeviceTest, ARoundedRectangleWiderCornersThanItselfBecomesAPill)
{
    // Corners of 100 on a box of 20 x 10 have to be cut down to fit; used as given, they would put
    // vertices far outside the box.
    GR_Draw_RoundRect(10, 10, 30, 20, 100, 100, false);
    const std::vector<SVertexXYZCUV> v = Batch();
    // A fan of 24 + 6 vertices, drawn as the list of its triangles.
    ASSERT_EQ(v.size(), size_t(3 * (24 + 6 - 2)));
    // The smallest and largest x of the vertices show that the shape keeps to its box, with just
    // the 0.01 added on the right.
    float left = 1e9f, right = -1e9f;
    for (const SVertexXYZCUV& p : v) left = std::fmin(left, p.x), right = std::fmax(right, p.x);
    EXPECT_FLOAT_EQ(left, 10.0f);
    EXPECT_NEAR(right, 30.01f, 1e-4);
    EXPECT_EQ(Rgb(20, 15), kWhite);
    EXPECT_EQ(Rgb(10, 10), 0u) << "the corner is rounded off";
}

TEST_F(DeviceTest, AHealthBarBlendsMinMidAndMaxByItsAmount)
{
    const uint32_t minC = 0x0000FF, midC = 0x00FFFF, maxC = 0x00FF00;
    // The bar is 40 wide from x = 10, so 50 ends at 10 + 20 = 30. Below 50 the colour runs from
    // min to mid, above it from mid to max: 51 is 1/50 = 0.02 of the way. Amounts over 100 count
    // as 100, and a lastLit of -1 stands for no bar at all.
    struct Case {
        float amount;
        uint32_t colour;
        int lastLit;
    } const kCases[] = {
        {50, midC, 30},
        {51, GR_Color_Merge(midC, maxC, 0.02f), 30},
        {100, maxC, 50},
        {0, 0, -1},
        {150, maxC, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.amount);
        GR_Draw_Clear(0xFF000000);
        GR_Draw_Healthbar(10, 10, 50, 20, c.amount, 0x808080, minC, midC, maxC, 0, false, false);
        if (c.lastLit < 0) {
            EXPECT_EQ(Rgb(12, 15), 0u);
            continue;
        }
        EXPECT_EQ(Rgb(12, 15), c.colour);
        EXPECT_EQ(Rgb(c.lastLit, 15), c.colour);
        EXPECT_EQ(Rgb(c.lastLit + 2, 15), 0u);
    }
    // Direction 1 keeps the right edge; the back shows behind.
    GR_Draw_Clear(0xFF000000);
    GR_Draw_Healthbar(10, 10, 50, 20, 25, kBlue, minC, midC, maxC, 1, true, false);
    EXPECT_EQ(Rgb(12, 15), kBlue);
    // 25 is halfway from min to mid, and a quarter of 40 covers x = 40 to 50.
    EXPECT_EQ(Rgb(48, 15), GR_Color_Merge(minC, midC, 0.5f));
}

TEST_F(DeviceTest, ButtonsAreLitTopLeftWhenUp)
{
    Draw_Color = 0xFF0000FF;
    GR_Draw_Button(10, 10, 50, 50, true);
    // The left edge is white and the right edge grey, around a face in the draw colour.
    EXPECT_EQ(Rgb(11, 20), kWhite);
    EXPECT_EQ(Rgb(49, 40), 0x808080u);
    EXPECT_EQ(Rgb(30, 30), kRed);
}

TEST_F(DeviceTest, UserPrimitivesDrawWholePrimitivesOnly)
{
    GR_Draw_Primitive_Begin(ePrim_LineStrip, -1);
    // A y of 8.5 is the centre of pixel row 8, so the line can't slip into a neighbouring row.
    GR_Draw_Vertex(2, 8.5f);
    GR_Draw_Vertex_Color(20, 8.5f, kGreen, 1);
    GR_Draw_Primitive_End();
    EXPECT_EQ(g_CurrentVertexCount, 2);
    EXPECT_NE(Rgb(10, 8), 0u);

    const int count = g_CurrentVertexCount;
    GR_Draw_Primitive_Begin(ePrim_LineStrip, -1);
    GR_Draw_Vertex(2, 30);
    GR_Draw_Primitive_End();
    GR_Draw_Primitive_Begin(99, -1);
    // Six vertices would make whole primitives of a known kind, so it is the unknown kind 99 that
    // keeps them out of the batch.
    for (int i = 0; i < 6; ++i) GR_Draw_Vertex(float(i), 0);
    GR_Draw_Primitive_End();
    EXPECT_EQ(g_CurrentVertexCount, count);

    // A list's vertices past its last whole primitive are not sent: the next
    // request of the same kind joined to the batch starts a primitive of its own.
    GR_Draw_Clear(0xFF000000);
    GR_Draw_Primitive_Begin(ePrim_TriangleList, -1);
    GR_Draw_Vertex_Color(2, 2, kRed, 1);
    GR_Draw_Vertex_Color(20, 2, kRed, 1);
    GR_Draw_Vertex_Color(2, 20, kRed, 1);
    GR_Draw_Vertex_Color(40, 40, kRed, 1);
    GR_Draw_Primitive_End();
    GR_Draw_Primitive_Begin(ePrim_TriangleList, -1);
    GR_Draw_Vertex_Color(30, 30, kGreen, 1);
    GR_Draw_Vertex_Color(50, 30, kGreen, 1);
    GR_Draw_Vertex_Color(30, 50, kGreen, 1);
    GR_Draw_Primitive_End();
    // Three from each request. Had the stray (40, 40) been sent, there would be 7, and the second
    // triangle would start with it and miss (32, 45).
    EXPECT_EQ(g_CurrentVertexCount, 6);
    EXPECT_EQ(Rgb(4, 4), kRed);
    EXPECT_EQ(Rgb(32, 45), kGreen);

    // More than 1001 vertices: the rest are dropped.
    GR_Draw_Primitive_Begin(ePrim_PointList, -1);
    for (int i = 0; i < 1100; ++i) GR_Draw_Vertex(float(i % 64), 60);
    // g_NumPrims counts the vertices taken so far, and stops at the limit while the other calls
    // are ignored.
    EXPECT_EQ(g_NumPrims, MAX_PRIM_VERTICES);

    // A texture that is neither an id in use nor a page entry of the game data.
    ZTErrorCapture capture;
    GR_Draw_Primitive_Begin(ePrim_TriangleList, 9999);
    GR_Draw_Primitive_Begin(ePrim_TriangleList, int64_t(0x7FFF00001234));
    // Both bad textures must report, and the messages are indexed next, so a wrong count ends the
    // test here.
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_NE(capture.messages()[0].find("Illegal texture supplied."), std::string::npos);
    EXPECT_EQ(g_PrimTexture, -1);
}

TEST_F(DeviceTest, CornerIdsMarkTheFourCornersOfAQuad)
{
    g_MarkVerts = true;
    const uint32_t* white = Graphics::GetColourArray(0xFFFFFF, 1.0f);
    // The corner number is kept in the lowest bits of red and blue, cleared first: 0xFF becomes
    // 0xFE, then corner 1 sets red's bit, corner 2 blue's and corner 3 both.
    EXPECT_EQ(std::vector<uint32_t>(white, white + 4),
              (std::vector<uint32_t>{0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF}));
    const uint32_t* grey = Graphics::GetColourArray(0x808080, 0.5f);
    EXPECT_EQ(std::vector<uint32_t>(grey, grey + 4),
              (std::vector<uint32_t>{0x7F808080, 0x7F808081, 0x7F818080, 0x7F818081}));
    g_MarkVerts = false;
    const uint32_t* faint = Graphics::GetColourArray(0xFFFFFF, 0.25f);
    // Without marking, the four corners share one colour; 0.25 x 255 = 63.75 is cut to 0x3F.
    EXPECT_EQ(faint[0], 0x3FFFFFFFu);
    EXPECT_EQ(faint[3], 0x3FFFFFFFu);
    EXPECT_EQ(Graphics::GetColourArray(0xFFFFFF, 2.0f)[0], 0xFFFFFFFFu);
}

TEST_F(DeviceTest, ABatchAfterTheSplashDrawingReadsItsOwnVertices)
{
    // The batch points its arrays once and keeps them while they stay; the
    // splash drawing between two batches points the same locations at its
    // own quad, so the second batch has to point them back.
    ZTHVL_draw_set_colour(int(kGreen));
    ZTHVL_draw_rectangle(0, 0, kSize, kSize, false);
    Graphics::Flush();
    const uint32_t red = 0xFF0000FFu;
    _tTexture splash;
    ASSERT_TRUE(ZTOpenGLUtility::loadTextureData(reinterpret_cast<const uint8_t*>(&red), 1, 1, 4, &splash));
    ZTGLView view;
    view.setFrame(ZTRect{0, 0, kSize, kSize});
    // Square texture in a square view: the red covers the whole window and hides the green.
    ZTOpenGLUtility::renderFullScreenProportional(splash, &view);
    GR_D3D_Set_View_Port(0, 0, kSize, kSize);
    GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
    ZTHVL_draw_set_colour(int(kBlue));
    // Covers the left half alone, so blue at x = 8 shows that the batch used its own vertices, and
    // red at x = 56 that the splash was drawn.
    ZTHVL_draw_rectangle(0, 0, kSize / 2 - 1, kSize, false);
    EXPECT_EQ(Rgb(8, 30), kBlue);
    EXPECT_EQ(Rgb(kSize - 8, 30), kRed);
    // The texture and the utility's own GL objects are released while the context they belong to
    // is still current.
    gl.DeleteTextures(1, &splash.tid);
    ZTOpenGLUtility::releaseContextObjects();
}

}  // namespace

}  // namespace draw_unit
