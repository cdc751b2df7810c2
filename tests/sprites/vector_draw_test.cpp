// Vector sprites drawn on the offscreen context: frame wrapping, masks that
// clip through the 8-bit stencil (nested, ending at their clip depth, drawn
// without fringes), fringes about a pixel wide, colour transforms on the
// vertices, tiling, oversized meshes, restored states, the point test, and
// the antialiasing built-ins.
#include <cstring>
#include <string>

#include "sprites_fixture.h"
#include "support/builtin_call.h"
#include "support/console_copy.h"
#include "vector_fixture.h"

namespace vector_draw_unit {

using namespace vector_test;

namespace {

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
constexpr uint32_t kRedRgb = 0x0000FF, kGreenRgb = 0x00FF00;
// The read-back format of stencil values.
constexpr uint32_t kStencilIndex = 0x1901;

class VectorDrawing : public VectorTest {
protected:
    // Each channel of the pixel as on (0xFF, at least half) or off: blending
    // makes a fill of 254 alpha a shade short of full.
    static uint32_t Seen(int x, int y)
    {
        const uint32_t c = Rgb(x, y);
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8)
            if ((c >> shift & 0xFF) >= 128) out |= 0xFFu << shift;
        return out;
    }
    // Colour, depth and the stencil cleared.
    static void ClearAll()
    {
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        gl.ClearStencil(0);
        gl.Clear(zgl::STENCIL_BUFFER_BIT);
    }
};

TEST_F(VectorDrawing, FramesWrapAroundTheirCount)
{
    auto s = Built(Data({Shape(1, Solid(kRed), {Rect(0, 0, 8, 8)}), Shape(2, Solid(kGreen), {Rect(0, 0, 8, 8)})},
                        {{Place(0, 1)}, {Place(1, 1)}}));
    ASSERT_EQ(s->GetCount(), 2);
    struct Case {
        float frame;
        uint32_t colour;
    } const kCases[] = {{0, kRedRgb}, {1, kGreenRgb}, {-1, kGreenRgb}, {2, kRedRgb}, {-2, kRedRgb}, {3, kGreenRgb}};
    for (const Case& c : kCases) {
        ClearAll();
        s->Draw(c.frame, 4, 4, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(Seen(6, 6), c.colour) << c.frame;
        ClearAll();
        s->DrawSWF(int(c.frame), 0, 0, 4, 4, 1, 1, 0, 0xFFFFFFFF, 1);
        EXPECT_EQ(Seen(6, 6), c.colour) << c.frame;
    }
    // Every drawing path that takes vector sprites reaches it.
    ClearAll();
    s->DrawSimple(1, 40, 40);
    EXPECT_EQ(Seen(42, 42), kGreenRgb);
    ClearAll();
    s->DrawStretched(0, 0, 0, 64, 16, 0xFFFFFF, 1);  // the 32-pixel sprite stretched 2 x 0.5
    EXPECT_EQ(Seen(15, 3), kRedRgb);
    EXPECT_EQ(Seen(17, 3), 0u);
    EXPECT_EQ(Seen(3, 5), 0u);
}

// Frames of three objects: a mask over the left half of a 32-pixel square
// at depth 1 with the clip depth, a red square at depth 2 and a green square
// at depth 6.
TEST_F(VectorDrawing, AMaskClipsTheObjectsUpToItsClipDepth)
{
    auto s = Built(Data({Shape(1, Solid(kBlue), {Rect(0, 0, 16, 32)}), Shape(2, Solid(kRed), {Rect(0, 0, 32, 16)}),
                         Shape(3, Solid(kGreen), {Rect(0, 16, 32, 32)})},
                        {{Place(0, 1, 5), Place(1, 2), Place(2, 6)}}));
    g_SWF_AA = true;
    ClearAll();
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Seen(8, 8), kRedRgb) << "inside the mask";
    EXPECT_EQ(Seen(24, 8), 0u) << "clipped away";
    EXPECT_EQ(Seen(8, 24), kGreenRgb) << "depth 6 lies above the mask's reach";
    EXPECT_EQ(Seen(24, 24), kGreenRgb);
    EXPECT_EQ(Seen(40, 8), 0u) << "the mask itself is not drawn";
    // The mask took itself out of the stencil again.
    uint8_t stencil = 0xFF;
    Graphics::Flush();
    gl.ReadPixels(8, kSize - 1 - 8, 1, 1, kStencilIndex, zgl::UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(stencil, 0);
}

TEST_F(VectorDrawing, NestedMasksLetThroughWhereBothCover)
{
    // Masks over x 0-24 and x 8-32; the red square inside both, depth 3; a
    // green square at depth 9 after both end.
    auto s = Built(Data({Shape(1, Solid(kBlue), {Rect(0, 0, 24, 32)}), Shape(2, Solid(kBlue), {Rect(8, 0, 32, 32)}),
                         Shape(3, Solid(kRed), {Rect(0, 0, 32, 16)}), Shape(4, Solid(kGreen), {Rect(0, 24, 32, 32)})},
                        {{Place(0, 1, 8), Place(1, 2, 8), Place(2, 3), Place(3, 9)}}));
    ClearAll();
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Seen(4, 8), 0u) << "inside the first mask only";
    EXPECT_EQ(Seen(16, 8), kRedRgb) << "inside both";
    EXPECT_EQ(Seen(28, 8), 0u) << "inside the second mask only";
    EXPECT_EQ(Seen(4, 28), kGreenRgb);
    EXPECT_EQ(Seen(28, 28), kGreenRgb);
    // Masks still active after the last object end too: nothing is left clipped.
    auto open = Built(Data({Shape(1, Solid(kBlue), {Rect(0, 0, 16, 32)}), Shape(2, Solid(kRed), {Rect(0, 0, 32, 32)})},
                           {{Place(0, 1, 5), Place(1, 2)}}));
    ClearAll();
    open->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    ZTHVL_draw_rectangle(40, 40, 50, 50, false);
    EXPECT_EQ(Seen(8, 8), kRedRgb);
    EXPECT_EQ(Seen(24, 8), 0u);
    EXPECT_NE(Rgb(45, 45), 0u) << "later drawing is not clipped";
}

TEST_F(VectorDrawing, FringesAreAboutAPixelWideAndMasksHaveNone)
{
    // A red square with a fringe of one unit on each side (one pixel on
    // screen), and a mask whose fringe would reach 8 pixels out.
    auto plain = Built(Data({Shape(1, Solid(kRed), {Rect(8, 8, 24, 24, 1)})}, {{Place(0, 1)}}));
    g_SWF_AA = true;
    ClearAll();
    plain->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const uint32_t inside = Seen(23, 16), edge = Rgb(24, 16), beyond = Rgb(25, 16);
    EXPECT_EQ(inside, kRedRgb);
    EXPECT_GT(edge & 0xFF, 40u) << "the fringe fades out over the next pixel";
    EXPECT_LT(edge & 0xFF, 220u);
    EXPECT_EQ(beyond, 0u);
    // At twice the size the fringe is still one pixel.
    ClearAll();
    plain->Draw(0, 0, 0, 2, 2, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Seen(47, 32), kRedRgb);
    EXPECT_GT(Rgb(48, 32) & 0xFF, 40u);
    EXPECT_EQ(Seen(49, 32), 0u);
    // Level 0 and the switch off both draw no fringe.
    for (bool on : {true, false}) {
        g_SWF_AA = on;
        g_AA_extrascale = on ? 0.0f : 1.0f;
        ClearAll();
        plain->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(Seen(24, 16), 0u) << on;
    }
    g_SWF_AA = true;
    g_AA_extrascale = 1.0f;
    auto masked = Built(Data({Shape(1, Solid(kBlue), {Rect(8, 8, 24, 24, 8)}), Shape(2, Solid(kRed), {Rect(0, 0, 32, 32)})},
                             {{Place(0, 1, 5), Place(1, 2)}}));
    ClearAll();
    masked->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Seen(16, 16), kRedRgb);
    EXPECT_EQ(Seen(26, 16), 0u) << "the mask's fringe is not drawn into the stencil";
}

