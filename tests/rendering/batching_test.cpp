// Triangle fans and line strips joined into the open batch as triangle and
// line lists draw exactly the pixels they draw as batches of their own: every
// shape of the drawing functions and user primitives of each kind, drawn both
// ways on a real context under a plain view, a turned and scaled view and
// with culling on, and compared pixel by pixel.
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "device_fixture.h"

namespace batching_unit {

namespace {

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF, kGrey = 0x808080;

class BatchingTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (!s_open) return;
        // A 4 x 4 texture of sixteen colours, for textured user primitives.
        uint8_t texels[4 * 4 * 4];
        for (int i = 0; i < 16; ++i) {
            texels[i * 4] = uint8_t(i * 16), texels[i * 4 + 1] = uint8_t(255 - i * 16);
            texels[i * 4 + 2] = uint8_t(i * 40), texels[i * 4 + 3] = uint8_t(128 + i * 8);
        }
        m_texture = GR_Texture_Create_Bytes(4, 4, texels);
    }

    void TearDown() override
    {
        g_BatchJoinsFansAndStrips = true;
        if (s_open) {
            Graphics::Flush();
            GR_Texture_Free(m_texture);
        }
        DeviceTest::TearDown();
    }

    struct Drawn {
        std::vector<uint8_t> rgba;
        int batches = 0;
    };

    // The inset views draw into a viewport kInset pixels inside the window's
    // edges, which keep the clear colour: the room as it stands, mirrored
    // left to right, and turned and scaled.
    enum class View { Plain, Turned, QuarterTurn, Culling, Inset, InsetMirrored, InsetTurned, InsetFlipped };
    static constexpr int kInset = 9;

    // The scene drawn from a cleared window, fans and strips joined or not.
    Drawn DrawOneWay(const std::function<void(int)>& scene, View view, bool joined) const
    {
        g_BatchJoinsFansAndStrips = joined;
        Graphics::ResetVBuffers();
        g_States.Reset();
        GR_D3D_Settings_Init();
        GR_D3D_Set_View_Port(0, 0, kSize, kSize);
        if (view == View::Turned) GR_D3D_Set_View_Area(-6, -3, 76, 70, 17);
        else if (view == View::QuarterTurn) GR_D3D_Set_View_Area(0, 0, kSize, kSize, 90);
        else GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
        GR_D3D_Set_Culling(view == View::Culling);
        Draw_Alpha = 255;
        Draw_Color = 0xFFFFFFFF;
        GR_Draw_Circle_Precision(24);
        GR_Draw_Clear(0xFF000000);
        constexpr int inner = kSize - 2 * kInset;
        if (view == View::Inset || view == View::InsetMirrored || view == View::InsetTurned ||
            view == View::InsetFlipped)
            GR_D3D_Set_View_Port(kInset, kInset, inner, inner);
        if (view == View::Inset) GR_D3D_Set_View_Area(kInset, kInset, inner, inner, 0);
        else if (view == View::InsetMirrored) GR_D3D_Set_View_Area(kInset + inner, kInset, -inner, inner, 0);
        else if (view == View::InsetTurned) GR_D3D_Set_View_Area(-6, -3, 76, 70, 17);
        else if (view == View::InsetFlipped) GR_D3D_Set_View_Area(kInset, kInset + inner, inner, -inner, 0);
        Graphics::Flush();
        Drawn drawn;
        const int before = g_numVertexBatches;
        scene(m_texture);
        Graphics::Flush();
        drawn.batches = g_numVertexBatches - before;
        drawn.rgba.resize(size_t(kSize) * kSize * 4);
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, kSize, kSize, zgl::RGBA, zgl::UNSIGNED_BYTE, drawn.rgba.data());
        return drawn;
    }

    // The scene drawn both ways, the same and not blank, under views whose
    // viewport is the window's or inside it, mirrored, flipped and turned.
    void DrawsTheSameAcrossTheEdges(const std::function<void(int)>& scene) const;

    int m_texture = -1;
};

// Where two images differ: the count of pixels and the first one.
::testing::AssertionResult SameImage(const std::vector<uint8_t>& separate, const std::vector<uint8_t>& joined,
                                     int size)
{
    int differing = 0, first = -1;
    for (int p = 0; p < size * size; ++p)
        if (std::memcmp(&separate[size_t(p) * 4], &joined[size_t(p) * 4], 4) != 0) {
            if (first < 0) first = p;
            ++differing;
        }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, the first at (" << first % size << ", "
                                         << size - 1 - first / size << ") from the top left";
}

bool Blank(const std::vector<uint8_t>& rgba)
{
    for (size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i] != 0 || rgba[i + 1] != 0 || rgba[i + 2] != 0) return false;
    return true;
}

void BatchingTest::DrawsTheSameAcrossTheEdges(const std::function<void(int)>& scene) const
{
    for (View view : {View::Plain, View::Inset, View::InsetMirrored, View::InsetFlipped, View::InsetTurned}) {
        SCOPED_TRACE(int(view));
        const Drawn separate = DrawOneWay(scene, view, false);
        const Drawn joined = DrawOneWay(scene, view, true);
        EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
        EXPECT_FALSE(Blank(joined.rgba));
    }
}

