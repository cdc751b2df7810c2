// The engine socket: construction, options, name lookup, connecting and sending.
#include "Files/Networking/ztSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocketUtil.h"
#include "Files/Networking/ztServer.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Runner.h"
#include "macos/Mac_Services.h"

// Carries bytes between the engine and its peers over non-blocking sockets. Stream writes gather
// their parts into one send, and what the kernel does not take waits in m_output, a queue of
// blocks that FlushOutput drains later. Connecting runs either to its end inside ConnectWrap or,
// with g_network_async_connect, in stages that ProcessWrap advances: the socket, then the
// WebSocket upgrade, then the handshake, with Established reporting the outcome. Sends made before
// that outcome are held back so that nothing overtakes the upgrade or the handshake. Once Drop
// marks a connection, WriteParts refuses further stream writes.
const char kHandshakeHello[18] = "HV:Atelia-Connect";
int32_t ztSocket::m_LastError = 0;

namespace {

constexpr int kDefaultTimeout = 120;
// The send queue's blocks hold at least this much; a longer message gets a block of its own size.
constexpr int64_t kQueueBlock = 65536;
// Runs of the send queue one send gathers.
constexpr int kGatheredRuns = 16;

// Splits milliseconds into whole seconds and the microseconds left over: 1500 gives 1 s and 500000
// us. A negative time becomes zero, which the socket timeout options take as no limit.
timeval Milliseconds(int ms)
{
    timeval tv{};
    if (ms < 0) ms = 0;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

}  // namespace

// Prints 16 bytes to a row, each as hex and then as a character, with a dot for what is not
// printable ASCII. For 20 bytes the second row holds 4 and pads 12 hex columns with blanks, so the
// character column stays aligned. A full row needs 12 + 48 + 3 + 32 = 95 characters, which fits
// the 112 of the line buffer.
void debug_display_buffer(tagIConsole* console, const uint8_t* bytes, int size)
{
    for (int row = 0; row < size; row += 16) {
        char line[16 * 5 + 32];
        int n = std::snprintf(line, sizeof line, "%08x :: ", row);
        const int count = size - row < 16 ? size - row : 16;
        for (int i = 0; i < count; ++i) n += std::snprintf(line + n, sizeof line - size_t(n), " %02x", bytes[row + i]);
        for (int i = count; i < 16; ++i) n += std::snprintf(line + n, sizeof line - size_t(n), "   ");
        n += std::snprintf(line + n, sizeof line - size_t(n), "  |");
        for (int i = 0; i < count; ++i) {
            const uint8_t c = bytes[row + i];
            n += std::snprintf(line + n, sizeof line - size_t(n), " %c", c >= 32 && c < 127 ? char(c) : '.');
        }
        console->Output("%s\n", line);
    }
}

// ---------------------------------------------------------------------------
// The send queue

void NetSendQueue::FreeBytes::operator()(uint8_t* bytes) const { MemoryManager::Free(bytes); }

// Reserves count contiguous bytes at the end of the queue and returns where to write them. They
// are counted as queued at once, so the caller must fill all of them before the next send. When
// the last block is too short its tail stays unused: with 100 bytes free, a request for 300 opens
// a new block of 65536, and one for 100000 opens a block of exactly that size.
uint8_t* NetSendQueue::Extend(int64_t count)
{
    if (count <= 0) count = 0;
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < count) {
        const int64_t capacity = std::max(count, kQueueBlock);
        auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(capacity), __FILE__, __LINE__, false));
        // Thrown before the queue has changed, so m_blocks and m_size still agree.
        if (bytes == nullptr) throw std::bad_alloc();
        m_blocks.push_back(Block{std::unique_ptr<uint8_t[], FreeBytes>(bytes), capacity, 0});
    }
    Block& last = m_blocks.back();
    uint8_t* room = last.bytes.get() + last.used;
    last.used += count;
    m_size += count;
    return room;
}

// Copies the bytes in, so the caller's buffer is free again on return. With 100 bytes of room left
// and 300 to add, 100 go into the last block and Extend supplies a new block for the other 200.
void NetSendQueue::Append(const uint8_t* data, int64_t count)
{
    // The last block's room is filled first: a stream may be split anywhere.
    if (count > 0 && !m_blocks.empty()) {
        Block& last = m_blocks.back();
        const int64_t room = std::min(count, last.capacity - last.used);
        if (room > 0) {
            std::memcpy(last.bytes.get() + last.used, data, size_t(room));
            last.used += room;
            m_size += room;
            data += room;
            count -= room;
        }
    }
    if (count > 0) std::memcpy(Extend(count), data, size_t(count));
}

// m_start counts the bytes of the first block that are already sent; later blocks are unsent from
// their beginning.
const uint8_t* NetSendQueue::Front() const { return m_blocks.empty() ? nullptr : m_blocks.front().bytes.get() + m_start; }

