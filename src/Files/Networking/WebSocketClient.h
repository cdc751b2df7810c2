// The WebSocket client that script sockets of kinds 6 (ws) and 7 (wss) drive:
// the URL they connect to, the client's interface, the RFC 6455 client over a
// byte stream, and the two streams (plain TCP through the socket, TLS over an
// in-memory pipe pair).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Networking/ztSocket.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

class WebSocketURL {
public:
    enum Protocol : int32_t { Plain = 0, Secure = 1 };
    // Throws an error whose text is "Invalid WebSocket URL '<text>'" for a malformed URL.
    WebSocketURL(const char* text, Protocol defaultProtocol);
    std::string to_string() const;

    Protocol protocol;
    std::string host;
    uint16_t port;
    std::string path;
};

class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // 0 still working, 1 connected, 2 failed.
    virtual int ProcessConnection() = 0;
    virtual int BlockUntilConnectionCompletes(int milliseconds) = 0;
    virtual bool SendWSPacket(const uint8_t* data, int size, bool text) = 0;
    // The next whole message (valid until the next call), or false.
    virtual bool ReceiveMessage(uint8_t** data, int* size, bool* text) = 0;
    virtual bool ConnectionClosed() = 0;
    // Why the peer's bytes closed the connection (a frame or message past the
    // limits, a broken frame); null while it keeps to the protocol.
    virtual const char* ProtocolBreach() const { return nullptr; }
};

class RawWebSocketClient : public WebSocketClient {
public:
    class Stream {
    public:
        virtual ~Stream() = default;
        // 0 still working, 1 ready, 2 failed.
        virtual int ProcessConnection() = 0;
        // Bytes read; 0 when none wait now, less when the stream has ended or failed.
        virtual int Read(uint8_t* buffer, int size) = 0;
        virtual bool ReadWaiting() = 0;
        // Bytes accepted; 0 or less when none.
        virtual int Write(const uint8_t* data, int size) = 0;
    };

    // Takes ownership of stream; the sub-protocol text (may be null) is copied.
    RawWebSocketClient(const WebSocketURL& url, Stream* stream, const char* subProtocol);
    ~RawWebSocketClient() override;
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    int ProcessConnection() override;
    int BlockUntilConnectionCompletes(int milliseconds) override;
    bool SendWSPacket(const uint8_t* data, int size, bool text) override;
    bool ReceiveMessage(uint8_t** data, int* size, bool* text) override;
    bool ConnectionClosed() override { return m_closed; }
    const char* ProtocolBreach() const override { return m_breach; }

    // The next whole message from the received bytes, or false.
    bool UnpackMessage(uint8_t** data, int* size, bool* text);
    // Reads the server's answer to the opening request: 0 still waiting, 1
    // upgraded (bytes behind the answer stay as frames), 2 refused or broken.
    int ReadHandshakeResponse();
    // The Sec-WebSocket-Key text the request carries (24 characters).
    const std::string& HandshakeKey() const { return m_key; }

private:
    void Breach(const char* reason);
    // Answers the peer's close with a close of our own carrying its status
    // (length 0 or 2 bytes), masked as every frame a client sends.
    void AnswerClose(const uint8_t* status, int length);
    // Room for count more received bytes; false when the limit forbids it.
    bool MakeReadRoom(int count);
    void FlushSendQueue();

    int32_t m_secure;
    std::string m_host;
    uint16_t m_port;
    std::string m_path;
    Stream* m_stream;
    bool m_streamReady = false;
    bool m_requestSent = false;
    bool m_handshakeDone = false;
    bool m_closed = false;
    std::string m_subProtocol;
    bool m_hasSubProtocol = false;
    std::string m_key;
    // Received bytes live in [m_recvStart, m_recvEnd) of m_recv.
    std::vector<uint8_t> m_recv;
    int64_t m_recvStart = 0;
    int64_t m_recvEnd = 0;
    std::vector<uint8_t> m_message;
    bool m_messageText = false;
    bool m_messageReady = false;
    // A message sent in fragments is under way.
    bool m_messageBegun = false;
    NetSendQueue m_sendQueue;
    // Only the latest ping needs its pong: it waits here, out of the queue,
    // until everything queued before it has gone.
    bool m_pongOwed = false;
    // Our close went into the send queue: nothing may follow it.
    bool m_closeSent = false;
    uint8_t m_pongByte0 = 0x8A;
    std::vector<uint8_t> m_pongPayload;
    // Bytes read since ReceiveMessage last ran out of work; a fast peer waits for the next step past a cap.
    int64_t m_readThisRound = 0;
    // A read this round came back short: the stream gives no more for now.
    bool m_drained = false;
    // Bytes the next read asks for: grows while reads come back full.
    int m_readSize;
    const char* m_breach = nullptr;
};

class RawWebSocketClientPlaintextStream : public RawWebSocketClient::Stream {
public:
    explicit RawWebSocketClientPlaintextStream(ztSocket* socket) : m_socket(socket) {}
    int ProcessConnection() override { return 1; }
    int Read(uint8_t* buffer, int size) override;
    bool ReadWaiting() override;
    int Write(const uint8_t* data, int size) override;

private:
    ztSocket* m_socket;
};

class RawWebSocketClientSSLStream : public RawWebSocketClient::Stream {
public:
    RawWebSocketClientSSLStream(ztSocket* socket, const char* host);
    ~RawWebSocketClientSSLStream() override;
    RawWebSocketClientSSLStream(const RawWebSocketClientSSLStream&) = delete;
    RawWebSocketClientSSLStream& operator=(const RawWebSocketClientSSLStream&) = delete;

    int ProcessConnection() override;
    int Read(uint8_t* buffer, int size) override;
    bool ReadWaiting() override;
    int Write(const uint8_t* data, int size) override;

    static ssl_ctx_st* createSSLContext();
    static void initSSLContext();
    static void releaseSSLContext();
    static void LogSSLErrors();

    static ssl_ctx_st* m_ssl_ctx;
    static int m_ssl_count;

private:
    bool InitiateConnection();
    void FlushReads();
    // Whether any bytes moved.
    bool FlushWrites();

    ztSocket* m_socket;
    std::string m_host;
    ssl_st* m_ssl = nullptr;
    bio_st* m_sslBio = nullptr;
    bio_st* m_netBio = nullptr;
    uint8_t* m_incoming = nullptr;
    int m_incomingCapacity = 0;
    int m_incomingUsed = 0;
    uint8_t* m_outgoing = nullptr;
    int m_outgoingCapacity = 0;
    int m_outgoingUsed = 0;
    int64_t m_handshakeStart = -1;
};
