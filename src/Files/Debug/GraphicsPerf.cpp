/*
 * Times nested blocks of a frame and draws the debug overlay: timing and memory bars, a version
 * banner with a menu, audio and texture-group displays, and text. BeginFrame opens the "Total"
 * block, Push and Pop record blocks inside it, and EndFrame closes it, works out the rates,
 * handles taps and draws what ms_DisplayFlags asks for between BeginDebugDraw and EndDebugDraw.
 * Tap sequences on a ten by ten grid turn on the banner and then its menu. The formatting
 * functions share one buffer and end in Print, which turns characters into quads from the font
 * sheet.
 */
#include "Files/Debug/GraphicsPerf.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Font/Font_Builtin.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/Audio_Debug.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

int64_t GraphicsPerf::ms_Time = 0;
// Microseconds spanned by the full width of the timing bar: four frames at 60 a second.
float GraphicsPerf::ms_Resolution = 66666.664f;
int32_t GraphicsPerf::ms_frameCount = 0;
// Starts at the largest value so that the first measured rate replaces it.
int32_t GraphicsPerf::ms_minFPS = 0x7FFFFFFF;
int32_t GraphicsPerf::ms_maxFPS = 0;
int32_t GraphicsPerf::ms_avgFPS = 0;
int64_t GraphicsPerf::ms_TimingOverflow = 0;
uint32_t GraphicsPerf::ms_DisplayFlags = 0;
float GraphicsPerf::ms_heightFont = 0.0f;

TimingBlock TimingData[MAX_TIMING_BLOCKS];
int32_t g_PerfCurrentBlock = 0;
float g_curRoomFPS = 0.0f;
Texture* g_pDebugFont = nullptr;
int32_t g_PerfPosX = 0, g_PerfPosY = 0;
int32_t g_PerfDebugCount = 0;
int32_t g_MaxMemory = 25165824;
float g_LastBarEdge = 0.0f;
int32_t g_MemoryPrims = 0;
int32_t g_numAllocVerts = 0, g_numAVvertbuff = 0, g_numAVlastpt = 0, g_numAVlasttex = 0, g_numAVlastvertsize = 0,
        g_numAVtristrip = 0, g_numAVtrifan = 0, g_numAVlinestrip = 0, g_numAVoutofspace = 0, g_numAVchangeflags = 0,
        g_numAVsampflags = 0;

// Four corners clockwise from the top left, back to the top left, then the
// bottom right and the centre.
const uint32_t g_PerfBannerTaps[7] = {
    PerfTapStep(0, 0, 1), PerfTapStep(9, 0, 1), PerfTapStep(9, 9, 1), PerfTapStep(0, 9, 1),
    PerfTapStep(0, 0, 1), PerfTapStep(9, 9, 1), PerfTapStep(5, 5, 2),
};
// The centre, the four corners anticlockwise from the top left, then the
// centre, the top right and the centre again.
const uint32_t g_PerfMenuTaps[8] = {
    PerfTapStep(5, 5, 2), PerfTapStep(0, 0, 1), PerfTapStep(0, 9, 1), PerfTapStep(9, 9, 1),
    PerfTapStep(9, 0, 1), PerfTapStep(5, 5, 2), PerfTapStep(9, 0, 1), PerfTapStep(5, 5, 2),
};

