// The WebSocket server side: frames built for sending, the upgrade request
// and its accept value, messages in fragments with pings between them, the
// framed login over WebSocket, and frames that break the limits.
#include "network_fixture.h"

#include <cstring>
#include <set>

#include "Files/Networking/WebSocketUtil.h"
#include "support/console_copy.h"

namespace {

using namespace net_test;

std::string Upgrade(const std::string& headers)
{
    // Each entry in headers brings its own \r\n; the one added here is the blank line that ends
    // the request.
    return "GET /chat HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
}

const char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kGoodHeaders =
    std::string("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ") + kSampleKey + "\r\n";

// An unmasked server frame's payload, or "<bad>".
std::string ServerPayload(const std::string& frame, int* opcode = nullptr)
{
    // Passes only when the string holds exactly one unmasked frame: a cut payload or a second
    // frame behind it changes the size and gives "<bad>". *opcode is then left as it was, so a
    // caller has to check the payload first.
    WebSocketUtil::FrameHeader header;
    if (!WebSocketUtil::ReadFrameHeader(reinterpret_cast<const uint8_t*>(frame.data()), int64_t(frame.size()), header) ||
        header.m_masked || frame.size() != header.m_headerSize + header.m_length)
        return "<bad>";
    if (opcode != nullptr) *opcode = header.m_opcode;
    return frame.substr(size_t(header.m_headerSize));
}

class WebSocketServerTest : public NetworkTest {
protected:
    // A raw WebSocket server and a client that has upgraded on it; returns the accepted slot.
    double Upgraded(PeerClient& client)
    {
        client.Send(Upgrade(kGoodHeaders));
        const auto events = PumpForEvents(1);
        // The server gets its turn inside the pump, so the response is read only afterwards. 129
        // is its full length with the sample key: lines of 34, 20, 21 and 52 bytes, and 2 for the
        // blank line.
        const std::string response = client.Read(129);
        EXPECT_EQ(response.find("HTTP/1.1 101 Switching Protocols\r\n"), 0u);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? -1 : events[0]["socket"];
    }
};

TEST(WebSocketFrames, LengthFormsFollowThePayloadSize)
{
    // The lengths sit on both sides of each change of form. Up to 125 the second byte is the
    // length itself (2 header bytes); from 126 to 65535 it is 126 with two length bytes behind it
    // (4); above that it is 127 with eight (10).
    struct Case {
        int64_t length;
        int header;
        uint8_t byte1;
    } const kCases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}, {70000, 10, 127}};
    for (const Case& c : kCases) {
        const std::vector<uint8_t> payload(size_t(c.length), 'p');
        int64_t size = 0;
        // Without an output buffer the call returns false and only reports the size needed: 4 +
        // 126 = 130 for a payload of 126 bytes. The second call then gets a buffer of just that
        // size.
        EXPECT_FALSE(WebSocketUtil::EncodeWSPacket(nullptr, size, payload.data(), c.length, false, false));
        EXPECT_EQ(size, c.header + c.length) << c.length;
        std::vector<uint8_t> frame(static_cast<size_t>(size));
        ASSERT_TRUE(WebSocketUtil::EncodeWSPacket(frame.data(), size, payload.data(), c.length, false, c.length % 2 == 0));
        EXPECT_EQ(frame[0], c.length % 2 == 0 ? 0x81 : 0x82);
        EXPECT_EQ(frame[1], c.byte1);
        WebSocketUtil::FrameHeader header;
        ASSERT_TRUE(WebSocketUtil::ReadFrameHeader(frame.data(), size, header));
        EXPECT_EQ(header.m_length, uint64_t(c.length));
        EXPECT_EQ(header.m_headerSize, c.header);

        // Masked: four more bytes, and unmasking gives the payload back.
        int64_t masked = size + 4;
        std::vector<uint8_t> out(static_cast<size_t>(masked));
        ASSERT_TRUE(WebSocketUtil::EncodeWSPacket(out.data(), masked, payload.data(), c.length, true, false));
        ASSERT_TRUE(WebSocketUtil::ReadFrameHeader(out.data(), masked, header));
        EXPECT_TRUE(header.m_masked);
        // In a masked frame m_headerSize includes the four key bytes, so the payload starts there
        // in this case too. Unmask works in place, which is why out itself is compared next.
        WebSocketUtil::Unmask(out.data() + header.m_headerSize, c.length, header.m_key);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + header.m_headerSize));
    }
}

