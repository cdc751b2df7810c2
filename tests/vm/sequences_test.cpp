// Instruction sequences the interpreter runs as one step (a variable read
// with a constant and an operator or a comparison and branch, an operator
// whose result goes to a local, element reads and writes of a local, script
// calls and returns, x = x op (y op c)): each gives what its instructions give
// one by one, with values of every kind, entered at its start or in its middle.
#include <cmath>
#include <string>

#include "Files/Code/VM_FastOps.h"
#include "Files/Debug/Debugger.h"
#include "Files/Variable/Variable_BuiltIn.h"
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
        DbgServer* server = debugLoop ? new DbgServer(true) : nullptr;
        g_pServer = server;
        RValue result = Undefined();
        LoopOutcome out;
        out.messages = RunCaptured(code, &result);
        g_pServer = nullptr;
        delete server;
        out.value = std::to_string(result.kind) + ":" + TextOf(result);
        FREE_RValue(&result);
        return out;
    }
    // The fast records of code hold a local update.
    static bool HasUpdate(const CCode* code)
    {
        for (const VMFastOp* f = code->m_pVM->m_pFastOps; f->op != VMF_End; ++f)
            if (f->op >= VMF_UpdateLocal && f->op < VMF_UpdateLocal + 4) return true;
        return false;
    }
    void ExpectSameInBothLoops(const std::string& name, const std::string& program, bool fused = true)
    {
        SCOPED_TRACE(name);
        CCode* code = Code(program);
        const LoopOutcome fast = RunIn(code, false);
        EXPECT_EQ(HasUpdate(code), fused);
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

}  // namespace
}  // namespace vm_test
