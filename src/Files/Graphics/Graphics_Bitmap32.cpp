/*
 * Keeps an image as one block of 32-bit words, alpha in the top byte, rows packed without padding.
 * Constructors copy, crop, fill, draw a gradient or convert an IBitmap; Allocate sets the pointer,
 * sizes and m_Valid together, and a constructor that fails leaves the bitmap without pixels, which
 * the operations test for first. The converting constructors end in CleanUp, where
 * RemoveBackground makes pixels transparent, ImproveBoundary recolours them and SmoothEdges fades
 * what borders them. CreateBitmapFromPageEntry builds on the same class to lift one image off a
 * texture page.
 */
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

namespace {

// 32 of the 256 alpha levels, placed in the top byte so that it can be subtracted from a whole
// word without touching the colour.
constexpr uint32_t kAlphaStep = 0x20000000u;

inline bool Transparent(uint32_t word) { return word <= 0x00FFFFFFu; }

// The opaque word 0xFFRRGGBB of an engine colour 0x00BBGGRR.
inline uint32_t OpaqueWord(uint32_t colour)
{
    // Red and blue change places: 0x00112233 becomes 0xFF332211.
    return 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// Rows of an image and their stride, when every row of width pixels of the
// given byte size lies inside what the image hands out.
const uint8_t* ImageRows(IBitmap* image, int bytesPerPixel, int* outStride)
{
    int stride = 0;
    const uint8_t* rows = image->LockBits(0, nullptr, &stride);
    // A stride shorter than one row, or a negative one, would send the row arithmetic of the
    // callers outside the image.
    if (rows == nullptr || int64_t{stride} < int64_t{image->GetWidth()} * bytesPerPixel) return nullptr;
    *outStride = stride;
    return rows;
}

}  // namespace

// Blends each of the three channels separately, t = 0 giving colour1 and t = 1 giving colour2: 0
// and 100 at 0.25 make 25. The top byte of the result is 0.
uint32_t Graphics_Bitmap32::Color_Merge(uint32_t colour1, uint32_t colour2, double t)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double a = double(colour1 >> shift & 0xFF), b = double(colour2 >> shift & 0xFF);
        const double v = std::nearbyint(b * t + a * (1.0 - t));
        out |= uint32_t(std::clamp(v, 0.0, 255.0)) << shift;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Construction

bool CBitmap32::Allocate(int w, int h, bool clear)
{
    // The byte length has to fit the int m_Length: 32768 x 16384 pixels need 2^31 bytes, one more
    // than INT_MAX, and are refused.
    if (w <= 0 || h <= 0 || int64_t{w} * h * 4 > INT_MAX) return false;
    const int32_t length = w * h * 4;
    // The new block is obtained before the old one is freed, so a failure leaves the bitmap as it
    // was.
    auto* pixels = static_cast<uint32_t*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, clear));
    if (pixels == nullptr) return false;
    MemoryManager::Free(m_pPixels);
    m_pPixels = pixels;
    m_Width = w;
    m_Height = h;
    m_Length = length;
    m_Valid = 1;
    return true;
}

CBitmap32::CBitmap32(CBitmap32* other)
{
    if (other == nullptr || !other->m_Valid) return;
    if (Allocate(other->m_Width, other->m_Height, false))
        std::memcpy(m_pPixels, other->m_pPixels, size_t(m_Length));
}

// The rectangle must lie wholly inside the source, as nothing is clipped: x = 5 with w = 6 on a
// width of 10 gives an empty bitmap. The 64-bit sums keep a huge x or w from wrapping past the
// test.
CBitmap32::CBitmap32(CBitmap32* other, int x, int y, int w, int h)
{
    if (other == nullptr || !other->m_Valid || x < 0 || y < 0 || w <= 0 || h <= 0 ||
        int64_t{x} + w > other->m_Width || int64_t{y} + h > other->m_Height)
        return;
    if (!Allocate(w, h, false)) return;
    for (int row = 0; row < h; ++row)
        std::memcpy(m_pPixels + size_t(row) * size_t(w), other->m_pPixels + size_t(y + row) * size_t(other->m_Width) + size_t(x),
                    size_t(w) * 4);
}

