// A room's physics world: the simulation in metres behind the room's pixels,
// stepped once per game step, its contacts raised as collision events, and
// which instances' bodies may touch decided from their objects' collision
// events (collision categories).
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Physics/PhysicsParticleSystem.h"

class CInstance;
class CSprite;
class IBuffer;
struct ParticleFrame;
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

class CPhysicsWorld final : public CParticleGroupListener {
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
    // Metres per pixel; a scale that PhysicsScaleFault refuses changes
    // nothing and answers false.
    bool SetPixelToMetreScale(float scale);
    // The update speed (0 stops the simulation) and the solver's iterations
    // per step; values outside 0 to their most raise the check error and
    // change nothing. The bounds keep a game step's work finite.
    static constexpr int32_t kMostUpdateSpeed = 10000;
    static constexpr int32_t kMostIterations = 1000;
    bool SetUpdateSpeed(int32_t stepsPerSecond);
    bool SetUpdateIterations(int32_t iterations);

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

    // --- particles; positions, lengths and velocities in room pixels, angles in
    // degrees (drawing: radians), converted here. Particles are named by their
    // index, groups by their slot.
    // The new particle's index, or -1 when the system is full or the values are not finite.
    int CreateParticle(unsigned flags, float x, float y, float vx, float vy, unsigned colour, float alpha,
                       int category);
    void DeleteParticle(int index);
    // Fills the pending group definition; its shape stays.
    void BeginParticleGroup(unsigned flags, unsigned groupFlags, float x, float y, float angle, float vx, float vy,
                            float angularVelocity, unsigned colour, float alpha, float strength, int category);
    // Replace the pending shape, centred on the group's position.
    void ParticleGroupCircle(float radius);
    void ParticleGroupBox(float halfWidth, float halfHeight);
    void ParticleGroupPoly();
    // Appends a corner to a pending polygon of fewer than 8.
    void ParticleGroupAddPoint(float x, float y);
    // The new group's slot; -1 when the pending polygon cannot make one. The
    // definition stays for the next group.
    int EndParticleGroup();
    int GetFreeParticleGroupSlot();
    CPhysicsParticleGroup* GetParticleGroup(int slot) const;
    // Merges b's particles into a and frees slot b; a slot is not joined with itself.
    void JoinParticleGroups(int slotA, int slotB);
    void DeleteParticleGroup(int slot);
    // How many particles inside the region were destroyed.
    int DeleteParticleCircleRegion(float x, float y, float radius);
    int DeleteParticleBoxRegion(float x, float y, float halfWidth, float halfHeight);
    // count corners as x, y pairs (the first 8 are used); fewer than 3 destroy nothing.
    int DeleteParticlePolyRegion(float* xy, int count);
    void SetParticleFlags(int index, unsigned flags);
    // Category 0 names every particle.
    void SetParticleCategoryFlags(int category, unsigned flags);
    void SetParticleGroupFlags(int slot, unsigned groupFlags);
    unsigned GetParticleGroupFlags(int slot) const;
    // Writes the data of particles [start, end) at the buffer's position, which
    // is put back afterwards. Data flags: 1 flags, 2 position, 4 velocity,
    // 8 colour, 16 category. A range outside the particles writes nothing.
    void GetParticleData(IBuffer* buffer, unsigned dataFlags, int start, int end);
    void GetParticleData(IBuffer* buffer, unsigned dataFlags);
    void GetParticleDataParticle(int index, IBuffer* buffer, unsigned dataFlags);
    void GetParticleDataGroup(int slot, IBuffer* buffer, unsigned dataFlags);
    // A free or invalid slot reads 0.
    int GetParticleGroupCount(int slot) const;
    float GetParticleGroupMass(int slot) const;
    float GetParticleGroupInertia(int slot) const;
    float GetParticleGroupCentreX(int slot) const;
    float GetParticleGroupCentreY(int slot) const;
    float GetParticleGroupVelocityX(int slot) const;
    float GetParticleGroupVelocityY(int slot) const;
    float GetParticleGroupOmega(int slot) const;
    float GetParticleGroupX(int slot) const;
    float GetParticleGroupY(int slot) const;
    float GetParticleGroupAngle(int slot) const;
    // One quad of the sprite's frame per selected particle: its flags are 0 or
    // share a bit with flags, and category is 0 or its own.
    void DrawParticles(unsigned flags, int category, CSprite* sprite, int subimage);
    void DrawParticlesExt(unsigned flags, int category, CSprite* sprite, int subimage, float xscale, float yscale,
                          float angle, unsigned colour, float alpha);
    CPhysicsParticleSystem* GetParticleSystem() const { return m_pParticleSystem; }
    const ParticleGroupDef& GetPendingParticleGroup() const { return m_particleGroupDef; }
    int GetParticleGroupSlots() const { return static_cast<int>(m_particleGroups.size()); }
    void ParticleGroupRemoved(CPhysicsParticleGroup* group) override;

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
    // Destroys every group's particles and clears the slots.
    void DestroyParticleGroups();
    // The frame and the count of selected particles for drawing; false when nothing is drawn.
    bool PrepareParticleDraw(unsigned flags, int category, CSprite* sprite, int subimage, ParticleFrame& frame);

    ContactsStack* m_pContacts;
    ContactRecord* m_pCurrentContact;  // popped off the stack while its events run
    b2World* m_pWorld;
    CPhysicsDebugRender* m_pDebugRender;
    CRunnerContactListener* m_pListener;
    CRunnerContactFilter* m_pFilter;
    CPhysicsParticleSystem* m_pParticleSystem;
    // The group being built; its shape is owned here.
    ParticleGroupDef m_particleGroupDef;
    // Slots of the groups scripts name; null is a free slot.
    std::vector<CPhysicsParticleGroup*> m_particleGroups;
};

// Why a pixel-to-metre scale cannot serve a world, as the end of a sentence
// naming it ("is not greater than 0"); null when it can. A usable scale keeps
// both conversions of every length the world accepts finite: pixels times the
// scale and metres over it.
const char* PhysicsScaleFault(float scale);

// Makes the running room's world (the room's data or physics_world_create):
// null, with a console line, when PhysicsScaleFault refuses the scale.
CPhysicsWorld* PhysicsWorld_Create(float scale, int updateSpeed);
