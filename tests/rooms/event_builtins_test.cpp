// The event built-ins in a running game: user, performed, other objects' and
// inherited events on the caller, an asynchronous event that arrives in a
// later step and takes its map with it, and the caller's alarms.
#include "rooms/rooms_fixture.h"

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Run/Run_Async.h"

namespace rooms_test {
namespace {

gamedata::Object ObjectWith(const char* name, int parent, std::vector<gamedata::Event> events)
{
    gamedata::Object o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
}

gamedata::Room RoomWith(std::vector<gamedata::RoomInstance> instances)
{
    gamedata::Room r;
    r.name = "rm";
    r.instances = std::move(instances);
    return r;
}

CInstance* ById(int id) { return CInstance::ms_ID2Instance.Find(id); }

// Calls a handler as scripts do, with integer arguments; the errors it reported.
std::vector<std::string> CallOn(TRoutine handler, CInstance* self, std::vector<int> numbers)
{
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) MakeReal(&args[i], numbers[i]);
    RValue result;
    SetUndefined(&result);
    ZTErrorCapture capture;
    handler(result, self, self, static_cast<int>(args.size()), args.data());
    FREE_RValue(&result);
    return capture.messages();
}

// The result of a handler called on self with integer arguments.
double ResultOn(TRoutine handler, CInstance* self, std::vector<int> numbers)
{
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) MakeReal(&args[i], numbers[i]);
    RValue result;
    SetUndefined(&result);
    handler(result, self, self, static_cast<int>(args.size()), args.data());
    const double value = (result.kind & MASK_KIND_RVALUE) == VALUE_REAL ? result.val : -100.0;
    FREE_RValue(&result);
    return value;
}

TEST_F(RoomsTest, AlarmsOfTheCallerAreSetAndRead)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", -1, {Ev(2, 3, 0)})};
    w.rooms = {RoomWith({At(0, 100001)})};
    Load(w);
    Start();
    CInstance* self = ById(100001);
    ASSERT_NE(self, nullptr);
    struct Case {
        std::vector<int> set;  // empty: no set
        int get;
        double got;
    } const kCases[] = {
        {{}, 3, -1}, {{3, 7}, 3, 7}, {{11, 2}, 11, 2}, {{12, 5}, 12, -1}, {{-1, 5}, -1, -1}, {{3, -1}, 3, -1},
    };
    for (const Case& c : kCases) {
        if (!c.set.empty()) {
            EXPECT_EQ(ResultOn(F_AlarmSet, self, c.set), -100.0);  // no result
        }
        EXPECT_EQ(ResultOn(F_AlarmGet, self, {c.get}), c.got) << c.get;
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(self->m_alarm[i], i == 11 ? 2 : -1) << i;
    // Nothing to read on a call without an instance.
    EXPECT_EQ(ResultOn(F_AlarmGet, nullptr, {11}), -1);

    // A set alarm rings in the step.
    ResultOn(F_AlarmSet, self, {3, 1});
    Frames(1);
    EXPECT_EQ(g_log, std::vector<std::string>{"f0 c0 o0:100001 e2,3"});
}

TEST_F(RoomsTest, EventBuiltinsRunTheNamedEventOnTheCaller)
{
    gamedata::GameDataWriter w;
    // The child inherits user event 0 and the parent's step; it has user event
    // 15 and a step of its own, whose code runs the inherited step.
    w.objects = {ObjectWith("obj_parent", -1, {Ev(7, 10, 1), Ev(3, 0, 2)}),
                 ObjectWith("obj_child", 0, {Ev(3, 0, 3), Ev(7, 25, 4)}),
                 ObjectWith("obj_other", -1, {Ev(7, 11, 5)})};
    w.rooms = {RoomWith({At(1, 100001)})};
    Load(w);
    Start();
    std::vector<int> owners;
    g_action = [&owners](int code, CInstance* self) {
        owners.push_back(Current_Object);
        if (code == 3) ZTHVL_event_inherited(self, self);
    };
    CInstance* child = ById(100001);
    ASSERT_NE(child, nullptr);

    struct Case {
        const char* name;
        TRoutine handler;
        std::vector<int> args;
        std::vector<std::string> log;
        std::vector<int> owners;
    } const kCases[] = {
        {"event_user(0)", F_EventUser, {0}, {"f0 c1 o1:100001 e7,10"}, {0}},
        {"event_user(15)", F_EventUser, {15}, {"f0 c4 o1:100001 e7,25"}, {1}},
        {"event_perform(step)", F_EventPerform, {3, 0}, {"f0 c3 o1:100001 e3,0", "f0 c2 o1:100001 e3,0"}, {1, 0}},
        {"event_perform_object", F_EventObject, {2, 7, 11}, {"f0 c5 o1:100001 e7,11"}, {2}},
        {"event_perform of a missing event", F_EventPerform, {7, 12}, {}, {}},
        // A user event whose sub-number would pass the int range is none.
        {"event_user(INT32_MAX)", F_EventUser, {INT32_MAX}, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        owners.clear();
        EXPECT_TRUE(CallOn(c.handler, child, c.args).empty());
        EXPECT_EQ(g_log, c.log);
        EXPECT_EQ(owners, c.owners);
    }

    // Outside the code of any object there is nothing to inherit from.
    g_log.clear();
    Current_Object = -1;
    const std::vector<std::string> errors = CallOn(F_EventInherited, child, {});
    EXPECT_EQ(errors, std::vector<std::string>{"Attempt to dispatch event on non-instance object"});
    EXPECT_TRUE(g_log.empty());
}

TEST_F(RoomsTest, AnAsynchronousEventArrivesInALaterStepAndTakesItsMap)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", -1, {Ev(0, 0, 0), Ev(7, 70, 1)})};
    w.rooms = {RoomWith({At(0, 100001)})};
    Load(w);
    int map = -1;
    int delivered = -2;
    bool mapDuringEvent = false;
    g_action = [&](int code, CInstance* self) {
        if (code == 0) {
            map = CreateDsMap(0);
            std::vector<RValue> args(2);
            MakeReal(&args[0], 70);
            MakeReal(&args[1], map);
            RValue result;
            SetUndefined(&result);
            F_EventPerformAsync(result, self, self, 2, args.data());
        } else if (code == 1) {
            delivered = g_HTTP_AsyncLoad;
            mapDuringEvent = GetDsMap(g_HTTP_AsyncLoad) != nullptr;
        }
    };
    Start();
    ASSERT_GE(map, 0);
    EXPECT_EQ(g_log, std::vector<std::string>{"f0 c0 o0:100001 e0,0"});
    EXPECT_NE(GetDsMap(map), nullptr);

    Frames(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"f0 c0 o0:100001 e0,0", "f0 c1 o0:100001 e7,70"}));
    EXPECT_EQ(delivered, map);
    EXPECT_TRUE(mapDuringEvent);
    EXPECT_EQ(GetDsMap(map), nullptr);

    Frames(1);
    EXPECT_EQ(g_log.size(), 2u);
}

}  // namespace
}  // namespace rooms_test
