// The texture-group and embedded-image chunks: group records with their
// pages remapped to texture ids, internal groups, the fallback texture, the
// versions the readers take, and damaged chunks.
#include <cstring>

#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "loader_fixture.h"

namespace {

using gamedata::GameDataWriter;

// The value is copied in the machine's byte order, which agrees with WordAt on a little-endian
// machine. The offset need not be aligned, but four bytes must remain from it to the end of the
// image.
void Put(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); }
uint32_t Word(const std::vector<uint8_t>& image, size_t at) { return WordAt(&image[at]); }

// Sets up the texture table for each test and gives the tests one common game description, plus a
// way to find a chunk in the built image so that it can be patched.
class TextureGroupChunkTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        GR_Texture_Init();
        // An id already taken, so that texture ids and chunk indices differ.
        const int taken = AllocTexture();
        // Marking the entry as in use keeps its id from being handed out again, so the pages
        // loaded later get other ids.
        tex_textures.items[taken]->inUse = 1;
    }
    void TearDown() override
    {
        // The tables added by these tests are released before the base class finalises the form
        // and the job manager.
        FINALIZE_Graphics_EmbeddedImage();
        FINALIZE_Graphics_TextureGroup();
        FINALIZE_Graphics_Texture();
        LoaderTest::TearDown();
    }

    // Four pages (the first inside the file), an entry on each, three groups
    // and three images.
    static void Describe(GameDataWriter& w)
    {
        // Page 0 carries pixels and is embedded. Pages 1 to 3 give only a size of 8 by 4 and no
        // data, so they count as pages kept in files.
        w.textures = {gamedata::Texture::FromPixels(2, 2, std::vector<uint8_t>(16, 0xFF)),
                      gamedata::Texture{0, 0, 8, 4, 0, {}}, gamedata::Texture{0, 0, 8, 4, 1, {}},
                      gamedata::Texture{0, 0, 8, 4, 0, {}}};
        w.texturePages.resize(4);
        for (int i = 0; i < 4; ++i) w.texturePages[size_t(i)].texture = int16_t(i);
        gamedata::TextureGroup inside{"Default", std::nullopt, ".png", 0, {0}, {3}, {}, {0, 1}, {}};
        // Page 9 does not exist among the four. It is listed to show what the loader does with
        // such a value.
        gamedata::TextureGroup level{"Level", std::string("pages"), ".qoif", 1, {1, 2, 9}, {}, {}, {}, {4}};
        gamedata::TextureGroup internal{"__ZT__Shapes", std::nullopt, std::nullopt, 2, {3}, {}, {}, {}, {}};
        w.textureGroups = {inside, level, internal};
        // The third name merely ends in "fallbacktexture", so it must not be taken for the
        // fallback.
        w.embeddedImages = {{"particle_disk", 0}, {"fallbacktexture", 1}, {"old_fallbacktexture", 2}};
    }

    // The data offset of the first chunk with that tag in the kept image.
    uint32_t ChunkAt(const char* tag) const
    {
        // Chunks start after the 8 bytes of "FORM" and length, and each has an 8-byte header of
        // its own. A chunk at 8 with 12 bytes of data is followed by one at 8 + 8 + 12 = 28.
        for (size_t at = 8; at + 8 <= m_image.size(); at += 8 + WordAt(&m_image[at + 4]))
            if (std::memcmp(&m_image[at], tag, 4) == 0) return uint32_t(at + 8);
        // Zero can stand for "not found" because the earliest possible data offset is 16.
        return 0;
    }
};

