// Embedded images: named images of the game data that the engine itself
// draws (particle shapes, and the fallback texture shown in place of pages
// that are still loading).
#pragma once

#include <cstdint>

struct ZTTPageEntry;

struct EmbeddedImage {
    const char* name;     // in the game data
    ZTTPageEntry* entry;  // in the game data
};

extern EmbeddedImage* g_EmbeddedImages;
extern int32_t g_NumEmbeddedImages;
// The image drawn while a texture is not loaded yet, or null.
extern EmbeddedImage* g_pFallbackTexture;

// The "EMBI" reader; false for a version other than 1 (nothing read) or a
// chunk whose names or page entries do not lie in the game data.
bool EmbeddedImages_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// The first image whose name contains the pattern (substring) or equals it; null for a null pattern.
EmbeddedImage* EmbeddedImage_Find(const char* pattern, bool substring);
// Run once every chunk is read.
void SetupFallbackTexture();

void FINALIZE_Graphics_EmbeddedImage();
