// Debug drawing: the world view (the library walks its world through the
// drawer) and the body view of one instance's body and its joints.
#include "Files/Physics/PhysicsDebugRender.h"

#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

// Turns physics shapes and joints in metres into line, triangle and ellipse calls in pixels. The
// world half receives points already placed in the world, scales them by the reciprocal of the
// world's m_scale and sets the draw colour itself. The body half takes its scale as an argument,
// turns and moves polygon vertices by the body's own transform, and draws in whatever colour is
// current. World drawing leaves its last colour set.
constexpr float kAxisLength = 0.4f;  // metres
constexpr int kRed = 255;
// Colours carry red in the lowest byte and blue in the third.
constexpr int kBlue = 0xff0000;

// The draw call wants a bounding box, so centre and radius become two corners.
void Ellipse(float cx, float cy, float r, bool outline) { GR_Draw_Ellipse(cx - r, cy - r, cx + r, cy + r, outline); }

}  // namespace

// A component of 0.5 becomes 128, and 0.9 becomes 230 after truncation.
uint32_t CPhysicsDebugRender::TranslateColour(const b2Color& colour)
{
    return GR_Draw_Create_Color(static_cast<int>(colour.r * 256.0f), static_cast<int>(colour.g * 256.0f),
                                static_cast<int>(colour.b * 256.0f));
}

// m_scale is metres per pixel: 0.1 gives 10 pixels per metre. It is read afresh on each call, so a
// changed scale shows at the next draw.
float CPhysicsDebugRender::PixelsPerMetre() const { return 1.0f / m_pWorld->m_scale; }

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour)
{
    ZTHVL_draw_set_colour(static_cast<int>(TranslateColour(colour)));
    const float k = PixelsPerMetre();
    for (int i = 1; i <= count && count >= 1; ++i) {
        const b2Vec2& a = v[i - 1];
        // The remainder closes the outline: with 4 vertices the last step, i = 4, joins v[3] to
        // v[0].
        const b2Vec2& b = v[i % count];
        GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour)
{
    ZTHVL_draw_set_colour(static_cast<int>(TranslateColour(colour)));
    if (count < 3) return;
    const float k = PixelsPerMetre();
    // A fan from v[0] makes count - 2 triangles, so 5 vertices give 3. It fills the outline
    // correctly only because the library's polygons are convex.
    for (int i = 2; i < count; ++i)
        GR_Draw_Triangle(v[0].x * k, v[0].y * k, v[i - 1].x * k, v[i - 1].y * k, v[i].x * k, v[i].y * k, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour)
{
    ZTHVL_draw_set_colour(static_cast<int>(TranslateColour(colour)));
    const float k = PixelsPerMetre();
    Ellipse(centre.x * k, centre.y * k, radius * k, true);
}

// The axis is ignored, so a filled circle does not show its rotation.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour)
{
    ZTHVL_draw_set_colour(static_cast<int>(TranslateColour(colour)));
    const float k = PixelsPerMetre();
    Ellipse(centre.x * k, centre.y * k, radius * k, false);
}

// Not an override of the library's drawer, so it has to be called directly. The alpha byte of each
// colour is not used.
void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float radius, const b2ParticleColor* colours, int count)
{
    const float k = PixelsPerMetre();
    for (int i = 0; i < count; ++i) {
        // Without colours the particles take the current draw colour.
        if (colours != nullptr) ZTHVL_draw_set_colour(static_cast<int>(GR_Draw_Create_Color(colours[i].r, colours[i].g, colours[i].b)));
        Ellipse(centres[i].x * k, centres[i].y * k, radius * k, true);
    }
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour)
{
    ZTHVL_draw_set_colour(static_cast<int>(TranslateColour(colour)));
    const float k = PixelsPerMetre();
    GR_Draw_Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf)
{
    const float k = PixelsPerMetre();
    const b2Vec2 p = xf.p;
    // The rotation's x axis is (c, s) and its y axis (-s, c). At angle 0 the red line runs along
    // +x and the blue along +y, each 0.4 metres long.
    const float c = xf.q.c, s = xf.q.s;
    ZTHVL_draw_set_colour(kRed);
    GR_Draw_Line(p.x * k, p.y * k, (p.x + kAxisLength * c) * k, (p.y + kAxisLength * s) * k);
    ZTHVL_draw_set_colour(kBlue);
    GR_Draw_Line(p.x * k, p.y * k, (p.x - kAxisLength * s) * k, (p.y + kAxisLength * c) * k);
}

void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float size, const b2Color& colour)
{
    // The library sizes points in screen pixels.
    ZTHVL_draw_set_colour(static_cast<int>(TranslateColour(colour)));
    const float k = PixelsPerMetre();
    // The size is a diameter and is not multiplied by k: size 10 gives a radius of 5 pixels at
    // every scale.
    Ellipse(p.x * k, p.y * k, size * 0.5f, false);
}

