// The application surface's pass to the window copies its texels through a
// shader without the colour multiply: its pixels are those of the textured
// shader drawing the same quad in white at full alpha, and every other draw
// of a surface (a colour, an alpha, a blend, a shader of the game's, fog)
// keeps the textured shader.
#include <functional>
#include <utility>

#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "surface_fixture.h"

namespace surface_copy_unit {

namespace {

constexpr int kSourceW = 8, kSourceH = 6;
constexpr int kTargetW = 24, kTargetH = 20;
constexpr uint32_t kBackground = 0xFF306090;

class SurfaceCopyTest : public SurfaceDeviceTest {
protected:
    void SetUp() override
    {
        SurfaceDeviceTest::SetUp();
        if (!s_open) return;
        // Texels of every kind a game's frame leaves: opaque, part and
        // wholly transparent, odd channel values.
        uint32_t texels[kSourceW * kSourceH];
        for (int i = 0; i < kSourceW * kSourceH; ++i) {
            const uint32_t alpha = i % 5 == 0 ? 0u : i % 3 == 0 ? 0x7Fu : 0xFFu;
            texels[i] = alpha << 24 | uint32_t(i * 37 % 256) << 16 | uint32_t(i * 91 % 256) << 8 | uint32_t(i * 13 + 1);
        }
        const int texture = GR_Texture_Create_And_Fill(kSourceW, kSourceH, texels, sizeof texels);
        ASSERT_GE(texture, 0);
        m_source = GR_Surface_Create(kSourceW, kSourceH, -1);
        ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, m_source));
        GR_Draw_Clear(0);
        SetBlend(false);
        EXPECT_TRUE(GR_Texture_Draw(texture, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
        Graphics::Flush();
        SetBlend(true);
        ASSERT_TRUE(ZTHVL_surface_reset_target());
        GR_Texture_Free(texture);
        m_target = GR_Surface_Create(kTargetW, kTargetH, -1);
    }

    void TearDown() override
    {
        if (s_open) {
            Shader_SetM(-1);
            Shader_Commit();
            GR_D3D_Set_Fog(false, 0, 0, 0);
            GR_D3D_Set_Texture_Interpolation(false);
            SetBlend(true);
        }
        SurfaceDeviceTest::TearDown();
    }

    static void SetBlend(bool on)
    {
        g_States.SetRenderState(eRS_AlphaBlendEnable, on ? 1 : 0);
        g_States.Flush();
    }

    static uint32_t ProgramOf(int shader)
    {
        const GLSLShader* s = Shader_Get(shader);
        return s != nullptr ? s->m_Program : 0;
    }

    // The target's pixels after the draw over the background, and the
    // program the draw was made with.
    template <typename Draw>
    std::pair<Pixels, uint32_t> Drawn(Draw&& draw)
    {
        EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, m_target));
        GR_Draw_Clear(kBackground);
        draw();
        Graphics::Flush();
        const uint32_t program = g_currentNativeShaderID;
        EXPECT_TRUE(ZTHVL_surface_reset_target());
        g_States.Force();
        return {Read(m_target, 0, 0, kTargetW, kTargetH), program};
    }

    // The pass as the frame makes it: the surface stretched over w x h of
    // the target, with or without its aspect kept.
    std::pair<Pixels, uint32_t> Pass(float w, float h, bool keepAspect, bool resetStates = true)
    {
        return Drawn([&] { RenderSurface_AspectAdjusted(m_source, 0, 0, w, h, keepAspect, false, resetStates); });
    }

    // The same quad through the textured shader, under the states the pass
    // sets.
    std::pair<Pixels, uint32_t> General(float w, float h, bool keepAspect)
    {
        return Drawn([&] {
            SetBlend(false);
            const SurfacePlace p = PlaceSurface(m_source, w, h, keepAspect);
            GR_Surface_DrawStretched(m_source, p.left, p.top, p.width, p.height, 0xFFFFFF, 1.0f);
            Graphics::Flush();
            SetBlend(true);
        });
    }

    int m_source = -1, m_target = -1;
};

