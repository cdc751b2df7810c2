// Backgrounds drawn on the offscreen context: each draw form, a tile map
// drawn through a tile set of the data file, a duplicate of an image its
// page holds at half size, backgrounds added from image files, and the fuzz
// target's background seed.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../rendering/device_fixture.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layer.h"
#include "gamedata/Description.h"
#include "gamedata/GameDataWriter.h"
#include "support/file_roots.h"
#include "support/game_image.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

namespace {

// Red is in the low byte and alpha is left out: 0xBBGGRR. kOpaqueWhite has the alpha byte as well,
// for the corner colours of DrawGeneral.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;

// RGBA bytes of an image of size x size pixels in quarters: red top left,
// green top right, blue bottom left, white bottom right.
std::vector<uint8_t> Quarters(int size)
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Red is lit in the top left and bottom right quarters, green in the right half, blue
            // in the bottom half. For size 8, pixel (5, 1) is right and not bottom, so it gets 0,
            // 255, 0: green.
            const bool right = x >= size / 2, bottom = y >= size / 2;
            const uint8_t r = !bottom && !right ? 255 : bottom && right ? 255 : 0;
            const uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
            const uint8_t b = bottom ? 255 : 0;
            rgba.insert(rgba.end(), {r, g, b, 255});
        }
    return rgba;
}

// Colours equal within the rounding of lossy images.
bool Near(uint32_t got, uint32_t want)
{
    // Compares the three colour channels one by one and leaves alpha out. A channel may be off by
    // 40 either way: 215 passes for 255, 214 does not.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
        if (a - b > 40 || b - a > 40) return false;
    }
    return true;
}

struct Probe {
    int x, y;
    uint32_t rgb;
};

// Loads a game of four backgrounds on one texture page before each test: 0 is the plain 8 x 8
// image, 1 the same image stored at half size, 2 a tile set over the first image, and 3 shows at 4
// x 4 an area the page holds at 8 x 8.
class BackgroundDrawing : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (!s_open) return;
        // One 16 x 8 page: the 8 x 8 image, and beside it the same image at half size.
        gamedata::GameDataWriter w;
        // A page row is 16 * 4 = 64 bytes. The full image takes bytes 0 to 31 of rows 0 to 7, the
        // half-size one bytes 32 to 47 of rows 0 to 3, which is x 8 to 11.
        std::vector<uint8_t> page(16 * 8 * 4, 0);
        const std::vector<uint8_t> full = Quarters(8), half = Quarters(4);
        for (int y = 0; y < 8; ++y) std::memcpy(&page[size_t(y) * 64], &full[size_t(y) * 32], 32);
        for (int y = 0; y < 4; ++y) std::memcpy(&page[size_t(y) * 64 + 32], &half[size_t(y) * 16], 16);
        w.textures.push_back(gamedata::Texture::FromPixels(16, 8, page));
        // One entry is changed and pushed again, and push_back copies it, so the order matters:
        // the second entry keeps the 8 x 8 target of the first while its source shrinks to 4 x 4.
        gamedata::TexturePageEntry e;
        e.srcWidth = e.srcHeight = e.dstWidth = e.dstHeight = e.fullWidth = e.fullHeight = 8;
        w.texturePages.push_back(e);
        e.srcX = 8;
        e.srcWidth = e.srcHeight = 4;
        w.texturePages.push_back(e);
        // A page holding more than the image shows: its scale truncates to 0.
        e.srcX = 0;
        e.srcWidth = e.srcHeight = 8;
        e.dstWidth = e.dstHeight = e.fullWidth = e.fullHeight = 4;
        w.texturePages.push_back(e);
        gamedata::Background quarters{"bg_quarters"};
        quarters.pageEntry = 0;
        gamedata::Background halfScale{"bg_half"};
        halfScale.pageEntry = 1;
        // Four 4 x 4 tiles in two columns: image n is quarter n.
        gamedata::Background tiles{"ts_quarters"};
        tiles.pageEntry = 0;
        tiles.tileSetVersion = 2;
        tiles.tileWidth = tiles.tileHeight = 4;
        // Two columns of 4 x 4 tiles cover the 8 x 8 image row by row: 0 red, 1 green, 2 blue, 3
        // white. With one frame per tile and ids equal to their index, tile n shows image n.
        tiles.tileColumns = 2;
        tiles.framesPerTile = 1;
        tiles.tileCount = 4;
        tiles.tileIds = {0, 1, 2, 3};
        gamedata::Background larger{"bg_page_larger"};
        larger.pageEntry = 2;
        w.backgrounds = {quarters, halfScale, tiles, larger};
        ASSERT_TRUE(m_game.Load(w.Build()));
    }

    // The colours a draw leaves at the probes of a cleared frame.
    static void ExpectDrawn(const std::function<void()>& draw, std::initializer_list<Probe> probes)
    {
        // Draws still waiting in a batch must go out before the clear, or they would land on the
        // frame being probed. The clear is opaque black, so a kBlack probe outside the image means
        // nothing was drawn there.
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        draw();
        for (const Probe& p : probes)
            EXPECT_EQ(Rgb(p.x, p.y), p.rgb) << "at (" << p.x << ", " << p.y << ")";
    }

    test_support::GameImage m_game;
};

