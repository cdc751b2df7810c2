// Peer-to-peer games through a relay stand-in on 127.0.0.1: joining a room,
// the relay's reliability layer and ordering, rejections, player tokens,
// whole games of two peers with equal checksums, a late joiner brought up to
// date with a saved state, and the relay messages that are dropped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "multiplayer/lib/backends/p2p.h"
#include "multiplayer/lib/session.h"
#include "multiplayer/uuid.h"
#include "rollback_fixtures.h"
#include "support/relay_stand_in.h"

namespace {

using namespace rollback_test;

// Its 32 hex digits make the 16 bytes that the PlayerToken test lists and that the joining test
// finds again at the relay.
constexpr char kToken[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// Bytes of input per player and frame; the values of a whole frame take players * kInputSize
// bytes, 4 for two players.
constexpr int kInputSize = 2;
constexpr long long kRoomId = 77;

// A player's game: the state is the frame, a sum of every input byte seen and
// padding to a chosen size; inputs are a function of the seed and the frame.
// States are "compressed" as they are.
class RelayPeer : public BufferListener {
public:
    // The size must be at least 8: the frame sits in bytes 0 to 3 and the sum in bytes 4 to 7, and
    // both are read without a bounds check.
    explicit RelayPeer(uint32_t seed, size_t state_size = 8) : seed(seed), state(state_size, 0) {}

    bool save_game_state(unsigned char*& buf, int& len, unsigned char*& extra, int& extra_len) override
    {
        // The caller receives its own copy, so later frames can change the state without touching
        // what was saved.
        buf = allocate_buffer(unsigned(state.size()));
        memcpy(buf, state.data(), state.size());
        len = int(state.size());
        extra = nullptr;
        extra_len = 0;
        return true;
    }
    bool load_game_state(unsigned char* buf, int len, unsigned char*, int) override
    {
        // The state takes on the loaded length as well as its bytes, and Frame() then reads the
        // loaded frame word. So the list of loads holds what the state itself says, whoever
        // supplied it.
        state.assign(buf, buf + len);
        loads.push_back(Frame());
        return true;
    }
    bool compress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len) override
    {
        // A plain copy keeps the compressed size equal to the state size, which lets the upload
        // test choose a datagram's size to the byte.
        out = allocate_buffer(len);
        memcpy(out, data, len);
        out_len = len;
        return true;
    }
    bool decompress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len) override
    {
        return compress_game_state(data, len, out, out_len);
    }
    bool on_event(const Event& event) override
    {
        // The player number and count come from the relay's answer. Until then local is -1 and
        // Step adds no input.
        if (event.code == Event::ConnectedToRelay) {
            local = event.u.connected_to_relay.player_index;
            players = event.u.connected_to_relay.num_players;
        }
        // The base handler gets every event too, as the tests read back the recorded list through
        // Has and EventCodes.
        return BufferListener::on_event(event);
    }
    bool advance_frame() override
    {
        // The session calls this to re-run a frame after a rollback. It takes the same path as a
        // displayed frame, so equal inputs give an equal state.
        Simulate();
        return true;
    }

    int Start(RelayStandIn& relay, uint32_t client_id, bool manual_start = false, bool use_prefs = false,
              const char* token = kToken)
    {
        return session.start_relay(this, "game", kInputSize, client_id, "127.0.0.1", relay.Port(), kRoomId, token,
                                   manual_start, use_prefs);
    }
    uint32_t Frame() const { return Word(0); }
    uint32_t Sum() const { return Word(4); }
    bool Has(int code) const
    {
        // Nothing here clears the list, so an event once seen keeps the answer true; waiting for a
        // second event of the same kind needs a count instead.
        for (const Event& e : events) {
            if (e.code == code) return true;
        }
        return false;
    }
    bool Running() const { return Has(Event::Running); }

    // One displayed frame: false when the input was refused.
    bool Step()
    {
        // Network work comes first: it can deliver the ConnectedToRelay event that sets local, as
        // well as remote inputs, before this frame's input is added.
        session.idle();
        if (local < 0) return false;
        unsigned char bytes[kInputSize];
        const uint32_t frame = Frame();
        for (int i = 0; i < kInputSize; ++i) {
            // The product wraps at 32 bits and two bytes are cut from it at bits 3 and 11. Seed 1
            // at frame 0 gives 40503, so the bytes are 198 and 19. Because they depend on just the
            // seed and the frame, a retry produces the same input.
            bytes[i] = int(frame) == zero_input_frame ? 0 : uint8_t((frame * 2654435761u + seed * 40503u) >> (8 * i + 3));
        }
        // On refusal the frame does not move, so the next Step offers the same bytes for the same
        // frame again.
        if (session.add_local_input(local, bytes, kInputSize) != RESULT_OK) return false;
        Simulate();
        return true;
    }
    void Simulate()
    {
        unsigned char values[UDP_MSG_MAX_PLAYERS * kInputSize] = {};
        int flags = 0;
        // A joiner re-running the frame before its start has no inputs for it
        // yet (the backend still synchronises): they count as none.
        if (session.synchronize_input(values, players * kInputSize, flags) != RESULT_OK) {
            // The session may refuse before filling the array or after, so it is zeroed again to
            // make "no input" certain.
            memset(values, 0, sizeof values);
        }
        uint32_t sum = Sum();
        // Each byte's place matters: from sum 0 the values 1, 2, 0, 0 give 1, 33, 1023 and 31713.
        // A differing byte in one frame is carried into the sums of later ones, where a checksum
        // can show it.
        for (int i = 0; i < players * kInputSize; ++i) sum = sum * 31 + values[i];
        // Must come before the frame word is raised, as Frame() is the key. A re-run overwrites
        // the entry, so wrongly predicted inputs give way to the real ones.
        seen[Frame()].assign(values, values + players * kInputSize);
        SetWord(0, Frame() + 1);
        SetWord(4, sum);
        // Told last, when the state already holds the next frame and the new sum.
        session.advance_frame();
    }

