// Textures and page entries drawn on a real context: where their pixels land,
// which texels they show, and the quads they put in the batch.
#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "device_fixture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "support/image_makers.h"

namespace texture_draw_unit {

namespace {

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

class TextureDrawTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (!s_open) return;
        // A 4 x 4 page: red, green / blue, white quadrants of 2 x 2 texels.
        test_support::Bytes rgba;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint32_t c = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
                rgba.insert(rgba.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
            }
        const test_support::Bytes png = test_support::EncodeRGBA(4, 4, rgba);
        auto* owned = static_cast<uint8_t*>(MemoryManager::Alloc(png.size(), __FILE__, __LINE__, false));
        std::memcpy(owned, png.data(), png.size());
        m_page = GR_Texture_Create_From_File(owned, uint32_t(png.size()));
    }

    void TearDown() override
    {
        if (s_open) {
            Graphics::Flush();
            GR_Texture_Free(m_page);
        }
        DeviceTest::TearDown();
    }

    // The whole page as an image of 10 x 8 whose trimmed 4 x 4 sits at (4, 2).
    ZTTPageEntry Entry() const { return {0, 0, 4, 4, 4, 2, 4, 4, 10, 8, int16_t(m_page)}; }

    int m_page = -1;
};

TEST_F(TextureDrawTest, AWholeTextureShowsItsTexelsWithRedInTheLowByte)
{
    ASSERT_TRUE(GR_Texture_Draw(m_page, 0, 0, 8, 8, 4, 4, 0, kWhite, 1));
    EXPECT_EQ(Rgb(9, 9), kRed);
    EXPECT_EQ(Rgb(22, 9), kGreen);
    EXPECT_EQ(Rgb(9, 22), kBlue);
    EXPECT_EQ(Rgb(22, 22), kWhite);
    EXPECT_EQ(Rgb(25, 9), 0u);
    // A quarter turn counter-clockwise about the pivot: the top row goes to the left side.
    GR_Draw_Clear(0xFF000000);
    ASSERT_TRUE(GR_Texture_Draw(m_page, 0, 0, 8, 40, 4, 4, float(M_PI / 2), kWhite, 1));
    EXPECT_EQ(Rgb(9, 38), kRed);
    EXPECT_EQ(Rgb(9, 26), kGreen);
    EXPECT_EQ(Rgb(22, 38), kBlue);
    // The colour tints what is drawn.
    GR_Draw_Clear(0xFF000000);
    GR_Texture_Draw_Stretched(m_page, 0, 0, 16, 16, kBlue, 1);
    EXPECT_EQ(Rgb(12, 12), kBlue);
    EXPECT_EQ(Rgb(2, 2), 0u);
}

TEST_F(TextureDrawTest, APageEntrySitsAtItsTrimOffsetInsideItsFrame)
{
    ZTTPageEntry page = Entry();
    ASSERT_TRUE(GR_Texture_Draw_Simple(&page, 10, 10));
    EXPECT_EQ(Rgb(14, 12), kRed);
    EXPECT_EQ(Rgb(17, 15), kWhite);
    EXPECT_EQ(Rgb(13, 12), 0u);
    EXPECT_EQ(Rgb(18, 15), 0u);
    EXPECT_EQ(Rgb(14, 16), 0u);
    // A trimmed width of 0 draws one pixel wide and is repaired in the entry.
    GR_Draw_Clear(0xFF000000);
    page.dstWidth = 0;
    GR_Texture_Draw_Simple(&page, 10, 10);
    EXPECT_EQ(page.dstWidth, 1);
    EXPECT_NE(Rgb(14, 12), 0u);
    EXPECT_EQ(Rgb(15, 12), 0u);
    EXPECT_FALSE(GR_Texture_Draw_Simple(static_cast<ZTTPageEntry*>(nullptr), 0, 0));
}

