// 10,000 textured quads (two triangles of format 24 each) per frame: through
// the vertex batch, beside the same vertices handed to OpenGL in one
// glBufferData of a prebuilt array. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "bench_support.h"
#include "host/host_gl.h"

namespace {

constexpr int kQuads = 10000;
constexpr int kWidth = 256, kHeight = 256;

// The quads of one frame, six vertices each, scattered over the window.
std::vector<SVertexXYZCUV> MakeQuads()
{
    std::vector<SVertexXYZCUV> v;
    v.reserve(size_t(kQuads) * 6);
    bench::Lcg lcg(12345);
    auto next = [&lcg] { return float(lcg.Below(256)); };
    for (int i = 0; i < kQuads; ++i) {
        const float x = next(), y = next();
        const uint32_t colour = 0xFFFFFFFF;
        v.push_back({x, y, 0, colour, 0, 0});
        v.push_back({x + 4, y, 0, colour, 1, 0});
        v.push_back({x + 4, y + 4, 0, colour, 1, 1});
        v.push_back({x + 4, y + 4, 0, colour, 1, 1});
        v.push_back({x, y + 4, 0, colour, 0, 1});
        v.push_back({x, y, 0, colour, 0, 0});
    }
    return v;
}

// One context for the whole run, drawing into a window nothing shows.
struct Context {
    bool ok = bench::OpenBatchContext(kWidth, kHeight);
};

// Drawn with the blank texture: the batch key is the same for every quad.
Texture* const kTexture = nullptr;

void WriteThroughBatcher(const std::vector<SVertexXYZCUV>& quads)
{
    const SVertexXYZCUV* src = quads.data();
    for (int i = 0; i < kQuads; ++i, src += 6) {
        void* room = Graphics::AllocVerts(ePrim_TriangleList, kTexture, eVF_XYZCUV, 6);
        std::memcpy(room, src, 6 * sizeof(SVertexXYZCUV));
    }
}

// Only the writing: the batches that fill up on the way are closed without
// reaching OpenGL (no programmable pipeline), the last one unseen.
void BM_Batcher_WriteQuads(benchmark::State& state)
{
    const std::vector<SVertexXYZCUV> quads = MakeQuads();
    if (!bench::Ready(state, bench::Once<Context>().ok, "no OpenGL context")) return;
    g_UsingGL2 = 0;
    for (auto _ : state) {
        WriteThroughBatcher(quads);
        benchmark::DoNotOptimize(SrcVerts);
        Graphics::ResetVBuffers();
    }
    g_UsingGL2 = 1;
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_Batcher_WriteQuads);

void BM_BufferData_PrebuiltQuads(benchmark::State& state)
{
    const std::vector<SVertexXYZCUV> quads = MakeQuads();
    if (!bench::Ready(state, bench::Once<Context>().ok, "no OpenGL context")) return;
    uint32_t buffer = 0;
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(zgl::ARRAY_BUFFER, buffer);
    const ptrdiff_t bytes = ptrdiff_t(quads.size() * sizeof(SVertexXYZCUV));
    for (auto _ : state) gl.BufferData(zgl::ARRAY_BUFFER, bytes, quads.data(), zgl::STREAM_DRAW);
    gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
    gl.DeleteBuffers(1, &buffer);
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_BufferData_PrebuiltQuads);

// The same two, each with the frame's one draw call and the wait for it.
void BM_Batcher_WriteAndDrawQuads(benchmark::State& state)
{
    const std::vector<SVertexXYZCUV> quads = MakeQuads();
    if (!bench::Ready(state, bench::Once<Context>().ok, "no OpenGL context")) return;
    uint8_t pixel[4];
    for (auto _ : state) {
        WriteThroughBatcher(quads);
        Graphics::Flush();
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_Batcher_WriteAndDrawQuads);

void BM_BufferData_UploadAndDrawQuads(benchmark::State& state)
{
    const std::vector<SVertexXYZCUV> quads = MakeQuads();
    if (!bench::Ready(state, bench::Once<Context>().ok, "no OpenGL context")) return;
    VertexBuffer vb;
    vb.Init(eVF_XYZCUV, int(quads.size()), 2);
    uint8_t pixel[4];
    for (auto _ : state) {
        vb.UpdateFromBuffer(const_cast<SVertexXYZCUV*>(quads.data()), int(quads.size() * sizeof(SVertexXYZCUV)));
        Graphics::DrawArrayFromVB(ePrim_TriangleList, int(quads.size()), 0, eVF_XYZCUV, kTexture, &vb);
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_BufferData_UploadAndDrawQuads);

}  // namespace
