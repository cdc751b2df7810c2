// Textures and page entries drawn as quads into the vertex batch: plain,
// stretched, on four corners, scaled and rotated about an origin, in part,
// with corner colours, and tiled. Angles are in radians and turn
// counter-clockwise on screen. Each returns false when nothing could be drawn.
#pragma once

#include <cstdint>

class Texture;
struct ZTTPageEntry;

bool GR_Texture_Draw_Simple(int id, float x, float y);
bool GR_Texture_Draw_Simple(ZTTPageEntry* entry, float x, float y);
bool GR_Texture_Draw_Stretched(int id, float x, float y, float w, float h, uint32_t colour, float alpha);
bool GR_Texture_Draw_Pos(ZTTPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, uint32_t colour, float alpha);
bool GR_Texture_Draw(int id, float xorigin, float yorigin, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha);
bool GR_Texture_Draw(ZTTPageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                     float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_Draw_Part(int id, float left, float top, float width, float height, float x, float y, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_Draw_Part(ZTTPageEntry* entry, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_Draw_Part_Color(int id, float left, float top, float width, float height, float x, float y,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha);
bool GR_Texture_Draw_Part_Color(ZTTPageEntry* entry, float left, float top, float width, float height, float x,
                                float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha);
// Tiles of the whole texture over the region given.
bool GR_Texture_Draw_Tiled(int id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                           float regionHeight, uint32_t colour, float alpha);
// Tiles of the image over the room extents; the region and the origin are not read.
bool GR_Texture_Draw_Tiled(ZTTPageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                           float yscale, bool htiled, bool vtiled, float regionLeft, float regionTop,
                           float regionWidth, float regionHeight, uint32_t colour, float alpha);
// One quad of a GPU texture on four corners (top-left, top-right,
// bottom-right, bottom-left).
void DrawIt_Color(Texture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  float uLeft, float vTop, float uRight, float vBottom, uint32_t c1, uint32_t c2, uint32_t c3,
                  uint32_t c4);
