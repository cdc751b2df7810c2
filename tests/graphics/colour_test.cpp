/*
 * Pins down the exact integer results of the colour helpers: where each channel sits, which
 * arguments are masked or clamped, and how fractions are rounded. The functions are called
 * directly with tables of inputs and need no renderer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Graphics/Graphics_Colour.h"

namespace {

TEST(Colour, AlphaBecomesAByteClampedAndTruncated)
{
    struct Case {
        float alpha;
        uint32_t byte;
    } const kCases[] = {{0.999f, 254}, {2.0f, 255}, {1.0f, 255}, {0.5f, 127}, {-1.0f, 0}, {NAN, 0}};
    for (const Case& c : kCases) EXPECT_EQ(ConvertAlpha(c.alpha), c.byte) << c.alpha;
}

TEST(Colour, VertexColoursCarryAlphaInTheTopByte)
{
    EXPECT_EQ(GR_Color_To_D3DColor(0xAA123456, 0x80), 0x80123456u);
    EXPECT_EQ(GR_D3DColor_Change_Alpha(0x11223344, 0xFF), 0xFF223344u);
    EXPECT_EQ(GR_D3DColor_To_Color(0x80123456), 0x80123456u);
    // Red is masked to its low byte, so 0x1FF becomes 0xFF and does not spill into alpha.
    EXPECT_EQ(GR_RGBA_To_D3DColor(0x1FF, 0x02, 0x03, 0x40), 0x40FF0203u);
    EXPECT_EQ(GR_Draw_Create_Color(0x101, 0x02, 0x303), 0x030201u);
}

TEST(Colour, MergesRoundEachChannelToEven)
{
    struct Case {
        uint32_t a, b;
        float t;
        uint32_t merged;
    } const kCases[] = {
        {0x0000FF, 0xFF0000, 0.5f, 0x800080},   // 127.5 rounds to 128
        {0x000001, 0x000002, 0.5f, 0x000002},   // 1.5 rounds to 2
        {0x000003, 0x000002, 0.5f, 0x000002},   // 2.5 rounds to 2
        {0xFF102030, 0x00102030, 0.0f, 0x102030},
        {0x000000, 0x0000FF, 2.0f, 0x0000FE},   // t is not clamped: 510 keeps its low 8 bits
        {0x0000FF, 0x000000, 2.0f, 0x000001},   // -255 likewise
        {0x000000, 0xFFFFFF, 3.0f, 0xFDFDFD},   // each channel wraps alone
        {0x000000, 0x0000FF, NAN, 0x000000},
    };
    for (const Case& c : kCases) {
        // The three merge functions must agree on each row, including the wrapped ones.
        EXPECT_EQ(GR_Color_Merge(c.a, c.b, c.t), c.merged);
        EXPECT_EQ(Color_Merge(c.a, c.b, c.t), c.merged);
        EXPECT_EQ(Color_MergeRGB(c.a, c.b, c.t), c.merged);
    }
}

TEST(Colour, PackedRGBSwapsRedAndBlue)
{
    EXPECT_EQ(Color_RGB(0x12, 0x34, 0x56), 0x123456u);
    EXPECT_EQ(Color_RGB(0x112, 0x34, 0x156), 0x1123456u);   // r is not masked, b is
    uint32_t colour = 0x00563412;
    EXPECT_EQ(Color_ColorToRGB(colour), 0x123456u);
    TRGB rgb = 0x123456;
    EXPECT_EQ(Color_RGBToColor(rgb), 0x563412u);
}

TEST(Colour, HSVRoundTrips)
{
    // Hue runs over 0 to 255 and not over degrees, so green lies at a third, 85, and blue at two
    // thirds, 170.
    struct Case {
        uint32_t colour;
        float h, s, v;
    } const kCases[] = {
        {0x0000FF, 0, 255, 255},      // red
        {0x00FF00, 85, 255, 255},     // green
        {0xFF0000, 170, 255, 255},    // blue
        {0x808080, 0, 0, 128},
        {0x000000, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.colour);
        const THSV hsv = Color_ColorToHSV(c.colour);
        EXPECT_NEAR(hsv.h, c.h, 1e-3);
        EXPECT_NEAR(hsv.s, c.s, 1e-3);
        EXPECT_NEAR(hsv.v, c.v, 1e-3);
        EXPECT_EQ(Color_HSVToColor(hsv), c.colour);
    }
    EXPECT_EQ(Color_HSVToColor(THSV{0, 0, 128}), 0x808080u);
    // Hue 255 closes the circle and gives the same red as hue 0.
    EXPECT_EQ(Color_HSVToColor(THSV{255, 255, 255}), Color_HSVToColor(THSV{0, 255, 255}));
    const THSV clamped = Color_HSV(-5, 300, 128);
    EXPECT_EQ(clamped.h, 0.0f);
    EXPECT_EQ(clamped.s, 255.0f);
    EXPECT_EQ(clamped.v, 128.0f);
}

}  // namespace
