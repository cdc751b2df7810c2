/*
 * Computes CRC-32, MD5 and SHA-1 digests, leaving the arithmetic on the bytes to zlib and
 * libcrypto. The CalcCRC forms hand their bytes to CrcUpdate, which takes and returns the raw
 * register, so a long input can be fed in pieces by passing each result on as the next running
 * value. MD5 and SHA-1 keep their state in a context owned by the caller, which must be
 * initialised, then fed, then finished. Bytes that do not fill a 64-byte block wait in that
 * context for the next call.
 */
#include "Files/Support/Support_Hash.h"

#include <cstring>

#include <zlib.h>

// The block functions of libcrypto's low-level digest interface do the
// compression; the contexts above keep the message bookkeeping themselves.
// libcrypto's own context type shares a name with ours, so it is renamed for
// this unit only.
#define OPENSSL_API_COMPAT 10101
#define MD5_CTX OSSL_MD5_CTX
#include <openssl/md5.h>
#undef MD5_CTX
#include <openssl/sha.h>

uint32_t g_crcTable[256];
bool g_crcTableInitialised = false;

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Runs one byte value through eight shift steps, folding in the polynomial whenever a 1 bit drops
// out. For n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
uint32_t CrcEntryBitwise(uint32_t n)
{
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kCrcPolynomial : (c >> 1);
    return c;
}

