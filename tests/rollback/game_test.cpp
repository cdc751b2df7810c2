// Rollback games driven through the main loop: sync tests that run every
// frame twice, the events that reach scripts, player objects, leaving, and
// the built-ins' refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "Files/IO/IO_Main.h"
#include "Files/Time/Timing.h"
#include "rollback/rollback_fixture.h"

namespace rollback_test {
namespace {

// Starts rollback sessions through the built-ins, advances them with Frames, and checks the
// session variables, the player instances and the console. The game's scripts are played by Act,
// which g_action calls with an event code and the instance concerned. What Act stores in instance
// variables goes back with a loaded snapshot, while this counter and the fixture's members keep
// counting. Players, inputs and preferences have to be defined before rollback_create_game, so the
// tests follow that order.
int g_unrolledCounter = 0;

class Game : public RollbackTest {
protected:
    void SetUp() override
    {
        RollbackTest::SetUp();
        // A global outlives the fixture, so without the reset the count would carry over from one
        // test to the next.
        g_unrolledCounter = 0;
        // The hook must be in place before StartGame, because the thing's create event runs there
        // and Act has to give it its variables.
        g_action = [this](int code, CInstance* self) { Act(code, self); };
        StartGame();
    }

    // Players move by their input; the thing counts its steps in a struct it
    // shares between two variables; with drift on it also records a counter
    // that no snapshot holds. Variables are made by the create events: a load
    // rewrites the variables a snapshot holds and leaves others as they are.
    void Act(int code, CInstance* self)
    {
        if (code == kPlayerCreate) {
            self->Add("moves", 0.0, 0);
        } else if (code == kThingCreate) {
            ZTObjectBase* s = Rollback::AllocateGenericObject();
            s->Add("steps", 0.0, 0);
            self->Add("shared", s, 0);
            self->Add("alias", s, 0);
            self->Add("drift", 0.0, 0);
        } else if (code == kPlayerStep) {
            // No player number is passed: the built-in finds it through the player_id of the
            // instance it is called on.
            RValue input = Call("rollback_get_input", {}, self);
            // Without an input struct the player stays where it is for this step.
            if (input.kind == VALUE_OBJECT && input.pObj != nullptr) {
                const double dx = RealOf(input.pObj, "right") - RealOf(input.pObj, "left");
                self->m_x += static_cast<float>(dx);
                // Left and right together cancel out to 0. A step to the left moves m_x but adds
                // nothing to moves, which therefore can only grow.
                self->Add("moves", RealOf(self, "moves") + std::max(dx, 0.0), 0);
            }
        } else if (code == kThingStep) {
            RValue* shared = self->FindValue("shared");
            // Until the create event has stored the struct there is nothing to count in.
            if (shared == nullptr || shared->kind != VALUE_OBJECT) return;
            shared->pObj->Add("steps", RealOf(shared->pObj, "steps") + 1, 0);
            // The counter is not wound back when a frame is run again. If the first run stores 1,
            // the second stores 2, and the two states of that frame no longer agree.
            if (m_drift) self->Add("drift", static_cast<double>(++g_unrolledCounter), 0);
        } else if (code == kRollbackEvent) {
            m_eventIds.push_back(static_cast<int>(Rollback::multiplayerVars.event_id));
        } else if (code == kStartEvent) {
            ++m_starts;
        }
    }

    int PlayerCount()
    {
        int n = 0;
        for (CInstance* i : Rollback::CollectManagedInstances()) n += i->m_ObjectIndex == kPlayer ? 1 : 0;
        return n;
    }

