// The glyphs the panels write with: the compiled-in panels' font, and for the
// characters it lacks glyphs rasterised at run time from a font installed on
// the machine, kept in a bounded cache of fixed slots. The compiled-in sheet
// and the cache share one texture, the cache below the sheet, so that a line
// of text is one run of quads on one texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZTPanelGlyph {
    int16_t x = 0, y = 0, w = 0, h = 0;  // the image on the panels' texture
    int16_t offset = 0;                  // of the image from the pen
    int16_t shift = 0;                   // advance
};

// What the panels show for a byte that begins no UTF-8 sequence. A character
// that no font has shows as a box of its code point in hexadecimal.
constexpr uint32_t ZT_PANEL_REPLACEMENT = 0xFFFD;

// The next character of UTF-8 text, stepping past it; a byte that does not
// begin a whole, shortest, valid sequence is one ZT_PANEL_REPLACEMENT and the
// step is that byte. Never reads past the terminating zero.
uint32_t ZTPanelGlyphs_NextCodePoint(const char*& p);

// The glyph of a character: an empty one for controls and the invisible
// format characters, the box of its code point for a character no font has,
// and the replacement mark when every cache slot is taken by glyphs of the
// current frame.
ZTPanelGlyph ZTPanelGlyphs_Find(uint32_t ch);

// The sum of the advances of the text's characters.
int ZTPanelGlyphs_TextWidth(const char* text);

// Every glyph's height, and the row of the baseline within it.
int ZTPanelGlyphs_LineHeight();

// Starts a frame: glyphs found from here on are kept until the next frame.
void ZTPanelGlyphs_BeginFrame();

// The panels' texture: its size, and its whole image (one coverage byte a
// texel, rows top first).
int ZTPanelGlyphs_TextureWidth();
int ZTPanelGlyphs_TextureHeight();
std::vector<uint8_t> ZTPanelGlyphs_TextureImage();

// Counts every change of the cache's rows of the texture.
uint64_t ZTPanelGlyphs_Version();
// The cache slots rasterised after `version`: rectangles of the texture with
// their coverage, for a texture that holds the image of that version.
struct ZTPanelGlyphUpdate {
    int x, y, w, h;
    std::vector<uint8_t> coverage;
};
std::vector<ZTPanelGlyphUpdate> ZTPanelGlyphs_UpdatesSince(uint64_t version);

// Run-time glyphs held now, and the most the cache holds.
size_t ZTPanelGlyphs_CachedCount();
size_t ZTPanelGlyphs_CacheCapacity();

// Forgets the installed fonts and the glyphs made from them: the next
// character the compiled-in font lacks looks for the installed fonts again.
void ZTPanelGlyphs_ForgetFonts();
