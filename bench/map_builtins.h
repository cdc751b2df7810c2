// The map work both map benchmarks time: add, find and delete of every key
// through the built-ins' handlers, as the interpreter calls them.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "bench_support.h"

namespace map_builtins {

inline TRoutine Routine(const char* name)
{
    // Found before the table is read: the first look-up makes the table.
    const int id = bench::FunctionIndex(name, InitDataStructuresFunctions);
    return the_functions[id].f_routine;
}

// One map made, every key added, found and deleted, the map destroyed.
struct Handlers {
    TRoutine create = Routine("ds_map_create");
    TRoutine add = Routine("ds_map_add");
    TRoutine find = Routine("ds_map_find_value");
    TRoutine remove = Routine("ds_map_delete");
    TRoutine destroy = Routine("ds_map_destroy");

    double Pass(const std::vector<ZTRValue>& keys) const
    {
        ZTRValue result;
        ZTRValue args[3];
        create(result, nullptr, nullptr, 0, args);
        args[0] = result;
        double sum = 0;
        for (const ZTRValue& key : keys) {
            args[1] = key;
            args[2] = ZTRValue(1.0);
            add(result, nullptr, nullptr, 3, args);
        }
        for (const ZTRValue& key : keys) {
            args[1] = key;
            find(result, nullptr, nullptr, 2, args);
            sum += result.val;
        }
        for (const ZTRValue& key : keys) {
            args[1] = key;
            remove(result, nullptr, nullptr, 2, args);
        }
        destroy(result, nullptr, nullptr, 1, args);
        return sum;
    }
};

// One pass per iteration, after one untimed pass: the steady state, not the
// system's first touch of the pages the first map takes.
inline void Run(benchmark::State& state, const std::vector<ZTRValue>& keys)
{
    const Handlers handlers;
    benchmark::DoNotOptimize(handlers.Pass(keys));
    for (auto _ : state) benchmark::DoNotOptimize(handlers.Pass(keys));
}

}  // namespace map_builtins
