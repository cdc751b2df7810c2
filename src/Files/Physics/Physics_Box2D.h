// What the physics units share over the physics library: the library's own
// header (only the units of this folder include this file), the fields kept in
// the library's user data, and the input checks that stand before every call
// whose arguments the library would otherwise assert on.
#pragma once

#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>

class CInstance;
class CPhysicsWorld;

constexpr float kPhysicsPi = 3.1415927f;

inline float PhysicsDegreesToRadians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// A body's user data is its instance.
inline CInstance* BodyInstance(const b2Body* body)
{
    return reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer);
}

// A fixture's user data holds its 32 category bits low and its 32 mask bits
// high: the library's filter has room for 16 of each only, so the contact
// filter below decides on these instead.
inline uint32_t FixtureCategoryBits(const b2Fixture* fixture)
{
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}
inline uint32_t FixtureMaskBits(const b2Fixture* fixture)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer) >> 32);
}
inline void SetFixtureBits(b2Fixture* fixture, uint32_t category, uint32_t mask)
{
    fixture->GetUserData().pointer = static_cast<uintptr_t>((static_cast<uint64_t>(mask) << 32) | category);
}

// --- input checks. Each failed check goes to the check hook (a script error)
// and answers false; the caller then leaves the library untouched.

// Raises the check hook with the text of the failed check.
void PhysicsCheckFailed(const wchar_t* check);
inline bool PhysicsCheck(bool ok, const wchar_t* check)
{
    if (!ok) PhysicsCheckFailed(check);
    return ok;
}

// The largest magnitude a script number may have on its way into the world:
// beyond it the solver's products overflow to infinities and its own checks fail.
constexpr float kPhysicsLargest = 1.0e9f;

inline bool PhysicsIsSane(float v) { return std::isfinite(v) && std::fabs(v) <= kPhysicsLargest; }
inline bool PhysicsIsSane(const b2Vec2& v) { return PhysicsIsSane(v.x) && PhysicsIsSane(v.y); }

// The outline the library's polygon set operation makes of some points,
// worked out in the library's own single-precision steps (welding, the
// gift-wrapped hull, the edges, the centroid) so that it agrees with the
// library bit for bit. The area is what the centroid and the mass sums divide by.
struct PhysicsPolygonOutline {
    b2Vec2 vertices[b2_maxPolygonVertices];
    int count = 0;
    b2Vec2 centroid{0.0f, 0.0f};
    float area = 0.0f;
};
// False where one of the library's checks on the way would fail: too few or
// too many points, a hull that does not close within the corner limit, an edge
// of no length or an area of at most the library's epsilon.
bool PhysicsPolygonOutlineOf(const b2Vec2* points, int count, PhysicsPolygonOutline& outline);
// The area of a polygon's vertices as the library's mass sums make it.
float PhysicsPolygonArea(const b2Vec2* vertices, int count);

// The polygon set operation would pass all its checks on these points, and
// the outline has room over the smallest area the library takes.
bool PhysicsPolygonIsSound(const b2Vec2* points, int count);
// Consecutive chain points (and the closing pair of a loop) lie further apart
// than the library's weld distance; a chain needs 2 points, a loop 3.
bool PhysicsChainIsSound(const b2Vec2* points, int count, bool loop);

// A shape moved by a binding's offset is still one the library can copy onto a
// body and sum the mass of: rounding at far offsets can merge its points.
bool PhysicsShapeKeepsItsForm(const b2Shape* shape);

// The library recomputes a dynamic body's mass whenever its fixtures change
// and asserts that the rotational inertia about the centre of mass stays
// positive, which single precision breaks for shapes far from the body's
// origin. This repeats the library's sums for the body as it would be: with
// one fixture's density changed, one fixture removed, one shape added, and
// fixed rotation as given. True when the reset is safe (or not for a dynamic body).
struct PhysicsMassChange {
    const b2Fixture* changed = nullptr;
    float changedDensity = 0.0f;
    const b2Fixture* removed = nullptr;
    const b2Shape* added = nullptr;
    float addedDensity = 0.0f;
};
bool PhysicsMassResetIsSound(const b2Body* body, b2BodyType type, bool fixedRotation, const PhysicsMassChange& change);

// The running room's world, or null.
CPhysicsWorld* RunningPhysicsWorld();
