// PNG reading through libpng, from memory, on the calling thread or on the job pool.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/MemoryManager.h"

// Decodes a PNG held in memory to RGBA pixels in two stages that share a ztPNGFile: ReadPNGHeader
// checks the signature, opens the libpng structures and fixes the output format, and ReadPNG calls
// it and then reads the rows. The structures stay open after a success, so a finished read has to
// be closed with FreePNG, while a failed one has already released what it opened. The plain
// readers keep their state in g_pPNGFile until FreePNGFile or the next such read; the
// custom-context reader works on the caller's state, and pool jobs use local ones.
ztPNGFile* g_pPNGFile = nullptr;

namespace {

// libpng reports through these; an error leaves by longjmp to the reader's setjmp.
void PNGError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped and the decode goes on; without a handler libpng would print them to
// stderr.
void PNGWarning(png_structp, png_const_charp) {}

void PNGRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* state = static_cast<ztPNGFile*>(png_get_io_ptr(png));
    // m_InputPos never passes m_InputLength, so the subtraction cannot wrap. With 100 bytes and
    // position 90, a request for 10 passes and one for 11 fails; png_error does not return, so the
    // copy is not reached.
    if (count > state->m_InputLength - state->m_InputPos) png_error(png, "read past the end of the data");
    std::memcpy(out, state->m_pInput + state->m_InputPos, count);
    state->m_InputPos += uint32_t(count);
}

// Does nothing on a state that was never opened or is already closed. The info pointers are tested
// one by one because ReadPNGHeader also ends here when only one of them could be created.
void DestroyStructures(ztPNGFile* state)
{
    if (state->m_pPNG != nullptr) {
        png_structp png = static_cast<png_structp>(state->m_pPNG);
        png_infop info = static_cast<png_infop>(state->m_pInfo);
        png_infop endInfo = static_cast<png_infop>(state->m_pEndInfo);
        png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    }
    state->m_pPNG = state->m_pInfo = state->m_pEndInfo = nullptr;
}

void ReleaseAfterFailure(ztPNGFile* state)
{
    DestroyStructures(state);
    delete[] state->m_ppRows;
    state->m_ppRows = nullptr;
    // A buffer handed in by the caller has m_OwnsPixels false and stays with the caller, though it
    // may be partly written by now.
    if (state->m_OwnsPixels) {
        delete[] state->m_pPixels;
        state->m_pPixels = nullptr;
        state->m_OwnsPixels = false;
    }
    state->m_error = true;
    dbg_csol->Output("ReadPNG :: a PNG error occured\n");
}

// Every image becomes 8-bit RGBA whatever its colour type and depth, so the
// rows always hold width x 4 bytes.
void RequestRGBA8(png_structp png, png_infop info)
{
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Traced for 16-bit grey without tRNS: 2 bytes per pixel are stripped to 1, grey to RGB makes
    // 3, and the added 0xFF alpha makes 4.
    if (depth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // The filler is only for images that bring no alpha: colour types with the alpha bit have
    // their own, and tRNS was turned into alpha above.
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
}

// The job-pool decode: header first for the size, then the pixels straight
// into a block of the memory manager that the receiver takes over.
uint8_t* ReadPNGFileAsyncThreadFunc(const void* data, uint32_t length, bool scalable, int* outWidth,
                                    int* outHeight)
{
    ztPNGFile header{};
    header.m_pInput = static_cast<const uint8_t*>(data);
    header.m_InputLength = length;
    if (!ReadPNGHeader(&header)) return nullptr;
    int width = header.m_Width, height = header.m_Height;
    FreePNG(&header, false);
    auto* pixels =
        static_cast<uint8_t*>(MemoryManager::Alloc(size_t(width) * size_t(height) * 4, __FILE__, __LINE__, false));
    if (pixels == nullptr) return nullptr;
    ztPNGFile state{};
    state.m_pInput = header.m_pInput;
    state.m_InputLength = length;
    // A preset m_pPixels makes ReadPNG decode into this block and leaves m_OwnsPixels false, so
    // delete[] is never used on memory that belongs to MemoryManager; the failure branch below
    // frees it the matching way.
    state.m_pPixels = pixels;
    if (!ReadPNG(&state)) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    FreePNG(&state, false);
    if (scalable) ApplyTextureScale(pixels, &width, &height);
    *outWidth = width;
    *outHeight = height;
    return pixels;
}

}  // namespace