int64_t NetSendQueue::FrontSize() const { return m_blocks.empty() ? 0 : m_blocks.front().used - m_start; }

// Fills up to max runs with the unsent bytes in order and returns how many it filled. The runs
// point into the queue's own blocks, so they hold only until the next Consume or Clear.
int NetSendQueue::Gather(iovec* runs, int max) const
{
    int n = 0;
    for (size_t i = 0; i < m_blocks.size() && n < max; ++i) {
        const int64_t skip = i == 0 ? m_start : 0;
        if (m_blocks[i].used <= skip) continue;
        runs[n].iov_base = m_blocks[i].bytes.get() + skip;
        runs[n].iov_len = size_t(m_blocks[i].used - skip);
        ++n;
    }
    return n;
}

// Forgets the first count bytes once they are sent, freeing each block as it is used up. With
// blocks of 100 and 50 bytes and m_start at 30, consuming 90 takes the 70 left in the first block,
// removes it, and sets m_start to 20 in the second; m_size falls from 120 to 30.
void NetSendQueue::Consume(int64_t count)
{
    // Taking everything ends here, so the loop below runs only when bytes will remain, and
    // m_blocks.front() exists on each pass.
    if (count >= m_size) {
        Clear();
        return;
    }
    m_size -= count;
    while (count > 0) {
        const int64_t left = m_blocks.front().used - m_start;
        if (count < left) {
            m_start += count;
            return;
        }
        count -= left;
        m_blocks.pop_front();
        m_start = 0;
    }
}

void NetSendQueue::Clear()
{
    m_blocks.clear();
    m_start = 0;
    m_size = 0;
}

// ---------------------------------------------------------------------------
// Construction and options

ztSocket::ztSocket(eSocketType type)
    : m_socket(-1),
      m_broadcastSocket(-1),
      m_Type(type),
      m_flags(0),
      m_peerAddressLength(0),
      m_peerAddress{},
      m_state(eSocketState_New),
      m_debugger(false),
      m_bSocketConnecting(false),
      m_bWSConnecting(false),
      m_bHandshake(false),
      m_bHandshakeCopy(false),
      m_bHandshaking(false),
      m_bReliable(false),
      m_handshakeStep(0),
      m_handshakeStart(0),
      m_connectStart(0),
      m_pDebugBuffer(nullptr),
      m_pBuffer(nullptr),
      m_bufferSize(0),
      m_pSendBuffer(nullptr),
      m_SendBufferSize(0),
      m_id(-1),
      m_ip{},
      m_port(0),
      m_otherPort(0),
      m_readTimeout(kDefaultTimeout),
      m_writeTimeout(kDefaultTimeout),
      m_pSubProtocol(nullptr),
      m_wsURL(nullptr),
      m_wsClient(nullptr),
      m_bIPv6(false),
      m_pServer(nullptr),
      m_bTextMessage(false),
      m_pongOwed(false),
      m_pongByte0(0x8A),
      m_serial(NextObjectSerial()),
      m_bMessageHeld(false),
      m_bMessageBegun(false),
      m_bHeard(false),
      m_fromAddress{},
      m_bDropped(false),
      m_bBacklog(false),
      m_heldStart(0),
      m_heldEnd(0),
      m_waitingBytes(0)
{
    // m_LastError is shared by all sockets: constructing one clears the last error of any other,
    // so a caller must read it before making a new socket.
    m_LastError = 0;
}

// Wraps a descriptor that is already open, such as one from Accept, and takes it over: the
// destructor closes it. The options that Create sets are not applied here.
ztSocket::ztSocket(int socket, eSocketType type, bool buffer) : ztSocket(type)
{
    m_socket = socket;
    if (buffer) AllocateBuffer(4096);
}

// Frees the buffers and closes both descriptors. Output still waiting in the queue is discarded,
// not flushed.
ztSocket::~ztSocket()
{
    delete m_wsClient;
    m_wsClient = nullptr;
    delete m_pDebugBuffer;
    MemoryManager::Free(m_pBuffer);
    MemoryManager::Free(m_pSendBuffer);
    MemoryManager::Free(m_pendingPacket.m_pBuffer);
    MemoryManager::Free(m_pendingWS.m_pBuffer);
    MemoryManager::Free(m_message.m_pBuffer);
    ZTFree(m_pSubProtocol);
    Close();
    if (m_broadcastSocket >= 0) {
        shutdown(m_broadcastSocket, SHUT_RDWR);
        close(m_broadcastSocket);
    }
    delete m_wsURL;
}

// Replaces the receive buffer; its old contents are lost, not copied. When the allocation fails
// m_bufferSize is 0, so the size never claims room that is not there.
void ztSocket::AllocateBuffer(int size)
{
    MemoryManager::Free(m_pBuffer);
    m_pBuffer = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(size), __FILE__, __LINE__, true));
    m_bufferSize = m_pBuffer != nullptr ? size : 0;
}

