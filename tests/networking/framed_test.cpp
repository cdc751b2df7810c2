// Framed TCP through the pool and the pump: script client and server in one
// program, packets split and joined across reads, refusals, failed logins,
// peers that go or break the protocol, and raw servers and sockets.
#include "network_fixture.h"

#include <algorithm>

#include "Files/Code/Code_Error.h"
#include "support/console_copy.h"

namespace {

using namespace net_test;

// Tests at the script level: functions are called by name, the pump delivers the events, and
// g_SocketPool is read directly to check the slots behind the ids. Of the event types seen here, 1
// is a connect, 2 a disconnect, 3 data and 4 the outcome of a non-blocking connect.
class FramedTest : public NetworkTest {
protected:
    // A framed server on a free port: its slot.
    double Server(int clients = 4, bool raw = false)
    {
        // Port 0 lets the system choose, so tests do not clash over a fixed number; ServerPort
        // gives the one chosen. A raw server skips the login and raises the connect event at once.
        return Real(raw ? "network_create_server_raw" : "network_create_server", {N(eSocketType_tcp), N(0), N(clients)});
    }
};

TEST_F(FramedTest, AScriptClientLogsInAndPacketsFlowBothWays)
{
    const double server = Server();
    const int port = ServerPort(int(server));
    const double client = Real("network_create_socket", {N(eSocketType_tcp)});
    EXPECT_EQ(Real("network_connect", {N(client), Str("127.0.0.1"), N(port)}), 0);

    auto events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    // The event's id is the server and its socket is the new connection, whose id later data
    // events carry.
    const double accepted = events[0]["socket"];
    EXPECT_EQ(events[0]["type"], 1);
    EXPECT_EQ(events[0]["id"], server);
    EXPECT_EQ(events[0]["port"], port);
    EXPECT_EQ(events[0].ip, "127.0.0.1");
    EXPECT_TRUE(g_SocketPool[int(accepted)].m_bAccepted);

    // 64 bytes asked for from a 5-byte buffer: only the buffer's bytes go.
    EXPECT_EQ(Real("network_send_packet", {N(client), N(BufferOf("hello")), N(64)}), 5 + 12);
    events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 3);
    EXPECT_EQ(events[0]["id"], accepted);
    // The framing header of three 4-byte words counts in the sender's result, 5 + 12 = 17, but not
    // in the size the receiver sees.
    EXPECT_EQ(events[0]["size"], 5);
    EXPECT_EQ(events[0].bytes, "hello");
    EXPECT_FALSE(events[0].Has("message_type"));
    EXPECT_EQ(GetIBuffer(int(events[0]["buffer"])), nullptr) << "the buffer died with its event";

    EXPECT_EQ(Real("network_send_packet", {N(accepted), N(BufferOf("back")), N(4)}), 4 + 12);
    events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], client);
    EXPECT_EQ(events[0].bytes, "back");
    EXPECT_EQ(events[0]["port"], port);

    // The client going is the server's disconnect event.
    Call("network_destroy", {N(client)});
    events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 2);
    EXPECT_EQ(events[0]["socket"], accepted);
    EXPECT_FALSE(g_SocketPool[int(accepted)].m_bInUse);
    EXPECT_EQ(g_SocketPool[int(server)].m_pServer->m_clientCount, 0);
}

