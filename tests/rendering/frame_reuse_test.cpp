// Reuse of an unchanged frame on the real device: frames drawn into a surface
// as the room draw draws the application surface, with reuse on and off. The
// pixels must be the same both ways after every sequence; identical frames
// are reused, and a frame that differs in any way the surface can show is
// drawn.
#include <functional>
#include <string>

#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "surface_fixture.h"

namespace {

class FrameReuseTest : public SurfaceDeviceTest {
protected:
    void TearDown() override
    {
        FrameReuse::g_Enabled = true;
        SurfaceDeviceTest::TearDown();
    }
};

constexpr uint32_t kBlue = 0xFFFF0000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;

// What a sequence draws with: the target standing for the application
// surface, a surface drawn into it as a texture, and one drawn outside it.
struct Surfaces {
    int target;
    int source;
    int other;
};

void Rectangle(float x1, float y1, float x2, float y2, uint32_t colour)
{
    GR_Draw_Rectangle_Ext(x1, y1, x2, y2, colour, colour, colour, colour, false);
}

// One frame: the stretch around drawing the target, which it clears first.
void Frame(const Surfaces& s, const std::function<void()>& draw)
{
    FrameReuse::Segment segment(true);
    ZTHVL_surface_set_target_ext(0, s.target);
    GR_Draw_Clear(kBlue);
    draw();
    ZTHVL_surface_reset_target();
}

// A surface filled with one colour through the upload path, as a buffer
// written into a surface is.
void Upload(int surface, uint32_t colour)
{
    std::vector<uint32_t> pixels(16 * 16, colour);
    Graphics::Surface_SetRect(pixels.data(), GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface)), 0, 0, 16, 16);
}

struct Case {
    const char* name;
    // Frames 0 to kFrames - 1 each call draw(s, frame) inside the stretch and
    // between(s, frame) after it.
    std::function<void(const Surfaces&, int frame)> draw;
    std::function<void(const Surfaces&, int frame)> between;
    bool lastReused;   // the last frame repeats the ones before it
};

constexpr int kFrames = 6;

const Case kCases[] = {
    {"identical frames",
     [](const Surfaces&, int) { Rectangle(2, 2, 9, 9, kRed); }, nullptr, true},
    {"one colour changed in the last frame",
     [](const Surfaces&, int f) { Rectangle(2, 2, 9, 9, f == kFrames - 1 ? kGreen : kRed); }, nullptr, false},
    {"a texture redrawn between frames under the same id",
     [](const Surfaces& s, int) { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); },
     [](const Surfaces& s, int f) {
         if (f != kFrames - 2) return;
         ZTHVL_surface_set_target_ext(0, s.source);
         GR_Draw_Clear(kGreen);
         ZTHVL_surface_reset_target();
     },
     false},
    {"a texture uploaded between frames under the same id",
     [](const Surfaces& s, int) { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); },
     [](const Surfaces& s, int f) {
         if (f == kFrames - 2) Upload(s.source, kGreen);
     },
     false},
    {"the target drawn on between frames",
     [](const Surfaces&, int) { Rectangle(2, 2, 9, 9, kRed); },
     [](const Surfaces& s, int f) {
         if (f != kFrames - 2) return;
         ZTHVL_surface_set_target_ext(0, s.target);
         Rectangle(10, 10, 13, 13, kWhite);
         ZTHVL_surface_reset_target();
     },
     false},
    {"another surface blended on in every frame",
     [](const Surfaces& s, int) {
         ZTHVL_surface_set_target_ext(0, s.other);
         Draw_Alpha = 64;
         Rectangle(0, 0, 15, 15, kWhite);
         Draw_Alpha = 255;
         ZTHVL_surface_reset_target();
         GR_Surface_Draw(s.other, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
     },
     nullptr, false},
    {"the target read in every frame",
     [](const Surfaces& s, int) {
         Rectangle(2, 2, 9, 9, kRed);
         uint32_t pixel = 0;
         EXPECT_TRUE(GR_Surface_GetPixel(s.target, 3, 3, &pixel));
         EXPECT_EQ(pixel, kRed);
         Rectangle(4, 4, 5, 5, pixel == kRed ? kGreen : kWhite);
     },
     nullptr, false},
};

}  // namespace

