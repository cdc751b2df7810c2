// Instruction sequences the interpreter runs as one step (a variable read
// with a constant and an operator or a comparison and branch, an operator
// whose result goes to a local, element reads and writes of a local, script
// calls and returns, x = x op (y op c)): each gives what its instructions give
// one by one, with values of every kind, entered at its start or in its middle.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Debug/Debugger.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/blocks_in_use.h"
#include "support/console_copy.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

struct SequenceCase {
    const char* name;
    std::string program;
    double expected;
};

// Programs that first set local x to a value of each kind.
const char* const kRealX = "push.d 4\n conv.d.v\n pop.v.v local.x\n";
const char* const kBoolX = "push.b 1\n pop.v.b local.x\n";
const char* const kInt64X = "push.l 4\n pop.v.l local.x\n";
const char* const kNaNX = "push.d 0\n push.d 0\n div.d.d\n conv.d.v\n pop.v.v local.x\n";

class Sequences : public VMTest {
protected:
    void Expect(const SequenceCase& c) { ExpectNumber(c.name, c.program, c.expected); }
};

// Branches to 1 when taken, else 0.
std::string Taken(const char* setup, const char* compare, const char* branch)
{
    return std::string(setup) + "push.v local.x\n" + compare + "\n" + branch +
           " yes\n push.d 0\n ret.d\nyes:\n push.d 1\n ret.d";
}

TEST_F(Sequences, VariableAgainstConstantBranches)
{
    const SequenceCase cases[] = {
        {"real less", Taken(kRealX, "push.i 5\n cmp.i.v LT", "bt"), 1},
        {"real not less", Taken(kRealX, "push.i 4\n cmp.i.v LT", "bt"), 0},
        {"branch on false", Taken(kRealX, "push.i 4\n cmp.i.v LT", "bf"), 1},
        {"equal within tolerance", Taken(kRealX, "push.d 4.000001\n cmp.d.v EQ", "bt"), 1},
        {"not equal beyond it", Taken(kRealX, "push.d 4.1\n cmp.d.v NE", "bt"), 1},
        {"less or equal", Taken(kRealX, "push.i 4\n cmp.i.v LE", "bt"), 1},
        {"greater or equal", Taken(kRealX, "push.i 5\n cmp.i.v GE", "bt"), 0},
        {"greater", Taken(kRealX, "push.d 3.5\n cmp.d.v GT", "bt"), 1},
        {"bool as 1", Taken(kBoolX, "push.i 1\n cmp.i.v EQ", "bt"), 1},
        {"int64", Taken(kInt64X, "push.i 5\n cmp.i.v LT", "bt"), 1},
        {"nan is never less", Taken(kNaNX, "push.i 5\n cmp.i.v LT", "bt"), 0},
        {"nan is never greater or equal", Taken(kNaNX, "push.i 5\n cmp.i.v GE", "bt"), 0},
    };
    for (const SequenceCase& c : cases) Expect(c);
}

TEST_F(Sequences, VariableOperatorsGiveTheOperatorsResults)
{
    const SequenceCase cases[] = {
        {"real times constant", std::string(kRealX) + "push.v local.x\n push.d 0.5\n mul.d.v\n ret.v", 2},
        {"real minus int", std::string(kRealX) + "push.v local.x\n push.i 1\n sub.i.v\n ret.v", 3},
        {"real over zero", std::string(kRealX) + "push.v local.x\n push.i 0\n div.i.v\n ret.v", INFINITY},
        {"bool plus constant", std::string(kBoolX) + "push.v local.x\n push.d 0.5\n add.d.v\n ret.v", 1.5},
        {"int64 times constant", std::string(kInt64X) + "push.v local.x\n push.d 0.5\n mul.d.v\n ret.v", 2},
        {"two variables",
         std::string(kRealX) + "push.d 3\n conv.d.v\n pop.v.v local.y\n push.v local.x\n push.v local.y\n sub.v.v\n"
                               " ret.v",
         1},
        {"a variable and an int64 one",
         std::string(kInt64X) + "push.d 3\n conv.d.v\n pop.v.v local.y\n push.v local.y\n push.v local.x\n"
                                " div.v.v\n ret.v",
         0.75},
        {"result into a local",
         std::string(kRealX) + "push.d 1\n conv.d.v\n pop.v.v local.s\n push.v local.s\n push.v local.x\n"
                               " push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.s\n push.v local.s\n ret.v",
         3},
        {"result over a string local",
         std::string(kRealX) + "push.s \"text\"\n pop.v.s local.s\n push.d 1\n conv.d.v\n push.v local.x\n"
                               " add.v.v\n pop.v.v local.s\n push.v local.s\n ret.v",
         5},
        {"int64 into a local",
         std::string(kInt64X) + "push.d 1\n conv.d.v\n push.v local.x\n add.v.v\n pop.v.v local.s\n"
                                " push.v local.s\n ret.v",
         5},
        {"increment of an int64", std::string(kInt64X) + "push.v local.x\n push.e 1\n add.i.v\n pop.v.v local.x\n"
                                                         " push.v local.x\n ret.v",
         5},
        {"increment of a bool", std::string(kBoolX) + "push.v local.x\n push.e 1\n add.i.v\n pop.v.v local.x\n"
                                                      " push.v local.x\n ret.v",
         2},
    };
    for (const SequenceCase& c : cases) Expect(c);
}

TEST_F(Sequences, EnteringASequenceInItsMiddleRunsTheRest)
{
    // The branch lands on the constant of "read x, constant, operator": the
    // value already on the stack is the left operand.
    const SequenceCase cases[] = {
        {"operator", std::string(kRealX) + "push.d 10\n conv.d.v\n push.e 1\n bt mid\n popz.v\n push.v local.x\n"
                                           "mid:\n push.d 2\n mul.d.v\n ret.v",
         20},
        {"comparison", std::string(kRealX) + "push.d 10\n conv.d.v\n push.e 1\n bt mid\n popz.v\n push.v local.x\n"
                                             "mid:\n push.i 5\n cmp.i.v GT\n bt yes\n push.d 0\n ret.d\n"
                                             "yes:\n push.d 1\n ret.d",
         1},
        {"increment", std::string(kRealX) + "push.d 10\n conv.d.v\n push.e 1\n bt mid\n popz.v\n push.v local.x\n"
                                            "mid:\n push.e 1\n add.i.v\n pop.v.v local.x\n push.v local.x\n ret.v",
         11},
    };
    for (const SequenceCase& c : cases) Expect(c);
}

TEST_F(Sequences, ElementsOfALocalArray)
{
    const std::string fill = "push.d 7\n conv.d.v\n push.i 3\n pop.v.v local.a[]\n";
    const SequenceCase cases[] = {
        {"plain element", fill + "push.d 2\n conv.d.v\n push.i 1\n pop.v.v local.a[]\n push.i 1\n push.v local.a[]\n"
                                 " push.i 3\n push.v local.a[]\n add.v.v\n ret.v",
         9},
        {"new elements read as 0", fill + "push.i 0\n push.v local.a[]\n ret.v", 0},
        {"element over a string", fill + "push.s \"12\"\n pop.v.s local.t\n push.v local.t\n push.i 2\n"
                                         " pop.v.v local.a[]\n push.d 5\n conv.d.v\n push.i 2\n pop.v.v local.a[]\n"
                                         " push.i 2\n push.v local.a[]\n ret.v",
         5},
        {"growing write", fill + "push.d 4\n conv.d.v\n push.i 9\n pop.v.v local.a[]\n push.i 9\n"
                                 " push.v local.a[]\n ret.v",
         4},
    };
    for (const SequenceCase& c : cases) Expect(c);

    // A string element is a copy of its own.
    RValue result = Run(Code(fill + "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n push.i 0\n pop.v.v local.a[]\n"
                                    " push.i 0\n push.v local.a[]\n ret.v"));
    EXPECT_EQ(TextOf(result), "ab");
    FREE_RValue(&result);
}

TEST_F(Sequences, ElementReadsOutsideTheArrayAreReported)
{
    for (const char* index : {"3", "-1"}) {
        SCOPED_TRACE(index);
        const std::vector<std::string> messages =
            RunCaptured(Code(std::string("push.d 1\n conv.d.v\n push.i 2\n pop.v.v local.a[]\n push.i ") + index +
                             "\n push.v local.a[]\n ret.v"));
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().find("out of range"), std::string::npos) << messages.back();
    }
}

TEST_F(Sequences, ArgumentsOfEveryKindReachTheOperators)
{
    const std::string a0 = "arg.#" + std::to_string(g_nStartGlobalVariables + 2);
    CCode* code = Code(".args 1\n push.v " + a0 + "\n push.i 2\n cmp.i.v LT\n bf big\n push.v " + a0 +
                       "\n push.d 10\n add.d.v\n ret.v\nbig:\n push.v " + a0 + "\n push.e 1\n sub.i.v\n ret.v");
    const struct {
        RValue argument;
        double expected;
    } cases[] = {
        {Real(1), 11}, {Real(5), 4}, {Real(1, VALUE_BOOL), 11}, {Int32(7), 6}, {MakeValue(VALUE_INT64, 1), 11},
    };
    for (const auto& c : cases) {
        RValue result = Run(code, {c.argument});
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), c.expected) << c.argument.kind;
    }
}

