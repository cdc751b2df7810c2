// The WebSocket client of script sockets: URLs, logging in to this program's
// own server, the opening handshake against a raw peer, frames and messages
// from the peer (fragments, pings, bytes behind the answer, broken limits),
// the length forms of sent frames, and TLS with a verified peer.
#include "network_fixture.h"

#include <sys/time.h>

#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocketUtil.h"
#include "support/console_copy.h"
#include "tls_test_server.h"

namespace {

using namespace net_test;

// An unmasked frame, as a server sends it.
std::string ServerFrame(int byte0, const std::string& payload, uint64_t claimedLength = UINT64_MAX)
{
    // claimedLength lets a frame lie about its size while the payload goes out as given.
    // UINT64_MAX means no claim, so the largest length that can be claimed is UINT64_MAX - 1.
    const uint64_t length = claimedLength == UINT64_MAX ? payload.size() : claimedLength;
    // byte0 goes out as it is, so callers choose the final bit and the opcode: 0x82 is a whole
    // binary message, 0x01 the first fragment of a text.
    std::string frame(1, char(byte0));
    // The second byte is below 128 in all three forms, which leaves the mask bit clear. A length
    // of 5 is the byte 5; 300 is 126, 0x01, 0x2C.
    if (length < 126) {
        frame += char(length);
    } else if (length <= 0xFFFF) {
        frame += char(126);
        frame += char(length >> 8);
        frame += char(length);
    } else {
        frame += char(127);
        // Eight bytes, highest first; char() keeps the low byte of each shift. A claim of 2^40
        // gives 00 00 01 00 00 00 00 00.
        for (int shift = 56; shift >= 0; shift -= 8) frame += char(length >> shift);
    }
    return frame + payload;
}

// A masked client frame read off the wire: byte 1 and the unmasked payload, or "<bad>".
struct SentFrame {
    // No byte on the wire equals -1, so a frame that could not be read fails every check of its
    // first bytes.
    int byte0 = -1;
    int byte1 = -1;
    std::string payload = "<bad>";
};
// Reads the first frame in bytes and ignores what follows it. A header cut short, a payload cut
// short or a frame without a mask gives the defaults, so a test that compares the result also
// checks that the client masked its frame.
SentFrame ReadSentFrame(const std::string& bytes)
{
    SentFrame frame;
    WebSocketUtil::FrameHeader header;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The order matters: the header's fields are used only once ReadFrameHeader has succeeded.
    if (!WebSocketUtil::ReadFrameHeader(data, int64_t(bytes.size()), header) || !header.m_masked ||
        bytes.size() < header.m_headerSize + header.m_length)
        return frame;
    frame.byte0 = data[0];
    frame.byte1 = data[1];
    // The payload is copied out first because Unmask works in place and bytes belongs to the
    // caller.
    frame.payload = bytes.substr(size_t(header.m_headerSize), size_t(header.m_length));
    WebSocketUtil::Unmask(reinterpret_cast<uint8_t*>(frame.payload.data()), int64_t(frame.payload.size()), header.m_key);
    return frame;
}

// Finds a header by its exact spelling. The line break in front of the name keeps it from matching
// inside another header's name or value, or in the request line.
std::string HeaderValue(const std::string& request, const std::string& name)
{
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    // The 4 stands for the line break before the name and the ": " after it: for "Host" the value
    // starts 2 + 4 + 2 = 8 characters past at.
    const size_t start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

// The accept value is the Base64 text of a 20-byte SHA-1 digest, 28 characters, and one more byte
// holds the terminator that ends the returned string.
std::string AcceptFor(const std::string& key)
{
    char accept[29];
    WebSocketUtil::AcceptValue(key.data(), int(key.size()), accept);
    return accept;
}

// Builds the peer's whole answer up to the blank line. A test that wants a refusal passes an
// accept value made from another key.
std::string Answer(const std::string& accept)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

TEST(WebSocketURL, PartsDefaultsAndMalformedTexts)
{
    // The edges covered: a port that is the scheme's default vanishes from the canonical text, an
    // extra slash before the host is skipped, and 65536 is the first number past the port range. A
    // space or a line break in the path is refused, since either would change the request line
    // that the path goes into.
    struct Case {
        const char* text;
        bool secureDefault;
        const char* host;  // null: malformed
        int port;
        const char* path;
        bool secure;
        const char* canonical;
    } const kCases[] = {
        {"ws://example.com", false, "example.com", 80, "/", false, "ws://example.com/"},
        {"wss://example.com:8443", false, "example.com", 8443, "/", true, "wss://example.com:8443/"},
        {"example.com/chat/room", true, "example.com", 443, "/chat/room", true, "wss://example.com/chat/room"},
        {"host:80/x", false, "host", 80, "/x", false, "ws://host/x"},
        {"ws:///host/p", false, "host", 80, "/p", false, "ws://host/p"},
        {"wss://h:443/", false, "h", 443, "/", true, "wss://h/"},
        {"http://example.com", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://:80/", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://h:", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://h:65536", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://h:99999999999999999999", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://h:80x", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://h/a b", false, nullptr, 0, nullptr, false, nullptr},
        {"ws://h/a\r\nX: y", false, nullptr, 0, nullptr, false, nullptr},
    };
    for (const Case& c : kCases) {
        const auto protocol = c.secureDefault ? WebSocketURL::Secure : WebSocketURL::Plain;
        if (c.host == nullptr) {
            try {
                WebSocketURL url(c.text, protocol);
                // Reached only when the constructor did not throw, which is the failure here.
                ADD_FAILURE() << c.text << " parsed";
            } catch (const std::exception& e) {
                // The message quotes the text unchanged, even where it holds a line break.
                EXPECT_EQ(std::string(e.what()), std::string("Invalid WebSocket URL '") + c.text + "'");
            }
            continue;
        }
        const WebSocketURL url(c.text, protocol);
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.protocol == WebSocketURL::Secure, c.secure) << c.text;
        EXPECT_EQ(url.to_string(), c.canonical);
    }
}

// Connects a script client to a raw peer that the test plays itself, on the same thread, so the
// helpers step the network and the peer in turn. RawClient takes any answer and reports the
// outcome; Connected builds on it with a proper answer. Events that arrive along with the
// connect's own are kept in m_early, and a test that sends frames behind the answer must look
// there first.
class WebSocketClientTest : public NetworkTest {
protected:
    // A ws client connecting without the framed handshake to a raw peer that
    // answers its request with answer(key). The request read, the peer's end,
    // and the client's slot come back; succeeded holds the connect's outcome.
    double RawClient(PeerListener& peer, const std::function<std::string(const std::string&)>& answer, int& fd,
                     std::string& request, bool& succeeded, const char* subProtocol = nullptr)
    {
        const double client = Real("network_create_socket", {N(eSocketType_ws)});
        // The sub-protocol has to be set before the connect, since the opening request carries it.
        if (subProtocol != nullptr) Call("network_set_config", {N(5), N(client), Str(subProtocol)});
        const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat";
        // The port argument 0 leaves the URL's port in force. The call returns the client's id at
        // once and the outcome comes later as an event.
        EXPECT_EQ(Real("network_connect_raw_async", {N(client), Str(url.c_str()), N(0)}), client);
        fd = peer.Accept();
        // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning double
        // can't do.
        EXPECT_GE(fd, 0);
        // request must come in empty, as the loop ends once it holds a blank line. With a wait of
        // 1 ms in each idle step, a client that sends nothing ends the loop after about two
        // seconds.
        for (int step = 0; step < 2000 && request.find("\r\n\r\n") == std::string::npos; ++step) {
            ProcessNetworking();
            TakeEvents();
            char buffer[4096];
            // The read must not block: the client sends its request only while this same thread
            // steps the network.
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) request.append(buffer, size_t(n));
            else poll(nullptr, 0, 1);
        }
        const std::string bytes = answer(HeaderValue(request, "Sec-WebSocket-Key"));
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        // Frames behind the answer may be read in the step that connects.
        m_early = PumpForEvents(1);
        // The connect's result has to be the first event. No event at all counts as a failed
        // connect.
        succeeded = !m_early.empty() && m_early[0]["type"] == 4 && m_early[0]["succeeded"] == 1;
        // Takes off the connect event, so that what remains is what came behind it.
        if (!m_early.empty()) m_early.erase(m_early.begin());
        return client;
    }

    // A client connected to a peer that answers properly, then sends behind.
    double Connected(PeerListener& peer, int& fd, const std::string& behind = "")
    {
        std::string request;
        bool succeeded = false;
        // behind goes out in the same send as the answer, so the client can find its first frames
        // in the read that completes the handshake.
        const double client = RawClient(peer, [&](const std::string& key) { return Answer(AcceptFor(key)) + behind; }, fd,
                                        request, succeeded);
        EXPECT_TRUE(succeeded);
        return client;
    }

    // Events that came in the connecting step behind its connect event.
    std::vector<NetEvent> m_early;
};

TEST_F(WebSocketClientTest, LogsInToThisProgramsServerBlockingAndNot)
{
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "non-blocking" : "blocking");
        const double server = Real("network_create_server", {N(eSocketType_ws), N(0), N(4)});
        const int port = ServerPort(int(server));
        const double client = Real("network_create_socket", {N(eSocketType_ws)});
        // The URL's port gives way to a port argument.
        if (async) {
            EXPECT_EQ(Real("network_connect_async", {N(client), Str("ws://127.0.0.1:1/"), N(port)}), client);
        }
        else EXPECT_EQ(Real("network_connect", {N(client), Str("ws://127.0.0.1:1/"), N(port)}), 0);

