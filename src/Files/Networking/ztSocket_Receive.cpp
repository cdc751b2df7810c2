// The engine socket's receive paths: stream reads split into framed packets
// and WebSocket messages, datagram reads, data events, and the client side of
// the framed handshake. Every length from a peer is checked before use.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ReliableUDP.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocketUtil.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

int g_netMessagesPerRead = kMaxMessagesPerStep;
int g_netBytesPerRead = kMaxStreamRead;

namespace {

// Whether the count bytes at bytes begin a framed header or a debugger
// record's header (their two first words: magic and header size). Fewer bytes
// than the whole magic word prove nothing: a short raw message that happens to
// start with its first byte is a message of its own, not a header to wait for.
bool StartsAHeader(const uint8_t* bytes, int64_t count)
{
    if (count < 4) return false;
    for (const uint32_t magic : {kFramedMagic, kDebugRecordMagic}) {
        const uint32_t words[2] = {magic, magic == kFramedMagic ? kFramedHeaderSize : kDebugRecordHeaderSize};
        uint8_t start[8];
        for (int i = 0; i < 8; ++i) start[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
        if (std::memcmp(bytes, start, size_t(count < 8 ? count : 8)) == 0) return true;
    }
    return false;
}

}  // namespace

void CopyAddressText(char (&field)[64], const char* text)
{
    const size_t length = text != nullptr ? strnlen(text, sizeof field - 1) : 0;
    if (length > 0) std::memcpy(field, text, length);
    field[length] = '\0';
}

// ---------------------------------------------------------------------------
// Held-over bytes

bool ztSocket::Hold(SNetBlock& block, const uint8_t* from, int64_t count)
{
    if (count > kMaxPendingBytes) return false;
    // Bytes already in the block stay where they are: a stream held over for
    // many steps moves nothing as its messages are handed on.
    if (from >= block.m_pBuffer && from < block.m_pBuffer + block.m_maxSize) {
        block.m_start = int32_t(from - block.m_pBuffer);
        block.m_curSize = int32_t(count);
        return true;
    }
    if (count > block.m_maxSize) {
        void* grown = MemoryManager::ReAlloc(block.m_pBuffer, size_t(count), __FILE__, __LINE__, false);
        if (grown == nullptr) return false;
        block.m_pBuffer = static_cast<uint8_t*>(grown);
        block.m_maxSize = int32_t(count);
    }
    if (count > 0) std::memmove(block.m_pBuffer, from, size_t(count));
    block.m_start = 0;
    block.m_curSize = int32_t(count);
    return true;
}

bool ztSocket::Append(SNetBlock& block, const uint8_t* from, int64_t count)
{
    if (count <= 0) return true;
    const int64_t total = int64_t(block.m_curSize) + count;
    if (total > kMaxPendingBytes) return false;
    if (block.m_start > 0) {
        if (block.m_curSize > 0) std::memmove(block.m_pBuffer, block.Bytes(), size_t(block.m_curSize));
        block.m_start = 0;
    }
    if (total > block.m_maxSize) {
        // Doubling keeps a message that arrives in many reads from copying itself each time.
        int64_t capacity = int64_t(block.m_maxSize) * 2;
        if (capacity < total) capacity = total;
        if (capacity > kMaxPendingBytes) capacity = kMaxPendingBytes;
        void* grown = MemoryManager::ReAlloc(block.m_pBuffer, size_t(capacity), __FILE__, __LINE__, false);
        if (grown == nullptr) return false;
        block.m_pBuffer = static_cast<uint8_t*>(grown);
        block.m_maxSize = int32_t(capacity);
    }
    if (count > 0) std::memcpy(block.m_pBuffer + block.m_curSize, from, size_t(count));
    block.m_curSize = int32_t(total);
    return true;
}

// ---------------------------------------------------------------------------
// Framed packets

int64_t ztSocket::MessageLimit() const
{
    const bool loggingIn = m_pServer != nullptr && (m_state == eSocketState_HelloSent || m_state == eSocketState_WSUpgrade);
    return loggingIn ? kMaxLoginBytes : kMaxNetworkMessage;
}

bool ztSocket::UnpackHVS(uint8_t*& cursor, uint8_t*& end, uint8_t*& data, int& size, bool wholeMessage)
{
    if (m_bDropped) return false;
    if (m_pendingPacket.m_curSize > 0) {
        if (!Append(m_pendingPacket, cursor, end - cursor)) {
            Drop("held-over packet bytes exceed the limit");
            cursor = end;
            return false;
        }
        cursor = m_pendingPacket.Bytes();
        end = cursor + m_pendingPacket.m_curSize;
        m_pendingPacket.m_curSize = 0;
    }
    const int64_t left = end - cursor;
    if (left <= 0) return false;
    if (left < int64_t(kFramedHeaderSize)) {
        // On a stream, the start of a header whose rest is still on its way
        // waits for it: delivered alone, the packet would be lost in pieces.
        // A WebSocket message has all its bytes; nothing more is coming.
        if (!wholeMessage && StartsAHeader(cursor, left)) {
            if (!Hold(m_pendingPacket, cursor, left)) Drop("held-over packet bytes exceed the limit");
            cursor = end;
            return false;
        }
        data = cursor;
        size = int(left);
        cursor = end;
        return true;
    }

    const uint32_t magic = NetReadWord(cursor);
    const uint32_t header = NetReadWord(cursor + 4);
    const int64_t limit = MessageLimit();
    int64_t packet = -1;
    if (magic == kFramedMagic && header == kFramedHeaderSize) {
        const int64_t payload = NetReadWord(cursor + 8);
        if (payload > limit) {
            Drop("framed packet longer than the largest message");
            cursor = end;
            return false;
        }
        packet = payload + kFramedHeaderSize;
    } else if (magic == kDebugRecordMagic && header == kDebugRecordHeaderSize) {
        packet = NetReadWord(cursor + 8);
        if (packet < int64_t(kDebugRecordMinSize) || packet > limit) {
            Drop("debugger record with a bad size");
            cursor = end;
            return false;
        }
    }
    if (packet < 0 || packet <= left) {
        // Raw bytes are one message; a whole packet is one message, header included.
        const int64_t taken = packet < 0 ? left : packet;
        data = cursor;
        size = int(taken);
        cursor += taken;
        return true;
    }
    if (!Hold(m_pendingPacket, cursor, left)) Drop("held-over packet bytes exceed the limit");
    cursor = end;
    return false;
}

void ztSocket::SendDataToEvent(int size, const uint8_t* data, int messageType)
{
    if (data == nullptr) data = m_pBuffer;
    if (data == nullptr || size < 0) return;
    const uint8_t* payload = data;
    int64_t payloadSize = size;
    if (size >= int(kFramedHeaderSize) && NetReadWord(data) == kFramedMagic && NetReadWord(data + 4) == kFramedHeaderSize) {
        if (int64_t(NetReadWord(data + 8)) != int64_t(size) - kFramedHeaderSize) {
            if (NetworkMayReport(m_id))
                rel_csol->Output("Socket(%d): framed header gives %u bytes, the message holds %d; dropped\n", m_id,
                                 NetReadWord(data + 8), size - int(kFramedHeaderSize));
            if (IsStreamSocketType(m_Type)) Drop("framed header disagrees with its message");
            return;
        }
        payload += kFramedHeaderSize;
        payloadSize -= kFramedHeaderSize;
    }
    // Debugger connections have no slot and raise no script events.
    if (m_id < 0 || m_id >= kMaxSockets) return;
    // The payload is copied once, into a block the buffer takes over, rather
    // than into one zeroed first; a zero byte follows it, as in every buffer.
    auto* block = static_cast<uint8_t*>(ZTAlloc(size_t(payloadSize) + 1));
    if (block == nullptr) return;
    if (payloadSize > 0) std::memcpy(block, payload, size_t(payloadSize));
    block[payloadSize] = 0;
    const int buffer = AllocateIBuffer(block, int(payloadSize), true, eBuffer_Format_Fixed, 1);
    if (buffer < 0) return;
    ThrowNetworkEvent(m_id, buffer, int(payloadSize), messageType);
}

void ztSocket::HandleMessage(ztServer* server, uint8_t* data, int size, int messageType)
{
    if (server != nullptr) server->ProcessDataPacket(this, data, size, messageType);
    else SendDataToEvent(size, data, messageType);
}

// ---------------------------------------------------------------------------
// WebSocket frames of an accepted connection

bool ztSocket::UnpackWS(uint8_t*& cursor, uint8_t*& end, uint8_t*& data, int& size, bool& text)
{
    if (m_bDropped) return false;
    // The upgrade request is read whole, as it came.
    if (m_state == eSocketState_WSUpgrade) {
        data = cursor;
        size = int(end - cursor);
        cursor = end;
        return size > 0;
    }
    if (m_pendingWS.m_curSize > 0) {
        if (!Append(m_pendingWS, cursor, end - cursor)) {
            Drop("held-over WebSocket bytes exceed the limit");
            cursor = end;
            return false;
        }
        cursor = m_pendingWS.Bytes();
        end = cursor + m_pendingWS.m_curSize;
        m_pendingWS.m_curSize = 0;
    }

    const int64_t limit = MessageLimit();
    while (cursor < end) {
        const int64_t left = end - cursor;
        WebSocketUtil::FrameHeader frame;
        if (!WebSocketUtil::ReadFrameHeader(cursor, left, frame)) break;
        // A frame that breaks the protocol fails the connection once its header is read.
        if (!WebSocketUtil::KnownOpcode(frame.m_opcode)) {
            rel_csol->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id,
                             frame.m_opcode, frame.m_byte0, int(left));
            Drop("a WebSocket frame of an unknown opcode");
            cursor = end;
            return false;
        }
        const char* breach = WebSocketUtil::FrameBreach(frame, true, m_bMessageBegun);
        if (breach == nullptr &&
            (frame.m_length > uint64_t(limit) ||
             (frame.m_opcode == 0 && int64_t(m_message.m_curSize) + int64_t(frame.m_length) > limit)))
            breach = "WebSocket frame longer than allowed";
        if (breach != nullptr) {
            Drop(breach);
            cursor = end;
            return false;
        }
        const int64_t frameSize = frame.m_headerSize + int64_t(frame.m_length);
        if (left < frameSize) break;
        uint8_t* payload = cursor + frame.m_headerSize;
        const int64_t length = int64_t(frame.m_length);
        WebSocketUtil::Unmask(payload, length, frame.m_key);

        switch (frame.m_opcode) {
        case 0:
        case 1:
        case 2: {
            if (frame.m_opcode != 0) m_bTextMessage = frame.m_opcode == 1;
            m_bMessageBegun = !frame.m_final;
            cursor += frameSize;
            if (frame.m_final && frame.m_opcode != 0) {
                data = payload;
                size = int(length);
                text = m_bTextMessage;
                return true;
            }
            if (frame.m_opcode != 0) m_message.m_curSize = 0;
            if (!Append(m_message, payload, length)) {
                Drop("WebSocket message longer than the largest message");
                cursor = end;
                return false;
            }
            if (frame.m_final) {
                data = m_message.Bytes();
                size = m_message.m_curSize;
                text = m_bTextMessage;
                // Emptied for the next message; the bytes stay until then.
                m_message.m_curSize = 0;
                return true;
            }
            continue;
        }
        case 8: {
            if (length >= 2)
                rel_csol->Output("Socket(%d): Connection closed, error code %d.\n", m_id, payload[0] << 8 | payload[1]);
            else
                rel_csol->Output("Socket(%d): Connection closed, no error.\n", m_id);
            // The close is answered with its status, behind what was already
            // sent, and the connection ends: nothing the peer sends after it is read.
            if (!HasOutput() || FlushOutput()) {
                const uint8_t reply[4] = {0x88, uint8_t(length >= 2 ? 2 : 0), length >= 2 ? payload[0] : uint8_t(0),
                                          length >= 2 ? payload[1] : uint8_t(0)};
                if (!HasOutput()) SendNow(reply, length >= 2 ? 4 : 2);
            }
            Drop("the peer closed the WebSocket");
            cursor = end;
            return false;
        }
        case 9:
            // Only the latest ping needs its pong: pings coalesce into the one owed.
            m_pongOwed = true;
            m_pongByte0 = uint8_t((frame.m_byte0 & 0xF0) | 10);
            cursor += frameSize;
            continue;
        default: cursor += frameSize; continue;
        }
    }
    if (cursor < end && !Hold(m_pendingWS, cursor, end - cursor)) Drop("held-over WebSocket bytes exceed the limit");
    cursor = end;
    return false;
}

