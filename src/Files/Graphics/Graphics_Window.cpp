// Window view slots, window settings and window/room/GUI conversions.
#include "Files/Graphics/Graphics_Window.h"

#include <cmath>
#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Window.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"

SWindowView _views[MAX_WINDOW_VIEWS];
int32_t _views_count = 0;

int32_t g_WindowMinWidth = -1, g_WindowMaxWidth = -1, g_WindowMinHeight = -1, g_WindowMaxHeight = -1;
int32_t wind_regionwidth = 640, wind_regionheight = 480;
uint32_t g_OutsideViewColour = 0xFF000000;
bool g_DontMoveWindow = false;
bool g_AppSurfaceEnabled = true;
bool g_bUsingAppSurface = true;

namespace {

// Defined for every float: a window without area or a degenerate camera gives NaN or values
// past the int range, which answer 0 and the range's nearest end.
int Truncate(float f)
{
    if (f != f) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f < -2147483648.0f) return INT32_MIN;
    return int(f);
}
// Nearest, halves to even (the default rounding mode).
int Round(float f) { return Truncate(std::nearbyint(f)); }

// The application surface fitted into the window keeping its aspect: the
// bars above and below it (tall) or beside it, the margin one bar takes and
// the picture's extent across the bars. Worked out in integers: the float
// quotients of the sizes land a margin a pixel short of where the picture
// is drawn for some sizes (1800 x 1000 in 1440 x 900: 49 for 50). A surface
// without area has no bars.
struct Fitted {
    bool tall = false;
    int margin = 0, extent = 0;
};

Fitted FitApplicationSurface()
{
    const int64_t aw = g_ApplicationWidth, ah = g_ApplicationHeight, dw = g_DeviceWidth, dh = g_DeviceHeight;
    if (aw <= 0 || ah <= 0) return {false, 0, g_DeviceWidth};
    if (dh * aw > dw * ah) return {true, int((dh * aw - ah * dw) / (2 * aw)), int(ah * dw / aw)};
    return {false, int((dw * ah - aw * dh) / (2 * ah)), int(aw * dh / ah)};
}

// The picture's place in the window, fractional, as it is drawn
// (PlaceSurfaceOfSize), and the whole margin of its bars, which a position
// outside any room is measured from.
struct Letterbox {
    int offX = 0, offY = 0;
    float left = 0, top = 0, width = 0, height = 0;
};

Letterbox LetterboxOffsets()
{
    Letterbox l;
    l.width = float(g_ClientWidth);
    l.height = float(g_ClientHeight);
    if (!g_KeepAspectRatio || !g_bUsingAppSurface) return l;
    const Fitted f = FitApplicationSurface();
    (f.tall ? l.offY : l.offX) = f.margin;
    const SurfacePlace place = PlaceSurfaceOfSize(float(g_ApplicationWidth), float(g_ApplicationHeight),
                                                  float(g_ClientWidth), float(g_ClientHeight), true);
    l.left = place.left, l.top = place.top, l.width = place.width, l.height = place.height;
    return l;
}

// A float of the picture's place as a whole number of 2^-24 pixels; false
// when it is not one (a place finer than that, or far too large).
bool InFixedPoint(float f, int64_t& out)
{
    const double v = std::ldexp(double(f), 24);
    if (!(std::fabs(v) < 0x1p62) || v != std::trunc(v)) return false;
    out = int64_t(v);
    return true;
}

// A window position to units across the picture, start to start + extent in
// the window being 0 to size / scale: truncate(size / extent / scale x (x - start)).
int AcrossPicture(int x, float start, float extent, int64_t size, float scale, const SDisplayRatio& ratio)
{
    int64_t from = 0, across = 0;
    if (InFixedPoint(start, from) && InFixedPoint(extent, across))
        return DisplayUnscaled(int64_t(x) * (int64_t(1) << 24) - from, size, across, scale, ratio);
    return IO_TruncatedInt(float(size) / extent / scale * (float(x) - start));
}

// Window position to port units on the application surface: the surface
// pixel the picture shows under it, over the display scale.
int PortX(int x, const Letterbox& l)
{
    return AcrossPicture(x, l.left, l.width, g_ApplicationWidth, g_DisplayScaleX, g_DisplayRatioX);
}

