// The vertex batch: one dynamic buffer in main memory through which nearly
// every drawing passes. A drawing routine asks for room for some vertices of
// one primitive type, texture and vertex format and writes them itself; the
// batch keeps growing while that key stays and no state is pending, and is
// drawn through OpenGL when it changes.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_RenderState.h"

class Texture;
class VertexBuffer;
struct VertexFormat;

enum ePrimType : int32_t {
    ePrim_PointList = 1,
    ePrim_LineList = 2,
    ePrim_LineStrip = 3,
    ePrim_TriangleList = 4,
    ePrim_TriangleStrip = 5,
    ePrim_TriangleFan = 6,
};

// The fixed vertex formats; each value is also the stride. A value without
// the user-format bit that is neither 16 nor 24 is taken as 36.
enum : int32_t {
    eVF_XYZC = 16,      // position, colour
    eVF_XYZCUV = 24,    // position, colour, texture coordinate
    eVF_XYZNCUV = 36,   // position, normal, colour, texture coordinate
};

struct SVertexXYZC {
    float x, y, z;
    uint32_t colour;   // 0xAABBGGRR
};
struct SVertexXYZCUV {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
struct SVertexXYZNCUV {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(SVertexXYZC) == 16 && sizeof(SVertexXYZCUV) == 24 && sizeof(SVertexXYZNCUV) == 36,
              "fixed vertex layouts are packed");

// Batch state.
extern uint8_t* SrcVerts;
extern int32_t g_sizeSrcVerts;
extern int32_t g_maxSrcVerts;
extern int32_t g_CurrentVertexCount;
extern int32_t g_LastBatchStart;      // first slot of the latest strip piece, 0 = none
extern int32_t g_LastPrimType;        // -1: no open batch
extern Texture* g_pLastTexture;
extern int32_t g_LastVertexFormat;
extern int32_t g_LastVertexSize;
// Statistics.
extern int32_t g_TrianglesDrawn;
extern int32_t g_numVertexBatches;
extern int32_t g_MaxVertCount;
// Per stage: the texture bound to it in OpenGL is not the one recorded, and
// must be bound again before the next draw.
extern bool g_LastTextureDirty[MAX_TEXTURE_STAGES];
// A user shader switch is pending (shader backend).
extern bool g_ShaderDirtyM;
// A triangle fan or line strip joins the open batch as the triangle list or
// line list of the same triangles or segments in the same order, points and
// lines along pixel rows join an open triangle list as the triangles over
// their pixels, and a batch on the solid white texture draws through the
// shader that reads no texture, so that untextured shapes on it join
// textured batches: each draws the same pixels. Off, each request is a
// batch of its own type and format, drawn through its format's shader.
extern bool g_BatchJoinsFansAndStrips;
// The latest fan or strip request as its caller writes it: its first slot
// and vertex count (0 = none). The next call into the batcher spreads it
// over the list slots reserved behind it.
extern int32_t g_PendingPieceStart;
extern int32_t g_PendingPieceCount;
extern int32_t g_PendingPiecePrim;
// The pending request is a point list, line list or line strip whose room
// lies in an open triangle list: six slots per point or segment, for the two
// triangles that cover the pixels it lights.
extern bool g_PendingPieceAsTriangles;
// The pending request was asked for in the untextured layout on the solid
// white texture and written packed into room of the textured layout, which
// it is widened to first.
extern bool g_PendingPieceWiden;

namespace Graphics {

void* AllocVertsSlow(ePrimType prim, Texture* texture, int format, int count);

// Room for count vertices of the format's stride in the open batch. The
// caller writes exactly those before its next call into the renderer.
inline void* AllocVerts(ePrimType prim, Texture* texture, int format, int count)
{
    const int open = g_CurrentVertexCount;
    // Same key, no strip or fan, room to spare and nothing pending: append.
    if (prim == g_LastPrimType && texture == g_pLastTexture && format == g_LastVertexFormat &&
        prim != ePrim_LineStrip && prim != ePrim_TriangleFan && prim != ePrim_TriangleStrip &&
        open + count <= g_maxSrcVerts - 3 &&
        (g_States.m_AnyDirty | uint64_t(g_ShaderDirtyM) | uint64_t(uint32_t(g_PendingPieceCount))) == 0) {
        g_CurrentVertexCount = open + count;
        return SrcVerts + open * g_LastVertexSize;
    }
    return AllocVertsSlow(prim, texture, format, count);
}

// A point, line or line strip request written whole: straight into the open
// triangle list as the triangles over the pixels its primitives light, when
// AllocVerts would let it join that list so and each of its (at most 16)
// primitives places; false, with nothing written, when it takes AllocVerts.
bool JoinAsTriangles(ePrimType prim, Texture* texture, int format, const void* vertices, int count);
// A point list written whole: straight into the open line list as segments
// that each light their point's pixel alone, on the same terms.
bool JoinPointsAsSegments(Texture* texture, int format, const void* vertices, int count);
// An outlined rectangle through four corners on the solid white texture,
// while requests join the batch: the same vertices, in the same order, as
// its closed strip through JoinAsTriangles (else the strip's line list
// through AllocVertsOfOwnType), then its corners through JoinAsTriangles,
// else JoinPointsAsSegments, else AllocVerts as points; each corner is
// mapped to the window once.
void WriteOutline(Texture* texture, const SVertexXYZCUV corners[4]);
// Room for a list request of the batch's own vertex layout that keeps its
// type: in the open batch when it is of its key, else in a new batch.
void* AllocVertsOfOwnType(ePrimType prim, Texture* texture, int format, int count);
// Whether what the built-in shaders draw inside the box of these corners at
// depth z (a shape, or points and lines of width 1) lies wholly beyond an
// edge of the viewport, where it lights no pixel and may be left out; false
// whenever that is not certain, and always while requests are drawn in
// batches of their own kind.
bool BoxLightsNothing(float x0, float y0, float x1, float y1, float z);
// An upright box at depth z, left <= right and top <= bottom, that the
// built-in shaders draw in one colour and one texture coordinate, cut to
// the part of it over the viewport, its cut edges a sixteenth of a pixel
// inside the viewport's: it covers the same pixel centres, and the driver
// has nothing to clip (which on a software rasteriser costs far more than
// the drawing). Left as it is where that is not certain. False when nothing
// of it covers a pixel centre of the viewport, or BoxLightsNothing would
// say so of it.
bool ClampToViewport(float& left, float& top, float& right, float& bottom, float z);
// The same for an upright quad of one colour with texture coordinates u0 at
// x0, u1 at x1, v0 at y0 and v1 at y1 on a texture whose texel is the given
// part of its width and height,
// drawn with point sampling, where the cut reads the same texel at every
// pixel centre: the quad starts on a pixel's edge and a texel's, and a texel
// spans a whole number of pixels. The coordinates move with the cut. One
// that covers no pixel centre of the viewport is left whole.
void ClampTexturedToViewport(float& x0, float& y0, float& x1, float& y1, float& u0, float& v0, float& u1,
                             float& v1, float invTexelsWide, float invTexelsHigh, float z);
// Gives back the last count vertices of the open batch.
void FreeVerts(int count);
// Draws the open batch, then sends pending states and the pending shader switch.
void Flush();
// Closes the batch without drawing and zeroes the triangle count (end of scene).
void ResetVBuffers();
// One unbatched draw; the caller has flushed.
void DrawArrayEx(ePrimType prim, int count, void* vertices, int format);
void DrawArrayFromVB(ePrimType prim, int count, int ignored, int format, Texture* texture, VertexBuffer* vb);

int GetMaxDynamicVertexCount();
int GetMaxDynamicVertexSpace();
bool IsSupportedNativePrimtype(ePrimType prim);

// Nothing to do on this back end.
VertexBuffer* AddVertexBuffer(int, int, bool);
void VBLinkLast(VertexBuffer*);
void VBUnLast(VertexBuffer*);
int FindVBSpace(int, int);
int GetFVF(int);
int FVFSize(int);


}  // namespace Graphics

// The GPU copy of a frozen vertex buffer.
class VertexBuffer {
public:
    VertexBuffer() = default;
    // Owns its OpenGL buffer.
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;
    ~VertexBuffer();
    // Stores the layout and makes a new OpenGL buffer when the platform has them.
    void Init(int format, int count, int flags);
    // The whole contents; static unless flag bit 1 says they change often.
    void UpdateFromBuffer(void* data, int bytes);
    bool IsValid() const;
    void Lock() {}
    void Unlock() {}

    uint32_t m_Flags = 0;           // bit 1: contents change often
    uint32_t* m_pBufferName = nullptr;  // OpenGL buffer name; null when none
    int32_t m_Format = 0;
    int32_t m_Stride = 0;
    int32_t m_Count = 0;
    int32_t m_Reserved = 0;

    static uint32_t ms_FrameLock;
};

// Binds the current shader's attributes to the vertex data (a pointer, or
// the offset 0 into the bound buffer) and draws count vertices.
void _DrawArray(ePrimType prim, int count, void* vertices, int format);
// Drawing that points attribute arrays anywhere itself, and a new context,
// must call this: the batch then sends every pointer again.
void ForgetVertexArrayPointers();
// Fills the join slots in front of the latest strip piece.
void JoinToPreviousStrip();
// Spreads the pending request over its list or triangle slots; points and
// lines that cannot be placed on whole pixels instead close the batch before
// them and open one of their own type.
void ExpandPendingPiece();
// Stride of a vertex format (1 for a user format that is not registered).
int GetVertexFormatStride(int format);

void CreateNativeVertexFormat(VertexFormat* format);
void FreeVertexFormat(VertexFormat* format);
void FreeAllVertexData();
