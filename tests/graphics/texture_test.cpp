// GPU textures and the texture table on the recording OpenGL: lazy upload,
// mip levels, re-creation by mip mode, size limits, checked headers, partial
// updates, flushing, and the table's ids and entries.
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "graphics/renderer_fixture.h"
#include "support/image_makers.h"

namespace {

using test_support::Bytes;

// Encoded bytes in a block of the memory manager, which the texture takes over.
const uint8_t* Owned(const Bytes& bytes)
{
    // The upload waits for the first bind, by which time a temporary Bytes argument is long gone,
    // so the texture needs a copy with its own lifetime. It has to come from the memory manager
    // because the texture becomes its owner.
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Each test binds to stage 0 of the recording OpenGL and then reads the log and the texture's
// fields. The size limit, the NPOT switch, the sampler states and the texture table are globals,
// so whatever a test changes has to be undone before the next one.
class TextureTest : public RendererTest {
protected:
    // The textures go first, while the table and the device state they were made under still
    // stand. The base class is torn down last, since everything above still works on its fixture.
    void TearDown() override
    {
        for (Texture* t : m_made) Graphics::FreeTexture(t);
        GR_Texture_Init();
        // 2048 is also the value the size limit test counts on without setting it.
        MAX_TEXTURE_SIZE = 2048;
        g_SupportNPOT = true;
        g_bForceSurfaceFlush = false;
        g_States.Reset();
        RendererTest::TearDown();
    }

    // Registers the texture for TearDown and hands the same pointer back, so a creation call can
    // be wrapped in it. A test must not free a kept texture itself, or it would be freed twice.
    Texture* Keep(Texture* t)
    {
        m_made.push_back(t);
        return t;
    }

    Texture* FromFile(const Bytes& bytes, bool scalable = false)
    {
        ImageInfo info{};
        return Keep(Graphics::CreateTextureFromFile(Owned(bytes), uint32_t(bytes.size()), &info, 6, scalable));
    }

    // A w x h texture whose CPU copy holds the pixels, not yet uploaded.
    Texture* WithPixels(int w, int h, const Bytes& rgba)
    {
        // The pixels must be exactly w x h x 4 bytes, and the size must stay within
        // MAX_TEXTURE_SIZE: CreateTexture reduces larger sizes, and the copy below would then no
        // longer match the allocation.
        Texture* t = Keep(Graphics::CreateTexture(w, h, 0, 0, 6));
        std::memcpy(t->m_pPixels, rgba.data(), rgba.size());
        return t;
    }

    // Sets the mip mode of stage 0, the stage these tests bind to. It has to run before
    // SetTexture, because the bind is what compares the texture with the stage's mode.
    static void SetMipMode(int mode)
    {
        g_States.SetSamplerState(0, eSamp_MipEnable, uint32_t(mode));
        g_States.Flush();
    }

    // Counts from the last ClearLog, so a test clears the log just before the step it measures.
    static int Count(const char* call) { return int(fakegl::Calls({call}).size()); }

    std::vector<Texture*> m_made;
};

TEST_F(TextureTest, EncodedImagesUploadAtTheirFirstBind)
{
    const Bytes rgba = test_support::Gradient(3, 2);
    // The size is known as soon as the texture is created, but no GL object exists and nothing has
    // been sent until SetTexture. 3 x 2 is not a power of two in width, hence the NPOT flag
    // afterwards.
    Texture* t = FromFile(test_support::EncodeRGBA(3, 2, rgba));
    EXPECT_EQ(t->m_Width, 3);
    EXPECT_EQ(t->m_Height, 2);
    EXPECT_EQ(t->m_GLTexture, NO_GL_TEXTURE);
    EXPECT_EQ(Count("TexImage2D"), 0);

    Graphics::SetTexture(0, t);
    EXPECT_NE(t->m_GLTexture, NO_GL_TEXTURE);
    EXPECT_TRUE(t->m_Flags & TEX_FLAG_RESIDENT);
    EXPECT_TRUE(t->m_Flags & TEX_FLAG_NPOT);
    // Uploads are indexed by mip level, so entry 0 is the full-size image.
    EXPECT_EQ(fakegl::g_fake.uploads[0], rgba);
    // Bound again on the same stage, nothing is sent.
    fakegl::ClearLog();
    Graphics::SetTexture(0, t);
    EXPECT_EQ(Count("BindTexture"), 0);
}

TEST_F(TextureTest, MipLevelsAverageTheTexelsBelowThem)
{
    SetMipMode(eMip_On);
    // 256 x 1: every level averages two neighbours, down to 1 x 1.
    Bytes row;
    // Red rises and green falls along the row, so a mix-up of channels or neighbours would show in
    // the averages.
    for (int x = 0; x < 256; ++x) row.insert(row.end(), {uint8_t(x), uint8_t(255 - x), 9, 255});
    Graphics::SetTexture(0, WithPixels(256, 1, row));
    // The widths run 256, 128, 64, 32, 16, 8, 4, 2, 1, which makes nine levels numbered 0 to 8.
    // The height stays at 1 instead of halving to 0.
    EXPECT_EQ(fakegl::Calls({"TexImage2D"}).size(), 9u);
    EXPECT_EQ(fakegl::Calls({"TexImage2D"}).back(), fakegl::Call("TexImage2D", 8, 1, 1));
    ASSERT_EQ(fakegl::g_fake.uploads[1].size(), 128u * 4);
    // Texel 10 of level 1 covers texels 20 and 21 of level 0. Both averages round down: red 20.5
    // becomes 20 and green 234.5 becomes 234.
    EXPECT_EQ(fakegl::g_fake.uploads[1][4 * 10], (20 + 21) / 2);
    EXPECT_EQ(fakegl::g_fake.uploads[1][4 * 10 + 1], (235 + 234) / 2);

    // 5 x 5: level 1 is 2 x 2 from the top-left 4 x 4 texels; the odd edge is dropped.
    Bytes square(5 * 5 * 4, 0);
    // Red is ten times the texel's index, y * 5 + x, and at most 240, so it fits a byte and tells
    // which texels went into an average.
    for (int i = 0; i < 25; ++i) square[size_t(i) * 4] = uint8_t(i * 10);
    Graphics::SetTexture(0, WithPixels(5, 5, square));
    ASSERT_EQ(fakegl::g_fake.uploads[1].size(), 2u * 2 * 4);
    // The first texel averages indices 0, 1, 5 and 6 to 30. Byte 12 starts the fourth texel, which
    // averages indices 12, 13, 17 and 18 to 150.
    EXPECT_EQ(fakegl::g_fake.uploads[1][0], (0 + 10 + 50 + 60) / 4);
    EXPECT_EQ(fakegl::g_fake.uploads[1][12], (120 + 130 + 170 + 180) / 4);
}

TEST_F(TextureTest, TheStageMipModeRecreatesTexturesThatDoNotMatchIt)
{
    Texture* t = WithPixels(4, 4, Bytes(64, 200));
    // Uploads the texture without mips, the starting point the first row below relies on.
    _CreateTexture(t, false, eMip_Upload, nullptr, 0, 0);
    EXPECT_FALSE(t->m_Flags & TEX_FLAG_HAS_MIPS);

    // The rows share one texture and depend on their order: each starts from the mips the row
    // before left behind. The second row, for instance, expects no re-creation only because the
    // first has just built the mips.
    struct Case {
        int mode;
        bool wantsMips;
        bool recreated, mips;
    } const kCases[] = {
        {eMip_On, false, true, true},       // mips wanted by the stage
        {eMip_On, false, false, true},      // already so
        {eMip_Off, false, true, false},     // mips present, stage wants none
        {eMip_Wanted, true, true, true},    // the texture wants them
        {eMip_Wanted, false, true, false},  // it no longer does
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        SetMipMode(c.mode);
        if (c.wantsMips) t->m_Flags |= TEX_FLAG_WANT_MIPS;
        else t->m_Flags &= ~TEX_FLAG_WANT_MIPS;
        fakegl::ClearLog();
        // After the first row the texture is already on stage 0, and a repeated bind would
        // otherwise be skipped as redundant.
        g_ForceTextureSet = true;
        Graphics::SetTexture(0, t);
        g_ForceTextureSet = false;
        EXPECT_EQ(Count("GenTextures") == 1, c.recreated);
        EXPECT_EQ((t->m_Flags & TEX_FLAG_HAS_MIPS) != 0, c.mips);
    }
}

TEST_F(TextureTest, TheBlankTextureIsMadeOnceWhenTheStageMipModeRebuildsIt)
{
    InitTextureResources();
    ASSERT_NE(g_pBlankTexture, nullptr);
    // Made without mips; a stage that wants them rebuilds it at its next bind.
    SetMipMode(eMip_On);
    fakegl::ClearLog();
    g_ForceTextureSet = true;
    // Binding null puts the blank texture on the stage, so it goes through the same mip check as
    // any other texture.
    Graphics::SetTexture(0, nullptr);
    g_ForceTextureSet = false;
    // One new object and one deleted object mean a single rebuild, with the old object released.
    EXPECT_EQ(Count("GenTextures"), 1);
    EXPECT_EQ(Count("DeleteTextures"), 1);
    EXPECT_TRUE(g_pBlankTexture->m_Flags & TEX_FLAG_HAS_MIPS);
    // The blank texture is not in m_made, so TearDown would not free it.
    FreeTextureResources();
}

TEST_F(TextureTest, TexturesNeverExceedTheLargestSizeTheDeviceTakes)
{
    // The limit has to hold whether or not the device takes sizes that are not powers of two.
    for (bool npot : {true, false}) {
        g_SupportNPOT = npot;
        Texture* t = Keep(Graphics::CreateTexture(4096, 4096, 0, 0, 6));
        EXPECT_EQ(t->m_Width, 2048);
        EXPECT_EQ(t->m_Height, 2048);
    }
    // A decoded page larger than the limit is reduced before upload.
    MAX_TEXTURE_SIZE = 8;
    Bytes rgba;
    // Red holds the column times 16 and green the row times 16, so each texel names its own
    // position.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) rgba.insert(rgba.end(), {uint8_t(x * 16), uint8_t(y * 16), 0, 255});
    Texture* big = FromFile(test_support::EncodeRGBA(16, 16, rgba));
    Graphics::SetTexture(0, big);
    EXPECT_EQ(fakegl::Calls({"TexImage2D"}).front(), fakegl::Call("TexImage2D", 0, 8, 8));
    // Halving 16 to 8 maps (5, 3) to (10, 6), whose red is 160. Averaging columns 10 and 11 would
    // give 168, so this also shows that the reduction picks texels and does not blend them.
    EXPECT_EQ(fakegl::g_fake.uploads[0][(8 * 3 + 5) * 4], 10 * 16);   // texel (5, 3) from (10, 6)
}

TEST_F(TextureTest, RawAndPVRHeadersAreCheckedAgainstTheirData)
{
    // Builds a 16-byte header, the tag and then width, height and format with the low byte first,
    // followed by as many filler bytes as asked for. The texel count is separate from the size, so
    // a header can claim more than the file holds.
    auto raw = [](uint32_t w, uint32_t h, uint32_t format, size_t texelBytes) {
        Bytes b = {'R', 'A', 'W', ' '};
        for (uint32_t v : {w, h, format})
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        b.resize(b.size() + texelBytes, 0x7F);
        return b;
    };
    // A header that claims 64 x 64 texels and ends after its own 52 bytes.
    Bytes pvr(52, 0);
    pvr[0] = 52, pvr[4] = 64, pvr[8] = 64;
    std::memcpy(pvr.data() + 44, "PVR!", 4);
    // The good rows match their data exactly: 2 x 1 x 4 and 2 x 2 x 2 are both 8 bytes. The 4 x 4
    // row needs 64 bytes and has 8. For 0x10000 x 0x10000 x 4 the product is 2^34, which wraps to
    // 0 in 32 bits and would then seem to fit in 16 bytes.
    struct Case {
        const char* name;
        Bytes file;
        bool made;
        int width;
        uint32_t format;
    } const kCases[] = {
        {"8-bit texels", raw(2, 1, 0, 8), true, 2, 6},
        {"16-bit texels", raw(2, 2, 1, 8), true, 2, 11},
        {"texels missing", raw(4, 4, 0, 8), false, 0, 6},
        {"header cut short", Bytes{'R', 'A', 'W', ' ', 4, 0, 0, 0}, false, 0, 6},
        {"size overflowing 32 bits", raw(0x10000, 0x10000, 0, 16), false, 0, 6},
        {"PVR without its texels", pvr, false, 0, 6},
        {"unknown form", Bytes(16, 0x33), false, 0, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Texture* t = FromFile(c.file);
        // A rejected file still yields a Texture object, with width 0; binding it must neither
        // create a GL object nor upload anything.
        EXPECT_EQ(t->m_Width, c.width);
        fakegl::ClearLog();
        Graphics::SetTexture(0, t);
        EXPECT_EQ(t->m_GLTexture != NO_GL_TEXTURE, c.made);
        EXPECT_EQ(Count("TexImage2D") > 0, c.made);
        if (c.made) {
            EXPECT_EQ(t->m_Format, c.format);
        }
    }
}

TEST_F(TextureTest, PartialUpdatesAreClippedToTheTexture)
{
    Texture* t = WithPixels(16, 8, Bytes(16 * 8 * 4, 1));
    EXPECT_TRUE(Graphics::UpdateRegion(t, 0, 0, 4, 4)) << "nothing uploaded yet: nothing to do";
    _CreateTexture(t, false, eMip_Upload, nullptr, 0, 0);
    fakegl::ClearLog();
    // Columns -10 to 10 are cut to 0 to 10, and rows 2 to 102 to 2 to 8, which leaves the 10 x 6
    // region at (0, 2) expected below.
    EXPECT_TRUE(Graphics::UpdateRegion(t, -10, 2, 20, 100));
    EXPECT_EQ(fakegl::Calls({"TexSubImage2D"}), std::vector<std::string>{fakegl::Call("TexSubImage2D", 0, 0, 2, 10, 6)});
    fakegl::ClearLog();
    // The region starts right at the edge, x = 16 in a width of 16, so nothing is left of it. That
    // counts as success without a GL call; only the missing texture fails.
    EXPECT_TRUE(Graphics::UpdateRegion(t, 16, 0, 4, 4));
    EXPECT_EQ(Count("TexSubImage2D"), 0);
    EXPECT_FALSE(Graphics::UpdateRegion(nullptr, 0, 0, 1, 1));
}

TEST_F(TextureTest, FlushKeepsRenderTargetsUnlessForcedAndFreeKeepsGameData)
{
    Texture* target = Keep(Graphics::CreateTexture(8, 8, 0, eTextureFlag_RenderTarget, 6));
    // An arbitrary handle, so that the reset to -1 can be seen after the forced flush.
    target->m_FrameBuffer = 77;
    Graphics::FlushTexture(target);
    EXPECT_NE(target->m_GLTexture, NO_GL_TEXTURE);
    g_bForceSurfaceFlush = true;
    Graphics::FlushTexture(target);
    EXPECT_EQ(target->m_GLTexture, NO_GL_TEXTURE);
    EXPECT_EQ(target->m_FrameBuffer, -1);

    // Encoded bytes inside the game data are the data's, not the texture's.
    std::vector<uint8_t> image = test_support::EncodeRGBA(1, 1, {1, 2, 3, 4});
    uint8_t* savedBase = g_pWADBaseAddress;
    uint8_t* savedEnd = g_pWADEndAddress;
    g_pWADBaseAddress = image.data();
    // The end address is that of the last byte, not one past it. With both bounds set, the whole
    // image lies inside the game data.
    g_pWADEndAddress = image.data() + image.size() - 1;
    ImageInfo info{};
    // Passed without Owned, as the vector keeps the bytes, and without Keep, as the test frees the
    // texture itself.
    Texture* t = Graphics::CreateTextureFromFile(image.data(), uint32_t(image.size()), &info, 6, false);
    Graphics::SetTexture(0, t);
    Graphics::FreeTexture(t);
    // A PNG file begins with 0x89 and then 'P', so this reads the buffer again after the texture
    // is gone.
    EXPECT_EQ(image[1], 'P');
    g_pWADBaseAddress = savedBase;
    g_pWADEndAddress = savedEnd;
}

TEST_F(TextureTest, SamplerParametersAreSentOnlyWhenTheyChange)
{
    Texture* t = WithPixels(2, 2, Bytes(16, 0));
    Graphics::SetTexture(0, t);
    EXPECT_GT(Count("TexParameteri"), 0);
    fakegl::ClearLog();
    g_ForceTextureSet = true;
    // Forced, so the bind itself runs again; the parameters stay unsent because their values are
    // unchanged.
    Graphics::SetTexture(0, t);
    g_ForceTextureSet = false;
    EXPECT_EQ(Count("TexParameteri"), 0);
    // Changing one state sends just its own parameter, not the whole set.
    g_States.SetSamplerState(0, eSamp_AddressU, 0);
    g_States.Flush();
    EXPECT_EQ(fakegl::Calls({"TexParameteri"}),
              std::vector<std::string>{fakegl::Call("TexParameteri", zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_S, zgl::REPEAT)});
}

// ---------------------------------------------------------------------------
// The texture table

TEST_F(TextureTest, TheLowestFreeIdIsReusedAndGamePagesKeepTheirs)
{
    GR_Texture_Init();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GR_Texture_Create_Empty(2, 2, false, false, 0), i);
    GR_Texture_Free(3);
    EXPECT_EQ(GR_Texture_Get_NoLoad(3), nullptr);
    EXPECT_EQ(GR_Texture_Create_Empty(2, 2, false, false, 0), 3);
    // The freed slot was filled again, so the table did not grow.
    EXPECT_EQ(tex_textures.length, 10);
    EXPECT_EQ(tex_numb, 10);

    // A page of the data file stays in use when freed, so it can come back.
    const int page = GR_Texture_Create(nullptr, 0, false, false);
    // The chunk index marks the entry as a page of the data file. Freeing it drops the texture but
    // keeps the entry, unlike id 3 above, which became null.
    GR_Texture_Get_NoLoad(page)->chunkIndex = 0;
    GR_Texture_Free(page);
    ASSERT_NE(GR_Texture_Get_NoLoad(page), nullptr);
    EXPECT_EQ(GR_Texture_Get_NoLoad(page)->texture, nullptr);
    for (int id = 0; id < 10; ++id) GR_Texture_Free(id);
}

TEST_F(TextureTest, EntriesWithoutTheirOwnTextureCountOnlyWhenAsked)
{
    GR_Texture_Init();
    const int page = GR_Texture_Create(nullptr, 0, false, false);
    TextureTableEntry* e = GR_Texture_Get_NoLoad(page);
    // An entry with sizes but no texture of its own. Its width is reported as a fraction, 512 /
    // 512 = 1, and an id outside the table gives 1 as well.
    e->width = e->textureWidth = 512;
    e->invWidth = 1.0f / 512;
    EXPECT_FALSE(GR_Texture_Exists(page, false, false, false, true));
    EXPECT_TRUE(GR_Texture_Exists(page, true, false, false, true));
    EXPECT_EQ(GR_Texture_Get(page, false, false, false, true), nullptr);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(page), 1.0f);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(99), 1.0f);
    // Ids on either side of the table are refused even with the flag that accepts entries without
    // a texture.
    EXPECT_FALSE(GR_Texture_Exists(-1, true, false, false, true));
    EXPECT_FALSE(GR_Texture_Exists(99, true, false, false, true));
}

