// Sprites added and edited at run time, on the offscreen context: strips cut
// from image files, names that follow the index, files that add nothing,
// pixels from memory, merges and alpha from other sprites with their errors,
// duplicates of data-file sprites drawn at their sources' size, replacements
// of data-file sprites, and the placeholder disc.
#include <cstring>
#include <string>
#include <vector>

#include "../rendering/device_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "sprites_fixture.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

namespace sprite_runtime_unit {

using namespace sprites_test;

namespace {

// Colours are 0xBBGGRR without alpha, so red is the low byte. Rgb returns the same form, while the
// words of bitmaps carry alpha above it as 0xAABBGGRR.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

// RGBA bytes of a width x height image whose column x has red x and green 255 - x.
test_support::Bytes Columns(int width, int height)
{
    test_support::Bytes rgba;
    // The rows are all alike and red equals the column, so the low byte of a pixel tells which
    // source column it came from. This holds for widths up to 256, past which uint8_t(x) wraps.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgba.insert(rgba.end(), {uint8_t(x), uint8_t(255 - x), 0, 255});
    return rgba;
}

// RGBA bytes of a size x size image in quarters: red, green above; blue, white below.
test_support::Bytes Quarters(int size)
{
    test_support::Bytes rgba;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Integer halves: for a size of 8, columns and rows 0 to 3 are the first half and 4 to
            // 7 the second.
            const bool right = x >= size / 2, bottom = y >= size / 2;
            const uint32_t rgb = !bottom ? (right ? kGreen : kRed) : (right ? kWhite : kBlue);
            // The low byte goes first, which turns 0xBBGGRR into the byte order R, G, B, then full
            // alpha.
            rgba.insert(rgba.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255});
        }
    return rgba;
}

// Colours equal within the rounding of lossy images.
bool Near(uint32_t got, uint32_t want)
{
    // Only the three low bytes are compared, so alpha is ignored. Each channel may be off by up to
    // 40: 215 passes for 255, 214 does not.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
        if (a - b > 40 || b - a > 40) return false;
    }
    return true;
}

// Built from a range, not from a pointer, so the zero bytes inside image data do not end the
// string.
std::string Text(const test_support::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// 32-bit words (0xAABBGGRR) as the bytes Sprite_Add_BIN takes.
std::vector<uint32_t> Words(int count, uint32_t word) { return std::vector<uint32_t>(size_t(count), word); }

// Reads the frame's own bitmap, not the screen. The row length is the bitmap's width, which can
// differ from the sprite's, and nothing is range-checked, so a test must know that the frame and
// the pixel exist.
uint32_t PixelOf(const CSprite* s, int frame, int x, int y)
{
    const CBitmap32* b = s->i_bitmaps[frame];
    return b->m_pPixels[size_t(y) * size_t(b->GetWidth()) + size_t(x)];
}

// The name a run-time sprite is expected to get: index 12 gives "__newsprite12".
std::string NameOf(int index) { return "__newsprite" + std::to_string(index); }

// Fixture with a device, a save folder filled with the files the tests load, and a bundle folder
// that stays empty. The quarter images hold one picture in several formats, so the same probes fit
// each of them.
class SpriteAdditions : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // A skip in the base class only leaves the base's own SetUp, so it has to be asked for
        // here before going on.
        if (IsSkipped()) return;
        m_save.Write("strip.png", Text(test_support::EncodeRGBA(100, 4, Columns(100, 4))));
        m_save.Write("quarters.png", Text(test_support::EncodeRGBA(8, 8, Quarters(8))));
        m_save.Write("notes.txt", "not an image");
        // Valid JSON that has neither skeleton data nor pixels, the counterpart of image.json
        // below, which holds PNG bytes under the same extension.
        m_save.Write("hero.json", "{\"skeleton\": {}}");
        m_save.Write("image.json", Text(test_support::EncodeRGBA(8, 8, Quarters(8))));
        const test_support::Bytes rgba = Quarters(8);
        test_support::Bytes rgb;
        // The JPEG is made with 3 channels, so the alpha byte of each group of four is dropped.
        for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        m_save.Write("quarters.jpg", Text(test_support::EncodeJPEG(8, 8, 3, rgb)));
        test_support::GifSpec gif;
        gif.screenWidth = gif.screenHeight = gif.width = gif.height = 8;
        gif.colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        // The lower half adds 2 and the right half adds 1 to the index: pixel (5, 6) gets 3,
        // white, which gives the same quarters as the PNG.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) gif.indices.push_back(uint8_t((y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)));
        m_save.Write("quarters.gif", Text(test_support::EncodeGIF(gif)));
    }

    void TearDown() override
    {
        // Sprites are released before the base class takes the device down. gtest calls TearDown
        // after a skipped SetUp as well, so this also runs when no sprite was made.
        FINALIZE_Sprite_Main();
        DeviceTest::TearDown();
    }

    // The colours a draw leaves at the probes of a cleared frame.
    static void ExpectDrawn(CSprite* s, float x, float y, std::initializer_list<std::pair<int, int>> at,
                            std::initializer_list<uint32_t> rgb)
    {
        // Anything still batched goes out before the clear, so it cannot land on top of the
        // cleared frame.
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        s->Draw(0, x, y, 1, 1, 0, 0xFFFFFF, 1);
        auto colour = rgb.begin();
        // The two lists are walked in step and only the probes are checked for their end, so rgb
        // needs at least as many colours as there are probes.
        for (const auto& [px, py] : at) {
            EXPECT_EQ(Rgb(px, py), *colour) << "at (" << px << ", " << py << ")";
            ++colour;
        }
    }

    TempFolder m_save, m_bundle;
    // Declared after both folders because members are built in order of declaration and this one
    // takes their paths. On the way out it goes first, while the folders still exist.
    FileRoots m_roots{m_bundle.path(), m_save.path()};
};

