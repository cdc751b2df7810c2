// A million short-lived structs and arrays made over 1,000 frames, collected
// once per frame under the frame budget, beside the same loop with no
// collection. Counters: total time (frame work and collector calls, not the
// waits of paced frames), the longest single collector call (pause) and the
// peak heap in use above the start. Frames run back to back, except in the
// paced run, which waits out a 60 fps frame as the game loop does: the free
// thread polls about once per frame and falls behind back-to-back frames.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Instance/ObjectBase.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kFrames = 1000;
constexpr int kPairsPerFrame = 500;  // a struct and an array each: 1,000,000 objects in all

enum class Mode { NoCollection, MainThreadRelease, FreeThreadRelease };

double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

ZTObjectBase* NewStruct() { return ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

// One frame of script work: each struct holds an array holding a number and
// the previous struct; the last one made stays reachable until the next frame.
void Frame(ZTObjectBase* root)
{
    ZTObjectBase* previous = nullptr;
    for (int i = 0; i < kPairsPerFrame; ++i) {
        ZTObjectBase* object = NewStruct();
        RValue list;
        list.pRefArray = ARRAY_RefAlloc();
        list.flags = 0;
        list.kind = VALUE_ARRAY;
        RefDynamicArrayOfRValue* array = list.pRefArray;
        Array_Grow(array, 2);
        array->m_Array[0].val = i;
        if (previous != nullptr) {
            array->m_Array[1].pObj = previous;
            array->m_Array[1].kind = VALUE_OBJECT;
            DeterminePotentialRoot(array, previous);
        }
        object->Add("list", list, 0);
        FREE_RValue(&list);
        previous = object;
    }
    root->Add("last", previous, 0);
}

void CollectEverything(ZTObjectBase* root)
{
    g_UseMultithreadedGC = g_TargetMultithreadedGC = false;
    EndGCThread();
    g_GCGens[GC_NUM_GENERATIONS - 1].RemoveRoot(root);
    for (auto& gen : g_GCGens) {
        MemoryManager::Free(gen.m_pRoots->m_elements);
        gen.m_pRoots->Init();
    }
    g_GCstate = 0;
    const bool saved = g_fDoGC;
    g_fDoGC = true;
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    g_fDoGC = saved;
    ResetGC();
    ZTObjectBase::FreeAll();
}

void ShortLivedObjects(benchmark::State& state, Mode mode, bool paced)
{
    constexpr std::chrono::microseconds kFramePeriod(16667);
    for (auto _ : state) {
        state.PauseTiming();
        g_fGarbageCollection = true;
        g_fDoGC = true;
        ResetGC();
        g_NewObjGCgen = GC_NUM_GENERATIONS - 1;
        ZTObjectBase* root = NewStruct();
        g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(root);
        g_NewObjGCgen = 0;
        g_UseMultithreadedGC = g_TargetMultithreadedGC = mode == Mode::FreeThreadRelease;
        if (mode == Mode::FreeThreadRelease) StartGCThread();
        const double heapAtStart = HeapInUse();
        double peak = 0;
        double longestPause = 0;
        state.ResumeTiming();

        std::chrono::duration<double, std::milli> busy(0);
        auto nextFrame = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFrames; ++frame) {
            const auto frameStart = std::chrono::steady_clock::now();
            Frame(root);
            if (mode != Mode::NoCollection) {
                const auto before = std::chrono::steady_clock::now();
                DoGenerationalGC(-1);
                const std::chrono::duration<double, std::micro> pause = std::chrono::steady_clock::now() - before;
                longestPause = std::max(longestPause, pause.count());
            }
            busy += std::chrono::steady_clock::now() - frameStart;
            if (frame % 50 == 49) {
                state.PauseTiming();
                peak = std::max(peak, HeapInUse() - heapAtStart);
                state.ResumeTiming();
            }
            if (paced) {
                nextFrame += kFramePeriod;
                std::this_thread::sleep_until(nextFrame);
            }
        }

        state.PauseTiming();
        state.counters["total_ms"] = busy.count();
        state.counters["longest_pause_us"] = longestPause;
        state.counters["peak_heap_MB"] = peak / 1048576.0;
        state.counters["objects_left"] = g_slotObjects.m_count;
        CollectEverything(root);
        state.ResumeTiming();
    }
}

void NoCollection(benchmark::State& state) { ShortLivedObjects(state, Mode::NoCollection, false); }
void CollectedOnTheMainThread(benchmark::State& state) { ShortLivedObjects(state, Mode::MainThreadRelease, false); }
void CollectedWithTheFreeThread(benchmark::State& state) { ShortLivedObjects(state, Mode::FreeThreadRelease, false); }
void CollectedWithTheFreeThreadAt60Fps(benchmark::State& state)
{
    ShortLivedObjects(state, Mode::FreeThreadRelease, true);
}

BENCHMARK(NoCollection)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectedOnTheMainThread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectedWithTheFreeThread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectedWithTheFreeThreadAt60Fps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
