// The runner's window entry points on this platform and the functions behind
// them: size, position, centring, the pointer, the cursor, full screen, the
// caption, the screens' visible rectangles, and a few small services of the
// same layer.
#pragma once

#include <string>

struct HostRect;

// --- entry points the runner calls
void GR_Window_Set_FullScreen(bool wanted);
bool GR_Window_Get_FullScreen();
void GR_Window_Set_Min_WidthM(int width);
void GR_Window_Set_Max_WidthM(int width);
void GR_Window_Set_Min_HeightM(int height);
void GR_Window_Set_Max_HeightM(int height);
void GR_Window_Set_CaptionM(const char* caption, bool force);
void GR_Window_Mouse_Set(int x, int y);
void GR_Window_Center();
void GR_Window_Set_Position(int x, int y);
void GR_Window_Set_Size(int width, int height);
int GR_Window_Get_X();
int GR_Window_Get_Y();
int GR_Window_Get_Width();
int GR_Window_Get_Height();
// One record of eight doubles per screen in a buffer made with malloc (the
// caller frees it); the number of screens.
int GR_Display_Get_Visible_Rects(double x1, double y1, double x2, double y2, double** out);
int GR_Window_Get_Cursor();
void GR_Window_Set_Cursor(int cursor);

// --- the functions behind them
void DisplayMainWindow();
void HideMouseCursor();
void ShowMouseCursor();
void SetWindowSize(int width, int height);
void SetWindowPosition(int x, int y);
void Window_Center();
// Where Window_Center puts the window's frame: its top-left corner in the
// desktop's top-down coordinates, from the frame of the window's screen, the
// part of it left for windows, the window's frame as it is now (decorations
// included) and the window's content size.
void WindowCenterPlace(const HostRect& screen, const HostRect& usable, const HostRect& frame, int contentWidth,
                       int contentHeight, double& x, double& y);
int GetWindowX();
int GetWindowY();
void SetMousePosition(int x, int y);
int Display_Get_Visible_Rects(double** out, double x1, double y1, double x2, double y2);
void MacExitFullScreen();
void GraphicsResetM();
void CreateOpenGLContext();
void PropagateGameName(const char* name);
void PropagateCopyright(const char* text);

// The window at start-up: SetWindowSize with the game's size, the window
// globals, then DisplayMainWindow.
void CreateDesktopWindow(int width, int height);
void ztDestroyWindow();

// --- services of the same layer
constexpr int MAC_PROPAGATE_BUFFER_SIZE = 520;
// Copies source into a buffer of size bytes (cut to fit, always terminated).
// A source that begins with a double quote loses it and its last character.
void RemoveBeginingAndEndQuotes(const char* source, char* destination, int size);
// Removes the file or folder at the path with everything in it, only inside
// the save folder; links are removed, never followed.
void iDeleteDirectory(const char* path);
// The selector name of an extension method of `count` arguments.
std::string CallExtensionFunction(const void* extension, const char* name, const void* arguments, int count);
