// The drawing built-ins hand their arguments to the shapes in the order the
// shapes take them: read back from the batch.
#include <vector>

#include "Files/Function/Function_Graphics.h"
#include "renderer_fixture.h"

namespace {

class DrawingBuiltins : public RendererTest {
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        ZTHVL_draw_set_alpha(1.0f);
        ZTHVL_draw_set_colour(0);
        // The vertices as each shape writes them, fans and strips unspread.
        g_BatchJoinsFansAndStrips = false;
    }
    void TearDown() override
    {
        g_BatchJoinsFansAndStrips = true;
        RendererTest::TearDown();
    }

    static RValue Real(double d)
    {
        RValue v;
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return v;
    }

    // Calls a handler with real arguments on an empty batch; the vertices of
    // format 24 of the last batch it opened.
    static std::vector<SVertexXYZCUV> Draw(TRoutine handler, std::vector<double> values)
    {
        std::vector<RValue> args;
        for (double d : values) args.push_back(Real(d));
        Graphics::Flush();
        const int before = g_CurrentVertexCount;
        RValue result;
        SetUndefined(&result);
        handler(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        const auto* v = reinterpret_cast<const SVertexXYZCUV*>(SrcVerts);
        return std::vector<SVertexXYZCUV>(v + before, v + g_CurrentVertexCount);
    }
};

}  // namespace

TEST_F(DrawingBuiltins, RectangleCornerColoursGoClockwiseFromTheTopLeft)
{
    const auto v = Draw(F_DrawRectangleExt, {0, 0, 10, 10, 0x11, 0x22, 0x33, 0x44, 0});
    ASSERT_EQ(v.size(), 5u);
    const uint32_t expected[5] = {0xFF000011u, 0xFF000022u, 0xFF000033u, 0xFF000044u, 0xFF000011u};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i].colour, expected[i]) << i;
    EXPECT_LT(v[0].x, v[1].x);
    EXPECT_LT(v[1].y, v[2].y);
}

TEST_F(DrawingBuiltins, TriangleOutlineFlagIsARealAboveZero)
{
    // 0.3 draws an outline for a triangle (a closed strip of 4), a filled rectangle elsewhere.
    EXPECT_EQ(Draw(F_DrawTriangle, {0, 0, 10, 0, 0, 10, 0.3}).size(), 4u);
    EXPECT_EQ(Draw(F_DrawTriangle, {0, 0, 10, 0, 0, 10, 0}).size(), 3u);
    EXPECT_EQ(Draw(F_DrawRectangle, {0, 0, 10, 10, 0.3}).size(), 5u);
}

TEST_F(DrawingBuiltins, UserPrimitiveVerticesCarryTheirColourAndAlpha)
{
    Draw(F_DrawPrimitiveBegin, {4});
    Draw(F_DrawVertexColor, {0, 0, 0x0000FF, 0.5});
    Draw(F_DrawVertexColor, {10, 0, 0x00FF00, 1});
    Draw(F_DrawVertex, {0, 10});
    const auto v = Draw(F_DrawPrimitiveEnd, {});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
    EXPECT_EQ(v[2].colour, 0xFF000000u);  // the draw colour
}
