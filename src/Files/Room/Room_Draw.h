// Drawing the running room: the frame with its pre-draw, views, post-draw,
// application surface and GUI stages; the layers and their elements; the view
// update with the default-camera cache; the GUI transform.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Matrix.h"

class CCamera;
class CInstance;
class CLayer;
class CLayerBackgroundElement;
class CLayerInstanceElement;
class CLayerOldTilemapElement;
class CLayerSpriteElement;
class CLayerTilemapElement;
class CLayerParticleElement;
class CLayerTileElement;
class CRoom;
class Texture;
class ZTObjectBase;
struct RValue;

// Visible, and neither marked, deactivated nor pending a rollback destroy.
constexpr uint32_t INSTANCE_DRAWABLE_MASK = 0x100013;
constexpr uint32_t INSTANCE_DRAWABLE = 0x10;

struct tagZTRECT {
    float left, top, right, bottom;
};

// --- frame state
extern bool g_creatingApplicationSurface;
extern int32_t g_OldApplicationWidth, g_OldApplicationHeight;
extern float g_DisplayScaleX, g_DisplayScaleY;
// The display scale on one axis as the ratio it stands for, the application
// surface's size over the span of the visible ports, kept by UpdateViews
// beside the float scale it computes from them: the float quotient may lie
// below the ratio, and a port spanning the span must scale to the whole
// surface.
struct SDisplayRatio {
    int64_t size = 1, span = 1;
    float scale = 1.0f;  // the float scale kept with it
};
extern SDisplayRatio g_DisplayRatioX, g_DisplayRatioY;
// value x scale, truncated toward zero and held to the int range: by the
// exact ratio while scale is the one kept with it, else by the float scale.
int32_t DisplayScaled(int64_t value, float scale, const SDisplayRatio& ratio);
// A distance across the shown width of the application surface back to
// port units, truncate(size / shown / scale x distance), on the same terms.
int32_t DisplayUnscaled(int64_t distance, int64_t size, int64_t shown, float scale, const SDisplayRatio& ratio);
extern Texture* g_CurrViewSurfaceTexture;
extern int64_t g_GLSleepTime;
extern bool g_InGUI_Zone;
// The layer manager's script instance is running a layer's script.
extern bool g_RunningLayerScript;

// --- GUI settings
extern int32_t g_GUI_Width, g_GUI_Height;
extern bool g_GUI_Maximise;
extern double g_GUI_Xoffset, g_GUI_Yoffset;  // 2147483648.0: not set
extern float g_GUI_X_Scale, g_GUI_Y_Scale;
extern ztMatrix g_ScreenToGUITransform;
extern int32_t g_WindowClientX, g_WindowClientY;

void Draw_Room();
void DrawTheRoom(tagZTRECT* rect);
void DrawRoomLayers(tagZTRECT* rect);
void DoSlowDrawRoom(tagZTRECT* rect);
void DrawInstancesParticlesOnly(tagZTRECT* rect);
void DrawInstancesOnly(tagZTRECT* rect);
void ExecuteDrawEvent(tagZTRECT* rect, int type, int number);
bool ExecutePreDrawEvent(tagZTRECT* rect, int type, int number, bool clear);
void ExecuteLayerScript(int layerId, RValue* script, int type, int number);
// Calls the method name of the layer's enabled effect with the layer id; the
// object called, or null when there was none.
ZTObjectBase* ExecuteEffectFunction(CLayer* layer, const char* name, int type, int number);
void SetLayerShader(int shader);
void ResetLayerShader(int shader);
void Draw_Room_SetSize();
// Room start: the drawing size for the room; the GUI settings and display scale back to their defaults.
void Room_SetDrawingSize(CRoom* room);
void Room_ResetDisplay();

// --- layer elements
void DrawLayerBackgroundElement(tagZTRECT* rect, CLayer* layer, CLayerBackgroundElement* element);
// True when the instance is deactivated.
bool DrawLayerInstanceElement(tagZTRECT* rect, CLayer* layer, CLayerInstanceElement* element);
// An instance as its layer draws it: its draw event, else its sprite.
void DrawInstanceOnLayer(CInstance* instance);
void DrawLayerOldTilemapElement(tagZTRECT* rect, CLayer* layer, CLayerOldTilemapElement* element);
void DrawLayerSpriteElement(tagZTRECT* rect, CLayer* layer, CLayerSpriteElement* element);
void DrawLayerTilemapElement(tagZTRECT* rect, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                             float depth);
void DrawTile(tagZTRECT* rect, int tileSet, uint32_t tileData, int frame, float x, float y, float depth);
void DrawLayerParticleElement(tagZTRECT* rect, CLayer* layer, CLayerParticleElement* element);
void DrawLayerTileElement(tagZTRECT* rect, CLayer* layer, CLayerTileElement* element);

// --- views and the default camera
int CreateDefaultCamera();
void UpdateCamera(float x, float y, float w, float h, float angle, CCamera* camera);
void UpdateDefaultCamera(float x, float y, float w, float h, float angle);
CCamera* FindCachedCamera(float x, float y, float w, float h, float angle);
void CacheCamera(CCamera* camera);
void UpdateViews();
void INITIALIZE_DefaultCameras();
void FINALIZE_DefaultCameras();

// --- GUI and the application surface on the window
void CalcGUITransformMat(ztMatrix& view, ztMatrix& screenToGui, float& xscale, float& yscale, float& xoffset,
                         float& yoffset);
void SetGuiView();
void Calc_GUI_Scale();
// Where RenderSurface_AspectAdjusted draws the surface within w x h: all of
// it, or the middle part of the surface's aspect when that is kept.
struct SurfacePlace {
    float left, top, width, height;
};
SurfacePlace PlaceSurface(int surface, float w, float h, bool keepAspect);
// The same for a surface of sw x sh.
SurfacePlace PlaceSurfaceOfSize(float sw, float sh, float w, float h, bool keepAspect);
void RenderSurface_AspectAdjusted(int surface, float x, float y, float w, float h, bool keepAspect, bool unused,
                                  bool resetStates);
void DrawHardwareCursor(float x, float y, float alpha);
