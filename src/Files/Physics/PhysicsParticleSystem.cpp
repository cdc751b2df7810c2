// The particle store and the liquid solver. Each step finds the pairs of
// particles closer than one diameter (a grid of diameter-sized cells, the
// particles sorted by cell) and the particles within a diameter of a
// fixture, then moves them as a weakly compressible liquid: a particle's
// weight is the sum over its contacts of 1 - distance / diameter; weight
// above 1 (closer than the rest spacing) is pressure that pushes neighbours
// and bodies apart. The other kinds add their own passes (in
// PhysicsParticleKinds.cpp). Velocities are capped at one diameter per step
// and a particle's path is cut where it would enter a fixture, so particles
// neither overtake each other nor pass through walls.
#include "Files/Physics/PhysicsParticleSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Physics/PhysicsParticleSolver.h"

using namespace particle_solver;

namespace {

// A fixture contact's weight rises past 1 inside the fixture; capped so that a
// particle buried deep in a body is pushed out at a bounded speed.
constexpr float kMaxBodyWeight = 2.0f;
// The most particles a system holds whatever its maximum count says, and the
// most grid points a group's shape may be sampled at: both bound the memory
// and time that script numbers can ask for.
constexpr int kParticleLimit = 1 << 20;
constexpr double kGroupGridLimit = double(1 << 22);

// Signed distance from p to a segment's rounded outline and the direction out
// of it. Beside the segment the direction is the segment's own normal: taken
// from the difference to the closest point, it was that difference's rounding
// over the segment's length, a sideways lean of a few thousandths for a
// particle resting on a long floor, which pushed a resting block along it.
void SegmentDistance(const b2Vec2& p, const b2Vec2& a, const b2Vec2& b, float radius, float& d, b2Vec2& n)
{
    const b2Vec2 e = b - a;
    const float ee = b2Dot(e, e);
    const float t = ee > 0.0f ? b2Dot(p - a, e) / ee : 0.0f;
    if (t > 0.0f && t < 1.0f) {
        n = (1.0f / std::sqrt(ee)) * b2Vec2(e.y, -e.x);
        float side = b2Dot(p - a, n);
        if (side < 0.0f) n = -n, side = -side;
        d = side - radius;
        return;
    }
    const b2Vec2 diff = p - (t > 0.0f ? b : a);
    const float len = diff.Length();
    if (len > FLT_EPSILON) {
        n = (1.0f / len) * diff;
    } else {
        n = b2Vec2(e.y, -e.x);
        if (n.Normalize() == 0.0f) n.Set(0.0f, -1.0f);
    }
    d = len - radius;
}

// Signed distance from p to a fixture child's outline (negative inside) and
// the unit direction out of the fixture there.
void ShapeDistance(const b2Fixture* fixture, int child, const b2Vec2& p, float& d, b2Vec2& n)
{
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 diff = p - b2Mul(xf, circle->m_p);
        const float len = diff.Length();
        n = len > FLT_EPSILON ? (1.0f / len) * diff : b2Vec2(0.0f, -1.0f);
        d = len - circle->m_radius;
        return;
    }
    case b2Shape::e_polygon: {
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        const b2Vec2 local = b2MulT(xf, p);
        float most = -FLT_MAX;
        int face = 0;
        for (int i = 0; i < polygon->m_count; ++i) {
            const float s = b2Dot(polygon->m_normals[i], local - polygon->m_vertices[i]);
            if (s > most) most = s, face = i;
        }
        if (most <= 0.0f) {
            d = most - polygon->m_radius;
            n = b2Mul(xf.q, polygon->m_normals[face]);
            return;
        }
        float best = FLT_MAX;
        b2Vec2 bestN(0.0f, -1.0f);
        for (int i = 0; i < polygon->m_count; ++i) {
            const b2Vec2& a = polygon->m_vertices[i];
            const b2Vec2& b = polygon->m_vertices[i + 1 < polygon->m_count ? i + 1 : 0];
            float di;
            b2Vec2 ni;
            SegmentDistance(local, a, b, polygon->m_radius, di, ni);
            if (di < best) best = di, bestN = ni;
        }
        d = best;
        n = b2Mul(xf.q, bestN);
        return;
    }
    case b2Shape::e_edge: {
        const auto* edge = static_cast<const b2EdgeShape*>(shape);
        SegmentDistance(p, b2Mul(xf, edge->m_vertex1), b2Mul(xf, edge->m_vertex2), edge->m_radius, d, n);
        return;
    }
    case b2Shape::e_chain: {
        const auto* chain = static_cast<const b2ChainShape*>(shape);
        b2EdgeShape edge;
        chain->GetChildEdge(&edge, child);
        SegmentDistance(p, b2Mul(xf, edge.m_vertex1), b2Mul(xf, edge.m_vertex2), edge.m_radius, d, n);
        return;
    }
    default:
        d = FLT_MAX;
        n.Set(0.0f, -1.0f);
        return;
    }
}

