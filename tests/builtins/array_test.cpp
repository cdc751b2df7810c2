/*
 * Runs the array built-ins by name over tables of literal arguments and compares the shown result,
 * the first argument after the call and the first reported error with each row. Compiled callbacks
 * wrapped as method values play the part of script functions. Some of them also log their
 * arguments to g_calls, which lets a test check the order of the calls as well as the outcome.
 * That log is global, so SetUp empties it and a test that makes several logged calls clears it in
 * between. The last test calls the window computation directly and needs no registry.
 */
#include <string>
#include <vector>

#include "Files/Function/Function_Math.h"
#include "builtins_fixture.h"

using namespace builtins_test;

namespace {

// Every call of the compiled callbacks below, as "name(arguments)".
std::vector<std::string> g_calls;

// Joins all argc arguments, so the log also shows how many values the built-in passed: element 7
// at index 2 becomes "7,2".
std::string ArgsText(int argc, ZTRValue** args)
{
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) text += ",";
        // A new buffer for each argument keeps earlier text out of this one.
        ZTRenderBuffer rendered(16);
        rendered.Render(args[i]);
        text += rendered.Text();
    }
    return text;
}

// Reads val without looking at the kind, so the arrays given to it must hold reals. The call is
// logged before the answer is known, so misses appear in g_calls too.
ZTRValue& IsSix(CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    g_calls.push_back("six(" + ArgsText(argc, args) + ")");
    result = ZTRValue(args[0]->val == 6.0);
    return result;
}

// The cast is needed because % does not take doubles. Comparing with != 0 also accepts negative
// odd numbers, as -3 % 2 is -1.
ZTRValue& IsOdd(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    result = ZTRValue(static_cast<int64_t>(args[0]->val) % 2 != 0);
    return result;
}

// In the array_copy_while row 1,2,5,1 the 5 fails this test and ends the copy, so the last 1 is
// left out although it would pass.
ZTRValue& IsSmall(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    result = ZTRValue(args[0]->val < 3);
    return result;
}

// The first argument is the running total and the second the current element. The index that
// follows goes into the log but not into the sum.
ZTRValue& Add(CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    g_calls.push_back("add(" + ArgsText(argc, args) + ")");
    result = ZTRValue(args[0]->val + args[1]->val);
    return result;
}

ZTRValue& Twice(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    result = ZTRValue(args[0]->val * 2);
    return result;
}

// For array_create_ext the first argument is the index, so each element's value shows which slot
// it was made for: slot 2 must hold 20.
ZTRValue& TenTimes(CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    g_calls.push_back("ten(" + ArgsText(argc, args) + ")");
    result = ZTRValue(args[0]->val * 10);
    return result;
}

// Orders by descending value.
ZTRValue& Descending(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // A positive answer puts the first argument after the second: for 1 and 5 it is 4, so 5 comes
    // first.
    result = ZTRValue(args[1]->val - args[0]->val);
    return result;
}

// Registers the math area alone, so each name in the tables has to come from InitMathFunctions;
// another name fails as not registered.
class ArrayBuiltins : public BuiltinTest {
protected:
    void Register() override { InitMathFunctions(); }
    void SetUp() override
    {
        BuiltinTest::SetUp();
        // The log outlives the fixture object, so calls from an earlier test would otherwise show
        // up in this one.
        g_calls.clear();
    }
    // Wraps a compiled function so that it can stand in a table row like a literal. The method
    // value is not released here; the literal keeps it and Make() copies from it for the call.
    V Method(PFUNC_ZTScript function)
    {
        RValue method = MethodOf(function);
        return V::Raw(method);
    }
};

// Unlike Case, a row can also expect an error and a changed first argument, which is how the
// in-place built-ins are checked.
struct ArrayCase {
    const char* name;
    // Held as literals because a call releases its arguments; RUN_CASES makes new values from
    // them.
    std::vector<V> args;
    const char* result;
    const char* first;  // the first argument after the call; null: not checked
    const char* error;  // null: no error
};

