// Built-ins that create and destroy tile maps on layers, read and write their
// cells by position or by room pixel, resize them, set their tile set,
// position and masks, draw a tile map or one tile at once, and build and take
// apart tile words.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Function_Layer_Frame.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Room.h"

namespace {

// The tile map of the first argument in the target room; one without a layer
// counts as missing where the position of its layer matters. A missing one
// writes the script's "couldn't find specified tilemap" line when asked to.
CLayerTilemapElement* TilemapArg(RValue* args, bool needsLayer, const char* reportAs)
{
    // The lookup goes through the target room, which need not be the running one.
    CLayerTilemapElement* t = LayerElementArgOf<CLayerTilemapElement>(LayerTargetRoom(), args, 0);
    // The pixel built-ins add the layer's offset to the map's position, so a map without a layer
    // has to be turned away here, before m_pLayer is read.
    if (t != nullptr && needsLayer && t->m_pLayer == nullptr) t = nullptr;
    if (t == nullptr && reportAs != nullptr) dbg_csol->Output("%s() - couldn't find specified tilemap\n", reportAs);
    return t;
}

// Tests the block as well as both sizes, because a map created with a zero width or height has no
// block at all. Code that indexes m_pTiles must pass this test first.
bool HasCells(const CLayerTilemapElement* t) { return t->m_pTiles != nullptr && t->m_mapWidth > 0 && t->m_mapHeight > 0; }

// The preset and count test, then the tile map; null when either fails.
CLayerTilemapElement* TilemapOfCall(RValue& result, double preset, int argc, int required, RValue* args,
                                    const char* name, bool needsLayer, bool report)
{
    // The preset is written before either test, so every failing path already has its answer. A
    // caller that gets null only has to return.
    Result_SetReal(result, preset);
    if (!LayerArgCount(argc, required, name)) return nullptr;
    return TilemapArg(args, needsLayer, report ? name : nullptr);
}

// The tile map's index of a word after both masks.
uint32_t EffectiveIndex(const CLayerTilemapElement* t, uint32_t word)
{
    // The flag bits drop out here, leaving a number that can be compared with the tile count. With
    // a global mask of all ones and a map mask of 0xFF, a word whose index is 0x105 counts as tile
    // 5.
    return word & CLayerManager::m_TiledataMask & t->m_tiledataMask & TILE_INDEX_MASK;
}

// Where a room pixel falls on a tile map drawn unrotated and unscaled at its
// layer's offset plus its own position. The reciprocal of the tile size is
// taken in single precision, as drawing does, so that cell borders agree.
struct CellHit {
    // When this is false, column and row are just zeros and name no cell.
    bool inside;
    int column, row;
};

CellHit CellAtPixel(const CLayerTilemapElement* t, const CBackground* set, float px, float py)
{
    // Reads m_pLayer without a test, so the map must come from TilemapArg with needsLayer set.
    const float ox = t->m_x + t->m_pLayer->m_xoffset, oy = t->m_y + t->m_pLayer->m_yoffset;
    const float dx = px - ox, dy = py - oy;
    // Widened to 64 bits so that cells times tile size cannot overflow an int on large maps.
    const int64_t tw = set->m_tileWidth, th = set->m_tileHeight;
    const float right = static_cast<float>(int64_t{t->m_mapWidth} * tw);
    const float bottom = static_cast<float>(int64_t{t->m_mapHeight} * th);
    // The negated comparisons also catch NaN, which fails every comparison and so counts as
    // outside. A tile size of zero makes the far edge 0, which puts every pixel outside before the
    // division below is reached. For 20 columns of 16 pixels the edge is 320: 319.5 is on the map,
    // 320 is not.
    if (!(dx >= 0.0f) || dx >= right || !(dy >= 0.0f) || dy >= bottom) return {false, 0, 0};
    // With tiles 16 wide and a pixel 40 to the right of the map's origin, 0.0625 * 40 = 2.5, which
    // floors to column 2.
    const float cx = std::floor((1.0f / static_cast<float>(tw)) * dx);
    const float cy = std::floor((1.0f / static_cast<float>(th)) * dy);
    return {true, static_cast<int>(cx), static_cast<int>(cy)};
}

// The cell index of a hit, kept on the map: rounding can put a pixel just
// inside the far edge on the column or row count.
size_t ClampedCell(const CLayerTilemapElement* t, const CellHit& hit)
{
    // On a map 10 cells wide, a column of 10 is pulled back to 9. This needs a map that passed
    // HasCells; with a width of 0 the result would be -1.
    const int column = hit.column < 0 ? 0 : (hit.column >= t->m_mapWidth ? t->m_mapWidth - 1 : hit.column);
    const int row = hit.row < 0 ? 0 : (hit.row >= t->m_mapHeight ? t->m_mapHeight - 1 : hit.row);
    // Cells are stored row after row. Column 9 of row 2 on a map 10 wide is cell 9 + 2 * 10 = 29.
    // The casts come before the multiplication so that it is done in size_t.
    return size_t(column) + size_t(row) * size_t(t->m_mapWidth);
}

// The shared start of the four pixel built-ins: (element, [word,] x, y). True
// when the pixel falls on the map; false after the row's report or for a
// pixel outside it. errorEnd ends the error texts (the writing form's end in
// a line feed).
struct PixelCall {
    // Use these fields only after StartPixelCall has returned true; after a false return either
    // pointer may still be null.
    CLayerTilemapElement* map;
    const CBackground* set;
    CellHit hit;
};

bool StartPixelCall(PixelCall& call, RValue& result, int argc, RValue* args, int required, const char* name,
                    const char* errorEnd)
{
    // The writing form answers false, the reading forms -1.
    if (required == 4) Result_SetBool(result, false);
    else Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, required, name)) return false;
    // The layer is required because CellAtPixel reads its offsets.
    call.map = TilemapArg(args, true, name);
    if (call.map == nullptr) return false;
    // Comes before the pixel test, so a map without cells is reported as an error rather than
    // treated as a miss.
    if (!HasCells(call.map)) {
        ZTError("%s() - tilemap element corrupted%s", name, errorEnd);
        return false;
    }
    // The tile size lives in the tile set, not in the map, so without the set no pixel can be
    // turned into a cell.
    call.set = Background_Data(call.map->m_backgroundIndex);
    if (call.set == nullptr) {
        ZTError("%s() - could not find tileset for this map%s", name, errorEnd);
        return false;
    }
    // The coordinates are always the last two arguments: places 1 and 2 in the reading forms, 2
    // and 3 in the writing form, where the word takes place 1.
    call.hit = CellAtPixel(call.map, call.set, ZTGetFloat(args, required - 2), ZTGetFloat(args, required - 1));
    return call.hit.inside;
}

