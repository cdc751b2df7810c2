// What every image decoder target checks: an image that comes out is as
// large as its reported size; a failure gives null and nothing to free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/MemoryManager.h"

// The last byte of the reported size must be readable.
inline void TouchDecoded(const uint8_t* pixels, int width, int height)
{
    if (pixels == nullptr) return;
    if (width <= 0 || height <= 0) std::abort();
    volatile uint8_t last = pixels[size_t(width) * size_t(height) * 4 - 1];
    (void)last;
}

// Decodes up to 1 MB of bytes with read, checks the image and frees it.
template <typename Read> int DecodeAndTouch(Read read, const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    int w = -7, h = -7;
    uint8_t* pixels = read(data, uint32_t(size), &w, &h, false);
    if (pixels == nullptr) return 0;
    TouchDecoded(pixels, w, h);
    MemoryManager::Free(pixels);
    return 0;
}