TEST_F(BackgroundDrawing, EachDrawFormPlacesTheImage)
{
    CBackground* b = Background_Data(0);
    ASSERT_NE(b, nullptr);
    struct Case {
        const char* what;
        std::function<void()> draw;
        std::initializer_list<Probe> probes;
    };
    // Unscaled, the image covers 8 to 15 both ways and its colours change at 12; doubled, it
    // reaches 23 and they change at 16. Turned by 90, its top edge runs upwards from (8, 8), so
    // green lies at y 0 to 3 and red at y 4 to 7. Blending multiplies: green by red gives black,
    // white by red gives red. Tiling in steps of 8 from (8, 8) also puts an image at (56, 56),
    // where (61, 61) is its pixel (5, 5): white.
    const Case kCases[] = {
        {"simple", [&] { b->DrawSimple(8, 8); },
         {{9, 9, kRed}, {13, 9, kGreen}, {9, 13, kBlue}, {13, 13, kWhite}, {7, 7, kBlack}, {17, 9, kBlack}}},
        {"scaled by two", [&] { b->Draw(8, 8, 2, 2, 0, kWhite, 1); },
         {{9, 9, kRed}, {17, 9, kGreen}, {9, 17, kBlue}, {23, 23, kWhite}, {25, 9, kBlack}}},
        {"turned a quarter, counter-clockwise about its top left", [&] { b->Draw(8, 8, 1, 1, 90, kWhite, 1); },
         {{9, 7, kRed}, {9, 2, kGreen}, {14, 7, kBlue}, {14, 2, kWhite}, {9, 9, kBlack}}},
        {"blended with red", [&] { b->Draw(8, 8, 1, 1, 0, kRed, 1); },
         {{9, 9, kRed}, {13, 9, kBlack}, {13, 13, kRed}}},
        {"stretched to 16 x 8", [&] { b->DrawStretched(8, 8, 16, 8, kWhite, 1); },
         {{9, 9, kRed}, {17, 9, kGreen}, {9, 13, kBlue}, {23, 13, kWhite}, {9, 17, kBlack}}},
        {"stretched to no width", [&] { b->DrawStretched(8, 8, 0, 8, kWhite, 1); }, {{9, 9, kBlack}}},
        {"its right half", [&] { b->DrawPart(4, 0, 4, 8, 8, 8, 1, 1, kWhite, 1); },
         {{9, 9, kGreen}, {9, 13, kWhite}, {13, 9, kBlack}}},
        {"its top left quarter doubled, as tiles are drawn",
         [&] { b->DrawGeneral(0, 0, 4, 4, 8, 8, 2, 2, 0, kOpaqueWhite, kOpaqueWhite, kOpaqueWhite, kOpaqueWhite, 1); },
         {{9, 9, kRed}, {15, 15, kRed}, {17, 9, kBlack}}},
        {"tiled over the view", [&] { b->DrawTiled(8, 8, 1, 1, true, true, 0, 0, 64, 64, kWhite, 1); },
         {{1, 1, kRed}, {5, 1, kGreen}, {1, 5, kBlue}, {61, 61, kWhite}}},
        {"through the table: a part", [&] { Background_DrawPart(0, 0, 4, 8, 4, 8, 8, 1, 1, kWhite, 1); },
         {{9, 9, kBlue}, {13, 9, kWhite}, {9, 13, kBlack}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectDrawn(c.draw, c.probes);
    }
}

// The three cells are 4 pixels wide and come out green, blue and white from x 0, 4 and 8. The
// second cell carries a high flag bit beside tile number 2; blue at (5, 1) shows that the bit is
// kept out of the number. The map is one row high, so y 5 stays black.
TEST_F(BackgroundDrawing, ATileMapDrawsThroughItsTileSet)
{
    // Tiles 1, 2 and 3, the second mirrored.
    uint32_t cells[3] = {1, 0x10000002, 3};
    CLayerTilemapElement map;
    map.m_backgroundIndex = 2;
    map.m_pTiles = cells;
    map.m_mapWidth = 3;
    map.m_mapHeight = 1;
    tagZTRECT rect{0, 0, 64, 64};
    ExpectDrawn([&] { DrawLayerTilemapElement(&rect, nullptr, &map, 0, 0, 0); },
                {{1, 1, kGreen}, {5, 1, kBlue}, {9, 1, kWhite}, {1, 5, kBlack}});
    // cells is a local array that the element does not own, so the pointer is taken back before
    // map is destroyed.
    map.m_pTiles = nullptr;
}

// Background 1 is stored as 4 x 4 pixels and shown as 8 x 8. The duplicate has a bitmap of its own
// in place of the shared page and must keep both sizes. Running the same probes on source and copy
// catches a copy that lost the scale.
TEST_F(BackgroundDrawing, ADuplicateOfAHalfScalePageDrawsAtItsSourcesSize)
{
    const int copy = Background_Duplicate(1);
    ASSERT_GE(copy, 0);
    CBackground* b = Background_Data(copy);
    EXPECT_STREQ(Background_Name(copy), ("__newbackground" + std::to_string(copy)).c_str());
    ASSERT_NE(b->m_pBitmap, nullptr);
    EXPECT_EQ(b->m_pBitmap->GetWidth(), 4) << "the bitmap keeps the page's pixels";
    EXPECT_EQ(b->GetWidth(), 8);
    EXPECT_FALSE(b->SharesDataFilePage());
    EXPECT_FALSE(b->GenerateBitmapData()) << "a bitmap exists";
    for (int id : {1, copy}) {
        SCOPED_TRACE(id == 1 ? "the source" : "the duplicate");
        ExpectDrawn([&] { Background_Data(id)->DrawSimple(8, 8); },
                    {{9, 9, kRed}, {14, 9, kGreen}, {9, 14, kBlue}, {15, 15, kWhite}, {17, 9, kBlack}});
    }
    // A page scale below 1 is taken as 1: the bitmap is the image's size.
    const int larger = Background_Duplicate(3);
    ASSERT_GE(larger, 0);
    ASSERT_NE(Background_Data(larger)->m_pBitmap, nullptr);
    EXPECT_EQ(Background_Data(larger)->m_pBitmap->GetWidth(), 4);
    // Red at (11, 11) tells cutting from shrinking: the bitmap is the top left 4 x 4 pixels of the
    // 8 x 8 area, which are red throughout, whereas the whole image shrunk to 4 x 4 would be white
    // there.
    ExpectDrawn([&] { Background_Data(larger)->DrawSimple(8, 8); }, {{9, 9, kRed}, {11, 11, kRed}, {13, 9, kBlack}});
}

TEST_F(BackgroundDrawing, ImageFilesAddBackgrounds)
{
    TempFolder save, bundle;
    FileRoots roots(bundle.path(), save.path());
    auto text = [](const test_support::Bytes& b) { return std::string(b.begin(), b.end()); };
    const std::vector<uint8_t> rgba = Quarters(8);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    test_support::GifSpec gif;
    gif.screenWidth = gif.screenHeight = gif.width = gif.height = 8;
    gif.colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // The palette index is 2 for the lower half plus 1 for the right half: (5, 1) gives 1, green,
    // and (1, 5) gives 2, blue.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) gif.indices.push_back(uint8_t((y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)));
    save.Write("quarters.png", text(test_support::EncodeRGBA(8, 8, rgba)));
    save.Write("quarters.jpg", text(test_support::EncodeJPEG(8, 8, 3, rgb)));
    save.Write("quarters.gif", text(test_support::EncodeGIF(gif)));
    save.Write("notes.txt", "not an image");

    struct Case {
        const char* file;
        bool decoded;
    } const kCases[] = {{"quarters.png", true}, {"quarters.jpg", true}, {"quarters.gif", true}, {"notes.txt", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        // The capture ends before the first assertion, since an ASSERT that leaves the function
        // would keep stdout captured.
        testing::internal::CaptureStdout();
        const int id = Background_Add(c.file, false, false, false);
        const std::string console = testing::internal::GetCapturedStdout();
        // Holds for notes.txt too: a file that is there but does not decode still takes a slot,
        // with no size and no texture.
        ASSERT_EQ(id, Background_Number() - 1);
        CBackground* b = Background_Data(id);
        ASSERT_NE(b, nullptr);
        if (!c.decoded) {
            EXPECT_NE(console.find(std::string("Failed to decode background data in ") + c.file + "\n"),
                      std::string::npos)
                << console;
            EXPECT_EQ(b->GetWidth(), 0);
            EXPECT_EQ(b->GetTexture(), -1);
            EXPECT_EQ(b->GetPageEntry(), nullptr);
            continue;
        }
        EXPECT_EQ(b->GetWidth(), 8);
        EXPECT_EQ(b->GetHeight(), 8);
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        b->DrawSimple(8, 8);
        // The match is loose because of the JPEG, and the probes keep away from x and y 12, where
        // the quarters meet and compression can mix their colours.
        for (const Probe& p : {Probe{9, 9, kRed}, Probe{14, 9, kGreen}, Probe{9, 14, kBlue}, Probe{14, 14, kWhite}})
            EXPECT_TRUE(Near(Rgb(p.x, p.y), p.rgb))
                << "at (" << p.x << ", " << p.y << ") " << std::hex << Rgb(p.x, p.y);
    }
    const int before = Background_Number();
    EXPECT_EQ(Background_Add("missing.png", false, false, false), -1);
    EXPECT_EQ(Background_Add_Alpha("missing.png", false), -1);
    EXPECT_EQ(Background_Add(nullptr, false, false, false), -1);
    EXPECT_EQ(Background_Number(), before) << "nothing is added for a missing file";

    // Replacing: an image, then a file that is no image, which leaves the slot empty.
    const int id = Background_Add_Alpha("quarters.png", true);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(Background_Data(id)->GetTransparent());
    EXPECT_TRUE(Background_Replace(id, "quarters.gif", false, false, false));
    EXPECT_EQ(Background_Data(id)->GetWidth(), 8);
    // The result tells whether the file was there, not whether it decoded: a text file gives true
    // and a background with no size, a missing file gives false.
    EXPECT_TRUE(Background_Replace(id, "notes.txt", false, false, false));
    EXPECT_EQ(Background_Data(id)->GetWidth(), 0);
    EXPECT_EQ(Background_Data(id)->GetTexture(), -1);
    EXPECT_FALSE(Background_Replace(id, "missing.png", false, false, false));
    EXPECT_FALSE(Background_Replace(before + 10, "quarters.png", false, false, false));
    EXPECT_FALSE(Background_Replace(id, nullptr, false, false, false));
    EXPECT_TRUE(Background_Replace_Alpha(id, "quarters.png", false));
    EXPECT_EQ(Background_Data(id)->GetWidth(), 8);
    EXPECT_FALSE(Background_Replace_Alpha(id, "missing.png", false));
    // An emptied slot gets a background again.
    ASSERT_TRUE(Background_Delete(id));
    EXPECT_TRUE(Background_Replace(id, "quarters.png", false, false, false));
    EXPECT_TRUE(Background_Exists(id));
}

TEST_F(BackgroundDrawing, AnImageLargerThanATextureBecomesRed)
{
    TempFolder save, bundle;
    FileRoots roots(bundle.path(), save.path());
    const test_support::Bytes png = test_support::EncodeRGBA(8, 8, Quarters(8));
    save.Write("quarters.png", std::string(png.begin(), png.end()));
    // The limit is a global, so it is put back before the first assertion; an ASSERT that returned
    // early would otherwise leave 4 in force for later tests.
    const int32_t largest = MAX_TEXTURE_SIZE;
    MAX_TEXTURE_SIZE = 4;
    testing::internal::CaptureStdout();
    const int id = Background_Add("quarters.png", true, false, false);
    const std::string console = testing::internal::GetCapturedStdout();
    MAX_TEXTURE_SIZE = largest;
    ASSERT_GE(id, 0);
    EXPECT_NE(console.find("Error creating background: image width or height exceeds maximum texture size of 4\n"),
              std::string::npos)
        << console;
    CBackground* b = Background_Data(id);
    EXPECT_EQ(b->GetWidth(), 4);
    EXPECT_EQ(b->GetHeight(), 4);
    // The quarters image shrunk to 4 x 4 would be white at (11, 11), so red there shows that the
    // picture was not scaled down to fit.
    ExpectDrawn([&] { b->DrawSimple(8, 8); }, {{9, 9, kRed}, {11, 11, kRed}, {13, 9, kBlack}});
}

}  // namespace

// The fuzz target's background seed is a game that loads, so that mutations
// start from every record form.
TEST(BackgroundSeed, TheFuzzSeedLoads)
{
    const std::filesystem::path seed =
        std::filesystem::path(PELLARY_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / "backgrounds.json";
    std::ifstream in(seed);
    ASSERT_TRUE(in) << seed;
    std::stringstream json;
    json << in.rdbuf();
    gamedata::GameDataWriter w;
    std::optional<gamedata::DebugDataWriter> debug;
    gamedata::ReadDescription(json.str(), seed.parent_path(), w, debug);
    test_support::GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    // These values describe the seed file: five slots, of which 1 is empty, 2 has three tiles, 3
    // has none and 4 has no page entry. A change to the seed has to be matched here.
    EXPECT_EQ(Background_Number(), 5);
    EXPECT_FALSE(Background_Exists(1));
    EXPECT_EQ(Background_Data(2)->m_tileCount, 3);
    EXPECT_EQ(Background_Data(3)->m_tileCount, 0);
    EXPECT_EQ(Background_Data(4)->GetPageEntry(), nullptr);
}