CBitmap32::CBitmap32(int w, int h, uint32_t colour)
{
    if (!Allocate(std::max(w, 1), std::max(h, 1), false)) return;
    std::fill_n(m_pPixels, size_t(m_Width) * size_t(m_Height), OpaqueWord(colour));
}

// Kinds 0 and 1 run left to right and top to bottom, 2 inwards from all four edges, 3 inwards
// through ellipses, 4 and 5 from two opposite edges to the middle. The weight t starts at 0 and
// stays below 1, so the pure colour2 is not reached: kind 0 on a width of 4 uses 0, 0.25, 0.5 and
// 0.75.
CBitmap32::CBitmap32(int w, int h, uint32_t colour1, uint32_t colour2, int kind)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (int64_t{w} * h * 4 > INT_MAX) return;
    // Drawn on a 24-bit image of blue, green, red bytes, which the opaque
    // conversion turns into 0xFFRRGGBB words.
    TBitmap image;
    image.SetPixelFormat(pf24bit);
    image.SetWidth(w);
    image.SetHeight(h);
    int stride = 0;
    uint8_t* rows = image.LockBits(0, nullptr, &stride);
    if (rows == nullptr) return;
    auto put = [&](int x, int y, double t) {
        const uint32_t c = Graphics_Bitmap32::Color_Merge(colour1, colour2, t);
        uint8_t* p = rows + int64_t{y} * stride + int64_t{x} * 3;
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    };
    const double half = std::min(w, h) * 0.5;
    if (kind == 3) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put(x, y, 0.0);
        // Each smaller ellipse paints over the last, so a pixel keeps the t of the innermost one
        // that holds it; the loop must run from the outside in. Stopping before half keeps rx and
        // ry above 0 for the divisions.
        for (int i = 0; i < half; ++i) {
            const double rx = (w - 2.0 * i) / 2.0, ry = (h - 2.0 * i) / 2.0;
            for (int y = i; y < h - i; ++y)
                for (int x = i; x < w - i; ++x) {
                    const double dx = x - w / 2.0, dy = y - h / 2.0;
                    if (dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1.0) put(x, y, i / half);
                }
        }
    } else if (kind >= 0 && kind <= 5) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double t = 0;
                switch (kind) {
                case 0: t = double(x) / w; break;
                case 1: t = double(y) / h; break;
                case 2: t = std::min({x, w - 1 - x, y, h - 1 - y}) / half; break;
                case 4: t = std::min(x, w - 1 - x) / (w * 0.5); break;
                default: t = std::min(y, h - 1 - y) / (h * 0.5); break;
                }
                put(x, y, t);
            }
    }
    FromImageOpaque(&image);
}

