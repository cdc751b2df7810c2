// Joint records, their table, and the values scripts read and write on them.
#include "Files/Physics/PhysicsJoint_Class.h"

#include <cfloat>

#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Platform/Hash.h"

// Wraps each library joint in a record that scripts reach by an integer id and adjust through
// numbered value codes. Creation links the two both ways: the record holds the joint pointer, and
// the joint's user data points back to the record. Reads and writes go from the code to a switch
// that tests the joint's type or script kind, then convert units before touching the library.
// Spring settings live in the record and are turned into stiffness and damping again after each
// change. Destruction undoes the links in a fixed order, with dependent gear joints first.
Hash<CPhysicsJoint>* CPhysicsJointFactory::ms_Joints = nullptr;
// Raised before use, so the first joint gets id 1. Nothing here lowers it, not even releasing the
// table, so the id of a destroyed joint does not come back for a newer one.
int32_t CPhysicsJointFactory::ms_LastJointID = 0;

namespace {

constexpr int kJointBuckets = 512;

// The scale of the running room's world (lengths in pixels), 1 without one.
float RunningScale()
{
    const CPhysicsWorld* world = RunningPhysicsWorld();
    // Falling back to 1 for a missing or non-positive scale also protects the divisions by this
    // value in GetValue.
    return world != nullptr && world->m_scale > 0.0f ? world->m_scale : 1.0f;
}

// What the library's reaction and motor values are evaluated with: one over
// the world's update speed (0 for a world that does not step). Games are tuned
// to the values this gives, the library's impulses divided by the speed.
float StepArgument(const CPhysicsWorld* world)
{
    // At an update speed of 60 the argument is 1/60, about 0.0167, so a library impulse of 3 reads
    // as 0.05. The test for a positive speed also keeps the division away from zero.
    return world != nullptr && world->m_updateSpeed > 0 ? 1.0f / static_cast<float>(world->m_updateSpeed) : 0.0f;
}

// The library leaves sleeping bodies out of its step, so motor changes wake both ends, even when
// the new value equals the old one.
void WakeBodies(b2Joint* joint)
{
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Springs: the library takes stiffness and damping, scripts frequency and damping ratio

void PhysicsApplySpring(CPhysicsJoint* record)
{
    b2Joint* joint = record->m_pJoint;
    const float frequency = record->m_frequency;
    const float ratio = record->m_dampingRatio;
    // Both stay 0 when the frequency is not positive, and a stiffness of 0 is what selects the
    // joint's springless behaviour below.
    float stiffness = 0.0f, damping = 0.0f;
    switch (joint->GetType()) {
    case e_distanceJoint: {
        auto* distance = static_cast<b2DistanceJoint*>(joint);
        // The library derives both values from the bodies' masses. Two bodies of 2 kg have an
        // effective mass of 1 kg, so 1 Hz with ratio 0.5 gives a stiffness of about 39.5 and a
        // damping of about 6.28. The result is fixed at this moment: a later change of mass has no
        // effect on it until the spring is applied again.
        if (frequency > 0.0f) b2LinearStiffness(stiffness, damping, frequency, ratio, joint->GetBodyA(), joint->GetBodyB());
        distance->SetStiffness(stiffness);
        distance->SetDamping(damping);
        // A spring needs room between its limits; a rigid joint holds its length.
        const float length = distance->GetLength();
        if (stiffness > 0.0f) {
            distance->SetMaxLength(FLT_MAX);
            distance->SetMinLength(0.0f);
        } else {
            // The library clamps the lower limit below the upper one: open the
            // upper first, so that a longer length is held too.
            distance->SetMaxLength(FLT_MAX);
            // Example: limits of 2 and 2 with a new length of 5. With the upper limit still at 2,
            // this call would be clamped to 2, and the joint would end up loose between 2 and 5.
            distance->SetMinLength(length);
            distance->SetMaxLength(length);
        }
        break;
    }
    case e_wheelJoint: {
        auto* wheel = static_cast<b2WheelJoint*>(joint);
        // Without a frequency the wheel simply has no spring force along its axis; unlike the
        // distance joint above, it is not locked to a length.
        if (frequency > 0.0f) b2LinearStiffness(stiffness, damping, frequency, ratio, joint->GetBodyA(), joint->GetBodyB());
        wheel->SetStiffness(stiffness);
        wheel->SetDamping(damping);
        break;
    }
    case e_weldJoint: {
        auto* weld = static_cast<b2WeldJoint*>(joint);
        // A weld's spring acts on the angle between the bodies, so this conversion uses their
        // rotational inertia instead of their mass.
        if (frequency > 0.0f) b2AngularStiffness(stiffness, damping, frequency, ratio, joint->GetBodyA(), joint->GetBodyB());
        weld->SetStiffness(stiffness);
        weld->SetDamping(damping);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The record

CPhysicsJoint::CPhysicsJoint(CPhysicsWorld* world, b2Joint* joint, int id, int kind)
    : m_pWorld(world), m_pJoint(joint), m_id(id), m_kind(kind), m_frequency(0.0f), m_dampingRatio(0.0f)
{
}

// Only these three joint types have a motor here; on others the call does nothing and wakes
// nobody.
void CPhysicsJoint::EnableMotor(bool on)
{
    switch (m_pJoint->GetType()) {
    case e_revoluteJoint: WakeBodies(m_pJoint); static_cast<b2RevoluteJoint*>(m_pJoint)->EnableMotor(on); break;
    case e_prismaticJoint: WakeBodies(m_pJoint); static_cast<b2PrismaticJoint*>(m_pJoint)->EnableMotor(on); break;
    case e_wheelJoint: WakeBodies(m_pJoint); static_cast<b2WheelJoint*>(m_pJoint)->EnableMotor(on); break;
    default: break;
    }
}

// A code that does not fit the joint reads 0, as does an unknown code, so a caller cannot tell
// these from a real 0.
float CPhysicsJoint::GetValue(int code)
{
    const float s = RunningScale();
    b2Joint* j = m_pJoint;
    const b2JointType type = j->GetType();
    const int kind = m_kind;
    switch (code) {
    // The library works in metres, so lengths are divided by the scale: at 0.1 metres per pixel,
    // an anchor at 3.2 reads as 32.
    case 0: return j->GetAnchorA().x / s;
    case 1: return j->GetAnchorA().y / s;
    case 2: return j->GetAnchorB().x / s;
    case 3: return j->GetAnchorB().y / s;
    case 4: return j->GetReactionForce(StepArgument(RunningPhysicsWorld())).x;
    case 5: return j->GetReactionForce(StepArgument(RunningPhysicsWorld())).y;
    case 6: return j->GetReactionTorque(StepArgument(RunningPhysicsWorld()));
    case 7:
        if (type == e_revoluteJoint) return static_cast<b2RevoluteJoint*>(j)->GetMotorSpeed();
        if (type == e_prismaticJoint) return static_cast<b2PrismaticJoint*>(j)->GetMotorSpeed();
        if (type == e_wheelJoint) return static_cast<b2WheelJoint*>(j)->GetMotorSpeed();
        return 0.0f;
    // A revolute joint gives its current angle, a weld the fixed reference angle it was made with.
    // Both are in the library's radians, unlike the limits under codes 19 and 20.
    case 8:
        if (type == e_revoluteJoint) return static_cast<b2RevoluteJoint*>(j)->GetJointAngle();
        if (type == e_weldJoint) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
        return 0.0f;
    case 9:
        if (type == e_revoluteJoint) return static_cast<b2RevoluteJoint*>(j)->GetMotorTorque(StepArgument(m_pWorld));
        if (type == e_wheelJoint) return static_cast<b2WheelJoint*>(j)->GetMotorTorque(StepArgument(m_pWorld));
        return 0.0f;
    case 10:
        if (type == e_revoluteJoint) return static_cast<b2RevoluteJoint*>(j)->GetMaxMotorTorque();
        if (type == e_wheelJoint) return static_cast<b2WheelJoint*>(j)->GetMaxMotorTorque();
        return 0.0f;
    case 11:
        if (type == e_prismaticJoint) return static_cast<b2PrismaticJoint*>(j)->GetJointTranslation() / s;
        if (type == e_wheelJoint) return static_cast<b2WheelJoint*>(j)->GetJointTranslation() / s;
        return 0.0f;
    case 12:
        if (type == e_prismaticJoint) return static_cast<b2PrismaticJoint*>(j)->GetJointSpeed();
        // For a wheel this is the spin of body B relative to body A in radians per second: 5 on B
        // and 2 on A reads as 3.
        if (type == e_wheelJoint)
            return j->GetBodyB()->GetAngularVelocity() - j->GetBodyA()->GetAngularVelocity();
        return 0.0f;
    case 13:
        if (type == e_prismaticJoint) return static_cast<b2PrismaticJoint*>(j)->GetMotorForce(StepArgument(m_pWorld));
        return 0.0f;
    case 14: return type == e_prismaticJoint ? static_cast<b2PrismaticJoint*>(j)->GetMaxMotorForce() : 0.0f;
    case 15:
        // Tests the script kind, not the library type, because a rope is a distance joint too; a
        // rope reads 0 here and gives its length under code 22.
        if (kind == ePhysicsJoint_Distance) return static_cast<b2DistanceJoint*>(j)->GetLength() / s;
        if (type == e_pulleyJoint) return static_cast<b2PulleyJoint*>(j)->GetLengthA() / s;
        return 0.0f;
    case 16: return type == e_pulleyJoint ? static_cast<b2PulleyJoint*>(j)->GetLengthB() / s : 0.0f;
    case 17:
    case 18:
        // Answered from the record, since the library holds only the converted stiffness and
        // damping.
        if (kind == ePhysicsJoint_Distance || kind == ePhysicsJoint_Wheel || kind == ePhysicsJoint_Weld)
            return code == 17 ? m_dampingRatio : m_frequency;
        return 0.0f;
    case 19:
        // Limits are stored in radians: about 1.571 reads as 90.
        return type == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(j)->GetLowerLimit() * 180.0f / kPhysicsPi : 0.0f;
    case 20:
        return type == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(j)->GetUpperLimit() * 180.0f / kPhysicsPi : 0.0f;
    case 21:
        return type == e_revoluteJoint && static_cast<b2RevoluteJoint*>(j)->IsLimitEnabled() ? 1.0f : 0.0f;
    case 22: return kind == ePhysicsJoint_Rope ? static_cast<b2DistanceJoint*>(j)->GetMaxLength() / s : 0.0f;
    case 23: return type == e_frictionJoint ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0.0f;
    case 24: return type == e_frictionJoint ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0.0f;
    default: return 0.0f;
    }
}

// Codes without a case here, such as anchors and reactions, can only be read, and writing them is
// silently ignored. Each check comes before the first change, so a refused value leaves the joint
// as it was.
void CPhysicsJoint::SetValue(int code, float value)
{
    b2Joint* j = m_pJoint;
    const b2JointType type = j->GetType();
    const int kind = m_kind;
    const float s = RunningScale();
    switch (code) {
    case 7:
        if (!PhysicsCheck(PhysicsIsSane(value), L"motor speed finite")) return;
        if (type == e_revoluteJoint) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(value);
        else if (type == e_prismaticJoint) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
        else if (type == e_wheelJoint) static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
        else return;
        WakeBodies(j);
        return;
    case 10:
        if (!PhysicsCheck(PhysicsIsSane(value), L"motor torque finite")) return;
        if (type == e_revoluteJoint) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(value);
        else if (type == e_wheelJoint) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
        else return;
        WakeBodies(j);
        return;
    case 14:
        if (type != e_prismaticJoint || !PhysicsCheck(PhysicsIsSane(value), L"motor force finite")) return;
        static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
        WakeBodies(j);
        return;
    case 15:
        if (kind != ePhysicsJoint_Distance) return;
        // The scaled value is tested because that is the one the library receives.
        if (!PhysicsCheck(PhysicsIsSane(value * s), L"length finite")) return;
        static_cast<b2DistanceJoint*>(j)->SetLength(value * s);
        // Must follow SetLength, because it reads the length back. A rigid joint's two limits
        // still hold the old length until this moves them to the new one.
        PhysicsApplySpring(this);
        return;
    case 17:
    case 18:
        // Ropes must stay out: applying a spring to one would overwrite its limits, and with no
        // frequency would pin it at a fixed length.
        if (kind != ePhysicsJoint_Distance && kind != ePhysicsJoint_Wheel && kind != ePhysicsJoint_Weld) return;
        if (!PhysicsCheck(PhysicsIsSane(value) && value >= 0.0f, L"spring setting finite and not negative")) return;
        (code == 17 ? m_dampingRatio : m_frequency) = value;
        // Reads the setting just stored in the record. A damping ratio set while the frequency is
        // 0 is kept but has no effect until a positive frequency arrives.
        PhysicsApplySpring(this);
        return;
    case 19:
    case 20: {
        if (type != e_revoluteJoint) return;
        auto* revolute = static_cast<b2RevoluteJoint*>(j);
        const float angle = PhysicsDegreesToRadians(value);
        // Only one limit changes; the other is read back from the joint. With limits of -0.5 and
        // 0.5 radians, a new lower limit of 0.8 is refused, so moving the range upwards past
        // itself means raising the upper limit first.
        const float lower = code == 19 ? angle : revolute->GetLowerLimit();
        const float upper = code == 20 ? angle : revolute->GetUpperLimit();
        if (!PhysicsCheck(PhysicsIsSane(angle) && lower <= upper, L"lower <= upper")) return;
        // The library wakes both bodies and resets the limit impulses when a limit changes.
        revolute->SetLimits(lower, upper);
        return;
    }
    case 21:
        // Scripts pass a number, so anything above 0.5 counts as on; GetValue returns the flag as
        // 1 or 0.
        if (type == e_revoluteJoint) static_cast<b2RevoluteJoint*>(j)->EnableLimit(value > 0.5f);
        return;
    case 22:
        if (kind != ePhysicsJoint_Rope) return;
        if (!PhysicsCheck(PhysicsIsSane(value * s) && value >= 0.0f, L"rope length finite and not negative")) return;
        // Sets the limit directly and does not go through PhysicsApplySpring, which would replace
        // the rope's limits.
        static_cast<b2DistanceJoint*>(j)->SetMaxLength(value * s);
        return;
    case 23:
        if (type != e_frictionJoint) return;
        // The library asserts this same condition in its setter; testing it first turns a bad
        // value into a refused call.
        if (!PhysicsCheck(std::isfinite(value) && value >= 0.0f, L"b2IsValid(torque) && torque >= 0.0f")) return;
        static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
        return;
    case 24:
        if (type != e_frictionJoint) return;
        if (!PhysicsCheck(std::isfinite(value) && value >= 0.0f, L"b2IsValid(force) && force >= 0.0f")) return;
        static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
        return;
    default: return;
    }
}

// ---------------------------------------------------------------------------
// The table

CPhysicsJoint* CPhysicsJointFactory::CreateJoint(CPhysicsWorld* world, const b2JointDef& def, int kind)
{
    // The table appears with the first joint, which is why the other methods test for null before
    // using it.
    if (ms_Joints == nullptr) ms_Joints = new Hash<CPhysicsJoint>(kJointBuckets);
    b2Joint* joint = world->GetWorld()->CreateJoint(&def);
    auto* record = new CPhysicsJoint(world, joint, ++ms_LastJointID, kind);
    // Lets a joint met in the library's own list lead straight to its record, without searching
    // the table; DestroyJoint relies on this for gears.
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
    ms_Joints->Insert(record->m_id, record);
    return record;
}

// Returns false for an unknown id. The world argument serves only when the record has no world of
// its own.
bool CPhysicsJointFactory::DestroyJoint(CPhysicsWorld* world, unsigned id)
{
    if (ms_Joints == nullptr) return false;
    HashNode<CPhysicsJoint>* node = ms_Joints->FindNode(static_cast<int>(id));
    if (node == nullptr) return false;
    CPhysicsJoint* record = node->m_pObj;
    b2World* library = record->m_pWorld != nullptr ? record->m_pWorld->GetWorld() : world->GetWorld();
    const b2JointType type = record->m_pJoint->GetType();
    // A gear joint keeps pointers to its two joints: it goes before either of them.
    if (type == e_revoluteJoint || type == e_prismaticJoint) {
        for (b2Joint* other = library->GetJointList(); other != nullptr;) {
            b2Joint* next = other->GetNext();
            if (other->GetType() == e_gearJoint) {
                auto* gear = static_cast<b2GearJoint*>(other);
                if (gear->GetJoint1() == record->m_pJoint || gear->GetJoint2() == record->m_pJoint) {
                    auto* gearRecord = reinterpret_cast<CPhysicsJoint*>(other->GetUserData().pointer);
                    // The recursion goes one level deep, since a gear is neither revolute nor
                    // prismatic and skips this search. A gear without a record in the table is
                    // destroyed directly in the library.
                    if (gearRecord == nullptr || !DestroyJoint(world, static_cast<unsigned>(gearRecord->m_id)))
                        library->DestroyJoint(other);
                    // The list has just changed, so the walk starts again from its head. It still
                    // ends, because each restart follows the removal of one gear.
                    next = library->GetJointList();
                }
            }
            other = next;
        }
        // The recursive calls may have removed other entries from the same table, so the node is
        // looked up afresh before it is deleted.
        node = ms_Joints->FindNode(static_cast<int>(id));
    }
    // Takes out the table entry but leaves the record alive, because the next line still needs its
    // joint pointer; the record is deleted last.
    ms_Joints->DeleteNode(node, eDelete_None);
    library->DestroyJoint(record->m_pJoint);
    delete record;
    return true;
}

CPhysicsJoint* CPhysicsJointFactory::FindJoint(unsigned id)
{
    return ms_Joints != nullptr ? ms_Joints->Find(static_cast<int>(id)) : nullptr;
}

CPhysicsJoint* CPhysicsJointFactory::FindJoint(b2Joint* joint)
{
    // Every joint made through the table carries its record.
    return joint != nullptr ? reinterpret_cast<CPhysicsJoint*>(joint->GetUserData().pointer) : nullptr;
}

void CPhysicsJointFactory::Finalise()
{
    delete ms_Joints;
    // Lookups then find nothing, and a later CreateJoint would build a new table.
    ms_Joints = nullptr;
}
