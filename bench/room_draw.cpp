// Whole frames of a running room through the frame loop: one instance whose
// draw event fills 2,000 rectangles and writes 200 lines of text, drawn into
// the application surface and copied to an 800 x 600 window, presented and
// waited for. Frames per second is items per second. Run with
// SDL_VIDEODRIVER=offscreen.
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

}  // namespace
