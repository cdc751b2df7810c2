/*
 * Pins down the math unit's results to the last digit, along with its error texts, random draws
 * and registration order. Most tests go through the named built-ins by way of Result or Call,
 * which give the outcome as text with its kind in front, so a change from number to int64 or
 * string also fails. The ZTHVL_ functions are called directly, to show that the fast paths agree
 * with the built-ins. Settings such as the random seed, the seed guard and the epsilon are
 * globals, so the order of calls inside a test matters.
 */
#include <cmath>
#include <set>

#include "Files/Base/Common.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_Math.h"
#include "builtins_fixture.h"

using namespace builtins_test;

namespace {

class MathBuiltins : public BuiltinTest {
protected:
    void Register() override { InitMathFunctions(); }
};


}  // namespace

// The calculator draws and prints what these return: every digit matters.
TEST_F(MathBuiltins, ProjectRoadIsExact)
{
    // Worked rows: clamp(5, 10, 0) is first raised to 10 and then cut to 0. In lerp(1e16, 1.5, 1)
    // the difference rounds to -9999999999999998, because doubles of that size are 2 apart, and
    // adding 1e16 gives 2. Halves round to the even neighbour, so 0.5 gives 0 while 1.5 and 2.5
    // both give 2. With an even count median takes the upper of the two middle values, here 3.
    const Case cases[] = {
        {"clamp", {5, 0, 10}, "number 5"},
        {"clamp", {-1, 0, 10}, "number 0"},
        {"clamp", {11, 0, 10}, "number 10"},
        {"clamp", {5, 10, 0}, "number 0"},  // hi wins when the bounds cross
        {"clamp", {NAN, 0, 10}, "number nan"},
        {"lerp", {10, 20, 0.25}, "number 12.5"},
        {"lerp", {10, 20, 2}, "number 30"},
        {"lerp", {1e16, 1.5, 1}, "number 2"},  // (b - a) + a, not b
        {"frac", {2.75}, "number 0.75"},
        {"frac", {-2.75}, "number -0.75"},
        {"frac", {3}, "number 0"},
        {"frac", {INFINITY}, "number 0"},
        {"floor", {-0.5}, "number -1"},
        {"floor", {-1.5}, "number -2"},
        {"round", {0.5}, "number 0"},
        {"round", {1.5}, "number 2"},
        {"round", {2.5}, "number 2"},
        {"round", {-2.5}, "number -2"},
        {"round", {-0.4}, "number 0"},  // never -0
        {"round", {NAN}, "number -9.2233720368547758e+18"},
        {"round", {1e300}, "number -9.2233720368547758e+18"},
        {"mean", {}, "number 0"},
        {"mean", {1, 2}, "number 1.5"},
        {"mean", {0.1, 0.2, 0.3}, "number 0.20000000000000004"},  // summed first to last
        {"median", {1, 2, 3, 4}, "number 3"},
        {"median", {5}, "number 5"},
        {"median", {}, "number 0"},
        {"min", {2, 1, 1}, "number 1"},
        {"max", {}, "number 0"},
        {"min", {3, "2"}, "string 2"},  // kept whole, read as a number
        {"max", {V::Int64(1), 1.0}, "int64 1"},  // the first of equals wins
        {"min", {NAN, 1}, "number nan"},  // a NaN once kept stays
    };
    ExpectResults(cases);
}

TEST_F(MathBuiltins, RoundingPowersAndTrigonometry)
{
    // Screen y grows downwards, so a target at (0, 10) lies at 270 degrees and lengthdir_y(10, 90)
    // is -10. Angle differences fall in the range from -180 up to but not including 180: 10 - 350
    // = -340 becomes 20 after adding 360, and a half turn gives -180 in both directions. logn
    // takes the base first.
    const Case cases[] = {
        {"abs", {-0.0}, "number 0"},
        {"sign", {-0.0}, "number 0"},
        {"sign", {NAN}, "number -1"},
        {"sign", {3}, "number 1"},
        {"ceil", {1.2}, "number 2"},
        {"sqrt", {-0.0}, "number -0"},
        {"sqr", {-3}, "number 9"},
        {"ln", {0}, "number -inf"},
        {"log2", {8}, "number 3"},
        {"logn", {2, 8}, "number 3"},
        {"power", {2, 10}, "number 1024"},
        {"sin", {M_PI}, "number 0"},  // snapped, not 1.2e-16
        {"dcos", {90}, "number 0"},
        {"dsin", {30}, "number 0.49999999999999994"},
        {"arcsin", {1.000001}, "number 1.5707963267948966"},  // inside the widened domain
        {"darccos", {-1}, "number 180"},
        {"darctan2", {1, 1}, "number 45"},
        {"degtorad", {180}, "number 3.1415926535897931"},
        {"radtodeg", {M_PI}, "number 180"},
        {"point_distance", {0, 0, 3, 4}, "number 5"},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, "number 3"},
        {"dot_product", {1, 2, 3, 4}, "number 11"},
        {"dot_product_normalised", {2, 0, 0, 5}, "number 0"},
        {"point_direction", {0, 0, 0, 10}, "number 270"},
        {"point_direction", {0, 0, 0, -10}, "number 90"},
        {"point_direction", {0, 0, -1, 0}, "number 180"},
        {"point_direction", {5, 5, 5, 5}, "number 0"},
        {"point_direction", {0, 0, 1, 0}, "number -0"},
        {"lengthdir_x", {10, 90}, "number -0"},  // -4.37e-07 falls back to its whole part
        {"lengthdir_y", {10, 90}, "number -10"},
        {"angle_difference", {10, 350}, "number 20"},
        {"angle_difference", {350, 10}, "number -20"},
        {"angle_difference", {0, 180}, "number -180"},
        {"angle_difference", {180, 0}, "number -180"},
    };
    ExpectResults(cases);
}

