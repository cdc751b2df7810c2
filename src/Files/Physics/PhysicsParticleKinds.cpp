// The particle kinds beyond plain liquid, and rigid and solid groups. Spring
// and barrier particles are bonded in pairs, elastic particles in triangles,
// when their group is made or joined (or once, when a reactive particle
// touches them); the bonds act on velocities, so each step's pressure,
// collisions and velocity cap still hold. Every pass here runs only when
// some particle or group carries its bit.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <queue>
#include <unordered_set>

#include "Files/Physics/PhysicsParticleSolver.h"
#include "Files/Physics/PhysicsParticleSystem.h"

using namespace particle_solver;

namespace {

inline float Cross(ParticleVec a, ParticleVec b) { return a.x * b.y - a.y * b.x; }
inline float Dot(ParticleVec a, ParticleVec b) { return a.x * b.x + a.y * b.y; }
inline ParticleVec Sub(ParticleVec a, ParticleVec b) { return ParticleVec{a.x - b.x, a.y - b.y}; }
inline ParticleVec Rotated(float c, float s, ParticleVec v) { return ParticleVec{c * v.x - s * v.y, s * v.x + c * v.y}; }

struct Near {
    float distance2;
    int32_t index;
};

}  // namespace

// ---------------------------------------------------------------------------
// Bonds

void CPhysicsParticleSystem::Bond(const std::vector<int32_t>& candidates,
                                  const std::function<bool(int32_t, int32_t, int32_t)>& keep,
                                  const std::function<float(int32_t)>& strength)
{
    if (candidates.size() < 2) return;
    const float diameter = 2.0f * m_radius;
    const float range = kTriadRange * diameter;
    const float range2 = range * range, diameter2 = diameter * diameter;
    // A triangle's circumcircle stays within range of each corner, so the
    // corner's own neighbours are all that can lie inside it.
    const float mostCircumradius2 = 0.25f * range2;
    const float inverse = 1.0f / range;
    std::vector<Proxy> cells;
    cells.reserve(candidates.size());
    for (int32_t i : candidates) {
        const ParticleVec p = m_positions[static_cast<size_t>(i)];
        cells.push_back(Proxy{Tag(Cell(p.x, inverse), Cell(p.y, inverse)), i});
    }
    std::sort(cells.begin(), cells.end(), [](const Proxy& a, const Proxy& b) { return a.tag < b.tag; });

    std::vector<Near> near;
    for (const Proxy& proxy : cells) {
        const int32_t i = proxy.index;
        const ParticleVec pi = m_positions[static_cast<size_t>(i)];
        const uint32_t fi = m_flags[static_cast<size_t>(i)];
        near.clear();
        const int32_t cx = TagX(proxy.tag), cy = TagY(proxy.tag);
        for (int32_t dy = -1; dy <= 1; ++dy) {
            const uint64_t from = Tag(cx - 1, cy + dy), to = Tag(cx + 1, cy + dy);
            auto j = std::lower_bound(cells.begin(), cells.end(), from,
                                      [](const Proxy& p, uint64_t t) { return p.tag < t; });
            for (; j != cells.end() && j->tag <= to && near.size() < kMostBondCandidates; ++j) {
                if (j->index == i) continue;
                const ParticleVec d = Sub(m_positions[static_cast<size_t>(j->index)], pi);
                const float d2 = Dot(d, d);
                if (d2 < range2) near.push_back(Near{d2, j->index});
            }
        }
        if (near.size() > size_t(kMostBondNeighbours)) {
            std::nth_element(near.begin(), near.begin() + kMostBondNeighbours, near.end(),
                             [](const Near& a, const Near& b) { return a.distance2 < b.distance2; });
            near.resize(kMostBondNeighbours);
        }

        for (const Near& n : near) {
            const int32_t j = n.index;
            if (j <= i || !(n.distance2 < diameter2)) continue;
            if ((fi & m_flags[static_cast<size_t>(j)] & kPairKinds) == 0 || !keep(i, j, -1)) continue;
            const float s = std::min(strength(i), strength(j));
            m_pairs.push_back(Pair{i, j, Part(kSpringStrength * s), std::sqrt(n.distance2)});
        }

        if ((fi & kTriadKinds) == 0) continue;
        for (size_t u = 0; u < near.size(); ++u) {
            const int32_t j = near[u].index;
            if (j <= i || (m_flags[static_cast<size_t>(j)] & kTriadKinds) == 0) continue;
            const ParticleVec b = Sub(m_positions[static_cast<size_t>(j)], pi);
            for (size_t w = 0; w < near.size(); ++w) {
                const int32_t k = near[w].index;
                if (k <= j || (m_flags[static_cast<size_t>(k)] & kTriadKinds) == 0) continue;
                const ParticleVec c = Sub(m_positions[static_cast<size_t>(k)], pi);
                const ParticleVec bc = Sub(c, b);
                if (!(Dot(bc, bc) < range2)) continue;
                // The circumcentre from corner i; flat triangles make none.
                const float det = 2.0f * Cross(b, c);
                if (!(std::fabs(det) > 1e-4f * range2)) continue;
                const float bb = Dot(b, b), cc = Dot(c, c);
                const ParticleVec centre{(c.y * bb - b.y * cc) / det, (b.x * cc - c.x * bb) / det};
                const float r2 = Dot(centre, centre);
                if (!(r2 <= mostCircumradius2)) continue;
                // Delaunay: no other neighbour inside the circumcircle. A point on
                // it (a square's fourth corner) counts as inside or not by a
                // lift of each point by the square of its index, so that one
                // diagonal of the square is taken, the same for every square.
                bool empty = true;
                for (const Near& m : near) {
                    if (m.index == j || m.index == k) continue;
                    const ParticleVec pm = Sub(m_positions[static_cast<size_t>(m.index)], pi);
                    const ParticleVec q = Sub(pm, centre);
                    const float q2 = Dot(q, q);
                    if (q2 > r2 * 1.001f) continue;
                    if (q2 >= r2 * 0.999f) {
                        const float su = Cross(pm, c) / Cross(b, c), tu = Cross(b, pm) / Cross(b, c);
                        auto lift = [](int32_t x) { return double(x) * double(x); };
                        const double plane = (1.0 - su - tu) * lift(i) + su * lift(j) + tu * lift(k);
                        if (lift(m.index) >= plane) continue;
                    }
                    empty = false;
                    break;
                }
                if (!empty || !keep(i, j, k)) continue;
                const float s = std::min({strength(i), strength(j), strength(k)});
                const ParticleVec mid{(b.x + c.x) / 3.0f, (b.y + c.y) / 3.0f};
                m_triads.push_back(Triad{i, j, k, Part(kElasticStrength * s), ParticleVec{-mid.x, -mid.y},
                                         Sub(b, mid), Sub(c, mid)});
            }
        }
    }
}