// ---------------------------------------------------------------------------
// Reads

bool ztSocket::ReadAndProcessDataStream(ztServer* server)
{
    if (m_bDropped) return true;
    // Messages handed on this step: a peer that floods small messages has
    // its share, and what is left waits for the next step.
    int budget = g_netMessagesPerRead;
    if (IsWebSocketType(m_Type) && m_pServer == nullptr) {
        if (m_wsClient == nullptr) return false;
        bool any = false;
        uint8_t* message = nullptr;
        int messageSize = 0;
        bool text = false;
        while (budget-- > 0 && !m_bDropped && m_wsClient->ReceiveMessage(&message, &messageSize, &text)) {
            any = true;
            uint8_t* cursor = message;
            uint8_t* end = message + messageSize;
            uint8_t* data = nullptr;
            int size = 0;
            if (UnpackHVS(cursor, end, data, size, true))
                HandleMessage(server, data, size, text ? kNetMessageText : kNetMessageBinary);
            else if (NetworkMayReport(m_id))
                rel_csol->Output("Got a WebSocket message, but UnpackHVS() didn't like it, dropping!\n");
        }
        if (const char* breach = m_wsClient->ProtocolBreach()) Drop(breach);
        return any;
    }

    // A peer that leaves more than a read's worth of our output unread is
    // read no further until it takes some: what it sends meanwhile waits in
    // the OS, and its own flow control holds it back.
    if (!m_bBacklog && m_output.Size() > kMaxStreamRead) return true;

    // Held messages go first; nothing more is read until they have gone.
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    if (m_bBacklog) {
        m_bBacklog = false;
        if (m_heldEnd > m_heldStart) {
            cursor = m_pBuffer + m_heldStart;
            end = m_pBuffer + m_heldEnd;
        }
        m_heldStart = m_heldEnd = 0;
    } else {
        if (m_pBuffer == nullptr) return false;
        // Reads take what waits, up to the stream's share, without asking
        // first how much that is: a read that fills the buffer grows it (up
        // to the share) and the next read goes on behind it. A connection
        // still logging in has little to send, and is read no further.
        const int share = int(std::min<int64_t>({g_netBytesPerRead, kMaxStreamRead, MessageLimit()}));
        int got = 0;
        for (;;) {
            const int want = std::min(m_bufferSize, share) - got;
            const int n = Read(m_pBuffer + got, want, 0);
            if (n <= 0) {
                if (got > 0) break;
                // Nothing now is no end; an end of stream or an error is.
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            }
            got += n;
            if (n < want || got >= share) break;
            const int grown = int(std::min<int64_t>(std::max<int64_t>(int64_t(m_bufferSize) * 2, 4096), share));
            void* block = MemoryManager::ReAlloc(m_pBuffer, size_t(grown), __FILE__, __LINE__, false);
            if (block == nullptr) break;
            m_pBuffer = static_cast<uint8_t*>(block);
            m_bufferSize = grown;
        }
        cursor = m_pBuffer;
        end = m_pBuffer + got;
        m_bHeard = true;
    }

    uint8_t* data = nullptr;
    int size = 0;
    if (m_pServer != nullptr && m_pServer->m_kind == eSocketType_ws) {
        // Each framed packet of a message counts: a message cut by the share
        // goes on, before anything behind it, in the next step.
        bool held = false;
        if (m_bMessageHeld) {
            m_bMessageHeld = false;
            const int64_t rest = m_message.m_curSize;
            m_message.m_curSize = 0;
            held = !HandOnMessage(server, m_message.Bytes(), int(rest), m_bTextMessage, budget);
        }
        uint8_t* message = nullptr;
        int messageSize = 0;
        bool text = false;
        while (!held && budget > 0 && !m_bDropped && UnpackWS(cursor, end, message, messageSize, text))
            held = !HandOnMessage(server, message, messageSize, text, budget);
        if (budget <= 0 && !m_bDropped) {
            m_bBacklog = held;
            if (cursor < end) HoldOver(m_pendingWS, cursor, end);
        }
        if (m_pongOwed && !m_bDropped) FlushOutput();
    } else {
        while (budget > 0 && UnpackHVS(cursor, end, data, size)) {
            HandleMessage(server, data, size, kNetMessageNone);
            --budget;
        }
        if (budget <= 0 && cursor < end && !m_bDropped) HoldOver(m_pendingPacket, cursor, end);
    }
    return true;
}

