// Decodes arbitrary bytes as JPEG. Every image that comes out must be as
// large as its reported size; a failure gives null and nothing to free.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/MemoryManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    int w = -7, h = -7;
    uint8_t* pixels = ReadJPEGFile(data, uint32_t(size), &w, &h, false);
    if (pixels == nullptr) return 0;
    if (w <= 0 || h <= 0) std::abort();
    volatile uint8_t last = pixels[size_t(w) * size_t(h) * 4 - 1];
    (void)last;
    MemoryManager::Free(pixels);
    return 0;
}
