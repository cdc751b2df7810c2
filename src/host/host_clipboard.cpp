#include "host/host_clipboard.h"

#include <SDL.h>

// The clipboard belongs to the video subsystem: without it there is none.

bool Host_Clipboard_HasText()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_HasClipboardText() == SDL_TRUE;
}

bool Host_Clipboard_GetText(std::string* text)
{
    if (!Host_Clipboard_HasText()) return false;
    char* copy = SDL_GetClipboardText();
    if (copy == nullptr) return false;
    *text = copy;
    SDL_free(copy);
    return true;
}

bool Host_Clipboard_SetText(const char* text)
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 && text != nullptr && SDL_SetClipboardText(text) == 0;
}
