// The alarm and movement passes are passed by while no instance has an alarm
// set or anything in motion. Every way a game sets those fields (variables,
// built-ins, copies, saved games, object changes, activation, room changes,
// persistent rooms) must bring the instance back into the pass, and stopping
// must let the pass be passed by again.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "motion/motion_fixture.h"

namespace motion_test {
namespace {

// These indices follow the order of w.objects in StartGame: the object from BaseGame comes first,
// then obj_plain and obj_keeper as they are pushed. Pushing them in another order would silently
// swap the objects that the instance_change and deactivation cases name.
constexpr int kObj = 0;     // alarm 0 event: code 1
constexpr int kPlain = 1;   // no events
constexpr int kKeeper = 2;  // persistent; alarm 0 event: code 1
constexpr int kRoom = 0;    // persistent: 100001 obj, 100002 plain, 100003 keeper
constexpr int kNext = 1;
constexpr int kStraight = 0;  // path (0, 0) to (100, 0)
constexpr int kRingCode = 1;  // the alarm event's log code

// Runs the real frame loop and reads two sets of static counters: CInstance::ms_alarmsSet, one
// count per alarm number, and CInstance::ms_movingCount. Since the counters are static, they
// outlive a single game, so the table tests call StartGame for each case and check that the counts
// are back at zero before they write anything.
class StepCounts : public MotionTest {
public:
    using RoomsTest::Frames;

    // Builds the game data anew, loads it and starts it, so a test may call this many times. The
    // three room instances get fixed ids, which the tests use instead of pointers: 100001 and
    // 100003 have an alarm 0 event, 100002 has none.
    void StartGame()
    {
        gamedata::GameDataWriter w;
        BaseGame(w, {At(kObj, 100001, 200, 300), At(kPlain, 100002, 400, 300), At(kKeeper, 100003, 600, 300)},
                 kSpriteCentred, {Ev(2, 0, kRingCode)});
        gamedata::Object plain;
        plain.name = "obj_plain";
        plain.sprite = kSpriteCentred;
        gamedata::Object keeper;
        keeper.name = "obj_keeper";
        keeper.sprite = kSpriteCentred;
        keeper.persistent = true;
        keeper.events = {Ev(2, 0, kRingCode)};
        w.objects.push_back(plain);
        w.objects.push_back(keeper);
        // The cases that leave kRoom and come back rely on this flag: the room keeps its instances
        // with their timers and speeds instead of being built again from its data.
        w.rooms[0]->persistent = true;
        gamedata::Room next;
        next.name = "rm_next";
        next.width = next.height = 10000;
        w.rooms.push_back(next);
        w.paths = {StraightPath()};
        Load(w);
        Start();
        rooms_test::g_log.clear();
    }

    // The fixture keeps the id and frees the buffer in TearDown, so callers must not free it. The
    // buffer grows, as a saved game may need more than the 1024 bytes it starts with.
    int NewBuffer()
    {
        m_buffers.push_back(CreateBuffer(1024, eBuffer_Format_Grow, 1));
        return m_buffers.back();
    }

