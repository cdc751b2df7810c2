// The physics built-ins: registration and what their families share.
#pragma once

#include "Files/Code/RValue.h"

// Declares the entry points through which script calls reach the physics code, with the lookups
// they share. The built-ins have one signature: the result to fill, the calling instance, the
// other instance, the argument count and the argument array. A call typically checks its count,
// finds the room's world or the caller's body, converts its arguments and hands the work to a
// CPhysicsWorld, CPhysicsObject or CPhysicsJoint method. Failures are reported as messages, and
// many built-ins that answer with a value preset a fallback once the count has passed, so an early
// return still leaves a defined answer.
class CInstance;
class CPhysicsWorld;

// Registers the world, fixture, body, joint and particle built-ins in their order.
void InitPhysicsFunctions();

// An instance argument: -1 self, -2 other, an instance id, or the first
// instance of an object; null when none.
CInstance* Object_GetInstance(int id, CInstance* self, CInstance* other);

// The current room's world, or null.
CPhysicsWorld* Physics_RoomWorld();
// The same after the world message when there is none.
CPhysicsWorld* Physics_RoomWorldOrError();
// Shared because the joint and the particle built-ins both print it. Both pass it as a %s
// argument, so the text itself is not read as a format string; the particle built-ins put their
// own name and brackets in front.
constexpr const char* kPhysicsNoWorld = "The current room does not have a physics world representation";

// A forward declaration is enough, since the header needs just a pointer: the target walks pass in
// what their iterator yields.
class ZTObjectBase;
// What a target walk visits, as a live instance the physics built-ins act on:
// null for the global object and for instances marked for removal,
// deactivated, or destroyed in a rollback frame.
CInstance* Physics_TargetInstance(ZTObjectBase* visited);

// Instances a physics built-in skips when it walks a target: marked for
// removal, deactivated, or destroyed in a rollback frame.
constexpr uint32_t kPhysicsSkipFlags = 0x100003;

// --- the families, defined beside the registration
void F_PhysicsApplyForce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Arguments 0 and 1 are the point, multiplied by the world scale; 2 and 3 are handed on unscaled.
// The plain and local forms of force and impulse share this layout.
void F_PhysicsApplyImpulse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes one argument but needs a room world as well as a body, and reports if one of the two is
// absent.
void F_PhysicsApplyAngularImpulse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsApplyLocalForce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsApplyLocalImpulse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Needs a body but does not look for a world, unlike the angular impulse.
void F_PhysicsApplyTorque(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Arguments 1 and 2 are a position and are scaled like the force point; 0 and 3 go through
// unchanged.
void F_PhysicsSetMassProperties(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A missing world is reported, while a caller without a body is passed over in silence.
void F_PhysicsDrawDebug(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes x, y, an angle in degrees and the target. Answers 1 at the first overlapping instance and
// otherwise 0, also after a message about the body or the world.
void F_PhysicsTestOverlap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Answers -1 when no body was reached, otherwise 1 or 0 for the last body visited.
void F_PhysicsRemoveFixture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The three getters take a fixture id and answer -1 when the caller has no body.
void F_PhysicsGetFriction(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetDensity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetRestitution(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The three setters take a fixture id and a value, and answer 0 once the value has been handed on.
// Friction alone raises a negative value to 0.
void F_PhysicsSetFriction(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsSetDensity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsSetRestitution(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The creators take the two instances as arguments 0 and 1. They answer -1 when a check fails,
// otherwise whatever the world returned for the new joint.
void F_PhysicsCreateDistanceJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreateRopeJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreateRevoluteJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreatePrismaticJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreatePulleyJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreateWheelJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Arguments 2 and 3 are the ids of existing joints, so those two must be created before the gear.
void F_PhysicsCreateGearJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreateWeldJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsCreateFrictionJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// From here the joint calls name a joint by its id, and self and other play no part.
void F_PhysicsJointEnableMotor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Argument 1 selects the value to read. A joint that does not exist also gives 0, after a message.
void F_PhysicsJointGetValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsJointSetValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Goes through the room's world, whereas the other operations on an existing joint look it up
// directly by id.
void F_PhysicsDeleteJoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The particle built-ins ignore self and other and act on the current room's world.
void F_PhysicsCreateParticle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsDeleteParticle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsDeleteParticleRegionCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsDeleteParticleRegionBox(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes the id of a list whose values are read as x, y pairs.
void F_PhysicsDeleteParticleRegionPoly(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsSetParticleFlags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsSetParticleCategoryFlags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsDrawParticles(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsDrawParticlesExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The data goes into a buffer; the result stays at -1 whether or not any was written.
void F_PhysicsGetParticleData(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleDataParticle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes the settings of a new group; the shape calls follow, and the end call answers with the
// world's value for it.
void F_PhysicsBeginParticleGroup(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGroupCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGroupBox(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGroupPolygon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGroupAddPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsEndParticleGroup(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsJoinParticleGroups(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsDeleteParticleGroup(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGroupCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupData(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// This and the group getters down to the angle share one path: -1 without a world, otherwise the
// float the world gives for the group in argument 0.
void F_PhysicsGetParticleGroupMass(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupInertia(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupCentreX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupCentreY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupVelocityX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupVelocityY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupOmega(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupAngle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsSetParticleGroupFlags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsGetParticleGroupFlags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGetMaxCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Divided by the world scale, so it comes back in the units the radius setter accepts.
void F_PhysicsParticleGetRadius(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGetDensity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGetDamping(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleGetGravityScale(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The five setters take one value and leave the result untouched.
void F_PhysicsParticleSetMaxCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleSetRadius(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleSetDensity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleSetDamping(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PhysicsParticleSetGravityScale(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
