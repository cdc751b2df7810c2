// Reliable UDP between loopback sockets: lost datagrams and acknowledgements,
// duplicates, checksums, resends one per step, acknowledgement rings, which
// acknowledgements may cancel a packet, peers that go idle, and peers that
// never acknowledge or outlive their socket.
#include "network_fixture.h"

#include "Files/Networking/ReliableUDP.h"
#include "Files/Support/Support_Hash.h"
#include "support/console_copy.h"

namespace {

using namespace net_test;

// Builds a datagram as the reliable layer expects it: 4 bytes of checksum, the type byte, 3 zero
// bytes, a 4-byte id unless the type is unreliable, then the payload. A reliable "abc" is 12 + 3 =
// 15 bytes, an unreliable one 8 + 3 = 11.
std::string Packet(uint8_t type, uint32_t id, const std::string& payload)
{
    // The zero word holds the checksum's place, so the offsets are already final when the checksum
    // is computed. It covers everything from byte 4 on and then replaces these four bytes.
    std::string bytes = Word(0) + std::string(1, char(type)) + std::string(3, '\0');
    if (type != kRelyUnreliable) bytes += Word(id);
    bytes += payload;
    const std::string crc = Word(CalcCRC(reinterpret_cast<const unsigned char*>(bytes.data()) + 4, int(bytes.size()) - 4));
    return crc + bytes.substr(4);
}

// A plain datagram socket whose reads never wait.
struct Listener {
    Listener() : fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        const sockaddr_in address = Loopback(0);
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        port = PortOf(fd);
    }
    ~Listener() { close(fd); }
    // The next datagram already delivered, or "<none>".
    std::string Take()
    {
        // Larger than the largest UDP datagram, so nothing is cut off and sizes can be compared
        // exactly.
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n >= 0 ? std::string(buffer, size_t(n)) : "<none>";
    }
    int fd;
    int port;
};

int Unacknowledged()
{
    int count = 0;
    for (SRelyEntry* e = g_reliableHead; e != nullptr; e = e->m_pNext) ++count;
    return count;
}

// Makes every unacknowledged packet overdue.
void Backdate()
{
    // Moves the send times back by 10 seconds, in microseconds, which is more than the 3 seconds
    // of resend time that SetUp sets. Repeated calls add up.
    for (SRelyEntry* e = g_reliableHead; e != nullptr; e = e->m_pNext) e->m_sendTime -= 10 * 1000000LL;
}

// Drops the first datagram of one type arriving on one socket.
int g_dropSocket = -1;
uint8_t g_dropType = 0;
// Both a count and a latch: once it is 1, DropFirst lets everything through, so it must be set
// back to 0 before another drop.
int g_dropped = 0;
// Installed as g_pRelyDropIncoming, where returning true discards the datagram. The size test has
// to come before data[4], the type byte behind the checksum, because a datagram may be shorter
// than five bytes.
bool DropFirst(int socketId, const uint8_t* data, int size)
{
    if (g_dropped > 0 || socketId != g_dropSocket || size < 5 || data[4] != g_dropType) return false;
    ++g_dropped;
    return true;
}

class ReliableUdpTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // These times are globals that some tests change, so they are set again before each test.
        g_rely_resend_time = 3.0f;
        g_ack_send_time = 1.0f;
        g_pRelyDropIncoming = nullptr;
        g_dropped = 0;
    }
    void TearDown() override
    {
        // Also runs after a test that stopped at a failed ASSERT, so DropFirst does not stay
        // installed.
        g_pRelyDropIncoming = nullptr;
        NetworkTest::TearDown();
    }
    // Option 2 turns on the socket's reliable flag. The port is left to the system, so tests ask
    // PortOfSlot where to send.
    double ReliableSocket()
    {
        const double s = Real("network_create_socket_ext", {N(eSocketType_udp), N(0)});
        Call("network_set_config", {N(2), N(s)});
        return s;
    }
    static int PortOfSlot(double s) { return PortOf(g_SocketPool[int(s)].m_pSocket->m_socket); }
};

