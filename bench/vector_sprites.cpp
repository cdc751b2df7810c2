// Vector sprites beside the same triangles from a prebuilt array: a disc of
// 200 fill triangles with a fringe on each of its 200 rim edges (1,800
// vertices a sprite) drawn 1,000 times at random places in an 800 x 600
// frame. Each frame is begun, cleared, drawn, finished, presented and read
// back (so the driver's work is counted); "fps" is frames a second over 300
// frames. Run with SDL_VIDEODRIVER=offscreen.
//
// BM_VectorSprites draws through CSprite::Draw with antialiasing on (the
// points transformed, fringes placed, vertices copied from the indices);
// BM_PrebuiltTriangles writes the same vertex count per sprite into the batch
// from one array made once: the yardstick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "bench_support.h"
#include "gamedata/VectorWriter.h"
#include "host/host_gl.h"

namespace vector_sprites {
namespace {

constexpr int kWidth = 800, kHeight = 600, kRim = 200, kSprites = 1000;
constexpr float kRadius = 16.0f;  // pixels

gamedata::VectorData Disc()
{
    gamedata::VectorMesh m;
    m.fillStyle = 0;
    const float r = kRadius * 20.0f;
    m.fillPoints = {0, 0};
    for (int i = 0; i < kRim; ++i) {
        const float a = float(i) * 6.2831853f / float(kRim);
        m.fillPoints.insert(m.fillPoints.end(), {r * std::cos(a), r * std::sin(a)});
    }
    m.fillFringeOffsets = {0, 0};
    for (int i = 0; i < kRim; ++i) {
        const uint16_t a = uint16_t(1 + i), b = uint16_t(1 + (i + 1) % kRim);
        m.fillTriangles.insert(m.fillTriangles.end(), {0, a, b});
        m.fillFringeEdges.insert(m.fillFringeEdges.end(), {a, b});
        m.fillFringeOffsets.insert(m.fillFringeOffsets.end(), {m.fillPoints[2 * a] / r, m.fillPoints[2 * a + 1] / r});
    }
    gamedata::VectorItem shape;
    shape.kind = 1;
    shape.id = 1;
    shape.subShapes.resize(1);
    gamedata::VectorFill fill;
    fill.colour = 0xFF2080FF;
    shape.subShapes[0].fills = {fill};
    shape.subShapes[0].meshes = {m};
    gamedata::VectorData d;
    d.items = {shape};
    d.bounds = {-r, r, -r, r};
    gamedata::VectorFrame frame;
    frame.bounds = d.bounds;
    frame.objects.resize(1);
    frame.objects[0].item = 0;
    d.frames = {frame};
    return d;
}

struct Scene {
    bool ok = false;
    HostGLWindow* window = nullptr;
    CSprite sprite;
    std::vector<SVertexXYZC> prebuilt;

    Scene()
    {
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        const std::vector<uint8_t> bytes = gamedata::WriteVectorData(Disc());
        sprite.m_kind = SPRITE_KIND_VECTOR;
        sprite.BuildSWFData(bytes.data(), int64_t(bytes.size()), 0, 0);
        // The same triangles as the sprite draws them at (0, 0): fringe quads, then the fill.
        const SWF_ShapeMesh& m = static_cast<const SWF_Shape*>(sprite.m_ppSWFDictionary[0])->m_pSubShapes[0].m_pMeshes[0];
        auto at = [&](int i, float grow) {
            return SVertexXYZC{m.m_pFillPoints[2 * i] * 0.05f * grow, m.m_pFillPoints[2 * i + 1] * 0.05f * grow, 0,
                               grow > 1 ? 0x00FF8020u : 0xFEFF8020u};
        };
        for (int e = 0; e < m.m_numFillAAEdges; ++e) {
            const int i = m.m_pFillAAEdges[2 * e], j = m.m_pFillAAEdges[2 * e + 1];
            const float out = (kRadius + 1) / kRadius;
            prebuilt.insert(prebuilt.end(), {at(i, 1), at(j, 1), at(i, out), at(i, out), at(j, 1), at(j, out)});
        }
        for (int k = 0; k < 3 * m.m_numFillTriangles; ++k) prebuilt.push_back(at(m.m_pFillTriangles[k], 1));
        ok = sprite.GetCount() == 1;
    }
};

template <typename Draw> void RunFrames(benchmark::State& state, Draw draw)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    CSprite::ms_ignoreCull = true;
    g_SWF_AA = true;
    const std::vector<bench::Place> places = bench::Scatter(kSprites, kWidth, kHeight);
    bench::RunFrames(state, scene.window, [&] {
        for (const bench::Place& p : places) draw(scene, p);
    });
    g_SWF_AA = false;
}

void BM_VectorSprites(benchmark::State& state)
{
    RunFrames(state, [](Scene& scene, const bench::Place& p) { scene.sprite.Draw(0, p.x, p.y, 1, 1, 0, 0xFFFFFF, 1); });
}
BENCHMARK(BM_VectorSprites)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrebuiltTriangles(benchmark::State& state)
{
    RunFrames(state, [](Scene& scene, const bench::Place& p) {
        const int n = int(scene.prebuilt.size());
        auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, n));
        std::memcpy(v, scene.prebuilt.data(), sizeof(SVertexXYZC) * size_t(n));
        // Placed, as the sprite's vertices are.
        for (int i = 0; i < n; ++i) {
            v[i].x += p.x;
            v[i].y += p.y;
        }
    });
}
BENCHMARK(BM_PrebuiltTriangles)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vector_sprites