// Whole, stretched, letterboxed, point sampled and filtered: the copy's
// pixels are the textured shader's, alpha included.
TEST_F(SurfaceCopyTest, ThePassCopiesThePixelsTheTexturedShaderDraws)
{
    struct Case {
        const char* name;
        float w, h;
        bool keepAspect, filtered;
    };
    const Case kCases[] = {
        {"one to one", kSourceW, kSourceH, false, false},
        {"stretched", kTargetW, kTargetH, false, false},
        {"stretched and filtered", kTargetW, kTargetH, false, true},
        {"aspect kept and filtered", kTargetW, kTargetH, true, true},
        {"shrunk and filtered", 5, 4, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GR_D3D_Set_Texture_Interpolation(c.filtered);
        const auto [copied, copyProgram] = Pass(c.w, c.h, c.keepAspect);
        const auto [drawn, generalProgram] = General(c.w, c.h, c.keepAspect);
        EXPECT_EQ(copyProgram, ProgramOf(g_SVCopyShader)) << "the pass takes the copy";
        EXPECT_EQ(generalProgram, ProgramOf(g_SVShaders[0]));
        ASSERT_EQ(copied.size(), size_t(kTargetW * kTargetH));
        EXPECT_EQ(copied, drawn);
        EXPECT_NE(copied[2 * kTargetW + 2], kBackground) << "the source is drawn";
    }
}

// Any draw the copy would change keeps the textured shader (or the game's):
// the surface drawn with a colour, an alpha, a blend or a shader of its own,
// and the pass under fog when it does not reset the states.
TEST_F(SurfaceCopyTest, DrawsTheCopyWouldChangeKeepTheirShader)
{
    const auto [plain, copyProgram] = Pass(kTargetW, kTargetH, false);
    ASSERT_EQ(copyProgram, ProgramOf(g_SVCopyShader));

    const char* attributes[] = {"in_Position", "in_TextureCoord"};
    const int magenta = Shader_Add(
        "#version 120\nattribute vec3 in_Position;\nattribute vec2 in_TextureCoord;\nuniform mat4 hv_Matrices[5];\n"
        "void main() { gl_Position = hv_Matrices[4] * vec4(in_Position, 1.0); }\n",
        "#version 120\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n", nullptr, nullptr, 2, attributes);
    ASSERT_GE(magenta, 0);

    struct Case {
        const char* name;
        std::function<void()> draw;
        int shader;  // the shader the draw must be made with
    };
    const float sx = float(kTargetW) / kSourceW, sy = float(kTargetH) / kSourceH;
    const Case kCases[] = {
        {"coloured", [&] { GR_Surface_Draw(m_source, 0, 0, sx, sy, 0, 0x80FF40, 1.0f); }, g_SVShaders[0]},
        {"half alpha", [&] { GR_Surface_Draw(m_source, 0, 0, sx, sy, 0, 0xFFFFFF, 0.5f); }, g_SVShaders[0]},
        {"added",
         [&] {
             GR_D3D_Set_Blend(1);
             GR_Surface_Draw(m_source, 0, 0, sx, sy, 0, 0xFFFFFF, 1.0f);
             Graphics::Flush();
             GR_D3D_Set_Blend(0);
         },
         g_SVShaders[0]},
        {"a game's shader in the pass",
         [&] {
             Shader_SetM(magenta);
             Shader_Commit();
             RenderSurface_AspectAdjusted(m_source, 0, 0, kTargetW, kTargetH, false, false, true);
             Shader_SetM(-1);
         },
         magenta},
        {"the pass under fog",
         [&] {
             GR_D3D_Set_Fog(true, 0x00FF00, -32000, 32000);
             g_States.Flush();
             RenderSurface_AspectAdjusted(m_source, 0, 0, kTargetW, kTargetH, false, false, false);
             GR_D3D_Set_Fog(false, 0, 0, 0);
         },
         g_SVShaders[1]},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto [pixels, program] = Drawn(c.draw);
        Shader_Commit();
        EXPECT_EQ(program, ProgramOf(c.shader));
        ASSERT_EQ(pixels.size(), plain.size());
        EXPECT_NE(pixels, plain) << "the draw changes what the copy shows";
    }
}

}  // namespace

}  // namespace surface_copy_unit