        // The non-blocking connect adds its own result to the server's event for the accepted
        // socket; the blocking one has already returned its result.
        auto events = PumpForEvents(async ? 2 : 1);
        double accepted = -1;
        bool clientConnected = !async;
        // The two events are told apart by type, so their order doesn't matter.
        for (const NetEvent& e : events) {
            if (e["type"] == 1) accepted = e["socket"];
            if (e["type"] == 4) clientConnected = e["id"] == client && e["succeeded"] == 1;
        }
        ASSERT_GE(accepted, 0);
        EXPECT_TRUE(clientConnected);

        EXPECT_EQ(Real("network_send_packet", {N(client), N(BufferOf("hello")), N(5)}), 5);
        events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["id"], accepted);
        EXPECT_EQ(events[0].bytes, "hello");
        // A packet sent without a type arrives as binary, message type 1; the raw send below asks
        // for 2, text.
        EXPECT_EQ(events[0]["message_type"], 1);

        EXPECT_EQ(Real("network_send_raw", {N(accepted), N(BufferOf("back")), N(4), N(2)}), 4);
        events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["id"], client);
        EXPECT_EQ(events[0].bytes, "back");
        EXPECT_EQ(events[0]["message_type"], 2);

        Call("network_destroy", {N(client)});
        Call("network_destroy", {N(server)});
        // Lets what the two destroys still cause pass before the next round opens its own sockets.
        PumpQuietly(3);
    }
}

