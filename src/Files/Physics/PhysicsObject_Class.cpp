// An instance's body and the operations scripts apply to it.
#include "Files/Physics/PhysicsObject_Class.h"

#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Platform/Hash.h"

namespace {

// Wraps one Box2D body so that values arriving from scripts cannot push its numbers out of range.
// Setters test their arguments with PhysicsCheck and return with the body untouched when a test
// fails; pushes also work out the velocities they would cause before they are applied. Changes
// that make the library sum the fixtures' masses again are first rehearsed by
// PhysicsMassResetIsSound. Fixtures are reached through an index table that only borrows them from
// the body, so an entry has to go before its fixture is destroyed. Tearing down runs in a fixed
// order: joints, fixtures' world records, body, table.
constexpr int kFixtureBuckets = 16;

void Wake(b2Body* body) { body->SetAwake(true); }

// What the solver multiplies a dynamic body's pushes by: 1 / mass, and 1 /
// the rotational inertia about the centre of mass (0 with fixed rotation),
// the second worked back from what the body tells.
void InversesOf(const b2Body* body, float& invMass, float& invInertia)
{
    const float mass = body->GetMass();
    const b2Vec2 c = body->GetLocalCenter();
    // The library gives inertia about the body's origin, so the parallel axis term comes off: mass
    // 2 with its centre at (3, 0) and inertia 20 leaves 20 - 18 = 2, hence an inverse of 0.5.
    const float centred = body->GetInertia() - mass * b2Dot(c, c);
    invMass = mass > 0.0f ? 1.0f / mass : 0.0f;
    invInertia = !body->IsFixedRotation() && centred > 0.0f ? 1.0f / centred : 0.0f;
}

// A push at a world point, an impulse (added to the velocities at once) or a
// force and torque (added each second), leaves velocities the solver can work
// with: beyond them its sums overflow and the body's place becomes NaN.
bool PushKeepsVelocitiesSane(const b2Body* body, const b2Vec2& push, const b2Vec2& point, float torque, bool impulse)
{
    float invMass = 0.0f, invInertia = 0.0f;
    InversesOf(body, invMass, invInertia);
    b2Vec2 v = invMass * push;
    // The lever arm runs from the centre of mass: a push of (0, 3) applied 2 m to its right turns
    // the body with 2 * 3 = 6, and any pure torque is added to that.
    float w = invInertia * (b2Cross(point - body->GetWorldCenter(), push) + torque);
    // An impulse takes effect at once, so the resulting velocities are what must stay in range.
    // For a force only the change over one second is tested, without the current velocities.
    if (impulse) {
        v += body->GetLinearVelocity();
        w += body->GetAngularVelocity();
    }
    return PhysicsCheck(PhysicsIsSane(v) && PhysicsIsSane(w), L"velocity change finite");
}

// Sums one fixture's mass data as the library's mass reset does; false when
// the library's mass sums would fail their own check on the shape.
bool AddMass(const b2Shape* shape, float density, float& mass, b2Vec2& centre, float& inertia)
{
    // The library leaves out fixtures of zero density when it sums, so their shapes need no test
    // either.
    if (density == 0.0f) return true;
    if (!PhysicsShapeKeepsItsForm(shape)) return false;
    b2MassData data;
    shape->ComputeMass(&data, density);
    mass += data.mass;
    // A sum weighted by mass, not yet a centre: the caller divides it by the total mass once every
    // fixture is in.
    centre += data.mass * data.center;
    inertia += data.I;
    return true;
}

}  // namespace

