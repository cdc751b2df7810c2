/*
 * Wraps a HostWindow for code that only draws. Each open HostGLWindow holds one Host_Video_Init,
 * given back after its window is destroyed. The context query and the pointer warp go by the GL
 * context current on the calling thread, not by a HostGLWindow.
 */
#include "host/host_gl.h"

#include <SDL.h>

#include "host/host_window.h"

// A window of the application's kind, with its context, for drawing alone.
struct HostGLWindow {
    HostWindow* window;
};

HostGLWindow* Host_GL_OpenWindow(const char* title, int width, int height, bool visible)
{
    if (!Host_Video_Init()) return nullptr;
    HostWindow* window = Host_Window_Create(title, width, height, false);
    if (window == nullptr) {
        // The failed open gives back its own video start, as no handle is left to close.
        Host_Video_Quit();
        return nullptr;
    }
    Host_Window_Show(window, visible);
    return new HostGLWindow{window};
}

void Host_GL_CloseWindow(HostGLWindow* window)
{
    if (window == nullptr) return;
    Host_Window_Destroy(window->window);
    delete window;
    Host_Video_Quit();
}

void Host_GL_Present(HostGLWindow* window)
{
    if (window != nullptr) Host_Window_Present(window->window);
}

void Host_GL_GetDrawableSize(HostGLWindow* window, int* width, int* height)
{
    Host_Window_DrawableSize(window != nullptr ? window->window : nullptr, width, height);
}

bool Host_GL_HasContext() { return SDL_GL_GetCurrentContext() != nullptr; }

void* Host_GL_GetProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

void Host_GL_WarpMouse(int x, int y)
{
    // The position counts from the current GL window's top left; without such a window nothing
    // moves.
    if (SDL_Window* window = SDL_GL_GetCurrentWindow()) SDL_WarpMouseInWindow(window, x, y);
}
