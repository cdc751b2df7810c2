/*
 * Turns a font file into a packed sheet of glyph images and the metrics that go with it. The
 * range-list overload of RasteriseFont does the work in passes: choose characters, render each
 * into its own buffer, settle one line height, collect kerning, then pack. The order matters,
 * because packing needs the final height and the copy needs the packed positions.
 * RasteriseDebugFont repacks such a result into a fixed-size sheet with a byte table, and
 * AddRasterisedFont registers one with a GameDataWriter. FreeType state lives only for the
 * duration of one rasterising call.
 */
#include "gamedata/FontRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>

namespace gamedata {

namespace {

constexpr uint32_t kReplacementBox = 0x25AF;

// Converts FreeType's 26.6 fixed point (64 units to a pixel) to whole pixels, rounding towards
// positive infinity: 65 gives 2, and -65 gives -1.
int Up(FT_Pos v) { return static_cast<int>(std::ceil(static_cast<double>(v) / 64.0)); }

// Owns the FreeType handles, so that a throw partway through set-up still releases whatever was
// opened. The face must go first, since closing the library also destroys its faces.
struct Library {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Library() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

// One character between rendering and packing. The pixels are tightly packed, rows times columns,
// one byte each; rows stays 0 for a character without an image.
struct Rendered {
  FontGlyph glyph;
  FT_UInt index = 0;
  uint32_t rows = 0, columns = 0;
  int top = 0;  // rows of the line above the image
  std::vector<uint8_t> pixels;
};

}  // namespace

RasterFont RasteriseFont(const std::string& fontFile, float points, uint32_t first, uint32_t last, bool antialias,
                         uint32_t sheetWidth) {
  return RasteriseFont(fontFile, points, std::vector<CharacterRange>{{first, last}}, antialias, sheetWidth);
}

RasterFont RasteriseFont(const std::string& fontFile, float points, const std::vector<CharacterRange>& ranges,
                         bool antialias, uint32_t sheetWidth) {
  Library ft;
  if (FT_Init_FreeType(&ft.lib) != 0) throw GameDataError("FreeType could not start");
  if (FT_New_Face(ft.lib, fontFile.c_str(), 0, &ft.face) != 0)
    throw GameDataError("cannot open font file " + fontFile);
  FT_Face face = ft.face;
  // The size is passed in 26.6 points, so 7 points becomes 448; the zero width means the same as
  // the height.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points * 64.0f), 96, 96) != 0 ||
      FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
    throw GameDataError("cannot size font " + fontFile);

  RasterFont out;
  out.family = face->family_name ? face->family_name : "";
  out.lineHeight = Up(face->size->metrics.height);
  const int ascender = Up(face->size->metrics.ascender);

  auto inRanges = [&ranges](uint32_t c) {
    for (const CharacterRange& r : ranges)
      if (c >= r.first && c <= r.last) return true;
    return false;
  };
  std::vector<uint32_t> codes;
  // The 0x10000 limit keeps each code within the 16-bit glyph character. A space is accepted even
  // when the face has no glyph for it.
  for (const CharacterRange& r : ranges)
    for (uint32_t c = r.first; c <= r.last && c < 0x10000; ++c)
      if (c == 32 || FT_Get_Char_Index(face, c) != 0) codes.push_back(c);
  if (!inRanges(32)) codes.push_back(32);
  if (!inRanges(kReplacementBox) && FT_Get_Char_Index(face, kReplacementBox) != 0) codes.push_back(kReplacementBox);
  // Overlapping ranges can list a character twice; unique drops only neighbours, so the sort has
  // to come first.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

  std::vector<Rendered> rendered;
  for (uint32_t c : codes) {
    Rendered r;
    r.index = FT_Get_Char_Index(face, c);
    r.glyph.ch = static_cast<uint16_t>(c);
    // A glyph that fails to load or render is still kept, with no image.
    if (FT_Load_Glyph(face, r.index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0) {
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& b = g->bitmap;
      r.glyph.shift = static_cast<int16_t>(Up(g->advance.x));
      r.glyph.offset = static_cast<int16_t>(g->bitmap_left);
      r.top = ascender - g->bitmap_top;
      r.rows = b.rows;
      r.columns = b.width;
      r.glyph.w = static_cast<int16_t>(b.width);
      r.pixels.assign(size_t{r.rows} * r.columns, 0);
      for (uint32_t y = 0; y < r.rows; ++y)
        for (uint32_t x = 0; x < r.columns; ++x) {
          // Pitch is the signed byte distance between rows and may differ from the width, hence
          // the signed offset.
          const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
          // Monochrome rows hold eight pixels to a byte, leftmost in the high bit: x = 10 reads
          // byte 1 with mask 0x20.
          r.pixels[y * r.columns + x] = b.pixel_mode == FT_PIXEL_MODE_MONO
                                            ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0)
                                            : row[x];
        }
    }
    rendered.push_back(std::move(r));
  }

  // The cell grows past the face's line where an image reaches above its
  // ascender (accented capitals) or below its line (a low underscore), so
  // that no glyph loses a row; every image keeps its place on the baseline.
  int above = 0, bottom = out.lineHeight;
  for (const Rendered& r : rendered) {
    if (r.rows == 0) continue;
    above = std::max(above, -r.top);
    bottom = std::max(bottom, r.top + static_cast<int>(r.rows));
  }
  out.lineHeight = above + bottom;
  out.baseline = above + ascender;
  for (Rendered& r : rendered) {
    r.top += above;
    r.glyph.h = static_cast<int16_t>(out.lineHeight);
  }

  if (FT_HAS_KERNING(face)) {
    for (Rendered& r : rendered) {
      if (!inRanges(r.glyph.ch)) continue;
      // Each pair is stored on its right-hand glyph, keyed by the character before it. Characters
      // added outside the requested ranges take no part.
      for (const Rendered& p : rendered) {
        if (!inRanges(p.glyph.ch)) continue;
        FT_Vector delta{};
        if (FT_Get_Kerning(face, p.index, r.index, FT_KERNING_DEFAULT, &delta) == 0 && delta.x != 0)
          r.glyph.kerning.emplace_back(static_cast<int16_t>(p.glyph.ch),
                                       static_cast<int16_t>(std::lround(delta.x / 64.0)));
      }
    }
  }

  // Rows of cells; a one-pixel margin of the sheet stays clear around every
  // image, since drawing samples it.
  uint32_t total = 0;
  for (const Rendered& r : rendered) total += r.columns + 2;
  uint32_t width = sheetWidth;
  if (width == 0) {
    width = 64;
    while (true) {
      // The extra row allows for space lost at row ends. With a total of 700 and a line of 20,
      // width 128 needs 7 rows of 22, or 154, which is too tall; width 256 needs 4 rows, or 88,
      // and is taken.
      const uint32_t rows = (total + width - 1) / width + 1;
      if (rows * (out.lineHeight + 2) <= width) break;
      width *= 2;
    }
  }
  uint32_t x = 1, y = 1;
  for (Rendered& r : rendered) {
    if (x + r.columns + 1 > width) {
      x = 1;
      y += out.lineHeight + 2;
    }
    // Tested after wrapping, so it fires only for an image that would not fit even at the start of
    // a row.
    if (r.columns + 2 > width) throw GameDataError("font sheet narrower than a glyph");
    r.glyph.x = static_cast<int16_t>(x);
    r.glyph.y = static_cast<int16_t>(y);
    x += r.columns + 2;
  }
  uint32_t height = 1;
  while (height < y + out.lineHeight + 1) height *= 2;
  out.width = width;
  out.height = height;
  out.coverage.assign(size_t{width} * height, 0);
  for (Rendered& r : rendered) {
    // The glyph's y is the top of its cell, so r.top moves the image down to its place on the
    // baseline.
    for (uint32_t row = 0; row < r.rows; ++row)
      for (uint32_t col = 0; col < r.columns; ++col)
        out.coverage[(r.glyph.y + r.top + row) * size_t{width} + r.glyph.x + col] = r.pixels[row * r.columns + col];
    out.glyphs.push_back(std::move(r.glyph));
  }
  return out;
}

DebugFontSheet RasteriseDebugFont(const std::string& fontFile) {
  using S = DebugFontSheet;
  const RasterFont debug = RasteriseFont(fontFile, 7.0f, S::kFirst, S::kLast);
  DebugFontSheet out;
  out.table.assign((S::kLast - S::kFirst + 1) * 4, 0);
  out.coverage.assign(S::kWidth * S::kHeight, 0);
  uint32_t x = 1, y = 1;
  for (const FontGlyph& g : debug.glyphs) {
    // Drops the replacement box, which the rasteriser may add from outside this range and which
    // has no table entry.
    if (g.ch < S::kFirst || g.ch > S::kLast) continue;
    // A cell is at least one pixel wide, even for a glyph with no advance.
    const uint32_t cell = static_cast<uint32_t>(std::max<int>(g.shift, 1));
    if (x + cell + 1 > S::kWidth) {
      x = 1;
      y += debug.lineHeight + 2;
    }
    if (y + debug.lineHeight + 1 > S::kHeight) throw GameDataError("debug font does not fit its sheet");
    for (int row = 0; row < g.h; ++row)
      for (int col = 0; col < g.w; ++col) {
        const int to = int(x) + g.offset + col;
        // Columns overhanging the advance are cut off, so they cannot spill into a neighbouring
        // cell.
        if (to < int(x) || to >= int(x + cell)) continue;
        out.coverage[(y + row) * S::kWidth + to] = debug.coverage[(g.y + row) * size_t{debug.width} + g.x + col];
      }
    // Entries are indexed by character, four bytes each: 65 starts at byte 132. Characters the
    // face lacks keep zeros.
    uint8_t* e = &out.table[(g.ch - S::kFirst) * 4];
    e[0] = uint8_t(x), e[1] = uint8_t(y), e[2] = uint8_t(cell), e[3] = uint8_t(debug.lineHeight);
    x += cell + 2;
  }
  return out;
}

std::vector<uint8_t> CoverageToRgba(const std::vector<uint8_t>& coverage) {
  std::vector<uint8_t> rgba;
  rgba.reserve(coverage.size() * 4);
  for (uint8_t a : coverage) rgba.insert(rgba.end(), {255, 255, 255, a});
  return rgba;
}

size_t AddRasterisedFont(GameDataWriter& w, const std::string& name, const std::string& fontFile, float points,
                         uint32_t first, uint32_t last, bool bold, bool italic) {
  RasterFont raster = RasteriseFont(fontFile, points, first, last);
  // Taken before the push, so it is the index the new sheet will have.
  const size_t texture = w.textures.size();
  w.textures.push_back(Texture::FromPixels(raster.width, raster.height, CoverageToRgba(raster.coverage)));
  // The entry spans the whole sheet, so glyph positions on the sheet serve unchanged as positions
  // within the entry.
  TexturePageEntry page;
  page.srcWidth = page.dstWidth = page.fullWidth = static_cast<int16_t>(raster.width);
  page.srcHeight = page.dstHeight = page.fullHeight = static_cast<int16_t>(raster.height);
  page.texture = static_cast<int16_t>(texture);
  w.texturePages.push_back(page);
  Font f;
  f.name = name;
  f.faceName = raster.family;
  f.size = points;
  f.bold = bold;
  f.italic = italic;
  f.first = static_cast<uint16_t>(first);
  f.charset = 1;
  f.antialias = 1;
  f.last = last;
  f.pageEntry = static_cast<int32_t>(w.texturePages.size() - 1);
  f.glyphs = std::move(raster.glyphs);
  w.fonts.push_back(std::move(f));
  return w.fonts.size() - 1;
}

}  // namespace gamedata
