// Whole frames of a running room through the frame loop: one instance whose
// draw event fills 2,000 rectangles and writes 200 lines of text, drawn into
// the application surface and copied to an 800 x 600 window, presented and
// waited for. Frames per second is items per second. Run with
// SDL_VIDEODRIVER=offscreen. The rectangles' colours change from one frame
// to the next, as a game's drawing does, so that no frame repeats the last.
//
// BM_RawRectangles draws the same 2,000 rectangles straight through OpenGL,
// one buffer and one draw a frame with a bare shader, waited for the same
// way: the yardstick for BM_RoomFrame_Rectangles. With argument 1 it draws
// them into an 800 x 600 texture and copies that to the window with blending
// off, the pixels the room's application surface costs; with 0 it draws them
// into the window, which shows what the surface costs. Its "room_vs_raw" is
// BM_RoomFrame_Rectangles' frame rate in the same run over its own. It runs
// after the room's frames, as it changes the context's state behind the
// renderer's back. BM_RoomAndRawInTurns then draws the room's frames and the
// twin's in turns, putting back what the renderer's records assume before
// each of the room's, and gives the median of the ratios of neighbouring
// turns: on a shared host whose cores change speed from second to second it
// is the steadier of the two. Its argument 0 compares the two straight to the
// window, the room with its application surface turned off. Its "vs_raw_q1"
// and "vs_raw_q3" give the spread of the turns' ratios, and "cpu_vs_raw" the
// ratio of the work, the process's CPU time a frame on each side. On a
// loaded host the renderer's threads wait for cores far longer than their
// work grows (its frames then take about one thread's worth of CPU time
// however many threads it has), and the share a process gets drifts from one
// second to the next: the ratio of runs a second apart, BM_RawRectangles',
// swings by a third either way there, while the turns' holds.
//
// BM_SurfacePass times the application surface's pass to the window alone.
//
// On the software renderer most of a frame's work is done by the driver's
// own threads: the CPU column counts every thread of the process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "gamedata/GameDataWriter.h"
#include "bench_support.h"
#include "host/host_gl.h"
#include "support/one_drawer_game.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kRectangles = 2000, kTextLines = 200;

struct Rect {
    float x1, y1, x2, y2;
    uint32_t colour;
};
std::vector<Rect> g_rects;
bool g_drawText = true;
// Flips the lowest bit of red in every rectangle's colour each frame.
uint32_t g_tint = 0;

void DrawFrame(CInstance*, CInstance*)
{
    g_tint ^= 1;
    for (const Rect& r : g_rects) {
        const uint32_t colour = r.colour ^ g_tint;
        GR_Draw_Rectangle_Ext(r.x1, r.y1, r.x2, r.y2, colour, colour, colour, colour, false);
    }
    if (!g_drawText) return;
    char line[64];
    for (int i = 0; i < kTextLines; ++i) {
        std::snprintf(line, sizeof line, "Line %d of the frame: 0123456789", i);
        GR_Text_Draw(float(8 + (i / 50) * 200), float(8 + (i % 50) * 12), line, -1, -1);
    }
}

ZTHVLFuncs g_funcs[] = {{"hvl_Object_obj_bench_Draw_0", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&DrawFrame)), nullptr}};

