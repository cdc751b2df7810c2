// A short event's code run once for each of 1,000 instances, as a step runs
// it, beside one run of the same code's body looped 1,000 times: the ratio
// of the two is what entering and leaving a run costs against the body.
//
//   bench_event_runs --benchmark_filter='Event'   (the two sides: ShortRuns, OneLoopedRun)
#include <benchmark/benchmark.h>

#include <string>

#include "vm_machine.h"

namespace {

constexpr int kEventRuns = 1000;

// What a small moving object's step does: x += vx; a bounce off the right edge.
const std::string kEventBody =
    " push.v self.x\n push.v self.vx\n add.v.v\n pop.v.v self.x\n"
    " push.v self.x\n push.d 640\n cmp.d.v GT\n bf moved\n"
    " push.d 0\n conv.d.v\n pop.v.v self.x\n"
    "moved:\n";

const std::string kEventStart = " push.d 0\n conv.d.v\n pop.v.v self.x\n push.d 1\n conv.d.v\n pop.v.v self.vx\n"
                           " push.d 0\n ret.d\n";

struct EventMachine : bench::VMMachine {
    EventMachine() : VMMachine({})
    {
        start = Entry(kEventStart, 0);
        event = Entry(kEventBody + " push.v self.x\n ret.v\n", 1);
        looped = Entry(" push.e 0\n conv.i.v\n pop.v.v local.i\n"
                       "top:\n push.v local.i\n push.i " + std::to_string(kEventRuns) + "\n cmp.i.v LT\n bf done\n" +
                           kEventBody + " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
                                   "done:\n push.v self.x\n ret.v\n",
                       2);
        // Both translate on their first run.
        Run(start);
        Run(event);
        Run(looped);
    }
    CCode* start = nullptr;
    CCode* event = nullptr;
    CCode* looped = nullptr;
};

EventMachine& TheEventMachine()
{
    static EventMachine machine;
    return machine;
}

void EventShortRuns(benchmark::State& state)
{
    EventMachine& m = TheEventMachine();
    m.Run(m.start);
    for (auto _ : state)
        for (int i = 0; i < kEventRuns; ++i) benchmark::DoNotOptimize(m.Run(m.event));
    state.SetItemsProcessed(state.iterations() * kEventRuns);
}
BENCHMARK(EventShortRuns);

void EventOneLoopedRun(benchmark::State& state)
{
    EventMachine& m = TheEventMachine();
    m.Run(m.start);
    for (auto _ : state) benchmark::DoNotOptimize(m.Run(m.looped));
    state.SetItemsProcessed(state.iterations() * kEventRuns);
}
BENCHMARK(EventOneLoopedRun);

}  // namespace
