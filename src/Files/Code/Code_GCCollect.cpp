// Generational mark and sweep and the policy that chooses what to collect.
//
// A collection of generation N marks from N's root set (objects of N that
// older objects reference, and older objects that reference younger ones) and
// sweeps the slot range of generations 0 to N. Marking works off the queue
// g_pGCRefs, never the C++ stack, so chains of any depth are marked in constant
// stack space; a time-sliced collection stops processing the queue once past
// its budget and goes on in the next frame, with the write barrier queuing
// what marked holders receive meanwhile.
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Time/Timing.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Property.h"

int64_t g_GC_opt_targetframeexectime = 100;
int g_GCrefchunksize = 32;
float g_GCminrefstotestmul = 3.0f;
float g_GCrefstotestblend = 0.02f;
float g_GCminrefstotest = 0.0f;
int g_GClastnumslotobjects = -1;
int g_GCobjectthresh = 200;
int64_t g_GCexecutiontimethresh = 500;
float g_GCgrowththresh = 2.0f;
float g_GCefficiencythresh = 4.0f;
float g_GCefficiencythreshscale = 0.5f;
float g_GCefficiencyupscale = 1.1f;
float g_GCtimescalethresh = 2.0f;

int g_GenToCollect = 0;
int g_GCframe = 0;
int g_LastGenCollected = 0;
bool g_fForceSingleGC = false;
bool g_fDidGC = false;
ZTGCRootHooks g_GCRootHooks;

bool g_GCmarking = false;
int g_GCRangeStart = 0;
int g_GCRangeNum = 256;
int g_GCWatermark = 0;
unsigned* g_DBGmap = nullptr;
int g_DBGMapsize = 0;