TEST_F(Sequences, CalledScriptsReturnTheirVariablesAsTheyHoldThem)
{
    // "read a variable; return" inside a call: plain values, strings (which
    // keep their references), arguments past those given, and locals.
    DeclareScripts({"echo", "second", "named", "twice"});
    DefineScript("echo", ".args 1\n .flags 4\n push.v " + ArgRef(0) + "\n ret.v");
    DefineScript("second", ".args 2\n .flags 4\n push.v " + ArgRef(1) + "\n ret.v");
    // An operator's result returned at once: numbers, and strings the operator joins.
    DefineScript("twice", ".args 1\n push.v " + ArgRef(0) + "\n call.i echo 1\n push.v " + ArgRef(0) +
                              "\n call.i echo 1\n add.v.v\n ret.v");
    DefineScript("named", ".locals 1\n push.s \"kept\"\n pop.v.s local.n\n push.v local.n\n ret.v");

    const SequenceCase numbers[] = {
        {"real argument", "push.d 2.5\n conv.d.v\n call.i echo 1\n ret.v", 2.5},
        {"bool argument", "push.b 1\n conv.b.v\n call.i echo 1\n push.d 1\n add.d.v\n ret.v", 2},
        {"operator result", "push.d 2.5\n conv.d.v\n call.i twice 1\n ret.v", 5},
        {"nested returns", "push.d 3\n conv.d.v\n call.i echo 1\n call.i echo 1\n push.d 1\n add.d.v\n ret.v", 4},
    };
    for (const SequenceCase& c : numbers) Expect(c);

    RValue missing = Run(Code("push.d 1\n conv.d.v\n call.i second 1\n ret.v"));
    EXPECT_EQ(missing.kind, VALUE_UNDEFINED);
    const struct {
        const char* program;
        const char* text;
    } texts[] = {
        {"push.s \"text\"\n conv.s.v\n call.i echo 1\n ret.v", "text"},
        {"call.i named 0\n ret.v", "kept"},
        {"push.s \"ab\"\n conv.s.v\n call.i twice 1\n ret.v", "abab"},
    };
    for (const auto& t : texts) {
        RValue text = Run(Code(t.program));
        EXPECT_EQ(TextOf(text), t.text) << t.program;
        FREE_RValue(&text);
    }
}

// A program and the fast step it must take: the first of its cases and their number.
struct StepCase {
    std::string name;
    std::string program;
    int step;
    int steps;
};

// What one run left: its value (as text) and the errors it reported.
struct LoopOutcome {
    std::string value;
    std::vector<std::string> messages;
};

class LocalUpdates : public Sequences {
protected:
    // Runs code in the fast loop, which takes the sequences as one step, and
    // in the debugging loop (a debug server present), which runs every
    // instruction through its handler.
    LoopOutcome RunIn(CCode* code, bool debugLoop)
    {
        RValue result = Undefined();
        LoopOutcome out;
        {
            LoopChoice loop(debugLoop);
            out.messages = RunCaptured(code, &result);
        }
        out.value = ValueText(result);
        // An array shows its elements.
        if ((result.kind & MASK_KIND_RVALUE) == VALUE_ARRAY && result.pRefArray != nullptr)
            for (int32_t k = 0; k < result.pRefArray->m_length && result.pRefArray->m_Array != nullptr; ++k)
                out.value += " " + ValueText(result.pRefArray->m_Array[k]);
        FREE_RValue(&result);
        return out;
    }
    static std::string ValueText(RValue value)
    {
        std::string text = std::to_string(value.kind) + ":" + TextOf(value);
        if (KindInSet(value.kind, KIND_MASK_NUMERIC)) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", REAL_RValue(&value));
            text += number;
        }
        return text;
    }
    // The fast records of code hold a record of a case from first to first + count - 1.
    static bool Holds(const CCode* code, int first, int count = 1)
    {
        for (const VMFastOp* f = code->m_pVM->m_pFastOps; f->op != VMF_End; ++f)
            if (f->op >= first && f->op < first + count) return true;
        return false;
    }
    static bool HasUpdate(const CCode* code) { return Holds(code, VMF_UpdateLocal, 4); }
    // The counter's step by one, up or down.
    static constexpr const char* kUp = " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n";
    static constexpr const char* kDown = " push.v local.i\n push.e 1\n sub.i.v\n pop.v.v local.i\n";
    // The test at the top, left when it fails (a while loop).
    static std::string WhileLoop(const std::string& body, const std::string& step, const char* test)
    {
        return "top:\n push.v local.i\n " + std::string(test) + "\n bf done\n" + body + step + " b top\ndone:\n";
    }
    // The test at the bottom, taken back to the body (a do loop).
    static std::string DoLoop(const std::string& body, const std::string& step, const char* test)
    {
        return "top:\n" + body + step + " push.v local.i\n " + std::string(test) + "\n bt top\n";
    }
    void ExpectSameInBothLoops(const std::string& name, const std::string& program, bool fused = true,
                               int step = VMF_UpdateLocal, int steps = 4)
    {
        SCOPED_TRACE(name);
        CCode* code = Code(program);
        const LoopOutcome fast = RunIn(code, false);
        EXPECT_EQ(Holds(code, step, steps), fused);
        const LoopOutcome debug = RunIn(code, true);
        EXPECT_EQ(fast.value, debug.value);
        EXPECT_EQ(fast.messages, debug.messages);
    }
};

TEST_F(LocalUpdates, GiveWhatTheirInstructionsGiveOneByOne)
{
    const std::string y = "push.d 3\n conv.d.v\n pop.v.v local.y\n";
    const std::string z = "push.d 0.25\n conv.d.v\n pop.v.v local.z\n";
    const std::string ret = "push.v local.x\n ret.v";
    // x = x op (y inner c), every operator at both places.
    for (const char* op : {"add", "sub", "mul", "div"})
        for (const char* inner : {"add", "sub", "mul", "div"})
            ExpectSameInBothLoops(std::string(op) + " " + inner,
                                  std::string(kRealX) + y + "push.v local.x\n push.v local.y\n push.d 0.5\n " + inner +
                                      ".d.v\n " + op + ".v.v\n pop.v.v local.x\n" + ret);
    const struct {
        const char* name;
        std::string program;
        bool fused;
    } cases[] = {
        {"int constant", std::string(kRealX) + y + "push.v local.x\n push.v local.y\n push.i 2\n sub.i.v\n"
                                                  " mul.v.v\n pop.v.v local.x\n" + ret, true},
        {"two variables", std::string(kRealX) + y + z + "push.v local.x\n push.v local.y\n push.v local.z\n"
                                                        " div.v.v\n sub.v.v\n pop.v.v local.x\n" + ret, true},
        {"x inside", std::string(kRealX) + "push.v local.x\n push.v local.x\n push.d 0.5\n mul.d.v\n add.v.v\n"
                                           " pop.v.v local.x\n" + ret, true},
        {"bool x", std::string(kBoolX) + y + "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n add.v.v\n"
                                             " pop.v.v local.x\n" + ret, true},
        {"int64 x", std::string(kInt64X) + y + "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n"
                                               " add.v.v\n pop.v.v local.x\n" + ret, true},
        {"nan y", std::string(kRealX) + "push.d 0\n push.d 0\n div.d.d\n conv.d.v\n pop.v.v local.y\n"
                                        "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n add.v.v\n"
                                        " pop.v.v local.x\n" + ret, true},
        {"string x", "push.s \"ab\"\n pop.v.s local.x\n" + y + "push.v local.x\n push.v local.y\n push.d 0.5\n"
                     " mul.d.v\n add.v.v\n pop.v.v local.x\n" + ret, true},
        {"string y", std::string(kRealX) + "push.s \"ab\"\n pop.v.s local.y\n push.v local.x\n push.v local.y\n"
                                           " push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.x\n" + ret, true},
        {"unset y", std::string(kRealX) + "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n add.v.v\n"
                                          " pop.v.v local.x\n" + ret, true},
        {"unset x", y + "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.x\n" +
                        ret, true},
        {"missing argument", std::string(kRealX) + "push.v local.x\n push.v " + ArgRef(0) +
                                 "\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.x\n" + ret, true},
        {"another local", std::string(kRealX) + y + "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n"
                                                    " add.v.v\n pop.v.v local.y\n" + ret, false},
        // The branch lands on the inner read: the value on the stack is the left operand.
        {"entered in its middle", std::string(kRealX) + y + "push.d 10\n conv.d.v\n push.e 1\n bt mid\n popz.v\n"
                                                            " push.v local.x\nmid:\n push.v local.y\n push.d 0.5\n"
                                                            " mul.d.v\n add.v.v\n pop.v.v local.x\n" + ret, true},
        // A loop of updates, as a counting loop runs them.
        {"in a loop", "push.d 0\n conv.d.v\n pop.v.v local.x\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
                      "top:\n push.v local.i\n push.i 100\n cmp.i.v LT\n bf done\n"
                      " push.v local.x\n push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.x\n"
                      " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
                      "done:\n" + ret, true},
        // The step and the test of a counting loop run as one: the bound is
        // met within the tolerance, and a test of another local stays apart.
        {"counting loop to a bound", "push.d 0\n conv.d.v\n pop.v.v local.x\n push.d 0.5\n conv.d.v\n"
                                     " pop.v.v local.i\ntop:\n push.v local.i\n push.d 10.500001\n cmp.d.v LE\n"
                                     " bf done\n push.v local.x\n push.v local.i\n push.d 2\n mul.d.v\n add.v.v\n"
                                     " pop.v.v local.x\n push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n"
                                     " b top\ndone:\n" + ret, true},
        {"loop testing another local", "push.d 0\n conv.d.v\n pop.v.v local.x\n push.e 0\n conv.i.v\n"
                                       " pop.v.v local.i\ntop:\n push.v local.x\n push.i 50\n cmp.i.v LT\n bf done\n"
                                       " push.v local.x\n push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n"
                                       " pop.v.v local.x\n push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n"
                                       " b top\ndone:\n push.v local.i\n ret.v", true},
    };
    for (const auto& c : cases) ExpectSameInBothLoops(c.name, c.program, c.fused);
}

