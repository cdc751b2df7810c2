// Decodes arbitrary bytes as PNG: on the shared state, into a caller's state
// and header only, with the texture scale the first byte chooses. Every
// image that comes out must be as large as its reported size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Files/Graphics/Graphics_ImageDecode.h"

namespace {

void Touch(const uint8_t* pixels, int width, int height)
{
    if (pixels == nullptr) return;
    if (width <= 0 || height <= 0) std::abort();
    // The last byte of the reported size must be readable.
    volatile uint8_t last = pixels[size_t(width) * size_t(height) * 4 - 1];
    (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    g_TextureScale = 1 + data[0] % 5;
    const uint8_t* file = data + 1;
    const uint32_t length = uint32_t(size - 1);
    int w = 0, h = 0;
    Touch(ReadPNGFile(file, length, &w, &h, (data[0] & 8) != 0), w, h);
    FreePNGFile();
    ReadPNGFileHeader(file, length, &w, &h, false);
    ztPNGFile state{};
    Touch(ReadPNGFileCustomContext(&state, file, length, &w, &h, false), w, h);
    FreePNG(&state, true);
    g_TextureScale = 1;
    return 0;
}