namespace {

constexpr int kDebugFontImage = 15;   // built-in image store entry of the font sheet
constexpr float kSheetWidth = float(DEBUG_FONT_SHEET_WIDTH), kSheetHeight = float(DEBUG_FONT_SHEET_HEIGHT);
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr int kTextBytes = 2048;

// The open blocks, innermost last, as pointers into the fixed TimingData array. SP is the next
// free slot.
TimingBlock* TimingStack[MAX_TIMING_BLOCKS];
int32_t SP = 0;
// True from BeginFrame until EndFrame is done. Push and EndFrame begin a frame themselves when it
// is false.
bool g_BeginPerf = false;

// What the overlay's drawing changes, kept to put back.
uint32_t g_OldZEnable, g_OldCullMode, g_OldLightingEnable, g_OldFogState;
ztMatrix g_old_projection, g_old_view;

// Every formatting function formats here; a longer result is cut.
char s_text[kTextBytes];
// Kept apart from s_text because vsnprintf must not read its format from the buffer it writes to.
char s_format[kTextBytes];

// Formats into the shared buffer; false when the format cannot be formatted.
bool FormatText(const char* format, va_list args)
{
    // The result lasts only until the next formatting call, so callers draw it at once. No
    // argument may point into s_text itself.
    return format != nullptr && std::vsnprintf(s_text, sizeof s_text, format, args) >= 0;
}

// A character has four bytes in the table: left, top, width and height on the sheet, the order in
// which Print reads them. Characters outside the table give null, which callers treat as zero
// width or skip.
const uint8_t* Glyph(unsigned c)
{
    return c >= unsigned(DEBUG_FONT_FIRST) && c <= unsigned(DEBUG_FONT_LAST)
               ? &GeneralFontTable[(c - DEBUG_FONT_FIRST) * 4]
               : nullptr;
}

int GlyphWidth(unsigned char c)
{
    const uint8_t* g = Glyph(c);
    return g != nullptr ? g[2] : 0;
}

// The height of '@' plus two pixels between lines; the font table has to include that character.
int LineHeight() { return Glyph('@')[3] + 2; }

// Two triangles that share the diagonal from top left to bottom right. Solid bars leave the
// texture coordinates at zero.
void Quad(SVertexXYZCUV* v, float x0, float y0, float x1, float y1, float z, uint32_t colour, float u0 = 0,
          float v0 = 0, float u1 = 0, float v1 = 0)
{
    v[0] = {x0, y0, z, colour, u0, v0};
    v[1] = {x1, y0, z, colour, u1, v0};
    v[2] = {x1, y1, z, colour, u1, v1};
    v[3] = {x1, y1, z, colour, u1, v1};
    v[4] = {x0, y1, z, colour, u0, v1};
    v[5] = {x0, y0, z, colour, u0, v0};
}

// The text in the outline colour at the four offsets, then in the colour;
// the width of the text.
int Outlined(int x, int y, const int (&offsets)[4][2], uint32_t outline, uint32_t colour, const char* text,
             int count)
{
    // The outline has to come first: the overlay is drawn without depth testing, so later quads
    // cover earlier ones.
    for (const auto& d : offsets)
        GraphicsPerf::Print(float(x + d[0]), float(y + d[1]), 1.0f, 1.0f, outline, text, count);
    return GraphicsPerf::Print(float(x), float(y), 1.0f, 1.0f, colour, text, count);
}

constexpr int kDiagonals[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// Two pixels down, so that the outline under the text is heavier.
constexpr int kWrapOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 2}};

// Breaks the text into lines that fit the device width less four pixels, at newlines or at the
// last space that fits. Spaces and newlines at the start of a line are skipped, so empty lines
// take no height. The result is the width of the last line alone, or 0 when nothing was drawn.
int WrapLines(int x, int y, uint32_t outline, uint32_t colour, const char* text)
{
    const int usable = g_DeviceWidth - 4;
    const int step = LineHeight();
    int lastWidth = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\n') ++p;
        if (*p == '\0') break;
        const char* end = p;
        const char* space = nullptr;
        int width = 0, widthAtSpace = 0;
        while (*end != '\0' && *end != '\n') {
            const int w = GlyphWidth(static_cast<unsigned char>(*end));
            // A line takes at least one character, however narrow the device.
            if (width + w > usable && end > p) {
                // The overflowing character is inside a word, so the line goes back to its last
                // space. With glyphs 10 wide and 100 usable, "HELLO WORLDS" overflows at the D and
                // becomes "HELLO", 50 wide. A word with no space before it is cut where it
                // overflows.
                if (*end != ' ' && space != nullptr) {
                    end = space;
                    width = widthAtSpace;
                }
                break;
            }
            if (*end == ' ') {
                space = end;
                // Measured before the space is added, so a line broken here is centred without its
                // trailing space.
                widthAtSpace = width;
            }
            width += w;
            ++end;
        }
        const int lineX = x == PERF_WRAP_CENTRE ? (usable - width) / 2 : x;
        const int count = int(end - p);
        // An outline colour of 0 means no outline, which saves four of the five passes.
        if (outline != 0) {
            for (const auto& d : kWrapOffsets)
                GraphicsPerf::Print(float(lineX + d[0]), float(y + d[1]), 1.0f, 1.0f, outline, p, count);
        }
        GraphicsPerf::Print(float(lineX), float(y), 1.0f, 1.0f, colour, p, count);
        lastWidth = width;
        y += step;
        p = end;
    }
    return lastWidth;
}