TEST_F(TextureDrawTest, APartIsClippedToTheTrimmedImageAndKeepsItsPlace)
{
    ZTTPageEntry page = Entry();
    // Entirely in the trimmed-away border: nothing.
    const int count = g_CurrentVertexCount;
    EXPECT_TRUE(GR_Texture_Draw_Part(&page, 0, 0, 3, 8, 20, 20, 1, 1, 0, kWhite, 1));
    EXPECT_EQ(g_CurrentVertexCount, count);
    // Starting two pixels left of the trimmed image: shifted by the cut, so
    // the image's first column is where it is in the full frame.
    ASSERT_TRUE(GR_Texture_Draw_Part(&page, 2, 2, 6, 4, 20, 20, 2, 2, 0, kWhite, 1));
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 20 + 2 * 2);
    EXPECT_FLOAT_EQ(v[1].x, 20 + 2 * 2 + 4 * 2);
    EXPECT_FLOAT_EQ(v[0].u, 0.0f);
    EXPECT_FLOAT_EQ(v[1].u, 1.0f);
    EXPECT_EQ(Rgb(25, 21), kRed);
    EXPECT_EQ(Rgb(22, 21), 0u);

    // A page stored at half resolution still maps the part inside its rectangle.
    page = {0, 0, 2, 2, 0, 0, 4, 4, 4, 4, int16_t(m_page)};
    GR_Texture_Draw_Part(&page, 2, 0, 2, 2, 40, 40, 1, 1, 0, kWhite, 1);
    const std::vector<SVertexXYZCUV> half = Batch();
    ASSERT_EQ(half.size(), 6u);
    EXPECT_FLOAT_EQ(half[0].u, 0.25f);
    EXPECT_FLOAT_EQ(half[1].u, 0.5f);
    EXPECT_FLOAT_EQ(half[4].v, 0.25f);
}

TEST_F(TextureDrawTest, SmallAnglesAndAlphaFollowEachOperationsRule)
{
    GR_Texture_Draw(m_page, 0, 0, 10, 10, 1, 1, 0.0005f, kWhite, 1.2f);
    std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[1].x, 14.0f) << "below 0.001 no turn";
    EXPECT_EQ(v[1].y, 10.0f);
    EXPECT_EQ(v[0].colour >> 24, 255u);
    Graphics::Flush();
    GR_Texture_Draw_Part_Color(m_page, 0, 0, 4, 4, 10, 10, 1, 1, 0.0005f, kRed, kGreen, kBlue, kWhite, -0.1f);
    v = Batch();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NE(v[1].y, 10.0f) << "0.0005 is above this operation's threshold";
    EXPECT_EQ(v[0].colour, 0x000000FFu);
    EXPECT_EQ(v[1].colour, 0x0000FF00u);
    EXPECT_EQ(v[2].colour, 0x00FF0000u);
    EXPECT_EQ(v[4].colour, 0x00FFFFFFu);
}

TEST_F(TextureDrawTest, AlphasOutOfRangeClampBeforeTheyBecomeAByte)
{
    struct Case {
        const char* what;
        float alpha;
        uint32_t byte;
    };
    const Case kCases[] = {
        {"just opaque", 1.0f, 255},          {"far past opaque", 1e7f, 255},
        {"where truncation overflows", 8.5e6f, 255}, {"the largest float", 3.4e38f, 255},
        {"infinite", INFINITY, 255},         {"negative", -5.0f, 0},
        {"far below transparent", -1e9f, 0}, {"minus infinity", -INFINITY, 0},
        {"opaque again", 1.0f, 255},         {"not a number", NAN, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The white array is cached by alpha: each case follows another.
        EXPECT_EQ(Graphics::GetColourArray(kWhite, c.alpha)[0] >> 24, c.byte);
        EXPECT_EQ(Graphics::GetColourArray(kRed, c.alpha)[3] >> 24, c.byte);
        ASSERT_TRUE(GR_Texture_Draw(m_page, 0, 0, 0, 0, 1, 1, 0, kWhite, c.alpha));
        std::vector<SVertexXYZCUV> v = Batch();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].colour >> 24, c.byte);
        Graphics::Flush();
        GR_Texture_Draw_Part_Color(m_page, 0, 0, 4, 4, 0, 0, 1, 1, 0, kWhite, kWhite, kWhite, kWhite, c.alpha);
        v = Batch();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].colour >> 24, c.byte);
        Graphics::Flush();
    }
    // A huge alpha draws the quad opaque.
    GR_Draw_Clear(0xFF000000);
    ASSERT_TRUE(GR_Texture_Draw(m_page, 0, 0, 8, 8, 4, 4, 0, kWhite, 1e7f));
    EXPECT_EQ(Rgb(9, 9), kRed);
}

