#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/RepeatedBatchesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/MemoryManager.h"

uint8_t* SrcVerts = nullptr;
int32_t g_sizeSrcVerts = 0;
int32_t g_maxSrcVerts = 0;
int32_t g_CurrentVertexCount = 0;
int32_t g_LastBatchStart = 0;
int32_t g_LastPrimType = -1;
Texture* g_pLastTexture = nullptr;
int32_t g_LastVertexFormat = 0;
int32_t g_LastVertexSize = 0;
int32_t g_TrianglesDrawn = 0;
int32_t g_numVertexBatches = 0;
int32_t g_MaxVertCount = 0;
bool g_LastTextureDirty[MAX_TEXTURE_STAGES] = {};
bool g_BatchJoinsFansAndStrips = true;
int32_t g_PendingPieceStart = 0;
int32_t g_PendingPieceCount = 0;
int32_t g_PendingPiecePrim = 0;
bool g_PendingPieceAsTriangles = false;
bool g_PendingPieceWiden = false;

namespace {
// The pending request is a point list whose room lies in an open line list:
// two slots per point, for a segment that lights the point's pixel alone.
bool s_pendingPointsAsSegments = false;
}  // namespace

uint32_t VertexBuffer::ms_FrameLock = 0;

namespace {

constexpr int kMaxDynamicVertexCount = 0x4000;
constexpr int kMaxDynamicVertexSpace = 0x90000;

// OpenGL mode of each primitive type, and whether it counts towards the
// triangle statistic; anything unknown draws as an uncounted triangle list.
struct PrimMode {
    uint32_t mode;
    bool counted;
};
constexpr PrimMode kPrimModes[7] = {
    {zgl::TRIANGLES, false},    {zgl::POINTS, true},         {zgl::LINES, false},
    {zgl::LINE_STRIP, false},   {zgl::TRIANGLES, true},      {zgl::TRIANGLE_STRIP, true},
    {zgl::TRIANGLE_FAN, true},
};

// From vertex `first` of the arrays at `vertices` on.
void DrawArrayThrough(ePrimType prim, int count, void* vertices, int format, int shaderFormat, int first = 0);

PrimMode ModeOf(ePrimType prim) { return unsigned(prim) < 7u ? kPrimModes[prim] : kPrimModes[0]; }

void CheckFlushError(const char* message)
{
    const uint32_t error = gl.GetError();
    if (error != zgl::NO_ERROR) dbg_csol->Output(message, error);
}

// A pending piece kept in the layout its caller wrote (only widened).
constexpr int kPieceAsWritten = 0;

// Vertices of the list that draws what a fan or strip of count vertices
// draws; 0 when it draws nothing. As triangles, six for each point or
// segment. A piece kept as written takes its own count.
int ListCountOf(int prim, int count, bool asTriangles = false)
{
    if (asTriangles) {
        if (prim == ePrim_PointList) return 6 * count;
        if (prim == ePrim_LineList) return 6 * (count / 2);
        return count >= 2 ? 6 * (count - 1) : 0;
    }
    if (prim == ePrim_TriangleFan) return count >= 3 ? 3 * (count - 2) : 0;
    if (prim == ePrim_LineStrip) return count >= 2 ? 2 * (count - 1) : 0;
    return count;
}

// Vertices of the position-and-colour layout on the solid white texture go
// into batches of the textured layout: on that texture those draw through
// the shader of the untextured layout, so the same vertices draw the same
// pixels, and shapes of both layouts share one batch.
bool WidensToTextured(Texture* texture)
{
    return g_BatchJoinsFansAndStrips && texture != nullptr && g_SolidWhiteTexturePtr != nullptr &&
           texture == g_SolidWhiteTexturePtr->texture && g_ActiveUserShaderM == -1 && !g_ShaderDirtyM &&
           g_UsingGL2 == 1;
}

// The pending piece's vertices, written packed in the untextured layout at
// the start of its room, spread to the textured layout with a texture
// coordinate of 0. From the last back: vertex i moves to 24 i, at or past
// where every earlier one is read from.
void WidenPendingPiece()
{
    g_PendingPieceWiden = false;
    uint8_t* base = SrcVerts + size_t(g_PendingPieceStart) * sizeof(SVertexXYZCUV);
    for (int i = g_PendingPieceCount - 1; i >= 0; --i) {
        SVertexXYZC narrow;
        std::memcpy(&narrow, base + size_t(i) * sizeof(SVertexXYZC), sizeof narrow);
        const SVertexXYZCUV wide{narrow.x, narrow.y, narrow.z, narrow.colour, 0.0f, 0.0f};
        std::memcpy(base + size_t(i) * sizeof(SVertexXYZCUV), &wide, sizeof wide);
    }
}

uint64_t NextPowerOfTwo64(uint64_t n)
{
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// What each attribute location was last pointed at in main memory. A pointer
// stays with the context from one draw to the next, and the batch hands the
// same ones over draw after draw; sent again, each makes the driver rebuild
// its vertex input before the next draw. Pointers into a GPU buffer are never
// recorded: the buffer's name can be deleted and reused behind the record.
struct ArrayPointer {
    uintptr_t address;
    int32_t stride;
    uint32_t type;
    int32_t components;
    bool normalised;
};
constexpr int kRecordedLocations = 32;
ArrayPointer s_pointers[kRecordedLocations];
uint32_t s_recorded = 0;        // bit per location whose record holds
bool s_fromGPUBuffer = false;   // the draw under way reads a bound vertex buffer

// Vertex addresses are integers: with a vertex buffer bound, the base is null and each
// attribute's "pointer" is its offset into the buffer, and an offset added to a null pointer
// is undefined.
void BindAttribute(int32_t location, int32_t components, uint32_t type, bool normalised, int32_t stride,
                   uintptr_t address)
{
    if (location == -1) return;
    const bool recordable = unsigned(location) < unsigned(kRecordedLocations);
    if (recordable) {
        ArrayPointer& p = s_pointers[location];
        const uint32_t bit = uint32_t(1) << location;
        if (!s_fromGPUBuffer && (s_recorded & bit) && p.address == address && p.stride == stride &&
            p.type == type && p.components == components && p.normalised == normalised)
            return;
        if (s_fromGPUBuffer) {
            s_recorded &= ~bit;
        } else {
            p = {address, stride, type, components, normalised};
            s_recorded |= bit;
        }
    }
    gl.VertexAttribPointer(uint32_t(location), components, type, normalised ? zgl::TRUE_ : zgl::FALSE_, stride,
                           reinterpret_cast<const void*>(address));
}

void BindElement(int32_t location, const VertexFormat* format, int element, uintptr_t base)
{
    const NativeVertexElement& native = format->m_pNative[element];
    BindAttribute(location, native.m_Components, native.m_GLType, native.m_Normalised != 0, format->m_ByteSize,
                  base + format->m_pElements[element].m_Offset);
}

void BindFixedFormat(const GLSLShader* shader, int format, uintptr_t base)
{
    if (format == eVF_XYZC) {
        BindAttribute(shader->m_PosAttrib, 3, zgl::FLOAT, false, 16, base);
        BindAttribute(shader->m_ColourAttrib, 4, zgl::UNSIGNED_BYTE, true, 16, base + 12);
    } else if (format == eVF_XYZCUV) {
        BindAttribute(shader->m_PosAttrib, 3, zgl::FLOAT, false, 24, base);
        BindAttribute(shader->m_ColourAttrib, 4, zgl::UNSIGNED_BYTE, true, 24, base + 12);
        BindAttribute(shader->m_TexCoordAttrib, 2, zgl::FLOAT, false, 24, base + 16);
    } else {
        BindAttribute(shader->m_PosAttrib, 3, zgl::FLOAT, false, 36, base);
        BindAttribute(shader->m_NormalAttrib, 3, zgl::FLOAT, false, 36, base + 12);
        BindAttribute(shader->m_ColourAttrib, 4, zgl::UNSIGNED_BYTE, true, 36, base + 24);
        BindAttribute(shader->m_TexCoordAttrib, 2, zgl::FLOAT, false, 36, base + 28);
    }
}

void BindUserFormat(const GLSLShader* shader, int format, uintptr_t base)
{
    const VertexFormat* vf = GetVertexFormat(format);
    if (vf == nullptr || vf->m_pNative == nullptr) return;
    if (shader->m_pAttribLocations == nullptr) {
        // By usage, last element first, so the first of a usage wins.
        for (int e = vf->m_NumElements - 1; e >= 0; --e) {
            int32_t location;
            switch (vf->m_pElements[e].m_Usage) {
            case eVU_Position: location = shader->m_PosAttrib; break;
            case eVU_Colour: location = shader->m_ColourAttrib; break;
            case eVU_Normal: location = shader->m_NormalAttrib; break;
            case eVU_TexCoord: location = shader->m_TexCoordAttrib; break;
            default: continue;
            }
            BindElement(location, vf, e, base);
        }
    } else if (shader->m_pAttribUsages != nullptr) {
        for (int i = 0; i < shader->m_NumAttribs; ++i) {
            const int e = FindElementForAttribute(shader, vf, i);
            if (e >= 0) BindElement(shader->m_pAttribLocations[i], vf, e, base);
        }
    } else {
        const int n = vf->m_NumElements < shader->m_NumAttribs ? vf->m_NumElements : shader->m_NumAttribs;
        for (int i = 0; i < n; ++i) BindElement(shader->m_pAttribLocations[i], vf, i, base);
    }
}

}  // namespace

int GetVertexFormatStride(int format)
{
    if (format == eVF_XYZC || format == eVF_XYZCUV) return format;
    if (!(format & VERTEX_FORMAT_USER_BIT)) return eVF_XYZNCUV;
    const VertexFormat* vf = GetVertexFormat(format);
    if (vf == nullptr) {
        dbg_csol->Output("Invalid vertex format: 0x%x\n", unsigned(format));
        return 1;
    }
    // A format ended without elements has no size; a stride of 0 would
    // leave the batch no room count to divide by.
    return vf->m_ByteSize > 0 ? vf->m_ByteSize : 1;
}

void ForgetVertexArrayPointers() { s_recorded = 0; }

void JoinToPreviousStrip()
{
    // Repeats the last vertex of the earlier piece and the first of the later
    // one; an odd start takes one more slot so the winding keeps its parity.
    const int stride = g_LastVertexSize;
    const int s = g_LastBatchStart;
    auto vertex = [stride](int i) { return SrcVerts + i * stride; };
    std::memcpy(vertex(s), vertex(s - 1), size_t(stride));
    if ((s & 1) == 0) {
        std::memcpy(vertex(s + 1), vertex(s + 2), size_t(stride));
    } else {
        std::memcpy(vertex(s + 1), vertex(s + 3), size_t(stride));
        std::memcpy(vertex(s + 2), vertex(s + 3), size_t(stride));
    }
}

namespace {

// A request of the type the batch draws: re-key when needed, join strip
// pieces, grow the buffer.
void* AllocInBatch(ePrimType prim, Texture* texture, int format, int count)
{
    const int open = g_CurrentVertexCount;
    int64_t lookAhead;
    if (prim != g_LastPrimType || texture != g_pLastTexture || format != g_LastVertexFormat ||
        prim == ePrim_LineStrip || prim == ePrim_TriangleFan || int64_t(open) + count > g_maxSrcVerts - 3 ||
        g_States.m_AnyDirty != 0 || g_ShaderDirtyM) {
        Graphics::Flush();
        g_LastPrimType = prim;
        g_pLastTexture = texture;
        g_LastVertexFormat = format;
        g_LastVertexSize = GetVertexFormatStride(format);
        g_maxSrcVerts = g_sizeSrcVerts / g_LastVertexSize;
        // A batch that outgrew the buffer makes it grow for the next one. The
        // flush test holds 3 slots back, so a batch that fills the buffer up
        // to within them must grow too, or batches stay that size for ever.
        const int64_t wanted = int64_t(open) + count;
        lookAhead = 0;
        if (wanted <= kMaxDynamicVertexCount) {
            if (wanted > g_maxSrcVerts) lookAhead = open;
            else if (wanted > g_maxSrcVerts - 3) lookAhead = int64_t(open) + 3;
        }
    } else {
        lookAhead = open;
    }

    if (prim == ePrim_TriangleStrip) {
        if (g_LastBatchStart > 0) JoinToPreviousStrip();
        const int n = g_CurrentVertexCount;
        if (n > 0) {
            const int joinSlots = (n & 1) + 2;
            g_LastBatchStart = n;
            g_CurrentVertexCount = n + joinSlots;
            lookAhead += joinSlots;
        }
    }

    const int stride = g_LastVertexSize;
    const int64_t needed = (lookAhead + count) * stride;
    if (needed > g_sizeSrcVerts) {
        const uint64_t size = NextPowerOfTwo64(uint64_t(needed));
        SrcVerts = static_cast<uint8_t*>(MemoryManager::ReAlloc(SrcVerts, size, __FILE__, __LINE__, false));
        g_sizeSrcVerts = int32_t(size);
        g_maxSrcVerts = g_sizeSrcVerts / stride;
    }

    uint8_t* vertices = SrcVerts + int64_t(g_CurrentVertexCount) * stride;
    g_CurrentVertexCount += count;
    return vertices;
}

// Draws the open batch with the states as sent and closes it.
void DrawOpenBatch()
{
    if (g_CurrentVertexCount > g_MaxVertCount) g_MaxVertCount = g_CurrentVertexCount;
    if (g_LastPrimType == ePrim_TriangleStrip && g_LastBatchStart > 0) JoinToPreviousStrip();
    int first = 0;
    uint8_t* vertices = Graphics::RepeatedBatches::NoteBatch(g_LastPrimType, g_pLastTexture, g_LastVertexFormat,
                                                             g_CurrentVertexCount, SrcVerts, first);
    CheckFlushError("OpenGL Error: Graphics::Flush(1): 0x%04X\n");
    Graphics::SetTexture(g_DefaultTextureStage, g_pLastTexture);
    CheckFlushError("OpenGL Error: Graphics::Flush(2): 0x%04X\n");
    if (g_CurrentVertexCount != 0) {
        // The solid white texture multiplies every colour by exactly one: a
        // textured batch on it draws the same pixels through the shader that
        // reads no texture, which costs the rasteriser far less.
        const bool white = g_BatchJoinsFansAndStrips && g_LastVertexFormat == eVF_XYZCUV && g_ActiveUserShaderM == -1 &&
                           g_SolidWhiteTexturePtr != nullptr && g_pLastTexture != nullptr &&
                           g_pLastTexture == g_SolidWhiteTexturePtr->texture;
        DrawArrayThrough(ePrimType(g_LastPrimType), g_CurrentVertexCount, vertices, g_LastVertexFormat,
                         white ? eVF_XYZC : g_LastVertexFormat, first);
    }
    CheckFlushError("OpenGL Error: Graphics::Flush(3): 0x%04X\n");
    g_LastPrimType = -1;
    g_CurrentVertexCount = 0;
    g_LastBatchStart = 0;
    ++g_numVertexBatches;
}

// ---- Points and lines drawn as the triangles over the pixels they light
//
// A point of size 1 lights the pixel its window position lies in. A segment
// of width 1 lights the pixels whose diamond (|dx| + |dy| < 1/2 around the
// centre) it leaves. For a point, and for a segment that runs along a pixel
// row or column, those pixels form a run, and two triangles with their
// corners on pixel boundaries cover exactly its pixel centres. Only what
// lies well away from every boundary (further than the rasteriser's vertex
// snapping and the difference between this and the shader's arithmetic) is
// placed so; anything else keeps its own primitive type.

constexpr double kEdgeMargin = 1.0 / 128;   // off a pixel boundary or the line's row
constexpr double kTipMargin = 1.0 / 64;     // an end off a diamond's tip
// An end off its pixel's centre along the segment: the rasteriser snaps
// ends to 1/256 of a pixel, and one snapped onto the centre is lit or not
// by its fill rule, which this rule does not follow.
constexpr double kCentreMargin = 1.0 / 128;
// A cut end off a diamond's tip: the rasteriser cuts a segment at the
// viewport's edge to within a rounding, well inside this.
constexpr double kCutMargin = 1.0 / 128;
// A point or segment further than this beyond an edge of the viewport lights
// nothing, whichever primitive draws it: it stands as the triangles over its
// window box, beyond that edge too. Further off than kFarOff it keeps its own
// primitive, as the triangles' corners would not come back exactly.
constexpr double kOffViewMargin = 2.0;
constexpr double kFarOff = 1 << 20;

// Object position to window position, and back, for the matrix and the
// viewport the batch will be drawn with; only where the projection divides
// by nothing (w stays 1).
struct WindowMap {
    const float* m;
    double sx, sy, ox, oy;
    double left, right, bottom, top;  // the viewport
    double a, b, d, e, inverse;       // the plane's part of the map, and 1 / its determinant

