// The step's handlers on writer-made games: alarms, a room change that ends
// the step, outside-room and boundary events, timelines, the asynchronous
// queue, and persistent instances meeting their id in a resumed room.
#include "rooms/rooms_fixture.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "builtins/builtins_fixture.h"

#include "Files/Instance/Instance_Commands.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Trail.h"

namespace rooms_test {
namespace {

gamedata::Object ObjectWith(const char* name, std::vector<gamedata::Event> events)
{
    gamedata::Object o;
    o.name = name;
    o.events = std::move(events);
    return o;
}

gamedata::Room RoomWith(const char* name, std::vector<gamedata::RoomInstance> instances)
{
    gamedata::Room r;
    r.name = name;
    r.instances = std::move(instances);
    return r;
}

CInstance* ById(int id) { return CInstance::ms_ID2Instance.Find(id); }

// Calls a registered built-in from inside an event, as compiled code does.
void CallFromEvent(const char* name, std::initializer_list<builtins_test::V> arguments)
{
    std::vector<RValue> args;
    for (const builtins_test::V& a : arguments) args.push_back(a.Make());
    const builtins_test::Outcome outcome = builtins_test::CallRegistered(name, args);
    EXPECT_TRUE(outcome.errors.empty()) << name;
}

TEST_F(RoomsTest, AlarmsCountDownOnlyWhereTheEventExists)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj_alarm", {Ev(0, 0, 0), Ev(2, 0, 1), Ev(2, 1, 2)}),
                 ObjectWith("obj_none", {Ev(0, 0, 3)})};
    w.rooms = {RoomWith("rm", {At(0, 100001), At(1, 100002)})};
    Load(w);
    g_action = [](int code, CInstance* self) {
        if (code == 0 && self->m_ID == 100001) {
            self->SetTimer(0, 1);  // rings in the next step
            self->SetTimer(1, 0);  // never rings
        } else if (code == 0) {
            self->SetTimer(1, 1);
        } else if (code == 3) {
            self->SetTimer(0, 1);
        } else if (code == 1) {
            // Made during the alarm stage: not counted by it, even for a later alarm.
            Command_Create(0, 0, 0);
        }
    };
    Start();
    Frames(3);

    const std::vector<std::string> expected = {
        "f0 c0 o0:100001 e0,0", "f0 c3 o1:100002 e0,0", "f0 c1 o0:100001 e2,0",
        "f0 c0 o0:100003 e0,0", "f1 c2 o0:100003 e2,1",
    };
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(ById(100001)->m_alarm[1], -1);
    EXPECT_EQ(ById(100002)->m_alarm[0], 1);
}

// The passes of the update run in their order over all instances, each
// seeing what the ones before it did: the start of the step and the animation,
// the begin step, the alarms, the step, the motion, the end step.
TEST_F(RoomsTest, TheUpdatePassesRunInOrderAndEachSeesTheEarlierOnes)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {Ev(0, 0, 0), Ev(3, 1, 1), Ev(2, 0, 2), Ev(3, 0, 3), Ev(3, 2, 4)})};
    w.rooms = {RoomWith("rm", {At(0, 100001, 10, 20), At(0, 100002, 30, 40)})};
    Load(w);
    std::vector<std::string> seen;
    g_action = [&seen](int code, CInstance* self) {
        if (code == 0) {
            self->SetTimer(0, 1);
            self->m_imageSpeed = 0.5f;
            self->SetHspeed(2.0f);
            return;
        }
        char text[96];
        std::snprintf(text, sizeof text, "c%d %d x%g xp%g i%g a%d", code, self->m_ID, self->m_x, self->m_xprevious,
                      self->m_imageIndex, self->m_alarm[0]);
        seen.push_back(text);
        // Moved in the step: the motion goes on from here, the start stays.
        if (code == 3) self->m_x += 100.0f;
    };
    Start();
    Frames(1);

    const std::vector<std::string> expected = {
        "f0 c0 o0:100001 e0,0", "f0 c0 o0:100002 e0,0", "f0 c1 o0:100001 e3,1", "f0 c1 o0:100002 e3,1",
        "f0 c2 o0:100001 e2,0", "f0 c2 o0:100002 e2,0", "f0 c3 o0:100001 e3,0", "f0 c3 o0:100002 e3,0",
        "f0 c4 o0:100001 e3,2", "f0 c4 o0:100002 e3,2",
    };
    EXPECT_EQ(g_log, expected);
    const std::vector<std::string> values = {
        "c1 100001 x10 xp10 i0.5 a1",   "c1 100002 x30 xp30 i0.5 a1",   "c2 100001 x10 xp10 i0.5 a0",
        "c2 100002 x30 xp30 i0.5 a0",   "c3 100001 x10 xp10 i0.5 a0",   "c3 100002 x30 xp30 i0.5 a0",
        "c4 100001 x112 xp10 i0.5 a0",  "c4 100002 x132 xp30 i0.5 a0",
    };
    EXPECT_EQ(seen, values);
}

