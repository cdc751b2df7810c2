// The physics built-ins on the calling instance's body: forces, mass, fixture
// settings, debug drawing and overlap tests.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

// Acts on physics bodies for script calls: most functions use the calling instance's body, while
// the overlap test and the fixture removal walk the instances of a target. BodyOrError finds the
// body, and BodyAndWorld adds the world's scale, by which room positions are multiplied to become
// world positions. Shared helpers take a pointer to the CPhysicsObject method to run, so the
// functions built on them differ mainly in argument count and method.
constexpr const char* kNoBody = "The instance does not have an associated physics representation";

// A null self and an instance without a body give the same message and a null return, so callers
// need one test.
CPhysicsObject* BodyOrError(CInstance* self)
{
    CPhysicsObject* body = self != nullptr ? self->m_pPhysicsObject : nullptr;
    if (body == nullptr) ZTError("%s", kNoBody);
    return body;
}

// Body, then world: a world-point operation's preconditions.
bool BodyAndWorld(CInstance* self, CPhysicsObject*& body, float& scale)
{
    // The body is stored before the world is looked up, so it may be set even when this returns
    // false; the scale is written on success alone. Callers must go by the return value.
    body = BodyOrError(self);
    if (body == nullptr) return false;
    const CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return false;
    scale = world->m_scale;
    return true;
}

using PointOperation = void (CPhysicsObject::*)(float, float, float, float);

// The operation is a pointer to a member function, which lets four built-ins share the checks and
// the scaling. The caller must have made sure of four arguments.
void ApplyAtPoint(CInstance* self, RValue* args, PointOperation operation)
{
    CPhysicsObject* body = nullptr;
    float s = 0.0f;
    if (!BodyAndWorld(self, body, s)) return;
    // With a scale of 0.1, a point at 200, 50 becomes 20, 5. The vector in arguments 2 and 3 is
    // not scaled.
    const float x = ZTGetFloat(args, 0) * s;
    const float y = ZTGetFloat(args, 1) * s;
    (body->*operation)(x, y, ZTGetFloat(args, 2), ZTGetFloat(args, 3));
}

}  // namespace

void F_PhysicsApplyForce(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ApplyAtPoint(self, args, &CPhysicsObject::ApplyForce);
}

void F_PhysicsApplyImpulse(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ApplyAtPoint(self, args, &CPhysicsObject::ApplyImpulse);
}

void F_PhysicsApplyLocalForce(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The local forms use the same path, so their point is multiplied by the scale as well.
    if (ZTTooFewArgs(argc, 4)) return;
    ApplyAtPoint(self, args, &CPhysicsObject::ApplyLocalForce);
}

void F_PhysicsApplyLocalImpulse(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ApplyAtPoint(self, args, &CPhysicsObject::ApplyLocalImpulse);
}

void F_PhysicsApplyTorque(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // No position is involved, so no scale is needed and the world is not looked up.
    if (CPhysicsObject* body = BodyOrError(self)) body->ApplyTorque(ZTGetFloat(args, 0));
}

void F_PhysicsApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CPhysicsObject* body = nullptr;
    float s = 0.0f;
    // The value goes in unscaled; BodyAndWorld serves here for its two checks.
    if (BodyAndWorld(self, body, s)) body->ApplyAngularImpulse(ZTGetFloat(args, 0));
}

void F_PhysicsSetMassProperties(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    CPhysicsObject* body = nullptr;
    float s = 0.0f;
    if (!BodyAndWorld(self, body, s)) return;
    const float mass = ZTGetFloat(args, 0);
    // The position needs the scale, while the mass before it and the last argument are passed as
    // given.
    const float x = ZTGetFloat(args, 1) * s;
    const float y = ZTGetFloat(args, 2) * s;
    body->SetMass(mass, x, y, ZTGetFloat(args, 3));
}

void F_PhysicsDrawDebug(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    // The world is checked first and reported when absent; a missing body ends the call quietly.
    const CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr || self == nullptr || self->m_pPhysicsObject == nullptr) return;
    // The inverse scale leads from world units back to room units: a scale of 0.1 gives a factor
    // of 10.
    self->m_pPhysicsObject->DebugRender(1.0f / world->m_scale);
}

