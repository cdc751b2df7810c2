// Colour encodings of the renderer.
//
// Engine colour: 0x00BBGGRR (red in the low byte). Vertex colour: the same with
// alpha 0-255 in bits 24-31, 0xAABBGGRR, which lies in memory as the bytes red,
// green, blue, alpha. TRGB: the packed 0x00RRGGBB form (bytes blue, green, red).
// THSV: hue, saturation and value, each on the scale 0..255 (hue 255 = 360 degrees).
#pragma once

#include <cstdint>

using TRGB = uint32_t;

struct THSV {
    float h, s, v;
};

// a clamped to 0..1, times 255, truncated.
uint32_t ConvertAlpha(float a);

inline uint32_t GR_Color_To_D3DColor(uint32_t colour, uint32_t alpha) { return alpha << 24 | (colour & 0xFFFFFF); }
inline uint32_t GR_D3DColor_Change_Alpha(uint32_t vertexColour, uint32_t alpha)
{
    return alpha << 24 | (vertexColour & 0xFFFFFF);
}
// Keeps the alpha byte.
inline uint32_t GR_D3DColor_To_Color(uint32_t vertexColour) { return vertexColour; }
inline uint32_t GR_RGBA_To_D3DColor(int a, int b, int c, uint32_t alpha)
{
    return uint32_t(c & 0xFF) | uint32_t(b & 0xFF) << 8 | uint32_t(a & 0xFF) << 16 | alpha << 24;
}
inline uint32_t GR_Draw_Create_Color(int r, int g, int b)
{
    return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16;
}

// Per channel round(c1 (1 - t) + c2 t), ties to even; t is not clamped. The
// top byte of the result is 0.
uint32_t GR_Color_Merge(uint32_t c1, uint32_t c2, float t);
uint32_t Color_Merge(uint32_t c1, uint32_t c2, float t);
TRGB Color_MergeRGB(TRGB c1, TRGB c2, float t);

// r x 65536 + ((g << 8 | (b & 0xFF)) & 0xFFFF); r is not masked.
TRGB Color_RGB(int r, int g, int b);
THSV Color_HSV(float h, float s, float v);
TRGB Color_ColorToRGB(const uint32_t& colour);
uint32_t Color_RGBToColor(const TRGB& rgb);
THSV Color_ColorToHSV(uint32_t colour);
THSV Color_RGBtoHSV(TRGB rgb);
TRGB Color_HSVToRGB(const THSV& hsv);
uint32_t Color_HSVToColor(const THSV& hsv);