    // Frames until the alarm event ran on id (at most limit); -1 when it did not.
    int FramesToRing(int id, int limit)
    {
        // Two objects log the same code, so a line must match on the instance id as well. The
        // characters around the numbers keep the match whole: " c1 o" is not found in " c12 o",
        // and ":100001 " not in a longer id.
        const std::string tag = " c" + std::to_string(kRingCode) + " o";
        const std::string who = ":" + std::to_string(id) + " ";
        for (int n = 1; n <= limit; ++n) {
            // Emptied before each frame, so a match belongs to frame n and not to an earlier one.
            // The count starts at 1: an alarm that rings in the very next frame gives 1.
            rooms_test::g_log.clear();
            Frames(1);
            for (const std::string& line : rooms_test::g_log)
                if (line.find(tag) != std::string::npos && line.find(who) != std::string::npos) return n;
        }
        return -1;
    }

protected:
    // Buffers from all the cases of a test gather in m_buffers and are freed here together, before
    // the base fixture takes down its own part.
    void TearDown() override
    {
        for (int id : m_buffers) FreeIBuffer(id);
        MotionTest::TearDown();
    }

private:
    std::vector<int> m_buffers;
};

// Each case makes its write and returns the id to watch. The alarm must ring in the expected
// frame, which shows the pass was not skipped, and one frame later the timer must be off and the
// count at zero, which shows the pass can be skipped again.
TEST_F(StepCounts, AnAlarmSetByAnyWriterRingsAndThenLeavesTheCount)
{
    struct Case {
        const char* writer;
        // Makes the write with nothing else counted; the id of the instance to watch.
        std::function<int(StepCounts&)> write;
        int frames;  // to the ring
    };
    // An alarm set to n before the first frame rings in frame n: 2 gives 2, 3 gives 3. A pending
    // room change adds the frame in which it happens, so 3 becomes 4 and 2 becomes 3 in the last
    // two cases.
    const Case kCases[] = {
        {"alarm variable", [](StepCounts&) { Set(ById(100001), "alarm", 2, 0); return 100001; }, 2},
        {"alarm_set", [](StepCounts&) { Call("alarm_set", {0, 3}, ById(100001)); return 100001; }, 3},
        {"instance_copy",
         [](StepCounts&) {
             CInstance* source = ById(100001);
             Set(source, "alarm", 2, 0);
             const int copy = int(Call("instance_copy", {0}, source));
             // The source is turned off once the copy exists. If it stayed set, its own count
             // would keep the pass running and the copy would ring even if copying had not counted
             // it.
             Set(source, "alarm", -1, 0);
             return copy;
         },
         2},
        {"saved game",
         [](StepCounts& t) {
             Set(ById(100001), "alarm", 2, 0);
             const int buffer = t.NewBuffer();
             Call("game_save_buffer", {double(buffer)});
             Set(ById(100001), "alarm", -1, 0);
             // With the count at zero after the save, the load is the only thing left that can
             // bring the alarm back into the pass.
             EXPECT_EQ(CInstance::ms_alarmsSet[0], 0);
             Call("game_load_buffer", {double(buffer)});
             return 100001;
         },
         2},
        {"instance_change to an object with the event",
         [](StepCounts& t) {
             CInstance* plain = ById(100002);
             Set(plain, "alarm", 2, 0);
             // Its own object has no alarm event: the timer stands.
             EXPECT_EQ(t.FramesToRing(100002, 3), -1);
             EXPECT_EQ(plain->GetTimer(0), 2);
             // The change writes no alarm itself. The timer of 2 was set while the object had no
             // event for it, and it now has to start running because of the new object.
             Call("instance_change", {kObj, 0}, plain);
             return 100002;
         },
         2},
        {"deactivated, then activated",
         [](StepCounts& t) {
             Set(ById(100001), "alarm", 2, 0);
             Call("instance_deactivate_object", {kObj});
             // Three frames are one more than the alarm needs. The ring is then expected two full
             // frames after activation, so the timer must not have run down while the instance was
             // inactive.
             EXPECT_EQ(t.FramesToRing(100001, 3), -1);
             Call("instance_activate_object", {kObj});
             return 100001;
         },
         2},
        {"a persistent instance taken to another room",
         [](StepCounts&) {
             Set(ById(100003), "alarm", 3, 0);
             // The room change waits for the next frame, which FramesToRing counts as its first:
             // one frame for the change and three alarm stages make 4.
             Call("room_goto", {kNext});
             return 100003;
         },
         4},  // the frame of the change runs no stage
        {"an instance of a persistent room left and entered again",
         [](StepCounts& t) {
             Set(ById(100001), "alarm", 2, 0);
             Call("room_goto", {kNext});
             // While kNext is the current room, the instance rests with the stored room and its
             // timer stays at 2. Coming back costs one frame for the change and then two stages,
             // which gives the 3 expected below.
             EXPECT_EQ(t.FramesToRing(100001, 3), -1);
             Call("room_goto", {kRoom});
             return 100001;
         },
         3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.writer);
        StartGame();
        // An instance has twelve alarms, each with its own count. A count left over from the game
        // before would keep the pass running and hide a writer that fails to count.
        for (int n = 0; n < 12; ++n) ASSERT_EQ(CInstance::ms_alarmsSet[n], 0) << n;
        const int id = c.write(*this);
        // The limit of 8 is well above the largest expected value, so a late ring is reported with
        // its frame number rather than as -1.
        EXPECT_EQ(FramesToRing(id, 8), c.frames);
        // Rung and not set again: the next alarm stage turns it off.
        Frames(1);
        EXPECT_EQ(ById(id)->GetTimer(0), -1);
        EXPECT_EQ(CInstance::ms_alarmsSet[0], 0);
    }
}

// Covers the way out of the count that involves no ring and no write to the alarm: the instance
// goes away with its alarm still set.
TEST_F(StepCounts, AnAlarmOfADestroyedInstanceLeavesTheCountWhenTheInstanceGoes)
{
    StartGame();
    const int made = int(Call("instance_create_depth", {10, 10, 0, kObj}, ById(100001)));
    // Alarm 3 is used because kObj is given an event for alarm 0 alone, so a ring cannot be what
    // lowers this count.
    Set(ById(made), "alarm", 1, 3);
    EXPECT_EQ(CInstance::ms_alarmsSet[3], 1);
    Call("instance_destroy", {}, ById(made));
    // The count is read after two frames and a full collection, by which time the destroyed
    // instance has really gone. The test does not ask for the count to drop at the
    // instance_destroy call itself.
    Frames(2);
    DoFullGC();
    EXPECT_EQ(CInstance::ms_alarmsSet[3], 0);
    // The survivors' alarms still ring.
    Set(ById(100001), "alarm", 1, 0);
    EXPECT_EQ(FramesToRing(100001, 3), 1);
}

// Each case starts one instance moving and returns its id. After a single frame the position must
// have changed by exactly dx and dy, and the count must be 1.
TEST_F(StepCounts, MotionSetByAnyWriterMovesInTheMovementPass)
{
    struct Move {
        const char* writer;
        std::function<int(StepCounts&)> write;
        float dx, dy;  // after one frame
    };
    // The y axis points down, so direction 90 with speed 4 gives dy -4, while gravity of 0.5 in
    // its default direction gives +0.5. The path case starts relative to the instance, so speed 2
    // along the straight path moves it from x 200 by 2.
    const Move kMoves[] = {
        {"hspeed", [](StepCounts&) { Set(ById(100001), "hspeed", 3); return 100001; }, 3, 0},
        {"vspeed", [](StepCounts&) { Set(ById(100001), "vspeed", -2); return 100001; }, 0, -2},
        {"speed", [](StepCounts&) { Set(ById(100001), "speed", 4); return 100001; }, 4, 0},
        {"direction",
         [](StepCounts&) {
             // A direction set while the speed is 0 moves nothing but has to be remembered, so
             // that the speed set next goes upwards instead of to the right.
             Set(ById(100001), "direction", 90);
             Set(ById(100001), "speed", 4);
             return 100001;
         },
         0, -4},
        {"gravity", [](StepCounts&) { Set(ById(100001), "gravity", 0.5); return 100001; }, 0, 0.5f},
        {"motion_set", [](StepCounts&) { Call("motion_set", {180, 5}, ById(100001)); return 100001; }, -5, 0},
        {"motion_add", [](StepCounts&) { Call("motion_add", {90, 1}, ById(100001)); return 100001; }, 0, -1},
        {"path_start",
         [](StepCounts&) { Call("path_start", {kStraight, 2, 0, 0}, ById(100001)); return 100001; }, 2, 0},
        {"instance_copy",
         [](StepCounts&) {
             CInstance* source = ById(100001);
             Set(source, "hspeed", 3);
             const int copy = int(Call("instance_copy", {0}, source));
             // Stopping the source leaves the copy as the one moving instance, which the count of
             // 1 at the end of the loop depends on.
             Set(source, "hspeed", 0);
             return copy;
         },
         3, 0},
        {"saved game",
         [](StepCounts& t) {
             Set(ById(100001), "hspeed", 3);
             const int buffer = t.NewBuffer();
             Call("game_save_buffer", {double(buffer)});
             Set(ById(100001), "hspeed", 0);
             EXPECT_EQ(CInstance::ms_movingCount, 0);
             Call("game_load_buffer", {double(buffer)});
             return 100001;
         },
         3, 0},
        {"instance_change",
         [](StepCounts&) {
             Set(ById(100002), "hspeed", 3);
             Call("instance_change", {kObj, 0}, ById(100002));
             return 100002;
         },
         3, 0},
        {"deactivated, then activated",
         [](StepCounts& t) {
             CInstance* i = ById(100001);
             Set(i, "hspeed", 3);
             Call("instance_deactivate_object", {kObj});
             t.Frames(2);
             // The speed of 3 is still set, yet two frames pass without a step. After activation
             // the first frame must move the instance by 3 and not make up for the frames it
             // missed.
             EXPECT_EQ(i->m_x, 200.0f);
             Call("instance_activate_object", {kObj});
             return 100001;
         },
         3, 0},
        {"a persistent instance taken to another room",
         [](StepCounts& t) {
             Set(ById(100003), "hspeed", 3);
             Call("room_goto", {kNext});
             t.Frames(1);  // runs no stage
             EXPECT_EQ(ById(100003)->m_x, 600.0f);
             return 100003;
         },
         3, 0},
        {"an instance of a persistent room left and entered again",
         [](StepCounts& t) {
             Set(ById(100001), "hspeed", 3);
             Call("room_goto", {kNext});
             t.Frames(3);
             Call("room_goto", {kRoom});
             t.Frames(1);
             // Three frames in the other room and the frame of the return add no movement: x is
             // still the starting 200.
             EXPECT_EQ(ById(100001)->m_x, 200.0f);
             return 100001;
         },
         3, 0},
    };
    for (const Move& c : kMoves) {
        SCOPED_TRACE(c.writer);
        StartGame();
        ASSERT_EQ(CInstance::ms_movingCount, 0);
        const int id = c.write(*this);
        const CInstance* i = ById(id);
        ASSERT_NE(i, nullptr);
        // The position is read after the write and before the frame, so anything the write itself
        // did to the position is left out and the difference is one movement pass.
        const float x = i->m_x, y = i->m_y;
        Frames(1);
        i = ById(id);
        EXPECT_FLOAT_EQ(i->m_x - x, c.dx);
        EXPECT_FLOAT_EQ(i->m_y - y, c.dy);
        // Exactly 1 rather than at least 1: a write that counted the same instance twice would
        // leave the count above zero after the instance stops.
        EXPECT_EQ(CInstance::ms_movingCount, 1);
    }
}

// The counterpart of the test above: every way of stopping must take the instance out of the
// count, either in the stopping call itself or in the movement pass that brings it to rest.
TEST_F(StepCounts, MotionThatStopsLeavesTheCount)
{
    struct Stop {
        const char* how;
        std::function<void(CInstance*)> start;
        int frames;  // until it stands
    };
    // A frames value of 0 means that no frame runs between the call and the check. Friction takes
    // 1 from the speed per frame, so 2 goes to 1 and then 0 in two frames, and the path of length
    // 100 is used up by two steps of 50.
    const Stop kStops[] = {
        {"speed set to 0", [](CInstance* i) { Set(i, "hspeed", 3); Set(i, "speed", 0); }, 0},
        {"friction", [](CInstance* i) { Set(i, "hspeed", 2); Set(i, "friction", 1); }, 2},
        {"the end of a path", [](CInstance* i) { Call("path_start", {kStraight, 50, 0, 0}, i); }, 2},
        {"path_end", [](CInstance* i) { Call("path_start", {kStraight, 2, 0, 0}, i); Call("path_end", {}, i); }, 0},
        {"gravity off", [](CInstance* i) { Set(i, "gravity", 1); Set(i, "gravity", 0); }, 0},
        // Too slow for any h or v speed: only the friction's step ends it.
        {"friction of a speed that moves nothing", [](CInstance* i) { Set(i, "speed", 0.00001); Set(i, "friction", 1); },
         1},
        {"motion_set to 0", [](CInstance* i) { Call("motion_set", {0, 3}, i); Call("motion_set", {0, 0}, i); }, 0},
    };
    for (const Stop& c : kStops) {
        SCOPED_TRACE(c.how);
        StartGame();
        CInstance* i = ById(100001);
        c.start(i);
        Frames(c.frames);
        EXPECT_EQ(i->m_speed, 0.0f);
        EXPECT_EQ(CInstance::ms_movingCount, 0);
        const float x = i->m_x, y = i->m_y;
        // One more frame proves that the instance really stands still, and was not merely dropped
        // from the count while something still moved it.
        Frames(1);
        EXPECT_EQ(i->m_x, x);
        EXPECT_EQ(i->m_y, y);
    }
}

}  // namespace
}  // namespace motion_test
