#include "Files/Debug/GraphicsPerf.h"

#include "Files/Runner/Runner_Pending.h"

int64_t GraphicsPerf::ms_Time = 0;
float GraphicsPerf::ms_Resolution = 66666.664f;
int32_t GraphicsPerf::ms_frameCount = 0;
int32_t GraphicsPerf::ms_minFPS = 0x7FFFFFFF;
int32_t GraphicsPerf::ms_maxFPS = 0;
int32_t GraphicsPerf::ms_avgFPS = 0;
int64_t GraphicsPerf::ms_TimingOverflow = 0;
uint32_t GraphicsPerf::ms_DisplayFlags = 0;
float GraphicsPerf::ms_heightFont = 0.0f;

TimingBlock TimingData[MAX_TIMING_BLOCKS];
int32_t g_PerfCurrentBlock = 0;
float g_curRoomFPS = 0.0f;

namespace {

TimingBlock* TimingStack[MAX_TIMING_BLOCKS];
int32_t SP = 0;
bool g_BeginPerf = false;

}  // namespace

void GraphicsPerf::Init()
{
    ms_Resolution = 66666.664f;
    SP = 0;
    g_BeginPerf = false;
}

void GraphicsPerf::Quit() {}

void GraphicsPerf::BeginFrame()
{
    SP = 0;
    g_PerfCurrentBlock = 0;
    ms_Time = Timing_Time();
    g_BeginPerf = true;
    Push(0xFF000080, "Total");
}

void GraphicsPerf::Push(uint32_t colour, const char* name)
{
    if (!g_BeginPerf) BeginFrame();
    if (g_PerfCurrentBlock >= MAX_TIMING_BLOCKS) return;
    TimingBlock& block = TimingData[g_PerfCurrentBlock++];
    block.start = Timing_Time();
    block.end = block.start;
    block.colour = colour;
    block.name = name;
    TimingStack[SP++] = &block;
}

void GraphicsPerf::Pop()
{
    if (SP <= 0) return;
    TimingStack[--SP]->end = Timing_Time();
}

void GraphicsPerf::EndFrame()
{
    if (!g_BeginPerf) BeginFrame();
    if (SP > 0) Pop();
    SP = 0;
    const int64_t frameTime = TimingData[0].end - TimingData[0].start;
    if (ms_frameCount > 100) {
        const int64_t total = frameTime + ms_TimingOverflow;
        const int32_t rate = total > 0 ? int32_t(1000000 / total) : 0;
        if (rate < ms_minFPS) ms_minFPS = rate;
        if (rate > ms_maxFPS) ms_maxFPS = rate;
        ms_avgFPS = (rate + ms_avgFPS) / 2;
    }
    ++ms_frameCount;
    g_curRoomFPS = frameTime > 0 ? 1000000.0f / float(frameTime) : 0.0f;
    g_BeginPerf = false;
}
