// The fonts compiled into the program, which text falls back on when no font
// is set: the debug font (glyph rectangles on a 256 x 128 coverage sheet) and
// the embedded font record. Both are generated at build time.
#pragma once

#include <cstdint>

struct ZTEmbeddedFont;

constexpr int DEBUG_FONT_FIRST = 32;
constexpr int DEBUG_FONT_LAST = 136;
constexpr int DEBUG_FONT_SHEET_WIDTH = 256;
constexpr int DEBUG_FONT_SHEET_HEIGHT = 128;

// x, y, w, h of characters DEBUG_FONT_FIRST to DEBUG_FONT_LAST.
extern const uint8_t GeneralFontTable[(DEBUG_FONT_LAST - DEBUG_FONT_FIRST + 1) * 4];
// Coverage bytes of the debug sheet, row by row.
extern const uint8_t g_DebugFontSheet[DEBUG_FONT_SHEET_WIDTH * DEBUG_FONT_SHEET_HEIGHT];
extern const ZTEmbeddedFont Font_builtin;
// The panels' font: the embedded face over the European scripts, every glyph
// as tall as its line, with the row of the line's baseline.
extern const ZTEmbeddedFont g_PanelFont;
extern const int g_PanelFontBaseline;
