// Feeds arbitrary bytes, cut into reads of sizes the input chooses, to the
// WebSocket frame reader of an accepted connection: every message must lie
// inside the bytes held, lengths past the limits must close the peer, and
// nothing may be read past what came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Files/Networking/ztSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    ztSocket socket(eSocketType_ws);
    socket.m_state = eSocketState_Connected;
    const size_t cut = size_t(data[0]) * 4 + 1;
    for (size_t at = 1; at < size && !socket.IsDropped(); at += cut) {
        std::vector<uint8_t> read(data + at, data + (at + cut < size ? at + cut : size));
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
    return 0;
}