    Session session;
    uint32_t seed;
    std::vector<uint8_t> state;
    int local = -1;
    int players = 0;
    // The frame in which this player sends zero bytes instead of the computed ones; -1 matches
    // none.
    int zero_input_frame = -1;
    std::vector<uint32_t> loads;
    std::map<uint32_t, std::vector<uint8_t>> seen;  // the inputs of each frame's last run

private:
    uint32_t Word(size_t at) const
    {
        uint32_t v;
        // Copied byte by byte, since a word inside a byte vector should not be read through a cast
        // pointer.
        memcpy(&v, state.data() + at, 4);
        return v;
    }
    void SetWord(size_t at, uint32_t v) { memcpy(state.data() + at, &v, 4); }
};

// The stand-in, the peers and the clock; every step pumps the relay, lets
// each peer play one frame and moves the clock by 5 ms.
struct Room {
    Room() { EXPECT_TRUE(relay.IsOpen()); }

    RelayPeer& Add(uint32_t seed, size_t state_size = 8)
    {
        // Peers live on the heap, so the references handed out, and the listener pointer each
        // session received, stay valid when the vector grows.
        peers.push_back(std::make_unique<RelayPeer>(seed, state_size));
        return *peers.back();
    }
    // The relay goes first: what it sends in a step can be read by the peers in that same step,
    // while what the peers send is picked up at the next one, 5 ms later on the clock.
    void Step()
    {
        relay.Pump();
        for (auto& p : peers) p->Step();
        clock.Advance(5);
    }
    bool RunUntil(const std::function<bool()>& done, int steps = 3000)
    {
        // The condition is tested before each step and once more after the last. 3000 steps are 15
        // seconds of test clock. Callers pass a condition that is false throughout to run a fixed
        // number of steps.
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
    }
    bool AllRunning()
    {
        // With no peers added this is true, as is AllAtFrame, so a test has to add its peers
        // before waiting on either.
        for (auto& p : peers) {
            if (!p->Running()) return false;
        }
        return true;
    }
    bool AllAtFrame(uint32_t frame)
    {
        for (auto& p : peers) {
            if (p->Frame() < frame) return false;
        }
        return true;
    }
    // Sends a message to one client as the relay.
    void Send(int player, const UdpRelayMsg& msg)
    {
        RelayStandIn::Client* client = relay.ByPlayer(player);
        // A failed ASSERT leaves just this function: the test is marked as failed, but the caller
        // carries on.
        ASSERT_NE(client, nullptr);
        relay.Send(*client, msg);
    }

    // Declared first so that it is built before the relay and the peers and outlives them; members
    // are destroyed in reverse order.
    TestClock clock;
    RelayStandIn relay;
    std::vector<std::unique_ptr<RelayPeer>> peers;
};

std::map<int, uint32_t> ChecksumsOf(const RelayStandIn& relay, int player)
{
    std::map<int, uint32_t> out;
    for (const auto& c : relay.checksums) {
        // If a frame is reported more than once, the last report counts.
        if (c.player == player) out[c.frame] = c.checksum;
    }
    return out;
}

// Frames both players reported, all with equal checksums.
int CommonEqualChecksums(const RelayStandIn& relay)
{
    const auto a = ChecksumsOf(relay, 0);
    const auto b = ChecksumsOf(relay, 1);
    int common = 0;
    for (const auto& [frame, checksum] : a) {
        auto it = b.find(frame);
        // A frame that just one player has reported so far is skipped. The returned count lets
        // callers insist that enough frames were really compared.
        if (it == b.end()) continue;
        EXPECT_EQ(checksum, it->second) << "frame " << frame;
        ++common;
    }
    return common;
}

TEST(PlayerToken, UuidTextsGiveSixteenBytesOrNothing)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},    // 32 digits, four "-"
        {"-0f1e2d3c4b5a69788796a5b4c3d2e1f--0-", true},    // the "-" anywhere
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f0A-B-C", false},  // 37 characters
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f0a---", true},    // 33 digits: the first 32 count
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f0ab--", false},   // 34 digits make 17 bytes
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f0abcd", false},   // 36 digits
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", false},   // not a digit
        {"", false},
    };
    const uint8_t expected[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                  0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The refusal message goes to standard output. Each capture is collected before the next
        // row starts one, as GoogleTest allows a single capture of a stream at a time.
        testing::internal::CaptureStdout();
        const auto bytes = Rollback::string_to_uuid_bytes(c.text);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Has to stop the test on a mismatch, since the bytes are dereferenced next.
        ASSERT_EQ(bytes.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(memcmp(bytes->data(), expected, 16), 0);
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_NE(printed.find("User token should be a valid UUID string."), std::string::npos);
            // Searching for an empty text succeeds at position 0, so the empty token is left out
            // of this check.
            if (*c.text) {
                EXPECT_EQ(printed.find(c.text), std::string::npos) << "the refused token is not shown";
            }
        }
    }
    EXPECT_EQ(Rollback::ascii_to_nibble('F'), 15);
    // 255 lies outside the nibble range 0 to 15 and marks a character that is no hex digit.
    EXPECT_EQ(Rollback::ascii_to_nibble('g'), 255);
}

