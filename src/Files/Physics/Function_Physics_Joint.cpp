// The physics joint built-ins: the nine creators and the operations on joints.
#include <cstdio>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

// Creates joints between the bodies of two instances and reads, changes or deletes existing ones
// by id. Eight of the nine creators go through Prepare, which presets -1, resolves both bodies
// with JointBodies and then fetches the room's world; the gear makes the same checks itself, with
// two joint lookups in between. The world's create call supplies the id that becomes the result.
// The later operations find their joint through CPhysicsJointFactory, except the delete, which
// passes the id to the world.
constexpr const char* kNoJoint = "A joint does not exist";

// The two bodies a creator joins, after its checks (steps 2 to 4); false after a message.
bool JointBodies(const char* creator, CInstance* self, CInstance* other, RValue* args, CPhysicsObject*& a,
                 CPhysicsObject*& b)
{
    // Both instances are resolved before either body is read, so an unknown instance is reported
    // ahead of a missing body.
    CInstance* instances[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        // Arguments 0 and 1 may use the special ids, so a joint can be made with -1 for self and
        // -2 for other.
        instances[k] = Object_GetInstance(ZTGetInt32(args, k), self, other);
        if (instances[k] == nullptr) {
            char text[256];
            // The size limit cuts the text to fit the array, and it is then passed through %s so
            // that it is not read as a format.
            std::snprintf(text, sizeof text, "Unable to find instance: %d", ZTGetInt32(args, k));
            ZTError("%s", text);
            return false;
        }
    }
    // Both pointers are known to be non-null here. The outputs are not written when an instance is
    // missing, so callers may use them only after a true return.
    a = instances[0]->m_pPhysicsObject;
    b = instances[1]->m_pPhysicsObject;
    if (a == nullptr || b == nullptr) {
        // The message depends on the cause: without a world the room is to blame, and with one it
        // is the instance that lacks a body.
        if (Physics_RoomWorld() != nullptr)
            ZTError("%s: An instance does not have an associated physics representation", creator);
        else
            ZTError("%s", kPhysicsNoWorld);
        return false;
    }
    return true;
}

// A creator's preconditions: bodies, then the world; the result preset to -1.
CPhysicsWorld* Prepare(const char* creator, RValue& result, CInstance* self, CInstance* other, RValue* args,
                       CPhysicsObject*& a, CPhysicsObject*& b)
{
    // Set before any check, so each failure below leaves -1 in the result.
    Result_SetReal(result, -1.0);
    if (!JointBodies(creator, self, other, args, a, b)) return nullptr;
    // Still needed after the bodies were found, because JointBodies looks at the world just to
    // choose its message.
    return Physics_RoomWorldOrError();
}

// The creators use this from argument 2 on, since 0 and 1 name the instances.
float F(RValue* args, int i) { return ZTGetFloat(args, i); }
// Used for the switches among the creators' arguments.
bool B(RValue* args, int i) { return ZTGetBool(args, i); }

CPhysicsJoint* JointOrError(RValue* args)
{
    // The id is searched as unsigned, so -1 becomes 4294967295 instead of staying a negative
    // number.
    CPhysicsJoint* joint = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(ZTGetInt32(args, 0)));
    if (joint == nullptr) ZTError("%s", kNoJoint);
    return joint;
}

}  // namespace

void F_PhysicsCreateDistanceJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Seven arguments: two instances, four floats and a switch. The numbers go to the world as
    // given, with no scaling here.
    if (ZTTooFewArgs(argc, 7)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_distance_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreateDistanceJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5), B(args, 6)));
}

void F_PhysicsCreateRopeJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Eight arguments, one float more than the distance joint, which moves the switch to position
    // 7.
    if (ZTTooFewArgs(argc, 8)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_rope_distance_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreateRopeJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                                                  B(args, 7)));
}

void F_PhysicsCreateRevoluteJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The highest index read below is 10, so the count must be at least 11.
    if (ZTTooFewArgs(argc, 11)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_revolute_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    const float x = F(args, 2), y = F(args, 3);
    // The limits arrive in degrees and the world gets radians: -45 becomes about -0.7854. Both
    // limits are converted the same way, so their order is kept.
    const float lower = F(args, 4) * 3.1415927f / 180.0f;
    const float upper = F(args, 5) * 3.1415927f / 180.0f;
    Result_SetReal(result, world->CreateRevoluteJoint(a, b, x, y, lower, upper, B(args, 6), F(args, 7), F(args, 8),
                                                      B(args, 9), B(args, 10)));
}

void F_PhysicsCreatePrismaticJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Thirteen arguments: after the instances come six floats, a switch, two floats and two
    // switches. Unlike the revolute limits, none is converted here.
    if (ZTTooFewArgs(argc, 13)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_prismatic_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreatePrismaticJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                       F(args, 6), F(args, 7), B(args, 8), F(args, 9), F(args, 10),
                                                       B(args, 11), B(args, 12)));
}

void F_PhysicsCreatePulleyJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Nine floats stand between the instances and the final switch, at positions 2 to 10.
    if (ZTTooFewArgs(argc, 12)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_pulley_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreatePulleyJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                                                    F(args, 7), F(args, 8), F(args, 9), F(args, 10), B(args, 11)));
}

void F_PhysicsCreateWheelJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The same count as the pulley but another layout: the first switch sits at position 6,
    // between two runs of four floats.
    if (ZTTooFewArgs(argc, 12)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_wheel_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreateWheelJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5), B(args, 6),
                                                   F(args, 7), F(args, 8), F(args, 9), F(args, 10), B(args, 11)));
}

void F_PhysicsCreateGearJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // Preset here because this creator calls JointBodies directly and not through Prepare.
    Result_SetReal(result, -1.0);
    CPhysicsObject *a, *b;
    if (!JointBodies("physics_joint_gear_create", self, other, args, a, b)) return;
    // The two joints are looked up before the world is fetched, so a missing joint is reported
    // ahead of a missing world.
    CPhysicsJoint* first = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(ZTGetInt32(args, 2)));
    CPhysicsJoint* second = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(ZTGetInt32(args, 3)));
    // One message covers both cases, and it does not say which of the two ids failed.
    if (first == nullptr || second == nullptr) {
        ZTError("%s", kNoJoint);
        return;
    }
    CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return;
    Result_SetReal(result, world->CreateGearJoint(a, b, first, second, F(args, 4)));
}

void F_PhysicsCreateWeldJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Laid out like the rope joint: five floats, then the switch at position 7.
    if (ZTTooFewArgs(argc, 8)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_weld_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreateWeldJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                                                  B(args, 7)));
}

void F_PhysicsCreateFrictionJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Laid out like the distance joint: four floats, then the switch at position 6.
    if (ZTTooFewArgs(argc, 7)) return;
    CPhysicsObject *a, *b;
    CPhysicsWorld* world = Prepare("physics_joint_friction_create", result, self, other, args, a, b);
    if (world == nullptr) return;
    Result_SetReal(result, world->CreateFrictionJoint(a, b, F(args, 2), F(args, 3), F(args, 4), F(args, 5), B(args, 6)));
}

void F_PhysicsJointEnableMotor(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // An unknown id is reported by JointOrError and nothing is changed. No room world is looked up
    // here.
    if (CPhysicsJoint* joint = JointOrError(args)) joint->EnableMotor(ZTGetBool(args, 1));
}

void F_PhysicsJointGetValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The default for an unknown joint, set before the lookup; this differs from the creators' -1.
    Result_SetReal(result, 0.0);
    if (CPhysicsJoint* joint = JointOrError(args)) Result_SetReal(result, joint->GetValue(ZTGetInt32(args, 1)));
}

void F_PhysicsJointSetValue(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Argument 1 selects the value, with the same numbering passed on as in the getter, and
    // argument 2 is the new value.
    if (CPhysicsJoint* joint = JointOrError(args)) joint->SetValue(ZTGetInt32(args, 1), ZTGetFloat(args, 2));
}

void F_PhysicsDeleteJoint(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The id is handed on without a lookup here, so this function prints no message of its own
    // about an unknown joint.
    if (CPhysicsWorld* world = Physics_RoomWorldOrError()) world->DeleteJoint(ZTGetInt32(args, 0));
}
