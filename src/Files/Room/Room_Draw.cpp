// The frame of the running room: application surface, pre-draw, the views
// with their cameras, post-draw, the surface on the window, the GUI events
// and the cursor; the draw-type events on layered and legacy rooms.
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_DrawSequence.h"

#include <algorithm>
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Global.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Timing.h"
#include "object-model/Javascript_Call.h"
#include "Files/Shader/EffectsManager.h"

// Draws one frame of the running room and runs the draw-type events that belong to it. Draw_Room
// settles the application surface, sends each view through DrawTheRoom, then returns to the window
// for the later stages. DrawTheRoom takes either the layer walk or one of three legacy loops,
// which differ in how much they have to merge by depth. Events pass through DrawEvent, which makes
// the same choice between layers and the plain instance list. The stages share the room extents,
// the drawing depth, the display scale and the surface stack, so every target that is set must be
// reset before the next stage begins.
bool g_creatingApplicationSurface = false;
// The surface's size while it was last in use. Draw_Room takes it back when the surface is
// switched on again, because the application size follows the device in between.
int32_t g_OldApplicationWidth = 0, g_OldApplicationHeight = 0;
// Draw_Room puts both at 1 for the stages drawn on the window and restores the saved values after
// the post-draw event.
float g_DisplayScaleX = 1.0f, g_DisplayScaleY = 1.0f;
// Set by Draw_Room while a view draws into its own surface, and put back to null when that view is
// done.
Texture* g_CurrViewSurfaceTexture = nullptr;
// A running total: the time of each clear and of the switch away from the application surface is
// added here, and nothing in these functions resets it.
int64_t g_GLSleepTime = 0;
bool g_InGUI_Zone = false;
// Raised only around layer scripts run by index; a script held as an object value runs without it.
bool g_RunningLayerScript = false;

namespace {

// Either bit alone is enough for FirstLiveInstance to reject an instance.
constexpr uint32_t kGoneMask = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED;

// The masked bits must equal the pattern exactly, so a bit that is in the mask but not in the
// pattern has to be clear.
inline bool Drawable(const CInstance* i) { return (i->m_instFlags & INSTANCE_DRAWABLE_MASK) == INSTANCE_DRAWABLE; }

// An instance without an object has no events, and the null test keeps the lookup from being
// reached.
inline bool HasEvent(const CInstance* i, int type, int number)
{
    return i->m_pObject != nullptr && i->m_pObject->HasEventRecursive(type, number);
}

// The event functions read the visible area from these globals, so they are written before any
// handler runs. Draw_Room passes in copies, so rect does not alias the globals written here.
void SetRoomExtents(const tagZTRECT* rect)
{
    g_roomExtents[0] = rect->left;
    g_roomExtents[1] = rect->top;
    g_roomExtents[2] = rect->right;
    g_roomExtents[3] = rect->bottom;
    DirtyRoomExtents();
}

// A forced depth replaces the depth of every layer alike; the layer's own value is left untouched.
float LayerDepth(const CLayer* layer)
{
    return CLayerManager::m_ForceDepth ? CLayerManager::m_ForcedDepth : float(layer->m_depth);
}

void ClearTo(uint32_t colour, int flags)
{
    const int64_t before = Timing_Time();
    Graphics::Clear(colour, 1.0f, 0, flags);
    g_GLSleepTime += Timing_Time() - before;
}

// The alpha byte is forced to 255 whatever the window colour holds. It acts on the current target,
// which is not always the window.
void ClearWindow() { ClearTo(0xFF000000 | GR_Window_Get_Color(), eClear_All); }

// Whether the quad of place, at depth z through the matrices the surface is
// drawn with, lies inside the depth range and covers the centre of every
// pixel of the viewport (0, 0, w, h), by a margin beyond the rasteriser's
// rounding: the check is on the window corners drawing will give it, so a
// world transform left set, a turn or a depth out of range all count.
bool QuadCoversViewport(const SurfacePlace& place, float z, int w, int h)
{
    // A centre must lie more than 1/64 pixel inside an edge, and a corner's depth must stay about
    // one millionth (2 to the power of -20) short of the clip limits.
    constexpr double kPixelMargin = 1.0 / 64, kDepthInside = 1.0 - 1.0 / (1 << 20);
    // Taken from the current matrices, so the result holds only if the surface is later drawn with
    // the same ones. The translation sits in elements 12 to 14.
    const float* m = Graphics::m_CurrentMatrix[eMatrix_WorldViewProjection].m;
    const double xs[4] = {place.left, place.left + place.width, place.left + place.width, place.left};
    const double ys[4] = {place.top, place.top, place.top + place.height, place.top + place.height};
    double wx[4], wy[4];
    for (int i = 0; i < 4; ++i) {
        const double x = xs[i], y = ys[i];
        const double cx = x * m[0] + y * m[4] + z * m[8] + m[12], cy = x * m[1] + y * m[5] + z * m[9] + m[13];
        const double cz = x * m[2] + y * m[6] + z * m[10] + m[14], cw = x * m[3] + y * m[7] + z * m[11] + m[15];
        // Both tests are written as negations so that a NaN fails them too. A w of zero or less
        // must be rejected before the divisions below.
        if (!(cw > 0.0) || !(std::fabs(cz) < cw * kDepthInside)) return false;
        // Maps -1..1 to 0..w: with w = 1280, -1 gives 0 and 1 gives 1280. Y is not flipped, which
        // does not matter because the rectangle of pixel centres is symmetric about the middle of
        // the viewport.
        wx[i] = (cx / cw + 1.0) * 0.5 * w;
        wy[i] = (cy / cw + 1.0) * 0.5 * h;
    }
    // The quad is convex: it covers the rectangle of the pixel centres when
    // that rectangle's corners lie on the inner side of each of its edges.
    const double px[4] = {0.5, w - 0.5, w - 0.5, 0.5}, py[4] = {0.5, 0.5, h - 0.5, h - 0.5};
    // The first distance measured decides which side counts as inside, so the quad may wind either
    // way; every later distance must have the same sign.
    double side = 0.0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const double ex = wx[j] - wx[i], ey = wy[j] - wy[i], length = std::hypot(ex, ey);
        // A collapsed edge has no direction to measure from, and would divide by zero below.
        if (!(length > 0.0)) return false;
        for (int k = 0; k < 4; ++k) {
            // The signed distance in pixels from edge to centre. For a quad exactly filling a 100
            // by 50 viewport, the edge from (0,0) to (100,0) gives (100 * 0.5 - 0) / 100 = 0.5 for
            // the centre (0.5, 0.5), which passes. A quad half a pixel smaller on that side gives
            // 0 and fails.
            const double distance = (ex * (py[k] - wy[i]) - ey * (px[k] - wx[i])) / length;
            if (side == 0.0) side = distance < 0.0 ? -1.0 : 1.0;
            if (!(distance * side > kPixelMargin)) return false;
        }
    }
    return true;
}

