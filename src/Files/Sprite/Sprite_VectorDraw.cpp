// Vector sprite drawing: one frame of the timeline, object by object, each
// shape's meshes transformed into fixed staging buffers and copied into the
// vertex batch as triangle lists, with optional antialiasing fringes; mask
// objects clip what follows them through the stencil buffer. Also the
// immediate-mode shape draw and the point test against a shape's fills.
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

// Transformed points of one mesh: fill, line, fill fringe and line fringe.
float g_SWFvertbuff[SWF_MAX_MESH_POINTS * 2];
// Each mesh overwrites these buffers, so EmitPart must copy the vertices into the batch before the
// next mesh is placed. Triangle and edge indices are 16-bit, so the highest one, 65535, still
// lands on the last x, y pair, floats 131070 and 131071.
float g_SWFlinevertbuff[SWF_MAX_MESH_POINTS * 2];
float g_SWFaavertbuff[SWF_MAX_MESH_POINTS * 2];
float g_SWFlineaavertbuff[SWF_MAX_MESH_POINTS * 2];

// The masks of a run of DrawShape calls and the states saved when it began.
constexpr int SWF_MAX_ACTIVE_MASKS = 256;
// Holds the arguments DrawDictionaryItem needs to draw the mask again, because a mask is undone in
// a later DrawShape call by drawing the same triangles with the opposite stencil operation. The
// dictionary item is kept by id and looked up again; the texture pointer is not owned.
struct SWF_ActiveMaskObject {
    int32_t m_id;
    int32_t m_clipDepth;
    ztMatrix m_matrix;
    ztMatrix m_textureMatrix;
    uint32_t m_fillMultiplier[4];
    uint32_t m_fringeMultiplier[4];
    int32_t m_multiply[4];
    int32_t m_add[4];
    int32_t m_fringeAdd[4];
    bool m_userShader;
    Texture* m_pTexture;
    float m_u, m_v;
};
SWF_ActiveMaskObject gp_ActiveMaskObjects[SWF_MAX_ACTIVE_MASKS];
int32_t g_numActiveMaskObjects = 0;
// Overwritten when DrawShape is called with id -1. The starting values match a disabled stencil: 8
// is kCmpAlways and 1 is kStencilKeep.
uint32_t g_oldStencilRef = 0, g_oldStencilEnable = 0, g_oldStencilFunc = 8, g_oldStencilPass = 1;
uint32_t g_oldColourWriteEnable = 0xF, g_oldZWriteEnable = 1;

namespace {

// Render-state values: comparisons and stencil operations.
constexpr uint32_t kCmpEqual = 3, kCmpAlways = 8;
constexpr uint32_t kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;
constexpr uint32_t kAddressRepeat = 0, kAddressClamp = 1;
// Batch requests stay within one batch's vertices.
constexpr int kBatchVertices = 16384;
// The divisions round down so that a request holds whole quads or triangles: 16384 / 6 gives 2730
// edges (16380 vertices) and 16384 / 3 gives 5461 triangles (16383 vertices).
constexpr int kEdgesPerRequest = kBatchVertices / 6;
constexpr int kTrianglesPerRequest = kBatchVertices / 3;

// The colour transform's multipliers are 8.8 fixed point, so 256 followed by the shift of 8 leaves
// a channel as it was.
constexpr int32_t kNeutralMultiply[4] = {256, 256, 256, 256};
constexpr int32_t kNoAdd[4] = {0, 0, 0, 0};

void SetRS(eRenderState s, uint32_t v) { g_States.SetRenderState(s, v); }

// The render states DrawSWF changes, saved and put back.
struct SavedStates {
    uint32_t addressU, addressV, ref, enable, func, pass, colourWrite, zWrite;

    // Must run before the first state change of a draw, since Restore writes back exactly what was
    // read here.
    void Save()
    {
        addressU = g_States.GetSamplerState(0, eSamp_AddressU);
        addressV = g_States.GetSamplerState(0, eSamp_AddressV);
        ref = g_States.GetRenderState(eRS_StencilRef);
        enable = g_States.GetRenderState(eRS_StencilEnable);
        func = g_States.GetRenderState(eRS_StencilFunc);
        pass = g_States.GetRenderState(eRS_StencilPass);
        colourWrite = g_States.GetRenderState(eRS_ColorWriteEnable);
        zWrite = g_States.GetRenderState(eRS_ZWriteEnable);
    }
    void Restore() const
    {
        g_States.SetSamplerState(0, eSamp_AddressU, addressU);
        g_States.SetSamplerState(0, eSamp_AddressV, addressV);
        SetRS(eRS_StencilRef, ref);
        SetRS(eRS_StencilEnable, enable);
        SetRS(eRS_StencilFunc, func);
        SetRS(eRS_StencilPass, pass);
        SetRS(eRS_ColorWriteEnable, colourWrite);
        SetRS(eRS_ZWriteEnable, zWrite);
    }
};

// Masks are written to the stencil only: colour and depth writes off.
void BeginMaskWrite(uint32_t pass)
{
    // With the comparison set to always, the reference value left by ClipToMasks plays no part
    // while a mask is written. The stencil must already be enabled by the caller, or the operation
    // has no effect.
    SetRS(eRS_StencilFunc, kCmpAlways);
    SetRS(eRS_StencilPass, pass);
    SetRS(eRS_ColorWriteEnable, 0);
    SetRS(eRS_ZWriteEnable, 0);
}

// Later draws land only where all n active masks cover.
void ClipToMasks(int n, uint32_t colourWrite, uint32_t zWrite)
{
    // The equality test counts from zero, so the stencil must be 0 in the area before the first
    // mask. With two masks active, a pixel under just one of them holds 1, fails against 2 and is
    // left alone. The write masks passed in undo the zeros set by BeginMaskWrite.
    SetRS(eRS_StencilRef, uint32_t(n));
    SetRS(eRS_StencilFunc, kCmpEqual);
    SetRS(eRS_StencilPass, kStencilKeep);
    SetRS(eRS_ColorWriteEnable, colourWrite);
    SetRS(eRS_ZWriteEnable, zWrite);
}

// Takes 64 bits because a channel times a multiplier plus an addend can leave the 0 to 255 range
// on either side, and products of arbitrary 32-bit transform values would overflow 32 bits.
inline uint32_t Clamp255(int64_t v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A solid colour through the multipliers and the colour transform.
uint32_t SolidColour(uint32_t c, const uint32_t* mul, const int32_t* multiply, const int32_t* add)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        // Works on one byte at a time. With a channel of 200, a multiplier of 128, a transform
        // multiplier of 256 and an addend of 10, the steps give 200 * 128 >> 8 = 100, 100 * 256 >>
        // 8 = 100, then 110. The shifts round down, so 255 by a multiplier of 255 gives 254.
        const int64_t ck = c >> (8 * k) & 0xFF;
        out |= Clamp255((((ck * mul[k]) >> 8) * multiply[k] >> 8) + add[k]) << (8 * k);
    }
    return out;
}

