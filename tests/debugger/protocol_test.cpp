// The wire protocol: replies as bytes, the commands that change state, the
// ping's streams, the buffers and selected-instance commands, and the server's
// port search.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Run/Run_Loop.h"
#include "debugger_fixture.h"

namespace debugger_test {
namespace {

// Each test hands request bytes to Serve and compares what Written returns, which is the reply to
// the latest request only. Output that is mirrored for the debugger is read separately with
// TakeMirror.
class ProtocolTest : public DebuggerTest {
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        g_bSendDebuggerOutput = true;
        // Drops whatever was mirrored earlier, so a test sees only its own lines. The switch is
        // then left off, and tests that expect mirrored text turn it on themselves.
        TakeMirror();
        g_bSendDebuggerOutput = false;
    }
    CapturedSocket m_socket;
};

TEST_F(ProtocolTest, ABatchAnswersEachSubCommandInTurn)
{
    // The batch holds two commands: 15, which takes no argument, and 7 with the argument 0. The
    // reply is eight words, so its size field says 32, and each answer follows the number of its
    // command.
    m_socket.Serve(Request(19, Word(2) + Word(15) + Word(7) + Word(0)));
    EXPECT_EQ(m_socket.Written(),
              Word(0xBE11C0DEu) + Word(32) + Word(19) + Word(2) + Word(15) + Word(0xFFFFFFFFu) + Word(7) + Word(0));

    // A batch whose request ends early says how many it answered.
    m_socket.Serve(Request(19, Word(3) + Word(15)));
    // Three commands were announced but only one is there, so the count in the reply is 1 and the
    // size is six words, 24 bytes.
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(24) + Word(19) + Word(1) + Word(15) + Word(0xFFFFFFFFu));
    // On its own, the selected instance is a reply of four words.
    m_socket.Serve(Request(15));
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(16) + Word(15) + Word(0xFFFFFFFFu));
}

TEST_F(ProtocolTest, CommandsOutsideTheTableAreReportedAndUnanswered)
{
    g_bSendDebuggerOutput = true;
    for (int command : {0, 5, 22, -1}) {
        m_socket.Serve(Request(command));
        EXPECT_EQ(m_socket.Written(), "") << command;
        // TakeMirror also empties the mirror, so each round sees only the message for its own
        // command.
        EXPECT_EQ(TakeMirror(), "ProcessDebugPacket called with unknown command " + std::to_string(command) + "\n");
    }
    m_socket.Serve(Request(19, Word(1) + Word(9)));
    EXPECT_EQ(TakeMirror(), "Debug_ReadCommand: unknown command 9\n");
    // Inside a batch an unknown command still counts as answered: its number is echoed with no
    // data after it, which makes five words, 20 bytes.
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(20) + Word(19) + Word(1) + Word(9));
    // Shorter than a header: nothing happens.
    m_socket.Serve(Request(15).substr(0, 12));
    EXPECT_EQ(m_socket.Written(), "");
}

