// draw_rectangle, draw_sprite, draw_sprite_ext and draw_text called through
// their registered handlers, with the argument arrays the bytecode machine
// hands them, thousands of times a frame, as a game's draw event calls them.
//
// BM_Calls_*: the cost of one call from the handler's entry to its vertices in
// the batch (argument reads, colour and alpha, the quad, the state checks, the
// batch's flush tests), with nothing drawn: the batch is dropped unseen every
// kCallsABatch calls, before it fills. "ns_per_call" is the time of one call.
// BM_Plain_Quads writes the same quads (six vertices from a place and a
// colour) into an array: its "calls_vs_plain" is the time of a rectangle call
// over a plain quad in the same run.
//
// BM_Frame_*: whole frames in an 800 x 600 window: begun, cleared, drawn
// through the handlers, finished and read back (so the driver's work is
// counted): 5,000 4 x 4 rectangles each of its own colour (draw_set_colour,
// then draw_rectangle), 10,000 draw_sprite of a 32 x 32 sprite, and a 64 x 48
// map of 16 x 16 tiles scrolled a pixel a frame, each a draw_sprite, with 300
// draw_sprite_ext turned and scaled. As in a game, some of each lie across
// the window's edges. BM_RawFrame_* draws the same quads straight through OpenGL, one
// buffer and one draw a frame with a bare shader: what the driver alone
// manages. Its "builtins_vs_raw" is the built-ins' frame rate in the same run
// over its own. The raw frames run last, as they leave the context's state
// changed behind the renderer's back.
//
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"

namespace draw_builtins_bench {

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kRectangles = 5000, kSprites = 10000;
constexpr int kTileSide = 16, kMapColumns = 64, kMapRows = 48, kTurned = 300;
constexpr int kTexts = 200;
// Calls between two drops of the batch: well inside its largest size.
constexpr int kCallsABatch = 2000;

// The device, and a game whose sprite 0 is a 32 x 32 square with its origin
// at the centre and sprite 1 a 16 x 16 tile, loaded after it so that their
// page is a texture of the device.
struct Scene : bench::RunningGame {
    bool ok = false;
    HostGLWindow* window = nullptr;
    TRoutine setColour = nullptr, rectangle = nullptr, sprite = nullptr, spriteExt = nullptr, text = nullptr;

