// A native extension function called with script values (the marshalling
// into doubles and texts, the fixed-signature call, the result) beside a
// direct call of the same function through a function pointer. The test
// library lies in the resources of the bundle this benchmark runs from.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

// Times two functions of one library, ext_r_dd and ext_r_t, each by two routes. The DLLCall
// benchmarks take an index from Defined and hand RValue arguments to DLL_Call; the Direct ones
// take a typed pointer from Direct and pass native values. Setup stays outside the timed loops,
// and a failed lookup skips the benchmark with an error.
constexpr const char* kLibrary = "libZTTestExtension.so";

int Defined(const char* name, int argc, const int32_t* types)
{
    // The initialiser runs on the first call only, so the memory manager is set up once and before
    // any DLL_Define here.
    static const bool s_ready = [] {
        MemoryManager::Init();
        return true;
    }();
    (void)s_ready;
    return DLL_Define(kLibrary, name, DLL_CALL_PLAIN, argc, types, false);
}

// dlsym knows no types, so F must match the function's real signature. Null means the library or
// the symbol was not found.
template <typename F> F Direct(const char* name)
{
    // A template's static exists once per F, so each signature opens the library itself. It is
    // never closed, which keeps the returned pointers valid.
    static void* const handle = dlopen(Runner_FindNativeLibrary(kLibrary).c_str(), RTLD_LAZY | RTLD_LOCAL);
    return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

RValue RealValue(double d)
{
    RValue v;
    MakeReal(&v, d);
    return v;
}

void BM_TwoDoubles_DLLCall(benchmark::State& state)
{
    const int32_t types[2] = {0, 0};
    const int n = Defined("ext_r_dd", 2, types);
    if (n < 0) {
        state.SkipWithError("the test library did not load");
        return;
    }
    RValue args[2] = {RealValue(1.5), RealValue(2.5)};
    RValue result = RealValue(0.0);
    for (auto _ : state) {
        // The first call sees 2.500000001, and each later one a slightly larger value, as in the
        // direct twin.
        args[1].val += 1e-9;
        DLL_Call(nullptr, nullptr, n, 2, args, result);
        benchmark::DoNotOptimize(result.val);
    }
}

void BM_TwoDoubles_Direct(benchmark::State& state)
{
    auto function = Direct<double (*)(double, double)>("ext_r_dd");
    if (function == nullptr) {
        state.SkipWithError("the test library did not load");
        return;
    }
    double a = 1.5, b = 2.5;
    for (auto _ : state) {
        b += 1e-9;
        // Keeps the compiler from assuming the pointer's value, so every pass makes a real
        // indirect call.
        benchmark::DoNotOptimize(function);
        benchmark::DoNotOptimize(function(a, b));
    }
}

void BM_OneText_DLLCall(benchmark::State& state)
{
    const int32_t types[1] = {1};
    const int n = Defined("ext_r_t", 1, types);
    if (n < 0) {
        state.SkipWithError("the test library did not load");
        return;
    }
    RValue arg = RealValue(0.0);
    ZTCreateString(&arg, "a text argument");
    RValue result = RealValue(0.0);
    for (auto _ : state) {
        DLL_Call(nullptr, nullptr, n, 1, &arg, result);
        benchmark::DoNotOptimize(result.val);
    }
    // One string serves every pass, so it is released only after the loop.
    FREE_RValue(&arg);
}

void BM_OneText_Direct(benchmark::State& state)
{
    auto function = Direct<double (*)(const char*)>("ext_r_t");
    if (function == nullptr) {
        state.SkipWithError("the test library did not load");
        return;
    }
    const std::string text = "a text argument";
    for (auto _ : state) {
        benchmark::DoNotOptimize(function);
        benchmark::DoNotOptimize(function(text.c_str()));
    }
}

BENCHMARK(BM_TwoDoubles_DLLCall);
BENCHMARK(BM_TwoDoubles_Direct);
BENCHMARK(BM_OneText_DLLCall);
BENCHMARK(BM_OneText_Direct);

}  // namespace
