// The bytecode interpreter on programs written with the test assembler:
// recursive fib(27), a 10,000,000-step loop s = s + i * 0.5, filling then
// summing a 1,000,000-element array, a 2,000,000-step mix of integer and real
// arithmetic, comparisons and string concatenation, and 100 frames of a
// 5,000-particle update over arrays held by self, by the global object and by
// locals. bench/interpreter_vs_lua.sh runs them beside the same programs in
// Lua 5.4 and prints the ratios. The
// debugger forms run fib and the loop with no debug server, with one and no
// breakpoints, and with one and 100 breakpoints planted in code that never runs.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "vm_machine.h"

namespace {

// argument0, through the argument scope.
std::string Arg0() { return "arg.#" + std::to_string(g_nStartGlobalVariables + 2); }

const std::string kFib =
    ".args 1\n .flags 4\n"
    " push.v " + Arg0() + "\n push.e 2\n cmp.i.v LT\n bf recurse\n push.v " + Arg0() + "\n ret.v\n"
    "recurse:\n push.v " + Arg0() + "\n push.e 1\n sub.i.v\n call.i fib 1\n"
    " push.v " + Arg0() + "\n push.e 2\n sub.i.v\n call.i fib 1\n add.v.v\n ret.v\n";

const char kLoop[] =
    " push.d 0\n conv.d.v\n pop.v.v local.s\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
    "top:\n push.v local.i\n push.i 10000000\n cmp.i.v LT\n bf done\n"
    " push.v local.s\n push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.s\n"
    " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
    "done:\n push.v local.s\n ret.v\n";

// Filled from the top down, so the array takes its length once.
const char kArray[] =
    " push.i 999999\n conv.i.v\n pop.v.v local.i\n"
    "fill:\n push.v local.i\n push.e 0\n cmp.i.v GE\n bf filled\n"
    " push.v local.i\n push.v local.i\n conv.v.i\n pop.v.v local.a[]\n"
    " push.v local.i\n push.e 1\n sub.i.v\n pop.v.v local.i\n b fill\n"
    "filled:\n push.d 0\n conv.d.v\n pop.v.v local.s\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
    "sum:\n push.v local.i\n push.i 1000000\n cmp.i.v LT\n bf done\n"
    " push.v local.s\n push.v local.i\n conv.v.i\n push.v local.a[]\n add.v.v\n pop.v.v local.s\n"
    " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b sum\n"
    "done:\n push.v local.s\n ret.v\n";

// An operator mix, 2,000,000 steps: int32 arithmetic (k = (i % 7) * 3 + (i & 15)),
// real arithmetic (s = s + i * 0.5 - k / 4), comparisons and a string grown by
// concatenation and emptied every 64 steps.
const char kMix[] =
    " push.d 0\n conv.d.v\n pop.v.v local.s\n push.d 0\n conv.d.v\n pop.v.v local.n\n"
    " push.s \"\"\n pop.v.s local.t\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
    "top:\n push.v local.i\n push.i 2000000\n cmp.i.v LT\n bf done\n"
    " push.v local.i\n conv.v.i\n push.i 7\n mod.i.i\n push.i 3\n mul.i.i\n"
    " push.v local.i\n conv.v.i\n push.i 15\n and.i.i\n add.i.i\n conv.i.v\n pop.v.v local.k\n"
    " push.v local.n\n push.v local.k\n add.v.v\n pop.v.v local.n\n"
    " push.v local.s\n push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n"
    " push.v local.k\n push.d 4\n div.d.v\n sub.v.v\n pop.v.v local.s\n"
    " push.v local.s\n push.v local.n\n cmp.v.v GT\n bf kept\n"
    " push.v local.s\n push.v local.n\n sub.v.v\n pop.v.v local.s\n"
    "kept:\n push.v local.t\n push.s \"x\"\n add.s.v\n pop.v.v local.t\n"
    " push.v local.i\n conv.v.i\n push.i 64\n mod.i.i\n push.i 0\n cmp.i.i EQ\n bf next\n"
    " push.s \"\"\n pop.v.s local.t\n"
    "next:\n push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
    "done:\n push.v local.n\n push.v local.s\n add.v.v\n ret.v\n";

// What the mix returns, computed directly.
double MixResult()
{
    double s = 0, n = 0;
    for (int i = 0; i < 2000000; ++i) {
        const int k = (i % 7) * 3 + (i & 15);
        n += k;
        s = s + i * 0.5 - k / 4.0;
        if (s > n) s -= n;
    }
    return n + s;
}

// 100 frames of 5,000 particles in five arrays of the scope (self, global or
// local: x, y, their velocities and a colour), made from the top down so
// that each takes its length once. Per particle and frame, as a game's step
// and draw would: vy += g; x += vx; y += vy; below the bottom (y > 600) the
// particle starts again at the top at rest; then the colour and the four
// corners of its 4x4 rectangle are read (summed into s, which is returned):
// 11 element reads and 3 element writes.
std::string Particles(const std::string& scope)
{
    const std::string at = " push.v local.i\n conv.v.i\n";
    const auto read = [&](const char* array) { return at + " push.v " + scope + "." + array + "[]\n"; };
    const auto write = [&](const char* array) { return at + " pop.v.v " + scope + "." + array + "[]\n"; };
    const auto init = [&](const char* array, const std::string& value) {
        return " push.v local.i\n conv.v.i\n" + value + " conv.i.v\n" + write(array);
    };
    return " push.d 0.25\n conv.d.v\n pop.v.v local.g\n push.d 600\n conv.d.v\n pop.v.v local.b\n"
           " push.i 4999\n conv.i.v\n pop.v.v local.i\n"
           "init:\n push.v local.i\n push.e 0\n cmp.i.v GE\n bf inited\n" +
           init("px", " push.i 800\n mod.i.i\n") + init("py", " push.i 7\n mul.i.i\n push.i 600\n mod.i.i\n") +
           init("pvx", " push.i 5\n mod.i.i\n push.i 2\n sub.i.i\n") + init("pvy", " push.i 3\n mod.i.i\n") +
           init("pcol", " push.i 256\n mod.i.i\n") +
           " push.v local.i\n push.e 1\n sub.i.v\n pop.v.v local.i\n b init\n"
           "inited:\n push.d 0\n conv.d.v\n pop.v.v local.s\n push.e 0\n conv.i.v\n pop.v.v local.f\n"
           "frame:\n push.v local.f\n push.i 100\n cmp.i.v LT\n bf done\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
           "particle:\n push.v local.i\n push.i 5000\n cmp.i.v LT\n bf framed\n" +
           read("pvy") + " push.v local.g\n add.v.v\n" + write("pvy") +
           read("px") + read("pvx") + " add.v.v\n" + write("px") +
           read("py") + read("pvy") + " add.v.v\n" + write("py") +
           read("py") + " push.v local.b\n cmp.v.v GT\n bf drawn\n"
           " push.d 0\n conv.d.v\n" + write("py") + " push.d 0\n conv.d.v\n" + write("pvy") +
           "drawn:\n push.v local.s\n" + read("pcol") + " add.v.v\n" + read("px") + " add.v.v\n" + read("py") +
           " add.v.v\n" + read("px") + " push.d 4\n add.d.v\n add.v.v\n" + read("py") +
           " push.d 4\n add.d.v\n add.v.v\n pop.v.v local.s\n"
           " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b particle\n"
           "framed:\n push.v local.f\n push.e 1\n add.i.v\n pop.v.v local.f\n b frame\n"
           "done:\n push.v local.s\n ret.v\n";
}

// What the particle programs return, computed directly.
double ParticlesResult()
{
    constexpr int n = 5000;
    std::vector<double> x(n), y(n), vx(n), vy(n), col(n);
    for (int i = 0; i < n; ++i) {
        x[i] = i % 800;
        y[i] = i * 7 % 600;
        vx[i] = i % 5 - 2;
        vy[i] = i % 3;
        col[i] = i % 256;
    }
    double s = 0;
    for (int f = 0; f < 100; ++f)
        for (int i = 0; i < n; ++i) {
            vy[i] = vy[i] + 0.25;
            x[i] = x[i] + vx[i];
            y[i] = y[i] + vy[i];
            if (y[i] > 600) {
                y[i] = 0;
                vy[i] = 0;
            }
            s = s + col[i] + x[i] + y[i] + (x[i] + 4) + (y[i] + 4);
        }
    return s;
}

// The programs, and code whose words the debugger forms plant breakpoints in.
struct Machine : bench::VMMachine {
    Machine() : VMMachine({"fib"})
    {
        Script(0, kFib);
        fibCall = Entry(" push.d 27\n conv.d.v\n call.i fib 1\n ret.v\n", 1);
        loop = Entry(kLoop, 2);
        array = Entry(kArray, 3);
        mix = Entry(kMix, 4);
        selfParticles = Entry(Particles("self"), 6);
        globalParticles = Entry(Particles("global"), 7);
        localParticles = Entry(Particles("local"), 8);
        std::string idle;
        for (int i = 0; i < 100; ++i) idle += " push.e 1\n popz.i\n";
        idle += " push.d 0\n ret.d\n";
        idleCode = Entry(idle, 5);
    }