TEST_F(SpriteAdditions, AStripIsCutIntoWholeFramesOfItsWidthOverTheCount)
{
    // The frame width is 100 / frames in whole pixels: 3 frames give 33 and leave column 99 over,
    // 101 frames give 0 and are refused.
    struct Case {
        int frames;
        int count, width;  // -1: refused
    } const kCases[] = {
        {3, 3, 33},     // the last column is not used
        {0, 1, 100},    // counts below 1 are 1
        {100, 100, 1},
        {101, -1, 0},   // frames of no pixels: refused before anything is made
    };
    // Keeps the id of the three-frame strip for the drawing check after the loop.
    int threeFrames = -1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.frames);
        // The next free index equals the number of slots so far, so this is both the id expected
        // on success and the count expected after a refusal.
        const int before = Sprite_Number();
        const int id = Sprite_Add("strip.png", c.frames, true, false, false, 5, 2, false);
        if (c.count < 0) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(Sprite_Number(), before);
            continue;
        }
        ASSERT_EQ(id, before);
        if (c.frames == 3) threeFrames = id;
        CSprite* s = Sprite_Data(id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetCount(), c.count);
        EXPECT_EQ(s->GetWidth(), c.width);
        EXPECT_EQ(s->GetHeight(), 4);
        EXPECT_EQ(s->GetXOrigin(), 5);
        EXPECT_EQ(s->GetYOrigin(), 2);
        ASSERT_EQ(s->m_numBitmaps, c.count);
        // Visits the first and the last frame only: a count of 3 steps by 2 through 0 and 2, a
        // count of 100 through 0 and 99. A single frame would give a step of 0 and loop forever,
        // hence the 1.
        for (int f = 0; f < c.count; f += c.count - 1 > 0 ? c.count - 1 : 1) {
            // The low byte is the source column. Frame 2 of three must start at column 66 and end
            // at 98.
            EXPECT_EQ(PixelOf(s, f, 0, 0) & 0xFF, uint32_t(f * c.width)) << "frame " << f;
            EXPECT_EQ(PixelOf(s, f, c.width - 1, 3) & 0xFF, uint32_t(f * c.width + c.width - 1)) << "frame " << f;
        }
        // The frames live on pages of the sprite's own, not on those of a loaded game, and they
        // have a texture as soon as the addition returns.
        EXPECT_FALSE(s->SharesDataFilePages());
        EXPECT_NE(s->GetTexture(0), -1);
        EXPECT_STREQ(s->GetName(), NameOf(id).c_str());
        EXPECT_EQ(s->GetIndex(), id);
    }
    // Drawn through its own page entries: frame 1 of the three is columns 33 to 65.
    CSprite* s = Sprite_Data(threeFrames);
    // The id is still -1 if the three-frame case never got that far, so the pointer is checked
    // before it is used.
    ASSERT_NE(s, nullptr);
    Graphics::Flush();
    GR_Draw_Clear(0xFF000000);
    s->Draw(1, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Rgb(5, 8), (255u - 33) << 8 | 33u) << "the origin (5, 2) lies on the position";
    // The sprite's left edge is at 10 - 5 = 5, so x 37 is column 32 of the frame, its last, and
    // column 33 + 32 = 65 of the strip. Row 11 is its last row, as 10 - 2 + 3 = 11.
    EXPECT_EQ(Rgb(37, 11), (255u - 65) << 8 | 65u);
    // One pixel past the right edge. Had the page entry been too wide, column 66 of the strip
    // would show here.
    EXPECT_EQ(Rgb(38, 11), kBlack);
}

