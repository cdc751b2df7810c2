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
#include "bench_support.h"
#include "host/host_gl.h"

// Named, so that in a unity batch its helpers never meet another benchmark's.
namespace nineslice_bench {

namespace {

constexpr int kWidth = 800, kHeight = 600, kCell = 32;
constexpr float kDrawW = 64, kDrawH = 48;

// The device on a hidden 800 x 600 window and one 32 x 32 sprite on a page of its own.
struct Scene {
    bool ok = false;
    HostGLWindow* window = nullptr;
    ZTTPageEntry entry{};
    CSprite sprite;

    Scene()
    {
        // The sprite deletes its settings itself.
        g_fGarbageCollection = false;
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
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
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    Settings(scene, mode, nineSlice);
    CSprite::ms_ignoreCull = true;
    const std::vector<bench::Place> places =
        bench::Scatter(int(state.range(0)), kWidth - int(kDrawW), kHeight - int(kDrawH));
    const float xscale = kDrawW / kCell, yscale = kDrawH / kCell;
    bench::RunFrames(state, scene.window, [&] {
        for (const bench::Place& p : places) scene.sprite.Draw(0, p.x, p.y, xscale, yscale, 0, 0xFFFFFF, 1);
    });
    Settings(scene, 0, false);
}

void BM_NineSliceStretch(benchmark::State& state) { RunFrames(state, eNineSlice_Stretch, true); }
BENCHMARK(BM_NineSliceStretch)->Arg(10000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NineSliceRepeat(benchmark::State& state) { RunFrames(state, eNineSlice_Repeat, true); }
BENCHMARK(BM_NineSliceRepeat)->Arg(1000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSprites(benchmark::State& state) { RunFrames(state, 0, false); }
BENCHMARK(BM_PlainSprites)->Arg(10000)->Arg(1000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace nineslice_bench
