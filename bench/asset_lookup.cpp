// Assets looked up by name and by tag over a writer-made game of 5,000
// assets (objects, then paths), beside a standard map of the same names.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Function/Function_Resource_Assets.h"
#include "Files/Function/TagManager.h"
#include "Platform/MemoryManager.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"

namespace {

constexpr int kObjects = 2500;
constexpr int kPaths = 2500;
constexpr int kTags = 16;
constexpr int kProbes = 64;

std::string ObjectName(int i) { return "obj_" + std::to_string(i); }
std::string PathName(int i) { return "path_" + std::to_string(i); }
std::string TagName(int i) { return "tag_" + std::to_string(i); }

// The loaded game, made once for every benchmark of the program.
struct Game : bench::RunningGame {
    std::vector<std::string> probes;  // names spread over both kinds

    // The base class is constructed first, so the runner's memory and globals are set up before
    // the writer is used. The game is loaded but never begun, so End returns at once when it is
    // destroyed.
    Game()
    {
        gamedata::GameDataWriter w;
        w.header.majorVersion = 2;
        for (int i = 0; i < kObjects; ++i) {
            gamedata::Object o;
            o.name = ObjectName(i);
            w.objects.push_back(o);
            // The entry names its asset by kind and position, so i must match the order of the
            // pushes into objects. tag_3 goes to objects 3, 19 and so on up to 2499, which makes
            // 157 of them, and to as many paths below.
            w.assetTags.push_back({int32_t(eAssetType_Object), i, {TagName(i % kTags)}});
        }
        for (int i = 0; i < kPaths; ++i) {
            gamedata::Path p;
            p.name = PathName(i);
            w.paths.push_back(p);
            w.assetTags.push_back({int32_t(eAssetType_Path), i, {TagName(i % kTags)}});
        }
        Load(w);
        // Even probes are objects and odd ones paths, 32 of each. The multipliers spread them over
        // the lists: i = 2 gives obj_74, and i = 61 gives path_1, since 61 * 41 = 2501 wraps at
        // 2500.
        for (int i = 0; i < kProbes; ++i)
            probes.push_back(i % 2 == 0 ? ObjectName(i * 37 % kObjects) : PathName(i * 41 % kPaths));
    }
};

Game& TheGame() { return bench::Once<Game>(); }

void AssetGetIndexByName(benchmark::State& state)
{
    Game& game = TheGame();
    if (!bench::Ready(state, game.loaded, "the game did not load")) return;
    for (auto _ : state) {
        int sum = 0;
        for (const std::string& name : game.probes) {
            // Reset for every name, so that nothing carries over from the lookup before.
            eAssetType kind = eAssetType_None;
            sum += ResourceGetTypeIndex(name.c_str(), kind);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(AssetGetIndexByName);

void StdMapIndexByName(benchmark::State& state)
{
    Game& game = TheGame();
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < kObjects; ++i) map[ObjectName(i)] = i;
    // The prefixes differ, so no path name meets an object name and emplace inserts every one.
    for (int i = 0; i < kPaths; ++i) map.emplace(PathName(i), i);
    for (auto _ : state) {
        int sum = 0;
        // The result of find is used unchecked: the modulo in Game keeps every probe within the
        // names inserted above.
        for (const std::string& name : game.probes) sum += map.find(name)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(StdMapIndexByName);

void TagGetAssetIds(benchmark::State& state)
{
    Game& game = TheGame();
    if (!bench::Ready(state, game.loaded, "the game did not load")) return;
    const std::string tag = TagName(3);
    for (auto _ : state) {
        const char* tags[] = {tag.c_str()};
        int found = 0;
        int* ids = g_TagManager.FindAssetsIds(tags, eAssetType_None, 1, found);
        benchmark::DoNotOptimize(ids);
        // The caller owns the returned array. Freeing it on every pass keeps memory from growing
        // with the iterations, and puts the release into the measured time.
        MemoryManager::Free(ids);
    }
}
BENCHMARK(TagGetAssetIds);

// The same answer kept ready per tag in a standard map, copied out per query.
void StdMapAssetIdsByTag(benchmark::State& state)
{
    std::unordered_map<std::string, std::vector<int>> byTag;
    for (int i = 0; i < kObjects; ++i) byTag[TagName(i % kTags)].push_back(i);
    // Paths are appended after the objects as bare indices, so the list for tag_3 holds 314
    // entries, with each number in it twice.
    for (int i = 0; i < kPaths; ++i) byTag[TagName(i % kTags)].push_back(i);
    const std::string tag = TagName(3);
    for (auto _ : state) {
        // A copy and not a reference, so that each pass pays for an allocation and a release, as
        // the tag manager's query does with its array.
        std::vector<int> ids = byTag.find(tag)->second;
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(StdMapAssetIdsByTag);

}  // namespace
