// The sprite chunk and the sprite table: both record forms of both format
// generations, masks shared or per frame, the frames sequence, the table's
// names and lookups, and damaged records refused.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Instance/Instance.h"
#include "Platform/CHashMap.h"
#include "gamedata/Description.h"
#include "sequences/Sequence_Class.h"
#include "sprites_fixture.h"

using namespace sprites_test;

namespace {

// Each frame is 8 wide, so a mask row is exactly one byte and a whole mask is four. MaskOf relies
// on that size and repeats one row pattern.
const std::vector<Frame> kTwoFrames = {Solid(8, 4, 'r'), Solid(8, 4, 'g')};

// 8 x 4: (8 + 7) / 8 x 4 bytes a mask.
std::vector<uint8_t> MaskOf(uint8_t row) { return std::vector<uint8_t>(4, row); }

}  // namespace

// Writes the same sprite in each record form, loads the built game and compares what the sprite
// ended up with. The source fields stay the same from case to case, so each difference in the
// expectations comes from the form of the record.
TEST(SpriteChunk, RecordFormsOfBothGenerationsReadTheirFields)
{
    struct Case {
        const char* what;
        uint32_t majorVersion;
        // The version of the single sprite record, with -1 for the plain form that has none. It is
        // independent of majorVersion, which goes into the header and selects the format
        // generation.
        int32_t version;
        bool zeroFrameCount;
        int frames;            // read
        float speed;           // 30 when the record has none
        int speedType;
        // Whether the loaded sprite should hold each part. Version 1 has neither, version 2 adds
        // the sequence and version 3 the nine-slice settings.
        bool sequence, nineSlice;
        int xorigin, yorigin;  // the sequence's origin replaces the record's
    } const kCases[] = {
        {"plain", 2, -1, false, 2, 30, 0, false, false, 4, 2},
        {"plain, count after a 0", 2, -1, true, 2, 30, 0, false, false, 4, 2},
        {"first generation, plain", 1, -1, false, 2, 30, 0, false, false, 4, 2},
        {"version 1", 2, 1, false, 2, 12, 1, false, false, 4, 2},
        {"version 2", 2, 2, false, 2, 12, 1, true, false, 1, 3},
        {"version 3", 2, 3, false, 2, 12, 1, true, true, 1, 3},
        // The first generation's versioned bitmap body has no frames: the mask count comes first.
        {"first generation, version 3", 1, 3, false, 0, 30, 0, false, false, 4, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        gamedata::GameDataWriter w;
        w.header.majorVersion = c.majorVersion;
        gamedata::Sprite s = MakeSprite(w, "spr_two", kTwoFrames, 4, 2);
        s.version = c.version;
        s.zeroFrameCount = c.zeroFrameCount;
        // Set for every case, also where the record form has no room for it. The plain forms must
        // still come out with the default speed of 30 and type 0.
        s.playbackSpeed = 12;
        s.playbackSpeedType = 1;
        s.masks = {MaskOf(0xFF)};
        gamedata::Sequence sequence;
        // Chosen to differ from the record's 12, and the origin (1, 3) from the record's (4, 2),
        // so a value read from the wrong place shows up in the checks below.
        sequence.playbackSpeed = 7;
        sequence.xorigin = 1;
        sequence.yorigin = 3;
        s.sequence = sequence;
        s.nineSlice = gamedata::SpriteNineSlice{};
        w.sprites.push_back(s);
        GameImage game;
        ASSERT_TRUE(game.Load(w.Build()));
        CSprite* sprite = Sprite_Data(0);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->GetKind(), SPRITE_KIND_BITMAP);
        EXPECT_EQ(sprite->GetCount(), c.frames);
        EXPECT_EQ(sprite->GetWidth(), 8);
        EXPECT_EQ(sprite->GetHeight(), 4);
        EXPECT_FLOAT_EQ(sprite->m_playbackSpeed, c.speed);
        EXPECT_EQ(sprite->m_playbackSpeedType, c.speedType);
        EXPECT_EQ(sprite->m_pSequence != nullptr, c.sequence);
        EXPECT_EQ(sprite->m_pNineSliceData != nullptr, c.nineSlice);
        EXPECT_EQ(sprite->GetXOrigin(), c.xorigin);
        EXPECT_EQ(sprite->GetYOrigin(), c.yorigin);
        // The culling radius keeps the record's origin: every corner of 8 x 4 lies sqrt(20) from (4, 2).
        EXPECT_EQ(sprite->m_cullRadius, 5);
        // Holds for the case without frames too: its mask is read even though no frame is there to
        // use it.
        EXPECT_EQ(sprite->m_numMaskBase, 1);
        if (c.sequence) {
            EXPECT_FLOAT_EQ(sprite->m_pSequence->m_playbackSpeed, 7);
        }
        for (int f = 0; f < c.frames; ++f) {
            ZTTPageEntry* e = sprite->GetPageEntry(f);
            ASSERT_NE(e, nullptr);
            // The writer lays the frames side by side on the page, so frame 0 starts at x = 0 and
            // frame 1 at x = 8. Entries read in the wrong order would fail here.
            EXPECT_EQ(e->srcX, 8 * f);
            // Looks the texture up without loading it, so this proves that the entry names a known
            // texture and nothing about its pixels.
            EXPECT_NE(GR_Texture_Get_NoLoad(e->textureId), nullptr);
        }
    }
}