TEST_F(SpriteAdditions, FilesThatAreMissingOrNoImagesAddNothing)
{
    // Kept apart from the count taken in the loop, to check the total over the whole table at the
    // end.
    const int before = Sprite_Number();
    struct Case {
        const char* name;
        bool added;
    } const kCases[] = {
        {"missing.png", false},
        {"notes.txt", false},
        {"hero.json", false},   // no skeleton data: read as an image, which it is not
        {"image.json", true},   // an image whatever its name says
        {"quarters.jpg", true},
        {"quarters.gif", true},
        {nullptr, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "no name");
        // Taken anew for each case, because the files that load move the next index on.
        const int count = Sprite_Number();
        const int id = Sprite_Add(c.name, 1, false, false, false, 0, 0, false);
        if (!c.added) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(Sprite_Number(), count);
            continue;
        }
        ASSERT_EQ(id, count);
        CSprite* s = Sprite_Data(id);
        EXPECT_EQ(s->GetWidth(), 8);
        EXPECT_EQ(s->GetKind(), SPRITE_KIND_BITMAP);
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        // With origin (0, 0) the image covers 8 to 15 in both directions and its quarters meet at
        // 12, so (9, 9) is in the red one and (14, 14) in the white one.
        s->Draw(0, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
        // The JPEG does not give back exact colours, so the probes allow a tolerance. The PNG and
        // the GIF share it to keep one loop.
        EXPECT_TRUE(Near(Rgb(9, 9), kRed)) << std::hex << Rgb(9, 9);
        EXPECT_TRUE(Near(Rgb(14, 14), kWhite)) << std::hex << Rgb(14, 14);
    }
    EXPECT_EQ(Sprite_Add_Alpha("missing.png", 1, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add_Alpha("notes.txt", 1, false, 0, 0), -1);
    // Three cases of the table load: the JSON-named PNG, the JPEG and the GIF. The refusals, those
    // of Sprite_Add_Alpha included, take no slot.
    EXPECT_EQ(Sprite_Number(), before + 3);
    EXPECT_EQ(Sprite_Find(NameOf(before + 3).c_str()), -1) << "a refused addition leaves no name behind";
}

TEST_F(SpriteAdditions, RunTimeSpritesAreNamedAfterTheirIndexAndSlotsAreNotReused)
{
    // Twelve sprites from a data file take the indices 0 to 11, so the first one made at run time
    // must be 12 and its name must follow that index, not a count of additions.
    gamedata::GameDataWriter w;
    for (int i = 0; i < 12; ++i) w.sprites.push_back(MakeSprite(w, "spr_" + std::to_string(i), {Solid(2, 2)}));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    ASSERT_EQ(Sprite_Number(), 12);

    // The ways to make a sprite share one run of indices: empty, from a file, by duplicating, from
    // memory and by request get 12 to 16 in this order.
    EXPECT_EQ(Sprite_AddEmpty(), 12);
    EXPECT_EQ(Sprite_Add("quarters.png", 1, false, false, false, 0, 0, false), 13);
    EXPECT_EQ(Sprite_Duplicate(3), 14);
    const std::vector<uint32_t> pixels = Words(4, 0xFF0000FF);
    EXPECT_EQ(Sprite_Add_BIN(pixels.data(), 2, 2, 1, false, false, 0, 0), 15);
    int async = -1;
    // The index is handed out at once through the first argument, and the request keeps it with
    // the origin, the frame count and the flags. Slot 16 already has a sprite and a name in the
    // loop below, although nothing has been loaded into it.
    RSpriteRequest* request = ZTCreateSpriteAsync(&async, 3, 4, 2, SPRITE_REQUEST_SMOOTH);
    EXPECT_EQ(async, 16);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->m_index, 16);
    EXPECT_EQ(request->m_frames, 2);
    EXPECT_EQ(request->m_xOrigin, 3);
    EXPECT_EQ(request->m_yOrigin, 4);
    EXPECT_EQ(request->m_flags, SPRITE_REQUEST_SMOOTH);
    // The request was not queued anywhere by this test, which therefore frees it.
    delete request;
    // Name, lookup by name and the sprite's own record of its index have to agree for each slot,
    // however it was made.
    for (int id = 12; id <= 16; ++id) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(Sprite_Name(id), NameOf(id).c_str());
        EXPECT_EQ(Sprite_Find(NameOf(id).c_str()), id);
        EXPECT_STREQ(Sprite_Data(id)->GetName(), NameOf(id).c_str());
        EXPECT_EQ(Sprite_Data(id)->GetIndex(), id);
    }
    EXPECT_EQ(Sprite_Find("spr_3"), 3) << "the data file's names stay";

    ASSERT_TRUE(Sprite_Delete(12));
    EXPECT_FALSE(Sprite_Exists(12));
    // Deleting twice is refused, and the slot's name no longer finds anything.
    EXPECT_FALSE(Sprite_Delete(12));
    EXPECT_STREQ(Sprite_Name(12), "<undefined>");
    EXPECT_EQ(Sprite_Find(NameOf(12).c_str()), -1);
    EXPECT_EQ(Sprite_AddEmpty(), 17) << "an emptied slot is never reused";
    // Slots 0 to 17 make 18, less the emptied slot 12. CountSprites counts sprites, while the next
    // index goes by slots.
    EXPECT_EQ(CountSprites(), 17);

    // Assigning into the emptied slot gives it a sprite again.
    EXPECT_TRUE(Sprite_Assign(12, 13));
    // The width of 8 comes from sprite 13, the quarters image, but the index must be that of the
    // slot it now sits in.
    EXPECT_EQ(Sprite_Data(12)->GetWidth(), 8);
    EXPECT_EQ(Sprite_Data(12)->GetIndex(), 12);
    // An unknown source and an unknown destination are both refused.
    EXPECT_FALSE(Sprite_Assign(12, 99));
    EXPECT_FALSE(Sprite_Assign(99, 13));
    EXPECT_EQ(Sprite_Duplicate(99), -1);
}

