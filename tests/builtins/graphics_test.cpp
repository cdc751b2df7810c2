#include <cmath>

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Text.h"
#include "builtins_fixture.h"

using namespace builtins_test;

namespace {

class GraphicsBuiltins : public BuiltinTest {
protected:
    void Register() override { InitGraphicFunctions(); }
};

}  // namespace

TEST_F(GraphicsBuiltins, ColourValuesAndTheirParts)
{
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
        {"merge_colour", {0, 255, 2}, "number 255"},  // a channel past 255 stays at 255
    };
    ExpectResults(cases);
    EXPECT_EQ(ZTHVL_make_color_rgb(1, 2, 3), 0x030201);
    EXPECT_EQ(ZTHVL_color_get_blue(0x030201), 3);
}

TEST_F(GraphicsBuiltins, DrawColourAlphaAndCirclePrecision)
{
    Result("draw_set_colour", {0x1ABCDEF});
    EXPECT_EQ(Result("draw_get_colour"), "number 11259375");  // the low 24 bits
    Result("draw_set_alpha", {2});
    EXPECT_EQ(Result("draw_get_alpha"), "number 1");
    Result("draw_set_alpha", {-1});
    EXPECT_EQ(Result("draw_get_alpha"), "number 0");
    Result("draw_set_alpha", {0.5});
    EXPECT_NEAR(GR_Draw_Get_Alpha(), 127.0 / 255.0, 1e-7);
    EXPECT_EQ(Draw_Color >> 24, 127u);
    Result("draw_set_alpha", {1});

    EXPECT_EQ(Result("draw_get_circle_precision"), "number 24");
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
    Result("draw_set_halign", {5});
    EXPECT_EQ(Result("draw_get_halign"), "number 0");
    Result("draw_set_valign", {2});
    EXPECT_EQ(Result("draw_get_valign"), "number 2");
    Result("draw_set_valign", {0});
    Result("draw_set_font", {77});
    EXPECT_EQ(Result("draw_get_font"), "number -1");

    EXPECT_EQ(Result("texture_get_uvs", {-1}), "array [ 0,0,1,1,0,0,1,1 ]");
    EXPECT_EQ(Result("texture_get_uvs", {0}), "array [ 0,0,1,1,0,0,1,1 ]");

    for (int scale : {3, 0, -4}) {
        const Outcome outcome = Call("texture_global_scale", {scale});
        ASSERT_EQ(outcome.errors.size(), 1u) << scale;
        EXPECT_EQ(outcome.errors[0],
                  "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        EXPECT_EQ(g_TextureScale, 1);
    }
    Result("texture_global_scale", {4});
    EXPECT_EQ(g_TextureScale, 4);
    Result("texture_global_scale", {1});
}

// A missing sprite or path is reported before any drawing argument is read.
TEST_F(GraphicsBuiltins, MissingSpritesAndPathsAreReportedFirst)
{
    const struct {
        const char* name;
        std::initializer_list<V> args;
        const char* error;
    } cases[] = {
        {"draw_sprite", {3, 0, V::Undefined(), V::Undefined()}, "Trying to draw non-existing sprite."},
        {"draw_sprite_part", {3, 0, V::Undefined()}, "Trying to draw non-existing sprite."},
        {"draw_self", {}, "Trying to draw non-existing sprite."},
        {"sprite_get_texture", {3, 0}, "Trying to get texture from non-existing sprite."},
        {"sprite_get_uvs", {3, 0}, "Trying to get texture from non-existing sprite."},
        // With absolute set the position is not read.
        {"draw_path", {2, V::Undefined(), V::Undefined(), V::Bool(true)}, "Trying to drawn non-existing path."},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Call(c.name, c.args);
        ASSERT_EQ(outcome.errors.size(), c.name == std::string("draw_self") ? 0u : 1u) << c.name;
        if (!outcome.errors.empty()) {
            EXPECT_EQ(outcome.errors[0], c.error) << c.name;
        }
    }
    // The tiled forms outside any room draw nothing and read nothing.
    EXPECT_TRUE(Call("draw_sprite_tiled", {V::Undefined(), V::Undefined()}).errors.empty());

    // The tile-set getters are the layer table's rows.
    Function_Add("tileset_get_texture", F_TilesetGetTexture, 1, true);
    Function_Add("tileset_get_uvs", F_TilesetGetBaseUV, 1, true);
    for (const char* name : {"tileset_get_texture", "tileset_get_uvs"}) {
        const Outcome outcome = Call(name, {4});
        ASSERT_EQ(outcome.errors.size(), 1u) << name;
        EXPECT_EQ(outcome.errors[0], "Trying to get texture from non-existing background.");
        EXPECT_EQ(outcome.result, "undefined undefined") << name;
    }
}

TEST_F(GraphicsBuiltins, RegistersTheAreaInOrder)
{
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
    for (const auto& r : rows) {
        EXPECT_STREQ(the_functions[r.row - 1].f_name, r.name) << r.row;
        EXPECT_EQ(the_functions[r.row - 1].f_argnumb, r.argc) << r.name;
    }
    int colour = -1, color = -1;
    ASSERT_TRUE(Code_Function_Find("draw_text_colour", &colour));
    ASSERT_TRUE(Code_Function_Find("draw_text_color", &color));
    EXPECT_EQ(the_functions[colour].f_routine, the_functions[color].f_routine);
}
