// 500 skeletons of 30 bones and 20 slots (each slot a 16 x 16 region of one
// atlas page), each posed at its own frame of a looping animation and drawn
// per frame in an 800 x 600 window: each frame is begun, cleared, drawn,
// finished and read back. The "fps" counter is frames a second over 300
// frames; "pose_us" and "draw_us" split the time per skeleton between
// posing and writing its slots into the batch. BM_QuadsThroughBatcher writes
// the same 10,000 textured quads (500 x 20) from a prebuilt array through
// the vertex batch, with the same frame around them: the yardstick.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Platform/MemoryManager.h"
#include "bench_support.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"
#include "skeleton_rig.h"
#include "support/image_makers.h"

namespace skeleton_draw_bench {

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kSkeletons = 500, kBones = 30, kSlots = 20;

// Assembles a skeleton in which slot i hangs on bone b<i>, so the first 20 of the 30 bones carry
// something to draw and the rest only cost posing time. The skin has an entry per slot, and all of
// them use the one region, square.
std::string SkeletonJson()
{
    const std::string bones = skeleton_bench::BoneTree(kBones, 6);
    const std::string keys = skeleton_bench::PerBone(kBones, [](int) {
        // Every bone swings from 0 to 30 degrees and back within a second; equal first and last
        // keys let the animation loop smoothly.
        return std::string("{\"rotate\":[{\"time\":0,\"angle\":0},{\"time\":0.5,\"angle\":30},"
                           "{\"time\":1,\"angle\":0}]}");
    });
    std::string slots, skin;
    for (int i = 0; i < kSlots; ++i) {
        const std::string slot = "s" + std::to_string(i);
        slots += (i ? "," : "") + std::string("{\"name\":\"") + slot + "\",\"bone\":\"b" + std::to_string(i) +
                 "\",\"attachment\":\"square\"}";
        skin += (i ? "," : "") + std::string("\"") + slot + "\":{\"square\":{\"width\":16,\"height\":16}}";
    }
    return "{\"bones\":[" + bones + "],\"slots\":[" + slots + "],\"skins\":[{\"name\":\"default\",\"attachments\":{" +
           skin + "}}],\"animations\":{\"sway\":{\"bones\":{" + keys + "}}}}";
}

// The region fills the whole 16 x 16 page, and its name matches the attachment name used by the
// slots and the skin.
const char kAtlas[] = "\npage.png\nsize: 16,16\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\nsquare\n"
                      "  rotate: false\n  xy: 0, 0\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n  index: -1\n";

// The device on a hidden 800 x 600 window and one skeleton sprite.
struct Scene {
    // Stays false if the window can't be opened or the sprite ends up without data; both
    // benchmarks test it before they touch the sprite.
    bool ok = false;
    HostGLWindow* window = nullptr;
    std::unique_ptr<CSkeletonSprite> sprite;
    // Holds the bytes that the sprite's constructor is given a pointer into.
    std::vector<uint8_t> body;

