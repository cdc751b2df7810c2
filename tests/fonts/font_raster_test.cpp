// Fonts rasterised at build time keep every pixel of every glyph image: the
// coverage a glyph's cell holds on its sheet is all the coverage FreeType
// renders for it (a low underscore, a bar, descenders, accented capitals).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "gamedata/FontRaster.h"

namespace font_raster {

namespace {

const std::string kFonts = "/usr/share/fonts/truetype/dejavu/";

// The total coverage FreeType renders for each character of a face, at
// points and 96 dots per inch, as the rasteriser asks for it.
class Face {
public:
    Face(const std::string& file, float points)
    {
        if (FT_Init_FreeType(&m_library) != 0 || FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0) return;
        FT_Set_Char_Size(m_face, 0, FT_F26Dot6(points * 64.0f), 96, 96);
        FT_Select_Charmap(m_face, FT_ENCODING_UNICODE);
    }
    ~Face()
    {
        if (m_face != nullptr) FT_Done_Face(m_face);
        if (m_library != nullptr) FT_Done_FreeType(m_library);
    }
    bool open() const { return m_face != nullptr; }
    uint64_t Coverage(uint32_t ch) const
    {
        if (FT_Load_Glyph(m_face, FT_Get_Char_Index(m_face, ch), FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return 0;
        const FT_Bitmap& b = m_face->glyph->bitmap;
        uint64_t sum = 0;
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x) sum += b.buffer[ptrdiff_t(y) * b.pitch + x];
        return sum;
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

struct Cell {
    uint32_t ch;
    int x, y, w, h;
};

uint64_t CellCoverage(const std::vector<uint8_t>& coverage, int sheetWidth, const Cell& c)
{
    uint64_t sum = 0;
    for (int y = c.y; y < c.y + c.h; ++y)
        for (int x = c.x; x < c.x + c.w; ++x) sum += coverage[size_t(y) * size_t(sheetWidth) + size_t(x)];
    return sum;
}

// The characters of a sheet whose cells hold less than the face renders.
std::string Lossy(const Face& face, const std::vector<Cell>& cells, const std::vector<uint8_t>& coverage,
                  int sheetWidth)
{
    std::string lossy;
    for (const Cell& c : cells) {
        const uint64_t kept = CellCoverage(coverage, sheetWidth, c), rendered = face.Coverage(c.ch);
        if (kept != rendered) {
            char entry[64];
            std::snprintf(entry, sizeof entry, " U+%04X (%llu of %llu)", c.ch, (unsigned long long)kept,
                          (unsigned long long)rendered);
            lossy += entry;
        }
    }
    return lossy;
}

TEST(RasterisedFonts, EveryGlyphKeepsItsWholeImage)
{
    struct Case {
        const char* file;
        float points;
        std::vector<gamedata::CharacterRange> ranges;
    };
    const Case kCases[] = {
        // The compiled-in face at its size, and the calculator's own font.
        {"DejaVuSansMono-Bold.ttf", 11, {{32, 127}}},
        {"DejaVuSans.ttf", 12, {{32, 127}}},
        // Accented capitals reach above the ascender, hooks below the line.
        {"DejaVuSans.ttf", 12, {{0xA0, 0x24F}, {0x370, 0x52F}}},
        {"DejaVuSansMono-Bold.ttf", 11, {{0xA0, 0x24F}, {0x1E00, 0x1EFF}}},
        {"DejaVuSerif.ttf", 20, {{32, 0x17F}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.points));
        const std::string file = kFonts + c.file;
        if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not installed";
        const Face face(file, c.points);
        ASSERT_TRUE(face.open());
        const gamedata::RasterFont font = gamedata::RasteriseFont(file, c.points, c.ranges);
        std::vector<Cell> cells;
        for (const gamedata::FontGlyph& g : font.glyphs) {
            EXPECT_EQ(g.h, font.lineHeight) << "U+" << std::hex << g.ch;
            cells.push_back({g.ch, g.x, g.y, g.w, g.h});
        }
        EXPECT_EQ(Lossy(face, cells, font.coverage, int(font.width)), "");
    }
}

// The fonts compiled into the program: the embedded font, and the panels' font.
TEST(RasterisedFonts, TheCompiledInSheetsKeepEveryGlyphWhole)
{
    const std::string file = kFonts + "DejaVuSansMono-Bold.ttf";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not installed";
    const Face face(file, 11);
    ASSERT_TRUE(face.open());
    for (const ZTEmbeddedFont* font : {&Font_builtin, &g_PanelFont}) {
        SCOPED_TRACE(font->resourceName);
        ztPNGFile png{};
        int w = 0, h = 0;
        const uint8_t* rgba = ReadPNGFileCustomContext(&png, font->image, uint32_t(font->imageLength), &w, &h, false);
        ASSERT_NE(rgba, nullptr);
        std::vector<uint8_t> coverage(size_t(w) * size_t(h));
        for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = rgba[i * 4 + 3];
        FreePNG(&png, true);
        std::vector<Cell> cells;
        bool underscore = false;
        for (int i = 0; i < font->glyphCount; ++i) {
            const ZTGlyph2& g = font->glyphs[i].head;
            cells.push_back({g.ch, g.x, g.y, g.w, g.h});
            underscore = underscore || g.ch == '_';
        }
        EXPECT_TRUE(underscore);
        EXPECT_EQ(Lossy(face, cells, coverage, w), "");
    }
}

}  // namespace

}  // namespace font_raster
