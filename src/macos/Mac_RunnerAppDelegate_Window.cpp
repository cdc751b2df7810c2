// The delegate's window management: the game's window options, fitting the
// window to the screen, resizing, full screen, the pointer, the game's name in
// the menus and the title, the About box and the pause signal on focus loss.
#include <cstdio>

#include "Files/Base/Common.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Runner/Runner_Form.h"
#include "host/host_bundle.h"
#include "host/host_display_link.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/Mac_Window.h"
#include "macos/ZTApplication.h"

// Set by propagateGameName. While it is empty, the About box shows the bundle's name and version
// instead.
std::string DisplayedGameName;
std::string DisplayedCopyright;
bool g_HaveDisplayedCopyright = false;
// Mirrors what the host was last told, so that the pointer is hidden or shown only on a change.
bool g_CursorHidden = false;
// Decides in windowWillUseFullScreenPresentationOptions whether the dock and menu bar are hidden
// outright or slide in on demand.
bool g_FS_Flags_AllowDockAndMenuPopup = false;
// Until this is true windowWillResize applies only the size limits, because m_contentSize is not
// yet settled.
bool PassedInitialSetup = false;
bool g_NeedsResizeAfterFullScreen = false;
uint8_t wind_fullscreen = 0;
// -1 asks for no pointer at all over the view; other values are turned into a shape by
// CursorShape.
int32_t gMainWindowCursor = 0;

// Gives a reference so that callers can assign through it. Without an application a static value
// takes its place, and the options written are still there on the next read.
uint32_t& Mac_PresentationOptions()
{
    static uint32_t s_withoutApplication = 0;
    ZTApplication* app = ZTApplication::sharedApplication();
    return app != nullptr ? app->presentationOptions : s_withoutApplication;
}

namespace {

// The options before full screen was entered, given back when it is left.
uint32_t s_optionsBeforeFullScreen = 0;

// Values not listed, 0 and -1 among them, give the arrow.
HostCursor CursorShape(int32_t cursor)
{
    switch (cursor) {
    case -21:
    case -12: return HostCursor::kPointingHand;
    case -9: return HostCursor::kResizeLeftRight;
    case -7: return HostCursor::kResizeUpDown;
    case -4: return HostCursor::kIBeam;
    case -3: return HostCursor::kCrosshair;
    default: return HostCursor::kArrow;
    }
}

// Only the size is taken over: the view starts at 0, 0 of the window wherever the window or
// display lies.
void FollowContent(ZTGLView* glView, const HostRect& screen)
{
    if (glView != nullptr) glView->setFrame(ZTRect{0, 0, screen.width, screen.height});
}

}  // namespace

// Applies the game's option flags to a window that already exists, and shows it at the end, once
// size, pointer and style are settled.
void Mac_RunnerAppDelegate::setWindowOptions()
{
    const uint32_t flags = g_InitialScreenFlags;
    // Only ever switched on here; a later call without the flag does not take it back.
    if ((flags & kWindowFlagDockAndMenuInFullScreen) != 0) g_FS_Flags_AllowDockAndMenuPopup = true;
    if (!useOldSchoolFullScreenSwitching()) windowRestorable = false;
    Window_Center();
    g_InterpolatePixels = (flags & kWindowFlagInterpolate) != 0;
    if ((flags & kWindowFlagShowCursor) == 0) hideMouseCursor();
    const int vsync = (flags & kWindowFlagVSync) != 0 ? 1 : 0;
    if (glView != nullptr) glView->setWaitForVBlank(vsync);
    g_Sync = decltype(g_Sync)(vsync);
    // A game without the resizable option keeps its size. The bit is cleared
    // rather than flipped, so that applying the options again (a game found
    // after the download mode) never makes the window resizable.
    if ((flags & kWindowFlagResizable) == 0) setStyleMask(styleMask & ~kStyleResizable);
    // Hiding the menu entries does not block full screen by itself; safeToggleFullScreen tests the
    // same flag for calls that come another way.
    if ((flags & kWindowFlagAllowFullScreen) == 0) {
        fullScreenMenuItem.enabled = false;
        fullScreenMenuItem.hidden = true;
        viewMenu.hidden = true;
    }
    // From here windowWillResize answers with m_contentSize for a fixed window, so that size is
    // read from the real window directly below.
    PassedInitialSetup = true;
    // The size a fixed window keeps from now on.
    if (window != nullptr) {
        const HostRect content = Host_Window_Content(window);
        m_contentSize = ZTSize{content.width, content.height};
    }
    Host_Window_Show(window, true);
    Host_Window_Raise(window);
}

