// Text drawn on the offscreen context: glyph quads placed from the font
// tables (margins, offsets, kerning, alignment, rotation, corner colours)
// and the pixels they light.
#include <cmath>
#include <cstring>

#include "fonts_fixture.h"
#include "Files/Code/Code_Arguments.h"
#include "support/builtin_call.h"

using namespace fonts_test;

namespace {

struct Quad {
    float left, top, right, bottom;
};

// The glyph quads of the open batch (six vertices each: TL, TR, BR, BR, BL, TL).
std::vector<Quad> Quads(const std::vector<SVertexXYZCUV>& v)
{
    std::vector<Quad> q;
    for (size_t i = 0; i + 6 <= v.size(); i += 6) q.push_back({v[i].x, v[i].y, v[i + 2].x, v[i + 2].y});
    return q;
}

}  // namespace

TEST_F(FontDrawing, GlyphQuadsFollowTheTablesWithKerning)
{
    Graphics::Flush();
    GR_Text_Draw(10, 20, "AVa", -1, -1);
    const std::vector<Quad> q = Quads(Batch());
    ASSERT_EQ(q.size(), 3u);
    // A one-texel margin around each image: the quad starts one pixel left of
    // pen + offset and one above the line; V moves back 3 after A.
    const float left[3] = {10, 17, 27};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(q[i].left, left[i]) << i;
        EXPECT_FLOAT_EQ(q[i].right, left[i] + kGlyphW + 2) << i;
        EXPECT_FLOAT_EQ(q[i].top, 19);
        EXPECT_FLOAT_EQ(q[i].bottom, 19 + kGlyphH + 2);
    }
    // The texels: A is the third glyph of the sheet's first row.
    const SVertexXYZCUV first = Batch()[0];
    EXPECT_FLOAT_EQ(first.u, (1 + 2 * 10 - 1) / float(kSheet));
    EXPECT_FLOAT_EQ(first.v, 0.0f);
    EXPECT_EQ(first.colour, 0xFFFFFFFFu);
    // The solid images light their pixels and nothing between them.
    EXPECT_NE(Rgb(12, 25), 0u);
    EXPECT_EQ(Rgb(10, 25), 0u);
    EXPECT_NE(Rgb(30, 25), 0u);
    EXPECT_EQ(Rgb(12, 36), 0u);
}

TEST_F(FontDrawing, AlignmentPlacesEachLine)
{
    struct Case {
        int halign, valign;
        float firstLeft, firstTop;   // of the first glyph quad
    } const kCases[] = {
        {0, 0, 30, 29},
        {1, 0, 30 - 10, 29},       // "ab" is 20 wide; "abcd" 40
        {2, 0, 30 - 20, 29},
        {0, 1, 30, 30 - 8 - 8 - 1},   // h / 2 + sep (n - 1) / 2
        {0, 2, 30, 30 - 16 - 16 - 1},
    };
    for (const Case& c : kCases) {
        Graphics::Flush();
        GR_Text_Set_HAlign(c.halign);
        GR_Text_Set_VAlign(c.valign);
        GR_Text_Draw(30, 30, "ab\nabcd", -1, -1);
        const std::vector<Quad> q = Quads(Batch());
        ASSERT_EQ(q.size(), 6u);
        EXPECT_FLOAT_EQ(q[0].left, c.firstLeft) << c.halign << c.valign;
        EXPECT_FLOAT_EQ(q[0].top, c.firstTop) << c.halign << c.valign;
        // The second line starts one font height lower.
        EXPECT_FLOAT_EQ(q[2].top, c.firstTop + 16) << c.halign << c.valign;
        Graphics::ResetVBuffers();
    }
}

TEST_F(FontDrawing, TheDrawColourAndAlphaReachEveryVertex)
{
    Graphics::Flush();
    ZTHVL_draw_set_colour(0x0000FF);
    ZTHVL_draw_set_alpha(0.5f);
    GR_Text_Draw(0, 0, "Zz", 0, -1);
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 12u);
    const uint32_t alpha = uint32_t(float(Draw_Alpha) / 255.0f * 255.0f);
    for (const SVertexXYZCUV& vertex : v) EXPECT_EQ(vertex.colour, 0x0000FFu | alpha << 24);
}

