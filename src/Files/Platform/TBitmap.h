// Images in memory behind two small interfaces: IBitmap, an image with a
// size, a pixel format and lockable rows, implemented by TBitmap over a
// DIB-style block (a 52-byte header, then the rows top first without
// padding); and IBitmapLoader, a source of image frames, implemented by
// BitmapLoader, which holds one frame of 32-bit pixels. Image files are
// decoded elsewhere; loaders are always built from decoded pixels.
#pragma once

#include <cstdint>

enum TPixelFormat : int32_t {
    pf1bit = 1,
    pf4bit = 2,
    pf8bit = 3,
    pf15bit = 4,
    pf16bit = 5,
    pf24bit = 6,
    pf32bit = 7,
};

// 1, 4, 8, 15, 16 and 24 bits to their format; anything else is 32 bits.
TPixelFormat GetTPixelFormat(int bits);

// Header of a pixel block, little-endian as this machine stores it.
#pragma pack(push, 1)
struct SDIB {
    uint8_t unused[8];
    int32_t pixelOffset;  // from the start of the block
    int32_t headerSize;   // 40
    int32_t width;
    int32_t height;
    int16_t planes;
    int16_t bitsPerPixel;
    int32_t compression;
    uint8_t rest[20];
};
#pragma pack(pop)
static_assert(sizeof(SDIB) == 52, "a pixel block's header is 52 bytes");
constexpr int32_t SDIB_PIXEL_OFFSET = 52;

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int width) = 0;
    virtual int GetWidth() = 0;
    virtual void SetHeight(int height) = 0;
    virtual int GetHeight() = 0;
    virtual void SetPixelFormat(TPixelFormat format) = 0;
    virtual TPixelFormat GetPixelFormat() = 0;
    // The start of the pixel rows, or null when there are none; the address of
    // the given row and the stride go to the out arguments that are given.
    virtual uint8_t* LockBits(int row, uint8_t** outRow, int* outStride) = 0;
    virtual void UnlockBits(uint8_t* pointer) = 0;
    virtual void FromBitmap(IBitmap* other) = 0;
    virtual void Clear() = 0;
    virtual void* GetNative() = 0;
    // Adopts a block of length bytes made with ZTAlloc; the bitmap frees it.
    virtual void SetDIB(SDIB* block, int length) = 0;

    // A new empty 32-bit bitmap, owned by the caller.
    static IBitmap* Create();
    // A new 32-bit bitmap holding width x height pixels copied from rows of
    // width x 4 bytes, owned by the caller; null for a size it cannot hold.
    static IBitmap* Create32(const void* pixels, int width, int height);
};

class TBitmap : public IBitmap {
public:
    TBitmap() = default;
    // The platform image is never used here.
    explicit TBitmap(void* platformImage);
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int width) override;
    int GetWidth() override { return m_Width; }
    void SetHeight(int height) override;
    int GetHeight() override { return m_Height; }
    void SetPixelFormat(TPixelFormat format) override;
    TPixelFormat GetPixelFormat() override { return m_PixelFormat; }
    uint8_t* LockBits(int row, uint8_t** outRow, int* outStride) override;
    void UnlockBits(uint8_t*) override {}
    void FromBitmap(IBitmap* other) override;
    void Clear() override;
    void* GetNative() override { return m_pNative; }
    void SetDIB(SDIB* block, int length) override;

    // The stride for the width and format now set; allocates nothing.
    int Create();
    // Pixels, size, format and stride from the block's own header.
    void Setup();

    SDIB* m_pDIB = nullptr;
    void* m_pNative = nullptr;
    uint8_t* m_pPixels = nullptr;
    // Bytes of the block; every block, adopted, copied or made by LockBits,
    // has its length recorded, and no row is handed out past it.
    int32_t m_BlockLength = 0;
    TPixelFormat m_PixelFormat = pf32bit;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Stride = 0;
    int32_t m_ChangeCount = -1;

private:
    void TakeHeader();
};

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool Animated() = 0;
    virtual int GetFrameCount() = 0;
    // Frame as a new 32-bit bitmap owned by the caller, or null.
    virtual IBitmap* Create(int frame) = 0;

    // A loader holding a copy of width x height 32-bit pixels.
    static IBitmapLoader* Create(const void* pixels, int width, int height);
    // Loaders of image files hold no frame: images are decoded elsewhere.
    static IBitmapLoader* Create(const char* fileName);
    static IBitmapLoader* Create(const void* data, int length);
};

class BitmapLoader : public IBitmapLoader {
public:
    BitmapLoader(const void* pixels, int width, int height);
    explicit BitmapLoader(const char* fileName);
    BitmapLoader(const void* data, int length);
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool Animated() override { return false; }
    int GetFrameCount() override { return m_FrameCount; }
    IBitmap* Create(int frame) override;

    SDIB* m_pDIB = nullptr;
    int32_t m_FrameCount = 0;
};
