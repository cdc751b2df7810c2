// Vertex buffers: geometry that scripts build vertex by vertex in a user
// vertex format, then submit through the vertex batch or freeze into a GPU
// buffer that is drawn directly. Scripts name them by their slot in the
// vertex-buffer table.
#pragma once

#include <cstdint>

#include "Platform/FreeIds.h"

class Texture;
class VertexBuffer;
struct VertexFormat;

struct Buffer_Vertex {
    uint8_t* m_pData = nullptr;     // owned; kept while frozen, so a lost device loses no vertices
    uint32_t m_Capacity = 0;        // bytes of m_pData
    uint32_t m_WritePos = 0;        // start of the vertex being written; the used length
    int m_ElementsWritten = 0;      // of the current vertex, counted by the release writers
    int m_ElementsPerVertex = 0;
    uint32_t m_WrittenMask = 0;     // element bits of the current vertex, kept by the debug writers
    int m_NumVerts = 0;             // complete vertices
    bool m_Frozen = false;
    int m_Format = -1;              // the format being written, -1 outside vertex_begin .. vertex_end
    int m_CommittedFormat = -1;     // in force since the last vertex_end; -1 before the first
    VertexFormat* m_pFormat = nullptr;  // the format being written; only valid while its id is registered
    VertexBuffer* m_pVB = nullptr;  // the GPU copy while frozen (dropped when the device ends)
    int m_ReleaseCountdown = 0;     // frames until ReleaseVertexBuffers frees it; 0 never
};

// The vertex-buffer table: 32 slots at the first allocation, doubling when
// full, the lowest empty slot reused first.
struct VertexBufferTable {
    Buffer_Vertex** m_pSlots = nullptr;
    int m_Size = 0;
    // Marks every empty slot, so that an allocation finds the lowest at once.
    FreeIds m_free;
};
extern VertexBufferTable g_VertexBuffers;

// The vertex buffer of an id, or null.
inline Buffer_Vertex* GetBufferVertex(int id)
{
    return unsigned(id) < unsigned(g_VertexBuffers.m_Size) ? g_VertexBuffers.m_pSlots[id] : nullptr;
}
// A new buffer of size zeroed bytes in the lowest empty slot: its id.
int AllocBufferVertex(uint32_t size);
// False when the id names no buffer.
bool FreeBufferVertex(int id);
// Drops the GPU copy of every frozen buffer (the device ends); each is made
// again from the buffer's bytes at its next submit.
void InvalidateFrozenVBs();
// Frees the buffers whose release countdown runs out this frame.
void ReleaseVertexBuffers();
// Uploads the buffer into a new GPU copy: 0 when frozen, -1 when the
// platform has no GPU buffers (the buffer is then not frozen).
int _FreezeBuffer(Buffer_Vertex* buffer);

// Grows the data block by half plus room for one more element of room bytes;
// false (nothing changed) when the capacity would pass what one block may hold.
bool GrowBufferVertex(Buffer_Vertex* buffer, uint32_t room);

// Draws the committed vertices (split into pieces the batch can take, for
// point, line and triangle lists), or a frozen buffer from its GPU copy.
// The caller has checked the buffer; the texture may be null.
void SubmitBufferVertex(Buffer_Vertex* buffer, int primitive, Texture* texture);

// --- the built-ins
// Registers the vertex-buffer built-ins (the checked writers).
void InitBufferVertexFunctions();
// Binds the fourteen writer, submit and freeze names to the checked
// handlers (true) or to the fast unchecked ones.
void Setup_VertexBufferFunctions(bool checked);

// --- compiled scripts: begin and end check as the built-ins do; the writers
// are the unchecked ones.
void ZTHVL_vertex_begin(int buffer, int format);
void ZTHVL_vertex_end(int buffer);
void ZTHVL_vertex_position(int buffer, double x, double y);
void ZTHVL_vertex_position_3d(int buffer, double x, double y, double z);
void ZTHVL_vertex_colour(int buffer, uint32_t colour, double alpha);
void ZTHVL_vertex_argb(int buffer, uint32_t argb);
void ZTHVL_vertex_texcoord(int buffer, double u, double v);
void ZTHVL_vertex_normal(int buffer, double x, double y, double z);
void ZTHVL_vertex_float1(int buffer, double f1);
void ZTHVL_vertex_float2(int buffer, double f1, double f2);
void ZTHVL_vertex_float3(int buffer, double f1, double f2, double f3);
void ZTHVL_vertex_float4(int buffer, double f1, double f2, double f3, double f4);
void ZTHVL_vertex_ubyte4(int buffer, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