TEST_F(FramedTest, PacketsAreWholeWhateverTheReadsCut)
{
    PeerListener peer;
    const double client = Real("network_create_socket", {N(eSocketType_tcp)});
    // A raw connect has no login, so the plain peer can write test bytes straight away. Packets
    // with a header are still recognised on such a socket.
    ASSERT_EQ(Real("network_connect_raw", {N(client), Str("127.0.0.1"), N(peer.port())}), 0);
    const int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    auto send = [&](const std::string& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); };
    auto payloads = [](const std::vector<NetEvent>& events) {
        std::vector<std::string> out;
        for (const NetEvent& e : events) out.push_back(e.bytes);
        return out;
    };

    // A framed packet is a 12-byte header and its payload: cutting abcdefgh, 20 bytes in all, at
    // 15 leaves the header and 3 payload bytes, while a cut at 5 falls one byte after the 4-byte
    // magic word. Bytes without a header become messages as they were read.
    struct Case {
        const char* what;
        std::vector<std::string> writes;  // each written, then pumped till quiet
        std::vector<std::string> messages;
    } const kCases[] = {
        {"split across reads", {Framed("abcdefgh").substr(0, 15), Framed("abcdefgh").substr(15)}, {"abcdefgh"}},
        // A header cut short waits for its rest: the packet stays whole.
        {"header split", {Framed("xy").substr(0, 5), Framed("xy").substr(5)}, {"xy"}},
        {"header split after its magic", {Framed("xyz").substr(0, 4), Framed("xyz").substr(4)}, {"xyz"}},
        {"short raw bytes", {"short"}, {"short"}},
        // Less than the magic word is no header: a short answer is not kept waiting.
        {"one raw byte like the magic's first", {"\xDE"}, {"\xDE"}},
        {"raw bytes like the magic's first three", {"\xDE\xC0\xAD"}, {"\xDE\xC0\xAD"}},
        {"two in one read", {Framed("one") + Framed("two")}, {"one", "two"}},
        {"empty payload", {Framed("")}, {""}},
        {"raw bytes", {"plain bytes, no header"}, {"plain bytes, no header"}},
        {"short tail is its own message", {Framed("p") + "tail"}, {"p", "tail"}},
    };
    for (const Case& c : kCases) {
        std::vector<NetEvent> events;
        for (const std::string& w : c.writes) {
            send(w);
            // Each write is read before the next is made.
            auto got = PumpUntil([&](const std::vector<NetEvent>&) {
                // Peek at 0 means that the pump has taken all bytes of this write. Without the
                // wait, two writes could join into one read and the split would go untested.
                return g_SocketPool[int(client)].m_pSocket->Peek() == 0;
            });
            events.insert(events.end(), got.begin(), got.end());
            for (const NetEvent& e : PumpQuietly(3)) events.push_back(e);
        }
        EXPECT_EQ(payloads(events), c.messages) << c.what;
        for (const NetEvent& e : events) EXPECT_EQ(e["id"], client) << c.what;
    }

    // A client stream socket whose peer closes raises nothing; its reads yield nothing.
    ::shutdown(fd, SHUT_RDWR);
    EXPECT_TRUE(PumpQuietly().empty());
}

TEST_F(FramedTest, AOneClientServerRefusesTheSecondUntilTheFirstGoes)
{
    const double server = Server(1);
    const int port = ServerPort(int(server));
    PeerClient first(port);
    // The place is counted from the accept, before the login is done, so the connected but silent
    // first client already fills the server; no event is raised for it yet.
    EXPECT_EQ(PumpUntil([&](const std::vector<NetEvent>&) { return g_SocketPool[int(server)].m_pServer->m_clientCount == 1; })
                  .size(),
              0u);
    EXPECT_EQ(first.Read(18), Hello());

    ConsoleCopy console;
    PeerClient second(port);
    PumpUntil([&](const std::vector<NetEvent>&) { return console.Text().find("Client Refused: 127.0.0.1") != std::string::npos; });
    // The refused client gets a goodbye in place of the hello, and the single event below is the
    // first one's login.
    EXPECT_EQ(second.Read(6), "HV:BYE");
    EXPECT_TRUE(SeesClose(second.fd()));

    first.Send(ClientAnswer());
    auto events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    EXPECT_EQ(first.Read(12), ServerReply());

    first.Close();
    events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 2);
    PeerClient third(port);
    EXPECT_EQ(PumpRead(third.fd(), 18), Hello()) << "a place freed by a disconnect is taken again";

    // A script client refused by a full server fails at once, not at the time-out.
    const double refused = Real("network_create_socket", {N(eSocketType_tcp)});
    // third holds the only place although it never answers, so this connect is refused. With so
    // long a time-out, a refusal that went unnoticed would show as a long wait.
    g_network_connect_timeout = 60000;
    EXPECT_EQ(Real("network_connect", {N(refused), Str("127.0.0.1"), N(port)}), -1);
}

