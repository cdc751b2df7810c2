// One frame of the calculator's main screen with ten written entries: the
// draw event (menu column, top bar, hour grid, mini grid, upkeep) and the
// Draw End axis lines, drawn into a real OpenGL context when the host has
// one. Beside it the hour grid section alone, the frame's largest part.
// Each is drawn into a 64 x 64 view, where the window clips nearly all of
// it and what is left is the cost of the calls, and into the calculator's
// own 1800 x 1000 window, where the pixels are filled too. Drawn, the
// counter vs_undrawn is this thread's CPU time a frame over that of the same
// frames with the drawing context put aside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "Files/Graphics/Graphics_Window.h"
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

template <typename Body>
void RunFrames(benchmark::State& state, Body body)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    test_support::GLWindow window;
    const bool drawing = window.Open(width, height);
    if (drawing) window.Reset();
    Calculator calculator;
    calculator.Start();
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
    }
    state.SetLabel(drawing ? "drawn" : "no drawing context");
    calculator.Stop();
    if (drawing) window.Close();
}

void BM_MainScreenFrameTenEntries(benchmark::State& state)
{
    RunFrames(state, [](Calculator& c) { c.Frame(); });
}
BENCHMARK(BM_MainScreenFrameTenEntries)->Args({64, 64})->Args({1800, 1000})->Unit(benchmark::kMicrosecond);

void BM_HourGridSectionTenEntries(benchmark::State& state)
{
    RunFrames(state, [](Calculator& c) { c.HourGrid(); });
}
BENCHMARK(BM_HourGridSectionTenEntries)->Args({64, 64})->Args({1800, 1000})->Unit(benchmark::kMicrosecond);

}  // namespace
