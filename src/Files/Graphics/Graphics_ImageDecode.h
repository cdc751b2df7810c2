// Decoders of images held in memory: PNG, JPEG, GIF and the runner's own
// QOIF texture form, with the halving used for the texture scale and for mip
// levels. Every decoder yields width x height pixels of 4 bytes (red, green,
// blue, alpha), rows top to bottom without padding.
#pragma once

#include <cstdint>

// The texture-scale setting: 1 keeps full size; 2 and more halve decoded PNG
// pages that may be scaled.
extern int32_t g_TextureScale;

// Decoded images larger than this many bytes (w x h x 4) are refused before
// anything is allocated.
constexpr uint64_t MAX_DECODED_IMAGE_BYTES = 256ull << 20;

// True when a w x h image of 4-byte pixels may be allocated.
bool ImageSizeAllowed(int64_t width, int64_t height);

// Receives the result of an asynchronous decode on the worker thread that ran
// it: the pixels (owned by the receiver, freed through the memory manager) and
// their size, or null with -1, -1.
typedef void (*PFN_ImageDecoded)(uint8_t* pixels, int width, int height, int64_t context);

// A decoder run by a job: pixels from the memory manager with their size, or null.
typedef uint8_t* (*PFN_ImageDecoder)(const void* data, uint32_t length, bool scalable, int* outWidth,
                                     int* outHeight);
// Queues decode(data) on the job pool with the completion; false when an
// argument is missing or the pool refused the job. Once accepted, the
// completion runs exactly once, with null, -1, -1 when decoding failed or the
// pool dropped the job. The data must stay alive until then.
bool QueueImageDecodeJob(PFN_ImageDecoder decode, const void* data, uint32_t length, PFN_ImageDecoded completion,
                         int64_t context, bool scalable);

// --- PNG

// State of one PNG read. The libpng structures stay alive from the header
// read until FreePNG.
struct ztPNGFile {
    bool m_error;
    const uint8_t* m_pInput;
    uint32_t m_InputLength;
    uint32_t m_InputPos;
    int32_t m_Width;
    int32_t m_Height;
    void* m_pPNG;          // libpng read structure
    void* m_pInfo;
    void* m_pEndInfo;
    uint8_t* m_pPixels;    // height rows of width x 4 bytes
    uint8_t** m_ppRows;
    bool m_OwnsPixels;     // the pixels came from the reader, not the caller
};

// The state of the last ReadPNGFile, live until FreePNGFile.
extern ztPNGFile* g_pPNGFile;

// Both read the signature and header; every image comes out as 8-bit RGBA.
// False on failure, with the error byte set and the structures released.
bool ReadPNGHeader(ztPNGFile* state);
bool ReadPNG(ztPNGFile* state);
bool ReadPNGFileHeader(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable);
// Decodes into the shared state; the pixels stay valid until FreePNGFile or
// the next read, which releases them first.
uint8_t* ReadPNGFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable);
// As ReadPNGFile into the caller's buffer of at least width x height x 4 bytes.
uint8_t* ReadPNGFilePreallocated(const void* data, uint32_t length, int* outWidth, int* outHeight,
                                 uint8_t* buffer, bool scalable);
void FreePNGFile();
uint8_t* ReadPNGFileCustomContext(ztPNGFile* state, const void* data, uint32_t length, int* outWidth,
                                  int* outHeight, bool scalable);
void FreePNG(ztPNGFile* state, bool freePixels);
// Queues a decode on the job pool; false when an argument is missing or the
// pool refused. The completion always runs once the job was accepted.
bool ReadPNGFileAsync(const void* data, uint32_t length, PFN_ImageDecoded completion, int64_t context,
                      bool scalable);

// --- QOIF: "fioq" plain, "2zoq" wrapped in bzip2

// Pixels owned by the caller (FreeQOIFFile), or null.
uint8_t* ReadQOIFFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable);
bool ReadQOIFFileHeader(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable);
uint8_t* ReadQOIFFilePreallocated(const void* data, uint32_t length, int* outWidth, int* outHeight,
                                  uint8_t* buffer, bool scalable);
void FreeQOIFFile(void* pixels);
bool ReadQOIFFileAsync(const void* data, uint32_t length, PFN_ImageDecoded completion, int64_t context,
                       bool scalable);

// --- JPEG and GIF: pixels owned by the caller (memory manager), or null.

uint8_t* ReadJPEGFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable);
uint8_t* ReadGIFFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable);

// --- Halving. Source and destination may be one buffer.

void HalfTextureRGBA(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src);
void HalfTextureRGB(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src);
// Halves a w x h RGBA image in place as the texture scale asks.
void ApplyTextureScale(uint8_t* pixels, int* width, int* height);

// Recognises an encoded image by its first bytes.
bool IsPNGData(const void* data, uint32_t length);
bool IsQOIFData(const void* data, uint32_t length);

// The image files that sprites and backgrounds are added from, told apart by
// their first bytes whatever their names say: FF D8 FF, "GIF8", 89 "PNG".
enum class EImageFileKind { Unknown, JPEG, GIF, PNG };
EImageFileKind ImageFileKind(const void* data, uint32_t length);