class DrawnRoomGame {
public:
    static DrawnRoomGame& Get()
    {
        static DrawnRoomGame game;
        return game;
    }
    bool ok = false;

private:
    DrawnRoomGame()
    {
        MemoryManager::Init();
        m_window = Host_GL_OpenWindow("bench", kWidth, kHeight, false);
        if (m_window == nullptr || !OpenGL_Init()) return;
        g_GraphicsInitialised = true;
        g_UsingGL2 = 1;
        g_DeviceWidth = g_ClientWidth = kWidth;
        g_DeviceHeight = g_ClientHeight = kHeight;
        InitVertexBuilderResources();
        InitTextureResources();
        g_States.Reset();
        g_States.Force();

        uint32_t seed = 12345;
        auto next = [&seed](int range) {
            seed = seed * 1664525u + 1013904223u;
            return float((seed >> 8) % uint32_t(range));
        };
        for (int i = 0; i < kRectangles; ++i) {
            const float x = next(kWidth - 32), y = next(kHeight - 32);
            g_rects.push_back({x, y, x + 4 + next(28), y + 4 + next(28), 0xFF000000u | uint32_t(next(0xFFFFFF))});
        }

        gamedata::GameDataWriter w;
        test_support::MakeOneDrawerGame(w, "obj_bench", "rm_bench", kWidth, kHeight);
        m_image = w.Build();

        m_vars.nFunctions = 1;
        m_vars.pCompiledFunctions = g_funcs;
        g_pLLVMVars = &m_vars;
        g_fZTC = true;
        g_bRoomSpeedSync = false;
        INITIALIZE_Run_Global();
        New_Room = ROOM_NONE;
        Room_Set_maxid(100000);
        const auto size = uint32_t(m_image.size());
        if (!GetResolution(m_image.data(), size) || !LoadGameData(m_image.data(), size)) return;
        g_pLLVMVars = &m_vars;
        g_DeviceWidth = g_ClientWidth = kWidth;
        g_DeviceHeight = g_ClientHeight = kHeight;
        Game_Prepare();
        // The device's solid white texture, which the runner makes as it
        // opens the device and shapes draw with.
        _CreateBlankTexture();
        GR_SaveRenderStates();
        Run_Start();
        ok = Run_Running;
    }

    HostGLWindow* m_window = nullptr;
    std::vector<uint8_t> m_image;
    SLLVMVars m_vars{};
};

// Waits for the frame to be drawn, as a present does.
void WaitForDrawing()
{
    uint8_t pixel[4];
    gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

// The frames after an untimed first, which builds the driver's shaders (and
// the room's surface); their frame rate.
template <typename Frame>
double TimedFrames(benchmark::State& state, Frame&& frame)
{
    frame();
    const bench::FrameRate rate;
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations());
    bench::CountFps(state);
    return rate.Fps(state);
}

void Frames(benchmark::State& state, bool text)
{
    DrawnRoomGame& game = DrawnRoomGame::Get();
    if (!game.ok) {
        state.SkipWithError("no OpenGL context or the game did not start");
        return;
    }
    g_drawText = text;
    const double fps = TimedFrames(state, [] {
        MainLoop_Process();
        WaitForDrawing();
    });
    if (!text) bench::KeepFps("room rectangles", fps);
}

