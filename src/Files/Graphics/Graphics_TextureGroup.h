// Texture groups: named sets of texture pages loaded, prefetched and unloaded
// together, whose pages may live in files beside the game data. Each group
// keeps loaded, fetched and failed marks that follow its pages' state.
#pragma once

#include <cstdint>

// Pages of groups whose name starts with this are loaded on demand and left
// out of the debug display.
constexpr char TEXTURE_GROUP_INTERNAL_PREFIX[] = "__ZT__";

struct TextureGroupInfo {
    const char* name;       // in the game data
    const char* folder;     // of the page files; null or empty for none
    const char* extension;  // of the page files, dot included
    int32_t loadType;       // 0 pages inside the game data; 1 a needed page loads the whole group
    uint8_t loaded;         // every page has its own texture
    uint8_t fetched;        // every page is also resident on the GPU
    uint8_t loadFailed;     // a page could not be loaded
    int32_t textureCount;
    int32_t spriteCount;
    int32_t spineCount;
    int32_t fontCount;
    int32_t tilesetCount;
    // Texture ids: the group's pages as the data file lists them, then the
    // atlas pages of its skeleton sprites. Owned.
    int32_t* textures;
    // Leading entries of textures that came from the data file (remapped
    // from chunk indices to texture ids once the texture chunk is read).
    int32_t fileTextureCount;
    const int32_t* sprites;   // the resource lists, in the game data
    const int32_t* spines;
    const int32_t* fonts;
    const int32_t* tilesets;
};

extern TextureGroupInfo* g_TextureGroupInfo;
extern int32_t g_NumTextureGroupInfo;

// Group status values.
enum eTextureGroupStatus : int32_t {
    eTextureGroupStatus_Unknown = -1,
    eTextureGroupStatus_Unloaded = 0,
    eTextureGroupStatus_Loading = 1,
    eTextureGroupStatus_Loaded = 2,
    eTextureGroupStatus_Fetched = 3,
};

// The "TGIN" reader; false for a version above 1 (no groups) or a chunk
// whose records, texts or lists do not lie in the game data.
bool TextureGroupInfo_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// Called by the texture chunk's reader once every page is registered.
void TextureGroupInfo_RemapIndices();
void TextureGroupInfo_UpdateTextureGroupIDs();

TextureGroupInfo* TextureGroupInfo_GetFromIndex(int index);
// The first group of that exact name (its index through outIndex), or null.
TextureGroupInfo* TextureGroupInfo_Find(const char* name, int* outIndex = nullptr);
// The first group whose pages include the texture id, or null.
TextureGroupInfo* TextureGroupInfo_FindTex(int textureId);
bool TextureGroupInfo_IsInternal(const TextureGroupInfo* group);
// Recomputes the group's marks from its pages; invalid indices do nothing.
void TextureGroupInfo_RefreshTextureState(int group);
int TextureGroupInfo_GetStatus(int group);
// The group table of the performance overlay.
void TextureGroupInfo_DrawDebugDisplay();

// Drops every group (the game data they point into is going).
void FINALIZE_Graphics_TextureGroup();
