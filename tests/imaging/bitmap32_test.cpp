// The editable 32-bit bitmap: construction from images with the clean-ups,
// gradients, stretching, boxes and alpha; and the PNG and BMP writers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

using Words = std::vector<uint32_t>;

// Both test colours have equal red and blue, so they read the same whether a word is taken as
// 0xAARRGGBB or 0xAABBGGRR, and no test using them depends on the channel order.
constexpr uint32_t kMagentaWord = 0xFFFF00FF;  // red 255, blue 255, alpha 255
constexpr uint32_t kGreenWord = 0xFF00FF00;

// A 32-bit image of the words, rows top first.
TBitmap* Image32(int w, int h, const Words& words)
{
    // The format is left at the 32-bit default, and the size must be set before LockBits, because
    // the first lock makes the block for the size known then. There has to be one word per pixel,
    // since the copy is one run over all rows. The caller owns the result.
    auto* image = new TBitmap();
    image->SetWidth(w);
    image->SetHeight(h);
    uint8_t* rows = image->LockBits(0, nullptr, nullptr);
    std::memcpy(rows, words.data(), words.size() * 4);
    return image;
}

Words WordsOf(const CBitmap32& b)
{
    // GetData reports its length in bytes, hence the division by 4. A bitmap without pixels gives
    // null, which becomes an empty list that compares unequal to any real image.
    int length = 0;
    const uint32_t* p = b.GetData(&length);
    return p != nullptr ? Words(p, p + length / 4) : Words{};
}

std::vector<float> Box(const CBitmap32& b)
{
    // The box is four floats, left, top, right and bottom, in a block that the caller must give
    // back to MemoryManager. It is copied out first, so that the tests can compare by value and
    // leak nothing.
    float* box = b.BoundingBox();
    std::vector<float> out(box, box + 4);
    MemoryManager::Free(box);
    return out;
}

TEST(Bitmap32, BackgroundRemovalKeysOnTheBottomLeftPixelAndBleedsNeighbourColours)
{
    // M M G
    // M G M
    // M M M   (bottom-left magenta is the key)
    const uint32_t M = kMagentaWord, G = kGreenWord;
    // The words run row by row, so index = y * 3 + x: the greens are at 2 and 4, and the key pixel
    // is at 6.
    std::unique_ptr<TBitmap> image(Image32(3, 3, {M, M, G, M, G, M, M, M, M}));
    CBitmap32 cleaned(image.get(), true, false, 0);
    ASSERT_TRUE(cleaned.IsValid());
    const Words w = WordsOf(cleaned);
    for (size_t i : {0u, 1u, 3u, 5u, 6u, 7u, 8u}) EXPECT_EQ(w[i] >> 24, 0u) << i;
    EXPECT_EQ(w[2], G);
    EXPECT_EQ(w[4], G);
    // Transparent pixels beside a visible one take its colour; the corner
    // pixels away from green keep the key colour.
    EXPECT_EQ(w[1], 0x0000FF00u) << "left of the green at (2, 0)";
    // Index 3 is (0, 1), left of the green centre, and index 5 is (2, 1), between both greens.
    // Indices 0 and 8 touch the centre by a corner alone and keep magenta, so the colour spreads
    // across edges and not across diagonals.
    EXPECT_EQ(w[3], 0x0000FF00u);
    EXPECT_EQ(w[5], 0x0000FF00u);
    EXPECT_EQ(w[0], 0x00FF00FFu);
    EXPECT_EQ(w[8], 0x00FF00FFu);

    // Smoothing without removal leaves everything alone; with it, visible
    // pixels next to transparent ones lose 32 of alpha per neighbour.
    CBitmap32 untouched(image.get(), false, true, 0);
    // Without removal each pixel is still opaque, so smoothing finds no transparent neighbour to
    // take alpha for.
    EXPECT_EQ(WordsOf(untouched), (Words{M, M, G, M, G, M, M, M, M}));
    CBitmap32 smoothed(image.get(), true, true, 0);
    const Words s = WordsOf(smoothed);
    // Diagonals do count here, unlike in the colour bleed: of the centre's eight neighbours only
    // (2, 0) is visible, which leaves 255 - 224 = 31. The corner at (2, 0) has three neighbours,
    // two of them transparent, which leaves 191; places outside the image take nothing away.
    EXPECT_EQ(s[4] >> 24, 255u - 7 * 32) << "the centre has seven transparent neighbours";
    EXPECT_EQ(s[2] >> 24, 255u - 2 * 32);
}