int PortY(int y, const Letterbox& l)
{
    return AcrossPicture(y, l.top, l.height, g_ApplicationHeight, g_DisplayScaleY, g_DisplayRatioY);
}

// A window without client area (minimised) shows no view: nothing converts into one.
bool ShowsNothing(const Letterbox& l) { return !(l.width > 0) || !(l.height > 0); }

bool SlotDefined(int index) { return index >= 0 && index < MAX_WINDOW_VIEWS && _views[index].defined; }

// Defined, one of the room's visible views, drawn to the window.
bool Eligible(int index)
{
    if (index >= ROOM_VIEWS || !SlotDefined(index) || Run_Room == nullptr) return false;
    const CViewHV& view = Run_Room->m_Views[index];
    return view.visible && view.surfaceId == -1;
}

bool AnyEligible()
{
    for (int i = 0; i < ROOM_VIEWS; ++i)
        if (Eligible(i)) return true;
    return false;
}

bool SlotHit(int index, int x, int y, int rx, int ry, const Letterbox& l)
{
    const SWindowView& v = _views[index];
    if (g_isVarnel) {
        const int qx = PortX(x, l), qy = PortY(y, l);
        return v.portX <= float(qx) && float(qx) < v.portX + v.portW && v.portY <= float(qy) &&
               float(qy) < v.portY + v.portH;
    }
    return v.areaX <= float(rx) && float(rx) < v.areaX + v.areaW && v.areaY <= float(ry) &&
           float(ry) < v.areaY + v.areaH;
}

}  // namespace

void INITIALIZE_Graphics_Window()
{
    g_AppSurfaceEnabled = true;
    g_bUsingAppSurface = true;
    GR_View_Undefine_All();
}

void GR_View_Undefine_All()
{
    for (SWindowView& v : _views) v.defined = false;
    _views_count = 0;
}

void GR_Window_View_Define(int index, float portX, float portY, float portW, float portH, float areaX, float areaY,
                           float areaW, float areaH, float angle, int surface, int camera)
{
    if (index < 0 || index >= MAX_WINDOW_VIEWS) return;
    SWindowView& v = _views[index];
    if (!v.defined) ++_views_count;
    v = SWindowView{true, areaX, areaY, areaW, areaH, portX, portY, portW, portH, angle, surface, camera};
}

void GR_Window_View_UnDefine(int index)
{
    if (index < 0 || index >= MAX_WINDOW_VIEWS) return;
    if (_views[index].defined) --_views_count;
    _views[index].defined = false;
}

int GR_Window_Get_Region_Width() { return wind_regionwidth; }
int GR_Window_Get_Region_Height() { return wind_regionheight; }

void GR_Window_Set_Min_Width(int width)
{
    g_WindowMinWidth = width;
    GR_Window_Set_Min_WidthM(width);
}

void GR_Window_Set_Max_Width(int width)
{
    g_WindowMaxWidth = width;
    GR_Window_Set_Max_WidthM(width);
}

void GR_Window_Set_Min_Height(int height)
{
    g_WindowMinHeight = height;
    GR_Window_Set_Min_HeightM(height);
}

void GR_Window_Set_Max_Height(int height)
{
    g_WindowMaxHeight = height;
    GR_Window_Set_Max_HeightM(height);
}

void Get_FullScreenOffset(int& left, int& top, int& right, int& bottom)
{
    left = top = 0;
    right = g_DeviceWidth;
    bottom = g_DeviceHeight;
    if (!g_KeepAspectRatio || !g_bUsingAppSurface) return;
    const Fitted f = FitApplicationSurface();
    if (f.tall) {
        top = f.margin;
        bottom = f.margin + f.extent;
    } else {
        left = f.margin;
        right = f.margin + f.extent;
    }
}

void GR_Window_GUI_Convert(int x, int y, int& gx, int& gy)
{
    const int gw = g_GUI_Width < 0 ? g_DeviceWidth : g_GUI_Width;
    const int gh = g_GUI_Height < 0 ? g_DeviceHeight : g_GUI_Height;
    gx = g_DeviceWidth != 0 ? ((x - g_DisplayOffsetX) * gw) / g_DeviceWidth : 0;
    gy = g_DeviceHeight != 0 ? ((y - g_DisplayOffsetY) * gh) / g_DeviceHeight : 0;
}