TEST_F(ProtocolTest, BuffersAreSentAPageOfAKilobyteAtATime)
{
    // At 1,024 bytes a page, 3,000 bytes make pages at 0, 1024 and 2048, the last with 3000 - 2048
    // = 952 bytes. Page 5 is past the end and gets that last page.
    const int big = CreateBuffer(3000, eBuffer_Format_Fixed, 1);
    const int empty = CreateBuffer(0, eBuffer_Format_Grow, 4);
    IBuffer* bytes = GetIBuffer(big);
    for (int i = 0; i < 3000; ++i) bytes->GetData()[i] = uint8_t(i * 7);
    // A position other than zero, so that the position word in the reply has something to show.
    bytes->Seek(eBuffer_Start, 17);
    struct Case {
        int id;
        uint32_t page;
        uint32_t offset;
        uint32_t count;
    };
    const Case cases[] = {
        {big, 5, 2048, 952},
        {big, 1, 1024, 1024},
        {big, 0xFFFFFFFFu, 2048, 952},  // far past the end: the last page, not a wrapped offset
        {empty, 0, 0, 0},
    };
    for (const Case& c : cases) {
        m_socket.Serve(Request(16, Word(1) + Word(uint32_t(c.id)) + Word(c.page)));
        const std::string reply = m_socket.Written();
        // Twelve bytes of header, the buffer count, the id and six words of description put the
        // page's bytes at 44. A last page of 952 bytes thus makes a reply of 996.
        ASSERT_EQ(reply.size(), 12 + 4 + 4 + 24 + c.count) << c.page;
        EXPECT_EQ(WordAt(reply, 4), reply.size());
        EXPECT_EQ(WordAt(reply, 12), 1u);
        EXPECT_EQ(WordAt(reply, 16), uint32_t(c.id));
        const uint32_t size = c.id == big ? 3000 : 0;
        // The six words in the order they are sent: size, format, alignment, position, page offset
        // and number of bytes that follow.
        const uint32_t expected[6] = {size, uint32_t(c.id == big ? eBuffer_Format_Fixed : eBuffer_Format_Grow),
                                      uint32_t(c.id == big ? 1 : 4), uint32_t(c.id == big ? 17 : 0), c.offset, c.count};
        for (int w = 0; w < 6; ++w) EXPECT_EQ(WordAt(reply, 20 + 4 * size_t(w)), expected[w]) << c.page << " word " << w;
        if (c.count > 0) {
            EXPECT_EQ(reply.substr(44), std::string(reinterpret_cast<char*>(bytes->GetData()) + c.offset, c.count));
        }
    }
    // No such buffer; a count the request cannot hold is cut to what it holds.
    m_socket.Serve(Request(16, Word(1000) + Word(uint32_t(-5)) + Word(0)));
    // Each buffer asked for takes two words, an id and a page, so the 1000 is cut to 1. For an
    // unknown id, 0xFFFFFFFF stands in place of the whole description.
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(24) + Word(16) + Word(1) + Word(uint32_t(-5)) + Word(0xFFFFFFFFu));
    FreeIBuffer(big);
    FreeIBuffer(empty);
}

TEST_F(ProtocolTest, APingCarriesItsStreamsAndSwitchesProfilerAndRoomSpeed)
{
    g_Profiler.Init(nullptr, 0);
    struct Case {
        int32_t flags;
        bool profiler;
        bool roomSpeedSync;
    };
    // The value 1 in the flags turns the profiler on; the value 2 turns room speed sync off. The
    // four cases cover each combination, and each changes at least one of the two settings from
    // the case before.
    for (const Case& c : {Case{2, false, false}, Case{1, true, true}, Case{3, true, false}, Case{0, false, true}}) {
        // The two samples average 45.5, which the reply carries as the whole number 45.
        Debug_AddFrameSample(30.0f);
        Debug_AddFrameSample(61.0f);
        g_bSendDebuggerOutput = true;
        rel_csol->Output("line %d\n", c.flags);
        g_bSendDebuggerOutput = false;
        Run_Paused = c.flags == 3;
        m_socket.Serve(Request(1, Word(0xABCD0000u + uint32_t(c.flags)) + Word(uint32_t(c.flags))));
        const std::string reply = m_socket.Written();
        EXPECT_EQ(g_Profiler.m_Enabled, c.profiler) << c.flags;
        EXPECT_EQ(g_bRoomSpeedSync, c.roomSpeedSync) << c.flags;
        EXPECT_EQ(WordAt(reply, 4), reply.size());
        EXPECT_EQ(WordAt(reply, 8), 1u);
        EXPECT_EQ(WordAt(reply, 12), c.flags == 3 ? 1u : 0u) << "paused";
        EXPECT_EQ(WordAt(reply, 16), 0xABCD0000u + uint32_t(c.flags)) << "echo";
        EXPECT_EQ(WordAt(reply, 20), 45u) << "the truncated average of the frame rates";
        // Free-memory estimate (4) and engine free bytes (8), then the mirror and the profile.
        const std::string line = "line " + std::to_string(c.flags) + "\n";
        // The line's text differs in each round, so one left over from an earlier ping would show
        // here. The offset 36 is 24 plus the twelve bytes of memory figures.
        EXPECT_EQ(reply.substr(36), Text(line) + Word(0)) << "no frame counted: the profile is a single 0";
    }
    g_bRoomSpeedSync = true;
    g_Profiler.Clean();
}

