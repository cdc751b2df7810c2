// With-iteration in bytecode: the visiting orders shared with the compiled
// iterator, targets read from the stack, the struct form, nesting, break and
// continue, and instances created or destroyed while a with runs.
#include <algorithm>
#include <functional>

#include "support/blocks_in_use.h"
#include "support/running_room.h"
#include "support/with_order.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Two visits are equal when the tag and both pointers match, so a test can compare a whole
// recorded run in one go, order included.
struct Visit {
    int tag;
    ZTObjectBase* self;
    ZTObjectBase* other;
    bool operator==(const Visit&) const = default;
};

// A built-in is a plain function with no access to the fixture, so its notes go to file scope.
// They have to be cleared before each run that is to be judged alone.
std::vector<Visit> s_visits;
// Runs inside the with block, after the visit is noted, and lets a test change the scene in
// mid-loop. Empty means nothing extra happens.
std::function<void(int)> s_onVisit;

// "vm_visit": notes its tag with the self and other it runs for.
void F_VmVisit(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int tag = argc > 0 ? static_cast<int>(REAL_RValue(&args[0])) : 0;
    s_visits.push_back({tag, reinterpret_cast<ZTObjectBase*>(self), reinterpret_cast<ZTObjectBase*>(other)});
    if (s_onVisit) s_onVisit(tag);
    result = Real(0);
}

// Adds a running room and a scene of instances to the plain interpreter fixture. Tests assemble a
// program with Loop, run it with RunForCaller and read the outcome with Visited.
class With : public VMTest, protected test_support::RunningRoom {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        // The built-in is registered once per process, while the rest of this setup is repeated
        // for each test.
        static bool registered = false;
        if (!registered) {
            registered = true;
            Function_Add("vm_visit", F_VmVisit, 1, false);
        }
        g_ZTInstanceHooks = ZTInstanceHooks{};
        Object_Init();
        EnterRoom();
        // The scene calls the first callback for each object it needs and the second for each
        // instance of one. The parent is stored both as an index and as a pointer, and the two
        // have to agree.
        m_scene.Build(
            [](int parent) {
                const int index = Object_Add();
                CObjectHV* object = Object_Data(index);
                object->m_Flags = OBJECT_FLAG_VISIBLE;
                object->m_ParentIndex = parent;
                object->m_pParent = Object_Data(parent);
                return index;
            },
            [this](int object) { return Spawn(object); });
        s_visits.clear();
        s_onVisit = nullptr;
    }

    void TearDown() override
    {
        // The callback may refer to locals of the test body, which has already returned by now, so
        // it goes before anything else is torn down.
        s_onVisit = nullptr;
        // The room is left while the objects still exist; the base TearDown then frees whatever
        // the slot table holds.
        LeaveRoom();
        VMTest::TearDown();
    }

    // Runs code for the scene's caller; the reports when errors are captured.
    std::vector<std::string> RunForCaller(const std::string& program, bool capture = false)
    {
        // Run and RunCaptured hand m_self and m_other to the interpreter, so the scene's caller
        // takes the place of the empty structs made in the base SetUp.
        m_self = m_scene.self;
        m_other = m_scene.other;
        s_visits.clear();
        CCode* code = Code(program);
        // Without capture, a script exception fails the test inside Run and an empty list still
        // comes back, so the returned list says something about errors only when capture is true.
        if (capture) return RunCaptured(code);
        RValue result = Run(code);
        FREE_RValue(&result);
        return {};
    }

    // The block notes tag 1 for each visit; tag 2 follows the loop.
    static std::string Loop(const std::string& setTarget)
    {
        // The target is whatever setTarget leaves on the stack. pushenv names the popenv as its
        // exit, so an empty target skips the block, and popenv returns to top while instances
        // remain. Two instances give the tags 1, 1, 2. Each popz.v drops the call's result, which
        // keeps the stack level across rounds.
        return setTarget +
               "\n pushenv end\n"
               "top:\n push.e 1\n conv.i.v\n call.i vm_visit 1\n popz.v\n"
               "end:\n popenv top\n"
               " push.e 2\n conv.i.v\n call.i vm_visit 1\n popz.v\n";
    }

    // The visits noted inside the block; the note after it must find the caller's self and other again.
    std::vector<ZTObjectBase*> Visited(ZTObjectBase* expectedOther = nullptr)
    {
        std::vector<ZTObjectBase*> visited;
        for (const Visit& v : s_visits) {
            if (v.tag == 1) {
                visited.push_back(v.self);
                EXPECT_EQ(v.other, expectedOther != nullptr ? expectedOther : m_scene.self) << "other is the code's self";
            }
        }
        EXPECT_FALSE(s_visits.empty());
        // The expectation above does not stop the test, and back() on an empty vector is
        // undefined, hence the second check.
        if (!s_visits.empty()) {
            EXPECT_EQ(s_visits.back(), (Visit{2, m_scene.self, m_scene.other}));
        }
        return visited;
    }

    // A vector of instance pointers does not convert to one of base pointers; building from the
    // range converts them one by one.
    static std::vector<ZTObjectBase*> Objects(const std::vector<CInstance*>& instances)
    {
        return {instances.begin(), instances.end()};
    }

    test_support::WithScene m_scene;
};

