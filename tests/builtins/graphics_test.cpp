/*
 * Exercises the drawing, colour, text, texture, window, timing and surface built-ins with no
 * window open. Rows of name, arguments and expected text go through the fixture's ExpectResults,
 * Result and Call, and engine globals are read directly where a setter's effect has to be seen
 * behind the getter. Much of that state is shared by the whole process, so tests set values back
 * before they end, and rows in a table may depend on the rows above them. The last test needs no
 * built-in table and runs two pixel helpers on a plain array.
 */
#include <chrono>
#include <cmath>

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_ScreenSave.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "builtins_fixture.h"

using namespace builtins_test;

namespace {

// Only the graphics area is registered. The test of the table's order counts its rows from the
// start and expects an exact total, so another registration here would break it.
class GraphicsBuiltins : public BuiltinTest {
protected:
    void Register() override { InitGraphicFunctions(); }
};

}  // namespace

TEST_F(GraphicsBuiltins, ColourValuesAndTheirParts)
{
    // A colour keeps red in the low byte, green above it and blue on top: 0x123456 has red 0x56 =
    // 86, green 0x34 = 52 and blue 0x12 = 18. Hue runs over 0 to 255, so 85 is pure green and 170
    // pure blue. A saturation of -5 counts as 0, which leaves the grey 0x808080 whatever the hue.
    // Merging 0 and 255 by 2 gives 510 = 0x1FE, of which 0xFE = 254 remains; by -1 it gives -255,
    // whose low byte is 1.
    const Case cases[] = {
        {"make_colour_rgb", {255, 255, 255}, "number 16777215"},
        {"make_color_rgb", {256, 0, 0}, "number 256"},  // carries into green
        {"make_colour_hsv", {0, 0, 255}, "number 16777215"},
        {"make_colour_hsv", {255, 255, 255}, "number 255"},
        {"make_colour_hsv", {300, -5, 128}, "number 8421504"},
        {"make_colour_hsv", {85, 255, 255}, "number 65280"},
        {"colour_get_hue", {65280}, "number 85"},
        {"color_get_hue", {16711680}, "number 170"},
        {"colour_get_saturation", {8421504}, "number 0"},
        {"colour_get_hue", {8421504}, "number 0"},
        {"colour_get_value", {255}, "number 255"},
        {"colour_get_red", {0x123456}, "number 86"},
        {"color_get_green", {0x123456}, "number 52"},
        {"colour_get_blue", {0x123456}, "number 18"},
        {"merge_colour", {0, 16777215, 0.5}, "number 8421504"},
        {"merge_color", {255, 0, 0.25}, "number 191"},
        // The amount is not clamped: each channel keeps its low 8 bits.
        {"merge_colour", {0, 255, 2}, "number 254"},
        {"merge_colour", {0, 255, -1}, "number 1"},
        {"merge_colour", {0, 16777215, 2}, "number 16711422"},
    };
    ExpectResults(cases);
    // These forms take plain integers and are called without the table: 1 + 2 x 256 + 3 x 65536 =
    // 0x030201.
    EXPECT_EQ(ZTHVL_make_color_rgb(1, 2, 3), 0x030201);
    EXPECT_EQ(ZTHVL_color_get_blue(0x030201), 3);
}

TEST_F(GraphicsBuiltins, DrawColourAlphaAndCirclePrecision)
{
    Result("draw_set_colour", {0x1ABCDEF});
    EXPECT_EQ(Result("draw_get_colour"), "number 11259375");  // the low 24 bits
    // Alpha is held within 0 to 1, so 2 reads back as 1 and -1 as 0.
    Result("draw_set_alpha", {2});
    EXPECT_EQ(Result("draw_get_alpha"), "number 1");
    Result("draw_set_alpha", {-1});
    EXPECT_EQ(Result("draw_get_alpha"), "number 0");
    Result("draw_set_alpha", {0.5});
    // Alpha is stored as a byte in the top of Draw_Color. 0.5 x 255 = 127.5 is cut to 127, so the
    // getter answers 127/255, about 0.498, and not 0.5.
    EXPECT_NEAR(GR_Draw_Get_Alpha(), 127.0 / 255.0, 1e-7);
    EXPECT_EQ(Draw_Color >> 24, 127u);
    // Opaque again, since the draw colour is shared state.
    Result("draw_set_alpha", {1});

    EXPECT_EQ(Result("draw_get_circle_precision"), "number 24");
    // The precision is rounded down to a multiple of 4 and held within 4 to 64: 30 becomes 28, 3
    // is raised to 4 and 100 is lowered to 64. The last row puts the starting value of 24 back.
    const struct {
        int set, get;
    } precision[] = {{3, 4}, {30, 28}, {100, 64}, {24, 24}};
    for (const auto& p : precision) {
        Result("draw_set_circle_precision", {p.set});
        EXPECT_EQ(GR_Draw_Get_Circle_Precision(), p.get) << p.set;
    }
}