class FixtureCollector : public b2QueryCallback {
public:
    explicit FixtureCollector(std::vector<b2Fixture*>& out) : m_out(out) {}
    bool ReportFixture(b2Fixture* fixture) override
    {
        if (!fixture->IsSensor()) m_out.push_back(fixture);
        return true;
    }

private:
    std::vector<b2Fixture*>& m_out;
};

// The inverse mass and inverse rotational inertia about the centre of mass of a dynamic body; 0 for the others.
void BodyInverses(const b2Body* body, float& invMass, float& invInertia)
{
    invMass = invInertia = 0.0f;
    if (body->GetType() != b2_dynamicBody) return;
    const float mass = body->GetMass();
    if (mass > 0.0f) invMass = 1.0f / mass;
    const float inertia = body->GetInertia() - mass * b2Dot(body->GetLocalCenter(), body->GetLocalCenter());
    if (inertia > 0.0f) invInertia = 1.0f / inertia;
}

}  // namespace

CPhysicsParticleSystem::CPhysicsParticleSystem(b2World* world) : m_pWorld(world) {}

CPhysicsParticleSystem::~CPhysicsParticleSystem()
{
    for (CPhysicsParticleGroup* g : m_groups) delete g;
}

// ---------------------------------------------------------------------------
// Settings

bool CPhysicsParticleSystem::SetParticleMaxCount(int count)
{
    if (count < 0) return false;
    m_maxCount = count;
    return true;
}

bool CPhysicsParticleSystem::SetParticleRadius(float radius)
{
    if (!(radius > 0.0f) || !PhysicsIsSane(radius)) return false;
    m_radius = radius;
    return true;
}

bool CPhysicsParticleSystem::SetParticleDensity(float density)
{
    if (!(density > 0.0f) || !PhysicsIsSane(density)) return false;
    m_density = density;
    return true;
}

bool CPhysicsParticleSystem::SetParticleDamping(float damping)
{
    if (!PhysicsIsSane(damping)) return false;
    m_damping = damping;
    return true;
}

bool CPhysicsParticleSystem::SetParticleGravityScale(float scale)
{
    if (!PhysicsIsSane(scale)) return false;
    m_gravityScale = scale;
    return true;
}

float CPhysicsParticleSystem::ParticleMass() const
{
    const float spacing = kStride * 2.0f * m_radius;
    return m_density * spacing * spacing;
}

// ---------------------------------------------------------------------------
// The store

void CPhysicsParticleSystem::Reserve(int count)
{
    if (static_cast<size_t>(count) <= m_flags.capacity()) return;
    const size_t n = std::max(static_cast<size_t>(count), m_flags.capacity() * 2);
    m_flags.reserve(n);
    m_positions.reserve(n);
    m_velocities.reserve(n);
    m_colours.reserve(n);
    m_userData.reserve(n);
}

int CPhysicsParticleSystem::CreateParticle(uint32_t flags, ParticleVec position, ParticleVec velocity,
                                           ParticleColour colour, int32_t userData)
{
    const int index = Count();
    if (index >= kParticleLimit || (m_maxCount > 0 && index >= m_maxCount)) return -1;
    Reserve(index + 1);
    m_flags.push_back(flags);
    m_positions.push_back(position);
    m_velocities.push_back(velocity);
    m_colours.push_back(colour);
    m_userData.push_back(userData);
    if ((flags & kParticleZombie) != 0) m_anyZombie = true;
    return index;
}

void CPhysicsParticleSystem::DestroyParticle(int index)
{
    if (index < 0 || index >= Count()) return;
    m_flags[static_cast<size_t>(index)] |= kParticleZombie;
    m_anyZombie = true;
}

void CPhysicsParticleSystem::SetParticleFlags(int index, uint32_t flags)
{
    if (index < 0 || index >= Count()) return;
    m_flags[static_cast<size_t>(index)] = flags;
    // The zombie bit given here removes the particle like a destroy does.
    if ((flags & kParticleZombie) != 0) m_anyZombie = true;
}

int CPhysicsParticleSystem::DestroyParticlesInShape(const b2Shape& shape, ParticleVec position, float angle)
{
    b2Transform xf;
    xf.Set(B2(position), angle);
    int destroyed = 0;
    for (int i = 0; i < Count(); ++i) {
        uint32_t& flags = m_flags[static_cast<size_t>(i)];
        if ((flags & kParticleZombie) != 0 || !shape.TestPoint(xf, B2(m_positions[static_cast<size_t>(i)]))) continue;
        flags |= kParticleZombie;
        ++destroyed;
    }
    if (destroyed > 0) m_anyZombie = true;
    return destroyed;
}

