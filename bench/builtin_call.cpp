// A built-in called from compiled code by its registry index (argument
// packing, the call, the result) beside the same work as a direct C++ call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Math.h"
#include "bench_support.h"

namespace {

int Registered(const char* name) { return bench::FunctionIndex(name, InitMathFunctions); }

// lerp(a, b, t) as the calculator calls it for every curve point.
void BM_Lerp_ThroughRegistry(benchmark::State& state)
{
    const int id = Registered("lerp");
    ZTRValue a(10.0), b(20.0), t(0.25);
    ZTRValue* args[3] = {&a, &b, &t};
    ZTRValue result;
    for (auto _ : state) {
        t.val += 1e-9;
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 3, id, args);
        benchmark::DoNotOptimize(result.val);
    }
}

__attribute__((noinline)) double LerpDirect(double a, double b, double t) { return (b - a) * t + a; }

void BM_Lerp_Direct(benchmark::State& state)
{
    double a = 10.0, b = 20.0, t = 0.25;
    for (auto _ : state) {
        t += 1e-9;
        benchmark::DoNotOptimize(LerpDirect(a, b, t));
    }
}

// string(x) of a number with decimals: the text of every number the grid draws.
void BM_String_ThroughRegistry(benchmark::State& state)
{
    const int id = Registered("string");
    ZTRValue x(12.375);
    ZTRValue* args[1] = {&x};
    ZTRValue result;
    for (auto _ : state) {
        ZTHVL_CallLegacyFunction(nullptr, nullptr, result, 1, id, args);
        benchmark::DoNotOptimize(result.pRefString);
    }
}

void BM_String_Direct(benchmark::State& state)
{
    char text[64];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%.2f", 12.375);
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_Lerp_ThroughRegistry);
BENCHMARK(BM_Lerp_Direct);
BENCHMARK(BM_String_ThroughRegistry);
BENCHMARK(BM_String_Direct);

}  // namespace