// Whether the application surface, drawn onto the window after the post-draw
// event, writes all four channels of every pixel the window's clear reaches
// before anything else draws on the window or reads it: no post-draw handler,
// layer script or effect runs (as DrawEvent finds them), the frame reaches
// the surface's drawing, and the surface's quad, where the matrices and the
// depth it is drawn with put it, covers the viewport, opaque, through the
// built-in shader with every channel written.
bool SurfaceHidesWindowClear(const CRoom* room)
{
    if (!g_Application_Surface_Autodraw || !g_bUsingAppSurface || StackSP != 0) return false;
    if (obj_numb_event[EVENT_DRAW][EVENT_DRAW_POST] != 0) return false;
    // Once the script instance exists, LayeredDrawEvent walks the layers even when no object has
    // the event, so begin scripts and effects could draw on or read the window. Without it, a
    // count of zero ends that function before any layer is begun.
    if (room != nullptr && room->m_Layers.m_pFirst != nullptr && CLayerManager::m_pScriptInstance != nullptr)
        return false;
    const int texture = GR_Surface_Get_Texture(g_ApplicationSurface);
    if (texture < 0 || GR_Texture_Get_Surface(texture) == nullptr) return false;
    if (g_States.GetRenderState(eRS_ColorWriteEnable) != 15 || g_NextActiveUserShaderM != -1 ||
        g_ActiveUserShaderM != -1)
        return false;
    // The clear covers the viewport, or the whole target when the viewport is it.
    if (old_view_port_x != 0 || old_view_port_y != 0 || old_view_port_w != g_DeviceWidth ||
        old_view_port_h != g_DeviceHeight)
        return false;
    // True for a device of 720 by 1280 on a target of 1280 by 720, for example. The full clear is
    // kept in that case.
    const bool swappedWhole = (g_DeviceWidth != g_CurrFBOWidth || g_DeviceHeight != g_CurrFBOHeight) &&
                              g_DeviceWidth == g_CurrFBOHeight && g_DeviceHeight == g_CurrFBOWidth;
    if (swappedWhole) return false;
    // Where keeping the aspect ratio leaves bars beside the surface, the quad misses some pixel
    // centres, the test below fails and the colour clear stays.
    const SurfacePlace place =
        PlaceSurface(g_ApplicationSurface, float(g_DeviceWidth), float(g_DeviceHeight), g_KeepAspectRatio);
    // Layer mode draws the surface at depth 0; otherwise at the depth the last layer left.
    return QuadCoversViewport(place, g_isVarnel ? 0.0f : GR_Depth, g_DeviceWidth, g_DeviceHeight);
}

// Calls the effect object's method name with the layer id as the running event.
void CallEffectFunction(ZTObjectBase* effect, int layerId, const char* name, int type, int number)
{
    if (effect == nullptr) return;
    // The scope lasts to the end of the function, so the effect's method runs with the layer id as
    // its event's source.
    CurrentEventScope scope(layerId, type, number);
    RValue argument{};
    argument.kind = VALUE_INT32;
    argument.v32 = layerId;
    CallObjectFunc(effect, name, 1, &argument);
}

// What a layer's begin started: its end undoes that, whatever the layer
// holds by then (a draw event may clear or replace its effect or shader), so
// that a filter's begin and end and a shader's set and reset always pair.
// Collections run between steps, so the effect object is still alive at the end.
struct SLayerBegun {
    // Null when the layer had no enabled effect; the end call is then skipped.
    ZTObjectBase* effect;
    // Is -1 when the layer had no shader, in which case neither the set nor the reset does
    // anything.
    int shader;
};

// The layer's effect, shader and begin script before its draw-type event.
SLayerBegun BeginLayer(CLayer* layer, int type, int number)
{
    // Braced initialisers are evaluated left to right, so the effect's begin runs before the
    // shader id is read. A shader that the effect gives its layer is therefore the one set now and
    // reset later.
    const SLayerBegun begun{ExecuteEffectFunction(layer, "layer_begin", type, number), layer->m_shaderID};
    SetLayerShader(begun.shader);
    ExecuteLayerScript(layer->m_id, &layer->m_beginScript, type, number);
    return begun;
}

