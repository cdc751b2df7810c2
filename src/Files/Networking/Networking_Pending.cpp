// Stand-ins for the WebSocket client and reliable UDP, which their own unit
// builds. Weak: each gives way to that unit's definition, which then deletes
// it from here.
#include <stdexcept>
#include <string>

#include "Files/Networking/ReliableUDP.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/ztSocket.h"

#define PENDING_WEAK __attribute__((weak))

// No URL parses yet, so WebSocket client sockets fail to connect.
PENDING_WEAK WebSocketURL::WebSocketURL(const char* text, Protocol defaultProtocol)
    : protocol(defaultProtocol), port(0)
{
    throw std::invalid_argument(std::string("Invalid WebSocket URL '") + (text != nullptr ? text : "") + "'");
}
PENDING_WEAK std::string WebSocketURL::to_string() const { return {}; }

// No client is made: the connect that asked for one fails.
PENDING_WEAK void ztSocket::StartWSConnection() {}

PENDING_WEAK void RelyTick() {}
PENDING_WEAK int RelySendReliable(int, const char*, int, int, int) { return -1; }
// Datagrams pass unfiltered.
PENDING_WEAK uint8_t* RelyFilterIncomingPacket(int, uint8_t* data, int*, const char*, int) { return data; }

#undef PENDING_WEAK
