// Sprite_Add of a 1024 x 1024 PNG strip of 16 frames from the save area: the
// file read, the decode, the frame bitmaps with the background removed, one
// texture per frame, the box and the precise masks; the sprite is deleted
// again (textures freed) inside the timed loop. BM_DecodePNG decodes the same
// bytes alone with the PNG decoder sprites use: the ratio of the two is what
// turning an image into a sprite costs beyond its decode. Run with
// SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "bench_support.h"
#include "host/host_gl.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

namespace sprite_add_bench {

namespace {

constexpr int kSize = 1024, kFrames = 16, kFrameWidth = kSize / kFrames;

// Each frame a disc on a clear field, its colour changing across the strip.
std::vector<uint8_t> StripPNG()
{
    std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float dx = float(x % kFrameWidth) - kFrameWidth / 2.0f, dy = float(y % kFrameWidth) - kFrameWidth / 2.0f;
            if (std::sqrt(dx * dx + dy * dy) > kFrameWidth / 2.0f - 2) continue;
            uint8_t* p = &rgba[(size_t(y) * kSize + size_t(x)) * 4];
            p[0] = uint8_t(x / 4);
            p[1] = uint8_t(y / 4);
            p[2] = uint8_t(x + y);
            p[3] = 255;
        }
    return test_support::EncodeRGBA(kSize, kSize, rgba);
}

// The device on a hidden window, and the strip in a save area of its own.
struct Scene {
    bool ok = false;
    std::vector<uint8_t> png;

    Scene() : png(StripPNG())
    {
        m_save.Write("strip.png", std::string(png.begin(), png.end()));
        ok = bench::OpenDevice(64, 64) != nullptr;
    }
    TempFolder m_save, m_bundle;
    FileRoots m_roots{m_bundle.path(), m_save.path()};
};

void BM_SpriteAdd(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    for (auto _ : state) {
        const int id = Sprite_Add("strip.png", kFrames, true, true, false, 0, 0, false);
        if (id < 0 || Sprite_Data(id)->GetCount() != kFrames) {
            state.SkipWithError("the strip was not added");
            return;
        }
        Sprite_Delete(id);
    }
}
BENCHMARK(BM_SpriteAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePNG(benchmark::State& state)
{
    const std::vector<uint8_t>& png = bench::Once<Scene>().png;
    for (auto _ : state) {
        int w = 0, h = 0;
        benchmark::DoNotOptimize(ReadPNGFile(png.data(), uint32_t(png.size()), &w, &h, false));
        FreePNGFile();
    }
}
BENCHMARK(BM_DecodePNG)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace sprite_add_bench