TEST_F(MathBuiltins, DomainErrorsReportAndGiveZero)
{
    // The degree versions report under the radian names, so darcsin gives the arcsin text. NaN has
    // its own message for sqrt but shares the ordinary one for arccos.
    const struct {
        const char* name;
        double x;
        const char* error;
    } cases[] = {
        {"sqrt", -1, "Cannot apply sqrt to negative number."},
        {"sqrt", NAN, "Cannot apply sqrt to NaN"},
        {"arcsin", 1.1, "Error in function arcsin()."},
        {"darcsin", -1.1, "Error in function arcsin()."},
        {"arccos", NAN, "Error in function arccos()."},
        {"darccos", 2, "Error in function arccos()."},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Call(c.name, {c.x});
        EXPECT_EQ(outcome.result, "number 0") << c.name;
        // ASSERT stops the test here when no error came, since the next line would index an empty
        // list.
        ASSERT_EQ(outcome.errors.size(), 1u) << c.name;
        EXPECT_EQ(outcome.errors[0], c.error);
    }
    // An argument of the wrong kind is reported by the argument reader, with the position counted
    // from 1.
    const Outcome wrongKind = Call("floor", {V::Undefined()});
    ASSERT_EQ(wrongKind.errors.size(), 1u);
    EXPECT_EQ(wrongKind.errors[0], "floor argument 1 incorrect type (undefined) expecting a Number (ZTGR)");
}

TEST_F(MathBuiltins, EpsilonSettingAcceptsOnlyZeroToBelowOneAndTellsCompiledCode)
{
    // The variable is static because the lambda captures nothing, yet must still write to it.
    static double s_told = -1;
    g_pSetCompiledVar = [](int index, void* value) {
        if (index == 1) s_told = *static_cast<double*>(value);
    };
    // Zero is accepted but stored as the floor 1e-11, which prints as 9.9999999999999994e-12 with
    // 17 digits. The same value reaches the hook under index 1.
    Result("math_set_epsilon", {0});
    EXPECT_EQ(Result("math_get_epsilon"), "number 9.9999999999999994e-12");
    EXPECT_EQ(s_told, 1e-11);
    // 1 and -0.1 both lie outside the accepted range, so the stored 1e-11 must survive the two
    // calls.
    Result("math_set_epsilon", {1});
    Result("math_set_epsilon", {-0.1});
    EXPECT_EQ(g_HVLMathEpsilon, 1e-11);
    // sin(0.4) is about 0.389, below the new epsilon of 0.5, and therefore snaps to 0.
    Result("math_set_epsilon", {0.5});
    // A wide epsilon snaps more trigonometric results to zero.
    EXPECT_EQ(Result("sin", {0.4}), "number 0");
    // The hook is taken away so that later tests do not call into this one's lambda.
    g_pSetCompiledVar = nullptr;
}

TEST_F(MathBuiltins, RandomDrawsFollowTheSeed)
{
    Result("random_set_seed", {1234});
    EXPECT_EQ(Result("random_get_seed"), "number 1234");
    std::vector<std::string> first;
    // The names must run in the same order in both loops, because each draw moves the generator
    // on. The bounds 100 and -5 are given high to low on purpose.
    for (const char* name : {"random", "irandom", "random_range", "irandom_range"})
        first.push_back(Result(name, {100, -5}));
    Result("random_set_seed", {1234});
    std::vector<std::string> again;
    for (const char* name : {"random", "irandom", "random_range", "irandom_range"})
        again.push_back(Result(name, {100, -5}));
    EXPECT_EQ(first, again);

    // Bounds are inclusive and may come in either order; negative n counts down.
    std::set<std::string> seen;
    // Two hundred draws make a missing value practically impossible with three candidates, and the
    // fixed seed above keeps the sequence the same from run to run.
    for (int i = 0; i < 200; ++i) seen.insert(Result("irandom_range", {3, 1}));
    EXPECT_EQ(seen, (std::set<std::string>{"number 1", "number 2", "number 3"}));
    seen.clear();
    for (int i = 0; i < 200; ++i) seen.insert(Result("irandom", {-3}));
    EXPECT_EQ(seen, (std::set<std::string>{"number 0", "number -1", "number -2", "number -3"}));
    EXPECT_EQ(Result("irandom", {0}), "number 0");

    // The ends of the 64-bit range do not overflow.
    Result("irandom", {V::Int64(INT64_MAX)});
    // This range spans 2^64 values, one more than an unsigned 64-bit count can hold. The results
    // are not compared; the calls just have to complete.
    Result("irandom_range", {V::Int64(INT64_MIN), V::Int64(INT64_MAX)});
}