void ztSocket::HoldOver(SNetBlock& block, uint8_t* from, uint8_t* end)
{
    // Nothing is read into the receive buffer while a backlog waits: what
    // lies there stays, uncopied.
    if (from >= m_pBuffer && end <= m_pBuffer + m_bufferSize) {
        m_heldStart = int32_t(from - m_pBuffer);
        m_heldEnd = int32_t(end - m_pBuffer);
        m_bBacklog = true;
    } else if (Hold(block, from, end - from)) {
        m_bBacklog = true;
    } else {
        Drop("held-over bytes exceed the limit");
    }
}

bool ztSocket::HandOnMessage(ztServer* server, uint8_t* message, int size, bool text, int& budget)
{
    uint8_t* cursor = message;
    uint8_t* end = message + size;
    uint8_t* data = nullptr;
    int length = 0;
    while (budget > 0 && !m_bDropped && UnpackHVS(cursor, end, data, length, true)) {
        HandleMessage(server, data, length, text ? kNetMessageText : kNetMessageBinary);
        --budget;
    }
    if (cursor >= end || m_bDropped) return true;
    // The rest is kept where it lies when it is the message block's own.
    m_bMessageHeld = Hold(m_message, cursor, end - cursor);
    m_bTextMessage = text;
    if (!m_bMessageHeld) Drop("held-over WebSocket bytes exceed the limit");
    return !m_bMessageHeld;
}

