// The engine socket: the OS socket behind a script socket id, a connection a
// server accepted, a server's listening socket and the debugger's sockets.
// It connects (blocking or not, with the framed handshake or without), turns
// received bytes and datagrams into network data events, speaks the framed
// protocol and sends datagrams. Every operation runs under "SocketMutex".
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

struct iovec;
struct sockaddr;
struct sockaddr_in;
class IBuffer;
class ztServer;
class WebSocketURL;
class WebSocketClient;

enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// Stream kinds are 0, 3, 6 and 7; datagram kinds 1, 4 and 5.
inline bool IsStreamSocketType(int type) { return type == 0 || type == 3 || type == 6 || type == 7; }
inline bool IsDatagramSocketType(int type) { return type == 1 || type == 4 || type == 5; }
inline bool IsWebSocketType(int type) { return type == eSocketType_ws || type == eSocketType_wss; }

// Connection states.
enum eSocketState : int32_t {
    eSocketState_New = 0,
    eSocketState_HelloSent = 1,  // the server sent its hello and waits for the client's answer
    eSocketState_Connected = 2,
    eSocketState_Closed = 3,
    eSocketState_WSUpgrade = 4,  // accepted WebSocket connection waiting for its upgrade request
};

// Message types of data events; none for data that did not come in a WebSocket message.
constexpr int kNetMessageNone = -1;
constexpr int kNetMessageBinary = 1;
constexpr int kNetMessageText = 2;

// Framed packet: magic, header size 12, payload length, then the payload (little-endian words).
constexpr uint32_t kFramedMagic = 0xDEADC0DE;
constexpr uint32_t kFramedHeaderSize = 12;
// A debugger command record: its magic, header size 44, then its total size.
constexpr uint32_t kDebugRecordMagic = 0xBE11C0DE;
constexpr uint32_t kDebugRecordHeaderSize = 44;
// The smallest record the debugger can read: magic, header size, total size, command.
constexpr uint32_t kDebugRecordMinSize = 16;

// Peer bytes are bounded: a message (framed payload, debugger record,
// WebSocket message) larger than this closes its stream peer.
constexpr int64_t kMaxNetworkMessage = int64_t{16} << 20;
// The most bytes one read of a stream takes; the rest waits for the next step.
constexpr int kMaxStreamRead = 1 << 20;
// Bytes an unfinished framed packet or WebSocket frame may hold over to the
// next read: the largest message with its header, plus one read behind it.
constexpr int64_t kMaxPendingBytes = kMaxNetworkMessage + 16 + kMaxStreamRead;
// Bytes a stream may hold that its peer has not yet taken: as much again. A
// peer that leaves more unread is closed.
constexpr int64_t kMaxQueuedOutput = kMaxPendingBytes;
// Messages and bytes one step takes from peers in all, shared among the
// sources (each stream, each connection a server watches, each datagram
// socket and datagram server), and the least share of one source. A message
// is one handed on (a packet, however it came) or one datagram read, whatever
// becomes of it. What is left of a read waits, unread further, for the next
// step; what is left unread waits in the OS: a peer that floods takes its
// share of the step and no more.
constexpr int kMaxMessagesPerStep = 1024;
constexpr int kMinMessagesPerRead = 8;
constexpr int64_t kMaxBytesPerStep = int64_t(8) << 20;
constexpr int kMinBytesPerRead = 65536;
// One source's shares this step (set by the pump).
extern int g_netMessagesPerRead;
extern int g_netBytesPerRead;
// A connection still logging in may send only its answer to the hello or
// its upgrade request: no read of it and no message it sends is larger.
constexpr int kMaxLoginBytes = 16384;
// Connections a stream server's queue holds before the system refuses more,
// and the most it accepts in one step: a storm of connects from one peer
// leaves room for others and costs a bounded part of the step.
constexpr int kListenBacklog = 128;
constexpr int kMaxAcceptsPerStep = 32;

