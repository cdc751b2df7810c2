// The drawer the physics library calls back while it walks its world for the
// world's debug view; every coordinate arrives in metres and is drawn in room pixels.
#pragma once

#include <cstdint>

#include "Files/Physics/Physics_Box2D.h"

class CPhysicsWorld;

// A particle's colour: red, green, blue, alpha bytes.
struct b2ParticleColor {
    uint8_t r, g, b, a;
};

class CPhysicsDebugRender : public b2Draw {
public:
    explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_pWorld(world) {}

    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawParticles(const b2Vec2* centres, float radius, const b2ParticleColor* colours, int count);
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

    // The engine colour: each component times 256, truncated, low 8 bits kept.
    static uint32_t TranslateColour(const b2Color& colour);

private:
    float PixelsPerMetre() const;

    CPhysicsWorld* m_pWorld;
};
