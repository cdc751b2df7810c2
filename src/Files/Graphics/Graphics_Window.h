// The window's side of the room's views (32 view slots, filled from the room
// every frame), the window settings scripts change, and conversions between
// window, room and GUI positions.
#pragma once

#include <cstdint>

constexpr int MAX_WINDOW_VIEWS = 32;

struct SWindowView {
    bool defined;
    float areaX, areaY, areaW, areaH;
    float portX, portY, portW, portH;
    float angle;
    int32_t surface;
    int32_t camera;
};

extern SWindowView _views[MAX_WINDOW_VIEWS];
extern int32_t _views_count;

extern int32_t g_WindowMinWidth, g_WindowMaxWidth, g_WindowMinHeight, g_WindowMaxHeight;
extern int32_t wind_regionwidth, wind_regionheight;
extern uint32_t g_OutsideViewColour;
extern bool g_DontMoveWindow;
extern bool g_AppSurfaceEnabled;
extern bool g_bUsingAppSurface;

// Kept by the shell: the client area and where the game picture sits in it.
extern int32_t g_ClientWidth, g_ClientHeight;
extern int32_t g_DisplayOffsetX, g_DisplayOffsetY;

void INITIALIZE_Graphics_Window();
void GR_View_Undefine_All();
void GR_Window_View_Define(int index, float portX, float portY, float portW, float portH, float areaX, float areaY,
                           float areaW, float areaH, float angle, int surface, int camera);
void GR_Window_View_UnDefine(int index);
int GR_Window_Get_Region_Width();
int GR_Window_Get_Region_Height();
void GR_Window_Set_Min_Width(int width);
void GR_Window_Set_Max_Width(int width);
void GR_Window_Set_Min_Height(int height);
void GR_Window_Set_Max_Height(int height);
// The part of the window that shows the application surface.
void Get_FullScreenOffset(int& left, int& top, int& right, int& bottom);
void GR_Window_GUI_Convert(int x, int y, int& gx, int& gy);
// Window to room through one slot; the outputs are left alone when the slot can't convert.
void GR_Window_View_Convert(int index, int x, int y, int& rx, int& ry);
// Room to a position on the application surface through one slot.
void GR_Window_View_Convert_World(int index, float x, float y, int& wx, int& wy);
int GR_Window_Views_Get_ID(int x, int y);
void GR_Window_Views_Convert(int x, int y, int& rx, int& ry);
int GR_Window_Mouse_Get_X();
int GR_Window_Mouse_Get_Y();
int GR_Window_View_Mouse_Get_X(int index);
int GR_Window_View_Mouse_Get_Y(int index);
int GR_Window_Views_Mouse_Get_X(int device);
int GR_Window_Views_Mouse_Get_Y(int device);
void GR_Window_Views_Mouse_Get_XY(int& x, int& y, int device);
void GR_Window_View_Mouse_Set(int index, int x, int y);
void GR_Window_Views_Mouse_Set(int x, int y);
void GR_Window_Set_Rectangle(int x, int y, int w, int h);
void GR_Window_Set_Color(uint32_t colour);
uint32_t GR_Window_Get_Color();
void GR_Window_Set_Caption(const char* text, bool force);
const char* GR_Window_Get_Caption();