void CPhysicsParticleSystem::BondRange(int first, int middle, int last, float strength)
{
    std::vector<int32_t> candidates;
    for (int i = first; i < last; ++i)
        if ((m_flags[static_cast<size_t>(i)] & (kPairKinds | kTriadKinds)) != 0) candidates.push_back(i);
    // With a middle, each bond joins the parts before and after it.
    auto keep = [first, middle](int32_t a, int32_t b, int32_t c) {
        if (middle == first) return true;
        const bool sa = a < middle, sb = b < middle;
        if (c < 0) return sa != sb;
        const bool sc = c < middle;
        return !(sa == sb && sb == sc);
    };
    Bond(candidates, keep, [strength](int32_t) { return strength; });
}

void CPhysicsParticleSystem::BondReactive()
{
    const int n = Count();
    // The bonding particles within a triangle's reach of a reactive one.
    std::vector<char> taken(static_cast<size_t>(n), 0);
    std::vector<int32_t> candidates;
    const float reach = kTriadRange * 2.0f * m_radius;
    for (int i = 0; i < n; ++i) {
        if ((m_flags[size_t(i)] & kParticleReactive) == 0 || (m_flags[size_t(i)] & (kPairKinds | kTriadKinds)) == 0)
            continue;
        const ParticleVec p = m_positions[size_t(i)];
        b2AABB box;
        box.lowerBound.Set(p.x - reach, p.y - reach);
        box.upperBound.Set(p.x + reach, p.y + reach);
        ForEachNear(box, [&](int32_t j) {
            if (taken[size_t(j)] != 0 || (m_flags[size_t(j)] & (kPairKinds | kTriadKinds)) == 0) return;
            taken[size_t(j)] = 1;
            candidates.push_back(j);
        });
    }
    // The bonds the candidates have already: a particle made reactive again
    // does not bond twice with the same neighbours.
    auto pairKey = [](int32_t a, int32_t b) { return uint64_t(std::min(a, b)) << 32 | uint32_t(std::max(a, b)); };
    auto triadKey = [](int32_t a, int32_t b, int32_t c) {
        if (a > b) std::swap(a, b);
        if (b > c) std::swap(b, c);
        if (a > b) std::swap(a, b);
        return uint64_t(a) << 42 | uint64_t(b) << 21 | uint64_t(c);
    };
    std::unordered_set<uint64_t> pairs, triads;
    for (const Pair& pair : m_pairs)
        if (taken[size_t(pair.a)] != 0 || taken[size_t(pair.b)] != 0) pairs.insert(pairKey(pair.a, pair.b));
    for (const Triad& t : m_triads)
        if (taken[size_t(t.a)] != 0 || taken[size_t(t.b)] != 0 || taken[size_t(t.c)] != 0)
            triads.insert(triadKey(t.a, t.b, t.c));
    const uint32_t* flags = m_flags.data();
    const int32_t* groupOf = m_groupOf.data();
    // New bonds that hold a reactive particle and do not lie within one
    // group, whose own bonds were made with it.
    auto keep = [&](int32_t a, int32_t b, int32_t c) {
        uint32_t any = flags[a] | flags[b];
        bool oneGroup = groupOf[a] >= 0 && groupOf[a] == groupOf[b];
        if (c >= 0) {
            any |= flags[c];
            oneGroup = oneGroup && groupOf[c] == groupOf[a];
        }
        if ((any & kParticleReactive) == 0 || oneGroup) return false;
        return c < 0 ? pairs.count(pairKey(a, b)) == 0 : triads.count(triadKey(a, b, c)) == 0;
    };
    auto strength = [this, groupOf](int32_t i) { return groupOf[i] >= 0 ? m_groups[size_t(groupOf[i])]->m_strength : 1.0f; };
    Bond(candidates, keep, strength);
    for (uint32_t& f : m_flags) f &= ~kParticleReactive;
    m_allFlags &= ~kParticleReactive;
}

