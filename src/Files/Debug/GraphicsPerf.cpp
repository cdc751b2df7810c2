#include "Files/Debug/GraphicsPerf.h"

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Runner/Runner_Pending.h"
#include "Files/Time/Timing.h"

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

// What the overlay's drawing changes, kept to put back.
uint32_t g_OldZEnable, g_OldCullMode, g_OldLightingEnable, g_OldFogState;
ztMatrix g_old_projection, g_old_view;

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

void GraphicsPerf::BeginDebugDraw()
{
    g_States.SaveStates();
    g_OldZEnable = g_States.GetRenderState(eRS_ZEnable);
    g_OldCullMode = g_States.GetRenderState(eRS_CullMode);
    g_OldLightingEnable = g_States.GetRenderState(eRS_Lighting);
    g_OldFogState = g_States.GetRenderState(eRS_FogEnable);
    Graphics::GetMatrix(eMatrix_Projection, g_old_projection.m);
    Graphics::GetMatrix(eMatrix_View, g_old_view.m);
    g_ProjIsOrtho = true;
    g_ProjNear = 1.0f;
    g_ProjFar = 32000.0f;
    const int w = g_DeviceWidth > 0 ? g_DeviceWidth : 1, h = g_DeviceHeight > 0 ? g_DeviceHeight : 1;
    ztMatrix world, view, projection;
    world.SetIdentity();
    view.SetIdentity();
    view.m[12] = -float(w / 2) - 1.0f / float(w);
    view.m[13] = -float(h / 2) + 1.0f / float(h);
    view.m[14] = 16000.0f;
    ztMatrix::OrthoLH(projection, float(w), -float(h), 1.0f, 32000.0f);
    Graphics::SetMatrices(world.m, view.m, projection.m);
    g_States.SetRenderState(eRS_CullMode, 0);
    g_States.SetRenderState(eRS_ZEnable, 0);
    g_States.SetRenderState(eRS_Lighting, 0);
    g_States.SetRenderState(eRS_FogEnable, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
}

void GraphicsPerf::EndDebugDraw()
{
    Graphics::Flush();
    Graphics::SetTexture(0, nullptr);
    g_States.SetRenderState(eRS_CullMode, g_OldCullMode);
    g_States.SetRenderState(eRS_ZEnable, g_OldZEnable);
    g_States.SetRenderState(eRS_Lighting, g_OldLightingEnable);
    g_States.SetRenderState(eRS_FogEnable, g_OldFogState);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    Graphics::SetMatrices(nullptr, g_old_view.m, g_old_projection.m);
    g_States.RestoreStates();
}