TEST_F(ReliableUdpTest, APacketIsDeliveredOnceWhateverIsLost)
{
    struct Case {
        const char* what;
        bool atReceiver;  // else at the sender
        uint8_t type;
    } const kCases[] = {{"the data is lost once", true, kRelyReliable}, {"the acknowledgement is lost once", false, kRelyAck}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ConsoleCopy console;
        const double a = ReliableSocket();
        const double b = ReliableSocket();
        // With no delay for acknowledgements, the loop below need not wait for SetUp's one second
        // to pass.
        RelyConfig("ack_send_time", "0");
        g_dropped = 0;
        // Data travels to b and its acknowledgement back to a, so the drop is set on the socket
        // where the chosen type arrives.
        g_dropSocket = int(c.atReceiver ? b : a);
        g_dropType = c.type;
        g_pRelyDropIncoming = DropFirst;

        // Read before sending, because the send uses this value as the packet's id and moves the
        // counter on.
        const int id = g_nextPacketId;
        EXPECT_EQ(Real("network_send_udp", {N(a), Str("localhost"), N(PortOfSlot(b)), N(BufferOf("once")), N(4)}), 4);
        int delivered = 0;
        // The packet leaves the list once its acknowledgement has been handled, which ends the
        // loop. Backdating after each step makes a resend due in the next one without real
        // waiting, and the limit of 2000 steps turns a packet that is never acknowledged into a
        // failure instead of a hang.
        for (int step = 0; step < 2000 && RelyFindPacket(id) != nullptr; ++step) {
            ProcessNetworking();
            for (const NetEvent& e : TakeEvents()) delivered += e["id"] == b && e.bytes == "once";
            Backdate();
        }
        EXPECT_EQ(RelyFindPacket(id), nullptr) << "acknowledged";
        EXPECT_EQ(g_dropped, 1);
        EXPECT_EQ(delivered, 1);
        // When the acknowledgement is lost, a sends the data again and b gets it twice. The second
        // copy must show up as this console line and not as a second event.
        if (!c.atReceiver) {
            EXPECT_NE(console.Text().find("Already received packet " + std::to_string(id)), std::string::npos);
        }
        g_pRelyDropIncoming = nullptr;
        Call("network_destroy", {N(a)});
        Call("network_destroy", {N(b)});
        // The second case starts without packets or peer records from the first, even though its
        // sockets may get the same ids.
        RelyClearList();
        RelyClearPeers();
    }
}

TEST_F(ReliableUdpTest, DatagramsThatBreakTheHeaderAreDropped)
{
    ConsoleCopy console;
    const double b = ReliableSocket();
    PeerDatagram sender;
    std::string flipped = Packet(kRelyReliable, 7, "payload");
    // Byte 14 is the third payload byte, as the header fills bytes 0 to 11. The "y" of "payload"
    // becomes "x" while the checksum still belongs to the old text.
    flipped[14] ^= 1;
    struct Case {
        const char* what;
        std::string datagram;
        const char* console;
    } const kCases[] = {
        {"a plain sender's bytes", "hello, plain", "crc on incoming packet from 127.0.0.1"},
        {"a flipped bit", flipped, "crc on incoming packet"},
        {"an unknown type", Packet(7, 8, "x"), "malformed packet from 127.0.0.1"},
        {"shorter than any header", "abc", nullptr},
        {"a reliable header cut short", Packet(kRelyUnreliable, 0, "").substr(0, 4) + std::string(1, '\1') + "\0\0\0", nullptr},
    };
    for (const Case& c : kCases) {
        // The order matters: the bad datagram goes first, so the single event that follows must be
        // "next" and shows that the bad one neither raised an event nor blocked the socket.
        sender.SendTo(PortOfSlot(b), c.datagram);
        // A valid unreliable packet behind shows that the one before was taken.
        sender.SendTo(PortOfSlot(b), Packet(kRelyUnreliable, 0, "next"));
        const auto events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].bytes, "next") << c.what;
        if (c.console != nullptr) {
            EXPECT_NE(console.Text().find(c.console), std::string::npos) << c.what;
        }
    }
}

