// Peers that misbehave on purpose, over loopback: servers and clients that
// ping and never read, peers that stop reading or read slowly, connections
// that never log in. Each test is bounded in time (a peer that never reads
// gives in after a few seconds, so that code that blocks on it returns late
// instead of never) and checks that every step of the game returns promptly
// (a send: before the test lets the peer read, whatever the machine's load)
// and that what the peer makes the program hold stays under a stated cap.
#include "network_fixture.h"

#include <sys/resource.h>

#include "Files/Code/Code_Error.h"
#include "Files/Networking/WebSocketUtil.h"
#include "support/console_copy.h"
#include "tls_test_server.h"

namespace {

using namespace net_test;

// A step that takes longer than this was held by a peer (one that gives in
// after kGivesInAfterMs); a slow machine may take a good part of it.
constexpr double kStepLimitMs = 2000;
// When a peer that never reads gives in and starts reading.
constexpr int kGivesInAfterMs = 3000;
// A peer the test itself lets read gives in by itself only this late: a call
// that returns while it is still not reading did not wait for it.
constexpr int kHeldUntilLetMs = 20000;
constexpr int64_t kMiB = 1 << 20;
// What a peer that pings and never reads sends: one pong a ping kept would
// be several times the heap cap of the tests, past what the kernel buffers.
constexpr int64_t kFlood = 32 * kMiB;
// How long a flood may take on a slow machine; well before kHeldUntilLetMs.
constexpr int kFloodForAtMostMs = 12000;

const std::string kServerPing = "\x89\x04ping";
// A client's frames are masked: this ping has a key and no payload.
const std::string kClientPing = std::string("\x89\x80\x01\x02\x03\x04", 6);

std::string UpgradeRequest()
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Sends a frame over and over, as much as the socket takes at each call and
// never waiting; a frame the socket cut goes on where it stopped next time.
class Flooder {
public:
    explicit Flooder(const std::string& frame) : m_frameSize(frame.size())
    {
        while (m_block.size() < 65536 + frame.size()) m_block += frame;
    }
    // At most budget bytes; the bytes sent.
    int64_t Send(int fd, int64_t budget)
    {
        int64_t sent = 0;
        while (sent < budget) {
            const size_t length = std::min<size_t>(65536, size_t(budget - sent));
            const ssize_t n = send(fd, m_block.data() + m_phase, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            m_phase = (m_phase + size_t(n)) % m_frameSize;
            sent += n;
        }
        return sent;
    }

private:
    std::string m_block;
    size_t m_frameSize;
    size_t m_phase = 0;
};

// A WebSocket server on a thread of its own: it accepts one client, answers
// its upgrade, then pings it as fast as the socket takes the pings (unless
// told not to) and reads nothing until givesInAfterMs has passed or GiveIn()
// is called; then it only reads, until the client closes.
class PingingServer {
public:
    explicit PingingServer(bool pings = true, int givesInAfterMs = kGivesInAfterMs)
        : m_pings(pings), m_givesInAfterMs(givesInAfterMs), m_thread([this] { Run(); })
    {
    }
    ~PingingServer()
    {
        m_stop = true;
        m_thread.join();
    }
    PingingServer(const PingingServer&) = delete;
    PingingServer& operator=(const PingingServer&) = delete;

    int port() const { return m_listener.port(); }
    void GiveIn() { m_givenIn = true; }
    // Whether it has started reading.
    bool Reading() const { return m_reading; }
    int64_t PingBytes() const { return m_pingBytes; }
    bool Ended() const { return m_ended; }

private:
    void Run()
    {
        const int fd = m_listener.Accept();
        if (fd < 0) return;
        std::string request;
        for (int tries = 0; tries < 2000 && request.find("\r\n\r\n") == std::string::npos && !m_stop; ++tries) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 1) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        const size_t at = request.find("Sec-WebSocket-Key: ");
        if (at == std::string::npos) return;
        const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
        char accept[29];
        WebSocketUtil::AcceptValue(key.data(), int(key.size()), accept);
        const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                               "Connection: Upgrade\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        Flooder pings(kServerPing);
        const auto givesIn = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_givesInAfterMs);
        const auto end = givesIn + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            if (!m_givenIn && std::chrono::steady_clock::now() < givesIn) {
                if (m_pings) m_pingBytes += pings.Send(fd, 4 * kMiB);
            } else {
                m_reading = true;
                char buffer[65536];
                const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    m_ended = true;
                    return;
                }
            }
            pollfd ready{fd, POLLIN, 0};
            poll(&ready, 1, 1);
        }
    }

    PeerListener m_listener;
    bool m_pings;
    int m_givesInAfterMs;
    std::atomic<bool> m_givenIn{false};
    std::atomic<bool> m_reading{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int64_t> m_pingBytes{0};
    std::thread m_thread;
};

// Sends datagrams of size bytes to a loopback port from a thread of its own,
// as fast as the socket takes them, for milliseconds.
class DatagramFlood {
public:
    DatagramFlood(int port, size_t size, int milliseconds) : m_thread([=, this] { Run(port, size, milliseconds); }) {}
    ~DatagramFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    DatagramFlood(const DatagramFlood&) = delete;
    DatagramFlood& operator=(const DatagramFlood&) = delete;
    bool Done() const { return m_done; }

private:
    void Run(int port, size_t size, int milliseconds)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in address = Loopback(port);
        const std::string datagram(size, 'd');
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!m_stop && std::chrono::steady_clock::now() < end)
            sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                   sizeof address);
        close(fd);
        m_done = true;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Connects to a loopback port from another address (127.0.0.2), from a thread