// Undoes BeginLayer in reverse: the end script still runs under the shader, and the effect's end
// comes after the shader has been reset.
void EndLayer(CLayer* layer, int type, int number, const SLayerBegun& begun)
{
    ExecuteLayerScript(layer->m_id, &layer->m_endScript, type, number);
    ResetLayerShader(begun.shader);
    CallEffectFunction(begun.effect, layer->m_id, "layer_end", type, number);
}

// The first instance of an object free of the marked and rollback-destroy flags.
CInstance* FirstLiveInstance(const CObjectHV* object)
{
    const SInstanceListNode* n = object->m_Instances.m_pFirst;
    if (n == nullptr || n->m_pInstance == nullptr) return nullptr;
    return (n->m_pInstance->m_instFlags & kGoneMask) == 0 ? n->m_pInstance : nullptr;
}

// The layered form of a draw-type event. clearing, when not null, asks for
// the window to be cleared before the first event performed; setDepth sets
// the drawing depth per layer. Returns whether it cleared.
bool LayeredDrawEvent(int type, int number, bool* clearing, bool setDepth)
{
    CRoom* room = Run_Room;
    bool cleared = false;
    auto perform = [&](CInstance* i) {
        // The flag is lowered before the event runs, so the window is cleared at most once and
        // right before the first handler, whose drawing is then kept.
        if (clearing != nullptr && *clearing) {
            ClearWindow();
            *clearing = false;
            cleared = true;
        }
        Perform_Event(i, i, type, number);
    };
    // The shortcuts below skip layers entirely, which is allowed only while no layer script has
    // been run by index. After that, each visible layer gets its begin and end even if no instance
    // has the event.
    if (CLayerManager::m_pScriptInstance == nullptr) {
        // A type or number outside the 15 by 256 table counts as having no handlers, so the table
        // is not read out of bounds.
        const int count = type >= 0 && type < 15 && number >= 0 && number < 256 ? obj_numb_event[type][number] : 0;
        if (count == 0) return false;
        if (count == 1) {
            CObjectHV* object = nullptr;
            for (int o = 0; o < g_ObjectNumber && object == nullptr; ++o) {
                CObjectHV* candidate = g_ObjectHash != nullptr ? g_ObjectHash->Find(o) : nullptr;
                if (candidate != nullptr && candidate->HasEventRecursive(type, number)) object = candidate;
            }
            if (object == nullptr) return false;
            CInstance* instance = FirstLiveInstance(object);
            if (instance == nullptr) return false;
            // With a single instance, only its own layer is begun and ended, and the other layers
            // are not visited. With more instances the full walk below is needed, since they may
            // lie on different layers.
            if (object->m_Instances.m_Count == 1) {
                CLayer* layer = CLayerManager::GetLayerFromID(room, instance->m_layerID);
                if (layer == nullptr || !layer->m_visible) return false;
                const SLayerBegun begun = BeginLayer(layer, type, number);
                // Tested after BeginLayer, whose scripts may have changed the instance. The
                // layer's end runs whether or not the event was performed.
                if (Drawable(instance) && HasEvent(instance, type, number)) {
                    if (setDepth) GR_3D_Set_Depth(LayerDepth(layer));
                    perform(instance);
                }
                EndLayer(layer, type, number, begun);
                return cleared;
            }
        } else {
            // Several objects have the event, so it is enough to know that one of them has a live
            // instance; the walk below finds the rest.
            bool any = false;
            for (int o = 0; o < g_ObjectNumber && !any; ++o) {
                CObjectHV* candidate = g_ObjectHash != nullptr ? g_ObjectHash->Find(o) : nullptr;
                if (candidate != nullptr && candidate->HasEventRecursive(type, number))
                    any = FirstLiveInstance(candidate) != nullptr;
            }
            if (!any) return false;
        }
    }
    // Tail to head, the same direction as DrawRoomLayers, so events and normal drawing meet the
    // layers in one order.
    for (CLayer* layer = room->m_Layers.m_pLast; layer != nullptr; layer = layer->m_pPrev) {
        if (!layer->m_visible) continue;
        const SLayerBegun begun = BeginLayer(layer, type, number);
        // Set after the begin script, so a depth chosen by that script does not carry over to the
        // instances.
        if (setDepth) GR_3D_Set_Depth(LayerDepth(layer));
        for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            // The walk ends at the first element of another kind, so a layer that starts with one
            // performs no instance events, though its begin and end still run.
            if (e->m_type != eLayerElementType_Instance) break;
            CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (i == nullptr) continue;
            if ((i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
            if (Drawable(i) && HasEvent(i, type, number)) perform(i);
        }
        EndLayer(layer, type, number, begun);
    }
    return cleared;
}

// The return value says whether the window was cleared on the way. setDepth matters only for
// layered rooms; the legacy loop leaves the depth as it finds it.
bool DrawEvent(tagZTRECT* rect, int type, int number, bool* clearing, bool setDepth)
{
    // Done before the room is tested, so the extents are updated even when no room is running.
    SetRoomExtents(rect);
    CRoom* room = Run_Room;
    if (room == nullptr) return false;
    if (room->m_Layers.m_pFirst != nullptr) return LayeredDrawEvent(type, number, clearing, setDepth);
    bool cleared = false;
    for (CInstance* i = room->m_Active.m_pLast; i != nullptr;) {
        // Read before the event, so the walk does not depend on the links of an instance after its
        // own code has run.
        CInstance* prev = i->m_pPrev;
        if (Drawable(i) && HasEvent(i, type, number)) {
            if (clearing != nullptr && *clearing) {
                ClearWindow();
                *clearing = false;
                cleared = true;
            }
            Perform_Event(i, i, type, number);
        }
        i = prev;
    }
    return cleared;
}

void DrawBackgroundSlots(CRoom* room, tagZTRECT* rect, bool foreground)
{
    for (const CBackHV& b : room->m_Backgrounds) {
        // Each slot belongs to one of two passes, behind or in front of the room's contents, and
        // within a pass the array order decides what covers what.
        if (!b.visible || b.foreground != foreground || !Background_Exists(b.index)) continue;
        Background_DrawTiled(b.index, b.x, b.y, b.xscale, b.yscale, b.tileH, b.tileV, rect->left, rect->top,
                             rect->right - rect->left, rect->bottom - rect->top, uint32_t(b.blend), b.alpha);
    }
}

// A draw event replaces the default drawing, so an instance with an empty handler shows nothing.
// Without a handler the sprite is drawn, and a missing sprite draws nothing.
void DrawInstanceBySprite(CInstance* i)
{
    if (HasEvent(i, EVENT_DRAW, EVENT_DRAW_NORMAL)) {
        Skeleton_SetDrawInstance(i);
        Perform_Event(i, i, EVENT_DRAW, EVENT_DRAW_NORMAL);
        Skeleton_SetDrawInstance(nullptr);
    } else if (Sprite_Exists(i->m_SpriteIndex)) {
        Sprite_DrawInstance(i->m_SpriteIndex, i, (i->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED) != 0);
    }
}

// The camera is left active on return: Draw_Room calls its End and clears it once the view has
// been drawn. If no camera is found, the matrices stay as they were.
void ApplyViewMatrices(int viewIndex, const CViewHV& view)
{
    if (g_isVarnel) {
        g_CM.SetActiveCamera(view.cameraId);
        if (CCamera* camera = g_CM.GetActiveCamera()) {
            camera->Begin();
            camera->ApplyMatrices();
        }
    } else {
        GR_D3D_Set_View_Area(view.viewX, view.viewY, view.viewW, view.viewH, view.angle);
    }
    (void)viewIndex;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

void Draw_Room()
{
    ProfileSection section(12);
    CRoom* room = Run_Room;

    if (g_AppSurfaceEnabled) {
        // The surface was not in use last frame, so the application size may hold the device size;
        // the remembered surface size is put back before a surface is created from it.
        if (!g_bUsingAppSurface) {
            g_ApplicationWidth = g_OldApplicationWidth;
            g_ApplicationHeight = g_OldApplicationHeight;
        }
        // Covers both the first frame and a surface that was freed since the last one.
        if (g_ApplicationSurface < 0 || !GR_Surface_Exists(g_ApplicationSurface)) {
            g_creatingApplicationSurface = true;
            g_ApplicationSurface = GR_Surface_Create(g_ApplicationWidth, g_ApplicationHeight, -1);
            g_creatingApplicationSurface = false;
            if (g_ApplicationSurface >= 0) {
                // Read back from the surface, so the recorded size is the one it really has rather
                // than the one requested.
                g_ApplicationWidth = GR_Surface_Get_Width(g_ApplicationSurface);
                g_ApplicationHeight = GR_Surface_Get_Height(g_ApplicationSurface);
            }
            GR_D3D_Set_Region(g_ApplicationWidth, g_ApplicationHeight);
        }
        // The request is used up whether or not the resize succeeds, so a refused size is not
        // tried again on each frame.
        if (g_NewApplicationSize) {
            g_NewApplicationSize = false;
            // A refused size leaves the surface, and the size it records, as they were.
            if (GR_Surface_Resize(g_ApplicationSurface, g_NewApplicationWidth, g_NewApplicationHeight)) {
                g_ApplicationWidth = g_NewApplicationWidth;
                g_ApplicationHeight = g_NewApplicationHeight;
            }
        }
    } else {
        g_ApplicationWidth = g_DeviceWidth;
        g_ApplicationHeight = g_DeviceHeight;
        // The handle may outlive its surface, so existence is checked before freeing. The handle
        // itself is dropped in either case.
        if (g_ApplicationSurface != NO_APPLICATION_SURFACE && GR_Surface_Exists(g_ApplicationSurface))
            GR_Surface_Free(g_ApplicationSurface, true);
        if (g_ApplicationSurface != NO_APPLICATION_SURFACE) g_ApplicationSurface = NO_APPLICATION_SURFACE;
    }
    // Also false when creation failed and left a negative handle; the room is then drawn straight
    // on the window.
    g_bUsingAppSurface = g_AppSurfaceEnabled && g_ApplicationSurface >= 0;
    if (g_bUsingAppSurface) {
        g_OldApplicationWidth = g_ApplicationWidth;
        g_OldApplicationHeight = g_ApplicationHeight;
    }

    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    if (g_isVarnel) UpdateDefaultCamera(0, 0, float(g_DeviceWidth), float(g_DeviceHeight), 0);
    else GR_D3D_Set_View_Area(0, 0, float(g_DeviceWidth), float(g_DeviceHeight), 0);
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;

    tagZTRECT device{0, 0, float(g_DeviceWidth), float(g_DeviceHeight)};
    const bool clearDisplay = room != nullptr && room->m_clearDisplayBuffer;
    // If a pre-draw handler ran, the window was already cleared just before it. If none ran and
    // the surface is in use, the clear waits until the room has been drawn, when it may shrink to
    // depth and stencil only. Without the surface it must happen now, because the room lands on
    // the window itself.
    bool deferredClear = false;
    const bool cleared = ExecutePreDrawEvent(&device, EVENT_DRAW, EVENT_DRAW_PRE, clearDisplay);
    if (clearDisplay && !cleared) {
        if (g_bUsingAppSurface) deferredClear = true;
        else ClearWindow();
    }

    // A frame that draws the application surface exactly as the last one did
    // leaves it as it is.
    FrameReuse::Segment reuse(g_bUsingAppSurface);
    // Pushes one entry on the surface stack; the reset after the views takes it off again.
    if (g_bUsingAppSurface) ZTHVL_surface_set_target_ext(0, g_ApplicationSurface);

    UpdateViews();
    // DoSlowDrawRoom merges the tiles in array order, so they must be sorted by depth before any
    // view is drawn.
    if (room != nullptr && room->m_Layers.m_pFirst == nullptr) room->SortTiles();

    if (room != nullptr && room->m_enableViews) {
        // Clears once, before all views. With the application surface in use, that surface is the
        // target and receives the window's colour.
        if (room->m_clearViewBackground) ClearWindow();
        for (int v = 0; v < ROOM_VIEWS; ++v) {
            Current_View = v;
            const CViewHV& view = room->m_Views[v];
            if (!view.visible) continue;
            // Saved per view, so a change made while drawing one view does not carry over to the
            // next.
            const float scaleX = g_DisplayScaleX, scaleY = g_DisplayScaleY;
            // A view whose surface no longer exists falls back to its port on the current target.
            const bool toSurface = view.surfaceId != -1 && GR_Surface_Exists(view.surfaceId);
            if (toSurface) {
                // What is batched so far belongs to the previous target and must be drawn before
                // the switch.
                Graphics::Flush();
                if (g_isVarnel) g_CM.SetActiveCamera(view.cameraId);
                ZTHVL_surface_set_target_ext(0, view.surfaceId);
                g_CurrViewSurfaceTexture = GR_Texture_Get_Surface(GR_Surface_Get_Texture(view.surfaceId));
                // On its own surface a view fills the whole of it; the port's position and size
                // are not used.
                GR_D3D_Set_View_Port(0, 0, GR_Surface_Get_Width(view.surfaceId),
                                     GR_Surface_Get_Height(view.surfaceId));
            } else {
                GR_D3D_Set_View_Port(DisplayScaled(view.portX, g_DisplayScaleX, g_DisplayRatioX),
                                     DisplayScaled(view.portY, g_DisplayScaleY, g_DisplayRatioY),
                                     DisplayScaled(view.portW, g_DisplayScaleX, g_DisplayRatioX),
                                     DisplayScaled(view.portH, g_DisplayScaleY, g_DisplayRatioY));
            }
            ApplyViewMatrices(v, view);
            // Taken once the view has been applied, and copied because DrawTheRoom writes the
            // globals it is read from.
            tagZTRECT extents{g_roomExtents[0], g_roomExtents[1], g_roomExtents[2], g_roomExtents[3]};
            DrawTheRoom(&extents);
            if (g_isVarnel) {
                if (CCamera* camera = g_CM.GetActiveCamera()) camera->End();
                g_CM.m_pActiveCamera = nullptr;
            }
            if (toSurface) {
                ZTHVL_surface_reset_target();
                g_CurrViewSurfaceTexture = nullptr;
            }
            g_DisplayScaleX = scaleX;
            g_DisplayScaleY = scaleY;
        }
        Graphics::Flush();
    } else if (room != nullptr) {
        Current_View = 0;
        Graphics::Flush();
        // Without views the entire room is stretched over the application area: a room of 640 by
        // 480 on a surface of 1280 by 960 appears at twice its size.
        GR_D3D_Set_View_Port(0, 0, g_ApplicationWidth, g_ApplicationHeight);
        if (g_isVarnel) UpdateDefaultCamera(0, 0, float(room->m_width), float(room->m_height), 0);
        else GR_D3D_Set_View_Area(0, 0, float(room->m_width), float(room->m_height), 0);
        tagZTRECT extents{g_roomExtents[0], g_roomExtents[1], g_roomExtents[2], g_roomExtents[3]};
        DrawTheRoom(&extents);
    }

    if (g_bUsingAppSurface) {
        const int64_t before = Timing_Time();
        ZTHVL_surface_reset_target();
        g_GLSleepTime += Timing_Time() - before;
    }
    reuse.End();
    // The check for the deferred clear reads the viewport and matrices, so the window's own must
    // be in place before it.
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    GR_D3D_Set_View_Area(0, 0, float(g_DeviceWidth), float(g_DeviceHeight), 0);
    const float scaleX = g_DisplayScaleX, scaleY = g_DisplayScaleY;
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;
    if (deferredClear) {
        if (SurfaceHidesWindowClear(room)) {
            // Only depth and stencil can still be seen; the colour is what
            // the clear would have left.
            ClearTo(0xFF000000 | GR_Window_Get_Color(), eClear_DepthStencil);
            g_LastColour = 0xFF000000 | GR_Window_Get_Color();
        } else {
            ClearWindow();
        }
    }

    ExecuteDrawEvent(&device, EVENT_DRAW, EVENT_DRAW_POST);

    if (StackSP != 0) {
        // A script left targets set: pop them all so that the next frame starts
        // on the window again, then say so; this frame is drawn no further.
        // The report may leave by a script exception, so the state is put
        // right first.
        while (StackSP > 0)
            if (!ZTHVL_surface_reset_target()) StackSP = 0;
        g_DisplayScaleX = scaleX;
        g_DisplayScaleY = scaleY;
        Current_View = 0;
        ZTError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }

    g_DisplayScaleX = scaleX;
    g_DisplayScaleY = scaleY;
    // Matches the zero depth that SurfaceHidesWindowClear assumes here; changing one requires
    // changing the other.
    if (g_isVarnel) GR_3D_Set_Depth(0);

    if (g_Application_Surface_Autodraw && g_bUsingAppSurface)
        RenderSurface_AspectAdjusted(g_ApplicationSurface, 0, 0, float(g_DeviceWidth), float(g_DeviceHeight),
                                     g_KeepAspectRatio, false, true);

    g_InGUI_Zone = true;
    SetGuiView();
    // Read after SetGuiView, so all three GUI events receive the extents of the GUI and not those
    // of the last view.
    tagZTRECT gui{g_roomExtents[0], g_roomExtents[1], g_roomExtents[2], g_roomExtents[3]};
    ExecuteDrawEvent(&gui, EVENT_DRAW, EVENT_DRAW_GUI_BEGIN);
    ExecuteDrawEvent(&gui, EVENT_DRAW, EVENT_DRAW_GUI);
    ExecuteDrawEvent(&gui, EVENT_DRAW, EVENT_DRAW_GUI_END);
    g_InGUI_Zone = false;

    if (Sprite_Exists(Cursor_Sprite)) {
        ztMatrix view;
        view.SetIdentity();
        // Moves the origin from the centre of the view to its corner: on a window of 1280 by 720
        // the shift is (-640, -360), so a cursor at (640, 360) lands in the middle.
        view(3, 0) = -float(g_DeviceWidth) / 2.0f;
        view(3, 1) = -float(g_DeviceHeight) / 2.0f;
        view(3, 2) = 16000.0f;
        Graphics::SetMatrix(eMatrix_View, view.m);
        // Saved and restored because the flag is shared by all sprites; only the cursor is drawn
        // with it raised.
        const bool cull = CSprite::ms_ignoreCull;
        CSprite::ms_ignoreCull = true;
        Sprite_Draw(Cursor_Sprite, float(Cursor_Subimage), float(g_MouseX), float(g_MouseY), 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
        CSprite::ms_ignoreCull = cull;
    }
    // The view loop leaves this at the last view's index, so it is put back for code that runs
    // between frames.
    Current_View = 0;
}

// Runs once per visible view, so the begin and end events, and the normal draw events between
// them, repeat for each view.
void DrawTheRoom(tagZTRECT* rect)
{
    ProfileSection section(13);
    SetRoomExtents(rect);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    if (room->m_showColour) ClearTo(0xFF000000 | room->m_colour, eClear_All);
    else if (room->m_clearDisplayBuffer) ClearTo(0, 6);

    ExecuteDrawEvent(rect, EVENT_DRAW, EVENT_DRAW_BEGIN);
    if (room->m_Layers.m_pFirst != nullptr) {
        DrawRoomLayers(rect);
    } else {
        // Backgrounds go at 12000 and foregrounds at -12000. DoSlowDrawRoom caps its depths at
        // 11000, so what it draws stays in front of the backgrounds however deep it is.
        GR_3D_Set_Depth(12000.0f);
        DrawBackgroundSlots(room, rect, false);
        const float largest = ParticleSystem_LargestDepth();
        const int count = room->m_Active.m_Count;
        // Picks the cheapest loop that is enough. Tiles need the full merge, and so do particles
        // in a room without instances, which is why an empty instance list also ends up there.
        if (room->m_numTiles > 0) DoSlowDrawRoom(rect);
        else if (largest > -1e9f && count > 0) DrawInstancesParticlesOnly(rect);
        else if (count > 0) DrawInstancesOnly(rect);
        else DoSlowDrawRoom(rect);
        GR_3D_Set_Depth(-12000.0f);
        DrawBackgroundSlots(room, rect, true);
        // Legacy events set no depth of their own, so the draw-end handlers start from this value,
        // beyond the foregrounds.
        GR_3D_Set_Depth(-13000.0f);
    }
    ExecuteDrawEvent(rect, EVENT_DRAW, EVENT_DRAW_END);
}

void DrawRoomLayers(tagZTRECT* rect)
{
    CRoom* room = Run_Room;
    for (CLayer* layer = room->m_Layers.m_pLast; layer != nullptr; layer = layer->m_pPrev) {
        if (!layer->m_visible) continue;
        // Set before BeginLayer, unlike in LayeredDrawEvent, so this loop does not overwrite a
        // depth that the begin script sets.
        GR_3D_Set_Depth(LayerDepth(layer));
        const SLayerBegun begun = BeginLayer(layer, EVENT_DRAW, EVENT_DRAW_NORMAL);
        for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            // A break inside the switch leaves only the switch, so the flag carries the wish to
            // end the element loop out of it. EndLayer still runs afterwards.
            bool stop = false;
            switch (e->m_type) {
            case eLayerElementType_Background:
                DrawLayerBackgroundElement(rect, layer, static_cast<CLayerBackgroundElement*>(e));
                break;
            case eLayerElementType_Instance:
                stop = DrawLayerInstanceElement(rect, layer, static_cast<CLayerInstanceElement*>(e));
                break;
            case eLayerElementType_OldTilemap:
                DrawLayerOldTilemapElement(rect, layer, static_cast<CLayerOldTilemapElement*>(e));
                break;
            case eLayerElementType_Sprite:
                DrawLayerSpriteElement(rect, layer, static_cast<CLayerSpriteElement*>(e));
                break;
            case eLayerElementType_Tilemap:
                DrawLayerTilemapElement(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
                break;
            case eLayerElementType_ParticleSystem:
                DrawLayerParticleElement(rect, layer, static_cast<CLayerParticleElement*>(e));
                break;
            case eLayerElementType_Tile:
                DrawLayerTileElement(rect, layer, static_cast<CLayerTileElement*>(e));
                break;
            case eLayerElementType_Sequence:
                DrawLayerSequenceElement(rect, layer, static_cast<CLayerSequenceElement*>(e));
                break;
            default:
                break;
            }
            // Deactivated instances' elements sit at the tail of the list.
            if (stop) break;
        }
        EndLayer(layer, EVENT_DRAW, EVENT_DRAW_NORMAL, begun);
    }
    Graphics::Flush();
}

void ExecuteDrawEvent(tagZTRECT* rect, int type, int number) { DrawEvent(rect, type, number, nullptr, true); }

bool ExecutePreDrawEvent(tagZTRECT* rect, int type, int number, bool clear)
{
    // A local copy takes the lowering of the flag, so the caller learns of the clear only through
    // the return value. Pre-draw handlers also get no layer depth.
    bool clearing = clear;
    return DrawEvent(rect, type, number, &clearing, false);
}

void ExecuteLayerScript(int layerId, RValue* script, int type, int number)
{
    if (script == nullptr) return;
    CurrentEventScope scope(layerId, type, number);
    RValue result{};
    // An object value is called directly on the dummy instance; anything else is read as a script
    // index, where -1 means no script.
    if ((script->kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        Call_RValue(g_CM.GetDummyInstance(), result, script, 0, nullptr);
    } else {
        const int index = IO_TruncatedInt(REAL_RValue(script));
        if (index != -1) {
            // Made when first needed and then kept. Its existence turns off the shortcuts in
            // LayeredDrawEvent and SurfaceHidesWindowClear, which rely on no layer script having
            // run by index.
            if (CLayerManager::m_pScriptInstance == nullptr)
                CLayerManager::m_pScriptInstance = CInstance::Alloc(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
            CInstance* runner = CLayerManager::m_pScriptInstance;
            g_RunningLayerScript = true;
            // Lets the script find its layer through the instance that runs it; -1 afterwards
            // means it belongs to none.
            runner->m_layerID = layerId;
            Script_Perform(index, runner, runner, 0, result, nullptr);
            g_RunningLayerScript = false;
            runner->m_layerID = -1;
        }
    }
    // The script's return value is not used, but it may own memory.
    FREE_RValue(&result);
}

ZTObjectBase* ExecuteEffectFunction(CLayer* layer, const char* name, int type, int number)
{
    // A null result tells BeginLayer that there is nothing to end.
    if (layer == nullptr || name == nullptr || !layer->m_effectEnabled) return nullptr;
    // The instance only names the effect; its methods are the wrapped object's.
    ZTObjectBase* effect = EffectsManager::GetEffectFromRValue(&layer->m_effect);
    CallEffectFunction(effect, layer->m_id, name, type, number);
    return effect;
}

// A layer's shader goes through the script request path: the batch drawn
// so far keeps the old shader and the new one gets its built-in uniforms.
void SetLayerShader(int shader)
{
    // Each set needs its own ResetLayerShader with the same id, even if the layer's shader has
    // changed in between.
    if (shader != -1) ZTHVL_shader_set(shader);
}

void ResetLayerShader(int shader)
{
    if (shader != -1) ZTHVL_shader_reset();
}

void Draw_Room_SetSize()
{
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // Scripts set the ports: a far edge may lie past the int range.
    int64_t right = room->m_width, bottom = room->m_height;
    if (room->m_enableViews) {
        // With views on, the room's size is ignored and the visible ports decide, starting from 8
        // so that a room with no visible view still gets a small region. Ports of 640 by 480 at
        // (0,0) and (640,0) give 1280 by 480.
        right = bottom = 8;
        for (const CViewHV& v : room->m_Views) {
            if (!v.visible) continue;
            // The position is widened to 64 bits before the addition, so the sum cannot overflow.
            right = std::max<int64_t>(right, int64_t(v.portX) + v.portW);
            bottom = std::max<int64_t>(bottom, int64_t(v.portY) + v.portH);
        }
    }
    // Capped at the display size, which also brings a very far edge back into the range of int
    // before the cast.
    const int width = int(std::min<int64_t>(right, Graphics_DisplayWidth()));
    const int height = int(std::min<int64_t>(bottom, Graphics_DisplayHeight()));
    wind_regionwidth = width;
    wind_regionheight = height;
    // Compared with the region the frame uses: making the application
    // surface sets it too, so the window's own record may be stale.
    int regionWidth = 0, regionHeight = 0;
    GR_D3D_Get_Region(regionWidth, regionHeight);
    if (width == regionWidth && height == regionHeight) return;
    GR_D3D_Set_Region(width, height);
}

// The argument is not used: the size comes from the running room, whichever room is passed.
void Room_SetDrawingSize(CRoom*) { Draw_Room_SetSize(); }

// ---------------------------------------------------------------------------
// Legacy rooms

void DoSlowDrawRoom(tagZTRECT* rect)
{
    // Merges three streams, each taken from the deepest entry down: instances from the tail of the
    // active list, tiles in array order and particles by their next depth. Each turn draws one
    // entry and advances only its own stream.
    CRoom* room = Run_Room;
    CInstance* instance = room->m_Active.m_pLast;
    int tile = 0;
    float particleDepth = ParticleSystem_LargestDepth();
    // Stops at the next drawable instance without moving past one that already qualifies, so it
    // can be called again at no cost.
    auto nextInstance = [&] {
        while (instance != nullptr && !Drawable(instance)) instance = instance->m_pPrev;
    };
    auto nextTile = [&] {
        while (tile < room->m_numTiles && !room->m_Tiles[tile].visible) ++tile;
    };
    nextInstance();
    nextTile();
    for (;;) {
        const bool haveInstance = instance != nullptr, haveTile = tile < room->m_numTiles;
        const bool haveParticles = particleDepth > -1e8f;
        if (!haveInstance && !haveTile && !haveParticles) break;
        // An exhausted stream gets a depth far below any usual value, so it loses the comparisons
        // without a separate case.
        const float instanceDepth = haveInstance ? instance->m_depth : -1e30f;
        const float tileDepth = haveTile ? room->m_Tiles[tile].depth : -1e30f;
        // Ties go instance, then particles, then tile. With all three at 100, particles fail the
        // strict test against the instance and the tile fails its own, so the instance is drawn.
        // Once it is gone, particles pass with 100 >= 100, and the tile comes last.
        if (haveParticles && particleDepth > instanceDepth && particleDepth >= tileDepth) {
            GR_3D_Set_Depth(particleDepth < 11000.0f ? particleDepth : 11000.0f);
            ParticleSystem_DrawDepth(particleDepth);
            particleDepth = ParticleSystem_NextDepth(particleDepth);
        } else if (haveTile && (!haveInstance || instanceDepth < tileDepth)) {
            const RTile& t = room->m_Tiles[tile];
            // Only the drawing depth is capped: a tile at 15000 is still merged at 15000 but drawn
            // at 11000.
            GR_3D_Set_Depth(t.depth < 11000.0f ? t.depth : 11000.0f);
            // A negative scale puts the second corner before the first, hence the minimum and
            // maximum below: x = 100, w = 32 and a scale of -1 give 68, so the tile spans 68 to
            // 100.
            const float x2 = t.x + float(t.w) * t.xscale, y2 = t.y + float(t.h) * t.yscale;
            if (Background_Exists(t.index) && rect->right >= std::fmin(t.x, x2) && rect->bottom >= std::fmin(t.y, y2) &&
                rect->left <= std::fmax(t.x, x2) && rect->top <= std::fmax(t.y, y2))
                Background_DrawPart(t.index, t.xo, t.yo, t.w, t.h, t.x, t.y, t.xscale, t.yscale, uint32_t(t.blend),
                                    t.alpha);
            // Advances even when the tile was outside the rectangle or its background is missing;
            // otherwise the loop would not end.
            ++tile;
            nextTile();
        } else {
            GR_3D_Set_Depth(instanceDepth < 11000.0f ? instanceDepth : 11000.0f);
            CInstance* drawn = instance;
            // The link is taken before the draw event runs, but the next instance is tested after
            // it, so one that the event has just hidden is skipped.
            instance = instance->m_pPrev;
            DrawInstanceBySprite(drawn);
            nextInstance();
        }
    }
    Graphics::Flush();
}

void DrawInstancesParticlesOnly(tagZTRECT*)
{
    float particleDepth = ParticleSystem_LargestDepth();
    for (CInstance* i = Run_Room->m_Active.m_pLast; i != nullptr;) {
        CInstance* prev = i->m_pPrev;
        if (Drawable(i)) {
            // Draws every particle depth that lies deeper than this instance. The comparison is
            // strict, so particles at the instance's own depth come after it.
            while (particleDepth > -1e8f && particleDepth > i->m_depth) {
                ParticleSystem_DrawDepth(particleDepth);
                particleDepth = ParticleSystem_NextDepth(particleDepth);
            }
            DrawInstanceBySprite(i);
        }
        i = prev;
    }
    // What remains lies at or in front of the last drawable instance, or is everything when none
    // was drawable.
    while (particleDepth > -1e8f) {
        ParticleSystem_DrawDepth(particleDepth);
        particleDepth = ParticleSystem_NextDepth(particleDepth);
    }
}

// With no tiles or particles to merge, the order of the active list is the drawing order and no
// depths are compared.
void DrawInstancesOnly(tagZTRECT*)
{
    for (CInstance* i = Run_Room->m_Active.m_pLast; i != nullptr;) {
        CInstance* prev = i->m_pPrev;
        if (Drawable(i)) DrawInstanceBySprite(i);
        i = prev;
    }
}