// The game's name from the header of the loaded game data, or null.
const char* HeaderGameName()
{
    // Null means that the header is not loaded or cannot be read, and the banner then leaves out
    // the game line. A header with a null name gives an empty string, and the line is still drawn.
    if (g_pZTHeader == nullptr || g_pWADBaseAddress == nullptr) return nullptr;
    const CWadChunk header(g_pZTHeader, 8, g_pWADBaseAddress);
    uint32_t offset = 0;
    const char* name = nullptr;
    if (!header.U32(4, offset) || !header.Text(offset, name)) return nullptr;
    return name != nullptr ? name : "";
}

}  // namespace

void GraphicsPerf::Init()
{
    ms_Resolution = 66666.664f;
    SP = 0;
    g_BeginPerf = false;
    // The texture keeps the store's bytes and uploads them again on a new
    // device, so it is made once for the program's life.
    if (g_pDebugFont == nullptr && RomDisk::Load(kDebugFontImage) != nullptr)
        g_pDebugFont = RomDisk::LoadTexture(kDebugFontImage);
    ms_heightFont = float(LineHeight());
}

void GraphicsPerf::Quit() {}

void GraphicsPerf::BeginFrame()
{
    SP = 0;
    g_PerfCurrentBlock = 0;
    // The origin of the timing bar. It is taken before "Total" is pushed, so no block of the frame
    // starts left of zero.
    ms_Time = Timing_Time();
    g_numTextureSwaps = g_numVertexBatches = g_numAllocVerts = 0;
    g_numAVvertbuff = g_numAVlastpt = g_numAVlasttex = g_numAVlastvertsize = 0;
    g_numAVtristrip = g_numAVtrifan = g_numAVlinestrip = g_numAVoutofspace = 0;
    g_numAVchangeflags = g_numAVsampflags = 0;
    // Must be set before Push, which would otherwise call BeginFrame again without end.
    g_BeginPerf = true;
    Push(0xFF000080, "Total");
}

void GraphicsPerf::Push(uint32_t colour, const char* name)
{
    if (!g_BeginPerf) BeginFrame();
    // This test bounds the stack as well: each stack entry has taken a block of its own in this
    // frame, so SP cannot pass the block count.
    if (g_PerfCurrentBlock >= MAX_TIMING_BLOCKS) return;
    TimingBlock& block = TimingData[g_PerfCurrentBlock++];
    block.start = Timing_Time();
    // Until it is popped a block has no length, so one left open draws as a bar of zero width.
    block.end = block.start;
    block.colour = colour;
    block.name = name;
    TimingStack[SP++] = &block;
}

void GraphicsPerf::Pop()
{
    // A Pop with nothing open is ignored.
    if (SP <= 0) return;
    TimingStack[--SP]->end = Timing_Time();
}

void GraphicsPerf::EndFrame()
{
    if (!g_BeginPerf) BeginFrame();
    // When each Push has had its Pop, only "Total" is still open here, and this gives it the end
    // time that the frame time is taken from.
    if (SP > 0) Pop();
    SP = 0;
    const int64_t frameTime = TimingData[0].end - TimingData[0].start;
    // The first 101 frames are left out of the statistics, so start-up does not set the minimum.
    if (ms_frameCount > 100) {
        const int64_t total = frameTime + ms_TimingOverflow;
        const int32_t rate = total > 0 ? int32_t(1000000 / total) : 0;
        if (rate < ms_minFPS) ms_minFPS = rate;
        if (rate > ms_maxFPS) ms_maxFPS = rate;
        // A running average in which the newest frame weighs half: from 40, two frames at 60 give
        // 50 and then 55.
        ms_avgFPS = (rate + ms_avgFPS) / 2;
    }
    ++ms_frameCount;
    // The line shows the rate of the frame before this one.
    const float previous = g_curRoomFPS;
    // Unlike the statistics above, this rate leaves out ms_TimingOverflow. A frame of no
    // measurable length counts as 0 and avoids a division by zero.
    const float rate = frameTime > 0 ? 1000000.0f / float(frameTime) : 0.0f;

    // Runs before the flags are copied, so a tap that switches a display takes effect in this same
    // frame.
    HandleInput();
    BeginDebugDraw();
    g_curRoomFPS = rate;
    const uint32_t flags = ms_DisplayFlags;
    if (flags & ePerf_TimingBar) DisplayFPS(int(previous));
    if (flags & ePerf_VersionBanner) DisplayVersionInfo();
    if (flags & ePerf_AudioDebug) DisplayAudio();
    if (flags & ePerf_AudioSyncDebug) DisplayAudioSync();
    if (flags & ePerf_TextureGroupDebug) DisplayTexGroup();
    EndDebugDraw();
    g_BeginPerf = false;
}

