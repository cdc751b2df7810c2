// Pixels read from textures and surfaces, written into surfaces, copied from
// surface to surface, the buffers' way to surfaces, and screenshots.
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Instance_Commands.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"
#include "surface_fixture.h"

namespace {

using Readback = SurfaceDeviceTest;

// w x h pixels, each one its own colour, opaque.
SurfaceDeviceTest::Pixels Distinct(int w, int h, uint32_t seed = 1)
{
    SurfaceDeviceTest::Pixels out;
    // Counting from i + 1 keeps the first pixel from being black: with seed 1 it is 0xFF010307. An
    // odd seed keeps the multiplier odd, so the low 24 bits do not repeat within 2^24 pixels.
    for (int i = 0; i < w * h; ++i) out.push_back(0xFF000000u | (uint32_t(i + 1) * 0x010307u * seed & 0xFFFFFF));
    return out;
}

// Copies count pixels out of a grabbed block and frees it, so the caller must not use the block
// afterwards. A null block gives an empty vector, which fails a comparison instead of crashing the
// test.
SurfaceDeviceTest::Pixels Take(uint8_t* block, int count)
{
    SurfaceDeviceTest::Pixels out;
    if (block == nullptr) return out;
    const auto* words = reinterpret_cast<const uint32_t*>(block);
    out.assign(words, words + count);
    MemoryManager::Free(block);
    return out;
}

TEST_F(Readback, SetRectClipsTheBlockToTheSurface)
{
    // A 10 x 2 block written at x = -2 of a 100-pixel-wide surface: 8 columns
    // from column 0, taken from column 2 of each block row.
    const Pixels block = Distinct(10, 2);
    struct Case {
        int x, y;
        int firstColumn, columns;  // written on the surface
        int fromColumn, fromRow;   // where that part starts in the block
        int rows;
    };
    // The third case keeps 100 - 95 = 5 columns. The fourth loses its first row above the surface,
    // so block row 1 lands on surface row 0; the last has room for one row only, as the surface is
    // 4 high.
    const Case kCases[] = {
        {-2, 1, 0, 8, 2, 0, 2},
        {0, 0, 0, 10, 0, 0, 2},
        {95, 0, 95, 5, 0, 0, 2},
        {3, -1, 3, 10, 0, 1, 1},
        {3, 3, 3, 10, 0, 0, 1},
    };
    for (const Case& c : kCases) {
        const int s = Filled(100, 4, 0xFF000000);
        // The result is the row below the unclipped block: y = 3 gives 5 although the surface ends
        // at row 4, and y = -1 gives 1.
        EXPECT_EQ(Graphics::Surface_SetRect(block.data(), TextureOf(s), c.x, c.y, 10, 2), c.y + 2);
        const int top = c.y < 0 ? 0 : c.y;
        for (int r = 0; r < c.rows; ++r) {
            // Block rows are 10 pixels apart whatever was clipped. For x = -2 the second row runs
            // from index 12 up to, but not including, 20.
            Pixels expected(block.begin() + (c.fromRow + r) * 10 + c.fromColumn,
                            block.begin() + (c.fromRow + r) * 10 + c.fromColumn + c.columns);
            EXPECT_EQ(Read(s, c.firstColumn, top + r, c.columns, 1), expected) << "x " << c.x << " y " << c.y;
        }
        // The pixel just right of the written part must keep the background. The case at x = 95
        // reaches column 100, so it has no such pixel.
        if (c.firstColumn + c.columns < 100) {
            EXPECT_EQ(At(s, c.firstColumn + c.columns, top), 0xFF000000u);
        }
        GR_Surface_Free(s, false);
    }
    // Nothing at all past the right edge, or for an empty block.
    const int s = Filled(100, 4, 0xFF000000);
    Graphics::Surface_SetRect(block.data(), TextureOf(s), 100, 0, 10, 2);
    Graphics::Surface_SetRect(block.data(), TextureOf(s), 0, 0, 0, 2);
    EXPECT_EQ(Read(s, 90, 0, 10, 2), Pixels(20, 0xFF000000u));
    EXPECT_EQ(Read(s, 0, 0, 10, 1), Pixels(10, 0xFF000000u));
}

TEST_F(Readback, SurfaceCopyCopiesPixelForPixelAndPutsEverythingBack)
{
    const Pixels source = Distinct(8, 8);
    const int src = Filled(8, 8, 0xFF000000), dst = Filled(16, 16, 0xFF000000);
    Graphics::Surface_SetRect(source.data(), TextureOf(src), 0, 0, 8, 8);
    GR_D3D_Set_View_Port(0, 0, kSize, kSize);
    ztMatrix world;
    world.SetIdentity();
    // Element 12 is the x translation. A copy that let the world transform through would land 5
    // columns too far right.
    world.m[12] = 5;
    Graphics::SetMatrix(eMatrix_World, world.m);

    Graphics::SurfaceCopy(TextureOf(dst), 4, 4, TextureOf(src), 0, 0, 8, 8);
    EXPECT_EQ(Read(dst, 4, 4, 8, 8), source);
    EXPECT_EQ(At(dst, 3, 4), 0xFF000000u);
    EXPECT_EQ(At(dst, 12, 4), 0xFF000000u);
    Graphics::SurfaceCopy(TextureOf(dst), 0, 0, TextureOf(src), 2, 3, 3, 2);
    // Column 2 of row 3 in the 8-wide source is index 3 * 8 + 2 = 26, and the next row starts at
    // 34.
    EXPECT_EQ(Read(dst, 0, 0, 3, 2), (Pixels{source[26], source[27], source[28], source[34], source[35], source[36]}));

    // The window, its view and the world transform are as they were.
    EXPECT_EQ(g_CurrentFrameBuffer, 0);
    float now[16];
    Graphics::GetMatrix(eMatrix_World, now);
    EXPECT_EQ(now[12], 5.0f);
    // The translation has to go before the rectangle is drawn, or it would start at column 5. The
    // far corner then turns green only if the view port spans the window again.
    GR_3D_Transform_Set_Identity();
    GR_Draw_Rectangle_Ext(0, 0, kSize, kSize, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false);
    EXPECT_EQ(Rgb(kSize - 1, kSize - 1), 0x00FF00u) << "the whole window is drawn again";
}

TEST_F(Readback, TextureGrabsReadTheFullSourceAtTextureScaleTwo)
{
    const Pixels rgba = Distinct(4, 4, 3);
    test_support::Bytes bytes(reinterpret_cast<const uint8_t*>(rgba.data()),
                              reinterpret_cast<const uint8_t*>(rgba.data()) + 64);
    const test_support::Bytes png = test_support::EncodeRGBA(4, 4, bytes);
    auto* owned = static_cast<uint8_t*>(MemoryManager::Alloc(png.size(), __FILE__, __LINE__, false));
    std::memcpy(owned, png.data(), png.size());
    const int id = GR_Texture_Create_From_File(owned, uint32_t(png.size()));
    Texture* t = GR_Texture_Get_Surface(id);
    ASSERT_NE(t, nullptr);

    // The scale must be set before the prefetch, which is where the 4-pixel-wide image becomes 2
    // wide.
    g_TextureScale = 2;
    Graphics::PrefetchTexture(t);
    EXPECT_EQ(t->m_Width, 2) << "the GPU holds the reduced image";
    // Rectangles are in source pixels, so a 4 x 4 grab still gives all sixteen originals. In the
    // next one, row 3 starts at index 12, so only 14 and 15 lie inside.
    EXPECT_EQ(Take(Graphics::Texture_GrabRect(t, 0, 0, 4, 4), 16), rgba);
    // Only what lies inside the source image is copied; the rest reads 0.
    EXPECT_EQ(Take(Graphics::Texture_GrabRect(t, 2, 3, 3, 2), 6), (Pixels{rgba[14], rgba[15], 0, 0, 0, 0}));
    // A rectangle wholly outside the image still gives a block, filled with zeros; it is not the
    // null result of an empty size.
    EXPECT_EQ(Take(Graphics::Texture_GrabRect(t, -9, 0, 2, 1), 2), (Pixels{0, 0}));
    g_TextureScale = 1;

    // At full scale, a texture on the GPU is read back from it.
    GR_Texture_Free(id);
    owned = static_cast<uint8_t*>(MemoryManager::Alloc(png.size(), __FILE__, __LINE__, false));
    std::memcpy(owned, png.data(), png.size());
    const int again = GR_Texture_Create_From_File(owned, uint32_t(png.size()));
    t = GR_Texture_Get_Surface(again);
    Graphics::PrefetchTexture(t);
    EXPECT_EQ(Take(Graphics::Texture_GrabRect(t, 1, 2, 2, 2), 4), (Pixels{rgba[9], rgba[10], rgba[13], rgba[14]}));
    GR_Texture_Free(again);

    // A surface's texture reads through its own frame buffer path too.
    const int s = Filled(4, 4, 0xFF0000FF);
    EXPECT_EQ(Take(Graphics::Texture_GrabRect(TextureOf(s), 0, 0, 2, 1), 2), (Pixels{0xFF0000FF, 0xFF0000FF}));
}

TEST_F(Readback, EmptyOrOversizedRectanglesGiveNothing)
{
    const int s = Filled(4, 4, 0xFF0000FF);
    struct Case {
        int w, h;
    };
    // 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32 bits, and 2147483647 x 1 overflows once
    // multiplied by 4 bytes a pixel.
    for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{-3, 2}, Case{65536, 65536}, Case{2147483647, 1}}) {
        EXPECT_EQ(Graphics::Surface_GrabRect(TextureOf(s), 0, 0, c.w, c.h), nullptr) << c.w << " x " << c.h;
        EXPECT_EQ(Graphics::Texture_GrabRect(TextureOf(s), 0, 0, c.w, c.h), nullptr);
        // The screen grab takes its size through pointers, so it gets copies and the case stays
        // const.
        int w = c.w, h = c.h;
        EXPECT_EQ(Graphics::GrabScreenRect(0, 0, 0, 0, &w, &h), nullptr);
    }
    EXPECT_EQ(Graphics::Surface_GrabRect(nullptr, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(At(s, 0, 0), 0xFF0000FFu);
}

TEST_F(Readback, BuffersReadAndWriteSurfacesWhole)
{
    const BufferSurfaceHooks& hooks = g_BufferSurfaceHooks;
    ASSERT_NE(hooks.exists, nullptr);
    const int s = Filled(4, 2, 0xFF000000);
    const Pixels pixels = Distinct(4, 2);
    IBuffer in(32, eBuffer_Format_Fixed, 1);
    std::memcpy(in.GetData(), pixels.data(), 32);
    in.SetSurface(s, 0);
    EXPECT_EQ(Read(s, 0, 0, 4, 2), pixels);
    // The buffer starts with no bytes, so reading the surface must grow it and leave the position
    // after 4 * 2 * 4 = 32 bytes. The size is asserted before the memory is compared.
    IBuffer out(0, eBuffer_Format_Grow, 1);
    out.GetSurface(s);
    ASSERT_EQ(out.Tell(), 32);
    EXPECT_EQ(std::memcmp(out.GetData(), pixels.data(), 32), 0);
    EXPECT_FALSE(hooks.exists(s + 50));
}

TEST_F(Readback, ScreenShotsWriteTheWindowRegionTopRowFirst)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const int savedWidth = wind_regionwidth, savedHeight = wind_regionheight;
    GR_Draw_Clear(0xFF0000FF);
    // Two green rows at the top of a red window make a flipped image, or a region taken from the
    // bottom, show up in the first pixel.
    GR_Draw_Rectangle_Ext(0, 0, kSize, 2, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false);
    Graphics::Flush();
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{kSize, kSize}, Case{16, 8}}) {
        // The screenshot takes its size from these globals, so they are saved above and put back
        // after the loop.
        wind_regionwidth = c.w;
        wind_regionheight = c.h;
        Command_ScreenShot("shots/screen.png");
        const std::string file = save.Read("shots/screen.png");
        int w = 0, h = 0;
        const auto* pixels = reinterpret_cast<const uint32_t*>(
            ReadPNGFile(file.data(), uint32_t(file.size()), &w, &h, false));
        ASSERT_NE(pixels, nullptr) << c.w;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x00FF00u) << "the top rows come first";
        // Index w * 6 is the first pixel of row 6, below the green rows and still inside the 8-row
        // case.
        EXPECT_EQ(pixels[w * 6] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(pixels[w * h - 1] & 0xFFFFFF, 0x0000FFu);
        // The decoded pixels are released only after the last check that reads them.
        FreePNGFile();
    }
    wind_regionwidth = savedWidth;
    wind_regionheight = savedHeight;

    // The cast gives both list elements the type const char*, which the loop needs to deduce one
    // type. Each name has its own capture, so one message is expected each time.
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        ZTErrorCapture capture;
        Command_ScreenShot(name);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"Trying to save screen to empty image file name."});
    }
}

}  // namespace
