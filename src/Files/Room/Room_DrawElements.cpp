// Drawing each kind of layer element: backgrounds, instances, legacy tiles,
// sprites, tile maps and single tiles, particle systems.
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Each draw function here takes one layer element, returns early when there is nothing to show,
// and hands the rest to the sprite, particle, event or vertex routines. Tiles go one of two ways,
// decided by CalcLayerTilemapParams: quads written straight into vertex buffers with coordinates
// from TileUVs, or one Background_DrawGeneral call per tile. Tile maps and single tiles share
// those helpers, so a change to the corner order or the transform bits reaches both. An instance
// carrying both flags below is left out here, because its sequence draws it through
// DrawInstanceOnLayer.
constexpr uint32_t kSequenceDrawn = INSTANCE_FLAG_SEQ_TRACK_DRIVEN | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;

// Edges touching count as overlapping.
bool TileTouches(const tagZTRECT* rect, float x, float y, float x2, float y2)
{
    // A negative scale puts the far corner left of or above the near one, so the ends are sorted
    // first: x = 100 with width 32 and scale -1 gives x2 = 68, and the span tested is 68 to 100.
    return rect->right >= std::fmin(x, x2) && rect->bottom >= std::fmin(y, y2) && rect->left <= std::fmax(x, x2) &&
           rect->top <= std::fmax(y, y2);
}

// Texture parameters of a tile set.
struct TilemapParams {
    // Null means that nothing can be drawn, and both tile functions return on it.
    Texture* texture = nullptr;
    // Texture coordinates of the first cell's corner, the size of a tile, and the step from one
    // cell to the next.
    float u0 = 0, v0 = 0, uSize = 0, vSize = 0, uStep = 0, vStep = 0;
    // Pixels stored on the texture page per pixel of the full image: 0.5 when the image is stored
    // at half its size.
    float xFactor = 1, yFactor = 1;
    // Set once the coordinates above are filled in. With a texture but without this flag, tiles
    // have to go through DrawTileGeneral.
    bool batch = false;
};

// The result has three forms: no texture (draw nothing), a texture with its factors (draw tile by
// tile), or a texture with coordinates and batch set (write quads).
TilemapParams CalcLayerTilemapParams(const STileSetInfo& set)
{
    TilemapParams p;
    if (set.textureId >= 0) {
        const TextureTableEntry* t = GR_Texture_Get_NoLoad(set.textureId);
        if (t == nullptr || t->texture == nullptr || t->width <= 0 || t->height <= 0) return p;
        const float w = float(t->width), h = float(t->height);
        p.texture = t->texture;
        p.uSize = float(set.tileWidth) / w;
        p.vSize = float(set.tileHeight) / h;
        p.u0 = float(set.hsep) / w;
        p.v0 = float(set.vsep) / h;
        // A cell has its separation on both sides, so the step is the tile plus two separations.
        // With 32-pixel tiles and hsep 2 the step is 36 pixels: column 0 starts at pixel 2 and
        // column 1 at 38.
        p.uStep = 2.0f * p.u0 + p.uSize;
        p.vStep = 2.0f * p.v0 + p.vSize;
        p.batch = true;
        return p;
    }
    const ZTTPageEntry* e = set.entry;
    if (e == nullptr) return p;
    const TextureTableEntry* t = GR_Texture_Get_NoLoad(e->textureId);
    // The destination sizes are the divisors of the factors below, so zero has to be caught here.
    if (t == nullptr || t->texture == nullptr || e->dstWidth <= 0 || e->dstHeight <= 0) return p;
    p.texture = t->texture;
    p.xFactor = float(e->srcWidth) / float(e->dstWidth);
    p.yFactor = float(e->srcHeight) / float(e->dstHeight);
    // A page entry that holds just a part of the full image lacks some of its margins, so a fixed
    // step from cell to cell would miss the tiles. The texture and factors are already set, which
    // sends the caller to DrawTileGeneral.
    if (e->dstX != 0 || e->dstY != 0 || e->dstWidth != e->fullWidth || e->dstHeight != e->fullHeight) return p;
    const float tw = t->invWidth, th = t->invHeight;
    // The factor turns image pixels into page pixels before the scaling to texture coordinates: a
    // 32-pixel tile at factor 0.5 covers 16 page pixels.
    p.uSize = float(set.tileWidth) * tw * p.xFactor;
    p.vSize = float(set.tileHeight) * th * p.yFactor;
    // srcX already counts page pixels and takes no factor; the separation counts image pixels and
    // does.
    p.u0 = float(e->srcX) * tw + float(set.hsep) * tw * p.xFactor;
    p.v0 = float(e->srcY) * th + float(set.vsep) * th * p.yFactor;
    p.uStep = 2.0f * float(set.hsep) * tw * p.xFactor + p.uSize;
    p.vStep = 2.0f * float(set.vsep) * th * p.yFactor + p.vSize;
    p.batch = true;
    return p;
}