namespace {

// Clock of the collection in progress.
int64_t s_startTime = 0;
int64_t s_deadline = 0;

inline bool Marked(const unsigned* bits, int slot) { return (bits[slot >> 5] & (1u << (slot & 31))) != 0; }

// Sizes the mark bitmap to the slot table; clears all of it or only the words it gained.
void SizeBitmap(int capacity, bool clearAll)
{
    const int words = (capacity + 31) / 32;
    if (words > g_GCMapSize) {
        void* grown = std::realloc(g_pGCMap, static_cast<size_t>(words) * sizeof(unsigned));
        if (grown == nullptr) std::abort();
        g_pGCMap = static_cast<unsigned*>(grown);
        std::memset(g_pGCMap + g_GCMapSize, 0, static_cast<size_t>(words - g_GCMapSize) * sizeof(unsigned));
        g_GCMapSize = words;
    }
    if (clearAll && g_pGCMap != nullptr) std::memset(g_pGCMap, 0, static_cast<size_t>(g_GCMapSize) * sizeof(unsigned));
}

// Instances the engine holds outside script objects. They are roots also
// while no room runs (a load that made no room current): the engine keeps
// them for the next room.
template <typename Fn> void ForEachEngineInstance(Fn&& fn)
{
    ZTObjectBase* (*const hooks[])() = {g_GCRootHooks.layerManagerInstance, g_GCRootHooks.cameraManagerInstance,
                                         g_GCRootHooks.dummyInstance};
    for (auto* hook : hooks)
        if (hook != nullptr) fn(hook());
}

// Processes queue entries. With a budget, returns false once past the deadline
// (checked every g_GCrefchunksize entries after the minimum); true when the queue is empty.
bool DrainQueue(int numSlots, bool budgeted, int minimum)
{
    const int chunk = g_GCrefchunksize > 0 ? g_GCrefchunksize : 1;
    int processed = 0;
    while (g_consideringGCRef < g_numGCRefs) {
        // Copied out: marking may grow (and move) the queue.
        const SGCRef ref = g_pGCRefs[g_consideringGCRef];
        if (ref.m_isValue) {
            RVALUE_GC(static_cast<const RValue*>(ref.m_pObj), g_pGCMap, numSlots);
        } else {
            auto* object = static_cast<ZTObjectBase*>(ref.m_pObj);
            if (ref.m_ignoreGen) g_IgnoreGen = true;
            object->Mark4GC(g_pGCMap, numSlots);
            g_IgnoreGen = false;
            object->m_flags &= ~ZTOBJ_FLAG_IN_GCREFS;
        }
        ++g_consideringGCRef;
        ++processed;
        if (budgeted && processed >= minimum && processed % chunk == 0 && Timing_Time() > s_deadline) return false;
    }
    return true;
}

// Calls fn(slot, object) for each unmarked, occupied slot of [start, end),
// a bitmap word at a time; stops once `limit` slots in use have been seen.
template <typename Fn> void ForEachUnmarked(int start, int end, int limit, Fn&& fn)
{
    int seen = 0;
    for (int word = start >> 5; start < end && word <= (end - 1) >> 5; ++word) {
        const int lo = word * 32 > start ? word * 32 : start;
        const int hi = word * 32 + 32 < end ? word * 32 + 32 : end;
        const unsigned bits = g_pGCMap[word];
        if (bits == 0xFFFFFFFFu) {
            seen += hi - lo;
        } else {
            for (int slot = lo; slot < hi; ++slot) {
                if ((bits & (1u << (slot & 31))) != 0) {
                    ++seen;
                    continue;
                }
                ZTObjectBase* object = g_slotObjects.m_slots[slot];
                if (object == nullptr) continue;
                ++seen;
                fn(slot, object);
            }
        }
        if (seen >= limit) return;
    }
}

void CheckSlot(int slot, const ZTObjectBase* object, const char* condition)
{
    if (object->m_slot == slot) return;
    dbg_csol->Output("Entry in wrong slot - entry = %d, actual = %d\n", slot, object->m_slot);
    ZTAssertFailed(condition, __FILE__, __LINE__);
}

void CallDispose(ZTObjectBase* object, RValue* dispose)
{
    auto* self = reinterpret_cast<CInstance*>(object);
    ZTRValue result;
    ZTHVL_CallMethod(self, self, result, 0, static_cast<const ZTRValue&>(*dispose), nullptr);
}

// An unreachable object's dispose function, unless it ran since the object
// was last reachable; true when it ran.
bool RunDisposeFunctionOf(ZTObjectBase* object)
{
    if ((object->m_flags & ZTOBJ_FLAG_DISPOSED) != 0) return false;
    RValue* dispose = ZTObjectBase::GetDispose(object);
    if (dispose == nullptr || (dispose->kind & MASK_KIND_RVALUE) == VALUE_UNSET) return false;
    CallDispose(object, dispose);
    object->m_flags |= ZTOBJ_FLAG_DISPOSED;
    return true;
}

// Runs an unreachable object's dispose function and, for a struct, its
// "dispose" method, unless they ran since it was last reachable; true when any
// ran. Both run while every object of the sweep still stands: either may read
// its prototype chain or members that die with it. Each sets the disposed flag.
bool RunDisposeOf(ZTObjectBase* object)
{
    if ((object->m_flags & ZTOBJ_FLAG_DISPOSED) != 0) return false;
    const bool function = RunDisposeFunctionOf(object);
    const bool method = ZTObjectBase::RunDispose(object, true);
    return function || method;
}

// Calls the dispose function of every unreachable object of the range that
// has one and has not run it; true when any ran.
bool RunDisposeFunctions(int gen)
{
    bool ran = false;
    ForEachUnmarked(g_GCrangestart, g_GCrangeend, g_slotObjects.m_capacity, [&](int, ZTObjectBase* object) {
        if (object->m_gcGen <= gen && RunDisposeFunctionOf(object)) ran = true;
    });
    return ran;
}

// Calls the "dispose" method of every unreachable struct of the range, as
// its release would, before any object of the sweep is freed; true when any
// ran. Unlike a dispose function's, the collection goes on after them: a
// game that drops a struct with such a method every frame would otherwise
// have every collection abandoned, and nothing would ever be freed.
bool RunDisposeMethods(int gen)
{
    bool ran = false;
    ForEachUnmarked(g_GCrangestart, g_GCrangeend, g_slotObjects.m_capacity, [&](int, ZTObjectBase* object) {
        if (object->m_gcGen <= gen && ZTObjectBase::RunDispose(object, true)) ran = true;
    });
    return ran;
}

// As RunDisposeFunctions, for the whole-table collectors' bitmap and window.
bool RunDisposeFunctions(const unsigned* bits, int start, int end)
{
    bool ran = false;
    for (int slot = start; slot < end; ++slot) {
        ZTObjectBase* object = g_slotObjects.m_slots[slot];
        if (object != nullptr && !Marked(bits, slot) && RunDisposeOf(object)) ran = true;
    }
    return ran;
}

// Dead arrays released on the main thread wait here until the sweep ends.
GCContext s_sweepContext;

// Releases a dead object on the main thread. Weak references to any kind are
// cleared first: the release of most kinds requires that none is left. Dead
// objects drop their references to dead arrays in any slot order, so arrays
// are deleted only by FinishMainThreadRelease, after the whole sweep.
void ReleaseOnMainThread(int slot, ZTObjectBase* object)
{
    ZTObjectBase::PreFree(object);
    if (object->m_kind != OBJECT_KIND_ARRAY) {
        // The dispose pass ran before the sweep: a dispose run now could see
        // objects freed earlier in it.
        ZTObjectBase::FreeWithoutDispose(object, false);
        return;
    }
    g_slotObjects.freeSlot(slot);
    object->m_slot = -1;
    object->ThreadFree(false, &s_sweepContext);
}

void FinishMainThreadRelease()
{
    s_sweepContext.ReleaseDeferred();
    s_sweepContext.DeleteArrays();
}

// Frees the unreachable objects of generations 0 to gen in the range.
int Sweep(int gen, int inUseAtStart)
{
    const bool onThread = GCReleasesOnThread();
    int freed = 0;
    ForEachUnmarked(g_GCrangestart, g_GCrangeend, inUseAtStart, [&](int slot, ZTObjectBase* object) {
        if (object->m_gcGen > gen) return;
        CheckSlot(slot, object, "n == pEntry->m_slot");
        for (int g = 0; g <= gen; ++g) g_GCGens[g].RemoveRoot(object);
        if (onThread) {
            ZTObjectBase::PreFree(object);
            g_slotObjects.freeSlot(slot);
            object->m_slot = -1;
            AddObjectToGCFreeList(object);
        } else {
            ReleaseOnMainThread(slot, object);
        }
        ++freed;
    });
    FinishMainThreadRelease();
    return freed;
}

void EmptyRootSet(CGCRootSet* roots)
{
    MemoryManager::Free(roots->m_elements);
    roots->Init();
}

// Survivors of generations below gen - 1 move up one generation; live objects
// of the collected generations move down into free slots, so their ranges stay dense.
void PromoteAndCompact(int gen)
{
    for (int g = gen - 2; g >= 0; --g) {
        CGCRootSet* roots = g_GCGens[g].m_pRoots;
        for (int i = 0; i < roots->m_curSize; ++i)
            if (roots->m_elements[i].hash > 0) g_GCGens[g + 1].AddRoot(roots->m_elements[i].k);
        EmptyRootSet(roots);
    }

    int low = INT32_MAX;
    int high = -1;
    for (int g = 0; g <= gen; ++g) {
        CGCGeneration& generation = g_GCGens[g];
        if (generation.m_rangeMin < low) low = generation.m_rangeMin;
        if (generation.m_rangeMax > high) high = generation.m_rangeMax;
        generation.m_rangeMin = INT32_MAX;
        generation.m_rangeMax = -1;
    }

    ZTObjectBase** slots = g_slotObjects.m_slots;
    if (high >= g_slotObjects.m_capacity) high = g_slotObjects.m_capacity - 1;
    int cursor = low - 1;  // every slot up to the cursor is occupied
    for (int slot = low; slot <= high; ++slot) {
        ZTObjectBase* object = slots[slot];
        // Older generations keep their slots: their ranges are not rebuilt here.
        if (object == nullptr || object->m_gcGen > gen) continue;
        if (object->m_gcGen < gen - 1) ++object->m_gcGen;
        for (int target = cursor + 1; target < slot; ++target) {
            if (slots[target] != nullptr) continue;
            slots[target] = object;
            slots[slot] = nullptr;
            object->m_slot = target;
            break;
        }
        cursor = object->m_slot;
        g_GCGens[object->m_gcGen].UpdateRange(object->m_slot);
    }
    // Indices on the stack may now be taken; the scans find the free ones.
    g_slotObjects.m_freeCount = 0;
}

void WriteStatistics(int gen, int frame, int freed, int rootAge)
{
    CGCGeneration& generation = g_GCGens[gen];
    const int last = generation.m_lastFrame;
    if (last == -1) {
        generation.m_baselineTouched = g_objectstouched;
        generation.m_baselineFreed = freed;
        generation.m_baselineReason = gen;
    } else if (last + 1 < frame) {
        generation.m_baselineReason = gen;
        // An older collection since this one's last resets the growth baseline.
        for (int j = gen + 1; gen <= 3 && j < GC_NUM_GENERATIONS; ++j) {
            if (g_GCGens[j].m_lastFrame <= last) continue;
            generation.m_baselineTouched = g_objectstouched;
            generation.m_efficiency =
                g_objectstouched > 0 ? static_cast<float>(freed) / static_cast<float>(g_objectstouched) : 4096.0f;
            generation.m_baselineRootAge = generation.m_rootAge;
            generation.m_baselineReason = j;
        }
    }
    generation.m_rootAge = rootAge;
    generation.m_lastFrame = frame;
    generation.m_touched = g_objectstouched;
    generation.m_time += Timing_Time() - s_startTime;
    g_GCstate = 0;
    g_GCrangestart = g_GCrangeend = 0;
    g_fDidGC = true;
}

// The minimum number of queue entries this call processes before it may yield:
// a moving average of how fast the slot table grows.
int MinimumEntries()
{
    const int inUse = g_slotObjects.m_count;
    int minimum = 0;
    if (g_GClastnumslotobjects >= 0) {
        const int growth = inUse > g_GClastnumslotobjects ? inUse - g_GClastnumslotobjects : 0;
        g_GCminrefstotest = static_cast<float>(growth) * g_GCminrefstotestmul * g_GCrefstotestblend +
                            (1.0f - g_GCrefstotestblend) * g_GCminrefstotest;
        minimum = static_cast<int>(g_GCminrefstotest);
    }
    g_GClastnumslotobjects = inUse;
    return minimum;
}

// Starts a collection: range, counters and the root set of gen queued.
// Returns the greatest age of gen's own roots.
int BeginCollection(int gen)
{
    g_GCcollectinggen = gen;
    ++ZTObjectBase::ms_currentCounter;
    g_GCGens[gen].m_time = 0;

    int low = INT32_MAX;
    int high = -1;
    for (int g = 0; g <= gen; ++g) {
        if (g_GCGens[g].m_rangeMin < low) low = g_GCGens[g].m_rangeMin;
        if (g_GCGens[g].m_rangeMax > high) high = g_GCGens[g].m_rangeMax;
    }
    // No objects in these generations: an empty range, which keeps the slot
    // table's reserve arithmetic meaningful.
    g_GCrangestart = high >= 0 ? low : 0;
    g_GCrangeend = high >= 0 ? high + 1 : 0;

    ResetGCRefs();
    g_GCstate = 1;
    g_objectstouched = 0;
    g_MaxGen = gen;
    g_consideringGCRef = 0;

    int rootAge = 0;
    const CGCRootSet* roots = g_GCGens[gen].m_pRoots;
    for (int i = 0; i < roots->m_curSize; ++i) {
        if (roots->m_elements[i].hash <= 0) continue;
        ZTObjectBase* root = roots->m_elements[i].k;
        AddGCRefObj(root, true, nullptr, false);
        if (root->m_gcGen == gen) {
            const int age = static_cast<int>(ZTObjectBase::ms_currentCounter - root->m_createCounter);
            if (age > rootAge) rootAge = age;
        }
    }
    return rootAge;
}

// Waits for the free thread, runs the pending dispose calls and takes the
// released objects back.
void TakeBackFromFreeThread()
{
    WaitForGCThread();
    ProcessObjectDisposeList();
    ResetObjectGCList();
}

}  // namespace