    Scene()
    {
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        gamedata::GameDataWriter writer;
        bench::AddSquareSprite(writer, "spr_square", 32, 16);
        // Sprite 1: a 16 x 16 tile on the same page, its origin at its corner.
        gamedata::TexturePageEntry tile;
        tile.srcWidth = tile.dstWidth = tile.fullWidth = kTileSide;
        tile.srcHeight = tile.dstHeight = tile.fullHeight = kTileSide;
        writer.texturePages.push_back(tile);
        gamedata::Sprite tiles = *writer.sprites[0];
        tiles.name = "spr_tile";
        tiles.width = tiles.height = kTileSide;
        tiles.bboxRight = tiles.bboxBottom = kTileSide - 1;
        tiles.xorigin = tiles.yorigin = 0;
        tiles.frames = {1};
        writer.sprites.push_back(tiles);
        if (!Load(writer)) return;
        setColour = bench::BuiltinRoutine("draw_set_colour");
        rectangle = bench::BuiltinRoutine("draw_rectangle");
        sprite = bench::BuiltinRoutine("draw_sprite");
        spriteExt = bench::BuiltinRoutine("draw_sprite_ext");
        text = bench::BuiltinRoutine("draw_text");
        ok = setColour != nullptr && rectangle != nullptr && sprite != nullptr && spriteExt != nullptr &&
             text != nullptr;
    }
};

Scene& TheScene() { return bench::Once<Scene>(); }

bool SceneReady(benchmark::State& state) { return bench::Ready(state, TheScene().ok, "no OpenGL context or no game"); }

// An argument array as the bytecode machine hands it over: reals.
template <int N> struct Args {
    RValue v[N];
    explicit Args(const double (&values)[N])
    {
        for (int i = 0; i < N; ++i) MakeReal(&v[i], values[i]);
    }
};

void Call(TRoutine routine, int argc, RValue* args)
{
    RValue result;
    SetUndefined(&result);
    routine(result, nullptr, nullptr, argc, args);
}

struct Particle {
    float x, y;
    double colour;
};

std::vector<Particle> Particles()
{
    bench::Lcg next(777);
    std::vector<Particle> out;
    for (int i = 0; i < kRectangles; ++i) {
        const float x = float(next.Below(kWidth)), y = float(next.Below(kHeight));
        out.push_back({x, y, double(next.Next() & 0xFFFFFF)});
    }
    return out;
}

// --- the draws, as a draw event makes them

void DrawRectangles(const std::vector<Particle>& particles)
{
    Scene& scene = TheScene();
    Args<1> colour({0});
    Args<5> corners({0, 0, 0, 0, 0});
    for (const Particle& p : particles) {
        colour.v[0].val = p.colour;
        Call(scene.setColour, 1, colour.v);
        corners.v[0].val = p.x, corners.v[1].val = p.y;
        corners.v[2].val = p.x + 3, corners.v[3].val = p.y + 3;
        Call(scene.rectangle, 5, corners.v);
    }
}

void DrawSprites(const std::vector<bench::Place>& places)
{
    Scene& scene = TheScene();
    Args<4> args({0, 0, 0, 0});
    for (const bench::Place& p : places) {
        args.v[2].val = p.x, args.v[3].val = p.y;
        Call(scene.sprite, 4, args.v);
    }
}

// The map's tiles, then the turned and scaled sprites over it.
void DrawMap(const std::vector<bench::Place>& turned, float scroll)
{
    Scene& scene = TheScene();
    Args<4> tile({1, 0, 0, 0});
    for (int row = 0; row < kMapRows; ++row)
        for (int column = 0; column < kMapColumns; ++column) {
            tile.v[2].val = column * kTileSide - scroll, tile.v[3].val = row * kTileSide;
            Call(scene.sprite, 4, tile.v);
        }
    Args<9> ext({0, 0, 0, 0, 0.5, 0.5, 0, 0xFFFFFF, 1});
    int i = 0;
    for (const bench::Place& p : turned) {
        ext.v[2].val = p.x, ext.v[3].val = p.y;
        ext.v[6].val = (i++ * 7) % 360;
        Call(scene.spriteExt, 9, ext.v);
    }
}

void DrawTexts(const std::vector<bench::Place>& places, RValue* args)
{
    Scene& scene = TheScene();
    for (const bench::Place& p : places) {
        args[0].val = p.x, args[1].val = p.y;
        Call(scene.text, 3, args);
    }
}

// --- one call's cost, nothing drawn

double WallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Nanoseconds a call over the timed loop, as "ns_per_call".
class CallTime {
public:
    CallTime() : m_start(WallSeconds()) {}
    double Count(benchmark::State& state, int calls) const
    {
        const double ns = (WallSeconds() - m_start) * 1e9 / (double(state.iterations()) * calls);
        state.SetItemsProcessed(state.iterations() * calls);
        state.counters["ns_per_call"] = ns;
        return ns;
    }

private:
    double m_start;
};

template <typename Draw> double TimeCalls(benchmark::State& state, int calls, Draw draw)
{
    if (!SceneReady(state)) return 0;
    GR_D3D_Start_Frame();
    const CallTime time;
    for (auto _ : state) {
        draw();
        Graphics::ResetVBuffers();
    }
    const double ns = time.Count(state, calls);
    GR_D3D_Finish_Frame(true);
    return ns;
}

double g_rectangleNs = 0;

void BM_Calls_DrawRectangle(benchmark::State& state)
{
    std::vector<Particle> particles = Particles();
    particles.resize(kCallsABatch);
    // Two calls a rectangle: its colour, then its corners.
    g_rectangleNs = 2 * TimeCalls(state, 2 * kCallsABatch, [&] { DrawRectangles(particles); });
}
BENCHMARK(BM_Calls_DrawRectangle);

void BM_Calls_DrawSprite(benchmark::State& state)
{
    const std::vector<bench::Place> places = bench::Scatter(kCallsABatch, kWidth, kHeight);
    TimeCalls(state, kCallsABatch, [&] { DrawSprites(places); });
}
BENCHMARK(BM_Calls_DrawSprite);

void BM_Calls_DrawSpriteExt(benchmark::State& state)
{
    Scene& scene = TheScene();
    const std::vector<bench::Place> places = bench::Scatter(kCallsABatch, kWidth, kHeight);
    Args<9> ext({0, 0, 0, 0, 0.5, 0.5, 0, 0xFFFFFF, 1});
    TimeCalls(state, kCallsABatch, [&] {
        int i = 0;
        for (const bench::Place& p : places) {
            ext.v[2].val = p.x, ext.v[3].val = p.y;
            ext.v[6].val = (i++ * 7) % 360;
            Call(scene.spriteExt, 9, ext.v);
        }
    });
}
BENCHMARK(BM_Calls_DrawSpriteExt);

// "Score 1234": ten glyphs a call.
void BM_Calls_DrawShortText(benchmark::State& state)
{
    if (!SceneReady(state)) return;
    const std::vector<bench::Place> places = bench::Scatter(kTexts, kWidth, kHeight);
    RValue args[3];
    MakeReal(&args[0], 0);
    MakeReal(&args[1], 0);
    SetUndefined(&args[2]);
    ZTCreateString(&args[2], "Score 1234");
    TimeCalls(state, kTexts, [&] { DrawTexts(places, args); });
    FREE_RValue(&args[2]);
}
BENCHMARK(BM_Calls_DrawShortText);

// The plain twin of a rectangle (its colour and its corners): its six
// vertices from its place and colour, written into an array. Its
// "calls_vs_plain" is the time of a rectangle's two calls over it.
void BM_Plain_Quads(benchmark::State& state)
{
    std::vector<Particle> particles = Particles();
    particles.resize(kCallsABatch);
    std::vector<SVertexXYZCUV> out(size_t(kCallsABatch) * 6);
    const CallTime time;
    for (auto _ : state) {
        SVertexXYZCUV* v = out.data();
        for (const Particle& p : particles) {
            const uint32_t c = 0xFF000000u | uint32_t(p.colour);
            const float r = p.x + 4, b = p.y + 4;
            v[0] = {p.x, p.y, 0, c, 0, 0}, v[1] = {r, p.y, 0, c, 0, 0}, v[2] = {r, b, 0, c, 0, 0};
            v[3] = v[0], v[4] = v[2], v[5] = {p.x, b, 0, c, 0, 0};
            v += 6;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double ns = time.Count(state, kCallsABatch);
    if (g_rectangleNs > 0 && ns > 0) state.counters["calls_vs_plain"] = g_rectangleNs / ns;
}
BENCHMARK(BM_Plain_Quads);

// --- whole frames

template <typename Draw> void RunFrames(benchmark::State& state, const char* name, Draw draw)
{
    if (!SceneReady(state)) return;
    Scene& scene = TheScene();
    bench::Frame(scene.window, draw);
    const bench::FrameRate rate;
    for (auto _ : state) bench::Frame(scene.window, draw);
    bench::CountFps(state);
    bench::KeepFps(name, rate.Fps(state));
}

void BM_Frame_Rectangles(benchmark::State& state)
{
    const std::vector<Particle> particles = Particles();
    RunFrames(state, "rectangles", [&] { DrawRectangles(particles); });
}
BENCHMARK(BM_Frame_Rectangles)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Frame_Sprites(benchmark::State& state)
{
    const std::vector<bench::Place> places = bench::Scatter(kSprites, kWidth, kHeight);
    RunFrames(state, "sprites", [&] { DrawSprites(places); });
}
BENCHMARK(BM_Frame_Sprites)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Frame_TileMap(benchmark::State& state)
{
    const std::vector<bench::Place> turned = bench::Scatter(kTurned, kWidth, kHeight, 99);
    float scroll = 0;
    RunFrames(state, "tile map", [&] {
        DrawMap(turned, scroll);
        scroll = scroll >= kTileSide - 1 ? 0 : scroll + 1;
    });
}
BENCHMARK(BM_Frame_TileMap)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// --- the raw twins

struct RawVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// A bare program (textured or not), a white 32 x 32 texture and a buffer;
// each frame hands it its quads, corners given top-left first, clockwise.
class Raw {
public:
    explicit Raw(bool textured)
    {
        m_program = gl.CreateProgram();
        const char* vertex = "attribute vec3 p; attribute vec4 c; attribute vec2 t; uniform mat4 m;"
                             "varying vec2 vt; varying vec4 vc;"
                             "void main() { gl_Position = m * vec4(p, 1.0); vc = c; vt = t; }";
        const char* fragment = textured ? "uniform sampler2D s; varying vec2 vt; varying vec4 vc;"
                                          "void main() { gl_FragColor = vc * texture2D(s, vt); }"
                                        : "varying vec2 vt; varying vec4 vc;"
                                          "void main() { gl_FragColor = vc; }";
        gl.AttachShader(m_program, bench::CompileShader(zgl::VERTEX_SHADER, vertex));
        gl.AttachShader(m_program, bench::CompileShader(zgl::FRAGMENT_SHADER, fragment));
        gl.LinkProgram(m_program);
        gl.UseProgram(m_program);
        const float ortho[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
        gl.UniformMatrix4fv(gl.GetUniformLocation(m_program, "m"), 1, 0, ortho);
        if (textured) gl.Uniform1i(gl.GetUniformLocation(m_program, "s"), 0);
        const std::vector<uint32_t> white(32 * 32, 0xFFFFFFFFu);
        gl.GenTextures(1, &m_texture);
        gl.ActiveTexture(zgl::TEXTURE0);
        gl.BindTexture(zgl::TEXTURE_2D, m_texture);
        gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, zgl::NEAREST);
        gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, zgl::NEAREST);
        gl.TexImage2D(zgl::TEXTURE_2D, 0, zgl::RGBA, 32, 32, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, white.data());
        bench::SetPlainTwinStates(kWidth, kHeight);
        gl.GenBuffers(1, &m_buffer);
        gl.BindBuffer(zgl::ARRAY_BUFFER, m_buffer);
        m_attributes[0] = gl.GetAttribLocation(m_program, "p");
        m_attributes[1] = gl.GetAttribLocation(m_program, "c");
        m_attributes[2] = gl.GetAttribLocation(m_program, "t");
        for (int32_t a : m_attributes)
            if (a >= 0) gl.EnableVertexAttribArray(uint32_t(a));
    }
    ~Raw()
    {
        for (int32_t a : m_attributes)
            if (a >= 0) gl.DisableVertexAttribArray(uint32_t(a));
        gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
        gl.DeleteBuffers(1, &m_buffer);
        gl.DeleteTextures(1, &m_texture);
        gl.UseProgram(0);
        gl.DeleteProgram(m_program);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    void Quad(const float x[4], const float y[4], uint32_t colour)
    {
        const RawVertex tl{x[0], y[0], 0, colour, 0, 0}, tr{x[1], y[1], 0, colour, 1, 0},
            br{x[2], y[2], 0, colour, 1, 1}, bl{x[3], y[3], 0, colour, 0, 1};
        m_vertices.insert(m_vertices.end(), {tl, tr, br, br, bl, tl});
    }
    void Upright(float x, float y, float w, float h, uint32_t colour)
    {
        const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
        Quad(xs, ys, colour);
    }

    template <typename Build> void Frame(HostGLWindow* window, Build build)
    {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
        m_vertices.clear();
        build(*this);
        gl.BufferData(zgl::ARRAY_BUFFER, ptrdiff_t(m_vertices.size() * sizeof(RawVertex)), m_vertices.data(),
                      zgl::STREAM_DRAW);
        gl.VertexAttribPointer(uint32_t(m_attributes[0]), 3, zgl::FLOAT, 0, sizeof(RawVertex), nullptr);
        gl.VertexAttribPointer(uint32_t(m_attributes[1]), 4, zgl::UNSIGNED_BYTE, 1, sizeof(RawVertex),
                               reinterpret_cast<const void*>(12));
        if (m_attributes[2] >= 0)
            gl.VertexAttribPointer(uint32_t(m_attributes[2]), 2, zgl::FLOAT, 0, sizeof(RawVertex),
                                   reinterpret_cast<const void*>(16));
        gl.DrawArrays(zgl::TRIANGLES, 0, int32_t(m_vertices.size()));
        Host_GL_Present(window);
        uint8_t pixel[4];
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel[0]);
    }

private:
    uint32_t m_program = 0, m_texture = 0, m_buffer = 0;
    int32_t m_attributes[3] = {-1, -1, -1};
    std::vector<RawVertex> m_vertices;
};

template <typename Build> void RunRawFrames(benchmark::State& state, const char* name, bool textured, Build build)
{
    if (!SceneReady(state)) return;
    Graphics::Flush();
    Raw raw(textured);
    HostGLWindow* window = TheScene().window;
    raw.Frame(window, build);
    const bench::FrameRate rate;
    for (auto _ : state) raw.Frame(window, build);
    bench::CountFps(state);
    bench::CountVsTwin(state, name, rate.Fps(state), "builtins_vs_raw");
}

void BM_RawFrame_Rectangles(benchmark::State& state)
{
    const std::vector<Particle> particles = Particles();
    RunRawFrames(state, "rectangles", false, [&](Raw& raw) {
        for (const Particle& p : particles) raw.Upright(p.x, p.y, 4, 4, 0xFF000000u | uint32_t(p.colour));
    });
}
BENCHMARK(BM_RawFrame_Rectangles)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RawFrame_Sprites(benchmark::State& state)
{
    const std::vector<bench::Place> places = bench::Scatter(kSprites, kWidth, kHeight);
    RunRawFrames(state, "sprites", true, [&](Raw& raw) {
        for (const bench::Place& p : places) raw.Upright(p.x - 16, p.y - 16, 32, 32, ~0u);
    });
}
BENCHMARK(BM_RawFrame_Sprites)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RawFrame_TileMap(benchmark::State& state)
{
    const std::vector<bench::Place> turned = bench::Scatter(kTurned, kWidth, kHeight, 99);
    float scroll = 0;
    RunRawFrames(state, "tile map", true, [&](Raw& raw) {
        for (int row = 0; row < kMapRows; ++row)
            for (int column = 0; column < kMapColumns; ++column)
                raw.Upright(float(column * kTileSide) - scroll, float(row * kTileSide), kTileSide, kTileSide, ~0u);
        int i = 0;
        for (const bench::Place& p : turned) {
            const float a = float((i++ * 7) % 360) * 3.1415927f / 180.0f, s = std::sin(a), k = std::cos(a);
            const float lx[4] = {-8, 8, 8, -8}, ly[4] = {-8, -8, 8, 8};  // half of 32 x 32
            float x[4], y[4];
            for (int c = 0; c < 4; ++c) x[c] = p.x + lx[c] * k + ly[c] * s, y[c] = p.y - lx[c] * s + ly[c] * k;
            raw.Quad(x, y, ~0u);
        }
        scroll = scroll >= kTileSide - 1 ? 0 : scroll + 1;
    });
}
BENCHMARK(BM_RawFrame_TileMap)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

}  // namespace draw_builtins_bench
