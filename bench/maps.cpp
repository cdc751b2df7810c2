// Adding, finding and deleting 100,000 real keys and 100,000 string keys
// through the map built-ins (ds_map_add, ds_map_find_value, ds_map_delete),
// each beside the same work on a std::unordered_map.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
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

}  // namespace

BENCHMARK(BM_MapBuiltins_RealKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_RealKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBuiltins_StringKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_StringKeys)->Unit(benchmark::kMillisecond);
