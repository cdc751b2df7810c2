// 10,000 draw_surface_ext calls of one 32 x 32 surface per frame, through
// the built-in's handler as a script calls it, beside 10,000 GR_Texture_Draw
// calls of a 32 x 32 texture-page entry, at the same random places in an
// 800 x 600 frame. Each frame is begun, cleared, drawn, finished and read
// back (so the driver's work is counted). The "fps" counter is frames a
// second over 300 frames; the ratio of the two is the cost of the surface
// road (argument reading, the surface look-ups) over the sprite road. Run
// with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "bench_support.h"
#include "host/host_gl.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kSide = 32, kCount = 10000;

// The device on a hidden 800 x 600 window, a 32 x 32 surface and a 32 x 32
// entry of a 64 x 64 page.
struct Scene {
    bool ok = false;
    HostGLWindow* window = nullptr;
    int surface = -1;
    ZTTPageEntry entry{};

    Scene()
    {
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        std::vector<uint32_t> page(64 * 64, 0xFF3366CCu);
        const int texture = GR_Texture_Create_And_Fill(64, 64, page.data(), uint32_t(page.size() * 4));
        entry = {0, 0, kSide, kSide, 0, 0, kSide, kSide, kSide, kSide, int16_t(texture)};
        surface = GR_Surface_Create(kSide, kSide, -1);
        if (surface < 0 || !ZTHVL_surface_set_target_ext(0, surface)) return;
        GR_Draw_Clear(0xFF3366CC);
        ZTHVL_surface_reset_target();
        ok = texture >= 0;
    }
};

std::vector<bench::Place> Scatter() { return bench::Scatter(kCount, kWidth - kSide, kHeight - kSide); }

template <typename Draw> void RunFrames(benchmark::State& state, Draw draw)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    bench::RunFrames(state, scene.window, draw);
}

void BM_DrawSurfaceExt(benchmark::State& state)
{
    const std::vector<bench::Place> places = Scatter();
    // The argument array the bytecode machine hands the handler: id, x, y,
    // x scale, y scale, angle, colour, alpha.
    RValue args[8];
    const double values[8] = {double(bench::Once<Scene>().surface), 0, 0, 1, 1, 0, 0xFFFFFF, 1};
    for (int i = 0; i < 8; ++i) MakeReal(&args[i], values[i]);
    RunFrames(state, [&] {
        for (const bench::Place& p : places) {
            args[1].val = p.x;
            args[2].val = p.y;
            RValue result;
            SetUndefined(&result);
            F_DrawSurfaceExt(result, nullptr, nullptr, 8, args);
        }
    });
}
BENCHMARK(BM_DrawSurfaceExt)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureDrawOfAPageEntry(benchmark::State& state)
{
    const std::vector<bench::Place> places = Scatter();
    ZTTPageEntry* entry = &bench::Once<Scene>().entry;
    RunFrames(state, [&] {
        for (const bench::Place& p : places) GR_Texture_Draw(entry, 0, 0, p.x, p.y, 1, 1, 0, 0xFFFFFF, 1);
    });
}
BENCHMARK(BM_TextureDrawOfAPageEntry)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
