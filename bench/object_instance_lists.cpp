// Taking N instances of one object out of its instance lists newest-first, as
// destroying them does (a room of bullets that leave in the order they came
// least recently, a with loop that visits newest first), beside the same
// links and unlinks on a plain intrusive list. The ratio of the two stays flat
// as N grows when removal does not walk the list.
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

}  // namespace