TEST(Relay, StartRelayRefusesWhatCannotReachARelay)
{
    struct Case {
        const char* address;
        unsigned short port;
        int input_size;
        const char* token;
        int result;
        bool game_stays;
    };
    // The last column tells two kinds of refusal apart. A bad address, port or input size leaves
    // no session behind, while a bad token leaves one that still has to be closed.
    const Case cases[] = {
        {"", 9000, 2, kToken, RESULT_GENERAL_FAILURE, false},
        {nullptr, 9000, 2, kToken, RESULT_GENERAL_FAILURE, false},
        {"0.0.0.0", 9000, 2, kToken, RESULT_GENERAL_FAILURE, false},
        {"127.0.0.1", 0, 2, kToken, RESULT_GENERAL_FAILURE, false},
        {"127.0.0.1", 9000, 31, kToken, RESULT_INVALID_REQUEST, false},
        {"127.0.0.1", 9000, 2, "not-a-token", RESULT_INVALID_PLAYER_TOKEN, true},
        {"127.0.0.1", 9000, 2, nullptr, RESULT_INVALID_PLAYER_TOKEN, true},
        {"127.0.0.1", 9000, 2, kToken, RESULT_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.address ? c.address : "(null)") << ":" << c.port);
        RelayPeer peer(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(peer.session.start_relay(&peer, "game", c.input_size, 5, c.address, c.port, kRoomId, c.token, false,
                                           false),
                  c.result);
        testing::internal::GetCapturedStdout();
        // Closing shows which state the start left: RESULT_OK if there was a game to close,
        // RESULT_INVALID_SESSION if there was none.
        EXPECT_EQ(peer.session.close(), c.game_stays ? RESULT_OK : RESULT_INVALID_SESSION);
    }
}

TEST(Relay, JoiningTakesThreePingsAndCarriesTheToken)
{
    Room room;
    RelayPeer& peer = room.Add(1);
    ASSERT_EQ(peer.Start(room.relay, 0x1234), RESULT_OK);

    unsigned char input[kInputSize] = {};
    int flags = 0;
    // Before the relay has answered, both input calls are refused with the same code, and the
    // caller can simply try again later.
    EXPECT_EQ(peer.session.add_local_input(0, input, kInputSize), RESULT_NOT_SYNCHRONIZED);
    EXPECT_EQ(peer.session.synchronize_input(input, kInputSize, flags), RESULT_NOT_SYNCHRONIZED);

    for (int pump = 1; pump <= 4; ++pump) {
        // Checked ahead of each of the four rounds, so the first three can have sent nothing but
        // pings; the request shows up after the fourth.
        EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::RequestInfo), 0) << "before pump " << pump;
        peer.session.idle();
        room.relay.Pump();
        room.clock.Advance(5);
    }
    EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::Ping), 3);
    ASSERT_EQ(room.relay.CountReceived(UdpRelayMsg::RequestInfo), 1) << "the request leaves on the fourth pump";
    ASSERT_EQ(room.relay.clients.size(), 1u);
    const RelayStandIn::Client& client = room.relay.clients[0];
    EXPECT_EQ(client.client_id, 0x1234u);
    EXPECT_EQ(client.room_id, kRoomId);
    const auto token = Rollback::string_to_uuid_bytes(kToken);
    EXPECT_EQ(memcmp(client.token, token->data(), 16), 0);

    peer.session.idle();  // takes the answer
    peer.session.idle();  // hands on what it says
    EXPECT_EQ(peer.EventCodes(), std::vector<int>{Event::ConnectedToRelay});
    EXPECT_EQ(peer.local, 0);
    EXPECT_EQ(peer.players, 2);
    EXPECT_EQ(peer.session.add_local_input(0, input, kInputSize), RESULT_NOT_SYNCHRONIZED) << "the peer is missing";
}

TEST(Relay, AnUnansweredPingStartsTheAttemptOver)
{
    Room room;
    RelayPeer& peer = room.Add(1);
    ASSERT_EQ(peer.Start(room.relay, 1), RESULT_OK);
    // The relay must be pumped while answers are off, so that it takes the ping and stays silent.
    // Switched on any earlier, the ping would be answered.
    room.relay.answer_pings = false;
    peer.session.idle();  // the first ping, never answered
    room.relay.Pump();
    room.relay.answer_pings = true;
    // Enough time for the peer to give up waiting; the idle call after it notices this and starts
    // the attempt over.
    room.clock.Advance(2001);
    peer.session.idle();  // back to the start
    EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::Ping), 1);
    for (int i = 0; i < 3; ++i) {
        peer.session.idle();
        room.relay.Pump();
    }
    // One lost ping and three new ones make 4. Had the lost one counted towards the attempt, the
    // request would have left a round earlier.
    EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::Ping), 4);
    EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::RequestInfo), 0) << "the new attempt counts its own pings";
    peer.session.idle();
    room.relay.Pump();
    EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::RequestInfo), 1);
}

