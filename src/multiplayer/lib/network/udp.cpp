/*
 * Opens the session's datagram socket, sends through it and drains it when polled. Udp registers
 * itself with the Poll, whose calls to OnLoopPoll read waiting datagrams one by one and pass them
 * to Route, which parses each and calls the callbacks at once. Errors in sending and receiving are
 * logged, not returned to Udp's caller.
 */
#include "multiplayer/lib/network/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_relay_msg.h"
#include "multiplayer/lib/platform.h"

int GetSocketError()
{
    // Callers fetch the error before they log, since a later library call may overwrite errno.
    const int error = errno;
    errno = 0;
    return error;
}

int CreateSocket(uint16_t bind_port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        Log("UDP could not bind to port %d.\n", bind_port);
        return -1;
    }
    const int reuse = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const linger no_linger = {0, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
    // OnLoopPoll reads until nothing is left; on a blocking socket that last read would stall the
    // poll.
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);

    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(bind_port);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        Log("UDP could not bind to port %d.\n", bind_port);
        return -1;
    }
    socklen_t length = sizeof address;
    // Asks for the port really bound, which differs from bind_port when that is 0.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        Log("UDP failed to get sockname\n");
        return -1;
    }
    Log("UDP bound to port %d.\n", ntohs(address.sin_port));
    return s;
}

// A failed open does not throw: the object then holds -1 and IsOpen tells.
UdpSocket::UdpSocket(uint16_t port) : _socket(CreateSocket(port)) {}

UdpSocket::~UdpSocket()
{
    if (_socket != -1) {
        close(_socket);
        _socket = -1;
    }
}

void UdpSocket::Send(char* data, int len, int flags, sockaddr* to, int tolen)
{
    const int result = int(sendto(_socket, data, size_t(len), flags, to, socklen_t(tolen)));
    if (result == -1) {
        const int error = GetSocketError();
        Log("unknown error in sendto (erro: %d  wsaerr: %d).\n", -1, error);
    }
    // The destination must be an IPv4 sockaddr_in. This log line also follows a failed send, with
    // ret:-1.
    const sockaddr_in* destination = reinterpret_cast<const sockaddr_in*>(to);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &destination->sin_addr, text, sizeof text);
    Log("sent packet length %d to %s:%d (ret:%d).\n", len, text, ntohs(destination->sin_port), result);
}

int UdpSocket::Receive(unsigned char* buf, sockaddr_in& from, int size)
{
    if (_socket == -1) return -1;
    socklen_t from_length = sizeof from;
    // A datagram longer than size is cut to size and its rest is lost. A result of 0 is an empty
    // datagram, not an end of data.
    const int length = int(recvfrom(_socket, buf, size_t(size), 0, reinterpret_cast<sockaddr*>(&from), &from_length));
    if (length == -1) {
        const int error = GetSocketError();
        // These two codes mean only that nothing is waiting, the normal end of a drain, so they
        // are not logged.
        if (error != EAGAIN && error != EWOULDBLOCK) {
            Log("recvfrom WSAGetLastError returned %d (%x).\n", error, error);
        }
        return -1;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    Log("recvfrom returned (len:%d  from:%s:%d).\n", length, text, ntohs(from.sin_port));
    return length;
}

void Udp::InitSocket(uint16_t port, Poll* poll, Callbacks* callbacks)
{
    InitWithSocket(std::make_unique<UdpSocket>(port), poll, callbacks);
}

// Called on its own it sets no socket: SendTo then only counts and OnLoopPoll does nothing. The
// callbacks are held by a plain pointer and must outlive the polling.
void Udp::Init(Poll* poll, Callbacks* callbacks)
{
    _callbacks = callbacks;
    poll->RegisterLoop(this);
}

void Udp::InitWithSocket(std::unique_ptr<UdpSocket> socket, Poll* poll, Callbacks* callbacks)
{
    _socket = std::move(socket);
    Init(poll, callbacks);
}

void Udp::SendTo(char* buffer, int len, int flags, sockaddr* dst, int destlen)
{
    // Counts attempts: a failed send, or one without a socket, is included.
    ++packets_sent;
    bytes_sent += uint32_t(len);
    if (_socket) _socket->Send(buffer, len, flags, dst, destlen);
}

bool Udp::OnLoopPoll()
{
    if (!_socket) return true;
    unsigned char buffer[kUdpReceiveBufferSize];
    // A flood cannot hold the poll: what is left waits for the next one.
    for (int n = 0; n < kUdpMaxDatagramsPerPoll; ++n) {
        sockaddr_in from;
        memset(&from, 0, sizeof from);
        const int length = _socket->Receive(buffer, from, int(sizeof buffer));
        if (length < 0) break;
        ++packets_received;
        bytes_received += uint32_t(length);
        Route(from, buffer, length);
    }
    return true;
}

void Udp::Route(sockaddr_in& from, const unsigned char* data, int len)
{
    if (!_callbacks || len < 0) return;
    // The length is tested first so that memcmp stays within a short datagram, which then goes on
    // to UdpMsg.
    if (len >= int(sizeof kRelayMagic) && memcmp(data, kRelayMagic, sizeof kRelayMagic) == 0) {
        UdpRelayMsg msg;
        Buffer buffer(data, uint32_t(len));
        msg.Read(buffer);
        _callbacks->OnRelayMsg(from, &msg, len);
        return;
    }
    UdpMsg msg;
    // Read also accepts a type it does not know, filling just the header, so OnMsg must be ready
    // for one. The message lives on this stack frame, and its pointer is good only during the
    // callback.
    if (!msg.Read(data, len)) {
        Log("dropping datagram of %d bytes: shorter than its message (type: %d).\n", len,
            len >= kUdpMsgHeaderSize ? data[9] : -1);
        return;
    }
    _callbacks->OnMsg(from, &msg, len);
}
