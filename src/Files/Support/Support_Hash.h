// Digests: the CRC-32 variant used as a hash and a checksum, MD5 and SHA-1.
#pragma once

#include <cstdint>

// --- CRC-32 (reflected, polynomial 0xEDB88320). Every form starts from
// 0xFFFFFFFF unless given a running value and applies no final XOR, so each
// result is the bitwise complement of the common CRC-32 of the same bytes.
extern uint32_t g_crcTable[256];
extern bool g_crcTableInitialised;

// Builds g_crcTable once; later calls do nothing.
void InitFastCRC();
// True when every table entry equals a fresh bit-by-bit computation.
bool CheckFastCRC();

uint32_t CalcCRC(const char* text);
uint32_t CalcCRC(const char* text, uint32_t running);
uint32_t CalcCRC(const unsigned char* bytes, int length);
uint32_t CalcCRC(const unsigned char* bytes, int length, uint32_t running);
// The value's bytes, least significant first.
uint32_t CalcCRC(int32_t value);
uint32_t CalcCRC(uint64_t value);
// 0xFFFFFFFF for a null text.
uint32_t CalcCRC_string(const char* text);

// --- MD5
struct MD5_CTX {
    uint32_t i[2];            // message length in bits, low word first
    uint32_t buf[4];          // state
    unsigned char in[64];     // input block being filled
    unsigned char digest[16]; // result of MD5Final
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* bytes, unsigned int length);
// Pads, processes the last block and leaves the digest in context->digest.
void MD5Final(MD5_CTX* context);

// --- SHA-1
struct SHA1Context {
    uint32_t Message_Digest[5];
    uint32_t Length_Low;  // message length in bits
    uint32_t Length_High;
    unsigned char Message_Block[64];
    int32_t Message_Block_Index;
    bool Computed;
    bool Corrupted;
};

void SHA1Reset(SHA1Context* context);
// Input after the result was taken, or a message over 2^64 - 1 bits, marks
// the context corrupted.
void SHA1Input(SHA1Context* context, const unsigned char* bytes, unsigned int length);
// False for a corrupted context; otherwise finishes the digest (once) and
// leaves the five words in context->Message_Digest.
bool SHA1Result(SHA1Context* context);