TEST_F(GraphicsBuiltins, TextStateAndTextureInformation)
{
    // An alignment outside the known values reads back as 0.
    Result("draw_set_halign", {5});
    EXPECT_EQ(Result("draw_get_halign"), "number 0");
    Result("draw_set_valign", {2});
    EXPECT_EQ(Result("draw_get_valign"), "number 2");
    Result("draw_set_valign", {0});
    // No font has this index, and the getter then answers -1 rather than the number that was set.
    Result("draw_set_font", {77});
    EXPECT_EQ(Result("draw_get_font"), "number -1");

    EXPECT_EQ(Result("texture_get_uvs", {-1}), "array [ 0,0,1,1,0,0,1,1 ]");
    EXPECT_EQ(Result("texture_get_uvs", {0}), "array [ 0,0,1,1,0,0,1,1 ]");

    // 3 is no power of 2, while 0 and -4 are not positive. Each is refused with one message, and
    // the scale stays at 1.
    for (int scale : {3, 0, -4}) {
        const Outcome outcome = Call("texture_global_scale", {scale});
        ASSERT_EQ(outcome.errors.size(), 1u) << scale;
        EXPECT_EQ(outcome.errors[0],
                  "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        EXPECT_EQ(g_TextureScale, 1);
    }
    Result("texture_global_scale", {4});
    EXPECT_EQ(g_TextureScale, 4);
    // The scale is global, and the loop above counts on finding it at 1.
    Result("texture_global_scale", {1});
}

// A missing sprite or path is reported before any drawing argument is read.
TEST_F(GraphicsBuiltins, MissingSpritesAndPathsAreReportedFirst)
{
    // Undefined fills the arguments that must not be read. Expecting exactly one message shows
    // that the missing sprite or path was reported alone.
    const V U = V::Undefined();
    const struct {
        const char* name;
        std::initializer_list<V> args;
        const char* error;
    } cases[] = {
        {"draw_sprite", {3, 0, V::Undefined(), V::Undefined()}, "Trying to draw non-existing sprite."},
        {"draw_sprite_part", {3, 0, U, U, U, U, U, U}, "Trying to draw non-existing sprite."},
        {"draw_self", {}, "Trying to draw non-existing sprite."},
        {"sprite_get_texture", {3, 0}, "Trying to get texture from non-existing sprite."},
        {"sprite_get_uvs", {3, 0}, "Trying to get texture from non-existing sprite."},
        // With absolute set the position is not read.
        {"draw_path", {2, V::Undefined(), V::Undefined(), V::Bool(true)}, "Trying to drawn non-existing path."},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Call(c.name, c.args);
        // draw_self is expected to stay silent here, so the message in its row is not compared.
        // The std::string makes this a comparison of characters and not of pointers.
        ASSERT_EQ(outcome.errors.size(), c.name == std::string("draw_self") ? 0u : 1u) << c.name;
        if (!outcome.errors.empty()) {
            EXPECT_EQ(outcome.errors[0], c.error) << c.name;
        }
    }
    // The tiled forms outside any room draw nothing.
    EXPECT_TRUE(Call("draw_sprite_tiled", {U, U, U, U}).errors.empty());

    // The tile-set getters are the layer table's rows.
    Function_Add("tileset_get_texture", F_TilesetGetTexture, 1, true);
    // These two rows come on top of the ones InitGraphicFunctions registers.
    Function_Add("tileset_get_uvs", F_TilesetGetBaseUV, 1, true);
    for (const char* name : {"tileset_get_texture", "tileset_get_uvs"}) {
        const Outcome outcome = Call(name, {4});
        ASSERT_EQ(outcome.errors.size(), 1u) << name;
        EXPECT_EQ(outcome.errors[0], "Trying to get texture from non-existing background.");
        // The result is left untouched when the tile set is missing, so a script sees undefined
        // and not a texture.
        EXPECT_EQ(outcome.result, "undefined undefined") << name;
    }
}

TEST_F(GraphicsBuiltins, RegistersTheAreaInOrder)
{
    // A built-in added to or taken from the area changes this total, and shifts the row numbers
    // below for everything after it.
    EXPECT_EQ(the_numb, 264);
    const struct {
        int row;  // counted from 1
        const char* name;
        int argc;
    } rows[] = {
        {1, "display_get_width", 0},   {61, "draw_getpixel", 2},           {94, "draw_roundrect_ext", 5},
        {112, "draw_roundrect_color_ext", 7}, {130, "draw_vertex_texture_colour", 6}, {131, "sprite_get_uvs", 2},
        {154, "draw_text", 3},         {156, "draw_text_transformed", 6},  {176, "draw_sprite_tiled_ext", 8},
        {177, "shader_enable_corner_id", 1}, {208, "skeleton_animation_set", 1}, {264, "draw_get_swf_aa_level", 0},
    };
    // The sampled rows are spread over the table, so one entry added and another removed between
    // them shows up even when the total stays the same. The table itself counts from 0, hence the
    // minus one.
    for (const auto& r : rows) {
        EXPECT_STREQ(the_functions[r.row - 1].f_name, r.name) << r.row;
        EXPECT_EQ(the_functions[r.row - 1].f_argnumb, r.argc) << r.name;
    }
    int colour = -1, color = -1;
    ASSERT_TRUE(Code_Function_Find("draw_text_colour", &colour));
    ASSERT_TRUE(Code_Function_Find("draw_text_color", &color));
    // The two spellings are separate rows that must lead to the same routine.
    EXPECT_EQ(the_functions[colour].f_routine, the_functions[color].f_routine);
}

// Display, timing and window settings with no window: each getter gives back
// what its setter stored, and the rows of other platforms stay inert.
TEST_F(GraphicsBuiltins, DisplayTimingAndWindowSettings)
{
    // The starting values are read first, because the rows below overwrite both.
    EXPECT_EQ(Result("display_get_timing_method"), "number 1");
    EXPECT_EQ(Result("display_get_sleep_margin"), "number 10");
    // The rows run in order, and a getter row reads what the setter rows above it left. A margin
    // of -1 comes back as 2^32 - 1 = 4294967295. The window flags do not follow their setters:
    // visible stays 1 after false, while border, icons, stay-on-top and sizeable stay 0 after
    // true. The margin and the cursor are set back within the table.
    const Case cases[] = {
        {"display_set_timing_method", {5}, "undefined undefined"},
        {"display_get_timing_method", {}, "number 1"},  // an unknown method changes nothing
        {"display_set_timing_method", {0}, "undefined undefined"},
        {"display_get_timing_method", {}, "number 0"},
        {"display_set_timing_method", {1}, "undefined undefined"},
        {"display_get_timing_method", {}, "number 1"},
        {"display_set_sleep_margin", {-1}, "undefined undefined"},
        {"display_get_sleep_margin", {}, "number 4294967295"},  // read as unsigned
        {"display_set_sleep_margin", {10}, "undefined undefined"},
        {"window_set_visible", {V::Bool(false)}, "undefined undefined"},
        {"window_get_visible", {}, "number 1"},
        {"window_set_showborder", {V::Bool(true)}, "undefined undefined"},
        {"window_get_showborder", {}, "number 0"},
        {"window_set_showicons", {V::Bool(true)}, "undefined undefined"},
        {"window_get_showicons", {}, "number 0"},
        {"window_set_stayontop", {V::Bool(true)}, "undefined undefined"},
        {"window_get_stayontop", {}, "number 0"},
        {"window_set_sizeable", {V::Bool(true)}, "undefined undefined"},
        {"window_get_sizeable", {}, "number 0"},
        {"display_set_windows_alternate_sync", {V::Bool(true)}, "number 0"},
        {"display_set_ui_visibility", {3}, "number 0"},
        {"window_set_colour", {0x123456}, "undefined undefined"},
        {"window_get_color", {}, "number 1193046"},
        {"window_set_color", {-1}, "undefined undefined"},
        {"window_get_colour", {}, "number 16777215"},  // without alpha, unsigned
        {"window_set_cursor", {-1}, "undefined undefined"},
        {"window_get_cursor", {}, "number -1"},
        {"window_set_cursor", {0}, "undefined undefined"},
        {"window_set_caption", {"Doses"}, "undefined undefined"},
        {"window_get_caption", {}, "string Doses"},
        {"shader_enable_corner_id", {V::Bool(true)}, "undefined undefined"},
        {"surface_get_depth_disable", {}, "number 0"},
        {"surface_depth_disable", {V::Bool(true)}, "undefined undefined"},
        {"surface_get_depth_disable", {}, "number 1"},
        {"surface_depth_disable", {V::Bool(false)}, "undefined undefined"},
    };
    ExpectResults(cases);
    // Still on from the shader_enable_corner_id row in the table, which has no getter to read it
    // with.
    EXPECT_TRUE(g_MarkVerts);
    Result("shader_enable_corner_id", {V::Bool(false)});
    // The setting is stored the other way round: the table ended with disabling set to false, so
    // depth buffers are created.
    EXPECT_TRUE(g_createsurfacedepthbuffers);

    // Asking for the reset keeps the wanted vertical sync for the next frame.
    const bool sync = g_Sync;
    // Asking for the opposite of the current sync makes the change visible whichever value the
    // test starts with.
    Result("display_reset", {4, V::Bool(!sync)});
    EXPECT_EQ(g_DoReset, 1);
    EXPECT_EQ(g_Sync, !sync);
    // The request is only a flag waiting for the next frame, so it is cleared here before anything
    // acts on it.
    g_DoReset = 0;
    g_Sync = sync;

    Result("draw_enable_drawevent", {V::Bool(false)});
    EXPECT_FALSE(Draw_Automatic);
    Result("draw_enable_drawevent", {V::Bool(true)});

    // A null caption reads back as empty text and replaces the "Doses" set above.
    ZTHVL_window_set_caption(nullptr);
    EXPECT_EQ(Result("window_get_caption"), "string ");
    g_IDE_Version = 1;  // a target whose window keeps its own title
    Result("window_set_caption", {"Other"});
    EXPECT_EQ(Result("window_get_caption"), "string ");
    g_IDE_Version = 3;
}

// A negative sleep margin (the built-in, the command line and the game data
// store any int) counts as none: a precise wait of 1 ms stays within the 3 s
// no sleep outlasts, where sleeping the wait less the margin took 10 s (or
// days). The bound is far above 1 ms, so a loaded machine does not reach it.
TEST_F(GraphicsBuiltins, ANegativeSleepMarginNeverLengthensThePreciseWait)
{
    // With -10000, taking the margin away from a 1 ms wait would add ten seconds to it. INT32_MIN
    // is the extreme case, and it has no positive counterpart in an int.
    for (const int margin : {-10000, INT32_MIN}) {
        Result("display_set_sleep_margin", {margin});
        const auto before = std::chrono::steady_clock::now();
        // The wait is given in microseconds, so 1000 is the 1 ms meant above; true asks for the
        // precise wait.
        Timing_Sleep(1000, true);
        const auto waited = std::chrono::steady_clock::now() - before;
        ASSERT_LT(waited, std::chrono::seconds(3)) << margin;
    }
    Result("display_set_sleep_margin", {10});
}

// A missing surface, a refused size or an empty stack reports its message
// and leaves the result as the row says; nothing is drawn, read or written.
TEST_F(GraphicsBuiltins, SurfaceRowsRefuseMissingSurfacesAndBadSizes)
{
    // No surface has this number, so each row that uses it meets a missing surface.
    constexpr int kMissing = 77;
    const V U = V::Undefined();
    const char* const kNoSurface = "Trying to use non-existing surface.";
    // The order of the checks shows in surface_resize: with a missing surface and a width of 8193
    // the message is about the dimensions, so the size is tested before the surface is looked up.
    // Freeing, asking for existence or size, and choosing a target by a missing number stay
    // silent, while drawing, reading, saving and copying report it.
    const struct {
        const char* name;
        std::initializer_list<V> args;
        const char* result;
        const char* error;  // null: no message
    } cases[] = {
        {"surface_create", {0, 10}, "number 0",
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {"surface_create", {10, -1}, "number 0",
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {"surface_create_ext", {"name", 10, 10}, "number -1", "surface_create_ext() not supported"},
        {"surface_resize", {kMissing, 8193, 10}, "undefined undefined", "Invalid surface dimensions"},
        {"surface_resize", {kMissing, 10, 0}, "undefined undefined", "Invalid surface dimensions"},
        {"surface_resize", {kMissing, 10, 10}, "undefined undefined", "Surface does not exist"},
        {"surface_free", {-1}, "undefined undefined", nullptr},
        {"surface_free", {kMissing}, "undefined undefined", nullptr},
        {"surface_exists", {kMissing}, "number 0", nullptr},
        {"surface_get_width", {kMissing}, "number -1", nullptr},
        {"surface_get_height", {kMissing}, "number -1", nullptr},
        {"surface_get_target", {}, "number -1", nullptr},
        {"surface_get_target_ext", {4}, "number -1", nullptr},
        {"surface_set_target_ext", {4, kMissing}, "number 0", nullptr},
        {"surface_reset_target", {}, "number 0",
         "Unbalanced surface stack. you are trying to pop a surface that has not been set."},
        {"draw_surface", {kMissing, 0, 0}, "undefined undefined", kNoSurface},
        {"draw_surface_ext", {kMissing, 0, 0, 1, 1, 0, 0, 1}, "undefined undefined", kNoSurface},
        {"draw_surface_stretched", {kMissing, 0, 0, 4, 4}, "undefined undefined", kNoSurface},
        {"draw_surface_stretched_ext", {kMissing, 0, 0, 4, 4, 0, 1}, "undefined undefined", kNoSurface},
        {"draw_surface_part", {kMissing, 0, 0, 4, 4, 0, 0}, "undefined undefined", kNoSurface},
        {"draw_surface_part_ext", {kMissing, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1}, "undefined undefined", kNoSurface},
        {"draw_surface_general", {kMissing, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, "undefined undefined",
         kNoSurface},
        // Outside any room the tiled forms draw nothing.
        {"draw_surface_tiled", {U, U, U}, "undefined undefined", nullptr},
        {"draw_surface_tiled_ext", {U, U, U, U, U, U, U}, "undefined undefined", nullptr},
        {"surface_getpixel", {kMissing, 0, 0}, "undefined undefined", kNoSurface},
        {"surface_getpixel_ext", {kMissing, 0, 0}, "undefined undefined", kNoSurface},
        {"surface_save", {kMissing, "s.png"}, "undefined undefined", kNoSurface},
        {"surface_save_part", {kMissing, "s.png", 0, 0, 4, 4}, "undefined undefined", kNoSurface},
        {"surface_copy", {kMissing, 0, 0, kMissing}, "undefined undefined", kNoSurface},
        {"surface_copy_part", {kMissing, 0, 0, kMissing, 0, 0, 4, 4}, "undefined undefined", kNoSurface},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Call(c.name, c.args);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        // The count must match before the text is compared, as the first message may only be read
        // when there is one.
        ASSERT_EQ(outcome.errors.size(), c.error != nullptr ? 1u : 0u) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(outcome.errors[0], c.error) << c.name;
        }
    }
    const Outcome texture = Call("surface_get_texture", {kMissing});
    // The handle prints as a pointer whose value is not fixed, so only the start of the text is
    // checked.
    EXPECT_EQ(texture.result.rfind("ptr", 0), 0u) << texture.result;

    // The application surface takes its new size at the next frame, up to 8192 a side.
    const int32_t application = g_ApplicationSurface;
    // With the application surface pointed at the missing number, the call that answered "Surface
    // does not exist" above now succeeds: it records the wanted size and does not look for a
    // surface.
    g_ApplicationSurface = kMissing;
    EXPECT_EQ(Result("surface_resize", {kMissing, 8192, 8192}), "number 1");
    EXPECT_TRUE(g_NewApplicationSize);
    EXPECT_EQ(g_NewApplicationWidth, 8192);
    EXPECT_EQ(g_NewApplicationHeight, 8192);
    // One past the limit on a single side is refused here as well.
    EXPECT_EQ(Call("surface_resize", {kMissing, 8192, 8193}).errors.size(), 1u);
    g_ApplicationSurface = application;
    // The pending size is dropped, so that no later frame picks up 8192 x 8192.
    g_NewApplicationSize = false;
    g_NewApplicationWidth = g_NewApplicationHeight = -1;
}

TEST(PixelHelpers, AlphaIsSetAndRedAndBlueSwapInEveryPixel)
{
    // 2 x 2 and 4 x 1 both cover the four pixels of the array. A side of zero or less must leave
    // all of them alone; a negative one must not turn into a huge unsigned count.
    const struct {
        int width, height;
        bool changed;
    } cases[] = {{2, 2, true}, {4, 1, true}, {0, 4, false}, {-1, 4, false}, {4, 0, false}};
    for (const auto& c : cases) {
        // Both helpers write in place, so each case starts from a fresh array. The first pixel
        // goes from 0x00112233 to 0xFF112233 when alpha is set, and to 0xFF332211 when red and
        // blue swap. The second shows that an alpha already there, 0x80, is replaced and not kept.
        uint32_t pixels[4] = {0x00112233, 0x80445566, 0x7F000000, 0x01ABCDEF};
        SetImageALPHA(pixels, c.width, c.height);
        ImageBGRAtoRGBA(pixels, c.width, c.height);
        const uint32_t expected[4] = {0xFF332211, 0xFF665544, 0xFF000000, 0xFFEFCDAB};
        const uint32_t unchanged[4] = {0x00112233, 0x80445566, 0x7F000000, 0x01ABCDEF};
        // All four pixels are compared in the refused cases too, so a write to even one of them
        // fails the test.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixels[i], c.changed ? expected[i] : unchanged[i]) << c.width << " x " << c.height << " " << i;
    }
}
