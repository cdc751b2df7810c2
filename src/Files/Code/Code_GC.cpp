// Collector heap: slot table, generations, write barrier, context stack and
// the marking queue.
#include "Files/Code/Code_GC.h"

#include <cstdlib>
#include <cstring>

#include "Files/Instance/ObjectBase.h"

// The collector's own tables use the C allocator: they are built during static
// initialisation, before the memory manager may exist, and live until exit.
namespace {

// Keeps the collector's books: slots for objects, root sets per generation, the write barrier, a
// context stack and a queue of objects to mark. After a reference is stored,
// DeterminePotentialRoot roots a younger target in its generation and, during a collection, queues
// it when the marker could miss it. The slot range, mark counter and collecting generation are
// globals read by slot allocation, barrier and queue filters alike, so they must be set
// consistently before objects are made or linked during a collection. Tables grow through
// GrowArray, which aborts when memory runs out, so its callers need no null check.
template <typename T> T* GrowArray(T* array, size_t count)
{
    void* grown = std::realloc(array, count * sizeof(T));
    if (grown == nullptr) std::abort();
    return static_cast<T*>(grown);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slot table

template <typename T> ZTSlot<T>::ZTSlot(int32_t capacity)
    : m_slots(nullptr), m_capacity(0), m_count(0), m_hint(0), m_freeStack(nullptr), m_freeCount(0)
{
    // Zero or a negative capacity becomes 1, so both allocations have a real size.
    m_capacity = capacity > 0 ? capacity : 1;
    m_slots = static_cast<T**>(std::calloc(static_cast<size_t>(m_capacity), sizeof(T*)));
    m_freeStack = static_cast<int32_t*>(std::malloc(static_cast<size_t>(m_capacity) * sizeof(int32_t)));
    if (m_slots == nullptr || m_freeStack == nullptr) std::abort();
    // Needed before first use, because the free stack comes from malloc with undefined contents.
    reset();
}

template <typename T> ZTSlot<T>::~ZTSlot()
{
    std::free(m_slots);
    std::free(m_freeStack);
    m_slots = nullptr;
    m_freeStack = nullptr;
    m_capacity = m_count = m_freeCount = 0;
}

// Empties the table but keeps its capacity, and leaves the objects themselves alone. With capacity
// 4 the free stack reads 3, 2, 1, 0 from the bottom, so the first pop gives 0.
template <typename T> void ZTSlot<T>::reset()
{
    std::memset(m_slots, 0, static_cast<size_t>(m_capacity) * sizeof(T*));
    // Highest index at the bottom of the stack, so index 0 is taken first.
    for (int32_t i = 0; i < m_capacity; ++i) m_freeStack[i] = m_capacity - 1 - i;
    m_freeCount = m_capacity;
    m_count = 0;
    m_hint = 0;
}

// Grows if needed, then pops the free stack, and scans the table only when the stack yields
// nothing usable. The object is not told its slot; the caller has to keep the returned index.
template <typename T> int ZTSlot<T>::allocSlot(T* object)
{
    const int32_t start = g_GCrangestart;
    const int32_t end = g_GCrangeend;
    // With start and end equal this is 0, and the table then grows only when it is full.
    const int32_t busy = end - start;

    // Keep more than `busy` slots free so a slot outside the range being
    // collected always exists: inside it, an unmarked slot means garbage.
    if (m_count >= m_capacity - busy) {
        const int32_t oldCapacity = m_capacity;
        // Computed in 64 bits so the multiplication cannot overflow. With capacity 100 and 40
        // slots in the range, growth starts at 60 objects and gives (100 + 40) * 3 / 2 = 210.
        const int32_t newCapacity = static_cast<int32_t>((static_cast<int64_t>(oldCapacity) + busy) * 3 / 2);
        m_slots = GrowArray(m_slots, static_cast<size_t>(newCapacity));
        for (int32_t i = oldCapacity; i < newCapacity; ++i) m_slots[i] = nullptr;
        m_freeStack = GrowArray(m_freeStack, static_cast<size_t>(newCapacity));
        // Pushed from high to low so the lowest new index is popped first: growth from 100 to 150
        // pushes 149 down to 100. The count test matters because stale entries may still occupy
        // the stack.
        for (int32_t i = newCapacity - 1; i >= oldCapacity && m_freeCount < newCapacity; --i)
            m_freeStack[m_freeCount++] = i;
        m_capacity = newCapacity;
    }

    const int32_t capacity = m_capacity;
    int32_t found = -1;
    while (m_freeCount > 0) {
        const int32_t index = m_freeStack[--m_freeCount];
        // A popped index can lie in the range being collected, or its slot may have been refilled
        // by a scan. Such an entry is dropped, and a free slot lost this way can be found again by
        // a later scan.
        if (index >= 0 && index < capacity && (index < start || index >= end) && m_slots[index] == nullptr) {
            found = index;
            break;
        }
    }
    if (found < 0) {
        // The four scans cover the free area around the range, starting at the hint. With capacity
        // 10, start 3, end 6 and hint 8 they try 8, 9, 0, 1, 2, 6, 7 and leave out 3, 4 and 5.
        const int32_t hint = m_hint < 0 ? 0 : m_hint;
        const int32_t firstEnd = capacity < start ? capacity : start;
        for (int32_t i = hint; i < firstEnd && found < 0; ++i)
            if (m_slots[i] == nullptr) found = i;
        for (int32_t i = hint > end ? hint : end; i < capacity && found < 0; ++i)
            if (m_slots[i] == nullptr) found = i;
        for (int32_t i = 0; i < start && i < capacity && found < 0; ++i)
            if (m_slots[i] == nullptr) found = i;
        const int32_t lastEnd = hint < capacity ? hint : capacity;
        for (int32_t i = end; i < lastEnd && found < 0; ++i)
            if (m_slots[i] == nullptr) found = i;
    }
    if (found < 0) std::abort();  // unreachable: growth keeps a free slot outside the range

    m_slots[found] = object;
    // The next scan starts where a slot was last taken; freeSlot pulls the hint back when a lower
    // slot opens.
    m_hint = found;
    ++m_count;
    return found;
}

// Clears the table entry but does not delete the object. A bad index or a slot already empty is
// ignored, so a repeated call cannot lower the count twice.
template <typename T> void ZTSlot<T>::freeSlot(int index)
{
    if (index < 0 || index >= m_capacity || m_slots[index] == nullptr) return;
    m_slots[index] = nullptr;
    // The stack never holds more entries than there are slots; an index that
    // finds no room is still found by the scans.
    if (m_freeCount < m_capacity) m_freeStack[m_freeCount++] = index;
    if (index < m_hint) m_hint = index;
    --m_count;
}

template struct ZTSlot<ZTObjectBase>;

ZTSlot<ZTObjectBase> g_slotObjects;
unsigned* g_pGCMap = nullptr;
int g_GCMapSize = 0;

// ---------------------------------------------------------------------------
// Collector switches and state

bool g_fGarbageCollection = true;
bool g_fDoGC = true;
int g_NewObjGCgen = 0;
int g_GCstate = 0;
int g_GCcollectinggen = 0;
int g_GCrangestart = 0;
int g_GCrangeend = 0;
// One past the last generation index, so AddGCRefObj's age filter lets all valid generations
// through until this is lowered.
int g_MaxGen = GC_NUM_GENERATIONS;
bool g_IgnoreGen = false;
int g_objectstouched = 0;

SGCRef* g_pGCRefs = nullptr;
int g_maxGCRefs = 0;
int g_numGCRefs = 0;
int g_consideringGCRef = 0;

ZTObjectBase** g_ContextStack = nullptr;
int g_ContextStackTop = 0;
int g_ContextStackMax = 0;

int GetNewObjGCGen() { return g_NewObjGCgen; }

// ---------------------------------------------------------------------------
// Generations

CGCGeneration g_GCGens[GC_NUM_GENERATIONS];

namespace {

// The CGCGeneration constructor gives every entry index 0. This object is defined after g_GCGens
// in the same unit, so its constructor runs later and can set the real numbers that AddDynamicRoot
// compares with.
struct GenerationNumbering {
    GenerationNumbering()
    {
        for (int i = 0; i < GC_NUM_GENERATIONS; ++i) g_GCGens[i].m_index = i;
    }
} s_generationNumbering;

inline bool ValidGeneration(int gen) { return gen >= 0 && gen < GC_NUM_GENERATIONS; }

}  // namespace

// The slot range starts as INT32_MAX to -1, a minimum above the maximum, which stands for an empty
// range.
CGCGeneration::CGCGeneration()
    : m_pRoots(new CGCRootSet()),
      m_pDynamicRoots(nullptr),
      m_dynamicCount(0),
      m_dynamicCapacity(0),
      m_index(0),
      m_rangeMin(INT32_MAX),
      m_rangeMax(-1),
      m_lastFrame(-1),
      m_baselineTouched(0),
      m_baselineFreed(0),
      m_touched(0),
      m_freed(0),
      m_efficiency(g_GCinitialcollectionefficiency),
      m_baselineRootAge(0),
      m_rootAge(0),
      m_baselineReason(0),
      m_time(0),
      m_pClassStats(nullptr),
      m_numClassStats(0),
      m_maxClassStats(0)
{
}

CGCGeneration::~CGCGeneration()
{
    delete m_pRoots;
    m_pRoots = nullptr;
    std::free(m_pDynamicRoots);
    m_pDynamicRoots = nullptr;
    // Has to run before the array is freed, since it reads the entries to free their names.
    ResetClassStats();
    std::free(m_pClassStats);
    m_pClassStats = nullptr;
}

void CGCGeneration::AddRoot(ZTObjectBase* object)
{
    if (object == nullptr || m_pRoots == nullptr) return;
    // Checked first so that an object is entered once and a single RemoveRoot takes it out.
    if (m_pRoots->FindPositionCheckKey(object) < 0) m_pRoots->Insert(object, object);
}

void CGCGeneration::RemoveRoot(ZTObjectBase* object)
{
    if (object == nullptr || m_pRoots == nullptr) return;
    m_pRoots->DeleteCheckKey(object);
}

bool CGCGeneration::IsRoot(ZTObjectBase* object) const
{
    if (object == nullptr || m_pRoots == nullptr) return false;
    return m_pRoots->FindPositionCheckKey(object) >= 0;
}

// Unlike AddRoot this does not look for duplicates, so an object can be listed more than once.
// Without force, objects of another generation are skipped.
void CGCGeneration::AddDynamicRoot(ZTObjectBase* object, bool force)
{
    if (object == nullptr) return;
    if (!force && object->m_gcGen != m_index) return;
    if (m_dynamicCount >= m_dynamicCapacity) {
        m_dynamicCapacity = m_dynamicCapacity == 0 ? 1 : m_dynamicCapacity * 2;
        m_pDynamicRoots = GrowArray(m_pDynamicRoots, static_cast<size_t>(m_dynamicCapacity));
    }
    m_pDynamicRoots[m_dynamicCount++] = object;
}

void CGCGeneration::Reset()
{
    if (m_pRoots == nullptr) {
        m_pRoots = new CGCRootSet();
    } else {
        // A fresh entry array of the size the set had grown to.
        MemoryManager::Free(m_pRoots->m_elements);
        m_pRoots->Init();
    }
    // Only the count goes back to 0; the buffer and its capacity are kept for reuse.
    m_dynamicCount = 0;
    m_rangeMin = INT32_MAX;
    m_rangeMax = -1;
    m_lastFrame = -1;
    m_baselineTouched = m_baselineFreed = 0;
    m_touched = m_freed = 0;
    m_efficiency = g_GCinitialcollectionefficiency;
    m_baselineRootAge = m_rootAge = 0;
    m_baselineReason = 0;
}

// Frees the names but keeps the entry array, which AddClassStat fills again from the start.
void CGCGeneration::ResetClassStats()
{
    for (uint32_t i = 0; i < m_numClassStats; ++i) std::free(m_pClassStats[i].m_name);
    m_numClassStats = 0;
}

// Returns the count including this call: 1 for a new name, 2 the next time. A null name forms a
// class of its own. Names are copied, so the caller's text may go away.
uint32_t CGCGeneration::AddClassStat(const char* name)
{
    for (uint32_t i = 0; i < m_numClassStats; ++i) {
        const char* entry = m_pClassStats[i].m_name;
        const bool same = (entry == nullptr || name == nullptr) ? entry == name : std::strcmp(entry, name) == 0;
        if (same) return ++m_pClassStats[i].m_count;
    }
    if (m_numClassStats >= m_maxClassStats) {
        m_maxClassStats = m_maxClassStats == 0 ? 1 : m_maxClassStats * 2;
        m_pClassStats = GrowArray(m_pClassStats, m_maxClassStats);
    }
    SGCClassStat& stat = m_pClassStats[m_numClassStats++];
    stat.m_name = name != nullptr ? strdup(name) : nullptr;
    stat.m_count = 1;
    return 1;
}

void RemoveGCRoot(ZTObjectBase* object)
{
    if (object == nullptr || object->m_gcGen < 0) return;
    // The barrier roots a target in its own generation and a holder in generations below its own,
    // so all of them up to m_gcGen are cleared: 0, 1 and 2 for an object of generation 2.
    for (int gen = 0; gen <= object->m_gcGen && gen < GC_NUM_GENERATIONS; ++gen) g_GCGens[gen].RemoveRoot(object);
}

// ---------------------------------------------------------------------------
// Write barrier

namespace {

// Whether the collection in progress may still have to trace target.
inline bool PendingInCollection(const ZTObjectBase* target)
{
    // The range includes its start and excludes its end. A target outside it, already marked, or
    // older than the generation being collected needs no queue entry.
    return target->m_slot >= g_GCrangestart && target->m_slot < g_GCrangeend &&
           target->m_markCounter != ZTObjectBase::ms_currentCounter && target->m_gcGen <= g_GCcollectinggen;
}

}  // namespace

// Call it after holder has been given a reference to target; it records the link for the collector
// and does not store it.
void DeterminePotentialRoot(ZTObjectBase* holder, ZTObjectBase* target)
{
    if (!g_fGarbageCollection || holder == nullptr || target == nullptr) return;

    bool queued = false;
    const bool collecting = g_GCstate == 1;
    if (collecting && PendingInCollection(target)) {
        // A holder that is already marked, or not traced at all in this
        // collection, will not lead the marker to target any more.
        const bool holderMarked = holder->m_markCounter == ZTObjectBase::ms_currentCounter;
        const bool holderOutside = holder->m_slot < g_GCrangestart || holder->m_slot >= g_GCrangeend;
        if (holderMarked || holderOutside) {
            AddGCRefObj(target, false, holder, true);
            queued = true;
        }
    }

    const int holderGen = holder->m_gcGen;
    const int targetGen = target->m_gcGen;
    // A holder of the same or a younger generation needs no root here. The validity test keeps a
    // target without a proper generation from indexing outside g_GCGens.
    if (holderGen > targetGen && ValidGeneration(targetGen)) {
        g_GCGens[targetGen].AddRoot(target);
        // Covers a holder that is unmarked and inside the slot range, which the first test passes
        // over, but may be too old to be traced in this collection.
        if (!queued && collecting && PendingInCollection(target)) AddGCRefObj(target, false, holder, true);
        // With holder generation 3 and target generation 0, the target is a root of 0 and the
        // holder becomes a root of 1 and 2. With holder generation 1 this loop adds nothing.
        for (int gen = targetGen + 1; gen < holderGen && gen < GC_NUM_GENERATIONS; ++gen) g_GCGens[gen].AddRoot(holder);
    }
}

// ---------------------------------------------------------------------------
// Context stack

void PushContextStack(ZTObjectBase* object)
{
    if (!g_fGarbageCollection) return;
    if (g_ContextStackTop >= g_ContextStackMax) {
        g_ContextStackMax = g_ContextStackMax == 0 ? 1 : g_ContextStackMax * 2;
        g_ContextStack = GrowArray(g_ContextStack, static_cast<size_t>(g_ContextStackMax));
    }
    // Null is pushed like any other object, so pushes and pops stay paired.
    g_ContextStack[g_ContextStackTop++] = object;
}

int PopContextStack(int count)
{
    // Asking for more than is there empties the stack: from 5 entries, 2 leaves 3 and 9 leaves 0.
    // This also absorbs pops whose pushes were skipped while collection was off. A count of 0 just
    // reads the depth.
    if (count > 0) g_ContextStackTop = count >= g_ContextStackTop ? 0 : g_ContextStackTop - count;
    return g_ContextStackTop;
}

ZTObjectBase* GetContextStackTop()
{
    return g_ContextStackTop > 0 ? g_ContextStack[g_ContextStackTop - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Marking queue

void _GrowGCRefs()
{
    // Growth can move the array, so code that walks the queue while adding to it must hold an
    // index, not a pointer.
    g_maxGCRefs = g_maxGCRefs == 0 ? 1 : g_maxGCRefs * 2;
    g_pGCRefs = GrowArray(g_pGCRefs, static_cast<size_t>(g_maxGCRefs));
}

void AddGCRefObj(ZTObjectBase* object, bool ignoreGen, ZTObjectBase* holder, bool spare)
{
    (void)holder;
    (void)spare;
    if (object == nullptr) return;
    // The flag keeps an object from being queued twice, and the counter test below drops one that
    // is already marked.
    if ((object->m_flags & ZTOBJ_FLAG_IN_GCREFS) != 0) return;
    if (object->m_markCounter == ZTObjectBase::ms_currentCounter) return;
    if (!ignoreGen && object->m_gcGen > g_MaxGen) return;
    if (g_numGCRefs >= g_maxGCRefs) _GrowGCRefs();
    // Set together with the append. An object left flagged but not queued would be refused from
    // then on.
    object->m_flags |= ZTOBJ_FLAG_IN_GCREFS;
    g_pGCRefs[g_numGCRefs++] = SGCRef{object, false, ignoreGen};
}

namespace {

// Flag bits in the kind are masked off first. A value of another kind and a null pointer both give
// null, which the callers skip.
inline ZTObjectBase* TracedObject(const RValue* value, bool withArrays)
{
    const uint32_t kind = value->kind & MASK_KIND_RVALUE;
    const bool traced = kind == VALUE_OBJECT || kind == VALUE_ACCESSOR || (withArrays && kind == VALUE_ARRAY);
    return traced ? static_cast<ZTObjectBase*>(value->ptr) : nullptr;
}

}  // namespace

void AddGCRefRValue(RValue* value, ZTObjectBase* holder)
{
    if (value == nullptr) return;
    if (ZTObjectBase* object = TracedObject(value, true)) AddGCRefObj(object, false, holder, false);
}

void RVALUE_GC(const RValue* value, unsigned* bits, int numSlots)
{
    (void)bits;
    (void)numSlots;
    if (value == nullptr) return;
    // Queued and not followed here, so a long chain of objects does not deepen the call stack.
    if (ZTObjectBase* object = TracedObject(value, true)) AddGCRefObj(object, false, nullptr, false);
}

void RVALUE_GC_THISONLY(const RValue* value, unsigned* bits, int numSlots)
{
    if (value == nullptr) return;
    // Arrays are left out, and the object is marked directly without passing through the queue.
    if (ZTObjectBase* object = TracedObject(value, false)) object->MarkThisOnly4GC(bits, numSlots);
}

void RVALUE_GC_ADDROOT(const RValue* value, CGCGeneration* generation)
{
    if (value == nullptr || generation == nullptr) return;
    // Forced, so the object is added to this generation's dynamic roots whatever its own
    // generation is.
    if (ZTObjectBase* object = TracedObject(value, false)) generation->AddDynamicRoot(object, true);
}

void ResetGCRefs()
{
    // Starts at the entry under consideration: with 10 entries and index 4, entries 4 to 9 lose
    // their flag. Whoever advances the index must have cleared the earlier ones.
    for (int i = g_consideringGCRef < 0 ? 0 : g_consideringGCRef; i < g_numGCRefs; ++i) {
        if (!g_pGCRefs[i].m_isValue && g_pGCRefs[i].m_pObj != nullptr)
            static_cast<ZTObjectBase*>(g_pGCRefs[i].m_pObj)->m_flags &= ~ZTOBJ_FLAG_IN_GCREFS;
    }
    g_numGCRefs = 0;
    g_consideringGCRef = 0;
}

bool IsBitSet(unsigned* bits, int index)
{
    if (bits == nullptr || index < 0) return false;
    // Index 37 reads bit 5 of word 1. The upper end is not tested, so index must lie within the
    // map.
    return (bits[index >> 5] & (1u << (index & 31))) != 0;
}

void MarkObjectAsCurrent(void* object)
{
    // An object counts as marked while its counter equals the current one, so changing the current
    // counter unmarks the rest without visiting them. The pointer must really be a ZTObjectBase.
    if (object != nullptr) static_cast<ZTObjectBase*>(object)->m_markCounter = ZTObjectBase::ms_currentCounter;
}

// ---------------------------------------------------------------------------
// Slot traversal maps

int* g_slottraversalmap[GC_NUM_SLOT_TRAVERSAL_MAPS] = {};
int g_slottraversalnum[GC_NUM_SLOT_TRAVERSAL_MAPS] = {};
int g_slottraversalcapacity[GC_NUM_SLOT_TRAVERSAL_MAPS] = {};
int g_currslottraversalmap = 0;

void AddToSlotTraversalMap(int slot)
{
    const int map = g_currslottraversalmap;
    if (g_slottraversalnum[map] >= g_slottraversalcapacity[map]) {
        g_slottraversalcapacity[map] = g_slottraversalcapacity[map] == 0 ? 1 : g_slottraversalcapacity[map] * 2;
        g_slottraversalmap[map] = GrowArray(g_slottraversalmap[map], static_cast<size_t>(g_slottraversalcapacity[map]));
    }
    g_slottraversalmap[map][g_slottraversalnum[map]++] = slot;
}

// Drops the entries of the selected map but keeps its buffer.
void ResetSlotTraversalMap() { g_slottraversalnum[g_currslottraversalmap] = 0; }

void SetCurrSlotTraversalMap(int map)
{
    // An index out of range leaves the earlier selection, so the other functions can use it as an
    // array index unchecked.
    if (map >= 0 && map < GC_NUM_SLOT_TRAVERSAL_MAPS) g_currslottraversalmap = map;
}

int GetFirstSlotTraversalDivergence(int a, int b)
{
    if (a < 0 || a >= GC_NUM_SLOT_TRAVERSAL_MAPS || b < 0 || b >= GC_NUM_SLOT_TRAVERSAL_MAPS) return -1;
    const int lengthA = g_slottraversalnum[a];
    const int lengthB = g_slottraversalnum[b];
    const int shorter = lengthA < lengthB ? lengthA : lengthB;
    for (int i = 0; i < shorter; ++i)
        if (g_slottraversalmap[a][i] != g_slottraversalmap[b][i]) return i;
    // When one map is the start of the other, they part at the shorter length: 4, 7 against 4, 7,
    // 9 gives 2, while 4, 7, 9 against 4, 8, 9 has already returned 1. Equal maps give -1, as does
    // a bad map number.
    return lengthA == lengthB ? -1 : shorter;
}
