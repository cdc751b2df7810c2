// Sessions and their local backends: the start gate, single-player input,
// the sync test (a deterministic and a non-deterministic game), the result
// codes of bad calls, and a spectator fed by a host endpoint over loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "multiplayer/lib/session.h"
#include "rollback_fixtures.h"

namespace {

using namespace rollback_test;

// A game run as the engine runs one: poll, add the local input, read every
// player's input, simulate, end the frame. The session calls advance_frame
// to simulate a frame again.
class Game : public StateListener {
public:
    // Replays go through the same Simulate as first runs, so inputs and simulated cover both. In a
    // sync test this is entered from inside session.advance_frame, before the outer Simulate has
    // returned.
    bool advance_frame() override
    {
        Simulate();
        return true;
    }

    // Void because the fatal ASSERT_EQ below can only return from a void function. When it fails,
    // the rest of the frame is skipped and the session is not told of its end.
    void Simulate()
    {
        unsigned char values[32] = {};
        int flags = -1;
        ASSERT_EQ(session.synchronize_input(values, input_bytes, flags), RESULT_OK);
        EXPECT_EQ(flags, 0);
        inputs.emplace_back(values, values + input_bytes);
        // The sum depends on the order of the bytes as well as their values: from 0, bytes 1 and 2
        // give 33, while 2 and 1 give 63.
        for (int i = 0; i < input_bytes; ++i) state.sum = state.sum * 31 + values[i];
        // simulated lies outside state and keeps counting through a replay, so the two runs of a
        // frame add different numbers: the first run of frame 0 adds 0, its replay 1.
        if (nondeterministic) state.sum += uint32_t(simulated);
        // Both counters move before the session is told, because that call may load an earlier
        // state and run the frame again; a later increment would land on the replayed state.
        ++state.frame;
        ++simulated;
        session.advance_frame();
    }
    // One displayed frame; false when the input was refused.
    bool Frame(unsigned char local)
    {
        // The first idle opens an ungated game, so Frame can directly follow a start; input added
        // before it is refused as not synchronized.
        session.idle();
        if (session.add_local_input(0, &local, 1) != RESULT_OK) return false;
        Simulate();
        return true;
    }

