// User shaders: the shaders chunk written by our writer and read by the
// loader's chunk walk, compiled on a real context, chosen by scripts and fed
// their uniforms, checked by the pixels they draw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Room/Room_Draw.h"
#include "gamedata/GameDataWriter.h"
#include "support/console_copy.h"
#include "support/game_image.h"
#include "support/gl_window.h"
#include "vertex_fixture.h"

namespace {

using Messages = std::vector<std::string>;
using test_support::GLWindow;

// Colours are 0xBBGGRR, with red in the low byte: kYellow 0x00FFFF is red plus green, and kCyan
// 0xFFFF00 is green plus blue.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF, kCyan = 0xFFFF00,
                   kMagenta = 0xFF00FF, kWhite = 0xFFFFFF, kBlack = 0;

// Clip-space positions, so that uniform tests do not depend on the matrices.
constexpr const char* kClipVertex =
    "#version 120\nattribute vec2 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 0.0, 1.0); }\n";

// u_Mode picks which uniform becomes the pixel, and its numbers are the row indexes of the case
// table in AUserShaderTakesEveryKindOfUniform. The two must stay in the same order. Integer and
// matrix modes divide by 255, so a value of 255 gives a full channel. The matrix modes read column
// 3, which is elements 12 to 14 of a matrix of 16.
constexpr const char* kUniformFragment = R"(#version 120
uniform int u_Mode;
uniform vec4 u_F;
uniform ivec3 u_I;
uniform float u_FA[3];
uniform int u_IA[3];
uniform vec4 u_Buf;
uniform mat4 u_M;
uniform mat4 u_MA[2];
void main() {
    vec4 c = vec4(0.0);
    if (u_Mode == 0) c = u_F;
    else if (u_Mode == 1) c = vec4(vec3(u_I) / 255.0, 1.0);
    else if (u_Mode == 2) c = vec4(u_FA[0], u_FA[1], u_FA[2], 1.0);
    else if (u_Mode == 3) c = vec4(float(u_IA[0]), float(u_IA[1]), float(u_IA[2]), 255.0) / 255.0;
    else if (u_Mode == 4) c = u_Buf;
    else if (u_Mode == 5) c = vec4(u_M[3].xyz / 255.0, 1.0);
    else c = vec4(u_MA[1][3].xyz / 255.0, 1.0);
    gl_FragColor = c;
}
)";

// Room pixels through the matrices the runner feeds, coloured from the
// built-in lighting uniforms.
constexpr const char* kRoomVertex = R"(#version 120
attribute vec2 in_Position;
uniform mat4 hv_Matrices[5];
void main() { gl_Position = hv_Matrices[4] * vec4(in_Position, 0.0, 1.0); }
)";

// Modes 0 to 4 are the ones the tests draw. Mode 9 exists only so that `all` can reach the output;
// without that use the compiler could drop the loop and with it the reads that keep the arrays at
// eight.
constexpr const char* kBuiltinFragment = R"(#version 120
uniform int u_Mode;
uniform vec4 hv_AmbientColour;
uniform vec4 hv_Lights_Direction[8];
uniform vec4 hv_Lights_PosRange[8];
uniform vec4 hv_Lights_Colour[8];
uniform bool hv_LightingEnabled;
void main() {
    // Every light is read, or the driver may shorten the arrays to the last one used.
    vec4 all = vec4(0.0);
    for (int i = 0; i < 8; ++i) all += hv_Lights_Direction[i] + hv_Lights_PosRange[i] + hv_Lights_Colour[i];
    vec4 c;
    if (u_Mode == 0) c = hv_AmbientColour;
    else if (u_Mode == 1) c = hv_Lights_Colour[3];
    else if (u_Mode == 2) c = vec4(hv_Lights_Direction[1].xyz, 1.0);
    else if (u_Mode == 3) c = vec4(hv_Lights_PosRange[2].x / 255.0, 0.0, hv_Lights_PosRange[2].w / 255.0, 1.0);
    else c = hv_LightingEnabled ? vec4(1.0) : vec4(0.0, 0.0, 0.0, 1.0);
    if (u_Mode == 9) c = all;
    gl_FragColor = c;
}
)";

// Samples a second texture stage.
constexpr const char* kStageVertex = R"(#version 120
attribute vec2 in_Position;
void main() { gl_Position = vec4(in_Position, 0.0, 1.0); }
)";
// The two samples are multiplied, so a stage that yields black turns the whole pixel black.
constexpr const char* kStageFragment = R"(#version 120
uniform sampler2D hv_BaseTexture;
uniform sampler2D u_Second;
void main() { gl_FragColor = texture2D(u_Second, vec2(0.5)) * texture2D(hv_BaseTexture, vec2(0.5)); }
)";

