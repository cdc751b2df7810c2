// The PVRTC decompressor over hand-built blocks, the bytes it reads, and the
// legacy PowerVR texture files around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "host/host_pvrtc.h"
#include "macos/ZTOpenGLUtility.h"
#include "support/pvrtc_blocks.h"

namespace {

using namespace test_support;

struct Pixel {
    uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

constexpr uint32_t kBlackA = PvrOpaqueA(0, 0, 0);
constexpr uint32_t kWhiteB = PvrOpaqueB(31, 31, 31);

// Decodes the blocks (memory order) as a width x height image.
std::vector<Pixel> Decode(const std::vector<PvrBlock>& blocks, bool twoBits, int width, int height)
{
    const std::vector<uint8_t> data = PvrBlocks(blocks);
    std::vector<Pixel> pixels(size_t(width) * size_t(height));
    EXPECT_TRUE(PVRTC_Decompress(data.data(), data.size(), twoBits, width, height,
                                 reinterpret_cast<uint8_t*>(pixels.data())));
    return pixels;
}

std::vector<PvrBlock> Same(size_t count, PvrBlock block) { return std::vector<PvrBlock>(count, block); }

TEST(PvrtcDecoding, SolidBlocksGiveTheirColourEverywhere)
{
    struct Case {
        const char* name;
        bool twoBits;
        int width, height;
        uint32_t colour;
        Pixel expected;
    };
    static const Case kCases[] = {
        {"opaque red, 4 bits", false, 8, 8, PvrSolid(31, 0, 0), {255, 0, 0, 255}},
        {"opaque red, 2 bits", true, 16, 8, PvrSolid(31, 0, 0), {255, 0, 0, 255}},
        {"a 5-bit green of 16 widens to 132", false, 8, 8, PvrSolid(0, 16, 0), {0, 132, 0, 255}},
        {"translucent red keeps 3 bits of alpha", false, 8, 8, PvrTranslucentA(7, 15, 0, 0) | PvrTranslucentB(7, 15, 0, 0),
         {255, 0, 0, 238}},
        {"translucent blue: A has 3 bits of blue, B 4", false, 8, 8,
         PvrTranslucentA(3, 0, 0, 7) | PvrTranslucentB(3, 0, 0, 15), {0, 0, 255, 102}},
    };
    for (const Case& c : kCases) {
        const std::vector<Pixel> pixels = Decode(Same(4, {0x5A5A5A5A, c.colour}), c.twoBits, c.width, c.height);
        for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], c.expected) << c.name << ", pixel " << i;
    }
}

