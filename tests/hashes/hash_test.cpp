/*
 * Checks CRC-32, MD5 and SHA-1 against fixed values, against libcrypto and against themselves with
 * the input cut into pieces. Both digests follow the same path: reset a context, feed it, finish
 * it, then read the digest from the context as hex. The CRC has no finishing step, so its result
 * doubles as the starting value for more data. The CRC tests share one global table, so a test
 * that alters it must restore it.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Support/Support_Hash.h"

namespace {

// Points into the string and copies nothing. A temporary such as Bytes("abc") lives until the end
// of the full call, which is long enough for the hash functions.
const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Digests formatted the way the callers format them.
std::string Md5Hex(const std::string& message, size_t piece = 0)
{
    MD5_CTX context;
    MD5Init(&context);
    // A piece of 0 means the whole message at once. Adding 1 makes the step longer than any
    // message and never 0, while an empty message skips the loop and goes straight to the final
    // step.
    if (piece == 0) piece = message.size() + 1;
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t n = std::min(piece, message.size() - at);
        MD5Update(&context, Bytes(message) + at, static_cast<unsigned>(n));
    }
    MD5Final(&context);
    std::string out;
    // Two digits and the terminator; %02x keeps the leading zero that a byte such as 0x0c needs.
    char hex[3];
    for (unsigned char b : context.digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

std::string Sha1Hex(const std::string& message, size_t piece = 0)
{
    SHA1Context context;
    SHA1Reset(&context);
    if (piece == 0) piece = message.size() + 1;
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t n = std::min(piece, message.size() - at);
        SHA1Input(&context, Bytes(message) + at, static_cast<unsigned>(n));
    }
    // The text matches no digest, so a failed result shows up as a plain mismatch in the caller.
    if (!SHA1Result(&context)) return "corrupted";
    std::string out;
    char hex[9];
    // The digest is held as 32-bit words, not bytes. Printing each with eight digits, high digit
    // first, gives the usual order on any byte order.
    for (uint32_t w : context.Message_Digest) {
        std::snprintf(hex, sizeof hex, "%08x", w);
        out += hex;
    }
    return out;
}

// The independent answer, in the same lowercase hex as the helpers above. EVP_Digest reports how
// many bytes it wrote, 16 for MD5 and 20 for SHA-1.
std::string ReferenceHex(const EVP_MD* md, const std::string& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest, &length, md, nullptr);
    std::string out;
    char hex[3];
    for (unsigned k = 0; k < length; ++k) {
        std::snprintf(hex, sizeof hex, "%02x", digest[k]);
        out += hex;
    }
    return out;
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

}  // namespace

TEST(Crc, KnownValuesAreTheComplementOfTheCommonCrc)
{
    // Builds the lookup table before the first CRC is taken.
    InitFastCRC();
    const unsigned char one[4] = {1, 0, 0, 0};
    const unsigned char le64[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    // The register starts at 0xFFFFFFFF and is not inverted at the end. Empty, null and
    // negative-length input therefore returns the starting value, and "123456789" gives
    // 0x340BC6D9, the complement of the usual 0xCBF43926. Integers are hashed low byte first, so
    // int32 1 equals the bytes 1, 0, 0, 0.
    struct Case {
        const char* what;
        uint32_t got;
        uint32_t want;
    } const kCases[] = {
        {"text 123456789", CalcCRC("123456789"), ~0xCBF43926u},
        {"bytes 123456789", CalcCRC(reinterpret_cast<const unsigned char*>("123456789"), 9), 0x340BC6D9u},
        {"empty text", CalcCRC(""), 0xFFFFFFFFu},
        {"empty string hash", CalcCRC_string(""), 0xFFFFFFFFu},
        {"no string", CalcCRC_string(nullptr), 0xFFFFFFFFu},
        {"zero bytes", CalcCRC(one, 0), 0xFFFFFFFFu},
        {"negative length", CalcCRC(one, -5), 0xFFFFFFFFu},
        {"int32 1", CalcCRC(int32_t{1}), 0x66074786u},
        {"int32 1 as bytes", CalcCRC(one, 4), 0x66074786u},
        {"uint64 little-endian", CalcCRC(uint64_t{0x0102030405060708}), CalcCRC(le64, 8)},
        {"string hash", CalcCRC_string("123456789"), 0x340BC6D9u},
        {"running value kept for no bytes", CalcCRC(one, 0, 0x12345678u), 0x12345678u},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Crc, PiecesContinueFromTheRunningValue)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const uint32_t whole = CalcCRC(text.c_str());
    // Both ends are included, so an empty head and an empty tail must leave the value alone too.
    for (size_t split = 0; split <= text.size(); ++split) {
        const std::string head = text.substr(0, split), tail = text.substr(split);
        EXPECT_EQ(CalcCRC(tail.c_str(), CalcCRC(head.c_str())), whole) << split;
        EXPECT_EQ(CalcCRC(Bytes(tail), static_cast<int>(tail.size()), CalcCRC(Bytes(head), static_cast<int>(split))),
                  whole)
            << split;
    }
}

TEST(Crc, TableMatchesTheBitwiseComputation)
{
    InitFastCRC();
    InitFastCRC();  // a second call changes nothing
    EXPECT_TRUE(g_crcTableInitialised);
    EXPECT_TRUE(CheckFastCRC());
    EXPECT_EQ(g_crcTable[1], 0x77073096u);
    EXPECT_EQ(g_crcTable[255], 0x2D02EF8Du);

    const uint32_t saved = g_crcTable[17];
    // One wrong bit in one entry is enough for the check to fail. The entry is put back because
    // every later CRC reads this table.
    g_crcTable[17] ^= 1;
    EXPECT_FALSE(CheckFastCRC());
    g_crcTable[17] = saved;
}

TEST(Md5, Rfc1321Suite)
{
    struct Case {
        std::string message;
        const char* digest;
    } const kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Md5Hex(c.message), c.digest) << c.message;
        // 7 does not divide the 64-byte block, so pieces straddle its edge: in the 80-byte message
        // the tenth piece covers bytes 63 to 69.
        EXPECT_EQ(Md5Hex(c.message, 7), c.digest) << c.message << " in pieces of 7";
    }
}

TEST(Sha1, Fips180Vectors)
{
    // The 56-byte message leaves no room in its block for the padding byte and the 8-byte length,
    // so it takes a second one. The million letters fill exactly 15625 blocks, which leaves the
    // padding in a block of its own.
    struct Case {
        std::string message;
        const char* digest;
    } const kCases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Sha1Hex(c.message), c.digest) << c.message.substr(0, 60);
        EXPECT_EQ(Sha1Hex(c.message, 13), c.digest) << c.message.substr(0, 60) << " in pieces of 13";
    }
}

// Every length around the padding boundaries (55/56 and 63/64 bytes in the
// last block), fed whole and a byte at a time, against libcrypto's one-shot digests.
TEST(Digests, AgreeWithOneShotDigestsAcrossBlockBoundaries)
{
    std::string message;
    // At 55 bytes the padding byte and the 8-byte length just fill the block, 55 + 1 + 8 = 64; at
    // 56 they spill into another. Going up to 200 crosses that edge several times.
    for (int length = 0; length <= 200; ++length) {
        EXPECT_EQ(Md5Hex(message), ReferenceHex(EVP_md5(), message)) << length;
        EXPECT_EQ(Md5Hex(message, 1), ReferenceHex(EVP_md5(), message)) << length;
        EXPECT_EQ(Sha1Hex(message), ReferenceHex(EVP_sha1(), message)) << length;
        EXPECT_EQ(Sha1Hex(message, 1), ReferenceHex(EVP_sha1(), message)) << length;
        // Appended last, so the message is exactly length bytes long during the checks. The
        // letters repeat every 53 bytes, out of step with the 64-byte blocks, so a block used
        // twice or out of order would change the digest.
        message += static_cast<char>('A' + (length * 7) % 53);
    }
}

TEST(Sha1, InputAfterResultCorruptsTheContext)
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, Bytes("abc"), 3);
    ASSERT_TRUE(SHA1Result(&context));
    ASSERT_TRUE(SHA1Result(&context));  // taking the result again is harmless
    EXPECT_EQ(context.Message_Digest[0], 0xa9993e36u);

    // The result has already padded the message, so more input cannot continue it. The context is
    // marked corrupted and stays so until a reset.
    SHA1Input(&context, Bytes("d"), 1);
    EXPECT_TRUE(context.Corrupted);
    EXPECT_FALSE(SHA1Result(&context));

    SHA1Reset(&context);
    EXPECT_FALSE(context.Corrupted);
    SHA1Input(&context, Bytes("abc"), 3);
    EXPECT_TRUE(SHA1Result(&context));
}

TEST(Sha1, MessageOverTheLengthLimitCorruptsTheContext)
{
    SHA1Context context;
    SHA1Reset(&context);
    // Sets the bit count directly, as no test could feed that much data. The count stands at 2^64
    // - 8, so the first byte adds 8 and wraps it to 0, which has to be caught.
    context.Length_High = 0xFFFFFFFFu;
    context.Length_Low = 0xFFFFFFF8u;  // one byte short of 2^64 bits
    SHA1Input(&context, Bytes("ab"), 2);
    EXPECT_TRUE(context.Corrupted);
    EXPECT_FALSE(SHA1Result(&context));
}
