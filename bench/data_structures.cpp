// Grid cells and regions on a 96 x 48 grid (the project's effect table is of
// that order), and list appends and searches of 100,000 values, each beside
// the same work on a std::vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 48;
constexpr int kListSize = 100000;

// A list of the reals 0 .. kListSize - 1.
void Fill(CDS_List& list)
{
    RValue value;
    for (int i = 0; i < kListSize; ++i) {
        MakeReal(&value, i);
        list.Add(&value);
    }
}

CDS_Grid* GridOf(int id)
{
    int count = 0;
    return GetTheGrids(count)[id];
}

void BM_GridSetGetFastPath(benchmark::State& state)
{
    MemoryManager::Init();
    const int id = ZTHVL_ds_grid_create(kWidth, kHeight);
    ZTRValue value(1.5);
    ZTRValue out;
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                ZTHVL_ds_grid_set(id, x, y, value);
                sum += ZTHVL_ds_grid_get(out, id, x, y).val;
            }
        benchmark::DoNotOptimize(sum);
    }
    FreeAllDataStructures();
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_VectorSetGet(benchmark::State& state)
{
    std::vector<double> cells(kWidth * kHeight);
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                cells[x + y * kWidth] = 1.5;
                benchmark::DoNotOptimize(cells.data());
                sum += cells[x + y * kWidth];
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The same with the coordinates checked, as the grid checks them: the
// like-for-like figure beside the grid's (it checks its id and cell and can
// raise a script error; the plain vector above checks nothing).
void BM_VectorSetGetChecked(benchmark::State& state)
{
    std::vector<double> cells(kWidth * kHeight);
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                cells.at(x + y * kWidth) = 1.5;
                benchmark::DoNotOptimize(cells.data());
                sum += cells.at(x + y * kWidth);
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Set a region, add to it and find its largest cell: the project's per-frame pattern.
void BM_GridRegionOps(benchmark::State& state)
{
    MemoryManager::Init();
    CDS_Grid* grid = GridOf(ZTHVL_ds_grid_create(kWidth, kHeight));
    ZTRValue zero(0.0);
    ZTRValue one(1.0);
    ZTRValue result;
    for (auto _ : state) {
        grid->Region_Operation(DS_OP_SET, 0, 0, kWidth - 1, kHeight - 1, &zero);
        grid->Region_Operation(DS_OP_ADD, 10, 5, 60, 40, &one);
        grid->Get_Max(&result, 0, 0, kWidth - 1, kHeight - 1);
        benchmark::DoNotOptimize(result.val);
    }
    FreeAllDataStructures();
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight * 2);
}

void BM_VectorRegionOps(benchmark::State& state)
{
    std::vector<double> cells(kWidth * kHeight);
    for (auto _ : state) {
        std::fill(cells.begin(), cells.end(), 0.0);
        for (int x = 10; x <= 60; ++x)
            for (int y = 5; y <= 40; ++y) cells[x + y * kWidth] += 1.0;
        benchmark::DoNotOptimize(*std::max_element(cells.begin(), cells.end()));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight * 2);
}

void BM_ListAdd(benchmark::State& state)
{
    MemoryManager::Init();
    for (auto _ : state) {
        CDS_List list;
        Fill(list);
        benchmark::DoNotOptimize(list.m_pItems);
    }
    state.SetItemsProcessed(state.iterations() * kListSize);
}

void BM_VectorAdd(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> list;
        for (int i = 0; i < kListSize; ++i) list.push_back(i);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * kListSize);
}

// Finds the last value: a whole scan under the comparison rule.
void BM_ListFind(benchmark::State& state)
{
    MemoryManager::Init();
    CDS_List list;
    Fill(list);
    RValue value;
    MakeReal(&value, kListSize - 1);
    for (auto _ : state) benchmark::DoNotOptimize(list.Find(&value));
    state.SetItemsProcessed(state.iterations() * kListSize);
}

void BM_VectorFind(benchmark::State& state)
{
    std::vector<double> list;
    for (int i = 0; i < kListSize; ++i) list.push_back(i);
    const double last = kListSize - 1;
    for (auto _ : state) {
        // The same equality the list uses: within the data-structure precision.
        auto it = std::find_if(list.begin(), list.end(), [&](double v) { return std::abs(v - last) <= 1e-8; });
        benchmark::DoNotOptimize(it);
    }
    state.SetItemsProcessed(state.iterations() * kListSize);
}

}  // namespace

BENCHMARK(BM_GridSetGetFastPath);
BENCHMARK(BM_VectorSetGet);
BENCHMARK(BM_VectorSetGetChecked);
BENCHMARK(BM_GridRegionOps);
BENCHMARK(BM_VectorRegionOps);
BENCHMARK(BM_ListAdd);
BENCHMARK(BM_VectorAdd);
BENCHMARK(BM_ListFind);
BENCHMARK(BM_VectorFind);
