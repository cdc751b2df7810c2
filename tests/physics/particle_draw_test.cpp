// Particles drawn with a sprite frame into a real context and read back:
// which particles are selected by flags and category, where the quads land
// unturned and turned, and how the vertices are requested from the batch.
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "physics/physics_draw.h"

namespace physics_test {
namespace {

using test_support::GLWindow;

constexpr uint32_t kRed = 0x0000FF;

// A world of one pixel a metre and a one-frame sprite whose frame is a white
// texel stretched over 4 x 4 pixels, its origin at the frame's top-left.
class ParticleDraw : public PhysicsDrawTest {
protected:
    void SetUp() override
    {
        PhysicsDrawTest::SetUp();
        if (IsSkipped()) return;
        const uint32_t white = 0xFFFFFFFF;
        m_texture = GR_Texture_Create_And_Fill(1, 1, &white, 4);
        m_entry = {0, 0, 1, 1, 0, 0, 4, 4, 4, 4, int16_t(m_texture)};
        m_entries[0] = &m_entry;
        m_sprite.m_ppTPE = m_entries;
        m_sprite.m_numTPE = 1;
        m_sprite.m_numFrames = 1;
        m_world = new CPhysicsWorld(1.0f, 30);
    }

    void TearDown() override
    {
        if (!m_opened) return;
        delete m_world;
        m_sprite.m_ppTPE = nullptr;
        m_sprite.m_numTPE = m_sprite.m_numFrames = 0;
        GR_Texture_Free(m_texture);
        PhysicsDrawTest::TearDown();
    }

    int m_texture = -1;
    ZTTPageEntry m_entry{};
    ZTTPageEntry* m_entries[1] = {};
    CSprite m_sprite;
    CPhysicsWorld* m_world = nullptr;
};

TEST_F(ParticleDraw, FlagsAndCategorySelectWhatIsDrawn)
{
    m_world->CreateParticle(0, 8, 8, 0, 0, kRed, 1, 7);   // flags 0: whatever the flags argument
    m_world->CreateParticle(4, 24, 8, 0, 0, kRed, 1, 3);  // flags 4
    struct Case {
        unsigned flags;
        int category;
        bool first, second;
    } const kCases[] = {
        {2, 0, true, false}, {4, 0, true, true}, {5, 0, true, true}, {4, 3, false, true}, {4, 7, true, false},
    };
    for (const Case& c : kCases) {
        Draw([&] { m_world->DrawParticles(c.flags, c.category, &m_sprite, 0); });
        EXPECT_EQ(GLWindow::Rgb(10, 10), c.first ? kRed : 0u) << c.flags << " " << c.category;
        EXPECT_EQ(GLWindow::Rgb(26, 10), c.second ? kRed : 0u) << c.flags << " " << c.category;
        // The quad covers [8, 12) x [8, 12) only.
        EXPECT_EQ(GLWindow::Rgb(13, 10), 0u);
        EXPECT_EQ(GLWindow::Rgb(10, 13), 0u);
    }
    // Nothing selected, or a frame without a texture: nothing drawn.
    m_entry.textureId = -1;
    Draw([&] { m_world->DrawParticles(4, 0, &m_sprite, 0); });
    EXPECT_EQ(GLWindow::Rgb(10, 10), 0u);
}

TEST_F(ParticleDraw, ExtScalesTurnsAndColoursAllAlike)
{
    m_world->CreateParticle(0, 20, 40, 0, 0, kRed, 1, 0);
    struct Case {
        float angle;
        int x, y;        // a pixel inside the quad
        int outX, outY;  // a pixel inside only the other placement
    } const kCases[] = {
        // 12 x 4 to the right and below the particle, unturned below the threshold.
        {0.0005f, 30, 42, 22, 30},
        // Turned a quarter counter-clockwise: 4 wide, 12 up.
        {1.5707964f, 22, 30, 30, 42},
    };
    for (const Case& c : kCases) {
        Draw([&] { m_world->DrawParticlesExt(0, 0, &m_sprite, 0, 3, 1, c.angle, 0x00FF00, 1); });
        EXPECT_EQ(GLWindow::Rgb(c.x, c.y), 0x00FF00u) << c.angle;
        EXPECT_EQ(GLWindow::Rgb(c.outX, c.outY), 0u) << c.angle;
    }
}

TEST_F(ParticleDraw, ManyParticlesAreRequestedWithinTheBatchLimit)
{
    constexpr int kCount = 3000;
    for (int i = 0; i < kCount; ++i) m_world->CreateParticle(0, float(i % 60), float(i / 60), 0, 0, kRed, 1, 0);
    // A first draw grows the batch buffer to hold a whole request.
    Draw([&] { m_world->DrawParticles(0, 0, &m_sprite, 0); });
    m_window.Reset(0xFF000000);
    const int most = Graphics::GetMaxDynamicVertexCount() / 6 * 6;
    ASSERT_EQ(most, 16380);
    Texture* texture = GR_Texture_Get(m_texture, false, false, false, true)->texture;
    // An open batch of the same key, with room for the first request but not for both.
    std::memset(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 3), 0, 3 * sizeof(SVertexXYZCUV));
    const int open = g_maxSrcVerts - 3 - most - 6;
    ASSERT_GE(open, 3);
    std::memset(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, open - 3), 0,
                size_t(open - 3) * sizeof(SVertexXYZCUV));
    ASSERT_EQ(g_CurrentVertexCount, open);
    m_world->DrawParticles(0, 0, &m_sprite, 0);
    // The first request joined the open batch, the second started the next.
    EXPECT_EQ(g_CurrentVertexCount, 6 * kCount - most);
    const auto* first = reinterpret_cast<const SVertexXYZCUV*>(SrcVerts);
    const int next = most / 6;
    EXPECT_FLOAT_EQ(first[0].x, float(next % 60));
    EXPECT_FLOAT_EQ(first[0].y, float(next / 60));
    EXPECT_EQ(first[0].colour, 0xFF0000FFu);
    Graphics::Flush();
}

}  // namespace
}  // namespace physics_test