// Declares four light directions where kBuiltinFragment declares eight. Reading element 3, the
// last one, keeps the array at its full four.
constexpr const char* kShortLightsFragment = R"(#version 120
uniform vec4 hv_Lights_Direction[4];
void main() { gl_FragColor = hv_Lights_Direction[3]; }
)";

// Fills only slots 2 and 3, the GLSL vertex and fragment pair. The other source slots keep their
// defaults, and in_Position is the single attribute because the vertex shaders here take no other
// input.
gamedata::Shader Glsl(const char* name, const char* vertex, const char* fragment)
{
    gamedata::Shader s;
    s.name = name;
    s.sources[2] = vertex;
    s.sources[3] = fragment;
    s.attributes = {std::string("in_Position")};
    return s;
}

// The shaders of these tests, in chunk order (an empty entry second):
// 0 uniforms, 1 built-ins, 2 broken, 3 none for this target, 4 stages, 5 short lights.
std::vector<std::optional<gamedata::Shader>> TestShaders()
{
    // This entry sets the optional parts of a record as well, so that the first test can check
    // that they survive loading although drawing does not need them.
    gamedata::Shader extended = Glsl("sh_builtins", kRoomVertex, kBuiltinFragment);
    extended.version = 2;
    extended.type = 7;
    // Two of the four blocks are empty on purpose: the loader is expected to give a null pointer
    // for block 1 while blocks 0 and 2 keep their bytes.
    extended.blocks = {std::vector<uint8_t>{1, 2, 3}, {}, {9}, {}};
    extended.extra = {std::vector<uint8_t>{0xAB}, std::vector<uint8_t>{0xCD, 0xEF}};
    // Only slot 0 has text, so the GLSL pair is empty and there is nothing to compile. The text
    // must still be readable after loading.
    gamedata::Shader none;
    none.name = "sh_none";
    none.version = 0;
    none.sources[0] = "only another target's source";
    // Seven entries give six ids. The std::nullopt takes a place in the chunk but no id, so
    // sh_builtins is shader 1 and not 2. The tests use these ids as plain numbers, so a new shader
    // belongs at the end.
    return {Glsl("sh_uniforms", kClipVertex, kUniformFragment),
            std::nullopt,
            extended,
            Glsl("sh_broken", kClipVertex, "#version 120\nvoid main() { gl_FragColor = oops; }\n"),
            none,
            Glsl("sh_stages", kStageVertex, kStageFragment),
            Glsl("sh_short_lights", kClipVertex, kShortLightsFragment)};
}

