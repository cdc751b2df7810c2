// What instances and their built-in variables use of the physics world, the
// bodies and the fixtures. Stand-ins until the physics unit replaces them:
// no room has a world before then, so no instance has a body and nothing
// here is reached.
#pragma once

#include <cstdint>

class CInstance;

// A fixture definition that binding turns into a body on an instance.
class CPhysicsFixture {
public:
    void SetPolygonShape();
    // In metres.
    bool AddShapePoint(float x, float y);
    void SetCircleShape(float radius);

    uint32_t m_id = 0;
    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    bool m_awake = true;
    bool m_kinematic = false;
    bool m_sensor = false;
    int32_t m_group = 0;
    float m_density = 0.0f;
    float m_restitution = 0.0f;
    float m_friction = 0.2f;
};

class CPhysicsFixtureFactory {
public:
    static CPhysicsFixture* CreateFixture();
    static bool DestroyFixture(unsigned id);
};

// An instance's body. Lengths in metres, angles in radians unless named.
class CPhysicsObject {
public:
    float GetAngle() const;
    float GetAngularVelocity() const;
    void GetPosition(float& x, float& y) const;
    void GetLinearVelocity(float& x, float& y) const;
    float GetMass() const;
    // About the centre of mass.
    float GetInertia() const;
    void GetLocalCenter(float& x, float& y) const;
    void GetWorldCenter(float& x, float& y) const;
    float GetLinearDamping() const;
    float GetAngularDamping() const;
    void SetLinearDamping(float damping);
    void SetAngularDamping(float damping);
    int GetType() const;  // 0 static, 1 kinematic, 2 dynamic
    bool IsAwake() const;
    bool IsBullet() const;
    void SetBullet(bool on);
    bool IsFixedRotation() const;
    void SetFixedRotation(bool on);
    bool IsActive() const;
    void SetActive(bool on);

    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float x, float y);
    void SetAngularVelocity(float degreesPerSecond);

    // The body position before the last update.
    float m_previousX = 0.0f;
    float m_previousY = 0.0f;
};

class CPhysicsWorld {
public:
    int GetCurrentContactPointCount(CInstance* instance);
    bool GetCurrentContactPosition(CInstance* instance, int n, float& x, float& y);
    bool GetCurrentContactNormal(CInstance* instance, int n, float& x, float& y);
    // The fixture's index on the instance's body, -1 when none was made.
    int CreateBody(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY, bool visualOffset);
    void DestroyBody(CPhysicsObject* body);

    float m_scale = 0.1f;  // metres per pixel
};
