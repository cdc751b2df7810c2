#include "host/host_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "host/host_x11.h"

struct HostWindow {
    SDL_Window* window;
    SDL_GLContext context;
    bool fallbackFormat;
    // Made once the window system has lost the window: a hidden window of
    // the same format that its context draws to from then on.
    SDL_Window* standIn = nullptr;
};

namespace {

// Indexed by the value of HostCursor, filled on first use by Host_Pointer_SetShape and freed by
// Host_Video_Quit.
SDL_Cursor* s_cursors[6] = {};
bool s_refuseFullScreen = false;

HostRect FromSDL(const SDL_Rect& r) { return HostRect{double(r.x), double(r.y), double(r.w), double(r.h)}; }

void SetPixelFormat(bool depthAndStencil)
{
    // The renderer targets the legacy profile with GLSL 1.20 shaders.
    SDL_GL_ResetAttributes();
    // These attributes are global to SDL and are read when a window and its context are made, so
    // this has to run right before each creation. The reset above keeps settings of an earlier
    // attempt from leaking into this one.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // The zero has to be set outright: after a reset SDL asks for a 16-bit depth buffer by
    // default, which the fallback format is meant to do without.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthAndStencil ? 24 : 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, depthAndStencil ? 8 : 0);
}

// The pixel format is fixed when the window is made, so each format gets a
// window of its own.
bool TryCreate(HostWindow& out, const char* title, int width, int height, Uint32 flags, bool depthAndStencil)
{
    SetPixelFormat(depthAndStencil);
    out.window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width, height, flags);
    if (out.window == nullptr) return false;
    out.context = SDL_GL_CreateContext(out.window);
    if (out.context != nullptr) return true;
    // A window without a context is of no use here. Clearing the pointer leaves the record empty
    // for the caller's second attempt with the other format.
    SDL_DestroyWindow(out.window);
    out.window = nullptr;
    return false;
}

// Makes the window's context current on the window, or, once the window
// system has lost it, on its stand-in: the GL driver sizes its buffers from
// the drawable, and for a drawable that is gone it takes whatever the failed
// answer left (gigabytes, cleared on the next frame's clear).
void Bind(HostWindow& window)
{
    // The notice of destruction may have arrived without having been read as an event yet. Looking
    // for it first lets the test below see the loss before the driver touches the drawable.
    HostX11_LookForDestruction(window.window);
    if (!HostX11_Lost(window.window)) {
        SDL_GL_MakeCurrent(window.window, window.context);
        return;
    }
    // Made at most once per window if creation succeeds; a failed creation is tried again on the
    // next bind. With the connection gone no window can be made at all.
    if (window.standIn == nullptr && !HostX11_ConnectionLost()) {
        SetPixelFormat(!window.fallbackFormat);
        window.standIn = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }
    if (window.standIn != nullptr && SDL_GL_MakeCurrent(window.standIn, window.context) == 0) return;
    SDL_GL_MakeCurrent(window.window, window.context);
}

}  // namespace

bool Host_Video_Init()
{
    HostX11_Start();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Video: no driver: %s\n", SDL_GetError());
        // Balances the start above, so that a failed start leaves neither a count nor error
        // handlers behind.
        HostX11_Stop();
        return false;
    }
    HostX11_Started();
    return true;
}

