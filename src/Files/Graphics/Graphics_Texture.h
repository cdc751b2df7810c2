// The texture table: every image the runner draws lives on a texture named by
// its index here, the texture id (-1 none). Images of the game data name a
// rectangle of a texture page through a page entry instead.
#pragma once

#include <cstdint>

class Texture;
class CBitmap32;
class IBitmap;

// A page entry of the game data: eleven little-endian int16, used in place in
// the loaded image. The page's texels (src) hold the trimmed image, which sits
// at dst inside the image's full frame.
#pragma pack(push, 2)
struct ZTTPageEntry {
    int16_t srcX, srcY, srcWidth, srcHeight;
    int16_t dstX, dstY, dstWidth, dstHeight;
    int16_t fullWidth, fullHeight;
    int16_t textureId;   // in the file: the page's index in the texture chunk
};
#pragma pack(pop)
static_assert(sizeof(ZTTPageEntry) == 22, "page entries are 22 bytes");

struct TextureTableEntry {
    Texture* texture;        // may be another entry's texture while borrowed
    int16_t width;           // nominal size, which page entries refer to
    int16_t height;
    float invWidth;          // 1 / width of the created texture
    float invHeight;
    int16_t textureWidth;    // size as created
    int16_t textureHeight;
    uint32_t mipLevels;
    int32_t chunkIndex;      // index in the texture chunk, -1 made at run time
    int32_t groupPage;       // page number within its texture group
    int32_t groupIndex;      // -1 none
    int32_t loadError;       // -1 when the page's file could not be loaded
    uint8_t inUse;
    uint8_t borrowed;        // texture is a substitute, never freed through here
    uint8_t internalGroup;   // its group's pages always load on demand
};

// Record pointers; records never move, so a pointer stays valid until the
// table is cleared.
struct TextureTable {
    int32_t length;
    TextureTableEntry** items;
};
extern TextureTable tex_textures;
extern int32_t tex_numb;

// Texture id of each page of the texture chunk, by chunk index.
extern int32_t* g_ZTTextures;
extern int32_t g_NumZTTextures;

// Texture debug-message level: 1 reports group pages, 2 every texture.
extern int32_t g_TextureDebugMessages;

// A page entry that scripts may hand over by address: one of the game data's.
bool GR_Texture_IsPageEntry(const void* p);
// A page entry of the game data that names a page of its texture chunk.
bool GR_Texture_NamesGamePage(const ZTTPageEntry* entry);

int AllocTexture();
int GR_Texture_Create_Empty(int width, int height, bool renderTarget, bool special, int formatType);
// A texture made from an encoded image (the file forms) keeps the bytes it is
// given and frees them with itself, except bytes inside the game data or the
// rom disk, which live as long as the program: this tells which it frees.
bool GR_Texture_FreesEncoded(const void* data);
int GR_Texture_Create_From_File(const void* data, uint32_t length);
int GR_Texture_Add(Texture* texture, int width, int height);
int GR_Texture_Create_And_Fill(int width, int height, const void* data, uint32_t length);
// The texture chunk's creator; data null for a page kept in an external file.
int GR_Texture_Create(const void* data, uint32_t length, bool ignored, bool scalable);
int GR_Texture_Create_Bytes(int width, int height, const uint8_t* bytes);
// A texture of a bitmap's words; -1 for no bitmap.
int GR_Texture_Create_Direct(CBitmap32* bitmap);
// A texture of an image converted as the opaque bitmap constructor does,
// with its two clean-up options; -1 for no image.
int GR_Texture_Create_Bitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges);

bool GR_Texture_Exists(int id, bool countUnloaded, bool load, bool synchronous, bool wholeGroup);
TextureTableEntry* GR_Texture_Get(int id, bool countUnloaded, bool load, bool synchronous, bool wholeGroup);
TextureTableEntry* GR_Texture_Get_NoLoad(int id);
Texture* GR_Texture_Get_Surface(int id);
float GR_Texture_Get_Width(int id);
float GR_Texture_Get_Height(int id);
// The entry holds a texture that is its own (not a borrowed substitute).
inline bool HasOwnTexture(const TextureTableEntry* e) { return e->texture != nullptr && e->borrowed == 0; }

void GR_Texture_Free(int id);
bool GR_Texture_Fill(int id, const uint32_t* words);
void GR_Texture_Preload(int id);
void GR_Texture_Set_Priority(int id, int priority);
void GR_Texture_Set(int id);
void GR_Refresh_Texture_Status(int id);
namespace Graphics {
void TextureFlush(bool all);
}
void GR_Texture_Init();
void GR_Texture_End();
void FINALIZE_Graphics_Texture();

// The console lines of a texture made resident or flushed.
void TextureDebugReady(Texture* texture);
void TextureDebugFlushed(Texture* texture);
