// Clears of depth and stencil held until something reads them, on the real
// device: each sequence leaves depth or stencil written, clears them whole,
// then reads them in one of the ways a game can. What it shows must be the
// same with holding on and off, and must differ from what it shows when the
// clear leaves depth and stencil as they were (else the case would not read
// them).
#include <functional>
#include <vector>

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/HeldClearsM.h"
#include "surface_fixture.h"

namespace held_clears_test {

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00;
// Depths drawn at: the nearer is written first, the farther drawn over it.
constexpr float kNear = -100.0f, kFar = 100.0f;
constexpr int kComparisonLess = 2, kComparisonEqual = 3, kComparisonAlways = 8, kStencilReplace = 3;

class HeldClearsTest : public SurfaceDeviceTest {
protected:
    void TearDown() override
    {
        if (s_open) {
            HeldClears::SendAll();
            HeldClears::g_Enabled = true;
            g_States.Reset();
            g_States.Force();
        }
        SurfaceDeviceTest::TearDown();
    }

    static void Square(int x0, int y0, int x1, int y1, float z, uint32_t colour)
    {
        GR_3D_Set_Depth(z);
        GR_Draw_Rectangle_Ext(float(x0), float(y0), float(x1), float(y1), colour, colour, colour, colour, false);
        Graphics::Flush();
        GR_3D_Set_Depth(0);
    }

    // Depth kNear over the left half, stencil 1 there.
    static void WriteLeftHalf()
    {
        g_States.SetRenderState(eRS_ZEnable, 1);
        g_States.SetRenderState(eRS_ZWriteEnable, 1);
        g_States.SetRenderState(eRS_ZFunc, kComparisonAlways);
        g_States.SetRenderState(eRS_StencilEnable, 1);
        g_States.SetRenderState(eRS_StencilFunc, kComparisonAlways);
        g_States.SetRenderState(eRS_StencilRef, 1);
        g_States.SetRenderState(eRS_StencilPass, kStencilReplace);
        Square(0, 0, kSize / 2 - 1, kSize - 1, kNear, kRed);
        g_States.SetRenderState(eRS_ZEnable, 0);
        g_States.SetRenderState(eRS_StencilEnable, 0);
        g_States.SetRenderState(eRS_StencilPass, 1);
        Graphics::Flush();
    }

    // The clear under test: all of the target, or its colour alone.
    static void ClearTarget(bool depthAndStencil)
    {
        Graphics::Clear(kBlack, 1.0f, 0, depthAndStencil ? eClear_All : eClear_Colour);
        if (depthAndStencil && HeldClears::g_Enabled) {
            EXPECT_GT(HeldClears::HeldCount(), 0) << "the clear was not held";
        }
    }

    // Green where depth lies beyond kFar.
    static void DepthTestedSquare()
    {
        g_States.SetRenderState(eRS_ZEnable, 1);
        g_States.SetRenderState(eRS_ZWriteEnable, 1);
        g_States.SetRenderState(eRS_ZFunc, kComparisonLess);
        Square(0, 0, kSize - 1, kSize - 1, kFar, kGreen);
        g_States.SetRenderState(eRS_ZEnable, 0);
        Graphics::Flush();
    }