// The depth immediate tile drawing uses: the forced one, else the caller's.
float ImmediateDepth(CInstance* self)
{
    // The forced depth is used as it stands; only the instance's own depth goes through
    // ClampDepth.
    if (CLayerManager::m_ForceDepth) return CLayerManager::m_ForcedDepth;
    return ClampDepth(ZTObjectBase::GetInstanceDepth(self));
}

// Returns a copy, so the draw calls get a pointer to the caller's own rectangle and not to
// g_roomExtents.
tagZTRECT RoomExtents() { return tagZTRECT{g_roomExtents[0], g_roomExtents[1], g_roomExtents[2], g_roomExtents[3]}; }

// Reads a signed number and keeps its bits, so a word with the top bit set, which Result_SetWord
// hands out as a negative number, comes back unchanged.
uint32_t WordArg(RValue* args, int index) { return static_cast<uint32_t>(ZTGetInt32(args, index)); }

// A tile word result: the 32 bits read as signed.
void Result_SetWord(RValue& result, uint32_t word) { Result_SetReal(result, static_cast<int32_t>(word)); }

}  // namespace

// ---------------------------------------------------------------------------
// Tile map elements and their settings

ZT_BUILTIN(F_LayerTilemapGetID)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // The tile map is looked up under the layer's own name, so this finds the map that carries the
    // same name as its layer.
    Result_SetReal(result, LayerNamedElementId(layer, layer->m_pName, eLayerElementType_Tilemap));
}

ZT_BUILTIN(F_LayerTilemapExists)
{
    // Unlike layer_tile_exists, a wrong count answers 0 here, the same as not found.
    Result_SetReal(result, 0.0);
    if (!LayerArgCount(argc, 2, "layer_tilemap_exists")) return;
    CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    // The id has to belong to a tile map on the given layer; the same id on another layer does not
    // count.
    if (LayerFindOnLayer(layer, ZTGetInt32(args, 1), eLayerElementType_Tilemap) != nullptr) Result_SetReal(result, 1.0);
}