// The framed handshake: the server's 18-byte hello, the client's answer (two
// marker words, 16, 0) and the server's reply (two marker words, 12). Both ends
// of this system use these words.
extern const char kHandshakeHello[18];
constexpr uint32_t kHandshakeClientWord1 = 0x6C657461;
constexpr uint32_t kHandshakeClientWord2 = 0x31696C61;
constexpr uint32_t kHandshakeServerWord1 = 0x72657461;
constexpr uint32_t kHandshakeServerWord2 = 0x32766C73;
// What a server with no room sends before it closes (no terminator).
constexpr char kHandshakeRefusal[] = "HV:BYE";
constexpr int kHandshakeRefusalSize = 6;

// Little-endian words of the framed protocol and the handshake.
inline uint32_t NetReadWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
inline void NetPutWord(uint8_t* at, uint32_t value)
{
    for (int b = 0; b < 4; ++b) at[b] = uint8_t(value >> (8 * b));
}

// A block that grows on demand; curSize bytes of it, from start on, are in use.
struct SNetBlock {
    uint8_t* m_pBuffer = nullptr;
    int32_t m_curSize = 0;
    int32_t m_maxSize = 0;
    int32_t m_start = 0;
    uint8_t* Bytes() const { return m_pBuffer + m_start; }
};

// Bytes waiting to go out on a stream, oldest first, in blocks that are
// filled at the back and freed from the front: queuing and sending cost time
// linear in the bytes, and the queue holds little more than its bytes.
class NetSendQueue {
public:
    int64_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    void Append(const uint8_t* data, int64_t count);
    // count bytes of room at the back, in one run, for the caller to fill.
    uint8_t* Extend(int64_t count);
    // The first unsent run of bytes and its length (0 when empty).
    const uint8_t* Front() const;
    int64_t FrontSize() const;
    // The first runs, at most max of them, for one gathering send: their number.
    int Gather(iovec* runs, int max) const;
    // Takes count sent bytes (at most Size()) off the front.
    void Consume(int64_t count);
    // Empties the queue and gives its memory back.
    void Clear();

private:
    // Blocks are not zeroed when made: every byte is written before it is sent.
    struct FreeBytes {
        void operator()(uint8_t* bytes) const;
    };
    struct Block {
        std::unique_ptr<uint8_t[], FreeBytes> bytes;
        int64_t capacity;
        int64_t used;
    };
    std::deque<Block> m_blocks;
    int64_t m_start = 0;  // bytes of the first block already sent
    int64_t m_size = 0;
};

// One part of a message sent in several pieces.
struct NetPart {
    const void* data;
    int64_t size;
};

// Copies an address text into a socket's field of 64 characters: a longer
// text is cut to 63, and the field is always terminated.
void CopyAddressText(char (&field)[64], const char* text);

// Print "WRI : " and "RCV : " dumps of what goes over sockets ("-networkdebug").
extern bool g_DebugNetworkOutput;
struct tagIConsole;
void debug_display_buffer(tagIConsole* console, const uint8_t* bytes, int size);

class ztSocket {
public:
    explicit ztSocket(eSocketType type);
    // Around an open OS socket (an accepted connection); buffer: a 4096-byte receive buffer.
    ztSocket(int socket, eSocketType type, bool buffer);
    virtual ~ztSocket();
    ztSocket(const ztSocket&) = delete;
    ztSocket& operator=(const ztSocket&) = delete;

    void AllocateBuffer(int size);

    // Hooks of the socket layer; nothing to do on this platform.
    static int Startup() { return 0; }
    static void ShutDown() {}
    static int Init() { return 0; }
    static void Quit() {}
    static void DumpError() {}

    // Time-outs in milliseconds; 0 or the failing call's result.
    int SetTimeout(int readTimeout, int writeTimeout);
    int AvoidTimeWait();
    // A listening socket's OS socket with its options: 0, or -1 (kinds other than 0, 1 and 6 too).
    int Create();
    // A new OS socket: datagram for kind 1, stream for every other kind.
    int CreateSocket();
    int Bind(const sockaddr* address, int length);
    int Listen(int backlog);
    int Accept();