TEST_F(SpriteAdditions, PixelsFromMemoryAreCheckedBeforeAnyIsRead)
{
    // One word: a size that claims more would be read past it.
    const uint32_t word = 0x80FF0000;
    // The sizes are chosen to fool 32-bit arithmetic: 46341 x 46341 x 4 is 8589953124, which would
    // wrap to 18532. The case of two frames in one column gives a frame width of 1 / 2 = 0.
    struct Case {
        const char* what;
        int width, height, frames;
    } const kCases[] = {
        {"its bytes pass 32 bits (65536 x 65536 x 4 wraps to 0)", 65536, 65536, 1},
        {"its bytes pass the decoded-image limit", 46341, 46341, 1},
        {"no height", 1, 0, 1},
        {"more frames than columns", 1, 1, 2},
        {"no pixels", 1, 1, 1},
    };
    const int before = Sprite_Number();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The case is picked by its text, so renaming "no pixels" in the table would make it pass
        // a real pointer and be accepted.
        const void* pixels = std::strcmp(c.what, "no pixels") == 0 ? nullptr : &word;
        EXPECT_EQ(Sprite_Add_BIN(pixels, c.width, c.height, c.frames, false, false, 0, 0), -1);
        // The count must not move: a refusal may not leave an empty slot behind.
        EXPECT_EQ(Sprite_Number(), before);
    }
    // Alpha is kept as it is: two frames of 2 x 2.
    std::vector<uint32_t> pixels = Words(8, 0x80FF0000);
    // Word 2 is row 0, column 2 of the 4-wide image. Cut into frames of 2, that is the top left
    // pixel of frame 1.
    pixels[2] = 0xFF00FF00;
    const int id = Sprite_Add_BIN(pixels.data(), 4, 2, 2, false, false, 1, 1);
    ASSERT_EQ(id, before);
    CSprite* s = Sprite_Data(id);
    EXPECT_EQ(s->GetCount(), 2);
    EXPECT_EQ(s->GetWidth(), 2);
    EXPECT_EQ(PixelOf(s, 0, 0, 0), 0x80FF0000u);
    EXPECT_EQ(PixelOf(s, 1, 0, 0), 0xFF00FF00u);
}