bool Host_DisplayShowsWindows()
{
    // Only the environment is read, so the answer does not depend on Host_Video_Init having run.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

void Host_Video_Quit()
{
    // The cursors go before the video driver that made them. Nulling each entry lets a later start
    // of the driver create them afresh.
    for (SDL_Cursor*& cursor : s_cursors) {
        if (cursor != nullptr) SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    // Closing its connections would tell a window system that is gone, and
    // Xlib ends the process when a connection finds it gone.
    if (!HostX11_ConnectionLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Comes after SDL has quit, because the error handlers must still be in place while the driver
    // closes its connections.
    HostX11_Stop();
}

HostWindow* Host_Window_Create(const char* title, int width, int height, bool highResolution)
{
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    const Uint32 flags =
        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | (highResolution ? SDL_WINDOW_ALLOW_HIGHDPI : 0);
    HostWindow made{nullptr, nullptr, false, nullptr};
    if (!TryCreate(made, title, width, height, flags, true)) {
        // The first attempt has already destroyed its window, so nothing is left over when this
        // one starts or when both fail.
        if (!TryCreate(made, title, width, height, flags, false)) {
            std::fprintf(stderr, "OpenGL window: %s\n", SDL_GetError());
            return nullptr;
        }
        made.fallbackFormat = true;
    }
    SDL_GL_MakeCurrent(made.window, made.context);
    // Possible only now, since the watch needs the window system's own id for a window that
    // exists.
    HostX11_Watch(made.window);
    return new HostWindow(made);
}

void Host_Window_Destroy(HostWindow* window)
{
    if (window == nullptr) return;
    // From here on the window no longer counts as lost or watched, so its own destruction is not
    // reported as a loss. The slot keeps the id to recognise late errors.
    HostX11_Forget(window->window);
    // Without a window system every step of the destruction would wait for
    // its answer (the hiding, for good).
    if (HostX11_ConnectionLost()) {
        delete window;
        return;
    }
    // The context is released and deleted before either window it may be drawing to is destroyed.
    SDL_GL_MakeCurrent(window->window, nullptr);
    SDL_GL_DeleteContext(window->context);
    SDL_DestroyWindow(window->window);
    if (window->standIn != nullptr) SDL_DestroyWindow(window->standIn);
    delete window;
}

bool Host_Window_UsesFallbackFormat(const HostWindow* window) { return window != nullptr && window->fallbackFormat; }

uint32_t Host_Window_Id(const HostWindow* window) { return window != nullptr ? SDL_GetWindowID(window->window) : 0; }

void Host_Window_MakeCurrent(HostWindow* window)
{
    if (window != nullptr) Bind(*window);
}

void Host_Window_Present(HostWindow* window)
{
    if (window != nullptr && !HostX11_Lost(window->window)) SDL_GL_SwapWindow(window->window);
}

void Host_Window_SetSwapInterval(HostWindow* window, int interval)
{
    if (window == nullptr) return;
    // SDL applies the interval to whichever context is current, hence the bind. It stays current
    // afterwards, as it does after the getter below.
    Bind(*window);
    SDL_GL_SetSwapInterval(interval);
}

int Host_Window_GetSwapInterval(HostWindow* window)
{
    if (window == nullptr) return 0;
    Bind(*window);
    return SDL_GL_GetSwapInterval();
}

void Host_Window_Show(HostWindow* window, bool shown)
{
    // Showing and hiding wait for the window system's word that it happened,
    // which never comes for a window it has lost.
    if (window == nullptr || HostX11_Lost(window->window)) return;
    if (shown)
        SDL_ShowWindow(window->window);
    else
        SDL_HideWindow(window->window);
}

bool Host_Window_IsMinimized(const HostWindow* window)
{
    return window != nullptr && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Host_Window_IsShown(const HostWindow* window)
{
    return window != nullptr && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_SHOWN) != 0;
}

void Host_Window_Raise(HostWindow* window)
{
    if (window != nullptr && !HostX11_Lost(window->window)) SDL_RaiseWindow(window->window);
}

HostRect Host_Window_Content(const HostWindow* window)
{
    if (window == nullptr) return HostRect{};
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window->window, &x, &y);
    SDL_GetWindowSize(window->window, &w, &h);
    return HostRect{double(x), double(y), double(w), double(h)};
}

HostRect Host_Window_Frame(const HostWindow* window)
{
    HostRect r = Host_Window_Content(window);
    if (window == nullptr) return r;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window->window, &top, &left, &bottom, &right) != 0) return r;
    // Content at (100, 130) of 800 x 600 with borders of 30 on top and 5 elsewhere gives a frame
    // at (95, 100) of 810 x 635. When the borders are not known, the content is returned as the
    // frame.
    return HostRect{r.x - left, r.y - top, r.width + left + right, r.height + top + bottom};
}

// A move, as a resize, waits a while for the window system's word that it
// happened, which never comes for a window it has lost.
void Host_Window_SetFramePosition(HostWindow* window, double x, double y)
{
    if (window == nullptr || HostX11_Lost(window->window)) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window->window, &top, &left, &bottom, &right);
    // The inverse of Host_Window_Frame: SDL positions the content, so a frame asked for at (95,
    // 100) with a left border of 5 and a top border of 30 puts it at (100, 130). Unknown borders
    // count as 0.
    SDL_SetWindowPosition(window->window, int(x) + left, int(y) + top);
}

void Host_Window_SetContentPosition(HostWindow* window, double x, double y)
{
    if (window != nullptr && !HostX11_Lost(window->window)) SDL_SetWindowPosition(window->window, int(x), int(y));
}