ZT_BUILTIN(F_LayerTilemapCreate)
{
    LayerPlacement at{};
    if (!LayerPlacementArg(at, result, argc, 6, args, "layer_tilemap_create",
                           "layer_tilemap_create() - could not find specified layer in current room\n"))
        return;
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2);
    const int tileSet = ZTGetInt32(args, 3);
    // A negative size is an empty map; the block is never larger than a room's map may be.
    const int width = std::max(ZTGetInt32(args, 4), 0), height = std::max(ZTGetInt32(args, 5), 0);
    // Multiplied in 64 bits so that the limit is tested against the true size. 70000 by 70000 is
    // 4,900,000,000 cells, which in 32 bits would wrap to 605,032,704.
    const uint64_t cells = uint64_t(width) * uint64_t(height);
    if (cells > TILEMAP_MAX_CELLS) {
        ZTError("layer_tilemap_create() - tilemap of %d by %d cells is too large", width, height);
        return;
    }
    // An empty map gets no block. It is still a valid element, and HasCells keeps the cell
    // built-ins away from its null pointer.
    uint32_t* block = nullptr;
    if (cells > 0) {
        block = static_cast<uint32_t*>(MemoryManager::Alloc(cells * sizeof(uint32_t), __FILE__, __LINE__, true));
        if (block == nullptr) return;
    }
    CLayerTilemapElement* t = CLayerManager::GetNewTilemapElement();
    if (t == nullptr) {
        // No element holds the block yet, so it has to be given back here or it would leak.
        MemoryManager::Free(block);
        return;
    }
    // The tile set index is stored unchecked; the built-ins that need the set look it up when they
    // are called and deal with a missing one there.
    t->m_backgroundIndex = tileSet;
    t->m_x = x;
    t->m_y = y;
    t->m_mapWidth = width;
    t->m_mapHeight = height;
    t->m_pTiles = block;
    // Marks the block as belonging to this element; an empty map has nothing to own.
    t->m_ownsTiles = block != nullptr;
    // Done last, so the map joins its layer with its size and cells already in place.
    Result_SetReal(result, CLayerManager::AddNewElement(at.room, at.layer, t, at.room == Run_Room));
}

// The result is -1 whether or not a tile map was destroyed, so it tells a script nothing about
// success.
ZT_BUILTIN(F_LayerTilemapDestroy)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "layer_tilemap_destroy")) return;
    CRoom* room = LayerTargetRoom();
    LayerDestroyElementOf(room, ZTGetInt32(args, 0), eLayerElementType_Tilemap);
}

ZT_BUILTIN(F_TilemapTileset)
{
    // Only the index changes. Words already in the cells are not checked against the new set, so
    // some may hold indices beyond its tile count.
    if (auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_tileset", false, false))
        t->m_backgroundIndex = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_TilemapX)
{
    // Moves the map relative to its layer: CellAtPixel adds the layer's offset on top of this
    // value. The result stays -1 on success, and a missing map is passed over silently.
    if (auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_x", false, false)) t->m_x = ZTGetFloat(args, 1);
}

ZT_BUILTIN(F_TilemapY)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_y", false, false)) t->m_y = ZTGetFloat(args, 1);
}

ZT_BUILTIN(F_TilemapGetTileset)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_tileset", false, false))
        Result_SetReal(result, t->m_backgroundIndex);
}

ZT_BUILTIN(F_TilemapGetTileWidth)
{
    auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_tile_width", false, false);
    if (t == nullptr) return;
    // The map keeps only the index of its tile set, so the size is read from the set at each call
    // and follows a change made by tilemap_tileset.
    const CBackground* set = Background_Data(t->m_backgroundIndex);
    if (set == nullptr) {
        ZTError("tilemap_get_tile_width() - could not find tileset for this map");
        return;
    }
    Result_SetReal(result, set->m_tileWidth);
}

ZT_BUILTIN(F_TilemapGetTileHeight)
{
    auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_tile_height", false, false);
    if (t == nullptr) return;
    const CBackground* set = Background_Data(t->m_backgroundIndex);
    if (set == nullptr) {
        ZTError("tilemap_get_tile_height() - could not find tileset for this map");
        return;
    }
    Result_SetReal(result, set->m_tileHeight);
}