bool IsPNGData(const void* data, uint32_t length)
{
    return data != nullptr && length >= 8 && png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) == 0;
}

// A weaker test than IsPNGData: 4 matching bytes are enough for PNG here, while the reader wants
// all 8 of the signature.
EImageFileKind ImageFileKind(const void* data, uint32_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    if (p == nullptr) return EImageFileKind::Unknown;
    if (length >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return EImageFileKind::JPEG;
    if (length >= 4 && std::memcmp(p, "GIF8", 4) == 0) return EImageFileKind::GIF;
    if (length >= 4 && p[0] == 0x89 && std::memcmp(p + 1, "PNG", 3) == 0) return EImageFileKind::PNG;
    return EImageFileKind::Unknown;
}

bool ReadPNGHeader(ztPNGFile* state)
{
    if (state == nullptr) return false;
    if (!IsPNGData(state->m_pInput, state->m_InputLength)) {
        dbg_csol->Output("Not a PNG\n");
        state->m_error = true;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PNGError, PNGWarning);
    if (png == nullptr) {
        ReleaseAfterFailure(state);
        return false;
    }
    state->m_pPNG = png;
    state->m_pInfo = png_create_info_struct(png);
    state->m_pEndInfo = png_create_info_struct(png);
    if (state->m_pInfo == nullptr || state->m_pEndInfo == nullptr) {
        ReleaseAfterFailure(state);
        return false;
    }
    // An error raised below returns here with a non-zero value. Neither state nor png changes
    // after this point, so both are still valid after the jump; a local modified later would not
    // be.
    if (setjmp(png_jmpbuf(png))) {
        ReleaseAfterFailure(state);
        return false;
    }
    png_infop info = static_cast<png_infop>(state->m_pInfo);
    // IsPNGData has checked the 8 signature bytes, so reading starts behind them and
    // png_set_sig_bytes tells libpng not to expect them.
    state->m_InputPos = 8;
    png_set_read_fn(png, state, PNGRead);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checked before the size is narrowed to int32_t or used for an allocation.
    if (!ImageSizeAllowed(width, height)) png_error(png, "image too large");
    RequestRGBA8(png, info);
    // Brings the info structure up to date with the requests, which must all come before it. For
    // 100 pixels of 8-bit RGB the row size goes from 300 to 400 bytes.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * 4) png_error(png, "unexpected row size");
    state->m_Width = int32_t(width);
    state->m_Height = int32_t(height);
    return true;
}

bool ReadPNG(ztPNGFile* state)
{
    if (!ReadPNGHeader(state)) return false;
    png_structp png = static_cast<png_structp>(state->m_pPNG);
    // Needed again although ReadPNGHeader set a target: that one belongs to a function that has
    // returned, and jumping there is undefined.
    if (setjmp(png_jmpbuf(png))) {
        ReleaseAfterFailure(state);
        return false;
    }
    const size_t rowBytes = size_t(state->m_Width) * 4;
    // A null m_pPixels asks for a new block; a given one must hold at least width x height x 4
    // bytes, 40000 for 100 x 100.
    if (state->m_pPixels == nullptr) {
        state->m_pPixels = new uint8_t[rowBytes * size_t(state->m_Height)];
        state->m_OwnsPixels = true;
    }
    state->m_ppRows = new uint8_t*[size_t(state->m_Height)];
    for (int32_t y = 0; y < state->m_Height; ++y) state->m_ppRows[y] = state->m_pPixels + rowBytes * size_t(y);
    png_read_image(png, state->m_ppRows);
    return true;
}

// With freePixels false the pixels and their ownership flag stay as they are, so a later call with
// true can still free them.
void FreePNG(ztPNGFile* state, bool freePixels)
{
    if (state == nullptr) return;
    DestroyStructures(state);
    if (freePixels && state->m_OwnsPixels) {
        delete[] state->m_pPixels;
        state->m_pPixels = nullptr;
        state->m_OwnsPixels = false;
    }
    delete[] state->m_ppRows;
    state->m_ppRows = nullptr;
}

bool ReadPNGFileHeader(const void* data, uint32_t length, int* outWidth, int* outHeight, bool)
{
    ztPNGFile state{};
    state.m_pInput = static_cast<const uint8_t*>(data);
    state.m_InputLength = length;
    const bool ok = ReadPNGHeader(&state);
    if (outWidth) *outWidth = ok ? state.m_Width : -1;
    if (outHeight) *outHeight = ok ? state.m_Height : -1;
    FreePNG(&state, true);
    return ok;
}

namespace {

uint8_t* ReadShared(const void* data, uint32_t length, int* outWidth, int* outHeight, uint8_t* buffer,
                    bool scalable)
{
    // Each read decodes its own data: whatever an earlier read left is released first.
    FreePNGFile();
    g_pPNGFile = new ztPNGFile{};
    g_pPNGFile->m_pInput = static_cast<const uint8_t*>(data);
    g_pPNGFile->m_InputLength = length;
    g_pPNGFile->m_pPixels = buffer;
    if (!ReadPNG(g_pPNGFile)) {
        // A failed ReadPNG leaves nothing in the state that it owns, so deleting the state is
        // enough.
        delete g_pPNGFile;
        g_pPNGFile = nullptr;
        if (outWidth) *outWidth = -1;
        if (outHeight) *outHeight = -1;
        return nullptr;
    }
    int width = g_pPNGFile->m_Width, height = g_pPNGFile->m_Height;
    if (scalable) ApplyTextureScale(g_pPNGFile->m_pPixels, &width, &height);
    g_pPNGFile->m_Width = width;
    g_pPNGFile->m_Height = height;
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
    // Unless the caller passed the buffer, this pointer is valid only until FreePNGFile or the
    // next plain read.
    return g_pPNGFile->m_pPixels;
}

}  // namespace

uint8_t* ReadPNGFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool scalable)
{
    return ReadShared(data, length, outWidth, outHeight, nullptr, scalable);
}

