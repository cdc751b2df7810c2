// Stacks (last in, first out) and queues (first in, first out).
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"

namespace {

// The hundreds tell the two kinds apart, so a queue refuses stack text (103) and a stack refuses
// queue text (203). The last two digits select the reading mode in DS_ReadModeOf.
constexpr int32_t kStackVersion = 103;
constexpr int32_t kQueueVersion = 203;

inline bool AcceptedVersion(int32_t version, int32_t current)
{
    return version == current || version == current - 1 || version == current - 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stack

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(RValue* value)
{
    if (value == nullptr) {
        ZTAssertFailed("val != NULL", __FILE__, __LINE__);
        return;
    }
    // A full stack of 16 slots grows to 32. m_Capacity changes only after the resize has
    // succeeded, so running out of memory drops the push and leaves the stack as it was.
    if (m_Count >= m_Capacity) {
        if (!DS_ResizeSlots(m_pItems, m_Count + 16)) return;
        m_Capacity = m_Count + 16;
    }
    // The proxy has to exist before the scope below reads m_pProxy, or it would not be named as
    // the holder of the reference being stored.
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_STACK, this);
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(&m_pItems[m_Count], value);
    ++m_Count;
}

bool CDS_Stack::Pop(RValue* out)
{
    if (m_Count <= 0) return false;
    // The reference moves to out by plain assignment, and the slot is overwritten without a
    // release, so the count stays right. out is overwritten as well: a value it still held would
    // not be released.
    --m_Count;
    *out = m_pItems[m_Count];
    MakeReal(&m_pItems[m_Count], 0.0);
    return true;
}

RValue* CDS_Stack::Top() { return m_Count > 0 ? &m_pItems[m_Count - 1] : nullptr; }

void CDS_Stack::Clear()
{
    for (int32_t i = 0; i < m_Capacity; ++i) DS_ClearValue(&m_pItems[i]);
    m_Count = 0;
    m_Capacity = 0;
    DS_ResizeSlots(m_pItems, 0);
    DS_DetachProxy(m_pProxy);
}

void CDS_Stack::Assign(CDS_Stack* source)
{
    if (source == nullptr || source == this) return;
    // Leaves the real 0 in each slot, because DS_CopyValue below writes over its destination
    // without releasing it. Slots gained by the resize are zeroed and meet the same rule.
    for (int32_t i = 0; i < m_Capacity; ++i) DS_FreeValue(&m_pItems[i]);
    if (!DS_ResizeSlots(m_pItems, source->m_Capacity)) return;
    m_Capacity = source->m_Capacity;
    m_Count = source->m_Count;
    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_STACK, this);
    DS_StoreScope scope(m_pProxy);
    for (int32_t i = 0; i < m_Capacity; ++i) DS_CopyValue(&m_pItems[i], &source->m_pItems[i]);
}

bool CDS_Stack::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    DS_MarkChildren(m_pItems, m_Count, bits, numSlots);
    return true;
}

void CDS_Stack::Add4GC(CGCGeneration* generation) { DS_AddRoots(m_pItems, m_Count, generation); }
void CDS_Stack::AddGCRefs(ZTObjectBase* holder) { DS_AddGCRefs(m_pItems, m_Count, holder); }

char* CDS_Stack::WriteToString()
{
    CStream stream;
    stream.WriteInteger(kStackVersion);
    stream.WriteInteger(m_Count);
    for (int32_t i = 0; i < m_Count; ++i) WriteValue(&stream, &m_pItems[i]);
    return DS_StreamText(stream);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy)
{
    CStream stream;
    stream.ConvertFromString(text);
    const int32_t version = stream.ReadInteger();
    // Tested before Clear, so text with a refused version leaves the present contents alone. A
    // failed resize comes after the clear and leaves an empty stack.
    if (!AcceptedVersion(version, kStackVersion)) return false;
    const int mode = DS_ReadModeOf(version, legacy);
    // A record takes at least the four bytes of its kind, so a count of 1000 with 40 bytes left is
    // cut to 10.
    const int32_t count = DS_BoundCount(stream, stream.ReadInteger(), 4);
    Clear();
    if (!DS_ResizeSlots(m_pItems, count)) return false;
    m_Capacity = count;
    for (int32_t i = 0; i < count; ++i) DS_ReadInto(&m_pItems[i], stream, mode, m_pProxy, DS_KIND_STACK, this);
    m_Count = count;
    return true;
}

// ---------------------------------------------------------------------------
// Queue

CDS_Queue::~CDS_Queue()
{
    Clear();
    DS_ResizeSlots(m_pItems, 0);
    m_Allocated = 0;
}

bool CDS_Queue::Reserve(int32_t slots)
{
    // Slots past the capacity hold nothing but what a clear left (undefined).
    if (!DS_ResizeSlots(m_pItems, slots)) return false;
    m_Allocated = slots;
    m_Capacity = slots;
    return true;
}