// ---------------------------------------------------------------------------
// Groups

CPhysicsParticleGroup* CPhysicsParticleSystem::CreateGroup(const ParticleGroupDef& def)
{
    const float stride = kStride * 2.0f * m_radius;
    b2Transform identity;
    identity.SetIdentity();
    b2AABB box;
    box.lowerBound.SetZero();
    box.upperBound.SetZero();
    if (def.shape != nullptr) {
        def.shape->ComputeAABB(&box, identity, 0);
        const double columns = (double(box.upperBound.x) - double(box.lowerBound.x)) / stride + 2.0;
        const double rows = (double(box.upperBound.y) - double(box.lowerBound.y)) / stride + 2.0;
        if (!PhysicsCheck(columns * rows <= kGroupGridLimit, L"particle group shape within the particle limit"))
            return nullptr;
    }

    auto* group = new CPhysicsParticleGroup();
    group->m_first = group->m_last = Count();
    group->m_groupFlags = def.groupFlags;
    group->m_position = def.position;
    group->m_angle = def.angle;
    group->m_strength = def.strength;
    group->m_destroyAutomatically = def.destroyAutomatically;
    m_groups.push_back(group);

    b2Transform xf;
    xf.Set(B2(def.position), def.angle);
    // Counted loops: at coordinates far from the origin a float sum of strides may stand still.
    const float firstY = std::floor(box.lowerBound.y / stride) * stride;
    const float firstX = std::floor(box.lowerBound.x / stride) * stride;
    const int rows = def.shape != nullptr ? int(std::ceil((box.upperBound.y - firstY) / stride)) : 0;
    const int columns = def.shape != nullptr ? int(std::ceil((box.upperBound.x - firstX) / stride)) : 0;
    bool full = false;
    for (int row = 0; row < rows && !full; ++row) {
        for (int column = 0; column < columns; ++column) {
            const b2Vec2 local(firstX + float(column) * stride, firstY + float(row) * stride);
            if (!def.shape->TestPoint(identity, local)) continue;
            const b2Vec2 p = b2Mul(xf, local);
            const b2Vec2 r = p - B2(def.position);
            const ParticleVec v{def.linearVelocity.x - def.angularVelocity * r.y,
                                def.linearVelocity.y + def.angularVelocity * r.x};
            if (CreateParticle(def.flags, PV(p), v, def.colour, def.userData) < 0) {
                full = true;
                break;
            }
        }
    }
    group->m_last = Count();
    if ((def.flags & (kPairKinds | kTriadKinds)) != 0)
        BondRange(group->m_first, group->m_first, group->m_last, def.strength);
    return group;
}

template <typename Map> void CPhysicsParticleSystem::RemapBonds(Map&& map)
{
    size_t kept = 0;
    for (const Pair& pair : m_pairs) {
        const int32_t a = map(pair.a), b = map(pair.b);
        if (a < 0 || b < 0) continue;
        m_pairs[kept++] = Pair{a, b, pair.stiffness, pair.distance};
    }
    m_pairs.resize(kept);
    kept = 0;
    for (const Triad& triad : m_triads) {
        const int32_t a = map(triad.a), b = map(triad.b), c = map(triad.c);
        if (a < 0 || b < 0 || c < 0) continue;
        Triad& t = m_triads[kept++];
        t = triad;
        t.a = a, t.b = b, t.c = c;
    }
    m_triads.resize(kept);
}

void CPhysicsParticleSystem::Rotate(int first, int middle, int last)
{
    if (first == middle || middle == last) return;
    auto rotate = [&](auto& v) { std::rotate(v.begin() + first, v.begin() + middle, v.begin() + last); };
    rotate(m_flags);
    rotate(m_positions);
    rotate(m_velocities);
    rotate(m_colours);
    rotate(m_userData);
    RemapBonds([=](int32_t i) {
        if (i < first || i >= last) return i;
        return i < middle ? i + (last - middle) : i - (middle - first);
    });
    // Groups lie wholly inside one of the two moved runs or outside both.
    for (CPhysicsParticleGroup* g : m_groups) {
        if (g->m_first >= first && g->m_last <= middle && g->m_first < middle) {
            g->m_first += last - middle;
            g->m_last += last - middle;
        } else if (g->m_first >= middle && g->m_last <= last && g->m_first < last) {
            g->m_first -= middle - first;
            g->m_last -= middle - first;
        }
    }
}

