// Wavefront searches on a 200 x 200 motion-planning grid of 16-pixel cells
// with a third of the cells blocked (the same seeded pattern every run),
// between 256 pairs of free cells, with and without diagonal moves. Each
// search writes its route into a path. Beside it, the same breadth-first
// search over a std::vector<int> with a std::deque: the same neighbour order
// and corner rule, the route built as a vector of points, the distances
// cleared afterwards.
//
// And linear routes of 10,000 and 40,000 steps across an empty room, each
// recorded into a path, beside the same steps gathered in a vector: the
// ratio stays the same for both lengths when recording is linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <random>
#include <utility>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Potential.h"
#include "Files/Path/Path_Class.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kSide = 200;
constexpr int kCell = 16;
constexpr int kPairs = 256;

struct Pattern {
    std::vector<int> cells;  // column after column, -1 blocked
    std::vector<std::pair<int, int>> pairs;  // start and goal cell indices
};

const Pattern& ThePattern()
{
    static const Pattern pattern = [] {
        Pattern p;
        std::mt19937 rng(68);
        std::uniform_int_distribution<int> third(0, 2);
        p.cells.resize(size_t(kSide) * kSide);
        for (int& c : p.cells) c = third(rng) == 0 ? -1 : 0;
        std::uniform_int_distribution<int> any(0, kSide * kSide - 1);
        while (int(p.pairs.size()) < kPairs) {
            const int a = any(rng), b = any(rng);
            if (p.cells[size_t(a)] == 0 && p.cells[size_t(b)] == 0) p.pairs.emplace_back(a, b);
        }
        return p;
    }();
    return pattern;
}

int Centre(int index) { return index * kCell + kCell / 2; }