TEST_F(VectorDrawing, ColourTransformsReachTheVertices)
{
    struct Case {
        const char* name;
        uint32_t fill;
        std::array<int32_t, 4> multiply, add;
        uint32_t colour;
        float alpha;
        uint32_t vertex;
    } const kCases[] = {
        // (255 x 255 >> 8) = 254 in every channel.
        {"white, neutral", kWhite, {256, 256, 256, 256}, {0, 0, 0, 0}, 0xFFFFFF, 1, 0xFEFEFEFE},
        {"halved", kWhite, {128, 128, 128, 128}, {0, 0, 0, 0}, 0xFFFFFF, 1, 0x7F7F7F7F},
        {"added and clamped", kRed, {256, 256, 256, 256}, {10, 20, -5, -300}, 0xFFFFFF, 1, 0x000014FF},
        {"draw colour and alpha", kWhite, {256, 256, 256, 256}, {0, 0, 0, 0}, 0x0000FF, 0.5f, 0x7E0000FE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VectorObject o = Place(0, 1);
        o.multiply = c.multiply;
        o.add = c.add;
        auto s = Built(Data({Shape(1, Solid(c.fill), {Rect(0, 0, 8, 8)})}, {{o}}));
        Graphics::Flush();
        s->DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, c.colour, c.alpha);
        ASSERT_EQ(g_LastVertexSize, 16);
        ASSERT_EQ(g_CurrentVertexCount, 6);
        const auto* v = reinterpret_cast<const SVertexXYZC*>(SrcVerts);
        EXPECT_EQ(v[0].colour, c.vertex) << std::hex << v[0].colour;
        EXPECT_EQ(v[0].z, GR_Depth);
        Graphics::Flush();
    }
}