// The whole mask is remembered, but only the resizable bit is passed to the host window.
void Mac_RunnerAppDelegate::setStyleMask(uint32_t mask)
{
    styleMask = mask;
    Host_Window_SetResizable(window, (mask & kStyleResizable) != 0);
}

// Shrinks the game's size to fit the first display and keeps its proportions; a smaller size is
// left as it is.
void Mac_RunnerAppDelegate::setContentSize()
{
    float w = float(g_InitialScreenSizeX), h = float(g_InitialScreenSizeY);
    const HostRect visible = Host_Display_VisibleFrame(0);
    int minWidth = 0, minHeight = 0;
    Host_Window_MinimumSize(window, &minWidth, &minHeight);
    // The height reported by Host_Window_MinimumSize is kept free, so the content gets less than
    // the full visible height.
    const float visibleHeight = float(visible.height) - float(minHeight);
    // A game of 2560 by 1440 on a visible width of 1280 gives r = 2 and becomes 1280 by 720.
    if (w > float(visible.width)) {
        const float r = w / float(visible.width);
        h /= r;
        w = float(visible.width);
    }
    // Tested with the height already reduced above. This step only makes the width smaller, so the
    // width still fits afterwards. With 800 available, 1000 by 1600 becomes 500 by 800.
    if (h > visibleHeight) {
        const float r = h / visibleHeight;
        w /= r;
        h = visibleHeight;
    }
    std::printf("Setting content size to %f %f\n", double(w), double(h));
    Host_Window_SetContentSize(window, w, h);
    // Must follow each size set here: for a fixed window windowWillResize returns this value, and
    // an old one would make mainWindowResized undo the change.
    m_contentSize = ZTSize{double(w), double(h)};
}

// Takes over a changed game size: first the window, then pointer and tracking areas, then the
// view.
void Mac_RunnerAppDelegate::updateRoomSize()
{
    const int w = g_InitialScreenSizeX, h = g_InitialScreenSizeY;
    setContentSize();
    if (g_CursorHidden || gMainWindowCursor == -1)
        hideMouseCursor();
    else
        showMouseCursor();
    if (glView != nullptr) glView->updateTrackingAreas();
    // In full screen the view must cover the whole display, whatever content size was just set.
    if ((Mac_PresentationOptions() & kPresentationFullScreen) != 0) {
        const HostRect screen = Host_Display_Frame(0);
        FollowContent(glView, screen);
        styleMask |= kStyleFullScreen;
        dbg_csol->Output("updateRoomSize setting new style glView frame to width %d height %d\n", int(screen.width),
                         int(screen.height));
    } else {
        dbg_csol->Output("Not updating glView as not fullscreen (1)\n");
    }
    // The render size is the game's own size, not the one fitted to the screen; the two differ
    // when setContentSize had to shrink the window.
    if (glView != nullptr) glView->setRenderSize(ZTSize{double(w), double(h)});
}

ZTSize Mac_RunnerAppDelegate::windowWillResize(const ZTSize& proposed) const
{
    // Sizes are of the content: the window's decorations add the same to the
    // proposed size and to every limit.
    if (PassedInitialSetup && (g_InitialScreenFlags & kWindowFlagResizable) == 0) return m_contentSize;
    // A maximum of 0 or below means no limit. With minimum 320 and maximum 0, 200 becomes 320 and
    // 5000 stays; a maximum of 1024 turns 5000 into 1024. The maximum is applied last, so it wins
    // over a larger minimum.
    auto axis = [](double p, int32_t minimum, int32_t maximum) {
        double answer = p > double(minimum) ? p : double(minimum);
        if (maximum > 0 && answer > double(maximum)) answer = double(maximum);
        return answer;
    };
    return ZTSize{axis(proposed.width, g_WindowMinWidth, g_WindowMaxWidth),
                  axis(proposed.height, g_WindowMinHeight, g_WindowMaxHeight)};
}

bool Mac_RunnerAppDelegate::windowShouldZoom() const { return (g_InitialScreenFlags & kWindowFlagResizable) != 0; }

