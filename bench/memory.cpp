// Small-block allocation and release through the memory manager beside the platform's
// malloc and free, for the sizes the pools serve.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Platform/MemoryManager.h"

namespace {

void EnsurePools()
{
    static const bool ready = [] {
        MemoryManager::Init();
        return true;
    }();
    (void)ready;
}

// One allocation freed at once: the steady state of short-lived values and strings.
void BM_PoolAllocFree(benchmark::State& state)
{
    EnsurePools();
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(p);
        MemoryManager::Free(p);
    }
}

void BM_MallocFree(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

// A thousand blocks held at once, then released in allocation order.
constexpr int kBatch = 1000;

void BM_PoolBatch(benchmark::State& state)
{
    EnsurePools();
    const size_t size = size_t(state.range(0));
    std::vector<void*> held(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) held[i] = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(held.data());
        for (int i = 0; i < kBatch; ++i) MemoryManager::Free(held[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocBatch(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    std::vector<void*> held(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) held[i] = malloc(size);
        benchmark::DoNotOptimize(held.data());
        for (int i = 0; i < kBatch; ++i) free(held[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(BM_PoolAllocFree)->RangeMultiplier(2)->Range(16, 512);
BENCHMARK(BM_MallocFree)->RangeMultiplier(2)->Range(16, 512);
BENCHMARK(BM_PoolBatch)->RangeMultiplier(2)->Range(16, 512);
BENCHMARK(BM_MallocBatch)->RangeMultiplier(2)->Range(16, 512);
