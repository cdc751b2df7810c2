// Drawing particle systems: the fourteen built-in shapes, the textures
// they draw with, and the depth-ordered drawing of rooms without layers.
#pragma once

#include <cstdint>

class Texture;
struct EmbeddedImage;
struct RParticleSystem;

constexpr int PARTICLE_SHAPES = 14;
constexpr int PARTICLE_TEXTURES = 16;
constexpr int PARTICLE_FLAT_TEXTURE = 14;  // entry of g_ParticleTextures

extern EmbeddedImage* g_ParticleImages[PARTICLE_SHAPES];
extern Texture* g_ParticleTextures[PARTICLE_TEXTURES];
extern Texture* g_pFlatTexture;
extern Texture* g_MouseCursor;

// Once per game-data load: the shapes' embedded images, found by substring.
void Part_SetupEmbeddedImages();
// Once at start-up: the shape, cursor and flat textures.
void Part_CreateTextures();
// Frees the textures Part_CreateTextures made.
void Part_FreeTextures();

// Draws particles first, first + step, ... up to end (excluded).
void DrawParticles(RParticleSystem* system, int first, int end, int step);
void ParticleSystem_Draw(int system);
void ParticleSystem_AutoDraw(int system);

// Rooms without layers: -1e9 when no system is drawn automatically.
float ParticleSystem_LargestDepth();
float ParticleSystem_NextDepth(float depth);
void ParticleSystem_DrawDepth(float depth);