// Fixture that shares one window across the suite but loads a newly built game for each test. The
// tests change global graphics state (lights, ambient colour, the chosen shader), which TearDown
// puts back so that their order does not matter.
class ShaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_open = s_window.Open(); }
    static void TearDownTestSuite()
    {
        if (s_open) s_window.Close();
    }

    void SetUp() override
    {
        // The skip ends SetUp here and the test body does not run, but TearDown still does, which
        // is why it asks s_open as well.
        if (!s_open) GTEST_SKIP() << "no OpenGL 2.1 context on this host";
        s_window.Reset();
        FINALIZE_Code_Function();
        gamedata::GameDataWriter w;
        w.shaders = TestShaders();
        // A failed load is fatal in SetUp, so no test body runs against missing shaders.
        ASSERT_TRUE(m_game.Load(w.Build()));
        // A format with a position and nothing else: the colour of a quad made with it has to come
        // from the shader.
        m_position = VertexBuiltins::Format({"vertex_format_add_position"});
    }

    void TearDown() override
    {
        if (!s_open) return;
        // Vertices still waiting in the batch are drawn before the shaders and buffers they may
        // need are freed.
        Graphics::Flush();
        // Eight lights, matching the arrays of eight in kBuiltinFragment.
        for (int i = 0; i < 8; ++i) GR_3D_Light_Enable(i, false);
        GR_3D_Set_Ambient(0);
        GR_D3D_Set_Lighting(false);
        FINALIZE_Shader_Main();
        Graphics::Flush();
        // Vertex buffers go before the formats, since a buffer refers to its format by id.
        for (int id = 0; id < g_VertexBuffers.m_Size; ++id) FreeBufferVertex(id);
        FreeAllBuffers();
        ClearVertexFormats();
        FINALIZE_Code_Function();
    }

    static ZTRValue N(double d) { return ZTRValue(d); }
    static ZTRValue Call(const char* name, std::vector<ZTRValue> args = {})
    {
        return VertexBuiltins::Call(name, std::move(args));
    }
    static double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }
    static Messages Errors(const char* name, std::vector<ZTRValue> args = {})
    {
        return VertexBuiltins::Errors(name, std::move(args));
    }

    // A quad of the position format: corners in clip space or room pixels.
    int QuadBuffer(float x1, float y1, float x2, float y2)
    {
        // Two triangles that share the diagonal from (x1, y1) to (x2, y2). Clip-space callers pass
        // -1 to 1 to cover the whole window; callers that use the room matrices pass pixels such
        // as 16 to 48, leaving a border that can be checked for black.
        const int buffer = int(Real("vertex_create_buffer"));
        Call("vertex_begin", {N(buffer), N(m_position)});
        const float corners[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x2, y2}, {x1, y2}, {x1, y1}};
        for (const auto& c : corners) Call("vertex_position", {N(buffer), N(c[0]), N(c[1])});
        Call("vertex_end", {N(buffer)});
        return buffer;
    }

    // The colour the quad is drawn in now, read at the window's centre.
    uint32_t Drawn(int buffer, int texture = -1)
    {
        // Submitting only adds the vertices to the batch, so the flush has to come before the
        // pixel is read. It also leaves the batch empty, so uniforms set for the next draw cannot
        // affect this one.
        Call("vertex_submit", {N(buffer), N(ePrim_TriangleList), N(texture)});
        Graphics::Flush();
        return GLWindow::Rgb(32, 32);
    }

    // Gives the handle the setters take, or -1 when the shader has no uniform of that name.
    int Uniform(int shader, const char* name) { return int(Real("shader_get_uniform", {N(shader), test_support::Str(name)})); }

    // Builds a script array by storing each value at its index. An empty list still gives a real
    // array, one with no elements, which the argument tests use to reach "Illegal array count".
    static ZTRValue Array(std::vector<double> values)
    {
        ZTRValue a;
        a.kind = VALUE_ARRAY;
        a.flags = 0;
        a.pRefArray = ARRAY_RefAlloc();
        for (size_t i = 0; i < values.size(); ++i) {
            ZTRValue v(values[i]);
            SET_RValue(&a, &v, nullptr, int(i));
        }
        return a;
    }

    static GLWindow s_window;
    static bool s_open;
    test_support::GameImage m_game;
    int m_position = -1;
};

GLWindow ShaderTest::s_window;
bool ShaderTest::s_open = false;

TEST_F(ShaderTest, TheChunkGivesIdsInOrderOverItsFilledEntriesAndKeepsWhatItDoesNotRead)
{
    // Six, although the chunk holds seven entries: the empty one is not counted.
    ASSERT_EQ(g_ShaderTotal, 6);
    const char* const names[] = {"sh_uniforms", "sh_builtins", "sh_broken", "sh_none", "sh_stages", "sh_short_lights"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(test_support::TextOf(Call("shader_get_name", {N(i)})), names[i]);
        EXPECT_EQ(Shader_Find(names[i]), i);
        EXPECT_STREQ(Shader_Name(i), names[i]);
    }
    // The lookups differ on a bad argument: finding an unknown name gives -1, naming an unknown id
    // gives a placeholder text, and the script function raises an error.
    EXPECT_EQ(Shader_Find("sh_missing"), -1);
    EXPECT_STREQ(Shader_Name(6), "<undefined>");
    EXPECT_FALSE(ShaderExists(-1));
    EXPECT_EQ(Errors("shader_get_name", {N(6)}), Messages{"Illegal shader index 6"});

    const Shader* extended = GetShader(1);
    EXPECT_EQ(extended->m_Type, 7);
    // The checks read the last byte of a block or extra, so data cut short would be noticed as
    // well as data that is missing.
    EXPECT_EQ(extended->m_BlockLengths[0], 3u);
    EXPECT_EQ(extended->m_pBlocks[0][2], 3);
    EXPECT_EQ(extended->m_pBlocks[1], nullptr);
    EXPECT_EQ(extended->m_pBlocks[2][0], 9);
    EXPECT_EQ(static_cast<const uint8_t*>(extended->m_pExtra[1])[1], 0xEF);
    EXPECT_EQ(extended->m_NumAttributes, 1);
    EXPECT_STREQ(extended->m_ppAttributeNames[0], "in_Position");
    EXPECT_EQ(GetShader(3)->m_pSources[0], std::string("only another target's source"));
}

