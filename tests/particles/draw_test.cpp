// Particles drawn on the offscreen context: the built-in shape quad, blend
// switching within a pass, draw order, depth selection, sprite frames and
// shapes supplied by the game's embedded images.
#include <cstdlib>

#include "../rendering/device_fixture.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Platform/RomDisk.h"
#include "particles_fixture.h"
#include "sprites/sprites_fixture.h"

namespace particles_test {
namespace {

// Colours hold red in the lowest byte, then green, then blue, so 0x0000FF is red and 0xFF0000 is
// blue. Rgb() results are compared in this form.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;
constexpr int kSquare = 2;

// Gives each test freshly initialised particle tables and textures on top of the device that
// DeviceTest opens. Particle state is global, so whatever SetUp makes or changes must be undone in
// TearDown, or it would leak into the next test.
class ParticleDrawing : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Without an open device nothing below is set up; TearDown tests the same flag, so it
        // releases only what was made.
        if (!s_open) return;
        // The flag is global: it is kept here and put back in TearDown, so that tests running
        // later in the same process see the value they expect.
        m_savedVarnel = g_isVarnel;
        g_isVarnel = false;
        INITIALIZE_Particle_Main();
        InitRandom(kSeed);
        RomDisk::Init(g_RomDisk);
        Part_CreateTextures();
    }

    void TearDown() override
    {
        if (s_open) {
            // Batched quads go out first, while the textures they were drawn with still exist.
            Graphics::Flush();
            INITIALIZE_Particle_Main();
            Part_FreeTextures();
            FINALIZE_Graphics_EmbeddedImage();
            // The list's array is freed by hand, so the list itself is then replaced by an empty
            // one; otherwise the next test would start with a pointer to freed memory.
            MemoryManager::Free(g_ParticleDepthChange.m_pItems);
            g_ParticleDepthChange = CParticleDepthList();
            g_isVarnel = m_savedVarnel;
        }
        // The base class goes last, after the textures and images made on its device have been
        // released.
        DeviceTest::TearDown();
    }

    // A type of the shape in one colour, size and alpha, never moving.
    static int Type(int shape, uint32_t colour, float size = 0.25f, float alpha = 1.0f, bool additive = false)
    {
        const int type = ParticleType_Create();
        ParticleType_Shape(type, shape);
        ParticleType_Color1(type, colour);
        // Equal minimum and maximum with no growth or wobble give exactly this size, which the
        // pixel positions in the tests depend on.
        ParticleType_Size(type, size, size, 0, 0);
        ParticleType_Alpha1(type, alpha);
        ParticleType_Blend(type, additive);
        return type;
    }

    static bool Near(uint32_t a, uint32_t b)
    {
        // Compares the three colour bytes one by one and ignores the top byte. A difference of 2
        // passes, which absorbs the rounding of half-transparent blending: 0x7F7F00 is near
        // 0x808000, 0x7C8000 is not.
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
        return true;
    }

    bool m_savedVarnel = false;
};

TEST_F(ParticleDrawing, StartUpMakesTheShapeCursorAndFlatTextures)
{
    for (int shape = 0; shape < PARTICLE_SHAPES; ++shape) {
        ASSERT_NE(g_ParticleTextures[shape], nullptr) << shape;
        EXPECT_EQ(g_ParticleTextures[shape]->m_Width, 64);
        EXPECT_EQ(g_ParticleTextures[shape]->m_Height, 64);
    }
    ASSERT_NE(g_pFlatTexture, nullptr);
    EXPECT_EQ(g_ParticleTextures[PARTICLE_FLAT_TEXTURE], g_pFlatTexture);
    EXPECT_EQ(g_pFlatTexture->m_Width, 64);
    EXPECT_EQ(g_pFlatTexture->m_EncodedLength, 16400u);
    ASSERT_NE(g_MouseCursor, nullptr);
    EXPECT_EQ(g_MouseCursor->m_Width, 32);
    EXPECT_EQ(g_ParticleTextures[15], nullptr);
}

