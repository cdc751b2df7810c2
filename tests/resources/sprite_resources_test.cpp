// The sprite and font resource built-ins on the offscreen context, called by
// name: collision masks by alpha tolerance, frames saved as PNG files and
// decoded back, strips, prefetch and flush with their multi forms, run-time
// fonts and sprite fonts with their errors.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../rendering/device_fixture.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "resources_fixture.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

using builtins_test::Outcome;
using builtins_test::V;

namespace {

// Makes small sprites from literal pixel words, drives the registered built-ins on them through
// Call, and compares the result text, the reported errors, the console output and the files left
// in the save folder. SetUp refills the function table and lends the fixture's m_owner as array
// owner; TearDown releases fonts, sprites and script objects before the device base goes down.
// Some expected lines name sprite ids, so those tests count on indices starting from 0 in every
// test and on the order in which sprites are added.
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class SpriteResources : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // A skip raised inside the base SetUp returns from that function only, so it has to be
        // asked for here before any engine state is touched.
        if (IsSkipped()) return;
        // The finalize comes first so that InitResourceFunctions fills a fresh table instead of
        // adding to what an earlier test registered.
        FINALIZE_Code_Function();
        InitResourceFunctions();
        // The owner is an address inside the fixture object, which dies after each test; TearDown
        // therefore sets the pointer back to null.
        g_CurrentArrayOwner = &m_owner;
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp skipped, and then none of the state below was
        // set up.
        if (!IsSkipped()) {
            FINALIZE_Code_Function();
            // Fonts go before sprites because a font made by font_add_sprite is built on a sprite.
            // The device base is torn down last, after everything that may hold textures.
            FINALIZE_Font_Main();
            FINALIZE_Sprite_Main();
            resources_test::ObjectFreer::FreeAll();
            g_CurrentArrayOwner = nullptr;
        }
        DeviceTest::TearDown();
    }

    // Each V becomes an RValue in the order given, and the built-in is looked up by its name.
    // Arrays made for the arguments are not released here but by FreeAll in TearDown.
    static Outcome Call(const char* name, std::initializer_list<V> arguments)
    {
        std::vector<RValue> args;
        for (const V& a : arguments) args.push_back(a.Make());
        return builtins_test::CallRegistered(name, args);
    }

    // A run-time sprite of width x height words (0xAABBGGRR) per frame, frames side by side.
    static int AddSprite(const std::vector<uint32_t>& words, int width, int height, int frames)
    {
        // The width passed on is that of the whole row, not of one frame: 4 words with width 4 and
        // 2 frames give frames 2 wide. The vector must hold width * height words.
        return Sprite_Add_BIN(words.data(), width, height, frames, true, false, 0, 0);
    }

    std::string SavedFile(const std::string& name) const { return m_save / name; }

    TempFolder m_save, m_bundle;
    // m_roots is initialised from the two folders, so it has to stay declared after them;
    // destruction runs in reverse and drops the roots while the folders still exist.
    FileRoots m_roots{m_bundle.path(), m_save.path()};
    int m_owner = 0;
};

TEST_F(SpriteResources, CollisionMaskToleranceIsAnAlphaFloorInTheTopByte)
{
    // Alpha 0x80, 0xFF, 0xFF, 0 along one row.
    const int sprite = AddSprite({0x80FFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu}, 4, 1, 1);
    ASSERT_GE(sprite, 0);
    struct Case {
        int kind, tolerance;
        const char* left;
        const char* right;
        bool precise;
    };
    // A pixel counts when its alpha lies above the tolerance. With 0 the alphas 0x80, 0xFF, 0xFF
    // pass and the box spans columns 0 to 2; with 128 the first pixel, exactly 128, drops out and
    // the left edge moves to 1. Kind 1 is the one case that leaves m_precise false.
    const Case cases[] = {
        {0, 0, "number 0", "number 2", true},
        {0, 128, "number 1", "number 2", true},
        // 0xFF000000: no alpha lies above it, so the automatic box finds no pixel.
        {1, 255, "number 0", "number 0", false},
        {2, 0, "number 0", "number 2", true},
    };
    for (const Case& c : cases) {
        // Every case reuses the same sprite, so each call must work the box out again from the
        // pixels; the last row gets 0 to 2 back after a row that found nothing.
        const Outcome set = Call("sprite_collision_mask", {sprite, 1, 0, 0, 0, 0, 0, c.kind, c.tolerance});
        EXPECT_TRUE(set.errors.empty());
        EXPECT_EQ(Call("sprite_get_bbox_left", {sprite}).result, c.left) << c.tolerance;
        EXPECT_EQ(Call("sprite_get_bbox_right", {sprite}).result, c.right) << c.tolerance;
        EXPECT_EQ(Sprite_Data(sprite)->m_precise, c.precise) << c.kind;
    }
    // An index without a sprite is ignored without raising an error.
    EXPECT_EQ(Call("sprite_collision_mask", {-1, 1, 0, 0, 0, 0, 0, 0, 0}).errors.size(), 0u);
}