TEST(Relay, MsgAckForId5IsTwentyBytes)
{
    Room room;
    RelayPeer& peer = room.Add(1);
    ASSERT_EQ(peer.Start(room.relay, 1), RESULT_OK);
    ASSERT_TRUE(room.RunUntil([&] { return peer.Has(Event::ConnectedToRelay); }, 50));

    UdpRelayMsg end(UdpRelayMsg::EndGame);
    end.message_id = 5;
    strcpy(end.u.end_game.text, "bye");
    room.Send(0, end);
    ASSERT_TRUE(room.RunUntil([&] { return peer.Has(Event::GameEnded); }, 20));
    // The peers play after the relay in a step, so the ack just sent is still waiting in the
    // socket; one more pump collects it.
    room.relay.Pump();
    std::vector<uint8_t> ack;
    for (const auto& r : room.relay.received) {
        if (r.type == UdpRelayMsg::MsgAck) ack = r.bytes;
    }
    // A header of 16 bytes and then the acknowledged id in four bytes, lowest first: 5, 0, 0, 0.
    const std::vector<uint8_t> expected = {'k', 'w', 't', 'r', 'e', 'l', 'a', 'y', 1, 8, 0, 6, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(ack, expected);
    EXPECT_STREQ(peer.events.back().u.game_ended.message, "bye");
}

TEST(Relay, RejectionReasonsGiveTheirEvents)
{
    struct Case {
        int reason;
        int event;
    };
    // Reasons 7, 4 and 6 have events of their own, while 2 comes out as the general
    // ConnectionRejected.
    for (const Case& c : {Case{7, Event::GameFull}, Case{4, Event::UnsupportedProtocolVersion},
                          Case{6, Event::LatencyTooHigh}, Case{2, Event::ConnectionRejected}}) {
        SCOPED_TRACE(c.reason);
        // A fresh room per reason, because a peer that was rejected once takes no further answer.
        Room room;
        room.relay.reject_reason = c.reason;
        room.relay.reject_text = "please update";
        RelayPeer& peer = room.Add(1);
        ASSERT_EQ(peer.Start(room.relay, 1), RESULT_OK);
        ASSERT_TRUE(room.RunUntil([&] { return !peer.events.empty(); }, 50));
        ASSERT_EQ(peer.EventCodes(), std::vector<int>{c.event});
        if (c.reason == 4) {
            EXPECT_EQ(peer.events[0].u.unsupported_protocol.reason, 4);
            EXPECT_STREQ(peer.events[0].u.unsupported_protocol.message, "please update");
        }

        // Once answered, a rejection yields nothing but its msg-ack.
        RelayStandIn::Client client;
        // Made by hand from the address the first datagram came from, instead of being looked up
        // by player number.
        client.address = room.relay.received.front().address;
        UdpRelayMsg again(UdpRelayMsg::ConnectionRejected);
        again.message_id = 9;
        again.u.connection_rejected.reason = uint8_t(c.reason);
        room.relay.Send(client, again);
        // The peer reads the message in one step and its ack reaches the relay in the next, so
        // three steps are enough for both.
        room.RunUntil([] { return false; }, 3);
        EXPECT_EQ(peer.events.size(), 1u);
        EXPECT_EQ(room.relay.received.back().type, UdpRelayMsg::MsgAck);
    }
}

// Two peers of one room, synchronised with each other.
struct SyncedPair : Room {
    SyncedPair(bool manual, bool prefs)
    {
        for (int i = 0; i < 2; ++i) {
            // ASSERT macros cannot be used in a constructor, so a failure here is recorded and the
            // test goes on. The arguments give the first peer seed 1 and client id 10, the second
            // 2 and 11.
            EXPECT_EQ(Add(uint32_t(i + 1)).Start(relay, uint32_t(10 + i), manual, prefs), RESULT_OK);
        }
        EXPECT_TRUE(RunUntil(
            [&] { return peers[0]->Has(Event::SynchronizedWithPeer) && peers[1]->Has(Event::SynchronizedWithPeer); },
            400));
    }
};

std::vector<std::string> ChatTexts(const RelayPeer& peer)
{
    std::vector<std::string> texts;
    for (const Event& e : peer.events) {
        // The length is bounded by the field's size, so a text that fills it without a terminator
        // is still read within bounds.
        if (e.code == Event::ChatMessage) texts.emplace_back(e.u.chat.text, strnlen(e.u.chat.text, kMaxChatSize));
    }
    return texts;
}

TEST(Relay, ChatArrivesInTheRelaysOrderOnceAndLeavesSpaced)
{
    SyncedPair room(true, false);
    RelayPeer& peer = *room.peers[0];
    // Number 1 comes first and has to wait for 0. The second message numbered 0 repeats one
    // already delivered and must yield no event.
    const std::pair<uint32_t, const char*> sent[] = {{1, "second"}, {0, "first"}, {0, "first again"}};
    for (const auto& [sequence, text] : sent) {
        UdpRelayMsg chat(UdpRelayMsg::ChatMsg);
        chat.u.chat.source = 1;
        chat.u.chat.destination = uint32_t(-1);
        chat.u.chat.sequence = sequence;
        strcpy(chat.u.chat.text, text);
        room.Send(0, chat);
    }
    room.RunUntil([] { return false; }, 10);
    EXPECT_EQ(ChatTexts(peer), (std::vector<std::string>{"first", "second"}));

    // Two chats asked for at once leave at least 100 ms apart.
    RelayPeer& other = *room.peers[1];
    EXPECT_EQ(peer.session.send_chat_message("one", -1), RESULT_OK);
    EXPECT_EQ(peer.session.send_chat_message("two", 1), RESULT_OK);
    // 19 steps of 5 ms make 95 ms, just short of the spacing, so the second text must still be
    // held back. Four more steps reach 115 ms.
    for (int i = 0; i < 19; ++i) room.Step();  // 95 ms
    EXPECT_EQ(ChatTexts(other), std::vector<std::string>{"one"});
    room.RunUntil([] { return false; }, 4);
    EXPECT_EQ(ChatTexts(other), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(other.events.back().u.chat.from, 0);
}

TEST(Relay, StartNumberedTwoWaitsForPreferencesZeroAndOne)
{
    SyncedPair room(false, true);
    RelayPeer& peer = *room.peers[0];
    UdpRelayMsg start(UdpRelayMsg::StartGame);
    // One bit per player: 3 is binary 11, players 0 and 1.
    start.u.start_game.peers_mask = 3;
    // Preferences and the start share one numbering, so 2 has to wait for the messages numbered 0
    // and 1.
    start.u.start_game.sequence = 2;
    room.Send(0, start);
    room.RunUntil([] { return false; }, 5);
    EXPECT_FALSE(peer.Running()) << "start #2 waits";
    // Sent in reverse, so that the order of the events below comes from the numbers and not from
    // the order of arrival.
    for (uint32_t sequence : {1u, 0u}) {
        UdpRelayMsg prefs(UdpRelayMsg::PlayerPrefs);
        prefs.u.player_prefs.player = sequence;
        prefs.u.player_prefs.sequence = sequence;
        prefs.u.player_prefs.length = 1000;  // 800 bytes travel
        memset(prefs.u.player_prefs.data, 'a' + int(sequence), kRelayPrefsDataSize);
        room.Send(0, prefs);
    }
    ASSERT_TRUE(room.RunUntil([&] { return peer.Running(); }, 20));
    std::vector<int> order;
    for (const Event& e : peer.events) {
        if (e.code == Event::PlayerPrefs) {
            order.push_back(e.u.player_prefs.player);
            // The event tells the 800 bytes that are there, not the 1000 the message claimed, so a
            // game can read up to the length it is given.
            EXPECT_EQ(e.u.player_prefs.length, 800);
            EXPECT_EQ(e.u.player_prefs.data[799], 'a' + e.u.player_prefs.player);
        }
        // -1 marks the start among the player numbers, so one comparison covers both the order of
        // the preferences and that the start came last.
        if (e.code == Event::Running) order.push_back(-1);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, -1}));
}

