// Liquid particle steps per second: 1,000 and 10,000 particles poured as a
// block into a closed box holding a few dynamic bodies, each step the bodies'
// step and then the particles', beside the physics library stepping the same
// number of small circle bodies in the same box, and 10,000 particles made as
// one elastic group beside the same group as liquid. Each iteration starts
// afresh and runs 60 steps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <box2d/box2d.h>

#include "Files/Physics/PhysicsParticleSystem.h"

namespace physics_particles_bench {

namespace {

constexpr int kSteps = 60;
constexpr float kDt = 1.0f / 60.0f;
constexpr float kRadius = 0.05f;
constexpr float kSpacing = 0.075f;  // the particles' rest spacing at this radius

struct Scene {
    std::unique_ptr<b2World> world;
    int columns = 0;
};

// A box wide enough for the block to spread to a few layers, with four light boxes in it.
Scene Box(int count)
{
    Scene scene;
    scene.world = std::make_unique<b2World>(b2Vec2(0.0f, 10.0f));
    scene.columns = static_cast<int>(std::sqrt(float(count)));
    const float inside = float(scene.columns) * kSpacing * 2.0f;
    auto wall = [&](float x, float y, float hw, float hh) {
        b2BodyDef def;
        def.position.Set(x, y);
        b2PolygonShape shape;
        shape.SetAsBox(hw, hh);
        scene.world->CreateBody(&def)->CreateFixture(&shape, 0.0f);
    };
    wall(-0.5f, inside / 2, 0.5f, inside / 2 + 1);
    wall(inside + 0.5f, inside / 2, 0.5f, inside / 2 + 1);
    wall(inside / 2, inside + 0.5f, inside / 2 + 1, 0.5f);
    wall(inside / 2, -0.5f, inside / 2 + 1, 0.5f);
    for (int i = 0; i < 4; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(inside * (0.2f + 0.2f * float(i)), inside * 0.7f);
        b2PolygonShape shape;
        shape.SetAsBox(0.2f, 0.2f);
        scene.world->CreateBody(&def)->CreateFixture(&shape, 0.3f);
    }
    return scene;
}

b2Vec2 Place(const Scene& scene, int i)
{
    return b2Vec2(0.1f + float(i % scene.columns) * kSpacing, 0.1f + float(i / scene.columns) * kSpacing);
}

// Times kSteps steps of the bodies and then the particles; their teardown is not timed.
void StepTimed(benchmark::State& state, Scene& scene, std::unique_ptr<CPhysicsParticleSystem>& particles)
{
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
        scene.world->Step(kDt, 10, 10);
        particles->Step(kDt);
    }
    state.PauseTiming();
    particles.reset();
    scene.world.reset();
    state.ResumeTiming();
}

void BM_ParticleStep(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Scene scene = Box(count);
        auto particles = std::make_unique<CPhysicsParticleSystem>(scene.world.get());
        particles->SetParticleRadius(kRadius);
        for (int i = 0; i < count; ++i) {
            const b2Vec2 p = Place(scene, i);
            particles->CreateParticle(0, ParticleVec{p.x, p.y}, ParticleVec{0, 0}, ParticleColour{}, 0);
        }
        StepTimed(state, scene, particles);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_ParticleStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same block made as one group of a kind, so that a kind's bonds are
// made: argument 0 liquid, 1 elastic. Making the group is not timed.
void BM_ParticleGroupStep(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const uint32_t flags = state.range(1) == 0 ? kParticleWater : kParticleElastic;
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Scene scene = Box(count);
        auto particles = std::make_unique<CPhysicsParticleSystem>(scene.world.get());
        particles->SetParticleRadius(kRadius);
        // A square of columns x columns grid points (the grid lies on whole
        // spacings from the group's position), 0.1 metres in from the walls.
        const int half = scene.columns / 2;
        b2PolygonShape shape;
        shape.SetAsBox((float(half) - 0.25f) * kSpacing, (float(half) - 0.25f) * kSpacing,
                       b2Vec2(-0.5f * kSpacing, -0.5f * kSpacing), 0.0f);
        ParticleGroupDef def;
        def.flags = flags;
        def.position = ParticleVec{0.1f + float(half) * kSpacing, 0.1f + float(half) * kSpacing};
        def.shape = &shape;
        made = particles->CreateGroup(def)->Count();
        StepTimed(state, scene, particles);
    }
    state.counters["particles"] = made;
    state.SetLabel(flags == kParticleWater ? "liquid" : "elastic");
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_ParticleGroupStep)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_LibraryCircleBodiesStep(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Scene scene = Box(count);
        b2CircleShape circle;
        circle.m_radius = kRadius * 0.75f;
        for (int i = 0; i < count; ++i) {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position = Place(scene, i);
            scene.world->CreateBody(&def)->CreateFixture(&circle, 1.0f);
        }
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) scene.world->Step(kDt, 10, 10);
        state.PauseTiming();
        scene.world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LibraryCircleBodiesStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace physics_particles_bench
