// The background table: backgrounds of the data file's background chunk and
// backgrounds added at run time, by index. Additions append slots; a deleted
// slot stays empty and its index is never reused. Names are looked up by a
// walk over the table: there is no name map.
#pragma once

#include <cstdint>

class CBackground;
class HTTP_REQ_CONTEXT;
struct ZTTPageEntry;

struct Background_Main {
    static CBackground** items;  // null for an empty slot
    static char** names;         // one owned name per slot, parallel to the items
    static int32_t number;       // slots, empty ones included
};

// Frees every background and name; count 0.
void Background_Init();
// Reads the background chunk. Every record, page entry and tile-id table is
// checked against the data file; a damaged one fails the load.
bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// The page entries of the chunk's backgrounds, once the page and texture
// chunks are read: each must be an entry of the page chunk naming a texture
// of the texture chunk. False (after a console line) when one is not.
bool Background_CheckTextures();
// Frees every background; the names stay.
void Background_Free();
void Background_InitTextures();
void Background_FreeTextures();
int Background_Number();
bool Background_Exists(int id);
// The name, or "<undefined>" for an id out of range or an empty slot.
const char* Background_Name(int id);
// The lowest id whose name is exactly the text, or -1.
int Background_Find(const char* name);
// The slot (null when empty or out of range).
CBackground* Background_Data(int id);
void FINALIZE_Background();

// --- run-time additions, each named "__newbackground%d" with its index
void Background_CreateNew();
int Background_AddEmpty();
// A new background of an image file of the save area or the bundle (-1 when
// there is none); a file that is no image gives an empty background. A URL
// ("http://", "https://") gives the index of an empty background at once; its
// image event (other event 60) reports the download.
int Background_Add(const char* name, bool transparent, bool smooth, bool preload);
// The same into an existing slot; false for an id out of range, no name or no
// file, and for a URL, whose load completes later.
bool Background_Replace(int id, const char* name, bool transparent, bool smooth, bool preload);
// Keeping the image's alpha: transparent on, smooth off.
int Background_Add_Alpha(const char* name, bool preload);
bool Background_Replace_Alpha(int id, const char* name, bool preload);
bool Background_Delete(int id);
// A copy with an editable bitmap of its own; the new index or -1.
int Background_Duplicate(int id);
bool Background_Assign(int dest, int source);

// What a URL load loads the background with when its data comes.
struct RBackgroundRequest {
    int32_t m_index;
    int32_t m_flags;  // BACKGROUND_REQUEST_*
};
constexpr int32_t BACKGROUND_REQUEST_TRANSPARENT = 1;
constexpr int32_t BACKGROUND_REQUEST_SMOOTH = 2;
constexpr int32_t BACKGROUND_REQUEST_PRELOAD = 4;
// The completion of a URL load (data: the request), on the main thread:
// builds the image event's map {"filename", "id", "http_status", "status"},
// loads a 200 response into the slot when it still holds a background, and
// gives the event number 60. The clean-up deletes the request.
int ASYNCFunc_BackgroundAdd(HTTP_REQ_CONTEXT* context, void* request, int* mapOut);
void ASYNCFunc_BackgroundCleanup(HTTP_REQ_CONTEXT* context);

// --- what rooms, tile maps and layers ask of a background by id
bool Background_GetSize(int background, int* width, int* height);
// The tile set's frame length and frames per tile; false for no background.
bool Background_GetTileAnimation(int background, int64_t* frameLengthMicroseconds, int* framesPerTile);
void Background_DrawTiled(int background, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float left, float top, float width, float height, uint32_t colour, float alpha);
void Background_DrawPart(int background, int left, int top, int width, int height, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha);
// One colour on all four corners.
void Background_DrawGeneral(int background, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t colour, float alpha);

// A background as a tile set: its texture (a texture id, else a page entry),
// tile size and separations, columns, and the frame table of frameCount
// entries (frames per tile for each tile).
struct STileSetInfo {
    int32_t background;
    int32_t textureId;
    ZTTPageEntry* entry;
    int32_t tileWidth, tileHeight;
    int32_t hsep, vsep;
    int32_t columns;
    int32_t framesPerTile;
    const int32_t* frames;
    int32_t frameCount;
};
// False for no background.
bool Background_GetTileSet(int background, STileSetInfo* out);