    // False where the projection divides or the viewport is empty. The
    // last matrix and viewport seen are kept with what they gave: shapes
    // drawn one after another mostly share both.
    bool Init()
    {
        m = Graphics::m_CurrentMatrix[eMatrix_WorldViewProjection].m;
        // Drawing outside the renderer sets the viewport too: the one the
        // context holds, not the renderer's own record.
        int32_t viewport[4] = {};
        OpenGL_GetViewport(viewport);
        static struct {
            float matrix[16];
            int32_t viewport[4];
            bool valid;
            WindowMap map;
        } s_last = {};
        if (std::memcmp(s_last.matrix, m, sizeof s_last.matrix) == 0 &&
            std::memcmp(s_last.viewport, viewport, sizeof viewport) == 0) {
            if (s_last.valid) *this = s_last.map;
            return s_last.valid;
        }
        std::memcpy(s_last.matrix, m, sizeof s_last.matrix);
        std::memcpy(s_last.viewport, viewport, sizeof viewport);
        s_last.valid = Compute(viewport);
        s_last.map = *this;
        return s_last.valid;
    }
    bool Compute(const int32_t viewport[4])
    {
        if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) return false;
        if (viewport[2] <= 0 || viewport[3] <= 0) return false;
        sx = viewport[2] * 0.5, sy = viewport[3] * 0.5;
        ox = viewport[0] + sx, oy = viewport[1] + sy;
        left = viewport[0], right = double(viewport[0]) + viewport[2];
        bottom = viewport[1], top = double(viewport[1]) + viewport[3];
        a = sx * m[0], b = sx * m[4], d = sy * m[1], e = sy * m[5];
        // The inverse needs the plane's x and y to span the window.
        const double det = a * e - b * d;
        inverse = 1.0 / det;
        return double(m[0]) * m[5] - double(m[4]) * m[1] != 0.0 && std::isfinite(inverse);
    }
    double WX(float x, float y, float z) const { return ox + sx * (double(m[0]) * x + double(m[4]) * y + double(m[8]) * z + m[12]); }
    double WY(float x, float y, float z) const { return oy + sy * (double(m[1]) * x + double(m[5]) * y + double(m[9]) * z + m[13]); }
    // The object position at depth z that lands on window (wx, wy).
    // Corners land on pixel edges to within a rounding, far from any pixel
    // centre, so a product with the inverse serves as the quotient.
    void Back(double wx, double wy, float z, float& x, float& y) const
    {
        const double c = ox + sx * (double(m[8]) * z + m[12]), f = oy + sy * (double(m[9]) * z + m[13]);
        x = float((e * (wx - c) - b * (wy - f)) * inverse);
        y = float((a * (wy - f) - d * (wx - c)) * inverse);
    }
};

// The pixels lit, as the window rectangle [x0, x1) x [y0, y1).
struct PixelRun {
    double x0, x1, y0, y1;
};

// std::floor without the library call (the build targets processors without
// a rounding instruction); exact, as every double of magnitude 2^52 or more
// is whole.
double Floor(double v)
{
    if (!(std::fabs(v) < 4503599627370496.0)) return std::floor(v);
    const double t = double(int64_t(v));
    return t > v ? t - 1.0 : t;
}

bool WellInside(double v) { const double f = v - Floor(v); return f >= kEdgeMargin && f <= 1.0 - kEdgeMargin; }

// Window positions that all lie beyond one edge of the viewport, by more than
// the margin: the run of their window box, beyond that edge too.
bool PlaceOffView(const WindowMap& map, const double* x, const double* y, int n, PixelRun& run)
{
    double x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
    for (int i = 0; i < n; ++i) {
        if (!(std::fabs(x[i]) < kFarOff && std::fabs(y[i]) < kFarOff)) return false;
        x0 = x[i] < x0 ? x[i] : x0, x1 = x[i] > x1 ? x[i] : x1;
        y0 = y[i] < y0 ? y[i] : y0, y1 = y[i] > y1 ? y[i] : y1;
    }
    if (!(x1 < map.left - kOffViewMargin || x0 > map.right + kOffViewMargin || y1 < map.bottom - kOffViewMargin ||
          y0 > map.top + kOffViewMargin))
        return false;
    run = {Floor(x0), Floor(x1) + 1, Floor(y0), Floor(y1) + 1};
    return true;
}

// A vertex's window position, as WindowMap gives it.
struct WindowPoint {
    double x, y;
};

WindowPoint OnWindow(const WindowMap& map, const float* p) { return {map.WX(p[0], p[1], p[2]), map.WY(p[0], p[1], p[2])}; }

bool PlacePointAt(const WindowMap& map, WindowPoint w, PixelRun& run)
{
    if (!std::isfinite(w.x) || !std::isfinite(w.y) || !WellInside(w.x) || !WellInside(w.y))
        return PlaceOffView(map, &w.x, &w.y, 1, run);
    run = {Floor(w.x), Floor(w.x) + 1, Floor(w.y), Floor(w.y) + 1};
    return true;
}

bool PlacePoint(const WindowMap& map, const float* p, PixelRun& run) { return PlacePointAt(map, OnWindow(map, p), run); }

// Along one axis: the pixels whose diamond tip the segment from a to b
// leaves through, with the tips half a width w off the centres. The
// rasteriser cuts the segment at the viewport's edges lo and hi on the
// axis, so an end beyond one stands on it. Each end must lie well off the
// tips and off its pixel's centre: at either, the rasteriser's snapping of
// the end to its sub-pixel grid decides, not the rule, and which way it goes
// turns on the direction and the target.
bool RunAlong(double a, double b, double w, double lo, double hi, double& first, double& last)
{
    // Leaving pixel i towards larger values is crossing i + 1/2 + w; towards
    // smaller ones, i + 1/2 - w.
    const bool ahead = a < b;
    const double tip = ahead ? 0.5 + w : 0.5 - w;
    double ends[2] = {a, b};
    for (double& end : ends) {
        const bool cut = end < lo || end > hi;
        end = end < lo ? lo : end > hi ? hi : end;
        const double margin = cut ? kCutMargin : kTipMargin;
        for (const double t : {0.5 + w, 0.5 - w}) {
            const double d = end - t - Floor(end - t);
            if (d < margin || d > 1.0 - margin) return false;
        }
        if (std::fabs(end - Floor(end) - 0.5) < kCentreMargin) return false;
    }
    a = ends[0], b = ends[1];
    if (ahead) {
        // a < i + tip <= b
        first = Floor(a - tip) + 1, last = Floor(b - tip);
    } else {
        // b <= i + tip < a
        first = Floor(b - tip) + 1, last = Floor(a - tip);
    }
    return true;
}

// pw and qw: the window positions of p and q.
bool PlaceSegmentOnItsPixels(const WindowMap& map, const float* p, const float* q, WindowPoint pw, WindowPoint qw,
                             PixelRun& run)
{
    if (p[2] != q[2]) return false;
    const float* m = map.m;
    // A window coordinate both ends share only when the shader works it out
    // from the same numbers for both.
    const bool sameX = (p[0] == q[0] || m[0] == 0.0f) && (p[1] == q[1] || m[4] == 0.0f);
    const bool sameY = (p[0] == q[0] || m[1] == 0.0f) && (p[1] == q[1] || m[5] == 0.0f);
    if (sameX == sameY) return false;
    const double px = pw.x, py = pw.y, qx = qw.x, qy = qw.y;
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(qx) || !std::isfinite(qy)) return false;
    double first, last;
    if (sameY) {
        if (!WellInside(py)) return false;
        const double w = 0.5 - std::fabs(py - Floor(py) - 0.5);
        if (!RunAlong(px, qx, w, map.left, map.right, first, last)) return false;
        run = {first, last + 1, Floor(py), Floor(py) + 1};
    } else {
        if (!WellInside(px)) return false;
        const double w = 0.5 - std::fabs(px - Floor(px) - 0.5);
        if (!RunAlong(py, qy, w, map.bottom, map.top, first, last)) return false;
        run = {Floor(px), Floor(px) + 1, first, last + 1};
    }
    // A segment that lights nothing has no triangles to stand for it.
    return run.x1 > run.x0 && run.y1 > run.y0;
}

