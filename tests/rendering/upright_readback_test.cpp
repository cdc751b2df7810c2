// Every way a script reads a drawn surface back (pixels, saved pictures,
// buffers, sprites made from it, copies) agrees with what the surface shows
// in the window: its first row is its top one, (0, 0) its top-left corner.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/builtin_call.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"
#include "surface_fixture.h"

namespace upright_readback {
namespace {

using test_support::CallBuiltin;
using test_support::Str;

constexpr int kSide = 8;
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

// The picture drawn: green, a red band over the top two rows, a blue square
// in the bottom-left corner.
uint32_t Expected(int x, int y) { return y < 2 ? kRed : x < 2 && y >= kSide - 2 ? kBlue : kGreen; }

SurfaceDeviceTest::Pixels ExpectedRows(int fromRow, int rows)
{
    SurfaceDeviceTest::Pixels out;
    for (int y = fromRow; y < fromRow + rows; ++y)
        for (int x = 0; x < kSide; ++x) out.push_back(Expected(x, y));
    return out;
}

class UprightReadback : public SurfaceDeviceTest {
protected:
    void SetUp() override
    {
        SurfaceDeviceTest::SetUp();
        if (IsSkipped()) return;
        FINALIZE_Code_Function();
        InitGraphicFunctions();
        InitResourceFunctions();
        InitBufferFunctions();
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            for (int id : m_sprites) Sprite_Delete(id);
            FINALIZE_Code_Function();
        }
        SurfaceDeviceTest::TearDown();
    }

    static double Number(const char* name, std::vector<ZTRValue> args)
    {
        return CallBuiltin(name, std::move(args)).val;
    }

    // A surface with the picture drawn into it, as a script draws.
    static int Drawn()
    {
        const int id = GR_Surface_Create(kSide, kSide, -1);
        EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, id));
        GR_Draw_Clear(kGreen);
        GR_Draw_Rectangle_Ext(0, 0, kSide - 1, 1, kRed, kRed, kRed, kRed, false);
        GR_Draw_Rectangle_Ext(0, kSide - 2, 1, kSide - 1, kBlue, kBlue, kBlue, kBlue, false);
        EXPECT_TRUE(ZTHVL_surface_reset_target());
        return id;
    }

    // The window's top-left kSide x kSide pixels after draw() paints over black.
    template <typename Draw> static Pixels Shown(Draw draw)
    {
        GR_Draw_Clear(0xFF000000);
        draw();
        Graphics::Flush();
        Pixels out;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) out.push_back(0xFF000000 | GR_D3D_GetPixel(x, y));
        return out;
    }

    Pixels Saved(const std::string& name) const
    {
        const std::string file = m_save.Read(name);
        int w = 0, h = 0;
        const auto* words =
            reinterpret_cast<const uint32_t*>(ReadPNGFile(file.data(), uint32_t(file.size()), &w, &h, false));
        Pixels out;
        if (words != nullptr) out.assign(words, words + size_t(w) * size_t(h));
        FreePNGFile();
        EXPECT_EQ(w, kSide) << name;
        return out;
    }

    int Sprite(int id)
    {
        m_sprites.push_back(id);
        return id;
    }

    TempFolder m_game, m_save;
    FileRoots m_roots{m_game.path(), m_save.path()};
    std::vector<int> m_sprites;
};

TEST_F(UprightReadback, EveryReadOfADrawnSurfaceHasItsTopRowFirst)
{
    const int s = Drawn();
    const Pixels picture = ExpectedRows(0, kSide);
    ASSERT_EQ(Shown([&] { GR_Surface_DrawStretched(s, 0, 0, kSide, kSide, 0xFFFFFF, 1.0f); }), picture)
        << "the surface as the window shows it";

    // Single pixels.
    for (const auto& [x, y] : {std::pair{0, 0}, {kSide - 1, 0}, {0, kSide - 1}, {kSide - 1, kSide - 1}, {1, 6}}) {
        EXPECT_EQ(Number("surface_getpixel", {s, x, y}), double(Expected(x, y) & 0xFFFFFF)) << x << ", " << y;
        EXPECT_EQ(Number("surface_getpixel_ext", {s, x, y}), double(Expected(x, y))) << x << ", " << y;
    }

    // Saved pictures.
    Number("surface_save", {s, Str("surface.png")});
    EXPECT_EQ(Saved("surface.png"), picture);
    Number("surface_save_part", {s, Str("lower.png"), 0, 4, kSide, 4});
    EXPECT_EQ(Saved("lower.png"), ExpectedRows(4, 4));

    // Buffers, both ways: a buffer's bytes put on a surface show as they read.
    const double buffer = Number("buffer_create", {kSide * kSide * 4, eBuffer_Format_Fixed, 1});
    Number("buffer_get_surface", {buffer, s, 0});
    Pixels bytes(size_t(kSide) * kSide);
    std::memcpy(bytes.data(), GetIBuffer(int(buffer))->GetData(), bytes.size() * 4);
    EXPECT_EQ(bytes, picture);
    const int fromBuffer = Filled(kSide, kSide, 0xFF000000);
    Number("buffer_set_surface", {buffer, fromBuffer, 0});
    EXPECT_EQ(Shown([&] { GR_Surface_DrawStretched(fromBuffer, 0, 0, kSide, kSide, 0xFFFFFF, 1.0f); }), picture);
    Number("buffer_delete", {buffer});

    // Sprites made from it: their saved frames and strips, and how they draw.
    const int sprite = Sprite(int(Number("sprite_create_from_surface", {s, 0, 0, kSide, kSide, 0, 0, 0, 0})));
    ASSERT_TRUE(Sprite_Exists(sprite));
    Number("sprite_add_from_surface", {sprite, s, 0, 0, kSide, kSide, 0, 0});
    Number("sprite_save", {sprite, 0, Str("frame0.png")});
    EXPECT_EQ(Saved("frame0.png"), picture);
    Number("sprite_save", {sprite, 1, Str("frame1.png")});
    EXPECT_EQ(Saved("frame1.png"), picture) << "the frame added from the surface";
    const int single = Sprite(int(Number("sprite_create_from_surface", {s, 0, 0, kSide, kSide, 0, 0, 0, 0})));
    Number("sprite_save_strip", {single, Str("strip.png")});
    EXPECT_EQ(Saved("strip.png"), picture);
    EXPECT_EQ(Shown([&] { Sprite_Draw(sprite, 1, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }), picture);

    // Copies, to another surface and within the same one.
    const int copy = Filled(kSide, kSide, 0xFF000000);
    Number("surface_copy", {copy, 0, 0, s});
    EXPECT_EQ(Read(copy, 0, 0, kSide, kSide), picture);
    const int part = Filled(kSide, kSide, 0xFF000000);
    Number("surface_copy_part", {part, 0, 0, s, 0, 6, kSide, 2});
    EXPECT_EQ(Read(part, 0, 0, kSide, 2), ExpectedRows(6, 2));
    Number("surface_copy_part", {s, 0, 4, s, 0, 0, kSide, 2});
    EXPECT_EQ(Read(s, 0, 4, kSide, 2), ExpectedRows(0, 2)) << "the top rows copied onto the same surface";
}

}  // namespace
}  // namespace upright_readback