// ---------------------------------------------------------------------------
// Groups of particles, and the depth of solid groups' particles

void CPhysicsParticleSystem::FindGroupOfParticles()
{
    m_groupOf.assign(static_cast<size_t>(Count()), -1);
    for (size_t k = 0; k < m_groups.size(); ++k)
        std::fill(m_groupOf.begin() + m_groups[k]->m_first, m_groupOf.begin() + m_groups[k]->m_last, int32_t(k));
}

// A solid group's particles at its surface (those with clearly fewer of the
// group's neighbours than the most crowded) lie half a spacing below its
// outline; the others add the shortest way to the surface through the
// group's contacts. Worked out when
// the group is new to the solver or its particles changed.
void CPhysicsParticleSystem::UpdateDepths()
{
    const int n = Count();
    std::vector<char> stale(m_groups.size(), 0);
    bool anyStale = false;
    for (size_t k = 0; k < m_groups.size(); ++k) {
        CPhysicsParticleGroup* g = m_groups[k];
        if ((g->m_groupFlags & kParticleGroupSolid) == 0) g->m_depth.clear();
        else if (static_cast<int>(g->m_depth.size()) != g->Count()) stale[k] = 1, anyStale = true;
    }
    if (anyStale) {
        // The stale groups' own contacts, as lists of neighbours per particle.
        auto own = [&](const Contact& c) {
            const int32_t g = m_groupOf[size_t(c.a)];
            return g >= 0 && g == m_groupOf[size_t(c.b)] && stale[size_t(g)] != 0;
        };
        std::vector<float> weight(static_cast<size_t>(n), 0.0f);
        std::vector<int32_t> offsets(static_cast<size_t>(n) + 1, 0);
        for (const Contact& c : m_contacts) {
            if (!own(c)) continue;
            weight[size_t(c.a)] += c.weight;
            weight[size_t(c.b)] += c.weight;
            ++offsets[size_t(c.a) + 1];
            ++offsets[size_t(c.b) + 1];
        }
        for (int i = 0; i < n; ++i) offsets[size_t(i) + 1] += offsets[size_t(i)];
        struct Edge {
            int32_t to;
            float length;
        };
        std::vector<Edge> edges(static_cast<size_t>(offsets[size_t(n)]));
        std::vector<int32_t> fill(offsets.begin(), offsets.end() - 1);
        const float diameter = 2.0f * m_radius;
        for (const Contact& c : m_contacts) {
            if (!own(c)) continue;
            const float length = (1.0f - c.weight) * diameter;
            edges[size_t(fill[size_t(c.a)]++)] = Edge{c.b, length};
            edges[size_t(fill[size_t(c.b)]++)] = Edge{c.a, length};
        }
        // The group's outline lies half a spacing outside its outer particles.
        const float surface = 0.5f * kStride * diameter;
        std::vector<float> depth(static_cast<size_t>(n), FLT_MAX);
        using Entry = std::pair<float, int32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        for (size_t k = 0; k < m_groups.size(); ++k) {
            if (stale[k] == 0) continue;
            CPhysicsParticleGroup* g = m_groups[k];
            float most = 0.0f;
            for (int i = g->m_first; i < g->m_last; ++i) most = std::max(most, weight[size_t(i)]);
            for (int i = g->m_first; i < g->m_last; ++i) {
                if (weight[size_t(i)] < 0.8f * most) {
                    depth[size_t(i)] = surface;
                    open.push({surface, i});
                }
            }
            while (!open.empty()) {
                const auto [d, i] = open.top();
                open.pop();
                if (d > depth[size_t(i)]) continue;
                for (int32_t e = offsets[size_t(i)]; e < offsets[size_t(i) + 1]; ++e) {
                    const Edge& edge = edges[size_t(e)];
                    if (d + edge.length < depth[size_t(edge.to)]) {
                        depth[size_t(edge.to)] = d + edge.length;
                        open.push({d + edge.length, edge.to});
                    }
                }
            }
            // A particle no path reaches counts as at the surface.
            g->m_depth.resize(static_cast<size_t>(g->Count()));
            for (int i = g->m_first; i < g->m_last; ++i)
                g->m_depth[size_t(i - g->m_first)] = depth[size_t(i)] == FLT_MAX ? surface : depth[size_t(i)];
        }
    }
    m_depths.assign(static_cast<size_t>(n), 0.0f);
    for (const CPhysicsParticleGroup* g : m_groups)
        if ((g->m_groupFlags & kParticleGroupSolid) != 0)
            std::copy(g->m_depth.begin(), g->m_depth.end(), m_depths.begin() + g->m_first);
}

// ---------------------------------------------------------------------------
// Forces of the kinds

