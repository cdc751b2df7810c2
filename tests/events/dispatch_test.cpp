// Event dispatch: admission while rooms change, the order over the room, the
// nesting limit, exceptions, and the create and destroy events of instances.
#include "events_fixture.h"

using namespace events_test;

namespace {

std::vector<int> Codes()
{
    std::vector<int> codes;
    for (const EventRun& run : g_runs) codes.push_back(run.code);
    return codes;
}

}  // namespace

TEST_F(EventsTest, AdmissionWhileARoomChangeIsPending)
{
    // Every type has its own code: type t runs code t.
    std::vector<gamedata::Event> events;
    for (int type = 0; type < NUM_EVENT_TYPES; ++type) events.push_back({type, 0, type});
    BuildAndLoad({Obj("o", -1, events)});

    struct Case {
        const char* name;
        int newRoom;
        bool persistentInstance;
        bool persistentRoom;
        bool errorOccurred;
        std::vector<int> runs;  // types that ran, of all fifteen
    };
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const std::vector<int> whilePending{0, 1, 2, 7, 12, 14};
    const Case kCases[] = {
        {"no change pending", -1, false, false, false, all},
        {"pending, nothing persistent", 3, false, false, false, {12}},
        {"pending, persistent instance", 3, true, false, false, whilePending},
        {"pending, persistent room", -100, false, true, false, whilePending},
        {"clean-up after a suppressed error", -1, false, false, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_runs.clear();
        CInstance* instance = Spawn(0, c.persistentInstance);
        m_room.m_Persistent = c.persistentRoom;
        New_Room = c.newRoom;
        for (int type = 0; type < NUM_EVENT_TYPES; ++type) {
            // The executor clears the flag at each run; set it again before each dispatch.
            Code_Error_Occured = c.errorOccurred;
            Perform_Event(instance, instance, type, 0);
        }
        EXPECT_EQ(Codes(), c.runs);
    }
    Code_Error_Occured = false;

    // Without a running room nothing runs.
    New_Room = -1;
    g_runs.clear();
    CInstance* instance = Spawn(0);
    g_pRunRoomInstances = nullptr;
    Perform_Event(instance, instance, 0, 0);
    Perform_Event_Object(instance, instance, 0, 0, 0);
    g_pRunRoomInstances = &m_room;
    EXPECT_TRUE(g_runs.empty());
}

TEST_F(EventsTest, AllInstancesRunInListOrderUntilARoomChangeIsRequested)
{
    BuildAndLoad({
        Obj("walker", -1, {{3, 0, 0}, {7, 10, 1}}),
        Obj("other", -1, {{3, 0, 2}}),
        Obj("still"),
    });
    CInstance* a = Spawn(0);
    CInstance* b = Spawn(1);
    CInstance* marked = Spawn(0);
    CInstance* c = Spawn(2);
    CInstance* d = Spawn(0);
    CInstance* off = Spawn(1);
    marked->m_instFlags |= INSTANCE_FLAG_MARKED;
    off->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    (void)c;

    Perform_Event_All(3, 0);
    std::vector<EventRun> expected{{0, a->m_ID, 0, 3, 0}, {2, b->m_ID, 1, 3, 0}, {0, d->m_ID, 0, 3, 0}};
    EXPECT_EQ(g_runs, expected);

    // The first instance asks for another room: the rest of the walk is
    // dropped, but a persistent instance still gets its user event.
    g_runs.clear();
    CInstance* keeper = Spawn(0, true);
    g_action = [&](int code, CInstance* self, CInstance*) {
        if (code == 0 && self == a) {
            New_Room = 2;
            Perform_Event(keeper, keeper, 7, 10);
            Perform_Event(d, d, 7, 10);
        }
    };
    Perform_Event_All(3, 0);
    expected = {{0, a->m_ID, 0, 3, 0}, {1, keeper->m_ID, 0, 7, 10}};
    EXPECT_EQ(g_runs, expected);

    g_runs.clear();
    Perform_Event_All(3, 0);  // nothing starts while the change is pending
    EXPECT_TRUE(g_runs.empty());
}

TEST_F(EventsTest, InstanceMayLeaveTheListDuringItsEvent)
{
    BuildAndLoad({Obj("o", -1, {{3, 0, 0}})});
    CInstance* first = Spawn(0);
    CInstance* second = Spawn(0);
    g_action = [&](int, CInstance* self, CInstance*) {
        if (self == first) m_room.m_Active.Remove(first);
    };
    Perform_Event_All(3, 0);
    EXPECT_EQ(g_runs.size(), 2u);
    EXPECT_EQ(g_runs[1].self, second->m_ID);
}

TEST_F(EventsTest, NestingStopsAtThirtyTwoLevels)
{
    BuildAndLoad({Obj("o", -1, {{7, 10, 0}})});
    CInstance* instance = Spawn(0);
    int deepest = 0;
    g_action = [&](int, CInstance* self, CInstance* other) {
        deepest = std::max(deepest, g_EventDepth);
        Perform_Event(self, other, 7, 10);
    };
    Current_Object = 42;
    ZTErrorCapture capture;
    Perform_Event(instance, instance, 7, 10);
    EXPECT_EQ(g_runs.size(), 32u);
    EXPECT_EQ(deepest, 32);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0],
              "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_EQ(Current_Object, 42);
    EXPECT_EQ(Current_Event_Type, 0);
    Current_Object = -1;
}

