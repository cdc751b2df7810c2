// The socket pool and the built-ins' errors: slot exhaustion and reuse, the
// registry rows, argument and option errors, connects that fail, and lookups.
#include "network_fixture.h"

#include "Files/Code/Code_Error.h"
#include "support/console_copy.h"

namespace {

using namespace net_test;

class PoolTest : public NetworkTest {};

// The table's order is part of the check: each row must have the id right after the row above it,
// so a built-in registered in between or moved fails here. The -1 for network_set_config stands
// where the other rows have a fixed count; the option tests below call it with two and with three
// arguments.
TEST_F(PoolTest, BuiltinsAreRegisteredInOrderWithTheirCounts)
{
    struct Row {
        const char* name;
        int argc;
    } const kRows[] = {
        {"network_create_socket", 1},    {"network_create_socket_ext", 2}, {"network_create_server", 3},
        {"network_create_server_raw", 3}, {"network_connect", 3},           {"network_connect_raw", 3},
        {"network_connect_async", 3},     {"network_connect_raw_async", 3}, {"network_send_packet", 3},
        {"network_send_raw", 3},          {"network_send_broadcast", 3},    {"network_send_udp", 5},
        {"network_send_udp_raw", 5},      {"network_resolve", 1},           {"network_destroy", 1},
        {"network_set_timeout", 3},       {"network_set_config", -1},
    };
    // -1 marks that there is no row above yet, so the first id may be anything. If it were 500,
    // the second row would have to be 501.
    int previous = -1;
    for (const Row& row : kRows) {
        int id = -1;
        // This has to stop the test, because a failed lookup leaves no usable id for the
        // comparisons below.
        ASSERT_TRUE(Code_Function_Find(row.name, &id)) << row.name;
        if (previous >= 0) {
            EXPECT_EQ(id, previous + 1) << row.name;
        }
        EXPECT_EQ(Function_GetArguments(id), row.argc) << row.name;
        previous = id;
    }
}

TEST_F(PoolTest, SixtyFourSlotsAreSharedAndTheLowestFreeIsReused)
{
    // These take slots 0 to 62, so the server below gets 63, the last of the 64.
    for (int i = 0; i < 63; ++i) ASSERT_EQ(Real("network_create_socket", {N(eSocketType_tcp)}), i);
    // Servers take slots too.
    EXPECT_EQ(Real("network_create_server", {N(eSocketType_tcp), N(0), N(4)}), 63);
    {
        // The inner scope limits the capture to the two refused creations. Their messages are
        // compared word for word and in call order, and the socket and server texts differ ("any
        // more", "anymore").
        ZTErrorCapture capture;
        EXPECT_EQ(Real("network_create_socket", {N(eSocketType_udp)}), -1);
        EXPECT_EQ(Real("network_create_server", {N(eSocketType_tcp), N(0), N(4)}), -1);
        EXPECT_EQ(capture.messages(),
                  (std::vector<std::string>{"Cannot allocate any more sockets", "Cannot allocate anymore sockets"}));
    }
    // Slot 3 is freed before 40, and the next two creations must return 3 and then 40. A pool that
    // handed out the last freed slot first would return 40 here.
    Call("network_destroy", {N(3)});
    Call("network_destroy", {N(40)});
    EXPECT_EQ(Real("network_create_socket", {N(eSocketType_tcp)}), 3);
    EXPECT_EQ(Real("network_create_socket", {N(eSocketType_tcp)}), 40);

    // 64 and -1 are the nearest values outside the valid range 0 to 63. Destroying them is
    // reported on the console, so the text is looked for there.
    ConsoleCopy console;
    Call("network_destroy", {N(64)});
    Call("network_destroy", {N(-1)});
    EXPECT_NE(console.Text().find("FreeSocket: Specified socket 64 invalid\n"), std::string::npos);
    EXPECT_NE(console.Text().find("FreeSocket: Specified socket -1 invalid\n"), std::string::npos);
}

// Each row must return -1 and raise exactly one message. The rows and the quiet failures after
// them run against an empty pool, which lets the last line detect a slot that a failed creation
// kept.
TEST_F(PoolTest, CreationErrorsLeaveNoSlotTaken)
{
    struct Case {
        const char* function;
        std::vector<double> args;
        const char* message;
    } const kCases[] = {
        {"network_create_socket", {2}, "Error: Bluetooth not yet implemented"},
        {"network_create_socket_ext", {2, 0}, "Error: Bluetooth not yet implemented"},
        {"network_create_server", {0, 0, 1015}, "Maximum number of clients for server must be less than 1014 on this platform"},
        {"network_create_server_raw", {0, 0, 0}, "Maximum number of clients for server cannot be less than 1"},
        {"network_create_server", {7, 0, 4}, "Error: WSS not yet implemented"},
        {"network_create_server", {2, 0, 4}, "Error: Bluetooth not yet implemented"},
    };
    for (const Case& c : kCases) {
        // A new capture for each row keeps the messages of earlier rows out of the comparison.
        ZTErrorCapture capture;
        std::vector<ZTRValue> args;
        for (double a : c.args) args.push_back(N(a));
        EXPECT_EQ(Real(c.function, args), -1) << c.message;
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
    }
    // A kind no server opens, and a port already bound, fail quietly.
    EXPECT_EQ(Real("network_create_server", {N(3), N(0), N(4)}), -1);
    // This object holds its UDP port for the rest of the test, so asking for the same port below
    // must fail to bind.
    PeerDatagram taken;
    EXPECT_EQ(Real("network_create_socket_ext", {N(eSocketType_udp), N(taken.port())}), -1);
    // Slot 0 is the lowest, so one slot left over from the failures above would make this 1.
    EXPECT_EQ(Real("network_create_socket", {N(eSocketType_tcp)}), 0) << "no failed creation kept a slot";
}

TEST_F(PoolTest, SendAndConfigOptionErrors)
{
    const double tcp = Real("network_create_socket", {N(eSocketType_tcp)});
    const double server = Real("network_create_server", {N(eSocketType_udp), N(0), N(4)});
    const int buffer = BufferOf("abc");
    // network_send_raw is registered with 3 arguments but also takes a fourth, the options. Two
    // arguments are therefore too few, while four get as far as the options check, which refuses
    // both 3 and 4 with different messages.
    struct Case {
        const char* function;
        std::vector<ZTRValue> args;
        const char* message;
        // The result is kept per row because refusals do not share one value. network_connect on
        // the server's index gives 0, while network_connect_raw on 64 and network_connect_async on
        // -1 give -1.
        double result;
    } const kCases[] = {
        {"network_send_raw", {N(tcp), N(buffer), N(3), N(3)},
         "network_send_raw() - Invalid combined use of network_send_binary and network_send_text", -1},
        {"network_send_raw", {N(tcp), N(buffer), N(3), N(4)}, "network_send_raw() - Invalid 'options' parameter", -1},
        {"network_send_raw", {N(tcp), N(buffer)}, "Illegal argument count", -1},
        {"network_send_broadcast", {N(tcp), N(9), N(buffer + 7), N(3)}, "Illegal Buffer ID", -1},
        {"network_set_config", {N(9), N(0)}, "network_set_config : unknown parameter", -1},
        {"network_set_config", {N(2), N(server)}, "unable to enable reliable UDP on a server it must be a socket", 0},
        {"network_set_config", {N(3), N(server)}, "unable to disable reliable UDP on a server it must be a socket", 0},
        {"network_set_config", {N(5), N(server), Str("chat")}, "unable to set WS Protocol on a server it must be a socket", 0},
        {"network_connect", {N(server), Str("127.0.0.1"), N(1)}, "Illegal socket index", 0},
        {"network_connect_raw", {N(64), Str("127.0.0.1"), N(1)}, "Illegal socket index", -1},
        {"network_connect_async", {N(-1), Str("127.0.0.1"), N(1)}, "Illegal socket index", -1},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        EXPECT_EQ(Real(c.function, c.args), c.result) << c.message;
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
    }
    // From here on the settings are valid, and one capture spans them all to show that none raises
    // an error. Each is then checked in the state it changes: the global timeout, or the fields of
    // the pooled socket.
    ZTErrorCapture capture;
    EXPECT_EQ(Real("network_set_config", {N(0), N(1234)}), 0);
    EXPECT_EQ(g_network_connect_timeout, 1234);
    EXPECT_EQ(Real("network_set_config", {N(5), N(tcp), Str("chat")}), 0);
    // The number a script gets for a socket is its index in the pool, so it can be used here
    // directly.
    EXPECT_STREQ(g_SocketPool[int(tcp)].m_pSocket->m_pSubProtocol, "chat");
    EXPECT_EQ(Real("network_set_config", {N(2), N(tcp)}), 0);
    EXPECT_TRUE(g_SocketPool[int(tcp)].m_pSocket->m_bReliable);
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(PoolTest, ARefusedPortFailsTheConnectAndRaisesNoEvent)
{
    // A bound port that does not listen refuses every connect.
    const int refusing = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port, and PortOf reads back which one it was.
    const sockaddr_in address = Loopback(0);
    ASSERT_EQ(bind(refusing, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int port = PortOf(refusing);
    // Each function gets a new socket, so the second connect does not depend on what the first
    // refusal left behind.
    for (const char* function : {"network_connect", "network_connect_raw"}) {
        const double s = Real("network_create_socket", {N(eSocketType_tcp)});
        EXPECT_EQ(Real(function, {N(s), Str("127.0.0.1"), N(port)}), -1) << function;
    }
    // The waiting connects report failure through their return value alone.
    EXPECT_TRUE(PumpQuietly().empty());

    // Without waiting, the refusal arrives as a failed connect event.
    const double s = Real("network_create_socket", {N(eSocketType_tcp)});
    // The call returns the socket's own id, since the attempt has merely started. The outcome has
    // to be read from the event.
    EXPECT_EQ(Real("network_connect_raw_async", {N(s), Str("127.0.0.1"), N(port)}), s);
    const auto events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 4);
    EXPECT_EQ(events[0]["succeeded"], 0);
    EXPECT_EQ(events[0]["socket"], s);
    EXPECT_EQ(events[0]["id"], s);
    EXPECT_EQ(events[0].ip, "127.0.0.1");
    EXPECT_EQ(events[0]["port"], port);
    // The port stays bound until the event has been checked. Closing earlier would let another
    // program take the port and accept the connect.
    close(refusing);
}

TEST_F(PoolTest, AHostThatDoesNotResolveGivesNegativeResults)
{
    // Not a valid host name: the resolver refuses it without asking anyone.
    const char* kBadHost = "no such host!";
    const double tcp = Real("network_create_socket", {N(eSocketType_tcp)});
    const double udp = Real("network_create_socket", {N(eSocketType_udp)});
    const int buffer = BufferOf("hello");
    // Some calls are held to a negative result and not to -1 exactly, so the test does not fix
    // which negative value the raw connect and the two sends return.
    EXPECT_LT(Real("network_connect_raw", {N(tcp), Str(kBadHost), N(80)}), 0);
    EXPECT_EQ(Real("network_connect_async", {N(tcp), Str(kBadHost), N(80)}), -1);
    EXPECT_LT(Real("network_send_udp", {N(udp), Str(kBadHost), N(9), N(buffer), N(5)}), 0);
    EXPECT_LT(Real("network_send_udp_raw", {N(udp), Str(kBadHost), N(9), N(buffer), N(5)}), 0);
    EXPECT_EQ(test_support::TextOf(Call("network_resolve", {Str(kBadHost)})), "");
    EXPECT_EQ(test_support::TextOf(Call("network_resolve", {Str("localhost")})), "127.0.0.1");
    // An address given in numbers comes back unchanged. It differs from localhost's address, so a
    // fixed answer could not pass both lines.
    EXPECT_EQ(test_support::TextOf(Call("network_resolve", {Str("127.0.0.9")})), "127.0.0.9");
    EXPECT_TRUE(PumpQuietly().empty()) << "a connect that fails at once raises no event";
}

}  // namespace
