// Built-ins on the roads between them and scripts: built-ins that call a
// script function once per element stop when one call throws, and a built-in
// reached through a method value, script_execute, a callback or compiled
// code's method call reports its errors under its own name.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Instance/ScriptRef.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Written by vm_note in call order and read by the first test, which clears it before each run so
// that a count belongs to one run alone.
std::vector<double> s_notes;

// "vm_note": notes its argument.
void F_VmNote(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // -1 stands for a missing or non-numeric argument. The kind is checked first, so a string is
    // noted as -1 and never reaches REAL_RValue.
    s_notes.push_back(argc > 0 && KindInSet(args[0].kind, KIND_MASK_NUMERIC) ? REAL_RValue(&args[0]) : -1);
    result = Real(0);
}

// "vm_probe": reads three reals, with the getters' reports.
void F_VmProbe(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A call with two arguments leaves here, before the getters would read a third one that was
    // not passed.
    if (ZTTooFewArgs(argc, 3)) return;
    result = Real(ZTGetReal(args, 0) + ZTGetReal(args, 1) + ZTGetReal(args, 2));
}

// "vm_call_each": calls its function argument for 0 to 3 whatever each call
// does, as engine code that runs scripts in a loop may.
void F_VmCallEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The function is args[1] and args[0] is not read; with fewer than two arguments nothing is
    // called.
    for (int i = 0; i < 4 && argc > 1; ++i) {
        ZTRValue index(static_cast<double>(i));
        ZTRValue* values[1] = {&index};
        ZTRValue ignored;
        // Nothing here looks at whether the call threw, so the loop makes all four calls. The test
        // still expects a single note, which means the calls after the throw must not run the
        // script.
        ZTHVL_CallMethod(self, other, ignored, 1, *static_cast<ZTRValue*>(&args[1]), values);
    }
    result = Real(0);
}

class BuiltinRoads : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        // SetUp runs before each test, and the static keeps the functions from being added again
        // by later tests in the same process.
        static bool registered = false;
        if (!registered) {
            registered = true;
            Function_Add("vm_note", F_VmNote, 1, false);
            Function_Add("vm_probe", F_VmProbe, 3, false);
            Function_Add("vm_call_each", F_VmCallEach, 2, false);
            Function_Add("array_foreach", F_ArrayForEach, -1, false);
            Function_Add("array_map", F_ArrayMap, -1, false);
            Function_Add("array_filter", F_ArrayFilter, -1, false);
            Function_Add("array_reduce", F_ArrayReduce, -1, false);
            Function_Add("array_create_ext", F_ArrayCreateExt, 2, false);
            Function_Add("array_sort", F_ArraySort, 2, false);
            Function_Add("string_foreach", F_StringForEach, -1, false);
            Function_Add("script_execute", F_ScriptExecute, -1, false);
            Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, false);
        }
        s_notes.clear();
    }

    static int Id(const char* name)
    {
        int id = -1;
        Code_Function_Find(name, &id);
        return id;
    }

    // A method value over built-in or script id, as method(undefined, id) makes it.
    RValue MethodOf(int id)
    {
        RValue args[2] = {Undefined(), Real(id)};
        RValue method = Undefined();
        F_Method(method, reinterpret_cast<CInstance*>(m_self), reinterpret_cast<CInstance*>(m_other), 2, args);
        // EXPECT rather than ASSERT, because googletest's fatal assertions return without a value
        // and cannot be used in a function that returns one.
        EXPECT_EQ(method.kind, VALUE_OBJECT);
        return method;
    }

    // An array of the given values.
    static RValue ArrayOf(std::vector<RValue> values)
    {
        RValue array = MakeValue(VALUE_ARRAY);
        array.pRefArray = ARRAY_RefAlloc();
        // This one reference belongs to the value returned, so whoever takes the array takes over
        // the reference too.
        array.pRefArray->m_refCount = 1;
        // Going from the last index down makes the first store reach the array's full length. An
        // empty vector skips the loop and gives an empty array.
        for (int i = static_cast<int>(values.size()) - 1; i >= 0; --i) {
            SET_RValue_Array(&array, &values[static_cast<size_t>(i)], nullptr, i);
            FREE_RValue(&values[static_cast<size_t>(i)]);
        }
        return array;
    }
};

