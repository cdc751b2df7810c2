// The performance overlay's frame timing: each frame is measured in named,
// coloured blocks opened and closed around its stages, and the frame-rate
// statistics are kept from them.
#pragma once

#include <cstdint>

class GraphicsPerf {
public:
    static void Init();
    static void Quit();
    // Empties the blocks, records the frame start and opens block 0, "Total".
    static void BeginFrame();
    // Closes the innermost open block and keeps the frame's statistics.
    static void EndFrame();
    // Opens a block (and the frame first when none is open); ignored once
    // the frame has used every block.
    static void Push(uint32_t colour, const char* name);
    // Closes the innermost open block; nothing when none is open.
    static void Pop();
    // Overlay drawing in window pixels, y down, over whatever the frame set
    // up; End puts the states and matrices back.
    static void BeginDebugDraw();
    static void EndDebugDraw();

    static int64_t ms_Time;            // the frame's start
    static float ms_Resolution;        // microseconds across the window's width
    static int32_t ms_frameCount;      // frames ended so far
    static int32_t ms_minFPS;
    static int32_t ms_maxFPS;
    static int32_t ms_avgFPS;
    static int64_t ms_TimingOverflow;  // microseconds added to the frame time (the last present)
    static uint32_t ms_DisplayFlags;
    static float ms_heightFont;
};

struct TimingBlock {
    int64_t start;
    int64_t end;
    uint32_t colour;   // 0xAABBGGRR
    const char* name;
};

constexpr int MAX_TIMING_BLOCKS = 1024;
extern TimingBlock TimingData[MAX_TIMING_BLOCKS];
extern int32_t g_PerfCurrentBlock;   // blocks used this frame
extern float g_curRoomFPS;           // the last frame's rate
