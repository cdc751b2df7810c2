// The sprite table: every sprite by index (its id), with its name and a name
// map. Slots of the data file's sprite chunk come first; additions append
// slots, and an emptied slot is never reused.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"

class CInstance;
class CSprite;

struct SpriteTable {
    int32_t length;
    CSprite** items;   // null for an empty slot
};
extern SpriteTable g_SpriteItems;
extern int32_t g_NumberOfSprites;  // kept equal to the table's length
extern char** g_SpriteNames;       // one owned name per slot, or null
// Name to index; its keys are the table's own name strings.
extern CHashMap<const char*, int, 7> g_spriteLookup;

// Deletes every sprite and name and empties the name map.
void Sprite_Init();
// Reads the sprite chunk. Every record, list, mask block and frames sequence
// is checked against the data file; a damaged one fails the load.
bool Sprite_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// The page entries of the chunk's sprites, once the page and texture chunks
// are read: each must be an entry of the page chunk naming a texture of the
// texture chunk. False (after a console line) when one is not.
bool Sprite_CheckTextures();
// Deletes every sprite; the names stay.
void Sprite_Free();
void Sprite_InitTextures();
void Sprite_FreeTextures();
int Sprite_Number();
int CountSprites();
bool Sprite_Exists(int id);
const char* Sprite_Name(int id);
// The id of a name (compared in full), or -1.
int Sprite_Find(const char* name);
CSprite* Sprite_Data(int id);
void FINALIZE_Sprite_Main();
void FINALIZE_Sprite_Class();

// --- what rooms, layers, instances and the step ask of a sprite by id
int Sprite_GetFrameCount(int sprite);
double Sprite_GetSpeed(int sprite);
// The playback speed counts frames per game frame rather than per second.
bool Sprite_SpeedInGameFrames(int sprite);
bool Sprite_HasNineSlice(int sprite);
bool Sprite_GetSize(int sprite, int* width, int* height);
// An instance's sprite at its position, frame, scales, angle, blend and alpha;
// simple draws it untransformed.
void Sprite_DrawInstance(int sprite, CInstance* instance, bool simple);
// The frame as CSprite::Draw takes it: floored, then wrapped.
void Sprite_Draw(int sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                 float alpha);
void Sprite_DrawPart(int sprite, int frame, int left, int top, int width, int height, float x, float y, float xscale,
                     float yscale, uint32_t colour, float alpha);
// Tiled over the area (left, top, width, height) with the sprite's origin taken as (0, 0).
void Sprite_DrawTiled(int sprite, int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                      float left, float top, float width, float height, uint32_t colour, float alpha);
// The instance a skeleton sprite draws for while its draw event runs.
void Skeleton_SetDrawInstance(CInstance* instance);