TEST_F(FrameReuseTest, PixelsMatchDrawingEveryFrameAndOnlyRepeatsAreReused)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Pixels pixels[2];
        int64_t reusedLast = 0, reusedAll = 0;
        for (int reuse = 0; reuse < 2; ++reuse) {
            FrameReuse::g_Enabled = reuse == 1;
            const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
            const int64_t before = FrameReuse::FramesReused();
            int64_t beforeLast = before;
            for (int f = 0; f < kFrames; ++f) {
                if (f == kFrames - 1) beforeLast = FrameReuse::FramesReused();
                Frame(s, [&] { c.draw(s, f); });
                if (c.between) c.between(s, f);
            }
            pixels[reuse] = Read(s.target, 0, 0, 16, 16);
            if (reuse == 1) {
                reusedLast = FrameReuse::FramesReused() - beforeLast;
                reusedAll = FrameReuse::FramesReused() - before;
            } else {
                EXPECT_EQ(FrameReuse::FramesReused(), before) << "reuse off draws every frame";
            }
            GR_Surface_FreeAll();
        }
        ASSERT_EQ(pixels[0].size(), 16u * 16u);
        EXPECT_EQ(pixels[1], pixels[0]);
        EXPECT_EQ(reusedLast, c.lastReused ? 1 : 0);
        if (c.lastReused) {
            EXPECT_GE(reusedAll, 2) << "every repeat after the first two frames";
        }
    }
}

// What a frame changes shows: the changed colour, the new contents of a
// texture under its old id, and not what was drawn over the target between
// frames.
TEST_F(FrameReuseTest, AChangedFrameAfterReusedOnesShowsTheChange)
{
    const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
    const auto frames = [&](int n, const std::function<void()>& draw) {
        for (int f = 0; f < n; ++f) Frame(s, draw);
    };
    const int64_t before = FrameReuse::FramesReused();
    frames(4, [] { Rectangle(2, 2, 9, 9, kRed); });
    EXPECT_GE(FrameReuse::FramesReused() - before, 1);
    frames(1, [] { Rectangle(2, 2, 9, 9, kGreen); });
    EXPECT_EQ(At(s.target, 3, 3), kGreen);
    EXPECT_EQ(At(s.target, 12, 12), kBlue);

    frames(4, [&] { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); });
    Upload(s.source, kGreen);
    frames(1, [&] { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); });
    EXPECT_EQ(At(s.target, 8, 8), kGreen);
}

// After a reused stretch the window's own drawing is held up to the present:
// a window that would show the image it shows is not presented again, unless
// it was uncovered, and a changed frame is drawn and presented.
TEST_F(FrameReuseTest, AWindowThatWouldShowItsImageIsNotPresentedAgain)
{
    const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
    const auto frame = [&](uint32_t colour, bool uncovered) {
        Frame(s, [&] { Rectangle(2, 2, 9, 9, colour); });
        GR_Draw_Clear(0xFF000000);
        GR_Surface_Draw(s.target, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        Graphics::Flush();
        return FrameReuse::PresentRepeats(uncovered);
    };
    int left = 0;
    bool last = false;
    for (int f = 0; f < 6; ++f) left += (last = frame(kRed, false)) ? 1 : 0;
    EXPECT_GE(left, 2);
    EXPECT_TRUE(last);
    EXPECT_FALSE(frame(kRed, true)) << "an uncovered window is presented";
    EXPECT_TRUE(frame(kRed, false));
    EXPECT_FALSE(frame(kGreen, false));
    EXPECT_EQ(Rgb(4, 4), 0x00FF00u);
    EXPECT_EQ(Rgb(12, 12), 0xFF0000u);
}