// Rehearses the library's mass reset without touching the body, with one fixture left out, given
// another density or added as the change describes. Type and fixed rotation are passed in rather
// than read from the body, so a caller can ask about a state the body is not in yet.
bool PhysicsMassResetIsSound(const b2Body* body, b2BodyType type, bool fixedRotation, const PhysicsMassChange& change)
{
    if (type != b2_dynamicBody) return true;
    float mass = 0.0f, inertia = 0.0f;
    b2Vec2 centre(0.0f, 0.0f);
    // A null body counts as one without fixtures, which leaves only the added shape to be judged.
    for (const b2Fixture* f = body != nullptr ? body->GetFixtureList() : nullptr; f != nullptr; f = f->GetNext()) {
        if (f == change.removed) continue;
        if (!AddMass(f->GetShape(), f == change.changed ? change.changedDensity : f->GetDensity(), mass, centre,
                     inertia))
            return false;
    }
    if (change.added != nullptr && !AddMass(change.added, change.addedDensity, mass, centre, inertia)) return false;
    if (!std::isfinite(mass) || !std::isfinite(inertia) || !std::isfinite(centre.x) || !std::isfinite(centre.y))
        return false;
    if (mass > 0.0f) centre *= 1.0f / mass;
    else mass = 1.0f;
    if (inertia > 0.0f && !fixedRotation) {
        // This is a small difference of large numbers when the shapes lie far from the origin.
        // With inertia 1000000 about the origin the result must exceed 10, so 5 is refused
        // although it is positive, because rounding in the library's own sums could bring it to
        // zero or below.
        const float centred = inertia - mass * b2Dot(centre, centre);
        // Leave the library a margin over its own sums.
        return std::isfinite(centred) && centred > inertia * 1.0e-5f;
    }
    // Without inertia, or with rotation fixed, there is no centred inertia that has to be
    // positive.
    return true;
}

// The previous position starts at the body's current one, or at the origin for a null body. The
// fixture table starts empty, so fixtures already on the body have no index until GetFixtureIndex
// is called for them.
CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body, float visualOffsetX, float visualOffsetY,
                               int category)
    : m_pBody(body),
      m_pWorld(world),
      m_visualOffsetX(visualOffsetX),
      m_visualOffsetY(visualOffsetY),
      m_previousX(body != nullptr ? body->GetPosition().x : 0.0f),
      m_previousY(body != nullptr ? body->GetPosition().y : 0.0f),
      m_collisionCategory(category),
      m_nextFixtureIndex(0),
      m_pFixtures(new Hash<b2Fixture>(kFixtureBuckets))
{
}

CPhysicsObject::~CPhysicsObject()
{
    if (m_pBody != nullptr && m_pWorld != nullptr) {
        // Joints first, through the table, so that no record outlives its library joint.
        for (b2JointEdge* edge = m_pBody->GetJointList(); edge != nullptr;) {
            b2Joint* joint = edge->joint;
            edge = edge->next;
            CPhysicsJoint* record = CPhysicsJointFactory::FindJoint(joint);
            // A joint with no record, or whose record the world does not delete, is destroyed
            // directly. Either way it has to leave the body's list, since the loop starts again
            // from the head and ends only when the list is empty.
            if (record == nullptr || !m_pWorld->DeleteJoint(record->m_id)) m_pWorld->GetWorld()->DestroyJoint(joint);
            // Deleting may take gear joints further down the list with it.
            edge = m_pBody->GetJointList();
        }
        // This must come before DestroyBody, which frees the fixtures along with the body.
        for (b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) m_pWorld->InvalidateFixture(f);
        m_pWorld->GetWorld()->DestroyBody(m_pBody);
    }
    m_pBody = nullptr;
    // The body owns the fixtures, so the table drops its entries without deleting what they point
    // to.
    m_pFixtures->Clear(eDelete_None);
    delete m_pFixtures;
}

void CPhysicsObject::SetPosition(float x, float y)
{
    if (!PhysicsCheck(PhysicsIsSane(x) && PhysicsIsSane(y), L"body position finite")) return;
    m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
    // SetTransform does not wake a sleeping body; without this, one moved into mid-air would hang
    // there.
    Wake(m_pBody);
}

void CPhysicsObject::SetRotation(float degrees)
{
    const float angle = PhysicsDegreesToRadians(degrees);
    if (!PhysicsCheck(PhysicsIsSane(angle), L"body angle finite")) return;
    m_pBody->SetTransform(m_pBody->GetPosition(), angle);
    Wake(m_pBody);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy)
{
    if (!PhysicsCheck(PhysicsIsSane(vx) && PhysicsIsSane(vy), L"body velocity finite")) return;
    // A static body ignores velocity, so a velocity other than zero first makes it kinematic. It
    // stays so: (2, 0) sets a static body moving, and a later (0, 0) stops it but does not make it
    // static again.
    if (vx != 0.0f || vy != 0.0f) {
        // A kinematic body has no mass to reset.
        if (m_pBody->GetType() == b2_staticBody) m_pBody->SetType(b2_kinematicBody);
        m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
    } else if (m_pBody->GetType() != b2_staticBody) {
        m_pBody->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    }
    Wake(m_pBody);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond)
{
    const float w = PhysicsDegreesToRadians(degreesPerSecond);
    if (!PhysicsCheck(PhysicsIsSane(w), L"body angular velocity finite")) return;
    // Unlike a linear velocity, a spin does not change a static body's type and is simply dropped.
    if (m_pBody->GetType() != b2_staticBody) m_pBody->SetAngularVelocity(w);
    Wake(m_pBody);
}

