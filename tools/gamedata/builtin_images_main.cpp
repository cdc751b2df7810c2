// Writes the C++ source of the runner's built-in image store:
//   builtin_images <monospace font file> <output.cpp>
// Eighteen entries: 0 a flat white 64 x 64 image; 1 to 14 the particle
// shapes (pixel, disk, square, line, star, circle, ring, sphere, flare,
// spark, explosion, cloud, smoke, snow), 64 x 64 white with the shape as
// alpha; 15 the debug font's 256 x 128 sheet, white with its coverage as
// alpha; all fifteen in the raw "RAW " form. 16 the mouse cursor and 17 the
// start-up picture, both PNG files. The table takes the first 256 bytes; raw
// images start on 128-byte boundaries and the two PNG files follow each
// other without a gap.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gamedata/FontRaster.h"
#include "gamedata/ImageWriter.h"
#include "gamedata/SourceBytes.h"

namespace {

using gamedata::GameDataError;
using Bytes = std::vector<uint8_t>;

constexpr int kShape = 64;
constexpr size_t kTableBytes = 256, kRawAlign = 128, kEntries = 18;
constexpr double kPi = 3.14159265358979323846;

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A raw image: "RAW ", width, height, format 0, then 4-byte pixels.
Bytes Raw(int width, int height, const Bytes& rgba) {
  Bytes out = {'R', 'A', 'W', ' '};
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(height));
  Put32(out, 0);
  out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

// White pixels whose alpha is the coverage (0 to 1) at each pixel, taken as
// the mean of 4 x 4 samples so that edges are smooth.
Bytes WhiteShape(const std::function<double(double, double)>& alpha) {
  Bytes rgba;
  for (int y = 0; y < kShape; ++y)
    for (int x = 0; x < kShape; ++x) {
      double sum = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Coordinates from the image's centre.
          const double px = x + (sx + 0.5) / 4 - kShape / 2.0, py = y + (sy + 0.5) / 4 - kShape / 2.0;
          sum += std::clamp(alpha(px, py), 0.0, 1.0);
        }
      rgba.insert(rgba.end(), {255, 255, 255, uint8_t(std::lround(sum / 16 * 255))});
    }
  return rgba;
}

// Smooth value noise in 0..1 on a lattice of the given cell size.
double Noise(double x, double y, double cell, uint32_t seed) {
  auto lattice = [seed](int ix, int iy) {
    uint32_t h = uint32_t(ix) * 374761393u + uint32_t(iy) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
  };
  const double fx = x / cell, fy = y / cell;
  const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  auto fade = [](double t) { return t * t * (3 - 2 * t); };
  const double tx = fade(fx - ix), ty = fade(fy - iy);
  const double top = lattice(ix, iy) * (1 - tx) + lattice(ix + 1, iy) * tx;
  const double bottom = lattice(ix, iy + 1) * (1 - tx) + lattice(ix + 1, iy + 1) * tx;
  return top * (1 - ty) + bottom * ty;
}

double Clouds(double x, double y, uint32_t seed) {
  return 0.5 * Noise(x, y, 16, seed) + 0.3 * Noise(x, y, 8, seed + 1) + 0.2 * Noise(x, y, 4, seed + 2);
}

// Distance from (x, y) to the segment from the centre to (ex, ey).
double ToSpoke(double x, double y, double ex, double ey) {
  const double t = std::clamp((x * ex + y * ey) / (ex * ex + ey * ey), 0.0, 1.0);
  return std::hypot(x - t * ex, y - t * ey);
}

