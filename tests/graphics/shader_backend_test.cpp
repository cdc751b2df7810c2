/*
 * Exercises the GLSL shader layer on the recording OpenGL fake, so a test reads the log of GL
 * calls or the reflected shader table instead of pixels. Most tests add a program, look it up with
 * Shader_Get and compare its samplers, attributes or uniforms with the text it was built from.
 * Setter tests then apply a record through g_ActiveUserShader, because the handle setters work on
 * that global rather than on an index. The later tests follow the separate pending and active
 * shader indices through a flush, a context loss and a load from files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "graphics/renderer_fixture.h"
#include "support/file_roots.h"

namespace {

using fakegl::Call;
using fakegl::g_fake;
using Log = std::vector<std::string>;

using ShaderBackendTest = RendererTest;

// Declares in_Position and nothing else, so tests can count on location 0 for it and on no colour
// attribute. The failure test also compares against this array by address, so a copy of the text
// would not do there.
const char kVertex[] = "attribute vec3 in_Position;\nvoid main() {}\n";

// A user shader record applied as the current one.
struct AppliedShader {
    // The global points into this object, so the applied state lasts just as long as the object's
    // scope.
    Shader record{};
    explicit AppliedShader(int compiledIndex)
    {
        record.m_CompiledShaderIndex = compiledIndex;
        g_ActiveUserShader = &record;
    }
    // Clears the global instead of putting back an earlier record, so two of these should not
    // overlap: when the inner one ends, nothing is applied.
    ~AppliedShader() { g_ActiveUserShader = nullptr; }
};

// Passes no error outputs, so a broken fragment shows up only as an index of -1. Callers that go
// on to use the entry check what Shader_Get returns or rely on the text being good.
int AddShader(const char* fragment, int numAttribs = 0, const char* const* names = nullptr)
{
    return Shader_Add(kVertex, fragment, nullptr, nullptr, numAttribs, names);
}

// Feeds one broken text per stage, then inputs that are refused before any compile, then a driver
// that cannot create a shader object. A failure must return -1 and leave the shader count alone.
TEST_F(ShaderBackendTest, AFailedStageGivesNoEntryAndTheDriversLog)
{
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* log;
        bool fragmentFailed;
    } const kCases[] = {
        {kVertex, "#error broken\n", "fragment: syntax error", true},
        {"#error broken\n", "void main() {}\n", "vertex: syntax error", false},
        {kVertex, "LINK_FAIL\nvoid main() {}\n", "link: unresolved", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.log);
        const int before = g_Shaders;
        char* error = nullptr;
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails the comparison below.
        bool fragmentFailed = !c.fragmentFailed;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Shader_Add(c.vertex, c.fragment, &error, &fragmentFailed, 0, nullptr), -1);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), c.log);
        EXPECT_EQ(fragmentFailed, c.fragmentFailed);
        EXPECT_EQ(g_Shaders, before);
        // The heading tells a compile failure from a link failure. The comparison with kVertex is
        // between pointers: the first case has a failed fragment, the second a different vertex
        // text, and only the third has neither, so it expects the linking heading.
        EXPECT_NE(console.find(std::string(c.fragmentFailed || c.vertex != kVertex ? "Error compiling shader:\n"
                                                                                    : "Error linking program:\n") +
                               c.log),
                  std::string::npos);
        // The error text is allocated for the caller, who has to release it with ZTFree.
        ZTFree(error);
    }

    // An empty vertex text or a null fragment is refused without a message. The pointer is reset
    // first because the loop's own variable is gone, and it must still be null after both calls.
    char* error = nullptr;
    EXPECT_EQ(Shader_Add("", "void main() {}", &error, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Shader_Add(kVertex, nullptr, &error, nullptr, 0, nullptr), -1);
    EXPECT_EQ(error, nullptr);

    // Nothing in this test lowers the flag again, so this check has to stay last.
    g_fake.failCreateShader = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Shader_Add(kVertex, "void main() {}", &error, nullptr, 0, nullptr), -1);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "Could not create GL shader object\n");
    ZTFree(error);
}

// A deferred shader takes its index at once and is built at its first fetch;
// one that fails then is reported and its index names nothing from then on.
TEST_F(ShaderBackendTest, ADeferredShaderIsBuiltAtItsFirstFetch)
{
    const int good = Shader_AddDeferred(kVertex, "void main() {}\n");
    const int bad = Shader_AddDeferred(kVertex, "#error broken\n");
    ASSERT_GE(good, 0);
    // The broken text still gets the next index, because nothing is compiled at this point.
    EXPECT_EQ(bad, good + 1);
    // Missing text is refused straight away even for a deferred shader, and it uses up no index,
    // which the final count confirms.
    EXPECT_EQ(Shader_AddDeferred("", "void main() {}\n"), -1);
    EXPECT_TRUE(fakegl::Calls({"CreateShader", "CreateProgram"}).empty()) << "nothing built before the first fetch";

    // A context released before the first fetch leaves it to be built as before.
    Shader_Flush_All();
    const GLSLShader* shader = Shader_Get(good);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(fakegl::Calls({"CreateProgram"}).size(), 1u);
    EXPECT_NE(shader->m_Program, 0u);
    // GLSL_DEFERRED is a marker kept in m_Program until the build, so a nonzero value alone would
    // not prove that a real program is there.
    EXPECT_NE(shader->m_Program, GLSL_DEFERRED);
    EXPECT_EQ(Shader_Get(good), shader);
    EXPECT_EQ(fakegl::Calls({"CreateProgram"}).size(), 1u) << "built once";

    testing::internal::CaptureStdout();
    EXPECT_EQ(Shader_Get(bad), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error compiling shader:\nfragment: syntax error"),
              std::string::npos);
    // The second fetch of the failed entry gives null again, so callers must check for null on
    // later fetches too.
    EXPECT_EQ(Shader_Get(bad), nullptr);
    // The failed entry keeps its place in the count, so indices handed out after it do not shift.
    EXPECT_EQ(g_Shaders, bad + 1);
}

// In the first text hv_BaseTexture is declared second yet must move to stage 0, which pushes s_A
// to 1 and s_B to 2. The second text has no base texture, and its samplerCube takes no stage, so
// s_B lands on 1.
TEST_F(ShaderBackendTest, TheBaseTextureSamplesStageZeroAndOtherSamplersFollow)
{
    struct Case {
        const char* fragment;
        std::vector<std::string> stages;   // sampler names by stage
    } const kCases[] = {
        {"uniform sampler2D s_A;\nuniform sampler2D hv_BaseTexture;\nuniform sampler2D s_B;\n",
         {"hv_BaseTexture", "s_A", "s_B"}},
        {"uniform sampler2D s_A;\nuniform samplerCube s_Cube;\nuniform sampler2D s_B;\n", {"s_A", "s_B"}},
    };
    for (const Case& c : kCases) {
        // Each round adds its own program, so the log is emptied to keep the search for Uniform1i
        // calls from matching an earlier round.
        fakegl::ClearLog();
        const int index = AddShader(c.fragment);
        const GLSLShader* s = Shader_Get(index);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->m_NumSamplers, int(c.stages.size()));
        for (int stage = 0; stage < s->m_NumSamplers; ++stage) {
            EXPECT_EQ(std::string(s->m_pSamplers[stage].m_pName), c.stages[size_t(stage)]);
            EXPECT_EQ(s->m_pSamplers[stage].m_Stage, stage);
            // The stage number has to reach the program as a uniform value; recording it in the
            // table alone would leave the sampler on its default unit.
            EXPECT_NE(std::find(g_fake.log.begin(), g_fake.log.end(),
                                Call("Uniform1i", s->m_pSamplers[stage].m_Location, stage)),
                      g_fake.log.end());
        }
        // Discovery binds the program and lets it go again.
        EXPECT_EQ(fakegl::Calls({"UseProgram"}).back(), Call("UseProgram", 0));
        EXPECT_EQ(g_currentNativeShaderID, 0u);

        AppliedShader applied(index);
        // The last name in the list has the highest stage, so the expected index is the list size
        // less one: 2 in the first case, 1 in the second.
        EXPECT_EQ(Shader_Get_Sampler_Index(&applied.record, c.stages.back().c_str()), int(c.stages.size()) - 1);
        EXPECT_EQ(Shader_Get_Sampler_Index(&applied.record, "s_Missing"), -1);
    }
}

// Usage numbers here are 1 for position, 2 for colour, 3 for normal and 4 for texture coordinate.
// The usage index counts earlier attributes of the same usage and does not come from the digits in
// the name: in_Color16 is the third colour and gets 2. in_Colour17 is filed under usage 4, where
// it follows two texture coordinates and also gets 2.
TEST_F(ShaderBackendTest, DeclaredAttributesGetUsagesAndUsageIndices)
{
    const char* const kNames[] = {"in_Position", "in_Colour", "in_Colour1", "in_TextureCoord", "in_TextureCoord",
                                  "in_Color16", "in_Colour17", "in_Normal"};
    const int index = AddShader("void main() {}\n", 8, kNames);
    const GLSLShader* s = Shader_Get(index);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_NumAttribs, 8);
    const int kUsages[] = {1, 2, 2, 4, 4, 2, 4, 3};
    const int kIndices[] = {0, 0, 1, 0, 1, 2, 2, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s->m_pAttribUsages[i], kUsages[i]) << kNames[i];
        EXPECT_EQ(s->m_pAttribUsageIndices[i], kIndices[i]) << kNames[i];
    }
    EXPECT_EQ(s->m_pAttribLocations[0], 0);    // declared by the vertex text
    EXPECT_EQ(s->m_pAttribLocations[1], -1);   // not declared
    EXPECT_EQ(s->m_PosAttrib, 0);
    // in_Colour is in the declared list, but the vertex text has no such attribute, so the
    // built-in colour slot stays empty.
    EXPECT_EQ(s->m_ColourAttrib, -1);
}

// The table keeps the order of declaration, and a handle is an index into it. Arrays are listed
// under the name of their first element, such as u_V3[0], with the element count held apart from
// the shape.
TEST_F(ShaderBackendTest, UniformTableKnowsShapesAndHandlesFindEntriesByLocation)
{
    const int index = AddShader(
        "uniform float u_F;\nuniform ivec2 u_I2;\nuniform vec3 u_V3[2];\nuniform mat3 u_M3;\n"
        "uniform bvec4 u_B4;\nuniform mat4 u_M4[2];\n");
    const GLSLShader* s = Shader_Get(index);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* name;
        int columns, rows, arraySize;
    } const kCases[] = {
        {"u_F", 1, 1, 1}, {"u_I2", 2, 1, 1}, {"u_V3[0]", 3, 1, 2},
        {"u_M3", 3, 3, 1}, {"u_B4", 4, 1, 1}, {"u_M4[0]", 4, 4, 2},
    };
    AppliedShader applied(index);
    ASSERT_EQ(s->m_NumUniforms, 6);
    for (int i = 0; i < 6; ++i) {
        const GLSLUniform& u = s->m_pUniforms[i];
        SCOPED_TRACE(kCases[i].name);
        EXPECT_EQ(std::string(u.m_pName), kCases[i].name);
        EXPECT_EQ(u.m_Columns, kCases[i].columns);
        EXPECT_EQ(u.m_Rows, kCases[i].rows);
        EXPECT_EQ(u.m_Elements, kCases[i].columns * kCases[i].rows);
        EXPECT_EQ(u.m_ArraySize, kCases[i].arraySize);
        EXPECT_EQ(Shader_Get_Uniform_Handle(&applied.record, kCases[i].name), i);
    }
    // The bare array name and u_V3[0] share one GL location, so both lead to entry 2 even though
    // only the second matches the stored name.
    EXPECT_EQ(Shader_Get_Uniform_Handle(&applied.record, "u_V3"), 2);
    EXPECT_EQ(Shader_Get_Uniform_Handle(&applied.record, "u_Missing"), -1);
    Shader notCompiled{};
    notCompiled.m_CompiledShaderIndex = -1;
    EXPECT_EQ(Shader_Get_Uniform_Handle(&notCompiled, "u_F"), -1);
}

TEST_F(ShaderBackendTest, SettersSendWhatTheUniformHolds)
{
    const int index = AddShader("uniform ivec2 u_I2;\nuniform vec3 u_V3[2];\nuniform mat2 u_M2;\nuniform vec4 u_V4;\n");
    AppliedShader applied(index);
    const GLSLShader* s = Shader_Get(index);
    // Indices 0 to 3 follow the order of the declarations in the text above; the cases below use
    // the same numbers as handles.
    const int32_t i2 = s->m_pUniforms[0].m_Location, v3 = s->m_pUniforms[1].m_Location;
    const int32_t m2 = s->m_pUniforms[2].m_Location, v4 = s->m_pUniforms[3].m_Location;
    const float floats[] = {1, 2, 3, 4, 5, 6, 7, 0, 0, 0};
    const int32_t ints[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The fractions show the conversion: as integers, 1.9 becomes 1 and -2.9 becomes -2, so
    // rounding to nearest would be caught.
    const double four[4] = {1.9, -2.9, 3, 4};

    struct Case {
        const char* name;
        bool (*set)();
        Log sent;
    };
    // The cases hold plain function pointers, so their lambdas cannot capture. Static pointers let
    // them reach the arrays, which live until the test ends.
    static const float* sFloats;
    static const int32_t* sInts;
    static const double* sFour;
    sFloats = floats, sInts = ints, sFour = four;
    // For vector and matrix arrays the log holds the location, the element count and only the
    // beginning of the data, so equal entries for 5 and 6 floats do not show the padding; the next
    // test checks that.
    const Case kCases[] = {
        // Four values on an ivec2 set two components, truncated.
        {"ivec2 of four", [] { return Shader_Set_Uniform_I(0, 4, sFour); }, {Call("Uniform2iv", i2, 1, 1, -2)}},
        {"no values", [] { return Shader_Set_Uniform_F(3, 0, sFour); }, {}},
        {"vec4 of three", [] { return Shader_Set_Uniform_F(3, 3, sFour); }, {Call("Uniform3fv", v4, 1, 1.9f, -2.9f, 3.0f)}},
        // A vec3[2]: 5 floats are two vectors (a zero ends the second), 6 are two, 7 too many.
        {"vec3[2] of 5", [] { return Shader_Set_Uniform_FA(1, 5, sFloats); }, {Call("Uniform3fv", v3, 2, 1.0f, 2.0f, 3.0f)}},
        {"vec3[2] of 6", [] { return Shader_Set_Uniform_FA(1, 6, sFloats); }, {Call("Uniform3fv", v3, 2, 1.0f, 2.0f, 3.0f)}},
        {"vec3[2] of 7", [] { return Shader_Set_Uniform_FA(1, 7, sFloats); }, {}},
        {"mat2 of 9 floats", [] { return Shader_Set_Uniform_FA(2, 9, sFloats); }, {Call("UniformMatrix2fv", m2, 2, 0, 1.0f)}},
        {"mat2 of 3 floats", [] { return Shader_Set_Uniform_FA(2, 3, sFloats); }, {}},
        {"mat2 of 8 ints", [] { return Shader_Set_Uniform_IA(2, 8, sInts); }, {Call("UniformMatrix2fv", m2, 2, 0, 1.0f)}},
        {"ivec2 of 5 ints", [] { return Shader_Set_Uniform_IA(0, 5, sInts); }, {Call("Uniform2iv", i2, 2, 1, 2)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fakegl::ClearLog();
        ZTErrorCapture errors;
        // Success does not mean that something was sent: no values, three floats for a 2 x 2
        // matrix and an array that is too large all return true with an empty log.
        EXPECT_TRUE(c.set());
        EXPECT_EQ(fakegl::Calls({"Uniform1iv", "Uniform2iv", "Uniform3iv", "Uniform4iv", "Uniform1fv",
                                 "Uniform2fv", "Uniform3fv", "Uniform4fv", "UniformMatrix2fv", "UniformMatrix4fv"}),
                  c.sent);
        // The one case that must raise an error is found by its name, so renaming it above means
        // changing this line too. Seven floats round up to three vectors, one more than the array
        // holds.
        const bool tooLarge = std::string(c.name) == "vec3[2] of 7";
        EXPECT_EQ(errors.messages(),
                  tooLarge ? std::vector<std::string>{"shader_set_uniform_f_array: Array too large for shader"}
                           : std::vector<std::string>{});
    }
    // A 4 x 4 matrix only on a four-column uniform.
    const float matrix[16] = {1};
    // The 16 is the number of floats available. Handle 2 is the mat2 and is refused; handle 3 is
    // the vec4, whose four columns are enough for the check.
    EXPECT_FALSE(Shader_Set_Uniform_Matrix_N(2, 1, matrix, 16));
    EXPECT_TRUE(Shader_Set_Uniform_Matrix_N(3, 1, matrix, 16));
}

// Works with vectors sized to the exact data, so an element count rounded up without padding would
// make the driver read beyond them.
TEST_F(ShaderBackendTest, ArraySettersReadNothingPastTheValuesTheyAreGiven)
{
    const int index = AddShader("uniform vec3 u_V3[2];\nuniform mat4 u_M4[2];\n");
    AppliedShader applied(index);
    const GLSLShader* s = Shader_Get(index);
    const int32_t v3 = s->m_pUniforms[0].m_Location, m4 = s->m_pUniforms[1].m_Location;
    // Arrays of exactly the values given, as a script's array hands them over:
    // the driver would read every value of the elements sent.
    const std::vector<float> five = {1, 2, 3, 4, 5};
    fakegl::ClearLog();
    EXPECT_TRUE(Shader_Set_Uniform_FA(0, 5, five.data()));
    EXPECT_EQ(fakegl::Calls({"Uniform3fv"}), Log{Call("Uniform3fv", v3, 2, 1.0f, 2.0f, 3.0f)});
    // The fake keeps the floats it was handed, which shows the sixth value that the log entry
    // leaves out.
    EXPECT_EQ(g_fake.uniformFloats, (std::vector<float>{1, 2, 3, 4, 5, 0})) << "the partial vector ends in zeros";

    // Two matrices asked for, one given: only the whole one goes out.
    std::vector<float> one(16, 0.0f);
    // A marker in the first cell, so the logged value proves that the caller's matrix was sent.
    one[0] = 7;
    fakegl::ClearLog();
    EXPECT_TRUE(Shader_Set_Uniform_Matrix_N(1, 2, one.data(), int(one.size())));
    EXPECT_EQ(fakegl::Calls({"UniformMatrix4fv"}), Log{Call("UniformMatrix4fv", m4, 1, 0, 7.0f)});
    EXPECT_EQ(g_fake.uniformFloats.size(), 16u);
    fakegl::ClearLog();
    EXPECT_FALSE(Shader_Set_Uniform_Matrix_N(1, 1, one.data(), 15)) << "no whole matrix";
    EXPECT_TRUE(fakegl::Calls({"UniformMatrix4fv"}).empty());
}

// Removes one precondition at a time: no record applied, a record without a compiled shader, a
// handle outside the table and shader support switched off. The last call has them all in place
// and must succeed, which shows that the refusals came from those conditions.
TEST_F(ShaderBackendTest, HandleSettersDoNothingWithoutAnAppliedCompiledShader)
{
    const int index = AddShader("uniform float u_F;\n");
    const double v[4] = {1, 0, 0, 0};
    EXPECT_FALSE(Shader_Set_Uniform_F(0, 1, v));   // nothing applied
    {
        // The inner scope ends before the valid record is applied; otherwise this object's
        // destructor would clear the global under it.
        AppliedShader applied(-1);
        EXPECT_FALSE(Shader_Set_Uniform_F(0, 1, v));
    }
    AppliedShader applied(index);
    // The table has one entry, so 0 is the only valid handle; -1 and 1 test both sides of the
    // range.
    EXPECT_FALSE(Shader_Set_Uniform_F(-1, 1, v));
    EXPECT_FALSE(Shader_Set_Uniform_F(1, 1, v));
    g_UsingGL2 = 0;
    EXPECT_FALSE(Shader_Set_Uniform_F(0, 1, v));
    g_UsingGL2 = 1;
    fakegl::ClearLog();
    EXPECT_TRUE(Shader_Set_Uniform_F(0, 1, v));
    // The value lands in the applied program, which is bound first.
    EXPECT_EQ(fakegl::Calls({"UseProgram", "Uniform1fv"}),
              (Log{Call("UseProgram", Shader_Get(index)->m_Program), Call("Uniform1fv", 0, 1, 1.0f)}));
}

// Shader_SetM only notes the wanted index and raises the dirty flag; the flush binds the program.
// This lets vertices already in the batch draw with the shader that was active when they were
// added.
TEST_F(ShaderBackendTest, TheUserProgramSwitchesAtTheNextFlushAndOnlyWhenItDiffers)
{
    const int a = AddShader("void main() {}\n");
    const int b = AddShader("void main() {}\n");
    const uint32_t programA = Shader_Get(a)->m_Program, programB = Shader_Get(b)->m_Program;
    fakegl::ClearLog();

    Shader_SetM(a);
    EXPECT_TRUE(g_ShaderDirtyM);
    EXPECT_TRUE(fakegl::Calls({"UseProgram"}).empty());
    Graphics::Flush();
    EXPECT_EQ(g_ActiveUserShaderM, a);
    EXPECT_FALSE(g_ShaderDirtyM);

    // Asking for b and back for a before a flush switches nothing.
    Shader_SetM(b);
    Shader_SetM(a);
    // The wanted index equals the active one again, so the flag must drop; the flush after it then
    // adds no UseProgram to the log compared below.
    EXPECT_FALSE(g_ShaderDirtyM);
    Graphics::Flush();

    Shader_SetM(b);
    Graphics::Flush();
    Shader_SetM(-1);
    Graphics::Flush();
    EXPECT_EQ(g_ActiveUserShaderM, -1);
    // Going back to the built-in shading binds nothing until a variation draws.
    EXPECT_EQ(fakegl::Calls({"UseProgram"}), (Log{Call("UseProgram", programA), Call("UseProgram", programB)}));

    // A pending shader splits the batch.
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    Shader_SetM(a);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    // The count is 3 and not 6: the second allocation found shader a pending and sent out the
    // first three vertices before starting again.
    EXPECT_EQ(g_CurrentVertexCount, 3);
    Graphics::ResetVBuffers();
}

// Walks through a release and a rebuild. Indices stay valid across the loss while the GL program
// names behind them change, so a kept program name goes stale but a kept index does not.
TEST_F(ShaderBackendTest, AContextLossRebuildsEveryProgramAndRebindsTheUserOne)
{
    const char* const kNames[] = {"in_Position"};
    const int index = AddShader("void main() {}\n", 1, kNames);
    Shader_SetM(index);
    Shader_Commit();
    const uint32_t oldProgram = Shader_Get(index)->m_Program;
    const uint32_t oldBuiltIn = Shader_Get(g_SVShaders[0])->m_Program;
    // Pretends that this variation already has the current matrices. Without this the -1 checked
    // at the end could just be its starting value.
    Shader_Get(g_SVShaders[0])->m_MatrixSetID = g_MatrixSetID;

    FreeShaderManagerResources();
    // The entry survives with a marker in place of its program, and its sources are what the
    // rebuild works from.
    EXPECT_EQ(Shader_Get(index)->m_Program, GLSL_RELEASED);
    EXPECT_EQ(g_currentNativeShaderID, 0u);
    fakegl::ClearLog();
    InitShaderManagerResources();

    const GLSLShader* rebuilt = Shader_Get(index);
    EXPECT_NE(rebuilt->m_Program, oldProgram);
    EXPECT_NE(Shader_Get(g_SVShaders[0])->m_Program, oldBuiltIn);
    EXPECT_EQ(g_currentNativeShaderID, rebuilt->m_Program);
    EXPECT_EQ(fakegl::Calls({"UseProgram"}).back(), Call("UseProgram", rebuilt->m_Program));
    // Declared attributes keep what the first link found.
    EXPECT_EQ(rebuilt->m_NumAttribs, 1);
    // The new program has not had the matrices yet.
    EXPECT_EQ(Shader_Get(g_SVShaders[0])->m_MatrixSetID, -1);
    // The rebuild binds the user program itself, so no switch may be left pending for the next
    // flush.
    EXPECT_FALSE(g_ShaderDirtyM);
    EXPECT_EQ(g_NextActiveUserShaderM, index);
}

// These four-argument overloads take a GL location, a component count and an element count, and
// they work with no shader applied. The first five calls each break one rule: an absent location,
// a size of 5, null data, a matrix size of 5 and again an absent location.
TEST_F(ShaderBackendTest, LocationSettersIgnoreAbsentUniformsAndBadShapes)
{
    const int32_t ints[4] = {1, 2, 3, 4};
    const float floats[16] = {};
    Shader_Set_Uniform_I(-1, 1, 1, ints);
    Shader_Set_Uniform_I(3, 5, 1, ints);
    Shader_Set_Uniform_I(3, 1, 1, nullptr);
    Shader_Set_Uniform_Matrix(3, 5, 1, floats);
    Shader_Set_Uniform_F(-1, 2, 1, floats);
    EXPECT_TRUE(g_fake.log.empty());
    Shader_Set_Uniform_I(3, 4, 1, ints);
    Shader_Set_Uniform_F(3, 2, 1, floats);
    Shader_Set_Uniform_Matrix(3, 3, 1, floats);
    EXPECT_EQ(g_fake.log, (Log{Call("Uniform4iv", 3, 1, 1, 2, 3, 4), Call("Uniform2fv", 3, 1, 0.0f, 0.0f),
                               Call("UniformMatrix3fv", 3, 1, 0, 0.0f)}));
}

TEST_F(ShaderBackendTest, ShaderFilesComeFromTheSaveAreaThenTheBundleBehindTheBuiltInHeaders)
{
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    const std::string root = testing::TempDir() + "shader_files." + std::to_string(getpid());
    const std::string game = root + "/game", save = root + "/save";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(save);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens the file.
    auto write = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
    write(game + "/v.vsh", "attribute vec3 in_Position;\nvoid main() {}\n");
    write(game + "/f.fsh", "uniform float u_Bundle;\nvoid main() {}\n");
    // The same name exists in both places with a different uniform, so the text that was loaded
    // tells which copy won. The vertex file exists only in the bundle and tests the fallback.
    write(save + "/f.fsh", "uniform float u_Saved;\nvoid main() {}\n");
    FileRoots roots(game, save);

    const int index = Shader_Load("v.vsh", "f.fsh");
    const GLSLShader* s = Shader_Get(index);
    ASSERT_NE(s, nullptr);
    const std::string vertex = s->m_pVertexSource, fragment = s->m_pFragmentSource;
    EXPECT_EQ(vertex, std::string(VS_Preamble_GL) + VS_Common + "attribute vec3 in_Position;\nvoid main() {}\n");
    // A reverse search limited to position 0 tests whether the text starts with the prefix.
    EXPECT_EQ(fragment.rfind(std::string(PS_Preamble_GL) + PS_Common, 0), 0u);
    EXPECT_NE(fragment.find("u_Saved"), std::string::npos);
    EXPECT_EQ(s->m_PosAttrib, 0);

    EXPECT_EQ(Shader_Load("v.vsh", "missing.fsh"), -1);
    EXPECT_EQ(Shader_Load(nullptr, "f.fsh"), -1);
    std::filesystem::remove_all(root);
}

}  // namespace
