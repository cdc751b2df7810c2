#include "host/host_pvrtc.h"

#include <cstring>
#include <memory>
#include <vector>

// A block is two little-endian words: the modulation word (two bits a pixel
// at 4 bits, one bit or a checkerboard of two-bit values at 2 bits) and the
// colour word:
//   bit 0       mode: punch-through alpha (4 bits), interpolated modulation (2 bits)
//   bits 1-14   colour A: opaque RGB 5-5-4, or translucent ARGB 3-4-4-3
//   bit 15      colour A is opaque
//   bits 16-30  colour B: opaque RGB 5-5-5, or translucent ARGB 3-4-4-4
//   bit 31      colour B is opaque
// Both colours are kept per block and bilinearly enlarged over the image, each
// block's value sitting at its centre (the grid wraps at the edges); a pixel
// mixes its enlarged A and B in eighths by its modulation weight.

namespace {

constexpr int kBlockHeight = 4;
constexpr int kBlockBytes = 8;

// Modulation map entries: the weight of colour B in eighths (0 to 8) in the
// low nibble, the punch-through flag, or a 2-bit pixel still to be
// interpolated from its neighbours with its mode above.
constexpr uint8_t kWeightMask = 0x0F;
constexpr uint8_t kPunchThrough = 0x10;
constexpr uint8_t kUnresolved = 0x80;
constexpr int kModeShift = 5;
enum : uint8_t { kBothAxes = 1, kAcrossOnly = 2, kDownOnly = 3 };

constexpr uint8_t kStandardWeights[4] = {0, 3, 5, 8};
// With punch-through: 0, 4 (half), 4 with no alpha, 8.
constexpr uint8_t kPunchWeights[4] = {0, 4, 4 | kPunchThrough, 8};

struct Grid {
    uint32_t across = 0, down = 0;          // blocks, at least 2 each
    uint32_t twiddleAcross = 0, twiddleDown = 0;  // the powers of two that hold them
};

uint32_t PowerOfTwoAtLeast(uint32_t n)
{
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

bool GridOf(int64_t width, int64_t height, bool twoBits, Grid* grid)
{
    if (width < 1 || height < 1 || width > PVRTC_MAX_SIDE || height > PVRTC_MAX_SIDE) return false;
    const int64_t blockWidth = twoBits ? 8 : 4;
    const int64_t across = (width + blockWidth - 1) / blockWidth, down = (height + kBlockHeight - 1) / kBlockHeight;
    grid->across = uint32_t(across < 2 ? 2 : across);
    grid->down = uint32_t(down < 2 ? 2 : down);
    grid->twiddleAcross = PowerOfTwoAtLeast(grid->across);
    grid->twiddleDown = PowerOfTwoAtLeast(grid->down);
    return true;
}

// Block (x, y) in the twiddled order: the bits of x and y interleaved, y in
// the lowest, over the square part of the grid; the longer side's remaining
// bits above them. It grows with x and with y, so the last block of the grid
// has the highest address.
uint64_t Twiddled(uint32_t x, uint32_t y, const Grid& grid)
{
    const uint32_t square = grid.twiddleAcross < grid.twiddleDown ? grid.twiddleAcross : grid.twiddleDown;
    uint64_t address = 0;
    int bits = 0;
    for (uint32_t bit = 1; bit < square; bit <<= 1, ++bits) {
        if (y & bit) address |= uint64_t{1} << (2 * bits);
        if (x & bit) address |= uint64_t{1} << (2 * bits + 1);
    }
    const uint32_t rest = grid.twiddleAcross > grid.twiddleDown ? x >> bits : y >> bits;
    return address | uint64_t{rest} << (2 * bits);
}

uint64_t LengthOf(const Grid& grid) { return (Twiddled(grid.across - 1, grid.down - 1, grid) + 1) * kBlockBytes; }

uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Red, green and blue at 5 bits, alpha at 4.
struct Colour {
    int32_t c[4];
};

int Widen4To5(uint32_t v) { return int(v << 1 | v >> 3); }

Colour ColourA(uint32_t word)
{
    if (word & 0x8000u)
        return {{int((word >> 10) & 31), int((word >> 5) & 31), Widen4To5((word >> 1) & 15), 15}};
    const uint32_t b3 = (word >> 1) & 7;
    return {{Widen4To5((word >> 8) & 15), Widen4To5((word >> 4) & 15), int(b3 << 2 | b3 >> 1),
             int(((word >> 12) & 7) << 1)}};
}

Colour ColourB(uint32_t word)
{
    const uint32_t b = word >> 16;
    if (b & 0x8000u) return {{int((b >> 10) & 31), int((b >> 5) & 31), int(b & 31), 15}};
    return {{Widen4To5((b >> 8) & 15), Widen4To5((b >> 4) & 15), Widen4To5(b & 15), int(((b >> 12) & 7) << 1)}};
}

void Modulation4(uint32_t bits, bool punchThrough, uint8_t* at, size_t stride)
{
    const uint8_t* weights = punchThrough ? kPunchWeights : kStandardWeights;
    for (int y = 0; y < 4; ++y, at += stride)
        for (int x = 0; x < 4; ++x, bits >>= 2) at[x] = weights[bits & 3];
}

void Modulation2(uint32_t bits, bool interpolated, uint8_t* at, size_t stride)
{
    if (!interpolated) {
        for (int y = 0; y < 4; ++y, at += stride)
            for (int x = 0; x < 8; ++x, bits >>= 1) at[x] = (bits & 1) ? 8 : 0;
        return;
    }
    // Half the pixels, a checkerboard, carry two-bit values. The first value's
    // low bit chooses the mode; with it set, the centre value's low bit chooses
    // between the two one-axis modes. A borrowed low bit repeats its high bit.
    uint8_t mode = kBothAxes;
    if (bits & 1) {
        mode = (bits & (1u << 20)) ? kDownOnly : kAcrossOnly;
        bits = (bits & (1u << 21)) ? bits | 1u << 20 : bits & ~(1u << 20);
    }
    bits = (bits & 2) ? bits | 1u : bits & ~1u;
    for (int y = 0; y < 4; ++y, at += stride)
        for (int x = 0; x < 8; ++x) {
            if (((x ^ y) & 1) == 0) {
                at[x] = kStandardWeights[bits & 3];
                bits >>= 2;
            } else {
                at[x] = uint8_t(kUnresolved | mode << kModeShift);
            }
        }
}

// Blocks are 8 x 4 pixels, so a pixel's checkerboard colour is the same in
// the whole map (wrapping included): the neighbours of an interpolated pixel
// all carry values of their own.
void ResolveInterpolated(uint8_t* map, uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* up = map + size_t((y + height - 1) % height) * width;
        const uint8_t* down = map + size_t((y + 1) % height) * width;
        uint8_t* row = map + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            if (!(row[x] & kUnresolved)) continue;
            const int left = row[(x + width - 1) % width] & kWeightMask, right = row[(x + 1) % width] & kWeightMask;
            const int above = up[x] & kWeightMask, below = down[x] & kWeightMask;
            switch ((row[x] >> kModeShift) & 3) {
            case kAcrossOnly: row[x] = uint8_t((left + right + 1) / 2); break;
            case kDownOnly: row[x] = uint8_t((above + below + 1) / 2); break;
            default: row[x] = uint8_t((left + right + above + below + 2) / 4); break;
            }
        }
    }
}

}  // namespace

