// Pictures of the window saved as PNG files in the save area, and the pixel
// helpers for blocks of 32-bit pixels (four bytes each, rows without gaps).
#pragma once

#include <cstdint>

// Sets the fourth byte (alpha) of every pixel of a width x height block to
// 255; nothing when the width is 0 or less.
void SetImageALPHA(void* pixels, int width, int height);
// Swaps the first and third byte of every pixel (blue-green-red-alpha to
// red-green-blue-alpha and back); nothing when the width is 0 or less.
void ImageBGRAtoRGBA(void* pixels, int width, int height);

// The part of the window that shows the game, opaque, as a PNG file; false
// when nothing was grabbed or written.
bool ScreenSave(const char* name);
// A rectangle of the window, clipped to it, opaque, as a PNG file; false
// when the clipped rectangle is empty or nothing was grabbed or written.
bool ScreenSavePart(const char* name, int x, int y, int width, int height);