// Counting loops whose body is one update of another local: both locals end
// as the instructions one by one leave them, whichever way the loop leaves.
TEST_F(LocalUpdates, CountingLoopsLeaveBothLocalsAsTheirInstructionsDo)
{
    const std::string zero = "push.d 0\n conv.d.v\n pop.v.v local.x\n";
    const std::string one = "push.d 1\n conv.d.v\n pop.v.v local.x\n";
    const auto counter = [](const char* value) { return std::string(value) + "\n conv.d.v\n pop.v.v local.i\n"; };
    const auto update = [](const char* y, const char* c, const char* inner, const char* op) {
        return std::string(" push.v local.x\n push.v local.") + y + "\n push.d " + c + "\n " + inner + ".d.v\n " + op +
               ".v.v\n pop.v.v local.x\n";
    };
    const std::string nan = "push.d 0\n push.d 0\n div.d.d\n conv.d.v\n pop.v.v local.i\n";
    const struct {
        const char* name;
        std::string program;
    } cases[] = {
        {"x = x + i * 0.5 up to 1000", zero + counter("push.d 0") + WhileLoop(update("i", "0.5", "mul", "add"), kUp,
                                                                            "push.i 1000\n cmp.i.v LT")},
        {"x = x - i / 3 down to 0", zero + counter("push.d 100") + WhileLoop(update("i", "3", "div", "sub"), kDown,
                                                                           "push.e 0\n cmp.i.v GE")},
        {"x = x * (i - 0.5), a do loop", one + counter("push.d 1") + DoLoop(update("i", "0.5", "sub", "mul"), kUp,
                                                                          "push.i 30\n cmp.i.v LT")},
        {"x = x / (k + 0.25) with k left alone", one + "push.d 3\n conv.d.v\n pop.v.v local.k\n" +
                                                    counter("push.d 0") +
                                                    WhileLoop(update("k", "0.25", "add", "div"), kUp,
                                                              "push.i 40\n cmp.i.v LT")},
        {"a bound met within the tolerance", zero + counter("push.d 0.5") +
                                                 WhileLoop(update("i", "2", "mul", "add"), kUp,
                                                           "push.d 10.500001\n cmp.d.v LE")},
        {"x on both sides", one + counter("push.d 0") + WhileLoop(update("x", "0.5", "mul", "add"), kUp,
                                                                "push.i 20\n cmp.i.v LT")},
        {"the counter updated by its own body", counter("push.d 1") + WhileLoop(
                                                    " push.v local.i\n push.v local.i\n push.d 0.5\n mul.d.v\n"
                                                    " add.v.v\n pop.v.v local.i\n",
                                                    kUp, "push.i 1000\n cmp.i.v LT") + "push.d 0\n conv.d.v\n pop.v.v local.x\n"},
        {"a bool x", "push.b 1\n pop.v.b local.x\n" + counter("push.d 0") +
                         WhileLoop(update("i", "1", "add", "add"), kUp, "push.i 10\n cmp.i.v LT")},
        {"an int64 x", "push.l 4\n pop.v.l local.x\n" + counter("push.d 0") +
                           WhileLoop(update("i", "1", "add", "add"), kUp, "push.i 10\n cmp.i.v LT")},
        {"a counter that turns nan", zero + nan + DoLoop(update("i", "1", "add", "add"), kUp, "push.i 10\n cmp.i.v LT")},
    };
    for (const auto& c : cases) {
        ExpectSameInBothLoops(std::string(c.name) + ", x", c.program + "push.v local.x\n ret.v", true);
        ExpectSameInBothLoops(std::string(c.name) + ", i", c.program + "push.v local.i\n ret.v", true,
                              VMF_IncrementLocal, 7);
    }
}

// Counting loops whose body is one element step, a[i] = v or x = x op a[i]
// at the counter's element: the array, the counter and x end as the
// instructions one by one leave them, and a pass that the step cannot take
// at a glance (an element past the end, one that holds a string, a value
// that is no plain number) reports or goes on as they do.
TEST_F(LocalUpdates, CountingLoopsOverElementsLeaveWhatTheirInstructionsDo)
{
    DeclareScripts({"fill_with"});
    DefineScript("fill_with", ".args 1\n .locals 2\n push.d 0\n conv.d.v\n push.i 5\n pop.v.v local.a[]\n"
                              " push.d 5\n conv.d.v\n pop.v.v local.i\n"
                              "top:\n push.v local.i\n push.e 0\n cmp.i.v GE\n bf done\n"
                              " push.v " + ArgRef(0) + "\n push.v local.i\n conv.v.i\n pop.v.v local.a[]\n"
                              " push.v local.i\n push.e 1\n sub.i.v\n pop.v.v local.i\n b top\ndone:\n"
                              " push.i 2\n push.v local.a[]\n ret.v");
    const auto counter = [](const char* value) {
        return std::string("push.d ") + value + "\n conv.d.v\n pop.v.v local.i\n";
    };
    // An array of n elements, each k * 10 + 1 (through the plain write, not a loop).
    const auto array = [](int n) {
        std::string text;
        for (int k = n - 1; k >= 0; --k)
            text += "push.d " + std::to_string(k * 10 + 1) + "\n conv.d.v\n push.i " + std::to_string(k) +
                    "\n pop.v.v local.a[]\n";
        return text;
    };
    const auto write = [](const char* value) {
        return " push.v " + std::string(value) + "\n push.v local.i\n conv.v.i\n pop.v.v local.a[]\n";
    };
    const auto update = [](const char* op) {
        return " push.v local.x\n push.v local.i\n conv.v.i\n push.v local.a[]\n " + std::string(op) +
               ".v.v\n pop.v.v local.x\n";
    };
    const std::string x = "push.d 1\n conv.d.v\n pop.v.v local.x\n";
    const std::string y = "push.d 0.5\n conv.d.v\n pop.v.v local.y\n";
    // a[0] + 2 a[3] + 3 a[7] + 4 a[9]: the elements the loops write, weighed apart.
    const std::string weighed = "push.i 0\n push.v local.a[]\n push.i 3\n push.v local.a[]\n push.d 2\n mul.d.v\n"
                                " add.v.v\n push.i 7\n push.v local.a[]\n push.d 3\n mul.d.v\n add.v.v\n"
                                " push.i 9\n push.v local.a[]\n push.d 4\n mul.d.v\n add.v.v\n ret.v";
    const std::string text = "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n push.i 3\n pop.v.v local.a[]\n";
    const struct {
        const char* name;
        std::string program;
        int step;
        int steps;
    } writes[] = {
        {"a[i] = i down from 9", array(10) + counter("9") + WhileLoop(write("local.i"), kDown, "push.e 0\n cmp.i.v GE"),
         VMF_LocalToElement, 1},
        {"a[i] = y up to 10", array(10) + y + counter("0") + WhileLoop(write("local.y"), kUp, "push.i 10\n cmp.i.v LT"),
         VMF_LocalToElement, 1},
        {"a[i] = i growing the array", counter("0") + WhileLoop(write("local.i"), kUp, "push.i 10\n cmp.i.v LT"),
         VMF_LocalToElement, 1},
        {"a[i] = i past the array's end", array(5) + counter("0") + WhileLoop(write("local.i"), kUp,
                                                                             "push.i 10\n cmp.i.v LT"),
         VMF_LocalToElement, 1},
        {"a[i] = i over a string element", array(10) + text + counter("0") +
                                               DoLoop(write("local.i"), kUp, "push.i 10\n cmp.i.v LT"),
         VMF_LocalToElement, 1},
        {"a[i] = t, a string", array(10) + text + counter("9") + WhileLoop(write("local.t"), kDown,
                                                                          "push.e 0\n cmp.i.v GE"),
         VMF_LocalToElement, 1},
        {"a[i] = i below the array's start", array(10) + counter("5") + WhileLoop(write("local.i"), kDown,
                                                                                 "push.i -3\n cmp.i.v GE"),
         VMF_LocalToElement, 1},
    };
    for (const auto& c : writes) {
        ExpectSameInBothLoops(std::string(c.name) + ", a", c.program + weighed, true, c.step, c.steps);
        ExpectSameInBothLoops(std::string(c.name) + ", i", c.program + "push.v local.i\n ret.v", true, c.step,
                              c.steps);
    }
    const struct {
        const char* name;
        std::string program;
    } updates[] = {
        {"x = x + a[i] up to 10", array(10) + x + counter("0") + WhileLoop(update("add"), kUp, "push.i 10\n cmp.i.v LT")},
        {"x = x - a[i] down from 9", array(10) + x + counter("9") + WhileLoop(update("sub"), kDown,
                                                                             "push.e 0\n cmp.i.v GE")},
        {"x = x * a[i], a do loop", array(10) + x + counter("1") + DoLoop(update("mul"), kUp, "push.i 10\n cmp.i.v LT")},
        {"x = x / a[i]", array(10) + x + counter("0") + WhileLoop(update("div"), kUp, "push.i 10\n cmp.i.v LT")},
        {"x = x + a[i] past the array's end", array(5) + x + counter("0") + WhileLoop(update("add"), kUp,
                                                                                     "push.i 10\n cmp.i.v LT")},
        {"x = x + a[i] over a string element", array(10) + text + x + counter("0") +
                                                   WhileLoop(update("add"), kUp, "push.i 10\n cmp.i.v LT")},
        {"x = x + a[i] over a bool element", array(10) + "push.b 1\n pop.v.b local.t\n push.v local.t\n push.i 4\n"
                                                         " pop.v.v local.a[]\n" + x + counter("0") +
                                                 WhileLoop(update("add"), kUp, "push.i 10\n cmp.i.v LT")},
        {"x = x + a[i] with a string x", array(10) + "push.s \"ab\"\n pop.v.s local.x\n" + counter("0") +
                                             WhileLoop(update("add"), kUp, "push.i 10\n cmp.i.v LT")},
    };
    for (const auto& c : updates) {
        ExpectSameInBothLoops(std::string(c.name) + ", x", c.program + "push.v local.x\n ret.v", true,
                              VMF_UpdateFromElement, 4);
        ExpectSameInBothLoops(std::string(c.name) + ", i", c.program + "push.v local.i\n ret.v", true,
                              VMF_UpdateFromElement, 4);
    }
    // The value an argument holds, in a called script's loop.
    const std::string called = "push.d 7\n conv.d.v\n call.i fill_with 1\n ret.v";
    ExpectSameInBothLoops("a[i] = argument0", called, false);
    ExpectNumber("a[i] = argument0, a[2]", called, 7);
}