TEST_F(EventsTest, ScriptExceptionsLeaveTheDispatchStateAsItWas)
{
    BuildAndLoad({Obj("o", -1, {{3, 0, 0}})});
    CInstance* instance = Spawn(0);
    g_action = [](int, CInstance*, CInstance*) {
        EXPECT_FALSE(Argument_Relative);
        throw ZTHVLException(ZTRValue(7.0));
    };
    Argument_Relative = true;

    // The object entry passes the exception on.
    EXPECT_THROW(Perform_Event_Object(instance, instance, 0, 3, 0), ZTHVLException);
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_EQ(Current_Object, -1);
    EXPECT_TRUE(Argument_Relative);

    // The main entry hands it to the handler of uncaught exceptions.
    void (*savedEnd)(int) = g_pZTEndProgram;
    g_pZTEndProgram = ThrowEnded;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(Perform_Event(instance, instance, 3, 0), ProgramEnded);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    g_pZTEndProgram = savedEnd;
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_TRUE(Argument_Relative);
    Argument_Relative = false;
}

TEST_F(EventsTest, DispatchOnAStructIsReported)
{
    BuildAndLoad({Obj("o", -1, {{3, 0, 0}})});
    ZTObjectBase* structure = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    auto* self = reinterpret_cast<CInstance*>(structure);
    ZTErrorCapture capture;
    Perform_Event(self, self, 3, 0);
    // Given an object, the event runs once the report returns.
    Perform_Event_Object(self, self, 0, 3, 0);
    const std::vector<std::string> expected(2, "Attempt to dispatch event on non-instance object");
    EXPECT_EQ(capture.messages(), expected);
    EXPECT_EQ(g_runs.size(), 1u);
    Perform_Event(nullptr, nullptr, 3, 0);
    EXPECT_EQ(capture.messages().size(), 2u);
}

TEST_F(EventsTest, DestroyRunsItsEventsOnce)
{
    BuildAndLoad({Obj("o", -1, {{14, 0, 0}, {0, 0, 1}, {1, 0, 2}, {12, 0, 3}})});
    CInstance* instance = Spawn(0);
    // A creation raises pre-create, then create.
    Perform_Event(instance, instance, 14, 0);
    Perform_Event(instance, instance, 0, 0);
    EXPECT_EQ(Codes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(instance->m_ID), instance);
    EXPECT_EQ(Object_Data(0)->m_Instances.m_Count, 1);

    g_runs.clear();
    // The creation dirtied both cached lists; the destroy dirties the active one only.
    g_ActiveListDirty = g_DeactiveListDirty = false;
    // Destroying itself from its own destroy event changes nothing more.
    g_action = [](int code, CInstance* self, CInstance*) {
        if (code == 2) Command_Destroy(self);
    };
    Command_Destroy(instance);
    Command_Destroy(instance);
    EXPECT_EQ(Codes(), (std::vector<int>{2, 3}));
    EXPECT_EQ(instance->m_instFlags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_STARTED),
              INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_STARTED);
    EXPECT_EQ(CInstance::ms_markedCount, 1);
    EXPECT_TRUE(g_ActiveListDirty);
    EXPECT_FALSE(g_DeactiveListDirty);

    // A deactivated instance dirties the other list.
    CInstance* asleep = Spawn(0);
    asleep->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    g_ActiveListDirty = false;
    Command_Destroy(asleep);
    EXPECT_TRUE(g_DeactiveListDirty);
    EXPECT_FALSE(g_ActiveListDirty);

    ZTErrorCapture capture;
    ZTObjectBase* structure = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Command_Destroy(reinterpret_cast<CInstance*>(structure));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"not an instance"});
}
