// RFC 6455 framing and the server's reading of the opening request.
#include "Files/Networking/WebSocketUtil.h"

#include <sys/random.h>

#include <cstring>
#include <string_view>

#include "Files/Base/Text_Encoding.h"
#include "Files/Support/Support_Hash.h"

namespace WebSocketUtil {

namespace {

// Builds and reads WebSocket frames and handles the server's half of the opening handshake. Going
// out, EncodeWSPacket works out the frame's size, has EncodeWSHeader write the header, and masks
// the payload with a key from RandomKey. Coming in, ReadFrameHeader fills a FrameHeader, which
// FrameBreach judges against the framing rules and whose key Unmask takes. For the handshake,
// ParseUpgradeRequest finds the client's key and AcceptValue turns it into the answer. The only
// state kept between calls is each thread's block of random bytes.
constexpr char kWebSocketGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Keys are taken from a block of the kernel's random bytes, fetched a block
// at a time and never handed out twice: one system call serves a thousand
// frames. Each thread keeps its own block, so no lock is needed.
constexpr size_t kRandomBlock = 4096;

// The unused bytes are those from next up to end. Both start at 0, so a thread's first key
// triggers a fetch.
struct RandomBlock {
    uint8_t bytes[kRandomBlock];
    size_t next = 0;
    size_t end = 0;
};

void RandomKey(uint8_t key[4])
{
    thread_local RandomBlock block;
    // With fewer than four bytes left, the rest is discarded and a new block fetched. If that
    // fails, both marks stay 0 and the key is asked for directly below.
    if (block.end - block.next < 4) {
        block.next = block.end = 0;
        const ssize_t got = getrandom(block.bytes, sizeof block.bytes, 0);
        if (got > 0) block.end = size_t(got);
    }
    if (block.end - block.next >= 4) {
        std::memcpy(key, block.bytes + block.next, 4);
        block.next += 4;
        return;
    }
    // The mask only has to be unpredictable to intermediaries; a short read
    // leaves the remaining key bytes as the clock-free zeros they started as.
    std::memset(key, 0, 4);
    if (getrandom(key, 4, 0) != 4) getrandom(key, 4, GRND_NONBLOCK);
}

}  // namespace

// Picks the shortest length form: 5 goes into the second byte itself, 300 becomes 126, 0x01, 0x2C
// (4 bytes in all), and 65536 becomes 127 and eight bytes, highest first. The mask bit is left
// clear for EncodeWSPacket to set.
int EncodeWSHeader(uint8_t* out, int64_t length, bool text)
{
    if (length < 0) length = 0;
    out[0] = text ? 0x81 : 0x82;
    uint8_t* p = out + 2;
    if (length < 126) {
        out[1] = static_cast<uint8_t>(length);
    } else if (length <= 0xFFFF) {
        out[1] = 126;
        *p++ = static_cast<uint8_t>(length >> 8);
        *p++ = static_cast<uint8_t>(length);
    } else {
        out[1] = 127;
        for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(uint64_t(length) >> shift);
    }
    return int(p - out);
}

bool EncodeWSPacket(uint8_t* out, int64_t& size, const uint8_t* data, int64_t length, bool mask, bool text)
{
    if (length < 0) length = 0;
    const int lengthBytes = length < 126 ? 0 : (length <= 0xFFFF ? 2 : 8);
    const int64_t header = 2 + lengthBytes + (mask ? 4 : 0);
    // The capacity is saved first, because size is overwritten with the frame's size even when
    // nothing gets written. A masked payload of 300 bytes gives 2 + 2 + 4 + 300 = 308.
    const int64_t given = size;
    size = header + length;
    if (out == nullptr || given < size) return false;

    uint8_t* p = out + EncodeWSHeader(out, length, text);
    if (length > 0) std::memcpy(p + (mask ? 4 : 0), data, size_t(length));
    // The payload already lies four bytes past p, leaving the gap that the key fills. The caller's
    // data is never altered, as only the copy is masked.
    if (mask) {
        out[1] |= 0x80;
        RandomKey(p);
        Unmask(p + 4, length, p);
    }
    return true;
}

// On false, header may be partly filled and must not be used. True promises the header alone; the
// payload may still be on its way.
bool ReadFrameHeader(const uint8_t* bytes, int64_t available, FrameHeader& header)
{
    if (available < 2) return false;
    header.m_byte0 = bytes[0];
    header.m_final = (bytes[0] & 0x80) != 0;
    header.m_opcode = bytes[0] & 0x0F;
    header.m_masked = (bytes[1] & 0x80) != 0;
    const int length7 = bytes[1] & 0x7F;
    const int lengthBytes = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
    header.m_headerSize = 2 + lengthBytes + (header.m_masked ? 4 : 0);
    // The second byte decides how long the header is, so this check has to come before the length
    // and key bytes are read.
    if (available < header.m_headerSize) return false;
    if (lengthBytes == 0) {
        header.m_length = uint64_t(length7);
    } else {
        header.m_length = 0;
        for (int i = 0; i < lengthBytes; ++i) header.m_length = (header.m_length << 8) | bytes[2 + i];
    }
    if (header.m_masked) std::memcpy(header.m_key, bytes + 2 + lengthBytes, 4);
    else std::memset(header.m_key, 0, 4);
    return true;
}

const char* FrameBreach(const FrameHeader& header, bool fromClient, bool fragmented)
{
    if ((header.m_byte0 & 0x70) != 0) return "a WebSocket frame with a reserved bit set";
    if (fromClient && !header.m_masked) return "an unmasked WebSocket frame from the client";
    if (!fromClient && header.m_masked) return "a masked WebSocket frame from the server";
    // Control frames are settled here, before the fragment checks, so a ping may arrive between
    // the fragments of a message.
    if (header.m_opcode >= 8) {
        if (!header.m_final) return "a fragmented WebSocket control frame";
        if (header.m_length > 125) return "a WebSocket control frame longer than 125 bytes";
        return nullptr;
    }
    if (header.m_opcode == 0 && !fragmented) return "a WebSocket continuation with no message begun";
    if (header.m_opcode != 0 && fragmented) return "a WebSocket message begun inside another";
    return nullptr;
}

// XOR undoes itself, so the same loop masks and unmasks. The key restarts at its first byte on
// each call: a payload handled in pieces must be split at multiples of four.
void Unmask(uint8_t* payload, int64_t length, const uint8_t key[4])
{
    for (int64_t i = 0; i < length; ++i) payload[i] ^= key[i & 3];
}

// The returned key points into request, without a terminator, so it is good only as long as that
// buffer. If a header repeats, the last key counts, while each Connection and Upgrade line has to
// pass.
const char* ParseUpgradeRequest(const char* request, int size, const char** key, int* keyLength)
{
    *key = nullptr;
    *keyLength = 0;
    if (size < 4 || std::memcmp(request, "GET", 3) != 0) return "first packet isn't a HTTP request";
    bool connection = false;
    bool upgrade = false;
    const char* end = request + size;
    for (const char* line = request; line < end;) {
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        const std::string_view text(line, size_t(lineEnd - line));
        // CR, LF or CR LF ends a line.
        line = lineEnd;
        if (line < end && *line == '\r') ++line;
        if (line < end && *line == '\n') ++line;

        const size_t colon = text.find(':');
        // Lines without a colon, such as the blank one that ends the headers, are passed over.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, colon);
        // The value starts two characters after the colon.
        const std::string_view value = colon + 2 <= text.size() ? text.substr(colon + 2) : std::string_view();
        if (name == "Sec-WebSocket-Key") {
            *key = value.data() != nullptr ? value.data() : lineEnd;
            *keyLength = int(value.size());
        } else if (name == "Connection") {
            if (value.find("Upgrade") == std::string_view::npos) return "'Connection' does not contain 'Upgrade'";
            connection = true;
        } else if (name == "Upgrade") {
            if (value.substr(0, 9) != "websocket") return "'Upgrade' is not 'websocket'";
            upgrade = true;
        }
    }
    if (*key == nullptr) return "'Sec-WebSocket-Key' was not sent";
    if (!connection) return "'Connection' was not sent";
    if (!upgrade) return "'Upgrade' was not sent";
    return nullptr;
}

void AcceptValue(const char* key, int keyLength, char out[29])
{
    SHA1Context sha;
    SHA1Reset(&sha);
    SHA1Input(&sha, reinterpret_cast<const unsigned char*>(key), unsigned(keyLength));
    SHA1Input(&sha, reinterpret_cast<const unsigned char*>(kWebSocketGUID), sizeof kWebSocketGUID - 1);
    char digest[20] = {};
    if (SHA1Result(&sha)) {
        // Each digest word is laid out highest byte first, whatever the machine's byte order:
        // 0x01020304 gives 1, 2, 3, 4.
        for (int i = 0; i < 5; ++i)
            for (int b = 0; b < 4; ++b) digest[i * 4 + b] = char(sha.Message_Digest[i] >> (24 - 8 * b));
    }
    base64_encode(digest, sizeof digest, out, 29);
}

}  // namespace WebSocketUtil
