// The bitmap interface and its block, the loader of decoded frames, and the
// built-in image store compiled into the program.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Font/Font_Builtin.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Platform/TBitmap.h"

namespace {

// Reading byte by byte as little-endian needs no alignment and gives the same value on any host.
uint32_t Word(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

TEST(TBitmap, StartsEmptyAndStridesFollowTheFormat)
{
    TBitmap b;
    EXPECT_EQ(b.GetPixelFormat(), pf32bit);
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetHeight(), 0);
    EXPECT_EQ(b.GetNative(), nullptr);
    // The change count starts at -1 and stands at 1 after Create, as the loop below expects.
    EXPECT_EQ(b.m_ChangeCount, -1);
    EXPECT_EQ(b.LockBits(0, nullptr, nullptr), nullptr) << "no rows at 0 x 0";

    struct Case {
        TPixelFormat format;
        int stride;  // of a width of 10
    };
    // The stride is width * bits / 8 rounded down, with no row padding: ten 1-bit pixels give 10 /
    // 8 = 1. The 15-bit format takes two bytes a pixel, like the 16-bit one.
    for (const Case& c : {Case{pf1bit, 1}, Case{pf4bit, 5}, Case{pf8bit, 10}, Case{pf15bit, 20}, Case{pf16bit, 20},
                          Case{pf24bit, 30}, Case{pf32bit, 40}}) {
        TBitmap t;
        t.SetPixelFormat(c.format);
        t.SetWidth(10);
        EXPECT_EQ(t.m_Stride, c.stride) << c.format;
        EXPECT_EQ(t.Create(), c.stride);
        EXPECT_EQ(t.m_ChangeCount, 1);
    }
    const int bits[] = {1, 4, 8, 15, 16, 24, 32, 0, 7};
    // The last two entries belong to 0 and 7: a bit count with no format of its own falls back to
    // 32 bits.
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf32bit, pf32bit};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(GetTPixelFormat(bits[i]), formats[i]) << bits[i];
}

TEST(TBitmap, LockBitsMakesOneZeroedBlockAndNeverPassesIt)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetWidth(3);
    b.SetHeight(2);
    uint8_t* row1 = nullptr;
    int stride = 0;
    // The return value is the start of row 0 whichever row is asked for; the address of the asked
    // row, here row 1, comes back through the second argument.
    uint8_t* rows = b.LockBits(1, &row1, &stride);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(stride, 9);
    EXPECT_EQ(row1, rows + 9);
    EXPECT_EQ(b.m_pDIB->pixelOffset, 52);
    // The block is a 52-byte header followed by 2 rows of 9 bytes.
    EXPECT_EQ(b.m_BlockLength, 52 + 18);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(rows[i], 0) << i;
    EXPECT_EQ(b.LockBits(0, nullptr, nullptr), rows) << "the block is kept";
    // Five rows would need 45 bytes, but the block was made for 18. The lock gives null and does
    // not grow the block, so the size has to be final before the first lock.
    b.SetHeight(5);
    EXPECT_EQ(b.LockBits(0, nullptr, nullptr), nullptr) << "rows past the block are never handed out";

    // The last pair would need 100000 * 100000 * 4 = 40 billion bytes, which no 32-bit length can
    // hold.
    for (auto [w, h] : {std::pair{-4, 2}, std::pair{2, 0}, std::pair{100000, 100000}}) {
        TBitmap t;
        t.SetWidth(w);
        t.SetHeight(h);
        EXPECT_EQ(t.LockBits(0, nullptr, nullptr), nullptr) << w << " x " << h;
    }

    // A copy of a block made by LockBits takes all of it; its header gives no size.
    TBitmap copy;
    copy.FromBitmap(&b);
    EXPECT_EQ(copy.m_BlockLength, b.m_BlockLength);
    // The copy stays at 0 x 0 and at the default format, although the source is 24-bit, so locking
    // it gives null even though it holds the bytes.
    EXPECT_EQ(copy.GetWidth(), 0);
    EXPECT_EQ(copy.GetPixelFormat(), pf32bit);
    EXPECT_EQ(copy.LockBits(0, nullptr, nullptr), nullptr);
}