TEST(Bitmap32, ImagesConvertByFormat)
{
    // 24-bit: the three bytes become the low bytes, made opaque.
    TBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetWidth(2);
    rgb.SetHeight(1);
    int stride = 0;
    uint8_t* row = rgb.LockBits(0, nullptr, &stride);
    // Rows of a TBitmap are packed, not padded to four bytes: 2 pixels of 3 bytes give 6. That is
    // why six bytes can be copied in one go.
    EXPECT_EQ(stride, 6);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(row, bytes, 6);
    CBitmap32 opaque(&rgb, false, false);
    EXPECT_EQ(WordsOf(opaque), (Words{0xFF030201, 0xFF060504}));
    EXPECT_FALSE(CBitmap32(&rgb, false, false, 0).IsValid()) << "alpha is kept only from 32-bit images";

    std::unique_ptr<TBitmap> rgba(Image32(2, 1, {0x80030201, 0x00060504}));
    EXPECT_EQ(WordsOf(CBitmap32(rgba.get(), false, false, true)), (Words{0x80030201, 0x00060504}));
    // With the last argument false the stored alpha is overwritten by 255, even for the second
    // pixel, whose alpha was 0.
    EXPECT_EQ(WordsOf(CBitmap32(rgba.get(), false, false, false)), (Words{0xFF030201, 0xFF060504}));

    TBitmap grey;
    grey.SetPixelFormat(pf8bit);
    grey.SetWidth(4);
    grey.SetHeight(4);
    // Locking makes the 4 x 4 block, so the refusals that follow are not caused by a bitmap that
    // has no block yet.
    ASSERT_NE(grey.LockBits(0, nullptr, nullptr), nullptr);
    EXPECT_FALSE(CBitmap32(0, &grey, false, false).IsValid());
    EXPECT_FALSE(CBitmap32(&grey, false, false).IsValid()) << "a converted block without a header has no pixels";
    EXPECT_FALSE(CBitmap32(nullptr, false, false).IsValid());

    // Sizes below 1 are raised to 1, so 0 x -4 still gives one pixel. The engine colour holds red
    // in its low byte: 0x332211 is red 0x11, green 0x22, blue 0x33.
    const CBitmap32 colour(0, -4, 0x00332211);
    EXPECT_EQ(colour.GetWidth(), 1);
    EXPECT_EQ(WordsOf(colour), (Words{0xFF112233})) << "engine colours become 0xFFRRGGBB";
}