// ---------------------------------------------------------------------------
// Collections

void MarkAndSweepGen(int gen, int frame, bool complete)
{
    if (!g_fGarbageCollection) {
        g_fDidGC = true;
        return;
    }
    const int numSlots = g_slotObjects.m_capacity;
    const int inUseAtStart = g_slotObjects.m_count;
    const bool fresh = g_GCstate == 0;
    SizeBitmap(numSlots, fresh);

    int rootAge = 0;
    if (fresh) {
        if (gen < 0 || gen >= GC_NUM_GENERATIONS) return;
        rootAge = BeginCollection(gen);
    } else {
        gen = g_GCcollectinggen;
    }
    CGCGeneration& generation = g_GCGens[gen];
    s_startTime = Timing_Time();
    s_deadline = s_startTime + g_GC_opt_targetframeexectime;

    generation.ResetDynamicRoots();
    ForEachEngineInstance([&](ZTObjectBase* instance) { generation.AddDynamicRoot(instance, true); });
    for (int i = 0; i < generation.m_dynamicCount; ++i) AddGCRefObj(generation.m_pDynamicRoots[i], true, nullptr, false);

    const int minimum = MinimumEntries();
    if (!DrainQueue(numSlots, !complete, minimum)) {
        generation.m_time += Timing_Time() - s_startTime;
        return;
    }

    if (GCReleasesOnThread()) {
        // The sweep needs the previous batch back; a sliced collection does not wait for it.
        if (!complete && !IsGCThreadDone()) return;
        TakeBackFromFreeThread();
    }
    // The release mode changes only here, with no batch outstanding.
    g_UseMultithreadedGC = g_TargetMultithreadedGC;
    g_MaxGen = GC_NUM_GENERATIONS;

    if (RunDisposeFunctions(gen)) {
        // Dispose code may have made objects reachable again: nothing dies in this call.
        g_GCstate = 0;
        g_GCrangestart = g_GCrangeend = 0;
        return;
    }
    if (RunDisposeMethods(gen)) {
        // What the methods stored where it is reachable the write barrier
        // queued (the collection is still in progress): marked now, it lives.
        g_MaxGen = gen;
        DrainQueue(numSlots, false, 0);
        g_MaxGen = GC_NUM_GENERATIONS;
    }

    generation.m_freed = Sweep(gen, inUseAtStart);
    if (GCReleasesOnThread()) KickOffGCThread();
    if (gen >= 2) PromoteAndCompact(gen);
    WriteStatistics(gen, frame, generation.m_freed, rootAge);
}