// The result is compared in error rows too, so a built-in must also leave the right value behind
// when it reports. Errors after the first are not looked at.
void Check(ArrayBuiltins& test, const ArrayCase& c, Outcome outcome)
{
    EXPECT_EQ(outcome.result, c.result) << c.name;
    if (c.first != nullptr) {
        EXPECT_EQ(outcome.first, c.first) << c.name;
    }
    if (c.error == nullptr) {
        // The message is built only on failure, when the list has an entry, so front() is valid
        // there.
        EXPECT_TRUE(outcome.errors.empty()) << c.name << ": " << outcome.errors.front();
    } else {
        // Stops before front() would read an empty list. It leaves this function only, so the
        // remaining rows still run.
        ASSERT_FALSE(outcome.errors.empty()) << c.name;
        EXPECT_EQ(outcome.errors.front(), c.error);
    }
}

}  // namespace

// Expanded inside the test body because CallWith is a protected member that a free function could
// not reach. CallWith releases the arguments, so the loop has nothing to free.
#define RUN_CASES(cases)                                                          \
    for (const ArrayCase& c : cases) {                                                 \
        std::vector<RValue> args;                                                 \
        for (const V& a : c.args) args.push_back(a.Make());                       \
        Check(*this, c, CallWith(c.name, args));                                  \
    }

// Counts and sizes are limited rather than refused: a negative size gives an empty array, and
// copying 5 elements from index 1 of 1,2,3 takes the two that exist, turning 9 into 9,2,3. The
// array_equals row with 1 and 1.000001 relies on the epsilon of 0.00001 set by the fixture, since
// the difference is 0.000001.
TEST_F(ArrayBuiltins, CreateCopyResizeAndLength)
{
    const ArrayCase cases[] = {
        {"array_create", {3}, "array [ 0,0,0 ]", nullptr, nullptr},
        {"array_create", {2, "x"}, "array [ \"x\",\"x\" ]", nullptr, nullptr},
        {"array_create", {0, 5}, "array [  ]", nullptr, nullptr},
        {"array_create", {-1}, "array [  ]", nullptr, nullptr},
        {"array_create", {}, "array [  ]", nullptr, nullptr},
        {"array_length", {V{1, 2, 3}}, "number 3", nullptr, nullptr},
        {"array_length", {7}, "undefined undefined", nullptr, nullptr},
        {"array_length_2d", {V{1, V{1, 2}}, 1}, "number 2", nullptr, nullptr},
        {"array_length_2d", {V{1, V{1, 2}}, 5}, "number 0", nullptr, nullptr},
        {"array_height_2d", {"no"}, "number 0", nullptr, nullptr},
        {"array_copy", {V{9}, 1, V{1, 2, 3}, 1, 5}, "undefined undefined", "array [ 9,2,3 ]", nullptr},
        {"array_copy", {V{9}, 0, 3}, "undefined undefined", nullptr, "array_copy :: takes 5 arguments"},
        {"array_copy", {V{9}, 0, 3, 0, 1}, "undefined undefined", nullptr, "array_copy :: argument 2 is not an array"},
        {"array_resize", {V{1}, 3}, "undefined undefined", "array [ 1,0,0 ]", nullptr},
        {"array_resize", {V{1, "a"}, 0}, "undefined undefined", "array [  ]", nullptr},
        {"array_resize", {V{1, "a"}, -4}, "undefined undefined", "array [  ]", nullptr},
        {"array_resize", {5, 1}, "undefined undefined", nullptr, "array_resize :: argument 0 is not an array"},
        {"array_equals", {V{1, V{2}}, V{1, V{2}}}, "bool 1", nullptr, nullptr},
        {"array_equals", {V{1}, V{1.000001}}, "bool 1", nullptr, nullptr},
        {"array_equals", {V{1}, V{1, 2}}, "bool 0", nullptr, nullptr},
        {"array_equals", {V{1}, V{"1"}}, "bool 1", nullptr, nullptr},
        {"array_equals", {V{1}, 1}, "undefined undefined", nullptr, "array_equals :: argument 1 is not an array"},
        {"array_concat", {V{1}, V{"a", 2}, V{}}, "array [ 1,\"a\",2 ]", nullptr, nullptr},
        {"array_concat", {V{1}, 2}, "array [  ]", nullptr, "array_concat :: argument 0 is not an array"},
        {"array_concat", {V{1}}, "array [  ]", nullptr, "array_concat :: needs at least 2 arguments to operate on"},
        {"array_first", {V{4, 5}}, "number 4", nullptr, nullptr},
        {"array_last", {V{4, 5}}, "number 5", nullptr, nullptr},
        {"array_last", {V{}}, "undefined undefined", nullptr, nullptr},
        {"array_first", {3}, "undefined undefined", nullptr, "array_find_index :: argument 0 is not an array"},
    };
    RUN_CASES(cases);
}

