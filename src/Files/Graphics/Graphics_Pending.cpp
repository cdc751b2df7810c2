// Placeholders for units not built yet (see Graphics_Pending.h).
#include "Files/Graphics/Graphics_Pending.h"

#include "Files/Graphics/Graphics_Display.h"

#define PENDING __attribute__((weak))

PENDING bool g_createsurfacedepthbuffers = true;
PENDING void _SetupRenderTargetFBO(Texture*, int, int) {}
PENDING bool IsBoundAsRenderTarget(const Texture*) { return false; }
PENDING void GR_Surface_FreeAll() {}
PENDING bool GR_Surface_CurrentTargetSize(int*, int*, int*, int*) { return false; }

PENDING bool TextureLoadManager_AutoLoad() { return true; }
PENDING void TextureLoadManager_LoadOnDemand(int, bool, bool) {}
PENDING int TextureLoadManager_PlaceholderTexture() { return -1; }
PENDING int FallbackTexture_TextureId() { return -1; }
PENDING TextureGroupInfo* TextureGroupInfo_FindTex(int) { return nullptr; }
PENDING const char* TextureGroupInfo_GetName(const TextureGroupInfo*) { return ""; }
PENDING void TextureGroupInfo_RefreshTextureState(int) {}
PENDING void TextureGroupInfo_ClearLoaded(int) {}

PENDING bool Camera_ActiveIs2D() { return true; }

PENDING bool MemoryInRomDisk(const void*) { return false; }

PENDING void InvalidateFrozenVBs() {}

PENDING void CreateOpenGLContext() {}
PENDING void GraphicsResetM() {}
// Without the shell's window the back buffer is the window.
PENDING int GR_Window_Get_Height() { return g_DeviceHeight; }
PENDING void GLUploadPVRTTexture(int, int, const void*) {}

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
