// Fonts loaded from a writer-made game: font 0 is a grid font whose glyphs
// are solid 8 x 16 blocks advancing 10 pixels (the letter V kerned by -3
// after A), font 1 DejaVu Sans rasterised at build time. The graphics device
// runs on the offscreen context so that text can be drawn and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../rendering/device_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Language/Language_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "gamedata/FontRaster.h"
#include "gamedata/GameDataWriter.h"
#include "support/game_image.h"

namespace fonts_test {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kAdvance = 10, kGlyphW = 8, kGlyphH = 16, kSheet = 128;

// Characters of the grid font: space, '!', A to Z, a to z and the box.
inline std::vector<uint16_t> GridCharacters()
{
    std::vector<uint16_t> chars{32, '!'};
    for (uint16_t c = 'A'; c <= 'Z'; ++c) chars.push_back(c);
    for (uint16_t c = 'a'; c <= 'z'; ++c) chars.push_back(c);
    chars.push_back(0x25AF);
    return chars;
}

// The grid font's page and glyphs, added to a writer.
inline void AddGridFont(gamedata::GameDataWriter& w, const std::string& name = "fnt_grid")
{
    std::vector<uint8_t> rgba(kSheet * kSheet * 4, 0);
    gamedata::Font f;
    f.name = name;
    f.faceName = "Grid";
    f.size = 12.0f;
    f.first = 32;
    f.last = 127;
    const std::vector<uint16_t> chars = GridCharacters();
    for (size_t i = 0; i < chars.size(); ++i) {
        gamedata::FontGlyph g;
        g.ch = chars[i];
        g.x = int16_t(1 + (i % 12) * 10);
        g.y = int16_t(1 + (i / 12) * 18);
        g.w = kGlyphW;
        g.h = kGlyphH;
        g.shift = kAdvance;
        g.offset = 1;
        if (g.ch == 'V') g.kerning = {{'A', -3}};
        if (g.ch != 32)
            for (int y = g.y; y < g.y + g.h; ++y)
                for (int x = g.x; x < g.x + g.w; ++x)
                    for (int k = 0; k < 4; ++k) rgba[(size_t(y) * kSheet + size_t(x)) * 4 + k] = 255;
        f.glyphs.push_back(g);
    }
    w.textures.push_back(gamedata::Texture::FromPixels(kSheet, kSheet, rgba));
    gamedata::TexturePageEntry page;
    page.srcWidth = page.dstWidth = page.fullWidth = kSheet;
    page.srcHeight = page.dstHeight = page.fullHeight = kSheet;
    page.texture = int16_t(w.textures.size() - 1);
    w.texturePages.push_back(page);
    f.pageEntry = int32_t(w.texturePages.size() - 1);
    w.fonts.push_back(f);
}

// Loads games through both start-up readers and drops them again.
class GameImage : public test_support::GameImage {
public:
    // The grid font (0) and DejaVu Sans at 12 points (1).
    static gamedata::GameDataWriter& Standard(gamedata::GameDataWriter& w)
    {
        AddGridFont(w);
        gamedata::AddRasterisedFont(w, "fnt_sans", kDejaVuSans, 12.0f, 32, 127);
        return w;
    }
};

// A zero-terminated line of code points.
inline std::vector<uint32_t> Line(const std::string& ascii)
{
    std::vector<uint32_t> line(ascii.begin(), ascii.end());
    line.push_back(0);
    return line;
}

}  // namespace fonts_test

// Fonts without drawing.
class FontData : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamedata::GameDataWriter w;
        ASSERT_TRUE(m_game.Load(fonts_test::GameImage::Standard(w).Build()));
        GR_Text_Set_HAlign(0);
        GR_Text_Set_VAlign(0);
        GR_Text_Set_Font(0);
    }
    fonts_test::GameImage m_game;
};

// Fonts drawn on the offscreen context.
class FontDrawing : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (!s_open) return;
        gamedata::GameDataWriter w;
        ASSERT_TRUE(m_game.Load(fonts_test::GameImage::Standard(w).Build()));
        GR_Text_Set_HAlign(0);
        GR_Text_Set_VAlign(0);
        GR_Text_Set_Font(0);
    }
    void TearDown() override
    {
        if (s_open) Graphics::Flush();
        DeviceTest::TearDown();
    }
    fonts_test::GameImage m_game;
};