// Moves two elements from index 0 to index 1 of the same array. A plain front-to-back copy would
// overwrite the 2 before reading it and give 1,1,1; the right answer is 1,1,2.
TEST_F(ArrayBuiltins, CopyWithinOneArrayMovingUpIsSafe)
{
    RValue a = V{1, 2, 3}.Make();
    // Built by hand because two array literals would make two separate arrays, and source and
    // destination would not overlap.
    std::vector<RValue> args = {a, V(1).Make(), a, V(0).Make(), V(2).Make()};
    COPY_RValue(&args[2], &a);
    CallWith("array_copy", args);
    EXPECT_EQ(Show(a), "array [ 1,1,2 ]");
    FREE_RValue(&a);
}

// Inserting at 5 into a two-element array fills indices 2 to 4 with zeros first. Deleting 10
// elements from index 1 of three removes the two that are there. An index equal to the length is
// accepted and deletes nothing, while one beyond it is an error. The row with 7 and -1 fixes the
// order of the checks: the negative index is reported before the missing array.
TEST_F(ArrayBuiltins, PushPopInsertDelete)
{
    const ArrayCase cases[] = {
        {"array_push", {V{1}, 2, "b"}, "undefined undefined", "array [ 1,2,\"b\" ]", nullptr},
        {"array_pop", {V{1, "z"}}, "string z", "array [ 1 ]", nullptr},
        {"array_pop", {V{}}, "undefined undefined", "array [  ]", nullptr},
        {"array_insert", {V{1, 2}, 5, "x"}, "undefined undefined", "array [ 1,2,0,0,0,\"x\" ]", nullptr},
        {"array_insert", {V{1, 2}, 1, "x", "y"}, "undefined undefined", "array [ 1,\"x\",\"y\",2 ]", nullptr},
        {"array_insert", {V{1, 2}, 1}, "undefined undefined", "array [ 1,2 ]", nullptr},
        {"array_insert", {7, -1, 1}, "undefined undefined", nullptr, "array_insert :: base index cannot be negative"},
        {"array_delete", {V{1, 2, 3}, 1, 10}, "undefined undefined", "array [ 1 ]", nullptr},
        {"array_delete", {V{1, "two", 3}, 1, 1}, "undefined undefined", "array [ 1,3 ]", nullptr},
        {"array_delete", {V{1, 2, 3}, 3, 1}, "undefined undefined", "array [ 1,2,3 ]", nullptr},
        {"array_delete", {V{1, 2, 3}, 4, 1}, "undefined undefined", nullptr,
         "array_delete :: index is not within the array bounds"},
        {"array_delete", {V{1}, 0, -1}, "undefined undefined", nullptr, "array_delete :: count delete cannot be negative"},
    };
    RUN_CASES(cases);
}

