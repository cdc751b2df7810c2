// 10,000 and 50,000 sprites of 32 x 32 pixels per frame, all from one
// texture page, at random places in an 800 x 600 frame: each frame is begun,
// cleared, drawn through the page-entry road sprites take, finished and read
// back (so the driver's work is counted). The "fps" counter is frames a
// second over 300 frames. Run with SDL_VIDEODRIVER=offscreen.
//
// BM_SpritesThroughSurface draws the same 10,000 into an 800 x 600 surface
// and then the surface to the window, as a game drawing through its
// application surface does; its fps beside BM_Sprites/10000 is the cost of
// the surface.
//
// BM_SpriteObjects draws 10,000 and 50,000 instances of one 32 x 32 sprite
// through CSprite::Draw with view culling on, spread over twice the frame's
// width so that about half lie outside the view; its fps beside BM_Sprites of
// the same count is what the sprite road (frame rules, culling) costs or saves.
//
// BM_RawQuads draws the same quads from the same page straight through
// OpenGL, one buffer and one draw a frame, with a bare textured shader: what
// the driver alone manages on this machine, the yardstick for BM_Sprites:
// its "sprites_vs_raw" is BM_Sprites' frame rate of the same count in the same
// run over its own. It runs last, as it
// leaves the context's state changed behind the renderer's back. Compare it
// run in a process of its own (--benchmark_filter=BM_RawQuads): after the
// renderer's frames in the same process the driver runs it markedly faster.
//
// Most of a frame's work is done by the software renderer's own threads: the
// CPU column counts every thread of the process.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "bench_support.h"
#include "host/host_gl.h"

