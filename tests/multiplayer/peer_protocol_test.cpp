// The peer protocol over a fake transport and clock: the handshake, the
// sequence window, acknowledgements, silence timeouts, input runs, the checks
// on received input messages and relay mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input_compressor.h"
#include "multiplayer/lib/input_queue.h"
#include "rollback_fixtures.h"

namespace {

using namespace rollback_test;

// The endpoint learns this number in the handshake and then expects it in the header of the peer's
// messages. The tests use another value, 0x1111, to play a stranger.
constexpr uint16_t kPeerMagic = 0x4242;

// One endpoint at 10.0.0.1:7000 whose peer, 10.0.0.2:7000, is played by the
// test. One harness lives at a time: it owns the clock.
struct PeerHarness {
    PeerHarness() : e(net, "10.0.0.1", 7000, "10.0.0.2", 7000) {}

    // Hands the message straight to the endpoint's router without a socket, so its effects are
    // visible as soon as this returns. Other addresses can be given to play another sender.
    void Deliver(const UdpMsg& msg, const char* ip = "10.0.0.2", uint16_t port = 7000)
    {
        std::vector<unsigned char> bytes = Encode(msg);
        DeliverBytes(bytes, ip, port);
    }
    void DeliverBytes(const std::vector<unsigned char>& bytes, const char* ip = "10.0.0.2", uint16_t port = 7000)
    {
        sockaddr_in from = Address(ip, port);
        e.udp.Route(from, bytes.data(), int(bytes.size()));
    }
    // Searches backwards, so the newest message of the type is returned. When there is none, the
    // test is marked as failed but runs on with an empty message.
    UdpMsg LastSent(int type)
    {
        UdpMsg msg;
        for (auto it = net.sent.rbegin(); it != net.sent.rend(); ++it) {
            // Byte 9 of a datagram holds the message type; the length check keeps a shorter
            // datagram from being read past its end.
            if (it->bytes.size() > 9 && it->bytes[9] == type) {
                EXPECT_TRUE(msg.Read(it->bytes.data(), int(it->bytes.size())));
                return msg;
            }
        }
        ADD_FAILURE() << "nothing of type " << type << " was sent";
        return msg;
    }
    UdpMsg FromPeer(UdpMsg::MsgType type, uint16_t seq)
    {
        UdpMsg msg(type);
        msg.hdr.magic = kPeerMagic;
        msg.hdr.sequence_number = seq;
        return msg;
    }
    // Answers five sync requests as a peer with kPeerMagic would.
    void DriveToRunning()
    {
        e.proto.Synchronize();
        for (int i = 0; i < 5; ++i) {
            UdpMsg reply = FromPeer(UdpMsg::SyncReply, 0);
            // A reply must echo the random number of the request it answers. Each accepted reply
            // makes the endpoint send a new request, so the number is looked up again in every
            // turn.
            reply.u.sync_reply.random_reply = LastSent(UdpMsg::SyncRequest).u.sync_request.random_request;
            Deliver(reply);
        }
        ASSERT_TRUE(e.proto.IsRunning());
        e.Events();
    }
    // An input message from the peer carrying `inputs` one-byte frames from
    // `start`, each against the one before it.
    UdpMsg InputRun(int generation, int start, std::vector<unsigned char> inputs, uint16_t seq = 1)
    {
        UdpMsg msg = FromPeer(UdpMsg::Input, seq);
        msg.u.input.start_generation = generation;
        msg.u.input.start_frame = start;
        msg.u.input.input_size = 1;
        // A generation and frame of -1 acknowledge nothing, so the run does not touch the
        // endpoint's pending output.
        msg.u.input.ack_generation = -1;
        msg.u.input.ack_frame = -1;
        BitVectorWriter writer(msg.u.input.bits, MAX_COMPRESSED_BITS * 8);
        // The chain starts from a zero byte: for the inputs {1, 2, 3} the message holds the
        // changes 0 to 1, 1 to 2 and 2 to 3.
        GameInput last = MakeInput(generation, start - 1, {0});
        for (unsigned char value : inputs) {
            // The frame number is not part of the encoded bits. The receiver counts up from
            // start_frame, so 0 will do here.
            GameInput input = MakeInput(generation, 0, {value});
            GameInputCompressor::EncodeGameInput(input, last, writer);
            last = input;
        }
        msg.u.input.num_bits = uint16_t(writer.GetOffset());
        return msg;
    }
    // Takes all waiting events and keeps the frames of the inputs; events of other types are lost
    // to the test.
    std::vector<int> InputFrames()
    {
        std::vector<int> frames;
        for (const auto& event : e.Events()) {
            if (event.type == UdpProtocol::Event::Input) frames.push_back(event.u.input.frame);
        }
        return frames;
    }