// Three packets are made overdue together, and each RelyTick may send just one of them, oldest id
// first. A resend renews the packet's send time, which is why the fourth tick sends nothing.
TEST_F(ReliableUdpTest, OverduePacketsAreResentOnePerStep)
{
    const double a = ReliableSocket();
    Listener peer;
    const int first = g_nextPacketId;
    // 100 bytes asked for from a 3-byte buffer: the buffer's bytes go.
    for (const char* text : {"abc", "def", "ghi"})
        EXPECT_EQ(Real("network_send_udp", {N(a), Str("localhost"), N(peer.port), N(BufferOf(text)), N(100)}), 3);
    // 15 is the 12-byte header plus the 3 bytes the buffer holds, not the 100 asked for.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.Take().size(), 15u);
    // The packet was sent to "localhost", but the entry keeps the resolved address.
    EXPECT_EQ(g_reliableHead->m_pAddress, std::string("127.0.0.1"));

    Backdate();
    for (int step = 0; step < 3; ++step) {
        RelyTick();
        const std::string resent = peer.Take();
        ASSERT_EQ(resent.size(), 15u) << step;
        // The id is at byte 8, behind the checksum and the type word. A resend keeps its first id,
        // so the receiver can recognise a copy.
        EXPECT_EQ(NetReadWord(reinterpret_cast<const uint8_t*>(resent.data()) + 8), uint32_t(first + step));
        EXPECT_EQ(peer.Take(), "<none>") << step;
    }
    RelyTick();
    EXPECT_EQ(peer.Take(), "<none>") << "every packet was just resent";
    // Resending removes nothing from the list; the three packets still wait for acknowledgement.
    EXPECT_EQ(Unacknowledged(), 3);
}

// A script that deletes a buffer id twice frees the packet kept for resending
// that took the id in between, and its next buffer may take the id again: no
// resend sends that buffer's bytes, and dropping the packet never frees it.
TEST_F(ReliableUdpTest, AStaleDeleteOfAKeptPacketLeavesTheScriptsNextBufferAlone)
{
    const double a = ReliableSocket();
    Listener peer;
    ASSERT_EQ(Real("network_send_udp", {N(a), Str("127.0.0.1"), N(peer.port), N(BufferOf("abc")), N(3)}), 3);
    EXPECT_EQ(peer.Take().size(), 15u);
    ASSERT_NE(g_reliableHead, nullptr);
    const int kept = g_reliableHead->m_bufferId;
    // Plays the script's second delete, which now hits the buffer that the reliable layer keeps
    // under this id.
    FreeIBuffer(kept);
    IBuffer* mine = GetIBuffer(BufferOf("a script's own bytes"));
    // The rest of the test means something only if the new buffer really took the kept id, so it
    // stops here otherwise.
    ASSERT_EQ(mine, GetIBuffer(kept)) << "the lowest free id is taken again";
    // Marks the whole buffer as used, so a resend cannot stay away merely because there was
    // nothing to send.
    mine->m_UsedSize = mine->GetSize();

    ConsoleCopy console;
    Backdate();
    RelyTick();
    EXPECT_EQ(peer.Take(), "<none>") << "nothing of the script's buffer goes out";
    EXPECT_EQ(Unacknowledged(), 0) << "a packet whose bytes are gone cannot be resent";
    EXPECT_NE(console.Text().find("dropped"), std::string::npos) << console.Text();
    EXPECT_EQ(GetIBuffer(kept), mine) << "the script's buffer stays";
}