bool PlaceSegmentAt(const WindowMap& map, const uint8_t* a, const uint8_t* b, size_t stride, WindowPoint aw,
                    WindowPoint bw, PixelRun& run)
{
    // Colour, and texture coordinate, must hold along the segment.
    if (std::memcmp(a + 12, b + 12, stride - 12) != 0) return false;
    const auto* p = reinterpret_cast<const float*>(a);
    const auto* q = reinterpret_cast<const float*>(b);
    if (PlaceSegmentOnItsPixels(map, p, q, aw, bw, run)) return true;
    const double x[2] = {aw.x, bw.x}, y[2] = {aw.y, bw.y};
    return PlaceOffView(map, x, y, 2, run);
}

// Primitive i of the pending piece placed on the window; false when it
// cannot be.
bool PlacePrimitive(const WindowMap& map, int prim, const uint8_t* raw, size_t stride, int i, PixelRun& run)
{
    if (prim == ePrim_PointList)
        return PlacePoint(map, reinterpret_cast<const float*>(raw + size_t(i) * stride), run);
    const uint8_t* a = raw + size_t(prim == ePrim_LineList ? 2 * i : i) * stride;
    const uint8_t* b = a + stride;
    return PlaceSegmentAt(map, a, b, stride, OnWindow(map, reinterpret_cast<const float*>(a)),
                          OnWindow(map, reinterpret_cast<const float*>(b)), run);
}