void Host_Window_SetContentSize(HostWindow* window, double width, double height)
{
    if (window == nullptr || HostX11_Lost(window->window)) return;
    // Fractions are cut off and anything below one point becomes 1: 640.9 gives 640, 0.5 gives 1.
    SDL_SetWindowSize(window->window, width < 1 ? 1 : int(width), height < 1 ? 1 : int(height));
}

void Host_Window_MinimumSize(const HostWindow* window, int* width, int* height)
{
    int w = 0, h = 0;
    if (window != nullptr) SDL_GetWindowMinimumSize(window->window, &w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

void Host_Window_DrawableSize(const HostWindow* window, int* width, int* height)
{
    int w = 0, h = 0;
    if (window != nullptr) SDL_GL_GetDrawableSize(window->window, &w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

void Host_Window_SetTitle(HostWindow* window, const char* title)
{
    if (window != nullptr) SDL_SetWindowTitle(window->window, title != nullptr ? title : "");
}

void Host_Window_SetResizable(HostWindow* window, bool resizable)
{
    if (window != nullptr) SDL_SetWindowResizable(window->window, resizable ? SDL_TRUE : SDL_FALSE);
}

bool Host_Window_SetFullScreen(HostWindow* window, bool fullScreen)
{
    if (window == nullptr) return false;
    if (!s_refuseFullScreen && !HostX11_Lost(window->window))
        SDL_SetWindowFullscreen(window->window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // The state is read back rather than assumed. While switches are refused, asking a windowed
    // window for full screen gives false, but asking it to stay windowed gives true.
    return Host_Window_IsFullScreen(window) == fullScreen;
}

void Host_Window_RefuseFullScreen(bool refuse) { s_refuseFullScreen = refuse; }

bool Host_Window_IsFullScreen(const HostWindow* window)
{
    return window != nullptr && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_FULLSCREEN) != 0;
}

int Host_Window_Display(const HostWindow* window)
{
    return window != nullptr ? SDL_GetWindowDisplayIndex(window->window) : -1;
}

void Host_Window_WarpPointer(HostWindow* window, double x, double y)
{
    if (window != nullptr) SDL_WarpMouseInWindow(window->window, int(x), int(y));
}

int Host_Display_Count()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
    const int n = SDL_GetNumVideoDisplays();
    // SDL answers with a negative number on failure, which becomes no screens.
    return n > 0 ? n : 0;
}

HostRect Host_Display_Frame(int display)
{
    SDL_Rect r{};
    if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0) return HostRect{};
    return FromSDL(r);
}

HostRect Host_Display_VisibleFrame(int display)
{
    SDL_Rect r{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return HostRect{};
    return FromSDL(r);
}

double Host_Display_RefreshRate(int display)
{
    SDL_DisplayMode mode{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0;
    return mode.refresh_rate > 0 ? double(mode.refresh_rate) : 0.0;
}

bool Host_Display_DPI(int display, double* horizontal, double* vertical)
{
    float h = 0, v = 0;
    // The outputs are written only on success, so a caller's values survive a false answer. SDL's
    // diagonal figure is not asked for.
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &h, &v) != 0 || h <= 0 || v <= 0) return false;
    *horizontal = h;
    *vertical = v;
    return true;
}

int Host_Display_BitsPerSample(int display)
{
    SDL_DisplayMode mode{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    int bits = 0;
    Uint32 red = 0, green = 0, blue = 0, alpha = 0;
    if (SDL_PixelFormatEnumToMasks(mode.format, &bits, &red, &green, &blue, &alpha) == SDL_FALSE) return 0;
    int sample = 0;
    // Counts the set bits of the red mask: 0x00FF0000 gives 8, and the 0xF800 of a 16-bit 5-6-5
    // format gives 5.
    for (; red != 0; red >>= 1) sample += int(red & 1);
    return sample;
}

void Host_Pointer_Show(bool shown)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

void Host_Pointer_SetShape(HostCursor shape)
{
    // In the order of HostCursor, whose value is the index. A new shape needs an entry here and
    // room in s_cursors.
    static constexpr SDL_SystemCursor kSystem[] = {SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_HAND,
                                                   SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENS,
                                                   SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_CROSSHAIR};
    const int index = int(shape);
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (index < 0 || index >= int(sizeof kSystem / sizeof kSystem[0])) return;
    // A cursor that could not be created stays null: the pointer keeps its present shape and the
    // next call tries again.
    if (s_cursors[index] == nullptr) s_cursors[index] = SDL_CreateSystemCursor(kSystem[index]);
    if (s_cursors[index] != nullptr) SDL_SetCursor(s_cursors[index]);
}
