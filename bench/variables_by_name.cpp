// 100,000 writes and reads of one struct member by name (variable_struct_set
// and variable_struct_get) beside the same writes and reads through the
// member's slot, as compiled code reaches it.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Instance/ObjectBase.h"

namespace {

// Times two ways to one struct member, "hp", each on a Fixture of its own that makes the object,
// finds the member's slot and holds the arguments for access by name. Each turn writes its own
// index and reads it back, so a round sums to 4,999,950,000, which a double holds exactly. One
// item in the reported rate is a write and a read together.
constexpr int kAccesses = 100000;

struct Fixture {
    Fixture()
    {
        Code_Variable_Init(0, 0, 0);
        object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        slot = Code_Variable_FindAlloc_Slot_From_Name(object, "hp");
        target.pObj = object;
        target.flags = 0;
        target.kind = VALUE_OBJECT;
        SetUndefined(&name);
        ZTCreateString(&name, "hp");
    }
    ~Fixture()
    {
        FREE_RValue(&name);
        ZTObjectBase::Free(object, true);
    }

    ZTObjectBase* object;
    int slot;
    RValue target;
    RValue name;
};

void BM_StructMemberByName(benchmark::State& state)
{
    Fixture f;
    // Object and name stay the same for the whole run; the third place takes the new value, and
    // the get is told of two arguments only.
    RValue args[3] = {f.target, f.name, {}};
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kAccesses; ++i) {
            MakeReal(&args[2], i);
            RValue result;
            SetUndefined(&result);
            F_VariableInstanceSet(result, nullptr, nullptr, 3, args);
            F_VariableInstanceGet(result, nullptr, nullptr, 2, args);
            sum += result.val;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAccesses);
}
BENCHMARK(BM_StructMemberByName);

void BM_StructMemberBySlot(benchmark::State& state)
{
    Fixture f;
    ZTObjectBase* object = f.object;
    // Hides where the pointer came from, so the compiler cannot work out the accesses in advance.
    benchmark::DoNotOptimize(object);
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kAccesses; ++i) {
            MakeReal(&object->GetZTVarRefL(f.slot), i);
            sum += object->GetZTVarRef(f.slot).val;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAccesses);
}
BENCHMARK(BM_StructMemberBySlot);

}  // namespace