// The animation and motion passes walk the active list as it stands in each
// step, whatever it was in the step before: an instance destroyed in one step
// is not moved in the next, and one made in its step event moves from that
// step on but animates only from the next.
TEST_F(RoomsTest, TheAnimationAndMotionPassesFollowTheListAsItStands)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {Ev(0, 0, 0), Ev(3, 0, 1)})};
    w.rooms = {RoomWith("rm", {At(0, 100001, 10, 0), At(0, 100002, 20, 0), At(0, 100003, 30, 0)})};
    Load(w);
    g_action = [](int code, CInstance* self) {
        if (code == 0) {
            self->SetHspeed(1.0f);
            return;
        }
        if (g_GlobalGameFrame == 1 && self->m_ID == 100002) {
            Command_Destroy(self);
            Command_Create(0, 100.0f, 0.0f);
        }
    };
    Start();
    Frames(3);

    EXPECT_EQ(ById(100002), nullptr);
    const int ids[] = {100001, 100003, 100004};
    const float xs[] = {13.0f, 33.0f, 102.0f};
    for (int k = 0; k < 3; ++k) {
        CInstance* i = ById(ids[k]);
        ASSERT_NE(i, nullptr) << ids[k];
        EXPECT_EQ(i->m_x, xs[k]) << ids[k];
        EXPECT_EQ(i->m_xprevious, xs[k] - 1.0f) << ids[k];
        EXPECT_EQ(i->m_imageIndex, ids[k] == 100004 ? 1.0f : 3.0f) << ids[k];
    }
}

// The passes' trail: a walk begun inside another walk of the same trail (an
// event the outer walk raised) leaves it alone, so that the outer walk's
// places stay where it keeps them however far the inner one goes; and once a
// list has shrunk to a few instances the trail no longer keeps room for the
// many it once held. The trail only notes and asks for the instances, never
// reads them, so the places here are addresses in a buffer.
TEST(InstanceTrail, AWalkWithinAWalkLeavesTheTrailAloneAndAShrunkListGivesItsRoomBack)
{
    static char records[8192];
    auto at = [](size_t k) { return reinterpret_cast<const CInstance*>(records + k % 16 * 512); };
    CInstanceTrail trail;
    {
        CInstanceTrail::CWalk outer(trail);
        for (size_t k = 0; k < 4; ++k) outer.Visit(at(k));
    }
    {
        CInstanceTrail::CWalk outer(trail);
        outer.Visit(at(0));
        {
            CInstanceTrail::CWalk inner(trail);
            for (size_t k = 0; k < 5000; ++k) inner.Visit(at(k));
        }
        EXPECT_EQ(trail.Places(), 4u);
        for (size_t k = 1; k < 3000; ++k) outer.Visit(at(k));
    }
    EXPECT_EQ(trail.Places(), 3000u);
    {
        CInstanceTrail::CWalk walk(trail);
        for (size_t k = 0; k < 10; ++k) walk.Visit(at(k));
    }
    EXPECT_EQ(trail.Places(), 10u);
    EXPECT_LT(trail.Capacity(), 100u);
}

