// Fonts rasterised at build time with FreeType: the glyph images of a range
// of characters packed onto one coverage sheet, with the metrics and kerning
// the runner's font chunk holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedata/GameDataWriter.h"

namespace gamedata {

struct RasterFont {
  std::string family;              // the face's family name
  std::vector<FontGlyph> glyphs;   // ascending characters
  uint32_t width = 0, height = 0;  // of the sheet
  std::vector<uint8_t> coverage;   // width x height, rows top first
  int32_t lineHeight = 0;           // every glyph's height: the face's line, grown to hold every image whole
  int32_t baseline = 0;             // rows from a glyph's top to the baseline
};

struct CharacterRange {
  uint32_t first, last;
};

// Characters first to last that the face has, the space always, and the
// replacement box (U+25AF) when the face has it. Every glyph is as tall as
// the line, its image placed on a common baseline, so that glyph tops line up.
// The size is in points at 96 dots per inch; sheetWidth 0 picks the
// narrowest power of two that keeps the sheet no taller than it is wide.
// Throws GameDataError when the file cannot be opened or sized.
RasterFont RasteriseFont(const std::string& fontFile, float points, uint32_t first, uint32_t last,
                         bool antialias = true, uint32_t sheetWidth = 0);
// The same for the characters of several ranges.
RasterFont RasteriseFont(const std::string& fontFile, float points, const std::vector<CharacterRange>& ranges,
                         bool antialias = true, uint32_t sheetWidth = 0);

// The runner's debug font: the face at 7 points, characters 32 to 136 in
// cells as wide as each glyph's advance on a 256 x 128 coverage sheet, and
// the glyph table (x, y, width, height bytes per character). The built-in
// fonts and the built-in image store take the sheet from here, so that the
// table and every copy of the sheet agree.
struct DebugFontSheet {
  static constexpr uint32_t kFirst = 32, kLast = 136, kWidth = 256, kHeight = 128;
  std::vector<uint8_t> table;     // (kLast - kFirst + 1) x 4 bytes
  std::vector<uint8_t> coverage;  // kWidth x kHeight, rows top first
};
DebugFontSheet RasteriseDebugFont(const std::string& fontFile);

// White pixels with the coverage as alpha.
std::vector<uint8_t> CoverageToRgba(const std::vector<uint8_t>& coverage);

// Rasterises a font and adds its sheet as a texture page with one page
// entry, and the font naming them; returns the font's index.
size_t AddRasterisedFont(GameDataWriter& w, const std::string& name, const std::string& fontFile, float points,
                         uint32_t first, uint32_t last, bool bold = false, bool italic = false);

}  // namespace gamedata