TEST_F(TextureTest, FillersTakeRawPixelsByLengthAndBytesAsAlpha)
{
    GR_Texture_Init();
    // Exactly w x h x 4 bytes are pixels, even when they begin like a PNG.
    Bytes looksLikePNG = test_support::EncodeRGBA(1, 1, {0, 0, 0, 0});
    // Cut or padded to 64 bytes, the exact size of 4 x 4 pixels, with the PNG signature still in
    // front. The length must win over the signature.
    looksLikePNG.resize(4 * 4 * 4);
    const int raw = GR_Texture_Create_And_Fill(4, 4, looksLikePNG.data(), uint32_t(looksLikePNG.size()));
    // Nothing was bound in between, so the fill uploads on its own.
    EXPECT_EQ(fakegl::g_fake.uploads[0], looksLikePNG);
    EXPECT_EQ(GR_Texture_Get_NoLoad(raw)->width, 4);

    const uint8_t alphas[3] = {0, 128, 255};
    const int bytes = GR_Texture_Create_Bytes(3, 1, alphas);
    ASSERT_GE(bytes, 0);
    const Texture* t = GR_Texture_Get_NoLoad(bytes)->texture;
    // Three texels of four bytes: each input byte becomes the alpha of a white texel.
    EXPECT_EQ(std::vector<uint8_t>(t->m_pPixels, t->m_pPixels + 12),
              (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255}));
    GR_Texture_Free(raw);
    GR_Texture_Free(bytes);
}

TEST_F(TextureTest, EndingTheTableForgetsTheBlankTexture)
{
    GR_Texture_Init();
    _CreateBlankTexture();
    ASSERT_NE(g_SolidWhiteTexturePtr, nullptr);
    GR_Texture_End();
    // Both the id and the pointer must go, since they refer to an entry of the table that has just
    // ended.
    EXPECT_EQ(g_SolidWhiteTexture, -1);
    EXPECT_EQ(g_SolidWhiteTexturePtr, nullptr);
    // A device started again makes a new one.
    GR_Texture_Init();
    _CreateBlankTexture();
    ASSERT_NE(g_SolidWhiteTexturePtr, nullptr);
    EXPECT_NE(g_SolidWhiteTexturePtr->texture, nullptr);
    _DestroyBlankTexture();
}

}  // namespace