TEST_F(TextureGroupChunkTest, GroupsTakeTheirPagesAsTextureIds)
{
    GameDataWriter w;
    Describe(w);
    ASSERT_TRUE(LoadBoth(w.Build()));
    ASSERT_EQ(g_NumTextureGroupInfo, 3);
    const TextureGroupInfo& inside = g_TextureGroupInfo[0];
    const TextureGroupInfo& level = g_TextureGroupInfo[1];
    EXPECT_STREQ(inside.name, "Default");
    EXPECT_EQ(inside.folder, nullptr);
    EXPECT_TRUE(inside.loaded) << "pages inside the data file start loaded";
    EXPECT_EQ(inside.spriteCount, 1);
    EXPECT_EQ(inside.sprites[0], 3);
    EXPECT_EQ(inside.fontCount, 2);
    EXPECT_STREQ(level.folder, "pages");
    EXPECT_STREQ(level.extension, ".qoif");
    EXPECT_EQ(level.loadType, 1);
    EXPECT_FALSE(level.loaded);
    EXPECT_FALSE(level.fetched);
    EXPECT_EQ(level.tilesetCount, 1);
    ASSERT_EQ(level.textureCount, 3);
    // The file lists chunk indices 1, 2 and 9. The first two are replaced by the texture ids that
    // those pages received.
    EXPECT_EQ(level.textures[0], g_ZTTextures[1]);
    EXPECT_EQ(level.textures[1], g_ZTTextures[2]);
    EXPECT_EQ(level.textures[2], 9) << "a value that is no chunk index stays";
    // This guards the checks above: if id and index were equal, a list that was never remapped
    // would pass too.
    EXPECT_NE(g_ZTTextures[1], 1);

    // The link also runs the other way: each page's table entry records the index of the group
    // that lists it, and whether that group is internal.
    EXPECT_EQ(GR_Texture_Get_NoLoad(g_ZTTextures[0])->groupIndex, 0);
    EXPECT_EQ(GR_Texture_Get_NoLoad(g_ZTTextures[2])->groupIndex, 1);
    EXPECT_FALSE(GR_Texture_Get_NoLoad(g_ZTTextures[2])->internalGroup);
    EXPECT_EQ(GR_Texture_Get_NoLoad(g_ZTTextures[3])->groupIndex, 2);
    EXPECT_TRUE(GR_Texture_Get_NoLoad(g_ZTTextures[3])->internalGroup);

    int index = -1;
    EXPECT_EQ(TextureGroupInfo_Find("Level", &index), &level);
    EXPECT_EQ(index, 1);
    // Names are compared with regard to case.
    EXPECT_EQ(TextureGroupInfo_Find("level"), nullptr);
    EXPECT_EQ(TextureGroupInfo_Find(nullptr), nullptr);
    EXPECT_EQ(TextureGroupInfo_GetFromIndex(3), nullptr);
    EXPECT_EQ(TextureGroupInfo_GetFromIndex(-1), nullptr);
    EXPECT_EQ(TextureGroupInfo_FindTex(g_ZTTextures[2]), &level);
    EXPECT_EQ(TextureGroupInfo_FindTex(12345), nullptr);

    // Refreshed, a group of files with no page loaded is neither loaded nor failed.
    TextureGroupInfo_RefreshTextureState(1);
    EXPECT_FALSE(level.loaded);
    EXPECT_FALSE(level.loadFailed);
    // A load error is planted on one of the group's pages. The refresh derives the group's state
    // from its pages, and one failed page is enough to mark the group as failed.
    GR_Texture_Get_NoLoad(g_ZTTextures[1])->loadError = -1;
    TextureGroupInfo_RefreshTextureState(1);
    EXPECT_TRUE(level.loadFailed);
    TextureGroupInfo_RefreshTextureState(0);
    EXPECT_TRUE(inside.loaded);
    EXPECT_FALSE(inside.fetched) << "not resident yet";
}