// A vertex of stride bytes copied; the two fixed layouts without a call.
void CopyVertex(uint8_t* out, const uint8_t* vertex, size_t stride)
{
    if (stride == sizeof(SVertexXYZCUV)) std::memcpy(out, vertex, sizeof(SVertexXYZCUV));
    else if (stride == sizeof(SVertexXYZC)) std::memcpy(out, vertex, sizeof(SVertexXYZC));
    else std::memcpy(out, vertex, stride);
}

// The six vertices of the two triangles over a run, each a copy of vertex
// (stride bytes, its depth kept) moved to a corner. Each copy is written
// whole before its position: a wide read of a vertex just partly written
// would wait for the write.
void WriteOverRun(const WindowMap& map, const uint8_t* vertex, size_t stride, const PixelRun& run, uint8_t* out)
{
    float z;
    std::memcpy(&z, vertex + 8, sizeof z);
    float corners[6][2];
    if (map.m[1] == 0.0f && map.m[4] == 0.0f) {
        // Upright: two opposite corners give the other two.
        float x0, y0, x1, y1;
        map.Back(run.x0, run.y0, z, x0, y0);
        map.Back(run.x1, run.y1, z, x1, y1);
        const float upright[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
        std::memcpy(corners, upright, sizeof corners);
    } else {
        const double window[6][2] = {{run.x0, run.y0}, {run.x1, run.y0}, {run.x1, run.y1},
                                     {run.x1, run.y1}, {run.x0, run.y1}, {run.x0, run.y0}};
        for (int c = 0; c < 6; ++c) map.Back(window[c][0], window[c][1], z, corners[c][0], corners[c][1]);
    }
    for (int c = 0; c < 6; ++c) {
        CopyVertex(out + size_t(c) * stride, vertex, stride);
        std::memcpy(out + size_t(c) * stride, corners[c], sizeof corners[c]);
    }
}

// Spreads a pending point or line request over its triangle slots, or, when
// any of its primitives cannot be placed, draws the batch before it and
// opens a batch of its own type for it.
void ExpandPendingAsTriangles()
{
    const int n = g_PendingPieceCount;
    const int prim = g_PendingPiecePrim;
    const int start = g_PendingPieceStart;
    g_PendingPieceCount = 0;
    g_PendingPieceAsTriangles = false;
    const size_t stride = size_t(g_LastVertexSize);
    uint8_t* raw = SrcVerts + size_t(start) * stride;
    const int primitives = ListCountOf(prim, n, true) / 6;

    WindowMap map;
    bool placed = map.Init();
    for (int i = 0; placed && i < primitives; ++i) {
        PixelRun run;
        placed = PlacePrimitive(map, prim, raw, stride, i, run);
    }
    if (placed) {
        // From the last primitive back: the slots 6 i on of primitive i lie
        // past the vertices every earlier primitive reads, and primitive 0
        // reads its own before writing them.
        uint8_t vertex[sizeof(SVertexXYZCUV)];
        for (int i = primitives - 1; i >= 0; --i) {
            PixelRun run;
            PlacePrimitive(map, prim, raw, stride, i, run);
            const uint8_t* source = raw + size_t(prim == ePrim_LineList ? 2 * i : i) * stride;
            std::memcpy(vertex, source, stride);
            WriteOverRun(map, vertex, stride, run, raw + size_t(i) * 6 * stride);
        }
        return;
    }

    // Drawn as before: the triangles up to the request in one batch, the
    // request in a batch of its own type (a strip as its line list).
    g_CurrentVertexCount = start;
    if (start > 0) {
        DrawOpenBatch();
        std::memmove(SrcVerts, raw, size_t(n) * stride);
    }
    g_LastPrimType = prim == ePrim_LineStrip ? ePrim_LineList : prim;
    if (prim == ePrim_LineStrip) {
        g_CurrentVertexCount = ListCountOf(prim, n);
        g_PendingPieceStart = 0;
        g_PendingPieceCount = n;
        g_PendingPiecePrim = prim;
        ExpandPendingPiece();
    } else {
        g_CurrentVertexCount = n;
    }
}

// The two ends of the segment that lights the pixel of a point's run alone
// (see below), each a copy of vertex (stride bytes, its depth kept),
// written as WriteOverRun writes its copies.
void WriteSegmentOver(const WindowMap& map, const uint8_t* vertex, size_t stride, const PixelRun& run, uint8_t* out)
{
    float z;
    std::memcpy(&z, vertex + 8, sizeof z);
    const double ends[2][2] = {{run.x0 + 0.5, run.y0 + 0.75}, {run.x0 + 1.0, run.y0 + 0.75}};
    for (int e = 0; e < 2; ++e) {
        float xy[2];
        map.Back(ends[e][0], ends[e][1], z, xy[0], xy[1]);
        CopyVertex(out + size_t(e) * stride, vertex, stride);
        std::memcpy(out + size_t(e) * stride, xy, sizeof xy);
    }
}

// Spreads a pending point request over its segment slots: the segment of
// point i runs along its pixel's row, three quarters up, from the pixel's
// centre to its edge. It leaves that pixel's diamond and no other's, each
// end a quarter of a pixel off every diamond's edge. When any point cannot
// be placed, the batch before the request is drawn and the request opens a
// point batch of its own.
void ExpandPendingAsSegments()
{
    const int n = g_PendingPieceCount;
    const int start = g_PendingPieceStart;
    g_PendingPieceCount = 0;
    s_pendingPointsAsSegments = false;
    const size_t stride = size_t(g_LastVertexSize);
    uint8_t* raw = SrcVerts + size_t(start) * stride;

    WindowMap map;
    bool placed = map.Init();
    for (int i = 0; placed && i < n; ++i) {
        PixelRun run;
        placed = PlacePoint(map, reinterpret_cast<const float*>(raw + size_t(i) * stride), run);
    }
    if (placed) {
        uint8_t vertex[sizeof(SVertexXYZCUV)];
        for (int i = n - 1; i >= 0; --i) {
            std::memcpy(vertex, raw + size_t(i) * stride, stride);
            PixelRun run;
            PlacePoint(map, reinterpret_cast<const float*>(vertex), run);
            WriteSegmentOver(map, vertex, stride, run, raw + size_t(i) * 2 * stride);
        }
        return;
    }

    g_CurrentVertexCount = start;
    if (start > 0) {
        DrawOpenBatch();
        std::memmove(SrcVerts, raw, size_t(n) * stride);
    }
    g_LastPrimType = ePrim_PointList;
    g_CurrentVertexCount = n;
}

// An open triangle list that a point or line request of this key can join
// as triangles: nothing about the draw differs between the two forms but
// the primitive (no culling, depth test, fog or user shader).
bool JoinsAsTriangles(Texture* texture, int format, int listed)
{
    return g_LastPrimType == ePrim_TriangleList && texture == g_pLastTexture && format == g_LastVertexFormat &&
           (format == eVF_XYZC || format == eVF_XYZCUV) && g_CurrentVertexCount + listed <= g_maxSrcVerts - 3 &&
           g_States.m_AnyDirty == 0 && !g_ShaderDirtyM && g_ActiveUserShaderM == -1 && g_UsingGL2 == 1 &&
           g_CullMode == 0 && !g_ZEnable && !g_FogState;
}

// An open line list that a point request of this key can join as segments,
// on the same terms.
bool JoinsAsSegments(Texture* texture, int format, int listed)
{
    return g_LastPrimType == ePrim_LineList && texture == g_pLastTexture && format == g_LastVertexFormat &&
           (format == eVF_XYZC || format == eVF_XYZCUV) && g_CurrentVertexCount + listed <= g_maxSrcVerts - 3 &&
           g_States.m_AnyDirty == 0 && !g_ShaderDirtyM && g_ActiveUserShaderM == -1 && g_UsingGL2 == 1 &&
           g_CullMode == 0 && !g_ZEnable && !g_FogState;
}

}  // namespace