void CPhysicsParticleSystem::JoinGroups(CPhysicsParticleGroup* a, CPhysicsParticleGroup* b)
{
    if (a == b) return;
    // An empty group sits anywhere on its own: only a run of particles moves.
    int middle = a->m_last;
    if (b->Count() > 0) {
        if (a->Count() == 0) {
            a->m_first = b->m_first;
            middle = a->m_last = b->m_last;
        } else {
            // b right behind a; what lies between them moves out of the way.
            if (a->m_last <= b->m_first) Rotate(a->m_last, b->m_first, b->m_last);
            else Rotate(b->m_first, b->m_last, a->m_last);
            middle = a->m_last;
            a->m_last = b->m_last;
        }
    }
    a->m_groupFlags |= b->m_groupFlags;
    a->m_rest.clear();
    a->m_depth.clear();
    const float strength = std::min(a->m_strength, b->m_strength);
    RemoveGroup(b, false);
    // The two parts bond where they touch.
    if (a->m_first < middle && middle < a->m_last) BondRange(a->m_first, middle, a->m_last, strength);
}

void CPhysicsParticleSystem::DestroyGroupParticles(CPhysicsParticleGroup* group)
{
    for (int i = group->m_first; i < group->m_last; ++i) m_flags[static_cast<size_t>(i)] |= kParticleZombie;
    if (group->Count() > 0) m_anyZombie = true;
}

void CPhysicsParticleSystem::DestroyGroup(CPhysicsParticleGroup* group) { RemoveGroup(group, false); }

void CPhysicsParticleSystem::RemoveGroup(CPhysicsParticleGroup* group, bool tell)
{
    auto at = std::find(m_groups.begin(), m_groups.end(), group);
    if (at == m_groups.end()) return;
    m_groups.erase(at);
    if (tell && m_pListener != nullptr) m_pListener->ParticleGroupRemoved(group);
    delete group;
}

ParticleGroupStatistics CPhysicsParticleSystem::Statistics(const CPhysicsParticleGroup* group) const
{
    ParticleGroupStatistics s;
    const int n = group->Count();
    if (n <= 0) return s;
    const float m = ParticleMass();
    double cx = 0, cy = 0, vx = 0, vy = 0;
    for (int i = group->m_first; i < group->m_last; ++i) {
        cx += m_positions[static_cast<size_t>(i)].x;
        cy += m_positions[static_cast<size_t>(i)].y;
        vx += m_velocities[static_cast<size_t>(i)].x;
        vy += m_velocities[static_cast<size_t>(i)].y;
    }
    s.mass = m * float(n);
    s.centre = {float(cx / n), float(cy / n)};
    s.velocity = {float(vx / n), float(vy / n)};
    double inertia = 0, angular = 0;
    for (int i = group->m_first; i < group->m_last; ++i) {
        const double rx = m_positions[static_cast<size_t>(i)].x - s.centre.x;
        const double ry = m_positions[static_cast<size_t>(i)].y - s.centre.y;
        const double ux = m_velocities[static_cast<size_t>(i)].x - s.velocity.x;
        const double uy = m_velocities[static_cast<size_t>(i)].y - s.velocity.y;
        inertia += m * (rx * rx + ry * ry);
        angular += m * (rx * uy - ry * ux);
    }
    s.inertia = float(inertia);
    s.angularVelocity = inertia > 0 ? float(angular / inertia) : 0.0f;
    return s;
}

// ---------------------------------------------------------------------------
// Removal of marked particles and emptied groups

void CPhysicsParticleSystem::RemoveZombies()
{
    if (m_anyZombie) {
        m_anyZombie = false;
        const int n = Count();
        // survivors[i]: particles kept among the first i.
        std::vector<int32_t>& survivors = m_survivors;
        survivors.resize(static_cast<size_t>(n) + 1);
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            survivors[static_cast<size_t>(i)] = kept;
            if ((m_flags[static_cast<size_t>(i)] & kParticleZombie) != 0) continue;
            if (kept != i) {
                m_flags[static_cast<size_t>(kept)] = m_flags[static_cast<size_t>(i)];
                m_positions[static_cast<size_t>(kept)] = m_positions[static_cast<size_t>(i)];
                m_velocities[static_cast<size_t>(kept)] = m_velocities[static_cast<size_t>(i)];
                m_colours[static_cast<size_t>(kept)] = m_colours[static_cast<size_t>(i)];
                m_userData[static_cast<size_t>(kept)] = m_userData[static_cast<size_t>(i)];
            }
            ++kept;
        }
        survivors[static_cast<size_t>(n)] = kept;
        // Particle i left when the count kept did not grow past it.
        RemapBonds([&](int32_t i) {
            const int32_t to = survivors[static_cast<size_t>(i)];
            return survivors[static_cast<size_t>(i) + 1] == to ? -1 : to;
        });
        m_flags.resize(static_cast<size_t>(kept));
        m_positions.resize(static_cast<size_t>(kept));
        m_velocities.resize(static_cast<size_t>(kept));
        m_colours.resize(static_cast<size_t>(kept));
        m_userData.resize(static_cast<size_t>(kept));
        for (CPhysicsParticleGroup* g : m_groups) {
            const int first = survivors[static_cast<size_t>(g->m_first)];
            const int last = survivors[static_cast<size_t>(g->m_last)];
            if (last - first != g->Count()) {
                g->m_rest.clear();
                g->m_depth.clear();
            }
            g->m_first = first;
            g->m_last = last;
        }
    }
    for (size_t k = 0; k < m_groups.size();) {
        CPhysicsParticleGroup* g = m_groups[k];
        if (g->Count() == 0 && g->m_destroyAutomatically && (g->m_groupFlags & kParticleGroupCanBeEmpty) == 0) {
            RemoveGroup(g, true);
            continue;
        }
        ++k;
    }
}