// The step and alarm stages find each object's event once for all its
// instances: an inherited event runs as its definer's, and an instance whose
// object changed while the stage walked its old object runs its new one's.
TEST_F(RoomsTest, StepAndAlarmStagesRunEachInstancesOwnEvent)
{
    gamedata::GameDataWriter w;
    gamedata::Object child = ObjectWith("obj_child", {});
    child.parent = 0;
    w.objects = {ObjectWith("obj_parent", {Ev(3, 0, 1), Ev(2, 0, 4)}), child,
                 ObjectWith("obj_other", {Ev(3, 0, 2), Ev(2, 0, 5)})};
    w.rooms = {RoomWith("rm", {At(0, 100001), At(0, 100002), At(1, 100003), At(0, 100004)})};
    Load(w);
    std::vector<int> owners;
    g_action = [&owners](int code, CInstance* self) {
        owners.push_back(Current_Object);
        // What a change of object leaves until the lists are next updated.
        if (self->m_ID == 100001) {
            ById(100002)->m_ObjectIndex = 2;
            ById(100002)->SetTimer(0, 1);
        }
        if (code == 1 && self->m_ID == 100003) ById(100004)->SetTimer(0, 1);
        if (code == 1 && self->m_ID == 100004) ById(100003)->SetTimer(0, 1);
    };
    Start();
    Frames(2);

    const std::vector<std::string> expected = {
        "f0 c1 o0:100001 e3,0", "f0 c2 o2:100002 e3,0", "f0 c1 o0:100004 e3,0", "f0 c1 o1:100003 e3,0",
        "f1 c5 o2:100002 e2,0", "f1 c4 o0:100004 e2,0", "f1 c4 o1:100003 e2,0", "f1 c1 o0:100001 e3,0",
        "f1 c2 o2:100002 e3,0", "f1 c1 o0:100004 e3,0", "f1 c1 o1:100003 e3,0",
    };
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(owners, (std::vector<int>{0, 2, 0, 0, 2, 0, 0, 0, 2, 0, 0}));
}

// Each event a stage runs starts with its own current event and the relative
// flag clear, whatever the event before it left set; after the stage, both
// are as they stood before it.
TEST_F(RoomsTest, EachEventOfAStageStartsAfreshAndTheStageRestoresTheOuterEvent)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj_a", {Ev(3, 0, 1), Ev(2, 0, 2)}), ObjectWith("obj_b", {Ev(3, 0, 3)})};
    w.rooms = {RoomWith("rm", {At(0, 100001), At(0, 100002), At(1, 100003)})};
    Load(w);
    Start();
    std::vector<std::string> seen;
    g_action = [&seen](int, CInstance* self) {
        seen.push_back(std::to_string(Current_Object) + (Argument_Relative ? " relative" : " plain"));
        Argument_Relative = true;
        Current_Object = Current_Event_Type = Current_Event_Number = 77;
        if (self->m_ObjectIndex == 0) self->SetTimer(0, 1);
    };
    g_log.clear();
    Current_Object = -5;
    Current_Event_Type = -6;
    Current_Event_Number = -7;
    Argument_Relative = true;
    HandleStep(EVENT_STEP_NORMAL);
    HandleAlarm();

    const std::vector<std::string> expected = {"f0 c1 o0:100001 e3,0", "f0 c1 o0:100002 e3,0", "f0 c3 o1:100003 e3,0",
                                               "f0 c2 o0:100001 e2,0", "f0 c2 o0:100002 e2,0"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(seen, (std::vector<std::string>{"0 plain", "0 plain", "1 plain", "0 plain", "0 plain"}));
    EXPECT_EQ(Current_Object, -5);
    EXPECT_EQ(Current_Event_Type, -6);
    EXPECT_EQ(Current_Event_Number, -7);
    EXPECT_TRUE(Argument_Relative);
    Argument_Relative = false;
}