TEST_F(VectorDrawing, TilingDownOnlyDrawsOneColumnOfRows)
{
    auto s = Built(Data({Shape(1, Solid(kRed), {Rect(0, 0, 8, 8)})}, {{Place(0, 1)}}, 8));
    ClearAll();
    s->DrawTiled(0, 20, 3, 1, 1, false, true, 0, 0, 64, 64, 0xFFFFFF, 1);
    for (int y : {0, 2, 5, 20, 40, 63}) EXPECT_EQ(Seen(22, y), kRedRgb) << y;
    EXPECT_EQ(Seen(18, 10), 0u);
    EXPECT_EQ(Seen(30, 10), 0u);
    // Both ways: the whole region.
    ClearAll();
    s->DrawTiled(0, 20, 3, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1);
    for (int x : {0, 18, 30, 63}) EXPECT_EQ(Seen(x, 50), kRedRgb) << x;
    // A scale of 0 draws nothing.
    ClearAll();
    s->DrawTiled(0, 20, 3, 0, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1);
    EXPECT_EQ(Seen(22, 5), 0u);
}

TEST_F(VectorDrawing, AMeshOfTooManyPointsIsSkippedAndTheRestDrawn)
{
    VectorMesh huge = Rect(0, 0, 8, 8);
    huge.fillPoints.resize(70000 * 2, 0.0f);
    auto s = Built(Data({Shape(1, Solid(kRed), {huge, Rect(16, 0, 24, 8)})}, {{Place(0, 1)}}));
    ASSERT_EQ(ShapeAt(*s, 0)->m_pSubShapes[0].m_pMeshes[0].m_numFillPoints, 70000);
    ConsoleCopy console;
    ClearAll();
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_NE(console.Text().find("SWF subshape has too many verts!!"), std::string::npos);
    EXPECT_EQ(Seen(4, 4), 0u);
    EXPECT_EQ(Seen(20, 4), kRedRgb);
}