    bool m_drift = false;
    int m_starts = 0;
    std::vector<int> m_eventIds;
};

TEST_F(Game, ThreePlayerSyncTestRunsThreeHundredFramesWithoutAMismatch)
{
    ConsoleCopy console;
    Call("rollback_define_player", {Real(kPlayer)});
    // With the session type left out, the game starts as a local sync test, as the console line
    // checked below confirms.
    Call("rollback_create_game", {Real(3)}, ById(100001));
    EXPECT_EQ(Error(), "");
    EXPECT_EQ(stepFunctionPtr, &Rollback::Multiplayer_Step);
    EXPECT_TRUE(GetInRollbackMultiplayer());
    Frames(300);
    const std::string text = console.Text();
    EXPECT_NE(text.find("Starting in local synctest mode, all events will fire twice."), std::string::npos);
    // The text looked for is the end of the diff header's opening, so any dump at all would be
    // found.
    EXPECT_EQ(text.find("====== Diff"), std::string::npos) << text.substr(text.find("====== Diff") - 200, 2000);
    EXPECT_NE(text.find("Creating 3 player objects in room."), std::string::npos);
    EXPECT_EQ(PlayerCount(), 3);
    EXPECT_EQ(m_starts, 1) << "the start event, once, on the first started frame";
    // The bound leaves room for the frames that pass before the session starts to advance.
    EXPECT_GT(Rollback::multiplayerVars.current_frame, 250);

    std::vector<CInstance*> players;
    for (CInstance* i : Rollback::CollectManagedInstances())
        if (i->m_ObjectIndex == kPlayer) players.push_back(i);
    ASSERT_EQ(players.size(), 3u);
    int locals = 0;
    for (CInstance* p : players) locals += p->FindValue("player_local")->val != 0.0 ? 1 : 0;
    // Exactly one of the three players is marked as the local one.
    EXPECT_EQ(locals, 1);
    double moved = 0;
    for (CInstance* p : players) moved += RealOf(p, "moves");
    EXPECT_GT(moved, 0.0) << "the other players press at random";
    CInstance* thing = ById(100001);
    // Both variables must still lead to one struct after all the loads; two equal copies would
    // fail here.
    EXPECT_EQ(thing->FindValue("shared")->pObj, thing->FindValue("alias")->pObj);

    Call("rollback_leave_game");
    // Leaving takes effect in the main loop, so one frame has to pass before the state is checked.
    Frames(1);
    EXPECT_EQ(stepFunctionPtr, nullptr) << "the default step is back";
    EXPECT_EQ(Rollback::multiplayer, nullptr);
    EXPECT_FALSE(GetInRollbackMultiplayer());
    EXPECT_NE(console.Text().find("Resetting the game state"), std::string::npos);
}

TEST_F(Game, ANonDeterministicGameReportsTheDiffOfItsVariable)
{
    ConsoleCopy console;
    m_drift = true;
    Call("rollback_create_game", {Real(1)}, ById(100001));
    {
        // Takes up the errors raised while the mismatching frames run, for this scope only.
        ZTErrorCapture quiet;
        Frames(5);
    }
    const std::string text = console.Text();
    ASSERT_NE(text.find("============= Diff ============="), std::string::npos);
    EXPECT_NE(text.find("diff in varMap.drift:"), std::string::npos) << text;
    // The struct's steps go back with each load and are counted again to the same value, so drift
    // alone is reported.
    EXPECT_EQ(text.find("diff in varMap.shared"), std::string::npos);
}

TEST_F(Game, SinglePlayerRunsOnceAFrameAndRaisesNoStartTwice)
{
    Call("rollback_define_player", {Real(kPlayer)});
    // The second argument is the session type, and 0 selects single player.
    Call("rollback_create_game", {Real(1), Real(0)});
    EXPECT_EQ(Rollback::multiplayerVars.session_type, 0);
    EXPECT_FALSE(GetInRollbackMultiplayer()) << "single player keeps destroys immediate";
    Frames(10);
    EXPECT_EQ(PlayerCount(), 1);
    EXPECT_EQ(m_starts, 1);
    // Slightly fewer than the 10 frames are asked for, as the first ones may go to starting the
    // game.
    EXPECT_GE(Rollback::multiplayerVars.current_frame, 8);
}

TEST_F(Game, WhileTimeSyncSleepsNoUpdateRuns)
{
    Call("rollback_create_game", {Real(1), Real(0)});
    Frames(3);
    const int64_t frame = Rollback::multiplayerVars.current_frame;
    // The log is emptied so that any entry found after the two frames was made during the sleep.
    g_log.clear();
    // The clock counts microseconds, so this is one hour ahead. The product, 3,600,000,000, does
    // not fit a signed 32-bit int, hence the ll suffixes.
    Rollback::timesync_sleep_until = Timing_Time() + 3600ll * 1000000ll;
    Frames(2);
    EXPECT_TRUE(g_log.empty()) << g_log.front();
    EXPECT_EQ(Rollback::multiplayerVars.current_frame, frame);
    // 0 means that no sleep is set, so 1 serves as a deadline long past. The next frame clears it
    // and runs its update at once, moving the frame number on by one.
    Rollback::timesync_sleep_until = 1;
    Frames(1);
    EXPECT_EQ(Rollback::timesync_sleep_until, 0);
    EXPECT_EQ(Rollback::multiplayerVars.current_frame, frame + 1);
}

TEST_F(Game, TimeSyncEventSleepsForItsFrames)
{
    Event e{};
    e.code = Event::TimeSync;
    e.u.timesync.frames_ahead = 3;
    const int64_t before = Timing_Time();
    // The event is handed straight to the listener, with no session running.
    Rollback::hvSessionListener.on_event(e);
    const double rate = Runner_TargetFrameRate();
    // At 60 frames a second, for example, 3 frames are 3 * 1000000 / 60 = 50000 microseconds.
    const int64_t span = static_cast<int64_t>(3 * 1000000.0 / rate);
    EXPECT_GE(Rollback::timesync_sleep_until, before + span);
    // The listener reads the clock somewhere between before and this call, so the deadline lies
    // between the two bounds however slow the machine is.
    EXPECT_LE(Rollback::timesync_sleep_until, Timing_Time() + span);
}

TEST_F(Game, RoomChangeRecreatesPlayersAndRaisesTheStartAgain)
{
    Call("rollback_define_player", {Real(kPlayer)});
    Call("rollback_create_game", {Real(2)});
    Frames(5);
    ASSERT_EQ(PlayerCount(), 2);
    // This only asks for the room; the change itself happens during the frames that follow.
    New_Room = 1;
    Frames(3);
    EXPECT_EQ(Current_Room, 1);
    EXPECT_EQ(PlayerCount(), 2) << "made again in the new room";
    EXPECT_EQ(m_starts, 2);
    // event_param holds the data of the latest event, here the second start, so first_start must
    // read 0.
    const RValue* first = Rollback::multiplayerVars.event_param->FindValue("first_start");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->val, 0.0);
}

TEST_F(Game, PreferencesReachThePlayerObjectsOnceTheGameStarts)
{
    // The struct is handed over before the game is created, since preferences are refused after
    // that.
    ZTObjectBase* prefs = Rollback::AllocateGenericObject();
    prefs->Add("colour", "red", 0);
    Call("rollback_use_player_prefs", {Object(prefs)});
    Call("rollback_define_player", {Real(kPlayer)});
    Call("rollback_create_game", {Real(2)});
    EXPECT_EQ(Error(), "");
    Frames(3);
    EXPECT_FALSE(Rollback::multiplayerVars.game_started) << "preferences in use wait for rollback_start_game";
    // Player 1 already has the preferences while the game still waits to start.
    RValue stored = Call("rollback_get_player_prefs", {Real(1)});
    ASSERT_EQ(stored.kind, VALUE_OBJECT);
    EXPECT_STREQ(stored.pObj->FindValue("colour")->pRefString->get(), "red");
    Call("rollback_start_game");
    Frames(3);
    EXPECT_TRUE(Rollback::multiplayerVars.game_started);
    int players = 0;
    for (CInstance* i : Rollback::CollectManagedInstances()) {
        if (i->m_ObjectIndex != kPlayer) continue;
        ++players;
        RValue* given = i->FindValue("player_prefs");
        // The kind is asserted first because the next line follows pObj.
        ASSERT_EQ(given->kind, VALUE_OBJECT);
        EXPECT_STREQ(given->pObj->FindValue("colour")->pRefString->get(), "red");
    }
    // Without this count the loop would also pass if it met no player at all.
    EXPECT_EQ(players, 2);
    Call("rollback_set_player_prefs", {Real(1)});
    EXPECT_EQ(Error(), "rollback_set_player_prefs has to be called before rollback_start_game.");
}

TEST_F(Game, AMockDrivesItsPlayerFromTheLocalKeys)
{
    ZTObjectBase* mock = Rollback::AllocateGenericObject();
    // The mock maps the input "left" to key code 65.
    mock->Add("left", 65.0, 0);
    Call("rollback_define_mock_input", {Real(1), Object(mock)});
    // Random presses are turned off; otherwise the values read below would be a matter of chance.
    Call("rollback_use_random_input", {Real(0)});
    Call("rollback_create_game", {Real(2)});
    Frames(2);
    // The key goes straight into the key table and no frame runs before the read, so the mock is
    // evaluated by the call itself.
    _IO_KeyDown[65] = 1;
    RValue input = Call("rollback_get_input", {Real(1)});
    // Released before the first assertion, so a failure cannot leave the key down for later tests.
    _IO_KeyDown[65] = 0;
    ASSERT_EQ(input.kind, VALUE_OBJECT);
    EXPECT_EQ(RealOf(input.pObj, "left"), 1.0);
    input = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(RealOf(input.pObj, "left"), 0.0) << "player 0 has no mock";
}

// One call with number arguments and the error it must leave; an empty message means that the call
// is accepted.
struct Refusal {
    const char* name;
    std::vector<double> args;
    const char* message;
};

TEST_F(Game, BuiltInsReportTheirRefusals)
{
    RValue r = Call("rollback_sync_on_frame");
    EXPECT_EQ(r.val, 0.0) << "false without a game";
    r = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(Error(), "Do not read player input before the game has started. Call to rollback_get_input().");
    r = Call("rollback_get_player_prefs");
    EXPECT_EQ(Error(), "rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    EXPECT_EQ(r.kind, VALUE_UNDEFINED);

    // Session type 0 allows a single player, so asking for two is refused, and neither a session
    // nor a step function is left behind.
    Call("rollback_create_game", {Real(2), Real(0)});
    EXPECT_EQ(Error(), "Multiplayer rollback is only supported in the lumora target.");
    EXPECT_EQ(Rollback::multiplayer, nullptr);
    EXPECT_EQ(stepFunctionPtr, nullptr);

    // The create call above was refused, yet it already closes the setup phase: the definitions
    // are turned down although no session exists. Plain numbers stand where structs belong,
    // because the order of calls is checked before the arguments. Only rollback_define_player with
    // -1 still passes.
    const Refusal afterCreate[] = {
        {"rollback_use_manual_start", {},
         "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game."},
        {"rollback_use_player_prefs", {},
         "rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game."},
        {"rollback_define_input", {1},
         "rollback_define_input must be called before rollback_create_game and rollback_join_game."},
        {"rollback_define_mock_input", {0, 1},
         "rollback_define_mock_input must be called before rollback_create_game and rollback_join_game."},
        {"rollback_define_player", {2},
         "rollback_define_player must be called before rollback_create_game and rollback_join_game."},
        {"rollback_define_player", {-1}, ""},
    };
    for (const Refusal& c : afterCreate) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        Call(c.name, args);
        EXPECT_EQ(Error(), c.message) << c.name;
    }
}

TEST_F(Game, PlayerCountsOutsideOneToFourAreRefused)
{
    // The counts next to both ends of the range, and one so large that using it before the check
    // would ask for about a billion players.
    for (const int n : {5, 0, 1 << 30}) {
        SCOPED_TRACE(n);
        Call("rollback_create_game", {Real(n)});
        EXPECT_EQ(Error(), "rollback_create_game, number of players set to " + std::to_string(n) +
                               " but must be in the range 1 to 4.");
        // The frames show that a refused count does not lead to a game or to players later on.
        Frames(3);
        EXPECT_FALSE(Rollback::multiplayerVars.game_started);
        EXPECT_TRUE(Rollback::multiplayerVars.player_instances.empty());
        EXPECT_EQ(PlayerCount(), 0);
    }
    // A count in the range still makes a game.
    Call("rollback_create_game", {Real(4)});
    Frames(3);
    EXPECT_TRUE(Rollback::multiplayerVars.game_started);
    EXPECT_EQ(Rollback::multiplayerVars.player_instances.size(), 4u);
    // Four players have the ids 0 to 3, so 3 is the last valid one and 4 the first to be refused
    // below.
    RValue info = Call("rollback_get_info", {Real(3)});
    ASSERT_EQ(info.kind, VALUE_OBJECT);
    EXPECT_STREQ(info.pObj->FindValue("player_name")->pRefString->get(), "player 3");
    EXPECT_STREQ(info.pObj->FindValue("player_type")->pRefString->get(), "Guest");
    Call("rollback_get_info", {Real(4)});
    EXPECT_EQ(Error(), "Info player_id 4 is out of range.");
    Call("rollback_get_input", {Real(4)});
    EXPECT_EQ(Error(), "Input player_id 4 is out of range.");
    // The thing is not a player object and has no player_id to fall back on when the argument is
    // left out.
    Call("rollback_get_input", {}, ById(100001));
    EXPECT_EQ(Error(), "Could not find player_id on this instance, you need to pass it in to rollback_get_input().");
}

}  // namespace
}  // namespace rollback_test