// of its own, perSecond times a second for milliseconds. Each connection is
// closed at once, or kept (at most keep of them) until the storm ends.
class ConnectStorm {
public:
    ConnectStorm(int port, int perSecond, int milliseconds, int keep)
        : m_thread([=, this] { Run(port, perSecond, milliseconds, keep); })
    {
    }
    ~ConnectStorm()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_kept) close(fd);
    }
    ConnectStorm(const ConnectStorm&) = delete;
    ConnectStorm& operator=(const ConnectStorm&) = delete;
    int Made() const { return m_made; }

private:
    void Run(int port, int perSecond, int milliseconds, int keep)
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto end = start + std::chrono::milliseconds(milliseconds);
        const sockaddr_in server = Loopback(port);
        sockaddr_in from = Loopback(0);
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        for (auto now = start; !m_stop && now < end; now = Clock::now()) {
            // As many as are due by now: a late wake-up catches up.
            const auto due = std::chrono::duration<double>(now - start).count() * perSecond;
            while (m_made < due && !m_stop) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0) break;
                bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
                connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
                ++m_made;
                if (int(m_kept.size()) < keep) m_kept.push_back(fd);
                else close(fd);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_made{0};
    std::vector<int> m_kept;
    std::thread m_thread;
};

class HostilePeerTest : public NetworkTest {
protected:
    // A server of the kind (raw, or framed) with one plain client connected
    // to it (a WebSocket client upgraded, a framed one logged in): the
    // accepted connection's slot.
    double RawServerWithClient(int kind, std::unique_ptr<PeerClient>& client, bool raw = true)
    {
        const double server = Real(raw ? "network_create_server_raw" : "network_create_server", {N(kind), N(0), N(4)});
        client = std::make_unique<PeerClient>(ServerPort(int(server)));
        m_seen.clear();
        const bool ws = kind == eSocketType_ws;
        if (ws) {
            client->Send(UpgradeRequest());
            const std::string answer = PumpRead(client->fd(), 129);
            EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
        }
        if (!raw) {
            // The hello and the reply come as they are, or as binary messages of a WebSocket.
            const size_t frame = ws ? 2 : 0;
            EXPECT_EQ(PumpRead(client->fd(), frame + 18).substr(frame), Hello());
            client->Send(ws ? ClientFrame(2, true, ClientAnswer()) : ClientAnswer());
            EXPECT_EQ(PumpRead(client->fd(), frame + 12).substr(frame), ServerReply());
        }
        auto connected = [&]() -> double {
            for (const NetEvent& e : m_seen)
                if (e["type"] == 1 && e["id"] == server) return e["socket"];
            return -1;
        };
        PumpUntil([&](const std::vector<NetEvent>&) { return connected() >= 0; });
        EXPECT_GE(connected(), 0);
        return connected();
    }
};

TEST_F(HostilePeerTest, AServerThatPingsAndNeverReadsHoldsNeitherTheStepNorMemory)
{
    // A client owes one pong for the latest ping, not one per ping.
    constexpr int64_t kHeapCap = 8 * kMiB;
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "connected asynchronously" : "connected blocking");
        PingingServer peer(true, kHeldUntilLetMs);
        const double client = Real("network_create_socket", {N(eSocketType_ws)});
        const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/";
        if (async) {
            ASSERT_EQ(Real("network_connect_raw_async", {N(client), Str(url.c_str()), N(0)}), client);
            const auto events = PumpForEvents(1);
            ASSERT_EQ(events.size(), 1u);
            ASSERT_EQ(events[0]["succeeded"], 1);
        } else {
            ASSERT_EQ(Real("network_connect_raw", {N(client), Str(url.c_str()), N(0)}), 0);
        }
        // The flood goes as fast as the client reads, which a loaded machine
        // slows: the watch ends on the amount pinged, well before the peer
        // would give in by itself.
        StartWatch();
        WatchUntil([&] { return peer.PingBytes() >= kFlood; }, kFloodForAtMostMs / 1000.0);
        EXPECT_FALSE(peer.Reading()) << "the peer never read while it pinged";
        peer.GiveIn();
        EXPECT_LT(m_slowestStepMs, kStepLimitMs);
        EXPECT_LT(m_peakHeapGrowth, kHeapCap);
        EXPECT_GE(peer.PingBytes(), kFlood) << "the peer flooded";
        Call("network_destroy", {N(client)});
    }
}

