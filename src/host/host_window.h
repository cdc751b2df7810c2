// The application's main window with its OpenGL context, the screens and the
// system pointer. Coordinates are desktop points with the origin at the top
// left of the primary screen and y growing downwards.
#pragma once

#include <cstdint>

struct HostWindow;

struct HostRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Starts the host's video driver; false when there is none (no display).
bool Host_Video_Init();
void Host_Video_Quit();
// Whether windows reach a person: false for the headless video drivers and
// without a display to show them on.
bool Host_DisplayShowsWindows();

// A hidden, resizable window whose content is width x height points, with a
// double-buffered OpenGL 2.1 context made current: with a 24-bit depth and an
// 8-bit stencil buffer when the host offers them, else without either. With
// highResolution the drawable uses the screen's pixels where the host
// distinguishes pixels from points. Null when no such window can be made.
HostWindow* Host_Window_Create(const char* title, int width, int height, bool highResolution);
void Host_Window_Destroy(HostWindow* window);
// The context was made without depth and stencil buffers.
bool Host_Window_UsesFallbackFormat(const HostWindow* window);
uint32_t Host_Window_Id(const HostWindow* window);

void Host_Window_MakeCurrent(HostWindow* window);
void Host_Window_Present(HostWindow* window);
void Host_Window_SetSwapInterval(HostWindow* window, int interval);
// The swap interval the window's context presents with (0: no sync).
int Host_Window_GetSwapInterval(HostWindow* window);

void Host_Window_Show(HostWindow* window, bool shown);
bool Host_Window_IsMinimized(const HostWindow* window);
bool Host_Window_IsShown(const HostWindow* window);
// Brings the window to the front and gives it the keyboard.
void Host_Window_Raise(HostWindow* window);

// The frame, decorations included, and the content area.
HostRect Host_Window_Frame(const HostWindow* window);
HostRect Host_Window_Content(const HostWindow* window);
// Moves the frame's top-left corner.
void Host_Window_SetFramePosition(HostWindow* window, double x, double y);
// Moves the content's top-left corner.
void Host_Window_SetContentPosition(HostWindow* window, double x, double y);
void Host_Window_SetContentSize(HostWindow* window, double width, double height);
// The content's minimum size the window enforces by itself.
void Host_Window_MinimumSize(const HostWindow* window, int* width, int* height);
// Size of the drawable in pixels.
void Host_Window_DrawableSize(const HostWindow* window, int* width, int* height);
void Host_Window_SetTitle(HostWindow* window, const char* title);
void Host_Window_SetResizable(HostWindow* window, bool resizable);
// Full screen on the window's screen at the desktop's resolution; true when
// the window's state, read back, is the one asked for.
bool Host_Window_SetFullScreen(HostWindow* window, bool fullScreen);
// Makes the window system turn every later full-screen switch down, as a
// window manager may; the offscreen driver never does by itself.
void Host_Window_RefuseFullScreen(bool refuse);
bool Host_Window_IsFullScreen(const HostWindow* window);
// The screen that holds the window's centre, -1 without one.
int Host_Window_Display(const HostWindow* window);
// Moves the system pointer to a point of the content.
void Host_Window_WarpPointer(HostWindow* window, double x, double y);

// Screens, the primary first.
int Host_Display_Count();
HostRect Host_Display_Frame(int display);
// The part of the screen not taken by panels and docks.
HostRect Host_Display_VisibleFrame(int display);
// Refresh rate in hertz, 0 when the screen does not report one.
double Host_Display_RefreshRate(int display);
// Dots per inch across and down; false when the screen does not report them.
bool Host_Display_DPI(int display, double* horizontal, double* vertical);
// Bits of the red sample of the screen's pixels (8 on common screens), 0 when unknown.
int Host_Display_BitsPerSample(int display);

enum class HostCursor { kArrow, kPointingHand, kResizeLeftRight, kResizeUpDown, kIBeam, kCrosshair };
void Host_Pointer_Show(bool shown);
void Host_Pointer_SetShape(HostCursor shape);