// ---------------------------------------------------------------------------
// The body view

void CPhysicsObject::DebugRender(float ppm)
{
    b2Body* body = m_pBody;
    if (body == nullptr) return;
    const b2Vec2 pos = body->GetPosition();
    const float a = body->GetAngle();
    const float c = std::cos(a), s = std::sin(a);
    for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        // Only polygons and circles are drawn; edge and chain fixtures leave nothing on screen.
        if (shape->GetType() == b2Shape::e_polygon) {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            const int n = polygon->m_count;
            // Rotates first, then moves. With a quarter turn and the body at (3, 4), the vertex
            // (1, 0) lands on (3, 5).
            auto place = [&](const b2Vec2& v) { return b2Vec2(v.x * c - v.y * s + pos.x, v.x * s + v.y * c + pos.y); };
            for (int i = 1; i <= n; ++i) {
                const b2Vec2 p = place(polygon->m_vertices[i - 1]);
                const b2Vec2 q = place(polygon->m_vertices[i % n]);
                GR_Draw_Line(p.x * ppm, p.y * ppm, q.x * ppm, q.y * ppm);
            }
        } else if (shape->GetType() == b2Shape::e_circle) {
            // Around the body's origin: the circle's own offset is not drawn.
            Ellipse(pos.x * ppm, pos.y * ppm, shape->m_radius * ppm, true);
        }
    }
    // The list holds each joint attached to this body, so a joint between two bodies is drawn
    // again when the other body is rendered.
    for (b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next) {
        b2Joint* joint = edge->joint;
        const b2Vec2 anchorA = joint->GetAnchorA();
        const float ax = anchorA.x * ppm, ay = anchorA.y * ppm;
        switch (joint->GetType()) {
        case e_revoluteJoint:
            // The cross is 4 pixels wide at any scale, because the offsets are added after
            // scaling.
            GR_Draw_Line(ax - 2.0f, ay - 2.0f, ax + 2.0f, ay + 2.0f);
            GR_Draw_Line(ax - 2.0f, ay + 2.0f, ax + 2.0f, ay - 2.0f);
            break;
        // The line ends at the rendered body's origin, so it differs depending on which of the two
        // bodies is drawn.
        case e_prismaticJoint: GR_Draw_Line(ax, ay, pos.x * ppm, pos.y * ppm); break;
        case e_distanceJoint: {
            // A rope is a distance joint to the library only.
            const CPhysicsJoint* record = CPhysicsJointFactory::FindJoint(joint);
            // A joint with no record is treated as a plain distance joint and drawn.
            if (record != nullptr && record->m_kind == ePhysicsJoint_Rope) break;
            const b2Vec2 b = joint->GetAnchorB();
            GR_Draw_Line(ax, ay, b.x * ppm, b.y * ppm);
            break;
        }
        case e_pulleyJoint: {
            auto* pulley = static_cast<b2PulleyJoint*>(joint);
            const b2Vec2 ga = pulley->GetGroundAnchorA(), gb = pulley->GetGroundAnchorB();
            // Each body draws the rope on its own side, from its anchor up to its ground anchor.
            // The line between the ground anchors is drawn from both sides.
            if (joint->GetBodyA() == body) {
                GR_Draw_Line(ax, ay, ga.x * ppm, ga.y * ppm);
            } else {
                const b2Vec2 b = joint->GetAnchorB();
                GR_Draw_Line(b.x * ppm, b.y * ppm, gb.x * ppm, gb.y * ppm);
            }
            GR_Draw_Line(ga.x * ppm, ga.y * ppm, gb.x * ppm, gb.y * ppm);
            break;
        }
        default: break;
        }
    }
}
