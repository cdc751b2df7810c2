// Datagrams: a datagram server's events, script sockets sending framed and
// raw datagrams and receiving replies, and datagrams that break the framing.
#include "network_fixture.h"
#include "support/console_copy.h"

namespace {

using namespace net_test;

// Runs the script calls for datagram sockets against a raw peer on loopback and checks both
// directions: what the peer sends must come out as events, and what scripts send must reach the
// peer framed or raw. A framed datagram is the magic word, the word 12 and the payload's length,
// then the payload. A dropped datagram leaves no event, so the tests send a good "next" behind it
// and look at what arrives with that one.
class UdpTest : public NetworkTest {};

TEST_F(UdpTest, ADatagramServerReportsEachDatagramWithItsSender)
{
    const double server = Real("network_create_server", {N(eSocketType_udp), N(0), N(4)});
    ASSERT_GE(server, 0);
    const int port = ServerPort(int(server));
    PeerDatagram peer;
    struct Case {
        const char* what;
        std::string datagram;
        const char* delivered;  // null: dropped
    } const kCases[] = {
        {"raw bytes", "ping", "ping"},
        {"a framed datagram loses its header", Framed("payload"), "payload"},
        {"a header that claims more than came", Word(kFramedMagic) + Word(12) + Word(100) + "short", nullptr},
        {"a header that claims less than came", Word(kFramedMagic) + Word(12) + Word(1) + "longer", nullptr},
        {"an empty datagram", "", nullptr},
    };
    for (const Case& c : kCases) {
        peer.SendTo(port, c.datagram);
        // A datagram that follows shows that the one before was taken.
        peer.SendTo(port, "next");
        // Two events are due when the datagram counts, one when it is dropped. An event for a
        // dropped one would stand ahead of "next" and fail the comparison below.
        const auto events = PumpForEvents(c.delivered != nullptr ? 2 : 1);
        std::vector<std::string> got;
        for (const NetEvent& e : events) {
            got.push_back(e.bytes);
            EXPECT_EQ(e["type"], 3) << c.what;
            // The id is the server's own, while ip and port name the sender, which is what a
            // script needs to answer it.
            EXPECT_EQ(e["id"], server) << c.what;
            EXPECT_EQ(e.ip, "127.0.0.1") << c.what;
            EXPECT_EQ(e["port"], peer.port()) << c.what;
        }
        std::vector<std::string> expected;
        if (c.delivered != nullptr) expected.push_back(c.delivered);
        expected.push_back("next");
        EXPECT_EQ(got, expected) << c.what;
    }

    // The server answers through its listening socket.
    const int buffer = BufferOf("pong");
    // The count returned covers the whole datagram: 4 payload bytes and 12 of header make 16.
    EXPECT_EQ(Real("network_send_udp", {N(server), Str("127.0.0.1"), N(peer.port()), N(buffer), N(4)}), 16);
    EXPECT_EQ(peer.Receive(), Framed("pong"));
}

TEST_F(UdpTest, ScriptSocketsSendFramedAndRawDatagramsAndReadReplies)
{
    const double s = Real("network_create_socket_ext", {N(eSocketType_udp), N(0)});
    ASSERT_GE(s, 0);
    PeerDatagram peer;
    const int buffer = BufferOf("data");
    // The call asks for 100 bytes of a buffer made from 4, so the size is cut to 4 before the
    // header's 12 are added.
    EXPECT_EQ(Real("network_send_udp", {N(s), Str("localhost"), N(peer.port()), N(buffer), N(100)}), 4 + 12);
    EXPECT_EQ(peer.Receive(), Framed("data"));
    EXPECT_EQ(Real("network_send_udp_raw", {N(s), Str("127.0.0.1"), N(peer.port()), N(buffer), N(2)}), 2);
    EXPECT_EQ(peer.Receive(), "da");

    // The socket was created with port 0, so its real port is read back from the OS socket.
    peer.SendTo(PortOf(g_SocketPool[int(s)].m_pSocket->m_socket), Framed("reply"));
    const auto events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], s);
    EXPECT_EQ(events[0].bytes, "reply");
    EXPECT_EQ(events[0]["size"], 5);
    EXPECT_EQ(events[0]["port"], peer.port());
    EXPECT_EQ(events[0].ip, "127.0.0.1");
}

TEST_F(UdpTest, DatagramsThatBreakTheFramingMakeOneLinePerSocketAndStep)
{
    // A framed header that claims five bytes, and none follow.
    const std::string broken = Word(kFramedMagic) + Word(12) + Word(5);
    struct Case {
        const char* what;
        const char* create;
        std::vector<ZTRValue> args;
    } const kCases[] = {
        {"a datagram socket", "network_create_socket_ext", {N(eSocketType_udp), N(0)}},
        {"a datagram server", "network_create_server", {N(eSocketType_udp), N(0), N(4)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const double id = Real(c.create, c.args);
        ASSERT_GE(id, 0);
        const int port = PortOf(GetSlotSocket(int(id))->m_socket);
        PeerDatagram peer;
        // The second round shows that the limit of one line starts anew with each step.
        for (int step = 0; step < 2; ++step) {
            ConsoleCopy console;
            for (int i = 0; i < 100; ++i) peer.SendTo(port, broken);
            peer.SendTo(port, "next");
            // A single step must take all 101 datagrams, or "next" would be missing and the line
            // count would cover only part of them.
            ProcessNetworking();
            const auto events = TakeEvents();
            ASSERT_EQ(events.size(), 1u) << "all came in one step";
            EXPECT_EQ(events[0].bytes, "next");
            EXPECT_EQ(Occurrences(console.Text(), "framed header gives 5 bytes"), 1) << console.Text();
        }
        Call("network_destroy", {N(id)});
    }
}

}  // namespace