void UserPrimitive(int kind, int64_t texture, std::initializer_list<std::array<float, 2>> points, float alpha)
{
    GR_Draw_Primitive_Begin(kind, texture);
    int i = 0;
    for (const auto& p : points) {
        const uint32_t colour = (i % 3 == 0) ? kRed : (i % 3 == 1) ? kGreen : kBlue;
        if (texture == -1) GR_Draw_Vertex_Color(p[0], p[1], colour, alpha);
        else GR_Draw_Vertex_Texture_Color(p[0], p[1], float(i % 2), float(i / 2 % 2), colour | 0x404040, alpha);
        ++i;
    }
    GR_Draw_Primitive_End();
}

// Points, and lines along rows, columns and slants, at whole, half and
// other fractional positions and both ways, each after a triangle so that
// it may join the triangles' batch.
void PointsAndLinesOverTriangles(int texture)
{
    const float offsets[] = {0, 0.25f, 0.5f, 0.49f, 0.51f, 0.75f, 0.99f};
    for (int i = 0; i < 7; ++i) {
        const float f = offsets[i], y = 2 + i * 8.5f;
        ZTHVL_draw_set_alpha(1);
        ZTHVL_draw_set_colour(int(kBlue));
        ZTHVL_draw_rectangle(1, y, 5, y + 3, false);
        ZTHVL_draw_set_alpha(0.5f);
        ZTHVL_draw_point_ext(2 + f, y + f, kYellow);
        ZTHVL_draw_set_colour(int(kYellow));
        ZTHVL_draw_point(3 + f, y + 1 + f);
        ZTHVL_draw_rectangle(7, y, 9, y + 6, false);
        GR_Draw_Line(10 + f, y + f, 20 + f, y + f);
        GR_Draw_Line(21 + f, y + 3 + f, 11, y + 3 + f);
        GR_Draw_Line_Ext(22 + f, y + f, 22 + f, y + 7, kRed, kRed);
        GR_Draw_Line_Ext(24 + f, y + 7 + f, 24 + f, y + f, kGreen, kRed);
        GR_Draw_Line(26, y, 30 + f, y + 5);
        GR_Draw_Line(31 + f, y + 2, 31 + f, y + 2);
        GR_Draw_Line(35.2f, y + 7.3f, 35.4f, y + 7.3f);
        ZTHVL_draw_rectangle(32 + f, y + f, 40, y + 6 + f, false);
        ZTHVL_draw_rectangle(33 + f, y + f, 41 + f, y + 7, true);
        ZTHVL_draw_rectangle(43, y, 44 + f, y + f, true);
        GR_Draw_Triangle(46, y, 52 + f, y + 1, 47, y + 6, true);
        UserPrimitive(ePrim_TriangleList, texture, {{54, y}, {62, y}, {54, y + 7}}, 1);
        UserPrimitive(ePrim_PointList, texture, {{55 + f, y + 1 + f}, {57.5f, y + 2.5f}, {59 + f, y + 3}}, 1);
        UserPrimitive(ePrim_LineStrip, texture, {{54 + f, y + 5}, {61 + f, y + 5}, {61 + f, y + 1 + f}}, 0.8f);
    }
}

struct Scene {
    const char* name;
    std::function<void(int)> draw;
};

