// Drawing through a real OpenGL context, checked by reading pixels back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Shader/Shader_Main.h"
#include "support/gl_window.h"

namespace {

using test_support::GLWindow;

// Each test queues vertices with AllocVerts, has them drawn by Graphics::Flush and reads single
// pixels of the window or of a surface. Vertices are drawn at the flush and not when they are
// queued, so states, lights and transforms are set first and the flush comes before the next
// change or read. One window serves the whole suite and is reset before each test, while TearDown
// undoes the shader and light settings. Colours are written with red in the low byte, and a vertex
// colour has its alpha in the top byte.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0x000000, kWhite = 0xFFFFFF;

// The window and its open flag are static, so the context is made once for the suite. The texture
// id belongs to the single test, since the framework builds a new fixture object for each.
class DrawTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_open = s_window.Open(); }
    static void TearDownTestSuite()
    {
        if (s_open) s_window.Close();
    }

    void SetUp() override
    {
        if (!s_open) GTEST_SKIP() << "no OpenGL 2.1 context on this host";
        s_window.Reset();
    }

    void TearDown() override
    {
        // The framework calls TearDown even when SetUp skipped the test, and without a context
        // there is nothing that could be flushed or deleted.
        if (!s_open) return;
        // Whatever is still queued is drawn first, while the shader and texture it was queued for
        // are still there.
        Graphics::Flush();
        for (int i = 0; i < 8; ++i) GR_3D_Light_Enable(i, false);
        Shader_SetM(-1);
        Shader_Commit();
        // The active record may be a local variable of the test that has just ended, so the
        // pointer must not outlive it.
        g_ActiveUserShader = nullptr;
        if (m_texture != 0) gl.DeleteTextures(1, &m_texture);
    }

    // An axis-aligned quad as two triangles of format 16, in room pixels.
    static void Quad16(float x1, float y1, float x2, float y2, uint32_t colour, float z = 0)
    {
        // The caller fills the six vertices it is handed. The triangles share the diagonal from
        // (x1, y1) to (x2, y2), and both run clockwise on screen.
        auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, 6));
        v[0] = {x1, y1, z, colour}, v[1] = {x2, y1, z, colour}, v[2] = {x2, y2, z, colour};
        v[3] = {x2, y2, z, colour}, v[4] = {x1, y2, z, colour}, v[5] = {x1, y1, z, colour};
    }

    // A 2 x 2 texture on stage 0, sampled without filtering: top-left texel
    // red, top-right green, bottom-left blue, bottom-right white.
    void BindCheckerTexture()
    {
        const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        gl.GenTextures(1, &m_texture);
        gl.ActiveTexture(zgl::TEXTURE0);
        gl.BindTexture(zgl::TEXTURE_2D, m_texture);
        gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 1);
        gl.TexImage2D(zgl::TEXTURE_2D, 0, zgl::RGBA, 2, 2, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, texels);
        // The default minifying filter expects mipmaps. With only level 0 given, the texture would
        // be incomplete and could not be sampled.
        gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, zgl::NEAREST);
        gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, zgl::NEAREST);
    }

    static GLWindow s_window;
    static bool s_open;
    uint32_t m_texture = 0;
};

GLWindow DrawTest::s_window;
bool DrawTest::s_open = false;

// Channels within one step of each other (blending rounds either way).
::testing::AssertionResult Near(uint32_t actual, uint32_t expected)
{
    // Compares the three colour channels one by one and ignores the top byte. 0x7F against 0x80
    // passes; subtracting the whole words instead would let a difference in one channel borrow
    // from the next.
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(actual >> shift & 0xFF) - int(expected >> shift & 0xFF)) > 1)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected;
    return ::testing::AssertionSuccess();
}

// Two triangles in room pixels: on the left one that runs clockwise on
// screen (y down), on the right one that runs counter-clockwise.
void DrawBothWindings()
{
    // Both forms have the same three corners and differ only in the order of the last two, so a
    // pixel missing from one of them can only be due to its winding.
    auto triangle = [](float x, bool clockwise, uint32_t colour) {
        auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, 3));
        v[0] = {x, 8, 0, colour};
        v[1] = clockwise ? SVertexXYZC{x + 24, 8, 0, colour} : SVertexXYZC{x, 56, 0, colour};
        v[2] = clockwise ? SVertexXYZC{x, 56, 0, colour} : SVertexXYZC{x + 24, 8, 0, colour};
    };
    triangle(2, true, 0xFF000000 | kRed);
    triangle(34, false, 0xFF000000 | kGreen);
    Graphics::Flush();
}

