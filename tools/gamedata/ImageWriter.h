// Encoded images for texture pages: 8-bit RGBA pixels to PNG.
#pragma once

#include <cstdint>
#include <vector>

namespace gamedata {

// A PNG of width x height pixels of 4 bytes (red, green, blue, alpha), rows
// top first. Throws std::invalid_argument when the pixel count is wrong.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

}  // namespace gamedata
