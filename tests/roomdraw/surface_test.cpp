// Surfaces drawn into and drawn to the window, the surface stack, and
// targets refused for sampling.
#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_Form.h"
#include "support/gl_window.h"

namespace {

constexpr int kSize = test_support::GLWindow::kWidth;

// A test that skips in SetUp still goes through TearDown, so m_open records whether there is a
// context and anything to release.
class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
        m_open = true;
        InitTextureResources();
        g_isVarnel = false;
        g_DeviceWidth = g_DeviceHeight = kSize;
        m_window.Reset(0xFF000000);
        // Port and area are the same size, so one drawing unit is one window pixel and the tests
        // can probe by plain coordinates.
        GR_D3D_Set_View_Port(0, 0, kSize, kSize);
        GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
    }

    void TearDown() override
    {
        if (!m_open) return;
        // Surfaces go first, then the texture resources, and the window last, because freeing
        // OpenGL objects needs its context.
        GR_Surface_FreeAll();
        FreeTextureResources();
        m_window.Close();
    }

    test_support::GLWindow m_window;
    bool m_open = false;
};

// The 32 x 32 surface is stretched over the 64-pixel window, doubling everything: the 16 x 8 red
// corner covers window pixels 0 to 31 across and 0 to 15 down. Were the surface upside down, red
// would land in rows 48 to 63 and the probe at (8, 4) would read green.
TEST_F(SurfaceTest, WhatIsDrawnIntoASurfaceReachesTheWindowUpright)
{
    const int surface = GR_Surface_Create(32, 32, -1);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
    EXPECT_EQ(g_RenderTargetActive, -1);
    GR_Draw_Rectangle_Ext(0, 0, 32, 32, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false);
    // Red is the low byte of a colour, so 0xFF0000FF is opaque red.
    GR_Draw_Rectangle_Ext(0, 0, 16, 8, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, false);
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(g_RenderTargetActive, 1);
    EXPECT_EQ(StackSP, 0);
    GR_Surface_DrawStretched(surface, 0, 0, kSize, kSize, 0xFFFFFF, 1.0f);
    Graphics::Flush();
    EXPECT_EQ(m_window.Rgb(8, 4), 0x0000FFu) << "the red corner stays at the top left";
    EXPECT_EQ(m_window.Rgb(48, 4), 0x00FF00u);
    EXPECT_EQ(m_window.Rgb(8, 40), 0x00FF00u);
}

TEST_F(SurfaceTest, TheStackNestsSeventeenDeepAndRefusesMore)
{
    const int surface = GR_Surface_Create(8, 8, -1);
    ZTErrorCapture capture;
    // Pushing the same surface each time still takes a level per call, so one surface is enough to
    // fill the stack.
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, surface)) << i;
    EXPECT_FALSE(ZTHVL_surface_set_target_ext(0, surface));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0],
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_FALSE(GR_Surface_Resize(surface, 16, 16)) << "a surface on the stack keeps its size";
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(ZTHVL_surface_reset_target());
    // All 17 pushes are already matched, so this extra pop fails and reports an error.
    EXPECT_FALSE(ZTHVL_surface_reset_target());
    EXPECT_EQ(capture.messages().back(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(ZTHVL_surface_get_target_ext(4), -1);

    const int texture = GR_Surface_Get_Texture(surface);
    // The same resize that was refused above succeeds once the stack is empty.
    EXPECT_TRUE(GR_Surface_Resize(surface, 16, 16));
    EXPECT_TRUE(GR_Surface_Exists(surface));
    EXPECT_EQ(GR_Surface_Get_Width(surface), 16);
    (void)texture;
    EXPECT_EQ(GR_Surface_Get_Width(surface + 100), -1);
}

TEST_F(SurfaceTest, ASurfaceOnAnyTargetSlotIsNotBoundForSampling)
{
    const int first = GR_Surface_Create(8, 8, -1);
    const int second = GR_Surface_Create(8, 8, -1);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, first));
    if (!ZTHVL_surface_set_target_ext(1, second)) GTEST_SKIP() << "one colour attachment on this host";
    for (const int surface : {first, second}) {
        SCOPED_TRACE(testing::Message() << "surface " << surface);
        Texture* t = GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface));
        ASSERT_NE(t, nullptr);
        // Slot 1 is emptied first, so the check below sees only what the next call did.
        Graphics::SetTexture(1, nullptr);
        Graphics::SetTexture(1, t);
        EXPECT_NE(_pLastTexture[1], t) << "a target is refused";
    }
    // A single reset releases both slots, so the second surface can be sampled again.
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    Texture* t = GR_Texture_Get_Surface(GR_Surface_Get_Texture(second));
    Graphics::SetTexture(1, t);
    EXPECT_EQ(_pLastTexture[1], t) << "no longer a target";
    Graphics::SetTexture(1, nullptr);
}

}  // namespace
