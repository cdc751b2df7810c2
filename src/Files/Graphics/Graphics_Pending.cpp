// Placeholders for units not built yet (see Graphics_Pending.h).
#include "Files/Graphics/Graphics_Pending.h"

#define PENDING __attribute__((weak))

PENDING bool g_GraphicsInitialised = false;
PENDING int32_t g_UsingGL2 = 1;
PENDING bool g_SupportVBOs = true;
PENDING int32_t g_RenderTargetActive = 1;
PENDING bool g_ProjIsOrtho = false;
PENDING float g_ProjNear = 0.0f;
PENDING float g_ProjFar = 0.0f;
PENDING float GR_Depth = 0.0f;
PENDING bool g_InterpolatePixels = false;
PENDING void DirtyRoomExtents() {}

PENDING Texture* _pLastTexture[8] = {};
PENDING bool g_ForceTextureSet = false;
PENDING int32_t g_TexParamUpdateID = 0;
PENDING void Graphics::SetTexture(int, Texture*) {}
PENDING void Graphics::SetTextureBlending(bool) {}
PENDING void UpdateCurrentTextureSettings(int) {}
