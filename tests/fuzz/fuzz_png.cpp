// Decodes arbitrary bytes as PNG: on the shared state, into a caller's state
// and header only, with the texture scale the first byte chooses. Every
// image that comes out must be as large as its reported size.
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "fuzz/decoded_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    g_TextureScale = 1 + data[0] % 5;
    const uint8_t* file = data + 1;
    const uint32_t length = uint32_t(size - 1);
    int w = 0, h = 0;
    TouchDecoded(ReadPNGFile(file, length, &w, &h, (data[0] & 8) != 0), w, h);
    FreePNGFile();
    ReadPNGFileHeader(file, length, &w, &h, false);
    ztPNGFile state{};
    TouchDecoded(ReadPNGFileCustomContext(&state, file, length, &w, &h, false), w, h);
    FreePNG(&state, true);
    g_TextureScale = 1;
    return 0;
}