TEST_F(FramedTest, WrongMarkersAreALoginFailureWithoutAnEvent)
{
    const double server = Server();
    const int port = ServerPort(int(server));
    ConsoleCopy console;
    // The first two answers differ from a proper one in a single word, the third stops after 8
    // bytes, and the last sends the server's own reply back to it.
    struct Case {
        const char* what;
        std::string answer;
    } const kCases[] = {
        {"wrong first word", Word(1) + Word(kHandshakeClientWord2) + Word(16) + Word(0)},
        {"wrong length", Word(kHandshakeClientWord1) + Word(kHandshakeClientWord2) + Word(12) + Word(0)},
        {"too short", ClientAnswer().substr(0, 8)},
        {"the server's words", ServerReply()},
    };
    for (const Case& c : kCases) {
        PeerClient peer(port);
        // Reading the hello first makes sure the client is counted; the pump below then waits for
        // a real drop from 1 to 0 rather than ending on a count that never rose.
        EXPECT_EQ(PumpRead(peer.fd(), 18), Hello()) << c.what;
        peer.Send(c.answer);
        // The connect event belongs to a completed login, so a failed one raises neither a connect
        // nor a disconnect.
        EXPECT_TRUE(PumpUntil([&](const std::vector<NetEvent>&) { return g_SocketPool[int(server)].m_pServer->m_clientCount == 0; })
                        .empty())
            << c.what;
        EXPECT_TRUE(SeesClose(peer.fd())) << c.what;
    }
    EXPECT_NE(console.Text().find("ERROR: login failed\n"), std::string::npos);
    for (int i = 0; i < kMaxSockets; ++i)
        if (i != int(server)) {
            EXPECT_FALSE(g_SocketPool[i].m_bInUse) << i;
        }
}

TEST_F(FramedTest, AClientThatCannotTakeTheHelloGivesItsSlotBack)
{
    const double server = Server(1);
    const int port = ServerPort(int(server));
    {
        // Reset before the server accepts: the hello cannot be written.
        PeerClient gone(port);
        // The connect succeeds without the server's help, as the system queues it until the
        // accept. Resetting it before the first pump makes the server meet a connection that is
        // already dead.
        gone.Reset();
    }
    PumpQuietly(5);
    EXPECT_EQ(g_SocketPool[int(server)].m_pServer->m_clientCount, 0);
    for (int i = 0; i < kMaxSockets; ++i)
        if (i != int(server)) {
            EXPECT_FALSE(g_SocketPool[i].m_bInUse) << i;
        }
    // With room for one client, a place that leaked would get this one a refusal instead of the
    // hello.
    PeerClient next(port);
    EXPECT_EQ(PumpRead(next.fd(), 18), Hello()) << "the one place is free again";
}

TEST_F(FramedTest, PeersThatBreakTheFramingAreClosed)
{
    const double server = Server(4, /*raw=*/true);
    const int port = ServerPort(int(server));
    ConsoleCopy console;
    // Each header claims a size that is refused, and little or nothing follows it. The decision
    // has to come from the header alone; waiting for the rest would keep the connection open.
    struct Case {
        const char* what;
        std::string bytes;
    } const kCases[] = {
        {"a payload longer than any message", Word(kFramedMagic) + Word(12) + Word(0xFFFFFFF0u) + "x"},
        {"a debugger record of no size", Word(kDebugRecordMagic) + Word(44) + Word(0) + Word(1)},
        {"a debugger record larger than any message", Word(kDebugRecordMagic) + Word(44) + Word(0x7FFFFFFF) + Word(1)},
    };
    for (const Case& c : kCases) {
        PeerClient peer(port);
        auto events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0]["type"], 1) << "raw servers connect at once";
        const double accepted = events[0]["socket"];
        peer.Send(c.bytes);
        // Exactly one event, the disconnect: the broken bytes are not passed on as data first.
        events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0]["type"], 2) << c.what;
        EXPECT_EQ(events[0]["socket"], accepted) << c.what;
        EXPECT_TRUE(SeesClose(peer.fd())) << c.what;
    }
    EXPECT_NE(console.Text().find("framed packet longer than the largest message"), std::string::npos);
    EXPECT_EQ(g_SocketPool[int(server)].m_pServer->m_clientCount, 0);
}

TEST_F(FramedTest, DestroyingAServerFreesItsConnectionsQuietly)
{
    const double server = Server(8, /*raw=*/true);
    const int port = ServerPort(int(server));
    PeerClient a(port), b(port);
    auto events = PumpForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // Both accepted connections are still open here. Destroying the server closes them and frees
    // their slots at once, without a disconnect event for either.
    Call("network_destroy", {N(server)});
    for (int i = 0; i < kMaxSockets; ++i) EXPECT_FALSE(g_SocketPool[i].m_bInUse) << i;
    EXPECT_TRUE(PumpQuietly().empty());
    EXPECT_TRUE(SeesClose(a.fd()));
    EXPECT_TRUE(SeesClose(b.fd()));
}

