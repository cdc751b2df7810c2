// Posing skeletons: 1,000 skeletons of 30 bones and 20 slots, each with two
// looping tracks (the second at half weight over the first, every bone keyed
// for rotation and translation, half the keys on Bezier curves), advanced by
// 1/60 s, applied and world-transformed per step. BM_PlainBoneProducts is
// the yardstick: the same number of bones whose local matrices are built from
// a changing angle and multiplied into their parents' in a plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonRuntime.h"
#include "skeleton_rig.h"

namespace {

constexpr int kSkeletons = 1000, kBones = 30, kSlots = 20;

std::string SkeletonJson()
{
    const std::string bones = skeleton_bench::BoneTree(kBones, 10);
    auto curve = [](int i) { return std::string(i % 2 ? ",\"curve\":[0.25,0,0.75,1]" : ""); };
    const std::string keysA = skeleton_bench::PerBone(kBones, [&](int i) {
        return "{\"rotate\":[{\"time\":0,\"angle\":0" + curve(i) +
               "},{\"time\":1,\"angle\":45},{\"time\":2,\"angle\":0}],\"translate\":[{\"time\":0" + curve(i) +
               "},{\"time\":2,\"x\":5,\"y\":3}]}";
    });
    const std::string keysB = skeleton_bench::PerBone(kBones, [&](int i) {
        return "{\"rotate\":[{\"time\":0,\"angle\":-30},{\"time\":1.5,\"angle\":30" + curve(i) +
               "},{\"time\":3,\"angle\":-30}],\"scale\":[{\"time\":0},{\"time\":3,\"x\":1.5,\"y\":1.5}]}";
    });
    std::string slots;
    for (int i = 0; i < kSlots; ++i)
        slots += (i ? "," : "") + std::string("{\"name\":\"s") + std::to_string(i) + "\",\"bone\":\"b" +
                 std::to_string(i) + "\",\"color\":\"ffffffff\"}";
    return "{\"bones\":[" + bones + "],\"slots\":[" + slots + "],\"animations\":{\"a\":{\"bones\":{" + keysA +
           "}},\"b\":{\"bones\":{" + keysB + "}}}}";
}

void BM_PoseSkeletons(benchmark::State& st)
{
    spBone_setYDown(1);
    skeleton_bench::SkeletonRig rig(SkeletonJson(), "page.png\nsize:4,4\n", kSkeletons,
                                    [](spSkeleton*, spAnimationState* state, int i) {
                                        spAnimationState_setAnimationByName(state, 0, "a", 1);
                                        spAnimationState_setAnimationByName(state, 1, "b", 1)->alpha = 0.5f;
                                        // Spread the skeletons over the loops.
                                        spAnimationState_update(state, float(i) * 0.013f);
                                    });
    if (rig.data == nullptr) {
        st.SkipWithError("the skeleton was not read");
        return;
    }
    for (auto _ : st) {
        rig.Step(1.0f / 60);
        benchmark::DoNotOptimize(rig.skeletons[0]->bones[kBones - 1]->worldX);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kSkeletons);
}
BENCHMARK(BM_PoseSkeletons)->Unit(benchmark::kMillisecond);

void BM_PlainBoneProducts(benchmark::State& st)
{
    std::vector<skeleton_bench::PlainBone> bones(size_t(kSkeletons) * kBones);
    for (size_t i = 0; i < bones.size(); ++i) {
        const int local = int(i % kBones);
        bones[i] = {local ? (local - 1) / 2 : -1, 10, 0, 15, 1, 1, 0, 1, 0, 0, 1, 0, 0};
    }
    float t = 0;
    for (auto _ : st) {
        t += 1.0f / 60;
        for (size_t s = 0; s < size_t(kSkeletons); ++s) {
            skeleton_bench::PlainBone* rig = &bones[s * kBones];
            for (int i = 0; i < kBones; ++i) skeleton_bench::PlainPose(rig, i, rig[i].rotation + 30 * std::sin(t + float(i)));
        }
        benchmark::DoNotOptimize(bones.back().worldX);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kSkeletons);
}
BENCHMARK(BM_PlainBoneProducts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