const std::vector<Scene> kScenes = {
    {"points and lines",
     [](int) {
         ZTHVL_draw_set_colour(int(kYellow));
         ZTHVL_draw_point(3, 3);
         ZTHVL_draw_point(3.5f, 60.7f);
         ZTHVL_draw_set_alpha(0.5f);
         ZTHVL_draw_point_ext(5, 3, kGreen);
         GR_Draw_Line(2, 10, 60, 14);
         GR_Draw_Line_Ext(60, 2, 4, 60, kRed, kBlue);
         GR_Draw_Line_Ext(4, 2, 60, 60, kGreen, kRed);
         GR_Draw_Line(30, 0, 30, 63);
     }},
    {"thick lines",
     [](int) {
         GR_Draw_Line_Width(4, 4, 60, 50, 5);
         ZTHVL_draw_set_alpha(0.6f);
         GR_Draw_Line_Width_Ext(60, 4, 4, 50, 3.5f, kRed, kBlue);
         GR_Draw_Line_Width_Ext(10, 60, 50, 8, 7, kGreen, kYellow);
         GR_Draw_Line_Width(32, 2, 32.5f, 62, 1);
         GR_Draw_Line_Width(8, 30, 56, 30, 2.25f);
     }},
    {"triangles",
     [](int) {
         GR_Draw_Triangle(4, 4, 40, 8, 10, 44, false);
         ZTHVL_draw_set_alpha(0.5f);
         GR_Draw_Triangle_Ext(60, 4, 20, 30, 58, 58, kRed, kGreen, kBlue, false);
         GR_Draw_Triangle(6, 60, 50, 50, 30, 20, true);
         GR_Draw_Triangle_Ext(2, 30, 62, 34, 33, 62, kYellow, kRed, kGreen, true);
         // Both windings: culling keeps one of them.
         GR_Draw_Triangle(40, 40, 60, 40, 50, 60, false);
         GR_Draw_Triangle(40, 20, 50, 36, 60, 20, false);
     }},
    {"rectangles",
     [](int) {
         ZTHVL_draw_set_colour(int(kGrey));
         ZTHVL_draw_rectangle(2, 2, 30, 20, false);
         ZTHVL_draw_set_alpha(0.5f);
         ZTHVL_draw_set_colour(int(kRed));
         ZTHVL_draw_rectangle(20, 10, 50, 40, false);
         ZTHVL_draw_rectangle(20, 10, 50, 40, true);
         GR_Draw_Rectangle_Ext(60, 60, 10, 30, kRed, kGreen, kBlue, kYellow, false);
         GR_Draw_Rectangle_Ext(12.5f, 33.25f, 58.75f, 61.5f, kYellow, kBlue, kGreen, kRed, true);
         // A grid of cells, each filled and then outlined faintly.
         for (int r = 0; r < 4; ++r)
             for (int c = 0; c < 4; ++c) {
                 ZTHVL_draw_set_alpha(1);
                 ZTHVL_draw_set_colour(int(GR_Color_Merge(kRed, kBlue, float(r * 4 + c) / 15.0f)));
                 ZTHVL_draw_rectangle(34 + c * 7.5f, 2 + r * 7.5f + 2, 34 + (c + 1) * 7.5f, 2 + (r + 1) * 7.5f, false);
                 ZTHVL_draw_set_colour(int(kGrey));
                 ZTHVL_draw_set_alpha(0.3f);
                 ZTHVL_draw_rectangle(34 + c * 7.5f, 2 + r * 7.5f, 34 + (c + 1) * 7.5f, 2 + (r + 1) * 7.5f, true);
             }
     }},
    {"circles and ellipses",
     [](int) {
         for (int precision : {4, 24, 64}) {
             GR_Draw_Circle_Precision(precision);
             const float x = float(precision % 40) + 10;
             GR_Draw_Circle(x, 14, 9, false);
             ZTHVL_draw_set_alpha(0.5f);
             GR_Draw_Circle_Ext(x + 6, 18, 11, kRed, kBlue, false);
             GR_Draw_Circle(x + 3, 16, 12.5f, true);
             GR_Draw_Circle_Ext(x, 40, 8, kGreen, kYellow, true);
             GR_Draw_Ellipse(4, 36, 60, 60, false);
             GR_Draw_Ellipse_Ext(60, 30, 20, 62, kBlue, kRed, false);
             GR_Draw_Ellipse(3, 34, 61, 61, true);
             GR_Draw_Ellipse_Ext(10, 5, 55, 25, kYellow, kGreen, true);
             ZTHVL_draw_set_alpha(1);
         }
     }},
    {"rounded rectangles",
     [](int) {
         GR_Draw_RoundRect(4, 4, 40, 30, 10, 8, false);
         ZTHVL_draw_set_alpha(0.5f);
         GR_Draw_RoundRect_Ext(20, 14, 60, 50, 16, 12, kRed, kBlue, false);
         GR_Draw_RoundRect(6, 34, 58, 60, 12, 12, true);
         GR_Draw_RoundRect_Ext(60, 60, 30, 40, 6, 30, kGreen, kYellow, true);
         GR_Draw_RoundRect(8, 40, 40, 50, 100, 100, false);
     }},
    {"arrows, buttons and health bars",
     [](int) {
         GR_Draw_Arrow(4, 60, 40, 30, 10);
         ZTHVL_draw_set_colour(int(kBlue));
         GR_Draw_Button(2, 2, 30, 20, true);
         GR_Draw_Button(34, 2, 62, 20, false);
         ZTHVL_draw_set_alpha(0.7f);
         for (int direction = 0; direction < 4; ++direction) {
             const float y = 24 + direction * 9.0f;
             GR_Draw_Healthbar(20, y, 60, y + 7, 30 + direction * 20, kGrey, kRed, kYellow, kGreen, direction, true,
                               direction % 2 == 0);
         }
         GR_Draw_Arrow(60, 60, 10, 45, 30);
     }},
    {"points and lines over triangles", [](int texture) { PointsAndLinesOverTriangles(texture); }},
    {"shapes of both vertex layouts in turn",
     [](int texture) {
         for (int i = 0; i < 3; ++i) {
             const float d = i * 20.5f;
             ZTHVL_draw_set_alpha(i == 1 ? 0.5f : 1);
             ZTHVL_draw_set_colour(int(kBlue));
             ZTHVL_draw_rectangle(2 + d, 2, 16 + d, 12, false);
             GR_Draw_Circle_Ext(9 + d, 8, 6, kRed, kGreen, false);
             ZTHVL_draw_point(4.5f + d, 4.5f);
             GR_Draw_Line_Width(2 + d, 14, 18 + d, 20, 3);
             GR_Draw_Triangle_Ext(3 + d, 22, 17 + d, 24, 8 + d, 34, kRed, kGreen, kBlue, false);
             GR_Draw_Line(2.5f + d, 36.5f, 17.5f + d, 36.5f);
             GR_Draw_Circle(10 + d, 44, 6, true);
             ZTHVL_draw_rectangle(3 + d, 38, 17 + d, 50, true);
             GR_Draw_Ellipse_Ext(2 + d, 52, 18 + d, 62, kYellow, kRed, false);
             GR_Draw_Arrow(2 + d, 60, 17 + d, 53, 5);
             // A textured primitive in between, and an untextured one.
             UserPrimitive(ePrim_TriangleList, texture, {{4 + d, 26}, {12 + d, 26}, {4 + d, 33}}, 1);
             ZTHVL_draw_point_ext(6.5f + d, 28.5f, kGreen);
             UserPrimitive(ePrim_TriangleFan, -1, {{12 + d, 30}, {18 + d, 26}, {18 + d, 34}, {12 + d, 34}}, 0.7f);
         }
     }},
    {"user primitives of each kind",
     [](int texture) {
         for (int64_t t : {int64_t(-1), int64_t(texture)}) {
             const float d = t == -1 ? 0 : 32;
             UserPrimitive(ePrim_PointList, t, {{1 + d, 1}, {3 + d, 1.5f}, {5.5f + d, 2}, {30 + d, 62}}, 1);
             UserPrimitive(ePrim_LineList, t, {{2 + d, 4}, {30 + d, 9}, {3 + d, 12}, {29 + d, 5}, {9 + d, 3}}, 0.8f);
             UserPrimitive(ePrim_LineStrip, t, {{2 + d, 14}, {28 + d, 16}, {4 + d, 20}, {30 + d, 24}, {2 + d, 14}},
                           0.6f);
             UserPrimitive(ePrim_LineStrip, t, {{16 + d, 10}, {16 + d, 30}}, 0.6f);
             UserPrimitive(ePrim_TriangleList, t, {{1 + d, 26}, {30 + d, 28}, {8 + d, 40}, {20 + d, 26}, {31 + d, 44}},
                           0.7f);
             UserPrimitive(ePrim_TriangleStrip, t,
                           {{2 + d, 42}, {3 + d, 50}, {12 + d, 41}, {14 + d, 52}, {24 + d, 43}, {27 + d, 51}}, 0.5f);
             UserPrimitive(ePrim_TriangleStrip, t, {{4 + d, 46}, {6 + d, 56}, {20 + d, 45}}, 0.5f);
             UserPrimitive(ePrim_TriangleFan, t,
                           {{16 + d, 56}, {2 + d, 50}, {10 + d, 48}, {22 + d, 49}, {31 + d, 55}, {25 + d, 63}, {5 + d, 62}},
                           0.5f);
             UserPrimitive(ePrim_TriangleFan, t, {{8 + d, 30}, {2 + d, 24}, {24 + d, 22}, {26 + d, 38}}, 0.5f);
             // Too few vertices for one primitive: nothing, either way.
             UserPrimitive(ePrim_TriangleFan, t, {{8 + d, 30}, {2 + d, 24}}, 1);
         }
     }},
};

