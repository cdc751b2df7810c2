// Priority queues: unordered pairs of a value and a priority. Searches for
// the smallest or largest priority scan linearly; a deletion fills the hole
// with the last pair.
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"

namespace {

// Written at the head of every saved queue. The reader also takes the two numbers below it, 501
// and 502, so raising this one shifts that range.
constexpr int32_t kPriorityVersion = 503;

}  // namespace

CDS_Priority::~CDS_Priority()
{
    Clear();
    DS_DetachProxy(m_pProxy);
}

void CDS_Priority::Add(RValue* value, RValue* priority)
{
    // The proxy has to exist before the store scope below is built from it, and either half of the
    // pair can call for one.
    if (DS_NeedsProxy(value) || DS_NeedsProxy(priority)) DS_EnsureProxy(m_pProxy, DS_KIND_PRIORITY, this);
    if (m_Count >= m_ValueCapacity) {
        // Both arrays grow together in steps of 16 beyond the count: the first pair makes room for
        // 16, and the 17th for 32.
        const int32_t capacity = m_Count + 16;
        if (!DS_ResizeSlots(m_pValues, capacity)) return;
        m_ValueCapacity = capacity;
        if (!DS_ResizeSlots(m_pPriorities, capacity)) return;
        m_PriorityCapacity = capacity;
    }
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(&m_pValues[m_Count], value);
    DS_SetValue(&m_pPriorities[m_Count], priority);
    ++m_Count;
}

// Gives the lowest index holding an equal value, or -1. Add does not look for duplicates, so a
// value can sit in several pairs, and Change, Find and Delete then act on just the first one
// found.
int CDS_Priority::FindIndex(RValue* value)
{
    for (int32_t i = 0; i < m_Count; ++i)
        if (DS_Equal(m_pValues[i], *value)) return i;
    return -1;
}

// Only the priority is replaced and the pair keeps its index, which matters for ties. An absent
// value changes nothing and is not added.
void CDS_Priority::Change(RValue* value, RValue* priority)
{
    const int i = FindIndex(value);
    if (i < 0) return;
    if (DS_NeedsProxy(priority)) DS_EnsureProxy(m_pProxy, DS_KIND_PRIORITY, this);
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(&m_pPriorities[i], priority);
}

RValue* CDS_Priority::Find(RValue* value)
{
    const int i = FindIndex(value);
    return i >= 0 ? &m_pPriorities[i] : nullptr;
}

// The index must lie below the count, as it isn't checked here. Removing index 1 from a, b, c, d
// leaves a, d, c, so indexes found earlier no longer hold, and the order among equal priorities
// can change.
void CDS_Priority::RemoveAt(int index)
{
    DS_FreeValue(&m_pValues[index]);
    DS_FreeValue(&m_pPriorities[index]);
    const int32_t last = m_Count - 1;
    if (index != last) {
        m_pValues[index] = m_pValues[last];
        m_pPriorities[index] = m_pPriorities[last];
        // The pair was moved by plain assignment, so the last slot still names the same
        // references. Overwriting it with a number, without freeing it, leaves one owner;
        // otherwise Clear, which frees spare slots too, would release them twice.
        MakeReal(&m_pValues[last], 0.0);
        MakeReal(&m_pPriorities[last], 0.0);
    }
    --m_Count;
}

void CDS_Priority::Delete(RValue* value)
{
    const int i = FindIndex(value);
    if (i >= 0) RemoveAt(i);
}

// Index of the smallest (sign -1) or largest (sign 1) priority; ties keep the
// lower index, and "not comparable" (-2) counts as smaller.
int CDS_Priority::Select(int sign)
{
    // For priorities 3, 1, 1, 5 the smallest is at index 1, as the equal one at 2 does not replace
    // it, and the largest is at 3. An empty queue would also give 0, so callers check the count
    // first.
    int m = 0;
    for (int32_t i = 1; i < m_Count; ++i) {
        const int c = DS_Compare(m_pPriorities[i], m_pPriorities[m]);
        if (sign < 0 ? c < 0 : c > 0) m = i;
    }
    return m;
}

// The result points into the value array itself, so it should not be kept across a change to the
// queue.
RValue* CDS_Priority::FindMin() { return m_Count > 0 ? &m_pValues[Select(-1)] : nullptr; }
RValue* CDS_Priority::FindMax() { return m_Count > 0 ? &m_pValues[Select(1)] : nullptr; }

void CDS_Priority::DeleteMin(RValue* out)
{
    // An empty queue thus answers with the number 0.
    MakeReal(out, 0.0);
    if (m_Count <= 0) return;
    const int m = Select(-1);
    // The value is copied out before the removal, which frees that slot and may move another pair
    // into it.
    DS_CopyOut(out, &m_pValues[m]);
    RemoveAt(m);
}

