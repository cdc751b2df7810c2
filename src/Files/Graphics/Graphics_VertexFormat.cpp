#include "Files/Graphics/Graphics_VertexFormat.h"

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// Ids are never reused over the program's life.
int g_VertexFormatCounter = 0;
Hash<VertexFormat> g_VertexFormats(128);
VertexFormat* g_pLastFoundFormat = nullptr;

}  // namespace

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
    m_pElements[m_NumElements++] = {m_ByteSize, type, usage, bit};
    m_CombinedBits |= bit;
    m_ByteSize += GetTypeSize(type);
    m_UsageMask |= 1u << (unsigned(usage) & 31);
}

VertexFormat* GetVertexFormat(int id)
{
    if (g_pLastFoundFormat != nullptr && g_pLastFoundFormat->m_ID == id) return g_pLastFoundFormat;
    g_pLastFoundFormat = g_VertexFormats.Find(id);
    return g_pLastFoundFormat;
}

bool VertexFormatExists(int id) { return GetVertexFormat(id) != nullptr; }

VertexFormat* AddVertexFormat(VertexFormat* format)
{
    if (format == nullptr) return nullptr;
    format->m_ID = g_VertexFormatCounter++ | VERTEX_FORMAT_USER_BIT;
    g_VertexFormats.Insert(format->m_ID, format);
    return format;
}

void DeleteVertexFormat(VertexFormat* format)
{
    if (format == nullptr) return;
    if (g_pLastFoundFormat == format) g_pLastFoundFormat = nullptr;
    HashNode<VertexFormat>* node = g_VertexFormats.FindNode(format->m_ID);
    if (node == nullptr || node->m_pObj != format) return;
    g_VertexFormats.DeleteNode(node, eDelete_Delete);
}
