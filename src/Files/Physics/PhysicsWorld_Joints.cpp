// The world's joint creators: library joint definitions from script values in
// room pixels, checked before the library sees them.
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"

// Turns a request to join two bodies into a filled library definition and then a joint id, or -1
// when an input is refused. The creators test the bodies and numbers, scale room lengths by
// m_scale, fill a definition that lives only for the call, and pass it to CreateJoint; the gear
// creator goes to the factory itself. Checks are chained with ||, so the first failure ends the
// call before later values are used or a joint exists. Wheel and weld joints take a second step:
// their spring settings go onto the record after the joint is made.
void PhysicsApplySpring(CPhysicsJoint* record);

namespace {

constexpr int kRefused = -1;

// Callers pass the products with the scale, not the raw pixels, so a length that overflows in the
// conversion is refused as well.
bool Sane(std::initializer_list<float> values)
{
    for (float v : values)
        if (!PhysicsIsSane(v)) return false;
    return true;
}

bool SaneNotNegative(float v) { return PhysicsIsSane(v) && v >= 0.0f; }

}  // namespace

// Sets the bodies and the collide flag here for the creators that use it, so a definition filled
// without Initialize, such as the rope's, is complete too. Whatever a creator put in these three
// fields is overwritten.
int CPhysicsWorld::CreateJoint(CPhysicsObject* a, CPhysicsObject* b, b2JointDef& def, bool collide, int kind)
{
    def.bodyA = a->m_pBody;
    def.bodyB = b->m_pBody;
    def.collideConnected = collide;
    // The library does not wake bodies when a joint is created; a sleeping pair would not react to
    // the new joint until something else woke it.
    a->m_pBody->SetAwake(true);
    b->m_pBody->SetAwake(true);
    return CPhysicsJointFactory::CreateJoint(this, def, kind)->m_id;
}

namespace {
// Two distinct bodies of this world.
bool JoinsTwoBodies(const CPhysicsWorld* world, const CPhysicsObject* a, const CPhysicsObject* b)
{
    // The && order matters: the pointers are tested before they are followed. Bodies are compared
    // rather than objects, since a joint needs two different bodies. Creators call this first
    // because they use both bodies right after their checks.
    return PhysicsCheck(a != nullptr && b != nullptr && a->m_pBody != nullptr && b->m_pBody != nullptr &&
                            a->m_pWorld == world && b->m_pWorld == world && a->m_pBody != b->m_pBody,
                        L"def->bodyA != def->bodyB");
}
}  // namespace

int CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                       bool collide)
{
    const float s = m_scale;
    if (!JoinsTwoBodies(this, a, b) || !PhysicsCheck(Sane({ax * s, ay * s, bx * s, by * s}), L"anchors finite"))
        return kRefused;
    b2DistanceJointDef def;
    // Initialize also takes the present distance between the anchors as the length to hold. At
    // scale 0.1, anchors at (0, 0) and (30, 40) pixels become (0, 0) and (3, 4) metres, held 5
    // metres apart.
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(ax * s, ay * s), b2Vec2(bx * s, by * s));
    // Frequency 0: rigid.
    def.stiffness = 0.0f;
    def.damping = 0.0f;
    return CreateJoint(a, b, def, collide, ePhysicsJoint_Distance);
}

int CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                   float maxLength, bool collide)
{
    const float s = m_scale;
    if (!JoinsTwoBodies(this, a, b) || !PhysicsCheck(Sane({ax * s, ay * s, bx * s, by * s}), L"anchors finite") ||
        !PhysicsCheck(SaneNotNegative(maxLength * s), L"rope length finite and not negative"))
        return kRefused;
    // A distance joint without a spring holds only its limits: a rope.
    b2DistanceJointDef def;
    // The definition is filled by hand because Initialize would take the present distance as the
    // length. The anchors must then be turned into each body's own coordinates here.
    def.localAnchorA = a->m_pBody->GetLocalPoint(b2Vec2(ax * s, ay * s));
    def.localAnchorB = b->m_pBody->GetLocalPoint(b2Vec2(bx * s, by * s));
    // At scale 0.1 a maxLength of 100 pixels allows 10 metres; the bodies may come closer freely,
    // and are pulled together if they start farther apart.
    def.maxLength = maxLength * s;
    def.minLength = 0.0f;
    def.length = maxLength * s;
    def.stiffness = 0.0f;
    def.damping = 0.0f;
    return CreateJoint(a, b, def, collide, ePhysicsJoint_Rope);
}

int CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lowerAngle,
                                       float upperAngle, bool enableLimit, float maxMotorTorque, float motorSpeed,
                                       bool enableMotor, bool collide)
{
    const float s = m_scale;
    // The limits must be in order even when enableLimit is false. Finiteness is tested first, so
    // the comparison never sees a NaN.
    if (!JoinsTwoBodies(this, a, b) ||
        !PhysicsCheck(Sane({x * s, y * s, lowerAngle, upperAngle, maxMotorTorque, motorSpeed}), L"values finite") ||
        !PhysicsCheck(lowerAngle <= upperAngle, L"lower <= upper"))
        return kRefused;
    b2RevoluteJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * s, y * s));
    // Only the anchor is scaled; angles, torque and speed reach the library as given, so the
    // limits here are in its radians, unlike the weld's reference angle.
    def.lowerAngle = lowerAngle;
    def.upperAngle = upperAngle;
    def.enableLimit = enableLimit;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.enableMotor = enableMotor;
    return CreateJoint(a, b, def, collide, ePhysicsJoint_Revolute);
}

int CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                        float axisY, float lowerTranslation, float upperTranslation, bool enableLimit,
                                        float maxMotorForce, float motorSpeed, bool enableMotor, bool collide)
{
    const float s = m_scale;
    // Translations are lengths and need the scale, which is above 0 and so keeps lower and upper
    // in order.
    const float lower = lowerTranslation * s, upper = upperTranslation * s;
    if (!JoinsTwoBodies(this, a, b) ||
        !PhysicsCheck(Sane({x * s, y * s, axisX, axisY, lower, upper, maxMotorForce, motorSpeed}), L"values finite") ||
        !PhysicsCheck(axisX * axisX + axisY * axisY > b2_epsilon, L"axis of some length") ||
        !PhysicsCheck(lower <= upper, L"m_lowerTranslation <= m_upperTranslation"))
        return kRefused;
    b2PrismaticJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * s, y * s), b2Vec2(axisX, axisY));
    def.lowerTranslation = lower;
    def.upperTranslation = upper;
    def.enableLimit = enableLimit;
    def.maxMotorForce = maxMotorForce;
    def.motorSpeed = motorSpeed;
    def.enableMotor = enableMotor;
    return CreateJoint(a, b, def, collide, ePhysicsJoint_Prismatic);
}

int CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY,
                                     float groundBX, float groundBY, float localAX, float localAY, float localBX,
                                     float localBY, float ratio, bool collide)
{
    const float s = m_scale;
    if (!JoinsTwoBodies(this, a, b) ||
        !PhysicsCheck(Sane({groundAX * s, groundAY * s, groundBX * s, groundBY * s, localAX * s, localAY * s,
                            localBX * s, localBY * s, ratio}),
                      L"values finite") ||
        !PhysicsCheck(ratio > b2_epsilon, L"ratio > b2_epsilon"))
        return kRefused;
    const b2Vec2 groundA(groundAX * s, groundAY * s), groundB(groundBX * s, groundBY * s);
    // Initialize wants world points, so the local offset is turned by the body's angle and added
    // to its position. At scale 0.1, an offset of (20, 0) pixels on an unturned body at (5, 5)
    // metres gives (7, 5).
    const b2Vec2 anchorA = a->m_pBody->GetPosition() + b2Mul(a->m_pBody->GetTransform().q, b2Vec2(localAX * s, localAY * s));
    const b2Vec2 anchorB = b->m_pBody->GetPosition() + b2Mul(b->m_pBody->GetTransform().q, b2Vec2(localBX * s, localBY * s));
    b2PulleyJointDef def;
    // The rope lengths on both sides are taken from the present distances between ground points
    // and anchors. The library then keeps lengthA + ratio * lengthB constant: with ratio 2,
    // shortening B's side by 1 metre lets A's side grow by 2.
    def.Initialize(a->m_pBody, b->m_pBody, groundA, groundB, anchorA, anchorB, ratio);
    return CreateJoint(a, b, def, collide, ePhysicsJoint_Pulley);
}

int CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                                    bool enableMotor, float maxMotorTorque, float motorSpeed, float frequency,
                                    float dampingRatio, bool collide)
{
    const float s = m_scale;
    if (!JoinsTwoBodies(this, a, b) ||
        !PhysicsCheck(Sane({x * s, y * s, axisX, axisY, maxMotorTorque, motorSpeed}), L"values finite") ||
        !PhysicsCheck(axisX * axisX + axisY * axisY > b2_epsilon, L"axis of some length") ||
        !PhysicsCheck(SaneNotNegative(frequency) && SaneNotNegative(dampingRatio),
                      L"spring setting finite and not negative"))
        return kRefused;
    b2WheelJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * s, y * s), b2Vec2(axisX, axisY));
    def.enableMotor = enableMotor;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    const int id = CreateJoint(a, b, def, collide, ePhysicsJoint_Wheel);
    CPhysicsJoint* record = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(id));
    // PhysicsApplySpring receives only the record, so both settings must be stored before the
    // call.
    record->m_frequency = frequency;
    record->m_dampingRatio = dampingRatio;
    PhysicsApplySpring(record);
    return id;
}

int CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceAngle,
                                   float frequency, float dampingRatio, bool collide)
{
    const float s = m_scale;
    if (!JoinsTwoBodies(this, a, b) || !PhysicsCheck(Sane({x * s, y * s, referenceAngle}), L"values finite") ||
        !PhysicsCheck(SaneNotNegative(frequency) && SaneNotNegative(dampingRatio),
                      L"spring setting finite and not negative"))
        return kRefused;
    b2WeldJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * s, y * s));
    // Degrees anti-clockwise on screen into the library's radians.
    def.referenceAngle = -referenceAngle * 3.1415927f / 180.0f;
    const int id = CreateJoint(a, b, def, collide, ePhysicsJoint_Weld);
    CPhysicsJoint* record = CPhysicsJointFactory::FindJoint(static_cast<unsigned>(id));
    record->m_frequency = frequency;
    record->m_dampingRatio = dampingRatio;
    PhysicsApplySpring(record);
    return id;
}

int CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                       float maxTorque, bool collide)
{
    const float s = m_scale;
    // Force and torque are upper bounds on the friction and go in unscaled; 0 is accepted and
    // gives no resistance.
    if (!JoinsTwoBodies(this, a, b) || !PhysicsCheck(Sane({x * s, y * s}), L"anchor finite") ||
        !PhysicsCheck(SaneNotNegative(maxForce), L"b2IsValid(force) && force >= 0.0f") ||
        !PhysicsCheck(SaneNotNegative(maxTorque), L"b2IsValid(torque) && torque >= 0.0f"))
        return kRefused;
    b2FrictionJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * s, y * s));
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    return CreateJoint(a, b, def, collide, ePhysicsJoint_Friction);
}

int CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* jointA, CPhysicsJoint* jointB,
                                   float ratio)
{
    // A gear can only link revolute and prismatic joints; other types are refused without raising
    // the check error.
    auto geared = [](const CPhysicsJoint* j) {
        const b2JointType type = j->m_pJoint->GetType();
        return type == e_revoluteJoint || type == e_prismaticJoint;
    };
    if (!geared(jointA) || !geared(jointB)) return kRefused;
    // The library gears the second bodies of the two joints whatever bodies it
    // is given, and keeps its joint edges on the bodies it is given: the two
    // agree only when it is given those.
    b2Body* gearedA = jointA->m_pJoint->GetBodyB();
    b2Body* gearedB = jointB->m_pJoint->GetBodyB();
    if (!JoinsTwoBodies(this, a, b) ||
        !PhysicsCheck(jointA->m_pWorld == this && jointB->m_pWorld == this && jointA != jointB,
                      L"two joints of this world") ||
        !PhysicsCheck(gearedA != gearedB, L"def->bodyA != def->bodyB") ||
        !PhysicsCheck(gearedA->GetType() == b2_dynamicBody && gearedB->GetType() == b2_dynamicBody,
                      L"m_bodyA->m_type == b2_dynamicBody && m_bodyB->m_type == b2_dynamicBody") ||
        !PhysicsCheck(PhysicsIsSane(ratio), L"b2IsValid(ratio)"))
        return kRefused;
    b2GearJointDef def;
    def.joint1 = jointA->m_pJoint;
    def.joint2 = jointB->m_pJoint;
    def.ratio = ratio;
    // CreateJoint is bypassed because it would replace these bodies with those of a and b, which
    // may differ from the geared ones.
    def.bodyA = gearedA;
    def.bodyB = gearedB;
    def.collideConnected = false;
    a->m_pBody->SetAwake(true);
    b->m_pBody->SetAwake(true);
    return CPhysicsJointFactory::CreateJoint(this, def, ePhysicsJoint_Gear)->m_id;
}