    static std::vector<uint32_t> Window()
    {
        Graphics::Flush();
        std::vector<uint32_t> rgb;
        for (int y = 4; y < kSize; y += 16)
            for (int x = 4; x < kSize; x += 8) rgb.push_back(GR_D3D_GetPixel(x, y) & 0xFFFFFF);
        return rgb;
    }
};

struct Case {
    const char* name;
    // Draws, clearing with or without depth and stencil, and returns what it saw.
    std::function<std::vector<uint32_t>(bool depthAndStencil)> run;
};

TEST_F(HeldClearsTest, WhatReadsDepthOrStencilFindsThemCleared)
{
    const Case kCases[] = {
        {"a depth-tested draw",
         [](bool zs) {
             WriteLeftHalf();
             ClearTarget(zs);
             DepthTestedSquare();
             return Window();
         }},
        {"a stencil-tested draw",
         [](bool zs) {
             WriteLeftHalf();
             ClearTarget(zs);
             g_States.SetRenderState(eRS_StencilEnable, 1);
             g_States.SetRenderState(eRS_StencilFunc, kComparisonEqual);
             g_States.SetRenderState(eRS_StencilRef, 0);
             Square(0, 0, kSize - 1, kSize - 1, 0, kGreen);
             g_States.SetRenderState(eRS_StencilEnable, 0);
             return Window();
         }},
        {"a clear of part of depth after the whole one",
         [](bool zs) {
             WriteLeftHalf();
             ClearTarget(zs);
             gl.Enable(zgl::SCISSOR_TEST);
             gl.Scissor(kSize / 2, 0, kSize / 4, kSize);
             gl.ClearDepth(0.0);
             gl.Clear(zgl::DEPTH_BUFFER_BIT);
             gl.ClearDepth(1.0);
             GR_D3D_Set_View_Port(0, 0, kSize, kSize);
             DepthTestedSquare();
             return Window();
         }},
        {"a later whole clear replacing a held one",
         [](bool zs) {
             WriteLeftHalf();
             gl.ClearDepth(0.0);
             ClearTarget(zs);
             gl.ClearDepth(1.0);
             ClearTarget(zs);
             DepthTestedSquare();
             return Window();
         }},
        {"a depth read",
         [](bool zs) {
             WriteLeftHalf();
             ClearTarget(zs);
             Graphics::Flush();
             float depth[2] = {};
             gl.ReadPixels(4, 4, 1, 1, zgl::DEPTH_COMPONENT, zgl::FLOAT, &depth[0]);
             gl.ReadPixels(kSize - 4, 4, 1, 1, zgl::DEPTH_COMPONENT, zgl::FLOAT, &depth[1]);
             return std::vector<uint32_t>{uint32_t(depth[0] * 1e6f), uint32_t(depth[1] * 1e6f)};
         }},
        {"a depth test put back by the attribute stack",
         [](bool zs) {
             WriteLeftHalf();
             g_States.SetRenderState(eRS_ZEnable, 1);
             g_States.SetRenderState(eRS_ZFunc, kComparisonLess);
             Graphics::Flush();
             gl.PushAttrib(zgl::ALL_ATTRIB_BITS);
             gl.Disable(zgl::DEPTH_TEST);
             ClearTarget(zs);
             gl.PopAttrib();
             // The states think the test on, as it is again: nothing is sent.
             Square(0, 0, kSize - 1, kSize - 1, kFar, kGreen);
             g_States.SetRenderState(eRS_ZEnable, 0);
             return Window();
         }},
        {"a surface's clear sent while the window draws",
         [](bool zs) {
             const int surface = GR_Surface_Create(kSize, kSize, -1);
             EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
             WriteLeftHalf();
             ClearTarget(zs);
             EXPECT_TRUE(ZTHVL_surface_reset_target());
             // The window's draw sends the surface's clear, and must still land on the window.
             DepthTestedSquare();
             EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
             DepthTestedSquare();
             EXPECT_TRUE(ZTHVL_surface_reset_target());
             // Read once both are bound again, as the frame would next see them.
             std::vector<uint32_t> seen = Window();
             for (int x = 4; x < kSize; x += 8) seen.push_back(At(surface, x, 8) & 0xFFFFFF);
             GR_Surface_Free(surface, true);
             return seen;
         }},
    };
    if (gl.PushAttrib == nullptr) GTEST_SKIP() << "no attribute stack on this context";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeldClears::g_Enabled = false;
        GR_Draw_Clear(kBlack);
        const std::vector<uint32_t> uncleared = c.run(false);
        GR_Draw_Clear(kBlack);
        const std::vector<uint32_t> sent = c.run(true);
        HeldClears::g_Enabled = true;
        GR_Draw_Clear(kBlack);
        const std::vector<uint32_t> held = c.run(true);
        EXPECT_NE(sent, uncleared) << "the case does not read what the clear wrote";
        EXPECT_EQ(held, sent);
    }
}

// A frame that never tests depth or stencil leaves each target's clear held,
// one at a time however many frames clear it.
TEST_F(HeldClearsTest, FramesThatNeverTestDepthSendNoDepthClear)
{
    const int surface = GR_Surface_Create(kSize, kSize, -1);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
        GR_Draw_Clear(kBlack);
        Square(2, 2, 10, 10, 0, kRed);
        EXPECT_TRUE(ZTHVL_surface_reset_target());
        GR_Draw_Clear(kBlack);
        EXPECT_EQ(HeldClears::HeldCount(), 2) << "frame " << frame;
    }
    EXPECT_EQ(At(surface, 4, 4) & 0xFFFFFF, kRed & 0xFFFFFF);
    GR_Surface_Free(surface, true);
}

}  // namespace held_clears_test