void GraphicsPerf::BeginDebugDraw()
{
    // The states and matrices are read before anything is changed, since EndDebugDraw puts back
    // what is stored here.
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
    // Moves the origin from the centre to the top left. On an 800 by 600 device, x = 0 becomes
    // about -400, the left edge, and y = 0 about -300, which the negative height in the projection
    // turns into the top edge, so y grows downwards.
    view.m[12] = -float(w / 2) - 1.0f / float(w);
    view.m[13] = -float(h / 2) + 1.0f / float(h);
    // Puts the overlay's depths, which are below 1, near 16000, well between the planes at 1 and
    // 32000.
    view.m[14] = 16000.0f;
    ztMatrix::OrthoLH(projection, float(w), -float(h), 1.0f, 32000.0f);
    Graphics::SetMatrices(world.m, view.m, projection.m);
    g_States.SetRenderState(eRS_CullMode, 0);
    g_States.SetRenderState(eRS_ZEnable, 0);
    g_States.SetRenderState(eRS_Lighting, 0);
    g_States.SetRenderState(eRS_FogEnable, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    SetDebugFont();
}

void GraphicsPerf::EndDebugDraw()
{
    // Comes before the states are put back, so that queued overlay geometry is still drawn with
    // the overlay's own states.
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

void GraphicsPerf::SetDebugFont() { Graphics::SetTexture(0, g_pDebugFont); }

// ---------------------------------------------------------------------------
// Input

void GraphicsPerf::HandleInput()
{
    int32_t x = g_MouseX, y = g_MouseY;
    const CRoom* room = Run_Room;
    // Without a device size there is nothing to scale by: the pointer stays
    // in device pixels.
    if (room != nullptr && g_DeviceWidth > 0 && g_DeviceHeight > 0) {
        // The pointer is scaled to the room, or to the port of view 0 when views are on and that
        // view is visible. On a device 1920 wide with a room 640 wide, 960 becomes 320.
        float width = float(room->m_width), height = float(room->m_height);
        if (room->m_enableViews && room->m_Views[0].visible) {
            width = float(room->m_Views[0].portW);
            height = float(room->m_Views[0].portH);
        }
        x = int32_t(float(x) * width / float(g_DeviceWidth));
        y = int32_t(float(y) * height / float(g_DeviceHeight));
    }
    g_PerfPosX = x;
    g_PerfPosY = y;
    // Taps count on release; the position above is updated on each call all the same, for
    // CheckInRect.
    if (!IO_Button_Released(1, 0)) return;

    uint32_t& flags = ms_DisplayFlags;
    if (flags & ePerf_VersionBanner) {
        const int w = GR_Window_Get_Region_Width();
        // The hit box of the "CLOSE" label that DisplayVersionInfo prints at (w - 80, 80), so the
        // two must move together. Closing the banner closes the menu too.
        if (x > w - 80 && x < w - 16 && y >= 81 && y <= 95) flags &= ~uint32_t(ePerf_VersionBanner | ePerf_Menu);
        if (flags & ePerf_Menu) {
            // These boxes match the menu labels printed at (10, 10) and (10, 30).
            if (x >= 11 && x <= 73) {
                if (y >= 11 && y <= 25) flags ^= ePerf_TimingBar;
                if (y >= 31 && y <= 45) flags ^= ePerf_AudioDebug;
            }
        } else if (CheckSequence(g_PerfDebugCount, g_PerfMenuTaps, 8)) {
            flags |= ePerf_Menu;
        }
    } else if (CheckSequence(g_PerfDebugCount, g_PerfBannerTaps, 7)) {
        flags |= ePerf_VersionBanner;
    }
}

bool CheckInRect(int x, int y, int width, int height)
{
    // The edges do not count: a rectangle at 10 with width 20 takes positions 11 to 29.
    return g_PerfPosX > x && g_PerfPosX < x + width && g_PerfPosY > y && g_PerfPosY < y + height;
}

// Advances step by one for a tap in the expected cell and returns true only on the tap that
// completes the table, with step back at 0. The caller keeps step between taps. A tap outside the
// region leaves it unchanged.
bool CheckSequence(int32_t& step, const uint32_t* table, int length)
{
    const int w = GR_Window_Get_Region_Width(), h = GR_Window_Get_Region_Height();
    // No region, no grid: the tap counts for nothing.
    if (w <= 0 || h <= 0 || table == nullptr || length <= 0) return false;
    if (g_PerfPosX < 0 || g_PerfPosY < 0 || g_PerfPosX >= w || g_PerfPosY >= h) return false;
    // Scales the position to a cell from 0 to 9: at a width of 800, x = 790 gives column 9.
    const int column = int(float(g_PerfPosX) / float(w) * 10.0f);
    const int row = int(float(g_PerfPosY) / float(h) * 10.0f);
    if (column > 9 || row > 9) return false;
    // Both tables are walked with the same counter and differ in length, so a step beyond this
    // table starts over.
    if (step < 0 || step >= length) step = 0;
    const uint32_t target = table[step];
    // An entry holds the column in its low byte, the row in the next and the tolerance in the
    // third. The centre entry (5, 5, 2) accepts columns and rows 3 to 7.
    const int tolerance = int(target >> 16 & 0xFF);
    if (std::abs(column - int(target & 0xFF)) <= tolerance && std::abs(row - int(target >> 8 & 0xFF)) <= tolerance) {
        if (++step < length) return false;
        step = 0;
        return true;
    }
    // A wrong tap starts the sequence over, and is not itself tried as the first step.
    step = 0;
    return false;
}

// ---------------------------------------------------------------------------
// Displays

void AddPerfBar(SVertexXYZCUV* vertices, uint32_t colour, float x0, float x1)
{
    Quad(vertices, x0, 10.0f, x1, 20.0f, 0.5f, colour);
}

void GraphicsPerf::BuildPerfDisplay()
{
    if (Run_Paused) return;
    const int w = GR_Window_Get_Region_Width();
    const int blocks = g_PerfCurrentBlock;
    if (blocks > 0) {
        // One quad for each recorded block, "Total" first, so that the blocks inside it are drawn
        // over it.
        auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZCUV, 6 * blocks));
        for (int i = 0; i < blocks; ++i) {
            const TimingBlock& b = TimingData[i];
            // The start of the frame is subtracted while the times are still integers, since a
            // float could not hold a large microsecond count exactly. A block of 16667
            // microseconds takes a quarter of the width: 200 pixels out of 800.
            AddPerfBar(v + 6 * i, b.colour, float(b.start - ms_Time) / ms_Resolution * float(w),
                       float(b.end - ms_Time) / ms_Resolution * float(w));
        }
    }
    // A tick at every quarter: 16.67 ms, one frame at 60 frames a second.
    auto* t = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_LineList, nullptr, eVF_XYZCUV, 10));
    const int quarter = w / 4;
    for (int k = 0; k < 5; ++k) {
        const float x = float(k * quarter);
        t[2 * k] = {x, 8.0f, 0.4f, kWhite, 0.0f, 0.0f};
        t[2 * k + 1] = {x, 20.0f, 0.4f, kWhite, 0.0f, 0.0f};
    }
}