void Mac_RunnerAppDelegate::mainWindowResized()
{
    const HostRect content = Host_Window_Content(window);
    // Limits and the remembered size concern the window only; a full-screen size must not end up
    // in m_contentSize.
    if (!Host_Window_IsFullScreen(window)) {
        const ZTSize allowed = windowWillResize(ZTSize{content.width, content.height});
        // A size outside the rules is corrected and the call ends there. The view is left alone
        // until a call finds an allowed size.
        if (allowed.width != content.width || allowed.height != content.height) {
            Host_Window_SetContentSize(window, allowed.width, allowed.height);
            return;
        }
        m_contentSize = allowed;
    }
    if (!bWindowResizable) return;
    dbg_csol->Output("window width = %f, window height = %f\n", content.width, content.height);
    // An empty content area is not passed on, so the view keeps its last usable frame.
    if (content.width > 0 && content.height > 0 && glView != nullptr)
        glView->setFrame(ZTRect{0, 0, double(float(content.width)), double(float(content.height))});
}

void Mac_RunnerAppDelegate::toggleFullScreen()
{
    if (useOldSchoolFullScreenSwitching()) return oldSchoolToggleFullScreen();
    if (window == nullptr) return;
    if (!Host_Window_IsFullScreen(window)) {
        // The view's frame and the presentation options are changed before the host is asked,
        // which is why a refusal has to put both back.
        windowWillEnterFullScreen();
        const uint32_t before = Mac_PresentationOptions();
        Mac_PresentationOptions() = windowWillUseFullScreenPresentationOptions(before);
        if (!Host_Window_SetFullScreen(window, true)) {
            // Turned down: the window, the options and the state stay as they were.
            Mac_PresentationOptions() = before;
            const HostRect content = Host_Window_Content(window);
            FollowContent(glView, content);
            wind_fullscreen = 0;
            dbg_csol->Output("The window system refused full screen\n");
            return;
        }
        // Saved only after success, so that a refused attempt cannot overwrite the options to be
        // given back.
        s_optionsBeforeFullScreen = before;
        windowDidEnterFullScreen();
    } else {
        windowWillExitFullScreen();
        if (!Host_Window_SetFullScreen(window, false)) {
            // The window is still in full screen, so the state says so again. The presentation
            // options have not been touched yet at this point.
            wind_fullscreen = 1;
            dbg_csol->Output("The window system refused to leave full screen\n");
            return;
        }
        // Must come before windowDidExitFullScreen: updateRoomSize, which that may call, looks at
        // the full-screen option and would otherwise stretch the view over the display.
        Mac_PresentationOptions() = s_optionsBeforeFullScreen;
        windowDidExitFullScreen();
    }
}

void Mac_RunnerAppDelegate::safeToggleFullScreen()
{
    if ((g_InitialScreenFlags & kWindowFlagAllowFullScreen) != 0) toggleFullScreen();
}

void Mac_RunnerAppDelegate::oldSchoolToggleFullScreen()
{
    if (!contentInFullScreenMode) {
        // Takes the host's answer, so a refused switch leaves the flag false and the next call
        // tries again.
        contentInFullScreenMode = Host_Window_SetFullScreen(window, true);
    } else {
        // On a refusal the flag stays true, in line with the window.
        if (!Host_Window_SetFullScreen(window, false)) return;
        contentInFullScreenMode = false;
        if (glView != nullptr) Host_Window_SetContentSize(window, glView->frame().width, glView->frame().height);
    }
}

uint32_t Mac_RunnerAppDelegate::windowWillUseFullScreenPresentationOptions(uint32_t current) const
{
    // A game with neither full-screen flag gets the current options back unchanged.
    if ((g_InitialScreenFlags & (kWindowFlagFullScreen | kWindowFlagAllowFullScreen)) == 0) return current;
    // All five bits are cleared before the new ones are set, because hiding and auto-hiding the
    // same element exclude each other. Unrelated options pass through.
    const uint32_t cleared = current & ~(kPresentationAutoHideDock | kPresentationHideDock |
                                         kPresentationAutoHideMenuBar | kPresentationHideMenuBar |
                                         kPresentationFullScreen);
    return cleared | kPresentationFullScreen |
           (g_FS_Flags_AllowDockAndMenuPopup ? kPresentationAutoHideDock | kPresentationAutoHideMenuBar
                                             : kPresentationHideDock | kPresentationHideMenuBar);
}

void Mac_RunnerAppDelegate::windowWillEnterFullScreen()
{
    const HostRect screen = Host_Display_Frame(0);
    FollowContent(glView, screen);
    dbg_csol->Output("window will enter setting glView frame to width %d height %d\n", int(screen.width),
                     int(screen.height));
    // Applies the pointer setting again, since the view now fills the screen and the pointer is
    // over it.
    mouseEntered();
}

void Mac_RunnerAppDelegate::windowDidEnterFullScreen()
{
    wind_fullscreen = 1;
    dbg_csol->Output("windowDidEnterFullScreen\n");
}