    CCode* fibCall = nullptr;
    CCode* loop = nullptr;
    CCode* array = nullptr;
    CCode* mix = nullptr;
    CCode* selfParticles = nullptr;
    CCode* globalParticles = nullptr;
    CCode* localParticles = nullptr;
    CCode* idleCode = nullptr;  // never run: it holds the debugger forms' breakpoints
};

Machine& TheMachine()
{
    static Machine machine;
    return machine;
}

// What the collector holds and the large blocks in use: a run whose memory
// is not given back by the collection after it makes its next run's afresh.
// The benchmark library's own allocations (its reports) move the second a
// little.
struct Held {
    int objects = g_slotObjects.m_count;
    uint64_t largeBytes = MemoryManager::m_InUse;
    bool Grew(const Held& before) const
    {
        return objects > before.objects || largeBytes > before.largeBytes + (uint64_t(64) << 10);
    }
};

// code run once an iteration, a collection after each run, untimed (a
// game's collections belong to its step, not to the script); then, where
// wrong names the fault, its result checked against expected. From the
// second time a code runs on (its first translates it), the runs must leave
// nothing behind once collected.
void RunEach(benchmark::State& state, CCode* code, double expected = 0, const char* wrong = nullptr)
{
    static std::set<const CCode*> ranBefore;
    Machine& m = TheMachine();
    const Held before;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.Run(code));
        state.PauseTiming();
        m.Collect();
        state.ResumeTiming();
    }
    if (wrong != nullptr && m.Run(code) != expected) state.SkipWithError(wrong);
    m.Collect();
    if (!ranBefore.insert(code).second && Held().Grew(before)) state.SkipWithError("a run leaves memory behind");
}