// zlib's crc32 inverts its running value on entry and exit; ours carries the
// raw register, so the two inversions are undone here.
uint32_t CrcUpdate(uint32_t running, const unsigned char* bytes, size_t length)
{
    // The usual start value 0xFFFFFFFF becomes 0 here, which is the start value zlib expects.
    uLong c = ~running & 0xFFFFFFFFu;
    while (length > 0) {
        // zlib takes at most a uInt per call.
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        c = crc32(c, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    return ~static_cast<uint32_t>(c);
}

}  // namespace

void InitFastCRC()
{
    if (g_crcTableInitialised) return;
    for (uint32_t n = 0; n < 256; ++n) g_crcTable[n] = CrcEntryBitwise(n);
    g_crcTableInitialised = true;
}

// On a table that is still all zero, entry 0 matches and entry 1 does not, so the result is false.
bool CheckFastCRC()
{
    for (uint32_t n = 0; n < 256; ++n)
        if (g_crcTable[n] != CrcEntryBitwise(n)) return false;
    return true;
}

uint32_t CalcCRC(const char* text)
{
    return CalcCRC(text, 0xFFFFFFFFu);
}

uint32_t CalcCRC(const char* text, uint32_t running)
{
    // Null text leaves the running value as it was. The terminating zero is not hashed, so hashing
    // "ab" equals hashing "a" and then "b" with the first result as running.
    if (text == nullptr) return running;
    return CrcUpdate(running, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

uint32_t CalcCRC(const unsigned char* bytes, int length)
{
    return CalcCRC(bytes, length, 0xFFFFFFFFu);
}

uint32_t CalcCRC(const unsigned char* bytes, int length, uint32_t running)
{
    // A negative length has to stop here, since the cast to size_t below would turn it into a huge
    // count.
    if (bytes == nullptr || length <= 0) return running;
    return CrcUpdate(running, bytes, static_cast<size_t>(length));
}

uint32_t CalcCRC(int32_t value)
{
    // Shifting the unsigned copy gives the same bytes on any host: -2 is hashed as FE FF FF FF.
    const uint32_t v = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return CrcUpdate(0xFFFFFFFFu, bytes, sizeof bytes);
}

// Eight bytes are hashed even for small values, four more than the int32_t overload takes, so the
// argument's type decides which bytes go in.
uint32_t CalcCRC(uint64_t value)
{
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(value >> (8 * k));
    return CrcUpdate(0xFFFFFFFFu, bytes, sizeof bytes);
}

uint32_t CalcCRC_string(const char* text)
{
    return CalcCRC(text, 0xFFFFFFFFu);
}

// --- MD5

namespace {

// Runs one 64-byte block through libcrypto: the four state words are copied into a temporary
// context, transformed and copied back. The message length and the buffered input stay in our own
// context.
void MD5Block(MD5_CTX* context, const unsigned char* block)
{
    OSSL_MD5_CTX state{};
    state.A = context->buf[0];
    state.B = context->buf[1];
    state.C = context->buf[2];
    state.D = context->buf[3];
    MD5_Transform(&state, block);
    context->buf[0] = state.A;
    context->buf[1] = state.B;
    context->buf[2] = state.C;
    context->buf[3] = state.D;
}

void StoreLE32(unsigned char* out, uint32_t v)
{
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

void StoreBE32(unsigned char* out, uint32_t v)
{
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

}  // namespace

void MD5Init(MD5_CTX* context)
{
    context->i[0] = 0;
    context->i[1] = 0;
    context->buf[0] = 0x67452301u;
    context->buf[1] = 0xEFCDAB89u;
    context->buf[2] = 0x98BADCFEu;
    context->buf[3] = 0x10325476u;
    std::memset(context->in, 0, sizeof context->in);
    std::memset(context->digest, 0, sizeof context->digest);
}

// Adds bytes to the message. It first tops up the partly filled block, then hashes whole blocks
// straight from the input, and keeps the remainder in context->in.
void MD5Update(MD5_CTX* context, const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr || length == 0) return;

    // The fill level is not stored but derived from the bit count: after 70 bytes the count is
    // 560, 560 >> 3 is 70, and the low six bits give 6. It must be read before the count is
    // advanced.
    unsigned int index = (context->i[0] >> 3) & 0x3F;
    // Adding in 64 bits carries from the low word into the high one.
    const uint64_t bits = ((uint64_t{context->i[1]} << 32) | context->i[0]) + uint64_t{length} * 8;
    context->i[0] = static_cast<uint32_t>(bits);
    context->i[1] = static_cast<uint32_t>(bits >> 32);

    unsigned int taken = 0;
    const unsigned int room = 64 - index;
    // With index 60 and length 100, room is 4: those 4 bytes complete the buffered block, one
    // block is hashed from offset 4, and the last 32 bytes go to the start of the buffer.
    if (length >= room) {
        std::memcpy(context->in + index, bytes, room);
        MD5Block(context, context->in);
        for (taken = room; taken + 64 <= length; taken += 64) MD5Block(context, bytes + taken);
        index = 0;
    }
    std::memcpy(context->in + index, bytes + taken, length - taken);
}

void MD5Final(MD5_CTX* context)
{
    static const unsigned char kPadding[64] = {0x80};

    // The length is saved before padding, because the MD5Update calls below also count the padding
    // bytes in context->i.
    unsigned char lengthBytes[8];
    StoreLE32(lengthBytes, context->i[0]);
    StoreLE32(lengthBytes + 4, context->i[1]);

    const unsigned int index = (context->i[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. Index 3 takes 53 bytes, and 3 + 53 + 8
    // is 64. At least one byte is needed for the 0x80 mark, so index 56 takes 64, the full size of
    // kPadding, and spills into a second block.
    const unsigned int padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, lengthBytes, 8);

    for (int k = 0; k < 4; ++k) StoreLE32(context->digest + 4 * k, context->buf[k]);
}

// --- SHA-1

namespace {

// Hashes the full Message_Block into the digest words and empties the block by resetting its
// index, which the loop in SHA1Input relies on to go on filling from the start.
void SHA1Block(SHA1Context* context)
{
    SHA_CTX state{};
    state.h0 = context->Message_Digest[0];
    state.h1 = context->Message_Digest[1];
    state.h2 = context->Message_Digest[2];
    state.h3 = context->Message_Digest[3];
    state.h4 = context->Message_Digest[4];
    SHA1_Transform(&state, context->Message_Block);
    context->Message_Digest[0] = state.h0;
    context->Message_Digest[1] = state.h1;
    context->Message_Digest[2] = state.h2;
    context->Message_Digest[3] = state.h3;
    context->Message_Digest[4] = state.h4;
    context->Message_Block_Index = 0;
}

}  // namespace

void SHA1Reset(SHA1Context* context)
{
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Message_Block_Index = 0;
    context->Message_Digest[0] = 0x67452301u;
    context->Message_Digest[1] = 0xEFCDAB89u;
    context->Message_Digest[2] = 0x98BADCFEu;
    context->Message_Digest[3] = 0x10325476u;
    context->Message_Digest[4] = 0xC3D2E1F0u;
    std::memset(context->Message_Block, 0, sizeof context->Message_Block);
    context->Computed = false;
    context->Corrupted = false;
}

void SHA1Input(SHA1Context* context, const unsigned char* bytes, unsigned int length)
{
    // Empty input is accepted even after the result was taken and does not mark the context
    // corrupted.
    if (length == 0) return;
    if (context->Computed) {
        context->Corrupted = true;
        return;
    }
    // Corrupted stays set until SHA1Reset, so later input is dropped and SHA1Result fails.
    if (context->Corrupted || bytes == nullptr) return;

    const uint64_t oldBits = (uint64_t{context->Length_High} << 32) | context->Length_Low;
    const uint64_t newBits = oldBits + uint64_t{length} * 8;
    // Unsigned addition wraps, so a sum below the old count means overflow. The product cannot
    // wrap, since a 32-bit length times 8 fits well within 64 bits.
    if (newBits < oldBits) {  // the bit count would pass 2^64 - 1
        context->Corrupted = true;
        return;
    }
    context->Length_Low = static_cast<uint32_t>(newBits);
    context->Length_High = static_cast<uint32_t>(newBits >> 32);

    // Message_Block_Index stays in [0, 64) between calls.
    while (length > 0) {
        // With 60 bytes waiting and 10 more coming, the first pass copies 4 and hashes the block,
        // and the second leaves 6 at the front.
        const unsigned int room = 64u - static_cast<unsigned int>(context->Message_Block_Index);
        const unsigned int chunk = length < room ? length : room;
        std::memcpy(context->Message_Block + context->Message_Block_Index, bytes, chunk);
        context->Message_Block_Index += static_cast<int32_t>(chunk);
        bytes += chunk;
        length -= chunk;
        if (context->Message_Block_Index == 64) SHA1Block(context);
    }
}

bool SHA1Result(SHA1Context* context)
{
    if (context->Corrupted) return false;
    // A repeated call must not pad again, as that would change the finished digest.
    if (context->Computed) return true;

    int32_t index = context->Message_Block_Index;
    // There is always space for this byte, because a full block is hashed as soon as it fills.
    context->Message_Block[index++] = 0x80;
    // The length needs bytes 56 to 63. A 55-byte message has index 56 here and still fits in one
    // block; a 56-byte message has 57, so this block is zero-filled and hashed and the length goes
    // into another.
    if (index > 56) {
        std::memset(context->Message_Block + index, 0, 64 - index);
        SHA1Block(context);
        index = 0;
    }
    std::memset(context->Message_Block + index, 0, 56 - index);
    StoreBE32(context->Message_Block + 56, context->Length_High);
    StoreBE32(context->Message_Block + 60, context->Length_Low);
    SHA1Block(context);

    // The message is not kept once the digest exists.
    std::memset(context->Message_Block, 0, sizeof context->Message_Block);
    // Cleared only now, because the length words were needed for the final block.
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Computed = true;
    return true;
}