void BM_RoomFrame_Rectangles(benchmark::State& state) { Frames(state, false); }
BENCHMARK(BM_RoomFrame_Rectangles)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RoomFrame_RectanglesAndText(benchmark::State& state) { Frames(state, true); }
BENCHMARK(BM_RoomFrame_RectanglesAndText)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The application surface's pass alone, frame after frame: the surface
// stretched over the window with blending off, as the room's frames end.
// Argument 1 is the pass itself, which copies the texels through the copy
// shader; 0 draws the same quad through the textured shader, white at full
// alpha, the road the pass took before, and gives "copy_vs_textured": the
// pass's frame rate over its own.
void BM_SurfacePass(benchmark::State& state)
{
    DrawnRoomGame& game = DrawnRoomGame::Get();
    // The room's first frame makes the surface.
    if (game.ok && g_ApplicationSurface < 0) MainLoop_Process();
    if (!game.ok || g_ApplicationSurface < 0) {
        state.SkipWithError("no OpenGL context, or no application surface");
        return;
    }
    const bool copy = state.range(0) != 0;
    const double fps = TimedFrames(state, [copy] {
        if (copy) {
            RenderSurface_AspectAdjusted(g_ApplicationSurface, 0, 0, kWidth, kHeight, false, false, true);
        } else {
            Graphics::SetRenderState(eRS_AlphaBlendEnable, 0);
            GR_Surface_DrawStretched(g_ApplicationSurface, 0, 0, kWidth, kHeight, 0xFFFFFF, 1.0f);
            Graphics::Flush();
            g_States.Force();
        }
        WaitForDrawing();
    });
    if (copy) bench::KeepFps("surface pass", fps);
    else bench::CountVsTwin(state, "surface pass", fps, "copy_vs_textured");
}
BENCHMARK(BM_SurfacePass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

uint32_t Link(const char* vertex, const char* fragment)
{
    const uint32_t program = gl.CreateProgram();
    gl.AttachShader(program, bench::CompileShader(zgl::VERTEX_SHADER, vertex));
    gl.AttachShader(program, bench::CompileShader(zgl::FRAGMENT_SHADER, fragment));
    gl.LinkProgram(program);
    return program;
}

struct RawVertex {
    float x, y, z;
    uint32_t colour;
};

struct CopyVertex {
    float x, y, u, v;
};

// The same rectangles straight through OpenGL, one buffer and one draw a
// frame with a bare shader, into an 800 x 600 texture copied to the window
// with blending off, or into the window.
class RawTwin {
public:
    explicit RawTwin(bool throughTarget)
        : m_throughTarget(throughTarget)
    {
        Graphics::Flush();
        m_program = Link("attribute vec3 p; attribute vec4 c; uniform mat4 m; varying vec4 vc;"
                         "void main() { gl_Position = m * vec4(p, 1.0); vc = c; }",
                         "varying vec4 vc; void main() { gl_FragColor = vc; }");
        m_copy = Link("attribute vec2 p; attribute vec2 t; varying vec2 vt;"
                      "void main() { gl_Position = vec4(p, 0.0, 1.0); vt = t; }",
                      "uniform sampler2D s; varying vec2 vt; void main() { gl_FragColor = texture2D(s, vt); }");
        gl.UseProgram(m_copy);
        gl.Uniform1i(gl.GetUniformLocation(m_copy, "s"), 0);
        gl.UseProgram(m_program);
        const float ortho[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
        gl.UniformMatrix4fv(gl.GetUniformLocation(m_program, "m"), 1, 0, ortho);
        SetStates();

        gl.GenTextures(1, &m_texture);
        gl.ActiveTexture(zgl::TEXTURE0);
        gl.BindTexture(zgl::TEXTURE_2D, m_texture);
        gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, zgl::NEAREST);
        gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, zgl::NEAREST);
        gl.TexImage2D(zgl::TEXTURE_2D, 0, zgl::RGBA8, kWidth, kHeight, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, nullptr);
        gl.GenFramebuffersEXT(1, &m_target);
        gl.BindFramebufferEXT(zgl::FRAMEBUFFER, m_target);
        gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, m_texture, 0);
        m_complete = gl.CheckFramebufferStatusEXT(zgl::FRAMEBUFFER) == zgl::FRAMEBUFFER_COMPLETE;
        gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);

        gl.GenBuffers(2, m_buffers);
        // The whole window from the whole target.
        const CopyVertex quad[6] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1},
                                    {1, 1, 1, 1},   {-1, 1, 0, 1}, {-1, -1, 0, 0}};
        gl.BindBuffer(zgl::ARRAY_BUFFER, m_buffers[1]);
        gl.BufferData(zgl::ARRAY_BUFFER, sizeof quad, quad, zgl::STATIC_DRAW);
        m_attributes[0] = gl.GetAttribLocation(m_program, "p");
        m_attributes[1] = gl.GetAttribLocation(m_program, "c");
        m_copyAttributes[0] = gl.GetAttribLocation(m_copy, "p");
        m_copyAttributes[1] = gl.GetAttribLocation(m_copy, "t");
    }

    ~RawTwin()
    {
        gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
        gl.DeleteBuffers(2, m_buffers);
        gl.DeleteFramebuffersEXT(1, &m_target);
        gl.DeleteTextures(1, &m_texture);
        gl.UseProgram(0);
        gl.DeleteProgram(m_program);
        gl.DeleteProgram(m_copy);
    }

    RawTwin(const RawTwin&) = delete;
    RawTwin& operator=(const RawTwin&) = delete;

    bool Complete() const { return m_complete; }

    // What the renderer leaves set that the frames rely on.
    static void SetStates()
    {
        gl.Disable(zgl::DEPTH_TEST);
        gl.Disable(zgl::SCISSOR_TEST);
        gl.Disable(zgl::STENCIL_TEST);
        gl.Disable(zgl::CULL_FACE);
        gl.ColorMask(1, 1, 1, 1);
        gl.BlendFunc(zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA);
        gl.Viewport(0, 0, kWidth, kHeight);
        gl.ActiveTexture(zgl::TEXTURE0);
    }

    // Each rectangle as two triangles over the pixels the room's covers,
    // written again every frame with that frame's colours.
    void Frame()
    {
        m_tint ^= 1;
        m_vertices.clear();
        for (const Rect& r : g_rects) {
            const float x2 = r.x2 + 1, y2 = r.y2 + 1;
            const uint32_t c = r.colour ^ m_tint;
            const RawVertex tl{r.x1, r.y1, 0, c}, tr{x2, r.y1, 0, c}, br{x2, y2, 0, c}, bl{r.x1, y2, 0, c};
            m_vertices.insert(m_vertices.end(), {tl, tr, br, br, bl, tl});
        }
        // The target is not sampled while it is drawn into.
        gl.BindTexture(zgl::TEXTURE_2D, 0);
        gl.BindFramebufferEXT(zgl::FRAMEBUFFER, m_throughTarget ? m_target : 0);
        // The room's colour.
        gl.ClearColor(192.0f / 255, 192.0f / 255, 192.0f / 255, 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
        gl.Enable(zgl::BLEND);
        gl.UseProgram(m_program);
        gl.BindBuffer(zgl::ARRAY_BUFFER, m_buffers[0]);
        gl.BufferData(zgl::ARRAY_BUFFER, ptrdiff_t(m_vertices.size() * sizeof(RawVertex)), m_vertices.data(),
                      zgl::STREAM_DRAW);
        for (int32_t a : m_attributes) gl.EnableVertexAttribArray(uint32_t(a));
        gl.VertexAttribPointer(uint32_t(m_attributes[0]), 3, zgl::FLOAT, 0, sizeof(RawVertex), nullptr);
        gl.VertexAttribPointer(uint32_t(m_attributes[1]), 4, zgl::UNSIGNED_BYTE, 1, sizeof(RawVertex),
                               reinterpret_cast<const void*>(12));
        gl.DrawArrays(zgl::TRIANGLES, 0, int32_t(m_vertices.size()));
        for (int32_t a : m_attributes) gl.DisableVertexAttribArray(uint32_t(a));
        if (m_throughTarget) {
            gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
            gl.Disable(zgl::BLEND);
            gl.UseProgram(m_copy);
            gl.BindTexture(zgl::TEXTURE_2D, m_texture);
            gl.BindBuffer(zgl::ARRAY_BUFFER, m_buffers[1]);
            for (int32_t a : m_copyAttributes) gl.EnableVertexAttribArray(uint32_t(a));
            gl.VertexAttribPointer(uint32_t(m_copyAttributes[0]), 2, zgl::FLOAT, 0, sizeof(CopyVertex), nullptr);
            gl.VertexAttribPointer(uint32_t(m_copyAttributes[1]), 2, zgl::FLOAT, 0, sizeof(CopyVertex),
                                   reinterpret_cast<const void*>(8));
            gl.DrawArrays(zgl::TRIANGLES, 0, 6);
            for (int32_t a : m_copyAttributes) gl.DisableVertexAttribArray(uint32_t(a));
        }
        WaitForDrawing();
    }

    // Puts back what the renderer's records say the context holds: its
    // frames may follow.
    static void HandBack()
    {
        gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
        gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
        gl.UseProgram(0);
        g_currentNativeShaderID = 0;
        gl.BindTexture(zgl::TEXTURE_2D, 0);
        _InvalidateTextureState();
        ForgetVertexArrayPointers();
        g_States.Force();
    }

private:
    bool m_throughTarget;
    bool m_complete = false;
    uint32_t m_program = 0, m_copy = 0, m_texture = 0, m_target = 0;
    uint32_t m_buffers[2] = {};
    int32_t m_attributes[2] = {}, m_copyAttributes[2] = {};
    std::vector<RawVertex> m_vertices;
    uint32_t m_tint = 0;
};

