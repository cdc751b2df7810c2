/*
 * Keeps geometry built by scripts in a table of slots and draws it, either by copying vertices
 * into the renderer's batch or from a GPU copy. Allocation takes the lowest empty slot, and m_free
 * has to be marked and unmarked in step with the slot pointers, or ids would be lost or handed out
 * twice. The CPU bytes outlive freezing, so when the device ends only the GPU copies are dropped,
 * and the next submit builds them again through _FreezeBuffer. Nothing here takes a lock.
 */
#include "Files/Buffer/Buffer_Vertex.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

VertexBufferTable g_VertexBuffers;

namespace {

constexpr int kFirstTableSize = 32;
// Byte offsets into a buffer are ints wherever buffers are copied.
constexpr uint64_t kMaxCapacity = 0x7FFFFFFF;

// Leaves the slot pointing at freed memory, so the caller must null it and mark it empty at once.
void FreeRecord(Buffer_Vertex* buffer)
{
    delete buffer->m_pVB;
    MemoryManager::Free(buffer->m_pData);
    delete buffer;
}

// Vertices per piece of a list that is too large for one batch, by
// primitive type; 0 for the types that cannot be split.
int GroupOf(int primitive)
{
    // A piece must end on a whole primitive. Types whose neighbours share vertices, such as
    // strips, would lose primitives at each cut.
    switch (primitive) {
    case ePrim_PointList: return 1;
    case ePrim_LineList: return 2;
    case ePrim_TriangleList: return 3;
    default: return 0;
    }
}

void CopyToBatch(int primitive, Texture* texture, int format, const uint8_t* vertices, int count, int stride)
{
    void* room = Graphics::AllocVerts(ePrimType(primitive), texture, format, count);
    std::memcpy(room, vertices, size_t(count) * size_t(stride));
}

}  // namespace

int AllocBufferVertex(uint32_t size)
{
    VertexBufferTable& table = g_VertexBuffers;
    int id = table.m_free.LowestEmpty(0, table.m_Size, [&table](int i) { return table.m_pSlots[i] == nullptr; });
    if (id < 0) {
        id = g_VertexBuffers.m_Size;
        const int grown = g_VertexBuffers.m_Size == 0 ? kFirstTableSize : g_VertexBuffers.m_Size * 2;
        auto* slots = static_cast<Buffer_Vertex**>(MemoryManager::ReAlloc(
            g_VertexBuffers.m_pSlots, sizeof(Buffer_Vertex*) * size_t(grown), __FILE__, __LINE__, false));
        // The old table is still in force here, since the new pointer and size are stored only
        // after this test.
        if (slots == nullptr) return -1;
        for (int i = g_VertexBuffers.m_Size; i < grown; ++i) {
            slots[i] = nullptr;
            table.m_free.Mark(i);
        }
        g_VertexBuffers.m_pSlots = slots;
        g_VertexBuffers.m_Size = grown;
    }
    // A zero size still gets a one-byte block, so null can only mean that memory ran out;
    // m_Capacity stays 0. The slot is unmarked after this point, so a failure leaves it empty.
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(size > 0 ? size : 1, __FILE__, __LINE__, true));
    if (data == nullptr) return -1;
    auto* buffer = new Buffer_Vertex();
    buffer->m_pData = data;
    buffer->m_Capacity = size;
    g_VertexBuffers.m_pSlots[id] = buffer;
    table.m_free.Unmark(id);
    return id;
}

bool FreeBufferVertex(int id)
{
    Buffer_Vertex* buffer = GetBufferVertex(id);
    if (buffer == nullptr) return false;
    FreeRecord(buffer);
    g_VertexBuffers.m_pSlots[id] = nullptr;
    g_VertexBuffers.m_free.Mark(id);
    return true;
}

void InvalidateFrozenVBs()
{
    for (int id = 0; id < g_VertexBuffers.m_Size; ++id) {
        Buffer_Vertex* buffer = g_VertexBuffers.m_pSlots[id];
        if (buffer == nullptr) continue;
        // m_Frozen stays true, which is what makes the next submit rebuild the copy.
        delete buffer->m_pVB;
        buffer->m_pVB = nullptr;
    }
}

