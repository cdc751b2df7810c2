// Decoders of PNG, JPEG, GIF and QOIF over small images made in memory, and
// corrupt or cut-short forms of each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <zlib.h>

#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "support/blocks_in_use.h"
#include "support/image_makers.h"
#include "support/memory_ceiling.h"

namespace {

using test_support::Bytes;

// The decoded image as bytes, or empty.
struct Image {
    // The sizes start at -2, a value the decoders do not report, so a -1 in a test proves that the
    // decoder wrote it on failure.
    int width = -2, height = -2;
    Bytes rgba;
};

// The PNG reader keeps ownership of its pixels, so they are copied out before FreePNGFile. That
// call is also made after a failed read, when there is no image to release.
Image DecodePNG(const Bytes& file, bool scalable = false)
{
    Image image;
    const uint8_t* pixels = ReadPNGFile(file.data(), uint32_t(file.size()), &image.width, &image.height, scalable);
    if (pixels != nullptr) image.rgba.assign(pixels, pixels + size_t(image.width) * size_t(image.height) * 4);
    FreePNGFile();
    return image;
}

// These decoders hand their pixel block to the caller, which must release it through
// MemoryManager. The free also runs after a failure, with null.
template <typename Decoder>
Image DecodeOwned(Decoder decode, const Bytes& file)
{
    Image image;
    uint8_t* pixels = decode(file.data(), uint32_t(file.size()), &image.width, &image.height, false);
    if (pixels != nullptr) image.rgba.assign(pixels, pixels + size_t(image.width) * size_t(image.height) * 4);
    MemoryManager::Free(pixels);
    return image;
}

Image DecodeQOIF(const Bytes& file) { return DecodeOwned(ReadQOIFFile, file); }
Image DecodeJPEG(const Bytes& file) { return DecodeOwned(ReadJPEGFile, file); }
Image DecodeGIF(const Bytes& file) { return DecodeOwned(ReadGIFFile, file); }

// Pixel i of an image as 0xAABBGGRR.
uint32_t At(const Image& image, int i)
{
    // The index is not checked, so callers first make sure that the image decoded and is large
    // enough.
    const uint8_t* p = image.rgba.data() + size_t(i) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint32_t> WordsOf(const Image& image)
{
    std::vector<uint32_t> words;
    for (size_t i = 0; i < image.rgba.size() / 4; ++i) words.push_back(At(image, int(i)));
    return words;
}

class TextureScale : public ::testing::Test {
protected:
    // The scale is a global that the PNG reader consults, so it goes back to 1 after each test;
    // otherwise later tests would get halved images.
    void TearDown() override { g_TextureScale = 1; }
};

// ---------------------------------------------------------------------------
// PNG

TEST(PNGDecode, EveryColourTypeAndDepthBecomes8BitRGBA)
{
    const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    // Some samples need unpacking by hand. 0xA0 is 10100000 in bits, so pixels 0 and 2 are white.
    // 0x21 holds index 2 in its high half, which comes first, then index 1. The alpha list {0, 77}
    // is shorter than the palette, so the third entry stays opaque.
    struct Case {
        const char* name;
        test_support::PngSpec spec;
        std::vector<uint32_t> expected;
    } const kCases[] = {
        {"rgba", {2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, {0x04030201, 0x08070605}},
        {"rgb gains opaque alpha", {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}}, {0xFF030201, 0xFF060504}},
        {"grey spreads to every channel", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {9, 200}}, {0xFF090909, 0xFFC8C8C8}},
        {"grey with alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {50, 128}}, {0x80323232}},
        {"one-bit grey expands to 0 and 255", {8, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}},
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}},
        {"sixteen-bit channels keep their high byte", {1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF}},
         {0xFF9A5612}},
        {"palette without transparency is opaque", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, palette},
         {0xFF1E140A, 0xFF3C3228, 0xFF5A5046}},
        {"palette keeps its per-entry alpha", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, palette, {0, 77}},
         {0x001E140A, 0x4D3C3228, 0xFF5A5046}},
        {"four-bit palette", {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x21}, palette}, {0xFF5A5046, 0xFF3C3228}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image image = DecodePNG(test_support::EncodePNG(c.spec));
        EXPECT_EQ(image.width, c.spec.width);
        EXPECT_EQ(image.height, c.spec.height);
        EXPECT_EQ(WordsOf(image), c.expected);
    }
}