TEST(WebSocketFrames, MaskingKeysAreNeverHandedOutTwice)
{
    // Keys come from blocks of random bytes: across several blocks' worth of
    // frames, no run of four keys repeats (as a reused block would repeat it).
    constexpr int kFrames = 3000;
    std::vector<uint8_t> keys;
    const uint8_t payload[1] = {'p'};
    for (int i = 0; i < kFrames; ++i) {
        uint8_t frame[2 + 4 + 1];
        int64_t size = sizeof frame;
        ASSERT_TRUE(WebSocketUtil::EncodeWSPacket(frame, size, payload, 1, true, false));
        // A frame is two header bytes, four key bytes and one payload byte. Undoing the XOR of
        // byte 6 with the first key byte must give 'p', which shows that the collected bytes are
        // the key really used.
        keys.insert(keys.end(), frame + 2, frame + 6);
        ASSERT_EQ(frame[6] ^ frame[2], 'p');
    }
    // Steps of 16 bytes take four whole keys at a time, 750 runs in 12000 bytes. Single keys are
    // only compared with their neighbour, since two of 3000 random 32-bit keys may agree by chance
    // now and then, while a run of 16 bytes practically can't.
    std::set<std::string> runs;
    for (size_t at = 0; at + 16 <= keys.size(); at += 16)
        EXPECT_TRUE(runs.insert(std::string(keys.begin() + long(at), keys.begin() + long(at + 16))).second) << at / 4;
    for (size_t at = 4; at < keys.size(); at += 4) EXPECT_NE(std::memcmp(&keys[at - 4], &keys[at], 4), 0) << at / 4;
}

TEST(WebSocketUpgrade, RequestsAreReadAsTheRfcAsks)
{
    char accept[29];
    WebSocketUtil::AcceptValue(kSampleKey, int(sizeof kSampleKey - 1), accept);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    struct Case {
        const char* what;
        std::string request;
        const char* failure;  // null: accepted
    } const kCases[] = {
        {"the sample", Upgrade(kGoodHeaders), nullptr},
        {"keep-alive before Upgrade",
         Upgrade(std::string("Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: ") + kSampleKey + "\r\n"),
         nullptr},
        {"bare LF lines", "GET / HTTP/1.1\nUpgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Key: k\n\n", nullptr},
        {"Upgrade in another case", Upgrade("Upgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n"),
         "'Upgrade' is not 'websocket'"},
        {"no Upgrade in Connection", Upgrade("Connection: keep-alive\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n"),
         "'Connection' does not contain 'Upgrade'"},
        {"no key", Upgrade("Upgrade: websocket\r\nConnection: Upgrade\r\n"), "'Sec-WebSocket-Key' was not sent"},
        {"no Connection", Upgrade("Upgrade: websocket\r\nSec-WebSocket-Key: k\r\n"), "'Connection' was not sent"},
        {"no Upgrade", Upgrade("Connection: Upgrade\r\nSec-WebSocket-Key: k\r\n"), "'Upgrade' was not sent"},
        {"not a request", "POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
        {"too short", "GE", "first packet isn't a HTTP request"},
        {"a header without its value", "GET /\r\nSec-WebSocket-Key:", "'Connection' was not sent"},
    };
    for (const Case& c : kCases) {
        const char* key = nullptr;
        int keyLength = 0;
        // Only one failure comes back. The last row lacks Upgrade as well, yet the text names
        // Connection, so Connection is tested before Upgrade.
        const char* failure = WebSocketUtil::ParseUpgradeRequest(c.request.data(), int(c.request.size()), &key, &keyLength);
        if (c.failure == nullptr) {
            EXPECT_EQ(failure, nullptr) << c.what << ": " << failure;
        } else {
            ASSERT_NE(failure, nullptr) << c.what;
            EXPECT_STREQ(failure, c.failure) << c.what;
        }
    }
}

TEST_F(WebSocketServerTest, AFragmentedMessageArrivesOnceAndPingsAreAnswered)
{
    // Port 0 leaves the choice of port to the system, so no fixed number can be in use already;
    // ServerPort tells which one it became.
    const double server = Real("network_create_server_raw", {N(eSocketType_ws), N(0), N(4)});
    PeerClient client(ServerPort(int(server)));
    client.Send(Upgrade(kGoodHeaders));
    const std::string expected = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    std::vector<NetEvent> events = PumpForEvents(1);
    EXPECT_EQ(client.Read(expected.size()), expected);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    const double accepted = events[0]["socket"];

    // Binary in three frames with a ping between the second and the third,
    // all in one write.
    client.Send(ClientFrame(2, false, "abc") + ClientFrame(0, false, "defg") + ClientFrame(9, true, "") +
                ClientFrame(0, true, "hi"));
    // The three data frames make one event: 3 + 4 + 2 bytes give size 9, and the kind comes from
    // the first frame, since continuations carry opcode 0. The ping raises no event but gets its
    // pong, 0x8A (final bit and opcode 10) with length 0.
    events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 3);
    EXPECT_EQ(events[0]["id"], accepted);
    EXPECT_EQ(events[0].bytes, "abcdefghi");
    EXPECT_EQ(events[0]["size"], 9);
    EXPECT_EQ(events[0]["message_type"], 1);
    EXPECT_EQ(client.Read(2), std::string("\x8A\x00", 2)) << "the pong";

    // A text message cut across two writes, and a framed packet inside one.
    const std::string text = ClientFrame(1, true, "hello text");
    // Five bytes end inside the frame header: two bytes of flags and length, then three of the
    // four key bytes. The server has to keep them, without an event, until the rest arrives.
    client.Send(text.substr(0, 5));
    EXPECT_TRUE(PumpQuietly(3).empty());
    // The rest shares one write with a whole further message, and two events must still come out.
    // The packet header around "inner" is stripped although the server was created raw.
    client.Send(text.substr(5) + ClientFrame(2, true, Framed("inner")));
    events = PumpForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "hello text");
    EXPECT_EQ(events[0]["message_type"], 2);
    EXPECT_EQ(events[1].bytes, "inner");

    // Sending to the connection: unmasked frames.
    EXPECT_EQ(Real("network_send_raw", {N(accepted), N(BufferOf("out")), N(3), N(2)}), 3);
    int opcode = 0;
    EXPECT_EQ(ServerPayload(client.Read(5), &opcode), "out");
    EXPECT_EQ(opcode, 1);
    EXPECT_EQ(Real("network_send_packet", {N(accepted), N(BufferOf("pkt")), N(3)}), 3);
    EXPECT_EQ(ServerPayload(client.Read(2 + 12 + 3), &opcode), Framed("pkt"));
    EXPECT_EQ(opcode, 2);
}