void CPhysicsObject::SetMass(float mass, float centreX, float centreY, float inertia)
{
    b2MassData data;
    data.mass = mass;
    data.center.Set(centreX, centreY);
    data.I = inertia;
    // The library keeps a mass of 0 or less as 1 and measures the inertia
    // about the centre of mass; the solver multiplies by the inverses of both.
    const float effective = mass > 0.0f ? mass : 1.0f;
    // The inertia argument is about the body's origin. Mass 4 with its centre at (1, 0) and
    // inertia 6 leaves 2 and passes; inertia 4 leaves 0, which has no inverse, and is refused.
    const float centred = inertia - effective * b2Dot(data.center, data.center);
    const bool sane = PhysicsIsSane(mass) && PhysicsIsSane(data.center) && PhysicsIsSane(inertia);
    const bool rotates = inertia > 0.0f && !m_pBody->IsFixedRotation();
    const bool invertible =
        PhysicsIsSane(1.0f / effective) && (!rotates || (centred > 0.0f && PhysicsIsSane(1.0f / centred)));
    if (!PhysicsCheck(sane && invertible, L"mass and inertia about the centre of mass from 1e-9 to 1e9")) return;
    if (m_pBody->GetType() == b2_dynamicBody) {
        // Moving the centre of mass keeps the body's points at their speeds: the centre's own velocity changes.
        const b2Vec2 moved = b2Mul(m_pBody->GetTransform(), data.center) - m_pBody->GetWorldCenter();
        // The same sum the library makes when it takes the new mass data: at 2 radians per second,
        // a centre moved by (3, 0) gains a velocity of (0, 6).
        const b2Vec2 v = m_pBody->GetLinearVelocity() + b2Cross(m_pBody->GetAngularVelocity(), moved);
        if (!PhysicsCheck(PhysicsIsSane(v), L"velocity change finite")) return;
    }
    // The library ignores this for bodies that are not dynamic, though their arguments have been
    // checked all the same.
    m_pBody->SetMassData(&data);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy)
{
    // Only dynamic bodies respond to forces. Leaving before the checks means that bad numbers
    // meant for another type are not reported.
    if (m_pBody->GetType() != b2_dynamicBody) return;
    if (!PhysicsCheck(PhysicsIsSane(px) && PhysicsIsSane(py) && PhysicsIsSane(fx) && PhysicsIsSane(fy),
                      L"force and point finite") ||
        !PushKeepsVelocitiesSane(m_pBody, b2Vec2(fx, fy), b2Vec2(px, py), 0.0f, false))
        return;
    // The last argument wakes the body, so no separate Wake is needed here or in the other pushes.
    m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy)
{
    if (m_pBody->GetType() != b2_dynamicBody) return;
    if (!PhysicsCheck(PhysicsIsSane(px) && PhysicsIsSane(py) && PhysicsIsSane(ix) && PhysicsIsSane(iy),
                      L"impulse and point finite") ||
        !PushKeepsVelocitiesSane(m_pBody, b2Vec2(ix, iy), b2Vec2(px, py), 0.0f, true))
        return;
    m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyLocalForce(float lx, float ly, float fx, float fy)
{
    if (m_pBody->GetType() != b2_dynamicBody) return;
    // Point and force are turned into world terms, and ApplyForce then checks the results. For a
    // body at (10, 0) turned by 90 degrees, local point (1, 0) becomes (10, 1) and local force (0,
    // 5) becomes (-5, 0).
    const b2Vec2 point = m_pBody->GetWorldPoint(b2Vec2(lx, ly));
    const b2Vec2 force = m_pBody->GetWorldVector(b2Vec2(fx, fy));
    ApplyForce(point.x, point.y, force.x, force.y);
}

void CPhysicsObject::ApplyLocalImpulse(float lx, float ly, float ix, float iy)
{
    if (m_pBody->GetType() != b2_dynamicBody) return;
    const b2Vec2 point = m_pBody->GetWorldPoint(b2Vec2(lx, ly));
    const b2Vec2 impulse = m_pBody->GetWorldVector(b2Vec2(ix, iy));
    ApplyImpulse(point.x, point.y, impulse.x, impulse.y);
}

void CPhysicsObject::ApplyTorque(float torque)
{
    if (m_pBody->GetType() != b2_dynamicBody) return;
    // Giving the centre of mass as the point makes the lever arm zero, so only the torque counts.
    if (!PhysicsCheck(PhysicsIsSane(torque), L"torque finite") ||
        !PushKeepsVelocitiesSane(m_pBody, b2Vec2(0.0f, 0.0f), m_pBody->GetWorldCenter(), torque, false))
        return;
    m_pBody->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse)
{
    if (m_pBody->GetType() != b2_dynamicBody) return;
    if (!PhysicsCheck(PhysicsIsSane(impulse), L"angular impulse finite") ||
        !PushKeepsVelocitiesSane(m_pBody, b2Vec2(0.0f, 0.0f), m_pBody->GetWorldCenter(), impulse, true))
        return;
    m_pBody->ApplyAngularImpulse(impulse, true);
}

// The index is used up even when the fixture is null or on another body; lookups with it then find
// nothing. Removing a fixture does not free its number: after 0, 1 and 2 are given out and 1 is
// removed, the next is 3.
int CPhysicsObject::GetFixtureIndex(b2Fixture* fixture)
{
    const int index = m_nextFixtureIndex++;
    if (fixture != nullptr && fixture->GetBody() == m_pBody) m_pFixtures->Insert(index, fixture);
    return index;
}

bool CPhysicsObject::RemoveFixture(int index)
{
    HashNode<b2Fixture>* node = m_pFixtures->FindNode(index);
    if (node == nullptr) return false;
    b2Fixture* fixture = node->m_pObj;
    PhysicsMassChange change;
    change.removed = fixture;
    // Destroying a fixture makes the library reset the mass from those that remain, so that
    // outcome is tested while the fixture can still be kept. On failure nothing has changed and
    // the index stays valid.
    if (!PhysicsCheck(PhysicsMassResetIsSound(m_pBody, m_pBody->GetType(), m_pBody->IsFixedRotation(), change),
                      L"m_I > 0.0f"))
        return false;
    // Table entry and world records go while the fixture still exists; the pointer was copied from
    // the node beforehand because the node is gone after this.
    m_pFixtures->DeleteNode(node, eDelete_None);
    if (m_pWorld != nullptr) m_pWorld->InvalidateFixture(fixture);
    m_pBody->DestroyFixture(fixture);
    return true;
}

float CPhysicsObject::GetFriction(int index)
{
    const b2Fixture* f = m_pFixtures->Find(index);
    // An unknown index reads as 0, which a caller cannot tell from a real 0; density and
    // restitution answer alike.
    return f != nullptr ? f->GetFriction() : 0.0f;
}

float CPhysicsObject::GetDensity(int index)
{
    const b2Fixture* f = m_pFixtures->Find(index);
    return f != nullptr ? f->GetDensity() : 0.0f;
}

float CPhysicsObject::GetRestitution(int index)
{
    const b2Fixture* f = m_pFixtures->Find(index);
    return f != nullptr ? f->GetRestitution() : 0.0f;
}

void CPhysicsObject::SetFriction(int index, float friction)
{
    b2Fixture* f = m_pFixtures->Find(index);
    // An unknown index returns before the check runs, so it passes silently.
    if (f == nullptr || !PhysicsCheck(PhysicsIsSane(friction) && friction >= 0.0f, L"friction finite and not negative"))
        return;
    // Contacts that already exist keep the friction they were created with.
    f->SetFriction(friction);
}

void CPhysicsObject::SetDensity(int index, float density)
{
    b2Fixture* f = m_pFixtures->Find(index);
    if (f == nullptr || !PhysicsCheck(PhysicsIsSane(density) && density >= 0.0f, L"density finite and not negative"))
        return;
    PhysicsMassChange change;
    change.changed = f;
    change.changedDensity = density;
    if (!PhysicsCheck(PhysicsMassResetIsSound(m_pBody, m_pBody->GetType(), m_pBody->IsFixedRotation(), change),
                      L"m_I > 0.0f"))
        return;
    f->SetDensity(density);
    // A new density has no effect on the body until its mass is reset. The reset also replaces any
    // values given through SetMass with the fixtures' sums.
    m_pBody->ResetMassData();
}

void CPhysicsObject::SetRestitution(int index, float restitution)
{
    b2Fixture* f = m_pFixtures->Find(index);
    // Unlike friction and density, a negative value is let through.
    if (f == nullptr || !PhysicsCheck(PhysicsIsSane(restitution), L"restitution finite")) return;
    f->SetRestitution(restitution);
}

// ---------------------------------------------------------------------------
// What the built-in variables read and write

float CPhysicsObject::GetAngle() const { return m_pBody->GetAngle(); }
float CPhysicsObject::GetAngularVelocity() const { return m_pBody->GetAngularVelocity(); }
void CPhysicsObject::GetPosition(float& x, float& y) const
{
    // This is the body's origin, which differs from the centre of mass when the fixtures are not
    // balanced around it.
    x = m_pBody->GetPosition().x;
    y = m_pBody->GetPosition().y;
}
void CPhysicsObject::GetLinearVelocity(float& x, float& y) const
{
    x = m_pBody->GetLinearVelocity().x;
    y = m_pBody->GetLinearVelocity().y;
}
float CPhysicsObject::GetMass() const { return m_pBody->GetMass(); }
float CPhysicsObject::GetInertia() const
{
    // The library answers about the origin.
    const b2Vec2 c = m_pBody->GetLocalCenter();
    // SetMass expects inertia about the origin, so this result cannot simply be passed back. With
    // mass 2, centre (0, 3) and a library value of 20 this returns 2, which SetMass would refuse
    // as 2 - 18 is negative.
    return m_pBody->GetInertia() - m_pBody->GetMass() * b2Dot(c, c);
}
void CPhysicsObject::GetLocalCenter(float& x, float& y) const
{
    x = m_pBody->GetLocalCenter().x;
    y = m_pBody->GetLocalCenter().y;
}
void CPhysicsObject::GetWorldCenter(float& x, float& y) const
{
    x = m_pBody->GetWorldCenter().x;
    y = m_pBody->GetWorldCenter().y;
}
float CPhysicsObject::GetLinearDamping() const { return m_pBody->GetLinearDamping(); }
float CPhysicsObject::GetAngularDamping() const { return m_pBody->GetAngularDamping(); }
void CPhysicsObject::SetLinearDamping(float damping)
{
    // The solver divides velocity by 1 + dt * damping each step, so a negative damping would speed
    // the body up.
    if (PhysicsCheck(PhysicsIsSane(damping) && damping >= 0.0f, L"damping finite and not negative"))
        m_pBody->SetLinearDamping(damping);
}
void CPhysicsObject::SetAngularDamping(float damping)
{
    if (PhysicsCheck(PhysicsIsSane(damping) && damping >= 0.0f, L"damping finite and not negative"))
        m_pBody->SetAngularDamping(damping);
}
int CPhysicsObject::GetType() const { return static_cast<int>(m_pBody->GetType()); }
bool CPhysicsObject::IsAwake() const { return m_pBody->IsAwake(); }
bool CPhysicsObject::IsBullet() const { return m_pBody->IsBullet(); }
void CPhysicsObject::SetBullet(bool on) { m_pBody->SetBullet(on); }
bool CPhysicsObject::IsFixedRotation() const { return m_pBody->IsFixedRotation(); }
void CPhysicsObject::SetFixedRotation(bool on)
{
    // The library resets the mass when this flag changes. The rehearsal gets the new flag, not the
    // current one, because releasing the rotation brings back an inertia that must be sound.
    if (PhysicsCheck(PhysicsMassResetIsSound(m_pBody, m_pBody->GetType(), on, PhysicsMassChange()), L"m_I > 0.0f"))
        m_pBody->SetFixedRotation(on);
}
bool CPhysicsObject::IsActive() const { return m_pBody->IsEnabled(); }
// Disabling takes the body out of collision and simulation but keeps its fixtures and joints, so
// it can be enabled again.
void CPhysicsObject::SetActive(bool on) { m_pBody->SetEnabled(on); }