void GraphicsPerf::DisplayFPS(int fps)
{
    BuildPerfDisplay();
    oprintf(0, 0, 0xFF000000, kWhite, "%dfps\t\t(%d)(%d)", fps, g_numTextureSwaps, g_numVertexBatches);
}

void GraphicsPerf::DisplayVersionInfo()
{
    const int w = GR_Window_Get_Region_Width();
    // A strip takes its corners in zigzag order, left and right on top and then left and right
    // below.
    auto* band = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, eVF_XYZCUV, 4));
    constexpr uint32_t kBand = 0xC0000000;
    band[0] = {0.0f, 0.0f, 0.5f, kBand, 0.0f, 0.0f};
    band[1] = {float(w), 0.0f, 0.5f, kBand, 0.0f, 0.0f};
    band[2] = {0.0f, 100.0f, 0.5f, kBand, 0.0f, 0.0f};
    band[3] = {float(w), 100.0f, 0.5f, kBand, 0.0f, 0.0f};
    cprintf(40, w, kWhite, "Zantor Games Runner v%d.%d(%d)[%s]%c", 1, 0, 0, "r32908", ' ');
    if (const char* name = HeaderGameName())
        cprintf(54, w, kWhite, "Game : %s v%d.%d", name, g_GameVersionMajor, g_GameVersionMinor);
    printf(w - 80, 80, kWhite, "CLOSE");
    // The labels show the current state of the flags that HandleInput toggles.
    if (ms_DisplayFlags & ePerf_Menu) {
        printf(10, 10, kWhite, "%s", (ms_DisplayFlags & ePerf_TimingBar) ? "FPS : ON" : "FPS : OFF");
        printf(10, 30, kWhite, "%s", (ms_DisplayFlags & ePerf_AudioDebug) ? "AUDIO : ON" : "AUDIO : OFF");
    }
}

