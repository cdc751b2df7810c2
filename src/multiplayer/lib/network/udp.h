// One non-blocking IPv4 datagram socket per session, and the transport that
// drains it on every poll and routes each datagram: relay datagrams (they
// start with the relay magic) to OnRelayMsg, the rest to OnMsg.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "multiplayer/lib/poll.h"

struct UdpMsg;
struct UdpRelayMsg;

constexpr int kUdpReceiveBufferSize = 1200;
// Datagrams one poll takes from the socket.
constexpr int kUdpMaxDatagramsPerPoll = 4096;

// The descriptor bound to the port (0: any free port), or -1.
int CreateSocket(uint16_t bind_port);
// Reads and clears the last system error number.
int GetSocketError();

class UdpSocket {
public:
    explicit UdpSocket(uint16_t port);
    virtual ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    virtual void Send(char* data, int len, int flags, sockaddr* to, int tolen);
    // The received length, or -1 when nothing is waiting.
    virtual int Receive(unsigned char* buf, sockaddr_in& from, int size);
    bool IsOpen() const { return _socket != -1; }

protected:
    // For sockets of another kind (tests): no descriptor.
    UdpSocket() : _socket(-1) {}
    int _socket;
};

class Udp : public IPollSink {
public:
    class Callbacks {
    public:
        virtual ~Callbacks() = default;
        virtual void OnMsg(sockaddr_in& from, UdpMsg* msg, int len) = 0;
        virtual void OnRelayMsg(sockaddr_in& from, UdpRelayMsg* msg, int len) {}
    };

    Udp() = default;
    ~Udp() override = default;

    void InitSocket(uint16_t port, Poll* poll, Callbacks* callbacks);
    void Init(Poll* poll, Callbacks* callbacks);
    // Takes a socket made elsewhere (a test's transport).
    void InitWithSocket(std::unique_ptr<UdpSocket> socket, Poll* poll, Callbacks* callbacks);
    void SendTo(char* buffer, int len, int flags, sockaddr* dst, int destlen);
    bool OnLoopPoll() override;
    // Hands one received datagram to the callbacks; a datagram too short for
    // what it claims to be is dropped with a log line.
    void Route(sockaddr_in& from, const unsigned char* data, int len);

    bool HasOpenSocket() const { return _socket && _socket->IsOpen(); }

    uint32_t packets_sent = 0;
    uint32_t packets_received = 0;
    uint32_t bytes_sent = 0;
    uint32_t bytes_received = 0;

private:
    std::unique_ptr<UdpSocket> _socket;
    Callbacks* _callbacks = nullptr;
};