namespace {

// The generation the next collection covers, from the statistics of the one just finished.
int NextGeneration(int g)
{
    CGCGeneration& generation = g_GCGens[g];
    if (generation.m_baselineTouched == 0) return 0;
    if (generation.m_touched <= g_GCobjectthresh && generation.m_time <= g_GCexecutiontimethresh) return 0;

    bool promote = false;
    const int baselineLive = generation.m_baselineTouched - generation.m_baselineFreed;
    const float growth =
        baselineLive > 0 ? static_cast<float>(generation.m_touched - generation.m_freed) / static_cast<float>(baselineLive)
                         : 0.0f;
    if (growth > g_GCgrowththresh) {
        promote = true;
    } else if (g <= 2 && generation.m_touched > 0) {
        const float reference = generation.m_efficiency;
        if (reference == 0.0f) return g + 1;
        if (reference > 0.0f) {
            const float efficiency = static_cast<float>(generation.m_freed) / static_cast<float>(generation.m_touched);
            if (efficiency < g_GCefficiencythresh && efficiency / reference < g_GCefficiencythreshscale) promote = true;
            generation.m_efficiency = reference * g_GCefficiencyupscale;
        }
    }
    if (promote) {
        if (g < 3) return g + 1;
        g_GCGens[3].m_baselineTouched = g_GCGens[3].m_touched;
        return 3;
    }
    if ((g == 1 || g == 2) && g_GCGens[g - 1].m_time > 0 &&
        static_cast<double>(generation.m_time) / static_cast<double>(g_GCGens[g - 1].m_time) > g_GCtimescalethresh)
        return g + 1;
    return 0;
}

}  // namespace

