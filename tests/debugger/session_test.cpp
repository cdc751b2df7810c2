// A debugger's client over loopback: it logs in, sets a breakpoint in a
// bytecode script, sees the game held there, steps to the next line, resumes
// and quits, after which the server goes. A client with a wrong login marker
// is closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "Files/Networking/ztServer.h"
#include "macos/ZTApplication.h"
#include "debugger_fixture.h"

namespace debugger_test {
namespace {

void F_SessionProbe(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    rel_csol->Output("probe %d\n", argc > 0 ? int(REAL_RValue(&args[0])) : -1);
    result = Real(0);
}

// A blocking loopback client whose every wait is bounded.
class Client {
public:
    explicit Client(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Client() { close(m_fd); }
    void Send(const std::string& bytes) { send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Exactly want bytes, or fewer when waitMs (ten seconds) pass or the server closes.
    std::string Read(size_t want, int waitMs = 10000)
    {
        std::string got;
        for (int tries = 0; tries < waitMs && got.size() < want; ++tries) {
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, 1) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }
    // One reply: its header, then the rest its size word names.
    std::string Reply(int waitMs = 10000)
    {
        std::string head = Read(8, waitMs);
        if (head.size() < 8) return head;
        return head + Read(WordAt(head, 4) - 8);
    }
    bool Closed()
    {
        pollfd ready{m_fd, POLLIN, 0};
        char byte;
        return poll(&ready, 1, 5000) > 0 && recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd;
};

std::string Login() { return Word(0x6C657461u) + Word(0x31696C61u) + Word(16) + Word(0); }

class SessionTest : public DebuggerTest {
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        static bool registered = false;
        if (!registered) Function_Add("session_probe", F_SessionProbe, 1, false);
        registered = true;
        g_DebuggerServerPort = 0;  // any free port
        ASSERT_TRUE(m_server->Init());
        m_port = m_server->m_pServer->m_pSocket->m_port;
    }
    void TearDown() override
    {
        if (g_pServer == nullptr) m_server = nullptr;  // the server killed itself
        g_DebuggerServerPort = 6502;
        DebuggerTest::TearDown();
    }
    // Serves the debugger between frames until done holds (ten seconds at most).
    static void TickUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 10000 && !done(); ++i) {
            TickDebugger();
            poll(nullptr, 0, 1);
        }
    }
    int m_port = 0;
};

TEST_F(SessionTest, AClientHoldsTheGameAtABreakpointStepsResumesAndQuits)
{
    g_bSendDebuggerOutput = true;
    const auto probe = [](int n) {
        return " push.d " + std::to_string(n) + "\n conv.d.v\n call.i session_probe 1\n popz.v\n";
    };
    static const char kSource[] = "p1\np2\np3\n";
    CCode* code = LinedCode("line1:\n" + probe(1) + "line2:\n" + probe(2) + "line3:\n" + probe(3) + " push.d 5\n ret.d",
                            kSource, {{"line1", 0}, {"line2", 3}, {"line3", 6}});
    const uint64_t line2 = reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode + 28);

    struct Seen {
        std::string login;
        std::string firstHold;   // output up to the breakpoint
        std::string secondHold;  // output up to the step's end
        std::string update;      // the held state at the breakpoint
        bool held[2] = {false, false};
    } seen;
    std::thread client([&] {
        Client c(m_port);
        c.Read(18);
        c.Send(Login());
        seen.login = c.Read(12);
        c.Send(Request(9, Word(1) + Word(uint32_t(line2)) + Word(uint32_t(line2 >> 32)) + Word(1)));
        // Pings until the game says it is held; the output they carry is collected.
        const auto waitForHold = [&](std::string& output) {
            for (int i = 0; i < 2000; ++i) {
                c.Send(Request(1, Word(uint32_t(i)) + Word(0)));
                const std::string reply = c.Reply();
                if (reply.size() < 40) return false;
                output += reply.substr(40, WordAt(reply, 36) - 1);
                if (WordAt(reply, 12) == 1) return true;
                poll(nullptr, 0, 1);
            }
            return false;
        };
        seen.held[0] = waitForHold(seen.firstHold);
        // The held state, its request cut after ten bytes as a slow writer might send it.
        const std::string update = Request(11, Word(0x7F));
        c.Send(update.substr(0, 10));
        poll(nullptr, 0, 20);
        c.Send(update.substr(10));
        seen.update = c.Reply();
        c.Send(Request(6, Word(1)));
        seen.held[1] = waitForHold(seen.secondHold);
        c.Send(Request(4));
        c.Send(Request(20));
    });