TEST_F(ReliableUdpTest, AcknowledgementsCancelOnlyTheirPeersPackets)
{
    const double a = ReliableSocket();
    Listener peer;
    ASSERT_EQ(Real("network_send_udp", {N(a), Str("127.0.0.1"), N(peer.port), N(BufferOf("x")), N(1)}), 1);
    // The send has already moved the counter on, so the packet's id is one less.
    const uint32_t id = uint32_t(g_nextPacketId - 1);
    struct Case {
        const char* what;
        std::string ids;
        int socket;
        int port;
        // The number of packets left after this row. The rows run against the same single packet,
        // so the one that cancels it has to stay last.
        int remaining;
    } const kCases[] = {
        {"no ids", "", int(a), peer.port, 1},
        {"from another port", Word(id), int(a), peer.port + 1, 1},
        {"on another socket", Word(id), int(a) + 1, peer.port, 1},
        {"from the peer", Word(999) + Word(id), int(a), peer.port, 0},
    };
    // Each acknowledgement gets its own id, 5000 to 5003, so none is taken for a copy of an
    // earlier one.
    uint32_t ownId = 5000;
    for (const Case& c : kCases) {
        std::string packet = Packet(kRelyAck, ownId++, c.ids);
        int size = int(packet.size());
        // An acknowledgement carries nothing for the script, so the filter returns null whether or
        // not it cancelled a packet. In the last row the unknown id 999 comes first and must not
        // stop the real id behind it from being handled.
        EXPECT_EQ(RelyFilterIncomingPacket(c.socket, reinterpret_cast<uint8_t*>(packet.data()), &size, "127.0.0.1", c.port),
                  nullptr);
        EXPECT_EQ(Unacknowledged(), c.remaining) << c.what;
        // The acknowledgement's own id waits to be acknowledged in turn.
        SRelyAck* sender = RelyAckFindClient("127.0.0.1", c.port, c.socket);
        ASSERT_NE(sender, nullptr) << c.what;
        // At least one, not exactly one: the first and last rows come from the same address, port
        // and socket, so 5000 and 5003 can wait in one record.
        EXPECT_GE(RelyAckNumPackets(sender), 1) << c.what;
    }
}

TEST_F(ReliableUdpTest, AFullRingIsAcknowledgedAtOnceAndIdlePeersGo)
{
    const double b = ReliableSocket();
    Listener peer;
    // The ring holds 254 ids, so 253 of them leave it one short and nothing is sent yet.
    for (int id = 1; id <= 253; ++id) ASSERT_TRUE(RelyAckAdd(int(b), "127.0.0.1", peer.port, id));
    EXPECT_EQ(peer.Take(), "<none>");
    // A repeated id is refused and takes no place in the ring. Otherwise 17 would have filled it,
    // and the next new id would not be the one that triggers the acknowledgement.
    EXPECT_FALSE(RelyAckAdd(int(b), "127.0.0.1", peer.port, 17)) << "a duplicate";
    ASSERT_TRUE(RelyAckAdd(int(b), "127.0.0.1", peer.port, 254));
    const std::string ack = peer.Take();
    // 12 bytes of header and 254 ids of 4 bytes make 1028 bytes.
    ASSERT_EQ(ack.size(), 12u + 254 * 4);
    EXPECT_EQ(ack[4], char(kRelyAck));
    const auto* bytes = reinterpret_cast<const uint8_t*>(ack.data());
    // The ids follow in order of arrival: id 1 at byte 12, id 254 at byte 12 + 253 * 4 = 1024.
    for (int i = 0; i < 254; ++i) ASSERT_EQ(NetReadWord(bytes + 12 + i * 4), uint32_t(i + 1));
    SRelyAck* sender = RelyAckFindClient("127.0.0.1", peer.port, int(b));
    ASSERT_NE(sender, nullptr);
    // Sending empties the ring but keeps the peer's record, which goes later, after a long
    // silence.
    EXPECT_EQ(RelyAckNumPackets(sender), 0);

    // Quiet for far longer than any resend: the record goes.
    sender->m_lastHeard -= 600 * 1000000LL;
    RelyTick();
    EXPECT_EQ(RelyAckFindClient("127.0.0.1", peer.port, int(b)), nullptr);
}