TEST_F(SpriteResources, SavedFramesAndStripsDecodeToTheirPixels)
{
    const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u, clear = 0;
    // Two 2 x 1 frames: [red, clear] and [green, red].
    const int sprite = AddSprite({red, clear, green, red}, 4, 1, 2);
    ASSERT_GE(sprite, 0);
    // Frames count from 0, so 1 is the second frame, [green, red]. The name also has a folder in
    // it that the test does not create.
    EXPECT_TRUE(Call("sprite_save", {sprite, 1, "frames/one.png"}).errors.empty());
    EXPECT_TRUE(Call("sprite_save_strip", {sprite, "strip.png"}).errors.empty());

    struct Case {
        const char* file;
        int width;
        std::vector<uint32_t> pixels;
    };
    const Case cases[] = {
        {"frames/one.png", 2, {green, red}},
        {"strip.png", 4, {red, clear, green, red}},
    };
    for (const Case& c : cases) {
        std::ifstream in(SavedFile(c.file), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened reads as empty too, so this stops the test before the
        // decoder gets a buffer of no bytes.
        ASSERT_FALSE(bytes.empty()) << c.file;
        int width = 0, height = 0;
        const uint8_t* pixels = ReadPNGFile(bytes.data(), uint32_t(bytes.size()), &width, &height, false);
        ASSERT_NE(pixels, nullptr) << c.file;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, 1);
        std::vector<uint32_t> words(static_cast<size_t>(width));
        // One row is copied, which is the whole image as the height is 1. The copy must come
        // before FreePNGFile, which takes no pointer and releases the decoder's own buffer.
        std::memcpy(words.data(), pixels, words.size() * 4);
        EXPECT_EQ(words, c.pixels) << c.file;
        FreePNGFile();
    }
}

TEST_F(SpriteResources, SavesOfMissingFramesWriteNothing)
{
    const int sprite = AddSprite({0xFF0000FFu}, 1, 1, 1);
    ConsoleCopy console;
    Call("sprite_save", {sprite, 3, "none.png"});
    // The failure is told on the console, and the file check below shows that not even an empty
    // file was created.
    EXPECT_NE(console.Text().find("sprite_save() failed - no bitmap data available\n"), std::string::npos);
    EXPECT_FALSE(std::ifstream(SavedFile("none.png")).good());
}

TEST_F(SpriteResources, StripsTooLargeToHoldAreRefused)
{
    const int sprite = AddSprite({0xFF0000FFu, 0xFF0000FFu}, 2, 1, 2);
    // Two frames of 2^30 columns: the strip's width overflows 32 bits.
    Sprite_Data(sprite)->m_width = 1 << 30;
    ConsoleCopy console;
    // 2 * 2^30 is 2^31, one more than a signed 32-bit int holds. Only the field was changed and
    // the bitmap is still one column wide, so the refusal has to come before any pixel is read.
    EXPECT_TRUE(Call("sprite_save_strip", {sprite, "huge.png"}).errors.empty());
    EXPECT_EQ(console.Text(), "sprite_save_strip() failed - the strip is too large\n");
    EXPECT_FALSE(std::ifstream(SavedFile("huge.png")).good());
    // The real frame width is put back so that the teardown sees a sprite that agrees with its
    // bitmap.
    Sprite_Data(sprite)->m_width = 1;
}

TEST_F(SpriteResources, PrefetchAndFlushAnswerByKind)
{
    const int bitmap = AddSprite({0xFF0000FFu}, 1, 1, 1);
    const int other = AddSprite({0xFF00FF00u}, 1, 1, 1);
    const int vector = AddSprite({0xFF00FF00u}, 1, 1, 1);
    // The sprite was added as a bitmap and only its kind is switched. It is the third one made,
    // hence the "sprite id 2" in the expected lines.
    Sprite_Data(vector)->m_kind = SPRITE_KIND_VECTOR;
    struct Case {
        const char* name;
        V argument;
        const char* result;
        const char* line;  // the console line, "" for none
    };
    // In the multi form a missing id costs one console line and the result stays 0. A vector
    // sprite gives -1 and ends the walk: in {vector, 99} no line is printed for 99. An empty array
    // succeeds, while an argument that is no array gives -1.
    const Case cases[] = {
        {"sprite_prefetch", 99, "number 0", "sprite_prefetch: Sprite id 99 not found\n"},
        {"sprite_prefetch", vector, "number -1", "sprite_prefetch: not supported for vector sprites (sprite id 2)\n"},
        {"sprite_prefetch", bitmap, "number 0", ""},
        {"sprite_flush", 99, "number 0", "sprite_flush: Sprite id 99 not found\n"},
        {"sprite_flush", bitmap, "number 0", ""},
        {"sprite_prefetch_multi", V::Array({bitmap, 99, other}), "number 0",
         "sprite_prefetch_multi: Sprite id 99 not found\n"},
        {"sprite_prefetch_multi", V::Array({vector, 99}), "number -1",
         "sprite_prefetch_multi: not supported for vector sprites (sprite id 2)\n"},
        {"sprite_prefetch_multi", V::Array({}), "number 0", ""},
        {"sprite_flush_multi", 5, "number -1", "sprite_flush_multi: parameter should be array of sprite indices\n"},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps the lines of earlier cases out of the comparison.
        ConsoleCopy console;
        const Outcome outcome = Call(c.name, {c.argument});
        EXPECT_EQ(outcome.result, c.result) << c.name << " " << c.line;
        EXPECT_EQ(console.Text(), c.line) << c.name;
    }
    // A prefetched bitmap sprite's texture is on the GPU.
    const TextureTableEntry* e = GR_Texture_Get_NoLoad(Sprite_Data(bitmap)->m_pTextures[0]);
    // The last case to touch this sprite is the multi prefetch, which runs after its flush, so the
    // texture seen here is the one that call brought in.
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->texture, nullptr);
}