TEST(SpriteChunk, MasksAreSharedUnlessThereIsOnePerFrame)
{
    gamedata::GameDataWriter w;
    gamedata::Sprite shared = MakeSprite(w, "spr_shared", {Solid(8, 4), Solid(8, 4), Solid(8, 4)});
    // One mask for three frames makes it shared. The highest bit of a row byte is the leftmost
    // pixel, so 0x0F sets columns 4 to 7: column 7 is solid below and column 3 is clear.
    shared.masks = {MaskOf(0x0F)};
    gamedata::Sprite separate = MakeSprite(w, "spr_separate", kTwoFrames);
    // As many masks as frames, each with its own pattern, so the first byte tells which mask a
    // lookup returned.
    separate.masks = {MaskOf(0xF0), MaskOf(0x3C)};
    gamedata::Sprite none = MakeSprite(w, "spr_none", kTwoFrames);
    w.sprites = {shared, separate, none};
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));

    const CSprite* s = Sprite_Data(0);
    EXPECT_FALSE(s->m_separateMasks);
    // With a shared mask the frame number does not matter, and even -1 must give the base mask.
    for (int f : {0, 1, 2, -1}) {
        ASSERT_EQ(s->GetMaskData(f), s->m_pMaskBase) << f;
        EXPECT_TRUE(s->ColMaskSet(7, 3, s->GetMaskData(f)));
        EXPECT_FALSE(s->ColMaskSet(3, 3, s->GetMaskData(f)));
    }
    const CSprite* p = Sprite_Data(1);
    EXPECT_TRUE(p->m_separateMasks);
    EXPECT_EQ(p->GetMaskData(0)[0], 0xF0);
    EXPECT_EQ(p->GetMaskData(1)[0], 0x3C);
    // Separate masks wrap with the frame number: of two frames, -1 is frame 1 and 2 is frame 0.
    EXPECT_EQ(p->GetMaskData(-1)[0], 0x3C);
    EXPECT_EQ(p->GetMaskData(2)[0], 0xF0);
    // No mask: the precise tests take the sprite as solid.
    EXPECT_EQ(Sprite_Data(2)->GetMaskData(0), nullptr);
    EXPECT_TRUE(Sprite_Data(2)->ColMaskSet(0, 0, nullptr));
}