    int Read(void* buffer, int size, int flags);
    // One datagram; address stays valid until the next receive.
    int ReadFrom(void* buffer, int size, int flags, const char** address, int* port);
    // Bytes the OS has waiting (the next datagram's size on a datagram socket).
    int Peek();
    // A stream send never waits: what the OS does not take now is queued
    // behind anything queued before and sent by later steps, so a message
    // leaves whole or not at all; while the stream has messages held over
    // (HasBacklog) sends only queue, and the next step's flush sends them
    // together. Returns size; -1 when the stream is broken, or when the queue
    // would pass its cap, which closes the peer (a send larger than the cap
    // that finds the queue empty returns the bytes the OS took). A datagram
    // socket sends once.
    int Write(const void* data, int size);
    // Write for one message given in parts (a header and its payload, say):
    // the total size, -1, or the bytes the OS took, as Write.
    int64_t WriteParts(std::initializer_list<NetPart> parts);
    // One send that never waits and queues nothing: the bytes the OS took, 0
    // when it took none for now, -1 when the stream is broken.
    int SendNow(const void* data, int size);
    // Sends what the queue holds as far as the OS takes it, then the pong
    // owed; false when the stream is broken (the queue is then dropped).
    bool FlushOutput();
    bool HasOutput() const { return m_pongOwed || !m_output.Empty(); }
    // Messages that came are held past this step's share: the next step hands them on before it reads.
    bool HasBacklog() const { return m_bBacklog; }
    // A connect, a WebSocket upgrade or a framed handshake of this client is
    // under way: what a script sends meanwhile waits until it is over.
    bool Establishing() const { return m_bSocketConnecting || m_bWSConnecting || m_bHandshaking; }
    // The connect under way ended: a type 4 event, and the sends that waited
    // go (succeeded) or are dropped.
    void Established(bool succeeded);
    void Close();

    void ResolveIP();
    // The IPv4 address of a host ("localhost" is 127.0.0.1), or null (m_LastError negative).
    static sockaddr_in* Resolve(const char* host);
    // Dotted text of the host's address in a new block (ZTFree), or null.
    static char* ResolveToString(const char* host);
    static bool DetectIPv6() { return false; }

    int Connect(const char* host, int port);
    int ConnectWrap(const char* host, int port, bool handshake);
    void ProcessWrap();
    int ProcessBackgroundConnect();

    static int GetNetworkConnectionState();
    static int RequestNetworkConnection(bool) { return GetNetworkConnectionState(); }
    static int RequestNetworkConnectionSync() { return GetNetworkConnectionState(); }
    static void CheckNetworkConnectionState() {}

    // --- sending
    int SendPacket(const void* data, int size);
    int SendUDPPacket(const char* host, int port, const void* data, int size, bool framed);
    int SendTo(const char* host, int port, const void* data, int size);
    int Broadcast(int port, const void* data, int size);
    int SendWSPacket(const void* data, int size, bool framed, bool text);

    // --- receiving
    bool ReadAndProcessDataStream(ztServer* server);
    void ProcessUDP();
    // The next message between cursor and end; the cursor may move into the
    // pending block, whose bytes then stay valid until the next call.
    // wholeMessage: the bytes are one complete WebSocket message, so a short
    // piece is never held back to wait for a header's rest.
    bool UnpackHVS(uint8_t*& cursor, uint8_t*& end, uint8_t*& data, int& size, bool wholeMessage = false);
    // The next WebSocket message of an accepted WebSocket connection, as UnpackHVS.
    bool UnpackWS(uint8_t*& cursor, uint8_t*& end, uint8_t*& data, int& size, bool& text);
    // One message becomes a data event; null data: the receive buffer.
    void SendDataToEvent(int size, const uint8_t* data, int messageType);
    int ReadDataStream(int maximum);
    void HandleMessage(ztServer* server, uint8_t* data, int size, int messageType);

    // --- the WebSocket client's glue
    void StartWSConnection();
    void CloseWSConnection();