TEST_F(ParticleDrawing, AShapeQuadCovers64By64PixelsCentredOnTheTruncatedPosition)
{
    // The square's texture swapped for the flat one, whose every texel is opaque.
    Texture* square = g_ParticleTextures[kSquare];
    g_ParticleTextures[kSquare] = g_pFlatTexture;
    const int type = Type(kSquare, kWhite, 1.0f);
    struct Case {
        float x, y;
        int left, top;  // first covered pixel
    };
    // 40.7 truncates to 40 and the quad reaches 32 pixels to each side, so it starts at 8;
    // rounding would give 9. Likewise 24.9 becomes 24, which starts at -8 and ends before 56.
    // Pixel 32 lies inside both spans, so it serves as the middle for probing every edge.
    for (const Case& c : {Case{40.7f, 40.3f, 8, 8}, Case{24.9f, 24.2f, -8, -8}}) {
        GR_Draw_Clear(0xFF000000);
        const int system = OneParticle(type, c.x, c.y);
        ParticleSystem_Draw(system);
        const int right = c.left + 64, bottom = c.top + 64, mid = 32;
        // Each edge pixel lit and its outer neighbour dark, where they are on the window.
        auto expect = [&](int x, int y, uint32_t colour) {
            if (x < 0 || x >= kSize || y < 0 || y >= kSize) return;
            EXPECT_EQ(Rgb(x, y), colour) << c.x << ": " << x << "," << y;
        };
        expect(c.left, mid, kWhite);
        expect(c.left - 1, mid, 0);
        expect(right - 1, mid, kWhite);
        expect(right, mid, 0);
        expect(mid, c.top, kWhite);
        expect(mid, c.top - 1, 0);
        expect(mid, bottom - 1, kWhite);
        expect(mid, bottom, 0);
        ParticleSystem_Destroy(system);
    }
    // Each texture returns to its own slot before TearDown frees them. The checks above are
    // EXPECTs, which do not leave the function, so this runs even when one fails.
    g_ParticleTextures[kSquare] = square;
}

TEST_F(ParticleDrawing, TheQuadsVerticesCarryColourAlphaAndTurn)
{
    const int type = Type(kSquare, 0x123456, 0.5f, 0.5f);
    ParticleType_Orientation(type, 90, 90, 0, 0, false);
    const int system = OneParticle(type, 10.9f, 20.5f);
    // The system's offset is added to the particle's position: 10.9 + 5 truncates to 15, and 20.5
    // to 20. At size 0.5 the 64-pixel quad reaches 16 pixels each way from there.
    ParticleSystem_Position(system, 5, 0);
    // Empties the batch, so that the vertices read back below are those of this one quad.
    Graphics::Flush();
    GR_3D_Set_Depth(7);
    ParticleSystem_Draw(system);
    const std::vector<SVertexXYZCUV> v = Batch();
    // Two triangles of three vertices, which repeat the two corners on their shared diagonal.
    // ASSERT, because the loop indexes all six.
    ASSERT_EQ(v.size(), 6u);
    // At 90 degrees a corner (dx, dy) lands at (x + dy, y - dx): the top-left corner at the bottom-left.
    const float expected[6][4] = {{15 - 16, 20 + 16, 0, 0}, {15 - 16, 20 - 16, 1, 0}, {15 + 16, 20 - 16, 1, 1},
                                  {15 + 16, 20 - 16, 1, 1}, {15 + 16, 20 + 16, 0, 1}, {15 - 16, 20 + 16, 0, 0}};
    // Traced for the first corner, (-16, -16): x is 15 - 16 = -1 and y is 20 + 16 = 36, with
    // texture coordinates still (0, 0). The turn moves the corners but not their coordinates.
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].x, expected[i][0], 1e-4) << i;
        EXPECT_NEAR(v[i].y, expected[i][1], 1e-4) << i;
        EXPECT_EQ(v[i].u, expected[i][2]);
        EXPECT_EQ(v[i].v, expected[i][3]);
        // Alpha 0.5 becomes 127.5 of 255, truncated to 0x7F in the top byte.
        EXPECT_EQ(v[i].colour, 0x7F123456u);
        EXPECT_EQ(v[i].z, 7.0f);
    }
    // The quad leaves the batch before the global depth goes back to 0 for later tests.
    Graphics::Flush();
    GR_3D_Set_Depth(0);
}