TEST_F(WebSocketClientTest, TheAnswerMustUpgradeAndMatchTheKey)
{
    // Each refused case breaks one thing. "No upgrade" has the right accept value, so only its
    // status 200 can fail it, and the 20000 bytes without a blank line must make the client give
    // up instead of reading on.
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> answer;
        bool succeeds;
    } const kCases[] = {
        {"a proper answer", [](const std::string& key) { return Answer(AcceptFor(key)); }, true},
        {"header names in any case", [](const std::string& key) {
             // The name is in lower case, no space follows the colon and two follow the value, so
             // the client must ignore case and trim. The Upgrade and Connection headers are absent
             // and the answer still counts.
             return "HTTP/1.1 101 OK\r\nsec-websocket-accept:" + AcceptFor(key) + "  \r\n\r\n";
         }, true},
        {"an accept for another key", [](const std::string&) { return Answer(AcceptFor("dGhlIHNhbXBsZSBub25jZQ==")); }, false},
        {"no accept", [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\n"); }, false},
        {"no upgrade", [](const std::string& key) { return "HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: " + AcceptFor(key) + "\r\n\r\n"; }, false},
        {"headers without end", [](const std::string&) { return "HTTP/1.1 101 OK\r\nX: " + std::string(20000, 'x'); }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PeerListener peer;
        int fd = -1;
        std::string request;
        bool succeeded = false;
        const double client = RawClient(peer, c.answer, fd, request, succeeded, "chat.v2");
        EXPECT_EQ(succeeded, c.succeeds);
        // The request goes out before the peer answers, so these checks hold for the refused cases
        // too.
        EXPECT_EQ(request.rfind("GET /chat HTTP/1.1\r\n", 0), 0u);
        // The host header names the port because it is not the scheme's default.
        EXPECT_EQ(HeaderValue(request, "Host"), "127.0.0.1:" + std::to_string(peer.port()));
        EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Version"), "13");
        EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Protocol"), "chat.v2");
        // 16 bytes make 24 characters of Base64.
        EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Key").size(), 24u);
        Call("network_destroy", {N(client)});
    }
}

TEST_F(WebSocketClientTest, HandshakeKeysAndMasksAreUnpredictable)
{
    std::set<std::string> keys;
    std::set<std::string> masks;
    for (int i = 0; i < 3; ++i) {
        PeerListener peer;
        int fd = -1;
        std::string request;
        bool succeeded = false;
        const double client = RawClient(peer, [](const std::string& key) { return Answer(AcceptFor(key)); }, fd, request,
                                        succeeded);
        ASSERT_TRUE(succeeded);
        keys.insert(HeaderValue(request, "Sec-WebSocket-Key"));
        for (int m = 0; m < 2; ++m) {
            Call("network_send_raw", {N(client), N(BufferOf("same")), N(4)});
            // Ten bytes are one whole frame: 2 of header, 4 of mask and the 4 of "same".
            const std::string frame = ReadSome(fd, 10);
            ASSERT_EQ(frame.size(), 10u);
            // The mask lies behind the two header bytes, at offsets 2 to 5.
            masks.insert(frame.substr(2, 4));
        }
        Call("network_destroy", {N(client)});
    }
    EXPECT_EQ(keys.size(), 3u);
    // Three connections with two frames each give six masks, and a repeated one would shrink the
    // set. Six random 32-bit masks collide by chance about once in 286 million runs.
    EXPECT_EQ(masks.size(), 6u);
}

TEST_F(WebSocketClientTest, MessagesArriveWholeAndPingsAreAnswered)
{
    PeerListener peer;
    int fd = -1;
    // A frame behind the answer, in the same read, is the first message.
    const double client = Connected(peer, fd, ServerFrame(0x82, "early"));
    // The frame may be delivered in the connecting step or in a later one; both are right.
    auto events = m_early.empty() ? PumpForEvents(1) : m_early;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "early");
    EXPECT_EQ(events[0]["message_type"], 1);

    // Three fragments with a ping between the first two: one text message,
    // after the ping's pong.
    const std::string fragments = ServerFrame(0x01, "abc") + ServerFrame(0x89, "are you there") + ServerFrame(0x00, "def") +
                                  ServerFrame(0x80, "ghi");
    ASSERT_EQ(send(fd, fragments.data(), fragments.size(), 0), ssize_t(fragments.size()));
    events = PumpForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "abcdefghi");
    // The type comes from the first fragment's opcode, 1 for text; the later fragments carry
    // opcode 0 and say nothing of it.
    EXPECT_EQ(events[0]["message_type"], 2);
    EXPECT_EQ(events[0]["id"], client);
    // The pong is 2 bytes of header, 4 of mask and the ping's 13 bytes returned.
    const SentFrame pong = ReadSentFrame(ReadSome(fd, 2 + 4 + 13));
    EXPECT_EQ(pong.byte0, 0x8A);
    EXPECT_EQ(pong.payload, "are you there");
    EXPECT_TRUE(PumpQuietly(5).empty());

    // A message has all its bytes: a short one that starts like a header is
    // delivered as it came, never held back and joined to the next.
    struct Case {
        const char* what;
        std::vector<std::string> messages;
    } const kCases[] = {
        {"one byte like the magic's first", {"\xDE", "next"}},
        {"the whole magic word alone", {"\xDE\xC0\xAD\xDE", "\xDE\xC0\xAD"}},
        // Larger than the first read takes: the reads grow until it is whole.
        {"one larger than a read", {std::string(300000, 'm') + "end", "next"}},
    };
    // A pump that stops reading ends the send below after ten seconds instead of holding the test.
    const timeval sendBound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
    for (const Case& c : kCases) {
        std::string frames;
        for (const std::string& m : c.messages) frames += ServerFrame(0x82, m);
        // Sent beside the pump: more than the OS holds unread would block the send.
        ssize_t sent = -1;
        // The thread writes sent and the test reads it only after the join, so it needs no lock.
        std::thread sender([&] { sent = send(fd, frames.data(), frames.size(), 0); });
        events = PumpForEvents(c.messages.size());
        // The join comes before the ASSERT, which may leave the test: destroying a thread that was
        // not joined ends the program.
        sender.join();
        ASSERT_EQ(sent, ssize_t(frames.size())) << c.what;
        std::vector<std::string> got;
        for (const NetEvent& e : events) got.push_back(e.bytes);
        EXPECT_EQ(got, c.messages) << c.what;
        EXPECT_TRUE(PumpQuietly(3).empty()) << c.what;
    }
}

