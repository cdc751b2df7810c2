// Nine-slice settings of a sprite (object kind 20): four slice distances in
// frame pixels cut each frame into a 3 x 3 grid whose corners keep their size
// while the edges and the centre are stretched, repeated, mirrored, drawn once
// or hidden to fill the size asked for. Tiled layouts are built once into a
// vertex cache and redrawn from it until the size, frame, sprite or settings change.
#pragma once

#include <cstdint>

#include "Files/Instance/ObjectBase.h"

class CSprite;
class GCContext;

// Tile modes; any other value draws like blank.
enum eNineSliceTileMode : int32_t {
    eNineSlice_Stretch = 0,
    eNineSlice_Repeat = 1,
    eNineSlice_Mirror = 2,
    eNineSlice_Blank = 3,
    eNineSlice_Hide = 4,
};

// Indices of the tile modes: the four edges, then the centre.
constexpr int NINESLICE_NUM_TILEMODES = 5;

class CNineSliceCacheData {
public:
    struct XY {
        float x, y;
    };

    CNineSliceCacheData() = default;
    ~CNineSliceCacheData();
    CNineSliceCacheData(const CNineSliceCacheData&) = delete;
    CNineSliceCacheData& operator=(const CNineSliceCacheData&) = delete;

    // Appends a vertex, growing both arrays together (1, then doubling).
    void AddVert(float x, float y, float u, float v);
    // Stores the keys, empties the cache and clears dirty.
    void Reset(float width, float height, int spriteIndex, int frame);

    bool m_dirty = true;
    float m_width = 0.0f, m_height = 0.0f;
    int32_t m_spriteIndex = -1;
    int32_t m_frame = -1;
    float m_originX = 0.0f, m_originY = 0.0f;
    int32_t m_capacity = 0;
    int32_t m_numVerts = 0;  // every three make a triangle
    XY* m_pPositions = nullptr;
    XY* m_pTexCoords = nullptr;
};

class CNineSliceData : public ZTObjectBase {
public:
    CNineSliceData();
    ~CNineSliceData() override;

    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    // Edges, enabled flag and tile modes of other; the cache is marked dirty.
    void CopySettings(const CNineSliceData& other);

    // Draws frame of sprite at the size given (negative sizes mirror);
    // topLeft places (x, y) at the frame's top-left corner instead of its origin.
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int frame,
              CSprite* sprite, bool topLeft);
    // The cache path alone: rebuilt unless it matches, then drawn.
    void DrawComplex(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int frame,
                     CSprite* sprite, bool topLeft);
    void GenerateCacheData(float width, float height, int frame, CSprite* sprite);
    void DrawFromCache(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite, bool topLeft);

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileModes[NINESLICE_NUM_TILEMODES] = {};
    CNineSliceCacheData m_cache;

private:
    bool CacheMatches(float width, float height, int frame, const CSprite* sprite) const;
};

// The collector's root for a sprite's nine-slice settings (object kind 7):
// it exists while the collector is on and the sprite has settings.
class Sprite_GCProxy : public ZTObjectBase {
public:
    explicit Sprite_GCProxy(CSprite* sprite);
    ~Sprite_GCProxy() override;
    // Forgets the sprite and leaves the roots.
    void Detach();
    bool Mark4GC(unsigned* bits, int numSlots) override;
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    CSprite* m_pSprite;
};

// The shared "NineSlice" prototype, made with the first object.
extern ZTObjectBase* g_pNineSlicePrototype;

struct ZTRValue;
ZTRValue& NineSlice_prop_GetLeft(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_SetLeft(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_GetTop(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_SetTop(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_GetRight(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_SetRight(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_GetBottom(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_SetBottom(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_GetEnabled(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_SetEnabled(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_GetTileMode(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
ZTRValue& NineSlice_prop_SetTileMode(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
