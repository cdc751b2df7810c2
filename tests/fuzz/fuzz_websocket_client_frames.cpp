// Feeds arbitrary bytes, cut into reads of sizes the input chooses, to the
// WebSocket client behind a proper handshake answer: every message must lie
// inside the bytes received and stay within the message limit, and the
// client must never read past what came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocketUtil.h"
#include "Files/Networking/ztSocket.h"
#include "fuzz/websocket_memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    auto* stream = new MemoryStream;
    RawWebSocketClient client(WebSocketURL("ws://fuzz.example/", WebSocketURL::Plain), stream, nullptr);
    if (client.ProcessConnection() != 0) std::abort();
    char accept[29];
    WebSocketUtil::AcceptValue(client.HandshakeKey().data(), int(client.HandshakeKey().size()), accept);
    const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
    stream->Queue(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), answer.size());
    if (client.ProcessConnection() != 1) std::abort();

    stream->Queue(data + 1, size - 1, size_t(data[0]) * 4 + 1);
    uint8_t* message = nullptr;
    int length = 0;
    bool text = false;
    for (int round = 0; round < 1024 && !client.ConnectionClosed(); ++round) {
        bool any = false;
        while (client.ReceiveMessage(&message, &length, &text)) {
            any = true;
            if (length < 0 || length > kMaxNetworkMessage || size_t(length) > size) std::abort();
            volatile uint8_t sum = 0;
            for (int i = 0; i < length; ++i) sum = sum + message[i];
        }
        if (!any && !stream->ReadWaiting()) break;
    }
    return 0;
}
