// Posing constrained skeletons: 1,000 skeletons, each with two arms of two
// bones bent by IK towards targets that a looping animation moves, and a
// 16-vertex mesh whose vertices a deform timeline of the same animation
// moves; per step each is advanced by 1/60 s, applied and world-transformed.
// BM_PlainConstrainedPose is the yardstick: the same bone math in a plain
// loop (the targets' and vertices' keys interpolated, seven bones' world
// transforms, two two-bone bends by the law of cosines and the bent bones
// posed again).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonRuntime.h"
#include "skeleton_rig.h"

namespace {

constexpr int kSkeletons = 1000, kMeshVertices = 16;

// Writes n comma-separated numbers without brackets, for pasting into a JSON array. scale is the
// angle step in radians, not the amplitude, which is fixed at 4. With 0.7 and no shift the list
// begins 0, 2.58; BM_PlainConstrainedPose computes its key from the same formula.
std::string Floats(int n, float scale, float shift)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(std::sin(float(i) * scale) * 4 + shift);
    return out;
}

std::string SkeletonJson()
{
    std::string uvs, vertices, triangles;
    // Places the vertices on a circle of radius 20 and their texture coordinates on one of radius
    // 0.5 around (0.5, 0.5). The triangles fan out from vertex 0, starting at i = 2 with 0,1,2,
    // which makes 14 triangles for 16 vertices.
    for (int i = 0; i < kMeshVertices; ++i) {
        const float a = float(i) / kMeshVertices * 6.2831853f;
        uvs += (i ? "," : "") + std::to_string(0.5f + 0.5f * std::cos(a)) + "," + std::to_string(0.5f + 0.5f * std::sin(a));
        vertices += (i ? "," : "") + std::to_string(20 * std::cos(a)) + "," + std::to_string(20 * std::sin(a));
        if (i >= 2) triangles += (i > 2 ? "," : "") + std::string("0,") + std::to_string(i - 1) + "," + std::to_string(i);
    }
    // Bones are listed parents first: root, then upper, lower and target for each arm, giving
    // indices 0 to 6. The plain twin uses the same numbering.
    std::string bones = R"({"name":"root"})", iks, targets;
    for (int arm = 0; arm < 2; ++arm) {
        // side is a minus sign pasted before a number, which mirrors the second arm: 30 becomes
        // -30 and 25 becomes -25.
        const std::string n = std::to_string(arm), side = arm ? "-" : "";
        bones += R"(,{"name":"upper)" + n + R"(","parent":"root","length":20,"rotation":)" + side + "30}" +
                 R"(,{"name":"lower)" + n + R"(","parent":"upper)" + n + R"(","x":20,"length":20})" +
                 R"(,{"name":"target)" + n + R"(","parent":"root","x":)" + side + "25,\"y\":15}";
        // The arms bend opposite ways, true for the first and false for the second, matching the 1
        // and -1 passed to Bend.
        iks += (arm ? "," : "") + std::string(R"({"name":"ik)") + n + R"(","order":)" + n + R"(,"bones":["upper)" + n +
               R"(","lower)" + n + R"("],"target":"target)" + n + R"(","bendPositive":)" + (arm ? "false" : "true") + "}";
        // Each target moves out by 10 sideways and by -12 in y at one second and is back at two,
        // so the loop joins without a jump. The curve belongs to the middle key and shapes the way
        // back.
        targets += (arm ? "," : "") + std::string(R"("target)") + n + R"(":{"translate":[{"time":0,"x":0,"y":0},)" +
                   R"({"time":1,"x":)" + side + R"(10,"y":-12,"curve":[0.25,0,0.75,1]},{"time":2,"x":0,"y":0}]})";
    }
    const int floats = kMeshVertices * 2;
    // Only the middle deform key lists vertex offsets; the keys at 0 and 2 stand for the
    // undeformed mesh. The hull count equals the vertex count because all the points lie on the
    // outline.
    return R"({"bones":[)" + bones + R"(],"slots":[{"name":"body","bone":"root","attachment":"blob"}],"ik":[)" + iks +
           R"(],"skins":[{"name":"default","attachments":{"body":{"blob":{"type":"mesh","path":"square","uvs":[)" + uvs +
           R"(],"triangles":[)" + triangles + R"(],"vertices":[)" + vertices + R"(],"hull":)" +
           std::to_string(kMeshVertices) + R"(}}}}],"animations":{"move":{"bones":{)" + targets +
           R"(},"deform":{"default":{"body":{"blob":[{"time":0},{"time":1,"vertices":[)" + Floats(floats, 0.7f, 0) +
           R"(]},{"time":2}]}}}}}})";
}

// The region name has to equal the mesh's path in the JSON, as that is how the attachment finds
// its region.
const char kAtlas[] = "page.png\nsize:4,4\nsquare\nbounds:0,0,2,2\n";

void BM_PoseConstrainedSkeletons(benchmark::State& st)
{
    spBone_setYDown(1);
    skeleton_bench::SkeletonRig rig(SkeletonJson(), kAtlas, kSkeletons, [](spSkeleton* s, spAnimationState* state, int i) {
        // The skin is chosen before the slots go to their setup pose, so that the blob attachment
        // is looked up with the skin in place.
        spSkeleton_setSkinByName(s, "default");
        spSkeleton_setSlotsToSetupPose(s);
        spAnimationState_setAnimationByName(state, 0, "move", 1);
        // Spread the skeletons over the loop.
        spAnimationState_update(state, float(i) * 0.013f);
    });
    // Checks that both constraints were read, since a skeleton lacking them would still pose, but
    // with less work than the benchmark claims to time.
    if (rig.data == nullptr || rig.data->ikConstraintsCount != 2) {
        st.SkipWithError("the skeleton was not read");
        return;
    }
    for (auto _ : st) {
        rig.Step(1.0f / 60);
        benchmark::DoNotOptimize(rig.skeletons[0]->bones[2]->worldX);
        benchmark::DoNotOptimize(rig.skeletons[0]->slots[0]->deform);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kSkeletons);
}
BENCHMARK(BM_PoseConstrainedSkeletons)->Unit(benchmark::kMillisecond);