void BM_Interpreter_Fib27(benchmark::State& state)
{
    RunEach(state, TheMachine().fibCall, 196418.0, "fib(27) is not 196418");
}
BENCHMARK(BM_Interpreter_Fib27)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_Loop10M(benchmark::State& state)
{
    RunEach(state, TheMachine().loop);
}
BENCHMARK(BM_Interpreter_Loop10M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_Array1M(benchmark::State& state)
{
    RunEach(state, TheMachine().array, 499999500000.0, "the array sum is wrong");
}
BENCHMARK(BM_Interpreter_Array1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_OperatorMix2M(benchmark::State& state)
{
    RunEach(state, TheMachine().mix, MixResult(), "the operator mix gives a wrong result");
}
BENCHMARK(BM_Interpreter_OperatorMix2M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_Particles5K(benchmark::State& state)
{
    RunEach(state, TheMachine().selfParticles, ParticlesResult(), "the particles in self's arrays end elsewhere");
}
BENCHMARK(BM_Interpreter_Particles5K)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_Particles5K_Global(benchmark::State& state)
{
    RunEach(state, TheMachine().globalParticles, ParticlesResult(), "the particles in global arrays end elsewhere");
}
BENCHMARK(BM_Interpreter_Particles5K_Global)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_Particles5K_Local(benchmark::State& state)
{
    RunEach(state, TheMachine().localParticles, ParticlesResult(), "the particles in local arrays end elsewhere");
}
BENCHMARK(BM_Interpreter_Particles5K_Local)->Unit(benchmark::kMillisecond)->Iterations(1);

// state.range(0): 0 no debug server, 1 a server and no breakpoint, 2 a server
// and 100 breakpoints planted in code that does not run.
class DebuggerForm {
public:
    DebuggerForm(Machine& m, int form) : m_server(form > 0 ? new DbgServer(true) : nullptr)
    {
        g_pServer = m_server;
        if (form < 2) return;
        auto* words = reinterpret_cast<unsigned int*>(m.idleCode->m_pVM->m_pCode);
        for (int i = 0; i < 100; ++i) {
            if (!VM::IsInstructionAddress(words + i)) continue;
            VM::SetBreakpoint(words + i, 0, nullptr);
        }
        VM::WriteBreakpointsToMemory();
    }
    ~DebuggerForm()
    {
        VM::ClearBreakpointsFromMemory();
        VM::ResetBreakpoints();
        g_pServer = nullptr;
        delete m_server;
    }

private:
    DbgServer* m_server;
};

void BM_Interpreter_Fib27_Debugger(benchmark::State& state)
{
    Machine& m = TheMachine();
    DebuggerForm form(m, int(state.range(0)));
    RunEach(state, m.fibCall, 196418.0, "fib(27) is not 196418");
}
BENCHMARK(BM_Interpreter_Fib27_Debugger)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Interpreter_Loop10M_Debugger(benchmark::State& state)
{
    Machine& m = TheMachine();
    DebuggerForm form(m, int(state.range(0)));
    RunEach(state, m.loop);
}
BENCHMARK(BM_Interpreter_Loop10M_Debugger)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