// Whatever one instance's event does before the next of its stage runs (runs
// another event, destroys or creates instances, changes an object, leaves the
// flags set), the next starts with its own current event, the stage's one
// nesting level and both flags clear, and the stage skips what is gone or new.
TEST_F(RoomsTest, TheNextEventOfAStageStartsAsItsOwnWhateverTheOneBeforeDid)
{
    struct Case {
        const char* what;
        std::function<void(CInstance*)> act;  // in 100001's step
        std::vector<std::string> expected;
    };
    auto call = [](const char* name, std::initializer_list<builtins_test::V> arguments, CInstance* self) {
        std::vector<RValue> args;
        for (const builtins_test::V& a : arguments) args.push_back(a.Make());
        EXPECT_TRUE(builtins_test::CallRegistered(name, args, self).errors.empty()) << name;
    };
    const std::string a2 = "f0 c1 o0:100002 e3,0 at 0 d1", b3 = "f0 c4 o1:100003 e3,0 at 1 d1";
    const Case cases[] = {
        {"runs an event of its own", [&](CInstance* self) { call("event_perform", {7, 10}, self); },
         {"f0 c3 o0:100001 e7,10 at 0 d2", a2, b3}},
        {"leaves both flags set",
         [](CInstance*) {
             Argument_Relative = true;
             Code_Error_Occured = true;
         },
         {a2, b3}},
        {"destroys the next instance", [&](CInstance* self) { call("instance_destroy", {100002}, self); },
         {"f0 c5 o0:100002 e1,0 at 0 d2", b3}},
        {"creates an instance of each object",
         [&](CInstance* self) {
             call("instance_create_depth", {0, 0, 0, 0}, self);
             call("instance_create_depth", {0, 0, 0, 1}, self);
         },
         {a2, b3}},
        {"moves the next instance to the other object",
         [&](CInstance*) { ById(100002)->m_ObjectIndex = 1; },
         {"f0 c4 o1:100002 e3,0 at 1 d1", b3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Room_Set_maxid(100000);
        gamedata::GameDataWriter w;
        w.objects = {ObjectWith("obj_a", {Ev(3, 0, 1), Ev(7, 10, 3), Ev(1, 0, 5)}), ObjectWith("obj_b", {Ev(3, 0, 4)})};
        w.rooms = {RoomWith("rm", {At(0, 100001), At(0, 100002), At(1, 100003)})};
        Load(w);
        Start();
        g_log.clear();
        g_action = [&c](int code, CInstance* self) {
            g_log.back() += " at " + std::to_string(Current_Object) + " d" + std::to_string(g_EventDepth) +
                            (Argument_Relative ? " relative" : "") + (Code_Error_Occured ? " error" : "");
            if (code == 1 && self->m_ID == 100001) c.act(self);
        };
        HandleStep(EVENT_STEP_NORMAL);
        g_action = nullptr;
        std::vector<std::string> expected = {"f0 c1 o0:100001 e3,0 at 0 d1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(g_log, expected);
        EXPECT_EQ(g_EventDepth, 0);
        Argument_Relative = false;
        Code_Error_Occured = false;
    }
}

// What a stage reports between its events, after an event ran before, names
// the event the stage was called from: a dispatch refused for its nesting
// depth, and a script exception that ends the program.
struct SEndedProgram {
    int object, type, number;
    bool relative;
};

[[noreturn]] void ThrowEndedProgram(int)
{
    throw SEndedProgram{Current_Object, Current_Event_Type, Current_Event_Number, Argument_Relative};
}

TEST_F(RoomsTest, AStagesReportsBetweenItsEventsNameTheOuterEvent)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj_a", {Ev(3, 0, 1)})};
    w.rooms = {RoomWith("rm", {At(0, 100001), At(0, 100002)})};
    Load(w);
    Start();
    struct Case {
        const char* what;
        std::function<void(int, CInstance*)> action;
        size_t events;  // that ran before the report
        bool headed;    // the report is shown under a heading naming the current event
        int depthAfter;  // the stage gives back its level; the first event left one more
    };
    const Case cases[] = {
        // The first instance's event leaves the depth at the limit for the second's.
        {"depth",
         [](int, CInstance* self) {
             if (self->m_ID == 100001) g_EventDepth = MAX_EVENT_DEPTH + 1;
         },
         1, true, MAX_EVENT_DEPTH},
        {"exception",
         [](int, CInstance* self) {
             Argument_Relative = true;
             if (self->m_ID == 100002) throw ZTHVLException(ZTRValue(7.0));
         },
         2, false, 0},
    };
    void (*savedEnd)(int) = g_pZTEndProgram;
    g_pZTEndProgram = ThrowEndedProgram;
    g_fNoErrorWindow = true;
    for (const Case& c : cases) {
        g_action = c.action;
        g_EventDepth = 0;
        // A shown report ends the game.
        aborterror = false;
        New_Room = ROOM_NONE;
        // A create event of no object, in which the stage is called.
        Current_Object = -1;
        Current_Event_Type = 0;
        Current_Event_Number = 0;
        Argument_Relative = true;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ended = false;
        try {
            HandleStep(EVENT_STEP_NORMAL);
        } catch (const SEndedProgram& at) {
            ended = true;
            EXPECT_EQ(at.object, -1) << c.what;
            EXPECT_EQ(at.type, 0) << c.what;
            EXPECT_EQ(at.number, 0) << c.what;
            EXPECT_TRUE(at.relative) << c.what;
        }
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << c.what;
        EXPECT_EQ(g_log.size(), c.events) << c.what;
        EXPECT_EQ(g_EventDepth, c.depthAfter) << c.what;
        EXPECT_EQ(Current_Object, -1) << c.what;
        EXPECT_EQ(Current_Event_Type, 0) << c.what;
        EXPECT_TRUE(Argument_Relative) << c.what;
        g_log.clear();
        const std::string shown = Display_Error_Message != nullptr ? Display_Error_Message->m_thing : "";
        if (c.headed) {
            EXPECT_NE(shown.find("of Create Event\nfor object <undefined>:"), std::string::npos) << shown;
        }
    }
    g_pZTEndProgram = savedEnd;
    g_fNoErrorWindow = false;
    aborterror = false;
    New_Room = ROOM_NONE;
    g_EventDepth = 0;
    Argument_Relative = false;
}

// Events of a stage may change the event maps while the stage walks them: an
// event cleared by one instance's step no longer runs on the instances after it.
TEST_F(RoomsTest, AnEventClearedDuringTheStepStageDoesNotRunAgainInIt)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj_a", {Ev(3, 0, 1)}), ObjectWith("obj_b", {Ev(3, 0, 2)})};
    w.rooms = {RoomWith("rm", {At(0, 100001), At(1, 100002), At(1, 100003)})};
    Load(w);
    g_action = [](int code, CInstance* self) {
        if (code == 2 && self->m_ID == 100002) CallFromEvent("object_event_clear", {1, 3, 0});
    };
    Start();
    Frames(2);

    const std::vector<std::string> expected = {"f0 c1 o0:100001 e3,0", "f0 c2 o1:100002 e3,0", "f1 c1 o0:100001 e3,0"};
    EXPECT_EQ(g_log, expected);
}

// The per-event lists may be rebuilt, and grow past their first allocation,
// while a stage walks them: the stage reads them again after each object and
// reaches an object that joined them, running the event it inherited.
TEST_F(RoomsTest, TheStepStageReachesAnObjectThatJoinedItsListDuringIt)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj_a", {Ev(3, 0, 1)}), ObjectWith("obj_b", {Ev(3, 0, 2)}),
                 ObjectWith("obj_c", {Ev(3, 0, 2)}), ObjectWith("obj_d", {Ev(3, 0, 2)}),
                 ObjectWith("obj_e", {Ev(3, 0, 2)}), ObjectWith("obj_late", {}),
                 ObjectWith("obj_user", {Ev(7, 10, 3)})};
    w.rooms = {RoomWith("rm", {At(0, 100001), At(1, 100002), At(2, 100003), At(3, 100004), At(4, 100005),
                               At(5, 100006), At(6, 100007)})};
    Load(w);
    std::vector<int> owners;
    g_action = [&owners](int code, CInstance*) {
        owners.push_back(Current_Object);
        if (code != 1 || g_GlobalGameFrame != 0) return;
        // obj_late inherits obj_b's step; clearing another event rebuilds the lists with it.
        CallFromEvent("object_set_parent", {5, 1});
        CallFromEvent("object_event_clear", {6, 7, 10});
    };
    Start();
    Frames(1);

    const std::vector<std::string> expected = {"f0 c1 o0:100001 e3,0", "f0 c2 o1:100002 e3,0", "f0 c2 o2:100003 e3,0",
                                               "f0 c2 o3:100004 e3,0", "f0 c2 o4:100005 e3,0", "f0 c2 o5:100006 e3,0"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(owners, (std::vector<int>{0, 1, 2, 3, 4, 1}));
}