// ---------------------------------------------------------------------------
// Neighbours

uint64_t CPhysicsParticleSystem::TagOf(ParticleVec p) const
{
    const float inverse = 1.0f / (2.0f * m_radius);
    return Tag(Cell(p.x, inverse), Cell(p.y, inverse));
}

void CPhysicsParticleSystem::SortProxies()
{
    const int n = Count();
    m_proxies.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) m_proxies[static_cast<size_t>(i)] = Proxy{TagOf(m_positions[static_cast<size_t>(i)]), i};
    std::sort(m_proxies.begin(), m_proxies.end(), [](const Proxy& a, const Proxy& b) { return a.tag < b.tag; });
}

void CPhysicsParticleSystem::FindContacts()
{
    m_contacts.clear();
    const float diameter = 2.0f * m_radius;
    const float d2 = diameter * diameter;
    const float inverseDiameter = 1.0f / diameter;
    const size_t n = m_proxies.size();
    auto consider = [&](int32_t a, int32_t b) {
        if (a > b) std::swap(a, b);
        const ParticleVec pa = m_positions[static_cast<size_t>(a)], pb = m_positions[static_cast<size_t>(b)];
        const float dx = pb.x - pa.x, dy = pb.y - pa.y;
        const float dd = dx * dx + dy * dy;
        if (!(dd < d2)) return;
        const float dist = std::sqrt(dd);
        // Particles on one spot part along x.
        const ParticleVec normal = dist > 0.0f ? ParticleVec{dx / dist, dy / dist} : ParticleVec{1.0f, 0.0f};
        m_contacts.push_back(Contact{a, b, 1.0f - dist * inverseDiameter, normal});
    };
    for (size_t i = 0; i < n; ++i) {
        const uint64_t tag = m_proxies[i].tag;
        const int32_t cx = int32_t(uint32_t(tag)) - int32_t(0x40000000);
        const int32_t cy = int32_t(uint32_t(tag >> 32)) - int32_t(0x40000000);
        // The rest of this cell and the next one along the row.
        const uint64_t rowEnd = Tag(cx + 1, cy);
        for (size_t j = i + 1; j < n && m_proxies[j].tag <= rowEnd; ++j) consider(m_proxies[i].index, m_proxies[j].index);
        // The three cells of the next row.
        const uint64_t below = Tag(cx - 1, cy + 1), belowEnd = Tag(cx + 1, cy + 1);
        auto j = std::lower_bound(m_proxies.begin() + static_cast<std::ptrdiff_t>(i), m_proxies.end(), below,
                                  [](const Proxy& p, uint64_t t) { return p.tag < t; });
        for (; j != m_proxies.end() && j->tag <= belowEnd; ++j) consider(m_proxies[i].index, j->index);
    }
    if ((m_allFlags & kOrderedKinds) != 0) OrderContacts();
}

// The passes that take the contacts in turn (damping, powder, tension) come
// out differently in another order. In the order of the cells, a resting
// grain of a heap on a cell's edge was solved one way while on one side and
// another way once across, and the difference between the two kept it and
// its neighbours shifting for ever; in the order of the particles' indices
// (a < b, then by a, then by b) a pile is solved the same way every step.
// Liquids settle in either order, and the sort would add a third to their
// step, so only the kinds that need it pay for it.
void CPhysicsParticleSystem::OrderContacts()
{
    const size_t n = static_cast<size_t>(Count());
    std::vector<int32_t>& ends = m_contactEnds;
    ends.assign(n + 1, 0);
    for (const Contact& c : m_contacts) ++ends[static_cast<size_t>(c.a) + 1];
    for (size_t i = 0; i < n; ++i) ends[i + 1] += ends[i];
    std::vector<Contact>& sorted = m_orderedContacts;
    sorted.resize(m_contacts.size());
    // Each particle's run is filled from its start, which then lies at its end.
    for (const Contact& c : m_contacts) sorted[static_cast<size_t>(ends[static_cast<size_t>(c.a)]++)] = c;
    // A run is a particle's few neighbours, short enough to sort by moving
    // each into place, unless particles are crowded onto one spot.
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t to = static_cast<size_t>(ends[i]);
        if (to - from > 16) {
            std::sort(sorted.begin() + std::ptrdiff_t(from), sorted.begin() + std::ptrdiff_t(to),
                      [](const Contact& x, const Contact& y) { return x.b < y.b; });
            from = to;
            continue;
        }
        for (size_t k = from + 1; k < to; ++k) {
            const Contact c = sorted[k];
            size_t m = k;
            for (; m > from && sorted[m - 1].b > c.b; --m) sorted[m] = sorted[m - 1];
            sorted[m] = c;
        }
        from = to;
    }
    m_contacts.swap(sorted);
}

