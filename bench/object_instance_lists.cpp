// Taking N instances of one object out of its instance lists newest-first, as
// destroying them does (a room of bullets that leave in the order they came
// least recently, a with loop that visits newest first), beside the same
// links and unlinks on a plain intrusive list. The ratio of the two stays flat
// as N grows when removal does not walk the list, and when the index a list
// gives back as it empties is not rebuilt more often than the list changes
// size: a burst that comes and goes over a resident crowd rebuilds nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "bench_support.h"

namespace {

// One object with N instances made once, in no list until the run puts them there.
struct ObjectCrowd {
    int object = -1;
    std::vector<CInstance*> instances;

    explicit ObjectCrowd(int count)
    {
        bench::InitOnce(Object_Init);
        object = Object_Add();
        for (int i = 0; i < count; ++i)
            instances.push_back(CInstance::Alloc(0.0f, 0.0f, 100001 + i, object, false));
    }
    ~ObjectCrowd()
    {
        for (CInstance* instance : instances) delete instance;
    }
};

void ObjectInstancesRemovedNewestFirst(benchmark::State& state)
{
    ObjectCrowd crowd(int(state.range(0)));
    CObjectHV* object = Object_Data(crowd.object);
    for (auto _ : state) {
        for (CInstance* instance : crowd.instances) object->AddInstance(instance);
        for (auto it = crowd.instances.rbegin(); it != crowd.instances.rend(); ++it) object->RemoveInstance(*it);
    }
    benchmark::DoNotOptimize(object->m_Instances.m_Count);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ObjectInstancesRemovedNewestFirst)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The plain twin: one allocated node an instance on each of the two lists an
// instance of a parentless object is in, unlinked through the node it knows.
struct PlainInstanceNode {
    PlainInstanceNode* next;
    PlainInstanceNode* prev;
    CInstance* instance;
};

struct PlainInstanceList {
    PlainInstanceNode* first = nullptr;
    PlainInstanceNode* last = nullptr;
    int count = 0;

    PlainInstanceNode* Append(CInstance* instance)
    {
        auto* node = new PlainInstanceNode{nullptr, last, instance};
        if (last != nullptr) last->next = node;
        else first = node;
        last = node;
        ++count;
        return node;
    }
    void Unlink(PlainInstanceNode* node)
    {
        if (node->prev != nullptr) node->prev->next = node->next;
        else first = node->next;
        if (node->next != nullptr) node->next->prev = node->prev;
        else last = node->prev;
        delete node;
        --count;
    }
};

void PlainListUnlinkedNewestFirst(benchmark::State& state)
{
    ObjectCrowd crowd(int(state.range(0)));
    PlainInstanceList own, withDescendants;
    std::vector<PlainInstanceNode*> ownNodes(crowd.instances.size()), allNodes(crowd.instances.size());
    for (auto _ : state) {
        for (size_t i = 0; i < crowd.instances.size(); ++i) {
            ownNodes[i] = own.Append(crowd.instances[i]);
            allNodes[i] = withDescendants.Append(crowd.instances[i]);
        }
        for (size_t i = crowd.instances.size(); i-- > 0;) {
            own.Unlink(ownNodes[i]);
            withDescendants.Unlink(allNodes[i]);
        }
    }
    benchmark::DoNotOptimize(own.count + withDescendants.count);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PlainListUnlinkedNewestFirst)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

constexpr size_t kBurst = 64;

// A crowd of N stays; kBurst more are made and destroyed on top of it each step.
void ObjectInstancesBurstOverAResidentCrowd(benchmark::State& state)
{
    const auto resident = size_t(state.range(0));
    ObjectCrowd crowd(int(resident + kBurst));
    CObjectHV* object = Object_Data(crowd.object);
    for (size_t i = 0; i < resident; ++i) object->AddInstance(crowd.instances[i]);
    for (auto _ : state) {
        for (size_t i = resident; i < crowd.instances.size(); ++i) object->AddInstance(crowd.instances[i]);
        for (size_t i = crowd.instances.size(); i-- > resident;) object->RemoveInstance(crowd.instances[i]);
    }
    for (size_t i = 0; i < resident; ++i) object->RemoveInstance(crowd.instances[i]);
    state.SetItemsProcessed(state.iterations() * int64_t(kBurst));
}
BENCHMARK(ObjectInstancesBurstOverAResidentCrowd)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void PlainListBurstOverAResidentCrowd(benchmark::State& state)
{
    const auto resident = size_t(state.range(0));
    ObjectCrowd crowd(int(resident + kBurst));
    PlainInstanceList own, withDescendants;
    std::vector<PlainInstanceNode*> ownNodes(crowd.instances.size()), allNodes(crowd.instances.size());
    for (size_t i = 0; i < resident; ++i) {
        ownNodes[i] = own.Append(crowd.instances[i]);
        allNodes[i] = withDescendants.Append(crowd.instances[i]);
    }
    for (auto _ : state) {
        for (size_t i = resident; i < crowd.instances.size(); ++i) {
            ownNodes[i] = own.Append(crowd.instances[i]);
            allNodes[i] = withDescendants.Append(crowd.instances[i]);
        }
        for (size_t i = crowd.instances.size(); i-- > resident;) {
            own.Unlink(ownNodes[i]);
            withDescendants.Unlink(allNodes[i]);
        }
    }
    for (size_t i = 0; i < resident; ++i) {
        own.Unlink(ownNodes[i]);
        withDescendants.Unlink(allNodes[i]);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kBurst));
}
BENCHMARK(PlainListBurstOverAResidentCrowd)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