void ReleaseVertexBuffers()
{
    for (int id = 0; id < g_VertexBuffers.m_Size; ++id) {
        Buffer_Vertex* buffer = g_VertexBuffers.m_pSlots[id];
        if (buffer == nullptr || buffer->m_ReleaseCountdown <= 0) continue;
        // A countdown of 3 frees the buffer on the third call. Zero is tested only right after the
        // decrement, so a buffer resting at 0 is kept.
        if (--buffer->m_ReleaseCountdown == 0) FreeBufferVertex(id);
    }
}

// Overwrites m_pVB without deleting it, so the caller must drop an old copy first, as
// SubmitBufferVertex does.
int _FreezeBuffer(Buffer_Vertex* buffer)
{
    // Without a device there is no OpenGL to make a GPU buffer with.
    if (!g_GraphicsInitialised) {
        buffer->m_pVB = nullptr;
        buffer->m_Frozen = false;
        return -1;
    }
    auto* gpu = new VertexBuffer();
    gpu->Init(buffer->m_CommittedFormat, buffer->m_NumVerts, 0);
    if (!gpu->IsValid()) {
        delete gpu;
        buffer->m_pVB = nullptr;
        buffer->m_Frozen = false;
        return -1;
    }
    gpu->UpdateFromBuffer(buffer->m_pData, int(buffer->m_WritePos));
    buffer->m_pVB = gpu;
    buffer->m_Frozen = true;
    return 0;
}

bool GrowBufferVertex(Buffer_Vertex* buffer, uint32_t room)
{
    // Worked in 64 bits so that the sum cannot wrap: capacity 100 and room 12 give 100 + 50 + 12 =
    // 162.
    const uint64_t capacity = uint64_t(buffer->m_Capacity) + buffer->m_Capacity / 2 + room;
    if (capacity > kMaxCapacity) return false;
    auto* data = static_cast<uint8_t*>(MemoryManager::ReAlloc(buffer->m_pData, capacity, __FILE__, __LINE__, false));
    if (data == nullptr) return false;
    buffer->m_pData = data;
    buffer->m_Capacity = uint32_t(capacity);
    return true;
}

void SubmitBufferVertex(Buffer_Vertex* buffer, int primitive, Texture* texture)
{
    const int format = buffer->m_CommittedFormat;
    const VertexFormat* vf = GetVertexFormat(format);
    const int stride = vf != nullptr ? vf->m_ByteSize : 0;
    // Only whole vertices that lie inside the written bytes are drawn; an
    // empty format draws nothing.
    int count = 0;
    if (stride > 0) {
        const uint32_t present = buffer->m_WritePos / uint32_t(stride);
        // With a stride of 20, 50 written bytes hold 2 whole vertices, so an m_NumVerts of 3 is
        // cut to 2.
        count = buffer->m_NumVerts < 0 ? 0 : (uint32_t(buffer->m_NumVerts) < present ? buffer->m_NumVerts : int(present));
    }

    if (buffer->m_Frozen) {
        if (buffer->m_pVB == nullptr || !buffer->m_pVB->IsValid()) {
            delete buffer->m_pVB;
            buffer->m_pVB = nullptr;
            _FreezeBuffer(buffer);
        }
        Graphics::Flush();
        Graphics::DrawArrayFromVB(ePrimType(primitive), count, 0, format, texture, buffer->m_pVB);
        return;
    }
    if (count == 0) return;

    const int maxVerts = Graphics::GetMaxDynamicVertexCount();
    const int maxBytes = Graphics::GetMaxDynamicVertexSpace();
    if (int64_t(count) * stride < maxBytes && count < maxVerts) {
        CopyToBatch(primitive, texture, format, buffer->m_pData, count, stride);
        return;
    }
    const int group = GroupOf(primitive);
    int piece = maxBytes / stride < maxVerts ? maxBytes / stride : maxVerts;
    // With room for 1000 vertices, triangles go in pieces of 999, so that none is split between
    // two batches.
    if (group > 0) piece -= piece % group;
    if (group == 0 || piece == 0) {
        dbg_csol->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    for (int first = 0; first < count; first += piece) {
        const int n = count - first < piece ? count - first : piece;
        CopyToBatch(primitive, texture, format, buffer->m_pData + size_t(first) * size_t(stride), n, stride);
    }
}
