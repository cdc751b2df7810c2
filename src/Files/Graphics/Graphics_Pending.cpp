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

// Text state, measuring and drawing (the font unit).
#include "Files/Graphics/Graphics_Text.h"
namespace {
int s_textFont = -1;
int s_textHAlign = 0;
int s_textVAlign = 0;
int KnownAlignment(int align) { return align == 1 || align == 2 ? align : 0; }
}  // namespace
PENDING void GR_Text_Set_Font(int) { s_textFont = -1; }
PENDING int GR_Text_Get_Font() { return s_textFont; }
PENDING void GR_Text_Set_HAlign(int align) { s_textHAlign = KnownAlignment(align); }
PENDING int GR_Text_Get_HAlign() { return s_textHAlign; }
PENDING void GR_Text_Set_VAlign(int align) { s_textVAlign = KnownAlignment(align); }
PENDING int GR_Text_Get_VAlign() { return s_textVAlign; }
PENDING int GR_Text_Width(const char*, int, int) { return 0; }
PENDING int GR_Text_Height(const char*, int, int) { return 0; }
PENDING void GR_Text_Draw(float, float, const char*, int, int) {}
PENDING void GR_Text_Draw_Transformed(float, float, const char*, int, int, float, float, float) {}
PENDING void GR_Text_Draw_Color(float, float, const char*, int, int, uint32_t, uint32_t, uint32_t, uint32_t, float) {}
PENDING void GR_Text_Draw_Transformed_Color(float, float, const char*, int, int, float, float, float, uint32_t,
                                            uint32_t, uint32_t, uint32_t, float)
{
}