void GraphicsPerf::RenderRectangle(int x, int y, int width, int height, uint32_t colour)
{
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZCUV, 6));
    const float x0 = float(x), y0 = float(y), x1 = float(x + width), y1 = float(y + height);
    v[0] = {x0, y0, 0.5f, colour, 0.0f, 0.0f};
    v[1] = {x1, y0, 0.5f, colour, 0.0f, 0.0f};
    v[2] = {x0, y1, 0.5f, colour, 0.0f, 0.0f};
    v[3] = {x1, y0, 0.5f, colour, 0.0f, 0.0f};
    v[4] = {x1, y1, 0.5f, colour, 0.0f, 0.0f};
    v[5] = {x0, y1, 0.5f, colour, 0.0f, 0.0f};
}

void GraphicsPerf::DisplayAudio() { ZTAudioDrawDebug(); }
void GraphicsPerf::DisplayAudioSync() { OggAudioSyncDrawDebug(); }
void GraphicsPerf::DisplayTexGroup() { TextureGroupInfo_DrawDebugDisplay(); }
void GraphicsPerf::DisplayConsole() {}
void GraphicsPerf::DisplayXBGameChat() {}

// Draws four bars end to end. Their sizes are differences between running totals, so the last edge
// stands for the whole of m_Total. The scale triples until that fits: a total of 30000000 raises
// it from 25165824 to 75497472, and nothing here lowers it again.
void GraphicsPerf::GenerateMemoryPerf()
{
    // The scale stays an int32: past its range it stops growing rather
    // than overflow.
    while (MemoryManager::m_Total > uint64_t(g_MaxMemory) && int64_t(g_MaxMemory) * 3 <= INT32_MAX)
        g_MaxMemory *= 3;
    // Six vertices for each of the four bars; AddMemoryBar returns the place where the next one
    // goes.
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZCUV, 24));
    g_LastBarEdge = 0.0f;
    g_MemoryPrims = 0;
    const int64_t game = g_GameFileSize, large = MemoryManager::m_StandardSize;
    const int64_t inUse = int64_t(MemoryManager::m_InUse), total = int64_t(MemoryManager::m_Total);
    v = AddMemoryBar(game, 0xFFFF0000, v);
    v = AddMemoryBar(large - game, 0xFF00FF00, v);
    v = AddMemoryBar(inUse - large, 0xFFFFFF00, v);
    AddMemoryBar(total - inUse, 0xFF808080, v);
}

SVertexXYZCUV* GraphicsPerf::AddMemoryBar(int64_t size, uint32_t colour, SVertexXYZCUV* vertices)
{
    const float x0 = g_LastBarEdge;
    // Each bar starts where the last one ended. At a scale of 25165824 and a width of 640, 6291456
    // bytes take 160 pixels.
    const float x1 = x0 + float(size) / float(g_MaxMemory) * float(GR_Window_Get_Region_Width());
    Quad(vertices, x0, 30.0f, x1, 40.0f, 0.5f, colour);
    g_LastBarEdge = x1;
    g_MemoryPrims += 2;
    return vertices + 6;
}

// ---------------------------------------------------------------------------
// Text