TEST_F(SpriteAdditions, MergedFramesAreStretchedToTheDestination)
{
    // Red has words for 4 x 2 pixels and green for 2 x 1. Sprite_Add_BIN takes no length, so the
    // sizes passed below must not ask for more.
    const std::vector<uint32_t> red = Words(8, 0xFF0000FF), green = Words(2, 0xFF00FF00);
    const int empty = Sprite_AddEmpty();
    const int two = Sprite_Add_BIN(red.data(), 4, 2, 2, false, false, 0, 0);    // two frames of 2 x 2
    const int small = Sprite_Add_BIN(green.data(), 2, 1, 1, false, false, 0, 0);  // one of 2 x 1
    ASSERT_GE(small, 0);
    CSprite* dest = Sprite_Data(empty);
    ASSERT_EQ(dest->GetCount(), 0);

    // The smaller sprite goes first on purpose: it fixes the size at 2 x 1, and the 2 x 2 frames
    // that follow have to give up a row.
    dest->AddFromSprite(Sprite_Data(small));
    EXPECT_EQ(dest->GetCount(), 1);
    EXPECT_EQ(dest->GetWidth(), 2) << "a sprite without frames takes the source's size";
    EXPECT_EQ(dest->GetHeight(), 1);

    dest->AddFromSprite(Sprite_Data(two));
    ASSERT_EQ(dest->GetCount(), 3);
    ASSERT_EQ(dest->m_numBitmaps, 3);
    EXPECT_EQ(dest->i_bitmaps[2]->GetWidth(), 2);
    EXPECT_EQ(dest->i_bitmaps[2]->GetHeight(), 1) << "stretched to the destination";
    // The last merged frame is still red after the stretch, so its pixels came from the source and
    // not from the green frame before it.
    EXPECT_EQ(PixelOf(dest, 2, 1, 0), 0xFF0000FFu);
    EXPECT_EQ(Sprite_Data(two)->GetCount(), 2) << "the source keeps its frames";

    // Source and destination are one object, so the number of frames to copy must be settled
    // before the list grows: 3 + 3 gives 6. Frame 3 then repeats frame 0, the green one.
    dest->AddFromSprite(dest);
    EXPECT_EQ(dest->GetCount(), 6) << "merged into itself: its frames once more";
    EXPECT_EQ(PixelOf(dest, 3, 0, 0), 0xFF00FF00u);
    // Frames from before a merge need a texture afterwards just as the new ones do.
    for (int f = 0; f < 6; ++f) EXPECT_NE(dest->GetTexture(f), -1) << f;

    // An image appended as a frame: the first sets the size, later ones are stretched to it.
    const std::vector<uint32_t> blue = Words(12, 0xFFFF0000);
    IBitmap* wide = IBitmap::Create32(blue.data(), 4, 3);
    CSprite* added = Sprite_Data(Sprite_AddEmpty());
    added->AddFromBitmap(wide, false, false, true);
    added->AddFromBitmap(wide, false, false, true);
    // The image goes away before the sprite is looked at, so the sprite may not depend on it: the
    // last line reads frame 0 after this.
    delete wide;
    // A 1 x 1 image reads only the first green word. Stretched to 4 x 3 it must reach the far
    // corner, pixel (3, 2).
    IBitmap* dot = IBitmap::Create32(green.data(), 1, 1);
    added->AddFromBitmap(dot, false, false, true);
    delete dot;
    ASSERT_EQ(added->GetCount(), 3);
    EXPECT_EQ(added->GetWidth(), 4);
    EXPECT_EQ(added->GetHeight(), 3);
    EXPECT_EQ(added->i_bitmaps[2]->GetWidth(), 4);
    EXPECT_EQ(PixelOf(added, 2, 3, 2), 0xFF00FF00u);
    EXPECT_EQ(PixelOf(added, 0, 3, 2), 0xFFFF0000u);
}

