// matrix_multiply then matrix_transform_vertex through the built-in call,
// beside a plain 4x4 multiply and point transform.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_3D.h"
#include "bench_support.h"

namespace {

// Only its address matters: it serves as the array owner set below.
int s_owner = 0;

int Registered(const char* name)
{
    // The owner is set before the 3D functions are registered, in the callback handed to the
    // look-up.
    return bench::FunctionIndex(name, [] {
        g_CurrentArrayOwner = &s_owner;
        Init3DFunctions();
    });
}

void BM_MatrixMultiplyTransform_ThroughRegistry(benchmark::State& state)
{
    const int build = Registered("matrix_build");
    const int multiply = Registered("matrix_multiply");
    const int transform = Registered("matrix_transform_vertex");
    ZTRValue params[9] = {ZTRValue(10.0), ZTRValue(20.0), ZTRValue(30.0), ZTRValue(0.0), ZTRValue(0.0),
                          ZTRValue(45.0), ZTRValue(2.0),  ZTRValue(2.0),  ZTRValue(2.0)};
    // The call takes pointers to its arguments, so params must outlive both build calls.
    ZTRValue* buildArgs[9];
    for (int i = 0; i < 9; ++i) buildArgs[i] = &params[i];
    ZTRValue a, b, product, point;
    // Both matrices come from the same arguments, so the timed product is one matrix squared.
    ZTHVL_CallLegacyFunction(nullptr, nullptr, a, 9, build, buildArgs);
    ZTHVL_CallLegacyFunction(nullptr, nullptr, b, 9, build, buildArgs);
    ZTRValue x(1.0), y(2.0), z(3.0);
    ZTRValue* multiplyArgs[2] = {&a, &b};
    // Points at product itself, so each transform reads the matrix multiplied just before it.
    ZTRValue* transformArgs[4] = {&product, &x, &y, &z};
    for (auto _ : state) {
        ZTHVL_CallLegacyFunction(nullptr, nullptr, product, 2, multiply, multiplyArgs);
        ZTHVL_CallLegacyFunction(nullptr, nullptr, point, 4, transform, transformArgs);
        benchmark::DoNotOptimize(point.pRefArray);
    }
}

// Kept out of line so the fixed inputs are not folded into the timing loop. product must not
// overlap a or b, which are still read while it is written.
__attribute__((noinline)) void MultiplyTransform(const float* a, const float* b, float* product, float* point)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
            product[4 * r + c] = sum;
        }
    const float x = 1.0f, y = 2.0f, z = 3.0f;
    const float* m = product;
    // Row vector with w taken as 1, so elements 12 to 14 add the translation. With the inputs
    // below that row is 15, 25, 35, and (1, 2, 3) becomes (17, 29, 41).
    point[0] = x * m[0] + y * m[4] + z * m[8] + m[12];
    point[1] = x * m[1] + y * m[5] + z * m[9] + m[13];
    point[2] = x * m[2] + y * m[6] + z * m[10] + m[14];
}

void BM_MatrixMultiplyTransform_Direct(benchmark::State& state)
{
    float a[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    float b[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};
    float product[16], point[3];
    for (auto _ : state) {
        MultiplyTransform(a, b, product, point);
        benchmark::DoNotOptimize(point);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Both forms run the same fixed number of iterations.
BENCHMARK(BM_MatrixMultiplyTransform_ThroughRegistry)->Iterations(100000);
BENCHMARK(BM_MatrixMultiplyTransform_Direct)->Iterations(100000);