// The tile image for a tile index at an animation frame; 0 draws nothing.
int TileImage(const STileSetInfo& set, uint32_t index, int frame)
{
    // Frames are stored tile after tile: with 4 frames per tile, index 3 at frame 2 is slot 14.
    // The product is formed in 64 bits so that a large index can't wrap round into the valid
    // range.
    const int64_t slot = int64_t(frame) + int64_t(index) * set.framesPerTile;
    if (set.frames == nullptr || slot < 0 || slot >= set.frameCount) return 0;
    return set.frames[slot];
}

// Corner order: top-left, top-right, bottom-right, bottom-left of the cell,
// with the tile's u and v arranged by the mirror, flip and rotate bits.
void TileUVs(const TilemapParams& p, const STileSetInfo& set, int image, uint32_t data, float u[4], float v[4])
{
    // Images are numbered row by row: image 13 in a set of 5 columns is column 3, row 2. Without
    // columns the first cell is used, which avoids a division by zero.
    const int column = set.columns > 0 ? image % set.columns : 0;
    const int row = set.columns > 0 ? image / set.columns : 0;
    const float ul = p.u0 + float(column) * p.uStep, vt = p.v0 + float(row) * p.vStep;
    const float ur = ul + p.uSize, vb = vt + p.vSize;
    float cu[4] = {ul, ur, ur, ul}, cv[4] = {vt, vt, vb, vb};
    // Swaps u within the top pair and within the bottom pair, so left and right change places
    // while v stays.
    if ((data & TILE_MIRROR) != 0) {
        std::swap(cu[0], cu[1]);
        std::swap(cu[2], cu[3]);
    }
    if ((data & TILE_FLIP) != 0) {
        std::swap(cv[0], cv[3]);
        std::swap(cv[1], cv[2]);
    }
    // A quarter turn: each corner shows what the corner before it showed.
    const int shift = (data & TILE_ROTATE) != 0 ? 3 : 0;
    // With the rotate bit the cell's top-left takes entry 3, the image's bottom-left, which is a
    // clockwise quarter turn. It acts on coordinates already mirrored and flipped; DrawTileGeneral
    // must keep the same order, or the two paths would show a tile differently.
    for (int k = 0; k < 4; ++k) {
        u[k] = cu[(k + shift) % 4];
        v[k] = cv[(k + shift) % 4];
    }
}

// Writes exactly six vertices, two triangles that share the diagonal from top-left to
// bottom-right, so the caller must have that much room at q.
void PutTileQuad(SVertexXYZCUV* q, float x, float y, float w, float h, float z, uint32_t colour, const float u[4],
                 const float v[4])
{
    const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
    static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
        const int c = kOrder[k];
        q[k] = {xs[c], ys[c], z, colour, u[c], v[c]};
    }
}