TEST_F(HostilePeerTest, AClientThatPingsAndNeverReadsCannotHoldTheServersStep)
{
    constexpr int64_t kHeapCap = 8 * kMiB;
    std::unique_ptr<PeerClient> peer;
    const double accepted = RawServerWithClient(eSocketType_ws, peer);
    ASSERT_GE(accepted, 0);
    // Small buffers on both sides: the pongs fill them within a few pings.
    const int small = 4096;
    setsockopt(peer->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(g_SocketPool[int(accepted)].m_pSocket->m_socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    PeerReader late(peer->fd(), kHeldUntilLetMs);
    StartWatch();
    Flooder pings(kClientPing);
    int64_t pinged = 0;
    WatchUntil([&] {
        pinged += pings.Send(peer->fd(), 4 * kMiB);
        return pinged >= kFlood;
    }, kFloodForAtMostMs / 1000.0);
    EXPECT_FALSE(late.Reading()) << "the peer never read while it pinged";
    late.GiveIn();
    EXPECT_LT(m_slowestStepMs, kStepLimitMs);
    EXPECT_LT(m_peakHeapGrowth, kHeapCap);
    EXPECT_GE(pinged, kFlood) << "the peer flooded";
}

TEST_F(HostilePeerTest, AFloodOfSmallPacketsTakesItsShareOfEachStep)
{
    std::unique_ptr<PeerClient> flooder;
    const double accepted = RawServerWithClient(eSocketType_tcp, flooder);
    ASSERT_GE(accepted, 0);
    // 5000 packets in one burst, numbered.
    std::string burst;
    for (uint32_t i = 0; i < 5000; ++i) burst += Framed(Word(i));
    ASSERT_EQ(send(flooder->fd(), burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
    size_t mostInAStep = 0;
    uint32_t next = 0;
    bool inOrder = true;
    StartWatch();
    WatchUntil([&] {
        size_t fromFlooder = 0;
        for (const NetEvent& e : m_seen) {
            if (e["type"] != 3 || e["id"] != accepted) continue;
            ++fromFlooder;
            inOrder = inOrder && e.bytes == Word(next);
            ++next;
        }
        m_seen.clear();
        mostInAStep = std::max(mostInAStep, fromFlooder);
        return next >= 5000;
    }, 30);
    EXPECT_EQ(next, 5000u) << "every packet came";
    EXPECT_TRUE(inOrder);
    // Each step's work is bounded by count (time would depend on the machine).
    EXPECT_LE(mostInAStep, size_t(kMaxMessagesPerStep)) << "no step took more than the share of all";
    // A read's bytes, the messages held past a step, a step's events seen by the test.
    EXPECT_LT(m_peakHeapGrowth, 16 * kMiB);
}

TEST_F(HostilePeerTest, RepliesToAFloodArriveInOrderEvenWhenTheSocketIsDestroyedWithMessagesHeldOver)
{
    std::unique_ptr<PeerClient> flooder;
    const double accepted = RawServerWithClient(eSocketType_tcp, flooder);
    ASSERT_GE(accepted, 0);
    // More packets than a few steps hand on, in one burst, numbered.
    constexpr uint32_t kPackets = 5000;
    std::string burst;
    for (uint32_t i = 0; i < kPackets; ++i) burst += Framed(Word(i));
    ASSERT_EQ(send(flooder->fd(), burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
    // The script echoes each packet; after two steps it sends a last word
    // and destroys the socket while packets are still held over.
    const int reply = BufferOf("0000");
    std::string expected;
    for (int step = 0; step < 2; ++step) {
        for (const NetEvent& e : WatchedStep()) {
            if (e["type"] != 3 || e["id"] != accepted) continue;
            std::memcpy(GetIBuffer(reply)->GetData(), e.bytes.data(), 4);
            EXPECT_EQ(Real("network_send_packet", {N(accepted), N(reply), N(4)}), 16);
            expected += Framed(e.bytes);
        }
    }
    ASSERT_GT(expected.size(), 0u);
    EXPECT_TRUE(g_SocketPool[int(accepted)].m_pSocket->HasBacklog()) << "the flood is still held over";
    std::memcpy(GetIBuffer(reply)->GetData(), "last", 4);
    EXPECT_EQ(Real("network_send_packet", {N(accepted), N(reply), N(4)}), 16);
    expected += Framed("last");
    Call("network_destroy", {N(accepted)});
    std::string got = flooder->Read(expected.size() + 1);
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    EXPECT_TRUE(SeesClose(flooder->fd()));
}

TEST_F(HostilePeerTest, APeerThatNeverReadsItsRepliesIsReadNoFurtherUntilItDoes)
{
    std::unique_ptr<PeerClient> peer;
    const double accepted = RawServerWithClient(eSocketType_tcp, peer);
    ASSERT_GE(accepted, 0);
    // The peer sends 64 KiB packets as fast as the socket takes them and
    // reads nothing; the script echoes every packet.
    const std::string payload(65536, 'q');
    const int reply = BufferOf(payload);
    Flooder packets(Framed(payload));
    int64_t echoed = 0;
    bool closed = false;
    const auto step = [&] {
        packets.Send(peer->fd(), 4 * kMiB);
        for (const NetEvent& e : WatchedStep()) {
            closed = closed || (e["type"] == 2 && e["socket"] == accepted);
            if (e["type"] != 3 || e["id"] != accepted) continue;
            if (Real("network_send_packet", {N(accepted), N(reply), N(int(payload.size()))}) < 0) closed = true;
            echoed += int64_t(payload.size());
        }
        m_seen.clear();
    };
    StartWatch();
    for (int i = 0; i < 300; ++i) step();
    // Reading stopped once a read's worth of replies waited (beside what the
    // OS holds), long before the queue's cap.
    EXPECT_FALSE(closed);
    EXPECT_LT(echoed, kMaxQueuedOutput);
    EXPECT_LE(g_SocketPool[int(accepted)].m_pSocket->m_output.Size(), kMaxStreamRead + g_netBytesPerRead);
    EXPECT_LT(m_slowestStepMs, kStepLimitMs);
    // Once the peer reads, its packets are read again.
    const int64_t before = echoed;
    for (int i = 0; i < 300 && echoed < before + 4 * kMiB; ++i) {
        char sink[65536];
        while (recv(peer->fd(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        step();
    }
    EXPECT_FALSE(closed);
    EXPECT_GE(echoed, before + 4 * kMiB);
}

TEST_F(HostilePeerTest, SendsToAPeerThatNeverReadsReturnAtOnce)
{
    // What one connection may hold unsent: a largest message and a read.
    constexpr int64_t kHeapCap = kMaxNetworkMessage + 4 * kMiB;
    const std::string a(8 * kMiB, 'a'), b(6 * kMiB, 'b');
    const int bufferA = BufferOf(a), bufferB = BufferOf(b);

    // Within the cap: both sends are taken whole and arrive in order once the peer reads.
    {
        PeerListener listener;
        const double client = Real("network_create_socket", {N(eSocketType_tcp)});
        ASSERT_EQ(Real("network_connect_raw", {N(client), Str("127.0.0.1"), N(listener.port())}), 0);
        const int fd = listener.Accept();
        ASSERT_GE(fd, 0);
        const std::string expected = Framed(a) + b;
        PeerReader late(fd, kHeldUntilLetMs, 65536, 0, expected.size());
        StartWatch();
        EXPECT_EQ(Real("network_send_packet", {N(client), N(bufferA), N(int(a.size()))}), double(a.size() + 12));
        EXPECT_EQ(Real("network_send_raw", {N(client), N(bufferB), N(int(b.size()))}), double(b.size()));
        EXPECT_FALSE(late.Reading()) << "the sends waited for the peer";
        late.GiveIn();
        WatchUntil([&] { return late.Count() >= expected.size(); }, 15);
        EXPECT_LT(m_slowestStepMs, kStepLimitMs);
        EXPECT_LT(m_peakHeapGrowth, kHeapCap);
        EXPECT_TRUE(late.Bytes() == expected) << late.Count() << " of " << expected.size() << " bytes";
        Call("network_destroy", {N(client)});
    }
    // Past the cap: a send is refused and the peer is closed, on either end of a stream.
    struct Case {
        const char* what;
        int kind;
        bool accepted;
    } const kCases[] = {{"framed client", eSocketType_tcp, false},
                        {"WebSocket client", eSocketType_ws, false},
                        {"framed server's connection", eSocketType_tcp, true},
                        {"WebSocket server's connection", eSocketType_ws, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PeerListener listener;
        std::unique_ptr<PingingServer> quietServer;
        std::unique_ptr<PeerClient> peer;
        std::unique_ptr<PeerReader> late;
        double client = -1;
        if (c.accepted) {
            client = RawServerWithClient(c.kind, peer);
            ASSERT_GE(client, 0);
            late = std::make_unique<PeerReader>(peer->fd(), kHeldUntilLetMs);
        } else if (c.kind == eSocketType_ws) {
            quietServer = std::make_unique<PingingServer>(false, kHeldUntilLetMs);
            client = Real("network_create_socket", {N(c.kind)});
            const std::string url = "ws://127.0.0.1:" + std::to_string(quietServer->port()) + "/";
            ASSERT_EQ(Real("network_connect_raw", {N(client), Str(url.c_str()), N(0)}), 0);
        } else {
            client = Real("network_create_socket", {N(c.kind)});
            ASSERT_EQ(Real("network_connect_raw", {N(client), Str("127.0.0.1"), N(listener.port())}), 0);
            const int fd = listener.Accept();
            ASSERT_GE(fd, 0);
            late = std::make_unique<PeerReader>(fd, kHeldUntilLetMs);
        }
        StartWatch();
        double refused = 0;
        for (int i = 0; i < 10 && refused == 0; ++i) {
            const double sent = Real("network_send_packet", {N(client), N(bufferB), N(int(b.size()))});
            if (sent < 0) refused = sent;
            WatchedStep();
        }
        EXPECT_FALSE(late != nullptr ? late->Reading() : quietServer->Reading()) << "the sends waited for the peer";
        EXPECT_EQ(refused, -1);
        EXPECT_LT(m_peakHeapGrowth, kHeapCap);
        if (late != nullptr) late->GiveIn();
        else quietServer->GiveIn();
        auto ended = [&] { return late != nullptr ? late->Ended() : quietServer->Ended(); };
        WatchUntil(ended, 10);
        EXPECT_TRUE(ended()) << "the peer was closed";
        if (!c.accepted) Call("network_destroy", {N(client)});
    }
}

TEST_F(HostilePeerTest, ASecureServerThatStopsReadingCannotHoldASend)
{
    tls_test::TlsEchoServer server("localhost", true, kHeldUntilLetMs);
    const double client = Real("network_create_socket", {N(eSocketType_wss)});
    ASSERT_EQ(Real("network_connect_raw", {N(client), Str("wss://localhost/"), N(server.port())}), 0);
    const std::string message(kMiB, 'm');
    const int buffer = BufferOf(message);
    StartWatch();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Real("network_send_raw", {N(client), N(buffer), N(int(message.size())), N(1)}), double(message.size()));
    EXPECT_FALSE(server.StallOver()) << "the sends waited for the server";
    server.GiveIn();
    // Once the server reads again, every message comes back whole.
    std::vector<NetEvent> echoes;
    WatchUntil([&] {
        for (NetEvent& e : m_seen) echoes.push_back(e);
        m_seen.clear();
        return echoes.size() >= 8;
    }, 20);
    EXPECT_LT(m_slowestStepMs, kStepLimitMs);
    ASSERT_EQ(echoes.size(), 8u);
    for (const NetEvent& e : echoes) EXPECT_TRUE(e.bytes == message);
    Call("network_destroy", {N(client)});
}

// The time this thread spent working: a step's own cost, which the machine's
// load does not stretch.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

TEST_F(HostilePeerTest, ASecureServerOfTinyRecordsTakesItsShareOfEachStep)
{
    // A record costs the reader far more than its bytes: a step that read
    // its byte share of one-byte records would read a million of them.
    constexpr double kStepCpuLimitMs = 100;
    struct Case {
        const char* what;
        std::vector<std::string> messages;
        int recordBytes;
    } const kCases[] = {
        {"one message of 256 KiB, a byte a record", {std::string(256 * 1024, 'r')}, 1},
        {"small messages, each in a record of its own", std::vector<std::string>(60000, "c"), 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        tls_test::TlsEchoServer server("localhost");
        server.SendOnUpgrade(c.messages, c.recordBytes);
        const double client = Real("network_create_socket", {N(eSocketType_wss)});
        ASSERT_EQ(Real("network_connect_raw", {N(client), Str("wss://localhost/"), N(server.port())}), 0);
        std::vector<std::string> got;
        double slowestMs = 0;
        int steps = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < c.messages.size() && std::chrono::steady_clock::now() < end) {
            const double start = ThreadCpuMs();
            ProcessNetworking();
            slowestMs = std::max(slowestMs, ThreadCpuMs() - start);
            ++steps;
            for (const NetEvent& e : TakeEvents())
                if (e["type"] == 3) got.push_back(e.bytes);
            poll(nullptr, 0, 1);
        }
        EXPECT_TRUE(got == c.messages) << got.size() << " messages in " << steps << " steps";
        EXPECT_EQ(server.Sent(), int(c.messages.size()));
        EXPECT_LT(slowestMs, kStepCpuLimitMs) << "the slowest of " << steps << " steps";
        Call("network_destroy", {N(client)});
    }
}

TEST_F(HostilePeerTest, IdleConnectsTakeNoIdsAndGoAfterTheConnectTimeOut)
{
    struct Case {
        const char* what;
        int kind;
        bool raw;
        bool upgrades;
    } const kCases[] = {{"framed, never answering the hello", eSocketType_tcp, false, false},
                        {"WebSocket, never asking to upgrade", eSocketType_ws, false, false},
                        {"WebSocket, upgraded and never answering the hello", eSocketType_ws, false, true},
                        {"raw WebSocket, never asking to upgrade", eSocketType_ws, true, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // All connect before any may time out, however slow the machine.
        g_network_connect_timeout = 60000;
        const double server = Real(c.raw ? "network_create_server_raw" : "network_create_server", {N(c.kind), N(0), N(200)});
        ztServer* s = g_SocketPool[int(server)].m_pServer;
        std::vector<std::unique_ptr<PeerClient>> idle;
        for (int i = 0; i < kMaxSockets; ++i) {
            idle.push_back(std::make_unique<PeerClient>(ServerPort(int(server))));
            PumpUntil([&](const std::vector<NetEvent>&) { return s->m_clientCount == i + 1; });
            if (c.upgrades) {
                idle.back()->Send(UpgradeRequest());
                ASSERT_EQ(PumpRead(idle.back()->fd(), 12), "HTTP/1.1 101") << "connection " << i;
            }
        }
        ASSERT_EQ(s->m_clientCount, kMaxSockets);
        g_network_connect_timeout = 400;
        {
            // The game's own sockets still find ids.
            ZTErrorCapture capture;
            const double own = Real("network_create_socket", {N(eSocketType_tcp)});
            EXPECT_GE(own, 0);
            EXPECT_TRUE(capture.messages().empty());
            if (own >= 0) Call("network_destroy", {N(own)});
        }
        StartWatch();
        std::vector<NetEvent> events = WatchUntil([&] { return s->m_clientCount == 0; }, 3);
        EXPECT_EQ(s->m_clientCount, 0) << "idle connections went after the time-out";
        EXPECT_TRUE(events.empty()) << "connections that never logged in raise nothing";
        EXPECT_LT(m_slowestStepMs, kStepLimitMs);
        for (auto& peer : idle) EXPECT_TRUE(SeesClose(peer->fd()));
        for (int i = 0; i < kMaxSockets; ++i)
            if (i != int(server)) {
                EXPECT_FALSE(g_SocketPool[i].m_bInUse) << i;
            }
        Call("network_destroy", {N(server)});
    }
}

TEST_F(HostilePeerTest, PacketsToASlowReaderArriveWholeAndInOrder)
{
    const std::string big(8 * kMiB, 'p');
    const int bigBuffer = BufferOf(big);
    const int tailBuffer = BufferOf("tail");
    auto wsFrame = [](const std::string& payload) {
        int64_t size = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
        WebSocketUtil::EncodeWSPacket(nullptr, size, bytes, int64_t(payload.size()), false, false);
        std::string frame(size_t(size), '\0');
        WebSocketUtil::EncodeWSPacket(reinterpret_cast<uint8_t*>(frame.data()), size, bytes, int64_t(payload.size()), false,
                                      false);
        return frame;
    };
    struct Case {
        const char* what;
        int kind;
    } const kCases[] = {{"framed", eSocketType_tcp}, {"WebSocket", eSocketType_ws}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PeerClient> peer;
        const double accepted = RawServerWithClient(c.kind, peer);
        const std::string expected = c.kind == eSocketType_ws ? wsFrame(Framed(big)) + wsFrame(Framed("tail"))
                                                               : Framed(big) + Framed("tail");
        // 64 KiB every 5 ms once let: the 8 MiB packet takes many steps to leave.
        PeerReader slow(peer->fd(), kHeldUntilLetMs, 65536, 5, expected.size());
        StartWatch();
        EXPECT_EQ(Real("network_send_packet", {N(accepted), N(bigBuffer), N(int(big.size()))}),
                  c.kind == eSocketType_ws ? double(big.size()) : double(big.size() + 12));
        EXPECT_GE(Real("network_send_packet", {N(accepted), N(tailBuffer), N(4)}), 4);
        EXPECT_FALSE(slow.Reading()) << "the sends waited for the peer";
        slow.GiveIn();
        WatchUntil([&] { return slow.Count() >= expected.size() || slow.Ended(); }, 15);
        EXPECT_LT(m_slowestStepMs, kStepLimitMs);
        // The unsent part of the packet, held once.
        EXPECT_LT(m_peakHeapGrowth, int64_t(big.size()) + 2 * kMiB);
        EXPECT_TRUE(slow.Bytes() == expected) << slow.Count() << " of " << expected.size() << " bytes";
    }
}

TEST_F(HostilePeerTest, AWebSocketMessageOfManyPacketsIsHandedOnAShareAStep)
{
    // One message holding 5000 framed packets, numbered, and a message behind it.
    constexpr uint32_t kPackets = 5000;
    std::string packets;
    for (uint32_t i = 0; i < kPackets; ++i) packets += Framed(Word(i));
    const std::string frames = ClientFrame(2, true, packets) + ClientFrame(2, true, Framed("tail"));
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw WebSocket server" : "framed WebSocket server");
        std::unique_ptr<PeerClient> peer;
        const double accepted = RawServerWithClient(eSocketType_ws, peer, raw);
        ASSERT_GE(accepted, 0);
        m_seen.clear();
        peer->Send(frames);
        size_t mostInAStep = 0;
        uint32_t next = 0;
        bool inOrder = true;
        StartWatch();
        WatchUntil([&] {
            size_t inStep = 0;
            for (const NetEvent& e : m_seen) {
                if (e["type"] != 3 || e["id"] != accepted) continue;
                ++inStep;
                inOrder = inOrder && e.bytes == (next < kPackets ? Word(next) : "tail");
                ++next;
            }
            m_seen.clear();
            mostInAStep = std::max(mostInAStep, inStep);
            return next > kPackets;
        }, 30);
        EXPECT_EQ(next, kPackets + 1) << "every packet came, and the message behind them";
        EXPECT_TRUE(inOrder);
        EXPECT_LE(mostInAStep, size_t(kMaxMessagesPerStep)) << "no step took more than the share of all";
    }
}

TEST_F(HostilePeerTest, ConnectionsStillLoggingInHoldLittle)
{
    // Each peer claims a message of 16,000,000 bytes and goes on to send
    // 1 MiB of it, as fast as its socket takes it, without ever logging in.
    constexpr int kPeers = 4;
    const std::string filler(65536, 'f');
    struct Case {
        const char* what;
        int kind;
        std::string claim;
    } const kCases[] = {
        {"framed, never answering the hello", eSocketType_tcp, Word(kFramedMagic) + Word(kFramedHeaderSize) + Word(16000000)},
        {"WebSocket, upgraded and never answering the hello", eSocketType_ws, ClientFrame(2, true, "", 16000000)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const double server = Real("network_create_server", {N(c.kind), N(0), N(16)});
        ztServer* s = g_SocketPool[int(server)].m_pServer;
        std::vector<std::unique_ptr<PeerClient>> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<PeerClient>(ServerPort(int(server))));
            if (c.kind == eSocketType_ws) {
                peers.back()->Send(UpgradeRequest());
                ASSERT_EQ(PumpRead(peers.back()->fd(), 129).rfind("HTTP/1.1 101", 0), 0u);
            }
            ASSERT_EQ(PumpRead(peers.back()->fd(), (c.kind == eSocketType_ws ? 2 : 0) + 18).size(),
                      (c.kind == eSocketType_ws ? 2u : 0u) + 18);
        }
        StartWatch();
        std::vector<int64_t> sent(kPeers, 0);
        std::vector<bool> closed(kPeers, false);
        for (auto& peer : peers) peer->Send(c.claim);
        const auto events = WatchUntil([&] {
            bool all = true;
            for (int i = 0; i < kPeers; ++i) {
                const int fd = peers[size_t(i)]->fd();
                ssize_t n = 0;
                if (!closed[size_t(i)] && sent[size_t(i)] < kMiB) {
                    n = send(fd, filler.data(), size_t(std::min<int64_t>(65536, kMiB - sent[size_t(i)])),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) sent[size_t(i)] += n;
                } else if (!closed[size_t(i)]) {
                    char byte;
                    n = recv(fd, &byte, 1, MSG_DONTWAIT);
                }
                closed[size_t(i)] = closed[size_t(i)] || n == 0 || (n < 0 && errno != EAGAIN);
                all = all && closed[size_t(i)];
            }
            return all;
        }, 5);
        for (int i = 0; i < kPeers; ++i) EXPECT_TRUE(closed[size_t(i)]) << "peer " << i << " was closed";
        EXPECT_TRUE(events.empty()) << "connections that never logged in raise nothing";
        EXPECT_EQ(s->m_clientCount, 0);
        EXPECT_LT(m_peakHeapGrowth, kMiB);
        Call("network_destroy", {N(server)});
    }
}

TEST_F(HostilePeerTest, ADatagramFloodTakesItsShareOfAStep)
{
    struct Case {
        const char* what;
        bool server;
        int size;
    } const kCases[] = {{"a socket, small datagrams", false, 16},
                        {"a socket, large datagrams", false, 32768},
                        {"a server, small datagrams", true, 16},
                        {"a server, large datagrams", true, 32768}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const double s = c.server ? Real("network_create_server", {N(eSocketType_udp), N(0), N(4)})
                                  : Real("network_create_socket_ext", {N(eSocketType_udp), N(0)});
        m_seen.clear();
        size_t most = 0;
        int64_t mostBytes = 0;
        size_t total = 0;
        {
            DatagramFlood flood(PortOf(GetSlotSocket(int(s))->m_socket), size_t(c.size), 400);
            WatchUntil([&] {
                size_t count = 0;
                int64_t bytes = 0;
                for (const NetEvent& e : m_seen) {
                    if (e["id"] != s) continue;
                    ++count;
                    bytes += int64_t(e["size"]);
                }
                m_seen.clear();
                most = std::max(most, count);
                mostBytes = std::max(mostBytes, bytes);
                total += count;
                return flood.Done();
            }, 5);
        }
        EXPECT_GT(total, 0u);
        EXPECT_LE(most, size_t(kMaxMessagesPerStep));
        EXPECT_LE(mostBytes, kMaxStreamRead + c.size);
        Call("network_destroy", {N(s)});
    }
}

TEST_F(HostilePeerTest, EverySourceHasItsShareOfAStep)
{
    // Three sources flood at once: a datagram server, a stream that sent
    // 5000 packets in one burst and a WebSocket connection that sent them in
    // one message. A quiet stream sends one packet at a time.
    const double datagrams = Real("network_create_server", {N(eSocketType_udp), N(0), N(4)});
    std::unique_ptr<PeerClient> stream, websocket, quiet;
    const double streamId = RawServerWithClient(eSocketType_tcp, stream);
    const double websocketId = RawServerWithClient(eSocketType_ws, websocket);
    const double quietId = RawServerWithClient(eSocketType_tcp, quiet);
    ASSERT_GE(std::min({streamId, websocketId, quietId}), 0);
    std::string burst;
    for (uint32_t i = 0; i < 5000; ++i) burst += Framed(Word(i));
    DatagramFlood flood(ServerPort(int(datagrams)), 16, 2000);
    stream->Send(burst);
    websocket->Send(ClientFrame(2, true, burst));
    m_seen.clear();
    size_t most = 0;
    int waitedMost = 0;
    for (int round = 0; round < 20; ++round) {
        const std::string word = Word(uint32_t(round));
        quiet->Send(Framed(word));
        int waited = 0;
        for (bool came = false; !came && waited < 50; ++waited) {
            const auto events = WatchedStep();
            most = std::max(most, events.size());
            for (const NetEvent& e : events) came = came || (e["id"] == quietId && e.bytes == word);
        }
        waitedMost = std::max(waitedMost, waited);
    }
    EXPECT_LE(most, size_t(kMaxMessagesPerStep)) << "no step took more than its total";
    EXPECT_LE(waitedMost, 2) << "the quiet stream's packets came in the step they arrived, or the next";
}

TEST_F(HostilePeerTest, AConnectStormLeavesRoomForAWellBehavedClient)
{
    // The kept connections of the storm and the server's ends of them need descriptors.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    const int keep = int(std::min<rlim_t>(1200, (files.rlim_cur - 256) / 2));
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep = std::chrono::microseconds(16667);
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "connects kept idle" : "connects closed at once");
        const double server = Real("network_create_server", {N(eSocketType_tcp), N(0), N(1000)});
        // 800 connects a second for 1.5 s; 0.25 s into the storm a client
        // from another address connects and logs in, as the game steps at 60 Hz.
        ConnectStorm storm(ServerPort(int(server)), 800, 1500, kept ? keep : 0);
        const auto start = Clock::now();
        int good = -1;
        int goodPort = 0;
        Clock::time_point connected;
        std::string hello;
        double loginMs = -1;
        for (auto tick = start; loginMs < 0 && Clock::now() - start < std::chrono::seconds(4); tick += kStep) {
            if (good < 0 && Clock::now() - start >= std::chrono::milliseconds(250)) {
                good = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                const sockaddr_in address = Loopback(ServerPort(int(server)));
                connect(good, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                goodPort = PortOf(good);
                connected = Clock::now();
            }
            ProcessNetworking();
            for (const NetEvent& e : TakeEvents())
                if (e["type"] == 1 && e["other_port"] == goodPort)
                    loginMs = std::chrono::duration<double, std::milli>(Clock::now() - connected).count();
            if (good >= 0 && hello.size() < 18) {
                char buffer[18];
                const ssize_t n = recv(good, buffer, 18 - hello.size(), MSG_DONTWAIT);
                if (n > 0) hello.append(buffer, size_t(n));
                if (hello.size() == 18) {
                    const std::string answer = ClientAnswer();
                    EXPECT_EQ(send(good, answer.data(), answer.size(), MSG_NOSIGNAL), 16);
                }
            }
            std::this_thread::sleep_until(tick + kStep);
        }
        EXPECT_GE(storm.Made(), 150) << "the storm was under way";
        EXPECT_EQ(hello, Hello());
        EXPECT_GE(loginMs, 0) << "the client logged in";
        EXPECT_LT(loginMs, 1000);
        if (good >= 0) close(good);
        Call("network_destroy", {N(server)});
    }
}

TEST_F(HostilePeerTest, IdleRawPeersGoAfterTheConnectTimeOut)
{
    // Raw peers connect until every id is taken; one of them speaks.
    g_network_connect_timeout = 60000;
    const double server = Real("network_create_server_raw", {N(eSocketType_tcp), N(0), N(100)});
    ztServer* s = g_SocketPool[int(server)].m_pServer;
    std::vector<std::unique_ptr<PeerClient>> peers;
    while (peers.size() < size_t(kMaxAcceptedSockets)) {
        peers.push_back(std::make_unique<PeerClient>(ServerPort(int(server))));
        PumpUntil([&](const std::vector<NetEvent>&) { return s->m_clientCount == int(peers.size()); });
    }
    ASSERT_EQ(s->m_clientCount, kMaxAcceptedSockets) << "the peers hold every id they may";
    peers[0]->Send("hello");
    PumpForEvents(1);
    g_network_connect_timeout = 300;
    m_seen.clear();
    const auto events = WatchUntil([&] { return s->m_clientCount == 1; }, 3);
    int disconnects = 0;
    for (const NetEvent& e : events) disconnects += e["type"] == 2 && e["id"] == server;
    EXPECT_EQ(disconnects, kMaxAcceptedSockets - 1) << "scripts hear of every idle peer going";
    EXPECT_EQ(s->m_clientCount, 1) << "the peer that spoke stays";
    {
        ZTErrorCapture capture;
        const double own = Real("network_create_socket", {N(eSocketType_tcp)});
        EXPECT_GE(own, 0);
        EXPECT_TRUE(capture.messages().empty());
    }
    for (size_t i = 1; i < peers.size(); ++i) EXPECT_TRUE(SeesClose(peers[i]->fd())) << i;
}

TEST_F(HostilePeerTest, PeersThatSpeakCannotTakeTheIdsKeptForTheGame)
{
    struct Case {
        const char* what;
        bool raw;
        std::string sent;  // by each peer at once
    } const kCases[] = {{"raw, each peer sends one byte", true, "x"},
                        {"framed, each peer logs in", false, ClientAnswer()}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        g_network_connect_timeout = 300;
        const double server =
            Real(c.raw ? "network_create_server_raw" : "network_create_server", {N(eSocketType_tcp), N(0), N(100)});
        ztServer* s = g_SocketPool[int(server)].m_pServer;
        std::vector<std::unique_ptr<PeerClient>> peers;
        for (int i = 0; i < 70; ++i) {
            peers.push_back(std::make_unique<PeerClient>(ServerPort(int(server))));
            peers.back()->Send(c.sent);
        }
        // Well past the connect time-out: what stays, stays.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            ProcessNetworking();
            TakeEvents();
            poll(nullptr, 0, 1);
        }
        int held = 0;
        for (const SSocketSlot& slot : g_SocketPool) held += slot.m_bInUse && slot.m_bAccepted;
        EXPECT_EQ(held, kMaxAcceptedSockets);
        EXPECT_EQ(s->m_clientCount, kMaxAcceptedSockets);
        {
            // Every id the peers may not hold is the game's.
            ZTErrorCapture capture;
            std::vector<double> own;
            for (double id; (id = Real("network_create_socket", {N(eSocketType_udp)})) >= 0;) own.push_back(id);
            EXPECT_EQ(int(own.size()), kMaxSockets - kMaxAcceptedSockets - 1) << "beside the server";
            for (const double id : own) Call("network_destroy", {N(id)});
        }
        int refused = 0;
        for (auto& peer : peers) {
            char bytes[64];
            const ssize_t n = recv(peer->fd(), bytes, sizeof bytes, MSG_DONTWAIT);
            const std::string text = n > 0 ? std::string(bytes, size_t(n)) : "";
            refused += text.size() >= 6 && text.compare(text.size() - 6, 6, kHandshakeRefusal) == 0;
        }
        EXPECT_EQ(refused, 70 - kMaxAcceptedSockets);
        Call("network_destroy", {N(server)});
    }
}

}  // namespace