TEST_F(ParticleDrawing, APassSwitchesBlendingOnlyOnChangeAndEndsNormal)
{
    GR_Draw_Clear(0xFFFF0000);
    const int additive = Type(kSquare, kGreen, 0.25f, 1.0f, true);
    const int normal = Type(kSquare, kGreen, 0.25f, 0.5f);
    const int system = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(system, 16, 16, additive, 1);
    ParticleSystem_Particles_Create(system, 48, 16, normal, 1);
    ParticleSystem_Draw(system);
    // Over the blue background, additive green keeps the blue whole and gives 0xFFFF00, while the
    // normal particle at half alpha mixes the two to about 0x808000. Both come from one pass, so
    // blending must have switched between them.
    EXPECT_EQ(Rgb(16, 16), kGreen | kBlue);
    EXPECT_TRUE(Near(Rgb(48, 16), 0x808000)) << std::hex << Rgb(48, 16);

    // A particle without life stops the pass after an additive one; blending is normal after it.
    const int dead = Type(kSquare, kRed);
    ParticleType_Life(dead, 0, 0);
    const int stopped = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(stopped, 16, 48, additive, 1);
    ParticleSystem_Particles_Create(stopped, 32, 48, dead, 1);
    ParticleSystem_Particles_Create(stopped, 48, 48, normal, 1);
    ParticleSystem_Draw(stopped);
    // Blue is the untouched background: neither the lifeless particle nor the one created after it
    // was drawn.
    EXPECT_EQ(Rgb(32, 48), kBlue);
    EXPECT_EQ(Rgb(48, 48), kBlue);
    // Draws at the spot the stopped pass never reached. Had blending stayed additive, the blue
    // byte would remain 0xFF instead of falling to about 0x80.
    const int after = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(after, 48, 48, normal, 1);
    ParticleSystem_Draw(after);
    EXPECT_TRUE(Near(Rgb(48, 48), 0x808000)) << std::hex << Rgb(48, 48);
}

TEST_F(ParticleDrawing, DrawOrderPutsTheNewestOrTheOldestOnTop)
{
    const int red = Type(kSquare, kRed), green = Type(kSquare, kGreen);
    const int system = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(system, 32, 32, red, 1);
    ParticleSystem_Particles_Create(system, 32, 32, green, 1);
    ParticleSystem_Draw(system);
    EXPECT_EQ(Rgb(32, 32), kGreen);
    // With false the particles are drawn from newest to oldest, so red lands last. No clear is
    // needed, since the opaque centre pixel is simply painted over.
    ParticleSystem_DrawOrder(system, false);
    ParticleSystem_Draw(system);
    EXPECT_EQ(Rgb(32, 32), kRed);
}

TEST_F(ParticleDrawing, DepthsSelectTheSystemsToDraw)
{
    // With no systems, -1e9 is the answer; NextDepth returns it too when nothing lies lower.
    EXPECT_EQ(ParticleSystem_LargestDepth(), -1e9f);
    const int red = Type(kSquare, kRed), green = Type(kSquare, kGreen), blue = Type(kSquare, kBlue);
    const int chosen = OneParticle(red, 16, 32), beyond = OneParticle(green, 48, 32), hidden = OneParticle(blue, 32, 16);
    // This system holds no particles, yet its depth still counts in the walk below.
    const int low = ParticleSystem_Create(-1, true);
    ParticleSystem_Depth(chosen, 10.005f);
    ParticleSystem_Depth(beyond, 10.02f);
    ParticleSystem_Depth(hidden, 10.0f);
    ParticleSystem_Depth(low, 5.0f);
    ParticleSystem_AutomaticDraw(hidden, false);
    EXPECT_EQ(ParticleSystem_LargestDepth(), 10.02f);
    EXPECT_EQ(ParticleSystem_NextDepth(10.02f), 10.005f);
    // Skips 10.0, the depth of the system whose automatic drawing is off.
    EXPECT_EQ(ParticleSystem_NextDepth(10.005f), 5.0f);
    EXPECT_EQ(ParticleSystem_NextDepth(5.0f), -1e9f);

    // Depths match within a tolerance: 10.005 counts as 10, while 10.02 does not. The system at
    // exactly 10.0 stays out because its automatic drawing is off.
    ParticleSystem_DrawDepth(10);
    EXPECT_EQ(Rgb(16, 32), kRed);
    EXPECT_EQ(Rgb(48, 32), 0u);
    EXPECT_EQ(Rgb(32, 16), 0u);
    // Automatic drawing off: only the explicit draw shows it.
    ParticleSystem_AutoDraw(hidden);
    EXPECT_EQ(Rgb(32, 16), 0u);
    ParticleSystem_Draw(hidden);
    EXPECT_EQ(Rgb(32, 16), kBlue);
}

