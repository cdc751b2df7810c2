// Skeleton sprites: the sub-record of the sprite chunk in each sub-version,
// damaged records, files of the save area and the bundle, name lists, slot
// data maps, and the texture group's list of atlas pages.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../rendering/device_fixture.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/IO/LoadSave.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "gamedata/GameDataWriter.h"
#include "skeleton_fixture.h"
#include "support/blocks_in_use.h"
#include "support/builtin_call.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/game_image.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"
#include "support/value_makers.h"

using namespace skeleton_test;

namespace {

// An opaque PNG of size x size pixels.
test_support::Bytes Png(int size)
{
    return test_support::EncodeRGBA(size, size, test_support::Bytes(size_t(size) * size_t(size) * 4, 0xFF));
}

gamedata::SkeletonPage Page(int size) { return {uint32_t(size), uint32_t(size), Png(size)}; }

std::string Text(const test_support::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

gamedata::Sprite SkeletonSprite(const std::string& name, const gamedata::SkeletonRecord& record)
{
    gamedata::Sprite s;
    s.name = name;
    s.width = s.height = 16;
    s.version = 1;
    s.kind = SPRITE_KIND_SKELETON;
    s.body = gamedata::SkeletonBody(record);
    return s;
}

int PageWidth(int id)
{
    const TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
    return e != nullptr ? e->textureWidth : -1;
}

class SkeletonSprites : public DeviceTest {
protected:
    // Loads a game of the given sprites; false when the load failed.
    bool Load(const std::vector<gamedata::Sprite>& sprites)
    {
        gamedata::GameDataWriter w;
        for (const gamedata::Sprite& s : sprites) w.sprites.push_back(s);
        w.textureGroups = m_groups;
        // The previous game goes first: its sprites hold textures of the table.
        m_game.reset();
        return m_game.emplace().Load(w.Build());
    }

    const CSkeletonSprite* Skeleton(int sprite) const
    {
        const CSprite* s = Sprite_Data(sprite);
        return s != nullptr ? s->m_pSkeletonSprite : nullptr;
    }

    TempFolder m_save, m_bundle;
    FileRoots m_roots{m_bundle.path(), m_save.path()};
    std::vector<gamedata::TextureGroup> m_groups;
    std::optional<test_support::GameImage> m_game;
};

TEST_F(SkeletonSprites, EverySubVersionGivesItsAtlasPagesTextures)
{
    m_save.Write("one.png", Text(Png(4)));
    m_save.Write("two.png", Text(Png(8)));
    struct Case {
        const char* what;
        uint32_t subVersion;
        std::string atlas;
        std::vector<gamedata::SkeletonPage> pages;
        std::vector<int> widths;  // of the atlas pages, as textured
    };
    const Case kCases[] = {
        {"one page", 0, Atlas(), {Page(4)}, {4}},
        {"several pages", 3, TwoPageAtlas(), {Page(4), Page(8)}, {4, 8}},
        // Every page after the record's one image shares that image and its size.
        {"one image for a two-page atlas", 1, TwoPageAtlas(), {Page(4)}, {4, 4}},
        // No page images in the record: each page is read under its name.
        {"no pages", 2, TwoPageAtlas(), {}, {4, 8}},
    };
    for (const Case& c : kCases) {
        gamedata::SkeletonRecord record{c.subVersion, kSkeletonJson, c.atlas, c.pages};
        ASSERT_TRUE(Load({SkeletonSprite("spr_hero", record)})) << c.what;
        const CSprite* sprite = Sprite_Data(0);
        EXPECT_EQ(sprite->GetKind(), SPRITE_KIND_SKELETON) << c.what;
        EXPECT_EQ(sprite->GetCount(), SKELETON_FRAME_COUNT) << c.what;
        const CSkeletonSprite* skeleton = Skeleton(0);
        ASSERT_NE(skeleton, nullptr) << c.what;
        EXPECT_TRUE(skeleton->HasData()) << c.what;
        ASSERT_EQ(skeleton->GetNumAtlasTextures(), int(c.widths.size())) << c.what;
        int n = 0;
        for (const spAtlasPage* page = skeleton->GetAtlas()->pages; page != nullptr; page = page->next, ++n) {
            EXPECT_GT(page->textureId, 0) << c.what << " page " << n;
            EXPECT_EQ(page->textureId, skeleton->GetAtlasTextureID(n)) << c.what;
            EXPECT_EQ(page->width, c.widths[size_t(n)]) << c.what << " page " << n;
            EXPECT_EQ(PageWidth(page->textureId), c.widths[size_t(n)]) << c.what << " page " << n;
        }
        // A page that does not exist answers with the first page's texture.
        EXPECT_EQ(skeleton->GetAtlasTextureID(5), skeleton->GetAtlasTextureID(0)) << c.what;
        // The data file keeps its texts scrambled: a second build from them would still work.
        EXPECT_EQ(std::memcmp(sprite->m_pSkeletonData, gamedata::SkeletonBody(record).data(), 16 + 8), 0) << c.what;
    }
}

TEST_F(SkeletonSprites, RecordsWithoutUsableDataStayAndAreReported)
{
    const gamedata::SkeletonRecord good{3, kSkeletonJson, TwoPageAtlas(), {Page(4), Page(8)}};
    const std::vector<uint8_t> body = gamedata::SkeletonBody(good);
    auto withWord = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = body;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        bool skeletonMade;
        // Counted among the errors that stop the game at start-up; a record of
        // a later form is no error, the sprite only draws nothing.
        bool counted;
    };
    gamedata::SkeletonRecord broken = good;
    broken.json = "{\"bones\": [{\"name\": \"a\", \"parent\": \"nobody\"}]}";
    const Case kCases[] = {
        {"sub-version 4", withWord(0, 4), false, false},
        {"a head cut short", std::vector<uint8_t>(body.begin(), body.begin() + 12), false, true},
        {"a JSON length past the chunk", withWord(8, 0x7FFFFFF0u), true, true},
        {"an atlas length past the chunk", withWord(12, 0xFFFFFFF0u), true, true},
        {"a page count past the chunk", withWord(16, 0x40000000u), true, true},
        {"a page image past the chunk", withWord(20 + good.json.size() + good.atlas.size() + 8, 0x10000000u), true,
         true},
        {"a skeleton the runtime cannot read", gamedata::SkeletonBody(broken), true, true},
    };
    for (const Case& c : kCases) {
        gamedata::Sprite sprite = SkeletonSprite("spr_bad", good);
        sprite.body = c.body;
        const int before = g_totalSpineErrors;
        ASSERT_TRUE(Load({sprite})) << c.what;
        EXPECT_EQ(Sprite_Data(0)->GetKind(), SPRITE_KIND_SKELETON) << c.what;
        EXPECT_EQ(Skeleton(0) != nullptr, c.skeletonMade) << c.what;
        if (Skeleton(0) != nullptr) {
            EXPECT_FALSE(Skeleton(0)->HasData()) << c.what;
        }
        EXPECT_EQ(g_totalSpineErrors > before, c.counted) << c.what;
        EXPECT_EQ(std::string(g_lastSpineError).rfind("Spine Error Detected: spr_bad - ", 0), 0u)
            << c.what << ": " << g_lastSpineError;
    }
    // A long report is cut to the buffer, never written past it.
    gamedata::Sprite sprite = SkeletonSprite(std::string(1500, 'n'), good);
    sprite.body = withWord(0, 9);
    ASSERT_TRUE(Load({sprite}));
    EXPECT_EQ(std::strlen(g_lastSpineError), sizeof g_lastSpineError - 1);
}

// A record of a later form, with a JSON text and an atlas that would read:
// the game loads with no error counted (so it starts), the report names the
// sprite and why, and the sprite draws nothing, through draw_skeleton or as
// a sprite drawn at a place.
TEST_F(SkeletonSprites, ALaterSubVersionBuildsNoSkeletonAndTheGameStartsWithoutIt)
{
    gamedata::SkeletonRecord later{3, kSkeletonJson, Atlas(), {Page(4)}};
    later.subVersion = 4;
    const int before = g_totalSpineErrors;
    std::string console;
    {
        ConsoleCopy copy;
        ASSERT_TRUE(Load({SkeletonSprite("spr_sv4", later)}));
        console = copy.Text();
    }
    EXPECT_EQ(g_totalSpineErrors, before) << "start-up raises \"Spine Errors Detected\" for a count above 0";
    EXPECT_EQ(Skeleton(0), nullptr);
    EXPECT_EQ(Sprite_Data(0)->GetKind(), SPRITE_KIND_SKELETON);
    const std::string row(77, '!');
    const std::string report = row + "\n" + row + "\nSpine Error Detected: spr_sv4 - Skeleton data version 4 is not known\n" +
                               row + "\n" + row + "\n";
    EXPECT_NE(console.find(report), std::string::npos) << console;
    EXPECT_EQ(console.find("Spine Error:"), std::string::npos) << "no runtime error reported: " << console;

    GR_Draw_Clear(0xFF000000);
    const ZTRValue drawn = test_support::CallBuiltin(
        "draw_skeleton", {ZTRValue(0.0), test_support::Str(""), test_support::Str(""), ZTRValue(0.0), ZTRValue(32.0),
                          ZTRValue(32.0), ZTRValue(1.0), ZTRValue(1.0), ZTRValue(0.0), ZTRValue(double(0xFFFFFF)),
                          ZTRValue(1.0)});
    EXPECT_EQ(drawn.asReal(), -1.0);
    Sprite_Data(0)->Draw(0, 32, 32, 1, 1, 0, 0xFFFFFF, 1.0f);
    for (int y = 0; y < kSize; y += 4)
        for (int x = 0; x < kSize; x += 4) ASSERT_EQ(Rgb(x, y), 0u) << "nothing drawn at " << x << ", " << y;
}

TEST_F(SkeletonSprites, FilesAreReadFromTheSaveAreaThenTheBundle)
{
    m_save.Write("skel/hero.json", kSkeletonJson);
    m_save.Write("skel/hero.atlas", Atlas());
    m_save.Write("skel/page.png", Text(Png(4)));
    m_bundle.Write("packed/hero.json", kSkeletonJson);
    m_bundle.Write("packed/hero.atlas", Atlas("../skel/page.png"));
    m_save.Write("packed/hero.atlas", Atlas("elsewhere.png"));
    m_save.Write("hero.json", kSkeletonJson);
    m_save.Write("hero.atlas", Atlas());
    struct Case {
        const char* path;
        bool loaded;
        bool paged;  // the page got its image
    };
    const Case kCases[] = {
        {"skel/hero.json", true, true},
        // The save area's atlas wins; its page image is nowhere.
        {"packed/hero.json", true, false},
        // No folder in the name: nothing is read as a skeleton (nor as an image).
        {"hero.json", false, false},
        {"skel/none.json", false, false},
    };
    for (const Case& c : kCases) {
        CSprite sprite;
        EXPECT_EQ(sprite.LoadFromFile(c.path, 1, false, false, false, false, 0, 0, false), c.loaded) << c.path;
        if (!c.loaded) continue;
        EXPECT_EQ(sprite.GetKind(), SPRITE_KIND_SKELETON);
        ASSERT_NE(sprite.m_pSkeletonSprite, nullptr);
        EXPECT_EQ(sprite.m_pSkeletonSprite->GetAtlasTextureID(0) > 0, c.paged) << c.path;
    }
    // A page name from the atlas never leaves the atlas's folder, even where that would stay in the save area.
    m_save.Write("up/hero.json", kSkeletonJson);
    m_save.Write("up/hero.atlas", Atlas("../skel/page.png"));
    CSprite sprite;
    ASSERT_TRUE(sprite.LoadFromFile("up/hero.json", 1, false, false, false, false, 0, 0, false));
    EXPECT_EQ(sprite.m_pSkeletonSprite->GetAtlasTextureID(0), 0);

    // Once the sprite table is initialised the runtime takes its blocks from
    // the memory manager, and gives every one back.
    // The save area may keep the bytes of the files it read, for the next read:
    // none is kept on either side of the count.
    Sprite_Init();
    LoadSave::ForgetRecentFiles();
    const int64_t before = test_support::BlocksInUse();
    {
        char path[] = "packed/hero.json";
        CSkeletonSprite skeleton(path);
        EXPECT_TRUE(skeleton.HasData());
        EXPECT_GT(test_support::BlocksInUse(), before + 20);
    }
    LoadSave::ForgetRecentFiles();
    EXPECT_EQ(test_support::BlocksInUse(), before);
}

TEST_F(SkeletonSprites, NameListsAndSlotMapsFollowTheDataOrder)
{
    ASSERT_TRUE(Load({SkeletonSprite("spr_hero", {0, kSkeletonJson, Atlas(), {Page(4)}})}));
    const CSkeletonSprite* skeleton = Skeleton(0);
    ASSERT_NE(skeleton, nullptr);
    auto names = [](const CDS_List& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Size(); ++i) {
            const RValue* v = const_cast<CDS_List&>(list).GetValue(i);
            out.push_back(v->pRefString != nullptr ? v->pRefString->get() : "");
        }
        return out;
    };
    struct Case {
        void (CSkeletonSprite::*get)(CDS_List*) const;
        std::vector<std::string> want;
    };
    const Case kCases[] = {
        {&CSkeletonSprite::GetAnimationList, {"wave", "ease", "lift"}},
        {&CSkeletonSprite::GetSkinList, {"default", "big"}},
        {&CSkeletonSprite::GetBoneList, {"root", "arm"}},
        {&CSkeletonSprite::GetSlotList, {"body", "hand", "hitbox", "mask", "empty"}},
    };
    for (const Case& c : kCases) {
        CDS_List list;
        (skeleton->*c.get)(&list);
        EXPECT_EQ(names(list), c.want);
    }
    (skeleton->*kCases[0].get)(nullptr);