void BM_GridFindPath(benchmark::State& state)
{
    MemoryManager::Init();
    const bool diagonal = state.range(0) != 0;
    const Pattern& p = ThePattern();
    const int id = Motion_Grid_Create(0, 0, kSide, kSide, kCell, kCell);
    CGrid* grid = gridstruct[id];
    for (int i = 0; i < kSide * kSide; ++i) grid->m_pCells[i] = p.cells[size_t(i)];
    CPath path;
    int found = 0;
    for (auto _ : state) {
        for (const auto& [a, b] : p.pairs) {
            found += grid->FindPath(&path, Centre(a / kSide), Centre(a % kSide), Centre(b / kSide), Centre(b % kSide),
                                    diagonal);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
    state.counters["routed"] = double(found) / double(state.iterations() * kPairs);
    FINALIZE_Motion_Grid();
}

// The same search over plain standard containers.
bool DequeSearch(std::vector<int>& d, std::deque<int>& queue, std::vector<std::pair<float, float>>& route, int start,
                 int goal, bool diagonal)
{
    queue.clear();
    d[size_t(start)] = 1;
    queue.push_back(start);
    bool found = false;
    while (!queue.empty()) {
        const int c = queue.front();
        queue.pop_front();
        if (c == goal) {
            found = true;
            break;
        }
        const int h = c / kSide, v = c % kSide, next = d[size_t(c)] + 1;
        const bool hw = h > 0, he = h + 1 < kSide, hn = v > 0, hs = v + 1 < kSide;
        const bool w = hw && d[size_t(c - kSide)] == 0, e = he && d[size_t(c + kSide)] == 0;
        const bool n = hn && d[size_t(c - 1)] == 0, s = hs && d[size_t(c + 1)] == 0;
        auto visit = [&](int cell) {
            d[size_t(cell)] = next;
            queue.push_back(cell);
        };
        if (w) visit(c - kSide);
        if (e) visit(c + kSide);
        if (n) visit(c - 1);
        if (s) visit(c + 1);
        if (!diagonal) continue;
        const bool sw = hw && hs && d[size_t(c - kSide + 1)] == 0, nw = hw && hn && d[size_t(c - kSide - 1)] == 0;
        const bool se = he && hs && d[size_t(c + kSide + 1)] == 0, ne = he && hn && d[size_t(c + kSide - 1)] == 0;
        if (sw && s && w) visit(c - kSide + 1);
        if (nw && n && w) visit(c - kSide - 1);
        if (se && s && e) visit(c + kSide + 1);
        if (ne && n && e) visit(c + kSide - 1);
    }
    if (found) {
        route.clear();
        route.emplace_back(float(Centre(goal / kSide)), float(Centre(goal % kSide)));
        for (int c = goal; c != start;) {
            const int h = c / kSide, v = c % kSide, want = d[size_t(c)] - 1;
            const int order[8] = {h > 0 ? c - kSide : -1, h + 1 < kSide ? c + kSide : -1, v > 0 ? c - 1 : -1,
                                  v + 1 < kSide ? c + 1 : -1,
                                  diagonal && h > 0 && v + 1 < kSide ? c - kSide + 1 : -1,
                                  diagonal && h + 1 < kSide && v + 1 < kSide ? c + kSide + 1 : -1,
                                  diagonal && h > 0 && v > 0 ? c - kSide - 1 : -1,
                                  diagonal && h + 1 < kSide && v > 0 ? c + kSide - 1 : -1};
            int prev = -1;
            for (int o : order)
                if (o >= 0 && d[size_t(o)] == want) {
                    prev = o;
                    break;
                }
            if (prev < 0) break;
            c = prev;
            route.emplace_back(float(Centre(c / kSide)), float(Centre(c % kSide)));
        }
        std::reverse(route.begin(), route.end());
    }
    for (int& x : d)
        if (x > 0) x = 0;
    return found;
}

void BM_DequeSearch(benchmark::State& state)
{
    const bool diagonal = state.range(0) != 0;
    const Pattern& p = ThePattern();
    std::vector<int> d = p.cells;
    std::deque<int> queue;
    std::vector<std::pair<float, float>> route;
    int found = 0;
    for (auto _ : state) {
        for (const auto& [a, b] : p.pairs) found += DequeSearch(d, queue, route, a, b, diagonal);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
    state.counters["routed"] = double(found) / double(state.iterations() * kPairs);
}

// Without a room every place is free: the route goes straight to the goal.
void BM_LinearRoute(benchmark::State& state)
{
    MemoryManager::Init();
    const int steps = int(state.range(0));
    CInstance* mover = CInstance::Alloc(0.0f, 0.0f, 100001, -1, false);
    CPath path;
    for (auto _ : state)
        benchmark::DoNotOptimize(Motion_Linear_Path(mover, &path, float(steps), 0.0f, 1.0f, TARGET_ALL, true));
    state.SetItemsProcessed(state.iterations() * steps);
    state.counters["points"] = double(path.GetCount());
    delete mover;
}

void BM_LinearRouteVector(benchmark::State& state)
{
    const int steps = int(state.range(0));
    std::vector<ZTPathPoint> route;
    for (auto _ : state) {
        route.clear();
        float x = 0.0f;
        route.push_back({x, 0.0f, 100.0f});
        const float goal = float(steps);
        while (x != goal) {
            const float dist = goal - x;
            x = 1.0f >= dist ? goal : x + 1.0f * (goal - x) / dist;
            route.push_back({x, 0.0f, 100.0f});
        }
        benchmark::DoNotOptimize(route.data());
    }
    state.SetItemsProcessed(state.iterations() * steps);
    state.counters["points"] = double(route.size());
}

}  // namespace

BENCHMARK(BM_LinearRoute)->Arg(10000)->Arg(40000)->ArgName("steps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearRouteVector)->Arg(10000)->Arg(40000)->ArgName("steps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridFindPath)->Arg(0)->Arg(1)->ArgName("diagonal")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeSearch)->Arg(0)->Arg(1)->ArgName("diagonal")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
