// A compiled script loop beside the same loop over plain doubles: value
// arithmetic, variable reads and writes by slot, and a built-in call by index.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ObjectBase.h"

namespace {

// One item in the reported rate is one inner pass, so every loop multiplies its iterations by this
// count and the twins compare directly.
constexpr int kIterations = 1 << 22;  // about four million per run

// --- arithmetic: x = x * k + 0.5; y -= x / 3; i++ compared with n

// The same loop in plain doubles and in the compiled code's values.
template <typename Number> void Arithmetic(benchmark::State& state)
{
    // Both numbers start afresh on each timed run. x climbs towards 500000, where the 0.000001
    // lost in the product equals the 0.5 added, so it cannot overflow however long the loop.
    for (auto _ : state) {
        Number x(1.0);
        Number y(0.0);
        // The counter is a Number too, so for ZTRValue the compare and the increment are value
        // operations and part of the measured cost.
        for (Number i(0); i < kIterations; ++i) {
            x = x * 0.999999;
            x += 0.5;
            y -= x / 3.0;
            // Forces y to be produced on every pass; otherwise the compiler could drop or merge
            // the work of the double version.
            benchmark::DoNotOptimize(y);
        }
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}

void BM_Arithmetic_Double(benchmark::State& state) { Arithmetic<double>(state); }
BENCHMARK(BM_Arithmetic_Double);

void BM_Arithmetic_ZTRValue(benchmark::State& state) { Arithmetic<ZTRValue>(state); }
BENCHMARK(BM_Arithmetic_ZTRValue);

// --- a variable read and written by slot on every pass

struct PlainObject {
    double counter;
};

void BM_VariableSlot_Double(benchmark::State& state)
{
    PlainObject object{0.0};
    // The pointer itself is volatile, so it is reloaded on each pass and the compiler cannot keep
    // the counter in a register or fold the loop into one addition.
    PlainObject* volatile holder = &object;
    for (auto _ : state) {
        for (int i = 0; i < kIterations; ++i) {
            PlainObject* self = holder;
            self->counter = self->counter + 1.0;
        }
        benchmark::DoNotOptimize(object.counter);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_VariableSlot_Double);

void BM_VariableSlot_ZTRValue(benchmark::State& state)
{
    ZTObjectBase* self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int slot = 100000 + 17;
    // Stores a real in the slot before the timed loop, so the first read finds 0.0. The counter is
    // not reset between runs and grows by 4194304 in each.
    static_cast<ZTRValue&>(self->GetZTVarRefL(slot)) = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kIterations; ++i) {
            // The slot is looked up twice a pass, once to read and once to write, like the plain
            // twin's load and store.
            const ZTRValue& read = static_cast<ZTRValue&>(self->GetZTVarRef(slot));
            static_cast<ZTRValue&>(self->GetZTVarRefL(slot)) = read + 1;
        }
        benchmark::DoNotOptimize(self->GetZTVarRef(slot).val);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
    ZTObjectBase::Free(self, true);
}
BENCHMARK(BM_VariableSlot_ZTRValue);

// --- a built-in call per pass

void F_BenchAbs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const double d = argc > 0 ? REAL_RValue(&args[0]) : 0.0;
    // The caller reuses one result for all its calls, so value and kind are both set each time.
    // With no argument the answer is 0.
    result.val = d < 0 ? -d : d;
    result.kind = VALUE_REAL;
}

__attribute__((noinline)) double PlainAbs(double d) { return d < 0 ? -d : d; }

void BM_BuiltinCall_Double(benchmark::State& state)
{
    // The volatile pointer, with noinline on the target, keeps a real indirect call in each pass;
    // a known function and a constant argument could otherwise be folded away.
    double (*volatile call)(double) = PlainAbs;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kIterations; ++i) sum += call(-1.0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_BuiltinCall_Double);

void BM_BuiltinCall_ZTRValue(benchmark::State& state)
{
    int index = -1;
    // The library may enter this function several times while it settles the iteration count, so
    // the built-in is registered just when the name is not found, and a second search then fetches
    // its index.
    if (!Code_Function_Find("bench_abs", &index)) {
        Function_Add("bench_abs", F_BenchAbs, 1, false);
        Code_Function_Find("bench_abs", &index);
    }
    ZTRValue argument(-1.0);
    ZTRValue* arguments[] = {&argument};
    for (auto _ : state) {
        ZTRValue sum(0.0);
        ZTRValue result;
        for (int i = 0; i < kIterations; ++i) {
            ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 1, index, arguments);
            // Each call turns -1 into 1, so sum ends at 4194304, as in the plain twin.
            sum += result;
        }
        benchmark::DoNotOptimize(sum.val);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_BuiltinCall_ZTRValue);

}  // namespace
