// Object definitions, their instance lists and the object table.
#include "Files/Object/Object_Main.h"

#include <cstdio>
#include <cstring>

#include "Platform/MemoryManager.h"

Hash<CObjectHV>* g_ObjectHash = nullptr;
int32_t g_ObjectNumber = 0;
int32_t g_DummyObjectIndex = -1;

namespace {

constexpr int kObjectBuckets = 512;
constexpr const char* kInternalObjectPrefix = "__ZTInternalObject__";

}  // namespace

// ---------------------------------------------------------------------------
// Instance lists

void CObjectInstanceList::Append(CInstance* instance)
{
    auto* node = static_cast<SInstanceListNode*>(
        MemoryManager::Alloc(sizeof(SInstanceListNode), __FILE__, __LINE__, true));
    if (node == nullptr) return;
    node->m_pInstance = instance;
    node->m_pNext = nullptr;
    node->m_pPrev = m_pLast;
    if (m_pLast != nullptr) m_pLast->m_pNext = node;
    else m_pFirst = node;
    m_pLast = node;
    ++m_Count;
}

bool CObjectInstanceList::Remove(const CInstance* instance)
{
    for (SInstanceListNode* node = m_pFirst; node != nullptr; node = node->m_pNext) {
        if (node->m_pInstance != instance) continue;
        if (node->m_pPrev != nullptr) node->m_pPrev->m_pNext = node->m_pNext;
        else m_pFirst = node->m_pNext;
        if (node->m_pNext != nullptr) node->m_pNext->m_pPrev = node->m_pPrev;
        else m_pLast = node->m_pPrev;
        MemoryManager::Free(node);
        --m_Count;
        return true;
    }
    return false;
}

void CObjectInstanceList::Clear()
{
    for (SInstanceListNode* node = m_pFirst; node != nullptr;) {
        SInstanceListNode* next = node->m_pNext;
        MemoryManager::Free(node);
        node = next;
    }
    m_pFirst = m_pLast = nullptr;
    m_Count = 0;
}

// ---------------------------------------------------------------------------
// Objects

CObjectHV::CObjectHV(int index)
    : m_pName(nullptr),
      m_pParent(nullptr),
      m_Flags(OBJECT_FLAG_VISIBLE),
      m_SpriteIndex(-1),
      m_Depth(0),
      m_ParentIndex(-1),
      m_MaskIndex(-1),
      m_ObjectIndex(index)
{
}

CObjectHV::~CObjectHV()
{
    ClearInstanceInfo();
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
}

void CObjectHV::Clear()
{
    m_Flags = OBJECT_FLAG_VISIBLE;
    m_SpriteIndex = -1;
    m_Depth = 0;
    m_ParentIndex = -1;
    m_MaskIndex = -1;
    m_pParent = nullptr;
    ClearInstanceInfo();
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
}

void CObjectHV::SetName(const char* name)
{
    MemoryManager::Free(m_pName);
    m_pName = (name != nullptr && name[0] != '\0') ? zt_strdup(name) : nullptr;
}

void CObjectHV::SetNameRef(char* name)
{
    if (name == m_pName) return;
    MemoryManager::Free(m_pName);
    m_pName = name;
}

void CObjectHV::ClearInstanceInfo()
{
    m_Instances.Clear();
    m_InstancesRecursive.Clear();
}

bool CObjectHV::IsDecendentOf(int object) const
{
    // A parent chain is never longer than the number of objects; the bound
    // keeps a damaged chain from looping.
    int steps = g_ObjectNumber;
    for (int parent = m_ParentIndex; parent >= 0 && steps-- > 0;) {
        const CObjectHV* ancestor = Object_Data(parent);
        if (ancestor == nullptr) return false;
        if (parent == object) return true;
        parent = ancestor->m_ParentIndex;
    }
    return false;
}

void CObjectHV::AddInstance(CInstance* instance)
{
    m_Instances.Append(instance);
    int steps = g_ObjectNumber + 1;
    for (CObjectHV* object = this; object != nullptr && steps-- > 0; object = object->m_pParent)
        object->m_InstancesRecursive.Append(instance);
}

void CObjectHV::RemoveInstance(CInstance* instance)
{
    m_Instances.Remove(instance);
    int steps = g_ObjectNumber + 1;
    for (CObjectHV* object = this; object != nullptr && steps-- > 0; object = object->m_pParent)
        object->m_InstancesRecursive.Remove(instance);
}

// ---------------------------------------------------------------------------
// The table

void Object_Init()
{
    FINALIZE_Object_Main();
    g_ObjectNumber = 0;
    g_ObjectHash = new Hash<CObjectHV>(kObjectBuckets);
}

int Object_Add()
{
    if (g_ObjectHash == nullptr) Object_Init();
    const int index = g_ObjectNumber;
    auto* object = new CObjectHV(index);
    char name[64];
    std::snprintf(name, sizeof name, "%s%d", kInternalObjectPrefix, index);
    object->SetName(name);
    g_ObjectHash->Insert(index, object);
    ++g_ObjectNumber;
    return index;
}

void CreateDummyObject() { g_DummyObjectIndex = Object_Add(); }

CObjectHV* Object_Data(int index)
{
    return g_ObjectHash != nullptr ? g_ObjectHash->Find(index) : nullptr;
}

bool Object_Exists(int index) { return Object_Data(index) != nullptr; }

const char* Object_Name(int index)
{
    const CObjectHV* object = Object_Data(index);
    return (object != nullptr && object->m_pName != nullptr) ? object->m_pName : "<undefined>";
}

int Object_Find(const char* name)
{
    if (g_ObjectHash == nullptr || name == nullptr) return -1;
    // Table order: buckets in order, each chain from its head.
    for (int bucket = 0; bucket <= g_ObjectHash->m_HashingMask; ++bucket) {
        for (HashNode<CObjectHV>* node = g_ObjectHash->m_pHashingTable[bucket].m_pFirst; node != nullptr;
             node = node->m_pNext) {
            const CObjectHV* object = node->m_pObj;
            if (object != nullptr && object->m_pName != nullptr && std::strcmp(object->m_pName, name) == 0)
                return node->m_ID;
        }
    }
    return -1;
}

bool Object_Delete(int index)
{
    if (g_ObjectHash == nullptr) return true;
    if (HashNode<CObjectHV>* node = g_ObjectHash->FindNode(index)) g_ObjectHash->DeleteNode(node, eDelete_Delete);
    return true;
}

void Object_ClearAllInstanceInfo()
{
    if (g_ObjectHash == nullptr) return;
    for (int bucket = 0; bucket <= g_ObjectHash->m_HashingMask; ++bucket)
        for (HashNode<CObjectHV>* node = g_ObjectHash->m_pHashingTable[bucket].m_pFirst; node != nullptr;
             node = node->m_pNext)
            if (node->m_pObj != nullptr) node->m_pObj->ClearInstanceInfo();
}

void FINALIZE_Object_Main()
{
    if (g_ObjectHash != nullptr) {
        if (g_DummyObjectIndex >= 0) Object_Delete(g_DummyObjectIndex);
        delete g_ObjectHash;  // destroys every object
        g_ObjectHash = nullptr;
    }
    g_DummyObjectIndex = -1;
    g_ObjectNumber = 0;
}
