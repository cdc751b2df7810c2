// The physics world's particles: a store of particles in metres, their
// groups, the bonds between them and world-wide settings, and the solver that
// moves them with the world's bodies by their kinds. Particles are named by
// their index; the particles of a group always occupy one contiguous run of
// indices.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class b2World;
class b2Shape;
class b2Fixture;
class b2Body;
struct b2AABB;

// Particle kind bits, as scripts give them. Bits the solver does not act on
// (the listener and filter bits: scripts register no listeners or filters)
// are kept and reported as given.
enum : uint32_t {
    kParticleWater = 0,
    kParticleZombie = 1u << 1,          // removed at the next step
    kParticleWall = 1u << 2,            // never moves
    kParticleSpring = 1u << 3,          // bonded in pairs that keep their length
    kParticleElastic = 1u << 4,         // bonded in triangles that keep their shape
    kParticleViscous = 1u << 5,         // takes on its neighbours' velocity
    kParticlePowder = 1u << 6,          // no pressure: pushed apart only when packed closer than at rest
    kParticleTensile = 1u << 7,         // surface tension in place of pressure
    kParticleColourMixing = 1u << 8,    // takes on its neighbours' colour
    kParticleDestructionListener = 1u << 9,
    kParticleBarrier = 1u << 10,        // bonded neighbours form a segment no particle crosses
    kParticleStaticPressure = 1u << 11, // pressure that holds a column's height
    kParticleReactive = 1u << 12,       // bonds once with the particles it touches (then the bit clears)
    kParticleRepulsive = 1u << 13,      // pushes particles of other groups away
};

// Group bits. A solid group pushes out particles of other groups; a rigid
// group moves as one body. A group with can-be-empty set outlives its last
// particle.
enum : uint32_t {
    kParticleGroupSolid = 1u << 0,
    kParticleGroupRigid = 1u << 1,
    kParticleGroupCanBeEmpty = 1u << 2,
};

struct ParticleColour {
    uint8_t r, g, b, a;
};

struct ParticleVec {
    float x, y;
};

class CPhysicsParticleGroup;

// Told when the system removes a group of its own accord (its last particle gone).
class CParticleGroupListener {
public:
    virtual void ParticleGroupRemoved(CPhysicsParticleGroup* group) = 0;

protected:
    ~CParticleGroupListener() = default;
};

// What a group is made from; the shape belongs to whoever fills the record.
struct ParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    ParticleVec position = {0, 0};
    float angle = 0;
    ParticleVec linearVelocity = {0, 0};
    float angularVelocity = 0;
    ParticleColour colour = {0, 0, 0, 0};
    float strength = 1;
    b2Shape* shape = nullptr;
    bool destroyAutomatically = true;
    int32_t userData = 0;
};

class CPhysicsParticleGroup {
public:
    int First() const { return m_first; }
    int Last() const { return m_last; }
    int Count() const { return m_last - m_first; }
    uint32_t GroupFlags() const { return m_groupFlags; }
    // A rigid or solid bit set anew takes the group's shape or depths afresh.
    void SetGroupFlags(uint32_t flags)
    {
        if (((flags ^ m_groupFlags) & kParticleGroupRigid) != 0) m_rest.clear();
        if (((flags ^ m_groupFlags) & kParticleGroupSolid) != 0) m_depth.clear();
        m_groupFlags = flags;
    }
    ParticleVec Position() const { return m_position; }
    float Angle() const { return m_angle; }
    float Strength() const { return m_strength; }

private:
    friend class CPhysicsParticleSystem;
    int m_first = 0, m_last = 0;  // [first, last) of the system's indices
    uint32_t m_groupFlags = 0;
    // Where the group is: a rigid group's transform follows its particles;
    // other groups keep the one they were made with.
    ParticleVec m_position = {0, 0};
    float m_angle = 0;
    float m_strength = 1;
    bool m_destroyAutomatically = true;
    // Per particle of the group, in index order, and valid only while they
    // hold one entry per particle; any change of membership empties them.
    // A rigid group's shape in its own frame, and its centre there:
    std::vector<ParticleVec> m_rest;
    ParticleVec m_restCentre = {0, 0};
    // A solid group's depth of each particle below its surface, in metres:
    std::vector<float> m_depth;
};