TEST_F(SpriteResources, FontsFromFilesCoverOnlyCharacterCodesUpTo255)
{
    std::ifstream face(kFace, std::ios::binary);
    if (!face.good()) GTEST_SKIP() << "no DejaVu face on this host";
    // The face is copied into the save folder because font_add is given a bare file name, which is
    // resolved through the file roots.
    m_save.Write("face.ttf", std::string((std::istreambuf_iterator<char>(face)), std::istreambuf_iterator<char>()));
    // The range -5 to 300 is cut at both ends, which the two queries below read back as 0 and 255.
    const Outcome added = Call("font_add", {"face.ttf", 12, 0, 0, -5, 300});
    ASSERT_TRUE(added.errors.empty());
    // substr(7) drops the prefix "number ", leaving the digits; a failed add would parse as -1 and
    // be caught by the next check.
    const int font = int(std::stod(added.result.substr(7)));
    EXPECT_GE(font, 0);
    EXPECT_EQ(Call("font_get_first", {font}).result, "number 0");
    EXPECT_EQ(Call("font_get_last", {font}).result, "number 255");
    EXPECT_EQ(Call("font_get_name", {font}).result, "string __newfont" + std::to_string(font));
    EXPECT_EQ(Call("font_add", {"missing.ttf", 12, 0, 0, 32, 127}).result, "number -1");
}

TEST_F(SpriteResources, SpriteFontsReportMissingFontsAndSprites)
{
    const int sprite = AddSprite({0xFFFFFFFFu, 0xFFFFFFFFu}, 2, 1, 2);
    const Outcome made = Call("font_add_sprite", {sprite, 65, 1, 0});
    ASSERT_TRUE(made.errors.empty());
    const int font = int(std::stod(made.result.substr(7)));
    ASSERT_GE(font, 0);
    const int gone = AddSprite({0xFFFFFFFFu}, 1, 1, 1);
    Call("sprite_delete", {gone});
    struct Case {
        const char* name;
        // This is the parameter type of Call, so a row is passed on as it stands. The list does
        // not own its elements: they live as long as the cases array that was initialised with
        // them.
        std::initializer_list<V> args;
        const char* result;
        const char* error;
    };
    // The rows run in order on one font, so the row that deletes it must stay last. Replace and
    // delete answer 0 on failure, but font_add_sprite answers -1, since 0 is a valid font index.
    const Case cases[] = {
        {"font_replace_sprite", {font, gone, 65, 1, 0}, "number 0", "Trying to replace font from non-existing sprite."},
        {"font_replace_sprite", {77, sprite, 65, 1, 0}, "number 0", "Trying to replace non-existing font."},
        {"font_replace_sprite_ext", {font, gone, "AB", 1, 0}, "number 0",
         "Trying to replace font from non-existing sprite."},
        {"font_add_sprite", {gone, 65, 1, 0}, "number -1", "Trying to create font from non-existing sprite."},
        {"font_delete", {77}, "number 0", "Trying to delete non-existing font."},
        {"font_replace_sprite", {font, sprite, 97, 1, 0}, "number 1", nullptr},
        {"font_delete", {font}, "number 1", nullptr},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Call(c.name, c.args);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        if (c.error == nullptr) {
            EXPECT_TRUE(outcome.errors.empty()) << c.name;
        } else {
            // The count is asserted, not just expected, because the next line indexes the first
            // error.
            ASSERT_EQ(outcome.errors.size(), 1u) << c.name;
            EXPECT_EQ(outcome.errors[0], c.error);
        }
    }
}

TEST_F(SpriteResources, QueriesOfMissingSpritesAnswerTheirDefaults)
{
    // sprite_get_tpe is asked for index 0, which is missing as well because this test adds no
    // sprite.
    const builtins_test::Case cases[] = {
        {"sprite_get_width", {-1}, "number -1"},
        {"sprite_get_name", {-1}, "string <undefined>"},
        {"sprite_exists", {-1}, "number 0"},
        {"sprite_get_tpe", {0, 0}, "number 0"},
        {"font_get_fontname", {-1}, "string "},
        {"font_get_size", {-1}, "number 0"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Call(c.name, c.args).result, c.expected) << c.name;
}

}  // namespace
