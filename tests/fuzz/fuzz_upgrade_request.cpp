// Reads arbitrary bytes as a WebSocket opening request: an accepted request's
// key must lie inside the request, and its accept value must be 28 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Networking/WebSocketUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    // An exact-size copy, so that a read past the request is caught.
    std::vector<char> request(data, data + size);
    const char* key = nullptr;
    int keyLength = 0;
    const char* failure = WebSocketUtil::ParseUpgradeRequest(request.data(), int(size), &key, &keyLength);
    if (failure != nullptr) return 0;
    if (key == nullptr || keyLength < 0 || key < request.data() || key + keyLength > request.data() + size) std::abort();
    char accept[29];
    WebSocketUtil::AcceptValue(key, keyLength, accept);
    if (std::strlen(accept) != 28) std::abort();
    return 0;
}
