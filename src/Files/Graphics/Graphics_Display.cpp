/*
 * Brings the graphics device up and down, brackets frames, and holds the region, viewport, 2D view
 * and culling extents in globals. GR_D3D_Init opens the window first and then resets textures,
 * states, viewport and view on top of it; GR_D3D_End lets go of resources before Graphics::Quit. A
 * change of region or view area runs through Set2DView, which refreshes the room extents and hands
 * new matrices to Graphics. Those extents are carried into the world transform's space only on
 * demand, behind a dirty flag. The end of the file holds Graphics functions that have little or
 * nothing to do on this platform.
 */
#include "Files/Graphics/Graphics_Display.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Debug/Profiler.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "macos/Mac_Window.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "host/host_gl.h"
#include "Files/Graphics/Graphics_Surface.h"

bool g_GraphicsInitialised = false;
int32_t region_width = 640, region_height = 480;
int32_t g_ViewPortX = -1, g_ViewPortY = -1, g_ViewPortW = -1, g_ViewPortH = -1;
int32_t old_view_port_x = -1, old_view_port_y = -1, old_view_port_w = -1, old_view_port_h = -1;
float g_ViewAreaX = 0, g_ViewAreaY = 0, g_ViewAreaW = 0, g_ViewAreaH = 0, g_ViewAreaA = 0;
float g_roomExtents[4] = {};
float g_transRoomExtents[4] = {};
// Starts true so the first UpdateTransRoomExtents computes the box instead of leaving it at all
// zeros.
bool g_transRoomExtentsDirty = true;
bool g_ProjIsOrtho = false;
float g_ProjNear = 0.0f, g_ProjFar = 0.0f;
int32_t g_RenderTargetActive = 1;
int32_t g_DisplayWidth = 1024, g_DisplayHeight = 768;
int32_t g_DeviceWidth = 0, g_DeviceHeight = 0;
int32_t g_WindowWidth = 0, g_WindowHeight = 0;
int32_t g_CurrFBOWidth = 0, g_CurrFBOHeight = 0;
// -1 means no texture has been made; 0 counts as a real index, hence the >= 0 tests on it.
int32_t g_SolidWhiteTexture = -1;
TextureTableEntry* g_SolidWhiteTexturePtr = nullptr;
bool begin_end = false;
int32_t g_SceneBegin = 0;
int32_t FrameToggle = 0;
bool g_fFlip = false;
bool g_Sync = false;
uint32_t g_LastColour = 0;
bool g_bManualClear = false;
int32_t g_LastVerts = 0;
int32_t g_NumClears = 0;

int32_t g_GLVersionMajor = 1, g_GLVersionMinor = 0;
bool g_SupportVBOs = true;
bool g_Support24bitDepth = true;
bool g_SupportPackedDepthStencil = true;
bool g_SupportSeparate8bitStencil = false;
bool g_SupportLODBiasExt = false;
float g_MaxLODBias = 4.0f;
char g_GLSLVersionString[64] = "0";
int32_t g_UsingGL2 = 1;
bool g_IsGLES = false;
bool g_InterpolatePixels = false;
bool g_KeepAspectRatio = false;