void CPhysicsParticleSystem::CollectFixtures()
{
    m_fixtures.clear();
    if (Count() == 0) return;
    b2AABB box;
    box.lowerBound.Set(FLT_MAX, FLT_MAX);
    box.upperBound.Set(-FLT_MAX, -FLT_MAX);
    for (const ParticleVec& p : m_positions) {
        box.lowerBound.x = std::min(box.lowerBound.x, p.x);
        box.lowerBound.y = std::min(box.lowerBound.y, p.y);
        box.upperBound.x = std::max(box.upperBound.x, p.x);
        box.upperBound.y = std::max(box.upperBound.y, p.y);
    }
    // A particle moves at most one diameter a step.
    const b2Vec2 margin(4.0f * m_radius, 4.0f * m_radius);
    box.lowerBound -= margin;
    box.upperBound += margin;
    FixtureCollector collector(m_fixtures);
    m_pWorld->QueryAABB(&collector, box);
}

void CPhysicsParticleSystem::FindBodyContacts()
{
    m_bodyContacts.clear();
    const float diameter = 2.0f * m_radius;
    const float inverseDiameter = 1.0f / diameter;
    const float particleMass = ParticleMass();
    const float invParticleMass = particleMass > 0.0f ? 1.0f / particleMass : FLT_MAX;
    for (b2Fixture* fixture : m_fixtures) {
        b2Body* body = fixture->GetBody();
        float invMass, invInertia;
        BodyInverses(body, invMass, invInertia);
        const b2Vec2 centre = body->GetWorldCenter();
        for (int child = 0; child < fixture->GetShape()->GetChildCount(); ++child) {
            b2AABB box = fixture->GetAABB(child);
            box.lowerBound -= b2Vec2(diameter, diameter);
            box.upperBound += b2Vec2(diameter, diameter);
            ForEachNear(box, [&](int32_t i) {
                const b2Vec2 p = B2(m_positions[static_cast<size_t>(i)]);
                float d;
                b2Vec2 n;
                ShapeDistance(fixture, child, p, d, n);
                if (!(d < diameter)) return;
                const float invA = (m_flags[static_cast<size_t>(i)] & kParticleWall) != 0 ? 0.0f : invParticleMass;
                const float rn = b2Cross(p - centre, n);
                const float invB = invMass + invInertia * rn * rn;
                if (!(invA + invB > 0.0f)) return;
                BodyContact c;
                c.index = i;
                c.body = body;
                c.weight = std::min(1.0f - d * inverseDiameter, kMaxBodyWeight);
                c.mass = 1.0f / (invA + invB);
                c.share = invA >= FLT_MAX ? 1.0f : invA * c.mass;
                c.normal = PV(n);
                c.pushed = 0.0f;
                m_bodyContacts.push_back(c);
            });
        }
    }
}

// ---------------------------------------------------------------------------
// Forces

void CPhysicsParticleSystem::ComputeWeights()
{
    m_weights.assign(static_cast<size_t>(Count()), 0.0f);
    for (const Contact& c : m_contacts) {
        m_weights[static_cast<size_t>(c.a)] += c.weight;
        m_weights[static_cast<size_t>(c.b)] += c.weight;
    }
    for (const BodyContact& c : m_bodyContacts) m_weights[static_cast<size_t>(c.index)] += c.weight;
}

