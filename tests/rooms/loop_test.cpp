// The frame's timing (refresh snapping, the wait, the game timer and the
// rates it takes, the generator), the pending room codes the frame acts on,
// script errors the frame reports, and the depth order of a room's instances
// outside layer mode.
#include "rooms/rooms_fixture.h"

#include <limits>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance_Commands.h"

namespace rooms_test {
namespace {

TEST(FrameTiming, RefreshSnappingPacesRatesNearAWholeDivisor)
{
    struct Case {
        float refresh;
        int rate;
        uint8_t sync;
        bool snapped;
        int interval;
    };
    const Case kCases[] = {
        {60.0f, 30, 1, true, 2},     {60.0f, 60, 1, true, 1},   {60.0f, 60, 3, true, 3},
        {144.0f, 60, 1, false, 1},   // q = 2.4: the computed wait applies
        {120.0f, 24, 1, false, 1},   // q = 5: above 4
        {60.0f, 1000, 1, true, 1},   // q = 0.06: n = 0, the requested interval
        {59.94f, 60, 0, true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.refresh << " Hz at " << c.rate);
        const SFrameSync s = FrameSync(c.refresh, c.rate, c.sync);
        EXPECT_EQ(s.snapped, c.snapped);
        if (c.snapped) {
            EXPECT_EQ(s.interval, c.interval);
        }
    }
}

TEST(FrameTiming, TheWaitIsWhatIsLeftOfTheFrameWithinOneSecond)
{
    EXPECT_EQ(FrameWait(30, 40000, 0, 0), 0);              // the frame took longer than 1 / R
    EXPECT_EQ(FrameWait(1, 0, 0, 0), 1000000);             // never above one second
    EXPECT_EQ(FrameWait(60, 10000, 0, 5000), 11666);       // the profiler's own time is not counted
    EXPECT_EQ(FrameWait(50, 1000, 0, 0), 19000);
}

TEST(FrameTiming, GameTimerSteadyOrMeasured)
{
    CTimingSource timer;
    EXPECT_EQ(timer.GetFPS(), 30.0);  // no rate and no step yet
    timer.SetFrameRate(50.0);
    EXPECT_EQ(timer.GetFPS(), 50.0);
    timer.Update();
    timer.Update();
    EXPECT_EQ(timer.m_time, 40000);  // fixed steps of 1 / rate
    timer.m_paused = true;
    timer.Update();
    EXPECT_EQ(timer.m_time, 40000);
    EXPECT_EQ(timer.m_lastDuration, 20000);
    timer.SetFrameRate(0.0);
    EXPECT_EQ(timer.m_time, 0);
    EXPECT_FALSE(timer.m_paused);
}

TEST(FrameTiming, LocalRandomIsMultiplyWithCarry)
{
    uint32_t a = 1, b = 2;
    EXPECT_EQ(LocalRandom(a, b), (36969u << 16) | 36000u);
    EXPECT_EQ(a, 36969u);
    EXPECT_EQ(b, 36000u);
    uint32_t c = 0xFFFFFFFFu, d = 0xFFFFFFFFu;
    const uint32_t r = LocalRandom(c, d);
    EXPECT_EQ(c, 36969u * 0xFFFFu + 0xFFFFu);
    EXPECT_EQ(d, 18000u * 0xFFFFu + 0xFFFFu);
    EXPECT_EQ(r, (c << 16) | (d & 0xFFFFu));
}

TEST_F(RoomsTest, ARoomSpeedOfZeroBecomesOne)
{
    gamedata::GameDataWriter w;
    Load(LegacyGame(w, {}));
    Start();
    Run_Room->m_speed = 0;
    EXPECT_EQ(MainLoop_Process(), 1);
    EXPECT_EQ(Run_Room->m_speed, 1);
    EXPECT_EQ(g_RoomSpeed, 1);
    Run_Room->m_speed = 45;
    EXPECT_EQ(MainLoop_Process(), 45);
    EXPECT_EQ(g_GlobalGameFrame, 2);
}

TEST_F(RoomsTest, PendingRoomCodesEndOrRestartTheGame)
{
    gamedata::GameDataWriter w;
    Load(LegacyGame(w, {Ev(0, 0, 0), Ev(7, 2, 1), Ev(7, 3, 2)}));
    int runs = 0;
    g_action = [&](int code, CInstance*) {
        if (code == 1 && ++runs == 1) Command_RestartGame();
    };
    Start();
    // A restart ends the game and starts it again: the frame is not the last.
    EXPECT_EQ(MainLoop_Process(), 30);
    EXPECT_TRUE(Run_Running);
    const std::vector<std::string> expected = {"f0 c0 o0:100001 e0,0", "f0 c1 o0:100001 e7,2",
                                               "f0 c2 o0:100001 e7,3", "f0 c0 o0:100001 e0,0",
                                               "f0 c1 o0:100001 e7,2"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(g_GlobalGameFrame, 1);

    // Ending the game: the frame does not count and asks for 60.
    Command_EndGame();
    EXPECT_EQ(MainLoop_Process(), 60);
    EXPECT_FALSE(Run_Running);
    EXPECT_EQ(g_GlobalGameFrame, 1);
}

TEST_F(RoomsTest, TheGameEndsBeforeItsFirstRoomWhenAskedTo)
{
    gamedata::GameDataWriter w;
    Load(LegacyGame(w, {Ev(0, 0, 0)}));
    New_Room = ROOM_ENDGAME;
    Start();
    EXPECT_FALSE(Run_Running);
    EXPECT_EQ(Run_Room, nullptr);
    EXPECT_TRUE(g_log.empty());
}

// obj_a in room 0 runs code 0 in its step; obj_b in room 1 runs code 1 at room start.
gamedata::GameDataWriter& TwoRooms(gamedata::GameDataWriter& w)
{
    w.header.majorVersion = 1;
    gamedata::Object a;
    a.name = "obj_a";
    a.events = {Ev(3, 0, 0)};
    gamedata::Object b;
    b.name = "obj_b";
    b.events = {Ev(7, 4, 1)};
    w.objects = {a, b};
    gamedata::Room first;
    first.name = "rm_a";
    first.flags = 0;
    first.instances = {At(0, 100001)};
    gamedata::Room second;
    second.name = "rm_b";
    second.flags = 0;
    second.instances = {At(1, 100002)};
    w.rooms = {first, second};
    return w;
}

struct ProgramEnded {};
void EndByThrowing(int) { throw ProgramEnded{}; }

TEST_F(RoomsTest, AScriptErrorRaisedDuringARoomChangeIsReportedByTheFrame)
{
    gamedata::GameDataWriter w;
    Load(TwoRooms(w));
    g_action = [](int code, CInstance*) {
        if (code == 0) Command_GotoRoom(1);
        if (code == 1) throw ZTHVLException(ZTRValue("room start failed", true));
    };
    Start();
    void (*savedEnd)(int) = g_pZTEndProgram;
    g_pZTEndProgram = EndByThrowing;
    g_fNoErrorWindow = true;
    testing::internal::CaptureStdout();
    EXPECT_THROW(MainLoop_Process(), ProgramEnded) << "the report ends the program, never std::terminate";
    testing::internal::GetCapturedStdout();
    ASSERT_NE(Display_Error_Message, nullptr);
    EXPECT_NE(std::string(Display_Error_Message->m_thing).find("room start failed"), std::string::npos);
    g_pZTEndProgram = savedEnd;
    g_fNoErrorWindow = false;
    aborterror = false;
}

TEST_F(RoomsTest, AChangeToSomethingThatIsNoRoomStopsTheGameInItsRoom)
{
    const int kTargets[] = {7, -5, 2147483647};
    for (const int target : kTargets) {
        // Requested by a script that catches the report, or left pending by other means.
        for (const bool requested : {true, false}) {
            SCOPED_TRACE(testing::Message() << "room " << target << (requested ? " requested" : " pending"));
            gamedata::GameDataWriter w;
            Load(TwoRooms(w));
            g_action = [target, requested](int code, CInstance*) {
                if (code != 0) return;
                if (!requested) {
                    New_Room = target;
                    return;
                }
                try {
                    Command_GotoRoom(target);
                } catch (const ZTHVLException&) {
                }
            };
            Start();
            CRoom* const first = Run_Room;
            EXPECT_EQ(MainLoop_Process(), 60) << "the game ended in this frame";
            EXPECT_FALSE(Run_Running);
            EXPECT_EQ(Run_Room, first);
            EXPECT_EQ(Current_Room, 0);
            g_action = nullptr;
        }
    }
}

TEST_F(RoomsTest, AGameSpeedBeyondAnyFrameRateIsClampedWhenRead)
{
    struct Case {
        float speed;
        double rate;  // the game timer's, 0 when measured
        int frame;    // the rate the frame asks for: the timer's, truncated; -1 when measured
    } const kCases[] = {
        {1.6e29f, kMaxFrameRate, 1000000},
        {std::numeric_limits<float>::infinity(), kMaxFrameRate, 1000000},
        {1e-30f, kMinFrameRate, 0},
        {-7.0f, 0.0, -1},
        {std::numeric_limits<float>::quiet_NaN(), 0.0, -1},
        {50.0f, 50.0, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "game speed " << c.speed);
        gamedata::GameDataWriter w;
        w.header.gameSpeed = c.speed;
        w.rooms = {gamedata::Room{}};
        Load(w);
        // The header's speed is single precision.
        EXPECT_FLOAT_EQ(static_cast<float>(g_GameTimer.m_frameRate.load()), static_cast<float>(c.rate));
        EXPECT_FLOAT_EQ(g_WadGameSpeed, static_cast<float>(c.rate));
        Start();
        const int frame = MainLoop_Process();
        if (c.frame >= 0) {
            EXPECT_EQ(frame, c.frame);
        }
    }
}

TEST(FrameTiming, RatesFromScriptsAreClampedBeforeTheTimerUsesThem)
{
    struct Case {
        double rate;
        double fps;
        int64_t step;  // microseconds of one fixed step, 0 when measured
    } const kCases[] = {
        {60.0, 60.0, 16666},          {1e300, 1000000.0, 1},
        {1e-30, 0.001, 1000000000},   {0.0, 30.0, 0},
        {-3.0, 30.0, 0},              {std::numeric_limits<double>::quiet_NaN(), 30.0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate);
        CTimingSource timer;
        timer.SetFrameRate(c.rate);
        EXPECT_EQ(timer.GetFPS(), c.fps);
        if (c.step == 0) continue;
        timer.Update();
        EXPECT_EQ(timer.m_time, c.step);
    }
}

TEST_F(RoomsTest, InstancesOfEqualDepthKeepTheirOrder)
{
    gamedata::GameDataWriter w;
    Load(LegacyGame(w, {}));
    Start();
    CRoom* room = Run_Room;
    CInstance* a = room->AddInstance(0, 0, 0, 0.0f);
    CInstance* b = room->AddInstance(0, 0, 0, 0.0f);
    CInstance* c = room->AddInstance(0, 0, 0, 0.0f);
    CInstance* front = room->AddInstance(0, 0, 0, -10.0f);
    auto order = [&] {
        std::vector<CInstance*> out;
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i == a || i == b || i == c || i == front) out.push_back(i);
        return out;
    };
    EXPECT_EQ(order(), (std::vector<CInstance*>{front, a, b, c}));

    // A depth change goes after the instances of the new depth, between stages.
    front->m_depth = 0.0f;
    g_InstanceChangeDepth.AddUnique(front);
    a->m_depth = -20.0f;
    g_InstanceChangeDepth.AddUnique(a);
    UpdateActiveLists();
    EXPECT_EQ(order(), (std::vector<CInstance*>{a, b, c, front}));
    EXPECT_EQ(g_InstanceChangeDepth.m_Count, 0);
}

}  // namespace
}  // namespace rooms_test