TEST_F(ShaderTest, AShaderThatDoesNotBuildKeepsItsLogAndLeavesBuiltInShading)
{
    EXPECT_EQ(Real("shader_is_compiled", {N(0)}), 1);
    EXPECT_EQ(Real("shader_is_compiled", {N(2)}), 0);
    const Shader* broken = GetShader(2);
    // A failed build is recorded in the shader itself: no compiled index, a flag for the stage
    // that failed, and the log text.
    EXPECT_EQ(broken->m_CompiledShaderIndex, -1);
    EXPECT_TRUE(broken->m_FragmentFailed);
    ASSERT_NE(broken->m_pErrorText, nullptr);
    // The fragment source uses the undeclared name oops, so the driver's log is expected to
    // mention it. Only that word is looked for, because the rest of the wording differs between
    // drivers.
    EXPECT_NE(std::string(broken->m_pErrorText).find("oops"), std::string::npos) << broken->m_pErrorText;
    // No GLSL for this target: the plain "Invalid shader".
    EXPECT_STREQ(GetShader(3)->m_pErrorText, "Invalid shader");
    EXPECT_EQ(Real("shader_is_compiled", {N(3)}), 0);
    EXPECT_EQ(Errors("shader_is_compiled", {N(9)}), Messages{"Illegal shader handle"});

    // Chosen all the same, it draws with the built-in shading.
    const int format = VertexBuiltins::Format({"vertex_format_add_position", "vertex_format_add_colour"});
    // These vertices carry their own red. The test can then tell built-in shading, which uses the
    // vertex colour, from a draw that produced nothing.
    const int buffer = int(Real("vertex_create_buffer"));
    Call("vertex_begin", {N(buffer), N(format)});
    for (const auto& c : {std::pair{16, 16}, {48, 16}, {48, 48}, {48, 48}, {16, 48}, {16, 16}}) {
        Call("vertex_position", {N(buffer), N(c.first), N(c.second)});
        Call("vertex_colour", {N(buffer), N(kRed), N(1)});
    }
    Call("vertex_end", {N(buffer)});
    // Choosing a shader that did not build is not an error, and shader_current still reports it;
    // only the drawing falls back.
    Call("shader_set", {N(2)});
    EXPECT_EQ(Real("shader_current"), 2);
    EXPECT_EQ(Drawn(buffer), kRed);
}

TEST_F(ShaderTest, AUserShaderTakesEveryKindOfUniform)
{
    // Covers all of clip space, so the centre pixel depends on the uniforms alone and not on any
    // matrix.
    const int quad = QuadBuffer(-1, -1, 1, 1);
    Call("shader_set", {N(0)});
    const int mode = Uniform(0, "u_Mode");
    ASSERT_GE(mode, 0);
    // Sixteen bytes hold exactly the four floats of u_Buf. The loop writes 0, 1, 1, 1 at offsets
    // 0, 4, 8 and 12, which is opaque cyan.
    const int buffer = int(Real("buffer_create", {N(16), N(eBuffer_Format_Fixed), N(4)}));
    for (int i = 0; i < 4; ++i) {
        ZTRValue value(i == 0 ? 0.0 : 1.0);
        GetIBuffer(buffer)->Poke(4 * i, eBuffer_F32, &value);
    }
    ztMatrix world;
    world.SetIdentity();
    // Elements 12 to 14 are the translation column the shader reads as u_M[3]. After the division
    // by 255 they become 1, 0, 1, which is magenta.
    world.m[12] = 255, world.m[13] = 0, world.m[14] = 255;
    std::vector<double> matrices(32, 0.0);
    // Only the second matrix is filled, at elements 28 to 30. The shader reads u_MA[1][3], so
    // sending just the first matrix would give black instead of white.
    matrices[16 + 12] = matrices[16 + 13] = matrices[16 + 14] = 255;

    struct Case {
        const char* uniform;
        const char* setter;
        std::vector<ZTRValue> values;
        uint32_t colour;
    };
    // The row index is the u_Mode value, so rows cannot be reordered without changing
    // kUniformFragment. Every row has a colour of its own, so a value left over from an earlier
    // row cannot pass for the right one.
    const Case cases[] = {
        {"u_F", "shader_set_uniform_f", {N(1), N(0), N(0), N(1), N(7)}, kRed},  // a fifth value is ignored
        {"u_I", "shader_set_uniform_i", {N(0), N(255), N(0)}, kGreen},
        {"u_FA", "shader_set_uniform_f_array", {Array({0, 0, 1})}, kBlue},
        {"u_IA", "shader_set_uniform_i_array", {Array({255, 255, 0})}, kYellow},
        {"u_Buf", "shader_set_uniform_f_buffer", {N(buffer), N(0), N(4)}, kCyan},
        {"u_M", "shader_set_uniform_matrix", {}, kMagenta},
        {"u_MA", "shader_set_uniform_matrix_array", {Array(matrices)}, kWhite},
    };
    // shader_set_uniform_matrix is given no values, only a handle: what it sends is the current
    // world matrix, so that has to be set before the loop.
    Graphics::SetMatrix(eMatrix_World, world.m);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The mode goes first, then the uniform under test, then the draw. For the last row the
        // mode is 6, which the shader handles in its final else.
        Call("shader_set_uniform_i", {N(mode), N(double(i))});
        std::vector<ZTRValue> args = {N(Uniform(0, c.uniform))};
        for (const ZTRValue& v : c.values) args.push_back(v);
        EXPECT_TRUE(Errors(c.setter, args).empty()) << c.setter;
        EXPECT_EQ(Drawn(quad), c.colour) << c.setter;
    }
    // Puts the world matrix back, because its large translation would otherwise stay for whatever
    // is drawn next.
    GR_3D_Transform_Set_Identity();

    // Setters with nothing to set, or a handle that names nothing, do nothing.
    EXPECT_TRUE(Errors("shader_set_uniform_f", {N(Uniform(0, "u_F"))}).empty());
    EXPECT_TRUE(Errors("shader_set_uniform_f", {N(999), N(1)}).empty());
    // u_F still holds the red of the first row. Seeing red again shows that neither of the two
    // calls above changed it.
    Call("shader_set_uniform_i", {N(mode), N(0)});
    EXPECT_EQ(Drawn(quad), kRed);
}