// Each shape alone, as the only request of its batch.
const std::vector<Scene> kShapes = {
    {"a point", [](int) { ZTHVL_draw_point(20, 20); }},
    {"a line", [](int) { GR_Draw_Line_Ext(3, 5, 50, 40, kRed, kGreen); }},
    {"a thick line", [](int) { GR_Draw_Line_Width_Ext(3, 5, 50, 40, 6, kRed, kGreen); }},
    {"a triangle", [](int) { GR_Draw_Triangle_Ext(3, 5, 50, 12, 20, 50, kRed, kGreen, kBlue, false); }},
    {"a triangle outline", [](int) { GR_Draw_Triangle_Ext(3, 5, 50, 12, 20, 50, kRed, kGreen, kBlue, true); }},
    {"a rectangle", [](int) { ZTHVL_draw_rectangle(10, 10, 17, 17, false); }},
    {"a rectangle at the corner", [](int) { ZTHVL_draw_rectangle(0, 0, 7, 7, false); }},
    {"a rectangle of four colours", [](int) { GR_Draw_Rectangle_Ext(4, 6, 50, 40, kRed, kGreen, kBlue, kYellow, false); }},
    {"a rectangle outline", [](int) { GR_Draw_Rectangle_Ext(4, 6, 50, 40, kRed, kGreen, kBlue, kYellow, true); }},
    {"a circle", [](int) { GR_Draw_Circle_Ext(30, 30, 20, kRed, kBlue, false); }},
    {"a circle outline", [](int) { GR_Draw_Circle(30, 30, 20, true); }},
    {"an ellipse", [](int) { GR_Draw_Ellipse_Ext(5, 10, 60, 40, kGreen, kYellow, false); }},
    {"an ellipse outline", [](int) { GR_Draw_Ellipse(5, 10, 60, 40, true); }},
    {"a rounded rectangle", [](int) { GR_Draw_RoundRect_Ext(5, 10, 60, 40, 12, 9, kRed, kBlue, false); }},
    {"a rounded rectangle outline", [](int) { GR_Draw_RoundRect(5, 10, 60, 40, 12, 9, true); }},
    {"a pill", [](int) { GR_Draw_RoundRect(8, 20, 40, 30, 100, 100, false); }},
    {"an arrow", [](int) { GR_Draw_Arrow(4, 60, 50, 10, 12); }},
    {"a button", [](int) { GR_Draw_Button(4, 6, 50, 40, false); }},
    {"a health bar", [](int) { GR_Draw_Healthbar(4, 6, 50, 40, 70, kGrey, kRed, kYellow, kGreen, 2, true, true); }},
    {"a user line strip", [](int) { UserPrimitive(ePrim_LineStrip, -1, {{2, 3}, {50, 9}, {20, 60}, {2, 3}}, 1); }},
    {"a user fan", [](int t) { UserPrimitive(ePrim_TriangleFan, t, {{30, 30}, {2, 2}, {60, 4}, {58, 60}, {2, 2}}, 1); }},
};