TEST_F(SpriteAdditions, AlphaComesFromTheOtherSpritesBrightness)
{
    // Two opaque frames; the mask's one frame is black on the left, grey 0x60 on the right.
    const std::vector<uint32_t> white = Words(8, 0xFFFFFFFF);
    std::vector<uint32_t> mask = {0xFF000000, 0xFF606060, 0xFF000000, 0xFF606060};
    const int id = Sprite_Add_BIN(white.data(), 4, 2, 2, false, false, 0, 0);
    const int by = Sprite_Add_BIN(mask.data(), 2, 2, 1, false, false, 0, 0);
    CSprite* s = Sprite_Data(id);
    // A copy, not a reference, so that it still holds the old box after the alpha has changed.
    const tagZTRECT box = s->m_bbox;
    s->SetAlphaFromSprite(Sprite_Data(by));
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        // Black has no brightness and gives alpha 0. Grey 0x60 gives alpha 0x60, and the white of
        // the colour channels stays as it was.
        EXPECT_EQ(PixelOf(s, f, 0, 1) >> 24, 0u);
        EXPECT_EQ(PixelOf(s, f, 1, 1) >> 24, 0x60u) << "every frame takes frame 0 of the one-frame mask";
        EXPECT_EQ(PixelOf(s, f, 1, 1) & 0xFFFFFF, 0xFFFFFFu);
    }
    EXPECT_EQ(s->m_bbox.right, box.right) << "the box is not rebuilt";
    // The texture shows the new alpha: blended over blue, the left half stays blue.
    Graphics::Flush();
    GR_Draw_Clear(0xFFFF0000);
    s->DrawStretched(0, 0, 0, 16, 16, 0xFFFFFF, 1);
    // Stretched from 2 to 16 pixels, each source column is 8 wide: x 2 lies in the clear one and x
    // 12 in the one with alpha 0x60, where some white mixes into the blue.
    EXPECT_EQ(Rgb(2, 2), kBlue);
    EXPECT_NE(Rgb(12, 2), kBlue);
}