TEST_F(FontDrawing, TransformedTextTurnsAboutTheStart)
{
    Graphics::Flush();
    GR_Text_Draw_Transformed(20, 40, "ab", -1, -1, 2, 1, 0);
    std::vector<Quad> q = Quads(Batch());
    ASSERT_EQ(q.size(), 2u);
    // Unturned: left = pen + (offset - 1) x xscale, the line one yscale up.
    EXPECT_FLOAT_EQ(q[0].left, 20);
    EXPECT_FLOAT_EQ(q[0].right, 20 + 2 * (kGlyphW + 2));
    EXPECT_FLOAT_EQ(q[1].left, 40);
    EXPECT_FLOAT_EQ(q[0].top, 39);
    Graphics::ResetVBuffers();

    // A quarter turn: the line runs up the screen.
    GR_Text_Draw_Transformed(20, 40, "ab", -1, -1, 1, 1, 90);
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 12u);
    // Top-left of the first glyph: (pen + rc offset - 1, line - rs offset + 1) with rc = 0, rs = 1.
    EXPECT_NEAR(v[0].x, 19, 1e-4);
    EXPECT_NEAR(v[0].y, 40, 1e-4);
    // Its top-right lies w + 2 further up; the second glyph starts one advance up.
    EXPECT_NEAR(v[1].x, 19, 1e-4);
    EXPECT_NEAR(v[1].y, 40 - (kGlyphW + 2), 1e-4);
    EXPECT_NEAR(v[6].y, 40 - kAdvance, 1e-4);
    Graphics::ResetVBuffers();

    // Right alignment moves the start back along the turned line.
    GR_Text_Set_HAlign(2);
    GR_Text_Draw_Transformed(20, 40, "ab", -1, -1, 1, 1, 90);
    EXPECT_NEAR(Batch()[0].y, 40 + 20, 1e-4);
}

TEST_F(FontDrawing, TurnedUnevenlyScaledTextOnATrimmedPageKeepsItsPixelsInPlace)
{
    CFontHV* font = Font_Data(0);
    ASSERT_NE(font, nullptr);
    ZTTPageEntry* page = font->m_pTPE;
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->dstX, 0);
    ASSERT_EQ(page->dstY, 0);
    Graphics::Flush();
    // The coloured form draws each glyph as a part of its page.
    const uint32_t white = 0xFFFFFF;
    GR_Text_Draw_Transformed_Color(30, 40, "A", -1, -1, 2, 3, 30, white, white, white, white, 1);
    const std::vector<SVertexXYZCUV> full = Batch();
    ASSERT_EQ(full.size(), 6u);
    Graphics::ResetVBuffers();

    // The same page with the column and the row before A's image (its part
    // starts at 20, 0) trimmed away: the cut moves the pivot along each
    // turned axis by the cut scaled along that axis.
    const ZTTPageEntry saved = *page;
    page->dstX = 21;
    page->srcX = int16_t(page->srcX + 21);
    page->dstWidth = page->srcWidth = int16_t(page->dstWidth - 21);
    page->dstY = 1;
    page->srcY = int16_t(page->srcY + 1);
    page->dstHeight = page->srcHeight = int16_t(page->dstHeight - 1);
    GR_Text_Draw_Transformed_Color(30, 40, "A", -1, -1, 2, 3, 30, white, white, white, white, 1);
    const std::vector<SVertexXYZCUV> trimmed = Batch();
    *page = saved;
    ASSERT_EQ(trimmed.size(), 6u);
    EXPECT_FLOAT_EQ(trimmed[0].u, 21.0f / kSheet);
    EXPECT_FLOAT_EQ(trimmed[0].v, 1.0f / kSheet);
    // Every corner lies where the untrimmed quad shows the same texel.
    const SVertexXYZCUV& o = full[0];  // top-left
    const SVertexXYZCUV& r = full[1];  // top-right
    const SVertexXYZCUV& d = full[4];  // bottom-left
    for (const SVertexXYZCUV& t : trimmed) {
        const float a = (t.u - o.u) / (r.u - o.u), b = (t.v - o.v) / (d.v - o.v);
        EXPECT_NEAR(t.x, o.x + a * (r.x - o.x) + b * (d.x - o.x), 1e-3);
        EXPECT_NEAR(t.y, o.y + a * (r.y - o.y) + b * (d.y - o.y), 1e-3);
    }
}

