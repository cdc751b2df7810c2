// Pages of the data file kept in external files: read when first needed,
// from the save area before the bundle, and drawn like any other page.
#include <string>

#include "Files/Graphics/Graphics_TextureDraw.h"
#include "device_fixture.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

namespace {

std::string Solid(uint32_t colour)
{
    test_support::Bytes rgba;
    for (int i = 0; i < 8 * 4; ++i)
        rgba.insert(rgba.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 255});
    const test_support::Bytes png = test_support::EncodeRGBA(8, 4, rgba);
    return std::string(png.begin(), png.end());
}

class ExternalPageTest : public DeviceTest {
protected:
    // An entry as the texture chunk registers a page without data: its size
    // from the chunk, its index in the chunk.
    int ExternalPage(int chunkIndex)
    {
        const int id = GR_Texture_Create(nullptr, 0, false, false);
        TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
        e->chunkIndex = chunkIndex;
        e->width = e->textureWidth = 8;
        e->height = e->textureHeight = 4;
        e->invWidth = 1.0f / 8;
        e->invHeight = 1.0f / 4;
        m_ids.push_back(id);
        return id;
    }

    void TearDown() override
    {
        if (s_open) {
            Graphics::Flush();
            for (int id : m_ids) {
                GR_Texture_Get_NoLoad(id)->chunkIndex = -1;
                GR_Texture_Free(id);
            }
        }
        DeviceTest::TearDown();
    }

    TempFolder m_game, m_save;
    FileRoots m_roots{m_game.path(), m_save.path()};
    std::vector<int> m_ids;
};

TEST_F(ExternalPageTest, APageIsReadFromItsFileWhenFirstNeeded)
{
    m_game.Write("texture_5.zttex", Solid(0x00FF00));
    const int id = ExternalPage(5);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(id), 1.0f);
    EXPECT_TRUE(GR_Texture_Exists(id, true, false, false, false)) << "counted while not loaded";
    ZTTPageEntry page{0, 0, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(id)};
    ASSERT_TRUE(GR_Texture_Draw_Simple(&page, 10, 10));
    EXPECT_EQ(Rgb(12, 12), 0x00FF00u);
    const TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
    ASSERT_NE(e->texture, nullptr);
    EXPECT_TRUE(e->texture->m_Flags & TEX_FLAG_RESIDENT);
    EXPECT_EQ(e->width, 8);
    // Freed, a page of the data file keeps its id and comes back when needed.
    Graphics::Flush();
    GR_Texture_Free(id);
    EXPECT_EQ(e->texture, nullptr);
    EXPECT_TRUE(GR_Texture_Exists(id, false, false, true, false));
}

TEST_F(ExternalPageTest, TheSaveAreaComesBeforeTheBundle)
{
    m_game.Write("texture_2.zttex", Solid(0x00FF00));
    m_save.Write("texture_2.zttex", Solid(0x0000FF));
    const int id = ExternalPage(2);
    ZTTPageEntry page{0, 0, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(id)};
    GR_Texture_Draw_Simple(&page, 0, 0);
    EXPECT_EQ(Rgb(2, 2), 0x0000FFu);
}

TEST_F(ExternalPageTest, AMissingPageDrawsNothingAndIsMarked)
{
    const int id = ExternalPage(9);
    ZTTPageEntry page{0, 0, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(id)};
    EXPECT_FALSE(GR_Texture_Draw_Simple(&page, 0, 0));
    EXPECT_EQ(GR_Texture_Get_NoLoad(id)->loadError, -1);
    EXPECT_EQ(g_CurrentVertexCount, 0);
}

}  // namespace