TEST_F(DrawTest, TheContextReportsTheLegacyProfileAndItsLimits)
{
    EXPECT_EQ(std::string(g_GLInfo.version).substr(0, 3), "2.1");
    EXPECT_EQ(std::string(g_GLInfo.shadingLanguageVersion).substr(0, 4), "1.20");
    EXPECT_GE(g_GLInfo.maxTextureSize, 2048);
    EXPECT_GE(g_GLInfo.maxTextureUnits, 8);
    EXPECT_GE(g_GLInfo.maxVertexAttribs, 8);
    EXPECT_NE(std::string(g_GLInfo.extensions).find("GL_EXT_framebuffer_object"), std::string::npos);
    EXPECT_TRUE(g_GLInfo.framebufferObjects);
    // An id of -1 stands for a shader that could not be built, so this checks that the built-in
    // lit shaders compiled on this driver.
    for (int32_t id : g_SVNLitShaders) EXPECT_NE(id, -1);
}

TEST_F(DrawTest, ABatchedTriangleListReachesTheScreenWhereTheRoomPutsIt)
{
    // The counter keeps running across tests, so only its growth is checked. Both quads have the
    // same format, primitive type and texture and must go out as one batch.
    const int batches = g_numVertexBatches;
    Quad16(8, 4, 24, 20, 0xFF000000 | kRed);     // top left
    Quad16(40, 44, 56, 60, 0xFF000000 | kGreen); // bottom right
    Graphics::Flush();
    EXPECT_EQ(g_numVertexBatches, batches + 1);
    EXPECT_EQ(GLWindow::Rgb(16, 12), kRed);
    EXPECT_EQ(GLWindow::Rgb(48, 52), kGreen);
    EXPECT_EQ(GLWindow::Rgb(16, 52), kBlack);
    EXPECT_EQ(GLWindow::Rgb(48, 12), kBlack);
    // Edges: a quad covers [x1, x2) x [y1, y2).
    EXPECT_EQ(GLWindow::Rgb(8, 4), kRed);
    EXPECT_EQ(GLWindow::Rgb(7, 4), kBlack);
    EXPECT_EQ(GLWindow::Rgb(24, 12), kBlack);
}

TEST_F(DrawTest, JoinedStripPiecesLeaveTheGapBetweenThemEmpty)
{
    // Two strips sent as one need linking triangles between them, and these must have no area.
    // Were they visible, they would colour the space between x = 20 and x = 40, which is probed at
    // two heights.
    auto piece = [](float x1, float x2, uint32_t colour) {
        auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, eVF_XYZC, 4));
        v[0] = {x1, 10, 0, colour}, v[1] = {x2, 10, 0, colour}, v[2] = {x1, 30, 0, colour}, v[3] = {x2, 30, 0, colour};
    };
    piece(4, 20, 0xFF000000 | kRed);
    piece(40, 60, 0xFF000000 | kBlue);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(12, 20), kRed);
    EXPECT_EQ(GLWindow::Rgb(50, 20), kBlue);
    EXPECT_EQ(GLWindow::Rgb(30, 20), kBlack);
    EXPECT_EQ(GLWindow::Rgb(30, 12), kBlack);
}

TEST_F(DrawTest, TheWorldTransformMovesAndTurnsWhatIsDrawn)
{
    // The quad spans 0 to 8 and moves to 32 to 40 in x, so pixel 36 is covered and pixel 4, where
    // it would lie unmoved, stays black.
    GR_3D_Transform_Set_Translation(32, 0, 0);
    Quad16(0, 0, 8, 8, 0xFF000000 | kWhite);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(36, 4), kWhite);
    EXPECT_EQ(GLWindow::Rgb(4, 4), kBlack);

    s_window.Reset();
    // A quarter turn about the room origin, then into view.
    GR_3D_Transform_Set_Rotation_Z(90);
    // Added after the rotation, so the turn is made about the origin and the result is then
    // shifted. In the other order the shift itself would be turned.
    GR_3D_Transform_Add_Translation(32, 32, 0);
    Quad16(0, 0, 16, 4, 0xFF000000 | kGreen);
    Graphics::Flush();
    // (x, y) goes to (y, -x): the bar now runs from y = 32 upwards.
    EXPECT_EQ(GLWindow::Rgb(34, 24), kGreen);
    // The turned bar covers x 32 to 36 and y 16 to 32. Had it only been moved, it would cover x 32
    // to 48 and y 32 to 36, and this pixel would be green.
    EXPECT_EQ(GLWindow::Rgb(40, 34), kBlack);
}

