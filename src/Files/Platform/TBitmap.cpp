/*
 * Keeps an image as one memory block, a 52-byte header followed by its rows, and hands out
 * pointers into it. A bitmap starts without a block: LockBits makes one on first use, SetDIB
 * adopts one and FromBitmap copies one. Size, format and stride live beside the block, so each of
 * these routes must also record the block's length, which LockBits checks before it gives out a
 * pointer. A loader keeps a block of its own and builds a separate bitmap from a copy of it on
 * each Create call.
 */
#include "Files/Platform/TBitmap.h"

#include <climits>
#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

// Bytes per row for a width and format, without padding; 64 bits so that no
// width can overflow it.
int64_t StrideOf(int64_t width, TPixelFormat format)
{
    switch (format) {
    case pf1bit: return width / 8;
    case pf4bit: return width / 2;
    case pf8bit: return width;
    case pf15bit:
    case pf16bit: return width * 2;
    case pf24bit: return width * 3;
    default: return width * 4;
    }
}

// A stride outside the int range becomes 0: a width of 600000000 at 4 bytes per pixel needs
// 2400000000 bytes, more than INT_MAX. LockBits works out its own 64-bit stride, so it does not
// mistake this 0 for a real one.
int32_t Stride32(int64_t stride) { return stride >= INT_MIN && stride <= INT_MAX ? int32_t(stride) : 0; }

// A zeroed block with the header a loader writes: 32 bits, width x height.
SDIB* NewBlock32(int width, int height, int32_t* outLength)
{
    *outLength = 0;
    if (width <= 0 || height <= 0) return nullptr;
    // A 2 x 3 image takes 52 + 2 * 3 * 4 = 76 bytes. outLength stays 0 on each failing path and is
    // filled only once the header is complete.
    const int64_t length = SDIB_PIXEL_OFFSET + int64_t{width} * height * 4;
    if (length > INT_MAX) return nullptr;
    auto* block = static_cast<SDIB*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, true));
    if (block == nullptr) return nullptr;
    block->pixelOffset = SDIB_PIXEL_OFFSET;
    block->headerSize = 40;
    block->width = width;
    block->height = height;
    block->planes = 1;
    block->bitsPerPixel = 32;
    block->compression = 0;
    *outLength = int32_t(length);
    return block;
}

}  // namespace

TPixelFormat GetTPixelFormat(int bits)
{
    switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    default: return pf32bit;
    }
}

IBitmap* IBitmap::Create() { return new TBitmap(); }

IBitmap* IBitmap::Create32(const void* pixels, int width, int height)
{
    IBitmap* image = Create();
    // Format and size must be set before LockBits, which allocates the block from them.
    image->SetPixelFormat(pf32bit);
    image->SetWidth(width);
    image->SetHeight(height);
    int stride = 0;
    uint8_t* rows = image->LockBits(0, nullptr, &stride);
    // Deleting the image also frees the block LockBits may have made, as happens when only the
    // pixels are null.
    if (rows == nullptr || pixels == nullptr) {
        delete image;
        return nullptr;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(rows + int64_t{y} * stride, static_cast<const uint8_t*>(pixels) + int64_t{y} * width * 4,
                    size_t(width) * 4);
    image->UnlockBits(rows);
    return image;
}

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap(void*) {}

TBitmap::~TBitmap() { MemoryManager::Free(m_pDIB); }

void TBitmap::SetWidth(int width)
{
    // Only the fields change here; an existing block keeps its length. A 4 x 4 image at 32 bits
    // has a block of 52 + 64 = 116 bytes; after a change to width 8 it needs 180, so LockBits
    // returns null until Clear drops the old block.
    m_Width = width;
    m_Stride = Stride32(StrideOf(m_Width, m_PixelFormat));
    ++m_ChangeCount;
}

void TBitmap::SetHeight(int height)
{
    m_Height = height;
    m_Stride = Stride32(StrideOf(m_Width, m_PixelFormat));
    ++m_ChangeCount;
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    m_PixelFormat = format;
    m_Stride = Stride32(StrideOf(m_Width, m_PixelFormat));
    ++m_ChangeCount;
}

int TBitmap::Create()
{
    m_Stride = Stride32(StrideOf(m_Width, m_PixelFormat));
    return m_Stride;
}

uint8_t* TBitmap::LockBits(int row, uint8_t** outRow, int* outStride)
{
    if (outRow != nullptr) *outRow = nullptr;
    if (outStride != nullptr) *outStride = 0;
    // Computed afresh in 64 bits rather than taken from m_Stride, which may have been cut to 0.
    // The limit leaves room for the header, so the block length below still fits 32 bits.
    const int64_t stride = StrideOf(m_Width, m_PixelFormat);
    const int64_t rows = stride * m_Height;
    if (m_Width <= 0 || m_Height <= 0 || stride <= 0 || rows > INT_MAX - SDIB_PIXEL_OFFSET) return nullptr;
    if (m_pDIB == nullptr) {
        const int64_t length = SDIB_PIXEL_OFFSET + rows;
        m_pDIB = static_cast<SDIB*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, true));
        if (m_pDIB == nullptr) return nullptr;
        m_pDIB->pixelOffset = SDIB_PIXEL_OFFSET;
        m_pPixels = reinterpret_cast<uint8_t*>(m_pDIB) + SDIB_PIXEL_OFFSET;
        m_BlockLength = int32_t(length);
    }
    // A block kept from an earlier, smaller size is not written past its end.
    if (m_pPixels == nullptr ||
        m_pPixels - reinterpret_cast<uint8_t*>(m_pDIB) + rows > int64_t{m_BlockLength})
        return nullptr;
    m_Stride = int32_t(stride);
    if (outStride != nullptr) *outStride = m_Stride;
    // A row outside the image leaves outRow null, yet the call still succeeds and returns the
    // first row.
    if (outRow != nullptr && row >= 0 && row < m_Height) *outRow = m_pPixels + int64_t{m_Stride} * row;
    return m_pPixels;
}

