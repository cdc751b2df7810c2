// Struct variables by name and by slot, beside a standard map of the same names.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Instance/ObjectBase.h"

namespace {

// Each timed pass touches every name once, so item counts are iterations times this: 1000
// iterations report 16000 items.
constexpr int kNames = 16;

const std::vector<std::string>& Names()
{
    // Built on the first call, which each benchmark makes while filling its container, so no timed
    // loop pays for building the strings.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (int i = 0; i < kNames; ++i) list.push_back("bench_field_" + std::to_string(i));
        return list;
    }();
    return names;
}

// Field i holds the value i, so one pass of reads sums to 120. The caller must release the struct
// with ZTObjectBase::Free.
ZTObjectBase* FilledStruct()
{
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (int i = 0; i < kNames; ++i) object->Add(Names()[i].c_str(), static_cast<double>(i), 0);
    return object;
}

void StructSetByName(benchmark::State& state)
{
    ZTObjectBase* object = FilledStruct();
    double v = 0;
    for (auto _ : state) {
        // FilledStruct has already added these names, so the timed calls introduce no new ones.
        for (const auto& name : Names()) object->Add(name.c_str(), v, 0);
        v += 1;
    }
    state.SetItemsProcessed(state.iterations() * kNames);
    ZTObjectBase::Free(object, false);
}
BENCHMARK(StructSetByName);

void StructGetByName(benchmark::State& state)
{
    ZTObjectBase* object = FilledStruct();
    for (auto _ : state) {
        double sum = 0;
        // The result is dereferenced unchecked, which relies on FilledStruct having added every
        // name.
        for (const auto& name : Names()) sum += object->FindValue(name.c_str())->val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
    ZTObjectBase::Free(object, false);
}
BENCHMARK(StructGetByName);

// The path of compiled code and the interpreter: the slot id is known.
void StructGetBySlot(benchmark::State& state)
{
    ZTObjectBase* object = FilledStruct();
    std::vector<int> slots;
    // Names are resolved on this same object before timing starts, leaving only the slot access in
    // the loop.
    for (const auto& name : Names()) slots.push_back(Code_Variable_Find_Slot_From_Name(object, name.c_str()));
    for (auto _ : state) {
        double sum = 0;
        for (int slot : slots) sum += object->InternalGetZTVarRef(slot)->val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
    ZTObjectBase::Free(object, false);
}
BENCHMARK(StructGetBySlot);

void StdMapSetByName(benchmark::State& state)
{
    std::unordered_map<std::string, double> map;
    // Inserting every key first means the timed assignments find existing entries and never
    // allocate nodes or rehash.
    for (int i = 0; i < kNames; ++i) map[Names()[i]] = i;
    double v = 0;
    for (auto _ : state) {
        for (const auto& name : Names()) map[name] = v;
        v += 1;
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(StdMapSetByName);

void StdMapGetByName(benchmark::State& state)
{
    std::unordered_map<std::string, double> map;
    for (int i = 0; i < kNames; ++i) map[Names()[i]] = i;
    for (auto _ : state) {
        double sum = 0;
        // A missing key would give end(), which must not be dereferenced; the fill above
        // guarantees each name is present.
        for (const auto& name : Names()) sum += map.find(name)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(StdMapGetByName);

}  // namespace