TEST(Relay, ManualStartWaitsForStartGame)
{
    SyncedPair room(true, false);
    // 20 steps after both peers are synchronised, the game still stands and neither side has asked
    // the relay to start it.
    room.RunUntil([] { return false; }, 20);
    EXPECT_FALSE(room.peers[0]->Running());
    EXPECT_FALSE(room.peers[1]->Running());
    EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::StartGameRequest), 0);
    for (auto& p : room.peers) EXPECT_EQ(p->session.start_game(), RESULT_OK);
    ASSERT_TRUE(room.RunUntil([&] { return room.AllRunning(); }, 50));
    EXPECT_EQ(room.peers[0]->session.start_game(), RESULT_INVALID_REQUEST) << "the game runs";
}

TEST(Relay, TwoPeersPlay600FramesWithEqualChecksums)
{
    Room room;
    for (int i = 0; i < 2; ++i) {
        RelayPeer& peer = room.Add(uint32_t(101 + i * 7));
        ASSERT_EQ(peer.Start(room.relay, uint32_t(20 + i)), RESULT_OK);
        EXPECT_EQ(peer.session.set_report_checksum(true), RESULT_OK);
    }
    // Every input leaves as it is added: lockstep plays about a frame a step
    // (5 ms), never waiting for the 200 ms resend.
    ASSERT_TRUE(room.RunUntil([&] { return room.AllAtFrame(620); }, 700));
    // Once every input is known, both sides ran every frame on the same inputs.
    for (uint32_t f = 0; f < 600; ++f) {
        // The run goes to frame 620 but just the first 600 are compared, as the newest frames may
        // still rest on predicted inputs.
        ASSERT_EQ(room.peers[0]->seen[f], room.peers[1]->seen[f]) << "frame " << f;
    }
    EXPECT_EQ(room.peers[0]->EventCodes()[0], Event::ConnectedToRelay);
    for (auto& p : room.peers) EXPECT_TRUE(p->Running());
    // Frames 0 to 10 are 11 reports and 60 to 480 are 8 more, which makes 19; reports of later
    // frames are not counted on, as they may still be on their way.
    EXPECT_GE(CommonEqualChecksums(room.relay), 19) << "frames 0 to 10, then every 60th";
    EXPECT_GT(room.relay.peer_datagrams_forwarded, 100);
    // Shows that frames were really re-run. Without a rollback, the equal inputs and checksums
    // above would say nothing about correcting a prediction.
    EXPECT_GT(room.peers[0]->session.GetStats().rolled_back_frames + room.peers[1]->session.GetStats().rolled_back_frames,
              0)
        << "random inputs are mispredicted";
    EXPECT_GE(room.relay.CountReceived(UdpRelayMsg::FrameReport), 10);
    EXPECT_EQ(room.peers[0]->session.get_last_confirmed_frame() >= 600, true);
}

