// Fixture definitions: reusable shapes with their settings that binding turns
// into a body on an instance (or one more fixture on its body), and their table.
#pragma once

#include <cstdint>

class CInstance;
struct b2FixtureDef;
struct b2Vec2;
template <typename T> class Hash;

class CPhysicsFixture {
public:
    explicit CPhysicsFixture(int id);
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    // Each replaces the shape and releases the point list; lengths in metres.
    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // Appends a polygon or chain point; false (with an error for a missing
    // shape or a polygon that stops being convex and clockwise) when refused.
    bool AddShapePoint(float x, float y);
    bool CheckPolygonIntegrity();
    // Builds the polygon or chain from the points before binding; false when
    // the shape cannot be given to the library (reported).
    bool Finalise(CInstance* inst);
    void DeleteShape();
    void AllocVertices(int n);
    // Moves the definition's shape by offset (metres).
    static void ApplyOffsetToFixture(b2FixtureDef* def, const b2Vec2& offset);

    void SetFriction(float friction);
    void SetRestitution(float restitution);
    void SetDensity(float density);
    void SetCollisionGroup(int group);
    void SetSensor(bool sensor);
    void SetLinearDamping(float damping) { m_linearDamping = damping; }
    void SetAngularDamping(float damping) { m_angularDamping = damping; }
    float GetFriction() const;
    float GetRestitution() const;
    float GetDensity() const;
    int GetCollisionGroup() const;
    bool IsSensor() const;
    bool HasShape() const;
    // 0 circle, 1 edge, 2 polygon, 3 chain; -1 without a shape.
    int ShapeType() const;

    float m_linearDamping;
    float m_angularDamping;
    bool m_awake;
    int32_t m_pointCount;
    int32_t m_pointCapacity;
    float* m_pPoints;  // (x, y) pairs, metres
    bool m_kinematic;
    bool m_loop;
    // A box is a polygon made without points: later points have nowhere to go.
    bool m_box;
    uint32_t m_id;
    b2FixtureDef* m_pFixtureDef;
};

class CPhysicsFixtureFactory {
public:
    static CPhysicsFixture* CreateFixture();
    static CPhysicsFixture* FindFixture(unsigned id);
    static bool DestroyFixture(unsigned id);
    // Releases the table and every fixture in it (program end).
    static void Finalise();

    static Hash<CPhysicsFixture>* ms_Fixtures;
    static uint32_t ms_LastFixtureID;
};