TEST_F(FontDrawing, CornerColoursBlendAcrossTheWholeLine)
{
    Graphics::Flush();
    // Red on the left to blue on the right, over a line of two glyphs.
    GR_Text_Draw_Color(0, 0, "ab", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0f);
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x0000FFu);   // left of a: t = 0
    EXPECT_NEAR(int(v[1].colour & 0xFF), 0x80, 1);   // right of a: t = 1/2
    EXPECT_EQ(v[7].colour & 0xFFFFFF, 0xFF0000u);   // right of b: t = 1
    EXPECT_EQ(v[0].colour >> 24, 0xFFu);
}

TEST_F(FontDrawing, TheDefaultFontDrawsWithoutAnyFontSet)
{
    Graphics::Flush();
    GR_Text_Set_Font(-1);
    GR_Text_Draw(2, 2, "Hi", -1, -1);
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 12u);
    bool lit = false;
    for (int y = 2; y < 20 && !lit; ++y)
        for (int x = 2; x < 20 && !lit; ++x) lit = Rgb(x, y) != 0;
    EXPECT_TRUE(lit);
}

TEST_F(FontDrawing, RasterisedFontsDrawTheirGlyphImages)
{
    Graphics::Flush();
    GR_Text_Set_Font(1);
    CFontHV* sans = Font_Data(1);
    // The pen advances by each glyph's own shift, kerning included.
    GR_Text_Draw(2, 2, "AV", -1, -1);
    const std::vector<Quad> q = Quads(Batch());
    ASSERT_EQ(q.size(), 2u);
    const ZTKerningPair* k = CFontHV::GetKerning('A', sans->GetGlyph('V'));
    const float kern = k != nullptr ? float(k->amount) : 0.0f;
    EXPECT_FLOAT_EQ(q[1].left - q[0].left,
                    float(sans->GetShift('A')) + kern + float(sans->GetGlyph('V')->offset - sans->GetGlyph('A')->offset));
    bool lit = false;
    for (int x = 2; x < 20 && !lit; ++x) lit = Rgb(x, 14) != 0;
    EXPECT_TRUE(lit);
}

TEST_F(FontDrawing, ScriptsDrawAndMeasureNumbersThroughTheirText)
{
    using test_support::CallBuiltin;
    Graphics::Flush();
    // Digits are missing from the grid font: each character of the number's
    // text form draws the box and advances 10.
    ZTRValue number(12.5);
    const size_t characters = std::strlen(ZTGetString(&number, 0));
    ASSERT_GE(characters, 4u);
    EXPECT_EQ(CallBuiltin("string_width", {number}).val, double(characters * kAdvance));
    CallBuiltin("draw_text", {ZTRValue(4.0), ZTRValue(4.0), number});
    const std::vector<Quad> q = Quads(Batch());
    ASSERT_EQ(q.size(), characters);
    EXPECT_FLOAT_EQ(q[3].left, 4 + 3 * kAdvance);
    Graphics::ResetVBuffers();
    CallBuiltin("draw_text_transformed", {ZTRValue(4.0), ZTRValue(4.0), ZTRValue(7.0), ZTRValue(2.0), ZTRValue(1.0),
                                          ZTRValue(0.0)});
    EXPECT_EQ(Quads(Batch()).size(), 1u);
}