    TickUntil([] { return bDebug_GotBreakpoints; });
    ASSERT_TRUE(bDebug_GotBreakpoints);
    RValue result = Run(code);
    TickUntil([] { return g_pServer == nullptr; });
    client.join();

    EXPECT_EQ(seen.login.size(), 12u);
    EXPECT_TRUE(seen.held[0]);
    // Paused; memory figures; then the position: the script's bytecode at line 2.
    ASSERT_GE(seen.update.size(), 40u);
    EXPECT_EQ(WordAt(seen.update, 4), seen.update.size());
    EXPECT_EQ(WordAt(seen.update, 8), 11u);
    EXPECT_EQ(WordAt(seen.update, 12), 1u);
    const uint64_t at = uint64_t(WordAt(seen.update, 28)) | uint64_t(WordAt(seen.update, 32)) << 32;
    EXPECT_EQ(at, reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode));
    EXPECT_EQ(WordAt(seen.update, 36), 28u);
    EXPECT_TRUE(seen.held[1]);
    EXPECT_NE(seen.firstHold.find("probe 1\n"), std::string::npos) << seen.firstHold;
    EXPECT_EQ(seen.firstHold.find("probe 2"), std::string::npos) << "held before line 2";
    EXPECT_NE(seen.secondHold.find("probe 2\n"), std::string::npos) << seen.secondHold;
    EXPECT_EQ(seen.secondHold.find("probe 3"), std::string::npos) << "held again before line 3";
    EXPECT_EQ(REAL_RValue(&result), 5.0) << "resumed to the end";
    EXPECT_EQ(g_pServer, nullptr) << "quit, then the disconnect, kill the server";
    EXPECT_FALSE(DebuggerIsConnected());
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(line2), *reinterpret_cast<const uint32_t*>(code->m_pVM->m_pCode))
        << "the breakpoint's word is back (both are pushes of a real)";
}

// A quit request (a termination signal) lets a game held at a breakpoint go
// while the debugger stays connected, so that the program's end can run.
TEST_F(SessionTest, AQuitRequestLetsTheHeldGameGo)
{
    static const char kSource[] = "p1\np2\n";
    CCode* code = LinedCode("line1:\n push.d 1\n conv.d.v\n popz.v\nline2:\n push.d 5\n ret.d", kSource,
                            {{"line1", 0}, {"line2", 2}});
    const uint64_t line2 = reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode + 20);
    std::atomic<bool> returned{false};
    bool held = false, letGo = false;
    std::thread client([&] {
        Client c(m_port);
        c.Read(18);
        c.Send(Login());
        c.Read(12);
        c.Send(Request(9, Word(1) + Word(uint32_t(line2)) + Word(uint32_t(line2 >> 32)) + Word(1)));
        for (int i = 0; i < 2000 && !held; ++i) {
            c.Send(Request(1, Word(uint32_t(i)) + Word(0)));
            const std::string reply = c.Reply();
            if (reply.size() < 40) break;
            held = WordAt(reply, 12) == 1;
            poll(nullptr, 0, 1);
        }
        g_QuitSignalled = 1;
        // Still connected: only the quit request can let the game go.
        for (int i = 0; i < 5000 && !returned; ++i) poll(nullptr, 0, 1);
        letGo = returned;
        if (!letGo) c.Send(Request(4));
    });
    TickUntil([] { return bDebug_GotBreakpoints; });
    RValue result = Run(code);
    returned = true;
    client.join();
    g_QuitSignalled = 0;
    Run_Paused = false;
    TickUntil([] { return !DebuggerIsConnected(); });

    EXPECT_TRUE(held);
    EXPECT_TRUE(letGo) << "held until the debugger let go";
    EXPECT_EQ(REAL_RValue(&result), 5.0);
}

