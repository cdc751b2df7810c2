// The graphics device: start and end, the frame, the drawing region, the
// viewport, the 2D view and the room extents used to cull, clearing, and the
// capabilities the context reports.
#pragma once

#include <cstdint>

class Texture;
class CDS_Map;
struct TextureTableEntry;

extern bool g_GraphicsInitialised;   // most entry points do nothing before it
extern int32_t region_width, region_height;
extern int32_t g_ViewPortX, g_ViewPortY, g_ViewPortW, g_ViewPortH;
extern int32_t old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h;
extern float g_ViewAreaX, g_ViewAreaY, g_ViewAreaW, g_ViewAreaH, g_ViewAreaA;
extern float g_roomExtents[4];        // left, top, right, bottom
extern float g_transRoomExtents[4];   // the same in the world transform's space
extern bool g_transRoomExtentsDirty;
extern bool g_ProjIsOrtho;
extern float g_ProjNear, g_ProjFar;
extern int32_t g_RenderTargetActive;  // 1 on the window, -1 on a surface
extern int32_t g_DisplayWidth, g_DisplayHeight;
extern int32_t g_DeviceWidth, g_DeviceHeight;
// The window's content size as last set.
extern int32_t g_WindowWidth, g_WindowHeight;
extern int32_t g_CurrFBOWidth, g_CurrFBOHeight;
extern int32_t g_SolidWhiteTexture;   // 1 x 1 opaque white, for untextured drawing
extern TextureTableEntry* g_SolidWhiteTexturePtr;
extern bool begin_end;                // a scene is open
extern int32_t g_SceneBegin;
extern int32_t FrameToggle;
extern bool g_fFlip;                  // the frame is to be presented
extern bool g_Sync;
extern uint32_t g_LastColour;
extern bool g_bManualClear;
extern int32_t g_LastVerts;
extern int32_t g_NumClears;

// Capabilities.
extern int32_t g_GLVersionMajor, g_GLVersionMinor;
extern bool g_SupportVBOs;
extern bool g_Support24bitDepth;
extern bool g_SupportPackedDepthStencil;
extern bool g_SupportSeparate8bitStencil;
extern bool g_SupportLODBiasExt;
extern float g_MaxLODBias;
extern char g_GLSLVersionString[64];
extern int32_t g_UsingGL2;            // 1: the programmable pipeline is in use
extern bool g_IsGLES;
extern bool g_InterpolatePixels;      // screen flag bit 3
extern bool g_KeepAspectRatio;        // screen flag bit 4

enum eClearFlags : int {
    eClear_Colour = 1,
    eClear_DepthStencil = 2,
    eClear_All = 7,
};

// --- device life
// Starts the device on the context the shell made current. False when no
// OpenGL context can be used.
bool GR_D3D_Init(void* window, int width, int height, int flags);
void GR_D3D_Reset();
void GR_D3D_PartialReset();
void GR_D3D_End();
void GetOpenGLInfo();
void AddGraphicsInfo(CDS_Map* map);
bool CheckGLVersion(int major, int minor);
bool HasExtension(const char* list, const char* name);
void InitOGLResources();
void InvalidateOGLResources();
void DeleteOGLResources();
void FINALIZE_Graphics_Display();
void _CreateBlankTexture();
void _DestroyBlankTexture();
void DisplayReset();
void ExitFullScreen();

// --- frames
bool GR_D3D_Start_Frame();
void GR_D3D_Finish_Frame(bool present);
void GR_D3D_Refresh();

// --- region, viewport and view
void GR_D3D_Set_Region(int width, int height);
void GR_D3D_Get_Region(int& width, int& height);
void GR_D3D_Set_View_Port(int x, int y, int w, int h);
void GR_D3D_Set_View_Area(float x, float y, float w, float h, float angle);
void SetViewExtents(float x, float y, float w, float h, float angle);
// The transformed room extents must be recomputed.
void DirtyRoomExtents();
void UpdateTransRoomExtents();

// --- pixels and input
// The pixel at (x, y), y from the top, as 0xAABBGGRR; 0 when none is read.
uint32_t GR_D3D_GetPixel(int x, int y);
void GLError(const char* tag);
int Graphics_DisplayWidth();
int Graphics_DisplayHeight();
int DisplayGetMouseX();
int DisplayGetMouseY();
void DisplaySetMouse(int x, int y);

namespace Graphics {
bool OpenWindow(void* window, int width, int height, int flags);
bool ShadersSupported();
void Init();
void EndInit();
void UpdateWindowSize();
void Quit();
bool GraphicsReset();
void SetMultiSample(int samples);
// The multisampling levels the display offers (display_aa).
extern int32_t m_MultisampleAvail;
void PickResolution(int width, int height);
bool CheckDoFrameFirst();
int64_t GetTimerFreq();
int64_t GetTimer();
int64_t GetTiming();
void DrawNumber();
void DrawChar();
void SetVSync(bool on);
void SceneBegin();
void SceneEnd();
void Flip();
void SetViewPort(int x, int y, int w, int h);
void Clear(uint32_t colour, float depth, int stencil, int flags);
// The rectangle of the bound framebuffer at (x, y), y from its top (the
// window's, or a bound surface's), rows top first, 0 where it leaves the
// framebuffer; the caller frees it through the memory manager. Null for
// a width or height of 0 or less, or past the 32-bit length.
uint8_t* GrabScreenRect(int, int, int x, int y, int* w, int* h);
void DrawQuad(Texture* texture, float x1, float y1, float x2, float y2, float u1, float v1, float u2, float v2,
              uint32_t colour);
}  // namespace Graphics