// The fields are set even when the options fail, or before a descriptor exists, and Create applies
// them to the socket it makes. Read, ReadFrom and the sends here pass MSG_DONTWAIT, so these
// limits do not make them wait.
int ztSocket::SetTimeout(int readTimeout, int writeTimeout)
{
    m_readTimeout = readTimeout;
    m_writeTimeout = writeTimeout;
    const timeval read = Milliseconds(readTimeout);
    int result = setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
    if (result == 0) {
        const timeval write = Milliseconds(writeTimeout);
        result = setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write);
    }
    return result;
}

int ztSocket::AvoidTimeWait()
{
    const linger off{0, 0};
    return setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

// Opens m_socket for the type and applies its options. m_debugger and the two timeouts are read
// here, so they must be set before the call to count. A descriptor already in m_socket is
// overwritten without being closed, so this is for a socket that has none.
int ztSocket::Create()
{
    int type;
    if (m_Type == eSocketType_tcp || m_Type == eSocketType_ws) type = SOCK_STREAM;
    else if (m_Type == eSocketType_udp) type = SOCK_DGRAM;
    else return -1;
    m_socket = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        rel_csol->Output("Error: Can't create socket\n");
        return -1;
    }
    int result = 0;
    if (type == SOCK_STREAM) {
        const int on = 1;
        // Without this, small messages could be held by the kernel until earlier data is
        // acknowledged, which delays short request and reply traffic.
        result = setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Broken pipes are reported by every send (MSG_NOSIGNAL), not raised as signals.
        const linger option{m_debugger ? 1 : 0, 0};
        // For a debugger socket, linger is on with zero time, so closing does not wait to deliver
        // unsent data. Other sockets keep the normal close, in which the kernel goes on sending in
        // the background.
        result = setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    // Readiness is polled each step; no signal-driven mode is needed.
    result = SetTimeout(m_readTimeout, m_writeTimeout);
    return result;
}

// Hands back a bare descriptor with no options set and leaves m_socket alone; the caller owns it
// and must close it.
int ztSocket::CreateSocket()
{
    return socket(AF_INET, (m_Type == eSocketType_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
}

int ztSocket::Bind(const sockaddr* address, int length)
{
    const int result = bind(m_socket, address, socklen_t(length));
    if (result != 0) {
        // The port is only for the message, and is read only when the address is long enough to
        // hold one.
        const int port = length >= int(sizeof(sockaddr_in)) ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)
                                                             : 0;
        rel_csol->Output("Error: Socket %d Can't bind port %d -- %d\n", m_socket, port, errno);
    }
    return result;
}

int ztSocket::Listen(int backlog)
{
    const int result = listen(m_socket, backlog);
    if (result != 0) rel_csol->Output("Error: Can't listen to socket\n");
    return result;
}

// Returns the new connection's descriptor, or a negative value when none could be taken. The
// peer's address is left in this listening socket's m_peerAddress and the next call overwrites it,
// so it must be used or copied before then.
int ztSocket::Accept()
{
    socklen_t length = sizeof m_peerAddress;
    // Connections never block the step: every send and read on them returns at once.
    const int socket = accept4(m_socket, reinterpret_cast<sockaddr*>(m_peerAddress), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    m_peerAddressLength = int(length);
    return socket;
}

// Never waits: with nothing to read it returns -1 with errno set to EAGAIN or EWOULDBLOCK, and on
// a stream 0 means the peer has closed its side. Output is printed only for bytes received, so
// errno after a failure reaches the caller untouched.
int ztSocket::Read(void* buffer, int size, int flags)
{
    const int got = int(recv(m_socket, buffer, size_t(size), flags | m_flags | MSG_DONTWAIT));
    if (got > 0 && g_DebugNetworkOutput) {
        dbg_csol->Output("RCV : ");
        debug_display_buffer(dbg_csol, static_cast<const uint8_t*>(buffer), got);
    }
    return got;
}

// Takes one datagram and tells who sent it. The address handed back points to m_fromAddress, which
// the next call overwrites, so a caller that keeps it must copy it. On failure the address is
// empty and the port 0; an empty datagram returns 0 and still names its sender.
int ztSocket::ReadFrom(void* buffer, int size, int flags, const char** address, int* port)
{
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int got = int(recvfrom(m_socket, buffer, size_t(size), flags | m_flags | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length));
    m_fromAddress[0] = '\0';
    if (got >= 0) inet_ntop(AF_INET, &from.sin_addr, m_fromAddress, sizeof m_fromAddress);
    if (address != nullptr) *address = m_fromAddress;
    if (port != nullptr) *port = ntohs(from.sin_port);
    if (got > 0 && g_DebugNetworkOutput) {
        dbg_csol->Output("RCV : ");
        debug_display_buffer(dbg_csol, static_cast<const uint8_t*>(buffer), got);
    }
    return got;
}

// The count of bytes waiting to be read, without taking them. A closed socket and a failed query
// also give 0, so 0 does not show that the connection is alive.
int ztSocket::Peek()
{
    int waiting = 0;
    if (m_socket < 0 || ioctl(m_socket, FIONREAD, &waiting) != 0) return 0;
    return waiting;
}

// Datagrams go straight to the kernel and are never queued: one that cannot go now returns -1.
// Stream data goes through WriteParts, where the count returned includes bytes that are still
// waiting in the queue.
int ztSocket::Write(const void* data, int size)
{
    if (size < 0) return -1;
    if (!IsStreamSocketType(m_Type)) {
        if (g_DebugNetworkOutput) {
            dbg_csol->Output("WRI : ");
            debug_display_buffer(dbg_csol, static_cast<const uint8_t*>(data), size);
        }
        return int(send(m_socket, data, size_t(size), m_flags | MSG_NOSIGNAL | MSG_DONTWAIT));
    }
    return int(WriteParts({{data, size}}));
}

// Sends up to four parts as one run of bytes and queues what the kernel does not take. A return
// equal to the total means accepted, not delivered; -1 means refused or broken.
int64_t ztSocket::WriteParts(std::initializer_list<NetPart> parts)
{
    int64_t total = 0;
    iovec runs[4];
    int count = 0;
    for (const NetPart& part : parts) {
        // Checked while collecting, before anything is sent, so a bad part never leaves half a
        // message on the wire.
        if (part.size < 0 || count == 4) return -1;
        if (g_DebugNetworkOutput) {
            dbg_csol->Output("WRI : ");
            debug_display_buffer(dbg_csol, static_cast<const uint8_t*>(part.data), int(part.size));
        }
        runs[count++] = iovec{const_cast<void*>(part.data), size_t(part.size)};
        total += part.size;
    }
    if (m_bDropped) return -1;
    // A peer that sends more than a step hands on has its messages held over;
    // what is written to it meanwhile waits in the queue for the next step's
    // flush, so that one send carries a step's replies to it, not one each.
    // A client's sends wait as well until its connect and handshake are over.
    const bool now = !m_bBacklog && !Establishing();
    // Older bytes must leave first. If the flush leaves some of them behind, the direct send below
    // is skipped and the new bytes join the end of the queue, which keeps the stream in order.
    if (now && !m_output.Empty() && !FlushOutput()) return -1;
    int64_t sent = 0;
    if (now && m_output.Empty()) {
        msghdr message{};
        message.msg_iov = runs;
        message.msg_iovlen = size_t(count);
        const ssize_t n = sendmsg(m_socket, &message, m_flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full kernel buffer or an interrupted call is no failure: it counts as 0 bytes sent,
        // and the whole message goes on to the queue.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        sent = n > 0 ? n : 0;
        if (sent == total) return total;
    }
    // Only the unsent rest counts against the cap, together with what was queued before. Dropping
    // the peer here bounds the memory that one slow reader can take.
    if (m_output.Size() + total - sent > kMaxQueuedOutput) {
        // Only a send larger than the whole cap finds the queue empty here: it
        // went out in part, as a raw send may.
        if (m_output.Empty()) return sent;
        Drop("the peer leaves too much unread");
        return -1;
    }
    for (const NetPart& part : parts) {
        // Steps over what was sent, part by part. With parts of 10 and 100 bytes and 40 sent, the
        // first is skipped whole, leaving 30 to skip, and the last 70 bytes of the second are
        // queued.
        const int64_t skip = std::min(sent, part.size);
        sent -= skip;
        m_output.Append(static_cast<const uint8_t*>(part.data) + skip, part.size - skip);
    }
    return total;
}

// Sends past the queue and keeps nothing: the caller must hold on to whatever is not counted in
// the result, and 0 means try again later. Bytes sent this way overtake any that wait in m_output.
int ztSocket::SendNow(const void* data, int size)
{
    if (size <= 0) return size < 0 ? -1 : 0;
    const ssize_t sent = send(m_socket, data, size_t(size), m_flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return int(sent);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Sends queued output until the queue is empty or the kernel takes no more. True means the
// connection still works, not that all is sent; callers must look at m_output.Empty() for that.
// False means the send failed, and the queue is thrown away.
bool ztSocket::FlushOutput()
{
    while (!m_output.Empty()) {
        iovec runs[kGatheredRuns];
        msghdr message{};
        message.msg_iov = runs;
        message.msg_iovlen = size_t(m_output.Gather(runs, kGatheredRuns));
        const ssize_t sent = sendmsg(m_socket, &message, m_flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_output.Clear();
            m_pongOwed = false;
            return false;
        }
        // The kernel is full for now: the rest, and any pong owed, stay for a later flush.
        if (sent <= 0) return true;
        m_output.Consume(sent);
    }
    if (m_pongOwed) {
        // Queued behind nothing: the pong never adds to a backlog.
        m_pongOwed = false;
        const uint8_t pong[2] = {m_pongByte0, 0};
        return Write(pong, 2) == 2;
    }
    return true;
}

// Can be called repeatedly: m_socket becomes -1, so a second call cannot close a descriptor number
// that the system has since given to something else. m_state and the queue are left as they are.
void ztSocket::Close()
{
    if (m_socket < 0) return;
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_socket = -1;
}

// Ends the connection for a fault, once: later calls do nothing, so the first reason is the one
// printed. Message progress is reset but the buffers stay allocated until the destructor. With a
// server set, the descriptor stays open after this, and m_bDropped alone stops further stream
// writes.
void ztSocket::Drop(const char* reason)
{
    if (m_bDropped) return;
    m_bDropped = true;
    rel_csol->Output("Socket(%d): %s, closing the connection\n", m_id, reason);
    m_pendingPacket.m_curSize = 0;
    m_pendingWS.m_curSize = 0;
    m_message.m_curSize = 0;
    m_bMessageHeld = false;
    m_bMessageBegun = false;
    m_output.Clear();
    m_pongOwed = false;
    // An accepted connection is closed by its server, which also frees its slot.
    if (m_pServer == nullptr) {
        Close();
        m_state = eSocketState_Closed;
    }
}

// ---------------------------------------------------------------------------
// Addresses

void ztSocket::ResolveIP()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    inet_ntop(AF_INET, &peer.sin_addr, m_ip, 16);
    m_otherPort = ntohs(peer.sin_port);
}

// Turns a name or a dotted address into an IPv4 address that the caller owns, with the port left
// at 0 for the caller to fill. A dotted address needs no lookup; any other name blocks in
// getaddrinfo until it answers, even when connecting in the background. On failure it returns null
// with m_LastError below zero.
sockaddr_in* ztSocket::Resolve(const char* host)
{
    if (host == nullptr) host = "";
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    auto address = std::make_unique<sockaddr_in>();
    address->sin_family = AF_INET;
    if (inet_pton(AF_INET, host, &address->sin_addr) == 1) {
        m_LastError = 0;
        return address.release();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host, nullptr, &hints, &found);
    // The lookup's codes are negative here; a failure must never read as a
    // byte count to the callers that return it.
    m_LastError = result > 0 ? -result : result;
    if (result != 0 || found == nullptr) {
        // A lookup that reports success but gives no address would otherwise leave 0, which
        // Connect and SendTo would return as success.
        if (m_LastError == 0) m_LastError = -1;
        rel_csol->Output("getaddrinfo(%s) (ipv4) - failed with error %d\n", host, result);
        if (found != nullptr) freeaddrinfo(found);
        return nullptr;
    }
    address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address.release();
}

// The text is built in a local array, so a heap copy is returned; the caller owns it.
char* ztSocket::ResolveToString(const char* host)
{
    std::unique_ptr<sockaddr_in> address(Resolve(host));
    if (address == nullptr) return nullptr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    return ZTStrDup(text);
}

int ztSocket::GetNetworkConnectionState() { return GetIsNetworkConnected(false) ? 2 : 0; }

// ---------------------------------------------------------------------------
// Connecting

int ztSocket::Connect(const char* host, int port)
{
    m_port = port;
    std::unique_ptr<sockaddr_in> address(Resolve(host));
    if (address == nullptr) return m_LastError;
    address->sin_port = htons(uint16_t(port));
    inet_ntop(AF_INET, &address->sin_addr, m_ip, 16);

    if (m_socket < 0) m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        rel_csol->Output("socket error connecting %d\n", errno);
        m_LastError = -1;
        return m_LastError;
    }
    const int flags = fcntl(m_socket, F_GETFL, 0);
    // Set before connect, which then returns at once with EINPROGRESS and leaves the waiting to
    // the code below or to ProcessWrap.
    fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);

    if (connect(m_socket, reinterpret_cast<sockaddr*>(address.get()), sizeof(sockaddr_in)) != 0 &&
        errno != EINPROGRESS) {
        rel_csol->Output("socket error connecting %d\n", errno);
        Close();
        m_LastError = -1;
        return m_LastError;
    }
    // In the background case 0 means only that the attempt has begun; ProcessWrap finishes it and
    // reports the outcome.
    if (g_network_async_connect) {
        m_bSocketConnecting = true;
        m_connectStart = Timing_Time();
        return 0;
    }

    // Timing_Time counts microseconds and the setting is in milliseconds, hence the factor of
    // 1000. A fixed deadline keeps interrupted polls from stretching the wait.
    const int64_t deadline = Timing_Time() + int64_t{g_network_connect_timeout} * 1000;
    pollfd ready{m_socket, POLLOUT, 0};
    int polled;
    // The wait looks up between slices: a quit request gives up the connection.
    constexpr int64_t kSliceMicroseconds = 100000;
    for (;;) {
        const int64_t left = deadline - Timing_Time();
        const int64_t slice = left < kSliceMicroseconds ? left : kSliceMicroseconds;
        // Rounds up to whole milliseconds: 1 microsecond left still waits 1 ms, where rounding
        // down would give 0 and spin. With 250 ms left the slices are 100, 100 and about 50.
        polled = poll(&ready, 1, slice > 0 ? int((slice + 999) / 1000) : 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled != 0 || left <= slice) break;
        if (Mac_QuitRequested()) {
            rel_csol->Output("Socket connection given up: the program is ending\n");
            Close();
            return -5;
        }
    }
    if (polled == 0) {
        rel_csol->Output("Socket timeout connecting\n");
        Close();
        return -5;
    }
    if (polled < 0) {
        rel_csol->Output("Socket error selecting %d\n", errno);
        Close();
        return -6;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection also makes the socket ready, so poll alone cannot tell success from
    // failure; SO_ERROR holds the real result.
    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        rel_csol->Output("Socket error connecting %d\n", error);
        Close();
        m_LastError = -1;
        return m_LastError;
    }
    // The socket stays non-blocking: no peer can hold a later send or read.
    return 0;
}

// Connects with everything above the socket as well: the WebSocket upgrade for those types, then
// the handshake if asked. For WebSocket types host is a whole URL. Failures come back below zero;
// with g_network_async_connect, 0 means only that the attempt has started.
int ztSocket::ConnectWrap(const char* host, int port, bool handshake)
{
    const char* connectHost = host;
    int connectPort = port;
    if (IsWebSocketType(m_Type)) {
        WebSocketURL* url = nullptr;
        try {
            url = new WebSocketURL(host != nullptr ? host : "",
                                   m_Type == eSocketType_wss ? WebSocketURL::Secure : WebSocketURL::Plain);
        } catch (const std::exception&) {
            rel_csol->Output("Unable to parse WebSocket URL '%s'\n", host != nullptr ? host : "");
            return -1;
        }
        delete m_wsURL;
        // The socket now owns the URL. connectHost below points into it, so it must not be
        // replaced before Connect and the messages after it are done.
        m_wsURL = url;
        if (m_Type == eSocketType_wss && url->protocol == WebSocketURL::Plain) {
            rel_csol->Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n",
                             host != nullptr ? host : "");
            url->protocol = WebSocketURL::Secure;
            // Moves only the plain default port along with the upgrade; another port in the URL
            // stays. A port argument other than 0 is applied afterwards and wins: port 80 becomes
            // 443, but with 9000 passed in it ends as 9000.
            if (url->port == 80) url->port = 443;
        }
        if (port != 0) url->port = uint16_t(port);
        connectHost = url->host.c_str();
        connectPort = url->port;
    }

    m_bHandshake = m_bHandshakeCopy = handshake;
    m_connectStart = Timing_Time();
    const int result = Connect(connectHost, connectPort);
    if (result != 0) {
        const int failure = result < 0 ? result : -1;
        rel_csol->Output("Socket ConnectWrap failed error:%d\n", failure);
        return failure;
    }
    if (g_network_async_connect) {
        rel_csol->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", int(handshake),
                         m_id);
        return 0;
    }

    if (IsWebSocketType(m_Type)) {
        StartWSConnection();
        rel_csol->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_id, connectHost);
        int connected = 0;
        while (m_wsClient != nullptr && connected == 0) {
            // m_connectStart was set before Connect, so the time spent on lookup and on opening
            // the socket counts against this limit too.
            if (NetworkTimedOut(m_connectStart) || Mac_QuitRequested()) break;
            connected = m_wsClient->BlockUntilConnectionCompletes(50);
            // Keeps this program's own servers running during the wait. Without it, connecting to
            // a server in the same program could not complete, since that server would never get
            // to answer.
            PollServersOnly();
        }
        if (connected != 1) {
            CloseWSConnection();
            Close();
            return -1;
        }
        m_bWSConnecting = false;
    }

    if (m_bHandshake) {
        m_handshakeStep = 0;
        int step;
        // The handshake returns 1 while it needs more from the peer, 2 when done and 0 when it
        // failed; a quit request is treated as a failure.
        while ((step = ProcessHVSHandshake()) == 1) {
            if (Mac_QuitRequested()) {
                step = 0;
                break;
            }
            PollServersOnly();
            // Sleep until the peer's bytes arrive, at most a millisecond, so
            // the wait does not spin while a server in this program answers.
            pollfd readable{m_socket, POLLIN, 0};
            poll(&readable, 1, 1);
        }
        if (step == 0) {
            CloseWSConnection();
            Close();
            return -1;
        }
    }
    rel_csol->Output("Socket(%d): Synchronous connection completed\n", m_socket);
    return 0;
}