void F_PhysicsTestOverlap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // Set before the checks below, so that a failed one reads as no overlap.
    Result_SetReal(result, 0.0);
    if (BodyOrError(self) == nullptr) return;
    int target = ZTGetInt32(args, 3);
    // A target of -1 means the caller, so its own id is used for the walk. Reading self is valid
    // here because BodyOrError has already turned a null self away.
    if (target == -1) target = self->m_ID;
    CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return;
    const float x = ZTGetFloat(args, 0) * world->m_scale;
    const float y = ZTGetFloat(args, 1) * world->m_scale;
    // Degrees become radians: 90 gives about 1.5708.
    const float angle = ZTGetFloat(args, 2) * 3.1415927f / 180.0f;
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        CInstance* inst = Physics_TargetInstance(*it);
        if (inst == nullptr) continue;
        if (world->TestOverlap(self, inst, x, y, angle)) {
            // One overlap settles the answer, so the rest of the target is not visited.
            Result_SetReal(result, 1.0);
            return;
        }
    }
}

void F_PhysicsRemoveFixture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    // Uses the lookup without a message, because this function reports in its own words.
    if (Physics_RoomWorld() == nullptr) {
        ZTError("Cannot bind a fixture if no physics world exists for the current room");
        return;
    }
    const int target = ZTGetInt32(args, 0);
    const int id = ZTGetInt32(args, 1);
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        CInstance* inst = Physics_TargetInstance(*it);
        if (inst == nullptr || inst->m_pPhysicsObject == nullptr) continue;
        // Each body visited overwrites the answer. If the first removes the fixture and the second
        // does not, the result is 0; if none is visited, the -1 stays.
        Result_SetReal(result, inst->m_pPhysicsObject->RemoveFixture(id) ? 1.0 : 0.0);
    }
}

namespace {
using FixtureGetter = float (CPhysicsObject::*)(int);
using FixtureSetter = void (CPhysicsObject::*)(int, float);

void GetFixtureValue(RValue& result, CInstance* self, RValue* args, FixtureGetter getter)
{
    // Stays as the answer when the caller has no body.
    Result_SetReal(result, -1.0);
    if (CPhysicsObject* body = BodyOrError(self)) Result_SetReal(result, (body->*getter)(ZTGetInt32(args, 0)));
}

// Without a body the result is left as it was; 0 is written after the setter has run.
void SetFixtureValue(RValue& result, CInstance* self, RValue* args, FixtureSetter setter, bool notNegative)
{
    CPhysicsObject* body = BodyOrError(self);
    if (body == nullptr) return;
    const int id = ZTGetInt32(args, 0);
    float value = ZTGetFloat(args, 1);
    // Only callers that ask for it get the clamp: -0.5 becomes 0, and 0.3 passes unchanged.
    if (notNegative && value < 0.0f) value = 0.0f;
    (body->*setter)(id, value);
    Result_SetReal(result, 0.0);
}
}  // namespace

void F_PhysicsGetFriction(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetFixtureValue(result, self, args, &CPhysicsObject::GetFriction);
}

void F_PhysicsGetDensity(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetFixtureValue(result, self, args, &CPhysicsObject::GetDensity);
}

void F_PhysicsGetRestitution(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GetFixtureValue(result, self, args, &CPhysicsObject::GetRestitution);
}

void F_PhysicsSetFriction(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The last argument turns on the clamp, so a negative friction reaches the body as 0.
    SetFixtureValue(result, self, args, &CPhysicsObject::SetFriction, true);
}

void F_PhysicsSetDensity(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // No clamp here: a negative density is handed on as given, as is a restitution below.
    SetFixtureValue(result, self, args, &CPhysicsObject::SetDensity, false);
}

void F_PhysicsSetRestitution(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SetFixtureValue(result, self, args, &CPhysicsObject::SetRestitution, false);
}
