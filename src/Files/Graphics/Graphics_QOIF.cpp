// QOIF, the runner's compact texture form: a 12-byte header ("fioq", width,
// height as 16-bit words) and an op stream, optionally wrapped whole in bzip2
// ("2zoq", with the unwrapped length at offset 8).
#include <cstring>

#include <bzlib.h>

#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kHeaderSize = 12;
// The longest op writes one pixel in five bytes; the longest run writes
// 8224 pixels in two.
constexpr uint64_t kMaxBytesPerPixel = 5;
constexpr uint64_t kMaxPixelsPerByte = 8224 / 2;
constexpr uint64_t kUnwrapStep = 64 << 10;

uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool HasMagic(const uint8_t* p, const char* magic) { return std::memcmp(p, magic, 4) == 0; }

// Two's-complement field of `bits` bits.
int Signed(unsigned value, int bits) { return int(value << (32 - bits)) >> (32 - bits); }

// Decodes the op stream into count pixels. False when the stream ends first;
// a run that passes the last pixel stops there.
bool DecodeOps(const uint8_t* p, const uint8_t* end, uint8_t* out, uint64_t count)
{
    uint8_t px[4] = {0, 0, 0, 255};
    uint8_t table[64][4] = {};
    uint64_t written = 0;
    auto put = [&](uint64_t times) {
        if (times > count - written) times = count - written;
        for (uint64_t i = 0; i < times; ++i, ++written) std::memcpy(out + written * 4, px, 4);
    };
    auto remember = [&] { std::memcpy(table[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63], px, 4); };
    while (written < count) {
        if (p >= end) return false;
        const unsigned b1 = *p++;
        if ((b1 & 0xC0) == 0x00) {
            std::memcpy(px, table[b1 & 63], 4);
            put(1);
        } else if ((b1 & 0xE0) == 0x40) {
            put((b1 & 31) + 1);
        } else if ((b1 & 0xE0) == 0x60) {
            if (p >= end) return false;
            const unsigned b2 = *p++;
            put(((b1 & 31) << 8 | b2) + 32 + 1);
        } else if ((b1 & 0xC0) == 0x80) {
            px[0] = uint8_t(px[0] + Signed(b1 >> 4 & 3, 2));
            px[1] = uint8_t(px[1] + Signed(b1 >> 2 & 3, 2));
            px[2] = uint8_t(px[2] + Signed(b1 & 3, 2));
            remember();
            put(1);
        } else if ((b1 & 0xE0) == 0xC0) {
            if (p >= end) return false;
            const unsigned b2 = *p++;
            px[0] = uint8_t(px[0] + Signed(b1 & 31, 5));
            px[1] = uint8_t(px[1] + Signed(b2 >> 4, 4));
            px[2] = uint8_t(px[2] + Signed(b2 & 15, 4));
            remember();
            put(1);
        } else if ((b1 & 0xF0) == 0xE0) {
            if (end - p < 2) return false;
            const unsigned b2 = p[0], b3 = p[1];
            p += 2;
            px[0] = uint8_t(px[0] + Signed((b1 & 15) << 1 | b2 >> 7, 5));
            px[1] = uint8_t(px[1] + Signed(b2 >> 2 & 31, 5));
            px[2] = uint8_t(px[2] + Signed((b2 & 3) << 3 | b3 >> 5, 5));
            px[3] = uint8_t(px[3] + Signed(b3 & 31, 5));
            remember();
            put(1);
        } else {
            for (int channel = 0; channel < 4; ++channel) {
                if (!(b1 & (8u >> channel))) continue;
                if (p >= end) return false;
                px[channel] = *p++;
            }
            remember();
            put(1);
        }
    }
    return true;
}

