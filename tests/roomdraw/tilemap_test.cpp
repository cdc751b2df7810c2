// Tile maps and single tiles drawn from a tile set on a real context: the
// mirror and flip bits, the global tile mask, animation frames and culling.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Room.h"
#include "support/builtin_call.h"
#include "support/gl_window.h"

namespace {

constexpr int kMapTileSet = 7, kAnimatedTileSet = 8;
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000;

class TilemapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
        m_open = true;
        InitTextureResources();
        g_DeviceWidth = g_DeviceHeight = test_support::GLWindow::kWidth;
        m_window.Reset(0xFF000000);
        // Four 2 x 2 tiles side by side; tile 1 is red, green over blue, white.
        std::vector<uint32_t> texels(8 * 2, kBlack);
        texels[2] = kRed, texels[3] = kGreen, texels[8 + 2] = kBlue, texels[8 + 3] = kWhite;
        const int texture = GR_Texture_Create_And_Fill(8, 2, texels.data(), uint32_t(texels.size() * 4));
        // Two tile sets of the background table drawing from that texture by
        // its id; the first owns it.
        Background_Init();
        while (Background_Number() <= kAnimatedTileSet) Background_AddEmpty();
        TileSet(kMapTileSet, texture, 1, kFrames, 4);
        TileSet(kAnimatedTileSet, texture, 3, kAnimatedFrames, 2);
        // Eight room units across the 64-pixel window: a tile is 16 x 16 pixels.
        GR_D3D_Set_View_Port(0, 0, 64, 64);
        GR_D3D_Set_View_Area(0, 0, 8, 8, 0);
        ZTHVL_draw_set_colour(0xFFFFFF);
        ZTHVL_draw_set_alpha(1.0f);
    }

    void TearDown() override
    {
        if (!m_open) return;
        Graphics::Flush();
        CLayerManager::m_TiledataMask = TILE_DEFAULT_MASK;
        // The second tile set borrows the first one's texture.
        Background_Data(kAnimatedTileSet)->m_textureId = -1;
        Background_Init();
        FreeTextureResources();
        m_window.Close();
    }

    // The texel colour at a pixel, allowing for filtering near the texel's centre.
    static bool Near(int x, int y, uint32_t colour)
    {
        const uint32_t got = test_support::GLWindow::Pixel(x, y);
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = int(got >> shift & 0xFF), b = int(colour >> shift & 0xFF);
            if (a - b > 40 || b - a > 40) return false;
        }
        return true;
    }

    struct Probe {
        int x, y;
        uint32_t colour;
        const char* what;
    };

    static void ExpectProbes(std::initializer_list<Probe> probes)
    {
        for (const Probe& p : probes)
            EXPECT_TRUE(Near(p.x, p.y, p.colour)) << p.what << " got " << std::hex << test_support::GLWindow::Pixel(p.x, p.y);
    }

    static void TileSet(int index, int texture, int framesPerTile, const int32_t* frames, int tiles)
    {
        CBackground* b = Background_Data(index);
        b->m_width = 8;
        b->m_height = 2;
        b->m_textureId = texture;
        b->m_tileWidth = b->m_tileHeight = 2;
        b->m_tileColumns = 4;
        b->m_framesPerTile = framesPerTile;
        b->m_tileCount = tiles;
        b->m_pTileIds = frames;
    }

    static constexpr int32_t kFrames[4] = {0, 1, 2, 3};
    // Three frames per tile: tile 1 shows image 3, 1 and 3 in turn.
    static constexpr int32_t kAnimatedFrames[6] = {0, 0, 0, 3, 1, 3};

    test_support::GLWindow m_window;
    bool m_open = false;
};

TEST_F(TilemapTest, CellsAreMirroredAndFlippedByTheirBits)
{
    uint32_t cells[5] = {0x00000001, 0x10000001, 0x20000001, 0x80000001, 0};
    CLayerTilemapElement map;
    map.m_backgroundIndex = kMapTileSet;
    map.m_pTiles = cells;
    map.m_mapWidth = 5;
    map.m_mapHeight = 1;
    tagZTRECT rect{0, 0, 8, 8};
    DrawLayerTilemapElement(&rect, nullptr, &map, 0, 0, 0);
    Graphics::Flush();
    map.m_pTiles = nullptr;

    ExpectProbes({
        {4, 4, kRed, "a plain tile: red top left"},
        {12, 4, kGreen, "green top right"},
        {4, 12, kBlue, "blue bottom left"},
        {20, 4, kGreen, "mirrored: green top left"},
        {28, 4, kRed, "mirrored: red top right"},
        {36, 4, kBlue, "flipped: blue top left"},
        {36, 12, kRed, "flipped: red bottom left"},
        {52, 4, kRed, "bit 31 is masked off by the default mask"},
        {8, 24, kBlack, "nothing below the map"},
    });
}

