// What the particle solver's units share: its tuning, the cell grid that finds
// neighbours, and the conversions to and from the physics library's vectors.
// Only the particle system's own units include this file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Box2D.h"

namespace particle_solver {

// Rest spacing of particles in a group, in diameters.
constexpr float kStride = 0.75f;
// Pressure per unit of weight above the rest weight, and its cap, both in
// critical velocities (one diameter per step).
constexpr float kPressureStrength = 0.05f;
constexpr float kMaxPressure = 0.25f;
// A particle's weight at rest inside a group: four neighbours at the stride.
constexpr float kMinWeight = 1.0f;
constexpr float kViscousStrength = 0.25f;

// The kinds' strengths, each the part of an error made good in one step
// (bonds) or in critical velocities per unit of weight (the rest).
constexpr float kSpringStrength = 0.25f;
constexpr float kElasticStrength = 0.25f;
constexpr float kTensionPressureStrength = 0.1f;
constexpr float kTensionNormalStrength = 0.2f;
// The part of a tensile contact's speed along its normal that goes each step
// once tension has acted, for a pair whose weights add up to 3 or more (none
// at 2 or less) at half a diameter apart or closer (less for lighter contacts).
constexpr float kTensionDamping = 0.5f;
// Powder: the part of a pair's shortfall from the rest spacing that each
// grain makes good in one step, and the part of the sliding speed between
// grains or against a body that goes each step however lightly they touch.
constexpr float kPowderStrength = 0.25f;
constexpr float kPowderFriction = 0.5f;
constexpr float kRepulsiveStrength = 0.25f;
constexpr float kEjectionStrength = 0.5f;
// Static pressure: relaxation passes, and how much a particle's own weight
// counts against its neighbours' pressure in each.
constexpr int kStaticPressureIterations = 8;
constexpr float kStaticPressureStrength = 0.2f;
constexpr float kStaticPressureRelaxation = 0.2f;
// The part of a colour difference two touching particles trade in one step, in 256ths.
constexpr int kColourMixing = 128;

// Bonds: triangles join particles no further apart than this, in diameters,
// and a particle looks for triangles among at most this many neighbours.
constexpr float kTriadRange = 1.5f;
constexpr int kMostBondNeighbours = 24;
// How many particles near one are looked at for its bonds at most, however
// tightly they are packed.
constexpr size_t kMostBondCandidates = 64;

// Kinds that hold together, and so can only be stopped sliding over a body by
// friction, and powder; and the most sliding speed a body's push on a
// particle can stop, per unit of that push.
constexpr uint32_t kFrictionKinds = kParticleSpring | kParticleElastic | kParticleTensile | kParticlePowder;
constexpr float kStaticFriction = 0.5f;

// Kinds whose passes need the contacts in the order of the particles' indices
// to come to rest.
constexpr uint32_t kOrderedKinds = kParticlePowder | kParticleTensile;

// Kinds that make bonds, and kinds that feel no pressure.
constexpr uint32_t kPairKinds = kParticleSpring | kParticleBarrier;
constexpr uint32_t kTriadKinds = kParticleElastic;
constexpr uint32_t kNoPressureKinds = kParticlePowder | kParticleTensile;

// Cells are clamped to +-2^29 so that a tag (the cell biased by 2^30) and the
// neighbouring cells' tags stay inside int32, wherever a particle has got to.
constexpr int32_t kCellLimit = 1 << 29;

inline b2Vec2 B2(ParticleVec v) { return b2Vec2(v.x, v.y); }
inline ParticleVec PV(const b2Vec2& v) { return ParticleVec{v.x, v.y}; }

inline int32_t Cell(float v, float inverseSize)
{
    float c = std::floor(v * inverseSize);
    if (!(c > -float(kCellLimit))) c = -float(kCellLimit);
    if (!(c < float(kCellLimit))) c = float(kCellLimit);
    return static_cast<int32_t>(c);
}

inline uint64_t Tag(int32_t cx, int32_t cy)
{
    return (uint64_t(uint32_t(cy + int32_t(0x40000000))) << 32) | uint32_t(cx + int32_t(0x40000000));
}

inline int32_t TagX(uint64_t tag) { return int32_t(uint32_t(tag)) - int32_t(0x40000000); }
inline int32_t TagY(uint64_t tag) { return int32_t(uint32_t(tag >> 32)) - int32_t(0x40000000); }

// A part of something, kept within [0, 1] (NaN gives 0).
inline float Part(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace particle_solver

// Visits the particles whose cells meet the box (the proxies sorted this step).
template <typename Visit>
void CPhysicsParticleSystem::ForEachNear(const b2AABB& box, Visit&& visit) const
{
    using particle_solver::Cell;
    using particle_solver::Tag;
    const float inverse = 1.0f / (2.0f * m_radius);
    const int32_t x0 = Cell(box.lowerBound.x, inverse), x1 = Cell(box.upperBound.x, inverse);
    const int32_t y0 = Cell(box.lowerBound.y, inverse), y1 = Cell(box.upperBound.y, inverse);
    // A box of more rows than particles is cheaper to test particle by particle.
    if (int64_t(y1) - int64_t(y0) >= int64_t(m_proxies.size())) {
        for (const Proxy& p : m_proxies) {
            const ParticleVec q = m_positions[static_cast<size_t>(p.index)];
            if (q.x >= box.lowerBound.x && q.x <= box.upperBound.x && q.y >= box.lowerBound.y &&
                q.y <= box.upperBound.y)
                visit(p.index);
        }
        return;
    }
    for (int32_t y = y0; y <= y1; ++y) {
        const uint64_t start = Tag(x0, y), end = Tag(x1, y);
        auto j = std::lower_bound(m_proxies.begin(), m_proxies.end(), start,
                                  [](const Proxy& p, uint64_t t) { return p.tag < t; });
        for (; j != m_proxies.end() && j->tag <= end; ++j) visit(j->index);
    }
}