// Static pressure: relaxed over the particles' contacts a few times a step,
// so that it grows with the depth of liquid above a particle rather than
// with how far the particle is squeezed.
void CPhysicsParticleSystem::SolveStaticPressure(float dt)
{
    const int n = Count();
    const float critical = 2.0f * m_radius / dt;
    const float perWeight = kStaticPressureStrength * critical;
    m_staticPressures.assign(static_cast<size_t>(n), 0.0f);
    std::vector<float>& sums = m_pressures;  // scratch until the pressure pass
    for (int t = 0; t < kStaticPressureIterations; ++t) {
        sums.assign(static_cast<size_t>(n), 0.0f);
        for (const Contact& c : m_contacts) {
            const uint32_t both = m_flags[size_t(c.a)] & m_flags[size_t(c.b)];
            if ((both & kParticleStaticPressure) == 0) continue;
            sums[size_t(c.a)] += c.weight * m_staticPressures[size_t(c.b)];
            sums[size_t(c.b)] += c.weight * m_staticPressures[size_t(c.a)];
        }
        for (int i = 0; i < n; ++i) {
            if ((m_flags[size_t(i)] & kParticleStaticPressure) == 0) continue;
            const float w = m_weights[size_t(i)];
            const float p = (sums[size_t(i)] + perWeight * (w - kMinWeight)) / (w + kStaticPressureRelaxation);
            m_staticPressures[size_t(i)] = std::clamp(p, 0.0f, kMaxPressure * critical);
        }
    }
}

void CPhysicsParticleSystem::PushApart(const Contact& c, float f)
{
    ParticleVec& va = m_velocities[size_t(c.a)];
    ParticleVec& vb = m_velocities[size_t(c.b)];
    va.x -= f * c.normal.x;
    va.y -= f * c.normal.y;
    vb.x += f * c.normal.x;
    vb.y += f * c.normal.y;
}

// Surface tension: neighbours sparser than at rest pull together, and each
// pair evens out the difference of their weighted normals. Tension acts after
// the damping of the contacts and pulls as well as pushes, and the more
// crowded a pair, the harder it pushes and the more it changes with a move:
// in a deep block pressed together by its weight a particle was pushed past
// where it came to rest, and back, every step, for ever. So once tension has
// acted, each crowded contact loses part of its speed along its normal, apart
// as well as together; a pair no more crowded than at rest keeps its speed.
void CPhysicsParticleSystem::SolveTensile(float dt)
{
    const float critical = 2.0f * m_radius / dt;
    m_accumulation.assign(static_cast<size_t>(Count()), ParticleVec{0.0f, 0.0f});
    for (const Contact& c : m_contacts) {
        if (((m_flags[size_t(c.a)] | m_flags[size_t(c.b)]) & kParticleTensile) == 0) continue;
        const float k = (1.0f - c.weight) * c.weight;
        m_accumulation[size_t(c.a)].x -= k * c.normal.x;
        m_accumulation[size_t(c.a)].y -= k * c.normal.y;
        m_accumulation[size_t(c.b)].x += k * c.normal.x;
        m_accumulation[size_t(c.b)].y += k * c.normal.y;
    }
    for (const Contact& c : m_contacts) {
        if (((m_flags[size_t(c.a)] | m_flags[size_t(c.b)]) & kParticleTensile) == 0) continue;
        const float h = m_weights[size_t(c.a)] + m_weights[size_t(c.b)];
        const ParticleVec s = Sub(m_accumulation[size_t(c.b)], m_accumulation[size_t(c.a)]);
        const float f = (kTensionPressureStrength * (h - 2.0f) + kTensionNormalStrength * Dot(s, c.normal)) *
                        c.weight * critical;
        PushApart(c, f);
    }
    for (const Contact& c : m_contacts) {
        if (((m_flags[size_t(c.a)] | m_flags[size_t(c.b)]) & kParticleTensile) == 0) continue;
        const float along = Dot(Sub(m_velocities[size_t(c.b)], m_velocities[size_t(c.a)]), c.normal);
        const float crowded = Part(m_weights[size_t(c.a)] + m_weights[size_t(c.b)] - 2.0f);
        PushApart(c, -0.5f * kTensionDamping * std::min(2.0f * c.weight, 1.0f) * crowded * along);
    }
}