// Mass-weighted motion of a group's particles.
struct ParticleGroupStatistics {
    float mass = 0, inertia = 0;
    ParticleVec centre = {0, 0}, velocity = {0, 0};
    float angularVelocity = 0;
};

class CPhysicsParticleSystem {
public:
    explicit CPhysicsParticleSystem(b2World* world);
    ~CPhysicsParticleSystem();
    CPhysicsParticleSystem(const CPhysicsParticleSystem&) = delete;
    CPhysicsParticleSystem& operator=(const CPhysicsParticleSystem&) = delete;

    void SetListener(CParticleGroupListener* listener) { m_pListener = listener; }

    // --- world-wide settings. The setters refuse values the solver cannot run
    // with and answer whether they took the value.
    int GetParticleMaxCount() const { return m_maxCount; }      // 0: no limit
    bool SetParticleMaxCount(int count);
    float GetParticleRadius() const { return m_radius; }        // metres
    bool SetParticleRadius(float radius);
    float GetParticleDensity() const { return m_density; }
    bool SetParticleDensity(float density);
    float GetParticleDamping() const { return m_damping; }
    bool SetParticleDamping(float damping);
    float GetParticleGravityScale() const { return m_gravityScale; }
    bool SetParticleGravityScale(float scale);
    float ParticleMass() const;

    // --- the store
    int Count() const { return static_cast<int>(m_flags.size()); }
    // The new particle's index, or -1 when the system is full.
    int CreateParticle(uint32_t flags, ParticleVec position, ParticleVec velocity, ParticleColour colour,
                       int32_t userData);
    // Marks the particle for removal at the next step; an index outside the store does nothing.
    void DestroyParticle(int index);
    // Marks every particle inside the placed shape; how many were marked.
    int DestroyParticlesInShape(const b2Shape& shape, ParticleVec position, float angle);

    // A particle's kind bits; an index outside the store does nothing.
    void SetParticleFlags(int index, uint32_t flags);

    const uint32_t* Flags() const { return m_flags.data(); }
    const ParticleVec* Positions() const { return m_positions.data(); }
    const ParticleVec* Velocities() const { return m_velocities.data(); }
    const ParticleColour* Colours() const { return m_colours.data(); }
    const int32_t* UserData() const { return m_userData.data(); }

    // --- groups
    // A group of the particles that fill the definition's shape on a grid of
    // the particle spacing (none without a shape); null when the shape is
    // too large to sample.
    CPhysicsParticleGroup* CreateGroup(const ParticleGroupDef& def);
    // Moves b's particles behind a's (indices change) and frees b; a and b differ.
    void JoinGroups(CPhysicsParticleGroup* a, CPhysicsParticleGroup* b);
    // Marks every particle of the group; the group leaves with the last of them
    // unless it may be empty.
    void DestroyGroupParticles(CPhysicsParticleGroup* group);
    // Frees a group at once, its particles staying without a group.
    void DestroyGroup(CPhysicsParticleGroup* group);
    ParticleGroupStatistics Statistics(const CPhysicsParticleGroup* group) const;
    int GroupCount() const { return static_cast<int>(m_groups.size()); }

    // --- simulation
    // One step of dt seconds after the bodies' step: marked particles leave,
    // reactive particles bond, then gravity, pressure, damping and viscosity
    // between neighbours and against fixtures, the kinds' own forces (bonds,
    // surface tension, powder, repulsion, solid groups, colour mixing),
    // friction against bodies, rigid groups, barriers, collision with
    // fixtures, whose bodies receive the particles' impulses, and movement.
    void Step(float dt);
    int PairCount() const { return static_cast<int>(m_pairs.size()); }
    int TriadCount() const { return static_cast<int>(m_triads.size()); }

private:
    // Bonds made when a group is made or joined, or when a reactive particle
    // touches others; they name particles by index and follow them.
    struct Pair {
        int32_t a, b;
        float stiffness;  // the part of the length's error made good in one step
        float distance;   // rest length
    };
    struct Triad {
        int32_t a, b, c;
        float stiffness;
        ParticleVec ra, rb, rc;  // rest positions about the triangle's centre
    };
    struct Proxy {
        uint64_t tag;
        int32_t index;
    };
    struct Contact {
        int32_t a, b;
        float weight;
        ParticleVec normal;  // from a to b
    };
    struct BodyContact {
        int32_t index;
        b2Body* body;
        float weight;
        float mass;          // the pair's effective mass
        float share;         // the particle's part of a change of their relative speed
        ParticleVec normal;  // out of the fixture
        float pushed;        // the speed the pressure pass gave the particle out of the fixture this step
    };

