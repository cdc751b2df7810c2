#include "Files/Graphics/Gif_Recording.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Gif_NeuQuant.h"
#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

GifFileType** g_GifWriters = nullptr;
int g_GifCount = 0;
int giferror = 0;

namespace {

constexpr int kPaletteSize = 256;
constexpr int kColourResolution = 8;
constexpr int kInitialBufferSize = 16384;
// Colours remembered per quantised frame, with the index each was given; a
// known colour carries a top byte the zero-filled slots never hold.
constexpr int kLookupCacheBits = 14;
constexpr size_t kLookupCacheSize = size_t{1} << kLookupCacheBits;
constexpr uint32_t kLookupKnown = 0x01000000;
struct LookupSlot {
    uint32_t key;
    GifByteType index;
};
// Blue levels of the fixed palette; red and green take eight levels each.
constexpr uint8_t kBlueLevels[4] = {31, 95, 159, 223};

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
struct ManagerFreeDeleter {
    void operator()(void* block) const { MemoryManager::Free(block); }
};
struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
ColorMapObject* MakeFixedPalette()
{
    ColorMapObject* map = GifMakeMapObject(kPaletteSize, nullptr);
    if (map == nullptr) return nullptr;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 4; ++k) {
                GifColorType& entry = map->Colors[i * 32 + j * 4 + k];
                entry.Red = static_cast<GifByteType>((i * 2 + 1) * 255 / 16);
                entry.Green = static_cast<GifByteType>((j * 2 + 1) * 255 / 16);
                entry.Blue = kBlueLevels[k];
            }
    return map;
}

// Loops forever, then the frame's delay with no transparent colour.
bool AddFrameExtensions(SavedImage& frame, int delay)
{
    static const char kLoopName[] = "NETSCAPE2.0";
    uint8_t name[11];
    std::memcpy(name, kLoopName, sizeof name);
    uint8_t loop[3] = {1, 0, 0};
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const size_t controlLength = EGifGCBToExtension(&control, controlBytes);
    int* count = &frame.ExtensionBlockCount;
    ExtensionBlock** blocks = &frame.ExtensionBlocks;
    return GifAddExtensionBlock(count, blocks, APPLICATION_EXT_FUNC_CODE, sizeof name, name) == GIF_OK &&
           GifAddExtensionBlock(count, blocks, CONTINUE_EXT_FUNC_CODE, sizeof loop, loop) == GIF_OK &&
           GifAddExtensionBlock(count, blocks, GRAPHICS_EXT_FUNC_CODE, static_cast<unsigned int>(controlLength),
                                controlBytes) == GIF_OK;
}

// What the encoder leaves behind: every frame's map, raster and extension
// blocks, and the frame array.
void FreeFrames(SavedImage* frames, int count)
{
    if (frames == nullptr) return;
    for (int i = 0; i < count; ++i) {
        SavedImage& frame = frames[i];
        if (frame.ImageDesc.ColorMap != nullptr) GifFreeMapObject(frame.ImageDesc.ColorMap);
        std::free(frame.RasterBits);
        GifFreeExtensions(&frame.ExtensionBlockCount, &frame.ExtensionBlocks);
    }
    std::free(frames);
}

// The recording's output buffer, kept by its handle: a script's stale delete
// of the id must not lead the encoder into the script's next buffer.
BufferHandle* OutputOf(const GifFileType* writer) { return static_cast<BufferHandle*>(writer->UserData); }

// The surface pixel under frame pixel (x, y), or false when it lies outside.
bool SurfacePixel(const uint32_t* pixels, int surfaceWidth, int surfaceHeight, int64_t x, int64_t y, uint32_t& out)
{
    if (x < 0 || y < 0 || x >= surfaceWidth || y >= surfaceHeight) return false;
    out = pixels[y * surfaceWidth + x];
    return true;
}

}  // namespace

