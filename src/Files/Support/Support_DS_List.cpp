// Lists: growable arrays of values addressed by position. An element may own
// a nested map or list, which clearing or destroying the list destroys.
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/Mutex.h"

namespace {

constexpr int32_t kListVersion = 303;

// Longest list a position may grow a list to: positions come from scripts.
constexpr int64_t kMaxListLength = ARRAY_MAX_LENGTH;

int s_sortDirection = 1;

int FUNC_ListSort(const void* a, const void* b)
{
    return DS_Compare(*static_cast<const RValue*>(a), *static_cast<const RValue*>(b)) * s_sortDirection;
}

// Slots an append adds to a full list: 16, or an eighth once that is at least 17.
int32_t AddGrowth(int32_t capacity) { return capacity / 8 >= 17 ? capacity / 8 : 16; }

}  // namespace

CDS_List::CDS_List() : m_Serial(NextObjectSerial()) {}

CDS_List::~CDS_List()
{
    ReleaseElements(false);
    DS_ResizeSlots(m_pItems, 0);
    m_Capacity = 0;
    DS_DetachProxy(m_pProxy);
}

bool CDS_List::Reserve(int32_t slots)
{
    if (slots <= m_Capacity) return true;
    if (!DS_ResizeSlots(m_pItems, slots)) return false;
    m_Capacity = slots;
    return true;
}

void CDS_List::Add(RValue* value)
{
    const uint32_t kind = DS_Kind(value);
    if (!KindInSet(kind, KIND_MASK_REFERENCE) && kind != VALUE_ACCESSOR) {
        // A value that holds no reference is its bytes, marks included; the
        // slot past the end holds no reference either, so it is overwritten.
        if (m_Count == m_Capacity && !Reserve(m_Count + AddGrowth(m_Capacity))) return;
        // Word by word: callers have just written the value field by field,
        // and one wide read of those stores would wait for them to land.
        RValue* slot = &m_pItems[m_Count++];
        slot->v64 = value->v64;
        slot->flags = value->flags;
        slot->kind = value->kind;
        return;
    }
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_LIST, this);
    DS_StoreScope scope(m_pProxy);
    // The copy comes first: value may be an element that growing moves.
    RValue copy;
    DS_CopyValue(&copy, value);
    if (m_Count == m_Capacity) {
        if (!Reserve(m_Count + AddGrowth(m_Capacity))) {
            DS_FreeValue(&copy);
            return;
        }
    }
    DS_FreeValue(&m_pItems[m_Count]);
    m_pItems[m_Count++] = copy;
}

void CDS_List::Insert(int index, RValue* value)
{
    if (index < 0 || index > m_Count) return;
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_LIST, this);
    DS_StoreScope scope(m_pProxy);
    RValue copy;
    DS_CopyValue(&copy, value);
    if (m_Count >= m_Capacity && !Reserve(m_Count + 16)) {
        DS_FreeValue(&copy);
        return;
    }
    // The slot past the end holds no reference (real 0 or undefined), so it may be overwritten.
    DS_FreeValue(&m_pItems[m_Count]);
    std::memmove(m_pItems + index + 1, m_pItems + index, static_cast<size_t>(m_Count - index) * sizeof(RValue));
    m_pItems[index] = copy;
    ++m_Count;
}

RValue* CDS_List::Set(int index, RValue* value, RValue* old)
{
    if (index < 0) {
        ZTError("DS_LIST index is negative (%d)\n", index);
        return nullptr;
    }
    if (index >= kMaxListLength) {
        ZTError("DS_LIST index %d is beyond the largest list size of %d elements\n", index,
                static_cast<int>(kMaxListLength));
        return nullptr;
    }
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_LIST, this);
    DS_StoreScope scope(m_pProxy);
    RValue copy;
    DS_CopyValue(&copy, value);
    if (index >= m_Count) {
        if (index + 1 > m_Capacity && !Reserve(index + 1 + 16)) {
            DS_FreeValue(&copy);
            return nullptr;
        }
        m_Count = index + 1;
    }
    if (old != nullptr) DS_CopyOut(old, &m_pItems[index]);
    DS_FreeValue(&m_pItems[index]);
    m_pItems[index] = copy;
    return old;
}

void CDS_List::Replace(int index, RValue* value)
{
    if (index < 0 || index >= m_Count) return;
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_LIST, this);
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(&m_pItems[index], value);
}

