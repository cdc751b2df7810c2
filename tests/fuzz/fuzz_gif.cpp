// Decodes arbitrary bytes as GIF.
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "fuzz/decoded_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return DecodeAndTouch(ReadGIFFile, data, size);
}