TEST_F(WebSocketClientTest, MessagesWithNothingToHandOnMakeOneLinePerStep)
{
    PeerListener peer;
    int fd = -1;
    const double client = Connected(peer, fd);
    std::string burst;
    // Each empty message is a frame of two bytes, so the burst is 500 * 2 + 6 = 1006 bytes. The
    // count of one line below rests on the client taking them in one step.
    for (int i = 0; i < 500; ++i) burst += ServerFrame(0x82, "");
    burst += ServerFrame(0x82, "next");
    // The second round shows that the line is printed again in a later step, not once for the
    // socket's life.
    for (int step = 0; step < 2; ++step) {
        ConsoleCopy console;
        ASSERT_EQ(send(fd, burst.data(), burst.size(), 0), ssize_t(burst.size()));
        const auto events = PumpForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, "next");
        EXPECT_EQ(Occurrences(console.Text(), "didn't like it"), 1) << console.Text();
    }
    Call("network_destroy", {N(client)});
}

TEST_F(WebSocketClientTest, TheServersCloseIsAnsweredWithAMaskedClose)
{
    struct Case {
        const char* what;
        // The bytes 03 E8 are the status 1000, high byte first.
        std::string payload;
    } const kCases[] = {{"a close with a status", std::string("\x03\xE8", 2)}, {"a close without one", ""}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PeerListener peer;
        int fd = -1;
        const double client = Connected(peer, fd);
        const std::string close = ServerFrame(0x88, c.payload);
        ASSERT_EQ(send(fd, close.data(), close.size(), 0), ssize_t(close.size()));
        // ReadSentFrame takes masked frames only, so an answer without a mask would show up as
        // byte0 -1.
        const SentFrame answer = ReadSentFrame(PumpRead(fd, 2 + 4 + c.payload.size()));
        EXPECT_EQ(answer.byte0, 0x88);
        EXPECT_EQ(answer.payload, c.payload) << "the status comes back";
        // Nothing follows a close.
        EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf("late")), N(4), N(1)}), -1);
        EXPECT_TRUE(PumpQuietly(5).empty());
        char byte;
        // -1 means that nothing waits and the connection is still open; a closed one would give 0.
        // The client has answered the close but leaves the connection to the peer.
        EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);
        Call("network_destroy", {N(client)});
    }
}