TEST(Bitmap32, SubRectanglesStayInsideTheirSource)
{
    CBitmap32 source(4, 3, 0);
    // Each pixel holds its own index, y * 4 + x, so the copied words tell where they came from:
    // row 1 from column 1 is 5, 6, 7 and row 2 is 9, 10, 11.
    for (int i = 0; i < 12; ++i) source.m_pPixels[i] = uint32_t(i);
    const CBitmap32 part(&source, 1, 1, 3, 2);
    EXPECT_EQ(WordsOf(part), (Words{5, 6, 7, 9, 10, 11}));
    struct Case {
        int x, y, w, h;
    };
    // A rectangle that sticks out is refused, not clipped: 2 + 3 passes the width of 4. In the
    // last case 1 + 2147483647 does not fit in an int, so a bounds check that simply adds x and w
    // would overflow.
    for (const Case& c : {Case{2, 0, 3, 1}, Case{-1, 0, 2, 2}, Case{0, -1, 1, 1}, Case{0, 0, 0, 2}, Case{0, 0, 2, -1},
                          Case{0, 2, 1, 2}, Case{1, 0, 2147483647, 1}})
        EXPECT_FALSE(CBitmap32(&source, c.x, c.y, c.w, c.h).IsValid()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    // 40000 x 40000 is 1.6 billion pixels, which still fits in an int, but at 4 bytes each it is
    // 6.4 billion bytes, which does not.
    EXPECT_FALSE(CBitmap32(40000, 40000, 0).IsValid()) << "past the 32-bit length";
}

TEST(Bitmap32, StretchBoxesAndAlpha)
{
    CBitmap32 b(3, 2, 0);
    for (int i = 0; i < 6; ++i) b.m_pPixels[i] = 0xFF000000u | uint32_t(i);
    b.Stretch(3, 2);
    EXPECT_EQ(b.GetWidth(), 3) << "the same size changes nothing";
    // Doubling the width repeats each source pixel instead of blending it, so 0, 1, 2 becomes 0,
    // 0, 1, 1, 2, 2.
    b.Stretch(6, 2);
    EXPECT_EQ(WordsOf(b), (Words{0xFF000000, 0xFF000000, 0xFF000001, 0xFF000001, 0xFF000002, 0xFF000002, 0xFF000003,
                                 0xFF000003, 0xFF000004, 0xFF000004, 0xFF000005, 0xFF000005}));
    // A refused size leaves the bitmap as it was, at 6 x 2, so its length is still 48 bytes.
    b.Stretch(0, 5);
    EXPECT_EQ(b.m_Length, 6 * 2 * 4) << "no size of 0 or less";
    b.Stretch(1, 1);
    EXPECT_EQ(WordsOf(b), (Words{0xFF000000}));
    EXPECT_EQ(b.m_Length, 4);

    CBitmap32 clear(10, 10, 0);
    clear.SetAlpha(0);
    // With no visible pixel the box stays inverted, at width - 1, height - 1, 0, 0. A caller can
    // tell an empty image by left being greater than right.
    EXPECT_EQ(Box(clear), (std::vector<float>{9, 9, 0, 0}));
    // An alpha of 1 is enough to count as visible. The two pixels are at (3, 2) and (6, 7), and
    // the box names both of them, so its right and bottom edges are inclusive.
    clear.m_pPixels[2 * 10 + 3] = 0x01000000;
    clear.m_pPixels[7 * 10 + 6] = 0xFF000000;
    EXPECT_EQ(Box(clear), (std::vector<float>{3, 2, 6, 7}));
    CBitmap32 invalid(nullptr);
    // A bitmap without pixels gives four zeros, not null, and the block still has to be freed,
    // which Box does.
    EXPECT_EQ(Box(invalid), (std::vector<float>{0, 0, 0, 0}));

    // A smaller mask lowers alpha to its grey over the part both have, never raises it.
    CBitmap32 target(3, 2, 0xFFFFFF);
    target.m_pPixels[1] = 0x10FFFFFF;
    CBitmap32 mask(2, 1, 0x00606060);
    // The 2 x 1 mask covers pixels 0 and 1. Pixel 0 drops from 0xFF to the grey 0x60, pixel 1 is
    // already lower at 0x10 and stays, and the four pixels outside the mask keep 0xFF.
    target.SetAlphaFromBitmap(&mask);
    EXPECT_EQ(WordsOf(target), (Words{0x60FFFFFF, 0x10FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(Bitmap32, GradientsBlendFromTheFirstColourToTheSecond)
{
    // The third argument is the share of the second colour. Half of 255 is 127.5 and goes up to
    // 128, while half of 1 is 0.5 and goes down to 0: ties go to the even number.
    EXPECT_EQ(Graphics_Bitmap32::Color_Merge(0x000000, 0x0000FF, 0.5), 0x000080u) << "127.5 rounds to even";
    EXPECT_EQ(Graphics_Bitmap32::Color_Merge(0x000000, 0x000001, 0.5), 0x000000u);
    EXPECT_EQ(Graphics_Bitmap32::Color_Merge(0xFF000000, 0x00FF00, 1.0), 0x00FF00u) << "no top byte";

    // Black to red over four columns: t = 0, 1/4, 1/2, 3/4.
    struct Case {
        int kind;
        int w, h;
        Words reds;  // red channel of each pixel, rows top first
    };
    // The step is position / size, so the second colour is approached but not reached: 255 * 3/4 =
    // 191.25 gives 191. Kinds 4 and 5 run to the middle and back, with 128 at one half. The centre
    // of kind 2 is 255 * 2/3 = 170. A kind with no gradient, such as 9, fills with the first
    // colour.
    const Case kCases[] = {
        {0, 4, 1, {0, 64, 128, 191}},
        {1, 1, 4, {0, 64, 128, 191}},
        {4, 4, 1, {0, 128, 128, 0}},
        {5, 1, 4, {0, 128, 128, 0}},
        {2, 3, 3, {0, 0, 0, 0, 170, 0, 0, 0, 0}},
        {3, 2, 2, {0, 0, 0, 0}},
        {9, 2, 1, {0, 0}},
    };
    for (const Case& c : kCases) {
        // 0x0000FF is red as an engine colour, and it ends up in bits 16 to 23 of the stored word,
        // which is where the loop reads it.
        const CBitmap32 g(c.w, c.h, 0x000000, 0x0000FF, c.kind);
        ASSERT_TRUE(g.IsValid()) << c.kind;
        Words reds;
        for (uint32_t word : WordsOf(g)) {
            EXPECT_EQ(word >> 24, 0xFFu);
            reds.push_back(word >> 16 & 0xFF);
        }
        EXPECT_EQ(reds, c.reds) << "kind " << c.kind;
    }
    // Ellipses: the outer ring keeps the first colour, inner rings move on.
    const CBitmap32 rings(8, 8, 0x000000, 0x0000FF, 3);
    const Words w = WordsOf(rings);
    EXPECT_EQ(w[0] >> 16 & 0xFF, 0u);
    // Three quarters of 255 is 191.25, so the innermost ring at (4, 4) also stops short of the
    // full second colour.
    EXPECT_EQ(w[4 * 8 + 4] >> 16 & 0xFF, 191u) << "ring 3 of 4";
}

TEST(Bitmap32, OtherImagesComeBackAs32BitCopies)
{
    CBitmap32 b(2, 2, 0);
    // The multiples give four different words with mixed bytes, so a swapped channel or a moved
    // pixel would show in the comparison.
    for (int i = 0; i < 4; ++i) b.m_pPixels[i] = 0x11223344u * uint32_t(i + 1);
    // CreateBitmap32 hands over a new object that the caller must delete; a bitmap without pixels
    // gives null instead.
    std::unique_ptr<IBitmap> image(b.CreateBitmap32());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPixelFormat(), pf32bit);
    int stride = 0;
    const uint8_t* rows = image->LockBits(0, nullptr, &stride);
    EXPECT_EQ(stride, 8);
    EXPECT_EQ(std::memcmp(rows, b.m_pPixels, 16), 0);
    CBitmap32 copy(&b);
    EXPECT_EQ(WordsOf(copy), WordsOf(b));
    CBitmap32 invalid(nullptr, 0, 0, 1, 1);
    EXPECT_EQ(invalid.CreateBitmap32(), nullptr);
    // Assigning from an invalid bitmap empties the target; it does not keep its old pixels.
    // GetData must also accept a null length pointer.
    copy.Assign(&invalid);
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(copy.GetData(nullptr), nullptr);
}

TEST(ImageWriters, APNGWrittenToTheSaveAreaDecodesAsWritten)
{
    TempFolder game, save, folder;
    // The roots are declared after the folders, so they are destroyed before the folders they
    // refer to.
    FileRoots roots(game.path(), save.path());
    const Words pixels = {0xFF0000FF, 0x8000FF00, 0x00FF0000, 0xFFFFFFFF, 0x01020304, 0xFF000000};
    ASSERT_TRUE(WritePNG32("shots/first.png", pixels.data(), 3, 2));
    const std::string file = save.Read("shots/first.png");
    // 33 bytes are the 8-byte signature and the 25-byte header chunk. Within them the bit depth is
    // at 8 + 4 + 4 + 8 = 24, with the colour type right after it.
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(uint8_t(file[24]), 8) << "bit depth";
    EXPECT_EQ(uint8_t(file[25]), 6) << "colour type RGBA";
    int w = 0, h = 0;
    // These pixels belong to the decoder, so they are compared before FreePNGFile is called and
    // are not freed here.
    const uint8_t* decoded = ReadPNGFile(file.data(), uint32_t(file.size()), &w, &h, false);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::memcmp(decoded, pixels.data(), pixels.size() * 4), 0) << "the first row is the block's first";
    FreePNGFile();

    EXPECT_FALSE(WritePNG32("../outside.png", pixels.data(), 3, 2)) << "no file outside the save area";
    EXPECT_FALSE(WritePNG32("empty.png", pixels.data(), 0, 2));

    CBitmap32 bitmap(2, 1, 0x0000FF);
    // SaveToFile writes to the path as given, here in a folder that is not the save area, whereas
    // WritePNG32 refuses names that lead out of it.
    EXPECT_TRUE(bitmap.SaveToFile((folder / "direct.png").c_str()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bitmap.SaveToFile((folder / "missing/folder/x.png").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("could not be opened for writing"), std::string::npos);
}

TEST(ImageWriters, APNGThatCannotBeWrittenToTheSaveAreaSaysWhy)
{
    TempFolder game, save, elsewhere;
    FileRoots roots(game.path(), save.path());
    // A plain file named like the needed folder makes the third case fail at writing, although its
    // name lies inside the save area.
    save.Write("blocked", "a file where a folder would go");
    const Words pixels(4, 0xFF0000FF);
    struct Case {
        std::string name;
        int width, height;
        const char* said;
    };
    const Case kCases[] = {
        {elsewhere / "shot.png", 2, 2, "is outside the save area: nothing was written"},
        {"../shot.png", 2, 2, "is outside the save area: nothing was written"},
        {"blocked/shot.png", 2, 2, "could not be written"},
        {"huge.png", 1 << 16, 1 << 16, "is too large to write"},
    };
    // The huge case states 65536 x 65536 pixels while the list holds four words, so the size has
    // to be refused before any pixel is read.
    for (const Case& c : kCases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(WritePNG32(c.name.c_str(), pixels.data(), c.width, c.height)) << c.name;
        const std::string said = testing::internal::GetCapturedStdout();
        // The text is dropped, but the call is needed: it ends the capture, and gtest allows one
        // stderr capture at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << " said: " << said;
        EXPECT_NE(said.find("[write_png_file]"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "shot.png"));
    EXPECT_EQ(save.Read("blocked"), "a file where a folder would go");
}

TEST(ImageWriters, BMPRowsArePaddedAndStoredBottomUp)
{
    // 3 x 2 pixels of 4 bytes; the fourth byte is never written.
    const uint8_t source[] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9, 13, 14, 15, 9, 16, 17, 18, 9};
    int length = 0;
    uint8_t* bmp = CreateBMP(source, 3, 2, &length, 4);
    ASSERT_NE(bmp, nullptr);
    // A row of 3 * 3 = 9 bytes is padded to 12, so the file is 54 bytes of headers and 2 * 12 of
    // pixels.
    EXPECT_EQ(length, 78);
    auto word = [&](int at) { return uint32_t(bmp[at]) | uint32_t(bmp[at + 1]) << 8 | uint32_t(bmp[at + 2]) << 16 | uint32_t(bmp[at + 3]) << 24; };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The fields are file size at 2, pixel offset at 10, info header size at 14, width at 18,
    // height at 22 and pixel bytes at 34. The positive height is what marks the rows as stored
    // bottom up.
    EXPECT_EQ(word(2), 78u);
    EXPECT_EQ(word(10), 54u);
    EXPECT_EQ(word(14), 40u);
    EXPECT_EQ(word(18), 3u);
    EXPECT_EQ(word(22), 2u);
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(word(34), 24u);
    const uint8_t rows[24] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bmp + 54, rows, 24), 0);
    MemoryManager::Free(bmp);

    bmp = CreateBMP(nullptr, 0, -3, &length, 4);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(length, 54) << "no rows: the header alone";
    MemoryManager::Free(bmp);
    // The pixels would take 30000 * 30000 * 3 = 2.7 billion bytes, past a signed 32-bit length.
    // The failure also sets the length to 0, so no earlier value is left in it.
    EXPECT_EQ(CreateBMP(source, 30000, 30000, &length, 4), nullptr);
    EXPECT_EQ(length, 0);
}

}  // namespace