// A rebuild of the lists in the middle of the stage moves the objects after
// the one it stands at: the stage goes on after that object, so none after it
// is passed over and none runs twice; one that joined before it waits.
TEST_F(RoomsTest, TheStepStageGoesOnAfterItsObjectWhenTheListsAreRebuilt)
{
    struct Case {
        const char* what;
        std::vector<gamedata::Event> first;  // events of object 0
        bool reparentFirst;                  // else object 0's step is cleared
        std::vector<std::string> expected;
    };
    const Case kCases[] = {
        {"an earlier object leaves the list", {Ev(3, 0, 1)}, false,
         {"f0 c1 o0:100001 e3,0", "f0 c2 o1:100002 e3,0", "f0 c3 o2:100003 e3,0"}},
        {"an earlier object joins the list", {}, true, {"f0 c2 o1:100002 e3,0", "f0 c3 o2:100003 e3,0"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        g_GlobalGameFrame = 0;
        New_Room = ROOM_NONE;
        Room_Set_maxid(100000);
        gamedata::GameDataWriter w;
        w.objects = {ObjectWith("obj_first", c.first), ObjectWith("obj_b", {Ev(3, 0, 2)}),
                     ObjectWith("obj_c", {Ev(3, 0, 3)}), ObjectWith("obj_user", {Ev(7, 10, 4)})};
        w.rooms = {RoomWith("rm", {At(0, 100001), At(1, 100002), At(2, 100003), At(3, 100004)})};
        Load(w);
        const bool reparent = c.reparentFirst;
        g_action = [reparent](int code, CInstance*) {
            if (code != 2 || g_GlobalGameFrame != 0) return;
            if (reparent) {
                // obj_first inherits obj_b's step; clearing another event rebuilds the lists with it.
                CallFromEvent("object_set_parent", {0, 1});
                CallFromEvent("object_event_clear", {3, 7, 10});
            } else {
                CallFromEvent("object_event_clear", {0, 3, 0});
            }
        };
        Start();
        Frames(1);
        EXPECT_EQ(g_log, c.expected);
        g_log.clear();
    }
}

TEST_F(RoomsTest, ARoomChangeInTheBeginStepEndsTheStep)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {Ev(0, 0, 0), Ev(3, 1, 1), Ev(2, 0, 2), Ev(3, 0, 3), Ev(7, 0, 4), Ev(3, 2, 5),
                                    Ev(7, 5, 6), Ev(7, 4, 7)})};
    // Outside the room, so the other stage would raise its event.
    w.rooms = {RoomWith("rm_a", {At(0, 100001, -40, -40)}), RoomWith("rm_b", {})};
    Load(w);
    g_action = [](int code, CInstance* self) {
        if (code == 0) self->SetTimer(0, 1);
        if (code == 1) Command_GotoRoom(1);
    };
    Start();
    const int cursor = Cursor_Subimage;
    Frames(1);

    const std::vector<std::string> expected = {
        "f0 c0 o0:100001 e0,0", "f0 c7 o0:100001 e7,4", "f0 c1 o0:100001 e3,1", "f0 c6 o0:100001 e7,5",
    };
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(Current_Room, 1);
    EXPECT_EQ(Cursor_Subimage, cursor);  // no draw stage either
    EXPECT_EQ(g_GlobalGameFrame, 1);
}