TEST_F(DrawTest, VertexAlphaBlendsOverWhatIsThere)
{
    s_window.Reset(0xFF000000 | kBlue);
    // Half white over blue: red and green rise from 0 to about 127 (0x7F) and blue stays at 255.
    // Half of 255 is no whole number, hence the comparison with one step of tolerance.
    Quad16(0, 0, 32, 32, GR_Color_To_D3DColor(kWhite, ConvertAlpha(0.5f)));
    Graphics::Flush();
    EXPECT_TRUE(Near(GLWindow::Rgb(16, 16), 0xFF7F7F));

    // Additive blending adds the source, weighed by its alpha.
    GR_D3D_Set_Blend(1);
    // This quarter still shows the blue background. At alpha 255 the whole red is added and the
    // blue is kept, where ordinary blending would have replaced it.
    Quad16(32, 32, 64, 64, GR_Color_To_D3DColor(kRed, 255));
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(48, 48), kRed | kBlue);
}

TEST_F(DrawTest, AlphaTestPassesOnlyAlphaAboveTheReference)
{
    g_States.SetRenderState(eRS_AlphaTestEnable, 1);
    // The test is strict: alpha 128 equals the reference and is dropped, 129 passes.
    g_States.SetRenderState(eRS_AlphaRef, 128);
    // With ordinary blending the green that passes would be mixed at 129 / 255, about half
    // strength, and would not equal pure green.
    GR_D3D_Set_Blend_Ext(2, 1);   // one, zero: what passes is written as it is
    Quad16(0, 0, 32, 64, GR_Color_To_D3DColor(kRed, 128));
    Quad16(32, 0, 64, 64, GR_Color_To_D3DColor(kGreen, 129));
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(16, 32), kBlack);
    EXPECT_EQ(GLWindow::Rgb(48, 32), kGreen);
}

TEST_F(DrawTest, FogBlendsTowardsItsColourWithDepth)
{
    // The 2D eye sits 16000 in front of depth 0: fog from 15000 to 17000
    // gives depth 0 one half and depth 1000 all of it.
    GR_D3D_Set_Fog(true, kBlue, 15000, 17000);
    // Depth 0 is at distance 16000, so its fog share is (16000 - 15000) / (17000 - 15000) = 0.5,
    // half red and half blue. Depth 1000 is at distance 17000, where the share reaches 1 and no
    // red is left.
    Quad16(0, 0, 32, 64, 0xFF000000 | kRed, 0);
    Quad16(32, 0, 64, 64, 0xFF000000 | kRed, 1000);
    Graphics::Flush();
    EXPECT_TRUE(Near(GLWindow::Rgb(16, 32), 0x800080));
    EXPECT_EQ(GLWindow::Rgb(48, 32), kBlue);

    GR_D3D_Set_Fog(false, 0, 0, 0);
    // Drawn at the depth that was wholly fogged before, so pure red here shows that the fog is
    // really off.
    Quad16(0, 0, 64, 64, 0xFF000000 | kRed, 1000);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(48, 32), kRed);
}

