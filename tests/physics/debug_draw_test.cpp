// Both debug views drawn into a real context and read back: the world view
// draws what the script flags select, the body view one body's outline and
// the joints on it.
#include <functional>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "physics/physics_draw.h"

namespace physics_test {
namespace {

using test_support::GLWindow;

// At 10 pixels a metre: a 10 x 10 box centred on (32, 40) resting on a
// 60 x 10 ground centred on (32, 50), touching it, in a world without gravity.
class PhysicsDebugDraw : public PhysicsDrawTest {
protected:
    void SetUp() override
    {
        PhysicsDrawTest::SetUp();
        if (IsSkipped()) return;
        m_world = new CPhysicsWorld(0.1f, 30);
        m_world->SetGravity(0.0f, 0.0f);
        m_ground = new CPhysicsObject(m_world, Body(b2_staticBody, 3.2f, 5.0f, 3.0f, 0.5f), 0, 0, -1);
        m_box = new CPhysicsObject(m_world, Body(b2_dynamicBody, 3.2f, 4.0f, 0.5f, 0.5f), 0, 0, -1);
        m_world->GetWorld()->Step(1.0f / 30.0f, 10, 10);
    }

    void TearDown() override
    {
        if (!m_opened) return;
        delete m_box;
        delete m_ground;
        delete m_world;
        PhysicsDrawTest::TearDown();
    }

    b2Body* Body(b2BodyType type, float x, float y, float halfWidth, float halfHeight)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        b2Body* body = m_world->GetWorld()->CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(halfWidth, halfHeight);
        SetFixtureBits(body->CreateFixture(&box, type == b2_dynamicBody ? 1.0f : 0.0f), 1, 1);
        return body;
    }

    // The window after the drawing, cleared to black first.
    std::vector<uint32_t> Drawn(const std::function<void()>& draw)
    {
        Draw(draw);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < GLWindow::kHeight; ++y)
            for (int x = 0; x < GLWindow::kWidth; ++x) pixels.push_back(GLWindow::Rgb(x, y));
        return pixels;
    }

    static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) { return pixels[y * GLWindow::kWidth + x]; }

    CPhysicsWorld* m_world = nullptr;
    CPhysicsObject* m_ground = nullptr;
    CPhysicsObject* m_box = nullptr;
};

TEST_F(PhysicsDebugDraw, WorldViewDrawsWhatTheFlagsSelect)
{
    ASSERT_NE(m_world->GetWorld()->GetContactList(), nullptr);
    ASSERT_TRUE(m_world->GetWorld()->GetContactList()->IsTouching());
    // The contact pair's colour (0.3, 0.9, 0.9) at 256 a unit.
    constexpr uint32_t kPairColour = 76u | 230u << 8 | 230u << 16;
    struct Case {
        unsigned flags;
        bool shapes;  // the box's inside is filled
        bool pair;    // only the pair's line, from box centre to ground centre
    } const kCases[] = {
        {0, false, false}, {16, false, false}, {32, false, false}, {16 | 32 | 128, false, false},
        {1, true, false},  {64, false, true},
    };
    for (const Case& c : kCases) {
        const std::vector<uint32_t> pixels = Drawn([&] { m_world->DebugRender(c.flags); });
        int drawn = 0, pairColoured = 0, outsideThePair = 0;
        for (int y = 0; y < GLWindow::kHeight; ++y)
            for (int x = 0; x < GLWindow::kWidth; ++x) {
                const uint32_t rgb = At(pixels, x, y);
                if (rgb == 0) continue;
                ++drawn;
                if (rgb == kPairColour) ++pairColoured;
                if (x < 31 || x > 33 || y < 39 || y > 51) ++outsideThePair;
            }
        if (!c.shapes && !c.pair) {
            EXPECT_EQ(drawn, 0) << c.flags;
        }
        if (c.shapes) {
            EXPECT_NE(At(pixels, 32, 42), 0u) << c.flags;
        }
        if (c.pair) {
            EXPECT_GE(pairColoured, 8) << c.flags;
            EXPECT_EQ(outsideThePair, 0) << c.flags;
        }
    }
}

TEST_F(PhysicsDebugDraw, BodyViewDrawsTheOutlineAndDistanceJointsButNotRopes)
{
    // Both joints run from the box's centre to 22 pixels left of it on the ground's body.
    struct Case {
        const char* kind;
        std::function<int()> make;
        bool line;
    } const kCases[] = {
        {"none", [] { return 0; }, false},
        {"distance", [&] { return m_world->CreateDistanceJoint(m_box, m_ground, 32, 40, 10, 40, false); }, true},
        {"rope", [&] { return m_world->CreateRopeJoint(m_box, m_ground, 32, 40, 10, 40, 30, false); }, false},
    };
    for (const Case& c : kCases) {
        const int joint = c.make();
        const std::vector<uint32_t> pixels = Drawn([&] {
            ZTHVL_draw_set_colour(0xFFFFFF);
            m_box->DebugRender(10.0f);
        });
        // The outline's top edge at y = 35; nothing inside it.
        int top = 0;
        for (int x = 28; x <= 36; ++x) top += At(pixels, x, 35) == 0xFFFFFF || At(pixels, x, 34) == 0xFFFFFF;
        EXPECT_EQ(top, 9) << c.kind;
        EXPECT_EQ(At(pixels, 32, 38), 0u) << c.kind;
        const bool line = At(pixels, 18, 39) != 0 || At(pixels, 18, 40) != 0;
        EXPECT_EQ(line, c.line) << c.kind;
        if (joint > 0) {
            EXPECT_TRUE(m_world->DeleteJoint(joint)) << c.kind;
        }
    }
}

}  // namespace
}  // namespace physics_test