// Reading past the end reports an error and gives 0, while array_set past the end grows the array
// and fills the gap with zeros. The pre form answers with the new value and the post form with the
// old one; the post form does not grow the array. In the array_set_2D row, 7 grows to three
// entries and the last becomes a row of its own.
TEST_F(ArrayBuiltins, ElementAccessAndItsMessages)
{
    // V::Array is used where the outer array has a single element that is itself an array; plain
    // braces could lose that nesting.
    const ArrayCase cases[] = {
        {"array_get", {V{5, 6}, 1}, "number 6", nullptr, nullptr},
        {"array_get", {V{5, 6}, 2}, "number 0", nullptr, "array_get :: Index [2] out of range [2]"},
        {"array_get", {3, 0}, "undefined undefined", nullptr, "array_get :: argument 0 is not an array 0(00000000)"},
        {"array_set", {V{5}, 2, "x"}, "undefined undefined", "array [ 5,0,\"x\" ]", nullptr},
        {"array_set", {V{5}, 2}, "undefined undefined", nullptr, "array_set :: takes 3 arguments"},
        {"array_set", {4, 2, 1}, "undefined undefined", nullptr, "array_set :: argument 0 is not an array"},
        {"array_set_pre", {V{5}, 0, 9}, "number 9", "array [ 9 ]", nullptr},
        {"array_set_post", {V{5}, 0, 9}, "number 5", "array [ 9 ]", nullptr},
        {"array_set_post", {V{5}, 3, 9}, "number 0", "array [ 5 ]", "array_set_post :: variable Index [3] out of range [1]"},
        {"array_get_2D", {V{V{1, 2}, 3}, 0, 1}, "number 2", nullptr, nullptr},
        {"array_get_2D", {V{V{1, 2}, 3}, 1, 0}, "undefined undefined", nullptr,
         "array_get_2D :: first referenced entry is not an array"},
        {"array_get_2D", {V::Array({V{1, 2}}), 0, 4}, "number 0", nullptr, "array_get_2d :: variable Index [4] out of range [2]"},
        {"array_set_2D", {V{7}, 2, 1, "q"}, "undefined undefined", "array [ 7,0,[ 0,\"q\" ] ]", nullptr},
        {"array_set_2D", {V{7}, 0, 1}, "undefined undefined", nullptr, "array_set_2d :: takes 4 arguments"},
        {"array_set_2D_pre", {V::Array({V{1}}), 0, 0, 4}, "number 4", "array [ [ 4 ] ]", nullptr},
        {"array_set_2D_post", {V::Array({V{1}}), 0, 0, 4}, "number 1", "array [ [ 4 ] ]", nullptr},
    };
    RUN_CASES(cases);
}

// The write at index 3 grows the array from two to four elements, and the change must be visible
// in holder itself.
TEST_F(ArrayBuiltins, ElementAccessFollowsAPointerToTheHoldingValue)
{
    RValue holder = V{1, 2}.Make();
    RValue pointer;
    // Filled in by hand, as no literal makes a value of pointer kind.
    pointer.ptr = &holder;
    pointer.flags = 0;
    pointer.kind = VALUE_PTR;
    std::vector<RValue> args = {pointer, V(3).Make(), V("z").Make()};
    CallWith("array_set", args);
    EXPECT_EQ(Show(holder), "array [ 1,2,0,\"z\" ]");
    // The argument list held a pointer to holder, not its array value, so the test releases the
    // array itself.
    FREE_RValue(&holder);
}

// The second argument is either a flag, true for ascending and false for descending, or a method
// whose sign decides the order. The sort works in place, so the order is checked in the first
// argument.
TEST_F(ArrayBuiltins, SortOrdersByFlagOrCompareFunction)
{
    const ArrayCase cases[] = {
        {"array_sort", {V{3, 1, 2}, V::Bool(true)}, "undefined undefined", "array [ 1,2,3 ]", nullptr},
        {"array_sort", {V{3, 1, 2}, V::Bool(false)}, "undefined undefined", "array [ 3,2,1 ]", nullptr},
        {"array_sort", {V{"b", "a", "c"}, V::Bool(true)}, "undefined undefined", "array [ \"a\",\"b\",\"c\" ]", nullptr},
        {"array_sort", {V{1, 5, 3}, Method(Descending)}, "undefined undefined", "array [ 5,3,1 ]", nullptr},
        {"array_sort", {2, V::Bool(true)}, "undefined undefined", nullptr, "array_delete :: argument 0 is not an array"},
    };
    RUN_CASES(cases);
}

