// The surface and screen-save built-ins on the real device, called through
// the registry as scripts call them, with pixels and written files read back.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "support/builtin_call.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"
#include "surface_fixture.h"

namespace {

using test_support::Str;

// What a call gave: its result as a number (NaN for other kinds) and the
// messages it reported.
struct Outcome {
    double number = 0;
    uint32_t kind = VALUE_UNDEFINED;
    std::vector<std::string> errors;
};

class SurfaceBuiltins : public SurfaceDeviceTest {
protected:
    void SetUp() override
    {
        SurfaceDeviceTest::SetUp();
        FINALIZE_Code_Function();
        InitGraphicFunctions();
    }

    void TearDown() override
    {
        FINALIZE_Code_Function();
        SurfaceDeviceTest::TearDown();
    }

    static Outcome Call(const char* name, std::vector<ZTRValue> args = {})
    {
        ZTErrorCapture capture;
        Outcome outcome;
        const ZTRValue result = test_support::CallBuiltin(name, std::move(args));
        outcome.kind = result.kind & MASK_KIND_RVALUE;
        outcome.number = outcome.kind == VALUE_REAL ? result.val : std::nan("");
        outcome.errors = capture.messages();
        return outcome;
    }

    // The number a call must give without a message.
    static double Number(const char* name, std::vector<ZTRValue> args = {})
    {
        const Outcome outcome = Call(name, std::move(args));
        EXPECT_TRUE(outcome.errors.empty()) << name << ": " << outcome.errors.front();
        return outcome.number;
    }

    // A w x h surface made by the built-in, holding pixels (0xAABBGGRR).
    static int Holding(int w, int h, const Pixels& pixels)
    {
        const int id = int(Number("surface_create", {w, h}));
        Graphics::Surface_SetRect(pixels.data(), TextureOf(id), 0, 0, w, h);
        return id;
    }
};

// w x h opaque pixels, each its own colour.
SurfaceDeviceTest::Pixels DistinctPixels(int w, int h)
{
    SurfaceDeviceTest::Pixels out;
    for (int i = 0; i < w * h; ++i) out.push_back(0xFF000000u | (uint32_t(i + 1) * 0x0A0B0Cu & 0xFFFFFF));
    return out;
}

struct Picture {
    int width = 0, height = 0;
    SurfaceDeviceTest::Pixels pixels;
};

// The PNG file of the save folder decoded; an empty picture when there is none.
Picture Decoded(const TempFolder& save, const std::string& name)
{
    Picture picture;
    const std::string file = save.Read(name);
    if (file.empty()) return picture;
    const uint8_t* pixels = ReadPNGFile(file.data(), uint32_t(file.size()), &picture.width, &picture.height, false);
    if (pixels != nullptr) {
        const auto* words = reinterpret_cast<const uint32_t*>(pixels);
        picture.pixels.assign(words, words + size_t(picture.width) * size_t(picture.height));
    }
    FreePNGFile();
    return picture;
}

TEST_F(SurfaceBuiltins, PixelsReadBackAsUnsignedColourValues)
{
    const int s = int(Number("surface_create", {4, 4}));
    EXPECT_EQ(Number("surface_exists", {s}), 1);
    EXPECT_EQ(Number("surface_get_width", {s}), 4);
    ASSERT_EQ(Number("surface_set_target", {s}), 1);
    GR_Draw_Clear(0x80FF0000);  // blue 255, alpha 128
    ASSERT_EQ(Number("surface_reset_target"), 1);

    EXPECT_EQ(Number("surface_getpixel", {s, 1, 2}), 255.0 * 65536);
    EXPECT_EQ(Number("surface_getpixel_ext", {s, 1, 2}), 255.0 * 65536 + 128.0 * 16777216);
    // Outside the surface nothing is read.
    for (const auto& at : {std::pair{4, 0}, std::pair{0, 4}, std::pair{-1, 0}})
        EXPECT_EQ(Number("surface_getpixel_ext", {s, at.first, at.second}), 0) << at.first << ", " << at.second;
}

TEST_F(SurfaceBuiltins, TheTargetStackNestsSeventeenDeepAndFreesNothingInUse)
{
    const int s = int(Number("surface_create", {8, 8}));
    for (int i = 0; i < 17; ++i) ASSERT_EQ(Number("surface_set_target", {s}), 1) << i;
    const Outcome full = Call("surface_set_target", {s});
    EXPECT_EQ(full.number, 0);
    ASSERT_EQ(full.errors.size(), 1u);
    EXPECT_EQ(full.errors[0],
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(Number("surface_get_target"), s);
    EXPECT_EQ(Number("surface_get_target_ext", {0}), s);

    const Outcome inUse = Call("surface_free", {s});
    ASSERT_EQ(inUse.errors.size(), 1u);
    EXPECT_EQ(inUse.errors[0], "Surface in use via surface_set_target(). It can not be freed until it has been "
                               "removed from the surface stack.");
    EXPECT_EQ(Number("surface_exists", {s}), 1);
    EXPECT_EQ(Number("surface_set_target_ext", {4, s}), 0);
    const Outcome missing = Call("surface_set_target", {s + 1000});
    EXPECT_EQ(missing.number, 0);
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0], "Trying to set a surface target that does not exist.");

