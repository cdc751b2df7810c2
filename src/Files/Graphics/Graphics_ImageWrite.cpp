// Image writers: 32-bit pixel rows as RGBA PNG files (to the save area, or
// from a bitmap to a path) and 24-bit BMP images in memory.
#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Where the encoded bytes go: a stdio file, or a file of the save area.
struct PNGOutput {
    std::FILE* file;
    _ZTFILE* saved;
    // The two messages that end without a line break when writing to the save area.
    const char* bytesError;
    const char* endError;
};

void WriteToSaveFile(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<_ZTFILE*>(png_get_io_ptr(png));
    if (file != nullptr) LoadSave::fwrite(data, 1, int(length), file);
}

void FlushNothing(png_structp) {}

// One RGBA PNG of 8 bits per channel, rows taken top first in memory order.
// Each stage arms libpng's long jump before it runs; whatever fails, the
// rows and the libpng structures are released. Nothing with a destructor
// lives in this frame, so the long jump skips nothing.
bool EncodePNG(const PNGOutput& output, const uint8_t* pixels, int width, int height)
{
    // libpng refuses a structure asked for another minor version than its
    // own, so the structure is made for the library that is linked.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        dbg_csol->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        dbg_csol->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    auto** rows = static_cast<png_bytep*>(MemoryManager::Alloc(sizeof(png_bytep) * size_t(height), __FILE__, __LINE__, false));
    for (int y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(pixels) + size_t(y) * size_t(width) * 4;
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png))) {
        dbg_csol->Output("[write_png_file] Error during init_io\n");
    } else {
        if (output.file != nullptr) png_init_io(png, output.file);
        else png_set_write_fn(png, output.saved, WriteToSaveFile, FlushNothing);
        if (setjmp(png_jmpbuf(png))) {
            dbg_csol->Output("[write_png_file] Error during writing header\n");
        } else {
            png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
                         PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            if (setjmp(png_jmpbuf(png))) {
                dbg_csol->Output("%s", output.bytesError);
            } else {
                png_write_image(png, rows);
                if (setjmp(png_jmpbuf(png))) {
                    dbg_csol->Output("%s", output.endError);
                } else {
                    png_write_end(png, nullptr);
                    ok = true;
                }
            }
        }
    }
    MemoryManager::Free(rows);
    png_destroy_write_struct(&png, &info);
    return ok;
}

// Rows of width x 4 bytes fit in a block of the 32-bit length.
bool RowsFit(int width, int height) { return width > 0 && height > 0 && int64_t{width} * height * 4 <= INT_MAX; }

void Put16(uint8_t* at, uint32_t v) { at[0] = uint8_t(v), at[1] = uint8_t(v >> 8); }
void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool WritePNG32(const char* name, const void* pixels, int width, int height)
{
    if (name == nullptr || pixels == nullptr) return false;
    if (!RowsFit(width, height)) {
        if (width > 0 && height > 0)
            dbg_csol->Output("[write_png_file] Image of %d x %d pixels is too large to write to %s\n", width, height,
                             name);
        return false;
    }
    char path[LOADSAVE_PATH_CAPACITY];
    LoadSave::_GetSaveFileName(path, sizeof path, name);
    if (path[0] == '\0') {
        // The sandbox refuses names outside the save area and the game's folder.
        dbg_csol->Output("[write_png_file] File %s is outside the save area: nothing was written\n", name);
        return false;
    }
    // The path is mapped: the file is written there as it stands, its folders
    // made when it is closed.
    _ZTFILE* file = LoadSave::_fopen(path, "wb");
    if (file == nullptr) {
        dbg_csol->Output("[write_png_file] File %s could not be opened for writing\n", path);
        return false;
    }
    const PNGOutput output{nullptr, file, "[write_png_file] Error during writing bytes",
                           "[write_png_file] Error during end of write"};
    const bool encoded = EncodePNG(output, static_cast<const uint8_t*>(pixels), width, height);
    // The file reaches the disk when it is closed: a failed close is a failed write.
    const bool written = LoadSave::fclose(file);
    if (encoded && !written) dbg_csol->Output("[write_png_file] File %s could not be written\n", path);
    return encoded && written;
}

bool CBitmap32::SaveToFile(const char* path) const
{
    return m_Valid && m_pPixels != nullptr && WritePNGFile(path, m_pPixels, m_Width, m_Height);
}

bool WritePNGFile(const char* path, const void* pixels, int width, int height)
{
    if (path == nullptr || pixels == nullptr || !RowsFit(width, height)) return false;
    // An existing image is replaced only by a whole new one.
    bool opened = false;
    const bool written = LoadSave::_WriteFileWith(path, [&](std::FILE* file) {
        opened = true;
        const PNGOutput output{file, nullptr, "[write_png_file] Error during writing bytes\n",
                               "[write_png_file] Error during end of write\n"};
        return EncodePNG(output, static_cast<const uint8_t*>(pixels), width, height);
    });
    if (!opened) dbg_csol->Output("[write_png_file] File %s could not be opened for writing\n", path);
    return written;
}

uint8_t* CreateBMP(const void* pixels, int width, int height, int* outLength, int step)
{
    if (outLength != nullptr) *outLength = 0;
    const bool rows = width > 0 && height > 0;
    const int64_t rowSize = rows ? (int64_t{width} * 3 + 3) / 4 * 4 : 0;
    const int64_t imageSize = rowSize * (rows ? height : 0);
    const int64_t total = 54 + imageSize;
    if (total > INT_MAX || (rows && (pixels == nullptr || step < 3 || int64_t{width} * step > INT_MAX))) return nullptr;
    auto* bmp = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(total), __FILE__, __LINE__, true));
    if (bmp == nullptr) return nullptr;
    bmp[0] = 'B', bmp[1] = 'M';
    Put32(bmp + 2, uint32_t(total));
    Put32(bmp + 10, 54);
    Put32(bmp + 14, 40);
    Put32(bmp + 18, uint32_t(width));
    Put32(bmp + 22, uint32_t(height));
    Put16(bmp + 26, 1);
    Put16(bmp + 28, 24);
    Put32(bmp + 34, uint32_t(imageSize));
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int64_t y = 0; y < (rows ? height : 0); ++y) {
        // Rows are stored bottom-up: the source's last row comes first.
        const uint8_t* in = source + (height - 1 - y) * int64_t{width} * step;
        uint8_t* out = bmp + 54 + y * rowSize;
        for (int x = 0; x < width; ++x, in += step, out += 3) std::memcpy(out, in, 3);
    }
    if (outLength != nullptr) *outLength = int32_t(total);
    return bmp;
}
