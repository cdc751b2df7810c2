// Vector sprites written with our writer of vector data: rectangles as meshes
// of two triangles (with an outward fringe when asked), solid shapes, frames
// of placements, and sprites built from the written bytes.
#pragma once

#include <memory>
#include <vector>

#include "../rendering/device_fixture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "gamedata/VectorWriter.h"

namespace vector_test {

using gamedata::VectorData;
using gamedata::VectorFill;
using gamedata::VectorFrame;
using gamedata::VectorItem;
using gamedata::VectorMesh;
using gamedata::VectorObject;

constexpr float kTwips = 20.0f;  // twips per pixel

// The rectangle (left, top, right, bottom in pixels) as two triangles filled
// with fill style 0; with a fringe, each corner's offset points outward by
// fringe units along both axes and every edge has its fringe quad.
inline VectorMesh Rect(float l, float t, float r, float b, float fringe = 0.0f)
{
    VectorMesh m;
    m.fillStyle = 0;
    m.fillPoints = {l * kTwips, t * kTwips, r * kTwips, t * kTwips, r * kTwips, b * kTwips, l * kTwips, b * kTwips};
    m.fillTriangles = {0, 1, 2, 0, 2, 3};
    m.edges = {0, 1, 1, 2, 2, 3, 3, 0};
    if (fringe != 0.0f) {
        m.fillFringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
        m.fillFringeOffsets = {-fringe, -fringe, fringe, -fringe, fringe, fringe, -fringe, fringe};
    }
    return m;
}

inline VectorFill Solid(uint32_t colour)
{
    VectorFill f;
    f.type = 1;
    f.colour = colour;
    return f;
}

// A shape of one sub-shape whose meshes all use the one fill.
inline VectorItem Shape(int id, const VectorFill& fill, std::vector<VectorMesh> meshes)
{
    VectorItem item;
    item.kind = 1;
    item.id = id;
    item.subShapes.resize(1);
    item.subShapes[0].fills = {fill};
    item.subShapes[0].meshes = std::move(meshes);
    return item;
}

inline VectorObject Place(int item, int depth, int clipDepth = 0)
{
    VectorObject o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clipDepth;
    return o;
}

// Data of the items and frames, its bounds a size x size pixel square.
inline VectorData Data(std::vector<VectorItem> items, std::vector<std::vector<VectorObject>> frames,
                       float size = 32.0f, int version = 8)
{
    VectorData d;
    d.version = version;
    d.items = std::move(items);
    d.bounds = {0, size * kTwips, 0, size * kTwips};
    for (auto& objects : frames) {
        VectorFrame f;
        f.bounds = d.bounds;
        f.objects = std::move(objects);
        d.frames.push_back(std::move(f));
    }
    return d;
}

// A vector sprite read from the bytes, as a ".zts" file is read.
inline std::unique_ptr<CSprite> Built(const std::vector<uint8_t>& bytes, int xorigin = 0, int yorigin = 0)
{
    auto s = std::make_unique<CSprite>();
    s->m_kind = SPRITE_KIND_VECTOR;
    s->BuildSWFData(bytes.data(), int64_t(bytes.size()), xorigin, yorigin);
    return s;
}
inline std::unique_ptr<CSprite> Built(const VectorData& d, int xorigin = 0, int yorigin = 0)
{
    return Built(gamedata::WriteVectorData(d), xorigin, yorigin);
}

// The device, with culling off and the antialiasing settings put back afterwards.
class VectorTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        CSprite::ms_ignoreCull = true;
    }
    void TearDown() override
    {
        CSprite::ms_ignoreCull = false;
        g_SWF_AA = false;
        g_AA_extrascale = 1.0f;
        DeviceTest::TearDown();
    }
};

inline const SWF_Shape* ShapeAt(const CSprite& s, int index)
{
    return static_cast<const SWF_Shape*>(s.m_ppSWFDictionary[index]);
}

}  // namespace vector_test
