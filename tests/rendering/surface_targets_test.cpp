// The surface stack and the render-buffer stack under it, freeing surfaces
// that are targets, and every way a surface is drawn or copied out.
#include <functional>
#include <memory>
#include <string>

#include "Files/Platform/TBitmap.h"
#include "surface_fixture.h"

namespace {

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

using SurfaceTargets = SurfaceDeviceTest;

// Two stacks move at different rates here. A second set of the same surface adds a level to
// StackSP but none to the render-buffer stack, so resets have to match sets one for one, and just
// the outer reset binds the window again.
TEST_F(SurfaceTargets, SettingTheSlotZeroTargetAgainPushesButBindsNothing)
{
    const int a = GR_Surface_Create(8, 8, -1);
    const int levels = countRenderBufferStack();
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, a));
    const int bound = g_CurrentFrameBuffer;
    EXPECT_EQ(countRenderBufferStack(), levels + 1);
    EXPECT_EQ(topRenderBufferStack().frameBuffer, 0) << "a restore returns to the window";
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, a));
    EXPECT_EQ(StackSP, 2);
    EXPECT_EQ(countRenderBufferStack(), levels + 1);
    EXPECT_EQ(g_CurrentFrameBuffer, bound);
    // Flipped after the second set saved it, the flag shows whether the reset restores it: saved
    // as false, it is true here and must be false after the reset.
    CSprite::ms_ignoreCull = !CSprite::ms_ignoreCull;
    const bool flag = CSprite::ms_ignoreCull;
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(CSprite::ms_ignoreCull, !flag) << "the reset takes the saved flag back";
    EXPECT_EQ(ZTHVL_surface_get_target(), a);
    EXPECT_EQ(countRenderBufferStack(), levels + 1) << "nothing was restored";
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(ZTHVL_surface_get_target(), -1);
    EXPECT_EQ(countRenderBufferStack(), levels);
    EXPECT_EQ(g_CurrentFrameBuffer, 0);
}

TEST_F(SurfaceTargets, NothingSavedBelowTheBaseLevel)
{
    // One entry is saved when the test starts. Popping it leaves the stack empty, where the top
    // reads as frame buffer 0 with a size of -1 x -1 and a restore answers false.
    popRenderBufferStack();
    ASSERT_EQ(countRenderBufferStack(), 0);
    const RenderBufferEntry none = topRenderBufferStack();
    EXPECT_EQ(none.frameBuffer, 0);
    EXPECT_EQ(none.width, -1);
    EXPECT_EQ(none.height, -1);
    EXPECT_FALSE(Graphics::RestoreRenderTarget());
    pushRenderBufferStack();
    EXPECT_EQ(topRenderBufferStack().width, kSize);
}

TEST_F(SurfaceTargets, SlotOneComesBackAfterASlotZeroSetAndAReset)
{
    int32_t attachments = 1;
    gl.GetIntegerv(zgl::MAX_COLOR_ATTACHMENTS, &attachments);
    if (attachments < 2 || gl.DrawBuffers == nullptr) GTEST_SKIP() << "one colour attachment only";
    const int a = Filled(8, 8, 0xFF000000), x = Filled(8, 8, 0xFF000000), b = Filled(8, 8, 0xFF000000);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, a));
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(1, x));
    // The set of b must save slot 1 along with slot 0, since the reset after it has to bring back
    // both a and x.
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, b));
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(ZTHVL_surface_get_target(), a);
    EXPECT_EQ(ZTHVL_surface_get_target_ext(1), x);
    // Both targets take what is drawn now; the surface that was set and reset does not.
    GR_Draw_Rectangle_Ext(0, 0, 8, 8, kRed, kRed, kRed, kRed, false);
    // The rectangle waits in the batch, so it is sent while a and x are still the targets.
    Graphics::Flush();
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(ZTHVL_surface_get_target_ext(1), -1);
    EXPECT_EQ(At(a, 4, 4), kRed);
    EXPECT_EQ(At(x, 4, 4), kRed);
    EXPECT_EQ(At(b, 4, 4), 0xFF000000u);
}