TEST_F(TextureDrawTest, TilesOfATextureStartOneTileBeforeTheRegion)
{
    // Tiles 16 wide (4 texels scaled 4), x = 37: columns at -11, 5, 21, 37, 53.
    ASSERT_TRUE(GR_Texture_Draw_Tiled(m_page, 0, 0, 37, 0, 4, 4, true, false, 0, 0, 64, 64, kWhite, 1));
    const std::vector<SVertexXYZCUV> v = Batch();
    std::vector<float> columns;
    for (size_t i = 0; i < v.size(); i += 6) columns.push_back(v[i].x);
    EXPECT_EQ(columns, (std::vector<float>{-11, 5, 21, 37, 53}));
    EXPECT_EQ(Rgb(5, 1), kRed);
    EXPECT_EQ(Rgb(4, 1), kGreen);
    EXPECT_FALSE(GR_Texture_Draw_Tiled(m_page, 0, 0, 37, 0, 0.1f, 4, true, false, 0, 0, 64, 64, kWhite, 1));
}

TEST_F(TextureDrawTest, TilesOfATextureStepInWholeNumbersFarFromTheOrigin)
{
    // At 2^27 a float steps by 16: tiles 4 wide would never advance.
    const float far = 134217728.0f;
    ASSERT_TRUE(GR_Texture_Draw_Tiled(m_page, 0, 0, far, 0, 1, 1, true, false, far, 0, 64, 4, kWhite, 1));
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_EQ(v.size(), 17u * 6u) << "one tile before the region, then 16 across it";
    EXPECT_EQ(v[0].x, float(134217728 - 4));
    EXPECT_EQ(v[16 * 6].x, float(134217728 + 60));
    Graphics::ResetVBuffers();
    // Positions and region edges outside the int range, or NaN, tile nothing.
    struct Case {
        const char* what;
        float x, regionLeft, regionWidth;
    } const kCases[] = {
        {"x past the int range", 3e9f, 0, 64},
        {"x not a number", NAN, 0, 64},
        {"region left past the range", 0, -3e9f, 64},
        {"region right past the range", 0, 0, 3e9f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(GR_Texture_Draw_Tiled(m_page, 0, 0, c.x, 0, 1, 1, true, true, c.regionLeft, 0, c.regionWidth, 4,
                                           kWhite, 1));
        EXPECT_EQ(g_CurrentVertexCount, 0);
    }
}

TEST_F(TextureDrawTest, TilesOfAnImageCoverTheRoomAndMirrorWithANegativeScale)
{
    ZTTPageEntry page = Entry();
    GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
    ASSERT_TRUE(GR_Texture_Draw_Tiled(&page, 0, 0, 3, 0, -1, 1, true, false, 0, 0, 0, 0, kWhite, 1));
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_FALSE(v.empty());
    // Bottom-left, top-left, top-right: the tile's width runs backwards.
    EXPECT_FLOAT_EQ(v[2].x - v[1].x, -4.0f);
    EXPECT_FLOAT_EQ(v[6].x - v[0].x, 10.0f) << "steps by the full frame width";
    EXPECT_LE(v[0].x, g_roomExtents[0] + 10);
    EXPECT_FALSE(GR_Texture_Draw_Tiled(&page, 0, 0, 0, 0, 0.00001f, 1, true, true, 0, 0, 0, 0, kWhite, 1));
}

TEST_F(TextureDrawTest, MissingTexturesDrawNothing)
{
    EXPECT_FALSE(GR_Texture_Draw_Simple(999, 0, 0));
    EXPECT_FALSE(GR_Texture_Draw_Stretched(-1, 0, 0, 8, 8, kWhite, 1));
    ZTTPageEntry page = Entry();
    page.textureId = 999;
    EXPECT_FALSE(GR_Texture_Draw(&page, 0, 0, 0, 0, 1, 1, 0, kWhite, 1));
    EXPECT_EQ(g_CurrentVertexCount, 0);
}

TEST_F(TextureDrawTest, FourCornersTakeTheQuadWhereverTheyAre)
{
    TextureTableEntry* e = GR_Texture_Get(m_page, false, false, false, true);
    ASSERT_NE(e, nullptr);
    DrawIt_Color(e->texture, 0, 0, 32, 0, 32, 32, 0, 32, 0.5f, 0.5f, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                 0xFFFFFFFF);
    EXPECT_EQ(Rgb(4, 4), kWhite) << "only the white quadrant, stretched";
    GR_Draw_Clear(0xFF000000);
    ZTTPageEntry page = Entry();
    GR_Texture_Draw_Pos(&page, 40, 8, 56, 8, 56, 24, 40, 24, kWhite, 1);
    EXPECT_EQ(Rgb(41, 9), kRed);
    EXPECT_EQ(Rgb(55, 23), kWhite);
}

}  // namespace

}  // namespace texture_draw_unit