    for (int i = 0; i < 17; ++i) ASSERT_EQ(Number("surface_reset_target"), 1) << i;
    const Outcome unbalanced = Call("surface_reset_target");
    EXPECT_EQ(unbalanced.number, 0);
    ASSERT_EQ(unbalanced.errors.size(), 1u);
    EXPECT_EQ(unbalanced.errors[0], "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(Number("surface_get_target"), -1);

    Number("surface_free", {s});
    EXPECT_EQ(Number("surface_exists", {s}), 0);
}

// A surface never records a size its texture lacks: above the device's
// largest texture, creation fails and a resize leaves the surface as it was.
TEST_F(SurfaceBuiltins, SizesAboveTheDevicesLargestTextureAreRefused)
{
    // The device's own limit comes back however the test ends: the program's
    // other tests run in this process after it.
    struct Limit {
        int32_t kept = MAX_TEXTURE_SIZE;
        ~Limit() { MAX_TEXTURE_SIZE = kept; }
    } limit;
    MAX_TEXTURE_SIZE = 32;
    EXPECT_EQ(Number("surface_create", {33, 8}), -1);
    EXPECT_EQ(Number("surface_create", {8, 33}), -1);
    const int s = Holding(32, 8, DistinctPixels(32, 8));
    ASSERT_GE(s, 0);
    EXPECT_EQ(TextureOf(s)->m_Width, 32);

    const Outcome refused = Call("surface_resize", {s, 8, 33});
    EXPECT_EQ(refused.kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_TRUE(refused.errors.empty());
    EXPECT_EQ(Number("surface_get_width", {s}), 32);
    EXPECT_EQ(Number("surface_get_height", {s}), 8);
    EXPECT_EQ(Read(s, 0, 0, 32, 8), DistinctPixels(32, 8)) << "the surface keeps its texture";

    EXPECT_EQ(Number("surface_resize", {s, 16, 32}), 1);
    EXPECT_EQ(Number("surface_get_height", {s}), 32);
    EXPECT_EQ(TextureOf(s)->m_Height, 32);
}

// Saves write what the grab gives: the part of the rectangle on the
// surface (or the window), at that size, and nothing for an empty part.
TEST_F(SurfaceBuiltins, SavesWriteThePartOnTheSurfaceAtItsSize)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const Pixels pixels = DistinctPixels(8, 8);
    const int s = Holding(8, 8, pixels);

    Number("surface_save", {s, Str("whole.png")});
    const Picture whole = Decoded(save, "whole.png");
    EXPECT_EQ(whole.width, 8);
    EXPECT_EQ(whole.height, 8);
    EXPECT_EQ(whole.pixels, pixels);

    struct Case {
        int x, y, w, h;
        int width, height;  // of the file; 0: no file
        int fromX, fromY;
    };
    const Case kCases[] = {
        {5, 6, 10, 10, 3, 2, 5, 6}, {-2, 0, 4, 1, 2, 1, 0, 0}, {1, 1, 2, 3, 2, 3, 1, 1},
        {8, 0, 4, 4, 0, 0, 0, 0},   {0, 0, 0, 4, 0, 0, 0, 0},  {-9, -9, 4, 4, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        const std::string name = "part" + std::to_string(c.x) + "_" + std::to_string(c.y) + ".png";
        Number("surface_save_part", {s, Str(name.c_str()), c.x, c.y, c.w, c.h});
        const Picture part = Decoded(save, name);
        EXPECT_EQ(part.width, c.width) << name;
        EXPECT_EQ(part.height, c.height) << name;
        Pixels expected;
        for (int r = 0; r < c.height; ++r)
            for (int k = 0; k < c.width; ++k) expected.push_back(pixels[size_t((c.fromY + r) * 8 + c.fromX + k)]);
        EXPECT_EQ(part.pixels, expected) << name;
    }

    // The window: half-transparent red is saved opaque, clipped to the window.
    GR_Draw_Clear(0x400000FF);
    Number("screen_save_part", {Str("screen_part.png"), -10, 0, 50, 50});
    const Picture screen = Decoded(save, "screen_part.png");
    EXPECT_EQ(screen.width, 40);
    EXPECT_EQ(screen.height, 50);
    ASSERT_FALSE(screen.pixels.empty());
    EXPECT_EQ(screen.pixels[0], 0xFF0000FFu);
    Number("screen_save_part", {Str("screen_none.png"), 0, 0, 0, 50});
    EXPECT_TRUE(save.Read("screen_none.png").empty());
    Number("screen_save_part", {Str("screen_edge.png"), 60, 60, 50, 50});
    EXPECT_EQ(Decoded(save, "screen_edge.png").width, 4);
    Number("screen_save", {Str("screen.png")});
    const Picture all = Decoded(save, "screen.png");
    EXPECT_EQ(all.width, kSize);
    EXPECT_EQ(all.height, kSize);
}

// Copies replace the destination's pixels, alpha included, whichever its id,
// and leave the targets and render states as they were.
TEST_F(SurfaceBuiltins, CopiesReplaceTheDestinationsPixels)
{
    const Pixels source = {0x8000FF00, 0x80FF0000, 0x200000FF, 0x00FFFFFF};  // translucent, one clear
    const int src = Holding(2, 2, source);
    const uint32_t blend = g_States.GetRenderState(eRS_AlphaBlendEnable);
    for (int i = 0; i < 2; ++i) {
        const int dst = Holding(6, 6, Pixels(36, 0xFF0000FF));
        Number("surface_copy", {dst, 3, 1, src});
        EXPECT_EQ(Read(dst, 3, 1, 2, 1), (Pixels{source[0], source[1]})) << "destination " << dst;
        EXPECT_EQ(Read(dst, 3, 2, 2, 1), (Pixels{source[2], source[3]})) << "destination " << dst;
        EXPECT_EQ(At(dst, 2, 1), 0xFF0000FFu);
        EXPECT_EQ(At(dst, 5, 1), 0xFF0000FFu);
        EXPECT_EQ(At(dst, 3, 3), 0xFF0000FFu);

        Number("surface_copy_part", {dst, 0, 5, src, 1, 1, 1, 1});
        EXPECT_EQ(At(dst, 0, 5), source[3]);
        EXPECT_EQ(At(dst, 1, 5), 0xFF0000FFu);
    }
    EXPECT_EQ(StackSP, 0);
    EXPECT_EQ(Number("surface_get_target"), -1);
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaBlendEnable), blend);