void DoGenerationalGC(int gen)
{
    g_fDidGC = false;
    if (!g_fGarbageCollection || (!g_fDoGC && !g_fForceSingleGC)) return;

    bool complete = false;
    bool startsNew = true;
    if (g_fForceSingleGC || gen >= 0) {
        g_GCstate = 0;  // an unfinished collection is abandoned
        g_fForceSingleGC = false;
        if (gen >= 0)
            g_GenToCollect = gen;
        else
            gen = g_GenToCollect;
        complete = true;
    } else {
        g_fForceSingleGC = false;
        gen = g_GenToCollect;
        startsNew = g_GCstate == 0;
    }

    if (startsNew) {
        for (int g = 0; g < gen && g < GC_NUM_GENERATIONS; ++g) {
            CGCRootSet* roots = g_GCGens[g].m_pRoots;
            if (roots->m_curSize > 16 && roots->m_curSize > 16 * roots->m_numUsed) roots->Shrink();
        }
    }

    MarkAndSweepGen(gen, g_GCframe, complete);
    if (g_GCstate == 1) return;

    const int collected = g_GenToCollect;
    g_LastGenCollected = collected;
    g_GenToCollect = collected >= 0 && collected < GC_NUM_GENERATIONS ? NextGeneration(collected) : 0;
    ++g_GCframe;
}