TEST_F(ReliableUdpTest, ADestroyedSocketsPacketsNeverReachTheSocketThatTakesItsId)
{
    const double a = ReliableSocket();
    Listener silent;
    ASSERT_EQ(Real("network_send_udp", {N(a), Str("127.0.0.1"), N(silent.port), N(BufferOf("SECRET-FOR-OLD-PEER")), N(19)}),
              19);
    // Gives the socket a peer record with an id still to be acknowledged, so destroying it has
    // both kinds of state to clear.
    ASSERT_TRUE(RelyAckAdd(int(a), "127.0.0.1", silent.port, 77));
    Call("network_destroy", {N(a)});
    EXPECT_EQ(Unacknowledged(), 0) << "its packets went with it";
    EXPECT_EQ(RelyAckFindClient("127.0.0.1", silent.port, int(a)), nullptr) << "and its peers' records";

    // A stream socket takes the id, even with the reliable flag set on it.
    PeerListener listener;
    const double t = Real("network_create_socket", {N(eSocketType_tcp)});
    // The test depends on the new socket getting the old id, since leftovers are matched by that
    // number.
    ASSERT_EQ(t, a);
    ASSERT_EQ(Real("network_connect_raw", {N(t), Str("127.0.0.1"), N(listener.port())}), 0);
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    Call("network_set_config", {N(2), N(t)});
    EXPECT_LT(Real("network_send_udp", {N(t), Str("127.0.0.1"), N(silent.port), N(BufferOf("RELIABLE-ON-A-STREAM")), N(20)}),
              0);
    // Each round makes whatever is still kept overdue and then runs a step, so a packet left from
    // the old socket would be sent by now.
    for (int i = 0; i < 5; ++i) {
        Backdate();
        ProcessNetworking();
        TakeEvents();
    }
    pollfd readable{fd, POLLIN, 0};
    // Waits up to 100 ms for bytes on the accepted connection; 0 means that none came.
    EXPECT_EQ(poll(&readable, 1, 100), 0) << "nothing reliable reaches a stream";
}

