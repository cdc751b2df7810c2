// The built-in shader variations on the real device: each is built by the
// first draw that needs it, wherever that draw lands, and draws what it drew
// when every variation was built with the device.
#include <vector>

#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "surface_fixture.h"

namespace built_in_shader_unit {

namespace {

constexpr int kSide = 16;
constexpr uint32_t kBackground = 0xFF402010;

class BuiltInShaderTest : public SurfaceDeviceTest {
protected:
    void SetUp() override
    {
        SurfaceDeviceTest::SetUp();
        if (!s_open) return;
        // A 2 x 2 texture: red, green / blue, white.
        const uint32_t texels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
        m_texture = GR_Texture_Create_And_Fill(2, 2, texels, sizeof texels);
    }

    void TearDown() override
    {
        if (s_open) {
            GR_D3D_Set_Fog(false, 0, 0, 0);
            g_States.SetRenderState(eRS_AlphaTestEnable, 0);
            Graphics::Flush();
            if (m_texture >= 0) GR_Texture_Free(m_texture);
        }
        SurfaceDeviceTest::TearDown();
    }

    // A new set of variations, none built (the set in use stays in the
    // shader table, unused, until the table goes).
    static void NewVariations()
    {
        DeleteVertexBuilderResources();
        InitVertexBuilderResources();
    }

    static bool Built(const int32_t* set, int variation) { return Shader_IsBuilt(set[variation]); }

    static int CountBuilt()
    {
        int built = 0;
        for (const int32_t* set : {g_SVShaders, g_SVNShaders, g_SVSShaders})
            for (int v = 0; v < 4; ++v) built += Built(set, v);
        for (int v = 0; v < 16; ++v) built += Built(g_SVNLitShaders, v);
        return built;
    }

    // Into a new surface, under fog and the alpha test: the texture scaled
    // up, a rectangle that passes the test and one that it discards. The
    // surface's pixels.
    Pixels DrawScene() const
    {
        const int surface = GR_Surface_Create(kSide, kSide, -1);
        EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
        GR_Draw_Clear(kBackground);
        GR_D3D_Set_Fog(true, 0x00FF00, -32000, 32000);
        g_States.SetRenderState(eRS_AlphaTestEnable, 1);
        GR_D3D_Set_Alpha_Test_Ref(128);
        EXPECT_TRUE(GR_Texture_Draw(m_texture, 0, 0, 0, 0, 4, 4, 0, 0xFFFFFF, 1));
        Draw_Color = 0xFF00FFFF;
        Draw_Alpha = 255;
        ZTHVL_draw_rectangle(8, 0, 15, 7, false);
        Draw_Color = 0x6400FFFF;
        Draw_Alpha = 100;
        ZTHVL_draw_rectangle(0, 8, 15, 15, false);
        Draw_Color = 0xFFFFFFFF;
        Draw_Alpha = 255;
        Graphics::Flush();
        GR_D3D_Set_Fog(false, 0, 0, 0);
        g_States.SetRenderState(eRS_AlphaTestEnable, 0);
        EXPECT_TRUE(ZTHVL_surface_reset_target());
        Pixels pixels = Read(surface, 0, 0, kSide, kSide);
        GR_Surface_Free(surface, false);
        return pixels;
    }

    int m_texture = -1;
};

// A variation is built at the first draw that needs it, here inside a surface
// target, and only then; a released context rebuilds what was built and
// leaves the rest to their first draws; the pixels are those of variations
// all built beforehand.
TEST_F(BuiltInShaderTest, AVariationIsBuiltAtItsFirstDrawAndDrawsAsOneBuiltBefore)
{
    NewVariations();
    ASSERT_EQ(CountBuilt(), 0) << "nothing built before a draw";
    const Pixels lazily = DrawScene();
    ASSERT_EQ(lazily.size(), size_t(kSide * kSide));
    EXPECT_GT(CountBuilt(), 0);
    for (const int32_t* set : {g_SVShaders, g_SVSShaders})
        for (int v : {1, 2}) EXPECT_FALSE(Built(set, v)) << "fog alone or the alpha test alone drew nothing";
    for (int v = 0; v < 16; ++v) EXPECT_FALSE(Built(g_SVNLitShaders, v)) << "no draw was lit";
    // What shows: the texture under fog, the passing rectangle, and the
    // background where the discarded one was.
    EXPECT_NE(lazily[1 * kSide + 1] & 0xFFFFFF, kBackground & 0xFFFFFF);
    EXPECT_NE(lazily[1 * kSide + 12] & 0xFFFFFF, kBackground & 0xFFFFFF);
    EXPECT_EQ(lazily[12 * kSide + 4] & 0xFFFFFF, kBackground & 0xFFFFFF);

    const int built = CountBuilt();
    Shader_Flush_All();
    InitShaderManagerResources();
    EXPECT_EQ(CountBuilt(), built) << "the released variations are rebuilt, no others";
    EXPECT_EQ(DrawScene(), lazily) << "after the context's shaders were released";

    NewVariations();
    for (const int32_t* set : {g_SVShaders, g_SVNShaders, g_SVSShaders})
        for (int v = 0; v < 4; ++v) ASSERT_NE(Shader_Get(set[v]), nullptr);
    for (int v = 0; v < 16; ++v) ASSERT_NE(Shader_Get(g_SVNLitShaders[v]), nullptr);
    EXPECT_EQ(DrawScene(), lazily) << "all built before the first draw";
}

}  // namespace

}  // namespace built_in_shader_unit