void DoFullGC()
{
    if (!g_fGarbageCollection || g_fNoErrorWindow) return;
    const bool saved = g_fDoGC;
    g_fDoGC = true;
    // A collection that ran dispose functions frees nothing; the full
    // collection is taken again, so that what is dead goes now (at game end,
    // before the tables it lives in). Dispose functions that keep making
    // disposable garbage cannot hold it here for ever.
    constexpr int kMaxDisposeRounds = 8;
    for (int round = 0; round < kMaxDisposeRounds; ++round) {
        DoGenerationalGC(GC_NUM_GENERATIONS - 1);
        if (g_fDidGC) break;
    }
    if (GCReleasesOnThread()) TakeBackFromFreeThread();
    g_fDoGC = saved;
}

void ResetGC()
{
    if (GCReleasesOnThread()) TakeBackFromFreeThread();
    g_GenToCollect = 0;
    g_GCframe = 0;
    for (auto& generation : g_GCGens) generation.Reset();
}

void FreeAllObjects()
{
    if (GCReleasesOnThread()) TakeBackFromFreeThread();
    RemoveGCRoot(g_pGlobal);
    g_pGlobal = nullptr;
    g_pGCObjectContainer = nullptr;
    g_ZTJSStandardBuiltInObjectPrototype = nullptr;
    JS_Standard_Builtin_Function_Prototype = nullptr;
    g_pZTHVLMethodPrototype = nullptr;
    g_pScopeHead = nullptr;
    length_slot = -1;
}

// ---------------------------------------------------------------------------
// Whole-table collectors