TEST_F(VectorDrawing, RenderAndSamplerStatesAreLeftAsFound)
{
    VectorFill fill;
    fill.type = 2;
    fill.records = {{0, kRed}, {255, kBlue}};
    auto s = Built(Data({Shape(1, Solid(kBlue), {Rect(0, 0, 16, 32)}), Shape(2, fill, {Rect(0, 0, 32, 32)})},
                        {{Place(0, 1, 5), Place(1, 2)}}));
    const eRenderState states[] = {eRS_StencilRef,  eRS_StencilEnable,    eRS_StencilFunc,
                                   eRS_StencilPass, eRS_ColorWriteEnable, eRS_ZWriteEnable};
    g_States.SetSamplerState(0, eSamp_AddressU, 0);
    g_States.SetSamplerState(0, eSamp_AddressV, 0);
    uint32_t before[6];
    for (int i = 0; i < 6; ++i) before[i] = g_States.GetRenderState(states[i]);
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_States.GetRenderState(states[i]), before[i]) << states[i];
    EXPECT_EQ(g_States.GetSamplerState(0, eSamp_AddressU), 0u);
    EXPECT_EQ(g_States.GetSamplerState(0, eSamp_AddressV), 0u);
}

TEST_F(VectorDrawing, ThePointTestFollowsScaleAndRotation)
{
    // An 8 x 4 pixel rectangle from the origin, drawn at (20, 20) twice as
    // wide and turned 90 degrees: it covers x 20-24 and y 4-20.
    VectorMesh unfilled = Rect(0, 0, 100, 100);
    unfilled.fillStyle = -1;
    auto s = Built(Data({Shape(5, Solid(kRed), {Rect(0, 0, 8, 4), unfilled})}, {{Place(0, 1)}}));
    struct Case {
        float px, py;
        bool inside;
    } const kCases[] = {{22, 10, true}, {21, 5, true}, {23, 19, true}, {22, 22, false},
                        {26, 10, false}, {18, 10, false}, {22, 3, false}, {60, 10, false}};
    for (const Case& c : kCases)
        EXPECT_EQ(s->Collision(5, 20, 20, 90, 2, 1, c.px, c.py), c.inside) << c.px << ", " << c.py;
    EXPECT_FALSE(s->Collision(6, 20, 20, 0, 1, 1, 22, 22)) << "no item of that id";
    EXPECT_TRUE(s->Collision(5, 20, 20, 0, 1, 1, 22, 22));
}

TEST_F(VectorDrawing, ShapesDrawnOneByOneClipLikeFrames)
{
    auto s = Built(Data({Shape(1, Solid(kBlue), {Rect(0, 0, 16, 32)}), Shape(2, Solid(kRed), {Rect(0, 0, 32, 32)})},
                        {{Place(0, 1)}}));
    const uint32_t enable = g_States.GetRenderState(eRS_StencilEnable);
    ClearAll();
    s->DrawShape(-1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1);
    s->DrawShape(1, 1, 5, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
    s->DrawShape(2, 2, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
    s->DrawShape(-2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1);
    EXPECT_EQ(Seen(8, 8), kRedRgb);
    EXPECT_EQ(Seen(24, 8), 0u);
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilEnable), enable);
    s->DrawShapeString();
}

TEST(VectorBuiltins, TheAntialiasingSettings)
{
    sprites_test::GameImage game;
    ASSERT_TRUE(game.Load(gamedata::GameDataWriter().Build()));
    using test_support::CallBuiltin;
    CallBuiltin("draw_enable_swf_aa", {ZTRValue(true)});
    EXPECT_TRUE(g_SWF_AA);
    CallBuiltin("draw_enable_swf_aa", {ZTRValue(0.0)});
    EXPECT_FALSE(g_SWF_AA);
    struct Case {
        double level, got;
    } const kCases[] = {{2, 1}, {-1, 0}, {0.25, 0.25}, {1, 1}, {0, 0}};
    for (const Case& c : kCases) {
        CallBuiltin("draw_set_swf_aa_level", {ZTRValue(c.level)});
        const ZTRValue got = CallBuiltin("draw_get_swf_aa_level");
        EXPECT_EQ(got.val, c.got) << c.level;
    }
    g_AA_extrascale = 1.0f;
}

}  // namespace

}  // namespace vector_draw_unit