ZT_BUILTIN(F_TilemapGetWidth)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_width", false, false))
        Result_SetReal(result, t->m_mapWidth);
}

ZT_BUILTIN(F_TilemapGetHeight)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_height", false, false))
        Result_SetReal(result, t->m_mapHeight);
}

// Registered with one argument, these take two.
ZT_BUILTIN(F_TilemapSetWidth)
{
    // The current height is passed back in so that only the width changes. The new width goes to
    // Resize as given, without a range check here, and the result stays -1.
    if (auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_set_width", false, false))
        t->Resize(ZTGetInt32(args, 1), t->m_mapHeight);
}

ZT_BUILTIN(F_TilemapSetHeight)
{
    // Mirror of the width setter: the current width is passed back in unchanged.
    if (auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_set_height", false, false))
        t->Resize(t->m_mapWidth, ZTGetInt32(args, 1));
}

ZT_BUILTIN(F_TilemapGetX)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_x", false, false)) Result_SetReal(result, t->m_x);
}

ZT_BUILTIN(F_TilemapGetY)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_y", false, false)) Result_SetReal(result, t->m_y);
}

ZT_BUILTIN(F_TilemapGetFrame)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_frame", false, true))
        Result_SetReal(result, t->m_animationFrame);
}

ZT_BUILTIN(F_TilemapSetMask)
{
    // The stored words stay as they are; the mask is applied when an index is worked out, as in
    // EffectiveIndex. A later change of mask can therefore bring hidden bits back.
    if (auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_set_mask", false, true))
        t->m_tiledataMask = ZTGetUint32(args, 1);
}

ZT_BUILTIN(F_TilemapGetMask)
{
    if (auto* t = TilemapOfCall(result, -1.0, argc, 1, args, "tilemap_get_mask", false, true))
        Result_SetUint32(result, t->m_tiledataMask);
}

ZT_BUILTIN(F_TilemapSetGlobalMask)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "tilemap_set_global_mask")) return;
    // One mask shared by all tile maps. EffectiveIndex combines it with the map's own, so a bit
    // must be set in both to count.
    CLayerManager::m_TiledataMask = ZTGetUint32(args, 0);
}

// Takes no arguments and does not test the count.
ZT_BUILTIN(F_TilemapGetGlobalMask) { Result_SetUint32(result, CLayerManager::m_TiledataMask); }

// ---------------------------------------------------------------------------
// Cells