int AllocGif()
{
    for (int i = 0; i < g_GifCount; ++i)
        if (g_GifWriters[i] == nullptr) return i;
    const int grown = g_GifCount == 0 ? 1 : g_GifCount * 2;
    auto* table = static_cast<GifFileType**>(std::realloc(g_GifWriters, sizeof(GifFileType*) * size_t(grown)));
    if (table == nullptr) return -1;
    for (int i = g_GifCount; i < grown; ++i) table[i] = nullptr;
    g_GifWriters = table;
    const int slot = g_GifCount;
    g_GifCount = grown;
    return slot;
}

int WriteGif(GifFileType* writer, const uint8_t* bytes, int length)
{
    // Called from inside giflib: a script error must not unwind through it,
    // so a buffer that has gone is passed over without a report.
    if (IBuffer* buffer = GetIBuffer(*OutputOf(writer))) buffer->WriteArray(eBuffer_U8, bytes, length);
    return length;
}

GifFileType* Gif_Get(int id) { return id >= 0 && id < g_GifCount ? g_GifWriters[id] : nullptr; }

int Gif_Open(int width, int height, int background)
{
    if (width < 1 || height < 1 || width > kGifMaxSide || height > kGifMaxSide) {
        dbg_csol->Output("gif_open: a gif is 1 to %d pixels wide and high, not %d x %d\n", kGifMaxSide, width,
                         height);
        return -1;
    }
    const int slot = AllocGif();
    if (slot < 0) return -1;
    const int buffer = CreateBuffer(kInitialBufferSize, eBuffer_Format_Grow, 1);
    if (buffer < 0) return -1;
    auto* output = new (std::nothrow) BufferHandle(BufferHandleOf(buffer));
    GifFileType* writer = output != nullptr ? EGifOpen(output, WriteGif, &giferror) : nullptr;
    if (writer == nullptr) {
        delete output;
        FreeIBuffer(buffer);
        return -1;
    }
    writer->SWidth = width;
    writer->SHeight = height;
    writer->SColorResolution = kColourResolution;
    writer->SBackGroundColor = background;
    writer->ExtensionBlockCount = 0;
    writer->ExtensionBlocks = nullptr;
    writer->SColorMap = MakeFixedPalette();
    if (writer->SColorMap == nullptr) {
        EGifCloseFile(writer, nullptr);
        delete output;
        FreeIBuffer(buffer);
        return -1;
    }
    g_GifWriters[slot] = writer;
    return slot;
}

int Gif_AddSurface(int id, int surface, int delay, int xOffset, int yOffset, bool quantise)
{
    const GifFileType* writer = Gif_Get(id);
    if (writer == nullptr || !GR_Surface_Exists(surface)) return -1;
    const int64_t count = int64_t{writer->SWidth} * writer->SHeight;
    if (count > kGifMaxPixels) return -1;
    Texture* texture = GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface));
    const int width = GR_Surface_Get_Width(surface);
    const int height = GR_Surface_Get_Height(surface);
    std::unique_ptr<uint8_t, ManagerFreeDeleter> block(
        texture != nullptr ? Graphics::Surface_GrabRect(texture, 0, 0, width, height) : nullptr);
    if (block == nullptr) return 0;
    if (quantise && count < kGifMinQuantisedPixels) ZTError("Gif too small");
    // The read-back block comes from the memory manager, aligned for its 32-bit pixels.
    return Gif_AddFrame(id, reinterpret_cast<const uint32_t*>(block.get()), width, height, delay, xOffset, yOffset,
                        quantise);
}