// Under a plain view, points and lines along rows and columns that lie well
// off the pixels' edges join a triangle batch of their key; the rest keep
// batches of their own.
TEST_F(BatchingTest, PointsAndLinesAlongPixelRowsJoinTheTriangles)
{
    const auto grid = [](int) {
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
                ZTHVL_draw_set_alpha(1);
                ZTHVL_draw_set_colour(int(GR_Color_Merge(kRed, kBlue, float(r * 6 + c) / 35.0f)));
                ZTHVL_draw_rectangle(2 + c * 10, 2 + r * 10 + 2, 2 + (c + 1) * 10, 2 + (r + 1) * 10, false);
                ZTHVL_draw_set_colour(int(kGrey));
                ZTHVL_draw_set_alpha(0.3f);
                ZTHVL_draw_rectangle(2 + c * 10, 2 + r * 10, 2 + (c + 1) * 10, 2 + (r + 1) * 10, true);
            }
    };
    const Drawn separate = DrawOneWay(grid, View::Plain, false);
    const Drawn joined = DrawOneWay(grid, View::Plain, true);
    EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
    EXPECT_EQ(joined.batches, 1);
    EXPECT_GE(separate.batches, 6 * 6 * 2);
}

// Untextured shapes (points, thick lines, circles and ellipses) go into the
// open batch of textured shapes on the solid white texture.
TEST_F(BatchingTest, ShapesOfBothVertexLayoutsShareOneBatch)
{
    const auto shapes = [](int) {
        for (int i = 0; i < 6; ++i) {
            const float x = 2 + i * 10.0f;
            ZTHVL_draw_set_colour(int(GR_Color_Merge(kRed, kBlue, float(i) / 5.0f)));
            ZTHVL_draw_set_alpha(i % 2 == 0 ? 1 : 0.6f);
            ZTHVL_draw_rectangle(x, 2, x + 8, 10, false);
            GR_Draw_Circle(x + 4, 16, 4, false);
            ZTHVL_draw_point(x + 2.5f, 22.5f);
            ZTHVL_draw_point_ext(x + 4.5f, 22.5f, kYellow);
            GR_Draw_Line_Width_Ext(x, 26, x + 8, 34, 2.5f, kGreen, kYellow);
            GR_Draw_Triangle(x, 36, x + 8, 38, x + 2, 44, false);
            GR_Draw_Ellipse_Ext(x, 46, x + 9, 52, kYellow, kBlue, false);
            GR_Draw_Line(x + 0.5f, 56.5f, x + 7.5f, 56.5f);
        }
    };
    const Drawn separate = DrawOneWay(shapes, View::Plain, false);
    const Drawn joined = DrawOneWay(shapes, View::Plain, true);
    EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
    EXPECT_FALSE(Blank(joined.rgba));
    EXPECT_EQ(joined.batches, 1);
    EXPECT_GE(separate.batches, 6 * 7);
}

// Points after lines that keep a batch of their own join it as segments
// that each light the point's pixel alone; points on a pixel's edge keep a
// point batch of their own.
TEST_F(BatchingTest, PointsJoinAnOpenLineBatchAsOnePixelSegments)
{
    const auto scene = [](int texture) {
        for (int i = 0; i < 5; ++i) {
            const float f = i * 0.25f, y = 2 + i * 12.0f;
            ZTHVL_draw_set_alpha(i % 2 == 0 ? 1 : 0.5f);
            ZTHVL_draw_set_colour(int(kGrey));
            GR_Draw_Line(2, y, 60, y + 9);
            ZTHVL_draw_set_colour(int(kYellow));
            ZTHVL_draw_point(4 + f, y + 2 + f);
            ZTHVL_draw_point_ext(5 + f, y + 2 + f, kRed);
            ZTHVL_draw_point(4 + f, y + 2 + f);
            UserPrimitive(ePrim_LineList, texture, {{30, y}, {58, y + 6.5f}}, 0.8f);
            UserPrimitive(ePrim_PointList, texture, {{40.5f + f, y + 1.5f}, {44.25f, y + 2.5f + f}, {48 + f, y + 3}}, 0.6f);
        }
    };
    const Drawn separate = DrawOneWay(scene, View::Plain, false);
    const Drawn joined = DrawOneWay(scene, View::Plain, true);
    EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
    EXPECT_LT(joined.batches, separate.batches);
    for (View view : {View::Turned, View::QuarterTurn}) {
        const Drawn turnedSeparate = DrawOneWay(scene, view, false);
        const Drawn turnedJoined = DrawOneWay(scene, view, true);
        EXPECT_TRUE(SameImage(turnedSeparate.rgba, turnedJoined.rgba, kSize));
    }
}

// Points and lines are placed for the viewport the context holds: also one
// put back by the context's attribute stack behind the renderer's back.
TEST_F(BatchingTest, PointsAndLinesFollowAViewportPutBackByTheAttributeStack)
{
    if (gl.PushAttrib == nullptr || gl.PopAttrib == nullptr) GTEST_SKIP() << "no attribute stack";
    const auto scene = [](int) {
        gl.PushAttrib(zgl::ALL_ATTRIB_BITS);
        gl.Viewport(0, 0, kSize / 2, kSize / 2);
        gl.PopAttrib();
        for (int i = 0; i < 4; ++i) {
            const float y = 4 + i * 15.0f;
            ZTHVL_draw_set_colour(int(kBlue));
            ZTHVL_draw_rectangle(2, y, 60, y + 10, false);
            ZTHVL_draw_set_colour(int(kYellow));
            ZTHVL_draw_point(5.5f, y + 2.5f);
            GR_Draw_Line(8.5f, y + 5.5f, 50.5f, y + 5.5f);
        }
    };
    const Drawn separate = DrawOneWay(scene, View::Plain, false);
    const Drawn joined = DrawOneWay(scene, View::Plain, true);
    EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
    EXPECT_EQ(joined.batches, 1);
}