// The plain twin.
using skeleton_bench::PlainBone;
using skeleton_bench::PlainPose;

constexpr float kDegRad = 3.14159265f / 180;

// Bends upper and lower (lengths l1, l2) to reach the target.
void Bend(PlainBone* bones, int upper, int lower, int target, float bend)
{
    // Takes the upper bone's parent as already posed, along with the target, because their world
    // values are read here. The parent's 2 x 2 matrix is inverted to bring the target into its
    // space, so det must not be zero.
    const PlainBone& root = bones[bones[upper].parent];
    const float det = root.a * root.d - root.b * root.c;
    const float x = bones[target].worldX - root.worldX, y = bones[target].worldY - root.worldY;
    const float tx = (x * root.d - y * root.b) / det - bones[upper].x;
    const float ty = (y * root.a - x * root.c) / det - bones[upper].y;
    // The lower bone's x serves as the upper bone's length, which holds because its y is 0.
    const float l1 = bones[lower].x, l2 = bones[lower].length, dd = tx * tx + ty * ty;
    // With both lengths 20 and a target at (25, 15), dd is 850 and the cosine is 50 / 800 =
    // 0.0625, a bend of about 86 degrees. Clamping handles targets out of reach: too far gives a
    // straight arm, too near a folded one. Without it acos would return NaN.
    float cosine = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
    cosine = cosine < -1 ? -1 : cosine > 1 ? 1 : cosine;
    const float a2 = std::acos(cosine) * bend, a = l1 + l2 * cosine, b = l2 * std::sin(a2);
    // (a, b) is where the tip lies before the upper bone turns, so this is the angle from that
    // point to the target. In the example (a, b) is about (21.25, 19.96) and the upper bone turns
    // to about -12 degrees.
    const float a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
    // The upper bone goes first because the lower one's world transform is built on it.
    PlainPose(bones, upper, a1 / kDegRad);
    PlainPose(bones, lower, a2 / kDegRad);
}

void BM_PlainConstrainedPose(benchmark::State& st)
{
    constexpr int kBones = 7, kFloats = kMeshVertices * 2;
    std::vector<PlainBone> bones(size_t(kSkeletons) * kBones);
    std::vector<float> setup(kFloats), key(kFloats), deform(size_t(kSkeletons) * kFloats);
    for (int i = 0; i < kFloats; ++i) {
        setup[size_t(i)] = float(i % 7);
        key[size_t(i)] = std::sin(float(i) * 0.7f) * 4;
    }
    for (int s = 0; s < kSkeletons; ++s) {
        PlainBone* rig = &bones[size_t(s) * kBones];
        // Index 0 is the root, with parent -1. Each arm takes three places after it: upper 1 or 4,
        // lower 2 or 5, target 3 or 6.
        rig[0] = {-1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0};
        for (int arm = 0; arm < 2; ++arm) {
            const float side = arm ? -1.0f : 1.0f;
            rig[1 + 3 * arm] = {0, 0, 0, 30 * side, 1, 1, 20, 1, 0, 0, 1, 0, 0};
            rig[2 + 3 * arm] = {1 + 3 * arm, 20, 0, 0, 1, 1, 20, 1, 0, 0, 1, 0, 0};
            rig[3 + 3 * arm] = {0, 25 * side, 15, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0};
        }
    }
    std::vector<float> times(kSkeletons);
    for (int s = 0; s < kSkeletons; ++s) times[size_t(s)] = float(s) * 0.013f;
    for (auto _ : st) {
        for (size_t s = 0; s < size_t(kSkeletons); ++s) {
            float& t = times[s];
            t = std::fmod(t + 1.0f / 60, 2.0f);
            // Rises from 0 to 1 over the first second and falls back over the next, so t = 1.5
            // gives 0.5. It stands in for the three-key timelines, driving both targets and
            // vertices.
            const float w = t < 1 ? t : 2 - t;
            PlainBone* rig = &bones[s * kBones];
            for (int arm = 0; arm < 2; ++arm) {
                const float side = arm ? -1.0f : 1.0f;
                rig[3 + 3 * arm].x = 25 * side + 10 * side * w;
                rig[3 + 3 * arm].y = 15 - 12 * w;
            }
            float* d = &deform[s * kFloats];
            for (int i = 0; i < kFloats; ++i) d[i] = setup[size_t(i)] + key[size_t(i)] * w;
            // A single forward pass is enough since parents have lower indices than their
            // children. It also gives Bend the target positions for this step, so it has to come
            // before the two calls.
            for (int i = 0; i < kBones; ++i) PlainPose(rig, i, rig[i].rotation);
            Bend(rig, 1, 2, 3, 1);
            Bend(rig, 4, 5, 6, -1);
        }
        benchmark::DoNotOptimize(bones[2].worldX);
        benchmark::DoNotOptimize(deform.data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kSkeletons);
}
BENCHMARK(BM_PlainConstrainedPose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
