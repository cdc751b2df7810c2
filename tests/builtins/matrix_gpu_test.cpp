/*
 * Tests the matrix, light, GPU state, platform and time source built-ins together with the modes
 * and global stacks they depend on. MatrixAndGpu registers three units in the new timing mode and
 * empties the matrix and state stacks before each test, since both live in globals. Tests mostly
 * compare results as text; where the exact digits or the identity of an array matter, they call
 * the handler or the compiled-call entry directly. Warnings that go to the debug console are
 * caught through a temporary file. TimeSourceRows registers the time unit alone.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Metro.h"
#include "Files/Function/Function_Time.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Runner/Runner_Form.h"
#include "builtins_fixture.h"

using namespace builtins_test;

namespace {

// Sixteen values, row after row; a translation would stand in the last row, at indices 12 to 14.
const char kMatrixIdentity[] = "array [ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]";

class MatrixAndGpu : public BuiltinTest {
protected:
    void Register() override
    {
        // The flag has to be up before Init3DFunctions runs, because that call picks its rows by
        // it: 12 without the flag, 100 with it.
        g_isVarnel = true;
        Init3DFunctions();
        InitMetroFunctions();
        InitDataStructuresFunctions();
    }
    void SetUp() override
    {
        BuiltinTest::SetUp();
        // Both stacks outlive a test, so leftover pushes would shift the depth checks of the next
        // one.
        g_matstacktop = 0;
        g_States.Reset();
        g_States.m_StackDepth = 0;
    }
    void TearDown() override
    {
        // Register raised this flag; lowering it keeps later tests in the same process out of the
        // new timing mode.
        g_isVarnel = false;
        BuiltinTest::TearDown();
    }
    // Gives the first error text, or "(none)" when the call reported nothing, so success and
    // failure can be compared in the same way. The call's result is dropped.
    std::string Error(const char* name, std::initializer_list<V> arguments = {})
    {
        Outcome outcome = Call(name, arguments);
        return outcome.errors.empty() ? "(none)" : outcome.errors[0];
    }
    // What the debug console printed while `calls` ran.
    template <typename Calls>
    static std::string ConsoleOf(Calls calls)
    {
        // The process id keeps test processes running at the same time from writing to the same
        // file.
        const std::string path = ::testing::TempDir() + "console_" + std::to_string(getpid()) + ".txt";
        // A file left behind by an earlier run would otherwise be read back as this run's output
        // when `calls` prints nothing.
        std::remove(path.c_str());
        g_fInhibitDefaultOutput = true;
        g_DebugConsoleOutput = true;
        // The global borrows the characters of `path`, so it must be set back to null before this
        // function returns.
        g_DebugConsoleOutputFileName = path.c_str();
        calls();
        g_DebugConsoleOutput = false;
        g_DebugConsoleOutputFileName = nullptr;
        g_fInhibitDefaultOutput = false;
        // If nothing was printed there may be no file; the read then adds nothing and the result
        // is an empty string, which the push test relies on.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path.c_str());
        return text.str();
    }
};

TEST_F(MatrixAndGpu, RegistrationCountsFollowTheTimingMode)
{
    // Emptying the table before each registration makes the_numb the size of one unit and not a
    // running total.
    FINALIZE_Code_Function();
    g_isVarnel = false;
    // A colour that differs from white shows that the old mode leaves the drawing colour alone.
    Draw_Color = 0xFF102030u;
    Init3DFunctions();
    EXPECT_EQ(the_numb, 12);
    EXPECT_EQ(Draw_Color, 0xFF102030u);
    FINALIZE_Code_Function();
    g_isVarnel = true;
    Init3DFunctions();
    EXPECT_EQ(the_numb, 100);
    // The new-timing mode starts drawing in white.
    EXPECT_EQ(Draw_Color, 0xFFFFFFFFu);
    FINALIZE_Code_Function();
    InitTimeFunctions();
    EXPECT_EQ(the_numb, 21);
    FINALIZE_Code_Function();
    InitMetroFunctions();
    EXPECT_EQ(the_numb, 54);
    FINALIZE_Code_Function();
    // Puts the fixture's three units back in place of the Metro rows, so teardown meets the usual
    // table.
    Register();
}

TEST_F(MatrixAndGpu, MatrixBuiltinsFollowTheRowVectorConvention)
{
    // The offset 10, 20, 30 fills the last row because a vertex is a row multiplied from the left.
    const V translate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    const V scale = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    // matrix_build takes position, rotation and scale, three numbers each. In the product the
    // offsets become 10 * 2 = 20, 20 * 3 = 60 and 30 * 4 = 120; the other order would leave them
    // at 10, 20, 30. A fourth vertex component of 0 switches the translation off and gives a
    // result of four elements. With the one-element array, x is 1 * 2 = 2 and the rest is 0.
    const Case cases[] = {
        {"matrix_build_identity", {}, kMatrixIdentity},
        {"matrix_build", {10, 20, 30, 0, 0, 0, 2, 3, 4}, "array [ 2,0,0,0,0,3,0,0,0,0,4,0,10,20,30,1 ]"},
        // Translation first, then the scale: the translation row is scaled.
        {"matrix_multiply", {translate, scale}, "array [ 2,0,0,0,0,3,0,0,0,0,4,0,20,60,120,1 ]"},
        {"matrix_transform_vertex", {translate, 1, 2, 3}, "array [ 11,22,33 ]"},
        {"matrix_transform_vertex", {translate, 1, 2, 3, 0}, "array [ 1,2,3,0 ]"},
        // A short array: the missing elements count as zero.
        {"matrix_transform_vertex", {V::Array({2}), 1, 2, 3}, "array [ 2,0,0 ]"},
        {"matrix_stack_is_empty", {}, "number 1"},
    };
    ExpectResults(cases);

    // A -90 degree turn about z takes (1, 0, 0) to (about 0, -1, 0).
    std::vector<RValue> args;
    // The handlers are called directly from here on, since a quarter turn may leave tiny
    // remainders where text would demand exact zeros.
    RValue m;
    SetUndefined(&m);
    {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find("matrix_build", &id));
        std::vector<RValue> buildArgs;
        for (double d : {0.0, 0.0, 0.0, 0.0, 0.0, 90.0, 1.0, 1.0, 1.0}) buildArgs.push_back(V(d).Make());
        the_functions[id].f_routine(m, nullptr, nullptr, 9, buildArgs.data());
    }
    ASSERT_EQ(m.kind, VALUE_ARRAY);
    // Row 0 should be about (0, -1, 0) and row 1 should start with 1. Checking both signs tells
    // this turn from the opposite one.
    EXPECT_NEAR(REAL_RValue(Array_GetEntry(m.pRefArray, 0)), 0.0, 1e-6);
    EXPECT_NEAR(REAL_RValue(Array_GetEntry(m.pRefArray, 1)), -1.0, 1e-6);
    EXPECT_NEAR(REAL_RValue(Array_GetEntry(m.pRefArray, 4)), 1.0, 1e-6);
    // The matrix is released through `args` in the last loop, so m is not freed separately.
    args.push_back(m);
    for (double d : {1.0, 0.0, 0.0}) args.push_back(V(d).Make());
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("matrix_transform_vertex", &id));
    RValue out;
    SetUndefined(&out);
    the_functions[id].f_routine(out, nullptr, nullptr, 4, args.data());
    ASSERT_EQ(out.kind, VALUE_ARRAY);
    EXPECT_NEAR(REAL_RValue(Array_GetEntry(out.pRefArray, 0)), 0.0, 1e-6);
    EXPECT_NEAR(REAL_RValue(Array_GetEntry(out.pRefArray, 1)), -1.0, 1e-6);
    FREE_RValue(&out);
    for (RValue& a : args) FREE_RValue(&a);
}

// Through the compiled call a matrix result refills the array its result
// value held when no other value holds it, so no script can tell; an array
// held elsewhere, of another length or holding other kinds is left as it was.
TEST_F(MatrixAndGpu, MatrixResultsRefillOnlyArraysNothingElseHolds)
{
    // EXPECT is used because ASSERT cannot appear in a lambda that returns a value; an unknown
    // name yields -1.
    const auto id = [](const char* name) {
        int index = -1;
        EXPECT_TRUE(Code_Function_Find(name, &index)) << name;
        return index;
    };
    const int identity = id("matrix_build_identity");
    const int build = id("matrix_build");
    const int transform = id("matrix_transform_vertex");
    ZTRValue parts[9] = {ZTRValue(10.0), ZTRValue(20.0), ZTRValue(30.0), ZTRValue(0.0), ZTRValue(0.0),
                         ZTRValue(0.0),  ZTRValue(2.0),  ZTRValue(3.0),  ZTRValue(4.0)};
    ZTRValue* buildArgs[9];
    for (int i = 0; i < 9; ++i) buildArgs[i] = &parts[i];
    const auto text = [](const RValue& v) { return builtins_test::Show(v); };

    ZTRValue m;
    ZTHVL_CallLegacyFunction(nullptr, nullptr, m, 0, identity, nullptr);
    // The array's address is kept so that a refill, which has the same address, can be told from a
    // new array.
    RefDynamicArrayOfRValue* const first = m.pRefArray;
    ZTHVL_CallLegacyFunction(nullptr, nullptr, m, 9, build, buildArgs);
    EXPECT_EQ(m.pRefArray, first) << "refilled";
    // One holder before and one after: the refill must neither add nor lose a reference.
    EXPECT_EQ(Array_GetRef(first), 1);
    EXPECT_EQ(text(m), "array [ 2,0,0,0,0,3,0,0,0,0,4,0,10,20,30,1 ]");

    RValue held;
    SetUndefined(&held);
    // A second holder now shares the array. Writing the identity into it would change `held` as
    // well, so the next call has to make a new one.
    COPY_RValue(&held, &m);
    ZTHVL_CallLegacyFunction(nullptr, nullptr, m, 0, identity, nullptr);
    EXPECT_NE(m.pRefArray, first) << "another value holds the old one";
    EXPECT_EQ(text(held), "array [ 2,0,0,0,0,3,0,0,0,0,4,0,10,20,30,1 ]");
    FREE_RValue(&held);

    // m holds 16 elements at this point and the transform yields 3, so the lengths differ although
    // m is the sole holder.
    RefDynamicArrayOfRValue* const second = m.pRefArray;
    ZTRValue x(1.0), y(2.0), z(3.0);
    ZTRValue matrix;
    ZTHVL_CallLegacyFunction(nullptr, nullptr, matrix, 0, identity, nullptr);
    ZTRValue* transformArgs[4] = {&matrix, &x, &y, &z};
    ZTHVL_CallLegacyFunction(nullptr, nullptr, m, 4, transform, transformArgs);
    EXPECT_NE(m.pRefArray, second) << "of another length";
    EXPECT_EQ(text(m), "array [ 1,2,3 ]");

    RefDynamicArrayOfRValue* const third = m.pRefArray;
    // Length and holder now fit, which leaves the string in element 1 as the one reason not to
    // refill.
    ZTCreateString(&third->m_Array[1], "text");
    ZTHVL_CallLegacyFunction(nullptr, nullptr, m, 4, transform, transformArgs);
    EXPECT_NE(m.pRefArray, third) << "holding a string";
    EXPECT_EQ(text(m), "array [ 1,2,3 ]");
}

TEST_F(MatrixAndGpu, MatrixErrors)
{
    // One element short of a matrix. With type 3 the type error wins, so the type is checked
    // before the array; with the valid type 2 the length is what gets reported.
    const V fifteen = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(Error("matrix_set", {3, fifteen}), "Illegal matrix type");
    EXPECT_EQ(Error("matrix_get", {-1}), "Illegal matrix type");
    EXPECT_EQ(Error("matrix_set", {2, fifteen}), "Illegal matrix");
    EXPECT_EQ(Error("matrix_set", {2, 5}), "Illegal argument type, expecting matrix");
    EXPECT_EQ(Error("matrix_multiply", {fifteen}), "Illegal argument count expected 2 got 1");
    EXPECT_EQ(Error("matrix_multiply", {fifteen, fifteen}), "Illegal matrix expected array with 16 elements");
    EXPECT_EQ(Error("matrix_build", {1, 2, 3}), "Illegal argument count or type");
    EXPECT_EQ(Error("matrix_build_projection_perspective", {0, 1, 1, 10}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
}

TEST_F(MatrixAndGpu, MatrixStackHoldsFiftyPushesAndResetsOnEmptyPop)
{
    // A push multiplies onto the current top: after two pushes the diagonal is 2 * 2 = 4, while
    // the corner stays 1 * 1 = 1.
    const V twice = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    EXPECT_EQ(Error("matrix_stack_push", {twice}), "(none)");
    EXPECT_EQ(Error("matrix_stack_push", {twice}), "(none)");
    EXPECT_EQ(Result("matrix_stack_top"), "array [ 4,0,0,0,0,4,0,0,0,0,4,0,0,0,0,1 ]");
    EXPECT_EQ(Result("matrix_stack_clear"), "undefined undefined");
    // Pushing without an argument is allowed and also uses up a level. The 51st push is refused
    // and leaves the top at 50.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Error("matrix_stack_push"), "(none)") << i;
    EXPECT_EQ(Error("matrix_stack_push"), "matrix_stack_push() - stack is full");
    EXPECT_EQ(g_matstacktop, 50);
    for (int i = 0; i < 50; ++i) Call("matrix_stack_pop");
    EXPECT_EQ(Result("matrix_stack_is_empty"), "number 1");
    // A set on the empty stack replaces the bottom matrix without adding a level, so the pop that
    // follows finds nothing to remove and puts the identity back.
    EXPECT_EQ(Error("matrix_stack_set", {twice}), "(none)");
    Call("matrix_stack_pop");
    EXPECT_EQ(Result("matrix_stack_top"), kMatrixIdentity);
    EXPECT_EQ(Result("matrix_stack_is_empty"), "number 1");
}

TEST_F(MatrixAndGpu, LightsAreKeptInTheTable)
{
    // The alpha byte is zero here but reads back as 255: 0xFFFF8040 is the 4294934592 expected
    // below.
    const int colour = 0x00FF8040;
    // The length of 2 is brought to 1 and the sign is turned, so z = 2 is stored as -1.
    Call("draw_light_define_direction", {0, 0, 0, 2, colour});
    EXPECT_EQ(Result("draw_light_get", {0}), "array [ 0,0,0,0,-1,1,4294934592 ]");
    // A zero direction stays zero rather than becoming NaN.
    Call("draw_light_define_direction", {1, 0, 0, 0, colour});
    EXPECT_EQ(Result("draw_light_get", {1}), "array [ 0,0,0,0,0,1,4294934592 ]");
    // The point light keeps its position and its range of 50 as given. Element 0 of the reading
    // follows the enable call, and 0xFF becomes 0xFF0000FF, which is 4278190335.
    Call("draw_light_define_point", {2, 1, 2, 3, 50, 0xFF});
    Call("draw_light_enable", {2, 1});
    EXPECT_EQ(Result("draw_light_get", {2}), "array [ 1,1,1,2,3,50,4278190335 ]");
    EXPECT_EQ(Error("draw_light_get", {8}), "draw_light_get() - light index out of range");
    EXPECT_EQ(Error("draw_light_enable", {-1, 1}), "Light index out of range - must be between 0 and 7 (inclusive)");
}

TEST_F(MatrixAndGpu, GpuStatesRoundTrip)
{
    // The rows run in order and build on one another. Separate blend factors make the simple mode
    // read -1, and the unknown mode 7 falls back to 0. Fog colour 0x123456 gains full alpha and
    // reads 4279383126. Switching fog off through an array changes just the first element; colour
    // and distances stay. An anisotropy of 0 is ignored, so 4 remains.
    const Case cases[] = {
        {"gpu_set_blendmode", {1}, "number -1"},
        {"gpu_get_blendmode", {}, "number 1"},
        {"gpu_set_blendmode_ext_sepalpha", {5, 2, 2, 2}, "number -1"},
        {"gpu_get_blendmode", {}, "number -1"},
        {"gpu_set_blendmode", {7}, "number -1"},
        {"gpu_get_blendmode", {}, "number 0"},
        {"gpu_set_colourwriteenable", {1, 0, 1, 0}, "number -1"},
        {"gpu_get_colourwriteenable", {}, "array [ 1,0,1,0 ]"},
        {"gpu_set_fog", {1, 0x123456, 10, 100}, "number -1"},
        {"gpu_get_fog", {}, "array [ 1,4279383126,10,100 ]"},
        {"gpu_set_fog", {V::Array({0, 0x999999, 0, 0})}, "number -1"},
        {"gpu_get_fog", {}, "array [ 0,4279383126,10,100 ]"},
        {"gpu_set_texfilter_ext", {8, 1}, "number -1"},
        {"gpu_get_texfilter_ext", {9}, "number 0"},
        {"gpu_set_tex_max_aniso", {4}, "number -1"},
        {"gpu_set_tex_max_aniso", {0}, "number -1"},
        {"gpu_get_tex_max_aniso", {}, "number 4"},
        {"gpu_set_tex_mip_bias_ext", {3, 0.5}, "number -1"},
        {"gpu_get_tex_mip_bias_ext", {3}, "number 0.5"},
    };
    ExpectResults(cases);
    EXPECT_EQ(Error("gpu_set_blendmode_ext", {V::Array({1})}),
              "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    EXPECT_EQ(Error("gpu_get_zfunc", {1}), "gpu_get_zfunc() - shouldn't take any arguments");
}

TEST_F(MatrixAndGpu, StateMapRoundTripSkipsBadStages)
{
    // The call without a stage reaches the separate stages too, as the entry mipmip7 shows below.
    Call("gpu_set_tex_min_mip", {2});
    Call("gpu_set_cullmode", {2});
    const std::string map = Result("gpu_get_state");
    ASSERT_EQ(map.rfind("number ", 0), 0u);
    // The map id follows the seven characters of "number ", which the assertion above has just
    // confirmed.
    const int id = std::stoi(map.substr(7));
    EXPECT_EQ(Result("ds_map_size", {id}), "number 98");
    EXPECT_EQ(Result("ds_map_find_value", {id, "mipmip7"}), "number 2");
    // Both states are moved away from the saved values, so the 2s read later can have come only
    // from the map.
    Call("gpu_set_tex_min_mip", {0});
    Call("gpu_set_cullmode", {0});
    // Stage 12 must not be cut down to stage 1, whose bias is checked to be still 0. The value
    // under magfilter3x does arrive: stage 3 reads 1 afterwards.
    Call("ds_map_add", {id, "mipbias12", 3});
    Call("ds_map_add", {id, "magfilter3x", 1});
    EXPECT_EQ(Result("gpu_set_state", {id}), "number -1");
    EXPECT_EQ(Result("gpu_get_cullmode"), "number 2");
    EXPECT_EQ(Result("gpu_get_tex_min_mip_ext", {7}), "number 2");
    EXPECT_EQ(Result("gpu_get_texfilter_ext", {3}), "number 1");
    EXPECT_EQ(Result("gpu_get_tex_mip_bias_ext", {1}), "number 0");
    EXPECT_EQ(Error("gpu_set_state", {12345}), "gpu_set_state() - ds_map index is invalid");
    // The map returned by gpu_get_state belongs to the caller and stays until it is destroyed.
    Call("ds_map_destroy", {id});
}

TEST_F(MatrixAndGpu, PushAndPopRestoreStates)
{
    Call("gpu_set_cullmode", {1});
    Call("gpu_push_state");
    Call("gpu_set_cullmode", {2});
    EXPECT_EQ(Result("gpu_get_cullmode"), "number 2");
    Call("gpu_pop_state");
    EXPECT_EQ(Result("gpu_get_cullmode"), "number 1");
    // Slot 0 still holds mode 1 from the push above, so changing to 2 makes its return visible.
    Call("gpu_set_cullmode", {2});
    // Below the bottom: the line, the depth stays 0 and slot 0 comes back.
    EXPECT_EQ(ConsoleOf([&] { Call("gpu_pop_state"); }), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(g_States.m_StackDepth, 0);
    EXPECT_EQ(Result("gpu_get_cullmode"), "number 1");
    // 31 pushes fill the stack; the 32nd is refused with its line.
    EXPECT_EQ(ConsoleOf([&] {
                  // The depth is 0 here, so these pushes end exactly at 31 and must print nothing.
                  for (int i = 0; i < 31; ++i) Call("gpu_push_state");
              }),
              "");
    EXPECT_EQ(ConsoleOf([&] { Call("gpu_push_state"); }), "GPU state stack has run out of space\n");
    // The refused push leaves the depth where it was.
    EXPECT_EQ(g_States.m_StackDepth, 31);
}

TEST_F(MatrixAndGpu, OtherPlatformsSayTheyAreUnsupported)
{
    // Both calls still return 0 as a value, and their lines appear in the order of the calls.
    const std::string console = ConsoleOf([&] {
        EXPECT_EQ(Result("win8_device_touchscreen_available"), "number 0");
        EXPECT_EQ(Result("uwp_appbar_add_element", {1, 2, 3, 4, 5, 6, 7}), "number 0");
    });
    EXPECT_EQ(console, "Windows8 functionality not supported\nWindows UWP functionality not supported\n");
}

class TimeSourceRows : public BuiltinTest {
protected:
    void Register() override { InitTimeFunctions(); }
};

TEST_F(TimeSourceRows, CountsAreCheckedBeforeAnyArgumentIsRead)
{
    // 0 is the empty case, while 3 and 8 lie just outside the accepted 4 to 7 on either side. One
    // error per call shows that the handler stops after the count check.
    for (int count : {0, 3, 8}) {
        std::vector<RValue> args;
        for (int i = 0; i < count; ++i) args.push_back(V(1).Make());
        Outcome o = CallWith("time_source_create", args);
        EXPECT_EQ(o.result, "number -1") << count;
        ASSERT_EQ(o.errors.size(), 1u) << count;
        EXPECT_EQ(o.errors[0], "time_source_create: 4-7 arguments are required");
    }
    Outcome later = Call("call_later", {1});
    EXPECT_EQ(later.result, "number -1");
    EXPECT_EQ(later.errors.size(), 1u);
    EXPECT_EQ(Call("time_source_destroy").errors.size(), 1u);
    // at(0) throws if no error was reported, where plain indexing would read past an empty list.
    EXPECT_EQ(Call("time_source_reconfigure", {1, 2}).errors.at(0),
              "time_source_reconfigure: 4-7 arguments are required");
    // Both conversions divide 60 by the argument: 60 / 0.5 = 120, and a tempo of 0 gives infinity
    // without an error.
    const Case cases[] = {
        {"time_seconds_to_bpm", {0.5}, "number 120"},
        {"time_bpm_to_seconds", {0}, "number inf"},
    };
    ExpectResults(cases);
}

}  // namespace