void ExpandPendingPiece()
{
    if (g_PendingPieceWiden) WidenPendingPiece();
    if (s_pendingPointsAsSegments) {
        ExpandPendingAsSegments();
        return;
    }
    if (g_PendingPieceAsTriangles) {
        ExpandPendingAsTriangles();
        return;
    }
    int n = g_PendingPieceCount;
    g_PendingPieceCount = 0;
    if (g_PendingPiecePrim != ePrim_TriangleFan && g_PendingPiecePrim != ePrim_LineStrip) return;
    const size_t stride = size_t(g_LastVertexSize);
    uint8_t* first = SrcVerts + size_t(g_PendingPieceStart) * stride;
    auto vertex = [first, stride](int i) { return first + size_t(i) * stride; };
    // A fan closed on its first vertex (a filled rectangle) ends in a
    // triangle of no area, which draws nothing; it is left out, as the
    // software rasteriser mishandles some batches that hold one.
    if (g_PendingPiecePrim == ePrim_TriangleFan && !(g_LastVertexFormat & VERTEX_FORMAT_USER_BIT) &&
        std::memcmp(vertex(n - 1), vertex(0), 3 * sizeof(float)) == 0) {
        --n;
        g_CurrentVertexCount -= 3;
    }
    // Written from the last primitive back: every slot written lies past the
    // vertices the primitives still to come read, and the first primitive is
    // where its caller wrote it.
    if (g_PendingPiecePrim == ePrim_TriangleFan) {
        // Triangle i of a fan is (0, i + 1, i + 2).
        for (int i = n - 3; i >= 1; --i) {
            std::memcpy(vertex(3 * i + 2), vertex(i + 2), stride);
            std::memcpy(vertex(3 * i + 1), vertex(i + 1), stride);
            std::memcpy(vertex(3 * i), vertex(0), stride);
        }
    } else {
        // Segment i of a strip is (i, i + 1).
        for (int i = n - 2; i >= 1; --i) {
            std::memcpy(vertex(2 * i + 1), vertex(i + 1), stride);
            std::memcpy(vertex(2 * i), vertex(i), stride);
        }
    }
}

void* Graphics::AllocVertsSlow(ePrimType prim, Texture* texture, int format, int count)
{
    if (g_PendingPieceCount != 0) ExpandPendingPiece();
    const bool widen = format == eVF_XYZC && count > 0 && prim >= ePrim_PointList && prim <= ePrim_TriangleFan &&
                       prim != ePrim_TriangleStrip && WidensToTextured(texture);
    if (widen) format = eVF_XYZCUV;
    if ((prim == ePrim_PointList || prim == ePrim_LineList || prim == ePrim_LineStrip) && g_BatchJoinsFansAndStrips) {
        const int listed = ListCountOf(prim, count, true);
        if (listed > 0 && JoinsAsTriangles(texture, format, listed)) {
            g_CurrentVertexCount += listed;
            g_PendingPieceStart = g_CurrentVertexCount - listed;
            g_PendingPieceCount = count;
            g_PendingPiecePrim = prim;
            g_PendingPieceAsTriangles = true;
            g_PendingPieceWiden = widen;
            return SrcVerts + size_t(g_PendingPieceStart) * size_t(g_LastVertexSize);
        }
    }
    if (prim == ePrim_PointList && count > 0 && g_BatchJoinsFansAndStrips && JoinsAsSegments(texture, format, 2 * count)) {
        g_CurrentVertexCount += 2 * count;
        g_PendingPieceStart = g_CurrentVertexCount - 2 * count;
        g_PendingPieceCount = count;
        g_PendingPiecePrim = prim;
        s_pendingPointsAsSegments = true;
        g_PendingPieceWiden = widen;
        return SrcVerts + size_t(g_PendingPieceStart) * size_t(g_LastVertexSize);
    }
    if ((prim == ePrim_TriangleFan || prim == ePrim_LineStrip) && g_BatchJoinsFansAndStrips) {
        const int listed = ListCountOf(prim, count);
        // A fan or strip that draws nothing keeps the form of its own batch.
        if (listed > 0) {
            void* room = AllocInBatch(prim == ePrim_TriangleFan ? ePrim_TriangleList : ePrim_LineList, texture,
                                      format, listed);
            g_PendingPieceStart = g_CurrentVertexCount - listed;
            g_PendingPieceCount = count;
            g_PendingPiecePrim = prim;
            g_PendingPieceWiden = widen;
            return room;
        }
    }
    void* room = AllocInBatch(prim, texture, format, count);
    if (widen) {
        g_PendingPieceStart = g_CurrentVertexCount - count;
        g_PendingPieceCount = count;
        g_PendingPiecePrim = kPieceAsWritten;
        g_PendingPieceWiden = true;
    }
    return room;
}