// Inside the polygon (even-odd rule).
bool InPolygon(double x, double y, const std::vector<std::pair<double, double>>& corners) {
  bool inside = false;
  for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
    const auto [xi, yi] = corners[i];
    const auto [xj, yj] = corners[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// A five-pointed star of outer radius 30 and inner radius 12, a point up.
double Star(double x, double y) {
  std::vector<std::pair<double, double>> corners;
  for (int k = 0; k < 10; ++k) {
    const double a = -kPi / 2 + k * kPi / 5, r = k % 2 == 0 ? 30 : 12;
    corners.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return InPolygon(x, y, corners) ? 1.0 : 0.0;
}

double Snowflake(double x, double y) {
  double nearest = 1e9;
  for (int k = 0; k < 6; ++k) {
    const double a = k * kPi / 3, ca = std::cos(a), sa = std::sin(a);
    nearest = std::min(nearest, ToSpoke(x, y, 28 * ca, 28 * sa));
    // Two side branches per arm, from two thirds of the way out.
    const double bx = 17 * ca, by = 17 * sa;
    for (double turn : {kPi / 4, -kPi / 4}) {
      const double ba = a + turn;
      nearest = std::min(nearest, ToSpoke(x - bx, y - by, 9 * std::cos(ba), 9 * std::sin(ba)));
    }
  }
  return 1.75 - nearest;
}

std::vector<Bytes> Shapes() {
  auto r = [](double x, double y) { return std::hypot(x, y); };
  const std::vector<std::function<double(double, double)>> shapes = {
      [](double x, double y) { return std::fabs(x) < 1 && std::fabs(y) < 1 ? 1.0 : 0.0; },  // pixel
      [&](double x, double y) { return 30 - r(x, y) + 0.5; },                                // disk
      [](double x, double y) { return std::max(std::fabs(x), std::fabs(y)) < 30 ? 1.0 : 0.0; },  // square
      [](double x, double y) { return std::fabs(y) < 2 ? 1.0 - std::pow(std::fabs(x) / 32, 4) : 0.0; },  // line
      Star,
      [&](double x, double y) { return 1.75 - std::fabs(r(x, y) - 28); },            // circle
      [&](double x, double y) { return std::exp(-std::pow((r(x, y) - 24) / 4, 2)); },  // ring
      [&](double x, double y) { return 1 - std::pow(r(x, y) / 31, 2); },              // sphere
      [&](double x, double y) {                                                        // flare
        const double d = r(x, y);
        return std::exp(-d / 5) + 0.6 * std::exp(-std::fabs(x * y) / 6) * (1 - d / 32);
      },
      [&](double x, double y) {  // spark: four thin points
        const double d = r(x, y);
        return (1 - d / 31) * std::exp(-std::min(std::fabs(x), std::fabs(y)) / 1.5);
      },
      [&](double x, double y) { return (1.2 - r(x, y) / 28) * (0.5 + 0.8 * Clouds(x, y, 11)); },  // explosion
      [&](double x, double y) { return (1 - r(x, y) / 31) * 1.6 * Clouds(x, y, 23) - 0.1; },      // cloud
      [&](double x, double y) { return (1 - r(x, y) / 31) * Clouds(x, y, 37); },                  // smoke
      Snowflake,
  };
  std::vector<Bytes> out;
  for (const auto& shape : shapes) out.push_back(Raw(kShape, kShape, WhiteShape(shape)));
  return out;
}

// A 32 x 32 arrow pointer: white inside a black outline, its tip at (0, 0).
Bytes Cursor() {
  constexpr int size = 32;
  const std::vector<std::pair<double, double>> arrow = {
      {0.5, 0.5}, {0.5, 22}, {5.5, 17}, {9.5, 26}, {13, 24.5}, {9, 16}, {16, 16}};
  auto inside = [&](int x, int y) { return InPolygon(x + 0.5, y + 0.5, arrow); };
  Bytes rgba(size_t(size) * size * 4, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* p = &rgba[(size_t(y) * size + size_t(x)) * 4];
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) edge = edge || inside(x + dx, y + dy);
      if (inside(x, y) && inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1))
        p[0] = p[1] = p[2] = p[3] = 255;
      else if (edge)
        p[3] = 255;
    }
  return gamedata::EncodePng(size, size, rgba);
}

// A 256 x 256 start-up picture: a dark field with a bright ring and a disk.
Bytes Splash() {
  constexpr int size = 256;
  Bytes rgba;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
      const double ring = std::exp(-std::pow((d - 80) / 6, 2)), disk = std::clamp(36 - d, 0.0, 1.0);
      const double glow = std::max(ring, disk), grain = Noise(x, y, 24, 5) * 0.15;
      auto mix = [&](double dark, double bright) {
        return uint8_t(std::lround(std::clamp(dark * (0.85 + grain) + (bright - dark) * glow, 0.0, 255.0)));
      };
      rgba.insert(rgba.end(), {mix(20, 240), mix(28, 200), mix(48, 120), 255});
    }
  return gamedata::EncodePng(size, size, rgba);
}

Bytes Store(const std::vector<Bytes>& entries) {
  if (entries.size() != kEntries) throw GameDataError("the image store holds 18 entries");
  Bytes store;
  Put32(store, uint32_t(entries.size()));
  store.resize(kTableBytes, 0);
  std::vector<std::pair<uint32_t, uint32_t>> table;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool raw = entries[i].size() >= 4 && std::equal(entries[i].begin(), entries[i].begin() + 4, "RAW ");
    // Raw images, and the first file behind them, start on a boundary.
    if (raw || i == 16) store.resize((store.size() + kRawAlign - 1) / kRawAlign * kRawAlign, 0);
    table.push_back({uint32_t(entries[i].size()), uint32_t(store.size())});
    store.insert(store.end(), entries[i].begin(), entries[i].end());
  }
  for (size_t i = 0; i < table.size(); ++i) {
    for (int b = 0; b < 4; ++b) store[4 + 8 * i + b] = uint8_t(table[i].first >> (8 * b));
    for (int b = 0; b < 4; ++b) store[8 + 8 * i + b] = uint8_t(table[i].second >> (8 * b));
  }
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: builtin_images <monospace font> <output.cpp>\n");
    return 2;
  }
  try {
    using namespace gamedata;
    std::vector<Bytes> entries;
    entries.push_back(Raw(kShape, kShape, Bytes(size_t(kShape) * kShape * 4, 255)));
    for (Bytes& shape : Shapes()) entries.push_back(std::move(shape));
    const DebugFontSheet debug = RasteriseDebugFont(argv[1]);
    entries.push_back(Raw(DebugFontSheet::kWidth, DebugFontSheet::kHeight, CoverageToRgba(debug.coverage)));
    entries.push_back(Cursor());
    entries.push_back(Splash());
    const Bytes store = Store(entries);

    std::ostringstream out;
    out << "// Generated by builtin_images from " << argv[1] << ".\n"
        << "#include \"Files/Platform/RomDisk.h\"\n\n"
        << "alignas(16) const uint8_t g_RomDisk[" << store.size() << "] = {\n";
    WriteSourceBytes(out, store);
    out << "};\n";
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    if (!file) throw GameDataError(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "builtin_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