// Powder: no pressure, and grains that do not slide freely over each other
// or over bodies, so that a heap keeps its slopes where a liquid levels out.
// First part of the sideways speed between touching grains goes; then each
// pair is brought part of the way to the speed that takes it to the rest
// spacing by the end of the step: a pair headed closer is parted, and a pair
// packed closer than the rest spacing that parts faster than that is held
// back (grains do not bounce: the speed that earlier pushes left in a deep
// heap kept its grains shifting long after it had come to rest); a pair
// farther apart that is parting is left alone. The friction pass holds grains
// on bodies, so the foot of a heap holds.
void CPhysicsParticleSystem::SolvePowder(float dt)
{
    const float critical = 2.0f * m_radius / dt;
    const float minWeight = 1.0f - kStride;
    auto powder = [&](const Contact& c) { return ((m_flags[size_t(c.a)] | m_flags[size_t(c.b)]) & kParticlePowder) != 0; };
    for (const Contact& c : m_contacts) {
        if (!powder(c)) continue;
        ParticleVec& va = m_velocities[size_t(c.a)];
        ParticleVec& vb = m_velocities[size_t(c.b)];
        const ParticleVec rel = Sub(vb, va);
        const float along = Dot(rel, c.normal);
        const float fx = 0.5f * kPowderFriction * (rel.x - along * c.normal.x);
        const float fy = 0.5f * kPowderFriction * (rel.y - along * c.normal.y);
        va.x += fx;
        va.y += fy;
        vb.x -= fx;
        vb.y -= fy;
    }
    for (const Contact& c : m_contacts) {
        if (!powder(c)) continue;
        const float along = Dot(Sub(m_velocities[size_t(c.b)], m_velocities[size_t(c.a)]), c.normal);
        const float target = (c.weight - minWeight) * critical;
        if (along < target || c.weight > minWeight) PushApart(c, kPowderStrength * (target - along));
    }
}

// Repulsive particles push away those of other groups (particles of no group
// count as one group).
void CPhysicsParticleSystem::SolveRepulsive(float dt)
{
    const float critical = 2.0f * m_radius / dt;
    for (const Contact& c : m_contacts) {
        if (((m_flags[size_t(c.a)] | m_flags[size_t(c.b)]) & kParticleRepulsive) == 0) continue;
        if (m_groupOf[size_t(c.a)] == m_groupOf[size_t(c.b)]) continue;
        const float f = kRepulsiveStrength * c.weight * critical;
        PushApart(c, f);
    }
}

// A particle of another group inside a solid group is pushed out the harder
// the deeper it meets the group's particles.
void CPhysicsParticleSystem::SolveSolid(float dt)
{
    const float inverseDt = 1.0f / dt;
    for (const Contact& c : m_contacts) {
        if (m_groupOf[size_t(c.a)] == m_groupOf[size_t(c.b)]) continue;
        const float h = m_depths[size_t(c.a)] + m_depths[size_t(c.b)];
        if (!(h > 0.0f)) continue;
        const float f = kEjectionStrength * h * c.weight * inverseDt;
        PushApart(c, f);
    }
}

// Each elastic triangle is drawn towards its rest shape, turned to fit where
// its corners are headed; the pulls add up to nothing, so the triangle's
// momentum stays.
void CPhysicsParticleSystem::SolveElastic(float dt)
{
    const float inverseDt = 1.0f / dt;
    for (const Triad& t : m_triads) {
        if ((m_flags[size_t(t.a)] & m_flags[size_t(t.b)] & m_flags[size_t(t.c)] & kParticleElastic) == 0) continue;
        ParticleVec& va = m_velocities[size_t(t.a)];
        ParticleVec& vb = m_velocities[size_t(t.b)];
        ParticleVec& vc = m_velocities[size_t(t.c)];
        const ParticleVec pa = m_positions[size_t(t.a)], pb = m_positions[size_t(t.b)], pc = m_positions[size_t(t.c)];
        const ParticleVec qa{pa.x + dt * va.x, pa.y + dt * va.y};
        const ParticleVec qb{pb.x + dt * vb.x, pb.y + dt * vb.y};
        const ParticleVec qc{pc.x + dt * vc.x, pc.y + dt * vc.y};
        const ParticleVec o{(qa.x + qb.x + qc.x) / 3.0f, (qa.y + qb.y + qc.y) / 3.0f};
        const ParticleVec da = Sub(qa, o), db = Sub(qb, o), dc = Sub(qc, o);
        float cs = Dot(t.ra, da) + Dot(t.rb, db) + Dot(t.rc, dc);
        float sn = Cross(t.ra, da) + Cross(t.rb, db) + Cross(t.rc, dc);
        const float length2 = cs * cs + sn * sn;
        if (length2 > 0.0f) {
            const float inverse = 1.0f / std::sqrt(length2);
            cs *= inverse;
            sn *= inverse;
        } else {
            cs = 1.0f, sn = 0.0f;
        }
        const float k = t.stiffness * inverseDt;
        const ParticleVec ta = Rotated(cs, sn, t.ra), tb = Rotated(cs, sn, t.rb), tc = Rotated(cs, sn, t.rc);
        va.x += k * (ta.x - da.x);
        va.y += k * (ta.y - da.y);
        vb.x += k * (tb.x - db.x);
        vb.y += k * (tb.y - db.y);
        vc.x += k * (tc.x - dc.x);
        vc.y += k * (tc.y - dc.y);
    }
}