void GR_Window_View_Convert(int index, int x, int y, int& rx, int& ry)
{
    if (!SlotDefined(index)) return;
    const SWindowView& v = _views[index];
    if (v.portW == 0.0f || v.portH == 0.0f) return;
    const Letterbox l = LetterboxOffsets();
    if (ShowsNothing(l)) return;
    const int px = PortX(x, l) - Truncate(v.portX);
    const int py = PortY(y, l) - Truncate(v.portY);
    rx = px;
    ry = py;
    if (g_isVarnel) {
        CCamera* camera = g_CM.GetCamera(v.camera);
        if (camera == nullptr) return;
        if (camera->IsViewDirty()) camera->BuildView();
        const float nx = float(px) / v.portW * 2.0f - 1.0f, ny = float(py) / v.portH * 2.0f - 1.0f;
        const ztMatrix m = camera->GetInvViewProjMat();
        rx = Truncate(m.m[0] * nx + m.m[4] * ny + m.m[12] + 0.5f);
        ry = Truncate(m.m[1] * nx + m.m[5] * ny + m.m[13] + 0.5f);
        return;
    }
    const float vx = float(px) * v.areaW / v.portW, vy = float(py) * v.areaH / v.portH;
    if (std::fabs(v.angle) < 0.0001f) {
        rx = Round(v.areaX + vx);
        ry = Round(vy + v.areaY);
        return;
    }
    const float hx = v.areaW * 0.5f, hy = v.areaH * 0.5f;
    const float dx = vx - hx, dy = vy - hy;
    const float theta = v.angle * -3.1415927f / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    rx = Round(c * dx + (v.areaX + hx) + s * dy);
    ry = Round(c * dy + (v.areaY + hy - s * dx));
}

void GR_Window_View_Convert_World(int index, float x, float y, int& wx, int& wy)
{
    wx = Round(x);
    wy = Round(y);
    if (!SlotDefined(index)) return;
    const SWindowView& v = _views[index];
    if (v.areaW == 0.0f || v.areaH == 0.0f) return;
    if (g_isVarnel) {
        CCamera* camera = g_CM.GetCamera(v.camera);
        if (camera == nullptr) return;
        const ztMatrix m = camera->GetViewProjMat();
        const float cx = m.m[0] * x + m.m[4] * y + m.m[12];
        const float cy = m.m[1] * x + m.m[5] * y + m.m[13];
        const float cw = m.m[3] * x + m.m[7] * y + m.m[15];
        wx = Truncate((cx / cw * 0.5f + 0.5f) * v.portW + v.portX);
        wy = Truncate((cy / cw * 0.5f + 0.5f) * v.portH + v.portY);
        return;
    }
    const float ux = (x - v.areaX) * v.portW / v.areaW, uy = (y - v.areaY) * v.portH / v.areaH;
    if (std::fabs(double(v.angle)) < 0.01) {
        wx = Round(v.portX + ux);
        wy = Round(uy + v.portY);
        return;
    }
    const float hx = v.portW * 0.5f, hy = v.portH * 0.5f;
    const float dx = ux - hx, dy = uy - hy;
    const float theta = v.angle * 3.1415927f / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    wx = Round(c * dx + (v.portX + hx) + s * dy);
    wy = Round(c * dy + (v.portY + hy - s * dx));
}

int GR_Window_Views_Get_ID(int x, int y)
{
    if (Run_Room == nullptr || !AnyEligible()) return -1;
    const Letterbox l = LetterboxOffsets();
    if (ShowsNothing(l)) return -1;
    for (int i = MAX_WINDOW_VIEWS - 1; i >= 0; --i) {
        if (!Eligible(i)) continue;
        int rx = 0, ry = 0;
        GR_Window_View_Convert(i, x, y, rx, ry);
        if (SlotHit(i, x, y, rx, ry, l)) return i;
    }
    return -1;
}

void GR_Window_Views_Convert(int x, int y, int& rx, int& ry)
{
    const Letterbox l = LetterboxOffsets();
    if (Run_Room == nullptr) {
        rx = x - l.offX;
        ry = y - l.offY;
        return;
    }
    if (ShowsNothing(l)) return;
    if (!AnyEligible()) {
        // The room across the picture, as the surface is.
        const SDisplayRatio whole;
        rx = AcrossPicture(x, l.left, l.width, Run_Room->m_width, whole.scale, whole);
        ry = AcrossPicture(y, l.top, l.height, Run_Room->m_height, whole.scale, whole);
        return;
    }
    for (int i = MAX_WINDOW_VIEWS - 1; i >= 0; --i) {
        if (!Eligible(i)) continue;
        GR_Window_View_Convert(i, x, y, rx, ry);
        if (SlotHit(i, x, y, rx, ry, l)) return;
    }
}

