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
#include "host/host_gl.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kSide = 32, kCount = 10000;

// The device on a hidden 800 x 600 window, a 32 x 32 surface and a 32 x 32
// entry of a 64 x 64 page.
class Scene {
public:
    static Scene& Get()
    {
        static Scene scene;
        return scene;
    }
    bool ok = false;
    HostGLWindow* window = nullptr;
    int surface = -1;
    ZTTPageEntry entry{};

private:
    Scene()
    {
        window = Host_GL_OpenWindow("bench", kWidth, kHeight, false);
        if (window == nullptr) return;
        g_DeviceWidth = kWidth;
        g_DeviceHeight = kHeight;
        INITIALIZE_Graphics_Draw();
        if (!GR_D3D_Init(nullptr, kWidth, kHeight, 0)) return;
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

struct Place {
    float x, y;
};

std::vector<Place> Scatter()
{
    std::vector<Place> places;
    uint32_t seed = 20240601;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < kCount; ++i) places.push_back({float(next(kWidth - kSide)), float(next(kHeight - kSide))});
    return places;
}

template <typename Draw> void Frame(Scene& scene, Draw draw)
{
    GR_D3D_Start_Frame();
    GR_Draw_Clear(0xFF000000);
    draw();
    GR_D3D_Finish_Frame(true);
    Host_GL_Present(scene.window);
    // Reading a pixel waits for the frame to be drawn.
    benchmark::DoNotOptimize(GR_D3D_GetPixel(0, 0));
}

template <typename Draw> void RunFrames(benchmark::State& state, Draw draw)
{
    Scene& scene = Scene::Get();
    if (!scene.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    Frame(scene, draw);
    for (auto _ : state) Frame(scene, draw);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DrawSurfaceExt(benchmark::State& state)
{
    const std::vector<Place> places = Scatter();
    // The argument array the bytecode machine hands the handler: id, x, y,
    // x scale, y scale, angle, colour, alpha.
    RValue args[8];
    const double values[8] = {double(Scene::Get().surface), 0, 0, 1, 1, 0, 0xFFFFFF, 1};
    for (int i = 0; i < 8; ++i) MakeReal(&args[i], values[i]);
    RunFrames(state, [&] {
        for (const Place& p : places) {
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
    const std::vector<Place> places = Scatter();
    ZTTPageEntry* entry = &Scene::Get().entry;
    RunFrames(state, [&] {
        for (const Place& p : places) GR_Texture_Draw(entry, 0, 0, p.x, p.y, 1, 1, 0, 0xFFFFFF, 1);
    });
}
BENCHMARK(BM_TextureDrawOfAPageEntry)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
