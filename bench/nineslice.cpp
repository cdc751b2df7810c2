// Nine-slice sprites beside plain sprites of the same size: one 32 x 32
// sprite with 8-pixel slices drawn at 64 x 48 at random places in an
// 800 x 600 frame. Each frame is begun, cleared, drawn, finished, presented
// and read back (so the driver's work is counted); "fps" is frames a second
// over 300 frames. Run with SDL_VIDEODRIVER=offscreen.
//
// BM_NineSliceStretch/10000 draws 10,000 through the all-stretch road (54
// vertices each, no cache); BM_NineSliceRepeat/1000 draws 1,000 with every
// edge and the centre repeated (the vertex cache, built once and copied
// each draw). BM_PlainSprites of the same count draws the sprite without
// settings at the same size (CSprite::Draw scaled): the yardstick for both.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"
#include "host/host_gl.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kCell = 32;
constexpr float kDrawW = 64, kDrawH = 48;

// The device on a hidden 800 x 600 window and one 32 x 32 sprite on a page of its own.
class Scene {
public:
    static Scene& Get()
    {
        static Scene scene;
        return scene;
    }
    bool ok = false;
    HostGLWindow* window = nullptr;
    ZTTPageEntry entry{};
    CSprite sprite;

private:
    Scene()
    {
        // The sprite deletes its settings itself.
        g_fGarbageCollection = false;
        window = Host_GL_OpenWindow("bench", kWidth, kHeight, false);
        if (window == nullptr) return;
        g_DeviceWidth = kWidth;
        g_DeviceHeight = kHeight;
        INITIALIZE_Graphics_Draw();
        if (!GR_D3D_Init(nullptr, kWidth, kHeight, 0)) return;
        std::vector<uint32_t> pixels(size_t(kCell) * kCell);
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                pixels[size_t(y) * kCell + size_t(x)] = x < 8 || y < 8 || x >= 24 || y >= 24 ? 0xFF2080FFu : 0xFFFFFFFFu;
        const int page = GR_Texture_Create_Bytes(kCell, kCell, reinterpret_cast<const uint8_t*>(pixels.data()));
        entry = {0, 0, kCell, kCell, 0, 0, kCell, kCell, kCell, kCell, int16_t(page)};
        sprite.m_width = sprite.m_height = kCell;
        sprite.m_numFrames = 1;
        sprite.m_ppTPE =
            static_cast<ZTTPageEntry**>(MemoryManager::Alloc(sizeof(ZTTPageEntry*), __FILE__, __LINE__, true));
        sprite.m_ppTPE[0] = &entry;
        sprite.m_numTPE = 1;
        ok = page >= 0;
    }
};

struct Place {
    float x, y;
};

std::vector<Place> Scatter(int count)
{
    std::vector<Place> places;
    uint32_t seed = 20240601;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return float((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < count; ++i) places.push_back({next(kWidth - int(kDrawW)), next(kHeight - int(kDrawH))});
    return places;
}

// Settings on the scene's sprite: 8-pixel slices, every mode the one given;
// none for a plain sprite.
void Settings(Scene& scene, int mode, bool on)
{
    if (!on) {
        scene.sprite.Set_NineSliceData(nullptr);
        return;
    }
    auto* settings = new CNineSliceData();
    settings->m_left = settings->m_top = settings->m_right = settings->m_bottom = 8;
    settings->m_enabled = true;
    for (int32_t& m : settings->m_tileModes) m = mode;
    scene.sprite.Set_NineSliceData(settings);
}

void RunFrames(benchmark::State& state, int mode, bool nineSlice)
{
    Scene& scene = Scene::Get();
    if (!scene.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    Settings(scene, mode, nineSlice);
    CSprite::ms_ignoreCull = true;
    const std::vector<Place> places = Scatter(int(state.range(0)));
    const float xscale = kDrawW / kCell, yscale = kDrawH / kCell;
    auto frame = [&] {
        GR_D3D_Start_Frame();
        GR_Draw_Clear(0xFF000000);
        for (const Place& p : places) scene.sprite.Draw(0, p.x, p.y, xscale, yscale, 0, 0xFFFFFF, 1);
        GR_D3D_Finish_Frame(true);
        Host_GL_Present(scene.window);
        // Reading a pixel waits for the frame to be drawn.
        benchmark::DoNotOptimize(GR_D3D_GetPixel(0, 0));
    };
    frame();
    for (auto _ : state) frame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    Settings(scene, 0, false);
}

void BM_NineSliceStretch(benchmark::State& state) { RunFrames(state, eNineSlice_Stretch, true); }
BENCHMARK(BM_NineSliceStretch)->Arg(10000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NineSliceRepeat(benchmark::State& state) { RunFrames(state, eNineSlice_Repeat, true); }
BENCHMARK(BM_NineSliceRepeat)->Arg(1000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSprites(benchmark::State& state) { RunFrames(state, 0, false); }
BENCHMARK(BM_PlainSprites)->Arg(10000)->Arg(1000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
