// Joints between two bodies, named by integer ids in one table for the program.
#pragma once

#include <cstdint>

class CPhysicsWorld;
class b2Joint;
struct b2JointDef;
template <typename T> class Hash;

// The script's joint kinds (the library's joint types where it has them).
enum EPhysicsJointKind {
    ePhysicsJoint_Revolute = 1,
    ePhysicsJoint_Prismatic = 2,
    ePhysicsJoint_Distance = 3,
    ePhysicsJoint_Pulley = 4,
    ePhysicsJoint_Gear = 6,
    ePhysicsJoint_Wheel = 7,
    ePhysicsJoint_Weld = 8,
    ePhysicsJoint_Friction = 9,
    // A distance joint with only a maximum length.
    ePhysicsJoint_Rope = 10,
};

class CPhysicsJoint {
public:
    CPhysicsJoint(CPhysicsWorld* world, b2Joint* joint, int id, int kind);

    void EnableMotor(bool on);
    // Codes 0 to 24; lengths in pixels, angle limits in degrees.
    float GetValue(int code);
    void SetValue(int code, float value);

    CPhysicsWorld* m_pWorld;
    b2Joint* m_pJoint;
    int32_t m_id;
    int32_t m_kind;
    // The library keeps stiffness and damping; the script's spring settings
    // are kept here and converted whenever one changes.
    float m_frequency;
    float m_dampingRatio;
};

class CPhysicsJointFactory {
public:
    // Creates the library joint and enters its record under the next id.
    static CPhysicsJoint* CreateJoint(CPhysicsWorld* world, const b2JointDef& def, int kind);
    // Removes the record and destroys its joint (and the gear joints built on it).
    static bool DestroyJoint(CPhysicsWorld* world, unsigned id);
    static CPhysicsJoint* FindJoint(unsigned id);
    static CPhysicsJoint* FindJoint(b2Joint* joint);
    // Releases the table and its records (program end).
    static void Finalise();

    static Hash<CPhysicsJoint>* ms_Joints;
    static int32_t ms_LastJointID;
};