namespace {

// The 2D view of a room area: view area, room extents, view and projection.
void Set2DView(float x, float y, float w, float h, float angle)
{
    g_ViewAreaX = x, g_ViewAreaY = y, g_ViewAreaW = w, g_ViewAreaH = h, g_ViewAreaA = angle;
    SetViewExtents(x, y, w, h, angle);
    ztMatrix view, projection;
    Build2DView(view, projection, x, y, w, h, angle);
    // The near and far values are only recorded: Build2DView is not given them, so changing them
    // here leaves the projection built above as it is.
    g_ProjIsOrtho = true;
    g_ProjNear = 1.0f;
    g_ProjFar = 32000.0f;
    Graphics::SetMatrices(nullptr, view.m, projection.m);
}

// Cuts each side on its own, without keeping the aspect ratio: 2000 x 500 on a 1024 x 768 display
// becomes 1024 x 500. There is no lower bound, so zero and negative sizes pass through.
void ClampToDisplay(int& width, int& height)
{
    if (width > g_DisplayWidth) width = g_DisplayWidth;
    if (height > g_DisplayHeight) height = g_DisplayHeight;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device life

bool GR_D3D_Init(void* window, int width, int height, int flags)
{
    // Clamped before use, so the region and the window are asked for at the same size. The region
    // keeps the new size even when the window fails to open.
    ClampToDisplay(width, height);
    region_width = width;
    region_height = height;
    if (!Graphics::OpenWindow(window, width, height, flags)) return false;
    ztMatrix identity;
    identity.SetIdentity();
    Graphics::SetMatrix(eMatrix_World, identity.m);
    GR_Texture_Init();
    g_States.Reset();
    GR_D3D_Settings_Init();
    Graphics::Clear(0, 1.0f, 0, eClear_All);
    // Viewport and view take the device size, which OpenWindow may have settled differently from
    // the requested region.
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    Set2DView(0, 0, float(g_DeviceWidth), float(g_DeviceHeight), 0);
    Graphics::Init();
    _CreateBlankTexture();
    return true;
}

void GR_D3D_Reset()
{
    GR_Surface_FreeAll();
    Graphics::GraphicsReset();
    Graphics::Clear(0, 1.0f, 0, eClear_All);
    if (g_isVarnel) {
        g_States.Force();
        Graphics::Flush();
    } else {
        GR_D3D_Settings_Init();
    }
}

void GR_D3D_PartialReset() { Graphics::UpdateWindowSize(); }

void GR_D3D_End()
{
    // Also puts the index back to -1, so a later GR_D3D_Init creates a new white texture instead
    // of keeping a freed one.
    _DestroyBlankTexture();
    GR_Surface_FreeAll();
    InvalidateFrozenVBs();
    FreeAllVertexData();
    Graphics::Quit();
}

void FINALIZE_Graphics_Display()
{
    // A device that never opened (no context) has nothing to release.
    if (!g_GraphicsInitialised) return;
    InvalidateOGLResources();
    DeleteOGLResources();
}

void _CreateBlankTexture()
{
    // A repeated call keeps the existing texture; creating another would lose the only index by
    // which the first can be freed.
    if (g_SolidWhiteTexture >= 0) return;
    const uint32_t white = 0xFFFFFFFF;
    g_SolidWhiteTexture = GR_Texture_Create_And_Fill(1, 1, &white, 4);
    g_SolidWhiteTexturePtr = GR_Texture_Get_NoLoad(g_SolidWhiteTexture);
}

void _DestroyBlankTexture()
{
    if (g_SolidWhiteTexture >= 0) GR_Texture_Free(g_SolidWhiteTexture);
    g_SolidWhiteTexture = -1;
    g_SolidWhiteTexturePtr = nullptr;
}

bool CheckGLVersion(int major, int minor)
{
    // The minor number counts only when the majors are equal: 3.1 satisfies a request for 2.9 but
    // not one for 3.2.
    return g_GLVersionMajor > major || (g_GLVersionMajor == major && g_GLVersionMinor >= minor);
}

bool HasExtension(const char* list, const char* name)
{
    return list != nullptr && name != nullptr && std::strstr(list, name) != nullptr;
}

void DisplayReset() {}
void ExitFullScreen() {}

// ---------------------------------------------------------------------------
// Frames

bool GR_D3D_Start_Frame()
{
    if (!g_GraphicsInitialised) return false;
    if (g_bProfile) g_Profiler.Push(ePRF_Engine, ePRF_StartFrame);
    Graphics::SceneBegin();
    if (g_bProfile) g_Profiler.Pop();
    return true;
}

void GR_D3D_Finish_Frame(bool present)
{
    if (g_bProfile) g_Profiler.Push(ePRF_Engine, ePRF_EndFrame);
    Graphics::SceneEnd();
    if (g_bProfile) g_Profiler.Pop();
    // The scene is closed either way; without presenting, ms_TimingOverflow keeps the value of the
    // last presented frame.
    if (!present) return;
    const int64_t before = Timing_Time();
    Graphics::Flip();
    GraphicsPerf::ms_TimingOverflow = Timing_Time() - before;
}

void GR_D3D_Refresh()
{
    Graphics::SceneBegin();
    Graphics::SceneEnd();
    Graphics::Flip();
}

// ---------------------------------------------------------------------------
// Region, viewport and view

void GR_D3D_Set_Region(int width, int height)
{
    ClampToDisplay(width, height);
    // Compared after clamping, so asking for 1920 x 1080 when the region already fills a 1024 x
    // 768 display changes nothing.
    if (width == region_width && height == region_height) return;
    region_width = width;
    region_height = height;
    if (g_GraphicsInitialised) {
        Graphics::Flush();
        GR_D3D_Set_View_Port(0, 0, width, height);
    }
    // Done even without a device, so the view area and extents always follow the region.
    Set2DView(0, 0, float(width), float(height), 0);
}

void GR_D3D_Get_Region(int& width, int& height)
{
    width = region_width;
    height = region_height;
}

void GR_D3D_Set_View_Port(int x, int y, int w, int h)
{
    if (!g_GraphicsInitialised) return;
    // Pending drawing goes out first, while the viewport it was queued under still holds.
    Graphics::Flush();
    g_ViewPortX = x, g_ViewPortY = y, g_ViewPortW = w, g_ViewPortH = h;
    Graphics::SetViewPort(x, y, w, h);
}

void GR_D3D_Set_View_Area(float x, float y, float w, float h, float angle) { Set2DView(x, y, w, h, angle); }

void SetViewExtents(float x, float y, float w, float h, float angle)
{
    // A practically unrotated view is widened by just under one unit per side: 0, 0, 640, 480
    // gives -0.999 to 640.999 across and -0.999 to 480.999 down.
    if (std::fabs(angle) < 0.001f) {
        g_roomExtents[0] = x - 0.999f;
        g_roomExtents[1] = y - 0.999f;
        g_roomExtents[2] = x + w + 0.999f;
        g_roomExtents[3] = y + h + 0.999f;
    } else {
        // The upright box around the rotated view, sharing its centre. The absolute values make it
        // the same for every quadrant. A 640 x 480 view at 0, 0 turned 90 degrees has W = 480 and
        // H = 640, so it spans 80 to 560 across and -80 to 560 down.
        const float s = std::fabs(std::sin(angle * ZT_DEG_TO_RAD)), c = std::fabs(std::cos(angle * ZT_DEG_TO_RAD));
        const float W = s * h + c * w, H = c * h + s * w;
        g_roomExtents[0] = x + (w - W) * 0.5f;
        g_roomExtents[2] = x + (w + W) * 0.5f;
        g_roomExtents[1] = y + (h - H) * 0.5f;
        g_roomExtents[3] = y + (h + H) * 0.5f;
    }
    DirtyRoomExtents();
}

void DirtyRoomExtents() { g_transRoomExtentsDirty = true; }

// Takes the room extents back through the inverse world matrix, so they can be compared with
// untransformed coordinates. Whoever changes the world matrix must call DirtyRoomExtents, or the
// old box stays in use.
void UpdateTransRoomExtents()
{
    if (!g_transRoomExtentsDirty) return;
    ztMatrix inverse;
    Graphics::GetMatrix(eMatrix_World, inverse.m);
    inverse.Invert();
    const float xs[2] = {g_roomExtents[0], g_roomExtents[2]}, ys[2] = {g_roomExtents[1], g_roomExtents[3]};
    // Bit 0 of i picks left or right, bit 1 top or bottom. All four corners are needed because
    // under a rotation any of them can become an extreme.
    for (int i = 0; i < 4; ++i) {
        const float x = xs[i & 1], y = ys[i >> 1];
        // Vectors are rows here, so the translation sits in row 3. With a world shift of 100 in x,
        // a left edge of -0.999 becomes -100.999 and truncates to -100.
        const float tx = std::trunc(x * inverse(0, 0) + y * inverse(1, 0) + inverse(3, 0));
        const float ty = std::trunc(x * inverse(0, 1) + y * inverse(1, 1) + inverse(3, 1));
        // The first corner overwrites all four bounds, so nothing of the previous box survives
        // into the new one.
        if (i == 0 || tx < g_transRoomExtents[0]) g_transRoomExtents[0] = tx;
        if (i == 0 || ty < g_transRoomExtents[1]) g_transRoomExtents[1] = ty;
        if (i == 0 || tx > g_transRoomExtents[2]) g_transRoomExtents[2] = tx;
        if (i == 0 || ty > g_transRoomExtents[3]) g_transRoomExtents[3] = ty;
    }
    g_transRoomExtentsDirty = false;
}

// ---------------------------------------------------------------------------
// Pixels and input

uint32_t GR_D3D_GetPixel(int x, int y)
{
    if (!g_GraphicsInitialised) return 0;
    int w = 1, h = 1;
    uint8_t* block = Graphics::GrabScreenRect(0, 0, x, y, &w, &h);
    // A failed read returns 0, which a caller cannot tell from a pixel whose four bytes are all
    // zero.
    if (block == nullptr) return 0;
    const uint32_t pixel =
        uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
    // The block belongs to this function, and its bytes must be copied out before it is freed.
    MemoryManager::Free(block);
    return pixel;
}

void GLError(const char* tag)
{
    // Without a loaded GetError this counts as no error. OpenGL hands out and clears one error
    // flag per call, so one call here reports at most one.
    const uint32_t error = gl.GetError != nullptr ? gl.GetError() : zgl::NO_ERROR;
    if (error != zgl::NO_ERROR) dbg_csol->Output("OpenGL Error: %s  -  0x%04X\n", tag, error);
}

int Graphics_DisplayWidth() { return g_DisplayWidth; }
int Graphics_DisplayHeight() { return g_DisplayHeight; }
int DisplayGetMouseX() { return g_MouseX; }
int DisplayGetMouseY() { return g_MouseY; }
void DisplaySetMouse(int x, int y) { Host_GL_WarpMouse(x, y); }

// ---------------------------------------------------------------------------
// The stubs of this platform

bool Graphics::ShadersSupported() { return g_UsingGL2 == 1; }
void Graphics::Init()
{
    GraphicsPerf::Init();
    // Drawing begins on the window, so the current framebuffer size starts as the device size.
    g_CurrFBOWidth = g_DeviceWidth;
    g_CurrFBOHeight = g_DeviceHeight;
}
void Graphics::EndInit() {}
void Graphics::UpdateWindowSize() {}
void Graphics::Quit() {}
bool Graphics::GraphicsReset()
{
    GraphicsResetM();
    return true;
}
// The context is made without multisampling: no level is offered.
int32_t Graphics::m_MultisampleAvail = 0;
void Graphics::SetMultiSample(int) {}
void Graphics::PickResolution(int, int) {}
bool Graphics::CheckDoFrameFirst() { return false; }
// This and the two timers below return 0, so the frequency must not be used as a divisor; frame
// timing above uses Timing_Time instead.
int64_t Graphics::GetTimerFreq() { return 0; }
int64_t Graphics::GetTimer() { return 0; }
int64_t Graphics::GetTiming() { return 0; }
void Graphics::DrawNumber() {}
void Graphics::DrawChar() {}
// Only records the wish in g_Sync; no call to the context is made here.
void Graphics::SetVSync(bool on) { g_Sync = on; }