// Asks without waiting how a background connect stands: 0 still pending, 1 connected, -1 failed. A
// missing descriptor or a failed poll also reads as pending, and is ended by the time limit in
// ProcessWrap.
int ztSocket::ProcessBackgroundConnect()
{
    pollfd ready{m_socket, POLLOUT, 0};
    if (m_socket < 0 || poll(&ready, 1, 0) <= 0) return 0;
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0 && (ready.revents & (POLLERR | POLLHUP)) == 0 ? 1 : -1;
}

// Moves a background connect on by at most one stage per call, so it has to be called repeatedly
// until Established has run. Each stage returns before the next is looked at, and a stage's flag
// is cleared before success or failure is reported, so an outcome is reported once.
void ztSocket::ProcessWrap()
{
    if (m_bSocketConnecting) {
        const int progress = ProcessBackgroundConnect();
        if (progress == 0) {
            if (NetworkTimedOut(m_connectStart)) {
                rel_csol->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                                 static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
                m_bSocketConnecting = false;
                Close();
                Established(false);
            }
            return;
        }
        m_bSocketConnecting = false;
        if (progress < 0) {
            Close();
            Established(false);
            return;
        }
        if (IsWebSocketType(m_Type)) {
            StartWSConnection();
            if (m_wsClient == nullptr) {
                Close();
                Established(false);
            }
        } else if (m_bHandshake) {
            m_handshakeStep = 0;
            m_bHandshaking = true;
        } else {
            Established(true);
        }
        return;
    }

    if (m_bWSConnecting) {
        // A client that is gone counts as 2, a failure; otherwise the stage would have nothing
        // left to end it.
        const int progress = m_wsClient != nullptr ? m_wsClient->ProcessConnection() : 2;
        if (progress == 0 && NetworkTimedOut(m_connectStart)) {
            rel_csol->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                             static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
            CloseWSConnection();
            Established(false);
        } else if (progress == 2) {
            CloseWSConnection();
            Established(false);
        } else if (progress == 1) {
            m_bWSConnecting = false;
            if (m_bHandshake) {
                m_handshakeStep = 0;
                m_bHandshaking = true;
            } else {
                Established(true);
            }
        }
        return;
    }

    if (m_bHandshaking) {
        const int step = ProcessHVSHandshake();
        if (step == 2) {
            m_bHandshaking = false;
            Established(true);
        } else if (step == 0) {
            CloseWSConnection();
            Close();
            m_bHandshaking = false;
            Established(false);
        }
    }
}