TEST_F(BuiltinRoads, ACallThatThrowsEndsTheCallsOfTheBuiltInThatMadeIt)
{
    // The callback notes its first argument and throws, every time: only
    // the first call may run before the catch, in both loops.
    DeclareScripts({"cb"});
    // The note comes before the throw, so each entry into the callback leaves exactly one note,
    // even though it never gets as far as its return.
    DefineScript("cb", ".args 2\n push.v " + ArgRef(0) +
                           "\n call.i vm_note 1\n popz.v\n push.s \"stop\"\n conv.s.v\n call.i @@throw@@ 1\n"
                           " popz.v\n push.d 0\n conv.d.v\n ret.v");
    Set(g_pGlobal, "cb", MethodOf(100000));
    // Ascending values serve twice: 10 shows that the first element was visited first, and the
    // order can be checked again after the sort has thrown.
    Set(g_pGlobal, "list", ArrayOf({Real(10), Real(11), Real(12), Real(13)}));
    const std::string list = " push.v global.cb\n push.v global.list\n";
    // The value pushed last is argument 0, so the list or the count goes after the callback.
    // firstNote follows from what each built-in passes first: array_reduce its starting
    // accumulator 0, array_create_ext index 3 because it fills 4 elements from the end,
    // string_foreach a character, which vm_note records as -1. The -2 is no note at all; it turns
    // the check off for the sort.
    const struct {
        const char* what;
        std::string body;
        double firstNote;
    } kCases[] = {
        {"array_foreach", list + " call.i array_foreach 2\n", 10},
        {"array_map", list + " call.i array_map 2\n", 10},
        {"array_filter", list + " call.i array_filter 2\n", 10},
        {"array_reduce", " push.d 0\n conv.d.v\n" + list + " call.i array_reduce 3\n", 0},
        {"array_create_ext", " push.v global.cb\n push.d 4\n conv.d.v\n call.i array_create_ext 2\n", 3},
        {"array_sort", list + " call.i array_sort 2\n", -2},
        {"string_foreach", " push.v global.cb\n push.s \"abcd\"\n conv.s.v\n call.i string_foreach 2\n", -1},
        {"a built-in that goes on calling", " push.v global.cb\n push.d 0\n conv.d.v\n call.i vm_call_each 2\n", 0},
    };
    for (const auto& c : kCases) {
        CCode* code = Code(".locals 1\n" + TryAround(c.body));
        // The fast loop runs twice over the same compiled code, so anything the first throw left
        // behind would show in the second run.
        for (const bool debugging : {false, false, true}) {
            SCOPED_TRACE(std::string(c.what) + (debugging ? ", debugging loop" : ", fast loop"));
            LoopChoice loop(debugging);
            s_notes.clear();
            RValue result = Run(code);
            EXPECT_DOUBLE_EQ(REAL_RValue(&result), 7);
            FREE_RValue(&result);
            EXPECT_EQ(s_notes.size(), 1u);
            // The sort's compare sees elements in an order of its own.
            if (c.firstNote != -2 && !s_notes.empty()) {
                // The count check above does not stop the test when it fails, hence the test for
                // an empty vector before the first note is read.
                EXPECT_DOUBLE_EQ(s_notes[0], c.firstNote);
            }
        }
    }
    // The same global list went through all the cases that take it, so this also shows that none
    // of them changed it. The kind is asserted before pRefArray is followed.
    const RValue* sorted = g_pGlobal->InternalReadZTVar(Slot("list"));
    ASSERT_EQ(sorted->kind, VALUE_ARRAY);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(sorted->pRefArray->m_Array[i].val, 10 + i) << "a sort that threw keeps the order";
}

