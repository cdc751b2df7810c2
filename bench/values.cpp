// Value copy and release by kind: one COPY_RValue and one FREE_RValue per iteration.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"

namespace {

// Measures what copying and releasing a value costs for a real, a string, an array and an object.
// Each case starts from an undefined value, turns it into its kind and hands it to CopyRelease,
// which copies it into one held value and frees that copy every round. The source outlives the
// loop, so the rounds never pay for making it.
RValue Undefined()
{
    RValue v;
    SetUndefined(&v);
    return v;
}

void CopyRelease(benchmark::State& state, const RValue& source)
{
    RValue held = Undefined();
    for (auto _ : state) {
        COPY_RValue(&held, &source);
        // Marking the copy as used, before it is freed, keeps the compiler from folding the pair
        // away.
        benchmark::DoNotOptimize(held);
        FREE_RValue(&held);
        benchmark::ClobberMemory();
    }
}

void BM_CopyRelease_Real(benchmark::State& state)
{
    RValue v = Undefined();
    v.kind = VALUE_REAL;
    v.val = 1.5;
    CopyRelease(state, v);
}
BENCHMARK(BM_CopyRelease_Real);

void BM_CopyRelease_String(benchmark::State& state)
{
    RValue v = Undefined();
    ZTCreateString(&v, "a shared script text");
    CopyRelease(state, v);
    FREE_RValue(&v);
}
BENCHMARK(BM_CopyRelease_String);

void BM_CopyRelease_Array(benchmark::State& state)
{
    RValue v = Undefined();
    v.kind = VALUE_ARRAY;
    v.pRefArray = ARRAY_RefAlloc();
    Array_Grow(v.pRefArray, 8);
    CopyRelease(state, v);
    FREE_RValue(&v);
    ZTObjectBase::Free(v.pRefArray, false);
}
BENCHMARK(BM_CopyRelease_Array);

void BM_CopyRelease_Object(benchmark::State& state)
{
    RValue v = Undefined();
    ZTSetInstance(&v);
    CopyRelease(state, v);
    ZTObjectBase::Free(v.pObj, false);
}
BENCHMARK(BM_CopyRelease_Object);

}  // namespace