// Shapes about the edges of a viewport inside the window: those wholly
// beyond an edge light nothing and are left out, even where they could not
// join the triangles as they are (these lie near their pixels' edges); those
// across an edge draw as they do in batches of their own.
TEST_F(BatchingTest, ShapesBeyondTheViewportAreLeftOut)
{
    const auto scene = [](int) {
        // The viewport spans 9 to 55; whole coordinates place on pixels.
        const float offsets[] = {0, 0.25f, 0.49f, 0.5f, 0.51f, 0.75f, 0.99f, 0.01f};
        for (int i = 0; i < 8; ++i) {
            const float f = offsets[i], d = float(i * 5);
            ZTHVL_draw_set_alpha(1);
            ZTHVL_draw_set_colour(int(GR_Color_Merge(kRed, kBlue, float(i) / 7.0f)));
            ZTHVL_draw_rectangle(1 + f, 12 + d, 5 + f, 15 + d + f, false);
            ZTHVL_draw_rectangle(58 + f, 12 + d, 62 + f, 15 + d, false);
            ZTHVL_draw_rectangle(12 + d, 4, 14 + d, 12, false);
            ZTHVL_draw_set_colour(int(kGrey));
            ZTHVL_draw_set_alpha(0.4f);
            ZTHVL_draw_rectangle(0.5f + f, 11 + d + f, 5.5f + f, 16 + d, true);
            ZTHVL_draw_rectangle(12 + d + f, 1 + f, 15 + d, 5 + f, true);
            ZTHVL_draw_rectangle(11 + d, 3, 15 + d, 13, true);
            GR_Draw_Line(1 + f, 13.5f + d, 5.5f, 13.5f + d + f);
            GR_Draw_Line(58.5f + f, 13 + d, 58.5f + f, 17 + d + f);
            GR_Draw_Line(50.3f, 30.5f + i * 2, 60.3f, 30.5f + i * 2);
            ZTHVL_draw_point(14 + d + f, 59 + f);
        }
        ZTHVL_draw_set_alpha(1);
        ZTHVL_draw_set_colour(int(kYellow));
        ZTHVL_draw_rectangle(20, 20, 40, 40, false);
    };
    for (View view : {View::Inset, View::InsetMirrored, View::InsetTurned}) {
        SCOPED_TRACE(view == View::Inset ? "inset" : view == View::InsetMirrored ? "inset, mirrored" : "inset, turned");
        const Drawn separate = DrawOneWay(scene, view, false);
        const Drawn joined = DrawOneWay(scene, view, true);
        EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
        EXPECT_FALSE(Blank(joined.rgba));
        if (view != View::InsetTurned) {
            EXPECT_EQ(joined.batches, 1);
        }
    }
}

// Filled rectangles of one colour across a viewport's edges go into the
// batch cut to the viewport, a sixteenth of a pixel inside its edges, and
// light exactly the pixels the driver lights of them uncut: across each
// edge, by whole and fractional amounts, ending just inside or just beyond
// it, blended over each other, under views that mirror, flip, turn (which
// leaves them uncut) and zoom. Rectangles of four corner colours stay uncut.
TEST_F(BatchingTest, RectanglesAcrossTheViewportsEdgesLightWhatTheyLightUncut)
{
    const auto scene = [](int) {
        const float offsets[] = {0, 0.25f, 0.49f, 0.5f, 0.51f, 0.75f, 0.99f, 0.01f};
        for (int i = 0; i < 8; ++i) {
            const float f = offsets[i], d = float(i * 6);
            ZTHVL_draw_set_alpha(i % 2 == 0 ? 1 : 0.5f);
            ZTHVL_draw_set_colour(int(GR_Color_Merge(kRed, kBlue, float(i) / 7.0f)));
            // Across the left, right, top and bottom edges of the window and of the inset viewport.
            ZTHVL_draw_rectangle(-3 + f, 4 + d, 2 + f, 7 + d + f, false);
            ZTHVL_draw_rectangle(7 + f, 5 + d, 11 + f, 8 + d, false);
            ZTHVL_draw_rectangle(53 + f, 4 + d + f, 56 + f + f, 7 + d, false);
            ZTHVL_draw_rectangle(61 + f, 6 + d, 70, 9 + d, false);
            ZTHVL_draw_rectangle(4 + d, -2 + f, 7 + d + f, 1 + f, false);
            ZTHVL_draw_rectangle(5 + d, 8 + f, 8 + d, 10 + f + f, false);
            ZTHVL_draw_rectangle(6 + d + f, 54 - f, 9 + d, 56 + f, false);
            ZTHVL_draw_rectangle(4 + d, 62 + f, 6 + d + f, 66, false);
            // Beyond an edge by less than a pixel, and across two at once.
            ZTHVL_draw_rectangle(55.2f + f, 30 + d / 4, 56.9f, 33 + d / 4, false);
            ZTHVL_draw_rectangle(-10, -10 + d, 11 + f, -4 + d + f, false);
            GR_Draw_Rectangle_Ext(50 + f, 40 + d / 4, 60, 43 + d / 4, kRed, kGreen, kBlue, kYellow, false);
        }
        ZTHVL_draw_set_alpha(0.3f);
        ZTHVL_draw_set_colour(int(kGrey));
        ZTHVL_draw_rectangle(-20, -20, 90, 90, false);
    };
    DrawsTheSameAcrossTheEdges(scene);
    // In one colour cut, in four left whole.
    DrawOneWay([](int) {}, View::Inset, true);
    ZTHVL_draw_rectangle(-20, 30, 90, 32, false);
    const std::vector<SVertexXYZCUV> cut = Batch();
    ASSERT_EQ(cut.size(), 6u);
    for (const SVertexXYZCUV& v : cut) {
        EXPECT_GT(v.x, float(kInset));
        EXPECT_LT(v.x, float(kSize - kInset));
    }
    GR_Draw_Rectangle_Ext(-20, 30, 90, 32, kRed, kGreen, kBlue, kYellow, false);
    EXPECT_FLOAT_EQ(Batch()[6].x, -20.0f);
}