TEST_F(DrawTest, LightsColourTheNormalLayoutWhenLightingIsOn)
{
    // The lit layout carries texture coordinates, so a texture has to be bound. Its white texel
    // multiplies by one and leaves the light's colour as it is.
    BindCheckerTexture();
    // Texture coordinates inside the white texel; normals face the eye.
    auto lit = [](float x1, float x2, uint32_t colour) {
        auto* v = static_cast<SVertexXYZNCUV*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZNCUV, 6));
        const float u = 0.75f, t = 0.75f;
        v[0] = {x1, 0, 0, 0, 0, -1, colour, u, t}, v[1] = {x2, 0, 0, 0, 0, -1, colour, u, t};
        v[2] = {x2, 64, 0, 0, 0, -1, colour, u, t}, v[3] = {x2, 64, 0, 0, 0, -1, colour, u, t};
        v[4] = {x1, 64, 0, 0, 0, -1, colour, u, t}, v[5] = {x1, 0, 0, 0, 0, -1, colour, u, t};
    };
    GR_3D_Set_Ambient(0x000040);
    // The light points along +z and the normals along -z, straight against it, so the green
    // arrives at full strength. With the ambient red of 0x40 that makes 0x00FF40.
    GR_3D_Light_Define_Direction(0, 0, 0, 1, 0x00FF00);
    GR_3D_Light_Enable(0, true);
    GR_D3D_Set_Lighting(true);
    lit(0, 32, 0xFFFFFFFF);
    Graphics::Flush();
    // Green light on a white vertex, plus a dim red ambient.
    EXPECT_TRUE(Near(GLWindow::Rgb(16, 32), 0x00FF40));

    // Lighting stays on with no light left, so only the ambient colour reaches the white vertices.
    GR_3D_Light_Enable(0, false);
    lit(32, 64, 0xFFFFFFFF);
    Graphics::Flush();
    EXPECT_TRUE(Near(GLWindow::Rgb(48, 32), 0x000040));

    // With lighting off the normals and the ambient colour no longer count, and the vertex colour
    // comes through unchanged.
    GR_D3D_Set_Lighting(false);
    lit(32, 64, 0xFFFFFFFF);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(48, 32), kWhite);
}

TEST_F(DrawTest, TexturedVerticesSampleTheBaseTexture)
{
    BindCheckerTexture();
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZCUV, 6));
    const uint32_t c = 0xFFFFFFFF;
    // The coordinates stretch the texture once over the 64 x 64 room, so each texel fills a 32 x
    // 32 quarter and each pixel probed below is the middle of one.
    v[0] = {0, 0, 0, c, 0, 0}, v[1] = {64, 0, 0, c, 1, 0}, v[2] = {64, 64, 0, c, 1, 1};
    v[3] = {64, 64, 0, c, 1, 1}, v[4] = {0, 64, 0, c, 0, 1}, v[5] = {0, 0, 0, c, 0, 0};
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(16, 16), kRed);
    EXPECT_EQ(GLWindow::Rgb(48, 16), kGreen);
    EXPECT_EQ(GLWindow::Rgb(16, 48), kBlue);
    EXPECT_EQ(GLWindow::Rgb(48, 48), kWhite);
}

TEST_F(DrawTest, CullModeOneRemovesClockwiseTrianglesOnTheWindow)
{
    // At y = 16 the left triangle spans x 2 to 22 and the right one x 34 to 54, so pixels 8 and 40
    // lie well inside them. Black at the first means the clockwise triangle was removed.
    g_States.SetRenderState(eRS_CullMode, 1);
    DrawBothWindings();
    EXPECT_EQ(GLWindow::Rgb(8, 16), kBlack);
    EXPECT_EQ(GLWindow::Rgb(40, 16), kGreen);
}