TEST(PvrtcDecoding, FourBitModulationMixesTheColoursInEighths)
{
    // Every row of every block takes the values 0, 1, 2, 3 from left to right.
    const uint32_t modulation = 0xE4E4E4E4;
    struct Case {
        const char* name;
        uint32_t mode;
        Pixel expected[4];
    };
    static const Case kCases[] = {
        {"standard: 0, 3, 5 and 8 eighths", 0, {{0, 0, 0, 255}, {95, 95, 95, 255}, {159, 159, 159, 255}, {255, 255, 255, 255}}},
        {"punch-through: 0, half, half without alpha, 8", 1,
         {{0, 0, 0, 255}, {127, 127, 127, 255}, {127, 127, 127, 0}, {255, 255, 255, 255}}},
    };
    for (const Case& c : kCases) {
        const std::vector<Pixel> pixels = Decode(Same(4, {modulation, kBlackA | kWhiteB | c.mode}), false, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(pixels[size_t(y * 8 + x)], c.expected[x % 4]) << c.name << " at " << x << "," << y;
    }
}

TEST(PvrtcDecoding, TwoBitModulationIsDirectOrInterpolated)
{
    // Direct: one bit a pixel, here set on the odd columns.
    std::vector<Pixel> direct = Decode(Same(4, {0xAAAAAAAA, kBlackA | kWhiteB}), true, 16, 8);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(direct[size_t(x)].r, x % 2 ? 255 : 0) << "direct, column " << x;

    // Interpolated across only: the first stored value's low bit chooses a
    // one-axis mode, the centre value's (bit 20, clear) the horizontal one.
    // Row 0 stores 3, 0, 3, 0 at columns 0, 2, 4, 6; every other stored value is 0.
    const std::vector<Pixel> across = Decode(Same(4, {0x33, kBlackA | kWhiteB | 1}), true, 16, 8);
    const uint8_t expected[8] = {255, 127, 0, 127, 255, 127, 0, 127};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(across[size_t(x)].r, expected[x]) << "interpolated, column " << x;
    // Column 0 of row 1 lies between two stored zeros.
    EXPECT_EQ(across[16].r, 0);
}

TEST(PvrtcDecoding, BlocksLieInTwiddledOrderWithYInTheLowestBit)
{
    // Each block's colour shows unmixed at its centre.
    const std::vector<PvrBlock> square = {{0, PvrSolid(31, 0, 0)}, {0, PvrSolid(0, 31, 0)}, {0, PvrSolid(0, 0, 31)},
                                          {0, PvrSolid(31, 31, 31)}};
    const std::vector<Pixel> pixels = Decode(square, false, 8, 8);
    EXPECT_EQ(pixels[2 * 8 + 2], (Pixel{255, 0, 0, 255})) << "block (0, 0) is the first";
    EXPECT_EQ(pixels[6 * 8 + 2], (Pixel{0, 255, 0, 255})) << "block (0, 1) is the second";
    EXPECT_EQ(pixels[2 * 8 + 6], (Pixel{0, 0, 255, 255})) << "block (1, 0) is the third";
    EXPECT_EQ(pixels[6 * 8 + 6], (Pixel{255, 255, 255, 255}));

    // A grid of 4 x 2 blocks: the square part's bits, then x's remaining bit.
    std::vector<PvrBlock> wide = Same(8, {0, PvrSolid(0, 0, 0)});
    wide[4].colour = PvrSolid(31, 0, 0);   // block (2, 0)
    wide[7].colour = PvrSolid(0, 31, 0);   // block (3, 1)
    const std::vector<Pixel> row = Decode(wide, false, 16, 8);
    EXPECT_EQ(row[2 * 16 + 10], (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(row[6 * 16 + 14], (Pixel{0, 255, 0, 255}));
}

TEST(PvrtcDecoding, ReadsOnlyTheBlocksOfItsGrid)
{
    struct Case {
        int width, height;
        bool twoBits;
        uint64_t bytes;
    };
    static const Case kCases[] = {
        {8, 8, false, 32},          {1024, 1024, false, 524288}, {1024, 512, true, 131072},
        {4, 4, false, 32},          // at least 2 x 2 blocks
        {16, 4, true, 32},          {12, 8, false, 48},          // 3 x 2 blocks: the third column's twiddled
        {12, 12, false, 104},       // 3 x 3 blocks: block (2, 2) lies at 12
        {0, 8, false, 0},           {40000, 4, false, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(PVRTC_DataLength(c.width, c.height, c.twoBits), c.bytes) << c.width << " x " << c.height;
        if (c.bytes == 0) continue;
        std::vector<uint8_t> data(c.bytes - 1, 0x77);
        std::vector<uint8_t> out(size_t(c.width) * size_t(c.height) * 4, 0xEE);
        EXPECT_FALSE(PVRTC_Decompress(data.data(), data.size(), c.twoBits, c.width, c.height, out.data()));
        EXPECT_EQ(out.front(), 0xEE) << "nothing is written when the data is short";
        data.push_back(0x77);
        EXPECT_TRUE(PVRTC_Decompress(data.data(), data.size(), c.twoBits, c.width, c.height, out.data()));
    }
}

TEST(PvrTextureFiles, SizesThatAreNotPowersOfTwoNeedEveryTwiddledBlock)
{
    // 12 x 12 at 4 bits is 72 bytes of texels, but its grid's last block lies at byte 96.
    int w = 0, h = 0;
    const std::vector<uint8_t> counted = PvrFile(12, 12, 4, std::vector<uint8_t>(72, 0));
    EXPECT_FALSE(PVRLayout(counted.data(), uint32_t(counted.size()), &w, &h));
    const std::vector<uint8_t> whole = PvrFile(12, 12, 4, std::vector<uint8_t>(104, 0));
    ASSERT_TRUE(PVRLayout(whole.data(), uint32_t(whole.size()), &w, &h));
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 12);
    // Powers of two need exactly their texels.
    const std::vector<uint8_t> square = PvrFile(16, 16, 2, std::vector<uint8_t>(64, 0));
    EXPECT_TRUE(PVRLayout(square.data(), uint32_t(square.size()), &w, &h));
    EXPECT_FALSE(PVRLayout(square.data(), uint32_t(square.size() - 1), &w, &h));
}

TEST(PvrTextureFiles, TheHeadersBitsWordChoosesTheMode)
{
    // The same 32 bytes read as 8 x 8 at 4 bits or 16 x 8 at 2 bits: direct 2-bit
    // modulation 0xAAAAAAAA alternates columns, 4-bit values 2 give 5 eighths.
    const std::vector<uint8_t> blocks = PvrBlocks(Same(4, {0xAAAAAAAA, kBlackA | kWhiteB}));
    struct Case {
        uint32_t bitsWord;
        uint32_t width;
        uint8_t first, second;
    };
    static const Case kCases[] = {{2, 16, 0, 255}, {4, 8, 159, 159}, {0, 8, 159, 159}, {3, 8, 159, 159}};
    for (const Case& c : kCases) {
        const std::vector<uint8_t> file = PvrFile(c.width, 8, c.bitsWord, blocks);
        int w = 0, h = 0;
        ASSERT_TRUE(PVRLayout(file.data(), uint32_t(file.size()), &w, &h)) << c.bitsWord;
        uint8_t* pixels = DecodePVRTexture(file.data(), &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, int(c.width));
        EXPECT_EQ(pixels[0], c.first) << "bits word " << c.bitsWord;
        EXPECT_EQ(pixels[4], c.second) << "bits word " << c.bitsWord;
        MemoryManager::Free(pixels);
    }
    std::vector<uint8_t> untagged = PvrFile(8, 8, 4, blocks);
    untagged[44] = 'X';
    int w = 0, h = 0;
    EXPECT_EQ(DecodePVRTexture(untagged.data(), &w, &h), nullptr) << "data without the tag is ignored";
}

}  // namespace
