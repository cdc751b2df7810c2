/*
 * Encodes raw RGBA pixels as a PNG held in memory, using libpng. EncodePng checks the buffer size,
 * points row pointers into the caller's pixels and runs the write calls in libpng's order; libpng
 * hands its output piece by piece to Append, which gathers it in the vector that is returned.
 */
#include "gamedata/ImageWriter.h"

#include <csetjmp>
#include <stdexcept>

#include <png.h>

namespace gamedata {

namespace {

void Append(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

}  // namespace

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  if (width == 0 || height == 0 || uint64_t(width) * height * 4 != rgba.size())
    throw std::invalid_argument("an image needs width x height x 4 bytes of RGBA");
  std::vector<uint8_t> out;
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(rgba.data()) + size_t(y) * width * 4;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // A libpng error in the calls below jumps back here and turns into the exception. The vectors
  // are constructed before this point, so the jump skips no destructors.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  png_set_write_fn(png, &out, Append, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace gamedata