TEST(BitmapLoader, HoldsOneFrameOfDecodedPixels)
{
    const uint32_t pixels[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    std::unique_ptr<IBitmapLoader> loader(IBitmapLoader::Create(pixels, 2, 2));
    EXPECT_FALSE(loader->Animated());
    ASSERT_EQ(loader->GetFrameCount(), 1);
    // Each frame is a new bitmap that the caller owns. An index outside 0 to count - 1 gives null.
    std::unique_ptr<IBitmap> frame(loader->Create(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetPixelFormat(), pf32bit);
    EXPECT_EQ(frame->GetWidth(), 2);
    EXPECT_EQ(frame->GetHeight(), 2);
    int stride = 0;
    const uint8_t* rows = frame->LockBits(0, nullptr, &stride);
    EXPECT_EQ(stride, 8);
    EXPECT_EQ(std::memcmp(rows, pixels, 16), 0);
    EXPECT_EQ(static_cast<TBitmap*>(frame.get())->m_ChangeCount, -1);
    EXPECT_EQ(loader->Create(1), nullptr);
    EXPECT_EQ(loader->Create(-1), nullptr);

    // A copy of a loader's frame keeps its header: size and format come along.
    TBitmap copy;
    copy.FromBitmap(frame.get());
    EXPECT_EQ(copy.GetWidth(), 2);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(std::memcmp(copy.LockBits(0, nullptr, nullptr), pixels, 16), 0);

    // A loader that cannot supply pixels is still an object, with a frame count of 0. Callers
    // therefore test the count, not the pointer, and must delete it all the same.
    for (IBitmapLoader* empty : {IBitmapLoader::Create("picture.png"), IBitmapLoader::Create(pixels, 16),
                                 IBitmapLoader::Create(pixels, 0, 3), IBitmapLoader::Create(nullptr, 2, 2)}) {
        EXPECT_EQ(empty->GetFrameCount(), 0);
        EXPECT_EQ(empty->Create(0), nullptr);
        delete empty;
    }
}

TEST(RomDisk, HoldsEighteenEntriesInTheirSizesAndForms)
{
    // Init sets the store that the other static calls work on, so it has to come first.
    RomDisk::Init(g_RomDisk);
    EXPECT_EQ(Word(g_RomDisk), 18u);
    EXPECT_EQ(RomDisk::Size(18), 0);
    EXPECT_EQ(RomDisk::Load(18), nullptr);
    EXPECT_EQ(RomDisk::Load(-1), nullptr);
    EXPECT_EQ(RomDisk::Load(0), g_RomDisk + 256) << "the first entry follows the 256-byte table";
    for (int n = 0; n <= 15; ++n) {
        const uint8_t* raw = RomDisk::Load(n);
        // Each raw entry is a 16-byte header and 4 bytes a pixel: 16 + 64 * 64 * 4 = 16400, and 16
        // + 256 * 128 * 4 = 131088.
        EXPECT_EQ(RomDisk::Size(n), n < 15 ? 16400 : 131088) << n;
        EXPECT_EQ(std::memcmp(raw, "RAW ", 4), 0) << n;
        EXPECT_EQ(Word(raw + 4), n < 15 ? 64u : 256u);
        EXPECT_EQ(Word(raw + 8), n < 15 ? 64u : 128u);
        EXPECT_EQ(Word(raw + 12), 0u);
        // Entries start at multiples of 128 counted from the start of the store, not from address
        // zero.
        EXPECT_EQ((raw - g_RomDisk) % 128, 0) << n;
    }
    for (int n : {16, 17}) EXPECT_EQ(std::memcmp(RomDisk::Load(n), "\x89PNG\r\n\x1a\n", 8), 0) << n;
    EXPECT_EQ(RomDisk::Load(17), RomDisk::Load(16) + RomDisk::Size(16)) << "the two files follow each other";

    // The debug font's sheet is the compiled-in coverage, as white with alpha.
    const uint8_t* sheet = RomDisk::Load(15) + 16;
    for (int i = 0; i < DEBUG_FONT_SHEET_WIDTH * DEBUG_FONT_SHEET_HEIGHT; ++i)
        ASSERT_EQ(Word(sheet + 4 * i), 0x00FFFFFFu | uint32_t(g_DebugFontSheet[i]) << 24) << i;
}

TEST(RomDisk, EveryEntrysBytesCountAsTheStore)
{
    RomDisk::Init(g_RomDisk);
    EXPECT_TRUE(RomDisk::MemoryInRomDisk(g_RomDisk));
    EXPECT_FALSE(RomDisk::MemoryInRomDisk(g_RomDisk - 1));
    // This is one past the last byte of the last entry, so the range check must be half open: last
    // - 1 is inside and last is not.
    const uint8_t* last = RomDisk::Load(17) + RomDisk::Size(17);
    EXPECT_TRUE(RomDisk::MemoryInRomDisk(RomDisk::Load(16)));
    EXPECT_TRUE(RomDisk::MemoryInRomDisk(last - 1));
    EXPECT_FALSE(RomDisk::MemoryInRomDisk(last));

    // A texture over an entry keeps the store's bytes when it is freed.
    for (int n : {1, 16, 17}) {
        Texture* t = RomDisk::LoadTexture(n);
        ASSERT_NE(t, nullptr);
        // The texture points into the store and holds no copy, so freeing the texture must leave
        // these bytes alone.
        EXPECT_EQ(t->m_pEncoded, RomDisk::Load(n));
        EXPECT_GT(t->m_Width, 0) << n;
        Graphics::FreeTexture(t);
    }
    EXPECT_EQ(Word(RomDisk::Load(16) + 4), 0x0A1A0A0Du) << "the cursor's bytes are still there";

    RomDisk::Init(nullptr);
    EXPECT_EQ(RomDisk::Size(0), 0);
    EXPECT_FALSE(RomDisk::MemoryInRomDisk(g_RomDisk));
    // The store pointer is shared by the whole process, so it is put back for the tests that run
    // later.
    RomDisk::Init(g_RomDisk);
}

}  // namespace