// Offset -1 with length -4 walks 4,3,2,1, so the odd values come out as 3,1. The ext forms write
// into the source array and return a count: filtering 1,2,3,4 puts 1,3 in front, returns 2 and
// leaves the old tail 3,4. Mapping from offset 1 returns the window alone, not the untouched first
// element. Reducing a single element gives that element, and reducing an empty array gives
// undefined.
TEST_F(ArrayBuiltins, FunctionalFamilyVisitsItsWindow)
{
    const ArrayCase cases[] = {
        {"array_find_index", {V{5, 6, 7}, Method(IsSix)}, "number 1", nullptr, nullptr},
        {"array_find_index", {V{5, 6, 7}, Method(IsSix), 5}, "number -1", nullptr, nullptr},  // offset clamped to 2
        {"array_any", {V{5, 6}, Method(IsSix)}, "bool 1", nullptr, nullptr},
        {"array_any", {V{}, Method(IsSix)}, "bool 0", nullptr, nullptr},
        {"array_all", {V{6, 6}, Method(IsSix)}, "bool 1", nullptr, nullptr},
        {"array_all", {V{6, 5}, Method(IsSix)}, "bool 0", nullptr, nullptr},
        {"array_filter", {V{1, 2, 3, 4}, Method(IsOdd)}, "array [ 1,3 ]", nullptr, nullptr},
        {"array_filter", {V{1, 2, 3, 4}, Method(IsOdd), -1, -4}, "array [ 3,1 ]", nullptr, nullptr},
        {"array_filter_ext", {V{1, 2, 3, 4}, Method(IsOdd)}, "number 2", "array [ 1,3,3,4 ]", nullptr},
        {"array_map", {V{1, 2, 3}, Method(Twice), 1}, "array [ 4,6 ]", nullptr, nullptr},
        {"array_map_ext", {V{1, 2, 3}, Method(Twice)}, "number 3", "array [ 2,4,6 ]", nullptr},
        {"array_copy_while", {V{1, 2, 5, 1}, Method(IsSmall)}, "array [ 1,2 ]", nullptr, nullptr},
        {"array_reduce", {V{4}, Method(Add)}, "number 4", nullptr, nullptr},
        {"array_reduce", {V{}, Method(Add), 10}, "undefined undefined", nullptr, nullptr},
        {"array_foreach", {V{1}, 99999.5}, "undefined undefined", nullptr,
         "attempting to call invalid function with script index 99999"},
        {"array_map", {V{1}, "f"}, "array [  ]", nullptr, "array_filter :: argument 1 is neither a method or a function"},
        {"array_any", {4, Method(IsSix)}, "bool 0", nullptr, "array_any :: argument 0 is not an array"},
    };
    RUN_CASES(cases);
}

TEST_F(ArrayBuiltins, CallsCarryElementAndIndexInWindowOrder)
{
    Call("array_find_index", {V{5, 6, 7}, Method(IsSix), -1, -3});
    // The walk starts at the last element and stops at the first match, so the 5 at index 0 is
    // never passed.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"six(7,2)", "six(6,1)"}));

    // Call does not empty the log, so the previous entries would be compared again.
    g_calls.clear();
    EXPECT_EQ(Result("array_reduce", {V{1, 2, 3}, Method(Add)}), "number 6");
    // Without a starting value the first element serves as the total and the calls begin at index
    // 1: 1+2 is 3, then 3+3 is 6.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"add(1,2,1)", "add(3,3,2)"}));

    g_calls.clear();
    EXPECT_EQ(Result("array_create_ext", {3, Method(TenTimes)}), "array [ 0,10,20 ]");
    // The slots are filled from the highest index down, though the finished array reads in index
    // order. A callback with side effects would notice the difference.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ten(2)", "ten(1)", "ten(0)"}));
}

