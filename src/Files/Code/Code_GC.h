// Collector heap: the slot table, the generations and their root sets, the
// write barrier with the context stack that names the holder of a store, and
// the queue of objects waiting to be marked.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/CHashMap.h"

class ZTObjectBase;

constexpr int GC_NUM_GENERATIONS = 5;

// Gives each collected object a small index; the sweep walks index ranges.
template <typename T> struct ZTSlot {
    T** m_slots;
    int32_t m_capacity;
    int32_t m_count;
    int32_t m_hint;
    int32_t* m_freeStack;
    int32_t m_freeCount;

    explicit ZTSlot(int32_t capacity = 128);
    ~ZTSlot();
    ZTSlot(const ZTSlot&) = delete;
    ZTSlot& operator=(const ZTSlot&) = delete;

    int allocSlot(T* object);
    void freeSlot(int index);
    // Back to the start state (capacity kept, every slot free).
    void reset();
};

extern ZTSlot<ZTObjectBase> g_slotObjects;
// Mark bitmap, one bit per slot index.
extern unsigned* g_pGCMap;
extern int g_GCMapSize;

struct SGCClassStat {
    char* m_name;
    uint32_t m_count;
};

using CGCRootSet = CHashMap<ZTObjectBase*, ZTObjectBase*, 4>;

class CGCGeneration {
public:
    CGCGeneration();
    ~CGCGeneration();
    CGCGeneration(const CGCGeneration&) = delete;
    CGCGeneration& operator=(const CGCGeneration&) = delete;

    void AddRoot(ZTObjectBase* object);
    void RemoveRoot(ZTObjectBase* object);
    bool IsRoot(ZTObjectBase* object) const;
    void AddDynamicRoot(ZTObjectBase* object, bool force);
    void ResetDynamicRoots() { m_dynamicCount = 0; }
    void UpdateRange(int slot)
    {
        if (slot < m_rangeMin) m_rangeMin = slot;
        if (slot > m_rangeMax) m_rangeMax = slot;
    }
    void Reset();
    void ResetClassStats();
    uint32_t AddClassStat(const char* name);

    CGCRootSet* m_pRoots;
    ZTObjectBase** m_pDynamicRoots;
    int32_t m_dynamicCount;
    int32_t m_dynamicCapacity;
    int32_t m_index;
    int32_t m_rangeMin;
    int32_t m_rangeMax;
    int32_t m_lastFrame;
    int32_t m_baselineTouched;
    int32_t m_baselineFreed;
    int32_t m_touched;
    int32_t m_freed;
    float m_efficiency;
    int32_t m_baselineRootAge;
    int32_t m_rootAge;
    int32_t m_baselineReason;
    int64_t m_time;
    SGCClassStat* m_pClassStats;
    uint32_t m_numClassStats;
    uint32_t m_maxClassStats;
};

extern CGCGeneration g_GCGens[GC_NUM_GENERATIONS];
constexpr float g_GCinitialcollectionefficiency = 4096.0f;

// Grey set of the marking pass.
struct SGCRef {
    void* m_pObj;
    bool m_isValue;      // m_pObj is an RValue*
    bool m_ignoreGen;    // mark even when older than the generation collected
};
extern SGCRef* g_pGCRefs;
extern int g_maxGCRefs;
extern int g_numGCRefs;
extern int g_consideringGCRef;

// Objects currently receiving stored values, innermost last.
extern ZTObjectBase** g_ContextStack;
extern int g_ContextStackTop;
extern int g_ContextStackMax;

// --- collector switches and state
extern bool g_fGarbageCollection;
extern bool g_fDoGC;
extern int g_NewObjGCgen;
extern int g_GCstate;
extern int g_GCcollectinggen;
extern int g_GCrangestart;
extern int g_GCrangeend;
extern int g_MaxGen;
extern bool g_IgnoreGen;
extern int g_objectstouched;

int GetNewObjGCGen();
void RemoveGCRoot(ZTObjectBase* object);

// The write barrier: call whenever a reference to target is stored into holder.
void DeterminePotentialRoot(ZTObjectBase* holder, ZTObjectBase* target);

void PushContextStack(ZTObjectBase* object);
int PopContextStack(int count);
ZTObjectBase* GetContextStackTop();

void AddGCRefObj(ZTObjectBase* object, bool ignoreGen, ZTObjectBase* holder, bool spare);
void AddGCRefRValue(RValue* value, ZTObjectBase* holder);
void RVALUE_GC(const RValue* value, unsigned* bits, int numSlots);
void RVALUE_GC_THISONLY(const RValue* value, unsigned* bits, int numSlots);
void RVALUE_GC_ADDROOT(const RValue* value, CGCGeneration* generation);
void ResetGCRefs();
void _GrowGCRefs();

bool IsBitSet(unsigned* bits, int index);
void MarkObjectAsCurrent(void* object);

// --- slot traversal maps (diagnostics)
constexpr int GC_NUM_SLOT_TRAVERSAL_MAPS = 2;
extern int* g_slottraversalmap[GC_NUM_SLOT_TRAVERSAL_MAPS];
extern int g_slottraversalnum[GC_NUM_SLOT_TRAVERSAL_MAPS];
extern int g_slottraversalcapacity[GC_NUM_SLOT_TRAVERSAL_MAPS];
extern int g_currslottraversalmap;
void AddToSlotTraversalMap(int slot);
void ResetSlotTraversalMap();
void SetCurrSlotTraversalMap(int map);
int GetFirstSlotTraversalDivergence(int a, int b);
