// Pixels copied between the GPU and memory and between surfaces: a texture
// or a surface read into memory, memory written into a surface, and a
// texture rectangle drawn onto a surface. Blocks are w x h pixels of 4 bytes
// (red, green, blue, alpha), rows without padding, from the memory manager
// and freed by the caller. Each function flushes the vertex batch first. A
// width or height of 0 or less, or a block past the 32-bit length, gives
// null (or writes nothing).
#pragma once

#include <cstdint>

class Texture;

// Bytes of a w x h block of 32-bit pixels, or -1 when a side is 0 or less or
// the block would pass the 32-bit length.
int64_t PixelBlockLength(int64_t w, int64_t h);

namespace Graphics {
// The rectangle of a texture. A texture without a frame buffer is read from
// its source image when the texture scale is not 1 or it has no GL texture
// yet: only what lies inside that image is copied, the rest stays 0.
// Otherwise read back from the GPU through a temporary frame buffer.
uint8_t* Texture_GrabRect(Texture* texture, int x, int y, int w, int h);
// The rectangle of a surface's frame buffer, rows as stored (top first).
uint8_t* Surface_GrabRect(Texture* surface, int x, int y, int w, int h);
// Writes a w x h block into the surface at (x, y), clipped to the surface;
// returns y + h.
int Surface_SetRect(const void* pixels, Texture* surface, int x, int y, int w, int h);
// Draws the rectangle (xs, ys, w, h) of src at (x, y) of dst, same size,
// under the current render states.
void SurfaceCopy(Texture* dst, int x, int y, Texture* src, int xs, int ys, int w, int h);
}  // namespace Graphics
