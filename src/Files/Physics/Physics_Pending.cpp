// Stand-ins of the physics interface (Physics_Pending.h): no world exists, so
// none of these is reached; each answers as an empty body or world would.
#include "Files/Physics/Physics_Pending.h"

// Setters here drop their arguments and getters answer with zero or false, so a value that is set
// never reads back. CreateFixture is the only one that keeps an object between calls.
void CPhysicsFixture::SetPolygonShape() {}
bool CPhysicsFixture::AddShapePoint(float, float) { return false; }
void CPhysicsFixture::SetCircleShape(float) {}
CPhysicsFixture* CPhysicsFixtureFactory::CreateFixture()
{
    // One static fixture serves every call and is reset each time, so all returned pointers are
    // the same and an earlier caller sees its fixture cleared. The caller must not delete it.
    static CPhysicsFixture fixture;
    fixture = CPhysicsFixture();
    return &fixture;
}
bool CPhysicsFixtureFactory::DestroyFixture(unsigned) { return false; }

float CPhysicsObject::GetAngle() const { return 0.0f; }
float CPhysicsObject::GetAngularVelocity() const { return 0.0f; }
// Both outputs are written, so the caller never reads an uninitialised position.
void CPhysicsObject::GetPosition(float& x, float& y) const { x = y = 0.0f; }
void CPhysicsObject::GetLinearVelocity(float& x, float& y) const { x = y = 0.0f; }
float CPhysicsObject::GetMass() const { return 0.0f; }
float CPhysicsObject::GetInertia() const { return 0.0f; }
void CPhysicsObject::GetLocalCenter(float& x, float& y) const { x = y = 0.0f; }
void CPhysicsObject::GetWorldCenter(float& x, float& y) const { x = y = 0.0f; }
float CPhysicsObject::GetLinearDamping() const { return 0.0f; }
float CPhysicsObject::GetAngularDamping() const { return 0.0f; }
void CPhysicsObject::SetLinearDamping(float) {}
void CPhysicsObject::SetAngularDamping(float) {}
// 0 is also the value of Box2D's b2_staticBody.
int CPhysicsObject::GetType() const { return 0; }
bool CPhysicsObject::IsAwake() const { return false; }
bool CPhysicsObject::IsBullet() const { return false; }
void CPhysicsObject::SetBullet(bool) {}
bool CPhysicsObject::IsFixedRotation() const { return false; }
void CPhysicsObject::SetFixedRotation(bool) {}
bool CPhysicsObject::IsActive() const { return false; }
void CPhysicsObject::SetActive(bool) {}
void CPhysicsObject::SetPosition(float, float) {}
void CPhysicsObject::SetRotation(float) {}
void CPhysicsObject::SetLinearVelocity(float, float) {}
void CPhysicsObject::SetAngularVelocity(float) {}

int CPhysicsWorld::GetCurrentContactPointCount(CInstance*) { return 0; }
// The two outputs are left untouched, so a caller must test the result before using them.
bool CPhysicsWorld::GetCurrentContactPosition(CInstance*, int, float&, float&) { return false; }
bool CPhysicsWorld::GetCurrentContactNormal(CInstance*, int, float&, float&) { return false; }
// The answer is -1, not 0, because 0 could be taken for a valid index.
int CPhysicsWorld::CreateBody(CPhysicsFixture*, CInstance*, float, float, bool) { return -1; }
void CPhysicsWorld::DestroyBody(CPhysicsObject*) {}