TEST_F(BuiltinRoads, ABuiltInReportsUnderItsOwnNameOnEveryRoad)
{
    const int probe = Id("vm_probe");
    Set(g_pGlobal, "probe", MethodOf(probe));
    Set(g_pGlobal, "target", ObjectValue(m_self));
    // script_execute_ext spreads these arrays into arguments: few gives vm_probe two reals, text
    // gives it a string and two reals.
    Set(g_pGlobal, "few", ArrayOf({Real(1), Real(2)}));
    Set(g_pGlobal, "text", ArrayOf({Str("x"), Real(1), Real(2)}));
    // One element is enough for the callback roads. array_foreach over [1] calls vm_probe(1, 0),
    // one argument short; array_reduce over ["x"] starting from 0 calls vm_probe(0, "x", 0), the
    // right number with a string in the middle.
    Set(g_pGlobal, "one", ArrayOf({Real(1)}));
    Set(g_pGlobal, "word", ArrayOf({Str("x")}));
    const std::string id = " push.d " + std::to_string(probe) + "\n conv.d.v\n";
    // The arguments, argument 0 pushed last: two reals, or a string and two reals.
    const std::string few = " push.d 2\n conv.d.v\n push.d 1\n conv.d.v\n";
    const std::string text = " push.d 2\n conv.d.v\n push.d 1\n conv.d.v\n push.s \"x\"\n conv.s.v\n";
    // The counts differ by road. script_execute takes the id as its own argument 0, so two
    // arguments for vm_probe make a count of 3 and three make 4. call.v counts only the arguments,
    // not the target and function pushed after them.
    const struct {
        const char* road;
        std::string shortCall;  // a program, or empty for compiled code's method call
        std::string wrongKind;
    } kRoads[] = {
        {"call.i", few + " call.i vm_probe 2\n", text + " call.i vm_probe 3\n"},
        {"call.v", few + " push.v global.target\n" + id + " call.v 2\n",
         text + " push.v global.target\n" + id + " call.v 3\n"},
        {"script_execute", few + id + " call.i script_execute 3\n", text + id + " call.i script_execute 4\n"},
        {"script_execute_ext", " push.v global.few\n" + id + " call.i script_execute_ext 2\n",
         " push.v global.text\n" + id + " call.i script_execute_ext 2\n"},
        // array_foreach passes (element, index); array_reduce (accumulator, element, index).
        {"an array callback", " push.v global.probe\n push.v global.one\n call.i array_foreach 2\n",
         " push.d 0\n conv.d.v\n push.v global.probe\n push.v global.word\n call.i array_reduce 3\n"},
        {"ZTHVL_CallMethod", "", ""},
    };
    for (const auto& road : kRoads)
        for (const bool wrongKind : {false, true}) {
            SCOPED_TRACE(std::string(road.road) + (wrongKind ? ", wrong kind" : ", short call"));
            std::vector<std::string> reports;
            const std::string& body = wrongKind ? road.wrongKind : road.shortCall;
            if (!body.empty()) {
                reports = RunCaptured(Code(body + " ret.v"));
            } else {
                // The capture has to exist before the call, and its messages are taken out before
                // this block ends and destroys it.
                ZTErrorCapture capture;
                ZTRValue x("x", false), one(1.0), two(2.0);
                // These are in plain argument order, argument 0 first, unlike the pushes in the
                // programs. The pointers refer to the locals above, which outlive the call.
                std::vector<ZTRValue*> values = wrongKind ? std::vector<ZTRValue*>{&x, &one, &two}
                                                          : std::vector<ZTRValue*>{&one, &two};
                const ZTRValue method(*static_cast<const ZTRValue*>(g_pGlobal->InternalReadZTVar(Slot("probe"))));
                ZTRValue result;
                ZTHVL_CallMethod(reinterpret_cast<CInstance*>(m_self), reinterpret_cast<CInstance*>(m_other), result,
                                 static_cast<int>(values.size()), method, values.data());
                reports = capture.messages();
            }
            // The wrong-kind text stops before the argument's position, because the string is
            // argument 0 on the other roads but argument 1 in the array_reduce callback.
            const std::string expected =
                wrongKind ? "vm_probe argument " : "vm_probe() - wrong number of arguments";
            // Fatal, since reports[0] is read next. Only the first report is compared, so further
            // ones do not matter; rfind from position 0 matches only at the start, which is where
            // the name must stand.
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports[0].rfind(expected, 0), 0u) << reports[0];
        }
}

}  // namespace
}  // namespace vm_test
