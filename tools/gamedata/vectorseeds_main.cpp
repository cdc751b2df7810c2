// Writes the vector-data fuzz target's seeds into a folder: data of every
// version with shapes, fills of each type, inline and paged bitmaps, fringes,
// masks and a timeline of clipping objects. Each file is the target's control
// byte (bit 0: from the data file; bits 1-2: page entries; the rest: the
// x origin) and then the data.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gamedata/ImageWriter.h"
#include "gamedata/VectorWriter.h"

namespace {

using namespace gamedata;

// A square of two triangles sharing the diagonal from point 0 to point 2, with its outline as
// pairs of point indices and one triangle for the line. The fringe offsets hold one x, y pair per
// point, so their counts must match fillPoints and linePoints; at the fill's corners they point
// outwards, as (-1, -1) at (0, 0).
VectorMesh Square(float size, bool fringe) {
  VectorMesh m;
  m.fillStyle = 0;
  m.lineStyle = 0;
  m.fillPoints = {0, 0, size, 0, size, size, 0, size};
  m.fillTriangles = {0, 1, 2, 0, 2, 3};
  m.edges = {0, 1, 1, 2, 2, 3, 3, 0};
  m.linePoints = {0, 0, size, 0, size, 20};
  m.lineTriangles = {0, 1, 2};
  if (fringe) {
    m.fillFringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    m.fillFringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    m.lineFringeEdges = {0, 1};
    m.lineFringeOffsets = {0, -1, 0, -1, 0, 1};
  }
  return m;
}

// Builds one whole data set for a version. Objects refer to items by position in d.items, while
// the bitmap fill refers to its bitmap by id, so the two kinds of reference must be kept in step
// separately.
VectorData Seed(int version, bool masks) {
  VectorData d;
  d.version = version;
  VectorItem bitmap;
  bitmap.kind = 2;
  bitmap.id = 9;
  // Version 8 takes the bitmap from a page entry, which main's control byte provides; earlier
  // versions carry a 2 x 2 PNG inline.
  if (version >= 8) {
    bitmap.pageEntry = 1;
  } else {
    bitmap.bitmapKind = 3;
    bitmap.colourData = EncodePng(2, 2, std::vector<uint8_t>(16, 200));
  }
  VectorItem palette;
  palette.kind = 2;
  palette.id = 10;
  palette.bitmapKind = 5;
  palette.width = palette.height = 2;
  palette.colourData = {0, 1, 0, 0, 1, 0, 0, 0};
  palette.palette = {255, 0, 0, 255, 0, 255, 0, 255};
  VectorItem shape;
  shape.kind = 1;
  shape.id = 1;
  shape.bounds = {0, 400, 0, 400};
  VectorSubShape sub;
  VectorFill solid;
  solid.colour = 0xFF336699;
  VectorFill gradient;
  gradient.type = 2;
  // Versions 5 and 7 get kind 1, versions 4, 6 and 8 kind 0.
  gradient.gradientKind = version % 2;
  gradient.records = {{0, 0xFF0000FF}, {128, 0xFF00FF00}, {255, 0xFFFF0000}};
  VectorFill bitmapFill;
  bitmapFill.type = 3;
  bitmapFill.bitmapKind = 1;
  bitmapFill.bitmapId = 9;
  VectorFill odd;
  odd.type = 7;
  sub.fills = {solid, gradient, bitmapFill, odd};
  sub.lineColours = {0xFFFFFFFF};
  // One mesh per entry of sub.fills, so each fill is used; fringes come in from version 5.
  for (int i = 0; i < 4; ++i) {
    VectorMesh m = Square(400, version >= 5);
    m.fillStyle = i;
    sub.meshes.push_back(m);
  }
  shape.subShapes = {sub};
  VectorItem empty;
  empty.kind = 5;
  empty.id = 3;
  d.items = {bitmap, palette, shape, empty};
  // Dropping the palette bitmap moves the shape from position 2 to 1, which shapeIndex below
  // follows.
  if (version < 8) d.items.erase(d.items.begin() + 1);
  d.bounds = {0, 400, 0, 400};
  const int shapeIndex = version < 8 ? 1 : 2;
  for (int f = 0; f < 2; ++f) {
    VectorFrame frame;
    frame.bounds = d.bounds;
    VectorObject mask;
    mask.item = shapeIndex;
    mask.depth = 1;
    mask.clipDepth = 3;
    // The copies keep the shape's item index. Depth 2 lies within the mask's range up to 3, and
    // depth 4 lies beyond it.
    VectorObject inside = mask;
    inside.depth = 2;
    inside.clipDepth = 0;
    inside.add = {10, 0, 0, -20};
    VectorObject above = inside;
    above.depth = 4;
    // The object shifts from 0 in the first frame to 100 in the second, so the frames differ.
    above.matrix.tx = 100.0f * float(f);
    VectorObject hidden;
    hidden.present = 0;
    // No item has index 77, as the list holds three or four; the entry pairs an out-of-range index
    // with present = 0.
    hidden.item = 77;
    frame.objects = {mask, inside, above, hidden};
    d.frames.push_back(frame);
  }
  if (masks) {
    d.maskWidth = 20;
    d.maskHeight = 20;
    // The 400 pixels must equal maskWidth times maskHeight.
    std::vector<uint8_t> pixels(400, 0);
    for (int i = 0; i < 400; i += 3) pixels[size_t(i)] = 1;
    d.masks = {EncodeMaskRuns(pixels), {0x85, 0x00}};
  }
  return d;
}

bool Write(const std::string& path, uint8_t control, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.put(char(control));
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  for (int version : {4, 5, 6, 7, 8})
    for (bool masks : {false, true}) {
      // For version 8 the control byte is 1 + 4 + 64 = 69: bit 0 set, two page entries, x origin
      // 8. Earlier versions use 0 with masks and 1 without, so both settings of bit 0 occur.
      const std::string name = folder + "/v" + std::to_string(version) + (masks ? "_masks" : "") + ".zts";
      // Data-file records of version 8 come with two page entries.
      const uint8_t control = version >= 8 ? uint8_t(1 | 2 << 1 | 8 << 3) : uint8_t(masks ? 0 : 1);
      // Write comes before && ok so that one failed file does not keep the others from being
      // written.
      ok = Write(name, control, WriteVectorData(Seed(version, masks))) && ok;
    }
  return ok ? 0 : 1;
}