    Session session;
    int input_bytes = 1;
    int simulated = 0;
    bool nondeterministic = false;
    // One entry per run in the order of running, replays included, so a replayed frame leaves two
    // neighbouring entries.
    std::vector<std::vector<unsigned char>> inputs;
};

TEST(Session, WithoutAGameEveryCallIsRefused)
{
    Session session;
    Player player{Player::Local, 1, 0, 0};
    int handle = 0;
    int flags = 0;
    unsigned char bytes[4] = {};
    NetworkStats stats{};
    char prefs[] = "p";
    // The braces make the calls run from left to right on one session that was never started.
    // close is refused as well, which later tests use to show that a failed start left no game.
    const int results[] = {
        session.add_player(player, handle),     session.add_local_input(0, bytes, 1),
        session.synchronize_input(bytes, 4, flags), session.advance_frame(),
        session.disconnect_player(0),           session.get_network_stats(0, stats),
        session.set_frame_delay(2),             session.set_disconnect_timeout(1),
        session.set_disconnect_notify_start(1), session.set_report_checksum(true),
        session.use_random_input(true),         session.sync_on_frame(true),
        session.start_game(),                   session.send_chat_message("hi", -1),
        session.set_player_prefs(prefs, 1),     session.set_player_prefs(prefs, 1, 0),
        session.set_extra_network_latency(5),   session.idle(),
        session.close(),
    };
    for (int result : results) EXPECT_EQ(result, RESULT_INVALID_SESSION);
    EXPECT_EQ(session.get_last_confirmed_frame(), -1);
}

// Runs the start modes through the gate: without one the game runs at the first idle, with manual
// start it waits for start_game, and with prefs it also needs those set first.
TEST(Session, LocalGamesStartOnceAllowed)
{
    struct Case {
        bool synctest;
        bool manual_start;
        bool use_prefs;
    };
    for (const Case& c : {Case{false, false, false}, Case{false, true, false}, Case{false, false, true},
                          Case{true, true, false}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "synctest " << c.synctest << " manual " << c.manual_start << " prefs "
                                        << c.use_prefs);
        Game game;
        if (c.synctest) {
            ASSERT_EQ(game.session.start_synctest(&game, "game", 2, 1, c.manual_start, c.use_prefs), RESULT_OK);
        } else {
            ASSERT_EQ(game.session.start_singleplayer(&game, c.manual_start, c.use_prefs), RESULT_OK);
        }
        unsigned char input = 1;
        // Input is refused even in an ungated game, since Running is raised by idle and not by the
        // start call.
        EXPECT_EQ(game.session.add_local_input(0, &input, 1), RESULT_NOT_SYNCHRONIZED);
        game.session.idle();
        const bool gated = c.manual_start || c.use_prefs;
        EXPECT_EQ(game.EventCodes(), gated ? std::vector<int>{} : std::vector<int>{Event::Running});
        if (!gated) continue;

        std::string prefs(801, 'x');
        if (c.use_prefs) {
            // start_game is refused while the prefs are unset. Neither this call nor the overlong
            // one may raise an event, which the count of 1 below confirms.
            EXPECT_EQ(game.session.start_game(), RESULT_INVALID_REQUEST);
            EXPECT_EQ(game.session.set_player_prefs(prefs.data(), 801), RESULT_PLAYER_PREFS_TOO_LONG);
            EXPECT_EQ(game.session.set_player_prefs(prefs.data(), 800), RESULT_OK);
            ASSERT_EQ(game.events.size(), 1u);
            EXPECT_EQ(game.events[0].code, Event::PlayerPrefs);
            EXPECT_EQ(game.events[0].u.player_prefs.length, 800);
            EXPECT_EQ(game.events[0].u.player_prefs.data[799], 'x');
            // Index 1 is the second player: the sync test was started with two, while a
            // single-player game has only index 0.
            if (c.synctest) {
                EXPECT_EQ(game.session.set_player_prefs(prefs.data(), 3, 1), RESULT_OK);
                EXPECT_EQ(game.events.back().u.player_prefs.player, 1);
            } else {
                EXPECT_EQ(game.session.set_player_prefs(prefs.data(), 3, 1), RESULT_UNSUPPORTED);
            }
        } else {
            EXPECT_EQ(game.session.set_player_prefs(prefs.data(), 3), RESULT_INVALID_REQUEST);
        }
        game.events.clear();
        game.session.idle();
        EXPECT_TRUE(game.events.empty());
        EXPECT_EQ(game.session.start_game(), RESULT_OK);
        game.session.idle();
        game.session.idle();
        EXPECT_EQ(game.EventCodes(), std::vector<int>{Event::Running});
        if (c.use_prefs) {
            EXPECT_EQ(game.session.set_player_prefs(prefs.data(), 3), RESULT_INVALID_REQUEST);
        }
    }
}

TEST(Session, SinglePlayerAccumulatesInputForOneFrame)
{
    Game game;
    ASSERT_EQ(game.session.start_singleplayer(&game, false, false), RESULT_OK);
    Player second{Player::Local, 2, 0, 0};
    Player first{Player::Local, 1, 0, 0};
    int handle = -1;
    EXPECT_EQ(game.session.add_player(second, handle), RESULT_PLAYER_OUT_OF_RANGE);
    EXPECT_EQ(game.session.add_player(first, handle), RESULT_OK);
    EXPECT_EQ(handle, 0);
    game.session.idle();
    EXPECT_EQ(game.session.get_last_confirmed_frame(), -1);

    // The two values share no bits, so 0x05 shows that both inputs reached the frame and the
    // second did not replace the first.
    unsigned char a = 0x01;
    unsigned char b = 0x04;
    EXPECT_EQ(game.session.add_local_input(0, &a, 1), RESULT_OK);
    EXPECT_EQ(game.session.add_local_input(0, &b, 1), RESULT_OK);
    game.Simulate();
    EXPECT_EQ(game.inputs.back(), std::vector<unsigned char>{0x05});
    game.Simulate();
    EXPECT_EQ(game.inputs.back(), std::vector<unsigned char>{0x00}) << "a new frame starts empty";
    EXPECT_EQ(game.session.get_last_confirmed_frame(), 1);
    EXPECT_EQ(game.simulated, 2) << "no rollback";

    EXPECT_EQ(game.session.sync_on_frame(true), RESULT_OK);
    EXPECT_EQ(game.session.set_frame_delay(2), RESULT_UNSUPPORTED);
    // A text of 200 characters is accepted but cut to 128. The string compared below is built with
    // an explicit length, so it does not depend on a terminating zero.
    EXPECT_EQ(game.session.send_chat_message(std::string(200, 'c').c_str(), -1), RESULT_OK);
    ASSERT_EQ(game.events.back().code, Event::ChatMessage);
    EXPECT_EQ(game.events.back().u.chat.from, 0);
    EXPECT_EQ(game.events.back().u.chat.to, -1);
    EXPECT_EQ(std::string(game.events.back().u.chat.text, kMaxChatSize), std::string(128, 'c'));
}

TEST(Session, OversizedInputsAndShortBuffersAreRefused)
{
    std::vector<unsigned char> big(64, 1);
    int flags = 0;
    Game single;
    single.session.start_singleplayer(&single, false, false);
    single.session.idle();
    // A single-player input holds at most 30 bytes: 31 is refused for adding and for reading, and
    // so is a negative size.
    EXPECT_EQ(single.session.add_local_input(0, big.data(), 31), RESULT_INVALID_REQUEST);
    EXPECT_EQ(single.session.add_local_input(0, big.data(), -1), RESULT_INVALID_REQUEST);
    EXPECT_EQ(single.session.synchronize_input(big.data(), 31, flags), RESULT_INVALID_REQUEST);
    EXPECT_EQ(single.session.add_local_input(0, big.data(), 30), RESULT_OK);

    Game synctest;
    EXPECT_EQ(synctest.session.start_synctest(&synctest, "game", 2, 31, false, false), RESULT_INVALID_REQUEST);
    EXPECT_EQ(synctest.session.close(), RESULT_INVALID_SESSION) << "no game was started";
    ASSERT_EQ(synctest.session.start_synctest(&synctest, "game", 3, 2, false, false), RESULT_OK);
    synctest.session.idle();
    // Three players with 2 bytes each: an input over 2 bytes is refused, handles run from 0 to 2,
    // and a read needs 3 x 2 = 6 bytes, so 5 fall short.
    EXPECT_EQ(synctest.session.add_local_input(0, big.data(), 3), RESULT_INVALID_REQUEST);
    EXPECT_EQ(synctest.session.add_local_input(3, big.data(), 2), RESULT_PLAYER_OUT_OF_RANGE);
    EXPECT_EQ(synctest.session.synchronize_input(big.data(), 5, flags), RESULT_INVALID_REQUEST);
    EXPECT_EQ(synctest.session.synchronize_input(big.data(), 6, flags), RESULT_OK);

    Game spectator;
    char host[] = "127.0.0.1";
    // 4 players x 8 bytes make 32 bytes a frame, which the start refuses.
    EXPECT_EQ(spectator.session.start_spectating(&spectator, "game", 4, 8, 0, host, 7000), RESULT_INVALID_REQUEST);
}

TEST(SyncTest, EveryFrameRunsTwiceWithTheSameResult)
{
    Game game;
    game.input_bytes = 2;
    ASSERT_EQ(game.session.start_synctest(&game, "game", 2, 1, false, false), RESULT_OK);
    Player players[] = {{Player::Local, 1, 0, 0}, {Player::Remote, 2, 0, 0}};
    int handle = -1;
    for (Player& p : players) EXPECT_EQ(game.session.add_player(p, handle), RESULT_OK);
    EXPECT_EQ(handle, 1);

    // Mismatches are written to stderr, so an empty capture means that no frame differed.
    testing::internal::CaptureStderr();
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(game.Frame(uint8_t(f)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(game.simulated, 60);
    EXPECT_EQ(game.session.get_last_confirmed_frame(), 29);

    // Runs come in pairs: the first run and its replay see the same inputs;
    // player 1 has what the game added, player 2 presses at random.
    std::vector<unsigned char> second_player;
    // Entries i and i + 1 belong to frame i / 2; the last pair, 58 and 59, is frame 29.
    for (size_t i = 0; i < game.inputs.size(); i += 2) {
        EXPECT_EQ(game.inputs[i], game.inputs[i + 1]);
        EXPECT_EQ(game.inputs[i][0], uint8_t(i / 2));
        second_player.push_back(game.inputs[i][1]);
    }
    EXPECT_GT(std::set<unsigned char>(second_player.begin(), second_player.end()).size(), 5u);

    // With random input off, player 2, who gets nothing from the game, reads as 0. The entry
    // compared is the replay's.
    EXPECT_EQ(game.session.use_random_input(false), RESULT_OK);
    ASSERT_TRUE(game.Frame(7));
    EXPECT_EQ(game.inputs.back(), (std::vector<unsigned char>{7, 0}));
}

// Kept outside the test so that the hook, a lambda without captures, can count in it.
int s_breaks = 0;

TEST(SyncTest, MismatchIsReportedAndTheTestGoesOn)
{
    Game game;
    game.nondeterministic = true;
    ASSERT_EQ(game.session.start_synctest(&game, "game", 1, 1, false, false), RESULT_OK);

    testing::internal::CaptureStderr();
    // Reports use the number of the state reached: the run of frame 0 ends in state 1, so three
    // frames are reported as 1 to 3. Each mismatch logs the original and the rollback state and
    // makes one diff, hence 6 logs and 3 diffs.
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(game.Frame(1));
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Checksum for frame 1 does not match saved ("), std::string::npos) << report;
    EXPECT_NE(report.find("Checksum for frame 3 does not match saved ("), std::string::npos) << report;
    EXPECT_EQ(game.logged.size(), 6u);
    EXPECT_EQ(game.logged[0], "state-original.log");
    EXPECT_EQ(game.logged[1], "state-rollback.log");
    EXPECT_EQ(game.diffs, 3);
    EXPECT_EQ(game.session.get_last_confirmed_frame(), 2);

    // The break into a debugger is a hook, off unless the program sets one.
    RollbackPlatform::SetBreakHook([] { ++s_breaks; });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(game.Frame(1));
    testing::internal::GetCapturedStderr();
    // The hook is static state of the platform class and would otherwise stay set for later tests
    // in the program.
    RollbackPlatform::SetBreakHook(nullptr);
    EXPECT_EQ(s_breaks, 1);
}

TEST(SyncTest, FrameWithoutASavedStateIsSkipped)
{
    Game game;
    ASSERT_EQ(game.session.start_synctest(&game, "game", 1, 1, false, false), RESULT_OK);
    ASSERT_TRUE(game.Frame(1));
    // Frame 1 still replays, from the state 1 saved earlier. The first save to fail is that of
    // state 2, which frame 2 would need for its replay.
    game.fail_saves = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(game.Frame(1));
    ASSERT_TRUE(game.Frame(1));
    // Saves work again, but this frame starts from state 3, which is missing. Its end saves state
    // 4, so the next frame can be replayed.
    game.fail_saves = false;
    ASSERT_TRUE(game.Frame(1));
    ASSERT_TRUE(game.Frame(1));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Frame 3 cannot be verified: no state was saved for frame 2"), std::string::npos) << report;
    EXPECT_NE(report.find("Frame 4 cannot be verified: no state was saved for frame 3"), std::string::npos) << report;
    EXPECT_EQ(report.find("does not match"), std::string::npos) << report;
    // Frame 2 was run again from frame 1; frames 3 and 4 could not be; frame 5
    // was, from frame 4's state.
    EXPECT_EQ(game.simulated, 8);
    // The five displayed frames ran 2 + 2 + 1 + 1 + 2 = 8 times, and each replay began with one
    // load.
    EXPECT_EQ(game.loads, (std::vector<int>{0, 1, 4}));
}

TEST(SyncTest, FramesAroundASynchronisationAreNotReplayed)
{
    Game game;
    ASSERT_EQ(game.session.start_synctest(&game, "game", 1, 1, false, false), RESULT_OK);
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(game.Frame(1));
    ASSERT_EQ(game.simulated, 6);
    // The steps of Frame are written out so that sync_on_frame can be called between the input and
    // the simulation of the frame it marks.
    game.session.idle();
    unsigned char input = 1;
    ASSERT_EQ(game.session.add_local_input(0, &input, 1), RESULT_OK);
    EXPECT_EQ(game.session.sync_on_frame(true), RESULT_OK);  // marks frame 3
    game.Simulate();
    EXPECT_EQ(game.simulated, 7) << "frame 3 is not replayed";
    ASSERT_TRUE(game.Frame(1));
    EXPECT_EQ(game.simulated, 8) << "nor frame 4";
    ASSERT_TRUE(game.Frame(1));
    EXPECT_EQ(game.simulated, 10);
}

TEST(Spectator, HostInputsArriveInOrderOverLoopback)
{
    TestClock clock;
    const uint16_t host_port = FreeUdpPort();
    const uint16_t spectator_port = FreeUdpPort();
    LoopbackEndpoint host;
    host.udp.InitSocket(host_port, &host.poll, &host);
    ASSERT_TRUE(host.udp.HasOpenSocket());
    host.proto.Init(&host.udp, host.poll, 1000, Ip("127.0.0.1"), spectator_port, nullptr, nullptr, 0);
    host.proto.Synchronize();

    Game game;
    game.input_bytes = 4;
    char address[] = "127.0.0.1";
    ASSERT_EQ(game.session.start_spectating(&game, "game", 2, 2, spectator_port, address, host_port), RESULT_OK);
    int flags = 0;
    unsigned char values[4];
    EXPECT_EQ(game.session.synchronize_input(values, 4, flags), RESULT_NOT_SYNCHRONIZED);
    // Each round lets the spectator and then the host handle their packets and moves the test
    // clock by 10. events is tested for empty before back is called, and the bound of 200 rounds
    // ends a handshake that never completes.
    for (int i = 0; i < 200 && !(host.proto.IsRunning() && !game.events.empty() &&
                                 game.events.back().code == Event::Running);
         ++i) {
        game.session.idle();
        host.poll.Pump();
        clock.Advance(10);
    }
    ASSERT_TRUE(host.proto.IsRunning());
    EXPECT_EQ(game.EventCodes(),
              (std::vector<int>{Event::ConnectedToPeer, Event::SynchronizingWithPeer, Event::SynchronizingWithPeer,
                                Event::SynchronizingWithPeer, Event::SynchronizingWithPeer,
                                Event::SynchronizedWithPeer, Event::Running}));

    EXPECT_EQ(game.session.synchronize_input(values, 4, flags), RESULT_PREDICTION_THRESHOLD);
    // Frame f carries f and 10 + f at the ends of its 4 bytes, for example 3, 1, 2, 13 for frame
    // 3, so a mixed-up or partly copied frame shows.
    for (int f = 0; f < 5; ++f) host.proto.SendInput(MakeInput(-1, f, {uint8_t(f), 1, 2, uint8_t(10 + f)}));

    std::vector<int> received;
    bool short_buffer_refused = false;
    for (int i = 0; i < 100 && received.size() < 5; ++i) {
        host.poll.Pump();
        game.session.idle();
        // Before any input has arrived this call may fail for that reason instead, so one refusal
        // over all rounds is enough. A refused read uses up no frame: frame 0 is still received
        // below.
        if (game.session.synchronize_input(values, 3, flags) == RESULT_INVALID_REQUEST) short_buffer_refused = true;
        // Several inputs can arrive in one poll, so frames are read until none is left.
        // advance_frame moves the session on to the next one.
        while (game.session.synchronize_input(values, 4, flags) == RESULT_OK) {
            EXPECT_EQ(values[3], values[0] + 10);
            received.push_back(values[0]);
            game.session.advance_frame();
        }
    }
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(short_buffer_refused) << "a buffer below 2 x 2 bytes";
    EXPECT_EQ(game.session.synchronize_input(values, 4, flags), RESULT_PREDICTION_THRESHOLD)
        << "the next frame has not arrived";
    // The host keeps inputs until they are acknowledged; the spectator's idle comes first so that
    // the host's pump can then read its answer.
    for (int i = 0; i < 10 && host.proto.GetPendingOutputSize(); ++i) {
        game.session.idle();
        host.poll.Pump();
    }
    EXPECT_EQ(host.proto.GetPendingOutputSize(), 0u) << "the spectator acknowledged every input";
}

TEST(Spectator, StartFailsWithoutAHostOrAPort)
{
    Game game;
    char empty[] = "";
    char unspecified[] = "0.0.0.0";
    for (char* host : {empty, unspecified}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(game.session.start_spectating(&game, "game", 2, 2, 0, host, 7000), RESULT_GENERAL_FAILURE);
        EXPECT_EQ(game.session.close(), RESULT_INVALID_SESSION) << "the failed start leaves no game";
    }

    // A port held by a socket that does not share it cannot be bound.
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Address("0.0.0.0", 0);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(held, reinterpret_cast<sockaddr*>(&a), &length);
    char host[] = "127.0.0.1";
    // With a single-player game already started, the failed start must not leave that one behind
    // either: close finds no game.
    ASSERT_EQ(game.session.start_singleplayer(&game, false, false), RESULT_OK);
    EXPECT_EQ(game.session.start_spectating(&game, "game", 2, 2, ntohs(a.sin_port), host, 7000),
              RESULT_GENERAL_FAILURE);
    EXPECT_EQ(game.session.close(), RESULT_INVALID_SESSION);
    close(held);
}

}  // namespace
