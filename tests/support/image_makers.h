// Small encoded images made in memory for decoder and texture tests: PNG of
// any colour type and depth, JPEG, GIF with a transparent index, and the
// runner's QOIF form (plain or bzip2-wrapped).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <bzlib.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace test_support {

using Bytes = std::vector<uint8_t>;

struct PngSpec {
    int width = 2;
    int height = 2;
    int colourType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    // Samples as they go into the file, row by row (packed for depths below 8,
    // big-endian pairs for 16).
    Bytes samples;
    std::vector<png_color> palette;
    Bytes transparency;   // tRNS entries of a palette image
    bool interlaced = false;
};

inline Bytes EncodePNG(const PngSpec& spec)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(), int(spec.transparency.size()), nullptr);
    png_write_info(png, info);
    const size_t rowBytes = spec.samples.size() / size_t(spec.height);
    std::vector<png_bytep> rows(size_t(spec.height));
    for (int y = 0; y < spec.height; ++y) rows[size_t(y)] = const_cast<uint8_t*>(spec.samples.data()) + rowBytes * size_t(y);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An RGBA8 PNG of the given pixels (4 bytes each).
inline Bytes EncodeRGBA(int width, int height, const Bytes& rgba)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.samples = rgba;
    return EncodePNG(spec);
}

// A w x h RGBA image whose pixel (x, y) is (x * 16, y * 16, x + y, 255).
inline Bytes Gradient(int width, int height)
{
    Bytes rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {uint8_t(x * 16), uint8_t(y * 16), uint8_t(x + y), 255});
    return rgba;
}

// JPEG of 1 (grey) or 3 (RGB) components at quality 100.
inline Bytes EncodeJPEG(int width, int height, int components, const Bytes& samples)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(samples.data()) + size_t(cinfo.next_scanline) * size_t(width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

struct GifSpec {
    int screenWidth = 4, screenHeight = 4;
    int left = 0, top = 0, width = 4, height = 4;
    std::vector<GifColorType> colours;   // 2, 4, 8 ... entries
    bool localMap = false;               // the image's own map instead of the screen's
    Bytes indices;                       // width x height
    int transparent = -1;
};

inline Bytes EncodeGIF(const GifSpec& spec)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* data, int n) {
            auto* o = static_cast<Bytes*>(g->UserData);
            o->insert(o->end(), data, data + n);
            return n;
        },
        &error);
    ColorMapObject* map = GifMakeMapObject(int(spec.colours.size()), spec.colours.data());
    EGifPutScreenDesc(gif, spec.screenWidth, spec.screenHeight, 8, 0, spec.localMap ? nullptr : map);
    if (spec.transparent >= 0) {
        const GifByteType control[4] = {1, 0, 0, GifByteType(spec.transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, spec.left, spec.top, spec.width, spec.height, false, spec.localMap ? map : nullptr);
    for (int y = 0; y < spec.height; ++y)
        EGifPutLine(gif, const_cast<GifPixelType*>(spec.indices.data()) + size_t(y) * size_t(spec.width), spec.width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// The QOIF header "fioq" with the size, then the op bytes.
inline Bytes QOIF(int width, int height, const Bytes& ops)
{
    Bytes out = {'f', 'i', 'o', 'q', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                 0, 0, 0, 0};
    out.insert(out.end(), ops.begin(), ops.end());
    return out;
}

// A "fioq" file wrapped whole in bzip2 under a "2zoq" header (outer size as given).
inline Bytes QOIFBz2(const Bytes& plain, int outerWidth, int outerHeight)
{
    Bytes packed(plain.size() * 2 + 600);
    unsigned int packedLength = unsigned(packed.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedLength,
                             const_cast<char*>(reinterpret_cast<const char*>(plain.data())), unsigned(plain.size()), 9,
                             0, 0);
    packed.resize(packedLength);
    const uint32_t n = uint32_t(plain.size());
    Bytes out = {'2', 'z', 'o', 'q', uint8_t(outerWidth), uint8_t(outerWidth >> 8), uint8_t(outerHeight),
                 uint8_t(outerHeight >> 8), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

}  // namespace test_support
