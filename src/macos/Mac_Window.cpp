#include "macos/Mac_Window.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Runner/Runner_Form.h"
#include "host/host_window.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/Mac_Stubs.h"

namespace {

HostWindow* MainWindow() { return macRunnerDelegate != nullptr ? macRunnerDelegate->window : nullptr; }

bool InFullScreenPresentation() { return (Mac_PresentationOptions() & kPresentationFullScreen) != 0; }

void ReconcileFullScreen()
{
    const bool wanted = wind_fullscreen != 0;
    if (wanted != InFullScreenPresentation() && macRunnerDelegate != nullptr) macRunnerDelegate->safeToggleFullScreen();
}

// The path with its folders resolved through links and its last part as
// given (a link there is the link itself), "." and ".." worked out.
std::filesystem::path ResolvedParent(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::weakly_canonical(path.parent_path(), error);
    return ((error ? path.parent_path().lexically_normal() : parent) / path.filename()).lexically_normal();
}

bool StrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

void GR_Window_Set_FullScreen(bool wanted)
{
    wind_fullscreen = wanted ? 1 : 0;
    // The next frame's graphics reset applies it.
    g_DoReset = 1;
}

bool GR_Window_Get_FullScreen() { return wind_fullscreen != 0; }

// The limits are kept by the runner and read while the window resizes.
void GR_Window_Set_Min_WidthM(int) {}
void GR_Window_Set_Max_WidthM(int) {}
void GR_Window_Set_Min_HeightM(int) {}
void GR_Window_Set_Max_HeightM(int) {}

void GR_Window_Set_CaptionM(const char* caption, bool force)
{
    if (force || g_IDE_Version == 2 || g_IDE_Version == 3) PropagateGameName(caption);
}

void GR_Window_Mouse_Set(int x, int y) { SetMousePosition(x, y); }
void GR_Window_Center() { Window_Center(); }
void GR_Window_Set_Position(int x, int y) { SetWindowPosition(x, y); }

void GR_Window_Set_Size(int width, int height)
{
    if (width > 0 && height > 0) SetWindowSize(width, height);
}

int GR_Window_Get_X() { return GetWindowX(); }
int GR_Window_Get_Y() { return GetWindowY(); }
int GR_Window_Get_Width() { return int(GetBrowserWidthM()); }
int GR_Window_Get_Height() { return int(GetBrowserHeightM()); }

int GR_Display_Get_Visible_Rects(double x1, double y1, double x2, double y2, double** out)
{
    return Display_Get_Visible_Rects(out, x1, y1, x2, y2);
}

int GR_Window_Get_Cursor() { return gMainWindowCursor; }

void GR_Window_Set_Cursor(int cursor)
{
    gMainWindowCursor = cursor;
    if (cursor == -1)
        HideMouseCursor();
    else
        ShowMouseCursor();
}

// ---------------------------------------------------------------------------
// Behind them

void DisplayMainWindow()
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->setWindowOptions();
}

void HideMouseCursor()
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->hideMouseCursor();
}

void ShowMouseCursor()
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->showMouseCursor();
}

void SetWindowSize(int width, int height)
{
    if (width == g_WindowWidth && height == g_WindowHeight) return;
    g_InitialScreenSizeX = g_WindowWidth = wind_regionwidth = width;
    g_InitialScreenSizeY = g_WindowHeight = wind_regionheight = height;
    if (macRunnerDelegate != nullptr) macRunnerDelegate->updateRoomSize();
    // The globals report the size the window really got. Without a window
    // (no display) the asked size stands. In full screen the window has the
    // screen's size: the wanted size is kept for the refit when full screen is left.
    const bool fullScreen = InFullScreenPresentation();
    if (HostWindow* window = MainWindow()) {
        const HostRect content = Host_Window_Content(window);
        const int w = int(float(content.width)), h = int(float(content.height));
        g_WindowWidth = wind_regionwidth = w;
        g_WindowHeight = wind_regionheight = h;
        if (!fullScreen) {
            g_InitialScreenSizeX = w;
            g_InitialScreenSizeY = h;
        }
    }
    if (fullScreen) {
        g_NeedsResizeAfterFullScreen = true;
        dbg_csol->Output("Setting needs resize flag in setwindowsize\n");
    }
}

void SetWindowPosition(int x, int y)
{
    if (wind_fullscreen != 0) return;
    Host_Window_SetFramePosition(MainWindow(), double(x), double(y));
    if (macRunnerDelegate != nullptr) macRunnerDelegate->updateMousePos();
}

void WindowCenterPlace(const HostRect& screen, const HostRect& usable, const HostRect& frame, int contentWidth,
                       int contentHeight, double& x, double& y)
{
    // The content's size centred on the screen, the title bar not counted:
    // the frame's bottom edge lies as far above the screen's bottom as the
    // content's top would lie below the screen's top. Measured from the
    // screen's own corner, so that the window stays on its screen.
    const double left = screen.x + double(float(screen.width) - float(contentWidth)) * 0.5;
    const double bottom = screen.y + screen.height - double(float(screen.height) - float(contentHeight)) * 0.5;
    const double top = bottom - frame.height;
    if (left >= usable.x && top >= usable.y && left + frame.width <= usable.x + usable.width &&
        bottom <= usable.y + usable.height) {
        x = left;
        y = top;
        return;
    }
    // Placed so, the frame would reach under the panels and docks or off the
    // screen (its title bar out of reach): it is centred, frame included, in
    // the part of the screen they leave, and one that does not fit there
    // starts at that part's top left.
    auto place = [](double start, double room, double size) {
        return size <= room ? start + double(float(room) - float(size)) * 0.5 : start;
    };
    x = place(usable.x, usable.width, frame.width);
    y = place(usable.y, usable.height, frame.height);
}