// The colour of a textured fill: the texture brings its own colours.
uint32_t TextureColour(const uint32_t* mul, const int32_t* multiply, const int32_t* add)
{
    // One multiplication fewer than SolidColour, as there is no style colour: a multiplier of 255
    // with a neutral transform stays 255. The result is the vertex colour that goes with the
    // texture.
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= Clamp255((int64_t(mul[k]) * multiply[k] >> 8) + add[k]) << (8 * k);
    return out;
}

// The matrix S(sx, sy) and T(tx, ty) in the row-vector convention.
ztMatrix Scale(float sx, float sy)
{
    ztMatrix m;
    m.SetIdentity();
    m.m[0] = sx;
    m.m[5] = sy;
    return m;
}
ztMatrix Translate(float tx, float ty)
{
    ztMatrix m;
    m.SetIdentity();
    m.m[12] = tx;
    m.m[13] = ty;
    return m;
}
ztMatrix Product(const ztMatrix& a, const ztMatrix& b)
{
    // In the row-vector convention the left matrix acts first, so chains of Product read in the
    // order the steps happen to a point.
    ztMatrix out;
    ztMatrix::Multiply(out, a, b);
    return out;
}

// The transform of twips at scale and angle to (x, y), after the origin in twips is moved to 0.
ztMatrix PlacementMatrix(float originTwipsX, float originTwipsY, float x, float y, float xscale, float yscale,
                         float angle)
{
    // The order is origin to zero, scale, rotate, move. Scaling before rotating keeps the stretch
    // along the sprite's own axes. With an origin of 200 twips, xscale 2, x = 50 and no rotation,
    // a point at 300 twips becomes (300 - 200) * 2 * 0.05 + 50 = 60 pixels.
    ztMatrix rotation;
    ztMatrix::SetZRotation(rotation, angle);
    return Product(Product(Product(Translate(-originTwipsX, -originTwipsY),
                                   Scale(xscale * g_SWF_twipscale, yscale * g_SWF_twipscale)),
                           rotation),
                   Translate(x, y));
}

// Maps gradient space (-16384 to 16384) onto 0 to 1.
ztMatrix GradientTextureMatrix()
{
    // The half added after scaling centres the range: -16384 / 32768 + 0.5 = 0 and 16384 / 32768 +
    // 0.5 = 1.
    ztMatrix m = Scale(1.0f / 32768.0f, 1.0f / 32768.0f);
    m.m[12] = m.m[13] = 0.5f;
    return m;
}

inline void Apply(const ztMatrix& m, float x, float y, float& ox, float& oy)
{
    // Reads just the 2D affine part of the matrix; z and w are ignored, which suits placement and
    // texture matrices but not a projection.
    ox = m.m[0] * x + m.m[4] * y + m.m[12];
    oy = m.m[1] * x + m.m[5] * y + m.m[13];
}

// How one mesh part (fill or line) is drawn: its colours, and texture with
// its matrix when the vertices carry coordinates.
struct PartStyle {
    uint32_t inner, fringe;
    Texture* texture;
    bool textured;        // 24-byte vertices
    bool mapped;          // coordinates from the texture matrix, else the constant (u, v)
    ztMatrix texMatrix;
    float u, v;
};

// One mesh part: its points (local and transformed), triangles and fringe.
struct PartGeometry {
    const float* local;
    const float* placed;
    const uint16_t* triangles;
    int triangleCount;
    const float* offsets;     // local fringe offsets, null without a fringe
    const float* fringe;      // transformed fringe points
    const uint16_t* edges;
    int edgeCount;
};

inline void TexCoord(const PartStyle& s, float lx, float ly, float& u, float& v)
{
    // The matrix takes untransformed shape coordinates, so a texture stays fixed to the shape
    // however the sprite is placed.
    if (s.mapped) {
        Apply(s.texMatrix, lx, ly, u, v);
    } else {
        u = s.u;
        v = s.v;
    }
}

// Writes one vertex of point i (the inner point, or its fringe point when
// outer) at w.
template <bool Textured>
inline void* PutVertex(void* w, const PartGeometry& g, const PartStyle& s, int i, bool outer, float fringeScale)
{
    // Position and colour switch together: the outer point takes the fringe colour, whose alpha
    // multiplier is 0 in the callers here, so the colour fades across the fringe quad.
    const float* p = outer ? g.fringe : g.placed;
    const uint32_t colour = outer ? s.fringe : s.inner;
    if constexpr (Textured) {
        auto* v = static_cast<SVertexXYZCUV*>(w);
        // The fringe vertex gets coordinates for its displaced local position, using the same
        // scale as PlaceFringe, so the texture runs on into the fringe instead of smearing the
        // edge texel.
        float lx = g.local[2 * i], ly = g.local[2 * i + 1];
        if (outer) {
            lx += g.offsets[2 * i] * fringeScale;
            ly += g.offsets[2 * i + 1] * fringeScale;
        }
        v->x = p[2 * i];
        v->y = p[2 * i + 1];
        v->z = GR_Depth;
        v->colour = colour;
        TexCoord(s, lx, ly, v->u, v->v);
        return v + 1;
    } else {
        auto* v = static_cast<SVertexXYZC*>(w);
        *v = {p[2 * i], p[2 * i + 1], GR_Depth, colour};
        return v + 1;
    }
}

