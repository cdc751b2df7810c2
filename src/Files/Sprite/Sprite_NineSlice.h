// Nine-slice settings of a sprite: four slice distances in frame pixels, the
// enabled flag and the tile modes of the left, top, right and bottom edges
// and the centre. The script object around them, their drawing and the
// reading of a sprite record's settings come with the nine-slice unit; until
// then no sprite has settings.
#pragma once

#include <cstdint>

class CSprite;

class CNineSliceData {
public:
    // Draws frame of sprite at the size given; topLeft places (x, y) at the
    // frame's top-left corner instead of its origin.
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int frame,
              CSprite* sprite, bool topLeft);

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileModes[5] = {};
};