TEST(Relay, LateJoinerStartsFromTheUploadedState)
{
    // The uploaded state is either that of the join frame itself or of the frame before it. In the
    // second case the joiner has to re-run frame 299 first.
    for (int state_frame : {300, 299}) {
        SCOPED_TRACE(state_frame);
        Room room;
                room.relay.late_join_frame = 300;
        room.relay.late_state_frame = state_frame;
        RelayPeer& host = room.Add(31);
        // The joiner has no inputs for frame 299 and counts them as zero. The host must have
        // played zeros there too, or the two sums would part at that frame and the checksums with
        // them.
        host.zero_input_frame = 299;  // what a joiner re-running frame 299 sees
        ASSERT_EQ(host.Start(room.relay, 30), RESULT_OK);
        host.session.set_report_checksum(true);
        ASSERT_TRUE(room.RunUntil([&] { return host.Has(Event::ConnectedToRelay); }, 100));
        // The host begins alone; the second player comes in while the game is running.
        room.relay.StartGame();
        // Leaves about 50 frames before the join at 300, in which the joiner can connect.
        ASSERT_TRUE(room.RunUntil([&] { return host.Frame() >= 250; }, 2000));

        RelayPeer& joiner = room.Add(32);
        ASSERT_EQ(joiner.Start(room.relay, 31), RESULT_OK);
        joiner.session.set_report_checksum(true);
        ASSERT_TRUE(room.RunUntil([&] { return joiner.Has(Event::ConnectedToRelay); }, 100));
        EXPECT_EQ(joiner.Frame(), 0u);
        EXPECT_TRUE(host.Has(Event::PlayerJoined));
        EXPECT_FALSE(joiner.Running()) << "the joiner waits for the state";
        ASSERT_TRUE(room.RunUntil([&] { return joiner.Running(); }, 500));
        ASSERT_FALSE(joiner.loads.empty());
        // Just the first load is checked: it is the uploaded state, while the later ones come from
        // ordinary rollbacks.
        EXPECT_EQ(joiner.loads[0], uint32_t(state_frame));
        ASSERT_TRUE(room.RunUntil([&] { return room.AllAtFrame(450); }, 3000));
        // Frames 360 and 420 are both multiples of 60 between the join and frame 450, so two
        // shared reports can be expected after the state was loaded.
        EXPECT_GE(CommonEqualChecksums(room.relay), 2);
        EXPECT_EQ(host.live_buffers >= 0, true);
    }
}

}  // namespace

namespace {

// Two peers playing, at frame 30 or later.
struct PlayingPair : Room {
    explicit PlayingPair(size_t state_size = 8)
    {
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Add(uint32_t(i + 5), state_size).Start(relay, uint32_t(40 + i)), RESULT_OK);
        // At frame 30 both sides have some history, so a test can ask for the state of a recent
        // frame.
        EXPECT_TRUE(RunUntil([&] { return AllRunning() && AllAtFrame(30); }, 2000));
    }
};

TEST(Relay, StateUploadFitsOneDatagramOrIsRefused)
{
    struct Case {
        size_t state_size;
        size_t datagram;  // 0: nothing uploaded
    };
    // 29 bytes precede the state data: 29 + 1171 = 1200 just fits a datagram, and one byte more
    // does not.
    for (const Case& c : {Case{1171, 1200}, Case{1172, 0}}) {
        SCOPED_TRACE(c.state_size);
        PlayingPair room(c.state_size);
        UdpRelayMsg request(UdpRelayMsg::StateRequested);
        // Two frames back, so the request names a frame that was already played and whose state is
        // recent enough to be kept.
        request.u.state_requested.frame = int32_t(room.peers[0]->Frame()) - 2;
        room.Send(0, request);
        testing::internal::CaptureStderr();
        room.RunUntil([] { return false; }, 10);
        const std::string report = testing::internal::GetCapturedStderr();
        // Resent until acknowledged: one message, maybe in several datagrams.
        std::set<size_t> uploads;
        std::set<uint32_t> ids;
        for (const auto& r : room.relay.received) {
            if (r.type != UdpRelayMsg::StateResponse) continue;
            uploads.insert(r.bytes.size());
            ids.insert(r.message_id);
        }
        if (c.datagram) {
            // Comparing sets allows for resends: every copy has the same size, and the single id
            // shows that they are copies of one message.
            EXPECT_EQ(uploads, std::set<size_t>{c.datagram});
            EXPECT_EQ(ids.size(), 1u);
            EXPECT_EQ(report, "");
        } else {
            EXPECT_TRUE(uploads.empty());
            EXPECT_NE(report.find("not uploaded: 1172 bytes compressed"), std::string::npos) << report;
        }
        EXPECT_TRUE(room.RunUntil([&] { return room.AllAtFrame(60); }, 1000)) << "the game goes on";
    }
}

