// The texture chunk hands its pages to the texture table: pages with data
// become textures from their PNG, pages in files get their size from the
// chunk, and page entries take the texture ids.
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "loader_fixture.h"

namespace {

using gamedata::GameDataWriter;

// The i-th page entry of the loaded page chunk.
const ZTTPageEntry* PageEntry(int i)
{
    uint32_t offset = 0;
    std::memcpy(&offset, g_pTPAGChunk + 4 + 4 * i, 4);
    return reinterpret_cast<const ZTTPageEntry*>(g_pWADBaseAddress + offset);
}

TEST_F(LoaderTest, TexturePagesRegisterInTheTableAndEntriesTakeTheirIds)
{
    GR_Texture_Init();
    // An id already taken, as the solid white texture takes one.
    const int before = AllocTexture();
    tex_textures.items[before]->inUse = 1;
    GameDataWriter w;
    std::vector<uint8_t> rgba(6 * 2 * 4, 0x80);
    w.textures = {gamedata::Texture::FromPixels(6, 2, rgba, 1, 3),
                  gamedata::Texture{0, 0, 640, 0x00010200u, 7, {}}};
    gamedata::TexturePageEntry a, b, bad;
    a.texture = 1;
    b.texture = 0;
    bad.texture = 5;
    w.texturePages = {a, b, bad};
    ZTErrorCapture capture;
    ASSERT_TRUE(LoadBoth(w.Build()));

    ASSERT_EQ(g_NumZTTextures, 2);
    const TextureTableEntry* embedded = GR_Texture_Get_NoLoad(g_ZTTextures[0]);
    const TextureTableEntry* external = GR_Texture_Get_NoLoad(g_ZTTextures[1]);
    ASSERT_NE(embedded, nullptr);
    ASSERT_NE(external, nullptr);
    EXPECT_NE(g_ZTTextures[0], before);
    // The page with data: a texture of the PNG's size, wanting its 3 mip levels, reducible.
    ASSERT_NE(embedded->texture, nullptr);
    EXPECT_EQ(embedded->width, 6);
    EXPECT_EQ(embedded->texture->m_Width, 6);
    EXPECT_EQ(embedded->chunkIndex, 0);
    EXPECT_EQ(embedded->mipLevels, 3u);
    EXPECT_TRUE(embedded->texture->m_Flags & TEX_FLAG_WANT_MIPS);
    EXPECT_FALSE(embedded->texture->m_Flags & TEX_FLAG_FULL_RES);
    EXPECT_TRUE(MemoryInWad(embedded->texture->m_pEncoded));
    // The page in a file: its size from the chunk (height from the low 16 bits).
    EXPECT_EQ(external->texture, nullptr);
    EXPECT_EQ(external->width, 640);
    EXPECT_EQ(external->height, 512);
    EXPECT_FLOAT_EQ(external->invHeight, 1.0f / 512);
    EXPECT_EQ(external->groupPage, 7);
    EXPECT_EQ(external->chunkIndex, 1);

    EXPECT_EQ(PageEntry(0)->textureId, g_ZTTextures[1]);
    EXPECT_EQ(PageEntry(1)->textureId, g_ZTTextures[0]);
    EXPECT_EQ(PageEntry(2)->textureId, 5) << "an index outside the chunk stays";
    FINALIZE_Graphics_Texture();
}

}  // namespace
