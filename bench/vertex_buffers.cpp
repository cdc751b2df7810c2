// 100,000 vertices (position, colour, texture coordinate) a frame: written
// through the fast vertex writers as a release-mode script calls them and
// submitted, beside a plain loop filling the same bytes and one glBufferData;
// and a frozen buffer of them submitted every frame beside the same buffer
// unfrozen. Every frame is drawn and waited for. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "bench_support.h"
#include "host/host_gl.h"

namespace vertex_buffers_bench {

namespace {

// 99999 is 3 * 33333, and it has to stay a multiple of three: MakeVertices pushes three vertices
// per pass, so 100000 would yield 100002 of them while the draw call and the item counts still
// used the constant.
constexpr int kVertices = 99999;  // whole triangles
constexpr int kWidth = 256, kHeight = 256;

// Five 4-byte members leave no padding, so the struct takes 20 bytes with the colour at offset 8
// and the texture coordinate at 12. The plain loop sizes its byte array by sizeof(Vertex) but
// steps by a literal 20, so a new member must be added there as well.
struct Vertex {
    float x, y;
    uint32_t colour;
    float u, v;
};

// Small triangles scattered over the window.
std::vector<Vertex> MakeVertices()
{
    std::vector<Vertex> v;
    v.reserve(kVertices);
    // The fixed seed gives every benchmark the same triangles, so their times differ by the way of
    // sending and not by what is drawn.
    bench::Lcg lcg(12345);
    auto next = [&lcg] { return float(lcg.Below(256)); };
    for (int i = 0; i < kVertices; i += 3) {
        const float x = next(), y = next();
        v.push_back({x, y, 0xFFFFFFFF, 0, 0});
        v.push_back({x + 2, y, 0xFFFFFFFF, 1, 0});
        v.push_back({x, y + 2, 0xFFFFFFFF, 0, 1});
    }
    return v;
}

// Runs a built-in without arguments and returns its numeric result. If the lookup finds no
// routine, the call is skipped and the value of the untouched result is returned.
double Call(const char* name)
{
    ZTRValue result;
    if (TRoutine routine = bench::BuiltinRoutine(name)) routine(result, nullptr, nullptr, 0, nullptr);
    return result.val;
}

// The OpenGL context and vertex format the benchmarks share. ok stays false if the context does
// not open or the format ends as -1, and each benchmark checks it before it allocates a buffer.
struct Context {
    bool ok = false;
    int format = -1;

