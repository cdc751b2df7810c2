// What a caught throw and a return that leaves a value under the returned one
// cost as the code entry they happen in grows: 1,000 of each in a code entry
// of a few hundred bytes and in one of 400 KB (filler after the code that
// runs, as the other functions of a large script share its buffer). Both
// release what the frame holds as the checks followed it; the counter "ratio"
// is the large entry's time over the small one's, which stays near 1 when a
// catch costs what its frame holds rather than what its code holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "object-model/Function_Javascript.h"
#include "vm_machine.h"

namespace {

constexpr int kRepeats = 1000;
constexpr int kLargeBytes = 400 * 1024;

// 1,000 times try { throw "x" } catch {}.
const std::string kThrows =
    ".locals 2\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
    "top:\n push.v local.i\n push.i " + std::to_string(kRepeats) + "\n cmp.i.v LT\n bf done\n"
    " push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
    " push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n call.i @@try_unhook@@ 0\n popz.v\n b next\n"
    "caught:\n pop.v.v local.e\n call.i @@try_unhook@@ 0\n popz.v\n call.i @@finish_catch@@ 0\n popz.v\n"
    "next:\n push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
    "done:\n push.d 0\n ret.d\n";

// 1,000 calls of script, which returns a string with a string under it.
std::string Calls(const std::string& script)
{
    return ".locals 1\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
           "top:\n push.v local.i\n push.i " + std::to_string(kRepeats) + "\n cmp.i.v LT\n bf done\n"
           " call.i " + script + " 0\n popz.v\n"
           " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
           "done:\n push.d 0\n ret.d\n";
}
const std::string kCallee = " push.s \"under\"\n conv.s.v\n push.s \"kept\"\n conv.s.v\n ret.v\n";

// Instructions that never run, about bytes of them.
std::string Filler(int bytes)
{
    std::string filler;
    for (int i = 0; i < bytes / 8; ++i) filler += " push.e 1\n popz.i\n";
    return filler;
}

// Scripts 0 and 1: the callee in a small entry and in a large one.
struct Machine : bench::VMMachine {
    Machine() : VMMachine({"small", "large"})
    {
        InitJavaScriptFunctions();
        Script(0, kCallee);
        Script(1, kCallee + Filler(kLargeBytes));
        throwsSmall = Entry(kThrows, 2);
        throwsLarge = Entry(kThrows + Filler(kLargeBytes), 3);
        callsSmall = Entry(Calls("small"), 4);
        callsLarge = Entry(Calls("large"), 5);
    }

    // Seconds one run of code takes.
    double Seconds(CCode* code)
    {
        const auto start = std::chrono::steady_clock::now();
        Run(code);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count();
    }

    CCode* throwsSmall = nullptr;
    CCode* throwsLarge = nullptr;
    CCode* callsSmall = nullptr;
    CCode* callsLarge = nullptr;
};

Machine& TheMachine()
{
    static Machine machine;
    return machine;
}

// Runs the small and the large form in turn; the time of each per repeat and their ratio.
void SmallAgainstLarge(benchmark::State& state, CCode* small, CCode* large, int smallBytes, int largeBytes)
{
    Machine& m = TheMachine();
    m.Run(small);  // translates the code and follows its checks once
    m.Run(large);
    double smallTime = 0, largeTime = 0;
    for (auto _ : state) {
        smallTime += m.Seconds(small);
        largeTime += m.Seconds(large);
    }
    const double repeats = static_cast<double>(state.iterations()) * kRepeats;
    state.counters["small_us"] = smallTime / repeats * 1e6;
    state.counters["large_us"] = largeTime / repeats * 1e6;
    state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
    state.counters["small_bytes"] = smallBytes;
    state.counters["large_bytes"] = largeBytes;
    state.SetItemsProcessed(state.iterations() * kRepeats * 2);
}

void BM_CaughtThrowSmallAgainstLargeCode(benchmark::State& state)
{
    Machine& m = TheMachine();
    SmallAgainstLarge(state, m.throwsSmall, m.throwsLarge, m.throwsSmall->m_pVM->m_size,
                      m.throwsLarge->m_pVM->m_size);
}
BENCHMARK(BM_CaughtThrowSmallAgainstLargeCode)->Unit(benchmark::kMillisecond);

void BM_ReturnOverAValueSmallAgainstLargeCallee(benchmark::State& state)
{
    Machine& m = TheMachine();
    SmallAgainstLarge(state, m.callsSmall, m.callsLarge, Script_Main_items[0]->m_pCode->m_pVM->m_size,
                      Script_Main_items[1]->m_pCode->m_pVM->m_size);
}
BENCHMARK(BM_ReturnOverAValueSmallAgainstLargeCallee)->Unit(benchmark::kMillisecond);

}  // namespace
