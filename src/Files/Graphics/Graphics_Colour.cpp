#include "Files/Graphics/Graphics_Colour.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN becomes 0, so no conversion to an integer ever sees it.
float Clamp255(float x) { return x > 0.0f ? (x < 255.0f ? x : 255.0f) : 0.0f; }

// One byte of the merge. A t outside 0..1 carries a channel past 0..255:
// it keeps its low 8 bits, wrapping without spilling into its neighbour.
uint32_t MergeChannel(uint32_t c1, uint32_t c2, int shift, float t)
{
    const float a = float((c1 >> shift) & 0xFF), b = float((c2 >> shift) & 0xFF);
    const float v = std::nearbyint(a * (1.0f - t) + b * t);
    // NaN and the infinities have no low bits to keep.
    if (!std::isfinite(v)) return 0;
    return uint32_t(int(std::fmod(v, 256.0f)) & 0xFF) << shift;
}

uint32_t MergeLowThreeBytes(uint32_t c1, uint32_t c2, float t)
{
    return MergeChannel(c1, c2, 0, t) | MergeChannel(c1, c2, 8, t) | MergeChannel(c1, c2, 16, t);
}

// Swaps bytes 0 and 2; converts between the engine colour and the TRGB form.
uint32_t SwapRedBlue(uint32_t x) { return (x & 0xFF00FF00u) | (x & 0xFF) << 16 | (x >> 16 & 0xFF); }

}  // namespace

uint32_t ConvertAlpha(float a) { return a > 0.0f ? uint32_t((a < 1.0f ? a : 1.0f) * 255.0f) : 0; }

uint32_t GR_Color_Merge(uint32_t c1, uint32_t c2, float t) { return MergeLowThreeBytes(c1, c2, t); }
uint32_t Color_Merge(uint32_t c1, uint32_t c2, float t) { return MergeLowThreeBytes(c1, c2, t); }
TRGB Color_MergeRGB(TRGB c1, TRGB c2, float t) { return MergeLowThreeBytes(c1, c2, t); }

TRGB Color_RGB(int r, int g, int b) { return uint32_t(r) * 65536u + ((uint32_t(g) << 8 | uint32_t(b & 0xFF)) & 0xFFFF); }

THSV Color_HSV(float h, float s, float v) { return {Clamp255(h), Clamp255(s), Clamp255(v)}; }

TRGB Color_ColorToRGB(const uint32_t& colour) { return SwapRedBlue(colour); }

uint32_t Color_RGBToColor(const TRGB& rgb)
{
    return (rgb >> 16 & 0xFF) | (rgb >> 8 & 0xFF) << 8 | (rgb & 0xFF) << 16;
}

THSV Color_ColorToHSV(uint32_t colour) { return Color_RGBtoHSV(Color_ColorToRGB(colour)); }

THSV Color_RGBtoHSV(TRGB rgb)
{
    const float r = float(rgb >> 16 & 0xFF) / 255.0f;
    const float g = float(rgb >> 8 & 0xFF) / 255.0f;
    const float b = float(rgb & 0xFF) / 255.0f;
    const float max = std::max({r, g, b}), min = std::min({r, g, b});
    const float d = max - min;
    float hue = 0.0f, saturation = 0.0f;
    if (max != 0.0f) {
        saturation = d / max;
        if (saturation != 0.0f) {
            // Red is tested first, then green: ties go to the earlier channel.
            if (max == r) hue = 60.0f * (g - b) / d;
            else if (max == g) hue = 60.0f * (b - r) / d + 120.0f;
            else hue = 60.0f * (r - g) / d + 240.0f;
        }
    }
    if (hue < 0.0f) hue += 360.0f;
    return {Clamp255(hue * 255.0f / 360.0f), Clamp255(saturation * 255.0f), std::min(max * 255.0f, 255.0f)};
}

TRGB Color_HSVToRGB(const THSV& hsv)
{
    const float s = hsv.s / 255.0f, v = hsv.v / 255.0f;
    float r, g, b;
    if (s == 0.0f) {
        r = g = b = v;
    } else {
        float h = hsv.h * 360.0f / 255.0f;
        h = h == 360.0f ? 0.0f : h / 60.0f;
        const int i = int(h);
        const float f = h - float(i);
        const float p = (1.0f - s) * v, q = (1.0f - s * f) * v, t = (1.0f - s * (1.0f - f)) * v;
        switch (i) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    auto toByte = [](float x) { return uint32_t(Clamp255(std::trunc(x * 255.0f + 0.5f))); };
    return toByte(r) << 16 | toByte(g) << 8 | toByte(b);
}

uint32_t Color_HSVToColor(const THSV& hsv) { return SwapRedBlue(Color_HSVToRGB(hsv)); }