TEST_F(ParticleDrawing, SpriteParticlesShowTheFrameOfTheirAge)
{
    using namespace sprites_test;
    gamedata::GameDataWriter w;
    w.sprites.push_back(MakeSprite(w, "spr_five", {Solid(8, 8, 'r'), Solid(8, 8, 'g'), Solid(8, 8, 'b'),
                                                   Solid(8, 8, 'y'), Solid(8, 8, '#')}));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    struct Case {
        const char* name;
        bool animate, stretch;
        int age, life;
        uint32_t colour;
    };
    // Five frames: red, green, blue, yellow and '#'. By age, the frame is the age modulo 5, so 6
    // shows frame 1, green. Stretched, it is age * 5 / life, truncated: 4 of 10 gives frame 2,
    // blue, and 7 of 10 gives 3.5, so frame 3, yellow.
    const Case cases[] = {
        {"still", false, false, 3, 10, kRed},
        {"by age", true, false, 2, 10, kBlue},
        {"by age, wrapping", true, false, 6, 10, kGreen},
        {"spread over the life", true, true, 4, 10, kBlue},
        {"spread, later", true, true, 7, 10, 0x00FFFF},
    };
    for (const Case& c : cases) {
        const int type = ParticleType_Create();
        ParticleType_Sprite(type, 0, c.animate, c.stretch, false);
        const int system = OneParticle(type, 20, 20);
        RParticle* p = ParticleSystem_Data(system)->particles[0];
        // Age and life are written straight into the particle, so the frame follows from these
        // numbers without stepping the system.
        p->age = c.age;
        p->life = c.life;
        GR_Draw_Clear(0xFF000000);
        ParticleSystem_Draw(system);
        EXPECT_EQ(Rgb(24, 24), c.colour) << c.name;
        ParticleSystem_Destroy(system);
    }
}

TEST_F(ParticleDrawing, AnEmbeddedImageWhoseNameHoldsTheShapesNameIsDrawnCentred)
{
    using namespace sprites_test;
    gamedata::GameDataWriter w;
    const int32_t entry = AddFrames(w, {Solid(64, 64, 'r')});
    w.embeddedImages.push_back({"pt_shape_star_big", uint32_t(entry)});
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    // A name that merely contains the shape's name fills that shape's slot, 4; the other slot
    // checked stays null.
    ASSERT_NE(g_ParticleImages[4], nullptr);
    EXPECT_EQ(g_ParticleImages[0], nullptr);
    // White leaves the image's own red untinted.
    const int star = Type(4, kWhite, 1.0f);
    const int system = OneParticle(star, 40, 40);
    ParticleSystem_Draw(system);
    // The 64-pixel image centred on 40 begins at 40 - 32 = 8, so pixel 7 stays dark on both axes.
    EXPECT_EQ(Rgb(8, 40), kRed);
    EXPECT_EQ(Rgb(7, 40), 0u);
    EXPECT_EQ(Rgb(40, 8), kRed);
    EXPECT_EQ(Rgb(40, 7), 0u);
}

}  // namespace
}  // namespace particles_test
