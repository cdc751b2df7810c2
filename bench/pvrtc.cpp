// Decoding a 1024 x 1024 texture of 4-bit PVRTC blocks beside decoding the
// same picture, stored as PNG, with the texture PNG reader.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/MemoryManager.h"
#include "host/host_pvrtc.h"
#include "support/image_makers.h"
#include "support/pvrtc_blocks.h"

namespace {

constexpr int kSide = 1024;

struct Picture {
    std::vector<uint8_t> blocks;
    std::vector<uint8_t> png;
};

// Colours that change smoothly from block to block and modulation in waves,
// as in a painted picture; the PNG holds what the blocks decode to.
const Picture& ThePicture()
{
    static const Picture picture = [] {
        MemoryManager::Init();
        Picture p;
        const uint32_t across = kSide / 4;
        std::vector<test_support::PvrBlock> blocks(size_t(across) * across);
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            // Block i in twiddled order: y in the even bits, x in the odd ones.
            uint32_t x = 0, y = 0;
            for (int bit = 0; bit < 8; ++bit) {
                y |= ((i >> (2 * bit)) & 1u) << bit;
                x |= ((i >> (2 * bit + 1)) & 1u) << bit;
            }
            const uint32_t r = x * 31 / across, g = y * 31 / across, b = (x + y) * 15 / (2 * across);
            const uint32_t wave = uint32_t(127.5 + 127.5 * std::sin((x + 2 * y) * 0.05));
            blocks[i].modulation = wave * 0x01010101u;
            blocks[i].colour = test_support::PvrOpaqueA(r, g, b) | test_support::PvrOpaqueB(31 - r, 31 - g, 31 - 2 * b);
        }
        p.blocks = test_support::PvrBlocks(blocks);
        std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
        PVRTC_Decompress(p.blocks.data(), p.blocks.size(), false, kSide, kSide, rgba.data());
        p.png = test_support::EncodeRGBA(kSide, kSide, rgba);
        return p;
    }();
    return picture;
}

void BM_DecodePVRTC4(benchmark::State& state)
{
    const Picture& p = ThePicture();
    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PVRTC_Decompress(p.blocks.data(), p.blocks.size(), false, kSide, kSide, rgba.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_DecodePVRTC4)->Unit(benchmark::kMillisecond);

void BM_DecodeSamePictureAsPNG(benchmark::State& state)
{
    const Picture& p = ThePicture();
    for (auto _ : state) {
        int w = 0, h = 0;
        benchmark::DoNotOptimize(ReadPNGFile(p.png.data(), uint32_t(p.png.size()), &w, &h, false));
        FreePNGFile();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_DecodeSamePictureAsPNG)->Unit(benchmark::kMillisecond);

}  // namespace