// Each spring pair is drawn towards its rest length along the line between
// where its ends are headed.
void CPhysicsParticleSystem::SolveSpring(float dt)
{
    const float inverseDt = 1.0f / dt;
    for (const Pair& pair : m_pairs) {
        if ((m_flags[size_t(pair.a)] & m_flags[size_t(pair.b)] & kParticleSpring) == 0) continue;
        ParticleVec& va = m_velocities[size_t(pair.a)];
        ParticleVec& vb = m_velocities[size_t(pair.b)];
        const ParticleVec pa = m_positions[size_t(pair.a)], pb = m_positions[size_t(pair.b)];
        const ParticleVec d{pb.x + dt * vb.x - pa.x - dt * va.x, pb.y + dt * vb.y - pa.y - dt * va.y};
        const float length = std::sqrt(Dot(d, d));
        if (!(length > 0.0f)) continue;
        // Each end makes good half the part of the error.
        const float k = 0.5f * pair.stiffness * (pair.distance - length) / length * inverseDt;
        va.x -= k * d.x;
        va.y -= k * d.y;
        vb.x += k * d.x;
        vb.y += k * d.y;
    }
}

// Touching colour-mixing particles trade part of their colour difference.
void CPhysicsParticleSystem::SolveColourMixing()
{
    auto mix = [](uint8_t& a, uint8_t& b) {
        const int d = (kColourMixing * (int(b) - int(a))) >> 8;
        a = static_cast<uint8_t>(int(a) + d);
        b = static_cast<uint8_t>(int(b) - d);
    };
    for (const Contact& c : m_contacts) {
        if ((m_flags[size_t(c.a)] & m_flags[size_t(c.b)] & kParticleColourMixing) == 0) continue;
        ParticleColour& ca = m_colours[size_t(c.a)];
        ParticleColour& cb = m_colours[size_t(c.b)];
        mix(ca.r, cb.r);
        mix(ca.g, cb.g);
        mix(ca.b, cb.b);
        mix(ca.a, cb.a);
    }
}

int32_t CPhysicsParticleSystem::RigidGroupOf(int32_t index) const
{
    const int32_t g = m_groupOf[size_t(index)];
    return g >= 0 && (m_groups[size_t(g)]->m_groupFlags & kParticleGroupRigid) != 0 ? g : -1;
}

// A particle of a kind that holds together or of powder stops sliding over a
// body as far as the body's push on it this step allows; powder loses part of
// its sliding speed however lightly it touches. The particles of rigid groups
// are left to the rigid pass, which holds each group as a whole.
void CPhysicsParticleSystem::SolveFriction()
{
    const bool rigid = (m_allGroupFlags & kParticleGroupRigid) != 0;
    for (const BodyContact& c : m_bodyContacts) {
        const uint32_t flags = m_flags[size_t(c.index)];
        if ((flags & kFrictionKinds) == 0 || (rigid && RigidGroupOf(c.index) >= 0)) continue;
        const b2Vec2 p = B2(m_positions[size_t(c.index)]);
        ParticleVec& v = m_velocities[size_t(c.index)];
        const b2Vec2 rel = c.body->GetLinearVelocityFromWorldPoint(p) - B2(v);
        const b2Vec2 n = B2(c.normal);
        const b2Vec2 sliding = rel - b2Dot(rel, n) * n;
        const float speed = sliding.Length();
        if (!(speed > 0.0f)) continue;
        float part = std::min(1.0f, kStaticFriction * c.pushed / speed);
        if ((flags & kParticlePowder) != 0) part = std::max(part, kPowderFriction);
        const b2Vec2 slide = part * sliding;
        v.x += c.share * slide.x;
        v.y += c.share * slide.y;
        c.body->ApplyLinearImpulse(-c.mass * slide, p, true);
    }
}

