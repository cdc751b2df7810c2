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

namespace {

constexpr int kSkeletons = 1000, kBones = 30, kSlots = 20;

std::string SkeletonJson()
{
    std::string bones, slots, keysA, keysB;
    for (int i = 0; i < kBones; ++i) {
        const std::string name = "b" + std::to_string(i);
        bones += (i ? "," : "") + std::string("{\"name\":\"") + name + "\"" +
                 (i ? ",\"parent\":\"b" + std::to_string((i - 1) / 2) + "\",\"x\":10,\"rotation\":15" : "") + "}";
        const std::string curve = i % 2 ? ",\"curve\":[0.25,0,0.75,1]" : "";
        keysA += (i ? "," : "") + std::string("\"") + name + "\":{\"rotate\":[{\"time\":0,\"angle\":0" + curve +
                 "},{\"time\":1,\"angle\":45},{\"time\":2,\"angle\":0}],\"translate\":[{\"time\":0" + curve +
                 "},{\"time\":2,\"x\":5,\"y\":3}]}";
        keysB += (i ? "," : "") + std::string("\"") + name + "\":{\"rotate\":[{\"time\":0,\"angle\":-30},{\"time\":1.5,\"angle\":30" +
                 curve + "},{\"time\":3,\"angle\":-30}],\"scale\":[{\"time\":0},{\"time\":3,\"x\":1.5,\"y\":1.5}]}";
    }
    for (int i = 0; i < kSlots; ++i)
        slots += (i ? "," : "") + std::string("{\"name\":\"s") + std::to_string(i) + "\",\"bone\":\"b" +
                 std::to_string(i) + "\",\"color\":\"ffffffff\"}";
    return "{\"bones\":[" + bones + "],\"slots\":[" + slots + "],\"animations\":{\"a\":{\"bones\":{" + keysA +
           "}},\"b\":{\"bones\":{" + keysB + "}}}}";
}

struct Rig {
    spAtlas* atlas = nullptr;
    spSkeletonJson* json = nullptr;
    spSkeletonData* data = nullptr;
    spAnimationStateData* mixes = nullptr;
    std::vector<spSkeleton*> skeletons;
    std::vector<spAnimationState*> states;

    Rig()
    {
        const char text[] = "page.png\nsize:4,4\n";
        atlas = spAtlas_create(text, int(sizeof text - 1), "", nullptr);
        json = spSkeletonJson_create(atlas);
        const std::string source = SkeletonJson();
        data = spSkeletonJson_readSkeletonData(json, source.c_str());
        mixes = spAnimationStateData_create(data);
        for (int i = 0; i < kSkeletons && data != nullptr; ++i) {
            spSkeleton* s = spSkeleton_create(data);
            spAnimationState* state = spAnimationState_create(mixes);
            spAnimationState_setAnimationByName(state, 0, "a", 1);
            spAnimationState_setAnimationByName(state, 1, "b", 1)->alpha = 0.5f;
            // Spread the skeletons over the loops.
            spAnimationState_update(state, float(i) * 0.013f);
            skeletons.push_back(s);
            states.push_back(state);
        }
    }
    ~Rig()
    {
        for (spAnimationState* s : states) spAnimationState_dispose(s);
        for (spSkeleton* s : skeletons) spSkeleton_dispose(s);
        spAnimationStateData_dispose(mixes);
        spSkeletonData_dispose(data);
        spSkeletonJson_dispose(json);
        spAtlas_dispose(atlas);
    }
};

void BM_PoseSkeletons(benchmark::State& st)
{
    spBone_setYDown(1);
    Rig rig;
    if (rig.data == nullptr) {
        st.SkipWithError("the skeleton was not read");
        return;
    }
    for (auto _ : st) {
        for (size_t i = 0; i < rig.skeletons.size(); ++i) {
            spAnimationState_update(rig.states[i], 1.0f / 60);
            spAnimationState_apply(rig.states[i], rig.skeletons[i]);
            spSkeleton_updateWorldTransform(rig.skeletons[i]);
        }
        benchmark::DoNotOptimize(rig.skeletons[0]->bones[kBones - 1]->worldX);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kSkeletons);
}
BENCHMARK(BM_PoseSkeletons)->Unit(benchmark::kMillisecond);

struct PlainBone {
    int parent;
    float x, y, rotation, scaleX, scaleY;
    float a, b, c, d, worldX, worldY;
};

void BM_PlainBoneProducts(benchmark::State& st)
{
    std::vector<PlainBone> bones(size_t(kSkeletons) * kBones);
    for (size_t i = 0; i < bones.size(); ++i) {
        const int local = int(i % kBones);
        bones[i] = {local ? (local - 1) / 2 : -1, 10, 0, 15, 1, 1, 1, 0, 0, 1, 0, 0};
    }
    constexpr float kDegRad = 3.14159265f / 180;
    float t = 0;
    for (auto _ : st) {
        t += 1.0f / 60;
        for (size_t s = 0; s < size_t(kSkeletons); ++s) {
            PlainBone* rig = &bones[s * kBones];
            for (int i = 0; i < kBones; ++i) {
                PlainBone& b = rig[i];
                const float r = b.rotation + 30 * std::sin(t + float(i));
                const float la = std::cos(r * kDegRad) * b.scaleX, lb = std::cos((r + 90) * kDegRad) * b.scaleY;
                const float lc = std::sin(r * kDegRad) * b.scaleX, ld = std::sin((r + 90) * kDegRad) * b.scaleY;
                if (b.parent < 0) {
                    b.a = la, b.b = lb, b.c = -lc, b.d = -ld, b.worldX = b.x, b.worldY = -b.y;
                    continue;
                }
                const PlainBone& p = rig[b.parent];
                b.worldX = p.a * b.x + p.b * b.y + p.worldX;
                b.worldY = p.c * b.x + p.d * b.y + p.worldY;
                b.a = p.a * la + p.b * lc;
                b.b = p.a * lb + p.b * ld;
                b.c = p.c * la + p.d * lc;
                b.d = p.c * lb + p.d * ld;
            }
        }
        benchmark::DoNotOptimize(bones.back().worldX);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kSkeletons);
}
BENCHMARK(BM_PlainBoneProducts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