int ztSocket::ReadDataStream(int maximum)
{
    int total = 0;
    for (int waiting; m_pBuffer != nullptr && (waiting = Peek()) > 0 && total < m_bufferSize;) {
        int want = waiting < maximum ? waiting : maximum;
        if (want > m_bufferSize - total) want = m_bufferSize - total;
        const int got = Read(m_pBuffer + total, want, 0);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

int ztSocket::ReceiveDatagram(const char** address, int* port)
{
    const int waiting = Peek();
    if (waiting > m_bufferSize) {
        const int grown = m_bufferSize + 32768;
        void* block = MemoryManager::ReAlloc(m_pBuffer, size_t(grown), __FILE__, __LINE__, false);
        if (block != nullptr) {
            m_pBuffer = static_cast<uint8_t*>(block);
            m_bufferSize = grown;
        }
    }
    return ReadFrom(m_pBuffer, m_bufferSize, 0, address, port);
}

void ztSocket::ProcessUDP()
{
    if (m_pBuffer == nullptr || m_socket < 0) return;
    // Read while the socket is readable rather than while bytes are counted
    // (an empty datagram counts as none and would otherwise stay at the
    // head), within the step's share: each datagram counts, whatever becomes
    // of it, rejected ones too.
    int64_t bytes = 0;
    for (int n = 0; n < g_netMessagesPerRead && bytes < g_netBytesPerRead; ++n) {
        pollfd readable{m_socket, POLLIN, 0};
        if (poll(&readable, 1, 0) <= 0 || (readable.revents & POLLIN) == 0) break;
        const char* from = nullptr;
        int fromPort = 0;
        int got = ReceiveDatagram(&from, &fromPort);
        if (got < 0) break;
        bytes += got;
        CopyAddressText(m_ip, from);
        m_port = fromPort;
        if (got == 0) continue;
        uint8_t* data = m_pBuffer;
        if (m_bReliable) {
            data = RelyFilterIncomingPacket(m_id, m_pBuffer, &got, m_ip, m_port);
            if (data == nullptr) continue;
        }
        SendDataToEvent(got, data, kNetMessageNone);
    }
}

// ---------------------------------------------------------------------------
// The client side of the framed handshake

bool ztSocket::PeerHasClosed()
{
    pollfd ready{m_socket, POLLIN, 0};
    if (m_socket < 0) return true;
    if (poll(&ready, 1, 0) <= 0) return false;
    if ((ready.revents & (POLLHUP | POLLERR)) != 0) return true;
    uint8_t probe[1];
    // Readable with nothing to read: the stream has ended.
    return Peek() == 0 && recv(m_socket, probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int ztSocket::ReadHVSHandshakeData(uint8_t* buffer, int size)
{
    if (IsWebSocketType(m_Type) && m_pServer == nullptr) {
        if (m_wsClient == nullptr) return 0;
        uint8_t* message = nullptr;
        int messageSize = 0;
        bool text = false;
        if (!m_wsClient->ReceiveMessage(&message, &messageSize, &text)) return m_wsClient->ConnectionClosed() ? 0 : 1;
        if (messageSize != size) return 0;
        std::memcpy(buffer, message, size_t(size));
        return 2;
    }
    const int waiting = Peek();
    if (waiting < size) {
        // Bytes that already differ from the expected start, or a peer that
        // has gone (a refusal), fail at once rather than at the time-out.
        if (waiting > 0) {
            uint8_t early[32];
            const int got = int(recv(m_socket, early, size_t(waiting < size ? waiting : size), MSG_PEEK | MSG_DONTWAIT));
            if (got > 0 && std::memcmp(early, buffer, size_t(got)) != 0) return 0;
        }
        return PeerHasClosed() ? 0 : 1;
    }
    return Read(buffer, size, 0) == size ? 2 : 0;
}

int ztSocket::ProcessHVSHandshakeData1()
{
    uint8_t hello[sizeof kHandshakeHello];
    std::memcpy(hello, kHandshakeHello, sizeof hello);
    const int read = ReadHVSHandshakeData(hello, int(sizeof hello));
    if (read == 1) {
        if (!NetworkTimedOut(m_handshakeStart)) return 1;
        rel_csol->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", m_id,
                         static_cast<long long>(m_handshakeStart), static_cast<long long>(Timing_Time()));
        return 0;
    }
    bool ok = read == 2 && std::memcmp(hello, kHandshakeHello, sizeof hello) == 0;
    if (ok) {
        uint8_t answer[16];
        const uint32_t words[4] = {kHandshakeClientWord1, kHandshakeClientWord2, 16, 0};
        for (int i = 0; i < 4; ++i) NetPutWord(answer + i * 4, words[i]);
        // The answer goes ahead of what a script sent meanwhile, which waits for the handshake's end.
        if (IsWebSocketType(m_Type) && m_pServer == nullptr)
            ok = m_wsClient != nullptr && m_wsClient->SendWSPacket(answer, 16, false);
        else
            ok = SendNow(answer, 16) == 16;
    }
    if (!ok) {
        rel_csol->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", m_id);
        return 0;
    }
    rel_csol->Output("Socket(%d): Handshake step 1 completed.\n", m_id);
    m_handshakeStart = Timing_Time();
    m_handshakeStep = 3;
    return 1;
}

int ztSocket::ProcessHVSHandshakeData2()
{
    uint8_t reply[12];
    const uint32_t expected[3] = {kHandshakeServerWord1, kHandshakeServerWord2, 12};
    for (int i = 0; i < 3; ++i) NetPutWord(reply + i * 4, expected[i]);
    const int read = ReadHVSHandshakeData(reply, int(sizeof reply));
    if (read == 1) {
        if (!NetworkTimedOut(m_handshakeStart)) return 1;
        rel_csol->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", m_id,
                         static_cast<long long>(m_handshakeStart), static_cast<long long>(Timing_Time()));
        return 0;
    }
    if (read == 2 && NetReadWord(reply) == expected[0] && NetReadWord(reply + 4) == expected[1] && NetReadWord(reply + 8) == expected[2]) {
        rel_csol->Output("ProcessHVSHandshakeData2 returning true %d\n", m_id);
        rel_csol->Output("Socket(%d): Handshake completed.\n", m_id);
        return 2;
    }
    if (read == 2)
        rel_csol->Output("ProcessHVSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(NetReadWord(reply)),
                         int(NetReadWord(reply + 4)), int(NetReadWord(reply + 8)));
    rel_csol->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_id);
    return 0;
}

int ztSocket::ProcessHVSHandshake()
{
    switch (m_handshakeStep) {
    case 0:
        m_handshakeStart = Timing_Time();
        if (!m_bHandshakeCopy) {
            rel_csol->Output("ProcessHVSHandshake shouldn't happen %d\n", m_id);
            return 2;
        }
        rel_csol->Output("Starting HVS handshake for socket(%d) at t=%lld\n", m_id,
                         static_cast<long long>(m_handshakeStart));
        m_handshakeStep = 1;
        return 1;
    case 1: return ProcessHVSHandshakeData1();
    case 3: return ProcessHVSHandshakeData2();
    default: return 1;
    }
}