TEST_F(WebSocketClientTest, AMessageSentBeforeTheUpgradeFollowsIt)
{
    PeerListener peer;
    const double client = Real("network_create_socket", {N(eSocketType_ws)});
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/";
    ASSERT_EQ(Real("network_connect_raw_async", {N(client), Str(url.c_str()), N(0)}), client);
    const int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    // The step that ends the TCP connect makes the client; its request goes in a later one.
    ztSocket* socket = g_SocketPool[int(client)].m_pSocket;
    // Ends as soon as the WebSocket client exists, which is the gap this test needs: a message can
    // be sent, but the request has not gone out yet.
    for (int step = 0; step < 2000 && socket->m_wsClient == nullptr; ++step) {
        ProcessNetworking();
        TakeEvents();
        poll(nullptr, 0, 1);
    }
    ASSERT_NE(socket->m_wsClient, nullptr);
    // The send reports its 5 bytes at once although they can't go on the wire before the upgrade.
    EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf("early")), N(5), N(1)}), 5);
    std::string request;
    for (int step = 0; step < 2000 && request.find("\r\n\r\n") == std::string::npos; ++step) {
        ProcessNetworking();
        TakeEvents();
        char byte;
        // One byte a step stops the loop exactly at the blank line and leaves any byte behind it
        // in the socket. It also means that the request must fit in the 2000 steps.
        if (recv(fd, &byte, 1, MSG_DONTWAIT) == 1) request += byte;
        else poll(nullptr, 0, 1);
    }
    ASSERT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << "the request goes first";
    const std::string answer = Answer(AcceptFor(HeaderValue(request, "Sec-WebSocket-Key")));
    ASSERT_EQ(send(fd, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    const SentFrame frame = ReadSentFrame(PumpRead(fd, 2 + 4 + 5));
    EXPECT_EQ(frame.byte0, 0x82);
    EXPECT_EQ(frame.payload, "early");
}

TEST_F(WebSocketClientTest, SentFramesTakeTheLengthFormOfTheirSize)
{
    PeerListener peer;
    int fd = -1;
    const double client = Connected(peer, fd);
    // header counts the 2 fixed bytes, the longer length and the 4 of mask: 2 + 4 = 6 up to 125, 2
    // + 2 + 4 = 8 up to 65535, and 2 + 8 + 4 = 14 beyond. byte1 is the mask bit with the length
    // itself, or with 126 or 127 for the longer forms.
    struct Case {
        int size;
        int header;
        int byte1;
    } const kCases[] = {{125, 6, 0x80 | 125}, {126, 8, 0x80 | 126}, {65535, 8, 0x80 | 126}, {70000, 14, 0x80 | 127}};
    for (const Case& c : kCases) {
        std::string payload(size_t(c.size), '\0');
        // A repeating alphabet makes a lost or shifted byte visible, which equal bytes would hide.
        for (int i = 0; i < c.size; ++i) payload[size_t(i)] = char('a' + i % 26);
        // The result counts the payload only, not the frame's header.
        EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf(payload)), N(c.size), N(1)}), c.size);
        const SentFrame frame = ReadSentFrame(PumpRead(fd, size_t(c.header + c.size)));
        EXPECT_EQ(frame.byte0, 0x82) << c.size;
        EXPECT_EQ(frame.byte1, c.byte1) << c.size;
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 70000 bytes.
        EXPECT_TRUE(frame.payload == payload) << c.size;
    }
}

