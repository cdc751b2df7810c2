// Hand-built PVRTC data: block words with their colours, blocks in memory
// order, and the legacy PowerVR file around them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_support {

// Colour words: A in the low half (bit 0 is the block's mode), B in the high half.
constexpr uint32_t PvrOpaqueA(uint32_t r5, uint32_t g5, uint32_t b4) { return 0x8000u | r5 << 10 | g5 << 5 | b4 << 1; }
constexpr uint32_t PvrOpaqueB(uint32_t r5, uint32_t g5, uint32_t b5)
{
    return (0x8000u | r5 << 10 | g5 << 5 | b5) << 16;
}
constexpr uint32_t PvrTranslucentA(uint32_t a3, uint32_t r4, uint32_t g4, uint32_t b3)
{
    return a3 << 12 | r4 << 8 | g4 << 4 | b3 << 1;
}
constexpr uint32_t PvrTranslucentB(uint32_t a3, uint32_t r4, uint32_t g4, uint32_t b4)
{
    return (a3 << 12 | r4 << 8 | g4 << 4 | b4) << 16;
}
// Both colours the same opaque colour (5 bits a channel; A keeps 4 bits of blue).
constexpr uint32_t PvrSolid(uint32_t r5, uint32_t g5, uint32_t b5) { return PvrOpaqueA(r5, g5, b5 >> 1) | PvrOpaqueB(r5, g5, b5); }

struct PvrBlock {
    uint32_t modulation = 0;
    uint32_t colour = 0;
};

inline void PutLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> PvrBlocks(const std::vector<PvrBlock>& blocks)
{
    std::vector<uint8_t> out;
    for (const PvrBlock& b : blocks) {
        PutLE32(out, b.modulation);
        PutLE32(out, b.colour);
    }
    return out;
}

// The 52-byte legacy header (size, height, width, bits a pixel, "PVR!") and the blocks.
inline std::vector<uint8_t> PvrFile(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                    const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> out(52, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, 52);
    put(4, height);
    put(8, width);
    put(24, bitsPerPixel);
    std::memcpy(out.data() + 44, "PVR!", 4);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

}  // namespace test_support
