// The host's window with an OpenGL context, and the context's entry points.
#pragma once

struct HostGLWindow;

// Opens a window whose client area is width x height pixels, with an OpenGL
// 2.1 context (legacy profile, double buffered, 24-bit depth, 8-bit stencil)
// made current on the calling thread. Null, with the reason on standard
// error, when the host has no video driver or no such context.
HostGLWindow* Host_GL_OpenWindow(const char* title, int width, int height, bool visible);
// Destroys the context and the window; null does nothing.
void Host_GL_CloseWindow(HostGLWindow* window);
// Shows the back buffer.
void Host_GL_Present(HostGLWindow* window);
// Size of the drawable area in pixels.
void Host_GL_GetDrawableSize(HostGLWindow* window, int* width, int* height);
// Whether an OpenGL context is current on the calling thread.
bool Host_GL_HasContext();
// Address of an OpenGL entry point of the current context, or null.
void* Host_GL_GetProcAddress(const char* name);
// Moves the mouse pointer to (x, y) of the window whose context is current.
void Host_GL_WarpMouse(int x, int y);