void MarkAndSweep(unsigned* bits, ZTObjectBase* /*root*/, bool /*final*/)
{
    ++ZTObjectBase::ms_currentCounter;
    const int numSlots = g_slotObjects.m_capacity;
    const int words = (numSlots + 31) / 32;
    const bool own = bits == nullptr;
    if (own) {
        bits = static_cast<unsigned*>(std::calloc(static_cast<size_t>(words > 0 ? words : 1), sizeof(unsigned)));
        if (bits == nullptr) std::abort();
    }

    ResetGCRefs();
    ForEachEngineInstance([](ZTObjectBase* instance) { AddGCRefObj(instance, true, nullptr, false); });
    AddGCRefObj(g_pGlobal, true, nullptr, false);
    g_MaxGen = GC_NUM_GENERATIONS;
    unsigned* savedMap = g_pGCMap;
    g_pGCMap = bits;
    DrainQueue(numSlots, false, 0);
    g_pGCMap = savedMap;

    if (!own) return;
    if (g_GCRangeStart == 0) {
        g_GCWatermark = numSlots;
        g_GCRangeNum = numSlots;
    }
    int end = g_GCRangeStart + g_GCRangeNum;
    if (end > g_GCWatermark) end = g_GCWatermark;
    if (end > numSlots) end = numSlots;
    if (RunDisposeFunctions(bits, g_GCRangeStart, end)) {
        // Dispose code may have made objects reachable again: the window is
        // swept by the next call, which marks anew.
        std::free(bits);
        return;
    }
    for (int slot = g_GCRangeStart; slot < end; ++slot) {
        ZTObjectBase* object = g_slotObjects.m_slots[slot];
        if (object == nullptr || Marked(bits, slot)) continue;
        CheckSlot(slot, object, "((n * 32) + currbit) == pEntry->m_slot");
        ReleaseOnMainThread(slot, object);
    }
    FinishMainThreadRelease();
    g_GCRangeStart = end >= g_GCWatermark ? 0 : end;
    std::free(bits);
}

void IncrementalMarkAndSweep()
{
    const int numSlots = g_slotObjects.m_capacity;
    const int words = (numSlots + 31) / 32;
    auto* bits = static_cast<unsigned*>(std::calloc(static_cast<size_t>(words > 0 ? words : 1), sizeof(unsigned)));
    if (bits == nullptr) std::abort();

    // Each pass marks one level: the roots, then whatever any object of the
    // table references, and frees what nothing references.
    for (int pass = 0; pass < 11 && g_GCmarking; ++pass) {
        ++ZTObjectBase::ms_currentCounter;
        std::memset(bits, 0, static_cast<size_t>(words) * sizeof(unsigned));
        if (g_pGlobal != nullptr) g_pGlobal->MarkThisOnly4GC(bits, numSlots);
        if (g_pRunRoomInstances != nullptr)
            for (CInstance* instance = g_pRunRoomInstances->m_Active.m_pFirst; instance != nullptr;
                 instance = instance->m_pNext)
                reinterpret_cast<ZTObjectBase*>(instance)->MarkThisOnly4GC(bits, numSlots);
        ForEachEngineInstance([&](ZTObjectBase* instance) {
            if (instance != nullptr) instance->MarkThisOnly4GC(bits, numSlots);
        });
        DS_MarkOnlyChildren(bits, numSlots);
        for (int slot = 0; slot < numSlots; ++slot)
            if (ZTObjectBase* object = g_slotObjects.m_slots[slot]) object->MarkOnlyChildren4GC(bits, numSlots);
        // After dispose code ran, the next pass marks anew before anything dies.
        if (RunDisposeFunctions(bits, 0, numSlots)) continue;
        for (int slot = 0; slot < numSlots; ++slot) {
            ZTObjectBase* object = g_slotObjects.m_slots[slot];
            if (object != nullptr && !Marked(bits, slot)) ReleaseOnMainThread(slot, object);
        }
        FinishMainThreadRelease();
    }

    std::free(g_DBGmap);
    g_DBGmap = bits;
    g_DBGMapsize = words;
    MarkAndSweep(nullptr, nullptr, false);
}
