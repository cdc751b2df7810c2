// The performance overlay: each frame is measured in named, coloured blocks
// opened and closed around its stages, the frame-rate statistics are kept
// from them, and by the display flags a timing bar, a frame-rate line, a
// version banner with a small menu and the audio and texture-group displays
// are drawn over the game in the built-in debug font.
#pragma once

#include <cstdint>

class Texture;
struct SVertexXYZCUV;

// Display flags.
enum : uint32_t {
    ePerf_VersionBanner = 0x01,   // the banner with "CLOSE"
    ePerf_TimingBar = 0x02,       // the timing bar and the frame-rate line
    ePerf_Menu = 0x08,            // the "FPS" / "AUDIO" menu on the banner
    ePerf_AudioDebug = 0x10,
    ePerf_AudioSyncDebug = 0x20,
    ePerf_TextureGroupDebug = 0x80,
};

// An x that centres each line of oprintf_wrap.
constexpr int PERF_WRAP_CENTRE = int(0x81234567u);

class GraphicsPerf {
public:
    static void Init();
    static void Quit();
    // Empties the blocks, records the frame start, resets the batcher's
    // counters and opens block 0, "Total".
    static void BeginFrame();
    // Closes the innermost open block, keeps the frame's statistics, takes
    // the overlay's pointer input and draws what the display flags ask for.
    static void EndFrame();
    // Opens a block (and the frame first when none is open); ignored once
    // the frame has used every block.
    static void Push(uint32_t colour, const char* name);
    // Closes the innermost open block; nothing when none is open.
    static void Pop();
    // Overlay drawing in window pixels, y down, over whatever the frame set
    // up, with the debug font bound; End puts the states and matrices back.
    static void BeginDebugDraw();
    static void EndDebugDraw();
    static void SetDebugFont();
    static void HandleInput();

    // --- displays
    static void BuildPerfDisplay();
    static void DisplayFPS(int fps);
    static void DisplayVersionInfo();
    static void DisplayAudio();
    static void DisplayAudioSync();
    static void DisplayTexGroup();
    static void DisplayConsole();
    static void DisplayXBGameChat();
    static void GenerateMemoryPerf();
    // Fills six vertices with the bar after the last one; returns the next six.
    static SVertexXYZCUV* AddMemoryBar(int64_t size, uint32_t colour, SVertexXYZCUV* vertices);

    // --- text in the debug font; each returns the printed width in pixels
    static int Print(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text, int count);
    static int printf(int x, int y, uint32_t colour, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Centred in [0, width].
    static int cprintf(int y, int width, uint32_t colour, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Outlined: the text in the outline colour one pixel off on each
    // diagonal, then in the colour; the width + 2.
    static int oprintf(int x, int y, uint32_t outline, uint32_t colour, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // oprintf centred on the device by the width of the format text itself.
    static int coprintf(int y, uint32_t outline, uint32_t colour, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Word-wrapped to the device width; x = PERF_WRAP_CENTRE centres each
    // line. The width of the last line.
    static int oprintf_wrap(int x, int y, uint32_t outline, uint32_t colour, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // As oprintf_wrap, with a format whose bytes are stored XOR-ed with
    // PERF_FORMAT_KEY.
    static int oprintf_wrap_decode(int x, int y, uint32_t outline, uint32_t colour, const char* scrambled, ...);
    // A filled rectangle in window pixels, colour 0xAABBGGRR.
    static void RenderRectangle(int x, int y, int width, int height, uint32_t colour);
    // Summed glyph widths of at most n characters; tabs are not expanded.
    static int strwidth(const char* text, int n);

    static int64_t ms_Time;            // the frame's start
    static float ms_Resolution;        // microseconds across the window's width
    static int32_t ms_frameCount;      // frames ended so far
    static int32_t ms_minFPS;
    static int32_t ms_maxFPS;
    static int32_t ms_avgFPS;
    static int64_t ms_TimingOverflow;  // microseconds added to the frame time (the last present)
    static uint32_t ms_DisplayFlags;
    static float ms_heightFont;        // line height of the debug font
};

// Closes a performance marker on every way out of a scope.
class PerfMarker {
public:
    PerfMarker(uint32_t colour, const char* name) { GraphicsPerf::Push(colour, name); }
    ~PerfMarker() { GraphicsPerf::Pop(); }
    PerfMarker(const PerfMarker&) = delete;
    PerfMarker& operator=(const PerfMarker&) = delete;
};

// One quad of the timing bar from x0 to x1.
void AddPerfBar(SVertexXYZCUV* vertices, uint32_t colour, float x0, float x1);
// The overlay pointer lies strictly inside the rectangle.
bool CheckInRect(int x, int y, int width, int height);
// Takes the current tap (the overlay pointer) into a tap sequence whose
// progress is step; true when the tap completes it.
bool CheckSequence(int32_t& step, const uint32_t* table, int length);

// A tap-sequence step: the target cell of the 10 x 10 grid over the drawing
// region and how many cells off a tap may land.
constexpr uint32_t PerfTapStep(uint32_t column, uint32_t row, uint32_t tolerance)
{
    return column | row << 8 | tolerance << 16;
}
// The taps that show the banner, and with the banner shown the menu.
extern const uint32_t g_PerfBannerTaps[7];
extern const uint32_t g_PerfMenuTaps[8];

// The byte a scrambled wrap format is XOR-ed with, byte by byte. No text
// byte below 0x80 scrambles to 0, so the scrambled text keeps its
// terminator as is.
constexpr uint8_t PERF_FORMAT_KEY = 0xA5;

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
extern Texture* g_pDebugFont;        // the debug font's sheet, built-in image 15
extern int32_t g_PerfPosX, g_PerfPosY;  // the overlay pointer
extern int32_t g_PerfDebugCount;     // progress through the current tap sequence
extern int32_t g_MaxMemory;          // bytes across the memory bars
extern float g_LastBarEdge;
extern int32_t g_MemoryPrims;

// The batcher's per-frame counters that the batcher does not keep itself.
extern int32_t g_numAllocVerts, g_numAVvertbuff, g_numAVlastpt, g_numAVlasttex, g_numAVlastvertsize,
    g_numAVtristrip, g_numAVtrifan, g_numAVlinestrip, g_numAVoutofspace, g_numAVchangeflags, g_numAVsampflags;
