// The PVRTC texture decompressor: 4 bits a pixel (blocks of 4 x 4 pixels) or
// 2 bits a pixel (blocks of 8 x 4), 8 bytes a block, blocks in twiddled
// order, decoded to 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of compressed data the decompressor reads for a width x height image:
// the block grid is at least 2 x 2 blocks, and every block of it is read at
// its twiddled address. For power-of-two sizes that is width x height x bits / 8.
// 0 when a side is below 1 or above PVRTC_MAX_SIDE.
constexpr int64_t PVRTC_MAX_SIDE = 32768;
uint64_t PVRTC_DataLength(int64_t width, int64_t height, bool twoBits);

// Decodes width x height pixels of 4 bytes (rows top first, no padding) into
// rgba. Reads nothing past length: false, with rgba untouched, when length is
// below PVRTC_DataLength or a side is out of range.
bool PVRTC_Decompress(const void* data, size_t length, bool twoBits, int width, int height, uint8_t* rgba);
