// The background chunk and the background table: records of both format
// generations with and without tile-set fields, damaged records refused,
// names and lookups.
#include <gtest/gtest.h>

#include <functional>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "gamedata/GameDataWriter.h"
#include "support/game_image.h"

namespace {

using test_support::GameImage;

// One 8 x 4 texture page and an entry covering it.
void AddPage(gamedata::GameDataWriter& w)
{
    w.textures.push_back(gamedata::Texture::FromPixels(8, 4, std::vector<uint8_t>(8 * 4 * 4, 0xFF)));
    gamedata::TexturePageEntry e;
    e.srcWidth = e.dstWidth = e.fullWidth = 8;
    e.srcHeight = e.dstHeight = e.fullHeight = 4;
    w.texturePages.push_back(e);
}

// A background with its tile-set fields filled in. tileIds must hold framesPerTile * tileCount
// entries, here 2 * 3 = 6, so a change to either count needs a change to the list.
gamedata::Background TileSet(int32_t version)
{
    gamedata::Background b;
    b.name = "ts_tiles";
    b.transparent = true;
    b.preload = true;
    b.pageEntry = 0;
    b.tileSetVersion = version;
    b.tileWidth = 2;
    b.tileHeight = 3;
    b.outputBorderX = 1;
    b.outputBorderY = 2;
    b.tileColumns = 4;
    b.framesPerTile = 2;
    b.tileCount = 3;
    b.frameTime = 0x100000000LL + 250000;
    b.tileIds = {0, 0, 1, 2, 3, 1};
    return b;
}

// The file offset of background i's record in an image.
uint32_t RecordOffset(const std::vector<uint8_t>& image, size_t i)
{
    // Skips the 8-byte header around the whole image, then walks from chunk to chunk, each a
    // 4-byte name and a 4-byte length followed by that many bytes. The image must have a BGND
    // chunk for the result to mean anything.
    size_t at = 8;
    while (at + 8 <= image.size() && std::memcmp(&image[at], "BGND", 4) != 0)
        at += 8 + gamedata::GetLE32(image, at + 4);
    // The chunk's data is a 4-byte count, then one 4-byte file offset per background, so entry i
    // lies at at + 12 + 4 * i.
    return gamedata::GetLE32(image, at + 8 + 4 + 4 * i);
}

}  // namespace