void CDS_Priority::DeleteMax(RValue* out)
{
    MakeReal(out, 0.0);
    if (m_Count <= 0) return;
    const int m = Select(1);
    DS_CopyOut(out, &m_pValues[m]);
    RemoveAt(m);
}

void CDS_Priority::Clear()
{
    m_Count = 0;
    // Runs over the capacity and not the count, so the spare slots past the last pair are released
    // as well. Each array goes by its own capacity.
    for (int32_t i = 0; i < m_ValueCapacity; ++i) DS_FreeValue(&m_pValues[i]);
    for (int32_t i = 0; i < m_PriorityCapacity; ++i) DS_FreeValue(&m_pPriorities[i]);
    DS_ResizeSlots(m_pValues, 0);
    DS_ResizeSlots(m_pPriorities, 0);
    m_ValueCapacity = 0;
    m_PriorityCapacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Priority::Assign(CDS_Priority* source)
{
    // Copying from itself would free the very values it is about to copy.
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    // A source with a proxy may hold values that need one, so this queue gets its own before any
    // are stored.
    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_PRIORITY, this);
    for (int32_t i = 0; i < m_ValueCapacity; ++i) DS_FreeValue(&m_pValues[i]);
    for (int32_t i = 0; i < m_PriorityCapacity; ++i) DS_FreeValue(&m_pPriorities[i]);
    m_Count = 0;
    if (!DS_ResizeSlots(m_pValues, source->m_ValueCapacity)) return;
    m_ValueCapacity = source->m_ValueCapacity;
    if (!DS_ResizeSlots(m_pPriorities, source->m_PriorityCapacity)) return;
    m_PriorityCapacity = source->m_PriorityCapacity;
    m_Count = source->m_Count;
    DS_StoreScope scope(m_pProxy);
    // Spare slots are copied along with the used ones, so both queues end with the same capacity
    // and the same pair order, and ties resolve alike.
    for (int32_t i = 0; i < m_ValueCapacity; ++i) DS_CopyValue(&m_pValues[i], &source->m_pValues[i]);
    for (int32_t i = 0; i < m_PriorityCapacity; ++i) DS_CopyValue(&m_pPriorities[i], &source->m_pPriorities[i]);
}

bool CDS_Priority::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    // Marking stops at the count, as slots past it belong to no pair.
    DS_MarkChildren(m_pValues, m_Count, bits, numSlots);
    DS_MarkChildren(m_pPriorities, m_Count, bits, numSlots);
    return true;
}

void CDS_Priority::Add4GC(CGCGeneration* generation)
{
    DS_AddRoots(m_pValues, m_Count, generation);
    DS_AddRoots(m_pPriorities, m_Count, generation);
}

void CDS_Priority::AddGCRefs(ZTObjectBase* holder)
{
    DS_AddGCRefs(m_pValues, m_Count, holder);
    DS_AddGCRefs(m_pPriorities, m_Count, holder);
}

char* CDS_Priority::WriteToString()
{
    CStream stream;
    stream.WriteInteger(kPriorityVersion);
    stream.WriteInteger(m_Count);
    // All priorities come before all values, and the reader depends on that order: the pairs (a,
    // 1) and (b, 2) are written as 503, 2, 1, 2, a, b.
    for (int32_t i = 0; i < m_Count; ++i) WriteValue(&stream, &m_pPriorities[i]);
    for (int32_t i = 0; i < m_Count; ++i) WriteValue(&stream, &m_pValues[i]);
    return DS_StreamText(stream);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy)
{
    CStream stream;
    stream.ConvertFromString(text);
    const int32_t version = stream.ReadInteger();
    // An unknown version is refused before anything is cleared, so the queue keeps its old pairs.
    if (version != kPriorityVersion && version != kPriorityVersion - 1 && version != kPriorityVersion - 2)
        return false;
    const int mode = DS_ReadModeOf(version, legacy);
    // Two records of at least four bytes each per pair.
    const int32_t count = DS_BoundCount(stream, stream.ReadInteger(), 8);
    Clear();
    if (!DS_ResizeSlots(m_pValues, count) || !DS_ResizeSlots(m_pPriorities, count)) {
        DS_ResizeSlots(m_pValues, 0);
        return false;
    }
    m_ValueCapacity = count;
    m_PriorityCapacity = count;
    for (int32_t i = 0; i < count; ++i)
        DS_ReadInto(&m_pPriorities[i], stream, mode, m_pProxy, DS_KIND_PRIORITY, this);
    for (int32_t i = 0; i < count; ++i) DS_ReadInto(&m_pValues[i], stream, mode, m_pProxy, DS_KIND_PRIORITY, this);
    // The count stays 0 until both arrays are filled, so code that goes by it never meets a
    // half-read pair. Capacity equals the count here, so the next Add grows the arrays: 3 pairs
    // read lead to room for 19.
    m_Count = count;
    return true;
}