TEST_F(With, EachTargetVisitsInTheSharedOrder)
{
    for (const test_support::WithOrderCase& c : test_support::WithOrderCases(m_scene)) {
        // Loop gets a single constant here, while these cases need a value beneath it; the next
        // test covers them.
        if (c.stackTopTarget) continue;
        SCOPED_TRACE(c.name);
        const std::string program = Loop(" push.i " + std::to_string(static_cast<int>(c.target)));
        // An empty error text means the target is valid and the order is checked; otherwise
        // exactly this one report is expected.
        if (*c.bytecodeError != '\0') {
            EXPECT_EQ(RunForCaller(program, true), std::vector<std::string>{c.bytecodeError});
            continue;
        }
        RunForCaller(program);
        EXPECT_EQ(Visited(), Objects(test_support::BytecodeVisits(c.gathered)));
        EXPECT_EQ(CountInstances(), 0);  // the gathering list is left empty
    }
}

// The target -9 makes pushenv take the value beneath it. For an id the stack holds the real
// 100002, say, and then -9, and the with visits that instance. A value that is itself -9 visits
// nothing and does not read further down.
TEST_F(With, StackTopValueDecidesTheTarget)
{
    ZTObjectBase* record = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Set(g_pGlobal, "instance", ObjectValue(m_scene.third));
    Set(g_pGlobal, "record", ObjectValue(record));
    Set(g_pGlobal, "nothing", Undefined());
    Set(g_pGlobal, "id", Str("100003"));
    const struct {
        const char* name;
        std::string value;
        std::vector<ZTObjectBase*> visits;
    } kCases[] = {
        {"instance id as a real", " push.d " + std::to_string(m_scene.first->m_ID) + "\n conv.d.v", {m_scene.first}},
        {"instance id as text", " push.v global.id", {m_scene.second}},
        {"object index", " push.d " + std::to_string(m_scene.pair) + "\n conv.d.v", {m_scene.pairA, m_scene.pairB}},
        {"-9 again", " push.d -9\n conv.d.v", {}},
        {"an instance", " push.v global.instance", {m_scene.third}},
        {"a struct", " push.v global.record", {record}},
        {"undefined", " push.v global.nothing", {}},
    };
    // The text stored in global.id spells out this id, so the case means something only while the
    // scene numbers its instances this way.
    ASSERT_EQ(m_scene.second->m_ID, 100003);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RunForCaller(Loop(c.value + "\n push.i -9"));
        EXPECT_EQ(Visited(), c.visits);
    }

    Set(g_pGlobal, "list", MakeValue(VALUE_ARRAY));
    RValue* list = g_pGlobal->InternalGetZTVar(Slot("list"));
    list->pRefArray = ARRAY_RefAlloc();
    EXPECT_EQ(RunForCaller(Loop(" push.v global.list\n push.i -9"), true),
              std::vector<std::string>{"invalid with reference"});
    // The captured report does not end the run: the block is skipped, and Visited still requires
    // the closing note with the caller's self and other.
    EXPECT_TRUE(Visited().empty());
}