void CDS_List::Delete(int index)
{
    if (index < 0 || index >= m_Count) return;
    DS_FreeValue(&m_pItems[index]);
    std::memmove(m_pItems + index, m_pItems + index + 1, static_cast<size_t>(m_Count - index - 1) * sizeof(RValue));
    MakeReal(&m_pItems[m_Count - 1], 0.0);
    --m_Count;
}

int CDS_List::Find(RValue* value)
{
    for (int32_t i = 0; i < m_Count; ++i)
        if (DS_Equal(m_pItems[i], *value)) return i;
    return -1;
}

void CDS_List::Sort(bool ascending)
{
    if (m_Count < 2) return;
    s_sortDirection = ascending ? 1 : -1;
    // qsort stays inside the array whatever the comparison answers; the
    // comparison has no consistent order across every pair of kinds.
    std::qsort(m_pItems, static_cast<size_t>(m_Count), sizeof(RValue), FUNC_ListSort);
}

void CDS_List::Shuffle()
{
    if (m_Count < 1) return;
    for (int64_t n = int64_t{m_Count} * 8; n > 0; --n) {
        const uint32_t i = ZTRandom(m_Count);
        const uint32_t j = ZTRandom(m_Count);
        const RValue t = m_pItems[i];
        m_pItems[i] = m_pItems[j];
        m_pItems[j] = t;
    }
}

void CDS_List::Clear() { ReleaseElements(true); }

void CDS_List::ReleaseElements(bool clearing)
{
    DS_AutoMutex lock;
    if (m_Clearing) return;
    m_Clearing = true;
    // Elements are taken out one by one, so what a nested destroy reaches
    // never sees an element twice. A list being destroyed leaves the slots of
    // plain values as they are: nothing reads them before the storage goes.
    for (int32_t i = 0; i < m_Count; ++i) {
        RValue* item = &m_pItems[i];
        if (item->kind & (KIND_MARK_DS_MAP | KIND_MARK_DS_LIST)) DS_DestroyNested(item);
        else if (clearing || KindInSet(item->kind, KIND_MASK_REFERENCE)) DS_ClearValue(item);
    }
    m_Count = 0;
    m_Clearing = false;
    DS_DetachProxy(m_pProxy);
}

void CDS_List::Assign(CDS_List* source)
{
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < m_Capacity; ++i) DS_FreeValue(&m_pItems[i]);
    if (!DS_ResizeSlots(m_pItems, source->m_Capacity)) {
        m_Count = 0;
        return;
    }
    m_Capacity = source->m_Capacity;
    m_Count = source->m_Count;
    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_LIST, this);
    DS_StoreScope scope(m_pProxy);
    // The copy holds plain ids: only the source owns its nested structures.
    for (int32_t i = 0; i < m_Capacity; ++i) DS_CopyOut(&m_pItems[i], &source->m_pItems[i]);
}

bool CDS_List::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    DS_MarkChildren(m_pItems, m_Count, bits, numSlots);
    return true;
}

void CDS_List::Add4GC(CGCGeneration* generation) { DS_AddRoots(m_pItems, m_Count, generation); }
void CDS_List::AddGCRefs(ZTObjectBase* holder) { DS_AddGCRefs(m_pItems, m_Count, holder); }

char* CDS_List::WriteToString()
{
    CStream stream;
    stream.WriteInteger(kListVersion);
    stream.WriteInteger(m_Count);
    for (int32_t i = 0; i < m_Count; ++i) WriteValue(&stream, &m_pItems[i]);
    return DS_StreamText(stream);
}

bool CDS_List::ReadFromString(const char* text, bool legacy)
{
    CStream stream;
    stream.ConvertFromString(text);
    const int32_t version = stream.ReadInteger();
    if (version != kListVersion && version != kListVersion - 1 && version != kListVersion - 2) return false;
    const int mode = DS_ReadModeOf(version, legacy);
    const int32_t count = DS_BoundCount(stream, stream.ReadInteger(), 4);
    Clear();
    // After the clear every slot holds nothing counted, so the storage may shrink.
    if (!DS_ResizeSlots(m_pItems, count)) return false;
    m_Capacity = count;
    for (int32_t i = 0; i < count; ++i) DS_ReadInto(&m_pItems[i], stream, mode, m_pProxy, DS_KIND_LIST, this);
    m_Count = count;
    return true;
}