TEST_F(WebSocketClientTest, PeersBreakingTheLimitsAreClosedNotObeyed)
{
    // Each entry breaks one rule through the first byte or the length. 0x09 is a ping without the
    // final bit 0x80, 0xC2 is 0x82 with the reserved bit 0x40, and the masked frame gives its
    // length of 7 by hand, 2 + 4 + 1.
    struct Case {
        const char* what;
        std::string bytes;
        const char* console;  // null: the socket stays open
    } const kCases[] = {
        {"a frame claiming 2^40 bytes", ServerFrame(0x82, "xx", uint64_t(1) << 40), "a WebSocket frame exceeds the size limit"},
        {"a frame claiming 2^64-1 bytes", ServerFrame(0x82, "", UINT64_MAX - 1) , "a WebSocket frame exceeds the size limit"},
        {"a ping of 200 bytes", ServerFrame(0x89, std::string(200, 'p')), "a WebSocket control frame longer than 125 bytes"},
        {"a pong of 200 bytes", ServerFrame(0x8A, std::string(200, 'p')), "a WebSocket control frame longer than 125 bytes"},
        {"a close of 200 bytes", ServerFrame(0x88, std::string(200, 'c')), "a WebSocket control frame longer than 125 bytes"},
        {"a fragmented ping", ServerFrame(0x09, "p"), "a fragmented WebSocket control frame"},
        {"a reserved bit set", ServerFrame(0xC2, "x"), "a WebSocket frame with a reserved bit set"},
        {"a masked frame", std::string("\x82\x81\x01\x02\x03\x04x", 7), "a masked WebSocket frame from the server"},
        {"a continuation with no message begun", ServerFrame(0x80, "x"), "a WebSocket continuation with no message begun"},
        {"a message begun inside another", ServerFrame(0x02, "a") + ServerFrame(0x82, "b"),
         "a WebSocket message begun inside another"},
        {"an unknown opcode", ServerFrame(0x83, "x"), "Unknown WebSocket opcode 3"},
        {"a close frame, then data", ServerFrame(0x88, std::string("\x03\xE9", 2)) + ServerFrame(0x82, "late"),
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ConsoleCopy console;
        PeerListener peer;
        int fd = -1;
        const double client = Connected(peer, fd);
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
        // No case may deliver data, not even the well-formed "late" behind the close frame.
        EXPECT_TRUE(PumpQuietly(10).empty());
        if (c.console != nullptr) {
            EXPECT_TRUE(PumpUntilClosed(fd));
            EXPECT_NE(console.Text().find(c.console), std::string::npos) << console.Text();
        } else {
            // The status bytes 03 E9 are 3 * 256 + 233 = 1001.
            EXPECT_NE(console.Text().find("WebSocket connection closed, error code 1001."), std::string::npos);
        }
        Call("network_destroy", {N(client)});
    }
}

TEST_F(WebSocketClientTest, SecureSocketsVerifyTheServersCertificate)
{
    struct Case {
        const char* what;
        const char* certificateHost;
        const char* url;
        int kind;
        bool async;
        bool succeeds;
    } const kCases[] = {
        {"a certificate for the host", "localhost", "wss://localhost/", eSocketType_wss, false, true},
        {"an insecure URL on a wss socket is upgraded", "localhost", "ws://localhost", eSocketType_wss, false, true},
        {"a certificate for another host", "other.example", "wss://localhost/", eSocketType_wss, false, false},
        {"a certificate for the host on a ws socket", "localhost", "wss://localhost/", eSocketType_ws, false, true},
        {"non-blocking, a certificate for the host", "localhost", "wss://localhost/", eSocketType_wss, true, true},
        {"non-blocking, a certificate for another host", "other.example", "wss://localhost/", eSocketType_wss, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ConsoleCopy console;
        // The server has to exist before the client connects: making it points SSL_CERT_FILE at
        // the test authority, without which no certificate here would verify. It accepts one
        // client, so each case makes its own.
        tls_test::TlsEchoServer server(c.certificateHost);
        const double client = Real("network_create_socket", {N(c.kind)});
        double connected = -1;
        if (c.async) {
            EXPECT_EQ(Real("network_connect_raw_async", {N(client), Str(c.url), N(server.port())}), client);
            const auto events = PumpForEvents(1);
            // Brings the event's outcome to the blocking call's form, 0 for success, so that both
            // kinds share the checks below.
            if (events.size() == 1 && events[0]["type"] == 4 && events[0]["succeeded"] == 1) connected = 0;
        } else {
            connected = Real("network_connect_raw", {N(client), Str(c.url), N(server.port())});
        }
        if (!c.succeeds) {
            EXPECT_EQ(connected, -1);
            EXPECT_NE(console.Text().find("SSL handshake failed"), std::string::npos);
            // The reason matters as much as the failure: a certificate from an unknown authority
            // would fail the handshake too, but not with this text.
            EXPECT_NE(console.Text().find("hostname mismatch"), std::string::npos) << console.Text();
            Call("network_destroy", {N(client)});
            continue;
        }
        ASSERT_EQ(connected, 0);
        // The server sets this before it reads the upgrade request, so it must hold once the
        // connect has succeeded.
        EXPECT_TRUE(server.Handshaken());
        // 70000 bytes exceed the 16384 that a TLS record can hold, so the message needs at least
        // five records and has to be joined again on both sides.
        const std::string big(70000, 'z');
        EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf("over tls")), N(8), N(2)}), 8);
        EXPECT_EQ(Real("network_send_raw", {N(client), N(BufferOf(big)), N(70000), N(1)}), 70000);
        const auto events = PumpForEvents(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].bytes, "over tls");
        EXPECT_EQ(events[0]["message_type"], 2);
        EXPECT_TRUE(events[1].bytes == big);
        EXPECT_EQ(events[1]["message_type"], 1);
        Call("network_destroy", {N(client)});
    }
}