TEST_F(ProtocolTest, LayerModePingsCarryEachSampleAndTheTags)
{
    // In this mode the ping carries a sample count and the raw floats in place of the average, and
    // tags at the end.
    g_isVarnel = true;
    Debug_AddFrameSample(59.5f);
    Debug_AddTag(eTagName_Game, "Room switch from %s to %s", "a", "b");
    // With the room tag before them, these 4,095 bring the total to 4,096, which is as many as are
    // kept. The one added next is the 4,097th.
    for (int i = 1; i < 4096; ++i) Debug_AddTag(eTagName_User, "%d", i);
    Debug_AddTag(eTagName_User, "dropped");
    m_socket.Serve(Request(1, Word(7) + Word(2)));
    const std::string reply = m_socket.Written();
    EXPECT_EQ(WordAt(reply, 20), 1u);
    float sample = 0;
    std::memcpy(&sample, reply.data() + 24, 4);
    EXPECT_EQ(sample, 59.5f);
    EXPECT_EQ(WordAt(reply, 28), uint32_t(Fps));
    const size_t tags = 32 + 12;
    // The tag count has only two bytes, while WordAt reads four. The cast keeps the low half; the
    // other two bytes already belong to the first tag.
    EXPECT_EQ(uint16_t(WordAt(reply, tags)), 4096) << "the 4097th tag is dropped";
    // The length is given because the tag's name is a two-byte number with a zero byte, where a
    // plain C string would end.
    const std::string first = std::string("\x02\x00", 2) + Text("Room switch from a to b");
    EXPECT_EQ(reply.substr(tags + 2, first.size()), first);

    // The next ping starts empty, and tags are taken again.
    Debug_AddTag(eTagName_Graphics, "Free surface (id %i)", 3);
    m_socket.Serve(Request(1, Word(8) + Word(2)));
    const std::string next = m_socket.Written();
    EXPECT_EQ(WordAt(next, 20), 0u) << "no samples since the last ping";
    const std::string tag = std::string("\x01\x00\x04\x00", 4) + Text("Free surface (id 3)");
    // Without a sample the reply is four bytes shorter, so the tags start at 40 and not at 44. The
    // first two bytes are the count, 1, and the next two the tag's name.
    EXPECT_EQ(next.substr(40, tag.size()), tag);
}

TEST_F(ProtocolTest, TheOutputMirrorDropsALineThatWouldOverfillIt)
{
    TakeMirror();
    const std::string long_line(32000, 'a');
    Debug_BufferOutput(long_line.c_str());
    Debug_BufferOutput(std::string(767, 'b').c_str());  // would bring it to 32,767
    // The line refused just before left no part of itself behind, so this shorter one still fits:
    // 32,000 + 766 = 32,766. After that even a single character is dropped.
    Debug_BufferOutput(std::string(766, 'c').c_str());  // exactly 32,766
    Debug_BufferOutput("d");
    EXPECT_EQ(TakeMirror(), long_line + std::string(766, 'c'));
    EXPECT_EQ(TakeMirror(), "");
}

// Threads that log (audio loading, streaming, the collector's free thread)
// fill the mirror while the ping empties it: every line arrives whole, once,
// and each thread's lines in the order it wrote them.
TEST_F(ProtocolTest, TheOutputMirrorTakesLinesFromManyThreadsWhole)
{
    constexpr int kWriters = 4;
    constexpr int kLines = 4000;
    // A few rounds: a race shows in most rounds, not in every one.
    for (int round = 0; round < 8; ++round) {
        TakeMirror();
        std::atomic<int> running{kWriters};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([w, &running] {
                for (int n = 0; n < kLines; ++n) {
                    char line[64];
                    std::snprintf(line, sizeof line, "writer %d line %05d ..........................\n", w, n);
                    Debug_BufferOutput(line);
                }
                // Counted down only after the writer's last line, so the loop below keeps emptying
                // the mirror for as long as anyone may still be writing.
                --running;
            });
        std::string taken;
        while (running > 0) taken += TakeMirror();
        // The threads are joined before the first ASSERT below. A failing ASSERT returns from the
        // test, and destroying a thread that is still joinable ends the process.
        for (std::thread& t : writers) t.join();
        // Picks up lines written between the loop's last take and the end of the writers.
        taken += TakeMirror();

        int last[kWriters] = {-1, -1, -1, -1};
        int lines = 0;
        for (size_t at = 0; at < taken.size();) {
            const size_t end = taken.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "a cut line at the end";
            const std::string line = taken.substr(at, end - at);
            at = end + 1;
            int w = -1, n = -1;
            char tail[64] = {};
            ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d %63s", &w, &n, tail), 3) << line;
            ASSERT_TRUE(w >= 0 && w < kWriters) << line;
            ASSERT_EQ(std::string(tail), std::string(26, '.')) << line;
            // 20 characters up to the dots and 26 dots. A piece of another line mixed in would
            // change the length or the tail.
            ASSERT_EQ(line.size(), 46u) << line;
            // Numbers must rise but may skip, because a full mirror drops lines. For the same
            // reason the total is only required to be above zero, not 16,000.
            ASSERT_GT(n, last[w]) << "each writer's lines in order, each once: " << line;
            last[w] = n;
            ++lines;
        }
        EXPECT_GT(lines, 0);
    }
}

