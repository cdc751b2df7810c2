// Views before each frame: following targets, the default camera with its
// cache of prepared cameras, the window's view slots and the display scale;
// the GUI transform and the application surface placed on the window.
#include <algorithm>
#include <cmath>

#include "Files/Code/ZTRValue.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"

// A negative size means "not set": CalcGUITransformMat then takes that axis from the application
// surface, or from the device when there is no such surface. Each axis is decided separately, so a
// width of 640 with a height of -1 is valid.
int32_t g_GUI_Width = -1, g_GUI_Height = -1;
bool g_GUI_Maximise = false;
// Starts at the value of kOffsetNotSet, which no 32-bit integer can hold. The offsets and the two
// scales below are read only while g_GUI_Maximise is set; otherwise the GUI is fitted to the
// display rectangle.
double g_GUI_Xoffset = 2147483648.0, g_GUI_Yoffset = 2147483648.0;
float g_GUI_X_Scale = 1.0f, g_GUI_Y_Scale = 1.0f;
// Maps window positions to GUI positions. GuiViewAndExtents rewrites it along with the view
// matrix, so both describe the same GUI placement.
ztMatrix g_ScreenToGUITransform = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
int32_t g_WindowClientX = 0, g_WindowClientY = 0;
// Where the game picture sits in the window.
int32_t g_DisplayOffsetX = 0, g_DisplayOffsetY = 0;
// The whole numbers behind g_DisplayScaleX and g_DisplayScaleY, with a copy of the scale made from
// them. DisplayScaled and DisplayUnscaled trust the numbers only while that copy still equals the
// scale they are handed.
SDisplayRatio g_DisplayRatioX, g_DisplayRatioY;

namespace {

constexpr int kCachedCameras = 16;
constexpr double kOffsetNotSet = 2147483648.0;

// Prepared 2D cameras, owned here: allocated by INITIALIZE_DefaultCameras and deleted by
// FINALIZE_DefaultCameras.
CCamera* CachedDefaultCameras[kCachedCameras];
// Frame number of each slot's last use; -1 marks a slot that holds nothing to reuse, even though
// its camera object may exist.
int32_t s_cacheStamps[kCachedCameras] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Compares in double so the subtraction adds no float rounding. A NaN on either side is never
// near, so such a view always misses the cache.
bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= g_HVLMathEpsilon; }

// One axis of a legacy view following its instance.
float FollowView(float view, float size, float border, float position, float speed, float roomSize)
{
    // Picks the wanted position first. When the borders meet, the target is centred: size 640,
    // border 320 and position 500 give 180. Otherwise the view moves only once the target enters a
    // border: view 0, size 640, border 100 and position 600 give 60.
    float n;
    if (size <= 2.0f * border) n = position - size / 2.0f;
    else if (view > position - border) n = position - border;
    else if (position + border > view + size) n = position + border - size;
    else n = view;
    // The far edge is tested last, so it wins when the room is smaller than the view: room 500 and
    // size 640 end at -140.
    if (n < 0.0f) n = 0.0f;
    if (n + size > roomSize) n = roomSize - size;
    // The speed limit comes after the room limits, so a view outside the room also returns step by
    // step. With speed 4, a move from 0 to 60 stops at 4. Speed 0 holds the view still, and a
    // negative speed jumps at once.
    if (speed >= 0.0f) {
        if (n < view - speed) n = view - speed;
        else if (n > view + speed) n = view + speed;
    }
    return n;
}

