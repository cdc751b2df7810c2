// Instruction families as tables of (program, the value it returns).
#include <cmath>

#include "vm_fixture.h"

namespace vm_test {
namespace {

// The expected result is a double whatever type the program returns, so a bool case states 0 or 1
// and an integer case its numeric value.
struct Case {
    const char* name;
    const char* program;
    double expected;
};

class Instructions : public VMTest {
protected:
    void Expect(const Case& c) { ExpectNumber(c.name, c.program, c.expected); }
};

TEST_F(Instructions, ConstantPushesOfEveryWidth)
{
    // The constants are picked to show a lost width or sign. -70000 does not fit in 16 bits, and
    // 5000000000 does not fit in 32: keeping only its low half would give 705032704. The -3 must
    // come out sign-extended.
    const Case cases[] = {
        {"real", "push.d 2.5\n ret.d", 2.5},
        {"float", "push.f 0.25\n ret.f", 0.25},
        {"int32", "push.i -70000\n ret.i", -70000},
        {"int64 as real", "push.l 5000000000\n conv.l.d\n ret.d", 5000000000.0},
        {"short in the word", "push.e -3\n conv.i.v\n ret.v", -3},
        {"immediate", "pushi.e 31000\n conv.i.v\n ret.v", 31000},
        {"bool", "push.b 1\n ret.b", 1},
    };
    for (const Case& c : cases) Expect(c);
}

TEST_F(Instructions, VariablesOfEachPlaceRoundTrip)
{
    // Each program writes a variable and reads it back through the stack. The first case reads
    // local.x twice and multiplies, so 4 gives 16, which also shows that a read does not use the
    // variable up. For an array element the index is pushed last, above the value on a write and
    // alone on a read.
    const Case cases[] = {
        {"local", "push.d 4\n conv.d.v\n pop.v.v local.x\n push.v local.x\n push.v local.x\n mul.v.v\n ret.v", 16},
        {"self", "push.d 3\n conv.d.v\n pop.v.v self.hp\n push.v self.hp\n ret.v", 3},
        {"other", "push.d 6\n conv.d.v\n pop.v.v other.hp\n push.v other.hp\n ret.v", 6},
        {"global", "push.d 9\n conv.d.v\n pop.v.v global.g\n push.v global.g\n ret.v", 9},
        {"int value first", "push.d 8\n pop.i.d self.speed\n push.v self.speed\n ret.v", 8},
        {"local by slot", "push.d 2\n conv.d.v\n pop.v.v local.y\n pushloc.v y\n ret.v", 2},
        {"local element", "push.d 5\n conv.d.v\n push.i 2\n pop.v.v local.a[]\n push.i 2\n push.v local.a[]\n ret.v", 5},
        {"static", "push.d 11\n conv.d.v\n pop.v.v static.s\n push.v static.s\n ret.v", 11},
    };
    for (const Case& c : cases) Expect(c);
    // The programs above could pass with reads and writes that agree on a wrong place, so the
    // instances are inspected directly. The same name hp must hold 3 in self and 6 in other.
    EXPECT_DOUBLE_EQ(Get(m_self, "hp").val, 3);
    EXPECT_DOUBLE_EQ(Get(m_other, "hp").val, 6);
    EXPECT_DOUBLE_EQ(Get(g_pGlobal, "g").val, 9);
    // The first case stored 4 in local.x; a local that leaked into the instance would show up here
    // as a set variable.
    EXPECT_EQ(Get(m_self, "x").kind, VALUE_UNSET) << "locals stay in the run";
}

TEST_F(Instructions, ArithmeticAndComparisonOfNumbers)
{
    // The left operand is pushed first, and the type suffixes name the top entry, the right
    // operand, first: mul.i.v takes an int above a value. Truncation goes toward zero, so -7 / 2
    // is -3 and not -4. In the tolerance cases a difference of 0.000001 counts as equal, and 0 / 0
    // on reals supplies the NaN.
    const Case cases[] = {
        {"add reals", "push.d 1.5\n push.d 2\n add.d.d\n ret.d", 3.5},
        {"sub order", "push.d 10\n push.d 4\n sub.d.d\n ret.d", 6},
        {"mul value by int", "push.d 3\n conv.d.v\n push.i 4\n mul.i.v\n ret.v", 12},
        {"div reals", "push.d 7\n push.d 2\n div.d.d\n ret.d", 3.5},
        {"int32 add wraps", "push.i 2147483647\n push.i 1\n add.i.i\n conv.i.d\n ret.d", -2147483648.0},
        {"int32 div truncates", "push.i -7\n push.i 2\n div.i.i\n conv.i.d\n ret.d", -3},
        {"lt", "push.d 1\n push.d 2\n cmp.d.d LT\n ret.b", 1},
        {"le within tolerance", "push.d 2.000001\n push.d 2\n cmp.d.d LE\n ret.b", 1},
        {"eq within tolerance", "push.d 1\n push.d 1.000001\n cmp.d.d EQ\n ret.b", 1},
        {"ne", "push.i 3\n push.i 4\n cmp.i.i NE\n ret.b", 1},
        {"ge", "push.d 1\n conv.d.v\n push.i 2\n cmp.i.v GE\n ret.b", 0},
        {"gt", "push.d 5\n push.d 2\n cmp.d.d GT\n ret.b", 1},
        {"nan is never less", "push.d 0\n push.d 0\n div.d.d\n push.d 5\n cmp.d.d LT\n ret.b", 0},
        {"real to bool", "push.d 0.51\n conv.d.b\n ret.b", 1},
        {"real to int32 truncates", "push.d -3.99\n conv.d.i\n ret.i", -3},
        {"int32 to value", "push.i 12\n conv.i.v\n ret.v", 12},
    };
    for (const Case& c : cases) Expect(c);
}

TEST_F(Instructions, BranchesDuplicatesAndSwaps)
{
    // In "dup two ints" the operand 1 copies two entries, giving 5 2 5 2; the subtraction leaves
    // 3, then 2 + 3 and 5 + 5 make 10. With a second operand dup swaps instead: 1 2 becomes 2 1,
    // so the subtraction gives 1 where the unswapped order would give -1. "discards" returns 4
    // only if popz.v and popz.i each remove exactly their own entry.
    const Case cases[] = {
        {"loop sums 1..10",
         "push.d 0\n conv.d.v\n pop.v.v local.s\n push.d 1\n conv.d.v\n pop.v.v local.i\n"
         "top:\n push.v local.i\n push.i 10\n cmp.i.v LE\n bf done\n"
         " push.v local.s\n push.v local.i\n add.v.v\n pop.v.v local.s\n"
         " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
         "done:\n push.v local.s\n ret.v",
         55},
        {"branch true", "push.e 1\n bt yes\n push.d 1\n ret.d\nyes:\n push.d 2\n ret.d", 2},
        {"branch false not taken", "push.e 1\n bf no\n push.d 1\n ret.d\nno:\n push.d 2\n ret.d", 1},
        {"dup real", "push.d 3\n dup.d 0\n add.d.d\n ret.d", 6},
        {"dup two ints", "push.i 5\n push.i 2\n dup.i 1\n sub.i.i\n conv.i.d\n add.d.i\n add.d.i\n ret.d", 10},
        {"swap ints", "push.i 1\n push.i 2\n dup.i 1 1\n sub.i.i\n conv.i.d\n ret.d", 1},
        {"swap values",
         "push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n dup.v 1 1\n sub.v.v\n ret.v", 1},
        {"discards", "push.d 4\n push.i 1\n push.d 9\n conv.d.v\n popz.v\n popz.i\n ret.d", 4},
    };
    for (const Case& c : cases) Expect(c);
}

TEST_F(Instructions, DuplicatedValuesHoldTheirOwnReferences)
{
    // One pushed value becomes two after dup.v 0 and four after dup.v 1, one for each of the four
    // pops. A duplicate that did not count its reference would leave the text released too early
    // when the locals are cleaned up.
    RValue result = Run(Code("push.s \"abc\"\n pop.v.s local.t\n push.v local.t\n dup.v 0\n dup.v 1\n"
                             " pop.v.v local.a\n pop.v.v local.b\n pop.v.v local.c\n pop.v.v local.d\n"
                             " push.v local.t\n ret.v"));
    // Each of t, a, b and c held the text; the run released all but the result.
    ASSERT_EQ(result.kind, VALUE_STRING);
    EXPECT_EQ(TextOf(result), "abc");
    // A higher count would mean that a local or a duplicate kept its reference past the end of the
    // run.
    EXPECT_EQ(result.pRefString->m_refCount, 1);
    FREE_RValue(&result);
}

TEST_F(Instructions, StringConstantsAreCopies)
{
    RValue first = Run(Code("push.s \"text\"\n pop.v.s local.t\n push.v local.t\n ret.v"));
    RValue second = Run(Code("push.s \"text\"\n pop.v.s local.t\n push.v local.t\n ret.v"));
    ASSERT_EQ(first.kind, VALUE_STRING);
    // The first result is still held while the second is made, so its address cannot have been
    // reused and different pointers do mean separate strings.
    EXPECT_NE(first.pRefString, second.pRefString);
    EXPECT_EQ(TextOf(second), "text");
    FREE_RValue(&first);
    FREE_RValue(&second);
}

TEST_F(Instructions, BreakCodes)
{
    // The 2-d case stores 7 at [1][2] and reads it from there. In the marker case the two reads of
    // brk -6 are added: 0 before brk -7 and 1 after it give 1, while a marker that never changed
    // would give 0 or 2.
    const Case cases[] = {
        {"prepare, write and read a 2-d element",
         "push.d 7\n conv.d.v\n push.i 1\n push.v local.a@g\n push.i 2\n brk -3\n"
         "push.i 1\n push.v local.a[]\n push.i 2\n brk -2\n ret.v",
         7},
        {"index check passes below 32000", "push.i 31999\n brk -1\n conv.i.d\n ret.d", 31999},
        {"undefined is nullish", "pop.v.u local.u\n push.v local.u\n brk -10\n conv.b.d\n ret.d", 1},
        {"the real 0 is not nullish", "push.d 0\n conv.d.v\n brk -10\n conv.b.d\n ret.d", 0},
        {"static marker: not ready, then ready", "brk -6\n conv.b.d\n brk -7\n brk -6\n conv.b.d\n add.d.d\n ret.d",
         1},
    };
    for (const Case& c : cases) Expect(c);
}

TEST_F(Instructions, IndexCheckReportsOutOfRange)
{
    // 32000 is the first index rejected, next to the 31999 that passes in BreakCodes. The popz.i
    // takes the checked index off the stack, as brk -1 leaves it there when it passes.
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"push.i 32000\n brk -1\n popz.i", "Array index must be < 32000"},
        {"push.i -1\n brk -1\n popz.i", "Array index must be positive"},
        // A code no handler knows never reaches the run.
        {"brk -20", "The bytecode of gml_Script_test cannot run: the break at offset 0 has the unknown code -20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> errors = RunCaptured(Code(c.program));
        // This has to be an ASSERT: with no report captured, errors[0] below would read past the
        // end of the vector.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.message);
    }
}

}  // namespace
}  // namespace vm_test
