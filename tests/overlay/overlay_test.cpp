// The performance overlay on a real device: the frame statistics, the timing
// bar read back from the window, text in the debug font with the batcher's
// vertices captured, word wrapping, the pointer input with its tap
// sequences, and the memory bars.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/Debug/GraphicsPerf.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Platform/MemoryManager.h"
#include "rendering/device_fixture.h"

namespace {

int GlyphWidth(char c) { return GeneralFontTable[(c - DEBUG_FONT_FIRST) * 4 + 2]; }
int GlyphHeight(char c) { return GeneralFontTable[(c - DEBUG_FONT_FIRST) * 4 + 3]; }

class Overlay : public DeviceTest {
protected:
    static void SetUpTestSuite()
    {
        // The overlay's font comes from the built-in image store.
        RomDisk::Init(g_RomDisk);
        DeviceTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        DeviceTest::SetUp();
        wind_regionwidth = wind_regionheight = kSize;
        GraphicsPerf::ms_DisplayFlags = 0;
        GraphicsPerf::ms_TimingOverflow = 0;
        Run_Paused = false;
        Run_Room = nullptr;
        g_PerfDebugCount = 0;
        g_MouseX = g_MouseY = 0;
        std::memset(_IO_ButtonReleased, 0, sizeof _IO_ButtonReleased);
    }

    void TearDown() override
    {
        GraphicsPerf::ms_DisplayFlags = 0;
        std::memset(_IO_ButtonReleased, 0, sizeof _IO_ButtonReleased);
        DeviceTest::TearDown();
    }

    struct Block {
        uint32_t colour;
        int64_t start, end;  // microseconds from the frame start
    };

    // Ends a frame of the given length whose blocks, each inside the one
    // before, took the given times.
    static void EndFrameWith(int64_t length, const std::vector<Block>& nested = {})
    {
        GraphicsPerf::BeginFrame();
        for (const Block& b : nested) GraphicsPerf::Push(b.colour, "block");
        for (size_t i = 0; i <= nested.size(); ++i) GraphicsPerf::Pop();
        const int64_t t0 = GraphicsPerf::ms_Time;
        TimingData[0].start = t0;
        TimingData[0].end = t0 + length;
        for (size_t i = 0; i < nested.size(); ++i) {
            TimingData[i + 1].start = t0 + nested[i].start;
            TimingData[i + 1].end = t0 + nested[i].end;
        }
        GraphicsPerf::EndFrame();
    }

    static void Release(int x, int y)
    {
        g_MouseX = x;
        g_MouseY = y;
        _IO_ButtonReleased[0] = 1;
        GraphicsPerf::HandleInput();
        _IO_ButtonReleased[0] = 0;
    }

    // A tap in the middle of a cell of the 10 x 10 grid over the region.
    static void Tap(uint32_t step) { Release(int((step & 0xFF) * 6.4 + 3), int((step >> 8 & 0xFF) * 6.4 + 3)); }