TEST_F(MathBuiltins, ReadOnlySeedIsReported)
{
    g_randomSeedGuard = true;
    const Outcome set = Call("random_set_seed", {7});
    const Outcome randomize = Call("randomize");
    // The guard is lowered before the assertions, because a failing ASSERT leaves the function at
    // once and would keep the seed read-only for later tests.
    g_randomSeedGuard = false;
    ASSERT_EQ(set.errors.size(), 1u);
    EXPECT_EQ(set.errors[0], "The random number seed is set to be read-only");
    ASSERT_EQ(randomize.errors.size(), 1u);
}

TEST_F(MathBuiltins, ChooseKeepsTheArgumentWholeAndStaysInRange)
{
    std::set<std::string> seen;
    // The candidates have three different kinds, so the expected texts show that choose hands back
    // the argument itself and not a number made from it.
    for (int i = 0; i < 100; ++i) seen.insert(Result("choose", {"a", V::Int64(2), {3}}));
    EXPECT_EQ(seen, (std::set<std::string>{"string a", "int64 2", "array [ 3 ]"}));
    EXPECT_EQ(Result("choose"), "number 0");

    // The fast path picks from the values given, never past them.
    ZTRValue a(1.0), b(2.0);
    ZTRValue* values[2] = {&a, &b};
    ZTRValue result;
    for (int i = 0; i < 50; ++i) {
        ZTHVL_choose(result, 2, values);
        EXPECT_TRUE(result.val == 1.0 || result.val == 2.0);
    }
}

TEST_F(MathBuiltins, FastPathsMatchTheirBuiltins)
{
    ZTRValue three(3.0), two("2", false), one(1.0);
    ZTRValue* values[3] = {&three, &two, &one};
    ZTRValue result;
    // A count of 2 leaves the third value out: the smaller of 3 and "2" is the string, and it is
    // returned as a string. With all three values the maximum is 3, and a count of 0 gives the
    // number 0.
    ZTHVL_min(result, 2, values);
    EXPECT_EQ(Show(result), "string 2");
    ZTHVL_max(result, 3, values);
    EXPECT_EQ(result.val, 3.0);
    ZTHVL_min(result, 0, values);
    EXPECT_EQ(Show(result), "number 0");

    EXPECT_EQ(ZTHVL_point_direction(0, 0, 0, 10), 270.0f);
    EXPECT_EQ(ZTHVL_lengthdir_y(10, 90), -10.0f);
    EXPECT_EQ(ZTHVL_sins(M_PI), 0.0);
    EXPECT_EQ(ZTHVL_sign(-2), -1.0);
    EXPECT_EQ(iScript_Random(0), 0);  // no range to draw from
    for (int i = 0; i < 50; ++i) {
        // iScript_Random leaves its bound out, so -4 gives 0 to -3, whereas irandom below includes
        // its bound and 2 can come up.
        const int64_t r = iScript_Random(-4);
        EXPECT_TRUE(r <= 0 && r > -4) << r;
        const double d = ZTHVL_irandom(2);
        EXPECT_TRUE(d >= 0 && d <= 2) << d;
    }
}

TEST_F(MathBuiltins, RegistersTheWholeUnitInOrder)
{
    // The total catches an added or lost row, and the sampled indices catch a shift in between. An
    // argument count of -1 marks functions such as mean, which the tests above call with none, two
    // and three values.
    EXPECT_EQ(the_numb, 171);
    const struct {
        int index;
        const char* name;
        int argc;
    } rows[] = {
        {0, "is_bool", 1},          {14, "method", 2},          {22, "array_length", 1},
        {35, "array_create", -1},   {63, "@@array_set_owner@@", 1}, {64, "random", 1},
        {71, "randomise", 0},       {104, "mean", -1},          {107, "clamp", 3},
        {108, "lerp", 3},           {111, "string", -1},        {147, "string_split", -1},
        {154, "point_distance", 4}, {170, "weak_ref_any_alive", -1},
    };
    for (const auto& row : rows) {
        ASSERT_LT(row.index, the_numb);
        EXPECT_STREQ(the_functions[row.index].f_name, row.name);
        EXPECT_EQ(the_functions[row.index].f_argnumb, row.argc) << row.name;
    }
    // Aliases are one handler registered twice.
    int a = -1, b = -1;
    ASSERT_TRUE(Code_Function_Find("dot_product_normalised", &a));
    ASSERT_TRUE(Code_Function_Find("dot_product_normalized", &b));
    EXPECT_EQ(the_functions[a].f_routine, the_functions[b].f_routine);
    // The second spelling sits directly after the first, so inserting a row between them would
    // fail here.
    EXPECT_EQ(b, a + 1);
}
