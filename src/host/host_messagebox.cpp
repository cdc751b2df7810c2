#include "host/host_messagebox.h"

#include <cstdio>

#if defined(PELLARY_HOST_SDL)
#include <SDL.h>
#endif

void Host_ShowMessageBox(const char* title, const char* text)
{
    if (title == nullptr) title = "";
    if (text == nullptr) text = "";
#if defined(PELLARY_HOST_SDL)
    // Returns non-zero when no video driver can show the box (headless
    // drivers); the text then still reaches the terminal below.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0) return;
#endif
    std::fprintf(stderr, "%s%s%s\n", title, *title ? ": " : "", text);
    std::fflush(stderr);
}