void Window_Center()
{
    if (wind_fullscreen != 0) return;
    HostWindow* window = MainWindow();
    if (window == nullptr) return;
    const int display = Host_Window_Display(window);
    double x = 0, y = 0;
    WindowCenterPlace(Host_Display_Frame(display), Host_Display_VisibleFrame(display), Host_Window_Frame(window),
                      g_WindowWidth, g_WindowHeight, x, y);
    Host_Window_SetFramePosition(window, x, y);
}

int GetWindowX()
{
    HostWindow* window = MainWindow();
    return window != nullptr ? int(Host_Window_Frame(window).x) : 0;
}

int GetWindowY()
{
    HostWindow* window = MainWindow();
    if (window == nullptr) return 0;
    const HostRect screen = Host_Display_Frame(Host_Window_Display(window));
    return int(Host_Window_Frame(window).y - screen.y);
}

void SetMousePosition(int x, int y)
{
    g_MouseX = x;
    g_MouseY = y;
    Host_Window_WarpPointer(MainWindow(), double(x), double(y));
}

int Display_Get_Visible_Rects(double** out, double x1, double y1, double x2, double y2)
{
    const int n = Host_Display_Count();
    if (n <= 0 || out == nullptr) return n;
    auto* rects = static_cast<double*>(std::calloc(size_t(n) * 8, sizeof(double)));
    *out = rects;
    if (rects == nullptr) return 0;
    const HostRect primary = Host_Display_Frame(0);
    for (int i = 0; i < n; ++i) {
        const HostRect s = Host_Display_Frame(i);
        const double left = s.x - primary.x, top = s.y - primary.y;
        const double right = left + s.width, bottom = top + s.height;
        double* r = rects + size_t(i) * 8;
        r[4] = left, r[5] = top, r[6] = right, r[7] = bottom;
        if (x2 > left && right > x1 && y2 > top && bottom > y1) {
            r[0] = left > x1 ? left : x1;
            r[1] = top > y1 ? top : y1;
            r[2] = right < x2 ? right : x2;
            r[3] = bottom < y2 ? bottom : y2;
        }
    }
    return n;
}

void MacExitFullScreen() { ReconcileFullScreen(); }

void GraphicsResetM()
{
    ReconcileFullScreen();
    dbg_csol->Output("Calling GraphicsResetM\n");
    setWaitForVBlank(int(g_Sync));
}

// The view makes its context when it is made.
void CreateOpenGLContext() {}

void PropagateGameName(const char* name)
{
    if (macRunnerDelegate == nullptr) return;
    if (name == nullptr) return macRunnerDelegate->propagateGameName(nullptr);
    char text[MAC_PROPAGATE_BUFFER_SIZE];
    RemoveBeginingAndEndQuotes(name, text, sizeof text);
    macRunnerDelegate->propagateGameName(text);
}

void PropagateCopyright(const char* text)
{
    if (macRunnerDelegate == nullptr) return;
    if (text == nullptr) return macRunnerDelegate->propagateCopyright(nullptr);
    char copy[MAC_PROPAGATE_BUFFER_SIZE];
    RemoveBeginingAndEndQuotes(text, copy, sizeof copy);
    macRunnerDelegate->propagateCopyright(copy);
}

void CreateDesktopWindow(int width, int height)
{
    SetWindowSize(width, height);
    g_WindowClientX = g_WindowClientY = 0;
    g_WindowWidth = wind_regionwidth = width;
    g_WindowHeight = wind_regionheight = height;
    DisplayMainWindow();
}

void ztDestroyWindow() {}

// ---------------------------------------------------------------------------
// Services

void RemoveBeginingAndEndQuotes(const char* source, char* destination, int size)
{
    if (destination == nullptr || size <= 0) return;
    destination[0] = '\0';
    if (source == nullptr) return;
    size_t length = std::strlen(source);
    if (source[0] == '"') {
        ++source;
        length = length > 1 ? length - 2 : 0;
    }
    if (length > size_t(size - 1)) length = size_t(size - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void iDeleteDirectory(const char* path)
{
    if (path == nullptr || path[0] == '\0') return;
    // Only what lies inside the save folder may go, never the folder itself.
    std::error_code error;
    const std::filesystem::path saveFolder =
        std::filesystem::weakly_canonical(std::filesystem::path(GetSavePrePend()).parent_path(), error);
    if (error || saveFolder.empty() || saveFolder == "/") return;
    const std::filesystem::path target = ResolvedParent(std::filesystem::absolute(path, error));
    if (error || !StrictlyInside(target, saveFolder)) {
        dbg_csol->Output("Not removing %s: it is outside the save folder\n", path);
        return;
    }
    nftw(
        target.c_str(),
        [](const char* entry, const struct stat*, int, FTW*) {
            std::remove(entry);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string CallExtensionFunction(const void*, const char* name, const void*, int count)
{
    std::string selector = name != nullptr ? name : "";
    for (int i = 1; i < count; ++i) selector += ":Arg" + std::to_string(i);
    if (count >= 1) selector += ":";
    return selector;
}
