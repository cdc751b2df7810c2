// Fonts added at run time from font files in the save area or the bundle:
// where files are looked for, the table slots they take, their glyph cache
// and rendering modes.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Option/Option_Main.h"
#include "fonts_fixture.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

using namespace fonts_test;

namespace {

constexpr const char* kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

class RuntimeFonts : public FontDrawing {
protected:
    void SetUp() override
    {
        FontDrawing::SetUp();
        std::filesystem::create_directories(m_root / "game");
        std::filesystem::create_directories(m_root / "save");
        m_roots = std::make_unique<FileRoots>(m_root / "game", m_root / "save");
        m_savedSize = g_nFontTextureSize;
        m_savedAntialias = g_FontAntialias;
    }
    void TearDown() override
    {
        g_nFontTextureSize = m_savedSize;
        g_FontAntialias = m_savedAntialias;
        m_roots.reset();
        FontDrawing::TearDown();
    }
    void Place(const std::string& folder, const std::string& name, const char* from)
    {
        std::filesystem::copy_file(from, m_root.path() + "/" + folder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Pixels of a row band of the window as drawn so far.
    std::vector<uint32_t> Band(int y0, int y1)
    {
        std::vector<uint32_t> out;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kSize; ++x) out.push_back(Rgb(x, y));
        return out;
    }

    TempFolder m_root;
    std::unique_ptr<FileRoots> m_roots;
    int32_t m_savedSize = 0;
    bool m_savedAntialias = true;
};

}  // namespace

TEST_F(RuntimeFonts, FilesComeFromTheSaveAreaBeforeTheBundleAndNowhereElse)
{
    // The same name in both places: the save area's (monospaced) face is read.
    Place("game", "face.ttf", kDejaVuSans);
    Place("save", "face.ttf", kDejaVuMono);
    const int font = Font_Add("face.ttf", 12, false, false, 32, 127);
    ASSERT_EQ(font, 2);
    EXPECT_EQ(Font_Data(font)->GetShift('i'), Font_Data(font)->GetShift('W'));
    EXPECT_STREQ(Font_Name(font), "__newfont2");
    // Only in the bundle.
    Place("game", "sans.ttf", kDejaVuSans);
    EXPECT_EQ(Font_Add("sans.ttf", 12, false, false, 32, 127), 3);
    // Names leading outside both, or missing files, give no font and take no slot.
    Place("", "outside.ttf", kDejaVuSans);
    ASSERT_FALSE(option_disablesandbox);
    for (const std::string& name : {std::string("../outside.ttf"), m_root / "outside.ttf", std::string(kDejaVuSans),
                                     std::string("missing.ttf")})
        EXPECT_EQ(Font_Add(name.c_str(), 12, false, false, 32, 127), -1) << name;
    // Not a font file.
    std::ofstream(m_root / "save/bad.ttf") << "not a font";
    EXPECT_EQ(Font_Add("bad.ttf", 12, false, false, 32, 127), -1);
    EXPECT_EQ(Font_Number(), 4);
}

TEST_F(RuntimeFonts, DeletedSlotsStayEmptyAndAreNeverReused)
{
    Place("save", "sans.ttf", kDejaVuSans);
    g_nFontTextureSize = 64;
    for (int i = 2; i < 5; ++i) ASSERT_EQ(Font_Add("sans.ttf", 10, false, false, 32, 127), i);
    EXPECT_TRUE(Font_Delete(3));
    EXPECT_FALSE(Font_Delete(3));
    EXPECT_EQ(Font_Number(), 5);
    EXPECT_EQ(CountFonts(), 4);
    EXPECT_STREQ(Font_Name(3), "<undefined>");
    EXPECT_EQ(Font_Data(3), nullptr);
    EXPECT_EQ(Font_Add("sans.ttf", 10, false, false, 32, 127), 5);
    // Growth by five: the slots past the first capacity work like the rest.
    for (int i = 6; i < 12; ++i) ASSERT_EQ(Font_Add("sans.ttf", 10, false, false, 32, 127), i);
    EXPECT_EQ(Font_Find("__newfont11"), 11);
}

TEST_F(RuntimeFonts, TheRangeLimitsKerningNotGlyphs)
{
    Place("save", "sans.ttf", kDejaVuSans);
    const int font = Font_Add("sans.ttf", 12, false, false, -5, 300);
    ASSERT_GE(font, 0);
    CFontHV* f = Font_Data(font);
    EXPECT_EQ(f->GetFirst(), 0);
    EXPECT_EQ(f->GetLast(), 255);
    // Every glyph of the face below U+10000, plus the unrendered space.
    EXPECT_GT(f->m_numGlyphs, 3000);
    EXPECT_NE(f->GetGlyph(0x0416), nullptr);   // Cyrillic, outside the range
    // A V after an A is kerned as the face says; pairs outside the range are not kept.
    const ZTKerningPair* k = CFontHV::GetKerning('A', f->GetGlyph('V'));
    ASSERT_NE(k, nullptr);
    EXPECT_LT(k->amount, 0);
    for (int i = 0; i < f->m_numGlyphs; ++i) {
        ZTGlyph2* g = f->m_pGlyphs[i];
        if (g->ch > 255) {
            EXPECT_EQ(g->kerning, 0) << g->ch;
            continue;
        }
        for (int p = 0; p < g->kerning; ++p) EXPECT_LE(uint16_t(GlyphPairs(g)[p].other), 255) << g->ch;
    }
}

TEST_F(RuntimeFonts, AFullCacheStillDrawsEveryCharacterOfTheFrame)
{
    Place("save", "sans.ttf", kDejaVuSans);
    const char* text = "AbcdEfgHijkLmn";
    // A cache large enough for the line draws the reference.
    const int roomy = Font_Add("sans.ttf", 9, false, false, 32, 127);
    GR_Text_Set_Font(roomy);
    GR_Text_Draw(0, 0, text, -1, -1);
    const std::vector<uint32_t> reference = Band(0, 16);
    // A 64-pixel cache holds a handful of slots: slots used this frame are
    // reused, after the batch is drawn.
    GR_Draw_Clear(0xFF000000);
    g_nFontTextureSize = 64;
    const int tight = Font_Add("sans.ttf", 9, false, false, 32, 127);
    CFontHV* f = Font_Data(tight);
    ASSERT_LT(f->m_glyphCache.slotCount, int(std::strlen(text)));
    GR_Text_Set_Font(tight);
    GR_Text_Draw(0, 0, text, -1, -1);
    EXPECT_EQ(Band(0, 16), reference);
    // An evicted glyph comes back with the same metrics.
    ZTGlyph2* a = f->GetGlyph('A');
    const int16_t shift = a->shift, w = a->w, h = a->h;
    GraphicsPerf::ms_frameCount++;
    GR_Text_Draw(0, 20, "bcdefghijklmnopqrstuvwxyz", -1, -1);
    EXPECT_EQ(a->x, -1);
    GraphicsPerf::ms_frameCount++;
    GR_Text_Draw(0, 20, "A", -1, -1);
    EXPECT_GE(a->x, 0);
    EXPECT_EQ(a->shift, shift);
    EXPECT_EQ(a->w, w);
    EXPECT_EQ(a->h, h);
}

TEST_F(RuntimeFonts, WithoutAntialiasingGlyphsAreTwoLevel)
{
    Place("save", "sans.ttf", kDejaVuSans);
    struct Case {
        bool antialias;
        bool partialAlphaSeen;
    } const kCases[] = {{false, false}, {true, true}};
    for (const Case& c : kCases) {
        g_FontAntialias = c.antialias;
        const int font = Font_Add("sans.ttf", 14, false, false, 32, 127);
        ASSERT_GE(font, 0);
        GR_Text_Set_Font(font);
        GR_Text_Draw(0, 0, "Rounded @ glyphs", -1, -1);
        Graphics::Flush();
        const Texture* t = Font_Data(font)->m_glyphCache.texture;
        ASSERT_NE(t, nullptr);
        bool partial = false;
        for (int i = 0; i < t->m_Width * t->m_Height; ++i) {
            const uint8_t alpha = t->m_pPixels[i * 4 + 3];
            partial = partial || (alpha != 0 && alpha != 255);
        }
        EXPECT_EQ(partial, c.partialAlphaSeen) << c.antialias;
    }
}

TEST_F(RuntimeFonts, GlyphSlotsLieOnTheTextureTheDeviceMade)
{
    Place("save", "sans.ttf", kDejaVuSans);
    // A device that takes textures of 64 pixels at most: the cache asks for more.
    const int32_t savedMax = MAX_TEXTURE_SIZE;
    MAX_TEXTURE_SIZE = 64;
    const int font = Font_Add("sans.ttf", 9, false, false, 32, 127);
    MAX_TEXTURE_SIZE = savedMax;
    ASSERT_GE(font, 0);
    const ZTFTGlyphCache& cache = Font_Data(font)->m_glyphCache;
    ASSERT_NE(cache.texture, nullptr);
    EXPECT_EQ(cache.texture->m_Width, 64);
    EXPECT_EQ(cache.width, 64);
    for (int i = 0; i < cache.slotCount; ++i) {
        EXPECT_LE(cache.slots[i].x + cache.slotWidth, cache.texture->m_Width) << i;
        EXPECT_LE(cache.slots[i].y + cache.slotHeight, cache.texture->m_Height) << i;
    }
    // Every glyph drawn lands inside the texture.
    GR_Text_Set_Font(font);
    GR_Text_Draw(0, 0, "AbcdEfgHijkLmnOpq", -1, -1);
    const ZTGlyph2* a = Font_Data(font)->GetGlyph('A');
    EXPECT_LT(a->x, 64);
    EXPECT_LT(a->y, 64);
}