// Ends a background connect: releases or discards the sends that waited, then raises the event. On
// success, held WebSocket messages go out in the order they were made, ahead of anything a handler
// of the event sends. Plain stream output stays in m_output for the next flush.
void ztSocket::Established(bool succeeded)
{
    std::vector<std::pair<std::vector<uint8_t>, bool>> waiting;
    // The list is emptied and its count reset before anything is sent, so no message can go out
    // twice.
    waiting.swap(m_waitingSends);
    m_waitingBytes = 0;
    if (succeeded && m_wsClient != nullptr) {
        for (const auto& [bytes, text] : waiting)
            if (!m_wsClient->SendWSPacket(bytes.data(), int(bytes.size()), text)) break;
    }
    // A stream's sends that waited go with the connect that failed.
    if (!succeeded) m_output.Clear();
    ThrowNonBlockingConnectSocketNetworkEvent(m_id, succeeded);
}

void ztSocket::CloseWSConnection()
{
    delete m_wsClient;
    m_wsClient = nullptr;
    m_bWSConnecting = false;
}

// ---------------------------------------------------------------------------
// Sending

static void PutFramedHeader(uint8_t* at, int payload)
{
    NetPutWord(at, kFramedMagic);
    NetPutWord(at + 4, kFramedHeaderSize);
    NetPutWord(at + 8, uint32_t(payload));
}