// Copies one part into the batch and returns the number of triangles written. The template
// argument must agree with s.textured, since it picks both the vertex format requested and the
// struct written; a mismatch would step through the batch memory with the wrong size.
template <bool Textured> int EmitPart(const PartGeometry& g, const PartStyle& s, float fringeScale)
{
    const int format = Textured ? eVF_XYZCUV : eVF_XYZC;
    if (g.offsets != nullptr)
        for (int at = 0; at < g.edgeCount; at += kEdgesPerRequest) {
            const int n = g.edgeCount - at < kEdgesPerRequest ? g.edgeCount - at : kEdgesPerRequest;
            void* w = Graphics::AllocVerts(ePrim_TriangleList, s.texture, format, n * 6);
            // An edge i-j becomes a quad between the inner points and their fringe points, as
            // triangles (i, j, i') and (i', j, j'). Both points of an edge index the offsets as
            // well as the fill or line points.
            for (int e = at; e < at + n; ++e) {
                const int i = g.edges[2 * e], j = g.edges[2 * e + 1];
                w = PutVertex<Textured>(w, g, s, i, false, fringeScale);
                w = PutVertex<Textured>(w, g, s, j, false, fringeScale);
                w = PutVertex<Textured>(w, g, s, i, true, fringeScale);
                w = PutVertex<Textured>(w, g, s, i, true, fringeScale);
                w = PutVertex<Textured>(w, g, s, j, false, fringeScale);
                w = PutVertex<Textured>(w, g, s, j, true, fringeScale);
            }
        }
    for (int at = 0; at < g.triangleCount; at += kTrianglesPerRequest) {
        const int n = g.triangleCount - at < kTrianglesPerRequest ? g.triangleCount - at : kTrianglesPerRequest;
        void* w = Graphics::AllocVerts(ePrim_TriangleList, s.texture, format, n * 3);
        // Triangles are expanded from their indices because the batch takes plain triangle lists;
        // shared corners are written again for each triangle.
        for (int k = 3 * at; k < 3 * (at + n); ++k) w = PutVertex<Textured>(w, g, s, g.triangles[k], false, fringeScale);
    }
    return g.triangleCount + (g.offsets != nullptr ? 2 * g.edgeCount : 0);
}

// Points through M's placement into out; fringe points are the points plus
// M's linear part applied to the scaled offsets.
void PlacePoints(const ztMatrix& m, const float* in, int count, float* out)
{
    for (int i = 0; i < 2 * count; i += 2) Apply(m, in[i], in[i + 1], out[i], out[i + 1]);
}
// Offsets are directions, so the matrix's translation is left out; it is already part of the
// placed point. PlacePoints must have filled placed first.
void PlaceFringe(const ztMatrix& m, const float* placed, const float* offsets, int count, float scale, float* out)
{
    for (int i = 0; i < 2 * count; i += 2) {
        const float ox = offsets[i] * scale, oy = offsets[i + 1] * scale;
        out[i] = placed[i] + m.m[0] * ox + m.m[4] * oy;
        out[i + 1] = placed[i + 1] + m.m[1] * ox + m.m[5] * oy;
    }
}