namespace {

constexpr int kMostJoinedPrimitives = 16;

// A vertex of a request as the batch holds it: widened to the textured
// layout with a texture coordinate of 0, or as written.
void AsInBatch(const uint8_t* source, size_t stride, bool widen, uint8_t* vertex)
{
    if (!widen) {
        CopyVertex(vertex, source, stride);
        return;
    }
    SVertexXYZC narrow;
    std::memcpy(&narrow, source, sizeof narrow);
    const SVertexXYZCUV wide{narrow.x, narrow.y, narrow.z, narrow.colour, 0.0f, 0.0f};
    std::memcpy(vertex, &wide, sizeof wide);
}

bool OutsideViewport(const WindowMap& map, const PixelRun& run)
{
    return run.x1 <= map.left || run.x0 >= map.right || run.y1 <= map.bottom || run.y0 >= map.top;
}

// A placed primitive appended to the open batch (of stride bytes a vertex) as
// the triangles over its run or as the segment that lights its pixel.
void AppendOverRun(const WindowMap& map, const uint8_t* vertex, size_t stride, const PixelRun& run, bool asTriangles)
{
    uint8_t* out = SrcVerts + size_t(g_CurrentVertexCount) * stride;
    g_CurrentVertexCount += asTriangles ? 6 : 2;
    if (asTriangles) WriteOverRun(map, vertex, stride, run, out);
    else WriteSegmentOver(map, vertex, stride, run, out);
}

// A point, line or line strip request written whole into the open batch in
// the form it may join: as the triangles over its primitives' pixels, or
// (points only) as segments that each light their point's pixel alone.
bool JoinWhole(bool asTriangles, ePrimType prim, Texture* texture, int format, const void* vertices, int count)
{
    const bool kind = asTriangles ? prim == ePrim_PointList || prim == ePrim_LineList || prim == ePrim_LineStrip
                                  : prim == ePrim_PointList;
    if (!g_BatchJoinsFansAndStrips || !kind || count <= 0 || (format != eVF_XYZC && format != eVF_XYZCUV)) return false;
    if (g_PendingPieceCount != 0) ExpandPendingPiece();
    const bool widen = format == eVF_XYZC && WidensToTextured(texture);
    const int each = asTriangles ? 6 : 2;
    const int listed = asTriangles ? ListCountOf(prim, count, true) : 2 * count;
    const int primitives = listed / each;
    const int batchFormat = widen ? eVF_XYZCUV : format;
    if (primitives <= 0 || primitives > kMostJoinedPrimitives ||
        !(asTriangles ? JoinsAsTriangles(texture, batchFormat, listed) : JoinsAsSegments(texture, batchFormat, listed)))
        return false;
    WindowMap map;
    if (!map.Init()) return false;
    const auto* raw = static_cast<const uint8_t*>(vertices);
    const size_t stride = size_t(format);
    PixelRun runs[kMostJoinedPrimitives];
    for (int i = 0; i < primitives; ++i)
        if (!PlacePrimitive(map, prim, raw, stride, i, runs[i])) return false;
    const size_t batchStride = size_t(g_LastVertexSize);
    for (int i = 0; i < primitives; ++i) {
        // What would light only pixels outside the viewport is left out.
        if (OutsideViewport(map, runs[i])) continue;
        uint8_t vertex[sizeof(SVertexXYZCUV)];
        AsInBatch(raw + size_t(prim == ePrim_LineList ? 2 * i : i) * stride, stride, widen, vertex);
        AppendOverRun(map, vertex, batchStride, runs[i], asTriangles);
    }
    return true;
}

}  // namespace

bool Graphics::JoinAsTriangles(ePrimType prim, Texture* texture, int format, const void* vertices, int count)
{
    return JoinWhole(true, prim, texture, format, vertices, count);
}

bool Graphics::JoinPointsAsSegments(Texture* texture, int format, const void* vertices, int count)
{
    return JoinWhole(false, ePrim_PointList, texture, format, vertices, count);
}

namespace {

// The first phase of WriteOutline: the closed strip through the corners as
// JoinAsTriangles writes it; false, with nothing written, where it would.
bool JoinOutlineSides(const WindowMap& map, Texture* texture, const SVertexXYZCUV corners[4],
                      const WindowPoint window[4])
{
    constexpr size_t stride = sizeof(SVertexXYZCUV);
    if (!JoinsAsTriangles(texture, eVF_XYZCUV, 24)) return false;
    PixelRun runs[4];
    for (int i = 0; i < 4; ++i)
        if (!PlaceSegmentAt(map, reinterpret_cast<const uint8_t*>(&corners[i]),
                            reinterpret_cast<const uint8_t*>(&corners[(i + 1) & 3]), stride, window[i],
                            window[(i + 1) & 3], runs[i]))
            return false;
    for (int i = 0; i < 4; ++i)
        if (!OutsideViewport(map, runs[i]))
            AppendOverRun(map, reinterpret_cast<const uint8_t*>(&corners[i]), stride, runs[i], true);
    return true;
}

// The second: the corner points as JoinAsTriangles, or else
// JoinPointsAsSegments, writes them; false where both would not.
bool JoinOutlineCorners(const WindowMap& map, Texture* texture, const SVertexXYZCUV corners[4],
                        const WindowPoint window[4])
{
    constexpr size_t stride = sizeof(SVertexXYZCUV);
    const bool asTriangles = JoinsAsTriangles(texture, eVF_XYZCUV, 24);
    if (!asTriangles && !JoinsAsSegments(texture, eVF_XYZCUV, 8)) return false;
    PixelRun runs[4];
    for (int i = 0; i < 4; ++i)
        if (!PlacePointAt(map, window[i], runs[i])) return false;
    for (int i = 0; i < 4; ++i)
        if (!OutsideViewport(map, runs[i]))
            AppendOverRun(map, reinterpret_cast<const uint8_t*>(&corners[i]), stride, runs[i], asTriangles);
    return true;
}

}  // namespace

void Graphics::WriteOutline(Texture* texture, const SVertexXYZCUV corners[4])
{
    if (g_PendingPieceCount != 0) ExpandPendingPiece();
    WindowMap map;
    WindowPoint window[4];
    bool mapped = map.Init();
    if (mapped)
        for (int i = 0; i < 4; ++i) window[i] = OnWindow(map, &corners[i].x);
    if (!mapped || !JoinOutlineSides(map, texture, corners, window)) {
        auto* v = static_cast<SVertexXYZCUV*>(AllocVertsOfOwnType(ePrim_LineList, texture, eVF_XYZCUV, 8));
        for (int i = 0; i < 4; ++i) v[2 * i] = corners[i], v[2 * i + 1] = corners[(i + 1) & 3];
        // Opening the line batch may have sent states: the map is taken again.
        mapped = map.Init();
        if (mapped)
            for (int i = 0; i < 4; ++i) window[i] = OnWindow(map, &corners[i].x);
    }
    if (!mapped || !JoinOutlineCorners(map, texture, corners, window))
        std::memcpy(AllocVerts(ePrim_PointList, texture, eVF_XYZCUV, 4), corners, 4 * sizeof *corners);
}

void* Graphics::AllocVertsOfOwnType(ePrimType prim, Texture* texture, int format, int count)
{
    if (g_PendingPieceCount != 0) ExpandPendingPiece();
    return AllocInBatch(prim, texture, format, count);
}