TEST(SpriteTable, SlotsNamesAndFrameHandles)
{
    gamedata::GameDataWriter w;
    w.sprites.push_back(MakeSprite(w, "spr_four", {Solid(2, 2), Solid(2, 2), Solid(2, 2), Solid(2, 2)}));
    // An empty slot in the middle. It keeps its index, so the sprite after it is number 2 and not
    // 1.
    w.sprites.push_back(std::nullopt);
    w.sprites.push_back(MakeSprite(w, "spr_two", kTwoFrames));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    // The first count is of slots, the second of slots that hold a sprite. A loop over indexes
    // must run to the first and expect nulls.
    EXPECT_EQ(Sprite_Number(), 3);
    EXPECT_EQ(CountSprites(), 2);
    EXPECT_TRUE(Sprite_Exists(2));
    EXPECT_FALSE(Sprite_Exists(1));
    EXPECT_FALSE(Sprite_Exists(3));
    EXPECT_EQ(Sprite_Data(1), nullptr);
    EXPECT_EQ(Sprite_Data(-1), nullptr);
    EXPECT_STREQ(Sprite_Name(0), "spr_four");
    EXPECT_STREQ(Sprite_Name(1), "<undefined>");
    EXPECT_STREQ(Sprite_Name(7), "<undefined>");
    EXPECT_EQ(Sprite_Find("spr_two"), 2);
    EXPECT_EQ(Sprite_Find("spr_none"), -1);
    CSprite* four = Sprite_Data(0);
    EXPECT_EQ(four->GetIndex(), 0);
    EXPECT_STREQ(four->GetName(), "spr_four");
    // Frame handles wrap: -1 is the last frame, 4 the first.
    EXPECT_EQ(four->GetTexture(-1), int64_t(reinterpret_cast<intptr_t>(four->GetPageEntry(3))));
    EXPECT_EQ(four->GetTexture(4), int64_t(reinterpret_cast<intptr_t>(four->GetPageEntry(0))));
    // Without this the two checks above would prove little: if all frames shared one entry, they
    // would pass with no wrapping at all.
    EXPECT_NE(four->GetPageEntry(3), four->GetPageEntry(0));
}