// The barycentric rule: the edges from the first corner count as inside,
// the edge between the other two as outside.
bool Point_In_Triangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3)
{
    // Solves for the point as corner 1 plus u times the side to corner 3 plus w times the side to
    // corner 2.
    const double ax = x3 - x1, ay = y3 - y1, bx = x2 - x1, by = y2 - y1, cx = px - x1, cy = py - y1;
    const double aa = ax * ax + ay * ay, ab = ax * bx + ay * by, ac = ax * cx + ay * cy;
    const double bb = bx * bx + by * by, bc = bx * cx + by * cy;
    // When the corners lie on one line and the determinant comes out as 0, the reciprocal is
    // infinite, u and w become infinite or NaN, and the comparisons below reject the point.
    const double inv = 1.0 / (aa * bb - ab * ab);
    const double u = (bb * ac - ab * bc) * inv, w = (aa * bc - ab * ac) * inv;
    return u >= 0 && w >= 0 && u + w < 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dictionary items

const ZTTPageEntry* CSprite::PageEntryAt(int index) const
{
    // Covers an absent table and the index -1 used for "none". An entry of the table can itself be
    // null, so callers test the result either way.
    return m_ppTPE != nullptr && index >= 0 && index < m_numTPE ? m_ppTPE[index] : nullptr;
}

// Draws the meshes of a shape and returns the triangles emitted. Points go through matrix from
// twips to the draw space, while texture coordinates are taken from the raw twips. The multipliers
// come from the caller's colour and alpha, and multiply and the two adds from the timeline object.
// The texture with (u, v) matters only when userShader is set.
int CSprite::DrawDictionaryItem(const SWF_DictionaryItem* item, const ztMatrix& matrix, float fringeScale,
                                bool antialias, bool userShader, const ztMatrix* textureMatrix,
                                const uint32_t* fillMultiplier, const uint32_t* fringeMultiplier,
                                const int32_t* multiply, const int32_t* add, const int32_t* fringeAdd,
                                Texture* texture, float u, float v)
{
    // A bitmap item draws nothing by itself; it shows up as the fill of a shape.
    if (item == nullptr || item->m_kind != SWF_ITEM_SHAPE) return 0;
    const auto* shape = static_cast<const SWF_Shape*>(item);
    int triangles = 0;
    for (int32_t k = 0; k < shape->m_numSubShapes; ++k) {
        const SWF_SubShape& sub = shape->m_pSubShapes[k];
        for (int32_t mi = 0; mi < sub.m_numMeshes; ++mi) {
            const SWF_ShapeMesh& mesh = sub.m_pMeshes[mi];
            // A solid colour, on the sprite's page texture when a user shader wants one.
            auto solid = [&](uint32_t c) {
                // The texture matrix is left unset here, which is fine because mapped is false and
                // TexCoord then uses the constant (u, v). Without a user shader the vertices carry
                // no coordinates and no texture is bound.
                PartStyle s;
                s.inner = SolidColour(c, fillMultiplier, multiply, add);
                s.fringe = SolidColour(c, fringeMultiplier, multiply, fringeAdd);
                s.textured = userShader;
                s.mapped = false;
                s.texture = userShader ? texture : nullptr;
                s.u = u;
                s.v = v;
                return s;
            };
            if (mesh.m_fillStyle >= 0 && mesh.m_numFillTriangles > 0) {
                // Placing more points than this would run past the staging buffers. Leaving the
                // mesh here also skips its line part.
                if (mesh.m_numFillPoints > SWF_MAX_MESH_POINTS) {
                    dbg_csol->Output("SWF subshape has too many verts!!\n");
                    continue;
                }
                PlacePoints(matrix, mesh.m_pFillPoints, mesh.m_numFillPoints, g_SWFvertbuff);
                const bool fringe = antialias && mesh.m_numFillAAOffsets > 0;
                if (fringe) {
                    if (mesh.m_numFillAAOffsets > SWF_MAX_MESH_POINTS) {
                        dbg_csol->Output("SWF subshape has too many aa verts!!\n");
                        continue;
                    }
                    // PlaceFringe reads one placed point per offset, so the count is limited to
                    // the shorter of the two arrays.
                    const int n = mesh.m_numFillAAOffsets < mesh.m_numFillPoints ? mesh.m_numFillAAOffsets
                                                                                   : mesh.m_numFillPoints;
                    PlaceFringe(matrix, g_SWFvertbuff, mesh.m_pFillAAOffsets, n, fringeScale, g_SWFaavertbuff);
                }
                // A null offsets pointer is what tells EmitPart there is no fringe; the fringe
                // buffer may then hold points of an earlier mesh and must not be read.
                const PartGeometry g{mesh.m_pFillPoints, g_SWFvertbuff,   mesh.m_pFillTriangles,
                                     mesh.m_numFillTriangles, fringe ? mesh.m_pFillAAOffsets : nullptr,
                                     g_SWFaavertbuff, mesh.m_pFillAAEdges, mesh.m_numFillAAEdges};
                const SWF_FillStyleData* style = sub.m_ppFillStyles[mesh.m_fillStyle];
                PartStyle s{};
                bool draw = false;
                if (style->m_type == SWF_FILL_SOLID) {
                    s = solid(static_cast<const SWF_SolidFillStyleData*>(style)->m_colour);
                    draw = true;
                } else if (style->m_type == SWF_FILL_GRADIENT || style->m_type == SWF_FILL_BITMAP) {
                    s.inner = TextureColour(fillMultiplier, multiply, add);
                    s.fringe = TextureColour(fringeMultiplier, multiply, fringeAdd);
                    s.textured = s.mapped = true;
                    bool missingPage = false;
                    bool clamp = true;
                    if (style->m_type == SWF_FILL_GRADIENT) {
                        const auto* gr = static_cast<const SWF_GradientFillStyleData*>(style);
                        // Takes twips into gradient space with the style's own matrix, then into 0
                        // to 1 with the matrix built by GradientTextureMatrix.
                        const ztMatrix base = Product(gr->m_matrix, *textureMatrix);
                        if (gr->m_tpeIndex < 0) {
                            s.texture = gr->m_pTexture;
                            s.texMatrix = base;
                        } else {
                            const ZTTPageEntry* e = PageEntryAt(gr->m_tpeIndex);
                            const TextureTableEntry* page =
                                e != nullptr ? GR_Texture_Get(e->textureId, false, true, true, false) : nullptr;
                            s.texture = page != nullptr ? page->texture : nullptr;
                            missingPage = s.texture == nullptr;
                            // Squeezes 0 to 1 into the image's rectangle on the page. With srcX
                            // 100, srcWidth 65 and invWidth 1/256, 0 maps to 100/256 and 1 to
                            // 164/256; the minus one keeps the end of the gradient on the image's
                            // last texel rather than on its neighbour.
                            if (!missingPage)
                                s.texMatrix =
                                    Product(Product(base, Scale(float(e->srcWidth - 1) * page->invWidth,
                                                                float(e->srcHeight - 1) * page->invHeight)),
                                            Translate(float(e->srcX) * page->invWidth, float(e->srcY) * page->invHeight));
                        }
                    } else {
                        const auto* bf = static_cast<const SWF_BitmapFillStyleData*>(style);
                        clamp = bf->m_bitmapKind == 1 || bf->m_bitmapKind == 3;
                        // An index of -1 leaves the texture null, so the fill is skipped but the
                        // mesh's line part is still drawn, unlike the case of a missing page.
                        const auto* bitmap = bf->m_bitmapIndex >= 0
                                                 ? static_cast<const SWF_Bitmap*>(m_ppSWFDictionary[bf->m_bitmapIndex])
                                                 : nullptr;
                        if (bitmap != nullptr && bitmap->m_tpeIndex >= 0) {
                            const ZTTPageEntry* e = PageEntryAt(bitmap->m_tpeIndex);
                            const TextureTableEntry* page =
                                e != nullptr ? GR_Texture_Get(e->textureId, false, true, true, false) : nullptr;
                            s.texture = page != nullptr ? page->texture : nullptr;
                            missingPage = s.texture == nullptr;
                            if (!missingPage) {
                                // The fill matrix yields pixels of the full-size bitmap, while the
                                // page may store it scaled. With a full width of 200, a stored
                                // width of 100 and srcX 50, sx is 0.5 and pixel 40 becomes (40 +
                                // 50 / 0.5) * 0.5 = 70, which is 20 stored pixels into the image.
                                // A full size of 0 falls back to 1 to avoid the division.
                                const float sx = e->fullWidth > 0 ? float(e->srcWidth) / float(e->fullWidth) : 1.0f;
                                const float sy = e->fullHeight > 0 ? float(e->srcHeight) / float(e->fullHeight) : 1.0f;
                                s.texMatrix = Product(Product(bf->m_matrix, Translate(float(e->srcX) / sx,
                                                                                      float(e->srcY) / sy)),
                                                      Scale(sx * page->invWidth, sy * page->invHeight));
                            }
                        } else if (bitmap != nullptr && bitmap->m_pTexture != nullptr) {
                            // A texture of its own needs just pixels divided by its size. A zero
                            // size gives a scale of 0 instead of a division by zero.
                            s.texture = bitmap->m_pTexture;
                            const Texture* t = bitmap->m_pTexture;
                            s.texMatrix = Product(bf->m_matrix, Scale(t->m_Width > 0 ? 1.0f / float(t->m_Width) : 0.0f,
                                                                      t->m_Height > 0 ? 1.0f / float(t->m_Height) : 0.0f));
                        }
                    }
                    // A page that is not there takes the rest of the sub-shape with it.
                    if (missingPage) break;
                    // A gradient or bitmap without a texture is dropped quietly. The sampler
                    // states are touched only for fills that will really be drawn, and DrawSWF
                    // puts them back at its end.
                    draw = s.texture != nullptr;
                    if (draw) {
                        const uint32_t address = clamp ? kAddressClamp : kAddressRepeat;
                        g_States.SetSamplerState(0, eSamp_AddressU, address);
                        g_States.SetSamplerState(0, eSamp_AddressV, address);
                    }
                }
                if (draw) triangles += s.textured ? EmitPart<true>(g, s, fringeScale) : EmitPart<false>(g, s, fringeScale);
            }
            if (mesh.m_lineStyle >= 0 && mesh.m_numLineTriangles > 0) {
                // The point count is cut rather than the mesh refused: 16-bit indices cannot reach
                // beyond 65536 points, so the points left out are ones no triangle uses.
                const int points = mesh.m_numLinePoints < SWF_MAX_MESH_POINTS ? mesh.m_numLinePoints : SWF_MAX_MESH_POINTS;
                PlacePoints(matrix, mesh.m_pLinePoints, points, g_SWFlinevertbuff);
                const bool fringe = antialias && mesh.m_numLineAAOffsets > 0;
                if (fringe) {
                    int n = mesh.m_numLineAAOffsets < points ? mesh.m_numLineAAOffsets : points;
                    PlaceFringe(matrix, g_SWFlinevertbuff, mesh.m_pLineAAOffsets, n, fringeScale, g_SWFlineaavertbuff);
                }
                const PartGeometry g{mesh.m_pLinePoints, g_SWFlinevertbuff, mesh.m_pLineTriangles,
                                     mesh.m_numLineTriangles, fringe ? mesh.m_pLineAAOffsets : nullptr,
                                     g_SWFlineaavertbuff, mesh.m_pLineAAEdges, mesh.m_numLineAAEdges};
                // Lines have a plain colour and go through the same helper as solid fills, so a
                // user shader gets coordinates for them too. They are emitted after the mesh's
                // fill and so lie over it.
                const PartStyle s = solid(sub.m_pLineColours[mesh.m_lineStyle]);
                triangles += s.textured ? EmitPart<true>(g, s, fringeScale) : EmitPart<false>(g, s, fringeScale);
            }
        }
    }
    return triangles;
}

// ---------------------------------------------------------------------------
// Timeline objects and frames

void CSprite::DrawSWFObject(const SWF_TimelineObject* object, const ztMatrix* frameMatrix,
                            const ztMatrix* textureMatrix, const uint32_t* fillMultiplier,
                            const uint32_t* fringeMultiplier, bool antialias)
{
    // The object's own matrix acts first, in twips, and the frame matrix then scales to pixels and
    // places the result.
    const ztMatrix m = Product(object->m_matrix, *frameMatrix);
    float fringeScale = 1.0f;
    if (antialias) {
        // Local units to screen pixels, so that the fringe is about a pixel wide.
        const ztMatrix f = Product(m, Graphics::m_CurrentMatrix[eMatrix_WorldViewProjection]);
        float sx[3], sy[3];
        // Projecting the origin and one unit along each axis measures how long a local unit is on
        // screen, whatever scale, rotation or view is in force.
        const float local[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int i = 0; i < 3; ++i) {
            const float x = local[i][0], y = local[i][1], z = GR_Depth;
            const float w = x * f.m[3] + y * f.m[7] + z * f.m[11] + f.m[15];
            // A point with w = 0 has no projection; it is put at 0 instead of being divided.
            const float iw = w != 0.0f ? 1.0f / w : 0.0f;
            sx[i] = (x * f.m[0] + y * f.m[4] + z * f.m[8] + f.m[12]) * iw * float(g_ViewPortW);
            sy[i] = (x * f.m[1] + y * f.m[5] + z * f.m[9] + f.m[13]) * iw * float(g_ViewPortH);
        }
        const float d1 = std::hypot(sx[1] - sx[0], sy[1] - sy[0]), d2 = std::hypot(sx[2] - sx[0], sy[2] - sy[0]);
        // Clip space is 2 wide across the viewport, so multiplying by its size gives twice the
        // pixels and the half corrects that. At scale 1 a twip measures 0.05 pixels, and the
        // fringe scale becomes 20 local units times g_AA_extrascale. Taking the longer axis keeps
        // the fringe to about a pixel there and thinner along the other.
        const float d = 0.5f * (d1 > d2 ? d1 : d2);
        fringeScale = (d > 0.0f ? 1.0f / d : 1.0f) * g_AA_extrascale;
    }
    Texture* texture = nullptr;
    float u = 0.0f, v = 0.0f;
    // Solid fills have no texture of their own, so the top-left corner of the sprite's first page
    // entry stands in for user shaders. If that page is not available, userShader stays false and
    // solid fills use the untextured format.
    if (m_ppTPE != nullptr && m_numTPE > 0 && m_ppTPE[0] != nullptr) {
        const TextureTableEntry* page = GR_Texture_Get(m_ppTPE[0]->textureId, false, true, true, false);
        if (page != nullptr && page->texture != nullptr) {
            texture = page->texture;
            u = float(m_ppTPE[0]->srcX) * page->invWidth;
            v = float(m_ppTPE[0]->srcY) * page->invHeight;
        }
    }
    const bool userShader = g_ActiveUserShader != nullptr && texture != nullptr;
    if (object->m_present == 0) return;
    DrawDictionaryItem(m_ppSWFDictionary[object->m_item], m, fringeScale, antialias, userShader, textureMatrix,
                       fillMultiplier, fringeMultiplier, object->m_multiply, object->m_add, object->m_fringeAdd,
                       texture, u, v);
}

// Origin and position are in pixels and alpha is a fraction. The pass over the frame depends on
// its objects being stored in rising depth order, because a mask ends at the first object whose
// depth lies above the mask's clip depth.
void CSprite::DrawSWF(int frame, float originX, float originY, float x, float y, float xscale, float yscale,
                      float angle, uint32_t colour, float alpha)
{
    if (m_ppSWFDictionary == nullptr || m_pSWFTimeline == nullptr || m_pSWFTimeline->m_numFrames <= 0) return;
    SavedStates saved;
    saved.Save();
    // The fraction is cut, not rounded: 0.5 gives 127. Anything from 1 upwards becomes 255, and
    // zero, negative or NaN values become 0.
    const float a = alpha * 255.0f;
    const uint32_t alphaByte = a >= 255.0f ? 255 : a > 0.0f ? uint32_t(a) : 0;
    const uint32_t fill[4] = {colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF, alphaByte};
    // The fringe keeps the tint but has an alpha multiplier of 0, so its outer edge is transparent
    // unless the object's m_fringeAdd adds alpha back.
    const uint32_t fringe[4] = {fill[0], fill[1], fill[2], 0};
    const SWF_Frame& f = m_pSWFTimeline->m_pFrames[Sprite_WrapFrame(frame, m_pSWFTimeline->m_numFrames)];
    // PlacementMatrix wants the origin in twips, so a 10 pixel origin is passed as 200; that point
    // of the sprite lands exactly on (x, y).
    const ztMatrix frameMatrix = PlacementMatrix(originX / g_SWF_twipscale, originY / g_SWF_twipscale, x, y, xscale,
                                                 yscale, angle);
    const ztMatrix textureMatrix = GradientTextureMatrix();

    // Masks increment the stencil where they cover and decrement it when they
    // end; objects inside draw where it equals the number of active masks.
    const SWF_TimelineObject* masks[SWF_MAX_ACTIVE_MASKS];
    int n = 0;
    bool fringeAllowed = true;
    for (int32_t i = 0; i < f.m_numObjects; ++i) {
        const SWF_TimelineObject& o = f.m_pObjects[i];
        // Before an object is drawn, masks that no longer reach its depth are taken away. A mask
        // with clip depth 3 covers objects at depths 2 and 3 and is removed when one at depth 4
        // arrives. After a removal k stays put, since the next mask has moved into its slot.
        for (int k = 0; k < n;) {
            if (masks[k]->m_clipDepth >= o.m_depth) {
                ++k;
                continue;
            }
            BeginMaskWrite(kStencilDecrement);
            // Repeats the draw that added the mask, with the same matrices and again without a
            // fringe, so that the decrement hits the same pixels as the increment did.
            DrawSWFObject(masks[k], &frameMatrix, &textureMatrix, fill, fringe, false);
            --n;
            ClipToMasks(n, saved.colourWrite, saved.zWrite);
            // n has already been lowered, so masks[j + 1] reaches at most the old last entry.
            for (int j = k; j < n; ++j) masks[j] = masks[j + 1];
            fringeAllowed = true;
        }
        const bool mask = o.m_clipDepth > 0;
        // Beyond what an 8-bit stencil counts, a mask could never be undone.
        if (mask && n >= SWF_MAX_ACTIVE_MASKS - 1) continue;
        if (mask) {
            // The pointer refers into the frame's object array, which must stay unchanged for the
            // length of this call.
            masks[n] = &o;
            SetRS(eRS_StencilEnable, 1);
            BeginMaskWrite(kStencilIncrement);
            ++n;
            // A mask is drawn without its fringe because a stencil write has no partial coverage:
            // the faded fringe pixels would count as fully inside.
            fringeAllowed = false;
        }
        // With no mask active the stencil test is turned off, even if the caller had it on;
        // Restore brings the caller's setting back.
        if (n == 0) {
            SetRS(eRS_StencilEnable, 0);
            fringeAllowed = true;
        }
        // For a mask this same call writes the stencil alone, as BeginMaskWrite has switched
        // colour off. For other objects it draws through the clip left by ClipToMasks.
        DrawSWFObject(&o, &frameMatrix, &textureMatrix, fill, fringe, g_SWF_AA && fringeAllowed);
        if (mask) {
            ClipToMasks(n, saved.colourWrite, saved.zWrite);
            fringeAllowed = true;
        }
    }
    // Masks that reach past the last object are still counted in the stencil; undoing them returns
    // it to its earlier values, which the next frame drawn relies on. No new clip is set, as
    // Restore follows at once.
    if (n > 0) {
        BeginMaskWrite(kStencilDecrement);
        for (int k = 0; k < n; ++k) DrawSWFObject(masks[k], &frameMatrix, &textureMatrix, fill, fringe, false);
    }
    saved.Restore();
}

// Fills a region by calling DrawSWF once per tile, without rotation. An axis that isn't tiled gets
// a single tile at the given position, and the region is then ignored on that axis.
void CSprite::DrawSWFTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                           float regionLeft, float regionTop, float regionWidth, float regionHeight, uint32_t colour,
                           float alpha)
{
    if (xscale == 0.0f || yscale == 0.0f) return;
    const float tw = std::fabs(xscale) * float(m_width), th = std::fabs(yscale) * float(m_height);
    // The distance from a tile's left or top edge to its origin. When mirrored the origin is
    // measured from the other side: width 100, origin 30 and scale -1 give -30 + 100 = 70.
    float ox = float(m_xOrigin) * xscale, oy = float(m_yOrigin) * yscale;
    if (ox < 0.0f) ox += tw;
    if (oy < 0.0f) oy += th;
    // The first tile's place and the tile count along one axis.
    auto axis = [](bool tiled, float at, float start, float origin, float size, float extent, float& first, int& count) {
        if (!tiled) {
            first = at;
            count = 1;
            return;
        }
        float d = at - start - origin;
        // fmod keeps the sign of its first argument, so adding the size and reducing again brings
        // d into 0 to size for negative offsets too: -30 with size 50 becomes 20.
        if (size != 0.0f) d = std::fmod(std::fmod(d, size) + size, size);
        // Steps back one tile so that the first starts at or before the region's edge. With the
        // region at 0, no origin, size 50 and a position of 130, d is 30 and the first tile starts
        // at -20.
        first = start + origin + (d > 0.0f ? d - size : d);
        // The extra tile makes up for the part of the first one that lies before the region: an
        // extent of 200 with size 50 gives 5 tiles, which from -20 reach to 230.
        const double tiles = size != 0.0f ? std::ceil(double(extent) / double(size)) + 1.0 : 1.0;
        // A tile of no size, or a region of no end, still draws a bounded row.
        count = tiles >= 1.0 && tiles < 1e6 ? int(tiles) : 1;
    };
    float firstX, firstY;
    int columns, rows;
    axis(htiled, x, regionLeft, ox, tw, regionWidth, firstX, columns);
    axis(vtiled, y, regionTop, oy, th, regionHeight, firstY, rows);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            DrawSWF(frame, float(m_xOrigin), float(m_yOrigin), firstX + float(c) * tw, firstY + float(r) * th, xscale,
                    yscale, 0.0f, colour, alpha);
}