TEST_F(WebSocketServerTest, TheFramedLoginRunsInsideWebSocketMessages)
{
    const double server = Real("network_create_server", {N(eSocketType_ws), N(0), N(4)});
    PeerClient client(ServerPort(int(server)));
    client.Send(Upgrade(kGoodHeaders));
    // The connect event comes only after the login, so there is no event to wait for here; the
    // server is pumped while the response is being read.
    const std::string response = PumpRead(client.fd(), 129);
    ASSERT_EQ(response.find("HTTP/1.1 101"), 0u);
    EXPECT_EQ(ServerPayload(client.Read(2 + 18)), Hello()) << "the hello is one binary message";
    EXPECT_TRUE(m_seen.empty()) << "no connect before the login";
    client.Send(ClientFrame(2, true, ClientAnswer()));
    const auto events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    EXPECT_EQ(ServerPayload(client.Read(2 + 12)), ServerReply());
}

TEST_F(WebSocketServerTest, BadUpgradesAndBadFramesCloseTheConnection)
{
    // The twelve upgraded connections below are more than the limit of 8, so a closed connection
    // has to free its slot for the next one.
    const double server = Real("network_create_server_raw", {N(eSocketType_ws), N(0), N(8)});
    const int port = ServerPort(int(server));
    ConsoleCopy console;
    for (const std::string& request :
         {std::string("HELLO\x01"), Upgrade("Upgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n")}) {
        PeerClient client(port);
        client.Send(request);
        EXPECT_TRUE(PumpUntilClosed(client.fd())) << request;
    }
    EXPECT_TRUE(m_seen.empty()) << "failed upgrades raise no event";
    EXPECT_NE(console.Text().find("WS handshake failed (first packet isn't a HTTP request).\n"), std::string::npos);
    EXPECT_NE(console.Text().find("Request data: H E L L O 01\n"), std::string::npos);
    EXPECT_NE(console.Text().find("WS handshake failed ('Upgrade' is not 'websocket').\n"), std::string::npos);

    // Frames that break the RFC fail the connection; a close ends it, answered.
    struct Case {
        const char* what;
        // In some rows ClientFrame's fourth argument announces a length other than the payload's.
        // The server must refuse on the header alone, as the announced bytes never arrive: 3 bytes
        // and then an announced 16 MiB add up to 16777219.
        std::string frames;
        std::string answer;  // what the server sends before it closes
    } const kCases[] = {
        {"a 64-bit length past the limit", ClientFrame(2, true, "x", uint64_t{1} << 62)},
        {"a length with the top bit set", ClientFrame(2, true, "x", (uint64_t{1} << 63) | 5)},
        {"a ping longer than a control frame may be", ClientFrame(9, true, std::string(126, 'p'))},
        {"fragments adding past the limit",
         ClientFrame(2, false, "abc") + ClientFrame(0, false, "ab", uint64_t{16} << 20)},
        {"a fragmented ping", ClientFrame(9, false, "")},
        {"a reserved bit set", ClientFrame(0x40 | 2, true, "x")},
        {"an unmasked frame", std::string("\x82\x01x", 3)},
        {"a continuation with no message begun", ClientFrame(0, true, "x")},
        {"a message begun inside another", ClientFrame(1, false, "a") + ClientFrame(1, true, "b")},
        {"an unknown opcode", ClientFrame(3, true, "x")},
        {"a close, data behind it", ClientFrame(8, true, "\x03\xea") + ClientFrame(2, true, "late"),
         std::string("\x88\x02\x03\xea", 4)},
        {"a close without a status", ClientFrame(8, true, ""), std::string("\x88\x00", 2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PeerClient client(port);
        const double accepted = Upgraded(client);
        client.Send(c.frames);
        // The disconnect has to be the only event, so data behind a close must not surface. The
        // answer is read before the check for closing because it lies ahead of the end of the
        // stream.
        const auto events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["type"], 2);
        EXPECT_EQ(events[0]["socket"], accepted);
        if (!c.answer.empty()) {
            EXPECT_EQ(client.Read(c.answer.size()), c.answer);
        }
        EXPECT_TRUE(SeesClose(client.fd()));
    }
}

}  // namespace