TEST_F(SpriteAdditions, MergesAndAlphaRefuseSpritesThatDrawFromTheDataFile)
{
    gamedata::GameDataWriter w;
    w.sprites.push_back(MakeSprite(w, "spr_file", {Solid(2, 2)}));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    const std::vector<uint32_t> red = Words(4, 0xFF0000FF);
    const int made = Sprite_Add_BIN(red.data(), 2, 2, 1, false, false, 0, 0);
    CSprite* file = Sprite_Data(0);
    CSprite* own = Sprite_Data(made);
    // Both edits have the same signature, so a pointer to member lets one table cover each edit
    // with the data-file sprite on either side.
    struct Case {
        void (CSprite::*edit)(CSprite*);
        CSprite* dest;
        CSprite* source;
        const char* error;
    } const kCases[] = {
        {&CSprite::AddFromSprite, file, own, "sprite_merge() requires the destination sprite to have been duplicated"},
        {&CSprite::AddFromSprite, own, file, "sprite_merge() requires the source sprite to have been duplicated"},
        {&CSprite::SetAlphaFromSprite, file, own,
         "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
        {&CSprite::SetAlphaFromSprite, own, file,
         "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        // Made anew for each case, so exactly one message is expected, not a growing list.
        ZTErrorCapture errors;
        (c.dest->*c.edit)(c.source);
        ASSERT_EQ(errors.messages().size(), 1u);
        EXPECT_EQ(errors.messages()[0], c.error);
        // A refusal comes before any change: both sprites keep their one frame, the file's sprite
        // still draws from the shared page and the other keeps its pixel.
        EXPECT_EQ(file->GetCount(), 1);
        EXPECT_EQ(own->GetCount(), 1);
        EXPECT_TRUE(file->SharesDataFilePages());
        EXPECT_EQ(PixelOf(own, 0, 0, 0), 0xFF0000FFu);
    }
}

// A data-file sprite whose page holds it at half size, and one whose page
// holds more than it shows (a page scale that truncates to 0).
TEST_F(SpriteAdditions, ADuplicateOfADataFileSpriteDrawsAtItsSourcesSize)
{
    // One 16 x 8 page: the 8 x 8 quarters fill its left half and a 4 x 4 copy of them starts at
    // column 8.
    gamedata::GameDataWriter w;
    std::vector<uint8_t> page(16 * 8 * 4, 0);
    const test_support::Bytes full = Quarters(8), half = Quarters(4);
    for (int y = 0; y < 8; ++y) std::memcpy(&page[size_t(y) * 64], &full[size_t(y) * 32], 32);
    // A page row is 16 x 4 = 64 bytes. The offset of 32 bytes is column 8, and a row of the small
    // image is 4 x 4 = 16 bytes.
    for (int y = 0; y < 4; ++y) std::memcpy(&page[size_t(y) * 64 + 32], &half[size_t(y) * 16], 16);
    w.textures.push_back(gamedata::Texture::FromPixels(16, 8, page));
    gamedata::TexturePageEntry e;
    e.srcX = 8;
    e.srcWidth = e.srcHeight = 4;
    // 4 x 4 texels shown as 8 x 8, a scale of 2. The entry is reused below, so each field that
    // differs has to be set again.
    e.dstWidth = e.dstHeight = e.fullWidth = e.fullHeight = 8;
    w.texturePages.push_back(e);
    e.srcX = 0;
    e.srcWidth = e.srcHeight = 8;
    // The other way round: 8 x 8 texels shown as 4 x 4, where 4 / 8 in whole numbers is 0.
    e.dstWidth = e.dstHeight = e.fullWidth = e.fullHeight = 4;
    w.texturePages.push_back(e);
    for (int i = 0; i < 2; ++i) {
        gamedata::Sprite s;
        s.name = i == 0 ? "spr_half" : "spr_larger";
        s.width = s.height = i == 0 ? 8 : 4;
        s.bboxRight = s.bboxBottom = s.width - 1;
        // Sprite i uses page entry i, so the order of the two entries above matters.
        s.frames = {i};
        w.sprites.push_back(s);
    }
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));

    const int copy = Sprite_Duplicate(0);
    ASSERT_GE(copy, 0);
    CSprite* s = Sprite_Data(copy);
    EXPECT_FALSE(s->SharesDataFilePages());
    ASSERT_EQ(s->m_numBitmaps, 1);
    EXPECT_EQ(s->i_bitmaps[0]->GetWidth(), 4) << "the bitmap keeps the page's pixels";
    EXPECT_EQ(s->GetWidth(), 8);
    // The source and its duplicate must pass the same probes. The 8 x 8 area covers 8 to 15, so
    // (15, 15) is its last pixel and (17, 9) lies outside.
    for (int id : {0, copy}) {
        SCOPED_TRACE(id == 0 ? "the source" : "the duplicate");
        ExpectDrawn(Sprite_Data(id), 8, 8, {{9, 9}, {14, 9}, {9, 14}, {15, 15}, {17, 9}},
                    {kRed, kGreen, kBlue, kWhite, kBlack});
    }

    const int larger = Sprite_Duplicate(1);
    ASSERT_GE(larger, 0);
    const ZTTPageEntry* entry = Sprite_Data(larger)->GetPageEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dstWidth, 4) << "a scale below 1 is taken as 1, never 0";
    EXPECT_EQ(entry->fullHeight, 4);
    // Drawn at scale 1, the 4 x 4 area shows the top left of the 8 x 8 image, which is red
    // throughout. Shrinking the whole image would put white at (11, 11).
    ExpectDrawn(Sprite_Data(larger), 8, 8, {{9, 9}, {11, 11}, {13, 9}}, {kRed, kRed, kBlack});
}