int Gif_AddFrame(int id, const uint32_t* pixels, int surfaceWidth, int surfaceHeight, int delay, int xOffset,
                 int yOffset, bool quantise)
{
    GifFileType* writer = Gif_Get(id);
    if (writer == nullptr) return -1;
    const int width = writer->SWidth;
    const int height = writer->SHeight;
    const int64_t count = int64_t{width} * height;
    if (count < 1 || count > kGifMaxPixels) return -1;

    std::unique_ptr<GifByteType, FreeDeleter> raster(static_cast<GifByteType*>(std::malloc(size_t(count))));
    if (raster == nullptr) return -1;
    std::memset(raster.get(), writer->SBackGroundColor, size_t(count));
    GifByteType* out = raster.get();

    ColorMapObject* map = writer->SColorMap;
    std::unique_ptr<ColorMapObject, MapDeleter> ownMap;
    if (quantise) {
        std::unique_ptr<uint32_t, FreeDeleter> frame(static_cast<uint32_t*>(std::calloc(size_t(count), 4)));
        auto quantiser = std::unique_ptr<NeuQuant>(new (std::nothrow) NeuQuant(frame.get(), count));
        ownMap.reset(GifMakeMapObject(kPaletteSize, nullptr));
        if (frame == nullptr || quantiser == nullptr || ownMap == nullptr) return -1;
        uint32_t* framePixels = frame.get();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                SurfacePixel(pixels, surfaceWidth, surfaceHeight, int64_t{x} + xOffset, int64_t{y} + yOffset,
                             framePixels[int64_t{y} * width + x]);
        quantiser->learn();
        quantiser->buildcolormap();
        quantiser->inxbuild();
        for (int k = 0; k < kPaletteSize; ++k)
            ownMap->Colors[k] = GifColorType{quantiser->red(k), quantiser->green(k), quantiser->blue(k)};
        // Frames repeat colours: a colour met before takes the index its first lookup gave.
        std::unique_ptr<LookupSlot, FreeDeleter> seen(
            static_cast<LookupSlot*>(std::calloc(kLookupCacheSize, sizeof(LookupSlot))));
        if (seen == nullptr) return -1;
        LookupSlot* cache = seen.get();
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t key = (framePixels[i] & 0xFFFFFF) | kLookupKnown;
            LookupSlot& slot = cache[(key * 2654435761u) >> (32 - kLookupCacheBits)];
            if (slot.key != key) {
                slot.key = key;
                slot.index = static_cast<GifByteType>(quantiser->lookup(key));
            }
            out[i] = slot.index;
        }
        map = ownMap.get();
    } else {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t pixel = 0;
                if (SurfacePixel(pixels, surfaceWidth, surfaceHeight, int64_t{x} + xOffset, int64_t{y} + yOffset,
                                 pixel))
                    out[int64_t{y} * width + x] =
                        static_cast<GifByteType>(Gif_FixedIndex(pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF));
            }
    }

    SavedImage frame{};
    frame.ImageDesc.Left = 0;
    frame.ImageDesc.Top = 0;
    frame.ImageDesc.Width = width;
    frame.ImageDesc.Height = height;
    frame.ImageDesc.Interlace = false;
    frame.ImageDesc.ColorMap = map;
    frame.RasterBits = out;
    // The copy takes the map and the raster; its extension blocks are made on
    // the copy itself, since giflib's copy of blocks would share their bytes.
    SavedImage* added = GifMakeSavedImage(writer, &frame);
    if (added == nullptr) return -1;
    added->ExtensionBlockCount = 0;
    added->ExtensionBlocks = nullptr;
    return AddFrameExtensions(*added, delay) ? 0 : -1;
}

int Gif_Finish(int id)
{
    GifFileType* writer = Gif_Get(id);
    if (writer == nullptr) return -1;
    // Nothing is written before the end: a buffer a script took away is made anew.
    std::unique_ptr<BufferHandle> output(OutputOf(writer));
    if (GetIBuffer(*output) == nullptr) *output = BufferHandleOf(CreateBuffer(kInitialBufferSize, eBuffer_Format_Grow, 1));
    g_GifWriters[id] = nullptr;
    // giflib's encoder closes the writer when it gets to the end, without
    // freeing the frames it was handed, and writes the screen from a copy of
    // the global map that it frees itself: the frames and the map stay ours.
    ColorMapObject* palette = writer->SColorMap;
    SavedImage* frames = writer->SavedImages;
    const int count = writer->ImageCount;
    bool paletteFreed = false;
    if (EGifSpew(writer) == GIF_ERROR) {
        // A failure on the way leaves the writer open, and the map its own
        // if the screen was never written.
        paletteFreed = writer->SColorMap == palette;
        EGifCloseFile(writer, nullptr);
    }
    if (!paletteFreed) GifFreeMapObject(palette);
    FreeFrames(frames, count);
    return output->id;
}
