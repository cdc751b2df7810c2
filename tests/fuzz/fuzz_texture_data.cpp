// Arbitrary bytes as the encoded image of a texture: the size read from its
// header ("RAW ", PVR, PNG, QOIF or unknown) and the CPU-side pixels read
// back from it, as readback does. No OpenGL is involved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    // The texture takes the bytes over.
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
    std::memcpy(bytes, data, size);
    ImageInfo info{};
    Texture* t = Graphics::CreateTextureFromFile(bytes, uint32_t(size), &info, 6, true);
    if (info.width < 0 || info.height < 0) std::abort();
    bool freePNG = false, freeQOIF = false;
    const uint8_t* pixels = _GetCPUSideTextureData(t, &freePNG, &freeQOIF);
    if (pixels != nullptr && info.width > 0 && info.height > 0) {
        volatile uint8_t last = pixels[size_t(info.width) * size_t(info.height) * 4 - 1];
        (void)last;
    }
    if (freePNG) FreePNGFile();
    if (freeQOIF) FreeQOIFFile(const_cast<uint8_t*>(pixels));
    Graphics::FreeTexture(t);
    return 0;
}
