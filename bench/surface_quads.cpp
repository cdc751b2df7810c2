// 10,000 textured quads of 32 x 32 pixels a frame, from one texture page, at
// random places of an 800 x 600 frame: BM_QuadsThroughSurface draws them
// into an 800 x 600 surface and then the surface to the window (the way a
// game draws through its application surface); BM_QuadsToWindow draws them
// straight to the window. Each frame is begun, cleared, finished, presented
// and read back, so the driver's work is counted. The "fps" counter is
// frames a second over 300 frames; the ratio of the two is the surface's
// cost. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Run/Run_Global.h"
#include "Platform/MemoryManager.h"
#include "host/host_gl.h"
#include "support/image_makers.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kQuads = 10000;
constexpr int kPage = 256, kCell = 32, kCells = kPage / kCell;

class Scene {
public:
    static Scene& Get()
    {
        static Scene scene;
        return scene;
    }
    bool ok = false;
    HostGLWindow* window = nullptr;
    std::vector<ZTTPageEntry> entries;
    int surface = -1;

private:
    Scene()
    {
        window = Host_GL_OpenWindow("bench", kWidth, kHeight, false);
        if (window == nullptr) return;
        g_DeviceWidth = kWidth;
        g_DeviceHeight = kHeight;
        INITIALIZE_Graphics_Draw();
        if (!GR_D3D_Init(nullptr, kWidth, kHeight, 0)) return;
        // 64 cells of 32 x 32, each its own colour.
        test_support::Bytes rgba(size_t(kPage) * kPage * 4);
        for (int y = 0; y < kPage; ++y)
            for (int x = 0; x < kPage; ++x) {
                const int cell = (y / kCell) * kCells + x / kCell;
                uint8_t* p = &rgba[(size_t(y) * kPage + size_t(x)) * 4];
                p[0] = uint8_t(cell * 4), p[1] = uint8_t(255 - cell * 4), p[2] = uint8_t(cell * 37), p[3] = 255;
            }
        const test_support::Bytes png = test_support::EncodeRGBA(kPage, kPage, rgba);
        auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(png.size(), __FILE__, __LINE__, false));
        std::memcpy(bytes, png.data(), png.size());
        const int page = GR_Texture_Create_From_File(bytes, uint32_t(png.size()));
        for (int i = 0; i < kCells * kCells; ++i) {
            const int16_t x = int16_t(i % kCells * kCell), y = int16_t(i / kCells * kCell);
            entries.push_back({x, y, kCell, kCell, 0, 0, kCell, kCell, kCell, kCell, int16_t(page)});
        }
        surface = GR_Surface_Create(kWidth, kHeight, -1);
        ok = surface >= 0;
    }
};

struct Quad {
    float x, y;
    int entry;
};

std::vector<Quad> Scatter()
{
    std::vector<Quad> quads;
    uint32_t seed = 20240601;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < kQuads; ++i)
        quads.push_back({float(next(kWidth - kCell)), float(next(kHeight - kCell)), next(kCells * kCells)});
    return quads;
}

void DrawQuads(Scene& scene, const std::vector<Quad>& quads)
{
    GR_Draw_Clear(0xFF000000);
    for (const Quad& q : quads) GR_Texture_Draw(&scene.entries[size_t(q.entry)], 0, 0, q.x, q.y, 1, 1, 0, 0xFFFFFF, 1);
}

void Frame(Scene& scene, const std::vector<Quad>& quads, bool throughSurface)
{
    GR_D3D_Start_Frame();
    if (throughSurface) {
        ZTHVL_surface_set_target_ext(0, scene.surface);
        DrawQuads(scene, quads);
        ZTHVL_surface_reset_target();
        GR_Surface_DrawSimple(scene.surface, 0, 0);
    } else {
        DrawQuads(scene, quads);
    }
    GR_D3D_Finish_Frame(true);
    Host_GL_Present(scene.window);
    // Reading a pixel waits for the frame to be drawn.
    benchmark::DoNotOptimize(GR_D3D_GetPixel(0, 0));
}

void Run(benchmark::State& state, bool throughSurface)
{
    Scene& scene = Scene::Get();
    if (!scene.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<Quad> quads = Scatter();
    Frame(scene, quads, throughSurface);
    for (auto _ : state) Frame(scene, quads, throughSurface);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QuadsToWindow(benchmark::State& state) { Run(state, false); }
void BM_QuadsThroughSurface(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_QuadsToWindow)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuadsThroughSurface)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
