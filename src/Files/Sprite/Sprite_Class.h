// Sprites: frames on texture pages, with the drawing forms every sprite
// offers. An index names a sprite of the sprite table.
#pragma once

#include <cstdint>

class CInstance;
struct ZTTPageEntry;

// Sprite kinds.
constexpr int SPRITE_KIND_BITMAP = 0;
constexpr int SPRITE_KIND_VECTOR = 1;
constexpr int SPRITE_KIND_SKELETON = 2;

class CSprite {
public:
    // Set while drawing is not culled against the view (orthographic 2D
    // views, the mouse cursor).
    static bool ms_ignoreCull;

    int GetKind() const;
    int GetCount() const;  // frames
    // The frame's texture handle: its page entry's address, or a texture id; -1 when none.
    int64_t GetTexture(int frame);
    // The frame's page entry, or null.
    ZTTPageEntry* GetPageEntry(int frame);

    // Frames are taken modulo the frame count.
    void Draw(float image, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawSimple(float image, float x, float y);
    void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha);
    void DrawGeneral(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawStretched(int frame, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawTiled(int frame, float x, float y, float xscale, float yscale, bool across, bool down, float left,
                   float top, float width, float height, uint32_t colour, float alpha);
};

bool Sprite_Exists(int index);
CSprite* Sprite_Data(int index);

class CSkeletonSprite {
public:
    // The instance a skeleton sprite is drawn for, null outside such a draw.
    static CInstance* ms_drawInstance;
};