// Draws the tile by cutting its pixel rectangle out of the background image. It does with anchor,
// scale and angle what TileUVs does with corner coordinates.
void DrawTileGeneral(const STileSetInfo& set, const TilemapParams& p, int image, uint32_t data, float x, float y,
                     uint32_t colour, float alpha)
{
    const int column = set.columns > 0 ? image % set.columns : 0;
    const int row = set.columns > 0 ? image / set.columns : 0;
    const float left = float(column * (set.tileWidth + 2 * set.hsep) + set.hsep);
    const float top = float(row * (set.tileHeight + 2 * set.vsep) + set.vsep);
    const bool mirror = (data & TILE_MIRROR) != 0, flip = (data & TILE_FLIP) != 0, rotate = (data & TILE_ROTATE) != 0;
    const float xs = (mirror ? -1.0f : 1.0f) / p.xFactor, ys = (flip ? -1.0f : 1.0f) / p.yFactor;
    // Place the turned and flipped image so that it still covers its cell.
    float dx = x, dy = y;
    // A negative scale draws leftward from the anchor, so the anchor moves to the cell's right
    // edge; flipping does the same downward.
    if (mirror) dx += float(set.tileWidth);
    if (flip) dy += float(set.tileHeight);
    // Turns the anchor's offset inside the cell along with the image. In a 32 by 32 cell the plain
    // anchor (0, 0) goes to (32, 0), and the mirrored one (32, 0) goes to (32, 32).
    if (rotate) {
        const float px = dx - x, py = dy - y;
        dx = x + float(set.tileHeight) - py;
        dy = y + px;
    }
    Background_DrawGeneral(set.background, left, top, float(set.tileWidth), float(set.tileHeight), dx, dy, xs, ys,
                           rotate ? -90.0f : 0.0f, colour, alpha);
}

}  // namespace

// With a sprite the background is tiled over the rectangle; without one it becomes a solid fill of
// the whole viewport in the blend colour.
void DrawLayerBackgroundElement(tagZTRECT* rect, CLayer* layer, CLayerBackgroundElement* element)
{
    const CBackHV2* b = element->m_pBackground;
    if (b == nullptr || !b->visible) return;
    if (Sprite_Exists(b->index)) {
        float xs = b->xscale, ys = b->yscale;
        int sw = 0, sh = 0;
        // Stretching replaces the element's own scales: a sprite 320 wide in a room 1280 wide gets
        // 4. Without a room or a usable sprite size the own scales stay.
        if (b->stretch && Run_Room != nullptr && Sprite_GetSize(b->index, &sw, &sh) && sw > 0 && sh > 0) {
            xs = float(Run_Room->m_width) / float(sw);
            ys = float(Run_Room->m_height) / float(sh);
        }
        if (Sprite_HasNineSlice(b->index)) ZTError("Background can't draw sprites that have nine-slice drawing enabled\n");
        Sprite_DrawTiled(b->index, IO_TruncatedInt(b->imageIndex), layer->m_xoffset, layer->m_yoffset, xs, ys,
                         b->htiled, b->vtiled, rect->left, rect->top, rect->right - rect->left,
                         rect->bottom - rect->top, uint32_t(b->blend), b->alpha);
        return;
    }
    const uint32_t colour = ConvertAlpha(b->alpha) << 24 | (uint32_t(b->blend) & 0xFFFFFF);
    ztMatrix saved[3], identity;
    for (int k = 0; k < 3; ++k) Graphics::GetMatrix(eMatrix(k), saved[k].m);
    identity.SetIdentity();
    // With identity matrices the vertices are clip coordinates, so the quad from -1 to 1 fills the
    // viewport wherever the camera stands.
    Graphics::SetMatrices(identity.m, identity.m, identity.m);
    g_States.SaveStates();
    // Culling could drop the quad and fog could tint it, so both are off until RestoreStates.
    g_States.SetRenderState(eRS_CullMode, 0);
    g_States.SetRenderState(eRS_FogEnable, 0);
    Texture* texture = nullptr;
    int format = eVF_XYZC;
    // A user shader may sample a texture, so it gets a solid white one with coordinates, which
    // leaves the vertex colour as it is.
    if (g_ActiveUserShader != nullptr && g_SolidWhiteTexturePtr != nullptr) {
        texture = g_SolidWhiteTexturePtr->texture;
        format = eVF_XYZCUV;
    }
    if (format == eVF_XYZC) {
        auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, eVF_XYZC, 4));
        v[0] = {-1, -1, 1, colour};
        v[1] = {-1, 1, 1, colour};
        v[2] = {1, -1, 1, colour};
        v[3] = {1, 1, 1, colour};
    } else {
        auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleStrip, texture, eVF_XYZCUV, 4));
        v[0] = {-1, -1, 1, colour, 0, 0};
        v[1] = {-1, 1, 1, colour, 0, 1};
        v[2] = {1, -1, 1, colour, 1, 0};
        v[3] = {1, 1, 1, colour, 1, 1};
    }
    // Queued vertices are drawn with the matrices and states current at the flush, so it has to
    // come before either is put back.
    Graphics::Flush();
    // SetMatrices takes the matrices in a different order from the eMatrix numbering used for
    // saving, hence 2, 0, 1.
    Graphics::SetMatrices(saved[2].m, saved[0].m, saved[1].m);
    g_States.RestoreStates();
}