uint64_t PVRTC_DataLength(int64_t width, int64_t height, bool twoBits)
{
    Grid grid;
    return GridOf(width, height, twoBits, &grid) ? LengthOf(grid) : 0;
}

bool PVRTC_Decompress(const void* data, size_t length, bool twoBits, int width, int height, uint8_t* rgba)
{
    Grid grid;
    if (data == nullptr || rgba == nullptr || !GridOf(width, height, twoBits, &grid) || LengthOf(grid) > length)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int blockWidth = twoBits ? 8 : 4;
    const int blockShift = twoBits ? 3 : 2;
    const uint32_t mapWidth = grid.across * uint32_t(blockWidth), mapHeight = grid.down * kBlockHeight;

    std::vector<Colour> colourA(size_t(grid.across) * grid.down), colourB(colourA.size());
    // Every block writes all of its entries.
    const std::unique_ptr<uint8_t[]> map = std::make_unique_for_overwrite<uint8_t[]>(size_t(mapWidth) * mapHeight);
    for (uint32_t by = 0; by < grid.down; ++by)
        for (uint32_t bx = 0; bx < grid.across; ++bx) {
            const uint8_t* block = bytes + Twiddled(bx, by, grid) * kBlockBytes;
            const uint32_t modulation = LE32(block), colours = LE32(block + 4);
            const size_t index = size_t(by) * grid.across + bx;
            colourA[index] = ColourA(colours);
            colourB[index] = ColourB(colours);
            uint8_t* at = map.get() + size_t(by) * kBlockHeight * mapWidth + size_t(bx) * uint32_t(blockWidth);
            if (twoBits)
                Modulation2(modulation, (colours & 1) != 0, at, mapWidth);
            else
                Modulation4(modulation, (colours & 1) != 0, at, mapWidth);
        }
    if (twoBits) ResolveInterpolated(map.get(), mapWidth, mapHeight);

    // The four blocks around a pixel carry weights that sum to blockWidth x 4,
    // 2^(blockShift + 2); the sums keep that many fractional steps until the
    // widening to 8 bits: v5 x 8 + v5 / 4 for colour, a4 x 17 for alpha. The
    // weights are separable: each row first mixes its two block rows per block
    // column (in quarters), then each pixel its two block columns.
    const int sumShift = blockShift + 2;
    std::vector<Colour> columnA(grid.across), columnB(grid.across);
    for (int y = 0; y < height; ++y) {
        // The pixel lies between the centres of block rows top and top + 1.
        const int shiftedY = y - kBlockHeight / 2 + kBlockHeight;
        const int fy = shiftedY % kBlockHeight;
        const uint32_t top = shiftedY < kBlockHeight ? grid.down - 1 : uint32_t(shiftedY / kBlockHeight - 1);
        const uint32_t bottom = top + 1 == grid.down ? 0 : top + 1;
        const Colour* rowTopA = &colourA[size_t(top) * grid.across];
        const Colour* rowBottomA = &colourA[size_t(bottom) * grid.across];
        const Colour* rowTopB = &colourB[size_t(top) * grid.across];
        const Colour* rowBottomB = &colourB[size_t(bottom) * grid.across];
        for (uint32_t bx = 0; bx < grid.across; ++bx)
            for (int c = 0; c < 4; ++c) {
                columnA[bx].c[c] = rowTopA[bx].c[c] * (kBlockHeight - fy) + rowBottomA[bx].c[c] * fy;
                columnB[bx].c[c] = rowTopB[bx].c[c] * (kBlockHeight - fy) + rowBottomB[bx].c[c] * fy;
            }
        const uint8_t* weights = map.get() + size_t(y) * mapWidth;
        uint8_t* out = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, out += 4) {
            const int shiftedX = x - blockWidth / 2 + blockWidth;
            const int fx = shiftedX & (blockWidth - 1);
            const uint32_t left = shiftedX < blockWidth ? grid.across - 1 : uint32_t((shiftedX >> blockShift) - 1);
            const uint32_t right = left + 1 == grid.across ? 0 : left + 1;
            const Colour& leftA = columnA[left];
            const Colour& rightA = columnA[right];
            const Colour& leftB = columnB[left];
            const Colour& rightB = columnB[right];
            const uint8_t m = weights[x];
            const int b = m & kWeightMask, a = 8 - b;
            for (int c = 0; c < 4; ++c) {
                const int sumA = leftA.c[c] * (blockWidth - fx) + rightA.c[c] * fx;
                const int sumB = leftB.c[c] * (blockWidth - fx) + rightB.c[c] * fx;
                const int wideA = c < 3 ? (sumA >> (sumShift - 3)) + (sumA >> (sumShift + 2))
                                        : (sumA >> (sumShift - 4)) + (sumA >> sumShift);
                const int wideB = c < 3 ? (sumB >> (sumShift - 3)) + (sumB >> (sumShift + 2))
                                        : (sumB >> (sumShift - 4)) + (sumB >> sumShift);
                out[c] = uint8_t((wideA * a + wideB * b) >> 3);
            }
            if (m & kPunchThrough) out[3] = 0;
        }
    }
    return true;
}
