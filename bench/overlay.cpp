// The performance overlay's cost per frame: a frame of 200 timing blocks
// ended with the timing bar and the frame-rate line drawn, beside the same
// frame ended with every display flag off. Each frame waits for its pixels.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Platform/RomDisk.h"
#include "bench_support.h"
#include "host/host_gl.h"

namespace overlay_bench {

namespace {

constexpr int kBlocks = 200;
constexpr int kWidth = 256, kHeight = 256;

// One device for the whole run, started as the program starts it.
struct Device {
    bool ok = false;

    Device()
    {
        RomDisk::Init(g_RomDisk);
        wind_regionwidth = kWidth;
        wind_regionheight = kHeight;
        ok = bench::OpenDevice(kWidth, kHeight) != nullptr;
    }
};

void Frame(uint32_t flags, benchmark::State& state)
{
    if (!bench::Ready(state, bench::Once<Device>().ok, "no OpenGL context")) return;
    GraphicsPerf::ms_DisplayFlags = flags;
    uint8_t pixel[4];
    for (auto _ : state) {
        GraphicsPerf::BeginFrame();
        for (int i = 0; i < kBlocks; ++i) {
            GraphicsPerf::Push(0xFF00FF00, "IO&Zantor");
            GraphicsPerf::Pop();
        }
        GraphicsPerf::EndFrame();
        gl.ReadPixels(0, kHeight - 16, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
    }
    GraphicsPerf::ms_DisplayFlags = 0;
    state.SetItemsProcessed(state.iterations());
}

void BM_Overlay_FrameWithTheBar(benchmark::State& state) { Frame(ePerf_TimingBar, state); }
BENCHMARK(BM_Overlay_FrameWithTheBar);

void BM_Overlay_FrameWithoutDisplays(benchmark::State& state) { Frame(0, state); }
BENCHMARK(BM_Overlay_FrameWithoutDisplays);

}  // namespace

}  // namespace overlay_bench
