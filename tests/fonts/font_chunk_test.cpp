// The font chunk and the font table: records read in both forms, glyph
// lookup with its fallback, kerning, measuring, and damaged chunks refused.
#include <cmath>
#include <cstring>

#include "fonts_fixture.h"

using namespace fonts_test;

TEST_F(FontData, TheTableHoldsTheChunksFontsByNameAndIndex)
{
    EXPECT_EQ(Font_Number(), 2);
    EXPECT_EQ(CountFonts(), 2);
    EXPECT_EQ(Font_Find("fnt_sans"), 1);
    EXPECT_EQ(Font_Find("fnt_none"), -1);
    EXPECT_STREQ(Font_Name(0), "fnt_grid");
    EXPECT_STREQ(Font_Name(7), "<undefined>");
    CFontHV* grid = Font_Data(0);
    ASSERT_NE(grid, nullptr);
    EXPECT_STREQ(grid->GetName(), "Grid");
    EXPECT_EQ(grid->m_maxGlyphHeight, kGlyphH);
    EXPECT_EQ(grid->m_texWidth, kSheet);
    // The sheet's page entry names a texture of the table once the textures are read.
    ASSERT_NE(grid->m_pTPE, nullptr);
    EXPECT_NE(GR_Texture_Get_NoLoad(grid->m_pTPE->textureId), nullptr);
    CFontHV* sans = Font_Data(1);
    ASSERT_NE(sans, nullptr);
    EXPECT_STREQ(sans->GetName(), "DejaVu Sans");
    EXPECT_FLOAT_EQ(sans->GetSize(), 12.0f);
}

TEST_F(FontData, MissingCharactersFallBackToTheReplacementBox)
{
    CFontHV* grid = Font_Data(0);
    ASSERT_NE(grid->GetGlyph('q'), nullptr);
    EXPECT_EQ(grid->GetGlyph('q')->ch, 'q');
    // '#' and a character past the 16-bit range draw the box; the box itself is there.
    ASSERT_NE(grid->GetGlyph('#'), nullptr);
    EXPECT_EQ(grid->GetGlyph('#')->ch, 0x25AF);
    EXPECT_EQ(grid->GetGlyph(0x1F600)->ch, 0x25AF);
    // The rasterised font keeps the box of its face.
    EXPECT_EQ(Font_Data(1)->GetGlyph(0x4E00)->ch, 0x25AF);
    // The default font has no box: a missing character has no glyph and no advance.
    MakeDefaultFont();
    CFontHV* plain = Graphics_Text::deffont;
    EXPECT_EQ(plain->GetGlyph(0x4E00), nullptr);
    const std::vector<uint32_t> withMissing{'a', 0x4E00, 'b', 0};
    EXPECT_EQ(plain->TextWidth(withMissing.data(), 0), plain->GetShift('a') + plain->GetShift('b'));
}

TEST_F(FontData, KerningAndWidthsFollowTheTables)
{
    CFontHV* grid = Font_Data(0);
    const ZTKerningPair* pair = CFontHV::GetKerning('A', grid->GetGlyph('V'));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->amount, -3);
    EXPECT_EQ(CFontHV::GetKerning('B', grid->GetGlyph('V')), nullptr);
    struct Case {
        const char* text;
        int separation;
        int width;
    } const kCases[] = {{"", 2, 0}, {"a", 2, 10}, {"ab", 2, 22}, {"abc", 0, 30}, {"AV", 0, 20}};
    for (const Case& c : kCases) EXPECT_EQ(grid->TextWidth(Line(c.text).data(), c.separation), c.width) << c.text;
    // Each step truncates: half scale of 10 + 2 separation.
    grid->m_scaleX = 0.45f;
    EXPECT_EQ(grid->TextWidth(Line("ab").data(), 2), 10);  // (int)4.5 + 2 = 6, then (int)(6 + 4.5)
    EXPECT_FLOAT_EQ(grid->TextWidthN(Line("abc").data(), 2, 1.0f), 0.45f * 20 + 2.0f);
    grid->m_scaleX = 1.0f;
    // The spacing after the last counted character stays when another follows it.
    struct CountedCase {
        const char* text;
        int n;
        float width;
    } const kCounted[] = {{"abcd", 3, 36.0f}, {"abc", 3, 34.0f}, {"abc", 9, 34.0f}, {"abc", 0, 0.0f}};
    for (const CountedCase& c : kCounted)
        EXPECT_FLOAT_EQ(grid->TextWidthN(Line(c.text).data(), c.n, 2.0f), c.width) << c.text << " " << c.n;
    grid->m_scaleY = 1.5f;
    EXPECT_EQ(grid->TextHeight(nullptr), 24);
    grid->m_scaleY = 1.0f;
}