    Scene()
    {
        // The order matters: memory manager and skeleton hooks are set up first, then the device,
        // and the sprite with its texture page comes last.
        MemoryManager::Init();
        SkeletonRuntime_InstallHooks();
        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        // A page of 1,024 bytes, all 0xC0, so its pixels are uniform and partly transparent.
        const test_support::Bytes png = test_support::EncodeRGBA(16, 16, test_support::Bytes(16 * 16 * 4, 0xC0));
        const std::string json = SkeletonJson();
        body = gamedata::SkeletonBody({0, json, kAtlas, {{16, 16, png}}});
        constexpr size_t kHead = 28;
        // The sprite is pointed past the first kHead bytes, and the last argument is reduced by
        // the same amount, so the two must change together. The atlas length leaves out the
        // terminating zero that sizeof counts.
        sprite = std::make_unique<CSkeletonSprite>(reinterpret_cast<char*>(body.data() + kHead), uint32_t(json.size()),
                                                   uint32_t(sizeof kAtlas - 1), uint32_t(png.size()), 16u, 16u,
                                                   uint64_t(body.size() - kHead));
        ok = sprite->HasData();
    }
};

// Both benchmarks open their frames here, so the fixed cost of a frame is the same on either side.
void BeginFrame()
{
    GR_D3D_Start_Frame();
    GR_Draw_Clear(0xFF000000);
}

void BM_SkeletonsAnimatedAndDrawn(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no skeleton or no OpenGL context")) return;
    spBone_setYDown(1);
    std::vector<std::unique_ptr<CSkeletonInstance>> skeletons;
    // Instances are separate, so each has its own pose, but all point to the scene's one sprite,
    // which has to outlive them.
    for (int i = 0; i < kSkeletons; ++i) skeletons.push_back(std::make_unique<CSkeletonInstance>(scene.sprite.get()));
    float frame = 0;
    double poseSeconds = 0, drawSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        BeginFrame();
        frame += 1;
        for (int i = 0; i < kSkeletons; ++i) {
            CSkeletonInstance& s = *skeletons[size_t(i)];
            // Three clock readings split the work in two, with t1 ending the pose and starting the
            // draw. Finishing the frame lies outside both spans, so it shows up in the frame rate
            // but not in draw_us.
            const auto t0 = Clock::now();
            // Adding i % 30 puts the skeletons at thirty different animation frames. The
            // remainders scatter them with a margin of 40 from the window's edges, x in 40 to 759
            // and y in 40 to 559: skeleton 20 stands at (60, 60).
            s.SetAnimationTransform(frame + float(i % 30), float(40 + (i * 37) % 720), float(40 + (i * 53) % 520), 1,
                                    1, 0, nullptr, nullptr);
            const auto t1 = Clock::now();
            scene.sprite->DrawSkeleton(s.GetSkeleton(), 0xFFFFFF, 1);
            const auto t2 = Clock::now();
            poseSeconds += std::chrono::duration<double>(t1 - t0).count();
            drawSeconds += std::chrono::duration<double>(t2 - t1).count();
        }
        bench::EndFrame(scene.window);
    }
    // Turns total seconds into microseconds per skeleton and frame. Over 300 frames of 500
    // skeletons the divisor is 150,000, so 3 seconds of posing reads as 20.
    const double perSkeleton = 1e6 / (double(state.iterations()) * kSkeletons);
    bench::CountFps(state);
    state.counters["pose_us"] = poseSeconds * perSkeleton;
    state.counters["draw_us"] = drawSeconds * perSkeleton;
}
// The iteration count is fixed and wall time is used, so that waiting for the device to finish and
// be read back counts as well.
BENCHMARK(BM_SkeletonsAnimatedAndDrawn)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuadsThroughBatcher(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no skeleton or no OpenGL context")) return;
    // Looks up the atlas page the skeletons use, so both benchmarks draw from the same texture.
    const TextureTableEntry* page = GR_Texture_Get(scene.sprite->GetAtlasTextureID(0), false, false, false, true);
    Texture* texture = page != nullptr ? page->texture : nullptr;
    std::vector<SVertexXYZCUV> quads;
    for (int i = 0; i < kSkeletons * kSlots; ++i) {
        // The remainders stop 16 short of the window's width and height, so the quads fit entirely
        // inside: the largest x is 783 and its right edge 799.
        const float x = float((i * 37) % 784), y = float((i * 53) % 584);
        const SVertexXYZCUV v[4] = {{x, y, 0, 0xFFFFFFFF, 0, 0}, {x + 16, y, 0, 0xFFFFFFFF, 1, 0},
                                    {x + 16, y + 16, 0, 0xFFFFFFFF, 1, 1}, {x, y + 16, 0, 0xFFFFFFFF, 0, 1}};
        // Expands four corners to two triangles, 0,1,2 and 2,3,0, that share a diagonal. A
        // triangle list has no shared vertices, so each quad takes six.
        for (int k : {0, 1, 2, 2, 3, 0}) quads.push_back(v[k]);
    }
    for (auto _ : state) {
        BeginFrame();
        const SVertexXYZCUV* src = quads.data();
        // Requests space quad by quad and not once for the whole array, so the batcher's cost per
        // call is part of the measurement. src moves on six vertices at a time and starts over
        // with each frame.
        for (int i = 0; i < kSkeletons * kSlots; ++i, src += 6)
            std::memcpy(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 6), src, 6 * sizeof(SVertexXYZCUV));
        bench::EndFrame(scene.window);
    }
    bench::CountFps(state);
}
BENCHMARK(BM_QuadsThroughBatcher)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace skeleton_draw_bench