void BM_RawRectangles(benchmark::State& state)
{
    DrawnRoomGame& game = DrawnRoomGame::Get();
    if (!game.ok) {
        state.SkipWithError("no OpenGL context or the game did not start");
        return;
    }
    RawTwin twin(state.range(0) != 0);
    if (!twin.Complete()) {
        state.SkipWithError("no texture to draw into");
        return;
    }
    const double fps = TimedFrames(state, [&] { twin.Frame(); });
    bench::CountVsTwin(state, "room rectangles", fps, "room_vs_raw");
}
BENCHMARK(BM_RawRectangles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The room's frames and the twin's in turns of kFramesATurn each, so that a
// core whose speed drifts over seconds slows both alike: "room_vs_raw" is the
// median over the turns of the room's frame rate over the twin's in the turn
// beside it. With argument 1 both draw through a texture (the room through
// its application surface); with 0 both draw straight into the window, the
// room with its application surface turned off.
void BM_RoomAndRawInTurns(benchmark::State& state)
{
    constexpr int kTurns = 15, kFramesATurn = 15;
    DrawnRoomGame& game = DrawnRoomGame::Get();
    if (!game.ok) {
        state.SkipWithError("no OpenGL context or the game did not start");
        return;
    }
    const bool throughTarget = state.range(0) != 0;
    g_drawText = false;
    RawTwin twin(throughTarget);
    if (!twin.Complete()) {
        state.SkipWithError("no texture to draw into");
        return;
    }
    auto roomFrame = [] {
        MainLoop_Process();
        WaitForDrawing();
    };
    // Milliseconds a frame of a turn, on the clock and in the process's CPU
    // time (every thread's, the renderer's included).
    struct Turn {
        double ms, cpuMs;
    };
    const auto cpuMsNow = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    const auto turnOf = [&](auto&& frames) {
        frames();  // untimed: the first after the other side's turn
        const double cpuStart = cpuMsNow();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFramesATurn; ++i) frames();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return Turn{ms / kFramesATurn, (cpuMsNow() - cpuStart) / kFramesATurn};
    };
    const bool surface = g_AppSurfaceEnabled;
    std::vector<double> room, raw, ratio, cpuRatio;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            RawTwin::HandBack();
            g_AppSurfaceEnabled = throughTarget;
            const Turn r = turnOf(roomFrame);
            RawTwin::SetStates();
            const Turn t = turnOf([&] { twin.Frame(); });
            room.push_back(r.ms), raw.push_back(t.ms), ratio.push_back(t.ms / r.ms);
            cpuRatio.push_back(t.cpuMs / r.cpuMs);
        }
    }
    RawTwin::HandBack();
    g_AppSurfaceEnabled = surface;
    // The value a fraction of the way through the sorted turns.
    const auto at = [](std::vector<double> v, double fraction) {
        std::sort(v.begin(), v.end());
        return v[size_t(fraction * double(v.size() - 1) + 0.5)];
    };
    state.counters["room_ms"] = at(room, 0.5);
    state.counters["raw_ms"] = at(raw, 0.5);
    state.counters["room_vs_raw"] = at(ratio, 0.5);
    // The spread of the turns' ratios: the quarter of them lowest and highest.
    state.counters["vs_raw_q1"] = at(ratio, 0.25);
    state.counters["vs_raw_q3"] = at(ratio, 0.75);
    // The work's ratio: the CPU time of the twin's frame over the room's,
    // which a wait for a core does not change.
    state.counters["cpu_vs_raw"] = at(cpuRatio, 0.5);
}
BENCHMARK(BM_RoomAndRawInTurns)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