TEST_F(WebSocketClientTest, AClientReadsAllThatWaitsUpToItsShareOfTheStep)
{
    // mostSteps is what catches a client that reads too little: one message or one record a step
    // would take 200 steps, and 1 MiB in 20 steps needs over 52000 bytes in each.
    struct Case {
        const char* what;
        bool secure;
        std::vector<std::string> messages;
        int mostSteps;
    } const kCases[] = {
        {"ws, 200 small messages", false, std::vector<std::string>(200, "tiny"), 3},
        {"wss, 200 small messages in a record each", true, std::vector<std::string>(200, "tiny"), 3},
        {"ws, one message of 1 MiB", false, {std::string(1 << 20, 'm')}, 20},
        {"wss, one message of 1 MiB", true, {std::string(1 << 20, 'm')}, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        tls_test::TlsEchoServer server("localhost", c.secure);
        // Must be set before the connect, as the server takes the messages once it has answered
        // the upgrade.
        server.SendOnUpgrade(c.messages);
        const double client = Real("network_create_socket", {N(c.secure ? eSocketType_wss : eSocketType_ws)});
        ASSERT_EQ(Real("network_connect_raw", {N(client), Str(c.secure ? "wss://localhost/" : "ws://localhost/"),
                                               N(server.port())}),
                  0);
        ztSocket* socket = g_SocketPool[int(client)].m_pSocket;
        // Before each step, as much waits as the server could send (what it
        // sent may reach the socket a little later on a loaded machine): a
        // step that takes less leaves bytes for the next.
        auto waitForBytes = [&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // A large message counts in Sent() only when all of it has gone, and it can't all go
            // while nobody reads. The 65536 waiting bytes end the wait in that case.
            while (server.Sent() < int(c.messages.size()) && socket->Peek() < 65536 &&
                   std::chrono::steady_clock::now() < end)
                poll(nullptr, 0, 1);
            // Goes on until two looks 10 ms apart find the same number, so that bytes still on
            // their way are counted. Starting at -1 forces at least one such wait, and the
            // two-second limit is shared with the loop above.
            for (int waiting = -1; waiting != socket->Peek() && std::chrono::steady_clock::now() < end;) {
                waiting = socket->Peek();
                poll(nullptr, 0, 10);
            }
        };
        std::vector<std::string> got;
        int steps = 0;
        // The bound of 500 steps ends the test when messages are lost, and the comparison below
        // then reports how many came.
        while (got.size() < c.messages.size() && steps < 500) {
            waitForBytes();
            ProcessNetworking();
            // Only steps after the connect are counted, each taken once waitForBytes() has
            // returned, so a high count points at the client and not at a slow server.
            ++steps;
            for (const NetEvent& e : TakeEvents()) got.push_back(e.bytes);
        }
        EXPECT_TRUE(got == c.messages) << got.size() << " messages";
        EXPECT_LE(steps, c.mostSteps);
        Call("network_destroy", {N(client)});
    }
}

}  // namespace