namespace sprites_bench {

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kPage = 256, kCell = 32, kCells = kPage / kCell;

// A 256 x 256 page of 64 cells of 32 x 32, each its own colour with a border.
std::vector<uint8_t> PageTexels()
{
    std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
    for (int y = 0; y < kPage; ++y)
        for (int x = 0; x < kPage; ++x) {
            const int cell = (y / kCell) * kCells + x / kCell;
            const bool border = x % kCell == 0 || y % kCell == 0;
            uint8_t* p = &rgba[(size_t(y) * kPage + size_t(x)) * 4];
            p[0] = border ? 255 : uint8_t(cell * 4);
            p[1] = border ? 255 : uint8_t(255 - cell * 4);
            p[2] = uint8_t(cell * 37);
            p[3] = 255;
        }
    return rgba;
}

// The page as the PNG file a game's data holds.
std::vector<uint8_t> PagePNG()
{
    const std::vector<uint8_t> rgba = PageTexels();
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, kPage, kPage, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kPage; ++y) png_write_row(png, &rgba[size_t(y) * kPage * 4]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The device on a hidden 800 x 600 window, and the page with its 64 entries.
struct Scene {
    bool ok = false;
    HostGLWindow* window = nullptr;
    std::vector<ZTTPageEntry> entries;
    int surface = -1;  // of the whole frame

    Scene()
    {
        // As the program's start-up does: the allocator keeps freed blocks of
        // a few megabytes, which the driver frees and takes again every frame.
        // Without it the first benchmarks of the process pay page faults that
        // the raw yardstick, run last, no longer pays.
        MemoryManager::Init();
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        const std::vector<uint8_t> png = PagePNG();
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

struct Sprite {
    float x, y;
    int entry;
};

std::vector<Sprite> Scatter(int count)
{
    bench::Lcg next(20240601);
    std::vector<Sprite> sprites;
    for (int i = 0; i < count; ++i) {
        const int x = next.Below(kWidth - kCell), y = next.Below(kHeight - kCell);
        sprites.push_back({float(x), float(y), next.Below(kCells * kCells)});
    }
    return sprites;
}

void Frame(Scene& scene, const std::vector<Sprite>& sprites, bool throughSurface = false)
{
    GR_D3D_Start_Frame();
    if (throughSurface) ZTHVL_surface_set_target_ext(0, scene.surface);
    GR_Draw_Clear(0xFF000000);
    for (const Sprite& s : sprites)
        GR_Texture_Draw(&scene.entries[size_t(s.entry)], 0, 0, s.x, s.y, 1, 1, 0, 0xFFFFFF, 1);
    if (throughSurface) {
        ZTHVL_surface_reset_target();
        GR_Surface_DrawSimple(scene.surface, 0, 0);
    }
    bench::EndFrame(scene.window);
}

void RunFrames(benchmark::State& state, bool throughSurface)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    const std::vector<Sprite> sprites = Scatter(int(state.range(0)));
    Frame(scene, sprites, throughSurface);
    const bench::FrameRate rate;
    for (auto _ : state) Frame(scene, sprites, throughSurface);
    bench::CountFps(state);
    if (!throughSurface) bench::KeepFps("sprites/" + std::to_string(state.range(0)), rate.Fps(state));
}

void BM_Sprites(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_Sprites)->Arg(10000)->Arg(50000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_SpritesThroughSurface(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_SpritesThroughSurface)->Arg(10000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One sprite drawing from the page's first entry, its origin at the centre.
class OneSprite {
public:
    explicit OneSprite(Scene& scene)
    {
        m_sprite.m_width = m_sprite.m_height = kCell;
        m_sprite.m_xOrigin = m_sprite.m_yOrigin = kCell / 2;
        m_sprite.m_numFrames = 1;
        m_sprite.m_ppTPE =
            static_cast<ZTTPageEntry**>(MemoryManager::Alloc(sizeof(ZTTPageEntry*), __FILE__, __LINE__, true));
        m_sprite.m_ppTPE[0] = &scene.entries[0];
        m_sprite.m_numTPE = 1;
        // A manual box: only the culling radius is computed.
        m_sprite.m_bboxMode = BBOX_MODE_MANUAL;
        m_sprite.ComputeBoundingBox();
    }
    CSprite m_sprite;
};

void BM_SpriteObjects(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    OneSprite one(scene);
    std::vector<Sprite> sprites = Scatter(int(state.range(0)));
    for (Sprite& s : sprites) s.x = s.x * 2 - float(kWidth - kCell);
    auto frame = [&] {
        GR_D3D_Start_Frame();
        GR_D3D_Set_View_Area(0, 0, kWidth, kHeight, 0);
        CSprite::ms_ignoreCull = false;
        GR_Draw_Clear(0xFF000000);
        for (const Sprite& s : sprites) one.m_sprite.Draw(0, s.x, s.y, 1, 1, 0, 0xFFFFFF, 1);
        bench::EndFrame(scene.window);
    };
    frame();
    for (auto _ : state) frame();
    CSprite::ms_ignoreCull = true;
    bench::CountFps(state);
}
BENCHMARK(BM_SpriteObjects)->Arg(10000)->Arg(50000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

struct RawVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

void BM_RawQuads(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    const uint32_t program = gl.CreateProgram();
    gl.AttachShader(program,
                    bench::CompileShader(zgl::VERTEX_SHADER,
                                         "attribute vec3 p; attribute vec4 c; attribute vec2 t; uniform mat4 m;"
                                         "varying vec2 vt; varying vec4 vc;"
                                         "void main() { gl_Position = m * vec4(p, 1.0); vc = c; vt = t; }"));
    gl.AttachShader(program, bench::CompileShader(zgl::FRAGMENT_SHADER,
                                                  "uniform sampler2D s; varying vec2 vt; varying vec4 vc;"
                                                  "void main() { gl_FragColor = vc * texture2D(s, vt); }"));
    gl.LinkProgram(program);
    gl.UseProgram(program);
    const float ortho[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    gl.UniformMatrix4fv(gl.GetUniformLocation(program, "m"), 1, 0, ortho);
    gl.Uniform1i(gl.GetUniformLocation(program, "s"), 0);

    const std::vector<uint8_t> texels = PageTexels();
    uint32_t texture = 0;
    gl.GenTextures(1, &texture);
    gl.ActiveTexture(zgl::TEXTURE0);
    gl.BindTexture(zgl::TEXTURE_2D, texture);
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, zgl::NEAREST);
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, zgl::NEAREST);
    gl.TexImage2D(zgl::TEXTURE_2D, 0, zgl::RGBA, kPage, kPage, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, texels.data());
    bench::SetPlainTwinStates(kWidth, kHeight);

    uint32_t buffer = 0;
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(zgl::ARRAY_BUFFER, buffer);
    const int32_t attributes[3] = {gl.GetAttribLocation(program, "p"), gl.GetAttribLocation(program, "c"),
                                   gl.GetAttribLocation(program, "t")};
    for (int32_t a : attributes) gl.EnableVertexAttribArray(uint32_t(a));

    const std::vector<Sprite> sprites = Scatter(int(state.range(0)));
    std::vector<RawVertex> vertices;
    auto frame = [&] {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
        vertices.clear();
        const float cell = float(kCell) / kPage;
        for (const Sprite& s : sprites) {
            const float u = float(s.entry % kCells) * cell, v = float(s.entry / kCells) * cell;
            const RawVertex tl{s.x, s.y, 0, ~0u, u, v}, tr{s.x + kCell, s.y, 0, ~0u, u + cell, v},
                br{s.x + kCell, s.y + kCell, 0, ~0u, u + cell, v + cell}, bl{s.x, s.y + kCell, 0, ~0u, u, v + cell};
            vertices.insert(vertices.end(), {tl, tr, br, br, bl, tl});
        }
        gl.BufferData(zgl::ARRAY_BUFFER, ptrdiff_t(vertices.size() * sizeof(RawVertex)), vertices.data(),
                      zgl::STREAM_DRAW);
        gl.VertexAttribPointer(uint32_t(attributes[0]), 3, zgl::FLOAT, 0, sizeof(RawVertex), nullptr);
        gl.VertexAttribPointer(uint32_t(attributes[1]), 4, zgl::UNSIGNED_BYTE, 1, sizeof(RawVertex),
                               reinterpret_cast<const void*>(12));
        gl.VertexAttribPointer(uint32_t(attributes[2]), 2, zgl::FLOAT, 0, sizeof(RawVertex),
                               reinterpret_cast<const void*>(16));
        gl.DrawArrays(zgl::TRIANGLES, 0, int32_t(vertices.size()));
        Host_GL_Present(scene.window);
        uint8_t pixel[4];
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel[0]);
    };
    frame();
    const bench::FrameRate rate;
    for (auto _ : state) frame();
    bench::CountFps(state);
    bench::CountVsTwin(state, "sprites/" + std::to_string(state.range(0)), rate.Fps(state), "sprites_vs_raw");
    for (int32_t a : attributes) gl.DisableVertexAttribArray(uint32_t(a));
    gl.DeleteBuffers(1, &buffer);
    gl.DeleteTextures(1, &texture);
    gl.UseProgram(0);
    gl.DeleteProgram(program);
}
BENCHMARK(BM_RawQuads)->Arg(10000)->Arg(50000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

}  // namespace sprites_bench