TEST_F(DrawTest, CullModeOneRemovesTheSameTrianglesOnASurface)
{
    ASSERT_TRUE(g_GLInfo.framebufferObjects);
    // A surface: a texture under a frame buffer, with its flipped projection.
    uint32_t framebuffer = 0;
    gl.GenTextures(1, &m_texture);
    gl.BindTexture(zgl::TEXTURE_2D, m_texture);
    // A null pointer reserves the 64 x 64 texels without filling them, so their content is
    // undefined until the Clear below.
    gl.TexImage2D(zgl::TEXTURE_2D, 0, zgl::RGBA, 64, 64, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffersEXT(1, &framebuffer);
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, m_texture, 0);
    ASSERT_EQ(gl.CheckFramebufferStatusEXT(zgl::FRAMEBUFFER), zgl::FRAMEBUFFER_COMPLETE);
    // Marks a surface as the current target before the projection is set up. The flipped
    // projection mirrors the triangles in the frame buffer, so culling has to allow for that, or
    // the counter-clockwise one would vanish instead.
    g_RenderTargetActive = -1;
    GR_3D_Projection_Ortho(0, 0, 64, 64, 0);
    GLWindow::Clear(0xFF000000);

    g_States.SetRenderState(eRS_CullMode, 1);
    DrawBothWindings();
    // A surface keeps the room's rows in order from its first row up.
    auto surfacePixel = [](int x, int y) {
        uint8_t rgba[4] = {};
        gl.ReadPixels(x, y, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16;
    };
    EXPECT_EQ(surfacePixel(8, 16), kBlack);
    EXPECT_EQ(surfacePixel(40, 16), kGreen);

    // Puts back the window as the target, both in the flag and in the binding, before the frame
    // buffer goes, so that later tests draw to the window again.
    g_RenderTargetActive = 1;
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
    gl.DeleteFramebuffersEXT(1, &framebuffer);
}

TEST_F(DrawTest, AShaderThatFailsToCompileReportsTheDriversLogAndDrawingGoesOn)
{
    char* error = nullptr;
    bool fragmentFailed = false;
    testing::internal::CaptureStdout();
    // The vertex shader is valid and the fragment shader uses an undeclared name, so the flag must
    // point to the fragment stage. The name is looked for in the log because the rest of the
    // wording differs between drivers.
    const int index = Shader_Add("void main() { gl_Position = vec4(0.0); }\n", "void main() { gl_FragColor = oops; }\n",
                                 &error, &fragmentFailed, 0, nullptr);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(fragmentFailed);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("oops"), std::string::npos) << error;
    EXPECT_NE(console.find("Error compiling shader:"), std::string::npos);
    // The error text is handed over to the caller, who frees it.
    ZTFree(error);

    // Asking for it leaves the built-in shading in place.
    Shader_SetM(index);
    Quad16(0, 0, 64, 64, 0xFF000000 | kRed);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(32, 32), kRed);
}

TEST_F(DrawTest, AUserShaderDrawsAUserFormatWithItsOwnUniform)
{
    // The name must match the attribute in the vertex shader, as it ties the single element of the
    // format below to that input.
    const char* const kAttribs[] = {"in_Position"};
    const int index = Shader_Add(
        "#version 120\nattribute vec2 in_Position;\nuniform mat4 hv_Matrices[5];\n"
        "void main() { gl_Position = hv_Matrices[4] * vec4(in_Position, 0.0, 1.0); }\n",
        "#version 120\nuniform vec4 u_Tint;\nvoid main() { gl_FragColor = u_Tint; }\n", nullptr, nullptr, 1,
        kAttribs);
    ASSERT_NE(index, -1);
    auto* format = new VertexFormat();
    // One element of two floats makes a vertex 8 bytes. The format is complete before it is
    // registered and its native form is created, and its m_ID is what AllocVerts is given later.
    format->Add(eVT_Float2, eVU_Position, 1);
    AddVertexFormat(format);
    CreateNativeVertexFormat(format);

    Shader record{};
    record.m_CompiledShaderIndex = index;
    g_ActiveUserShader = &record;
    Shader_SetM(index);
    // Flushing puts the newly chosen shader in use, so that the matrix change after it is passed
    // on to that shader.
    Graphics::Flush();
    // The applied shader hears of the matrices when they change.
    GR_3D_Transform_Set_Identity();
    const int handle = Shader_Get_Uniform_Handle(&record, "u_Tint");
    ASSERT_GE(handle, 0);
    const double cyan[4] = {0, 1, 1, 1};
    EXPECT_TRUE(Shader_Set_Uniform_F(handle, 4, cyan));

    // Four vertices of two floats take the eight corner values as they are, in strip order: top
    // left, top right, bottom left, bottom right.
    auto* v = static_cast<float*>(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, format->m_ID, 4));
    const float corners[8] = {16, 16, 48, 16, 16, 48, 48, 48};
    std::memcpy(v, corners, sizeof(corners));
    Graphics::Flush();
    // Cyan has green and blue full and red at 0, which with red in the low byte is 0xFFFF00. The
    // vertices carry no colour, so it can only come from the uniform.
    EXPECT_EQ(GLWindow::Rgb(32, 32), 0xFFFF00u);
    EXPECT_EQ(GLWindow::Rgb(8, 8), kBlack);

    // The format is released only after the flush above, since the queued vertices refer to it by
    // its id until they are drawn.
    FreeVertexFormat(format);
    DeleteVertexFormat(format);
}

}  // namespace