void CDS_Queue::Enqueue(RValue* value)
{
    if (value == nullptr) return;
    // Slots are filled onward with no wrap-around, so room is judged by m_Tail and not by the
    // number of elements. After a clear the capacity is 0, and the first value resizes the kept
    // block to 16 slots.
    if (m_Tail >= m_Capacity && !Reserve(m_Tail + 16)) return;
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_QUEUE, this);
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(&m_pItems[m_Tail], value);
    ++m_Tail;
}

bool CDS_Queue::Dequeue(RValue* out)
{
    if (m_Head >= m_Tail) return false;
    const int32_t h = m_Head;
    *out = m_pItems[h];
    MakeReal(&m_pItems[h], 0.0);
    m_Head = h + 1;
    // Compaction: fewer than h elements remain, so the move never overlaps slot h.
    if (h >= 16 && h >= m_Tail / 2) {
        // With h = 20 and m_Tail = 40, 19 elements remain: slots 21 to 39 move to 0 to 18, and the
        // queue goes on with head 0 and tail 19. The bytes move without a change of reference
        // counts, so the old slots are overwritten and not released.
        const int32_t remaining = m_Tail - (h + 1);
        if (remaining > 0) std::memcpy(m_pItems, m_pItems + h + 1, static_cast<size_t>(remaining) * sizeof(RValue));
        for (int32_t i = h + 1; i < m_Tail; ++i)
            if (i >= remaining) MakeReal(&m_pItems[i], 0.0);
        m_Tail = remaining;
        m_Head = 0;
    }
    return true;
}

RValue* CDS_Queue::Head() { return m_Head < m_Tail ? &m_pItems[m_Head] : nullptr; }
RValue* CDS_Queue::Tail() { return m_Head < m_Tail ? &m_pItems[m_Tail - 1] : nullptr; }

void CDS_Queue::Clear()
{
    m_Head = 0;
    m_Tail = 0;
    // Runs to m_Allocated, since m_Capacity reads 0 after an earlier clear although the block is
    // still there.
    for (int32_t i = 0; i < m_Allocated; ++i) DS_ClearValue(&m_pItems[i]);
    m_Capacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Queue::Assign(CDS_Queue* source)
{
    if (source == nullptr || source == this) return;
    for (int32_t i = 0; i < m_Allocated; ++i) DS_FreeValue(&m_pItems[i]);
    if (!Reserve(source->m_Capacity)) return;
    m_Tail = source->m_Tail;
    m_Head = source->m_Head;
    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_QUEUE, this);
    DS_StoreScope scope(m_pProxy);
    for (int32_t i = 0; i < m_Capacity; ++i) DS_CopyValue(&m_pItems[i], &source->m_pItems[i]);
}

bool CDS_Queue::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    DS_MarkChildren(m_pItems + m_Head, m_Tail - m_Head, bits, numSlots);
    return true;
}

void CDS_Queue::Add4GC(CGCGeneration* generation) { DS_AddRoots(m_pItems + m_Head, m_Tail - m_Head, generation); }
void CDS_Queue::AddGCRefs(ZTObjectBase* holder) { DS_AddGCRefs(m_pItems + m_Head, m_Tail - m_Head, holder); }

char* CDS_Queue::WriteToString()
{
    CStream stream;
    stream.WriteInteger(kQueueVersion);
    stream.WriteInteger(m_Tail);
    stream.WriteInteger(m_Head);
    stream.WriteInteger(m_Capacity);
    // Slots before the head and after the tail are written too, so the stored head and tail still
    // work as slot indexes when the text is read back.
    for (int32_t i = 0; i < m_Capacity; ++i) WriteValue(&stream, &m_pItems[i]);
    return DS_StreamText(stream);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy)
{
    CStream stream;
    stream.ConvertFromString(text);
    const int32_t version = stream.ReadInteger();
    if (!AcceptedVersion(version, kQueueVersion)) return false;
    const int mode = DS_ReadModeOf(version, legacy);
    int32_t tail = stream.ReadInteger();
    int32_t head = stream.ReadInteger();
    const int32_t capacity = DS_BoundCount(stream, stream.ReadInteger(), 4);
    // The elements must lie inside the slots read: 0 <= head <= tail <= capacity.
    if (tail < 0) tail = 0;
    // The tail is settled first because the head is limited by it. Head 12, tail 10 and capacity 8
    // give tail 8 and then head 8, an empty queue.
    if (tail > capacity) tail = capacity;
    if (head < 0) head = 0;
    if (head > tail) head = tail;
    Clear();
    if (!Reserve(capacity)) return false;
    for (int32_t i = 0; i < capacity; ++i) DS_ReadInto(&m_pItems[i], stream, mode, m_pProxy, DS_KIND_QUEUE, this);
    m_Tail = tail;
    m_Head = head;
    return true;
}
