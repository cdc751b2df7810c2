// Feeds arbitrary bytes, cut into reads of sizes the input chooses, to the
// WebSocket frame reader of an accepted connection: every message must lie
// inside the bytes held, lengths past the limits must close the peer, and
// nothing may be read past what came. Then the same reads arrive on a stream
// at an accepted connection of a raw WebSocket server, which takes a few
// packets a step (a number the input chooses): what a step's share cuts,
// inside a message or between messages, is held and handed on later.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"

namespace {

void ThroughTheReader(const uint8_t* data, size_t size, size_t cut)
{
    ztSocket socket(eSocketType_ws);
    socket.m_state = eSocketState_Connected;
    for (size_t at = 1; at < size && !socket.IsDropped(); at += cut) {
        std::vector<uint8_t> read(data + at, data + std::min(at + cut, size));
        uint8_t* cursor = read.data();
        uint8_t* end = read.data() + read.size();
        uint8_t* message = nullptr;
        int length = 0;
        bool text = false;
        while (socket.UnpackWS(cursor, end, message, length, text)) {
            if (length < 0) std::abort();
            volatile uint8_t sum = 0;
            for (int i = 0; i < length; ++i) sum = sum + message[i];
        }
    }
}

void ThroughAStream(const uint8_t* data, size_t size, size_t cut)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return;
    {
        ztServer server(true);
        server.m_kind = eSocketType_ws;
        ztSocket socket(pair[0], eSocketType_ws, true);
        socket.m_pServer = &server;
        socket.m_state = eSocketState_Connected;
        g_netMessagesPerRead = 1 + data[0] % 8;
        for (size_t at = 1; at < size && !socket.IsDropped(); at += cut) {
            const size_t count = std::min(cut, size - at);
            if (write(pair[1], data + at, count) != ssize_t(count)) break;
            // Steps until the read and all it held over have been handed on.
            for (int step = 0; step < 100000 && !socket.IsDropped(); ++step) {
                socket.ReadAndProcessDataStream(&server);
                if (!socket.HasBacklog()) break;
            }
        }
        g_netMessagesPerRead = kMaxMessagesPerStep;
    }
    close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    const size_t cut = size_t(data[0]) * 4 + 1;
    ThroughTheReader(data, size, cut);
    ThroughAStream(data, size, cut);
    return 0;
}