// A room change asked for by one instance's event holds back the rest of its
// stage: the instances after it get only the events that still run while a
// change is pending (an alarm), and of those only the persistent ones.
TEST_F(RoomsTest, ARoomChangeWithinAStageHoldsBackTheRestOfIt)
{
    struct Case {
        int code;  // the event of 100001 that asks for the change: 1 alarm, 2 step
        std::vector<std::string> expected;  // after the create events
    };
    const Case cases[] = {
        {1, {"f0 c1 o0:100001 e2,0", "f0 c3 o1:100002 e2,0"}},
        {2, {"f0 c1 o0:100001 e2,0", "f0 c1 o0:100003 e2,0", "f0 c3 o1:100002 e2,0", "f0 c2 o0:100001 e3,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        gamedata::GameDataWriter w;
        gamedata::Object keeper = ObjectWith("obj_keeper", {Ev(0, 0, 0), Ev(2, 0, 3), Ev(3, 0, 4)});
        keeper.persistent = true;
        w.objects = {ObjectWith("obj", {Ev(0, 0, 0), Ev(2, 0, 1), Ev(3, 0, 2)}), keeper};
        w.rooms = {RoomWith("rm_a", {At(0, 100001), At(1, 100002), At(0, 100003)}), RoomWith("rm_b", {})};
        Load(w);
        g_action = [&c](int code, CInstance* self) {
            if (code == 0) self->SetTimer(0, 1);
            if (code == c.code && self->m_ID == 100001) Command_GotoRoom(1);
        };
        g_GlobalGameFrame = 0;
        Start();
        g_log.clear();
        Frames(1);
        EXPECT_EQ(g_log, c.expected);
        EXPECT_EQ(Current_Room, 1);
    }
}

TEST_F(RoomsTest, OutsideRoomIsRaisedOncePerLeavingAndTheBoundaryEveryStep)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {Ev(7, 0, 0), Ev(7, 1, 1), Ev(7, 7, 2)})};
    w.rooms = {RoomWith("rm", {At(0, 100001, -50, 10), At(0, 100002, 10, 10)})};
    Load(w);
    Start();
    CInstance* out = ById(100001);
    out->m_imageSpeed = 1.0f;  // no sprite: no animation end either
    Frames(2);
    out->m_x = 10;
    Frames(1);
    out->m_x = 700;
    Frames(1);

    const std::vector<std::string> expected = {
        "f0 c0 o0:100001 e7,0", "f0 c1 o0:100001 e7,1", "f1 c1 o0:100001 e7,1",
        "f3 c0 o0:100001 e7,0", "f3 c1 o0:100001 e7,1",
    };
    EXPECT_EQ(g_log, expected);
}

