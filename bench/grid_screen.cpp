// One frame of the calculator's main screen with ten written entries: the
// draw event (menu column, top bar, hour grid, mini grid, upkeep) and the
// Draw End axis lines, drawn into a real OpenGL context when the host has
// one. Beside it the hour grid section alone, the frame's largest part.
// Each is drawn into a 64 x 64 view, where the window clips nearly all of
// it and what is left is the cost of the calls, and into the calculator's
// own 1800 x 1000 window, where the pixels are filled too. Drawn, the
// counter vs_undrawn is this thread's CPU time a frame over that of the same
// frames with the drawing context put aside, and undrawn_us that time.
//
// BM_MainScreenFrameReused draws the frame into a surface of the window's
// size as the room draw draws the application surface, so that every frame
// after the first repeats the last and is reused: its vs_undrawn is what the
// game's own frame costs with the reuse layer's recording and comparing on
// top, and "reused" the share of its frames that were. With repeats 0 the
// hour grid's batches are built every frame (the plain twin of their repeats).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/RepeatedBatchesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Run/Run_Handlers.h"
#include "project/Project_Screen.h"
#include "project/calculator_fixture.h"
#include "support/gl_window.h"

namespace {

// The loaded calculator after its first start, with ten entries listed.
class Calculator : public calculator_test::CalculatorTest {
public:
    void TestBody() override {}
    void Start()
    {
        SetUp();
        g_ClientWidth = 1800;
        g_ClientHeight = 1000;
        Create_Object_Lists();
        FirstStart();
        // The files as a calculator in use finds them: written long before.
        for (const auto& file : std::filesystem::directory_iterator(m_folder / "save"))
            std::filesystem::last_write_time(file.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        m_screen = Find(project::obj_grid);
        for (int i = 0; i < 10; ++i) {
            ZTRValue fields[] = {ZTRValue(1 + i % 5), ZTRValue(100), ZTRValue(i * 2.0), ZTRValue(1), ZTRValue(1)};
            Call(hvl_Script_scr_drug, m_screen, {fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
        HandleStep(0);
        Call(hvl_Script_scr_sum, m_screen);
        // Two frames settle the first load and the refresh.
        for (int frame = 0; frame < 2; ++frame) Frame();
        HandleStep(0);
    }
    void Stop() { TearDown(); }

    void Frame()
    {
        Perform_Event(m_screen, m_screen, EVENT_DRAW, 0);
        Perform_Event(m_screen, m_screen, EVENT_DRAW, EVENT_DRAW_END);
        Graphics::Flush();
    }
    void HourGrid()
    {
        project::DrawHourGrid(m_screen, m_screen);
        Graphics::Flush();
    }

private:
    static CInstance* Find(int object)
    {
        SWithIterator with;
        CInstance* inner = nullptr;
        CInstance* outer = nullptr;
        CInstance* found = ZTHVL_NewWithIteratorEx(&with, &inner, &outer, object) > 0 ? inner : nullptr;
        ZTHVL_DeleteWithIterator(&with, &inner, &outer);
        return found;
    }
    CInstance* m_screen = nullptr;
};

double ThreadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Before the frames are timed, prepare() runs; after them done(), while the
// context is still open.
template <typename Body, typename Prepare = void (*)(Calculator&), typename Done = void (*)()>
void RunFrames(benchmark::State& state, Body body, Prepare prepare = [](Calculator&) {}, Done done = [] {})
{
    const int width = int(state.range(0)), height = int(state.range(1));
    test_support::GLWindow window;
    const bool drawing = window.Open(width, height);
    if (drawing) window.Reset();
    Calculator calculator;
    calculator.Start();
    if (drawing) prepare(calculator);
    const int batches = g_numVertexBatches;
    const double start = ThreadSeconds();
    for (auto _ : state) {
        body(calculator);
        benchmark::ClobberMemory();
    }
    const double drawn = (ThreadSeconds() - start) / double(state.iterations());
    state.counters["batches"] =
        benchmark::Counter(g_numVertexBatches - batches, benchmark::Counter::kAvgIterations);
    if (drawing) {
        // The same frames with the drawing context put aside, as the no
        // context runs draw them: this thread's CPU time drawn over undrawn.
        const int64_t frames = std::min<int64_t>(state.iterations(), 200);
        g_GraphicsInitialised = false;
        const double undrawnStart = ThreadSeconds();
        for (int64_t i = 0; i < frames; ++i) body(calculator);
        const double undrawn = (ThreadSeconds() - undrawnStart) / double(frames);
        g_GraphicsInitialised = true;
        state.counters["vs_undrawn"] = drawn / undrawn;
        state.counters["undrawn_us"] = undrawn * 1e6;
    }
    state.SetLabel(drawing ? "drawn" : "no drawing context");
    done();
    calculator.Stop();
    if (drawing) window.Close();
}

void BM_MainScreenFrameTenEntries(benchmark::State& state)
{
    RunFrames(state, [](Calculator& c) { c.Frame(); });
}
BENCHMARK(BM_MainScreenFrameTenEntries)->Args({64, 64})->Args({1800, 1000})->Unit(benchmark::kMicrosecond);

// Repeats: the hour grid's columns sent again from the batches they made
// while their requests repeat; 0, the plain twin, builds them every frame.
void BM_MainScreenFrameReused(benchmark::State& state)
{
    Graphics::g_RepeatBatches = state.range(2) != 0;
    int surface = -1;
    int64_t seen = 0, reused = 0;
    const auto frame = [&](Calculator& c) {
        if (!g_GraphicsInitialised) {
            c.Frame();
            return;
        }
        FrameReuse::Segment segment(true);
        ZTHVL_surface_set_target_ext(0, surface);
        GR_Draw_Clear(0xFFFFFFFF);
        c.Frame();
        ZTHVL_surface_reset_target();
    };
    RunFrames(
        state, frame,
        [&](Calculator& c) {
            // The first two frames are drawn; the timed ones repeat them.
            surface = GR_Surface_Create(int(state.range(0)), int(state.range(1)), -1);
            for (int i = 0; i < 2; ++i) frame(c);
            seen = FrameReuse::FramesSeen(), reused = FrameReuse::FramesReused();
        },
        [&] {
            if (surface < 0) return;
            const int64_t frames = FrameReuse::FramesSeen() - seen;
            state.counters["reused"] = double(FrameReuse::FramesReused() - reused) / double(frames);
            GR_Surface_Free(surface, true);
        });
    Graphics::g_RepeatBatches = true;
}
BENCHMARK(BM_MainScreenFrameReused)
    ->ArgNames({"", "", "repeats"})
    ->Args({64, 64, 1})
    ->Args({1800, 1000, 1})
    ->Args({1800, 1000, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_HourGridSectionTenEntries(benchmark::State& state)
{
    RunFrames(state, [](Calculator& c) { c.HourGrid(); });
}
BENCHMARK(BM_HourGridSectionTenEntries)->Args({64, 64})->Args({1800, 1000})->Unit(benchmark::kMicrosecond);

}  // namespace