namespace {

// A box's corner a sixteenth of a pixel inside the viewport's edge lies past
// the last pixel centre there, and the shader's arithmetic, which lands
// within a small fraction of a pixel of where the map puts it, keeps it
// inside the clip volume.
constexpr double kInsideMargin = 1.0 / 16;

// For an upright map (no turn or shear) at depth z: the object coordinates
// where a box lies off the viewport by more than kOffViewMargin, and those a
// sixteenth of a pixel inside its edges. Kept for the matrix, viewport and
// depth last seen, as shapes drawn one after another mostly share all three.
struct ViewEdges {
    float matrix[16];
    int32_t viewport[4];
    float z;
    bool known, aligned;
    double xLow, xHigh, yLow, yHigh;   // off the viewport beyond these
    double xIn0, xIn1, yIn0, yIn1;     // inside it between these
    double xScale, xOffset, yScale, yOffset;   // window x = x * xScale + xOffset, and y the same
};

const ViewEdges& EdgesAt(float z)
{
    static ViewEdges s_edges = {};
    const float* m = Graphics::m_CurrentMatrix[eMatrix_WorldViewProjection].m;
    int32_t viewport[4];
    OpenGL_GetViewport(viewport);
    if (s_edges.known && s_edges.z == z && std::memcmp(s_edges.matrix, m, sizeof s_edges.matrix) == 0 &&
        std::memcmp(s_edges.viewport, viewport, sizeof viewport) == 0)
        return s_edges;
    std::memcpy(s_edges.matrix, m, sizeof s_edges.matrix);
    std::memcpy(s_edges.viewport, viewport, sizeof viewport);
    s_edges.z = z;
    s_edges.known = true;
    WindowMap map;
    // Without a turn or shear, x alone gives the window's x and y its y.
    s_edges.aligned = map.Init() && m[1] == 0.0f && m[4] == 0.0f && std::isfinite(z);
    if (!s_edges.aligned) return s_edges;
    // Where the window coordinate reaches an edge moved out by a margin.
    const double xBase = double(m[8]) * z + m[12], yBase = double(m[9]) * z + m[13];
    s_edges.xScale = map.sx * m[0], s_edges.xOffset = map.ox + map.sx * xBase;
    s_edges.yScale = map.sy * m[5], s_edges.yOffset = map.oy + map.sy * yBase;
    const auto alongX = [&](double edge) { return ((edge - map.ox) / map.sx - xBase) / m[0]; };
    const auto alongY = [&](double edge) { return ((edge - map.oy) / map.sy - yBase) / m[5]; };
    const auto order = [](double a, double b, double& low, double& high) {
        low = std::min(a, b);
        high = std::max(a, b);
    };
    order(alongX(map.left - kOffViewMargin), alongX(map.right + kOffViewMargin), s_edges.xLow, s_edges.xHigh);
    order(alongY(map.bottom - kOffViewMargin), alongY(map.top + kOffViewMargin), s_edges.yLow, s_edges.yHigh);
    order(alongX(map.left + kInsideMargin), alongX(map.right - kInsideMargin), s_edges.xIn0, s_edges.xIn1);
    order(alongY(map.bottom + kInsideMargin), alongY(map.top - kInsideMargin), s_edges.yIn0, s_edges.yIn1);
    for (const double v : {s_edges.xLow, s_edges.xHigh, s_edges.yLow, s_edges.yHigh, s_edges.xIn0, s_edges.xIn1,
                           s_edges.yIn0, s_edges.yIn1})
        s_edges.aligned = s_edges.aligned && std::isfinite(v);
    return s_edges;
}

// The built-in shaders draw what the batch is given where the map puts it.
bool BuiltInShadersDraw()
{
    return g_BatchJoinsFansAndStrips && g_UsingGL2 == 1 && g_ActiveUserShaderM == -1 && !g_ShaderDirtyM;
}

}  // namespace

bool Graphics::BoxLightsNothing(float x0, float y0, float x1, float y1, float z)
{
    if (!BuiltInShadersDraw()) return false;
    const ViewEdges& edges = EdgesAt(z);
    if (edges.aligned) {
        // NaN corners fail every test and are left to the batch.
        const float left = x0 < x1 ? x0 : x1, right = x0 < x1 ? x1 : x0;
        const float top = y0 < y1 ? y0 : y1, bottom = y0 < y1 ? y1 : y0;
        return right < edges.xLow || left > edges.xHigh || bottom < edges.yLow || top > edges.yHigh;
    }
    // Turned or sheared: the window box of the four corners.
    WindowMap map;
    if (!map.Init()) return false;
    const double x[4] = {map.WX(x0, y0, z), map.WX(x1, y0, z), map.WX(x1, y1, z), map.WX(x0, y1, z)};
    const double y[4] = {map.WY(x0, y0, z), map.WY(x1, y0, z), map.WY(x1, y1, z), map.WY(x0, y1, z)};
    PixelRun box;
    return PlaceOffView(map, x, y, 4, box);
}

bool Graphics::ClampToViewport(float& left, float& top, float& right, float& bottom, float z)
{
    if (!BuiltInShadersDraw()) return true;
    const ViewEdges& edges = EdgesAt(z);
    if (!edges.aligned) return !BoxLightsNothing(left, top, right, bottom, z);
    // NaN corners fail every test and stay as they are.
    if (left < edges.xIn0) left = float(edges.xIn0);
    if (right > edges.xIn1) right = float(edges.xIn1);
    if (top < edges.yIn0) top = float(edges.yIn0);
    if (bottom > edges.yIn1) bottom = float(edges.yIn1);
    return !(left >= right || top >= bottom);
}

namespace {

// v within a thousandth of a whole number.
bool NearlyWhole(double v) { return std::fabs(v - std::nearbyint(v)) < 1e-3; }

// One axis of an upright textured quad: its ends a and b, at texel
// coordinates ta and tb (texture coordinate times texels), whose window
// coordinates wa and wb the map gives. Point sampling reads the same texel
// at every pixel centre from the quad cut as from it whole where each pixel
// centre lies well off a texel's edge: the quad starts on a pixel's edge, at
// a texel's edge, and a texel spans a whole number of pixels.
bool SamplesOffTexelEdges(double wa, double wb, double ta, double tb)
{
    if (!NearlyWhole(wa) || !NearlyWhole(ta) || tb == ta) return false;
    const double pixelsATexel = std::fabs((wb - wa) / (tb - ta));
    return pixelsATexel >= 1.0 - 1e-6 && pixelsATexel <= 4096.0 && NearlyWhole(pixelsATexel);
}

// Cuts [a, b] (either order) to [lo, hi], moving u with it; false when
// nothing is left.
bool CutAxis(float& a, float& b, float& ua, float& ub, double lo, double hi)
{
    const double da = a, db = b;
    double na = da, nb = db;
    if (da < db) {
        na = std::max(da, lo), nb = std::min(db, hi);
        if (!(na < nb)) return false;
    } else {
        na = std::min(da, hi), nb = std::max(db, lo);
        if (!(nb < na)) return false;
    }
    if (na == da && nb == db) return true;
    const double slope = (double(ub) - ua) / (db - da);
    const double nua = ua + (na - da) * slope, nub = ua + (nb - da) * slope;
    a = float(na), b = float(nb), ua = float(nua), ub = float(nub);
    return true;
}

}  // namespace

void Graphics::ClampTexturedToViewport(float& x0, float& y0, float& x1, float& y1, float& u0, float& v0, float& u1,
                                       float& v1, float invTexelsWide, float invTexelsHigh, float z)
{
    if (!BuiltInShadersDraw()) return;
    const ViewEdges& edges = EdgesAt(z);
    if (!edges.aligned) return;
    const float left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    // Wholly inside, or NaN: as it is.
    if (!(left < edges.xIn0 || right > edges.xIn1 || top < edges.yIn0 || bottom > edges.yIn1)) return;
    // Point sampling only, which the cut leaves reading the same texels.
    if (g_States.GetSamplerState(g_DefaultTextureStage, eSamp_MagFilter) == 1 ||
        g_States.GetSamplerState(g_DefaultTextureStage, eSamp_MinFilter) == 1)
        return;
    const double wx0 = x0 * edges.xScale + edges.xOffset, wx1 = x1 * edges.xScale + edges.xOffset;
    const double wy0 = y0 * edges.yScale + edges.yOffset, wy1 = y1 * edges.yScale + edges.yOffset;
    if (!(invTexelsWide > 0 && invTexelsHigh > 0) ||
        !SamplesOffTexelEdges(wx0, wx1, double(u0) / invTexelsWide, double(u1) / invTexelsWide) ||
        !SamplesOffTexelEdges(wy0, wy1, double(v0) / invTexelsHigh, double(v1) / invTexelsHigh))
        return;
    // One that covers no pixel centre of the viewport stays whole: what a
    // sprite queues is its culling's to decide, not the cut's.
    float cx0 = x0, cx1 = x1, cu0 = u0, cu1 = u1, cy0 = y0, cy1 = y1, cv0 = v0, cv1 = v1;
    if (!CutAxis(cx0, cx1, cu0, cu1, edges.xIn0, edges.xIn1) || !CutAxis(cy0, cy1, cv0, cv1, edges.yIn0, edges.yIn1))
        return;
    x0 = cx0, x1 = cx1, u0 = cu0, u1 = cu1, y0 = cy0, y1 = cy1, v0 = cv0, v1 = cv1;
}

