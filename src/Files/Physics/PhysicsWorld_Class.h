// A room's physics world: the simulation in metres behind the room's pixels,
// stepped once per game step, its contacts raised as collision events, and
// which instances' bodies may touch decided from their objects' collision
// events (collision categories).
#pragma once

#include <cstdint>

class CInstance;
class CPhysicsFixture;
class CPhysicsJoint;
class CPhysicsObject;
class CPhysicsDebugRender;
class CRunnerContactListener;
class CRunnerContactFilter;
struct ContactsStack;
struct ContactRecord;
class b2World;
class b2Contact;
class b2Fixture;
class b2Body;
struct b2Vec2;
struct b2JointDef;

class CPhysicsWorld {
public:
    // scale: metres per pixel; updateSpeed: simulation steps per second.
    CPhysicsWorld(float scale, int updateSpeed);
    // A new, empty world with the other's iterations, update speed, scale and gravity.
    explicit CPhysicsWorld(CPhysicsWorld* other);
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    // Installs the contact listener, filter and debug drawer; clears the categories.
    void Init();

    // One game step: paths (when asked), the pre-step pass, the sub-steps for
    // roomSpeed game steps a second, copy-back and the collision events.
    void Update(int roomSpeed, bool updatePaths);
    // Metres per second squared, unscaled; wakes the dynamic bodies unless (0, 0).
    void SetGravity(float gx, float gy);
    void GetGravity(float& gx, float& gy) const;
    // Metres per pixel; above 0.
    void SetPixelToMetreScale(float scale);

    // Binds the fixture to the instance: a new body, or one more fixture on
    // its body. The fixture's index on that body, or -1.
    int CreateBody(CPhysicsFixture* fixture, CInstance* inst, float offsetX, float offsetY, bool visualOffset);
    // Destroys the physics object's joints and its library body.
    void DestroyBody(CPhysicsObject* object);
    bool DeleteJoint(int id);

    // --- the contact whose collision events are being raised
    int GetCurrentContactPointCount(CInstance* inst);
    bool GetCurrentContactPosition(CInstance* inst, int i, float& x, float& y);
    bool GetCurrentContactNormal(CInstance* inst, int i, float& x, float& y);
    bool GetValidCollisionData(CInstance* inst);

    // a's body placed at (x, y) metres and angle radians overlaps b's body as it is.
    bool TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);

    // --- collision categories
    int GetCollisionCategory(int object);
    int AssignCollisionCategory(int object);
    int FindBaseObjectForCollisions(int object, int pairCount);
    int BuildCollisionBits(int object);
    void UpdateInstantiatedShapesCollisionBits();
    uint32_t CategoryBits(int category) const;
    uint32_t MaskBits(int category) const;

    // --- contacts
    void RegisterContactResult(b2Contact* contact);
    void DispatchContactEvents();
    void InvalidateFixture(b2Fixture* fixture);

    // --- the passes of the update and of tear-down
    void UpdatePaths();
    void PreProcess();
    void TransferPhysicalPositions();
    void ApplyVisualOffset(float angle, const b2Vec2& offset, b2Vec2& out);
    void DestroyBodies();
    void DestroyJoints();

    // What the script flags select: 1 shapes, 2 joints, 4 centres of mass,
    // 8 bounding boxes, 64 contact pairs.
    void DebugRender(unsigned flags);
    // The library's draw mask for the script flags (contact pairs are drawn apart).
    static uint32_t DebugDrawMask(unsigned flags);

    // --- joints; positions in room pixels, converted here
    int CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                            bool collide);
    int CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                        float maxLength, bool collide);
    int CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lowerAngle,
                            float upperAngle, bool enableLimit, float maxMotorTorque, float motorSpeed,
                            bool enableMotor, bool collide);
    int CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                             float lowerTranslation, float upperTranslation, bool enableLimit, float maxMotorForce,
                             float motorSpeed, bool enableMotor, bool collide);
    int CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY, float groundBX,
                          float groundBY, float localAX, float localAY, float localBX, float localBY, float ratio,
                          bool collide);
    int CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                         bool enableMotor, float maxMotorTorque, float motorSpeed, float frequency,
                         float dampingRatio, bool collide);
    int CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceAngle,
                        float frequency, float dampingRatio, bool collide);
    int CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce, float maxTorque,
                            bool collide);
    int CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* jointA, CPhysicsJoint* jointB,
                        float ratio);

    b2World* GetWorld() const { return m_pWorld; }
    // The record whose collision events are being raised; null otherwise.
    const ContactRecord* CurrentContact() const { return m_pCurrentContact; }

    // Failed input checks raise a script error with the trace message after the check's text.
    static void SetDebugMode();
    static void SetTraceMsg(const char* text);
    static char ms_debugTraceMsg[512];

    float m_scale;        // metres per pixel, above 0
    int32_t m_updateSpeed;  // simulation steps per second
    int32_t m_iterations;   // velocity and position iterations per step
    bool m_paused;

    struct Category {
        int32_t object;  // -1: free
        uint64_t category;
        uint64_t mask;
    };
    static constexpr int kCategoryCount = 32;
    Category m_categories[kCategoryCount];

private:
    // A body for the fixture's definition on an instance that has none.
    int CreateNewBody(CPhysicsFixture* fixture, CInstance* inst, float offsetX, float offsetY, bool visualOffset,
                      int category, float angle);
    // The joint's id, after waking both bodies.
    int CreateJoint(CPhysicsObject* a, CPhysicsObject* b, b2JointDef& def, bool collide, int kind);
    void DestroyObjectOf(CInstance* inst);

    ContactsStack* m_pContacts;
    ContactRecord* m_pCurrentContact;  // popped off the stack while its events run
    b2World* m_pWorld;
    CPhysicsDebugRender* m_pDebugRender;
    CRunnerContactListener* m_pListener;
    CRunnerContactFilter* m_pFilter;
};

// Makes the running room's world (the room's data or physics_world_create):
// null, with a console line, when the scale is not above 0.
CPhysicsWorld* PhysicsWorld_Create(float scale, int updateSpeed);