// An instance given another sprite keeps its image index only while that
// sprite has such a frame.
TEST(SpriteTable, AnInstanceFrameStartsAgainPastItsNewSpritesFrames)
{
    gamedata::GameDataWriter w;
    w.sprites.push_back(MakeSprite(w, "spr_four", {Solid(2, 2), Solid(2, 2), Solid(2, 2), Solid(2, 2)}));
    w.sprites.push_back(MakeSprite(w, "spr_two", kTwoFrames));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    // Made directly and not placed in a room by the test, which is why the test deletes it itself
    // at the end.
    CInstance* instance = CInstance::Alloc(0, 0, 100001, -1, false);
    struct Case {
        int sprite;
        // The fraction is kept when the frame exists: 1.9 is frame 1 of 2 and stays 1.9. A
        // negative index is not past the end and stays as well. Where there are no frames, 0.5
        // goes back to 0.
        float before, after;
    } const kCases[] = {
        {0, 3.5f, 3.5f},   // frame 3 of 4
        {1, 3.5f, 0.0f},   // 2 frames
        {0, -1.0f, -1.0f},
        {1, 1.9f, 1.9f},
        {-1, 0.5f, 0.0f},  // no sprite, no frames
        {7, 0.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        // Has to come before the sprite changes, since SetSpriteIndex is what checks the current
        // index against the new sprite. Each case also names another sprite than the one before
        // it, so the call is a real change.
        instance->m_imageIndex = c.before;
        instance->SetSpriteIndex(c.sprite);
        // The index is stored even when no such sprite exists, as with 7 in a table of two.
        EXPECT_EQ(instance->m_SpriteIndex, c.sprite);
        EXPECT_FLOAT_EQ(instance->m_imageIndex, c.after) << c.sprite << " " << c.before;
    }
    delete instance;
}

// Two names whose 31-bit hashes are equal are two sprites: the lookup
// compares the whole name, not the hash alone.
TEST(SpriteTable, FindComparesTheWholeName)
{
    using Map = CHashMap<const char*, int, 7>;
    // The names were picked for this collision. If the hash changed they would no longer share one
    // and the lookups below would pass without testing anything, so the test stops here.
    ASSERT_EQ(Map::StoredHash("spr_64232"), Map::StoredHash("spr_73307"));
    gamedata::GameDataWriter w;
    w.sprites.push_back(MakeSprite(w, "spr_64232", kTwoFrames));
    w.sprites.push_back(MakeSprite(w, "spr_73307", kTwoFrames));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    // Both lookups are needed. One that trusted the hash would return the same sprite for both
    // names, and one of the two checks would fail.
    EXPECT_EQ(Sprite_Find("spr_64232"), 0);
    EXPECT_EQ(Sprite_Find("spr_73307"), 1);
    EXPECT_EQ(Sprite_Find(nullptr), -1);
}

TEST(SpriteChunk, VectorAndSkeletonRecordsKeepTheirKindAndBodies)
{
    gamedata::GameDataWriter w;
    // The two frames are there for MakeSprite. The vector sprite takes its page entries from its
    // body instead, hence a count of 1 and not 2 below.
    gamedata::Sprite vector = MakeSprite(w, "spr_vector", kTwoFrames);
    vector.version = 3;
    vector.kind = SPRITE_KIND_VECTOR;
    // Format 8: one bitmap fill (no page entry), then the shape data.
    vector.body = {8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7};
    gamedata::Sprite skeleton = MakeSprite(w, "spr_skeleton", kTwoFrames);
    skeleton.version = 1;
    skeleton.kind = SPRITE_KIND_SKELETON;
    // Kept as it stands: the data pointer below is at the first byte of the body, the 2, and not
    // at the 9s that follow.
    skeleton.body = {2, 0, 0, 0, 9, 9, 9, 9};
    w.sprites = {vector, skeleton};
    std::vector<uint8_t> image = w.Build();
    GameImage game;
    ASSERT_TRUE(game.Load(image));
    CSprite* v = Sprite_Data(0);
    EXPECT_EQ(v->GetKind(), SPRITE_KIND_VECTOR);
    EXPECT_TRUE(v->m_vectorFromFile);
    ASSERT_NE(v->m_pVectorData, nullptr);
    // The first 7 comes after three four-byte numbers, so this shows that the fill list was
    // stepped over by the right length.
    EXPECT_EQ(v->m_pVectorData[0], 7);
    EXPECT_EQ(v->m_numTPE, 1);
    // The one fill has no page entry behind it, so there is no handle to give and the result is
    // -1.
    EXPECT_EQ(v->GetTexture(0), -1);
    CSprite* k = Sprite_Data(1);
    EXPECT_EQ(k->GetKind(), SPRITE_KIND_SKELETON);
    EXPECT_EQ(k->GetCount(), SKELETON_FRAME_COUNT);
    ASSERT_NE(k->m_pSkeletonData, nullptr);
    EXPECT_EQ(k->m_pSkeletonData[0], 2);
    EXPECT_EQ(k->GetTexture(0), -1);
}

// Damage done to the written sprite chunk: each must fail the load, never
// read outside the image.
TEST(SpriteChunk, DamagedRecordsFailTheLoad)
{
    // Chunk data: count, one record offset, then the record.
    constexpr size_t kRecord = 8, kWidth = kRecord + 4, kFrames = kRecord + 56, kFirstEntry = kRecord + 60;
    // Two frames mean two four-byte entries after 68, which puts the mask count at 76. Another
    // number of frames in the test sprite would move it.
    constexpr size_t kMasks = kFirstEntry + 8;
    // Of the version 3 record: speed, type, sequence and nine-slice offsets follow version and kind.
    constexpr size_t kSequence = kRecord + 76, kNineSlice = kRecord + 80;
    struct Case {
        const char* what;
        // Selects the version 3 record. It must match the constants a case writes through, because
        // the same position holds a different field in the other form.
        bool versioned;
        // Changes the chunk's bytes in place. Positions in the chunk count from its data, but the
        // offsets stored in it count from the start of the image, so chunkStart is passed for the
        // cases that need a place near the chunk.
        void (*damage)(std::vector<uint8_t>& chunk, uint32_t chunkStart);
    } const kCases[] = {
        {"record past the image", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, 4, 0x7FFFFFF0); }},
        {"record before the chunk", false, [](std::vector<uint8_t>& c, uint32_t s) { gamedata::PutLE32(c, 4, s - 16); }},
        {"name past the image", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kRecord, 0x7FFFFFF0); }},
        {"negative width", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kWidth, uint32_t(-8)); }},
        {"frame list past the chunk", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kFrames, 100000); }},
        {"negative frame count", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kFrames, uint32_t(-5)); }},
        {"page entry past the image", false,
         [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kFirstEntry, 0x7FFFFFF0); }},
        {"page entry on an odd offset", false,
         [](std::vector<uint8_t>& c, uint32_t) {
             // One byte further is still inside the image, so a range check alone would let it
             // pass. The alignment must be checked too.
             gamedata::PutLE32(c, kFirstEntry, gamedata::GetLE32(c, kFirstEntry) + 1);
         }},
        {"page entry that is no page entry", false,
         [](std::vector<uint8_t>& c, uint32_t s) { gamedata::PutLE32(c, kFirstEntry, s); }},
        {"masks past the chunk", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kMasks, 1000); }},
        {"negative mask count", false, [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kMasks, ~0u); }},
        {"sequence before the chunk", true, [](std::vector<uint8_t>& c, uint32_t s) { gamedata::PutLE32(c, kSequence, s - 64); }},
        {"sequence running past the chunk", true,
         [](std::vector<uint8_t>& c, uint32_t s) { gamedata::PutLE32(c, kSequence, s + uint32_t(c.size()) - 8); }},
        {"nine-slice settings past the image", true,
         [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kNineSlice, 0x7FFFFFF0); }},
    };
    for (const Case& c : kCases) {
        gamedata::GameDataWriter w;
        gamedata::Sprite s = MakeSprite(w, "spr_damaged", kTwoFrames);
        s.masks = {MaskOf(0xFF), MaskOf(0xFF)};
        if (c.versioned) {
            s.version = 3;
            s.sequence = gamedata::Sequence{};
            s.nineSlice = gamedata::SpriteNineSlice{};
        }
        w.sprites.push_back(s);
        std::vector<uint8_t> image = w.Build();
        {
            // The undamaged image has to load first, or a failure further down could have some
            // other cause. The inner scope ends this game before the damaged one is loaded.
            GameImage sound;
            ASSERT_TRUE(sound.Load(image)) << c.what;
        }
        const auto [at, length] = FindChunk(image, "SPRT");
        ASSERT_NE(at, 0u);
        // The damage is done to a copy of the chunk, which is then written back over the same
        // bytes. A damage function must keep the length, or the copy would run into the next
        // chunk.
        std::vector<uint8_t> chunk(image.begin() + long(at), image.begin() + long(at + length));
        c.damage(chunk, uint32_t(at));
        std::copy(chunk.begin(), chunk.end(), image.begin() + long(at));
        GameImage game;
        EXPECT_FALSE(game.Load(image)) << c.what;
    }
    // The texture a page entry names must exist too.
    gamedata::GameDataWriter w;
    w.sprites.push_back(MakeSprite(w, "spr_lost", kTwoFrames));
    // Here the chunk itself is sound and the fault is in a page entry, which names a texture that
    // the game does not have.
    w.texturePages[1].texture = 5;
    GameImage game;
    EXPECT_FALSE(game.Load(w.Build()));
}

