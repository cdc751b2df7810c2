// The debugger's mode of a server: it listens on loopback, logs its client in
// without a pool slot or script events, hands whole command records to the
// debugger, which answers on the connection, and tells it of connects and drops.
#include "network_fixture.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Run/Run_Global.h"

namespace {

using namespace net_test;

class DebuggerServerTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        Run_Paused = false;
    }
    void TearDown() override
    {
        Run_Paused = false;
        NetworkTest::TearDown();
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
    EXPECT_FALSE(DebuggerIsConnected());
    client.Send(ClientAnswer());
    Serve(server, [&] { return DebuggerIsConnected(); });
    EXPECT_TRUE(DebuggerIsConnected());
    EXPECT_EQ(client.Read(12), ServerReply());

    // A record cut across two writes is answered once, whole; two in one write twice.
    // (The selected-instance request answers with its own 16 bytes.)
    const std::string selected = Word(kDebugRecordMagic) + Word(16) + Word(15) + Word(0xFFFFFFFFu);
    const std::string first = Record(15, "");
    client.Send(first.substr(0, 14));
    for (int i = 0; i < 3; ++i) server.Process();
    client.Send(first.substr(14) + Record(15, "") + Record(15, "xyz"));
    std::string replies;
    Serve(server, [&] {
        char buffer[64];
        const ssize_t n = recv(client.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) replies.append(buffer, size_t(n));
        return replies.size() >= 48;
    });
    EXPECT_EQ(replies, selected + selected + selected);

    // Ordinary bytes on the debugger's connection raise no script event.
    client.Send("not a record");
    for (int i = 0; i < 5; ++i) server.Process();
    EXPECT_TRUE(TakeEvents().empty());
    for (const SSocketSlot& slot : g_SocketPool) EXPECT_FALSE(slot.m_bInUse) << "debugger connections take no slot";

    // A debugger that goes resumes the game and takes its breakpoints with it.
    uint32_t word = 0x12345678u;
    VM::SetBreakpoint(&word, 0, nullptr);
    Run_Paused = true;
    client.Close();
    Serve(server, [&] { return server.m_clientCount == 0; });
    EXPECT_FALSE(DebuggerIsConnected());
    EXPECT_FALSE(Run_Paused);
    EXPECT_EQ(VM::GetBreakpoint(&word), nullptr);
}

TEST_F(DebuggerServerTest, ARecordWhoseSizeWordDisagreesIsDroppedWithItsConnection)
{
    ztServer server(false);
    ASSERT_EQ(server.Init(eSocketType_tcp, 0, 1, true), 0);
    PeerClient client(server.m_pSocket->m_port);
    Serve(server, [&] { return server.m_clientCount == 1; });
    client.Send(ClientAnswer());
    Serve(server, [&] { return DebuggerIsConnected(); });
    ztSocket* connection = server.m_pClients->m_pSockets[1];
    ASSERT_NE(connection, nullptr);

    std::string record = Record(4, "body", 99);
    server.ProcessDataPacket(connection, reinterpret_cast<uint8_t*>(record.data()), int(record.size()), kNetMessageNone);
    EXPECT_TRUE(connection->IsDropped());

    // The next serve closes the dropped connection as a debugger disconnect.
    client.Send("x");
    Serve(server, [&] { return server.m_clientCount == 0; });
    EXPECT_TRUE(SeesClose(client.fd()));
    EXPECT_FALSE(DebuggerIsConnected());
}

}  // namespace