    // --- the client side of the framed handshake: 0 failed, 1 waiting, 2 done
    int ProcessHVSHandshake();
    int ProcessHVSHandshakeData1();
    int ProcessHVSHandshakeData2();
    // 1 while fewer than size bytes wait, 2 when exactly size were read, 0 otherwise.
    int ReadHVSHandshakeData(uint8_t* buffer, int size);

    // The peer broke the protocol: a stream peer is closed (by its server for
    // an accepted connection, here for a client socket).
    void Drop(const char* reason);
    bool IsDropped() const { return m_bDropped; }

    int32_t m_socket;
    int32_t m_broadcastSocket;
    eSocketType m_Type;
    int32_t m_flags;
    int32_t m_peerAddressLength;
    uint8_t m_peerAddress[16];
    int32_t m_state;
    bool m_debugger;
    bool m_bSocketConnecting;
    bool m_bWSConnecting;
    bool m_bHandshake;
    bool m_bHandshakeCopy;
    bool m_bHandshaking;
    bool m_bReliable;
    int32_t m_handshakeStep;
    int64_t m_handshakeStart;
    int64_t m_connectStart;
    IBuffer* m_pDebugBuffer;
    uint8_t* m_pBuffer;
    int32_t m_bufferSize;
    uint8_t* m_pSendBuffer;
    int32_t m_SendBufferSize;
    SNetBlock m_pendingPacket;
    SNetBlock m_pendingWS;
    int32_t m_id;
    char m_ip[64];
    int32_t m_port;
    int32_t m_otherPort;
    int32_t m_readTimeout;
    int32_t m_writeTimeout;
    char* m_pSubProtocol;
    WebSocketURL* m_wsURL;
    WebSocketClient* m_wsClient;
    bool m_bIPv6;
    ztServer* m_pServer;
    SNetBlock m_message;
    bool m_bTextMessage;
    NetSendQueue m_output;
    // An accepted WebSocket connection answers only the latest ping: one pong
    // is owed, whatever the number of pings since the last went out.
    bool m_pongOwed;
    uint8_t m_pongByte0;
    // Unique to this socket for the program's life (ids are reused).
    uint64_t m_serial;
    // An accepted WebSocket connection: a message whose packets the last
    // step's share cut holds its rest in m_message (its type in
    // m_bTextMessage), handed on before anything else; a message sent in
    // fragments is under way.
    bool m_bMessageHeld;
    bool m_bMessageBegun;
    // Bytes have come from the peer since the connection was made.
    bool m_bHeard;

    static int32_t m_LastError;

private:
    // Keeps [from, end) as the block's bytes (from may lie inside the block).
    bool Hold(SNetBlock& block, const uint8_t* from, int64_t count);
    bool Append(SNetBlock& block, const uint8_t* from, int64_t count);
    bool GrowSendBuffer(int64_t size);
    int ReceiveDatagram(const char** address, int* port);
    bool PeerHasClosed();
    // The largest message the peer may send now: small while an accepted
    // connection is still logging in.
    int64_t MessageLimit() const;
    // Keeps [from, end), cut by the step's share, for the next step (in
    // block, or where it lies in the receive buffer).
    void HoldOver(SNetBlock& block, uint8_t* from, uint8_t* end);
    // Hands on the packets of one WebSocket message, within budget; the rest
    // of the message is held for the next step (false).
    bool HandOnMessage(ztServer* server, uint8_t* message, int size, bool text, int& budget);

    char m_fromAddress[64];
    bool m_bDropped;
    bool m_bBacklog;
    // The backlog's bytes that lie in the receive buffer (none when equal).
    int32_t m_heldStart;
    int32_t m_heldEnd;
    // WebSocket messages a script sent while its client was establishing, and their bytes.
    std::vector<std::pair<std::vector<uint8_t>, bool>> m_waitingSends;
    int64_t m_waitingBytes;
};

// The debugger's view of one of its connections; its packet buffer holds the replies.
class DbgSocket : public ztSocket {
public:
    using ztSocket::ztSocket;
};