// Counting loops of every shape the passes in registers take, made at random
// from a fixed seed: arrays of several lengths holding reals, bools and
// strings, counters that start inside, outside or at the ends of the array
// and run up or down to bounds on either side, and bodies that write the
// counter, another local or a string, or update a real or string local from
// an element. Each loop leaves the same array, counter, local and reports in
// both loops.
TEST_F(LocalUpdates, RandomCountingLoopsOverElementsMatchTheirInstructions)
{
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const char* const kComparisons[2][2] = {{"LT", "LE"}, {"GT", "GE"}};
    const char* const kOperators[] = {"add", "sub", "mul", "div"};
    for (int n = 0; n < 120; ++n) {
        const int length = static_cast<int>(next(9));
        std::string program;
        // The elements, from the top down: reals, a bool or a string now and then.
        for (int k = length - 1; k >= 0; --k) {
            const uint32_t what = next(10);
            const std::string at = " push.i " + std::to_string(k) + "\n pop.v.v local.a[]\n";
            if (what == 0) program += "push.b 1\n pop.v.b local.t\n push.v local.t\n" + at;
            else if (what == 1) program += "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n" + at;
            else program += "push.d " + std::to_string(k * 3 + 1) + "\n conv.d.v\n" + at;
        }
        const bool down = next(2) == 1;
        const int start = static_cast<int>(next(12)) - 2;
        const int bound = static_cast<int>(next(14)) - 3;
        program += "push.d " + std::to_string(start) + "\n conv.d.v\n pop.v.v local.i\n";
        program += next(4) == 0 ? "push.s \"cd\"\n pop.v.s local.y\n" : "push.d 2.5\n conv.d.v\n pop.v.v local.y\n";
        program += next(5) == 0 ? "push.s \"ef\"\n pop.v.s local.x\n" : "push.d 1.5\n conv.d.v\n pop.v.v local.x\n";
        std::string body;
        const uint32_t shape = next(4);
        if (shape == 0) body = " push.v local.i\n push.v local.i\n conv.v.i\n pop.v.v local.a[]\n";
        else if (shape == 1) body = " push.v local.y\n push.v local.i\n conv.v.i\n pop.v.v local.a[]\n";
        else
            body = " push.v local.x\n push.v local.i\n conv.v.i\n push.v local.a[]\n " +
                   std::string(kOperators[next(4)]) + ".v.v\n pop.v.v local.x\n";
        const std::string step = std::string(" push.v local.i\n push.e 1\n ") + (down ? "sub" : "add") +
                                 ".i.v\n pop.v.v local.i\n";
        const std::string test = " push.v local.i\n push.i " + std::to_string(bound) + "\n cmp.i.v " +
                                 kComparisons[down][next(2)] + "\n";
        if (next(2) == 0) program += "top:\n" + test + " bf done\n" + body + step + " b top\ndone:\n";
        else program += "top:\n" + body + step + test + " bt top\n";
        const std::string name = "loop " + std::to_string(n);
        const int step0 = shape < 2 ? VMF_LocalToElement : VMF_UpdateFromElement;
        const int steps = shape < 2 ? 1 : 4;
        // The array as its text shows every element.
        ExpectSameInBothLoops(name + ", a", program + "push.v local.a\n ret.v", true, step0, steps);
        ExpectSameInBothLoops(name + ", i", program + "push.v local.i\n ret.v", true, step0, steps);
        ExpectSameInBothLoops(name + ", x", program + "push.v local.x\n ret.v", true, step0, steps);
    }
}

// An operator on two NaNs gives the left one's, bit for bit, in every step
// that computes with reals and in the handlers, whichever NaN is on the left.
TEST_F(LocalUpdates, TwoNaNsGiveTheLeftOneInEveryStep)
{
    const auto bitsIn = [this](CCode* code, bool debugLoop) {
        RValue result = Undefined();
        LoopChoice loop(debugLoop);
        const std::vector<std::string> messages = RunCaptured(code, &result);
        EXPECT_TRUE(messages.empty()) << messages.front();
        uint64_t bits = 0;
        if (result.kind == VALUE_REAL) std::memcpy(&bits, &result.val, 8);
        FREE_RValue(&result);
        return bits;
    };
    // {L} and {R} stand for the left and the right NaN, {O} for the operator.
    const std::string locals = "push.d {L}\n conv.d.v\n pop.v.v local.x\n push.d {R}\n conv.d.v\n pop.v.v local.y\n";
    const std::string element = "push.d {R}\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n push.e 0\n conv.i.v\n"
                                " pop.v.v local.i\n";
    const struct {
        const char* name;
        std::string program;
        int step;
    } forms[] = {
        {"two raw reals", "push.d {L}\n push.d {R}\n {O}.d.d\n conv.d.v\n ret.v", VMF_Add},
        {"a value and a constant", "push.d {L}\n conv.d.v\n push.d {R}\n {O}.d.v\n ret.v", VMF_ArithConst},
        {"a variable and a constant", locals + "push.v local.x\n push.d {R}\n {O}.d.v\n ret.v", VMF_VarArithConst},
        {"two variables", locals + "push.v local.x\n push.v local.y\n {O}.v.v\n ret.v", VMF_VarArithVar},
        {"two values into a local", "push.d {L}\n conv.d.v\n push.d {R}\n conv.d.v\n {O}.v.v\n pop.v.v local.r\n"
                                    " push.v local.r\n ret.v", VMF_ArithPopLocal},
        {"two variables into a local", locals + "push.v local.x\n push.v local.y\n {O}.v.v\n pop.v.v local.r\n"
                                                " push.v local.r\n ret.v", VMF_VarArithVarPop},
        {"x = x op (y * 1)", locals + "push.v local.x\n push.v local.y\n push.d 1\n mul.d.v\n {O}.v.v\n"
                                      " pop.v.v local.x\n push.v local.x\n ret.v", VMF_UpdateLocal},
        {"x = x op a[i]", locals + element + "push.v local.x\n push.v local.i\n conv.v.i\n push.v local.a[]\n {O}.v.v\n"
                                             " pop.v.v local.x\n push.v local.x\n ret.v", VMF_UpdateFromElement},
        {"x = x op (y * 1) in a counting loop",
         locals + "push.d 0\n conv.d.v\n pop.v.v local.i\ntop:\n push.v local.i\n push.i 3\n cmp.i.v LT\n bf done\n"
                  " push.v local.x\n push.v local.y\n push.d 1\n mul.d.v\n {O}.v.v\n pop.v.v local.x\n"
                  " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\ndone:\n push.v local.x\n ret.v",
         VMF_UpdateLocal},
    };
    const std::pair<const char*, const char*> nans[] = {{"-nan", "nan"}, {"nan", "-nan"}};
    const char* const ops[] = {"add", "sub", "mul", "div"};
    for (const auto& form : forms)
        for (int op = 0; op < 4; ++op)
            for (const auto& [left, right] : nans) {
                std::string program = form.program;
                for (const auto& [mark, text] : {std::pair<std::string, const char*>{"{L}", left}, {"{R}", right},
                                                 {"{O}", ops[op]}})
                    for (size_t at; (at = program.find(mark)) != std::string::npos;) program.replace(at, 3, text);
                SCOPED_TRACE(std::string(form.name) + ", " + left + " " + ops[op] + " " + right);
                CCode* code = Code(program);
                const double expected = std::strtod(left, nullptr);
                uint64_t leftBits;
                std::memcpy(&leftBits, &expected, 8);
                EXPECT_EQ(bitsIn(code, false), leftBits) << "fast loop";
                EXPECT_TRUE(Holds(code, form.step + op)) << "the step the form is for";
                EXPECT_EQ(bitsIn(code, true), leftBits) << "debugging loop";
            }
}

// The steps that end in a comparison and its branch (and an increment that
// takes its loop's test), for every comparison and either branch, with
// differences below the tolerance, within it on either side, 0, above it and
// NaN, and with values of other kinds: each takes the branch its
// instructions take one by one.
TEST_F(LocalUpdates, ComparisonStepsBranchAsTheirInstructionsDo)
{
    const struct {
        const char* name;
        std::string compare;  // K stands for the comparison
        int step;
    } steps[] = {
        {"a variable against a real", "push.v local.x\n push.d 4\n cmp.d.v K\n", VMF_VarCompareConstBranch},
        {"a variable against an int32", "push.v local.x\n push.i 4\n cmp.i.v K\n", VMF_VarCompareConstBranch},
        {"a value against a constant", "push.v local.x\n push.d 0\n add.d.v\n push.d 4\n cmp.d.v K\n",
         VMF_CompareConstBranch},
        {"an int32 against a constant", "push.v local.x\n conv.v.i\n push.i 4\n cmp.i.i K\n",
         VMF_Int32CompareConstBranch},
        {"two variables", "push.d 4\n conv.d.v\n pop.v.v local.y\n push.v local.x\n push.v local.y\n cmp.v.v K\n",
         VMF_VarVarCompareBranch},
        {"an increment and its test", "push.v local.x\n push.e 1\n add.i.v\n pop.v.v local.x\n push.v local.x\n"
                                      " push.d 5\n cmp.d.v K\n",
         VMF_IncrementLocal + 1},
    };
    const auto setX = [](const char* value) { return std::string(value) + "\n conv.d.v\n pop.v.v local.x\n"; };
    const std::pair<const char*, std::string> xs[] = {
        {"below", setX("push.d 3")},          {"within below", setX("push.d 3.999995")},
        {"equal", setX("push.d 4")},          {"within above", setX("push.d 4.000005")},
        {"above", setX("push.d 5")},          {"nan", setX("push.d 0\n push.d 0\n div.d.d")},
        {"bool", "push.b 1\n pop.v.b local.x\n"}, {"string", "push.s \"4\"\n pop.v.s local.x\n"},
    };
    for (const auto& step : steps) {
        for (const char* comparison : {"LT", "LE", "EQ", "NE", "GE", "GT"}) {
            std::string compare = step.compare;
            compare.replace(compare.find('K'), 1, comparison);
            for (const char* branch : {"bt", "bf"}) {
                for (const auto& [value, setup] : xs) {
                    const std::string program = setup + compare + " " + branch +
                                                " yes\n push.d 0\n conv.d.v\n ret.v\nyes:\n push.d 1\n conv.d.v\n ret.v";
                    ExpectSameInBothLoops(std::string(step.name) + ", " + comparison + ", " + branch + ", " + value,
                                          program, true, step.step, 6);
                }
            }
        }
    }
}