    CDS_List slots;
    skeleton->GetSlotData(&slots);
    ASSERT_EQ(slots.Size(), 5);
    const char* const kWant[5][3] = {{"body", "root", "square"},
                                     {"hand", "arm", "square"},
                                     {"hitbox", "arm", "box"},
                                     {"mask", "root", "clip"},
                                     {"empty", "arm", "(none)"}};
    for (int i = 0; i < 5; ++i) {
        const int id = int(slots.GetValue(i)->val);
        CDS_Map* map = GetDsMap(id);
        ASSERT_NE(map, nullptr);
        const char* const keys[3] = {"name", "bone", "attachment"};
        for (int k = 0; k < 3; ++k) {
            RValue key = String(keys[k]);
            MapStore* store = map->Find(&key);
            FREE_RValue(&key);
            ASSERT_NE(store, nullptr);
            EXPECT_STREQ(store->m_value.pRefString->get(), kWant[i][k]) << i << " " << keys[k];
        }
        DestroyDsMap(id);
    }
    // The layer's frame count: the first animation (1 s) at the sprite's 30 frames a second.
    EXPECT_EQ(SkeletonSprite_DefaultAnimationFrames(Sprite_Data(0)), 30);
}

TEST_F(SkeletonSprites, TextureGroupsListTheAtlasPagesAfterTheirOwn)
{
    gamedata::TextureGroup group;
    group.name = "heroes";
    group.spines = {1, 0};  // a sprite without an atlas adds nothing
    m_groups = {group};
    gamedata::Sprite plain = SkeletonSprite("spr_empty", {4, "", "", {}});
    ASSERT_TRUE(Load({SkeletonSprite("spr_hero", {3, kSkeletonJson, TwoPageAtlas(), {Page(4), Page(8)}}), plain}));
    ASSERT_GE(g_NumTextureGroupInfo, 1);
    const TextureGroupInfo& g = g_TextureGroupInfo[0];
    ASSERT_EQ(g.textureCount, g.fileTextureCount + 2);
    EXPECT_EQ(g.textures[g.fileTextureCount], Skeleton(0)->GetAtlasTextureID(0));
    EXPECT_EQ(g.textures[g.fileTextureCount + 1], Skeleton(0)->GetAtlasTextureID(1));
}

