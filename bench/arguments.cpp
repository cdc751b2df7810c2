// Argument reading over a built-in's argument array: the most frequent call of
// every handler.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Arguments.h"

namespace {

constexpr int kArgs = 16;

// The sixteen arguments cycle through four kinds, so each kind comes up four times and
// neighbouring reads differ in kind. The 64-bit values are 1 shifted by 22, 26, 30 and 34 (i = 2,
// 6, 10, 14), so only the last one lies beyond the 32-bit range.
void FillMixed(RValue* args)
{
    for (int i = 0; i < kArgs; ++i) {
        args[i].flags = 0;
        switch (i % 4) {
        case 0: args[i].kind = VALUE_REAL; args[i].val = i * 1.5; break;
        case 1: args[i].kind = VALUE_INT32; args[i].v64 = 0; args[i].v32 = -i; break;
        case 2: args[i].kind = VALUE_INT64; args[i].v64 = int64_t{1} << (20 + i); break;
        default: args[i].kind = VALUE_BOOL; args[i].val = 1.0; break;
        }
    }
}

// Steps of 2.25 leave a fraction on twelve of the sixteen values (i = 1 gives 2.25, i = 4 gives
// 9.0), so the integer getter also meets reals that are not whole.
void FillReals(RValue* args)
{
    for (int i = 0; i < kArgs; ++i) {
        args[i].flags = 0;
        args[i].kind = VALUE_REAL;
        args[i].val = i * 2.25;
    }
}

template <typename Getter>
void Run(benchmark::State& state, void (*fill)(RValue*), Getter getter)
{
    RValue args[kArgs];
    fill(args);
    for (auto _ : state) {
        for (int i = 0; i < kArgs; ++i) benchmark::DoNotOptimize(getter(args, i));
        benchmark::ClobberMemory();
    }
    // An item is one argument read, so the rate is per getter call and not per pass over the
    // array.
    state.SetItemsProcessed(state.iterations() * kArgs);
}

void BM_GetReal_Reals(benchmark::State& state) { Run(state, FillReals, ZTGetReal); }
void BM_GetReal_Mixed(benchmark::State& state) { Run(state, FillMixed, ZTGetReal); }
void BM_GetInt32_Reals(benchmark::State& state) { Run(state, FillReals, ZTGetInt32); }
void BM_GetInt32_Mixed(benchmark::State& state) { Run(state, FillMixed, ZTGetInt32); }

BENCHMARK(BM_GetReal_Reals);
BENCHMARK(BM_GetReal_Mixed);
BENCHMARK(BM_GetInt32_Reals);
BENCHMARK(BM_GetInt32_Mixed);

}  // namespace