    void RemoveZombies();
    // Renumbers or drops (map gives -1) the bonds' particles.
    template <typename Map> void RemapBonds(Map&& map);
    // Pairs (spring, barrier) between particles closer than a diameter and
    // triangles (elastic) of neighbouring particles, among the candidates,
    // each accepted by keep (c is -1 for a pair); strength gives a particle's
    // bond strength.
    void Bond(const std::vector<int32_t>& candidates, const std::function<bool(int32_t, int32_t, int32_t)>& keep,
              const std::function<float(int32_t)>& strength);
    void BondRange(int first, int middle, int last, float strength);
    void BondReactive();
    void FindGroupOfParticles();
    void UpdateDepths();
    void ComputeWeights();
    // Speeds a contact's two particles apart along its normal, each by f.
    void PushApart(const Contact& c, float f);
    void SolveStaticPressure(float dt);
    void SolveTensile(float dt);
    void SolvePowder(float dt);
    void SolveRepulsive(float dt);
    void SolveSolid(float dt);
    void SolveElastic(float dt);
    void SolveSpring(float dt);
    void SolveColourMixing();
    // The index in m_groups of the particle's group when that group is rigid, else -1.
    int32_t RigidGroupOf(int32_t index) const;
    void SolveFriction();
    void SolveRigid(float dt);
    void SolveWall();
    void SolveBarrier(float dt);
    void RemoveGroup(CPhysicsParticleGroup* group, bool tell);
    void Rotate(int first, int middle, int last);
    void Reserve(int count);
    uint64_t TagOf(ParticleVec p) const;
    void SortProxies();
    void FindContacts();
    // Sorts the contacts by their first particle, then by their second.
    void OrderContacts();
    void CollectFixtures();
    // Visits the particles whose cells meet the box.
    template <typename Visit> void ForEachNear(const b2AABB& box, Visit&& visit) const;
    void FindBodyContacts();
    void SolvePressure(float dt);
    void SolveDamping(float dt);
    void SolveViscosity();
    void LimitVelocities(float dt);
    void Move(float dt);
    void SolveCollision(float dt);

    b2World* m_pWorld;
    CParticleGroupListener* m_pListener = nullptr;

    int32_t m_maxCount = 0;
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;
    bool m_anyZombie = false;
    // Unions of every particle's and every group's bits, as of this step.
    uint32_t m_allFlags = 0;
    uint32_t m_allGroupFlags = 0;

    std::vector<uint32_t> m_flags;
    std::vector<ParticleVec> m_positions;
    std::vector<ParticleVec> m_velocities;
    std::vector<ParticleColour> m_colours;
    std::vector<int32_t> m_userData;
    std::vector<CPhysicsParticleGroup*> m_groups;
    std::vector<Pair> m_pairs;
    std::vector<Triad> m_triads;

    // Scratch of the solver, kept between steps so that a step allocates only
    // when the particles outgrow it.
    std::vector<Proxy> m_proxies;
    std::vector<Contact> m_contacts;  // a < b; with powder or tension, in the order of a, then of b
    std::vector<Contact> m_orderedContacts;
    std::vector<int32_t> m_contactEnds;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<float> m_weights;
    std::vector<float> m_pressures;
    std::vector<int32_t> m_survivors;
    std::vector<float> m_staticPressures;
    std::vector<ParticleVec> m_accumulation;
    std::vector<int32_t> m_groupOf;  // index into m_groups, -1 for none
    std::vector<float> m_depths;
    std::vector<int32_t> m_rigidContacts;  // indices into m_bodyContacts
    std::vector<int32_t> m_rigidContactEnds;
    std::vector<b2Fixture*> m_fixtures;
};