bool DrawLayerInstanceElement(tagZTRECT*, CLayer*, CLayerInstanceElement* element)
{
    CInstance* i = element->m_pInstance;
    if (i == nullptr) return false;
    // The masked compare wants the visible bit set and the other mask bits clear: flags 0x10 pass,
    // 0x11 and 0x100010 don't. The second test skips an instance when both sequence flags are set;
    // one alone still draws here.
    if ((i->m_instFlags & INSTANCE_DRAWABLE_MASK) == INSTANCE_DRAWABLE && (i->m_instFlags & kSequenceDrawn) != kSequenceDrawn)
        DrawInstanceOnLayer(i);
    // Read after the draw, so a deactivation made by the instance's own draw event is reported as
    // well.
    return (i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0;
}

void DrawInstanceOnLayer(CInstance* i)
{
    // A draw event, also an inherited one, replaces the default drawing, so the sprite then
    // appears just when the event draws it.
    if (i->m_pObject != nullptr && i->m_pObject->HasEventRecursive(EVENT_DRAW, EVENT_DRAW_NORMAL)) {
        // Set for the length of the event and cleared afterwards, so that later drawing isn't tied
        // to this instance.
        Skeleton_SetDrawInstance(i);
        Perform_Event(i, i, EVENT_DRAW, EVENT_DRAW_NORMAL);
        Skeleton_SetDrawInstance(nullptr);
    } else if (Sprite_Exists(i->m_SpriteIndex)) {
        Sprite_DrawInstance(i->m_SpriteIndex, i, (i->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED) != 0);
    }
}

void DrawLayerSpriteElement(tagZTRECT*, CLayer* layer, CLayerSpriteElement* e)
{
    if (!Sprite_Exists(e->m_spriteIndex)) return;
    Sprite_Draw(e->m_spriteIndex, e->m_imageIndex, e->m_x + layer->m_xoffset, e->m_y + layer->m_yoffset,
                e->m_imageScaleX, e->m_imageScaleY, e->m_imageAngle, e->m_imageBlend, e->m_imageAlpha);
}

void DrawLayerOldTilemapElement(tagZTRECT* rect, CLayer* layer, CLayerOldTilemapElement* element)
{
    for (CTileSlab* slab = element->m_Slabs.m_pFirst; slab != nullptr; slab = slab->m_pNext) {
        // Bounded by the array size as well as the count, so a count that is too large can't read
        // past the slab.
        for (int k = 0; k < slab->m_numTiles && k < CTileSlab::kTiles; ++k) {
            const CSlabTile& t = slab->m_tiles[k];
            if (!t.visible || !Sprite_Exists(t.index)) continue;
            // The far corner with the tile's scale applied; it may lie before the near one, which
            // TileTouches allows for.
            const float x2 = t.x + float(t.w) * t.xscale, y2 = t.y + float(t.h) * t.yscale;
            if (!TileTouches(rect, t.x, t.y, x2, y2)) continue;
            Sprite_DrawPart(t.index, 0, t.xo, t.yo, t.w, t.h, t.x + layer->m_xoffset, t.y + layer->m_yoffset, t.xscale,
                            t.yscale, t.blend, t.alpha);
        }
    }
}

void DrawLayerTileElement(tagZTRECT* rect, CLayer* layer, CLayerTileElement* t)
{
    if (!t->m_visible || !Sprite_Exists(t->m_index)) return;
    const float x2 = t->m_x + float(t->m_w) * t->m_imageScaleX, y2 = t->m_y + float(t->m_h) * t->m_imageScaleY;
    if (!TileTouches(rect, t->m_x, t->m_y, x2, y2)) return;
    Sprite_DrawPart(t->m_index, 0, t->m_xo, t->m_yo, t->m_w, t->m_h, t->m_x + layer->m_xoffset,
                    t->m_y + layer->m_yoffset, t->m_imageScaleX, t->m_imageScaleY, t->m_imageBlend, t->m_imageAlpha);
}

void DrawLayerParticleElement(tagZTRECT*, CLayer*, CLayerParticleElement* element)
{
    ParticleSystem_AutoDraw(element->m_systemID);
}

void DrawLayerTilemapElement(tagZTRECT* rect, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                             float depth)
{
    STileSetInfo set{};
    if (!Background_GetTileSet(element->m_backgroundIndex, &set) || set.tileWidth <= 0 || set.tileHeight <= 0) return;
    const TilemapParams p = CalcLayerTilemapParams(set);
    if (p.texture == nullptr || element->m_pTiles == nullptr) return;
    float px = x, py = y, z = depth;
    // With a layer, the passed position and depth are replaced by the element's position plus the
    // layer offset and by the current depth. The parameters count when layer is null.
    if (layer != nullptr) {
        px = element->m_x + layer->m_xoffset;
        py = element->m_y + layer->m_yoffset;
        z = GR_Depth;
    }
    // A bit has to survive both the element's mask and the global one; index and transform bits
    // are read after that.
    const uint32_t mask = element->m_tiledataMask & CLayerManager::m_TiledataMask;
    const int frame = IO_TruncatedInt(element->m_animationFrame);
    const int width = element->m_mapWidth, height = element->m_mapHeight;
    const float tw = float(set.tileWidth), th = float(set.tileHeight);
    // This path walks the whole map, not just the cells under the rectangle.
    if (!p.batch) {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const uint32_t data = element->m_pTiles[size_t(row) * size_t(width) + size_t(column)] & mask;
                // Index 0 is an empty cell and is settled without looking at the frame table.
                const int image = (data & TILE_INDEX_MASK) != 0 ? TileImage(set, data & TILE_INDEX_MASK, frame) : 0;
                if (image == 0) continue;
                DrawTileGeneral(set, p, image, data, px + float(column) * tw, py + float(row) * th, 0xFFFFFFFF, 1.0f);
            }
        }
        return;
    }
    const float tx = std::trunc(px), ty = std::trunc(py);
    // Cells under the rectangle; a layer offset far from it may put them past the int range.
    const int c0 = std::max(0, IO_TruncatedInt((rect->left - tx) / tw));
    // Adding one tile makes this an exclusive end: with 32-pixel tiles and the map at 0, a right
    // edge of 100 gives 132 / 32 = 4, so columns 0 to 3 are drawn.
    const int c1 = std::min(width, IO_TruncatedInt((rect->right - tx + tw) / tw));
    const int r0 = std::max(0, IO_TruncatedInt((rect->top - ty) / th));
    const int r1 = std::min(height, IO_TruncatedInt((rect->bottom - ty + th) / th));
    if (c0 >= c1 || r0 >= r1) return;
    // Six vertices per quad, and at least one quad, so that the loop below always gets room.
    const int chunkQuads = std::max(1, Graphics::GetMaxDynamicVertexCount() / 6);
    // Cells not yet visited, the current one included: an upper bound for the quads still to come.
    int64_t cellsLeft = int64_t(c1 - c0) * int64_t(r1 - r0);
    SVertexXYZCUV* v = nullptr;
    int room = 0;
    for (int row = r0; row < r1; ++row) {
        for (int column = c0; column < c1; ++column, --cellsLeft) {
            const uint32_t data = element->m_pTiles[size_t(row) * size_t(width) + size_t(column)] & mask;
            const int image = (data & TILE_INDEX_MASK) != 0 ? TileImage(set, data & TILE_INDEX_MASK, frame) : 0;
            if (image == 0) continue;
            // Vertices are reserved when a drawn cell needs them, so an empty stretch reserves
            // nothing. With chunks of 1000 quads and 1500 filled cells this reserves 1000, then
            // 500.
            if (room == 0) {
                const int quads = int(std::min<int64_t>(chunkQuads, cellsLeft));
                v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, p.texture, eVF_XYZCUV, quads * 6));
                room = quads;
            }
            float u[4], vv[4];
            TileUVs(p, set, image, data, u, vv);
            PutTileQuad(v, px + float(column) * tw, py + float(row) * th, tw, th, z, 0xFFFFFFFF, u, vv);
            v += 6;
            --room;
        }
    }
    // Empty cells leave part of the last reservation unwritten, and it has to go back or stale
    // vertices would be drawn. With 500 quads reserved and 480 written, 120 vertices are returned.
    if (room > 0) Graphics::FreeVerts(room * 6);
}