TEST_F(RoomsTest, TimelinesRaiseTheMomentsTheirSpeedPasses)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {})};
    gamedata::Timeline line;
    line.name = "tl";
    line.moments = {{0, 10}, {1, 11}, {2, 12}};
    w.timelines = {line};
    w.rooms = {RoomWith("rm", {At(0, 100001)})};
    Load(w);
    Start();
    CInstance* self = ById(100001);
    self->m_pPathAndTimeline = new CPathAndTimeline();
    CPathAndTimeline* state = self->m_pPathAndTimeline;
    state->m_timelineIndex = 0;

    struct Case {
        float position, previous, speed;
        bool loop;
        std::vector<int> codes;
        float after;
    };
    const Case kCases[] = {
        {0.0f, 0.0f, 1.0f, false, {10}, 1.0f},
        {0.5f, 0.0f, 1.0f, false, {11}, 1.5f},
        {2.0f, 0.0f, 0.0f, false, {10, 11}, 2.0f},  // still: what lies between the last two positions
        {2.0f, 0.0f, -1.5f, false, {12, 11}, 0.5f},  // backwards over (0.5, 2]
        {2.5f, 0.0f, 1.0f, true, {}, 0.0f},         // past the last moment: back to the start
        {0.5f, 0.0f, -1.0f, true, {10}, 2.0f},      // below 0: to the last moment
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.position << " at " << c.speed);
        g_log.clear();
        state->m_timelinePosition = c.position;
        state->m_timelinePositionPrevious = c.previous;
        state->m_timelineSpeed = c.speed;
        self->m_instFlags |= INSTANCE_FLAG_TIMELINE_RUNNING;
        if (c.loop) self->m_instFlags |= INSTANCE_FLAG_TIMELINE_LOOP;
        else self->m_instFlags &= ~INSTANCE_FLAG_TIMELINE_LOOP;
        std::vector<int> codes;
        g_action = [&](int code, CInstance*) { codes.push_back(code); };
        HandleTimeLine();
        EXPECT_EQ(codes, c.codes);
        EXPECT_FLOAT_EQ(state->m_timelinePosition, c.after);
        EXPECT_FLOAT_EQ(state->m_timelinePositionPrevious, c.position);
    }

    // A moment that sets the position keeps it.
    state->m_timelinePosition = 0.0f;
    state->m_timelineSpeed = 1.0f;
    g_action = [&](int code, CInstance*) {
        if (code == 10) state->m_timelinePosition = 1.75f;
    };
    HandleTimeLine();
    EXPECT_FLOAT_EQ(state->m_timelinePosition, 1.75f);

    // Not running: nothing.
    g_log.clear();
    self->m_instFlags &= ~INSTANCE_FLAG_TIMELINE_RUNNING;
    HandleTimeLine();
    EXPECT_TRUE(g_log.empty());
}

struct SAsyncProbe {
    int kind = 0;
    int map = -1;
    int cleanups = 0;
};

int ProbeProcess(HTTP_REQ_CONTEXT* context, void* user, int* map)
{
    auto* probe = static_cast<SAsyncProbe*>(user);
    *map = probe->map;
    (void)context;
    return probe->kind;
}

void ProbeCleanup(HTTP_REQ_CONTEXT* context) { ++static_cast<SAsyncProbe*>(context->m_pUser)->cleanups; }