// The fuzz target's sprite seed is a game that loads, so that mutations start
// from every record form.
TEST(SpriteChunk, TheFuzzSeedLoads)
{
    const std::filesystem::path seed = std::filesystem::path(PELLARY_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / "sprites.json";
    std::ifstream in(seed);
    // Without this check an unreadable path would give empty text, and the failure would appear
    // later as a fault in the description.
    ASSERT_TRUE(in) << seed;
    std::stringstream json;
    json << in.rdbuf();
    gamedata::GameDataWriter w;
    std::optional<gamedata::DebugDataWriter> debug;
    gamedata::ReadDescription(json.str(), seed.parent_path(), w, debug);
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    EXPECT_EQ(Sprite_Number(), 6);
    // One slot is empty, and since slots 2 to 5 are read below it is one of the first two. The
    // seed keeps it so that mutations also start from an empty slot.
    EXPECT_EQ(CountSprites(), 5);
    EXPECT_NE(Sprite_Data(2)->m_pSequence, nullptr);
    EXPECT_EQ(Sprite_Data(3)->GetKind(), SPRITE_KIND_VECTOR);
    EXPECT_EQ(Sprite_Data(3)->GetCount(), 1) << "the vector record holds real data";
    EXPECT_EQ(Sprite_Data(3)->m_numMasks, 1) << "its run-length mask is made";
    EXPECT_EQ(Sprite_Data(4)->GetKind(), SPRITE_KIND_SKELETON);
    ASSERT_NE(Sprite_Data(5)->m_pSkeletonSprite, nullptr);
    EXPECT_TRUE(Sprite_Data(5)->m_pSkeletonSprite->HasData());
}
