#include "host/host_messagebox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(PELLARY_HOST_SDL)
#include <SDL.h>
#endif

// A box needs a display. Headless drivers have none, and without one SDL
// falls back to a helper process that a threaded program may wait on forever.
bool Host_DisplayShowsWindows()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

namespace {

void ShowBox(bool error, const char* title, const char* text)
{
    if (title == nullptr) title = "";
    if (text == nullptr) text = "";
#if defined(PELLARY_HOST_SDL)
    // Returns non-zero when no video driver can show the box; the text then
    // still reaches the terminal below.
    if (Host_DisplayShowsWindows() && SDL_ShowSimpleMessageBox(error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, title, text, nullptr) == 0) return;
#endif
    std::fprintf(stderr, "%s%s%s\n", title, *title ? ": " : "", text);
    std::fflush(stderr);
}

}  // namespace

void Host_ShowMessageBox(const char* title, const char* text) { ShowBox(true, title, text); }

void Host_ShowInformationBox(const char* title, const char* text) { ShowBox(false, title, text); }
