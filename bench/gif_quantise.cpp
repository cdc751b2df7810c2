// One quantised 320 x 240 frame added to a recording (the work of
// gif_add_surface after the read-back: sampling, training, sorting, the
// lookup of every pixel and the frame's copy into the recording), beside
// giflib's own median-cut quantiser on the same pixels. Two pictures: smooth
// gradients with per-pixel texture (few repeated colours), and flat 16 x 16
// blocks as game screens have them (many).
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <cstdint>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics/Gif_Recording.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Frames a recording collects before the benchmark starts a new one.
constexpr int kFramesPerRecording = 32;

// Red in the low byte. textured: gradients with per-pixel texture; else flat 16 x 16 blocks.
std::vector<uint32_t> Picture(bool textured)
{
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int bx = textured ? x : x & ~15;
            const int by = textured ? y : y & ~15;
            const uint32_t r = uint32_t(bx * 255 / kWidth);
            const uint32_t g = uint32_t(by * 255 / kHeight);
            const uint32_t b = textured ? (uint32_t((x ^ y) & 0xFF) + ((noise >> 16) & 0x1F)) & 0xFF
                                        : uint32_t((bx ^ by) & 0xFF);
            pixels[size_t(y) * kWidth + x] = 0xFF000000u | b << 16 | g << 8 | r;
        }
    return pixels;
}

void BM_GifAddQuantisedFrame(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = Picture(state.range(0) != 0);
    int gif = Gif_Open(kWidth, kHeight, 0);
    int frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Gif_AddFrame(gif, pixels.data(), kWidth, kHeight, 4, 0, 0, true));
        if (++frames == kFramesPerRecording) {
            state.PauseTiming();
            FreeIBuffer(Gif_Finish(gif));
            gif = Gif_Open(kWidth, kHeight, 0);
            frames = 0;
            state.ResumeTiming();
        }
    }
    FreeIBuffer(Gif_Finish(gif));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GifAddQuantisedFrame)->ArgName("textured")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GiflibQuantizeBuffer(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = Picture(state.range(0) != 0);
    std::vector<GifByteType> red(pixels.size()), green(pixels.size()), blue(pixels.size()), out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        red[i] = GifByteType(pixels[i]);
        green[i] = GifByteType(pixels[i] >> 8);
        blue[i] = GifByteType(pixels[i] >> 16);
    }
    GifColorType map[256];
    for (auto _ : state) {
        int size = 256;
        benchmark::DoNotOptimize(
            GifQuantizeBuffer(kWidth, kHeight, &size, red.data(), green.data(), blue.data(), out.data(), map));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GiflibQuantizeBuffer)->ArgName("textured")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