int GraphicsPerf::Print(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text, int count)
{
    if (text == nullptr || count <= 0) return 0;
    // The count is only an upper limit; a terminator before it ends the text, which lets callers
    // pass the full buffer size.
    const int n = int(strnlen(text, size_t(count)));
    if (n == 0) return 0;
    // Room is taken for every character, although spaces, tabs and characters without a glyph make
    // no quad. The drawn quads are packed from the front and the rest is given back at the end.
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, g_pDebugFont, eVF_XYZCUV, 6 * n));
    // Starting on whole pixels keeps the glyphs lined up with the pixels of the sheet at scale 1.
    const float left = float(int(x)), top = float(int(y));
    float cx = left;
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            // Tab stops lie at multiples of 64 on the screen, not from the start of the text: 70
            // moves to 128, and 128 stays there.
            cx = std::ceil(cx / 64.0f) * 64.0f;
            continue;
        }
        const uint8_t* g = Glyph(c);
        if (g == nullptr) continue;
        const float w = float(g[2]) * scaleX;
        if (c != ' ') {
            Quad(v + 6 * drawn, cx, top, cx + w, top + float(g[3]) * scaleY, 0.7f, colour, float(g[0]) / kSheetWidth,
                 float(g[1]) / kSheetHeight, float(g[0] + g[2]) / kSheetWidth, float(g[1] + g[3]) / kSheetHeight);
            ++drawn;
        }
        cx += w;
    }
    // Has to follow the loop, when the number of quads is known, and must match the six vertices
    // reserved for each character.
    Graphics::FreeVerts(6 * (n - drawn));
    return int(cx) - int(left);
}

int GraphicsPerf::printf(int x, int y, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool formatted = FormatText(format, args);
    va_end(args);
    return formatted ? Print(float(x), float(y), 1.0f, 1.0f, colour, s_text, kTextBytes) : 0;
}

int GraphicsPerf::cprintf(int y, int width, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool formatted = FormatText(format, args);
    va_end(args);
    if (!formatted) return 0;
    // Centres the finished text, not the format: a text 101 wide in a width of 800 starts at 350.
    const int x = (width + 1 - strwidth(s_text, kTextBytes)) / 2;
    return Print(float(x), float(y), 1.0f, 1.0f, colour, s_text, kTextBytes);
}

int GraphicsPerf::oprintf(int x, int y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool formatted = FormatText(format, args);
    va_end(args);
    // The two extra pixels are the outline's, one on either side.
    return formatted ? Outlined(x, y, kDiagonals, outline, colour, s_text, kTextBytes) + 2 : 0;
}

int GraphicsPerf::coprintf(int y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    if (format == nullptr) return 0;
    const int x = (1 - strwidth(format, kTextBytes) + g_DeviceWidth) / 2;
    va_list args;
    va_start(args, format);
    const bool formatted = FormatText(format, args);
    va_end(args);
    return formatted ? Outlined(x, y, kDiagonals, outline, colour, s_text, kTextBytes) + 2 : 0;
}

int GraphicsPerf::oprintf_wrap(int x, int y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool formatted = FormatText(format, args);
    va_end(args);
    // The lines are cut from the formatted text, so inserted values are wrapped along with the
    // rest.
    return formatted ? WrapLines(x, y, outline, colour, s_text) : 0;
}

int GraphicsPerf::oprintf_wrap_decode(int x, int y, uint32_t outline, uint32_t colour, const char* scrambled, ...)
{
    if (scrambled == nullptr) return 0;
    // The scrambled text ends at its first zero byte, which is stored as is.
    int i = 0;
    // Each byte is combined with the same key by exclusive or. The copy stops one short of the
    // buffer to leave room for the terminator, and a longer format is cut.
    for (; i < kTextBytes - 1 && scrambled[i] != '\0'; ++i) s_format[i] = char(uint8_t(scrambled[i]) ^ PERF_FORMAT_KEY);
    s_format[i] = '\0';
    va_list args;
    va_start(args, scrambled);
    const bool formatted = FormatText(s_format, args);
    va_end(args);
    return formatted ? WrapLines(x, y, outline, colour, s_text) : 0;
}

// The width at scale 1 of up to n characters, stopping at the terminator. It adds up glyph widths
// alone and does not apply the tab stops of Print.
int GraphicsPerf::strwidth(const char* text, int n)
{
    if (text == nullptr) return 0;
    int width = 0;
    for (int i = 0; i < n && text[i] != '\0'; ++i) width += GlyphWidth(static_cast<unsigned char>(text[i]));
    return width;
}