TEST_F(TextureGroupChunkTest, ARepeatedTextureChunkReplacesTheFirstWhole)
{
    GameDataWriter w;
    Describe(w);
    std::vector<uint8_t> image = w.Build();
    // A damaged file: the texture chunk once more, at the end.
    size_t at = 8;
    while (std::memcmp(&image[at], "TXTR", 4) != 0) at += 8 + WordAt(&image[at + 4]);
    // The copy takes the 8-byte header along with the data. It is a separate vector because a
    // vector must not insert a range of its own elements into itself.
    const std::vector<uint8_t> again(image.begin() + long(at), image.begin() + long(at + 8 + WordAt(&image[at + 4])));
    image.insert(image.end(), again.begin(), again.end());
    // The length word at offset 4 counts everything after the first 8 bytes, so it has to grow
    // with the appended chunk.
    Put(image, 4, uint32_t(image.size() - 8));
    ZTErrorCapture capture;
    ASSERT_TRUE(LoadBoth(image));

    // Only the later chunk's pages stay in the table.
    ASSERT_EQ(g_NumZTTextures, 4);
    int pages = 0;
    // The id taken in SetUp is in use as well, but it belongs to no chunk and is left out by its
    // index. If the first chunk's pages had stayed, the count would be 8.
    for (int id = 0; id < tex_textures.length; ++id)
        if (tex_textures.items[id]->inUse && tex_textures.items[id]->chunkIndex >= 0) ++pages;
    EXPECT_EQ(pages, 4);
    // Page entries and groups name the later chunk's textures by their chunk index.
    for (int i = 0; i < 4; ++i) {
        // The page chunk begins with a count, followed by one 4-byte offset per entry, measured
        // from the start of the file.
        uint32_t offset = 0;
        std::memcpy(&offset, g_pTPAGChunk + 4 + 4 * i, 4);
        EXPECT_EQ(reinterpret_cast<const ZTTPageEntry*>(g_pWADBaseAddress + offset)->textureId, g_ZTTextures[i]) << i;
        EXPECT_EQ(GR_Texture_Get_NoLoad(g_ZTTextures[i])->chunkIndex, i);
    }
    const TextureGroupInfo& level = g_TextureGroupInfo[1];
    EXPECT_EQ(level.textures[0], g_ZTTextures[1]);
    EXPECT_EQ(level.textures[1], g_ZTTextures[2]);
    EXPECT_EQ(level.textures[2], 9);
    EXPECT_EQ(GR_Texture_Get_NoLoad(g_ZTTextures[2])->groupIndex, 1);
}

TEST_F(TextureGroupChunkTest, TheFirstImageNamedFallbackTextureIsTheFallback)
{
    GameDataWriter w;
    Describe(w);
    ASSERT_TRUE(LoadBoth(w.Build()));
    ASSERT_EQ(g_NumEmbeddedImages, 3);
    ASSERT_NE(g_pFallbackTexture, nullptr);
    EXPECT_EQ(g_pFallbackTexture, &g_EmbeddedImages[1]);
    // The image names page entry 1, which lies on page 1, so the id seen through it is already the
    // remapped one.
    EXPECT_EQ(g_pFallbackTexture->entry->textureId, g_ZTTextures[1]);
    // With true the short name "disk" reaches "particle_disk"; with false only the full stored
    // name matches.
    EXPECT_EQ(EmbeddedImage_Find("disk", true), &g_EmbeddedImages[0]);
    EXPECT_EQ(EmbeddedImage_Find("disk", false), nullptr);
    EXPECT_EQ(EmbeddedImage_Find("old_fallbacktexture", false), &g_EmbeddedImages[2]);
    EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);
}