// This form needs no -9 marker, as the instruction itself says that the value on top is the
// target.
TEST_F(With, StructFormVisitsTheValueOnTop)
{
    ZTObjectBase* record = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Set(g_pGlobal, "record", ObjectValue(record));
    const std::string program =
        " push.v global.record\n pushenv.struct end\n"
        "top:\n push.e 1\n conv.i.v\n call.i vm_visit 1\n popz.v\n"
        "end:\n popenv top\n"
        " push.e 2\n conv.i.v\n call.i vm_visit 1\n popz.v\n";
    RunForCaller(program);
    EXPECT_EQ(Visited(), std::vector<ZTObjectBase*>{record});

    // The same program now finds a number where it needs a struct. Only the first report is
    // compared, so more may follow it.
    Set(g_pGlobal, "record", Real(4));
    const std::vector<std::string> errors = RunForCaller(program, true);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "FOo");
}

TEST_F(With, NestedWithsBreakAndContinue)
{
    Set(m_scene.pairA, "skip", Real(0));
    Set(m_scene.pairB, "skip", Real(1));
    // Outer over two instances (continue skips the second); inner over three,
    // left after its first visit.
    const std::string program =
        " push.i " + std::to_string(m_scene.pair) + "\n pushenv outerEnd\n"
        "outerTop:\n push.v self.skip\n conv.v.b\n bt outerEnd\n"
        " push.i " + std::to_string(m_scene.target) + "\n pushenv innerEnd\n"
        "innerTop:\n push.e 1\n conv.i.v\n call.i vm_visit 1\n popz.v\n"
        " popenv.break\n b afterInner\n"
        "innerEnd:\n popenv innerTop\n"
        "afterInner:\n push.e 3\n conv.i.v\n call.i vm_visit 1\n popz.v\n"
        "outerEnd:\n popenv outerTop\n"
        " push.e 2\n conv.i.v\n call.i vm_visit 1\n popz.v\n";
    RunForCaller(program);
    // pairA enters the inner with, whose first visit is third with pairA as other. popenv.break
    // then drops the inner loop's remaining visits before the branch, and tag 3 finds pairA and
    // the caller again. pairB jumps straight to outerEnd and notes nothing, which leaves three
    // notes.
    const std::vector<Visit> expected = {
        {1, m_scene.third, m_scene.pairA},
        {3, m_scene.pairA, m_scene.self},
        {2, m_scene.self, m_scene.other},
    };
    EXPECT_EQ(s_visits, expected);
}

TEST_F(With, BlockMayCreateAndDestroyInstances)
{
    CInstance* created = nullptr;
    s_onVisit = [&](int tag) {
        // Acts on the first visit only; otherwise each of the three visits would spawn another
        // instance.
        if (tag != 1 || created != nullptr) return;
        created = Spawn(m_scene.target);
        // first comes last in the visiting order, so it is marked while its own visit is still
        // ahead.
        m_scene.first->m_instFlags |= INSTANCE_FLAG_MARKED;
    };
    RunForCaller(Loop(" push.i " + std::to_string(m_scene.target)));
    // The gathered instances are all visited, the marked one too; the new one waits for the next with.
    EXPECT_EQ(Visited(), Objects({m_scene.third, m_scene.second, m_scene.first}));
    s_onVisit = nullptr;
    RunForCaller(Loop(" push.i " + std::to_string(m_scene.target)));
    // The new instance now leads the order, and the marked one is no longer gathered.
    EXPECT_EQ(Visited(), Objects({created, m_scene.third, m_scene.second}));
}