// ---------------------------------------------------------------------------
// Immediate-mode shapes

namespace {

// A linear search by id, not by index as the timeline does. Null slots are passed over, the first
// item wins if an id occurs twice, and a count of 0 gives null.
const SWF_DictionaryItem* FindItem(SWF_DictionaryItem* const* dictionary, int count, int id)
{
    for (int i = 0; i < count; ++i)
        if (dictionary[i] != nullptr && dictionary[i]->m_id == id) return dictionary[i];
    return nullptr;
}

}  // namespace

// Works as a run of calls: id -1 saves the states and starts with no masks, other ids draw a shape
// or add a mask, and id -2 undoes the masks and restores the states. Calls between must be made on
// the same sprite, since active masks are kept in globals but looked up by id in this sprite's
// dictionary. Positions are pixels, and the shape's own zero point lands on (x, y).
void CSprite::DrawShape(int id, int depth, int clipDepth, float x, float y, float xscale, float yscale, float angle,
                        uint32_t colour, uint32_t colour2, float alpha)
{
    if (id == -1) {
        g_oldStencilRef = g_States.GetRenderState(eRS_StencilRef);
        g_oldStencilEnable = g_States.GetRenderState(eRS_StencilEnable);
        g_oldStencilFunc = g_States.GetRenderState(eRS_StencilFunc);
        g_oldStencilPass = g_States.GetRenderState(eRS_StencilPass);
        g_oldColourWriteEnable = g_States.GetRenderState(eRS_ColorWriteEnable);
        g_oldZWriteEnable = g_States.GetRenderState(eRS_ZWriteEnable);
        g_numActiveMaskObjects = 0;
        return;
    }
    // The fringe scale is fixed at 1, so stored offsets are used as they are in twips and not
    // fitted to the screen as in DrawSWFObject.
    auto drawEntry = [this](const SWF_ActiveMaskObject& e, bool antialias) {
        const SWF_DictionaryItem* item = FindItem(m_ppSWFDictionary, m_numVectorItems, e.m_id);
        DrawDictionaryItem(item, e.m_matrix, 1.0f, antialias, e.m_userShader, &e.m_textureMatrix, e.m_fillMultiplier,
                           e.m_fringeMultiplier, e.m_multiply, e.m_add, e.m_fringeAdd, e.m_pTexture, e.m_u, e.m_v);
    };
    if (id == -2) {
        // The masks must be undone before the states below are restored, because the decrement
        // needs the stencil still enabled.
        if (g_numActiveMaskObjects > 0) {
            BeginMaskWrite(kStencilDecrement);
            for (int k = 0; k < g_numActiveMaskObjects; ++k) drawEntry(gp_ActiveMaskObjects[k], false);
        }
        SetRS(eRS_StencilRef, g_oldStencilRef);
        SetRS(eRS_StencilEnable, g_oldStencilEnable);
        SetRS(eRS_StencilFunc, g_oldStencilFunc);
        SetRS(eRS_StencilPass, g_oldStencilPass);
        SetRS(eRS_ColorWriteEnable, g_oldColourWriteEnable);
        SetRS(eRS_ZWriteEnable, g_oldZWriteEnable);
        g_numActiveMaskObjects = 0;
        return;
    }
    // Leaves before any mask is retired, so an unknown id changes neither the stencil nor the
    // list.
    if (FindItem(m_ppSWFDictionary, m_numVectorItems, id) == nullptr) return;
    // The first colour and the alpha fill; the second tints the fringe.
    const float a = alpha * 255.0f;
    // Zeroing leaves m_userShader false and the texture null, so solid colours and lines use
    // untextured vertices here even when a user shader is active.
    SWF_ActiveMaskObject entry{};
    entry.m_id = id;
    entry.m_clipDepth = clipDepth;
    entry.m_matrix = PlacementMatrix(0.0f, 0.0f, x, y, xscale, yscale, angle);
    entry.m_textureMatrix = GradientTextureMatrix();
    const uint32_t fill[4] = {colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF,
                              a >= 255.0f ? 255u : a > 0.0f ? uint32_t(a) : 0u};
    const uint32_t fringe[4] = {colour2 & 0xFF, colour2 >> 8 & 0xFF, colour2 >> 16 & 0xFF, 0};
    std::memcpy(entry.m_fillMultiplier, fill, sizeof fill);
    std::memcpy(entry.m_fringeMultiplier, fringe, sizeof fringe);
    // There is no timeline object to supply a colour transform, so neutral values are used and
    // just the two colours and alpha have an effect.
    std::memcpy(entry.m_multiply, kNeutralMultiply, sizeof entry.m_multiply);
    std::memcpy(entry.m_add, kNoAdd, sizeof entry.m_add);
    std::memcpy(entry.m_fringeAdd, kNoAdd, sizeof entry.m_fringeAdd);
    // The same retirement as in DrawSWF, spread over calls: the caller must pass shapes in rising
    // depth order, since a mask removed for a deeper shape is not brought back.
    for (int k = 0; k < g_numActiveMaskObjects;) {
        if (gp_ActiveMaskObjects[k].m_clipDepth >= depth) {
            ++k;
            continue;
        }
        BeginMaskWrite(kStencilDecrement);
        drawEntry(gp_ActiveMaskObjects[k], false);
        --g_numActiveMaskObjects;
        ClipToMasks(g_numActiveMaskObjects, g_oldColourWriteEnable, g_oldZWriteEnable);
        for (int j = k; j < g_numActiveMaskObjects; ++j) gp_ActiveMaskObjects[j] = gp_ActiveMaskObjects[j + 1];
    }
    if (clipDepth > 0) {
        // At 255 masks a further one is dropped without being drawn, keeping the count within what
        // the stencil can hold; later shapes are clipped by the earlier masks alone.
        if (g_numActiveMaskObjects >= SWF_MAX_ACTIVE_MASKS - 1) return;
        // Stored by value because the call's arguments are gone when the mask is drawn again to
        // remove it.
        gp_ActiveMaskObjects[g_numActiveMaskObjects++] = entry;
        SetRS(eRS_StencilEnable, 1);
        BeginMaskWrite(kStencilIncrement);
        drawEntry(entry, false);
        ClipToMasks(g_numActiveMaskObjects, g_oldColourWriteEnable, g_oldZWriteEnable);
        return;
    }
    // Turns the stencil off until a mask arrives; the setting from before the run comes back with
    // id -2.
    if (g_numActiveMaskObjects == 0) SetRS(eRS_StencilEnable, 0);
    drawEntry(entry, g_SWF_AA);
}

