// Feeds arbitrary bytes, cut into reads of sizes the input chooses, to the
// WebSocket client as the server's answer to its opening request. The first
// input byte picks the cut; its low bit also puts the right accept value for
// the client's key in front, so that the frames behind an accepted answer
// are read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocketUtil.h"
#include "fuzz/websocket_memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    auto* stream = new MemoryStream;
    RawWebSocketClient client(WebSocketURL("wss://fuzz.example:8443/socket", WebSocketURL::Secure), stream, "proto");
    if (client.ProcessConnection() != 0) std::abort();
    if ((data[0] & 1) != 0) {
        char accept[29];
        WebSocketUtil::AcceptValue(client.HandshakeKey().data(), int(client.HandshakeKey().size()), accept);
        const std::string header = std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: ") + accept;
        stream->Queue(reinterpret_cast<const uint8_t*>(header.data()), header.size(), header.size());
    }
    stream->Queue(data + 1, size - 1, size_t(data[0] >> 1) * 8 + 1);
    int progress = 0;
    for (int round = 0; round < 100000 && progress == 0 && stream->ReadWaiting(); ++round) progress = client.ProcessConnection();
    if (progress == 1) {
        uint8_t* message = nullptr;
        int length = 0;
        bool text = false;
        while (client.ReceiveMessage(&message, &length, &text))
            if (length < 0 || size_t(length) > size) std::abort();
    }
    return 0;
}