void CPhysicsParticleSystem::SolvePressure(float dt)
{
    const int n = Count();
    // Pressures in velocity units: a critical pressure acting for one step on
    // a particle's cross-section moves it by one diameter a step.
    const float critical = 2.0f * m_radius / dt;
    const float perWeight = kPressureStrength * critical;
    const float most = kMaxPressure * critical;
    m_pressures.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        m_pressures[static_cast<size_t>(i)] =
            std::min(perWeight * std::max(0.0f, m_weights[static_cast<size_t>(i)] - kMinWeight), most);
    if ((m_allFlags & (kNoPressureKinds | kParticleStaticPressure)) != 0) {
        for (int i = 0; i < n; ++i) {
            const uint32_t f = m_flags[static_cast<size_t>(i)];
            float& p = m_pressures[static_cast<size_t>(i)];
            if ((f & kNoPressureKinds) != 0) p = 0.0f;
            else if ((f & kParticleStaticPressure) != 0) p = std::min(p + m_staticPressures[static_cast<size_t>(i)], most);
        }
    }
    for (BodyContact& c : m_bodyContacts) {
        const float h = m_pressures[static_cast<size_t>(c.index)] + perWeight * c.weight;
        ParticleVec& v = m_velocities[static_cast<size_t>(c.index)];
        const float dv = c.weight * h;
        c.pushed = c.share * dv;
        v.x += c.share * dv * c.normal.x;
        v.y += c.share * dv * c.normal.y;
        const b2Vec2 impulse(-c.mass * dv * c.normal.x, -c.mass * dv * c.normal.y);
        c.body->ApplyLinearImpulse(impulse, B2(m_positions[static_cast<size_t>(c.index)]), true);
    }
    for (const Contact& c : m_contacts) {
        const float dv = c.weight * (m_pressures[static_cast<size_t>(c.a)] + m_pressures[static_cast<size_t>(c.b)]);
        ParticleVec& va = m_velocities[static_cast<size_t>(c.a)];
        ParticleVec& vb = m_velocities[static_cast<size_t>(c.b)];
        va.x -= dv * c.normal.x;
        va.y -= dv * c.normal.y;
        vb.x += dv * c.normal.x;
        vb.y += dv * c.normal.y;
    }
}

void CPhysicsParticleSystem::SolveDamping(float dt)
{
    const float linear = std::clamp(m_damping, 0.0f, 1.0f);
    const float quadratic = dt / (2.0f * m_radius);
    // At most half the approach speed each: the pair stops approaching, never bounces.
    auto strength = [&](float w, float vn) { return std::min(std::max(linear * w, std::min(-quadratic * vn, 0.5f)), 0.5f); };
    for (const BodyContact& c : m_bodyContacts) {
        const b2Vec2 p = B2(m_positions[static_cast<size_t>(c.index)]);
        ParticleVec& v = m_velocities[static_cast<size_t>(c.index)];
        const b2Vec2 rel = c.body->GetLinearVelocityFromWorldPoint(p) - B2(v);
        const float vn = -b2Dot(rel, B2(c.normal));  // below 0 while closing in
        if (!(vn < 0.0f)) continue;
        // Up to the whole closing speed: the pair shares one effective mass.
        const float dv = 2.0f * strength(c.weight, vn) * vn;
        v.x -= c.share * dv * c.normal.x;
        v.y -= c.share * dv * c.normal.y;
        c.body->ApplyLinearImpulse(b2Vec2(c.mass * dv * c.normal.x, c.mass * dv * c.normal.y), p, true);
    }
    for (const Contact& c : m_contacts) {
        ParticleVec& va = m_velocities[static_cast<size_t>(c.a)];
        ParticleVec& vb = m_velocities[static_cast<size_t>(c.b)];
        const float vn = (vb.x - va.x) * c.normal.x + (vb.y - va.y) * c.normal.y;
        if (!(vn < 0.0f)) continue;
        const float f = strength(c.weight, vn) * vn;
        va.x += f * c.normal.x;
        va.y += f * c.normal.y;
        vb.x -= f * c.normal.x;
        vb.y -= f * c.normal.y;
    }
}

void CPhysicsParticleSystem::SolveViscosity()
{
    for (const BodyContact& c : m_bodyContacts) {
        if ((m_flags[static_cast<size_t>(c.index)] & kParticleViscous) == 0) continue;
        const b2Vec2 p = B2(m_positions[static_cast<size_t>(c.index)]);
        ParticleVec& v = m_velocities[static_cast<size_t>(c.index)];
        const b2Vec2 rel = c.body->GetLinearVelocityFromWorldPoint(p) - B2(v);
        const float k = kViscousStrength * std::min(c.weight, 1.0f);
        v.x += c.share * k * rel.x;
        v.y += c.share * k * rel.y;
        c.body->ApplyLinearImpulse(b2Vec2(-c.mass * k * rel.x, -c.mass * k * rel.y), p, true);
    }
    for (const Contact& c : m_contacts) {
        if (((m_flags[static_cast<size_t>(c.a)] | m_flags[static_cast<size_t>(c.b)]) & kParticleViscous) == 0)
            continue;
        ParticleVec& va = m_velocities[static_cast<size_t>(c.a)];
        ParticleVec& vb = m_velocities[static_cast<size_t>(c.b)];
        const float k = kViscousStrength * c.weight;
        const float fx = k * (vb.x - va.x), fy = k * (vb.y - va.y);
        va.x += fx;
        va.y += fy;
        vb.x -= fx;
        vb.y -= fy;
    }
}

