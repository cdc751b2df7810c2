/*
 * Draws small arrays through Graphics::DrawArrayEx and checks which built-in shader variation runs
 * and what it is sent. The vertex format picks a family of variations, and fog, alpha test and the
 * enabled point lights pick the member within it. Tests set states and lights first, draw, and
 * then read the fake's log, since uniforms are uploaded as part of the draw. The last tests use
 * custom vertex formats and a user shader, which takes the place of the built-in choice once it is
 * committed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"
#include "graphics/renderer_fixture.h"

namespace {

using fakegl::Call;
using fakegl::g_fake;
using Log = std::vector<std::string>;

class ShaderVariationTest : public RendererTest {
protected:
    // Lights are global, so all eight are switched off here to keep a test's lights from reaching
    // the next one. The base teardown comes last because it deletes the shader resources and
    // removes the GL fake.
    void TearDown() override
    {
        for (int i = 0; i < 8; ++i) GR_3D_Light_Enable(i, false);
        RendererTest::TearDown();
    }

    // The closing flush puts the new states into effect before the draw that follows.
    static void SetStates(bool fog, bool alphaTest, bool lighting)
    {
        g_States.SetRenderState(eRS_FogEnable, fog);
        g_States.SetRenderState(eRS_AlphaTestEnable, alphaTest);
        g_States.SetRenderState(eRS_Lighting, lighting);
        g_States.Flush();
    }

    // The program a three-vertex draw in the format used, 0 when nothing was drawn.
    static uint32_t DrawnProgram(int format)
    {
        // Clearing here means that a later look at the log sees this draw alone, so several tests
        // call this just for its log.
        fakegl::ClearLog();
        // Zeroed data with 64 bytes for each of the three vertices, which leaves room to spare for
        // the formats drawn through here.
        std::vector<uint8_t> data(size_t(3 * 64));
        Graphics::DrawArrayEx(ePrim_TriangleList, 3, data.data(), format);
        return g_fake.draws.empty() ? 0 : g_fake.draws.back().program;
    }

    static uint32_t ProgramOf(int32_t id) { return Shader_Get(id)->m_Program; }

    // Builds a format in the order the elements are given and gives each one its own bit: 1, 2, 4
    // and so on. The elements must be in place before the format is registered and its native form
    // is created. Tests hand the result to DeleteVertexFormat when done.
    static VertexFormat* MakeFormat(std::initializer_list<std::pair<int, int>> elements)
    {
        auto* format = new VertexFormat();
        uint32_t bit = 1;
        for (auto [type, usage] : elements) {
            format->Add(type, usage, bit);
            bit <<= 1;
        }
        AddVertexFormat(format);
        CreateNativeVertexFormat(format);
        return format;
    }
};

// The index within a family is a sum: 1 for fog, 2 for alpha test and, in the lit family, a
// multiple of 4 for the light count. Up to one point light adds 0, two add 4 and three add 8, so
// three lights with fog and alpha test give 8 + 2 + 1 = 11.
TEST_F(ShaderVariationTest, TheLayoutAndTheStatesPickTheVariation)
{
    // Lights 1-3 are points, 0 is directional.
    GR_3D_Light_Define_Direction(0, 0, 0, 1, 0xFFFFFF);
    for (int i = 1; i <= 3; ++i) GR_3D_Light_Define_Point(i, 0, 0, 0, 100, 0xFFFFFF);
    struct Case {
        const char* name;
        int format;
        bool fog, alphaTest, lighting;
        int pointLights;
        const int32_t* set;
        int variation;
    } const kCases[] = {
        {"untextured", 16, false, false, false, 0, g_SVSShaders, 0},
        {"textured with fog", 24, true, false, false, 0, g_SVShaders, 1},
        {"fog and alpha test", 24, true, true, false, 0, g_SVShaders, 3},
        {"normals unlit", 36, false, true, false, 0, g_SVNShaders, 2},
        {"lit without lights", 36, false, false, true, 0, g_SVNLitShaders, 0},
        {"lit, one point", 36, false, false, true, 1, g_SVNLitShaders, 0},
        {"lit, two points", 36, false, false, true, 2, g_SVNLitShaders, 4},
        {"three points, fog and alpha test", 36, true, true, true, 3, g_SVNLitShaders, 11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sets all three point lights in each round, on or off, because the previous case's lights
        // are still in force.
        for (int i = 1; i <= 3; ++i) GR_3D_Light_Enable(i, i <= c.pointLights);
        SetStates(c.fog, c.alphaTest, c.lighting);
        EXPECT_EQ(DrawnProgram(c.format), ProgramOf(c.set[c.variation]));
    }
}

TEST_F(ShaderVariationTest, TheUntexturedVariationSamplesNoTexture)
{
    for (int v = 0; v < 4; ++v) {
        const GLSLShader* svs = Shader_Get(g_SVSShaders[v]);
        ASSERT_NE(svs, nullptr);
        // The same search must succeed on the textured family below; otherwise a change in how the
        // shaders spell the call would let this check pass unnoticed.
        EXPECT_EQ(std::string(svs->m_pFragmentSource).find("texture2D("), std::string::npos);
        EXPECT_EQ(svs->m_TexCoordAttrib, -1);
        EXPECT_NE(std::string(Shader_Get(g_SVShaders[v])->m_pFragmentSource).find("texture2D("), std::string::npos);
    }
}

TEST_F(ShaderVariationTest, VariationTextsCarryTheirDefinesAfterTheVersion)
{
    // 13 splits into 12 + 1: the 1 brings USE_FOG and the 12 brings MAX_VS_LIGHTS 8, while the
    // missing 2 leaves out USE_ALPHATEST. GLSL wants #version ahead of everything else, so the
    // defines go after it.
    char* text = GenerateShaderVariation(13, VS_Preamble_GL, "COMMON\n", "BODY\n", true);
    EXPECT_EQ(std::string(text),
              "#version 120\n#define LOWPREC\n#define USE_FOG\n#define MAX_VS_LIGHTS 8\nCOMMON\nBODY\n");
    // The generated text belongs to the caller and goes back through MemoryManager.
    MemoryManager::Free(text);
    text = GenerateShaderVariation(2, PS_Preamble_GL, "", "", false);
    EXPECT_EQ(std::string(text), "#version 120\n#define HIGHPREC\n#define LOWPREC\n#define USE_ALPHATEST\n");
    MemoryManager::Free(text);
}

TEST_F(ShaderVariationTest, FogAndAlphaTestUniformsFollowTheStates)
{
    struct Case {
        // The reciprocal is 1 / (end - start), so 10 to 20 gives 0.1. An empty range (5 to 5) or a
        // reversed one (9 to 3) falls back to 1.0, which avoids a division by zero and a negative
        // factor.
        float start, end, reciprocal;
    } const kCases[] = {{10, 20, 0.1f}, {5, 5, 1.0f}, {9, 3, 1.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.start);
        // Render states are integers, so a float is stored as its bit pattern; a plain conversion
        // would lose its meaning.
        g_States.SetRenderState(eRS_FogStart, FloatStateBits(c.start));
        g_States.SetRenderState(eRS_FogEnd, FloatStateBits(c.end));
        g_States.SetRenderState(eRS_AlphaRef, 128);
        SetStates(true, true, false);
        DrawnProgram(24);
        const GLSLShader* s = Shader_Get(g_SVShaders[3]);
        const int32_t* u = s->m_BuiltinUniforms;
        EXPECT_EQ(fakegl::Calls({"Uniform1f"}),
                  (Log{Call("Uniform1f", u[eBU_FogStart], c.start), Call("Uniform1f", u[eBU_RcpFogRange], c.reciprocal),
                       Call("Uniform1f", u[eBU_AlphaRefValue], 128.0f / 255.0f)}));
    }
    // Off, the built-in variation hears nothing of either. (It is built
    // first: a variation's first draw builds it, which sets its samplers.)
    SetStates(false, false, false);
    Shader_Get(g_SVShaders[0]);
    DrawnProgram(24);
    EXPECT_TRUE(fakegl::Calls({"Uniform1f", "Uniform1i"}).empty());
}

TEST_F(ShaderVariationTest, LightSlotsFillInOrderAndTheRestAddNothing)
{
    // Colours keep red in the lowest byte: 0x000080 arrives as 128/255 in the first component, and
    // 0x00FF00 as pure green.
    GR_3D_Set_Ambient(0x000080);
    GR_3D_Light_Define_Direction(0, 0, 0, 1, 0x0000FF);
    GR_3D_Light_Define_Point(2, 1, 2, 3, 50, 0x00FF00);
    GR_3D_Light_Define_Point(5, 4, 5, 6, 0, 0xFF0000);
    // Defined but not enabled, so it must take no slot even though its definition is complete.
    GR_3D_Light_Define_Direction(7, 1, 0, 0, 0xFFFFFF);
    // Lights 2 and 5 fill point slots 0 and 1 in order of index. The uploads send two slots of
    // each kind, though only one directional light is on, and the log shows the first slot of
    // each.
    for (int i : {0, 2, 5}) GR_3D_Light_Enable(i, true);
    SetStates(false, false, true);
    DrawnProgram(36);
    // Two point lights: the two-light variation, two slots of each kind.
    const GLSLShader* s = Shader_Get(g_SVNLitShaders[4]);
    EXPECT_EQ(g_fake.draws.back().program, s->m_Program);
    const int32_t* u = s->m_BuiltinUniforms;
    EXPECT_EQ(fakegl::Calls({"Uniform4fv"}),
              (Log{Call("Uniform4fv", u[eBU_LightAmbient], 1, 128.0f / 255.0f, 0.0f, 0.0f, 1.0f),
                   Call("Uniform4fv", u[eBU_DirLightDir], 2, 0.0f, 0.0f, 1.0f, 1000000.0f),
                   Call("Uniform4fv", u[eBU_DirLightColour], 2, 1.0f, 0.0f, 0.0f, 1.0f),
                   Call("Uniform4fv", u[eBU_PointLightPosRange], 2, 1.0f, 2.0f, 3.0f, 50.0f),
                   Call("Uniform4fv", u[eBU_PointLightColour], 2, 0.0f, 1.0f, 0.0f, 1.0f)}));
    // Light 5 was defined with a range of 0, which is kept as a small positive number.
    EXPECT_FLOAT_EQ(g_LightRange[5], 0.001f);
}

TEST_F(ShaderVariationTest, MatricesGoToAVariationOnlyAfterTheyChanged)
{
    // Counts uploads since the last draw helper call, because that helper clears the log first.
    auto matrixUploads = [] { return fakegl::Calls({"UniformMatrix4fv"}).size(); };
    DrawnProgram(16);
    EXPECT_EQ(matrixUploads(), 1u);
    DrawnProgram(16);
    EXPECT_EQ(matrixUploads(), 0u);
    GR_3D_Transform_Set_Translation(1, 2, 3);
    DrawnProgram(16);
    EXPECT_EQ(matrixUploads(), 1u);
    // Another variation has its own record.
    DrawnProgram(24);
    EXPECT_EQ(matrixUploads(), 1u);
}

TEST_F(ShaderVariationTest, AUserFormatWithoutColourDrawsOnlyUnderAUserShader)
{
    // Three floats and two floats make 12 + 8 = 20 bytes, the stride expected below.
    VertexFormat* format = MakeFormat({{eVT_Float3, eVU_Position}, {eVT_Float2, eVU_TexCoord}});
    // No built-in variation takes a layout without colour, so the draw is dropped and the helper
    // returns 0.
    EXPECT_EQ(DrawnProgram(format->m_ID), 0u);

    const int user = Shader_Add("attribute vec3 in_Position;\nattribute vec2 in_TextureCoord;\nvoid main() {}\n",
                                "void main() {}\n", nullptr, nullptr, 0, nullptr);
    Shader_SetM(user);
    Shader_Commit();
    EXPECT_EQ(DrawnProgram(format->m_ID), ProgramOf(user));
    EXPECT_EQ(fakegl::Calls({"VertexAttribPointer"}),
              (Log{Call("VertexAttribPointer", 1, 2, zgl::FLOAT, 0, 20), Call("VertexAttribPointer", 0, 3, zgl::FLOAT, 0, 20)}));
    DeleteVertexFormat(format);
}

TEST_F(ShaderVariationTest, DeclaredAttributesTakeTheElementOfTheirUsageAndIndex)
{
    // Elements: position, texture coordinate, colour, a second texture coordinate, a second colour.
    VertexFormat* format = MakeFormat({{eVT_Float2, eVU_Position},
                                       {eVT_Float2, eVU_TexCoord},
                                       {eVT_Colour, eVU_Colour},
                                       {eVT_Float4, eVU_TexCoord},
                                       {eVT_UByte4, eVU_Colour}});
    // Usages and indices: (1, 0), (4, 0), (4, 1), (2, 0), (2, 1), (4, 2).
    const char* const kNames[] = {"in_Position", "in_TextureCoord", "in_UV1", "in_Colour", "in_Colour1", "in_UV2"};
    const int user = Shader_Add(
        "attribute vec2 in_Position;\nattribute vec2 in_TextureCoord;\nattribute vec4 in_UV1;\n"
        "attribute vec4 in_Colour;\nattribute vec4 in_Colour1;\nattribute vec4 in_UV2;\nvoid main() {}\n",
        "void main() {}\n", nullptr, nullptr, 6, kNames);
    Shader_SetM(user);
    Shader_Commit();
    std::vector<uint8_t> data(size_t(format->m_ByteSize) * 3);
    fakegl::ClearLog();
    // Draws directly instead of through DrawnProgram, because the bound pointers are compared with
    // the address of this data.
    Graphics::DrawArrayEx(ePrim_TriangleList, 3, data.data(), format->m_ID);
    // The third texture coordinate has no element: neither bound nor enabled.
    EXPECT_EQ(fakegl::Calls({"VertexAttribPointer", "EnableVertexAttribArray"}),
              (Log{Call("EnableVertexAttribArray", 0), Call("EnableVertexAttribArray", 1),
                   Call("EnableVertexAttribArray", 2), Call("EnableVertexAttribArray", 3),
                   Call("EnableVertexAttribArray", 4),
                   Call("VertexAttribPointer", 0, 2, zgl::FLOAT, 0, 40),
                   Call("VertexAttribPointer", 1, 2, zgl::FLOAT, 0, 40),
                   Call("VertexAttribPointer", 2, 4, zgl::FLOAT, 0, 40),
                   Call("VertexAttribPointer", 3, 4, zgl::UNSIGNED_BYTE, 1, 40),
                   Call("VertexAttribPointer", 4, 4, zgl::UNSIGNED_BYTE, 0, 40)}));
    const auto& bindings = g_fake.draws.back().bindings;
    EXPECT_EQ(bindings.at(1).pointer, data.data() + 8);
    // in_UV1 reads from byte 20 and in_Colour from byte 16, the reverse of their order in the
    // shader, so matching goes by usage and index and not by position.
    EXPECT_EQ(bindings.at(2).pointer, data.data() + 20);
    EXPECT_EQ(bindings.at(3).pointer, data.data() + 16);
    EXPECT_EQ(bindings.at(4).pointer, data.data() + 36);
    DeleteVertexFormat(format);
}

// A built-in variation has fog and alpha test compiled in or out, but a user shader is one program
// for all states. It therefore has to be sent the zeros as well, or it would keep the ones from
// the earlier draw.
TEST_F(ShaderVariationTest, AUserShaderHearsFogAndAlphaTestGoOff)
{
    const int user = Shader_Add("attribute vec3 in_Position;\nattribute vec4 in_Colour;\nvoid main() {}\n",
                                "uniform bool hv_PS_FogEnabled;\nuniform bool hv_AlphaTestEnabled;\nvoid main() {}\n",
                                nullptr, nullptr, 0, nullptr);
    Shader_SetM(user);
    Shader_Commit();
    const int32_t* u = Shader_Get(user)->m_BuiltinUniforms;
    SetStates(true, true, false);
    DrawnProgram(16);
    EXPECT_EQ(fakegl::Calls({"Uniform1i"}),
              (Log{Call("Uniform1i", u[eBU_PSFogEnabled], 1), Call("Uniform1i", u[eBU_AlphaTestEnabled], 1)}));
    SetStates(false, false, false);
    DrawnProgram(16);
    EXPECT_EQ(fakegl::Calls({"Uniform1i"}),
              (Log{Call("Uniform1i", u[eBU_PSFogEnabled], 0), Call("Uniform1i", u[eBU_AlphaTestEnabled], 0)}));
}

}  // namespace
