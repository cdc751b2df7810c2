// The RFC 6455 client of script sockets of kinds 6 and 7: URLs, the opening
// handshake, outgoing frames and the reassembly of incoming messages, over a
// plain or TLS stream.
#include "Files/Networking/WebSocketClient.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Networking/WebSocketUtil.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Time/Timing.h"

namespace {

// Bytes the first read of the stream takes.
constexpr int kReadChunk = 65536;
// The server's answer to the opening request is a few hundred bytes; more
// than this without its blank line is not an answer.
constexpr int64_t kMaxHandshakeResponse = 16384;
// Control frames carry at most 125 bytes.
constexpr uint64_t kMaxControlPayload = 125;

[[noreturn]] void Malformed(const char* text)
{
    throw std::invalid_argument(std::string("Invalid WebSocket URL '") + text + "'");
}

// A URL's host and path go into the request's lines as they are.
bool HasRequestBreakingByte(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
    return false;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Finds the named header among a response's lines (after the status line) and its value.
bool FindHeader(std::string_view response, std::string_view name, std::string_view& value)
{
    size_t line = response.find("\r\n");
    while (line != std::string_view::npos) {
        line += 2;
        const size_t end = response.find("\r\n", line);
        const std::string_view text = response.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos && EqualsIgnoringCase(Trimmed(text.substr(0, colon)), name)) {
            value = Trimmed(text.substr(colon + 1));
            return true;
        }
        line = end;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// URLs

WebSocketURL::WebSocketURL(const char* text, Protocol defaultProtocol) : protocol(defaultProtocol), port(0)
{
    if (text == nullptr) text = "";
    const std::string_view url(text);
    size_t at = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const std::string_view name = url.substr(0, scheme);
        if (name == "ws") protocol = Plain;
        else if (name == "wss") protocol = Secure;
        else Malformed(text);
        at = scheme + 3;
        while (at < url.size() && url[at] == '/') ++at;
    }
    const size_t hostEnd = std::min(url.find_first_of(":/", at), url.size());
    if (hostEnd == at) Malformed(text);
    host.assign(url.substr(at, hostEnd - at));
    at = hostEnd;

    port = protocol == Secure ? 443 : 80;
    if (at < url.size() && url[at] == ':') {
        ++at;
        uint32_t value = 0;
        const size_t digits = at;
        while (at < url.size() && url[at] >= '0' && url[at] <= '9') {
            value = value * 10 + uint32_t(url[at] - '0');
            if (value > 65535) Malformed(text);
            ++at;
        }
        if (at == digits) Malformed(text);
        port = uint16_t(value);
    }
    if (at == url.size()) {
        path = "/";
    } else {
        if (url[at] != '/') Malformed(text);
        path.assign(url.substr(at));
    }
    if (HasRequestBreakingByte(host) || HasRequestBreakingByte(path)) Malformed(text);
}

std::string WebSocketURL::to_string() const
{
    std::string text = protocol == Secure ? "wss://" : "ws://";
    text += host;
    if (port != (protocol == Secure ? 443 : 80)) text += ":" + std::to_string(port);
    return text + path;
}

// ---------------------------------------------------------------------------
// The client

RawWebSocketClient::RawWebSocketClient(const WebSocketURL& url, Stream* stream, const char* subProtocol)
    : m_secure(url.protocol),
      m_host(url.host),
      m_port(url.port),
      m_path(url.path),
      m_stream(stream),
      m_subProtocol(subProtocol != nullptr ? subProtocol : ""),
      m_hasSubProtocol(subProtocol != nullptr && *subProtocol != '\0'),
      m_readSize(kReadChunk)
{
}

RawWebSocketClient::~RawWebSocketClient() { delete m_stream; }

void RawWebSocketClient::Breach(const char* reason)
{
    rel_csol->Output("WebSocket client: %s, closing the connection\n", reason);
    m_breach = reason;
    m_closed = true;
}

bool RawWebSocketClient::MakeReadRoom(int count)
{
    if (m_recvStart > 0) {
        const int64_t held = m_recvEnd - m_recvStart;
        if (held > 0) std::memmove(m_recv.data(), m_recv.data() + m_recvStart, size_t(held));
        m_recvStart = 0;
        m_recvEnd = held;
    }
    const int64_t needed = m_recvEnd + count;
    if (needed > kMaxPendingBytes) return false;
    if (int64_t(m_recv.size()) < needed) m_recv.resize(size_t(std::max<int64_t>(needed, int64_t(m_recv.size()) * 2)));
    return true;
}

void RawWebSocketClient::FlushSendQueue()
{
    // Nothing goes ahead of the opening request and its answer.
    if (!m_handshakeDone) return;
    for (;;) {
        while (!m_sendQueue.Empty()) {
            const int64_t run = std::min<int64_t>(m_sendQueue.FrontSize(), int64_t(1) << 30);
            const int accepted = m_stream->Write(m_sendQueue.Front(), int(run));
            if (accepted <= 0) return;
            m_sendQueue.Consume(accepted);
        }
        if (!m_pongOwed) return;
        // A client's frames are masked, the pong too; it carries the latest ping's bytes back.
        m_pongOwed = false;
        uint8_t pong[2 + 4 + kMaxControlPayload];
        int64_t pongSize = sizeof pong;
        WebSocketUtil::EncodeWSPacket(pong, pongSize, m_pongPayload.data(), int64_t(m_pongPayload.size()), true, false);
        pong[0] = m_pongByte0;
        m_sendQueue.Append(pong, pongSize);
    }
}

int RawWebSocketClient::ProcessConnection()
{
    if (m_handshakeDone) return 1;
    if (!m_streamReady) {
        const int progress = m_stream->ProcessConnection();
        if (progress != 1) return progress;
        m_streamReady = true;
    }
    if (!m_requestSent) {
        m_requestSent = true;
        // The key must be unpredictable, so that no cache answers for the server.
        uint8_t nonce[16] = {};
        if (getrandom(nonce, sizeof nonce, 0) != ssize_t(sizeof nonce)) {
            rel_csol->Output("WebSocket client: no random bytes for the handshake key\n");
            return 2;
        }
        char key[25] = {};
        base64_encode(reinterpret_cast<const char*>(nonce), sizeof nonce, key, sizeof key);
        m_key.assign(key, 24);

        std::string request = "GET " + m_path + " HTTP/1.1\r\n";
        request += m_port == 80 ? "Host: " + m_host + "\r\n" : "Host: " + m_host + ":" + std::to_string(m_port) + "\r\n";
        request += "Upgrade: websocket\r\n";
        request += "Connection: Upgrade\r\n";
        request += "Sec-WebSocket-Key: " + m_key + "\r\n";
        request += "Sec-WebSocket-Version: 13\r\n";
        if (m_hasSubProtocol) request += "Sec-WebSocket-Protocol: " + m_subProtocol + "\r\n";
        request += "\r\n";
        const int size = int(request.size());
        if (m_stream->Write(reinterpret_cast<const uint8_t*>(request.data()), size) < size) return 2;
    }
    return m_stream->ReadWaiting() ? ReadHandshakeResponse() : 0;
}

int RawWebSocketClient::ReadHandshakeResponse()
{
    if (!MakeReadRoom(kReadChunk)) return 2;
    const int got = m_stream->Read(m_recv.data() + m_recvEnd, kReadChunk);
    if (got < 0) return 2;
    m_recvEnd += got;

    const std::string_view received(reinterpret_cast<const char*>(m_recv.data()), size_t(m_recvEnd));
    if (received.size() < 12) return 0;
    if (received.substr(0, 12) != "HTTP/1.1 101") {
        rel_csol->Output("WebSocket handshake refused: the answer is not \"HTTP/1.1 101\"\n");
        return 2;
    }
    const size_t blank = received.find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        if (m_recvEnd < kMaxHandshakeResponse) return 0;
        rel_csol->Output("WebSocket handshake failed: the answer's headers exceed %d bytes\n", int(kMaxHandshakeResponse));
        return 2;
    }
    const std::string_view response = received.substr(0, blank + 2);
    std::string_view accept;
    char expected[29] = {};
    WebSocketUtil::AcceptValue(m_key.data(), int(m_key.size()), expected);
    if (!FindHeader(response, "Sec-WebSocket-Accept", accept) || accept != std::string_view(expected, 28)) {
        rel_csol->Output("WebSocket handshake failed: Sec-WebSocket-Accept does not answer the key\n");
        return 2;
    }
    m_recvStart = int64_t(blank + 4);
    m_handshakeDone = true;
    // Messages sent while the answer was awaited go now.
    FlushSendQueue();
    return 1;
}

int RawWebSocketClient::BlockUntilConnectionCompletes(int milliseconds)
{
    const int64_t start = Timing_Time();
    for (;;) {
        const int progress = ProcessConnection();
        if (progress != 0) return progress;
        Timing_Sleep(50000, false);
        if (milliseconds >= 0 && Timing_Time() - start >= int64_t(milliseconds) * 1000) return 0;
    }
}

void RawWebSocketClient::AnswerClose(const uint8_t* status, int length)
{
    // The answer goes behind what was queued and is the last frame sent; a
    // ping owes nothing once the peer has closed.
    m_pongOwed = false;
    m_closeSent = true;
    uint8_t frame[2 + 4 + 2];
    int64_t size = sizeof frame;
    WebSocketUtil::EncodeWSPacket(frame, size, status, length, true, false);
    frame[0] = 0x88;
    m_sendQueue.Append(frame, size);
    FlushSendQueue();
}

bool RawWebSocketClient::SendWSPacket(const uint8_t* data, int size, bool text)
{
    if (size < 0 || m_breach != nullptr || m_closeSent) return false;
    int64_t frame = 0;
    WebSocketUtil::EncodeWSPacket(nullptr, frame, data, size, true, text);
    if (m_sendQueue.Size() + frame > kMaxQueuedOutput) {
        // As on every stream: a peer that leaves this much unread is closed.
        Breach("the peer leaves too much unread");
        return false;
    }
    WebSocketUtil::EncodeWSPacket(m_sendQueue.Extend(frame), frame, data, size, true, text);
    FlushSendQueue();
    return true;
}

bool RawWebSocketClient::ReceiveMessage(uint8_t** data, int* size, bool* text)
{
    if (!m_handshakeDone) {
        rel_csol->Output("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    if (m_messageReady) {
        m_message.clear();
        m_messageReady = false;
    }
    FlushSendQueue();
    while (!m_closed) {
        if (UnpackMessage(data, size, text)) return true;
        if (m_closed) break;
        // A peer that never pauses must not hold the step: the rest waits.
        // Reads take what waits without asking first how much that is; a
        // read that comes back short has drained the stream for this round,
        // or taken as many of its records as one round may.
        if (m_drained || m_readThisRound >= g_netBytesPerRead) break;
        const int want = int(std::min<int64_t>(m_readSize, g_netBytesPerRead - m_readThisRound));
        if (!MakeReadRoom(want)) {
            Breach("held-over WebSocket bytes exceed the limit");
            break;
        }
        const int got = m_stream->Read(m_recv.data() + m_recvEnd, want);
        if (got < 0) {
            m_closed = true;
            break;
        }
        m_recvEnd += got;
        m_readThisRound += got;
        if (got < want) m_drained = true;
        // A read that fills its room asks for more next time, up to the share.
        else m_readSize = int(std::min<int64_t>(int64_t(m_readSize) * 2, std::min(g_netBytesPerRead, kMaxStreamRead)));
    }
    m_readThisRound = 0;
    m_drained = false;
    if (m_pongOwed) FlushSendQueue();
    return false;
}

bool RawWebSocketClient::UnpackMessage(uint8_t** data, int* size, bool* text)
{
    while (!m_closed && m_recvEnd - m_recvStart >= 2) {
        uint8_t* frame = m_recv.data() + m_recvStart;
        const int64_t available = m_recvEnd - m_recvStart;
        WebSocketUtil::FrameHeader header;
        if (!WebSocketUtil::ReadFrameHeader(frame, available, header)) return false;
        if (!WebSocketUtil::KnownOpcode(header.m_opcode)) {
            rel_csol->Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", header.m_opcode,
                             header.m_byte0, int(std::min<uint64_t>(header.m_length, INT32_MAX)));
            Breach("a WebSocket frame of an unknown opcode");
            return false;
        }
        // A frame that breaks the protocol fails the connection once its header is read.
        if (const char* breach = WebSocketUtil::FrameBreach(header, false, m_messageBegun)) {
            Breach(breach);
            return false;
        }
        if (header.m_length > uint64_t(kMaxNetworkMessage)) {
            Breach("a WebSocket frame exceeds the size limit");
            return false;
        }
        const int64_t length = int64_t(header.m_length);
        const int64_t total = header.m_headerSize + length;
        if (available < total) return false;
        uint8_t* payload = frame + header.m_headerSize;
        // The payload stays in place until the next read, which is after this call.
        m_recvStart += total;

        switch (header.m_opcode) {
        case 0:
        case 1:
        case 2:
            m_messageBegun = !header.m_final;
            if (header.m_opcode != 0 && header.m_final) {
                // A whole message in one frame is handed on where it lies,
                // uncopied: nothing moves the received bytes before the next call.
                m_message.clear();
                m_messageReady = true;
                m_messageText = header.m_opcode == 1;
                *data = payload;
                *size = int(length);
                *text = m_messageText;
                return true;
            }
            if (header.m_opcode != 0) {
                m_messageText = header.m_opcode == 1;
                m_message.clear();
            }
            if (int64_t(m_message.size()) + length > kMaxNetworkMessage) {
                Breach("a WebSocket message exceeds the size limit");
                return false;
            }
            m_message.insert(m_message.end(), payload, payload + length);
            if (header.m_final) m_messageReady = true;
            break;
        case 8:
            if (length >= 2) rel_csol->Output("WebSocket connection closed, error code %d.\n", (payload[0] << 8) | payload[1]);
            else rel_csol->Output("WebSocket connection closed, no error.\n");
            m_closed = true;
            AnswerClose(payload, length >= 2 ? 2 : 0);
            return false;
        case 9:
            // The pong owed answers this ping now; the ones before it need none.
            m_pongOwed = true;
            m_pongByte0 = uint8_t((header.m_byte0 & 0xF0) | 0x0A);
            m_pongPayload.assign(payload, payload + length);
            break;
        default: break;
        }
        if (m_messageReady) {
            *data = m_message.data();
            *size = int(m_message.size());
            *text = m_messageText;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The plain stream

int RawWebSocketClientPlaintextStream::Read(uint8_t* buffer, int size)
{
    const int got = m_socket->Read(buffer, size, 0);
    if (got > 0) return got;
    // Nothing now is no end; an end of stream or an error is.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

bool RawWebSocketClientPlaintextStream::ReadWaiting() { return m_socket->Peek() > 0; }

// The client keeps its own queue: the stream only sends what the OS takes now.
int RawWebSocketClientPlaintextStream::Write(const uint8_t* data, int size) { return m_socket->SendNow(data, size); }

// ---------------------------------------------------------------------------
// The socket's glue

void ztSocket::StartWSConnection()
{
    if (m_bSocketConnecting || m_bWSConnecting || m_wsClient != nullptr || m_wsURL == nullptr) return;
    RawWebSocketClient::Stream* stream = nullptr;
    if (m_wsURL->protocol == WebSocketURL::Secure) stream = new RawWebSocketClientSSLStream(this, m_wsURL->host.c_str());
    else stream = new RawWebSocketClientPlaintextStream(this);
    m_wsClient = new RawWebSocketClient(*m_wsURL, stream, m_pSubProtocol);
    m_bWSConnecting = true;
}
