#include "host/host_gl.h"

#include <cstdio>

#include <SDL.h>

struct HostGLWindow {
    SDL_Window* window;
    SDL_GLContext context;
};

HostGLWindow* Host_GL_OpenWindow(const char* title, int width, int height, bool visible)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "OpenGL window: no video driver: %s\n", SDL_GetError());
        return nullptr;
    }
    // The renderer targets the legacy profile with GLSL 1.20 shaders.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    const Uint32 flags = SDL_WINDOW_OPENGL | (visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    SDL_Window* window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          width, height, flags);
    if (window == nullptr) {
        std::fprintf(stderr, "OpenGL window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        std::fprintf(stderr, "OpenGL context: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return new HostGLWindow{window, context};
}

void Host_GL_CloseWindow(HostGLWindow* window)
{
    if (window == nullptr) return;
    SDL_GL_MakeCurrent(window->window, nullptr);
    SDL_GL_DeleteContext(window->context);
    SDL_DestroyWindow(window->window);
    delete window;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Host_GL_Present(HostGLWindow* window)
{
    if (window != nullptr) SDL_GL_SwapWindow(window->window);
}

void Host_GL_GetDrawableSize(HostGLWindow* window, int* width, int* height)
{
    int w = 0, h = 0;
    if (window != nullptr) SDL_GL_GetDrawableSize(window->window, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

bool Host_GL_HasContext() { return SDL_GL_GetCurrentContext() != nullptr; }

void* Host_GL_GetProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

void Host_GL_WarpMouse(int x, int y)
{
    if (SDL_Window* window = SDL_GL_GetCurrentWindow()) SDL_WarpMouseInWindow(window, x, y);
}