TEST_F(RoomsTest, TheAsynchronousStageTurnsFinishedRequestsIntoEvents)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {Ev(7, 62, 0), Ev(7, 63, 1), Ev(7, 65, 2), Ev(7, 75, 3)})};
    w.rooms = {RoomWith("rm", {At(0, 100001)})};
    Load(w);
    Start();
    std::vector<int> loads;
    g_action = [&](int, CInstance*) { loads.push_back(g_HTTP_AsyncLoad); };

    SAsyncProbe silent, notRaised, low, raised, progress;
    notRaised.kind = 65;
    low.kind = 59;
    low.map = 4;
    raised.kind = 63;
    raised.map = 7;
    progress.kind = 63;
    auto make = [](SAsyncProbe* probe, PFUNC_async process, int state) {
        auto* c = new HTTP_REQ_CONTEXT("http://host/x", 0, process, ProbeCleanup, probe, true);
        c->m_state = state;
        return c;
    };
    make(&silent, nullptr, HTTP_STATE_COMPLETE);
    make(&notRaised, ProbeProcess, HTTP_STATE_COMPLETE);
    make(&low, ProbeProcess, HTTP_STATE_COMPLETE);
    make(&raised, ProbeProcess, HTTP_STATE_COMPLETE);
    HTTP_REQ_CONTEXT* receiving = make(&progress, ProbeProcess, HTTP_STATE_RECEIVING);
    HTTP_REQ_CONTEXT* waiting = make(&progress, ProbeProcess, HTTP_STATE_COMPLETE);
    waiting->m_bActive = false;

    EXPECT_EQ(g_HTTP_AsyncLoad, -1);
    HandleAsyncEvents();
    EXPECT_EQ(g_HTTP_AsyncLoad, -1);
    // Only the complete one with a sub-kind above 59 (not 65), with its map,
    // and the download progress of the one still receiving.
    const std::vector<std::string> expected = {"f0 c1 o0:100001 e7,63", "f0 c0 o0:100001 e7,62"};
    EXPECT_EQ(g_log, expected);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], 7);
    EXPECT_EQ(silent.cleanups + notRaised.cleanups + low.cleanups + raised.cleanups, 4);
    EXPECT_EQ(progress.cleanups, 0);
    EXPECT_EQ(g_pHttpHead, receiving);
    EXPECT_EQ(receiving->m_pNext, waiting);
    EXPECT_EQ(waiting->m_pNext, nullptr);

    // Raised directly, only for sub-kinds 60 to 75 other than 65.
    g_log.clear();
    for (int k : {59, 65, 75, 76}) HandleWebEvent(k);
    EXPECT_EQ(g_log, (std::vector<std::string>{"f0 c3 o0:100001 e7,75"}));

    g_pHttpHead = nullptr;
    delete receiving;
    delete waiting;
}

TEST_F(RoomsTest, ACarriedInstanceMeetingItsIdInAResumedRoomHandsItsStateOver)
{
    gamedata::GameDataWriter w;
    w.objects = {ObjectWith("obj", {Ev(7, 4, 0)})};
    gamedata::Room kept = RoomWith("rm_kept", {At(0, 100001, 10, 10)});
    kept.persistent = true;
    // The same id in the second room: malformed, but it must not break the carry.
    w.rooms = {kept, RoomWith("rm_other", {At(0, 100001, 20, 20)})};
    Load(w);
    int starts = 0;
    g_action = [&](int, CInstance* self) {
        ++starts;
        if (starts == 1) {
            Command_GotoRoom(1);  // honoured right after the first room starts
        } else if (starts == 2) {
            self->m_instFlags |= INSTANCE_FLAG_PERSISTENT;
            self->m_x = 77.0f;
            Command_GotoRoom(0);
        }
    };
    Start();
    EXPECT_EQ(Current_Room, 1);
    Frames(1);

    ASSERT_EQ(Current_Room, 0);
    int count = 0;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) count += i->m_ID == 100001;
    EXPECT_EQ(count, 1);
    CInstance* resident = ById(100001);
    ASSERT_NE(resident, nullptr);
    EXPECT_EQ(resident->m_x, 77.0f);
    EXPECT_NE(resident->m_instFlags & INSTANCE_FLAG_PERSISTENT, 0u);
    // The resumed room runs room start again, not the create events.
    const std::vector<std::string> expected = {"f0 c0 o0:100001 e7,4", "f0 c0 o0:100001 e7,4",
                                               "f0 c0 o0:100001 e7,4"};
    EXPECT_EQ(g_log, expected);
}

}  // namespace
}  // namespace rooms_test