TEST_F(ShaderTest, UniformSettersCheckTheirArrayAndBufferArguments)
{
    Call("shader_set", {N(0)});
    // u_F is a vec4, so four floats are the most it can take; the row with five values relies on
    // this.
    const int h = Uniform(0, "u_F");
    const int buffer = int(Real("buffer_create", {N(16), N(eBuffer_Format_Fixed), N(4)}));
    struct Case {
        const char* setter;
        std::vector<ZTRValue> args;
        Messages messages;
    };
    // The buffer is 16 bytes long, so four floats from offset 0 fit exactly and five, needing 20
    // bytes, do not. A count of 0x40000000 times 4 bytes is 2 to the power 32, which wraps to 0 in
    // 32 bits, so the range check must not be done on the wrapped product. For matrices, 15 values
    // are less than one matrix and are refused, while 20 hold one whole matrix with four to spare
    // and are accepted.
    const Case cases[] = {
        {"shader_set_uniform_f_array", {N(h), N(1)}, {"Illegal argument type"}},
        {"shader_set_uniform_i_array", {N(h), Array({})}, {"Illegal array count"}},
        {"shader_set_uniform_matrix_array", {N(h), Array(std::vector<double>(15, 1.0))}, {"Illegal array count"}},
        {"shader_set_uniform_matrix_array", {N(h), Array(std::vector<double>(20, 1.0))}, {}},
        {"shader_set_uniform_f_buffer", {N(h), N(buffer), N(0), N(4)}, {}},
        {"shader_set_uniform_f_buffer",
         {N(h), N(buffer), N(0), N(5)},
         {"Illegal Buffer Count 5. Trying to read outside of the buffer."}},
        {"shader_set_uniform_f_buffer",
         {N(h), N(buffer), N(4), N(0x40000000)},
         {"Illegal Buffer Count 1073741824. Trying to read outside of the buffer."}},
        {"shader_set_uniform_f_buffer", {N(h), N(buffer), N(-4), N(1)}, {"Illegal Buffer Offset -4"}},
        {"shader_set_uniform_f_buffer", {N(h), N(77), N(0), N(1)}, {"Illegal Buffer Index 77"}},
        {"shader_set_uniform_f_array", {N(h), Array({1, 2, 3, 4, 5})}, {"shader_set_uniform_f_array: Array too large for shader"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Errors(c.setter, c.args), c.messages) << c.setter;
}

TEST_F(ShaderTest, ApplyingAShaderFeedsItTheMatricesLightsAndAmbientColour)
{
    const int quad = QuadBuffer(16, 16, 48, 48);
    GR_3D_Set_Ambient(0x00FF00);
    // Light 1 points along (0, 1, 0), which mode 2 shows as green. Light 2 sits at x 255 with
    // range 255, which mode 3 shows as full red and blue. Neither is enabled, so both rows also
    // show that directions and positions are sent for lights that are off.
    GR_3D_Light_Define_Direction(1, 0, 1, 0, 0xFFFFFF);
    GR_3D_Light_Define_Direction(3, 0, 0, 1, 0x0000FF);
    GR_3D_Light_Define_Point(2, 255, 0, 0, 255, 0xFFFFFF);
    GR_3D_Light_Enable(3, true);
    struct Case {
        int mode;
        bool lighting;
        bool lightThree;
        uint32_t colour;
    };
    // The two rows of mode 1 differ only in whether light 3 is on: its colour is red when enabled
    // and must arrive as black when disabled, though its definition is unchanged.
    const Case cases[] = {
        {0, false, true, kGreen},    {1, false, true, kRed},  {1, false, false, kBlack},
        {2, false, true, kGreen},    {3, false, true, kMagenta}, {4, true, true, kWhite},
        {4, false, true, kBlack},
    };
    for (const Case& c : cases) {
        // The view is set before the shader is applied: only the apply can have sent the matrices.
        Call("shader_reset", {N(0)});
        s_window.Reset();
        // Lighting is set before shader_set because the built-in values are expected to be sent
        // when the shader is applied. u_Mode belongs to the user shader and is set after it.
        GR_D3D_Set_Lighting(c.lighting);
        GR_3D_Light_Enable(3, c.lightThree);
        Call("shader_set", {N(1)});
        Call("shader_set_uniform_i", {N(Uniform(1, "u_Mode")), N(c.mode)});
        EXPECT_EQ(Drawn(quad), c.colour) << c.mode;
        // The quad spans pixels 16 to 48, so (8, 8) lies outside it. With the coordinates taken
        // any other way, the quad could cover the window and still pass the check at the centre.
        EXPECT_EQ(GLWindow::Rgb(8, 8), kBlack) << "drawn where the room matrices put it";
    }
}

TEST_F(ShaderTest, RequestsSwitchOnlyWhenTheShaderChanges)
{
    const int quad = QuadBuffer(-1, -1, 1, 1);
    struct Case {
        int id;
        bool flushes;
        int current;
    };
    // The rows run in order and each depends on the shader the one before it left. The second 0 is
    // a repeat, and the last -1 a real change back to none.
    const Case cases[] = {
        {-1, false, -1},  // none asked for and none applied
        {0, true, 0},
        {0, false, 0},    // already applied: the batch stays open
        {-1, true, -1},
    };
    for (const Case& c : cases) {
        Call("vertex_submit", {N(quad), N(ePrim_TriangleList), N(-1)});
        // The batch must hold vertices before the request, or the zero count checked below would
        // say nothing about a flush.
        const int open = g_CurrentVertexCount;
        ASSERT_GT(open, 0);
        EXPECT_TRUE(Errors("shader_set", {N(c.id)}).empty());
        EXPECT_EQ(g_CurrentVertexCount == 0, c.flushes) << c.id;
        EXPECT_EQ(Real("shader_current"), c.current);
        // Empties the batch after a row that left it open, so that the next row starts from its
        // own vertices only.
        Graphics::Flush();
    }
    EXPECT_EQ(Errors("shader_set", {N(6)}), Messages{"Illegal shader handle"});
    EXPECT_EQ(Errors("shader_get_uniform", {N(-1), test_support::Str("u_F")}), Messages{"Illegal shader handle"});
    // An unknown uniform name is no error and gives -1, unlike an unknown shader, which is
    // reported.
    EXPECT_EQ(Real("shader_get_uniform", {N(0), test_support::Str("u_Missing")}), -1);
    EXPECT_EQ(Real("shaders_are_supported"), 1);

    // A request that Shader_Set left pending is applied by the next uniform set.
    Shader_Set(GetShader(0));
    EXPECT_TRUE(g_ShaderDirty);
    Call("shader_set_uniform_i", {N(Uniform(0, "u_Mode")), N(0)});
    EXPECT_FALSE(g_ShaderDirty);
    EXPECT_EQ(g_ActiveUserShader, GetShader(0));
    ZTHVL_shader_reset();
    EXPECT_EQ(g_ActiveUserShader, nullptr);
}

TEST_F(ShaderTest, ShortLightArraysRaiseTheirErrorEachTimeTheShaderIsApplied)
{
    // Two rounds, because one would not show whether the error is raised again after a reset. The
    // message names shader_set_uniform_f_array although the script called shader_set, since it
    // comes from feeding the light arrays.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Errors("shader_set", {N(5)}), Messages{"shader_set_uniform_f_array: Array too large for shader"});
        Call("shader_reset", {N(0)});
    }
}

TEST_F(ShaderTest, TextureStagesAndTexelSizes)
{
    const uint32_t green = 0xFF00FF00;
    // The last argument is the size of all the texels in bytes: 4 for one texel here, and 32 for
    // the eight of the 4 by 2 texture below.
    const int one = GR_Texture_Create_And_Fill(1, 1, &green, 4);
    const std::vector<uint32_t> texels(8, 0xFFFFFFFF);
    const int wide = GR_Texture_Create_And_Fill(4, 2, texels.data(), 32);
    ASSERT_GE(one, 0);
    ASSERT_GE(wide, 0);
    struct Case {
        double texture;
        double width, height;
    };
    // A texel's size is 1 divided by the texture's: 1/4 and 1/2 for the 4 by 2 texture, both exact
    // in binary and so safe to compare for equality. No texture (-1) and an unknown id both give
    // 1.
    const Case cases[] = {{-1, 1, 1}, {double(wide), 0.25, 0.5}, {12345, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Real("texture_get_texel_width", {N(c.texture)}), c.width);
        EXPECT_EQ(Real("texture_get_texel_height", {N(c.texture)}), c.height);
    }

    EXPECT_EQ(Real("shader_get_sampler_index", {N(4), test_support::Str("hv_BaseTexture")}), 0);
    const int second = int(Real("shader_get_sampler_index", {N(4), test_support::Str("u_Second")}));
    EXPECT_EQ(second, 1);
    // The shader is made current before texture_set_stage, and the base texture is left to the
    // draw itself.
    Call("shader_set", {N(4)});
    EXPECT_EQ(g_DefaultTextureStage, 0);
    Call("texture_set_stage", {N(second), N(one)});
    // The draw's own texture goes to the base stage; both must be there for green.
    const int quad = QuadBuffer(-1, -1, 1, 1);
    EXPECT_EQ(Drawn(quad, one), kGreen);
    // A shader without a base texture sampler leaves the batch no stage to bind.
    Call("shader_set", {N(0)});
    // -1 marks that the batch has no stage for its texture. Resetting has to bring back 0, or
    // later draws with the built-in shading would lose theirs.
    EXPECT_EQ(g_DefaultTextureStage, -1);
    Call("shader_reset", {N(0)});
    EXPECT_EQ(g_DefaultTextureStage, 0);
    GR_Texture_Free(one);
    GR_Texture_Free(wide);
}

TEST_F(ShaderTest, ALayerIsDrawnWithItsShaderAndItsBuiltInUniforms)
{
    const int format = VertexBuiltins::Format({"vertex_format_add_position", "vertex_format_add_colour"});
    // The vertices are red and the ambient colour blue, so the pixel tells which shading drew it.
    const int buffer = int(Real("vertex_create_buffer"));
    Call("vertex_begin", {N(buffer), N(format)});
    for (const auto& c : {std::pair{16, 16}, {48, 16}, {48, 48}, {48, 48}, {16, 48}, {16, 16}}) {
        Call("vertex_position", {N(buffer), N(c.first), N(c.second)});
        Call("vertex_colour", {N(buffer), N(kRed), N(1)});
    }
    Call("vertex_end", {N(buffer)});
    GR_3D_Set_Ambient(0xFF0000);

    // The built-ins shader draws in room pixels only when the layer's request
    // path fed it the matrices; its mode 0 shows the ambient colour.
    SetLayerShader(1);
    EXPECT_EQ(g_ActiveUserShader, GetShader(1));
    // u_Mode is not set here: uniforms start at zero when a program is linked, and mode 0 is the
    // ambient colour.
    EXPECT_EQ(Drawn(buffer), kBlue);
    EXPECT_EQ(GLWindow::Rgb(8, 8), kBlack);
    ResetLayerShader(1);
    EXPECT_EQ(g_ActiveUserShader, nullptr);
    // Clears the blue quad first, so that the red read next can only come from the new draw.
    s_window.Reset();
    EXPECT_EQ(Drawn(buffer), kRed);
    // -1: no shader of its own, nothing changes.
    SetLayerShader(-1);
    EXPECT_EQ(g_ActiveUserShader, nullptr);
}

}  // namespace