TEST_F(SurfaceTargets, TheResetThatEmptiesTheStackInTheGuiZoneTakesTheGuiView)
{
    const int a = GR_Surface_Create(8, 8, -1);
    for (bool gui : {false, true}) {
        g_InGUI_Zone = gui;
        // A width of 20 is neither the surface's 8 nor the full kSize, so the value read after the
        // reset tells which view was put back: the saved one outside the GUI zone, the full-size
        // one inside it.
        GR_D3D_Set_View_Port(4, 4, 20, 20);
        ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, a));
        EXPECT_EQ(g_ViewPortW, 8);
        ASSERT_TRUE(ZTHVL_surface_reset_target());
        EXPECT_EQ(g_ViewPortW, gui ? kSize : 20) << (gui ? "in the GUI zone" : "outside it");
    }
}

TEST_F(SurfaceTargets, TheApplicationSurfaceGoesOnlyWithForce)
{
    const int app = GR_Surface_Create(8, 8, -1);
    g_ApplicationSurface = app;
    GR_Surface_Free(app, false);
    EXPECT_TRUE(GR_Surface_Exists(app));
    GR_Surface_Free(app, true);
    EXPECT_FALSE(GR_Surface_Exists(app));
    // Cleared so that a later surface that happened to get the same id would not be refused an
    // unforced free.
    g_ApplicationSurface = NO_APPLICATION_SURFACE;

    const int special = GR_Surface_Create_Special(8, 4, -1, 1);
    ASSERT_GE(special, 0);
    EXPECT_EQ(TextureOf(special)->m_Format, uint32_t(eTextureFormat_Special1));
    EXPECT_EQ(GR_Surface_Get_Height(special), 4);
    EXPECT_EQ(GR_Surface_Create_Special(8, 4, special + 50, 0), -1) << "an id without a record";

    const int kept = GR_Surface_Create(8, 8, -1);
    // This drops the texture and keeps the record: the texture id becomes -1 while the width stays
    // 8 and the surface still exists. An id without a record gives null.
    RSurface* record = _FreeSurfaceData(kept);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->textureId, -1);
    EXPECT_EQ(record->width, 8);
    EXPECT_TRUE(GR_Surface_Exists(kept));
    EXPECT_EQ(_FreeSurfaceData(kept + 50), nullptr);
}

