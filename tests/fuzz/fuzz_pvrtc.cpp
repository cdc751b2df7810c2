// Arbitrary bytes as a legacy PowerVR texture: the texture code's header and
// size check, then the decoding of whatever it accepted. And the bytes after
// a 4-byte prefix as PVRTC blocks of a size and mode the prefix names: the
// decompressor decodes exactly when they hold every block it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "host/host_pvrtc.h"
#include "macos/ZTOpenGLUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // Copies of exactly the input's length, so that any read past it is caught.
    const std::vector<uint8_t> file(data, data + size);
    int w = 0, h = 0;
    if (PVRLayout(file.data(), uint32_t(file.size()), &w, &h) && int64_t{w} * h <= (1 << 22)) {
        int dw = 0, dh = 0;
        uint8_t* pixels = DecodePVRTexture(file.data(), &dw, &dh);
        if (pixels == nullptr || dw != w || dh != h) std::abort();
        volatile uint8_t last = pixels[size_t(w) * size_t(h) * 4 - 1];
        (void)last;
        MemoryManager::Free(pixels);
    }

    if (size < 4) return 0;
    const int width = 1 + data[0] + (data[1] & 1) * 256, height = 1 + data[2] + (data[3] & 1) * 256;
    const bool twoBits = (data[1] & 0x80) != 0;
    const std::vector<uint8_t> blocks(data + 4, data + size);
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    const bool decoded = PVRTC_Decompress(blocks.data(), blocks.size(), twoBits, width, height, out.data());
    if (decoded != (PVRTC_DataLength(width, height, twoBits) <= blocks.size())) std::abort();
    return 0;
}