void Graphics::FreeVerts(int count)
{
    if (g_PendingPieceCount != 0) {
        // What is given back are vertices of the fan or strip as its caller
        // counts them, and then of what lies before it.
        const int kept = g_PendingPieceCount - count;
        if (kept >= 0) {
            const int listed = s_pendingPointsAsSegments
                                   ? 2 * kept
                                   : ListCountOf(g_PendingPiecePrim, kept, g_PendingPieceAsTriangles);
            g_CurrentVertexCount = g_PendingPieceStart + listed;
            g_PendingPieceCount = listed > 0 ? kept : 0;
            if (listed == 0) g_PendingPieceAsTriangles = g_PendingPieceWiden = s_pendingPointsAsSegments = false;
            return;
        }
        g_CurrentVertexCount = g_PendingPieceStart;
        g_PendingPieceCount = 0;
        g_PendingPieceAsTriangles = g_PendingPieceWiden = s_pendingPointsAsSegments = false;
        count = -kept;
    }
    if (g_CurrentVertexCount - count < 0) {
        ZTAssertFailed("(g_CurrentVertexCount-_FreeCount)>=0", __FILE__, __LINE__);
        g_CurrentVertexCount = 0;
        return;
    }
    g_CurrentVertexCount -= count;
}

void Graphics::Flush()
{
    // Without a context nothing can be drawn or sent: the batch closes
    // unseen and the states stay pending until there is one.
    if (gl.DrawArrays == nullptr) {
        ResetVBuffers();
        return;
    }
    if (g_LastPrimType >= 0) {
        if (g_PendingPieceCount != 0) ExpandPendingPiece();
        DrawOpenBatch();
    }
    // States requested while the batch filled apply from the next batch on.
    g_States.Flush();
    if (g_UsingGL2 == 1) Shader_Commit();
}

void _DrawArray(ePrimType prim, int count, void* vertices, int format)
{
    DrawArrayThrough(prim, count, vertices, format, format);
}

namespace {

// The vertices of format drawn through the built-in shader of shaderFormat,
// whose attributes are a part of format's.
void DrawArrayThrough(ePrimType prim, int count, void* vertices, int format, int shaderFormat, int first)
{
    const PrimMode mode = ModeOf(prim);
    if (mode.counted) g_TrianglesDrawn += count;
    if (g_UsingGL2 != 1) return;

    GLSLShader* shader = StartShaderBlock(shaderFormat);
    if (shader == nullptr) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(vertices);
    if (format & VERTEX_FORMAT_USER_BIT) BindUserFormat(shader, format, base);
    else BindFixedFormat(shader, format, base);

    // Stages whose OpenGL binding was changed behind their record get their
    // texture back before the draw.
    for (int stage = 0; stage < shader->m_NumSamplers && stage < MAX_TEXTURE_STAGES; ++stage) {
        if (!g_LastTextureDirty[stage]) continue;
        const bool force = g_ForceTextureSet;
        g_ForceTextureSet = true;
        Graphics::SetTexture(stage, _pLastTexture[stage]);
        g_ForceTextureSet = force;
        g_LastTextureDirty[stage] = false;
    }

    gl.DrawArrays(mode.mode, first, count);
    EndShaderBlock();
}

}  // namespace

void Graphics::ResetVBuffers()
{
    g_PendingPieceCount = 0;
    g_PendingPieceAsTriangles = false;
    g_PendingPieceWiden = false;
    s_pendingPointsAsSegments = false;
    g_LastPrimType = -1;
    g_CurrentVertexCount = 0;
    g_LastBatchStart = 0;
    g_TrianglesDrawn = 0;
}

void Graphics::DrawArrayEx(ePrimType prim, int count, void* vertices, int format)
{
    if (count != 0) _DrawArray(prim, count, vertices, format);
}

void Graphics::DrawArrayFromVB(ePrimType prim, int count, int, int format, Texture* texture, VertexBuffer* vb)
{
    if (vb == nullptr || count <= 0 || vb->m_pBufferName == nullptr) return;
    Flush();
    SetTexture(g_DefaultTextureStage, texture);
    gl.BindBuffer(zgl::ARRAY_BUFFER, *vb->m_pBufferName);
    s_fromGPUBuffer = true;
    _DrawArray(prim, count, nullptr, format);
    s_fromGPUBuffer = false;
    gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
}

int Graphics::GetMaxDynamicVertexCount() { return kMaxDynamicVertexCount; }
int Graphics::GetMaxDynamicVertexSpace() { return kMaxDynamicVertexSpace; }
bool Graphics::IsSupportedNativePrimtype(ePrimType) { return true; }

VertexBuffer* Graphics::AddVertexBuffer(int, int, bool) { return nullptr; }
void Graphics::VBLinkLast(VertexBuffer*) {}
void Graphics::VBUnLast(VertexBuffer*) {}
int Graphics::FindVBSpace(int, int) { return 0; }
int Graphics::GetFVF(int) { return 0; }
int Graphics::FVFSize(int) { return 0; }
void FreeAllVertexData() {}

void CreateNativeVertexFormat(VertexFormat* format)
{
    if (format == nullptr) return;
    MemoryManager::Free(format->m_pNative);
    format->m_pNative = static_cast<NativeVertexElement*>(MemoryManager::Alloc(
        sizeof(NativeVertexElement) * size_t(format->m_NumElements > 0 ? format->m_NumElements : 1), __FILE__,
        __LINE__, true));
    for (int e = 0; e < format->m_NumElements; ++e) {
        NativeVertexElement& native = format->m_pNative[e];
        switch (format->m_pElements[e].m_Type) {
        case eVT_Float1: native = {zgl::FLOAT, 1, 0, 0}; break;
        case eVT_Float2: native = {zgl::FLOAT, 2, 0, 0}; break;
        case eVT_Float3: native = {zgl::FLOAT, 3, 0, 0}; break;
        case eVT_Colour: native = {zgl::UNSIGNED_BYTE, 4, 1, 0}; break;
        case eVT_UByte4: native = {zgl::UNSIGNED_BYTE, 4, 0, 0}; break;
        default: native = {zgl::FLOAT, 4, 0, 0}; break;
        }
        for (int earlier = 0; earlier < e; ++earlier)
            if (format->m_pElements[earlier].m_Usage == format->m_pElements[e].m_Usage) ++native.m_UsageIndex;
    }
}

void FreeVertexFormat(VertexFormat* format)
{
    if (format == nullptr) return;
    MemoryManager::Free(format->m_pNative);
    format->m_pNative = nullptr;
}

// ---- GPU copies of frozen vertex buffers

VertexBuffer::~VertexBuffer()
{
    if (m_pBufferName != nullptr) {
        gl.DeleteBuffers(1, m_pBufferName);
        MemoryManager::Free(m_pBufferName);
    }
}

void VertexBuffer::Init(int format, int count, int flags)
{
    m_Format = format;
    m_Count = count;
    m_Flags = uint32_t(flags);
    m_Reserved = 0;
    m_Stride = GetVertexFormatStride(format);
    if (!g_SupportVBOs) return;
    if (m_pBufferName != nullptr) {
        gl.DeleteBuffers(1, m_pBufferName);
    } else {
        m_pBufferName = static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t), __FILE__, __LINE__, true));
    }
    *m_pBufferName = 0;
    gl.GenBuffers(1, m_pBufferName);
}

void VertexBuffer::UpdateFromBuffer(void* data, int bytes)
{
    if (!IsValid()) return;
    uint32_t usage = zgl::STATIC_DRAW;
    if (m_Flags & 2) usage = g_UsingGL2 == 1 ? zgl::STREAM_DRAW : zgl::DYNAMIC_DRAW;
    gl.BindBuffer(zgl::ARRAY_BUFFER, *m_pBufferName);
    gl.BufferData(zgl::ARRAY_BUFFER, bytes, data, usage);
    gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
}

bool VertexBuffer::IsValid() const { return g_SupportVBOs && m_pBufferName != nullptr; }
