// The WebSocket client that script sockets of kinds 6 (ws) and 7 (wss) drive:
// the URL they connect to and the client's interface. The client itself
// (plain and TLS streams, the opening handshake, framing) is its own unit.
#pragma once

#include <cstdint>
#include <string>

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
};
