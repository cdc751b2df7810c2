// The engine's editable image: one 32-bit word per pixel, rows top first,
// alpha in the top byte. A word keeps the bytes of the image it was made
// from in their order (red, green, blue, alpha in memory for decoded
// images); words made here from an engine colour 0x00BBGGRR are 0xFFRRGGBB.
// Transparent means alpha 0, visible alpha not 0. The constructors from an
// image carry the clean-up of imported pictures: background removal by the
// bottom-left pixel's colour, colour bled into transparent edge pixels, and
// edge smoothing.
//
// A failed construction (no image, an unsupported format, a rectangle
// outside the source, a size of 0 or less or past the 32-bit length) gives
// an invalid bitmap of 0 x 0 without pixels, on which every operation does
// nothing.
#pragma once

#include <cstdint>

class IBitmap;

class CBitmap32 {
public:
    explicit CBitmap32(CBitmap32* other);
    // The w x h rectangle of other at (x, y), when it lies inside other.
    CBitmap32(CBitmap32* other, int x, int y, int w, int h);
    // Every pixel the opaque form of the colour; sizes of 0 or less become 1.
    CBitmap32(int w, int h, uint32_t colour);
    // A gradient from colour1 to colour2 of the kind: 0 left to right, 1 top
    // to bottom, 2 rectangle, 3 ellipses, 4 horizontal mirrored, 5 vertical
    // mirrored; any other kind is black.
    CBitmap32(int w, int h, uint32_t colour1, uint32_t colour2, int kind);
    // From a 24- or 32-bit image, made opaque, then cleaned up.
    CBitmap32(int, IBitmap* image, bool removeBackground, bool smoothEdges);
    // As above; other formats are converted first.
    CBitmap32(IBitmap* image, bool removeBackground, bool smoothEdges);
    // From a 32-bit image with its alpha, then cleaned up.
    CBitmap32(IBitmap* image, bool removeBackground, bool smoothEdges, int);
    // The alpha-keeping or the opaque form.
    CBitmap32(IBitmap* image, bool removeBackground, bool smoothEdges, bool keepAlpha);
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    // The pixel words; their byte length goes to outLength when given.
    uint32_t* GetData(int* outLength) const;
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    bool IsValid() const { return m_Valid != 0; }

    void Assign(CBitmap32* other);
    void RemoveBackground();
    void ImproveBoundary();
    void SmoothEdges();
    void SetAlpha(int alpha);
    void SetAlphaFromBitmap(CBitmap32* mask);
    // Nearest-neighbour resize.
    void Stretch(int w, int h);
    // Left, top, right, bottom of the visible pixels, in a block the caller
    // frees (MemoryManager::Free).
    float* BoundingBox() const;
    // A new 32-bit image of these words, owned by the caller; null when invalid.
    IBitmap* CreateBitmap32() const;
    // Writes the words as an RGBA PNG file at the path.
    bool SaveToFile(const char* path) const;
    // Frees the pixels and makes the bitmap invalid.
    void __Free();

    uint8_t m_Valid = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Length = 0;  // bytes: width x height x 4
    uint32_t* m_pPixels = nullptr;

private:
    bool Allocate(int w, int h, bool clear);
    void FromImageOpaque(IBitmap* image);
    void FromImageKeepingAlpha(IBitmap* image);
    void CleanUp(bool removeBackground, bool smoothEdges);
};

class Texture;
struct ZTTPageEntry;

// The page scale of an entry: its target width over its width on the page,
// truncated, and at least 1 (a page holding more than the image shows).
int PageEntryScale(const ZTTPageEntry& entry);
// The image of a page entry read back from its page: its untrimmed size
// divided by the page scale, clear around the trimmed pixels; the scale goes
// to outScale. Null when the page cannot be read.
CBitmap32* CreateBitmapFromPageEntry(Texture* page, const ZTTPageEntry& entry, int* outScale);

namespace Graphics_Bitmap32 {
// The three low bytes of colour2 x t + colour1 x (1 - t), each the nearest
// integer (halves to even); the top byte 0.
uint32_t Color_Merge(uint32_t colour1, uint32_t colour2, double t);
}  // namespace Graphics_Bitmap32

// Writes width x height 32-bit pixels (in memory order, red first) as an
// RGBA PNG file under the name in the save area, making its folder.
bool WritePNG32(const char* name, const void* pixels, int width, int height);
// The same to a path of the file system, as it is.
bool WritePNGFile(const char* path, const void* pixels, int width, int height);
// A 24-bit BMP image of width x height pixels, each the first three bytes of
// a source pixel, source pixels step bytes apart, source rows top first; in a
// new block (MemoryManager::Free) whose length goes to outLength. A width or
// height of 0 or less gives the header alone; null past the 32-bit length.
uint8_t* CreateBMP(const void* pixels, int width, int height, int* outLength, int step);
