// Calls of units the renderer uses that are not built yet: the texture load
// manager with texture groups and the fallback texture, and frozen vertex
// buffers.
// Their definitions in Graphics_Pending.cpp are weak placeholders; the unit
// that takes one over deletes it from both files.
#pragma once

#include <cstdint>

class Texture;
struct TextureGroupInfo;

// --- texture load manager, texture groups and the fallback texture
// On-demand loading of textures that are needed but not loaded (on by default).
bool TextureLoadManager_AutoLoad();
// Starts (or, synchronously, completes) the load of a texture-table entry
// that has no texture of its own.
void TextureLoadManager_LoadOnDemand(int id, bool synchronous, bool wholeGroup);
// Texture id of the placeholder sprite's first frame, or -1.
int TextureLoadManager_PlaceholderTexture();
// Texture id of the fallback texture, or -1.
int FallbackTexture_TextureId();
TextureGroupInfo* TextureGroupInfo_FindTex(int textureId);
const char* TextureGroupInfo_GetName(const TextureGroupInfo* group);
void TextureGroupInfo_RefreshTextureState(int group);
void TextureGroupInfo_ClearLoaded(int group);
// The texture-group display on the performance overlay.
void TextureGroupInfo_DrawDebugDisplay();

// --- frozen vertex buffers
void InvalidateFrozenVBs();