// Freeing a surface takes it out of every slot and saved entry: no reset
// binds its frame buffer again, and unrelated entries stay where they are.
TEST_F(SurfaceTargets, AFreedTargetLeavesEverySlotAndSavedEntry)
{
    ZTErrorCapture errors;
    const int levels = countRenderBufferStack();

    // On slot 1 with nothing on slot 0.
    const int x = GR_Surface_Create(8, 8, -1);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(1, x));
    GR_Surface_Free(x, false);
    EXPECT_EQ(ZTHVL_surface_get_target_ext(1), -1);
    EXPECT_TRUE(errors.messages().empty()) << "no unbalanced reset";

    // On slot 1 under a slot-0 target: the slot-0 entry stays.
    const int a = Filled(8, 8, 0xFF000000), y = GR_Surface_Create(8, 8, -1);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, a));
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(1, y));
    GR_Surface_Free(y, false);
    // The one level left belongs to a. Freeing y clears slot 1 but must not pop that level, or a
    // would stop being the target.
    EXPECT_EQ(StackSP, 1);
    EXPECT_EQ(ZTHVL_surface_get_target(), a);
    GR_Draw_Rectangle_Ext(0, 0, 8, 8, kGreen, kGreen, kGreen, kGreen, false);
    Graphics::Flush();
    EXPECT_EQ(At(a, 1, 1), kGreen) << "the target draws without the freed attachment";
    ASSERT_TRUE(ZTHVL_surface_reset_target());

    // Saved deeper in the stack: the reset above it returns to the window.
    const int deep = GR_Surface_Create(8, 8, -1), top = GR_Surface_Create(8, 8, -1);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, deep));
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, top));
    // The entry saved when top was set names deep. The free turns that entry into the window and
    // its view but keeps the level, so two resets are still owed: the first leaves top, the second
    // takes StackSP to 0.
    GR_Surface_Free(deep, false);
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(ZTHVL_surface_get_target(), -1);
    EXPECT_EQ(g_CurrentFrameBuffer, 0);
    EXPECT_EQ(g_ViewPortW, kSize) << "with the view in force before the freed surface was set";
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    EXPECT_EQ(StackSP, 0);
    EXPECT_EQ(countRenderBufferStack(), levels);
    GR_Draw_Rectangle_Ext(0, 0, 4, 4, kBlue, kBlue, kBlue, kBlue, false);
    EXPECT_EQ(Rgb(1, 1), kBlue & 0xFFFFFF);

    // Set twice in a row and freed while it is the target.
    const int twice = GR_Surface_Create(8, 8, -1);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, twice));
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, twice));
    // Both levels belong to the surface that goes, so the free itself unwinds StackSP from 2 to 0
    // and binds the window; no reset follows.
    GR_Surface_Free(twice, false);
    EXPECT_EQ(StackSP, 0);
    EXPECT_EQ(g_CurrentFrameBuffer, 0);
    EXPECT_EQ(countRenderBufferStack(), levels);
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(SurfaceTargets, EachDrawFormPutsTheSurfaceWhereItSays)
{
    // 8 x 8: red on the left half, green on the right.
    const int s = Filled(8, 8, 0xFF000000);
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, s));
    GR_Draw_Rectangle_Ext(0, 0, 4, 8, kRed, kRed, kRed, kRed, false);
    GR_Draw_Rectangle_Ext(4, 0, 8, 8, kGreen, kGreen, kGreen, kGreen, false);
    ASSERT_TRUE(ZTHVL_surface_reset_target());
    const uint32_t red = kRed & 0xFFFFFF, green = kGreen & 0xFFFFFF;

    struct Probe {
        int x, y;
        uint32_t rgb;
    };
    struct Case {
        const char* form;
        std::function<void()> draw;
        std::vector<Probe> probes;
    };
    // Drawn at 10, the simple form has red in columns 10 to 13 and green in 14 to 17, so 19 is
    // outside. Scale 2 makes that 10 to 17 and 18 to 25. The 90 degree turn is counter-clockwise
    // about (20, 20), which puts red just above the pivot and green above that. A blue tint
    // multiplies red and green to black. Tiles repeat every 8 pixels, so 57 is red again (56 + 1)
    // and 13 green (8 + 5), while row 9 stays black without tiling down.
    const Case kCases[] = {
        {"simple", [&] { GR_Surface_DrawSimple(s, 10, 10); }, {{11, 11, red}, {15, 11, green}, {19, 11, 0}}},
        {"scaled", [&] { GR_Surface_Draw(s, 10, 10, 2, 2, 0, 0xFFFFFF, 1); }, {{11, 11, red}, {20, 20, green}, {27, 11, 0}}},
        {"turned", [&] { GR_Surface_Draw(s, 20, 20, 1, 1, 90, 0xFFFFFF, 1); }, {{21, 18, red}, {21, 13, green}}},
        {"tinted", [&] { GR_Surface_Draw(s, 10, 10, 1, 1, 0, 0xFF0000, 1); }, {{11, 11, 0}, {15, 11, 0}}},
        {"stretched", [&] { GR_Surface_DrawStretched(s, 10, 10, 16, 4, 0xFFFFFF, 1); },
         {{11, 11, red}, {25, 13, green}, {11, 15, 0}}},
        {"stretched flat", [&] { GR_Surface_DrawStretched(s, 10, 10, 0, 4, 0xFFFFFF, 1); }, {{10, 10, 0}}},
        {"part", [&] { ZTHVL_draw_surface_part_ext(s, 4, 0, 4, 8, 10, 10, 1, 1, 0xFFFFFF, 1); },
         {{11, 11, green}, {14, 11, 0}}},
        {"general", [&] { GR_Surface_DrawGeneral(s, 0, 0, 8, 8, 10, 10, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
         {{11, 11, red}, {16, 16, green}}},
        {"tiled across", [&] { GR_Surface_DrawTiled(s, 0, 0, 1, 1, true, false, 0, 0, 64, 64, 0xFFFFFF, 1); },
         {{1, 1, red}, {9, 1, red}, {13, 1, green}, {57, 1, red}, {1, 9, 0}}},
        {"missing", [&] { GR_Surface_DrawSimple(s + 50, 10, 10); }, {{11, 11, 0}}},
    };
    for (const Case& c : kCases) {
        // Without the clear, pixels left by the form before could satisfy a probe.
        GR_Draw_Clear(0xFF000000);
        c.draw();
        for (const Probe& p : c.probes) EXPECT_EQ(Rgb(p.x, p.y), p.rgb) << c.form << " at " << p.x << "," << p.y;
    }
    ZTErrorCapture errors;
    EXPECT_FALSE(ZTHVL_draw_surface_part_ext(s + 50, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1));
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], "Trying to use non-existing surface.");
}