// A rigid group moves as one body: its transform is fitted to where its
// particles are, then carried on by their mean velocity and spin, held up and
// held by friction where it touches bodies, and each particle is given the
// velocity that takes it to its place in the group's shape at the end of the
// step.
//
// The bodies hold the group as a whole, at each contact against the group's
// mass and inertia: they stop its approach short of the slop, and friction
// stops its sliding as far as the contact's push allows. Friction on the
// particles' own velocities took out their motion inside the group (the
// bonds' pulls, which cancel over the group) unevenly; and a group held up
// only by the cut of its lowest particles' paths read that cut, wherever it
// fell off the centre, as a spin, which friction then rolled along the
// floor. Either way a group at rest on a level floor crept along it.
void CPhysicsParticleSystem::SolveRigid(float dt)
{
    const float inverseDt = 1.0f / dt;
    // The rigid groups' contacts with bodies, a run per group: run k ends at
    // ends[k] and starts at the end of run k - 1.
    const size_t groups = m_groups.size();
    std::vector<int32_t>& ends = m_rigidContactEnds;
    ends.assign(groups + 1, 0);
    for (const BodyContact& c : m_bodyContacts) {
        const int32_t g = RigidGroupOf(c.index);
        if (g >= 0) ++ends[size_t(g) + 1];
    }
    for (size_t k = 0; k < groups; ++k) ends[k + 1] += ends[k];
    m_rigidContacts.resize(size_t(ends[groups]));
    for (size_t e = 0; e < m_bodyContacts.size(); ++e) {
        const int32_t g = RigidGroupOf(m_bodyContacts[e].index);
        if (g >= 0) m_rigidContacts[size_t(ends[size_t(g)]++)] = int32_t(e);
    }
    const float particleMass = ParticleMass();
    const float diameter = 2.0f * m_radius;

    for (size_t k = 0; k < groups; ++k) {
        CPhysicsParticleGroup* g = m_groups[k];
        if ((g->m_groupFlags & kParticleGroupRigid) == 0) {
            g->m_rest.clear();
            continue;
        }
        const int first = g->m_first, count = g->Count();
        if (count == 0) continue;
        float cosA = std::cos(g->m_angle), sinA = std::sin(g->m_angle);
        if (static_cast<int>(g->m_rest.size()) != count) {
            // The shape the group has now, in its own frame.
            g->m_rest.resize(static_cast<size_t>(count));
            double sx = 0, sy = 0;
            for (int i = 0; i < count; ++i) {
                const ParticleVec d = Sub(m_positions[size_t(first + i)], g->m_position);
                g->m_rest[size_t(i)] = Rotated(cosA, -sinA, d);
                sx += g->m_rest[size_t(i)].x;
                sy += g->m_rest[size_t(i)].y;
            }
            g->m_restCentre = ParticleVec{float(sx / count), float(sy / count)};
        }
        double px = 0, py = 0, vx = 0, vy = 0;
        for (int i = first; i < g->m_last; ++i) {
            px += m_positions[size_t(i)].x;
            py += m_positions[size_t(i)].y;
            vx += m_velocities[size_t(i)].x;
            vy += m_velocities[size_t(i)].y;
        }
        const ParticleVec centre{float(px / count), float(py / count)};
        ParticleVec velocity{float(vx / count), float(vy / count)};
        // The turn that best fits the shape to the particles, and their spin about the centre.
        double fitCos = 0, fitSin = 0, inertia = 0, momentum = 0;
        for (int i = 0; i < count; ++i) {
            const ParticleVec shape = Rotated(cosA, sinA, Sub(g->m_rest[size_t(i)], g->m_restCentre));
            const ParticleVec r = Sub(m_positions[size_t(first + i)], centre);
            const ParticleVec u = Sub(m_velocities[size_t(first + i)], velocity);
            fitCos += Dot(shape, r);
            fitSin += Cross(shape, r);
            inertia += Dot(r, r);
            momentum += Cross(r, u);
        }
        double spin = inertia > 0 ? momentum / inertia : 0.0;
        // First the bodies hold the group up at every contact, then friction
        // acts on what is left: friction at a wall beside the group, taken
        // while the group still fell by the step's gravity, turned it.
        const int32_t run = k == 0 ? 0 : ends[k - 1];
        for (int32_t e = run; e < ends[k]; ++e) {
            BodyContact& c = m_bodyContacts[size_t(m_rigidContacts[size_t(e)])];
            if (!(c.share > 0.0f)) continue;  // a wall particle: the group does not move
            const ParticleVec p = m_positions[size_t(c.index)];
            const ParticleVec r = Sub(p, centre);
            const b2Vec2 at = c.body->GetLinearVelocityFromWorldPoint(B2(p));
            const b2Vec2 rel(at.x - (velocity.x - float(spin) * r.y), at.y - (velocity.y + float(spin) * r.x));
            // The part of the approach that would take the particle closer than the slop.
            const float gap = std::max((1.0f - c.weight) * diameter - b2_linearSlop, 0.0f) * inverseDt;
            const float approach = b2Dot(rel, B2(c.normal)) - gap;
            if (!(approach > 0.0f)) continue;
            const float rn = Cross(r, c.normal);
            const double give = 1.0 / count + (inertia > 0 ? double(rn) * rn / inertia : 0.0);
            const float jn = float(approach / (give + (1.0 - c.share) / c.share));
            velocity.x += jn / float(count) * c.normal.x;
            velocity.y += jn / float(count) * c.normal.y;
            if (inertia > 0) spin += jn * rn / inertia;
            c.body->ApplyLinearImpulse(b2Vec2(-jn * particleMass * c.normal.x, -jn * particleMass * c.normal.y), B2(p), true);
            c.pushed += jn;
        }
        for (int32_t e = run; e < ends[k]; ++e) {
            const BodyContact& c = m_bodyContacts[size_t(m_rigidContacts[size_t(e)])];
            if (!(c.share > 0.0f)) continue;
            const ParticleVec p = m_positions[size_t(c.index)];
            const ParticleVec r = Sub(p, centre);
            const b2Vec2 at = c.body->GetLinearVelocityFromWorldPoint(B2(p));
            const b2Vec2 rel(at.x - (velocity.x - float(spin) * r.y), at.y - (velocity.y + float(spin) * r.x));
            const b2Vec2 n = B2(c.normal);
            const b2Vec2 sliding = rel - b2Dot(rel, n) * n;
            const float speed = sliding.Length();
            if (!(speed > 0.0f)) continue;
            const ParticleVec t{sliding.x / speed, sliding.y / speed};
            const float rt = Cross(r, t);
            // How far the group and the body give along t at the contact, per
            // unit of impulse in a particle's velocity.
            const double give = 1.0 / count + (inertia > 0 ? double(rt) * rt / inertia : 0.0);
            const double bodyGive = (1.0 - c.share) / c.share;
            const float j = float(std::min(speed / (give + bodyGive), double(kStaticFriction * c.pushed)));
            velocity.x += j / float(count) * t.x;
            velocity.y += j / float(count) * t.y;
            if (inertia > 0) spin += j * rt / inertia;
            c.body->ApplyLinearImpulse(b2Vec2(-j * particleMass * t.x, -j * particleMass * t.y), B2(p), true);
        }
        // The particles' velocities carry them along chords, so a turn of a
        // per step shows as a spin of sin(a) / dt.
        const double chord = std::clamp(spin * dt, -1.0, 1.0);
        const float omega = float(std::asin(chord)) * inverseDt;
        const float angle = g->m_angle + float(std::atan2(fitSin, fitCos)) + dt * omega;
        if (!std::isfinite(angle)) continue;
        const ParticleVec next{centre.x + dt * velocity.x, centre.y + dt * velocity.y};
        cosA = std::cos(angle);
        sinA = std::sin(angle);
        for (int i = 0; i < count; ++i) {
            const ParticleVec r = Rotated(cosA, sinA, Sub(g->m_rest[size_t(i)], g->m_restCentre));
            const ParticleVec p = m_positions[size_t(first + i)];
            m_velocities[size_t(first + i)] = ParticleVec{(next.x + r.x - p.x) * inverseDt, (next.y + r.y - p.y) * inverseDt};
        }
        const ParticleVec origin = Rotated(cosA, sinA, g->m_restCentre);
        g->m_angle = angle;
        g->m_position = Sub(next, origin);
    }
}