// The source's own alpha is ignored. Any format but 24 or 32 bits leaves the bitmap unchanged, so
// callers convert first if they want those, and they also rule out a null image.
void CBitmap32::FromImageOpaque(IBitmap* image)
{
    const TPixelFormat format = image->GetPixelFormat();
    if (format != pf24bit && format != pf32bit) return;
    const int bytes = format == pf24bit ? 3 : 4;
    int stride = 0;
    const uint8_t* rows = ImageRows(image, bytes, &stride);
    if (rows == nullptr || !Allocate(image->GetWidth(), image->GetHeight(), false)) return;
    uint32_t* out = m_pPixels;
    for (int y = 0; y < m_Height; ++y) {
        const uint8_t* p = rows + int64_t{y} * stride;
        for (int x = 0; x < m_Width; ++x, p += bytes)
            *out++ = 0xFF000000u | uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
}

void CBitmap32::FromImageKeepingAlpha(IBitmap* image)
{
    // A platform image behind the bitmap would be converted first; this
    // platform has none (GetNative is always null).
    if (image->GetPixelFormat() != pf32bit) return;
    int stride = 0;
    const uint8_t* rows = ImageRows(image, 4, &stride);
    if (rows == nullptr || !Allocate(image->GetWidth(), image->GetHeight(), false)) return;
    for (int y = 0; y < m_Height; ++y)
        std::memcpy(m_pPixels + size_t(y) * size_t(m_Width), rows + int64_t{y} * stride, size_t(m_Width) * 4);
}

// Smoothing looks for transparent pixels, so it has to follow the removal, and smoothEdges has no
// effect without removeBackground.
void CBitmap32::CleanUp(bool removeBackground, bool smoothEdges)
{
    if (!removeBackground) return;
    RemoveBackground();
    if (smoothEdges) SmoothEdges();
}

// The unnamed int only selects this overload, which takes 24-bit and 32-bit images without
// converting others.
CBitmap32::CBitmap32(int, IBitmap* image, bool removeBackground, bool smoothEdges)
{
    if (image == nullptr) return;
    FromImageOpaque(image);
    CleanUp(removeBackground, smoothEdges);
}

CBitmap32::CBitmap32(IBitmap* image, bool removeBackground, bool smoothEdges)
{
    if (image == nullptr) return;
    const TPixelFormat format = image->GetPixelFormat();
    if (format == pf24bit || format == pf32bit) {
        FromImageOpaque(image);
    } else {
        TBitmap converted;
        converted.FromBitmap(image);
        FromImageOpaque(&converted);
    }
    CleanUp(removeBackground, smoothEdges);
}

CBitmap32::CBitmap32(IBitmap* image, bool removeBackground, bool smoothEdges, int)
{
    if (image == nullptr) return;
    FromImageKeepingAlpha(image);
    CleanUp(removeBackground, smoothEdges);
}

CBitmap32::CBitmap32(IBitmap* image, bool removeBackground, bool smoothEdges, bool keepAlpha)
{
    if (image == nullptr) return;
    if (keepAlpha) {
        // The literal 0 is an int and selects the overload above; a bool in its place would select
        // this constructor again and recurse without end.
        CBitmap32 made(image, removeBackground, smoothEdges, 0);
        Assign(&made);
    } else {
        CBitmap32 made(image, removeBackground, smoothEdges);
        Assign(&made);
    }
}

CBitmap32::~CBitmap32() { MemoryManager::Free(m_pPixels); }

// Width and height keep their old values, so m_Valid is what tells that the pixels are gone. The
// null pointer keeps the destructor from freeing the block twice.
void CBitmap32::__Free()
{
    MemoryManager::Free(m_pPixels);
    m_pPixels = nullptr;
    m_Length = 0;
    m_Valid = 0;
}

// ---------------------------------------------------------------------------
// Operations

uint32_t* CBitmap32::GetData(int* outLength) const
{
    // The caller gets the bitmap's own block, not a copy; Stretch, Assign and __Free can
    // invalidate it.
    if (outLength != nullptr) *outLength = m_Length;
    return m_pPixels;
}

void CBitmap32::Assign(CBitmap32* other)
{
    // The old pixels are freed before the copy, so assigning a bitmap to itself would destroy its
    // source.
    if (other == nullptr || other == this) return;
    MemoryManager::Free(m_pPixels);
    m_pPixels = nullptr;
    m_Valid = 0;
    m_Width = m_Height = m_Length = 0;
    if (!other->m_Valid || other->m_pPixels == nullptr) return;
    if (Allocate(other->m_Width, other->m_Height, false))
        std::memcpy(m_pPixels, other->m_pPixels, size_t(m_Length));
}

// Takes the colour of the bottom left pixel as the background and clears the alpha of every pixel
// that has it, wherever it lies, even inside the figure. Alpha plays no part in the comparison.
void CBitmap32::RemoveBackground()
{
    if (!m_Valid || m_Width <= 0 || m_Height <= 0) return;
    const uint32_t key = m_pPixels[size_t(m_Height - 1) * size_t(m_Width)] & 0xFFFFFFu;
    const size_t count = size_t(m_Width) * size_t(m_Height);
    for (size_t i = 0; i < count; ++i)
        if ((m_pPixels[i] & 0xFFFFFFu) == key) m_pPixels[i] = key;
    ImproveBoundary();
}

// Gives a transparent pixel the colour of its first visible neighbour, tried left, right, above,
// below, while its alpha stays 0. Blending across the edge then mixes in the figure's colour
// instead of the background's.
void CBitmap32::ImproveBoundary()
{
    if (!m_Valid || m_Width <= 0 || m_Height <= 0) return;
    const int w = m_Width, h = m_Height;
    auto at = [&](int x, int y) -> uint32_t& { return m_pPixels[size_t(y) * size_t(w) + size_t(x)]; };
    // Only visible pixels are read and only transparent ones written (and
    // they stay transparent), so the scan order changes nothing.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = at(x, y);
            if (!Transparent(p)) continue;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
                const uint32_t n = at(nx[k], ny[k]);
                if (Transparent(n)) continue;
                p = (p & 0xFF000000u) | (n & 0xFFFFFFu);
                break;
            }
        }
}