TEST_F(SurfaceTargets, BindsAndSamplesAreTracked)
{
    const int s = Filled(8, 8, kRed);
    const int fbo = TextureOf(s)->m_FrameBuffer;
    GR_Surface_DrawSimple(s, 0, 0);
    // The quad is batched, and the flush is what puts the surface's texture on a stage. The lookup
    // goes by frame buffer, and neither the window's 0 nor -1 may match.
    Graphics::Flush();
    EXPECT_TRUE(isSurfaceBoundAsTexture(fbo)) << "drawn from, its texture is on a stage";
    EXPECT_FALSE(isSurfaceBoundAsTexture(0));
    EXPECT_FALSE(isSurfaceBoundAsTexture(-1));

    g_LastTextureDirty[3] = false;
    SetLastTextureDirty(3);
    SetLastTextureDirty(8);
    SetLastTextureDirty(-1);
    EXPECT_TRUE(g_LastTextureDirty[3]);

    // A bind of no frame buffer names the place it was made from.
    testing::internal::CaptureStdout();
    // The macro has to stay on the line directly after this one: __LINE__ + 1 is the number its
    // message is expected to print.
    const int line = __LINE__ + 1;
    DBG_BIND_FRAMEBUFFER(-1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("File: "), std::string::npos);
    EXPECT_NE(said.find("surface_targets_test.cpp\n, Line: " + std::to_string(line) + "\n\n"), std::string::npos);
    // Reading the GL error clears it, so one raised by binding -1 does not turn up in a later
    // check. The bind that follows brings GL back in step with g_CurrentFrameBuffer.
    gl.GetError();
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
}

TEST_F(SurfaceTargets, ScreenshotsReadZeroWhereTheRectangleLeavesTheSurface)
{
    const int s = Filled(4, 4, kRed);
    // The caller owns the bitmap, hence the unique_ptr. Its 32-bit words are read without gaps
    // between rows, so a 2 x 2 part is words 0 to 3.
    std::unique_ptr<IBitmap> inside(GR_Surface_Screenshot_Part(s, 1, 1, 2, 2));
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->GetPixelFormat(), pf32bit);
    const auto* words = reinterpret_cast<const uint32_t*>(inside->LockBits(0, nullptr, nullptr));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], kRed);

    struct Case {
        int x, y, w, h;
        Pixels expected;
    };
    // The surface covers 0 to 3 both ways, and words go row by row. From (-1, 3) with size 2 x 2,
    // just (0, 3) is inside, which is word 1. From (3, -1) with size 3 x 2, just (3, 0) is inside,
    // which is word 3. The first two rectangles miss the surface and still give a bitmap of the
    // full size asked for.
    const Case kCases[] = {
        {100, 100, 3, 2, Pixels(6, 0)},
        {-5, 0, 3, 1, Pixels(3, 0)},
        {-1, 3, 2, 2, {0, kRed, 0, 0}},
        {3, -1, 3, 2, {0, 0, 0, kRed, 0, 0}},
    };
    for (const Case& c : kCases) {
        testing::internal::CaptureStdout();
        std::unique_ptr<IBitmap> image(GR_Surface_Screenshot_Part(s, c.x, c.y, c.w, c.h));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Trying to grab data from outside surface bounds"),
                  std::string::npos);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), c.w);
        EXPECT_EQ(image->GetHeight(), c.h);
        const auto* got = reinterpret_cast<const uint32_t*>(image->LockBits(0, nullptr, nullptr));
        EXPECT_EQ(Pixels(got, got + c.expected.size()), c.expected) << c.x << "," << c.y;
    }
    // An empty or negative size and a missing surface give no bitmap at all, unlike a rectangle
    // that merely lies outside.
    EXPECT_EQ(GR_Surface_Screenshot_Part(s, 0, 0, 0, 2), nullptr);
    EXPECT_EQ(GR_Surface_Screenshot_Part(s, 0, 0, 2, -1), nullptr);
    EXPECT_EQ(GR_Surface_Screenshot_Part(s + 50, 0, 0, 2, 2), nullptr);
}

}  // namespace