TEST(PNGDecode, InterlacedImagesComeOutInRowOrder)
{
    test_support::PngSpec spec;
    // PNG interlacing works in 8 x 8 tiles, so 9 x 9 also exercises the partly filled tiles at the
    // right and bottom edges.
    spec.width = 9;
    spec.height = 9;
    spec.samples = test_support::Gradient(9, 9);
    spec.interlaced = true;
    EXPECT_EQ(DecodePNG(test_support::EncodePNG(spec)).rgba, test_support::Gradient(9, 9));
}

TEST(PNGDecode, EachReadDecodesItsOwnData)
{
    const Bytes red = test_support::EncodeRGBA(1, 1, {255, 0, 0, 255});
    const Bytes blue = test_support::EncodeRGBA(2, 1, {0, 0, 255, 255, 0, 0, 255, 255});
    int w = 0, h = 0;
    // The first image is left unreleased on purpose, to show that a second read does not return
    // what the first one left behind.
    ASSERT_NE(ReadPNGFile(red.data(), uint32_t(red.size()), &w, &h, false), nullptr);
    // No FreePNGFile between the reads: the second still reads its own image.
    const uint8_t* second = ReadPNGFile(blue.data(), uint32_t(blue.size()), &w, &h, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(w, 2);
    // Byte 2 is the blue channel of the first pixel. It is 0 in the red image, so 255 shows that
    // the second file was decoded.
    EXPECT_EQ(second[2], 255);
    FreePNGFile();
}

TEST_F(TextureScale, ScalablePagesAreHalvedForTheTextureScale)
{
    // The size is halved in whole steps while the scale allows it. A scale of 4 halves twice, 256
    // x 128 to 64 x 32; a scale of 3 halves once, 8 to 4. An odd side rounds down, so 3 x 3
    // becomes 1 x 1 and no side falls to 0. Images not marked scalable keep their size.
    struct Case {
        int scale, width, height;
        bool scalable;
        int outWidth, outHeight;
    } const kCases[] = {
        {4, 256, 128, true, 64, 32}, {4, 256, 128, false, 256, 128}, {4, 3, 3, true, 1, 1},
        {2, 8, 8, true, 4, 4},       {3, 8, 8, true, 4, 4},          {1, 8, 8, true, 8, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.width << "x" << c.height);
        // The scale has to be set before decoding, since it is applied during the read and not to
        // the finished image.
        g_TextureScale = c.scale;
        const Image image = DecodePNG(test_support::EncodeRGBA(c.width, c.height, test_support::Gradient(c.width, c.height)), c.scalable);
        EXPECT_EQ(image.width, c.outWidth);
        EXPECT_EQ(image.height, c.outHeight);
    }
    // Halving averages each 2 x 2 block.
    g_TextureScale = 2;
    // The four reds add up to 0 + 4 + 8 + 13 = 25, and 25 / 4 is cut down to 6. The alpha averages
    // to 255 again.
    const Image half = DecodePNG(test_support::EncodeRGBA(2, 2, {0, 0, 0, 255, 4, 0, 0, 255, 8, 0, 0, 255, 13, 0, 0, 255}), true);
    EXPECT_EQ(WordsOf(half), std::vector<uint32_t>{0xFF000006});
}

TEST(PNGDecode, BrokenFilesGiveNullAndMinusOne)
{
    const Bytes good = test_support::EncodeRGBA(16, 16, test_support::Gradient(16, 16));
    Bytes badSignature = good;
    badSignature[1] = 'Q';
    Bytes badCrc = good;
    // The signature takes 8 bytes, the chunk length and type 4 each and the header data 13, so the
    // CRC starts at 29. Nothing but the checksum is wrong in this file.
    badCrc[29] ^= 0xFF;   // inside the header chunk's CRC
    struct Case {
        const char* name;
        Bytes file;
    } const kCases[] = {
        {"empty", {}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"wrong signature", badSignature},
        {"header chunk damaged", badCrc},
        {"cut inside the image data", Bytes(good.begin(), good.begin() + long(good.size()) - 30)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image image = DecodePNG(c.file);
        EXPECT_TRUE(image.rgba.empty());
        // A failure must overwrite both sizes with -1, so that a caller who reads them without
        // looking at the pointer does not get stale values.
        EXPECT_EQ(image.width, -1);
        EXPECT_EQ(image.height, -1);
    }
    int w = 0, h = 0;
    EXPECT_TRUE(ReadPNGFileHeader(good.data(), uint32_t(good.size()), &w, &h, false));
    EXPECT_EQ(w, 16);
    // 20 bytes end inside the header chunk, after the width but before the height. The call has to
    // fail and replace the 16 left in w by the read before it.
    EXPECT_FALSE(ReadPNGFileHeader(good.data(), 20, &w, &h, false));
    EXPECT_EQ(w, -1);
}

TEST(PNGDecode, ImagesTooLargeToHoldAreRefusedFromTheHeader)
{
    Bytes file = test_support::EncodeRGBA(1, 1, {1, 2, 3, 4});
    // IHDR width and height: 60000 x 60000, CRC recomputed.
    const uint8_t size[8] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
    // Width and height start at 8 + 4 + 4 = 16 and are stored high byte first: 0xEA60 is 60000.
    std::memcpy(file.data() + 16, size, 8);
    // A chunk's CRC covers its type and data, 4 + 13 = 17 bytes from offset 12. It is recomputed
    // so that the file is refused for its size, 60000 * 60000 * 4 = 14.4 billion bytes, and not
    // for a bad checksum.
    const uint32_t crc = uint32_t(crc32(0, file.data() + 12, 17));
    const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(file.data() + 29, crcBytes, 4);
    EXPECT_TRUE(DecodePNG(file).rgba.empty());
}

// ---------------------------------------------------------------------------
// The job pool road

struct Completion {
    // This flag is the one field both threads touch at the same time. Receive stores it last, so a
    // thread that sees it true also sees the pixels and sizes written before it.
    std::atomic<bool> done{false};
    uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    int64_t context = 0;

    static void Receive(uint8_t* pixels, int width, int height, int64_t context)
    {
        // The completion function is static and gets no object, so the address of the Completion
        // travels through the decoder as the 64-bit context.
        auto* self = reinterpret_cast<Completion*>(context);
        self->pixels = pixels;
        self->width = width;
        self->height = height;
        self->context = context;
        self->done = true;
    }

    void Wait()
    {
        // The wait gives up after 2000 sleeps of at least a millisecond, so a lost completion
        // fails the test and does not hang it. Callers must check done afterwards, because a
        // return does not mean that the result came.
        for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(AsyncDecode, WorkersHandTheirPixelsToTheCompletionOrReportFailure)
{
    // One worker is enough here. The async readers find the pool through g_pJobMan, so the test
    // puts its own there and remembers the previous one.
    JobManager pool;
    pool.Init(1);
    pool.Start();
    JobManager* previous = g_pJobMan;
    g_pJobMan = &pool;

    const Bytes png = test_support::EncodeRGBA(3, 2, test_support::Gradient(3, 2));
    const Bytes qoif = test_support::QOIF(2, 1, {0xF8, 0x40, 0x41});
    // The bytes are the magic, a size of 9 x 9 and four zero bytes, with no ops at all. The
    // request is therefore accepted, and the failure shows up later, in the worker.
    const Bytes broken = {'f', 'i', 'o', 'q', 9, 0, 9, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        bool (*decode)(const void*, uint32_t, PFN_ImageDecoded, int64_t, bool);
        const Bytes* file;
        int width, height;
    } const kCases[] = {
        {"png", ReadPNGFileAsync, &png, 3, 2},
        {"qoif", ReadQOIFFileAsync, &qoif, 2, 1},
        {"png of qoif bytes", ReadPNGFileAsync, &qoif, -1, -1},
        {"qoif cut short", ReadQOIFFileAsync, &broken, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Completion completion;
        // True here means that the job was taken, not that the image is good: the two broken cases
        // also return true and report -1 x -1 with null pixels through the completion.
        ASSERT_TRUE(c.decode(c.file->data(), uint32_t(c.file->size()), Completion::Receive,
                             reinterpret_cast<int64_t>(&completion), false));
        completion.Wait();
        ASSERT_TRUE(completion.done);
        EXPECT_EQ(completion.width, c.width);
        EXPECT_EQ(completion.height, c.height);
        EXPECT_EQ(completion.pixels != nullptr, c.width > 0);
        // The completion receives ownership of the pixels, so each result is freed here.
        MemoryManager::Free(completion.pixels);
    }
    // Missing data or a missing completion function is refused at once with false, since there
    // would be nothing to decode or nobody to tell.
    EXPECT_FALSE(ReadPNGFileAsync(nullptr, 10, Completion::Receive, 0, false));
    EXPECT_FALSE(ReadQOIFFileAsync(png.data(), uint32_t(png.size()), nullptr, 0, false));
    // The pool is stopped before the global goes back, so none of its workers outlives the pool
    // object or the byte blocks above.
    pool.Terminate();
    g_pJobMan = previous;
}

// ---------------------------------------------------------------------------
// QOIF

TEST(QOIFDecode, OpsWriteTheirPixels)
{
    // Decoding starts from opaque black, and each op changes the pixel before it. 0x42 carries 2
    // and writes 2 + 1 pixels. In 0xF8 and 0xF5 the low four bits name red, green, blue and alpha,
    // so 0xF5 replaces green and alpha.
    struct Case {
        const char* name;
        int width;
        Bytes ops;
        std::vector<uint32_t> expected;
    } const kCases[] = {
        {"short run of 2 writes three", 3, {0x42}, {0xFF000000, 0xFF000000, 0xFF000000}},
        {"colour op replaces the channels it names", 2, {0xF8, 0x10, 0xF5, 0x20, 0x30}, {0xFF000010, 0x30002010}},
        {"small differences", 4, {0xFE, 0x10, 0x10, 0x10, 0xBF, 0xAA, 0x80}, {0xFF101010, 0xFF0F0F0F, 0xFF0D0D0D, 0xFF0D0D0D}},
        {"medium difference", 1, {0xC3, 0xF2}, {0xFF02FF03}},
        {"large difference moves alpha too", 1, {0xE0, 0x85, 0x5F}, {0xFE0A0101}},
        // (16, 0, 0, 255) is stored at (16 ^ 255) mod 64 = 47.
        {"index op reads the table", 3, {0xF8, 0x10, 0xF8, 0x20, 0x2F},
         {0xFF000010, 0xFF000020, 0xFF000010}},
    };
    // Differences are signed and wrap. 0xBF holds three 2-bit fields of 3, meaning -1, so 0x10
    // becomes 0x0F; 0xAA holds 2, meaning -2. 0xC3 0xF2 splits into 3, -1 and 2, and green goes
    // from 0 to 255. 0xE0 0x85 0x5F holds four 5-bit fields, 1, 1, 10 and -1, so alpha falls to
    // 254.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image image = DecodeQOIF(test_support::QOIF(c.width, 1, c.ops));
        EXPECT_EQ(WordsOf(image), c.expected);
    }
    // A long run: 0x60 0x00 writes the pixel 33 times.
    const Image run = DecodeQOIF(test_support::QOIF(33, 1, {0x60, 0x00}));
    ASSERT_EQ(run.width, 33);
    EXPECT_EQ(At(run, 32), 0xFF000000u);
}

TEST(QOIFDecode, TheBzip2FormUnwrapsToThePlainOne)
{
    // One op sets red to 0x11 and the run 0x42 adds three more pixels, which fills the 2 x 2 image
    // exactly.
    const Bytes plain = test_support::QOIF(2, 2, {0xF8, 0x11, 0x42});
    const Image wrapped = DecodeQOIF(test_support::QOIFBz2(plain, 2, 2));
    EXPECT_EQ(WordsOf(wrapped), WordsOf(DecodeQOIF(plain)));
    EXPECT_EQ(wrapped.width, 2);
    // An unwrapped file of several growth steps.
    Bytes ops;
    // Each op spells out its pixel in 4 bytes, so the unwrapped file holds 160000 bytes of ops.
    // The last i is 39999 = 0x9C3F, which gives red 0x3F, green 0x9C and blue 7 in the check
    // below.
    for (int i = 0; i < 200 * 200; ++i) ops.insert(ops.end(), {0xFE, uint8_t(i), uint8_t(i >> 8), 7});
    const Image large = DecodeQOIF(test_support::QOIFBz2(test_support::QOIF(200, 200, ops), 200, 200));
    ASSERT_EQ(large.width, 200);
    EXPECT_EQ(At(large, 40000 - 1), 0xFF079C3Fu);
    // An inner header larger than the outer one writes no further than the outer size.
    const Image inner = DecodeQOIF(test_support::QOIFBz2(test_support::QOIF(9, 9, {0x60, 0x40}), 2, 1));
    EXPECT_EQ(inner.width, 2);
    EXPECT_EQ(inner.rgba.size(), 8u);
}

TEST(QOIFDecode, BrokenFilesGiveNull)
{
    Bytes badBzip = test_support::QOIFBz2(test_support::QOIF(2, 2, {0x43}), 2, 2);
    // The header takes 12 bytes, so offset 20 lies in the compressed data: the header still reads
    // well and the unwrapping has to notice the damage.
    badBzip[20] ^= 0x5A;
    Bytes hugeStated = test_support::QOIFBz2(test_support::QOIF(2, 2, {0x43}), 2, 2);
    // Byte 11 is the high byte of the little-endian unwrapped length, so the file now claims at
    // least 0x7F000000 bytes, over 2 billion. That figure must be refused, not allocated.
    hugeStated[11] = 0x7F;
    // The short files fail for different reasons. 0x42 fills 3 of 16 pixels. The 8000 x 8000
    // header asks for 256 million bytes while its run covers 33 pixels. 0xF7 announces three
    // channel bytes and one follows.
    struct Case {
        const char* name;
        Bytes file;
    } const kCases[] = {
        {"wrong magic", {'q', 'o', 'i', 'f', 1, 0, 1, 0, 0, 0, 0, 0, 0x40}},
        {"shorter than the header", {'f', 'i', 'o', 'q', 1, 0, 1}},
        {"zero width", test_support::QOIF(0, 4, {0x40})},
        {"ops end before the last pixel", test_support::QOIF(4, 4, {0x42})},
        {"a few ops for a huge image", test_support::QOIF(8000, 8000, {0x60, 0x00})},
        {"op cut inside its bytes", test_support::QOIF(1, 1, {0xF7, 0x10})},
        {"damaged bzip2 stream", badBzip},
        {"unwrapped length beyond any image", hugeStated},
        {"bzip2 wrapping of something else", test_support::QOIFBz2({'x', 'y', 'z', 'w', 1, 0, 1, 0, 0, 0, 0, 0, 0x40}, 1, 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(DecodeQOIF(c.file).rgba.empty());
    }
    // A run that passes the last pixel stops there.
    EXPECT_EQ(DecodeQOIF(test_support::QOIF(2, 1, {0x5F})).rgba.size(), 8u);
    // The header reader never reads past short data.
    int w = -5, h = -5;
    const Bytes tiny = {'f', 'i'};
    // The header reader returns true even for two bytes and reports a width of 0, so its result
    // alone does not show that the image can be decoded.
    EXPECT_TRUE(ReadQOIFFileHeader(tiny.data(), uint32_t(tiny.size()), &w, &h, false));
    EXPECT_EQ(w, 0);
}

// ---------------------------------------------------------------------------
// JPEG

TEST(JPEGDecode, GreyAndColourImagesBecomeOpaqueRGBA)
{
    Bytes rgb;
    // A single flat colour leaves JPEG little to lose, so a tolerance of 3 covers the rounding of
    // the colour conversion.
    for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 40, 90});
    const Image colour = DecodeJPEG(test_support::EncodeJPEG(16, 16, 3, rgb));
    ASSERT_EQ(colour.width, 16);
    ASSERT_EQ(colour.height, 16);
    // The first and the last pixel are checked, so a decoder that stops early or shifts its rows
    // would show.
    for (int i : {0, 255}) {
        const uint32_t p = At(colour, i);
        EXPECT_NEAR(int(p & 0xFF), 200, 3);
        EXPECT_NEAR(int(p >> 8 & 0xFF), 40, 3);
        EXPECT_NEAR(int(p >> 16 & 0xFF), 90, 3);
        EXPECT_EQ(p >> 24, 255u);
    }
    const Image grey = DecodeJPEG(test_support::EncodeJPEG(8, 8, 1, Bytes(64, 77)));
    ASSERT_EQ(grey.width, 8);
    const uint32_t g = At(grey, 10);
    // Grey has no colour conversion to go through, hence the tighter limit of 1. The three
    // channels must be equal exactly, because they come from one sample.
    EXPECT_NEAR(int(g & 0xFF), 77, 1);
    EXPECT_EQ(g >> 8 & 0xFF, g & 0xFF);
    EXPECT_EQ(g >> 16 & 0xFF, g & 0xFF);
    EXPECT_EQ(g >> 24, 255u);
}

TEST(JPEGDecode, DamagedDataNeverEndsTheProgramOrReadsPastTheEnd)
{
    Bytes noise(32 * 32 * 3);
    // Uneven samples compress badly, which makes the scan long enough for a cut at two thirds to
    // fall inside it and not in the header.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 7919 % 251);
    const Bytes good = test_support::EncodeJPEG(32, 32, 3, noise);
    // Cut inside the scan: an end-of-image marker is supplied and the image still comes out.
    const Bytes cut(good.begin(), good.begin() + long(good.size()) * 2 / 3);
    const Image partial = DecodeJPEG(cut);
    EXPECT_EQ(partial.width, 32);
    // The cut file still gives a block of full size, 32 * 32 * 4 bytes, so the callers' size
    // arithmetic holds for partial images too.
    EXPECT_EQ(partial.rgba.size(), 32u * 32u * 4u);
    Bytes badStart = good;
    badStart[1] = 0x00;   // not the start-of-image marker
    struct Case {
        const char* name;
        Bytes file;
    } const kCases[] = {
        {"start of image only", Bytes(good.begin(), good.begin() + 2)},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 60)},
        {"no start of image", badStart},
        {"no JPEG at all", Bytes(100, 0x42)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Reaching this check matters as much as its result: the JPEG library's default error
        // handler ends the process, so the decoder must turn such errors into a null result.
        EXPECT_TRUE(DecodeJPEG(c.file).rgba.empty());
    }
}

// ---------------------------------------------------------------------------
// Memory running out

TEST(DecodeWithoutMemory, AFailedAllocationGivesNoImageAndKeepsNothing)
{
    // The body runs only where this returns true; elsewhere the test ends here without allocating
    // anything.
    if (!test_support::InOwnProcessWhereAllocationsMayFail()) return;
    // Images that need far more than the ceiling below leaves: the pixels of
    // a 4096 x 4096 JPEG, and the unwrapped bytes of a QOIF file padded to 32 MiB.
    const Bytes jpeg = test_support::EncodeJPEG(4096, 4096, 1, Bytes(size_t(4096) * 4096, 77));
    Bytes plain = test_support::QOIF(4096, 4096, {});
    // The padding is zeros, so it compresses to very little: the wrapped file stays small while
    // unwrapping it needs twice the 16 MiB that the ceiling leaves.
    plain.resize(plain.size() + (size_t(32) << 20), 0);
    const Bytes wrapped = test_support::QOIFBz2(plain, 4096, 4096);
    // Swapping with an empty temporary really releases the 32 MiB, which clear() would not have to
    // do, so the buffer is gone before blocks are counted.
    Bytes().swap(plain);
    struct Case {
        const char* what;
        // The file is held by reference, so building the table copies no image data.
        const Bytes& file;
        uint8_t* (*decode)(const void*, uint32_t, int*, int*, bool);
    } const kCases[] = {
        {"JPEG pixels", jpeg, ReadJPEGFile},
        {"bzip2-wrapped QOIF", wrapped, ReadQOIFFile},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The count is taken before decoding and compared afterwards, so a buffer kept on the
        // failure path shows up as a difference.
        const int64_t before = test_support::BlocksInUse();
        Image image;
        {
            // The inner scope lifts the ceiling before the checks, which may need memory
            // themselves. The image is declared outside it so that it can still be looked at. The
            // JPEG needs 4096 * 4096 * 4 bytes, or 64 MiB, against the 16 MiB left.
            test_support::MemoryCeiling ceiling(size_t(16) << 20);
            image = DecodeOwned(c.decode, c.file);
        }
        EXPECT_TRUE(image.rgba.empty());
        EXPECT_EQ(test_support::BlocksInUse(), before) << "what the decoder held is freed";
    }
}

// ---------------------------------------------------------------------------
// GIF

TEST(GIFDecode, TheTransparentIndexHasAlphaZeroExactlyWhereTheRasterHoldsIt)
{
    test_support::GifSpec spec;
    spec.screenWidth = spec.width = 4;
    spec.screenHeight = spec.height = 1;
    spec.colours = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {50, 60, 70}, {6, 6, 6}, {7, 7, 7}};
    // Index 5 stands at both ends of a run of other values, so the alpha must follow the raster
    // exactly. The pixel keeps its map colour (50, 60, 70), stored as 0x463C32, with alpha 0 above
    // it.
    spec.indices = {5, 1, 5, 7};
    spec.transparent = 5;
    EXPECT_EQ(WordsOf(DecodeGIF(test_support::EncodeGIF(spec))),
              (std::vector<uint32_t>{0x00463C32, 0xFF010101, 0x00463C32, 0xFF070707}));
}

TEST(GIFDecode, AnImageSmallerThanTheScreenSitsAtItsPlaceWithItsOwnMap)
{
    test_support::GifSpec spec;
    spec.screenWidth = 3;
    spec.screenHeight = 2;
    // The result has the size of the screen, 3 x 2, and the image's row lands at (1, 1) and (2,
    // 1), which are words 4 and 5. The four pixels it does not cover stay 0, transparent black.
    spec.left = 1;
    spec.top = 1;
    spec.width = 2;
    spec.height = 1;
    spec.colours = {{255, 0, 0}, {0, 255, 0}};
    // The colours go into the image's own map, so the decoder has to use that one: index 1 is
    // green and index 0 is red.
    spec.localMap = true;
    spec.indices = {1, 0};
    const Image image = DecodeGIF(test_support::EncodeGIF(spec));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(WordsOf(image), (std::vector<uint32_t>{0, 0, 0, 0, 0xFF00FF00, 0xFF0000FF}));
}

TEST(GIFDecode, BrokenFilesGiveNull)
{
    test_support::GifSpec spec;
    spec.colours = {{0, 0, 0}, {255, 255, 255}};
    spec.indices = Bytes(16, 1);
    const Bytes good = test_support::EncodeGIF(spec);
    // The undamaged file is decoded first, so that the refusals below are due to the damage and
    // not to a poor sample.
    ASSERT_EQ(DecodeGIF(good).width, 4);
    struct Case {
        const char* name;
        Bytes file;
    } const kCases[] = {
        {"signature only", Bytes(good.begin(), good.begin() + 6)},
        {"cut inside the raster", Bytes(good.begin(), good.begin() + long(good.size()) - 6)},
        {"not a GIF", Bytes(40, 0x47)},
    };
    // Cutting 6 bytes goes past the one-byte trailer into the raster. Unlike a cut JPEG, a GIF
    // with missing raster data gives no image at all.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(DecodeGIF(c.file).rgba.empty());
    }
}

}  // namespace
