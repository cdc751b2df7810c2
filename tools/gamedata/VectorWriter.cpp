/*
 * Serialises a VectorData tree into one byte buffer and offers two helpers that prepare data for
 * it. WriteVectorData walks the tree in file order, handing the same Words buffer and the version
 * down through WriteItem, WriteFill and WriteMesh. They only append, so the order of calls is the
 * byte layout, and the version decides which fields exist. EncodeMaskRuns and SplitJpegTables run
 * beforehand, on the caller's side, to produce mask and JPEG bytes.
 */
#include "gamedata/VectorWriter.h"

#include <cstring>
#include <stdexcept>

namespace gamedata {

namespace {

class Words {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void F32(float f) {
    uint32_t v;
    // Copies the bit pattern, so U32 can put floats out in the same byte order as integers.
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  // The limit is tested before narrowing: 0x7FFFFFFF passes, 0x80000000 throws, and bit 31 of a
  // count stays clear.
  void Count(size_t n) {
    if (n > 0x7FFFFFFF) throw std::invalid_argument("vector data: a count does not fit 31 bits");
    U32(uint32_t(n));
  }
  void Bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
  // Aligns to the start of the whole buffer, not of the last block: at 13 bytes it adds three
  // zeros, at 16 none.
  void Pad() {
    while (out.size() % 4 != 0) out.push_back(0);
  }
  void Matrix(const VectorMatrix& m) {
    // Row by row as a full 3x3 matrix, nine words, with the constant last row included.
    for (float f : {m.a, m.c, m.tx, m.b, m.d, m.ty, 0.0f, 0.0f, 1.0f}) F32(f);
  }
  void Floats(const std::vector<float>& v) {
    for (float f : v) F32(f);
  }
  void Indices(const std::vector<uint16_t>& v) {
    // Each 16-bit index takes a full word, so index arrays need no padding.
    for (uint16_t i : v) U32(i);
  }
  std::vector<uint8_t> out;
};

void WriteFill(Words& w, const VectorFill& f, int32_t version) {
  w.I32(f.type);
  switch (f.type) {
    case 1:
      w.U32(f.colour);
      break;
    case 2:
      w.I32(f.gradientKind);
      if (version >= 8) w.I32(f.pageEntry);
      w.Matrix(f.matrix);
      w.Count(f.records.size());
      for (const auto& [ratio, colour] : f.records) {
        w.I32(ratio);
        w.U32(colour);
      }
      break;
    case 3:
      w.I32(f.bitmapKind);
      w.I32(f.bitmapId);
      w.Matrix(f.matrix);
      break;
    default:
      break;
  }
}

void WriteMesh(Words& w, const VectorMesh& m, int32_t version) {
  w.U32(0);
  w.I32(m.fillStyle);
  w.I32(m.lineStyle);
  // Counts are in points, edges and triangles, while the arrays below are written whole: 8 floats
  // count as 4 points. Sizes must be exact multiples, or the leftover values would shift
  // everything after them.
  w.Count(m.fillPoints.size() / 2);
  w.Count(m.edges.size() / 2);
  w.Count(m.fillTriangles.size() / 3);
  w.Count(m.linePoints.size() / 2);
  w.Count(m.lineTriangles.size() / 3);
  if (version >= 5) {
    w.Count(m.fillFringeEdges.size() / 2);
    w.Count(m.fillFringeOffsets.size() / 2);
  }
  if (version >= 6) {
    w.Count(m.lineFringeEdges.size() / 2);
    w.Count(m.lineFringeOffsets.size() / 2);
  }
  w.Floats(m.fillPoints);
  w.Indices(m.edges);
  w.Indices(m.fillTriangles);
  w.Floats(m.linePoints);
  w.Indices(m.lineTriangles);
  if (version >= 5) {
    w.Indices(m.fillFringeEdges);
    w.Floats(m.fillFringeOffsets);
  }
  if (version >= 6) {
    w.Indices(m.lineFringeEdges);
    w.Floats(m.lineFringeOffsets);
  }
}

void WriteItem(Words& w, const VectorItem& item, int32_t version) {
  w.I32(item.kind);
  w.I32(item.id);
  if (item.kind == 2) {
    if (version >= 8) {
      // Three zero words precede the page entry, so this form takes six words with kind and id.
      for (int i = 0; i < 3; ++i) w.U32(0);
      w.I32(item.pageEntry);
      return;
    }
    w.I32(item.bitmapKind);
    w.I32(item.width);
    w.I32(item.height);
    w.Count(item.colourData.size());
    w.Count(item.alphaData.size());
    w.Count(item.palette.size());
    w.Bytes(item.colourData);
    w.Bytes(item.alphaData);
    w.Bytes(item.palette);
    // The three blocks run on without gaps; one padding after the last realigns the words that
    // follow.
    w.Pad();
  } else if (item.kind == 1) {
    for (float f : item.bounds) w.F32(f);
    w.Count(item.subShapes.size());
    for (const VectorSubShape& s : item.subShapes) {
      w.Count(s.fills.size());
      w.Count(s.lineColours.size());
      w.Count(s.meshes.size());
      for (const VectorFill& f : s.fills) WriteFill(w, f, version);
      for (uint32_t c : s.lineColours) w.U32(c);
      for (const VectorMesh& m : s.meshes) WriteMesh(w, m, version);
    }
  }
}

}  // namespace

std::vector<uint8_t> WriteVectorData(const VectorData& data) {
  Words w;
  if (data.jpegTables.size() > 0x7FFFFFFF) throw std::invalid_argument("vector data: JPEG tables too long");
  if (data.version <= 4) {
    w.U32(uint32_t(data.jpegTables.size()));
  } else {
    // The length check above keeps bit 31 free for the flag: 10 bytes of tables at version 8 give
    // 0x8000000A, then 8.
    w.U32(uint32_t(data.jpegTables.size()) | 0x80000000u);
    w.I32(data.version);
  }
  w.Bytes(data.jpegTables);
  w.Pad();
  w.Count(data.items.size());
  for (const VectorItem& item : data.items) WriteItem(w, item, data.version);
  w.U32(0);
  w.Count(data.frames.size());
  for (float f : data.bounds) w.F32(f);
  w.Count(data.masks.size());
  w.I32(data.maskWidth);
  w.I32(data.maskHeight);
  for (const VectorFrame& frame : data.frames) {
    w.Count(frame.objects.size());
    for (float f : frame.bounds) w.F32(f);
    for (const VectorObject& o : frame.objects) {
      for (int32_t v : {o.present, o.item, o.depth, o.clipDepth}) w.I32(v);
      for (int32_t v : o.multiply) w.I32(v);
      for (int32_t v : o.add) w.I32(v);
      for (float f : o.bounds) w.F32(f);
      w.Matrix(o.matrix);
    }
  }
  for (const auto& mask : data.masks) {
    // The length is that of the coded bytes without the padding.
    w.Count(mask.size());
    w.Bytes(mask);
    w.Pad();
  }
  return w.out;
}

// Runs may cross row ends, since no width is known here. 130 set pixels become 0xFF (128 pixels)
// and 0x81 (2 pixels); empty input gives empty output.
std::vector<uint8_t> EncodeMaskRuns(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pixels.size();) {
    const bool value = pixels[i] != 0;
    size_t n = 1;
    while (n < 128 && i + n < pixels.size() && (pixels[i + n] != 0) == value) ++n;
    out.push_back(uint8_t((value ? 0x80 : 0) | (n - 1)));
    i += n;
  }
  return out;
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> SplitJpegTables(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::invalid_argument("not a JPEG");
  std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) throw std::invalid_argument("JPEG segment expected");
    const uint8_t marker = jpeg[at + 1];
    // From the start of scan on, everything is image data.
    if (marker == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker's: a length of 67 copies
    // 69 bytes and moves on by as many.
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (at + 2 + length > jpeg.size()) throw std::invalid_argument("JPEG segment runs past the end");
    std::vector<uint8_t>& to = marker == 0xDB || marker == 0xC4 ? tables : image;
    to.insert(to.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  tables.insert(tables.end(), {0xFF, 0xD9});
  // Copies the rest from the scan marker on, with whatever end marker the input has; only the
  // tables need one added.
  image.insert(image.end(), jpeg.begin() + long(at), jpeg.end());
  return {tables, image};
}

}  // namespace gamedata