ZT_BUILTIN(F_TilemapSet)
{
    // This built-in answers true or false instead of a number, so it sets its own preset and does
    // not go through TilemapOfCall.
    Result_SetBool(result, false);
    if (argc != 4) {
        ZTError("tilemap_set() - wrong number of arguments\n");
        return;
    }
    // No layer is needed, because the cell is given by column and row and no offset comes into it.
    CLayerTilemapElement* t = TilemapArg(args, false, "tilemap_set");
    if (t == nullptr) return;
    if (!HasCells(t)) {
        dbg_csol->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const int column = ZTGetInt32(args, 2), row = ZTGetInt32(args, 3);
    // A cell off the map is not reported; the script only sees false.
    if (column < 0 || column >= t->m_mapWidth || row < 0 || row >= t->m_mapHeight) return;
    const CBackground* set = Background_Data(t->m_backgroundIndex);
    const uint32_t word = WordArg(args, 1);
    // Without a tile set there is no count to compare with, so the word is stored unchecked. A
    // negative count is raised to 0 before the cast, as it would otherwise turn into a huge
    // unsigned limit that lets any index through. With 64 tiles, index 63 passes and 64 is
    // refused.
    if (set != nullptr && EffectiveIndex(t, word) >= static_cast<uint32_t>(std::max(set->m_tileCount, 0))) {
        dbg_csol->Output("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // The whole word is stored, flags and masked-out bits included; the masks only take part in
    // the test above.
    t->m_pTiles[size_t(column) + size_t(row) * size_t(t->m_mapWidth)] = word;
    Result_SetBool(result, true);
}

ZT_BUILTIN(F_TilemapSetAtPixel)
{
    PixelCall call{};
    if (!StartPixelCall(call, result, argc, args, 4, "tilemap_set_at_pixel", "\n")) return;
    const uint32_t word = WordArg(args, 1);
    // The set needs no null test here, because StartPixelCall has already refused a map without
    // one. That makes this form stricter than tilemap_set, which writes even when the set is
    // missing.
    if (EffectiveIndex(call.map, word) >= static_cast<uint32_t>(std::max(call.set->m_tileCount, 0))) {
        dbg_csol->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    // The hit is clamped before indexing, since the rounded column or row may equal the map's size
    // and would then reach past the intended row or the block.
    call.map->m_pTiles[ClampedCell(call.map, call.hit)] = word;
    Result_SetBool(result, true);
}

ZT_BUILTIN(F_TilemapGet)
{
    auto* t = TilemapOfCall(result, -1.0, argc, 3, args, "tilemap_get", false, true);
    if (t == nullptr) return;
    if (!HasCells(t)) {
        ZTError("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int column = ZTGetInt32(args, 1), row = ZTGetInt32(args, 2);
    // A cell off the map answers -1 without a report.
    if (column < 0 || column >= t->m_mapWidth || row < 0 || row >= t->m_mapHeight) return;
    // Returns the raw word, with flags and without either mask applied; tilemap_tile_get_index
    // takes the index out of it.
    Result_SetUint32(result, t->m_pTiles[size_t(column) + size_t(row) * size_t(t->m_mapWidth)]);
}

ZT_BUILTIN(F_TilemapGetAtPixel)
{
    PixelCall call{};
    // When the pixel is outside the map, the -1 set by StartPixelCall remains the answer.
    if (StartPixelCall(call, result, argc, args, 3, "tilemap_get_at_pixel", ""))
        Result_SetUint32(result, call.map->m_pTiles[ClampedCell(call.map, call.hit)]);
}

ZT_BUILTIN(F_TilemapGetCellXAtPixel)
{
    PixelCall call{};
    // The column counts from the map's own left edge, not the room's. For a map at x 100 on a
    // layer with offset 0 and tiles 16 wide, room pixel 140 gives column 2.
    if (StartPixelCall(call, result, argc, args, 3, "tilemap_get_cell_x_at_pixel", ""))
        Result_SetReal(result, call.hit.column);
}

ZT_BUILTIN(F_TilemapGetCellYAtPixel)
{
    PixelCall call{};
    if (StartPixelCall(call, result, argc, args, 3, "tilemap_get_cell_y_at_pixel", ""))
        Result_SetReal(result, call.hit.row);
}

ZT_BUILTIN(F_TilemapClear)
{
    // A map without a layer counts as missing here, and a missing map is not reported.
    auto* t = TilemapOfCall(result, -1.0, argc, 2, args, "tilemap_clear", true, false);
    if (t == nullptr) return;
    if (!HasCells(t)) {
        ZTError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    const uint32_t word = WordArg(args, 1);
    const size_t cells = size_t(t->m_mapWidth) * size_t(t->m_mapHeight);
    // Every cell gets the same word, flags included. It is not compared with the tile count as in
    // tilemap_set, and the result stays -1 after a successful fill.
    for (size_t i = 0; i < cells; ++i) t->m_pTiles[i] = word;
}

// ---------------------------------------------------------------------------
// Immediate drawing

ZT_BUILTIN(F_DrawTilemap)
{
    auto* t = TilemapOfCall(result, -1.0, argc, 3, args, "draw_tilemap", false, true);
    if (t == nullptr) return;
    if (!HasCells(t)) {
        ZTError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2);
    tagZTRECT extents = RoomExtents();
    // The map is drawn at the x and y of the call; its own position is not read here. The depth
    // comes from the calling instance unless one is forced.
    DrawLayerTilemapElement(&extents, nullptr, t, x, y, ImmediateDepth(self));
}

ZT_BUILTIN(F_DrawTile)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 5, "draw_tile")) return;
    const int tileSet = ZTGetInt32(args, 0);
    const uint32_t word = WordArg(args, 1);
    const int frame = ZTGetInt32(args, 2);
    const float x = ZTGetFloat(args, 3), y = ZTGetFloat(args, 4);
    const CBackground* set = Background_Data(tileSet);
    if (set == nullptr) {
        dbg_csol->Output("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    // There is no tile map in this call, so neither the map's mask nor the global one applies and
    // the plain index field is tested. The negative count is raised to 0 for the same reason as in
    // tilemap_set.
    if ((word & TILE_INDEX_MASK) >= static_cast<uint32_t>(std::max(set->m_tileCount, 0))) {
        dbg_csol->Output("draw_tile() - tile index outside tile set count\n");
        return;
    }
    tagZTRECT extents = RoomExtents();
    // The full word is passed on, not just the index, so its flip, mirror and rotate bits reach
    // the drawing.
    DrawTile(&extents, tileSet, word, frame, x, y, ImmediateDepth(self));
}

// ---------------------------------------------------------------------------
// Tile words

namespace {

// The preset and count test of a tile-word built-in; the word when it passes.
bool WordCall(RValue& result, int argc, int required, const char* name)
{
    // The word arguments are read only by callers that get true; otherwise -1 stays as the answer.
    Result_SetReal(result, -1.0);
    return LayerArgCount(argc, required, name);
}

// Returns a changed copy of the word. Nothing on a map changes until the script stores the result,
// for instance with tilemap_set.
void SetWordBit(RValue& result, int argc, RValue* args, uint32_t bit, const char* name)
{
    if (!WordCall(result, argc, 2, name)) return;
    const uint32_t word = WordArg(args, 0);
    // Only values above 0.5 switch the bit on, so 1 sets it while 0.5, 0 and -1 clear it. The
    // index and the other flags pass through unchanged.
    Result_SetWord(result, ZTGetFloat(args, 1) > 0.5f ? word | bit : word & ~bit);
}

// Answers 1 or 0 for the bit, and -1 only for a wrong argument count.
void GetWordBit(RValue& result, int argc, RValue* args, uint32_t bit, const char* name)
{
    if (WordCall(result, argc, 1, name)) Result_SetReal(result, (WordArg(args, 0) & bit) != 0 ? 1.0 : 0.0);
}

}  // namespace

// Clears only the index and keeps the flags, so the result need not be 0, yet
// tilemap_tile_get_empty calls it empty.
ZT_BUILTIN(F_TileSetEmpty)
{
    if (WordCall(result, argc, 1, "tile_set_empty")) Result_SetWord(result, WordArg(args, 0) & ~TILE_INDEX_MASK);
}

// The index is not masked: its bits above the index field reach the flags.
ZT_BUILTIN(F_TileSetIndex)
{
    if (!WordCall(result, argc, 2, "tile_set_index")) return;
    const uint32_t word = WordArg(args, 0);
    // The old index has to be cleared before the new one is merged in: going from tile 5 to 9
    // without that would give 5 | 9 = 13.
    Result_SetWord(result, (word & ~TILE_INDEX_MASK) | static_cast<uint32_t>(ZTGetInt32(args, 1)));
}

ZT_BUILTIN(F_TileSetFlip) { SetWordBit(result, argc, args, TILE_FLIP, "tile_set_flip"); }
ZT_BUILTIN(F_TileSetMirror) { SetWordBit(result, argc, args, TILE_MIRROR, "tile_set_mirror"); }
ZT_BUILTIN(F_TileSetRotate) { SetWordBit(result, argc, args, TILE_ROTATE, "tile_set_rotate"); }

ZT_BUILTIN(F_TilemapTileGetEmpty)
{
    // Index 0 is the empty tile. The flags are left out of the test, so a word with only flip set
    // is still empty.
    if (WordCall(result, argc, 1, "tilemap_tile_get_empty"))
        Result_SetReal(result, (WordArg(args, 0) & TILE_INDEX_MASK) == 0 ? 1.0 : 0.0);
}

ZT_BUILTIN(F_TilemapTileGetIndex)
{
    // Uses the fixed index field alone; masks set on a map or globally have no effect, because the
    // word arrives without its map.
    if (WordCall(result, argc, 1, "tilemap_tile_get_index")) Result_SetReal(result, WordArg(args, 0) & TILE_INDEX_MASK);
}

ZT_BUILTIN(F_TilemapTileGetFlip) { GetWordBit(result, argc, args, TILE_FLIP, "tilemap_tile_get_flip"); }
ZT_BUILTIN(F_TilemapTileGetMirror) { GetWordBit(result, argc, args, TILE_MIRROR, "tilemap_tile_get_mirror"); }
ZT_BUILTIN(F_TilemapTileGetRotate) { GetWordBit(result, argc, args, TILE_ROTATE, "tilemap_tile_get_rotate"); }