// Makes the buffer at least size bytes and never shrinks it, so repeated datagrams reuse it. The
// old pointer is replaced only once the larger block exists.
bool ztSocket::GrowSendBuffer(int64_t size)
{
    if (size <= m_SendBufferSize) return true;
    if (size > kMaxNetworkMessage + 16) return false;
    void* grown = MemoryManager::ReAlloc(m_pSendBuffer, size_t(size), __FILE__, __LINE__, false);
    if (grown == nullptr) return false;
    m_pSendBuffer = static_cast<uint8_t*>(grown);
    m_SendBufferSize = int32_t(size);
    return true;
}

// The header lives on the stack, which is enough because WriteParts has sent or copied it before
// returning. The result counts header and payload together.
int ztSocket::SendPacket(const void* data, int size)
{
    if (size < 0 || size > kMaxNetworkMessage) return -1;
    uint8_t header[kFramedHeaderSize];
    PutFramedHeader(header, size);
    return int(WriteParts({{header, kFramedHeaderSize}, {data, size}}));
}

// Header and payload are joined in one buffer because a single sendto makes a single datagram; two
// sends would arrive as two. Success returns the full count with the header, failure the negative
// code from SendTo.
int ztSocket::SendUDPPacket(const char* host, int port, const void* data, int size, bool framed)
{
    const int header = framed ? int(kFramedHeaderSize) : 0;
    if (size < 0 || !GrowSendBuffer(int64_t(size) + header)) return -1;
    if (framed) PutFramedHeader(m_pSendBuffer, size);
    if (size > 0) std::memcpy(m_pSendBuffer + header, data, size_t(size));
    const int result = SendTo(host, port, m_pSendBuffer, size + header);
    return result == 0 ? size + header : result;
}

