/*
 * Keeps the registry of vertex formats, packs elements into a format and swaps the byte order of
 * vertex data. A format is filled through Add, then handed to AddVertexFormat, after which the
 * registry deletes it. Lookups go through a one-entry cache that has to be cleared whenever the
 * format it points to is freed.
 */
#include "Files/Graphics/Graphics_VertexFormat.h"

#include <utility>

#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// Ids are never reused over the program's life.
int g_VertexFormatCounter = 0;
Hash<VertexFormat> g_VertexFormats(128);
VertexFormat* g_pLastFoundFormat = nullptr;

// Reverses the four bytes of a word whose bytes may wrap round the buffer's end.
void SwapWord(uint8_t* data, int64_t at, int64_t size)
{
    // A size of 0 turns wrapping off. With size 16 and a word at 14, the four bytes are 14, 15, 0
    // and 1.
    auto byte = [&](int64_t i) -> uint8_t& { return data[size > 0 ? (at + i) % size : at + i]; };
    std::swap(byte(0), byte(3));
    std::swap(byte(1), byte(2));
}

}  // namespace

VertexFormat* g_NewFormat = nullptr;
uint32_t g_FormatBit = 0;
VertexFormat* g_ActiveVertexFormat = nullptr;

VertexFormat::~VertexFormat()
{
    MemoryManager::Free(m_pElements);
    MemoryManager::Free(m_pNative);
}

int VertexFormat::GetTypeSize(int type)
{
    switch (type) {
    case eVT_Float1: return 4;
    case eVT_Float2: return 8;
    case eVT_Float3: return 12;
    case eVT_Float4: return 16;
    case eVT_Colour:
    case eVT_UByte4: return 4;
    default: return 0;
    }
}

// Counts 32-bit words, not components: a colour is one word although it has four bytes.
// EndianSwapBuffer relies on this to step through an element.
int VertexFormat::GetNumElementsInType(int type)
{
    switch (type) {
    case eVT_Float1: return 1;
    case eVT_Float2: return 2;
    case eVT_Float3: return 3;
    case eVT_Float4: return 4;
    case eVT_Colour:
    case eVT_UByte4: return 1;
    default: return 0;
    }
}

int VertexFormat::GetElementSizeInType(int type) { return type >= eVT_Float1 && type <= eVT_UByte4 ? 4 : 0; }

void VertexFormat::Add(int type, int usage, uint32_t bit)
{
    m_pElements = static_cast<VertexElement*>(MemoryManager::ReAlloc(
        m_pElements, sizeof(VertexElement) * size_t(m_NumElements + 1), __FILE__, __LINE__, false));
    // The byte size so far is the new element's offset, so it must be read before it grows below.
    // A Float3 followed by a colour gets offsets 0 and 12 and a stride of 16.
    m_pElements[m_NumElements++] = {m_ByteSize, type, usage, bit};
    m_CombinedBits |= bit;
    m_ByteSize += GetTypeSize(type);
    m_UsageMask |= 1u << (unsigned(usage) & 31);
}

VertexFormat* GetVertexFormat(int id)
{
    if (g_pLastFoundFormat != nullptr && g_pLastFoundFormat->m_ID == id) return g_pLastFoundFormat;
    // A miss stores null in the cache, which the test above treats as empty.
    g_pLastFoundFormat = g_VertexFormats.Find(id);
    return g_pLastFoundFormat;
}

bool VertexFormatExists(int id) { return GetVertexFormat(id) != nullptr; }

VertexFormat* AddVertexFormat(VertexFormat* format)
{
    if (format == nullptr) return nullptr;
    // The first format gets 0x1000000 and the next 0x1000001.
    format->m_ID = g_VertexFormatCounter++ | VERTEX_FORMAT_USER_BIT;
    g_VertexFormats.Insert(format->m_ID, format);
    return format;
}

void DeleteVertexFormat(VertexFormat* format)
{
    if (format == nullptr) return;
    if (g_pLastFoundFormat == format) g_pLastFoundFormat = nullptr;
    HashNode<VertexFormat>* node = g_VertexFormats.FindNode(format->m_ID);
    // Only the object registered under this id is deleted; a format that was never registered is
    // left to its owner.
    if (node == nullptr || node->m_pObj != format) return;
    g_VertexFormats.DeleteNode(node, eDelete_Delete);
}

void VertexFormat::EndianSwapBuffer(uint8_t* data, int count, int start, int size, bool wrap) const
{
    if (data == nullptr || count <= 0 || start < 0 || (size < 0 && wrap)) return;
    const int64_t stride = m_ByteSize;
    if (stride <= 0) return;
    int64_t n = count;
    bool modulo = false;
    if (!wrap) {
        // Only whole vertices that fit are swapped: size 100, start 10 and stride 24 leave room
        // for (100 - 10) / 24 = 3.
        if (size >= 0 && start + n * stride > size) n = (int64_t(size) - start) / stride;
    } else {
        if (size == 0) return;
        // Going round the buffer more than once would swap some words twice and so undo them.
        if (n > size / stride) n = size / stride;
        modulo = start + n * stride > size;
    }
    // With size 48, stride 16, start 40 and count 2, the vertices begin at 40 and at (40 + 16) %
    // 48 = 8.
    int64_t at = modulo ? start % size : start;
    for (int64_t v = 0; v < n; ++v) {
        for (int e = 0; e < m_NumElements; ++e) {
            const VertexElement& element = m_pElements[e];
            const int words = GetNumElementsInType(element.m_Type);
            for (int w = 0; w < words; ++w)
                SwapWord(data, at + element.m_Offset + 4 * w, modulo ? size : 0);
        }
        at = modulo ? (at + stride) % size : at + stride;
    }
}

void VertexFormat_Set(VertexFormat* format) { g_ActiveVertexFormat = format; }

void FINALIZE_VertexFormats()
{
    Graphics::Flush();
    // The mask is the last bucket's index, hence the inclusive bound. This pass needs the formats
    // alive, so it comes before Clear deletes them.
    for (int b = 0; b <= g_VertexFormats.m_HashingMask; ++b)
        for (HashNode<VertexFormat>* n = g_VertexFormats.m_pHashingTable[b].m_pFirst; n != nullptr; n = n->m_pNext)
            FreeVertexFormat(n->m_pObj);
    g_VertexFormats.Clear(eDelete_Delete);
    g_pLastFoundFormat = nullptr;
}

void ClearVertexFormats()
{
    FINALIZE_VertexFormats();
    g_ActiveVertexFormat = nullptr;
    // The format under construction is deleted separately, so it must not also be in the registry,
    // which has just deleted its own.
    delete g_NewFormat;
    g_NewFormat = nullptr;
    g_FormatBit = 0;
}