// Distinct values come back sorted, not in order of appearance. array_unique_ext puts the three
// distinct values in front and leaves the fourth slot as it was, hence 1,2,3,2. Offset 2 with
// length -2 visits 3 then 2, and reversing that gives 2,3. The in-place reverse with 1 and 2 swaps
// the middle pair and keeps both ends.
TEST_F(ArrayBuiltins, DistinctValuesReverseAndWindows)
{
    const ArrayCase cases[] = {
        {"array_unique", {V{3, 1, 3, 2}}, "array [ 1,2,3 ]", nullptr, nullptr},
        {"array_unique", {V{1, 1.000001}}, "array [ 1 ]", nullptr, nullptr},
        {"array_unique_ext", {V{3, 1, 3, 2}}, "number 3", "array [ 1,2,3,2 ]", nullptr},
        {"array_union", {V{2, 1}, V{3, 1}}, "array [ 1,2,3 ]", nullptr, nullptr},
        {"array_union", {V{2}, 3}, "array [  ]", nullptr, "array_union :: argument 1 is not an array"},
        {"array_intersection", {V{1, 2, 2}, V{2, 3}}, "array [ 2 ]", nullptr, nullptr},
        {"array_intersection", {V{1, 1}, V{2, 1}, V{1}}, "array [ 1 ]", nullptr, nullptr},
        {"array_reverse", {V{1, 2, 3}, 2, -2}, "array [ 2,3 ]", nullptr, nullptr},
        {"array_reverse", {V{1, 2, 3}}, "array [ 3,2,1 ]", nullptr, nullptr},
        {"array_reverse_ext", {V{1, 2, 3, 4}}, "number 4", "array [ 4,3,2,1 ]", nullptr},
        {"array_reverse_ext", {V{1, 2, 3, 4}, 1, 2}, "number 2", "array [ 1,3,2,4 ]", nullptr},
    };
    RUN_CASES(cases);
}

// Two different arrays are neither before the other, so they count as one value.
TEST_F(ArrayBuiltins, DistinctArraysCountAsOneValue)
{
    // Comparing an array with a number reports an error, yet the result still holds one value.
    const ArrayCase cases[] = {
        {"array_unique", {V{V{1}, V{2}}}, "array [ [ 1 ] ]", nullptr, nullptr},
        {"array_unique", {V{V{1}, 1}}, "array [ [ 1 ] ]", nullptr, "Illegal array use"},
    };
    RUN_CASES(cases);
}

// The refusal must be the first error reported by each of the four built-ins.
TEST_F(ArrayBuiltins, ImmutableArraysRefuseResizing)
{
    for (const char* name : {"array_resize", "array_insert", "array_delete", "array_sort"}) {
        RValue a = V{1, 2}.Make();
        // The flag sits on the array object, not on the value, so the copy placed in args carries
        // it too.
        a.pRefArray->m_arrayFlags |= ARRAY_FLAG_IMMUTABLE;
        // One list suits all four names: a size, an index with a value, an index with a count, or
        // a sort flag.
        std::vector<RValue> args = {a, V(1).Make(), V(1).Make()};
        const Outcome outcome = CallWith(name, args);
        ASSERT_FALSE(outcome.errors.empty()) << name;
        EXPECT_EQ(outcome.errors[0], "Unable to resize an immutable array") << name;
    }
}

// A negative offset counts from the end, so -1 of 3 starts at 2, and -10 is held at 0. Length -5
// from index 1 leaves two visits, 1 and 0. Fractions are cut off: 1.9 and 2.9 act as 1 and 2.
TEST(ArrayWindow, OffsetsClampAndNegativeLengthsRunBackwards)
{
    const struct {
        int length;
        double offset, count;
        int start, visits, step;
    } cases[] = {
        {3, 0, 3, 0, 3, 1},  {3, 5, 3, 2, 1, 1},  {3, -1, -3, 2, 3, -1}, {3, -10, 1, 0, 1, 1},
        {3, 1, -5, 1, 2, -1}, {0, 0, 5, 0, 0, 1}, {4, 1.9, 2.9, 1, 2, 1},
    };
    for (const auto& c : cases) {
        // The braces zero the remaining fields, as only val is assigned below.
        RValue offset{}, count{};
        offset.val = c.offset;
        count.val = c.count;
        int start, visits, step;
        computeIterationValues(c.length, &offset, &count, start, visits, step);
        EXPECT_EQ(start, c.start) << c.offset;
        EXPECT_EQ(visits, c.visits) << c.offset << " " << c.count;
        EXPECT_EQ(step, c.step);
    }
}