TEST_F(ReliableUdpTest, APeerThatNeverAcknowledgesGrowsNothing)
{
    constexpr int64_t kHeapCap = 256 * 1024;
    // A sender of reliable packets that never acknowledges the acknowledgements.
    {
        const double b = ReliableSocket();
        Listener sender;
        const sockaddr_in to = Loopback(PortOfSlot(b));
        StartWatch();
        uint32_t id = 1;
        int acks = 0;
        for (int round = 0; round < 60; ++round) {
            // 2540 is ten full rings of 254, so 60 rounds send 152400 packets, enough for 600 full
            // acknowledgements.
            for (int i = 0; i < 2540; ++i, ++id) {
                const std::string packet = Packet(kRelyReliable, id, "data");
                sendto(sender.fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                // Steps after each 500 packets keep the receiving socket's queue short, so that
                // fewer datagrams are lost before they are read.
                if (i % 500 == 499) WatchedStep(false);
            }
            WatchedStep(false);
            // Emptying the sender's own queue each round makes room for further acknowledgements
            // while they are counted.
            for (std::string ack; (ack = sender.Take()) != "<none>";) acks += ack.size() > 4 && ack[4] == char(kRelyAck);
        }
        // Well below the 600 possible, because UDP may drop datagrams even on loopback.
        EXPECT_GT(acks, 100) << "the packets were acknowledged";
        EXPECT_EQ(Unacknowledged(), 0) << "acknowledgements are not kept for resending";
        EXPECT_LT(m_peakHeapGrowth, kHeapCap);
        Call("network_destroy", {N(b)});
    }
    // A receiver that never acknowledges: the packets kept for it have a cap
    // and a number of resends, and then go.
    {
        const double a = ReliableSocket();
        Listener silent;
        // One buffer serves all 3000 sends, so heap growth comes from what the layer keeps and not
        // from the test's own buffers.
        const int one = BufferOf("x");
        StartWatch();
        int refused = 0;
        for (int i = 0; i < 3000; ++i)
            refused += Real("network_send_udp", {N(a), Str("127.0.0.1"), N(silent.port), N(one), N(1)}) < 0;
        EXPECT_GT(refused, 0) << "sends past the cap are refused";
        // A refused send must leave no entry behind, so the list cannot be longer than the number
        // of accepted sends.
        EXPECT_LE(Unacknowledged(), 3000 - refused);
        EXPECT_LT(m_peakHeapGrowth, 4 * 1024 * 1024);
        // Each pass runs as many ticks as there were packets at its start, since one tick resends
        // one packet. If the layer never gave up, the loop would end after 100 passes and the
        // check below would fail.
        for (int resend = 0; resend < 100 && Unacknowledged() > 0; ++resend) {
            // Every kept packet overdue, resent one per step.
            for (int k = Unacknowledged(); k > 0; --k) {
                Backdate();
                RelyTick();
            }
        }
        EXPECT_EQ(Unacknowledged(), 0) << "unanswered packets are given up";
        Call("network_destroy", {N(a)});
    }
    // Senders from ever new ports: the records of peers have a cap.
    {
        const double b = ReliableSocket();
        for (int port = 1; port <= 5000; ++port) RelyAckAdd(int(b), "127.0.0.1", port, 1);
        int peers = 0;
        for (SRelyAck* p = g_ack_head; p != nullptr; p = p->m_pNext) ++peers;
        EXPECT_LE(peers, kRelyMaxPeers);
    }
}

TEST_F(ReliableUdpTest, NewSendersPastThePeerCapNeverTakeALivePeersPlace)
{
    const double b = ReliableSocket();
    Listener peer;
    const sockaddr_in to = Loopback(PortOfSlot(b));
    // An ASSERT inside a lambda leaves just the lambda, so a failed send is recorded but the test
    // goes on.
    auto send = [&](const std::string& packet) {
        ASSERT_EQ(sendto(peer.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(packet.size()));
    };
    // This makes the peer the first record in the list, with id 7 waiting to be acknowledged,
    // before the newcomers arrive.
    send(Packet(kRelyReliable, 7, "buy"));
    int delivered = 0;
    for (const NetEvent& e : PumpForEvents(1)) delivered += e.bytes == "buy";
    // Before its acknowledgement goes, more new senders than the cap, each
    // with one packet, from hosts that each keep within their share.
    auto hostOf = [](int port) { return "127.0.0." + std::to_string(2 + (port - 1) % 10); };
    int refused = 0;
    for (int port = 1; port <= kRelyMaxPeers + 100; ++port) refused += !RelyAckAdd(int(b), hostOf(port).c_str(), port, 1);
    // The live peer holds one place, so kRelyMaxPeers - 1 newcomers get in. Of kRelyMaxPeers + 100
    // attempts, that leaves 101.
    EXPECT_EQ(refused, 101) << "past the cap, the newcomers' packets are dropped";
    // Two seconds back is more than the one second of acknowledgement delay, so the waiting ids
    // are due in the next step.
    for (SRelyAck* p = g_ack_head; p != nullptr; p = p->m_pNext) p->m_lastAckTime -= 2 * 1000000LL;
    ProcessNetworking();
    std::string ack;
    for (std::string got; (got = peer.Take()) != "<none>";) ack = got;
    // 12 bytes of header and a single id, the 7 checked below.
    ASSERT_EQ(ack.size(), 16u) << "the peer is acknowledged";
    EXPECT_EQ(ack[4], char(kRelyAck));
    EXPECT_EQ(NetReadWord(reinterpret_cast<const uint8_t*>(ack.data()) + 12), 7u);
    // Its resend, as if that acknowledgement were lost, is a copy.
    send(Packet(kRelyReliable, 7, "buy"));
    for (const NetEvent& e : PumpQuietly(3)) delivered += e.bytes == "buy";
    EXPECT_EQ(delivered, 1);
    // Peers acknowledged and quiet for longer than anyone resends make room.
    for (SRelyAck* p = g_ack_head; p != nullptr; p = p->m_pNext) p->m_lastHeard -= 60 * 1000000LL;
    EXPECT_TRUE(RelyAckAdd(int(b), "127.0.0.3", 1, 1));
    EXPECT_EQ(RelyAckFindClient("127.0.0.2", 1, int(b)), nullptr) << "the one heard from longest ago went";
}

TEST_F(ReliableUdpTest, OneAddressThatKeepsManyPortsTalkingLocksNoOtherSenderOut)
{
    // The game's own resend time: a sender of this layer stays live for 2.2 s.
    g_rely_resend_time = 0.2f;
    const double b = ReliableSocket();
    PeerDatagram honest;
    int delivered = 0;
    // Each round, every port of one host sends a new packet while the honest
    // sender (resending, as this layer does) sends its one packet again.
    for (int round = 1; round <= 11; ++round) {
        SCOPED_TRACE(round);
        int heard = 0;
        // The round number serves as the id, so it is new to each admitted port in each round and
        // RelyAckAdd returns true for it. The ports beyond the address's share are refused, which
        // makes the sum equal to that share.
        for (int port = 1; port <= kRelyMaxPeers; ++port) heard += RelyAckAdd(int(b), "127.0.0.2", port, round);
        EXPECT_EQ(heard, kRelyMaxPeersPerAddress) << "the host's admitted ports go on being heard";
        // The same id in all eleven rounds: the first is delivered and the other ten must be
        // recognised as copies, which requires that the flood never pushes out this sender's
        // record.
        honest.SendTo(PortOfSlot(b), Packet(kRelyReliable, 7, "buy"));
        for (const NetEvent& e : PumpQuietly(1)) delivered += e.bytes == "buy";
    }
    EXPECT_EQ(delivered, 1) << "the honest packet came, once";
    auto peersOf = [&](const char* address) {
        int count = 0;
        for (SRelyAck* p = g_ack_head; p != nullptr; p = p->m_pNext) count += std::string(p->from_addr) == address;
        return count;
    };
    EXPECT_EQ(peersOf("127.0.0.2"), kRelyMaxPeersPerAddress);
    // Once its own oldest peer can send no more copies, the host's newcomer takes its place.
    for (SRelyAck* p = g_ack_head; p != nullptr; p = p->m_pNext) p->m_lastAckTime -= 2 * 1000000LL;
    // One step sends the acknowledgements that were just made due, so the host's records have
    // nothing waiting when they are aged below.
    PumpQuietly(1);
    // Ages the flooding host's records alone. The honest peer stays recent, so the newcomer has to
    // replace one of its own host's peers.
    for (SRelyAck* p = g_ack_head; p != nullptr; p = p->m_pNext)
        if (std::string(p->from_addr) == "127.0.0.2") p->m_lastHeard -= 60 * 1000000LL;
    EXPECT_TRUE(RelyAckAdd(int(b), "127.0.0.2", 5000, 1));
    EXPECT_EQ(RelyAckFindClient("127.0.0.2", 1, int(b)), nullptr) << "its peer heard from longest ago went";
    EXPECT_EQ(peersOf("127.0.0.2"), kRelyMaxPeersPerAddress);
    EXPECT_NE(RelyAckFindClient("127.0.0.1", honest.port(), int(b)), nullptr) << "another host's peer stays";
}

TEST_F(ReliableUdpTest, EveryNewIdIsDeliveredOnceWhateverItsValue)
{
    // Ids from one peer out of order and repeated, 0 and the largest among them.
    const double b = ReliableSocket();
    PeerDatagram sender;
    // Eight datagrams with six different ids: 5 and 3 come twice. An id below one already
    // received, such as 3 after 5 or 0 after 0xFFFFFFFF, is still new and must be delivered.
    const std::pair<uint32_t, const char*> kSent[] = {{5, "five"},        {3, "three"}, {5, "five"}, {4, "four"},
                                                      {3, "three"},       {0xFFFFFFFF, "max"},       {0, "zero"},
                                                      {1, "one"}};
    for (const auto& [id, text] : kSent) sender.SendTo(PortOfSlot(b), Packet(kRelyReliable, id, text));
    std::vector<std::string> got;
    for (const NetEvent& e : PumpForEvents(6)) got.push_back(e.bytes);
    // The first pump ends once six events are there, so these extra steps would catch a repeated
    // packet delivered late.
    for (const NetEvent& e : PumpQuietly(3)) got.push_back(e.bytes);
    // Events come in order of arrival; the layer does not sort them by id.
    EXPECT_EQ(got, (std::vector<std::string>{"five", "three", "four", "max", "zero", "one"}));
}

TEST_F(ReliableUdpTest, PacketIdsGoRoundPastTheLargestWord)
{
    const double a = ReliableSocket();
    Listener peer;
    // The first packet gets 0x7FFFFFFF and the second 0x80000000. The counter is signed but the id
    // on the wire is an unsigned word, so the second value is read back as INT32_MAX + 1.
    g_nextPacketId = INT32_MAX;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Real("network_send_udp", {N(a), Str("127.0.0.1"), N(peer.port), N(BufferOf("x")), N(1)}), 1);
    for (const uint32_t id : {uint32_t(INT32_MAX), uint32_t(INT32_MAX) + 1}) {
        const std::string sent = peer.Take();
        ASSERT_EQ(sent.size(), 13u);
        EXPECT_EQ(NetReadWord(reinterpret_cast<const uint8_t*>(sent.data()) + 8), id);
    }
    EXPECT_EQ(g_nextPacketId, INT32_MIN + 1);
    // The counter is global, so it goes back to a small value for the tests that follow.
    g_nextPacketId = 1;
}

TEST_F(ReliableUdpTest, RejectedDatagramsMakeOneLinePerSocketAndStep)
{
    const double b = ReliableSocket();
    PeerDatagram sender;
    // Id 9 must be delivered once up front, so that the datagrams of the last row count as copies.
    sender.SendTo(PortOfSlot(b), Packet(kRelyReliable, 9, "once"));
    ASSERT_EQ(PumpForEvents(1).size(), 1u);
    struct Case {
        const char* what;
        std::string datagram;
        std::string line;
    } const kCases[] = {
        {"checksums that do not match", "hello, plain", "does not match"},
        {"unknown types", Packet(7, 8, "x"), "(unknown type)"},
        {"copies of a packet received", Packet(kRelyReliable, 9, "once"), "Already received packet 9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The second step shows that the limit starts again: with a new ConsoleCopy for each step,
        // both must contain exactly one line.
        for (int step = 0; step < 2; ++step) {
            ConsoleCopy console;
            // Fifty rejected datagrams go ahead of one valid packet. When "next" arrives after a
            // single ProcessNetworking, the fifty before it were handled in that same step, so the
            // one line stands for all of them.
            for (int i = 0; i < 50; ++i) sender.SendTo(PortOfSlot(b), c.datagram);
            sender.SendTo(PortOfSlot(b), Packet(kRelyUnreliable, 0, "next"));
            ProcessNetworking();
            const auto events = TakeEvents();
            ASSERT_EQ(events.size(), 1u) << "all came in one step";
            EXPECT_EQ(events[0].bytes, "next");
            EXPECT_EQ(Occurrences(console.Text(), c.line), 1) << console.Text();
        }
    }
}

}  // namespace