TEST(FontChunkForms, OlderFormHasAnIntegralSizeAndNoAscender)
{
    struct Case {
        uint8_t version;
        float size;
        float expected;
        int32_t ascenderOffset;
    } const kCases[] = {{17, -12.5f, 12.5f, 3}, {16, 14.0f, 14.0f, 0}};
    for (const Case& c : kCases) {
        GameImage game;
        gamedata::GameDataWriter w;
        w.header.version = c.version;
        AddGridFont(w);
        w.fonts[0]->size = c.size;
        w.fonts[0]->ascenderOffset = 3;
        ASSERT_TRUE(game.Load(w.Build())) << int(c.version);
        CFontHV* f = Font_Data(0);
        ASSERT_NE(f, nullptr);
        EXPECT_FLOAT_EQ(f->GetSize(), c.expected);
        EXPECT_EQ(f->m_ascenderOffset, c.ascenderOffset);
        EXPECT_EQ(f->m_numGlyphs, int(GridCharacters().size()));
        EXPECT_NE(f->GetGlyph('z'), nullptr);
    }
}

// Damage done to the written FONT chunk: each must fail the load, never read
// outside the image.
TEST(FontChunkForms, DamagedChunksFailTheLoad)
{
    // Offsets inside the chunk data of the one grid font (current form).
    constexpr size_t kRecord = 8, kPage = kRecord + 28, kGlyphCount = kRecord + 48, kFirstGlyph = kGlyphCount + 4;
    constexpr size_t kScaleX = kRecord + 32, kScaleY = kRecord + 36;
    static constexpr auto PutScale = [](std::vector<uint8_t>& c, size_t at, float scale) {
        uint32_t bits;
        std::memcpy(&bits, &scale, 4);
        gamedata::PutLE32(c, at, bits);
    };
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& chunk, uint32_t chunkStart);
    } const kCases[] = {
        {"glyph count past the chunk",
         [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kGlyphCount, 100000); }},
        {"negative glyph count", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kGlyphCount, ~0u); }},
        {"glyph outside the chunk",
         [](std::vector<uint8_t>& c, uint32_t start) { gamedata::PutLE32(c, kFirstGlyph, start - 64); }},
        {"glyph on an odd offset",
         [](std::vector<uint8_t>& c, uint32_t) {
             gamedata::PutLE32(c, kFirstGlyph, gamedata::GetLE32(c, kFirstGlyph) + 1);
         }},
        {"kerning pairs past the chunk",
         [](std::vector<uint8_t>& c, uint32_t start) {
             const uint32_t glyph = gamedata::GetLE32(c, kFirstGlyph) - start;
             c[glyph + 14] = 0xFF, c[glyph + 15] = 0x7F;
         }},
        {"page entry that is no page entry",
         [](std::vector<uint8_t>& c, uint32_t start) { gamedata::PutLE32(c, kPage, start + 8); }},
        {"record past the image", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, 4, 0x7FFFFFF0); }},
        {"horizontal scale not a number", [](std::vector<uint8_t>& c, uint32_t) { PutScale(c, kScaleX, NAN); }},
        {"vertical scale infinite", [](std::vector<uint8_t>& c, uint32_t) { PutScale(c, kScaleY, INFINITY); }},
        {"huge scale", [](std::vector<uint8_t>& c, uint32_t) { PutScale(c, kScaleY, -1e30f); }},
    };
    for (const Case& c : kCases) {
        gamedata::GameDataWriter w;
        AddGridFont(w);
        std::vector<uint8_t> image = w.Build();
        // Find the chunk by walking the frame.
        size_t at = 8;
        while (at + 8 <= image.size() && std::memcmp(&image[at], "FONT", 4) != 0)
            at += 8 + gamedata::GetLE32(image, at + 4);
        ASSERT_LT(at + 8, image.size());
        const uint32_t length = gamedata::GetLE32(image, at + 4);
        std::vector<uint8_t> chunk(image.begin() + long(at + 8), image.begin() + long(at + 8 + length));
        c.damage(chunk, uint32_t(at + 8));
        std::copy(chunk.begin(), chunk.end(), image.begin() + long(at + 8));
        GameImage game;
        EXPECT_FALSE(game.Load(image)) << c.what;
    }
    // The texture a page entry names must exist too.
    gamedata::GameDataWriter w;
    AddGridFont(w);
    w.texturePages[0].texture = 5;
    GameImage game;
    EXPECT_FALSE(game.Load(w.Build()));
}