TEST_F(SpriteAdditions, ReplacingADataFileSpriteForgetsItsRecordsMasks)
{
    gamedata::GameDataWriter w;
    gamedata::Sprite s = MakeSprite(w, "spr_masked", {Solid(2, 2)});
    // One byte for each row with the leftmost pixel in the top bit: 0xC0 sets both pixels of a
    // 2-wide row.
    s.masks = {{0xC0, 0xC0}};
    w.sprites.push_back(s);
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    ASSERT_NE(Sprite_Data(0)->GetMaskData(0), nullptr);

    // A larger image without masks of its own: the record's 2-byte mask
    // would be read as one of 8 x 8.
    ASSERT_TRUE(Sprite_Replace(0, "quarters.png", 1, false, false, false, 0, 0));
    CSprite* replaced = Sprite_Data(0);
    EXPECT_EQ(replaced->GetWidth(), 8);
    EXPECT_EQ(replaced->GetMaskData(0), nullptr);
    // Unlike an addition, a replacement keeps the slot's name and index, so lookups by the data
    // file's name still work.
    EXPECT_STREQ(replaced->GetName(), "spr_masked");
    EXPECT_EQ(replaced->GetIndex(), 0);
    EXPECT_EQ(Sprite_Find("spr_masked"), 0);

    EXPECT_FALSE(Sprite_Replace(0, "missing.png", 1, false, false, false, 0, 0));
    EXPECT_FALSE(Sprite_Replace(0, "notes.txt", 1, false, false, false, 0, 0));
    EXPECT_EQ(Sprite_Data(0)->GetWidth(), 8) << "a failed load leaves the sprite as it was";
    // Slot 5 was never filled, and a replacement does not create a sprite.
    EXPECT_FALSE(Sprite_Replace(5, "quarters.png", 1, false, false, false, 0, 0));
    EXPECT_TRUE(Sprite_Replace_Alpha(0, "strip.png", 2, false, 0, 0));
    // The strip is 100 wide and is cut in two, so the count shows that the replacement took place.
    EXPECT_EQ(Sprite_Data(0)->GetCount(), 2);
    EXPECT_FALSE(Sprite_Replace_Alpha(0, "missing.png", 1, false, 0, 0));
}

TEST_F(SpriteAdditions, APlaceholderIsADiscOfTheDrawColour)
{
    const int id = Sprite_AddEmpty();
    // The disc takes this global as its colour, so it is set before the call.
    Draw_Color = 0xFF00FF00;
    EXPECT_EQ(Sprite_CreatePlaceholder(id), id);
    CSprite* s = Sprite_Data(id);
    EXPECT_EQ(s->GetCount(), 1);
    EXPECT_EQ(s->GetWidth(), 64);
    EXPECT_EQ(s->GetHeight(), 64);
    EXPECT_STREQ(s->GetName(), NameOf(id).c_str());
    ASSERT_EQ(s->m_numBitmaps, 1);
    EXPECT_EQ(PixelOf(s, 0, 32, 32), 0xFF00FF00u) << std::hex << PixelOf(s, 0, 32, 32);
    // From the centre (32, 32), pixel (1, 1) is about 31 x 1.41 = 43.8 away, well outside a radius
    // of 32.
    EXPECT_EQ(PixelOf(s, 0, 1, 1) >> 24, 0u) << "outside the disc is clear";
    EXPECT_EQ(PixelOf(s, 0, 62, 62) >> 24, 0u);
    const uint8_t* mask = s->GetMaskData(0);
    ASSERT_NE(mask, nullptr) << "precise, its background removed";
    // The mask agrees with the picture: solid at the centre, open at the corner.
    EXPECT_TRUE(s->ColMaskSet(32, 32, mask));
    EXPECT_FALSE(s->ColMaskSet(1, 1, mask));
    EXPECT_EQ(StackSP, 0) << "the surface is no longer the target";

    g_GraphicsInitialised = false;
    EXPECT_EQ(Sprite_CreatePlaceholder(id), -1) << "no surface to draw on";
    // The flag is a global, so it is put back for the teardown and for later tests. The check
    // above is an EXPECT, which does not leave the function when it fails.
    g_GraphicsInitialised = true;
}

}  // namespace

}  // namespace sprite_runtime_unit