CInstance* ViewTarget(int object)
{
    // Numbers above 99999 are instance ids and lead to that one instance; smaller ones are object
    // indices and lead to the first usable instance in the object's list. Instances with a flag in
    // INSTANCE_SKIP_MASK are passed over, and null means there is nothing to follow.
    if (object > 99999) {
        CInstance* i = CInstance::ms_ID2Instance.Find(object);
        return i != nullptr && (i->m_instFlags & INSTANCE_SKIP_MASK) == 0 ? i : nullptr;
    }
    CObjectHV* o = g_ObjectHash != nullptr ? g_ObjectHash->Find(object) : nullptr;
    if (o == nullptr) return nullptr;
    for (SInstanceListNode* n = o->m_Instances.m_pFirst; n != nullptr; n = n->m_pNext)
        if (n->m_pInstance != nullptr && (n->m_pInstance->m_instFlags & INSTANCE_SKIP_MASK) == 0)
            return n->m_pInstance;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Default cameras

void INITIALIZE_DefaultCameras()
{
    // Can be called repeatedly: existing cameras are kept and only missing ones allocated, but
    // every stamp is cleared, so no earlier entry can be found again.
    for (int i = 0; i < kCachedCameras; ++i) {
        if (CachedDefaultCameras[i] == nullptr) CachedDefaultCameras[i] = new CCamera();
        s_cacheStamps[i] = -1;
    }
}

void FINALIZE_DefaultCameras()
{
    for (int i = kCachedCameras - 1; i >= 0; --i) {
        delete CachedDefaultCameras[i];
        // The null pointer lets a later INITIALIZE_DefaultCameras allocate again, and CacheCamera
        // looks at slot 0 to see whether that is needed.
        CachedDefaultCameras[i] = nullptr;
        s_cacheStamps[i] = -1;
    }
}

int CreateDefaultCamera()
{
    // Only the id is kept; UpdateDefaultCamera looks the camera up again on each call.
    g_DefaultCameraID = g_CM.CreateCamera()->GetID();
    return g_DefaultCameraID;
}

void Camera_CreateDefault()
{
    g_CM.Clean();
    INITIALIZE_DefaultCameras();
    CreateDefaultCamera();
}

CCamera* FindCachedCamera(float x, float y, float w, float h, float angle)
{
    // A hit needs all five values to match within the epsilon. It also renews the stamp, which
    // makes the replacement in CacheCamera go by last use rather than by age.
    for (int i = 0; i < kCachedCameras; ++i) {
        CCamera* c = CachedDefaultCameras[i];
        if (s_cacheStamps[i] == -1 || c == nullptr) continue;
        if (Near(c->GetViewHeight(), h) && Near(c->GetViewWidth(), w) && Near(c->GetViewX(), x) &&
            Near(c->GetViewY(), y) && Near(c->GetViewAngle(), angle)) {
            s_cacheStamps[i] = GraphicsPerf::ms_frameCount;
            return c;
        }
    }
    return nullptr;
}

void CacheCamera(CCamera* camera)
{
    // Testing slot 0 is enough, because the sixteen cameras are created and deleted together.
    if (CachedDefaultCameras[0] == nullptr) INITIALIZE_DefaultCameras();
    const int32_t now = GraphicsPerf::ms_frameCount;
    int slot = -1;
    for (int i = 0; i < kCachedCameras && slot < 0; ++i)
        if (s_cacheStamps[i] == -1) slot = i;
    // With no free slot, the one with the smallest stamp is replaced. If the frame counter is
    // behind every stamp, say stamps from 500 up and a current frame of 3, nothing is stored and
    // the camera simply goes uncached.
    if (slot < 0) {
        slot = 0;
        bool counterWentBack = true;
        for (int i = 0; i < kCachedCameras; ++i) {
            if (s_cacheStamps[i] < s_cacheStamps[slot]) slot = i;
            if (now >= s_cacheStamps[i]) counterWentBack = false;
        }
        if (counterWentBack) return;
    }
    s_cacheStamps[slot] = now;
    // The slot's camera object is reused, so the pointers in the table change only when the cache
    // is set up or torn down.
    CachedDefaultCameras[slot]->CopyFrom(camera);
}

void UpdateCamera(float x, float y, float w, float h, float angle, CCamera* camera)
{
    if (camera == nullptr) return;
    if (camera->Is2D()) {
        // A hit replaces the setters and the matrix build below, but the matrices must still be
        // applied.
        if (CCamera* cached = FindCachedCamera(x, y, w, h, angle)) {
            camera->CopyFrom(cached);
            camera->ApplyMatrices();
            return;
        }
        camera->SetViewX(x);
        camera->SetViewY(y);
        camera->SetViewWidth(w);
        camera->SetViewHeight(h);
        camera->SetViewAngle(angle);
        // Views are given by their top left corner, while the build takes the centre: x 100 and w
        // 640 give 420.
        camera->Build2DView(x + w / 2.0f, y + h / 2.0f);
        camera->ApplyMatrices();
        // Cached only after the build, since a later hit copies the camera and applies its
        // matrices without building them.
        CacheCamera(camera);
        return;
    }
    // A camera that isn't 2D looks at the view's centre from a distance equal to the view's width.
    // The near plane is 1 wide at distance 1, so at z 0 the picture is exactly w by h: for 640 by
    // 480, a near plane of 1 by 0.75 grows 640 times. The negative height turns the y axis over.
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    // The angle turns the up vector, which is (0, 1, 0) at angle 0.
    const float a = -angle * ZT_DEG_TO_RAD;
    ztMatrix view, projection;
    ztMatrix::LookAtLH(view, {cx, cy, -w}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
    ztMatrix::PerspectiveLH(projection, 1.0f, -h / w, 1.0f, 32000.0f);
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    camera->ApplyMatrices();
    g_ViewAreaX = x, g_ViewAreaY = y, g_ViewAreaW = w, g_ViewAreaH = h, g_ViewAreaA = angle;
    SetViewExtents(x, y, w, h, angle);
}

void UpdateDefaultCamera(float x, float y, float w, float h, float angle)
{
    // A missing default camera is tolerated here, as UpdateCamera returns on null.
    UpdateCamera(x, y, w, h, angle, g_CM.GetCamera(g_DefaultCameraID));
    g_CM.SetActiveCamera(g_DefaultCameraID);
}

bool Camera_ActiveIs2D()
{
    // No active camera counts as 2D.
    const CCamera* camera = g_CM.GetActiveCamera();
    return camera == nullptr || camera->Is2D();
}

// ---------------------------------------------------------------------------
// Views

void UpdateViews()
{
    // Works in two passes: the first moves the views or updates their cameras, the second defines
    // the window slots from the results and gathers the rectangle around all visible ports. The
    // display scale comes from that rectangle.
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    if (!room->m_enableViews) {
        // Leaves the display scale alone, so it stays at whatever was last set.
        for (int i = 0; i < ROOM_VIEWS; ++i) GR_Window_View_UnDefine(i);
        return;
    }
    for (int v = 0; v < ROOM_VIEWS; ++v) {
        CViewHV& view = room->m_Views[v];
        if (!view.visible) continue;
        if (g_isVarnel) {
            // Current_View names the view while its camera updates and goes back to 0 afterwards.
            // The following code below is skipped in this mode, as the camera decides the
            // position.
            Current_View = v;
            if (CCamera* camera = g_CM.GetCamera(view.cameraId)) camera->CameraUpdate();
            Current_View = 0;
            continue;
        }
        if (view.object < 0) continue;
        CInstance* target = ViewTarget(view.object);
        if (target == nullptr) continue;
        if ((target->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) target->Compute_BoundingBox(true);
        // The target's position is floored, so moving from 100.2 to 100.7 doesn't shift the view.
        view.viewX = FollowView(view.viewX, view.viewW, float(view.borderH), std::floor(target->m_x),
                                float(view.speedH), float(room->m_width));
        view.viewY = FollowView(view.viewY, view.viewH, float(view.borderV), std::floor(target->m_y),
                                float(view.speedV), float(room->m_height));
    }
    // Scripts set the ports: a far edge may lie past the int range.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    // Makes the first visible port set all four edges; otherwise the starting zeros would count as
    // a port. One port at 100 with width 640 must give 100 to 740, not 0 to 740.
    bool any = false;
    for (int v = 0; v < ROOM_VIEWS; ++v) {
        // Undefined before the visibility test, so a view that was just hidden doesn't keep its
        // old slot.
        GR_Window_View_UnDefine(v);
        const CViewHV& view = room->m_Views[v];
        if (!view.visible) continue;
        float x = view.viewX, y = view.viewY, w = view.viewW, h = view.viewH, angle = view.angle;
        if (g_isVarnel) {
            // The camera's rectangle replaces the view's own; a view without a camera keeps its
            // stored values.
            if (const CCamera* camera = g_CM.GetCamera(view.cameraId)) {
                x = camera->GetViewX(), y = camera->GetViewY();
                w = camera->GetViewWidth(), h = camera->GetViewHeight(), angle = camera->GetViewAngle();
            }
        }
        GR_Window_View_Define(v, float(view.portX), float(view.portY), float(view.portW), float(view.portH), x, y, w,
                              h, angle, view.surfaceId, view.cameraId);
        const int64_t r = int64_t(view.portX) + view.portW, b = int64_t(view.portY) + view.portH;
        if (!any || view.portX < left) left = view.portX;
        if (!any || view.portY < top) top = view.portY;
        if (!any || r > right) right = r;
        if (!any || b > bottom) bottom = b;
        any = true;
    }
    // Without a visible view the scale stays as it is rather than dividing by zero.
    if (right > left) {
        // Two ports of 640 side by side span 1280, so an application 1920 wide gets a scale of
        // 1.5. The ratio is written together with the scale so that the two agree.
        g_DisplayScaleX = float(g_ApplicationWidth) / float(right - left);
        g_DisplayRatioX = {g_ApplicationWidth, right - left, g_DisplayScaleX};
    }
    if (bottom > top) {
        g_DisplayScaleY = float(g_ApplicationHeight) / float(bottom - top);
        g_DisplayRatioY = {g_ApplicationHeight, bottom - top, g_DisplayScaleY};
    }
}

namespace {

// trunc(n / d), held to the int range; d > 0.
int32_t TruncatedQuotient(__int128 n, __int128 d)
{
    // Integer division drops the fraction towards zero, so -7 / 2 gives -3. The limits are applied
    // before narrowing to 32 bits.
    const __int128 q = n / d;
    return q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : int32_t(q);
}

}  // namespace

int32_t DisplayScaled(int64_t value, float scale, const SDisplayRatio& ratio)
{
    // Whole numbers avoid the rounding of the float scale: value 10 with size 700 and span 1000
    // gives exactly 7, while 10 times the float 0.7 falls just below 7 and would be cut to 6. A
    // scale set from elsewhere, such as by Room_ResetDisplay, no longer matches the ratio and
    // takes the float path.
    if (scale == ratio.scale && ratio.span > 0) return TruncatedQuotient(__int128(value) * ratio.size, ratio.span);
    return IO_TruncatedInt(double(value) * scale);
}

int32_t DisplayUnscaled(int64_t distance, int64_t size, int64_t shown, float scale, const SDisplayRatio& ratio)
{
    // Turns a distance on the display back into view units. With a view of 320 shown in a port of
    // 640 and a display scale of 1280 / 640, a distance of 100 gives 100 * 320 * 640 / (640 *
    // 1280) = 25. The tests on size and shown keep the divisor positive.
    if (scale == ratio.scale && ratio.size > 0 && shown > 0)
        return TruncatedQuotient(__int128(distance) * size * ratio.span, __int128(shown) * ratio.size);
    return IO_TruncatedInt(float(size) / float(shown) / scale * float(distance));
}

// ---------------------------------------------------------------------------
// GUI

void CalcGUITransformMat(ztMatrix& view, ztMatrix& screenToGui, float& xscale, float& yscale, float& xoffset,
                         float& yoffset)
{
    // Builds the view matrix, whose origin is the window's centre, and its inverse on x and y for
    // window positions, whose origin is the top left corner. Scales sit in the first two columns
    // and offsets in the last row.
    view.SetIdentity();
    screenToGui.SetIdentity();
    float gw = float(g_GUI_Width), gh = float(g_GUI_Height);
    if (g_GUI_Width < 0 || g_GUI_Height < 0) {
        const bool none = g_ApplicationSurface == NO_APPLICATION_SURFACE;
        if (g_GUI_Width < 0) gw = float(none ? g_DeviceWidth : GR_Surface_Get_Width(g_ApplicationSurface));
        if (g_GUI_Height < 0) gh = float(none ? g_DeviceHeight : GR_Surface_Get_Height(g_ApplicationSurface));
    }
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Get_FullScreenOffset(x1, y1, x2, y2);
    if (g_GUI_Maximise) {
        // Half the device size is floored so that an odd size still gives a whole offset: 1281
        // gives 640. A set offset counts from the window's top left corner, hence the subtraction.
        const float hw = std::floor(float(g_DeviceWidth) / 2.0f), hh = std::floor(float(g_DeviceHeight) / 2.0f);
        xoffset = g_GUI_Xoffset == kOffsetNotSet ? -hw : float(g_GUI_Xoffset) - hw;
        yoffset = g_GUI_Yoffset == kOffsetNotSet ? -hh : float(g_GUI_Yoffset) - hh;
        xscale = g_GUI_X_Scale;
        yscale = g_GUI_Y_Scale;
    } else {
        // Stretches the GUI over the display rectangle, centred in the window. A GUI 640 wide on
        // 1280 pixels gets scale 2 and offset -640, so GUI 0 and 640 land on the two edges.
        xscale = float(x2 - x1) / gw;
        yscale = float(y2 - y1) / gh;
        xoffset = -float(x2 - x1) / 2.0f;
        yoffset = -float(y2 - y1) / 2.0f;
    }
    // A scale of 0 (a window or GUI without area) has no inverse: every
    // window position then maps to GUI 0 on that axis, never to NaN.
    const auto inverse = [](float scale) { return std::isfinite(scale) && scale != 0.0f ? 1.0f / scale : 0.0f; };
    const float xinverse = inverse(xscale), yinverse = inverse(yscale);
    for (int r = 0; r < 3; ++r) {
        view(r, 0) *= xscale;
        view(r, 1) *= yscale;
        screenToGui(r, 0) *= xinverse;
        screenToGui(r, 1) *= yinverse;
    }
    view(3, 0) += xoffset;
    view(3, 1) += yoffset;
    // Puts GUI depth 0 near the middle of the 1 to 32000 range that SetGuiView projects.
    view(3, 2) += 16000.0f;
    // Adds half the device size because xoffset counts from the centre. With device width 1280,
    // offset -640 and scale 2 nothing is subtracted, and pixel 640 becomes GUI 320.
    if (xinverse != 0.0f) screenToGui(3, 0) -= (float(g_DeviceWidth) / 2.0f + xoffset) / xscale;
    if (yinverse != 0.0f) screenToGui(3, 1) -= (float(g_DeviceHeight) / 2.0f + yoffset) / yscale;
    screenToGui(3, 2) -= 1.0f;
}

namespace {

// A whole GUI position within the int range; NaN gives 0.
float WholeExtent(float v)
{
    // Only NaN differs from itself. It has to be caught first, because std::clamp would hand it
    // back unchanged.
    if (v != v) return 0.0f;
    return std::clamp(v, -2147483648.0f, 2147483648.0f);
}

void GuiViewAndExtents()
{
    ztMatrix view;
    float xs = 1, ys = 1, xo = 0, yo = 0;
    CalcGUITransformMat(view, g_ScreenToGUITransform, xs, ys, xo, yo);
    Graphics::SetMatrix(eMatrix_View, view.m);
    const float dw = float(g_DeviceWidth), dh = float(g_DeviceHeight);
    // A GUI scaled to nothing (a scale of 0, or a window without area) draws into no pixel:
    // its extents are empty rather than made from divisions by zero.
    if (!(std::isfinite(xs) && std::isfinite(ys) && xs != 0.0f && ys != 0.0f)) {
        for (float& e : g_roomExtents) e = 0.0f;
    } else {
        // The extents are the GUI positions at the window's edges, rounded outwards so that partly
        // visible units count. With width 1280, offset -640 and scale 3 the right edge is 1280 /
        // 3, which becomes 427.
        g_roomExtents[0] = WholeExtent(std::floor((-dw / 2.0f - xo) / xs));
        g_roomExtents[1] = WholeExtent(std::floor((-dh / 2.0f - yo) / ys));
        g_roomExtents[2] = WholeExtent(std::ceil((dw / 2.0f - xo) / xs));
        g_roomExtents[3] = WholeExtent(std::ceil((dh / 2.0f - yo) / ys));
    }
    DirtyRoomExtents();
}

}  // namespace

void SetGuiView()
{
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    ztMatrix projection;
    // One unit per pixel, leaving all GUI scaling to the view matrix. The sign of
    // g_RenderTargetActive decides which way up the picture is projected.
    ztMatrix::OrthoLH(projection, float(g_DeviceWidth), -(float(g_DeviceHeight) * float(g_RenderTargetActive)), 1.0f,
                      32000.0f);
    Graphics::SetMatrix(eMatrix_Projection, projection.m);
    GuiViewAndExtents();
}

// Refreshes the GUI view, its inverse and the extents without touching the viewport or the
// projection, for when only the GUI settings change.
void Calc_GUI_Scale() { GuiViewAndExtents(); }

SurfacePlace PlaceSurface(int surface, float w, float h, bool keepAspect)
{
    return PlaceSurfaceOfSize(float(GR_Surface_Get_Width(surface)), float(GR_Surface_Get_Height(surface)), w, h,
                              keepAspect);
}

SurfacePlace PlaceSurfaceOfSize(float sw, float sh, float w, float h, bool keepAspect)
{
    // Starts with the full area, which is also the answer for a surface without a size. Otherwise
    // the side with room to spare shrinks and is centred: 640 by 480 in 1280 by 720 becomes 960
    // wide with left at 160, and 640 by 360 in 1280 by 960 becomes 720 high with top at 120.
    SurfacePlace place{0, 0, w, h};
    if (keepAspect && sw > 0 && sh > 0) {
        const float a = sw / sh;
        if (h > w / a) {
            place.height = sh / sw * w;
            place.top = (h - place.height) / 2.0f;
        } else if (h < w / a) {
            place.width = a * h;
            place.left = (w - place.width) / 2.0f;
        }
    }
    return place;
}

void RenderSurface_AspectAdjusted(int surface, float x, float y, float w, float h, bool keepAspect, bool,
                                  bool resetStates)
{
    // Sends out pending batches before the render states below change, so they are drawn with the
    // states they were queued under.
    Graphics::Flush();
    const int texture = GR_Surface_Get_Texture(surface);
    if (texture < 0 || GR_Texture_Get_Surface(texture) == nullptr) return;
    if (resetStates) {
        for (int state : {eRS_CullMode, eRS_ZEnable, eRS_Lighting, eRS_FogEnable, eRS_AlphaBlendEnable,
                          eRS_AlphaTestEnable, eRS_StencilEnable})
            Graphics::SetRenderState(eRenderState(state), 0);
    }
    const SurfacePlace place = PlaceSurface(surface, w, h, keepAspect);
    const float left = place.left, top = place.top;
    // White at full alpha, in a batch of its own: the texels go through as they are.
    g_PlainCopyDraw = true;
    GR_Surface_DrawStretched(surface, x + left, y + top, place.width, place.height, 0xFFFFFF, 1.0f);
    // Has to come before the flag is cleared, or the queued copy would be drawn without it.
    Graphics::Flush();
    g_PlainCopyDraw = false;
    if (resetStates) {
        g_WindowClientX = int(left);
        g_WindowClientY = 0;
        g_States.Force();
    }
}

void DrawHardwareCursor(float x, float y, float alpha)
{
    // Draws a 64 by 64 square centred on the position, as two triangles that repeat the corners
    // they share. Without vertex memory the cursor is left out.
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, g_MouseCursor, eVF_XYZCUV, 6));
    if (v == nullptr) return;
    // Alpha goes into the top byte over white: 0.5 gives 127, so the colour is 0x7FFFFFFF. It must
    // lie between 0 and 1 to fit that byte.
    const uint32_t colour = 0xFFFFFF | uint32_t(alpha * 255.0f) << 24;
    const float x1 = x - 32, y1 = y - 32, x2 = x + 32, y2 = y + 32;
    v[0] = {x1, y1, 1, colour, 0, 0};
    v[1] = {x2, y1, 1, colour, 1, 0};
    v[2] = {x2, y2, 1, colour, 1, 1};
    v[3] = {x2, y2, 1, colour, 1, 1};
    v[4] = {x1, y2, 1, colour, 0, 1};
    v[5] = {x1, y1, 1, colour, 0, 0};
}

// Room start puts the GUI settings and the display scale back to their defaults.
void Room_ResetDisplay()
{
    // A room with views gets a new scale from UpdateViews; one with views disabled stays at 1,
    // because UpdateViews returns before computing it.
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;
    g_DisplayOffsetX = g_DisplayOffsetY = 0;
    g_GUI_Width = g_GUI_Height = -1;
    g_GUI_Maximise = false;
    g_InGUI_Zone = false;
    g_GUI_Xoffset = g_GUI_Yoffset = kOffsetNotSet;
    g_GUI_X_Scale = g_GUI_Y_Scale = 1.0f;
}
