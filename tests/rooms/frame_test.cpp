// A two-room game run frame by frame: the events raised, in order, with room
// switches, a persistent instance, a persistent room, instances made and
// destroyed during the step, a timeline and an asynchronous result.
#include "rooms/rooms_fixture.h"

#include "Files/Instance/Instance_Commands.h"
#include "Files/Run/Run_Async.h"

namespace rooms_test {
namespace {

enum Object { kA = 0, kP = 1, kB = 2 };

int AsyncDone(HTTP_REQ_CONTEXT*, void*, int* map)
{
    *map = -1;
    return 63;
}

gamedata::GameDataWriter& TwoRoomGame(gamedata::GameDataWriter& w)
{
    gamedata::Object a;
    a.name = "obj_a";
    a.events = {Ev(0, 0, 0), Ev(3, 1, 1), Ev(3, 0, 2), Ev(3, 2, 3), Ev(2, 0, 4), Ev(7, 4, 5), Ev(7, 5, 6),
                Ev(7, 2, 7), Ev(7, 3, 8), Ev(1, 0, 9), Ev(7, 63, 16), Ev(7, 0, 17)};
    gamedata::Object p;
    p.name = "obj_p";
    p.persistent = true;
    p.events = {Ev(0, 0, 10), Ev(3, 0, 11), Ev(7, 4, 12), Ev(7, 5, 18)};
    gamedata::Object b;
    b.name = "obj_b";
    b.events = {Ev(0, 0, 13), Ev(3, 0, 14), Ev(1, 0, 15), Ev(14, 0, 19)};
    w.objects = {a, p, b};

    gamedata::Timeline pulse;
    pulse.name = "tl_pulse";
    pulse.moments = {{0, 20}, {1, 21}};
    w.timelines = {pulse};

    gamedata::Room first;
    first.name = "rm_first";
    first.instances = {At(kA, 100001), At(kP, 100002)};
    gamedata::Layer layer;
    layer.name = "Instances";
    layer.id = 5;
    layer.instances = {100001, 100002};
    first.layers = {layer};

    gamedata::Room second;
    second.name = "rm_second";
    second.persistent = true;
    second.instances = {At(kA, 100003, -50, 10)};
    layer.id = 6;
    layer.instances = {100003};
    second.layers = {layer};
    w.rooms = {first, second};
    return w;
}

TEST_F(RoomsTest, TwoRoomGameRaisesItsEventsInStepOrder)
{
    gamedata::GameDataWriter writer;
    Load(TwoRoomGame(writer));

    bool madeB = false;
    int pulses = 0;
    g_action = [&](int code, CInstance* self) {
        switch (code) {
        case 0:
            if (self->m_ID == 100001) self->SetTimer(0, 3);
            break;
        case 2:
            if (self->m_ID == 100001 && !madeB) {
                madeB = true;
                Command_Create_Depth(kB, 5, 5, -5, nullptr, nullptr);
                (new HTTP_REQ_CONTEXT(nullptr, 0, AsyncDone, nullptr, nullptr, true))->m_state = HTTP_STATE_COMPLETE;
            }
            break;
        case 14:
            Command_Destroy(self);
            break;
        case 4:
            Command_GotoRoom(1);
            break;
        case 5:
            if (self->m_ID == 100003 && self->m_pPathAndTimeline == nullptr) {
                self->m_pPathAndTimeline = new CPathAndTimeline();
                self->m_pPathAndTimeline->m_timelineIndex = 0;
                self->m_instFlags |= INSTANCE_FLAG_TIMELINE_RUNNING | INSTANCE_FLAG_TIMELINE_LOOP;
            }
            break;
        case 20:
            ++pulses;
            if (pulses == 2) Command_GotoRoom(0);
            if (pulses == 3) Command_EndGame();
            break;
        default:
            break;
        }
    };
    Start();
    Frames(20);
    ASSERT_FALSE(Run_Running);
    Run_EndGame();

    const std::vector<std::string> expected = {
        // Entering the first room: creation in record order, game start, room start.
        "f0 c0 o0:100001 e0,0", "f0 c10 o1:100002 e0,0", "f0 c7 o0:100001 e7,2", "f0 c5 o0:100001 e7,4",
        "f0 c12 o1:100002 e7,4",
        // Frame 0: obj_b is made in a step event and not stepped by the same
        // stage; the asynchronous result comes after the step, before end step.
        "f0 c1 o0:100001 e3,1", "f0 c2 o0:100001 e3,0", "f0 c19 o2:100004 e14,0", "f0 c13 o2:100004 e0,0",
        "f0 c11 o1:100002 e3,0", "f0 c16 o0:100001 e7,63", "f0 c3 o0:100001 e3,2",
        // Frame 1: obj_b destroys itself during its step and misses the end step.
        "f1 c1 o0:100001 e3,1", "f1 c2 o0:100001 e3,0", "f1 c11 o1:100002 e3,0", "f1 c14 o2:100004 e3,0",
        "f1 c15 o2:100004 e1,0", "f1 c3 o0:100001 e3,2",
        // Frame 2: the alarm set to 3 rings and asks for the second room: the
        // step ends there; the persistent obj_p is carried, not created again.
        "f2 c1 o0:100001 e3,1", "f2 c4 o0:100001 e2,0", "f2 c6 o0:100001 e7,5", "f2 c18 o1:100002 e7,5",
        "f2 c0 o0:100003 e0,0", "f2 c5 o0:100003 e7,4", "f2 c12 o1:100002 e7,4",
        // The timeline runs its moments 0 and 1 and loops; outside room is raised once.
        "f3 c1 o0:100003 e3,1", "f3 c20 o0:100003 e100000,0", "f3 c2 o0:100003 e3,0", "f3 c11 o1:100002 e3,0",
        "f3 c17 o0:100003 e7,0", "f3 c3 o0:100003 e3,2",
        "f4 c1 o0:100003 e3,1", "f4 c21 o0:100003 e100000,1", "f4 c2 o0:100003 e3,0", "f4 c11 o1:100002 e3,0",
        "f4 c3 o0:100003 e3,2",
        // Frame 5: moment 0 again, which goes back to the first room, made afresh.
        "f5 c1 o0:100003 e3,1", "f5 c20 o0:100003 e100000,0", "f5 c6 o0:100003 e7,5", "f5 c18 o1:100002 e7,5",
        "f5 c0 o0:100001 e0,0", "f5 c5 o0:100001 e7,4", "f5 c12 o1:100002 e7,4",
        "f6 c1 o0:100001 e3,1", "f6 c2 o0:100001 e3,0", "f6 c11 o1:100002 e3,0", "f6 c3 o0:100001 e3,2",
        "f7 c1 o0:100001 e3,1", "f7 c2 o0:100001 e3,0", "f7 c11 o1:100002 e3,0", "f7 c3 o0:100001 e3,2",
        // Frame 8: back in the persistent room, resumed without creation events;
        // its timeline goes on where it stood.
        "f8 c1 o0:100001 e3,1", "f8 c4 o0:100001 e2,0", "f8 c6 o0:100001 e7,5", "f8 c18 o1:100002 e7,5",
        "f8 c5 o0:100003 e7,4", "f8 c12 o1:100002 e7,4",
        "f9 c1 o0:100003 e3,1", "f9 c21 o0:100003 e100000,1", "f9 c2 o0:100003 e3,0", "f9 c11 o1:100002 e3,0",
        "f9 c3 o0:100003 e3,2",
        // Frame 10: the third moment 0 ends the game; the frame does not count.
        "f10 c1 o0:100003 e3,1", "f10 c20 o0:100003 e100000,0",
        // The shell's game end: room end, then game end.
        "f10 c6 o0:100003 e7,5", "f10 c18 o1:100002 e7,5", "f10 c8 o0:100003 e7,3",
    };
    EXPECT_EQ(g_log, expected);
}

}  // namespace
}  // namespace rooms_test
