// Feeds arbitrary bytes, cut into reads of sizes the input chooses, to the
// framed unpacker of a stream socket: every message must lie inside the bytes
// it was given or held over, and a bad length must close the peer, never read
// past what came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Files/Networking/ztSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    ztSocket socket(eSocketType_tcp);
    const size_t cut = size_t(data[0]) + 1;
    for (size_t at = 1; at < size && !socket.IsDropped(); at += cut) {
        // A read of its own, as the receive buffer would hold it.
        std::vector<uint8_t> read(data + at, data + (at + cut < size ? at + cut : size));
        uint8_t* cursor = read.data();
        uint8_t* end = read.data() + read.size();
        uint8_t* message = nullptr;
        int length = 0;
        while (socket.UnpackHVS(cursor, end, message, length)) {
            if (length < 0 || message + length != cursor) std::abort();
            // Touch every byte so that the sanitizer sees any overrun.
            volatile uint8_t sum = 0;
            for (int i = 0; i < length; ++i) sum = sum + message[i];
            socket.SendDataToEvent(length, message, kNetMessageNone);
        }
    }
    return 0;
}