    Context()
    {
        if (!bench::OpenBatchContext(kWidth, kHeight)) return;
        InitBufferVertexFunctions();
        InitVertexFormats();
        Setup_VertexBufferFunctions(false);
        Call("vertex_format_begin");
        // The order of these calls sets the layout: position, colour, texture coordinate, the same
        // order in which the plain loop packs its bytes.
        Call("vertex_format_add_position");
        Call("vertex_format_add_colour");
        Call("vertex_format_add_texcoord");
        format = int(Call("vertex_format_end"));
        ok = format != -1;
    }
};

// Reading a pixel back into client memory makes OpenGL finish the drawing it depends on, so an
// iteration's time covers the draw and not just the queueing of commands.
void Wait()
{
    uint8_t pixel[4];
    gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
}

// Writes the vertices as a release-mode script does: one built-in call per
// element with its argument values.
void WriteWithBuiltins(int buffer, const std::vector<Vertex>& vertices)
{
    // Static, so the lookups by name happen on the first call only and later frames pay just for
    // the calls.
    static const TRoutine position = bench::BuiltinRoutine("vertex_position");
    static const TRoutine colour = bench::BuiltinRoutine("vertex_colour");
    static const TRoutine texcoord = bench::BuiltinRoutine("vertex_texcoord");
    ZTRValue result;
    // The buffer index in args[0] serves all three built-ins; the loop overwrites only the numbers
    // in the other two.
    ZTRValue args[3] = {ZTRValue(double(buffer)), ZTRValue(0.0), ZTRValue(0.0)};
    for (const Vertex& v : vertices) {
        args[1].val = v.x, args[2].val = v.y;
        position(result, nullptr, nullptr, 3, args);
        // Colour and alpha are separate arguments, so 0xFFFFFFFF is passed as 16777215 and 1.0.
        args[1].val = double(v.colour & 0xFFFFFF), args[2].val = 1.0;
        colour(result, nullptr, nullptr, 3, args);
        args[1].val = v.u, args[2].val = v.v;
        texcoord(result, nullptr, nullptr, 3, args);
    }
}

void BM_VertexWriters_WriteSubmitAndDraw(benchmark::State& state)
{
    const std::vector<Vertex> vertices = MakeVertices();
    Context& context = bench::Once<Context>();
    if (!bench::Ready(state, context.ok, "no OpenGL context")) return;
    const int buffer = AllocBufferVertex(32768);
    const TRoutine submit = bench::BuiltinRoutine("vertex_submit");
    ZTRValue result;
    ZTRValue args[3] = {ZTRValue(double(buffer)), ZTRValue(double(ePrim_TriangleList)), ZTRValue(-1.0)};
    for (auto _ : state) {
        ZTHVL_vertex_begin(buffer, context.format);
        WriteWithBuiltins(buffer, vertices);
        ZTHVL_vertex_end(buffer);
        submit(result, nullptr, nullptr, 3, args);
        // Flushed before the wait, so that the submitted vertices are part of what the readback
        // waits for.
        Graphics::Flush();
        Wait();
    }
    FreeBufferVertex(buffer);
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_VertexWriters_WriteSubmitAndDraw);

// The same bytes filled by a plain loop and sent in one glBufferData.
void BM_PlainLoop_FillBufferDataAndDraw(benchmark::State& state)
{
    const std::vector<Vertex> vertices = MakeVertices();
    Context& context = bench::Once<Context>();
    if (!bench::Ready(state, context.ok, "no OpenGL context")) return;
    std::vector<uint8_t> bytes(vertices.size() * sizeof(Vertex));
    VertexBuffer vb;
    vb.Init(context.format, kVertices, 2);
    for (auto _ : state) {
        uint8_t* out = bytes.data();
        for (const Vertex& v : vertices) {
            const float position[2] = {v.x, v.y}, uv[2] = {v.u, v.v};
            // Sets full alpha, matching the 1.0 given to the colour built-in: 0x00FFFFFF becomes
            // 0xFFFFFFFF.
            const uint32_t colour = (v.colour & 0xFFFFFF) | 0xFF000000u;
            std::memcpy(out, position, 8);
            std::memcpy(out + 8, &colour, 4);
            std::memcpy(out + 12, uv, 8);
            out += 20;
        }
        benchmark::DoNotOptimize(bytes.data());
        vb.UpdateFromBuffer(bytes.data(), int(bytes.size()));
        Graphics::DrawArrayFromVB(ePrim_TriangleList, kVertices, 0, context.format, nullptr, &vb);
        Wait();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_PlainLoop_FillBufferDataAndDraw);

// A buffer written once, then submitted every frame: frozen, or copied into the batch.
void SubmitEveryFrame(benchmark::State& state, bool frozen)
{
    const std::vector<Vertex> vertices = MakeVertices();
    Context& context = bench::Once<Context>();
    if (!bench::Ready(state, context.ok, "no OpenGL context")) return;
    const int buffer = AllocBufferVertex(32768);
    ZTHVL_vertex_begin(buffer, context.format);
    WriteWithBuiltins(buffer, vertices);
    ZTHVL_vertex_end(buffer);
    // Freezing comes after the writing has ended and outside the timed loop. The unfrozen run
    // never makes this call, and a nonzero result skips the benchmark instead of timing an
    // unfrozen buffer under the frozen name.
    if (frozen && _FreezeBuffer(GetBufferVertex(buffer)) != 0) {
        state.SkipWithError("no GPU buffers");
        return;
    }
    for (auto _ : state) {
        SubmitBufferVertex(GetBufferVertex(buffer), ePrim_TriangleList, nullptr);
        Graphics::Flush();
        Wait();
    }
    FreeBufferVertex(buffer);
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_FrozenBuffer_SubmitAndDraw(benchmark::State& state) { SubmitEveryFrame(state, true); }
BENCHMARK(BM_FrozenBuffer_SubmitAndDraw);

void BM_UnfrozenBuffer_SubmitAndDraw(benchmark::State& state) { SubmitEveryFrame(state, false); }
BENCHMARK(BM_UnfrozenBuffer_SubmitAndDraw);

}  // namespace

}  // namespace vertex_buffers_bench
