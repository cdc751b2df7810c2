// 50,000 particles of one shape type (a 16 x 16 disk) scattered over an
// 800 x 600 frame, drifting slowly. Run with SDL_VIDEODRIVER=offscreen.
//
// BM_ParticleFrames updates and draws the system every frame; each frame is
// begun, cleared, drawn, finished, presented and read back (so the driver's
// work is counted). BM_BatcherQuads writes the same 50,000 quads, with the
// same texture, straight into the vertex batch: the yardstick for the
// particle drawing. Both report "fps", frames a second over 300 frames.
//
// BM_ParticleUpdate is one update of the system alone; BM_PlainUpdate does
// the same ageing, motion, size and alpha work in a plain loop over the
// same particle arrays, without types, wiggles or spawning: the yardstick
// for the update.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Platform/RomDisk.h"
#include "bench_support.h"
#include "host/host_gl.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kParticles = 50000;
constexpr int kDisk = 1;

// The device on a hidden 800 x 600 window and one system of 50,000 particles.
struct Scene {
    bool ok = false;
    HostGLWindow* window = nullptr;
    int system = -1;

    Scene()
    {
        INITIALIZE_Particle_Main();
        InitRandom(20240601);
        const int type = ParticleType_Create();
        ParticleType_Shape(type, kDisk);
        ParticleType_Size(type, 0.25f, 0.25f, 0, 0);
        ParticleType_Life(type, 1000000000, 1000000000);
        ParticleType_Speed(type, 0.1f, 0.5f, 0, 0);
        ParticleType_Direction(type, 0, 360, 0, 0);
        ParticleType_Color1(type, 0x40C0FF);
        ParticleType_Alpha2(type, 1, 0.5f);
        system = ParticleSystem_Create(-1, true);
        const int emitter = ParticleSystem_Emitter_Create(system);
        ParticleSystem_Emitter_Region(system, emitter, 0, kWidth, 0, kHeight, EMITTER_SHAPE_RECTANGLE,
                                      DISTRIBUTION_LINEAR);
        ParticleSystem_Emitter_Burst(system, emitter, type, kParticles);

        window = bench::OpenDevice(kWidth, kHeight);
        if (window == nullptr) return;
        RomDisk::Init(g_RomDisk);
        Part_CreateTextures();
        ok = ParticleSystem_Particles_Count(system) == kParticles;
    }
};

// Frames of the scene: begun, cleared, drawn by draw, finished and read back.
template <typename Draw> void RunFrames(benchmark::State& state, Draw draw)
{
    Scene& scene = bench::Once<Scene>();
    if (!bench::Ready(state, scene.ok, "no OpenGL context")) return;
    bench::RunFrames(state, scene.window, [&] { draw(scene); });
}

void BM_ParticleFrames(benchmark::State& state)
{
    RunFrames(state, [](Scene& scene) {
        ParticleSystem_Update(scene.system);
        ParticleSystem_Draw(scene.system);
    });
}
BENCHMARK(BM_ParticleFrames)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatcherQuads(benchmark::State& state)
{
    RunFrames(state, [](Scene& scene) {
        const RParticleSystem* s = ParticleSystem_Data(scene.system);
        Texture* texture = g_ParticleTextures[kDisk];
        const float z = GR_Depth;
        for (int i = 0; i < s->particleCount; ++i) {
            const RParticle* p = s->particles[i];
            const float x = std::trunc(p->x), y = std::trunc(p->y);
            const uint32_t colour = 0xFF000000u | p->colour;
            auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 6));
            v[0] = {x - 8, y - 8, z, colour, 0, 0};
            v[1] = {x + 8, y - 8, z, colour, 1, 0};
            v[2] = {x + 8, y + 8, z, colour, 1, 1};
            v[3] = v[2];
            v[4] = {x - 8, y + 8, z, colour, 0, 1};
            v[5] = v[0];
        }
    });
}
BENCHMARK(BM_BatcherQuads)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParticleUpdate(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    for (auto _ : state) ParticleSystem_Update(scene.system);
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_ParticleUpdate)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_PlainUpdate(benchmark::State& state)
{
    Scene& scene = bench::Once<Scene>();
    const RParticleSystem* s = ParticleSystem_Data(scene.system);
    const RParticleType* t = ParticleType_Data(s->particles[0]->type);
    constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
    for (auto _ : state) {
        for (int i = 0; i < s->particleCount; ++i) {
            RParticle* p = s->particles[i];
            if (++p->age >= p->life) p->alive = false;
            p->xprevious = p->x;
            p->yprevious = p->y;
            p->speed = std::max(0.0f, p->speed + t->speedIncr);
            const double d = p->direction * kDegToRad;
            p->x += float(std::cos(d) * p->speed);
            p->y -= float(std::sin(d) * p->speed);
            p->size = std::max(0.0f, p->size + t->sizeIncr);
            const float k = float(p->age) * 2.0f / float(p->life);
            p->alpha = k < 1.0f ? (1.0f - k) * t->alphaStart + k * t->alphaMiddle
                                : (k - 1.0f) * t->alphaEnd + (2.0f - k) * t->alphaMiddle;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_PlainUpdate)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