TEST_F(LocalUpdates, AnElementWriteOutsideTheArrayIsReportedInBothLoops)
{
    const std::string fill = "push.d 7\n conv.d.v\n push.i 3\n pop.v.v local.a[]\n";
    for (const char* index : {"-1", "-37"}) {
        const std::string program =
            fill + "push.d 5\n conv.d.v\n push.i " + index + "\n pop.v.v local.a[]\n push.d 1\n conv.d.v\n ret.v";
        ExpectSameInBothLoops(index, program, false);
        const LoopOutcome fast = RunIn(Code(program), false);
        ASSERT_EQ(fast.messages.size(), 1u) << index;
        EXPECT_EQ(fast.messages[0].rfind("Pop :: Execution Error - Variable Index [", 0), 0u) << fast.messages[0];
    }
}

// The other steps that stand for several instructions: int32 arithmetic on a
// local, int32 tests, two-variable tests and updates, element access at a
// local's index, a constant text joined to a string local, decrements. Each
// case names the step the fast loop must take; its value and reports match
// the instruction-by-instruction run, whatever the kinds the variables hold.
TEST_F(LocalUpdates, OtherStepsGiveWhatTheirInstructionsGiveOneByOne)
{
    const std::string ret = "push.v local.r\n ret.v";
    const auto setX = [](const char* value) { return std::string(value) + " pop.v.v local.x\n"; };
    const std::map<std::string, std::string> xs = {
        {"real", setX("push.d 37.75\n conv.d.v\n")}, {"negative", setX("push.d -37.75\n conv.d.v\n")},
        {"bool", "push.b 1\n pop.v.b local.x\n"},      {"int64", "push.l 37\n pop.v.l local.x\n"},
        {"string", "push.s \"12\"\n pop.v.s local.x\n"}, {"unset", ""},
        {"nan", setX("push.d 0\n push.d 0\n div.d.d\n conv.d.v\n")},
        {"huge", setX("push.d 1e300\n conv.d.v\n")},
    };
    const std::string y = "push.d 2.5\n conv.d.v\n pop.v.v local.y\n";
    // k = (x % 7) * 3 + (x & 15), all at int32.
    const std::string int32Mix = "push.v local.x\n conv.v.i\n push.i 7\n mod.i.i\n push.i 3\n mul.i.i\n"
                                 " push.v local.x\n conv.v.i\n push.i 15\n and.i.i\n add.i.i\n conv.i.v\n"
                                 " pop.v.v local.r\n" + ret;
    // r = 1 when x % 4 == 0 (an int32 test against a constant), else 0.
    const std::string int32Test = "push.d 0\n conv.d.v\n pop.v.v local.r\n push.v local.x\n conv.v.i\n push.i 4\n"
                                  " mod.i.i\n push.i 0\n cmp.i.i EQ\n bf done\n push.d 1\n conv.d.v\n"
                                  " pop.v.v local.r\ndone:\n" + ret;
    const std::string varVarTest = "push.d 0\n conv.d.v\n pop.v.v local.r\n push.v local.x\n push.v local.y\n"
                                   " cmp.v.v GT\n bf done\n push.d 1\n conv.d.v\n pop.v.v local.r\ndone:\n" + ret;
    const std::string varVarUpdate = "push.v local.x\n push.v local.y\n sub.v.v\n pop.v.v local.r\n" + ret;
    const std::string fill = "push.d 7\n conv.d.v\n push.i 3\n pop.v.v local.a[]\n";
    // a[x] = 5, then r = a[x].
    const std::string elements = fill + "push.d 5\n conv.d.v\n push.v local.x\n conv.v.i\n pop.v.v local.a[]\n"
                                        " push.v local.x\n conv.v.i\n push.v local.a[]\n pop.v.v local.r\n" + ret;
    const std::string decrement = "push.v local.x\n push.e 1\n sub.i.v\n pop.v.v local.x\n push.v local.x\n ret.v";
    // a[x] = y, then r = 1 - a[x] (the element taken into an update of r).
    const auto fromElement = [&](const std::string& value, const char* r) {
        return fill + "push.v " + value + "\n push.v local.x\n conv.v.i\n pop.v.v local.a[]\n" + r +
               " pop.v.v local.r\n push.v local.r\n push.v local.x\n conv.v.i\n push.v local.a[]\n sub.v.v\n"
               " pop.v.v local.r\n" + ret;
    };
    const std::string one = "push.d 1\n conv.d.v\n";
    std::vector<StepCase> cases;
    for (const auto& [kind, setup] : xs) {
        cases.push_back({"int32 arithmetic, " + kind, setup + int32Mix, VMF_PushLocalInt, 1});
        cases.push_back({"int32 result into a local, " + kind, setup + int32Mix, VMF_Int32PopLocal, 1});
        cases.push_back({"int32 test, " + kind, setup + int32Test, VMF_Int32CompareConstBranch, 6});
        cases.push_back({"two-variable test, " + kind, setup + y + varVarTest, VMF_VarVarCompareBranch, 6});
        cases.push_back({"two-variable test reversed, " + kind,
                         setup + y + "push.v local.y\n push.v local.x\n cmp.v.v LE\n bt done\n push.d 1\n"
                                     " conv.d.v\n pop.v.v local.r\n push.v local.r\n ret.v\ndone:\n push.d 2\n"
                                     " conv.d.v\n ret.v",
                         VMF_VarVarCompareBranch, 6});
        cases.push_back({"two-variable update, " + kind, setup + y + varVarUpdate, VMF_VarArithVarPop, 4});
        cases.push_back({"element write at a local's index, " + kind, setup + elements, VMF_PopElementByLocal, 1});
        cases.push_back({"element read at a local's index, " + kind, setup + elements, VMF_ElementByLocal, 1});
        cases.push_back({"decrement, " + kind, setup + decrement, VMF_IncrementLocal, 7});
        cases.push_back({"element write of a variable at a local's index, " + kind,
                         setup + y + fromElement("local.y", one.c_str()), VMF_LocalToElement, 1});
        cases.push_back({"update from an element at a local's index, " + kind,
                         setup + y + fromElement("local.y", one.c_str()), VMF_UpdateFromElement, 4});
    }
    const StepCase more[] = {
        {"int32 operator on a constant 0 divisor",
         setX("push.d 5\n conv.d.v\n") + "push.v local.x\n conv.v.i\n push.i 0\n mod.i.i\n conv.i.v\n"
                                         " pop.v.v local.r\n" + ret, VMF_PushLocalInt, 1},
        {"int32 constant divisor 0 after an operator",
         setX("push.d 5\n conv.d.v\n") + "push.v local.x\n conv.v.i\n push.i 1\n add.i.i\n push.i 0\n div.i.i\n"
                                         " conv.i.v\n pop.v.v local.r\n" + ret, VMF_Int32Const, 1},
        {"int32 shifts and wrap-around",
         setX("push.d -2147483648\n conv.d.v\n") + "push.v local.x\n conv.v.i\n push.i 1\n sub.i.i\n push.i 3\n"
                                                   " shr.i.i\n push.i 1\n shl.i.i\n conv.i.v\n pop.v.v local.r\n" + ret,
         VMF_Int32Const, 1},
        {"int32 over a string local", "push.s \"ab\"\n pop.v.s local.r\n push.i 3\n conv.i.v\n pop.v.v local.r\n" + ret,
         VMF_Int32PopLocal, 1},
        {"two-variable update over a string local",
         setX("push.d 1\n conv.d.v\n") + y + "push.s \"ab\"\n pop.v.s local.r\n" + varVarUpdate, VMF_VarArithVarPop, 4},
        {"two-variable update of an argument", y + "push.v " + ArgRef(0) + "\n push.v local.y\n mul.v.v\n"
                                                   " pop.v.v local.r\n" + ret, VMF_VarArithVarPop, 4},
        {"element write growing the array",
         setX("push.d 9\n conv.d.v\n") + elements, VMF_PopElementByLocal, 1},
        {"element read outside the array",
         setX("push.d 3\n conv.d.v\n") + fill + "push.v local.x\n conv.v.i\n push.v local.a[]\n ret.v",
         VMF_ElementByLocal, 1},
        {"element read of a string element",
         setX("push.d 1\n conv.d.v\n") + fill + "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n push.i 1\n"
                                                " pop.v.v local.a[]\n push.v local.x\n conv.v.i\n push.v local.a[]\n"
                                                " ret.v",
         VMF_ElementByLocal, 1},
        {"element write over a string element",
         setX("push.d 1\n conv.d.v\n") + fill + "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n push.i 1\n"
                                                " pop.v.v local.a[]\n push.d 4\n conv.d.v\n push.v local.x\n"
                                                " conv.v.i\n pop.v.v local.a[]\n push.i 1\n push.v local.a[]\n ret.v",
         VMF_PopElementByLocal, 1},
        {"element at an index in a local that is no array",
         setX("push.d 1\n conv.d.v\n") + "push.d 2\n conv.d.v\n pop.v.v local.a\n push.v local.x\n conv.v.i\n"
                                         " push.v local.a[]\n ret.v",
         VMF_ElementByLocal, 1},
    };
    const std::string inX = setX("push.d 1\n conv.d.v\n");
    const StepCase fromElements[] = {
        {"element write of a string variable", inX + "push.s \"ab\"\n pop.v.s local.y\n" + fromElement("local.y", one.c_str()),
         VMF_LocalToElement, 1},
        {"element write of an argument", inX + fromElement(ArgRef(0), one.c_str()), VMF_LocalToElement, 1},
        {"element write of a variable past the array's end",
         setX("push.d 6\n conv.d.v\n") + y + fromElement("local.y", one.c_str()), VMF_LocalToElement, 1},
        {"update of a string local from an element",
         inX + y + fromElement("local.y", "push.s \"ab\"\n conv.s.v\n"), VMF_UpdateFromElement, 4},
        {"update from a string element", inX + "push.s \"ab\"\n pop.v.s local.y\n" + fromElement("local.y", one.c_str()),
         VMF_UpdateFromElement, 4},
        {"update from a bool element", inX + "push.b 1\n pop.v.b local.y\n" + fromElement("local.y", one.c_str()),
         VMF_UpdateFromElement, 4},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    cases.insert(cases.end(), std::begin(fromElements), std::end(fromElements));
    for (const StepCase& c : cases) ExpectSameInBothLoops(c.name, c.program, true, c.step, c.steps);
}

// The steps that operate on the value below on the stack, or compare it and
// branch: v op a[i] with the element read at a local's index, v op x with a
// variable, and v compared with a variable; whatever v, the element and the
// variable hold, each gives what its instructions give one by one.
TEST_F(LocalUpdates, StepsOnTheValueBelowGiveWhatTheirInstructionsGiveOneByOne)
{
    const std::map<std::string, std::string> kinds = {
        {"real", "push.d 37.75\n conv.d.v\n"},       {"negative", "push.d -2.5\n conv.d.v\n"},
        {"bool", "push.b 1\n conv.b.v\n"},            {"int64", "push.l 37\n conv.l.v\n"},
        {"string", "push.s \"12\"\n conv.s.v\n"},    {"undefined", "push.v " + ArgRef(5) + "\n"},
        {"nan", "push.d 0\n push.d 0\n div.d.d\n conv.d.v\n"}, {"equal", "push.d 2\n conv.d.v\n"},
    };
    // v below, kept apart from the step by a copy that goes, so that no
    // sequence of two reads takes it.
    const auto below = [](const std::string& value) { return value + " dup.v 0\n popz.v\n"; };
    const std::string ret = "pop.v.v local.r\n push.v local.r\n ret.v";
    std::vector<StepCase> cases;
    for (const auto& [kind, value] : kinds) {
        // a[2] holds the kind, a[1] the real 2; y holds the kind, z the real 2.
        const std::string setup = "push.d 2\n conv.d.v\n push.i 1\n pop.v.v local.a[]\n" + value +
                                  " push.i 2\n pop.v.v local.a[]\n" + value + " pop.v.v local.y\n"
                                  " push.d 2\n conv.d.v\n pop.v.v local.z\n push.d 1\n conv.d.v\n pop.v.v local.i\n"
                                  " push.d 2\n conv.d.v\n pop.v.v local.j\n push.d 9\n conv.d.v\n pop.v.v local.k\n";
        for (const char* op : {"add", "sub", "mul", "div"}) {
            const std::string element = std::string(" push.v local.i\n conv.v.i\n push.v local.a[]\n ") + op + ".v.v\n";
            const std::string kindElement = std::string(" push.v local.j\n conv.v.i\n push.v local.a[]\n ") + op +
                                            ".v.v\n";
            cases.push_back({std::string(op) + " of an element on a " + kind, setup + below(value) + element + ret,
                             VMF_ElementArith, 4});
            cases.push_back({std::string(op) + " of a " + kind + " element", setup + below("push.d 3\n conv.d.v\n") +
                                                                             kindElement + ret,
                             VMF_ElementArith, 4});
            cases.push_back({std::string(op) + " of an element past the end on a " + kind,
                             setup + below(value) + " push.v local.k\n conv.v.i\n push.v local.a[]\n " + op +
                                 ".v.v\n" + ret,
                             VMF_ElementArith, 4});
            cases.push_back({std::string(op) + " of a variable on a " + kind,
                             setup + below(value) + " push.v local.z\n " + op + ".v.v\n" + ret, VMF_ArithVar, 4});
            cases.push_back({std::string(op) + " of a " + kind + " variable",
                             setup + below("push.d 3\n conv.d.v\n") + " push.v local.y\n " + op + ".v.v\n" + ret,
                             VMF_ArithVar, 4});
            cases.push_back({std::string(op) + " of a missing argument on a " + kind,
                             setup + below(value) + " push.v " + ArgRef(3) + "\n " + op + ".v.v\n" + ret, VMF_ArithVar,
                             4});
            // The results written back into an element, at a local's index.
            const std::string array = "push.v local.a\n ret.v";
            for (const char* to : {"local.j", "local.i", "local.k"}) {
                const std::string into = std::string(" push.v ") + to + "\n conv.v.i\n pop.v.v local.a[]\n";
                cases.push_back({std::string(op) + " of an element on a " + kind + " into " + to,
                                 setup + below(value) + element + into + array, VMF_ElementArithPop, 4});
                cases.push_back({std::string(op) + " of a " + kind + " element into " + to,
                                 setup + below("push.d 3\n conv.d.v\n") + kindElement + into + array,
                                 VMF_ElementArithPop, 4});
                cases.push_back({std::string(op) + " of a variable on a " + kind + " into " + to,
                                 setup + below(value) + " push.v local.z\n " + op + ".v.v\n" + into + array,
                                 VMF_ArithVarPop, 4});
                cases.push_back({std::string(op) + " of a " + kind + " variable into " + to,
                                 setup + below("push.d 3\n conv.d.v\n") + " push.v local.y\n " + op + ".v.v\n" +
                                     into + array,
                                 VMF_ArithVarPop, 4});
            }
            // An element and a constant.
            for (const char* at : {"local.i", "local.j", "local.k"})
                for (const char* constant : {" push.d 0.5\n", " push.i 3\n"}) {
                    const char* type = constant[6] == 'd' ? ".d.v\n" : ".i.v\n";
                    cases.push_back({std::string(op) + " of " + at + "'s element and" + constant + " with a " + kind +
                                         " in the array",
                                     setup + " push.v " + at + "\n conv.v.i\n push.v local.a[]\n" + constant + " " +
                                         op + type + ret,
                                     VMF_ElementArithConst, 4});
                }
        }
        for (const char* compare : {"LT", "LE", "EQ", "NE", "GE", "GT"})
            for (const char* branch : {"bt", "bf"}) {
                const std::string tail = std::string(" cmp.v.v ") + compare + "\n " + branch +
                                         " yes\n push.d 0\n conv.d.v\n ret.v\nyes:\n push.d 1\n conv.d.v\n ret.v";
                cases.push_back({std::string(compare) + " " + branch + " of a " + kind + " and a variable",
                                 setup + below(value) + " push.v local.z\n" + tail, VMF_CompareVarBranch, 6});
                cases.push_back({std::string(compare) + " " + branch + " of a real and a " + kind + " variable",
                                 setup + below("push.d 2\n conv.d.v\n") + " push.v local.y\n" + tail,
                                 VMF_CompareVarBranch, 6});
            }
    }
    for (const StepCase& c : cases) ExpectSameInBothLoops(c.name, c.program, true, c.step, c.steps);
}

TEST_F(LocalUpdates, AConstantTextJoinedToAStringLocal)
{
    const std::string join = "push.v local.t\n push.s \"x\"\n add.s.v\n pop.v.v local.t\n";
    const struct {
        const char* name;
        std::string program;
    } cases[] = {
        {"grown in a loop", "push.s \"ab\"\n pop.v.s local.t\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
                            "top:\n push.v local.i\n push.i 5\n cmp.i.v LT\n bf done\n" + join +
                            " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\ndone:\n push.v local.t\n"
                            " ret.v"},
        // Another variable holds the same text: it keeps the old one.
        {"a shared text", "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n pop.v.v local.u\n" + join +
                          "push.v local.u\n push.v local.t\n add.v.v\n ret.v"},
        {"an array element holds it", "push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n push.i 0\n"
                                      " pop.v.v local.a[]\n" + join + "push.i 0\n push.v local.a[]\n push.v local.t\n"
                                      " add.v.v\n ret.v"},
        {"the empty text", "push.s \"\"\n pop.v.s local.t\n" + join + join + "push.v local.t\n ret.v"},
        {"a number local", "push.d 2\n conv.d.v\n pop.v.v local.t\n" + join + "push.v local.t\n ret.v"},
        {"an unset local", join + "push.v local.t\n ret.v"},
    };
    for (const auto& c : cases) ExpectSameInBothLoops(c.name, c.program, true, VMF_AppendLocal, 1);
    RValue text = Run(Code(cases[1].program));
    EXPECT_EQ(TextOf(text), "ababx");
    FREE_RValue(&text);
}

// With the trace on, the fast loop's steps that stand for several instructions
// give way to the instructions' handlers: the console shows every variable
// read of a loop of local updates, from the instruction that turned the trace
// on to the one that turned it off.
TEST_F(LocalUpdates, ATracedRunShowsEveryVariableRead)
{
    struct TraceOff {
        ~TraceOff() { g_fVMDebug = false; }
    } off;
    // x += i * 0.5 for i from 0 to 2: per pass the test of i, the update's
    // reads of x and i and the step's read of i; then the last test of i.
    const std::string loop = "top:\n push.v local.i\n push.i 3\n cmp.i.v LT\n bf done\n"
                             " push.v local.x\n push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.x\n"
                             " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\ndone:\n";
    const std::string start = "push.d 0\n conv.d.v\n pop.v.v local.x\n push.e 0\n conv.i.v\n pop.v.v local.i\n";
    const std::string on = "push.e 1\n conv.i.v\n call.i vm_trace 1\n popz.v\n";
    const std::string offNow = "push.e 0\n conv.i.v\n call.i vm_trace 1\n popz.v\n";
    const std::string result = "push.v local.x\n ret.v";
    const struct {
        const char* name;
        std::string program;
        bool tracedFromStart;
        int reads;
    } cases[] = {
        {"untraced", start + loop + result, false, 0},
        {"traced throughout", start + loop + result, true, 14},
        {"turned on and off during the run", start + on + loop + offNow + result, false, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCode* code = Code(c.program);
        g_fVMDebug = c.tracedFromStart;
        ConsoleCopy console;
        const LoopOutcome out = RunIn(code, false);
        g_fVMDebug = false;
        const std::string text = console.Text();
        EXPECT_TRUE(HasUpdate(code)) << "the loop's steps run as one in the fast loop";
        EXPECT_TRUE(out.messages.empty());
        EXPECT_EQ(out.value, RunIn(code, true).value) << "the same value as instruction by instruction";
        int reads = 0;
        for (size_t at = text.find("getting variable"); at != std::string::npos;
             at = text.find("getting variable", at + 1))
            ++reads;
        EXPECT_EQ(reads, c.reads) << text;
    }
}

TEST_F(LocalUpdates, AnOperatorOnAWrongTypeReportsTheSameError)
{
    // The string is x, then y; the reports name the same instruction either way.
    const std::string update = "push.v local.x\n push.v local.y\n push.d 0.5\n mul.d.v\n sub.v.v\n pop.v.v local.x\n"
                               "push.v local.x\n ret.v";
    for (const std::string& setup : {std::string("push.s \"ab\"\n pop.v.s local.x\n") + "push.d 3\n conv.d.v\n"
                                                                                       " pop.v.v local.y\n",
                                     std::string(kRealX) + "push.s \"ab\"\n pop.v.s local.y\n"}) {
        CCode* code = Code(setup + update);
        const LoopOutcome fast = RunIn(code, false);
        ASSERT_TRUE(HasUpdate(code));
        ASSERT_FALSE(fast.messages.empty()) << setup;
        EXPECT_EQ(fast.messages, RunIn(code, true).messages);
    }
}


// "vm_dump_frames": the debugger's dump of the call stack as it stands, kept
// in the buffer below (when one is set).
Buffer_Standard* g_callFramesOut = nullptr;
void F_VmDumpFrames(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (g_callFramesOut != nullptr) VM::WriteCallStack(g_callFramesOut, g_pCurrentExec, true);
    result = Real(0);
}

// Source lines for a code entry's bytecode offsets, as a loaded game's debug
// information gives them.
class CalleeLines {
public:
    CalleeLines(CCode* code, const char* source, std::vector<uint32_t> pairs) : m_pairs(std::move(pairs)), m_code(code)
    {
        auto* buffer = new VMBuffer();
        buffer->m_pCode = reinterpret_cast<unsigned char*>(m_pairs.data());
        buffer->m_size = static_cast<int32_t>(m_pairs.size() * 4);
        code->m_pVMDebugInfo = buffer;
        code->m_pDebugText = source;
    }
    ~CalleeLines()
    {
        m_code->m_pVMDebugInfo->m_pCode = nullptr;
        delete m_code->m_pVMDebugInfo;
        m_code->m_pVMDebugInfo = nullptr;
        m_code->m_pDebugText = nullptr;
    }
    CalleeLines(const CalleeLines&) = delete;
    CalleeLines& operator=(const CalleeLines&) = delete;

private:
    std::vector<uint32_t> m_pairs;
    CCode* m_code;
};

// What a caller, an error text, the stack limit and the debugger see of the
// calls of one run.
struct CallOutcome {
    std::string value;
    std::string error;   // message, long message, script, line and stack trace of the error that ended the run
    std::string frames;  // the debugger's call stack at each vm_dump_frames
    int depth = 0;       // calls counted by the scripts in global.depth
    bool operator==(const CallOutcome& o) const
    {
        return value == o.value && error == o.error && frames == o.frames && depth == o.depth;
    }
};
std::ostream& operator<<(std::ostream& out, const CallOutcome& o)
{
    return out << "value " << o.value << ", error [" << o.error << "], " << o.frames.size()
               << " bytes of frames, depth " << o.depth;
}

// Script calls as the fast loop makes them (the callee's check kept with the
// call, the frame pushed and popped inline) and as the debugging loop makes
// them, through the call and return handlers alone.
class CallPaths : public LocalUpdates {
protected:
    void SetUp() override
    {
        LocalUpdates::SetUp();
        static bool registered = false;
        if (!registered) Function_Add("vm_dump_frames", F_VmDumpFrames, 0, false);
        registered = true;
    }
    CallOutcome RunCalls(CCode* code, bool debugLoop)
    {
        LoopChoice loop(debugLoop);
        Buffer_Standard frames(256, eBuffer_Format_Grow, 1);
        g_callFramesOut = &frames;
        // Built-ins enter the stack trace, as in a loaded game.
        SZTStackTrace** const savedTrace = g_ppZTStackTrace;
        g_ppZTStackTrace = &SZTStackTrace::s_pStart;
        Set(g_pGlobal, "depth", Real(0));
        CallOutcome out;
        RValue result = Undefined();
        try {
            VM::Exec(code, m_self, m_other, &result, nullptr, 0, nullptr);
            out.value = std::to_string(result.kind) + ":" + TextOf(result);
            if (KindInSet(result.kind, KIND_MASK_NUMERIC)) out.value += std::to_string(REAL_RValue(&result));
        } catch (const ZTHVLException& e) {
            out.error = MessageOf(e) + "|" + MessageOf(e, "longMessage") + "|" + MessageOf(e, "script");
            const RValue* line = e.GetExceptionObject().pObj->FindValue("line");
            if (line != nullptr) out.error += "|" + std::to_string(REAL_RValue(line));
            const RValue* trace = e.GetExceptionObject().pObj->FindValue("stacktrace");
            if (trace != nullptr && (trace->kind & MASK_KIND_RVALUE) == VALUE_ARRAY)
                for (int i = 0; i < trace->pRefArray->m_length; ++i)
                    out.error += "|" + TextOf(trace->pRefArray->m_Array[i]);
        }
        FREE_RValue(&result);
        g_callFramesOut = nullptr;
        g_ppZTStackTrace = savedTrace;
        out.frames.assign(reinterpret_cast<const char*>(frames.GetData()), size_t(frames.Tell()));
        RValue depth = Get(g_pGlobal, "depth");
        out.depth = static_cast<int>(REAL_RValue(&depth));
        // Statics lend self a prototype only while their code runs.
        if (m_self->m_pPrototype != nullptr) out.value += " (self keeps a prototype)";
        EXPECT_EQ(g_pCurrentExec, nullptr);
        return out;
    }
    // The fast loop took the first script call of code inline: its call site holds the callee.
    static bool CallTakenInline(const CCode* code)
    {
        for (const VMFastOp* f = code->m_pVM->m_pFastOps; f != nullptr && f->op != VMF_End; ++f)
            if (f->op == VMF_CallScript) return VM_CallSiteOf(f)->epoch == g_VMCodeEpoch;
        return false;
    }
    // shows: a part of what the run left, as CallOutcome prints it.
    void ExpectSameInBothLoops(const std::string& name, CCode* code, bool inlineCall, const std::string& shows)
    {
        SCOPED_TRACE(name);
        // The first run translates the scripts as it calls them, through the
        // handler; the next one calls them inline.
        const CallOutcome first = RunCalls(code, false);
        const CallOutcome fast = RunCalls(code, false);
        EXPECT_EQ(CallTakenInline(code), inlineCall);
        EXPECT_EQ(first, fast);
        EXPECT_EQ(fast, RunCalls(code, true));
        std::ostringstream text;
        text << fast;
        EXPECT_NE(text.str().find(shows), std::string::npos) << text.str();
    }
};

TEST_F(CallPaths, EveryObservableOfACallIsTheSameInBothLoops)
{
    const std::string a0 = ArgRef(0), a1 = ArgRef(1);
    const std::string count = "push.v global.depth\n push.e 1\n add.i.v\n pop.v.v global.depth\n";
    DeclareScripts({"fib", "frames", "fails", "forever", "wide", "statics", "text", "reports", "deep", "one", "two", "after",
                    "steps", "within", "guarded", "open"});
    DefineScript("fib", ".args 1\n .flags 4\n" + count + "push.v " + a0 + "\n push.e 2\n cmp.i.v LT\n bf recurse\n" +
                            " push.v " + a0 + "\n ret.v\nrecurse:\n push.v " + a0 +
                            "\n push.e 1\n sub.i.v\n call.i fib 1\n push.v " + a0 +
                            "\n push.e 2\n sub.i.v\n call.i fib 1\n add.v.v\n ret.v");
    // Dumps the frames three calls deep, with locals and arguments of two kinds.
    DefineScript("frames", ".args 2\n .locals 1\n push.s \"kept\"\n pop.v.s local.n\n push.v " + a0 +
                               "\n push.e 0\n cmp.i.v GT\n bf dump\n push.s \"inner\"\n conv.s.v\n push.v " + a0 +
                               "\n push.e 1\n sub.i.v\n call.i frames 2\n ret.v\n"
                               "dump:\n call.i vm_dump_frames 0\n popz.v\n push.v " + a1 + "\n ret.v");
    // Fails at offset 24, on line 2 of its source.
    DefineScript("fails", ".args 1\n push.d 1\n conv.d.v\n pop.v.v self.x\n push.v self.missing\n ret.v");
    CalleeLines lines(Script_Data(2)->m_pCode, "x = 1;\nreturn missing;", {0, 0, 24, 7});
    DefineScript("forever", count + "push.e 0\n conv.i.v\n call.i forever 1\n ret.v");
    // Declares more arguments than its callers pass: the handler widens them.
    DefineScript("wide", ".args 3\n push.v " + ArgRef(2) + "\n ret.v");
    DefineScript("statics", ".args 1\n call.i vm_proto 0\n ret.v");
    Script_Data(5)->m_pCode->m_flags |= CODE_FLAG_HAS_STATICS;
    DefineScript("text", ".args 1\n .flags 4\n push.v " + a0 + "\n push.v " + a0 + "\n add.v.v\n ret.v");
    // A built-in reports on line 2: the stack trace names it.
    DefineScript("reports", ".args 1\n push.s \"boom\"\n conv.s.v\n call.i vm_fail 1\n ret.v");
    CalleeLines reportLines(Script_Data(7)->m_pCode, "s = 1;\nvm_fail(\"boom\");", {0, 0, 12, 7});
    // Calls itself down to 0, then calls the failing script.
    DefineScript("deep", ".args 1\n push.v " + a0 + "\n push.e 0\n cmp.i.v GT\n bt more\n push.d 1\n conv.d.v\n" +
                             " call.i fails 1\n ret.v\nmore:\n push.v " + a0 + "\n push.e 1\n sub.i.v\n call.i deep 1\n ret.v");
    // try { return deep(3) } catch { return fib(10) }: the calls after the catch return to their callers.
    const std::string caught = "push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                               " push.d 3\n conv.d.v\n call.i deep 1\n ret.v\n"
                               "caught:\n pop.v.v local.e\n call.i @@finish_catch@@ 0\n popz.v\n"
                               " push.d 10\n conv.d.v\n call.i fib 1\n ret.v";

    // Called by one program only, so that its first run meets them untranslated.
    DefineScript("one", ".flags 4\n push.d 1\n conv.d.v\n ret.v");
    DefineScript("two", ".flags 4\n" + count + "push.d 2\n conv.d.v\n ret.v");
    // Fails at offset 12, on line 2, once its call has returned.
    DefineScript("after", "call.i one 0\n popz.v\n push.v self.missing\n ret.v");
    CalleeLines afterLines(Script_Data(11)->m_pCode, "one();\nreturn missing;", {0, 0, 12, 7});

    // Recurses forever through fused int32 steps on its argument.
    DefineScript("steps", ".args 1\n" + count + "push.v " + a0 + "\n conv.v.i\n push.i 1\n add.i.i\n conv.i.v\n"
                                            " call.i steps 1\n ret.v");

    // Inside a with over other, calls "frames" (which dumps the call stack),
    // then returns from inside the block.
    DefineScript("within", ".args 1\n push.i -2\n pushenv end\ntop:\n push.s \"w\"\n conv.s.v\n push.v " + a0 +
                               "\n call.i frames 2\n ret.v\nend:\n popenv top\n push.d 0\n conv.d.v\n ret.v");
    // The try block above inside a called script; one returned from while open.
    DefineScript("guarded", caught);
    DefineScript("open", "push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                         " push.d 5\n conv.d.v\n ret.v\ncaught:\n pop.v.v local.e\n call.i @@finish_catch@@ 0\n popz.v\n"
                         " push.d 6\n conv.d.v\n ret.v");
    // Self and other told apart in the frames and the result.
    const std::string tagged = "push.d 1\n conv.d.v\n pop.v.v self.tag\n push.d 2\n conv.d.v\n pop.v.v other.tag\n";

    g_VMStackLimit = 64 * 1024;
    const struct {
        const char* name;
        std::string program;
        bool inlineCall;
        const char* shows;
    } cases[] = {
        {"recursion and both returns", "push.d 12\n conv.d.v\n call.i fib 1\n ret.v", true, "0:144.000000"},
        {"frames with locals and arguments", "push.d 5\n conv.d.v\n push.d 2\n conv.d.v\n call.i frames 2\n ret.v",
         true, "298 bytes of frames"},
        // Deep enough that the stack moves while the calls nest.
        {"frames after the stack grew", "push.d 5\n conv.d.v\n push.d 150\n conv.d.v\n call.i frames 2\n ret.v",
         true, "value 1:inner"},
        {"an error five calls deep, caught", caught, true, "0:55.000000"},
        // The first run calls "one" through the handler, then inline, then
        // "two" through the handler with its frame where the inline call's was.
        {"a handler's frame where an inline call's was",
         "call.i one 0\n popz.v\n call.i one 0\n popz.v\n call.i two 0\n ret.v", true,
         "value 0:2.000000, error [], 0 bytes of frames, depth 1"},
        {"error text and line in a callee", "push.d 1\n conv.d.v\n call.i fails 1\n ret.v", true,
         " at fails (line 2) - return missing;\n|fails|2.000000]"},
        {"error text and line after a return", "call.i after 0\n ret.v", true,
         " at after (line 2) - return missing;\n|after|2.000000]"},
        {"stack trace of a built-in", "push.d 1\n conv.d.v\n call.i reports 1\n ret.v", true,
         "at vm_fail (line 2) - vm_fail(\"boom\");\n|vm_fail|2.000000|vm_fail]"},
        {"the stack limit", "push.d 1\n conv.d.v\n call.i forever 1\n ret.v", true,
         "Stack overflow in forever: script calls nest deeper than the interpreter's 65536-byte stack allows"},
        {"the stack limit through fused steps", "push.d 1\n conv.d.v\n call.i steps 1\n ret.v", true,
         "Stack overflow in steps: script calls nest deeper than the interpreter's 65536-byte stack allows"},
        {"arguments widened", "push.d 1\n conv.d.v\n call.i wide 1\n ret.v", false, "value 5:,"},
        {"statics of the callee", "push.d 1\n conv.d.v\n call.i statics 1\n ret.v", true, "value 6:,"},
        {"strings through a call", "push.s \"ab\"\n conv.s.v\n call.i text 1\n ret.v", true, "1:abab"},
        // The frames above the block see other as self; the return gives the caller its own.
        {"an error caught in a callee", "call.i guarded 0\n ret.v", true, "0:55.000000"},
        {"a return from inside a callee's try block", "call.i open 0\n ret.v", true, "0:5.000000"},
        {"a with block in a callee", tagged + "push.d 2\n conv.d.v\n call.i within 1\n popz.v\n push.v self.tag\n ret.v",
         true, "value 0:1.000000, error [], 368 bytes of frames"},
    };
    for (const auto& c : cases) ExpectSameInBothLoops(c.name, Code(c.program), c.inlineCall, c.shows);
    // The try record still open when the callee returns goes with its frame.
    for (const bool debugLoop : {false, true}) {
        CCode* open = Code("call.i open 0\n ret.v");
        RunCalls(open, debugLoop);
        const int64_t blocks = test_support::BlocksInUse();
        RunCalls(open, debugLoop);
        EXPECT_EQ(test_support::BlocksInUse(), blocks) << (debugLoop ? "debugging loop" : "fast loop");
    }
}

// What a recursion shows at its depths, as exact figures: the frames the
// debugger reads from 40 calls down, the error text raised there and the
// depth at which the stack limit stops it (frames written only in part must
// read back whole).
TEST_F(CallPaths, DeepRecursionShowsTheSameFramesErrorAndStackLimit)
{
    const std::string a0 = ArgRef(0);
    const std::string count = "push.v global.depth\n push.e 1\n add.i.v\n pop.v.v global.depth\n";
    DeclareScripts({"down", "fails", "forever"});
    const std::string down = ".args 1\n" + count + "push.v " + a0 + "\n push.e 0\n cmp.i.v GT\n bf bottom\n push.v " +
                             a0 + "\n push.e 1\n sub.i.v\n call.i down 1\nback:\n ret.v\n"
                             "bottom:\n call.i vm_dump_frames 0\n popz.v\n push.d 1\n conv.d.v\n call.i fails 1\n ret.v";
    DefineScript("down", down);
    const int back = Assemble(down).labels.at("back");
    DefineScript("fails", ".args 1\n push.d 1\n conv.d.v\n pop.v.v self.x\n push.v self.missing\n ret.v");
    CalleeLines lines(Script_Data(1)->m_pCode, "x = 1;\nreturn missing;", {0, 0, 24, 7});
    DefineScript("forever", count + "push.e 0\n conv.i.v\n call.i forever 1\n ret.v");
    g_VMStackLimit = 64 * 1024;

    CCode* deep = Code("push.d 40\n conv.d.v\n call.i down 1\n ret.v");
    for (bool debugLoop : {false, false, true}) {
        SCOPED_TRACE(debugLoop ? "debugging loop" : "fast loop");
        const CallOutcome out = RunCalls(deep, debugLoop);
        const std::string message = "Variable <unknown_object>.missing(100002, -2147483648) not set before reading it.";
        EXPECT_EQ(out.error, message + "|ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\n" +
                                 message + "\n at fails (line 2) - return missing;\n|fails|2.000000");
        EXPECT_EQ(out.depth, 41);
        // The 40 callers inside "down" each go on after their call, then the program.
        const uint64_t downCode = reinterpret_cast<uintptr_t>(Script_Data(0)->m_pCode->m_pVM->m_pCode);
        int callers = 0;
        for (size_t at = 0; (at = out.frames.find(std::string(reinterpret_cast<const char*>(&downCode), 8), at)) !=
                            std::string::npos;
             at += 8, ++callers) {
            uint32_t offset;
            ASSERT_LE(at + 12, out.frames.size());
            std::memcpy(&offset, out.frames.data() + at + 8, 4);
            EXPECT_EQ(offset, uint32_t(back)) << "caller " << callers;
        }
        EXPECT_EQ(callers, 40);
        EXPECT_EQ(out.frames.size(), 2960u);
    }

    CCode* endless = Code("push.d 1\n conv.d.v\n call.i forever 1\n ret.v");
    for (bool debugLoop : {false, false, true}) {
        const CallOutcome out = RunCalls(endless, debugLoop);
        EXPECT_EQ(out.depth, 473) << (debugLoop ? "debugging loop" : "fast loop");
    }
}

TEST_F(CallPaths, ACallSeesItsScriptChangedBetweenRuns)
{
    DeclareScripts({"echo"});
    DefineScript("echo", ".args 1\n .flags 4\n push.v " + ArgRef(0) + "\n ret.v");
    CCode* main = Code("push.d 2\n conv.d.v\n call.i echo 1\n ret.v");
    ExpectSameInBothLoops("first code", main, true, "0:2.000000");

    // New code for the script, then code that declares more arguments than
    // the call passes (the handler widens them), then a new script table.
    DefineScript("echo", ".args 1\n push.v " + ArgRef(0) + "\n push.d 10\n add.d.v\n ret.v");
    ExpectSameInBothLoops("new code", main, true, "0:12.000000");
    DefineScript("echo", ".args 2\n push.v " + ArgRef(1) + "\n ret.v");
    ExpectSameInBothLoops("more arguments declared", main, false, "value 5:,");
    DeclareScripts({"other"});
    DefineScript("other", ".args 1\n .flags 4\n push.d 7\n conv.d.v\n ret.v");
    ExpectSameInBothLoops("a new script table", main, true, "0:7.000000");
}

}  // namespace
}  // namespace vm_test