// A socket of the test's own on the loopback.
struct Sender {
    // Whether the bind worked is kept in a field, as a constructor cannot use ASSERT; the test
    // checks it before sending. Port 0 lets the system pick a free one.
    Sender(const char* ip, uint16_t port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = RelayStandIn::Make(ip, port);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Sender() { close(fd); }
    void Send(const sockaddr_in& to, const UdpRelayMsg& msg)
    {
        uint8_t datagram[kRelayDatagramSize];
        Buffer buffer(datagram, uint32_t(sizeof datagram));
        msg.Write(buffer);
        sendto(fd, datagram, buffer.GetPosition(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int fd;
    bool bound;
};

TEST(Relay, RelayMessagesFromAnotherAddressOrPortAreDropped)
{
    Room room;
    // A room of one, so the peer can join without a partner.
    room.relay.room_size = 1;
    RelayPeer& peer = room.Add(1);
    ASSERT_EQ(peer.Start(room.relay, 1), RESULT_OK);
    ASSERT_TRUE(room.RunUntil([&] { return peer.Has(Event::ConnectedToRelay); }, 50));
    const sockaddr_in client = room.relay.clients[0].address;

    UdpRelayMsg end(UdpRelayMsg::EndGame);
    end.message_id = 3;
    strcpy(end.u.end_game.text, "forged");
    struct Case {
        const char* ip;
        uint16_t port;
    };
    // Each row changes one half of the relay's address: first the right IP with another port, then
    // the relay's own port on another loopback IP. Both halves must therefore be compared.
    for (const Case& c : {Case{"127.0.0.1", 0}, Case{"127.0.0.2", room.relay.Port()}}) {
        SCOPED_TRACE(c.ip);
        Sender forger(c.ip, c.port);
        ASSERT_TRUE(forger.bound);
        forger.Send(client, end);
        room.RunUntil([] { return false; }, 5);
        EXPECT_FALSE(peer.Has(Event::GameEnded));
    }
    // The same message as before, so just its sender differs. It also shows that the dropped
    // copies did not mark id 3 as already received.
    room.Send(0, end);
    EXPECT_TRUE(room.RunUntil([&] { return peer.Has(Event::GameEnded); }, 5)) << "the relay's own is taken";
}

TEST(Relay, RelayMessagesBreakingTheChecksAreDropped)
{
    PlayingPair room;
    RelayPeer& peer = *room.peers[0];
    const int frame = int(peer.Frame());
    std::vector<UdpRelayMsg> sent;
    // Three players that cannot join: 1 is already in the game, 4 is past the last seat and 0 is
    // the receiver itself.
    for (int player : {1, 4, 0}) {  // running, outside the room, this side
        UdpRelayMsg join(UdpRelayMsg::JoinPlayer);
        join.u.join_player.player = uint8_t(player);
        join.u.join_player.frame = uint32_t(frame + 50);
        sent.push_back(join);
    }
    // The forged states hold a frame word no real state has, so that loading
    // one shows among the loads (rollbacks load real states of any frame).
    constexpr uint32_t kForgedFrame = 0xF0F0F0F0;
    UdpRelayMsg future(UdpRelayMsg::StateResponse);
    future.u.state_response.length = 8;
    // 100 frames ahead of the peer, so this is a state of a frame it has not played.
    future.u.state_response.frame = uint32_t(frame + 100);
    // Fills the frame word at the start of the state, which is what a load would record in the
    // peer's list.
    memcpy(future.u.state_response.data, &kForgedFrame, 4);
    sent.push_back(future);
    for (const UdpRelayMsg& msg : sent) room.Send(0, msg);

    // A state whose length says more than arrived: not even acknowledged.
    UdpRelayMsg cut(UdpRelayMsg::StateResponse);
    cut.message_id = 99;
    cut.u.state_response.length = 100;
    cut.u.state_response.frame = uint32_t(frame);
    memcpy(cut.u.state_response.data, &kForgedFrame, 4);
    uint8_t datagram[kRelayDatagramSize];
    Buffer buffer(datagram, uint32_t(sizeof datagram));
    cut.Write(buffer);
    // 29 bytes before the data and 10 of the 100 promised. The message is written out whole and
    // sent as raw bytes, because that is how it can be cut short.
    room.relay.SendBytes(room.relay.clients[0].address, datagram, 29 + 10);

    // Another 40 frames on both sides show that the game was not held up by what was dropped.
    ASSERT_TRUE(room.RunUntil([&] { return room.AllAtFrame(uint32_t(frame + 40)); }, 2000));
    EXPECT_FALSE(peer.Has(Event::PlayerJoined));
    for (uint32_t f : peer.loads) EXPECT_NE(f, kForgedFrame) << "no forged state was loaded";
    EXPECT_EQ(room.relay.clients[0].acked.count(99), 0u);
    EXPECT_EQ(room.relay.clients[0].acked.count(1 + 1), 1u) << "the others were taken, then dropped";
}

TEST(Relay, RoomSizesOutsideOneToFourAreDropped)
{
    // The nearest sizes on either side of the allowed range of 1 to 4.
    for (int size : {0, 5}) {
        SCOPED_TRACE(size);
        Room room;
        room.relay.told_room_size = size;
        RelayPeer& peer = room.Add(1);
        ASSERT_EQ(peer.Start(room.relay, 1), RESULT_OK);
        room.RunUntil([] { return false; }, 20);
        // The request did reach the relay, so the missing event comes from the dropped answer and
        // not from a join that never got so far.
        EXPECT_EQ(room.relay.CountReceived(UdpRelayMsg::RequestInfo), 1);
        EXPECT_FALSE(peer.Has(Event::ConnectedToRelay));
        unsigned char input[kInputSize] = {};
        EXPECT_EQ(peer.session.add_local_input(0, input, kInputSize), RESULT_NOT_SYNCHRONIZED);
    }
}

// A backend driven directly, in a room of three that the relay answered.
struct DirectBackend : Room {
    // The Room base is built first, which gives relay.Port() a value, and the listener is declared
    // before the backend that receives its address.
    DirectBackend() : listener(1), backend(&listener, "game", kInputSize, 9, "127.0.0.1", relay.Port(), kRoomId, false, false)
    {
        // Soon enough here, as the relay is first pumped in the loop below.
        relay.room_size = 3;
        EXPECT_EQ(backend.SetPlayerToken(kToken), RESULT_OK);
        // Three pings and the request need a handful of rounds. The limit of 20 turns a failed
        // join into failed checks instead of an endless loop.
        for (int i = 0; i < 20 && backend.GetNumPlayers() == 0; ++i) {
            backend.DoPoll();
            relay.Pump();
            clock.Advance(5);
        }
        EXPECT_EQ(backend.GetNumPlayers(), 3);
        EXPECT_EQ(backend.GetLocalPlayer(), 0);
    }
    void Input(int generation, int frame)
    {
        UdpProtocol::Event event(UdpProtocol::Event::Input);
        event.u.input = MakeInput(generation, frame, {1, 2});
        // Hands the input over as if the connection to player 1 had delivered it, so the test
        // picks the generation and frame without a second peer.
        backend.OnUdpProtocolPeerEvent(event, 1);
    }
    void Poll(int times)
    {
        for (int i = 0; i < times; ++i) {
            relay.Pump();
            backend.DoPoll();
            clock.Advance(5);
        }
    }
    RelayPeer listener;
    Peer2PeerBackend backend;
};

TEST(Relay, InputsOfAnOlderGenerationOutOfOrderAreDropped)
{
    DirectBackend d;
    struct Case {
        int generation;
        int frame;
        int status_generation;
        int status_frame;
    };
    // The rows build on each other: after the first the status is (5, 10), which the second leaves
    // alone. The third is taken because 11 follows 10, and it brings the generation down to 3.
    const Case cases[] = {
        {5, 10, 5, 10},  // newer: taken
        {3, 20, 5, 10},  // older and not the next frame: dropped
        {3, 11, 3, 11},  // older but the next frame: taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << ", " << c.frame);
        d.Input(c.generation, c.frame);
        EXPECT_EQ(d.backend.GetLocalConnectStatus(1).generation, c.status_generation);
        EXPECT_EQ(d.backend.GetLocalConnectStatus(1).last_frame, c.status_frame);
    }
}

TEST(Relay, PurgeAndDropSpareWhatTheyMustNotTouch)
{
    DirectBackend d;
    d.Input(0, 0);  // player 1 has an input; player 2 has none
    // Of these three, just player 2 may be dropped; the other two must leave no trace, not even a
    // reply.
    for (int player : {7, 0, 2}) {  // outside the room, this side, a remote player
        UdpRelayMsg drop(UdpRelayMsg::DropPlayer);
        drop.u.player.player = uint32_t(player);
        d.Send(0, drop);
    }
    UdpRelayMsg start(UdpRelayMsg::StartGame);
    // Bit 0 alone: the start names this side and neither of the others. Player 1 is left out of it
    // too but is kept, because it has an input.
    start.u.start_game.peers_mask = 1;
    start.u.start_game.sequence = 0;
    d.Send(0, start);
    d.Poll(5);
    std::vector<uint32_t> dropped;
    for (const auto& r : d.relay.received) {
        // Byte 16 is the first after the header and holds the player's number. 99 stands for a
        // message too short to have one, so it would fail the comparison.
        if (r.type == UdpRelayMsg::PlayerDropped) dropped.push_back(r.bytes.size() >= 20 ? r.bytes[16] : 99);
    }
    EXPECT_EQ(dropped, std::vector<uint32_t>{2});
    EXPECT_FALSE(d.backend.GetLocalConnectStatus(1).disconnected) << "a player with inputs is not purged";
    EXPECT_TRUE(d.backend.GetLocalConnectStatus(2).disconnected);
}

TEST(Relay, FarFutureStateRequestsAndOrderingGapsAreBounded)
{
    DirectBackend d;
    // A relay asking for states of frames far beyond any the game will save soon.
    for (int i = 0; i < 600; ++i) {
        UdpRelayMsg request(UdpRelayMsg::StateRequested);
        request.u.state_requested.frame = uint32_t(100000 + i);
        d.Send(0, request);
        // Polled after every 100 messages, so that the datagrams do not pile up in the socket's
        // buffer and get lost.
        if (i % 100 == 99) d.Poll(2);
    }
    // And for states of many frames ahead that the game has yet to reach.
    for (int i = 1; i <= 100; ++i) {
        UdpRelayMsg request(UdpRelayMsg::StateRequested);
        // Frames 301 to 400, while the game stands still because no frame is ever played here.
        request.u.state_requested.frame = uint32_t(300 + i);
        d.Send(0, request);
    }
    d.Poll(5);
    // And chat whose first message never comes, so that none is ever in order.
    for (uint32_t sequence = 1; sequence <= 600; ++sequence) {
        UdpRelayMsg chat(UdpRelayMsg::ChatMsg);
        chat.u.chat.source = 1;
        chat.u.chat.destination = uint32_t(-1);
        // Numbers start at 1 and 0 is never sent, so each of the 600 messages has to wait for it.
        chat.u.chat.sequence = sequence;
        strcpy(chat.u.chat.text, "waiting");
        d.Send(0, chat);
        if (sequence % 100 == 0) d.Poll(2);
    }
    d.Poll(10);
    // 600 + 100 + 600 = 1300. This has to hold for the two limits below to mean anything: if
    // messages were lost on the way, small buffers would prove nothing.
    EXPECT_GE(d.relay.clients[0].acked.size(), 1300u) << "every message came";
    EXPECT_LE(d.backend.RequestedStateCount(), size_t(kSavedStateSlots));
    // 600 messages wait for their turn but at most 128 are held, so a gap that is never filled
    // cannot make the buffer grow without end.
    EXPECT_LE(d.backend.GetRelay().OrderingBufferSize(), 128u);
}

TEST(Relay, ARelayThatAcknowledgesNothingHoldsABoundedQueue)
{
    DirectBackend d;
    d.relay.acknowledge = false;
    NetworkStats stats;
    for (int i = 0; i < 2000; ++i) {
        // The call reports success each time, also when far more messages have been asked for than
        // the queue holds.
        EXPECT_EQ(d.backend.SendChatMsg("unheard", -1), RESULT_OK);
        if (i % 100 == 99) d.Poll(2);
    }
    d.backend.GetRelay().GetNetworkStats(stats);
    EXPECT_LE(stats.send_queue_len, 128) << "messages kept for resending";
    // Once the relay acknowledges again, what was kept goes (a chat message
    // a tenth of a second).
    d.relay.acknowledge = true;
    for (int i = 0; i < 1000 && stats.send_queue_len > 0; ++i) {
        // 95 ms here and 5 ms in Poll make 100 ms a round, the spacing of chat messages. Up to 128
        // kept messages thus need about as many rounds, well within the limit of 1000.
        d.clock.Advance(95);
        d.Poll(1);
        d.backend.GetRelay().GetNetworkStats(stats);
    }
    EXPECT_EQ(stats.send_queue_len, 0);
}

}  // namespace