TEST_F(With, AnExceptionLeavingTheBlockGivesUpWhatTheBlockHeld)
{
    RValue text = Undefined();
    ZTCreateString(&text, "held");
    // Kept to read the count later. The global takes over the only reference, so any count above 1
    // after a run means that the block's pushed copy was not released.
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    // try { with (target) { hold the string; throw } } catch: the record, what
    // the block pushed and the list of instances still to visit all go.
    auto program = [](int target) {
        return ".locals 1\n push.d 7\n conv.d.v\n push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n"
               " call.i @@try_hook@@ 2\n popz.v\n push.i " +
               std::to_string(target) +
               "\n pushenv end\ntop:\n push.e 1\n conv.i.v\n call.i vm_visit 1\n popz.v\n push.v global.g\n"
               " push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n popz.v\nend:\n popenv top\n ret.v\n"
               "caught:\n pop.v.v local.e\n call.i @@try_unhook@@ 0\n popz.v\n call.i @@finish_catch@@ 0\n popz.v\n"
               " push.e 2\n conv.i.v\n call.i vm_visit 1\n popz.v\n ret.v";
    };
    const struct {
        const char* name;
        int target;
    } kCases[] = {
        {"one instance", static_cast<int>(m_scene.first->m_ID)},
        {"two instances", m_scene.pair},
        {"a list of instances", m_scene.target},
    };
    // The thrown value lives until the collector takes it, whatever the with visited.
    int64_t leftByAThrow = -1;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RunForCaller(program(c.target));  // readies the code
        const int64_t blocks = test_support::BlocksInUse();
        RunForCaller(program(c.target));
        EXPECT_EQ(Visited().size(), 1u) << "the first visit threw";
        EXPECT_EQ(held->m_refCount, 1);
        const int64_t left = test_support::BlocksInUse() - blocks;
        if (leftByAThrow < 0) leftByAThrow = left;
        EXPECT_EQ(left, leftByAThrow) << "the instances still to visit were given up";
    }
}

TEST_F(With, AnExitOrReturnInsideTheBlockGivesUpWhatWasLeftToVisit)
{
    // Only the record lies under the exit or return: the list of the two
    // instances not yet visited goes with the frame, in a called script and
    // at the top of a run.
    const std::string target = " push.i " + std::to_string(m_scene.target) + "\n pushenv end\ntop:\n" +
                               " push.e 1\n conv.i.v\n call.i vm_visit 1\n popz.v\n";
    const std::string end = "end:\n popenv top\n push.d 0\n conv.d.v\n ret.v";
    const struct {
        const char* what;
        std::string leave;
        bool called;
    } kCases[] = {
        {"an exit in a called script", "exit.i\n", true},
        {"a return in a called script", "push.d 5\n conv.d.v\n ret.v\n", true},
        {"an exit at the top of the run", "exit.i\n", false},
        {"a return at the top of the run", "push.d 5\n conv.d.v\n ret.v\n", false},
    };
    DeclareScripts({"leaver"});
    for (const auto& c : kCases) {
        // Installed for each case, though only the called ones reach it; the others run the same
        // text directly as the top-level code.
        DefineScript("leaver", target + c.leave + end);
        const std::string program = c.called ? "call.i leaver 0\n popz.v\n push.e 2\n conv.i.v\n"
                                               " call.i vm_visit 1\n popz.v\n"
                                             : target + c.leave + end;
        m_self = m_scene.self;
        m_other = m_scene.other;
        // One code entry serves all four runs of a case. RunForCaller would assemble a new one
        // each time and disturb the exact block count below.
        CCode* code = Code(program);
        for (const bool debugging : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (debugging ? ", debugging loop" : ", fast loop"));
            LoopChoice loop(debugging);
            RValue result = Run(code);  // readies the code
            FREE_RValue(&result);
            const int64_t blocks = test_support::BlocksInUse();
            // Clearing keeps the vector's capacity, so noting the same visits again needs no new
            // memory during the measured run.
            s_visits.clear();
            result = Run(code);
            // The returned value is released before the count, so that only what the abandoned
            // with kept could make a difference.
            FREE_RValue(&result);
            EXPECT_EQ(test_support::BlocksInUse(), blocks);
            // Only tag 1 is counted, because the called cases also note tag 2 after the script
            // returns. One visit out of three shows that the exit or return left the loop at once.
            EXPECT_EQ(std::count_if(s_visits.begin(), s_visits.end(), [](const Visit& v) { return v.tag == 1; }), 1);
        }
    }
}

}  // namespace
}  // namespace vm_test