// Unlike a tile map, which draws in plain white, a single tile takes the current draw colour and
// alpha.
void DrawTile(tagZTRECT* rect, int tileSet, uint32_t tileData, int frame, float x, float y, float depth)
{
    if (rect == nullptr) return;
    STileSetInfo set{};
    if (!Background_GetTileSet(tileSet, &set) || set.tileWidth <= 0 || set.tileHeight <= 0) return;
    const TilemapParams p = CalcLayerTilemapParams(set);
    if (p.texture == nullptr) return;
    const uint32_t data = tileData & CLayerManager::m_TiledataMask;
    // The frame wraps within the tile's own frames: frame 5 of a 4-frame tile shows frame 1
    // instead of running into the next tile's slots.
    if (set.framesPerTile > 0) frame %= set.framesPerTile;
    const uint32_t index = data & TILE_INDEX_MASK;
    const int image = index != 0 ? TileImage(set, index, frame) : 0;
    if (image == 0) return;
    if (!p.batch) {
        DrawTileGeneral(set, p, image, data, x, y, GR_Draw_Get_Color(), GR_Draw_Get_Alpha());
        return;
    }
    uint32_t colour = GR_Draw_Get_Color() & 0xFFFFFF;
    // Clamped before the conversion so that the alpha stays within its byte: 0.5 becomes 128, and
    // 1.7 becomes 255.
    colour |= uint32_t(std::lround(std::fmin(std::fmax(GR_Draw_Get_Alpha(), 0.0f), 1.0f) * 255.0f)) << 24;
    float u[4], v[4];
    TileUVs(p, set, image, data, u, v);
    auto* q = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, p.texture, eVF_XYZCUV, 6));
    PutTileQuad(q, x, y, float(set.tileWidth), float(set.tileHeight), depth, colour, u, v);
}
