// An instance's body: the library body with the instance's visual offset from
// it, its previous position, its collision category and the fixtures bound to
// it by index. Lengths are metres; angles given here are degrees unless named.
#pragma once

#include <cstdint>

class CPhysicsWorld;
class b2Body;
class b2Fixture;
template <typename T> class Hash;

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, float visualOffsetX, float visualOffsetY, int category);
    // Deletes the joints on the body through the joint table, then the body.
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    void SetMass(float mass, float centreX, float centreY, float inertia);

    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float lx, float ly, float fx, float fy);
    void ApplyLocalImpulse(float lx, float ly, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);

    // The next fixture index, mapped to the fixture when it is on this body.
    int GetFixtureIndex(b2Fixture* fixture);
    bool RemoveFixture(int index);
    float GetFriction(int index);
    float GetDensity(int index);
    float GetRestitution(int index);
    void SetFriction(int index, float friction);
    void SetDensity(int index, float density);
    void SetRestitution(int index, float restitution);

    void DebugRender(float pixelsPerMetre);

    // --- what the built-in variables read and write
    float GetAngle() const;              // radians
    float GetAngularVelocity() const;    // radians per second
    void GetPosition(float& x, float& y) const;
    void GetLinearVelocity(float& x, float& y) const;
    float GetMass() const;
    float GetInertia() const;            // about the centre of mass
    void GetLocalCenter(float& x, float& y) const;
    void GetWorldCenter(float& x, float& y) const;
    float GetLinearDamping() const;
    float GetAngularDamping() const;
    void SetLinearDamping(float damping);
    void SetAngularDamping(float damping);
    int GetType() const;                 // 0 static, 1 kinematic, 2 dynamic
    bool IsAwake() const;
    bool IsBullet() const;
    void SetBullet(bool on);
    bool IsFixedRotation() const;
    void SetFixedRotation(bool on);
    bool IsActive() const;
    void SetActive(bool on);

    b2Body* m_pBody;
    CPhysicsWorld* m_pWorld;  // the world that owns the body
    float m_visualOffsetX, m_visualOffsetY;  // pixels, body coordinates
    float m_previousX, m_previousY;          // metres
    int32_t m_collisionCategory;             // -1: none
    int32_t m_nextFixtureIndex;
    Hash<b2Fixture>* m_pFixtures;
};
