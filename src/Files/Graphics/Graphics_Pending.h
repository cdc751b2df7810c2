// Globals and calls of rendering units not built yet: the graphics device
// and GPU textures. Their definitions in Graphics_Pending.cpp are weak
// placeholders; the unit that takes one over deletes it from both files.
#pragma once

#include <cstdint>

class Texture;

// --- graphics device
extern bool g_GraphicsInitialised;   // set when the window is opened
extern int32_t g_UsingGL2;           // 1: the programmable pipeline is in use
extern bool g_SupportVBOs;
extern int32_t g_RenderTargetActive; // 1 drawing to the window, -1 to a surface
extern bool g_ProjIsOrtho;
extern float g_ProjNear;
extern float g_ProjFar;
extern float GR_Depth;               // z of 2D drawing
extern bool g_InterpolatePixels;     // option: linear texture filtering
// The view's transformed room extents must be recomputed.
void DirtyRoomExtents();

// --- GPU textures
extern Texture* _pLastTexture[8];    // the texture recorded as bound on each stage
extern bool g_ForceTextureSet;       // bind even when the stage records the texture
extern int32_t g_TexParamUpdateID;   // advanced whenever a sampler state is sent
namespace Graphics {
// Binds a texture (null: the blank one) to one of 8 stages.
void SetTexture(int stage, Texture* texture);
void SetTextureBlending(bool on);
}  // namespace Graphics
// Brings the texture bound on the stage up to the stage's sampler values.
void UpdateCurrentTextureSettings(int stage);
