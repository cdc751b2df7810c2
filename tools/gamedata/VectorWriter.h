// Writer of vector sprite data: the body of a vector sprite record (after its
// page-entry prefix) and the whole of a ".zts" file.
//
// The data is little-endian 32-bit words. Version 4 starts with the length
// of the shared JPEG tables; later versions set bit 31 of that word and
// follow it with the version. Then the tables (padded to 4 bytes), the
// dictionary items and the timeline with its frames and run-length coded
// masks. Counts are written from the sizes of the vectors below; tests that
// need a broken count change the written bytes.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace gamedata {

// A 2D affine matrix in twips: x' = a x + c y + tx, y' = b x + d y + ty.
struct VectorMatrix {
  float a = 1, c = 0, tx = 0, b = 0, d = 1, ty = 0;
};

// Fill style: type 1 solid (colour), 2 gradient (gradientKind 0 linear, 1
// radial; pageEntry from version 8; records of ratio and colour), 3 bitmap
// (bitmapKind, bitmapId); any other type is written as its type word only.
// Colours are 0xAABBGGRR.
struct VectorFill {
  int32_t type = 1;
  uint32_t colour = 0xFFFFFFFF;
  int32_t gradientKind = 0;
  int32_t pageEntry = -1;
  std::vector<std::pair<int32_t, uint32_t>> records;
  int32_t bitmapKind = 0;
  int32_t bitmapId = 0;
  VectorMatrix matrix;
};

// One pre-triangulated mesh. Points and offsets are x, y pairs in twips;
// index arrays hold pairs (edges) or triples (triangles). The header has 8
// words before version 5, 10 in version 5 (fill fringe counts) and 12 from
// version 6 (line fringe counts); the fringe arrays of a shorter header are
// not written.
struct VectorMesh {
  int32_t fillStyle = -1, lineStyle = -1;
  std::vector<float> fillPoints;
  std::vector<uint16_t> edges;
  std::vector<uint16_t> fillTriangles;
  std::vector<float> linePoints;
  std::vector<uint16_t> lineTriangles;
  std::vector<uint16_t> fillFringeEdges;
  std::vector<float> fillFringeOffsets;
  std::vector<uint16_t> lineFringeEdges;
  std::vector<float> lineFringeOffsets;
};

struct VectorSubShape {
  std::vector<VectorFill> fills;
  std::vector<uint32_t> lineColours;
  std::vector<VectorMesh> meshes;
};

// A dictionary item: kind 1 shape (bounds in twips: left, right, top,
// bottom; sub-shapes), kind 2 bitmap (from version 8 only its page entry,
// before that bitmapKind, size and the three byte blocks), anything else
// kind and id only.
struct VectorItem {
  int32_t kind = 1;
  int32_t id = 0;
  std::array<float, 4> bounds{};
  std::vector<VectorSubShape> subShapes;
  int32_t bitmapKind = 0;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> colourData, alphaData, palette;
  int32_t pageEntry = -1;
};

// A placement: the item is a dictionary index; bounds in twips (left, right,
// top, bottom); multipliers 256 = 1.0.
struct VectorObject {
  int32_t present = 1;
  int32_t item = 0;
  int32_t depth = 1;
  int32_t clipDepth = 0;
  std::array<int32_t, 4> multiply{256, 256, 256, 256};
  std::array<int32_t, 4> add{};
  std::array<float, 4> bounds{};
  VectorMatrix matrix;
};

struct VectorFrame {
  std::array<float, 4> bounds{};
  std::vector<VectorObject> objects;
};

struct VectorData {
  int32_t version = 8;
  std::vector<uint8_t> jpegTables;
  std::vector<VectorItem> items;
  std::array<float, 4> bounds{};  // twips: left, right, top, bottom
  std::vector<VectorFrame> frames;
  int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> masks;  // run-length coded (EncodeMaskRuns)
};

std::vector<uint8_t> WriteVectorData(const VectorData& data);

// Run-length codes mask pixels (0 or not) given row by row: each byte is a
// run of up to 128 equal pixels, the value in bit 7 and the length minus one
// in bits 0-6.
std::vector<uint8_t> EncodeMaskRuns(const std::vector<uint8_t>& pixels);

// A JPEG split into the tables part (start marker, quantisation and Huffman
// tables, end marker) and the image part (start marker and every other
// segment), as bitmaps of kind 0 store them. Throws std::invalid_argument for
// bytes that are not a JPEG.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> SplitJpegTables(const std::vector<uint8_t>& jpeg);

}  // namespace gamedata