// Sprites (upright textured quads of one colour) across a viewport's edges
// go into the batch cut to the viewport where point sampling reads the same
// texels from the cut quad, and light exactly what they light uncut: at
// whole places, mirrored, at whole and fractional scales, at fractional
// places, smoothed, in four corner colours (the last ones left uncut).
TEST_F(BatchingTest, SpritesAcrossTheViewportsEdgesLightWhatTheyLightUncut)
{
    ZTTPageEntry page{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(m_texture)};
    ZTTPageEntry inner{1, 1, 3, 2, 1, 1, 3, 2, 4, 4, int16_t(m_texture)};
    const auto scene = [&](int) {
        for (bool smooth : {false, true}) {
            GR_D3D_Set_Texture_Interpolation(smooth);
            const float scales[] = {1, 2, 3, -1, -2, 1.5f, 0.5f};
            for (int i = 0; i < 7; ++i) {
                const float s = scales[i], d = float(i * 8 + (smooth ? 4 : 0));
                for (const float f : {0.0f, 0.5f, 0.3f}) {
                    const float alpha = f == 0.0f ? 1.0f : 0.6f;
                    GR_Texture_Draw(&page, 0, 0, -3 + f, 2 + d, s, s, 0, 0xFFFFFF, alpha);
                    GR_Texture_Draw(&page, 2, 2, 8 + f, 4 + d, s, 1, 0, 0xC0FFC0, alpha);
                    GR_Texture_Draw(&inner, 0, 0, 54 + f, 3 + d, 1, s, 0, 0xFFFFFF, alpha);
                    GR_Texture_Draw(&page, 0, 0, 62 + f, 2 + d, s, s, 0, 0xFFFFFF, alpha);
                    GR_Texture_Draw(&page, 0, 0, 2 + d, -2 + f, s, s, 0, 0xFFFFFF, alpha);
                    GR_Texture_Draw(&page, 1, 3, 3 + d, 9 + f, s, s, 0, 0xFFFFFF, alpha);
                    GR_Texture_Draw(&page, 0, 0, 4 + d, 53 + f, s, s, 0, 0xFFFFFF, alpha);
                    GR_Texture_Draw_Simple(&page, 1 + d, 61 + f);
                }
                GR_Texture_Draw_Part_Color(&page, 0, 0, 4, 4, -2, 30 + d / 2, s, s, 0, kRed, kGreen, kBlue,
                                           kYellow, 1);
            }
        }
        GR_D3D_Set_Texture_Interpolation(false);
    };
    DrawsTheSameAcrossTheEdges(scene);
    // At a whole place and scale cut, with its texture coordinates; at a
    // fractional place whole.
    DrawOneWay([](int) {}, View::Inset, true);
    GR_Texture_Draw(&page, 0, 0, 5, 20, 2, 2, 0, 0xFFFFFF, 1);
    std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_GT(v[0].x, float(kInset));
    EXPECT_NEAR(v[0].u, (v[0].x - 5) / 8, 1e-6);
    GR_Texture_Draw(&page, 0, 0, 5.5f, 30, 2, 2, 0, 0xFFFFFF, 1);
    v = Batch();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[6].x, 5.5f);
}