// The bzip2 stream unwrapped into a block that grows with what comes out, up
// to the stated length: a short stream that claims a long output costs only
// what it really gives.
bool Unwrap(const uint8_t* in, uint32_t inLength, uint64_t stated, uint8_t** out, uint64_t* outLength)
{
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 1) != BZ_OK) return false;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    stream.avail_in = inLength;
    uint64_t capacity = stated < kUnwrapStep ? stated : kUnwrapStep, produced = 0;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(capacity), __FILE__, __LINE__, false));
    int status = BZ_OK;
    while (block != nullptr && status == BZ_OK) {
        if (produced == capacity) {
            if (capacity == stated) break;   // more output than stated
            capacity = capacity * 2 < stated ? capacity * 2 : stated;
            // A failed growth keeps the old block, which is freed below.
            auto* grown = static_cast<uint8_t*>(MemoryManager::ReAlloc(block, size_t(capacity), __FILE__, __LINE__));
            if (grown == nullptr) break;
            block = grown;
        }
        stream.next_out = reinterpret_cast<char*>(block + produced);
        stream.avail_out = unsigned(capacity - produced);
        status = BZ2_bzDecompress(&stream);
        produced = capacity - stream.avail_out;
        // No input left and no end of stream: the data was cut short.
        if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) status = BZ_UNEXPECTED_EOF;
    }
    BZ2_bzDecompressEnd(&stream);
    if (status != BZ_STREAM_END) {
        MemoryManager::Free(block);
        return false;
    }
    *out = block;
    *outLength = produced;
    return true;
}

uint8_t* ReadQOIFileAsyncThreadFunc(const void* data, uint32_t length, bool scalable, int* outWidth,
                                    int* outHeight)
{
    return ReadQOIFFile(data, length, outWidth, outHeight, scalable);
}

}  // namespace

bool IsQOIFData(const void* data, uint32_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return p != nullptr && length >= 4 && (HasMagic(p, "fioq") || HasMagic(p, "2zoq"));
}

uint8_t* ReadQOIFFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool)
{
    const auto* file = static_cast<const uint8_t*>(data);
    if (file == nullptr || length < kHeaderSize || !IsQOIFData(file, length)) return nullptr;
    const int width = LE16(file + 4), height = LE16(file + 6);
    if (!ImageSizeAllowed(width, height)) return nullptr;
    const uint64_t count = uint64_t(width) * uint64_t(height);

    uint8_t* unwrapped = nullptr;
    uint64_t fileLength = length;
    if (HasMagic(file, "2zoq")) {
        // The unwrapped file can need no more than its header and the longest ops.
        const uint64_t stated = LE32(file + 8);
        if (stated < kHeaderSize || stated > kHeaderSize + count * kMaxBytesPerPixel) return nullptr;
        if (!Unwrap(file + kHeaderSize, length - kHeaderSize, stated, &unwrapped, &fileLength)) return nullptr;
        file = unwrapped;
    }
    uint8_t* pixels = nullptr;
    // The outer header sizes the output; an inner header that claims more
    // still writes no further than that.
    const uint64_t inner = fileLength >= kHeaderSize ? uint64_t(LE16(file + 4)) * LE16(file + 6) : 0;
    const uint64_t written = inner < count ? inner : count;
    // Ops that could not write that many pixels fail anyway; nothing is
    // allocated for them.
    if (fileLength >= kHeaderSize && HasMagic(file, "fioq") && inner != 0 &&
        written <= (fileLength - kHeaderSize) * kMaxPixelsPerByte) {
        pixels = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(count) * 4, __FILE__, __LINE__, true));
        if (pixels != nullptr && !DecodeOps(file + kHeaderSize, file + fileLength, pixels, written)) {
            MemoryManager::Free(pixels);
            pixels = nullptr;
        }
    }
    MemoryManager::Free(unwrapped);
    if (pixels != nullptr) {
        if (outWidth) *outWidth = width;
        if (outHeight) *outHeight = height;
    }
    return pixels;
}

bool ReadQOIFFileHeader(const void* data, uint32_t length, int* outWidth, int* outHeight, bool)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // Short data reports an empty image instead of reading past its end.
    const bool whole = p != nullptr && length >= 8;
    if (outWidth) *outWidth = whole ? LE16(p + 4) : 0;
    if (outHeight) *outHeight = whole ? LE16(p + 6) : 0;
    return true;
}

uint8_t* ReadQOIFFilePreallocated(const void*, uint32_t, int*, int*, uint8_t*, bool) { return nullptr; }

void FreeQOIFFile(void* pixels) { MemoryManager::Free(pixels); }

bool ReadQOIFFileAsync(const void* data, uint32_t length, PFN_ImageDecoded completion, int64_t context,
                       bool scalable)
{
    return QueueImageDecodeJob(ReadQOIFileAsyncThreadFunc, data, length, completion, context, scalable);
}