TEST_F(SkeletonSprites, WithoutAnAtlasThereAreNoPages)
{
    gamedata::Sprite sprite = SkeletonSprite("spr_none", {4, "", "", {}});
    ASSERT_TRUE(Load({sprite}));
    EXPECT_EQ(Skeleton(0), nullptr);
    char bare[] = "hero.json";
    CSkeletonSprite fromNothing(bare);
    EXPECT_FALSE(fromNothing.HasData());
    EXPECT_EQ(fromNothing.GetNumAtlasTextures(), 0);
    EXPECT_EQ(fromNothing.GetAtlasTextureID(5), -1);
    EXPECT_EQ(SkeletonSprite_DefaultAnimationFrames(Sprite_Data(0)), 1);
}

}  // namespace

// sprite_get_info of a skeleton sprite describes its atlas, names, bones and
// slots; its prefetch walks the atlas pages and stops a multi walk.
TEST_F(SkeletonSprites, InfoAndPrefetchCoverTheSkeleton)
{
    ASSERT_TRUE(Load({SkeletonSprite("spr_hero", {0, kSkeletonJson, Atlas(), {Page(4)}})}));
    int owner = 0;
    g_CurrentArrayOwner = &owner;
    RValue arg;
    MakeReal(&arg, 0);
    RValue info;
    SetUndefined(&info);
    F_SpriteGetInfo(info, nullptr, nullptr, 1, &arg);
    ASSERT_EQ(info.kind & MASK_KIND_RVALUE, unsigned(VALUE_OBJECT));
    ZTObjectBase* s = info.pObj;
    auto member = [](ZTObjectBase* object, const char* name) { return object->FindValue(name); };
    EXPECT_EQ(member(s, "num_atlas")->val, 1.0);
    EXPECT_EQ(member(s, "atlas_textures")->pRefArray->m_Array[0].val, double(Skeleton(0)->GetAtlasTextureID(0)));
    const RefDynamicArrayOfRValue* animations = member(s, "animation_names")->pRefArray;
    ASSERT_EQ(animations->m_length, 3);
    EXPECT_STREQ(animations->m_Array[0].pRefString->get(), "wave");
    const RefDynamicArrayOfRValue* bones = member(s, "bones")->pRefArray;
    ASSERT_EQ(bones->m_length, 2);
    EXPECT_EQ(member(bones->m_Array[0].pObj, "parent")->kind & MASK_KIND_RVALUE, unsigned(VALUE_UNDEFINED));
    EXPECT_STREQ(member(bones->m_Array[1].pObj, "parent")->pRefString->get(), "root");
    EXPECT_EQ(member(bones->m_Array[1].pObj, "length")->val, 40.0);
    const RefDynamicArrayOfRValue* slots = member(s, "slots")->pRefArray;
    ASSERT_EQ(slots->m_length, 5);
    EXPECT_STREQ(member(slots->m_Array[1].pObj, "bone")->pRefString->get(), "arm");
    EXPECT_EQ(member(slots->m_Array[1].pObj, "blend_mode")->val, 1.0);
    EXPECT_STREQ(member(slots->m_Array[4].pObj, "attachment")->pRefString->get(), "");
    EXPECT_EQ(member(s, "frames"), nullptr);
    FREE_RValue(&info);

    // [skeleton, missing]: the walk stops at the skeleton, so the missing id is never reported.
    const uint32_t white = 0xFFFFFFFFu;
    ASSERT_EQ(Sprite_Add_BIN(&white, 1, 1, 1, false, false, 0, 0), 1);
    RValue ids;
    SetUndefined(&ids);
    RefDynamicArrayOfRValue* list = Result_NewArray(ids);
    for (double id : {0.0, 77.0}) {
        RValue v;
        MakeReal(&v, id);
        AddRValueToArray(list, &v);
    }
    RValue result;
    SetUndefined(&result);
    {
        ConsoleCopy console;
        F_SpritePrefetchMulti(result, nullptr, nullptr, 1, &ids);
        EXPECT_EQ(console.Text(), "");
    }
    EXPECT_EQ(result.val, -1.0);
    F_SpritePrefetch(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.val, -1.0);
    const TextureTableEntry* page = GR_Texture_Get_NoLoad(Skeleton(0)->GetAtlasTextureID(0));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->texture, nullptr);
    FREE_RValue(&ids);
    g_CurrentArrayOwner = nullptr;
}