TEST_F(ProtocolTest, StateCommandsPauseResumeStepAndQuit)
{
    g_Profiler.Init(nullptr, 0);
    // Any value other than -1 will do, so that the pause command's reset can be seen.
    g_SingleStepCurrentLine = 4;
    m_socket.Serve(Request(3));
    EXPECT_TRUE(Run_Paused);
    EXPECT_TRUE(g_Profiler.m_Paused);
    EXPECT_EQ(g_SingleStepCurrentLine, -1);
    m_socket.Serve(Request(4));
    EXPECT_FALSE(Run_Paused);
    EXPECT_FALSE(g_Profiler.m_Paused);
    // Paused again by hand, so that the step command is seen to resume the run as well as to store
    // its step type.
    Run_Paused = true;
    m_socket.Serve(Request(6, Word(2)));
    EXPECT_EQ(g_DebugStepType, 2);
    EXPECT_FALSE(Run_Paused);
    g_DebugStepType = -1;
    g_bSendDebuggerOutput = true;
    m_socket.Serve(Request(20));
    EXPECT_TRUE(g_bKillDebugServer);
    EXPECT_EQ(TakeMirror(), "Got Debugger quit command\n");
    // The flag is global and has to be cleared for the tests that follow.
    g_bKillDebugServer = false;
    EXPECT_EQ(m_socket.Written(), "") << "none of these answers";
    g_Profiler.Clean();
}

// Binds a loopback listener on a port; -1 when the port is taken.
int Occupy(int port)
{
    // The caller owns the returned descriptor. Keeping it open is what keeps the port taken, and
    // closing it gives the port back.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(ProtocolTest, TheServerTriesFivePortsFromTheConfiguredOne)
{
    // Six free ports in a row, found by taking them.
    std::vector<int> taken;
    int base = 0;
    // The process id spreads the starting points, so that test processes running together seldom
    // try the same ports. The loop ends with base set and all six listeners still open, or with
    // base at 0.
    for (int candidate = 20000 + (getpid() % 2000) * 8; candidate < 60000 && base == 0; candidate += 16) {
        // Lets go of the ports from the previous, incomplete attempt before trying the next row.
        for (int fd : taken) close(fd);
        taken.clear();
        for (int p = candidate; p < candidate + 6; ++p) {
            const int fd = Occupy(p);
            if (fd < 0) break;
            taken.push_back(fd);
        }
        if (taken.size() == 6) base = candidate;
    }
    ASSERT_NE(base, 0);
    // base .. base + 3 taken: base + 4 opens.
    close(taken[4]);
    // The sixth port, base + 5, stays free from here on. The second server below must fail all the
    // same, which shows that it stops after five tries.
    close(taken[5]);
    {
        // The block destroys the server, so that base + 4 can be taken again for the second half.
        DbgServer server(true);
        g_DebuggerServerPort = uint32_t(base);
        EXPECT_TRUE(server.Init());
        EXPECT_EQ(g_DebuggerServerPort, uint32_t(base + 4));
    }
    // All five taken: it fails and the port stays at the last one tried.
    taken[4] = Occupy(base + 4);
    ASSERT_GE(taken[4], 0);
    {
        DbgServer server(true);
        // Init moves this variable along as it tries ports, so it has to be set back to the first
        // one.
        g_DebuggerServerPort = uint32_t(base);
        EXPECT_FALSE(server.Init());
        EXPECT_EQ(g_DebuggerServerPort, uint32_t(base + 4));
    }
    // Only five are closed, since taken[5] was closed above and its number may by now belong to
    // another descriptor.
    for (int i = 0; i < 5; ++i) close(taken[size_t(i)]);
    g_DebuggerServerPort = 6502;
}

}  // namespace
}  // namespace debugger_test