    // The order of these members matters: they are built from top to bottom, and the endpoint
    // needs the clock in place and takes the net in its constructor.
    TestClock clock;
    FakeNet net;
    Endpoint e;
};

// Two real endpoints talk to each other over the fake net, with neither side played by the test,
// so requests and replies have to fit together in both directions.
TEST(PeerHandshake, FiveRoundTripsReachRunning)
{
    TestClock clock;
    FakeNet net;
    Endpoint a(net, "10.0.0.1", 7000, "10.0.0.2", 7000);
    Endpoint b(net, "10.0.0.2", 7000, "10.0.0.1", 7000);
    a.proto.Synchronize();
    b.proto.Synchronize();
    // The bound of 50 turns lets a handshake that gets stuck fail at the assertions below instead
    // of hanging the test.
    for (int i = 0; i < 50 && !(a.proto.IsRunning() && b.proto.IsRunning()); ++i) {
        a.poll.Pump();
        b.poll.Pump();
        clock.Advance(10);
    }
    ASSERT_TRUE(a.proto.IsRunning());
    ASSERT_TRUE(b.proto.IsRunning());

    std::vector<std::pair<int, int>> events;
    for (const auto& event : a.Events()) {
        // The count is read for Synchronizing events alone, because u holds other data, or none,
        // for the other types.
        events.push_back({event.type, event.type == UdpProtocol::Event::Synchronizing ? event.u.synchronizing.count : 0});
        if (event.type == UdpProtocol::Event::Synchronizing) {
            EXPECT_EQ(event.u.synchronizing.total, 5);
        }
    }
    // The first four replies are reported as progress, 1 to 4 of 5. The fifth produces
    // Synchronized instead of a count of 5.
    const std::vector<std::pair<int, int>> expected = {
        {UdpProtocol::Event::Connected, 0},     {UdpProtocol::Event::Synchronizing, 1},
        {UdpProtocol::Event::Synchronizing, 2}, {UdpProtocol::Event::Synchronizing, 3},
        {UdpProtocol::Event::Synchronizing, 4}, {UdpProtocol::Event::Synchronized, 0},
    };
    EXPECT_EQ(events, expected);
}

TEST(PeerProtocol, SequenceNumbersStayWithinHalfTheRange)
{
    struct Case {
        uint16_t seq;
        uint16_t magic;
        bool accepted;
    };
    // The handshake left the last sequence number at 0. A number up to 32768 ahead counts as
    // newer, so 32768 passes and 32769 does not; 65535 reads as one step back. The last case has a
    // good number but the wrong magic.
    const Case kCases[] = {
        {1, kPeerMagic, true}, {32768, kPeerMagic, true}, {32769, kPeerMagic, false},
        {65535, kPeerMagic, false}, {1, 0x1111, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.seq);
        PeerHarness fresh;
        fresh.DriveToRunning();
        UdpMsg report = fresh.FromPeer(UdpMsg::QualityReport, c.seq);
        report.hdr.magic = c.magic;
        report.u.quality_report.frame_rate = 33;
        const size_t before = fresh.net.sent.size();
        fresh.Deliver(report);
        // The reported rate of 33 differs from the initial 60, so the value shows whether the
        // message was acted on or dropped.
        EXPECT_EQ(fresh.e.proto.GetRemoteFrameRate(), c.accepted ? 33 : 60);
        EXPECT_EQ(fresh.net.sent.size() > before, c.accepted) << "a quality reply goes back";
    }
}

// Five inputs of generation 3, frames 10 to 14, wait for an acknowledgement. An acknowledgement
// must remove those it covers and no others, whether it comes alone or as part of an input
// message.
TEST(PeerProtocol, AcknowledgementsDropPendingInputs)
{
    struct Case {
        const char* what;
        int generation;
        int frame;
        bool piggyback;  // carried by an input message instead of an input ack
        std::vector<int> pending;
        int last_acked;
    };
    // The generation is compared before the frame. (3, 12) removes frames 10 to 12; (4, 0) is a
    // later generation and removes everything, despite its low frame; (2, 99) is an earlier one
    // and removes nothing, despite its high frame, so the last acknowledged frame stays -1.
    const Case kCases[] = {
        {"ack (3, 12)", 3, 12, false, {13, 14}, 12},
        {"ack (4, 0)", 4, 0, false, {}, 14},
        {"ack (3, 12) on an input message", 3, 12, true, {13, 14}, 12},
        {"ack (2, 99)", 2, 99, false, {10, 11, 12, 13, 14}, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PeerHarness fresh;
        fresh.DriveToRunning();
        for (int f = 10; f < 15; ++f) fresh.e.proto.SendInput(MakeInput(3, f, {uint8_t(f)}));
        UdpMsg ack = fresh.FromPeer(c.piggyback ? UdpMsg::Input : UdpMsg::InputAck, 1);
        if (c.piggyback) {
            ack.u.input.ack_generation = c.generation;
            ack.u.input.ack_frame = c.frame;
        } else {
            ack.u.input_ack.ack_generation = c.generation;
            ack.u.input_ack.ack_frame = c.frame;
        }
        fresh.Deliver(ack);
        std::vector<int> pending;
        for (const GameInput& input : fresh.e.proto.GetPendingOutput()) pending.push_back(input.frame);
        EXPECT_EQ(pending, c.pending);
        EXPECT_EQ(fresh.e.proto.GetLastAckedInput().frame, c.last_acked);
    }
}

// Generation 12 begins at frame 12, so the frames of generation 0 from 12 on are void. Frames 10
// and 11 stay, as the peer still needs them to reach the point where the new generation begins.
TEST(PeerProtocol, NewGenerationDropsOldPendingFrames)
{
    PeerHarness h;
    h.DriveToRunning();
    for (int f = 10; f < 15; ++f) h.e.proto.SendInput(MakeInput(0, f, {uint8_t(f)}));
    for (int f = 12; f < 14; ++f) h.e.proto.SendInput(MakeInput(12, f, {uint8_t(f)}));
    h.e.proto.OnNewGeneration(12);
    std::vector<std::pair<int, int>> pending;
    for (const GameInput& input : h.e.proto.GetPendingOutput()) pending.push_back({input.generation, input.frame});
    EXPECT_EQ(pending, (std::vector<std::pair<int, int>>{{0, 10}, {0, 11}, {12, 12}, {12, 13}}));
}

TEST(PeerProtocol, SimulatedLatencyHoldsMessagesBothWays)
{
    // With a latency of 300 ms every message waits between 200 and 398 ms.
    PeerHarness h;
    h.e.proto.SetSendLatency(300);
    h.e.proto.Synchronize();
    EXPECT_TRUE(h.net.sent.empty());
    // 199 ms is one short of the shortest wait, and 199 + 200 = 399 ms is one past the longest, so
    // the test holds whatever delay is drawn in between.
    h.clock.Advance(199);
    h.e.poll.Pump();
    EXPECT_TRUE(h.net.sent.empty());
    h.clock.Advance(200);
    h.e.poll.Pump();
    ASSERT_EQ(h.net.sent.size(), 1u);

    UdpMsg reply = h.FromPeer(UdpMsg::SyncReply, 0);
    reply.u.sync_reply.random_reply = h.LastSent(UdpMsg::SyncRequest).u.sync_request.random_request;
    h.Deliver(reply);
    // Received messages are held as well: the reply has been routed but must not show any effect
    // before its own wait is over.
    EXPECT_TRUE(h.e.Events().empty());
    h.clock.Advance(199);
    h.e.poll.Pump();
    EXPECT_TRUE(h.e.Events().empty());
    h.clock.Advance(200);
    h.e.poll.Pump();
    const auto events = h.e.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, UdpProtocol::Event::Connected);
}

// Both limits are exclusive: nothing happens at exactly 750 or 5000 ms of silence, and the event
// comes one millisecond later.
TEST(PeerProtocol, SilenceInterruptsThenDisconnects)
{
    PeerHarness h;
    auto& e = h.e;
    auto& clock = h.clock;
    h.DriveToRunning();
    e.proto.SetDisconnectNotifyStart(750);
    e.proto.SetDisconnectTimeout(5000);
    // Takes the waiting events, so each call shows what happened since the one before. The
    // interruption event must state the time left until the disconnect, 5000 - 750 = 4250.
    auto types = [&] {
        std::vector<int> out;
        for (const auto& event : e.Events()) {
            out.push_back(event.type);
            if (event.type == UdpProtocol::Event::NetworkInterrupted) {
                EXPECT_EQ(event.u.network_interrupted.disconnect_timeout, 4250);
            }
        }
        return out;
    };
    clock.Advance(750);
    e.poll.Pump();
    EXPECT_TRUE(types().empty());
    clock.Advance(1);
    e.poll.Pump();
    EXPECT_EQ(types(), std::vector<int>{UdpProtocol::Event::NetworkInterrupted});

    // Anything the endpoint accepts ends the interruption.
    h.Deliver(h.FromPeer(UdpMsg::KeepAlive, 1));
    EXPECT_EQ(types(), std::vector<int>{UdpProtocol::Event::NetworkResumed});
    // The silence is measured from the KeepAlive, not from the first interruption. At exactly 5000
    // ms the notice limit has been passed but the timeout has not, so a new interruption is
    // reported alone.
    clock.Advance(5000);
    e.poll.Pump();
    EXPECT_EQ(types(), std::vector<int>{UdpProtocol::Event::NetworkInterrupted});
    clock.Advance(1);
    e.poll.Pump();
    EXPECT_EQ(types(), std::vector<int>{UdpProtocol::Event::Disconnected});
}

TEST(PeerProtocol, APeerThatNeverAcknowledgesIsDisconnectedPastTheInputRing)
{
    PeerHarness h;
    h.DriveToRunning();
    // The peer stays silent: no acknowledgement ever drops a pending input.
    int disconnects = 0;
    // Three times the ring's length takes the loop far past the point where the ring is full. The
    // pending list must not outgrow the ring at any frame, and the inputs sent after the
    // disconnect must not report it again.
    for (int f = 0; f < 3 * INPUT_QUEUE_LENGTH; ++f) {
        h.e.proto.SendInput(MakeInput(0, f, {uint8_t(f)}));
        for (const auto& event : h.e.Events()) disconnects += event.type == UdpProtocol::Event::Disconnected;
        ASSERT_LE(h.e.proto.GetPendingOutputSize(), size_t(INPUT_QUEUE_LENGTH)) << "frame " << f;
    }
    EXPECT_EQ(disconnects, 1);
}

TEST(PeerProtocol, AnAcknowledgementOfAFullRingLeavesNoHoleInTheOutput)
{
    // The peer acknowledges nothing while the game adds a ring of inputs and
    // some past it, then acknowledges all it was sent; the game adds more.
    struct Case {
        int past;  // inputs added while the ring was full
        std::vector<int> pending;  // after the acknowledgement and three more
        int disconnects;
    } const kCases[] = {
        {0, {128, 129, 130}, 0},
        {1, {}, 1},
        {10, {}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.past);
        PeerHarness h;
        h.DriveToRunning();
        int frame = 0;
        for (; frame < INPUT_QUEUE_LENGTH + c.past; ++frame) h.e.proto.SendInput(MakeInput(0, frame, {uint8_t(frame)}));
        UdpMsg ack = h.FromPeer(UdpMsg::InputAck, 1);
        ack.u.input_ack.ack_generation = 0;
        // Acknowledges the last frame that fitted into the ring, 127, whatever the case added past
        // it.
        ack.u.input_ack.ack_frame = INPUT_QUEUE_LENGTH - 1;
        h.Deliver(ack);
        // The end is fixed before the loop starts, because frame itself is what the loop counts
        // up.
        for (const int end = frame + 3; frame < end; ++frame) h.e.proto.SendInput(MakeInput(0, frame, {uint8_t(frame)}));
        std::vector<int> pending;
        for (const GameInput& input : h.e.proto.GetPendingOutput()) pending.push_back(input.frame);
        EXPECT_EQ(pending, c.pending);
        int disconnects = 0;
        for (const auto& event : h.e.Events()) disconnects += event.type == UdpProtocol::Event::Disconnected;
        EXPECT_EQ(disconnects, c.disconnects);
    }
}

TEST(PeerProtocol, LateSyncReplyCountsOnlyWithTheRightMagic)
{
    struct Case {
        uint16_t magic;
        bool interrupted;
    };
    // Two waits of 700 ms make 1400, well past the limit of 750. With the right magic, the reply
    // in the middle restarts the silence and leaves it at 700; with a wrong one it is ignored, and
    // the interruption is reported.
    for (const Case& c : {Case{kPeerMagic, false}, Case{0x1111, true}}) {
        PeerHarness fresh;
        fresh.DriveToRunning();
        fresh.e.proto.SetDisconnectNotifyStart(750);
        fresh.e.proto.SetDisconnectTimeout(5000);
        fresh.clock.Advance(700);
        UdpMsg reply = fresh.FromPeer(UdpMsg::SyncReply, 1);
        reply.hdr.magic = c.magic;
        fresh.Deliver(reply);
        fresh.clock.Advance(700);
        fresh.e.poll.Pump();
        bool interrupted = false;
        for (const auto& event : fresh.e.Events()) interrupted |= event.type == UdpProtocol::Event::NetworkInterrupted;
        EXPECT_EQ(interrupted, c.interrupted) << c.magic;
    }
}

// First receives frames 0 to 4, then sends one broken message after another to the same endpoint.
// Each must leave no event and keep frame 4 as the last received, so that a good message can still
// follow.
TEST(PeerProtocol, MalformedInputMessagesAreDropped)
{
    PeerHarness h;
    h.e.proto.SetInputSize(1);
    h.DriveToRunning();
    h.Deliver(h.InputRun(0, 0, {1, 2, 3, 4, 5}));
    ASSERT_EQ(h.InputFrames(), (std::vector<int>{0, 1, 2, 3, 4}));

    struct Case {
        const char* what;
        UdpMsg msg;
        int cut;  // bytes taken off the end of the datagram
    };
    // Starts from a message that would be accepted, frame 5 right after frame 4, and changes one
    // field or one group of fields, so that change is the reason for the drop.
    auto with = [&](auto change) {
        UdpMsg msg = h.InputRun(0, 5, {6});
        change(msg);
        return msg;
    };
    const Case kCases[] = {
        {"shorter than its bits", h.InputRun(0, 5, {6}), 1},
        {"shorter than its fixed part", h.InputRun(0, 5, {6}), 20},
        {"another input size", with([](UdpMsg& m) { m.u.input.input_size = 2; }), 0},
        {"an input size past 30", with([](UdpMsg& m) { m.u.input.input_size = 31; }), 0},
        {"a bit index past the input", with([](UdpMsg& m) {
             // changed, bits mode, bit 9 of a one-byte input
             m.u.input.bits[0] = 0b10011001;
             // The entry runs over the byte boundary. Read from the low bit, the first byte gives
             // 1, 00, 1 and 1001 (index 9); this one adds the value 1 and the closing 0, ten bits
             // in all.
             m.u.input.bits[1] = 0b01;
             m.u.input.num_bits = 10;
         }), 0},
        {"bits ending inside an entry", with([](UdpMsg& m) { m.u.input.num_bits = 5; }), 0},
        {"frames missing before it", with([](UdpMsg& m) { m.u.input.start_frame = 7; }), 0},
        {"a negative start frame", with([](UdpMsg& m) {
             // The higher generation gets the message past the rule that frames must follow on
             // within a generation, so the negative frame has to be refused on its own account.
             m.u.input.start_generation = 9;
             m.u.input.start_frame = -3;
         }), 0},
        {"a new generation that goes back", with([](UdpMsg& m) {
             m.u.input.start_generation = 1;
             m.u.input.start_frame = 2;
         }), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = Encode(c.msg);
        bytes.resize(bytes.size() - size_t(c.cut));
        h.DeliverBytes(bytes);
        EXPECT_TRUE(h.InputFrames().empty());
        EXPECT_EQ(h.e.proto.GetLastReceivedInput().frame, 4);
    }
    // Carries the same sequence number as the broken messages, so the number was not what had them
    // dropped. Frames 3 and 4 are already there but must still be decoded, because frame 5 is
    // encoded against frame 4.
    h.Deliver(h.InputRun(0, 3, {4, 5, 6, 7}));
    EXPECT_EQ(h.InputFrames(), (std::vector<int>{5, 6})) << "old frames are decoded and skipped";
}

// Checks the sender's limit first, on the messages themselves, and then that the receiver gets all
// 100 frames once and in order although no single message can hold them.
TEST(PeerInputs, RunsArriveInOrderAndLongOnesGoInParts)
{
    TestClock clock;
    FakeNet net;
    Endpoint a(net, "10.0.0.1", 7000, "10.0.0.2", 7000);
    Endpoint b(net, "10.0.0.2", 7000, "10.0.0.1", 7000);
    b.proto.SetInputSize(30);
    a.proto.Synchronize();
    b.proto.Synchronize();
    for (int i = 0; i < 50 && !(a.proto.IsRunning() && b.proto.IsRunning()); ++i) {
        a.poll.Pump();
        b.poll.Pump();
    }
    ASSERT_TRUE(b.proto.IsRunning());
    a.Events();

    // Every frame changes every byte: 243 bits each, so 16 fit in one message.
    // While b does not answer, each input leaves at once with all those still
    // unacknowledged before it, the oldest 16 of them.
    std::vector<int> bits;
    std::vector<int> expected_bits;
    for (int f = 0; f < 100; ++f) {
        // Switching between 0xFF and 0x00 changes the bytes in full from frame to frame. Byte 0
        // carries the frame number instead, which also changes each time and lets the receiving
        // side match values to frames.
        std::vector<unsigned char> bytes(30, uint8_t(f % 2 ? 0x00 : 0xFF));
        bytes[0] = uint8_t(f);
        const size_t sent = net.sent.size();
        a.proto.SendInput(MakeInput(0, f, bytes));
        // Exactly one message leaves within SendInput, without a pump and without the clock
        // moving.
        ASSERT_EQ(net.sent.size(), sent + 1);
        UdpMsg msg;
        ASSERT_TRUE(msg.Read(net.sent.back().bytes.data(), int(net.sent.back().bytes.size())));
        ASSERT_EQ(msg.hdr.type, UdpMsg::Input);
        EXPECT_EQ(msg.u.input.start_frame, 0);
        bits.push_back(msg.u.input.num_bits);
        // One changed bit, two mode bits and 240 bits of input make 243 per frame. Frame 4
        // therefore sends 5 x 243 = 1215 bits, and from frame 15 on the size stays at 16 x 243 =
        // 3888.
        expected_bits.push_back(std::min(f + 1, 16) * 243);
    }
    EXPECT_EQ(bits, expected_bits);
    std::vector<int> frames;
    // Nothing more is added now, so the rest must come from acknowledgements and resends. At most
    // 16 frames fit in a message, so the 100 frames need at least seven of them.
    for (int i = 0; i < 100 && frames.size() < 100; ++i) {
        a.poll.Pump();
        b.poll.Pump();
        for (const auto& event : b.Events()) {
            if (event.type != UdpProtocol::Event::Input) continue;
            EXPECT_EQ(event.u.input.bits[0], uint8_t(event.u.input.frame));
            frames.push_back(event.u.input.frame);
        }
        // Time must pass between the turns, or the timers that send the remaining frames would not
        // come due.
        clock.Advance(201);
    }
    ASSERT_EQ(frames.size(), 100u);
    for (int f = 0; f < 100; ++f) EXPECT_EQ(frames[size_t(f)], f);
    // The last frames may have arrived while their acknowledgement is still on its way, so b gets
    // a few more turns to send it and a to read it.
    for (int i = 0; i < 10 && a.proto.GetPendingOutputSize(); ++i) {
        b.poll.Pump();
        a.poll.Pump();
        clock.Advance(201);
    }
    EXPECT_EQ(a.proto.GetPendingOutputSize(), 0u) << "every frame was acknowledged";
}

TEST(PeerInputs, LockstepTradesEveryFrameWithoutTheClockMoving)
{
    // The clock stands still: no resend timer can carry an input, only the
    // send of SendInput itself.
    TestClock clock;
    // This test uses real UDP sockets on the loopback address, so the ports are looked up at run
    // time and not fixed.
    const uint16_t port_a = FreeUdpPort();
    const uint16_t port_b = FreeUdpPort();
    LoopbackEndpoint a;
    LoopbackEndpoint b;
    a.udp.InitSocket(port_a, &a.poll, &a);
    b.udp.InitSocket(port_b, &b.poll, &b);
    // Without this check, a socket that failed to open would show up later as a handshake that
    // never ends.
    ASSERT_TRUE(a.udp.HasOpenSocket() && b.udp.HasOpenSocket());
    a.proto.Init(&a.udp, a.poll, 0, Ip("127.0.0.1"), port_b, nullptr, nullptr, 0);
    b.proto.Init(&b.udp, b.poll, 0, Ip("127.0.0.1"), port_a, nullptr, nullptr, 0);
    a.proto.Synchronize();
    b.proto.Synchronize();
    for (int i = 0; i < 50 && !(a.proto.IsRunning() && b.proto.IsRunning()); ++i) {
        a.poll.Pump();
        b.poll.Pump();
    }
    ASSERT_TRUE(a.proto.IsRunning() && b.proto.IsRunning());
    a.Events();
    b.Events();

    // The frame and first byte of every input taken since the last look.
    auto received = [](LoopbackEndpoint& e) {
        std::vector<std::pair<int, int>> out;
        for (const auto& event : e.Events()) {
            if (event.type == UdpProtocol::Event::Input) out.push_back({event.u.input.frame, event.u.input.bits[0]});
        }
        return out;
    };
    const uint32_t start = clock.Now();
    for (int f = 0; f < 60; ++f) {
        SCOPED_TRACE(f);
        // Both inputs leave before either side reads, so the message for frame f can acknowledge
        // no more than f - 1. That is why one input stays pending on each side after the pumps.
        a.proto.SendInput(MakeInput(0, f, {uint8_t(f)}));
        // The offset of 100 keeps the two players' values apart, so an endpoint that got its own
        // input back would be noticed. The largest value is 159 and still fits in a byte.
        b.proto.SendInput(MakeInput(0, f, {uint8_t(f + 100)}));
        a.poll.Pump();
        b.poll.Pump();
        // Exactly one input per turn: a missing one would mean it waited for a timer, a second one
        // that an old frame was delivered again.
        ASSERT_EQ(received(b), (std::vector<std::pair<int, int>>{{f, f}}));
        ASSERT_EQ(received(a), (std::vector<std::pair<int, int>>{{f, f + 100}}));
        // Each input message acknowledges the frames before it: only frame f
        // is still owed.
        EXPECT_EQ(a.proto.GetPendingOutputSize(), 1u);
        EXPECT_EQ(b.proto.GetPendingOutputSize(), 1u);
    }
    EXPECT_EQ(clock.Now(), start);
}

// In relay mode many peers share the relay's address, so the address alone does not tell whose
// message it is. Host, port and the queue named by the datagram's first byte all have to match.
TEST(PeerRelay, DatagramsMustComeFromTheRelayForTheirQueue)
{
    struct Case {
        const char* what;
        const char* ip;
        uint16_t port;
        uint8_t first_byte;
        bool handled;
    };
    const Case kCases[] = {
        {"the relay, for queue 2", "10.0.0.9", 9000, 2, true},
        {"the relay, for queue 1", "10.0.0.9", 9000, 1, false},
        {"another host", "10.0.0.5", 9000, 2, false},
        {"the relay's host, another port", "10.0.0.9", 9001, 2, false},
    };
    TestClock clock;
    FakeNet net;
    // The peer address is the relay's. The last two arguments are this client's id, 77, and the
    // queue of the player behind the relay, 2.
    Endpoint e(net, "10.0.0.1", 7000, "10.0.0.9", 9000, 77, 2);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        UdpMsg msg(UdpMsg::KeepAlive);
        // The low byte of client_id is the first byte of the message in memory on a little-endian
        // machine, which is where the queue is looked for.
        msg.hdr.client_id = 0x4D00u | c.first_byte;
        EXPECT_EQ(e.proto.HandlesMsg(Address(c.ip, c.port), &msg), c.handled);
    }
    // What goes out carries the client id and the queue for the relay.
    e.proto.Synchronize();
    ASSERT_FALSE(net.sent.empty());
    UdpMsg sent;
    ASSERT_TRUE(sent.Read(net.sent.back().bytes.data(), int(net.sent.back().bytes.size())));
    EXPECT_EQ(sent.hdr.client_id, 77u);
    EXPECT_EQ(sent.hdr.queue, 2);
    // sin_port is kept in network byte order, hence the conversion before the comparison.
    EXPECT_EQ(net.sent.back().to.sin_port, htons(9000));
}

}  // namespace