// While a modal dialog holds the main thread, the background thread serves the
// debugger; a watch it evaluates calls a script with a planted breakpoint. The
// watch runs past it to its value: the background thread never holds the game
// nor serves the socket from inside a request.
std::atomic<bool> g_clientDone{false};

// "session_dialog": a modal dialog shown from a script, up until the client is done.
void F_SessionDialog(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    DebuggerRunBackgroundMessageLoop();
    for (int i = 0; i < 15000 && !g_clientDone; ++i) poll(nullptr, 0, 1);
    Run_Exit = true;  // a hold on the background thread ends here whatever happened
    DebuggerStopBackgroundMessageLoop();
    Run_Exit = false;
    result = Real(0);
}

TEST_F(SessionTest, AWatchOnTheBackgroundThreadRunsPastAPlantedBreakpoint)
{
    static bool registered = false;
    if (!registered) Function_Add("session_dialog", F_SessionDialog, 0, false);
    registered = true;
    DeclareScripts({"b"});
    DefineScript("b", " push.d 10\n conv.d.v\n call.i session_probe 1\n popz.v\n push.d 4\n ret.d");
    uint32_t* first = reinterpret_cast<uint32_t*>(Script_Main_items[0]->m_pCode->m_pVM->m_pCode);
    ASSERT_TRUE(VM::IsInstructionAddress(first));
    CCode* game = Code(" call.i session_dialog 0\n popz.v\n push.d 1\n ret.d");
    test_support::VMAssembled watch = Assemble("call.i b 0\n ret.v");
    const std::string snippet = SnippetBytes(
        {std::string(reinterpret_cast<const char*>(watch.buffer->m_pCode), size_t(watch.buffer->Written()))});

    g_clientDone = false;
    std::string reply;
    bool pausedAfter = true;
    std::atomic<bool> loggedIn{false};
    std::thread client([&] {
        Client c(m_port);
        c.Read(18);
        c.Send(Login());
        c.Read(12);
        loggedIn = true;
        poll(nullptr, 0, 50);  // the dialog is up by now
        c.Send(Request(10, Word(1) + Word(77) + snippet));
        reply = c.Reply(3000);
        // Held on the wrong thread: let it go so that the test can end.
        if (reply.size() < 12) c.Send(Request(4));
        pausedAfter = Run_Paused;
        g_clientDone = true;
    });
    TickUntil([&] { return loggedIn.load(); });
    ASSERT_TRUE(loggedIn);
    // The step that shows the dialog has its breakpoints planted.
    VM::SetBreakpoint(first, 0, nullptr);
    VM::WriteBreakpointsToMemory();
    RValue shown = Run(game);
    client.join();
    TickUntil([] { return !DebuggerIsConnected(); });  // the client has gone

    EXPECT_EQ(REAL_RValue(&shown), 1.0);
    ASSERT_GE(reply.size(), 12u) << "no answer while the dialog was up";
    const double four = 4;
    EXPECT_EQ(reply.substr(8), Word(10) + Word(1) + Word(77) + Word(0) + std::string(reinterpret_cast<const char*>(&four), 8));
    EXPECT_FALSE(pausedAfter) << "the game was never held";
}

TEST_F(SessionTest, AWrongLoginMarkerClosesTheConnection)
{
    Client c(m_port);
    TickUntil([&] { return m_server->m_pServer->m_clientCount == 1; });
    EXPECT_EQ(c.Read(18).size(), 18u);
    c.Send(Word(0x6C657461u) + Word(0x31696C62u) + Word(16) + Word(0));
    TickUntil([&] { return m_server->m_pServer->m_clientCount == 0; });
    EXPECT_TRUE(c.Closed());
    EXPECT_FALSE(DebuggerIsConnected());
}

}  // namespace
}  // namespace debugger_test
