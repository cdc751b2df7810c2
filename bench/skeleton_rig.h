// Skeletons for the posing benchmarks: one skeleton text read over an atlas
// text, and as many skeletons of it as asked, each with its own animation
// state (set up by the caller) over shared mix durations.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonRuntime.h"

namespace skeleton_bench {

// The bones of a skeleton text: count bones "b0", "b1", ..., each but the root
// the child of bone (i - 1) / 2, x pixels out along it and turned 15 degrees.
inline std::string BoneTree(int count, int x)
{
    std::string bones;
    for (int i = 0; i < count; ++i)
        bones += (i ? "," : "") + std::string("{\"name\":\"b") + std::to_string(i) + "\"" +
                 (i ? ",\"parent\":\"b" + std::to_string((i - 1) / 2) + "\",\"x\":" + std::to_string(x) +
                          ",\"rotation\":15"
                    : "") +
                 "}";
    return bones;
}

// One entry a bone, keyed by its name: "b0":body(0),"b1":body(1),...
inline std::string PerBone(int count, const std::function<std::string(int)>& body)
{
    std::string entries;
    for (int i = 0; i < count; ++i) entries += (i ? ",\"b" : "\"b") + std::to_string(i) + "\":" + body(i);
    return entries;
}

struct SkeletonRig {
    spAtlas* atlas = nullptr;
    spSkeletonJson* json = nullptr;
    spSkeletonData* data = nullptr;
    spAnimationStateData* mixes = nullptr;
    std::vector<spSkeleton*> skeletons;
    std::vector<spAnimationState*> states;

    // setup(skeleton, state, i) for each; nothing is made when the text is not read.
    template <typename Setup>
    SkeletonRig(const std::string& source, const std::string& atlasText, int count, Setup setup)
    {
        atlas = spAtlas_create(atlasText.data(), int(atlasText.size()), "", nullptr);
        json = spSkeletonJson_create(atlas);
        data = spSkeletonJson_readSkeletonData(json, source.c_str());
        mixes = spAnimationStateData_create(data);
        for (int i = 0; i < count && data != nullptr; ++i) {
            spSkeleton* s = spSkeleton_create(data);
            spAnimationState* state = spAnimationState_create(mixes);
            setup(s, state, i);
            skeletons.push_back(s);
            states.push_back(state);
        }
    }
    ~SkeletonRig()
    {
        for (spAnimationState* s : states) spAnimationState_dispose(s);
        for (spSkeleton* s : skeletons) spSkeleton_dispose(s);
        spAnimationStateData_dispose(mixes);
        spSkeletonData_dispose(data);
        spSkeletonJson_dispose(json);
        spAtlas_dispose(atlas);
    }
    SkeletonRig(const SkeletonRig&) = delete;
    SkeletonRig& operator=(const SkeletonRig&) = delete;

    // One step of every skeleton: advance, apply, world transform.
    void Step(float seconds)
    {
        for (size_t i = 0; i < skeletons.size(); ++i) {
            spAnimationState_update(states[i], seconds);
            spAnimationState_apply(states[i], skeletons[i]);
            spSkeleton_updateWorldTransform(skeletons[i]);
        }
    }
};

// The yardsticks' bone: a local pose and its world transform.
struct PlainBone {
    int parent;  // -1 for the root
    float x, y, rotation, scaleX, scaleY, length;
    float a, b, c, d, worldX, worldY;
};

// Poses bones[i] at the rotation in its parent's world, y down at the root,
// as the runtime's normal bones are.
inline void PlainPose(PlainBone* bones, int i, float rotation)
{
    constexpr float kDegRad = 3.14159265f / 180;
    PlainBone& b = bones[i];
    const float la = std::cos(rotation * kDegRad) * b.scaleX, lb = std::cos((rotation + 90) * kDegRad) * b.scaleY;
    const float lc = std::sin(rotation * kDegRad) * b.scaleX, ld = std::sin((rotation + 90) * kDegRad) * b.scaleY;
    if (b.parent < 0) {
        b.a = la, b.b = lb, b.c = -lc, b.d = -ld, b.worldX = b.x, b.worldY = -b.y;
        return;
    }
    const PlainBone& p = bones[b.parent];
    b.worldX = p.a * b.x + p.b * b.y + p.worldX;
    b.worldY = p.c * b.x + p.d * b.y + p.worldY;
    b.a = p.a * la + p.b * lc;
    b.b = p.a * lb + p.b * ld;
    b.c = p.c * la + p.d * lc;
    b.d = p.c * lb + p.d * ld;
}

}  // namespace skeleton_bench