// Each transparent pixel takes 32 off the alpha of its visible neighbours, diagonals included, so
// an opaque pixel with three of them falls from 255 to 159. The test stops the fall at 31 for a
// pixel that began opaque, so it never turns transparent and starts fading others during the scan.
void CBitmap32::SmoothEdges()
{
    if (!m_Valid || m_Width <= 0 || m_Height <= 0) return;
    const int w = m_Width, h = m_Height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!Transparent(m_pPixels[size_t(y) * size_t(w) + size_t(x)])) continue;
            for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx) {
                    uint32_t& n = m_pPixels[size_t(ny) * size_t(w) + size_t(nx)];
                    if (n >= kAlphaStep) n -= kAlphaStep;
                }
        }
}

void CBitmap32::SetAlpha(int alpha)
{
    if (!m_Valid || m_Width <= 0 || m_Height <= 0) return;
    // Only the low byte counts: 256 acts as 0 and -1 as 255.
    const uint32_t top = uint32_t(alpha & 0xFF) << 24;
    const size_t count = size_t(m_Width) * size_t(m_Height);
    for (size_t i = 0; i < count; ++i) m_pPixels[i] = (m_pPixels[i] & 0xFFFFFFu) | top;
}

// The mask can only lower alpha: a mask pixel of 30, 60, 90 has grey 60, which cuts an alpha of
// 255 to 60 but leaves 40 alone. The mask's own alpha is ignored, and pixels beyond its sides keep
// theirs.
void CBitmap32::SetAlphaFromBitmap(CBitmap32* mask)
{
    if (!m_Valid || mask == nullptr || !mask->m_Valid) return;
    const int w = std::min(m_Width, mask->m_Width), h = std::min(m_Height, mask->m_Height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t m = mask->m_pPixels[size_t(y) * size_t(mask->m_Width) + size_t(x)];
            const uint32_t grey = ((m & 0xFF) + (m >> 8 & 0xFF) + (m >> 16 & 0xFF)) / 3;
            uint32_t& p = m_pPixels[size_t(y) * size_t(m_Width) + size_t(x)];
            if (grey < (p >> 24)) p = (p & 0xFFFFFFu) | grey << 24;
        }
}

// Picks the nearest source pixel by truncation, without blending: 4 columns shrunk to 2 take
// columns 0 and 2, and 2 grown to 4 take 0, 0, 1, 1. A refused size or failed allocation leaves
// the bitmap unchanged.
void CBitmap32::Stretch(int w, int h)
{
    if (!m_Valid || (w == m_Width && h == m_Height)) return;
    if (w <= 0 || h <= 0 || int64_t{w} * h * 4 > INT_MAX) return;
    auto* pixels = static_cast<uint32_t*>(MemoryManager::Alloc(size_t(w) * size_t(h) * 4, __FILE__, __LINE__, false));
    if (pixels == nullptr) return;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = m_pPixels + size_t(int64_t{m_Height} * y / h) * size_t(m_Width);
        for (int x = 0; x < w; ++x) pixels[size_t(y) * size_t(w) + size_t(x)] = row[int64_t{m_Width} * x / w];
    }
    MemoryManager::Free(m_pPixels);
    m_pPixels = pixels;
    m_Width = w;
    m_Height = h;
    m_Length = w * h * 4;
}