    // A surface copied onto itself moves its own pixels.
    const Pixels pixels = DistinctPixels(4, 2);
    const int s = Holding(4, 2, pixels);
    Number("surface_copy_part", {s, 2, 0, s, 0, 0, 2, 2});
    EXPECT_EQ(Read(s, 0, 0, 4, 1), (Pixels{pixels[0], pixels[1], pixels[0], pixels[1]}));
    EXPECT_EQ(Read(s, 0, 1, 4, 1), (Pixels{pixels[4], pixels[5], pixels[4], pixels[5]}));
}

TEST_F(SurfaceBuiltins, EveryDrawFormDrawsTheSurface)
{
    const int s = Holding(4, 4, Pixels(16, 0xFFFF0000));  // opaque blue
    CRoom room;
    room.m_width = 20;
    room.m_height = 12;
    Run_Room = &room;
    struct Case {
        const char* name;
        std::vector<double> args;  // after the surface id
        int litX, litY;            // the last pixel drawn
        int darkX, darkY;          // the first pixel left alone
    };
    const Case kCases[] = {
        {"draw_surface", {10, 10}, 13, 13, 14, 14},
        {"draw_surface_ext", {10, 10, 2, 2, 0, 0xFFFFFF, 1}, 17, 17, 18, 18},
        {"draw_surface_ext", {10, 10, 1, 1, 90, 0xFFFFFF, 1}, 13, 9, 13, 10},  // turned up about its corner
        {"draw_surface_stretched", {10, 10, 8, 2}, 17, 11, 17, 12},
        {"draw_surface_stretched_ext", {10, 10, 2, 8, 0xFFFFFF, 1}, 11, 17, 12, 17},
        {"draw_surface_part", {0, 0, 2, 2, 10, 10}, 11, 11, 12, 12},
        {"draw_surface_part_ext", {0, 0, 2, 2, 10, 10, 3, 3, 0xFFFFFF, 1}, 15, 15, 16, 16},
        {"draw_surface_general", {0, 0, 2, 3, 10, 10, 2, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}, 13, 12,
         14, 13},
        // Whole tiles cover the room from (0, 0), and no more.
        {"draw_surface_tiled", {2, 2}, 0, 0, 22, 16},
        {"draw_surface_tiled_ext", {1, 1, 2, 2, 0xFFFFFF, 1}, 19, 11, 25, 25},
    };
    for (const Case& c : kCases) {
        GR_Draw_Clear(0xFF000000);
        std::vector<ZTRValue> args = {s};
        for (double a : c.args) args.emplace_back(a);
        Number(c.name, std::move(args));
        EXPECT_EQ(Rgb(c.litX, c.litY), 0xFF0000u) << c.name;
        EXPECT_EQ(Rgb(c.darkX, c.darkY), 0u) << c.name;
    }
    Run_Room = nullptr;
}

}  // namespace