void CPhysicsParticleSystem::SolveWall()
{
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if ((m_flags[size_t(i)] & kParticleWall) != 0) m_velocities[size_t(i)] = ParticleVec{0.0f, 0.0f};
}

// The segment between two bonded barrier particles is a moving wall: a
// particle of another group whose path this step would cross it takes the
// segment's velocity at the crossing instead. Velocities are capped by now,
// so nothing farther than a diameter from the segment's sweep can reach it.
void CPhysicsParticleSystem::SolveBarrier(float dt)
{
    const float reach = 2.0f * m_radius;
    for (const Pair& pair : m_pairs) {
        if ((m_flags[size_t(pair.a)] & m_flags[size_t(pair.b)] & kParticleBarrier) == 0) continue;
        const ParticleVec pa = m_positions[size_t(pair.a)], pb = m_positions[size_t(pair.b)];
        const ParticleVec va = m_velocities[size_t(pair.a)], vb = m_velocities[size_t(pair.b)];
        const int32_t group = m_groupOf[size_t(pair.a)];
        b2AABB box;
        box.lowerBound.Set(std::min({pa.x, pb.x, pa.x + dt * va.x, pb.x + dt * vb.x}) - reach,
                           std::min({pa.y, pb.y, pa.y + dt * va.y, pb.y + dt * vb.y}) - reach);
        box.upperBound.Set(std::max({pa.x, pb.x, pa.x + dt * va.x, pb.x + dt * vb.x}) + reach,
                           std::max({pa.y, pb.y, pa.y + dt * va.y, pb.y + dt * vb.y}) + reach);
        const ParticleVec e0 = Sub(pb, pa);
        const ParticleVec ev{dt * (vb.x - va.x), dt * (vb.y - va.y)};
        ForEachNear(box, [&](int32_t c) {
            if (c == pair.a || c == pair.b || (group >= 0 && m_groupOf[size_t(c)] == group)) return;
            if ((m_flags[size_t(c)] & kParticleWall) != 0) return;
            ParticleVec& vc = m_velocities[size_t(c)];
            const ParticleVec d0 = Sub(m_positions[size_t(c)], pa);
            const ParticleVec dv{dt * (vc.x - va.x), dt * (vc.y - va.y)};
            // The particle lies on the segment's line where cross(e(t), d(t)) = 0, t in [0, 1] of the step.
            const float qa = Cross(ev, dv), qb = Cross(e0, dv) + Cross(ev, d0), qc = Cross(e0, d0);
            float roots[2];
            int found = 0;
            if (std::fabs(qa) > FLT_EPSILON * std::fabs(qb)) {
                const float disc = qb * qb - 4.0f * qa * qc;
                if (!(disc >= 0.0f)) return;
                const float sq = std::sqrt(disc);
                const float t1 = (-qb - sq) / (2.0f * qa), t2 = (-qb + sq) / (2.0f * qa);
                roots[found++] = std::min(t1, t2);
                roots[found++] = std::max(t1, t2);
            } else if (qb != 0.0f) {
                roots[found++] = -qc / qb;
            }
            for (int r = 0; r < found; ++r) {
                const float t = roots[r];
                if (!(t >= 0.0f && t <= 1.0f)) continue;
                const ParticleVec e{e0.x + t * ev.x, e0.y + t * ev.y};
                const ParticleVec d{d0.x + t * dv.x, d0.y + t * dv.y};
                const float ee = Dot(e, e);
                if (!(ee > 0.0f)) continue;
                const float s = Dot(e, d) / ee;
                if (!(s >= 0.0f && s <= 1.0f)) continue;
                vc = ParticleVec{va.x + s * (vb.x - va.x), va.y + s * (vb.y - va.y)};
                return;
            }
        });
    }
}