void CPhysicsParticleSystem::LimitVelocities(float dt)
{
    const float critical = 2.0f * m_radius / dt;
    const float critical2 = critical * critical;
    for (ParticleVec& v : m_velocities) {
        const float v2 = v.x * v.x + v.y * v.y;
        if (v2 > critical2) {
            const float k = critical / std::sqrt(v2);
            v.x *= k;
            v.y *= k;
        } else if (!(v2 == v2)) {
            v = ParticleVec{0.0f, 0.0f};
        }
    }
}

// Cuts each particle's path for this step where it would enter a fixture,
// handing the momentum it loses to the fixture's body.
void CPhysicsParticleSystem::SolveCollision(float dt)
{
    const float invDt = 1.0f / dt;
    const float mass = ParticleMass();
    const float reach = 2.0f * m_radius;
    for (b2Fixture* fixture : m_fixtures) {
        for (int child = 0; child < fixture->GetShape()->GetChildCount(); ++child) {
            b2AABB box = fixture->GetAABB(child);
            box.lowerBound -= b2Vec2(reach, reach);
            box.upperBound += b2Vec2(reach, reach);
            ForEachNear(box, [&](int32_t i) {
                if ((m_flags[static_cast<size_t>(i)] & kParticleWall) != 0) return;
                ParticleVec& v = m_velocities[static_cast<size_t>(i)];
                b2RayCastInput input;
                input.p1 = B2(m_positions[static_cast<size_t>(i)]);
                input.p2 = input.p1 + dt * B2(v);
                input.maxFraction = 1.0f;
                b2RayCastOutput output;
                if (!fixture->RayCast(&output, input, child)) return;
                // It stops where its path meets the fixture, the slop out of it but
                // never farther out than it started: lifted to the slop every step,
                // a particle resting closer would fall back the next and report the
                // speed of that lift all the time.
                const b2Vec2 surface = (1.0f - output.fraction) * input.p1 + output.fraction * input.p2;
                const float away = std::clamp(b2Dot(input.p1 - surface, output.normal), 0.0f, b2_linearSlop);
                const b2Vec2 hit = surface + away * output.normal;
                const b2Vec2 before = B2(v);
                const b2Vec2 after = invDt * (hit - input.p1);
                v = PV(after);
                fixture->GetBody()->ApplyLinearImpulse(mass * (before - after), hit, true);
            });
        }
    }
}

void CPhysicsParticleSystem::Move(float dt)
{
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        const ParticleVec v = m_velocities[static_cast<size_t>(i)];
        ParticleVec& p = m_positions[static_cast<size_t>(i)];
        p.x += dt * v.x;
        p.y += dt * v.y;
    }
}

void CPhysicsParticleSystem::Step(float dt)
{
    RemoveZombies();
    if (Count() == 0 || !(dt > 0.0f)) return;
    uint32_t all = 0;
    for (uint32_t f : m_flags) all |= f;
    m_allFlags = all;
    uint32_t allGroups = 0;
    for (const CPhysicsParticleGroup* group : m_groups) allGroups |= group->m_groupFlags;
    m_allGroupFlags = allGroups;

    SortProxies();
    FindContacts();
    CollectFixtures();
    FindBodyContacts();
    const bool grouped = (all & (kParticleReactive | kParticleRepulsive | kParticleBarrier)) != 0 ||
                         (allGroups & (kParticleGroupSolid | kParticleGroupRigid)) != 0;
    if (grouped) FindGroupOfParticles();
    if ((all & kParticleReactive) != 0) BondReactive();
    ComputeWeights();
    if ((allGroups & kParticleGroupSolid) != 0) UpdateDepths();

    const b2Vec2 g = (dt * m_gravityScale) * m_pWorld->GetGravity();
    for (ParticleVec& v : m_velocities) {
        v.x += g.x;
        v.y += g.y;
    }
    SolveViscosity();
    if ((all & kParticleStaticPressure) != 0) SolveStaticPressure(dt);
    SolvePressure(dt);
    SolveDamping(dt);
    if ((all & kParticleTensile) != 0) SolveTensile(dt);
    if ((all & kParticlePowder) != 0) SolvePowder(dt);
    if ((all & kParticleRepulsive) != 0) SolveRepulsive(dt);
    if ((allGroups & kParticleGroupSolid) != 0) SolveSolid(dt);
    if ((all & kParticleElastic) != 0 && !m_triads.empty()) SolveElastic(dt);
    if ((all & kParticleSpring) != 0 && !m_pairs.empty()) SolveSpring(dt);
    if ((all & kParticleColourMixing) != 0) SolveColourMixing();
    if ((all & kFrictionKinds) != 0) SolveFriction();
    if ((allGroups & kParticleGroupRigid) != 0) SolveRigid(dt);
    if ((all & kParticleWall) != 0) SolveWall();
    LimitVelocities(dt);
    if ((all & kParticleBarrier) != 0 && !m_pairs.empty()) SolveBarrier(dt);
    SolveCollision(dt);
    Move(dt);
}