// Writes the same background under four version pairs and reads it back through the table. The
// tile-set fields count when the file's major version is 2 and the record's tile-set version is at
// least 2; with either too low they must read as zero, while name, size and flags stay the same.
TEST(BackgroundChunk, TileSetFieldsAreReadOnlyFromVersionTwoOfTheSecondGeneration)
{
    struct Case {
        const char* what;
        uint32_t majorVersion;
        int32_t tileSetVersion;
        bool tileSet;
    } const kCases[] = {
        {"first generation", 1, 2, false},
        {"tile-set version 1", 2, 1, false},
        {"tile-set version 2", 2, 2, true},
        {"tile-set version 3", 2, 3, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        gamedata::GameDataWriter w;
        w.header.majorVersion = c.majorVersion;
        AddPage(w);
        w.backgrounds.push_back(TileSet(c.tileSetVersion));
        GameImage game;
        ASSERT_TRUE(game.Load(w.Build()));
        ASSERT_EQ(Background_Number(), 1);
        CBackground* b = Background_Data(0);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(Background_Name(0), "ts_tiles");
        // The size is the page entry's untrimmed size.
        EXPECT_EQ(b->GetWidth(), 8);
        EXPECT_EQ(b->GetHeight(), 4);
        EXPECT_TRUE(b->GetTransparent());
        EXPECT_FALSE(b->Smooth());
        EXPECT_TRUE(b->GetPreload());
        EXPECT_TRUE(b->SharesDataFilePage());
        // For a background on a page of the data file, the texture id is the address of its page
        // entry, widened to 64 bits.
        EXPECT_EQ(b->GetTexture(), int64_t(reinterpret_cast<intptr_t>(b->GetPageEntry())));
        STileSetInfo set{};
        ASSERT_TRUE(Background_GetTileSet(0, &set));
        // Both start at -1, so the zeros expected without a tile set must have been written by the
        // call, which succeeds either way.
        int64_t frameLength = -1;
        int framesPerTile = -1;
        ASSERT_TRUE(Background_GetTileAnimation(0, &frameLength, &framesPerTile));
        if (!c.tileSet) {
            EXPECT_EQ(set.tileWidth, 0);
            EXPECT_EQ(set.frames, nullptr);
            EXPECT_EQ(set.frameCount, 0);
            EXPECT_EQ(frameLength, 0);
            EXPECT_EQ(framesPerTile, 0);
            continue;
        }
        EXPECT_EQ(set.entry, b->GetPageEntry());
        EXPECT_EQ(set.textureId, -1);
        EXPECT_EQ(set.tileWidth, 2);
        EXPECT_EQ(set.tileHeight, 3);
        EXPECT_EQ(set.hsep, 1);
        EXPECT_EQ(set.vsep, 2);
        EXPECT_EQ(set.columns, 4);
        EXPECT_EQ(set.framesPerTile, 2);
        EXPECT_EQ(b->m_tileCount, 3);
        // This value needs more than 32 bits; a read of the low half alone would give 250000.
        EXPECT_EQ(frameLength, 0x100000000LL + 250000);
        ASSERT_EQ(set.frameCount, 6);
        EXPECT_EQ(set.frames[3], 2);
        EXPECT_EQ(set.frames[5], 1);
    }
}

// Each case breaks one thing in a record, either in the writer's input through make or in the
// finished image through a patched word. One bad record must fail the whole load, not just be
// skipped.
TEST(BackgroundChunk, DamagedRecordsFailTheLoad)
{
    struct Case {
        const char* what;
        std::function<void(gamedata::GameDataWriter&)> make;
        // Patches a word of the record (byte offset, value); offset -1 patches nothing.
        int recordByte;
        // Written over the word at recordByte: byte 0 holds the name's offset, 16 the page entry's
        // offset and 20 the tile-set version.
        uint32_t value;
    } const kCases[] = {
        {"more tile ids than the chunk holds", [](gamedata::GameDataWriter& w) { w.backgrounds[0]->tileCount = 1000; },
         -1, 0},
        {"a negative tile count", [](gamedata::GameDataWriter& w) { w.backgrounds[0]->tileCount = -1; }, -1, 0},
        {"a negative frame count per tile", [](gamedata::GameDataWriter& w) { w.backgrounds[0]->framesPerTile = -2; },
         -1, 0},
        {"a page entry past the file", [](gamedata::GameDataWriter&) {}, 16, 0x7FFFFFF0u},
        {"a page entry at an odd offset", [](gamedata::GameDataWriter&) {}, 16, 0x41u},
        {"a name past the file", [](gamedata::GameDataWriter&) {}, 0, 0x7FFFFFF0u},
        {"a page entry naming a texture the game does not have",
         [](gamedata::GameDataWriter& w) { w.texturePages[0].texture = 5; }, -1, 0},
        {"tile-set fields cut off by the chunk's end",
         [](gamedata::GameDataWriter& w) {
             // The record is built as version 1 with no tile ids. Patching byte 20 to version 2
             // afterwards makes the loader look for tile-set fields past the end of what was
             // written.
             w.backgrounds[0]->tileSetVersion = 1;
             w.backgrounds[0]->tileIds.clear();
         },
         20, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        gamedata::GameDataWriter w;
        AddPage(w);
        // The page and the background go in before make runs, since its lambdas index
        // texturePages[0] and backgrounds[0]. The patch has to wait for Build, because the
        // record's offset is read from the finished image.
        w.backgrounds.push_back(TileSet(2));
        c.make(w);
        std::vector<uint8_t> image = w.Build();
        if (c.recordByte >= 0) gamedata::PutLE32(image, RecordOffset(image, 0) + size_t(c.recordByte), c.value);
        GameImage game;
        EXPECT_FALSE(game.Load(std::move(image)));
    }
    // A record offset outside the chunk.
    gamedata::GameDataWriter w;
    AddPage(w);
    w.backgrounds.push_back(TileSet(2));
    std::vector<uint8_t> image = w.Build();
    const uint32_t record = RecordOffset(image, 0);
    // Finds the offset table's word by its value and points it 8 bytes before the end of the file.
    // That is still inside the file, so a check against the file's size alone would let it
    // through.
    for (size_t at = 8; at + 4 <= image.size(); at += 4)
        if (gamedata::GetLE32(image, at) == record) gamedata::PutLE32(image, at, uint32_t(image.size()) - 8);
    GameImage game;
    EXPECT_FALSE(game.Load(std::move(image)));
}

// The steps share one table and build on each other. Slot 0 starts empty, 1 and 2 have the same
// name, and 3 has no page entry; then slot 1 is deleted, two slots are appended, and Assign fills
// slot 1 again.
TEST(BackgroundTable, NamesIndicesAndEmptySlots)
{
    gamedata::GameDataWriter w;
    AddPage(w);
    gamedata::Background same;
    same.name = "bg_same";
    same.pageEntry = 0;
    w.backgrounds = {std::nullopt, same, same, gamedata::Background{"bg_other"}};
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    EXPECT_EQ(Background_Number(), 4);
    EXPECT_FALSE(Background_Exists(0));
    EXPECT_EQ(Background_Data(0), nullptr);
    EXPECT_STREQ(Background_Name(0), "<undefined>");
    EXPECT_EQ(Background_Find("bg_same"), 1) << "the lowest id of two equal names";
    EXPECT_EQ(Background_Find("bg_other"), 3);
    EXPECT_EQ(Background_Find("bg_Same"), -1) << "names are compared byte for byte";
    EXPECT_EQ(Background_Find(nullptr), -1);
    // A background without a page entry has no size and no texture.
    EXPECT_EQ(Background_Data(3)->GetWidth(), 0);
    EXPECT_EQ(Background_Data(3)->GetTexture(), -1);

    EXPECT_TRUE(Background_Delete(1));
    EXPECT_FALSE(Background_Delete(1)) << "an empty slot";
    EXPECT_EQ(Background_Find("bg_same"), 2) << "an emptied slot never matches";
    EXPECT_STREQ(Background_Name(1), "<undefined>");

    // Additions append slots named after their index; deleted slots stay empty.
    EXPECT_EQ(Background_AddEmpty(), 4);
    Background_CreateNew();
    EXPECT_EQ(Background_Number(), 6);
    EXPECT_STREQ(Background_Name(5), "__newbackground5");
    EXPECT_FALSE(Background_Exists(1));

    // Assign needs a source that exists and a destination in range; an
    // empty destination slot gets a background.
    EXPECT_TRUE(Background_Assign(1, 2));
    ASSERT_TRUE(Background_Exists(1));
    EXPECT_EQ(Background_Data(1)->GetPageEntry(), Background_Data(2)->GetPageEntry())
        << "the data file's entry is shared";
    EXPECT_EQ(Background_Data(1)->GetWidth(), 8);
    // Slot 0 is empty and so cannot be a source; 6 is one past the last of the six slots.
    EXPECT_FALSE(Background_Assign(1, 0));
    EXPECT_FALSE(Background_Assign(6, 2));
    EXPECT_FALSE(Background_Assign(-1, 2));
    EXPECT_EQ(Background_Duplicate(0), -1);
    EXPECT_EQ(Background_Data(99), nullptr);
    EXPECT_STREQ(Background_Name(-1), "<undefined>");
}