uint8_t* ReadPNGFilePreallocated(const void* data, uint32_t length, int* outWidth, int* outHeight,
                                 uint8_t* buffer, bool scalable)
{
    return ReadShared(data, length, outWidth, outHeight, buffer, scalable);
}

void FreePNGFile()
{
    if (g_pPNGFile == nullptr) return;
    FreePNG(g_pPNGFile, true);
    delete g_pPNGFile;
    g_pPNGFile = nullptr;
}

// The caller keeps the state and closes it with FreePNG, also before using it again, because
// ReadPNG overwrites the structure and row pointers. A non-null m_pPixels is taken as the target.
// Null arguments return before the outputs are written; a failed decode sets them to -1.
uint8_t* ReadPNGFileCustomContext(ztPNGFile* state, const void* data, uint32_t length, int* outWidth,
                                  int* outHeight, bool scalable)
{
    if (state == nullptr || data == nullptr) return nullptr;
    state->m_pInput = static_cast<const uint8_t*>(data);
    state->m_InputLength = length;
    if (!ReadPNG(state)) {
        if (outWidth) *outWidth = -1;
        if (outHeight) *outHeight = -1;
        return nullptr;
    }
    int width = state->m_Width, height = state->m_Height;
    if (scalable) ApplyTextureScale(state->m_pPixels, &width, &height);
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
    return state->m_pPixels;
}

bool ReadPNGFileAsync(const void* data, uint32_t length, PFN_ImageDecoded completion, int64_t context,
                      bool scalable)
{
    return QueueImageDecodeJob(ReadPNGFileAsyncThreadFunc, data, length, completion, context, scalable);
}