// Returns left, top, right and bottom of the visible pixels, both ends inclusive, in a block the
// caller has to free through the memory manager. With no visible pixel the box comes out inverted:
// 9, 7, 0, 0 for a 10 x 8 bitmap.
float* CBitmap32::BoundingBox() const
{
    auto* box = static_cast<float*>(MemoryManager::Alloc(4 * sizeof(float), __FILE__, __LINE__, true));
    if (box == nullptr || !m_Valid || m_Width <= 0 || m_Height <= 0) return box;
    int left = m_Width - 1, top = m_Height - 1, right = 0, bottom = 0;
    for (int y = 0; y < m_Height; ++y)
        for (int x = 0; x < m_Width; ++x) {
            if (Transparent(m_pPixels[size_t(y) * size_t(m_Width) + size_t(x)])) continue;
            left = std::min(left, x), top = std::min(top, y);
            right = std::max(right, x), bottom = std::max(bottom, y);
        }
    box[0] = float(left), box[1] = float(top), box[2] = float(right), box[3] = float(bottom);
    return box;
}

IBitmap* CBitmap32::CreateBitmap32() const
{
    if (!m_Valid || m_pPixels == nullptr) return nullptr;
    return IBitmap::Create32(m_pPixels, m_Width, m_Height);
}

// The whole number of times the entry is enlarged, measured on the width alone and used for both
// axes: 64 over 32 gives 2, 63 over 32 gives 1.
int PageEntryScale(const ZTTPageEntry& e)
{
    // A scale that truncates to 0 would divide by 0.
    const int scale = e.srcWidth > 0 ? e.dstWidth / e.srcWidth : 1;
    return scale < 1 ? 1 : scale;
}

// Rebuilds the entry's full image at the resolution of the page, so sizes and offsets are divided
// by the scale: with scale 2, a fullWidth of 100 makes 50 columns and a dstX of 10 starts at
// column 5. The caller owns the bitmap; outScale is written only on success.
CBitmap32* CreateBitmapFromPageEntry(Texture* page, const ZTTPageEntry& e, int* outScale)
{
    if (page == nullptr) return nullptr;
    uint8_t* texels = Graphics::Texture_GrabRect(page, e.srcX, e.srcY, e.srcWidth, e.srcHeight);
    if (texels == nullptr) return nullptr;
    const int scale = PageEntryScale(e);
    auto* b = new CBitmap32(e.fullWidth / scale, e.fullHeight / scale, 0);
    // The constructor filled the bitmap with opaque black; the area around the entry must be
    // transparent instead.
    if (b->m_pPixels != nullptr) std::memset(b->m_pPixels, 0, size_t(b->m_Length));
    const int atX = e.dstX / scale, atY = e.dstY / scale;
    for (int y = 0; y < e.srcHeight; ++y) {
        const int ty = atY + y;
        if (ty < 0 || ty >= b->GetHeight()) continue;
        for (int x = 0; x < e.srcWidth; ++x) {
            const int tx = atX + x;
            // Texels that land outside the full image are dropped, since the write below has no
            // check of its own.
            if (tx < 0 || tx >= b->GetWidth()) continue;
            std::memcpy(&b->m_pPixels[size_t(ty) * size_t(b->GetWidth()) + size_t(tx)],
                        texels + (size_t(y) * size_t(e.srcWidth) + size_t(x)) * 4, 4);
        }
    }
    MemoryManager::Free(texels);
    if (outScale != nullptr) *outScale = scale;
    return b;
}