void TBitmap::Clear()
{
    // Size, format and stride are kept, so the next LockBits makes a new block of the same
    // dimensions.
    MemoryManager::Free(m_pDIB);
    m_pDIB = nullptr;
    m_pPixels = nullptr;
    m_BlockLength = 0;
    ++m_ChangeCount;
}

void TBitmap::TakeHeader()
{
    const SDIB* h = m_pDIB;
    // The length is tested first so that header fields are read only from a block long enough to
    // hold them. The pixel offset must lie behind the header and within the block; otherwise the
    // bitmap becomes an empty 0 x 0 one at 32 bits. Whether the rows fit is left to LockBits.
    const bool placed = m_BlockLength >= SDIB_PIXEL_OFFSET && h->pixelOffset >= SDIB_PIXEL_OFFSET &&
                        h->pixelOffset <= m_BlockLength;
    m_pPixels = placed ? reinterpret_cast<uint8_t*>(m_pDIB) + h->pixelOffset : nullptr;
    m_Width = placed ? h->width : 0;
    m_Height = placed ? h->height : 0;
    m_PixelFormat = GetTPixelFormat(placed ? h->bitsPerPixel : 32);
    m_Stride = Stride32(StrideOf(m_Width, m_PixelFormat));
}

void TBitmap::SetDIB(SDIB* block, int length)
{
    MemoryManager::Free(m_pDIB);
    m_pDIB = block;
    // The length must be recorded before TakeHeader, which judges the header by it. A length of 0
    // or less leaves the block owned but without pixels.
    m_BlockLength = block != nullptr && length > 0 ? length : 0;
    m_pPixels = nullptr;
    if (block != nullptr) {
        TakeHeader();
        // An adopted block is read as 32-bit rows whatever its header says.
        m_PixelFormat = pf32bit;
        // TakeHeader derived the stride from the header's bit depth, so it has to be redone for 4
        // bytes per pixel.
        m_Stride = Stride32(int64_t{m_Width} * 4);
    }
    ++m_ChangeCount;
}

void TBitmap::Setup()
{
    // Without a block the fields stay as they were set. Unlike SetDIB, this keeps the format the
    // header names.
    if (m_pDIB != nullptr) TakeHeader();
}

void TBitmap::FromBitmap(IBitmap* other)
{
    Clear();
    if (other == nullptr) return;
    m_Width = other->GetWidth();
    m_Height = other->GetHeight();
    auto* source = dynamic_cast<TBitmap*>(other);
    // The block is copied whole, so the two bitmaps share no memory. Any other kind of IBitmap, or
    // a source without a block, passes on only its width and height.
    if (source != nullptr && source != this && source->m_pDIB != nullptr && source->m_BlockLength > 0) {
        m_pDIB = static_cast<SDIB*>(MemoryManager::Alloc(size_t(source->m_BlockLength), __FILE__, __LINE__, false));
        if (m_pDIB != nullptr) {
            std::memcpy(m_pDIB, source->m_pDIB, size_t(source->m_BlockLength));
            m_BlockLength = source->m_BlockLength;
            TakeHeader();
        }
    }
    // Clear counted one change; the copy is another.
    ++m_ChangeCount;
}

// ---------------------------------------------------------------------------
// Loaders

IBitmapLoader* IBitmapLoader::Create(const void* pixels, int width, int height)
{
    return new BitmapLoader(pixels, width, height);
}
IBitmapLoader* IBitmapLoader::Create(const char* fileName) { return new BitmapLoader(fileName); }
IBitmapLoader* IBitmapLoader::Create(const void* data, int length) { return new BitmapLoader(data, length); }

BitmapLoader::BitmapLoader(const void* pixels, int width, int height)
{
    if (pixels == nullptr) return;
    int32_t length = 0;
    m_pDIB = NewBlock32(width, height, &length);
    if (m_pDIB == nullptr) return;
    std::memcpy(reinterpret_cast<uint8_t*>(m_pDIB) + SDIB_PIXEL_OFFSET, pixels, size_t(length - SDIB_PIXEL_OFFSET));
    // Set last, so a loader whose pixels were null or whose block could not be made reports 0
    // frames, and its Create returns null.
    m_FrameCount = 1;
}

BitmapLoader::BitmapLoader(const char*) {}
BitmapLoader::BitmapLoader(const void*, int) {}

BitmapLoader::~BitmapLoader() { MemoryManager::Free(m_pDIB); }

IBitmap* BitmapLoader::Create(int frame)
{
    if (frame < 0 || frame >= m_FrameCount || m_pDIB == nullptr) return nullptr;
    // Matches the length NewBlock32 allocated, since the header still holds the same width and
    // height.
    const int64_t length = SDIB_PIXEL_OFFSET + int64_t{m_pDIB->width} * m_pDIB->height * 4;
    auto* copy = static_cast<SDIB*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, false));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, m_pDIB, size_t(length));
    auto* bitmap = new TBitmap();
    // The fields are filled directly instead of through SetDIB, so the new bitmap's change count
    // is still at its initial -1.
    bitmap->m_pDIB = copy;
    bitmap->m_BlockLength = int32_t(length);
    bitmap->m_pPixels = reinterpret_cast<uint8_t*>(copy) + copy->pixelOffset;
    bitmap->m_Width = copy->width;
    bitmap->m_Height = copy->height;
    bitmap->m_PixelFormat = pf32bit;
    bitmap->m_Stride = copy->width * 4;
    return bitmap;
}