TEST_F(TextureGroupChunkTest, VersionsTheReadersTake)
{
    // The versions written into the two chunks, whether the load succeeds, and how many records of
    // each kind are left afterwards. A failed group chunk still leaves the three images, since
    // they were read before it.
    struct Case {
        const char* what;
        uint32_t groups, images;
        bool loads;
        int groupCount, imageCount;
    };
    const Case kCases[] = {
        {"current", 1, 1, true, 3, 3},
        {"group version 0", 0, 1, true, 3, 3},
        {"group version above 1", 2, 1, false, 0, 3},
        // The image chunk comes first: its failure ends the walk before the groups.
        {"image version 0", 1, 0, false, 0, 0},
        {"image version 2", 1, 2, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        Describe(w);
        w.textureGroupVersion = c.groups;
        w.embeddedImageVersion = c.images;
        ZTErrorCapture capture;
        EXPECT_EQ(LoadBoth(w.Build()), c.loads);
        EXPECT_EQ(g_NumTextureGroupInfo, c.groupCount);
        EXPECT_EQ(g_NumEmbeddedImages, c.imageCount);
        // Each case needs empty tables, or its counts could come from the one before. The texture
        // table is set up again because the next load, and TearDown, expect it.
        FINALIZE_Graphics_EmbeddedImage();
        FINALIZE_Graphics_TextureGroup();
        FINALIZE_Graphics_Texture();
        FINALIZE_Runner_Form();
        GR_Texture_Init();
    }
}

TEST_F(TextureGroupChunkTest, DamagedChunksFailTheLoad)
{
    struct Case {
        const char* what;
        const char* tag;
        // Patches the kept image; chunk is the chunk's data offset.
        void (*patch)(std::vector<uint8_t>& image, uint32_t chunk);
    };
    // Offsets as the patches use them: the count is at c + 4. In "TGIN" the record offsets follow
    // from c + 8, and a record starts with its name's offset, with list offsets from 16 on. In
    // "EMBI" the first image has its name's offset at c + 8 and its page entry's at c + 12.
    const Case kCases[] = {
        {"group count past the chunk", "TGIN", [](std::vector<uint8_t>& m, uint32_t c) { Put(m, c + 4, 0x10000000); }},
        {"record outside the file", "TGIN", [](std::vector<uint8_t>& m, uint32_t c) { Put(m, c + 8, 0xFFFFFFF0u); }},
        {"name outside the file", "TGIN",
         [](std::vector<uint8_t>& m, uint32_t c) { Put(m, Word(m, c + 8), uint32_t(m.size()) + 16); }},
        {"list longer than the file", "TGIN",
         [](std::vector<uint8_t>& m, uint32_t c) {
             const uint32_t list = Word(m, Word(m, c + 12) + 16);
             // The count is chosen to overflow: 0x3FFFFFFF entries of 4 bytes plus the count word
             // make 0x100000000, which is 0 in 32 bits. A length check done in 32 bits would let
             // it through.
             Put(m, list, 0x3FFFFFFFu);
         }},
        {"list at the file's end", "TGIN",
         [](std::vector<uint8_t>& m, uint32_t c) { Put(m, Word(m, c + 8) + 20, uint32_t(m.size()) - 2); }},
        {"image count past the chunk", "EMBI", [](std::vector<uint8_t>& m, uint32_t c) { Put(m, c + 4, 0x20000000); }},
        {"page entry outside the file", "EMBI",
         [](std::vector<uint8_t>& m, uint32_t c) { Put(m, c + 12, uint32_t(m.size()) - 10); }},
        {"page entry at an odd offset", "EMBI",
         [](std::vector<uint8_t>& m, uint32_t c) { Put(m, c + 12, Word(m, c + 12) + 1); }},
        {"image name outside the file", "EMBI", [](std::vector<uint8_t>& m, uint32_t c) { Put(m, c + 8, 0xFFFFFF00u); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        Describe(w);
        // The two passes are run by hand here, because LoadBoth would leave no moment to patch the
        // kept image between building and reading it.
        Keep(w.Build());
        c.patch(m_image, ChunkAt(c.tag));
        ZTErrorCapture capture;
        // The first pass is expected to succeed despite the damage, so the failure has to come
        // from the full load.
        ASSERT_TRUE(GetResolution(m_image.data(), Size()));
        EXPECT_FALSE(LoadGameData(m_image.data(), Size()));
        // Only the table of the damaged chunk is checked: it must be left empty, with no records
        // from before the fault was met.
        if (std::strcmp(c.tag, "TGIN") == 0) {
            EXPECT_EQ(g_NumTextureGroupInfo, 0);
        }
        else EXPECT_EQ(g_NumEmbeddedImages, 0);
        // These run after a failed load too, so they have to cope with tables that were never
        // filled.
        FINALIZE_Graphics_EmbeddedImage();
        FINALIZE_Graphics_TextureGroup();
        FINALIZE_Graphics_Texture();
        FINALIZE_Runner_Form();
        GR_Texture_Init();
    }
}

}  // namespace