TEST_F(FramedTest, NonBlockingConnectsReportThroughEvents)
{
    const double server = Server();
    const int port = ServerPort(int(server));
    const double framed = Real("network_create_socket", {N(eSocketType_tcp)});
    const double raw = Real("network_create_socket", {N(eSocketType_tcp)});
    // The async calls return the socket's own id, where the blocking ones return 0; the outcome
    // comes later as an event of type 4.
    EXPECT_EQ(Real("network_connect_async", {N(framed), Str("127.0.0.1"), N(port)}), framed);
    EXPECT_EQ(Real("network_connect_raw_async", {N(raw), Str("127.0.0.1"), N(port)}), raw);
    EXPECT_FALSE(g_network_async_connect) << "the mode is restored after the call";

    // The framed one completes its handshake first; the raw one is connected
    // at once, and the server raises its login for the framed one.
    const auto events = PumpUntil([&](const std::vector<NetEvent>& e) {
        // The predicate looks through the events gathered so far and stops the pump once both
        // outcomes are there, in whichever order they came.
        int done = 0;
        for (const NetEvent& x : e) done += x["type"] == 4;
        return done == 2;
    });
    std::map<double, double> succeeded;
    int logins = 0;
    for (const NetEvent& e : events) {
        if (e["type"] == 4) succeeded[e["socket"]] = e["succeeded"];
        if (e["type"] == 1) ++logins;
    }
    // A socket without an outcome event would read as 0 from the map and fail here.
    EXPECT_EQ(succeeded[framed], 1);
    EXPECT_EQ(succeeded[raw], 1);
    // The raw socket reaches the framed server too but never answers its hello, so only one login
    // is raised.
    EXPECT_EQ(logins, 1);
}

TEST_F(FramedTest, SendRawWritesUnframedBytesAndReportsWebSocketOptions)
{
    PeerListener peer;
    const double client = Real("network_create_socket", {N(eSocketType_tcp)});
    ASSERT_EQ(Real("network_connect_raw", {N(client), Str("127.0.0.1"), N(peer.port())}), 0);
    const int fd = peer.Accept();
    ZTErrorCapture capture;
    // The fourth argument only has meaning for WebSocket: on TCP it is reported as an error, yet
    // the 4 bytes are sent and counted.
    EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf("raw!")), N(4), N(1)}), 4);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket"});
    // The 99 bytes asked for are cut to the 4 in the buffer. The peer then reads both sends back
    // to back, with no header between them.
    EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf("more")), N(99)}), 4);
    EXPECT_EQ(ReadSome(fd, 8), "raw!more");
}

