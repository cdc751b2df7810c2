// Whole frames of a running room through the frame loop: one instance whose
// draw event fills 2,000 rectangles and writes 200 lines of text, drawn into
// the application surface and copied to an 800 x 600 window, presented and
// waited for. Frames per second is items per second. Run with
// SDL_VIDEODRIVER=offscreen.
//
// BM_RawRectangles draws the same 2,000 rectangles straight through OpenGL
// from one array built beforehand, one draw a frame with a bare shader,
// waited for the same way: the yardstick for
// BM_RoomFrame_Rectangles. It runs last, as it changes the context's state
// behind the renderer's back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "gamedata/GameDataWriter.h"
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

void DrawFrame(CInstance*, CInstance*)
{
    for (const Rect& r : g_rects) GR_Draw_Rectangle_Ext(r.x1, r.y1, r.x2, r.y2, r.colour, r.colour, r.colour, r.colour, false);
    if (!g_drawText) return;
    char line[64];
    for (int i = 0; i < kTextLines; ++i) {
        std::snprintf(line, sizeof line, "Line %d of the frame: 0123456789", i);
        GR_Text_Draw(float(8 + (i / 50) * 200), float(8 + (i % 50) * 12), line, -1, -1);
    }
}

ZTHVLFuncs g_funcs[] = {{"hvl_Object_obj_bench_Draw_0", reinterpret_cast<PFUNC_ZTScript>(&DrawFrame), nullptr}};

class Game {
public:
    static Game& Get()
    {
        static Game game;
        return game;
    }
    bool ok = false;

private:
    Game()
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

void Frames(benchmark::State& state, bool text)
{
    Game& game = Game::Get();
    if (!game.ok) {
        state.SkipWithError("no OpenGL context or the game did not start");
        return;
    }
    g_drawText = text;
    uint8_t pixel[4];
    for (auto _ : state) {
        MainLoop_Process();
        // Wait for the frame to be drawn, as a present does.
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RoomFrame_Rectangles(benchmark::State& state) { Frames(state, false); }
BENCHMARK(BM_RoomFrame_Rectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoomFrame_RectanglesAndText(benchmark::State& state) { Frames(state, true); }
BENCHMARK(BM_RoomFrame_RectanglesAndText)->Unit(benchmark::kMillisecond)->UseRealTime();

uint32_t Compile(uint32_t kind, const char* source)
{
    const uint32_t shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    return shader;
}

struct RawVertex {
    float x, y, z;
    uint32_t colour;
};

void BM_RawRectangles(benchmark::State& state)
{
    Game& game = Game::Get();
    if (!game.ok) {
        state.SkipWithError("no OpenGL context or the game did not start");
        return;
    }
    Graphics::Flush();
    const uint32_t program = gl.CreateProgram();
    gl.AttachShader(program, Compile(zgl::VERTEX_SHADER,
                                     "attribute vec3 p; attribute vec4 c; uniform mat4 m; varying vec4 vc;"
                                     "void main() { gl_Position = m * vec4(p, 1.0); vc = c; }"));
    gl.AttachShader(program, Compile(zgl::FRAGMENT_SHADER, "varying vec4 vc; void main() { gl_FragColor = vc; }"));
    gl.LinkProgram(program);
    gl.UseProgram(program);
    const float ortho[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    gl.UniformMatrix4fv(gl.GetUniformLocation(program, "m"), 1, 0, ortho);
    gl.BindFramebuffer(zgl::FRAMEBUFFER, 0);
    gl.Disable(zgl::DEPTH_TEST);
    gl.Disable(zgl::SCISSOR_TEST);
    gl.Disable(zgl::STENCIL_TEST);
    gl.Disable(zgl::CULL_FACE);
    gl.ColorMask(1, 1, 1, 1);
    gl.Enable(zgl::BLEND);
    gl.BlendFunc(zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA);
    gl.Viewport(0, 0, kWidth, kHeight);

    // Each rectangle as two triangles over the pixels the room's covers.
    std::vector<RawVertex> vertices;
    for (const Rect& r : g_rects) {
        const float x2 = r.x2 + 1, y2 = r.y2 + 1;
        const RawVertex tl{r.x1, r.y1, 0, r.colour}, tr{x2, r.y1, 0, r.colour}, br{x2, y2, 0, r.colour},
            bl{r.x1, y2, 0, r.colour};
        vertices.insert(vertices.end(), {tl, tr, br, br, bl, tl});
    }
    uint32_t buffer = 0;
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(zgl::ARRAY_BUFFER, buffer);
    const int32_t attributes[2] = {gl.GetAttribLocation(program, "p"), gl.GetAttribLocation(program, "c")};
    for (int32_t a : attributes) gl.EnableVertexAttribArray(uint32_t(a));
    auto frame = [&] {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
        gl.BufferData(zgl::ARRAY_BUFFER, ptrdiff_t(vertices.size() * sizeof(RawVertex)), vertices.data(),
                      zgl::STREAM_DRAW);
        gl.VertexAttribPointer(uint32_t(attributes[0]), 3, zgl::FLOAT, 0, sizeof(RawVertex), nullptr);
        gl.VertexAttribPointer(uint32_t(attributes[1]), 4, zgl::UNSIGNED_BYTE, 1, sizeof(RawVertex),
                               reinterpret_cast<const void*>(12));
        gl.DrawArrays(zgl::TRIANGLES, 0, int32_t(vertices.size()));
        // Wait for the frame to be drawn, as the room's frames do.
        uint8_t pixel[4];
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel[0]);
    };
    frame();
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    for (int32_t a : attributes) gl.DisableVertexAttribArray(uint32_t(a));
    gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
    gl.DeleteBuffers(1, &buffer);
    gl.UseProgram(0);
    gl.DeleteProgram(program);
}
BENCHMARK(BM_RawRectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