void CSprite::DrawShapeString() {}

// ---------------------------------------------------------------------------
// Point test

bool CSprite::Collision(int id, float x, float y, float angle, float xscale, float yscale, float px, float py) const
{
    // Takes the same placement as DrawShape, with (px, py) in the same space as x and y. The
    // corners are moved forward to the point instead of the point back into the shape, so a scale
    // of 0 needs no inverse and simply collapses the triangles.
    const SWF_DictionaryItem* item = FindItem(m_ppSWFDictionary, m_numVectorItems, id);
    if (item == nullptr || item->m_kind != SWF_ITEM_SHAPE) return false;
    const ztMatrix m = PlacementMatrix(0.0f, 0.0f, x, y, xscale, yscale, angle);
    const auto* shape = static_cast<const SWF_Shape*>(item);
    for (int32_t k = 0; k < shape->m_numSubShapes; ++k) {
        const SWF_SubShape& sub = shape->m_pSubShapes[k];
        for (int32_t mi = 0; mi < sub.m_numMeshes; ++mi) {
            const SWF_ShapeMesh& mesh = sub.m_pMeshes[mi];
            // Only fill triangles count: lines and fringes are not tested. The kind of fill isn't
            // looked at, so a fill that draws nothing for lack of a texture can still be hit.
            if (mesh.m_fillStyle < 0 || mesh.m_numFillTriangles <= 0) continue;
            const uint16_t* t = mesh.m_pFillTriangles;
            const float* p = mesh.m_pFillPoints;
            for (int32_t i = 0; i < 3 * mesh.m_numFillTriangles; i += 3) {
                float c[6];
                // Fetches the corners through their indices and places them into c as three x, y
                // pairs. The first hit ends the search.
                for (int j = 0; j < 3; ++j) Apply(m, p[2 * t[i + j]], p[2 * t[i + j] + 1], c[2 * j], c[2 * j + 1]);
                if (Point_In_Triangle(px, py, c[0], c[1], c[2], c[3], c[4], c[5])) return true;
            }
        }
    }
    return false;
}
