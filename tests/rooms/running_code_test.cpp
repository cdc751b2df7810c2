// Built-ins that take away the code calling them: a timeline moment that
// clears, deletes or replaces its own moment, and an object deleted from its
// own event. The run goes on to its end in the code it started with, while
// the timeline or object is changed at once. The games are bytecode, whose
// runs read their code entry until they end.
#include "rooms/rooms_fixture.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_Handlers.h"
#include "support/vm_assembler.h"

namespace rooms_test {
namespace {

std::vector<double> g_marks;

// "running_code_mark": records its argument.
void F_RunningCodeMark(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    g_marks.push_back(REAL_RValue(&args[0]));
    MakeReal(&result, 0.0);
}

// Bytecode that calls `name` with real arguments, then sets self.after to 7
// and calls running_code_mark(8): both read the rest of the running code.
void WriteCaller(gamedata::GameDataWriter& w, const std::string& name, const std::vector<double>& args)
{
    std::string text;
    for (auto a = args.rbegin(); a != args.rend(); ++a) text += "push.d " + std::to_string(*a) + "\nconv.d.v\n";
    text += "call:\ncall.i 0 " + std::to_string(args.size()) +
            "\npopz.v\npush.d 7\nconv.d.v\nset:\npop.v.v self.#0\npush.d 8\nconv.d.v\nmark:\ncall.i 0 1\npopz.v\nexit.i\n";
    test_support::VMAssembler assembler({});
    const test_support::VMAssembled out = assembler.Assemble(text);
    ASSERT_EQ(out.error, "");
    const auto at = [&out](const char* label) { return static_cast<uint32_t>(out.labels.at(label)); };
    w.code = {{"hvl_running_code", {out.buffer->m_pCode, out.buffer->m_pCode + out.buffer->Written()}}};
    w.functions = {{name, {{0, at("call")}}}, {"running_code_mark", {{0, at("mark")}}}};
    w.variables = {{"after", -1, 0, {{0, at("set")}}}};
}

class RunningCodeTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        if (!Code_Function_Find("running_code_mark", nullptr))
            Function_Add("running_code_mark", F_RunningCodeMark, 1, false);
        g_marks.clear();
    }

    // The variable as bytecode reads it, or null when it was never set.
    static const RValue* Var(CInstance* i, const char* name)
    {
        return i->InternalReadZTVar(Code_Variable_FindAlloc_Slot_From_Name(i, name));
    }

    // The run called the built-in and then finished its code without an error.
    static void ExpectFinished(CInstance* self, const std::vector<std::string>& errors)
    {
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(g_marks, std::vector<double>{8});
        ASSERT_NE(self, nullptr);
        const RValue* after = Var(self, "after");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->kind & MASK_KIND_RVALUE, VALUE_REAL);
        EXPECT_EQ(after->val, 7.0);
    }
};

TEST_F(RunningCodeTest, TimelineBuiltInsLetTheMomentThatCallsThemFinish)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        bool exists;  // timeline 0 afterwards
        int size;
        bool scriptAtStep0;
    };
    // The timeline has moments at steps 0 (the caller) and 5.
    const Case kCases[] = {
        {"timeline_clear", {0}, true, 0, false},
        {"timeline_moment_clear", {0, 0}, true, 1, false},
        {"timeline_moment_add_script", {0, 0, 0}, true, 2, true},
        {"timeline_delete", {0}, false, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gamedata::GameDataWriter w;
        WriteCaller(w, c.name, c.args);
        LegacyGame(w, {});
        gamedata::Timeline line;
        line.name = "tl";
        line.moments = {{0, 0}, {5, 0}};
        w.timelines = {line};
        LoadBytecode(w);
        Start();
        g_marks.clear();
        CInstance* self = CInstance::ms_ID2Instance.Find(100001);
        ASSERT_NE(self, nullptr);
        CPathAndTimeline* state = self->PathAndTimeline();
        state->m_timelineIndex = 0;
        state->m_timelinePosition = 0.0f;
        state->m_timelineSpeed = 1.0f;
        self->m_instFlags |= INSTANCE_FLAG_TIMELINE_RUNNING;
        std::vector<std::string> errors;
        {
            ZTErrorCapture capture;
            HandleTimeLine();
            errors = capture.messages();
        }
        ExpectFinished(self, errors);
        EXPECT_EQ(TimeLine_Exists(0), c.exists);
        if (const CTimeLine* after = TimeLine_Data(0)) {
            EXPECT_EQ(after->GetCount(), c.size);
            if (c.size > 0) {
                EXPECT_EQ(TimeLine_IsScript(after->GetEvent(0)), c.scriptAtStep0);
            }
        }
        Unload();
    }
}

TEST_F(RunningCodeTest, AnObjectDeletedFromItsOwnEventFinishesThatEvent)
{
    gamedata::GameDataWriter w;
    WriteCaller(w, "object_delete", {0});
    LegacyGame(w, {Ev(0, 0, 0)});
    LoadBytecode(w);
    std::vector<std::string> errors;
    {
        ZTErrorCapture capture;
        Start();
        errors = capture.messages();
    }
    CInstance* self = CInstance::ms_ID2Instance.Find(100001);
    ExpectFinished(self, errors);
    EXPECT_FALSE(Object_Exists(0));
    // The instance stays and its object with it, out of the table: frames and
    // leaving the room read a whole object, never a freed one.
    ASSERT_NE(self->m_pObject, nullptr);
    EXPECT_EQ(self->m_pObject->m_Instances.m_pFirst->m_pInstance, self);
    Frames(3);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100001), self);
    Unload();
}

// The step stage runs an inherited event straight from its walk: deleting the
// parent that defines it, which has no instances of its own, takes the event
// away while it runs.
TEST_F(RunningCodeTest, AParentDeletedFromTheStepEventItGaveAChildFinishesThatEvent)
{
    gamedata::GameDataWriter w;
    WriteCaller(w, "object_delete", {0});
    LegacyGame(w, {Ev(3, 0, 0)});
    gamedata::Object child;
    child.name = "obj_child";
    child.parent = 0;
    w.objects.push_back(child);
    w.rooms[0]->instances = {At(1, 100001)};
    LoadBytecode(w);
    Start();
    std::vector<std::string> errors;
    {
        ZTErrorCapture capture;
        Frames(1);
        errors = capture.messages();
    }
    ExpectFinished(CInstance::ms_ID2Instance.Find(100001), errors);
    EXPECT_FALSE(Object_Exists(0));
    Frames(2);
    EXPECT_EQ(g_marks, std::vector<double>{8});
    Unload();
}

}  // namespace
}  // namespace rooms_test