int GR_Window_Mouse_Get_X() { return g_MousePosX[0]; }
int GR_Window_Mouse_Get_Y() { return g_MousePosY[0]; }

// A slot that can't convert answers the raw window position.
int GR_Window_View_Mouse_Get_X(int index)
{
    int x = g_MousePosX[0], y = g_MousePosY[0];
    GR_Window_View_Convert(index, g_MousePosX[0], g_MousePosY[0], x, y);
    return x;
}

int GR_Window_View_Mouse_Get_Y(int index)
{
    int x = g_MousePosX[0], y = g_MousePosY[0];
    GR_Window_View_Convert(index, g_MousePosX[0], g_MousePosY[0], x, y);
    return y;
}

void GR_Window_Views_Mouse_Get_XY(int& x, int& y, int device)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES) {
        x = y = 0;
        return;
    }
    x = g_MousePosX[device];
    y = g_MousePosY[device];
    if (Run_Room == nullptr) return;
    GR_Window_Views_Convert(g_MousePosX[device], g_MousePosY[device], x, y);
}

int GR_Window_Views_Mouse_Get_X(int device)
{
    int x = 0, y = 0;
    GR_Window_Views_Mouse_Get_XY(x, y, device);
    return x;
}

int GR_Window_Views_Mouse_Get_Y(int device)
{
    int x = 0, y = 0;
    GR_Window_Views_Mouse_Get_XY(x, y, device);
    return y;
}

void GR_Window_View_Mouse_Set(int index, int x, int y)
{
    if (index >= MAX_WINDOW_VIEWS || !SlotDefined(index)) return;
    const SWindowView& v = _views[index];
    if (v.areaW == 0.0f || v.areaH == 0.0f) return;
    int wx = 0, wy = 0;
    if (g_isVarnel) {
        GR_Window_View_Convert_World(index, float(x), float(y), wx, wy);
    } else {
        const float ux = (float(x) - v.areaX) * v.portW / v.areaW, uy = (float(y) - v.areaY) * v.portH / v.areaH;
        if (std::fabs(double(v.angle)) < 0.01) {
            wx = Truncate(v.portX + ux);
            wy = Truncate(v.portY + uy);
        } else {
            const float hx = v.portW * 0.5f, hy = v.portH * 0.5f;
            const float dx = ux - hx, dy = uy - hy;
            const float theta = v.angle * 3.1415927f / 180.0f;
            const float c = std::cos(theta), s = std::sin(theta);
            wx = Truncate(c * dx + (v.portX + hx) + s * dy);
            wy = Truncate(c * dy + (v.portY + hy - s * dx));
        }
    }
    GR_Window_Mouse_Set(wx, wy);
}

void GR_Window_Views_Mouse_Set(int x, int y)
{
    for (int i = 0; i < MAX_WINDOW_VIEWS; ++i) {
        if (_views[i].defined) {
            GR_Window_View_Mouse_Set(i, x, y);
            return;
        }
    }
}

void GR_Window_Set_Rectangle(int x, int y, int w, int h)
{
    GR_Window_Set_Position(x, y);
    GR_Window_Set_Size(w, h);
    g_DontMoveWindow = true;
}

void GR_Window_Set_Color(uint32_t colour) { g_OutsideViewColour = colour | 0xFF000000; }
uint32_t GR_Window_Get_Color() { return g_OutsideViewColour & 0xFFFFFF; }

void GR_Window_Set_Caption(const char* text, bool force)
{
    if (g_IDE_Version != 2 && g_IDE_Version != 3 && !force) return;
    // Copied before the old caption goes: the text may be that caption.
    char* caption = ZTStrDup(text != nullptr ? text : "");
    ZTFree(g_pWindowCaption);
    g_pWindowCaption = caption;
    GR_Window_Set_CaptionM(g_pWindowCaption, force);
}

const char* GR_Window_Get_Caption() { return g_pWindowCaption; }