namespace {

// The shaders chunk's data in a built image: its offset, or 0.
size_t ShaderChunkData(const std::vector<uint8_t>& image)
{
    // Chunks start after an 8-byte file header, each with a 4-byte tag and a 4-byte length before
    // its data. A chunk at 8 with 20 bytes of data is followed by one at 36. The data can begin at
    // 16 at the earliest, so 0 is free to mean not found.
    for (size_t at = 8; at + 8 <= image.size();) {
        const uint32_t length = WordAt(image, at + 4);
        if (std::memcmp(image.data() + at, "SHDR", 4) == 0) return at + 8;
        at += 8 + length;
    }
    return 0;
}

void PutWord(std::vector<uint8_t>& image, size_t at, uint32_t v)
{
    // Low byte first: 0x00FFFFFF is stored as FF FF FF 00.
    for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Without a device nothing is compiled, even where the programmable
// pipeline would be used; every count, offset and text is checked against
// the file before a record is made.
TEST(ShaderChunk, CountsOffsetsAndTextsOutsideTheFileFailTheLoad)
{
    // These are globals shared with the other tests, so they are kept here and restored at the
    // end.
    const int32_t savedGL2 = g_UsingGL2;
    const bool savedDevice = g_GraphicsInitialised;
    g_UsingGL2 = 1;
    g_GraphicsInitialised = false;
    gamedata::GameDataWriter w;
    gamedata::Shader s = Glsl("sh_one", kClipVertex, kUniformFragment);
    s.version = 1;
    s.blocks = {std::vector<uint8_t>{1, 2, 3, 4}, {}, {}, {}};
    w.shaders = {s};
    const std::vector<uint8_t> good = w.Build();
    const size_t data = ShaderChunkData(good);
    ASSERT_NE(data, 0u);
    const size_t record = data + 8;  // count, one offset, then the record
    // The file's size, used as the first offset that lies just outside it.
    const uint32_t end = uint32_t(good.size());
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Each row spoils one word of a good image. The word numbers within a record hold for one
    // attribute: the name is word 0, the sources start at word 2, so the GLSL vertex source is
    // word 4, and the attribute count is word 10. A record at end - 8 starts inside the file but
    // has no room for its words, and 0xFFFFFFF0 would wrap to a small number if 16 or more were
    // added in 32 bits.
    const Case cases[] = {
        {"count", data, 0x00FFFFFF},
        {"record offset", data + 4, end - 8},
        {"name", record, end},
        {"GLSL vertex source", record + 4 * 4, end + 100},
        {"pair 1 source", record + 2 * 4, 0xFFFFFFF0},
        {"attribute count", record + 10 * 4, 0x7FFFFFFF},
        {"attribute name", record + 11 * 4, end},
        {"block length", record + 14 * 4, end},
    };
    for (const Case& c : cases) {
        // A new copy for every row, so that each failure has a single cause.
        std::vector<uint8_t> bad = good;
        PutWord(bad, c.at, c.value);
        FINALIZE_Code_Function();
        test_support::GameImage game;
        ConsoleCopy console;
        EXPECT_FALSE(game.Load(bad)) << c.what;
        EXPECT_NE(console.Text().find("Shader chunk is damaged"), std::string::npos) << c.what;
        // No record may remain from a damaged chunk, not even when the damage lies deep inside the
        // record.
        EXPECT_EQ(g_ShaderTotal, 0) << c.what;
    }
    FINALIZE_Code_Function();
    {
        test_support::GameImage game;
        ConsoleCopy console;
        // The unspoiled image loads under the same settings, which shows that the failures above
        // came from the changed words and not from the absent device.
        ASSERT_TRUE(game.Load(good));
        EXPECT_EQ(g_ShaderTotal, 1);
        EXPECT_NE(console.Text().find("NOGL2!!! Shader_Load\n"), std::string::npos);
        // Without a device the shader gets the same text as one with no GLSL source, but its
        // record and blocks are still read.
        EXPECT_STREQ(GetShader(0)->m_pErrorText, "Invalid shader");
        EXPECT_EQ(GetShader(0)->m_BlockLengths[0], 4u);
        FINALIZE_Shader_Main();
    }
    FINALIZE_Code_Function();
    g_UsingGL2 = savedGL2;
    g_GraphicsInitialised = savedDevice;
}

}  // namespace

namespace {

TEST(ShaderHandlers, HandlersBoundToNoNameAnswerMinusOne)
{
    ZTErrorCapture capture;
    ZTRValue result;
    // The handler gets no arguments and no instances, so it must answer without looking at them.
    F_Function_Not_Supported(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, -1);
    EXPECT_EQ(capture.messages(), Messages{"Function not supported on this platform"});
    ZTRValue dummy;
    F_Dummy_Shader_Func(dummy, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(dummy.val, -1);
    // The count is still 1, the message from the first handler: the dummy answers -1 silently.
    EXPECT_EQ(capture.messages().size(), 1u);
}

}  // namespace
