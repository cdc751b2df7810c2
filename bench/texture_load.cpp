// A texture group of 16 external 2048 x 2048 PNG pages loaded while 10,000
// textured 32 x 32 quads are drawn every frame in an 800 x 600 window: once
// asynchronously (the load manager's pass at the start of each frame, the
// decodes on the job pool) and once synchronously (the whole group loaded
// inside one frame). Each frame is begun, passed, drawn, finished and read
// back, so the driver's work is counted.
//
// Counters: the longest frame and the total load time (from the load's start
// until the group is loaded and resident) of each, and the two ratios
// asynchronous / synchronous. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "bench_support.h"
#include "host/host_gl.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

namespace texture_load_bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 800, kHeight = 600;
constexpr int kPages = 16, kPageSide = 2048;
constexpr int kQuads = 10000, kCell = 32;

// A page with some texture to it, so that it compresses like real art.
std::vector<uint8_t> PageRGBA(int side)
{
    std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
    bench::Lcg next(7);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint32_t seed = next.Next();
        const size_t x = (i / 4) % size_t(side), y = (i / 4) / size_t(side);
        rgba[i] = uint8_t(x ^ y);
        rgba[i + 1] = uint8_t((x + y) >> 3);
        rgba[i + 2] = uint8_t(seed >> 28);
        rgba[i + 3] = 255;
    }
    return rgba;
}

struct Scene {
    bool ok = false;
    HostGLWindow* window = nullptr;
    TempFolder game, save;
    FileRoots* roots = nullptr;
    std::vector<int> pages;
    ZTTPageEntry quad{};
    std::vector<bench::Place> places;

    Scene()
    {
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        roots = new FileRoots(game.path(), save.path());
        g_pJobMan = new JobManager();
        g_pJobMan->Init();
        g_pJobMan->Start();
        TextureLoadManager_Create();

        // What the quads draw: a small page of the game data.
        const std::vector<uint8_t> small = test_support::EncodeRGBA(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0xC0));
        auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(small.size(), __FILE__, __LINE__, false));
        std::memcpy(bytes, small.data(), small.size());
        const int drawn = GR_Texture_Create_From_File(bytes, uint32_t(small.size()));
        quad = {0, 0, kCell, kCell, 0, 0, kCell, kCell, kCell, kCell, int16_t(drawn)};
        places = bench::Scatter(kQuads, kWidth - kCell, kHeight - kCell);

        // The group's pages: files beside the game data, registered as the
        // texture chunk registers pages without data.
        const std::vector<uint8_t> png = test_support::EncodeRGBA(kPageSide, kPageSide, PageRGBA(kPageSide));
        g_ZTTextures = static_cast<int32_t*>(
            MemoryManager::Alloc(sizeof(int32_t) * kPages, __FILE__, __LINE__, true));
        g_NumZTTextures = kPages;
        for (int i = 0; i < kPages; ++i) {
            game.Write("world_" + std::to_string(i) + ".png", std::string(png.begin(), png.end()));
            const int id = GR_Texture_Create(nullptr, 0, false, false);
            TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
            e->chunkIndex = i;
            e->groupPage = i;
            g_ZTTextures[i] = id;
            pages.push_back(id);
        }
        g_TextureGroupInfo =
            static_cast<TextureGroupInfo*>(MemoryManager::Alloc(sizeof(TextureGroupInfo), __FILE__, __LINE__, true));
        g_NumTextureGroupInfo = 1;
        TextureGroupInfo& g = g_TextureGroupInfo[0];
        g.name = "World";
        g.extension = ".png";
        g.loadType = 1;
        g.textureCount = g.fileTextureCount = kPages;
        g.textures =
            static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * kPages, __FILE__, __LINE__, false));
        std::copy(pages.begin(), pages.end(), g.textures);
        TextureGroupInfo_UpdateTextureGroupIDs();
        ok = true;
    }
};

// One frame: the manager's pass, then the quads; the frame's length.
double Frame(Scene& scene, bool synchronousLoad)
{
    const Clock::time_point start = Clock::now();
    GR_D3D_Start_Frame();
    g_pTexLoadMan->Process();
    if (synchronousLoad) g_pTexLoadMan->LoadGroup(0, true, false);
    GR_Draw_Clear(0xFF000000);
    for (const auto& [x, y] : scene.places) GR_Texture_Draw(&scene.quad, 0, 0, x, y, 1, 1, 0, 0xFFFFFF, 1);
    bench::EndFrame(scene.window);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct LoadRun {
    double longestFrame = 0;
    double total = 0;
};

LoadRun LoadWhileDrawing(Scene& scene, bool asynchronous)
{
    g_pTexLoadMan->UnloadGroup(0);
    for (int i = 0; i < 10; ++i) Frame(scene, false);  // settled before the load
    LoadRun run;
    const Clock::time_point start = Clock::now();
    if (asynchronous) g_pTexLoadMan->LoadGroup(0, true, true);
    bool first = true;
    while (!(g_TextureGroupInfo[0].loaded && g_TextureGroupInfo[0].fetched) ||
           g_pTexLoadMan->m_groupRequests.m_Count > 0) {
        run.longestFrame = std::max(run.longestFrame, Frame(scene, !asynchronous && first));
        first = false;
    }
    run.total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return run;
}

void BM_GroupLoadWhileDrawing(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    LoadRun async, sync;
    for (auto _ : state) {
        sync = LoadWhileDrawing(scene, false);
        async = LoadWhileDrawing(scene, true);
    }
    state.counters["sync_longest_ms"] = sync.longestFrame;
    state.counters["async_longest_ms"] = async.longestFrame;
    state.counters["longest_ratio"] = async.longestFrame / sync.longestFrame;
    state.counters["sync_total_ms"] = sync.total;
    state.counters["async_total_ms"] = async.total;
    state.counters["total_ratio"] = async.total / sync.total;
}
BENCHMARK(BM_GroupLoadWhileDrawing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace texture_load_bench