// Returns 0 when the whole datagram was handed over, the lookup's error when the host is unknown,
// -2 when the send failed and -3 when it was cut short. The host is resolved on every call, so a
// name rather than an address can block here.
int ztSocket::SendTo(const char* host, int port, const void* data, int size)
{
    std::unique_ptr<sockaddr_in> address(Resolve(host));
    if (address == nullptr) return m_LastError;
    address->sin_port = htons(uint16_t(port));
    if (g_DebugNetworkOutput) {
        dbg_csol->Output("WRI : ");
        debug_display_buffer(dbg_csol, static_cast<const uint8_t*>(data), size);
    }
    const ssize_t sent = sendto(m_socket, data, size_t(size), m_flags | MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(address.get()), sizeof(sockaddr_in));
    if (sent < 0) return -2;
    return sent < size ? -3 : 0;
}

// Uses a datagram descriptor of its own, opened on the first call and kept until the destructor,
// so it works whatever type this socket has. The kernel refuses to send to the broadcast address
// without SO_BROADCAST; if setting that fails, the send below reports it as -2.
int ztSocket::Broadcast(int port, const void* data, int size)
{
    if (m_broadcastSocket < 0) {
        m_broadcastSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_broadcastSocket < 0) return -1;
        const int on = 1;
        if (setsockopt(m_broadcastSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            rel_csol->Output("Error setting SO_BROADCAST\n");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const ssize_t sent = sendto(m_broadcastSocket, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (sent < 0) return -2;
    return sent < size ? -3 : 0;
}

// Sends one WebSocket message, as a server when m_pServer is set and otherwise through m_wsClient.
// Success returns size, the payload alone, without the frame or framed header, and also covers a
// message that is only queued or held.
int ztSocket::SendWSPacket(const void* data, int size, bool framed, bool text)
{
    if (size < 0 || size > kMaxNetworkMessage || (m_pServer == nullptr && m_wsClient == nullptr)) return -1;
    uint8_t framedHeader[kFramedHeaderSize];
    if (framed) PutFramedHeader(framedHeader, size);
    const int64_t length = int64_t(size) + (framed ? kFramedHeaderSize : 0);
    if (m_pServer != nullptr) {
        // A server's frames are not masked: a header, then the message's parts as they are.
        uint8_t header[10];
        const int headerSize = WebSocketUtil::EncodeWSHeader(header, length, text);
        const int64_t sent = WriteParts(
            {{header, headerSize}, {framedHeader, framed ? int64_t(kFramedHeaderSize) : 0}, {data, size}});
        // Anything less than the whole frame is a failure, since the peer cannot read a message
        // whose end never comes.
        return sent == headerSize + length ? size : -1;
    }
    // The client masks the whole message: the framed form is made whole first.
    std::vector<uint8_t> whole;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (framed) {
        whole.resize(size_t(length));
        std::memcpy(whole.data(), framedHeader, kFramedHeaderSize);
        if (size > 0) std::memcpy(whole.data() + kFramedHeaderSize, data, size_t(size));
        bytes = whole.data();
    }
    if (Establishing()) {
        // Nothing goes ahead of the upgrade and the handshake: the message waits for them.
        if (m_waitingBytes + length > kMaxQueuedOutput) return -1;
        // The caller's data may be gone by the time the connection is up, so an unframed message
        // is copied here; a framed one is already in whole.
        if (!framed) whole.assign(bytes, bytes + size);
        m_waitingSends.emplace_back(std::move(whole), text);
        m_waitingBytes += length;
        return size;
    }
    return m_wsClient->SendWSPacket(bytes, int(length), text) ? size : -1;
}