TEST_F(FramedTest, AnIdIsNotGivenAgainWhileEventsOfItsLastOwnerWait)
{
    // Network events still queued, oldest first.
    const auto queued = [] {
        // Walks the list of pending async requests and picks out the network events. The cast of
        // m_pUser relies on the entry being a PB_DSMap one, so that test comes first.
        int count = 0;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext)
            count += c->m_pProcess == PB_DSMap && static_cast<const SAsyncDSMapPayload*>(c->m_pUser)->m_kind == kNetworkAsyncEvent;
        return count;
    };
    // A client's data is queued; the script reconnects before it runs (as a
    // data event's handler would, after the first of them).
    PeerListener first, second;
    const double old = Real("network_create_socket", {N(eSocketType_tcp)});
    ASSERT_EQ(Real("network_connect_raw", {N(old), Str("127.0.0.1"), N(first.port())}), 0);
    const int fd = first.Accept();
    ASSERT_GE(fd, 0);
    const std::string data = Framed("old-1") + Framed("old-2") + Framed("old-3");
    ASSERT_EQ(send(fd, data.data(), data.size(), 0), ssize_t(data.size()));
    // Calls ProcessNetworking directly so that the events pile up unrun; TakeEvents below runs
    // them. The bound of 2000 steps ends the wait if they never come.
    for (int step = 0; step < 2000 && queued() < 3; ++step) {
        ProcessNetworking();
        poll(nullptr, 0, 1);
    }
    ASSERT_EQ(queued(), 3);
    // The socket goes while its three events wait. They keep its id, so a new socket with the same
    // id would seem to receive data sent to the old one.
    Call("network_destroy", {N(old)});
    const double reconnected = Real("network_create_socket", {N(eSocketType_tcp)});
    EXPECT_NE(reconnected, old) << "the old id's events still wait";
    ASSERT_EQ(Real("network_connect_raw", {N(reconnected), Str("127.0.0.1"), N(second.port())}), 0);
    std::vector<std::string> got;
    for (const NetEvent& e : TakeEvents()) {
        EXPECT_EQ(e["id"], old) << e.bytes;
        got.push_back(e.bytes);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"old-1", "old-2", "old-3"}));
    const double next = Real("network_create_socket", {N(eSocketType_tcp)});
    EXPECT_EQ(next, old) << "once they have run, the id is free";

    // A raw server's client says goodbye and goes; its id is the disconnect's
    // until that has run, so nothing new can take it meanwhile.
    const double server = Server(4, true);
    PeerClient client(ServerPort(int(server)));
    const auto connected = PumpForEvents(1);
    ASSERT_EQ(connected.size(), 1u);
    const double accepted = connected[0]["socket"];
    client.Send(Framed("bye"));
    client.Close();
    for (int step = 0; step < 2000 && queued() < 2; ++step) {
        ProcessNetworking();
        poll(nullptr, 0, 1);
    }
    ASSERT_EQ(queued(), 2);
    // The slot is already free while its id is still held back: m_bInUse alone does not tell
    // whether an id can be given out.
    EXPECT_FALSE(g_SocketPool[int(accepted)].m_bInUse);
    EXPECT_NE(Real("network_create_socket", {N(eSocketType_tcp)}), accepted);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // Data read before the close is delivered ahead of the disconnect, so a script still sees the
    // goodbye from a connection it knows.
    EXPECT_EQ(events[0]["type"], 3);
    EXPECT_EQ(events[0]["id"], accepted);
    EXPECT_EQ(events[0].bytes, "bye");
    EXPECT_EQ(events[1]["type"], 2);
    EXPECT_EQ(events[1]["socket"], accepted);
}

TEST_F(FramedTest, APacketSentBeforeTheHandshakeEndsFollowsIt)
{
    // A script sends during a non-blocking connect with the handshake (at
    // once; over WebSocket, once the TCP connect has made its client): the
    // packet must not reach the server ahead of the upgrade and the login.
    for (const int kind : {int(eSocketType_tcp), int(eSocketType_ws)}) {
        SCOPED_TRACE(kind == eSocketType_ws ? "WebSocket" : "TCP");
        const double server = Real("network_create_server", {N(kind), N(0), N(4)});
        const int port = ServerPort(int(server));
        const double client = Real("network_create_socket", {N(kind)});
        const std::string host = kind == eSocketType_ws ? "ws://127.0.0.1:" + std::to_string(port) + "/" : "127.0.0.1";
        ASSERT_EQ(Real("network_connect_async", {N(client), Str(host.c_str()), N(port)}), client);
        ztSocket* socket = g_SocketPool[int(client)].m_pSocket;
        // Over TCP this loop ends at once. Over WebSocket it pumps just until the client object
        // exists and no further, or the handshake might finish before the packet is sent.
        for (int step = 0; step < 2000 && kind == eSocketType_ws && socket->m_wsClient == nullptr; ++step) {
            ProcessNetworking();
            poll(nullptr, 0, 1);
        }
        // Guards the test itself: had the handshake ended already, the send below would prove
        // nothing about the order.
        ASSERT_TRUE(socket->Establishing());
        // Over TCP the result includes the 12-byte header, 5 + 12 = 17; over WebSocket it is the
        // payload's 5 alone.
        EXPECT_EQ(Real("network_send_packet", {N(client), N(BufferOf("early")), N(5)}), kind == eSocketType_ws ? 5 : 17);
        const auto events = PumpUntil([&](const std::vector<NetEvent>& e) {
            return std::any_of(e.begin(), e.end(), [](const NetEvent& x) { return x["type"] == 3; });
        });
        std::vector<double> types;
        for (const NetEvent& e : events) types.push_back(e["type"]);
        // The login, the connect's outcome, then the packet (the first two in either order).
        ASSERT_EQ(types.size(), 3u);
        EXPECT_EQ(types[2], 3);
        EXPECT_EQ(events[2].bytes, "early");
        for (const NetEvent& e : events) {
            if (e["type"] == 4) {
                EXPECT_EQ(e["succeeded"], 1);
            }
        }
        Call("network_destroy", {N(client)});
        Call("network_destroy", {N(server)});
    }
}

}  // namespace
