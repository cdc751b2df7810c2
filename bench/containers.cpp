// CHashMap lookups beside std::unordered_map on the same keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/CHashMap.h"
#include "Platform/MemoryManager.h"

namespace {

// Must stay a power of two: the lookups wrap their index with a mask of kKeys - 1, so 4095 + 1
// gives 0.
constexpr int kKeys = 4096;

std::vector<int> IntKeys()
{
    std::vector<int> keys(kKeys);
    // The fixed seed gives both maps the same keys on every run. Unsigned arithmetic wraps, and
    // the shift clears the top bit, so no key is negative: the first state is 87628868 and the
    // first key 43814434.
    uint32_t r = 12345;
    for (int& k : keys) {
        r = r * 1664525u + 1013904223u;
        k = int(r >> 1);
    }
    return keys;
}

// Names shaped like the engine's variable and asset names.
std::vector<std::string> NameKeys()
{
    std::vector<std::string> keys(kKeys);
    char buf[32];
    for (int i = 0; i < kKeys; ++i) {
        // The longest name, spr_player_28665, takes 16 characters and fits the buffer with its
        // terminator.
        snprintf(buf, sizeof buf, "spr_player_%d", i * 7);
        keys[i] = buf;
    }
    return keys;
}

void BM_CHashMapIntLookup(benchmark::State& state)
{
    MemoryManager::Init();
    const auto keys = IntKeys();
    CHashMap<int, int, 3> map;
    for (int i = 0; i < kKeys; ++i) map.Insert(keys[i], i);
    size_t i = 0;
    for (auto _ : state) {
        // Every key looked up was inserted above, so the position is used without a test for a
        // miss.
        int pos = map.FindPositionCheckKey(keys[i]);
        benchmark::DoNotOptimize(map.m_elements[pos].v);
        i = (i + 1) & (kKeys - 1);
    }
}

void BM_UnorderedMapIntLookup(benchmark::State& state)
{
    const auto keys = IntKeys();
    std::unordered_map<int, int> map;
    for (int i = 0; i < kKeys; ++i) map.emplace(keys[i], i);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it->second);
        i = (i + 1) & (kKeys - 1);
    }
}

void BM_CHashMapStringLookup(benchmark::State& state)
{
    MemoryManager::Init();
    const auto keys = NameKeys();
    // Lookups come with texts of their own, not the stored pointers.
    const auto probes = NameKeys();
    CHashMap<const char*, int, 3> map;
    // The map is given pointers into keys, which is declared first and left unchanged, so the
    // texts outlive the map.
    for (int i = 0; i < kKeys; ++i) map.Insert(keys[i].c_str(), i);
    size_t i = 0;
    for (auto _ : state) {
        int pos = map.FindPositionCheckKey(probes[i].c_str());
        benchmark::DoNotOptimize(map.m_elements[pos].v);
        i = (i + 1) & (kKeys - 1);
    }
}

void BM_UnorderedMapStringLookup(benchmark::State& state)
{
    const auto keys = NameKeys();
    const auto probes = NameKeys();
    // The views point into keys and own no text, so keys must not change while the map is in use.
    std::unordered_map<std::string_view, int> map;
    for (int i = 0; i < kKeys; ++i) map.emplace(keys[i], i);
    size_t i = 0;
    for (auto _ : state) {
        // Building the view from the bare C string measures its length on each lookup, so this
        // side also starts from a pointer without a known length.
        auto it = map.find(std::string_view(probes[i].c_str()));
        benchmark::DoNotOptimize(it->second);
        i = (i + 1) & (kKeys - 1);
    }
}

} // namespace

// Benchmarks run in the order registered, which puts each CHashMap result next to its standard
// twin.
BENCHMARK(BM_CHashMapIntLookup);
BENCHMARK(BM_UnorderedMapIntLookup);
BENCHMARK(BM_CHashMapStringLookup);
BENCHMARK(BM_UnorderedMapStringLookup);