// Asks for the window's size before the host leaves full screen.
void Mac_RunnerAppDelegate::windowWillExitFullScreen() { setContentSize(); }

void Mac_RunnerAppDelegate::windowDidExitFullScreen()
{
    if (g_NeedsResizeAfterFullScreen) {
        dbg_csol->Output("Call to updateRoomSize as we exited full screen\n");
        updateRoomSize();
    }
    styleMask ^= kStyleMiniaturizable;
    styleMask |= kStyleMiniaturizable;
    wind_fullscreen = 0;
}

void Mac_RunnerAppDelegate::hideMouseCursor()
{
    if (g_CursorHidden) return;
    g_CursorHidden = true;
    Host_Pointer_Show(false);
}

void Mac_RunnerAppDelegate::showMouseCursor()
{
    if (g_CursorHidden) {
        g_CursorHidden = false;
        Host_Pointer_Show(true);
    }
    // Done even if the pointer was visible already, because gMainWindowCursor may have changed
    // since the last call.
    Host_Pointer_SetShape(CursorShape(gMainWindowCursor));
}

void Mac_RunnerAppDelegate::mouseEntered()
{
    if (g_CursorHidden || gMainWindowCursor == -1)
        hideMouseCursor();
    else
        showMouseCursor();
}

// Outside the view the pointer is always visible.
void Mac_RunnerAppDelegate::mouseExited() { showMouseCursor(); }

void Mac_RunnerAppDelegate::updateMousePos()
{
    if (glView == nullptr || window == nullptr) return;
    double x = 0, y = 0;
    Host_PointerPosition(&x, &y);
    glView->updateMousePos(x, y);
}

void Mac_RunnerAppDelegate::propagateGameName(const char* name)
{
    const char* shown = name;
    // Falls back from the given name to the bundle's display name and then to its plain name. Only
    // null moves on to the next; an empty name is used as it is.
    if (shown == nullptr) shown = Host_Bundle_InfoString("CFBundleDisplayName");
    if (shown == nullptr) shown = Host_Bundle_InfoString("CFBundleName");
    DisplayedGameName = shown != nullptr ? shown : "";
    mainMenu.title = mainMenuItem.title = gameMenu.title = DisplayedGameName;
    aboutMenuItem.title = "About " + DisplayedGameName;
    hideMenuItem.title = "Hide " + DisplayedGameName;
    quitMenuItem.title = "Quit " + DisplayedGameName;
    Host_Window_SetTitle(window, DisplayedGameName.c_str());
}

void Mac_RunnerAppDelegate::propagateCopyright(const char* text)
{
    g_HaveDisplayedCopyright = text != nullptr;
    DisplayedCopyright = text != nullptr ? text : "";
}

void Mac_RunnerAppDelegate::showAboutWindow()
{
    std::string text;
    if (!DisplayedGameName.empty()) {
        // Three ints with signs and two dots need at most 35 characters, so 64 bytes always hold
        // them.
        char version[64];
        std::snprintf(version, sizeof version, "%d.%d.%d", g_MajorVersion, g_MinorVersion, g_BuildVersion);
        text = DisplayedGameName + "\nVersion " + version + "\n" +
               (g_HaveDisplayedCopyright ? DisplayedCopyright : std::string("All rights reserved."));
    } else {
        const char* bundleName = Host_Bundle_InfoString("CFBundleName");
        text = std::string(bundleName != nullptr ? bundleName : "") + "\nVersion " + global_bundleVersion;
    }
    Mac_ShowMessagePanel(aboutMenuItem.title.c_str(), text.c_str());
}

void Mac_RunnerAppDelegate::windowChangedScreen()
{
    // Display numbers are stored one above the host's index, so that 0 can mean none: the first
    // display is 1, and a result of -1 gives 0 and is ignored.
    const int display = Host_Window_Display(window) + 1;
    if (display == 0 || uint32_t(display) == mainViewDisplayID) return;
    // The link takes the host's index again, hence the 1 taken off. It is moved only when the
    // display really changed.
    Host_DisplayLink_SetDisplay(displayLink, display - 1);
    mainViewDisplayID = uint32_t(display);
}

// Only raises a flag; nothing is paused here. Getting the focus back clears it again.
void Mac_RunnerAppDelegate::windowDidResignKey() { g_OSPauseEventRaised = 1; }

void Mac_RunnerAppDelegate::windowDidBecomeKey() { g_OSPauseEventRaised = 0; }
