// The sprite table: every sprite by index (its id), with its name and a name
// map. Slots of the data file's sprite chunk come first; additions append
// slots, and an emptied slot is never reused.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"

class CInstance;
class CSprite;
class HTTP_REQ_CONTEXT;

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

// --- additions at run time. A new sprite is named "__newsprite%d" with its
// index; image files come from the save area, else from the bundle.
// A new sprite of an image file (".zts": a vector sprite) or a URL; the index
// or -1 (nothing added). A URL ("http://", "https://") gives the index of an
// empty sprite at once; its image event (other event 60) reports the
// download, and with placeholder set a failed one leaves a placeholder.
int Sprite_Add(const char* name, int frames, bool precise, bool removeBackground, bool smooth, int xorigin,
               int yorigin, bool placeholder);
// From width x height 32-bit pixels with their alpha; -1 (nothing added,
// nothing copied) for a size a decoded image may not have or more frames
// than the image has columns.
int Sprite_Add_BIN(const void* pixels, int width, int height, int frames, bool precise, bool smooth, int xorigin,
                   int yorigin);
// An image file whose alpha is kept as it is.
int Sprite_Add_Alpha(const char* name, int frames, bool precise, int xorigin, int yorigin);
// Loads an existing slot (emptied ones too) and marks its instances dirty.
// False for an id out of range, a missing file, a failed load, and for a URL,
// whose load completes later.
bool Sprite_Replace(int id, const char* name, int frames, bool precise, bool removeBackground, bool smooth,
                    int xorigin, int yorigin);
bool Sprite_Replace_Alpha(int id, const char* name, int frames, bool precise, int xorigin, int yorigin);
// Empties the slot for good; false when it holds no sprite.
bool Sprite_Delete(int id);
// An editable copy drawn at the source's size; the index or -1.
int Sprite_Duplicate(int id);
// Copies a sprite over a slot in range (made when empty); false otherwise.
bool Sprite_Assign(int dest, int source);
int Sprite_AddEmpty();
// Makes the sprite a 64 x 64 disc of the draw colour; -1 when no surface
// could be drawn on, else the id.
int Sprite_CreatePlaceholder(int id);

// What a URL load or an extension's sprite is loaded with when its data comes.
struct RSpriteRequest {
    int32_t m_index;
    int32_t m_frames;
    int32_t m_xOrigin;
    int32_t m_yOrigin;
    int32_t m_flags;  // SPRITE_REQUEST_*
};
constexpr int32_t SPRITE_REQUEST_PRECISE = 1;
constexpr int32_t SPRITE_REQUEST_REMOVE_BACKGROUND = 2;
constexpr int32_t SPRITE_REQUEST_SMOOTH = 4;
// An empty sprite for an extension, its index through index, and the request
// its download completes with (owned by the caller until handed to the
// request as its data).
RSpriteRequest* ZTCreateSpriteAsync(int* index, int xorigin, int yorigin, int frames, int flags);
// Completions of URL loads (data: the request), on the main thread. They
// build the image event's map {"filename", "id", "http_status", "status"},
// load a 200 response into the slot when it still holds a sprite, and give
// the event number 60. The placeholder form makes any other status a
// placeholder. The clean-up deletes the request.
int ASYNCFunc_SpriteAdd(HTTP_REQ_CONTEXT* context, void* request, int* mapOut);
int ASYNCFunc_SpriteAddOrCreatePlaceholder(HTTP_REQ_CONTEXT* context, void* request, int* mapOut);
void ASYNCFunc_SpriteCleanup(HTTP_REQ_CONTEXT* context);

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
