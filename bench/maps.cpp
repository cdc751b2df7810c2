// Adding, finding and deleting 100,000 real keys and 100,000 string keys
// through the map built-ins (ds_map_add, ds_map_find_value, ds_map_delete),
// each beside the same work on a std::unordered_map. And a walk of 30,000
// keys from the first key through each next one (ds_map_find_first and
// find_next, and back from the last through find_previous) in maps of bucket
// counts whose count less one has few low one bits, beside the same walks
// with the default 256 buckets.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Support/Support_DS_Map.h"
#include "map_builtins.h"

namespace {

constexpr int kKeys = 100000;

std::vector<ZTRValue> RealKeys()
{
    std::vector<ZTRValue> keys;
    for (int i = 0; i < kKeys; ++i) keys.emplace_back(i * 1.5);
    return keys;
}

std::vector<ZTRValue> StringKeys()
{
    std::vector<ZTRValue> keys(kKeys);
    for (int i = 0; i < kKeys; ++i) ZTCreateString(&keys[i], ("key" + std::to_string(i)).c_str());
    return keys;
}

void MapBuiltins(benchmark::State& state, std::vector<ZTRValue> keys)
{
    map_builtins::Run(state, keys);
    state.SetItemsProcessed(state.iterations() * kKeys * 3);
}

void BM_MapBuiltins_RealKeys(benchmark::State& state) { MapBuiltins(state, RealKeys()); }
void BM_MapBuiltins_StringKeys(benchmark::State& state) { MapBuiltins(state, StringKeys()); }

template <typename Key> void UnorderedMap(benchmark::State& state, const std::vector<Key>& keys)
{
    for (auto _ : state) {
        std::unordered_map<Key, double> map;
        double sum = 0;
        for (const Key& key : keys) map.emplace(key, 1.0);
        for (const Key& key : keys) {
            auto found = map.find(key);
            sum += found != map.end() ? found->second : 0.0;
        }
        for (const Key& key : keys) map.erase(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 3);
}

void BM_UnorderedMap_RealKeys(benchmark::State& state)
{
    std::vector<double> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(i * 1.5);
    UnorderedMap(state, keys);
}

void BM_UnorderedMap_StringKeys(benchmark::State& state)
{
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back("key" + std::to_string(i));
    UnorderedMap(state, keys);
}

void MapWalk(benchmark::State& state, bool forward)
{
    constexpr int kWalked = 30000;
    CDS_Map map(int(state.range(0)));
    for (int i = 0; i < kWalked; ++i) {
        ZTRValue key(i * 1.5 - 700), value(1.0);
        map.Add(&key, &value);
    }
    for (auto _ : state) {
        int steps = 0;
        if (forward)
            for (MapStore* at = map.FindFirst(); at != nullptr; at = map.FindNext(&at->m_key)) ++steps;
        else
            for (MapStore* at = map.FindLast(); at != nullptr; at = map.FindPrevious(&at->m_key)) ++steps;
        benchmark::DoNotOptimize(steps);
    }
    state.SetItemsProcessed(state.iterations() * kWalked);
}

void BM_MapWalk(benchmark::State& state) { MapWalk(state, true); }
void BM_MapWalkBackward(benchmark::State& state) { MapWalk(state, false); }

}  // namespace

// The 256-bucket walk is the twin the others are measured against.
BENCHMARK(BM_MapWalk)->Arg(256)->Arg(0x1FF801)->Arg(65537)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapWalkBackward)->Arg(256)->Arg(0x1FF801)->Arg(65537)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBuiltins_RealKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_RealKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBuiltins_StringKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_StringKeys)->Unit(benchmark::kMillisecond);
