// Collector heap: the slot table, the generations and their root sets, the
// write barrier with the context stack that names the holder of a store, and
// the queue of objects waiting to be marked.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/CHashMap.h"

class CThread;
class RefDynamicArrayOfRValue;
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

// Names the holder of the stores made inside a scope. The pop also runs when
// a script error unwinds through the scope, so the stack stays balanced.
class CContextStackScope {
public:
    explicit CContextStackScope(ZTObjectBase* holder) { PushContextStack(holder); }
    ~CContextStackScope() { PopContextStack(1); }
    CContextStackScope(const CContextStackScope&) = delete;
    CContextStackScope& operator=(const CContextStackScope&) = delete;
};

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

// ---------------------------------------------------------------------------
// Mark and sweep and the collection policy

// --- tuning (times in microseconds)
extern int64_t g_GC_opt_targetframeexectime;  // marking budget per call, never below 0
extern int g_GCrefchunksize;                  // queue entries between two clock reads
extern float g_GCminrefstotestmul;
extern float g_GCrefstotestblend;
extern float g_GCminrefstotest;               // moving average of the minimum entries per call
extern int g_GClastnumslotobjects;            // slots in use at the previous marking call; -1 before
extern int g_GCobjectthresh;
extern int64_t g_GCexecutiontimethresh;
extern float g_GCgrowththresh;
extern float g_GCefficiencythresh;
extern float g_GCefficiencythreshscale;
extern float g_GCefficiencyupscale;
extern float g_GCtimescalethresh;

// --- policy state
extern int g_GenToCollect;
extern int g_GCframe;
extern int g_LastGenCollected;
extern bool g_fForceSingleGC;
extern bool g_fDidGC;

// Instances the engine holds outside any script object: while a room runs they
// are roots of every collection. Installed by their owners; a null hook or a
// null answer adds nothing.
struct ZTGCRootHooks {
    bool (*roomRunning)() = nullptr;
    ZTObjectBase* (*layerManagerInstance)() = nullptr;
    ZTObjectBase* (*cameraManagerInstance)() = nullptr;
    ZTObjectBase* (*dummyInstance)() = nullptr;
};
extern ZTGCRootHooks g_GCRootHooks;

// Starts a collection of generations 0 to gen, or continues the one in
// progress. Without `complete` the marking yields once past its time budget
// and the sweep waits while the free thread is still busy.
void MarkAndSweepGen(int gen, int frame, bool complete);
// The per-frame entry (gen -1: the policy's choice, time-sliced); a
// generation of 0 or more collects it completely.
void DoGenerationalGC(int gen);
void DoFullGC();
void ResetGC();
void FreeAllObjects();

// Collectors over the whole slot table, without generations.
void MarkAndSweep(unsigned* bits, ZTObjectBase* root, bool final);
void IncrementalMarkAndSweep();
extern bool g_GCmarking;
extern int g_GCRangeStart;
extern int g_GCRangeNum;
extern int g_GCWatermark;
extern unsigned* g_DBGmap;
extern int g_DBGMapsize;

// ---------------------------------------------------------------------------
// The free thread and its context

// What the free thread leaves for the main thread: cells it returned, values
// whose references only the main thread may drop, and arrays whose storage
// those values still live in (deleted at the thread's next batch).
class GCContext {
public:
    GCContext() = default;
    ~GCContext();
    GCContext(const GCContext&) = delete;
    GCContext& operator=(const GCContext&) = delete;

    void AddRValToDecRef(RValue* value, bool freeCell);
    void AddArrayToFree(RefDynamicArrayOfRValue* array);
    // Main thread: drops the deferred references (last first), returns their
    // cells and splices the private cell list in front of the global one.
    void ReleaseDeferred();
    // Deletes the queued arrays, last first.
    void DeleteArrays();

    // Private list of returned cells; the tail is the first cell pushed.
    RValue* m_pFreeHead = nullptr;
    RValue* m_pFreeTail = nullptr;
    RValue** m_ppDecRef = nullptr;
    bool* m_pDecRefFreeCell = nullptr;
    int32_t m_decRefCapacity = 0;
    int32_t m_decRefCount = 0;
    RefDynamicArrayOfRValue** m_ppArraysToFree = nullptr;
    int32_t m_arraysCapacity = 0;
    int32_t m_arraysCount = 0;
};
extern GCContext g_GCContext;

// Dead objects cut off by the last sweep; the snapshot is the part handed over.
extern ZTObjectBase** g_pObjectsToGC;
extern int g_ObjectsToGCSize;
extern int g_ObjectsToGCCapacity;
extern int g_ObjectsToGCSizeSnapshot;
// Batches handed over (written by the main thread only) and batches finished
// (written by the free thread only).
extern std::atomic<int32_t> g_ObjectGCbuildframe;
extern std::atomic<int32_t> g_ObjectGCcleanframe;
// Recycled objects the free thread released, per kind; the main thread takes them back.
extern ZTObjectBase* g_pObjectGCFreeList[];
extern ZTObjectBase* g_pObjectGCFreeListTail[];
extern ZTObjectBase** g_pObjectsToDispose;
extern int g_ObjectsToDisposeSize;
extern int g_ObjectsToDisposeCapacity;
extern std::atomic<int32_t> g_GCThreadExecutionTime;
extern bool g_UseMultithreadedGC;
extern bool g_TargetMultithreadedGC;
extern double g_GCThreadFuncWaitMargin;
extern double g_GCThreadFuncWaitBlend;
extern CThread* g_pGCThread;

void AddObjectToGCFreeList(ZTObjectBase* object);
void KickOffGCThread();
bool IsGCThreadDone();
void WaitForGCThread();
void ResetObjectGCList();
void AddObjectToDisposeList(ZTObjectBase* object);
void ProcessObjectDisposeList();
void StartGCThread();
void EndGCThread();
int64_t GCThreadFunc(CThread* thread);
// True when dead objects go to the free thread: the mode is on and the thread runs.
bool GCReleasesOnThread();
