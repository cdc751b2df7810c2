// RFC 6455 pieces shared by the WebSocket server side and client: framing of
// outgoing messages, the reading of one frame header, and the server's
// reading of the opening request with its accept value.
#pragma once

#include <cstdint>

namespace WebSocketUtil {

// One final frame of a whole message (text or binary). The frame's size is
// always returned through size; the frame is written, and true returned, only
// when the size given was at least that large (size 0 measures). A masked
// frame's key comes from the system's random source.
bool EncodeWSPacket(uint8_t* out, int64_t& size, const uint8_t* data, int64_t length, bool mask, bool text);

// The header of an unmasked final frame of a whole message (text or binary)
// of length bytes: at most 10 bytes written to out; their number.
int EncodeWSHeader(uint8_t* out, int64_t length, bool text);

// A frame header read from the bytes at hand.
struct FrameHeader {
    uint8_t m_byte0;
    bool m_final;
    int m_opcode;
    bool m_masked;
    uint8_t m_key[4];
    int m_headerSize;  // 2, 4 or 10 bytes, plus 4 with a key
    uint64_t m_length;
};
// False while the header is not all there.
bool ReadFrameHeader(const uint8_t* bytes, int64_t available, FrameHeader& header);
// Continuation, text, binary, close, ping and pong: the opcodes of RFC 6455.
inline bool KnownOpcode(int opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }
// Why a frame of a known opcode breaks RFC 6455 (5.1 to 5.5), or null: a
// reserved bit set (no extension is ever agreed), a client's frame unmasked
// or a server's masked, a control frame fragmented or longer than 125
// bytes, a continuation with no message begun, or a new message begun
// inside one (fragmented: a message in fragments is under way).
const char* FrameBreach(const FrameHeader& header, bool fromClient, bool fragmented);
void Unmask(uint8_t* payload, int64_t length, const uint8_t key[4]);

// Reads an opening request: null, with the key's place in the request, when
// it asks for a WebSocket upgrade; otherwise the reason it does not.
const char* ParseUpgradeRequest(const char* request, int size, const char** key, int* keyLength);
// Base64 of the SHA-1 of the key and the RFC's GUID: 28 characters and a terminator.
void AcceptValue(const char* key, int keyLength, char out[29]);

}  // namespace WebSocketUtil
