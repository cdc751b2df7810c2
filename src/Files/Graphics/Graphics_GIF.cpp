// GIF reading through giflib, from memory: the first image of the file over
// the logical screen. Records are read one at a time up to that image, so its
// size is checked before its raster is allocated.
#include <cstring>

#include <gif_lib.h>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/MemoryManager.h"

namespace {

// Each read has its own cursor, so nothing of one read outlives it.
struct GifInput {
    const uint8_t* next;
    const uint8_t* end;
};

int ReadGifData(GifFileType* gif, GifByteType* out, int count)
{
    auto* input = static_cast<GifInput*>(gif->UserData);
    if (count < 0 || count > input->end - input->next) return 0;
    std::memcpy(out, input->next, size_t(count));
    input->next += count;
    return count;
}

// Reads the extension blocks of one record; a graphics-control block whose
// transparency flag is set gives the transparent index.
bool ReadExtension(GifFileType* gif, int& transparent)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    bool first = true;
    while (block != nullptr) {
        if (first && code == GRAPHICS_EXT_FUNC_CODE && block[0] == 4 && (block[1] & 1)) transparent = block[4];
        first = false;
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// The raster of the current image in display row order.
bool ReadRaster(GifFileType* gif, uint8_t* raster)
{
    const GifImageDesc& desc = gif->Image;
    const size_t width = size_t(desc.Width);
    if (!desc.Interlace) {
        for (int y = 0; y < desc.Height; ++y)
            if (DGifGetLine(gif, raster + size_t(y) * width, desc.Width) == GIF_ERROR) return false;
        return true;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass])
            if (DGifGetLine(gif, raster + size_t(y) * width, desc.Width) == GIF_ERROR) return false;
    return true;
}

uint8_t* AllocScreen(const GifFileType* gif)
{
    return static_cast<uint8_t*>(
        MemoryManager::Alloc(size_t(gif->SWidth) * size_t(gif->SHeight) * 4, __FILE__, __LINE__, true));
}

void MapImage(const GifFileType* gif, const uint8_t* raster, int transparent, uint8_t* pixels)
{
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = gif->SColorMap != nullptr ? gif->SColorMap : desc.ColorMap;
    if (map == nullptr) return;
    // The image sits at its place on the screen; what it does not cover stays clear.
    for (int y = 0; y < desc.Height; ++y) {
        const int sy = desc.Top + y;
        if (sy < 0 || sy >= gif->SHeight) continue;
        for (int x = 0; x < desc.Width; ++x) {
            const int sx = desc.Left + x;
            if (sx < 0 || sx >= gif->SWidth) continue;
            const int index = raster[size_t(y) * size_t(desc.Width) + size_t(x)];
            if (index >= map->ColorCount) continue;
            uint8_t* out = pixels + (size_t(sy) * size_t(gif->SWidth) + size_t(sx)) * 4;
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
            out[3] = index == transparent ? 0 : 255;
        }
    }
}

// Reads up to and including the first image and maps it onto a zeroed
// screen-sized output, allocated only once the raster was read whole (a short
// file that claims a large screen costs nothing). Null on a broken file.
uint8_t* ReadFirstImage(GifFileType* gif)
{
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif, transparent)) return nullptr;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return nullptr;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
        const GifImageDesc& desc = gif->Image;
        if (!ImageSizeAllowed(desc.Width, desc.Height)) return nullptr;
        auto* raster = static_cast<uint8_t*>(
            MemoryManager::Alloc(size_t(desc.Width) * size_t(desc.Height), __FILE__, __LINE__, false));
        uint8_t* pixels = nullptr;
        if (raster != nullptr && ReadRaster(gif, raster)) {
            pixels = AllocScreen(gif);
            if (pixels != nullptr) MapImage(gif, raster, transparent, pixels);
        }
        MemoryManager::Free(raster);
        return pixels;
    }
    // A file without images is a blank screen.
    return AllocScreen(gif);
}

}  // namespace

uint8_t* ReadGIFFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool)
{
    if (data == nullptr || length == 0) return nullptr;
    GifInput input{static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadGifData, &error);
    uint8_t* pixels = nullptr;
    if (gif != nullptr && ImageSizeAllowed(gif->SWidth, gif->SHeight)) pixels = ReadFirstImage(gif);
    if (pixels == nullptr) dbg_csol->Output("ReadGIF :: a GIF error occured\n");
    if (gif != nullptr) {
        if (pixels != nullptr) {
            if (outWidth) *outWidth = gif->SWidth;
            if (outHeight) *outHeight = gif->SHeight;
        }
        DGifCloseFile(gif, &error);
    }
    return pixels;
}