// An outlined rectangle written in one call leaves the batch as the calls
// it stands for leave it: its closed strip joined as triangles (else the
// strip's line list in a batch of lines), then its corners joined as
// triangles, else as one-pixel segments, else drawn as points. Compared
// byte for byte in the open batch, by the batches drawn and by the pixels,
// for outlines of every placement after each kind of open batch.
TEST_F(BatchingTest, AnOutlineWrittenInOneCallLeavesTheBatchAsItsCallsDo)
{
    Texture* white = g_SolidWhiteTexturePtr->texture;
    const auto asCalls = [white](const SVertexXYZCUV corners[4]) {
        const SVertexXYZCUV closed[5] = {corners[0], corners[1], corners[2], corners[3], corners[0]};
        if (!Graphics::JoinAsTriangles(ePrim_LineStrip, white, eVF_XYZCUV, closed, 5)) {
            auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVertsOfOwnType(ePrim_LineList, white, eVF_XYZCUV, 8));
            for (int i = 0; i < 4; ++i) v[2 * i] = closed[i], v[2 * i + 1] = closed[i + 1];
        }
        if (!Graphics::JoinAsTriangles(ePrim_PointList, white, eVF_XYZCUV, corners, 4) &&
            !Graphics::JoinPointsAsSegments(white, eVF_XYZCUV, corners, 4))
            std::memcpy(Graphics::AllocVerts(ePrim_PointList, white, eVF_XYZCUV, 4), corners, 4 * sizeof *corners);
    };
    const uint32_t grey = 0x0D808080, red = 0xFF0000FF;
    const struct {
        const char* name;
        float left, top, right, bottom;
        uint32_t colours[4];
    } outlines[] = {
        {"on pixel centres", 10.51f, 12.51f, 40.51f, 30.51f, {red, red, red, red}},
        {"of no size", 20.51f, 20.51f, 20.51f, 20.51f, {grey, grey, grey, grey}},
        {"one pixel wide", 20.51f, 8.51f, 21.51f, 40.51f, {grey, grey, grey, grey}},
        {"an odd size, faint", 3.3f, 5.7f, 16.7f, 50.2f, {grey, grey, grey, grey}},
        {"ends on the diamonds' tips", 14.385f, 3.115f, 28.76f, 17.49f, {grey, grey, grey, grey}},
        {"on pixel edges", 4.0f, 6.0f, 30.0f, 31.0f, {red, red, red, red}},
        {"corners reversed", 40.51f, 30.51f, 10.51f, 12.51f, {red, red, red, red}},
        {"of four colours", 6.51f, 6.51f, 50.51f, 44.51f, {red, grey, 0xFF00FF00, 0x80FF0000}},
        {"across the viewport's edge", -5.49f, 20.51f, 30.51f, 70.51f, {red, red, red, red}},
        {"wholly beyond an edge", -40.49f, 20.51f, -30.51f, 30.51f, {red, red, red, red}},
        {"with a NaN corner", std::nanf(""), 20.51f, 30.51f, 30.51f, {red, red, red, red}},
    };
    // What the batch holds before the outline.
    const struct {
        const char* name;
        void (*draw)();
    } before[] = {
        {"nothing", [] {}},
        {"a filled rectangle", [] { ZTHVL_draw_rectangle(2, 2, 60, 60, false); }},
        {"a line off the pixel rows", [] { GR_Draw_Line(3, 4, 50, 41); }},
        {"a triangle outline, pending", [] { GR_Draw_Triangle(46, 5, 52, 6, 47, 11, true); }},
    };
    for (const View view : {View::Plain, View::Turned, View::Inset})
        for (const auto& prior : before)
            for (const auto& outline : outlines) {
                SCOPED_TRACE(std::string(outline.name) + " after " + prior.name + ", view " +
                             std::to_string(int(view)));
                std::vector<uint8_t> open[2];
                int prims[2] = {};
                Drawn drawn[2];
                for (const bool oneCall : {false, true}) {
                    const auto scene = [&](int) {
                        ZTHVL_draw_set_colour(int(kBlue));
                        ZTHVL_draw_set_alpha(0.7f);
                        prior.draw();
                        SVertexXYZCUV corners[4] = {
                            {outline.left, outline.top, GR_Depth, outline.colours[0], 0, 0},
                            {outline.right, outline.top, GR_Depth, outline.colours[1], 0, 0},
                            {outline.right, outline.bottom, GR_Depth, outline.colours[2], 0, 0},
                            {outline.left, outline.bottom, GR_Depth, outline.colours[3], 0, 0}};
                        if (oneCall) Graphics::WriteOutline(white, corners);
                        else asCalls(corners);
                        if (g_PendingPieceCount != 0) ExpandPendingPiece();
                        open[oneCall].assign(SrcVerts, SrcVerts + size_t(g_CurrentVertexCount) * g_LastVertexSize);
                        prims[oneCall] = g_LastPrimType;
                    };
                    drawn[oneCall] = DrawOneWay(scene, view, true);
                }
                EXPECT_EQ(prims[0], prims[1]);
                EXPECT_TRUE(open[0] == open[1]) << open[0].size() << " bytes open, " << open[1].size() << " in one call";
                EXPECT_EQ(drawn[0].batches, drawn[1].batches);
                EXPECT_TRUE(SameImage(drawn[0].rgba, drawn[1].rgba, kSize));
            }
}

TEST_F(BatchingTest, FansAndStripsJoinedAsListsDrawTheSamePixelsInFewerBatches)
{
    int separateBatches = 0, joinedBatches = 0;
    for (View view : {View::Plain, View::Turned, View::QuarterTurn, View::Culling, View::Inset, View::InsetMirrored,
                      View::InsetTurned}) {
        for (const std::vector<Scene>* table : {&kScenes, &kShapes}) {
            for (const Scene& scene : *table) {
                SCOPED_TRACE(std::string(scene.name) + (view == View::Plain           ? ", plain view"
                                                        : view == View::Turned        ? ", turned view"
                                                        : view == View::QuarterTurn   ? ", quarter turn"
                                                        : view == View::Culling       ? ", culling"
                                                        : view == View::Inset         ? ", inset"
                                                        : view == View::InsetMirrored ? ", inset, mirrored"
                                                                                      : ", inset, turned"));
                const Drawn separate = DrawOneWay(scene.draw, view, false);
                const Drawn joined = DrawOneWay(scene.draw, view, true);
                EXPECT_TRUE(SameImage(separate.rgba, joined.rgba, kSize));
                // Culling may take all of a scene's triangles, an inset
                // viewport all of a shape.
                if (view == View::Plain || view == View::Turned || view == View::QuarterTurn) {
                    EXPECT_FALSE(Blank(joined.rgba));
                }
                EXPECT_LE(joined.batches, separate.batches);
                separateBatches += separate.batches;
                joinedBatches += joined.batches;
            }
        }
    }
    EXPECT_LT(joinedBatches, separateBatches);
}

}  // namespace

}  // namespace batching_unit