    // The left edges of the captured glyph quads.
    static std::vector<float> QuadLefts()
    {
        std::vector<float> lefts;
        const std::vector<SVertexXYZCUV> v = Batch();
        for (size_t i = 0; i + 6 <= v.size(); i += 6) lefts.push_back(v[i].x);
        return lefts;
    }
};

TEST_F(Overlay, TheFrameRateAndTheTimingBarFollowTheBlocks)
{
    ASSERT_NE(g_pDebugFont, nullptr);
    EXPECT_EQ(GraphicsPerf::ms_heightFont, float(GlyphHeight('@') + 2));

    constexpr uint32_t kTotal = 0x000080, kRed = 0x0000FF, kYellow = 0x00FFFF;
    struct Case {
        const char* name;
        std::vector<Block> nested;
        std::vector<std::pair<int, uint32_t>> pixels;  // x on the bar's row, colour
    };
    // 16,667 microseconds are a quarter of the 64-pixel region; the white
    // tick of the quarter covers column 15 or 16.
    const Case kCases[] = {
        {"Total alone", {}, {{1, kTotal}, {14, kTotal}, {17, 0}, {40, 0}}},
        {"two nested blocks over Total",
         {{0xFF0000FF, 2000, 10000}, {0xFF00FFFF, 4000, 6000}},
         {{1, kTotal}, {2, kRed}, {3, kRed}, {4, kYellow}, {5, kYellow}, {7, kRed}, {9, kRed}, {11, kTotal}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GR_Draw_Clear(0xFF000000);
        GraphicsPerf::ms_DisplayFlags = ePerf_TimingBar;
        EndFrameWith(16667, c.nested);
        EXPECT_NEAR(g_curRoomFPS, 59.9988f, 0.0001f);
        EXPECT_EQ(g_PerfCurrentBlock, int(c.nested.size()) + 1);
        for (const auto& [x, colour] : c.pixels) EXPECT_EQ(Rgb(x, 17), colour) << "x = " << x;
        EXPECT_EQ(Rgb(8, 25), 0u) << "nothing under the bar";
    }

    // Without the flag nothing is drawn, and a paused game draws no bar.
    for (const auto& [flags, paused] : {std::pair{0u, false}, std::pair{uint32_t(ePerf_TimingBar), true}}) {
        GR_Draw_Clear(0xFF000000);
        GraphicsPerf::ms_DisplayFlags = flags;
        Run_Paused = paused;
        EndFrameWith(16667);
        EXPECT_EQ(Rgb(8, 17), 0u) << flags << paused;
    }
    Run_Paused = false;
}

TEST_F(Overlay, TheStatisticsStartAfterTheFirstHundredFrames)
{
    GraphicsPerf::ms_frameCount = 0;
    GraphicsPerf::ms_minFPS = 0x7FFFFFFF;
    GraphicsPerf::ms_maxFPS = GraphicsPerf::ms_avgFPS = 0;
    for (int i = 0; i < 101; ++i) EndFrameWith(20000);
    EXPECT_EQ(GraphicsPerf::ms_frameCount, 101);
    EXPECT_EQ(GraphicsPerf::ms_minFPS, 0x7FFFFFFF);
    EXPECT_EQ(GraphicsPerf::ms_maxFPS, 0);
    EXPECT_EQ(GraphicsPerf::ms_avgFPS, 0);

    GraphicsPerf::ms_TimingOverflow = 5000;  // the present's time counts too
    EndFrameWith(20000);
    EndFrameWith(10000);
    EXPECT_EQ(GraphicsPerf::ms_minFPS, 40);
    EXPECT_EQ(GraphicsPerf::ms_maxFPS, 66);
    EXPECT_EQ(GraphicsPerf::ms_avgFPS, (66 + 40 / 2) / 2);
    EXPECT_NEAR(g_curRoomFPS, 100.0f, 0.001f) << "without the present's time";
}

TEST_F(Overlay, PrintPlacesGlyphsTabsAndSpaces)
{
    const int a = GlyphWidth('A'), space = GlyphWidth(' ');
    struct Case {
        const char* text;
        float x;
        std::vector<float> lefts;
        int width;
    };
    const Case kCases[] = {
        {"\tA", 10, {64}, 54 + a},
        {"\tA", 64, {64}, a},
        {"A B", 0, {0, float(a + space)}, 2 * a + space},
        {"A\x01" "B", 3, {3, float(3 + a)}, 2 * a},  // no glyph: neither drawn nor advancing
        {"", 0, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Graphics::ResetVBuffers();
        const int width = GraphicsPerf::Print(c.x, 5.7f, 1.0f, 1.0f, 0xFFFFFFFF, c.text, 100);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(QuadLefts(), c.lefts);
        if (!c.lefts.empty()) {
            EXPECT_EQ(g_pLastTexture, g_pDebugFont);
            EXPECT_EQ(Batch()[0].y, 5.0f) << "y is truncated";
            EXPECT_EQ(Batch()[2].y, 5.0f + float(GlyphHeight('A')));
        }
    }

    // The count limits the characters; the formatting functions cut their
    // result at the 2,048-byte buffer.
    Graphics::ResetVBuffers();
    EXPECT_EQ(GraphicsPerf::Print(0, 0, 2.0f, 1.0f, 0xFFFFFFFF, "AAAA", 2), 4 * a);
    EXPECT_EQ(Batch().size(), 12u);
    const std::string huge(3000, 'x');
    Graphics::ResetVBuffers();
    EXPECT_EQ(GraphicsPerf::printf(0, 0, 0xFFFFFFFF, "%s", huge.c_str()), 2047 * GlyphWidth('x'));
    EXPECT_EQ(GraphicsPerf::strwidth(huge.c_str(), 10), 10 * GlyphWidth('x'));
    Graphics::ResetVBuffers();
    EXPECT_EQ(GraphicsPerf::oprintf(0, 0, 0xFF000000, 0xFFFFFFFF, "%d", 7), GlyphWidth('7') + 2);
    EXPECT_EQ(Batch().size(), 5u * 6u) << "four outline copies and the text";
    Graphics::ResetVBuffers();
}

TEST_F(Overlay, WrappedLinesAreCentredOneByOneAndNeverEmpty)
{
    const int m = GlyphWidth('M'), usable = kSize - 4, perLine = usable / m;
    const int step = GlyphHeight('@') + 2;
    // A word that nearly fills a line, then one that must go to the next.
    const std::string first(size_t(perLine - 2), 'M'), text = first + " MMM";
    Graphics::ResetVBuffers();
    const int last = GraphicsPerf::oprintf_wrap(PERF_WRAP_CENTRE, 20, 0, 0xFFFFFFFF, "%s", text.c_str());
    EXPECT_EQ(last, 3 * m);
    std::vector<float> lineLefts, lineTops;
    for (size_t i = 0; i < Batch().size(); i += 6) {
        if (lineTops.empty() || Batch()[i].y != lineTops.back()) {
            lineTops.push_back(Batch()[i].y);
            lineLefts.push_back(Batch()[i].x);
        }
    }
    EXPECT_EQ(lineTops, (std::vector<float>{20.0f, float(20 + step)}));
    EXPECT_EQ(lineLefts, (std::vector<float>{float((usable - (perLine - 2) * m) / 2), float((usable - 3 * m) / 2)}));

    // The same text scrambled, and without centring.
    std::string scrambled = "%s";
    for (char& c : scrambled) c = char(uint8_t(c) ^ PERF_FORMAT_KEY);
    Graphics::ResetVBuffers();
    EXPECT_EQ(GraphicsPerf::oprintf_wrap_decode(2, 20, 0, 0xFFFFFFFF, scrambled.c_str(), text.c_str()), 3 * m);
    EXPECT_EQ(Batch()[0].x, 2.0f);

    // A device narrower than one glyph still takes a character a line.
    const int width = g_DeviceWidth;
    for (int narrow : {0, 3}) {
        g_DeviceWidth = narrow;
        Graphics::ResetVBuffers();
        GraphicsPerf::oprintf_wrap(0, 0, 0, 0xFFFFFFFF, "ab c");
        const std::vector<SVertexXYZCUV> v = Batch();
        ASSERT_EQ(v.size(), 3u * 6u) << narrow;
        EXPECT_EQ(v[12].y, float(2 * step)) << "one line per character";
    }
    g_DeviceWidth = width;
    Graphics::ResetVBuffers();
}

TEST_F(Overlay, CloseAndTheMenuItemsActOnRelease)
{
    // The banner darkens the top 100 rows of the region (all of this one),
    // black at alpha 0xC0, above its text.
    GR_Draw_Clear(0xFFFFFFFF);
    GraphicsPerf::ms_DisplayFlags = ePerf_VersionBanner;
    EndFrameWith(1000);
    EXPECT_NEAR(int(Rgb(40, 30) & 0xFF), 0x3F, 1);
    EXPECT_NEAR(int(Rgb(2, 62) & 0xFF), 0x3F, 1);

    const uint32_t all = ePerf_VersionBanner | ePerf_Menu | ePerf_TimingBar;
    struct Case {
        const char* name;
        uint32_t before;
        int x, y;
        bool released;
        uint32_t after;
    };
    // In a 64-pixel region "CLOSE" spans -16 < x < 48, 81 <= y <= 95.
    const Case kCases[] = {
        {"CLOSE hides banner and menu, not the bar", all, 20, 88, true, ePerf_TimingBar},
        {"no release, no change", all, 20, 88, false, all},
        {"FPS toggles the bar", ePerf_VersionBanner | ePerf_Menu, 30, 15, true, all},
        {"AUDIO toggles the audio display", all, 11, 31, true, all | ePerf_AudioDebug},
        {"beside the items", all, 74, 15, true, all},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GraphicsPerf::ms_DisplayFlags = c.before;
        g_MouseX = c.x;
        g_MouseY = c.y;
        _IO_ButtonReleased[0] = c.released;
        GraphicsPerf::HandleInput();
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, c.after);
        EXPECT_EQ(g_PerfPosX, c.x);
    }
}

TEST_F(Overlay, TapSequencesOpenTheBannerThenTheMenu)
{
    const uint32_t* banner = g_PerfBannerTaps;
    const uint32_t outside = PerfTapStep(12, 3, 0);  // beyond the region's right edge
    const uint32_t wrong = PerfTapStep(5, 0, 0);
    struct Case {
        const char* name;
        std::vector<uint32_t> taps;
        uint32_t after;
    };
    const Case kCases[] = {
        {"the seven taps", std::vector<uint32_t>(banner, banner + 7), ePerf_VersionBanner},
        {"a wrong cell restarts",
         {banner[0], banner[1], banner[2], wrong, banner[3], banner[4], banner[5], banner[6]}, 0},
        {"a tap outside the region does not interrupt",
         {banner[0], banner[1], banner[2], outside, banner[3], banner[4], banner[5], banner[6]}, ePerf_VersionBanner},
        {"one tap short", std::vector<uint32_t>(banner, banner + 6), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GraphicsPerf::ms_DisplayFlags = 0;
        g_PerfDebugCount = 0;
        for (uint32_t step : c.taps) Tap(step);
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, c.after);
    }

    // With the banner shown, the eight menu taps show the menu.
    GraphicsPerf::ms_DisplayFlags = ePerf_VersionBanner;
    g_PerfDebugCount = 0;
    for (int i = 0; i < 8; ++i) Tap(g_PerfMenuTaps[i]);
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, uint32_t(ePerf_VersionBanner | ePerf_Menu));
}

TEST_F(Overlay, AZeroRegionOrDeviceCountsNoTapAndScalesNoPointer)
{
    CRoom room;
    room.m_width = 640;
    room.m_height = 480;
    Run_Room = &room;
    g_PerfDebugCount = 0;
    Release(32, 32);
    EXPECT_EQ(g_PerfPosX, 320) << "room pixels over device pixels";

    room.m_enableViews = true;
    room.m_Views[0].visible = true;
    room.m_Views[0].portW = 128;
    room.m_Views[0].portH = 32;
    Release(32, 32);
    EXPECT_EQ(g_PerfPosX, 64) << "the first view's port";
    EXPECT_EQ(g_PerfPosY, 16);

    const int width = g_DeviceWidth;
    g_DeviceWidth = 0;
    Release(32, 20);
    EXPECT_EQ(g_PerfPosX, 32);
    g_DeviceWidth = width;
    Run_Room = nullptr;

    wind_regionwidth = 0;
    g_PerfDebugCount = 0;
    Tap(g_PerfBannerTaps[0]);
    EXPECT_EQ(g_PerfDebugCount, 0);
    EXPECT_FALSE(CheckSequence(g_PerfDebugCount, g_PerfBannerTaps, 7));
    wind_regionwidth = kSize;
    Tap(g_PerfBannerTaps[0]);
    EXPECT_EQ(g_PerfDebugCount, 1);
    g_PerfDebugCount = 0;

    g_PerfPosX = 10;
    g_PerfPosY = 10;
    EXPECT_TRUE(CheckInRect(9, 9, 2, 2));
    EXPECT_FALSE(CheckInRect(10, 9, 5, 5)) << "strictly inside";
}

TEST_F(Overlay, MemoryBarsFollowEachOtherAndTheScaleStaysInRange)
{
    // Far more than the scale can cover: it grows while it can, then stops.
    constexpr uint64_t kHuge = uint64_t(5) << 30;
    MemoryManager::m_Total += kHuge;
    Graphics::ResetVBuffers();
    GraphicsPerf::GenerateMemoryPerf();
    MemoryManager::m_Total -= kHuge;
    EXPECT_GT(int64_t(g_MaxMemory) * 3, int64_t(INT32_MAX));
    EXPECT_EQ(g_MaxMemory % 25165824, 0);

    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 24u);
    EXPECT_EQ(g_MemoryPrims, 8);
    float edge = 0.0f;
    for (size_t bar = 0; bar < 4; ++bar) {
        EXPECT_EQ(v[bar * 6].x, edge) << bar;
        EXPECT_EQ(v[bar * 6].y, 30.0f);
        EXPECT_EQ(v[bar * 6 + 2].y, 40.0f);
        edge = v[bar * 6 + 1].x;
    }
    EXPECT_EQ(edge, g_LastBarEdge);
    Graphics::ResetVBuffers();
}

TEST_F(Overlay, TheTextureGroupDisplayListsEveryGroupButTheInternalOnes)
{
    TextureLoadManager manager;
    manager.Init();
    g_pTexLoadMan = &manager;
    TextureGroupInfo groups[4]{};
    groups[0].name = "Level";
    groups[0].loaded = 1;
    groups[1].name = "__ZT__Shapes";
    groups[2].name = "Menu";
    groups[3].name = "Sky";
    groups[3].loaded = groups[3].fetched = 1;
    g_TextureGroupInfo = groups;
    g_NumTextureGroupInfo = 4;

    Graphics::ResetVBuffers();
    TextureGroupInfo_DrawDebugDisplay();
    const std::vector<SVertexXYZCUV> v = Batch();
    g_TextureGroupInfo = nullptr;
    g_NumTextureGroupInfo = 0;
    g_pTexLoadMan = nullptr;
    Graphics::ResetVBuffers();

    // Every text is outlined (five copies of each glyph quad); spaces make no quad.
    size_t glyphs = 0;
    for (const char* text : {"Texture Group Info", "Name:", "Status:", "Level", "Loaded", "Menu", "Unloaded", "Sky",
                             "Fetched"})
        for (const char* c = text; *c != '\0'; ++c) glyphs += *c != ' ';
    EXPECT_EQ(v.size(), glyphs * 5 * 6);
    // The texts' own copies sit on the title line, the heading two lines
    // below it and one line per listed group; the status column starts at 210.
    const int line = int(GraphicsPerf::ms_heightFont);
    std::set<float> tops, lefts;
    for (size_t i = 0; i < v.size(); i += 6) {
        tops.insert(v[i].y);
        lefts.insert(v[i].x);
    }
    for (int y : {100, 100 + 2 * line, 100 + 3 * line, 100 + 4 * line, 100 + 5 * line})
        EXPECT_TRUE(tops.count(float(y))) << y;
    EXPECT_EQ(*tops.rbegin(), float(100 + 5 * line + 1)) << "three groups listed";
    EXPECT_TRUE(lefts.count(10.0f));
    EXPECT_TRUE(lefts.count(210.0f));
}

}  // namespace
