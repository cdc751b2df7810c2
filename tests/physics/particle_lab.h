// A bare physics library world with its particles, for the particle tests
// that step the solver alone.
#pragma once

#include <cmath>

#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Box2D.h"

namespace particle_lab {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kRadius = 0.1f;

// A bare library world with its particles, radius 0.1 metres (groups spaced 0.15).
struct Lab {
    explicit Lab(float gravity) : world(b2Vec2(0.0f, gravity)), system(&world) { system.SetParticleRadius(kRadius); }

    b2Body* Box(float x, float y, float hw, float hh, float angle = 0.0f)
    {
        b2BodyDef def;
        def.position.Set(x, y);
        def.angle = angle;
        b2Body* body = world.CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(hw, hh);
        body->CreateFixture(&shape, 0.0f);
        return body;
    }

    CPhysicsParticleGroup* Block(float x, float y, float hw, float hh, uint32_t flags, uint32_t groupFlags = 0,
                                 ParticleVec velocity = {0, 0}, float spin = 0.0f, ParticleColour colour = {})
    {
        b2PolygonShape shape;
        shape.SetAsBox(hw, hh);
        ParticleGroupDef def;
        def.flags = flags;
        def.groupFlags = groupFlags;
        def.position = {x, y};
        def.linearVelocity = velocity;
        def.angularVelocity = spin;
        def.colour = colour;
        def.shape = &shape;
        return system.CreateGroup(def);
    }

    void Step(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            world.Step(kDt, 8, 3);
            system.Step(kDt);
        }
    }

    ParticleVec P(int i) const { return system.Positions()[i]; }

    // Extent of particles [first, last) along x and y.
    float Span(int first, int last, bool alongY) const
    {
        float lo = INFINITY, hi = -INFINITY;
        for (int i = first; i < last; ++i) {
            const float v = alongY ? P(i).y : P(i).x;
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
        return hi - lo;
    }

    // The farthest particle of [first, last) from their centre.
    float Reach(int first, int last) const
    {
        float cx = 0, cy = 0;
        for (int i = first; i < last; ++i) cx += P(i).x, cy += P(i).y;
        cx /= float(last - first), cy /= float(last - first);
        float most = 0;
        for (int i = first; i < last; ++i) most = std::fmax(most, std::hypot(P(i).x - cx, P(i).y - cy));
        return most;
    }

    b2World world;
    CPhysicsParticleSystem system;
};

}  // namespace particle_lab
