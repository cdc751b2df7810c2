// The debugger's mode of a server: it listens on loopback, logs its client in
// without a pool slot or script events, hands whole command records on with
// the connection's reply buffer, and tells the debugger of connects and drops.
#include "network_fixture.h"

#include "Files/Buffer/IBuffer.h"

namespace {

struct DebuggerCalls {
    std::vector<std::string> calls;
    std::vector<std::string> records;
    int replyPosition = -1;
} g_debugger;

}  // namespace

// The debugger's side, recorded.
void ProcessDebugPacket(DbgSocket*, Buffer_Standard* reply, SNetwork_Packet* request, int length)
{
    g_debugger.records.emplace_back(reinterpret_cast<const char*>(request), size_t(length));
    g_debugger.replyPosition = reply->Tell();
    reply->Write("moved", 5, 1);
}
void DebuggerSetConnected(bool connected) { g_debugger.calls.push_back(connected ? "connected" : "disconnected"); }
void DebuggerDestroyIPSocket() { g_debugger.calls.push_back("ping socket destroyed"); }
void Debug_DeleteALLBreakPoints() { g_debugger.calls.push_back("breakpoints deleted"); }
void Debug_StartStopTarget(bool run) { g_debugger.calls.push_back(run ? "target started" : "target stopped"); }

namespace {

using namespace net_test;

class DebuggerServerTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        g_debugger = DebuggerCalls{};
    }

    // Serves the debugger's server, as its thread does, until done holds (about two seconds at most).
    void Serve(ztServer& server, const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i) {
            server.Process();
            poll(nullptr, 0, 1);
        }
    }
};

std::string Record(int command, const std::string& body, int claimedSize = -1)
{
    const int size = 16 + int(body.size());
    return Word(kDebugRecordMagic) + Word(44) + Word(uint32_t(claimedSize < 0 ? size : claimedSize)) + Word(uint32_t(command)) +
           body;
}

TEST_F(DebuggerServerTest, RecordsReachTheDebuggerAndScriptsSeeNothing)
{
    ztServer server(false);
    ASSERT_EQ(server.Init(eSocketType_tcp, 0, 1, true), 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(server.m_pSocket->m_socket, reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK) << "the debugger listens on loopback";

    PeerClient client(server.m_pSocket->m_port);
    Serve(server, [&] { return server.m_clientCount == 1; });
    EXPECT_EQ(client.Read(18), Hello());
    client.Send(ClientAnswer());
    Serve(server, [&] { return g_debugger.calls.size() == 2; });
    EXPECT_EQ(g_debugger.calls, (std::vector<std::string>{"ping socket destroyed", "connected"}));
    EXPECT_EQ(client.Read(12), ServerReply());

    // A record cut across two writes is handed on once, whole; two in one write twice.
    const std::string first = Record(15, "batch");
    client.Send(first.substr(0, 14));
    for (int i = 0; i < 3; ++i) server.Process();
    EXPECT_TRUE(g_debugger.records.empty());
    client.Send(first.substr(14) + Record(1, "") + Record(3, "xyz"));
    Serve(server, [&] { return g_debugger.records.size() == 3; });
    EXPECT_EQ(g_debugger.records, (std::vector<std::string>{first, Record(1, ""), Record(3, "xyz")}));
    EXPECT_EQ(g_debugger.replyPosition, 0) << "the reply buffer is rewound for every record";

    // Ordinary bytes on the debugger's connection raise no script event.
    client.Send("not a record");
    for (int i = 0; i < 5; ++i) server.Process();
    EXPECT_TRUE(TakeEvents().empty());
    for (const SSocketSlot& slot : g_SocketPool) EXPECT_FALSE(slot.m_bInUse) << "debugger connections take no slot";

    client.Close();
    Serve(server, [&] { return server.m_clientCount == 0; });
    EXPECT_EQ(g_debugger.calls, (std::vector<std::string>{"ping socket destroyed", "connected", "breakpoints deleted",
                                                          "target stopped", "disconnected"}));
}

TEST_F(DebuggerServerTest, ARecordWhoseSizeWordDisagreesIsDroppedWithItsConnection)
{
    ztServer server(false);
    ASSERT_EQ(server.Init(eSocketType_tcp, 0, 1, true), 0);
    PeerClient client(server.m_pSocket->m_port);
    Serve(server, [&] { return server.m_clientCount == 1; });
    client.Send(ClientAnswer());
    Serve(server, [&] { return g_debugger.calls.size() == 2; });
    ztSocket* connection = server.m_pClients->m_pSockets[1];
    ASSERT_NE(connection, nullptr);

    std::string record = Record(4, "body", 99);
    server.ProcessDataPacket(connection, reinterpret_cast<uint8_t*>(record.data()), int(record.size()), kNetMessageNone);
    EXPECT_TRUE(g_debugger.records.empty());
    EXPECT_TRUE(connection->IsDropped());

    // The next serve closes the dropped connection as a debugger disconnect.
    client.Send("x");
    Serve(server, [&] { return server.m_clientCount == 0; });
    EXPECT_TRUE(SeesClose(client.fd()));
    EXPECT_EQ(g_debugger.calls.back(), "disconnected");
}

}  // namespace