TEST_F(TilemapTest, CellsOutsideTheRectangleAreNotDrawn)
{
    uint32_t cells[4] = {1, 1, 1, 1};
    CLayerTilemapElement map;
    map.m_backgroundIndex = kMapTileSet;
    map.m_pTiles = cells;
    map.m_mapWidth = 4;
    map.m_mapHeight = 1;
    tagZTRECT rect{0, 0, 3, 8};  // the first two cells only
    DrawLayerTilemapElement(&rect, nullptr, &map, 0, 0, 0);
    Graphics::Flush();
    map.m_pTiles = nullptr;
    EXPECT_TRUE(Near(20, 4, kRed));
    EXPECT_TRUE(Near(36, 4, kBlack));
}

// Frames and places that scripts or saved games may give, past the int
// range or NaN: a NaN frame is frame 0, and a map placed that far away
// covers no cell of the rectangle.
TEST_F(TilemapTest, FramesAndPlacesPastTheIntRangeDrawNothingAmiss)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t cells[1] = {1};
    CLayerTilemapElement map;
    map.m_backgroundIndex = kMapTileSet;
    map.m_pTiles = cells;
    map.m_mapWidth = 1;
    map.m_mapHeight = 1;
    map.m_animationFrame = nan;
    tagZTRECT rect{0, 0, 8, 8};
    DrawLayerTilemapElement(&rect, nullptr, &map, 0, 0, 0);
    for (float x : {1e30f, -1e30f, nan}) DrawLayerTilemapElement(&rect, nullptr, &map, x, 2, 0);
    Graphics::Flush();
    map.m_pTiles = nullptr;
    ExpectProbes({{4, 4, kRed, "a NaN frame: frame 0"}, {4, 36, kBlack, "nothing of the maps far away"}});
}

TEST_F(TilemapTest, ASingleTileTakesItsFrameModuloTheFramesPerTile)
{
    tagZTRECT rect{0, 0, 8, 8};
    DrawTile(&rect, kAnimatedTileSet, 1, 7, 0, 0, 0);  // frame 7 of 3 is frame 1: image 1
    DrawTile(&rect, kAnimatedTileSet, 1, 0, 2, 0, 0);  // frame 0: image 3, black
    Graphics::Flush();
    EXPECT_TRUE(Near(4, 4, kRed));
    EXPECT_TRUE(Near(12, 12, kWhite));
    EXPECT_TRUE(Near(20, 4, kBlack));
}

TEST_F(TilemapTest, TheDrawTilemapBuiltinDrawsAMapOfATargetRoomWhereTheScriptSays)
{
    // A room of its own with one layer, and the layer built-ins in the registry.
    FINALIZE_Code_Function();
    CLayerManager::InitLayerFunctions();
    CRoom room;
    CRoom* const running = Run_Room;
    Run_Room = &room;
    CLayer* layer = CLayerManager::AddLayer(&room, 0, "Tiles");
    ASSERT_NE(layer, nullptr);
    using test_support::CallBuiltin;
    const ZTRValue id = CallBuiltin("layer_tilemap_create", {ZTRValue(layer->m_id), ZTRValue(0), ZTRValue(0),
                                                             ZTRValue(kMapTileSet), ZTRValue(2), ZTRValue(1)});
    ASSERT_GE(id.val, 0.0);
    EXPECT_TRUE(CallBuiltin("tilemap_set", {id, ZTRValue(1), ZTRValue(0), ZTRValue(0)}).asBool());
    EXPECT_TRUE(CallBuiltin("tilemap_set", {id, ZTRValue(double(0x10000001)), ZTRValue(1), ZTRValue(0)}).asBool());
    g_roomExtents[0] = g_roomExtents[1] = 0.0f;
    g_roomExtents[2] = g_roomExtents[3] = 8.0f;
    // The map's own position and its layer's offset count for nothing here.
    layer->m_xoffset = 3.0f;
    CallBuiltin("tilemap_x", {id, ZTRValue(5)});
    CallBuiltin("draw_tilemap", {id, ZTRValue(2), ZTRValue(4)});
    Graphics::Flush();

    ExpectProbes({
        {20, 36, kRed, "the first cell at room (2, 4): red top left"},
        {28, 36, kGreen, "green top right"},
        {20, 44, kBlue, "blue bottom left"},
        {36, 36, kGreen, "the mirrored cell: green top left"},
        {44, 36, kRed, "red top right"},
        {4, 4, kBlack, "nothing at the map's own position"},
        {52, 36, kBlack, "nothing past the map"},
    });
    CLayerManager::CleanRoomLayers(&room);
    Run_Room = running;
    FINALIZE_Code_Function();
}

}  // namespace
